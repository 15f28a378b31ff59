#include "phase/rounds.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <optional>
#include <utility>

#include "phase/dependency_graph.hpp"
#include "phase/fewer_rounds.hpp"
#include "phase/fixed_sequence.hpp"

namespace vantle_exchange::detail {
namespace {

constexpr std::uint64_t FULL = ~std::uint64_t{0};

/// For every tile, the rounds in which it sends and those in which it receives, one bit each.
class RoundUse {
 public:
  explicit RoundUse(std::uint16_t tiles)
      : used_(2U * std::size_t{tiles}), first_open_(2U * std::size_t{tiles}, 0) {}

  /// The first round from `from` on that every slot has open, or `ROUND_LIMIT`. Each slot's
  /// first word with an open round is kept, so that a busy slot is not scanned from the start.
  std::uint32_t first_open(std::span<const std::uint32_t> slots, std::uint32_t from) const {
    std::size_t word = from / 64;
    for (const std::uint32_t slot : slots) {
      word = std::max(word, first_open_[slot]);
    }
    for (; word < WORDS; ++word) {
      std::uint64_t taken = word == from / 64 ? (std::uint64_t{1} << (from % 64)) - 1 : 0;
      for (const std::uint32_t slot : slots) {
        taken |= word < used_[slot].size() ? used_[slot][word] : 0;
      }
      if (taken != FULL) {
        return static_cast<std::uint32_t>(word * 64 +
                                          static_cast<std::size_t>(std::countr_one(taken)));
      }
    }
    return ROUND_LIMIT;
  }

  void take(std::span<const std::uint32_t> slots, std::uint32_t round) {
    const std::size_t word = round / 64;
    for (const std::uint32_t slot : slots) {
      std::vector<std::uint64_t>& bits = used_[slot];
      if (bits.size() <= word) {
        bits.resize(word + 1, 0);
      }
      bits[word] |= std::uint64_t{1} << (round % 64);
      std::size_t& open = first_open_[slot];
      while (open < bits.size() && bits[open] == FULL) {
        ++open;
      }
    }
  }

