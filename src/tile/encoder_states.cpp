#include "tile/encoder_states.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "timing/control_groups.hpp"
#include "vantle_exchange/error.hpp"

namespace vantle_exchange::detail {
namespace {

/// The step after the last one: the plain delays up to the horizon.
constexpr std::uint64_t END_STEP = std::uint64_t{1} << 32;

EncodingFailure incompatible_at(std::uint32_t cycles) {
  return {ExchangeError::schedule(message::INCOMPATIBLE_SIMULTANEOUS_RECEIVE_CONTROLS), cycles};
}

}  // namespace

// The stored timeline with a change laid over it.
class EncoderStates::View {
 public:
  View(const TileProgramSchedule& schedule, const TileChange& change)
      : index_(schedule.index()),
        senders_(schedule.senders()),
        horizon_before_(schedule.event_cycles()),
        change_(change) {
    if (change.removed_neutral) {
      // A source cutover drops the last teardown placed on its cycle.
      const auto& events = index_.controls;
      auto at = events.upper_bound(*change.removed_neutral);
      while (at != events.begin()) {
        at = events.previous(at);
        const IndexedControl& event = events[at];
        if (event.cycles != *change.removed_neutral) {
          break;
        }
        if (event.kind() == ReceiveEventKind::OrdinaryNeutral) {
          removed_ = at;
          break;
        }
      }
    }
  }

  std::uint32_t horizon() const { return change_.horizon; }
  /// The tile's horizon before the change.
  std::uint32_t horizon_before() const { return horizon_before_; }

  /// Whether `step` is a placed message that starts where the one before it ends.
  bool ends_a_message_at(std::uint64_t step) const {
    const auto& messages = index_.messages;
    const auto message = messages.find(static_cast<std::uint32_t>(step));
    return !messages.is_end(message) && message != messages.begin() &&
           messages[messages.previous(message)].end == messages[message].start;
  }

  /// Moves the controls' cursor to the first control from `from` on. The cursor runs over the
  /// stored controls, less the teardown the change removes, and the added ones, merged by cycle.
  void seek_events(std::uint64_t from) {
    const auto& events = index_.controls;
    const auto& added = change_.events;
    if (from > std::numeric_limits<std::uint32_t>::max()) {
      event_at_ = events.end();
      added_at_ = added.size();
      return;
    }
    const auto cycles = static_cast<std::uint32_t>(from);
    event_at_ = events.lower_bound_near(event_at_, cycles);
    skip_removed();
    added_at_ = 0;
    while (added_at_ < added.size() && added[added_at_].cycles < cycles) {
      ++added_at_;
    }
  }

  /// The cycle of the control at the cursor, if any.
  std::optional<std::uint32_t> next_event_cycle() const {
    const auto& events = index_.controls;
    const auto& added = change_.events;
    const bool has_added = added_at_ < added.size();
    if (events.is_end(event_at_)) {
      return has_added ? std::optional(added[added_at_].cycles) : std::nullopt;
    }
    const std::uint32_t stored = events[event_at_].cycles;
    return has_added && added[added_at_].cycles < stored ? added[added_at_].cycles : stored;
  }

  /// Takes the controls on the cursor's cycle into `group` (cleared first), in placement order:
  /// the stored ones, then the added ones.
  void take_group(std::vector<ReceiveEvent>& group) {
    group.clear();
    take_group_into(group);
  }

  /// Takes the controls from the cursor up to `high`, both included, into `events` (cleared
  /// first), sorted by cycle.
  void take_events_until(std::uint32_t high, std::vector<ReceiveEvent>& events) {
    events.clear();
    for (auto cycles = next_event_cycle(); cycles && *cycles <= high; cycles = next_event_cycle()) {
      take_group_into(events);
    }
  }

