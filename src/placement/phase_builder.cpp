#include "vantle_exchange/phase_builder.hpp"

#include <algorithm>
#include <utility>

#include "placement/phase_programs.hpp"
#include "placement/transfer_search.hpp"
#include "placement/transfer_timing.hpp"
#include "tile/encoder_states.hpp"
#include "timing/receive_window.hpp"

namespace vantle_exchange {

using detail::check_receiver_rows;
using detail::EncoderStates;
using detail::TileChange;

/// One transfer's receiver rows walked at offset 0 (each when first asked for), the storage its
/// probes reuse, and what the last probe found when every tile encoded: the placements and the
/// walks that placing the transfer at that offset would repeat.
struct PhaseProgramBuilder::Probe {
  /// The last search on a tile that found an offset. A tile search skips only offsets that the
  /// tile rejects, so a search from any offset between the two finds the same one: the fixed
  /// point asks each tile again from where the others left it.
  struct Search {
    std::uint32_t from;
    std::uint32_t found;
    bool answers(std::uint32_t requested) const { return from <= requested && requested <= found; }
  };
  /// What the searches and probes worked out for one receiver of the transfer.
  struct ReceiverWork {
    /// The row walked at offset 0, or why it could not be, once `walked` says so. A plain row
    /// rather than a result: libc++ 16 loses the value flag of a `std::expected` whose value is
    /// value-initialized in place when the value's type has tail padding, as this row has.
    ReceiveRowTiming row;
    std::optional<ExchangeError> row_failure;
    bool walked = false;
    std::optional<Search> search;
    /// The offset of the window this receiver's entry in `receivers` holds, when it holds a
    /// whole one (the tile's search or a probe placed it there and succeeded).
    std::optional<std::uint32_t> window_offset;
  };

  /// Starts over for the transfer of `transfer_plan`, keeping the storage.
  void start(const MulticastPlan& transfer_plan) {
    plan = &transfer_plan;
    const std::size_t count = transfer_plan.receivers.size();
    // The rows' controls keep their storage from one transfer to the next.
    grow(receiver_work, count);
    for (std::size_t i = 0; i < count; ++i) {
      ReceiverWork& work = receiver_work[i];
      work.walked = false;
      work.search.reset();
      work.window_offset.reset();
    }
    grow(receivers, count);
    sender_search.reset();
    sender_walk.reset();
    encodable_offset.reset();
  }

  const Result<SenderRowTiming>& sender_base() {
    if (!sender_walk) {
      sender_walk = sender_row_timing(plan->sender, 0);
    }
    return *sender_walk;
  }

  /// The receiver's row walked at offset 0.
  Result<const ReceiveRowTiming*> base(std::size_t receiver) {
    ReceiverWork& work = receiver_work[receiver];
    if (!work.walked) {
      work.walked = true;
      const Status timing = detail::receive_row_timing_into(plan->receivers[receiver], 0, work.row);
      work.row_failure = timing ? std::nullopt : std::optional(timing.error());
    }
    if (work.row_failure) {
      return std::unexpected(*work.row_failure);
    }
    return &work.row;
  }

  const MulticastPlan* plan = nullptr;
  /// What the search was for, so that a later placement can tell it is the same transfer.
  std::uint16_t source = 0;
  std::vector<std::uint16_t> receivers_searched;
  MulticastPlan plan_searched;
  std::uint32_t words = 0;
  /// The number of placements the builder had made when the probe was made.
  std::uint64_t placements = 0;
  /// The first as many as the transfer has receivers are this transfer's; the rest keep their
  /// storage for a later transfer with more.
  std::vector<ReceiverWork> receiver_work;
  std::optional<Result<SenderRowTiming>> sender_walk;
  std::optional<Search> sender_search;
  detail::WalkBuffers buffers;
  std::optional<std::uint32_t> encodable_offset;
  std::optional<SenderPlacement> sender;
  /// The receivers' placements (the first `placed_receivers` of them belong to the last probe)
  /// and the walks (the sender's, then each receiver's). Both only grow, so that their
  /// storage serves one transfer after another.
  std::vector<ReceiverPlacement> receivers;
  std::size_t placed_receivers = 0;
  std::vector<EncoderStates::Walk> walks;

  std::span<const ReceiverPlacement> receiver_placements() const {
    return std::span(receivers).first(placed_receivers);
  }

