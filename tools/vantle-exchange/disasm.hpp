#pragma once

// Listings of exchange programs: one line per instruction from the library's decoder, with its
// word offset, address, issue interval, words in hex and a readable form naming every field.

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "core/hex.hpp"
#include "vantle_exchange/diagnostic.hpp"

namespace vantle_exchange::cli {

/// "xpic source 5", "xpic paired neutral", "pic pointer 0x54000", "pic format start,
/// direction 1", "pic format end".
std::string describe_control(const diagnostic::IncomingControl& control);

/// The readable form of one decoded instruction: "send 64 words from 0x50000, direction 1",
/// "delay 31 cycles", "sync 3", "return", "setzi m1, 0x10", "unknown 0x00000000".
std::string describe(const diagnostic::DecodedPlanInstruction& instruction);

/// The decoded program, or `Failure` naming `source` and the library's error.
diagnostic::PlanProgramDiagnostic decode_program(std::span<const std::uint32_t> words,
                                                 std::optional<std::uint32_t> base,
                                                 const std::string& source);

/// The listing: a header line, one line per instruction and "N words, M cycles".
void print_listing(std::ostream& out, std::span<const std::uint32_t> words,
                   const diagnostic::PlanProgramDiagnostic& program, const std::string& indent);

/// The decoded instructions as JSON: {"words", "event_cycles", "instructions": [...]}.
nlohmann::ordered_json listing_json(std::span<const std::uint32_t> words,
                                    const diagnostic::PlanProgramDiagnostic& program);

/// "0x0005a000": the lowercase, zero-padded hex of the programs format.
using detail::hex_word;

}  // namespace vantle_exchange::cli
