#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <utility>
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
//
// Streams on one tile follow each other in placement order, and placement order is one order
// for the whole phase: of two transfers A and B that share receivers, placed A first, B's window
// follows A's on every tile they share. With each window's cycles fixed relative to its
// transfer's offset, B's offset is then at least A's plus the largest, over the shared tiles, of
// A's mux release less B's mux selection and of A's last word less B's first word. On one tile,
// the transfers it receives are placed in some order, each at least that gap after the one
// before and no earlier than its `not_before`; the phase lasts until the last one's horizon. For
// a few streams every order is tried; for more, every stream but the first comes at least its
// smallest gap after another, so the last starts no earlier than the earliest `not_before` plus
// the sum of those smallest gaps less the largest of them. Where the transfers share only the
// one tile this is the tile's own stream sum; multicasts that share several receivers from
// senders far apart (broadcasts) add the difference of their route latencies.
//
// The same holds for any set of transfers of which every two share a receiver, whether or not
// one tile receives them all: the placement order puts them in some order, each at least its
// gap after the one before. Wide multicasts (broadcasts to a few hundred random tiles) share a
// receiver with nearly every other, so they run one after another, and no tile's streams show
// it. Of many such transfers, each but the last is followed by another at least its smallest
// gap to any of them later, which for a multicast is about its own length: the sum of those
// bounds a set of broadcasts by nearly the sum of their lengths.

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

// The streams that share tiles are bounded on the tiles that receive at most this many, which
// keeps their pairs to at most this many squared per tile; every order of up to `EXACT_STREAMS`
// of them is tried.
constexpr std::size_t SHARED_STREAMS_MOST = 32;
constexpr std::size_t EXACT_STREAMS = 8;
// Multicasts to at least `WIDE_RECEIVERS` tiles are bounded as sets that share receivers
// pairwise: at most `WIDE_MOST` of them, the longest, while the pairs they meet on their tiles
// stay within `WIDE_PAIRS_MOST`; the sets are grown from the `SERIAL_STARTS` longest.
constexpr std::size_t WIDE_RECEIVERS = 16;
constexpr std::size_t WIDE_MOST = 512;
constexpr std::uint64_t WIDE_PAIRS_MOST = std::uint64_t{1} << 24;
constexpr std::size_t SERIAL_STARTS = 32;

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

/// A receiver row's window at offset 0.
struct ReceiveCycles {
  std::uint32_t source_start = 0;
  std::uint32_t source_end = 0;
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t horizon = 0;
};

/// Each transfer's rows at offset 0, as the chain of dependencies and the streams that share
/// tiles read them: the receivers' windows of all transfers in one flat list, each transfer's
/// from its `first_receiver` on, so that a phase of a million transfers is not a million small
/// lists.
struct RowCycles {
  struct Transfer {
    bool planned = false;
    std::uint32_t send_start = 0;
    std::uint32_t send_end = 0;
    std::uint32_t horizon = 0;
    std::size_t first_receiver = 0;
  };
  std::vector<Transfer> transfers;
  std::vector<ReceiveCycles> receives;

