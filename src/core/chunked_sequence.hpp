#pragma once

// An ordered sequence kept in short sorted chunks: the flat storage of a tile's timeline.
//
// A tile holds thousands of controls, messages and encoder states, looked up by cycle many
// times per transfer and inserted mostly near its end. Node-based trees spend most of that
// time on cache misses and allocations; one sorted vector would move half the tile on every
// insertion in the middle. Chunks of at most 2 x CHUNK elements keep a lookup at two binary
// searches over contiguous memory and an insertion at moving at most one chunk.
//
// Elements are ordered by `KeyOf`; equal keys keep the order in which they were inserted when
// the caller inserts at `upper_bound`. A position is invalidated by any insertion or erasure,
// as a vector iterator is.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantle_exchange::detail {

/// No summary of a chunk.
struct NoChunkSummary {
  template <class T>
  static std::uint8_t of(std::span<const T>) {
    return 0;
  }
};

/// `Summary::of(chunk)` is kept for every chunk, and with a summary, a tree of their maxima, so
/// that a search finds the next chunk whose summary reaches a value in a logarithmic number of
/// steps. A chunk holds at most 2 x CHUNK elements.
template <class T, auto KeyOf, class Summary = NoChunkSummary, std::size_t Chunk = 128>
class ChunkedSequence {
 public:
  using Key = std::remove_cvref_t<std::invoke_result_t<decltype(KeyOf), const T&>>;
  using SummaryValue = decltype(Summary::of(std::span<const T>{}));
  static constexpr std::size_t CHUNK = Chunk;
  static constexpr bool SUMMARIZED = !std::is_same_v<Summary, NoChunkSummary>;

  /// A place in the sequence: element `index` of chunk `chunk`; the end is {chunk_count(), 0}.
  struct Position {
    std::size_t chunk = 0;
    std::size_t index = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t chunk_count() const { return chunk_count_; }
  std::span<const T> chunk(std::size_t i) const { return chunks_[i]; }
  const SummaryValue& summary(std::size_t i) const { return summaries_[i]; }

  Position begin() const { return {0, 0}; }
  Position end() const { return {chunk_count_, 0}; }
  bool is_end(const Position& at) const { return at.chunk == chunk_count_; }
  const T& operator[](const Position& at) const { return chunks_[at.chunk][at.index]; }
  const T& front() const { return chunks_.front().front(); }
  const T& back() const { return chunks_.back().back(); }

  Position next(Position at) const {
    if (++at.index == chunks_[at.chunk].size()) {
      return {at.chunk + 1, 0};
    }
    return at;
  }
  /// The position before `at`, which must not be the first.
  Position previous(Position at) const {
    if (at.index == 0) {
      --at.chunk;
      return {at.chunk, chunks_[at.chunk].size() - 1};
    }
    --at.index;
    return at;
  }

  /// The first element whose key is not less than `key`.
  Position lower_bound(const Key& key) const {
    return bound(key, [](const Key& element, const Key& wanted) { return element < wanted; });
  }
  /// The first element whose key is greater than `key`.
  Position upper_bound(const Key& key) const {
    return bound(key, [](const Key& element, const Key& wanted) { return !(wanted < element); });
  }
  /// `lower_bound(key)` for a caller whose last lookup found `near` (any position of the
  /// sequence as it is), as when it looks up nearby keys in turn: a few steps on or back from
  /// there, else a lookup.
  Position lower_bound_near(Position near, const Key& key) const {
    const auto is_before = [&](const T& element) { return key_of(element) < key; };
    if (chunks_.empty()) {
      return end();
    }
    if (is_end(near)) {
      if (is_before(back())) {
        return end();
      }
      near = {chunks_.size() - 1, chunks_.back().size() - 1};
    }
    // A few steps within the chunk of `near`, on or back; the neighbouring chunk's edge at most.
    constexpr std::size_t STEPS = 8;
    const std::vector<T>& chunk = chunks_[near.chunk];
    std::size_t at = near.index;
    if (is_before(chunk[at])) {
      const std::size_t limit = std::min(chunk.size(), at + STEPS);
      while (at < limit && is_before(chunk[at])) {
        ++at;
      }
      if (at < limit) {
        return {near.chunk, at};
      }
      if (at == chunk.size()) {
        const Position following{near.chunk + 1, 0};
        if (is_end(following) || !is_before((*this)[following])) {
          return following;
        }
      }
      return lower_bound(key);
    }
    const std::size_t limit = at > STEPS ? at - STEPS : 0;
    while (at > limit && !is_before(chunk[at - 1])) {
      --at;
    }
    if (at > limit) {
      return {near.chunk, at};
    }
    if (at == 0 && (near.chunk == 0 || is_before(chunks_[near.chunk - 1].back()))) {
      return {near.chunk, 0};
    }
    return lower_bound(key);
  }

