#pragma once

// The transfers of a phase planned and patched, ready for the builder to place, and the errors
// that name the transfer and receiver at fault.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::detail {

/// A transfer's plan with its addresses written in.
struct PreparedTransfer {
  MulticastPlan plan;
  /// Tiles held busy while the transfer sends: a paired send's partner.
  std::vector<std::uint16_t> reserved_tiles;
};

/// An error of placing transfer `index`, pointing at the receiver at fault where one is.
PhaseError placement_error(std::size_t index, const PhaseTransfer& transfer, ExchangeError error);

/// The transfer's plan with its addresses patched in, after the checks of its tiles, its
/// destination count and the bytes its address fields reach.
PhaseResult<PreparedTransfer> prepare(const Topology& topology, std::size_t index,
                                      const PhaseTransfer& transfer);

/// Every transfer prepared, or the first error in description order.
PhaseResult<std::vector<PreparedTransfer>> prepare_all(const Topology& topology,
                                                       std::span<const PhaseTransfer> transfers);

/// The builder's search from `requested` on and the transfer appended there.
PhaseResult<PlacedTransfer> place(PhaseProgramBuilder& builder, std::size_t index,
                                  const PhaseTransfer& transfer, const PreparedTransfer& prepared,
                                  std::uint32_t requested);

}  // namespace vantle_exchange::detail
