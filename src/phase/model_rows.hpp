#pragma once

// What the models of the builder read of a phase: each transfer's tiles, and its rows at offset 0
// as far as a tile's order of messages and streams and its instructions see them.

#include <span>
#include <vector>

#include "phase/prepare.hpp"
#include "phase/rounds.hpp"
#include "vantle_exchange/phase.hpp"

namespace vantle_exchange::detail {

/// The tiles of each prepared transfer, a paired send's partner reserved.
std::vector<TransferTiles> tiles_of(std::span<const PhaseTransfer> transfers,
                                    std::span<const PreparedTransfer> prepared);

/// The rows of every prepared transfer at offset 0, the receivers' and their controls each in one
/// array. A row the timing analysis refuses counts as empty: its transfer fails when it is
/// searched.
struct PhaseRows {
  std::vector<ReceiveControl> controls;
  std::vector<ReceiveSpan> receives;
  std::vector<RowSpans> rows;
};

/// The rows of every prepared transfer at offset 0. The spans of the rows point into the
/// result's arrays, which a move keeps where they are.
PhaseRows phase_rows(std::span<const PhaseTransfer> transfers,
                     std::span<const PreparedTransfer> prepared);

}  // namespace vantle_exchange::detail
