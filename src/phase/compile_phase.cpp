#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "phase/byte_conflicts.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange {
namespace {

/// A transfer's plan with its addresses written in, ready to be placed.
struct PreparedTransfer {
  MulticastPlan plan;
  std::vector<std::uint16_t> reserved_tiles;
};

PhaseError transfer_error(std::size_t transfer, ExchangeError error,
                          std::optional<std::size_t> receiver = std::nullopt) {
  return PhaseError{transfer, receiver, error, std::nullopt, std::nullopt};
}

/// The receiver that an error of the whole transfer points at, where one does: a receiver tile
/// that is not on the board, or one that repeats the sender or an earlier receiver.
std::optional<std::size_t> receiver_at_fault(const PhaseTransfer& transfer,
                                             const ExchangeError& error) {
  const std::span<const std::uint16_t> to = transfer.to;
  if (error.kind() == ExchangeError::Kind::Tile && error.logical() != transfer.from) {
    const auto found = std::ranges::find(to, error.logical());
    if (found != to.end()) {
      return static_cast<std::size_t>(found - to.begin());
    }
  }
  if (error.kind() == ExchangeError::Kind::DuplicateTile) {
    for (std::size_t i = 0; i < to.size(); ++i) {
      if (to[i] == transfer.from || std::ranges::count(to.first(i), to[i]) != 0) {
        return i;
      }
    }
  }
  return std::nullopt;
}

PhaseError placement_error(std::size_t index, const PhaseTransfer& transfer, ExchangeError error) {
  return transfer_error(index, error, receiver_at_fault(transfer, error));
}

using detail::destination_of;

/// Names the receiver at fault where a plan would only say that the receiver list is invalid.
PhaseResult<void> check_tiles(const Topology& topology, std::size_t index,
                              const PhaseTransfer& transfer) {
  if (transfer.from >= topology.tile_count()) {
    return std::unexpected(transfer_error(index, ExchangeError::tile(transfer.from)));
  }
  const std::span<const std::uint16_t> to = transfer.to;
  for (std::size_t i = 0; i < to.size(); ++i) {
    if (to[i] >= topology.tile_count()) {
      return std::unexpected(transfer_error(index, ExchangeError::tile(to[i]), i));
    }
    if (to[i] == transfer.from || std::ranges::count(to.first(i), to[i]) != 0) {
      return std::unexpected(transfer_error(index, ExchangeError::duplicate_tile(), i));
    }
  }
  return {};
}

// A receive pointer and an ordinary send hold word addresses in 18 bits; a 64-bit send counts
// 8-byte units in the same 18 bits.
constexpr std::uint32_t LAST_WORD_ADDRESSED_BYTE = 0xFFFFF;
constexpr std::uint32_t LAST_WIDE_SEND_BYTE = 0x1FFFFF;

/// Refuses bytes that run past what the address field of their row reaches: the field only
/// checks where they start, and a stream that ran past its end would wrap around or touch bytes
/// the description never named.
PhaseResult<void> check_byte_ranges(std::size_t index, const PhaseTransfer& transfer) {
  const std::uint64_t bytes = detail::bytes_touched(transfer);
  const auto check = [&](std::uint64_t first, std::uint32_t last_reachable, bool destination,
                         std::optional<std::size_t> receiver) -> PhaseResult<void> {
    if (bytes == 0 || first + bytes - 1 <= last_reachable) {
      return {};
    }
    return std::unexpected(
        PhaseError{index, receiver, std::nullopt, std::nullopt,
                   BytesOutOfRange{destination, first, first + bytes - 1, last_reachable}});
  };
  const std::uint32_t last_source =
      transfer.paired ? LAST_WIDE_SEND_BYTE : LAST_WORD_ADDRESSED_BYTE;
  if (auto source = check(transfer.source_address, last_source, false, std::nullopt); !source) {
    return source;
  }
  for (std::size_t i = 0; i < transfer.to.size(); ++i) {
    if (auto destination = check(destination_of(transfer, i), LAST_WORD_ADDRESSED_BYTE, true, i);
        !destination) {
      return destination;
    }
  }
  return {};
}

PhaseResult<PreparedTransfer> prepare(const Topology& topology, std::size_t index,
                                      const PhaseTransfer& transfer) {
  if (auto tiles = check_tiles(topology, index, transfer); !tiles) {
    return std::unexpected(tiles.error());
  }
  auto plan = transfer.paired
                  ? topology.paired_multicast(transfer.from, transfer.to, transfer.words)
                  : topology.multicast(transfer.from, transfer.to, transfer.words, 0);
  if (!plan) {
    return std::unexpected(placement_error(index, transfer, plan.error()));
  }
  const std::size_t addresses = transfer.destination_addresses.size();
  if (addresses != 1 && addresses != transfer.to.size()) {
    return std::unexpected(
        transfer_error(index, ExchangeError::schedule(message::DESTINATION_ADDRESS_COUNT)));
  }
  if (auto patched = patch_sender_address(plan->sender, transfer.source_address); !patched) {
    return std::unexpected(transfer_error(index, patched.error()));
  }
  for (std::size_t i = 0; i < plan->receivers.size(); ++i) {
    if (auto patched = patch_receiver_address(plan->receivers[i], destination_of(transfer, i));
        !patched) {
      return std::unexpected(transfer_error(index, patched.error(), i));
    }
  }
  if (auto ranges = check_byte_ranges(index, transfer); !ranges) {
    return std::unexpected(ranges.error());
  }
  PreparedTransfer prepared{*std::move(plan), {}};
  if (transfer.paired) {
    // The sender's partner tile shares its exchange connection for a 64-bit send.
    const auto partner = topology.paired_logical(transfer.from);
    if (!partner) {
      return std::unexpected(transfer_error(index, partner.error()));
    }
    prepared.reserved_tiles.push_back(*partner);
  }
  return prepared;
}

PhaseResult<PlacedTransfer> place(PhaseProgramBuilder& builder, std::size_t index,
                                  const PhaseTransfer& transfer, const PreparedTransfer& prepared,
                                  std::uint32_t requested) {
  auto placed = builder.place_transfer(transfer.from, prepared.reserved_tiles, transfer.to,
                                       prepared.plan, transfer.words, requested);
  if (!placed) {
    return std::unexpected(placement_error(index, transfer, placed.error()));
  }
  return *std::move(placed);
}

/// The cycle, counted from the transfer's offset, at which its row on a tile starts touching
/// the tile's memory. A sender reads its words within its payload interval; a receiver row's
/// words reach memory no earlier than the row selects the sender on the mux (the start of its
/// source interval, the format start for a paired receiver without a mux control). A row that
/// cannot be timed counts from 0: its transfer fails when it is searched.
std::uint32_t touch_start_cycles(const MulticastPlan& plan, std::uint32_t row,
                                 std::uint32_t words) {
  if (row == detail::SENDER_ROW) {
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
  const auto window = scheduled_receive_window(*base, 0, words, std::nullopt);
  return window ? window->source_start : 0;
}

/// The phase cycle by which a placed transfer's row on a tile is done with the tile's memory:
/// the sender has read its words by the end of its payload interval, and a receiver's words
/// have all landed by its window's horizon.
std::uint32_t touch_end_cycle(const PhaseTransferTiming& timing, std::uint32_t row) {
  if (row == detail::SENDER_ROW) {
    return timing.payload_end;
  }
  return row < timing.receiver_horizons.size() ? timing.receiver_horizons[row] : timing.horizon;
}

/// The dependencies of a phase as placement uses them: what each transfer waits for, and how
/// many of the transfers it waits for are still to be placed.
///
/// The rule. For an earlier transfer A and a later transfer B of the description that touch a
/// common byte of tile T:
/// - read after write (A writes, B sends): B's payload on T starts no earlier than the horizon
///   of A's receiver row on T;
/// - write after read (A sends, B writes): B's receiver row on T selects the sender no earlier
///   than A's payload on T ends;
/// - write after write: B's receiver row on T selects the sender no earlier than the horizon of
///   A's receiver row on T.
/// Each bound comes from the rows themselves: a row touches memory only from
/// `touch_start_cycles` after its offset on, and is done with it by `touch_end_cycle`. Every
/// cycle of a row moves with its transfer's offset, so B keeps the rule at any offset from
/// `start_bound` on, and the builder's search never returns an offset below the one it is asked
/// for.
class DependencyGraph {
 public:
  DependencyGraph(std::span<const detail::Conflict> conflicts, std::size_t transfers)
      : conflicts_(conflicts) {
    // Most phases share no bytes: they need no tables.
    if (conflicts.empty()) {
      return;
    }
    waits_first_.assign(transfers + 1, 0);
    releases_first_.assign(transfers + 1, 0);
    // The conflicts come ordered by the later transfer: each transfer's waits are one run.
    for (const detail::Conflict& conflict : conflicts) {
      ++waits_first_[conflict.later + 1];
      ++releases_first_[conflict.earlier + 1];
    }
    waiting_.assign(waits_first_.begin() + 1, waits_first_.end());
    for (std::size_t i = 1; i <= transfers; ++i) {
      waits_first_[i] += waits_first_[i - 1];
      releases_first_[i] += releases_first_[i - 1];
    }
    releases_.resize(conflicts.size());
    std::vector<std::size_t> next(releases_first_.begin(), releases_first_.end() - 1);
    for (const detail::Conflict& conflict : conflicts) {
      releases_[next[conflict.earlier]++] = conflict.later;
    }
  }

  /// Whether the transfer still waits for a transfer that is not placed.
  bool waits(std::size_t index) const { return !waiting_.empty() && waiting_[index] != 0; }

  /// Records that `index` is placed and calls `ready` with every transfer that waited for it
  /// last.
  template <class Ready>
  void release(std::size_t index, Ready&& ready) {
    if (conflicts_.empty()) {
      return;
    }
    for (std::size_t i = releases_first_[index]; i < releases_first_[index + 1]; ++i) {
      if (--waiting_[releases_[i]] == 0) {
        ready(releases_[i]);
      }
    }
  }

  /// The offset from which transfer `index` keeps the rule against every transfer it depends
  /// on, all of them placed, with their timings from `timing_of`; at least `not_before`.
  template <class TimingOf>
  std::uint32_t start_bound(std::size_t index, std::uint32_t not_before, const MulticastPlan& plan,
                            std::uint32_t words, TimingOf&& timing_of) const {
    std::uint32_t bound = not_before;
    if (conflicts_.empty()) {
      return bound;
    }
    for (std::size_t i = waits_first_[index]; i < waits_first_[index + 1]; ++i) {
      const detail::Conflict& conflict = conflicts_[i];
      const std::uint32_t done = touch_end_cycle(timing_of(conflict.earlier), conflict.earlier_row);
      const std::uint32_t start = touch_start_cycles(plan, conflict.later_row, words);
      bound = std::max(bound, done > start ? done - start : 0);
    }
    return bound;
  }

 private:
  std::span<const detail::Conflict> conflicts_;
  std::vector<std::size_t> waits_first_;
  std::vector<std::size_t> releases_first_;
  std::vector<std::size_t> releases_;
  std::vector<std::size_t> waiting_;
};

std::uint32_t cycles_after(std::uint64_t end, std::uint64_t start) {
  return end > start ? static_cast<std::uint32_t>(std::min<std::uint64_t>(end - start, UINT32_MAX))
                     : 0;
}

/// The cycles during which each tile sends, as disjoint blocks (touching messages merge), so
/// that the first gap a message fits takes a few lookups.
class SendBlocks {
 public:
  explicit SendBlocks(std::size_t tiles) : blocks_(tiles), ends_(tiles, 0) {}

  void add(std::uint16_t tile, std::uint32_t start, std::uint32_t end) {
    ends_[tile] = std::max(ends_[tile], end);
    auto& blocks = blocks_[tile];
    auto next = blocks.upper_bound(start);
    if (next != blocks.begin()) {
      const auto previous = std::prev(next);
      if (previous->second >= start) {
        start = previous->first;
        end = std::max(end, previous->second);
        blocks.erase(previous);
      }
    }
    while (next != blocks.end() && next->first <= end) {
      end = std::max(end, next->second);
      next = blocks.erase(next);
    }
    blocks.emplace(start, end);
  }

  /// The earliest cycle from `start` on at which `length` cycles of sending overlap no block.
  std::uint64_t first_fit(std::uint16_t tile, std::uint64_t start, std::uint32_t length) const {
    if (start >= ends_[tile]) {
      return start;
    }
    const auto& blocks = blocks_[tile];
    auto next = blocks.upper_bound(static_cast<std::uint32_t>(start));
    if (next != blocks.begin() && std::prev(next)->second > start) {
      start = std::prev(next)->second;
    }
    for (; next != blocks.end() && next->first < start + length; ++next) {
      start = std::max<std::uint64_t>(start, next->second);
    }
    return start;
  }

 private:
  std::vector<std::map<std::uint32_t, std::uint32_t>> blocks_;
  // Where each tile's last block ends: nothing is sent from there on.
  std::vector<std::uint32_t> ends_;
};

/// How the queue ranks transfers: by the offset bound cut into windows of 2^`window_shift`
/// cycles, then by `rank` (smaller first), then by description order.
struct QueueOrder {
  std::uint32_t window_shift = 0;
  bool longest_first = false;
};

/// Earliest: the smallest bound first. Earliest-longest: among the transfers that can start
/// within one 16-cycle window, the one with the most words first: a long transfer that waits
/// for a short one loses more than the short one loses waiting for it.
QueueOrder queue_order(PhaseOrder order) {
  if (order == PhaseOrder::EarliestLongest) {
    return QueueOrder{4, true};
  }
  return QueueOrder{0, false};
}

/// The queue of pending transfers of the ordered modes. Each transfer is keyed by an offset
/// below which it cannot be placed, and only the transfer at the top is searched exactly.
///
/// The bound takes a few operations and lookups: the transfer starts no earlier than its
/// `not_before`, than the horizon of a reserved tile, and than each receiver's open stream
/// allows. A tile refuses a receive whose mux selection comes before the open stream's mux
/// release or whose payload starts before the open stream's last word is written, so at offset
/// `o` a receiver row needs `o + source_cycles >= source_end` and `o + pointer_cycles >=
/// pointer_end`, with the row's cycles taken at offset 0. From there the sender's payload must
/// fit a gap between the messages the sender already sends. Placements only ever raise these
/// terms, so a stale bound (computed before its tiles gained placements) is still a lower bound;
/// it is refreshed when it reaches the top, and only a transfer whose fresh bound is still the
/// smallest is searched. A searched offset stays exact until one of the transfer's tiles
/// changes; if it is later than the next key, the transfer goes back keyed by that offset.
class PendingTransfers {
 public:
  /// Every transfer that `graph` lets start is queued; the others wait for `ready`.
  PendingTransfers(PhaseProgramBuilder& builder, std::span<const PhaseTransfer> transfers,
                   std::span<const PreparedTransfer> prepared, QueueOrder order,
                   const DependencyGraph& graph)
      : builder_(builder),
        transfers_(transfers),
        prepared_(prepared),
        order_(order),
        pending_(transfers.size()),
        tiles_(builder.tile_count()),
        sends_(builder.tile_count()) {
    queue_.reserve(transfers.size());
    for (std::size_t index = 0; index < transfers.size(); ++index) {
      describe(index);
      if (!graph.waits(index)) {
        queue_.push_back(key(transfers[index].not_before, index));
      }
    }
    std::ranges::make_heap(queue_, later());
  }

  bool empty() const { return queue_.empty(); }

  /// Queues a transfer whose dependencies are all placed, to start no earlier than `start`.
  void ready(std::size_t index, std::uint32_t start) {
    pending_[index].not_before = start;
    push(key(start, index));
  }
  std::size_t searches() const { return searches_; }

  /// The next transfer to place and its exact offset, or the error of its search.
  PhaseResult<std::pair<std::size_t, std::uint32_t>> next() {
    while (true) {
      const Key top = pop();
      const std::size_t index = top.index;
      Pending& pending = pending_[index];
      if (pending.searched && is_current(pending, pending.searched_step)) {
        const Key exact = key(*pending.searched, index);
        if (is_first(exact)) {
          return std::pair{index, *pending.searched};
        }
        push(exact);
        continue;
      }
      const Key bound = key(lower_bound(pending, top.offset), index);
      if (!is_first(bound)) {
        push(bound);
        continue;
      }
      const PhaseTransfer& transfer = transfers_[index];
      const PreparedTransfer& plan = prepared_[index];
      ++searches_;
      const auto offset =
          builder_.search_for_append(transfer.from, plan.reserved_tiles, transfer.to, plan.plan,
                                     transfer.words, pending.not_before);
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

  /// Records the transfer placed at `offset`: the searches of the other transfers on its tiles
  /// are out of date, and the bounds read the tiles' new streams, horizons and messages.
  void placed(std::size_t index, std::uint32_t offset) {
    ++step_;
    const Pending& pending = pending_[index];
    sends_.add(pending.from, offset + pending.send_start, offset + pending.send_end);
    touch(pending.from);
    for (std::uint32_t i = pending.first_tile; i < pending.tiles_end; ++i) {
      touch(tile_cycles_[i].tile);
    }
  }

 private:
  struct Key {
    std::uint32_t offset;
    std::uint32_t rank;
    std::size_t index;
  };
  /// The heap keeps its largest element on top: "later" makes that the first to place.
  struct Later {
    std::uint32_t window_shift;
    bool operator()(const Key& left, const Key& right) const {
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
  };
  /// One tile of a transfer: a receiver with its row's cycles, or a reserved tile.
  struct TileCycles {
    std::uint16_t tile;
    std::uint32_t source_cycles;
    std::uint32_t pointer_cycles;
  };
  struct Pending {
    std::uint32_t not_before = 0;
    std::uint16_t from = 0;
    std::uint32_t send_start = 0;
    std::uint32_t send_end = 0;
    // Receivers take tile_cycles_[first_tile, receivers_end), reserved tiles the rest up to
    // tiles_end.
    std::uint32_t first_tile = 0;
    std::uint32_t receivers_end = 0;
    std::uint32_t tiles_end = 0;
    std::uint32_t rank = 0;
    std::optional<std::uint32_t> searched;
    std::size_t searched_step = 0;
  };
  /// What the bounds read of a tile, copied out of its schedule after each change.
  struct TileState {
    std::uint32_t source_end = 0;
    std::uint32_t pointer_end = 0;
    std::uint32_t event_cycles = 0;
    // The placement step after which the tile last changed; 0 while it holds nothing.
    std::size_t changed = 0;
  };

  // A row the timing analysis refuses keeps the bound at its other terms; the search then
  // reports what is wrong with it.
  void describe(std::size_t index) {
    const PhaseTransfer& transfer = transfers_[index];
    const MulticastPlan& plan = prepared_[index].plan;
    Pending& pending = pending_[index];
    pending.not_before = transfer.not_before;
    pending.from = transfer.from;
    pending.rank = order_.longest_first ? UINT32_MAX - transfer.words : 0;
    if (const auto sender = sender_row_timing(plan.sender, 0)) {
      pending.send_start = sender->start_cycles;
      pending.send_end = sender->end_cycles;
    }
    pending.first_tile = static_cast<std::uint32_t>(tile_cycles_.size());
    for (std::size_t i = 0; i < transfer.to.size() && i < plan.receivers.size(); ++i) {
      TileCycles cycles{transfer.to[i], 0, 0};
      if (const auto base = receive_row_timing(plan.receivers[i], 0)) {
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

  Later later() const { return Later{order_.window_shift}; }
  Key key(std::uint32_t offset, std::size_t index) const {
    return Key{offset, pending_[index].rank, index};
  }
  bool is_first(const Key& key) const { return queue_.empty() || !later()(key, queue_.front()); }
  Key pop() {
    std::ranges::pop_heap(queue_, later());
    const Key top = queue_.back();
    queue_.pop_back();
    return top;
  }
  void push(Key key) {
    queue_.push_back(key);
    std::ranges::push_heap(queue_, later());
  }

  void touch(std::uint16_t tile) {
    const TileProgramSchedule& schedule = builder_.tile_states()[tile];
    TileState& state = tiles_[tile];
    state.changed = step_;
    state.event_cycles = schedule.event_cycles();
    if (const auto& stream = schedule.receive_stream()) {
      state.source_end = stream->source_end_cycles;
      state.pointer_end = stream->pointer_end_cycles;
    }
  }
  bool is_current(const Pending& pending, std::size_t step) const {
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

  /// The bound from `floor` on: the transfer's previous key. A bound only rises as placements
  /// raise its terms; a stale searched offset is taken to rise as well (placements add to what
  /// a transfer must avoid), and were it ever to fall, the transfer would only be taken late,
  /// never placed anywhere but where the search puts it.
  std::uint32_t lower_bound(const Pending& pending, std::uint32_t floor) const {
    std::uint32_t bound = std::max(floor, pending.not_before);
    for (std::uint32_t i = pending.first_tile; i < pending.receivers_end; ++i) {
      const TileCycles& cycles = tile_cycles_[i];
      const TileState& tile = tiles_[cycles.tile];
      bound = std::max({bound, cycles_after(tile.source_end, cycles.source_cycles),
                        cycles_after(tile.pointer_end, cycles.pointer_cycles)});
    }
    for (std::uint32_t i = pending.receivers_end; i < pending.tiles_end; ++i) {
      bound = std::max(bound, tiles_[tile_cycles_[i].tile].event_cycles);
    }
    if (pending.send_end > pending.send_start) {
      const std::uint64_t start =
          sends_.first_fit(pending.from, std::uint64_t{bound} + pending.send_start,
                           pending.send_end - pending.send_start);
      bound = std::max(bound, cycles_after(start, pending.send_start));
    }
    return bound;
  }

  // Searched for placement: the search that wins is placed from its last probe.
  PhaseProgramBuilder& builder_;
  std::span<const PhaseTransfer> transfers_;
  std::span<const PreparedTransfer> prepared_;
  QueueOrder order_;
  std::vector<Pending> pending_;
  std::vector<TileCycles> tile_cycles_;
  std::vector<TileState> tiles_;
  SendBlocks sends_;
  std::vector<Key> queue_;
  std::size_t step_ = 0;
  std::size_t searches_ = 0;
};

// A transfer depends only on transfers before it in the description, all placed by then.
PhaseResult<void> place_in_given_order(const Topology& topology,
                                       std::span<const PhaseTransfer> transfers,
                                       const CompilePhaseOptions& options,
                                       const DependencyGraph& graph, PhaseProgramBuilder& builder,
                                       CompiledPhase& compiled) {
  compiled.transfers.reserve(transfers.size());
  const auto timing_of = [&](std::size_t earlier) -> const PhaseTransferTiming& {
    return compiled.transfers[earlier].timing;
  };
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    const PhaseTransfer& transfer = transfers[index];
    const auto prepared = prepare(topology, index, transfer);
    if (!prepared) {
      return std::unexpected(prepared.error());
    }
    const std::uint32_t start =
        graph.start_bound(index, transfer.not_before, prepared->plan, transfer.words, timing_of);
    auto placed = place(builder, index, transfer, *prepared, start);
    if (!placed) {
      return std::unexpected(placed.error());
    }
    ++compiled.searches;
    compiled.transfers.push_back(*std::move(placed));
    if (options.progress) {
      options.progress(index + 1, transfers.size());
    }
  }
  return {};
}

// Every transfer is planned before the first is placed: the queue bounds offsets from the plans'
// rows. A planning error is therefore the first in description order; a placement error is the
// first that the order meets.
PhaseResult<void> place_by_earliest_offset(const Topology& topology,
                                           std::span<const PhaseTransfer> transfers,
                                           const CompilePhaseOptions& options, QueueOrder order,
                                           DependencyGraph& graph, PhaseProgramBuilder& builder,
                                           CompiledPhase& compiled) {
  std::vector<PreparedTransfer> prepared;
  prepared.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    auto plan = prepare(topology, index, transfers[index]);
    if (!plan) {
      return std::unexpected(plan.error());
    }
    prepared.push_back(*std::move(plan));
  }
  std::vector<std::optional<PlacedTransfer>> placed(transfers.size());
  PendingTransfers pending(builder, transfers, prepared, order, graph);
  const auto timing_of = [&](std::size_t earlier) -> const PhaseTransferTiming& {
    return placed[earlier]->timing;
  };
  for (std::size_t count = 1; !pending.empty(); ++count) {
    const auto next = pending.next();
    if (!next) {
      return std::unexpected(next.error());
    }
    const auto [index, offset] = *next;
    const PhaseTransfer& transfer = transfers[index];
    const PreparedTransfer& plan = prepared[index];
    auto timing = builder.append_transfer_at(transfer.from, plan.reserved_tiles, transfer.to,
                                             plan.plan, offset, transfer.words);
    if (!timing) {
      return std::unexpected(placement_error(index, transfer, timing.error()));
    }
    pending.placed(index, offset);
    placed[index] = PlacedTransfer{offset, *std::move(timing)};
    graph.release(index, [&](std::size_t later) {
      const PhaseTransfer& waiting = transfers[later];
      pending.ready(later, graph.start_bound(later, waiting.not_before, prepared[later].plan,
                                             waiting.words, timing_of));
    });
    if (options.progress) {
      options.progress(count, transfers.size());
    }
  }
  compiled.searches = pending.searches();
  compiled.transfers.reserve(transfers.size());
  for (auto& transfer : placed) {
    compiled.transfers.push_back(*std::move(transfer));
  }
  return {};
}

}  // namespace

PhaseResult<CompiledPhase> compile_phase(const Topology& topology,
                                         std::span<const PhaseTransfer> transfers,
                                         const CompilePhaseOptions& options) {
  detail::ByteConflicts conflicts = detail::find_byte_conflicts(transfers);
  DependencyGraph graph(conflicts.conflicts, transfers.size());
  PhaseProgramBuilder builder(topology.tile_count());
  CompiledPhase compiled;
  const auto placed =
      options.order == PhaseOrder::Given
          ? place_in_given_order(topology, transfers, options, graph, builder, compiled)
          : place_by_earliest_offset(topology, transfers, options, queue_order(options.order),
                                     graph, builder, compiled);
  if (!placed) {
    return std::unexpected(placed.error());
  }
  compiled.overlaps = std::move(conflicts.overlaps);
  if (options.overlapping_destinations_are_errors && !compiled.overlaps.empty()) {
    return std::unexpected(PhaseError{compiled.overlaps.front().later, std::nullopt, std::nullopt,
                                      compiled.overlaps.front(), std::nullopt});
  }
  compiled.dependencies.reserve(conflicts.conflicts.size());
  for (const detail::Conflict& conflict : conflicts.conflicts) {
    compiled.dependencies.push_back(conflict.dependency());
  }
  auto programs = std::move(builder).finish();
  if (!programs) {
    return std::unexpected(
        PhaseError{std::nullopt, std::nullopt, programs.error(), std::nullopt, std::nullopt});
  }
  compiled.programs = *std::move(programs);
  return compiled;
}

}  // namespace vantle_exchange