 private:
  static constexpr std::size_t WORDS = ROUND_LIMIT / 64;
  std::vector<std::vector<std::uint64_t>> used_;
  std::vector<std::size_t> first_open_;
};

/// Each transfer into the first round in which its tiles are free and which comes after the
/// rounds of the transfers it depends on, taken by `priority`, the highest first (ties in
/// description order), each after the transfers it depends on.
template <class Priority>
std::vector<std::uint32_t> first_fit_rounds(std::span<const TransferTiles> tiles,
                                            std::span<const Priority> priority,
                                            std::span<const Conflict> conflicts,
                                            std::uint16_t tile_count) {
  RoundUse use(tile_count);
  std::vector<std::uint32_t> rounds(tiles.size(), 0);
  std::vector<std::uint32_t> slots;
  visit_by_priority(priority, conflicts, [&](std::size_t index) {
    std::uint32_t earliest = 0;
    for (const Conflict& conflict :
         std::ranges::equal_range(conflicts, index, {}, &Conflict::later)) {
      earliest = std::max(earliest, std::min(rounds[conflict.earlier] + 1, ROUND_LIMIT));
    }
    slots_of(tiles[index], tile_count, slots);
    const std::uint32_t round = use.first_open(slots, earliest);
    rounds[index] = round;
    if (round < ROUND_LIMIT) {
      use.take(slots, round);
    }
  });
  return rounds;
}

/// How many rounds a colouring has.
std::uint32_t round_count(std::span<const std::uint32_t> rounds) {
  return rounds.empty() ? 0 : *std::ranges::max_element(rounds) + 1;
}

/// The most transfers any one slot takes: no colouring has fewer rounds.
std::uint32_t busiest_slot(std::span<const TransferTiles> tiles, std::uint16_t tile_count) {
  std::vector<std::uint32_t> taken(2U * std::size_t{tile_count}, 0);
  std::vector<std::uint32_t> slots;
  for (const TransferTiles& transfer : tiles) {
    slots_of(transfer, tile_count, slots);
    for (const std::uint32_t slot : slots) {
      ++taken[slot];
    }
  }
  return *std::ranges::max_element(taken);
}

/// A phase's transfers with their tiles numbered 0, 1, ... in the order they first appear, so
/// that a colouring and its model cost what the phase holds rather than what the board holds: a
/// few broadcasts on the 1472 tiles of the board cleared some 190 KB of tile state per colouring.
struct CompactTiles {
  std::vector<std::uint16_t> numbers;
  std::vector<TransferTiles> tiles;
  std::uint16_t count = 0;
};

CompactTiles compact_tiles(std::span<const TransferTiles> tiles, std::uint16_t tile_count) {
  CompactTiles compact;
  std::size_t total = 0;
  for (const TransferTiles& transfer : tiles) {
    total += 1 + transfer.reserved.size() + transfer.receivers.size();
  }
  // Reserved up front: the transfers' spans point into it.
  compact.numbers.reserve(total);
  std::vector<std::uint16_t> number(tile_count, UINT16_MAX);
  const auto renumber = [&](std::uint16_t tile) {
    if (number[tile] == UINT16_MAX) {
      number[tile] = compact.count++;
    }
    compact.numbers.push_back(number[tile]);
  };
  compact.tiles.reserve(tiles.size());
  for (const TransferTiles& transfer : tiles) {
    const std::size_t first = compact.numbers.size();
    renumber(transfer.sender);
    for (const std::uint16_t tile : transfer.reserved) {
      renumber(tile);
    }
    for (const std::uint16_t tile : transfer.receivers) {
      renumber(tile);
    }
    const std::span<const std::uint16_t> numbers(compact.numbers);
    compact.tiles.push_back(
        {numbers[first], numbers.subspan(first + 1, transfer.reserved.size()),
         numbers.subspan(first + 1 + transfer.reserved.size(), transfer.receivers.size())});
  }
  return compact;
}

/// `rounds` renumbered so that round `order[at]` becomes round `at`, into `renumbered`.
void renumber(std::span<const std::uint32_t> rounds, std::span<const std::uint32_t> order,
              std::vector<std::uint32_t>& position, std::vector<std::uint32_t>& renumbered) {
  position.resize(order.size());
  for (std::uint32_t at = 0; at < order.size(); ++at) {
    position[order[at]] = at;
  }
  renumbered.resize(rounds.size());
  for (std::size_t index = 0; index < rounds.size(); ++index) {
    renumbered[index] = position[rounds[index]];
  }
}

/// Whether every transfer comes in a later round than those it depends on.
bool keeps_dependencies(std::span<const std::uint32_t> rounds,
                        std::span<const Conflict> conflicts) {
  return std::ranges::all_of(conflicts, [&](const Conflict& conflict) {
    return rounds[conflict.earlier] < rounds[conflict.later];
  });
}

std::uint64_t receiver_rows(std::span<const RowSpans> rows) {
  std::uint64_t count = 0;
  for (const RowSpans& row : rows) {
    count += row.receives.size();
  }
  return count;
}

std::uint64_t after(std::uint64_t end, std::uint32_t start) {
  return end > start ? end - start : 0;
}

/// The tiles of a phase placed round by round on a model of the builder: each transfer at the
/// least offset at which its message follows its sender's last, its streams follow the last on
/// each receiver (mux selection after that one releases the mux, pointer control after its last
/// word) and the tiles it reserves are over.
class RoundsTimeline {
 public:
  RoundsTimeline(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                 std::span<const std::uint32_t> not_before, std::uint16_t tile_count)
      : tiles_(tiles), rows_(rows), not_before_(not_before), state_(tile_count) {}

  /// The offset at which transfer `index` would go now.
  std::uint64_t offset_of(std::size_t index) const { return ready(index).offset; }

