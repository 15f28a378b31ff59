// Whole phases through a phase builder: every workload at every size, timed in three stages.
//
//   conflicts  finding the transfers that touch the same bytes, which `compile_phase` does
//           before it places anything; the fastest of three runs
//   plans   building and patching every transfer's plan (the same for every builder); the
//           fastest of three runs, as the stage is short enough for one interruption to show
//   place   earliest_transfer_offset + append_transfer_at for every transfer, in order
//   finish  emitting and validating every program
//
// Each benchmark runs once (a phase is large enough to time on its own) and reports the wall
// time of the three stages as its time, with these counters:
//
//   conflicts_ns, plans_ns, place_ns, finish_ns
//                                   processor time per transfer of each stage (the process's CPU
//                                   clock, so that other work on a shared machine does not count)
//   ratio                           (place + finish) / plans, in processor time
//   conflicts_share                 conflicts / (plans + place + finish), in processor time
//   conflicts                       the dependencies found (none until a tile's destinations
//                                   wrap around its memory)
//   plans_faults, place_faults      page faults per transfer of the plans and place stages: each
//                                   first touch of a fresh page, which a virtual machine may make
//                                   cost microseconds of the stage's processor time
//   peak_MiB                        the most heap in use at once during the three stages, above
//                                   what was in use before (the workload's description), counted
//                                   by this executable's own operator new and delete
//   builder_MiB                     the same, above the prepared plans: the builder's state and
//                                   the programs it emits
//   max_rss_MiB                     the process's resident high-water mark (getrusage) after the
//                                   run; it only grows from one benchmark to the next
//   program_words                   words of all emitted programs
//   transfers, receivers            the phase's transfers and receiver rows
//
// "Per transfer" divides by the size in the benchmark's name, which counts transfers, except
// for the broadcast workload, where it counts the receivers reached.
//
// Sizes: 10^4 by default; `--sizes=all` (or VANTLE_EXCHANGE_BENCH_SIZES=all) adds 10^5 and
// 5 x 10^5, and `--sizes=500,20000` takes any list. The flag wins over the variable.
// `--literal-sizes=10000,20000` also runs the literal reference builder at those sizes. `--seed=N`
// draws other workloads. Google Benchmark's own flags (--benchmark_filter=...) pass through.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heap_counter.hpp"
#include "phase/byte_conflicts.hpp"
#include "reference/literal_phase_builder.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/topology.hpp"
#include "workloads.hpp"

