// The placement orders of compile_phase and the phase length's lower bound, on small random
// phases of every workload: programs that decode and validate, the same output for the same
// input, `not_before` honoured, and a bound that no compiled phase beats.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/seeded_generator.hpp"
#include "test_support.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/phase.hpp"

namespace vantle_exchange {
namespace {

using checks::SeededGenerator;

const Topology& board() {
  static const Topology topology = Topology::dorn();
  return topology;
}

std::vector<std::uint16_t> distinct_tiles(SeededGenerator& random, std::uint16_t pool,
                                          std::size_t count, std::uint16_t excluded) {
  std::vector<std::uint16_t> tiles;
  while (tiles.size() < count) {
    const std::uint16_t tile = random.u16(0, pool);
    if (tile != excluded && std::ranges::count(tiles, tile) == 0) {
      tiles.push_back(tile);
    }
  }
  return tiles;
}

// Every transfer may be held back: a fifth of them start no earlier than a random cycle.
std::uint32_t some_not_before(SeededGenerator& random) {
  return random.u32(0, 5) == 0 ? random.u32(0, 3000) : 0;
}

PhaseTransfer multicast(SeededGenerator& random, std::uint16_t pool, std::size_t receivers) {
  PhaseTransfer transfer;
  transfer.from = random.u16(0, pool);
  transfer.to = distinct_tiles(random, pool, receivers, transfer.from);
  transfer.words = random.u32_inclusive(1, 256);
  transfer.source_address = 4 * random.u32(0, 0x8000);
  transfer.destination_addresses = {0x40000 + 4 * random.u32(0, 0x8000)};
  transfer.not_before = some_not_before(random);
  return transfer;
}

struct Workload {
  const char* name;
  std::vector<PhaseTransfer> (*make)(SeededGenerator&);
};

const Workload WORKLOADS[] = {
    {"random",
     [](SeededGenerator& random) {
       std::vector<PhaseTransfer> phase;
       for (int i = 0; i < 300; ++i) {
         phase.push_back(multicast(random, 1472, random.size_inclusive(1, 4)));
       }
       return phase;
     }},
    {"crowded",
     [](SeededGenerator& random) {
       std::vector<PhaseTransfer> phase;
       for (int i = 0; i < 200; ++i) {
         phase.push_back(multicast(random, 64, random.size_inclusive(1, 4)));
       }
       return phase;
     }},
    {"ring",
     [](SeededGenerator& random) {
       std::vector<PhaseTransfer> phase;
       const std::uint16_t tiles = random.u16(2, 200);
       for (std::uint32_t round = 0; round < 3; ++round) {
         for (std::uint16_t tile = 0; tile < tiles; ++tile) {
           phase.push_back(PhaseTransfer{.from = tile,
                                         .to = {static_cast<std::uint16_t>((tile + 1) % tiles)},
                                         .words = 64,
                                         .source_address = round * 256,
                                         .destination_addresses = {0x80000 + round * 256},
                                         .paired = false,
                                         .not_before = some_not_before(random)});
         }
       }
       return phase;
     }},
    {"broadcast",
     [](SeededGenerator& random) {
       std::vector<PhaseTransfer> phase;
       for (int i = 0; i < 6; ++i) {
         phase.push_back(multicast(random, 1472, random.size_inclusive(16, 300)));
       }
       return phase;
     }},
    {"paired",
     [](SeededGenerator& random) {
       std::vector<PhaseTransfer> phase;
       while (phase.size() < 100) {
         PhaseTransfer transfer;
         transfer.paired = true;
         transfer.from = random.u16(0, 1472);
         const std::uint16_t partner = *board().paired_logical(transfer.from);
         const std::size_t pairs = random.size_inclusive(1, 3);
         while (transfer.to.size() < 2 * pairs) {
           const std::uint16_t first = random.u16(0, 1472);
           if (first != transfer.from && first != partner &&
               std::ranges::count(transfer.to, first) == 0) {
             transfer.to.push_back(first);
             transfer.to.push_back(*board().paired_logical(first));
           }
         }
         transfer.words = random.u32_inclusive(64, 400);
         if (!board().paired_multicast(transfer.from, transfer.to, transfer.words)) {
           continue;
         }
         transfer.source_address = 8 * random.u32(0, 0x4000);
         transfer.destination_addresses = {0x40000 + 8 * random.u32(0, 0x4000)};
         transfer.not_before = some_not_before(random);
         phase.push_back(std::move(transfer));
       }
       return phase;
     }},
};

CompilePhaseOptions with_order(PhaseOrder order) {
  CompilePhaseOptions options;
  options.order = order;
  return options;
}

void expect_programs_decode(const PhasePrograms& phase) {
  for (std::size_t tile = 0; tile < phase.programs.size(); ++tile) {
    if (!phase.programs[tile]) {
      continue;
    }
    const auto decoded = diagnostic::diagnose_plan_program(*phase.programs[tile], std::nullopt);
    ASSERT_TRUE(decoded) << "tile " << tile << ": " << decoded.error();
    EXPECT_EQ(decoded->event_cycles, phase.tile_event_cycles[tile]) << "tile " << tile;
    for (const auto& instruction : decoded->instructions) {
      EXPECT_FALSE(std::holds_alternative<diagnostic::Unknown>(instruction.operation))
          << "tile " << tile << " word " << instruction.word_offset;
    }
  }
}

TEST(PhaseOrder, NamesRoundTrip) {
  ASSERT_EQ(phase_orders().size(), 6u);
  for (const PhaseOrder order : phase_orders()) {
    EXPECT_EQ(phase_order_from_string(to_string(order)), order);
  }
  EXPECT_EQ(to_string(PhaseOrder::Given), "given");
  EXPECT_EQ(to_string(PhaseOrder::Earliest), "earliest");
  EXPECT_EQ(to_string(PhaseOrder::EarliestLongest), "earliest-longest");
  EXPECT_EQ(to_string(PhaseOrder::Rounds), "rounds");
  EXPECT_EQ(to_string(PhaseOrder::Auto), "auto");
  EXPECT_EQ(to_string(PhaseOrder::Packed), "packed");
  EXPECT_EQ(phase_order_from_string("fastest"), std::nullopt);
}

TEST(PhaseOrder, DefaultChoosesByTheShapeOfThePhase) {
  EXPECT_EQ(CompilePhaseOptions{}.order, PhaseOrder::Auto);
}

// Every order on random phases of every workload: the programs decode and validate (finish
// validates each against its schedule), the same input gives the same output, every transfer
// starts at or after its not_before and is reported at its own index, and the lower bound is
// never above the achieved length.
TEST(PhaseOrder, EveryOrderCompilesEveryWorkload) {
  for (const Workload& workload : WORKLOADS) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SeededGenerator random(seed);
      const std::vector<PhaseTransfer> phase = workload.make(random);
      const std::uint32_t bound = phase_length_lower_bound(board(), phase);
      for (const PhaseOrder order : phase_orders()) {
        SCOPED_TRACE(std::string(workload.name) + " seed " + std::to_string(seed) + " order " +
                     std::string(to_string(order)));
        const auto compiled = compile_phase(board(), phase, with_order(order));
        ASSERT_TRUE(compiled) << compiled.error();
        ASSERT_EQ(compiled->transfers.size(), phase.size());
        EXPECT_GE(compiled->searches, phase.size());
        EXPECT_LE(bound, compiled->programs.event_cycles);
        for (std::size_t i = 0; i < phase.size(); ++i) {
          const PlacedTransfer& placed = compiled->transfers[i];
          EXPECT_GE(placed.offset, phase[i].not_before) << "transfer " << i;
          EXPECT_EQ(placed.timing.receiver_horizons.size(), phase[i].to.size()) << "transfer " << i;
          EXPECT_LE(placed.timing.horizon, compiled->programs.event_cycles) << "transfer " << i;
        }
        expect_programs_decode(compiled->programs);
        const auto again = compile_phase(board(), phase, with_order(order));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *compiled);
      }
    }
  }
}

