// compile_phase on small random phases, crowded onto a few tiles, under every order, strict and
// not: a phase compiles to programs that decode, or fails with an error that says which
// transfer and why; the same input gives the same output; every order reaches the same verdict;
// strict mode changes only what the overlaps decide. In the given order the programs are also
// those of the builder driven by hand at the same offsets, each validated against its tile's
// schedule.

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/phase.hpp"

using namespace vantle_exchange;
using namespace vantle_exchange::fuzz;

namespace {

/// The fuzzer's input, with a choice made once per phase: whether its transfers may hold values
/// the library refuses. Most phases hold none, so that most reach placement and the programs.
struct Draw {
  FuzzedDataProvider& input;
  bool faults = false;

  /// Now and then (one draw in `n`), in a phase that may hold faults.
  bool fault(int n) { return faults && input.ConsumeIntegralInRange<int>(0, n - 1) == 0; }
};

/// A tile of the pool, or one past the board or a number far beyond it.
std::uint16_t consume_tile(Draw& draw, const std::vector<std::uint16_t>& pool) {
  if (draw.fault(32)) {
    return draw.input.ConsumeBool() ? static_cast<std::uint16_t>(board().tile_count())
                                    : draw.input.ConsumeIntegral<std::uint16_t>();
  }
  return pool[draw.input.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1)];
}

/// Mostly short, sometimes up to the most a plan takes, or just outside what it takes.
std::uint32_t consume_words(Draw& draw) {
  if (draw.fault(16)) {
    return draw.input.PickValueInArray<std::uint32_t>({0, 63, 4149, 0xFFFFFFFFu});
  }
  if (draw.input.ConsumeIntegralInRange<int>(0, 15) == 0) {
    return draw.input.ConsumeIntegralInRange<std::uint32_t>(1, MAXIMUM_TRANSFER_WORDS);
  }
  return draw.input.ConsumeIntegralInRange<std::uint32_t>(1, 300);
}

/// Mostly one of a few aligned blocks, so that transfers share bytes and wait for each other;
/// sometimes unaligned or up against the end of what an address field reaches for `bytes`, or,
/// in a phase with faults, anything.
std::uint32_t consume_address(Draw& draw, std::uint32_t bytes) {
  if (draw.fault(16)) {
    return draw.input.ConsumeIntegral<std::uint32_t>();
  }
  switch (draw.input.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      return 0x100000 - std::min(bytes, 8 * MAXIMUM_TRANSFER_WORDS) -
             8 * draw.input.ConsumeIntegralInRange<std::uint32_t>(0, 64);
    case 1:
      return 0x40000 + draw.input.ConsumeIntegralInRange<std::uint32_t>(0, 0x400);
    default:
      return 0x40000 + 0x100 * draw.input.ConsumeIntegralInRange<std::uint32_t>(0, 7);
  }
}

PhaseTransfer consume_transfer(Draw& draw, const std::vector<std::uint16_t>& pool) {
  FuzzedDataProvider& input = draw.input;
  PhaseTransfer transfer;
  transfer.from = consume_tile(draw, pool);
  transfer.paired = input.ConsumeIntegralInRange<int>(0, 3) == 0;
  // Receivers are distinct, neither the sender nor, in a paired transfer, the sender's partner
  // (busy sending with it) and come in whole pairs; now and then one is not, for the refusal.
  const auto sender_partner = board().paired_logical(transfer.from);
  const auto taken = [&](std::uint16_t tile) {
    return tile == transfer.from || std::ranges::count(transfer.to, tile) != 0 ||
           (transfer.paired && sender_partner && tile == *sender_partner);
  };
  const auto receivers = input.ConsumeIntegralInRange<std::size_t>(1, 4);
  for (std::size_t i = 0; i < receivers; ++i) {
    const std::uint16_t tile = consume_tile(draw, pool);
    if (taken(tile) && !draw.fault(4)) {
      continue;
    }
    transfer.to.push_back(tile);
    if (transfer.paired && !draw.fault(8)) {
      const auto partner = board().paired_logical(tile);
      if (partner && !taken(*partner)) {
        transfer.to.push_back(*partner);
      } else if (!draw.fault(2)) {
        transfer.to.pop_back();
      }
    }
  }
  // In a phase without faults, a transfer whose receivers were all taken gets the first free one.
  for (std::size_t i = 0; i < pool.size() && transfer.to.empty() && !draw.faults; ++i) {
    const auto partner = board().paired_logical(pool[i]);
    if (!taken(pool[i]) && (!transfer.paired || (partner && !taken(*partner)))) {
      transfer.to.push_back(pool[i]);
      if (transfer.paired) {
        transfer.to.push_back(*partner);
      }
    }
  }
  transfer.words = consume_words(draw);
  if (transfer.paired && transfer.words < 64 && !draw.fault(2)) {
    transfer.words += 64;
  }
  // A paired transfer moves 8 bytes a word, an ordinary one 4.
  const std::uint32_t bytes = transfer.words * (transfer.paired ? 8u : 4u);
  transfer.source_address = consume_address(draw, bytes);
  transfer.destination_addresses.push_back(consume_address(draw, bytes));
  if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
    // One per receiver, or now and then one too few.
    const std::size_t missing = draw.fault(2) ? 1 : 0;
    while (transfer.destination_addresses.size() + missing < transfer.to.size()) {
      transfer.destination_addresses.push_back(consume_address(draw, bytes));
    }
  }
  // A paired transfer moves 8-byte units, an ordinary one words: align the addresses to them.
  if (!draw.fault(8)) {
    const std::uint32_t unit = transfer.paired ? ~7u : ~3u;
    transfer.source_address &= unit;
    for (std::uint32_t& address : transfer.destination_addresses) {
      address &= unit;
    }
  }
  transfer.not_before =
      input.ConsumeIntegralInRange<int>(0, 4) == 0 ? consume_cycles(input) : std::uint32_t{0};
  return transfer;
}

