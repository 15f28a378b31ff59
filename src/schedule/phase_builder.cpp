/*
 * Holds one schedule and one encoding timeline per tile, indexed by tile id, and keeps the two in
 * step. The offset search sees them through SearchView. transfer_is_encodable_at asks each
 * involved tile's timeline whether it would still encode with only this transfer added.
 * append_transfer_at first checks every tile and builds every placement. Only then does it apply
 * each change to a timeline and append the same transfer to that tile's schedule. finish consumes
 * the builder and turns the schedules into programs.
 */
#include "vantle_exchange/phase_builder.hpp"

#include <algorithm>
#include <utility>

#include "schedule/phase_programs.hpp"
#include "schedule/tile_timeline.hpp"
#include "schedule/transfer_search.hpp"
#include "schedule/transfer_timing.hpp"

namespace vantle_exchange {

using detail::check_receiver_rows;
using detail::TileTimeline;
using detail::TimelineChange;

/// Every tile's timeline, kept ready for encoding.
class PhaseProgramBuilder::Encodings {
 public:
  // Sized to the tile count so that a tile id indexes the timelines exactly as it indexes
  // tile_states_.
  explicit Encodings(std::size_t tiles) : timelines(tiles) {}
  std::vector<TileTimeline> timelines;
};

/// The builder's tiles as the offset search sees them. Each receiver row of the transfer is
/// walked once per search, when the search first asks for it.
class PhaseProgramBuilder::SearchView {
 public:
  // bases_ starts with one empty slot per receiver row of the plan; base() fills a slot the first
  // time that row is asked for. The view keeps references, so it must not outlive the builder or
  // the plan.
  SearchView(const PhaseProgramBuilder& builder, const MulticastPlan& plan)
      : builder_(builder), plan_(plan), bases_(plan.receivers.size()) {}

  // Uses the builder's range check: the tile error for an id past the tile count, success
  // otherwise.
  Status check_tile(std::uint16_t tile) const {
    if (auto found = builder_.state(tile); !found) {
      return std::unexpected(found.error());
    }
    return {};
  }
  // These accessors index the builder's vectors directly, without the range check that check_tile
  // performs.
  std::uint32_t event_cycles(std::uint16_t tile) const { return schedule(tile).event_cycles(); }
  const std::optional<ReceiveStream>& receive_stream(std::uint16_t tile) const {
    return schedule(tile).receive_stream();
  }
  Result<std::uint32_t> earliest_sender_offset(std::uint16_t tile, const Row& row,
                                               std::uint32_t requested) const {
    return schedule(tile).earliest_sender_offset(row, requested);
  }
  // The plan argument is not read: the row comes from the cached walk at offset 0, and the tile's
  // schedule finds the first offset from there.
  Result<std::uint32_t> earliest_receiver_offset(std::uint16_t tile, const MulticastPlan&,
                                                 std::size_t receiver, std::uint32_t words,
                                                 std::uint32_t requested) const {
    const auto& walked = base(receiver);
    if (!walked) {
      return std::unexpected(walked.error());
    }
    return schedule(tile).earliest_receiver_offset_from(*walked, words, requested);
  }
  Status transfer_is_encodable_at(std::uint16_t source, std::span<const std::uint16_t> receivers,
                                  const MulticastPlan& plan, std::uint32_t schedule_offset,
                                  std::uint32_t words) const {
    // Passing base as the row source lets the encodability check reuse the rows the offset search
    // has already walked.
    return builder_.encodable_at(
        source, receivers, plan, schedule_offset, words,
        [this](std::size_t i) -> const Result<ReceiveRowTiming>& { return base(i); });
  }
  std::optional<detail::EncodingFailure> tile_encoding_failure(std::uint16_t tile) const {
    return timeline(tile).failure();
  }
  bool has_item_within(std::uint16_t tile, std::uint32_t low, std::uint32_t high) const {
    return timeline(tile).has_item_within(low, high);
  }
  std::optional<std::uint32_t> item_before(std::uint16_t tile, std::uint32_t cycles) const {
    return timeline(tile).item_before(cycles);
  }
  std::optional<std::uint32_t> item_after(std::uint16_t tile, std::uint32_t cycles) const {
    return timeline(tile).item_after(cycles);
  }

 private:
  const TileProgramSchedule& schedule(std::uint16_t tile) const {
    return builder_.tile_states_[tile];
  }
  const TileTimeline& timeline(std::uint16_t tile) const {
    return builder_.encodings_->timelines[tile];
  }

  // Walks the row at offset 0 only once. A failed walk is cached as well, so a bad row gives the
  // same error on every call without being walked again. bases_ is never resized, so the returned
  // reference stays valid.
  const Result<ReceiveRowTiming>& base(std::size_t receiver) const {
    if (!bases_[receiver]) {
      bases_[receiver] = receive_row_timing(plan_.receivers[receiver], 0);
    }
    return *bases_[receiver];
  }

