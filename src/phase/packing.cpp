#include "phase/packing.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <ranges>

#include "core/chunked_sequence.hpp"
#include "phase/dependency_graph.hpp"

namespace vantle_exchange::detail {
namespace {

std::uint64_t after(std::uint64_t end, std::uint32_t start) {
  return end > start ? end - start : 0;
}

// The model keeps its cycles in 32 bits, as the builder does: a transfer whose rows would reach
// past the last cycle a program counts is left out of the model and placed last, where the
// builder's own search reports what it makes of it.
constexpr std::uint64_t LAST_CYCLE = UINT32_MAX;

/// The cycles of a stream on a receiver in the model, counted from the phase's start.
struct WindowCycles {
  std::uint32_t source_start;
  std::uint32_t source_end;
  std::uint32_t pointer;
  std::uint32_t payload_end;
};

/// The first element from `first` on for which `before` no longer holds, `before` holding for a
/// prefix: a jump over many elements costs their logarithm.
template <class Iterator, class Predicate>
Iterator gallop(Iterator first, Iterator last, Predicate before) {
  std::ptrdiff_t step = 1;
  while (step < last - first && before(first[step])) {
    first += step;
    step *= 2;
  }
  return std::partition_point(first, first + std::min(step, last - first), before);
}

/// A receiver's streams in the order of time, and for each block of `BLOCK` of them a bound on the
/// most free mux cycles between one of them and the next: a fit skips the blocks where no gap
/// is wide enough instead of walking over every stream of a busy tile.
class Streams {
 public:
  static constexpr std::size_t BLOCK = 32;

  /// The row of a stream (see `PackedSoFar::first_row`).
  std::uint32_t row(std::size_t stream) const { return rows_[stream]; }
  const WindowCycles& cycles(std::size_t stream) const { return cycles_[stream]; }
  std::size_t size() const { return rows_.size(); }

  /// The first stream from `first` on whose mux selection comes at `cycle` or later: the streams
  /// before it are over before a window that selects the mux at `cycle`, and those from it on
  /// come after.
  std::size_t first_selected_from(std::size_t first, std::uint64_t cycle) const {
    const auto from = cycles_.begin() + static_cast<std::ptrdiff_t>(first);
    return static_cast<std::size_t>(
        gallop(from, cycles_.end(),
               [&](const WindowCycles& window) { return window.source_start < cycle; }) -
        cycles_.begin());
  }

  /// Inserts a stream at its place in the tile's order, `position`.
  void insert(std::size_t position, std::uint32_t row, const WindowCycles& cycles) {
    const auto at = static_cast<std::ptrdiff_t>(position);
    rows_.insert(rows_.begin() + at, row);
    cycles_.insert(cycles_.begin() + at, cycles);
    const std::size_t blocks = (size() - 1 + BLOCK - 1) / BLOCK;
    widest_.resize(blocks, 0);
    if (blocks == 0) {
      return;
    }
    if (++inserted_ % BLOCK == 0) {
      for (std::size_t block = 0; block < blocks; ++block) {
        measure(block);
      }
      return;
    }
    // The gaps on both sides of the new stream are new. Those after it moved one place on: a
    // block holds what it and the block before held, so the wider of the two still bounds it,
    // and every `BLOCK` insertions the blocks are measured again.
    const std::size_t first = (position == 0 ? 0 : position - 1) / BLOCK;
    for (std::size_t block = blocks - 1; block > first + 1; --block) {
      widest_[block] = std::max(widest_[block], widest_[block - 1]);
    }
    for (std::size_t block = first; block < std::min(blocks, first + 2); ++block) {
      measure(block);
    }
  }

  /// The first stream from `first` on after which `cycles` of mux time are free before the
  /// next, or the last stream.
  std::size_t first_gap(std::size_t first, std::uint64_t cycles) const {
    std::size_t gap = first;
    while (gap + 1 < size()) {
      if (gap % BLOCK == 0 && widest_[gap / BLOCK] < cycles) {
        gap += BLOCK;
      } else if (free_cycles(gap) >= cycles) {
        return gap;
      } else {
        ++gap;
      }
    }
    return size() - 1;
  }

 private:
  void measure(std::size_t block) {
    const std::size_t gaps = size() - 1;
    std::uint32_t widest = 0;
    for (std::size_t gap = block * BLOCK; gap < std::min(gaps, (block + 1) * BLOCK); ++gap) {
      widest = std::max(widest, free_cycles(gap));
    }
    widest_[block] = widest;
  }

  std::uint32_t free_cycles(std::size_t gap) const {
    const std::uint32_t released = cycles_[gap].source_end;
    const std::uint32_t selected = cycles_[gap + 1].source_start;
    return selected > released ? selected - released : 0;
  }

