// Transfers that touch the same bytes of a tile keep the description's order, in every placement
// order: the relations are checked pair by pair against the rows' own timing at the offsets the
// phase placed them at, and the conflict finder against a search over every pair.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/seeded_generator.hpp"
#include "phase/byte_conflicts.hpp"
#include "vantle_exchange/diagnostic.hpp"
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

PhaseTransfer transfer(std::uint16_t from, Tiles to, std::uint32_t words, std::uint32_t source,
                       std::uint32_t destination) {
  return {from, std::move(to), words, source, {destination}, false, 0};
}

CompilePhaseOptions with_order(PhaseOrder order) {
  CompilePhaseOptions options;
  options.order = order;
  return options;
}

/// The bytes [first, end) a transfer touches on `tile`, and whether it writes them there.
struct Touch {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool write = false;
  std::size_t receiver = 0;
};

std::optional<Touch> touch_on(const PhaseTransfer& t, std::uint16_t tile) {
  const std::uint64_t bytes = std::uint64_t{t.words} * (t.paired ? 8 : 4);
  if (t.from == tile) {
    return Touch{t.source_address, t.source_address + bytes, false, 0};
  }
  for (std::size_t r = 0; r < t.to.size(); ++r) {
    if (t.to[r] == tile) {
      const std::uint64_t first = t.destination_addresses.size() == 1 ? t.destination_addresses[0]
                                                                      : t.destination_addresses[r];
      return Touch{first, first + bytes, true, r};
    }
  }
  return std::nullopt;
}

bool share_a_byte(const Touch& a, const Touch& b) {
  return a.first < b.end && b.first < a.end;
}

Tiles tiles_of(const PhaseTransfer& t) {
  Tiles tiles = t.to;
  tiles.push_back(t.from);
  return tiles;
}

/// Where a placed transfer's rows touch memory, walked from its rows at its offset: the
/// sender's payload interval, and the cycle at which each receiver row selects the sender (the
/// format start for a paired receiver without a mux control).
struct RowCycles {
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::vector<std::uint32_t> selects;
};

RowCycles row_cycles(const PhaseTransfer& t, std::uint32_t offset) {
  const auto plan = t.paired ? board().paired_multicast(t.from, t.to, t.words)
                             : board().multicast(t.from, t.to, t.words, 0);
  EXPECT_TRUE(plan);
  const auto sender = scheduled_sender_timing(plan->sender, offset);
  EXPECT_TRUE(sender);
  RowCycles cycles{sender->payload_start, sender->payload_end, {}};
  for (const Row& row : plan->receivers) {
    const auto timing = receive_row_timing(row, offset);
    EXPECT_TRUE(timing);
    std::uint32_t select = timing->source_cycles.value_or(UINT32_MAX);
    if (timing->mode == ReceiveMode::Paired64) {
      select = std::min(select, *timing->format_start_cycles);
    }
    cycles.selects.push_back(select);
  }
  return cycles;
}

/// Every pair of transfers that breaks the description's order on a byte they share.
std::vector<std::string> broken_orders(std::span<const PhaseTransfer> phase,
                                       const CompiledPhase& compiled) {
  std::vector<RowCycles> rows;
  for (std::size_t i = 0; i < phase.size(); ++i) {
    rows.push_back(row_cycles(phase[i], compiled.transfers[i].offset));
    EXPECT_EQ(rows[i].payload_start, compiled.transfers[i].timing.payload_start);
  }
  std::vector<std::string> broken;
  for (std::size_t b = 0; b < phase.size(); ++b) {
    for (const std::uint16_t tile : tiles_of(phase[b])) {
      const Touch later = *touch_on(phase[b], tile);
      for (std::size_t a = 0; a < b; ++a) {
        const auto earlier = touch_on(phase[a], tile);
        if (!earlier || !share_a_byte(*earlier, later) || (!earlier->write && !later.write)) {
          continue;
        }
        const PhaseTransferTiming& done = compiled.transfers[a].timing;
        // Reading waits for the earlier write's horizon; writing waits for the earlier read's
        // payload end, or the earlier write's horizon.
        const std::uint32_t ready =
            earlier->write ? done.receiver_horizons[earlier->receiver] : done.payload_end;
        const std::uint32_t starts =
            later.write ? rows[b].selects[later.receiver] : rows[b].payload_start;
        if (starts < ready) {
          broken.push_back("transfers[" + std::to_string(b) + "] touches tile " +
                           std::to_string(tile) + " at " + std::to_string(starts) +
                           " before transfers[" + std::to_string(a) + "] is done at " +
                           std::to_string(ready));
        }
      }
    }
  }
  return broken;
}

