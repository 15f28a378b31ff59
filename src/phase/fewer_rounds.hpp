#pragma once

// Fewer rounds: a colouring of the transfers in one round fewer, by tabu search on the graph of
// the transfers that may not share a round.
//
// First fit, however often it draws its order again, keeps each transfer in the first round it
// fits at the time; on broadcasts to every tile in blocks, whose blocks overlap where a sender
// skips its own tile, it stays one or two rounds above what the transfers allow. The search
// takes the smallest round's transfers into the others and moves one transfer at a time to the
// round where it meets fewest others, never straight back to a round it just left, until no two
// transfers that meet share a round.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "phase/byte_conflicts.hpp"
#include "phase/fixed_sequence.hpp"
#include "phase/rounds.hpp"

namespace vantle_exchange::detail {

/// Which transfers may not share a round: those that send from one tile, receive on one tile or
/// reserve a tile another uses, and those of a dependency.
class RoundConflicts {
 public:
  /// The graph of the phase's transfers; nothing where it would weigh more than `most_pairs`
  /// pairs of transfers on a slot (a tile's sending or its receiving).
  static std::optional<RoundConflicts> of(std::span<const TransferTiles> tiles,
                                          std::span<const Conflict> conflicts,
                                          std::uint16_t tile_count, std::uint64_t most_pairs);

  std::size_t size() const { return first_.size() - 1; }

  /// The transfers that may not share a round with `transfer`, in increasing order.
  std::span<const std::uint32_t> neighbours(std::size_t transfer) const {
    return std::span<const std::uint32_t>(neighbours_)
        .subspan(first_[transfer], first_[transfer + 1] - first_[transfer]);
  }

  /// Transfers of which every two meet, found greedily: no colouring has fewer rounds.
  std::uint32_t clique() const;

 private:
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> neighbours_;
};

/// A colouring in `count` rounds (`rounds` having one more): the smallest round's transfers go
/// to the rounds where they meet fewest others, then up to `work` steps of tabu search (each
/// move costs the rounds of every transfer in conflict and the transfer's neighbours; `work` is
/// lowered by those taken) make it one in which no two transfers that meet share a round. Its
/// rounds are numbered so that each transfer comes in a later round than those it depends on.
/// Nothing where the search found none, its rounds cannot be ordered so, or `rounds` has more than
/// one round more.
std::optional<std::vector<std::uint32_t>> colour_in_fewer_rounds(
    const RoundConflicts& graph, std::span<const Conflict> conflicts,
    std::vector<std::uint32_t> rounds, std::uint32_t count, std::uint64_t& work,
    FixedSequence& sequence);

}  // namespace vantle_exchange::detail
