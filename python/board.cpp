// The board and the plans built on it: rows as numpy arrays of nine words.

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::python {
namespace {

// Formats a row for __repr__ as a bracketed list of words, each written as "0x" and eight
// lowercase zero-padded hex digits, e.g. "[0x00000003, 0x0000abcd, ...]".
std::string row_text(const Row& row) {
  std::string text = "[";
  for (std::size_t i = 0; i < row.size(); ++i) {
    char word[16];
    // The separator goes only before the second and later words. The 16-byte buffer holds the
    // longest piece: ", 0x", eight digits and the terminator, 13 bytes in all.
    std::snprintf(word, sizeof word, "%s0x%08x", i == 0 ? "" : ", ", row[i]);
    text += word;
  }
  return text + "]";
}

// Each row becomes its own numpy array through to_array, so the list holds copies and editing an
// element in Python leaves the plan unchanged. An empty vector gives an empty list.
py::list rows_to_list(const std::vector<Row>& rows) {
  py::list list;
  for (const Row& row : rows) {
    list.append(to_array(row));
  }
  return list;
}

// Each element goes through to_row under an indexed name such as "receivers[2]", so a refusal
// points at the bad row. An empty sequence yields an empty vector without complaint here.
std::vector<Row> to_rows(py::handle value, const std::string& what) {
  const py::sequence items = to_sequence(value, what, "a list of rows");
  std::vector<Row> rows;
  for (std::size_t i = 0; i < py::len(items); ++i) {
    rows.push_back(to_row(items[i], what + "[" + std::to_string(i) + "]"));
  }
  return rows;
}

/// A row operation of the library applied to a copy: Python callers get a new row back.
template <class Operation>
py::array_t<std::uint32_t> on_copy(py::handle row, Operation operation) {
  // to_row builds a fresh Row from the argument, so the caller's list or array is never modified.
  // The operation edits only this copy, and its status passes through unwrap before the copy is
  // converted back.
  Row copy = to_row(row, "row");
  unwrap(operation(copy));
  return to_array(copy);
}

}  // namespace

// Plan and MulticastPlan are registered before Topology, whose methods return them, so help() can
// show their Python names in those signatures. Every argument arrives as a raw Python object, and
// the convert helpers range-check it before the library sees it, naming it in any refusal.
void bind_board(py::module_& module) {
  module.attr("MAXIMUM_TRANSFER_WORDS") = MAXIMUM_TRANSFER_WORDS;

  py::class_<Plan>(module, "Plan",
                   R"doc(A point-to-point transfer: a sender row and a point receiver row.

Both rows are numpy uint32 arrays of nine words. The receiver row is in point receiver form:
word 0 holds the index of its mux word, which finalize_point_receiver() fills in with the
sender's physical id. Assigning a row replaces it (any sequence of nine words).)doc")
      .def(py::init([](IntList sender, IntList receiver) {
             // Both rows must have exactly nine words; a list of eight raises ValueError "sender:
             // a row has 9 words, got 8" before a Plan exists. The getters below return a fresh
             // array on every read, so an in-place edit such as plan.sender[0] = 1 is lost; only
             // assigning a whole row changes the plan.
             return Plan{to_row(sender, "sender"), to_row(receiver, "receiver")};
           }),
           py::arg("sender"), py::arg("receiver"), "A plan from its two rows of nine words each.")
      .def_property(
          "sender", [](const Plan& plan) { return to_array(plan.sender); },
          [](Plan& plan, IntList row) { plan.sender = to_row(row, "sender"); },
          "The sender row (a copy; assign to change it).")
      .def_property(
          "receiver", [](const Plan& plan) { return to_array(plan.receiver); },
          [](Plan& plan, IntList row) { plan.receiver = to_row(row, "receiver"); },
          "The point receiver row (a copy; assign to change it).")
      .def(py::self == py::self)
      .def("__repr__", [](const Plan& plan) {
        return "Plan(sender=" + row_text(plan.sender) + ", receiver=" + row_text(plan.receiver) +
               ")";
      });

  py::class_<MulticastPlan>(
      module, "MulticastPlan",
      R"doc(A multicast (or paired) transfer: one sender row and one executable
receiver row per receiver, in the order the receivers were given. Rows are numpy uint32 arrays
of nine words; assigning replaces them.)doc")
      .def(py::init([](IntList sender, RowList receivers) {
             // receivers may hold any number of rows here, each of exactly nine words, kept in the
             // order of the list passed in.
             return MulticastPlan{to_row(sender, "sender"), to_rows(receivers, "receivers")};
           }),
           py::arg("sender"), py::arg("receivers"), "A plan from its sender row and receiver rows.")
      .def_property(
          "sender", [](const MulticastPlan& plan) { return to_array(plan.sender); },
          [](MulticastPlan& plan, IntList row) { plan.sender = to_row(row, "sender"); },
          "The sender row (a copy; assign to change it).")
      .def_property(
          "receivers", [](const MulticastPlan& plan) { return rows_to_list(plan.receivers); },
          [](MulticastPlan& plan, RowList rows) { plan.receivers = to_rows(rows, "receivers"); },
          "The receiver rows, a list of copies in receiver order; assign a list to change them.")
      .def(py::self == py::self)
      .def("__repr__", [](const MulticastPlan& plan) {
        // The receiver rows follow one another inside brackets, separated by ", ", so an empty
        // list prints as "receivers=[])".
        std::string text = "MulticastPlan(sender=" + row_text(plan.sender) + ", receivers=[";
        for (std::size_t i = 0; i < plan.receivers.size(); ++i) {
          text += (i == 0 ? "" : ", ") + row_text(plan.receivers[i]);
        }
        return text + "])";
      });

  // No constructor is bound for Topology, so Python code gets one through dorn().
  py::class_<Topology>(
      module, "Topology",
      R"doc(A board's map from logical tile ids to physical ids, and the plans built on it.

Create it with Topology.dorn(). Logical ids are what callers use; physical ids are what routes,
mux values and host headers use. Every method raises ExchangeError for a tile that is not on
the board ("Tile(1472)").)doc")
      .def_static("dorn", &Topology::dorn,
                  "The dorn board: 1472 tiles, 23 rows of 64 physical ids.")
      .def_property_readonly("tile_count", &Topology::tile_count, "The number of tiles (1472).")
      .def(
          "physical",
          [](const Topology& topology, Int logical) {
            // to_uint<std::uint16_t> first limits the id to 0..65535, so 70000 raises ValueError
            // "logical: expected an integer from 0 to 65535, got 70000". An id such as 1472 passes
            // this check and is refused by the library through unwrap.
            return unwrap(topology.physical(to_uint<std::uint16_t>(logical, "logical")));
          },
          py::arg("logical"), "The physical id of logical tile `logical`.")
      .def(
          "logical_to_physical",
          [](const Topology& topology) { return to_array16(topology.logical_to_physical()); },
          "The whole map as a numpy uint16 array, indexed by logical tile id.")
      .def(
          "paired_logical",
          [](const Topology& topology, Int logical) {
            return unwrap(topology.paired_logical(to_uint<std::uint16_t>(logical, "logical")));
          },
          py::arg("logical"),
          "The partner of `logical` in its receiving pair: the tile whose physical id differs "
          "in bit 1.")
      .def(
          "paired_receiver_is_early",
          [](const Topology& topology, Int receiver, Int sender) {
            // The Python order, receiver then sender, matches the library call, so the two ids
            // reach it unswapped.
            return unwrap(
                topology.paired_receiver_is_early(to_uint<std::uint16_t>(receiver, "receiver"),
                                                  to_uint<std::uint16_t>(sender, "sender")));
          },
          py::arg("receiver"), py::arg("sender"),
          "Whether `receiver` is the member of its pair that selects `sender` on its mux: the "
          "one the sender's data reaches strictly first.")
      .def(
          "point_to_point",
          [](const Topology& topology, Int sender, Int receiver, Int words) {
            // Here words is only bounded to 32 bits; the 1 to 4148 range named in the docstring is
            // left to point_to_point.
            return unwrap(topology.point_to_point(to_uint<std::uint16_t>(sender, "sender"),
                                                  to_uint<std::uint16_t>(receiver, "receiver"),
                                                  to_uint<std::uint32_t>(words, "words")));
          },
          py::arg("sender"), py::arg("receiver"), py::arg("words"),
          R"doc(The Plan that moves `words` words (1 to 4148) from logical tile `sender` to `receiver`.

Raises ExchangeError: Tile for an unknown tile, DuplicateTile when both are the same,
Count for a word count out of range.)doc")
      .def(
          "multicast",
          [](const Topology& topology, Int sender, IntList receivers, Int words,
             Int schedule_offset) {
            // The receiver ids are converted into a named vector before the call, each checked
            // under a name such as "receivers[1]". The vector lives until the library call that
            // reads it has returned.
            const std::vector<std::uint16_t> to = to_u16_list(receivers, "receivers");
            return unwrap(
                topology.multicast(to_uint<std::uint16_t>(sender, "sender"), to,
                                   to_uint<std::uint32_t>(words, "words"),
                                   to_uint<std::uint32_t>(schedule_offset, "schedule_offset")));
          },
          py::arg("sender"), py::arg("receivers"), py::arg("words"), py::arg("schedule_offset") = 0,
          R"doc(The MulticastPlan that moves `words` words from `sender` to every tile of `receivers` at once.

`schedule_offset` holds the transfer back by that many cycles beyond its earliest start.
Raises ExchangeError for unknown or repeated tiles, an empty receiver list or a bad count.)doc")
      .def(
          "paired_multicast",
          [](const Topology& topology, Int sender, IntList receivers, Int words) {
            // The receivers are converted as in multicast; this call takes no schedule offset.
            const std::vector<std::uint16_t> to = to_u16_list(receivers, "receivers");
            return unwrap(topology.paired_multicast(to_uint<std::uint16_t>(sender, "sender"), to,
                                                    to_uint<std::uint32_t>(words, "words")));
          },
          py::arg("sender"), py::arg("receivers"), py::arg("words"),
          R"doc(A paired 64-bit MulticastPlan of `words` words (64 to 4148) to complete receiving pairs.

The sender row's sends are marked 64-bit; each receiver row brackets its receive with the
paired format controls. `receivers` must list both members of every pair.)doc")
      .def(py::self == py::self)
      .def("__repr__", [](const Topology& topology) {
        // The count comes from tile_count, e.g. "<Topology of 1472 tiles>" for the dorn board.
        return "<Topology of " + std::to_string(topology.tile_count()) + " tiles>";
      });

  module.def(
      "patch_sender_address",
      [](IntList row, Address byte_address) {
        // The address is converted before the row, so an argument wrong in both reports the
        // address first. A string such as "0x50000" becomes 327680.
        const std::uint32_t address = to_address(byte_address, "byte_address");
        // The lambda captures address by reference; on_copy calls it at once, while address is
        // still in scope.
        return on_copy(row, [&](Row& copy) { return patch_sender_address(copy, address); });
      },
      py::arg("row"), py::arg("byte_address"),
      R"doc(A copy of the sender row `row` with the source byte address written into its first SEND word.

Raises ExchangeError Address(byte_address) when the row has no SEND word, the address is not
aligned or does not fit.)doc");
  module.def(
      "patch_receiver_address",
      [](IntList row, Address byte_address) {
        const std::uint32_t address = to_address(byte_address, "byte_address");
        return on_copy(row, [&](Row& copy) { return patch_receiver_address(copy, address); });
      },
      py::arg("row"), py::arg("byte_address"),
      R"doc(A copy of the receiver row `row` with the destination byte address in its first receive pointer.

Raises ExchangeError Address(byte_address) for an address that is not a multiple of 4 or from
0x100000 up, or a row without a pointer.)doc");
  module.def(
      "finalize_point_receiver",
      [](IntList row, Int source_physical) {
        // The library returns the finished row here instead of editing one in place, so unwrap's
        // value is converted directly, without on_copy.
        return to_array(unwrap(finalize_point_receiver(
            to_row(row, "row"), to_uint<std::uint16_t>(source_physical, "source_physical"))));
      },
      py::arg("row"), py::arg("source_physical"),
      "The executable row of a point receiver row, with the sender's physical id in its mux word.");
  module.def(
      "offset_plan",
      [](IntList row, Int cycles) {
        // cycles is only limited to 32 bits here; offset_plan decides whether the row can take the
        // delay.
        const std::uint32_t delay = to_uint<std::uint32_t>(cycles, "cycles");
        return on_copy(row, [&](Row& copy) { return offset_plan(copy, delay); });
      },
      py::arg("row"), py::arg("cycles"),
      R"doc(A copy of `row` that does everything `cycles` cycles later (delay words after the entry word).

Raises ExchangeError PlanOffsetRange when the row cannot take that delay, or Schedule("plan
offset entry") / Schedule("plan offset return") for rows without the room.)doc");
  module.def(
      "set_sender_control",
      [](IntList row, Int send_control) {
        // The control is narrowed to 8 bits, so 256 raises ValueError here, while values from 8 to
        // 255 pass this conversion and reach the library.
        const auto control = to_uint<std::uint8_t>(send_control, "send_control");
        return on_copy(row, [&](Row& copy) { return set_sender_control(copy, control); });
      },
      py::arg("row"), py::arg("send_control"),
      "A copy of the sender row with the send control (1 to 7; bit 2 marks a 64-bit send) of "
      "every payload send rewritten.");
  // to_words accepts a list of any length, so both a nine-word row and a whole program can be
  // measured.
  module.def(
      "plan_event_cycles",
      [](IntList words) { return unwrap(plan_event_cycles(to_words(words, "words"))); },
      py::arg("words"),
      "The length in cycles of a row or program: the sum of the advances of its words.");
  module.def(
      "normalized_exchange_address_words",
      [](IntList words) {
        // The library returns the words directly rather than a Result, so no unwrap is applied.
        // The input list is copied by to_words and never changed.
        return to_array(normalized_exchange_address_words(to_words(words, "words")));
      },
      py::arg("words"),
      "A copy of `words` with every patchable address field set to 0, so that programs that "
      "differ only in their addresses compare equal.");
}

}  // namespace vantle_exchange::python
