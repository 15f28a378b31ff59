/*
 * Draws one transfer per call from the fuzzer input and builds its plan on the shared board. A
 * quarter of the draws make a paired multicast to one to three even/odd tile pairs, with the
 * source's paired tile reserved; the rest make an ordinary multicast to one to five receivers.
 * Each receiver row then gets a random destination address, 8-byte aligned for paired plans and
 * 4-byte aligned otherwise. When the board refuses a plan, its error is checked as documented and
 * no transfer is returned.
 */
#pragma once

// Random multicast and paired transfers for the phase fuzz targets, drawn from the fuzzer's
// input: tiles from the first `pool` logical ids, so that transfers meet on the same tiles.

#include <algorithm>
#include <optional>
#include <vector>

#include "fuzz_support.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::fuzz {

using Tiles = std::vector<std::uint16_t>;

struct Transfer {
  std::uint16_t source;
  Tiles reserved;
  Tiles receivers;
  MulticastPlan plan;
  std::uint32_t words;
};

inline std::optional<Transfer> consume_transfer(FuzzedDataProvider& input, std::uint16_t pool) {
  const auto source = input.ConsumeIntegralInRange<std::uint16_t>(0, pool - 1);
  const std::uint16_t partner = *board().paired_logical(source);
  const std::uint32_t words = input.ConsumeIntegralInRange<std::uint32_t>(1, 1200);
  Tiles receivers;
  if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
    const auto pairs = input.ConsumeIntegralInRange<std::size_t>(1, 3);
    for (std::size_t i = 0; i < pairs; ++i) {
      const auto first = static_cast<std::uint16_t>(
          input.ConsumeIntegralInRange<std::uint16_t>(0, pool - 1) & ~1u);
      receivers.push_back(first);
      receivers.push_back(static_cast<std::uint16_t>(first + 1));
    }
    // Paired plans are built with at least 64 words, and the Transfer carries the same raised
    // count, so 10 drawn words become 64 in both places.
    auto plan = board().paired_multicast(source, receivers, std::max<std::uint32_t>(words, 64));
    if (!plan) {
      expect_documented(plan.error());
      return std::nullopt;
    }
    for (Row& row : plan->receivers) {
      (void)patch_receiver_address(row,
                                   8 * input.ConsumeIntegralInRange<std::uint32_t>(0, 0x1FFFF));
    }
    return Transfer{source, {partner}, receivers, *plan, std::max<std::uint32_t>(words, 64)};
  }
  const auto count = input.ConsumeIntegralInRange<std::size_t>(1, 5);
  for (std::size_t i = 0; i < count; ++i) {
    receivers.push_back(input.ConsumeIntegralInRange<std::uint16_t>(0, pool - 1));
  }
  auto plan = board().multicast(source, receivers, words,
                                input.ConsumeIntegralInRange<std::uint32_t>(0, 100));
  if (!plan) {
    expect_documented(plan.error());
    return std::nullopt;
  }
  for (Row& row : plan->receivers) {
    (void)patch_receiver_address(row, 4 * input.ConsumeIntegralInRange<std::uint32_t>(0, 0x3FFFF));
  }
  // An ordinary multicast reserves no tile; only the paired branch reserves the source's partner.
  return Transfer{source, {}, receivers, *plan, words};
}

}  // namespace vantle_exchange::fuzz
