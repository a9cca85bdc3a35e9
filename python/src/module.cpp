// kwcodec._kwcodec, the compiled part of the Python package kwcodec: the codec library's modes,
// encoders and decoders over NumPy arrays, with the library's statuses raised as kwcodec.Error.
#include <kwcodec/kwcodec.h>
#include <pybind11/pybind11.h>

#include "coders.h"
#include "errors.h"
#include "modes.h"

PYBIND11_MODULE(_kwcodec, module) {
    module.doc() = "KWA and KWE speech and audio codecs: Encoder, Decoder and modes().";
    module.attr("__version__") = kw_version_string();
    kwpy::register_errors(module);
    kwpy::register_modes(module);
    kwpy::register_coders(module);
}