// The given order places each transfer in turn at its earliest offset: compiling a phase whose
// transfers share no bytes is the same as driving the builder by hand.
TEST(PhaseOrder, GivenOrderIsTheBuilderDrivenInTurn) {
  SeededGenerator random(7);
  auto phase = WORKLOADS[1].make(random);
  // Sources lie below 0x20000 and nothing writes there; each transfer gets a kilobyte of its own.
  for (std::size_t i = 0; i < phase.size(); ++i) {
    phase[i].destination_addresses = {static_cast<std::uint32_t>(0x40000 + 0x400 * i)};
  }
  const auto compiled = compile_phase(board(), phase, with_order(PhaseOrder::Given));
  ASSERT_TRUE(compiled) << compiled.error();
  EXPECT_TRUE(compiled->dependencies.empty());
  EXPECT_EQ(compiled->searches, phase.size());
  PhaseProgramBuilder builder(board().tile_count());
  for (std::size_t i = 0; i < phase.size(); ++i) {
    const PhaseTransfer& transfer = phase[i];
    auto plan = board().multicast(transfer.from, transfer.to, transfer.words, 0);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(patch_sender_address(plan->sender, transfer.source_address));
    for (Row& row : plan->receivers) {
      ASSERT_TRUE(patch_receiver_address(row, transfer.destination_addresses.front()));
    }
    const auto offset = builder.earliest_transfer_offset(transfer.from, {}, transfer.to, *plan,
                                                         transfer.words, transfer.not_before);
    ASSERT_TRUE(offset);
    EXPECT_EQ(*offset, compiled->transfers[i].offset) << "transfer " << i;
    ASSERT_TRUE(
        builder.append_transfer_at(transfer.from, {}, transfer.to, *plan, *offset, transfer.words));
  }
  const auto programs = std::move(builder).finish();
  ASSERT_TRUE(programs);
  EXPECT_EQ(*programs, compiled->programs);
}

