#pragma once

// The search for a transfer's earliest offset, shared by the phase builder and its literal
// reference: the same steps in the same order, over whatever per-tile operations a builder has.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/failure.hpp"
#include "encode/tile_encoding.hpp"
#include "vantle_exchange/error.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/row_timing.hpp"
#include "words/fields.hpp"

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

// On "SENDPICP instruction alignment" the search tries the next cycle. Two bounds keep that
// from running through the whole cycle range when no later cycle can help:
//
// 1. A tile that cannot be encoded on its own fails at some step of its timeline, and that step
//    depends on nothing after a known cycle (its failure position). Every instruction the
//    transfer adds lies at or after the offset, so once the offset is past that position the
//    encoder meets the same failure before it reaches the transfer, at every later offset.
//
// 2. Once the offset lies past the horizon of every tile the transfer adds instructions to, all
//    that is placed comes first on each tile and is encoded the same way; only the transfer's
//    own instructions and the plain delays in front of them still move. After a settling
//    stretch those delays are the only thing that changes: the last placed idle SENDPICP has
//    reached its longest span (64 cycles), and the transfer's first control lies beyond the
//    reach of its own delay word (at most 4096 cycles), so plain delays precede it too. From
//    there on each tile fills a gap that grows by one cycle per offset with
//    ceil(gap / 524288) plain delay words, and that count is all the word parity in front of a
//    SENDPICP still depends on. Its parity repeats every 2 x 524288 cycles, on every tile at
//    once, so an offset that is not encodable within the settling stretch plus two full
//    periods never will be.
inline constexpr std::uint64_t ALIGNMENT_SETTLING_CYCLES =
    MAXIMUM_SEND_WORDS + MAXIMUM_XPIC_DELAY_ADVANCE;
inline constexpr std::uint64_t ALIGNMENT_PERIOD_CYCLES = 2 * std::uint64_t{MAXIMUM_DELAY_ADVANCE};

/// Bound 1: the failure some tile meets on its own, if the offset lies past what it depends on;
/// the encoder then meets it before the transfer at this offset and at every later one.
inline const EncodingFailure* failure_behind(
    std::span<const std::optional<EncodingFailure>> failures_alone, std::uint32_t offset) {
  for (const std::optional<EncodingFailure>& failure : failures_alone) {
    if (failure && offset > failure->position) {
      return &*failure;
    }
  }
  return nullptr;
}

/// Bound 2: whether the offset lies a settling stretch and two alignment periods past `since`,
/// the last cycle before which the tiles' encoding can still change other than by the plain
/// delays in front of the transfer. Every word parity the transfer can meet has been tried.
inline bool settled_for_two_periods(std::uint32_t since, std::uint32_t offset) {
  return offset > since && offset - since > ALIGNMENT_SETTLING_CYCLES + ALIGNMENT_PERIOD_CYCLES;
}

/// The existing items nearest to a transfer on each tile it adds instructions to.
using Neighbours =
    std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>>;

struct QuietStretch {
  /// The next offset at which the encoding can differ from this one's: offset + 1 when the
  /// transfer is not in a quiet stretch, the largest value when no later offset differs.
  std::uint64_t next_offset;
  /// The first offset at which some tile's quiet stretch ends, if one does.
  std::optional<std::uint32_t> end;
  Neighbours neighbours;
};

/// The first offset of a run of quiet stretches with the same neighbours.
struct QuietRegion {
  std::uint32_t start = 0;
  Neighbours neighbours;
};

// How far a placed item reaches into the encoding of its neighbours: an idle SENDPICP spans up
// to 64 cycles (its end depends on where the next carrier issues), and a SENDPICP needs two
// cycles of delay in front of it to choose its word parity.
inline constexpr std::uint64_t QUIET_DISTANCE = MAXIMUM_SEND_WORDS + 6;
// Where a gap ends is known only to within an idle SENDPICP's span; offsets this close to a
// possible delay count change are all tried.
inline constexpr std::uint64_t DELAY_COUNT_WINDOW = MAXIMUM_SEND_WORDS + 6;
// Where the delays in front of a control lead: its own cycle less the reach of its delay word,
// none for a message's first send, 128 for a PIC delay, 4096 for an XPIC delay.
inline constexpr std::uint64_t DELAY_REACHES[] = {0, MAXIMUM_PIC_DELAY_ADVANCE,
                                                  MAXIMUM_XPIC_DELAY_ADVANCE};

