/*
 * Generates the benchmark phases. draw_workload sends each Workload to a generator that either
 * draws transfers from a SeededGenerator or lays them out in a fixed pattern. make_workload then
 * runs every workload except the ring through lay_out_addresses, which folds each source into a
 * low region that nothing writes and packs each tile's destinations one after another above it.
 * prepare_transfer turns one transfer into a topology plan with its sender and receiver addresses
 * patched in, and prepare_workload does this for a whole phase, reporting the index of the first
 * transfer that fails.
 */
#include "workloads.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "core/seeded_generator.hpp"

namespace vantle_exchange::workloads {
namespace {

using checks::SeededGenerator;
using Tiles = std::vector<std::uint16_t>;

// all_workloads yields the workloads in this order, and workload_from_string searches them in this
// order.
constexpr std::array<Workload, 15> WORKLOADS = {
    Workload::Random,     Workload::Ring,       Workload::Broadcast,    Workload::Paired,
    Workload::Crowded,    Workload::Worst,      Workload::RandomShort,  Workload::AllToAll16,
    Workload::AllToAll32, Workload::AllToAll64, Workload::Halo,         Workload::BroadcastAll,
    Workload::Gather,     Workload::Scatter,    Workload::PairedOnePair};
// to_string indexes this array by the enum's numeric value, so entries have to follow the enum's
// declaration order; a new workload needs an entry here and in WORKLOADS, and both sizes raised.
constexpr std::array<std::string_view, 15> NAMES = {
    "random", "ring",          "broadcast",     "paired",        "crowded",
    "worst",  "random-short",  "all-to-all-16", "all-to-all-32", "all-to-all-64",
    "halo",   "broadcast-all", "gather",        "scatter",       "paired-one-pair"};

// Receive pointers and send addresses are checked against this bound; a stream ends below it.
constexpr std::uint32_t MEMORY_BYTES = 0x100000;
// Crowded draws its senders and receivers only from tiles below this, so many transfers compete
// for a few tiles.
constexpr std::uint16_t CROWDED_TILES = 64;
constexpr std::uint32_t RING_WORDS = 64;
// Both broadcasts and broadcasts_to_all cycle over this many distinct senders.
constexpr std::size_t BROADCAST_SENDERS = 8;
constexpr std::size_t WORST_SENDERS = 8;
// The short messages of the worst case are requested this many cycles apart. A sender row
// starts its payload up to some 70 cycles after its offset, depending on the routes, so the gaps
// they leave stay below 100 cycles, shorter than any of the long messages that come after them.
constexpr std::uint32_t WORST_FRAGMENT_PERIOD = 32;
// Each short fragment carries this many words; each long message of the same senders carries
// between the next two bounds.
constexpr std::uint32_t WORST_FRAGMENT_WORDS = 8;
constexpr std::uint32_t WORST_LONG_WORDS_MINIMUM = 128;
constexpr std::uint32_t WORST_LONG_WORDS_MAXIMUM = 384;
constexpr std::uint32_t RANDOM_MOST_WORDS = 256;
constexpr std::uint32_t RANDOM_SHORT_MOST_WORDS = 32;
constexpr std::uint32_t ALL_TO_ALL_WORDS = 32;
// Width of the halo torus; rows is tile_count / 46, so a board of 1472 tiles would have 32 rows.
constexpr std::uint16_t HALO_COLUMNS = 46;
constexpr std::uint32_t HALO_WORDS = 64;
// broadcasts_to_all cuts each sweep over the board into transfers of at most this many receivers.
constexpr std::size_t BROADCAST_ALL_RECEIVERS = 256;
constexpr std::uint32_t BROADCAST_ALL_WORDS = 256;
// Gather and scatter join each tile to the first tile of its group of this many, with 1 to 64
// words each.
constexpr std::uint16_t COLLECTIVE_GROUP = 64;
constexpr std::uint32_t COLLECTIVE_MOST_WORDS = 64;

// A random address aligned to `alignment` at which `bytes` bytes still end below the memory.
std::uint32_t address(SeededGenerator& random, std::uint32_t bytes, std::uint32_t alignment) {
  // The + 1 counts the last start, MEMORY_BYTES − bytes; for example 1024 bytes at alignment 4
  // give (1048576 − 1024) / 4 + 1 = 261889 slots.
  const std::uint32_t slots = (MEMORY_BYTES - bytes) / alignment + 1;
  return alignment * random.u32(0, slots);
}

// `count` distinct tiles below `pool`, none of them in `excluded`.
Tiles distinct_tiles(SeededGenerator& random, std::uint16_t pool, std::size_t count,
                     std::span<const std::uint16_t> excluded) {
  Tiles tiles;
  tiles.reserve(count);
  // Rejection sampling; the loop can only finish if at least `count` tiles below `pool` lie
  // outside `excluded`.
  while (tiles.size() < count) {
    const std::uint16_t tile = random.u16(0, pool);
    if (std::ranges::count(excluded, tile) == 0 && std::ranges::count(tiles, tile) == 0) {
      tiles.push_back(tile);
    }
  }
  return tiles;
}

PhaseTransfer multicast(SeededGenerator& random, std::uint16_t from, Tiles to, std::uint32_t words,
                        std::uint32_t not_before) {
  PhaseTransfer transfer;
  transfer.from = from;
  transfer.words = words;
  // These addresses only make each draw distinct; lay_out_addresses rewrites them later, and 4 *
  // words is the byte length of words of 32 bits.
  transfer.source_address = address(random, 4 * words, 4);
  for (std::size_t i = 0; i < to.size(); ++i) {
    transfer.destination_addresses.push_back(address(random, 4 * words, 4));
  }
  transfer.to = std::move(to);
  transfer.not_before = not_before;
  return transfer;
}

std::vector<PhaseTransfer> random_multicasts(const Topology& topology, std::size_t count,
                                             std::uint64_t seed, std::uint16_t pool,
                                             std::uint32_t most_words) {
  SeededGenerator random(seed);
  // Clamping keeps Crowded's pool of 64 from reaching past a smaller board.
  pool = std::min(pool, topology.tile_count());
  std::vector<PhaseTransfer> transfers;
  transfers.reserve(count);
  while (transfers.size() < count) {
    const std::uint16_t from = random.u16(0, pool);
    // From 1 to 4 receivers, never including the sender.
    const std::size_t receivers = random.size_inclusive(1, 4);
    Tiles to = distinct_tiles(random, pool, receivers, std::span(&from, 1));
    const std::uint32_t words = random.u32_inclusive(1, most_words);
    transfers.push_back(multicast(random, from, std::move(to), words, 0));
  }
  return transfers;
}

std::vector<PhaseTransfer> ring(const Topology& topology, std::size_t count) {
  const std::uint16_t tiles = topology.tile_count();
  std::vector<PhaseTransfer> transfers;
  transfers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Transfer i goes from tile i mod tiles to the next tile, wrapping to 0; `round` counts the
    // completed laps of the board.
    const auto round = static_cast<std::uint32_t>(i / tiles);
    const auto from = static_cast<std::uint16_t>(i % tiles);
    const auto to = static_cast<std::uint16_t>((from + 1) % tiles);
    // Each round reads and writes the next block, so that the rounds do not overwrite each other
    // until the memory wraps around.
    const std::uint32_t block = (round * RING_WORDS * 4) % (MEMORY_BYTES / 2);
    transfers.push_back(PhaseTransfer{
        .from = from,
        .to = {to},
        .words = RING_WORDS,
        .source_address = block,
        .destination_addresses = {MEMORY_BYTES / 2 + block},
        .paired = false,
        .not_before = 0,
    });
  }
  return transfers;
}

std::vector<PhaseTransfer> broadcasts(const Topology& topology, std::size_t receivers,
                                      std::uint64_t seed) {
  SeededGenerator random(seed);
  const std::uint16_t tiles = topology.tile_count();
  const Tiles senders = distinct_tiles(random, tiles, BROADCAST_SENDERS, {});
  Tiles board(tiles);
  std::iota(board.begin(), board.end(), std::uint16_t{0});
  std::vector<PhaseTransfer> transfers;
  std::size_t reached = 0;
  // For this workload `count` means receivers reached, not transfers; the last transfer is cut to
  // the receivers still missing.
  for (std::size_t b = 0; reached < receivers; ++b) {
    const std::uint16_t from = senders[b % senders.size()];
    const std::size_t wanted = std::min(random.size_inclusive(256, 512), receivers - reached);
    // A random subset of the board: the first `wanted` tiles of a shuffle, the sender left out.
    random.shuffle(std::span(board));
    Tiles to;
    to.reserve(wanted);
    // At most one shuffled entry is the sender, so the board needs more tiles than `wanted`, which
    // can be up to 512, for the loop to stay in range.
    for (std::size_t i = 0; to.size() < wanted; ++i) {
      if (board[i] != from) {
        to.push_back(board[i]);
      }
    }
    const std::uint32_t words = random.u32_inclusive(1, 256);
    PhaseTransfer transfer;
    transfer.from = from;
    transfer.to = std::move(to);
    transfer.words = words;
    transfer.source_address = address(random, 4 * words, 4);
    // Every receiver takes the data at the same address.
    transfer.destination_addresses = {address(random, 4 * words, 4)};
    transfers.push_back(std::move(transfer));
    reached += wanted;
  }
  return transfers;
}

std::vector<PhaseTransfer> paired_transfers(const Topology& topology, std::size_t count,
                                            std::uint64_t seed) {
  SeededGenerator random(seed);
  const std::uint16_t tiles = topology.tile_count();
  std::vector<PhaseTransfer> transfers;
  transfers.reserve(count);
  while (transfers.size() < count) {
    const std::uint16_t from = random.u16(0, tiles);
    // The topology must give every tile a partner, since the result is dereferenced without a
    // check.
    const std::uint16_t partner = *topology.paired_logical(from);
    // Receivers come as complete pairs, away from the sender's own pair.
    const std::size_t pairs = random.size_inclusive(1, 3);
    Tiles to;
    while (to.size() < 2 * pairs) {
      const std::uint16_t first = random.u16(0, tiles);
      // A tile already in `to`, whether drawn or added as a partner, is skipped, so no tile
      // appears in two receiver pairs.
      if (first == from || first == partner || std::ranges::count(to, first) != 0) {
        continue;
      }
      to.push_back(first);
      to.push_back(*topology.paired_logical(first));
    }
    const std::uint32_t words = random.u32_inclusive(64, 700);
    // Drawn again when the pairs cannot be served together; the draw stays a function of the seed.
    if (!topology.paired_multicast(from, to, words)) {
      continue;
    }
    PhaseTransfer transfer;
    transfer.from = from;
    transfer.words = words;
    transfer.paired = true;
    // Paired transfers move 8 bytes a word, so both lengths and alignments are 8 * words and 8.
    transfer.source_address = address(random, 8 * words, 8);
    for (std::size_t i = 0; i < to.size(); ++i) {
      transfer.destination_addresses.push_back(address(random, 8 * words, 8));
    }
    transfer.to = std::move(to);
    transfers.push_back(std::move(transfer));
  }
  return transfers;
}

// The first half of the transfers cuts the timelines of a few senders into short messages
// placed a few cycles apart from increasing requested offsets; the second half asks the same
// senders for long messages from offset 0, none of which fits a gap: the search for each one
// steps over every message its sender already has.
std::vector<PhaseTransfer> worst(const Topology& topology, std::size_t count, std::uint64_t seed) {
  SeededGenerator random(seed);
  const std::uint16_t tiles = topology.tile_count();
  const Tiles senders = distinct_tiles(random, tiles, WORST_SENDERS, {});
  std::vector<PhaseTransfer> transfers;
  transfers.reserve(count);
  // The first count / 2 transfers are fragments; with count 10, transfers 0 to 4 are fragments and
  // 5 to 9 are long.
  const std::size_t fragments = count / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t from = senders[i % senders.size()];
    if (i < fragments) {
      // Fragments go round-robin over the senders, so transfer 17 goes to senders[1] in slot 17 /
      // 8 = 2 and asks for offset 64.
      const auto slot = static_cast<std::uint32_t>(i / senders.size());
      // Receivers are never among the senders, so the receivers' timelines do not add to the
      // senders' own.
      Tiles to = distinct_tiles(random, tiles, 1, senders);
      transfers.push_back(multicast(random, from, std::move(to), WORST_FRAGMENT_WORDS,
                                    slot * WORST_FRAGMENT_PERIOD));
    } else {
      Tiles to = distinct_tiles(random, tiles, random.size_inclusive(1, 2), senders);
      const std::uint32_t words =
          random.u32_inclusive(WORST_LONG_WORDS_MINIMUM, WORST_LONG_WORDS_MAXIMUM);
      transfers.push_back(multicast(random, from, std::move(to), words, 0));
    }
  }
  return transfers;
}