namespace vantle_exchange::bench {
namespace {

// Wall and processor time at one instant, and the page faults taken so far.
struct Instant {
  std::chrono::steady_clock::time_point wall;
  double processor;
  long faults;
};

Instant now() {
  timespec processor{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &processor);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {std::chrono::steady_clock::now(),
          static_cast<double>(processor.tv_sec) + 1e-9 * static_cast<double>(processor.tv_nsec),
          usage.ru_minflt + usage.ru_majflt};
}

double faults_between(const Instant& start, const Instant& end) {
  return static_cast<double>(end.faults - start.faults);
}

double wall_seconds(const Instant& start, const Instant& end) {
  return std::chrono::duration<double>(end.wall - start.wall).count();
}

double processor_seconds(const Instant& start, const Instant& end) {
  return end.processor - start.processor;
}

constexpr std::uint64_t DEFAULT_SEED = 2026;
constexpr int PLAN_RUNS = 3;
constexpr double MIB = 1024.0 * 1024.0;

double max_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports kilobytes.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double mib(std::size_t bytes) {
  return static_cast<double>(bytes) / MIB;
}

std::size_t bytes_above(std::size_t peak, std::size_t base) {
  return peak > base ? peak - base : 0;
}

template <class Builder>
void phase_benchmark(benchmark::State& state, workloads::Workload workload, std::size_t size,
                     std::uint64_t seed) {
  const Topology topology = Topology::dorn();
  const std::vector<PhaseTransfer> transfers =
      workloads::make_workload(topology, workload, size, seed);
  std::size_t receivers = 0;
  for (const PhaseTransfer& transfer : transfers) {
    receivers += transfer.to.size();
  }
  for (auto _ : state) {
    double conflicts = 0;
    std::size_t dependencies = 0;
    for (int run = 0; run < PLAN_RUNS; ++run) {
      const Instant start = now();
      const detail::ByteConflicts found = detail::find_byte_conflicts(transfers);
      const Instant found_at = now();
      dependencies = found.conflicts.size();
      if (run == 0 || processor_seconds(start, found_at) < conflicts) {
        conflicts = processor_seconds(start, found_at);
      }
    }
    const std::size_t heap_before = heap_live_bytes();
    reset_heap_peak();
    std::optional<PhaseResult<std::vector<workloads::PreparedTransfer>>> prepared;
    double plans = 0;
    double plans_wall = 0;
    double plans_faults = 0;
    for (int run = 0; run < PLAN_RUNS; ++run) {
      // The previous run's plans go first, so that the peak holds one set of them.
      prepared.reset();
      const Instant start = now();
      prepared.emplace(workloads::prepare_workload(topology, transfers));
      const Instant planned = now();
      if (run == 0 || processor_seconds(start, planned) < plans) {
        plans = processor_seconds(start, planned);
        plans_wall = wall_seconds(start, planned);
        plans_faults = faults_between(start, planned);
      }
    }
    if (!*prepared) {
      state.SkipWithError(("plans: " + to_string(prepared->error())).c_str());
      break;
    }
    const std::size_t plans_peak = heap_peak_bytes();
    const std::size_t heap_with_plans = heap_live_bytes();
    reset_heap_peak();

    std::optional<std::string> failure;
    Instant started{};
    Instant placed{};
    Instant finished{};
    std::size_t program_words = 0;
    {
      const std::vector<workloads::PreparedTransfer>& transfers_to_place = **prepared;
      started = now();
      Builder builder(topology.tile_count());
      for (std::size_t index = 0; index < transfers_to_place.size(); ++index) {
        const auto result = workloads::place_transfer(builder, transfers_to_place[index]);
        if (!result) {
          failure = "transfers[" + std::to_string(index) + "]: " + to_string(result.error());
          break;
        }
      }
      placed = now();
      if (!failure) {
        const auto programs = std::move(builder).finish();
        finished = now();
        if (!programs) {
          failure = "finish: " + to_string(programs.error());
        } else {
          for (const auto& program : programs->programs) {
            program_words += program ? program->size() : 0;
          }
        }
      }
    }
    if (failure) {
      state.SkipWithError(failure->c_str());
      break;
    }
    const std::size_t builder_peak = heap_peak_bytes();

    state.SetIterationTime(plans_wall + wall_seconds(started, finished));
    const double place = processor_seconds(started, placed);
    const double finish = processor_seconds(placed, finished);
    const double per_transfer = 1e9 / static_cast<double>(size);
    state.counters["conflicts_ns"] = conflicts * per_transfer;
    state.counters["conflicts_share"] = conflicts / (plans + place + finish);
    state.counters["conflicts"] = static_cast<double>(dependencies);
    state.counters["plans_ns"] = plans * per_transfer;
    state.counters["place_ns"] = place * per_transfer;
    state.counters["finish_ns"] = finish * per_transfer;
    state.counters["ratio"] = plans > 0 ? (place + finish) / plans : 0.0;
    state.counters["plans_faults"] = plans_faults / static_cast<double>(size);
    state.counters["place_faults"] = faults_between(started, placed) / static_cast<double>(size);
    state.counters["peak_MiB"] = mib(bytes_above(std::max(plans_peak, builder_peak), heap_before));
    state.counters["builder_MiB"] = mib(bytes_above(builder_peak, heap_with_plans));
    state.counters["max_rss_MiB"] = max_rss_mib();
    state.counters["program_words"] = static_cast<double>(program_words);
    state.counters["transfers"] = static_cast<double>(transfers.size());
    state.counters["receivers"] = static_cast<double>(receivers);
  }
}

/// Registers every workload at every size for one builder type, under "<name>/<workload>/<size>".
template <class Builder>
void register_phase_benchmarks(const char* builder_name, const std::vector<std::size_t>& sizes,
                               std::uint64_t seed) {
  for (const std::size_t size : sizes) {
    for (const workloads::Workload workload : workloads::all_workloads()) {
      const std::string name = std::string(builder_name) + "/" +
                               std::string(workloads::to_string(workload)) + "/" +
                               std::to_string(size);
      benchmark::RegisterBenchmark(name.c_str(), phase_benchmark<Builder>, workload, size, seed)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

std::optional<std::vector<std::size_t>> parse_sizes(std::string_view text) {
  if (text == "small") {
    return std::vector<std::size_t>{10'000};
  }
  if (text == "all") {
    return std::vector<std::size_t>{10'000, 100'000, 500'000};
  }
  std::vector<std::size_t> sizes;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string item(text.substr(0, comma));
    char* end = nullptr;
    const unsigned long long value = std::strtoull(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value == 0) {
      return std::nullopt;
    }
    sizes.push_back(static_cast<std::size_t>(value));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  if (sizes.empty()) {
    return std::nullopt;
  }
  return sizes;
}

// Takes this executable's own flags out of argv, leaving Google Benchmark's.
bool take_flag(std::string_view argument, std::string_view flag, std::string_view& value) {
  if (argument.starts_with(flag) && argument.size() > flag.size() && argument[flag.size()] == '=') {
    value = argument.substr(flag.size() + 1);
    return true;
  }
  return false;
}

}  // namespace
}  // namespace vantle_exchange::bench

int main(int argc, char** argv) {
  using namespace vantle_exchange;
  std::string_view sizes_text = "small";
  if (const char* variable = std::getenv("VANTLE_EXCHANGE_BENCH_SIZES")) {
    sizes_text = variable;
  }
  std::string_view seed_text;
  std::string_view literal_sizes_text;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!bench::take_flag(argument, "--sizes", sizes_text) &&
        !bench::take_flag(argument, "--seed", seed_text) &&
        !bench::take_flag(argument, "--literal-sizes", literal_sizes_text)) {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  const auto sizes = bench::parse_sizes(sizes_text);
  if (!sizes) {
    std::fprintf(stderr, "sizes: expected small, all or a list like 500,20000; got '%.*s'\n",
                 static_cast<int>(sizes_text.size()), sizes_text.data());
    return 2;
  }
  std::uint64_t seed = bench::DEFAULT_SEED;
  if (!seed_text.empty()) {
    const std::string text(seed_text);
    char* end = nullptr;
    seed = std::strtoull(text.c_str(), &end, 10);
    if (*end != '\0') {
      std::fprintf(stderr, "seed: expected a number; got '%s'\n", text.c_str());
      return 2;
    }
  }

  bench::register_phase_benchmarks<PhaseProgramBuilder>("PhaseProgramBuilder", *sizes, seed);
  // The literal reference builder side by side, at sizes of its own: it grows quadratically.
  if (!literal_sizes_text.empty()) {
    const auto literal_sizes = bench::parse_sizes(literal_sizes_text);
    if (!literal_sizes) {
      std::fprintf(stderr, "literal sizes: expected a list like 10000,20000\n");
      return 2;
    }
    bench::register_phase_benchmarks<detail::LiteralPhaseProgramBuilder>(
        "LiteralPhaseProgramBuilder", *literal_sizes, seed);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
