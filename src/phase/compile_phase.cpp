#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "phase/byte_conflicts.hpp"
#include "phase/dependency_graph.hpp"
#include "phase/packing.hpp"
#include "phase/pending_transfers.hpp"
#include "phase/prepare.hpp"
#include "phase/rounds.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange {
namespace {

using detail::DependencyGraph;
using detail::PreparedTransfer;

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
    const auto prepared = detail::prepare(topology, index, transfer);
    if (!prepared) {
      return std::unexpected(prepared.error());
    }
    const std::uint32_t start =
        graph.start_bound(index, transfer.not_before, prepared->plan, transfer.words, timing_of);
    auto placed = detail::place(builder, index, transfer, *prepared, start);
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

/// The tiles of each prepared transfer, a paired send's partner reserved.
std::vector<detail::TransferTiles> tiles_of(std::span<const PhaseTransfer> transfers,
                                            std::span<const PreparedTransfer> prepared) {
  std::vector<detail::TransferTiles> tiles;
  tiles.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    tiles.push_back({transfers[index].from, prepared[index].reserved_tiles, transfers[index].to});
  }
  return tiles;
}

/// The rows of every prepared transfer at offset 0, the receivers' in one array. A row the
/// timing analysis refuses counts as empty: its transfer fails when it is searched.
struct PhaseRows {
  std::vector<detail::ReceiveSpan> receives;
  std::vector<detail::RowSpans> rows;
};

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
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    detail::RowSpans spans;
    if (const auto sender = sender_row_timing(prepared[index].plan.sender, 0)) {
      spans.send_start = sender->start_cycles;
      spans.send_end = sender->end_cycles;
      spans.sender_horizon = sender->horizon_cycles;
    }
    const std::size_t first = result.receives.size();
    for (const Row& row : prepared[index].plan.receivers) {
      detail::ReceiveSpan receive;
      if (const auto base = receive_row_timing(row, 0)) {
        const auto window =
            scheduled_receive_window(*base, 0, transfers[index].words, std::nullopt);
        if (window) {
          const auto source = base->source_cycles ? base->source_cycles : base->format_start_cycles;
          receive = {source.value_or(window->source_start), window->source_end,
                     base->pointer_cycles.value_or(window->payload_start), window->payload_end,
                     window->horizon};
        }
      }
      result.receives.push_back(receive);
    }
    spans.receives = std::span(result.receives).subspan(first);
    result.rows.push_back(spans);
  }
  return result;
}

/// Places round by round, within a round in description order, each transfer once every
/// transfer it depends on is placed: a heap of the transfers that are ready, keyed by round and
/// index, which never change. One search per transfer, as in the given order.
PhaseResult<void> place_in_rounds(std::span<const PhaseTransfer> transfers,
                                  std::span<const PreparedTransfer> prepared,
                                  std::span<const std::uint32_t> rounds,
                                  const CompilePhaseOptions& options, DependencyGraph& graph,
                                  PhaseProgramBuilder& builder, CompiledPhase& compiled) {
  // Transfers by round, each round in description order, unless dependencies make some wait:
  // then a heap of the ready ones.
  using Ready = std::pair<std::uint32_t, std::size_t>;
  std::vector<Ready> ready;
  ready.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    if (!graph.waits(index)) {
      ready.emplace_back(rounds[index], index);
    }
  }
  const bool waits = !graph.conflicts().empty();
  if (waits) {
    std::ranges::make_heap(ready, std::greater{});
  } else {
    std::ranges::sort(ready, std::greater{});
  }
  compiled.transfers.resize(transfers.size());
  const auto timing_of = [&](std::size_t earlier) -> const PhaseTransferTiming& {
    return compiled.transfers[earlier].timing;
  };
  for (std::size_t count = 1; !ready.empty(); ++count) {
    if (waits) {
      std::ranges::pop_heap(ready, std::greater{});
    }
    const std::size_t index = ready.back().second;
    ready.pop_back();
    const PhaseTransfer& transfer = transfers[index];
    const std::uint32_t start = graph.start_bound(index, transfer.not_before, prepared[index].plan,
                                                  transfer.words, timing_of);
    auto one = detail::place(builder, index, transfer, prepared[index], start);
    if (!one) {
      return std::unexpected(one.error());
    }
    ++compiled.searches;
    compiled.transfers[index] = *std::move(one);
    graph.release(index, [&](std::size_t later) {
      ready.emplace_back(rounds[later], later);
      std::ranges::push_heap(ready, std::greater{});
    });
    if (options.progress) {
      options.progress(count, transfers.size());
    }
  }
  return {};
}