  /// Where transfer `index` would go now, and how long its receivers would wait there in all,
  /// each from when the stream before it releases the mux to when its own selects it.
  struct Ready {
    std::uint64_t offset = 0;
    std::uint64_t waited = 0;
  };
  Ready ready(std::size_t index) const {
    const TransferTiles& transfer = tiles_[index];
    const RowSpans& row = rows_[index];
    std::uint64_t offset = std::max<std::uint64_t>(
        not_before_[index], after(state_[transfer.sender].send_end, row.send_start));
    for (const std::uint16_t tile : transfer.reserved) {
      offset = std::max(offset, state_[tile].horizon);
    }
    // The offset leaves every receiver's mux released by its selection, so each waits its
    // selection less its release: the receivers' sum of those, less the selections' offset.
    std::uint64_t selected = 0;
    std::uint64_t released = 0;
    for (std::size_t i = 0; i < receivers(index); ++i) {
      const Tile& tile = state_[transfer.receivers[i]];
      const ReceiveSpan& receive = row.receives[i];
      offset = std::max({offset, after(tile.source_end, receive.source_start),
                         after(tile.payload_end, receive.pointer)});
      selected += receive.source_start;
      released += tile.source_end;
    }
    return {offset, offset * receivers(index) + selected - released};
  }

  /// The receiver rows of transfer `index` that the model keeps.
  std::size_t receivers(std::size_t index) const {
    return std::min(rows_[index].receives.size(), tiles_[index].receivers.size());
  }

  /// Places transfer `index` at `offset`.
  void place(std::size_t index, std::uint64_t offset) {
    const TransferTiles& transfer = tiles_[index];
    const RowSpans& row = rows_[index];
    Tile& sender = state_[transfer.sender];
    sender.send_end = offset + row.send_end;
    sender.horizon = std::max(sender.horizon, offset + row.sender_horizon);
    for (const std::uint16_t tile : transfer.reserved) {
      state_[tile].horizon = std::max(state_[tile].horizon, offset + row.sender_horizon);
    }
    for (std::size_t i = 0; i < receivers(index); ++i) {
      Tile& tile = state_[transfer.receivers[i]];
      tile.source_end = offset + row.receives[i].source_end;
      tile.payload_end = offset + row.receives[i].payload_end;
      tile.horizon = std::max(tile.horizon, offset + row.receives[i].horizon);
    }
  }

