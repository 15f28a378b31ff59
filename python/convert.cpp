/*
 * Turns the bindings' Python arguments into checked C++ values, and C++ results back into numpy
 * arrays. Every integer goes through as_index and then to_unsigned or to_signed, which refuse
 * bools, non-integers and out-of-range values with a message naming the argument. to_uint in the
 * header hands a type's maximum to to_unsigned. List arguments are first vetted by to_sequence and
 * then converted element by element under indexed names, and to_row adds the nine-word check on
 * top.
 */
#include "convert.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vantle_exchange::python {

std::string type_name(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

namespace {

/// The Python int behind `value`, or TypeError.
py::int_ as_index(py::handle value, const std::string& what) {
  // bool is a subclass of int in Python, so it is refused first; otherwise True would pass as 1.
  if (PyBool_Check(value.ptr())) {
    throw py::type_error(what + ": expected an integer, got bool");
  }
  // Objects with __index__, such as numpy integer scalars, are accepted; a float has none and is
  // refused here.
  if (!PyLong_Check(value.ptr()) && !PyIndex_Check(value.ptr())) {
    throw py::type_error(what + ": expected an integer, got " + type_name(value));
  }
  // PyNumber_Index returns a new reference, and reinterpret_steal hands it to the py::int_, which
  // releases it. A null result means a Python error is already set, and it is rethrown as
  // error_already_set.
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::int_>(index);
}

[[noreturn]] void out_of_range(py::handle value, long long minimum, unsigned long long maximum,
                               const std::string& what) {
  throw py::value_error(what + ": expected an integer from " + std::to_string(minimum) + " to " +
                        std::to_string(maximum) + ", got " + std::string(py::str(value.ptr())));
}

}  // namespace

// The value is read as a signed long long first, and read again as unsigned only when it overflows
// upward. Traced: -1 gives overflow 0 with a negative value and is refused; 2**63 gives overflow
// 1, reads as 9223372036854775808 unsigned and is then compared with maximum; 2**64 fails the
// unsigned read too; -2**70 gives overflow -1.
std::uint64_t to_unsigned(py::handle value, std::uint64_t maximum, const std::string& what) {
  const py::int_ index = as_index(value, what);
  int overflow = 0;
  const long long signed_value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && signed_value < 0)) {
    out_of_range(index, 0, maximum, what);
  }
  if (overflow == 0) {
    if (static_cast<unsigned long long>(signed_value) > maximum) {
      out_of_range(index, 0, maximum, what);
    }
    return static_cast<std::uint64_t>(signed_value);
  }
  const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(index.ptr());
  // The pending OverflowError is cleared so that only the ValueError below reaches Python.
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    out_of_range(index, 0, maximum, what);
  }
  if (unsigned_value > maximum) {
    out_of_range(index, 0, maximum, what);
  }
  return unsigned_value;
}

// minimum and maximum fit in a long long, so any overflow, in either direction, is out of range
// and needs no unsigned retry.
std::int64_t to_signed(py::handle value, std::int64_t minimum, std::int64_t maximum,
                       const std::string& what) {
  const py::int_ index = as_index(value, what);
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || result < minimum || result > maximum) {
    throw py::value_error(what + ": expected an integer from " + std::to_string(minimum) + " to " +
                          std::to_string(maximum) + ", got " + std::string(py::str(index.ptr())));
  }
  return result;
}

bool to_bool(py::handle value, const std::string& what) {
  if (!PyBool_Check(value.ptr())) {
    throw py::type_error(what + ": expected True or False, got " + type_name(value));
  }
  return value.ptr() == Py_True;
}

// A string must be "0x" or "0X" followed by 1 to 16 hex digits, and Python's int parses it with
// base 16: "0x50000" gives 327680. "0x", "4096" and "0x5_0000" are refused before parsing. Both
// forms then go through to_uint, so anything above 0xffffffff raises ValueError.
std::uint32_t to_address(py::handle value, const std::string& what) {
  if (PyUnicode_Check(value.ptr())) {
    const std::string text = py::str(value);
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    bool hex = prefixed && text.size() <= 2 + 16;
    for (std::size_t i = 2; hex && i < text.size(); ++i) {
      hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    }
    if (!hex) {
      throw py::value_error(what +
                            ": expected an integer or a hex string such as \"0x50000\", got " +
                            std::string(py::repr(value)));
    }
    const py::int_ parsed = py::module_::import("builtins").attr("int")(value, 16);
    return to_uint<std::uint32_t>(parsed, what);
  }
  if (PyBool_Check(value.ptr()) || (!PyLong_Check(value.ptr()) && !PyIndex_Check(value.ptr()))) {
    throw py::type_error(what + ": expected an integer or a hex string such as \"0x50000\", got " +
                         type_name(value));
  }
  return to_uint<std::uint32_t>(value, what);
}

// str and bytes pass PySequence_Check but are refused here, so a string is never read as a list of
// characters. The reference is borrowed because the handle owns none.
py::sequence to_sequence(py::handle value, const std::string& what, const char* expected) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      PySequence_Check(value.ptr()) == 0) {
    throw py::type_error(what + ": expected " + expected + ", got " + type_name(value));
  }
  return py::reinterpret_borrow<py::sequence>(value);
}

namespace {

template <class T>
std::vector<T> to_list(py::handle value, const std::string& what, const char* expected) {
  const py::sequence items = to_sequence(value, what, expected);
  std::vector<T> result;
  const std::size_t size = py::len(items);
  result.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    result.push_back(to_uint<T>(items[i], what + "[" + std::to_string(i) + "]"));
  }
  return result;
}

}  // namespace

std::vector<std::uint32_t> to_words(py::handle value, const std::string& what) {
  return to_list<std::uint32_t>(value, what, "a list of 32-bit words");
}

std::vector<std::uint16_t> to_u16_list(py::handle value, const std::string& what) {
  return to_list<std::uint16_t>(value, what, "a list of tile ids");
}

// Every element is checked before the length, so a bad element is reported even in a row of the
// wrong size. Eight good words raise "row: a row has 9 words, got 8", with what as the prefix.
Row to_row(py::handle value, const std::string& what) {
  const std::vector<std::uint32_t> words = to_words(value, what);
  Row row{};
  if (words.size() != row.size()) {
    throw py::value_error(what + ": a row has 9 words, got " + std::to_string(words.size()));
  }
  std::copy(words.begin(), words.end(), row.begin());
  return row;
}

// A new one-dimensional array of exactly words.size() elements is allocated and filled, so later
// edits in Python never reach the library's value; an empty span gives a length-0 array.
py::array_t<std::uint32_t> to_array(std::span<const std::uint32_t> words) {
  py::array_t<std::uint32_t> array(static_cast<py::ssize_t>(words.size()));
  std::copy(words.begin(), words.end(), array.mutable_data());
  return array;
}

py::array_t<std::uint16_t> to_array16(std::span<const std::uint16_t> values) {
  py::array_t<std::uint16_t> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

}  // namespace vantle_exchange::python