  /// Whether one instruction can deliver the controls on `cycles`, `added` among them: at most
  /// one, or one PIC and one XPIC control (a SENDPICP pair).
  bool group_is_deliverable(std::uint32_t cycles, std::span<const ReceiveEvent> added) const {
    std::size_t count = added.size();
    if (count > 2) {
      return false;
    }
    const auto& events = index_.controls;
    if (events.empty() || events.back().cycles < cycles) {
      // Behind the last stored control, where new work mostly lands: no stored control to add.
      return count < 2 || receive_events_can_share_instruction(added[0], added[1]);
    }
    std::array<ReceiveEvent, 2> group{};
    std::ranges::copy(added, group.begin());
    for (auto at = seek_event(cycles); !events.is_end(at) && events[at].cycles == cycles;
         at = events.next(at)) {
      if (at == removed_) {
        continue;
      }
      if (count == 2) {
        return false;
      }
      group[count++] = events[at].event();
    }
    return count < 2 || receive_events_can_share_instruction(group[0], group[1]);
  }

  /// The first message that starts from `from` on, if any: a placed one or the added one.
  const ScheduledSenderRow* next_message(std::uint64_t from) const {
    // A walk asks again with the same cycle for every group in front of the next message.
    if (from == next_message_from_) {
      return next_message_;
    }
    next_message_from_ = from;
    next_message_ = find_next_message(from);
    return next_message_;
  }

 private:
  using MessagePosition = TileProgramSchedule::Index::Messages::Position;

  void skip_removed() {
    if (!index_.controls.is_end(event_at_) && event_at_ == removed_) {
      event_at_ = index_.controls.next(event_at_);
    }
  }

  void take_group_into(std::vector<ReceiveEvent>& group) {
    const auto& events = index_.controls;
    const auto& added = change_.events;
    const std::uint32_t cycles = *next_event_cycle();
    for (; !events.is_end(event_at_) && events[event_at_].cycles == cycles;
         event_at_ = events.next(event_at_)) {
      if (event_at_ != removed_) {
        group.push_back(events[event_at_].event());
      }
    }
    skip_removed();
    for (; added_at_ < added.size() && added[added_at_].cycles == cycles; ++added_at_) {
      group.push_back(added[added_at_]);
    }
  }

  const ScheduledSenderRow* find_next_message(std::uint64_t from) const {
    const ScheduledSenderRow* next = nullptr;
    if (from <= std::numeric_limits<std::uint32_t>::max()) {
      const auto& messages = index_.messages;
      const auto key = static_cast<std::uint32_t>(from);
      const auto at = messages.lower_bound_near(message_hint_, key);
      message_hint_ = at;
      if (!messages.is_end(at)) {
        next = &senders_[messages[at].sender];
      }
    }
    if (change_.message && change_.message->start_cycles >= from &&
        (!next || change_.message->start_cycles < next->start_cycles)) {
      next = &*change_.message;
    }
    return next;
  }

  // The check for controls that cannot be delivered together looks up the cycles a change
  // touches, in order and close together: each lookup starts from the last one.
  EventPosition seek_event(std::uint64_t from) const {
    if (from != event_hint_from_) {
      event_hint_ = index_.controls.lower_bound_near(event_hint_, static_cast<std::uint32_t>(from));
      event_hint_from_ = from;
    }
    return event_hint_;
  }

