// Phase length against its lower bound, and compile time, for every placement order on the
// benchmark workloads.
//
//   ordering_bench [--transfers N[,N...]] [--workloads random,crowded,ring,broadcast,paired]
//                  [--orders given,earliest,...] [--seed S]
//
// prints one Markdown table row per workload, size and order: transfers, busiest tile's words,
// lower bound, achieved length, their ratio, searches per transfer and compile time (with its
// ratio to the given order's on the same phase when the given order was run). Compile times are
// processor time of the whole `compile_phase` call, plans and programs included.
//
// Reproduce the table:
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVANTLE_EXCHANGE_BUILD_BENCHMARKS=ON
//   cmake --build build/bench -j2 --target ordering_bench
//   build/bench/bench/ordering_bench --transfers 10000,100000
//
// The workloads follow those of the phase benchmarks: "broadcast" counts receivers reached, not
// transfers (eight senders, 256 to 512 receivers each), and "crowded" uses the first 64 tiles.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <vantle_exchange/vantle_exchange.hpp>

#include "workloads.hpp"

namespace vx = vantle_exchange;

namespace {

constexpr std::uint32_t MEMORY_BYTES = 0x100000;

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  /// Uniform in [0, end), `end` at least 1.
  std::uint32_t below(std::uint32_t end) { return static_cast<std::uint32_t>(engine_() % end); }
  std::uint32_t between(std::uint32_t first, std::uint32_t last) {
    return first + below(last - first + 1);
  }

 private:
  std::mt19937_64 engine_;
};

// An address aligned to `alignment` at which `bytes` bytes still end inside tile memory.
std::uint32_t address(Draw& draw, std::uint32_t bytes, std::uint32_t alignment) {
  return alignment * draw.below((MEMORY_BYTES - bytes) / alignment + 1);
}

std::vector<std::uint16_t> distinct_tiles(Draw& draw, std::uint32_t pool, std::size_t count,
                                          std::span<const std::uint16_t> excluded) {
  std::vector<std::uint16_t> tiles;
  while (tiles.size() < count) {
    const auto tile = static_cast<std::uint16_t>(draw.below(pool));
    if (std::ranges::count(excluded, tile) == 0 && std::ranges::count(tiles, tile) == 0) {
      tiles.push_back(tile);
    }
  }
  return tiles;
}

/// Random multicasts over the first `pool` tiles: 1 to 4 receivers, 1 to 256 words, every
/// receiver at an address of its own.
std::vector<vx::PhaseTransfer> multicasts(std::size_t count, std::uint64_t seed,
                                          std::uint32_t pool) {
  Draw draw(seed);
  std::vector<vx::PhaseTransfer> phase;
  while (phase.size() < count) {
    vx::PhaseTransfer transfer;
    transfer.from = static_cast<std::uint16_t>(draw.below(pool));
    transfer.to = distinct_tiles(draw, pool, draw.between(1, 4), std::span(&transfer.from, 1));
    transfer.words = draw.between(1, 256);
    transfer.source_address = address(draw, 4 * transfer.words, 4);
    for (std::size_t i = 0; i < transfer.to.size(); ++i) {
      transfer.destination_addresses.push_back(address(draw, 4 * transfer.words, 4));
    }
    phase.push_back(std::move(transfer));
  }
  return phase;
}

std::vector<vx::PhaseTransfer> random_phase(std::size_t count, std::uint64_t seed) {
  return multicasts(count, seed, 1472);
}

/// The same crowded onto the first 64 tiles.
std::vector<vx::PhaseTransfer> crowded_phase(std::size_t count, std::uint64_t seed) {
  return multicasts(count, seed, 64);
}

/// Every tile sends 64 words to the next, round after round, each round to the next block.
std::vector<vx::PhaseTransfer> ring_phase(std::size_t count, std::uint64_t) {
  std::vector<vx::PhaseTransfer> phase;
  for (std::size_t i = 0; i < count; ++i) {
    const auto round = static_cast<std::uint32_t>(i / 1472);
    const auto from = static_cast<std::uint16_t>(i % 1472);
    const std::uint32_t block = (round * 64 * 4) % (MEMORY_BYTES / 2);
    vx::PhaseTransfer transfer;
    transfer.from = from;
    transfer.to = {static_cast<std::uint16_t>((from + 1) % 1472)};
    transfer.words = 64;
    transfer.source_address = block;
    transfer.destination_addresses = {MEMORY_BYTES / 2 + block};
    phase.push_back(std::move(transfer));
  }
  return phase;
}

/// Eight senders in turn, each to 256 to 512 random receivers at one address; `count` counts
/// the receivers reached.
std::vector<vx::PhaseTransfer> broadcast_phase(std::size_t count, std::uint64_t seed) {
  Draw draw(seed);
  const auto senders = distinct_tiles(draw, 1472, 8, {});
  std::vector<vx::PhaseTransfer> phase;
  std::size_t reached = 0;
  for (std::size_t b = 0; reached < count; ++b) {
    vx::PhaseTransfer transfer;
    transfer.from = senders[b % senders.size()];
    const std::size_t wanted = std::min<std::size_t>(draw.between(256, 512), count - reached);
    transfer.to = distinct_tiles(draw, 1472, wanted, std::span(&transfer.from, 1));
    transfer.words = draw.between(1, 256);
    transfer.source_address = address(draw, 4 * transfer.words, 4);
    transfer.destination_addresses = {address(draw, 4 * transfer.words, 4)};
    reached += wanted;
    phase.push_back(std::move(transfer));
  }
  return phase;
}

