// Whole phases: transfers from dicts or Transfer objects, compiled with the GIL released.

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "core/hex.hpp"
#include "errors.hpp"
#include "vantle_exchange/phase.hpp"

namespace vantle_exchange::python {
namespace {

// The keys transfer_from_dict accepts in a transfer dict. The sender is spelled "from" here, as in
// the description file, while the Transfer constructor spells it "from_". Any other key is refused
// with a ValueError.
constexpr const char* FIELDS[] = {
    "from", "to", "words", "source_address", "destination_address", "paired", "not_before"};

// Strings and bytes are ruled out before the sequence test because Python counts both as
// sequences. Without that test, "0x50000" would be read one character at a time. For example,
// ["0x50000", 327680] gives two addresses, and a bad second item is reported as what + "[1]". An
// empty sequence gives an empty vector, since this function does no length check.
std::vector<std::uint32_t> to_destinations(py::handle value, const std::string& what) {
  // A string is one hex address; any other sequence holds one address per receiver.
  if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) &&
      PySequence_Check(value.ptr()) != 0) {
    const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    std::vector<std::uint32_t> addresses;
    for (std::size_t i = 0; i < py::len(items); ++i) {
      // Each item's error label carries its index, so a refusal names the exact receiver address,
      // such as "transfers[0].destination_address[2]".
      addresses.push_back(to_address(items[i], what + "[" + std::to_string(i) + "]"));
    }
    return addresses;
  }
  // A single address becomes a one-element vector. destination_value and transfer_repr turn a
  // one-element vector back into a single integer, so both spellings show up the same way later.
  return {to_address(value, what)};
}

// The third argument of to_sequence is the phrase used in its type error. Each element is then
// converted to a 16-bit logical tile by to_u16_list under the same label.
std::vector<std::uint16_t> to_receivers(py::handle value, const std::string& what) {
  const py::sequence items = to_sequence(value, what, "a list of logical tiles");
  return to_u16_list(items, what);
}

/// The transfer's fields, each named after its place in the description in refusals.
PhaseTransfer make_transfer(py::handle from, py::handle to, py::handle words,
                            py::handle source_address, py::handle destination_address,
                            py::handle paired, py::handle not_before, const std::string& where,
                            const char* from_name) {
  // where is a prefix joined directly to each field name. Dict transfers pass "transfers[i]." and
  // the Transfer constructor passes "", so errors read "transfers[2].words" or just "words".
  // from_name exists only because the sender is spelled "from" in dicts and "from_" as a keyword
  // argument. Fields are converted in a fixed order, so the first bad field in that order is the
  // one reported.
  PhaseTransfer transfer;
  transfer.from = to_uint<std::uint16_t>(from, where + from_name);
  transfer.to = to_receivers(to, where + "to");
  transfer.words = to_uint<std::uint32_t>(words, where + "words");
  transfer.source_address = to_address(source_address, where + "source_address");
  transfer.destination_addresses =
      to_destinations(destination_address, where + "destination_address");
  transfer.paired = to_bool(paired, where + "paired");
  transfer.not_before = to_uint<std::uint32_t>(not_before, where + "not_before");
  return transfer;
}

// The checks run in three stages: unknown keys first, then required keys, then conversion. A dict
// with both a typo and a missing field therefore reports the typo. where.substr drops the trailing
// '.', so "transfers[3]." becomes "transfers[3]: unknown field 'x'".
PhaseTransfer transfer_from_dict(const py::dict& fields, const std::string& where) {
  for (const auto& item : fields) {
    // The isinstance test short-circuits. A non-string key such as 1 is never converted with
    // py::str, is counted as unknown, and is reported through its repr.
    const bool known =
        py::isinstance<py::str>(item.first) && std::ranges::any_of(FIELDS, [&](const char* name) {
          return std::string(py::str(item.first)) == name;
        });
    if (!known) {
      throw py::value_error(where.substr(0, where.size() - 1) + ": unknown field " +
                            std::string(py::repr(item.first)) +
                            " (the fields are from, to, words, source_address, "
                            "destination_address, paired, not_before)");
    }
  }
  // Only these five keys are required. paired and not_before fall back to the defaults built just
  // below.
  for (const char* name : {"from", "to", "words", "source_address", "destination_address"}) {
    if (!fields.contains(name)) {
      throw py::value_error(where.substr(0, where.size() - 1) + ": missing field '" + name + "'");
    }
  }
  // The defaults are Python objects rather than C++ values. That way make_transfer sends them
  // through the same to_bool and to_uint conversions as values the caller supplies.
  const py::object no = py::bool_(false);
  const py::object zero = py::int_(0);
  return make_transfer(
      fields["from"], fields["to"], fields["words"], fields["source_address"],
      fields["destination_address"], fields.contains("paired") ? py::object(fields["paired"]) : no,
      fields.contains("not_before") ? py::object(fields["not_before"]) : zero, where, "from");
}

