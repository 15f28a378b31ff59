#pragma once

// Checking a tile's program against its schedule, as `validate_tile_program` does, without
// keeping the program's diagnostic: for `finish`, which checks every program it emits and
// needs only the verdict.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/tile_schedule.hpp"

namespace vantle_exchange::detail {

/// A control and the cycle at which it takes effect.
using TimedControl = std::pair<std::uint32_t, diagnostic::IncomingControl>;

/// An outgoing send's issue interval.
struct SendInterval {
  std::uint32_t start;
  std::uint32_t end;
  diagnostic::SendEncoding encoding;
};

/// What a program does, read from its instructions one by one, and what its schedule says it
/// should do. Kept from one program to the next, so that checking a phase allocates little.
struct ProgramReading {
  std::vector<TimedControl> actual;
  std::vector<SendInterval> sends;
  bool has_unknown = false;
  std::vector<TimedControl> expected;
  std::vector<ScheduledSenderRow> senders_by_start;

  void clear();
  void read(const diagnostic::DecodedPlanInstruction& instruction);
};

/// Succeeds exactly when `validate_tile_program(tile, schedule, words)` does, and fails with
/// the same error (after the same debug event).
Status check_tile_program(std::size_t tile, const TileProgramSchedule& schedule,
                          std::span<const std::uint32_t> words, ProgramReading& reading);

}  // namespace vantle_exchange::detail
