/*
 * Finds when one row of a transfer on a tile starts and stops touching the tile's memory. The
 * start is counted from the transfer's offset, and the end is a phase cycle. A row that cannot be
 * timed starts at 0.
 */
#include "phase/dependency_graph.hpp"

#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

std::uint32_t touch_start_cycles(const MulticastPlan& plan, std::uint32_t row,
                                 std::uint32_t words) {
  if (row == SENDER_ROW) {
    const auto sender = sender_row_timing(plan.sender, 0);
    return sender ? sender->start_cycles : 0;
  }
  if (row >= plan.receivers.size()) {
    return 0;
  }
  const auto base = receive_row_timing(plan.receivers[row], 0);
  if (!base) {
    return 0;
  }
  // The receiver is timed at offset 0, so `source_start` is a cycle relative to the offset.
  const auto window = scheduled_receive_window(*base, 0, words, std::nullopt);
  return window ? window->source_start : 0;
}

std::uint32_t touch_end_cycle(const PhaseTransferTiming& timing, std::uint32_t row) {
  if (row == SENDER_ROW) {
    return timing.payload_end;
  }
  // A row with no horizon of its own falls back to the whole transfer's horizon.
  return row < timing.receiver_horizons.size() ? timing.receiver_horizons[row] : timing.horizon;
}

}  // namespace vantle_exchange::detail
