// Packing a phase on the model of the builder: each transfer, those of the busiest tiles and the
// longest first and after those it depends on, at the first offset at which its message fits
// between its sender's and its window fits between the streams before and after it on every
// receiver. Checked against a reference that tries every offset in turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/seeded_generator.hpp"
#include "phase/byte_conflicts.hpp"
#include "phase/key_order.hpp"
#include "phase/model_rows.hpp"
#include "phase/packing.hpp"
#include "phase/prepare.hpp"
#include "phase/rounds.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "workloads.hpp"

namespace vantle_exchange {
namespace {

using checks::SeededGenerator;
using detail::Conflict;
using detail::ReceiveControl;
using detail::ReceiveSpan;
using detail::RowSpans;
using detail::TransferTiles;

/// Transfers on a handful of tiles with rows of drawn cycles, some of them depending on earlier
/// ones: the model reads nothing else.
struct ModelPhase {
  std::vector<std::uint16_t> senders;
  std::vector<std::vector<std::uint16_t>> receivers;
  // A paired send's partner, where it has one.
  std::vector<std::vector<std::uint16_t>> reserved;
  std::vector<std::vector<ReceiveSpan>> receives;
  // Each receive's controls: its mux selection, its pointer control and its mux teardown.
  std::vector<std::vector<std::vector<ReceiveControl>>> controls;
  std::vector<RowSpans> rows;
  std::vector<std::uint32_t> not_before;
  std::vector<std::uint32_t> words;
  std::vector<Conflict> conflicts;

  std::vector<TransferTiles> tiles() const {
    std::vector<TransferTiles> result;
    for (std::size_t i = 0; i < senders.size(); ++i) {
      result.push_back({senders[i], reserved[i], receivers[i]});
    }
    return result;
  }
};

/// How large the drawn phases are.
struct Shape {
  std::uint16_t tiles;
  std::size_t most_transfers;
  std::size_t most_receivers;
  std::uint32_t most_words;
  // One transfer in this many reserves a partner tile; none where 0.
  std::uint32_t paired_one_in = 0;
};

ModelPhase draw_phase(SeededGenerator& random, const Shape& shape) {
  const std::uint16_t TILES = shape.tiles;
  ModelPhase phase;
  const std::size_t count = random.size_inclusive(1, shape.most_transfers);
  for (std::size_t i = 0; i < count; ++i) {
    phase.senders.push_back(random.u16(0, TILES));
    std::vector<std::uint16_t> to;
    const std::size_t receivers = random.size_inclusive(1, shape.most_receivers);
    while (to.size() < receivers) {
      const std::uint16_t tile = random.u16(0, TILES);
      if (tile != phase.senders.back() && std::ranges::count(to, tile) == 0) {
        to.push_back(tile);
      }
    }
    phase.words.push_back(random.u32_inclusive(1, shape.most_words));
    std::vector<ReceiveSpan> receives;
    for (std::size_t r = 0; r < to.size(); ++r) {
      // The mux is held for the words; the pointer control may come before or after the last
      // word, as it does for short and long streams.
      ReceiveSpan receive;
      receive.source_start = random.u32(0, 40);
      receive.source_end = receive.source_start + phase.words.back();
      receive.pointer = random.u32(0, 80);
      receive.payload_end = receive.source_start + phase.words.back() + random.u32(0, 20);
      receive.horizon = std::max(receive.source_end, receive.payload_end) + random.u32(0, 8);
      receives.push_back(receive);
    }
    std::vector<std::vector<ReceiveControl>> controls;
    for (const ReceiveSpan& receive : receives) {
      controls.push_back({{receive.source_start, ReceiveEventKind::OrdinarySource},
                          {receive.pointer, ReceiveEventKind::Pointer},
                          {receive.source_end, ReceiveEventKind::OrdinaryNeutral}});
    }
    phase.controls.push_back(std::move(controls));
    std::vector<std::uint16_t> partner;
    if (shape.paired_one_in != 0 && random.u32(0, shape.paired_one_in) == 0) {
      const std::uint16_t tile = random.u16(0, TILES);
      if (tile != phase.senders.back() && std::ranges::count(to, tile) == 0) {
        partner.push_back(tile);
      }
    }
    phase.reserved.push_back(std::move(partner));
    phase.receivers.push_back(std::move(to));
    phase.receives.push_back(std::move(receives));
    phase.not_before.push_back(random.u32(0, 4) == 0 ? random.u32(0, 200) : 0);
    // Some senders send nothing the model sees (an empty message).
    const std::uint32_t send_start = random.u32(0, 30);
    const std::uint32_t send_length = random.u32(0, 5) == 0 ? 0 : phase.words.back();
    phase.rows.push_back({send_start, send_start + send_length, send_start + send_length + 4, {}});
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      if (random.u32(0, 12) == 0) {
        const bool reads = random.u32(0, 2) == 0;
        phase.conflicts.push_back(Conflict{
            .earlier = static_cast<std::uint32_t>(earlier),
            .later = static_cast<std::uint32_t>(i),
            .first_byte = 0,
            .last_byte = 3,
            .earlier_row = reads ? detail::SENDER_ROW : 0,
            .later_row = reads ? 0 : detail::SENDER_ROW,
            .tile = 0,
            .kind = DependencyKind::ReadAfterWrite,
        });
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t r = 0; r < phase.receives[i].size(); ++r) {
      phase.receives[i][r].controls = phase.controls[i][r];
    }
    phase.rows[i].receives = phase.receives[i];
  }
  return phase;
}

/// Whether two transfers of the phase tie on chain and weight but not on round, so that the
/// round decides which goes first.
bool has_tie_between_rounds(const ModelPhase& phase, std::span<const std::uint32_t> rounds,
                            std::uint16_t tiles) {
  const auto ranks =
      detail::packing_ranks(phase.tiles(), phase.rows, phase.words, rounds, phase.conflicts, tiles);
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (ranks[i].chain == ranks[j].chain && ranks[i].weight == ranks[j].weight &&
          ranks[i].round != ranks[j].round) {
        return true;
      }
    }
  }
  return false;
}

