#pragma once

// Receive controls come in groups: those that take effect on one cycle, at most a PIC and an
// XPIC control, which one instruction carries. The encoder, the sender's message and the
// validation of a window all walk a sorted list of controls group by group.

#include <cstddef>
#include <cstdint>
#include <span>

#include "vantle_exchange/row_timing.hpp"

namespace vantle_exchange::detail {

/// The end of the group that starts at `first`: the controls [first, end) take effect on the
/// cycle of `controls[first]`. `controls` is sorted by cycle.
inline std::size_t group_end(std::span<const ReceiveEvent> controls, std::size_t first) {
  std::size_t end = first + 1;
  while (end < controls.size() && controls[end].cycles == controls[first].cycles) {
    ++end;
  }
  return end;
}

/// Where the instruction that carries the group at `next` must issue: one cycle before its
/// controls take effect (a control on cycle 0 has no such cycle and fails where it is encoded),
/// or `otherwise` when no group follows.
inline std::uint32_t carrier_start(std::span<const ReceiveEvent> controls, std::size_t next,
                                   std::uint32_t otherwise) {
  if (next >= controls.size()) {
    return otherwise;
  }
  return controls[next].cycles == 0 ? 0 : controls[next].cycles - 1;
}

}  // namespace vantle_exchange::detail