  std::vector<std::uint32_t> rows_;
  std::vector<WindowCycles> cycles_;
  // At least the most free cycles after a stream of each block.
  std::vector<std::uint32_t> widest_;
  std::size_t inserted_ = 0;
};

/// A receiver's place in its tile's order while a transfer is fitted: the first stream that
/// selects the mux after the transfer's window does at the offset tried so far. Offsets tried only
/// grow, so the place only moves forward.
struct Cursor {
  const Streams* streams;
  std::size_t next;
};

/// The least offset from `offset` on at which the receive fits between the streams before and
/// after it in the order of time. The walk only moves forward, over the streams it cannot fit
/// before. Only the nearest streams count, as on the tile, where a stream follows the one open
/// before it: a stream whose pointer control comes after its last word lets the next one start
/// earlier than the one before it would.
std::uint64_t fit_receive(Cursor& cursor, std::uint64_t offset, const ReceiveSpan& receive) {
  const Streams& streams = *cursor.streams;
  std::size_t& next = cursor.next;
  const auto move_to = [&](std::uint64_t later) {
    offset = later;
    next = streams.first_selected_from(next, offset + receive.source_start);
  };
  // The least offset at which a stream selects the mux before the receive's window does.
  const auto before_from = [&](std::size_t stream) {
    return after(std::uint64_t{streams.cycles(stream).source_start} + 1, receive.source_start);
  };
  move_to(offset);
  while (true) {
    if (next != 0) {
      const WindowCycles& previous = streams.cycles(next - 1);
      const std::uint64_t least =
          std::max({offset, after(previous.source_end, receive.source_start),
                    after(previous.payload_end, receive.pointer)});
      if (least != offset) {
        // Only up to where the next stream comes first: from there on it is the one before.
        move_to(next == streams.size() ? least : std::min(least, before_from(next)));
        continue;
      }
    }
    if (next != streams.size()) {
      const WindowCycles& following = streams.cycles(next);
      if (following.source_start < offset + receive.source_end ||
          following.pointer < offset + receive.payload_end) {
        // It does not fit before the next stream: it goes after it, and after every stream
        // after which the mux is not free for as long as this stream holds it.
        next = streams.first_gap(next, after(receive.source_end, receive.source_start));
        move_to(std::max(offset, before_from(next)));
        continue;
      }
    }
    return offset;
  }
}

struct Message {
  std::uint32_t start;
  std::uint32_t end;
};

/// The least start from `start` on at which `length` cycles fit between the sender's messages.
/// `next` is the first message that starts after the start tried before, which only grows.
std::uint64_t fit_message(const std::vector<Message>& messages,
                          std::vector<Message>::const_iterator& next, std::uint64_t start,
                          std::uint64_t length) {
  next =
      gallop(next, messages.end(), [&](const Message& message) { return message.start <= start; });
  if (next != messages.begin() && (next - 1)->end > start) {
    start = (next - 1)->end;
  }
  for (; next != messages.end() && next->start < start + length; ++next) {
    start = std::max<std::uint64_t>(start, next->end);
  }
  return start;
}

/// Cycles in front of a PIC and an XPIC control of one row on one cycle that the model keeps
/// free of other controls and of messages' edges. The two-word instruction that carries such a
/// pair must start on an even word; two cycles in front of it leave room for a delay of one word
/// or two, or for a send split in two, whichever brings the words to even.
constexpr std::uint64_t PAIR_LEAD = 2;

/// A receive control placed on a tile in the model.
struct PlacedControl {
  std::uint32_t cycle;
  ReceiveEventKind kind;
};

/// A tile's receive controls by cycle. Where two land on one cycle, the tile's instructions
/// deliver them together only if one is a PIC control and the other an XPIC control, or if a
/// mux selection replaces the teardown of the stream before it.
using Controls = ChunkedSequence<PlacedControl, &PlacedControl::cycle>;

/// What paired sends ask of the tiles they reserve. The builder takes a reserved tile only once
/// everything placed on it before is over, and holds it until the send's sender horizon; what is
/// placed on the tile after may overlap the reservation. So the reservations of a tile follow
/// each other in time, apart, and every row on the tile that is over after a reservation starts
/// must be placed after it. Kept only for the tiles that some transfer reserves.
class ReservedTiles {
 public:
  struct Reservation {
    std::uint32_t start;
    std::uint32_t over;
    std::uint32_t transfer;
  };
  /// A row of a transfer on a reserved tile: its sender's message or a stream, over at `over`.
  struct Row {
    std::uint32_t over;
    std::uint32_t transfer;
  };
  static constexpr std::uint32_t NONE = UINT32_MAX;

  ReservedTiles(std::uint16_t tile_count, std::span<const TransferTiles> tiles) {
    for (const TransferTiles& transfer : tiles) {
      for (const std::uint16_t tile : transfer.reserved) {
        if (reservations_.empty()) {
          reservations_.resize(tile_count);
          rows_.resize(tile_count);
          tracked_.assign(tile_count, false);
        }
        tracked_[tile] = true;
      }
    }
  }

  bool any() const { return !tracked_.empty(); }
  bool tracked(std::uint16_t tile) const { return any() && tracked_[tile]; }

  /// The least offset from `offset` on at which a reservation of `length` cycles meets none of
  /// the tile's.
  std::uint64_t fit(std::uint16_t tile, std::uint64_t offset, std::uint64_t length) const {
    const std::vector<Reservation>& reservations = reservations_[tile];
    auto next = std::ranges::upper_bound(reservations, offset, {}, &Reservation::start);
    if (next != reservations.begin() && (next - 1)->over > offset) {
      offset = (next - 1)->over;
    }
    for (; next != reservations.end() && next->start < offset + length; ++next) {
      offset = std::max<std::uint64_t>(offset, next->over);
    }
    return offset;
  }

  /// The transfer of the last reservation of the tile that starts before `cycle`, or `NONE`.
  std::uint32_t started_before(std::uint16_t tile, std::uint64_t cycle) const {
    const std::vector<Reservation>& reservations = reservations_[tile];
    const auto next = std::ranges::lower_bound(reservations, cycle, {}, &Reservation::start);
    return next == reservations.begin() ? NONE : (next - 1)->transfer;
  }

  /// The first reservation of the tile that starts at `cycle` or later, or none.
  const Reservation* starting_from(std::uint16_t tile, std::uint64_t cycle) const {
    const std::vector<Reservation>& reservations = reservations_[tile];
    const auto next = std::ranges::lower_bound(reservations, cycle, {}, &Reservation::start);
    return next == reservations.end() ? nullptr : &*next;
  }

  /// The reservation of the tile after that of `transfer`, which starts at `start`, or none.
  const Reservation* after_reservation_of(std::uint16_t tile, std::uint64_t start,
                                          std::uint32_t transfer) const {
    const std::vector<Reservation>& reservations = reservations_[tile];
    auto at = std::ranges::lower_bound(reservations, start, {}, &Reservation::start);
    while (at != reservations.end() && at->transfer != transfer) {
      ++at;
    }
    return at == reservations.end() || ++at == reservations.end() ? nullptr : &*at;
  }

  /// Calls `visit(row)` for the rows of the tile over after `from` and no later than `to`,
  /// until it returns false; returns whether it never did.
  template <class Visit>
  bool rows_over_within(std::uint16_t tile, std::uint64_t from, std::uint64_t to,
                        Visit visit) const {
    const Rows& rows = rows_[tile];
    if (from >= LAST_CYCLE) {
      return true;
    }
    for (auto at = rows.upper_bound(static_cast<std::uint32_t>(from));
         !rows.is_end(at) && rows[at].over <= to; at = rows.next(at)) {
      if (!visit(rows[at])) {
        return false;
      }
    }
    return true;
  }

  void add_row(std::uint16_t tile, std::uint32_t over, std::uint32_t transfer) {
    if (tracked(tile)) {
      Rows& rows = rows_[tile];
      rows.insert(rows.upper_bound(over), {over, transfer});
    }
  }

  void add_reservation(std::uint16_t tile, std::uint32_t start, std::uint32_t over,
                       std::uint32_t transfer) {
    std::vector<Reservation>& reservations = reservations_[tile];
    reservations.insert(std::ranges::upper_bound(reservations, start, {}, &Reservation::start),
                        {start, over, transfer});
  }

 private:
  using Rows = ChunkedSequence<Row, &Row::over>;
  std::vector<std::vector<Reservation>> reservations_;
  std::vector<Rows> rows_;
  std::vector<bool> tracked_;
};

/// Each transfer's place in the phase's order, where packing keeps that order apart from the
/// model offsets: a number per transfer, ordered as the transfers are. A transfer takes its
/// offset, and a fraction that orders equal offsets by description, where that lies between the
/// places it must come after and before; else a point between them that its fraction picks, so
/// that transfers put between the same two rarely share a number. Where no number lies between
/// the two, or transfers that must change places share one, the numbers are spread apart.
class PhaseOrderLabels {
 public:
  /// Before every transfer, and after every one.
  static constexpr double NONE = -std::numeric_limits<double>::infinity();
  static constexpr double END = std::numeric_limits<double>::infinity();

