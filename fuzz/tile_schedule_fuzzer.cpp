// A byte stream drives searches and placements of rows taken from real plans and of arbitrary
// rows on one tile. A search result is always placeable for real rows; after every placement at
// a searched offset the program is emitted and validated, or fails with a documented error; a
// failed operation leaves the schedule as it was. The check that `finish` runs gives the
// validator's verdict on the program and on damaged copies of it.

#include "diagnostic/tile_program_check.hpp"
#include "fuzz_support.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/tile_schedule.hpp"
#include "vantle_exchange/topology.hpp"

using namespace vantle_exchange;
using namespace vantle_exchange::fuzz;

namespace {

// One row to search for and place on the fuzzed tile. sends picks the sender or the receiver path
// of the schedule. real marks a row taken from a board plan, for which a searched offset must be
// placeable. words is the receive length passed to receiver searches and placements.
struct Candidate {
  Row row;
  bool sends;
  bool real;
  std::uint32_t words;
};

// Gives any tile but tile: a clash moves the id on by two modulo 1472, so tile 1471 maps to 1.
std::uint16_t consume_other_tile(FuzzedDataProvider& input, std::uint16_t tile) {
  auto other = input.ConsumeIntegralInRange<std::uint16_t>(0, 1471);
  return other == tile ? static_cast<std::uint16_t>((other + 2) % 1472) : other;
}

std::optional<Candidate> consume_candidate(FuzzedDataProvider& input, std::uint16_t tile) {
  const std::uint32_t words = input.ConsumeIntegralInRange<std::uint32_t>(1, 700);
  // Four cases: the tile receiving an ordinary multicast, the tile sending one, the tile as one
  // half of a paired multicast's receiving pair, or a row of arbitrary words.
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
      auto plan = board().multicast(consume_other_tile(input, tile), {tile}, words,
                                    input.ConsumeIntegralInRange<std::uint32_t>(0, 64));
      if (!plan) {
        return std::nullopt;
      }
      Row row = plan->receivers[0];
      (void)patch_receiver_address(row,
                                   4 * input.ConsumeIntegralInRange<std::uint32_t>(0, 0x3FFFF));
      return Candidate{row, false, true, words};
    }
    case 1: {
      auto plan = board().multicast(tile, {consume_other_tile(input, tile)}, words,
                                    input.ConsumeIntegralInRange<std::uint32_t>(0, 64));
      if (!plan) {
        return std::nullopt;
      }
      return Candidate{plan->sender, true, true, words};
    }
    case 2: {
      // One member of a receiving pair of a paired transfer.
      const auto partner = board().paired_logical(tile);
      const auto sender = consume_other_tile(input, tile);
      // The paired plan needs the tile's partner as the other receiver, so a tile without a
      // partner, or a sender that is that partner, gives no candidate.
      if (!partner || sender == *partner) {
        return std::nullopt;
      }
      // Raised to at least 64 words, and the raised count is the one the candidate carries into
      // searches and placements.
      const std::uint32_t count = std::max<std::uint32_t>(words, 64);
      auto plan = board().paired_multicast(sender, {tile, *partner}, count);
      if (!plan) {
        return std::nullopt;
      }
      Row row = plan->receivers[0];
      (void)patch_receiver_address(row,
                                   8 * input.ConsumeIntegralInRange<std::uint32_t>(0, 0x1FFFF));
      return Candidate{row, false, true, count};
    }
    default: {
      Row row = consume_row(input);
      if (input.ConsumeBool()) {
        // Half of the arbitrary rows are framed with the entry word first and a return word at one
        // of positions 1 to 8; the other half stay wholly random.
        row[0] = ROW_ENTRY_INSTRUCTION;
        row[input.ConsumeIntegralInRange<std::size_t>(1, 8)] = RETURN_INSTRUCTION;
      }
      // Arbitrary rows are not real, so a refused placement at their searched offset is allowed;
      // their word count comes from consume_cycles and may sit near 2^32.
      return Candidate{row, input.ConsumeBool(), false, consume_cycles(input)};
    }
  }
}

Result<std::uint32_t> search(const TileProgramSchedule& schedule, const Candidate& c,
                             std::uint32_t requested) {
  // Sender rows are searched without a word count; only receivers pass c.words.
  return c.sends ? schedule.earliest_sender_offset(c.row, requested)
                 : schedule.earliest_receiver_offset(c.row, c.words, requested);
}