// Zero addresses are placeholders; lay_out_addresses gives every such transfer its real source and
// destination.
PhaseTransfer point_to_point(std::uint16_t from, std::uint16_t to, std::uint32_t words) {
  return PhaseTransfer{.from = from,
                       .to = {to},
                       .words = words,
                       .source_address = 0,
                       .destination_addresses = {0},
                       .paired = false,
                       .not_before = 0};
}

// Sender by sender, each to every other tile of its group of `group` consecutive tiles.
std::vector<PhaseTransfer> all_to_all(const Topology& topology, std::size_t count,
                                      std::uint16_t group) {
  // Tiles past the last complete group are left out: a board of 1000 tiles with groups of 64 uses
  // tiles 0 to 959.
  const std::uint16_t tiles = topology.tile_count() / group * group;
  std::vector<PhaseTransfer> transfers;
  transfers.reserve(count);
  // Full sweeps repeat until `count` is reached, and each sender sends group − 1 transfers per
  // sweep.
  while (transfers.size() < count) {
    for (std::uint16_t from = 0; from < tiles && transfers.size() < count; ++from) {
      const auto first = static_cast<std::uint16_t>(from / group * group);
      for (std::uint16_t to = first; to < first + group && transfers.size() < count; ++to) {
        if (to != from) {
          transfers.push_back(point_to_point(from, to, ALL_TO_ALL_WORDS));
        }
      }
    }
  }
  return transfers;
}

