#pragma once

// A fixed sequence of pseudo-random numbers for the searches of the phase orders: the same on
// every run, so that a phase compiles to the same programs every time.

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace vantle_exchange::detail {

/// SplitMix64 from a state of 0.
class FixedSequence {
 public:
  std::uint64_t next() {
    state_ += 0x9e3779b97f4a7c15U;
    std::uint64_t mixed = state_;
    mixed = (mixed ^ (mixed >> 30U)) * 0xbf58476d1ce4e5b9U;
    mixed = (mixed ^ (mixed >> 27U)) * 0x94d049bb133111ebU;
    return mixed ^ (mixed >> 31U);
  }

  /// The numbers 0 to `count` - 1 in an order of the sequence's choosing.
  std::vector<std::uint32_t> permutation(std::uint32_t count) {
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0U);
    for (std::uint32_t i = count; i > 1; --i) {
      std::swap(order[i - 1], order[next() % i]);
    }
    return order;
  }

 private:
  std::uint64_t state_ = 0;
};

}  // namespace vantle_exchange::detail