  template <class T>
  static void grow(std::vector<T>& storage, std::size_t size) {
    if (storage.size() < size) {
      storage.resize(size);
    }
  }
};

/// Every tile's encoder states, kept ready for encoding, and the storage placements reuse.
class PhaseProgramBuilder::Encodings {
 public:
  explicit Encodings(std::size_t tiles) : states(tiles) {}
  std::vector<EncoderStates> states;
  detail::WalkBuffers buffers;
  EncoderStates::Walk walk;
  Probe probe;
  std::uint64_t placements = 0;
};

/// The builder's tiles as the offset search sees them: the receiver searches start from the rows
/// the probe walked, the probe keeps its work, and the placed work around a cycle is looked up in
/// the tiles' indexes.
class PhaseProgramBuilder::SearchView {
 public:
  SearchView(const PhaseProgramBuilder& builder, std::uint16_t source,
             std::span<const std::uint16_t> receivers, const MulticastPlan& plan, Probe& probe)
      : builder_(builder), probe_(probe) {
    probe.start(plan);
    builder.prefetch(source);
    for (const std::uint16_t tile : receivers) {
      builder.prefetch(tile);
    }
  }

  Status check_tile(std::uint16_t tile) const {
    if (tile >= builder_.tile_states_.size()) {
      return std::unexpected(ExchangeError::tile(tile));
    }
    return {};
  }
  /// The tile's horizon (its schedule's `event_cycles`).
  std::uint32_t horizon(std::uint16_t tile) const { return schedule(tile).event_cycles(); }
  const std::optional<ReceiveStream>& receive_stream(std::uint16_t tile) const {
    return schedule(tile).receive_stream();
  }
  Result<std::uint32_t> earliest_sender_offset(std::uint16_t tile, const Row&,
                                               std::uint32_t requested) const {
    if (const auto& last = probe_.sender_search; last && last->answers(requested)) {
      return last->found;
    }
    auto offset = schedule(tile).earliest_sender_offset_from(probe_.sender_base(), requested);
    if (offset) {
      probe_.sender_search = Probe::Search{requested, *offset};
    }
    return offset;
  }
  Result<std::uint32_t> earliest_receiver_offset(std::uint16_t tile, const MulticastPlan&,
                                                 std::size_t receiver, std::uint32_t words,
                                                 std::uint32_t requested) const {
    const auto walked = probe_.base(receiver);
    if (!walked) {
      return std::unexpected(walked.error());
    }
    Probe::ReceiverWork& work = probe_.receiver_work[receiver];
    if (const auto& last = work.search; last && last->answers(requested)) {
      return last->found;
    }
    // The window the search ends with is the one the probe at that offset places.
    auto offset = schedule(tile).earliest_receiver_offset_from(**walked, words, requested,
                                                               probe_.receivers[receiver].window);
    work.window_offset = offset ? std::optional<std::uint32_t>(*offset) : std::nullopt;
    work.search =
        offset ? std::optional<Probe::Search>(Probe::Search{requested, *offset}) : std::nullopt;
    return offset;
  }
  Status transfer_is_encodable_at(std::uint16_t source, std::span<const std::uint16_t> receivers,
                                  const MulticastPlan& plan, std::uint32_t schedule_offset,
                                  std::uint32_t words) const {
    return builder_.encodable_at(source, receivers, plan, schedule_offset, words, probe_);
  }
  std::optional<detail::EncodingFailure> tile_encoding_failure(std::uint16_t tile) const {
    return encoder_states(tile).failure();
  }
  bool has_item_within(std::uint16_t tile, std::uint32_t low, std::uint32_t high) const {
    return schedule(tile).index().has_item_within(low, high, schedule(tile).event_cycles());
  }
  std::optional<std::uint32_t> item_before(std::uint16_t tile, std::uint32_t cycles) const {
    return schedule(tile).index().item_before(cycles);
  }
  std::optional<std::uint32_t> item_after(std::uint16_t tile, std::uint32_t cycles) const {
    return schedule(tile).index().item_after(cycles, schedule(tile).event_cycles());
  }

 private:
  const TileProgramSchedule& schedule(std::uint16_t tile) const {
    return builder_.tile_states_[tile];
  }
  const EncoderStates& encoder_states(std::uint16_t tile) const {
    return builder_.encodings_->states[tile];
  }