 private:
  struct Tile {
    std::uint64_t source_end = 0;
    std::uint64_t payload_end = 0;
    std::uint64_t send_end = 0;
    std::uint64_t horizon = 0;
  };
  std::span<const TransferTiles> tiles_;
  std::span<const RowSpans> rows_;
  std::span<const std::uint32_t> not_before_;
  std::vector<Tile> state_;
};

/// The most chainings of the rounds, and the most receiver rows times rounds that they may
/// weigh in all: each chaining weighs every round left, each step, against the rows of those
/// placed. Broadcasts to every tile, 408 transfers in 77 rounds (2^23), are chained 8 times,
/// from 4 first rounds: seeds 1 to 6 took 1.111 to 1.159 times the lower bound chained once by
/// the least wait, and take 1.104 to 1.148. More chainings gained at most 0.003 on those of 123
/// and 408 transfers, and nothing on the other workloads of 1000 and 3000 transfers.
constexpr std::uint64_t CHAININGS_MOST = 8;
constexpr std::uint64_t CHAINED_ROW_ROUNDS_MOST = std::uint64_t{1} << 26;

/// How a chaining picks the next round.
enum class ChainRule : std::uint8_t {
  /// The round whose receivers would wait least, per receiver row: a round after another of
  /// like delays on the same receivers waits little, so rounds from the same senders follow
  /// each other.
  LeastWait,
  /// The round that could start soonest, its last transfer's offset the least (ties to the
  /// least wait): rounds fill the tiles that fall idle first, as list scheduling does.
  SoonestStart,
};

/// What a round would cost next.
struct NextRound {
  std::uint64_t start = 0;
  double wait = 0;
};

/// An order of the rounds in which each round follows the one before with little idling: after
/// `first` (a round that depends on no other), each next is the round, among those whose
/// dependencies are all placed, that `rule` picks on the model of `estimate_rounds` (each
/// receiver waits from when the stream before it releases the mux to when its own selects it);
/// ties to the lower round.
std::vector<std::uint32_t> chained_round_order(std::span<const TransferTiles> tiles,
                                               std::span<const RowSpans> rows,
                                               std::span<const std::uint32_t> not_before,
                                               std::span<const std::uint32_t> rounds,
                                               std::span<const Conflict> conflicts,
                                               std::uint16_t tile_count, std::uint32_t first,
                                               ChainRule rule) {
  const std::uint32_t count = round_count(rounds);
  std::vector<std::vector<std::size_t>> members(count);
  for (std::size_t index = 0; index < rounds.size(); ++index) {
    members[rounds[index]].push_back(index);
  }
  RoundsTimeline timeline(tiles, rows, not_before, tile_count);
  std::vector<std::uint64_t> round_receivers(count, 0);
  for (std::size_t index = 0; index < rounds.size(); ++index) {
    round_receivers[rounds[index]] += timeline.receivers(index);
  }
  // Per receiver row; 0 for a round without receivers.
  const auto per_row = [&](std::uint64_t waited, std::uint32_t round) {
    return round_receivers[round] == 0
               ? 0.0
               : static_cast<double>(waited) / static_cast<double>(round_receivers[round]);
  };
  // Whether a round whose start and wait are at least `next` cannot come before `least`.
  const auto no_sooner = [rule](const NextRound& next, const NextRound& least) {
    if (rule == ChainRule::SoonestStart && next.start > least.start) {
      return true;
    }
    return (rule == ChainRule::LeastWait || next.start >= least.start) && next.wait >= least.wait;
  };
  // What the round would cost next; nothing as soon as it cannot come before `least` (both
  // its start and its wait only grow with each of its transfers).
  const auto next_round = [&](std::uint32_t round,
                              const std::optional<NextRound>& least) -> std::optional<NextRound> {
    NextRound next;
    std::uint64_t waited = 0;
    for (const std::size_t index : members[round]) {
      const RoundsTimeline::Ready ready = timeline.ready(index);
      next.start = std::max(next.start, ready.offset);
      waited += ready.waited;
      next.wait = per_row(waited, round);
      if (least && no_sooner(next, *least)) {
        return std::nullopt;
      }
    }
    return next;
  };
  const auto place = [&](std::uint32_t round) {
    for (const std::size_t index : members[round]) {
      timeline.place(index, timeline.offset_of(index));
    }
  };
  // A round may come once every round it depends on has.
  std::vector<std::uint32_t> waiting_for(count, 0);
  std::vector<std::vector<std::uint32_t>> unblocks(count);
  for (const Conflict& conflict : conflicts) {
    if (rounds[conflict.earlier] != rounds[conflict.later]) {
      ++waiting_for[rounds[conflict.later]];
      unblocks[rounds[conflict.earlier]].push_back(rounds[conflict.later]);
    }
  }
  std::vector<bool> placed(count, false);
  std::vector<std::uint32_t> order;
  order.reserve(count);
  const auto take = [&](std::uint32_t round) {
    place(round);
    placed[round] = true;
    order.push_back(round);
    for (const std::uint32_t later : unblocks[round]) {
      --waiting_for[later];
    }
  };
  take(first);
  while (order.size() < count) {
    std::uint32_t best = count;
    std::optional<NextRound> least;
    for (std::uint32_t round = 0; round < count; ++round) {
      if (placed[round] || waiting_for[round] != 0) {
        continue;
      }
      if (const std::optional<NextRound> next = next_round(round, least)) {
        best = round;
        least = next;
      }
    }
    take(best);
  }
  return order;
}

/// The rounds that depend on no other, in order.
std::vector<std::uint32_t> free_rounds(std::span<const std::uint32_t> rounds,
                                       std::span<const Conflict> conflicts) {
  std::vector<bool> depends(round_count(rounds), false);
  for (const Conflict& conflict : conflicts) {
    if (rounds[conflict.earlier] != rounds[conflict.later]) {
      depends[rounds[conflict.later]] = true;
    }
  }
  std::vector<std::uint32_t> free;
  for (std::uint32_t round = 0; round < depends.size(); ++round) {
    if (!depends[round]) {
      free.push_back(round);
    }
  }
  return free;
}

/// The most pairs of transfers on one slot, summed over the slots, for which the graph of the
/// transfers that may not share a round is built, and the most transfers times rounds that its
/// search weighs: broadcasts to every tile in blocks of 256 tiles, 408 transfers in 77 rounds,
/// have 6.8 million pairs and 31,416 transfers times rounds.
constexpr std::uint64_t ROUND_CONFLICT_PAIRS_MOST = std::uint64_t{1} << 24;
constexpr std::uint64_t TABU_WEIGHTS_MOST = std::uint64_t{1} << 20;
/// The steps the searches for colourings in fewer rounds may take in all, per receiver row: a
/// model of the rounds takes about one per row. A search that finds one takes few (broadcasts
/// to every tile, 408 transfers, seed 4: 76 rounds to 74 in some 1100 moves), one that finds
/// none takes all that are left. On those broadcasts, seeds 1 to 6, 16 to 256 per row found the
/// same colourings; 4 missed two of them.
constexpr std::uint64_t TABU_WORK_PER_ROW = 64;

/// `best` in one round fewer at a time, as long as the tabu search finds such a colouring, down
/// to the fewest rounds that the busiest slot and the largest set of transfers that all meet
/// allow; each kept where its model ends sooner than `shortest`.
void take_fewer_rounds(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                       std::span<const std::uint32_t> not_before,
                       std::span<const Conflict> conflicts, std::uint16_t tile_count,
                       std::uint32_t fewest, std::vector<std::uint32_t>& best,
                       std::uint64_t& shortest, FixedSequence& sequence) {
  std::vector<std::uint32_t> rounds = best;
  std::uint32_t count = round_count(rounds);
  if (count <= fewest || std::uint64_t{count} * tiles.size() > TABU_WEIGHTS_MOST) {
    return;
  }
  const std::optional<RoundConflicts> graph =
      RoundConflicts::of(tiles, conflicts, tile_count, ROUND_CONFLICT_PAIRS_MOST);
  if (!graph) {
    return;
  }
  std::uint64_t work = TABU_WORK_PER_ROW * std::max<std::uint64_t>(receiver_rows(rows), 1);
  for (const std::uint32_t least = std::max(fewest, graph->clique()); count > least; --count) {
    std::optional<std::vector<std::uint32_t>> fewer =
        colour_in_fewer_rounds(*graph, conflicts, std::move(rounds), count - 1, work, sequence);
    if (!fewer) {
      return;
    }
    const std::uint64_t length =
        estimate_rounds(tiles, rows, not_before, *fewer, tile_count).length;
    if (length < shortest) {
      shortest = length;
      best = *fewer;
    }
    rounds = *std::move(fewer);
  }
}

}  // namespace

void slots_of(const TransferTiles& tiles, std::uint16_t tile_count,
              std::vector<std::uint32_t>& slots) {
  const auto receiving = [tile_count](std::uint16_t tile) {
    return std::uint32_t{tile_count} + tile;
  };
  slots.clear();
  slots.push_back(tiles.sender);
  for (const std::uint16_t tile : tiles.reserved) {
    slots.push_back(tile);
    slots.push_back(receiving(tile));
  }
  for (const std::uint16_t tile : tiles.receivers) {
    slots.push_back(receiving(tile));
  }
}

ModelledRounds order_rounds(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                            std::span<const std::uint32_t> not_before,
                            std::span<const Conflict> conflicts, const ModelledRounds& coloured,
                            std::uint16_t tile_count, unsigned evaluations) {
  const std::span<const std::uint32_t> rounds = coloured.rounds;
  const std::uint32_t count = round_count(rounds);
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0U);
  std::uint64_t shortest = coloured.length;
  std::vector<std::uint32_t> tried;
  std::vector<std::uint32_t> position;
  std::vector<std::uint32_t> renumbered;
  // Chained from the first few rounds free of dependencies, by each rule in turn, as often as
  // the chainings' weight allows.
  const std::uint64_t chain_weight = std::max<std::uint64_t>(receiver_rows(rows) * count, 1);
  const std::vector<std::uint32_t> firsts = free_rounds(rounds, conflicts);
  std::uint64_t chainings = count > 2 && evaluations != 0
                                ? std::min(CHAININGS_MOST, CHAINED_ROW_ROUNDS_MOST / chain_weight)
                                : 0;
  for (std::size_t at = 0; at < firsts.size() && chainings != 0; ++at) {
    for (const ChainRule rule : {ChainRule::LeastWait, ChainRule::SoonestStart}) {
      if (chainings == 0) {
        break;
      }
      --chainings;
      tried = chained_round_order(tiles, rows, not_before, rounds, conflicts, tile_count,
                                  firsts[at], rule);
      renumber(rounds, tried, position, renumbered);
      const std::uint64_t length =
          estimate_rounds(tiles, rows, not_before, renumbered, tile_count).length;
      if (length < shortest) {
        shortest = length;
        order.swap(tried);
      }
    }
  }
  // First improvement: each move that ends the model sooner is kept at once, and the moves
  // after it start from it. A pass without one is a local optimum.
  for (bool improved = true; improved && evaluations != 0;) {
    improved = false;
    for (std::uint32_t from = 0; from < count && evaluations != 0; ++from) {
      for (std::uint32_t to = 0; to < count && evaluations != 0; ++to) {
        if (to == from) {
          continue;
        }
        tried = order;
        const auto first = tried.begin() + std::min(from, to);
        const auto last = tried.begin() + std::max(from, to) + 1;
        // The round at `from` moves to `to`, the rounds between one place towards `from`.
        if (from < to) {
          std::rotate(first, first + 1, last);
        } else {
          std::rotate(first, last - 1, last);
        }
        renumber(rounds, tried, position, renumbered);
        --evaluations;
        if (!keeps_dependencies(renumbered, conflicts)) {
          continue;
        }
        const std::uint64_t length =
            estimate_rounds(tiles, rows, not_before, renumbered, tile_count).length;
        if (length < shortest) {
          shortest = length;
          order.swap(tried);
          improved = true;
        }
      }
    }
  }
  renumber(rounds, order, position, renumbered);
  return {std::move(renumbered), shortest};
}

