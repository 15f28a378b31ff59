#pragma once

// The tile searches exactly as first written: every placed message and control scanned on every
// candidate offset. The literal phase builder uses them; the differential tests hold the indexed
// searches of `TileProgramSchedule` to their results.

#include <cstdint>

#include "vantle_exchange/tile_schedule.hpp"

namespace vantle_exchange::detail {

Result<std::uint32_t> literal_earliest_sender_offset(const TileProgramSchedule& schedule,
                                                     const Row& row, std::uint32_t requested);

Result<std::uint32_t> literal_earliest_receiver_offset(const TileProgramSchedule& schedule,
                                                       const Row& row, std::uint32_t received_words,
                                                       std::uint32_t requested);

}  // namespace vantle_exchange::detail
