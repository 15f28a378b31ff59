/*
 * Turns decoded exchange-plan programs into readable text listings and JSON listings.
 * decode_program runs the library decoder and turns its error into a bad-input failure.
 * print_listing and listing_json walk the decoded instructions alongside the raw word span, and
 * each instruction covers the words up to the next instruction's offset, or up to the end of the
 * span for the last one. describe dispatches on the operation variant: sends, incoming controls,
 * syncs and delays get text naming their fields, and words the decoder leaves Unknown go to
 * describe_scalar, which matches a few scalar opcodes by their bit fields. The JSON form repeats
 * that text and adds the kind name and, for sends, controls and syncs, their raw fields.
 */
#include "disasm.hpp"

#include <cstdio>
#include <ostream>
#include <variant>

#include "failure.hpp"
#include "vantle_exchange/instruction.hpp"

namespace vantle_exchange::cli {
namespace {

using namespace diagnostic;

/// Bits 1..0 of a send control are the route direction; bit 2 marks a 64-bit send.
constexpr std::uint8_t DIRECTION_MASK = 3;

// Formats into a fixed 128-byte buffer, so snprintf cuts any longer result to 127 characters. The
// patterns used here stay well inside that.
std::string format(const char* pattern, auto... values) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Extracts the inclusive field high..low. For example, bits(0x43A00000, 23, 20) shifts right by 20
// to 0x43A and masks with (1 << 4) - 1 = 0xF, giving 0xA.
constexpr std::uint32_t bits(std::uint32_t word, unsigned high, unsigned low) {
  return (word >> low) & ((1u << (high - low + 1)) - 1);
}

std::string route(std::uint8_t send_control) {
  // The direction is the low two bits. A control of 6 gives ", direction 2", and ", 64-bit"
  // follows only when WIDE_SEND_BIT is also set.
  std::string text = format(", direction %u", static_cast<unsigned>(send_control & DIRECTION_MASK));
  if ((send_control & WIDE_SEND_BIT) != 0) {
    text += ", 64-bit";
  }
  return text;
}

/// The source byte address of a SEND or SENDPICP: 4-byte words, or 8-byte units in a 64-bit
/// send.
std::uint64_t source_address(const Send& send) {
  // An absent send control counts as a 4-byte-word send (shift 2). A raw operand of 0x14000
  // therefore gives 0x50000, or 0xA0000 when the wide bit shifts it by 3.
  const unsigned shift = send.send_control && (*send.send_control & WIDE_SEND_BIT) != 0 ? 3 : 2;
  return std::uint64_t{send.raw_operand} << shift;
}

std::string describe_send(const Send& send) {
  // The count is printed singular only for exactly one word.
  const std::string words = format("%u word%s", send.words, send.words == 1 ? "" : "s");
  // A missing send control is described as direction 0 with no 64-bit mark.
  const std::uint8_t control = send.send_control.value_or(0);
  std::string text;
  // Explicit and PicPair show the source as a byte address, Offset shows the raw operand unscaled
  // as a word offset, and Pic shows only the count.
  switch (send.encoding) {
    case SendEncoding::Explicit:
      text = "send " + words +
             format(" from 0x%llx", static_cast<unsigned long long>(source_address(send))) +
             route(control);
      break;
    case SendEncoding::Offset:
      text = "sendoff " + words + format(" at word offset %u", send.raw_operand) + route(control);
      break;
    case SendEncoding::Pic:
      text = "sendpic " + words;
      break;
    case SendEncoding::PicPair:
      text = "sendpicp " + words +
             format(" from 0x%llx", static_cast<unsigned long long>(source_address(send))) +
             route(control);
      break;
  }
  // Controls carried by the send follow its text, each after "; ", in the order the decoder gave
  // them.
  for (const IncomingControl& carried : send.controls) {
    text += "; " + describe_control(carried);
  }
  return text;
}

/// The scalar words the host programs use, which the exchange decoder leaves unknown.
std::string describe_scalar(std::uint32_t w) {
  // Opcode is bits 31..24, register a is bits 23..20 and register b is bits 19..16. For example,
  // 0x43A00000 has opcode 0x43, a = 10 and a zero low field, so it reads "br m10".
  const unsigned opcode = bits(w, 31, 24);
  const unsigned a = bits(w, 23, 20);
  const unsigned b = bits(w, 19, 16);
  if (opcode == 0x43 && bits(w, 19, 0) == 0) {
    return format("br m%u", a);
  }
  // The second 0x43 form needs bit 15 set and bits 19..16 and 14..8 clear, and it takes the
  // special number from bits 7..0. The switch has no 0x43 case, so any other 0x43 word ends as
  // unknown.
  if (opcode == 0x43 && bits(w, 15, 15) == 1 && bits(w, 19, 16) == 0 && bits(w, 14, 8) == 0) {
    return format("put special 0x%02x, m%u", bits(w, 7, 0), a);
  }
  switch (opcode) {
    case 0x19:
      // setzi prints its 20-bit field as is, while call and brz below multiply theirs by 4 into a
      // byte target. For example, a field of 0x100 prints as 0x400.
      return format("setzi m%u, 0x%x", a, bits(w, 19, 0));
    case 0x18:
      return format("call m%u, 0x%x", a, bits(w, 19, 0) * 4);
    case 0x13:
      return format("brz m%u, 0x%x", a, bits(w, 19, 0) * 4);
    case 0x01:
      // Loads and stores print b before a, then a third register from bits 15..12 and a 12-bit
      // immediate from bits 11..0.
      return format("ld32 m%u, m%u, m%u, %u", b, a, bits(w, 15, 12), bits(w, 11, 0));
    case 0x4F:
      return format("st32 m%u, m%u, m%u, %u", b, a, bits(w, 15, 12), bits(w, 11, 0));
    case 0x22:
      // The immediate is sign-extended from 16 bits, so a field of 0xFFFF prints as -1.
      return format("add m%u, m%u, %d", b, a,
                    static_cast<int>(static_cast<std::int16_t>(bits(w, 15, 0))));
    case 0x42:
      // Bits 15..12 pick the form of opcode 0x42: 0 is and, 0xA is shl, and any other value breaks
      // out to the unknown text.
      if (bits(w, 15, 12) == 0) {
        return format("and m%u, m%u, 0x%x", b, a, bits(w, 11, 0));
      }
      if (bits(w, 15, 12) == 0xA) {
        return format("shl m%u, m%u, %u", b, a, bits(w, 11, 0));
      }
      break;
    default:
      break;
  }
  return format("unknown 0x%08x", w);
}

// Gives the short kind name stored under "kind" in the JSON. The send names match the first word
// of describe_send's text, and the last return covers an encoding value outside the four
// enumerators.
std::string kind_name(const PlanOperation& operation) {
  struct Name {
    std::string operator()(const Delay&) const { return "delay"; }
    std::string operator()(const IncomingControl& control) const {
      return control.stream == IncomingControlStream::Pic ? "pic" : "xpic";
    }
    std::string operator()(const Send& send) const {
      switch (send.encoding) {
        case SendEncoding::Explicit:
          return "send";
        case SendEncoding::Offset:
          return "sendoff";
        case SendEncoding::Pic:
          return "sendpic";
        case SendEncoding::PicPair:
          return "sendpicp";
      }
      return "send";
    }
    std::string operator()(const Sync&) const { return "sync"; }
    std::string operator()(const Return&) const { return "return"; }
    std::string operator()(const Unknown&) const { return "unknown"; }
  };
  return std::visit(Name{}, operation);
}

nlohmann::ordered_json control_json(const IncomingControl& control) {
  // One carried or standalone control as JSON: its stream, its raw value unmasked, and the same
  // text the listing prints.
  return {{"stream", control.stream == IncomingControlStream::Pic ? "pic" : "xpic"},
          {"value", control.value},
          {"text", describe_control(control)}};
}

}  // namespace

std::string describe_control(const IncomingControl& control) {
  // An xpic value splits into a paired flag and a mux number. A mux equal to TILE_MUX_EXCHANGE
  // reads "neutral", and any other mux is printed as a source number.
  if (control.stream == IncomingControlStream::Xpic) {
    const bool paired = (control.value & PAIRED_FLAG) != 0;
    const std::uint32_t mux = control.value & MUX_VALUE_MASK;
    const std::string prefix = paired ? "xpic paired " : "xpic ";
    return mux == TILE_MUX_EXCHANGE ? prefix + "neutral" : prefix + format("source %u", mux);
  }
  const std::uint32_t value = control.value & PIC_VALUE_MASK;
  // With the selector clear, the masked value is a word pointer, printed as a byte address:
  // 0x15000 becomes "pic pointer 0x54000".
  if ((control.value & PIC_SELECTOR) == 0) {
    return format("pic pointer 0x%x", value * 4);
  }
  if (value == 0) {
    return "pic format end";
  }
  // Format values 1 and 2 are starts that carry a direction, 0 is the end, and anything larger is
  // printed raw.
  if (value <= 2) {
    return format("pic format start, direction %u", value);
  }
  return format("pic format 0x%x", value);
}

std::string describe(const DecodedPlanInstruction& instruction) {
  // Describe keeps the whole instruction because a delay's length comes from its cycle interval,
  // not from the Delay alternative. A start of 10 and an end of 41 give "delay 31 cycles".
  struct Describe {
    const DecodedPlanInstruction& instruction;
    std::string operator()(const Delay&) const {
      const std::uint32_t cycles = instruction.end_cycle - instruction.start_cycle;
      return format("delay %u cycle%s", cycles, cycles == 1 ? "" : "s");
    }
    std::string operator()(const IncomingControl& control) const {
      return describe_control(control);
    }
    std::string operator()(const Send& send) const { return describe_send(send); }
    std::string operator()(const Sync& sync) const {
      return format("sync %u", static_cast<unsigned>(sync.operand));
    }
    std::string operator()(const Return&) const { return "return"; }
    std::string operator()(const Unknown& unknown) const { return describe_scalar(unknown.word); }
  };
  return std::visit(Describe{instruction}, instruction.operation);
}

PlanProgramDiagnostic decode_program(std::span<const std::uint32_t> words,
                                     std::optional<std::uint32_t> base, const std::string& source) {
  // The source text is put in front of the library's error, so that a failure in a programs file
  // can name the tile as well as the file.
  auto program = diagnose_plan_program(words, base);
  if (!program) {
    bad_input(source + ": cannot decode: " + to_string(program.error()));
  }
  return *std::move(program);
}

void print_listing(std::ostream& out, std::span<const std::uint32_t> words,
                   const PlanProgramDiagnostic& program, const std::string& indent) {
  // Only the first instruction decides whether the header has an address column; each row still
  // prints its own address when it has one.
  const bool addresses = !program.instructions.empty() && program.instructions[0].address;
  out << indent << " word  " << (addresses ? "address     " : "") << "   cycles        "
      << "words                    instruction\n";
  for (std::size_t i = 0; i < program.instructions.size(); ++i) {
    const DecodedPlanInstruction& instruction = program.instructions[i];
    // The width is the distance to the next instruction's offset, or to the end of the words for
    // the last instruction. Offsets 4 and 6 give a width of 2, so both words are shown. A wider
    // instruction shows only its first word here, while listing_json lists every word.
    const std::uint32_t width =
        (i + 1 < program.instructions.size() ? program.instructions[i + 1].word_offset
                                             : static_cast<std::uint32_t>(words.size())) -
        instruction.word_offset;
    std::string hex = hex_word(words[instruction.word_offset]);
    if (width == 2) {
      hex += ' ';
      hex += hex_word(words[instruction.word_offset + 1]);
    }
    std::string address;
    if (instruction.address) {
      address = hex_word(*instruction.address) + "  ";
    }
    // The issue interval is printed as "start..end" and padded to 14 columns, so the words column
    // lines up.
    const std::string cycles = format("%u..%u", instruction.start_cycle, instruction.end_cycle);
    out << indent << format("%5u  ", instruction.word_offset) << address
        << format("%-14s ", cycles.c_str()) << format("%-23s  ", hex.c_str())
        << describe(instruction) << '\n';
  }
  // The totals come from the decoder's row_words and event_cycles, not from the size of the span.
  out << indent << program.row_words << " word" << (program.row_words == 1 ? "" : "s") << ", "
      << program.event_cycles << " cycle" << (program.event_cycles == 1 ? "" : "s") << '\n';
}

nlohmann::ordered_json listing_json(std::span<const std::uint32_t> words,
                                    const PlanProgramDiagnostic& program) {
  nlohmann::ordered_json instructions = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < program.instructions.size(); ++i) {
    const DecodedPlanInstruction& instruction = program.instructions[i];
    // The same width rule as print_listing: the words of this instruction run up to the next
    // instruction's offset.
    const std::uint32_t next = i + 1 < program.instructions.size()
                                   ? program.instructions[i + 1].word_offset
                                   : static_cast<std::uint32_t>(words.size());
    nlohmann::ordered_json entry;
    entry["word_offset"] = instruction.word_offset;
    if (instruction.address) {
      entry["address"] = hex_word(*instruction.address);
    }
    entry["start_cycle"] = instruction.start_cycle;
    entry["end_cycle"] = instruction.end_cycle;
    nlohmann::ordered_json hex = nlohmann::ordered_json::array();
    for (std::uint32_t w = instruction.word_offset; w < next; ++w) {
      hex.push_back(hex_word(words[w]));
    }
    entry["words"] = std::move(hex);
    entry["kind"] = kind_name(instruction.operation);
    // A send adds its count, raw operand, optional control and carried controls. A lone control
    // becomes a one-element controls list so that both shapes read alike, and a sync adds its
    // operand. Delay, Return and Unknown get only the common fields and the text.
    if (const auto* send = std::get_if<Send>(&instruction.operation)) {
      entry["count"] = send->words;
      entry["raw_operand"] = send->raw_operand;
      if (send->send_control) {
        entry["send_control"] = *send->send_control;
      }
      nlohmann::ordered_json controls = nlohmann::ordered_json::array();
      for (const IncomingControl& control : send->controls) {
        controls.push_back(control_json(control));
      }
      entry["controls"] = std::move(controls);
    } else if (const auto* control = std::get_if<IncomingControl>(&instruction.operation)) {
      entry["controls"] = nlohmann::ordered_json::array({control_json(*control)});
    } else if (const auto* sync = std::get_if<Sync>(&instruction.operation)) {
      entry["operand"] = sync->operand;
    }
    entry["text"] = describe(instruction);
    instructions.push_back(std::move(entry));
  }
  nlohmann::ordered_json listing;
  listing["words"] = program.row_words;
  listing["event_cycles"] = program.event_cycles;
  listing["instructions"] = std::move(instructions);
  return listing;
}

}  // namespace vantle_exchange::cli
