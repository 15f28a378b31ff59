#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "phase/destination_overlaps.hpp"
#include "vantle_exchange/phase.hpp"

namespace vantle_exchange {
namespace {

/// A transfer's plan with its addresses written in, ready to be placed.
struct PreparedTransfer {
  MulticastPlan plan;
  std::vector<std::uint16_t> reserved_tiles;
};

PhaseError transfer_error(std::size_t transfer, ExchangeError error,
                          std::optional<std::size_t> receiver = std::nullopt) {
  return PhaseError{transfer, receiver, error, std::nullopt};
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

std::uint32_t destination_of(const PhaseTransfer& transfer, std::size_t receiver) {
  return transfer.destination_addresses.size() == 1 ? transfer.destination_addresses.front()
                                                    : transfer.destination_addresses[receiver];
}

PhaseResult<PreparedTransfer> prepare(const Topology& topology, std::size_t index,
                                      const PhaseTransfer& transfer) {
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
                                  const PhaseTransfer& transfer, const PreparedTransfer& prepared) {
  const auto offset =
      builder.earliest_transfer_offset(transfer.from, prepared.reserved_tiles, transfer.to,
                                       prepared.plan, transfer.words, transfer.not_before);
  if (!offset) {
    return std::unexpected(placement_error(index, transfer, offset.error()));
  }
  auto timing = builder.append_transfer_at(transfer.from, prepared.reserved_tiles, transfer.to,
                                           prepared.plan, *offset, transfer.words);
  if (!timing) {
    return std::unexpected(placement_error(index, transfer, timing.error()));
  }
  return PlacedTransfer{*offset, *std::move(timing)};
}

std::uint32_t cycles_after(std::uint64_t end, std::uint64_t start) {
  return end > start ? static_cast<std::uint32_t>(std::min<std::uint64_t>(end - start, UINT32_MAX))
                     : 0;
}

/// What the queue of pending transfers needs to bound a transfer's offset without searching, all
/// from its rows placed at offset 0: when the sender's payload starts and ends, and for each
/// receiver row the cycles at which its mux selection and its pointer take effect.
struct TransferCycles {
  struct Receiver {
    std::uint32_t source_cycles;
    std::uint32_t pointer_cycles;
  };
  std::uint32_t send_start = 0;
  std::uint32_t send_end = 0;
  std::vector<Receiver> receivers;
};

/// A row the timing analysis refuses keeps the bound at its other terms; the search then reports
/// what is wrong with it.
TransferCycles transfer_cycles(const MulticastPlan& plan) {
  TransferCycles cycles;
  if (const auto sender = sender_row_timing(plan.sender, 0)) {
    cycles.send_start = sender->start_cycles;
    cycles.send_end = sender->end_cycles;
  }
  for (const Row& row : plan.receivers) {
    const auto base = receive_row_timing(row, 0);
    if (!base) {
      return cycles;
    }
    const auto source = base->source_cycles ? base->source_cycles : base->format_start_cycles;
    if (!source || !base->pointer_cycles) {
      return cycles;
    }
    cycles.receivers.push_back({*source, *base->pointer_cycles});
  }
  return cycles;
}

/// The cycles during which each tile sends, as disjoint blocks (touching messages merge), so
/// that the first gap a message fits takes a few lookups.
class SendBlocks {
 public:
  explicit SendBlocks(std::size_t tiles) : blocks_(tiles) {}

  void add(std::uint16_t tile, std::uint32_t start, std::uint32_t end) {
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
    const auto& blocks = blocks_[tile];
    auto next =
        blocks.upper_bound(static_cast<std::uint32_t>(std::min<std::uint64_t>(start, UINT32_MAX)));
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
};

/// The queue of pending transfers of the ordered modes. Each transfer is keyed by an offset
/// below which it cannot be placed (the smallest first, then description order), and only the
/// transfer at the top is searched exactly.
///
/// The bound takes a few operations and lookups: the transfer starts no earlier than its
/// `not_before`, than the horizon of a reserved tile, and than each receiver's open stream
/// allows. A tile refuses a receive whose mux selection comes before the open stream's mux
/// release or whose payload starts before the open stream's last word is written, so at offset
/// `o` a receiver row needs `o + source_cycles >= source_end` and `o + pointer_cycles >=
/// pointer_end`. From there the sender's payload must fit a gap between the messages the sender
/// already sends. A stale bound (computed before its tiles gained placements) is still a lower
/// bound; it is refreshed when it reaches the top, and only a transfer whose fresh bound is still
/// the smallest is searched. A searched offset stays exact until one of the transfer's tiles
/// changes; if it is later than the next key, the transfer goes back keyed by that offset.
class PendingTransfers {
 public:
  PendingTransfers(const PhaseProgramBuilder& builder, std::span<const PhaseTransfer> transfers,
                   std::span<const PreparedTransfer> prepared)
      : builder_(builder),
        transfers_(transfers),
        prepared_(prepared),
        cycles_(transfers.size()),
        searched_(transfers.size()),
        tile_changed_(builder.tile_count(), 0),
        sends_(builder.tile_count()) {
    queue_.reserve(transfers.size());
    for (std::size_t index = 0; index < transfers.size(); ++index) {
      cycles_[index] = transfer_cycles(prepared[index].plan);
      queue_.push_back(Key{transfers[index].not_before, index});
    }
    std::ranges::make_heap(queue_, std::greater<>{});
  }

  bool empty() const { return queue_.empty(); }
  std::size_t searches() const { return searches_; }

  /// The next transfer to place and its exact offset, or the error of its search.
  PhaseResult<std::pair<std::size_t, std::uint32_t>> next() {
    while (true) {
      const Key top = pop();
      const std::size_t index = top.index;
      Searched& searched = searched_[index];
      if (searched.offset && is_current(index, searched.step)) {
        if (top.offset >= *searched.offset) {
          return std::pair{index, *searched.offset};
        }
        push(Key{*searched.offset, index});
        continue;
      }
      const std::uint32_t bound = lower_bound(index, top.offset);
      if (bound > top.offset) {
        push(Key{bound, index});
        continue;
      }
      const PhaseTransfer& transfer = transfers_[index];
      const PreparedTransfer& plan = prepared_[index];
      ++searches_;
      const auto offset =
          builder_.earliest_transfer_offset(transfer.from, plan.reserved_tiles, transfer.to,
                                            plan.plan, transfer.words, transfer.not_before);
      if (!offset) {
        return std::unexpected(placement_error(index, transfer, offset.error()));
      }
      searched = Searched{*offset, step_};
      if (queue_.empty() || !(queue_.front() < Key{*offset, index})) {
        return std::pair{index, *offset};
      }
      push(Key{*offset, index});
    }
  }

  /// Records the transfer placed at `offset`: the searches of the other transfers on its tiles
  /// are out of date, and its sender sends during its payload.
  void placed(std::size_t index, std::uint32_t offset) {
    ++step_;
    const PhaseTransfer& transfer = transfers_[index];
    if (transfer.from < tile_changed_.size()) {
      const TransferCycles& cycles = cycles_[index];
      sends_.add(transfer.from, offset + cycles.send_start, offset + cycles.send_end);
    }
    touch(transfer.from);
    for (const std::uint16_t tile : prepared_[index].reserved_tiles) {
      touch(tile);
    }
    for (const std::uint16_t tile : transfer.to) {
      touch(tile);
    }
  }

 private:
  struct Key {
    std::uint32_t offset;
    std::size_t index;
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  struct Searched {
    std::optional<std::uint32_t> offset;
    std::size_t step = 0;
  };

  Key pop() {
    std::ranges::pop_heap(queue_, std::greater<>{});
    const Key top = queue_.back();
    queue_.pop_back();
    return top;
  }
  void push(Key key) {
    queue_.push_back(key);
    std::ranges::push_heap(queue_, std::greater<>{});
  }
  void touch(std::uint16_t tile) {
    if (tile < tile_changed_.size()) {
      tile_changed_[tile] = step_;
    }
  }
  bool unchanged_since(std::uint16_t tile, std::size_t step) const {
    return tile >= tile_changed_.size() || tile_changed_[tile] <= step;
  }
  bool is_current(std::size_t index, std::size_t step) const {
    const PhaseTransfer& transfer = transfers_[index];
    const auto unchanged = [&](std::uint16_t tile) { return unchanged_since(tile, step); };
    return unchanged(transfer.from) &&
           std::ranges::all_of(prepared_[index].reserved_tiles, unchanged) &&
           std::ranges::all_of(transfer.to, unchanged);
  }

  /// The bound from `floor` on: an earlier bound of the transfer, which placements never lower.
  std::uint32_t lower_bound(std::size_t index, std::uint32_t floor) const {
    const PhaseTransfer& transfer = transfers_[index];
    const TransferCycles& cycles = cycles_[index];
    const auto tiles = builder_.tile_states();
    std::uint32_t bound = std::max(floor, transfer.not_before);
    for (const std::uint16_t tile : prepared_[index].reserved_tiles) {
      if (tile < tiles.size()) {
        bound = std::max(bound, tiles[tile].event_cycles());
      }
    }
    for (std::size_t i = 0; i < cycles.receivers.size() && i < transfer.to.size(); ++i) {
      if (transfer.to[i] >= tiles.size()) {
        continue;
      }
      if (const auto& stream = tiles[transfer.to[i]].receive_stream()) {
        bound = std::max(
            {bound, cycles_after(stream->source_end_cycles, cycles.receivers[i].source_cycles),
             cycles_after(stream->pointer_end_cycles, cycles.receivers[i].pointer_cycles)});
      }
    }
    if (transfer.from < tiles.size() && cycles.send_end > cycles.send_start) {
      const std::uint64_t start =
          sends_.first_fit(transfer.from, std::uint64_t{bound} + cycles.send_start,
                           cycles.send_end - cycles.send_start);
      bound = std::max(bound, cycles_after(start, cycles.send_start));
    }
    return bound;
  }

  const PhaseProgramBuilder& builder_;
  std::span<const PhaseTransfer> transfers_;
  std::span<const PreparedTransfer> prepared_;
  std::vector<TransferCycles> cycles_;
  std::vector<Searched> searched_;
  // The placement step after which each tile last changed; 0 while it holds nothing.
  std::vector<std::size_t> tile_changed_;
  SendBlocks sends_;
  std::vector<Key> queue_;
  std::size_t step_ = 0;
  std::size_t searches_ = 0;
};

PhaseResult<void> place_in_given_order(const Topology& topology,
                                       std::span<const PhaseTransfer> transfers,
                                       const CompilePhaseOptions& options,
                                       PhaseProgramBuilder& builder, CompiledPhase& compiled) {
  compiled.transfers.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    const PhaseTransfer& transfer = transfers[index];
    const auto prepared = prepare(topology, index, transfer);
    if (!prepared) {
      return std::unexpected(prepared.error());
    }
    auto placed = place(builder, index, transfer, *prepared);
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
                                           const CompilePhaseOptions& options,
                                           PhaseProgramBuilder& builder, CompiledPhase& compiled) {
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
  PendingTransfers pending(builder, transfers, prepared);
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
  PhaseProgramBuilder builder(topology.tile_count());
  CompiledPhase compiled;
  const auto placed =
      options.order == PhaseOrder::Given
          ? place_in_given_order(topology, transfers, options, builder, compiled)
          : place_by_earliest_offset(topology, transfers, options, builder, compiled);
  if (!placed) {
    return std::unexpected(placed.error());
  }
  compiled.overlaps = detail::destination_overlaps(transfers);
  if (options.overlapping_destinations_are_errors && !compiled.overlaps.empty()) {
    return std::unexpected(PhaseError{compiled.overlaps.front().later, std::nullopt, std::nullopt,
                                      compiled.overlaps.front()});
  }
  auto programs = std::move(builder).finish();
  if (!programs) {
    return std::unexpected(PhaseError{std::nullopt, std::nullopt, programs.error(), std::nullopt});
  }
  compiled.programs = *std::move(programs);
  return compiled;
}

}  // namespace vantle_exchange
