#include "phase_summary.hpp"

#include <cstdio>

namespace vantle_exchange::cli {
namespace {

std::string line(const char* name, const std::string& value) {
  char text[32];
  std::snprintf(text, sizeof text, "%-14s ", name);
  return std::string(text) + value + "\n";
}

}  // namespace

std::string phase_summary(const Topology& topology, std::span<const PhaseTransfer> transfers,
                          const CompiledPhase& phase, const SummaryFacts& facts) {
  const PhasePrograms& programs = phase.programs;
  std::size_t busy = 0;
  std::size_t last = 0;
  for (std::size_t tile = 0; tile < programs.programs.size(); ++tile) {
    if (programs.programs[tile]) {
      ++busy;
      if (programs.tile_event_cycles[tile] > programs.tile_event_cycles[last]) {
        last = tile;
      }
    }
  }
  char text[160];
  std::string out;
  out += line("phase", facts.source);
  out += line("transfers", std::to_string(transfers.size()) + " (order " +
                               std::string(to_string(facts.order)) + ")");
  // The bound sits next to the length it bounds: how far from the best possible placement.
  std::string length = std::to_string(programs.event_cycles) + " cycles, lower bound " +
                       std::to_string(facts.lower_bound);
  if (facts.lower_bound != 0) {
    std::snprintf(text, sizeof text, ", ratio %.2f",
                  static_cast<double>(programs.event_cycles) / facts.lower_bound);
    length += text;
  }
  out += line("length", length);
  out += line("busy tiles", std::to_string(busy) + " of " + std::to_string(topology.tile_count()));
  if (busy != 0) {
    const auto logical = static_cast<std::uint16_t>(last);
    out += line("ends last", "tile " + std::to_string(last) + " (physical " +
                                 std::to_string(topology.physical(logical).value_or(0)) +
                                 ") at cycle " + std::to_string(programs.tile_event_cycles[last]));
  }
  out += line("warnings", std::to_string(phase.overlaps.size()) + " overlapping destination" +
                              (phase.overlaps.size() == 1 ? "" : "s"));
  std::snprintf(text, sizeof text, "%.3f s", facts.seconds);
  out += line("time", text);
  if (facts.verbose) {
    for (std::size_t t = 0; t < phase.transfers.size(); ++t) {
      const PlacedTransfer& placed = phase.transfers[t];
      std::snprintf(text, sizeof text, "offset %u, payload %u..%u, horizon %u", placed.offset,
                    placed.timing.payload_start, placed.timing.payload_end, placed.timing.horizon);
      out += line(("transfers[" + std::to_string(t) + "]").c_str(), text);
    }
  }
  return out;
}

}  // namespace vantle_exchange::cli
