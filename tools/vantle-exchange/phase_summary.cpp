/*
 * Builds the plain-text report that `phase` prints, one "name value" line per fact, each padded by
 * `line` so the values start in one column. It first scans the compiled programs once for the
 * busy-tile count and the tile that ends last, then adds lines in a fixed order: source, transfers
 * and order, length against its bound, busy tiles, the last tile, warnings, dependencies and time.
 * With `verbose`, every placed transfer follows with its own line and an indented line for each
 * dependency it waits on.
 */
#include "phase_summary.hpp"

#include <cstdio>

namespace vantle_exchange::cli {
namespace {

// The name is left-aligned in 14 columns plus a space, so "phase" becomes "phase" and ten spaces;
// a name longer than 30 characters is cut short by the buffer.
std::string line(const char* name, const std::string& value) {
  char text[32];
  std::snprintf(text, sizeof text, "%-14s ", name);
  return std::string(text) + value + "\n";
}

/// "3 (2 read after write, 1 write after write)", or "none".
std::string dependency_counts(std::span<const PhaseDependency> dependencies) {
  if (dependencies.empty()) {
    return "none";
  }
  // Each kind counts at the slot of its underlying value; kinds with no dependency are left out,
  // so two of one kind read "2 (2 read after write)".
  std::size_t counts[3] = {};
  for (const PhaseDependency& dependency : dependencies) {
    ++counts[static_cast<std::size_t>(dependency.kind)];
  }
  std::string kinds;
  for (const DependencyKind kind : {DependencyKind::ReadAfterWrite, DependencyKind::WriteAfterRead,
                                    DependencyKind::WriteAfterWrite}) {
    if (const std::size_t count = counts[static_cast<std::size_t>(kind)]; count != 0) {
      kinds +=
          (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + std::string(to_string(kind));
    }
  }
  return std::to_string(dependencies.size()) + " (" + kinds + ")";
}

}  // namespace

std::string phase_summary(const Topology& topology, std::span<const PhaseTransfer> transfers,
                          const CompiledPhase& phase, const SummaryFacts& facts) {
  const PhasePrograms& programs = phase.programs;
  std::size_t busy = 0;
  std::size_t last = 0;
  // The comparison is strict, so on a tie the lower-numbered tile stays the one that ends last.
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
  // An order that chooses says what it chose.
  std::string order(to_string(facts.order));
  if (phase.order != facts.order) {
    order += ": " + std::string(to_string(phase.order));
  }
  out += line("transfers", std::to_string(transfers.size()) + " (order " + order + ")");
  // The bound sits next to the length it bounds: how far from the best possible placement.
  std::string length = std::to_string(programs.event_cycles) + " cycles, lower bound " +
                       std::to_string(facts.lower_bound);
  // With a zero bound there is no ratio to divide out; 120 cycles against a bound of 100 reads
  // "ratio 1.20".
  if (facts.lower_bound != 0) {
    std::snprintf(text, sizeof text, ", ratio %.2f",
                  static_cast<double>(programs.event_cycles) / facts.lower_bound);
    length += text;
  }
  out += line("length", length);
  out += line("busy tiles", std::to_string(busy) + " of " + std::to_string(topology.tile_count()));
  // With no busy tile, `last` names no real program, so the line is left out.
  if (busy != 0) {
    const auto logical = static_cast<std::uint16_t>(last);
    out += line("ends last", "tile " + std::to_string(last) + " (physical " +
                                 std::to_string(topology.physical(logical).value_or(0)) +
                                 ") at cycle " + std::to_string(programs.tile_event_cycles[last]));
  }
  out += line("warnings", std::to_string(phase.overlaps.size()) + " overlapping destination" +
                              (phase.overlaps.size() == 1 ? "" : "s"));
  out += line("dependencies", dependency_counts(phase.dependencies));
  std::snprintf(text, sizeof text, "%.3f s (reading %.3f s, writing %.3f s)", facts.seconds,
                facts.reading_seconds, facts.writing_seconds);
  out += line("time", text);
  if (facts.verbose) {
    const std::span<const PhaseDependency> dependencies = phase.dependencies;
    // `next` is kept across all transfers, so the dependency list is walked once in total rather
    // than once per transfer.
    std::size_t next = 0;
    for (std::size_t t = 0; t < phase.transfers.size(); ++t) {
      const PlacedTransfer& placed = phase.transfers[t];
      std::snprintf(text, sizeof text, "offset %u, payload %u..%u, horizon %u", placed.offset,
                    placed.timing.payload_start, placed.timing.payload_end, placed.timing.horizon);
      out += line(("transfers[" + std::to_string(t) + "]").c_str(), text);
      // The dependencies come ordered by the later transfer: this one's are the next run.
      for (; next < dependencies.size() && dependencies[next].later == t; ++next) {
        const PhaseDependency& dependency = dependencies[next];
        // An empty name leaves a blank name column, so each dependency sits indented under its
        // transfer's line.
        out += line("", "waits for transfers[" + std::to_string(dependency.earlier) + "] on tile " +
                            std::to_string(dependency.tile) + ": " +
                            std::string(to_string(dependency.kind)));
      }
    }
  }
  return out;
}

}  // namespace vantle_exchange::cli
