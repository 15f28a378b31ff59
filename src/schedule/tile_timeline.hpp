#pragma once

// One tile's timeline kept ready for encoding, so that the phase builder can ask "could this
// tile still be encoded with this transfer added?" without encoding the whole tile again.
//
// The encoder walks a tile in steps: a group of controls on one cycle outside any message, or a
// message with the controls inside it, then the plain delays up to the horizon. Between steps
// its state is the cycle reached and the parity of the words written so far, and a step depends
// only on that state, its own items and where the next step starts. So the timeline keeps the
// state on entry to every step. A change re-encodes the steps from the one before the first new
// item until a later, unchanged step is entered in the state it had before: from there on the
// encoding is what it was.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "schedule/chunked_sequence.hpp"
#include "schedule/tile_encoding.hpp"
#include "vantle_exchange/program_encoder.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

/// What one placement adds to a tile: a message, or the controls of a receive window (sorted by
/// cycle) with the teardown that a source cutover removes; and the tile's horizon afterwards.
struct TimelineChange {
  std::optional<ScheduledSenderRow> message;
  std::span<const ReceiveEvent> events;
  std::optional<std::uint32_t> removed_neutral;
  std::uint32_t horizon = 0;
};

/// Storage that walks reuse from one to the next, so that a search allocates nothing per probe
/// once it is warmed up.
struct WalkBuffers {
  std::vector<std::uint32_t> words;
  std::vector<ReceiveEvent> group;
  std::vector<ReceiveEvent> inside;
  std::vector<std::uint32_t> touched;
};

class TileTimeline {
 public:
  /// The encoder's state on entry to a step.
  struct EntryState {
    std::uint32_t cycles = 0;
    std::uint32_t parity = 0;
    friend bool operator==(const EntryState&, const EntryState&) = default;
  };
  /// A failure and the step that met it.
  struct StepFailure {
    EncodingFailure failure;
    std::uint64_t step;
    /// A group of controls with no message after it: its failure reaches at most the horizon.
    bool until_horizon;
  };
  /// The steps a change re-encodes, as a probe records them for the placement that follows.
  struct Walk {
    /// The first failure of the changed tile; absent when it encodes (or, with incompatible
    /// controls, when the walk stopped short of them).
    std::optional<StepFailure> failure;
    /// The entry states of the steps walked, in order.
    std::vector<std::pair<std::uint64_t, EntryState>> entries;
    /// The step at which the walk met the stored encoding again, if it did.
    std::optional<std::uint64_t> rejoined;
  };

  /// The first failure that encoding the tile would meet, as `encode_tile_program` reports it.
  std::optional<EncodingFailure> failure() const;
  /// The same for the tile with `change` applied; the timeline does not change. With
  /// `recorded`, a walk that finds no failure is kept there for `apply_walked`.
  std::optional<EncodingFailure> failure_with(const TimelineChange& change, WalkBuffers& buffers,
                                              Walk* recorded = nullptr) const;
  /// Applies `change`.
  void apply(const TimelineChange& change, WalkBuffers& buffers);
  /// Applies `change`, whose walk `failure_with` recorded on the timeline as it stands now and
  /// found no failure in.
  void apply_walked(const TimelineChange& change, const Walk& walked, WalkBuffers& buffers);

  // The cycles at which the tile's placed work begins or ends something: its controls and the
  // edges of its messages; behind them, its horizon. As the offset search asks for them.
  bool has_item_within(std::uint32_t low, std::uint32_t high) const;
  std::optional<std::uint32_t> item_before(std::uint32_t cycles) const;
  std::optional<std::uint32_t> item_after(std::uint32_t cycles) const;

 private:
  /// The state on entry to the step at cycle `step` (a group's cycle, a message's start, or
  /// END_STEP for the delays up to the horizon).
  struct Entry {
    std::uint64_t step;
    EntryState state;
  };
  class View;
  using EventPosition = ChunkedSequence<ReceiveEvent, &ReceiveEvent::cycles>::Position;

  /// Whether `step` is a message that starts where the one before it ends.
  bool ends_a_message_at(std::uint64_t step) const;
  /// Re-encodes the steps a change touches; `incompatible` is the first cycle of the changed
  /// tile whose controls cannot be delivered together, where the encoder never gets.
  void walk(const View& view, const TimelineChange& change,
            std::optional<std::uint32_t> incompatible, bool record, WalkBuffers& buffers,
            Walk& walked) const;
  std::optional<std::uint32_t> first_incompatible(const View& view, const TimelineChange& change,
                                                  WalkBuffers& buffers) const;
  /// Stores the change's items and the states `walked` found.
  void commit(const TimelineChange& change, const Walk& walked,
              std::optional<std::uint32_t> incompatible, WalkBuffers& buffers);

  /// The controls by cycle, those on one cycle in placement order.
  ChunkedSequence<ReceiveEvent, &ReceiveEvent::cycles> events_;
  /// The messages by start.
  ChunkedSequence<ScheduledSenderRow, &ScheduledSenderRow::start_cycles> messages_;
  std::uint32_t horizon_ = 0;
  /// Cycles whose controls no instruction can deliver together.
  std::set<std::uint32_t> incompatible_;
  /// The state on entry to each step, keyed by the step's cycle (a group's cycle, a message's
  /// start), for every step the encoder reaches: up to the first failing step, and short of the
  /// first incompatible cycle.
  ChunkedSequence<Entry, &Entry::step> entries_;
  /// The first failing step of the encoding, when validation passes.
  std::optional<StepFailure> encoding_failure_;
};

}  // namespace vantle_exchange::detail
