#pragma once

// One tile's event timeline during one exchange phase.
//
// Rows are placed one at a time at schedule offsets (cycles on the tile's timeline); the
// searches find the earliest offset at or after a requested one at which the program encoder
// can still deliver everything. Placement keeps outgoing messages apart, keeps receive controls
// off the first two cycles of every message, lets two controls share a cycle only when one
// instruction can carry both, and lets successive receive streams follow each other without
// overlapping, continuing the previous stream seamlessly where they can.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/program_encoder.hpp"
#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange {

namespace detail {
class EncoderStates;
}  // namespace detail

/// What placing a sender row would add to a tile: the placed row and its horizon.
struct SenderPlacement {
  /// The sender row with its payload interval on the tile's timeline.
  ScheduledSenderRow sender;
  /// The cycle at which the row is over.
  std::uint32_t horizon_cycles;

  /// Equal when every field is.
  friend bool operator==(const SenderPlacement&, const SenderPlacement&) = default;
};

/// What placing a receiver row would add to a tile: its window, the stream it leaves open, and
/// the cycle of the open stream's teardown that a source cutover replaces, if there is one.
struct ReceiverPlacement {
  /// The receiver row's window at its offset.
  ScheduledReceiverWindow window;
  /// The stream the row leaves open on the tile.
  ReceiveStream stream;
  /// The cycle of the open stream's teardown that a source cutover replaces.
  std::optional<std::uint32_t> replaced_teardown_cycles;

  /// Equal when every field is.
  friend bool operator==(const ReceiverPlacement&, const ReceiverPlacement&) = default;
};

/// One tile's timeline for one phase: the sender rows and receive controls placed on it, its
/// horizon and its open receive stream, with the searches for the earliest offset at which a
/// row still fits (see the file comment), and the tile's program once the phase is placed.
class TileProgramSchedule {
 public:
  /// A fresh schedule: nothing placed, horizon 0, no open receive stream.
  TileProgramSchedule();
  /// Copies the placed rows, controls and their index.
  TileProgramSchedule(const TileProgramSchedule& other);
  /// Takes over `other`'s placed work and leaves it a fresh schedule.
  TileProgramSchedule(TileProgramSchedule&& other) noexcept;
  /// Copies the placed rows, controls and their index.
  TileProgramSchedule& operator=(const TileProgramSchedule& other);
  /// Takes over `other`'s placed work and leaves it a fresh schedule.
  TileProgramSchedule& operator=(TileProgramSchedule&& other) noexcept;
  ~TileProgramSchedule();

  /// The placed sender rows, in placement order.
  const std::vector<ScheduledSenderRow>& senders() const { return senders_; }
  /// The placed receive controls, window by window in placement order.
  const std::vector<ReceiveEvent>& receive_events() const { return receive_events_; }
  /// The tile's horizon: the largest horizon of any placed row; 0 while nothing is placed.
  std::uint32_t event_cycles() const { return horizon_; }
  /// The stream left open by the last placed receiver row.
  const std::optional<ReceiveStream>& receive_stream() const { return receive_stream_; }

  /// The earliest offset from `requested` on at which `row` sends outside every placed message
  /// and no receive control lands on its first two payload cycles.
  Result<std::uint32_t> earliest_sender_offset(const Row& row, std::uint32_t requested) const;

  /// The earliest offset from `requested` on at which `row`, taking `received_words` words,
  /// follows the open stream and adds no control that the encoder could not deliver.
  Result<std::uint32_t> earliest_receiver_offset(const Row& row, std::uint32_t received_words,
                                                 std::uint32_t requested) const;

  /// What `append_sender_at` would place, or the error it would fail with.
  Result<SenderPlacement> sender_placement_at(const Row& row, std::uint32_t schedule_offset) const;

  /// What `append_receiver_at` would place, or the error it would fail with.
  Result<ReceiverPlacement> receiver_placement_at(const Row& row, std::uint32_t schedule_offset,
                                                  std::uint32_t received_words) const;