/// When transfer `j` at `offset` is done with `tile`, if it has a row there or reserves it.
std::optional<std::uint64_t> over_on_tile(const ModelPhase& phase, std::size_t j,
                                          std::uint64_t offset, std::uint16_t tile) {
  if (phase.senders[j] == tile || std::ranges::count(phase.reserved[j], tile) != 0) {
    return offset + phase.rows[j].sender_horizon;
  }
  const auto at = std::ranges::find(phase.receivers[j], tile);
  if (at == phase.receivers[j].end()) {
    return std::nullopt;
  }
  return offset +
         phase.receives[j][static_cast<std::size_t>(at - phase.receivers[j].begin())].horizon;
}

/// The model's rule, offset by offset: the highest priority first among the transfers whose
/// dependencies are placed, each at the first offset from its bound at which no message overlaps
/// its sender's (each with its slack), its window keeps the chains of the streams before and after
/// it in each receiver's order of time, some order of the phase still takes every tile's streams
/// in time, every transfer after those it depends on and every reservation of a tile before every
/// row over there after it starts, no receive control shares a cycle with another stream's or
/// lands on a message's first two cycles, but for a selection on the teardown of the stream just
/// before it, and nothing lands in the two cycles in front of a row's own PIC and XPIC control on
/// one cycle, nor a message starts on it.
std::vector<std::uint64_t> reference_offsets(const ModelPhase& phase,
                                             std::span<const std::uint32_t> round,
                                             std::size_t& order_rejections) {
  const std::size_t count = phase.senders.size();
  std::vector<std::optional<std::uint64_t>> offsets(count);
  const auto message = [&](std::size_t i, std::uint64_t offset) {
    const RowSpans& row = phase.rows[i];
    const std::uint64_t length =
        row.send_end > row.send_start ? row.send_end - row.send_start + detail::SEND_SLACK : 0;
    return std::pair{offset + row.send_start, offset + row.send_start + length};
  };
  // Each tile's streams are in the order of time, and the phase's order is any order in which
  // every tile's streams follow each other in time, every transfer comes after those it
  // depends on, and every reservation of a tile comes before every row over on the tile after
  // it starts.
  // Whether the stream of `j` at `j_offset` comes before that of `i` at `offset` on a tile.
  const auto stream_before = [&](std::uint64_t j_offset, const ReceiveSpan& theirs,
                                 std::uint64_t offset, const ReceiveSpan& mine) {
    return j_offset + theirs.source_start < offset + mine.source_start;
  };
  const auto over_on = [&](std::size_t j, std::uint64_t offset, std::uint16_t tile) {
    return over_on_tile(phase, j, offset, tile);
  };
  // Of each placed transfer, the placed transfers that must follow it: those that depend on it,
  // on each of its receivers the one of the next stream, and on each tile it reserves those
  // over there after it starts. Found anew before each transfer is placed.
  std::vector<std::vector<std::size_t>> followers(count);
  const auto find_followers = [&] {
    for (std::size_t j = 0; j < count; ++j) {
      followers[j].clear();
    }
    for (const Conflict& conflict : phase.conflicts) {
      if (offsets[conflict.earlier] && offsets[conflict.later]) {
        followers[conflict.earlier].push_back(conflict.later);
      }
    }
    // Each tile's streams in the order of time: the transfer and its row there.
    std::size_t tile_count = 0;
    for (const auto& receivers : phase.receivers) {
      for (const std::uint16_t tile : receivers) {
        tile_count = std::max<std::size_t>(tile_count, tile + 1U);
      }
    }
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> streams(tile_count);
    for (std::size_t j = 0; j < count; ++j) {
      for (std::size_t r = 0; offsets[j] && r < phase.receivers[j].size(); ++r) {
        streams[phase.receivers[j][r]].emplace_back(j, r);
      }
    }
    for (auto& tile : streams) {
      std::ranges::sort(tile, [&](const auto& a, const auto& b) {
        return stream_before(*offsets[a.first], phase.receives[a.first][a.second],
                             *offsets[b.first], phase.receives[b.first][b.second]);
      });
      for (std::size_t k = 0; k + 1 < tile.size(); ++k) {
        followers[tile[k].first].push_back(tile[k + 1].first);
      }
    }
    for (std::size_t j = 0; j < count; ++j) {
      for (std::size_t k = 0; offsets[j] && k < count; ++k) {
        for (const std::uint16_t tile : phase.reserved[j]) {
          const auto over = offsets[k] ? over_on(k, *offsets[k], tile) : std::nullopt;
          if (k != j && over && *over > *offsets[j]) {
            followers[j].push_back(k);
          }
        }
      }
    }
  };
  // Whether transfer `i` at `offset` leaves such an order: no transfer of a stream after its own
  // on one of its receivers must come, along the tiles' streams and the dependencies of the
  // transfers placed so far, before one of a stream before its own or one it depends on.
  const auto keeps_an_order = [&](std::size_t i, std::uint64_t offset) {
    std::vector<bool> before(count, false);
    std::vector<bool> reached(count, false);
    std::vector<std::size_t> walk;
    for (const Conflict& conflict : phase.conflicts) {
      if (conflict.later == i) {
        before[conflict.earlier] = true;
      }
    }
    for (std::size_t r = 0; r < phase.receivers[i].size(); ++r) {
      for (std::size_t j = 0; j < count; ++j) {
        const auto at = std::ranges::find(phase.receivers[j], phase.receivers[i][r]);
        if (!offsets[j] || j == i || at == phase.receivers[j].end()) {
          continue;
        }
        const ReceiveSpan& theirs =
            phase.receives[j][static_cast<std::size_t>(at - phase.receivers[j].begin())];
        if (stream_before(*offsets[j], theirs, offset, phase.receives[i][r])) {
          before[j] = true;
        } else if (!reached[j]) {
          reached[j] = true;
          walk.push_back(j);
        }
      }
    }
    // On a tile that a placed transfer reserves, the transfer must come after it where its row
    // there is over after the reservation starts; on a tile the transfer reserves, every
    // placed transfer whose row there is over after it starts must come after it.
    for (std::size_t j = 0; j < count; ++j) {
      if (!offsets[j] || j == i) {
        continue;
      }
      for (const std::uint16_t tile : phase.reserved[j]) {
        const auto mine = over_on(i, offset, tile);
        if (mine && *mine > *offsets[j]) {
          before[j] = true;
        }
      }
      for (const std::uint16_t tile : phase.reserved[i]) {
        const auto theirs = over_on(j, *offsets[j], tile);
        if (theirs && *theirs > offset && !reached[j]) {
          reached[j] = true;
          walk.push_back(j);
        }
      }
    }
    // Every placed transfer that must follow one of those after.
    while (!walk.empty()) {
      const std::size_t j = walk.back();
      walk.pop_back();
      for (const std::size_t k : followers[j]) {
        if (!reached[k]) {
          reached[k] = true;
          walk.push_back(k);
        }
      }
    }
    for (std::size_t j = 0; j < count; ++j) {
      if (before[j] && reached[j]) {
        ++order_rejections;
        return false;
      }
    }
    return true;
  };
  // Whether a control at `cycle` on `tile` meets the first payload cycle of a placed message or
  // the one after.
  const auto on_message_start = [&](std::uint16_t tile, std::uint64_t cycle) {
    for (std::size_t j = 0; j < count; ++j) {
      const auto [other_start, other_end] = message(j, offsets[j].value_or(0));
      if (offsets[j] && phase.senders[j] == tile && other_end > other_start &&
          other_start <= cycle && cycle <= other_start + 1) {
        return true;
      }
    }
    return false;
  };
  // The cycles at which each row has a PIC and an XPIC control together.
  std::vector<std::vector<std::vector<std::uint64_t>>> pairs(count);
  for (std::size_t j = 0; j < count; ++j) {
    for (const std::vector<ReceiveControl>& controls : phase.controls[j]) {
      std::vector<std::uint64_t>& cycles = pairs[j].emplace_back();
      for (const ReceiveControl& one : controls) {
        for (const ReceiveControl& other : controls) {
          if (one.cycle == other.cycle && is_pic(one.kind) && !is_pic(other.kind)) {
            cycles.push_back(one.cycle);
          }
        }
      }
    }
  }
  const auto pairs_of = [&](std::size_t j, std::size_t r) -> const std::vector<std::uint64_t>& {
    return pairs[j][r];
  };
  // Whether a placed row on `tile` has such a pair from `first` to `last`.
  const auto pair_within = [&](std::uint16_t tile, std::uint64_t first, std::uint64_t last) {
    for (std::size_t j = 0; j < count; ++j) {
      for (std::size_t r = 0; offsets[j] && r < phase.receivers[j].size(); ++r) {
        for (const std::uint64_t cycle : pairs_of(j, r)) {
          if (phase.receivers[j][r] == tile && first <= *offsets[j] + cycle &&
              *offsets[j] + cycle <= last) {
            return true;
          }
        }
      }
    }
    return false;
  };
  // Whether a placed control, or a placed message's start or the end of its payload, lands on
  // `tile` in the two cycles in front of `cycle`, or a placed message starts on it.
  const auto crowds_pair = [&](std::uint16_t tile, std::uint64_t cycle) {
    const std::uint64_t lead = cycle > 2 ? cycle - 2 : 0;
    for (std::size_t j = 0; j < count; ++j) {
      if (!offsets[j]) {
        continue;
      }
      const RowSpans& row = phase.rows[j];
      if (phase.senders[j] == tile && row.send_end > row.send_start) {
        const std::uint64_t start = *offsets[j] + row.send_start;
        const std::uint64_t end = *offsets[j] + row.send_end;
        if ((lead <= start && start <= cycle) || (lead <= end && end < cycle)) {
          return true;
        }
      }
      for (std::size_t r = 0; r < phase.receivers[j].size(); ++r) {
        for (const ReceiveControl& control : phase.controls[j][r]) {
          if (phase.receivers[j][r] == tile && lead <= *offsets[j] + control.cycle &&
              *offsets[j] + control.cycle < cycle) {
            return true;
          }
        }
      }
    }
    return false;
  };
  const auto fits = [&](std::size_t i, std::uint64_t offset) {
    const auto [start, end] = message(i, offset);
    const std::uint64_t payload_end = offset + phase.rows[i].send_end;
    if (end > start && (pair_within(phase.senders[i], start, start + 2) ||
                        pair_within(phase.senders[i], payload_end + 1, payload_end + 2))) {
      return false;
    }
    for (std::size_t j = 0; j < count; ++j) {
      if (!offsets[j] || j == i) {
        continue;
      }
      if (phase.senders[j] == phase.senders[i] && end > start) {
        const auto [other_start, other_end] = message(j, *offsets[j]);
        if (other_end > other_start && other_start < end && start < other_end) {
          return false;
        }
      }
      // Its message's first two payload cycles take no control of a stream on its sender.
      for (std::size_t r = 0; r < phase.receivers[j].size(); ++r) {
        for (const ReceiveControl& control : phase.controls[j][r]) {
          const std::uint64_t cycle = *offsets[j] + control.cycle;
          if (end > start && phase.receivers[j][r] == phase.senders[i] && start <= cycle &&
              cycle <= start + 1) {
            return false;
          }
        }
      }
    }
    for (std::size_t r = 0; r < phase.receivers[i].size(); ++r) {
      const std::uint16_t tile = phase.receivers[i][r];
      const ReceiveSpan& mine = phase.receives[i][r];
      // The nearest streams before and after on the tile.
      std::optional<std::pair<std::size_t, std::size_t>> before;
      std::optional<std::pair<std::size_t, std::size_t>> after;
      for (std::size_t j = 0; j < count; ++j) {
        const auto at = std::ranges::find(phase.receivers[j], tile);
        if (!offsets[j] || j == i || at == phase.receivers[j].end()) {
          continue;
        }
        const auto row = static_cast<std::size_t>(at - phase.receivers[j].begin());
        const ReceiveSpan& theirs = phase.receives[j][row];
        const auto nearer = [&](const std::pair<std::size_t, std::size_t>& other, bool later) {
          const ReceiveSpan& span = phase.receives[other.first][other.second];
          return later ? stream_before(*offsets[other.first], span, *offsets[j], theirs)
                       : stream_before(*offsets[j], theirs, *offsets[other.first], span);
        };
        if (stream_before(*offsets[j], theirs, offset, mine)) {
          if (!before || nearer(*before, true)) {
            before = std::pair{j, row};
          }
        } else if (!after || nearer(*after, false)) {
          after = std::pair{j, row};
        }
      }
      if (before) {
        const ReceiveSpan& other = phase.receives[before->first][before->second];
        const std::uint64_t at = *offsets[before->first];
        if (offset + mine.source_start < at + other.source_end ||
            offset + mine.pointer < at + other.payload_end) {
          return false;
        }
      }
      if (after) {
        const ReceiveSpan& other = phase.receives[after->first][after->second];
        const std::uint64_t at = *offsets[after->first];
        if (at + other.source_start < offset + mine.source_end ||
            at + other.pointer < offset + mine.payload_end) {
          return false;
        }
      }
      for (const std::uint64_t cycle : pairs_of(i, r)) {
        if (crowds_pair(tile, offset + cycle)) {
          return false;
        }
      }
      for (const ReceiveControl& control : phase.controls[i][r]) {
        const std::uint64_t cycle = offset + control.cycle;
        if (on_message_start(tile, cycle) || pair_within(tile, cycle + 1, cycle + 2)) {
          return false;
        }
        for (std::size_t j = 0; j < count; ++j) {
          const auto at = std::ranges::find(phase.receivers[j], tile);
          if (!offsets[j] || j == i || at == phase.receivers[j].end()) {
            continue;
          }
          const auto row = static_cast<std::size_t>(at - phase.receivers[j].begin());
          for (const ReceiveControl& other : phase.controls[j][row]) {
            if (*offsets[j] + other.cycle != cycle) {
              continue;
            }
            const bool selects_as_released = control.kind == ReceiveEventKind::OrdinarySource &&
                                             other.kind == ReceiveEventKind::OrdinaryNeutral &&
                                             before && before->first == j &&
                                             cycle == offset + mine.source_start;
            const bool released_as_selected =
                control.kind == ReceiveEventKind::OrdinaryNeutral &&
                other.kind == ReceiveEventKind::OrdinarySource && after && after->first == j &&
                cycle == *offsets[j] + phase.receives[j][row].source_start;
            if (!selects_as_released && !released_as_selected) {
              return false;
            }
          }
        }
      }
    }
    return keeps_an_order(i, offset);
  };
  // The transfer's footprint (its words, and a quarter of the spread of its mux selections
  // where that spread is more than its words and it reserves no tile) times the words of the
  // busiest tile it sends from or receives on.
  std::vector<std::uint64_t> priority(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto load = [&](std::uint16_t tile, bool sends) {
      std::uint64_t words = 0;
      for (std::size_t j = 0; j < count; ++j) {
        const bool counts =
            sends ? phase.senders[j] == tile : std::ranges::count(phase.receivers[j], tile) != 0;
        words += counts ? phase.words[j] : 0;
      }
      return words;
    };
    std::uint64_t busiest = load(phase.senders[i], true);
    for (const std::uint16_t tile : phase.receivers[i]) {
      busiest = std::max(busiest, load(tile, false));
    }
    std::uint64_t footprint = phase.words[i];
    if (phase.reserved[i].empty() && !phase.receives[i].empty()) {
      std::uint32_t earliest = UINT32_MAX;
      std::uint32_t latest = 0;
      for (const ReceiveSpan& receive : phase.receives[i]) {
        earliest = std::min(earliest, receive.source_start);
        latest = std::max(latest, receive.source_start);
      }
      if (latest - earliest > phase.words[i]) {
        footprint += (latest - earliest) / 4;
      }
    }
    priority[i] = busiest * footprint;
  }
  // How many transfers the longest chain of dependencies after each transfer holds; a transfer
  // depends only on earlier ones in the description.
  std::vector<std::size_t> chain(count, 0);
  for (std::size_t i = count; i-- > 0;) {
    for (const Conflict& conflict : phase.conflicts) {
      if (conflict.earlier == i) {
        chain[i] = std::max(chain[i], chain[conflict.later] + 1);
      }
    }
  }
  // The longest chain first, then the highest weight, then the earliest round, then the lowest
  // index.
  const auto goes_before = [&](std::size_t i, std::size_t j) {
    if (chain[i] != chain[j]) {
      return chain[i] > chain[j];
    }
    return priority[i] != priority[j] ? priority[i] > priority[j] : round[i] < round[j];
  };
  for (std::size_t step = 0; step < count; ++step) {
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < count; ++i) {
      const bool ready = !offsets[i] && std::ranges::none_of(phase.conflicts, [&](const auto& c) {
        return c.later == i && !offsets[c.earlier];
      });
      if (ready && (!next || goes_before(i, *next))) {
        next = i;
      }
    }
    const std::size_t i = *next;
    std::uint64_t offset = phase.not_before[i];
    for (const Conflict& conflict : phase.conflicts) {
      if (conflict.later != i) {
        continue;
      }
      const std::uint64_t earlier = *offsets[conflict.earlier];
      const std::uint64_t done = earlier + (conflict.earlier_row == detail::SENDER_ROW
                                                ? phase.rows[conflict.earlier].send_end
                                                : phase.receives[conflict.earlier][0].horizon);
      const std::uint32_t start = conflict.later_row == detail::SENDER_ROW
                                      ? phase.rows[i].send_start
                                      : phase.receives[i][0].source_start;
      offset = std::max({offset, earlier, done > start ? done - start : 0});
    }
    find_followers();
    while (!fits(i, offset)) {
      ++offset;
    }
    offsets[i] = offset;
  }
  std::vector<std::uint64_t> result;
  for (const auto& offset : offsets) {
    result.push_back(*offset);
  }
  return result;
}

