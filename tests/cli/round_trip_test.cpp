// Round trip: every example phase compiled by the tool, then every program it wrote decoded and
// validated against the schedule of the same phase built by hand with the phase builder; the
// library's compile_phase gives exactly the programs of that hand-written sequence of calls.

#include <gtest/gtest.h>

#include <optional>

#include "input.hpp"
#include "tool_runner.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/tile_schedule.hpp"

namespace vantle_exchange::cli_test {
namespace {

// Names one example phase: the file is `<name>.json` in `directory`, and `name` also becomes the
// test's name.
struct Example {
  const char* name;
  const char* directory;
};

// Test names and failure messages show the case by its name.
void PrintTo(const Example& value, std::ostream* out) {
  *out << value.name;
}

const Example EXAMPLES[] = {
    {"broadcast", VANTLE_EXCHANGE_EXAMPLE_PHASES},
    {"paired", VANTLE_EXCHANGE_EXAMPLE_PHASES},
    {"ring", VANTLE_EXCHANGE_GENERATED_PHASES},
    {"all_to_all", VANTLE_EXCHANGE_GENERATED_PHASES},
};

/// The phase as a caller without compile_phase builds it: plan, patch, search, place, finish.
struct HandBuilt {
  // Copies of the builder's per-tile schedules, indexed by logical tile, taken before `finish`
  // consumes the builder; each tile's decoded program is validated against its entry.
  std::vector<TileProgramSchedule> schedules;
  // The offset each transfer was placed at, one per transfer in input order, compared with the
  // offsets `compile_phase` reports.
  std::vector<std::uint32_t> offsets;
  PhasePrograms programs;
};

// Failures are reported with EXPECT rather than ASSERT so the function can still return a value;
// the caller checks `HasFailure` before using the result.
HandBuilt build_by_hand(const Topology& topology, const std::vector<PhaseTransfer>& transfers) {
  PhaseProgramBuilder builder(topology.tile_count());
  HandBuilt built;
  for (const PhaseTransfer& transfer : transfers) {
    auto plan = transfer.paired
                    ? topology.paired_multicast(transfer.from, transfer.to, transfer.words)
                    : topology.multicast(transfer.from, transfer.to, transfer.words, 0);
    EXPECT_TRUE(plan) << plan.error();
    EXPECT_TRUE(patch_sender_address(plan->sender, transfer.source_address));
    for (std::size_t i = 0; i < plan->receivers.size(); ++i) {
      // A single destination address is shared by every receiver; otherwise receiver `i` takes
      // address `i`.
      const std::uint32_t destination = transfer.destination_addresses.size() == 1
                                            ? transfer.destination_addresses.front()
                                            : transfer.destination_addresses[i];
      EXPECT_TRUE(patch_receiver_address(plan->receivers[i], destination));
    }
    // A paired transfer also reserves its sender's partner tile. The same list must go to both the
    // offset search and the append so that they agree.
    std::vector<std::uint16_t> reserved;
    if (transfer.paired) {
      reserved.push_back(*topology.paired_logical(transfer.from));
    }
    // The search starts no earlier than `not_before`, and `append_transfer_at` places the transfer
    // at exactly the offset it found.
    const auto offset = builder.earliest_transfer_offset(
        transfer.from, reserved, transfer.to, *plan, transfer.words, transfer.not_before);
    EXPECT_TRUE(offset) << offset.error();
    EXPECT_TRUE(builder.append_transfer_at(transfer.from, reserved, transfer.to, *plan, *offset,
                                           transfer.words));
    built.offsets.push_back(*offset);
  }
  // `finish` is called on an rvalue of the builder, so the tile states are copied out first.
  built.schedules.assign(builder.tile_states().begin(), builder.tile_states().end());
  auto programs = std::move(builder).finish();
  EXPECT_TRUE(programs) << programs.error();
  built.programs = *std::move(programs);
  return built;
}

class ExampleRoundTrip : public testing::TestWithParam<Example> {};

TEST_P(ExampleRoundTrip, ProgramsWrittenDecodeAndValidate) {
  const Example& example = GetParam();
  const fs::path description = fs::path(example.directory) / (std::string(example.name) + ".json");
  ASSERT_TRUE(fs::exists(description)) << description;
  const fs::path directory = scratch_directory();
  // `--order given` keeps the file's order of transfers, which matches the hand build that appends
  // in sequence and the library call made with `PhaseOrder::Given`.
  const ToolRun compiled = run_tool(
      {"phase", description.string(), "--order", "given", "-o", "programs.json"}, directory);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_EQ(compiled.err, "");

  const Topology topology = Topology::dorn();
  const auto transfers = cli::parse_phase(read_file(description), description.string());
  const HandBuilt hand = build_by_hand(topology, transfers);
  // Stops here if any check inside `build_by_hand` failed, since the comparisons below would rest
  // on an incomplete build.
  ASSERT_FALSE(testing::Test::HasFailure());

  // The library call gives exactly what the hand-written calls give.
  CompilePhaseOptions given;
  given.order = PhaseOrder::Given;
  const auto library = compile_phase(topology, transfers, given);
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library->programs, hand.programs);
  ASSERT_EQ(library->transfers.size(), hand.offsets.size());
  for (std::size_t t = 0; t < hand.offsets.size(); ++t) {
    EXPECT_EQ(library->transfers[t].offset, hand.offsets[t]) << "transfers[" << t << "]";
  }