  explicit PhaseOrderLabels(std::size_t count) : labels_(count, END) {}

  double label(std::size_t index) const { return labels_[index]; }
  std::span<const double> labels() const { return labels_; }

  /// Gives transfer `index`, at `offset`, a place between `before` and `behind`, and returns
  /// whether one was left; where none was, the caller spreads the numbers (`spread`) and asks
  /// again.
  bool insert(std::uint32_t index, std::uint32_t offset, double before, double behind) {
    const double fraction = (index + 1.0) / (static_cast<double>(labels_.size()) + 2.0);
    double label = offset + fraction;
    if (!(before < label && label < behind)) {
      label = before == NONE  ? behind - fraction
              : behind == END ? before + fraction
                              : before + (behind - before) * (0.25 + fraction / 2);
    }
    if (!(before < label && label < behind)) {
      return false;
    }
    labels_[index] = label;
    placed_.push_back(index);
    return true;
  }

  /// Moves the transfers of `behind` after those of `ahead`, on the places the two held, each
  /// group in the order it had.
  void reorder(std::vector<std::uint32_t>& ahead, std::vector<std::uint32_t>& behind) {
    const auto gather = [&] {
      pool_.clear();
      for (const std::uint32_t index : ahead) {
        pool_.push_back(labels_[index]);
      }
      for (const std::uint32_t index : behind) {
        pool_.push_back(labels_[index]);
      }
      std::ranges::sort(pool_);
    };
    gather();
    if (std::ranges::adjacent_find(pool_) != pool_.end()) {
      // Transfers of no common tile may share a number; those that change places must be
      // told apart, and spread, no two transfers share one.
      spread();
      gather();
    }
    const auto by_place = [&](std::uint32_t index) { return labels_[index]; };
    std::ranges::sort(ahead, {}, by_place);
    std::ranges::sort(behind, {}, by_place);
    for (std::size_t i = 0; i < ahead.size(); ++i) {
      labels_[ahead[i]] = pool_[i];
    }
    for (std::size_t i = 0; i < behind.size(); ++i) {
      labels_[behind[i]] = pool_[ahead.size() + i];
    }
  }

  /// Spreads the numbers of the placed transfers, in their order (equal numbers in description
  /// order), at least `SPREAD` apart, each as near its old number as that allows: the numbers
  /// stay near the offsets, which most transfers take as theirs.
  void spread() {
    std::ranges::sort(placed_, [&](std::uint32_t left, std::uint32_t right) {
      return labels_[left] < labels_[right] || (labels_[left] == labels_[right] && left < right);
    });
    double last = NONE;
    for (const std::uint32_t index : placed_) {
      labels_[index] = last = std::max(labels_[index], last + SPREAD);
    }
  }

 private:
  // The least distance `spread` leaves between two numbers: a few hundred places between two
  // offsets for numbers of up to 2^32, where a double still tells apart 2^-20.
  static constexpr double SPREAD = 1.0 / 1024;

  std::vector<double> labels_;
  std::vector<std::uint32_t> placed_;
  std::vector<double> pool_;
};

/// What the walks over the phase's order read of the transfers packed so far.
struct PackedSoFar {
  /// By their later transfer.
  std::span<const Conflict> conflicts;
  /// Each conflict's earlier and later transfer, by the earlier.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> later_of;
  /// The receiver rows of all transfers numbered in turn: transfer `i`'s from `first_row[i]` to
  /// `first_row[i + 1]`, and the transfer of each.
  std::vector<std::uint32_t> first_row;
  std::vector<std::uint32_t> transfer_of_row;
  /// Every transfer's tiles and rows, for the places a reservation orders.
  std::span<const TransferTiles> tiles;
  std::span<const RowSpans> rows;
};

/// The timelines of the model: each sender's messages by start, each receiver's streams in the
/// tile's order.
class Timelines {
 public:
  Timelines(std::uint16_t tile_count, PackedSoFar packed)
      : sent_(tile_count),
        received_(tile_count),
        controls_(tile_count),
        reserved_(tile_count, packed.tiles),
        labels_(packed.first_row.size() - 1),
        packed_(std::move(packed)),
        offsets_(packed_.first_row.size() - 1, 0),
        seen_(packed_.first_row.size() - 1, 0),
        next_row_(packed_.transfer_of_row.size(), NO_ROW),
        previous_row_(packed_.transfer_of_row.size(), NO_ROW),
        walk_most_(reserved_.any() ? ORDER_WALK_MOST_RESERVING : ORDER_WALK_MOST) {}

  /// Each transfer's place in the phase's order.
  std::span<const double> labels() const { return labels_.labels(); }

  /// Places the transfer at the first offset from `offset` on at which it fits every timeline
  /// (each is asked in turn until none moves it), and returns that offset; nothing where its
  /// rows would reach past the last cycle.
  /// `waits` are the conflicts through which the transfer depends on others, all placed.
  ///
  /// Each receiver's streams are in the order of time, and the transfer goes to the first offset
  /// at which, besides, the transfers that must come before it (those of the streams before its
  /// own on its receivers, those it depends on, and the reservations it must follow) can all
  /// come before every transfer that must come after it (those of the streams after its own,
  /// and those that a reservation of it must precede). Placed in that order, the builder finds
  /// every tile's streams in the order of time, as it would in the order of the offsets, but a
  /// short multicast may fill a gap in front of a stream of a transfer at a smaller offset, where
  /// a longer route delay put that transfer's stream late on this tile, and a paired send may
  /// reserve its partner while a stream placed after it is still running there.
  std::optional<std::uint32_t> place(std::uint64_t offset, std::uint32_t index,
                                     const TransferTiles& tiles, const RowSpans& row,
                                     std::span<const Conflict> waits) {
    if (offset > LAST_CYCLE) {
      return std::nullopt;
    }
    waits_ = waits;
    const std::uint64_t length = message_length(row);
    place_cursors(offset, tiles, row);
    std::vector<Message>& messages = sent_[tiles.sender];
    std::vector<Message>::const_iterator next_message = messages.begin();
    while (true) {
      std::uint64_t fitted = offset;
      if (length != 0) {
        fitted =
            fit_message(messages, next_message, fitted + row.send_start, length) - row.send_start;
      }
      for (std::size_t i = 0; i < cursors_.size(); ++i) {
        fitted = fit_receive(cursors_[i], fitted, row.receives[i]);
      }
      for (const std::uint16_t tile : tiles.reserved) {
        fitted = reserved_.fit(tile, fitted, row.sender_horizon);
      }
      if (fitted == offset) {
        fitted = past_order_conflicts(offset, tiles, row);
      }
      if (fitted == offset) {
        // Where the transfer's instructions would meet those of the tiles, the builder tries
        // the next offset; so does the model.
        if (!meets_instructions(offset, tiles, row)) {
          break;
        }
        fitted = offset + 1;
      }
      if (fitted > LAST_CYCLE) {
        return std::nullopt;
      }
      offset = fitted;
    }
    if (offset + reach(tiles, row) > LAST_CYCLE) {
      return std::nullopt;
    }
    // Every cycle below is at most the reach past an offset that leaves room for it.
    const auto at = static_cast<std::uint32_t>(offset);
    // The last round of fits left every cursor at the transfer's place in its timeline.
    if (length != 0) {
      const std::uint32_t start = at + row.send_start;
      messages.insert(next_message, {start, start + static_cast<std::uint32_t>(length)});
    }
    offsets_[index] = at;
    take_place_in_order(index, at);
    link_rows(index);
    insert_receives(at, index, tiles, row);
    insert_reservations(at, index, tiles, row);
    return at;
  }

