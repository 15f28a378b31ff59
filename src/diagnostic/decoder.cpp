/*
 * Turns exchange instruction words into decoded operations and prints them for debugging.
 * decode_operation reads the word at an offset (two words for a SENDPICP pair), tries each
 * instruction form in a fixed order, and returns the operation with the cycles it occupies and the
 * number of words it used. diagnose_plan_program has read_program walk a whole row with it,
 * keeping every instruction with its cycles and optional byte address. The operator<< overloads
 * build nested text with type, field and Some/None names.
 */
#include <ostream>

#include "core/failure.hpp"
#include "diagnostic/program_reading.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/instruction.hpp"

namespace vantle_exchange::diagnostic {
namespace {

using detail::fail;

// Extracts bits high..low inclusive, shifted down to bit 0: bits(w, 7, 0) masks with (1u << 8) - 1
// = 0xFF, and bits(w, 31, 18) yields the top 14 bits.
constexpr std::uint32_t bits(std::uint32_t word, unsigned high, unsigned low) {
  return (word >> low) & ((1u << (high - low + 1)) - 1);
}

// The pair keeps its PIC selector in bit 27 of the first word; the control gets it back in bit
// 18 of its value.
Send decode_pair(std::uint32_t first, std::uint32_t payload) {
  // The word count is the 6-bit field plus one, so a field of 0 still occupies one cycle; bits
  // 20..3 are the raw operand and bits 2..0 the send control that ProgramReading::read tests for
  // 0.
  Send send{SendEncoding::PicPair,
            bits(first, 26, 21) + 1,
            bits(first, 20, 3),
            static_cast<std::uint8_t>(bits(first, 2, 0)),
            {}};
  // The payload carries both controls: the XPIC value in its top 14 bits and the low 18 bits of
  // the PIC value, XPIC pushed first.
  send.controls.push_back({IncomingControlStream::Xpic, bits(payload, 31, 18)});
  send.controls.push_back(
      {IncomingControlStream::Pic, bits(first, 27, 27) * PIC_SELECTOR + bits(payload, 17, 0)});
  return send;
}

// A SENDPIC's selector 0 or 1 is an XPIC control with that paired flag; 2 or 3 a PIC control
// with selector 0 or 1.
Send decode_send_control(std::uint32_t word) {
  // A single SENDPIC has no send control (nullopt), so ProgramReading::read always counts it as
  // outgoing data.
  Send send{SendEncoding::Pic, bits(word, 26, 21) + 1, bits(word, 17, 0), std::nullopt, {}};
  const std::uint32_t selector = bits(word, 19, 18);
  // Selector 1 yields an XPIC control of PAIRED_FLAG plus bits 12..0; selector 3 yields a PIC
  // control of PIC_SELECTOR plus bits 17..0.
  if (selector < 2) {
    send.controls.push_back(
        {IncomingControlStream::Xpic, selector * PAIRED_FLAG + bits(word, 12, 0)});
  } else {
    send.controls.push_back(
        {IncomingControlStream::Pic, (selector - 2) * PIC_SELECTOR + bits(word, 17, 0)});
  }
  return send;
}

// Every single-word form consumes one word; advance is the number of cycles the instruction
// occupies.
DecodedOperation single(PlanOperation operation, std::uint32_t advance) {
  return DecodedOperation{std::move(operation), advance, 1};
}

}  // namespace

Result<DecodedOperation> decode_operation(std::span<const std::uint32_t> words,
                                          std::size_t offset) {
  // An offset equal to the size also fails, so a caller stepping past the end gets an error rather
  // than an out-of-range read.
  if (offset >= words.size()) {
    return fail(message::DECODE_OFFSET_OUT_OF_RANGE);
  }
  const std::uint32_t w = words[offset];
  // The forms are tested in this order and the first match decides; a return occupies no cycles.
  if (w == RETURN_INSTRUCTION) {
    return single(Return{}, 0);
  }
  if (is_delay(w)) {
    // The delay count is stored minus one: a field of 0 delays one cycle.
    return single(Delay{}, bits(w, 18, 0) + 1);
  }
  if (is_delay_pic(w)) {
    // A PIC delay has a 19-bit value in bits 18..0 and a 7-bit count in 25..19; the XPIC form
    // below has a 14-bit value and a 12-bit count, both counts plus one.
    return single(IncomingControl{IncomingControlStream::Pic, bits(w, 18, 0)}, bits(w, 25, 19) + 1);
  }
  if (is_delay_xpic(w)) {
    return single(IncomingControl{IncomingControlStream::Xpic, bits(w, 13, 0)},
                  bits(w, 25, 14) + 1);
  }
  if (is_send_control_pair(w)) {
    // A pair in the last word has no payload, so it fails instead of reading past the span.
    if (offset + 1 >= words.size()) {
      return fail(message::TRUNCATED_SENDPICP_PAYLOAD);
    }
    Send send = decode_pair(w, words[offset + 1]);
    const std::uint32_t advance = send.words;
    // The pair occupies its word count in cycles but two words, so read_program steps the offset
    // by 2 and never decodes the payload as an instruction.
    return DecodedOperation{std::move(send), advance, 2};
  }
  if (is_send_control(w)) {
    Send send = decode_send_control(w);
    const std::uint32_t advance = send.words;
    return single(std::move(send), advance);
  }
  if (is_send(w) || is_send_off(w)) {
    // Explicit sends take an 18-bit operand from bits 20..3, offset sends an 11-bit one from bits
    // 13..3; both keep the send control in bits 2..0.
    const std::uint32_t advance = instruction_advance(w);
    const bool explicit_send = is_send(w);
    return single(Send{explicit_send ? SendEncoding::Explicit : SendEncoding::Offset,
                       advance,
                       explicit_send ? bits(w, 20, 3) : bits(w, 13, 3),
                       static_cast<std::uint8_t>(bits(w, 2, 0)),
                       {}},
                  advance);
  }
  if ((w & 0xFFFFFF00) == 0x41800000) {
    // A sync takes its operand from the low byte and occupies no cycles.
    return single(Sync{static_cast<std::uint8_t>(bits(w, 7, 0))}, 0);
  }
  // Anything unmatched becomes Unknown with zero cycles and one word, so reading goes on and the
  // validator rejects it afterwards.
  return single(Unknown{w}, 0);
}

Result<PlanProgramDiagnostic> diagnose_plan_program(std::span<const std::uint32_t> words,
                                                    std::optional<std::uint32_t> base_address) {
  // row_words counts input words, not instructions: the receiver-row check expects 11 for 7
  // instructions.
  PlanProgramDiagnostic diagnostic{{}, 0, static_cast<std::uint32_t>(words.size())};
  // Each instruction uses at least one word, so words.size() bounds the count and the vector never
  // regrows.
  diagnostic.instructions.reserve(words.size());
  const auto event_cycles =
      detail::read_program(words, base_address, [&](DecodedPlanInstruction&& instruction) {
        diagnostic.instructions.push_back(std::move(instruction));
      });
  if (!event_cycles) {
    // Any failure discards the instructions collected so far.
    return std::unexpected(event_cycles.error());
  }
  diagnostic.event_cycles = *event_cycles;
  return diagnostic;
}

// Orders controls by stream, then value; the validator's key_less places this after the cycle.
std::pair<std::uint8_t, std::uint32_t> control_key(const IncomingControl& control) {
  return {static_cast<std::uint8_t>(control.stream), control.value};
}

// Debug renderings: type, variant and field names.

std::ostream& operator<<(std::ostream& out, IncomingControlStream stream) {
  return out << (stream == IncomingControlStream::Pic ? "Pic" : "Xpic");
}

std::ostream& operator<<(std::ostream& out, const IncomingControl& control) {
  return out << "IncomingControl { stream: " << control.stream << ", value: " << control.value
             << " }";
}

std::ostream& operator<<(std::ostream& out, SendEncoding encoding) {
  switch (encoding) {
    case SendEncoding::Explicit:
      return out << "Explicit";
    case SendEncoding::Offset:
      return out << "Offset";
    case SendEncoding::Pic:
      return out << "Pic";
    case SendEncoding::PicPair:
      return out << "PicPair";
  }
  // An enumerator outside the listed ones prints as its number rather than as nothing.
  return out << "SendEncoding(" << static_cast<int>(encoding) << ')';
}

std::ostream& operator<<(std::ostream& out, const SendControls& controls) {
  out << '[';
  for (std::size_t i = 0; i < controls.size(); ++i) {
    out << (i == 0 ? "" : ", ") << controls[i];
  }
  return out << ']';
}

std::ostream& operator<<(std::ostream& out, const PlanOperation& operation) {
  struct Printer {
    std::ostream& out;
    void operator()(const Delay&) const { out << "Delay"; }
    void operator()(const IncomingControl& control) const {
      out << "IncomingControl(" << control << ')';
    }
    void operator()(const Send& send) const {
      out << "Send { encoding: " << send.encoding << ", words: " << send.words
          << ", raw_operand: " << send.raw_operand << ", send_control: ";
      if (send.send_control) {
        // The send control is a uint8_t, cast so it prints as a number, not a character.
        out << "Some(" << static_cast<unsigned>(*send.send_control) << ')';
      } else {
        out << "None";
      }
      out << ", controls: " << send.controls << " }";
    }
    void operator()(const Sync& sync) const {
      out << "Sync(" << static_cast<unsigned>(sync.operand) << ')';
    }
    void operator()(const Return&) const { out << "Return"; }
    // The unknown word prints in decimal, with the stream's default formatting.
    void operator()(const Unknown& unknown) const { out << "Unknown(" << unknown.word << ')'; }
  };
  std::visit(Printer{out}, operation);
  return out;
}

std::ostream& operator<<(std::ostream& out, const DecodedPlanInstruction& instruction) {
  out << "DecodedPlanInstruction { word_offset: " << instruction.word_offset << ", address: ";
  if (instruction.address) {
    out << "Some(" << *instruction.address << ')';
  } else {
    out << "None";
  }
  return out << ", start_cycle: " << instruction.start_cycle
             << ", end_cycle: " << instruction.end_cycle << ", operation: " << instruction.operation
             << " }";
}

std::ostream& operator<<(std::ostream& out, const PlanProgramDiagnostic& diagnostic) {
  out << "PlanProgramDiagnostic { instructions: [";
  for (std::size_t i = 0; i < diagnostic.instructions.size(); ++i) {
    out << (i == 0 ? "" : ", ") << diagnostic.instructions[i];
  }
  return out << "], event_cycles: " << diagnostic.event_cycles
             << ", row_words: " << diagnostic.row_words << " }";
}

}  // namespace vantle_exchange::diagnostic
