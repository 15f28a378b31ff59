// Checks of paired 64-bit transfers.

#include "plan/paired_checks.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/check.hpp"
#include "core/seeded_generator.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/program_encoder.hpp"
#include "vantle_exchange/row_timing.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::tests {
namespace {

struct PairedCase {
  std::uint16_t sender;
  std::vector<std::uint16_t> receivers;
  std::uint16_t early_member;
};

// The first tile of every receiving pair, lower logical id first, with its partner.
std::vector<std::pair<std::uint16_t, std::uint16_t>> board_pairs(const Topology& topology) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  for (std::uint16_t tile = 0; tile < topology.tile_count(); ++tile) {
    const auto partner = topology.paired_logical(tile);
    if (partner && *partner > tile) {
      pairs.emplace_back(tile, *partner);
    }
  }
  return pairs;
}

std::uint32_t physical_of(const Topology& topology, std::uint16_t logical) {
  return topology.logical_to_physical()[logical];
}

// The SDK's rows for 64 words from tile 0 to the pair of tiles 2 and 3, read from byte address
// 0x50000 and written to 0x60000. Tile 2, whose own mux the send reaches first, is the member
// that selects the sender.
constexpr std::uint16_t SDK_SENDER = 0;
constexpr std::uint16_t SDK_EARLY_MEMBER = 2;
constexpr std::uint32_t SDK_WORDS = 64;
constexpr Row SDK_SENDER_ROW = {0x41800003, 0x40A0001E, 0x7FE50005, 0x43A00000, 0, 0, 0, 0, 0};
constexpr Row SDK_EARLY_ROW = {0x41800003, 0x64002000, 0x61A40001, 0x60098000, 0x64022640,
                               0x61A40000, 0x40A00006, 0x43A00000, 0};
constexpr Row SDK_LATE_ROW = {0x41800003, 0x61AC0001, 0x60098000, 0x61EC0000, 0x40A00006,
                              0x43A00000, 0,          0,          0};

// The row field of a physical tile id (bits 10 to 6).
std::uint32_t tile_row(std::uint32_t physical) {
  return physical / 64;
}

// The cycle at which the send reaches the later of a receiving pair's two muxes: a 64-bit item
// arrives as two halves, one through each member's mux, and the pair can select the sender only
// once both are there.
std::int32_t later_mux_time(std::uint32_t sender, std::uint32_t member) {
  return std::max(time_to_mux(sender, member), time_to_mux(sender, member ^ 2u));
}

// What the SDK's early row shows: the pointer's distance from the format start, and the format
// start's distance from the source selection on the row of tile 2.
struct SdkSpacing {
  std::uint32_t pointer_after_format_start;
  std::uint32_t format_start_after_source;
};

void read_sdk_spacing(SdkSpacing& spacing) {
  VANTLE_EXCHANGE_MUST(early, receive_row_timing(SDK_EARLY_ROW, 0));
  VANTLE_EXCHANGE_MUST(late, receive_row_timing(SDK_LATE_ROW, 0));
  ASSERT_TRUE(early.source_cycles && early.format_start_cycles && early.pointer_cycles &&
              early.format_end_cycles);
  // The format brackets the words, one per cycle, on both members at once.
  ASSERT_EQ(*early.format_end_cycles - *early.format_start_cycles, SDK_WORDS);
  ASSERT_EQ(late.format_start_cycles, early.format_start_cycles);
  spacing = {*early.pointer_cycles - *early.format_start_cycles,
             *early.format_start_cycles - *early.source_cycles};
}