 private:
  /// Starts the transfer's cursors at its place in each receiver's order at `offset`.
  void place_cursors(std::uint64_t offset, const TransferTiles& tiles, const RowSpans& row) {
    cursors_.clear();
    for (std::size_t i = 0; i < receivers(tiles, row); ++i) {
      const Streams& streams = received_[tiles.receivers[i]];
      cursors_.push_back(
          {&streams, streams.first_selected_from(0, offset + row.receives[i].source_start)});
    }
  }

  /// The most places in the phase's order that one check of a transfer's order may walk over;
  /// past it the transfer is taken not to fit there. Short multicasts of 3 x 10^5 walk 34
  /// places on average and never reach it. On a phase that reserves tiles, each reservation
  /// links the tiles of the transfers whose rows run on the reserved tile when it starts, and
  /// the walks spread over most of the transfers of a few hundred cycles: 10^5 paired transfers
  /// walked 195 places on average with a bound of 4096, and two walks in three met, so that the
  /// transfer had to wait. Bounded at 16 places there, 0.007 times the lower bound longer, the
  /// model took a seventh of the time (1.049 and 1.056 times the bound; 52 s and 6.9 s).
  static constexpr std::size_t ORDER_WALK_MOST = std::size_t{1} << 12;
  static constexpr std::size_t ORDER_WALK_MOST_RESERVING = 16;

  /// Collects, for the transfer at `offset`, the placed transfers that must come before it in
  /// the phase's order (`ahead_`) and those that must come after it (`behind_`, each with the
  /// least offset from which it no longer must): the transfers of the streams before and after
  /// its own on its receivers, those it depends on, on every tile of it that a paired send
  /// reserves the last reservation that starts before its row there is over, and on every tile
  /// it reserves the reservations before and after its own and every row over after its own
  /// starts.
  void order_neighbours(std::uint64_t offset, const TransferTiles& tiles, const RowSpans& row) {
    ahead_.clear();
    behind_.clear();
    for (const Conflict& conflict : waits_) {
      ahead_.push_back(conflict.earlier);
    }
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
      const Cursor& cursor = cursors_[i];
      if (cursor.next != 0) {
        ahead_.push_back(transfer_at(*cursor.streams, cursor.next - 1));
      }
      if (cursor.next != cursor.streams->size()) {
        behind_.push_back(
            {transfer_at(*cursor.streams, cursor.next),
             after(cursor.streams->cycles(cursor.next).source_end, row.receives[i].source_start)});
      }
    }
    if (!reserved_.any()) {
      return;
    }
    for_each_reservation_before(tiles, row, offset, [&](std::uint32_t reserving) {
      ahead_.push_back(reserving);
      return true;
    });
    for (const std::uint16_t tile : tiles.reserved) {
      const ReservedTiles::Reservation* next = reserved_.starting_from(tile, offset);
      if (next != nullptr) {
        behind_.push_back({next->transfer, next->over});
      }
      reserved_.rows_over_within(tile, offset, next != nullptr ? next->start : UINT64_MAX,
                                 [&](const ReservedTiles::Row& later) {
                                   behind_.push_back({later.transfer, later.over});
                                   return true;
                                 });
    }
  }

  /// The last place in the phase's order of the transfers that must come before the transfer.
  double place_before() const {
    double before = PhaseOrderLabels::NONE;
    for (const std::uint32_t index : ahead_) {
      before = std::max(before, labels_.label(index));
    }
    return before;
  }

  /// The offset itself where the transfers that must come before the transfer can all come
  /// before those that must come after it; else a least offset at which that may change: where
  /// one of the latter must precede one of the former, the offset from which it no longer must
  /// come after the transfer (the path between them stays, and what must come before the
  /// transfer only grows with its offset), else the least such offset of them all.
  ///
  /// Where one of the latter comes no later in the phase's order than one of the former, the
  /// order must change: the transfers that must follow it (along each tile's streams, through
  /// dependencies and reservations) and that come no later than the last of the former move
  /// behind those that must precede the former, as in Pearce and Kelly's dynamic topological
  /// order. Where one of them must precede one of the former, nothing can, until it no longer
  /// must come after the transfer.
  std::uint64_t past_order_conflicts(std::uint64_t offset, const TransferTiles& tiles,
                                     const RowSpans& row) {
    order_neighbours(offset, tiles, row);
    const std::optional<std::size_t> meets = order_walks(place_before());
    if (!meets) {
      return offset;
    }
    std::uint64_t least = UINT64_MAX;
    if (*meets != NO_FOLLOWER) {
      least = behind_[*meets].released;
    } else {
      for (const Follower& follower : behind_) {
        least = std::min(least, follower.released);
      }
    }
    return std::max(least, offset + 1);
  }

  /// Nothing where the transfer's order can be kept with `before` the place it must come after:
  /// the walks back from the transfers it must come after (`backward_`) and forward from those
  /// that must come after it (`forward_`), each over the places between, meet neither each
  /// other nor their bound. Else the follower in `behind_` whose walk met the other, or
  /// `NO_FOLLOWER` where a walk grew past its bound.
  std::optional<std::size_t> order_walks(double before) {
    forward_.clear();
    backward_.clear();
    double first_after = PhaseOrderLabels::END;
    for (const Follower& follower : behind_) {
      if (const double label = labels_.label(follower.transfer); label <= before) {
        first_after = std::min(first_after, label);
      }
    }
    if (first_after == PhaseOrderLabels::END) {
      return std::nullopt;
    }
    for (const std::uint32_t index : ahead_) {
      if (labels_.label(index) >= first_after) {
        backward_.push_back(index);
      }
    }
    ++generation_;
    if (!walk(backward_, 0, false, first_after)) {
      return NO_FOLLOWER;
    }
    // Forward from one follower at a time, so that the one whose walk meets the other is known.
    for (std::size_t i = 0; i < behind_.size(); ++i) {
      const std::uint32_t index = behind_[i].transfer;
      if (labels_.label(index) > before) {
        continue;
      }
      const std::size_t from = forward_.size();
      forward_.push_back(index);
      if (!walk(forward_, from, true, before)) {
        return forward_.size() > walk_most_ ? NO_FOLLOWER : i;
      }
    }
    return std::nullopt;
  }