/// Whether packing's order of placement takes every transfer after those it depends on, every
/// tile's streams one after another in the order of time, and every reservation of a tile
/// before every row over on the tile after it starts.
bool keeps_the_order(const ModelPhase& phase, const detail::Packing& packing) {
  const auto& order = packing.order;
  const auto& offsets = packing.offsets;
  const auto first = [&](std::size_t j, std::size_t k) {
    return order[j] != order[k] ? order[j] < order[k] : j < k;
  };
  for (const Conflict& conflict : phase.conflicts) {
    if (!first(conflict.earlier, conflict.later)) {
      return false;
    }
  }
  for (std::size_t j = 0; j < offsets.size(); ++j) {
    for (std::size_t k = 0; k < offsets.size(); ++k) {
      for (std::size_t r = 0; j != k && r < phase.receivers[j].size(); ++r) {
        const auto at = std::ranges::find(phase.receivers[k], phase.receivers[j][r]);
        if (at == phase.receivers[k].end()) {
          continue;
        }
        const ReceiveSpan& theirs =
            phase.receives[k][static_cast<std::size_t>(at - phase.receivers[k].begin())];
        const std::uint64_t mine = std::uint64_t{offsets[j]} + phase.receives[j][r].source_start;
        const std::uint64_t other = std::uint64_t{offsets[k]} + theirs.source_start;
        if (mine < other && !first(j, k)) {
          return false;
        }
      }
      for (const std::uint16_t tile : phase.reserved[j]) {
        if (j == k) {
          continue;
        }
        const auto over = over_on_tile(phase, k, offsets[k], tile);
        if (over && *over > offsets[j] && !first(j, k)) {
          return false;
        }
      }
    }
  }
  return true;
}

