#pragma once

// A receiver row's window computed into a window the caller keeps, so that a search trying one
// row at many offsets reuses the window's storage instead of allocating per offset.

#include <cstdint>
#include <optional>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

/// `receive_row_timing(row, schedule_offset)` into `timing`, reusing its storage; on failure
/// `timing` holds nothing of use.
Status receive_row_timing_into(const Row& row, std::uint32_t schedule_offset,
                               ReceiveRowTiming& timing);

/// `sender_row_timing(row, schedule_offset)` from `base`, the row walked at offset 0: every cycle
/// of the walk moves by the offset, so only the horizon can overflow. A base that failed is no
/// guide (the walk at an offset may overflow before it meets the same failure): the row is
/// walked again.
Result<SenderRowTiming> sender_row_timing_from(const Result<SenderRowTiming>& base, const Row& row,
                                               std::uint32_t schedule_offset);

/// `scheduled_receive_window` into `window`; on failure `window` holds nothing of use.
Status place_receive_window(const ReceiveRowTiming& base, std::uint32_t schedule_offset,
                            std::uint32_t received_words,
                            const std::optional<ReceiveStream>& previous,
                            ScheduledReceiverWindow& window);

}  // namespace vantle_exchange::detail
