/*
 * Derives cycle timing from rows of instruction words. Each row is read from the word after its
 * entry word up to its first return word, adding each instruction's advance on a 64-bit counter so
 * that any cycle past 32 bits fails. A sender row yields the span of its payload sends and its
 * horizon. A receiver row yields its controls with the cycle each takes effect, the cycle of each
 * role and an ordinary or paired mode. A window then moves a receiver row's timing to a schedule
 * offset, derives its mux and payload intervals and its horizon, sorts its controls and checks
 * that each same-cycle group fits one instruction.
 */
#include "vantle_exchange/row_timing.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include "core/failure.hpp"
#include "timing/control_groups.hpp"
#include "timing/control_kind.hpp"
#include "timing/receive_window.hpp"
#include "vantle_exchange/instruction.hpp"
#include "words/fields.hpp"

namespace vantle_exchange {
namespace {

// Cycles are 32-bit values. Every sum is done in 64 bits and compared with this bound, so
// 0xFFFFFFFF is still a valid cycle and 0x100000000 is an overflow.
constexpr std::uint64_t CYCLE_LIMIT = std::numeric_limits<std::uint32_t>::max();

using detail::control_kind;
using detail::fail;
using detail::mux_kind;
using detail::PAIR_PIC_SELECTOR;
using detail::PAYLOAD_XPIC_SHIFT;

// A cycle counter that reports when it would leave 32 bits.
class CycleCounter {
 public:
  explicit CycleCounter(std::uint32_t start) : cycles_(start) {}
  // Adds in 64 bits, where one 32-bit step from a value within the limit cannot wrap, and returns
  // false once the total passes CYCLE_LIMIT. The counter keeps the overflowed total, so value()
  // means something only while every advance has returned true. From 0xFFFFFFFE, advance(1)
  // returns true and a second advance(1) returns false.
  bool advance(std::uint32_t cycles) {
    cycles_ += cycles;
    return cycles_ <= CYCLE_LIMIT;
  }
  std::uint32_t value() const { return static_cast<std::uint32_t>(cycles_); }

