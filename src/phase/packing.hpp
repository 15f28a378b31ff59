#pragma once

// Packing: a model of the builder that fits each transfer, those that others wait for first, then
// those of the busiest tiles and the longest, into the first gap of its tiles' timelines, keeping
// every tile's streams in one order for the whole phase.
//
// Placed in the model's order, each searched for from its model offset on, the transfers meet
// every tile in the order the model gave them and the builder places them where the model did:
// long transfers laid down first, short ones filling the gaps the long ones leave on each
// receiver, without the queue of the earliest orders. The model keeps what the builder asks of a
// tile's instructions too, down to the room a two-word control instruction needs in front of it
// to start on an even word.
//
// The builder takes a tile's receive streams one after another in placement order, so the order
// of the placements must be the order of time on every receiver at once. The order of the model
// offsets is one such order, but too strict a one; the model keeps the phase's order apart from
// the offsets, as a number per transfer, and lets a transfer go wherever those that must come
// before it can come before those that must come after it. A multicast selects its sender on
// each receiver at that receiver's route delay (1 to 70 cycles on the board), so a stream of a
// transfer at a smaller offset often comes late on a tile; a short multicast at a larger offset
// may then fill the gap in front of it. A paired send reserves its partner tile, which the
// builder takes once everything placed on it before is over; placed before a stream that is
// still running there, it need not wait for that stream's end.

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "phase/byte_conflicts.hpp"
#include "phase/rounds.hpp"

namespace vantle_exchange::detail {

/// A transfer's rank in packing; the higher rank goes first.
struct PackingRank {
  /// How many transfers the longest chain of dependencies after the transfer holds, each
  /// waiting for the one before: the transfers that others wait for go first. A phase whose
  /// destinations wrap around the tiles' memory is layers of writes, each overwriting the one
  /// before; packed with the layers that others wait for first, each layer fills the gaps behind
  /// the one before it (64 crowded tiles, 4 x 10^5 transfers in 8 layers: 1.040 times the lower
  /// bound, against 1.425 ranked by weight alone).
  std::uint32_t chain = 0;
  /// Its `packing_footprint` times the words that the busiest of its tiles sends (its sender)
  /// or receives (a receiver) in the whole phase. The transfers of the tiles that decide the
  /// phase's length go first, the longest of them first, so that those tiles' timelines are laid
  /// out back to back before the other transfers fill the gaps (random multicasts of 10^5: 1.004
  /// times the lower bound, against 1.033 taken longest first).
  std::uint64_t weight = 0;
  /// Its round (`assign_rounds`); of two transfers of equal chain and weight, the one of the
  /// earlier round goes first. The blocks of an all-to-all or a halo all weigh the same, and
  /// taken round by round each round's streams fill the gaps behind the round before, where
  /// taken in description order one tile's blocks queue up on the same receivers (all-to-all in
  /// groups of 32, 10^5 transfers: 1.031 times the lower bound, against 1.671).
  std::uint32_t round = 0;

