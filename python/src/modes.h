// The modes as Python sees them: kwcodec.ModeInfo (the library's facts about a mode, read-only)
// and kwcodec.modes(); and how an argument naming a mode is resolved.
#pragma once

#include <kwcodec/kwcodec.h>
#include <pybind11/pybind11.h>

namespace kwpy {

// A mode's number with the library's facts about it.
struct ModeInfo {
    kw_mode mode;
    kw_mode_info info;
};

// The facts of a known mode (the caller has checked the number).
ModeInfo mode_info(kw_mode mode);

// A mode given by name (any case, "kwa16v6") or as a ModeInfo; raises kwcodec.Error
// (ERR_UNKNOWN_MODE) for a name no mode has, TypeError for anything else.
ModeInfo resolve_mode(pybind11::handle mode);

void register_modes(pybind11::module_& module);

} // namespace kwpy