// Between the items already placed on a tile, more than QUIET_DISTANCE from all of them, moving
// the transfer by one cycle changes only the number of plain delay words in the gaps in front of
// it and behind it: ceil((gap - reach) / 524288) each, where the reach is that of the delay word
// of the control at the gap's end (none when the gap is shorter). Everything else on the tile is
// encoded the same way, so the outcome of the encodability test can change only where one of
// those counts can change, that is where a gap less a reach crosses a multiple of 524288, or
// where the transfer comes within QUIET_DISTANCE of a placed item.
template <class Phase>
QuietStretch quiet_stretch(const Phase& phase, std::uint16_t source,
                           std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
                           std::uint32_t words, std::uint32_t offset,
                           std::vector<ReceiveRowTiming>& receive_bases) {
  constexpr std::uint64_t PERIOD = MAXIMUM_DELAY_ADVANCE;
  QuietStretch quiet{std::uint64_t{offset} + 1, std::nullopt, {}};
  const QuietStretch busy = quiet;
  std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
  // The transfer spans [first, last] on `tile`; false when it is within reach of a placed item.
  const auto consider = [&](std::uint16_t tile, std::uint64_t first, std::uint64_t last) {
    const std::uint64_t low = first > QUIET_DISTANCE ? first - QUIET_DISTANCE : 0;
    const std::uint64_t high = last + QUIET_DISTANCE;
    if (low == 0 || high >= std::numeric_limits<std::uint32_t>::max() ||
        phase.has_item_within(tile, static_cast<std::uint32_t>(low),
                              static_cast<std::uint32_t>(high))) {
      return false;
    }
    const auto before = phase.item_before(tile, static_cast<std::uint32_t>(low));
    const auto after = phase.item_after(tile, static_cast<std::uint32_t>(high));
    quiet.neighbours.emplace_back(before, after);
    // With nothing placed in front, the gap in front runs from the start of the program, whose
    // plain delays change in number just the same.
    const std::uint64_t gap_start = before.value_or(0);
    for (const std::uint64_t reach : DELAY_REACHES) {
      // The gap in front grows by one cycle per offset.
      const std::uint64_t in_front = (first + 1 + 2 * PERIOD - gap_start - reach) % PERIOD;
      next = std::min(
          next, in_front <= DELAY_COUNT_WINDOW ? offset + 1 : offset + 1 + (PERIOD - in_front));
      if (after) {
        // The gap behind shrinks by one cycle per offset.
        const std::uint64_t phase_in_period =
            (*after + 2 * PERIOD - reach - (last + 1) % PERIOD) % PERIOD;
        next = std::min(next, phase_in_period <= DELAY_COUNT_WINDOW
                                  ? offset + 1
                                  : offset + 1 + (phase_in_period - DELAY_COUNT_WINDOW));
      }
    }
    if (after) {
      // The quiet stretch ends when the transfer comes within reach of the next item.
      const std::uint64_t end = offset + (*after - high);
      next = std::min(next, end);
      quiet.end = static_cast<std::uint32_t>(std::min<std::uint64_t>(
          quiet.end.value_or(std::numeric_limits<std::uint32_t>::max()), end));
    }
    return true;
  };
  const auto sender = scheduled_sender_timing(plan.sender, offset);
  if (!sender || !consider(source, sender->payload_start, sender->payload_end)) {
    return busy;
  }
  if (receive_bases.empty()) {
    for (const Row& row : plan.receivers) {
      auto base = receive_row_timing(row, 0);
      if (!base) {
        return busy;
      }
      receive_bases.push_back(*std::move(base));
    }
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const auto window = scheduled_receive_window(receive_bases[i], offset, words,
                                                 phase.receive_stream(receivers[i]));
    if (!window || window->events.empty() ||
        !consider(receivers[i], window->events.front().cycles, window->events.back().cycles)) {
      return busy;
    }
  }
  if (next == std::numeric_limits<std::uint64_t>::max()) {
    // Nothing placed anywhere near: no later offset changes anything.
    quiet.next_offset = next;
    return quiet;
  }
  quiet.next_offset = std::max<std::uint64_t>(next, std::uint64_t{offset} + 1);
  if (quiet.next_offset > std::numeric_limits<std::uint32_t>::max()) {
    return busy;
  }
  return quiet;
}

