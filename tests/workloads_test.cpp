/*
 * Checks the workload generators from every side: each named workload round-trips through its
 * string form, is the same for the same seed, has the requested size and keeps every source and
 * destination range aligned and under 0x100000. It then shows that preparing a workload with
 * prepare_workload and placing it transfer by transfer into a PhaseProgramBuilder gives the same
 * placements and programs as compile_phase in the given order. The last tests pin down the shapes
 * of the Crowded, Ring, Broadcast, Paired and Worst workloads.
 */
#include "workloads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::workloads {
namespace {

// The helpers place in the order given, as compile_phase does when asked to.
CompilePhaseOptions given_order() {
  CompilePhaseOptions options;
  options.order = PhaseOrder::Given;
  return options;
}

constexpr std::size_t COUNT = 240;
// Each parameterized test repeats over these seeds, so a seed-dependent flaw has three chances to
// show.
constexpr std::uint64_t SEEDS[] = {1, 2, 77};

std::size_t receivers_of(const std::vector<PhaseTransfer>& transfers) {
  std::size_t receivers = 0;
  for (const PhaseTransfer& transfer : transfers) {
    receivers += transfer.to.size();
  }
  return receivers;
}

class WorkloadsTest : public testing::TestWithParam<Workload> {
 protected:
  const Topology topology = Topology::dorn();
};

TEST(WorkloadNames, RoundTrip) {
  ASSERT_EQ(all_workloads().size(), 15u);
  for (const Workload workload : all_workloads()) {
    EXPECT_EQ(workload_from_string(to_string(workload)), workload);
  }
  // A name outside the list yields nullopt rather than a default workload.
  EXPECT_EQ(workload_from_string("everything"), std::nullopt);
}

TEST_P(WorkloadsTest, SizedSeededAndWithValidAddresses) {
  for (const std::uint64_t seed : SEEDS) {
    const auto transfers = make_workload(topology, GetParam(), COUNT, seed);
    // Generating twice with one seed must give equal transfers; the seed is streamed on failure.
    EXPECT_EQ(transfers, make_workload(topology, GetParam(), COUNT, seed)) << seed;
    // The broadcast workloads size themselves by receivers, not transfers: COUNT 240 may be met by
    // a single transfer with 240 receivers.
    const bool counts_receivers =
        GetParam() == Workload::Broadcast || GetParam() == Workload::BroadcastAll;
    EXPECT_EQ(counts_receivers ? receivers_of(transfers) : transfers.size(), COUNT);
    for (const PhaseTransfer& t : transfers) {
      const std::uint32_t item_bytes = t.paired ? 8 : 4;
      const std::uint64_t bytes = std::uint64_t{item_bytes} * t.words;
      EXPECT_EQ(t.source_address % item_bytes, 0u);
      EXPECT_LE(t.source_address + bytes, 0x100000u);
      // Either one address shared by all receivers or one per receiver, in the order of `to`.
      EXPECT_TRUE(t.destination_addresses.size() == 1 ||
                  t.destination_addresses.size() == t.to.size());
      for (const std::uint32_t destination : t.destination_addresses) {
        EXPECT_EQ(destination % item_bytes, 0u);
        EXPECT_LE(destination + bytes, 0x100000u);
      }
    }
  }
}

// The helpers place a workload exactly as compile_phase does, and every workload compiles.
TEST_P(WorkloadsTest, PreparedAndPlacedAsCompilePhaseDoes) {
  for (const std::uint64_t seed : SEEDS) {
    const auto transfers = make_workload(topology, GetParam(), COUNT, seed);
    const auto compiled = compile_phase(topology, transfers, given_order());
    ASSERT_TRUE(compiled) << compiled.error();
    const auto prepared = prepare_workload(topology, transfers);
    ASSERT_TRUE(prepared) << prepared.error();
    PhaseProgramBuilder builder(topology.tile_count());
    // Placing in index order matters: each placement sees the builder state left by the earlier
    // ones, as compile_phase does in the given order.
    for (std::size_t i = 0; i < prepared->size(); ++i) {
      const auto placed = place_transfer(builder, (*prepared)[i]);
      ASSERT_TRUE(placed) << placed.error();
      EXPECT_EQ(*placed, compiled->transfers[i]) << "transfers[" << i << "]";
    }
    // finish consumes the builder, so it is called once, after every transfer is placed.
    EXPECT_EQ(std::move(builder).finish(), compiled->programs);
  }
}

INSTANTIATE_TEST_SUITE_P(All, WorkloadsTest, testing::ValuesIn(all_workloads()),
                         [](const auto& param_info) {
                           std::string name(to_string(param_info.param));
                           // gtest parameter names may hold only letters, digits and underscores,
                           // so hyphens in workload names are swapped.
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

TEST(WorkloadShapes, EachWorkloadKeepsItsShape) {
  const Topology topology = Topology::dorn();
  for (const PhaseTransfer& t : make_workload(topology, Workload::Crowded, COUNT, 5)) {
    EXPECT_LT(t.from, 64);
    EXPECT_LT(std::ranges::max(t.to), 64);
  }
  // Three more transfers than tiles make the ring wrap: transfer 1472 goes from tile 0 to tile 1
  // again.
  const auto ring = make_workload(topology, Workload::Ring, 1472 + 3, 5);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    EXPECT_EQ(ring[i].from, i % 1472);
    EXPECT_EQ(ring[i].to, std::vector<std::uint16_t>{static_cast<std::uint16_t>((i + 1) % 1472)});
    EXPECT_EQ(ring[i].words, 64u);
  }
  for (const PhaseTransfer& t : make_workload(topology, Workload::Broadcast, 2000, 5)) {
    EXPECT_LE(t.to.size(), 512u);
    EXPECT_EQ(t.destination_addresses.size(), 1u);
  }
  // The first broadcast reaches at least 256 tiles, and the loop above caps every one at 512.
  EXPECT_GE(make_workload(topology, Workload::Broadcast, 2000, 5).front().to.size(), 256u);
  for (const PhaseTransfer& t : make_workload(topology, Workload::Paired, COUNT, 5)) {
    const std::uint16_t partner = *topology.paired_logical(t.from);
    ASSERT_EQ(t.to.size() % 2, 0u);
    // Receivers come in partner pairs, and neither the sender nor its partner receives.
    for (std::size_t i = 0; i < t.to.size(); i += 2) {
      EXPECT_EQ(*topology.paired_logical(t.to[i]), t.to[i + 1]);
      EXPECT_NE(t.to[i], t.from);
      EXPECT_NE(t.to[i], partner);
    }
    EXPECT_GE(t.words, 64u);
    EXPECT_LE(t.words, 700u);
    const auto prepared = prepare_transfer(topology, t);
    ASSERT_TRUE(prepared) << prepared.error();
    // Preparing a paired transfer reserves the sender's partner tile and no other.
    EXPECT_EQ(prepared->reserved_tiles, std::vector<std::uint16_t>{partner});
  }
}

// What makes the worst case hard: every long message lands after all the short ones its sender
// already has, so its search stepped over each of them.
TEST(WorkloadShapes, WorstCaseLongMessagesPassEveryFragment) {
  const Topology topology = Topology::dorn();
  const auto transfers = make_workload(topology, Workload::Worst, COUNT, 9);
  const auto compiled = compile_phase(topology, transfers, given_order());
  ASSERT_TRUE(compiled) << compiled.error();
  std::vector<std::uint32_t> last_fragment_end(topology.tile_count(), 0);
  std::size_t fragments = 0;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const PlacedTransfer& placed = compiled->transfers[i];
    // Messages under 128 words count as fragments; later long messages from the same sender must
    // start after the latest fragment end seen so far.
    if (transfers[i].words < 128) {
      ++fragments;
      last_fragment_end[transfers[i].from] =
          std::max(last_fragment_end[transfers[i].from], placed.timing.payload_end);
    } else {
      EXPECT_GE(placed.timing.payload_start, last_fragment_end[transfers[i].from]) << i;
    }
  }
  // Half of the Worst workload's transfers are fragments.
  EXPECT_EQ(fragments, COUNT / 2);
}

}  // namespace
}  // namespace vantle_exchange::workloads
