/*
 * Builds multicast plans whose receivers come in partner pairs and whose sender issues 64-bit
 * sends. Topology::paired_multicast checks the count and the receiver set, builds an ordinary
 * multicast plan, and rewrites its sender controls through set_sender_control. It then replaces
 * every receiver row with one from paired_receiver_row. Every row is timed against the same
 * smallest paired_time_to_mux over all receivers, so all rows share one time origin.
 * paired_receiver_is_early decides which member of a pair issues the source selection. Any failed
 * lookup or timing check ends the call with an error.
 */
#include <algorithm>
#include <limits>
#include <vector>

#include "core/failure.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/program_encoder.hpp"
#include "vantle_exchange/row_timing.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange {
namespace {

using detail::fail;

// A paired transfer carries 64-bit items: fewer than 64 words cannot be sent that way.
constexpr std::uint32_t MINIMUM_PAIRED_WORDS = 64;
// Both route directions, as a 64-bit send.
constexpr std::uint8_t BOTH_DIRECTIONS_WIDE = 3 | WIDE_SEND_BIT;
// The format start lands this many cycles after the source selection, later by two per row.
constexpr std::int64_t FORMAT_START_DELAY = 51;
// The pointer is set two cycles after the format start.
constexpr std::uint32_t POINTER_AFTER_FORMAT_START = 2;
// The row lasts seven cycles past its last control.
constexpr std::uint64_t ROW_TAIL_CYCLES = 7;

// Sorting a copy puts equal tile ids next to each other, so adjacent_find finds any duplicate. An
// empty span counts as distinct.
bool all_distinct(std::span<const std::uint16_t> tiles) {
  std::vector<std::uint16_t> sorted(tiles.begin(), tiles.end());
  std::ranges::sort(sorted);
  return std::ranges::adjacent_find(sorted) == sorted.end();
}

bool contains(std::span<const std::uint16_t> tiles, std::uint16_t tile) {
  return std::ranges::find(tiles, tile) != tiles.end();
}

}  // namespace

// A tile id past the partner table and a tile whose entry is NO_PARTNER both give a tile error, so
// unpaired tiles never yield a partner.
Result<std::uint16_t> Topology::paired_logical(std::uint16_t logical) const {
  if (logical >= partner_logical_.size() || partner_logical_[logical] == NO_PARTNER) {
    return std::unexpected(ExchangeError::tile(logical));
  }
  return partner_logical_[logical];
}

Result<bool> Topology::paired_receiver_is_early(std::uint16_t receiver_logical,
                                                std::uint16_t sender_logical) const {
  const auto receiver = physical(receiver_logical);
  if (!receiver) {
    return std::unexpected(receiver.error());
  }
  const auto sender = physical(sender_logical);
  if (!sender) {
    return std::unexpected(sender.error());
  }
  const std::int32_t local = time_to_mux(*sender, *receiver);
  // Flipping bit 1 of the receiver's physical id gives the other mux compared here. The receiver
  // is early only when its own mux is reached strictly sooner, so a tie makes it not early.
  const std::int32_t borrowed = time_to_mux(*sender, *receiver ^ 2u);
  return local < borrowed;
}

