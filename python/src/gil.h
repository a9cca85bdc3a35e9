// Coding without the GIL, in threads that may outlive the interpreter. A daemon thread inside a
// coding call when the interpreter finalises must not take the GIL back: CPython (before 3.14)
// ends such a thread from inside PyEval_RestoreThread, which from a destructor (noexcept) aborts
// the process. So the GIL is taken back by a plain call, never a destructor, and a thread that
// finds the interpreter finalising waits for the process to end instead, as CPython 3.14 does.
#pragma once

// Python.h first, as Python asks of every file that includes it.
#include <Python.h>

#include <utility>

namespace kwpy {

// Takes the GIL back after PyEval_SaveThread, or waits for the process to end when the
// interpreter is finalising.
void take_gil_back(PyThreadState* saved);

// Runs work (which touches no Python object) with the GIL released and returns its result.
template <class Work> auto without_gil(Work&& work) {
    PyThreadState* saved = PyEval_SaveThread();
    auto result = [&] {
        try {
            return std::forward<Work>(work)();
        } catch (...) { // a failed lock of a mutex: std::system_error
            take_gil_back(saved);
            throw;
        }
    }();
    take_gil_back(saved);
    return result;
}

} // namespace kwpy
