#pragma once

#include <span>
#include <vector>

#include "vantle_exchange/phase.hpp"

namespace vantle_exchange::detail {

/// Every transfer whose destination bytes on a tile overlap those of an earlier-written range
/// on that tile, paired with the range that reaches furthest among those before it. At most one
/// entry per receive, ordered by the later transfer, so the list stays as long as the phase.
std::vector<DestinationOverlap> destination_overlaps(std::span<const PhaseTransfer> transfers);

}  // namespace vantle_exchange::detail
