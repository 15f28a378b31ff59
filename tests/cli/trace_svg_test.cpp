// The trace parses as JSON, every event has ph, ts, pid and tid, spans on one track never
// overlap, and each span is a placed transfer's payload interval on its tile; the picture is
// well-formed XML and draws the same intervals where its cycle axis puts them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "input.hpp"
#include "tool_runner.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/topology.hpp"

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

// A payload interval of one transfer on one tile: the sender's outgoing payload, or a
// receiver's window.
struct Interval {
  std::uint16_t tile;
  bool outgoing;
  std::size_t transfer;

  friend auto operator<=>(const Interval&, const Interval&) = default;
};

using Intervals = std::map<Interval, std::pair<std::uint64_t, std::uint64_t>>;

// What the library places for the description, in the order the tool uses by default.
void placed_intervals(const fs::path& description, Intervals& intervals) {
  const auto transfers = cli::parse_phase(read_file(description), description.string());
  const auto compiled = compile_phase(Topology::dorn(), transfers);
  ASSERT_TRUE(compiled) << to_string(compiled.error());
  for (std::size_t t = 0; t < transfers.size(); ++t) {
    const PhaseTransferTiming& timing = compiled->transfers[t].timing;
    intervals[{transfers[t].from, true, t}] = {timing.payload_start, timing.payload_end};
    for (std::size_t r = 0; r < transfers[t].to.size(); ++r) {
      intervals[{transfers[t].to[r], false, t}] = {timing.receiver_payload_starts[r],
                                                   timing.receiver_payload_ends[r]};
    }
  }
}

