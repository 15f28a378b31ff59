#pragma once

// Reading a program instruction by instruction: what the diagnostic keeps, and what a check
// that only looks at each instruction once reads without keeping any.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "core/failure.hpp"
#include "vantle_exchange/diagnostic.hpp"

namespace vantle_exchange::detail {

/// Decodes `words` with issue intervals from cycle 0 and byte addresses from `base_address` when
/// given, and hands each instruction to `visit` as an rvalue, in program order. Returns the
/// cycle the program ends on, or the first failure, as `diagnose_plan_program` reports it.
template <class Visit>
Result<std::uint32_t> read_program(std::span<const std::uint32_t> words,
                                   std::optional<std::uint32_t> base_address, Visit&& visit) {
  constexpr std::uint64_t COUNTER_LIMIT = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t cycle = 0;
  for (std::size_t offset = 0; offset < words.size();) {
    auto decoded = diagnostic::decode_operation(words, offset);
    if (!decoded) {
      return std::unexpected(decoded.error());
    }
    const auto start = static_cast<std::uint32_t>(cycle);
    cycle += decoded->advance;
    if (cycle > COUNTER_LIMIT) {
      return fail(message::DIAGNOSTIC_EVENT_HORIZON_OVERFLOW);
    }
    std::optional<std::uint32_t> address;
    if (base_address) {
      const std::uint64_t byte_address = *base_address + 4 * std::uint64_t{offset};
      if (byte_address > COUNTER_LIMIT) {
        return fail(message::DIAGNOSTIC_ROW_ADDRESS_OVERFLOW);
      }
      address = static_cast<std::uint32_t>(byte_address);
    }
    visit(diagnostic::DecodedPlanInstruction{static_cast<std::uint32_t>(offset), address, start,
                                             static_cast<std::uint32_t>(cycle),
                                             std::move(decoded->operation)});
    offset += decoded->width;
  }
  return static_cast<std::uint32_t>(cycle);
}

}  // namespace vantle_exchange::detail
