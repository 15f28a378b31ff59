#pragma once

// The programs of a whole phase from its tiles' schedules: the same for the phase builder and its
// literal reference.

#include <span>

#include "vantle_exchange/phase_builder.hpp"

namespace vantle_exchange::detail {

/// Each busy tile's program, validated against its schedule; each tile's horizon; the phase
/// length.
Result<PhasePrograms> phase_programs(std::span<const TileProgramSchedule> tiles);

}  // namespace vantle_exchange::detail