// Holds every receiving pair of a paired plan to the SDK rows' structure and to the route: the
// member the send reaches first selects the sender and tears the selection down `count` cycles
// later; both members start, point and end their formats on the same cycles, spaced as in the
// SDK rows; a pair's format starts a fixed delay after its selection, two cycles later per tile
// row; and the selections of different pairs are as far apart as the routes to them, the earliest
// at its route's own time or at cycle 1 if that is earlier.
void expect_route_relative_timing(const Topology& topology, std::uint16_t source,
                                  const std::vector<std::uint16_t>& receivers,
                                  const MulticastPlan& plan, std::uint32_t count) {
  SdkSpacing sdk{};
  ASSERT_NO_FATAL_FAILURE(read_sdk_spacing(sdk));
  const std::uint32_t sdk_row = tile_row(physical_of(topology, SDK_EARLY_MEMBER));
  const std::uint32_t s = physical_of(topology, source);
  std::vector<std::pair<std::int64_t, std::int32_t>> selections;  // cycle, later mux time
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    VANTLE_EXCHANGE_MUST(partner, topology.paired_logical(receivers[i]));
    const auto j =
        static_cast<std::size_t>(std::ranges::find(receivers, partner) - receivers.begin());
    ASSERT_LT(j, receivers.size()) << "receiver " << receivers[i] << " without its partner";
    if (j < i) {
      continue;
    }
    VANTLE_EXCHANGE_MUST(first, receive_row_timing(plan.receivers[i], 0));
    VANTLE_EXCHANGE_MUST(second, receive_row_timing(plan.receivers[j], 0));
    const std::uint32_t p = physical_of(topology, receivers[i]);
    const std::uint32_t q = physical_of(topology, partner);
    ASSERT_NE(time_to_mux(s, p), time_to_mux(s, q)) << "no member of the pair is reached first";
    const bool first_is_early = time_to_mux(s, p) < time_to_mux(s, q);
    const ReceiveRowTiming& early = first_is_early ? first : second;
    const ReceiveRowTiming& late = first_is_early ? second : first;
    for (const ReceiveRowTiming* member : {&early, &late}) {
      ASSERT_EQ(member->mode, ReceiveMode::Paired64);
      ASSERT_TRUE(member->format_start_cycles && member->pointer_cycles &&
                  member->format_end_cycles);
      ASSERT_EQ(member->format_start_cycles, early.format_start_cycles);
      ASSERT_EQ(*member->pointer_cycles - *member->format_start_cycles,
                sdk.pointer_after_format_start);
      ASSERT_EQ(*member->format_end_cycles - *member->format_start_cycles, count);
    }
    ASSERT_EQ(late.source_cycles, std::nullopt);
    ASSERT_EQ(late.neutral_cycles, std::nullopt);
    ASSERT_TRUE(early.source_cycles && early.neutral_cycles);
    ASSERT_EQ(*early.neutral_cycles - *early.source_cycles, count);
    const std::int64_t row_shift = 2 * (std::int64_t{tile_row(p)} - std::int64_t{sdk_row});
    ASSERT_EQ(std::int64_t{*early.format_start_cycles} - *early.source_cycles,
              sdk.format_start_after_source + row_shift);
    selections.emplace_back(*early.source_cycles, later_mux_time(s, p));
  }
  ASSERT_FALSE(selections.empty());
  const auto [earliest, earliest_mux] = *std::ranges::min_element(selections);
  ASSERT_EQ(earliest, std::max<std::int64_t>(1, earliest_mux));
  for (const auto& [cycles, mux] : selections) {
    ASSERT_EQ(cycles - earliest, std::int64_t{mux} - earliest_mux);
  }
}

}  // namespace

VANTLE_EXCHANGE_CHECK("tests", paired_send_matches_sdk_full_duplex_oracle) {
  const std::vector<ReceiveEvent> events = {
      {189, delay_xpic(0, 0, TILE_MUX_EXCHANGE), ReceiveEventKind::OrdinaryNeutral},
      {189, delay_pic(0, 0, 0x15000), ReceiveEventKind::Pointer},
  };
  VANTLE_EXCHANGE_MUST(pair, encode_send_control_pair(42, 0x14021, 1, events));
  ASSERT_EQ(pair.first, 0xF54A0109u);
  ASSERT_EQ(pair.payload, 0x19015000u);
}

VANTLE_EXCHANGE_CHECK("tests", paired_multicast64_matches_near_reverse_and_far_sdk_rows) {
  const Topology topology = Topology::dorn();
  const PairedCase cases[] = {{0, {2, 3}, 2}, {2, {0, 1}, 0}, {0, {46, 47}, 47}};
  for (const PairedCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "sender " << c.sender << " to " << c.receivers[0] << ", " << c.receivers[1]);
    VANTLE_EXCHANGE_MUST(plan, topology.paired_multicast(c.sender, c.receivers, 64));
    VANTLE_EXCHANGE_MUST_SUCCEED(patch_sender_address(plan.sender, 0x50000));
    for (Row& row : plan.receivers) {
      VANTLE_EXCHANGE_MUST_SUCCEED(patch_receiver_address(row, 0x60000));
    }
    if (c.sender == SDK_SENDER && c.receivers[0] == SDK_EARLY_MEMBER) {
      ASSERT_EQ(plan.sender, SDK_SENDER_ROW);
      ASSERT_EQ(plan.receivers[0], SDK_EARLY_ROW);
      ASSERT_EQ(plan.receivers[1], SDK_LATE_ROW);
    }
    ASSERT_EQ(topology.paired_receiver_is_early(c.early_member, c.sender), true);
    ASSERT_EQ(topology.paired_receiver_is_early(c.early_member ^ 1, c.sender), false);

    PhaseProgramBuilder builder(1472);
    VANTLE_EXCHANGE_MUST(partner, topology.paired_logical(c.sender));
    const std::vector<std::uint16_t> reserved = {partner};
    VANTLE_EXCHANGE_MUST(
        offset, builder.earliest_transfer_offset(c.sender, reserved, c.receivers, plan, 64, 0));
    VANTLE_EXCHANGE_MUST_SUCCEED(
        builder.append_transfer_at(c.sender, reserved, c.receivers, plan, offset, 64));
    VANTLE_EXCHANGE_MUST(phase, std::move(builder).finish());
    ASSERT_TRUE(phase.programs[c.sender].has_value());
    ASSERT_TRUE(phase.programs[partner].has_value());
    for (const std::uint16_t receiver : c.receivers) {
      ASSERT_TRUE(phase.programs[receiver].has_value()) << receiver;
    }
  }
}

