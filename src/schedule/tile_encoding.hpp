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

}  // namespace vantle_exchange::detail
