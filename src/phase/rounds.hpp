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
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

/// Rounds past this many are not told apart: transfers that find no earlier round share the
/// last, so that a tile's bits of rounds stay within 64 KiB whatever the phase; only a phase of
/// hundreds of thousands of transfers on one tile comes near that.
inline constexpr std::uint32_t ROUND_LIMIT = 1U << 18;

/// The tiles a transfer holds while it runs: its sender sends, its receivers receive, and a
/// reserved tile (a paired send's partner) may do neither, since the builder takes it only
/// once everything placed on it before is over.
struct TransferTiles {
  std::uint16_t sender;
  std::span<const std::uint16_t> reserved;
  std::span<const std::uint16_t> receivers;
};

/// The slots a transfer takes in a round, into `slots`: its sender's sending (slot `tile`), each
/// receiver's receiving (slot `tile_count` + `tile`), and both of a reserved tile. A round holds
/// each slot at most once.
void slots_of(const TransferTiles& tiles, std::uint16_t tile_count,
              std::vector<std::uint32_t>& slots);

/// A receive control of a row at offset 0: the cycle at which the tile's instructions deliver it,
/// and what it does.
struct ReceiveControl {
  std::uint32_t cycle = 0;
  ReceiveEventKind kind = ReceiveEventKind::OrdinarySource;
};

/// A receiver row at offset 0, as far as a tile's order of streams sees it.
struct ReceiveSpan {
  /// The mux selected, and released.
  std::uint32_t source_start = 0;
  std::uint32_t source_end = 0;
  /// The pointer control, and the last word written.
  std::uint32_t pointer = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t horizon = 0;
  /// Its controls by cycle, the mux's teardown at its release.
  std::span<const ReceiveControl> controls;
};

/// A transfer's rows at offset 0, as far as a tile's order of streams and messages sees them.
struct RowSpans {
  std::uint32_t send_start = 0;
  std::uint32_t send_end = 0;
  std::uint32_t sender_horizon = 0;
  /// Per receiver, in the order of the transfer's receivers.
  std::span<const ReceiveSpan> receives;
};

/// How a phase placed round by round compares with what its busiest tile must spend.
struct RoundsEstimate {
  /// The phase placed in round order (ties in description order) on a model of the builder:
  /// each transfer at the first offset from its `not_before` at which every receiver's last
  /// stream has released the mux and written its last word, its sender's last message is over
  /// and a reserved tile's rows are over. The builder may fit messages into earlier gaps and
  /// moves rows by a cycle here and there, so this is an estimate, not a bound.
  std::uint64_t length = 0;
  /// The longest that one tile's streams, or its messages, take end to end, each counted from
  /// the mux selection (or first send) to the release (or last send), plus the shortest tail.
  std::uint64_t busiest = 0;
};

RoundsEstimate estimate_rounds(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                               std::span<const std::uint32_t> not_before,
                               std::span<const std::uint32_t> round, std::uint16_t tile_count);

/// The round of each transfer. Transfers are taken longest first (ties in description order),
/// each into the first round in which none of its tiles sends or receives as it would and after
/// the rounds of the transfers it depends on (`conflicts`): taking the long transfers first
/// gives the early rounds transfers of like lengths, so that a round's transfers end together.
/// A transfer is taken only after those it depends on.
std::vector<std::uint32_t> assign_rounds(std::span<const TransferTiles> tiles,
                                         std::span<const std::uint32_t> words,
                                         std::span<const Conflict> conflicts,
                                         std::uint16_t tile_count);

/// Rounds improved by re-colouring, with the length of their model. No colouring has fewer rounds
/// than the busiest tile has transfers to send or to receive; where `rounds` has no more, it is
/// returned as it is (random multicasts: first fit finds that many, and re-colouring them only cost
/// time). Otherwise, `recolourings` times, the transfers are taken round by round from the last
/// colouring, the rounds and the transfers within each in a drawn order (each after the transfers
/// it depends on), each into the first round in which its tiles are free and which comes after the
/// rounds of those it depends on; of all the colourings the one whose `estimate_rounds` ends first
/// is kept (the first of them on a tie, `rounds` being the first). Where the best still has more
/// than one round more than that fewest, but no more than half as many again, `recolourings` more
/// follow from the best. Where the best still has more rounds than that fewest, a tabu search
/// (`colour_in_fewer_rounds`) looks for one round fewer at a time, and each colouring it finds
/// is kept where its model ends sooner: on broadcasts to every tile in blocks, whose blocks
/// overlap where a sender skips its own tile, first fit stays a round or two above what the
/// transfers allow. The best is then taken in the order of its rounds that `order_rounds` finds
/// in `orderings` evaluations.
///
/// Taken round by round, the transfers of one round never need a later round than before, so
/// without dependencies a re-colouring never has more rounds than the colouring it comes from,
/// and often fewer: first fit in description order leaves transfers in late rounds that another
/// order fits into the early ones. The orders are drawn from a fixed sequence of pseudo-random
/// numbers, so the result is the same on every run.
/// A colouring and the length of its `estimate_rounds`.
struct ModelledRounds {
  std::vector<std::uint32_t> rounds;
  std::uint64_t length = 0;
};

ModelledRounds recolour_rounds(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                               std::span<const std::uint32_t> not_before,
                               std::span<const Conflict> conflicts,
                               std::vector<std::uint32_t> rounds, std::uint16_t tile_count,
                               unsigned recolourings, unsigned orderings);

/// The rounds of a colouring renumbered into an order whose `estimate_rounds` ends no later
/// (`coloured.length` is the colouring's own). First the rounds are chained, from each round
/// free of dependencies in turn, up to 8 chainings and as long as receiver rows times rounds
/// times chainings stay within 2^26: after the first, each next is, by one rule, the round whose
/// receivers would wait least for the streams before them and, by the other, the round that could
/// start soonest; the order whose model ends first is kept where it ends sooner. Then one round at
/// a time moves to another place, the first move that ends the model sooner is kept, until no move
/// does or `evaluations` moves have been tried. The transfers of each round stay together, and each
/// transfer stays in a later round than those it depends on.
///
/// A multicast selects its sender on each receiver's mux at that receiver's own route delay
/// after it starts, so it starts once the receiver that frees up latest, less its delay, is
/// free: each round after the first waits, on every receiver, for the largest difference
/// between its delays and the round before's, and the receivers where the difference is
/// smaller stand idle for the rest. Rounds whose delays differ alike follow each other with
/// less idling (eight tiles broadcasting 256 words to 10^4 tiles in blocks of 256, seeds 1 to
/// 6: 1.143 to 1.155 times the lower bound in the order of the colouring, 1.137 to 1.148
/// ordered). The moves alone reach little on a large phase, where each costs a model of the
/// whole phase: chained first by the least wait, the same broadcasts to 10^5 tiles (408
/// transfers, 41 moves) came from 1.151 to 1.189 to 1.142 to 1.173; chained by both rules
/// from four first rounds, to 1.104 to 1.148 (with the fewer rounds of the tabu search).
ModelledRounds order_rounds(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                            std::span<const std::uint32_t> not_before,
                            std::span<const Conflict> conflicts, const ModelledRounds& coloured,
                            std::uint16_t tile_count, unsigned evaluations);

}  // namespace vantle_exchange::detail
