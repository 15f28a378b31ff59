#pragma once

// The phase as a Chrome trace-event file, the JSON that Perfetto (ui.perfetto.dev) and
// chrome://tracing open: one process per tile, named with its logical and physical id, with
// separate tracks for outgoing payloads, receive windows and receive controls. One cycle is drawn
// as one microsecond.

#include <span>
#include <string>

#include "timeline.hpp"

namespace vantle_exchange::cli {

/// `dependencies` are drawn as flow arrows from the earlier transfer's span on the shared tile to
/// the later one's.
std::string trace_json(std::span<const TileTimeline> timelines,
                       std::span<const PhaseDependency> dependencies);

}  // namespace vantle_exchange::cli
