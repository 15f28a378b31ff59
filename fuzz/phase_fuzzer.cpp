// Random multicast and paired transfers over the 1472 tiles of the board, each searched and
// placed, then the phase finished: every search result is placeable, a placement elsewhere
// either succeeds or changes no tile, every search ends (also after placements one cycle past
// the searched offset), and every program of the phase validates.

#include <algorithm>

#include "fuzz_support.hpp"
#include "phase_transfers.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/topology.hpp"

using namespace vantle_exchange;
using namespace vantle_exchange::fuzz;

namespace {

bool same_states(const PhaseProgramBuilder& a, const PhaseProgramBuilder& b) {
  return std::ranges::equal(a.tile_states(), b.tile_states());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Most phases crowd their transfers onto a few tiles, where tiles send and receive in turn.
  const std::uint16_t pool =
      input.ConsumeBool()
          ? static_cast<std::uint16_t>(2 * input.ConsumeIntegralInRange<std::uint16_t>(2, 24))
          : std::uint16_t{1472};
  PhaseProgramBuilder builder(board().tile_count());
  // Transfers placed only at searched offsets always give a phase that can be emitted.
  bool only_searched = true;
  for (int step = 0; step < 40 && input.remaining_bytes() > 0; ++step) {
    const auto transfer = consume_transfer(input, pool);
    if (!transfer) {
      continue;
    }
    const Transfer& t = *transfer;
    if (input.ConsumeIntegralInRange<int>(0, 4) == 0) {
      const PhaseProgramBuilder before = builder;
      const auto placed = builder.append_transfer_at(t.source, t.reserved, t.receivers, t.plan,
                                                     consume_cycles(input), t.words);
      if (!placed) {
        expect_documented(placed.error());
        expect(same_states(builder, before), "a failed placement changes no tile");
      } else {
        only_searched = false;
      }
      continue;
    }
    const std::uint32_t requested = consume_cycles(input);
    const auto offset = builder.earliest_transfer_offset(t.source, t.reserved, t.receivers, t.plan,
                                                         t.words, requested % 100000);
    expect_documented_if_failed(offset);
    if (!offset) {
      continue;
    }
    // Now and then the caller places one cycle past the searched offset, which keeps every
    // placement rule but breaks word alignment far more often than any other offset; every
    // later search must still end.
    if (requested % 5 == 4) {
      const auto shifted = builder.append_transfer_at(t.source, t.reserved, t.receivers, t.plan,
                                                      *offset + 1, t.words);
      expect_documented_if_failed(shifted);
      if (shifted) {
        only_searched = false;
        continue;
      }
    }
    const auto placed =
        builder.append_transfer_at(t.source, t.reserved, t.receivers, t.plan, *offset, t.words);
    expect_documented_if_failed(placed);
    // The search does not look for repeated tiles; placement rejects them.
    expect(placed || placed.error() == ExchangeError::duplicate_tile(),
           "a searched offset is placeable", placed ? "" : to_string(placed.error()));
  }
  const PhaseProgramBuilder placed = builder;
  const auto phase = std::move(builder).finish();
  expect_documented_if_failed(phase);
  expect(phase || !only_searched, "a phase of searched placements can be emitted",
         phase ? "" : to_string(phase.error()));
  if (!phase) {
    return 0;
  }
  for (std::uint16_t tile = 0; tile < board().tile_count(); ++tile) {
    const auto& program = phase->programs[tile];
    expect(program.has_value() == (phase->tile_event_cycles[tile] != 0),
           "busy tiles have programs");
    if (program) {
      const auto valid =
          diagnostic::validate_tile_program(tile, placed.tile_states()[tile], *program);
      expect(valid.has_value(), "every program validates");
    }
  }
  return 0;
}