  const TileProgramSchedule::Index& index_;
  std::span<const ScheduledSenderRow> senders_;
  std::uint32_t horizon_before_;
  const TileChange& change_;
  /// The stored teardown that the change removes, if any.
  std::optional<EventPosition> removed_;
  /// Where the last lookups landed; first the ends, where most changes land (the sequences'
  /// first chunks are rarely in cache).
  mutable EventPosition event_hint_ = index_.controls.end();
  /// What `event_hint_` is the bound of.
  mutable std::uint64_t event_hint_from_ = std::numeric_limits<std::uint64_t>::max();
  mutable MessagePosition message_hint_ = index_.messages.end();
  /// The controls' cursor: a stored control (sought from the end first, as the hints are) and
  /// an added one.
  EventPosition event_at_ = index_.controls.end();
  std::size_t added_at_ = 0;
  /// The last answer about messages and what it was asked for (the largest value: nothing
  /// asked yet).
  mutable std::uint64_t next_message_from_ = std::numeric_limits<std::uint64_t>::max();
  mutable const ScheduledSenderRow* next_message_ = nullptr;
};

EncoderStates::Entries::Position EncoderStates::first_entry_from(std::uint64_t step) const {
  if (step > std::numeric_limits<std::uint32_t>::max()) {
    return entries_.end();
  }
  return entries_.lower_bound(static_cast<std::uint32_t>(step));
}

EncoderStates::Entries::Position EncoderStates::first_entry_after(std::uint64_t step) const {
  if (step >= std::numeric_limits<std::uint32_t>::max()) {
    return entries_.end();
  }
  return entries_.upper_bound(static_cast<std::uint32_t>(step));
}

std::optional<std::uint32_t> EncoderStates::first_incompatible(const View& view,
                                                               const TileChange& change) const {
  const std::span<const ReceiveEvent> added = change.events;
  // A window adds a handful of controls, sorted by cycle: a scan finds those on a cycle.
  const auto added_on = [&](std::uint32_t cycles, std::size_t from = 0) {
    while (from < added.size() && added[from].cycles < cycles) {
      ++from;
    }
    const bool on_cycle = from < added.size() && added[from].cycles == cycles;
    return added.subspan(from, on_cycle ? detail::group_end(added, from) - from : 0);
  };
  std::optional<std::uint32_t> first;
  // The first cycle that fails is the least.
  for (std::size_t group = 0; group < added.size() && !first;) {
    const std::span<const ReceiveEvent> on_cycle = added_on(added[group].cycles, group);
    if (!view.group_is_deliverable(added[group].cycles, on_cycle)) {
      first = added[group].cycles;
    }
    group += on_cycle.size();
  }
  if (const auto removed = change.removed_neutral;
      removed && (!first || *removed < *first) &&
      !view.group_is_deliverable(*removed, added_on(*removed))) {
    first = *removed;
  }
  const auto touched = [&](std::uint32_t cycles) {
    return cycles == change.removed_neutral || !added_on(cycles).empty();
  };
  for (const std::uint32_t cycles : incompatible_) {
    if (first && cycles >= *first) {
      break;
    }
    if (!touched(cycles)) {
      first = cycles;
      break;
    }
  }
  return first;
}

/// One walk of the encoder over a change, as named steps: where it starts, whether a step is
/// entered as the stored encoding entered it (the walk rejoins it), how each group of controls
/// and each message is encoded, and the delays up to the horizon at the end.
class EncoderStates::Walker {
 public:
  Walker(const EncoderStates& states, View& view, const TileChange& change,
         std::optional<std::uint32_t> incompatible, bool record, WalkBuffers& buffers, Walk& walk)
      : states_(states),
        view_(view),
        change_(change),
        incompatible_(incompatible),
        record_(record),
        scratch_(buffers.words),
        group_(buffers.group),
        inside_(buffers.inside),
        walk_(walk),
        stored_(states.entries_.end()) {}

  void run() {
    find_changed_cycles();
    reset_walk();
    start();
    while (true) {
      const auto event = view_.next_event_cycle();
      const ScheduledSenderRow* message = view_.next_message(message_from_);
      if (!event && !message) {
        break;
      }
      const bool is_group = event && (!message || *event < message->start_cycles);
      const std::uint32_t step = is_group ? *event : message->start_cycles;
      if (incompatible_ && step >= *incompatible_) {
        // Validation fails before the encoder reaches this step.
        return;
      }
      switch (rejoin_at(step)) {
        case Rejoin::No:
          break;
        case Rejoin::Done:
          return;
        case Rejoin::FromLastStep:
          continue;
      }
      if (record_) {
        walk_.entries.emplace_back(step, state_);
      }
      const bool encoded = is_group ? encode_group(step, message) : encode_message(step, *message);
      if (!encoded) {
        return;
      }
      state_.parity = static_cast<std::uint32_t>(scratch_.size() % 2);
    }
    finish();
  }

 private:
  enum class Rejoin : std::uint8_t {
    /// The step is walked.
    No,
    /// The walk met the stored encoding again and knows all it needs.
    Done,
    /// Everything up to the last step is as it was; the walk goes on from that step, which
    /// ends at the new horizon.
    FromLastStep,
  };