  /// Asks the processor to start loading the end of the sequence, where most lookups land.
  void prefetch_back() const {
    if (!chunks_.empty()) {
      const std::vector<T>& last = chunks_.back();
      __builtin_prefetch(last.data() + (last.size() - 1));
      __builtin_prefetch(lasts_.data() + (lasts_.size() - 1));
    }
  }

  /// The first element with key `key`, or the end.
  Position find(const Key& key) const {
    const Position at = lower_bound(key);
    return !is_end(at) && !(key < key_of((*this)[at])) ? at : end();
  }
  bool contains(const Key& key) const { return !is_end(find(key)); }

  /// The first chunk from `from` on whose summary is at least `value`, or `chunk_count()`.
  std::size_t first_chunk_reaching(std::size_t from,
                                   const SummaryValue& value) const requires SUMMARIZED {
    if (chunks_.empty()) {
      return 0;
    }
    return first_reaching(1, 0, leaves_, from, value);
  }

  /// Inserts `value` in front of `at`, where it must keep the sequence ordered; returns its
  /// position.
  Position insert(Position at, const T& value) {
    ++size_;
    if (chunks_.empty()) {
      return start_chunk(value);
    }
    if (is_end(at)) {
      // Appended to the last chunk.
      at = {chunks_.size() - 1, chunks_.back().size()};
    }
    if (chunks_[at.chunk].size() == 2 * CHUNK) {
      // A timeline grows at its end, and inserts land mostly in the upper half of its last
      // chunk: cut there, the chunk stays as full as it is for good instead of being left
      // half full by each split. Elsewhere the chunk is halved.
      const bool last = at.chunk + 1 == chunks_.size();
      if (last && at.index == 2 * CHUNK) {
        return start_chunk(value);
      }
      const std::size_t cut = last && at.index > CHUNK ? at.index : CHUNK;
      split(at.chunk, cut);
      if (at.index > cut) {
        at = {at.chunk + 1, at.index - cut};
      }
    }
    std::vector<T>& into = chunks_[at.chunk];
    into.insert(into.begin() + static_cast<std::ptrdiff_t>(at.index), value);
    refresh(at.chunk);
    return at;
  }

  /// Replaces the element at `at` with `value`, which must keep the sequence ordered.
  void replace(const Position& at, const T& value) {
    chunks_[at.chunk][at.index] = value;
    refresh(at.chunk);
  }

  /// Erases the element at `at`; returns the position of the element that followed it.
  Position erase(Position at) { return erase(at, next(at)); }

