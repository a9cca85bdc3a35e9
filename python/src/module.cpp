// kwcodec._kwcodec, the compiled part of the Python package kwcodec: the codec library's modes,
// encoders and decoders over NumPy arrays, with the library's statuses raised as kwcodec.Error.
#include <kwcodec/kwcodec.h>
#include <pybind11/pybind11.h>

#include "coders.h"
#include "errors.h"
#include "modes.h"

namespace py = pybind11;

PYBIND11_MODULE(_kwcodec, module) {
    // The docstrings open with their own text signatures ("name(self, /, pcm)\n--\n\n"), which
    // inspect.signature reads; pybind11's would name C++ types ("pcm: handle").
    py::options options;
    options.disable_function_signatures();
    module.doc() = "KWA and KWE speech and audio codecs: Encoder, Decoder and modes().";
    module.attr("__version__") = kw_version_string();
    kwpy::register_errors(module);
    kwpy::register_modes(module);
    kwpy::register_coders(module);
}
