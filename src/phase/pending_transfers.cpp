/*
 * Keeps the transfers that the earliest orders have yet to place in one binary heap, each keyed by
 * a cheap lower bound on its offset, and hands out one transfer at a time with its exact offset.
 * The caller takes `next`, places that transfer, reports it through `placed`, and calls `ready`
 * for each transfer the placement releases. `placed` raises a step counter and copies the touched
 * tiles' ends into `tiles_`, which the bounds read and which marks stored searches stale.
 * Transfers held back by one tile sit in per-tile groups, and the tile stands in the heap with one
 * key for all of them.
 */
#include "phase/pending_transfers.hpp"

#include <algorithm>

#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

// Earliest-longest cuts offsets into 16-cycle windows (shift 4) and ranks by words; every other
// order compares exact offsets with equal ranks, so ties fall to description order.
QueueOrder queue_order(PhaseOrder order) {
  if (order == PhaseOrder::EarliestLongest) {
    return QueueOrder{4, true};
  }
  return QueueOrder{0, false};
}

// As the heap's "less", this puts on top the key that no other key precedes. With shift 4, offsets
// 33 and 40 share window 2 and fall through to rank, while 31 lies in window 1 and comes first
// whatever its rank.
bool PendingTransfers::Later::operator()(const Key& left, const Key& right) const {
  const std::uint32_t left_window = left.offset >> window_shift;
  const std::uint32_t right_window = right.offset >> window_shift;
  if (left_window != right_window) {
    return left_window > right_window;
  }
  if (left.rank != right.rank) {
    return left.rank > right.rank;
  }
  return left.index > right.index;
}

PendingTransfers::PendingTransfers(PhaseProgramBuilder& builder,
                                   std::span<const PhaseTransfer> transfers,
                                   std::span<const PreparedTransfer> prepared, QueueOrder order,
                                   const DependencyGraph& graph)
    : builder_(builder),
      transfers_(transfers),
      prepared_(prepared),
      order_(order),
      pending_(transfers.size()),
      tiles_(builder.tile_count()),
      parked_(builder.tile_count()),
      queued_(builder.tile_count()),
      sends_(builder.tile_count()) {
  queue_.reserve(transfers.size());
  // The queue is filled unsorted and heapified once; a transfer the graph makes wait gets no key
  // until `ready` is called for it.
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    describe(index);
    if (!graph.waits(index)) {
      queue_.push_back(key(transfers[index].not_before, index));
    }
  }
  std::ranges::make_heap(queue_, later());
}

void PendingTransfers::ready(std::size_t index, std::uint32_t start) {
  pending_[index].not_before = start;
  push(key(start, index));
}

PhaseResult<std::pair<std::size_t, std::uint32_t>> PendingTransfers::next() {
  while (true) {
    const Key top = pop();
    // A tile's key came out: one of its parked transfers goes back to the heap, and the loop looks
    // again.
    if (top.parked_on) {
      unpark(top);
      continue;
    }
    const std::size_t index = top.index;
    Pending& pending = pending_[index];
    // A stored search holds while none of the transfer's tiles has been placed on since. It is
    // returned only if nothing in the heap now precedes it; otherwise it goes back keyed at that
    // exact offset.
    if (pending.searched && is_current(pending, pending.searched_step)) {
      const Key exact = key(*pending.searched, index);
      if (is_first(exact)) {
        return std::pair{index, *pending.searched};
      }
      push(exact);
      continue;
    }
    // If the refreshed bound falls behind the next key, the transfer waits again: parked on the
    // tile that set the bound, or back in the heap when its sender's messages set it.
    const Bound bound = lower_bound(pending, top.offset);
    const Key fresh = key(bound.offset, index);
    if (!is_first(fresh)) {
      if (bound.slot) {
        park(index, bound);
      } else {
        push(fresh);
      }
      continue;
    }
    const PhaseTransfer& transfer = transfers_[index];
    const PreparedTransfer& plan = prepared_[index];
    // The builder is searched only here, once the fresh bound still comes first.
    ++searches_;
    const auto offset = builder_.search_for_append(transfer.from, plan.reserved_tiles, transfer.to,
                                                   plan.plan, transfer.words, pending.not_before);
    // A failed search ends the run with this transfer's placement error; the transfer is not
    // skipped.
    if (!offset) {
      return std::unexpected(placement_error(index, transfer, offset.error()));
    }
    pending.searched = *offset;
    pending.searched_step = step_;
    const Key exact = key(*offset, index);
    if (is_first(exact)) {
      return std::pair{index, *offset};
    }
    push(exact);
  }
}

void PendingTransfers::placed(std::size_t index, std::uint32_t offset) {
  // The step is raised first, so each touched tile's `changed` exceeds the step stored with any
  // earlier search: searched at step 5, this placement makes step 6 and marks its tiles 6.
  ++step_;
  const Pending& pending = pending_[index];
  sends_.add(pending.from, offset + pending.send_start, offset + pending.send_end);
  touch(pending.from);
  for (std::uint32_t i = pending.first_tile; i < pending.tiles_end; ++i) {
    touch(tile_cycles_[i].tile);
  }
}

