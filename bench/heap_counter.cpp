/*
 * Replaces the global operator new and delete in their plain, array, nothrow, aligned and sized
 * forms, so that every allocation goes through malloc or aligned_alloc and its usable size is
 * added to a shared atomic total, and every release subtracts that same size before freeing.
 * count_allocation raises the peak whenever the new total passes it, and reset_heap_peak lowers
 * the peak to what is live now. A caller therefore resets, runs a stretch of work and then reads
 * heap_peak_bytes for that stretch's high-water mark. Relaxed ordering is enough because the
 * counters are only totals and order no other memory.
 */
#include "heap_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace vantle_exchange::bench {
namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void count_allocation(void* pointer) {
  // fetch_add returns the total before the addition, so adding the size again gives the total just
  // after it: live 100 plus a block of usable size 24 gives now = 124.
  const std::size_t now = live.fetch_add(malloc_usable_size(pointer), std::memory_order_relaxed) +
                          malloc_usable_size(pointer);
  std::size_t seen = peak.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads `seen`, so the loop ends once the peak is at least
  // `now`, whether this thread or another raised it; spurious failures just retry.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void* allocate(std::size_t size) {
  // A zero-byte request still needs a distinct non-null pointer, which asking malloc for one byte
  // provides.
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer != nullptr) {
    count_allocation(pointer);
  }
  return pointer;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  void* pointer = std::aligned_alloc(align, rounded == 0 ? align : rounded);
  if (pointer != nullptr) {
    count_allocation(pointer);
  }
  return pointer;
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) {
    return;
  }
  // The usable size is read before free, while the pointer is still valid, and matches what
  // count_allocation added for the same block.
  live.fetch_sub(malloc_usable_size(pointer), std::memory_order_relaxed);
  std::free(pointer);
}

}  // namespace

std::size_t heap_live_bytes() {
  return live.load(std::memory_order_relaxed);
}
std::size_t heap_peak_bytes() {
  return peak.load(std::memory_order_relaxed);
}
void reset_heap_peak() {
  peak.store(live.load(std::memory_order_relaxed));
}

}  // namespace vantle_exchange::bench

using vantle_exchange::bench::allocate;
using vantle_exchange::bench::allocate_aligned;
using vantle_exchange::bench::release;

void* operator new(std::size_t size) {
  if (void* pointer = allocate(size)) {
    return pointer;
  }
  // The throwing forms must never return null, so a failed allocation becomes bad_alloc here.
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* pointer = allocate_aligned(size, alignment)) {
    return pointer;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}

// Each delete form ignores any size or alignment argument, because malloc_usable_size and free
// need only the pointer, and free also releases aligned_alloc blocks.
void operator delete(void* pointer) noexcept {
  release(pointer);
}
void operator delete[](void* pointer) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  release(pointer);
}
