// The phase builder against the literal reference it replaced, on the same random transfers:
// every search, encodability probe, timing, placement, tile state and program word must agree,
// errors included, whatever the offsets the caller picks.

#include "fuzz_support.hpp"
#include "phase_transfers.hpp"
#include "reference/differential.hpp"

using namespace vantle_exchange;
using namespace vantle_exchange::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint16_t pool =
      input.ConsumeBool()
          ? static_cast<std::uint16_t>(2 * input.ConsumeIntegralInRange<std::uint16_t>(2, 24))
          : std::uint16_t{1472};
  detail::PhaseDifferential run(board().tile_count());
  const auto report = [](const std::optional<std::string>& difference) {
    if (difference) {
      violated("the same results as the literal builder", *difference);
    }
  };
  for (int step = 0; step < 40 && input.remaining_bytes() > 0; ++step) {
    const auto transfer = consume_transfer(input, pool);
    if (!transfer) {
      continue;
    }
    const auto t = detail::DifferentialTransfer::of(*transfer);
    detail::SearchChoice search;
    search.requested = consume_cycles(input) % 100000;
    search.validate = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    search.keep_probe = search.validate && input.ConsumeBool();
    report(run.search(t, search));
    // Where to probe and place: at the searched offset, just past it, or anywhere.
    const auto& offset = run.offset();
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
    detail::PlacementChoice place;
    place.probe = at;
    place.place_at = at;
    // The builder's own search-and-place, from the walks of its last probe.
    place.search_and_place = where == 3;
    place.place_again = where == 4;
    report(run.place(t, place));
  }
  report(std::move(run).finish());
  return 0;
}
