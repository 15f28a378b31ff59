#pragma once

// The areas of the module, each defined in its own file.

#include <pybind11/pybind11.h>

#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::python {

namespace py = pybind11;

void bind_board(py::module_& module);
void bind_phase(py::module_& module);
void bind_decoding(py::module_& module);
void bind_host(py::module_& module);

/// The dorn board, built once; the default board of every call that takes `topology=None`.
const Topology& dorn_board();

/// `topology`, or the dorn board when it is None.
const Topology& board_or_dorn(py::handle topology);

}  // namespace vantle_exchange::python
