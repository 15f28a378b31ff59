// The trace parses as JSON, every event has ph, ts, pid and tid, and spans on one track never
// overlap; the picture is well-formed XML.

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "tool_runner.hpp"

namespace vantle_exchange::cli_test {
namespace {

struct Example {
  const char* name;
  const char* directory;
  const char* tiles;
};

// Test names and failure messages show the case by its name.
void PrintTo(const Example& value, std::ostream* out) {
  *out << value.name;
}

const Example EXAMPLES[] = {
    {"broadcast", VANTLE_EXCHANGE_EXAMPLE_PHASES, "0-40"},
    {"paired", VANTLE_EXCHANGE_EXAMPLE_PHASES, "0-15"},
    {"all_to_all", VANTLE_EXCHANGE_GENERATED_PHASES, "0-63"},
};

class TraceAndPicture : public testing::TestWithParam<Example> {};

TEST_P(TraceAndPicture, AreWellFormed) {
  const Example& example = GetParam();
  const fs::path description = fs::path(example.directory) / (std::string(example.name) + ".json");
  const fs::path directory = scratch_directory();
  const ToolRun run = run_tool({"phase", description.string(), "--trace", "trace.json", "--svg",
                                "picture.svg", "--tiles", example.tiles},
                               directory);
  ASSERT_EQ(run.status, 0) << run.err;

  const auto trace = nlohmann::json::parse(read_file(directory / "trace.json"));
  ASSERT_TRUE(trace.contains("traceEvents"));
  const auto& events = trace["traceEvents"];
  ASSERT_FALSE(events.empty());
  std::map<std::pair<int, int>, std::vector<std::pair<std::uint64_t, std::uint64_t>>> tracks;
  std::size_t processes = 0;
  for (const auto& event : events) {
    for (const char* field : {"ph", "ts", "pid", "tid"}) {
      ASSERT_TRUE(event.contains(field)) << event.dump();
    }
    if (event["ph"] == "M" && event["name"] == "process_name") {
      ++processes;
      EXPECT_TRUE(event["args"]["name"].get<std::string>().starts_with("tile ")) << event.dump();
    }
    if (event["ph"] == "X") {
      const auto ts = event["ts"].get<std::uint64_t>();
      tracks[{event["pid"].get<int>(), event["tid"].get<int>()}].emplace_back(
          ts, ts + event["dur"].get<std::uint64_t>());
    }
  }
  EXPECT_GT(processes, 0u);
  EXPECT_FALSE(tracks.empty());
  for (auto& [track, spans] : tracks) {
    std::ranges::sort(spans);
    for (std::size_t i = 1; i < spans.size(); ++i) {
      EXPECT_LE(spans[i - 1].second, spans[i].first)
          << "pid " << track.first << " tid " << track.second << " spans overlap";
    }
  }

  if (!fs::exists("/usr/bin/python3")) {
    GTEST_SKIP() << "no /usr/bin/python3 to parse the picture";
  }
  const std::string check =
      "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; "
      "root = E.parse(sys.argv[1]).getroot(); "
      "sys.exit(0 if root.tag == \"{http://www.w3.org/2000/svg}svg\" else 1)' " +
      quoted((directory / "picture.svg").string());
  EXPECT_EQ(std::system(check.c_str()), 0) << read_file(directory / "picture.svg").substr(0, 400);
}

// A relay: tile 274 sends on what it received. The summary counts the dependency, -v names it
// under the relay's line, and the trace draws it as an arrow from tile 274's receive window to
// its outgoing payload, which starts once the window is over.
TEST(TraceAndSummary, ShowWhyARelayStartsLate) {
  const fs::path directory = scratch_directory();
  write_file(directory / "relay.json",
             R"({"transfers": [
  {"from": 0, "to": [274, 1286], "words": 3, "source_address": "0x52040",
   "destination_address": "0x53080"},
  {"from": 274, "to": [5], "words": 3, "source_address": "0x53080",
   "destination_address": "0x60000"}]})");
  const ToolRun run = run_tool(
      {"phase", "relay.json", "-v", "--order", "given", "--trace", "trace.json"}, directory);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("dependencies   1 (1 read after write)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("transfers[0]   offset 0, payload 23..26, horizon 61\n"
                         "transfers[1]   offset 53, payload 61..64, horizon 118\n"
                         "               waits for transfers[0] on tile 274: read after write\n"),
            std::string::npos)
      << run.out;

  const auto trace = nlohmann::json::parse(read_file(directory / "trace.json"));
  std::map<std::string, nlohmann::json> flow;
  std::map<std::pair<int, int>, std::vector<nlohmann::json>> spans;
  for (const auto& event : trace["traceEvents"]) {
    if (event.value("cat", "") == "dependency") {
      flow[event["ph"].get<std::string>()] = event;
    } else if (event["ph"] == "X") {
      spans[{event["pid"].get<int>(), event["tid"].get<int>()}].push_back(event);
    }
  }
  ASSERT_EQ(flow.size(), 2u) << trace.dump();
  EXPECT_EQ(flow["s"]["id"], flow["f"]["id"]);
  EXPECT_EQ(flow["f"]["bp"], "e");
  // Each end lies within a span of the transfer it names, on tile 274 (process 275).
  const auto enclosing = [&](const nlohmann::json& end) -> nlohmann::json {
    for (const auto& span : spans[{end["pid"].get<int>(), end["tid"].get<int>()}]) {
      const auto ts = end["ts"].get<std::uint64_t>();
      if (span["ts"].get<std::uint64_t>() <= ts &&
          ts < span["ts"].get<std::uint64_t>() + span["dur"].get<std::uint64_t>()) {
        return span;
      }
    }
    return nullptr;
  };
  const auto written = enclosing(flow["s"]);
  const auto sent = enclosing(flow["f"]);
  ASSERT_FALSE(written.is_null() || sent.is_null()) << trace.dump();
  EXPECT_EQ(flow["s"]["pid"], 275);
  EXPECT_EQ(written["cat"], "receive");
  EXPECT_EQ(written["args"]["transfer"], 0);
  EXPECT_EQ(flow["f"]["pid"], 275);
  EXPECT_EQ(sent["cat"], "outgoing");
  EXPECT_EQ(sent["args"]["transfer"], 1);
  EXPECT_EQ(sent["ts"], 61);
}

INSTANTIATE_TEST_SUITE_P(Examples, TraceAndPicture, testing::ValuesIn(EXAMPLES),
                         [](const testing::TestParamInfo<Example>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace vantle_exchange::cli_test
