// kwcodec.Error, the exception every failing library call raises: it carries the library's
// status (.status, one of the module's ERR_* numbers) and the library's description of it.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace kwpy {

// Adds Error, strerror() and the status numbers (OK, ERR_INVALID_ARGUMENT, ...) to the module.
void register_errors(pybind11::module_& module);

// Raises kwcodec.Error for a negative status; `what` says which call or argument failed.
[[noreturn]] void raise_status(int status, const std::string& what);

// Returns a count or KW_OK as it is and raises for a negative status.
inline int checked(int status, const std::string& what) {
    if (status < 0) raise_status(status, what);
    return status;
}

} // namespace kwpy