// The result keeps the input order. The index i used in error labels is the same index that
// PlacedTransfer order, overlaps and dependencies later refer to.
std::vector<PhaseTransfer> to_transfers(py::handle value) {
  py::handle list = value;
  if (PyDict_Check(value.ptr())) {
    // A loaded phase file: {"transfers": [...]}.
    const py::dict description = py::reinterpret_borrow<py::dict>(value);
    // The wrapper dict must have exactly one key. For example, {"transfers": [...], "name": "x"}
    // is refused, and so is a dict without "transfers".
    if (py::len(description) != 1 || !description.contains("transfers")) {
      throw py::value_error(
          "transfers: a phase description dict has exactly one key, \"transfers\"; pass the "
          "list of transfers itself or {\"transfers\": [...]}");
    }
    list = description["transfers"];
  }
  // Only a list or a tuple is accepted, whether passed directly or found under "transfers".
  // Generators and other iterables raise TypeError instead of being consumed.
  if (!PyList_Check(list.ptr()) && !PyTuple_Check(list.ptr())) {
    throw py::type_error(
        "transfers: expected a list of transfers (dicts or Transfer objects), got " +
        type_name(list));
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(list);
  std::vector<PhaseTransfer> transfers;
  transfers.reserve(py::len(items));
  for (std::size_t i = 0; i < py::len(items); ++i) {
    const py::object item = items[i];
    const std::string where = "transfers[" + std::to_string(i) + "].";
    // A Transfer object was already converted and range-checked by its constructor, so it is cast
    // and stored without another pass through make_transfer.
    if (py::isinstance<PhaseTransfer>(item)) {
      transfers.push_back(item.cast<PhaseTransfer>());
    } else if (PyDict_Check(item.ptr())) {
      transfers.push_back(transfer_from_dict(py::reinterpret_borrow<py::dict>(item), where));
    } else {
      throw py::type_error("transfers[" + std::to_string(i) +
                           "]: expected a dict or a Transfer, got " + type_name(item));
    }
  }
  return transfers;
}

// This gives one integer when there is exactly one address and a list otherwise, empty lists
// included. That matches what to_destinations accepts, so to_dict output can be passed back to
// compile_phase.
py::object destination_value(const PhaseTransfer& transfer) {
  if (transfer.destination_addresses.size() == 1) {
    return py::int_(transfer.destination_addresses.front());
  }
  return py::cast(transfer.destination_addresses);
}

using detail::hex;

// The text follows the constructor's keyword form, with from_ instead of from. paired and
// not_before appear only when they differ from their keyword defaults (False and 0), so a plain
// transfer prints just its five required fields.
std::string transfer_repr(const PhaseTransfer& transfer) {
  std::string text = "Transfer(from_=" + std::to_string(transfer.from) + ", to=[";
  for (std::size_t i = 0; i < transfer.to.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(transfer.to[i]);
  }
  text += "], words=" + std::to_string(transfer.words) +
          ", source_address=" + hex(transfer.source_address) + ", destination_address=";
  if (transfer.destination_addresses.size() == 1) {
    text += hex(transfer.destination_addresses.front());
  } else {
    text += "[";
    for (std::size_t i = 0; i < transfer.destination_addresses.size(); ++i) {
      text += (i == 0 ? "" : ", ") + hex(transfer.destination_addresses[i]);
    }
    text += "]";
  }
  if (transfer.paired) {
    text += ", paired=True";
  }
  if (transfer.not_before != 0) {
    text += ", not_before=" + std::to_string(transfer.not_before);
  }
  return text + ")";
}

/// A compiled phase as Python sees it: the arrays and lists are built once, at compile time.
struct PyCompiledPhase {
  // Maps each busy logical tile (a Python int) to its program array. to_python inserts entries in
  // increasing tile order, and programs_format relies on that order to pair each entry with
  // physical.
  py::dict programs;
  // Has one entry per logical tile, idle tiles included, and is indexed by the logical tile
  // number.
  py::array_t<std::uint32_t> tile_event_cycles;
  std::uint32_t event_cycles;
  std::vector<PlacedTransfer> transfers;
  std::vector<DestinationOverlap> overlaps;
  std::vector<PhaseDependency> dependencies;
  std::vector<std::uint16_t> physical;  // of each busy tile, in the order of `programs`
  // The name of the order that placed the transfers, as returned by to_string on the compiled
  // order.
  std::string order;
};

// Only tiles whose program is set become entries in programs. Each entry's physical tile is pushed
// in the same iteration, so physical[k] always belongs to the k-th entry of programs. All Python
// objects are built here, with the GIL held, and are not rebuilt on each attribute access.
PyCompiledPhase to_python(const CompiledPhase& compiled, const Topology& topology) {
  PyCompiledPhase phase;
  const PhasePrograms& programs = compiled.programs;
  for (std::size_t tile = 0; tile < programs.programs.size(); ++tile) {
    if (programs.programs[tile]) {
      phase.programs[py::int_(tile)] = to_array(*programs.programs[tile]);
      phase.physical.push_back(topology.logical_to_physical()[tile]);
    }
  }
  phase.tile_event_cycles = to_array(programs.tile_event_cycles);
  phase.event_cycles = programs.event_cycles;
  phase.transfers = compiled.transfers;
  phase.overlaps = compiled.overlaps;
  phase.dependencies = compiled.dependencies;
  phase.order = std::string(to_string(compiled.order));
  return phase;
}

// Walks programs in insertion order while advancing index in step, so each tile dict gets the
// physical id pushed for that entry in to_python. This pairing holds only while programs holds
// exactly the entries to_python inserted, in that order.
py::dict programs_format(const PyCompiledPhase& phase) {
  py::list tiles;
  std::size_t index = 0;
  // unchecked<1> reads the array with no bounds checks. The logical keys come from the same tile
  // loop in to_python, which indexes the per-tile data.
  const auto cycles = phase.tile_event_cycles.unchecked<1>();
  for (const auto& item : phase.programs) {
    const auto logical = item.first.cast<std::size_t>();
    const auto words = item.second.cast<py::array_t<std::uint32_t>>();
    py::list hex_words;
    for (py::ssize_t i = 0; i < words.size(); ++i) {
      // Each program word is written as text through hex_word, giving the "0x..." strings of the
      // programs file format.
      hex_words.append(hex_word(words.at(i)));
    }
    py::dict tile;
    tile["logical"] = logical;
    tile["physical"] = phase.physical[index++];
    tile["cycles"] = cycles(static_cast<py::ssize_t>(logical));
    tile["words"] = hex_words;
    tiles.append(tile);
  }
  py::dict result;
  result["event_cycles"] = phase.event_cycles;
  result["tiles"] = tiles;
  return result;
}

// Picks singular or plural, so 1 gives "1 dependency" and 0 gives "0 dependencies".
std::string dependency_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " dependency" : " dependencies");
}

