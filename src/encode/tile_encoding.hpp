#pragma once

// The encoder's entry point with the place of its first failure: how far along the tile's
// timeline everything that failure depends on reaches.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/program_encoder.hpp"

namespace vantle_exchange::detail {

/// Why a tile cannot be encoded, and the last cycle of its timeline that the failure depends
/// on: anything added after `position` leaves the failure as it is.
struct EncodingFailure {
  ExchangeError error;
  std::uint32_t position;
};

/// The tile's program, exactly as `build_scheduled_program` emits it, or its first failure.
std::expected<std::vector<std::uint32_t>, EncodingFailure> encode_tile_program(
    std::span<const ScheduledSenderRow> senders, std::span<const ReceiveEvent> receive_events,
    std::uint32_t horizon_cycles);

/// One group of controls on one cycle outside any message (one control, or a PIC and an XPIC
/// control carried by an idle SENDPICP that lasts until `next_start`), as the tile encoder emits
/// it.
Status encode_control_group(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                            std::span<const ReceiveEvent> group, std::uint32_t next_start);

/// Where a failure in a group of controls reaches: an idle SENDPICP's span depends on where the
/// next carrier issues, but only up to its longest span, and never past `segment_end` (the start
/// of the next message, or the tile's horizon).
std::uint32_t control_group_failure_position(std::uint32_t group_cycles, std::uint32_t segment_end);

}  // namespace vantle_exchange::detail
