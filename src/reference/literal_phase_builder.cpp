/*
 * Keeps one schedule per tile and answers every search, probe and placement straight from those
 * schedules. A search hands a scanning view of the builder to `search_transfer_offset`, which can
 * call back into `transfer_is_encodable_at`. Probes and placements build each affected tile's new
 * schedule on a copy through `with_sender` and `with_receiver`, so a failed step leaves
 * `tile_states_` as it was. `finish` turns the schedules into the phase's programs.
 */
#include "reference/literal_phase_builder.hpp"
#include "placement/phase_programs.hpp"
#include "placement/transfer_timing.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/failure.hpp"
#include "placement/transfer_search.hpp"
#include "reference/schedules_view.hpp"

namespace vantle_exchange::detail {
namespace {}  // namespace

LiteralPhaseProgramBuilder::LiteralPhaseProgramBuilder(std::uint16_t tile_count)
    : tile_states_(tile_count) {}

// Bounds check shared by every per-tile helper; an index at or past the tile count gives a tile
// error instead of reading past the vector.
Result<const TileProgramSchedule*> LiteralPhaseProgramBuilder::state(std::uint16_t tile) const {
  if (tile >= tile_states_.size()) {
    return std::unexpected(ExchangeError::tile(tile));
  }
  return &tile_states_[tile];
}

Result<std::uint32_t> LiteralPhaseProgramBuilder::earliest_transfer_offset(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested) const {
  return earliest_transfer_offset_impl(source, reserved_tiles, receivers, plan, words, requested,
                                       true);
}

Result<std::uint32_t> LiteralPhaseProgramBuilder::earliest_transfer_offset_impl(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested, bool validate_encoding) const {
  // The view's `true` argument selects the scanning per-tile searches, so each candidate offset
  // re-reads every placed message and control of the tiles involved.
  return search_transfer_offset(SchedulesView<LiteralPhaseProgramBuilder, true>(*this), source,
                                reserved_tiles, receivers, plan, words, requested,
                                validate_encoding);
}

Result<TileProgramSchedule> LiteralPhaseProgramBuilder::with_sender(
    std::uint16_t tile, const Row& row, std::uint32_t schedule_offset) const {
  const auto current = state(tile);
  if (!current) {
    return std::unexpected(current.error());
  }
  // The row goes onto a copy, so the stored schedule stays untouched whether the append fails or
  // the caller discards the result.
  TileProgramSchedule schedule = **current;
  if (auto placed = schedule.append_sender_at(row, schedule_offset); !placed) {
    return std::unexpected(placed.error());
  }
  return schedule;
}

Result<TileProgramSchedule> LiteralPhaseProgramBuilder::with_receiver(std::uint16_t tile,
                                                                      const Row& row,
                                                                      std::uint32_t schedule_offset,
                                                                      std::uint32_t words) const {
  const auto current = state(tile);
  if (!current) {
    return std::unexpected(current.error());
  }
  TileProgramSchedule schedule = **current;
  if (auto placed = schedule.append_receiver_at(row, schedule_offset, words); !placed) {
    return std::unexpected(placed.error());
  }
  return schedule;
}

Status LiteralPhaseProgramBuilder::transfer_is_encodable_at(
    std::uint16_t source, std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) const {
  // Each tile is tried with only this transfer added to what it already holds.
  const auto emits = [](const Result<TileProgramSchedule>& schedule) -> Status {
    if (!schedule) {
      return std::unexpected(schedule.error());
    }
    if (auto program = schedule->finish(); !program) {
      return std::unexpected(program.error());
    }
    return {};
  };
  // The source is checked before any receiver, so its error is the one reported when both would
  // fail.
  if (auto sender = emits(with_sender(source, plan.sender, schedule_offset)); !sender) {
    return sender;
  }
  // Only the pairs both lists share are probed: with 3 receivers and 2 plan rows, the third
  // receiver is not tried.
  const std::size_t pairs = std::min(receivers.size(), plan.receivers.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (auto receiver =
            emits(with_receiver(receivers[i], plan.receivers[i], schedule_offset, words));
        !receiver) {
      return receiver;
    }
  }
  return {};
}

Result<PhaseTransferTiming> LiteralPhaseProgramBuilder::transfer_timing_at(
    std::uint16_t source, std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) const {
  return transfer_timing(tile_states_, source, receivers, plan, schedule_offset, words);
}

Result<PhaseTransferTiming> LiteralPhaseProgramBuilder::append_transfer_at(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) {
  // Timing comes first, from the unchanged schedules; its error returns before any copy is made,
  // and its `sender_horizon` is what the reserved tiles are held to below.
  auto timing = transfer_timing_at(source, receivers, plan, schedule_offset, words);
  if (!timing) {
    return timing;
  }
  // Runs before the receiver loop, which indexes `plan.receivers` by each receiver's position.
  if (auto rows = check_receiver_rows(receivers, plan); !rows) {
    return std::unexpected(rows.error());
  }
  // Every change is made on a copy; the copies replace the schedules only when all succeeded.
  std::vector<std::pair<std::uint16_t, TileProgramSchedule>> updates;
  const auto is_updated = [&updates](std::uint16_t tile) {
    return std::ranges::any_of(updates,
                               [tile](const auto& update) { return update.first == tile; });
  };

  auto sender = with_sender(source, plan.sender, schedule_offset);
  if (!sender) {
    return std::unexpected(sender.error());
  }
  updates.emplace_back(source, *std::move(sender));

  for (const std::uint16_t tile : reserved_tiles) {
    // A reserved tile that is also the source, a receiver or an earlier reserved tile fails the
    // whole placement with a duplicate-tile error, and nothing is written.
    if (tile == source || std::ranges::count(receivers, tile) != 0 || is_updated(tile)) {
      return std::unexpected(ExchangeError::duplicate_tile());
    }
    const auto reserved_state = state(tile);
    if (!reserved_state) {
      return std::unexpected(reserved_state.error());
    }
    TileProgramSchedule reserved = **reserved_state;
    // Reserved tiles get no row; they are only held busy up to the sender's horizon.
    reserved.reserve_until(timing->sender_horizon);
    updates.emplace_back(tile, std::move(reserved));
  }

  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t tile = receivers[i];
    // Checking against every tile already updated covers the reserved tiles and earlier receivers
    // as well.
    if (tile == source || is_updated(tile)) {
      return std::unexpected(ExchangeError::duplicate_tile());
    }
    auto receiver = with_receiver(tile, plan.receivers[i], schedule_offset, words);
    if (!receiver) {
      return std::unexpected(receiver.error());
    }
    updates.emplace_back(tile, *std::move(receiver));
  }

  // Reached only when every copy succeeded; writing them back in one pass places the transfer on
  // all its tiles or none.
  for (auto& [tile, schedule] : updates) {
    tile_states_[tile] = std::move(schedule);
  }
  return timing;
}

Result<PhasePrograms> LiteralPhaseProgramBuilder::finish() && {
  // Works on the schedules as placed; no further search or copy is made here.
  return phase_programs(tile_states_);
}

}  // namespace vantle_exchange::detail