// The word count is the sum of the program array lengths. The header is followed by one line per
// transfer in description order, for instance "transfers[0]: offset 12, sends cycles 20..84, done
// at 90". The dependency lines come next, and each overlap comes last with a "warning: " prefix.
std::string summary(const PyCompiledPhase& phase) {
  std::size_t words = 0;
  for (const auto& item : phase.programs) {
    words += py::len(item.second);
  }
  std::string text = "phase of " + std::to_string(phase.event_cycles) +
                     " cycles: " + std::to_string(phase.transfers.size()) + " transfers, " +
                     std::to_string(py::len(phase.programs)) + " busy tiles, " +
                     std::to_string(words) + " program words, " +
                     std::to_string(phase.overlaps.size()) + " overlapping destinations, " +
                     dependency_count(phase.dependencies.size());
  for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
    const PlacedTransfer& placed = phase.transfers[i];
    text += "\n  transfers[" + std::to_string(i) + "]: offset " + std::to_string(placed.offset) +
            ", sends cycles " + std::to_string(placed.timing.payload_start) + ".." +
            std::to_string(placed.timing.payload_end) + ", done at " +
            std::to_string(placed.timing.horizon);
  }
  for (const PhaseDependency& dependency : phase.dependencies) {
    text += "\n  " + to_string(dependency);
  }
  for (const DestinationOverlap& overlap : phase.overlaps) {
    text += "\n  warning: " + to_string(overlap);
  }
  return text;
}

