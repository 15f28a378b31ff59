#include "phase/destination_overlaps.hpp"

#include <algorithm>
#include <tuple>

namespace vantle_exchange::detail {
namespace {

/// The bytes one receive writes on one tile: [first, end).
struct Write {
  std::uint16_t tile;
  std::uint64_t first;
  std::uint64_t end;
  std::size_t transfer;
};

std::vector<Write> writes_of(std::span<const PhaseTransfer> transfers) {
  std::vector<Write> writes;
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    const PhaseTransfer& transfer = transfers[index];
    // A paired receive writes 8 bytes per word, an ordinary one 4.
    const std::uint64_t bytes = std::uint64_t{transfer.words} * (transfer.paired ? 8 : 4);
    for (std::size_t i = 0; i < transfer.to.size(); ++i) {
      if (transfer.destination_addresses.empty()) {
        break;
      }
      const std::uint64_t first = transfer.destination_addresses.size() == 1
                                      ? transfer.destination_addresses.front()
                                      : transfer.destination_addresses[i];
      writes.push_back({transfer.to[i], first, first + bytes, index});
    }
  }
  return writes;
}

}  // namespace

std::vector<DestinationOverlap> destination_overlaps(std::span<const PhaseTransfer> transfers) {
  std::vector<Write> writes = writes_of(transfers);
  std::ranges::sort(writes, {},
                    [](const Write& w) { return std::tie(w.tile, w.first, w.transfer); });
  std::vector<DestinationOverlap> overlaps;
  const Write* furthest = nullptr;
  for (const Write& write : writes) {
    if (furthest == nullptr || furthest->tile != write.tile) {
      furthest = &write;
      continue;
    }
    if (write.first < furthest->end) {
      const std::uint64_t last = std::min(write.end, furthest->end) - 1;
      overlaps.push_back({std::min(furthest->transfer, write.transfer),
                          std::max(furthest->transfer, write.transfer), write.tile,
                          static_cast<std::uint32_t>(write.first),
                          static_cast<std::uint32_t>(last)});
    }
    if (write.end > furthest->end) {
      furthest = &write;
    }
  }
  std::ranges::sort(overlaps, {}, [](const DestinationOverlap& o) {
    return std::tie(o.later, o.earlier, o.tile, o.first_byte);
  });
  return overlaps;
}

}  // namespace vantle_exchange::detail