// Every transfer is planned before the first is placed: the queue bounds offsets from the plans'
// rows. A planning error is therefore the first in description order; a placement error is the
// first that the order meets.
PhaseResult<void> place_by_earliest_offset(std::span<const PhaseTransfer> transfers,
                                           std::span<const PreparedTransfer> prepared,
                                           const CompilePhaseOptions& options,
                                           detail::QueueOrder order, DependencyGraph& graph,
                                           PhaseProgramBuilder& builder, CompiledPhase& compiled) {
  compiled.transfers.resize(transfers.size());
  detail::PendingTransfers pending(builder, transfers, prepared, order, graph);
  const auto timing_of = [&](std::size_t earlier) -> const PhaseTransferTiming& {
    return compiled.transfers[earlier].timing;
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
      return std::unexpected(detail::placement_error(index, transfer, timing.error()));
    }
    pending.placed(index, offset);
    compiled.transfers[index] = PlacedTransfer{offset, *std::move(timing)};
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
  return {};
}

/// What the orders that look at the whole phase read of each transfer: its tiles, words and
/// `not_before`, and, for the models of the builder, its rows at offset 0 (empty where no model
/// runs).
struct PhaseShape {
  std::vector<detail::TransferTiles> tiles;
  std::vector<std::uint32_t> words;
  std::vector<std::uint32_t> not_before;
  PhaseRows rows;
};

PhaseShape phase_shape(std::span<const PhaseTransfer> transfers,
                       std::span<const PreparedTransfer> prepared, bool with_rows) {
  PhaseShape shape;
  shape.tiles = tiles_of(transfers, prepared);
  shape.words.reserve(transfers.size());
  shape.not_before.reserve(transfers.size());
  for (const PhaseTransfer& transfer : transfers) {
    shape.words.push_back(transfer.words);
    shape.not_before.push_back(transfer.not_before);
  }
  if (with_rows) {
    shape.rows = phase_rows(transfers, prepared);
  }
  return shape;
}

/// Whether rounds suit the phase: placed round by round, on a model of the builder, it ends
/// within 1/20 of what its busiest tile must spend anyway. An all-to-all of equal blocks, a
/// halo, a ring, a gather or a scatter do. Where transfers of mixed lengths or routes meet on
/// many tiles (random multicasts, broadcasts, paired transfers), a tile waits in each round for
/// the others its transfer shares; the earliest-start order lets it go on with other work.
bool rounds_suit(const PhaseShape& shape, std::span<const std::uint32_t> round,
                 std::uint16_t tile_count) {
  const detail::RoundsEstimate estimate =
      detail::estimate_rounds(shape.tiles, shape.rows.rows, shape.not_before, round, tile_count);
  return estimate.length <= estimate.busiest + estimate.busiest / 20;
}

// Where rounds do not fit, auto places a phase of at most this many transfers by
// earliest-longest, whose queue then costs little, and a larger one by packing, which costs
// about what the given order costs where the queue costs many times that. Few transfers to many
// receivers each (broadcasts) come out shorter from the queue: 263 broadcasts to 256 to 512
// tiles each take 1.03 times the lower bound by earliest-longest and 1.18 packed.
constexpr std::size_t QUEUED_TRANSFERS_MOST = 4096;

