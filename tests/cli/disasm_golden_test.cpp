// Golden listings: `disasm` on programs whose words are known, compared with the expected text
// beside them in tests/golden/disasm/. After a deliberate change of the listing, regenerate the
// expected files with
//
//   VANTLE_EXCHANGE_REGENERATE_GOLDEN=1 ctest --test-dir build/tests -R Golden
//
// and review the diff.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tool_runner.hpp"

namespace vantle_exchange::cli_test {
namespace {

struct GoldenCase {
  const char* name;
  /// The input file in the golden directory.
  const char* input;
  std::vector<std::string> arguments;
};

// Test names and failure messages show the case by its name.
void PrintTo(const GoldenCase& value, std::ostream* out) {
  *out << value.name;
}

const GoldenCase CASES[] = {
    // A SENDPICP pair that sends and carries both controls.
    {"full_duplex_pair", "full_duplex_pair.words", {}},
    // A receiver program of four control pairs, listed at its load address.
    {"receiver_program", "receiver_program.words", {"--base", "0x60000"}},
    // The README's multicast rows: the sender, then a receiver, both with their padding.
    {"multicast_sender_row", "multicast_sender_row.words", {}},
    {"multicast_receiver_row", "multicast_receiver_row.words", {}},
    // A send that carries a mux control half way.
    {"sendpic_program", "sendpic_program.words", {}},
    // SEND, SENDOFF and a SENDPICP pair restating the source address.
    {"sendoff_program", "sendoff_program.words", {}},
    // Both members of a receiving pair of a 64-bit transfer.
    {"paired_receiver_rows", "paired_receiver_rows.words", {}},
    // The scalar words of host programs, and syncs.
    {"scalar_words", "scalar_words.words", {}},
    // Words the decoder does not know.
    {"unknown_words", "unknown_words.words", {}},
    // Separators, comments, upper and lower case, with and without 0x.
    {"separators_and_comments", "separators_and_comments.words", {}},
    // The decoded instructions as JSON.
    {"receiver_program_json", "receiver_program.words", {"--json", "--base", "0x60000"}},
    // A programs file as `phase -o` writes it: every tile, then one tile.
    {"programs_file", "programs_file.json", {}},
    {"programs_file_one_tile", "programs_file.json", {"--tile", "5"}},
};

class DisasmGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(DisasmGolden, ListingMatchesTheExpectedText) {
  const GoldenCase& golden = GetParam();
  const fs::path directory = VANTLE_EXCHANGE_GOLDEN_DIR;
  std::vector<std::string> arguments = {"disasm", (directory / golden.input).string()};
  arguments.insert(arguments.end(), golden.arguments.begin(), golden.arguments.end());
  const ToolRun run = run_tool(arguments, scratch_directory());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  // Paths in the listing would tie the expected text to one checkout.
  const fs::path expected_path = directory / (std::string(golden.name) + ".expected");
  if (std::getenv("VANTLE_EXCHANGE_REGENERATE_GOLDEN") != nullptr) {
    write_file(expected_path, run.out);
    GTEST_SKIP() << "regenerated " << expected_path;
  }
  ASSERT_TRUE(fs::exists(expected_path))
      << expected_path << " is missing; regenerate with VANTLE_EXCHANGE_REGENERATE_GOLDEN=1";
  EXPECT_EQ(run.out, read_file(expected_path)) << "case " << golden.name;
}

TEST(DisasmGoldenInput, StandardInputListsLikeAFile) {
  const fs::path directory = VANTLE_EXCHANGE_GOLDEN_DIR;
  const std::string words = read_file(directory / "receiver_program.words");
  const ToolRun from_stdin = run_tool({"disasm", "--base", "0x60000"}, scratch_directory(), &words);
  ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, read_file(directory / "receiver_program.expected"));
}

INSTANTIATE_TEST_SUITE_P(Golden, DisasmGolden, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<GoldenCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace vantle_exchange::cli_test
