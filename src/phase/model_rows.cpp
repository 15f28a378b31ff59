/*
 * Turns each transfer and its prepared plan into what the packing model reads. `tiles_of` pairs
 * each transfer's sender and receivers with the tiles its plan reserves. `phase_rows` times the
 * sender row and every receiver row at offset 0. All receiver spans across the phase go into one
 * flat array, and all their controls into another; each row's span points into the first, and each
 * receiver's span into the second. The control spans are taken only after every control has been
 * pushed, so growth of that array cannot leave a span dangling.
 */
#include "phase/model_rows.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "timing/receive_window.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

std::vector<TransferTiles> tiles_of(std::span<const PhaseTransfer> transfers,
                                    std::span<const PreparedTransfer> prepared) {
  std::vector<TransferTiles> tiles;
  tiles.reserve(transfers.size());
  // `prepared` is indexed alongside `transfers`, so it must hold at least as many entries.
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    tiles.push_back({transfers[index].from, prepared[index].reserved_tiles, transfers[index].to});
  }
  return tiles;
}

PhaseRows phase_rows(std::span<const PhaseTransfer> transfers,
                     std::span<const PreparedTransfer> prepared) {
  PhaseRows result;
  std::size_t receivers = 0;
  for (const PreparedTransfer& transfer : prepared) {
    receivers += transfer.plan.receivers.size();
  }
  // Reserved up front: the rows' spans point into it.
  result.receives.reserve(receivers);
  result.rows.reserve(transfers.size());
  // One row's timing and window at a time, their storage kept from row to row.
  ReceiveRowTiming base;
  ScheduledReceiverWindow window;
  // The controls of each row, as where they start in `controls`: the array grows as they come,
  // and the spans are taken once it is complete.
  std::vector<std::pair<std::size_t, std::size_t>> control_ranges;
  control_ranges.reserve(receivers);
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    RowSpans spans;
    // A sender row that the timing refuses leaves the send fields as `RowSpans` initializes them.
    if (const auto sender = sender_row_timing(prepared[index].plan.sender, 0)) {
      spans.send_start = sender->start_cycles;
      spans.send_end = sender->end_cycles;
      spans.sender_horizon = sender->horizon_cycles;
    }
    const std::size_t first = result.receives.size();
    for (const Row& row : prepared[index].plan.receivers) {
      ReceiveSpan receive;
      if (receive_row_timing_into(row, 0, base) &&
          place_receive_window(base, 0, transfers[index].words, std::nullopt, window)) {
        // The source cycle falls back to the format start, and then to the window's source start.
        const auto source = base.source_cycles ? base.source_cycles : base.format_start_cycles;
        receive = {source.value_or(window.source_start),
                   window.source_end,
                   base.pointer_cycles.value_or(window.payload_start),
                   window.payload_end,
                   window.horizon,
                   {}};
        const std::size_t controls = result.controls.size();
        for (const ReceiveEvent& event : window.events) {
          result.controls.push_back({event.cycles, event.kind});
        }
        control_ranges.emplace_back(controls, window.events.size());
      } else {
        // A refused row still gets an entry, empty and with zero controls, so `control_ranges`
        // stays one-to-one with `receives`.
        control_ranges.emplace_back(result.controls.size(), 0);
      }
      result.receives.push_back(receive);
    }
    spans.receives = std::span(result.receives).subspan(first);
    result.rows.push_back(spans);
  }
  // Entry `i` of `control_ranges` belongs to `receives[i]`, because both are pushed once per
  // receiver row, in the same order.
  for (std::size_t i = 0; i < result.receives.size(); ++i) {
    const auto [first, count] = control_ranges[i];
    result.receives[i].controls = std::span(result.controls).subspan(first, count);
  }
  return result;
}

}  // namespace vantle_exchange::detail
