#include "phase/packing.hpp"

#include <algorithm>

#include "phase/dependency_graph.hpp"

namespace vantle_exchange::detail {
namespace {

std::uint64_t after(std::uint64_t end, std::uint32_t start) {
  return end > start ? end - start : 0;
}

/// A stream on a receiver in the model, with its cycles counted from the phase's start. Its
/// transfer's offset and index give its place in the tile's order.
struct Window {
  std::uint64_t offset;
  std::uint64_t source_start;
  std::uint64_t source_end;
  std::uint64_t pointer;
  std::uint64_t payload_end;
  std::uint32_t index;
};

bool comes_before(const Window& window, std::uint64_t offset, std::uint32_t index) {
  return window.offset != offset ? window.offset < offset : window.index < index;
}

/// The least offset at which a transfer comes after `window` in its tile's order.
std::uint64_t first_offset_after(const Window& window, std::uint32_t index) {
  return window.index < index ? window.offset : window.offset + 1;
}

/// A receiver's place in its tile's order while a transfer is fitted: the first stream that
/// comes after the transfer at the offset tried so far. Offsets tried only grow, so the place
/// only moves forward.
struct Cursor {
  const std::vector<Window>* windows;
  std::vector<Window>::const_iterator next;
};

/// The least offset from `offset` on at which the receive fits between the streams before and
/// after it in the tile's order. The walk only moves forward, over the streams it cannot fit
/// before. Only the nearest streams count, as on the tile, where a stream follows the one open
/// before it: a stream whose pointer control comes after its last word lets the next one start
/// earlier than the one before it would.
std::uint64_t fit_receive(Cursor& cursor, std::uint64_t offset, std::uint32_t index,
                          const ReceiveSpan& receive) {
  const auto begin = cursor.windows->begin();
  const auto end = cursor.windows->end();
  auto& next = cursor.next;
  const auto move_to = [&](std::uint64_t later) {
    offset = later;
    while (next != end && comes_before(*next, offset, index)) {
      ++next;
    }
  };
  move_to(offset);
  while (true) {
    if (next != begin) {
      const Window& previous = *(next - 1);
      const std::uint64_t least =
          std::max({offset, after(previous.source_end, receive.source_start),
                    after(previous.payload_end, receive.pointer)});
      if (least != offset) {
        // Only up to where the next stream comes first: from there on it is the one before.
        move_to(next == end ? least : std::min(least, first_offset_after(*next, index)));
        continue;
      }
    }
    if (next != end && (next->source_start < offset + receive.source_end ||
                        next->pointer < offset + receive.payload_end)) {
      // It does not fit before the next stream: it goes after it.
      move_to(std::max(offset, first_offset_after(*next, index)));
      continue;
    }
    return offset;
  }
}

struct Message {
  std::uint64_t start;
  std::uint64_t end;
};

/// The least start from `start` on at which `length` cycles fit between the sender's messages.
std::uint64_t fit_message(const std::vector<Message>& messages, std::uint64_t start,
                          std::uint64_t length) {
  auto next = std::ranges::partition_point(
      messages, [&](const Message& message) { return message.start <= start; });
  if (next != messages.begin() && (next - 1)->end > start) {
    start = (next - 1)->end;
  }
  for (; next != messages.end() && next->start < start + length; ++next) {
    start = std::max(start, next->end);
  }
  return start;
}

/// The timelines of the model: each sender's messages by start, each receiver's streams in the
/// tile's order.
class Timelines {
 public:
  explicit Timelines(std::uint16_t tile_count) : sent_(tile_count), received_(tile_count) {}

  /// The first offset from `offset` on at which the transfer fits every timeline: each is asked
  /// in turn until none moves it.
  std::uint64_t fit(std::uint64_t offset, std::uint32_t index, const TransferTiles& tiles,
                    const RowSpans& row) {
    const std::uint64_t length = message_length(row);
    cursors_.clear();
    for (std::size_t i = 0; i < receivers(tiles, row); ++i) {
      const std::vector<Window>& windows = received_[tiles.receivers[i]];
      cursors_.push_back({&windows, std::ranges::partition_point(windows, [&](const Window& w) {
                            return comes_before(w, offset, index);
                          })});
    }
    while (true) {
      std::uint64_t fitted = offset;
      if (length != 0) {
        fitted = fit_message(sent_[tiles.sender], fitted + row.send_start, length) - row.send_start;
      }
      for (std::size_t i = 0; i < cursors_.size(); ++i) {
        fitted = fit_receive(cursors_[i], fitted, index, row.receives[i]);
      }
      if (fitted == offset) {
        return offset;
      }
      offset = fitted;
    }
  }

