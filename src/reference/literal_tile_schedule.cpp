/*
 * Finds, by scanning a tile's placed sender rows and receive controls, the earliest offset at or
 * after a requested one where a new sender row or receiver window fits. Each search takes the
 * row's timing at offset zero, shifts it by the candidate offset and moves forward until nothing
 * placed collides. A sender jumps straight past an overlapping message, while a receiver steps one
 * cycle at a time. Offsets stay within 32 bits and fail with an overflow error otherwise.
 */
#include "reference/literal_tile_schedule.hpp"

#include <algorithm>
#include <limits>

#include "core/failure.hpp"
#include "tile/receiver_bound.hpp"

namespace vantle_exchange::detail {
namespace {

constexpr std::uint32_t CYCLE_MAXIMUM = std::numeric_limits<std::uint32_t>::max();

// Adds one unless already at the maximum, so a message starting on the last cycle does not wrap to
// zero.
std::uint32_t saturating_next(std::uint32_t cycles) {
  return cycles == CYCLE_MAXIMUM ? cycles : cycles + 1;
}

// A control counts as on a message's start when it falls on the start cycle or the one after:
// start 10 matches controls at 10 and 11.
bool on_message_start(std::uint32_t event_cycles, std::uint32_t start_cycles) {
  return event_cycles == start_cycles || event_cycles == saturating_next(start_cycles);
}

bool has_event_on_message_start(const TileProgramSchedule& schedule, std::uint32_t start) {
  return std::ranges::any_of(schedule.receive_events(), [&](const ReceiveEvent& event) {
    return on_message_start(event.cycles, start);
  });
}

bool receive_window_collides(const TileProgramSchedule& schedule,
                             const ScheduledReceiverWindow& window) {
  const auto& stream = schedule.receive_stream();
  // When the window begins exactly where the tile's receive stream's source ends, a new
  // ordinary-source control may take the cycle of a placed ordinary-neutral one.
  const bool replaces_neutral = stream && window.source_start == stream->source_end_cycles;
  for (const ReceiveEvent& added : window.events) {
    for (const ReceiveEvent& placed : schedule.receive_events()) {
      if (added.cycles != placed.cycles) {
        continue;
      }
      const bool cutover = replaces_neutral && added.kind == ReceiveEventKind::OrdinarySource &&
                           placed.kind == ReceiveEventKind::OrdinaryNeutral;
      if (!cutover && !receive_events_can_share_instruction(added, placed)) {
        return true;
      }
    }
    // An added control may not land on any placed message's start or the cycle after it.
    for (const ScheduledSenderRow& sender : schedule.senders()) {
      if (on_message_start(added.cycles, sender.start_cycles)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

Result<std::uint32_t> literal_earliest_sender_offset(const TileProgramSchedule& schedule,
                                                     const Row& row, std::uint32_t requested) {
  const auto base = sender_row_timing(row, 0);
  if (!base) {
    return std::unexpected(base.error());
  }
  // Kept in 64 bits so base plus offset cannot wrap before the check. With base 4..12, requested 0
  // and a placed message 8..20, the offset becomes 20 - 4 = 16 and the row is retried at 20..28.
  std::uint64_t offset = requested;
  while (true) {
    const std::uint64_t start = base->start_cycles + offset;
    const std::uint64_t end = base->end_cycles + offset;
    if (end > CYCLE_MAXIMUM) {
      return fail(message::SEND_OFFSET_OVERFLOW);
    }
    const auto& senders = schedule.senders();
    const auto conflict = std::ranges::find_if(senders, [&](const ScheduledSenderRow& sender) {
      return start < sender.end_cycles && sender.start_cycles < end;
    });
    if (conflict != senders.end()) {
      // Try again starting exactly where the conflicting message ends.
      if (conflict->end_cycles < base->start_cycles) {
        // A conflict ending before the row's own base start would make the subtraction below go
        // negative, so that case fails instead.
        return fail(message::SEND_OFFSET_ORDER);
      }
      offset = conflict->end_cycles - base->start_cycles;
      continue;
    }
    // A control on the new message's start or the next cycle pushes it one cycle later, and the
    // overlap check runs again from scratch.
    if (has_event_on_message_start(schedule, static_cast<std::uint32_t>(start))) {
      if (offset == CYCLE_MAXIMUM) {
        return fail(message::SEND_OFFSET_OVERFLOW);
      }
      ++offset;
      continue;
    }
    return static_cast<std::uint32_t>(offset);
  }
}

Result<std::uint32_t> literal_earliest_receiver_offset(const TileProgramSchedule& schedule,
                                                       const Row& row, std::uint32_t received_words,
                                                       std::uint32_t requested) {
  const auto base = receive_row_timing(row, 0);
  if (!base) {
    return std::unexpected(base.error());
  }
  // The scan starts at the receiver lower bound, not at `requested` directly, and that bound's
  // error is returned as it is.
  auto offset = receiver_lower_bound(schedule.receive_stream(), *base, requested);
  if (!offset) {
    return offset;
  }
  while (true) {
    // The window is rebuilt for every candidate, since its controls depend on the offset and on
    // the tile's receive stream.
    const auto window =
        scheduled_receive_window(*base, *offset, received_words, schedule.receive_stream());
    if (!window) {
      return std::unexpected(window.error());
    }
    if (!receive_window_collides(schedule, *window)) {
      return offset;
    }
    // Stops at the largest 32-bit offset rather than wrapping back to zero.
    if (*offset == CYCLE_MAXIMUM) {
      return fail(message::RECEIVE_OFFSET_OVERFLOW);
    }
    ++*offset;
  }
}

}  // namespace vantle_exchange::detail
