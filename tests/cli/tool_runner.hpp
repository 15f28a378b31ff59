#pragma once

// Runs the vantle-exchange binary the way a user does and captures what it says.

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantle_exchange::cli_test {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return std::move(text).str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

/// A directory of its own for each test, emptied first.
inline fs::path scratch_directory() {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  fs::path directory = fs::path(VANTLE_EXCHANGE_TEST_SCRATCH) /
                       (std::string(test->test_suite_name()) + "." + test->name());
  fs::remove_all(directory);
  fs::create_directories(directory);
  return directory;
}

/// Runs the tool with `arguments` from `directory`, standard input from `input` when given.
inline ToolRun run_tool(const std::vector<std::string>& arguments, const fs::path& directory,
                        const std::string* input = nullptr) {
  // Written to a stream: GCC 12 at -O3 warns falsely about "literal" + std::string&&.
  const fs::path out = directory / ".stdout";
  const fs::path err = directory / ".stderr";
  std::ostringstream shell;
  shell << "cd " << quoted(directory.string()) << " && " << quoted(VANTLE_EXCHANGE_TOOL);
  for (const std::string& argument : arguments) {
    shell << ' ' << quoted(argument);
  }
  if (input) {
    write_file(directory / ".stdin", *input);
    shell << " < " << quoted((directory / ".stdin").string());
  } else {
    shell << " < /dev/null";
  }
  shell << " > " << quoted(out.string()) << " 2> " << quoted(err.string());
  const std::string command = std::move(shell).str();
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  fs::remove(out);
  fs::remove(err);
  fs::remove(directory / ".stdin");
  return run;
}

}  // namespace vantle_exchange::cli_test
