// Phase length against its lower bound, and compile time, for every placement order on the
// benchmark workloads.
//
//   ordering_bench [--transfers N[,N...]] [--workloads random,all-to-all-32,...]
//                  [--orders given,earliest,...] [--seed S] [--repeat R]
//
// prints one Markdown table row per workload, size and order: transfers, busiest tile's words,
// lower bound, achieved length, their ratio, searches per transfer and compile time (with its
// ratio to the given order's on the same phase when the given order was run). Compile times are
// processor time of the whole `compile_phase` call, plans and programs included, the fastest of
// R runs.
//
// Reproduce the table:
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVANTLE_EXCHANGE_BUILD_BENCHMARKS=ON
//   cmake --build build/bench -j2 --target ordering_bench
//   build/bench/bench/ordering_bench --transfers 10000,100000
//
// The workloads are those of the phase benchmarks (bench/workloads.hpp): "broadcast" and
// "broadcast-all" count receivers reached, not transfers.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vantle_exchange/vantle_exchange.hpp>

#include "workloads.hpp"

namespace vx = vantle_exchange;

namespace {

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
  std::vector<std::string> workloads = {
      "random",        "random-short",  "crowded",       "ring",           "broadcast",
      "broadcast-all", "all-to-all-16", "all-to-all-32", "all-to-all-64",  "halo",
      "gather",        "scatter",       "paired",        "paired-one-pair"};
  std::vector<std::string> orders;
  for (const auto order : vx::phase_orders()) {
    orders.emplace_back(vx::to_string(order));
  }
  std::uint64_t seed = 1;
  unsigned repeat = 1;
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
    } else if (option == "--repeat") {
      repeat = static_cast<unsigned>(std::max(1ULL, std::strtoull(argv[i + 1], nullptr, 10)));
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
    const auto generator = vx::workloads::workload_from_string(workload);
    if (!generator) {
      std::fprintf(stderr, "unknown workload %s\n", workload.c_str());
      return 2;
    }
    for (const auto& size : sizes) {
      const auto phase = vx::workloads::make_workload(
          board, *generator, std::strtoull(size.c_str(), nullptr, 10), seed);
      const std::uint32_t bound = vx::phase_length_lower_bound(board, phase);
      double given_seconds = 0;
      for (const auto& name : orders) {
        const auto order = vx::phase_order_from_string(name);
        if (!order) {
          std::fprintf(stderr, "unknown order %s\n", name.c_str());
          return 2;
        }
        vx::CompilePhaseOptions options;
        options.order = *order;
        // The fastest of the runs: the first run of a phase also pays for touching fresh memory.
        double seconds = 0;
        std::optional<vx::PhaseResult<vx::CompiledPhase>> compiled;
        for (unsigned run = 0; run < repeat; ++run) {
          const std::clock_t start = std::clock();
          compiled.emplace(vx::compile_phase(board, phase, options));
          const double elapsed = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
          seconds = run == 0 ? elapsed : std::min(seconds, elapsed);
          if (!*compiled) {
            break;
          }
        }
        if (!*compiled) {
          std::fprintf(stderr, "%s/%zu/%s: %s\n", workload.c_str(), phase.size(), name.c_str(),
                       vx::to_string(compiled->error()).c_str());
          return 1;
        }
        if (*order == vx::PhaseOrder::Given) {
          given_seconds = seconds;
        }
        const std::uint32_t length = (*compiled)->programs.event_cycles;
        char ratio[32] = "";
        if (given_seconds > 0) {
          std::snprintf(ratio, sizeof ratio, "%.2f", seconds / given_seconds);
        }
        // An order that chooses names what it chose.
        std::string placed_by = name;
        if ((*compiled)->order != *order) {
          placed_by += " (" + std::string(vx::to_string((*compiled)->order)) + ")";
        }
        std::printf("| %s | %zu | %s | %llu | %u | %u | %.3f | %.2f | %.2f | %s |\n",
                    workload.c_str(), phase.size(), placed_by.c_str(),
                    static_cast<unsigned long long>(busiest_words(phase)), bound, length,
                    static_cast<double>(length) / bound,
                    static_cast<double>((*compiled)->searches) / static_cast<double>(phase.size()),
                    seconds, ratio);
        std::fflush(stdout);
      }
    }
  }
}
