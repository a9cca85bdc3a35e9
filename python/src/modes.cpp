// kwcodec.ModeInfo and kwcodec.modes(): every mode of the library with its rate, frame length,
// sizes and bit rate, straight from kw_mode_get_info.
#include "modes.h"

#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "errors.h"

namespace py = pybind11;

namespace kwpy {

// info starts value-initialised, kw_mode_get_info fills it, and its status goes to checked with
// the call's name as the context.
ModeInfo mode_info(kw_mode mode) {
    ModeInfo result{mode, {}};
    checked(kw_mode_get_info(mode, &result.info), "kw_mode_get_info");
    return result;
}

// The ModeInfo check comes first, so a ModeInfo argument comes back as a copy and never goes
// through a name lookup; any object that is neither a ModeInfo nor a str is a TypeError.
ModeInfo resolve_mode(py::handle mode) {
    if (py::isinstance<ModeInfo>(mode)) return mode.cast<ModeInfo>();
    if (!py::isinstance<py::str>(mode)) {
        throw py::type_error("mode must be a mode name such as 'kwa16v6' or a kwcodec.ModeInfo");
    }
    const std::string name = mode.cast<std::string>();
    // A name is whole: the library reads up to the first NUL, so one inside names no mode.
    if (name.find('\0') != std::string::npos) {
        // The message uses Python's repr of the argument, so the NUL shows escaped (as \x00) and
        // not as a raw byte in the text.
        raise_status(KW_ERR_UNKNOWN_MODE, "mode " + py::repr(mode).cast<std::string>());
    }
    // kw_mode_from_name fills number from the name; on an unknown name such as "kwz" the context
    // reads "mode 'kwz'".
    kw_mode number{};
    checked(kw_mode_from_name(name.c_str(), &number), "mode '" + name + "'");
    // The number came from the library's own lookup, so it meets mode_info's precondition of a
    // known mode.
    return mode_info(number);
}

namespace {

// Each number from 0 up to KW_MODE_COUNT - 1 is taken as a mode, so the list follows the library's
// numbering.
std::vector<ModeInfo> all_modes() {
    std::vector<ModeInfo> modes;
    for (int number = 0; number < KW_MODE_COUNT; ++number) {
        modes.push_back(mode_info(static_cast<kw_mode>(number)));
    }
    return modes;
}

// Only a variable-rate mode gets "at most " before its byte count, e.g. "<kwcodec.ModeInfo NAME:
// 16000 Hz, 20 ms frames of 320 samples, at most 40 bytes, 16000 bit/s>".
std::string describe(const ModeInfo& mode) {
    const kw_mode_info& info = mode.info;
    return "<kwcodec.ModeInfo " + std::string(info.name) + ": " + std::to_string(info.sample_rate) +
           " Hz, " + std::to_string(info.frame_ms) + " ms frames of " +
           std::to_string(info.samples_per_frame) + " samples, " +
           (info.variable_rate ? "at most " : "") + std::to_string(info.bytes_per_frame) +
           " bytes, " + std::to_string(info.bit_rate) + " bit/s>";
}

// A read-only property over one field of kw_mode_info.
template <class Field>
void add_fact(py::class_<ModeInfo>& cls, const char* name, Field kw_mode_info::*field,
              const char* doc) {
    // The lambda captures the member pointer by value, and each read returns the field's current
    // value, which pybind11 converts to the matching Python type.
    cls.def_property_readonly(
        name, [field](const ModeInfo& mode) { return mode.info.*field; }, doc);
}

// The library keeps these facts as int, and comparing with 0 makes Python see True or False
// instead of a number.
void add_flag(py::class_<ModeInfo>& cls, const char* name, int kw_mode_info::*field,
              const char* doc) {
    cls.def_property_readonly(
        name, [field](const ModeInfo& mode) { return mode.info.*field != 0; }, doc);
}

} // namespace

void register_modes(py::module_& module) {
    py::class_<ModeInfo> cls(module, "ModeInfo", "What a mode is: the library's facts about it.");
    cls.def_property_readonly(
        "number", [](const ModeInfo& mode) { return static_cast<int>(mode.mode); },
        "The library's number of the mode (kw_mode).");
    cls.def_property_readonly(
        "name", [](const ModeInfo& mode) { return std::string(mode.info.name); },
        "Encoding name, upper case ('KWA16V6').");
    add_fact(cls, "payload_type", &kw_mode_info::payload_type, "RTP payload type.");
    add_fact(cls, "sample_rate", &kw_mode_info::sample_rate, "Samples per second.");
    add_fact(cls, "frame_ms", &kw_mode_info::frame_ms, "Frame duration in milliseconds.");
    add_fact(cls, "samples_per_frame", &kw_mode_info::samples_per_frame,
             "PCM samples in and out per frame.");
    add_fact(cls, "bytes_per_frame", &kw_mode_info::bytes_per_frame, "Largest coded frame.");
    add_fact(cls, "bit_rate", &kw_mode_info::bit_rate, "Bits per second at full frames.");
    add_fact(cls, "frames_per_packet", &kw_mode_info::frames_per_packet, "Default packetisation.");
    add_flag(cls, "variable_rate", &kw_mode_info::variable_rate,
             "Frames may be held back (0 bytes) or silent (1 byte).");
    add_flag(cls, "high_quality", &kw_mode_info::high_quality, "A high-quality variant.");
    add_flag(cls, "needs_hrir", &kw_mode_info::needs_hrir,
             "The decoder needs a head-related impulse response.");
    add_fact(cls, "delay_samples", &kw_mode_info::delay_samples,
             "Algorithmic delay in samples: input sample n comes out as decoded sample n + "
             "delay_samples (3D modes: their response's delay added).");
    cls.def("__repr__", &describe);
    // Compared with anything but a ModeInfo, Python's own rules apply (== None is False).
    cls.def("__eq__", [](const ModeInfo& a, const py::handle& b) -> py::object {
        if (!py::isinstance<ModeInfo>(b))
            return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        // Equality looks at the mode number only; two ModeInfos of one mode are equal whatever
        // their info holds.
        return py::bool_(a.mode == b.cast<const ModeInfo&>().mode);
    });
    // The hash is the mode number, the same key __eq__ compares, so equal ModeInfos always hash
    // alike in sets and dicts.
    cls.def("__hash__", [](const ModeInfo& mode) { return static_cast<int>(mode.mode); });

    module.def("modes", &all_modes,
               "modes()\n--\n\nEvery mode of the library, in the library's order.");
    // The lambda takes a plain handle, so resolve_mode does the checking and a ModeInfo passed in
    // is handed back.
    module.def(
        "mode", [](py::handle mode) { return resolve_mode(mode); }, py::arg("name"),
        "mode(name)\n--\n\nThe mode of that name (any case); raises kwcodec.Error for an unknown "
        "name.");
}

} // namespace kwpy