  /// Extends `walked`, from its element `from` on, to every transfer that follows (`forward`)
  /// or precedes one of it, on a tile or through a dependency, as far as `bound`; false where
  /// it meets one the other walk took, or grows past `walk_most_`.
  bool walk(std::vector<std::uint32_t>& walked, std::size_t from, bool forward, double bound) {
    const std::uint64_t mark = 2 * generation_ + (forward ? 1 : 0);
    const std::uint64_t other = 2 * generation_ + (forward ? 0 : 1);
    // The same transfer may be the neighbour on several receivers: each is walked once.
    std::size_t kept = from;
    for (std::size_t at = from; at < walked.size(); ++at) {
      const std::uint32_t index = walked[at];
      if (seen_[index] == other) {
        return false;
      }
      if (seen_[index] != mark) {
        seen_[index] = mark;
        walked[kept++] = index;
      }
    }
    walked.resize(kept);
    for (std::size_t at = from; at < walked.size(); ++at) {
      const auto visit = [&](std::uint32_t next) {
        const double label = labels_.label(next);
        if (forward ? label > bound : label < bound) {
          return true;
        }
        if (seen_[next] == other) {
          return false;
        }
        if (seen_[next] != mark) {
          seen_[next] = mark;
          walked.push_back(next);
        }
        return true;
      };
      if (!(forward ? for_each_follower(walked[at], visit)
                    : for_each_predecessor(walked[at], visit))) {
        return false;
      }
      if (walked.size() > walk_most_) {
        return false;
      }
    }
    return true;
  }

  /// Calls `visit` for every placed transfer that must directly follow `index`: those of the
  /// streams after its own, those that depend on it, and on each tile it reserves the next
  /// reservation and the rows over after its own starts and no later than that one starts;
  /// stops where `visit` returns false, and returns whether it never did.
  template <class Visit>
  bool for_each_follower(std::uint32_t index, Visit visit) const {
    for (std::uint32_t row = packed_.first_row[index]; row < packed_.first_row[index + 1]; ++row) {
      if (next_row_[row] != NO_ROW && !visit(packed_.transfer_of_row[next_row_[row]])) {
        return false;
      }
    }
    const auto later = std::ranges::equal_range(packed_.later_of, index, {},
                                                &std::pair<std::uint32_t, std::uint32_t>::first);
    for (const auto& [earlier, dependent] : later) {
      if (labels_.label(dependent) != PhaseOrderLabels::END && !visit(dependent)) {
        return false;
      }
    }
    for (const std::uint16_t tile : packed_.tiles[index].reserved) {
      const ReservedTiles::Reservation* next =
          reserved_.after_reservation_of(tile, offsets_[index], index);
      if (next != nullptr && !visit(next->transfer)) {
        return false;
      }
      if (!reserved_.rows_over_within(
              tile, offsets_[index], next != nullptr ? next->start : UINT64_MAX,
              [&](const ReservedTiles::Row& later_row) { return visit(later_row.transfer); })) {
        return false;
      }
    }
    return true;
  }

  /// Calls `visit` for every placed transfer that `index` must directly follow: those of the
  /// streams before its own, those it depends on, on every tile of it that a paired send
  /// reserves the last reservation that starts before its row there is over, and on each tile
  /// it reserves the reservation before its own.
  template <class Visit>
  bool for_each_predecessor(std::uint32_t index, Visit visit) const {
    for (std::uint32_t row = packed_.first_row[index]; row < packed_.first_row[index + 1]; ++row) {
      if (previous_row_[row] != NO_ROW && !visit(packed_.transfer_of_row[previous_row_[row]])) {
        return false;
      }
    }
    for (const Conflict& conflict :
         std::ranges::equal_range(packed_.conflicts, index, {}, &Conflict::later)) {
      if (!visit(conflict.earlier)) {
        return false;
      }
    }
    return !reserved_.any() ||
           for_each_reservation_before(packed_.tiles[index], packed_.rows[index], offsets_[index],
                                       visit);
  }

  /// Calls `visit` with the transfer of each reservation that a transfer at `offset` must come
  /// after: on each of its tiles that a paired send reserves, the last reservation that starts
  /// before its row there is over, and on each tile it reserves, the reservation before its own;
  /// stops where `visit` returns false, and returns whether it never did.
  template <class Visit>
  bool for_each_reservation_before(const TransferTiles& tiles, const RowSpans& row,
                                   std::uint64_t offset, Visit visit) const {
    const auto reservation_before = [&](std::uint16_t tile, std::uint64_t over) {
      if (!reserved_.tracked(tile)) {
        return true;
      }
      const std::uint32_t reserving = reserved_.started_before(tile, over);
      return reserving == ReservedTiles::NONE || visit(reserving);
    };
    if (!reservation_before(tiles.sender, offset + row.sender_horizon)) {
      return false;
    }
    for (std::size_t i = 0; i < receivers(tiles, row); ++i) {
      if (!reservation_before(tiles.receivers[i], offset + row.receives[i].horizon)) {
        return false;
      }
    }
    for (const std::uint16_t tile : tiles.reserved) {
      if (!reservation_before(tile, offset)) {
        return false;
      }
    }
    return true;
  }

  /// Gives the transfer its place in the phase's order, after the transfers that must come
  /// before it and before those that must come after it. The last check of its order, at this
  /// offset, left those in `ahead_` and `behind_`, and the walks that must change places in
  /// `forward_` and `backward_`.
  void take_place_in_order(std::uint32_t index, std::uint32_t at) {
    if (!forward_.empty()) {
      labels_.reorder(backward_, forward_);
    }
    if (!insert_in_order(index, at)) {
      labels_.spread();
      insert_in_order(index, at);
    }
  }

  bool insert_in_order(std::uint32_t index, std::uint32_t at) {
    double behind = PhaseOrderLabels::END;
    for (const Follower& follower : behind_) {
      behind = std::min(behind, labels_.label(follower.transfer));
    }
    return labels_.insert(index, at, place_before(), behind);
  }

  /// The transfer of a receiver's stream.
  std::uint32_t transfer_at(const Streams& streams, std::size_t stream) const {
    return packed_.transfer_of_row[streams.row(stream)];
  }