/// The earliest offset from `requested` on at which every involved tile accepts the transfer
/// and, with `validate_encoding`, the affected programs can still be emitted. `Phase` offers
/// per-tile searches, encodability tests and the first encoding failure of a tile on its own,
/// on tile indices already known to exist, plus `check_tile`, which fails with `Tile(index)` for
/// an index out of range.
/// How the search moves on after an alignment failure: by quiet stretches, or (to check that
/// skipping them changes nothing) one cycle at a time.
enum class AlignmentRetry : std::uint8_t { SkipQuietStretches, EveryCycle };

template <class Phase>
Result<std::uint32_t> search_transfer_offset(
    const Phase& phase, std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested, bool validate_encoding,
    AlignmentRetry retry = AlignmentRetry::SkipQuietStretches) {
  if (auto rows = check_receiver_rows(receivers, plan); !rows) {
    return std::unexpected(rows.error());
  }
  if (auto sender = phase.check_tile(source); !sender) {
    return std::unexpected(sender.error());
  }
  std::optional<std::vector<std::optional<EncodingFailure>>> failures_alone;
  std::vector<ReceiveRowTiming> receive_bases;
  QuietRegion region;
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
      offset = std::max(offset, phase.horizon(tile));
    }
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      if (auto receiver = phase.check_tile(receivers[i]); !receiver) {
        return std::unexpected(receiver.error());
      }
      const auto receiver_offset =
          phase.earliest_receiver_offset(receivers[i], plan, i, words, offset);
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
    // A tile that cannot be encoded on its own keeps failing the same way once the transfer
    // lands after everything that failure depends on.
    if (!failures_alone) {
      failures_alone.emplace();
      failures_alone->push_back(phase.tile_encoding_failure(source));
      for (const std::uint16_t tile : receivers) {
        failures_alone->push_back(phase.tile_encoding_failure(tile));
      }
    }
    if (const EncodingFailure* failure = failure_behind(*failures_alone, offset)) {
      return std::unexpected(failure->error);
    }
    // Past every tile's horizon, only the plain delays in front of the transfer still move.
    std::uint32_t horizon = phase.horizon(source);
    for (const std::uint16_t tile : receivers) {
      horizon = std::max(horizon, phase.horizon(tile));
    }
    if (settled_for_two_periods(horizon, offset)) {
      return std::unexpected(encodable.error());
    }
    const QuietStretch quiet =
        retry == AlignmentRetry::EveryCycle
            ? QuietStretch{std::uint64_t{offset} + 1, std::nullopt, {}}
            : quiet_stretch(phase, source, receivers, plan, words, offset, receive_bases);
    if (quiet.next_offset == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(encodable.error());
    }
    if (quiet.next_offset > offset + 1) {
      // Only the plain delays around the transfer change until the next offset worth trying.
      if (quiet.neighbours != region.neighbours) {
        region = {offset, quiet.neighbours};
      }
      // With the same neighbours throughout, bound 2 holds from where the region started.
      if (settled_for_two_periods(region.start, offset)) {
        if (!quiet.end) {
          return std::unexpected(encodable.error());
        }
        offset = *quiet.end;
      } else {
        offset = static_cast<std::uint32_t>(quiet.next_offset);
      }
      continue;
    }
    if (offset == std::numeric_limits<std::uint32_t>::max()) {
      return fail(message::RECEIVE_OFFSET_OVERFLOW);
    }
    ++offset;
  }
}

}  // namespace vantle_exchange::detail