Result<MulticastPlan> Topology::paired_multicast(std::uint16_t sender_logical,
                                                 std::span<const std::uint16_t> receivers,
                                                 std::uint32_t count) const {
  if (auto valid = validate_count(count); !valid) {
    return std::unexpected(valid.error());
  }
  // validate_count may accept smaller counts, but a paired transfer needs at least
  // MINIMUM_PAIRED_WORDS.
  if (count < MINIMUM_PAIRED_WORDS) {
    return std::unexpected(ExchangeError::count(count));
  }
  // An odd-sized set cannot be made of pairs. A duplicate or the sender itself also rejects the
  // whole set.
  if (receivers.empty() || receivers.size() % 2 != 0 || !all_distinct(receivers) ||
      contains(receivers, sender_logical)) {
    return std::unexpected(ExchangeError::receiver_set());
  }
  const auto sender_partner = paired_logical(sender_logical);
  if (!sender_partner) {
    return std::unexpected(sender_partner.error());
  }
  // The sender's own partner may not be one of the receivers.
  if (contains(receivers, *sender_partner)) {
    return std::unexpected(ExchangeError::receiver_set());
  }
  // Receivers come in complete pairs.
  for (const std::uint16_t receiver : receivers) {
    const auto partner = paired_logical(receiver);
    // A receiver with no partner, or whose partner is missing from the set, rejects the set.
    if (!partner || !contains(receivers, *partner)) {
      return std::unexpected(ExchangeError::receiver_set());
    }
  }

  // The ordinary plan supplies the sender row whose controls are rewritten below. Its receiver
  // rows are overwritten one by one, in the same order as receivers.
  auto plan = multicast(sender_logical, receivers, count, 0);
  if (!plan) {
    return plan;
  }
  const auto sender = physical(sender_logical);
  if (!sender) {
    return std::unexpected(sender.error());
  }
  std::vector<std::uint16_t> receiver_physical;
  receiver_physical.reserve(receivers.size());
  for (const std::uint16_t receiver : receivers) {
    const auto id = physical(receiver);
    if (!id) {
      return std::unexpected(id.error());
    }
    receiver_physical.push_back(*id);
  }
  // One pair gets the pair's own route direction; several pairs are reached both ways.
  const auto send_control =
      receivers.size() == 2
          ? static_cast<std::uint8_t>(direction(*sender, receiver_physical[0]) | WIDE_SEND_BIT)
          : BOTH_DIRECTIONS_WIDE;
  // On failure the sender row is left as it was, because set_sender_control only writes back a
  // fully rewritten copy.
  if (auto marked = set_sender_control(plan->sender, send_control); !marked) {
    return std::unexpected(marked.error());
  }

  // The receiver set is not empty here, so the int32 maximum is always replaced by a real time.
  std::int32_t minimum_double_mux = std::numeric_limits<std::int32_t>::max();
  for (const std::uint16_t r : receiver_physical) {
    minimum_double_mux = std::min(minimum_double_mux, paired_time_to_mux(*sender, r));
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    // Every row gets the same minimum, so their event cycles can be compared against one another.
    auto row = paired_receiver_row(sender_logical, receivers[i], count, minimum_double_mux);
    if (!row) {
      return std::unexpected(row.error());
    }
    plan->receivers[i] = *row;
  }
  return plan;
}