  std::uint32_t touch_start(std::size_t index, std::uint32_t row) const {
    const Transfer& transfer = transfers[index];
    return row == detail::SENDER_ROW ? transfer.send_start
                                     : receives[transfer.first_receiver + row].source_start;
  }
  std::uint32_t touch_end(std::size_t index, std::uint32_t row) const {
    const Transfer& transfer = transfers[index];
    return row == detail::SENDER_ROW ? transfer.send_end
                                     : receives[transfer.first_receiver + row].horizon;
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
            rows.receives.size()};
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
    rows.receives.push_back({window.source_start, window.source_end, window.payload_start,
                             window.payload_end, window.horizon});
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

/// The streams of one tile, as a list of (transfer, its receiver row) in description order.
using TileStreams = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

/// The least `o_B - o_A` of transfers A and B that share receivers, A placed first: on every tile
/// they share, B's window selects the mux no earlier than A's releases it and writes its first
/// word no earlier than A's last. Kept for the pairs (A, B) met on tiles of few streams, as
/// (A << 32 | B, cycles) sorted by pair.
using PairGaps = std::vector<std::pair<std::uint64_t, std::int64_t>>;

std::uint64_t pair_key(std::uint32_t earlier, std::uint32_t later) {
  return std::uint64_t{earlier} << 32 | later;
}

std::int64_t gap_on_tile(const ReceiveCycles& earlier, const ReceiveCycles& later) {
  return std::max(std::int64_t{earlier.source_end} - std::int64_t{later.source_start},
                  std::int64_t{earlier.payload_end} - std::int64_t{later.payload_start});
}

PairGaps pair_gaps(std::span<const TileStreams> streams, const RowCycles& rows) {
  PairGaps gaps;
  for (const TileStreams& tile : streams) {
    for (const auto& [a, a_row] : tile) {
      const ReceiveCycles& earlier = rows.receives[rows.transfers[a].first_receiver + a_row];
      for (const auto& [b, b_row] : tile) {
        if (a != b) {
          const ReceiveCycles& later = rows.receives[rows.transfers[b].first_receiver + b_row];
          gaps.emplace_back(pair_key(a, b), gap_on_tile(earlier, later));
        }
      }
    }
  }
  std::ranges::sort(gaps);
  // Of each pair's gaps, the largest: the last of its run once sorted.
  PairGaps largest;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (i + 1 == gaps.size() || gaps[i + 1].first != gaps[i].first) {
      largest.push_back(gaps[i]);
    }
  }
  return largest;
}

std::int64_t gap_of(const PairGaps& gaps, std::uint32_t earlier, std::uint32_t later) {
  const auto found = std::ranges::lower_bound(gaps, pair_key(earlier, later), std::less{},
                                              &PairGaps::value_type::first);
  return found->second;
}

/// Transfers that run in one order because every two of them share a receiver: their indices,
/// and for each two the least gap of their offsets, `gaps[i * size + j]` for `members[i]` placed
/// before `members[j]`.
struct SerialStreams {
  std::vector<std::uint32_t> members;
  std::vector<std::int64_t> gaps;
};