// A row the timing analysis refuses keeps the bound at its other terms; the search then reports
// what is wrong with it.
void PendingTransfers::describe(std::size_t index) {
  const PhaseTransfer& transfer = transfers_[index];
  const MulticastPlan& plan = prepared_[index].plan;
  Pending& pending = pending_[index];
  pending.not_before = transfer.not_before;
  pending.from = transfer.from;
  // Under longest-first more words give a smaller rank: 10 words gives UINT32_MAX - 10, below the
  // UINT32_MAX - 3 of 3 words, so the longer goes first in its window.
  pending.rank = order_.longest_first ? UINT32_MAX - transfer.words : 0;
  // If the sender's timing is refused, send_start and send_end stay 0 and the send term drops out
  // of the bound.
  if (const auto sender = sender_row_timing(plan.sender, 0)) {
    pending.send_start = sender->start_cycles;
    pending.send_end = sender->end_cycles;
  }
  // Each transfer's tiles take one contiguous slice of `tile_cycles_`, receivers first and
  // reserved tiles after, so the bound can walk them by index.
  pending.first_tile = static_cast<std::uint32_t>(tile_cycles_.size());
  for (std::size_t i = 0; i < transfer.to.size() && i < plan.receivers.size(); ++i) {
    TileCycles cycles{transfer.to[i], 0, 0};
    if (const auto base = receive_row_timing(plan.receivers[i], 0)) {
      // A row without a source cycle falls back to its format start; a missing timing counts as
      // cycle 0.
      const auto source = base->source_cycles ? base->source_cycles : base->format_start_cycles;
      cycles.source_cycles = source.value_or(0);
      cycles.pointer_cycles = base->pointer_cycles.value_or(0);
    }
    tile_cycles_.push_back(cycles);
  }
  pending.receivers_end = static_cast<std::uint32_t>(tile_cycles_.size());
  for (const std::uint16_t tile : prepared_[index].reserved_tiles) {
    tile_cycles_.push_back(TileCycles{tile, 0, 0});
  }
  pending.tiles_end = static_cast<std::uint32_t>(tile_cycles_.size());
}

PendingTransfers::Key PendingTransfers::key(std::uint32_t offset, std::size_t index) const {
  return Key{offset, pending_[index].rank, index};
}

bool PendingTransfers::is_first(const Key& key) const {
  // Ties count as first: a key equal to the heap's top is not later than it, so it is not pushed
  // back behind an equal key.
  return queue_.empty() || !later()(key, queue_.front());
}

PendingTransfers::Key PendingTransfers::pop() {
  std::ranges::pop_heap(queue_, later());
  const Key top = queue_.back();
  queue_.pop_back();
  return top;
}

void PendingTransfers::push(Key key) {
  queue_.push_back(key);
  std::ranges::push_heap(queue_, later());
}

void PendingTransfers::touch(std::uint16_t tile) {
  const TileProgramSchedule& schedule = builder_.tile_states()[tile];
  TileState& state = tiles_[tile];
  state.changed = step_;
  state.event_cycles = schedule.event_cycles();
  // A tile with no receive stream keeps the ends it had before.
  if (const auto& stream = schedule.receive_stream()) {
    state.source_end = stream->source_end_cycles;
    state.pointer_end = stream->pointer_end_cycles;
  }
}

bool PendingTransfers::is_current(const Pending& pending, std::size_t step) const {
  if (tiles_[pending.from].changed > step) {
    return false;
  }
  for (std::uint32_t i = pending.first_tile; i < pending.tiles_end; ++i) {
    if (tiles_[tile_cycles_[i].tile].changed > step) {
      return false;
    }
  }
  return true;
}

// The bound from `floor` on: the transfer's previous key. A bound only rises as placements raise
// its terms; a stale searched offset is taken to rise as well (placements add to what a transfer
// must avoid), and were it ever to fall, the transfer would only be taken late, never placed
// anywhere but where the search puts it.
PendingTransfers::Bound PendingTransfers::lower_bound(const Pending& pending,
                                                      std::uint32_t floor) const {
  // `raise` keeps the largest term with the slot and hold that set it. The sender term carries no
  // slot, so a transfer bounded by its sender is requeued, not parked.
  Bound bound{std::max(floor, pending.not_before), std::nullopt};
  const auto raise = [&](std::uint32_t offset, std::optional<std::uint32_t> slot, Hold hold) {
    if (offset > bound.offset) {
      bound = Bound{offset, slot, hold};
    }
  };
  for (std::uint32_t i = pending.first_tile; i < pending.receivers_end; ++i) {
    const TileCycles& cycles = tile_cycles_[i];
    const TileState& tile = tiles_[cycles.tile];
    raise(cycles_after(tile.source_end, cycles.source_cycles), i, Hold::Source);
    raise(cycles_after(tile.pointer_end, cycles.pointer_cycles), i, Hold::Pointer);
  }
  for (std::uint32_t i = pending.receivers_end; i < pending.tiles_end; ++i) {
    raise(tiles_[tile_cycles_[i].tile].event_cycles, i, Hold::Horizon);
  }
  // The sender's gap is sought after the tile terms, from the highest of them. The start is
  // widened to 64 bits so that offset plus send_start cannot wrap.
  if (pending.send_end > pending.send_start) {
    const std::uint64_t start =
        sends_.first_fit(pending.from, std::uint64_t{bound.offset} + pending.send_start,
                         pending.send_end - pending.send_start);
    raise(cycles_after(start, pending.send_start), std::nullopt, Hold::Source);
  }
  return bound;
}