  const PhaseProgramBuilder& builder_;
  const MulticastPlan& plan_;
  // Mutable because the cache is filled from const query methods.
  mutable std::vector<std::optional<Result<ReceiveRowTiming>>> bases_;
};

namespace {

// The horizon never shrinks: with event_cycles 500 and a placement horizon of 320, the change
// carries 500.
TimelineChange sender_change(const TileProgramSchedule& schedule,
                             const SenderPlacement& placement) {
  TimelineChange change;
  change.message = placement.sender;
  change.horizon = std::max(schedule.event_cycles(), placement.horizon_cycles);
  return change;
}

// removed_neutral is the teardown cycle that a source cutover replaces, so the timeline drops the
// same control that the schedule drops.
TimelineChange receiver_change(const TileProgramSchedule& schedule,
                               const ReceiverPlacement& placement) {
  TimelineChange change;
  change.events = placement.window.events;
  change.removed_neutral = placement.replaced_teardown_cycles;
  change.horizon = std::max(schedule.event_cycles(), placement.window.horizon);
  return change;
}

// Keeps only the error; the failure's position matters only inside the timeline.
Status as_status(const std::optional<detail::EncodingFailure>& failure) {
  if (failure) {
    return std::unexpected(failure->error);
  }
  return {};
}

}  // namespace

PhaseProgramBuilder::PhaseProgramBuilder(std::uint16_t tile_count)
    : tile_states_(tile_count), encodings_(std::make_unique<Encodings>(tile_count)) {}

// The unique_ptr cannot be copied, so the copy gets its own timelines, built from the other
// builder's.
PhaseProgramBuilder::PhaseProgramBuilder(const PhaseProgramBuilder& other)
    : tile_states_(other.tile_states_),
      encodings_(std::make_unique<Encodings>(*other.encodings_)) {}

// As with any moved-from unique_ptr, the source's encodings_ is null afterwards; the moved-from
// builder may only be assigned to or destroyed.
PhaseProgramBuilder::PhaseProgramBuilder(PhaseProgramBuilder&& other) noexcept = default;

PhaseProgramBuilder& PhaseProgramBuilder::operator=(const PhaseProgramBuilder& other) {
  if (this != &other) {
    tile_states_ = other.tile_states_;
    encodings_ = std::make_unique<Encodings>(*other.encodings_);
  }
  return *this;
}

PhaseProgramBuilder& PhaseProgramBuilder::operator=(PhaseProgramBuilder&& other) noexcept = default;

PhaseProgramBuilder::~PhaseProgramBuilder() = default;

// Returns a pointer into tile_states_, or the tile error when the id is past the tile count.
Result<const TileProgramSchedule*> PhaseProgramBuilder::state(std::uint16_t tile) const {
  if (tile >= tile_states_.size()) {
    return std::unexpected(ExchangeError::tile(tile));
  }
  return &tile_states_[tile];
}

Result<std::uint32_t> PhaseProgramBuilder::earliest_transfer_offset(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested) const {
  // The public search always validates encoding; only the impl can skip that check.
  return earliest_transfer_offset_impl(source, reserved_tiles, receivers, plan, words, requested,
                                       true);
}

Result<std::uint32_t> PhaseProgramBuilder::earliest_transfer_offset_impl(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested, bool validate_encoding) const {
  return detail::search_transfer_offset(SearchView(*this, plan), source, reserved_tiles, receivers,
                                        plan, words, requested, validate_encoding);
}

Status PhaseProgramBuilder::transfer_is_encodable_at(std::uint16_t source,
                                                     std::span<const std::uint16_t> receivers,
                                                     const MulticastPlan& plan,
                                                     std::uint32_t schedule_offset,
                                                     std::uint32_t words) const {
  // One local holds each walked row. encodable_at uses the reference before it asks for the next
  // row, so overwriting the local is fine. Nothing is cached across calls.
  Result<ReceiveRowTiming> walked;
  return encodable_at(source, receivers, plan, schedule_offset, words,
                      [&](std::size_t i) -> const Result<ReceiveRowTiming>& {
                        walked = receive_row_timing(plan.receivers[i], 0);
                        return walked;
                      });
}

// Bases maps a receiver index to its walked row at offset 0. The sender is checked first, then
// each receiver in order, and the first error is returned. Each tile is tried against its own
// timeline, with only its part of the transfer added.
template <class Bases>
Status PhaseProgramBuilder::encodable_at(std::uint16_t source,
                                         std::span<const std::uint16_t> receivers,
                                         const MulticastPlan& plan, std::uint32_t schedule_offset,
                                         std::uint32_t words, const Bases& bases) const {
  // Each tile is tried with only this transfer added to what it already holds.
  const auto sender_state = state(source);
  if (!sender_state) {
    return std::unexpected(sender_state.error());
  }
  const auto sender = (*sender_state)->sender_placement_at(plan.sender, schedule_offset);
  if (!sender) {
    return std::unexpected(sender.error());
  }
  if (auto encodable = as_status(
          encodings_->timelines[source].failure_with(sender_change(**sender_state, *sender)));
      !encodable) {
    return encodable;
  }
  // Only as many receivers as there are both tiles and rows are checked: with 3 receiver tiles and
  // 2 rows, 2 are checked.
  const std::size_t pairs = std::min(receivers.size(), plan.receivers.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto receiver_state = state(receivers[i]);
    if (!receiver_state) {
      return std::unexpected(receiver_state.error());
    }
    const Result<ReceiveRowTiming>& base = bases(i);
    if (!base) {
      return std::unexpected(base.error());
    }
    const auto receiver = (*receiver_state)->receiver_placement_from(*base, schedule_offset, words);
    if (!receiver) {
      return std::unexpected(receiver.error());
    }
    if (auto encodable = as_status(encodings_->timelines[receivers[i]].failure_with(
            receiver_change(**receiver_state, *receiver)));
        !encodable) {
      return encodable;
    }
  }
  return {};
}

Result<PhaseTransferTiming> PhaseProgramBuilder::transfer_timing_at(
    std::uint16_t source, std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) const {
  // Computed from the schedules alone; the timelines take no part.
  return detail::transfer_timing(tile_states_, source, receivers, plan, schedule_offset, words);
}

Result<PhaseTransferTiming> PhaseProgramBuilder::append_transfer_at(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) {
  // The timing is computed before anything changes; its sender_horizon later extends the reserved
  // tiles.
  auto timing = transfer_timing_at(source, receivers, plan, schedule_offset, words);
  if (!timing) {
    return timing;
  }
  if (auto rows = check_receiver_rows(receivers, plan); !rows) {
    return std::unexpected(rows.error());
  }
  // Every tile is checked before any changes, so that a failure changes none.
  std::vector<std::uint16_t> involved = {source};
  const auto is_involved = [&involved](std::uint16_t tile) {
    return std::ranges::count(involved, tile) != 0;
  };
  const auto sender_state = state(source);
  if (!sender_state) {
    return std::unexpected(sender_state.error());
  }
  const auto sender = (*sender_state)->sender_placement_at(plan.sender, schedule_offset);
  if (!sender) {
    return std::unexpected(sender.error());
  }
  // A tile may appear only once among the source, the reserved tiles and the receivers. Any repeat
  // returns duplicate_tile before any state is touched.
  for (const std::uint16_t tile : reserved_tiles) {
    if (tile == source || std::ranges::count(receivers, tile) != 0 || is_involved(tile)) {
      return std::unexpected(ExchangeError::duplicate_tile());
    }
    if (auto reserved = state(tile); !reserved) {
      return std::unexpected(reserved.error());
    }
    involved.push_back(tile);
  }
  // Each placement is built against its tile's state before any append. The receiver tiles are all
  // distinct, so no placement depends on one made earlier in this loop.
  std::vector<ReceiverPlacement> placements;
  placements.reserve(receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t tile = receivers[i];
    if (tile == source || is_involved(tile)) {
      return std::unexpected(ExchangeError::duplicate_tile());
    }
    const auto receiver_state = state(tile);
    if (!receiver_state) {
      return std::unexpected(receiver_state.error());
    }
    auto placement =
        (*receiver_state)->receiver_placement_at(plan.receivers[i], schedule_offset, words);
    if (!placement) {
      return std::unexpected(placement.error());
    }
    placements.push_back(*std::move(placement));
    involved.push_back(tile);
  }

  std::vector<TileTimeline>& timelines = encodings_->timelines;
  // The change is built before the schedule appends, so the horizon compares against the tile's
  // event cycles before this transfer.
  timelines[source].apply(sender_change(tile_states_[source], *sender));
  (void)tile_states_[source].append_sender_at(plan.sender, schedule_offset);
  // Reserved tiles gain no items; only their horizon moves out to the sender's horizon, in both
  // the timeline and the schedule.
  for (const std::uint16_t tile : reserved_tiles) {
    TimelineChange change;
    change.horizon = std::max(tile_states_[tile].event_cycles(), timing->sender_horizon);
    timelines[tile].apply(change);
    tile_states_[tile].reserve_until(timing->sender_horizon);
  }
  // The receivers follow the same order as the sender: timeline from the prepared placement, then
  // the schedule append.
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    timelines[receivers[i]].apply(receiver_change(tile_states_[receivers[i]], placements[i]));
    (void)tile_states_[receivers[i]].append_receiver_at(plan.receivers[i], schedule_offset, words);
  }
  return timing;
}

// Can only be called on an rvalue builder, e.g. std::move(builder).finish(); the programs come
// from the schedules alone.
Result<PhasePrograms> PhaseProgramBuilder::finish() && {
  return detail::phase_programs(tile_states_);
}

}  // namespace vantle_exchange