/// The least end of serial streams placed one after another in the best order for them, each
/// offset no earlier than its `not_before` nor the gap after the one before: every order of up
/// to `EXACT_STREAMS` streams is tried (over subsets, as for a shortest path through all of
/// them). Of more, every stream but the last is followed by one at least its smallest outgoing
/// gap later, and every stream but the first follows one at least its smallest incoming gap
/// before; the better of those two sums counts.
std::uint64_t serial_end(const SerialStreams& serial, std::span<const PhaseTransfer> transfers,
                         const RowCycles& rows) {
  const std::size_t n = serial.members.size();
  const auto gap = [&](std::size_t i, std::size_t j) { return serial.gaps[i * n + j]; };
  const auto not_before = [&](std::size_t i) {
    return std::int64_t{transfers[serial.members[i]].not_before};
  };
  const auto horizon = [&](std::size_t i) {
    return std::int64_t{rows.transfers[serial.members[i]].horizon};
  };
  constexpr std::int64_t UNREACHED = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = 0;
  if (n <= EXACT_STREAMS) {
    // The earliest offset of the last stream of each subset, for each stream that can be last.
    std::vector<std::int64_t> earliest((std::size_t{1} << n) * n, UNREACHED);
    for (std::size_t i = 0; i < n; ++i) {
      earliest[(std::size_t{1} << i) * n + i] = not_before(i);
    }
    for (std::size_t set = 1; set < (std::size_t{1} << n); ++set) {
      for (std::size_t last = 0; last < n; ++last) {
        const std::int64_t offset = earliest[set * n + last];
        if (offset == UNREACHED) {
          continue;
        }
        for (std::size_t next = 0; next < n; ++next) {
          if ((set >> next & 1) == 0) {
            const std::size_t grown = set | std::size_t{1} << next;
            const std::int64_t start = std::max(not_before(next), offset + gap(last, next));
            earliest[grown * n + next] = std::min(earliest[grown * n + next], start);
          }
        }
      }
    }
    const std::size_t all = (std::size_t{1} << n) - 1;
    end = UNREACHED;
    for (std::size_t last = 0; last < n; ++last) {
      end = std::min(end, earliest[all * n + last] + horizon(last));
    }
  } else {
    std::int64_t first = UNREACHED;
    std::int64_t shortest_tail = UNREACHED;
    std::int64_t incoming_sum = 0;
    std::int64_t largest_incoming = std::numeric_limits<std::int64_t>::min();
    std::int64_t outgoing_sum = 0;
    // Of the stream that comes last, its horizon counts and its outgoing gap does not.
    std::int64_t least_last = UNREACHED;
    for (std::size_t j = 0; j < n; ++j) {
      first = std::min(first, not_before(j));
      shortest_tail = std::min(shortest_tail, horizon(j));
      std::int64_t incoming = UNREACHED;
      std::int64_t outgoing = UNREACHED;
      for (std::size_t i = 0; i < n; ++i) {
        if (i != j) {
          incoming = std::min(incoming, gap(i, j));
          outgoing = std::min(outgoing, gap(j, i));
        }
      }
      incoming_sum += incoming;
      largest_incoming = std::max(largest_incoming, incoming);
      outgoing_sum += outgoing;
      least_last = std::min(least_last, horizon(j) - outgoing);
    }
    end = first +
          std::max(incoming_sum - largest_incoming + shortest_tail, outgoing_sum + least_last);
  }
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

/// The serial end of one tile's streams.
std::uint64_t tile_streams_end(const TileStreams& tile, std::span<const PhaseTransfer> transfers,
                               const RowCycles& rows, const PairGaps& gaps) {
  const std::size_t n = tile.size();
  SerialStreams serial;
  serial.gaps.resize(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    serial.members.push_back(tile[i].first);
    for (std::size_t j = 0; j < n; ++j) {
      serial.gaps[i * n + j] = i == j ? 0 : gap_of(gaps, tile[i].first, tile[j].first);
    }
  }
  return serial_end(serial, transfers, rows);
}

/// The end of the streams of the tiles that receive few, with the gaps that the other tiles
/// their transfers share add.
std::uint64_t shared_streams(std::span<const PhaseTransfer> transfers, const RowCycles& rows,
                             std::size_t tile_count) {
  // Only the tiles of few streams are bounded: on a large phase, where every tile receives
  // many, one count of the streams is all this costs.
  std::vector<std::uint32_t> counts(tile_count, 0);
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    if (rows.transfers[index].planned) {
      for (const std::uint16_t tile : transfers[index].to) {
        ++counts[tile];
      }
    }
  }
  const auto bounded = [](std::uint32_t count) {
    return count >= 2 && count <= SHARED_STREAMS_MOST;
  };
  if (std::ranges::none_of(counts, bounded)) {
    return 0;
  }
  std::vector<TileStreams> streams(tile_count);
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    if (!rows.transfers[index].planned) {
      continue;
    }
    const auto& to = transfers[index].to;
    for (std::size_t row = 0; row < to.size(); ++row) {
      if (bounded(counts[to[row]])) {
        streams[to[row]].emplace_back(static_cast<std::uint32_t>(index),
                                      static_cast<std::uint32_t>(row));
      }
    }
  }
  const PairGaps gaps = pair_gaps(streams, rows);
  std::uint64_t end = 0;
  for (const TileStreams& tile : streams) {
    if (!tile.empty()) {
      end = std::max(end, tile_streams_end(tile, transfers, rows, gaps));
    }
  }
  return end;
}

