#include "phase/rounds.hpp"

#include <algorithm>
#include <bit>

#include "phase/dependency_graph.hpp"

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

std::vector<std::uint32_t> assign_rounds(std::span<const TransferTiles> tiles,
                                         std::span<const std::uint32_t> words,
                                         std::span<const Conflict> conflicts,
                                         std::uint16_t tile_count) {
  RoundUse use(tile_count);
  std::vector<std::uint32_t> rounds(tiles.size(), 0);
  std::vector<std::uint32_t> slots;
  visit_by_priority(words, conflicts, [&](std::size_t index) {
    // After the rounds of the transfers it depends on.
    std::uint32_t earliest = 0;
    for (const Conflict& conflict :
         std::ranges::equal_range(conflicts, index, {}, &Conflict::later)) {
      earliest = std::max(earliest, std::min(rounds[conflict.earlier] + 1, ROUND_LIMIT));
    }
    slots_of(use, tiles[index], slots);
    const std::uint32_t round = use.first_open(slots, earliest);
    rounds[index] = round;
    if (round < ROUND_LIMIT) {
      use.take(slots, round);
    }
  });
  return rounds;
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

  struct Tile {
    std::uint64_t source_end = 0;
    std::uint64_t payload_end = 0;
    std::uint64_t send_end = 0;
    std::uint64_t horizon = 0;
    // What the tile's streams and messages take end to end, and their shortest tails.
    std::uint64_t receiving = 0;
    std::uint64_t sending = 0;
    std::uint64_t receive_tail = UINT64_MAX;
    std::uint64_t send_tail = UINT64_MAX;
  };
  std::vector<Tile> state(tile_count);
  const auto after = [](std::uint64_t end, std::uint32_t start) {
    return end > start ? end - start : 0;
  };
  for (const std::size_t index : by_round) {
    const TransferTiles& transfer = tiles[index];
    const RowSpans& row = rows[index];
    std::uint64_t offset = not_before[index];
    offset = std::max(offset, after(state[transfer.sender].send_end, row.send_start));
    for (const std::uint16_t tile : transfer.reserved) {
      offset = std::max(offset, state[tile].horizon);
    }
    for (std::size_t i = 0; i < row.receives.size() && i < transfer.receivers.size(); ++i) {
      const Tile& tile = state[transfer.receivers[i]];
      offset = std::max({offset, after(tile.source_end, row.receives[i].source_start),
                         after(tile.payload_end, row.receives[i].pointer)});
    }
    Tile& sender = state[transfer.sender];
    sender.send_end = offset + row.send_end;
    sender.horizon = std::max(sender.horizon, offset + row.sender_horizon);
    sender.sending += row.send_end - std::min(row.send_start, row.send_end);
    sender.send_tail =
        std::min<std::uint64_t>(sender.send_tail, after(row.sender_horizon, row.send_end));
    estimate.length = std::max(estimate.length, offset + row.sender_horizon);
    for (const std::uint16_t tile : transfer.reserved) {
      state[tile].horizon = std::max(state[tile].horizon, offset + row.sender_horizon);
    }
    for (std::size_t i = 0; i < row.receives.size() && i < transfer.receivers.size(); ++i) {
      const ReceiveSpan& receive = row.receives[i];
      Tile& tile = state[transfer.receivers[i]];
      tile.source_end = offset + receive.source_end;
      tile.payload_end = offset + receive.payload_end;
      tile.horizon = std::max(tile.horizon, offset + receive.horizon);
      tile.receiving += after(receive.source_end, receive.source_start);
      tile.receive_tail =
          std::min<std::uint64_t>(tile.receive_tail, after(receive.horizon, receive.source_end));
      estimate.length = std::max(estimate.length, offset + receive.horizon);
    }
  }
  for (const Tile& tile : state) {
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