  void find_changed_cycles() {
    const auto touches = [&](std::uint64_t cycles) {
      first_changed_ = std::min(first_changed_, cycles);
      last_changed_ = std::max(last_changed_, cycles);
    };
    for (const ReceiveEvent& event : change_.events) {
      touches(event.cycles);
    }
    if (change_.removed_neutral) {
      touches(*change_.removed_neutral);
    }
    if (change_.message) {
      touches(change_.message->start_cycles);
      touches(change_.message->end_cycles);
    }
    horizon_changed_ = change_.horizon != view_.horizon_before();
    stored_is_valid_ = states_.incompatible_.empty();
  }

  void reset_walk() {
    walk_.failure.reset();
    walk_.entries.clear();
    walk_.rejoined.reset();
    walk_.completed = false;
    walk_.tail.reset();
  }

  /// Where the walk starts: after the last step, when the change lies wholly behind it and the
  /// step's words do not depend on what follows; otherwise at the stored step before the first
  /// changed cycle, in the state the encoder entered it.
  void start() {
    const auto& tail = states_.tail_;
    if (tail && stored_is_valid_ && !states_.encoding_failure_ &&
        first_changed_ >= tail->free_from) {
      // New work at the end of the timeline, or only the horizon moved.
      state_ = tail->exit;
      last_free_from_ = tail->free_from;
      view_.seek_events(tail->free_from);
      message_from_ = tail->free_from;
    } else {
      const Entries& entries = states_.entries_;
      auto first = states_.first_entry_from(first_changed_);
      if (horizon_changed_ && first_changed_ == END_STEP && !entries.empty()) {
        // Only the horizon moves: the last step and the delays behind it.
        first = entries.end();
      }
      std::uint64_t first_step = 0;
      if (first != entries.begin()) {
        const Entry& before = entries[entries.previous(first)];
        first_step = before.step;
        state_ = before.state;
      }
      stored_ = first == entries.begin() ? first : entries.previous(first);
      // Controls on the cycle where one message ends and the next starts belong to the first,
      // which the walk leaves as it was.
      view_.seek_events(view_.ends_a_message_at(first_step) ? first_step + 1 : first_step);
      message_from_ = first_step;
    }
    rejoin_allowed_ = stored_is_valid_;
    // The words of the steps walked: only their number matters, whose parity the encoder's
    // state carries from one step to the next.
    scratch_.assign(state_.parity, 0);
  }

  /// Whether the walk, past every changed cycle, enters `step` in the state the stored encoding
  /// entered it: from there on the encoding is what it was.
  Rejoin rejoin_at(std::uint32_t step) {
    if (!rejoin_allowed_ || step <= last_changed_) {
      return Rejoin::No;
    }
    const Entries& entries = states_.entries_;
    // Steps come in order: the stored entry for this one is at or after the last looked at.
    while (!entries.is_end(stored_) && entries[stored_].step < step) {
      stored_ = entries.next(stored_);
    }
    if (entries.is_end(stored_) || entries[stored_].step != step ||
        !(entries[stored_].state == state_)) {
      return Rejoin::No;
    }
    walk_.rejoined = step;
    const auto& stored_failure = states_.encoding_failure_;
    if (!horizon_changed_) {
      walk_.failure = stored_failure;
      return Rejoin::Done;
    }
    const Entry& last = entries.back();
    if (stored_failure && stored_failure->step < last.step) {
      walk_.failure = stored_failure;
      if (walk_.failure->until_horizon) {
        walk_.failure->failure.position = control_group_failure_position(
            static_cast<std::uint32_t>(walk_.failure->step), change_.horizon);
      }
      return Rejoin::Done;
    }
    rejoin_allowed_ = false;
    view_.seek_events(last.step);
    message_from_ = last.step;
    state_ = last.state;
    scratch_.assign(state_.parity, 0);
    return Rejoin::FromLastStep;
  }

