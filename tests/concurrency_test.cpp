// Many threads at once plan, schedule, finish and validate phases while others install and
// remove a logging subscriber; each thread must get the programs that one thread alone gets.
// The library shares nothing but the logging hook, so a ThreadSanitizer build of this test must
// report no data race.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/seeded_generator.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/log.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange {
namespace {

// A phase of random transfers among a few dozen tiles; every program validated.
void build_phase(const Topology& topology, std::uint64_t seed, PhasePrograms& built) {
  checks::SeededGenerator random(seed);
  PhaseProgramBuilder builder(topology.tile_count());
  for (int i = 0; i < 24; ++i) {
    const std::uint16_t source = random.u16(0, 40);
    std::vector<std::uint16_t> receivers;
    while (receivers.size() < 2) {
      const std::uint16_t receiver = random.u16(0, 40);
      if (receiver != source && std::ranges::count(receivers, receiver) == 0) {
        receivers.push_back(receiver);
      }
    }
    const std::uint32_t words = random.u32_inclusive(1, 300);
    auto plan = topology.multicast(source, receivers, words, 0);
    ASSERT_TRUE(plan) << plan.error();
    const auto offset = builder.earliest_transfer_offset(source, {}, receivers, *plan, words, 0);
    ASSERT_TRUE(offset) << offset.error();
    ASSERT_TRUE(builder.append_transfer_at(source, {}, receivers, *plan, *offset, words));
  }
  const PhaseProgramBuilder placed = builder;
  const auto phase = std::move(builder).finish();
  ASSERT_TRUE(phase) << phase.error();
  for (std::uint16_t tile = 0; tile < 40; ++tile) {
    if (const auto& program = phase->programs[tile]) {
      ASSERT_TRUE(diagnostic::validate_tile_program(tile, placed.tile_states()[tile], *program));
    }
  }
  built = *phase;
}

TEST(Concurrency, PhasesAndLoggingOnManyThreads) {
  const Topology topology = Topology::dorn();  // shared, read only
  // Each phase built first on this thread alone, before any subscriber is installed: the
  // threads must get exactly these programs.
  constexpr std::uint64_t PHASES = 6;
  std::vector<PhasePrograms> alone(PHASES);
  for (std::uint64_t phase = 0; phase < PHASES; ++phase) {
    ASSERT_NO_FATAL_FAILURE(build_phase(topology, 1 + phase, alone[phase]));
  }

  std::atomic<bool> stop = false;
  std::atomic<std::uint64_t> events = 0;
  std::vector<std::thread> subscribers;
  for (int t = 0; t < 2; ++t) {
    subscribers.emplace_back([&] {
      while (!stop) {
        const log::ScopedSubscriber scope(log::Subscriber{
            .enabled = {},
            .on_event = [&events](const log::Event&) { ++events; },
        });
        std::this_thread::yield();
      }
    });
  }
  // Every thread builds every phase, each starting from another one, so that the same phase is
  // often built on several threads at once.
  constexpr std::uint64_t THREADS = 4;
  std::vector<std::vector<PhasePrograms>> built(THREADS, std::vector<PhasePrograms>(PHASES));
  std::vector<std::thread> builders;
  for (std::uint64_t t = 0; t < THREADS; ++t) {
    builders.emplace_back([&topology, &built, t] {
      for (std::uint64_t round = 0; round < PHASES; ++round) {
        const std::uint64_t phase = (t + round) % PHASES;
        build_phase(topology, 1 + phase, built[t][phase]);
      }
    });
  }
  for (std::thread& builder : builders) {
    builder.join();
  }
  stop = true;
  for (std::thread& subscriber : subscribers) {
    subscriber.join();
  }
  log::set_subscriber(nullptr);
  for (std::uint64_t t = 0; t < THREADS; ++t) {
    for (std::uint64_t phase = 0; phase < PHASES; ++phase) {
      EXPECT_TRUE(built[t][phase] == alone[phase]) << "thread " << t << ", phase " << phase;
    }
  }
  RecordProperty("events", std::to_string(events.load()));
}

}  // namespace
}  // namespace vantle_exchange
