#include "phase/byte_conflicts.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>

namespace vantle_exchange::detail {
namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// A plannable transfer moves at most 4148 64-bit words (33,184 bytes) to at most 1471
// receivers, so an access keeps its size and row in 16 bits each. A transfer beyond that cannot
// be planned and fails before anything placed depends on it; its access is cut short here.
constexpr std::uint32_t MOST_BYTES = 0xFFFF;
constexpr std::uint16_t SENDER_ACCESS = 0xFFFF;
constexpr std::uint16_t MOST_RECEIVERS = 0xFFFE;

/// The bytes [first, first + bytes) that a transfer reads (through its sender row) or writes
/// (through receiver row `row`) on one tile; the tile is where the access is kept. Twelve bytes:
/// a phase of 10^6 transfers holds a few million of them.
struct Access {
  std::uint32_t first;
  std::uint32_t transfer;
  std::uint16_t bytes;
  std::uint16_t row;

  bool write() const { return row != SENDER_ACCESS; }
  std::uint64_t end() const { return std::uint64_t{first} + bytes; }
  /// The row as the conflicts name it.
  std::uint32_t conflict_row() const { return write() ? row : SENDER_ROW; }
};

/// Calls `visit(tile, access)` for every access of the phase, in description order.
template <class Visit>
void for_each_access(std::span<const PhaseTransfer> transfers, Visit&& visit) {
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    const PhaseTransfer& transfer = transfers[index];
    const auto bytes =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(bytes_touched(transfer), MOST_BYTES));
    if (bytes == 0) {
      continue;
    }
    const auto number = static_cast<std::uint32_t>(index);
    visit(transfer.from, Access{transfer.source_address, number, bytes, SENDER_ACCESS});
    const std::size_t addresses = transfer.destination_addresses.size();
    if (addresses != 1 && addresses != transfer.to.size()) {
      continue;
    }
    for (std::size_t i = 0; i < transfer.to.size(); ++i) {
      const auto row = static_cast<std::uint16_t>(std::min<std::size_t>(i, MOST_RECEIVERS));
      visit(transfer.to[i], Access{destination_of(transfer, i), number, bytes, row});
    }
  }
}

/// Every tile's accesses, its reads apart from its writes, each by first byte.
struct AccessesByTile {
  std::vector<Access> accesses;
  /// Tile t's reads are [starts[2t], starts[2t + 1]), its writes [starts[2t + 1], starts[2t + 2]).
  std::vector<std::size_t> starts;

  std::size_t tiles() const { return starts.size() / 2; }
  std::span<const Access> list(std::size_t number) const {
    return std::span(accesses).subspan(starts[number], starts[number + 1] - starts[number]);
  }
  std::span<const Access> reads(std::size_t tile) const { return list(2 * tile); }
  std::span<const Access> writes(std::size_t tile) const { return list(2 * tile + 1); }
};

/// The accesses are counted per tile first and then written straight into place, so that the
/// few million of a large phase are stored once. Reads and writes are sorted apart: a phase's
/// destinations on a tile often come in order already, which a check finds in one pass.
AccessesByTile accesses_by_tile(std::span<const PhaseTransfer> transfers) {
  AccessesByTile sorted;
  std::vector<std::size_t>& starts = sorted.starts;
  const auto list_of = [](std::uint16_t tile, const Access& access) {
    return 2 * std::size_t{tile} + (access.write() ? 1 : 0);
  };
  for_each_access(transfers, [&](std::uint16_t tile, const Access& access) {
    if (2 * std::size_t{tile} + 3 > starts.size()) {
      starts.resize(2 * std::size_t{tile} + 3, 0);
    }
    ++starts[list_of(tile, access) + 1];
  });
  for (std::size_t list = 1; list < starts.size(); ++list) {
    starts[list] += starts[list - 1];
  }
  sorted.accesses.resize(starts.empty() ? 0 : starts.back());
  std::vector<std::size_t> next(starts.begin(), starts.empty() ? starts.end() : starts.end() - 1);
  for_each_access(transfers, [&](std::uint16_t tile, const Access& access) {
    sorted.accesses[next[list_of(tile, access)]++] = access;
  });
  const auto by_first = [](const Access& a, const Access& b) { return a.first < b.first; };
  for (std::size_t list = 0; list + 1 < starts.size(); ++list) {
    const auto begin = sorted.accesses.begin() + static_cast<std::ptrdiff_t>(starts[list]);
    const auto end = sorted.accesses.begin() + static_cast<std::ptrdiff_t>(starts[list + 1]);
    if (!std::is_sorted(begin, end, by_first)) {
      std::sort(begin, end, by_first);
    }
  }
  return sorted;
}