 private:
  // Wider than a cycle, so that a step past the limit can still be held and detected.
  std::uint64_t cycles_;
};

// Gives nothing when the sum passes 32 bits. 0xFFFFFFF0 + 0x10 gives nothing, and 0xFFFFFFF0 +
// 0x0F gives 0xFFFFFFFF.
std::optional<std::uint32_t> checked_sum(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  if (sum > CYCLE_LIMIT) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(sum);
}

// The row body: the words after the entry word up to the first return word.
struct RowBody {
  // Index of the first return word. The walks read words from index 1 up to, but not including,
  // this index.
  std::size_t end;
};

// Fails with the caller's messages, so sender and receiver rows each report their own errors. end
// is the index of the first return word found from the start of the row.
Result<RowBody> row_body(const Row& row, std::string_view entry_message,
                         std::string_view return_message) {
  if (row[0] != ROW_ENTRY_INSTRUCTION) {
    return fail(entry_message);
  }
  const auto found = std::ranges::find(row, RETURN_INSTRUCTION);
  if (found == row.end()) {
    return fail(return_message);
  }
  return RowBody{static_cast<std::size_t>(found - row.begin())};
}

// The two controls of a SENDPICP pair, as the zero-delay words that would deliver them alone.
// The payload carries the XPIC control in bits 31..18 (paired flag on top) and the PIC value in
// bits 17..0; the PIC selector is bit 27 of the first word.
void push_pair_controls(std::vector<ReceiveEvent>& events, std::uint32_t control_cycles,
                        std::uint32_t first_word, std::uint32_t payload) {
  // The XPIC half is the payload's top bits shifted down, so its paired flag and mux value are
  // tested with the same masks as an XPIC delay word.
  const std::uint32_t xpic_control = payload >> PAYLOAD_XPIC_SHIFT;
  const std::uint32_t paired = (xpic_control & PAIRED_FLAG) != 0 ? 1 : 0;
  const std::uint32_t xpic_value = xpic_control & MUX_VALUE_MASK;
  // The XPIC control is pushed before the PIC control, and the window keeps same-cycle controls in
  // this order. Each control is stored as a zero-advance delay word, so assign_roles reads a PIC
  // value from event.instruction just as it does for a standalone delay.
  events.push_back(
      {control_cycles, delay_xpic(0, paired, xpic_value), mux_kind(paired != 0, xpic_value)});
  const std::uint32_t pic_selector = (first_word & PAIR_PIC_SELECTOR) != 0 ? 1 : 0;
  events.push_back({control_cycles, delay_pic(0, pic_selector, payload & PIC_VALUE_MASK),
                    pic_selector != 0 ? ReceiveEventKind::Format : ReceiveEventKind::Pointer});
}

Status walk_receive_events(const Row& row, std::size_t end, CycleCounter& cycles,
                           std::vector<ReceiveEvent>& events) {
  events.clear();
  // A word yields at most one control, a SENDPICP pair two from its two words.
  events.reserve(end);
  // Starts at 1 to skip the entry word. Each step advances the counter before it records a delay's
  // control, so that control falls on the cycle the delay ends.
  for (std::size_t cursor = 1; cursor < end;) {
    const std::uint32_t word = row[cursor];
    if (is_send_control_pair(word)) {
      // The pair's payload word is read at cursor + 1, so it must lie inside the row.
      if (cursor + 1 >= row.size()) {
        return fail(message::TRUNCATED_SENDPICP_PAYLOAD);
      }
      // The pair's controls take effect one cycle after it issues.
      CycleCounter control = cycles;
      // The copy is taken before the pair's own advance. A pair issuing at cycle 10 puts its
      // controls on 11, whatever its advance, and the counter then moves on by the full advance.
      // If either sum passes 32 bits, the walk fails.
      if (!control.advance(1) || !cycles.advance(instruction_advance(word))) {
        return fail(message::RECEIVE_EVENT_HORIZON_OVERFLOW);
      }
      push_pair_controls(events, control.value(), word, row[cursor + 1]);
      // Two words are consumed, because the payload word is data for the pair and has no advance
      // of its own.
      cursor += 2;
      continue;
    }
    if (!cycles.advance(instruction_advance(word))) {
      return fail(message::RECEIVE_EVENT_HORIZON_OVERFLOW);
    }
    // A delay's control takes effect when the delay runs out.
    if (const auto kind = control_kind(word)) {
      // Example: at cycle 5, a delay whose advance is 3 records its control at cycle 8.
      events.push_back({cycles.value(), word, *kind});
    }
    ++cursor;
  }
  return {};
}

// Records the role of each control; each role may occur once.
Status assign_roles(ReceiveRowTiming& timing) {
  // Each role's optional also marks whether that role has been seen, so these fields must be empty
  // on entry. A second control of the same role fails rather than overwriting the first.
  for (const ReceiveEvent& event : timing.events) {
    switch (event.kind) {
      case ReceiveEventKind::OrdinaryNeutral:
      case ReceiveEventKind::PairedNeutral:
        if (timing.neutral_cycles) {
          return fail(message::MULTIPLE_RECEIVE_TEARDOWNS);
        }
        timing.neutral_cycles = event.cycles;
        break;
      case ReceiveEventKind::Pointer:
        if (timing.pointer_address) {
          return fail(message::MULTIPLE_RECEIVE_POINTERS);
        }
        timing.pointer_cycles = event.cycles;
        // The pointer address is the PIC value times four, so a value of 0x10 gives address 0x40.
        // The duplicate test reads pointer_address, which is set together with pointer_cycles.
        timing.pointer_address = (event.instruction & PIC_VALUE_MASK) * 4;
        break;
      case ReceiveEventKind::Format: {
        const std::uint32_t value = event.instruction & PIC_VALUE_MASK;
        // A format value of 1 or 2 starts the paired format and 0 ends it. Any other value fails.
        if (value == 1 || value == 2) {
          if (timing.format_start_cycles) {
            return fail(message::MULTIPLE_PAIRED_FORMAT_STARTS);
          }
          timing.format_start_cycles = event.cycles;
        } else if (value != 0) {
          return fail(message::PAIRED_RECEIVE_FORMAT_VALUE);
        } else {
          if (timing.format_end_cycles) {
            return fail(message::MULTIPLE_PAIRED_FORMAT_ENDS);
          }
          timing.format_end_cycles = event.cycles;
        }
        break;
      }
      case ReceiveEventKind::OrdinarySource:
      case ReceiveEventKind::PairedSource:
        if (timing.source_cycles) {
          return fail(message::MULTIPLE_RECEIVE_SOURCES);
        }
        timing.source_cycles = event.cycles;
        break;
    }
  }
  return {};
}

bool has_paired_mux_event(const std::vector<ReceiveEvent>& events) {
  return std::ranges::any_of(events, [](const ReceiveEvent& event) {
    return event.kind == ReceiveEventKind::PairedSource ||
           event.kind == ReceiveEventKind::PairedNeutral;
  });
}

Status assign_mode(ReceiveRowTiming& timing) {
  // The mode is ordinary only when the row has no format start and no paired mux control; a format
  // end on its own still leaves it ordinary. An ordinary row then needs both a selection and a
  // teardown. A paired mux control without both format controls fails.
  if (!timing.format_start_cycles && !has_paired_mux_event(timing.events)) {
    timing.mode = ReceiveMode::Ordinary;
    if (!timing.source_cycles || !timing.neutral_cycles) {
      return fail(message::INCOMPLETE_ORDINARY_RECEIVE_MUX);
    }
    return {};
  }
  // The partner tile of a paired receive has no mux controls at all.
  timing.mode = ReceiveMode::Paired64;
  if (!timing.format_start_cycles || !timing.format_end_cycles) {
    return fail(message::INCOMPLETE_PAIRED_RECEIVE_FORMAT);
  }
  return {};
}

// An absent role stays absent. A present role moves by offset, or fails and stays unchanged when
// the sum would pass 32 bits.
Status shift(std::optional<std::uint32_t>& cycles, std::uint32_t offset) {
  if (!cycles) {
    return {};
  }
  const auto shifted = checked_sum(*cycles, offset);
  if (!shifted) {
    return fail(message::RECEIVE_OFFSET_OVERFLOW);
  }
  cycles = *shifted;
  return {};
}

// The mux interval of a receive: a paired receive holds the mux from its first selection or
// format start to its last teardown or format end; an ordinary one for one cycle per word from
// its selection.
struct SourceInterval {
  std::uint32_t start;
  std::uint32_t end;
};

// Paired example: selection 12, format start 10, teardown 40 and format end 42 give [10, 42].
// Without a selection or teardown, the format cycles alone bound the interval. Ordinary example: a
// selection at 100 with 8 received words gives [100, 108].
Result<SourceInterval> source_interval(const ReceiveRowTiming& timing,
                                       std::uint32_t received_words) {
  if (timing.mode == ReceiveMode::Paired64) {
    if (!timing.format_start_cycles) {
      return fail(message::PAIRED_RECEIVE_FORMAT_START);
    }
    if (!timing.format_end_cycles) {
      return fail(message::PAIRED_RECEIVE_FORMAT_END);
    }
    const std::uint32_t start = timing.source_cycles
                                    ? std::min(*timing.source_cycles, *timing.format_start_cycles)
                                    : *timing.format_start_cycles;
    const std::uint32_t end = timing.neutral_cycles
                                  ? std::max(*timing.neutral_cycles, *timing.format_end_cycles)
                                  : *timing.format_end_cycles;
    return SourceInterval{start, end};
  }
  if (!timing.source_cycles) {
    return fail(message::RECEIVE_SOURCE_TIMING);
  }
  const auto end = checked_sum(*timing.source_cycles, received_words);
  if (!end) {
    return fail(message::RECEIVE_SOURCE_TIMING_OVERFLOW);
  }
  return SourceInterval{*timing.source_cycles, *end};
}

// The received words are written one per cycle from the pointer control on.
Result<std::uint32_t> payload_end(const ReceiveRowTiming& timing, std::uint32_t received_words) {
  // A pointer at 102 with 8 received words ends the payload at 110.
  if (!timing.pointer_cycles) {
    return fail(message::RECEIVE_POINTER_EVENT);
  }
  const auto end = checked_sum(*timing.pointer_cycles, received_words);
  if (!end) {
    return fail(message::RECEIVE_PAYLOAD_TIMING_OVERFLOW);
  }
  return *end;
}

// The row's trailing slack after its data, measured at offset 0.
Result<std::uint32_t> trailing_guard(const ReceiveRowTiming& base, std::uint32_t received_words) {
  // Computed from the base at offset 0, so the guard is the same for every offset. A horizon of
  // 120 with data ending at 110 gives 10; data ending at or after the horizon gives 0 instead of
  // wrapping.
  const auto source = source_interval(base, received_words);
  if (!source) {
    return std::unexpected(source.error());
  }
  const auto payload = payload_end(base, received_words);
  if (!payload) {
    return std::unexpected(payload.error());
  }
  const std::uint32_t data_end = std::max(source->end, *payload);
  return base.horizon_cycles > data_end ? base.horizon_cycles - data_end : 0;
}

bool continues_open_stream(const ReceiveRowTiming& timing,
                           const std::optional<ReceiveStream>& previous) {
  // When this holds, the window drops the row's own pointer control, because the previous stream's
  // next address already matches it.
  return timing.mode == ReceiveMode::Ordinary && previous &&
         previous->mode == ReceiveMode::Ordinary &&
         previous->next_address == timing.pointer_address;
}

// The window's controls into `events`: the row's controls moved by `offset` (which the caller
// has checked cannot overflow), sorted by cycle with controls on one cycle kept in row order.
void window_events(const ReceiveRowTiming& base, std::uint32_t offset, std::uint32_t source_end,
                   bool drop_pointer, std::vector<ReceiveEvent>& events) {
  // Clearing the caller's vector lets its storage be reused across offsets.
  events.clear();
  for (ReceiveEvent event : base.events) {
    if (event.kind == ReceiveEventKind::Pointer && drop_pointer) {
      continue;
    }
    event.cycles += offset;
    // The mux is torn down when the last received word has passed.
    if (event.kind == ReceiveEventKind::OrdinaryNeutral) {
      // source_end was computed from the shifted timing, so the ordinary teardown replaced here is
      // not moved by offset a second time.
      event.cycles = source_end;
    }
    // A row has a handful of controls: an insertion sort keeps equal cycles in order and needs
    // no buffer.
    auto position = events.end();
    // Steps back only past strictly later cycles, so a control lands after any control already on
    // its cycle. This keeps the XPIC-then-PIC order of a SENDPICP pair.
    while (position != events.begin() && std::prev(position)->cycles > event.cycles) {
      --position;
    }
    events.insert(position, event);
  }
}

// The cycle of each role and the horizon moved by `offset`.
Status shift_roles(ReceiveRowTiming& timing, std::uint32_t offset) {
  // Stops at the first role that would overflow, and roles moved before it stay moved, so callers
  // discard timing on failure.
  for (auto* cycles : {&timing.neutral_cycles, &timing.source_cycles, &timing.format_start_cycles,
                       &timing.format_end_cycles, &timing.pointer_cycles}) {
    if (auto shifted = shift(*cycles, offset); !shifted) {
      return shifted;
    }
  }
  const auto horizon = checked_sum(timing.horizon_cycles, offset);
  if (!horizon) {
    return fail(message::RECEIVE_OFFSET_OVERFLOW);
  }
  timing.horizon_cycles = *horizon;
  return {};
}

// `base` with its cycles moved by `offset`, without its controls (moving them cannot overflow
// once this succeeds).
Result<ReceiveRowTiming> shifted_roles(const ReceiveRowTiming& base, std::uint32_t offset) {
  // Every control is checked here so that window_events can later add the offset without checks.
  // The copy leaves events empty because the window rebuilds them from base.
  for (const ReceiveEvent& event : base.events) {
    if (!checked_sum(event.cycles, offset)) {
      return fail(message::RECEIVE_OFFSET_OVERFLOW);
    }
  }
  ReceiveRowTiming timing{
      .mode = base.mode,
      .events = {},
      .neutral_cycles = base.neutral_cycles,
      .source_cycles = base.source_cycles,
      .format_start_cycles = base.format_start_cycles,
      .format_end_cycles = base.format_end_cycles,
      .pointer_cycles = base.pointer_cycles,
      .horizon_cycles = base.horizon_cycles,
      .pointer_address = base.pointer_address,
  };
  if (auto shifted = shift_roles(timing, offset); !shifted) {
    return std::unexpected(shifted.error());
  }
  return timing;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ReceiveEventKind kind) {
  switch (kind) {
    case ReceiveEventKind::OrdinarySource:
      return out << "OrdinarySource";
    case ReceiveEventKind::OrdinaryNeutral:
      return out << "OrdinaryNeutral";
    case ReceiveEventKind::PairedSource:
      return out << "PairedSource";
    case ReceiveEventKind::PairedNeutral:
      return out << "PairedNeutral";
    case ReceiveEventKind::Pointer:
      return out << "Pointer";
    case ReceiveEventKind::Format:
      return out << "Format";
  }
  // A value outside the enumerators prints as its number, for example ReceiveEventKind(7).
  return out << "ReceiveEventKind(" << static_cast<int>(kind) << ')';
}

std::ostream& operator<<(std::ostream& out, const ReceiveEvent& event) {
  // The instruction prints in hex, and the stream is switched back to decimal so that later output
  // is unaffected.
  return out << "ReceiveEvent { cycles: " << event.cycles << ", instruction: 0x" << std::hex
             << event.instruction << std::dec << ", kind: " << event.kind << " }";
}

std::ostream& operator<<(std::ostream& out, ReceiveMode mode) {
  switch (mode) {
    case ReceiveMode::Ordinary:
      return out << "Ordinary";
    case ReceiveMode::Paired64:
      return out << "Paired64";
  }
  return out << "ReceiveMode(" << static_cast<int>(mode) << ')';
}

Result<SenderRowTiming> sender_row_timing(const Row& row, std::uint32_t schedule_offset) {
  const auto body = row_body(row, message::SENDER_ROW_ENTRY, message::SENDER_ROW_RETURN);
  if (!body) {
    return std::unexpected(body.error());
  }
  // start is the cycle at which the first payload send issues, before its advance. end is the
  // cycle after the last payload send's advance. At offset 0, a delay with advance 4 followed by
  // two payload sends with advance 8 each gives start 4, end 20 and horizon 20.
  CycleCounter cycles(schedule_offset);
  std::optional<std::uint32_t> start;
  std::uint32_t end = 0;
  for (std::size_t cursor = 1; cursor < body->end;) {
    const std::uint32_t word = row[cursor];
    const bool payload = is_payload_send(word);
    if (payload && !start) {
      start = cycles.value();
    }
    if (!cycles.advance(instruction_advance(word))) {
      return fail(message::SENDER_EVENT_HORIZON_OVERFLOW);
    }
    if (payload) {
      end = cycles.value();
    }
    // A SENDPICP pair's payload word is part of the pair, never an instruction of its own.
    cursor += is_send_control_pair(word) ? 2u : 1u;
  }
  // A sender row must hold at least one payload send.
  if (!start) {
    return fail(message::SENDER_PAYLOAD);
  }
  return SenderRowTiming{*start, end, cycles.value()};
}

Result<ReceiveRowTiming> receive_row_timing(const Row& row, std::uint32_t schedule_offset) {
  ReceiveRowTiming timing{};
  if (auto walked = detail::receive_row_timing_into(row, schedule_offset, timing); !walked) {
    return std::unexpected(walked.error());
  }
  return timing;
}

Result<ReceiveRowTiming> receive_row_timing_from_base(const ReceiveRowTiming& base,
                                                      std::uint32_t offset) {
  // Copies base, then moves every control and role. The first overflow fails the whole call, so a
  // partly moved copy is never returned.
  ReceiveRowTiming timing = base;
  for (ReceiveEvent& event : timing.events) {
    const auto shifted = checked_sum(event.cycles, offset);
    if (!shifted) {
      return fail(message::RECEIVE_OFFSET_OVERFLOW);
    }
    event.cycles = *shifted;
  }
  if (auto shifted = shift_roles(timing, offset); !shifted) {
    return std::unexpected(shifted.error());
  }
  return timing;
}

Result<ScheduledSenderTiming> scheduled_sender_timing(const Row& row,
                                                      std::uint32_t schedule_offset) {
  const auto timing = sender_row_timing(row, schedule_offset);
  if (!timing) {
    return std::unexpected(timing.error());
  }
  return ScheduledSenderTiming{timing->start_cycles, timing->end_cycles, timing->horizon_cycles};
}

Result<ScheduledReceiverWindow> scheduled_receive_window(
    const ReceiveRowTiming& base, std::uint32_t schedule_offset, std::uint32_t received_words,
    const std::optional<ReceiveStream>& previous) {
  ScheduledReceiverWindow window{};
  if (auto placed =
          detail::place_receive_window(base, schedule_offset, received_words, previous, window);
      !placed) {
    return std::unexpected(placed.error());
  }
  return window;
}

namespace detail {

Status receive_row_timing_into(const Row& row, std::uint32_t schedule_offset,
                               ReceiveRowTiming& timing) {
  const auto body = row_body(row, message::RECEIVE_ROW_ENTRY, message::RECEIVE_ROW_RETURN);
  if (!body) {
    return std::unexpected(body.error());
  }
  CycleCounter cycles(schedule_offset);
  if (auto walked = walk_receive_events(row, body->end, cycles, timing.events); !walked) {
    return walked;
  }
  // The roles are reset only after a successful walk, and they must be: timing may hold an earlier
  // row's roles, and assign_roles treats any role already set as a duplicate.
  timing.mode = ReceiveMode::Ordinary;
  timing.neutral_cycles = std::nullopt;
  timing.source_cycles = std::nullopt;
  timing.format_start_cycles = std::nullopt;
  timing.format_end_cycles = std::nullopt;
  timing.pointer_cycles = std::nullopt;
  // The horizon is the cycle after the body's last advance, counted from the schedule offset.
  timing.horizon_cycles = cycles.value();
  timing.pointer_address = std::nullopt;
  if (auto roles = assign_roles(timing); !roles) {
    return roles;
  }
  // The mode is decided after the roles, because it reads which roles were found.
  return assign_mode(timing);
}

Result<SenderRowTiming> sender_row_timing_from(const Result<SenderRowTiming>& base, const Row& row,
                                               std::uint32_t schedule_offset) {
  if (!base) {
    return sender_row_timing(row, schedule_offset);
  }
  // The walk's cycles only grow: it leaves 32 bits exactly when its horizon does.
  const auto horizon = checked_sum(base->horizon_cycles, schedule_offset);
  if (!horizon) {
    return fail(message::SENDER_EVENT_HORIZON_OVERFLOW);
  }
  // start and end never exceed the horizon, so once horizon plus offset fits, their sums fit too.
  return SenderRowTiming{base->start_cycles + schedule_offset, base->end_cycles + schedule_offset,
                         *horizon};
}

Status place_receive_window(const ReceiveRowTiming& base, std::uint32_t schedule_offset,
                            std::uint32_t received_words,
                            const std::optional<ReceiveStream>& previous,
                            ScheduledReceiverWindow& window) {
  // Every overflow check runs first: the shifted roles, the source and payload ends, and the
  // horizon. window is written only after all of them pass.
  const auto timing = shifted_roles(base, schedule_offset);
  if (!timing) {
    return std::unexpected(timing.error());
  }
  const auto source = source_interval(*timing, received_words);
  if (!source) {
    return std::unexpected(source.error());
  }
  const bool continues = continues_open_stream(*timing, previous);
  const auto payload = payload_end(*timing, received_words);
  if (!payload) {
    return std::unexpected(payload.error());
  }
  // The guard comes from base, not from timing. A row with base horizon 120 and data ending at
  // 110, placed at offset 1000, keeps its 10-cycle slack: data ending at 1110 gives horizon 1120.
  const auto guard = trailing_guard(base, received_words);
  if (!guard) {
    return std::unexpected(guard.error());
  }
  const auto horizon = checked_sum(std::max(source->end, *payload), *guard);
  if (!horizon) {
    return fail(message::RECEIVE_HORIZON_OVERFLOW);
  }
  // The pointer control is dropped when this row continues the previous stream.
  window_events(base, schedule_offset, source->end, continues, window.events);
  window.source_start = source->start;
  window.source_end = source->end;
  window.payload_start = *timing->pointer_cycles;
  window.payload_end = *payload;
  window.horizon = *horizon;
  window.pointer_address = timing->pointer_address;
  // The window is already filled when this check runs, so after a failure it holds the rejected
  // placement.
  return validate_receive_events(window.events);
}

}  // namespace detail

Status validate_receive_events(std::span<const ReceiveEvent> events) {
  // events must be sorted by cycle, because group_end gathers only adjacent equal cycles. An empty
  // list passes.
  for (std::size_t cursor = 0; cursor < events.size();) {
    const std::size_t end = detail::group_end(events, cursor);
    const std::size_t group = end - cursor;
    // Three or more controls on one cycle always fail. Two pass only when they can share one
    // instruction.
    if (group > 2 ||
        (group == 2 && !receive_events_can_share_instruction(events[cursor], events[cursor + 1]))) {
      return fail(message::INCOMPATIBLE_SIMULTANEOUS_RECEIVE_CONTROLS);
    }
    cursor = end;
  }
  return {};
}

bool receive_events_can_share_instruction(const ReceiveEvent& left, const ReceiveEvent& right) {
  // Exactly one of the two must be a PIC kind. Two PIC controls or two XPIC controls cannot share
  // an instruction.
  return left.cycles == right.cycles && is_pic(left.kind) != is_pic(right.kind);
}

}  // namespace vantle_exchange
