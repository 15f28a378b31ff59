#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "phase/byte_conflicts.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange {
namespace {

// Why the bound holds.
//
// A transfer placed at offset o (o >= not_before) moves all its rows by o: the sender's message
// occupies [o + start, o + end) of its tile and the sender is busy until o + horizon; a receiver
// row's window selects the sender on the mux during [o + source_start, o + source_end), writes
// its words during [o + payload_start, o + payload_end) and lasts until o + horizon, with the
// window's cycles the same whatever stream it follows.
//
// On one tile:
// - Outgoing messages never overlap, so in whatever order they lie, the messages run from the
//   earliest possible start of any of them, one after the other at best, and the tile is busy
//   until the last one's tail (horizon minus end) is over: at least
//   min(not_before + start) + sum(end - start) + min(horizon - end).
// - Receive streams follow each other: each window's mux selection starts no earlier than the
//   previous window's ends, and its payload starts no earlier than the previous payload ends. The
//   same sum therefore holds for the mux intervals, and for the payload intervals, with their
//   own tails.
// - A tile's horizon is the largest horizon of its rows, and the phase lasts as long as its
//   busiest tile.
// A paired transfer holds its sender's partner busy until the sender's horizon, and may not start
// before the partner's timeline is over. Of two paired transfers sent from the same pair of tiles
// (from either one), the one placed later therefore starts no earlier than the other's sender
// horizon: such transfers run one after the other, each for its whole sender row, so the pair is
// busy at least min(not_before) + sum(sender horizon).
// The payload of a transfer takes at least one cycle per word on every tile, so the busiest
// tile's words are a bound too; a transfer that cannot be planned counts with those alone.
//
// Transfers that touch the same bytes of a tile keep their order: the later one's row on the
// tile starts touching memory (its sender's payload start, or its receiver's mux selection) no
// earlier than the earlier one's row is done with it (its payload end, or its receiver
// window's horizon), both cycles moving with their transfer's offset. So a transfer starts no
// earlier than each transfer it depends on could start, plus the cycles from that one's offset
// to where it is done, minus the cycles from its own offset to where it starts touching the
// bytes; and the phase lasts at least until the transfer at the end of the longest such chain
// has reached its horizon. Transfers come after those they depend on in the description, so one
// pass in that order finds every chain.

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

/// Intervals that one tile runs one after the other.
struct Chain {
  std::uint64_t first_start = NONE;
  std::uint64_t busy = 0;
  std::uint64_t shortest_tail = NONE;

  void add(std::uint64_t not_before, std::uint32_t start, std::uint32_t end,
           std::uint32_t horizon) {
    first_start = std::min(first_start, not_before + start);
    busy += end > start ? end - start : 0;
    shortest_tail = std::min<std::uint64_t>(shortest_tail, horizon > end ? horizon - end : 0);
  }
  std::uint64_t length() const {
    return first_start == NONE ? 0 : first_start + busy + shortest_tail;
  }
};

struct TileLoad {
  std::uint64_t sent_words = 0;
  std::uint64_t received_words = 0;
  Chain messages;
  Chain mux;
  Chain payloads;
  // The paired transfers sent from this tile or its partner, counted on the lower of the two.
  Chain paired_sends;
};

/// Each transfer's rows at offset 0, as the chain of dependencies reads them: the receivers'
/// cycles of all transfers in two flat lists, each transfer's from its `first_receiver` on, so
/// that a phase of a million transfers is not a million small lists.
struct RowCycles {
  struct Transfer {
    bool planned = false;
    std::uint32_t send_start = 0;
    std::uint32_t send_end = 0;
    std::uint32_t horizon = 0;
    std::size_t first_receiver = 0;
  };
  std::vector<Transfer> transfers;
  std::vector<std::uint32_t> receive_starts;
  std::vector<std::uint32_t> receive_horizons;