DependencyKind kind_of(const Access& earlier, const Access& later) {
  if (!later.write()) {
    return DependencyKind::ReadAfterWrite;
  }
  return earlier.write() ? DependencyKind::WriteAfterWrite : DependencyKind::WriteAfterRead;
}

/// The conflicts within one cluster of a tile's accesses whose bytes chain into each other.
///
/// The cluster's byte boundaries cut it into segments that every access covers whole. Taken in
/// description order, each segment remembers its last write and the reads since that write: a
/// read depends on the last write, a write on the reads since the last write, or on the last
/// write itself where nothing read it. Any two accesses of one byte, one of them a write, are
/// then linked by a chain of such dependencies on that byte, and each dependency orders the
/// timing of the next one on the tile: a row touches memory only after it starts touching it
/// and is done with it by its end.
class ClusterResolver {
 public:
  explicit ClusterResolver(ByteConflicts& out) : out_(out) {}

  void resolve(std::uint16_t tile, std::span<const Access> cluster) {
    tile_ = tile;
    cluster_ = cluster;
    bounds_.clear();
    for (const Access& access : cluster) {
      bounds_.push_back(access.first);
      bounds_.push_back(access.end());
    }
    std::ranges::sort(bounds_);
    bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
    const std::size_t segments = bounds_.size() - 1;
    last_write_.assign(segments, NONE);
    first_reader_.assign(segments, NONE);
    readers_.clear();
    linked_.assign(cluster.size(), NONE);
    overlapped_.assign(cluster.size(), NONE);
    order_.resize(cluster.size());
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    std::ranges::sort(order_, {}, [&](std::uint32_t i) {
      return std::tuple(cluster[i].transfer, cluster[i].row);
    });
    for (const std::uint32_t access : order_) {
      visit(access);
    }
  }

 private:
  struct Reader {
    std::uint32_t access;
    std::uint32_t next;
  };

  std::size_t segment_at(std::uint64_t byte) const {
    return static_cast<std::size_t>(std::ranges::lower_bound(bounds_, byte) - bounds_.begin());
  }

  void visit(std::uint32_t access) {
    const bool write = cluster_[access].write();
    const std::size_t end = segment_at(cluster_[access].end());
    for (std::size_t segment = segment_at(cluster_[access].first); segment < end; ++segment) {
      const std::uint32_t last_write = last_write_[segment];
      if (!write) {
        if (last_write != NONE) {
          link(last_write, access);
        }
        readers_.push_back({access, first_reader_[segment]});
        first_reader_[segment] = static_cast<std::uint32_t>(readers_.size() - 1);
        continue;
      }
      if (last_write != NONE) {
        overlap(last_write, access);
      }
      if (first_reader_[segment] != NONE) {
        for (std::uint32_t r = first_reader_[segment]; r != NONE; r = readers_[r].next) {
          link(readers_[r].access, access);
        }
      } else if (last_write != NONE) {
        link(last_write, access);
      }
      last_write_[segment] = access;
      first_reader_[segment] = NONE;
    }
  }

  /// The bytes both accesses touch, both ends included.
  std::pair<std::uint32_t, std::uint32_t> common_bytes(const Access& a, const Access& b) const {
    const std::uint64_t first = std::max(a.first, b.first);
    const std::uint64_t last = std::min(a.end(), b.end()) - 1;
    constexpr std::uint64_t top = UINT32_MAX;
    return {static_cast<std::uint32_t>(std::min(first, top)),
            static_cast<std::uint32_t>(std::min(last, top))};
  }

  void link(std::uint32_t earlier, std::uint32_t later) {
    const Access& a = cluster_[earlier];
    const Access& b = cluster_[later];
    if (a.transfer == b.transfer || linked_[earlier] == later) {
      return;
    }
    linked_[earlier] = later;
    const auto [first, last] = common_bytes(a, b);
    out_.conflicts.push_back({a.transfer, b.transfer, first, last, a.conflict_row(),
                              b.conflict_row(), tile_, kind_of(a, b)});
  }

  void overlap(std::uint32_t earlier, std::uint32_t later) {
    const Access& a = cluster_[earlier];
    const Access& b = cluster_[later];
    if (a.transfer == b.transfer || overlapped_[earlier] == later) {
      return;
    }
    overlapped_[earlier] = later;
    const auto [first, last] = common_bytes(a, b);
    out_.overlaps.push_back({a.transfer, b.transfer, tile_, first, last});
  }

