#pragma once

// The module's one exception, `ExchangeError`, raised from the library's error values.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <utility>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/phase.hpp"

namespace vantle_exchange::python {

namespace py = pybind11;

/// Defines `ExchangeError` in the module.
void bind_errors(py::module_& module);

[[noreturn]] void raise_exchange_error(const ExchangeError& error);
[[noreturn]] void raise_phase_error(const PhaseError& error);

/// The value of a library result, or `ExchangeError`.
template <class T>
T unwrap(Result<T> result) {
  if (!result) {
    raise_exchange_error(result.error());
  }
  return *std::move(result);
}

inline void unwrap(const Status& status) {
  if (!status) {
    raise_exchange_error(status.error());
  }
}

}  // namespace vantle_exchange::python
