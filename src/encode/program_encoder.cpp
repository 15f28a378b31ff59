/*
 * Turns a tile's scheduled outgoing messages and timed receive controls into one instruction word
 * stream that ends with a return word. Messages are sorted by start cycle and checked for overlap.
 * Controls are stably sorted by cycle, and each same-cycle group is checked for joint delivery
 * before any word is emitted. The timeline is then walked message by message: controls before a
 * message become delays plus timed controls or idle SENDPICP pairs, controls inside it go to the
 * sender encoder, and the rest run up to the horizon. `event_cycles` is the shared clock: each
 * helper advances it by exactly the cycles its words take.
 */
#include "vantle_exchange/program_encoder.hpp"

#include <algorithm>
#include <optional>

#include "core/failure.hpp"
#include "core/nearly_sorted.hpp"
#include "encode/tile_encoding.hpp"
#include "timing/control_groups.hpp"
#include "vantle_exchange/instruction.hpp"
#include "words/fields.hpp"

namespace vantle_exchange {
namespace {

using detail::carrier_start;
using detail::fail;
using detail::group_end;

// An idle SENDPICP sends at most 64 words, so it spans at most 64 cycles.
constexpr std::uint32_t MAXIMUM_PAIR_CYCLES = detail::MAXIMUM_SEND_WORDS;

// 0 when the stream holds an even number of words and 1 when it holds an odd number; the aligned
// delay compares this with the parity it needs.
std::uint32_t parity_of(const std::vector<std::uint32_t>& words) {
  return static_cast<std::uint32_t>(words.size() % 2);
}

// A PIC and an XPIC control on one cycle: an idle SENDPICP (no source, no send control) issued
// the cycle before carries both, and lasts until the next carrier must issue.
Status append_control_pair(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                           std::span<const ReceiveEvent> group, std::uint32_t next_start,
                           bool align_control_pairs) {
  // The carrier issues one cycle before its controls, so a group on cycle 0 would need an issue
  // cycle below zero, which wraps in unsigned arithmetic.
  if (group.front().cycles == 0) {
    return fail(message::RECEIVE_CONTROL_AT_PHASE_ENTRY);
  }
  const std::uint32_t instruction_start = group.front().cycles - 1;
  // With alignment the delays are padded so that the pair's first word lands at an even word index
  // (parity 0).
  const Status filled = align_control_pairs
                            ? append_plain_delay_aligned(words, event_cycles, instruction_start, 0)
                            : append_plain_delay(words, event_cycles, instruction_start);
  if (!filled) {
    return filled;
  }
  // `next_start` is where the next carrier must issue; if the fill already passed it, the groups
  // are out of order.
  if (next_start < event_cycles) {
    return fail(message::RECEIVE_CONTROL_ORDER);
  }
  // The pair lasts until the next carrier but no more than 64 cycles. For example, with
  // event_cycles 10 and next_start 200, the advance is 64 and the rest of the gap is left to later
  // steps.
  const std::uint32_t advance = std::min(next_start - event_cycles, MAXIMUM_PAIR_CYCLES);
  if (advance == 0) {
    return fail(message::EMPTY_SENDPICP_INTERVAL);
  }
  // The count field holds advance − 1; a source of 0 and a send control of 0 make the pair idle.
  const auto pair = encode_send_control_pair(advance - 1, 0, 0, group);
  if (!pair) {
    return std::unexpected(pair.error());
  }
  words.push_back(pair->first);
  words.push_back(pair->payload);
  event_cycles += advance;
  return {};
}

// One control: its own PIC or XPIC delay, re-timed to run out on the control's cycle, after
// plain delays when the control lies beyond the delay's reach.
Status append_single_control(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                             const ReceiveEvent& event) {
  if (event.cycles < event_cycles) {
    return fail(message::RECEIVE_EVENT_ORDER);
  }
  // A timed control needs an advance of at least one cycle to run out on its own cycle.
  if (event.cycles == event_cycles) {
    return fail(message::RECEIVE_CONTROL_ISSUE_INTERVAL);
  }
  const auto reach = maximum_timed_instruction_advance(event.instruction);
  if (!reach) {
    return fail(message::RECEIVE_TIMED_EVENT);
  }
  // When the gap exceeds the control's reach, plain delays cover all but `reach` cycles. For
  // example, with a reach of 8, event_cycles 50 and a control on 100, delays run to 92 and the
  // control takes advance 8.
  if (event.cycles - event_cycles > *reach) {
    if (auto filled = append_plain_delay(words, event_cycles, event.cycles - *reach); !filled) {
      return filled;
    }
  }
  std::uint32_t word = event.instruction;
  // The copied word is re-timed so that its delay ends exactly on the control's cycle.
  if (auto timed = set_instruction_advance(word, event.cycles - event_cycles); !timed) {
    return timed;
  }
  words.push_back(word);
  event_cycles = event.cycles;
  return {};
}

// `append_receive_events`, which on failure also tells how far along the timeline the failure
// reaches: a group's encoding depends on its own cycle and, for an idle SENDPICP, on where the
// next carrier issues, but only up to the pair's longest span.
Status append_receive_events_at(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                                std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                                bool align_control_pairs, std::uint32_t& failure_position) {
  for (std::size_t cursor = 0; cursor < events.size();) {
    // `group_end` marks where the run of events sharing the cursor's cycle stops.
    const std::size_t end = group_end(events, cursor);
    const auto group = events.subspan(cursor, end - cursor);
    const Status appended =
        group.size() == 1
            ? append_single_control(words, event_cycles, group.front())
            : append_control_pair(words, event_cycles, group,
                                  carrier_start(events, end, horizon_cycles), align_control_pairs);
    if (!appended) {
      // For example, a group on cycle 100 with horizon 1000 reports 165; with horizon 120 it
      // reports 120.
      failure_position =
          detail::control_group_failure_position(group.front().cycles, horizon_cycles);
      return appended;
    }
    cursor = end;
  }
  // The trailing delay to the horizon depends on the whole segment, so its failure reaches the
  // horizon.
  failure_position = horizon_cycles;
  return append_plain_delay(words, event_cycles, horizon_cycles);
}

// The cycle of the first group of events that no instruction can deliver together.
std::optional<std::uint32_t> first_incompatible_group(std::span<const ReceiveEvent> events) {
  for (std::size_t cursor = 0; cursor < events.size();) {
    const std::size_t end = group_end(events, cursor);
    if (auto valid = validate_receive_events(events.subspan(cursor, end - cursor)); !valid) {
      // The reported position is the group's own cycle.
      return events[cursor].cycles;
    }
    cursor = end;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::uint32_t>> build_scheduled_program(
    std::span<const ScheduledSenderRow> senders, std::span<const ReceiveEvent> receive_events,
    std::uint32_t horizon_cycles) {
  auto program = detail::encode_tile_program(senders, receive_events, horizon_cycles);
  if (!program) {
    // The public entry drops the failure position and keeps only the error.
    return std::unexpected(program.error().error);
  }
  return *std::move(program);
}

namespace detail {

Status encode_control_group(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                            std::span<const ReceiveEvent> group, std::uint32_t next_start) {
  // Tile encoding always aligns pairs, so this matches what `encode_tile_program` emits.
  return group.size() == 1 ? append_single_control(words, event_cycles, group.front())
                           : append_control_pair(words, event_cycles, group, next_start, true);
}

std::uint32_t control_group_failure_position(std::uint32_t group_cycles,
                                             std::uint32_t segment_end) {
  // The sum is taken in 64 bits so that a cycle near the top of the 32-bit range cannot wrap
  // before the cap applies.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{group_cycles} + MAXIMUM_PAIR_CYCLES + 1, segment_end));
}

std::expected<std::vector<std::uint32_t>, EncodingFailure> encode_tile_program(
    std::span<const ScheduledSenderRow> senders, std::span<const ReceiveEvent> receive_events,
    std::uint32_t horizon_cycles) {
  const auto failure = [](const ExchangeError& error, std::uint32_t position) {
    return std::unexpected(EncodingFailure{error, position});
  };
  // Messages fill gaps anywhere on the timeline; controls come window by window, mostly in
  // timeline order already.
  std::vector<ScheduledSenderRow> messages(senders.begin(), senders.end());
  // An already sorted list skips the sort; the stable sort keeps messages with equal starts in
  // input order.
  if (!std::ranges::is_sorted(messages, {}, &ScheduledSenderRow::start_cycles)) {
    std::ranges::stable_sort(messages, {}, &ScheduledSenderRow::start_cycles);
  }
  for (std::size_t i = 1; i < messages.size(); ++i) {
    // Ends are exclusive: a message may start on the cycle the previous one ends. An overlap
    // reports position 0.
    if (messages[i - 1].end_cycles > messages[i].start_cycles) {
      return failure(ExchangeError::schedule(message::OVERLAPPING_OUTGOING_MESSAGES), 0);
    }
  }
  std::vector<ReceiveEvent> events(receive_events.begin(), receive_events.end());
  // The stable sort keeps the input order of controls that share a cycle.
  stable_sort_nearly_sorted(events, &ReceiveEvent::cycles);
  if (const auto incompatible = first_incompatible_group(events)) {
    return failure(ExchangeError::schedule(message::INCOMPATIBLE_SIMULTANEOUS_RECEIVE_CONTROLS),
                   *incompatible);
  }

  std::vector<std::uint32_t> words;
  std::uint32_t event_cycles = 0;
  std::uint32_t position = 0;
  const std::span<const ReceiveEvent> all(events);
  std::size_t event_index = 0;
  // Consumes the longest prefix from `event_index` that matches; because events are sorted, every
  // later event is out of range too.
  const auto take_events_until = [&](auto in_range) {
    const std::size_t first = event_index;
    while (event_index < events.size() && in_range(events[event_index].cycles)) {
      ++event_index;
    }
    return all.subspan(first, event_index - first);
  };
  for (const ScheduledSenderRow& message : messages) {
    const auto before =
        take_events_until([&](std::uint32_t c) { return c < message.start_cycles; });
    // The message start acts as the segment horizon, so delays fill exactly up to the first send.
    if (auto emitted = append_receive_events_at(words, event_cycles, before, message.start_cycles,
                                                true, position);
        !emitted) {
      return failure(emitted.error(), position);
    }
    // Controls on the message's end cycle still go to the message.
    const auto inside = take_events_until([&](std::uint32_t c) { return c <= message.end_cycles; });
    if (auto sent = append_sender_message(words, event_cycles, message, inside); !sent) {
      // A message takes the controls up to its end cycle and nothing later.
      return failure(sent.error(), message.end_cycles);
    }
  }
  if (auto rest = append_receive_events_at(words, event_cycles, all.subspan(event_index),
                                           horizon_cycles, true, position);
      !rest) {
    return failure(rest.error(), position);
  }
  // The return word follows the final delay to the horizon.
  words.push_back(RETURN_INSTRUCTION);
  return words;
}

}  // namespace detail

Status append_receive_events(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                             std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                             bool align_control_pairs) {
  std::uint32_t position = 0;
  // The failure position is computed but discarded.
  return append_receive_events_at(words, event_cycles, events, horizon_cycles, align_control_pairs,
                                  position);
}

Status append_plain_delay(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                          std::uint32_t target_cycles) {
  if (target_cycles < event_cycles) {
    return fail(message::PLAN_DELAY_ORDER);
  }
  std::uint32_t remaining = target_cycles - event_cycles;
  // Each word covers up to MAXIMUM_DELAY_ADVANCE cycles and encodes chunk − 1. A zero distance
  // emits nothing, and a distance of two full chunks plus one gives three words.
  while (remaining != 0) {
    const std::uint32_t chunk = std::min(remaining, MAXIMUM_DELAY_ADVANCE);
    words.push_back(delay(chunk - 1));
    event_cycles += chunk;
    remaining -= chunk;
  }
  return {};
}

Status append_plain_delay_aligned(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                                  std::uint32_t target_cycles, std::uint32_t word_parity) {
  if (target_cycles < event_cycles) {
    return fail(message::PLAN_DELAY_ORDER);
  }
  const std::uint32_t distance = target_cycles - event_cycles;
  if (distance == 0) {
    // No word can be added without adding cycles, so the stream's parity must already match.
    if (parity_of(words) != word_parity) {
      return fail(message::SENDPICP_INSTRUCTION_ALIGNMENT);
    }
    return {};
  }
  // This is a ceiling division: the fewest words that can cover `distance`.
  const std::uint32_t minimum_words = (distance - 1) / MAXIMUM_DELAY_ADVANCE + 1;
  std::uint32_t delay_words = minimum_words;
  // One extra word flips the parity of the stream length.
  if ((words.size() + delay_words) % 2 != word_parity) {
    ++delay_words;
  }
  // A delay word lasts at least one cycle.
  if (delay_words > distance) {
    return fail(message::SENDPICP_INSTRUCTION_ALIGNMENT);
  }
  std::uint32_t remaining = distance;
  for (std::uint32_t words_left = delay_words; words_left > 0; --words_left) {
    // Take as much as one word can while leaving one cycle for each word still to come.
    const std::uint32_t chunk = std::min(remaining - (words_left - 1), MAXIMUM_DELAY_ADVANCE);
    words.push_back(delay(chunk - 1));
    event_cycles += chunk;
    remaining -= chunk;
  }
  return {};
}

}  // namespace vantle_exchange
