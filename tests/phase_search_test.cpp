// The offset search skips the quiet stretches between placed work, where only plain delay
// counts change; stepping one cycle at a time instead must give the same result.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/seeded_generator.hpp"
#include "placement/transfer_search.hpp"
#include "reference/schedules_view.hpp"
#include "test_support.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/program_encoder.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange {
namespace {

using testing_support::describe;
using testing_support::parity_sensitive_row;

using Tiles = std::vector<std::uint16_t>;

struct ProbeLimitReached {};

// A search one cycle at a time ends by the search's own bounds, after up to a few million
// offsets here: the longest on seeds 1 to 40 tries 2.9 million. The limit only stops a runaway,
// and reaching it fails the test, since the searches that step the longest are the ones whose
// skipping matters most and a comparison left out proves nothing.
constexpr std::uint64_t PROBE_LIMIT = 8'000'000;

// Counts the offsets a search tries and stops it (by throwing, test code only) once it has
// tried `limit` of them.
class CountingView : public detail::SchedulesView<PhaseProgramBuilder> {
 public:
  CountingView(const PhaseProgramBuilder& builder, std::uint64_t limit)
      : SchedulesView(builder), builder_(builder), limit_(limit) {}

  Status transfer_is_encodable_at(std::uint16_t source, std::span<const std::uint16_t> receivers,
                                  const MulticastPlan& plan, std::uint32_t schedule_offset,
                                  std::uint32_t words) const {
    if (++probes > limit_) {
      throw ProbeLimitReached{};
    }
    return builder_.transfer_is_encodable_at(source, receivers, plan, schedule_offset, words);
  }

  mutable std::uint64_t probes = 0;

 private:
  const PhaseProgramBuilder& builder_;
  std::uint64_t limit_;
};

struct Transfer {
  std::uint16_t source;
  Tiles receivers;
  MulticastPlan plan;
  std::uint32_t words;
};

Transfer draw_multicast(const Topology& topology, checks::SeededGenerator& random,
                        std::uint16_t pool) {
  const std::uint16_t source = random.u16(0, pool);
  Tiles receivers;
  const std::size_t count = random.size_inclusive(1, 3);
  while (receivers.size() < count) {
    const std::uint16_t receiver = random.u16(0, pool);
    if (receiver != source && std::ranges::count(receivers, receiver) == 0) {
      receivers.push_back(receiver);
    }
  }
  const std::uint32_t words = random.u32_inclusive(1, 300);
  auto plan = topology.multicast(source, receivers, words, 0);
  for (Row& row : plan->receivers) {
    (void)patch_receiver_address(row, 0x50000 + 4 * random.u32(0, 8192));
  }
  return {source, receivers, *plan, words};
}

// Placements one cycle past the searched offset break alignment; placements far out leave long
// quiet stretches behind them. Counts the searches in which skipping tried fewer offsets than
// stepping.
void compare_searches(std::uint64_t seed, std::uint16_t pool, int& skipped_searches,
                      int transfers = 100) {
  const Topology topology = Topology::dorn();
  checks::SeededGenerator random(seed);
  PhaseProgramBuilder builder(topology.tile_count());
  for (int i = 0; i < transfers; ++i) {
    Transfer t = draw_multicast(topology, random, pool);
    if (random.u32(0, 3) == 0) {
      t.plan.receivers[0] =
          parity_sensitive_row(random.u32_inclusive(1, 120), random.u32_inclusive(1, 64));
    }
    const std::uint32_t requested = random.u32(0, 3000);
    CountingView skipping_view(builder, PROBE_LIMIT);
    CountingView stepping_view(builder, PROBE_LIMIT);
    Result<std::uint32_t> skipping = 0u;
    Result<std::uint32_t> stepping = 0u;
    try {
      skipping = detail::search_transfer_offset(skipping_view, t.source, {}, t.receivers, t.plan,
                                                t.words, requested, true);
      stepping =
          detail::search_transfer_offset(stepping_view, t.source, {}, t.receivers, t.plan, t.words,
                                         requested, true, detail::AlignmentRetry::EveryCycle);
    } catch (const ProbeLimitReached&) {
      FAIL() << "transfer " << i << ": a search tried " << PROBE_LIMIT << " offsets";
    }
    EXPECT_EQ(skipping, stepping) << "transfer " << i << ": " << describe(skipping) << " / "
                                  << describe(stepping) << " after " << stepping_view.probes
                                  << " offsets one at a time";
    skipped_searches += skipping_view.probes < stepping_view.probes ? 1 : 0;
    if (!skipping) {
      continue;
    }
    std::uint32_t placed_at = *skipping;
    switch (random.u32(0, 8)) {
      case 0:
      case 1:
        placed_at = *skipping + 1;
        break;
      case 2:
        placed_at = *skipping + random.u32(600000, 3000000);
        break;
      default:
        break;
    }
    (void)builder.append_transfer_at(t.source, {}, t.receivers, t.plan, placed_at, t.words);
  }
}

// Stepping through every offset is slow under the sanitizers (minutes per seed), so one seed runs
// by default; VANTLE_EXCHANGE_SEED_SWEEP runs more.
TEST(AlignmentRetry, SkippingQuietStretchesChangesNoResult) {
  const char* configured = std::getenv("VANTLE_EXCHANGE_SEED_SWEEP");
  const std::uint64_t seeds = configured != nullptr ? std::stoull(configured) : 1;
  int skipped_searches = 0;
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    for (const std::uint16_t pool : {std::uint16_t{4}, std::uint16_t{10}}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", tiles below " << pool);
      ASSERT_NO_FATAL_FAILURE(compare_searches(seed, pool, skipped_searches));
    }
  }
  // The comparison means something only where skipping left offsets out.
  EXPECT_GT(skipped_searches, 0);
  RecordProperty("skipped_searches", skipped_searches);
}

// Transfer 8 of seed 11 among tiles below 10: its sender has nothing placed in front of it, and
// the first offset that encodes lies where the plain delays from the program's start grow by
// one word (the send crosses 3 x 524,288 cycles). Skipping once jumped past it.
TEST(AlignmentRetry, SkippingStopsWhereTheDelaysFromTheStartChange) {
  int skipped_searches = 0;
  compare_searches(11, 10, skipped_searches, 9);
}

}  // namespace
}  // namespace vantle_exchange
