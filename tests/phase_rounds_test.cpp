// The rounds of a phase and the orders built on them: rounds in which no tile sends twice or
// receives twice, assigned exactly as the first-fit rule says (checked against a plain
// reference), after the rounds of the transfers each depends on; an all-to-all of equal blocks
// splits into a Latin square; and the default order picks rounds for the regular shapes and
// packing or the shortest order elsewhere, each within its measured distance of the lower bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/seeded_generator.hpp"
#include "phase/byte_conflicts.hpp"
#include "phase/fewer_rounds.hpp"
#include "phase/rounds.hpp"
#include "vantle_exchange/phase.hpp"
#include "workloads.hpp"

namespace vantle_exchange {
namespace {

using checks::SeededGenerator;
using detail::TransferTiles;

const Topology& board() {
  static const Topology topology = Topology::dorn();
  return topology;
}

/// Transfers on a handful of tiles, so that rounds are contested: some with a reserved partner,
/// some sharing bytes with earlier ones (addresses from two small buffers).
struct RandomPhase {
  std::vector<PhaseTransfer> transfers;
  std::vector<std::vector<std::uint16_t>> reserved;

  std::vector<TransferTiles> tiles() const {
    std::vector<TransferTiles> result;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      result.push_back({transfers[i].from, reserved[i], transfers[i].to});
    }
    return result;
  }
  std::vector<std::uint32_t> words() const {
    std::vector<std::uint32_t> result;
    for (const PhaseTransfer& transfer : transfers) {
      result.push_back(transfer.words);
    }
    return result;
  }
};

RandomPhase draw_phase(SeededGenerator& random) {
  constexpr std::uint16_t TILES = 8;
  RandomPhase phase;
  const std::size_t count = random.size_inclusive(2, 60);
  for (std::size_t i = 0; i < count; ++i) {
    PhaseTransfer transfer;
    transfer.from = random.u16(0, TILES);
    const std::size_t receivers = random.size_inclusive(1, 3);
    while (transfer.to.size() < receivers) {
      const std::uint16_t tile = random.u16(0, TILES);
      if (tile != transfer.from && std::ranges::count(transfer.to, tile) == 0) {
        transfer.to.push_back(tile);
      }
    }
    transfer.words = 8 * random.u32_inclusive(1, 4);
    transfer.source_address = 0x100 * random.u32(0, 2);
    transfer.destination_addresses = {0x100 * random.u32(0, 2)};
    std::vector<std::uint16_t> reserved;
    const auto partner = static_cast<std::uint16_t>(TILES + random.u16(0, 2));
    if (random.u32(0, 4) == 0) {
      reserved.push_back(partner);
    }
    phase.transfers.push_back(std::move(transfer));
    phase.reserved.push_back(std::move(reserved));
  }
  return phase;
}

/// What transfer `i` takes in its round: send slots count from 0, receive slots from 1000.
std::vector<std::uint32_t> slots_of(const RandomPhase& phase, std::size_t i) {
  std::vector<std::uint32_t> slots = {phase.transfers[i].from};
  for (const std::uint16_t tile : phase.reserved[i]) {
    slots.push_back(tile);
    slots.push_back(1000U + tile);
  }
  for (const std::uint16_t tile : phase.transfers[i].to) {
    slots.push_back(1000U + tile);
  }
  return slots;
}

/// First fit as the rule states it, with a set of taken slots per round: longest first (ties
/// in description order) among the transfers whose predecessors have rounds, each into the
/// first round after its predecessors' in which none of its slots is taken.
std::vector<std::uint32_t> reference_rounds(const RandomPhase& phase,
                                            const std::vector<detail::Conflict>& conflicts) {
  const std::size_t count = phase.transfers.size();
  std::vector<std::optional<std::uint32_t>> rounds(count);
  std::vector<std::set<std::uint32_t>> taken;
  for (std::size_t step = 0; step < count; ++step) {
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < count; ++i) {
      const bool ready = !rounds[i] && std::ranges::none_of(conflicts, [&](const auto& conflict) {
        return conflict.later == i && !rounds[conflict.earlier];
      });
      if (ready && (!next || phase.transfers[i].words > phase.transfers[*next].words)) {
        next = i;
      }
    }
    std::uint32_t round = 0;
    for (const auto& conflict : conflicts) {
      if (conflict.later == *next) {
        round = std::max(round, *rounds[conflict.earlier] + 1);
      }
    }
    const std::vector<std::uint32_t> slots = slots_of(phase, *next);
    for (;; ++round) {
      if (taken.size() <= round) {
        taken.resize(round + 1);
      }
      if (std::ranges::none_of(slots, [&](std::uint32_t s) { return taken[round].contains(s); })) {
        break;
      }
    }
    taken[round].insert(slots.begin(), slots.end());
    rounds[*next] = round;
  }
  std::vector<std::uint32_t> result;
  for (const auto& round : rounds) {
    result.push_back(*round);
  }
  return result;
}

