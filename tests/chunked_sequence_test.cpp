// The chunked sequence behind each tile's timeline against a multimap doing the same: random
// insertions at the upper bound (equal keys keep their order), erasures of single elements and
// of ranges that cross chunks, lookups (also from a nearby position), and the per-chunk summary.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <vector>

#include "core/chunked_sequence.hpp"
#include "core/seeded_generator.hpp"
#include "test_support.hpp"

namespace vantle_exchange::detail {
namespace {

using Item = testing_support::KeyedItem;

struct LargestKey {
  static std::uint32_t of(std::span<const Item> chunk) {
    std::uint32_t largest = 0;
    for (const Item& item : chunk) {
      largest = std::max(largest, item.key);
    }
    return largest;
  }
};

// Small chunks, so that a few thousand edits split and drop many of them.
using Sequence = ChunkedSequence<Item, &Item::key, LargestKey, 8>;

std::vector<Item> contents(const Sequence& sequence) {
  std::vector<Item> items;
  for (auto at = sequence.begin(); !sequence.is_end(at); at = sequence.next(at)) {
    items.push_back(sequence[at]);
  }
  return items;
}

std::vector<Item> contents(const std::multimap<std::uint32_t, std::uint32_t>& model) {
  std::vector<Item> items;
  for (const auto& [key, serial] : model) {
    items.push_back({key, serial});
  }
  return items;
}

std::size_t index_of(const Sequence& sequence, Sequence::Position at) {
  std::size_t index = 0;
  for (auto i = sequence.begin(); i != at; i = sequence.next(i)) {
    ++index;
  }
  return index;
}

TEST(ChunkedSequence, FollowsAMultimapThroughRandomEdits) {
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    checks::SeededGenerator random(seed);
    Sequence sequence;
    std::multimap<std::uint32_t, std::uint32_t> model;
    // Narrow key ranges make many equal keys; wide ones make long sequences of distinct keys.
    // The last seeds grow at the end, as a timeline does: keys rise with a little jitter, so
    // most inserts land in the last chunk, behind it or a few places before its end.
    const bool growing = seed > 12;
    const std::uint32_t keys = growing ? 3020 : seed % 2 == 0 ? 50 : 5000;
    for (std::uint32_t serial = 0; serial < 3000; ++serial) {
      const std::uint32_t key = growing ? serial + random.u32(0, 20) : random.u32(0, keys);
      const std::uint32_t action = random.u32(0, 10);
      if (action < 7 || model.empty()) {
        const auto at = sequence.insert(sequence.upper_bound(key), {key, serial});
        EXPECT_EQ(sequence[at], (Item{key, serial}));
        model.emplace(key, serial);
      } else if (action < 9) {
        const auto at = sequence.lower_bound(key);
        const auto in_model = model.lower_bound(key);
        ASSERT_EQ(sequence.is_end(at), in_model == model.end());
        if (!sequence.is_end(at)) {
          const auto after = sequence.erase(at);
          const auto after_in_model = model.erase(in_model);
          ASSERT_EQ(sequence.is_end(after), after_in_model == model.end());
          if (!sequence.is_end(after)) {
            EXPECT_EQ(sequence[after].serial, after_in_model->second);
          }
        }
      } else {
        // A range of up to 400 elements, often across chunk boundaries.
        const std::uint32_t high = key + random.u32(0, keys / 4 + 1);
        const auto first = sequence.lower_bound(key);
        const auto last = sequence.upper_bound(high);
        const auto after = sequence.erase(first, last);
        model.erase(model.lower_bound(key), model.upper_bound(high));
        EXPECT_EQ(index_of(sequence, after),
                  static_cast<std::size_t>(std::distance(model.begin(), model.upper_bound(high))));
      }
      ASSERT_EQ(sequence.size(), model.size());
      const std::uint32_t probe = random.u32(0, keys + 1);
      EXPECT_EQ(index_of(sequence, sequence.lower_bound(probe)),
                static_cast<std::size_t>(std::distance(model.begin(), model.lower_bound(probe))));
      EXPECT_EQ(index_of(sequence, sequence.upper_bound(probe)),
                static_cast<std::size_t>(std::distance(model.begin(), model.upper_bound(probe))));
      EXPECT_EQ(sequence.contains(probe), model.contains(probe));
      // From where a last lookup landed, near the key or far from it, and from either end.
      const auto bound = sequence.lower_bound(probe);
      for (const std::uint32_t last :
           {probe, probe + 3, probe > 3 ? probe - 3 : 0, random.u32(0, keys + 1)}) {
        EXPECT_EQ(sequence.lower_bound_near(sequence.lower_bound(last), probe), bound);
      }
      EXPECT_EQ(sequence.lower_bound_near(sequence.begin(), probe), bound);
      EXPECT_EQ(sequence.lower_bound_near(sequence.end(), probe), bound);
      // The next chunk from a random one whose largest key reaches a random bound.
      const std::size_t from = random.size_inclusive(0, sequence.chunk_count());
      std::size_t reaching = from;
      while (reaching < sequence.chunk_count() && sequence.summary(reaching) < probe) {
        ++reaching;
      }
      EXPECT_EQ(sequence.first_chunk_reaching(from, probe), reaching);
    }
    ASSERT_EQ(contents(sequence), contents(model)) << "seed " << seed;
    for (std::size_t c = 0; c < sequence.chunk_count(); ++c) {
      ASSERT_FALSE(sequence.chunk(c).empty());
      EXPECT_LE(sequence.chunk(c).size(), 2 * Sequence::CHUNK);
      EXPECT_EQ(sequence.summary(c), LargestKey::of(sequence.chunk(c)));
    }
    // Walking backwards visits the same elements.
    std::vector<Item> backwards;
    if (!sequence.empty()) {
      for (auto at = sequence.previous(sequence.end());; at = sequence.previous(at)) {
        backwards.push_back(sequence[at]);
        if (at == sequence.begin()) {
          break;
        }
      }
    }
    std::ranges::reverse(backwards);
    EXPECT_EQ(backwards, contents(model));
  }
}

TEST(ChunkedSequence, GrowingAtTheEndLeavesItsChunksFull) {
  Sequence sequence;
  const std::uint32_t count = 10 * Sequence::CHUNK + 3;
  for (std::uint32_t key = 0; key < count; ++key) {
    sequence.insert(sequence.end(), {key, key});
  }
  ASSERT_EQ(sequence.size(), count);
  for (std::size_t c = 0; c + 1 < sequence.chunk_count(); ++c) {
    EXPECT_EQ(sequence.chunk(c).size(), 2 * Sequence::CHUNK) << "chunk " << c;
  }
}

}  // namespace
}  // namespace vantle_exchange::detail
