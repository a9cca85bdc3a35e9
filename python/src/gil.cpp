// Taking the GIL back after coding, safely at interpreter exit (see gil.h).
#include "gil.h"

#include <chrono>
#include <thread>

namespace kwpy {
namespace {

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

} // namespace

void take_gil_back(PyThreadState* saved) {
    if (interpreter_finalizing()) {
        // The thread cannot run Python again; the process is exiting and ends it.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    PyEval_RestoreThread(saved);
}

} // namespace kwpy
