#pragma once

// The phase program builder: one exchange phase over all tiles of the chip.
//
// The caller plans every transfer on its own (a multicast or paired plan built for schedule
// offset 0) and hands the transfers over one by one, in its order of priority. For each, the
// builder finds the earliest phase offset at which the transfer fits on every tile it involves
// and places the sender row and every receiver row at that one offset, which preserves the
// route timing built into the rows. `finish` emits one validated program per busy tile.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/tile_schedule.hpp"

namespace vantle_exchange {

/// One placed transfer: the sender's payload interval and horizon, each receiver's payload
/// interval and horizon (in receiver order), and the largest horizon of all.
struct PhaseTransferTiming {
  /// The phase cycle at which the sender's first payload send issues.
  std::uint32_t payload_start;
  /// The phase cycle at which the sender's last payload send has finished.
  std::uint32_t payload_end;
  /// The phase cycle at which the sender row is over.
  std::uint32_t sender_horizon;
  /// The phase cycle at which each receiver starts writing words to memory.
  std::vector<std::uint32_t> receiver_payload_starts;
  /// The phase cycle at which each receiver has written its last word.
  std::vector<std::uint32_t> receiver_payload_ends;
  /// The phase cycle at which each receiver row is over.
  std::vector<std::uint32_t> receiver_horizons;
  /// The largest horizon of all the transfer's rows.
  std::uint32_t horizon;

  /// Equal when every field is.
  friend bool operator==(const PhaseTransferTiming&, const PhaseTransferTiming&) = default;
};

/// Where a transfer was placed and how it runs.
struct PlacedTransfer {
  /// The phase offset at which all the transfer's rows were placed.
  std::uint32_t offset;
  /// The transfer's cycles at that offset.
  PhaseTransferTiming timing;

  /// Equal when every field is.
  friend bool operator==(const PlacedTransfer&, const PlacedTransfer&) = default;
};

/// The phase: one program per tile index (absent for idle tiles), each tile's horizon, and the
/// phase length.
struct PhasePrograms {
  /// Each tile's program, by tile index; absent for a tile with nothing placed on it.
  std::vector<std::optional<std::vector<std::uint32_t>>> programs;
  /// Each tile's horizon, by tile index.
  std::vector<std::uint32_t> tile_event_cycles;
  /// The phase length: the largest horizon of any tile.
  std::uint32_t event_cycles;

  /// Equal when every field is.
  friend bool operator==(const PhasePrograms&, const PhasePrograms&) = default;
};

/// A transfer names its tiles by index: `source` takes `plan.sender`, receiver i takes
/// `plan.receivers[i]`, and `reserved_tiles` (the sender's partner in a paired transfer) are
/// held busy until the sender's horizon without a row of their own. `words` is the number of
/// payload words each receiver takes.
///
/// Each tile's timeline is indexed by cycle and keeps the encoder's state at every step, so a
/// search looks up instead of scanning, and testing whether a tile can still be encoded with a
/// transfer added re-encodes only the steps around the transfer.
class PhaseProgramBuilder {
 public:
  /// A builder for tiles 0 to `tile_count` - 1 with nothing placed.
  explicit PhaseProgramBuilder(std::uint16_t tile_count);
  /// Copies every tile's schedule and encoder states.
  PhaseProgramBuilder(const PhaseProgramBuilder& other);
  /// Takes over `other`'s tiles; `other` may then only be assigned to or destroyed.
  PhaseProgramBuilder(PhaseProgramBuilder&& other) noexcept;
  /// Copies every tile's schedule and encoder states.
  PhaseProgramBuilder& operator=(const PhaseProgramBuilder& other);
  /// Takes over `other`'s tiles; `other` may then only be assigned to or destroyed.
  PhaseProgramBuilder& operator=(PhaseProgramBuilder&& other) noexcept;
  ~PhaseProgramBuilder();

  /// The number of tiles the builder places on.
  std::uint16_t tile_count() const { return static_cast<std::uint16_t>(tile_states_.size()); }
  /// The schedules of all tiles, by tile index.
  std::span<const TileProgramSchedule> tile_states() const { return tile_states_; }

  /// The earliest offset from `requested` on at which the transfer fits on every tile it
  /// involves and every affected program can still be emitted.
  Result<std::uint32_t> earliest_transfer_offset(std::uint16_t source,
                                                 std::span<const std::uint16_t> reserved_tiles,
                                                 std::span<const std::uint16_t> receivers,
                                                 const MulticastPlan& plan, std::uint32_t words,
                                                 std::uint32_t requested) const;
  /// `earliest_transfer_offset` with the tiles listed in place.
  Result<std::uint32_t> earliest_transfer_offset(
      std::uint16_t source, std::initializer_list<std::uint16_t> reserved_tiles,
      std::initializer_list<std::uint16_t> receivers, const MulticastPlan& plan,
      std::uint32_t words, std::uint32_t requested) const {
    return earliest_transfer_offset(source, as_span(reserved_tiles), as_span(receivers), plan,
                                    words, requested);
  }

