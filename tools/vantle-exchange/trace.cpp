#include "trace.hpp"

#include <nlohmann/json.hpp>
#include <unordered_map>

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

/// Where a transfer's span on a tile was drawn, for the flow arrows that end or start there.
struct Anchor {
  int pid;
  int tid;
  std::uint32_t start;
};

/// A transfer's span on a tile: its outgoing payload, or its receive window.
std::uint64_t anchor_key(std::uint16_t tile, std::size_t transfer, bool receive) {
  return (std::uint64_t{transfer} << 17) | (std::uint64_t{tile} << 1) | (receive ? 1 : 0);
}

using Anchors = std::unordered_map<std::uint64_t, Anchor>;

void add_lanes(std::string& out, std::span<const Span> spans, int pid, std::uint16_t tile,
               int first_track, const char* kind, const char* track_name, Anchors& anchors) {
  const bool receive = first_track == RECEIVE_TRACK;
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
      anchors.emplace(anchor_key(tile, span->transfer, receive), Anchor{pid, tid, span->start});
    }
  }
}

/// Each dependency as a flow arrow from the earlier transfer's span on the shared tile (the
/// window that wrote the bytes, or the payload that sent them) to the later one's (the payload
/// that sends them on, or the window that writes them again).
void add_flows(std::string& out, std::span<const PhaseDependency> dependencies,
               const Anchors& anchors) {
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    const PhaseDependency& dependency = dependencies[i];
    const bool earlier_writes = dependency.kind != DependencyKind::WriteAfterRead;
    const bool later_writes = dependency.kind != DependencyKind::ReadAfterWrite;
    const auto from = anchors.find(anchor_key(dependency.tile, dependency.earlier, earlier_writes));
    const auto to = anchors.find(anchor_key(dependency.tile, dependency.later, later_writes));
    if (from == anchors.end() || to == anchors.end()) {
      continue;
    }
    const std::string name(to_string(dependency.kind));
    const Event start = {{"name", name},
                         {"cat", "dependency"},
                         {"ph", "s"},
                         {"id", i + 1},
                         {"ts", from->second.start},
                         {"pid", from->second.pid},
                         {"tid", from->second.tid}};
    // "bp": "e" binds the arrow's head to the span that encloses it, the later transfer's.
    const Event finish = {{"name", name},
                          {"cat", "dependency"},
                          {"ph", "f"},
                          {"bp", "e"},
                          {"id", i + 1},
                          {"ts", to->second.start},
                          {"pid", to->second.pid},
                          {"tid", to->second.tid}};
    out += start.dump() + ",\n" + finish.dump() + ",\n";
  }
}

}  // namespace

std::string trace_json(std::span<const TileTimeline> timelines,
                       std::span<const PhaseDependency> dependencies) {
  Anchors anchors;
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
    add_lanes(out, tile.outgoing, pid, tile.logical, OUTGOING_TRACK, "outgoing",
              "outgoing payloads", anchors);
    add_lanes(out, tile.receiving, pid, tile.logical, RECEIVE_TRACK, "receive", "receive windows",
              anchors);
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
  add_flows(out, dependencies, anchors);
  if (out.ends_with(",\n")) {
    out.resize(out.size() - 2);
    out += "\n";
  }
  out += "]}\n";
  return out;
}

}  // namespace vantle_exchange::cli