// Small phases of mixed lengths, and longer ones of short transfers on a few tiles, whose
// receivers hold enough streams for the fit to skip over blocks of them; and small phases in
// which some transfers are paired sends that reserve a partner tile.
TEST(Packing, EachTransferAtTheFirstOffsetThatFits) {
  struct Case {
    Shape shape;
    int draws;
  };
  const Case cases[] = {{{6, 30, 3, 40}, 400}, {{4, 240, 2, 6}, 40}, {{6, 30, 3, 40, 3}, 300}};
  SeededGenerator random(17);
  std::size_t with_dependencies = 0;
  std::size_t with_chains = 0;
  std::size_t with_partners = 0;
  std::size_t with_ties = 0;
  std::size_t with_pairs = 0;
  // Offsets the reference refused only because no order of the phase would keep them.
  std::size_t order_rejections = 0;
  for (const auto& [shape, draws] : cases) {
    for (int draw = 0; draw < draws; ++draw) {
      const ModelPhase phase = draw_phase(random, shape);
      // A row whose pointer control shares a cycle with one of its mux controls.
      with_pairs += std::ranges::any_of(phase.receives, [](const auto& receives) {
        return std::ranges::any_of(receives, [](const ReceiveSpan& receive) {
          return receive.pointer == receive.source_start || receive.pointer == receive.source_end;
        });
      });
      with_dependencies += phase.conflicts.empty() ? 0U : 1U;
      // Chains of two or more dependencies, where taking the longest first changes the order.
      with_chains += std::ranges::any_of(phase.conflicts, [&](const Conflict& later) {
        return std::ranges::any_of(phase.conflicts, [&](const Conflict& earlier) {
          return earlier.later == later.earlier;
        });
      });
      with_partners +=
          std::ranges::count_if(phase.reserved, [](const auto& r) { return !r.empty(); }) > 1 ? 1U
                                                                                              : 0U;
      const std::vector<std::uint32_t> rounds =
          detail::assign_rounds(phase.tiles(), phase.words, phase.conflicts, shape.tiles);
      with_ties += has_tie_between_rounds(phase, rounds, shape.tiles);
      const detail::Packing packing =
          detail::pack_transfers(phase.tiles(), phase.rows, phase.not_before, phase.words, rounds,
                                 phase.conflicts, shape.tiles, 0);
      const std::vector<std::uint32_t>& packed = packing.offsets;
      const std::vector<std::uint64_t> expected =
          reference_offsets(phase, rounds, order_rejections);
      ASSERT_EQ(packed.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(packed[i], expected[i]) << "draw " << draw << " transfer " << i;
      }
      ASSERT_TRUE(keeps_the_order(phase, packing)) << "draw " << draw;
    }
  }
  EXPECT_GT(with_dependencies, 100u);
  EXPECT_GT(with_chains, 300u);
  EXPECT_GT(with_partners, 150u);
  EXPECT_GT(with_ties, 100u);
  EXPECT_GT(with_pairs, 200u) << with_pairs;
  EXPECT_GT(order_rejections, 1000u) << order_rejections;
}

