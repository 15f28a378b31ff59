// The phase builder against the literal reference it replaced: the same offsets, timings,
// errors, tile states and program words on random phases of every kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/seeded_generator.hpp"
#include "reference/differential.hpp"
#include "test_support.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/program_encoder.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange {
namespace {

using testing_support::parity_sensitive_row;

using Tiles = std::vector<std::uint16_t>;

struct Transfer {
  std::uint16_t source;
  Tiles reserved;
  Tiles receivers;
  MulticastPlan plan;
  std::uint32_t words;
};

// With `unusual`, some transfers carry a row whose encoding depends on the word parity, and
// some are faulty.
Transfer draw_transfer(const Topology& topology, checks::SeededGenerator& random,
                       std::uint16_t pool, bool unusual = true) {
  const std::uint16_t source = random.u16(0, pool);
  const std::uint16_t partner = *topology.paired_logical(source);
  const std::uint32_t drawn = random.u32(0, 10);
  const std::uint32_t kind = unusual || drawn == 0 ? drawn : 3;
  if (kind == 0) {
    Tiles receivers;
    const std::size_t pairs = random.size_inclusive(1, 2);
    for (int attempt = 0; attempt < 50 && receivers.size() < 2 * pairs; ++attempt) {
      const std::uint16_t first = random.u16(0, pool);
      const std::uint16_t second = *topology.paired_logical(first);
      if (first == source || first == partner || std::ranges::count(receivers, first) != 0) {
        continue;
      }
      receivers.push_back(first);
      receivers.push_back(second);
    }
    const std::uint32_t words = random.u32_inclusive(64, 500);
    if (auto plan = topology.paired_multicast(source, receivers, words)) {
      for (Row& row : plan->receivers) {
        (void)patch_receiver_address(row, 0x60000 + 8 * random.u32(0, 4096));
      }
      return {source, {partner}, receivers, *plan, words};
    }
  }
  Tiles receivers;
  const std::size_t count = std::min<std::size_t>(random.size_inclusive(1, 4), pool - 1u);
  while (receivers.size() < count) {
    const std::uint16_t receiver = random.u16(0, pool);
    if (receiver != source && std::ranges::count(receivers, receiver) == 0) {
      receivers.push_back(receiver);
    }
  }
  const std::uint32_t words = random.u32_inclusive(1, 400);
  auto plan = topology.multicast(source, receivers, words, 0);
  // Receivers often continue where their previous stream stopped.
  const std::uint32_t address = 0x50000 + 4 * random.u32(0, 64);
  for (Row& row : plan->receivers) {
    (void)patch_receiver_address(
        row, random.u32(0, 2) == 0 ? address : 0x50000 + 4 * random.u32(0, 8192));
  }
  if (kind == 1) {
    plan->receivers[0] =
        parity_sensitive_row(random.u32_inclusive(1, 120), random.u32_inclusive(1, 64));
  }
  if (kind == 2) {
    // Faults the builders must report alike: a repeated receiver, the sender among them, one too
    // many receivers or a tile off the board.
    switch (random.u32(0, 4)) {
      case 0:
        receivers.push_back(receivers.front());
        plan->receivers.push_back(plan->receivers.front());
        break;
      case 1:
        receivers.front() = source;
        break;
      case 2:
        receivers.push_back(static_cast<std::uint16_t>((source + 1) % pool));
        break;
      default:
        receivers.back() = static_cast<std::uint16_t>(1472 + random.u32(0, 3));
        break;
    }
  }
  return {source, {}, receivers, *plan, words};
}

// `transfers` transfers among the first `pool` tiles, drawn from `random`. With `unusual`, some
// are parity-sensitive or faulty, and some are placed away from the offset found (most of those
// fail); a tile whose encoding has failed fails every transfer after, so a long phase of them
// would place little.
void compare_phase(checks::SeededGenerator& random, std::uint16_t pool, int transfers,
                   bool unusual = true) {
  const Topology topology = Topology::dorn();
  detail::PhaseDifferential run(topology.tile_count());
  for (int i = 0; i < transfers; ++i) {
    SCOPED_TRACE(testing::Message() << "transfer " << i);
    const Transfer t = draw_transfer(topology, random, pool, unusual);
    const auto transfer = detail::DifferentialTransfer::of(t);
    detail::SearchChoice search;
    search.requested = random.u32(0, 4) == 0 ? random.u32(0, 5000) : 0;
    search.validate = random.u32(0, 8) != 0;
    // Half the validated searches keep their last probe for the placement that follows, which
    // may be at the offset found or elsewhere.
    search.keep_probe = search.validate && random.u32(0, 2) == 0;
    if (const auto different = run.search(transfer, search)) {
      FAIL() << *different;
    }
    const auto& offset = run.offset();
    detail::PlacementChoice place;
    place.probe = offset ? *offset + random.u32(0, 3) : random.u32(0, 3000);
    // Half the searches that succeed are repeated by the builder's own search-and-place.
    place.search_and_place = search.validate && offset && random.u32(0, 2) == 0;
    place.place_at = offset ? *offset : random.u32(0, 3000);
    switch (unusual ? random.u32(0, 12) : 12) {
      case 0:
      case 1:
        place.place_at += 1;
        break;
      case 2:
        place.place_at = random.u32(0, 3000);
        break;
      case 3:
        place.place_at += random.u32(600000, 1200000);
        break;
      default:
        break;
    }
    std::optional<Transfer> other;
    if (search.keep_probe && random.u32(0, 4) == 0) {
      other = draw_transfer(topology, random, pool);
      place.searched_between = detail::DifferentialTransfer::of(*other);
    }
    place.place_again = random.u32(0, 8) == 0;
    if (const auto different = run.place(transfer, place)) {
      FAIL() << *different;
    }
  }
  if (const auto different = std::move(run).finish()) {
    FAIL() << *different;
  }
}

void compare_phase(std::uint64_t seed) {
  checks::SeededGenerator random(seed);
  const std::uint16_t pools[] = {4, 8, 16, 64, 1472};
  const std::uint16_t pool = pools[random.u32(0, 5)];
  const int transfers = static_cast<int>(random.u32_inclusive(5, 60));
  compare_phase(random, pool, transfers);
}

// A number from the environment, `fallback` when the variable is not set.
std::uint64_t from_environment(const char* name, std::uint64_t fallback) {
  const char* configured = std::getenv(name);
  return configured != nullptr ? std::stoull(configured) : fallback;
}

TEST(PhaseBuilderDifferential, SameResultsAsTheLiteralBuilder) {
  // Compares the phases of seeds VANTLE_EXCHANGE_DIFFERENTIAL_FIRST (1) to
  // VANTLE_EXCHANGE_DIFFERENTIAL_PHASES (200), both included: 10^4 before trusting a change.
  const std::uint64_t first = from_environment("VANTLE_EXCHANGE_DIFFERENTIAL_FIRST", 1);
  const std::uint64_t last = from_environment("VANTLE_EXCHANGE_DIFFERENTIAL_PHASES", 200);
  // A run that compares nothing passes and proves nothing.
  ASSERT_LE(first, last) << "VANTLE_EXCHANGE_DIFFERENTIAL_FIRST=" << first
                         << " is past VANTLE_EXCHANGE_DIFFERENTIAL_PHASES=" << last
                         << ", the last seed: no phase would be compared";
  for (std::uint64_t seed = first; seed <= last; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ASSERT_NO_FATAL_FAILURE(compare_phase(seed * 0x9E3779B97F4A7C15ull));
  }
}

TEST(PhaseBuilderDifferential, SameResultsOnTimelinesLongEnoughToSplitTheirChunks) {
  // 1,500 transfers on four to six tiles: each tile's controls, messages and encoder states
  // outgrow the first chunks of their sequences, so that lookups, placements and commits cross
  // chunk edges and meet chunks split under them. VANTLE_EXCHANGE_DIFFERENTIAL_LONG_PHASES runs
  // more of them.
  const std::uint64_t phases = from_environment("VANTLE_EXCHANGE_DIFFERENTIAL_LONG_PHASES", 2);
  ASSERT_GE(phases, 1u) << "VANTLE_EXCHANGE_DIFFERENTIAL_LONG_PHASES=0: no phase would be compared";
  constexpr int TRANSFERS = 1500;
  for (std::uint64_t seed = 1; seed <= phases; ++seed) {
    const auto pool = static_cast<std::uint16_t>(4 + seed % 3);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << pool << " tiles");
    checks::SeededGenerator random(seed);
    ASSERT_NO_FATAL_FAILURE(compare_phase(random, pool, TRANSFERS, false));
  }
}

}  // namespace
}  // namespace vantle_exchange
