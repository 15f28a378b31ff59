#pragma once

// The heap in use by the benchmark process, counted by its own operator new and delete (defined
// in heap_counter.cpp, which replaces the global ones): the bytes live now, and the most that
// were live at once since the last reset. Sizes are what the allocator hands out
// (malloc_usable_size), so they include its rounding but not its bookkeeping.

#include <cstddef>

namespace vantle_exchange::bench {

std::size_t heap_live_bytes();
std::size_t heap_peak_bytes();
/// Starts a new peak from what is live now.
void reset_heap_peak();

}  // namespace vantle_exchange::bench
