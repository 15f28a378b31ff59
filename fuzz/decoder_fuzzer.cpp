// Any word sequence decodes to a diagnostic whose cycles, offsets and addresses add up, or to one
// of the decoder's documented errors; validating it against an empty schedule never crashes, and
// the check that `finish` runs gives the validator's verdict.

#include "diagnostic/tile_program_check.hpp"
#include "fuzz_support.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/instruction.hpp"

using namespace vantle_exchange;
using namespace vantle_exchange::fuzz;

// Returns 0 for every input that passes, and any broken property aborts through expect. The input
// is read in a fixed order: one flag, a 32-bit base, then words until fewer than four bytes remain
// or 4096 words are taken.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool with_base = input.ConsumeBool();
  const std::uint32_t base = input.ConsumeIntegral<std::uint32_t>();
  const std::vector<std::uint32_t> words = consume_words(input, 4096);
  // The base is consumed whether or not the flag is set, so the bytes that become words do not
  // shift with the flag.
  const std::optional<std::uint32_t> base_address =
      with_base ? std::optional<std::uint32_t>(base) : std::nullopt;

  // Both checks get tile 0 and a default-constructed schedule, so any difference in success or in
  // error comes from the two code paths, not from their inputs.
  const auto validated = diagnostic::validate_tile_program(0, TileProgramSchedule{}, words);
  expect_documented_if_failed(validated);
  detail::ProgramReading reading;
  const Status checked = detail::check_tile_program(0, TileProgramSchedule{}, words, reading);
  expect(checked.has_value() == validated.has_value() &&
             (checked.has_value() || checked.error() == validated.error()),
         "the check finish runs agrees with the validator",
         checked ? "checked" : to_string(checked.error()));

  const auto diagnostic = diagnostic::diagnose_plan_program(words, base_address);
  if (!diagnostic) {
    expect_documented(diagnostic.error());
    const auto message = diagnostic.error().message();
    // Only these three messages may come from decoding; any other error, even a documented one,
    // fails the run here.
    expect(message == message::TRUNCATED_SENDPICP_PAYLOAD ||
               message == message::DIAGNOSTIC_EVENT_HORIZON_OVERFLOW ||
               message == message::DIAGNOSTIC_ROW_ADDRESS_OVERFLOW,
           "decoder error", to_string(diagnostic.error()));
    return 0;
  }
  expect(diagnostic->row_words == words.size(), "row words");
  // offset and cycle are rebuilt from each decoded width and each previous end cycle, so the
  // listed positions are checked against a running total rather than against themselves.
  std::uint32_t offset = 0;
  std::uint32_t cycle = 0;
  for (const auto& instruction : diagnostic->instructions) {
    expect(instruction.word_offset == offset, "word offsets follow the widths");
    expect(instruction.start_cycle == cycle, "each instruction issues when the last one ends");
    // Decoding at the running offset alone must give the same operation, which ties sequence
    // decoding to single-instruction decoding.
    const auto decoded = diagnostic::decode_operation(words, offset);
    expect(decoded.has_value(), "every listed instruction decodes on its own");
    expect(decoded->operation == instruction.operation, "same operation alone and in sequence");
    expect(instruction.end_cycle - instruction.start_cycle == decoded->advance, "advance");
    expect(decoded->advance == instruction_advance(words[offset]),
           "the decoder's advance is the cycle model's");
    expect(instruction.address.has_value() == with_base, "address present with a base");
    if (with_base) {
      // Words are four bytes apart, so with base 0x1000 the word at offset 3 sits at 0x100C; the
      // sum is 32-bit unsigned and wraps modulo 2^32.
      expect(*instruction.address == base + 4 * offset, "address of the word");
    }
    offset += decoded->width;
    cycle = instruction.end_cycle;
  }
  // An offset equal to the word count means the widths cover the whole input with no gap and no
  // overrun.
  expect(offset == words.size(), "the instructions cover every word");
  expect(cycle == diagnostic->event_cycles, "event cycles are the sum of the advances");
  expect(plan_event_cycles(words) == diagnostic->event_cycles,
         "the decoder and the plan measure agree");
  return 0;
}
