#include "trace.hpp"

#include <nlohmann/json.hpp>

namespace vantle_exchange::cli {
namespace {

using Event = nlohmann::ordered_json;

// Track ids within a tile's process: lanes of outgoing payloads from 1, lanes of receive windows
// from 101, the controls on 201. Spans that would overlap go to the next lane of their kind.
constexpr int OUTGOING_TRACK = 1;
constexpr int RECEIVE_TRACK = 101;
constexpr int CONTROL_TRACK = 201;

Event metadata(const char* name, int pid, int tid, Event args) {
  return {{"name", name}, {"ph", "M"}, {"ts", 0}, {"pid", pid}, {"tid", tid}, {"args", args}};
}

void add_lanes(std::string& out, std::span<const Span> spans, int pid, int first_track,
               const char* kind, const char* track_name) {
  const auto split = lanes(spans);
  for (std::size_t lane = 0; lane < split.size(); ++lane) {
    const int tid = first_track + static_cast<int>(lane);
    const std::string name =
        std::string(track_name) + (lane == 0 ? "" : " (" + std::to_string(lane + 1) + ")");
    out += metadata("thread_name", pid, tid, {{"name", name}}).dump() + ",\n";
    out += metadata("thread_sort_index", pid, tid, {{"sort_index", tid}}).dump() + ",\n";
    for (const Span* span : split[lane]) {
      const Event event = {{"name", span->label},
                           {"cat", kind},
                           {"ph", "X"},
                           {"ts", span->start},
                           {"dur", span->end - span->start},
                           {"pid", pid},
                           {"tid", tid},
                           {"args", {{"transfer", span->transfer}}}};
      out += event.dump() + ",\n";
    }
  }
}

}  // namespace

std::string trace_json(std::span<const TileTimeline> timelines) {
  std::string out =
      "{\"displayTimeUnit\": \"ms\",\n\"otherData\": {\"time\": \"1 us = 1 cycle\"},\n"
      "\"traceEvents\": [\n";
  for (const TileTimeline& tile : timelines) {
    // Process ids start at 1: some viewers treat process 0 as special.
    const int pid = tile.logical + 1;
    out += metadata("process_name", pid, 0,
                    {{"name", "tile " + std::to_string(tile.logical) + " (physical " +
                                  std::to_string(tile.physical) + ")"}})
               .dump() +
           ",\n";
    out += metadata("process_sort_index", pid, 0, {{"sort_index", tile.logical}}).dump() + ",\n";
    add_lanes(out, tile.outgoing, pid, OUTGOING_TRACK, "outgoing", "outgoing payloads");
    add_lanes(out, tile.receiving, pid, RECEIVE_TRACK, "receive", "receive windows");
    if (!tile.controls.empty()) {
      out += metadata("thread_name", pid, CONTROL_TRACK, {{"name", "receive controls"}}).dump() +
             ",\n";
      out += metadata("thread_sort_index", pid, CONTROL_TRACK, {{"sort_index", CONTROL_TRACK}})
                 .dump() +
             ",\n";
    }
    for (const Tick& tick : tile.controls) {
      const Event event = {
          {"name", tick.label}, {"cat", "control"}, {"ph", "i"},           {"s", "t"},
          {"ts", tick.cycle},   {"pid", pid},       {"tid", CONTROL_TRACK}};
      out += event.dump() + ",\n";
    }
  }
  if (out.ends_with(",\n")) {
    out.resize(out.size() - 2);
    out += "\n";
  }
  out += "]}\n";
  return out;
}

}  // namespace vantle_exchange::cli