// Tile t stands at column t mod 46 of row t / 46 of a torus; its neighbours north, south, west
// and east, in that order.
std::vector<PhaseTransfer> halo(const Topology& topology, std::size_t count) {
  const std::uint16_t tiles = topology.tile_count();
  const std::uint16_t rows = tiles / HALO_COLUMNS;
  // Adding rows or HALO_COLUMNS before the modulus wraps −1 to the last row or column, and rows or
  // HALO_COLUMNS back to 0.
  const auto at = [&](int row, int column) {
    return static_cast<std::uint16_t>(((row + rows) % rows) * HALO_COLUMNS +
                                      (column + HALO_COLUMNS) % HALO_COLUMNS);
  };
  std::vector<PhaseTransfer> transfers;
  transfers.reserve(count);
  while (transfers.size() < count) {
    for (int tile = 0; tile < rows * HALO_COLUMNS && transfers.size() < count; ++tile) {
      const int row = tile / HALO_COLUMNS;
      const int column = tile % HALO_COLUMNS;
      for (const std::uint16_t to :
           {at(row - 1, column), at(row + 1, column), at(row, column - 1), at(row, column + 1)}) {
        // `count` can fall in the middle of a tile's four neighbours, so it is checked before each
        // push.
        if (transfers.size() < count) {
          transfers.push_back(point_to_point(static_cast<std::uint16_t>(tile), to, HALO_WORDS));
        }
      }
    }
  }
  return transfers;
}