TEST(Rounds, FirstFitAsTheReferenceAssignsIt) {
  std::size_t with_dependencies = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SeededGenerator random(seed);
    const RandomPhase phase = draw_phase(random);
    const auto conflicts = detail::find_byte_conflicts(phase.transfers).conflicts;
    with_dependencies += conflicts.empty() ? 0U : 1U;
    const auto tiles = phase.tiles();
    const auto words = phase.words();
    const std::vector<std::uint32_t> rounds = detail::assign_rounds(tiles, words, conflicts, 16);
    ASSERT_EQ(rounds, reference_rounds(phase, conflicts)) << "seed " << seed;
    for (const auto& conflict : conflicts) {
      EXPECT_GT(rounds[conflict.later], rounds[conflict.earlier]) << "seed " << seed;
    }
  }
  EXPECT_GT(with_dependencies, 100u);
}

/// Rows for the model of rounds that only the words decide: a transfer's message and each of
/// its streams take its words, the streams 20 cycles after the message starts.
struct ModelRows {
  std::vector<detail::ReceiveSpan> receives;
  std::vector<detail::RowSpans> rows;

  explicit ModelRows(const RandomPhase& phase) {
    std::size_t receivers = 0;
    for (const PhaseTransfer& transfer : phase.transfers) {
      receivers += transfer.to.size();
    }
    receives.reserve(receivers);
    for (const PhaseTransfer& transfer : phase.transfers) {
      const std::size_t first = receives.size();
      for (std::size_t r = 0; r < transfer.to.size(); ++r) {
        receives.push_back(
            {20, 20 + transfer.words, 20, 20 + transfer.words, 30 + transfer.words, {}});
      }
      rows.push_back({0, transfer.words, 10 + transfer.words,
                      std::span(receives).subspan(first, transfer.to.size())});
    }
  }
};

/// Whether `rounds` keeps every two transfers that share a slot, or a dependency, apart, and
/// each transfer after those it depends on.
bool keeps_rounds(const RandomPhase& phase, const std::vector<detail::Conflict>& conflicts,
                  const std::vector<std::uint32_t>& rounds) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> taken;
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    for (const std::uint32_t slot : slots_of(phase, i)) {
      if (!taken.emplace(rounds[i], slot).second) {
        return false;
      }
    }
  }
  return std::ranges::all_of(conflicts, [&](const detail::Conflict& conflict) {
    return rounds[conflict.later] > rounds[conflict.earlier];
  });
}