void paired_multicasts_preserve_route_relative_timing(std::uint64_t seed) {
  const Topology topology = Topology::dorn();
  checks::SeededGenerator random(seed);
  const auto pairs = board_pairs(topology);
  for (const bool near : {true, false}) {
    for (int iteration = 0; iteration < 64; ++iteration) {
      const std::uint16_t source = random.u16(0, 1472);
      VANTLE_EXCHANGE_MUST(partner, topology.paired_logical(source));
      const std::uint32_t s = physical_of(topology, source);
      std::vector<std::pair<std::uint16_t, std::uint16_t>> candidates;
      for (const auto& pair : pairs) {
        const bool involves_sender = pair.first == source || pair.second == source ||
                                     pair.first == partner || pair.second == partner;
        const bool is_near = paired_time_to_mux(s, physical_of(topology, pair.first)) < 2;
        if (!involves_sender && is_near == near) {
          candidates.push_back(pair);
        }
      }
      random.shuffle(std::span(candidates));
      if (candidates.empty()) {
        continue;
      }
      const std::size_t n = random.size_inclusive(1, std::min<std::size_t>(12, candidates.size()));
      std::vector<std::uint16_t> receivers;
      for (std::size_t i = 0; i < n; ++i) {
        receivers.push_back(candidates[i].first);
        receivers.push_back(candidates[i].second);
      }
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", source " << source << ", " << n
                                      << (near ? " near" : " far") << " pairs");
      VANTLE_EXCHANGE_MUST(plan, topology.paired_multicast(source, receivers, 512));
      ASSERT_NO_FATAL_FAILURE(expect_route_relative_timing(topology, source, receivers, plan, 512));
    }
  }
}

VANTLE_EXCHANGE_CHECK("tests", randomized_paired_multicasts_preserve_route_relative_timing) {
  paired_multicasts_preserve_route_relative_timing(0x7061697265643634);
}

void coincident_paired_controls_are_rejected(std::uint64_t seed) {
  const Topology topology = Topology::dorn();
  checks::SeededGenerator random(seed);
  int confirmed = 0;
  for (int attempt = 0; attempt < 10000 && confirmed < 64; ++attempt) {
    const std::uint16_t source = random.u16(0, 1472);
    const std::uint16_t receiver = random.u16(0, 1472);
    VANTLE_EXCHANGE_MUST(source_partner, topology.paired_logical(source));
    VANTLE_EXCHANGE_MUST(receiver_partner, topology.paired_logical(receiver));
    if (receiver > receiver_partner || source == receiver || source == receiver_partner ||
        source_partner == receiver || source_partner == receiver_partner) {
      continue;
    }
    const std::vector<std::uint16_t> receivers = {receiver, receiver_partner};
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << source << " to " << receiver);
    // Where the pair's controls fall, read from a transfer long enough that none meet.
    VANTLE_EXCHANGE_MUST(plan, topology.paired_multicast(source, receivers, 512));
    std::optional<ReceiveRowTiming> early;
    for (const Row& row : plan.receivers) {
      VANTLE_EXCHANGE_MUST(timing, receive_row_timing(row, 0));
      if (timing.source_cycles) {
        early = timing;
      }
    }
    ASSERT_TRUE(early && early->format_start_cycles) << "no member selects the sender";
    const std::uint32_t count = *early->format_start_cycles - *early->source_cycles;
    if (count < 64) {
      continue;
    }
    // With that many words the early member's teardown would land on its format start.
    VANTLE_EXCHANGE_MUST_FAIL_WITH(
        topology.paired_multicast(source, receivers, count),
        ExchangeError::schedule(message::PAIRED_RECEIVE_COINCIDENT_CONTROLS));
    ++confirmed;
  }
  ASSERT_EQ(confirmed, 64);
}

VANTLE_EXCHANGE_CHECK("tests", randomized_coincident_paired_controls_are_rejected) {
  coincident_paired_controls_are_rejected(0x636F696E63696465);
}

}  // namespace vantle_exchange::tests