std::vector<PhaseTransfer> broadcasts_to_all(const Topology& topology, std::size_t receivers,
                                             std::uint64_t seed) {
  SeededGenerator random(seed);
  const std::uint16_t tiles = topology.tile_count();
  const Tiles senders = distinct_tiles(random, tiles, BROADCAST_SENDERS, {});
  std::vector<PhaseTransfer> transfers;
  std::size_t reached = 0;
  for (std::size_t b = 0; reached < receivers; ++b) {
    const std::uint16_t from = senders[b % senders.size()];
    Tiles to;
    // Each sweep over the board reaches every tile except the sender; a chunk closes when it holds
    // 256 receivers, the board ends or enough receivers are reached, so a board of 1472 tiles
    // gives five chunks of 256 and one of 191.
    for (std::uint16_t tile = 0; tile < tiles && reached < receivers; ++tile) {
      if (tile != from) {
        to.push_back(tile);
        ++reached;
      }
      if (to.size() == BROADCAST_ALL_RECEIVERS || tile + 1 == tiles || reached == receivers) {
        if (!to.empty()) {
          // Receiver 0 is a placeholder that the move of `to` replaces on the next line.
          PhaseTransfer transfer = point_to_point(from, 0, BROADCAST_ALL_WORDS);
          transfer.to = std::move(to);
          transfers.push_back(std::move(transfer));
        }
        // A moved-from vector is valid but of unspecified contents, so clearing it makes the next
        // chunk start empty.
        to.clear();
      }
    }
  }
  return transfers;
}

