#include "phase/key_order.hpp"

#include <algorithm>
#include <numeric>

namespace vantle_exchange::detail {
namespace {

constexpr unsigned DIGIT_BITS = 16;
constexpr std::size_t DIGITS = std::size_t{1} << DIGIT_BITS;

std::size_t digit(std::uint32_t key, unsigned shift) {
  return (key >> shift) & (DIGITS - 1);
}

/// `from` ordered by the digit of their keys at `shift` into `to`, keeping the order of equal
/// digits.
void sort_by_digit(std::span<const std::uint32_t> keys, std::span<const std::size_t> from,
                   std::span<std::size_t> to, unsigned shift) {
  std::vector<std::size_t> first(DIGITS + 1, 0);
  for (const std::size_t index : from) {
    ++first[digit(keys[index], shift) + 1];
  }
  for (std::size_t d = 1; d <= DIGITS; ++d) {
    first[d] += first[d - 1];
  }
  for (const std::size_t index : from) {
    to[first[digit(keys[index], shift)]++] = index;
  }
}

// Below this many keys a comparison sort costs less than clearing the radix sort's counts.
constexpr std::size_t RADIX_KEYS_LEAST = 4096;

}  // namespace

std::vector<std::size_t> indices_by_key(std::span<const std::uint32_t> keys) {
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (keys.size() < RADIX_KEYS_LEAST) {
    std::ranges::stable_sort(order, {}, [&](std::size_t index) { return keys[index]; });
    return order;
  }
  std::vector<std::size_t> spare(keys.size());
  sort_by_digit(keys, order, spare, 0);
  sort_by_digit(keys, spare, order, DIGIT_BITS);
  return order;
}

}  // namespace vantle_exchange::detail