  /// Links the transfer's receiver rows to the streams before and after them on their tiles,
  /// at the places its cursors hold, and those to them.
  void link_rows(std::uint32_t index) {
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
      const Streams& streams = *cursors_[i].streams;
      const std::size_t next = cursors_[i].next;
      const auto row = static_cast<std::uint32_t>(packed_.first_row[index] + i);
      previous_row_[row] = next != 0 ? streams.row(next - 1) : NO_ROW;
      next_row_[row] = next != streams.size() ? streams.row(next) : NO_ROW;
      if (previous_row_[row] != NO_ROW) {
        next_row_[previous_row_[row]] = row;
      }
      if (next_row_[row] != NO_ROW) {
        previous_row_[next_row_[row]] = row;
      }
    }
  }

  /// Adds the transfer's streams at `at`, each at its cursor's place, and their controls.
  void insert_receives(std::uint32_t at, std::uint32_t index, const TransferTiles& tiles,
                       const RowSpans& row) {
    // The last round of fits left every cursor at the transfer's place in its timeline.
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
      const ReceiveSpan& receive = row.receives[i];
      received_[tiles.receivers[i]].insert(cursors_[i].next,
                                           static_cast<std::uint32_t>(packed_.first_row[index] + i),
                                           {at + receive.source_start, at + receive.source_end,
                                            at + receive.pointer, at + receive.payload_end});
      Controls& controls = controls_[tiles.receivers[i]];
      for (const ReceiveControl& control : receive.controls) {
        const std::uint32_t cycle = at + control.cycle;
        controls.insert(controls.upper_bound(cycle), {cycle, control.kind});
      }
    }
  }

  static std::uint64_t message_length(const RowSpans& row) {
    return row.send_end > row.send_start ? std::uint64_t{row.send_end - row.send_start} + SEND_SLACK
                                         : 0;
  }
  static std::size_t receivers(const TransferTiles& tiles, const RowSpans& row) {
    return std::min(tiles.receivers.size(), row.receives.size());
  }
  /// The most cycles after its offset that the model keeps of the transfer.
  static std::uint64_t reach(const TransferTiles& tiles, const RowSpans& row) {
    std::uint64_t most =
        std::max<std::uint64_t>(row.send_start + message_length(row), row.sender_horizon);
    for (std::size_t i = 0; i < receivers(tiles, row); ++i) {
      const ReceiveSpan& receive = row.receives[i];
      most = std::max<std::uint64_t>({most, receive.source_start, receive.source_end,
                                      receive.pointer, receive.payload_end, receive.horizon});
    }
    return most;
  }

  /// Whether the transfer at `offset` would put a receive control on the first payload cycle of
  /// a message or the one after (a message's first instruction is its own SEND), or where the
  /// receiver's instructions cannot deliver it with the control already there. The cursors hold
  /// the transfer's place in each receiver's order at the offset.
  bool meets_instructions(std::uint64_t offset, const TransferTiles& tiles,
                          const RowSpans& row) const {
    if (message_length(row) != 0 && (has_control_at_start(tiles.sender, offset + row.send_start) ||
                                     has_pair_within(tiles.sender, offset + row.send_start,
                                                     offset + row.send_start + PAIR_LEAD) ||
                                     has_pair_within(tiles.sender, offset + row.send_end + 1,
                                                     offset + row.send_end + PAIR_LEAD))) {
      return true;
    }
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
      if (receive_meets_instructions(tiles.receivers[i], cursors_[i], offset, row.receives[i])) {
        return true;
      }
    }
    return false;
  }

  /// Whether a message that starts at `start` on `tile` has a receive control on its first
  /// payload cycle or the one after.
  bool has_control_at_start(std::uint16_t tile, std::uint64_t start) const {
    const Controls& controls = controls_[tile];
    if (start > LAST_CYCLE) {
      return false;
    }
    const auto at = controls.lower_bound(static_cast<std::uint32_t>(start));
    return !controls.is_end(at) && controls[at].cycle - start <= 1;
  }

  /// Whether a PIC and an XPIC control land together on a cycle of `tile` from `first` to
  /// `last`, carried by one two-word instruction (the model lets only a row's own two controls
  /// share a cycle).
  bool has_pair_within(std::uint16_t tile, std::uint64_t first, std::uint64_t last) const {
    if (first > LAST_CYCLE) {
      return false;
    }
    const Controls& controls = controls_[tile];
    return has_pair_from(controls, controls.lower_bound(static_cast<std::uint32_t>(first)), last);
  }

  /// `has_pair_within` from the control at `at` to `last`.
  static bool has_pair_from(const Controls& controls, Controls::Position at, std::uint64_t last) {
    std::uint64_t cycle = 0;
    bool pic = false;
    bool xpic = false;
    for (; !controls.is_end(at) && controls[at].cycle <= last; at = controls.next(at)) {
      if (controls[at].cycle != cycle) {
        cycle = controls[at].cycle;
        pic = false;
        xpic = false;
      }
      (is_pic(controls[at].kind) ? pic : xpic) = true;
      if (pic && xpic) {
        return true;
      }
    }
    return false;
  }

  /// Whether a pair of controls at `cycle` on `tile` would have another control, or a message's
  /// start or the end of its payload, in the `PAIR_LEAD` cycles in front of it, or a message
  /// starting on its cycle.
  bool crowds_pair(std::uint16_t tile, std::uint64_t cycle) const {
    const std::uint64_t lead = cycle > PAIR_LEAD ? cycle - PAIR_LEAD : 0;
    const Controls& controls = controls_[tile];
    if (lead <= LAST_CYCLE) {
      const auto at = controls.lower_bound(static_cast<std::uint32_t>(lead));
      if (!controls.is_end(at) && controls[at].cycle < cycle) {
        return true;
      }
    }
    const std::vector<Message>& messages = sent_[tile];
    const auto next = first_message_from(messages, lead);
    if (next != messages.end() && next->start <= cycle) {
      return true;
    }
    // The message before ends where its payload does, its slack after it.
    return next != messages.begin() && (next - 1)->end - SEND_SLACK >= lead &&
           (next - 1)->end - SEND_SLACK < cycle;
  }

  /// Whether a receive control at `cycle` on `tile` lands on a message's first payload cycle or
  /// the one after.
  bool lands_on_message_start(std::uint16_t tile, std::uint64_t cycle) const {
    const std::vector<Message>& messages = sent_[tile];
    const auto at = first_message_from(messages, cycle == 0 ? 0 : cycle - 1);
    return at != messages.end() && at->start <= cycle;
  }

  /// The first of a tile's messages that starts at `cycle` or later.
  static std::vector<Message>::const_iterator first_message_from(
      const std::vector<Message>& messages, std::uint64_t cycle) {
    return std::ranges::lower_bound(
        messages, cycle, {}, [](const Message& message) { return std::uint64_t{message.start}; });
  }

  /// Whether the receive's controls at `offset` meet the receiver's messages or controls. A mux
  /// selection may replace the teardown of the stream before it on the cycle the mux releases
  /// that one's sender, and a teardown likewise lands on the selection of the stream after it.
  bool receive_meets_instructions(std::uint16_t tile, const Cursor& cursor, std::uint64_t offset,
                                  const ReceiveSpan& receive) const {
    const Streams& streams = *cursor.streams;
    // No cycle of the model comes near the largest value: where there is no stream.
    constexpr std::uint64_t NO_STREAM = UINT64_MAX;
    const std::uint64_t released_before =
        cursor.next != 0 ? streams.cycles(cursor.next - 1).source_end : NO_STREAM;
    const std::uint64_t selected_after =
        cursor.next != streams.size() ? streams.cycles(cursor.next).source_start : NO_STREAM;
    const Controls& controls = controls_[tile];
    for (std::size_t i = 0; i < receive.controls.size(); ++i) {
      const ReceiveControl& control = receive.controls[i];
      const std::uint64_t cycle = offset + control.cycle;
      if (lands_on_message_start(tile, cycle)) {
        return true;
      }
      const bool pairs_with_next = i + 1 < receive.controls.size() &&
                                   receive.controls[i + 1].cycle == control.cycle &&
                                   is_pic(receive.controls[i + 1].kind) != is_pic(control.kind);
      if (pairs_with_next && crowds_pair(tile, cycle)) {
        return true;
      }
      if (cycle > LAST_CYCLE) {
        continue;
      }
      // One walk over the tile's controls: those on the control's own cycle, then any pair in
      // the cycles after it, in front of which it would land.
      auto at = controls.lower_bound(static_cast<std::uint32_t>(cycle));
      for (; !controls.is_end(at) && controls[at].cycle == cycle; at = controls.next(at)) {
        const ReceiveEventKind placed = controls[at].kind;
        const bool selects_as_released = control.kind == ReceiveEventKind::OrdinarySource &&
                                         placed == ReceiveEventKind::OrdinaryNeutral &&
                                         cycle == released_before &&
                                         cycle == offset + receive.source_start;
        const bool released_as_selected = control.kind == ReceiveEventKind::OrdinaryNeutral &&
                                          placed == ReceiveEventKind::OrdinarySource &&
                                          cycle == selected_after;
        if (!selects_as_released && !released_as_selected) {
          return true;
        }
      }
      if (has_pair_from(controls, at, cycle + PAIR_LEAD)) {
        return true;
      }
    }
    return false;
  }

  /// Adds the transfer's rows to the tiles that paired sends reserve, and its reservations.
  void insert_reservations(std::uint32_t at, std::uint32_t index, const TransferTiles& tiles,
                           const RowSpans& row) {
    if (!reserved_.any()) {
      return;
    }
    reserved_.add_row(tiles.sender, at + row.sender_horizon, index);
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
      reserved_.add_row(tiles.receivers[i], at + row.receives[i].horizon, index);
    }
    for (const std::uint16_t tile : tiles.reserved) {
      reserved_.add_reservation(tile, at, at + row.sender_horizon, index);
    }
  }

  std::vector<std::vector<Message>> sent_;
  std::vector<Streams> received_;
  std::vector<Controls> controls_;
  ReservedTiles reserved_;
  // Room for the cursors of the transfer being fitted.
  std::vector<Cursor> cursors_;
  // Each transfer's place in the phase's order, what the walks over it read of the transfers
  // packed so far, and room for the walks.
  PhaseOrderLabels labels_;
  PackedSoFar packed_;
  std::vector<std::uint32_t> offsets_;
  std::span<const Conflict> waits_;
  // The transfers that must come before and after the one being fitted.
  std::vector<std::uint32_t> ahead_;
  struct Follower {
    std::uint32_t transfer;
    // The least offset of the transfer being fitted from which it no longer must.
    std::uint64_t released;
  };
  std::vector<Follower> behind_;
  static constexpr std::size_t NO_FOLLOWER = SIZE_MAX;
  std::vector<std::uint64_t> seen_;
  std::uint64_t generation_ = 0;
  std::vector<std::uint32_t> forward_;
  std::vector<std::uint32_t> backward_;
  // Of each receiver row placed, the rows of the streams before and after it on its tile.
  static constexpr std::uint32_t NO_ROW = UINT32_MAX;
  std::vector<std::uint32_t> next_row_;
  std::vector<std::uint32_t> previous_row_;
  std::size_t walk_most_;
};

