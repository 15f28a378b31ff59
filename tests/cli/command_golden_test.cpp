// Golden output of `plan` and `host`, whose words are fixed by the plans and host programs:
// each case's expected text is tests/golden/commands/NAME.expected. Regenerate them, after a
// deliberate change, with
//
//   VANTLE_EXCHANGE_REGENERATE_GOLDEN=1 ctest --test-dir build/tests -R Golden

#include <gtest/gtest.h>

#include <cstdlib>

#include "tool_runner.hpp"

namespace vantle_exchange::cli_test {
namespace {

// A command line whose standard output is compared with the file named after `name`.
struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CommandCase& value, std::ostream* out) {
  *out << value.name;
}

// Case names double as file names of the expected text, so renaming a case needs its file renamed
// too.
const CommandCase CASES[] = {
    // The README's first program as a point-to-point plan, and as a multicast to two tiles.
    {"plan_point_to_point",
     {"plan", "--from", "0", "--to", "274", "--words", "3", "--source-address", "0x52040",
      "--destination-address", "0x53080"}},
    {"plan_multicast",
     {"plan", "--from", "0", "--to", "274,1286", "--words", "3", "--source-address", "0x52040",
      "--destination-address", "0x53080"}},
    {"plan_multicast_at_offset",
     {"plan", "--from", "0", "--to", "274", "--multicast", "--words", "64", "--offset", "20"}},
    {"plan_paired",
     {"plan", "--from", "0", "--to", "2,3", "--words", "64", "--paired", "--source-address",
      "0x40000", "--destination-address", "0x60000"}},
    {"host_tile_to_host",
     {"host", "tile-to-host", "--tile", "5", "--tile-address", "0x52000", "--host-offset", "0x1000",
      "--bytes", "320", "--packet-address", "0x54000", "--command-address", "0x50000"}},
    {"host_host_to_tile",
     {"host", "host-to-tile", "--tile", "5", "--tile-address", "0x50000", "--host-offset", "0",
      "--bytes", "2048", "--packet-address", "0x54000"}},
    {"host_xreq", {"host", "xreq", "--tile", "5,9,70", "--packet-address", "0x54000"}},
    {"host_command_read",
     {"host", "command-read", "--packet-address", "0x54000", "--destination-address", "0x50000",
      "--host-offset", "0x100"}},
};

class CommandGolden : public testing::TestWithParam<CommandCase> {};

// The command must exit with status 0 and write nothing to standard error before its output is
// compared.
TEST_P(CommandGolden, OutputMatchesTheExpectedText) {
  const CommandCase& golden = GetParam();
  const ToolRun run = run_tool(golden.arguments, scratch_directory());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The command files sit in a "commands" directory beside the golden directory, reached through
  // "..".
  const fs::path expected_path = fs::path(VANTLE_EXCHANGE_GOLDEN_DIR) / ".." / "commands" /
                                 (std::string(golden.name) + ".expected");
  // Any value of the variable, even an empty one, rewrites the expected file from this run. The
  // test is then skipped, so a regenerating run never fails on the comparison.
  if (std::getenv("VANTLE_EXCHANGE_REGENERATE_GOLDEN") != nullptr) {
    write_file(expected_path, run.out);
    GTEST_SKIP() << "regenerated " << expected_path;
  }
  // A missing expected file fails with a hint, not with a comparison against empty text.
  ASSERT_TRUE(fs::exists(expected_path))
      << expected_path << " is missing; regenerate with VANTLE_EXCHANGE_REGENERATE_GOLDEN=1";
  EXPECT_EQ(run.out, read_file(expected_path)) << "case " << golden.name;
}

INSTANTIATE_TEST_SUITE_P(Golden, CommandGolden, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<CommandCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

struct BadCommand {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;
};

void PrintTo(const BadCommand& value, std::ostream* out) {
  *out << value.name;
}

// Each bad command line must give exit status 2, nothing on standard output and exactly this line
// on standard error.
const BadCommand BAD_CASES[] = {
    {"plan_unknown_tile",
     {"plan", "--from", "0", "--to", "1472", "--words", "3"},
     "--to: tile 1472 is not on the board: Tile(1472)"},
    {"plan_no_words",
     {"plan", "--from", "0", "--to", "1", "--words", "0"},
     "--words: 1 to 4148 words (64 to 4148 when paired): Count(0)"},
    {"plan_words_not_a_number",
     {"plan", "--from", "0", "--to", "1", "--words", "many"},
     "--words: \"many\" is not a number (decimal, or hex with 0x)"},
    {"plan_unaligned_source",
     {"plan", "--from", "0", "--to", "1", "--words", "3", "--source-address", "0x52041"},
     "--source-address: Address(335937)"},
    {"host_unaligned_slot",
     {"host", "host-to-tile", "--tile", "5", "--tile-address", "0x50004", "--host-offset", "0",
      "--bytes", "64", "--packet-address", "0x54000"},
     "host-to-tile: the tile address a 32-byte slot of the exchange window 0x50000..0x53fff, "
     "bytes and host offset multiples of 4, the packet address a multiple of 8 below 0x100000: "
     "HostPacket"},
};

class BadCommandInput : public testing::TestWithParam<BadCommand> {};

TEST_P(BadCommandInput, OneLineAndStatusTwo) {
  const ToolRun run = run_tool(GetParam().arguments, scratch_directory());
  // 2 is the same status the phase tests call BAD_INPUT.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, BadCommandInput, testing::ValuesIn(BAD_CASES),
                         [](const testing::TestParamInfo<BadCommand>& case_info) {
                           return std::string(case_info.param.name);
                         });

// The version line is built from the macro the build defines, so it follows the project version
// with no golden file to change.
TEST(Version, IsTheProjectVersion) {
  const ToolRun run = run_tool({"--version"}, scratch_directory());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "vantle-exchange " VANTLE_EXCHANGE_VERSION "\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace vantle_exchange::cli_test