// Every tile of each group of 64 and the first of its group; `gather` sends towards the first.
std::vector<PhaseTransfer> gather_or_scatter(const Topology& topology, std::size_t count,
                                             std::uint64_t seed, bool gather) {
  SeededGenerator random(seed);
  const std::uint16_t tiles = topology.tile_count() / COLLECTIVE_GROUP * COLLECTIVE_GROUP;
  std::vector<PhaseTransfer> transfers;
  transfers.reserve(count);
  while (transfers.size() < count) {
    for (std::uint16_t tile = 0; tile < tiles && transfers.size() < count; ++tile) {
      const auto first = static_cast<std::uint16_t>(tile / COLLECTIVE_GROUP * COLLECTIVE_GROUP);
      // The first tile of each group sends nothing to itself, so a sweep makes 63 transfers per
      // group.
      if (tile != first) {
        const std::uint32_t words = random.u32_inclusive(1, COLLECTIVE_MOST_WORDS);
        transfers.push_back(gather ? point_to_point(tile, first, words)
                                   : point_to_point(first, tile, words));
      }
    }
  }
  return transfers;
}

std::vector<PhaseTransfer> paired_to_one_pair(const Topology& topology, std::size_t count,
                                              std::uint64_t seed) {
  SeededGenerator random(seed);
  const std::uint16_t tiles = topology.tile_count();
  const std::uint16_t receiver = random.u16(0, tiles);
  // One receiving pair serves the whole workload, so every transfer lands on the same two tiles.
  const Tiles to = {receiver, *topology.paired_logical(receiver)};
  std::vector<PhaseTransfer> transfers;
  transfers.reserve(count);
  while (transfers.size() < count) {
    const std::uint16_t from = random.u16(0, tiles);
    // An even number of words from 64 to 700.
    const std::uint32_t words = 2 * random.u32_inclusive(32, 350);
    // Senders are redrawn if they belong to the receiving pair, if their partner does, or if the
    // topology cannot serve the paired multicast.
    if (std::ranges::count(to, from) != 0 ||
        std::ranges::count(to, *topology.paired_logical(from)) != 0 ||
        !topology.paired_multicast(from, to, words)) {
      continue;
    }
    PhaseTransfer transfer = point_to_point(from, 0, words);
    transfer.to = to;
    transfer.paired = true;
    // Two placeholders, so that lay_out_addresses gives each tile of the pair its own destination.
    transfer.destination_addresses = {0, 0};
    transfers.push_back(std::move(transfer));
  }
  return transfers;
}