std::vector<std::uint32_t> assign_rounds(std::span<const TransferTiles> tiles,
                                         std::span<const std::uint32_t> words,
                                         std::span<const Conflict> conflicts,
                                         std::uint16_t tile_count) {
  return first_fit_rounds(tiles, words, conflicts, tile_count);
}

ModelledRounds recolour_rounds(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                               std::span<const std::uint32_t> not_before,
                               std::span<const Conflict> conflicts,
                               std::vector<std::uint32_t> rounds, std::uint16_t tile_count,
                               unsigned recolourings, unsigned orderings) {
  if (rounds.empty()) {
    return {};
  }
  const CompactTiles compact = compact_tiles(tiles, tile_count);
  std::uint64_t shortest =
      estimate_rounds(compact.tiles, rows, not_before, rounds, compact.count).length;
  const std::uint32_t fewest = busiest_slot(compact.tiles, compact.count);
  if (round_count(rounds) <= fewest) {
    return {std::move(rounds), shortest};
  }
  std::vector<std::uint32_t> best = rounds;
  FixedSequence sequence;
  std::vector<std::uint64_t> rank(rounds.size());
  const auto recolour = [&](unsigned times) {
    for (unsigned attempt = 0; attempt < times; ++attempt) {
      // The rounds in a drawn order, the first taken first, and within a round in a drawn
      // order too: taken in description order every time, the transfers of a round fell the
      // same way, and on broadcasts to every tile 64 re-colourings often stayed at 10 rounds
      // where 9 do.
      const std::uint32_t count = round_count(rounds);
      const std::vector<std::uint32_t> position = sequence.permutation(count);
      for (std::size_t index = 0; index < rounds.size(); ++index) {
        rank[index] =
            std::uint64_t{count - position[rounds[index]]} << 32U | sequence.next() >> 32U;
      }
      rounds = first_fit_rounds(std::span<const TransferTiles>(compact.tiles),
                                std::span<const std::uint64_t>(rank), conflicts, compact.count);
      const std::uint64_t length =
          estimate_rounds(compact.tiles, rows, not_before, rounds, compact.count).length;
      if (length < shortest) {
        shortest = length;
        best = rounds;
      }
    }
  };
  recolour(recolourings);
  // Still more than one round above the fewest, but within half of them again, the colourings
  // have likely strayed from a near one: as many again from the best. Broadcasts to every tile
  // in blocks, seeds 1 to 24: four phases of 41 or 48 that stayed at 1.23 to 1.28 times the
  // lower bound came to 1.13 to 1.16, the others as they were. Broadcasts to random tiles, whose
  // rounds are far above the fewest, are not coloured again.
  const std::uint32_t count = round_count(best);
  if (count > fewest + 1 && count <= fewest + fewest / 2) {
    rounds = best;
    recolour(recolourings);
  }
  take_fewer_rounds(compact.tiles, rows, not_before, conflicts, compact.count, fewest, best,
                    shortest, sequence);
  return order_rounds(compact.tiles, rows, not_before, conflicts, {std::move(best), shortest},
                      compact.count, orderings);
}