// A transfer held back to a late cycle, given first, takes a receiver's stream slot in the given
// order and pushes the short transfer behind it; placed by earliest offset, the short one goes
// first and the phase ends with the held transfer.
TEST(PhaseOrder, EarliestLetsAShortTransferGoBeforeAHeldOne) {
  const std::vector<PhaseTransfer> phase = {
      {.from = 0,
       .to = {5},
       .words = 32,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = false,
       .not_before = 1000},
      {.from = 9,
       .to = {5},
       .words = 32,
       .source_address = 0,
       .destination_addresses = {0x50000},
       .paired = false,
       .not_before = 0},
  };
  const auto given = compile_phase(board(), phase, with_order(PhaseOrder::Given));
  ASSERT_TRUE(given) << given.error();
  EXPECT_GE(given->transfers[1].offset, 1000u);
  for (const PhaseOrder order : {PhaseOrder::Earliest, PhaseOrder::EarliestLongest}) {
    const auto earliest = compile_phase(board(), phase, with_order(order));
    ASSERT_TRUE(earliest) << earliest.error();
    EXPECT_LT(earliest->transfers[1].offset, 1000u) << to_string(order);
    EXPECT_EQ(earliest->transfers[0].offset, 1000u) << to_string(order);
    EXPECT_LT(earliest->programs.event_cycles, given->programs.event_cycles) << to_string(order);
  }
}

// not_before holds in every order, for transfers on idle tiles as for contested ones.
TEST(PhaseOrder, NotBeforeHoldsInEveryOrder) {
  struct Case {
    std::uint32_t not_before;
    std::uint32_t words;
  };
  const Case cases[] = {{0, 1}, {1, 64}, {777, 200}, {4096, 3}, {100000, 256}};
  for (const PhaseOrder order : phase_orders()) {
    std::vector<PhaseTransfer> phase;
    for (const Case& c : cases) {
      // Each case once alone and once sharing its receiver with the other cases.
      phase.push_back({.from = static_cast<std::uint16_t>(100 + phase.size()),
                       .to = {static_cast<std::uint16_t>(1000 + phase.size())},
                       .words = c.words,
                       .source_address = 0,
                       .destination_addresses = {0x40000},
                       .paired = false,
                       .not_before = c.not_before});
      phase.push_back({.from = static_cast<std::uint16_t>(100 + phase.size()),
                       .to = {7, static_cast<std::uint16_t>(1000 + phase.size())},
                       .words = c.words,
                       .source_address = 0,
                       .destination_addresses = {0x40000},
                       .paired = false,
                       .not_before = c.not_before});
    }
    const auto compiled = compile_phase(board(), phase, with_order(order));
    ASSERT_TRUE(compiled) << compiled.error();
    for (std::size_t i = 0; i < phase.size(); ++i) {
      EXPECT_GE(compiled->transfers[i].offset, phase[i].not_before)
          << to_string(order) << " transfer " << i;
      EXPECT_GE(compiled->transfers[i].timing.payload_start, phase[i].not_before)
          << to_string(order) << " transfer " << i;
    }
    // Alone on its tiles, a transfer starts exactly at its not_before.
    for (std::size_t i = 0; i < phase.size(); i += 2) {
      EXPECT_EQ(compiled->transfers[i].offset, phase[i].not_before)
          << to_string(order) << " transfer " << i;
    }
  }
}