/// The payload interval of the first send on a tile's program that carries words, decoded.
std::pair<std::uint32_t, std::uint32_t> first_payload(const std::vector<std::uint32_t>& program) {
  const auto decoded = diagnostic::diagnose_plan_program(program, std::nullopt);
  EXPECT_TRUE(decoded);
  for (const auto& instruction : decoded->instructions) {
    if (const auto* send = std::get_if<diagnostic::Send>(&instruction.operation);
        send && send->words != 0) {
      return {instruction.start_cycle, instruction.end_cycle};
    }
  }
  ADD_FAILURE() << "no payload in the program";
  return {0, 0};
}

// The README's relay: tile 274 receives three words and sends them on to tile 5. In the
// programs, tile 274's payload goes out only once its receiver row is over.
TEST(PhaseDependencies, TheRelaySendsOnlyWhatHasLanded) {
  const std::vector<PhaseTransfer> relay = {
      transfer(0, {274, 1286}, 3, 0x52040, 0x53080),
      transfer(274, {5}, 3, 0x53080, 0x60000),
  };
  for (const PhaseOrder order : phase_orders()) {
    const auto compiled = compile_phase(board(), relay, with_order(order));
    ASSERT_TRUE(compiled) << compiled.error();
    const std::uint32_t landed = compiled->transfers[0].timing.receiver_horizons[0];
    const auto [start, end] = first_payload(*compiled->programs.programs[274]);
    EXPECT_GE(start, landed) << to_string(order);
    EXPECT_EQ(start, compiled->transfers[1].timing.payload_start) << to_string(order);
    EXPECT_EQ(compiled->dependencies,
              (std::vector<PhaseDependency>{
                  {0, 1, 274, DependencyKind::ReadAfterWrite, 0x53080, 0x5308b}}));
    EXPECT_TRUE(compiled->overlaps.empty());
    EXPECT_EQ(to_string(compiled->dependencies[0]),
              "transfers[1] waits for transfers[0] on tile 274: read after write at bytes "
              "0x53080..0x5308b");
    EXPECT_TRUE(broken_orders(relay, *compiled).empty()) << to_string(order);
  }
}

// Each kind of conflict on two transfers. The later transfer is the longer one, so that the
// earliest-longest order would take it first were it free to.
TEST(PhaseDependencies, EachKindOfConflictKeepsTheDescriptionsOrder) {
  struct Case {
    const char* name;
    std::vector<PhaseTransfer> phase;
    DependencyKind kind;
  };
  const std::vector<Case> cases = {
      {"read after write",
       {transfer(0, {274}, 200, 0x50000, 0x60000), transfer(274, {5}, 400, 0x60000, 0x70000)},
       DependencyKind::ReadAfterWrite},
      {"write after read",
       {transfer(274, {5}, 200, 0x60000, 0x70000), transfer(0, {274}, 400, 0x50000, 0x60000)},
       DependencyKind::WriteAfterRead},
      {"write after write",
       {transfer(0, {274}, 200, 0x50000, 0x60000), transfer(9, {274}, 400, 0x50000, 0x60000)},
       DependencyKind::WriteAfterWrite},
  };
  for (const Case& c : cases) {
    for (const PhaseOrder order : phase_orders()) {
      const std::string name = std::string(c.name) + ", " + std::string(to_string(order));
      const auto compiled = compile_phase(board(), c.phase, with_order(order));
      ASSERT_TRUE(compiled) << name << ": " << compiled.error();
      ASSERT_EQ(compiled->dependencies.size(), 1u) << name;
      EXPECT_EQ(compiled->dependencies[0].kind, c.kind) << name;
      EXPECT_EQ(compiled->dependencies[0].tile, 274u) << name;
      EXPECT_TRUE(broken_orders(c.phase, *compiled).empty()) << name;
      EXPECT_EQ(compiled->overlaps.size(), c.kind == DependencyKind::WriteAfterWrite ? 1u : 0u);
      EXPECT_GE(compiled->programs.event_cycles, phase_length_lower_bound(board(), c.phase));
    }
  }
}