  const PhaseProgramBuilder& builder_;
  // What the search's probes keep belongs to the caller of the search alone.
  Probe& probe_;
};

namespace {

TileChange sender_change(const TileProgramSchedule& schedule, const SenderPlacement& placement) {
  TileChange change;
  change.message = placement.sender;
  change.horizon = std::max(schedule.event_cycles(), placement.horizon_cycles);
  return change;
}

TileChange receiver_change(const TileProgramSchedule& schedule,
                           const ReceiverPlacement& placement) {
  TileChange change;
  change.events = placement.window.events;
  change.removed_neutral = placement.replaced_teardown_cycles;
  change.horizon = std::max(schedule.event_cycles(), placement.window.horizon);
  return change;
}

Status as_status(const std::optional<detail::EncodingFailure>& failure) {
  if (failure) {
    return std::unexpected(failure->error);
  }
  return {};
}

}  // namespace

PhaseProgramBuilder::PhaseProgramBuilder(std::uint16_t tile_count)
    : tile_states_(tile_count), encodings_(std::make_unique<Encodings>(tile_count)) {}

PhaseProgramBuilder::PhaseProgramBuilder(const PhaseProgramBuilder& other)
    : tile_states_(other.tile_states_),
      encodings_(std::make_unique<Encodings>(*other.encodings_)) {}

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

void PhaseProgramBuilder::prefetch(std::uint16_t tile) const {
  if (tile < tile_states_.size()) {
    encodings_->states[tile].prefetch(tile_states_[tile]);
  }
}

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
  return earliest_transfer_offset_impl(source, reserved_tiles, receivers, plan, words, requested,
                                       true);
}

Result<std::uint32_t> PhaseProgramBuilder::earliest_transfer_offset_impl(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested, bool validate_encoding) const {
  Probe probe;
  return detail::search_transfer_offset(SearchView(*this, source, receivers, plan, probe), source,
                                        reserved_tiles, receivers, plan, words, requested,
                                        validate_encoding);
}

Status PhaseProgramBuilder::transfer_is_encodable_at(std::uint16_t source,
                                                     std::span<const std::uint16_t> receivers,
                                                     const MulticastPlan& plan,
                                                     std::uint32_t schedule_offset,
                                                     std::uint32_t words) const {
  Probe probe;
  probe.start(plan);
  return encodable_at(source, receivers, plan, schedule_offset, words, probe);
}

Status PhaseProgramBuilder::encodable_at(std::uint16_t source,
                                         std::span<const std::uint16_t> receivers,
                                         const MulticastPlan& plan, std::uint32_t schedule_offset,
                                         std::uint32_t words, Probe& probe) const {
  probe.encodable_offset.reset();
  // Each tile is tried with only this transfer added to what it already holds.
  const auto sender_state = state(source);
  if (!sender_state) {
    return std::unexpected(sender_state.error());
  }
  const auto sender =
      (*sender_state)->sender_placement_from(probe.sender_base(), plan.sender, schedule_offset);
  if (!sender) {
    return std::unexpected(sender.error());
  }
  const std::size_t pairs = std::min(receivers.size(), plan.receivers.size());
  Probe::grow(probe.walks, 1 + pairs);
  Probe::grow(probe.receivers, pairs);
  probe.placed_receivers = 0;
  if (auto encodable = as_status(encodings_->states[source].failure_with(
          **sender_state, sender_change(**sender_state, *sender), probe.buffers, &probe.walks[0]));
      !encodable) {
    return encodable;
  }
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto receiver_state = state(receivers[i]);
    if (!receiver_state) {
      return std::unexpected(receiver_state.error());
    }
    const Result<const ReceiveRowTiming*> base = probe.base(i);
    if (!base) {
      return std::unexpected(base.error());
    }
    ReceiverPlacement& placement = probe.receivers[i];
    std::optional<std::uint32_t>& window_offset = probe.receiver_work[i].window_offset;
    const bool window_placed = window_offset == schedule_offset;
    window_offset.reset();
    if (auto placed =
            (*receiver_state)
                ->place_receiver_into(**base, schedule_offset, words, placement, window_placed);
        !placed) {
      return placed;
    }
    window_offset = schedule_offset;
    if (auto encodable = as_status(encodings_->states[receivers[i]].failure_with(
            **receiver_state, receiver_change(**receiver_state, placement), probe.buffers,
            &probe.walks[1 + i]));
        !encodable) {
      return encodable;
    }
  }
  probe.sender = *sender;
  probe.placed_receivers = pairs;
  probe.encodable_offset = schedule_offset;
  return {};
}

Result<PhaseTransferTiming> PhaseProgramBuilder::transfer_timing_at(
    std::uint16_t source, std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) const {
  return detail::transfer_timing(tile_states_, source, receivers, plan, schedule_offset, words);
}

Result<PhaseTransferTiming> PhaseProgramBuilder::append_transfer_at(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) {
  return append(source, reserved_tiles, receivers, plan, schedule_offset, words,
                kept_probe(source, receivers, plan, schedule_offset, words));
}

