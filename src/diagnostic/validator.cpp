/*
 * Checks that a tile's encoded program does what its schedule says. Either the full diagnostic
 * (validate_tile_program) or a streamed read (check_tile_program, reusing one ProgramReading)
 * feeds each instruction to ProgramReading::read, which collects timed incoming controls, outgoing
 * send intervals and whether any word was unknown. compare_with_schedule then tests, in order, the
 * event horizon, unknown words, the sorted control lists, that sends are sequential, that each
 * scheduled sender is covered back to back, and that each send lies inside some message. A control
 * mismatch emits a debug event with the first differing entry and a window around it before
 * failing.
 */
#include <algorithm>
#include <sstream>

#include "core/failure.hpp"
#include "core/nearly_sorted.hpp"
#include "diagnostic/program_reading.hpp"
#include "diagnostic/tile_program_check.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/log.hpp"

namespace vantle_exchange {
namespace diagnostic {
namespace {

using detail::fail;

using detail::ProgramReading;
using detail::SendInterval;
using detail::TimedControl;

// Listed in the same order as the fields emitted by report_control_mismatch.
constexpr std::string_view MISMATCH_FIELDS[] = {"message",    "tile",          "first_mismatch",
                                                "actual_len", "expected_len",  "actual",
                                                "expected",   "actual_window", "expected_window"};
constexpr log::Callsite CONTROL_MISMATCH{
    .message = "encoded incoming controls differ from the phase schedule",
    .target = "vantle_exchange::diagnostic",
    .level = log::Level::Debug,
    .location = std::source_location::current(),
    .field_names = MISMATCH_FIELDS,
};

// Within one cycle, ties are broken by stream then value, so two controls of the same cycle
// compare equal whatever order the program issued them in.
bool key_less(const TimedControl& a, const TimedControl& b) {
  return std::pair(a.first, control_key(a.second)) < std::pair(b.first, control_key(b.second));
}

// Sorted by `key_less`. Decoded controls come in program order and placed ones window by
// window, so both are mostly in cycle order already, with the one or two controls of a cycle in
// either order: those are put in order where they stand.
void sort_by_cycle_and_key(std::vector<TimedControl>& controls) {
  // The nearly-sorted sort orders by cycle alone; the loop then sorts each run of equal cycles by
  // the full key.
  detail::stable_sort_nearly_sorted(controls, &TimedControl::first);
  for (auto run = controls.begin(); run != controls.end();) {
    const auto end = std::find_if(run, controls.end(), [&](const TimedControl& control) {
      return control.first != run->first;
    });
    if (end - run > 1) {
      std::sort(run, end, key_less);
    }
    run = end;
  }
}

void fill_expected_controls(const TileProgramSchedule& schedule,
                            std::vector<TimedControl>& controls) {
  controls.clear();
  // One control per receive event, so the reserve is exact.
  controls.reserve(schedule.receive_events().size());
  for (const ReceiveEvent& event : schedule.receive_events()) {
    // The PIC value is masked to 19 bits, the width the decoder reads from a PIC delay's bits
    // 18..0.
    const IncomingControl control =
        is_xpic(event.kind)
            ? IncomingControl{IncomingControlStream::Xpic, event.instruction & XPIC_CONTROL_MASK}
            : IncomingControl{IncomingControlStream::Pic, event.instruction & 0x7FFFF};
    // event.cycles is the cycle at which the control should take effect.
    controls.emplace_back(event.cycles, control);
  }
}

std::string render_entry(const TimedControl& entry) {
  std::ostringstream out;
  out << '(' << entry.first << ", " << entry.second << ')';
  return std::move(out).str();
}

std::string render_optional_entry(const std::vector<TimedControl>& list, std::size_t index) {
  return index < list.size() ? "Some(" + render_entry(list[index]) + ")" : "None";
}

std::string render_window(const std::vector<TimedControl>& list, std::size_t start,
                          std::size_t end) {
  std::string text = "[";
  for (std::size_t i = start; i < std::min(end, list.size()); ++i) {
    text += (i == start ? "" : ", ") + render_entry(list[i]);
  }
  return text + "]";
}

void report_control_mismatch(std::size_t tile, const std::vector<TimedControl>& actual,
                             const std::vector<TimedControl>& expected) {
  // The sink is empty when there is no subscriber or it disables this callsite, which skips all
  // the rendering below.
  const auto sink = log::sink_for(CONTROL_MISMATCH);
  if (!sink) {
    return;
  }
  const std::size_t common = std::min(actual.size(), expected.size());
  std::size_t first_mismatch = 0;
  // Stops at the first differing index, or at the shorter length when one list is a prefix of the
  // other.
  while (first_mismatch < common && actual[first_mismatch] == expected[first_mismatch]) {
    ++first_mismatch;
  }
  // Three entries before the mismatch and up to four from it: a mismatch at 10 with lengths 20 and
  // 12 gives window 7..14, which render_window clips to 7..11 for the shorter list.
  const std::size_t window_start = first_mismatch >= 3 ? first_mismatch - 3 : 0;
  const std::size_t window_end =
      std::min(first_mismatch + 4, std::max(actual.size(), expected.size()));
  sink.emit({
      {"message", std::string(CONTROL_MISMATCH.message)},
      {"tile", std::uint64_t{tile}},
      {"first_mismatch", std::uint64_t{first_mismatch}},
      {"actual_len", std::uint64_t{actual.size()}},
      {"expected_len", std::uint64_t{expected.size()}},
      {"actual", render_optional_entry(actual, first_mismatch)},
      {"expected", render_optional_entry(expected, first_mismatch)},
      {"actual_window", render_window(actual, window_start, window_end)},
      {"expected_window", render_window(expected, window_start, window_end)},
  });
}

// Half-open intervals, so touching ends do not overlap: a send [0, 5) and a sender [5, 9) fail on
// 5 < 5.
bool overlaps(const SendInterval& send, const ScheduledSenderRow& sender) {
  return send.start < sender.end_cycles && sender.start_cycles < send.end;
}

// The program's sends tile the scheduled payload interval exactly, back to back. The sends come
// in program order, one after another, so those that overlap the message are a run of them.
bool covers_exactly(const std::vector<SendInterval>& sends, const ScheduledSenderRow& sender) {
  const SendInterval* previous = nullptr;
  // Valid only on sends ordered as sends_in_order checks; skips every send that ends at or before
  // the sender starts.
  auto send = std::ranges::partition_point(
      sends, [&](const SendInterval& s) { return s.end <= sender.start_cycles; });
  for (; send != sends.end() && send->start < sender.end_cycles; ++send) {
    if (!overlaps(*send, sender)) {
      continue;
    }
    // The first overlapping send must start exactly at the sender's start and each later one at
    // the previous end: sends [10, 20) and [20, 30) cover sender [10, 30), while [10, 20) and [22,
    // 30) fail on the gap.
    if (previous == nullptr ? send->start != sender.start_cycles : send->start != previous->end) {
      return false;
    }
    previous = &*send;
  }
  // A sender with no overlapping send fails, as does one whose last send ends before or after it.
  return previous != nullptr && previous->end == sender.end_cycles;
}

// Placed messages never overlap: of those sorted by start, only the last that starts by the
// send's start can hold it.
bool inside_some_message(const SendInterval& send,
                         std::span<const ScheduledSenderRow> senders_by_start) {
  // upper_bound finds the first message starting after the send; the one before it is the last
  // starting at or before it.
  auto after =
      std::ranges::upper_bound(senders_by_start, send.start, {}, &ScheduledSenderRow::start_cycles);
  return after != senders_by_start.begin() && send.end <= std::prev(after)->end_cycles;
}

bool sends_in_order(const std::vector<SendInterval>& sends) {
  // Sorted by start and no send ending after the next one starts, which is what makes the
  // partition_point in covers_exactly valid.
  return std::ranges::is_sorted(sends, {}, &SendInterval::start) &&
         std::ranges::adjacent_find(sends, [](const SendInterval& a, const SendInterval& b) {
           return a.end > b.start;
         }) == sends.end();
}

// What the program read into `reading` does against what `schedule` says, for a program that
// ends on `event_cycles`.
Status compare_with_schedule(std::size_t tile, const TileProgramSchedule& schedule,
                             std::uint32_t event_cycles, ProgramReading& reading) {
  // The horizon check comes first, so a program with unknown words but the wrong length reports
  // the horizon.
  if (event_cycles != schedule.event_cycles()) {
    return fail(message::ENCODED_TILE_HORIZON_MISMATCH);
  }
  if (reading.has_unknown) {
    return fail(message::UNKNOWN_ENCODED_EXCHANGE_INSTRUCTION);
  }
  fill_expected_controls(schedule, reading.expected);
  // Both lists are sorted the same way, so equality ignores the order of controls within one
  // cycle.
  for (std::vector<TimedControl>* controls : {&reading.actual, &reading.expected}) {
    sort_by_cycle_and_key(*controls);
  }
  // Compares cycles and controls entry by entry, so a duplicate or missing control also counts as
  // a mismatch.
  if (reading.actual != reading.expected) {
    report_control_mismatch(tile, reading.actual, reading.expected);
    return fail(message::ENCODED_INCOMING_CONTROL_MISMATCH);
  }
  const std::vector<SendInterval>& sends = reading.sends;
  // A decoded program issues its sends one after another; anything else is a mismatch.
  if (!sends_in_order(sends)) {
    return fail(message::ENCODED_SENDER_INTERVAL_MISMATCH);
  }
  for (const ScheduledSenderRow& sender : schedule.senders()) {
    if (!covers_exactly(sends, sender)) {
      return fail(message::ENCODED_SENDER_INTERVAL_MISMATCH);
    }
  }
  std::span<const ScheduledSenderRow> senders_by_start = schedule.senders();
  if (!std::ranges::is_sorted(senders_by_start, {}, &ScheduledSenderRow::start_cycles)) {
    // The schedule's senders are copied into the reused buffer only when they are not already
    // sorted by start.
    reading.senders_by_start = schedule.senders();
    std::ranges::sort(reading.senders_by_start, {}, &ScheduledSenderRow::start_cycles);
    senders_by_start = reading.senders_by_start;
  }
  for (const SendInterval& send : sends) {
    if (!inside_some_message(send, senders_by_start)) {
      return fail(message::UNEXPECTED_ENCODED_OUTGOING_INTERVAL);
    }
  }
  return {};
}

}  // namespace

Result<PlanProgramDiagnostic> validate_tile_program(std::size_t tile,
                                                    const TileProgramSchedule& schedule,
                                                    std::span<const std::uint32_t> words) {
  // Decoding failures come back unchanged, before any schedule check.
  auto diagnostic = diagnose_plan_program(words, std::nullopt);
  if (!diagnostic) {
    return diagnostic;
  }
  ProgramReading reading;
  for (const DecodedPlanInstruction& instruction : diagnostic->instructions) {
    reading.read(instruction);
  }
  // On success the full diagnostic is returned, not just the verdict.
  if (auto same = compare_with_schedule(tile, schedule, diagnostic->event_cycles, reading); !same) {
    return std::unexpected(same.error());
  }
  return diagnostic;
}

}  // namespace diagnostic

namespace detail {

// expected and senders_by_start need no clearing: compare_with_schedule refills the first and
// assigns the second before using it.
void ProgramReading::clear() {
  actual.clear();
  sends.clear();
  has_unknown = false;
}

// What the program does, read from its instructions alone: a delay's control takes effect when
// the delay runs out, a send's controls one cycle after it issues. A SENDPICP pair with send
// control 0 carries controls only; every other send is outgoing data.
void ProgramReading::read(const diagnostic::DecodedPlanInstruction& instruction) {
  using namespace diagnostic;
  if (const auto* control = std::get_if<IncomingControl>(&instruction.operation)) {
    // A delayed control takes effect at the delay's end cycle.
    actual.emplace_back(instruction.end_cycle, *control);
  } else if (const auto* send = std::get_if<Send>(&instruction.operation)) {
    for (const IncomingControl& carried : send->controls) {
      // Controls carried by a send take effect one cycle after it issues.
      actual.emplace_back(instruction.start_cycle + 1, carried);
    }
    // Sends without a send control (nullopt) are unequal to 0 and counted as data; only a pair
    // with send control 0 is skipped.
    if (send->send_control != std::optional<std::uint8_t>(0)) {
      sends.push_back({instruction.start_cycle, instruction.end_cycle, send->encoding});
    }
  } else if (std::holds_alternative<Unknown>(instruction.operation)) {
    // The unknown word is only noted, so reading continues and compare_with_schedule fails after
    // the horizon check.
    has_unknown = true;
  }
}

Status check_tile_program(std::size_t tile, const TileProgramSchedule& schedule,
                          std::span<const std::uint32_t> words, ProgramReading& reading) {
  // Clears the previous program's reading so the shared buffers start empty while keeping their
  // capacity.
  reading.clear();
  const auto event_cycles = read_program(
      words, std::nullopt,
      [&](const diagnostic::DecodedPlanInstruction& instruction) { reading.read(instruction); });
  if (!event_cycles) {
    return std::unexpected(event_cycles.error());
  }
  return diagnostic::compare_with_schedule(tile, schedule, *event_cycles, reading);
}

}  // namespace detail
}  // namespace vantle_exchange