// A chain of relays, and a tree of relays over the whole board: tile k passes what it received
// on to tiles 2k + 1 and 2k + 2. Every relay sends only after its own delivery.
TEST(PhaseDependencies, ChainsAndTreesOfRelaysSendAfterTheirDelivery) {
  std::vector<PhaseTransfer> chain;
  for (std::uint16_t tile = 0; tile < 40; ++tile) {
    chain.push_back(transfer(tile, {static_cast<std::uint16_t>(tile + 1)}, 64, 0x40000, 0x40000));
  }
  std::vector<PhaseTransfer> tree;
  for (std::uint16_t tile = 0; 2 * tile + 1 < board().tile_count(); ++tile) {
    Tiles to = {static_cast<std::uint16_t>(2 * tile + 1)};
    if (2 * tile + 2 < board().tile_count()) {
      to.push_back(static_cast<std::uint16_t>(2 * tile + 2));
    }
    tree.push_back(transfer(tile, std::move(to), 100, 0x40000, 0x40000));
  }
  for (const auto& [name, phase] : {std::pair{"chain", chain}, std::pair{"tree", tree}}) {
    for (const PhaseOrder order : phase_orders()) {
      const auto compiled = compile_phase(board(), phase, with_order(order));
      ASSERT_TRUE(compiled) << name << ": " << compiled.error();
      EXPECT_EQ(compiled->dependencies.size(), phase.size() - 1) << name;
      EXPECT_EQ(broken_orders(phase, *compiled), std::vector<std::string>{})
          << name << ", " << to_string(order);
      // The chain is as long as its relays one after the other, and the bound knows it.
      const std::uint32_t bound = phase_length_lower_bound(board(), phase);
      EXPECT_GE(compiled->programs.event_cycles, bound);
      EXPECT_GT(bound, compiled->transfers[0].timing.horizon * (phase == chain ? 20u : 5u));
    }
  }
}

/// A random phase among a few tiles and a few buffers, so that conflicts are common: ordinary
/// multicasts of 1 to 48 words, and now and then a paired transfer to a complete pair.
std::vector<PhaseTransfer> crowded_phase(SeededGenerator& random, std::size_t count) {
  constexpr std::uint16_t TILES = 8;
  constexpr std::uint32_t BUFFERS[] = {0x40000, 0x40040, 0x40100, 0x40180};
  const auto buffer = [&] { return BUFFERS[random.u32(0, 4)] + 4 * random.u32(0, 8); };
  std::vector<PhaseTransfer> phase;
  while (phase.size() < count) {
    PhaseTransfer t;
    t.from = random.u16(0, TILES);
    if (random.u32(0, 6) == 0) {
      const auto first = static_cast<std::uint16_t>(2 * random.u16(0, TILES / 2));
      if (first == t.from || first + 1 == t.from) {
        continue;
      }
      t.paired = true;
      t.to = {first, static_cast<std::uint16_t>(first + 1)};
      t.words = random.u32_inclusive(64, 80);
      t.source_address = buffer() & ~7u;
      t.destination_addresses = {buffer() & ~7u};
      if (!board().paired_multicast(t.from, t.to, t.words)) {
        continue;
      }
    } else {
      const std::size_t receivers = random.size_inclusive(1, 3);
      while (t.to.size() < receivers) {
        const std::uint16_t tile = random.u16(0, TILES);
        if (tile != t.from && std::ranges::count(t.to, tile) == 0) {
          t.to.push_back(tile);
        }
      }
      t.words = random.u32_inclusive(1, 48);
      t.source_address = buffer();
      for (std::size_t r = 0; r < t.to.size(); ++r) {
        t.destination_addresses.push_back(buffer());
      }
    }
    t.not_before = random.u32(0, 4) == 0 ? random.u32(0, 2000) : 0;
    phase.push_back(std::move(t));
  }
  return phase;
}