/// The end of sets of wide multicasts that share receivers pairwise, each set grown from one of
/// the longest: every multicast that shares a receiver with all of the set so far joins it,
/// longest first.
std::uint64_t wide_multicasts_end(std::span<const PhaseTransfer> transfers, const RowCycles& rows,
                                  std::size_t tile_count) {
  std::vector<std::uint32_t> wide;
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    if (rows.transfers[index].planned && transfers[index].to.size() >= WIDE_RECEIVERS) {
      wide.push_back(static_cast<std::uint32_t>(index));
    }
  }
  std::ranges::sort(wide, [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t a_horizon = rows.transfers[a].horizon;
    const std::uint32_t b_horizon = rows.transfers[b].horizon;
    return a_horizon != b_horizon ? a_horizon > b_horizon : a < b;
  });
  // The longest first, as many as the pairs met on their tiles allow.
  std::vector<std::uint32_t> on_tile(tile_count, 0);
  std::uint64_t pairs = 0;
  std::size_t kept = 0;
  for (; kept < wide.size() && kept < WIDE_MOST; ++kept) {
    std::uint64_t added = 0;
    for (const std::uint16_t tile : transfers[wide[kept]].to) {
      added += on_tile[tile];
    }
    if (pairs + 2 * added > WIDE_PAIRS_MOST) {
      break;
    }
    pairs += 2 * added;
    for (const std::uint16_t tile : transfers[wide[kept]].to) {
      ++on_tile[tile];
    }
  }
  wide.resize(kept);
  const std::size_t n = wide.size();
  if (n < 2) {
    return 0;
  }
  // Of each two, the largest gap over the tiles they share, and whether they share one.
  std::vector<TileStreams> streams(tile_count);
  for (std::size_t position = 0; position < n; ++position) {
    const auto& to = transfers[wide[position]].to;
    for (std::size_t row = 0; row < to.size(); ++row) {
      streams[to[row]].emplace_back(static_cast<std::uint32_t>(position),
                                    static_cast<std::uint32_t>(row));
    }
  }
  const std::size_t words = (n + 63) / 64;
  std::vector<std::int64_t> gaps(n * n, std::numeric_limits<std::int64_t>::min());
  std::vector<std::uint64_t> shares(n * words, 0);
  const auto window = [&](std::uint32_t position, std::uint32_t row) -> const ReceiveCycles& {
    return rows.receives[rows.transfers[wide[position]].first_receiver + row];
  };
  for (const TileStreams& tile : streams) {
    for (const auto& [a, a_row] : tile) {
      for (const auto& [b, b_row] : tile) {
        if (a != b) {
          std::int64_t& gap = gaps[std::size_t{a} * n + b];
          gap = std::max(gap, gap_on_tile(window(a, a_row), window(b, b_row)));
          shares[std::size_t{a} * words + b / 64] |= std::uint64_t{1} << (b % 64);
        }
      }
    }
  }
  std::uint64_t end = 0;
  std::vector<std::uint64_t> open(words);
  std::vector<std::size_t> set;
  for (std::size_t start = 0; start < std::min(n, SERIAL_STARTS); ++start) {
    set.assign({start});
    std::copy_n(shares.begin() + static_cast<std::ptrdiff_t>(start * words), words, open.begin());
    for (std::size_t candidate = 0; candidate < n; ++candidate) {
      if ((open[candidate / 64] >> (candidate % 64) & 1) != 0) {
        set.push_back(candidate);
        for (std::size_t word = 0; word < words; ++word) {
          open[word] &= shares[candidate * words + word];
        }
      }
    }
    if (set.size() < 2) {
      continue;
    }
    SerialStreams serial;
    serial.gaps.resize(set.size() * set.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
      serial.members.push_back(wide[set[i]]);
      for (std::size_t j = 0; j < set.size(); ++j) {
        serial.gaps[i * set.size() + j] = i == j ? 0 : gaps[set[i] * n + set[j]];
      }
    }
    end = std::max(end, serial_end(serial, transfers, rows));
  }
  return end;
}

}  // namespace

std::uint32_t phase_length_lower_bound(const Topology& topology,
                                       std::span<const PhaseTransfer> transfers) {
  std::vector<TileLoad> tiles(topology.tile_count());
  RowCycles rows;
  rows.transfers.reserve(transfers.size());
  // Reserved once: grown by doubling, a million transfers' windows would be copied again and
  // again into fresh pages.
  std::size_t receivers = 0;
  for (const PhaseTransfer& transfer : transfers) {
    receivers += transfer.to.size();
  }
  rows.receives.reserve(receivers);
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
  std::uint64_t busiest =
      std::max({longest_chain(transfers, rows), shared_streams(transfers, rows, tiles.size()),
                wide_multicasts_end(transfers, rows, tiles.size())});
  for (const TileLoad& tile : tiles) {
    busiest = std::max({busiest, tile.sent_words, tile.received_words, tile.messages.length(),
                        tile.mux.length(), tile.payloads.length(), tile.paired_sends.length()});
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(busiest, UINT32_MAX));
}

}  // namespace vantle_exchange
