/*
 * Holds one tile's schedule, made of two parts. One is its outgoing messages: their starts mapped
 * to their ends, the free gaps in front of them, and the longest gap per block of gaps. The other
 * is its receive controls, kept both in placement order and in a cycle-to-kind multimap, along
 * with the open receive stream and the horizon. The *_placement_at/from methods check a candidate
 * against this state without changing it. place() commits a checked placement, and append_* run
 * the check and place together. The earliest_*_offset searches look for the first offset that
 * passes the same checks, and finish encodes the lists as they stand.
 */
#include "vantle_exchange/tile_schedule.hpp"

#include <algorithm>
#include <limits>

#include "core/failure.hpp"
#include "schedule/literal_tile_schedule.hpp"
#include "schedule/receive_window.hpp"

namespace vantle_exchange {
namespace {

// Used as the overflow limit for cycles and also for receive addresses.
constexpr std::uint32_t CYCLE_MAXIMUM = std::numeric_limits<std::uint32_t>::max();

using detail::fail;

// Clamps at zero instead of wrapping: (5, 8) gives 0.
std::uint32_t saturating_difference(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

namespace detail {

// Finds the lowest offset at which the row's source selection (or its format start, if it has
// none) and its pointer both land no earlier than the open stream's ends. Example: stream ends
// 120/150, row at offset 0 has source 30 and pointer 40, requested 50: max(50, 90, 110) = 110.
Result<std::uint32_t> receiver_lower_bound(const std::optional<ReceiveStream>& stream,
                                           const ReceiveRowTiming& base, std::uint32_t requested) {
  if (!stream) {
    return requested;
  }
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

// Placed messages never overlap, so of those that start before `end` only the last can reach
// past `start`.
bool TileProgramSchedule::overlaps_a_message(std::uint32_t start, std::uint32_t end) const {
  // lower_bound(end) finds the first message starting at or after end. Example: messages [10,20)
  // and [30,40), query [20,30): the previous message ends at 20, which is not past 20, so no
  // overlap.
  auto it = message_ends_.lower_bound(end);
  return it != message_ends_.begin() && std::prev(it)->second > start;
}

// A receive control may not land on a message's first payload cycle nor the one after: the
// message's first instruction must be its own SEND.
bool TileProgramSchedule::has_event_on_message_start(std::uint32_t start) const {
  // The guard keeps start + 1 from wrapping at the top cycle.
  return event_kinds_.contains(start) ||
         (start != CYCLE_MAXIMUM && event_kinds_.contains(start + 1));
}

// Gaps are grouped in blocks of this many for the search.
constexpr std::size_t GAP_BLOCK = 64;

// Must run before the new message is added to message_ends_, since it reads the previous set.
// Example: messages [10,20) and [50,60) give gaps [0,10) and [20,50). Placing [30,40) splits
// [20,50) into [20,30) and [40,50). Placing [70,80) instead appends [60,70).
void TileProgramSchedule::index_gap_in_front_of(std::uint32_t start, std::uint32_t end) {
  const auto next = message_ends_.upper_bound(start);
  if (next == message_ends_.end()) {
    const std::uint32_t from = message_ends_.empty() ? 0 : std::prev(next)->second;
    gaps_.push_back({from, start});
    refresh_gap_blocks(gaps_.size() - 1);
    return;
  }
  // The new message splits the stretch in front of the next one.
  const auto split = std::ranges::lower_bound(gaps_, next->first, {}, &Gap::end);
  const std::size_t index = static_cast<std::size_t>(split - gaps_.begin());
  const Gap whole = *split;
  gaps_[index] = {end, whole.end};
  gaps_.insert(gaps_.begin() + static_cast<std::ptrdiff_t>(index), Gap{whole.start, start});
  refresh_gap_blocks(index);
}

// An insert shifts every later gap, so every block from the one holding from onward is recomputed.
// Example: 130 gaps make 3 blocks, and from 70 recomputes blocks 1 and 2.
void TileProgramSchedule::refresh_gap_blocks(std::size_t from) {
  const std::size_t blocks = (gaps_.size() + GAP_BLOCK - 1) / GAP_BLOCK;
  longest_gap_in_block_.resize(blocks);
  for (std::size_t block = from / GAP_BLOCK; block < blocks; ++block) {
    std::uint32_t longest = 0;
    const std::size_t last = std::min(gaps_.size(), (block + 1) * GAP_BLOCK);
    for (std::size_t i = block * GAP_BLOCK; i < last; ++i) {
      longest = std::max(longest, gaps_[i].end - gaps_[i].start);
    }
    longest_gap_in_block_[block] = longest;
  }
}

// The first payload start from `earliest` on at which `length` cycles fit between placed
// messages.
std::uint64_t TileProgramSchedule::first_fitting_start(std::uint64_t earliest,
                                                       std::uint32_t length) const {
  if (message_ends_.empty()) {
    return earliest;
  }
  const std::uint64_t after_last =
      std::max<std::uint64_t>(earliest, std::prev(message_ends_.end())->second);
  // The first stretch that ends after `earliest`: it may hold `earliest` itself.
  auto gap = std::ranges::upper_bound(gaps_, earliest, {},
                                      [](const Gap& g) { return std::uint64_t{g.end}; });
  if (gap == gaps_.end()) {
    return after_last;
  }
  const std::uint64_t first = std::max<std::uint64_t>(earliest, gap->start);
  if (gap->end - first >= length) {
    return first;
  }
  std::size_t i = static_cast<std::size_t>(gap - gaps_.begin()) + 1;
  while (i < gaps_.size()) {
    // A block is skipped whole only when the scan reaches its first gap; partway into a block,
    // gaps are checked one at a time.
    if (i % GAP_BLOCK == 0 && longest_gap_in_block_[i / GAP_BLOCK] < length) {
      i += GAP_BLOCK;
      continue;
    }
    if (gaps_[i].end - gaps_[i].start >= length) {
      return gaps_[i].start;
    }
    ++i;
  }
  // No gap fits, so the payload goes after the last message, or at earliest if that is later.
  return after_last;
}

Result<std::uint32_t> TileProgramSchedule::earliest_sender_offset(const Row& row,
                                                                  std::uint32_t requested) const {
  // Timed at offset 0 to get the payload length and the offset-0 start that the found start is
  // measured from.
  const auto base = sender_row_timing(row, 0);
  if (!base) {
    return std::unexpected(base.error());
  }
  // The earliest offset whose payload fits between the placed messages and puts no control on
  // the payload's first two cycles: every offset skipped is one of those that do not.
  const std::uint32_t length = base->end_cycles - base->start_cycles;
  std::uint64_t earliest = std::uint64_t{base->start_cycles} + requested;
  while (true) {
    const std::uint64_t start = first_fitting_start(earliest, length);
    // A start that would push the payload end past the 32-bit cycle range is an error, not a wrap.
    if (start + length > CYCLE_MAXIMUM) {
      return fail(message::SEND_OFFSET_OVERFLOW);
    }
    if (has_event_on_message_start(static_cast<std::uint32_t>(start))) {
      // A start with a control on its first two cycles moves the search one cycle on; the next
      // call finds the next fitting start from there.
      earliest = start + 1;
      continue;
    }
    return static_cast<std::uint32_t>(start - base->start_cycles);
  }
}

bool TileProgramSchedule::receive_window_collides(const ScheduledReceiverWindow& window) const {
  // The new source selection may take the cycle of the open stream's teardown: the mux then
  // switches straight from the old sender to the new one.
  const bool replaces_neutral =
      receive_stream_ && window.source_start == receive_stream_->source_end_cycles;
  for (const ReceiveEvent& added : window.events) {
    const auto [first, last] = event_kinds_.equal_range(added.cycles);
    for (auto placed = first; placed != last; ++placed) {
      const bool cutover = replaces_neutral && added.kind == ReceiveEventKind::OrdinarySource &&
                           placed->second == ReceiveEventKind::OrdinaryNeutral;
      // A pic and a non-pic control may share a cycle; two of the same class may not, except for
      // the cutover of an ordinary source onto an ordinary teardown.
      const bool shared = is_pic(added.kind) != is_pic(placed->second);
      if (!cutover && !shared) {
        return true;
      }
    }
    // This is the other side of has_event_on_message_start: no control may land on a message's
    // first cycle or the cycle after it.
    if (message_ends_.contains(added.cycles) ||
        (added.cycles != 0 && message_ends_.contains(added.cycles - 1))) {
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
  return earliest_receiver_offset_from(*base, received_words, requested);
}

// Steps one cycle at a time from the stream's lower bound, reusing the same window storage. A
// window that cannot be placed ends the search with its error rather than being skipped.
Result<std::uint32_t> TileProgramSchedule::earliest_receiver_offset_from(
    const ReceiveRowTiming& base, std::uint32_t received_words, std::uint32_t requested) const {
  auto offset = detail::receiver_lower_bound(receive_stream_, base, requested);
  if (!offset) {
    return offset;
  }
  ScheduledReceiverWindow window{};
  while (true) {
    if (auto placed =
            detail::place_receive_window(base, *offset, received_words, receive_stream_, window);
        !placed) {
      return std::unexpected(placed.error());
    }
    if (!receive_window_collides(window)) {
      return offset;
    }
    if (*offset == CYCLE_MAXIMUM) {
      return fail(message::RECEIVE_OFFSET_OVERFLOW);
    }
    ++*offset;
  }
}

Result<SenderPlacement> TileProgramSchedule::sender_placement_at(
    const Row& row, std::uint32_t schedule_offset) const {
  const auto timing = sender_row_timing(row, schedule_offset);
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
  auto window = scheduled_receive_window(base, schedule_offset, received_words, receive_stream_);
  if (!window) {
    return std::unexpected(window.error());
  }
  std::optional<std::uint32_t> next_address;
  // Tracks where the next receive would write if it continued this address. Example: address 256,
  // Paired64, 10 words gives 256 + 80 = 336; in any other mode it gives 296.
  if (window->pointer_address) {
    // A paired receive writes 8 bytes per received item.
    const std::uint64_t item_bytes = base.mode == ReceiveMode::Paired64 ? 8 : 4;
    const std::uint64_t next = *window->pointer_address + item_bytes * received_words;
    if (next > CYCLE_MAXIMUM) {
      return fail(message::RECEIVE_ADDRESS_OVERFLOW);
    }
    next_address = static_cast<std::uint32_t>(next);
  }
  std::optional<std::uint32_t> replaced_teardown;
  if (receive_stream_) {
    const ReceiveStream& previous = *receive_stream_;
    // The new stream must not select its source before the open one's source ends, nor start its
    // payload before the open one's payload ends.
    if (window->source_start < previous.source_end_cycles ||
        window->payload_start < previous.pointer_end_cycles) {
      return fail(message::OVERLAPPING_RECEIVE_STREAMS);
    }
    // Source cutover: the new selection replaces the open stream's teardown on the same cycle.
    if (window->source_start == previous.source_end_cycles &&
        previous.mode == ReceiveMode::Ordinary && base.mode == ReceiveMode::Ordinary) {
      const auto [first, last] = event_kinds_.equal_range(previous.source_end_cycles);
      if (std::any_of(first, last, [](const auto& placed) {
            return placed.second == ReceiveEventKind::OrdinaryNeutral;
          })) {
        replaced_teardown = previous.source_end_cycles;
      }
    }
  }
  // The new stream replaces the open one; there is at most one open stream at a time.
  ReceiveStream stream{
      .next_address = next_address,
      .source_end_cycles = window->source_end,
      .pointer_end_cycles = window->payload_end,
      .mode = base.mode,
  };
  return ReceiverPlacement{*std::move(window), stream, replaced_teardown};
}

void TileProgramSchedule::place(const SenderPlacement& placement) {
  event_cycles_ = std::max(event_cycles_, placement.horizon_cycles);
  senders_.push_back(placement.sender);
  // Gap indexing reads the old message set, so it must come before the emplace below.
  index_gap_in_front_of(placement.sender.start_cycles, placement.sender.end_cycles);
  message_ends_.emplace(placement.sender.start_cycles, placement.sender.end_cycles);
}

void TileProgramSchedule::place(const ReceiverPlacement& placement) {
  // The teardown is removed from both containers before the new controls go in. The latest
  // matching one is taken from the placement list. placement_from records the cycle only after
  // finding a teardown there in event_kinds_, which holds the same controls.
  if (const auto cycles = placement.replaced_teardown_cycles) {
    const auto is_teardown = [&](const ReceiveEvent& event) {
      return event.kind == ReceiveEventKind::OrdinaryNeutral && event.cycles == *cycles;
    };
    const auto teardown =
        std::ranges::find_if(receive_events_.rbegin(), receive_events_.rend(), is_teardown);
    receive_events_.erase(std::prev(teardown.base()));
    const auto [first, last] = event_kinds_.equal_range(*cycles);
    event_kinds_.erase(std::find_if(first, last, [](const auto& placed) {
      return placed.second == ReceiveEventKind::OrdinaryNeutral;
    }));
  }
  for (const ReceiveEvent& event : placement.window.events) {
    receive_events_.push_back(event);
    event_kinds_.emplace(event.cycles, event.kind);
  }
  event_cycles_ = std::max(event_cycles_, placement.window.horizon);
  receive_stream_ = placement.stream;
}

// The placement is checked first, so a failure leaves the schedule unchanged; the same holds for
// append_receiver_at.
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
  return std::move(placement->window);
}

// Const, so it can run any number of times on the schedule as it stands.
Result<std::vector<std::uint32_t>> TileProgramSchedule::finish() const {
  return build_scheduled_program(senders_, receive_events_, event_cycles_);
}

}  // namespace vantle_exchange
