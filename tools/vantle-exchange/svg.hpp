#pragma once

// A static picture of chosen tiles' timelines, readable in any browser: one lane per tile,
// outgoing payloads and receive windows as bars, receive controls as ticks, and a cycle axis.

#include <cstdint>
#include <span>
#include <string>

#include "timeline.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::cli {

/// `tiles` are logical ids in drawing order; idle ones get an empty lane. `event_cycles` is the
/// length of the whole phase, the end of the axis.
std::string timeline_svg(const Topology& topology, std::span<const TileTimeline> timelines,
                         std::span<const std::uint16_t> tiles, std::uint32_t event_cycles,
                         const std::string& title);

}  // namespace vantle_exchange::cli