  /// Erases [first, last); returns the position of the element that followed them.
  Position erase(Position first, Position last) {
    if (first == last) {
      return first;
    }
    const auto from = [](std::vector<T>& chunk, std::size_t index) {
      return chunk.begin() + static_cast<std::ptrdiff_t>(index);
    };
    if (first.chunk == last.chunk) {
      std::vector<T>& chunk = chunks_[first.chunk];
      size_ -= last.index - first.index;
      chunk.erase(from(chunk, first.index), from(chunk, last.index));
      return settle(first.chunk, first.index);
    }
    // The tail of the first chunk, whole chunks between, the head of the last one.
    std::vector<T>& head = chunks_[first.chunk];
    size_ -= head.size() - first.index;
    head.erase(from(head, first.index), head.end());
    for (std::size_t c = first.chunk + 1; c < last.chunk; ++c) {
      size_ -= chunks_[c].size();
      chunks_[c].clear();
    }
    if (last.chunk < chunks_.size()) {
      std::vector<T>& tail = chunks_[last.chunk];
      size_ -= last.index;
      tail.erase(tail.begin(), from(tail, last.index));
      if (!tail.empty()) {
        refresh(last.chunk);
      }
    }
    // Drop the chunks left empty; the element that followed is the first one after `head`.
    std::size_t kept = first.chunk + 1;
    const std::size_t dropped_from = kept;
    while (kept < chunks_.size() && chunks_[kept].empty()) {
      ++kept;
    }
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(dropped_from),
                  chunks_.begin() + static_cast<std::ptrdiff_t>(kept));
    summaries_.erase(summaries_.begin() + static_cast<std::ptrdiff_t>(dropped_from),
                     summaries_.begin() + static_cast<std::ptrdiff_t>(kept));
    lasts_.erase(lasts_.begin() + static_cast<std::ptrdiff_t>(dropped_from),
                 lasts_.begin() + static_cast<std::ptrdiff_t>(kept));
    if (kept != dropped_from) {
      refresh_chunk_list();
    }
    return settle(first.chunk, first.index);
  }

  /// Erases everything from `first` on.
  void erase_from(Position first) { erase(first, end()); }

  friend bool operator==(const ChunkedSequence& a, const ChunkedSequence& b) {
    if (a.size_ != b.size_) {
      return false;
    }
    for (Position i = a.begin(), j = b.begin(); !a.is_end(i); i = a.next(i), j = b.next(j)) {
      if (!(a[i] == b[j])) {
        return false;
      }
    }
    return true;
  }

 private:
  static Key key_of(const T& value) { return std::invoke(KeyOf, value); }

  SummaryValue summarize(std::size_t chunk) const {
    return Summary::of(std::span<const T>(chunks_[chunk]));
  }

