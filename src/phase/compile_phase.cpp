#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "phase/byte_conflicts.hpp"
#include "phase/dependency_graph.hpp"
#include "phase/key_order.hpp"
#include "phase/model_rows.hpp"
#include "phase/packing.hpp"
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

/// Starts loading what placing a transfer reads first: `far` transfers ahead its description,
/// its plan and its result's slot, `near` transfers ahead the arrays they point to. Placed in an
/// order other than the description's, each transfer's records lie far from the last one's, and
/// the loads would otherwise wait on memory one after another (3 x 10^5 transfers of an
/// all-to-all by rounds: 12% of the compile time).
void prefetch_placement(std::span<const PhaseTransfer> transfers,
                        std::span<const PreparedTransfer> prepared, const CompiledPhase& compiled,
                        std::size_t far, std::size_t near) {
  __builtin_prefetch(&transfers[far]);
  __builtin_prefetch(&prepared[far]);
  __builtin_prefetch(&compiled.transfers[far]);
  __builtin_prefetch(transfers[near].to.data());
  __builtin_prefetch(prepared[near].plan.receivers.data());
}

// How many transfers ahead `prefetch_placement` asks for the records, and for their arrays.
constexpr std::size_t PREFETCH_RECORDS_AHEAD = 8;
constexpr std::size_t PREFETCH_ARRAYS_AHEAD = 4;

/// Places round by round, within a round in description order, each transfer once every
/// transfer it depends on is placed; where transfers wait for others, a heap of the transfers
/// that are ready, keyed by round and index, which never change. One search per transfer, as in
/// the given order. With `floors`, each transfer's search starts no earlier than its floor:
/// where the floors are a model's offsets, the builder then takes the offset the model gave it
/// wherever its tiles are as the model left them, rather than a slot the model left to another.
PhaseResult<void> place_in_rounds(std::span<const PhaseTransfer> transfers,
                                  std::span<const PreparedTransfer> prepared,
                                  std::span<const std::uint32_t> rounds,
                                  const CompilePhaseOptions& options, DependencyGraph& graph,
                                  PhaseProgramBuilder& builder, CompiledPhase& compiled,
                                  std::span<const std::uint32_t> floors = {}) {
  compiled.transfers.resize(transfers.size());
  const auto timing_of = [&](std::size_t earlier) -> const PhaseTransferTiming& {
    return compiled.transfers[earlier].timing;
  };
  std::size_t count = 0;
  const auto place_one = [&](std::size_t index) -> PhaseResult<void> {
    const PhaseTransfer& transfer = transfers[index];
    std::uint32_t start = graph.start_bound(index, transfer.not_before, prepared[index].plan,
                                            transfer.words, timing_of);
    // The model leaves out, with the last offset, what would reach past the last cycle.
    if (!floors.empty() && floors[index] != UINT32_MAX) {
      start = std::max(start, floors[index]);
    }
    auto one = detail::place(builder, index, transfer, prepared[index], start);
    if (!one) {
      return std::unexpected(one.error());
    }
    ++compiled.searches;
    compiled.transfers[index] = *std::move(one);
    if (options.progress) {
      options.progress(++count, transfers.size());
    }
    return {};
  };

  if (graph.conflicts().empty()) {
    const std::vector<std::size_t> order = detail::indices_by_key(rounds);
    for (std::size_t at = 0; at < order.size(); ++at) {
      if (at + PREFETCH_RECORDS_AHEAD < order.size()) {
        prefetch_placement(transfers, prepared, compiled, order[at + PREFETCH_RECORDS_AHEAD],
                           order[at + PREFETCH_ARRAYS_AHEAD]);
      }
      if (auto placed = place_one(order[at]); !placed) {
        return placed;
      }
    }
    return {};
  }

  using Ready = std::pair<std::uint32_t, std::size_t>;
  std::vector<Ready> ready;
  ready.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    if (!graph.waits(index)) {
      ready.emplace_back(rounds[index], index);
    }
  }
  std::ranges::make_heap(ready, std::greater{});
  while (!ready.empty()) {
    std::ranges::pop_heap(ready, std::greater{});
    const std::size_t index = ready.back().second;
    ready.pop_back();
    if (auto placed = place_one(index); !placed) {
      return placed;
    }
    graph.release(index, [&](std::size_t later) {
      ready.emplace_back(rounds[later], later);
      std::ranges::push_heap(ready, std::greater{});
    });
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
  detail::PhaseRows rows;
};

