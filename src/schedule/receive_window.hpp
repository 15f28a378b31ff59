#pragma once

// A receiver row's window computed into a window the caller keeps, so that a search trying one
// row at many offsets reuses the window's storage instead of allocating per offset.

#include <cstdint>
#include <optional>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

/// `scheduled_receive_window` into `window`; on failure `window` holds nothing of use.
Status place_receive_window(const ReceiveRowTiming& base, std::uint32_t schedule_offset,
                            std::uint32_t received_words,
                            const std::optional<ReceiveStream>& previous,
                            ScheduledReceiverWindow& window);

}  // namespace vantle_exchange::detail