/// The cycle, from a transfer's offset, at which its row starts touching a tile's memory, and
/// the cycle by which it is done with it.
std::uint32_t touch_start(const RowSpans& row, std::uint32_t at) {
  return at == SENDER_ROW           ? row.send_start
         : at < row.receives.size() ? row.receives[at].source_start
                                    : 0;
}
std::uint32_t touch_end(const RowSpans& row, std::uint32_t at) {
  return at == SENDER_ROW ? row.send_end : at < row.receives.size() ? row.receives[at].horizon : 0;
}

/// The model offset of each transfer, taken by `ranks`, and each transfer's place in the phase's
/// order.
struct ModelPacking {
  std::vector<std::uint64_t> offsets;
  std::vector<double> labels;
};

ModelPacking pack_by(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                     std::span<const std::uint32_t> not_before, std::span<const PackingRank> ranks,
                     std::span<const Conflict> conflicts, std::uint16_t tile_count) {
  std::vector<std::uint64_t> offsets(tiles.size(), 0);
  PackedSoFar packed{conflicts, {}, {}, {}, tiles, rows};
  for (const Conflict& conflict : conflicts) {
    packed.later_of.emplace_back(conflict.earlier, conflict.later);
  }
  std::ranges::sort(packed.later_of);
  packed.first_row.reserve(tiles.size() + 1);
  for (std::size_t index = 0; index < tiles.size(); ++index) {
    packed.first_row.push_back(static_cast<std::uint32_t>(packed.transfer_of_row.size()));
    const std::size_t receivers =
        std::min(tiles[index].receivers.size(), rows[index].receives.size());
    packed.transfer_of_row.insert(packed.transfer_of_row.end(), receivers,
                                  static_cast<std::uint32_t>(index));
  }
  packed.first_row.push_back(static_cast<std::uint32_t>(packed.transfer_of_row.size()));
  Timelines timelines(tile_count, std::move(packed));
  visit_by_priority(ranks, conflicts, [&](std::size_t index) {
    // No earlier than the transfers it depends on, in the model's order and in their rows'.
    std::uint64_t offset = not_before[index];
    const auto waits = std::ranges::equal_range(conflicts, index, {}, &Conflict::later);
    for (const Conflict& conflict : waits) {
      const std::uint64_t earlier = offsets[conflict.earlier];
      offset = std::max({offset, earlier,
                         after(earlier + touch_end(rows[conflict.earlier], conflict.earlier_row),
                               touch_start(rows[index], conflict.later_row))});
    }
    const auto placed = timelines.place(offset, static_cast<std::uint32_t>(index), tiles[index],
                                        rows[index], waits);
    offsets[index] = placed ? *placed : LAST_CYCLE + 1;
  });
  return {std::move(offsets), {timelines.labels().begin(), timelines.labels().end()}};
}