  /// The controls on one cycle outside any message; false when they cannot be encoded.
  bool encode_group(std::uint32_t step, const ScheduledSenderRow* message) {
    const std::uint32_t cycles = step;
    view_.take_group(group_);
    const auto later = view_.next_event_cycle();
    const bool before_message = message && (!later || *later >= message->start_cycles);
    const std::uint32_t segment_end = message ? message->start_cycles : view_.horizon();
    const std::uint32_t next_start = before_message ? message->start_cycles
                                     : later        ? *later - 1
                                                    : view_.horizon();
    if (auto encoded = encode_control_group(scratch_, state_.cycles, group_, next_start);
        !encoded) {
      walk_.failure = StepFailure{
          {encoded.error(), control_group_failure_position(cycles, segment_end)}, step, !message};
      return false;
    }
    // A pair's idle SENDPICP lasts until the next carrier issues; one control's word does not
    // depend on what follows.
    last_free_from_ =
        group_.size() == 1 ? std::optional<std::uint64_t>(std::uint64_t{cycles} + 1) : std::nullopt;
    return true;
  }

  /// A message with the controls inside it, after the delays up to its start; false when it
  /// cannot be encoded.
  bool encode_message(std::uint32_t step, const ScheduledSenderRow& message) {
    if (auto filled = append_plain_delay(scratch_, state_.cycles, message.start_cycles); !filled) {
      walk_.failure = StepFailure{{filled.error(), message.start_cycles}, step, false};
      return false;
    }
    // No control lies between the cursor and the message's start, or the step would be a
    // group; one on the cycle where the message before it ended already went with that one.
    view_.take_events_until(message.end_cycles, inside_);
    if (auto sent = append_sender_message(scratch_, state_.cycles, message, inside_); !sent) {
      walk_.failure = StepFailure{{sent.error(), message.end_cycles}, step, false};
      return false;
    }
    message_from_ = std::uint64_t{message.start_cycles} + 1;
    last_free_from_ = std::uint64_t{message.end_cycles} + 1;
    return true;
  }

  /// The delays up to the horizon, after the last step.
  void finish() {
    if (incompatible_) {
      return;
    }
    walk_.completed = true;
    if (last_free_from_) {
      walk_.tail = Tail{state_, *last_free_from_};
    }
    if (auto filled = append_plain_delay(scratch_, state_.cycles, view_.horizon()); !filled) {
      walk_.failure = StepFailure{{filled.error(), view_.horizon()}, END_STEP, false};
    }
  }

  const EncoderStates& states_;
  View& view_;
  const TileChange& change_;
  std::optional<std::uint32_t> incompatible_;
  bool record_;
  std::vector<std::uint32_t>& scratch_;
  std::vector<ReceiveEvent>& group_;
  std::vector<ReceiveEvent>& inside_;
  Walk& walk_;

