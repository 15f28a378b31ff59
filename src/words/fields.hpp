#pragma once

// The fields of instruction words that only the library reads and writes. Those that callers
// need too (the receive-control values, the wide-send bit) are public in instruction.hpp; every
// other mask, shift and limit of a word is named here once.

#include <cstdint>

#include "vantle_exchange/instruction.hpp"

namespace vantle_exchange::detail {

/// SEND and SENDPICP first words hold their source address in bits 20..3, in 4-byte words or,
/// for a 64-bit send, 8-byte units.
inline constexpr std::uint32_t SEND_ADDRESS_SHIFT = 3;
inline constexpr std::uint32_t SEND_ADDRESS_MASK = 0x001FFFF8;
/// The largest source address a send holds, in words or 8-byte units (18 bits).
inline constexpr std::uint32_t MAXIMUM_SEND_ADDRESS = 0x3FFFF;
/// The send control: bits 2..0 of every send word, the route direction and the wide-send bit.
inline constexpr std::uint32_t SEND_CONTROL_MASK = 0x7;
/// A SEND or SENDPICP issues at most 64 words, one a cycle: a carrier spans at most 64 cycles.
inline constexpr std::uint32_t MAXIMUM_SEND_WORDS = 64;

/// Bit 27 of a SENDPICP first word: the selector of the PIC control its payload carries.
inline constexpr std::uint32_t PAIR_PIC_SELECTOR = 0x08000000;
/// A SENDPICP payload carries an XPIC control in bits 31..18 (paired flag in bit 31, mux value
/// below it) and a PIC value in bits 17..0.
inline constexpr std::uint32_t PAYLOAD_XPIC_SHIFT = 18;
/// A SENDPIC word names its control's stream and selector in bits 19..18.
inline constexpr std::uint32_t SEND_CONTROL_SELECTOR_SHIFT = 18;

}  // namespace vantle_exchange::detail