Status place(TileProgramSchedule& schedule, const Candidate& c, std::uint32_t offset) {
  if (c.sends) {
    return schedule.append_sender_at(c.row, offset);
  }
  const auto window = schedule.append_receiver_at(c.row, offset, c.words);
  // Turns the receiver's window result into a plain Status and drops the window on success.
  return window ? Status() : std::unexpected(window.error());
}

// One reading object is reused for all four variants, so the check must agree with the validator
// also after it has read earlier programs.
void expect_check_agrees(const TileProgramSchedule& schedule,
                         const std::vector<std::uint32_t>& program) {
  // The program as emitted, with its middle word's low bit flipped, with its second word
  // dropped, and without its last word.
  std::vector<std::vector<std::uint32_t>> variants(4, program);
  variants[1][program.size() / 2] ^= 1;
  // Only programs of two or more words lose their second word; for a one-word program this variant
  // stays identical to the emitted one.
  if (program.size() > 1) {
    variants[2].erase(variants[2].begin() + 1);
  }
  // pop_back needs a non-empty program, which the caller has already required before calling this.
  variants[3].pop_back();
  detail::ProgramReading reading;
  for (const auto& words : variants) {
    const auto validated = diagnostic::validate_tile_program(0, schedule, words);
    const Status checked = detail::check_tile_program(0, schedule, words, reading);
    expect(checked.has_value() == validated.has_value() &&
               (checked.has_value() || checked.error() == validated.error()),
           "the check finish runs agrees with the validator", [&] { return hex_words(words); });
  }
}

void expect_valid_program(const TileProgramSchedule& schedule) {
  const auto program = schedule.finish();
  expect_documented_if_failed(program);
  if (!program) {
    return;
  }
  expect(!program->empty() && program->back() == RETURN_INSTRUCTION, "ends with the return word");
  // Besides ending the program, the return word must occur nowhere else in it.
  expect(std::ranges::count(*program, RETURN_INSTRUCTION) == 1, "one return word",
         [&] { return hex_words(*program); });
  const auto valid = diagnostic::validate_tile_program(0, schedule, *program);
  if (!valid) {
    // The failure detail lists each sender's cycle range and row, so a mismatch can be traced back
    // to a placement.
    std::string senders;
    for (const ScheduledSenderRow& sender : schedule.senders()) {
      senders += "[" + std::to_string(sender.start_cycles) + ", " +
                 std::to_string(sender.end_cycles) + "): " + hex_words(sender.row) + "\n";
    }
    violated("emitted program matches its schedule",
             to_string(valid.error()) + ": " + hex_words(*program) + "\nsenders:\n" + senders);
  }
  expect(valid->event_cycles == schedule.event_cycles(), "program length is the horizon");
  expect_check_agrees(schedule, *program);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // One tile for the whole run: every candidate row is built for it, while validation always
  // passes tile 0.
  const auto tile = input.ConsumeIntegralInRange<std::uint16_t>(0, 1471);
  TileProgramSchedule schedule;
  for (int step = 0; step < 48 && input.remaining_bytes() > 0; ++step) {
    const auto candidate = consume_candidate(input, tile);
    if (!candidate) {
      continue;
    }
    // Three draws in four search first; the rest place straight at the requested offset, which may
    // be refused.
    const bool at_searched_offset = input.ConsumeIntegralInRange<int>(0, 3) != 0;
    const std::uint32_t requested = consume_cycles(input);
    // A full copy is taken before each step, so the later checks can compare the whole schedule
    // for equality.
    const TileProgramSchedule before = schedule;
    std::uint32_t offset = requested;
    if (at_searched_offset) {
      const auto found = search(schedule, *candidate, requested);
      expect(schedule == before, "a search changes nothing");
      expect_documented_if_failed(found);
      if (!found) {
        continue;
      }
      offset = *found;
    }
    const Status placed = place(schedule, *candidate, offset);
    if (!placed) {
      expect_documented(placed.error());
      expect(schedule == before, "a failed placement changes nothing", to_string(placed.error()));
      // A refusal is tolerated only when the offset was not searched or the row is arbitrary.
      expect(!(at_searched_offset && candidate->real), "a searched offset is placeable",
             to_string(placed.error()));
      continue;
    }
    // Only placements at searched offsets demand a valid program; after a placement elsewhere,
    // finish may fail, but only with a documented error.
    if (at_searched_offset) {
      expect_valid_program(schedule);
    } else {
      expect_documented_if_failed(schedule.finish());
    }
  }
  return 0;
}