  /// Places a sender row. Fails with "overlapping outgoing messages" or "unencodable initial
  /// send control"; a failure leaves the schedule as it was.
  Status append_sender_at(const Row& row, std::uint32_t schedule_offset);

  /// Places a receiver row and returns its window. Fails with "receive address overflow" or
  /// "overlapping receive streams"; a failure leaves the schedule as it was.
  Result<ScheduledReceiverWindow> append_receiver_at(const Row& row, std::uint32_t schedule_offset,
                                                     std::uint32_t received_words);

  /// Keeps the tile busy until `cycles` without placing anything: raises its horizon to at least
  /// that cycle. The partner tile of a paired send is held this way.
  void reserve_until(std::uint32_t cycles) { horizon_ = std::max(horizon_, cycles); }

  /// The tile's program for the phase, ending with the return word at `event_cycles`.
  Result<std::vector<std::uint32_t>> finish() const;

  /// Two schedules are equal when they hold the same rows, controls, horizon and stream.
  friend bool operator==(const TileProgramSchedule& a, const TileProgramSchedule& b) {
    return a.senders_ == b.senders_ && a.receive_events_ == b.receive_events_ &&
           a.horizon_ == b.horizon_ && a.receive_stream_ == b.receive_stream_;
  }

 private:
  // The phase builder walks each receiver row once per transfer and searches and places it from
  // that walk.
  friend class PhaseProgramBuilder;
  // The builder's encoder states walk the schedule's index of placed work.
  friend class detail::EncoderStates;
  /// The searches and placements of a sender row from its walk at offset 0 (`base`, which may
  /// have failed).
  Result<std::uint32_t> earliest_sender_offset_from(const Result<SenderRowTiming>& base,
                                                    std::uint32_t requested) const;
  Result<SenderPlacement> sender_placement_from(const Result<SenderRowTiming>& base, const Row& row,
                                                std::uint32_t schedule_offset) const;
  /// `window` is storage the search reuses.
  Result<std::uint32_t> earliest_receiver_offset_from(const ReceiveRowTiming& base,
                                                      std::uint32_t received_words,
                                                      std::uint32_t requested,
                                                      ScheduledReceiverWindow& window) const;
  Result<ReceiverPlacement> receiver_placement_from(const ReceiveRowTiming& base,
                                                    std::uint32_t schedule_offset,
                                                    std::uint32_t received_words) const;
  /// `receiver_placement_from` into `placement`, reusing its storage. With `window_placed`,
  /// `placement.window` already holds the window of `base` at `schedule_offset` for
  /// `received_words` on this tile, as the search on the tile left it.
  Status place_receiver_into(const ReceiveRowTiming& base, std::uint32_t schedule_offset,
                             std::uint32_t received_words, ReceiverPlacement& placement,
                             bool window_placed = false) const;

  bool overlaps_a_message(std::uint32_t start, std::uint32_t end) const;
  bool has_event_on_message_start(std::uint32_t start) const;
  bool receive_window_collides(const ScheduledReceiverWindow& window) const;
  void place(const SenderPlacement& placement);
  void place(const ReceiverPlacement& placement);
  std::uint64_t first_fitting_start(std::uint64_t earliest, std::uint32_t length) const;

  std::vector<ScheduledSenderRow> senders_;
  std::vector<ReceiveEvent> receive_events_;
  // The tile's horizon, which `event_cycles` reports.
  std::uint32_t horizon_ = 0;
  std::optional<ReceiveStream> receive_stream_;
  // Indexes over the lists above, so that searches look up instead of scanning: the payload
  // interval of each message by its start, with the free stretch in front of it, and the kinds
  // of the controls on each cycle.
  class Index;
  /// A schedule creates its index with its first placement: until then it reads an empty one.
  const Index& index() const {
    if (index_) {
      return *index_;
    }
    return unplaced_index();
  }
  static const Index& unplaced_index();
  Index& index();
  std::unique_ptr<Index> index_;
};

}  // namespace vantle_exchange
