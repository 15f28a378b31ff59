/*
 * Turns the library's error values into one Python exception, ExchangeError, whose class is
 * written in Python and executed into the module's namespace by bind_errors. That call must come
 * before any raise: it stores the class in exchange_error_type, which stays null until then and
 * which every raise goes through. raise_exchange_error copies kind, value, maximum and message
 * from a library error. raise_phase_error copies those only when the phase error holds a library
 * error, and adds whichever of transfer, receiver and overlap are present. Both hand the text and
 * the keywords to raise_with, which throws.
 */
#include "errors.hpp"

#include <string>

namespace vantle_exchange::python {
namespace {

// Defined in Python so that it is an ordinary subclass of ValueError, with keyword attributes
// and a docstring that help() shows like any other class's.
constexpr const char* EXCHANGE_ERROR_SOURCE = R"doc(
class ExchangeError(ValueError):
    """A failure reported by the library, or by compile_phase for one transfer of a phase.

    str(error) is the library's debug text: "Tile(1472)", "Count(0)",
    'Schedule("sender delay")', "PlanOffsetRange { cycles: 2097153, maximum: 2097152 }". A phase
    error names the transfer (and receiver) at fault first: "transfers[1].to[0]: Tile(1472)".

    Attributes:
        kind: the variant, one of "Tile", "DuplicateTile", "Count", "ReceiverSet", "Schedule",
            "PlanOffsetRange", "Address", "HostPacket"; None for an overlap refused by
            compile_phase(strict=True) and for bytes that run past the end of tile memory.
        value: the payload: the tile id of Tile, the count of Count, the byte address of
            Address, the requested cycles of PlanOffsetRange; 0 for the other kinds.
        maximum: the largest delay a row could take, for PlanOffsetRange; else 0.
        message: the fixed text of a Schedule error ("sender delay"); else "".
        transfer: index of the transfer at fault in a phase, or None.
        receiver: index into that transfer's "to" of the receiver at fault, or None.
        overlap: the DestinationOverlap that strict mode refused, or None.
    """

    def __init__(self, text, *, kind=None, value=0, maximum=0, message="", transfer=None,
                 receiver=None, overlap=None):
        super().__init__(text)
        self.kind = kind
        self.value = value
        self.maximum = maximum
        self.message = message
        self.transfer = transfer
        self.receiver = receiver
        self.overlap = overlap

    def __reduce__(self):
        # The attributes travel in the state, so the error survives pickling (multiprocessing).
        return (type(self), (self.args[0],), self.__dict__)
)doc";

// Created once at import and kept for the life of the process; the module holds it too.
PyObject* exchange_error_type = nullptr;

// The instance is built here and passed to PyErr_SetObject so that its keyword attributes are
// kept. error_already_set then tells pybind11 that a Python error is already pending, so the
// caller receives that error as it is.
[[noreturn]] void raise_with(const std::string& text, py::kwargs attributes) {
  const py::handle type(exchange_error_type);
  const py::object instance = type(text, **attributes);
  PyErr_SetObject(exchange_error_type, instance.ptr());
  throw py::error_already_set();
}

// For a Tile error, value comes from logical() instead of value(). Keys not set here keep the
// class defaults.
void add_error_attributes(py::kwargs& attributes, const ExchangeError& error) {
  attributes["kind"] = std::string(to_string(error.kind()));
  attributes["value"] = error.kind() == ExchangeError::Kind::Tile ? error.logical() : error.value();
  attributes["maximum"] = error.maximum();
  attributes["message"] = std::string(error.message());
}

}  // namespace

// Executing the source in the module's dict makes the class a module attribute. release() gives up
// the handle without dropping its reference, so the global keeps the type alive for the life of
// the process.
void bind_errors(py::module_& module) {
  py::exec(EXCHANGE_ERROR_SOURCE, module.attr("__dict__"));
  py::object type = module.attr("ExchangeError");
  exchange_error_type = type.release().ptr();
}

void raise_exchange_error(const ExchangeError& error) {
  py::kwargs attributes;
  add_error_attributes(attributes, error);
  raise_with(to_string(error), std::move(attributes));
}

// Each attribute is set only when the phase error carries it, and absent ones keep the Python
// defaults. A phase error without a library error therefore arrives with kind None, value 0 and
// message "".
void raise_phase_error(const PhaseError& error) {
  py::kwargs attributes;
  if (error.error) {
    add_error_attributes(attributes, *error.error);
  }
  if (error.transfer) {
    attributes["transfer"] = *error.transfer;
  }
  if (error.receiver) {
    attributes["receiver"] = *error.receiver;
  }
  if (error.overlap) {
    attributes["overlap"] = py::cast(*error.overlap);
  }
  raise_with(to_string(error), std::move(attributes));
}

}  // namespace vantle_exchange::python