  void add(std::uint64_t offset, std::uint32_t index, const TransferTiles& tiles,
           const RowSpans& row) {
    if (const std::uint64_t length = message_length(row); length != 0) {
      std::vector<Message>& messages = sent_[tiles.sender];
      const Message message{offset + row.send_start, offset + row.send_start + length};
      messages.insert(std::ranges::partition_point(
                          messages, [&](const Message& m) { return m.start < message.start; }),
                      message);
    }
    for (std::size_t i = 0; i < receivers(tiles, row); ++i) {
      std::vector<Window>& windows = received_[tiles.receivers[i]];
      const ReceiveSpan& receive = row.receives[i];
      const Window window{offset,
                          offset + receive.source_start,
                          offset + receive.source_end,
                          offset + receive.pointer,
                          offset + receive.payload_end,
                          index};
      windows.insert(std::ranges::partition_point(
                         windows, [&](const Window& w) { return comes_before(w, offset, index); }),
                     window);
    }
  }

 private:
  static std::uint64_t message_length(const RowSpans& row) {
    return row.send_end > row.send_start ? std::uint64_t{row.send_end - row.send_start} + SEND_SLACK
                                         : 0;
  }
  static std::size_t receivers(const TransferTiles& tiles, const RowSpans& row) {
    return std::min(tiles.receivers.size(), row.receives.size());
  }

  std::vector<std::vector<Message>> sent_;
  std::vector<std::vector<Window>> received_;
  // Room for the cursors of the transfer being fitted.
  std::vector<Cursor> cursors_;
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

}  // namespace

std::optional<std::vector<std::uint32_t>> pack_transfers(std::span<const TransferTiles> tiles,
                                                         std::span<const RowSpans> rows,
                                                         std::span<const std::uint32_t> not_before,
                                                         std::span<const std::uint32_t> words,
                                                         std::span<const Conflict> conflicts,
                                                         std::uint16_t tile_count) {
  if (std::ranges::any_of(tiles, [](const TransferTiles& t) { return !t.reserved.empty(); })) {
    return std::nullopt;
  }
  const std::size_t count = tiles.size();
  // Longest first, ties in description order; a transfer is taken once all it depends on is.
  const auto later = [&](std::size_t left, std::size_t right) {
    return words[left] != words[right] ? words[left] < words[right] : left > right;
  };
  DependencyGraph graph(conflicts, count);
  std::vector<std::size_t> ready;
  ready.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    if (!graph.waits(index)) {
      ready.push_back(index);
    }
  }
  std::ranges::make_heap(ready, later);
  Timelines timelines(tile_count);
  std::vector<std::uint64_t> offsets(count, 0);
  while (!ready.empty()) {
    std::ranges::pop_heap(ready, later);
    const std::size_t index = ready.back();
    ready.pop_back();
    // No earlier than the transfers it depends on, in the model's order and in their rows'.
    std::uint64_t offset = not_before[index];
    const auto waits = std::ranges::equal_range(conflicts, index, {}, &Conflict::later);
    for (const Conflict& conflict : waits) {
      const std::uint64_t earlier = offsets[conflict.earlier];
      offset = std::max({offset, earlier,
                         after(earlier + touch_end(rows[conflict.earlier], conflict.earlier_row),
                               touch_start(rows[index], conflict.later_row))});
    }
    const auto position = static_cast<std::uint32_t>(index);
    offsets[index] = timelines.fit(offset, position, tiles[index], rows[index]);
    timelines.add(offsets[index], position, tiles[index], rows[index]);
    graph.release(index, [&](std::size_t next) {
      ready.push_back(next);
      std::ranges::push_heap(ready, later);
    });
  }
  std::vector<std::uint32_t> keys(count);
  std::ranges::transform(offsets, keys.begin(), [](std::uint64_t offset) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, UINT32_MAX));
  });
  return keys;
}

}  // namespace vantle_exchange::detail
