#pragma once

// The summary `phase` prints: transfers, phase length against its lower bound, busy tiles, the
// tile that ends last and the time taken; with `verbose`, each transfer's offset and payload.

#include <cstdint>
#include <span>
#include <string>

#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::cli {

struct SummaryFacts {
  std::string source;
  PhaseOrder order = PhaseOrder::Given;
  std::uint32_t lower_bound = 0;
  /// The time `compile_phase` took.
  double seconds = 0;
  /// The time reading and checking the description took, and writing the outputs.
  double reading_seconds = 0;
  double writing_seconds = 0;
  bool verbose = false;
};

std::string phase_summary(const Topology& topology, std::span<const PhaseTransfer> transfers,
                          const CompiledPhase& phase, const SummaryFacts& facts);

}  // namespace vantle_exchange::cli
