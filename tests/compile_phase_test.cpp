/*
 * Checks compile_phase, which turns a list of PhaseTransfer descriptions into placed transfers,
 * per-tile programs and overlap reports on the shared Topology::dorn() fixture. The first test
 * drives PhaseProgramBuilder by hand, planning, patching addresses, finding each offset and
 * appending in description order, and requires the compiler to reach the same offsets, timings and
 * programs. The other tests cover how errors name the faulty transfer and receiver, overlapping
 * destination writes as warnings or errors, progress callbacks, and the empty phase under every
 * order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vantle_exchange/phase.hpp"

namespace vantle_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;

// Builds an unpaired transfer from a fixed source address with no earliest start; the aggregate
// fields run from, to, words, source address, destination addresses, paired, not_before, as the
// hand-built third transfer below spells out.
PhaseTransfer multicast(std::uint16_t from, Tiles to, std::uint32_t words,
                        std::vector<std::uint32_t> destinations = {0x60000}) {
  return {from, std::move(to), words, 0x50000, std::move(destinations), false, 0};
}

class CompilePhaseTest : public testing::Test {
 protected:
  const Topology topology = Topology::dorn();
};

TEST_F(CompilePhaseTest, PlacesLikeTheBuilderDrivenByHand) {
  const std::vector<PhaseTransfer> transfers = {
      multicast(0, {274, 1286}, 64),
      multicast(274, {5}, 32, {0x61000}),
      {1, {2, 3}, 64, 0x50000, {0x62000}, true, 40},
  };
  // In description order, each transfer at the builder's earliest offset.
  CompilePhaseOptions options;
  // Given order makes compile_phase place transfers in vector order, the same order the loop below
  // places them, so offsets can be compared one by one.
  options.order = PhaseOrder::Given;
  const auto compiled = compile_phase(topology, transfers, options);
  ASSERT_TRUE(compiled) << compiled.error();

  PhaseProgramBuilder builder(topology.tile_count());
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const PhaseTransfer& t = transfers[i];
    // Paired transfers need paired_multicast; the others use multicast with a final argument of 0,
    // and the result must match whatever compile_phase chose for each kind.
    auto plan = t.paired ? topology.paired_multicast(t.from, t.to, t.words)
                         : topology.multicast(t.from, t.to, t.words, 0);
    ASSERT_TRUE(plan) << plan.error();
    // The plan is patched before it is placed: the sender row gets the source address and every
    // receiver row the first destination address, since each transfer here gives only one.
    ASSERT_TRUE(patch_sender_address(plan->sender, t.source_address));
    for (Row& row : plan->receivers) {
      ASSERT_TRUE(patch_receiver_address(row, t.destination_addresses.front()));
    }
    // A paired transfer also reserves the sender's paired tile, and both builder calls must get
    // the same reserved set or the offset found would not fit the append.
    const Tiles reserved = t.paired ? Tiles{*topology.paired_logical(t.from)} : Tiles{};
    const auto offset =
        builder.earliest_transfer_offset(t.from, reserved, t.to, *plan, t.words, t.not_before);
    ASSERT_TRUE(offset) << offset.error();
    const auto timing = builder.append_transfer_at(t.from, reserved, t.to, *plan, *offset, t.words);
    ASSERT_TRUE(timing) << timing.error();
    EXPECT_EQ(compiled->transfers[i], (PlacedTransfer{*offset, *timing}))
        << "transfers[" << i << "]";
  }
  // The third transfer has not_before 40, so its offset can be no earlier than cycle 40 whatever
  // the builder would otherwise pick.
  EXPECT_GE(compiled->transfers[2].offset, 40u);
  EXPECT_EQ(compiled->programs, std::move(builder).finish());
  // No two transfers here write the same tile, so no overlap may be reported.
  EXPECT_TRUE(compiled->overlaps.empty());
}

// Each broken transfer sits at index 1 behind a valid one, so every message starts with
// transfers[1], with .to[r] added when one receiver is at fault; Address(393218) is 0x60002 in
// decimal.
TEST_F(CompilePhaseTest, ErrorsNameTheTransferAndTheReceiver) {
  struct Case {
    const char* name;
    PhaseTransfer broken;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"receiver off the board", multicast(0, {5, 1472}, 8), "transfers[1].to[1]: Tile(1472)"},
      {"sender off the board", multicast(1500, {5}, 8), "transfers[1]: Tile(1500)"},
      {"sends to itself", multicast(7, {5, 7}, 8), "transfers[1].to[1]: DuplicateTile"},
      {"receiver twice", multicast(7, {5, 6, 5}, 8), "transfers[1].to[2]: DuplicateTile"},
      {"no receivers", multicast(7, {}, 8), "transfers[1]: ReceiverSet"},
      {"no words", multicast(7, {5}, 0), "transfers[1]: Count(0)"},
      {"unaligned destination", multicast(7, {5, 6}, 8, {0x60000, 0x60002}),
       "transfers[1].to[1]: Address(393218)"},
      {"destinations for some receivers", multicast(7, {5, 6, 8}, 8, {0x60000, 0x61000}),
       "transfers[1]: Schedule(\"destination address count\")"},
      {"short paired transfer",
       {1, {2, 3}, 8, 0x50000, {0x62000}, true, 0},
       "transfers[1]: Count(8)"},
  };
  for (const Case& c : cases) {
    const std::vector<PhaseTransfer> transfers = {multicast(0, {274}, 8), c.broken};
    const auto compiled = compile_phase(topology, transfers);
    ASSERT_FALSE(compiled) << c.name;
    EXPECT_EQ(to_string(compiled.error()), c.text) << c.name;
  }
}

// Words are four bytes, so the first stream writes tile 274 at 0x60000..0x600ff; transfer 2 writes
// 0x600f0..0x6012f and shares only 0x600f0..0x600ff, and transfer 3 starts at 0x60130. Transfer 1
// writes 0x60000 too, but on tile 6, where the first transfer does not write.
TEST_F(CompilePhaseTest, OverlappingDestinationsAreWarningsOrErrors) {
  const std::vector<PhaseTransfer> transfers = {
      multicast(0, {274, 5}, 64, {0x60000, 0x70000}), multicast(1, {6}, 64, {0x60000}),
      multicast(2, {274}, 16, {0x600f0}),  // the last 4 words of the first stream
      multicast(3, {274}, 16, {0x60130}),  // right behind that one: no overlap
  };
  const auto compiled = compile_phase(topology, transfers);
  ASSERT_TRUE(compiled) << compiled.error();
  ASSERT_EQ(compiled->overlaps.size(), 1u);
  EXPECT_EQ(to_string(compiled->overlaps.front()),
            "transfers[0] and transfers[2] both write tile 274 at bytes 0x600f0..0x600ff");

  // In strict mode the same overlap becomes the error, attributed to transfer 2, the later of the
  // pair.
  CompilePhaseOptions strict;
  strict.overlapping_destinations_are_errors = true;
  const auto refused = compile_phase(topology, transfers, strict);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().overlap, compiled->overlaps.front());
  EXPECT_EQ(refused.error().transfer, 2u);
}

// The callback runs once per placed transfer, counting 1, 2, 3 against a total of 3; an empty
// phase compiles under every order to zero event cycles and one program slot per tile.
TEST_F(CompilePhaseTest, ReportsProgressAndCompilesAnEmptyPhase) {
  std::vector<std::size_t> seen;
  CompilePhaseOptions options;
  options.progress = [&](std::size_t placed, std::size_t total) {
    EXPECT_EQ(total, 3u);
    seen.push_back(placed);
  };
  const std::vector<PhaseTransfer> transfers = {multicast(0, {1}, 4), multicast(1, {2}, 4),
                                                multicast(2, {3}, 4)};
  ASSERT_TRUE(compile_phase(topology, transfers, options));
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3}));

  for (const PhaseOrder order : phase_orders()) {
    CompilePhaseOptions in_order;
    in_order.order = order;
    const auto empty = compile_phase(topology, {}, in_order);
    ASSERT_TRUE(empty) << to_string(order);
    EXPECT_EQ(empty->programs.event_cycles, 0u);
    EXPECT_EQ(empty->programs.programs.size(), topology.tile_count());
  }
}

}  // namespace
}  // namespace vantle_exchange