/// When each transfer's last row is over on the model.
std::vector<std::uint64_t> ends_of(std::span<const RowSpans> rows,
                                   std::span<const std::uint64_t> offsets) {
  std::vector<std::uint64_t> ends(rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    std::uint64_t horizon = rows[index].sender_horizon;
    for (const ReceiveSpan& receive : rows[index].receives) {
      horizon = std::max<std::uint64_t>(horizon, receive.horizon);
    }
    ends[index] = offsets[index] + horizon;
  }
  return ends;
}

/// An end that no packing comes before: on every tile, its messages one after another (each
/// but the last followed by its slack) and its streams back to back, each chain from the
/// earliest that any of them can start to the shortest tail after the last.
std::uint64_t least_end(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                        std::span<const std::uint32_t> not_before, std::uint16_t tile_count) {
  struct Chain {
    std::uint64_t first = UINT64_MAX;
    std::uint64_t busy = 0;
    std::uint64_t tail = UINT64_MAX;

    // Free cycles the model leaves after each interval of the chain.
    std::uint32_t slack = 0;

    void add(std::uint64_t start, std::uint32_t from, std::uint32_t to, std::uint32_t horizon) {
      first = std::min(first, start + from);
      busy += to > from ? to - from + slack : 0;
      tail = std::min(tail, after(horizon, to));
    }
    std::uint64_t end() const {
      return first == UINT64_MAX ? 0 : first + (busy > slack ? busy - slack : busy) + tail;
    }
  };
  std::vector<Chain> sends(tile_count, Chain{.slack = SEND_SLACK});
  std::vector<Chain> muxes(tile_count);
  for (std::size_t index = 0; index < tiles.size(); ++index) {
    const RowSpans& row = rows[index];
    sends[tiles[index].sender].add(not_before[index], row.send_start, row.send_end,
                                   row.sender_horizon);
    for (std::size_t i = 0; i < std::min(tiles[index].receivers.size(), row.receives.size()); ++i) {
      const ReceiveSpan& receive = row.receives[i];
      muxes[tiles[index].receivers[i]].add(not_before[index], receive.source_start,
                                           receive.source_end, receive.horizon);
    }
  }
  std::uint64_t end = 0;
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    end = std::max({end, sends[tile].end(), muxes[tile].end()});
  }
  return end;
}

}  // namespace

std::uint64_t packing_footprint(const TransferTiles& tiles, const RowSpans& row,
                                std::uint32_t words) {
  if (row.receives.empty() || !tiles.reserved.empty()) {
    return words;
  }
  const auto [earliest, latest] =
      std::ranges::minmax(row.receives | std::views::transform(&ReceiveSpan::source_start));
  const std::uint32_t spread = latest - earliest;
  return spread > words ? std::uint64_t{words} + spread / 4 : words;
}

std::vector<PackingRank> packing_ranks(std::span<const TransferTiles> tiles,
                                       std::span<const RowSpans> rows,
                                       std::span<const std::uint32_t> words,
                                       std::span<const std::uint32_t> rounds,
                                       std::span<const Conflict> conflicts,
                                       std::uint16_t tile_count) {
  std::vector<std::uint64_t> sent(tile_count, 0);
  std::vector<std::uint64_t> received(tile_count, 0);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    sent[tiles[i].sender] += words[i];
    for (const std::uint16_t receiver : tiles[i].receivers) {
      received[receiver] += words[i];
    }
  }
  std::vector<PackingRank> rank(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    std::uint64_t busiest = sent[tiles[i].sender];
    for (const std::uint16_t receiver : tiles[i].receivers) {
      busiest = std::max(busiest, received[receiver]);
    }
    // A product past 64 bits needs more words than any phase holds; it saturates.
    const std::uint64_t footprint = packing_footprint(tiles[i], rows[i], words[i]);
    rank[i].weight =
        footprint != 0 && busiest > UINT64_MAX / footprint ? UINT64_MAX : busiest * footprint;
    rank[i].round = rounds[i];
  }
  // A transfer depends only on transfers before it in the description: taken from the last
  // conflict back, each transfer's chain is known before the conflicts that lead to it.
  for (const Conflict& conflict : std::views::reverse(conflicts)) {
    rank[conflict.earlier].chain =
        std::max(rank[conflict.earlier].chain, rank[conflict.later].chain + 1);
  }
  return rank;
}

Packing pack_transfers(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                       std::span<const std::uint32_t> not_before,
                       std::span<const std::uint32_t> words, std::span<const std::uint32_t> rounds,
                       std::span<const Conflict> conflicts, std::uint16_t tile_count,
                       unsigned improvements) {
  std::vector<PackingRank> ranks = packing_ranks(tiles, rows, words, rounds, conflicts, tile_count);
  ModelPacking best = pack_by(tiles, rows, not_before, ranks, conflicts, tile_count);
  std::vector<std::uint64_t> ends = ends_of(rows, best.offsets);
  std::uint64_t shortest = ends.empty() ? 0 : *std::ranges::max_element(ends);
  std::uint64_t length = shortest;
  // A packing within 1/256 of an end that none comes before leaves too little to gain (a
  // gather of 10^4 transfers, 0.3% above it, took 6.5 times the given order's compile time
  // without a gain).
  const std::uint64_t least =
      improvements == 0 ? 0 : least_end(tiles, rows, not_before, tile_count);
  for (unsigned improvement = 0; improvement < improvements && shortest > least + least / 256;
       ++improvement) {
    for (std::size_t index = 0; index < ranks.size(); ++index) {
      if (ends[index] >= length - length / 20) {
        std::uint64_t& weight = ranks[index].weight;
        weight = weight > UINT64_MAX / 2 ? UINT64_MAX : 2 * weight;
      }
    }
    ModelPacking packing = pack_by(tiles, rows, not_before, ranks, conflicts, tile_count);
    ends = ends_of(rows, packing.offsets);
    length = *std::ranges::max_element(ends);
    if (length < shortest) {
      shortest = length;
      best = std::move(packing);
    }
  }
  Packing packing;
  packing.offsets.resize(best.offsets.size());
  std::ranges::transform(best.offsets, packing.offsets.begin(), [](std::uint64_t offset) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, UINT32_MAX));
  });
  // Ranks of the places in the phase's order; those left out of the model last, in
  // description order.
  std::vector<std::uint32_t> by_place(best.labels.size());
  std::iota(by_place.begin(), by_place.end(), 0U);
  std::ranges::stable_sort(by_place, std::less{},
                           [&](std::uint32_t index) { return best.labels[index]; });
  packing.order.resize(by_place.size());
  for (std::size_t rank = 0; rank < by_place.size(); ++rank) {
    packing.order[by_place[rank]] = static_cast<std::uint32_t>(rank);
  }
  return packing;
}

}  // namespace vantle_exchange::detail
