#pragma once

// A stable sort for lists that come nearly in order: a tile's controls in placement order (each
// window sorted, windows mostly one after another), a program's in issue order.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace vantle_exchange::detail {

/// Sorts `items` by `key`, keeping items with equal keys in their order, as `std::stable_sort`
/// does. An insertion sort moves each item that is out of place back past the few it follows,
/// without the buffer a merge sort allocates; once it has moved items as many places as a few
/// times the list's length, `std::stable_sort` finishes the job, so that no order of the items
/// costs more than a merge sort.
template <class T, class Key>
void stable_sort_nearly_sorted(std::vector<T>& items, Key key) {
  constexpr std::size_t MOVES_PER_ITEM = 8;
  std::size_t moves_left = MOVES_PER_ITEM * items.size();
  const auto before = [&](const T& a, const T& b) {
    return std::invoke(key, a) < std::invoke(key, b);
  };
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (!before(items[i], items[i - 1])) {
      continue;
    }
    T moving = std::move(items[i]);
    std::size_t hole = i;
    do {
      if (moves_left == 0) {
        // Only larger items were moved past it, so items with equal keys are still in their
        // first order, which the stable sort keeps.
        items[hole] = std::move(moving);
        std::ranges::stable_sort(items, {}, key);
        return;
      }
      --moves_left;
      items[hole] = std::move(items[hole - 1]);
      --hole;
    } while (hole > 0 && before(moving, items[hole - 1]));
    items[hole] = std::move(moving);
  }
}

}  // namespace vantle_exchange::detail
