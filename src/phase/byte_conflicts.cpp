#include "phase/byte_conflicts.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace vantle_exchange::detail {
namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

/// The bytes [first, end) that one row of a transfer reads (the sender) or writes (a receiver)
/// on one tile.
struct Access {
  std::uint64_t first;
  std::uint64_t end;
  std::uint32_t transfer;
  std::uint32_t row;
  std::uint16_t tile;
  bool write;
};

std::uint32_t destination_of(const PhaseTransfer& transfer, std::size_t receiver) {
  return transfer.destination_addresses.size() == 1 ? transfer.destination_addresses.front()
                                                    : transfer.destination_addresses[receiver];
}

std::vector<Access> accesses_of(std::span<const PhaseTransfer> transfers) {
  std::vector<Access> accesses;
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    const PhaseTransfer& transfer = transfers[index];
    const std::uint64_t bytes = bytes_touched(transfer);
    if (bytes == 0) {
      continue;
    }
    const auto number = static_cast<std::uint32_t>(index);
    accesses.push_back({transfer.source_address, transfer.source_address + bytes, number,
                        SENDER_ROW, transfer.from, false});
    const std::size_t addresses = transfer.destination_addresses.size();
    if (addresses != 1 && addresses != transfer.to.size()) {
      continue;
    }
    for (std::size_t i = 0; i < transfer.to.size(); ++i) {
      const std::uint64_t first = destination_of(transfer, i);
      accesses.push_back(
          {first, first + bytes, number, static_cast<std::uint32_t>(i), transfer.to[i], true});
    }
  }
  return accesses;
}

/// The accesses by tile, and on each tile by first byte. A counting sort by tile leaves each
/// tile's accesses few enough to sort in cache.
std::vector<Access> by_tile_and_first_byte(const std::vector<Access>& accesses) {
  std::vector<std::size_t> starts(std::size_t{UINT16_MAX} + 2, 0);
  for (const Access& access : accesses) {
    ++starts[std::size_t{access.tile} + 1];
  }
  for (std::size_t tile = 1; tile < starts.size(); ++tile) {
    starts[tile] += starts[tile - 1];
  }
  std::vector<Access> sorted(accesses.size());
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  for (const Access& access : accesses) {
    sorted[next[access.tile]++] = access;
  }
  for (std::size_t tile = 0; tile + 1 < starts.size(); ++tile) {
    const auto begin = sorted.begin() + static_cast<std::ptrdiff_t>(starts[tile]);
    const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(starts[tile + 1]);
    std::sort(begin, end, [](const Access& a, const Access& b) { return a.first < b.first; });
  }
  return sorted;
}

DependencyKind kind_of(const Access& earlier, const Access& later) {
  if (!later.write) {
    return DependencyKind::ReadAfterWrite;
  }
  return earlier.write ? DependencyKind::WriteAfterWrite : DependencyKind::WriteAfterRead;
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

  void resolve(std::span<const Access> cluster) {
    cluster_ = cluster;
    bounds_.clear();
    for (const Access& access : cluster) {
      bounds_.push_back(access.first);
      bounds_.push_back(access.end);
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
    for (std::uint32_t i = 0; i < order_.size(); ++i) {
      order_[i] = i;
    }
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
    const bool write = cluster_[access].write;
    const std::size_t end = segment_at(cluster_[access].end);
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
    const std::uint64_t last = std::min(a.end, b.end) - 1;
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
    out_.conflicts.push_back(
        {PhaseDependency{a.transfer, b.transfer, a.tile, kind_of(a, b), first, last}, a.row,
         b.row});
  }

  void overlap(std::uint32_t earlier, std::uint32_t later) {
    const Access& a = cluster_[earlier];
    const Access& b = cluster_[later];
    if (a.transfer == b.transfer || overlapped_[earlier] == later) {
      return;
    }
    overlapped_[earlier] = later;
    const auto [first, last] = common_bytes(a, b);
    out_.overlaps.push_back({a.transfer, b.transfer, a.tile, first, last});
  }

  ByteConflicts& out_;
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

}  // namespace

std::uint64_t bytes_touched(const PhaseTransfer& transfer) {
  // A paired transfer moves 8 bytes per word, an ordinary one 4.
  return std::uint64_t{transfer.words} * (transfer.paired ? 8 : 4);
}

ByteConflicts find_byte_conflicts(std::span<const PhaseTransfer> transfers) {
  const std::vector<Access> accesses = by_tile_and_first_byte(accesses_of(transfers));
  ByteConflicts found;
  ClusterResolver resolver(found);
  // A cluster is a run of accesses on one tile in which each starts before the bytes of those
  // before it end; accesses in different clusters share no byte. Only clusters with a write
  // hold conflicts.
  for (std::size_t first = 0; first < accesses.size();) {
    std::uint64_t end = accesses[first].end;
    bool writes = accesses[first].write;
    std::size_t last = first + 1;
    for (; last < accesses.size() && accesses[last].tile == accesses[first].tile &&
           accesses[last].first < end;
         ++last) {
      end = std::max(end, accesses[last].end);
      writes = writes || accesses[last].write;
    }
    if (last - first > 1 && writes) {
      resolver.resolve(std::span(accesses).subspan(first, last - first));
    }
    first = last;
  }
  std::ranges::sort(found.conflicts, {}, [](const Conflict& c) {
    return std::tuple(c.dependency.later, c.dependency.earlier, c.dependency.tile);
  });
  std::ranges::sort(found.overlaps, {}, [](const DestinationOverlap& o) {
    return std::tuple(o.later, o.earlier, o.tile, o.first_byte);
  });
  return found;
}

}  // namespace vantle_exchange::detail
