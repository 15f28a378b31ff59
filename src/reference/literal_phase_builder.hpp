#pragma once

// The phase builder exactly as first written, kept as the reference that the phase builder is
// tested against: every search scans every placed message and control of a tile, every
// encodability probe copies a tile's schedule and encodes its whole program, every placement
// copies the schedules it changes. Its results (offsets, timings, errors, programs) are the
// phase builder's, word for word.

#include <cstdint>
#include <span>
#include <vector>

#include "vantle_exchange/phase_builder.hpp"

namespace vantle_exchange::detail {

class LiteralPhaseProgramBuilder {
 public:
  explicit LiteralPhaseProgramBuilder(std::uint16_t tile_count);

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

  /// Emits and validates the program of every busy tile; consumes the builder.
  Result<PhasePrograms> finish() &&;

 private:
  Result<const TileProgramSchedule*> state(std::uint16_t tile) const;
  /// A copy of the tile's schedule with the row placed on it.
  Result<TileProgramSchedule> with_sender(std::uint16_t tile, const Row& row,
                                          std::uint32_t schedule_offset) const;
  Result<TileProgramSchedule> with_receiver(std::uint16_t tile, const Row& row,
                                            std::uint32_t schedule_offset,
                                            std::uint32_t words) const;

  std::vector<TileProgramSchedule> tile_states_;
};

}  // namespace vantle_exchange::detail