PhaseShape phase_shape(std::span<const PhaseTransfer> transfers,
                       std::span<const PreparedTransfer> prepared, bool with_rows) {
  PhaseShape shape;
  shape.tiles = detail::tiles_of(transfers, prepared);
  shape.words.reserve(transfers.size());
  shape.not_before.reserve(transfers.size());
  for (const PhaseTransfer& transfer : transfers) {
    shape.words.push_back(transfer.words);
    shape.not_before.push_back(transfer.not_before);
  }
  if (with_rows) {
    shape.rows = detail::phase_rows(transfers, prepared);
  }
  return shape;
}

/// Whether rounds suit the phase: placed round by round, on a model of the builder, it ends
/// within 1/25 of what its busiest tile must spend anyway. An all-to-all of equal blocks, a
/// halo, a ring, a gather or a scatter do (1.01 to 1.035 on the model). The builder places
/// their phases 1 to 2% longer than the model; within 1/20, random multicasts of 10^5 that
/// rounds suited came out up to 1.050 times the lower bound, where packing gives them 1.002. Where
/// transfers of mixed lengths or routes meet on many tiles (random multicasts, broadcasts, paired
/// transfers), a tile waits in each round for the others its transfer shares; the earliest-start
/// order lets it go on with other work.
bool rounds_suit(const PhaseShape& shape, std::span<const std::uint32_t> round,
                 std::uint16_t tile_count) {
  const detail::RoundsEstimate estimate =
      detail::estimate_rounds(shape.tiles, shape.rows.rows, shape.not_before, round, tile_count);
  return estimate.length <= estimate.busiest + estimate.busiest / 25;
}

/// Each transfer's place in the description, as a key to place by.
std::vector<std::uint32_t> description_keys(std::size_t count) {
  std::vector<std::uint32_t> keys(count);
  std::iota(keys.begin(), keys.end(), 0U);
  return keys;
}

// A phase with at most this many receiver rows compiles in tens of milliseconds: where rounds do
// not fit it, auto can afford to try the other orders too.
constexpr std::size_t SMALL_PHASE_RECEIVERS = 16384;

// Where rounds do not fit, auto places a phase of at most this many transfers by
// earliest-longest, whose queue then costs little, and a larger one by packing, which costs
// about what the given order costs where the queue costs many times that. Few transfers to many
// receivers each (broadcasts) come out shorter from the queue: 263 broadcasts to 256 to 512
// tiles each take 1.03 times the lower bound by earliest-longest and 1.18 packed.
constexpr std::size_t QUEUED_TRANSFERS_MOST = 4096;

// How many times the rounds of a phase that the first colouring does not suit are coloured
// again: on a small phase 128 times (some 0.2 ms each on 48 broadcasts to 245 tiles each). Each
// re-colouring takes every receiver row through first fit and through the model of the rounds,
// so a larger phase of few wide multicasts is coloured again as often as `RECOLOURED_ROWS_MOST`
// rows allow, if that is at least 16 times; a phase of more transfers is packed instead.
//
// Broadcasts to every tile in blocks of 256 tiles take 11 or 12 rounds by first fit in
// description order where 9 do; each re-colouring finds the 9 with some luck. Eight senders
// broadcasting 256 words, times the lower bound over seeds 1 to 8: 48 transfers 1.13 to 1.15;
// 41 transfers 1.14 to 1.16 (seeds 1 to 24: 1.142 to 1.188). Over seeds 1 to 6, 123
// transfers 1.134 to 1.179 and 408 transfers (20 re-colourings, 20 more where stuck) 1.155 to
// 1.191, where earliest-longest gives them 1.20 to 1.30.
constexpr unsigned RECOLOURINGS_MOST = 128;
constexpr unsigned RECOLOURINGS_LEAST = 16;
constexpr std::size_t RECOLOURED_ROWS_MOST = SMALL_PHASE_RECEIVERS * RECOLOURINGS_MOST;

