#pragma once

// The order of a phase's transfers by a 32-bit key, without comparisons.

#include <cstdint>
#include <span>
#include <vector>

namespace vantle_exchange::detail {

/// The indices of `keys`, the least key first and equal keys in index order: a radix sort in
/// two passes of 16 bits each, two walks over the keys where a comparison sort of a phase's
/// transfers takes some twenty.
std::vector<std::size_t> indices_by_key(std::span<const std::uint32_t> keys);

}  // namespace vantle_exchange::detail