// Re-coloured rounds are rounds still: no slot twice in a round, each transfer after those it
// depends on, never a longer model than the first colouring's, the same on every run. Their
// rounds taken in another order are the same rounds, on a model no longer than before.
TEST(Rounds, RecolouredRoundsStayRounds) {
  std::size_t fewer = 0;
  std::size_t ordered_shorter = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SeededGenerator random(seed);
    const RandomPhase phase = draw_phase(random);
    const auto conflicts = detail::find_byte_conflicts(phase.transfers).conflicts;
    const auto tiles = phase.tiles();
    const ModelRows model(phase);
    const std::vector<std::uint32_t> not_before(phase.transfers.size(), 0);
    const std::vector<std::uint32_t> first =
        detail::assign_rounds(tiles, phase.words(), conflicts, 16);
    const std::vector<std::uint32_t> recoloured =
        detail::recolour_rounds(tiles, model.rows, not_before, conflicts, first, 16, 20, 0).rounds;
    const std::vector<std::uint32_t> rounds =
        detail::recolour_rounds(tiles, model.rows, not_before, conflicts, first, 16, 20, 64).rounds;
    ASSERT_EQ(rounds,
              detail::recolour_rounds(tiles, model.rows, not_before, conflicts, first, 16, 20, 64)
                  .rounds);
    EXPECT_TRUE(keeps_rounds(phase, conflicts, rounds)) << "seed " << seed;
    // Ordered, two transfers share a round exactly where they shared one before.
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_EQ(rounds[i] == rounds[j], recoloured[i] == recoloured[j])
            << "seed " << seed << ", " << i << ", " << j;
      }
    }
    const auto length = [&](const std::vector<std::uint32_t>& r) {
      return detail::estimate_rounds(tiles, model.rows, not_before, r, 16).length;
    };
    EXPECT_LE(length(recoloured), length(first)) << "seed " << seed;
    EXPECT_LE(length(rounds), length(recoloured)) << "seed " << seed;
    fewer += length(recoloured) < length(first) ? 1U : 0U;
    ordered_shorter += length(rounds) < length(recoloured) ? 1U : 0U;
  }
  // Most draws hold phases that re-colouring shortens (151 to 158 of each 200 over seeds 1 to
  // 600), and some that the order of the rounds shortens further (8 to 21 of each 200 over
  // seeds 1 to 1000, where every stream's words land as long after its mux selection).
  EXPECT_GT(fewer, 100u);
  EXPECT_GT(ordered_shorter, 4u);
}

// The graph of transfers that may not share a round joins exactly the transfers that share a
// slot or a dependency; its search for one round fewer, from first fit, gives rounds again
// wherever it finds a colouring, down to the fewest the busiest slot allows.
TEST(Rounds, FewerRoundsStayRounds) {
  std::size_t fewer = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SeededGenerator random(seed);
    const RandomPhase phase = draw_phase(random);
    const auto conflicts = detail::find_byte_conflicts(phase.transfers).conflicts;
    const auto tiles = phase.tiles();
    const auto graph = detail::RoundConflicts::of(tiles, conflicts, 16, UINT64_MAX);
    ASSERT_TRUE(graph);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const std::vector<std::uint32_t> own = slots_of(phase, i);
      std::vector<std::uint32_t> expected;
      for (std::uint32_t j = 0; j < tiles.size(); ++j) {
        const std::vector<std::uint32_t> other = slots_of(phase, j);
        const bool share = std::ranges::any_of(
            own, [&](std::uint32_t slot) { return std::ranges::count(other, slot) != 0; });
        const bool depend = std::ranges::any_of(conflicts, [&](const detail::Conflict& c) {
          return (c.earlier == i && c.later == j) || (c.earlier == j && c.later == i);
        });
        if (j != i && (share || depend)) {
          expected.push_back(j);
        }
      }
      ASSERT_TRUE(std::ranges::equal(graph->neighbours(i), expected)) << "seed " << seed;
    }
    std::vector<std::uint32_t> rounds = detail::assign_rounds(tiles, phase.words(), conflicts, 16);
    detail::FixedSequence sequence;
    for (std::uint32_t count = *std::ranges::max_element(rounds); count > 0; --count) {
      std::uint64_t work = 1U << 20;
      auto found = detail::colour_in_fewer_rounds(*graph, conflicts, rounds, count, work, sequence);
      if (!found) {
        break;
      }
      ASSERT_TRUE(keeps_rounds(phase, conflicts, *found)) << "seed " << seed;
      ASSERT_LT(*std::ranges::max_element(*found), count) << "seed " << seed;
      ++fewer;
      rounds = *std::move(found);
    }
  }
  // First fit is often already as few as the search finds on phases this small: 8 to 21 of
  // each 200 draws over seeds 1 to 1600 came out fewer.
  EXPECT_GE(fewer, 4u);
}