TEST(PhaseDependencies, RandomPhasesKeepTheOrderOnEverySharedByte) {
  std::size_t conflicts = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SeededGenerator random(seed);
    const auto phase = crowded_phase(random, 30);
    const std::uint32_t bound = phase_length_lower_bound(board(), phase);
    for (const PhaseOrder order : phase_orders()) {
      const auto compiled = compile_phase(board(), phase, with_order(order));
      ASSERT_TRUE(compiled) << "seed " << seed << ": " << compiled.error();
      EXPECT_EQ(broken_orders(phase, *compiled), std::vector<std::string>{})
          << "seed " << seed << ", " << to_string(order);
      EXPECT_GE(compiled->programs.event_cycles, bound) << "seed " << seed;
      conflicts += compiled->dependencies.size();
    }
  }
  EXPECT_GT(conflicts, 40u * 3 * 10);
}

// Without shared bytes nothing waits: the phases compile as they did before any transfer could
// wait, which in the given order is the builder driven in turn (the benchmark workloads are
// compared with the earlier compiler in every order outside the tests).
TEST(PhaseDependencies, PhasesWithoutSharedBytesWaitForNothing) {
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    SeededGenerator random(seed);
    auto phase = crowded_phase(random, 30);
    for (std::size_t i = 0; i < phase.size(); ++i) {
      // Every transfer reads and writes a kilobyte of its own, the same on every receiver.
      const auto own = static_cast<std::uint32_t>(0x20000 + 0x400 * i);
      phase[i].source_address = own;
      for (std::uint32_t& destination : phase[i].destination_addresses) {
        destination = own + 0x10000;
      }
    }
    const auto compiled = compile_phase(board(), phase, with_order(PhaseOrder::Given));
    ASSERT_TRUE(compiled) << compiled.error();
    EXPECT_TRUE(compiled->dependencies.empty());
    PhaseProgramBuilder builder(board().tile_count());
    for (std::size_t i = 0; i < phase.size(); ++i) {
      const PhaseTransfer& t = phase[i];
      auto plan = t.paired ? board().paired_multicast(t.from, t.to, t.words)
                           : board().multicast(t.from, t.to, t.words, 0);
      ASSERT_TRUE(plan);
      ASSERT_TRUE(patch_sender_address(plan->sender, t.source_address));
      for (std::size_t r = 0; r < plan->receivers.size(); ++r) {
        ASSERT_TRUE(patch_receiver_address(plan->receivers[r], t.destination_addresses.back()));
      }
      const Tiles reserved = t.paired ? Tiles{*board().paired_logical(t.from)} : Tiles{};
      const auto placed =
          builder.place_transfer(t.from, reserved, t.to, *plan, t.words, t.not_before);
      ASSERT_TRUE(placed);
      EXPECT_EQ(*placed, compiled->transfers[i]) << "seed " << seed << ", transfers[" << i << "]";
    }
    EXPECT_EQ(std::move(builder).finish(), compiled->programs);
  }
}

// The finder against every pair: each dependency is a real conflict with the bytes both touch,
// and every conflicting pair is ordered by a chain of dependencies on its tile.
TEST(PhaseDependencies, TheFinderOrdersEveryConflictingPair) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    SeededGenerator random(seed);
    const auto phase = crowded_phase(random, 40);
    const auto found = detail::find_byte_conflicts(phase);
    // Per tile, which transfers each transfer waits for directly.
    std::map<std::pair<std::uint16_t, std::size_t>, std::vector<std::size_t>> waits;
    for (const detail::Conflict& conflict : found.conflicts) {
      const PhaseDependency d = conflict.dependency();
      ASSERT_LT(d.earlier, d.later);
      const auto a = touch_on(phase[d.earlier], d.tile);
      const auto b = touch_on(phase[d.later], d.tile);
      ASSERT_TRUE(a && b && share_a_byte(*a, *b)) << to_string(d);
      const DependencyKind kind = !b->write  ? DependencyKind::ReadAfterWrite
                                  : a->write ? DependencyKind::WriteAfterWrite
                                             : DependencyKind::WriteAfterRead;
      EXPECT_EQ(d.kind, kind) << to_string(d);
      EXPECT_EQ(d.first_byte, std::max(a->first, b->first));
      EXPECT_EQ(d.last_byte + 1, std::min(a->end, b->end));
      waits[{d.tile, d.later}].push_back(d.earlier);
    }
    const auto ordered = [&](std::uint16_t tile, std::size_t earlier, std::size_t later) {
      std::set<std::size_t> seen;
      std::vector<std::size_t> open = {later};
      while (!open.empty()) {
        const std::size_t at = open.back();
        open.pop_back();
        for (const std::size_t before : waits[{tile, at}]) {
          if (before == earlier) {
            return true;
          }
          if (before > earlier && seen.insert(before).second) {
            open.push_back(before);
          }
        }
      }
      return false;
    };
    for (std::size_t b = 0; b < phase.size(); ++b) {
      for (const std::uint16_t tile : tiles_of(phase[b])) {
        for (std::size_t a = 0; a < b; ++a) {
          const auto earlier = touch_on(phase[a], tile);
          const Touch later = *touch_on(phase[b], tile);
          if (earlier && share_a_byte(*earlier, later) && (earlier->write || later.write)) {
            EXPECT_TRUE(ordered(tile, a, b)) << "seed " << seed << ": transfers[" << a
                                             << "] and transfers[" << b << "] on tile " << tile;
          }
        }
      }
    }
  }
}

