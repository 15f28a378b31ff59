#pragma once

// The search for a transfer's earliest offset, shared by the phase builder and its literal
// reference: the same steps in the same order, over whatever per-tile operations a builder has.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "core/failure.hpp"
#include "vantle_exchange/error.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/plan.hpp"

namespace vantle_exchange::detail {

inline bool is_alignment_failure(const ExchangeError& error) {
  return error == ExchangeError::schedule(message::SENDPICP_INSTRUCTION_ALIGNMENT);
}

inline Status check_receiver_rows(std::span<const std::uint16_t> receivers,
                                  const MulticastPlan& plan) {
  if (receivers.size() != plan.receivers.size()) {
    return fail(message::RECEIVER_ROW_COUNT);
  }
  return {};
}

// Once a candidate offset lies past the horizon of every tile that the transfer adds
// instructions to, everything placed there comes first on the tile's timeline whatever the
// offset, and is encoded the same way. Only the transfer's own instructions and the plain
// delays in front of them still move. After a further settling stretch those delays are the
// only thing that changes: by then the last placed idle SENDPICP has reached its longest span
// (64 cycles), and the first control of the transfer lies beyond the reach of its own delay
// word (at most 4096 cycles), so it too is preceded by plain delays. From there on, each tile
// fills a gap that grows by one cycle per offset with ceil(gap / 524288) plain delay words, and
// that count is the only thing the word parity in front of a SENDPICP still depends on. Its
// parity repeats every 2 x 524288 cycles, on every tile at once, so an offset that is not
// encodable after the settling stretch plus two full periods never will be.
inline constexpr std::uint64_t ALIGNMENT_SETTLING_CYCLES = 64 + MAXIMUM_XPIC_DELAY_ADVANCE;
inline constexpr std::uint64_t ALIGNMENT_PERIOD_CYCLES = 2 * std::uint64_t{MAXIMUM_DELAY_ADVANCE};

/// The earliest offset from `requested` on at which every involved tile accepts the transfer
/// and, with `validate_encoding`, the affected programs can still be emitted. `Phase` offers
/// per-tile searches and encodability tests on tile indices already known to exist, plus
/// `check_tile`, which fails with `Tile(index)` for an index out of range.
template <class Phase>
Result<std::uint32_t> search_transfer_offset(const Phase& phase, std::uint16_t source,
                                             std::span<const std::uint16_t> reserved_tiles,
                                             std::span<const std::uint16_t> receivers,
                                             const MulticastPlan& plan, std::uint32_t words,
                                             std::uint32_t requested, bool validate_encoding) {
  if (auto rows = check_receiver_rows(receivers, plan); !rows) {
    return std::unexpected(rows.error());
  }
  if (auto sender = phase.check_tile(source); !sender) {
    return std::unexpected(sender.error());
  }
  bool checked_tiles_alone = false;
  std::uint32_t offset = requested;
  while (true) {
    // A fixed point: every tile accepts the offset that the others raised it to.
    const std::uint32_t previous = offset;
    const auto sender_offset = phase.earliest_sender_offset(source, plan.sender, offset);
    if (!sender_offset) {
      return sender_offset;
    }
    offset = *sender_offset;
    for (const std::uint16_t tile : reserved_tiles) {
      if (auto reserved = phase.check_tile(tile); !reserved) {
        return std::unexpected(reserved.error());
      }
      // The transfer may not start before a reserved tile's timeline is over.
      offset = std::max(offset, phase.event_cycles(tile));
    }
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      if (auto receiver = phase.check_tile(receivers[i]); !receiver) {
        return std::unexpected(receiver.error());
      }
      const auto receiver_offset =
          phase.earliest_receiver_offset(receivers[i], plan.receivers[i], words, offset);
      if (!receiver_offset) {
        return receiver_offset;
      }
      offset = *receiver_offset;
    }
    if (offset != previous) {
      continue;
    }
    if (!validate_encoding) {
      return offset;
    }
    const Status encodable = phase.transfer_is_encodable_at(source, receivers, plan, offset, words);
    if (encodable) {
      return offset;
    }
    // Word parity in front of a SENDPICP pair changes with the timing: a later cycle may cure it.
    if (!is_alignment_failure(encodable.error())) {
      return std::unexpected(encodable.error());
    }
    std::uint32_t horizon = phase.event_cycles(source);
    for (const std::uint16_t tile : receivers) {
      horizon = std::max(horizon, phase.event_cycles(tile));
    }
    if (offset > horizon) {
      // What is placed no longer moves: a tile that cannot be encoded on its own never will.
      if (!checked_tiles_alone) {
        if (auto alone = phase.tile_is_encodable(source); !alone) {
          return std::unexpected(alone.error());
        }
        for (const std::uint16_t tile : receivers) {
          if (auto alone = phase.tile_is_encodable(tile); !alone) {
            return std::unexpected(alone.error());
          }
        }
        checked_tiles_alone = true;
      }
      if (offset - std::uint64_t{horizon} > ALIGNMENT_SETTLING_CYCLES + ALIGNMENT_PERIOD_CYCLES) {
        return std::unexpected(encodable.error());
      }
    }
    if (offset == std::numeric_limits<std::uint32_t>::max()) {
      return fail(message::RECEIVE_OFFSET_OVERFLOW);
    }
    ++offset;
  }
}

}  // namespace vantle_exchange::detail
