#pragma once

// The bytes that the transfers of a phase touch on each tile, and the transfers that touch the
// same bytes: which must wait for which, and which writes overwrite which.

#include <cstdint>
#include <span>
#include <vector>

#include "vantle_exchange/phase.hpp"

namespace vantle_exchange::detail {

/// The row of a transfer that touches a tile: `SENDER_ROW`, or the index of a receiver.
inline constexpr std::uint32_t SENDER_ROW = UINT32_MAX;

/// A dependency with the rows through which the two transfers touch the tile, kept in 28 bytes:
/// a phase may hold millions of them.
struct Conflict {
  std::uint32_t earlier;
  std::uint32_t later;
  std::uint32_t first_byte;
  std::uint32_t last_byte;
  std::uint32_t earlier_row;
  std::uint32_t later_row;
  std::uint16_t tile;
  DependencyKind kind;

  PhaseDependency dependency() const { return {earlier, later, tile, kind, first_byte, last_byte}; }
};

struct ByteConflicts {
  /// Ordered by the later transfer, then the earlier one and the tile.
  std::vector<Conflict> conflicts;
  /// Each write paired with the write that next overwrites some of its bytes, ordered by the
  /// later transfer, then the earlier one, the tile and the first byte.
  std::vector<DestinationOverlap> overlaps;
};

/// The destination byte address of receiver `receiver`: one address for all, or one each. The
/// transfer's address count must be one of the two.
inline std::uint32_t destination_of(const PhaseTransfer& transfer, std::size_t receiver) {
  return transfer.destination_addresses.size() == 1 ? transfer.destination_addresses.front()
                                                    : transfer.destination_addresses[receiver];
}

/// The bytes one transfer touches on one tile: `words` x 4 from the address, x 8 for a paired
/// transfer.
std::uint64_t bytes_touched(const PhaseTransfer& transfer);

/// Every pair of transfers that touch a common byte of a tile, one of them writing it, is ordered
/// by the conflicts, directly or through a chain of conflicts on that tile: a transfer depends on
/// the nearest conflicting transfers on each of its bytes (the last write before it, and for a
/// write the reads since that write), so the conflicts grow with the pairs that conflict, not
/// with their square. Transfers whose bytes overlap no other's on their tile cost a sort.
/// Malformed transfers (a destination count that fits neither one address nor one per receiver,
/// a tile named twice) are read as far as they make sense; they fail when they are planned.
ByteConflicts find_byte_conflicts(std::span<const PhaseTransfer> transfers);

}  // namespace vantle_exchange::detail
