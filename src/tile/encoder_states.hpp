#pragma once

// One tile's encoder states, kept beside its schedule so that the phase builder can ask "could
// this tile still be encoded with this transfer added?" without encoding the whole tile again.
// The placed work itself is the schedule's: the states are walked over the schedule's index.
//
// The encoder walks a tile in steps: a group of controls on one cycle outside any message, or a
// message with the controls inside it, then the plain delays up to the horizon. Between steps
// its state is the cycle reached and the parity of the words written so far, and a step depends
// only on that state, its own items and where the next step starts. So the tile keeps the state
// on entry to every step. A change re-encodes the steps from the one before the first new item
// until a later, unchanged step is entered in the state it had before: from there on the
// encoding is what it was. Most changes land behind the last step; when that step's words do not
// depend on where the next one starts, the state after it is kept too, and such a change is
// walked from there.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/chunked_sequence.hpp"
#include "encode/tile_encoding.hpp"
#include "tile/schedule_index.hpp"
#include "vantle_exchange/program_encoder.hpp"
#include "vantle_exchange/row_timing.hpp"
#include "vantle_exchange/tile_schedule.hpp"

namespace vantle_exchange::detail {

/// What one placement adds to a tile: a message, or the controls of a receive window (sorted by
/// cycle) with the teardown that a source cutover removes; and the tile's horizon afterwards.
struct TileChange {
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

class EncoderStates {
 public:
  /// The encoder's state on entry to a step.
  struct EntryState {
    std::uint32_t cycles = 0;
    std::uint32_t parity = 0;
    friend bool operator==(const EntryState&, const EntryState&) = default;
  };
  /// Where the encoder stands after a tile's last step, when that step's words do not depend on
  /// what follows it (one control on its cycle, or a message), so that a change behind it is
  /// walked from there instead of from the last step.
  struct Tail {
    EntryState exit;
    /// The first cycle the last step leaves to what follows: the one after its control, or after
    /// the message's end (controls on the end cycle go with the message).
    std::uint64_t free_from;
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
    std::vector<std::pair<std::uint32_t, EntryState>> entries;
    /// The step at which the walk met the stored encoding again, if it did.
    std::optional<std::uint64_t> rejoined;
    /// Whether the walk went through the last step, and where that left the encoder.
    bool completed = false;
    std::optional<Tail> tail;
  };

  /// The first failure that encoding the tile would meet, as `encode_tile_program` reports it.
  std::optional<EncodingFailure> failure() const;
  /// The same for `schedule` (the tile's schedule, which these states follow) with `change`
  /// applied; nothing changes. With `recorded`, a walk that finds no failure is kept there for
  /// `commit`.
  std::optional<EncodingFailure> failure_with(const TileProgramSchedule& schedule,
                                              const TileChange& change, WalkBuffers& buffers,
                                              Walk* recorded = nullptr) const;
  /// What following `change` takes, found on `schedule` before the change is placed: the walk,
  /// and the first cycle whose controls no instruction can deliver together.
  void walk_change(const TileProgramSchedule& schedule, const TileChange& change,
                   WalkBuffers& buffers, Walk& walked,
                   std::optional<std::uint32_t>& incompatible) const;
  /// Follows `schedule` once `change` has been placed into it, from the walk `walk_change` (or a
  /// `failure_with` that found no failure, with no incompatible cycle) found before.
  void commit(const TileProgramSchedule& schedule, const TileChange& change, const Walk& walked,
              std::optional<std::uint32_t> incompatible, WalkBuffers& buffers);

  /// Starts loading the ends of the tile's placed work and states, where a search and a probe
  /// begin: a transfer touches several tiles, and their loads then overlap instead of each
  /// waiting for memory in turn.
  void prefetch(const TileProgramSchedule& schedule) const;

 private:
  /// The state on entry to the step at cycle `step` (a group's cycle or a message's start; the
  /// delays up to the horizon that end every walk keep no entry).
  struct Entry {
    std::uint32_t step;
    EntryState state;
  };
  class View;
  class Walker;
  using EventPosition = TileProgramSchedule::Index::Controls::Position;
  using Entries = ChunkedSequence<Entry, &Entry::step>;

  /// The first entry at or after `step`, or after it: a step is a cycle, and the end step past
  /// every cycle.
  Entries::Position first_entry_from(std::uint64_t step) const;
  Entries::Position first_entry_after(std::uint64_t step) const;

  /// Re-encodes the steps a change touches; `incompatible` is the first cycle of the changed
  /// tile whose controls cannot be delivered together, where the encoder never gets.
  void walk(View& view, const TileChange& change, std::optional<std::uint32_t> incompatible,
            bool record, WalkBuffers& buffers, Walk& walked) const;
  std::optional<std::uint32_t> first_incompatible(const View& view, const TileChange& change) const;
  /// Whether the controls on each cycle `change` touched can be delivered together, now that
  /// it is placed into `schedule`.
  void refresh_incompatible(const TileProgramSchedule& schedule, const TileChange& change,
                            WalkBuffers& buffers);

  /// Cycles whose controls no instruction can deliver together.
  std::set<std::uint32_t> incompatible_;
  /// The state on entry to each step, keyed by the step's cycle (a group's cycle, a message's
  /// start), for every step the encoder reaches: up to the first failing step, and short of the
  /// first incompatible cycle.
  Entries entries_;
  /// The first failing step of the encoding, when validation passes.
  std::optional<StepFailure> encoding_failure_;
  /// Where the encoder stands after the last step, when a change behind it can start there.
  std::optional<Tail> tail_;
};

}  // namespace vantle_exchange::detail