  friend std::strong_ordering operator<=>(const PackingRank& left, const PackingRank& right) {
    if (const auto order = left.chain <=> right.chain; order != 0) {
      return order;
    }
    if (const auto order = left.weight <=> right.weight; order != 0) {
      return order;
    }
    return right.round <=> left.round;
  }
  friend bool operator==(const PackingRank&, const PackingRank&) = default;
};

/// What a transfer takes of its receivers' timelines, as packing weighs it: its words, and besides,
/// for a multicast whose receivers' mux selections spread over more cycles than it has words, a
/// quarter of that spread. A multicast selects its sender on each receiver's mux at that receiver's
/// own route delay after it starts (1 to 70 cycles apart on the board), so it fits only where every
/// receiver has a gap at its own delay, and the receivers whose gap is wider stand idle for the
/// rest; a short one, whose windows on its receivers do not even overlap, is the hardest to fit.
/// Taken while the timelines are emptier, such transfers find room, and the transfers with one
/// receiver fill in behind them. Multicasts of 1 to 32 words, packed, seeds 1 to 3, times the lower
/// bound: 10^4 transfers 1.149 to 1.185 by words alone, 1.040 to 1.113 by footprint; 3 x 10^4 1.227
/// to 1.297 against 1.147 to 1.193; 10^5 1.309 to 1.342 against 1.228 to 1.245; 10^6 (seed 1) 1.366
/// against 1.288. Random multicasts of up to 256 words and multicasts crowded onto 64 tiles come
/// out within 0.002 of before. Longer multicasts keep their words: counting the spread of
/// broadcasts of 256 words broke the ties that take them round by round (408 broadcasts to every
/// tile, packed: 1.248 times the bound, 1.402 with the spread counted). A paired send, which
/// reserves its partner, is weighed by its words too: by footprint, paired transfers came out 0.02
/// longer as often as shorter.
std::uint64_t packing_footprint(const TransferTiles& tiles, const RowSpans& row,
                                std::uint32_t words);

/// Each transfer's rank in packing, given its rows at offset 0 and its round. `conflicts` are
/// ordered by their later transfer.
std::vector<PackingRank> packing_ranks(std::span<const TransferTiles> tiles,
                                       std::span<const RowSpans> rows,
                                       std::span<const std::uint32_t> words,
                                       std::span<const std::uint32_t> rounds,
                                       std::span<const Conflict> conflicts,
                                       std::uint16_t tile_count);

/// Where packing puts each transfer, and the order in which the builder places them.
struct Packing {
  /// Each transfer's model offset; `UINT32_MAX` for one left out of the model.
  std::vector<std::uint32_t> offsets;
  /// Each transfer's place in the order of placement (the lower first, ties in description
  /// order): its rank in the order the model kept apart from the offsets.
  std::vector<std::uint32_t> order;
};

/// The model offset of each transfer, and the order in which to place them.
///
/// Transfers are taken by `packing_ranks`, the highest first (ties in description order),
/// each once the transfers it depends on (`conflicts`) are taken, at the first offset from its
/// `not_before` and from what each dependency leaves it at which:
/// - its message fits between the sender's messages, each followed by `SEND_SLACK` free cycles;
/// - on each receiver, its window fits between the streams before and after it in the order of
///   the mux selections: its mux selection no earlier than the one before releases the mux, its
///   pointer control no earlier than that one's last word, and likewise for the one after;
/// - on each tile it reserves (a paired send reserves its partner), its reservation, from its
///   offset to its sender horizon, meets none of the tile's others;
/// - the transfers that must come before it in the phase's order can all come before those that
///   must come after it: before it, the transfers of the streams before its own on its
///   receivers, those it depends on, and the reservations that start on one of its tiles before
///   its row there is over; after it, the transfers of the streams after its own, and on each
///   tile it reserves the next reservation and every row over after its own starts (the builder
///   takes a reserved tile only once everything placed on it before is over). A transfer takes
///   its offset there, and a fraction that orders equal offsets by description, where that lies
///   between them, else a point between; numbered again where no number lies between;
/// - no receive control lands on the first payload cycle of a message on its tile or the one
///   after, nor on the cycle of another stream's control there, but for a mux selection on the
///   teardown of the stream just before it, which the selection replaces. The builder would let
///   a PIC and an XPIC control of two streams share a cycle; the model does not, since the two-
///   word instruction that carries them must start on an even word, and where the words in
///   front leave no room for that the builder moves the transfer on, and with it every stream
///   packed behind it (multicasts of 1 to 32 words, 10^5: 35 such moves made 89% of the
///   transfers late, 1.232 times the lower bound where the model ends at 1.174);
/// - where a row's own PIC and XPIC control share a cycle, nothing else on the tile lands in the
///   two cycles in front of them (another control, a message's start or end) and no message
///   starts on their cycle, so that the words in front of their instruction can be brought to
///   even (random multicasts of 10^6: without it, 1.065 times the bound behind a few such
///   moves; with it every transfer lands at its model offset, 1.017).
/// The model counts cycles in 32 bits, as programs do: a transfer whose rows would reach past
/// the last cycle, or that waits for one that does, is left out of it, with offset `UINT32_MAX`.
///
/// Then, `improvements` times, the transfers whose rows end in the last 1/20 of the model's
/// phase go ahead: their weight is doubled (and stays doubled) and the phase is packed again.
/// Of all the packings, the one whose phase ends first on the model is returned (the first of
/// them on a tie). A greedy order leaves some transfers nowhere to go but the end; taken
/// earlier, they find room, and the transfers they displace fit round them.
Packing pack_transfers(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                       std::span<const std::uint32_t> not_before,
                       std::span<const std::uint32_t> words, std::span<const std::uint32_t> rounds,
                       std::span<const Conflict> conflicts, std::uint16_t tile_count,
                       unsigned improvements);

/// Free cycles the model leaves after each message: room for the builder to move a send by a
/// cycle or two where the model and the builder should ever part, before the receivers' next
/// streams move with it. Multicasts of 1 to 32 words at 10^5, seeds 1 to 3, times the lower
/// bound: 1.142 to 1.158 with 2, 1.151 to 1.158 with none, 1.167 to 1.172 with 4; random
/// multicasts 1.001 to 1.004 either way. Before the model kept the tiles' instructions, 16.
inline constexpr std::uint32_t SEND_SLACK = 2;

}  // namespace vantle_exchange::detail