// The model keeps cycles in 32 bits: a transfer whose rows would reach past the last cycle, and
// one that waits for it, come last, and the rest of the phase is packed as before.
TEST(Packing, TransfersPastTheLastCycleComeLast) {
  ModelPhase phase;
  const ReceiveSpan receive{.source_start = 10,
                            .source_end = 74,
                            .pointer = 20,
                            .payload_end = 80,
                            .horizon = 90,
                            .controls = {}};
  for (std::uint16_t sender = 0; sender < 3; ++sender) {
    phase.senders.push_back(sender);
    phase.receivers.push_back({3});
    phase.reserved.emplace_back();
    phase.receives.push_back({receive});
    phase.rows.push_back({5, 69, 75, {}});
    phase.words.push_back(64);
  }
  phase.not_before = {UINT32_MAX - 50, 0, 0};
  phase.conflicts.push_back(Conflict{.earlier = 0,
                                     .later = 1,
                                     .first_byte = 0,
                                     .last_byte = 3,
                                     .earlier_row = 0,
                                     .later_row = 0,
                                     .tile = 3,
                                     .kind = DependencyKind::WriteAfterWrite});
  for (std::size_t i = 0; i < 3; ++i) {
    phase.rows[i].receives = phase.receives[i];
  }
  const std::vector<std::uint32_t> rounds = {0, 1, 2};
  const auto packed = detail::pack_transfers(phase.tiles(), phase.rows, phase.not_before,
                                             phase.words, rounds, phase.conflicts, 4, 0)
                          .offsets;
  EXPECT_EQ(packed, (std::vector<std::uint32_t>{UINT32_MAX, UINT32_MAX, 0}));
}