// Point-to-point transfers between two sets of tiles colour in as many rounds as the busiest
// tile has transfers (König). First fit in description order often needs more; the search
// finds the fewest from it.
TEST(Rounds, FewerRoundsReachTheBusiestTile) {
  std::size_t above = 0;
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    SeededGenerator random(seed);
    RandomPhase phase;
    const std::size_t count = random.size_inclusive(20, 80);
    for (std::size_t i = 0; i < count; ++i) {
      PhaseTransfer transfer;
      transfer.from = random.u16(0, 6);
      transfer.to = {static_cast<std::uint16_t>(6 + random.u16(0, 6))};
      transfer.words = 8;
      phase.transfers.push_back(std::move(transfer));
      phase.reserved.emplace_back();
    }
    const auto tiles = phase.tiles();
    std::vector<std::uint32_t> busiest(12, 0);
    for (const TransferTiles& transfer : tiles) {
      ++busiest[transfer.sender];
      ++busiest[transfer.receivers.front()];
    }
    const std::uint32_t fewest = *std::ranges::max_element(busiest);
    std::vector<std::uint32_t> rounds = detail::assign_rounds(tiles, phase.words(), {}, 16);
    above += *std::ranges::max_element(rounds) + 1 > fewest ? 1U : 0U;
    const auto graph = detail::RoundConflicts::of(tiles, {}, 16, UINT64_MAX);
    ASSERT_TRUE(graph);
    detail::FixedSequence sequence;
    for (std::uint32_t next = *std::ranges::max_element(rounds); next >= fewest; --next) {
      std::uint64_t work = 1U << 22;
      auto found = detail::colour_in_fewer_rounds(*graph, {}, rounds, next, work, sequence);
      ASSERT_TRUE(found) << "seed " << seed << ", " << next << " rounds";
      rounds = *std::move(found);
    }
    EXPECT_TRUE(keeps_rounds(phase, {}, rounds)) << "seed " << seed;
  }
  // 7 to 18 of each 100 draws over seeds 1 to 800 needed more by first fit; the search reached
  // the busiest tile's count in every one.
  EXPECT_GE(above, 4u);
}

TEST(Rounds, AnAllToAllOfEqualBlocksIsALatinSquare) {
  for (const auto& [workload, group] :
       {std::pair{workloads::Workload::AllToAll16, std::size_t{16}},
        std::pair{workloads::Workload::AllToAll32, std::size_t{32}},
        std::pair{workloads::Workload::AllToAll64, std::size_t{64}}}) {
    const auto transfers =
        workloads::make_workload(board(), workload, 1472 / group * group * (group - 1), 1);
    std::vector<TransferTiles> tiles;
    std::vector<std::uint32_t> words;
    for (const PhaseTransfer& transfer : transfers) {
      tiles.push_back({transfer.from, {}, transfer.to});
      words.push_back(transfer.words);
    }
    const std::vector<std::uint32_t> rounds =
        detail::assign_rounds(tiles, words, {}, board().tile_count());
    // Every tile sends once and receives once in each of group - 1 rounds.
    ASSERT_EQ(*std::ranges::max_element(rounds) + 1, group - 1);
    std::set<std::pair<std::uint32_t, std::uint32_t>> sends;
    std::set<std::pair<std::uint32_t, std::uint32_t>> receives;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      EXPECT_TRUE(sends.emplace(rounds[i], transfers[i].from).second);
      EXPECT_TRUE(receives.emplace(rounds[i], transfers[i].to.front()).second);
    }
    EXPECT_EQ(sends.size(), transfers.size());
  }
}