/// Paired 64-bit transfers of 64 to 700 words to 1 to 3 complete receiving pairs.
std::vector<vx::PhaseTransfer> paired_phase(std::size_t count, std::uint64_t seed) {
  const vx::Topology board = vx::Topology::dorn();
  Draw draw(seed);
  std::vector<vx::PhaseTransfer> phase;
  while (phase.size() < count) {
    vx::PhaseTransfer transfer;
    transfer.paired = true;
    transfer.from = static_cast<std::uint16_t>(draw.below(1472));
    const std::uint16_t partner = *board.paired_logical(transfer.from);
    const std::uint32_t pairs = draw.between(1, 3);
    while (transfer.to.size() < 2 * pairs) {
      const auto first = static_cast<std::uint16_t>(draw.below(1472));
      if (first == transfer.from || first == partner ||
          std::ranges::count(transfer.to, first) != 0) {
        continue;
      }
      transfer.to.push_back(first);
      transfer.to.push_back(*board.paired_logical(first));
    }
    transfer.words = draw.between(64, 700);
    // Some lengths make two controls of a receiving pair meet; those are drawn again.
    if (!board.paired_multicast(transfer.from, transfer.to, transfer.words)) {
      continue;
    }
    transfer.source_address = address(draw, 8 * transfer.words, 8);
    for (std::size_t i = 0; i < transfer.to.size(); ++i) {
      transfer.destination_addresses.push_back(address(draw, 8 * transfer.words, 8));
    }
    phase.push_back(std::move(transfer));
  }
  return phase;
}

using Generator = std::vector<vx::PhaseTransfer> (*)(std::size_t, std::uint64_t);
const std::map<std::string_view, Generator> WORKLOADS = {
    {"random", random_phase},       {"crowded", crowded_phase}, {"ring", ring_phase},
    {"broadcast", broadcast_phase}, {"paired", paired_phase},
};

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto comma = text.find(',');
    parts.emplace_back(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return parts;
}

std::uint64_t busiest_words(std::span<const vx::PhaseTransfer> phase) {
  std::vector<std::uint64_t> sent(1472), received(1472);
  std::uint64_t busiest = 0;
  for (const auto& transfer : phase) {
    busiest = std::max(busiest, sent[transfer.from] += transfer.words);
    for (const auto tile : transfer.to) {
      busiest = std::max(busiest, received[tile] += transfer.words);
    }
  }
  return busiest;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sizes = {"10000"};
  std::vector<std::string> workloads = {"random", "crowded", "ring", "broadcast", "paired"};
  std::vector<std::string> orders;
  for (const auto order : vx::phase_orders()) {
    orders.emplace_back(vx::to_string(order));
  }
  std::uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--transfers") {
      sizes = split(argv[i + 1]);
    } else if (option == "--workloads") {
      workloads = split(argv[i + 1]);
    } else if (option == "--orders") {
      orders = split(argv[i + 1]);
    } else if (option == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const vx::Topology board = vx::Topology::dorn();
  std::printf(
      "| workload | transfers | order | busiest tile (words) | lower bound | length | length / "
      "bound | searches / transfer | compile (s) | time / given |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& workload : workloads) {
    const auto generator = WORKLOADS.find(workload);
    if (generator == WORKLOADS.end()) {
      std::fprintf(stderr, "unknown workload %s\n", workload.c_str());
      return 2;
    }
    for (const auto& size : sizes) {
      auto phase = generator->second(std::strtoull(size.c_str(), nullptr, 10), seed);
      // A compiler's phase shares no bytes between transfers; the ring lays out its own.
      if (workload != "ring") {
        vx::workloads::lay_out_addresses(board.tile_count(), phase);
      }
      const std::uint32_t bound = vx::phase_length_lower_bound(board, phase);
      double given_seconds = 0;
      for (const auto& name : orders) {
        const auto order = vx::phase_order_from_string(name);
        if (!order) {
          std::fprintf(stderr, "unknown order %s\n", name.c_str());
          return 2;
        }
        const std::clock_t start = std::clock();
        vx::CompilePhaseOptions options;
        options.order = *order;
        const auto compiled = vx::compile_phase(board, phase, options);
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (!compiled) {
          std::fprintf(stderr, "%s/%zu/%s: %s\n", workload.c_str(), phase.size(), name.c_str(),
                       vx::to_string(compiled.error()).c_str());
          return 1;
        }
        if (*order == vx::PhaseOrder::Given) {
          given_seconds = seconds;
        }
        const std::uint32_t length = compiled->programs.event_cycles;
        char ratio[32] = "";
        if (given_seconds > 0) {
          std::snprintf(ratio, sizeof ratio, "%.2f", seconds / given_seconds);
        }
        std::printf("| %s | %zu | %s | %llu | %u | %u | %.3f | %.2f | %.2f | %s |\n",
                    workload.c_str(), phase.size(), name.c_str(),
                    static_cast<unsigned long long>(busiest_words(phase)), bound, length,
                    static_cast<double>(length) / bound,
                    static_cast<double>(compiled->searches) / static_cast<double>(phase.size()),
                    seconds, ratio);
        std::fflush(stdout);
      }
    }
  }
}