std::size_t receiver_rows(std::span<const PhaseTransfer> transfers) {
  std::size_t receivers = 0;
  for (const PhaseTransfer& transfer : transfers) {
    receivers += transfer.to.size();
  }
  return receivers;
}

// How many times packing moves the transfers that end its model's phase ahead and packs again:
// 16 times on a small phase, and on a larger one as often as `IMPROVED_ROWS_MOST` receiver rows
// allow. Auto, seeds 1 to 3, 1000 and 3000 transfers, times the lower bound: multicasts of 1 to
// 32 words 1.03 to 1.24 -> 1.00 to 1.15, paired transfers 1.02 to 1.17 -> 1.00 to 1.06, random
// multicasts of 3000 up to 1.021 -> up to 1.005; at 0 to 60% more compile time. Multicasts of 1
// to 32 words, seeds 1 to 3: 10^4 transfers (5 times) 1.053 to 1.145 -> 1.051 to 1.087; 3 x
// 10^4 (once) 1.150 to 1.151 -> 1.133 to 1.146. Each packing again costs what the first did, and
// at 10^5 one more gained 0.01 on one seed of three.
constexpr unsigned PACKING_IMPROVEMENTS_MOST = 16;
constexpr std::size_t IMPROVED_ROWS_MOST = std::size_t{1} << 17;

// How many orders of the re-coloured rounds are tried on the model of the rounds: on a small
// phase up to 1024, on a larger one as many as 2^22 receiver rows allow (some 20 ms). Eight
// tiles broadcasting 256 words in blocks of 256 tiles reach a local optimum in under 100 at 10^4
// receivers; at 3 x 10^4 (23 rounds), the 139 tries allowed take them from 1.134 to 1.179 times
// the lower bound to 1.128 to 1.175 (seeds 1 to 6; 1000 tries: 1.121 to 1.162).
constexpr unsigned ROUND_ORDERINGS_MOST = 1024;
constexpr std::size_t ORDERED_ROWS_MOST = std::size_t{1} << 22;

/// How much work the orders that look at the whole phase may spend on it.
struct Effort {
  /// How many times the rounds may be coloured again; none where the phase is too large.
  unsigned recolourings = 0;
  /// How many orders of the re-coloured rounds may be tried.
  unsigned round_orderings = 0;
  /// How many times packing may move the transfers that end the phase ahead.
  unsigned packing_improvements = 0;
};

Effort effort_for(std::size_t transfers, std::size_t receivers) {
  const std::size_t rows = std::max<std::size_t>(receivers, 1);
  const auto orderings =
      static_cast<unsigned>(std::min<std::size_t>(ROUND_ORDERINGS_MOST, ORDERED_ROWS_MOST / rows));
  if (receivers <= SMALL_PHASE_RECEIVERS) {
    return {RECOLOURINGS_MOST, orderings, PACKING_IMPROVEMENTS_MOST};
  }
  const auto improvements = static_cast<unsigned>(
      std::min<std::size_t>(PACKING_IMPROVEMENTS_MOST, IMPROVED_ROWS_MOST / rows));
  const std::size_t affordable = RECOLOURED_ROWS_MOST / rows;
  if (transfers > QUEUED_TRANSFERS_MOST || affordable < RECOLOURINGS_LEAST) {
    return {0, 0, improvements};
  }
  return {static_cast<unsigned>(affordable), orderings, improvements};
}

/// What every order but the given one works out before it places anything. Auto on a small
/// phase places one plan in several orders.
struct PlannedPhase {
  std::vector<PreparedTransfer> prepared;
  PhaseShape shape;
  /// By first fit; packing takes the transfers of equal rank round by round.
  std::vector<std::uint32_t> rounds;
  /// On a phase that the first colouring does not suit, where it can afford them, the best of
  /// the colourings tried.
  std::optional<std::vector<std::uint32_t>> recoloured;
  /// Where there are re-coloured rounds, the length of the phase placed by them on the model of
  /// the builder: within a few cycles of what the builder makes of them, where nothing waits
  /// for anything else.
  std::uint64_t recoloured_length = 0;
  /// The order auto places in first.
  PhaseOrder auto_order = PhaseOrder::Rounds;
  /// What the orders may spend on the phase.
  Effort effort;

