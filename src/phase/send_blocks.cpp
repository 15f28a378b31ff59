/*
 * Keeps each tile's sending cycles as a map from block start to block end, merging on `add` any
 * block that overlaps or touches the new one, so that `first_fit` can step over the sorted,
 * disjoint blocks with a few lookups.
 */
#include "phase/send_blocks.hpp"

#include <algorithm>
#include <iterator>

namespace vantle_exchange::detail {

std::uint32_t cycles_after(std::uint64_t end, std::uint64_t start) {
  return end > start ? static_cast<std::uint32_t>(std::min<std::uint64_t>(end - start, UINT32_MAX))
                     : 0;
}

SendBlocks::SendBlocks(std::size_t tiles) : blocks_(tiles), ends_(tiles, 0) {}

void SendBlocks::add(std::uint16_t tile, std::uint32_t start, std::uint32_t end) {
  ends_[tile] = std::max(ends_[tile], end);
  auto& blocks = blocks_[tile];
  auto next = blocks.upper_bound(start);
  if (next != blocks.begin()) {
    const auto previous = std::prev(next);
    // The block just before may reach `start` (or touch it, as with >=), and is then absorbed:
    // blocks [10,20] and an add of [20,30] leave one block [10,30].
    if (previous->second >= start) {
      start = previous->first;
      end = std::max(end, previous->second);
      blocks.erase(previous);
    }
  }
  while (next != blocks.end() && next->first <= end) {
    end = std::max(end, next->second);
    next = blocks.erase(next);
  }
  blocks.emplace(start, end);
}

std::uint64_t SendBlocks::first_fit(std::uint16_t tile, std::uint64_t start,
                                    std::uint32_t length) const {
  if (start >= ends_[tile]) {
    return start;
  }
  const auto& blocks = blocks_[tile];
  auto next = blocks.upper_bound(static_cast<std::uint32_t>(start));
  if (next != blocks.begin() && std::prev(next)->second > start) {
    start = std::prev(next)->second;
  }
  // Each block that begins before the message would end pushes `start` to that block's end.
  for (; next != blocks.end() && next->first < start + length; ++next) {
    start = std::max<std::uint64_t>(start, next->second);
  }
  return start;
}

}  // namespace vantle_exchange::detail