  ByteConflicts& out_;
  std::uint16_t tile_ = 0;
  std::span<const Access> cluster_;
  std::vector<std::uint64_t> bounds_;
  std::vector<std::uint32_t> order_;
  // Per segment: the last access that wrote it, and the first of the reads since, chained
  // through `readers_`.
  std::vector<std::uint32_t> last_write_;
  std::vector<std::uint32_t> first_reader_;
  std::vector<Reader> readers_;
  // Per access: the later access it was last linked to, so that a pair is linked once however
  // many segments they share.
  std::vector<std::uint32_t> linked_;
  std::vector<std::uint32_t> overlapped_;
};

/// Sorts `items` by `key`, whose first element is the later transfer, below `transfers`. Where
/// the items are many, a counting pass over the later transfer leaves only each transfer's few
/// items to sort.
template <class T, class Key>
void sort_by_later(std::vector<T>& items, std::size_t transfers, Key key) {
  const auto by_key = [&](const T& a, const T& b) { return key(a) < key(b); };
  if (items.size() < transfers / 8) {
    std::ranges::sort(items, by_key);
    return;
  }
  std::vector<std::size_t> starts(transfers + 1, 0);
  for (const T& item : items) {
    ++starts[std::get<0>(key(item)) + 1];
  }
  for (std::size_t i = 1; i <= transfers; ++i) {
    starts[i] += starts[i - 1];
  }
  std::vector<T> sorted(items.size());
  for (const T& item : items) {
    sorted[starts[std::get<0>(key(item))]++] = item;
  }
  // Each transfer's run now ends where the next one's starts.
  for (std::size_t i = 0, begin = 0; i < transfers; begin = starts[i++]) {
    std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(begin),
              sorted.begin() + static_cast<std::ptrdiff_t>(starts[i]), by_key);
  }
  items = std::move(sorted);
}

}  // namespace

std::uint64_t bytes_touched(const PhaseTransfer& transfer) {
  // A paired transfer moves 8 bytes per word, an ordinary one 4.
  return std::uint64_t{transfer.words} * (transfer.paired ? 8 : 4);
}

ByteConflicts find_byte_conflicts(std::span<const PhaseTransfer> transfers) {
  const AccessesByTile sorted = accesses_by_tile(transfers);
  ByteConflicts found;
  ClusterResolver resolver(found);
  std::vector<Access> cluster;
  // A cluster is a run of a tile's accesses, by first byte, in which each starts before the
  // bytes of those before it end; accesses in different clusters share no byte. Only clusters
  // with a write hold conflicts. The tile's reads and writes are merged by first byte, so a
  // cluster takes a run of each.
  for (std::size_t tile = 0; tile < sorted.tiles(); ++tile) {
    const std::span<const Access> reads = sorted.reads(tile);
    const std::span<const Access> writes = sorted.writes(tile);
    std::size_t read = 0;
    std::size_t write = 0;
    const auto take_next = [&]() -> const Access& {
      const bool take_read = write == writes.size() ||
                             (read < reads.size() && reads[read].first < writes[write].first);
      return take_read ? reads[read++] : writes[write++];
    };
    const auto next_starts_before = [&](std::uint64_t end) {
      return (read < reads.size() && reads[read].first < end) ||
             (write < writes.size() && writes[write].first < end);
    };
    while (read < reads.size() || write < writes.size()) {
      const std::size_t first_read = read;
      const std::size_t first_write = write;
      std::uint64_t end = take_next().end();
      while (next_starts_before(end)) {
        end = std::max(end, take_next().end());
      }
      const std::size_t cluster_writes = write - first_write;
      if (cluster_writes != 0 && (read - first_read) + cluster_writes > 1) {
        cluster.assign(reads.begin() + static_cast<std::ptrdiff_t>(first_read),
                       reads.begin() + static_cast<std::ptrdiff_t>(read));
        cluster.insert(cluster.end(), writes.begin() + static_cast<std::ptrdiff_t>(first_write),
                       writes.begin() + static_cast<std::ptrdiff_t>(write));
        resolver.resolve(static_cast<std::uint16_t>(tile), cluster);
      }
    }
  }
  sort_by_later(found.conflicts, transfers.size(),
                [](const Conflict& c) { return std::tuple(c.later, c.earlier, c.tile); });
  sort_by_later(found.overlaps, transfers.size(), [](const DestinationOverlap& o) {
    return std::tuple(o.later, o.earlier, o.tile, o.first_byte);
  });
  return found;
}

}  // namespace vantle_exchange::detail
