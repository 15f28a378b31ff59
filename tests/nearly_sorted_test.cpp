// The stable sort for nearly sorted lists against std::stable_sort: lists a few places out of
// order (the insertion sort alone), reversed and shuffled ones (past its budget of moves, where
// the merge sort takes over halfway), and many equal keys, whose order must be kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/nearly_sorted.hpp"
#include "core/seeded_generator.hpp"
#include "test_support.hpp"

namespace vantle_exchange::detail {
namespace {

using Item = testing_support::KeyedItem;

std::vector<Item> sorted_as_stable_sort(std::vector<Item> items) {
  std::ranges::stable_sort(items, {}, &Item::key);
  return items;
}

TEST(StableSortNearlySorted, SortsAsAStableSortDoes) {
  enum class Shape { NearlySorted, Reversed, Shuffled };
  for (const Shape shape : {Shape::NearlySorted, Shape::Reversed, Shape::Shuffled}) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      checks::SeededGenerator random(seed);
      const std::size_t size = random.size_inclusive(0, 300);
      // Few distinct keys make many equal ones.
      const std::uint32_t keys = seed % 2 == 0 ? 8 : 1000;
      std::vector<Item> items;
      for (std::uint32_t serial = 0; serial < size; ++serial) {
        items.push_back({random.u32(0, keys), serial});
      }
      if (shape != Shape::Shuffled) {
        std::ranges::stable_sort(items, {}, &Item::key);
      }
      if (shape == Shape::Reversed) {
        std::ranges::reverse(items);
      }
      if (shape == Shape::NearlySorted) {
        // Swaps of neighbours a few places apart, as windows placed out of turn leave them.
        for (std::size_t swaps = size / 10; swaps > 0; --swaps) {
          const std::size_t at = random.size_inclusive(0, size - 1);
          const std::size_t other = std::min(size - 1, at + random.size_inclusive(1, 4));
          std::swap(items[at], items[other]);
        }
      }
      const std::vector<Item> expected = sorted_as_stable_sort(items);
      stable_sort_nearly_sorted(items, &Item::key);
      EXPECT_EQ(items, expected) << "seed " << seed << ", shape " << static_cast<int>(shape);
    }
  }
}

}  // namespace
}  // namespace vantle_exchange::detail
