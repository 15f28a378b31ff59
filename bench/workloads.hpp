#pragma once

// Named exchange phases generated in code from a seed, for the benchmarks and the tests.
//
// A workload is a list of `PhaseTransfer`s over the board, every one of which plans and patches
// without error: valid tiles, word counts and addresses (multiples of 4, or of 8 for paired
// transfers, below 0x100000). Like the phases a compiler emits, a workload's transfers touch no
// common byte, so none waits for another, until a tile receives more than its memory holds: then
// its destinations wrap around. The same workload, count and seed give the same list with every
// standard library.
//
// `prepare_workload` does the work a caller does before placing anything (plans built, addresses
// patched, the sender's partner reserved for a paired transfer), so that building plans can be
// timed apart from placing them; `place_transfer` places one prepared transfer the way
// `compile_phase` does, on any builder with the phase builder's member functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::workloads {

enum class Workload : std::uint8_t {
  /// A random sender to 1 to 4 distinct random receivers, 1 to 256 words, over the whole board.
  Random,
  /// Every tile sends 64 words to the next logical tile, round after round.
  Ring,
  /// A few senders in turn, each to 256 to 512 random receivers at one address. The count is
  /// the number of receivers reached, not of transfers: a broadcast counted as one transfer
  /// would make hundreds of thousands of them far beyond the memory of a benchmark machine.
  Broadcast,
  /// Paired 64-bit transfers of 64 to 700 words to 1 to 3 complete receiving pairs.
  Paired,
  /// Like `Random`, with every tile among the first 64 logical tiles.
  Crowded,
  /// Eight senders whose timelines are first cut into short messages a few cycles apart, then
  /// asked for long messages from offset 0: each search has to step over every gap.
  Worst,
  /// Like `Random`, with 1 to 32 words: many short transfers per tile.
  RandomShort,
  /// Groups of 16, 32 or 64 consecutive logical tiles; every tile sends 32 words to every other
  /// tile of its group, sender by sender as a compiler emits them, exchange after exchange.
  AllToAll16,
  AllToAll32,
  AllToAll64,
  /// The board as a 46 x 32 torus; every tile sends 64 words to its four neighbours, tile by
  /// tile, exchange after exchange.
  Halo,
  /// Eight senders, each broadcasting 256 words to every other tile in multicasts of up to 256
  /// consecutive tiles. Like `Broadcast`, the count is the number of receivers reached.
  BroadcastAll,
  /// Groups of 64 consecutive tiles; every tile sends 1 to 64 words to the first of its group.
  Gather,
  /// Groups of 64 consecutive tiles; the first of each sends 1 to 64 words to every other.
  Scatter,
  /// Paired 64-bit transfers of an even number of words, 64 to 700, from random senders to one
  /// receiving pair.
  PairedOnePair,
};

/// Every workload, in declaration order.
std::span<const Workload> all_workloads();
/// "random", "ring", "broadcast", "paired", "crowded", "worst", "random-short", "all-to-all-16",
/// "all-to-all-32", "all-to-all-64", "halo", "broadcast-all", "gather", "scatter",
/// "paired-one-pair".
std::string_view to_string(Workload workload);
std::optional<Workload> workload_from_string(std::string_view name);

/// Lays the transfers' bytes out as a compiler lays out one phase, so that no two of them touch
/// a common byte: sources in a region that nothing writes, and each tile's destinations one after
/// the other, wrapping around only when the tile has received more than its memory holds. Tiles
/// and words stay as they are, and so does every placement.
void lay_out_addresses(std::uint16_t tiles, std::vector<PhaseTransfer>& transfers);

/// The workload's transfers for `count` (see `Workload::Broadcast` for what it counts there).
/// The regular shapes repeat whole exchanges as often as `count` asks and cut the last one short.
std::vector<PhaseTransfer> make_workload(const Topology& topology, Workload workload,
                                         std::size_t count, std::uint64_t seed);

/// A transfer ready to be placed: its plan with the addresses written in, and the tiles held
/// busy while it sends.
struct PreparedTransfer {
  std::uint16_t source = 0;
  std::vector<std::uint16_t> reserved_tiles;
  std::vector<std::uint16_t> receivers;
  MulticastPlan plan;
  std::uint32_t words = 0;
  std::uint32_t not_before = 0;

  friend bool operator==(const PreparedTransfer&, const PreparedTransfer&) = default;
};

/// Plans and patches one transfer exactly as `compile_phase` does.
Result<PreparedTransfer> prepare_transfer(const Topology& topology, const PhaseTransfer& transfer);

/// Every transfer prepared, or the first failure with the index of its transfer.
PhaseResult<std::vector<PreparedTransfer>> prepare_workload(
    const Topology& topology, std::span<const PhaseTransfer> transfers);

/// The earliest offset from the transfer's `not_before` on, then the transfer appended there:
/// in one call where the builder offers one.
template <class Builder>
Result<PlacedTransfer> place_transfer(Builder& builder, const PreparedTransfer& transfer) {
  if constexpr (requires {
                  builder.place_transfer(transfer.source, transfer.reserved_tiles,
                                         transfer.receivers, transfer.plan, transfer.words,
                                         transfer.not_before);
                }) {
    return builder.place_transfer(transfer.source, transfer.reserved_tiles, transfer.receivers,
                                  transfer.plan, transfer.words, transfer.not_before);
  } else {
    const auto offset = builder.earliest_transfer_offset(transfer.source, transfer.reserved_tiles,
                                                         transfer.receivers, transfer.plan,
                                                         transfer.words, transfer.not_before);
    if (!offset) {
      return std::unexpected(offset.error());
    }
    auto timing =
        builder.append_transfer_at(transfer.source, transfer.reserved_tiles, transfer.receivers,
                                   transfer.plan, *offset, transfer.words);
    if (!timing) {
      return std::unexpected(timing.error());
    }
    return PlacedTransfer{*offset, *std::move(timing)};
  }
}

}  // namespace vantle_exchange::workloads