std::uint32_t PendingTransfers::hold_end(std::uint16_t tile, Hold hold) const {
  switch (hold) {
    case Hold::Source:
      return tiles_[tile].source_end;
    case Hold::Pointer:
      return tiles_[tile].pointer_end;
    case Hold::Horizon:
      break;
  }
  return tiles_[tile].event_cycles;
}

// A transfer parked by a hold starts no earlier than the hold's end less the cycle of its row
// that the hold is counted against. Only the groups whose bounds share the first group's offset
// window can hold the least key; their heaps give the least rank and index in each.
std::optional<PendingTransfers::TileKey> PendingTransfers::tile_key(std::uint16_t tile) {
  std::optional<TileKey> least;
  const Later later = this->later();
  for (std::size_t hold = 0; hold < HOLDS; ++hold) {
    ParkedGroups& groups = parked_[tile][hold];
    if (groups.empty()) {
      continue;
    }
    const std::uint32_t end = hold_end(tile, static_cast<Hold>(hold));
    // With source_end 100, groups of cycles 30 and 10 give offsets 70 and 90; at shift 4 these lie
    // in windows 4 and 5, so only the first group is read. Groups run largest cycle first, so
    // offsets rise through the loop.
    const std::uint32_t window = cycles_after(end, groups.begin()->first) >> order_.window_shift;
    for (auto group = groups.begin(); group != groups.end(); ++group) {
      const std::uint32_t offset = cycles_after(end, group->first);
      if (offset >> order_.window_shift != window) {
        break;
      }
      const Parked& top = group->second.front();
      const Key key{offset, top.rank, top.index, tile};
      if (!least || later(least->key, key)) {
        least = TileKey{key, &groups, group};
      }
    }
  }
  return least;
}

void PendingTransfers::queue_tile(std::uint16_t tile) {
  const auto least = tile_key(tile);
  // An older key for the tile stays in the heap. A new key is pushed only when it precedes the
  // queued one, and a stale key that pops later only reaches `unpark`, which reads the tile
  // afresh.
  if (least && (!queued_[tile] || later()(*queued_[tile], least->key))) {
    queued_[tile] = least->key;
    push(least->key);
  }
}

void PendingTransfers::park(std::size_t index, const Bound& bound) {
  const TileCycles& cycles = tile_cycles_[*bound.slot];
  Pending& pending = pending_[index];
  pending.floor = bound.offset;
  // The group is the row cycle the hold is counted against; a horizon counts none, so every
  // horizon-parked transfer shares group 0.
  const std::uint32_t counted = bound.hold == Hold::Source    ? cycles.source_cycles
                                : bound.hold == Hold::Pointer ? cycles.pointer_cycles
                                                              : 0;
  auto& heap = parked_[cycles.tile][static_cast<std::size_t>(bound.hold)][counted];
  heap.push_back({pending.rank, index});
  std::ranges::push_heap(heap, ParkedLater{});
  queue_tile(cycles.tile);
}

// The tile's key came first: the transfer that holds it goes back into the queue with a fresh
// bound, and the tile with the key of the rest.
void PendingTransfers::unpark(const Key& popped) {
  const std::uint16_t tile = *popped.parked_on;
  // The queued key is forgotten only if this is that key, neither one preceding the other; an
  // older stale key leaves it in place.
  if (queued_[tile] && !later()(popped, *queued_[tile]) && !later()(*queued_[tile], popped)) {
    queued_[tile].reset();
  }
  const auto least = tile_key(tile);
  if (!least) {
    return;
  }
  // If the tile's best key no longer comes first, the tile is queued again at that key and no
  // transfer is released.
  if (!is_first(least->key)) {
    queue_tile(tile);
    return;
  }
  auto& heap = least->group->second;
  std::ranges::pop_heap(heap, ParkedLater{});
  const std::size_t index = heap.back().index;
  heap.pop_back();
  // An emptied group is erased so that `tile_key` never reads the front of an empty heap.
  if (heap.empty()) {
    least->groups->erase(least->group);
  }
  Pending& pending = pending_[index];
  // The released transfer rejoins the heap as itself with a fresh bound from its parked floor, and
  // the tile takes the key of its remaining transfers.
  push(key(lower_bound(pending, pending.floor).offset, index));
  queue_tile(tile);
}

}  // namespace vantle_exchange::detail
