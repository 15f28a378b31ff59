// The Python module: the library's public API with Python names, numpy arrays for programs and
// one exception class for every failure.

#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "errors.hpp"

namespace vantle_exchange::python {

// As a function-local static, the board is built once on first use, with thread-safe
// initialisation, and the returned reference stays valid for the whole process.
const Topology& dorn_board() {
  static const Topology board = Topology::dorn();
  return board;
}

// None selects the dorn board. Otherwise the returned reference points into the Python Topology
// object, so it is valid only while the caller holds that object, as it does for the length of a
// bound call.
const Topology& board_or_dorn(py::handle topology) {
  if (topology.is_none()) {
    return dorn_board();
  }
  // This check gives a TypeError naming the wrong type instead of pybind11's generic cast error.
  if (!py::isinstance<Topology>(topology)) {
    throw py::type_error("topology: expected a Topology or None, got " +
                         std::string(py::str(py::type::handle_of(topology).attr("__name__"))));
  }
  return topology.cast<const Topology&>();
}

}  // namespace vantle_exchange::python

PYBIND11_MODULE(vantle_exchange, module) {
  namespace python = vantle_exchange::python;
  module.doc() = R"doc(Cycle-exact exchange programs for the 1472 tiles of the dorn board.

Describe a phase as a list of transfers (who sends how many words from where, to whom and
where to) and compile_phase() returns one program of 32-bit words per busy tile, as numpy
uint32 arrays, with each transfer's offset and timing:

    import vantle_exchange as vx
    phase = vx.compile_phase([{"from": 0, "to": [274, 1286], "words": 3,
                               "source_address": "0x52040", "destination_address": "0x53080"}])
    phase.programs[274]          # array([0x64000000, 0x64008640, ...], dtype=uint32)

The building blocks are here too: the board (Topology), point-to-point, multicast and paired
plans with address patching and schedule offsets, decoding programs back into instructions,
validating a tile program against its schedule (TileSchedule), and host transfers (packet
headers, chunk lists, host operation programs). Every failure raises ExchangeError, a
ValueError whose text is the library's (e.g. "Tile(1472)"); bad argument types raise TypeError
and out-of-range integers ValueError.)doc";
  module.attr("__version__") = VANTLE_EXCHANGE_VERSION;
  // bind_errors sets exchange_error_type, which every raise goes through, and it runs at import
  // before any bound function can be called.
  python::bind_errors(module);
  python::bind_board(module);
  python::bind_phase(module);
  python::bind_decoding(module);
  python::bind_host(module);
}