// The default places regular shapes by rounds, close to the lower bound, and any phase exactly
// as the order it chose would. A phase of a few thousand receivers whose rounds do not fit it is
// small enough for auto to try every order and keep the shortest; a larger one of many
// transfers is packed. docs/placement-orders.md has the shapes at scale.
TEST(Rounds, AutoPlacesRegularShapesByRounds) {
  struct Case {
    workloads::Workload workload;
    std::size_t count;
    std::optional<PhaseOrder> chosen;
    double most;
  };
  const Case cases[] = {
      {workloads::Workload::AllToAll32, 4000, PhaseOrder::Rounds, 1.05},
      {workloads::Workload::Halo, 4000, PhaseOrder::Rounds, 1.05},
      // Written tile by tile, a gather and a scatter already stream back to back on every
      // tile: auto keeps the description's order.
      {workloads::Workload::Gather, 2000, PhaseOrder::Given, 1.01},
      {workloads::Workload::Scatter, 2000, PhaseOrder::Given, 1.03},
      {workloads::Workload::Random, 3000, std::nullopt, 1.2},
      {workloads::Workload::Paired, 1000, std::nullopt, 1.5},
      // 1.17 to 1.32 over seeds 1 to 8.
      {workloads::Workload::RandomShort, 10000, PhaseOrder::Packed, 1.4},
      // Eight tiles broadcasting to every other tile in blocks of 256, 11768 receivers: by
      // first fit 11 or 12 rounds, re-coloured 9 (1.132 to 1.144 over seeds 1 to 8, where the
      // best other order, earliest, takes about 1.24).
      {workloads::Workload::BroadcastAll, 11768, PhaseOrder::Rounds, 1.15},
      // The same with 30000 receivers, too many to try every order: coloured again 69 times and
      // placed by those rounds, which on the model end before earliest-longest's phase (1.116;
      // earliest-longest 1.207). Broadcasts to random tiles too, their rounds chained from
      // several first rounds (1.026; earliest-longest 1.036).
      {workloads::Workload::BroadcastAll, 30000, PhaseOrder::Rounds, 1.15},
      {workloads::Workload::Broadcast, 30000, PhaseOrder::Rounds, 1.05},
  };
  for (const Case& c : cases) {
    const auto transfers = workloads::make_workload(board(), c.workload, c.count, 7);
    const auto compiled = compile_phase(board(), transfers);
    ASSERT_TRUE(compiled) << compiled.error();
    if (c.chosen) {
      EXPECT_EQ(compiled->order, *c.chosen) << workloads::to_string(c.workload);
    }
    CompilePhaseOptions chosen;
    chosen.order = compiled->order;
    const auto alone = compile_phase(board(), transfers, chosen);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(alone->transfers, compiled->transfers) << workloads::to_string(c.workload);
    std::size_t receivers = 0;
    for (const PhaseTransfer& transfer : transfers) {
      receivers += transfer.to.size();
    }
    const bool small = receivers <= 16384;
    for (const PhaseOrder order : {PhaseOrder::Rounds, PhaseOrder::Packed,
                                   PhaseOrder::EarliestLongest, PhaseOrder::Earliest}) {
      if (compiled->order == PhaseOrder::Rounds || compiled->order == PhaseOrder::Given || !small) {
        break;
      }
      CompilePhaseOptions other;
      other.order = order;
      EXPECT_LE(compiled->programs.event_cycles,
                compile_phase(board(), transfers, other)->programs.event_cycles)
          << workloads::to_string(c.workload) << " against " << to_string(order);
    }
    const double ratio = static_cast<double>(compiled->programs.event_cycles) /
                         phase_length_lower_bound(board(), transfers);
    EXPECT_LE(ratio, c.most) << workloads::to_string(c.workload);
  }
}

}  // namespace
}  // namespace vantle_exchange
