/*
 * Builds a phase's programs from each tile's schedule in two passes. The first pass records each
 * tile's event horizon and keeps the largest as the phase length. The second pass emits a program
 * for each tile that has events and checks it against its schedule, with one `ProgramReading`
 * shared across tiles. It returns the first error that `finish` or the check reports.
 */
#include "placement/phase_programs.hpp"

#include <algorithm>

#include "diagnostic/tile_program_check.hpp"

namespace vantle_exchange::detail {

Result<PhasePrograms> phase_programs(std::span<const TileProgramSchedule> tiles) {
  PhasePrograms phase{{}, {}, 0};
  phase.programs.reserve(tiles.size());
  phase.tile_event_cycles.reserve(tiles.size());
  for (const TileProgramSchedule& schedule : tiles) {
    phase.tile_event_cycles.push_back(schedule.event_cycles());
    phase.event_cycles = std::max(phase.event_cycles, schedule.event_cycles());
  }
  ProgramReading reading;
  for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
    const TileProgramSchedule& schedule = tiles[tile];
    // A tile with no events gets an empty slot, so `programs` stays indexed by tile, in step with
    // `tile_event_cycles`.
    if (schedule.event_cycles() == 0) {
      phase.programs.emplace_back(std::nullopt);
      continue;
    }
    auto program = schedule.finish();
    if (!program) {
      return std::unexpected(program.error());
    }
    if (auto valid = check_tile_program(tile, schedule, *program, reading); !valid) {
      return std::unexpected(valid.error());
    }
    phase.programs.emplace_back(*std::move(program));
  }
  return phase;
}

}  // namespace vantle_exchange::detail