  std::uint32_t touch_start(std::size_t index, std::uint32_t row) const {
    const Transfer& transfer = transfers[index];
    return row == detail::SENDER_ROW ? transfer.send_start
                                     : receive_starts[transfer.first_receiver + row];
  }
  std::uint32_t touch_end(std::size_t index, std::uint32_t row) const {
    const Transfer& transfer = transfers[index];
    return row == detail::SENDER_ROW ? transfer.send_end
                                     : receive_horizons[transfer.first_receiver + row];
  }
};

/// Adds the transfer's rows to the chains of its tiles and its cycles to `rows`, not `planned`
/// when a row cannot be timed. `windows` is room the caller lends for the receivers' windows.
void add_rows(const Topology& topology, const PhaseTransfer& transfer, std::vector<TileLoad>& tiles,
              RowCycles& rows, std::vector<ScheduledReceiverWindow>& windows) {
  RowCycles::Transfer& cycles = rows.transfers.emplace_back();
  const auto plan = transfer.paired
                        ? topology.paired_multicast(transfer.from, transfer.to, transfer.words)
                        : topology.multicast(transfer.from, transfer.to, transfer.words, 0);
  if (!plan || plan->receivers.size() != transfer.to.size()) {
    return;
  }
  const auto sender = sender_row_timing(plan->sender, 0);
  if (!sender) {
    return;
  }
  windows.clear();
  for (const Row& row : plan->receivers) {
    const auto base = receive_row_timing(row, 0);
    if (!base) {
      return;
    }
    auto window = scheduled_receive_window(*base, 0, transfer.words, std::nullopt);
    if (!window) {
      return;
    }
    windows.push_back(*std::move(window));
  }
  cycles = {true, sender->start_cycles, sender->end_cycles, sender->horizon_cycles,
            rows.receive_starts.size()};
  tiles[transfer.from].messages.add(transfer.not_before, sender->start_cycles, sender->end_cycles,
                                    sender->horizon_cycles);
  if (transfer.paired) {
    if (const auto partner = topology.paired_logical(transfer.from);
        partner && *partner < tiles.size()) {
      tiles[std::min(transfer.from, *partner)].paired_sends.add(
          transfer.not_before, 0, sender->horizon_cycles, sender->horizon_cycles);
    }
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    TileLoad& tile = tiles[transfer.to[i]];
    const ScheduledReceiverWindow& window = windows[i];
    tile.mux.add(transfer.not_before, window.source_start, window.source_end, window.horizon);
    tile.payloads.add(transfer.not_before, window.payload_start, window.payload_end,
                      window.horizon);
    rows.receive_starts.push_back(window.source_start);
    rows.receive_horizons.push_back(window.horizon);
    cycles.horizon = std::max(cycles.horizon, window.horizon);
  }
}

/// The end of the longest chain of dependencies: each transfer starts no earlier than
/// `earliest`, and is over `horizon` cycles later.
std::uint64_t longest_chain(std::span<const PhaseTransfer> transfers, const RowCycles& rows) {
  const detail::ByteConflicts conflicts = detail::find_byte_conflicts(transfers);
  std::vector<std::uint64_t> earliest(transfers.size());
  std::uint64_t end = 0;
  std::size_t next = 0;
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    earliest[index] = transfers[index].not_before;
    for (; next < conflicts.conflicts.size() && conflicts.conflicts[next].later == index; ++next) {
      const detail::Conflict& conflict = conflicts.conflicts[next];
      if (!rows.transfers[conflict.earlier].planned || !rows.transfers[index].planned) {
        continue;
      }
      const std::uint64_t done =
          earliest[conflict.earlier] + rows.touch_end(conflict.earlier, conflict.earlier_row);
      const std::uint32_t start = rows.touch_start(index, conflict.later_row);
      earliest[index] = std::max(earliest[index], done > start ? done - start : 0);
    }
    if (rows.transfers[index].planned) {
      end = std::max(end, earliest[index] + rows.transfers[index].horizon);
    }
  }
  return end;
}

}  // namespace

std::uint32_t phase_length_lower_bound(const Topology& topology,
                                       std::span<const PhaseTransfer> transfers) {
  std::vector<TileLoad> tiles(topology.tile_count());
  RowCycles rows;
  rows.transfers.reserve(transfers.size());
  std::vector<ScheduledReceiverWindow> windows;
  for (const PhaseTransfer& transfer : transfers) {
    if (transfer.from < tiles.size()) {
      tiles[transfer.from].sent_words += transfer.words;
    }
    for (const std::uint16_t tile : transfer.to) {
      if (tile < tiles.size()) {
        tiles[tile].received_words += transfer.words;
      }
    }
    add_rows(topology, transfer, tiles, rows, windows);
  }
  std::uint64_t busiest = longest_chain(transfers, rows);
  for (const TileLoad& tile : tiles) {
    busiest = std::max({busiest, tile.sent_words, tile.received_words, tile.messages.length(),
                        tile.mux.length(), tile.payloads.length(), tile.paired_sends.length()});
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(busiest, UINT32_MAX));
}

}  // namespace vantle_exchange