// A transfer that cannot be planned is reported at its index in every order.
TEST(PhaseOrder, ErrorsNameTheTransferInEveryOrder) {
  std::vector<PhaseTransfer> phase = {
      {.from = 0,
       .to = {5},
       .words = 8,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = false,
       .not_before = 0},
      {.from = 1,
       .to = {6, 1472},
       .words = 8,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = false,
       .not_before = 0},
  };
  for (const PhaseOrder order : phase_orders()) {
    const auto compiled = compile_phase(board(), phase, with_order(order));
    ASSERT_FALSE(compiled) << to_string(order);
    EXPECT_EQ(compiled.error().transfer, 1u) << to_string(order);
    EXPECT_EQ(compiled.error().error, ExchangeError::tile(1472)) << to_string(order);
    EXPECT_EQ(compiled.error().receiver, 1u) << to_string(order);
  }
}

// The bound on a single transfer is the transfer's own horizon from its not_before: the phase
// cannot be shorter, and one transfer alone achieves it.
TEST(PhaseLowerBound, OneTransferAloneIsTight) {
  const PhaseTransfer cases[] = {
      {.from = 0,
       .to = {274, 1286},
       .words = 3,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = false,
       .not_before = 0},
      {.from = 736,
       .to = {100, 900},
       .words = 52,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = false,
       .not_before = 17},
      {.from = 0,
       .to = {274},
       .words = 1024,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = false,
       .not_before = 5000},
  };
  for (const PhaseTransfer& transfer : cases) {
    const std::span<const PhaseTransfer> phase(&transfer, 1);
    const auto compiled = compile_phase(board(), phase);
    ASSERT_TRUE(compiled) << compiled.error();
    EXPECT_EQ(phase_length_lower_bound(board(), phase), compiled->programs.event_cycles)
        << transfer.words << " words";
  }
}

// Two multicasts to the same receivers from different senders: on every receiver the later
// one's window follows the earlier one's, each at its own route latency, so the later one
// starts no earlier than the largest of those gaps. The bound tries both orders and is the
// better one's length, which one tile's streams alone fall short of.
TEST(PhaseLowerBound, MulticastsThatShareReceiversFollowEachOtherOnAll) {
  struct Case {
    std::uint16_t first_sender;
    std::uint16_t second_sender;
    std::vector<std::uint16_t> receivers;
  };
  const Case cases[] = {
      {0, 1471, {700, 1400}},
      {0, 1471, {5, 1466}},
      {10, 900, {3, 1200}},
      {0, 736, {100, 1300}},
  };
  for (const Case& c : cases) {
    const auto transfer = [&](std::uint16_t from, std::uint32_t destination) {
      return PhaseTransfer{.from = from,
                           .to = c.receivers,
                           .words = 40,
                           .source_address = 0,
                           .destination_addresses = {destination},
                           .paired = false,
                           .not_before = 0};
    };
    const std::vector<PhaseTransfer> one_way = {transfer(c.first_sender, 0x40000),
                                                transfer(c.second_sender, 0x50000)};
    const std::vector<PhaseTransfer> other_way = {one_way[1], one_way[0]};
    const auto first = compile_phase(board(), one_way, with_order(PhaseOrder::Given));
    const auto second = compile_phase(board(), other_way, with_order(PhaseOrder::Given));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(phase_length_lower_bound(board(), one_way),
              std::min(first->programs.event_cycles, second->programs.event_cycles))
        << c.first_sender << " and " << c.second_sender;
  }
}

