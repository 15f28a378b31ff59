#pragma once

// Python values to library values and back, with the argument's name in every refusal.
//
// pybind11's own integer casters wrap negative numbers into unsigned fields and report a bad
// argument as a list of signatures; these helpers range-check instead and name the field, so a
// user sees "words: expected an integer from 0 to 4294967295, got -1".

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "vantle_exchange/plan.hpp"

namespace vantle_exchange::python {

namespace py = pybind11;

/// The integer `value` (a Python int or anything with `__index__`, never a bool), from 0 to
/// `maximum`; TypeError for other types, ValueError out of range.
std::uint64_t to_unsigned(py::handle value, std::uint64_t maximum, const std::string& what);

template <class T>
T to_uint(py::handle value, const std::string& what) {
  return static_cast<T>(to_unsigned(value, std::numeric_limits<T>::max(), what));
}

/// A signed integer from `minimum` to `maximum`.
std::int64_t to_signed(py::handle value, std::int64_t minimum, std::int64_t maximum,
                       const std::string& what);

/// A strict bool: True or False, nothing that merely converts to one.
bool to_bool(py::handle value, const std::string& what);

/// A byte address: an integer, or a hex string such as "0x50000".
std::uint32_t to_address(py::handle value, const std::string& what);

/// A list (or tuple, or 1-D array) of integers; a string, a dict or a lone integer is refused.
std::vector<std::uint32_t> to_words(py::handle value, const std::string& what);
std::vector<std::uint16_t> to_u16_list(py::handle value, const std::string& what);

/// Exactly nine words.
Row to_row(py::handle value, const std::string& what);

/// The sequence behind a list argument; TypeError naming the argument for anything else.
py::sequence to_sequence(py::handle value, const std::string& what, const char* expected);

/// The name of a Python value's type, for messages.
std::string type_name(py::handle value);

py::array_t<std::uint32_t> to_array(std::span<const std::uint32_t> words);
py::array_t<std::uint16_t> to_array16(std::span<const std::uint16_t> values);

/// "0x0005a000": the lowercase, zero-padded hex of the programs format.
using detail::hex_word;

/// The text a library value prints with `operator<<`.
template <class T>
std::string streamed(const T& value);

}  // namespace vantle_exchange::python

#include <sstream>

template <class T>
std::string vantle_exchange::python::streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Argument types that read well in help(): each takes any Python object (the helpers above check
// it and name it in refusals) and shows in the signature as the type the function expects.
#define VANTLE_EXCHANGE_PYTHON_ARGUMENT(Type, text)                                                \
  namespace vantle_exchange::python {                                                              \
  struct Type {                                                                                    \
    pybind11::object value;                                                                        \
    operator pybind11::handle() const { return value; }                                            \
  };                                                                                               \
  }                                                                                                \
  namespace pybind11::detail {                                                                     \
  template <>                                                                                      \
  struct type_caster<vantle_exchange::python::Type> {                                              \
    PYBIND11_TYPE_CASTER(vantle_exchange::python::Type, const_name(text));                         \
    bool load(handle source, bool) {                                                               \
      value.value = reinterpret_borrow<object>(source);                                            \
      return true;                                                                                 \
    }                                                                                              \
    static handle cast(const vantle_exchange::python::Type& source, return_value_policy, handle) { \
      return source.value.inc_ref();                                                               \
    }                                                                                              \
  };                                                                                               \
  }

VANTLE_EXCHANGE_PYTHON_ARGUMENT(Int, "int")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(Bool, "bool")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(Str, "str")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(Address, "int | str")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(OptionalAddress, "int | str | None")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(IntList, "Sequence[int]")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(IntOrList, "int | Sequence[int]")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(RowList, "Sequence[Sequence[int]]")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(Destination, "int | str | Sequence[int | str]")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(Transfers, "Sequence[dict | Transfer] | dict")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(OptionalTopology, "Topology | None")
VANTLE_EXCHANGE_PYTHON_ARGUMENT(Chunks, "Sequence[HostTransferChunk]")