PhaseResult<void> place_planned(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                const CompilePhaseOptions& options, DependencyGraph& graph,
                                PhaseProgramBuilder& builder, CompiledPhase& compiled) {
  const auto prepared = detail::prepare_all(topology, transfers);
  if (!prepared) {
    return std::unexpected(prepared.error());
  }
  PhaseOrder order = options.order;
  if (order == PhaseOrder::Rounds || order == PhaseOrder::Auto || order == PhaseOrder::Packed) {
    // Auto's model of rounds and packing both read the rows.
    PhaseShape shape = phase_shape(transfers, *prepared, order != PhaseOrder::Rounds);
    // Packing takes the transfers of equal rank round by round.
    const std::vector<std::uint32_t> rounds =
        detail::assign_rounds(shape.tiles, shape.words, graph.conflicts(), topology.tile_count());
    if (order != PhaseOrder::Packed) {
      if (order == PhaseOrder::Rounds || rounds_suit(shape, rounds, topology.tile_count())) {
        compiled.order = PhaseOrder::Rounds;
        return place_in_rounds(transfers, *prepared, rounds, options, graph, builder, compiled);
      }
      order = transfers.size() > QUEUED_TRANSFERS_MOST ? PhaseOrder::Packed
                                                       : PhaseOrder::EarliestLongest;
    }
    if (order == PhaseOrder::Packed) {
      compiled.order = PhaseOrder::Packed;
      const std::vector<std::uint32_t> keys =
          detail::pack_transfers(shape.tiles, shape.rows.rows, shape.not_before, shape.words,
                                 rounds, graph.conflicts(), topology.tile_count());
      return place_in_rounds(transfers, *prepared, keys, options, graph, builder, compiled);
    }
  }
  compiled.order = order;
  return place_by_earliest_offset(transfers, *prepared, options, detail::queue_order(order), graph,
                                  builder, compiled);
}

// A phase with at most this many receiver rows compiles in tens of milliseconds: where rounds do
// not fit it, auto can afford to try the other orders too.
constexpr std::size_t SMALL_PHASE_RECEIVERS = 16384;

bool is_small(std::span<const PhaseTransfer> transfers) {
  std::size_t receivers = 0;
  for (const PhaseTransfer& transfer : transfers) {
    receivers += transfer.to.size();
    if (receivers > SMALL_PHASE_RECEIVERS) {
      return false;
    }
  }
  return true;
}

PhaseResult<CompiledPhase> compile_in_order(const Topology& topology,
                                            std::span<const PhaseTransfer> transfers,
                                            const CompilePhaseOptions& options) {
  detail::ByteConflicts conflicts = detail::find_byte_conflicts(transfers);
  DependencyGraph graph(conflicts.conflicts, transfers.size());
  PhaseProgramBuilder builder(topology.tile_count());
  CompiledPhase compiled;
  compiled.order = options.order;
  const auto placed =
      options.order == PhaseOrder::Given
          ? place_in_given_order(topology, transfers, options, graph, builder, compiled)
          : place_planned(topology, transfers, options, graph, builder, compiled);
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

/// Auto on a small phase whose rounds do not fit it: the shortest phase of rounds, packing,
/// earliest-longest and earliest (one of them already compiled as `first`), the first of them
/// on a tie. An order that cannot compile the phase drops out: what one order refuses and
/// another does not is a phase whose last rows reach the last cycle a program counts, and the
/// other's phase is sound.
PhaseResult<CompiledPhase> shortest_of_orders(const Topology& topology,
                                              std::span<const PhaseTransfer> transfers,
                                              const CompilePhaseOptions& options,
                                              CompiledPhase first) {
  const PhaseOrder compiled_first = first.order;
  std::optional<CompiledPhase> shortest;
  for (const PhaseOrder order : {PhaseOrder::Rounds, PhaseOrder::Packed,
                                 PhaseOrder::EarliestLongest, PhaseOrder::Earliest}) {
    if (order == compiled_first) {
      if (!shortest || first.programs.event_cycles < shortest->programs.event_cycles) {
        shortest = std::move(first);
      }
      continue;
    }
    CompilePhaseOptions one = options;
    one.order = order;
    // Progress counts the placements of the first try; the others take about as long.
    one.progress = nullptr;
    auto compiled = compile_in_order(topology, transfers, one);
    if (compiled &&
        (!shortest || compiled->programs.event_cycles < shortest->programs.event_cycles)) {
      shortest = *std::move(compiled);
    }
  }
  return *std::move(shortest);
}

}  // namespace

PhaseResult<CompiledPhase> compile_phase(const Topology& topology,
                                         std::span<const PhaseTransfer> transfers,
                                         const CompilePhaseOptions& options) {
  auto compiled = compile_in_order(topology, transfers, options);
  if (options.order != PhaseOrder::Auto || !compiled || compiled->order == PhaseOrder::Rounds ||
      !is_small(transfers)) {
    return compiled;
  }
  return shortest_of_orders(topology, transfers, options, *std::move(compiled));
}

}  // namespace vantle_exchange
