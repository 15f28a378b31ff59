// The ordered modes keep their pending transfers in a queue keyed by stale lower bounds, and a
// bound that is too high still yields valid programs: only a brute-force order shows whether the
// queue picks the right transfer. The reference here searches every pending transfer exactly at
// every step, through the builder's public interface, and places the one with the smallest key.
//
// The queue takes a stale searched offset to be a bound, which holds only while a transfer's
// search never falls as placements are added. It does fall now and then, by a cycle or two (seed
// 484, earliest: transfers[4] from 643 to 642 at step 16); the queue may then take the transfer
// late. A divergence therefore says whether the transfer that should have gone next had such a
// fall behind it, or whether a bound was simply too high.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/seeded_generator.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange {
namespace {

using checks::SeededGenerator;
using Tiles = std::vector<std::uint16_t>;

const Topology& board() {
  static const Topology topology = Topology::dorn();
  return topology;
}

/// A few receiving pairs anywhere on the board, so that every tile is contested and paired
/// transfers find complete pairs to send to.
Tiles draw_pairs(SeededGenerator& random) {
  Tiles tiles;
  const std::size_t pairs = random.size_inclusive(2, 4);
  while (tiles.size() < 2 * pairs) {
    const std::uint16_t tile = random.u16(0, board().tile_count());
    const std::uint16_t partner = *board().paired_logical(tile);
    if (std::ranges::count(tiles, tile) == 0 && std::ranges::count(tiles, partner) == 0) {
      tiles.push_back(tile);
      tiles.push_back(partner);
    }
  }
  return tiles;
}

/// 8 to 40 transfers among the pairs' tiles: a fifth held back by `not_before`, a fifth paired.
/// In half of the phases the addresses come from four small buffers, so that transfers relay,
/// overwrite and read each other's bytes; in the others they rarely meet.
std::vector<PhaseTransfer> draw_phase(SeededGenerator& random) {
  const Tiles tiles = draw_pairs(random);
  const bool sharing = random.boolean();
  const auto address = [&](std::uint32_t base) {
    return sharing ? 0x40000 + 0x800 * random.u32(0, 4) + 8 * random.u32(0, 16)
                   : base + 8 * random.u32(0, 0x4000);
  };
  const auto tile = [&] { return tiles[random.u32(0, static_cast<std::uint32_t>(tiles.size()))]; };
  std::vector<PhaseTransfer> phase(random.size_inclusive(8, 40));
  for (PhaseTransfer& t : phase) {
    do {
      t = PhaseTransfer{};
      t.from = tile();
      t.paired = random.u32(0, 5) == 0;
      const std::size_t receivers = random.size_inclusive(1, t.paired ? 2 : 3);
      for (int tries = 0; tries < 20 && t.to.size() < (t.paired ? 2 : 1) * receivers; ++tries) {
        const std::uint16_t to = tile();
        const std::uint16_t partner = *board().paired_logical(to);
        if (to == t.from || std::ranges::count(t.to, to) != 0 ||
            (t.paired && (partner == t.from || std::ranges::count(t.to, partner) != 0))) {
          continue;
        }
        t.to.push_back(to);
        if (t.paired) {
          t.to.push_back(partner);
        }
      }
      t.words = t.paired ? random.u32_inclusive(64, 160) : random.u32_inclusive(1, 200);
      t.source_address = address(0);
      t.destination_addresses = {address(0x80000)};
      t.not_before = random.u32(0, 5) == 0 ? random.u32(0, 1500) : 0;
    } while (t.to.empty() || !(t.paired ? board().paired_multicast(t.from, t.to, t.words)
                                        : board().multicast(t.from, t.to, t.words, 0)));
  }
  return phase;
}

struct Prepared {
  MulticastPlan plan;
  Tiles reserved;
};

Prepared prepare(const PhaseTransfer& t) {
  auto plan = t.paired ? board().paired_multicast(t.from, t.to, t.words)
                       : board().multicast(t.from, t.to, t.words, 0);
  EXPECT_TRUE(plan);
  EXPECT_TRUE(patch_sender_address(plan->sender, t.source_address));
  for (Row& row : plan->receivers) {
    EXPECT_TRUE(patch_receiver_address(row, t.destination_addresses.front()));
  }
  return {*std::move(plan), t.paired ? Tiles{*board().paired_logical(t.from)} : Tiles{}};
}

/// The cycles from a transfer's offset to where its row on `tile` starts touching memory: the
/// sender's first payload send, or a receiver's mux selection.
std::uint32_t touch_start(const PhaseTransfer& t, const Prepared& prepared, std::uint16_t tile) {
  if (tile == t.from) {
    return sender_row_timing(prepared.plan.sender, 0)->start_cycles;
  }
  const auto row = static_cast<std::size_t>(std::ranges::find(t.to, tile) - t.to.begin());
  const auto base = receive_row_timing(prepared.plan.receivers[row], 0);
  return scheduled_receive_window(*base, 0, t.words, std::nullopt)->source_start;
}

/// The phase cycle by which a placed transfer is done with the bytes of `tile`: the sender's
/// payload end, or a receiver row's horizon.
std::uint32_t touch_end(const PhaseTransfer& t, const PlacedTransfer& placed, std::uint16_t tile) {
  if (tile == t.from) {
    return placed.timing.payload_end;
  }
  const auto row = static_cast<std::size_t>(std::ranges::find(t.to, tile) - t.to.begin());
  return placed.timing.receiver_horizons[row];
}

/// What the reference found: every transfer's placement and the programs, or where the
/// compiled phase first placed a transfer elsewhere than the brute-force order does.
struct Reference {
  std::vector<PlacedTransfer> placed;
  std::optional<PhasePrograms> programs;
  std::string divergence;
};

/// Places the phase in the brute-force order. At every step every pending transfer (all it
/// depends on placed) is searched from its start bound; the smallest key goes next, at its
/// exact offset. `compiled` gives the dependencies, and the offsets to compare each step's
/// choice with, so that the first divergence is named with the step's whole picture.
Reference place_by_brute_force(std::span<const PhaseTransfer> phase, PhaseOrder order,
                               const CompiledPhase& compiled) {
  const std::uint32_t window_shift = order == PhaseOrder::EarliestLongest ? 4 : 0;
  std::vector<Prepared> prepared;
  for (const PhaseTransfer& t : phase) {
    prepared.push_back(prepare(t));
  }
  std::vector<std::vector<const PhaseDependency*>> waits(phase.size());
  for (const PhaseDependency& dependency : compiled.dependencies) {
    waits[dependency.later].push_back(&dependency);
  }
  Reference reference;
  std::vector<std::optional<PlacedTransfer>> placed(phase.size());
  // The latest exact offset each transfer had at an earlier step: the queue may still hold it
  // as the transfer's key when the search has since fallen below it.
  std::vector<std::uint32_t> latest(phase.size(), 0);
  PhaseProgramBuilder builder(board().tile_count());
  for (std::size_t step = 0; step < phase.size(); ++step) {
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::size_t>;
    std::optional<Key> best;
    std::vector<std::uint32_t> offsets(phase.size(), 0);
    std::vector<bool> pending(phase.size(), false);
    for (std::size_t i = 0; i < phase.size(); ++i) {
      const PhaseTransfer& t = phase[i];
      if (placed[i] || std::ranges::any_of(waits[i], [&](const PhaseDependency* dependency) {
            return !placed[dependency->earlier];
          })) {
        continue;
      }
      pending[i] = true;
      std::uint32_t start = t.not_before;
      for (const PhaseDependency* dependency : waits[i]) {
        const std::uint32_t done =
            touch_end(phase[dependency->earlier], *placed[dependency->earlier], dependency->tile);
        const std::uint32_t lead = touch_start(t, prepared[i], dependency->tile);
        start = std::max(start, done > lead ? done - lead : 0);
      }
      const auto offset = builder.earliest_transfer_offset(t.from, prepared[i].reserved, t.to,
                                                           prepared[i].plan, t.words, start);
      EXPECT_TRUE(offset) << "transfers[" << i << "] at step " << step << ": " << offset.error();
      if (!offset) {
        return reference;
      }
      offsets[i] = *offset;
      const Key key{*offset >> window_shift,
                    order == PhaseOrder::EarliestLongest ? UINT32_MAX - t.words : 0, i};
      best = best ? std::min(*best, key) : key;
    }
    const std::size_t next = std::get<2>(*best);
    if (reference.divergence.empty() && offsets[next] != compiled.transfers[next].offset) {
      std::ostringstream text;
      text << "step " << step << ": transfers[" << next << "] goes next at " << offsets[next]
           << (offsets[next] < latest[next] ? " (down from " + std::to_string(latest[next]) + ")"
                                            : " (its search never fell)")
           << ", compiled at " << compiled.transfers[next].offset
           << "; pending at their compiled offsets:";
      for (std::size_t i = 0; i < phase.size(); ++i) {
        if (pending[i] && offsets[i] == compiled.transfers[i].offset) {
          text << " " << i;
        }
      }
      reference.divergence = text.str();
    }
    for (std::size_t i = 0; i < phase.size(); ++i) {
      latest[i] = std::max(latest[i], offsets[i]);
    }
    const PhaseTransfer& t = phase[next];
    auto timing = builder.append_transfer_at(t.from, prepared[next].reserved, t.to,
                                             prepared[next].plan, offsets[next], t.words);
    EXPECT_TRUE(timing) << "transfers[" << next << "]: " << timing.error();
    if (!timing) {
      return reference;
    }
    placed[next] = PlacedTransfer{offsets[next], *std::move(timing)};
  }
  for (auto& transfer : placed) {
    reference.placed.push_back(*std::move(transfer));
  }
  auto programs = std::move(builder).finish();
  EXPECT_TRUE(programs) << programs.error();
  if (programs) {
    reference.programs = *std::move(programs);
  }
  return reference;
}

std::uint64_t seed_count() {
  // VANTLE_EXCHANGE_SEED_SWEEP runs more seeds.
  const char* configured = std::getenv("VANTLE_EXCHANGE_SEED_SWEEP");
  return configured != nullptr ? std::stoull(configured) : 200;
}

TEST(PhaseQueue, PlacesThePendingTransferWithTheSmallestExactKey) {
  std::size_t dependencies = 0;
  std::size_t paired = 0;
  std::size_t held_back = 0;
  for (std::uint64_t seed = 1; seed <= seed_count(); ++seed) {
    SeededGenerator random(seed);
    const std::vector<PhaseTransfer> phase = draw_phase(random);
    for (const PhaseOrder order : {PhaseOrder::Earliest, PhaseOrder::EarliestLongest}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << to_string(order));
      CompilePhaseOptions options;
      options.order = order;
      const auto compiled = compile_phase(board(), phase, options);
      ASSERT_TRUE(compiled) << compiled.error();
      const Reference reference = place_by_brute_force(phase, order, *compiled);
      ASSERT_EQ(reference.placed.size(), phase.size());
      EXPECT_EQ(reference.divergence, "");
      EXPECT_EQ(reference.placed, compiled->transfers);
      EXPECT_EQ(reference.programs, compiled->programs);
      dependencies += compiled->dependencies.size();
    }
    paired += static_cast<std::size_t>(std::ranges::count_if(phase, &PhaseTransfer::paired));
    held_back += static_cast<std::size_t>(
        std::ranges::count_if(phase, [](const PhaseTransfer& t) { return t.not_before != 0; }));
  }
  // The phases do wait, pair and hold back transfers.
  EXPECT_GT(dependencies, seed_count());
  EXPECT_GT(paired, seed_count());
  EXPECT_GT(held_back, seed_count());
}

}  // namespace
}  // namespace vantle_exchange
