#include "phase/fewer_rounds.hpp"

#include <algorithm>
#include <limits>

namespace vantle_exchange::detail {
namespace {

constexpr std::uint32_t NOT_LISTED = std::numeric_limits<std::uint32_t>::max();

/// Whether a draw of the sequence falls on one of `count` equal parts: a tie among `count`
/// moves so far is taken with equal chances.
bool one_in(std::uint64_t count, FixedSequence& sequence) {
  return ((sequence.next() >> 32U) * count) >> 32U == 0;
}

/// Each transfer's round and, per transfer and round, how many of its neighbours are in that
/// round; with the transfers that share their round with a neighbour listed, so that a move looks
/// at those alone.
class TabuColouring {
 public:
  TabuColouring(const RoundConflicts& graph, std::vector<std::uint32_t> rounds, std::uint32_t count)
      : graph_(graph),
        count_(count),
        rounds_(std::move(rounds)),
        met_(rounds_.size() * count, 0),
        listed_at_(rounds_.size(), NOT_LISTED),
        tabu_until_(rounds_.size() * count, 0) {
    for (std::size_t transfer = 0; transfer < rounds_.size(); ++transfer) {
      for (const std::uint32_t other : graph_.neighbours(transfer)) {
        ++met_[transfer * count_ + rounds_[other]];
      }
      clashes_ += met_own(transfer);
      relist(transfer);
    }
    clashes_ /= 2;
    fewest_clashes_ = clashes_;
  }

  std::uint64_t clashes() const { return clashes_; }
  std::vector<std::uint32_t> take_rounds() { return std::move(rounds_); }

  /// Makes the best move not forbidden (a move back to a round left within the last few moves
  /// is, unless it clashes less than ever before), and returns the work it took.
  std::uint64_t move(std::uint64_t step, FixedSequence& sequence) {
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    std::size_t chosen = rounds_.size();
    std::uint32_t to = 0;
    std::uint64_t ties = 0;
    for (const std::uint32_t transfer : listed_) {
      const std::uint32_t own = met_own(transfer);
      for (std::uint32_t round = 0; round < count_; ++round) {
        if (round == rounds_[transfer]) {
          continue;
        }
        // The clashes after the move: the transfer leaves its own and meets the round's.
        const std::uint64_t after = clashes_ - own + met_[transfer * count_ + round];
        if (tabu_until_[transfer * count_ + round] > step && after >= fewest_clashes_) {
          continue;
        }
        if (after < least) {
          least = after;
          chosen = transfer;
          to = round;
          ties = 1;
        } else if (after == least && one_in(++ties, sequence)) {
          chosen = transfer;
          to = round;
        }
      }
    }
    const std::uint64_t work = listed_.size() * std::uint64_t{count_};
    if (chosen == rounds_.size()) {
      return work + 1;
    }
    // A round left stays forbidden for about as many moves as there are transfers in conflict:
    // the usual tenure of tabu search for colourings.
    tabu_until_[chosen * count_ + rounds_[chosen]] =
        step + 1 + sequence.next() % 10 + listed_.size() * 6 / 10;
    reround(chosen, to);
    clashes_ = least;
    fewest_clashes_ = std::min(fewest_clashes_, clashes_);
    return work + graph_.neighbours(chosen).size();
  }

 private:
  std::uint32_t met_own(std::size_t transfer) const {
    return met_[transfer * count_ + rounds_[transfer]];
  }

  void reround(std::size_t transfer, std::uint32_t to) {
    const std::uint32_t from = rounds_[transfer];
    rounds_[transfer] = to;
    for (const std::uint32_t other : graph_.neighbours(transfer)) {
      --met_[other * count_ + from];
      ++met_[other * count_ + to];
      if (rounds_[other] == from || rounds_[other] == to) {
        relist(other);
      }
    }
    relist(transfer);
  }