// Sources lie below this, destinations from here on.
constexpr std::uint32_t WRITTEN_FIRST_BYTE = 0x10000;

// One address is shared by every receiver; otherwise receiver i takes entry i.
std::uint32_t destination_of(const PhaseTransfer& transfer, std::size_t receiver) {
  return transfer.destination_addresses.size() == 1 ? transfer.destination_addresses.front()
                                                    : transfer.destination_addresses[receiver];
}

}  // namespace

// Every transfer reads from the region below `WRITTEN_FIRST_BYTE`, which nothing writes (reads
// may share bytes). A destination shared by several receivers goes behind the furthest of
// theirs. The drawn source address only moves into the read region.
void lay_out_addresses(std::uint16_t tiles, std::vector<PhaseTransfer>& transfers) {
  // next[tile] is the first unused destination byte on that tile, starting just above the read
  // region.
  std::vector<std::uint32_t> next(tiles, WRITTEN_FIRST_BYTE);
  const auto fits = [](std::uint32_t first, std::uint32_t bytes) {
    return first + bytes <= MEMORY_BYTES;
  };
  for (PhaseTransfer& transfer : transfers) {
    const std::uint32_t alignment = transfer.paired ? 8 : 4;
    const std::uint32_t bytes = transfer.words * alignment;
    const std::uint32_t read_slots = (WRITTEN_FIRST_BYTE - bytes) / alignment + 1;
    // Folding the source into the read region keeps its alignment: 100 plain words are 400 bytes,
    // giving (65536 − 400) / 4 + 1 = 16285 slots, and a drawn source 0x20000 becomes 4 * (32768
    // mod 16285) = 792.
    transfer.source_address = alignment * ((transfer.source_address / alignment) % read_slots);
    if (transfer.destination_addresses.size() == 1) {
      std::uint32_t first = WRITTEN_FIRST_BYTE;
      for (const std::uint16_t tile : transfer.to) {
        // A shared destination must start past the used bytes of every receiver, so the furthest
        // next[tile] wins.
        first = std::max(first, next[tile]);
      }
      // When the bytes no longer fit below MEMORY_BYTES, the destination wraps back to
      // WRITTEN_FIRST_BYTE, and from then on it can overlap that tile's earlier writes.
      first = fits(first, bytes) ? first : WRITTEN_FIRST_BYTE;
      transfer.destination_addresses.front() = first;
      for (const std::uint16_t tile : transfer.to) {
        // All receivers move past the shared block, even those whose own next was lower.
        next[tile] = first + bytes;
      }
      continue;
    }
    // Separate destinations advance each receiver's own next, wrapping in the same way.
    for (std::size_t i = 0; i < transfer.to.size(); ++i) {
      std::uint32_t& first = next[transfer.to[i]];
      first = fits(first, bytes) ? first : WRITTEN_FIRST_BYTE;
      transfer.destination_addresses[i] = first;
      first += bytes;
    }
  }
}

std::span<const Workload> all_workloads() {
  return WORKLOADS;
}

std::string_view to_string(Workload workload) {
  return NAMES[static_cast<std::size_t>(workload)];
}

std::optional<Workload> workload_from_string(std::string_view name) {
  for (const Workload workload : WORKLOADS) {
    if (to_string(workload) == name) {
      return workload;
    }
  }
  // Unknown names give nullopt after checking all 15 workloads.
  return std::nullopt;
}