  std::span<const std::uint32_t> placed_rounds() const { return recoloured ? *recoloured : rounds; }
};

/// The plan of every transfer, or the first planning error in description order, and as much
/// of the rest as `order` reads.
PhaseResult<PlannedPhase> plan_phase(const Topology& topology,
                                     std::span<const PhaseTransfer> transfers, PhaseOrder order,
                                     std::span<const detail::Conflict> conflicts,
                                     const Effort& effort) {
  auto prepared = detail::prepare_all(topology, transfers);
  if (!prepared) {
    return std::unexpected(prepared.error());
  }
  PlannedPhase plan;
  plan.prepared = *std::move(prepared);
  plan.effort = effort;
  const bool looks_at_rounds = order == PhaseOrder::Auto || order == PhaseOrder::Rounds;
  if (!looks_at_rounds && order != PhaseOrder::Packed) {
    return plan;
  }
  // Auto's model of the rounds, their colourings and packing read the rows.
  const bool modelled = order != PhaseOrder::Rounds || effort.recolourings != 0;
  plan.shape = phase_shape(transfers, plan.prepared, modelled);
  // Where the description's own order fits the phase as rounds would (a gather, a scatter, a
  // ring written tile by tile), auto keeps it: it costs the least, and it carries the caller's
  // priorities. The same model, each transfer a round of its own.
  if (order == PhaseOrder::Auto &&
      rounds_suit(plan.shape, description_keys(transfers.size()), topology.tile_count())) {
    plan.auto_order = PhaseOrder::Given;
    return plan;
  }
  plan.rounds =
      detail::assign_rounds(plan.shape.tiles, plan.shape.words, conflicts, topology.tile_count());
  if (!looks_at_rounds) {
    return plan;
  }
  const bool suit = !modelled || rounds_suit(plan.shape, plan.rounds, topology.tile_count());
  if (!suit && effort.recolourings != 0) {
    detail::ModelledRounds recoloured = detail::recolour_rounds(
        plan.shape.tiles, plan.shape.rows.rows, plan.shape.not_before, conflicts, plan.rounds,
        topology.tile_count(), effort.recolourings, effort.round_orderings);
    plan.recoloured = std::move(recoloured.rounds);
    plan.recoloured_length = recoloured.length;
  }
  if (!suit) {
    plan.auto_order =
        transfers.size() > QUEUED_TRANSFERS_MOST ? PhaseOrder::Packed : PhaseOrder::EarliestLongest;
  }
  return plan;
}

/// Places a planned phase in `order` (given, rounds, packed or one of the earliest orders).
PhaseResult<void> place_planned(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                const PlannedPhase& plan, PhaseOrder order,
                                const CompilePhaseOptions& options, DependencyGraph& graph,
                                PhaseProgramBuilder& builder, CompiledPhase& compiled) {
  compiled.order = order;
  if (order == PhaseOrder::Given) {
    return place_in_rounds(transfers, plan.prepared, description_keys(transfers.size()), options,
                           graph, builder, compiled);
  }
  if (order == PhaseOrder::Rounds) {
    return place_in_rounds(transfers, plan.prepared, plan.placed_rounds(), options, graph, builder,
                           compiled);
  }
  if (order == PhaseOrder::Packed) {
    const PhaseShape& shape = plan.shape;
    const detail::Packing packing = detail::pack_transfers(
        shape.tiles, shape.rows.rows, shape.not_before, shape.words, plan.rounds, graph.conflicts(),
        topology.tile_count(), plan.effort.packing_improvements);
    return place_in_rounds(transfers, plan.prepared, packing.order, options, graph, builder,
                           compiled, packing.offsets);
  }
  return place_by_earliest_offset(transfers, plan.prepared, options, detail::queue_order(order),
                                  graph, builder, compiled);
}

