// The order of transfers by key: the least key first, equal keys in index order, whether the
// keys are few (a comparison sort) or many (the radix sort), with keys that differ only in their
// high or only in their low 16 bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/seeded_generator.hpp"
#include "phase/key_order.hpp"

namespace vantle_exchange {
namespace {

using checks::SeededGenerator;

TEST(KeyOrder, LeastKeyFirstEqualKeysInIndexOrder) {
  for (const std::size_t count : {0UZ, 1UZ, 100UZ, 4095UZ, 4096UZ, 50000UZ}) {
    for (const std::uint32_t spread : {3U, 0xFFFFU, 0xFFFFFFFFU}) {
      SeededGenerator random(count + spread);
      std::vector<std::uint32_t> keys(count);
      for (std::uint32_t& key : keys) {
        // Few distinct values, so that ties abound; shifted into the high bits for some.
        const std::uint32_t value = random.u32_inclusive(0, spread);
        key = spread == 3U ? value << 30U : value;
      }
      std::vector<std::size_t> expected(count);
      for (std::size_t i = 0; i < count; ++i) {
        expected[i] = i;
      }
      std::ranges::stable_sort(expected, {}, [&](std::size_t i) { return keys[i]; });
      EXPECT_EQ(detail::indices_by_key(keys), expected) << count << " keys up to " << spread;
    }
  }
}

}  // namespace
}  // namespace vantle_exchange
