#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "phase/byte_conflicts.hpp"
#include "phase/dependency_graph.hpp"
#include "phase/pending_transfers.hpp"
#include "phase/prepare.hpp"
#include "phase/rounds.hpp"
#include "vantle_exchange/phase.hpp"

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

/// The rounds of a prepared phase: its transfers' tiles, a paired send's partner reserved.
detail::Rounds rounds_of(const Topology& topology, std::span<const PhaseTransfer> transfers,
                         std::span<const PreparedTransfer> prepared, const DependencyGraph& graph) {
  std::vector<detail::TransferTiles> tiles;
  std::vector<std::uint32_t> words;
  tiles.reserve(transfers.size());
  words.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    tiles.push_back({transfers[index].from, prepared[index].reserved_tiles, transfers[index].to});
    words.push_back(transfers[index].words);
  }
  return detail::assign_rounds(tiles, words, graph.conflicts(), topology.tile_count());
}

/// Places round by round, within a round in description order, each transfer once every
/// transfer it depends on is placed: a heap of the transfers that are ready, keyed by round and
/// index, which never change. One search per transfer, as in the given order.
PhaseResult<void> place_in_rounds(std::span<const PhaseTransfer> transfers,
                                  std::span<const PreparedTransfer> prepared,
                                  std::span<const std::uint32_t> rounds,
                                  const CompilePhaseOptions& options, DependencyGraph& graph,
                                  PhaseProgramBuilder& builder, CompiledPhase& compiled) {
  using Ready = std::pair<std::uint32_t, std::size_t>;
  std::vector<Ready> ready;
  ready.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    if (!graph.waits(index)) {
      ready.emplace_back(rounds[index], index);
    }
  }
  std::ranges::make_heap(ready, std::greater{});
  std::vector<std::optional<PlacedTransfer>> placed(transfers.size());
  const auto timing_of = [&](std::size_t earlier) -> const PhaseTransferTiming& {
    return placed[earlier]->timing;
  };
  for (std::size_t count = 1; !ready.empty(); ++count) {
    std::ranges::pop_heap(ready, std::greater{});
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
    placed[index] = *std::move(one);
    graph.release(index, [&](std::size_t later) {
      ready.emplace_back(rounds[later], later);
      std::ranges::push_heap(ready, std::greater{});
    });
    if (options.progress) {
      options.progress(count, transfers.size());
    }
  }
  compiled.transfers.reserve(transfers.size());
  for (auto& transfer : placed) {
    compiled.transfers.push_back(*std::move(transfer));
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
  std::vector<std::optional<PlacedTransfer>> placed(transfers.size());
  detail::PendingTransfers pending(builder, transfers, prepared, order, graph);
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
      return std::unexpected(detail::placement_error(index, transfer, timing.error()));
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

/// Whether a phase run round by round keeps its busiest tile busy: the rounds' longest
/// transfers add up to within 1/40 of the busiest tile's words. An all-to-all of equal blocks,
/// a halo, a ring, a gather or a scatter do; random transfers of mixed lengths, which leave
/// shorter transfers waiting for a round's longest, and broadcasts, do not.
bool rounds_keep_tiles_busy(const detail::Rounds& rounds) {
  return rounds.round_words <= rounds.busiest_words + rounds.busiest_words / 40;
}

PhaseResult<void> place_planned(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                const CompilePhaseOptions& options, DependencyGraph& graph,
                                PhaseProgramBuilder& builder, CompiledPhase& compiled) {
  const auto prepared = detail::prepare_all(topology, transfers);
  if (!prepared) {
    return std::unexpected(prepared.error());
  }
  PhaseOrder order = options.order;
  if (order == PhaseOrder::Rounds || order == PhaseOrder::Auto) {
    const detail::Rounds rounds = rounds_of(topology, transfers, *prepared, graph);
    if (order == PhaseOrder::Rounds || rounds_keep_tiles_busy(rounds)) {
      compiled.order = PhaseOrder::Rounds;
      return place_in_rounds(transfers, *prepared, rounds.round, options, graph, builder, compiled);
    }
    order = PhaseOrder::EarliestLongest;
  }
  compiled.order = order;
  return place_by_earliest_offset(transfers, *prepared, options, detail::queue_order(order), graph,
                                  builder, compiled);
}

}  // namespace

PhaseResult<CompiledPhase> compile_phase(const Topology& topology,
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

}  // namespace vantle_exchange