  std::uint64_t first_changed_ = END_STEP;
  std::uint64_t last_changed_ = 0;
  bool horizon_changed_ = false;
  bool stored_is_valid_ = false;
  EntryState state_;
  // The stored entry a rejoin is looked for from; none behind the last step.
  Entries::Position stored_;
  std::uint64_t message_from_ = 0;
  // The last step walked, when what follows it cannot change its words.
  std::optional<std::uint64_t> last_free_from_;
  bool rejoin_allowed_ = false;
};

void EncoderStates::walk(View& view, const TileChange& change,
                         std::optional<std::uint32_t> incompatible, bool record,
                         WalkBuffers& buffers, Walk& walk) const {
  Walker(*this, view, change, incompatible, record, buffers, walk).run();
}

std::optional<EncodingFailure> EncoderStates::failure() const {
  if (!incompatible_.empty()) {
    return incompatible_at(*incompatible_.begin());
  }
  if (encoding_failure_) {
    return encoding_failure_->failure;
  }
  return std::nullopt;
}

std::optional<EncodingFailure> EncoderStates::failure_with(const TileProgramSchedule& schedule,
                                                           const TileChange& change,
                                                           WalkBuffers& buffers,
                                                           Walk* recorded) const {
  View view(schedule, change);
  if (const auto incompatible = first_incompatible(view, change)) {
    return incompatible_at(*incompatible);
  }
  Walk local;
  Walk& walked = recorded ? *recorded : local;
  walk(view, change, std::nullopt, recorded != nullptr, buffers, walked);
  if (walked.failure) {
    return walked.failure->failure;
  }
  return std::nullopt;
}

void EncoderStates::walk_change(const TileProgramSchedule& schedule, const TileChange& change,
                                WalkBuffers& buffers, Walk& walked,
                                std::optional<std::uint32_t>& incompatible) const {
  View view(schedule, change);
  incompatible = first_incompatible(view, change);
  walk(view, change, incompatible, true, buffers, walked);
}

void EncoderStates::commit(const TileProgramSchedule& schedule, const TileChange& change,
                           const Walk& walked, std::optional<std::uint32_t> incompatible,
                           WalkBuffers& buffers) {
  if (incompatible) {
    refresh_incompatible(schedule, change, buffers);
  } else {
    // The walk found that the controls on every cycle the change touched can be delivered
    // together, and every cycle whose controls could not be was one of those.
    incompatible_.clear();
  }

  // The entry states: those walked replace the stored ones up to where the walk met them again,
  // and those walked after it (the last step, when only the horizon moved) replace theirs.
  const auto& steps = walked.entries;
  const auto rejoined = std::ranges::partition_point(
      steps, [&](const auto& entry) { return !walked.rejoined || entry.first < *walked.rejoined; });
  // Merged with the stored ones in one pass: a step walked again keeps its place, one no longer
  // reached goes.
  const std::uint64_t walked_from = steps.empty() ? END_STEP : steps.front().first;
  const std::uint64_t walked_to = walked.rejoined.value_or(END_STEP);
  auto position = first_entry_from(walked_from);
  const auto stale_before = [&](std::uint64_t step) {
    return !entries_.is_end(position) && entries_[position].step < step;
  };
  // The state of a step at `at`, the place of the step among the stored ones: the stored
  // state of the same step is replaced, else the state goes in there.
  const auto put = [&](Entries::Position at, const std::pair<std::uint32_t, EntryState>& entry) {
    if (!entries_.is_end(at) && entries_[at].step == entry.first) {
      entries_.replace(at, {entry.first, entry.second});
      return at;
    }
    return entries_.insert(at, {entry.first, entry.second});
  };
  for (auto entry = steps.begin(); entry != rejoined; ++entry) {
    while (stale_before(entry->first)) {
      position = entries_.erase(position);
    }
    position = entries_.next(put(position, *entry));
  }
  if (walked_from < walked_to) {
    while (stale_before(walked_to)) {
      position = entries_.erase(position);
    }
  }
  for (auto entry = rejoined; entry != steps.end(); ++entry) {
    put(entries_.lower_bound(entry->first), *entry);
  }
  if (walked.completed) {
    tail_ = walked.tail;
  } else if (!walked.rejoined || walked.failure) {
    // A walk that met the stored encoding again leaves the steps behind it as they were.
    tail_.reset();
  }
  if (incompatible) {
    entries_.erase_from(entries_.lower_bound(*incompatible));
    encoding_failure_.reset();
    tail_.reset();
    return;
  }
  encoding_failure_ = walked.failure;
  if (encoding_failure_) {
    // No step after the failing one is ever reached.
    entries_.erase_from(first_entry_after(encoding_failure_->step));
  }
}

void EncoderStates::refresh_incompatible(const TileProgramSchedule& schedule,
                                         const TileChange& change, WalkBuffers& buffers) {
  std::vector<std::uint32_t>& touched = buffers.touched;
  touched.clear();
  if (change.removed_neutral) {
    touched.push_back(*change.removed_neutral);
  }
  for (const ReceiveEvent& event : change.events) {
    touched.push_back(event.cycles);
  }
  const auto& events = schedule.index().controls;
  std::vector<ReceiveEvent>& group = buffers.group;
  for (const std::uint32_t cycles : touched) {
    group.clear();
    for (auto at = events.lower_bound(cycles); !events.is_end(at) && events[at].cycles == cycles;
         at = events.next(at)) {
      group.push_back(events[at].event());
    }
    if (validate_receive_events(group)) {
      incompatible_.erase(cycles);
    } else {
      incompatible_.insert(cycles);
    }
  }
}

void EncoderStates::prefetch(const TileProgramSchedule& schedule) const {
  schedule.index().controls.prefetch_back();
  schedule.index().messages.prefetch_back();
  entries_.prefetch_back();
}

}  // namespace vantle_exchange::detail
