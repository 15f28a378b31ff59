/*
 * Places sender and receiver rows on one tile's timeline and finds the earliest offsets at which
 * they fit. The searches (`earliest_*_offset*`) and the `*_placement_*` checks only read the
 * schedule; the two `place` overloads then commit a placement to the flat lists (`senders_`,
 * `receive_events_`), the horizon, the open receive stream and the `Index`, which must all change
 * together so that later lookups see the same work as `finish`. The index orders messages by start
 * and controls by cycle, and is created on first use. `finish` builds the program from the flat
 * lists alone.
 */
#include "vantle_exchange/tile_schedule.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "core/failure.hpp"
#include "tile/receiver_bound.hpp"
#include "tile/schedule_index.hpp"
#include "timing/receive_window.hpp"

namespace vantle_exchange {
namespace {

// Bounds both cycle counts and byte addresses, which are kept as 32-bit values.
constexpr std::uint32_t CYCLE_MAXIMUM = std::numeric_limits<std::uint32_t>::max();

using detail::fail;

// Clamps at zero instead of wrapping: (5, 8) gives 0, (8, 5) gives 3.
std::uint32_t saturating_difference(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

namespace detail {

// Without an open stream the requested offset stands. Otherwise the offset is raised until the
// row's source selection falls no earlier than the stream's source end, then until its pointer
// falls no earlier than the stream's pointer end. For example, a stream whose source ends at 100
// and a row whose source comes at 30 give an offset of at least 70.
Result<std::uint32_t> receiver_lower_bound(const std::optional<ReceiveStream>& stream,
                                           const ReceiveRowTiming& base, std::uint32_t requested) {
  if (!stream) {
    return requested;
  }
  // A row with no source control of its own is timed from its format start instead; a zero value
  // counts as absent here.
  const auto source_cycles = base.source_cycles ? base.source_cycles : base.format_start_cycles;
  if (!source_cycles) {
    return fail(message::RECEIVE_SOURCE_TIMING);
  }
  std::uint32_t offset =
      std::max(requested, saturating_difference(stream->source_end_cycles, *source_cycles));
  // Placement requires the new payload to start no earlier than the open stream's payload end,
  // also when the row continues the stream's address, so the bound applies either way.
  if (!base.pointer_cycles) {
    return fail(message::RECEIVE_POINTER_EVENT);
  }
  offset =
      std::max(offset, saturating_difference(stream->pointer_end_cycles, *base.pointer_cycles));
  return offset;
}

}  // namespace detail

// True when a control lies in [low, high], a message's payload touches that range, or the horizon
// falls in it. Both ends of the range are inclusive.
bool TileProgramSchedule::Index::has_item_within(std::uint32_t low, std::uint32_t high,
                                                 std::uint32_t horizon) const {
  const auto& events = controls;
  const auto event = events.lower_bound(low);
  if (!events.is_end(event) && events[event].cycles <= high) {
    return true;
  }
  // The last message that starts by `high` is the only one that can reach into the range.
  const auto message = messages.upper_bound(high);
  // Touching counts: a message ending exactly at `low` reports an item.
  if (message != messages.begin() && messages[messages.previous(message)].end >= low) {
    return true;
  }
  // A horizon of 0 stands for no horizon and never counts as an item.
  return horizon != 0 && low <= horizon && horizon <= high;
}

// The latest edge strictly before `cycles`: the last earlier control, or, for the last message
// starting before `cycles`, its end if that is earlier still, else its start. A message at 10 to
// 20 gives 10 when asked about 20, and 20 when asked about 25.
std::optional<std::uint32_t> TileProgramSchedule::Index::item_before(std::uint32_t cycles) const {
  const auto& events = controls;
  std::optional<std::uint32_t> before;
  const auto event = events.lower_bound(cycles);
  if (event != events.begin()) {
    before = events[events.previous(event)].cycles;
  }
  const auto message = messages.lower_bound(cycles);
  if (message != messages.begin()) {
    const detail::MessageSpan& last = messages[messages.previous(message)];
    const std::uint32_t edge = last.end < cycles ? last.end : last.start;
    before = std::max(before.value_or(edge), edge);
  }
  return before;
}

// The earliest edge strictly after `cycles`: the next control, the next message's start, the end
// of a message still running past `cycles`, or the horizon when it is nonzero and later.
std::optional<std::uint32_t> TileProgramSchedule::Index::item_after(std::uint32_t cycles,
                                                                    std::uint32_t horizon) const {
  const auto& events = controls;
  std::optional<std::uint32_t> after;
  const auto keep = [&](std::uint32_t edge) { after = std::min(after.value_or(edge), edge); };
  const auto event = events.upper_bound(cycles);
  if (!events.is_end(event)) {
    keep(events[event].cycles);
  }
  const auto message = messages.upper_bound(cycles);
  if (!messages.is_end(message)) {
    keep(messages[message].start);
  }
  if (message != messages.begin() && messages[messages.previous(message)].end > cycles) {
    keep(messages[messages.previous(message)].end);
  }
  if (horizon != 0 && horizon > cycles) {
    keep(horizon);
  }
  return after;
}

// A schedule that has placed nothing (or was moved from) has no index yet.
TileProgramSchedule::TileProgramSchedule() = default;

// Deep-copies the index, so the copy can be placed into without touching the original.
TileProgramSchedule::TileProgramSchedule(const TileProgramSchedule& other)
    : senders_(other.senders_),
      receive_events_(other.receive_events_),
      horizon_(other.horizon_),
      receive_stream_(other.receive_stream_),
      index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}

TileProgramSchedule::TileProgramSchedule(TileProgramSchedule&& other) noexcept
    : senders_(std::exchange(other.senders_, {})),
      receive_events_(std::exchange(other.receive_events_, {})),
      horizon_(std::exchange(other.horizon_, 0)),
      receive_stream_(std::exchange(other.receive_stream_, std::nullopt)),
      index_(std::move(other.index_)) {}

// Builds a full copy and move-assigns it, so a copy that throws leaves this schedule as it was.
TileProgramSchedule& TileProgramSchedule::operator=(const TileProgramSchedule& other) {
  if (this != &other) {
    *this = TileProgramSchedule(other);
  }
  return *this;
}

TileProgramSchedule& TileProgramSchedule::operator=(TileProgramSchedule&& other) noexcept {
  if (this != &other) {
    senders_ = std::exchange(other.senders_, {});
    receive_events_ = std::exchange(other.receive_events_, {});
    horizon_ = std::exchange(other.horizon_, 0);
    receive_stream_ = std::exchange(other.receive_stream_, std::nullopt);
    index_ = std::move(other.index_);
  }
  return *this;
}

TileProgramSchedule::~TileProgramSchedule() = default;

// One shared empty index for schedules that have not created theirs.
const TileProgramSchedule::Index& TileProgramSchedule::unplaced_index() {
  static const Index nothing_placed;
  return nothing_placed;
}

// Creates the index on first mutable access; a moved-from schedule gets a fresh empty one here.
TileProgramSchedule::Index& TileProgramSchedule::index() {
  if (!index_) {
    index_ = std::make_unique<Index>();
  }
  return *index_;
}

// Placed messages never overlap, so of those that start before `end` only the last can reach
// past `start`.
bool TileProgramSchedule::overlaps_a_message(std::uint32_t start, std::uint32_t end) const {
  const auto& messages = index().messages;
  const auto after = messages.lower_bound(end);
  // The end is exclusive: a message ending at 20 does not overlap a new one starting at 20.
  return after != messages.begin() && messages[messages.previous(after)].end > start;
}

// A receive control may not land on a message's first payload cycle nor the one after: the
// message's first instruction must be its own SEND.
bool TileProgramSchedule::has_event_on_message_start(std::uint32_t start) const {
  const auto& controls = index().controls;
  const auto at = controls.lower_bound(start);
  // The unsigned difference is at most 1 only for a control on `start` or `start + 1`.
  return !controls.is_end(at) && controls[at].cycles - start <= 1;
}

// The first payload start from `earliest` on at which `length` cycles fit between placed
// messages.
std::uint64_t TileProgramSchedule::first_fitting_start(std::uint64_t earliest,
                                                       std::uint32_t length) const {
  // Returns the start of the first gap that begins at or after `earliest` and is long enough, or
  // else the later of `earliest` and the last message's end.
  const auto& messages = index().messages;
  if (messages.empty()) {
    return earliest;
  }
  const std::uint64_t after_last = std::max<std::uint64_t>(earliest, messages.back().end);
  // From inside or past the last message, only the space after it is left.
  if (earliest >= messages.back().start) {
    return after_last;
  }
  // The first stretch that ends after `earliest` (in front of the first message that starts
  // after it) may hold `earliest` itself.
  auto at = messages.upper_bound(static_cast<std::uint32_t>(earliest));
  const detail::MessageSpan& first = messages[at];
  // The stretch begins at the previous message's end (or at 0). If the previous message ends at
  // 40, this one starts at 60, `earliest` is 45 and `length` is 10, the 15 free cycles from 45 fit
  // and 45 is returned.
  const std::uint64_t from = std::max<std::uint64_t>(earliest, first.start - first.room_in_front);
  if (first.start - from >= length) {
    return from;
  }
  for (at = messages.next(at); !messages.is_end(at);) {
    // On entering a new chunk, whole chunks whose largest gap is too short are skipped using the
    // chunks' most room; the jump may land on the chunk just entered.
    if (at.index == 0) {
      // The next chunk with room enough in front of one of its messages.
      const std::size_t chunk = messages.first_chunk_reaching(at.chunk, length);
      if (chunk == messages.chunk_count()) {
        break;
      }
      at = {chunk, 0};
    }
    const detail::MessageSpan& message = messages[at];
    if (message.room_in_front >= length) {
      // The whole stretch fits, so it is taken from its beginning, the previous message's end.
      return message.start - message.room_in_front;
    }
    at = messages.next(at);
  }
  return after_last;
}

Result<std::uint32_t> TileProgramSchedule::earliest_sender_offset(const Row& row,
                                                                  std::uint32_t requested) const {
  return earliest_sender_offset_from(sender_row_timing(row, 0), requested);
}

Result<std::uint32_t> TileProgramSchedule::earliest_sender_offset_from(
    const Result<SenderRowTiming>& base, std::uint32_t requested) const {
  if (!base) {
    return std::unexpected(base.error());
  }
  // The earliest offset whose payload fits between the placed messages and puts no control on
  // the payload's first two cycles: every offset skipped is one of those that do not.
  const std::uint32_t length = base->end_cycles - base->start_cycles;
  // Computed in 64 bits so a large `requested` cannot wrap before the overflow check below.
  std::uint64_t earliest = std::uint64_t{base->start_cycles} + requested;
  while (true) {
    const std::uint64_t start = first_fitting_start(earliest, length);
    if (start + length > CYCLE_MAXIMUM) {
      return fail(message::SEND_OFFSET_OVERFLOW);
    }
    // A control on the payload's first two cycles makes this start unusable; the search resumes
    // one cycle later and may move on to a later gap.
    if (has_event_on_message_start(static_cast<std::uint32_t>(start))) {
      earliest = start + 1;
      continue;
    }
    // Not negative: `start` is never below `earliest`, which starts at `base->start_cycles`.
    return static_cast<std::uint32_t>(start - base->start_cycles);
  }
}

bool TileProgramSchedule::receive_window_collides(const ScheduledReceiverWindow& window) const {
  if (window.events.empty()) {
    return false;
  }
  // The new source selection may take the cycle of the open stream's teardown: the mux then
  // switches straight from the old sender to the new one.
  const bool replaces_neutral =
      receive_stream_ && window.source_start == receive_stream_->source_end_cycles;
  const auto& controls = index().controls;
  const auto& messages = index().messages;
  // The window's controls come sorted by cycle: one lookup each for the placed controls and
  // messages, then both are walked along with them.
  const std::uint32_t first = window.events.front().cycles;
  auto control = controls.lower_bound(first);
  // A control on cycle c collides with a message starting at c - 1 or c, so messages from `first -
  // 1` on are relevant. The window's controls are sorted, so both cursors only move forward.
  auto message = messages.lower_bound(first == 0 ? 0 : first - 1);
  for (const ReceiveEvent& added : window.events) {
    while (!controls.is_end(control) && controls[control].cycles < added.cycles) {
      control = controls.next(control);
    }
    // A placed control on the same cycle is allowed in two cases: an ordinary source replacing the
    // stream's ordinary teardown, or a pair with one PIC and one non-PIC control. Any other pair
    // collides.
    for (auto placed = control; !controls.is_end(placed) && controls[placed].cycles == added.cycles;
         placed = controls.next(placed)) {
      const ReceiveEventKind kind = controls[placed].kind();
      const bool cutover = replaces_neutral && added.kind == ReceiveEventKind::OrdinarySource &&
                           kind == ReceiveEventKind::OrdinaryNeutral;
      const bool shared = is_pic(added.kind) != is_pic(kind);
      if (!cutover && !shared) {
        return true;
      }
    }
    // A control on a message's first payload cycle or the one after.
    const std::uint32_t earliest_start = added.cycles == 0 ? 0 : added.cycles - 1;
    while (!messages.is_end(message) && messages[message].start < earliest_start) {
      message = messages.next(message);
    }
    // The cursor is at the first message starting at `added.cycles - 1` or later; a start no later
    // than `added.cycles` puts this control on its first two payload cycles.
    if (!messages.is_end(message) && messages[message].start <= added.cycles) {
      return true;
    }
  }
  return false;
}

Result<std::uint32_t> TileProgramSchedule::earliest_receiver_offset(const Row& row,
                                                                    std::uint32_t received_words,
                                                                    std::uint32_t requested) const {
  const auto base = receive_row_timing(row, 0);
  if (!base) {
    return std::unexpected(base.error());
  }
  ScheduledReceiverWindow window{};
  return earliest_receiver_offset_from(*base, received_words, requested, window);
}

// Starts at the stream's lower bound and tries each later offset in turn until the window misses
// every placed control and message start. `window` is left holding the window for the offset
// returned.
Result<std::uint32_t> TileProgramSchedule::earliest_receiver_offset_from(
    const ReceiveRowTiming& base, std::uint32_t received_words, std::uint32_t requested,
    ScheduledReceiverWindow& window) const {
  auto offset = detail::receiver_lower_bound(receive_stream_, base, requested);
  if (!offset) {
    return offset;
  }
  while (true) {
    if (auto placed =
            detail::place_receive_window(base, *offset, received_words, receive_stream_, window);
        !placed) {
      return std::unexpected(placed.error());
    }
    if (!receive_window_collides(window)) {
      return offset;
    }
    // Reported before incrementing, so the offset never wraps back to 0.
    if (*offset == CYCLE_MAXIMUM) {
      return fail(message::RECEIVE_OFFSET_OVERFLOW);
    }
    ++*offset;
  }
}

Result<SenderPlacement> TileProgramSchedule::sender_placement_at(
    const Row& row, std::uint32_t schedule_offset) const {
  return sender_placement_from(sender_row_timing(row, 0), row, schedule_offset);
}

// Times the row at the offset and checks it against placed messages and controls without changing
// the schedule; the placement carries the horizon for `place`.
Result<SenderPlacement> TileProgramSchedule::sender_placement_from(
    const Result<SenderRowTiming>& base, const Row& row, std::uint32_t schedule_offset) const {
  const auto timing = detail::sender_row_timing_from(base, row, schedule_offset);
  if (!timing) {
    return std::unexpected(timing.error());
  }
  if (overlaps_a_message(timing->start_cycles, timing->end_cycles)) {
    return fail(message::OVERLAPPING_OUTGOING_MESSAGES);
  }
  if (has_event_on_message_start(timing->start_cycles)) {
    return fail(message::UNENCODABLE_INITIAL_SEND_CONTROL);
  }
  return SenderPlacement{ScheduledSenderRow{row, timing->start_cycles, timing->end_cycles},
                         timing->horizon_cycles};
}

Result<ReceiverPlacement> TileProgramSchedule::receiver_placement_at(
    const Row& row, std::uint32_t schedule_offset, std::uint32_t received_words) const {
  const auto base = receive_row_timing(row, 0);
  if (!base) {
    return std::unexpected(base.error());
  }
  return receiver_placement_from(*base, schedule_offset, received_words);
}

Result<ReceiverPlacement> TileProgramSchedule::receiver_placement_from(
    const ReceiveRowTiming& base, std::uint32_t schedule_offset,
    std::uint32_t received_words) const {
  ReceiverPlacement placement{};
  if (auto placed = place_receiver_into(base, schedule_offset, received_words, placement);
      !placed) {
    return std::unexpected(placed.error());
  }
  return placement;
}

// Fills `placement` with the stream that would follow this row and any teardown it replaces, and
// changes nothing. With `window_placed` the caller has already put the window into
// `placement.window` for this offset, and it is used as given.
Status TileProgramSchedule::place_receiver_into(const ReceiveRowTiming& base,
                                                std::uint32_t schedule_offset,
                                                std::uint32_t received_words,
                                                ReceiverPlacement& placement,
                                                bool window_placed) const {
  const ScheduledReceiverWindow& window = placement.window;
  if (!window_placed) {
    if (auto placed = detail::place_receive_window(base, schedule_offset, received_words,
                                                   receive_stream_, placement.window);
        !placed) {
      return placed;
    }
  }
  std::optional<std::uint32_t> next_address;
  if (window.pointer_address) {
    // A paired receive writes 8 bytes per received item.
    const std::uint64_t item_bytes = base.mode == ReceiveMode::Paired64 ? 8 : 4;
    // For example, address 4096 with 10 ordinary words gives a next address of 4136; paired gives
    // 4176.
    const std::uint64_t next = *window.pointer_address + item_bytes * received_words;
    // The next address must still fit the 32-bit range.
    if (next > CYCLE_MAXIMUM) {
      return fail(message::RECEIVE_ADDRESS_OVERFLOW);
    }
    next_address = static_cast<std::uint32_t>(next);
  }
  std::optional<std::uint32_t> replaced_teardown;
  if (receive_stream_) {
    const ReceiveStream& previous = *receive_stream_;
    // The new stream may begin no earlier than where the open one ends, on both its source and its
    // pointer timeline.
    if (window.source_start < previous.source_end_cycles ||
        window.payload_start < previous.pointer_end_cycles) {
      return fail(message::OVERLAPPING_RECEIVE_STREAMS);
    }
    // Source cutover: the new selection replaces the open stream's teardown on the same cycle.
    if (window.source_start == previous.source_end_cycles &&
        previous.mode == ReceiveMode::Ordinary && base.mode == ReceiveMode::Ordinary) {
      if (index().any_control_at(previous.source_end_cycles, [](ReceiveEventKind placed) {
            return placed == ReceiveEventKind::OrdinaryNeutral;
          })) {
        replaced_teardown = previous.source_end_cycles;
      }
    }
  }
  // Replaces the open stream outright: a receiver row always leaves its own stream open.
  placement.stream = ReceiveStream{
      .next_address = next_address,
      .source_end_cycles = window.source_end,
      .pointer_end_cycles = window.payload_end,
      .mode = base.mode,
  };
  placement.replaced_teardown_cycles = replaced_teardown;
  return {};
}

// Appends the row and inserts its span by start. `room_in_front` is the gap back to the previous
// message's end, or to 0: if the previous message ends at 40 and this one starts at 60, the room
// is 20.
void TileProgramSchedule::place(const SenderPlacement& placement) {
  horizon_ = std::max(horizon_, placement.horizon_cycles);
  const auto sender = static_cast<std::uint32_t>(senders_.size());
  senders_.push_back(placement.sender);
  auto& messages = index().messages;
  const std::uint32_t start = placement.sender.start_cycles;
  const std::uint32_t end = placement.sender.end_cycles;
  auto at = messages.lower_bound(start);
  const std::uint32_t previous_end =
      at == messages.begin() ? 0 : messages[messages.previous(at)].end;
  at = messages.insert(at, {start, end, start - previous_end, sender});
  // The new message splits the stretch in front of the next one.
  if (const auto next = messages.next(at); !messages.is_end(next)) {
    detail::MessageSpan following = messages[next];
    following.room_in_front = following.start - end;
    messages.replace(next, following);
  }
}

// Removes a replaced teardown from both the flat list and the index, then adds the window's
// controls to both, so the two keep the same controls.
void TileProgramSchedule::place(const ReceiverPlacement& placement) {
  auto& controls = index().controls;
  if (const auto cycles = placement.replaced_teardown_cycles) {
    const auto is_teardown = [&](const ReceiveEvent& event) {
      return event.kind == ReceiveEventKind::OrdinaryNeutral && event.cycles == *cycles;
    };
    // Searched from the back, so the last teardown placed on that cycle is removed; the index loop
    // below removes the same one.
    const auto teardown =
        std::ranges::find_if(receive_events_.rbegin(), receive_events_.rend(), is_teardown);
    // `base()` of a reverse iterator points one past the found element, so `std::prev` recovers
    // it.
    receive_events_.erase(std::prev(teardown.base()));
    // The last teardown placed on that cycle, as in the list above.
    for (auto at = controls.upper_bound(*cycles); at != controls.begin();) {
      at = controls.previous(at);
      if (controls[at].cycles != *cycles) {
        break;
      }
      if (controls[at].kind() == ReceiveEventKind::OrdinaryNeutral) {
        controls.erase(at);
        break;
      }
    }
  }
  for (const ReceiveEvent& event : placement.window.events) {
    receive_events_.push_back(event);
    // Inserting at the upper bound keeps controls on one cycle in placement order, which
    // `any_control_at` and the removal above rely on.
    controls.insert(controls.upper_bound(event.cycles), detail::IndexedControl(event));
  }
  horizon_ = std::max(horizon_, placement.window.horizon);
  // The new stream replaces the open one, including its end cycles for later lower bounds.
  receive_stream_ = placement.stream;
}

// Checks and places in one step; on failure the schedule is left unchanged.
Status TileProgramSchedule::append_sender_at(const Row& row, std::uint32_t schedule_offset) {
  const auto placement = sender_placement_at(row, schedule_offset);
  if (!placement) {
    return std::unexpected(placement.error());
  }
  place(*placement);
  return {};
}

Result<ScheduledReceiverWindow> TileProgramSchedule::append_receiver_at(
    const Row& row, std::uint32_t schedule_offset, std::uint32_t received_words) {
  auto placement = receiver_placement_at(row, schedule_offset, received_words);
  if (!placement) {
    return std::unexpected(placement.error());
  }
  place(*placement);
  // The window is moved out, so the caller gets the controls that were placed.
  return std::move(placement->window);
}

// Builds from the flat lists and the horizon; the index plays no part here.
Result<std::vector<std::uint32_t>> TileProgramSchedule::finish() const {
  return build_scheduled_program(senders_, receive_events_, horizon_);
}

}  // namespace vantle_exchange
