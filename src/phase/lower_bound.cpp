#include <algorithm>
#include <vector>

#include "vantle_exchange/phase.hpp"

namespace vantle_exchange {

std::uint32_t phase_length_lower_bound(const Topology& topology,
                                       std::span<const PhaseTransfer> transfers) {
  // A tile's outgoing messages never overlap and its receive streams follow each other, one
  // word per cycle each way, so each tile is busy at least as long as it sends, and as long as
  // it receives.
  std::vector<std::uint64_t> sent(topology.tile_count(), 0);
  std::vector<std::uint64_t> received(topology.tile_count(), 0);
  for (const PhaseTransfer& transfer : transfers) {
    if (transfer.from < sent.size()) {
      sent[transfer.from] += transfer.words;
    }
    for (const std::uint16_t tile : transfer.to) {
      if (tile < received.size()) {
        received[tile] += transfer.words;
      }
    }
  }
  std::uint64_t busiest = 0;
  for (std::size_t tile = 0; tile < sent.size(); ++tile) {
    busiest = std::max({busiest, sent[tile], received[tile]});
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(busiest, UINT32_MAX));
}

}  // namespace vantle_exchange