  /// The search, with the encodability test switched on or off.
  Result<std::uint32_t> earliest_transfer_offset_impl(std::uint16_t source,
                                                      std::span<const std::uint16_t> reserved_tiles,
                                                      std::span<const std::uint16_t> receivers,
                                                      const MulticastPlan& plan,
                                                      std::uint32_t words, std::uint32_t requested,
                                                      bool validate_encoding) const;

  /// Whether the programs of the source and every receiver could still be emitted with the
  /// transfer added at `schedule_offset`; the error they would raise otherwise.
  Status transfer_is_encodable_at(std::uint16_t source, std::span<const std::uint16_t> receivers,
                                  const MulticastPlan& plan, std::uint32_t schedule_offset,
                                  std::uint32_t words) const;

  /// The timing the transfer would have if placed at `schedule_offset`.
  Result<PhaseTransferTiming> transfer_timing_at(std::uint16_t source,
                                                 std::span<const std::uint16_t> receivers,
                                                 const MulticastPlan& plan,
                                                 std::uint32_t schedule_offset,
                                                 std::uint32_t words) const;

  /// Places the transfer on all its tiles at `schedule_offset`, or on none.
  Result<PhaseTransferTiming> append_transfer_at(std::uint16_t source,
                                                 std::span<const std::uint16_t> reserved_tiles,
                                                 std::span<const std::uint16_t> receivers,
                                                 const MulticastPlan& plan,
                                                 std::uint32_t schedule_offset,
                                                 std::uint32_t words);
  /// `append_transfer_at` with the tiles listed in place.
  Result<PhaseTransferTiming> append_transfer_at(
      std::uint16_t source, std::initializer_list<std::uint16_t> reserved_tiles,
      std::initializer_list<std::uint16_t> receivers, const MulticastPlan& plan,
      std::uint32_t schedule_offset, std::uint32_t words) {
    return append_transfer_at(source, as_span(reserved_tiles), as_span(receivers), plan,
                              schedule_offset, words);
  }

  /// `earliest_transfer_offset`, on a builder the transfer may then be placed into: the builder
  /// keeps what the search's last probe found, and `append_transfer_at` at the offset found,
  /// for the same transfer and with nothing placed in between, places from it instead of
  /// re-encoding the tiles. Results and errors are those of `earliest_transfer_offset`.
  Result<std::uint32_t> search_for_append(std::uint16_t source,
                                          std::span<const std::uint16_t> reserved_tiles,
                                          std::span<const std::uint16_t> receivers,
                                          const MulticastPlan& plan, std::uint32_t words,
                                          std::uint32_t requested);

  /// `search_for_append` from `requested` on, then `append_transfer_at` at the offset found.
  Result<PlacedTransfer> place_transfer(std::uint16_t source,
                                        std::span<const std::uint16_t> reserved_tiles,
                                        std::span<const std::uint16_t> receivers,
                                        const MulticastPlan& plan, std::uint32_t words,
                                        std::uint32_t requested);

  /// Emits and validates the program of every busy tile; consumes the builder.
  Result<PhasePrograms> finish() &&;

 private:
  class Encodings;
  class SearchView;

  static std::span<const std::uint16_t> as_span(std::initializer_list<std::uint16_t> list) {
    return {list.begin(), list.size()};
  }
  Result<const TileProgramSchedule*> state(std::uint16_t tile) const;
  /// Starts loading what a search reads first on `tile`, if it is a tile of the builder.
  void prefetch(std::uint16_t tile) const;
  struct Probe;
  /// `transfer_is_encodable_at` with the receiver rows walked at offset 0 by `probe`, which
  /// also keeps the work done for the placement that may follow.
  Status encodable_at(std::uint16_t source, std::span<const std::uint16_t> receivers,
                      const MulticastPlan& plan, std::uint32_t schedule_offset, std::uint32_t words,
                      Probe& probe) const;
  /// The probe `search_for_append` kept, if it was made for this transfer at this offset and
  /// nothing was placed since.
  const Probe* kept_probe(std::uint16_t source, std::span<const std::uint16_t> receivers,
                          const MulticastPlan& plan, std::uint32_t schedule_offset,
                          std::uint32_t words) const;
  struct Placement;
  /// The transfer's placement on all its tiles, from `probed` or from the schedules, with every
  /// check that placing makes; nothing changes.
  Result<Placement> placement_at(std::uint16_t source,
                                 std::span<const std::uint16_t> reserved_tiles,
                                 std::span<const std::uint16_t> receivers,
                                 const MulticastPlan& plan, std::uint32_t schedule_offset,
                                 std::uint32_t words, const Probe* probed) const;
  /// Places a checked placement on every tile and keeps the tiles' encoder states in step.
  void apply(const Placement& placement, std::uint16_t source,
             std::span<const std::uint16_t> reserved_tiles,
             std::span<const std::uint16_t> receivers);
  /// `placement_at`, then `apply`: all tiles change, or none.
  Result<PhaseTransferTiming> append(std::uint16_t source,
                                     std::span<const std::uint16_t> reserved_tiles,
                                     std::span<const std::uint16_t> receivers,
                                     const MulticastPlan& plan, std::uint32_t schedule_offset,
                                     std::uint32_t words, const Probe* probed);
  std::vector<TileProgramSchedule> tile_states_;
  std::unique_ptr<Encodings> encodings_;
};

}  // namespace vantle_exchange