/// When the model's phase ends: the last offset plus its transfer's longest row.
std::uint64_t model_length(const ModelPhase& phase, std::span<const std::uint32_t> offsets) {
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    std::uint32_t horizon = phase.rows[i].sender_horizon;
    for (const ReceiveSpan& receive : phase.receives[i]) {
      horizon = std::max(horizon, receive.horizon);
    }
    length = std::max(length, std::uint64_t{offsets[i]} + horizon);
  }
  return length;
}

// Packing again with the transfers that end the phase moved ahead never gives a longer model
// phase than the first packing, keeps every transfer after those it depends on, is the same on
// every run, and on most draws ends sooner.
TEST(Packing, ImprovementsEndTheModelNoLater) {
  const Shape shapes[] = {{6, 30, 3, 40}, {8, 120, 3, 12}, {6, 30, 3, 40, 3}};
  SeededGenerator random(29);
  std::size_t shorter = 0;
  for (const Shape& shape : shapes) {
    for (int draw = 0; draw < 100; ++draw) {
      const ModelPhase phase = draw_phase(random, shape);
      const std::vector<std::uint32_t> rounds =
          detail::assign_rounds(phase.tiles(), phase.words, phase.conflicts, shape.tiles);
      const auto pack = [&](unsigned improvements) {
        return detail::pack_transfers(phase.tiles(), phase.rows, phase.not_before, phase.words,
                                      rounds, phase.conflicts, shape.tiles, improvements)
            .offsets;
      };
      const auto first = pack(0);
      const auto improved = pack(8);
      ASSERT_EQ(improved, pack(8)) << "draw " << draw;
      const std::uint64_t length = model_length(phase, improved);
      ASSERT_LE(length, model_length(phase, first)) << "draw " << draw;
      shorter += length < model_length(phase, first) ? 1U : 0U;
      for (const Conflict& conflict : phase.conflicts) {
        ASSERT_GE(improved[conflict.later], improved[conflict.earlier]) << "draw " << draw;
      }
    }
  }
  // 159 to 192 of the 300 draws end sooner, over seeds 1 to 40.
  EXPECT_GT(shorter, 120u) << shorter;
}

