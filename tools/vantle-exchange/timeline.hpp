#pragma once

// What each busy tile of a compiled phase does over time: the payloads it sends, the windows in
// which it receives and the cycles at which its receive controls take effect. The trace and the
// picture draw from it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::cli {

/// A half-open interval of cycles that belongs to one transfer.
struct Span {
  std::uint32_t start;
  std::uint32_t end;
  std::size_t transfer;
  std::string label;
};

/// A receive control taking effect.
struct Tick {
  std::uint32_t cycle;
  std::string label;
};

struct TileTimeline {
  std::uint16_t logical;
  std::uint16_t physical;
  /// The tile's horizon.
  std::uint32_t cycles;
  /// Payload intervals of the transfers the tile sends.
  std::vector<Span> outgoing;
  /// Payload intervals of the transfers it receives.
  std::vector<Span> receiving;
  std::vector<Tick> controls;
};

/// One timeline per busy tile, in logical order. The controls come from decoding the programs.
std::vector<TileTimeline> build_timelines(const Topology& topology,
                                          std::span<const PhaseTransfer> transfers,
                                          const CompiledPhase& phase);

/// Spans split into lanes so that no two spans of one lane overlap: lane i holds the spans that
/// the greedy first-fit in start order gives it.
std::vector<std::vector<const Span*>> lanes(std::span<const Span> spans);

}  // namespace vantle_exchange::cli