Result<std::uint32_t> PhaseProgramBuilder::search_for_append(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested) {
  Probe& probe = encodings_->probe;
  const auto offset =
      detail::search_transfer_offset(SearchView(*this, source, receivers, plan, probe), source,
                                     reserved_tiles, receivers, plan, words, requested, true);
  // A search that succeeds ends with a probe at the offset it returns, where every tile encodes.
  if (offset && probe.encodable_offset == *offset) {
    probe.source = source;
    probe.receivers_searched.assign(receivers.begin(), receivers.end());
    probe.plan_searched = plan;
    probe.words = words;
    probe.placements = encodings_->placements;
  } else {
    probe.encodable_offset.reset();
  }
  probe.plan = nullptr;
  return offset;
}

Result<PlacedTransfer> PhaseProgramBuilder::place_transfer(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested) {
  const auto offset = search_for_append(source, reserved_tiles, receivers, plan, words, requested);
  if (!offset) {
    return std::unexpected(offset.error());
  }
  auto timing = append_transfer_at(source, reserved_tiles, receivers, plan, *offset, words);
  if (!timing) {
    return std::unexpected(timing.error());
  }
  return PlacedTransfer{*offset, *std::move(timing)};
}

const PhaseProgramBuilder::Probe* PhaseProgramBuilder::kept_probe(
    std::uint16_t source, std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) const {
  const Probe& probe = encodings_->probe;
  const bool same =
      probe.encodable_offset == schedule_offset && probe.placements == encodings_->placements &&
      probe.source == source && probe.words == words &&
      std::ranges::equal(probe.receivers_searched, receivers) && probe.plan_searched == plan;
  return same ? &probe : nullptr;
}

namespace {

// The timing `detail::transfer_timing` gives, from the placements a probe at the same offset
// found on the same tiles. That probe met none of its errors but one it does not look for.
Result<PhaseTransferTiming> probed_timing(std::uint16_t source,
                                          std::span<const std::uint16_t> receivers,
                                          const SenderPlacement& sender,
                                          std::span<const ReceiverPlacement> placements) {
  if (std::ranges::count(receivers, source) != 0) {
    return std::unexpected(ExchangeError::duplicate_tile());
  }
  PhaseTransferTiming timing{
      sender.sender.start_cycles, sender.sender.end_cycles, sender.horizon_cycles, {}, {}, {},
      sender.horizon_cycles};
  timing.receiver_payload_starts.reserve(placements.size());
  timing.receiver_payload_ends.reserve(placements.size());
  timing.receiver_horizons.reserve(placements.size());
  for (const ReceiverPlacement& placement : placements) {
    timing.receiver_payload_starts.push_back(placement.window.payload_start);
    timing.receiver_payload_ends.push_back(placement.window.payload_end);
    timing.receiver_horizons.push_back(placement.window.horizon);
    timing.horizon = std::max(timing.horizon, placement.window.horizon);
  }
  return timing;
}

}  // namespace

/// A transfer's placement on every tile it involves, worked out and checked before any tile
/// changes: from the probe a search kept at this offset, which walked the sender and the
/// receivers already, or from the tiles' schedules.
struct PhaseProgramBuilder::Placement {
  PhaseTransferTiming timing;
  /// The probe the placement comes from, if one does.
  const Probe* probe = nullptr;
  std::optional<SenderPlacement> sender_from_schedules;
  std::vector<ReceiverPlacement> receivers_from_schedules;

  const SenderPlacement& sender() const { return probe ? *probe->sender : *sender_from_schedules; }
  std::span<const ReceiverPlacement> receivers() const {
    return probe ? probe->receiver_placements() : receivers_from_schedules;
  }
  /// The walk of tile `i`'s encoder states over the change (the sender is tile 0, receiver r
  /// tile 1 + r), when the probe made it.
  const EncoderStates::Walk* walk(std::size_t i) const {
    return probe ? &probe->walks[i] : nullptr;
  }
};