CompilePhaseOptions options(PhaseOrder order, bool strict) {
  CompilePhaseOptions chosen;
  chosen.order = order;
  chosen.overlapping_destinations_are_errors = strict;
  return chosen;
}

/// An error names a transfer and receiver of the phase, and holds one reason: a documented
/// library error, an overlap (in strict mode only), or bytes out of range.
void expect_explained(const PhaseError& error, std::span<const PhaseTransfer> phase, bool strict) {
  const std::string text = to_string(error);
  const int reasons = int{error.error.has_value()} + int{error.overlap.has_value()} +
                      int{error.out_of_range.has_value()};
  expect(reasons == 1, "an error holds one reason", text);
  expect(!error.transfer || *error.transfer < phase.size(), "an error names a transfer", text);
  expect(!error.receiver || (error.transfer && *error.receiver < phase[*error.transfer].to.size()),
         "an error names a receiver of its transfer", text);
  if (error.error) {
    expect_documented(*error.error);
    expect(error.error->kind() != ExchangeError::Kind::HostPacket, "no host error in a phase",
           text);
  }
  if (error.overlap) {
    expect(strict, "only strict mode refuses overlaps", text);
    expect(error.transfer == error.overlap->later, "an overlap names the later transfer", text);
  }
  if (error.out_of_range) {
    expect(error.transfer.has_value(), "bytes out of range belong to a transfer", text);
  }
}

void expect_programs_decode(const CompiledPhase& compiled, std::span<const PhaseTransfer> phase) {
  const PhasePrograms& programs = compiled.programs;
  expect(compiled.transfers.size() == phase.size(), "every transfer is placed");
  for (std::size_t i = 0; i < phase.size(); ++i) {
    expect(compiled.transfers[i].offset >= phase[i].not_before, "not_before holds");
    expect(compiled.transfers[i].timing.horizon <= programs.event_cycles,
           "a transfer ends within the phase");
  }
  std::uint32_t longest = 0;
  for (std::size_t tile = 0; tile < programs.programs.size(); ++tile) {
    longest = std::max(longest, programs.tile_event_cycles[tile]);
    const auto& program = programs.programs[tile];
    expect(program.has_value() == (programs.tile_event_cycles[tile] != 0),
           "busy tiles have programs");
    if (!program) {
      continue;
    }
    const auto decoded = diagnostic::diagnose_plan_program(*program, std::nullopt);
    expect(decoded.has_value(), "a program decodes", [&] { return hex_words(*program); });
    expect(decoded->event_cycles == programs.tile_event_cycles[tile],
           "a program lasts its tile's length", [&] { return hex_words(*program); });
    for (const auto& instruction : decoded->instructions) {
      expect(!std::holds_alternative<diagnostic::Unknown>(instruction.operation),
             "a program holds known instructions", [&] { return hex_words(*program); });
    }
  }
  expect(longest == programs.event_cycles, "the phase lasts as long as its longest tile");
}

