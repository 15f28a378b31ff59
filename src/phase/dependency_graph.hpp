#pragma once

// What each transfer of a phase waits for before it may be placed, and the offset from which it
// keeps the order of the data against every transfer it depends on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "phase/byte_conflicts.hpp"
#include "phase/key_order.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/plan.hpp"

namespace vantle_exchange::detail {

/// The cycle, counted from the transfer's offset, at which its row on a tile starts touching
/// the tile's memory. A sender reads its words within its payload interval; a receiver row's
/// words reach memory no earlier than the row selects the sender on the mux (the start of its
/// source interval, the format start for a paired receiver without a mux control). A row that
/// cannot be timed counts from 0: its transfer fails when it is searched.
std::uint32_t touch_start_cycles(const MulticastPlan& plan, std::uint32_t row, std::uint32_t words);

/// The phase cycle by which a placed transfer's row on a tile is done with the tile's memory:
/// the sender has read its words by the end of its payload interval, and a receiver's words
/// have all landed by its window's horizon.
std::uint32_t touch_end_cycle(const PhaseTransferTiming& timing, std::uint32_t row);

/// The dependencies of a phase as placement uses them: what each transfer waits for, and how
/// many of the transfers it waits for are still to be placed.
///
/// The rule. For an earlier transfer A and a later transfer B of the description that touch a
/// common byte of tile T:
/// - read after write (A writes, B sends): B's payload on T starts no earlier than the horizon
///   of A's receiver row on T;
/// - write after read (A sends, B writes): B's receiver row on T selects the sender no earlier
///   than A's payload on T ends;
/// - write after write: B's receiver row on T selects the sender no earlier than the horizon of
///   A's receiver row on T.
/// Each bound comes from the rows themselves: a row touches memory only from
/// `touch_start_cycles` after its offset on, and is done with it by `touch_end_cycle`. Every
/// cycle of a row moves with its transfer's offset, so B keeps the rule at any offset from
/// `start_bound` on, and the builder's search never returns an offset below the one it is asked
/// for.
class DependencyGraph {
 public:
  DependencyGraph(std::span<const Conflict> conflicts, std::size_t transfers)
      : conflicts_(conflicts) {
    // Most phases share no bytes: they need no tables.
    if (conflicts.empty()) {
      return;
    }
    waits_first_.assign(transfers + 1, 0);
    releases_first_.assign(transfers + 1, 0);
    // The conflicts come ordered by the later transfer: each transfer's waits are one run.
    for (const Conflict& conflict : conflicts) {
      ++waits_first_[conflict.later + 1];
      ++releases_first_[conflict.earlier + 1];
    }
    waiting_.assign(waits_first_.begin() + 1, waits_first_.end());
    for (std::size_t i = 1; i <= transfers; ++i) {
      waits_first_[i] += waits_first_[i - 1];
      releases_first_[i] += releases_first_[i - 1];
    }
    releases_.resize(conflicts.size());
    std::vector<std::size_t> next(releases_first_.begin(), releases_first_.end() - 1);
    for (const Conflict& conflict : conflicts) {
      releases_[next[conflict.earlier]++] = conflict.later;
    }
  }

  std::span<const Conflict> conflicts() const { return conflicts_; }

  /// Whether the transfer still waits for a transfer that is not placed.
  bool waits(std::size_t index) const { return !waiting_.empty() && waiting_[index] != 0; }

  /// Records that `index` is placed and calls `ready` with every transfer that waited for it
  /// last.
  template <class Ready>
  void release(std::size_t index, Ready&& ready) {
    if (conflicts_.empty()) {
      return;
    }
    for (std::size_t i = releases_first_[index]; i < releases_first_[index + 1]; ++i) {
      if (--waiting_[releases_[i]] == 0) {
        ready(releases_[i]);
      }
    }
  }

  /// The offset from which transfer `index` keeps the rule against every transfer it depends
  /// on, all of them placed, with their timings from `timing_of`; at least `not_before`.
  template <class TimingOf>
  std::uint32_t start_bound(std::size_t index, std::uint32_t not_before, const MulticastPlan& plan,
                            std::uint32_t words, TimingOf&& timing_of) const {
    std::uint32_t bound = not_before;
    if (conflicts_.empty()) {
      return bound;
    }
    for (std::size_t i = waits_first_[index]; i < waits_first_[index + 1]; ++i) {
      const Conflict& conflict = conflicts_[i];
      const std::uint32_t done = touch_end_cycle(timing_of(conflict.earlier), conflict.earlier_row);
      const std::uint32_t start = touch_start_cycles(plan, conflict.later_row, words);
      bound = std::max(bound, done > start ? done - start : 0);
    }
    return bound;
  }

 private:
  std::span<const Conflict> conflicts_;
  std::vector<std::size_t> waits_first_;
  std::vector<std::size_t> releases_first_;
  std::vector<std::size_t> releases_;
  std::vector<std::size_t> waiting_;
};

/// Calls `visit` with every transfer once, the highest `priority` first (ties in description
/// order), each only after every transfer it depends on (`conflicts`): the order in which rounds
/// and packing take the transfers.
template <class Priority, class Visit>
void visit_by_priority(std::span<const Priority> priority, std::span<const Conflict> conflicts,
                       Visit&& visit) {
  const std::size_t count = priority.size();
  if (conflicts.empty()) {
    // Without dependencies, one sort: of 32-bit priorities a radix sort, the highest first.
    if constexpr (std::is_same_v<Priority, std::uint32_t>) {
      std::vector<std::uint32_t> keys(count);
      std::ranges::transform(priority, keys.begin(),
                             [](std::uint32_t value) { return UINT32_MAX - value; });
      for (const std::size_t index : indices_by_key(keys)) {
        visit(index);
      }
    } else {
      std::vector<std::pair<Priority, std::size_t>> order(count);
      for (std::size_t index = 0; index < count; ++index) {
        order[index] = {priority[index], index};
      }
      std::ranges::sort(order, [](const auto& left, const auto& right) {
        return left.first != right.first ? left.first > right.first : left.second < right.second;
      });
      for (const auto& entry : order) {
        visit(entry.second);
      }
    }
    return;
  }
  const auto later = [&](std::size_t left, std::size_t right) {
    return priority[left] != priority[right] ? priority[left] < priority[right] : left > right;
  };
  DependencyGraph graph(conflicts, count);
  std::vector<std::size_t> ready;
  ready.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    if (!graph.waits(index)) {
      ready.push_back(index);
    }
  }
  std::ranges::make_heap(ready, later);
  while (!ready.empty()) {
    std::ranges::pop_heap(ready, later);
    const std::size_t index = ready.back();
    ready.pop_back();
    visit(index);
    graph.release(index, [&](std::size_t next) {
      ready.push_back(next);
      std::ranges::push_heap(ready, later);
    });
  }
}

}  // namespace vantle_exchange::detail