// The picture's bars, each put on the tile whose lane label lies nearest to it, with the
// interval its position and width give on the picture's own cycle axis. Expects one element
// per line, as the tool writes them.
void drawn_intervals(const std::string& svg, Intervals& intervals) {
  const std::string number = R"re(([0-9.]+))re";
  const std::regex tick(R"re(<text x=")re" + number +
                        R"re(" y="[^"]*" text-anchor="middle" fill="#555555">(\d+)</text>)re");
  const std::regex label(R"re(<text x="[^"]*" y=")re" + number +
                         R"re(" text-anchor="end">tile (\d+) \(physical \d+\).*</text>)re");
  const std::regex legend(R"re(<rect [^>]*fill="(#[0-9a-f]+)"/>)re");
  const std::regex legend_text(R"re(<text [^>]*>(outgoing payload|receive window)</text>)re");
  const std::regex bar(R"re(<rect x=")re" + number + R"re(" y=")re" + number + R"re(" width=")re" +
                       number + R"re(" height=")re" + number +
                       R"re(" fill="(#[0-9a-f]+)".*<title>transfers\[(\d+)\].*)re" +
                       R"re(, cycles (\d+)\.\.(\d+)</title></rect>)re");
  std::vector<std::pair<double, std::uint64_t>> ticks;  // x, cycle
  std::vector<std::pair<double, std::uint16_t>> lanes;  // label y, tile
  std::map<std::string, bool> outgoing_colour;
  struct Bar {
    double x, y, width, height;
    std::string colour;
    std::size_t transfer;
    std::uint64_t start, end;
  };
  std::vector<Bar> bars;
  std::istringstream lines(svg);
  std::string line;
  std::string last_legend_colour;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, tick)) {
      ticks.emplace_back(std::stod(m[1]), std::stoull(m[2]));
    } else if (std::regex_match(line, m, label)) {
      lanes.emplace_back(std::stod(m[1]), static_cast<std::uint16_t>(std::stoul(m[2])));
    } else if (std::regex_match(line, m, bar)) {
      bars.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5],
                      std::stoull(m[6]), std::stoull(m[7]), std::stoull(m[8])});
    } else if (std::regex_match(line, m, legend)) {
      last_legend_colour = m[1];
    } else if (std::regex_match(line, m, legend_text)) {
      outgoing_colour[last_legend_colour] = m[1] == "outgoing payload";
    }
  }
  ASSERT_GE(ticks.size(), 2u) << "no cycle axis";
  ASSERT_EQ(outgoing_colour.size(), 2u) << "no legend for the two kinds of bar";
  ASSERT_FALSE(lanes.empty());
  // The axis maps cycles to x linearly.
  const double left = ticks.front().first - static_cast<double>(ticks.front().second);
  const double scale = (ticks.back().first - ticks.front().first) /
                       static_cast<double>(ticks.back().second - ticks.front().second);
  // Coordinates are written with two decimals.
  constexpr double TOLERANCE = 0.02;
  for (const Bar& b : bars) {
    const auto lane = std::ranges::min_element(lanes, {}, [&](const auto& candidate) {
      return std::abs(candidate.first - (b.y + b.height / 2));
    });
    const auto kind = outgoing_colour.find(b.colour);
    ASSERT_NE(kind, outgoing_colour.end()) << "a bar of colour " << b.colour;
    const Interval key{lane->second, kind->second, b.transfer};
    ASSERT_TRUE(intervals.emplace(key, std::pair{b.start, b.end}).second)
        << "transfers[" << b.transfer << "] drawn twice on tile " << key.tile;
    SCOPED_TRACE(testing::Message() << "transfers[" << b.transfer << "] on tile " << key.tile);
    EXPECT_NEAR(b.x, left + scale * static_cast<double>(b.start), TOLERANCE);
    // Intervals too short to see are drawn as a hairline.
    const double width = scale * static_cast<double>(b.end - b.start);
    if (width >= 1) {
      EXPECT_NEAR(b.width, width, TOLERANCE);
    } else {
      EXPECT_LE(b.width, 1);
    }
  }
}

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
  Intervals traced;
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
      const std::pair<std::uint64_t, std::uint64_t> span{ts,
                                                         ts + event["dur"].get<std::uint64_t>()};
      tracks[{event["pid"].get<int>(), event["tid"].get<int>()}].push_back(span);
      // Process ids are the logical tile ids plus one.
      const Interval key{static_cast<std::uint16_t>(event["pid"].get<int>() - 1),
                         event["cat"] == "outgoing", event["args"]["transfer"].get<std::size_t>()};
      ASSERT_TRUE(event["cat"] == "outgoing" || event["cat"] == "receive") << event.dump();
      ASSERT_TRUE(traced.emplace(key, span).second)
          << "a transfer twice on a tile: " << event.dump();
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
  // Every placed transfer's payload on its sender and each of its receivers, and nothing else.
  Intervals placed;
  ASSERT_NO_FATAL_FAILURE(placed_intervals(description, placed));
  ASSERT_EQ(traced.size(), placed.size());
  for (const auto& [key, interval] : placed) {
    const auto found = traced.find(key);
    ASSERT_NE(found, traced.end())
        << "no span for transfers[" << key.transfer << "] on tile " << key.tile;
    ASSERT_EQ(found->second, interval) << "transfers[" << key.transfer << "] on tile " << key.tile;
  }

  // The picture draws the same intervals on the tiles it shows.
  Intervals drawn;
  ASSERT_NO_FATAL_FAILURE(drawn_intervals(read_file(directory / "picture.svg"), drawn));
  unsigned first_tile = 0;
  unsigned last_tile = 0;
  ASSERT_EQ(std::sscanf(example.tiles, "%u-%u", &first_tile, &last_tile), 2);
  std::size_t shown = 0;
  for (const auto& [key, interval] : placed) {
    if (key.tile < first_tile || key.tile > last_tile) {
      continue;
    }
    ++shown;
    const auto found = drawn.find(key);
    ASSERT_NE(found, drawn.end()) << "no bar for transfers[" << key.transfer << "] on tile "
                                  << key.tile;
    ASSERT_EQ(found->second, interval) << "transfers[" << key.transfer << "] on tile " << key.tile;
  }
  EXPECT_EQ(drawn.size(), shown);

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
