#pragma once

// Rounds of transfers that share no tile: the structure of the regular phases compilers emit.
//
// A tile sends one message at a time and receives its streams one after another, in placement
// order. A round holds transfers of which no two send from the same tile or receive on the same
// tile, so that every tile sends at most once and receives at most once in it. Placed round by
// round, each tile's receive streams follow each other back to back: an all-to-all of equal
// blocks becomes a Latin square, a halo one direction per round.

#include <cstdint>
#include <span>
#include <vector>

#include "phase/byte_conflicts.hpp"

namespace vantle_exchange::detail {

/// Rounds past this many are not told apart: transfers that find no earlier round share the
/// last, so that the bookkeeping stays within a few megabytes whatever the phase.
inline constexpr std::uint32_t ROUND_LIMIT = 1U << 18;

/// The tiles a transfer holds while it runs: its sender sends, its receivers receive, and a
/// reserved tile (a paired send's partner) may do neither, since the builder takes it only
/// once everything placed on it before is over.
struct TransferTiles {
  std::uint16_t sender;
  std::span<const std::uint16_t> reserved;
  std::span<const std::uint16_t> receivers;
};

struct Rounds {
  /// The round of each transfer, in description order.
  std::vector<std::uint32_t> round;
  /// The words of each round's longest transfer, summed over the rounds: about what a phase
  /// run round by round takes beyond its fixed overheads.
  std::uint64_t round_words = 0;
  /// The most words that one tile sends, or receives, or is reserved for.
  std::uint64_t busiest_words = 0;
};

/// The round of each transfer. Transfers are taken longest first (ties in description order),
/// each into the first round in which none of its tiles sends or receives as it would and after
/// the rounds of the transfers it depends on (`conflicts`): taking the long transfers first
/// gives the early rounds transfers of like lengths, so that a round's transfers end together.
/// A transfer is taken only after those it depends on.
Rounds assign_rounds(std::span<const TransferTiles> tiles, std::span<const std::uint32_t> words,
                     std::span<const Conflict> conflicts, std::uint16_t tile_count);

}  // namespace vantle_exchange::detail
