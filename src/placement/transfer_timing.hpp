#pragma once

// The timing a transfer would have at an offset, read from the tiles' schedules: the same for the
// phase builder and its literal reference.

#include <cstdint>
#include <span>

#include "vantle_exchange/phase_builder.hpp"

namespace vantle_exchange::detail {

/// The sender's payload interval and horizon, and each receiver's window against its tile's
/// open stream, as placement would compute them.
Result<PhaseTransferTiming> transfer_timing(std::span<const TileProgramSchedule> tiles,
                                            std::uint16_t source,
                                            std::span<const std::uint16_t> receivers,
                                            const MulticastPlan& plan,
                                            std::uint32_t schedule_offset, std::uint32_t words);

}  // namespace vantle_exchange::detail
