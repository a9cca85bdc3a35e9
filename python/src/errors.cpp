// The module's exception and status numbers. Error is a plain Python class, so that it can be
// subclassed, pickled and caught like any other exception, with the status as an attribute.
#include "errors.h"

#include <kwcodec/kwcodec.h>
#include <pybind11/eval.h>

namespace py = pybind11;

namespace kwpy {
namespace {

struct StatusName {
    const char* name;
    int status;
};

constexpr StatusName kStatusNames[] = {
    {"OK", KW_OK},
    {"ERR_INVALID_ARGUMENT", KW_ERR_INVALID_ARGUMENT},
    {"ERR_UNKNOWN_MODE", KW_ERR_UNKNOWN_MODE},
    {"ERR_BUFFER_TOO_SMALL", KW_ERR_BUFFER_TOO_SMALL},
    {"ERR_NO_MEMORY", KW_ERR_NO_MEMORY},
    {"ERR_NOT_SUPPORTED", KW_ERR_NOT_SUPPORTED},
    {"ERR_HRIR_MISSING", KW_ERR_HRIR_MISSING},
    {"ERR_HRIR_MALFORMED", KW_ERR_HRIR_MALFORMED},
    {"ERR_HRIR_UNSUPPORTED", KW_ERR_HRIR_UNSUPPORTED},
    {"ERR_HRIR_UNREADABLE", KW_ERR_HRIR_UNREADABLE},
    {"ERR_HRIR_EMPTY", KW_ERR_HRIR_EMPTY},
    {"ERR_IN_USE", KW_ERR_IN_USE},
    {"ERR_FRAME_LENGTH", KW_ERR_FRAME_LENGTH},
};

// The library's description of a status it has; for any other number, that it has none (the
// library calls every number from 0 up success, as counts are).
std::string describe_status(int status) {
    for (const StatusName& entry : kStatusNames) {
        if (entry.status == status) return kw_strerror(status);
    }
    return "unknown status " + std::to_string(status);
}

constexpr const char* kErrorClass = R"(
class Error(Exception):
    """A failing call of the codec library; .status is the library's status (a negative ERR_*)."""

    __module__ = "kwcodec"

    def __init__(self, status, message):
        super().__init__(status, message)
        self.status = status
        self.message = message

    def __str__(self):
        return self.message
)";

// The class made by kErrorClass, kept for raise_status; it lives as long as the module.
PyObject* error_class = nullptr;

} // namespace

void register_errors(py::module_& module) {
    py::exec(kErrorClass, module.attr("__dict__"));
    error_class = module.attr("Error").ptr();
    for (const StatusName& entry : kStatusNames)
        module.attr(entry.name) = entry.status;
    module.def("strerror", &describe_status, py::arg("status"),
               "strerror(status)\n--\n\nThe library's short description of a status; 'unknown "
               "status N' for a number it has "
               "none for.");
}

void raise_status(int status, const std::string& what) {
    const std::string message = what + ": " + kw_strerror(status);
    const py::object error = py::reinterpret_borrow<py::object>(error_class)(status, message);
    PyErr_SetObject(error_class, error.ptr());
    throw py::error_already_set();
}

} // namespace kwpy
