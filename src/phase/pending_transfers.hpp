#pragma once

// The queue of the earliest orders: the pending transfer that can start first goes next, each
// keyed by a cheap bound on its offset, with only the transfer at the top searched exactly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "phase/dependency_graph.hpp"
#include "phase/prepare.hpp"
#include "phase/send_blocks.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/phase_builder.hpp"

namespace vantle_exchange::detail {

/// How the queue ranks transfers: by the offset bound cut into windows of 2^`window_shift`
/// cycles, then by `rank` (smaller first), then by description order.
struct QueueOrder {
  std::uint32_t window_shift = 0;
  bool longest_first = false;
};

/// Earliest: the smallest bound first. Earliest-longest: among the transfers that can start
/// within one 16-cycle window, the one with the most words first: a long transfer that waits
/// for a short one loses more than the short one loses waiting for it.
QueueOrder queue_order(PhaseOrder order);

/// The pending transfers of the earliest orders. Each transfer is keyed by an offset below
/// which it cannot be placed, and only the transfer at the top is searched exactly.
///
/// The bound takes a few operations and lookups: the transfer starts no earlier than its
/// `not_before`, than the horizon of a reserved tile, and than each receiver's open stream
/// allows. A tile refuses a receive whose mux selection comes before the open stream's mux
/// release or whose payload starts before the open stream's last word is written, so at offset
/// `o` a receiver row needs `o + source_cycles >= source_end` and `o + pointer_cycles >=
/// pointer_end`, with the row's cycles taken at offset 0. From there the sender's payload must
/// fit a gap between the messages the sender already sends. Placements only ever raise these
/// terms, so a stale bound (computed before its tiles gained placements) is still a lower bound;
/// it is refreshed when it reaches the top, and only a transfer whose fresh bound is still the
/// smallest is searched. A searched offset stays exact until one of the transfer's tiles
/// changes; if it is later than the next key, the transfer goes back keyed by that offset.
///
/// A transfer that a tile holds back (a receiver's open stream, or a reserved tile's horizon)
/// is parked on that tile rather than queued: the tile stands in the queue for all the
/// transfers parked on it, keyed by the least key any of them can have. While a tile is busy,
/// each of its placements then moves one key instead of refreshing every transfer that waits
/// for it, which on a tile that many transfers wait for (a gather) is what the queue would
/// otherwise spend its time on.
class PendingTransfers {
 public:
  /// Every transfer that `graph` lets start is queued; the others wait for `ready`.
  PendingTransfers(PhaseProgramBuilder& builder, std::span<const PhaseTransfer> transfers,
                   std::span<const PreparedTransfer> prepared, QueueOrder order,
                   const DependencyGraph& graph);

  bool empty() const { return queue_.empty(); }

  /// Queues a transfer whose dependencies are all placed, to start no earlier than `start`.
  void ready(std::size_t index, std::uint32_t start);

  /// The exact searches made so far.
  std::size_t searches() const { return searches_; }

  /// The next transfer to place and its exact offset, or the error of its search.
  PhaseResult<std::pair<std::size_t, std::uint32_t>> next();

  /// Records the transfer placed at `offset`: the searches of the other transfers on its tiles
  /// are out of date, and the bounds read the tiles' new streams, horizons and messages.
  void placed(std::size_t index, std::uint32_t offset);

 private:
  /// A transfer's key, or a parked tile's: the least key that a transfer parked on it can have.
  struct Key {
    std::uint32_t offset;
    std::uint32_t rank;
    std::size_t index;
    std::optional<std::uint16_t> parked_on = std::nullopt;
  };
  /// The heap keeps its largest element on top: "later" makes that the first to place.
  struct Later {
    std::uint32_t window_shift;
    bool operator()(const Key& left, const Key& right) const;
  };
  /// One tile of a transfer: a receiver with its row's cycles, or a reserved tile.
  struct TileCycles {
    std::uint16_t tile;
    std::uint32_t source_cycles;
    std::uint32_t pointer_cycles;
  };
  struct Pending {
    std::uint32_t not_before = 0;
    std::uint16_t from = 0;
    std::uint32_t send_start = 0;
    std::uint32_t send_end = 0;
    // Receivers take tile_cycles_[first_tile, receivers_end), reserved tiles the rest up to
    // tiles_end.
    std::uint32_t first_tile = 0;
    std::uint32_t receivers_end = 0;
    std::uint32_t tiles_end = 0;
    std::uint32_t rank = 0;
    std::optional<std::uint32_t> searched;
    std::size_t searched_step = 0;
    // The bound with which the transfer was last parked.
    std::uint32_t floor = 0;
  };
  /// What holds a parked transfer back on its tile.
  enum class Hold : std::uint8_t {
    /// The open stream's mux release, less the row's mux cycle.
    Source,
    /// The open stream's last word written, less the row's pointer cycle.
    Pointer,
    /// The reserved tile's horizon.
    Horizon,
  };
  static constexpr std::size_t HOLDS = 3;
  /// A bound, and the tile and what on it sets the bound where a tile does.
  struct Bound {
    std::uint32_t offset;
    std::optional<std::uint32_t> slot;
    Hold hold = Hold::Source;
  };
  struct Parked {
    std::uint32_t rank;
    std::size_t index;
  };
  struct ParkedLater {
    bool operator()(const Parked& left, const Parked& right) const {
      return left.rank != right.rank ? left.rank > right.rank : left.index > right.index;
    }
  };
  /// Transfers parked on a tile by one hold, grouped by the cycle of their rows that the hold
  /// is counted against, the largest first: within a group the bounds stay equal as the tile
  /// moves on, so each group is a heap by rank and index.
  using ParkedGroups = std::map<std::uint32_t, std::vector<Parked>, std::greater<>>;
  struct TileKey {
    Key key;
    ParkedGroups* groups;
    ParkedGroups::iterator group;
  };
  /// What the bounds read of a tile, copied out of its schedule after each change.
  struct TileState {
    std::uint32_t source_end = 0;
    std::uint32_t pointer_end = 0;
    std::uint32_t event_cycles = 0;
    // The placement step after which the tile last changed; 0 while it holds nothing.
    std::size_t changed = 0;
  };

  void describe(std::size_t index);
  Later later() const { return Later{order_.window_shift}; }
  Key key(std::uint32_t offset, std::size_t index) const;
  bool is_first(const Key& key) const;
  Key pop();
  void push(Key key);
  void touch(std::uint16_t tile);
  bool is_current(const Pending& pending, std::size_t step) const;
  Bound lower_bound(const Pending& pending, std::uint32_t floor) const;
  std::uint32_t hold_end(std::uint16_t tile, Hold hold) const;
  std::optional<TileKey> tile_key(std::uint16_t tile);
  void queue_tile(std::uint16_t tile);
  void park(std::size_t index, const Bound& bound);
  void unpark(const Key& popped);

  // Searched for placement: the search that wins is placed from its last probe.
  PhaseProgramBuilder& builder_;
  std::span<const PhaseTransfer> transfers_;
  std::span<const PreparedTransfer> prepared_;
  QueueOrder order_;
  std::vector<Pending> pending_;
  std::vector<TileCycles> tile_cycles_;
  std::vector<TileState> tiles_;
  // For each tile, the transfers parked on it by each hold.
  std::vector<std::array<ParkedGroups, HOLDS>> parked_;
  // The least key queued for each tile with parked transfers.
  std::vector<std::optional<Key>> queued_;
  SendBlocks sends_;
  std::vector<Key> queue_;
  std::size_t step_ = 0;
  std::size_t searches_ = 0;
};

}  // namespace vantle_exchange::detail
