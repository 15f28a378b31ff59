#pragma once

// The cycles during which each tile sends, for cheap bounds on where a message still fits.

#include <cstdint>
#include <map>
#include <vector>

namespace vantle_exchange::detail {

/// `end` - `start`, 0 when `end` comes first, at most `UINT32_MAX`.
std::uint32_t cycles_after(std::uint64_t end, std::uint64_t start);

/// The cycles during which each tile sends, as disjoint blocks (touching messages merge), so
/// that the first gap a message fits takes a few lookups.
class SendBlocks {
 public:
  explicit SendBlocks(std::size_t tiles);

  void add(std::uint16_t tile, std::uint32_t start, std::uint32_t end);

  /// The earliest cycle from `start` on at which `length` cycles of sending overlap no block.
  std::uint64_t first_fit(std::uint16_t tile, std::uint64_t start, std::uint32_t length) const;

 private:
  std::vector<std::map<std::uint32_t, std::uint32_t>> blocks_;
  // Where each tile's last block ends: nothing is sent from there on.
  std::vector<std::uint32_t> ends_;
};

}  // namespace vantle_exchange::detail
