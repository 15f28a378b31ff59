// Bad input tried as a new user would: each is answered with one line on standard error that
// names the place and the problem, the right exit status, and no output file.

#include <gtest/gtest.h>

#include <algorithm>

#include "tool_runner.hpp"

namespace vantle_exchange::cli_test {
namespace {

// Exit status for input the tool refuses while reading or checking it.
constexpr int BAD_INPUT = 2;
// Exit status for input that is valid but cannot be scheduled, as in the cannot_be_placed case.
constexpr int CANNOT_COMPILE = 1;

/// A good transfer, for cases that spoil one field of it.
std::string transfer(const std::string& from = "0", const std::string& to = "[1]",
                     const std::string& words = "64", const std::string& source = "\"0x40000\"",
                     const std::string& destination = "\"0x60000\"",
                     const std::string& extra = "") {
  // `extra` goes in just before the closing brace, so it must begin with ", " to stay valid JSON.
  // The parser columns in CASES (such as 1:114) count characters of this exact text, so changing a
  // default shifts them.
  return "{\"from\": " + from + ", \"to\": " + to + ", \"words\": " + words +
         ", \"source_address\": " + source + ", \"destination_address\": " + destination + extra +
         "}";
}

std::string phase(const std::string& transfers) {
  return "{\"transfers\": [" + transfers + "]}";
}

// One malformed phase: `description` is the whole text written to phase.json, and `status` is the
// exit status expected.
struct BadPhase {
  const char* name;
  std::string description;
  int status;
  /// The line on standard error, after "phase.json: ".
  std::string message;
  // Options added after the standard command line, such as --strict or --order.
  std::vector<std::string> arguments = {};
};

// Test names and failure messages show the case by its name.
void PrintTo(const BadPhase& value, std::ostream* out) {
  *out << value.name;
}

// The unspoiled transfer used whole in cases that break something around it.
const std::string GOOD = transfer();

// A message that already begins with "phase.json:" is compared as it is; any other gets
// "phase.json: " put in front. An empty message means only the status and the single line are
// checked, as for the option errors.
const BadPhase CASES[] = {
    {"invalid_json", "{\"transfers\": [" + GOOD, BAD_INPUT,
     "phase.json:1:114: invalid JSON: syntax error while parsing array - unexpected end of input; "
     "expected ']'"},
    {"not_json_at_all", "from 0 to 1", BAD_INPUT,
     "phase.json:1:2: invalid JSON: syntax error while parsing value - invalid literal; last read: "
     "'fr'"},
    // Valid JSON, but more than a double holds: refused where it stands like any other.
    {"number_beyond_a_double", "[" + transfer("0", "[1]", "1e400") + "]", BAD_INPUT,
     "phase.json:1:38: invalid JSON: number overflow parsing '1e400'"},
    {"top_level_number", "5", BAD_INPUT,
     "expected {\"transfers\": [...]} or a list of transfers, not number"},
    {"transfers_not_a_list", "{\"transfers\": {}}", BAD_INPUT,
     "transfers: expected a list, not object"},
    {"unknown_top_level_field", "{\"transfers\": [" + GOOD + "], \"name\": 1}", BAD_INPUT,
     "unknown field \"name\" (known: transfers)"},
    {"empty_phase", "{\"transfers\": []}", BAD_INPUT, "transfers: the phase has no transfers"},
    {"empty_list", "[]", BAD_INPUT, "transfers: the phase has no transfers"},
    {"transfer_not_an_object", phase(GOOD + ", [1, 2]"), BAD_INPUT,
     "transfers[1]: a transfer is an object, not array"},
    {"missing_field",
     phase("{\"from\": 0, \"to\": [1], \"source_address\": 0, "
           "\"destination_address\": 0}"),
     BAD_INPUT, "transfers[0]: missing field \"words\""},
    {"unknown_field", phase(transfer("0", "[1]", "64", "0", "0", ", \"dest\": 4")), BAD_INPUT,
     "transfers[0]: unknown field \"dest\" (known: from, to, words, source_address, "
     "destination_address, paired, not_before)"},
    {"unknown_field_with_a_line_break",
     phase(transfer("0", "[1]", "64", "0", "0", ", \"a\\nb\": 4")), BAD_INPUT,
     "transfers[0]: unknown field \"a\\nb\" (known: from, to, words, source_address, "
     "destination_address, paired, not_before)"},
    {"words_as_text", phase(transfer("0", "[1]", "\"64\"")), BAD_INPUT,
     "transfers[0].words: expected a number, not string \"64\""},
    {"to_not_a_list", phase(transfer("0", "5")), BAD_INPUT,
     "transfers[0].to: expected a list of tiles, not number"},
    {"paired_not_a_boolean", phase(transfer("0", "[2, 3]", "64", "0", "0", ", \"paired\": 1")),
     BAD_INPUT, "transfers[0].paired: expected true or false, not 1"},
    {"unknown_receiver", phase(GOOD + ", " + transfer("4", "[5, 6, 1472]")), BAD_INPUT,
     "transfers[1].to[2]: tile 1472 is not on the board: Tile(1472)"},
    {"unknown_sender", phase(transfer("1500")), BAD_INPUT,
     "transfers[0].from: tile 1500 is not on the board: Tile(1500)"},
    {"tile_beyond_sixteen_bits", phase(transfer("0", "[70000]")), BAD_INPUT,
     "transfers[0].to[0]: 70000 is too large (at most 65535)"},
    {"sends_to_itself", phase(transfer("5", "[5]")), BAD_INPUT,
     "transfers[0].to[0]: tile 5 is the sender: ReceiverSet"},
    {"duplicate_receivers", phase(transfer("0", "[3, 4, 3]")), BAD_INPUT,
     "transfers[0].to[2]: tile 3 is named twice (also to[0]): ReceiverSet"},
    {"no_receivers", phase(transfer("0", "[]")), BAD_INPUT,
     "transfers[0].to: no receivers: ReceiverSet"},
    {"negative_words", phase(transfer("0", "[1]", "-1")), BAD_INPUT,
     "transfers[0].words: -1 is negative"},
    {"fractional_words", phase(transfer("0", "[1]", "1.5")), BAD_INPUT,
     "transfers[0].words: 1.5 is not a whole number"},
    {"huge_words", phase(transfer("0", "[1]", "1e20")), BAD_INPUT,
     "transfers[0].words: 1e+20 is too large (at most 4294967295)"},
    {"words_beyond_32_bits", phase(transfer("0", "[1]", "4294967296")), BAD_INPUT,
     "transfers[0].words: 4294967296 is too large (at most 4294967295)"},
    {"too_many_words", phase(transfer("0", "[1]", "5000")), BAD_INPUT,
     "transfers[0].words: a transfer moves 1 to 4148 words, not 5000: Count(5000)"},
    {"no_words", phase(transfer("0", "[1]", "0")), BAD_INPUT,
     "transfers[0].words: a transfer moves 1 to 4148 words, not 0: Count(0)"},
    {"negative_address", phase(transfer("0", "[1]", "64", "-4")), BAD_INPUT,
     "transfers[0].source_address: -4 is negative"},
    {"address_not_hex", phase(transfer("0", "[1]", "64", "\"0x5g000\"")), BAD_INPUT,
     "transfers[0].source_address: \"0x5g000\" is not an address (a number, or hex text such "
     "as \"0x50000\")"},
    {"address_beyond_32_bits", phase(transfer("0", "[1]", "64", "\"0x100000000\"")), BAD_INPUT,
     "transfers[0].source_address: \"0x100000000\" is too large (at most 0xffffffff)"},
    {"unaligned_source", phase(transfer("0", "[1]", "64", "\"0x50002\"")), BAD_INPUT,
     "transfers[0].source_address: a send reads 4-byte words below 0x100000, not 0x50002: "
     "Address(327682)"},
    {"source_out_of_reach", phase(transfer("0", "[1]", "64", "\"0x100000\"")), BAD_INPUT,
     "transfers[0].source_address: a send reads 4-byte words below 0x100000, not 0x100000: "
     "Address(1048576)"},
    {"unaligned_destination", phase(transfer("0", "[1, 2]", "64", "0", "[\"0x60000\", 393219]")),
     BAD_INPUT,
     "transfers[0].destination_address[1]: a receiver writes 4-byte words below 0x100000, not "
     "0x60003: Address(393219)"},
    {"destination_per_receiver_miscounted",
     phase(transfer("0", "[1, 2, 3]", "64", "0", "[\"0x60000\", \"0x61000\"]")), BAD_INPUT,
     "transfers[0].destination_address: 2 addresses for 3 receivers (give one, or one per "
     "receiver): Schedule(\"destination address count\")"},
    {"paired_too_short", phase(transfer("0", "[2, 3]", "32", "0", "0", ", \"paired\": true")),
     BAD_INPUT, "transfers[0].words: a paired transfer moves 64 to 4148 words, not 32: Count(32)"},
    {"paired_without_partner", phase(transfer("0", "[2, 4]", "64", "0", "0", ", \"paired\": true")),
     BAD_INPUT,
     "transfers[0].to[0]: tile 2 comes without its partner tile 3 (a paired transfer goes to "
     "whole pairs): ReceiverSet"},
    {"paired_to_own_partner",
     phase(transfer("0", "[1, 2, 3]", "64", "0", "0", ", \"paired\": true")), BAD_INPUT,
     "transfers[0].to[0]: tile 1 is the sender's partner, which is busy sending: "
     "ReceiverSet"},
    {"unaligned_paired_source",
     phase(transfer("0", "[2, 3]", "64", "\"0x40004\"", "0", ", \"paired\": true")), BAD_INPUT,
     "transfers[0].source_address: a paired send reads 8-byte units below 0x200000, not 0x40004: "
     "Address(262148)"},
    {"unknown_order", phase(GOOD), BAD_INPUT, "", {"--order", "fastest"}},
    {"tiles_off_the_board", phase(GOOD), BAD_INPUT, "", {"--tiles", "0-2000"}},
    {"overlap_in_strict_mode",
     phase(GOOD + ", " + transfer("2", "[1]", "64", "0", "\"0x60010\"")),
     BAD_INPUT,
     "transfers[0] and transfers[1] both write tile 1 at bytes 0x60010..0x600ff (overlapping "
     "destinations are errors with --strict)",
     {"--strict"}},
    {"bytes_past_tile_memory", phase(transfer("0", "[1]", "4148", "0", "\"0xFFFFC\"")), BAD_INPUT,
     "transfers[0].to[0]: destination bytes 0xffffc..0x1040cb run past the end of tile memory "
     "(0xfffff)"},
    {"cannot_be_placed",
     phase(transfer("0", "[1]", "4148", "0", "0", ", \"not_before\": 4294967200")), CANNOT_COMPILE,
     "transfers[0] (tile 0 to 1 tile, 4148 words): cannot be placed: "
     "Schedule(\"send offset overflow\")"},
};

class BadPhaseInput : public testing::TestWithParam<BadPhase> {};

// The arguments ask for all three outputs, so a programs file, trace or picture left behind by any
// failing path shows up in the listing.
TEST_P(BadPhaseInput, OneLineTheRightStatusAndNothingWritten) {
  const BadPhase& bad = GetParam();
  const fs::path directory = scratch_directory();
  write_file(directory / "phase.json", bad.description);
  std::vector<std::string> arguments = {"phase",   "phase.json", "-o",    "programs.json",
                                        "--trace", "trace.json", "--svg", "picture.svg"};
  // Case options come last, after the standard outputs.
  arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
  const ToolRun run = run_tool(arguments, directory);

  EXPECT_EQ(run.status, bad.status) << run.err;
  EXPECT_EQ(run.out, "");
  // The message must end with a newline and hold exactly one, so a wrapped or multi-line message
  // fails.
  ASSERT_TRUE(run.err.ends_with('\n')) << run.err;
  EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
  if (!bad.message.empty()) {
    const std::string expected = bad.message.starts_with("phase.json:")
                                     ? bad.message + "\n"
                                     : "phase.json: " + bad.message + "\n";
    EXPECT_EQ(run.err, expected);
  }
  // Nothing but the description is left in the directory: no output, no temporary file.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(directory)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"phase.json"});
}

INSTANTIATE_TEST_SUITE_P(Phases, BadPhaseInput, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<BadPhase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// A file that cannot be opened is named by its own path, and it still gets the bad-input status.
TEST(BadInput, MissingFile) {
  const fs::path directory = scratch_directory();
  const ToolRun run = run_tool({"phase", "absent.json", "-o", "programs.json"}, directory);
  EXPECT_EQ(run.status, BAD_INPUT);
  EXPECT_EQ(run.err, "absent.json: cannot open: No such file or directory\n");
  EXPECT_FALSE(fs::exists(directory / "programs.json"));
}

// The text of the unknown-option message is not pinned, only that it takes one line.
TEST(BadInput, UnknownOptionIsOneLine) {
  const ToolRun run = run_tool({"phase", "x.json", "--colour"}, scratch_directory());
  EXPECT_EQ(run.status, BAD_INPUT);
  EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
}

// `words` is fed to `disasm` on standard input, so messages name "<stdin>" followed by line and
// column.
struct BadWords {
  const char* name;
  std::string words;
  std::string message;
};

// Test names and failure messages show the case by its name.
void PrintTo(const BadWords& value, std::ostream* out) {
  *out << value.name;
}

const BadWords WORD_CASES[] = {
    {"not_hex", "40a0001e\n0x7a22zz01\n", "<stdin>:2:1: \"0x7a22zz01\" is not a hex word"},
    {"beyond_32_bits", "0x1234 123456789", "<stdin>:1:8: 123456789 does not fit in 32 bits"},
    {"truncated_pair", "0x40a0001e 0xf54a0109",
     "<stdin>: cannot decode: Schedule(\"truncated SENDPICP payload\")"},
};

class BadDisasmInput : public testing::TestWithParam<BadWords> {};

TEST_P(BadDisasmInput, OneLineAndStatusTwo) {
  // The case's text is passed as standard input; no file argument is given.
  const ToolRun run = run_tool({"disasm"}, scratch_directory(), &GetParam().words);
  EXPECT_EQ(run.status, BAD_INPUT);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Words, BadDisasmInput, testing::ValuesIn(WORD_CASES),
                         [](const testing::TestParamInfo<BadWords>& case_info) {
                           return std::string(case_info.param.name);
                         });

// The same overlap that --strict turns into an error is only a warning here: status 0, one warning
// line, and the programs file is still written.
TEST(Warnings, OverlappingDestinationsAreOneLineEachAndTheOutputIsWritten) {
  const fs::path directory = scratch_directory();
  write_file(directory / "phase.json",
             phase(GOOD + ", " + transfer("2", "[1]", "64", "0", "\"0x60010\"")));
  const ToolRun run = run_tool({"phase", "phase.json", "-o", "programs.json"}, directory);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "warning: phase.json: transfers[0] and transfers[1] both write tile 1 at bytes "
            "0x60010..0x600ff\n");
  EXPECT_TRUE(fs::exists(directory / "programs.json"));
}

}  // namespace
}  // namespace vantle_exchange::cli_test