/// The given order places each transfer in turn: the builder driven by hand at the same offsets
/// gives the same programs, each valid for its tile's schedule.
void expect_given_order_replays(const CompiledPhase& compiled,
                                std::span<const PhaseTransfer> phase) {
  PhaseProgramBuilder builder(board().tile_count());
  for (std::size_t i = 0; i < phase.size(); ++i) {
    const PhaseTransfer& t = phase[i];
    auto plan = t.paired ? board().paired_multicast(t.from, t.to, t.words)
                         : board().multicast(t.from, t.to, t.words, 0);
    expect(plan.has_value(), "a placed transfer plans");
    expect(patch_sender_address(plan->sender, t.source_address).has_value(),
           "a placed transfer's source patches");
    for (std::size_t r = 0; r < plan->receivers.size(); ++r) {
      const std::uint32_t destination =
          t.destination_addresses[t.destination_addresses.size() == 1 ? 0 : r];
      expect(patch_receiver_address(plan->receivers[r], destination).has_value(),
             "a placed transfer's destination patches");
    }
    std::vector<std::uint16_t> reserved;
    if (t.paired) {
      reserved.push_back(*board().paired_logical(t.from));
    }
    const auto placed = builder.append_transfer_at(t.from, reserved, t.to, *plan,
                                                   compiled.transfers[i].offset, t.words);
    expect(placed.has_value(), "a placement replays", placed ? "" : to_string(placed.error()));
    expect(*placed == compiled.transfers[i].timing, "a replayed placement has the same timing");
  }
  const PhaseProgramBuilder replayed = builder;
  const auto programs = std::move(builder).finish();
  expect(programs.has_value(), "a replayed phase finishes");
  expect(*programs == compiled.programs, "a replayed phase has the same programs");
  for (std::size_t tile = 0; tile < programs->programs.size(); ++tile) {
    if (const auto& program = programs->programs[tile]) {
      const auto valid =
          diagnostic::validate_tile_program(tile, replayed.tile_states()[tile], *program);
      expect(valid.has_value(), "every program validates", valid ? "" : to_string(valid.error()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // A few tiles, with their pair partners now and then, so that transfers meet and wait.
  std::vector<std::uint16_t> pool(input.ConsumeIntegralInRange<std::size_t>(3, 8));
  for (std::uint16_t& tile : pool) {
    tile = input.ConsumeIntegralInRange<std::uint16_t>(
        0, static_cast<std::uint16_t>(board().tile_count() - 1));
  }
  for (std::size_t i = 0, count = pool.size(); i < count; ++i) {
    if (input.ConsumeBool()) {
      pool.push_back(*board().paired_logical(pool[i]));
    }
  }
  Draw draw{input, input.ConsumeIntegralInRange<int>(0, 3) == 0};
  std::vector<PhaseTransfer> phase(input.ConsumeIntegralInRange<std::size_t>(0, 40));
  for (PhaseTransfer& transfer : phase) {
    transfer = consume_transfer(draw, pool);
  }

  // Near the last cycle a phase can count, the order decides whether a phase fits: a transfer
  // held back to 2^32 - 3000 and placed first (given, rounds) pushes the transfers after it on
  // its tiles past the end, while placed last (earliest) it fits. Verdicts are compared where no
  // transfer is held back that far.
  const bool far_from_the_last_cycle = std::ranges::all_of(
      phase, [](const PhaseTransfer& transfer) { return transfer.not_before < (1u << 31); });
  std::optional<bool> verdict;
  for (const PhaseOrder order : phase_orders()) {
    const std::string name(to_string(order));
    const auto compiled = compile_phase(board(), phase, options(order, false));
    expect(!far_from_the_last_cycle || !verdict || *verdict == compiled.has_value(),
           "every order reaches the same verdict",
           name + (compiled ? "" : ": " + to_string(compiled.error())));
    verdict = compiled.has_value();

    // Strict mode places as the other does, then refuses the first overlap: where it changes
    // nothing, it is also the same phase compiled again.
    const auto strict = compile_phase(board(), phase, options(order, true));
    if (!compiled) {
      expect_explained(compiled.error(), phase, false);
      expect(strict == compiled, "strict mode fails as the other does, and every time",
             name + ": " + to_string(compiled.error()) +
                 "; strict: " + (strict ? "compiles" : to_string(strict.error())));
      continue;
    }
    if (compiled->overlaps.empty()) {
      expect(strict == compiled, "strict mode without overlaps changes nothing, every time", name);
    } else {
      expect(!strict && strict.error().overlap == compiled->overlaps.front(),
             "strict mode refuses the first overlap", name);
      expect_explained(strict.error(), phase, true);
      expect(compile_phase(board(), phase, options(order, false)) == compiled,
             "the same phase compiles the same", name);
    }
    expect_programs_decode(*compiled, phase);
    expect(phase_length_lower_bound(board(), phase) <= compiled->programs.event_cycles,
           "no phase beats the lower bound", name);
    if (order == PhaseOrder::Given) {
      expect_given_order_replays(*compiled, phase);
    }
  }
  return 0;
}
