#pragma once

// What a delay word does to the receive side when it runs out: the kind of control it delivers.
// A receiver row's walk names its controls this way, and a tile's index, which keeps only the
// words, names them again when it reads them.

#include <cstdint>
#include <optional>

#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

/// An XPIC control: the mux selects a sender, or is torn down (TILE_MUX_EXCHANGE).
constexpr ReceiveEventKind mux_kind(bool paired, std::uint32_t mux_value) {
  const bool neutral = mux_value == TILE_MUX_EXCHANGE;
  if (paired) {
    return neutral ? ReceiveEventKind::PairedNeutral : ReceiveEventKind::PairedSource;
  }
  return neutral ? ReceiveEventKind::OrdinaryNeutral : ReceiveEventKind::OrdinarySource;
}

/// The control a PIC or an XPIC delay delivers.
constexpr ReceiveEventKind delay_control_kind(std::uint32_t delay) {
  if (is_delay_pic(delay)) {
    return (delay & PIC_SELECTOR) != 0 ? ReceiveEventKind::Format : ReceiveEventKind::Pointer;
  }
  return mux_kind((delay & PAIRED_FLAG) != 0, delay & MUX_VALUE_MASK);
}

/// The control a word delivers, if it is a PIC or an XPIC delay.
constexpr std::optional<ReceiveEventKind> control_kind(std::uint32_t word) {
  if (is_delay_pic(word) || is_delay_xpic(word)) {
    return delay_control_kind(word);
  }
  return std::nullopt;
}

}  // namespace vantle_exchange::detail
