#include "phase/rounds.hpp"

#include <algorithm>
#include <bit>

namespace vantle_exchange::detail {
namespace {

constexpr std::uint64_t FULL = ~std::uint64_t{0};

/// For every tile, the rounds in which it sends and those in which it receives, one bit each.
class RoundUse {
 public:
  explicit RoundUse(std::uint16_t tiles)
      : used_(2U * std::size_t{tiles}), first_open_(2U * std::size_t{tiles}, 0), tiles_(tiles) {}

  std::uint32_t send_slot(std::uint16_t tile) const { return tile; }
  std::uint32_t receive_slot(std::uint16_t tile) const { return std::uint32_t{tiles_} + tile; }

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
  std::uint16_t tiles_;
};

/// The slots a transfer takes: its sender's send slot, each receiver's receive slot, and both
/// slots of a reserved tile.
void slots_of(const RoundUse& use, const TransferTiles& tiles, std::vector<std::uint32_t>& slots) {
  slots.clear();
  slots.push_back(use.send_slot(tiles.sender));
  for (const std::uint16_t tile : tiles.reserved) {
    slots.push_back(use.send_slot(tile));
    slots.push_back(use.receive_slot(tile));
  }
  for (const std::uint16_t tile : tiles.receivers) {
    slots.push_back(use.receive_slot(tile));
  }
}

}  // namespace

Rounds assign_rounds(std::span<const TransferTiles> tiles, std::span<const std::uint32_t> words,
                     std::span<const Conflict> conflicts, std::uint16_t tile_count) {
  const std::size_t count = tiles.size();
  // Longest first, ties in description order; a transfer is ready once all it depends on has a
  // round. The conflicts come ordered by the later transfer.
  const auto later = [&](std::size_t left, std::size_t right) {
    return words[left] != words[right] ? words[left] < words[right] : left > right;
  };
  std::vector<std::uint32_t> waiting(conflicts.empty() ? 0 : count, 0);
  std::vector<std::size_t> releases_first(conflicts.empty() ? 0 : count + 1, 0);
  std::vector<std::size_t> releases(conflicts.size());
  for (const Conflict& conflict : conflicts) {
    ++waiting[conflict.later];
    ++releases_first[conflict.earlier + 1];
  }
  for (std::size_t i = 1; i < releases_first.size(); ++i) {
    releases_first[i] += releases_first[i - 1];
  }
  {
    std::vector<std::size_t> next(releases_first.begin(), releases_first.empty()
                                                              ? releases_first.end()
                                                              : releases_first.end() - 1);
    for (const Conflict& conflict : conflicts) {
      releases[next[conflict.earlier]++] = conflict.later;
    }
  }
  std::vector<std::size_t> ready;
  ready.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    if (waiting.empty() || waiting[index] == 0) {
      ready.push_back(index);
    }
  }
  std::ranges::make_heap(ready, later);

  RoundUse use(tile_count);
  Rounds rounds;
  rounds.round.assign(count, 0);
  std::vector<std::uint32_t> earliest(conflicts.empty() ? 0 : count, 0);
  std::vector<std::uint32_t> longest;
  std::vector<std::uint64_t> load(2U * std::size_t{tile_count}, 0);
  std::vector<std::uint32_t> slots;
  while (!ready.empty()) {
    std::ranges::pop_heap(ready, later);
    const std::size_t index = ready.back();
    ready.pop_back();
    slots_of(use, tiles[index], slots);
    const std::uint32_t round = use.first_open(slots, earliest.empty() ? 0 : earliest[index]);
    rounds.round[index] = round;
    if (round < ROUND_LIMIT) {
      use.take(slots, round);
    }
    if (longest.size() <= round) {
      longest.resize(std::size_t{round} + 1, 0);
    }
    longest[round] = std::max(longest[round], words[index]);
    for (const std::uint32_t slot : slots) {
      rounds.busiest_words = std::max(rounds.busiest_words, load[slot] += words[index]);
    }
    if (conflicts.empty()) {
      continue;
    }
    for (std::size_t i = releases_first[index]; i < releases_first[index + 1]; ++i) {
      const std::size_t next = releases[i];
      earliest[next] = std::max(earliest[next], std::min(round + 1, ROUND_LIMIT));
      if (--waiting[next] == 0) {
        ready.push_back(next);
        std::ranges::push_heap(ready, later);
      }
    }
  }
  for (const std::uint32_t words_of_round : longest) {
    rounds.round_words += words_of_round;
  }
  return rounds;
}

}  // namespace vantle_exchange::detail
