// kwcodec.Encoder and kwcodec.Decoder: one library encoder or decoder each, coding NumPy int16
// or float32 frames one or many at a time with the GIL released.
#pragma once

#include <pybind11/pybind11.h>

namespace kwpy {

void register_coders(pybind11::module_& module);

} // namespace kwpy
