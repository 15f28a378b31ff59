/*
 * Computes what a transfer's timing would be at a schedule offset, reading the tiles' schedules
 * without changing them. It checks the receiver rows against the plan, times the sender row at the
 * offset, then fits each receiver's row into that tile's open receive stream. The results gather
 * into one PhaseTransferTiming whose horizon is the latest of the sender's and receivers'. Any
 * failed check returns its error and no partial timing.
 */
#include "placement/transfer_timing.hpp"

#include <algorithm>

#include "placement/transfer_search.hpp"

namespace vantle_exchange::detail {

Result<PhaseTransferTiming> transfer_timing(std::span<const TileProgramSchedule> tiles,
                                            std::uint16_t source,
                                            std::span<const std::uint16_t> receivers,
                                            const MulticastPlan& plan,
                                            std::uint32_t schedule_offset, std::uint32_t words) {
  if (auto rows = check_receiver_rows(receivers, plan); !rows) {
    return std::unexpected(rows.error());
  }
  if (source >= tiles.size()) {
    return std::unexpected(ExchangeError::tile(source));
  }
  const auto sender = scheduled_sender_timing(plan.sender, schedule_offset);
  if (!sender) {
    return std::unexpected(sender.error());
  }
  // The three empty receiver vectors fill in receiver order, so entry i matches receivers[i] and
  // plan.receivers[i].
  PhaseTransferTiming timing{
      sender->payload_start, sender->payload_end, sender->horizon, {}, {}, {}, sender->horizon};
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    // A receiver that is the source itself counts as a duplicate tile.
    if (receivers[i] == source) {
      return std::unexpected(ExchangeError::duplicate_tile());
    }
    if (receivers[i] >= tiles.size()) {
      return std::unexpected(ExchangeError::tile(receivers[i]));
    }
    // The row is timed at offset 0; the offset and word count are applied by
    // scheduled_receive_window.
    const auto base = receive_row_timing(plan.receivers[i], 0);
    if (!base) {
      return std::unexpected(base.error());
    }
    // The same window that placement computes, against the tile's open stream.
    const auto window = scheduled_receive_window(*base, schedule_offset, words,
                                                 tiles[receivers[i]].receive_stream());
    if (!window) {
      return std::unexpected(window.error());
    }
    timing.receiver_payload_starts.push_back(window->payload_start);
    timing.receiver_payload_ends.push_back(window->payload_end);
    timing.receiver_horizons.push_back(window->horizon);
    // Example: with a sender horizon of 10 and receiver windows ending at 14 and 12, the horizon
    // is 14.
    timing.horizon = std::max(timing.horizon, window->horizon);
  }
  return timing;
}

}  // namespace vantle_exchange::detail