Result<Row> Topology::paired_receiver_row(std::uint16_t sender_logical,
                                          std::uint16_t receiver_logical, std::uint32_t count,
                                          std::int32_t minimum_double_mux) const {
  const auto sender = physical(sender_logical);
  if (!sender) {
    return std::unexpected(sender.error());
  }
  const auto receiver = physical(receiver_logical);
  if (!receiver) {
    return std::unexpected(receiver.error());
  }
  // The plan's time origin puts the earliest source selection of all receivers at cycle 1.
  const std::int64_t epoch_shift = std::max<std::int64_t>(1 - std::int64_t{minimum_double_mux}, 0);
  const std::int64_t source_event = epoch_shift + paired_time_to_mux(*sender, *receiver);
  if (source_event < 0) {
    return fail(message::PAIRED_SOURCE_TIMING);
  }
  // Example: source event 10 for receiver physical 130 (row 2) gives a format start of 10 + 51 + 4
  // = 65.
  const std::int64_t format_start = source_event + FORMAT_START_DELAY + 2 * (*receiver / 64);
  // Since source_event is at most format_start, passing this check also keeps source + count and
  // start + count inside 32 bits for the casts and sums below.
  if (format_start + count > std::numeric_limits<std::uint32_t>::max()) {
    return fail(message::PAIRED_RECEIVE_HORIZON_OVERFLOW);
  }
  const auto source = static_cast<std::uint32_t>(source_event);
  const auto start = static_cast<std::uint32_t>(format_start);

  std::vector<ReceiveEvent> events;
  events.reserve(5);
  const auto early = paired_receiver_is_early(receiver_logical, sender_logical);
  if (!early) {
    return std::unexpected(early.error());
  }
  // Only the early member of the pair selects the sender on its mux.
  if (*early) {
    // The selected mux value is the sender's physical id with the receiver's bit 1 XORed in. count
    // cycles later, the mux returns to TILE_MUX_EXCHANGE.
    events.push_back(
        {source, delay_xpic(0, 1, *sender ^ (*receiver & 2u)), ReceiveEventKind::PairedSource});
    events.push_back(
        {source + count, delay_xpic(0, 1, TILE_MUX_EXCHANGE), ReceiveEventKind::PairedNeutral});
  }
  // The format control carries the route direction, the pointer follows two cycles later, and a
  // second format control closes the transfer at start + count.
  events.push_back(
      {start, delay_pic(0, 1, direction(*sender, *receiver)), ReceiveEventKind::Format});
  events.push_back(
      {start + POINTER_AFTER_FORMAT_START, delay_pic(0, 0, 0), ReceiveEventKind::Pointer});
  events.push_back({start + count, delay_pic(0, 1, 0), ReceiveEventKind::Format});
  // Sorting is needed because the neutral event can fall between the others. Example: source 10,
  // row 0, count 64 gives a format at 61, a pointer at 63, the neutral mux at 74 and the closing
  // format at 125.
  std::ranges::stable_sort(events, {}, &ReceiveEvent::cycles);
  // Stricter than a tile schedule: the row delivers each control with its own delay word, so no
  // two controls may share a cycle.
  if (std::ranges::adjacent_find(events, {}, &ReceiveEvent::cycles) != events.end()) {
    return fail(message::PAIRED_RECEIVE_COINCIDENT_CONTROLS);
  }
  if (auto valid = validate_receive_events(events); !valid) {
    return std::unexpected(valid.error());
  }
  // Summed in 64 bits, so a last event near the 32-bit limit is caught rather than wrapped.
  const std::uint64_t horizon = std::uint64_t{events.back().cycles} + ROW_TAIL_CYCLES;
  if (horizon > std::numeric_limits<std::uint32_t>::max()) {
    return fail(message::PAIRED_RECEIVE_HORIZON_OVERFLOW);
  }

  std::vector<std::uint32_t> words = {ROW_ENTRY_INSTRUCTION};
  std::uint32_t event_cycles = 0;
  if (auto encoded = append_receive_events(words, event_cycles, events,
                                           static_cast<std::uint32_t>(horizon), false);
      !encoded) {
    return std::unexpected(encoded.error());
  }
  words.push_back(RETURN_INSTRUCTION);
  Row row{};
  // The word count includes the entry and return words. Row slots past the copied words stay zero.
  if (words.size() > row.size()) {
    return fail(message::PAIRED_RECEIVE_ROW_CAPACITY);
  }
  std::ranges::copy(words, row.begin());
  return row;
}

// The control occupies the low three bits of a word, so only the values 1 through 7 can be
// written.
Status set_sender_control(Row& row, std::uint8_t send_control) {
  if (send_control < 1 || send_control > 7) {
    return fail(message::SEND_CONTROL);
  }
  // Changes go to a copy, so a row with no send word comes back unchanged.
  Row marked = row;
  bool rewritten = false;
  for (std::size_t cursor = 0; cursor < marked.size();) {
    std::uint32_t& word = marked[cursor];
    const bool pair = is_send_control_pair(word);
    // A SENDPICP pair counts only when its low two bits are nonzero. Each matching word has its
    // low three bits replaced by send_control.
    if (is_send(word) || is_send_off(word) || (pair && (word & 3) != 0)) {
      word = (word & ~7u) | send_control;
      rewritten = true;
    }
    // A SENDPICP pair's payload word holds receive controls, never a send.
    cursor += pair ? 2u : 1u;
  }
  if (!rewritten) {
    return fail(message::SENDER_PAYLOAD);
  }
  row = marked;
  return {};
}

}  // namespace vantle_exchange