  /// Lists the transfer where it shares its round with a neighbour, and only there.
  void relist(std::size_t transfer) {
    const bool clashing = met_own(transfer) != 0;
    std::uint32_t& at = listed_at_[transfer];
    if (clashing && at == NOT_LISTED) {
      at = static_cast<std::uint32_t>(listed_.size());
      listed_.push_back(static_cast<std::uint32_t>(transfer));
    } else if (!clashing && at != NOT_LISTED) {
      listed_at_[listed_.back()] = at;
      listed_[at] = listed_.back();
      listed_.pop_back();
      at = NOT_LISTED;
    }
  }

  const RoundConflicts& graph_;
  std::uint32_t count_;
  std::vector<std::uint32_t> rounds_;
  std::vector<std::uint32_t> met_;
  std::vector<std::uint32_t> listed_;
  std::vector<std::uint32_t> listed_at_;
  std::vector<std::uint64_t> tabu_until_;
  std::uint64_t clashes_ = 0;
  std::uint64_t fewest_clashes_ = 0;
};

/// `rounds` (each below `count + 1`) without their smallest round: it swaps numbers with the
/// last, whose transfers each go to the round where they meet fewest others.
std::vector<std::uint32_t> without_smallest_round(const RoundConflicts& graph,
                                                  std::vector<std::uint32_t> rounds,
                                                  std::uint32_t count) {
  std::vector<std::uint32_t> sizes(std::size_t{count} + 1, 0);
  for (const std::uint32_t round : rounds) {
    ++sizes[round];
  }
  const auto smallest = static_cast<std::uint32_t>(std::ranges::min_element(sizes) - sizes.begin());
  for (std::uint32_t& round : rounds) {
    round = round == smallest ? count : round == count ? smallest : round;
  }
  std::vector<std::uint32_t> met(count);
  for (std::size_t transfer = 0; transfer < rounds.size(); ++transfer) {
    if (rounds[transfer] != count) {
      continue;
    }
    std::ranges::fill(met, 0U);
    for (const std::uint32_t other : graph.neighbours(transfer)) {
      if (rounds[other] < count) {
        ++met[rounds[other]];
      }
    }
    rounds[transfer] = static_cast<std::uint32_t>(std::ranges::min_element(met) - met.begin());
  }
  return rounds;
}

/// The rounds renumbered so that every transfer comes after those it depends on, or nothing
/// where a dependency runs each way between two rounds.
std::optional<std::vector<std::uint32_t>> in_dependency_order(std::vector<std::uint32_t> rounds,
                                                              std::uint32_t count,
                                                              std::span<const Conflict> conflicts) {
  std::vector<std::uint32_t> waiting(count, 0);
  std::vector<std::vector<std::uint32_t>> unblocks(count);
  for (const Conflict& conflict : conflicts) {
    ++waiting[rounds[conflict.later]];
    unblocks[rounds[conflict.earlier]].push_back(rounds[conflict.later]);
  }
  std::vector<std::uint32_t> ready;
  for (std::uint32_t round = 0; round < count; ++round) {
    if (waiting[round] == 0) {
      ready.push_back(round);
    }
  }
  std::vector<std::uint32_t> position(count, 0);
  for (std::uint32_t at = 0; at < ready.size(); ++at) {
    position[ready[at]] = at;
    for (const std::uint32_t later : unblocks[ready[at]]) {
      if (--waiting[later] == 0) {
        ready.push_back(later);
      }
    }
  }
  if (ready.size() != count) {
    return std::nullopt;
  }
  for (std::uint32_t& round : rounds) {
    round = position[round];
  }
  return rounds;
}

}  // namespace

std::optional<RoundConflicts> RoundConflicts::of(std::span<const TransferTiles> tiles,
                                                 std::span<const Conflict> conflicts,
                                                 std::uint16_t tile_count,
                                                 std::uint64_t most_pairs) {
  // The transfers on each slot, in order: a counting sort.
  std::vector<std::uint32_t> slot_first(2U * std::size_t{tile_count} + 1, 0);
  std::vector<std::uint32_t> slots;
  for (const TransferTiles& transfer : tiles) {
    slots_of(transfer, tile_count, slots);
    for (const std::uint32_t slot : slots) {
      ++slot_first[slot + 1];
    }
  }
  std::uint64_t pairs = 0;
  for (std::size_t slot = 1; slot < slot_first.size(); ++slot) {
    pairs += std::uint64_t{slot_first[slot]} * slot_first[slot];
    slot_first[slot] += slot_first[slot - 1];
  }
  if (pairs > most_pairs) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> on_slot(slot_first.back());
  std::vector<std::uint32_t> filled(slot_first.begin(), slot_first.end() - 1);
  for (std::uint32_t index = 0; index < tiles.size(); ++index) {
    slots_of(tiles[index], tile_count, slots);
    for (const std::uint32_t slot : slots) {
      on_slot[filled[slot]++] = index;
    }
  }
  std::vector<std::vector<std::uint32_t>> dependent(tiles.size());
  for (const Conflict& conflict : conflicts) {
    dependent[conflict.earlier].push_back(conflict.later);
    dependent[conflict.later].push_back(conflict.earlier);
  }
  RoundConflicts graph;
  graph.first_.reserve(tiles.size() + 1);
  graph.first_.push_back(0);
  std::vector<std::uint32_t> seen_by(tiles.size(), NOT_LISTED);
  for (std::uint32_t index = 0; index < tiles.size(); ++index) {
    seen_by[index] = index;
    const auto meet = [&](std::uint32_t other) {
      if (seen_by[other] != index) {
        seen_by[other] = index;
        graph.neighbours_.push_back(other);
      }
    };
    slots_of(tiles[index], tile_count, slots);
    for (const std::uint32_t slot : slots) {
      std::ranges::for_each(on_slot.begin() + slot_first[slot],
                            on_slot.begin() + slot_first[slot + 1], meet);
    }
    std::ranges::for_each(dependent[index], meet);
    std::sort(graph.neighbours_.begin() + graph.first_.back(), graph.neighbours_.end());
    graph.first_.push_back(static_cast<std::uint32_t>(graph.neighbours_.size()));
  }
  return graph;
}

std::uint32_t RoundConflicts::clique() const {
  if (size() == 0) {
    return 0;
  }
  std::vector<std::uint32_t> by_degree(size());
  for (std::uint32_t index = 0; index < size(); ++index) {
    by_degree[index] = index;
  }
  std::ranges::stable_sort(by_degree, std::greater<>{},
                           [&](std::uint32_t index) { return neighbours(index).size(); });
  std::vector<std::uint32_t> clique{by_degree.front()};
  for (const std::uint32_t candidate : by_degree) {
    const std::span<const std::uint32_t> met = neighbours(candidate);
    if (std::ranges::all_of(clique, [&](std::uint32_t member) {
          return std::ranges::binary_search(met, member);
        })) {
      clique.push_back(candidate);
    }
  }
  return static_cast<std::uint32_t>(clique.size());
}

std::optional<std::vector<std::uint32_t>> colour_in_fewer_rounds(
    const RoundConflicts& graph, std::span<const Conflict> conflicts,
    std::vector<std::uint32_t> rounds, std::uint32_t count, std::uint64_t& work,
    FixedSequence& sequence) {
  if (count == 0 || rounds.size() != graph.size() ||
      std::ranges::any_of(rounds, [&](std::uint32_t round) { return round > count; })) {
    return std::nullopt;
  }
  TabuColouring colouring(graph, without_smallest_round(graph, std::move(rounds), count), count);
  for (std::uint64_t step = 0; colouring.clashes() != 0; ++step) {
    if (work == 0) {
      return std::nullopt;
    }
    work -= std::min(work, colouring.move(step, sequence));
  }
  return in_dependency_order(colouring.take_rounds(), count, conflicts);
}

}  // namespace vantle_exchange::detail
