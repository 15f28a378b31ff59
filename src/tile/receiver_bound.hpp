#pragma once

// Where a receiver row may start on a tile at the earliest, from the stream it follows: the same
// for the indexed search and the literal reference.

#include <cstdint>
#include <optional>

#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

/// The offset below which a receiver row cannot follow the open stream: its mux selection comes
/// no earlier than the stream's release, and its payload no earlier than the stream's last word.
Result<std::uint32_t> receiver_lower_bound(const std::optional<ReceiveStream>& stream,
                                           const ReceiveRowTiming& base, std::uint32_t requested);

}  // namespace vantle_exchange::detail
