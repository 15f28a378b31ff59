#pragma once

// A builder's tile schedules as the offset search sees them: per-tile searches, encodability,
// and the placed work around a cycle, all read straight from the schedules.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "encode/tile_encoding.hpp"
#include "reference/literal_tile_schedule.hpp"
#include "vantle_exchange/tile_schedule.hpp"

namespace vantle_exchange::detail {

/// `Builder` offers `tile_states()` and `transfer_is_encodable_at(...)`. With `Literal`, the
/// tile searches are the scanning ones the literal builder was written with.
template <class Builder, bool Literal = false>
class SchedulesView {
 public:
  explicit SchedulesView(const Builder& builder) : builder_(builder) {}

  Status check_tile(std::uint16_t tile) const {
    if (tile >= builder_.tile_states().size()) {
      return std::unexpected(ExchangeError::tile(tile));
    }
    return {};
  }
  /// The tile's horizon (its schedule's `event_cycles`).
  std::uint32_t horizon(std::uint16_t tile) const { return schedule(tile).event_cycles(); }
  const std::optional<ReceiveStream>& receive_stream(std::uint16_t tile) const {
    return schedule(tile).receive_stream();
  }
  Result<std::uint32_t> earliest_sender_offset(std::uint16_t tile, const Row& row,
                                               std::uint32_t requested) const {
    if constexpr (Literal) {
      return literal_earliest_sender_offset(schedule(tile), row, requested);
    } else {
      return schedule(tile).earliest_sender_offset(row, requested);
    }
  }
  /// The search for the plan's receiver row `receiver` on `tile`.
  Result<std::uint32_t> earliest_receiver_offset(std::uint16_t tile, const MulticastPlan& plan,
                                                 std::size_t receiver, std::uint32_t words,
                                                 std::uint32_t requested) const {
    const Row& row = plan.receivers[receiver];
    if constexpr (Literal) {
      return literal_earliest_receiver_offset(schedule(tile), row, words, requested);
    } else {
      return schedule(tile).earliest_receiver_offset(row, words, requested);
    }
  }
  Status transfer_is_encodable_at(std::uint16_t source, std::span<const std::uint16_t> receivers,
                                  const MulticastPlan& plan, std::uint32_t schedule_offset,
                                  std::uint32_t words) const {
    return builder_.transfer_is_encodable_at(source, receivers, plan, schedule_offset, words);
  }
  std::optional<EncodingFailure> tile_encoding_failure(std::uint16_t tile) const {
    const TileProgramSchedule& placed = schedule(tile);
    auto program =
        encode_tile_program(placed.senders(), placed.receive_events(), placed.event_cycles());
    if (program) {
      return std::nullopt;
    }
    return program.error();
  }

  // The cycles at which a tile's placed work begins or ends something: its controls and the
  // edges of its messages; behind them, its horizon.
  // Also true when a placed message spans the whole range.
  bool has_item_within(std::uint16_t tile, std::uint32_t low, std::uint32_t high) const {
    bool found = std::ranges::any_of(schedule(tile).senders(), [&](const ScheduledSenderRow& s) {
      return s.start_cycles <= high && low <= s.end_cycles;
    });
    for_each_item(tile, true, [&](std::uint32_t c) { found = found || (low <= c && c <= high); });
    return found;
  }
  std::optional<std::uint32_t> item_before(std::uint16_t tile, std::uint32_t cycles) const {
    std::optional<std::uint32_t> before;
    for_each_item(tile, false, [&](std::uint32_t c) {
      if (c < cycles && (!before || c > *before)) {
        before = c;
      }
    });
    return before;
  }
  std::optional<std::uint32_t> item_after(std::uint16_t tile, std::uint32_t cycles) const {
    std::optional<std::uint32_t> after;
    for_each_item(tile, true, [&](std::uint32_t c) {
      if (c > cycles && (!after || c < *after)) {
        after = c;
      }
    });
    return after;
  }

 private:
  const TileProgramSchedule& schedule(std::uint16_t tile) const {
    return builder_.tile_states()[tile];
  }

  template <class Visit>
  void for_each_item(std::uint16_t tile, bool with_horizon, Visit visit) const {
    const TileProgramSchedule& placed = schedule(tile);
    for (const ScheduledSenderRow& sender : placed.senders()) {
      visit(sender.start_cycles);
      visit(sender.end_cycles);
    }
    for (const ReceiveEvent& event : placed.receive_events()) {
      visit(event.cycles);
    }
    if (with_horizon && placed.event_cycles() != 0) {
      visit(placed.event_cycles());
    }
  }

  const Builder& builder_;
};

}  // namespace vantle_exchange::detail