namespace {

/// The workload as drawn, with the addresses that set its draws apart.
std::vector<PhaseTransfer> draw_workload(const Topology& topology, Workload workload,
                                         std::size_t count, std::uint64_t seed) {
  switch (workload) {
    case Workload::Random:
      return random_multicasts(topology, count, seed, topology.tile_count(), RANDOM_MOST_WORDS);
    case Workload::Ring:
      return ring(topology, count);
    case Workload::Broadcast:
      return broadcasts(topology, count, seed);
    case Workload::Paired:
      return paired_transfers(topology, count, seed);
    case Workload::Crowded:
      return random_multicasts(topology, count, seed, CROWDED_TILES, RANDOM_MOST_WORDS);
    case Workload::Worst:
      return worst(topology, count, seed);
    case Workload::RandomShort:
      return random_multicasts(topology, count, seed, topology.tile_count(),
                               RANDOM_SHORT_MOST_WORDS);
    case Workload::AllToAll16:
      return all_to_all(topology, count, 16);
    case Workload::AllToAll32:
      return all_to_all(topology, count, 32);
    case Workload::AllToAll64:
      return all_to_all(topology, count, 64);
    case Workload::Halo:
      return halo(topology, count);
    case Workload::BroadcastAll:
      return broadcasts_to_all(topology, count, seed);
    case Workload::Gather:
      return gather_or_scatter(topology, count, seed, true);
    case Workload::Scatter:
      return gather_or_scatter(topology, count, seed, false);
    case Workload::PairedOnePair:
      return paired_to_one_pair(topology, count, seed);
  }
  // Only a value outside the enum's cases reaches here, and it gets an empty phase.
  return {};
}

}  // namespace

std::vector<PhaseTransfer> make_workload(const Topology& topology, Workload workload,
                                         std::size_t count, std::uint64_t seed) {
  std::vector<PhaseTransfer> transfers = draw_workload(topology, workload, count, seed);
  // The ring lays out its own blocks: each round reads one block and writes another.
  if (workload != Workload::Ring) {
    lay_out_addresses(topology.tile_count(), transfers);
  }
  return transfers;
}

Result<PreparedTransfer> prepare_transfer(const Topology& topology, const PhaseTransfer& transfer) {
  auto plan = transfer.paired
                  ? topology.paired_multicast(transfer.from, transfer.to, transfer.words)
                  : topology.multicast(transfer.from, transfer.to, transfer.words, 0);
  if (!plan) {
    return std::unexpected(plan.error());
  }
  const std::size_t addresses = transfer.destination_addresses.size();
  // Either one address shared by all receivers or one per receiver; any other count is an error.
  if (addresses != 1 && addresses != transfer.to.size()) {
    return std::unexpected(ExchangeError::schedule(message::DESTINATION_ADDRESS_COUNT));
  }
  if (auto patched = patch_sender_address(plan->sender, transfer.source_address); !patched) {
    return std::unexpected(patched.error());
  }
  // Receiver plan i is patched with destination_of(transfer, i), one address per receiver row.
  for (std::size_t i = 0; i < plan->receivers.size(); ++i) {
    if (auto patched = patch_receiver_address(plan->receivers[i], destination_of(transfer, i));
        !patched) {
      return std::unexpected(patched.error());
    }
  }
  PreparedTransfer prepared;
  prepared.source = transfer.from;
  prepared.receivers = transfer.to;
  prepared.plan = *std::move(plan);
  prepared.words = transfer.words;
  prepared.not_before = transfer.not_before;
  if (transfer.paired) {
    // The sender's partner shares its exchange connection for a 64-bit send.
    const auto partner = topology.paired_logical(transfer.from);
    if (!partner) {
      return std::unexpected(partner.error());
    }
    // A paired transfer also ties up the sender's partner tile, which is returned with the plan.
    prepared.reserved_tiles.push_back(*partner);
  }
  return prepared;
}

PhaseResult<std::vector<PreparedTransfer>> prepare_workload(
    const Topology& topology, std::span<const PhaseTransfer> transfers) {
  std::vector<PreparedTransfer> prepared;
  prepared.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    auto transfer = prepare_transfer(topology, transfers[index]);
    if (!transfer) {
      // Only the failing transfer's index and its error are filled in; the other fields stay
      // empty.
      return std::unexpected(
          PhaseError{index, std::nullopt, transfer.error(), std::nullopt, std::nullopt});
    }
    prepared.push_back(*std::move(transfer));
  }
  return prepared;
}

}  // namespace vantle_exchange::workloads