// Forty multicasts of which every two share one receiver of their own, so that no tile receives
// more than two streams: the placement order still puts all forty in one order, each after the
// one before on the tile they share, so the phase takes about the sum of their lengths, and the
// bound counts that.
TEST(PhaseLowerBound, MulticastsThatSharePairwiseFollowEachOther) {
  constexpr std::uint16_t count = 40;
  constexpr std::uint32_t words = 64;
  std::vector<PhaseTransfer> phase(count);
  std::uint16_t shared_tile = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    phase[i] = {.from = static_cast<std::uint16_t>(1400 + i),
                .to = {},
                .words = words,
                .source_address = 0,
                .destination_addresses = {0x40000u + 0x100u * i},
                .paired = false,
                .not_before = 0};
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    for (std::uint16_t j = i + 1; j < count; ++j) {
      phase[i].to.push_back(shared_tile);
      phase[j].to.push_back(shared_tile);
      ++shared_tile;
    }
  }
  const std::uint32_t bound = phase_length_lower_bound(board(), phase);
  // Route latencies take a few cycles off some gaps; a tile's own streams would give two lengths.
  EXPECT_GE(bound, count * words * 9 / 10);
  for (const PhaseOrder order : phase_orders()) {
    const auto compiled = compile_phase(board(), phase, with_order(order));
    ASSERT_TRUE(compiled) << compiled.error();
    EXPECT_LE(bound, compiled->programs.event_cycles) << to_string(order);
  }
}

// At least the busiest tile's words, even with transfers that cannot be planned.
TEST(PhaseLowerBound, AtLeastTheBusiestTilesWords) {
  const std::vector<PhaseTransfer> phase = {
      {.from = 0,
       .to = {5},
       .words = 5000,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = false,
       .not_before = 0},
      {.from = 1,
       .to = {5},
       .words = 100,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = false,
       .not_before = 0},
  };
  EXPECT_GE(phase_length_lower_bound(board(), phase), 5100u);
  EXPECT_EQ(phase_length_lower_bound(board(), {}), 0u);
}

}  // namespace
}  // namespace vantle_exchange

namespace vantle_exchange {
namespace {

// Paired transfers sent from the two tiles of one pair run one after the other, each for its
// whole sender row: the bound counts both rows, and no order beats it.
TEST(PhaseLowerBound, PairedSendsOfOnePairFollowEachOther) {
  const std::vector<PhaseTransfer> phase = {
      {.from = 0,
       .to = {2, 3},
       .words = 64,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = true,
       .not_before = 0},
      {.from = 1,
       .to = {4, 5},
       .words = 64,
       .source_address = 0,
       .destination_addresses = {0x40000},
       .paired = true,
       .not_before = 0},
  };
  const std::uint32_t bound = phase_length_lower_bound(board(), phase);
  for (const PhaseOrder order : phase_orders()) {
    const auto compiled = compile_phase(board(), phase, with_order(order));
    ASSERT_TRUE(compiled) << compiled.error();
    std::uint32_t rows = 0;
    for (const PlacedTransfer& placed : compiled->transfers) {
      rows += placed.timing.sender_horizon - placed.offset;
    }
    EXPECT_GE(bound, rows) << to_string(order);
    EXPECT_LE(bound, compiled->programs.event_cycles) << to_string(order);
  }
}

}  // namespace
}  // namespace vantle_exchange

namespace vantle_exchange {
namespace {

// Progress is reported once per placed transfer, counting up to the total, in every order.
TEST(PhaseOrder, ProgressCountsEveryPlacement) {
  SeededGenerator random(11);
  const auto phase = WORKLOADS[0].make(random);
  for (const PhaseOrder order : phase_orders()) {
    std::vector<std::size_t> seen;
    CompilePhaseOptions options = with_order(order);
    options.progress = [&](std::size_t placed, std::size_t total) {
      EXPECT_EQ(total, phase.size());
      seen.push_back(placed);
    };
    ASSERT_TRUE(compile_phase(board(), phase, options)) << to_string(order);
    ASSERT_EQ(seen.size(), phase.size()) << to_string(order);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], i + 1) << to_string(order);
    }
  }
}

}  // namespace
}  // namespace vantle_exchange