RoundsEstimate estimate_rounds(std::span<const TransferTiles> tiles, std::span<const RowSpans> rows,
                               std::span<const std::uint32_t> not_before,
                               std::span<const std::uint32_t> round, std::uint16_t tile_count) {
  RoundsEstimate estimate;
  if (round.empty()) {
    return estimate;
  }
  // Transfers by round, each round in description order: a counting sort.
  std::vector<std::size_t> first(std::size_t{*std::ranges::max_element(round)} + 2, 0);
  for (const std::uint32_t r : round) {
    ++first[std::size_t{r} + 1];
  }
  for (std::size_t r = 1; r < first.size(); ++r) {
    first[r] += first[r - 1];
  }
  std::vector<std::size_t> by_round(round.size());
  for (std::size_t index = 0; index < round.size(); ++index) {
    by_round[first[round[index]]++] = index;
  }

  // What each tile's streams and messages take end to end, and their shortest tails.
  struct Load {
    std::uint64_t receiving = 0;
    std::uint64_t sending = 0;
    std::uint64_t receive_tail = UINT64_MAX;
    std::uint64_t send_tail = UINT64_MAX;
  };
  std::vector<Load> state(tile_count);
  RoundsTimeline timeline(tiles, rows, not_before, tile_count);
  for (const std::size_t index : by_round) {
    const TransferTiles& transfer = tiles[index];
    const RowSpans& row = rows[index];
    const std::uint64_t offset = timeline.offset_of(index);
    timeline.place(index, offset);
    Load& sender = state[transfer.sender];
    sender.sending += row.send_end - std::min(row.send_start, row.send_end);
    sender.send_tail =
        std::min<std::uint64_t>(sender.send_tail, after(row.sender_horizon, row.send_end));
    estimate.length = std::max(estimate.length, offset + row.sender_horizon);
    for (std::size_t i = 0; i < timeline.receivers(index); ++i) {
      const ReceiveSpan& receive = row.receives[i];
      Load& tile = state[transfer.receivers[i]];
      tile.receiving += after(receive.source_end, receive.source_start);
      tile.receive_tail =
          std::min<std::uint64_t>(tile.receive_tail, after(receive.horizon, receive.source_end));
      estimate.length = std::max(estimate.length, offset + receive.horizon);
    }
  }
  for (const Load& tile : state) {
    if (tile.receiving != 0) {
      estimate.busiest = std::max(estimate.busiest, tile.receiving + tile.receive_tail);
    }
    if (tile.sending != 0) {
      estimate.busiest = std::max(estimate.busiest, tile.sending + tile.send_tail);
    }
  }
  return estimate;
}

}  // namespace vantle_exchange::detail