// Produces decimal values, comma-separated inside brackets, so {3, 7} gives "[3, 7]" and an empty
// vector gives "[]".
std::string vector_text(const std::vector<std::uint32_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
  }
  return text + "]";
}

// A non-string raises TypeError. An unrecognised name raises ValueError listing every accepted
// name, in the order phase_orders() returns them.
PhaseOrder to_order(py::handle value) {
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error("order: expected the name of an order, got " + type_name(value));
  }
  const std::string name = py::str(value);
  if (const auto order = phase_order_from_string(name)) {
    return *order;
  }
  std::string names;
  for (const PhaseOrder order : phase_orders()) {
    // Only the first name has no leading comma. For two orders, the list reads "given",
    // "earliest".
    names += (names.empty() ? "\"" : ", \"") + std::string(to_string(order)) + "\"";
  }
  throw py::value_error("order: unknown order \"" + name + "\"; the orders are " + names);
}

}  // namespace

// Registers the result and input types first, then the three module functions. All classes are
// read-only from Python, and equality uses each C++ type's operator==.
void bind_phase(py::module_& module) {
  py::class_<PhaseTransferTiming>(module, "TransferTiming",
                                  R"doc(How a placed transfer runs, in phase cycles.

The sender sends from payload_start to payload_end and is done at sender_horizon; receiver i
(in the order of the transfer's "to") takes its payload from receiver_payload_starts[i] to
receiver_payload_ends[i] and is done at receiver_horizons[i]; horizon is the latest of all.)doc")
      .def_readonly("payload_start", &PhaseTransferTiming::payload_start,
                    "The cycle the sender's payload starts.")
      .def_readonly("payload_end", &PhaseTransferTiming::payload_end,
                    "The cycle the sender's payload ends.")
      .def_readonly("sender_horizon", &PhaseTransferTiming::sender_horizon,
                    "The cycle the sender row is done.")
      .def_readonly("receiver_payload_starts", &PhaseTransferTiming::receiver_payload_starts,
                    "Each receiver's first payload cycle, in receiver order.")
      .def_readonly("receiver_payload_ends", &PhaseTransferTiming::receiver_payload_ends,
                    "Each receiver's payload end cycle, in receiver order.")
      .def_readonly("receiver_horizons", &PhaseTransferTiming::receiver_horizons,
                    "The cycle each receiver row is done, in receiver order.")
      .def_readonly("horizon", &PhaseTransferTiming::horizon,
                    "The latest horizon of the sender and all receivers.")
      .def(py::self == py::self)
      .def("__repr__", [](const PhaseTransferTiming& timing) {
        // Fields appear in declaration order. The per-receiver vectors are printed through
        // vector_text in receiver order.
        return "TransferTiming(payload_start=" + std::to_string(timing.payload_start) +
               ", payload_end=" + std::to_string(timing.payload_end) +
               ", sender_horizon=" + std::to_string(timing.sender_horizon) +
               ", receiver_payload_starts=" + vector_text(timing.receiver_payload_starts) +
               ", receiver_payload_ends=" + vector_text(timing.receiver_payload_ends) +
               ", receiver_horizons=" + vector_text(timing.receiver_horizons) +
               ", horizon=" + std::to_string(timing.horizon) + ")";
      });

  py::class_<PlacedTransfer>(module, "PlacedTransfer",
                             "Where compile_phase placed a transfer (its offset, in phase "
                             "cycles) and how it runs (its TransferTiming).")
      .def_readonly("offset", &PlacedTransfer::offset,
                    "The phase cycle at which the transfer's rows were placed.")
      .def_readonly("timing", &PlacedTransfer::timing, "The transfer's TransferTiming.")
      .def(py::self == py::self)
      .def("__repr__", [](const PlacedTransfer& placed) {
        // Only the offset and the overall horizon are shown. The full timing is printed by the
        // TransferTiming repr.
        return "PlacedTransfer(offset=" + std::to_string(placed.offset) +
               ", horizon=" + std::to_string(placed.timing.horizon) + ")";
      });

  py::class_<DestinationOverlap>(
      module, "DestinationOverlap",
      R"doc(Two transfers of a phase that write the same bytes of one tile.

transfers[later] overwrites what transfers[earlier] wrote at bytes first_byte to last_byte
(both included) of logical tile `tile`. str() gives the sentence compile_phase warns with.)doc")
      .def_readonly("earlier", &DestinationOverlap::earlier, "Index of the earlier transfer.")
      .def_readonly("later", &DestinationOverlap::later,
                    "Index of the transfer that overwrites it.")
      .def_readonly("tile", &DestinationOverlap::tile, "The logical tile written twice.")
      .def_readonly("first_byte", &DestinationOverlap::first_byte,
                    "The first byte written by both.")
      .def_readonly("last_byte", &DestinationOverlap::last_byte,
                    "The last byte written by both (included).")
      .def(py::self == py::self)
      .def("__str__", [](const DestinationOverlap& overlap) { return to_string(overlap); })
      .def(py::pickle(
          [](const DestinationOverlap& overlap) {
            // The tuple order is the pickle format. The setstate lambda below reads the same
            // positions, so changing one side means changing the other.
            return py::make_tuple(overlap.earlier, overlap.later, overlap.tile, overlap.first_byte,
                                  overlap.last_byte);
          },
          [](const py::tuple& state) {
            // A tuple of any other length is refused before any field is read. A field of the
            // wrong type then fails in the pybind11 cast instead.
            if (py::len(state) != 5) {
              throw py::value_error("DestinationOverlap: a pickled state has five fields");
            }
            // Aggregate initialization is positional, so this relies on the struct declaring its
            // members in the same order getstate packs them.
            return DestinationOverlap{state[0].cast<std::size_t>(), state[1].cast<std::size_t>(),
                                      state[2].cast<std::uint16_t>(),
                                      state[3].cast<std::uint32_t>(),
                                      state[4].cast<std::uint32_t>()};
          }))
      .def("__repr__", [](const DestinationOverlap& overlap) {
        return "DestinationOverlap(earlier=" + std::to_string(overlap.earlier) +
               ", later=" + std::to_string(overlap.later) +
               ", tile=" + std::to_string(overlap.tile) +
               ", first_byte=" + hex(overlap.first_byte) + ", last_byte=" + hex(overlap.last_byte) +
               ")";
      });

  // Each value names which of the two transfers reads the shared bytes and which writes them.
  // PhaseDependency.kind and its pickled state use this enum.
  py::enum_<DependencyKind>(module, "DependencyKind",
                            "How a later transfer of a phase depends on an earlier one that "
                            "touches the same bytes of a tile.")
      .value("ReadAfterWrite", DependencyKind::ReadAfterWrite,
             "The earlier transfer writes the bytes, the later one sends from them once they "
             "have all landed.")
      .value("WriteAfterRead", DependencyKind::WriteAfterRead,
             "The earlier transfer sends from the bytes, the later one writes them once they "
             "have all been sent.")
      .value("WriteAfterWrite", DependencyKind::WriteAfterWrite,
             "Both write the bytes; the later one writes once the earlier one's have all landed, "
             "so that its words are the ones left.");

  py::class_<PhaseDependency>(
      module, "PhaseDependency",
      R"doc(A transfer of a phase that waited for an earlier one of the description.

transfers[later] touches bytes first_byte to last_byte (both included) of logical tile `tile`,
which transfers[earlier] touched before it in the description; `kind` says which read and
which wrote them. transfers[later] touches them only once transfers[earlier] is done with them.
str() gives the sentence the summary lists.)doc")
      .def_readonly("earlier", &PhaseDependency::earlier, "Index of the transfer waited for.")
      .def_readonly("later", &PhaseDependency::later, "Index of the transfer that waited.")
      .def_readonly("tile", &PhaseDependency::tile, "The logical tile whose bytes both touch.")
      .def_readonly("kind", &PhaseDependency::kind, "The DependencyKind.")
      .def_readonly("first_byte", &PhaseDependency::first_byte, "The first byte touched by both.")
      .def_readonly("last_byte", &PhaseDependency::last_byte,
                    "The last byte touched by both (included).")
      .def(py::self == py::self)
      .def("__str__", [](const PhaseDependency& dependency) { return to_string(dependency); })
      .def(py::pickle(
          [](const PhaseDependency& dependency) {
            // Unlike DestinationOverlap, this state has six fields. kind is stored as the bound
            // enum, and setstate casts it back to DependencyKind.
            return py::make_tuple(dependency.earlier, dependency.later, dependency.tile,
                                  dependency.kind, dependency.first_byte, dependency.last_byte);
          },
          [](const py::tuple& state) {
            // Same length guard as DestinationOverlap, but with six fields because of kind.
            if (py::len(state) != 6) {
              throw py::value_error("PhaseDependency: a pickled state has six fields");
            }
            // Positional aggregate initialization again, matched to the order of the tuple packed
            // by getstate.
            return PhaseDependency{state[0].cast<std::size_t>(),   state[1].cast<std::size_t>(),
                                   state[2].cast<std::uint16_t>(), state[3].cast<DependencyKind>(),
                                   state[4].cast<std::uint32_t>(), state[5].cast<std::uint32_t>()};
          }))
      .def("__repr__", [](const PhaseDependency& dependency) {
        // kind is formatted through the bound enum's Python str, giving text such as
        // "DependencyKind.ReadAfterWrite".
        return "PhaseDependency(earlier=" + std::to_string(dependency.earlier) +
               ", later=" + std::to_string(dependency.later) +
               ", tile=" + std::to_string(dependency.tile) +
               ", kind=" + std::string(py::str(py::cast(dependency.kind))) +
               ", first_byte=" + hex(dependency.first_byte) +
               ", last_byte=" + hex(dependency.last_byte) + ")";
      });

  // The constructor does every conversion and range check up front. to_transfers therefore copies
  // Transfer objects without checking them again.
  py::class_<PhaseTransfer>(module, "Transfer", R"doc(One transfer of a phase, for compile_phase.

The same fields as a transfer of the phase description file, with `from` spelled `from_`
(a Python keyword otherwise): `words` words (1 to 4148; paired: 64 to 4148) go from logical
tile `from_`, read at byte `source_address`, to every logical tile of `to`, stored at
`destination_address`: one byte address for all receivers, or a list with one per receiver.
Addresses are integers or hex strings ("0x50000"). A `paired` transfer is a 64-bit transfer to
complete receiving pairs. The transfer starts no earlier than phase cycle `not_before`.)doc")
      .def(py::init([](Int from, IntList to, Int words, Address source_address,
                       Destination destination_address, Bool paired, Int not_before) {
             // An empty prefix makes errors name bare fields such as "words". "from_" is passed so
             // a bad sender is reported under the keyword the caller actually typed.
             return make_transfer(from, to, words, source_address, destination_address, paired,
                                  not_before, "", "from_");
           }),
           py::arg("from_"), py::arg("to"), py::arg("words"), py::arg("source_address"),
           py::arg("destination_address"), py::kw_only(), py::arg("paired") = false,
           py::arg("not_before") = 0, "A transfer from its fields (see the class description).")
      .def_readonly("from_", &PhaseTransfer::from, "The sender's logical tile.")
      .def_readonly("to", &PhaseTransfer::to, "The receivers' logical tiles.")
      .def_readonly("words", &PhaseTransfer::words, "The number of words each receiver takes.")
      .def_readonly("source_address", &PhaseTransfer::source_address,
                    "The byte address of the words on the sender.")
      .def_readonly("destination_addresses", &PhaseTransfer::destination_addresses,
                    "One byte address for all receivers, or one per receiver, as a list.")
      .def_readonly("paired", &PhaseTransfer::paired, "Whether this is a paired 64-bit transfer.")
      .def_readonly("not_before", &PhaseTransfer::not_before,
                    "The earliest phase cycle at which the transfer may start.")
      .def(
          "to_dict",
          [](const PhaseTransfer& transfer) {
            // The keys match FIELDS, with "from" rather than "from_", so the dict can be fed back
            // through transfer_from_dict. Every field is written, including paired and not_before
            // at their defaults.
            py::dict fields;
            fields["from"] = transfer.from;
            fields["to"] = transfer.to;
            fields["words"] = transfer.words;
            fields["source_address"] = transfer.source_address;
            fields["destination_address"] = destination_value(transfer);
            fields["paired"] = transfer.paired;
            fields["not_before"] = transfer.not_before;
            return fields;
          },
          "The transfer as a dict of the phase description file (json.dumps-ready).")
      .def(py::self == py::self)
      .def("__repr__", &transfer_repr);

  // Wraps PyCompiledPhase, whose members were all filled by to_python. to_dict and summary format
  // from those stored objects.
  py::class_<PyCompiledPhase>(module, "CompiledPhase",
                              R"doc(A compiled phase, as returned by compile_phase.

programs maps each busy logical tile, in increasing order, to its program: a numpy uint32 array
of instruction words. transfers holds each transfer's PlacedTransfer in the order of the
description; overlaps the DestinationOverlap warnings; dependencies the PhaseDependency of each
transfer that waited for an earlier one on shared bytes; event_cycles the phase length and
tile_event_cycles each tile's own length (0 for idle tiles).)doc")
      .def_readonly("programs", &PyCompiledPhase::programs,
                    "{logical tile: numpy uint32 array of program words}, busy tiles only, in "
                    "logical order.")
      .def_readonly("tile_event_cycles", &PyCompiledPhase::tile_event_cycles,
                    "Each tile's horizon in cycles, a numpy uint32 array indexed by logical tile.")
      .def_readonly("event_cycles", &PyCompiledPhase::event_cycles,
                    "The phase length in cycles: the largest tile horizon.")
      .def_readonly("transfers", &PyCompiledPhase::transfers,
                    "Each transfer's PlacedTransfer, in the order of the description.")
      .def_readonly("overlaps", &PyCompiledPhase::overlaps,
                    "Transfers that overwrite each other's destination bytes (warnings).")
      .def_readonly("dependencies", &PyCompiledPhase::dependencies,
                    "Which transfer waited for which on shared bytes, ordered by the later "
                    "transfer, then the earlier one and the tile.")
      .def_readonly("order", &PyCompiledPhase::order,
                    "The order that placed the transfers: the one asked for, or for \"auto\" "
                    "the one it chose.")
      .def("summary", &summary,
           "A few lines of text: the phase length, counts, each transfer's offset and timing, the "
           "dependencies and the overlap warnings.")
      .def("to_dict", &programs_format,
           R"doc(The programs in the programs file format of the command-line tool:
{"event_cycles": n, "tiles": [{"logical": l, "physical": p, "cycles": c, "words": ["0x...", ...]}, ...]}.)doc")
      .def("__repr__", [](const PyCompiledPhase& phase) {
        // A one-line form of the summary header that also counts overlaps. It leaves out program
        // words and the per-transfer lines.
        return "<CompiledPhase of " + std::to_string(phase.event_cycles) +
               " cycles: " + std::to_string(phase.transfers.size()) + " transfers, " +
               std::to_string(py::len(phase.programs)) + " busy tiles, " +
               std::to_string(phase.overlaps.size()) + " overlaps, " +
               dependency_count(phase.dependencies.size()) + ">";
      });

  // All conversion from Python objects happens first, with the GIL held, so TypeError and
  // ValueError come before any compiling. Compiling runs with the GIL released, and the GIL is
  // held again to turn the result into a CompiledPhase.
  module.def(
      "compile_phase",
      [](Transfers transfers, Str order, Bool strict, OptionalTopology topology) {
        const std::vector<PhaseTransfer> list = to_transfers(transfers);
        CompilePhaseOptions options;
        options.order = to_order(order);
        // strict is converted like every other flag. When it is true, the compiler options treat
        // overlapping destinations as errors rather than warnings.
        options.overlapping_destinations_are_errors = to_bool(strict, "strict");
        // Per the docstring, a None topology means Topology.dorn(). The returned reference is
        // passed both to the compiler and later to to_python for the logical-to-physical map.
        const Topology& board = board_or_dorn(topology);
        // The result is produced inside the block where the GIL is released. The optional lets it
        // outlive that block, so the check and the conversion below run with the GIL held again.
        std::optional<PhaseResult<CompiledPhase>> compiled;
        {
          // Nothing below touches a Python object: other threads run meanwhile.
          const py::gil_scoped_release released;
          // Only C++ values are passed here: the board, the converted transfer vector and the
          // options.
          compiled.emplace(compile_phase(board, list, options));
        }
        // The result tests false on failure. Its error goes to raise_phase_error before any Python
        // objects are built from it.
        if (!*compiled) {
          raise_phase_error(compiled->error());
        }
        // to_python builds Python dicts and arrays, so it must run after the release guard's scope
        // has ended.
        return to_python(**compiled, board);
      },
      py::arg("transfers"), py::kw_only(), py::arg("order") = "auto", py::arg("strict") = false,
      py::arg("topology") = py::none(),
      R"doc(Compiles a whole exchange phase: one validated program per busy tile.

Args:
    transfers: a list of transfers, each a dict with the fields of the phase description file
        ("from", "to", "words", "source_address", "destination_address", and optionally
        "paired" and "not_before"; addresses may be hex strings such as "0x50000") or a
        Transfer object. A whole loaded description, {"transfers": [...]}, is accepted too.
    order: the order in which transfers are placed, by name (see phase_orders()). The default,
        "auto", places a regular phase (all-to-all, halo, gather, scatter) round by round, as
        "rounds" does; any other of more than 4096 transfers as "packed" does (the busiest
        tiles' transfers and the longest first, into the gaps of each tile's timeline, on a
        model of the builder), and one of fewer as
        "earliest-longest" does (next the transfer that can start earliest, the longest first
        among those starting together); on such a phase of at most 16384 receivers it keeps the
        shortest of "rounds", "packed", "earliest-longest" and "earliest". CompiledPhase.order
        says which it chose. "given" places them in list order, earlier transfers taking the
        earlier slots.
    strict: when True, transfers that overwrite each other's destination bytes are an error
        instead of a warning in CompiledPhase.overlaps.
    topology: the board; None for Topology.dorn().

Returns:
    A CompiledPhase: programs ({logical tile: numpy uint32 array}), each transfer's offset
    and timing, the overlaps, the dependencies, and the phase length (event_cycles).

Raises:
    TypeError: a value of the wrong type (a non-list where a list belongs, a string for a word
        count, ...).
    ValueError: a missing or unknown field, an integer out of its field's range, an unknown
        order.
    ExchangeError: the library refused a transfer, or its bytes run past what its address
        field reaches; its text names the transfer and receiver at fault,
        "transfers[1].to[0]: Tile(1472)", and so do its `transfer` and `receiver` attributes.

Each transfer is placed at the earliest offset at which it fits on every tile it involves.
Transfers that touch a common byte of a tile keep the description's order whatever the placement
order: a relay sends only what it has received, a transfer overwrites bytes only once they have
been sent, and of two writes the later one lands last. CompiledPhase.dependencies lists which
transfer waited for which. The GIL is released while the phase compiles, so several threads can
compile phases at once.)doc");

  module.def(
      "phase_orders",
      []() {
        // Names are produced in the order phase_orders() yields them, which is also the order
        // to_order lists them in its error text.
        std::vector<std::string> names;
        for (const PhaseOrder order : phase_orders()) {
          names.emplace_back(to_string(order));
        }
        return names;
      },
      "The names of the orders compile_phase(order=...) accepts: [\"given\", \"earliest\", "
      "\"earliest-longest\", \"rounds\", \"auto\", \"packed\"].");

  module.def(
      "phase_length_lower_bound",
      [](Transfers transfers, OptionalTopology topology) {
        // Conversion happens under the GIL, just as in compile_phase, so both functions accept and
        // refuse the same inputs with the same messages.
        const std::vector<PhaseTransfer> list = to_transfers(transfers);
        const Topology& board = board_or_dorn(topology);
        // The guard lives until the lambda returns. pybind11 converts the returned count after
        // that, with the GIL held again.
        const py::gil_scoped_release released;
        return phase_length_lower_bound(board, list);
      },
      py::arg("transfers"), py::kw_only(), py::arg("topology") = py::none(),
      R"doc(A phase length in cycles that no placement of these transfers can beat.

A tile sends or receives at most one word per cycle, so the phase lasts at least as long as its
busiest tile sends or receives; and a transfer that waits for another on shared bytes starts no
earlier than the other is done with them, so the phase lasts at least as long as its longest
chain of such waits. Takes the same transfers as compile_phase.)doc");
}

}  // namespace vantle_exchange::python