Result<PhaseProgramBuilder::Placement> PhaseProgramBuilder::placement_at(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words, const Probe* probed) const {
  Placement placement;
  placement.probe = probed;
  auto timing =
      probed ? probed_timing(source, receivers, *probed->sender, probed->receiver_placements())
             : transfer_timing_at(source, receivers, plan, schedule_offset, words);
  if (!timing) {
    return std::unexpected(timing.error());
  }
  placement.timing = *std::move(timing);
  if (auto rows = check_receiver_rows(receivers, plan); !rows) {
    return std::unexpected(rows.error());
  }
  const auto sender_state = state(source);
  if (!sender_state) {
    return std::unexpected(sender_state.error());
  }
  if (!probed) {
    auto sender = (*sender_state)->sender_placement_at(plan.sender, schedule_offset);
    if (!sender) {
      return std::unexpected(sender.error());
    }
    placement.sender_from_schedules = *std::move(sender);
  }
  const auto is_involved = [&](std::size_t reserved_count, std::size_t receiver_count,
                               std::uint16_t tile) {
    return std::ranges::count(reserved_tiles.first(reserved_count), tile) != 0 ||
           std::ranges::count(receivers.first(receiver_count), tile) != 0;
  };
  for (std::size_t r = 0; r < reserved_tiles.size(); ++r) {
    const std::uint16_t tile = reserved_tiles[r];
    if (tile == source || std::ranges::count(receivers, tile) != 0 || is_involved(r, 0, tile)) {
      return std::unexpected(ExchangeError::duplicate_tile());
    }
    if (auto reserved = state(tile); !reserved) {
      return std::unexpected(reserved.error());
    }
  }
  if (!probed) {
    placement.receivers_from_schedules.reserve(receivers.size());
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t tile = receivers[i];
    if (tile == source || is_involved(reserved_tiles.size(), i, tile)) {
      return std::unexpected(ExchangeError::duplicate_tile());
    }
    const auto receiver_state = state(tile);
    if (!receiver_state) {
      return std::unexpected(receiver_state.error());
    }
    if (probed) {
      continue;
    }
    auto receiver =
        (*receiver_state)->receiver_placement_at(plan.receivers[i], schedule_offset, words);
    if (!receiver) {
      return std::unexpected(receiver.error());
    }
    placement.receivers_from_schedules.push_back(*std::move(receiver));
  }
  return placement;
}

void PhaseProgramBuilder::apply(const Placement& placement, std::uint16_t source,
                                std::span<const std::uint16_t> reserved_tiles,
                                std::span<const std::uint16_t> receivers) {
  // Each tile's encoder states follow its schedule: walked on the schedule before the change,
  // committed once the change is placed. A probe at this offset has walked the sender and the
  // receivers already.
  std::vector<EncoderStates>& states = encodings_->states;
  detail::WalkBuffers& buffers = encodings_->buffers;
  EncoderStates::Walk& walked = encodings_->walk;
  std::optional<std::uint32_t> incompatible;
  const auto follow = [&](std::uint16_t tile, const TileChange& change, const auto& place,
                          const EncoderStates::Walk* probed_walk) {
    TileProgramSchedule& schedule = tile_states_[tile];
    if (probed_walk) {
      place(schedule);
      states[tile].commit(schedule, change, *probed_walk, std::nullopt, buffers);
      return;
    }
    states[tile].walk_change(schedule, change, buffers, walked, incompatible);
    place(schedule);
    states[tile].commit(schedule, change, walked, incompatible, buffers);
  };
  const SenderPlacement& sender = placement.sender();
  follow(
      source, sender_change(tile_states_[source], sender),
      [&](TileProgramSchedule& schedule) { schedule.place(sender); }, placement.walk(0));
  const std::uint32_t sender_horizon = placement.timing.sender_horizon;
  for (const std::uint16_t tile : reserved_tiles) {
    TileChange change;
    change.horizon = std::max(tile_states_[tile].event_cycles(), sender_horizon);
    follow(
        tile, change,
        [&](TileProgramSchedule& schedule) { schedule.reserve_until(sender_horizon); }, nullptr);
  }
  const std::span<const ReceiverPlacement> placed = placement.receivers();
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    follow(
        receivers[i], receiver_change(tile_states_[receivers[i]], placed[i]),
        [&](TileProgramSchedule& schedule) { schedule.place(placed[i]); }, placement.walk(1 + i));
  }
  // What any earlier search kept no longer describes the tiles.
  ++encodings_->placements;
}

// Every tile is checked before any changes, so that a failure changes none.
Result<PhaseTransferTiming> PhaseProgramBuilder::append(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words, const Probe* probed) {
  auto placement =
      placement_at(source, reserved_tiles, receivers, plan, schedule_offset, words, probed);
  if (!placement) {
    return std::unexpected(placement.error());
  }
  apply(*placement, source, reserved_tiles, receivers);
  return std::move(placement->timing);
}

Result<PhasePrograms> PhaseProgramBuilder::finish() && {
  return detail::phase_programs(tile_states_);
}

}  // namespace vantle_exchange
