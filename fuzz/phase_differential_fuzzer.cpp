// The phase builder against the literal reference it replaced, on the same random transfers:
// every search, encodability probe, timing, placement, tile state and program word must agree,
// errors included, whatever the offsets the caller picks.

#include <algorithm>

#include "fuzz_support.hpp"
#include "phase_transfers.hpp"
#include "reference/literal_phase_builder.hpp"
#include "vantle_exchange/phase_builder.hpp"

using namespace vantle_exchange;
using namespace vantle_exchange::fuzz;

namespace {

template <class T>
std::string describe(const Result<T>& result) {
  if (!result) {
    return to_string(result.error());
  }
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return std::to_string(*result);
  } else {
    return "a value";
  }
}

template <class T>
void expect_same(const Result<T>& fast, const Result<T>& literal, const char* what) {
  expect(fast == literal, what, describe(fast) + " / " + describe(literal));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint16_t pool =
      input.ConsumeBool()
          ? static_cast<std::uint16_t>(2 * input.ConsumeIntegralInRange<std::uint16_t>(2, 24))
          : std::uint16_t{1472};
  PhaseProgramBuilder fast(board().tile_count());
  detail::LiteralPhaseProgramBuilder literal(board().tile_count());
  for (int step = 0; step < 40 && input.remaining_bytes() > 0; ++step) {
    const auto transfer = consume_transfer(input, pool);
    if (!transfer) {
      continue;
    }
    const Transfer& t = *transfer;
    const std::uint32_t requested = consume_cycles(input) % 100000;
    const bool validate = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    const bool kept = validate && input.ConsumeBool();
    const auto offset =
        kept ? fast.search_for_append(t.source, t.reserved, t.receivers, t.plan, t.words, requested)
             : fast.earliest_transfer_offset_impl(t.source, t.reserved, t.receivers, t.plan,
                                                  t.words, requested, validate);
    expect_same(offset,
                literal.earliest_transfer_offset_impl(t.source, t.reserved, t.receivers, t.plan,
                                                      t.words, requested, validate),
                "the same searched offset");
    // Where to probe and place: at the searched offset, just past it, or anywhere.
    std::uint32_t at = offset ? *offset : consume_cycles(input);
    const int where = input.ConsumeIntegralInRange<int>(0, 7);
    switch (where) {
      case 0:
        at += 1;
        break;
      case 1:
        at = consume_cycles(input);
        break;
      case 2:
        at += input.ConsumeIntegralInRange<std::uint32_t>(0, 3000000);
        break;
      default:
        break;
    }
    expect_same(fast.transfer_is_encodable_at(t.source, t.receivers, t.plan, at, t.words),
                literal.transfer_is_encodable_at(t.source, t.receivers, t.plan, at, t.words),
                "the same encodability");
    expect_same(fast.transfer_timing_at(t.source, t.receivers, t.plan, at, t.words),
                literal.transfer_timing_at(t.source, t.receivers, t.plan, at, t.words),
                "the same timing");
    const auto literal_timing =
        literal.append_transfer_at(t.source, t.reserved, t.receivers, t.plan, at, t.words);
    if (where == 3 && validate && offset) {
      // The builder's own search-and-place, from the walks of its last probe.
      const auto placed =
          fast.place_transfer(t.source, t.reserved, t.receivers, t.plan, t.words, requested);
      expect(literal_timing ? placed == PlacedTransfer{*offset, *literal_timing}
                            : !placed && placed.error() == literal_timing.error(),
             "the same search and placement", describe(literal_timing));
    } else {
      expect_same(fast.append_transfer_at(t.source, t.reserved, t.receivers, t.plan, at, t.words),
                  literal_timing, "the same placement");
    }
    expect(std::ranges::equal(fast.tile_states(), literal.tile_states()), "the same tiles");
    if (where == 4) {
      // The same transfer again: a search's probe is stale once anything is placed.
      expect_same(
          fast.append_transfer_at(t.source, t.reserved, t.receivers, t.plan, at, t.words),
          literal.append_transfer_at(t.source, t.reserved, t.receivers, t.plan, at, t.words),
          "the same placement again");
    }
  }
  expect(std::move(fast).finish() == std::move(literal).finish(), "the same programs");
  return 0;
}