// The model is the builder's own rules: placed in the order of their model offsets, each
// searched for from its model offset on, the transfers land where the model put them. Short
// multicasts crowd every tile with controls, random ones hold rows whose own two controls share
// a cycle, paired transfers reserve partners, long ones on 64 tiles fill each receiver with
// streams, the blocks of a halo or an all-to-all and the streams of a gather or a scatter meet
// back to back, and broadcasts reach hundreds of tiles at once. Where the model left out one of
// the builder's rules, a transfer would land later, and the streams behind it with it.
TEST(Packing, TheBuilderPlacesEachTransferAtItsModelOffset) {
  const Topology topology = Topology::dorn();
  struct Case {
    workloads::Workload workload;
    std::size_t count;
  };
  const Case cases[] = {
      {workloads::Workload::RandomShort, 4000},   {workloads::Workload::Random, 3000},
      {workloads::Workload::Crowded, 2000},       {workloads::Workload::Paired, 1000},
      {workloads::Workload::Halo, 2000},          {workloads::Workload::AllToAll16, 2000},
      {workloads::Workload::BroadcastAll, 3000},  {workloads::Workload::Broadcast, 3000},
      {workloads::Workload::PairedOnePair, 1000}, {workloads::Workload::Gather, 2000},
      {workloads::Workload::Scatter, 2000}};
  for (const auto& [workload, count] : cases) {
    for (const std::uint64_t seed : {1U, 2U}) {
      const auto transfers = workloads::make_workload(topology, workload, count, seed);
      const auto prepared = detail::prepare_all(topology, transfers);
      ASSERT_TRUE(prepared);
      const std::vector<TransferTiles> tiles = detail::tiles_of(transfers, *prepared);
      const detail::PhaseRows rows = detail::phase_rows(transfers, *prepared);
      std::vector<std::uint32_t> words;
      std::vector<std::uint32_t> not_before;
      for (const PhaseTransfer& transfer : transfers) {
        words.push_back(transfer.words);
        not_before.push_back(transfer.not_before);
      }
      const std::vector<std::uint32_t> rounds =
          detail::assign_rounds(tiles, words, {}, topology.tile_count());
      const detail::Packing packing = detail::pack_transfers(tiles, rows.rows, not_before, words,
                                                             rounds, {}, topology.tile_count(), 0);
      const std::vector<std::uint32_t>& offsets = packing.offsets;
      PhaseProgramBuilder builder(topology.tile_count());
      std::size_t at_model = 0;
      for (const std::size_t index : detail::indices_by_key(packing.order)) {
        const auto placed =
            detail::place(builder, index, transfers[index], (*prepared)[index], offsets[index]);
        ASSERT_TRUE(placed);
        at_model += placed->offset == offsets[index] ? 1U : 0U;
      }
      // So it is on every case over seeds 1 to 40.
      EXPECT_EQ(at_model, transfers.size()) << workloads::to_string(workload) << " seed " << seed;
    }
  }
}

}  // namespace
}  // namespace vantle_exchange