// A write covers two later ones that overlap each other: each write is reported with the write
// that next overwrites some of its bytes, the two later ones included.
TEST(PhaseDependencies, OverlapsPairEachWriteWithTheNextOneOverIt) {
  const std::vector<PhaseTransfer> phase = {
      transfer(0, {274}, 64, 0x50000, 0x60000),  // bytes 0x60000..0x600ff
      transfer(1, {274}, 16, 0x50000, 0x60010),  // 0x60010..0x6004f
      transfer(2, {274}, 16, 0x50000, 0x60040),  // 0x60040..0x6007f
  };
  const auto found = detail::find_byte_conflicts(phase);
  EXPECT_EQ(found.overlaps, (std::vector<DestinationOverlap>{{0, 1, 274, 0x60010, 0x6004f},
                                                             {0, 2, 274, 0x60040, 0x6007f},
                                                             {1, 2, 274, 0x60040, 0x6004f}}));
}

// Bytes that run past what the row's address field reaches are refused with the transfer and
// receiver at fault; bytes that end on the last reachable byte are not.
TEST(PhaseDependencies, BytesPastTheEndOfTileMemoryAreRefused) {
  struct Case {
    const char* name;
    PhaseTransfer broken;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"destination", transfer(0, {1}, 4148, 0x0, 0xFFFFC),
       "transfers[1].to[0]: destination bytes 0xffffc..0x1040cb run past the end of tile memory "
       "(0xfffff)"},
      {"second destination",
       {0, {1, 2}, 9, 0x0, {0x60000, 0xFFFE0}, false, 0},
       "transfers[1].to[1]: destination bytes 0xfffe0..0x100003 run past the end of tile memory "
       "(0xfffff)"},
      {"source", transfer(0, {1}, 2, 0xFFFFC, 0x0),
       "transfers[1]: source bytes 0xffffc..0x100003 run past the end of tile memory (0xfffff)"},
      {"paired source",
       {0, {2, 3}, 64, 0x1FFF00, {0x0}, true, 0},
       "transfers[1]: source bytes 0x1fff00..0x2000ff run past the end of tile memory "
       "(0x1fffff)"},
  };
  for (const Case& c : cases) {
    const std::vector<PhaseTransfer> phase = {transfer(5, {6}, 4, 0x0, 0x0), c.broken};
    const auto compiled = compile_phase(board(), phase);
    ASSERT_FALSE(compiled) << c.name;
    EXPECT_EQ(to_string(compiled.error()), c.text) << c.name;
    EXPECT_TRUE(compiled.error().out_of_range) << c.name;
  }
  const std::vector<PhaseTransfer> at_the_end = {transfer(0, {1}, 4, 0xFFFF0, 0xFFFF0),
                                                 {4, {2, 3}, 64, 0x1FFE00, {0xFFE00}, true, 0}};
  EXPECT_TRUE(compile_phase(board(), at_the_end));
}

}  // namespace
}  // namespace vantle_exchange