  // The file holds every busy tile's program, and each validates against its schedule.
  const cli::ProgramsFile file = cli::parse_programs(read_file(directory / "programs.json"), "");
  EXPECT_EQ(file.event_cycles, hand.programs.event_cycles);
  // Only tiles with a program are written to the file, so the count of non-empty entries is the
  // number of tiles the file must list.
  std::size_t busy = 0;
  for (const auto& program : hand.programs.programs) {
    busy += program ? 1u : 0u;
  }
  ASSERT_EQ(file.tiles.size(), busy);
  for (const cli::TileProgram& tile : file.tiles) {
    // Guards the index before it is used on the programs, schedules and cycle counts.
    ASSERT_LT(tile.logical, hand.programs.programs.size());
    const auto& expected = hand.programs.programs[tile.logical];
    ASSERT_TRUE(expected) << "tile " << tile.logical << " is idle";
    EXPECT_EQ(tile.words, *expected) << "tile " << tile.logical;
    EXPECT_EQ(tile.physical, *topology.physical(tile.logical));
    EXPECT_EQ(tile.cycles, hand.programs.tile_event_cycles[tile.logical]);
    // Decodes the written words against the tile's schedule. The event cycles it derives must
    // match the cycles recorded in the file.
    const auto validated =
        diagnostic::validate_tile_program(tile.logical, hand.schedules[tile.logical], tile.words);
    ASSERT_TRUE(validated) << "tile " << tile.logical << ": " << validated.error();
    EXPECT_EQ(validated->event_cycles, tile.cycles);
  }

  // The tool reads back every program it wrote.
  const ToolRun listed = run_tool({"disasm", "programs.json"}, directory);
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Counts tile headers as occurrences of "\ntile " plus one if the listing begins with "tile ".
  // For example, a listing of three tiles has two headers after newlines and one at the start, so
  // the total is 3.
  std::size_t headers = 0;
  for (std::size_t at = listed.out.find("\ntile "); at != std::string::npos;
       at = listed.out.find("\ntile ", at + 1)) {
    ++headers;
  }
  EXPECT_EQ(headers + (listed.out.starts_with("tile ") ? 1 : 0), busy);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRoundTrip, testing::ValuesIn(EXAMPLES),
                         [](const testing::TestParamInfo<Example>& case_info) {
                           return std::string(case_info.param.name);
                         });

// Runs `generate.py` with the configured Python into a scratch directory for the two committed
// examples only, then compares each output byte for byte with the committed file.
TEST(ExamplePhases, CommittedOnesMatchTheirGenerator) {
  const fs::path directory = scratch_directory();
  const std::string command = std::string(VANTLE_EXCHANGE_PYTHON) + " " +
                              quoted(std::string(VANTLE_EXCHANGE_EXAMPLE_PHASES) + "/generate.py") +
                              " " + quoted(directory.string()) + " broadcast paired";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"broadcast.json", "paired.json"}) {
    EXPECT_EQ(read_file(directory / name),
              read_file(fs::path(VANTLE_EXCHANGE_EXAMPLE_PHASES) / name))
        << name << " differs from what generate.py writes";
  }
}

}  // namespace
}  // namespace vantle_exchange::cli_test
