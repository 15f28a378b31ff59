// Reading programs back: decoded operations with their cycles and fields, and the validation of
// a tile program against the schedule it was built from.

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "core/hex.hpp"
#include "errors.hpp"
#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/tile_schedule.hpp"

namespace vantle_exchange::python {
namespace {

namespace dx = vantle_exchange::diagnostic;

using detail::hex;

// Every stream value other than Pic prints as Xpic; the texts match the Python enum members bound
// below.
std::string stream_name(dx::IncomingControlStream stream) {
  return stream == dx::IncomingControlStream::Pic ? "IncomingControlStream.Pic"
                                                  : "IncomingControlStream.Xpic";
}

// Serves as IncomingControl.__repr__ and also inside the send and operation reprs, so a control
// prints the same everywhere.
std::string control_repr(const dx::IncomingControl& control) {
  return "IncomingControl(stream=" + stream_name(control.stream) + ", value=" + hex(control.value) +
         ")";
}

// send_control is an optional: it prints "None" when absent, as for a SENDPIC, and otherwise as a
// decimal number. The encoding text comes from the library's operator<< after the "SendEncoding."
// prefix, and the carried controls follow in their stored order.
std::string send_repr(const dx::Send& send) {
  std::string text =
      "Send(encoding=SendEncoding." + streamed(send.encoding) +
      ", words=" + std::to_string(send.words) + ", raw_operand=" + hex(send.raw_operand) +
      ", send_control=" + (send.send_control ? std::to_string(*send.send_control) : "None") +
      ", controls=[";
  for (std::size_t i = 0; i < send.controls.size(); ++i) {
    text += (i == 0 ? "" : ", ") + control_repr(send.controls[i]);
  }
  return text + "])";
}

// std::visit needs the visitor to accept every alternative of PlanOperation, so an alternative
// added to the variant without a matching overload in Printer stops this from compiling. Each text
// matches the __repr__ of the class bound below, so an operation prints the same in a listing as
// it does alone.
std::string operation_repr(const dx::PlanOperation& operation) {
  struct Printer {
    std::string operator()(const dx::Delay&) const { return "Delay()"; }
    std::string operator()(const dx::IncomingControl& control) const {
      return control_repr(control);
    }
    std::string operator()(const dx::Send& send) const { return send_repr(send); }
    std::string operator()(const dx::Sync& sync) const {
      return "Sync(operand=" + std::to_string(sync.operand) + ")";
    }
    std::string operator()(const dx::Return&) const { return "Return()"; }
    std::string operator()(const dx::Unknown& unknown) const {
      return "Unknown(word=" + hex(unknown.word) + ")";
    }
  };
  return std::visit(Printer{}, operation);
}

// The address prints as None when the program was decoded without a base address.
std::string instruction_repr(const dx::DecodedPlanInstruction& instruction) {
  return "DecodedInstruction(word_offset=" + std::to_string(instruction.word_offset) +
         ", address=" + (instruction.address ? hex(*instruction.address) : "None") +
         ", start_cycle=" + std::to_string(instruction.start_cycle) +
         ", end_cycle=" + std::to_string(instruction.end_cycle) +
         ", operation=" + operation_repr(instruction.operation) + ")";
}

std::string listing(const dx::PlanProgramDiagnostic& diagnostic) {
  std::string text;
  for (const dx::DecodedPlanInstruction& instruction : diagnostic.instructions) {
    char head[64];
    // The 64-byte buffer fits the longest head, 43 characters when all three numbers have ten
    // digits.
    std::snprintf(head, sizeof head, "%4u  cycles %6u..%-6u  ", instruction.word_offset,
                  instruction.start_cycle, instruction.end_cycle);
    text += head + operation_repr(instruction.operation) + "\n";
  }
  return text + std::to_string(diagnostic.row_words) + " words, " +
         std::to_string(diagnostic.event_cycles) + " cycles";
}

// None means no base address; anything else goes through to_address, so hex strings such as
// "0x50000" are accepted too.
std::optional<std::uint32_t> to_optional_address(py::handle value, const std::string& what) {
  if (value.is_none()) {
    return std::nullopt;
  }
  return to_address(value, what);
}

}  // namespace

// The enums are bound first because the class fields and constructor arguments below use them. The
// operation fields hold a variant, which pybind11/stl.h converts into an instance of whichever
// bound class holds the value, so every alternative needs its class bound here. Send, Sync,
// Unknown and the decoded records get no constructor and come only from decoding.
void bind_decoding(py::module_& module) {
  py::enum_<dx::IncomingControlStream>(module, "IncomingControlStream",
                                       "The receive control stream a control belongs to: Pic "
                                       "(receive pointer, paired format) or Xpic (the mux).")
      .value("Pic", dx::IncomingControlStream::Pic, "Receive pointer and paired format controls.")
      .value("Xpic", dx::IncomingControlStream::Xpic, "Receive mux controls.");

  py::enum_<dx::SendEncoding>(module, "SendEncoding", "The instruction form that carried a send.")
      .value("Explicit", dx::SendEncoding::Explicit, "SEND: up to 64 words from a word address.")
      .value("Offset", dx::SendEncoding::Offset, "SENDOFF: up to 4096 words.")
      .value("Pic", dx::SendEncoding::Pic, "SENDPIC: a send carrying one receive control.")
      .value("PicPair", dx::SendEncoding::PicPair,
             "SENDPICP: a two-word send carrying two receive controls.");

  // Delay and Return carry no fields and have a no-argument constructor, so Python code can build
  // one to compare with a decoded operation.
  py::class_<dx::Delay>(module, "Delay", "A plain delay word: the tile waits its advance.")
      .def(py::init<>(), "A delay.")
      .def(py::self == py::self)
      .def("__repr__", [](const dx::Delay&) { return std::string("Delay()"); });

  py::class_<dx::IncomingControl>(
      module, "IncomingControl",
      R"doc(A receive control, delivered by a PIC or XPIC delay word or carried by a send.

For stream Pic, bit 18 of value is the selector (0 receive pointer, 1 paired format) and bits
17..0 the value; for Xpic, bit 13 is the paired flag and bits 12..0 the mux value.)doc")
      .def(py::init([](dx::IncomingControlStream stream, Int value) {
             // value is only bounded to 32 bits here; the bit layout in the docstring is not
             // checked when the control is built.
             return dx::IncomingControl{stream, to_uint<std::uint32_t>(value, "value")};
           }),
           py::arg("stream"), py::arg("value"), "A control of `stream` with `value`.")
      .def_readonly("stream", &dx::IncomingControl::stream, "Pic or Xpic.")
      .def_readonly("value", &dx::IncomingControl::value, "The control value (see the class).")
      .def(py::self == py::self)
      .def("__repr__", &control_repr);

  py::class_<dx::Send>(module, "Send", "A send: a SEND, SENDOFF, SENDPIC or SENDPICP word.")
      .def_readonly("encoding", &dx::Send::encoding, "The SendEncoding of the word.")
      .def_readonly("words", &dx::Send::words, "The number of words it sends (its cycles).")
      .def_readonly("raw_operand", &dx::Send::raw_operand,
                    "The address operand as encoded (word or 8-byte units, or a control value).")
      .def_readonly("send_control", &dx::Send::send_control,
                    "The send control bits (route direction, bit 2 marks 64-bit), or None for "
                    "a SENDPIC, which has none.")
      .def_property_readonly(
          "controls",
          [](const dx::Send& send) {
            // The library's container is copied into a std::vector, which pybind11/stl.h turns
            // into a new Python list on every read, so editing that list leaves the Send
            // unchanged.
            return std::vector<dx::IncomingControl>(send.controls.begin(), send.controls.end());
          },
          "The receive controls the send carries, a list of IncomingControl (XPIC first).")
      .def(py::self == py::self)
      .def("__repr__", &send_repr);

  py::class_<dx::Sync>(module, "Sync", "A sync word; operand 3 begins every row.")
      .def_readonly("operand", &dx::Sync::operand, "The sync operand.")
      .def(py::self == py::self)
      .def("__repr__", [](const dx::Sync& sync) {
        // Same text as the Sync branch of operation_repr; change both together.
        return "Sync(operand=" + std::to_string(sync.operand) + ")";
      });

  py::class_<dx::Return>(module, "Return", "The return word that ends every row and program.")
      .def(py::init<>(), "A return.")
      .def(py::self == py::self)
      .def("__repr__", [](const dx::Return&) { return std::string("Return()"); });

  py::class_<dx::Unknown>(module, "Unknown",
                          "A word the decoder does not know as an exchange word (scalar words "
                          "of host programs, zeros after the return word).")
      .def_readonly("word", &dx::Unknown::word, "The word itself.")
      .def(py::self == py::self)
      .def("__repr__",
           [](const dx::Unknown& unknown) { return "Unknown(word=" + hex(unknown.word) + ")"; });

  // A word offset moves by width, not advance: a SENDPICP has width 2 because its payload word is
  // decoded with it.
  py::class_<dx::DecodedOperation>(module, "DecodedOperation",
                                   "One decoded word: its operation, the cycles it occupies "
                                   "(advance) and the words it takes (width: 2 for SENDPICP).")
      .def_readonly("operation", &dx::DecodedOperation::operation,
                    "Delay, IncomingControl, Send, Sync, Return or Unknown.")
      .def_readonly("advance", &dx::DecodedOperation::advance, "Cycles on the tile's timeline.")
      .def_readonly("width", &dx::DecodedOperation::width, "Words taken: 1, or 2 for a SENDPICP.")
      .def(py::self == py::self)
      .def("__repr__", [](const dx::DecodedOperation& decoded) {
        return "DecodedOperation(operation=" + operation_repr(decoded.operation) +
               ", advance=" + std::to_string(decoded.advance) +
               ", width=" + std::to_string(decoded.width) + ")";
      });

  // Bound under the Python name DecodedInstruction, which instruction_repr also prints, while the
  // C++ type is DecodedPlanInstruction.
  py::class_<dx::DecodedPlanInstruction>(module, "DecodedInstruction",
                                         "One instruction of a decoded program: where it is, "
                                         "when it runs and what it does.")
      .def_readonly("word_offset", &dx::DecodedPlanInstruction::word_offset,
                    "Index of its first word in the program.")
      .def_readonly("address", &dx::DecodedPlanInstruction::address,
                    "Its byte address, when the program's base address was given; else None.")
      .def_readonly("start_cycle", &dx::DecodedPlanInstruction::start_cycle,
                    "The cycle it starts on, from cycle 0 at the program's start.")
      .def_readonly("end_cycle", &dx::DecodedPlanInstruction::end_cycle,
                    "The cycle it ends on (start_cycle + its advance).")
      .def_readonly("operation", &dx::DecodedPlanInstruction::operation,
                    "Delay, IncomingControl, Send, Sync, Return or Unknown.")
      .def(py::self == py::self)
      .def("__repr__", &instruction_repr);

  // Likewise exposed as ProgramDiagnostic. str() gives the listing built above, while repr() gives
  // only counts, e.g. "<ProgramDiagnostic: 5 instructions, 9 words, 40 cycles>".
  py::class_<dx::PlanProgramDiagnostic>(
      module, "ProgramDiagnostic",
      R"doc(A decoded program: its instructions, its length in cycles and in words.

str() gives a listing, one instruction a line.)doc")
      .def_readonly("instructions", &dx::PlanProgramDiagnostic::instructions,
                    "The DecodedInstruction list, in program order.")
      .def_readonly("event_cycles", &dx::PlanProgramDiagnostic::event_cycles,
                    "The program's length in cycles.")
      .def_readonly("row_words", &dx::PlanProgramDiagnostic::row_words,
                    "The number of words decoded.")
      .def(py::self == py::self)
      .def("__str__", &listing)
      .def("__repr__", [](const dx::PlanProgramDiagnostic& diagnostic) {
        return "<ProgramDiagnostic: " + std::to_string(diagnostic.instructions.size()) +
               " instructions, " + std::to_string(diagnostic.row_words) + " words, " +
               std::to_string(diagnostic.event_cycles) + " cycles>";
      });

  module.def(
      "decode_operation",
      [](IntList words, Int offset) {
        // The whole list is converted and checked, even though only the word at offset is decoded,
        // along with a SENDPICP's payload after it. Here offset is checked only against its size
        // type; the library checks it against the list length.
        return unwrap(
            dx::decode_operation(to_words(words, "words"), to_uint<std::size_t>(offset, "offset")));
      },
      py::arg("words"), py::arg("offset") = 0,
      R"doc(Decodes the word at `offset` of `words`; a SENDPICP takes its payload word with it.

Unknown words decode to Unknown, never to an error. Raises ExchangeError
Schedule("truncated SENDPICP payload") or Schedule("decode offset out of range").)doc");

  module.def(
      "diagnose_program",
      [](IntList words, OptionalAddress base_address) {
        // base_address defaults to None, and then every instruction's address is None too.
        return unwrap(dx::diagnose_plan_program(to_words(words, "words"),
                                                to_optional_address(base_address, "base_address")));
      },
      py::arg("words"), py::arg("base_address") = py::none(),
      R"doc(Decodes a whole row or program into a ProgramDiagnostic.

Cycles count from 0 at the first word; with `base_address` (the byte address of word 0) each
instruction also gets its address.)doc");

  // TileSchedule is the only bound class here with mutable state. The earliest_* queries are const
  // and leave the timeline alone; append_*_at and reserve_until change it, and finish() reads it.
  // An offset found by earliest_* for a row can then be passed to append_*_at with the same row.
  py::class_<TileProgramSchedule>(module, "TileSchedule",
                                  R"doc(One tile's event timeline during a phase.

Place sender and receiver rows on it at schedule offsets (cycles), then finish() emits the
tile's program and validate_tile_program() checks a program against it. The earliest_*
methods find the first offset from `requested` on at which a row fits.)doc")
      .def(py::init<>(), "An empty timeline: nothing placed, length 0.")
      .def_property_readonly("event_cycles", &TileProgramSchedule::event_cycles,
                             "The tile's horizon: the largest horizon of any placed row.")
      .def(
          "earliest_sender_offset",
          [](const TileProgramSchedule& schedule, IntList row, Int requested) {
            // requested defaults to 0, so the search starts at the beginning of the timeline.
            return unwrap(schedule.earliest_sender_offset(
                to_row(row, "row"), to_uint<std::uint32_t>(requested, "requested")));
          },
          py::arg("row"), py::arg("requested") = 0,
          "The earliest offset from `requested` on at which the sender row `row` fits.")
      .def(
          "earliest_receiver_offset",
          [](const TileProgramSchedule& schedule, IntList row, Int received_words, Int requested) {
            // The Python argument order is (row, received_words, requested) here but (row, offset,
            // received_words) in append_receiver_at, following the library calls; passing these by
            // keyword avoids mixing them up.
            return unwrap(schedule.earliest_receiver_offset(
                to_row(row, "row"), to_uint<std::uint32_t>(received_words, "received_words"),
                to_uint<std::uint32_t>(requested, "requested")));
          },
          py::arg("row"), py::arg("received_words"), py::arg("requested") = 0,
          "The earliest offset from `requested` on at which the receiver row `row`, taking "
          "`received_words` words, fits.")
      .def(
          "append_sender_at",
          [](TileProgramSchedule& schedule, IntList row, Int offset) {
            // The lambda returns nothing, so the Python call returns None when placement succeeds.
            unwrap(schedule.append_sender_at(to_row(row, "row"),
                                             to_uint<std::uint32_t>(offset, "offset")));
          },
          py::arg("row"), py::arg("offset"),
          "Places a sender row at `offset`; on ExchangeError the timeline is unchanged.")
      .def(
          "append_receiver_at",
          [](TileProgramSchedule& schedule, IntList row, Int offset, Int received_words) {
            unwrap(schedule.append_receiver_at(
                to_row(row, "row"), to_uint<std::uint32_t>(offset, "offset"),
                to_uint<std::uint32_t>(received_words, "received_words")));
          },
          py::arg("row"), py::arg("offset"), py::arg("received_words"),
          "Places a receiver row taking `received_words` words at `offset`; on ExchangeError the "
          "timeline is unchanged.")
      .def(
          "reserve_until",
          [](TileProgramSchedule& schedule, Int cycles) {
            // reserve_until is called without unwrap, so once cycles converts, this call returns
            // None.
            schedule.reserve_until(to_uint<std::uint32_t>(cycles, "cycles"));
          },
          py::arg("cycles"), "Keeps the tile busy until `cycles` without placing anything.")
      .def(
          "finish",
          [](const TileProgramSchedule& schedule) { return to_array(unwrap(schedule.finish())); },
          "The tile's program: a numpy uint32 array ending with the return word.")
      .def("__repr__", [](const TileProgramSchedule& schedule) {
        // The counts are the sizes of senders() and receive_events(), followed by event_cycles as
        // the length.
        return "<TileSchedule: " + std::to_string(schedule.senders().size()) + " sender rows, " +
               std::to_string(schedule.receive_events().size()) + " receive controls, " +
               std::to_string(schedule.event_cycles()) + " cycles>";
      });

  module.def(
      "validate_tile_program",
      [](const TileProgramSchedule& schedule, IntList words, Int tile) {
        // The library takes the tile first, but in Python it is keyword-only after py::kw_only,
        // with default 0, so it must be passed as tile=5. The schedule is taken by const reference
        // and left unchanged.
        return unwrap(dx::validate_tile_program(to_uint<std::size_t>(tile, "tile"), schedule,
                                                to_words(words, "words")));
      },
      py::arg("schedule"), py::arg("words"), py::kw_only(), py::arg("tile") = 0,
      R"doc(Checks that `words` is the program of `schedule`: the same receive controls on the same cycles,
the same payload intervals, the same length. Returns its ProgramDiagnostic, or raises
ExchangeError naming the first difference. `tile` only labels the library's debug event.)doc");
}

}  // namespace vantle_exchange::python