/// The phase placed by `place` (given a fresh dependency graph, builder and result), its overlaps
/// and dependencies recorded and its programs emitted.
template <class Place>
PhaseResult<CompiledPhase> compile_with(const Topology& topology,
                                        const detail::ByteConflicts& conflicts,
                                        std::size_t transfer_count,
                                        const CompilePhaseOptions& options, Place&& place) {
  DependencyGraph graph(conflicts.conflicts, transfer_count);
  PhaseProgramBuilder builder(topology.tile_count());
  CompiledPhase compiled;
  compiled.order = options.order;
  if (auto placed = place(graph, builder, compiled); !placed) {
    return std::unexpected(placed.error());
  }
  compiled.overlaps = conflicts.overlaps;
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

/// Auto on a phase whose rounds do not fit it: the shortest phase of `orders` (one of them
/// already compiled as `first`), the first of them on a tie, all from one plan. An order that
/// cannot compile the phase drops out: what one order refuses and another does not is a phase
/// whose last rows reach the last cycle a program counts, and the other's phase is sound.
template <class CompileIn>
CompiledPhase shortest_of_orders(CompiledPhase first, std::span<const PhaseOrder> orders,
                                 CompileIn&& compile_in) {
  const PhaseOrder compiled_first = first.order;
  std::optional<CompiledPhase> shortest;
  for (const PhaseOrder order : orders) {
    if (order == compiled_first) {
      if (!shortest || first.programs.event_cycles < shortest->programs.event_cycles) {
        shortest = std::move(first);
      }
      continue;
    }
    auto compiled = compile_in(order);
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
  const detail::ByteConflicts conflicts = detail::find_byte_conflicts(transfers);
  if (options.order == PhaseOrder::Given) {
    return compile_with(
        topology, conflicts, transfers.size(), options,
        [&](DependencyGraph& graph, PhaseProgramBuilder& builder, CompiledPhase& compiled) {
          return place_in_given_order(topology, transfers, options, graph, builder, compiled);
        });
  }
  const std::size_t receivers = receiver_rows(transfers);
  const auto plan = plan_phase(topology, transfers, options.order, conflicts.conflicts,
                               effort_for(transfers.size(), receivers));
  if (!plan) {
    return std::unexpected(plan.error());
  }
  const auto compile_in = [&](PhaseOrder order, const CompilePhaseOptions& in) {
    return compile_with(
        topology, conflicts, transfers.size(), in,
        [&](DependencyGraph& graph, PhaseProgramBuilder& builder, CompiledPhase& compiled) {
          return place_planned(topology, transfers, *plan, order, in, graph, builder, compiled);
        });
  };
  const bool chooses = options.order == PhaseOrder::Auto;
  auto compiled = compile_in(chooses ? plan->auto_order : options.order, options);
  const bool small = receivers <= SMALL_PHASE_RECEIVERS;
  if (!chooses || !compiled || compiled->order == PhaseOrder::Rounds ||
      compiled->order == PhaseOrder::Given) {
    return compiled;
  }
  // A larger phase of few wide multicasts tries its re-coloured rounds too where, on the model,
  // they end before the phase just placed: broadcasts to every tile in blocks of consecutive
  // tiles do, and broadcasts to random tiles, their rounds chained from several first rounds
  // (1.015 to 1.025 times the lower bound at 263 transfers; earliest-longest 1.025 to 1.033).
  if (!small && (!plan->recoloured || plan->recoloured_length >= compiled->programs.event_cycles)) {
    return compiled;
  }
  // Progress counts the placements of the first try; the others take about as long.
  CompilePhaseOptions quiet = options;
  quiet.progress = nullptr;
  const auto compile_quietly = [&](PhaseOrder order) { return compile_in(order, quiet); };
  // A small phase tries every order.
  constexpr PhaseOrder EVERY_ORDER[] = {PhaseOrder::Rounds, PhaseOrder::Packed,
                                        PhaseOrder::EarliestLongest, PhaseOrder::Earliest};
  const PhaseOrder rounds_or_chosen[] = {PhaseOrder::Rounds, plan->auto_order};
  return small ? shortest_of_orders(*std::move(compiled), EVERY_ORDER, compile_quietly)
               : shortest_of_orders(*std::move(compiled), rounds_or_chosen, compile_quietly);
}

}  // namespace vantle_exchange