  // Splits a full chunk before element `cut` (neither end), before it takes one more element.
  // The upper part gets the room of a full chunk at once and the lower part keeps its own, so
  // that no chunk grows past 2 x CHUNK elements or moves to a larger block as it fills. Only
  // the first chunk of a sequence grows from small: a sequence that never fills one stays small.
  void split(std::size_t chunk, std::size_t cut) {
    std::vector<T>& full = chunks_[chunk];
    std::vector<T> upper;
    upper.reserve(2 * CHUNK);
    upper.assign(full.begin() + static_cast<std::ptrdiff_t>(cut), full.end());
    full.resize(cut);
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(upper));
    summaries_.insert(summaries_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, SummaryValue{});
    lasts_.insert(lasts_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, Key{});
    refresh(chunk);
    refresh(chunk + 1);
    refresh_chunk_list();
  }

  // The first value of a sequence, or one appended behind a full last chunk, starts a chunk of
  // its own. Only the first chunk grows from small.
  Position start_chunk(const T& value) {
    std::vector<T>& started = chunks_.emplace_back();
    if (chunks_.size() > 1) {
      started.reserve(2 * CHUNK);
    }
    started.push_back(value);
    summaries_.push_back(summarize(chunks_.size() - 1));
    lasts_.push_back(key_of(value));
    refresh_chunk_list();
    return {chunks_.size() - 1, 0};
  }

  // After a change to a chunk that left it non-empty.
  void refresh(std::size_t chunk) {
    summaries_[chunk] = summarize(chunk);
    lasts_[chunk] = key_of(chunks_[chunk].back());
    if constexpr (SUMMARIZED) {
      if (leaves_ > chunk) {
        std::size_t node = leaves_ + chunk;
        tree_[node] = summaries_[chunk];
        for (node /= 2; node != 0; node /= 2) {
          tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
        }
      }
    }
  }

  // After the chunks changed in number: their count, and the tree of their summaries.
  void refresh_chunk_list() {
    chunk_count_ = chunks_.size();
    if constexpr (SUMMARIZED) {
      leaves_ = 1;
      while (leaves_ < chunks_.size()) {
        leaves_ *= 2;
      }
      tree_.assign(2 * leaves_, SummaryValue{});
      std::copy(summaries_.begin(), summaries_.end(),
                tree_.begin() + static_cast<std::ptrdiff_t>(leaves_));
      for (std::size_t node = leaves_ - 1; node != 0; --node) {
        tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
      }
    }
  }

  std::size_t first_reaching(std::size_t node, std::size_t low, std::size_t high, std::size_t from,
                             const SummaryValue& value) const {
    if (high <= from || tree_[node] < value) {
      return chunks_.size();
    }
    if (high - low == 1) {
      return std::min(low, chunks_.size());
    }
    const std::size_t middle = low + (high - low) / 2;
    const std::size_t left = first_reaching(2 * node, low, middle, from, value);
    return left < chunks_.size() ? left : first_reaching(2 * node + 1, middle, high, from, value);
  }

  // The first element of [first, last) that is not before the key, searched from the back:
  // a tile's timeline grows at its end, so that is where most lookups land, and a search that
  // gallops back from there touches only the memory near it.
  template <class Iterator, class IsBefore>
  static Iterator partition_point_from_back(Iterator first, Iterator last, IsBefore is_before) {
    std::ptrdiff_t step = 1;
    Iterator high = last;
    while (high - first > step) {
      const Iterator probe = high - step;
      if (is_before(*probe)) {
        return std::partition_point(probe + 1, high, is_before);
      }
      high = probe;
      step *= 2;
    }
    return std::partition_point(first, high, is_before);
  }

  template <class Before>
  Position bound(const Key& key, Before before) const {
    // The first chunk whose last element is not before the key holds the bound.
    const auto last = partition_point_from_back(lasts_.begin(), lasts_.end(),
                                                [&](const Key& c) { return before(c, key); });
    if (last == lasts_.end()) {
      return end();
    }
    const auto chunk = chunks_.begin() + (last - lasts_.begin());
    const auto element = partition_point_from_back(
        chunk->begin(), chunk->end(), [&](const T& e) { return before(key_of(e), key); });
    return {static_cast<std::size_t>(chunk - chunks_.begin()),
            static_cast<std::size_t>(element - chunk->begin())};
  }

  // After erasing from chunk `chunk` at `index`: drops the chunk if it is now empty, refreshes
  // its summary otherwise, and returns the position of the element now at that place.
  Position settle(std::size_t chunk, std::size_t index) {
    if (chunks_[chunk].empty()) {
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
      summaries_.erase(summaries_.begin() + static_cast<std::ptrdiff_t>(chunk));
      lasts_.erase(lasts_.begin() + static_cast<std::ptrdiff_t>(chunk));
      refresh_chunk_list();
      return {chunk, 0};
    }
    refresh(chunk);
    if (index == chunks_[chunk].size()) {
      return {chunk + 1, 0};
    }
    return {chunk, index};
  }

  std::vector<std::vector<T>> chunks_;
  std::vector<SummaryValue> summaries_;
  // The last key of each chunk, apart from the chunks so that a lookup finds its chunk without
  // touching the others.
  std::vector<Key> lasts_;
  // With a summary: the maxima of the chunks' summaries as a binary tree over `leaves_` leaves
  // (node 1 the root, node n's children 2n and 2n + 1, chunk i at leaf `leaves_` + i).
  std::size_t leaves_ = 0;
  std::vector<SummaryValue> tree_;
  std::size_t size_ = 0;
  // The number of chunks, which every walk compares its position with at each step.
  std::size_t chunk_count_ = 0;
};

}  // namespace vantle_exchange::detail
