// The modes as GStreamer sees them: an enumeration type over the library's mode table, and the
// caps built from each mode's facts, so that a mode added to the library appears here unchanged.
#include "gstreamer/kw_modes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace {

// The loops here take the numbers 0 to KW_MODE_COUNT - 1 as modes.
constexpr int kModeCount = KW_MODE_COUNT;

// Lower-case names, made once: GEnumValue keeps pointers to them for the process's life.
const std::array<std::string, kModeCount>& mode_nicks() {
    // A function-local static is built once, even when first calls come together, and never
    // changed afterwards, so its c_str pointers stay where they are.
    static const std::array<std::string, kModeCount> nicks = [] {
        std::array<std::string, kModeCount> made;
        for (int number = 0; number < kModeCount; ++number) {
            std::string name = kw_info(static_cast<kw_mode>(number)).name;
            // Each byte goes through unsigned char, because tolower is undefined for negative char
            // values.
            std::ranges::transform(name, name.begin(), [](unsigned char c) {
                return static_cast<char>(std::tolower(c));
            });
            made[static_cast<std::size_t>(number)] = name;
        }
        return made;
    }();
    return nicks;
}

// The distinct sample rates of all modes, as a caps list value.
void set_all_rates(GstStructure* structure, const char* field = "rate") {
    GValue rates = G_VALUE_INIT;
    gst_value_list_init(&rates, kModeCount);
    // seen holds the rates already added and distinct their number: modes at 8000, 16000 and 16000
    // Hz would give the list 8000, 16000.
    std::array<unsigned, kModeCount> seen{};
    std::size_t distinct = 0;
    for (int number = 0; number < kModeCount; ++number) {
        const unsigned rate = kw_info(static_cast<kw_mode>(number)).sample_rate;
        if (std::find(seen.begin(), seen.begin() + distinct, rate) != seen.begin() + distinct)
            continue;
        seen[distinct++] = rate;
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_INT);
        g_value_set_int(&value, static_cast<int>(rate));
        gst_value_list_append_and_take_value(&rates, &value);
    }
    // The structure takes over the list value, so there is nothing to unset here.
    gst_structure_take_value(structure, field, &rates);
}

// Signed 16-bit little-endian, interleaved, one channel; callers add the rate, a list or one
// value.
GstCaps* pcm_caps_without_rate() {
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                               G_TYPE_STRING, "interleaved", "channels", G_TYPE_INT, 1, nullptr);
}

} // namespace

// info starts zeroed, so any field the call leaves unset reads as zero.
kw_mode_info kw_info(kw_mode mode) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    return info;
}

// Rejects a size the library cannot divide, no frames, and bytes left over: with 10-byte frames,
// 25 bytes give 2 * 10 = 20, not 25, so nothing; a variable-rate mode is also refused more than
// one frame.
std::optional<kw::PayloadFrames> kw_whole_frames(kw_mode mode, std::size_t bytes) {
    const std::optional<kw::PayloadFrames> frames = kw::payload_frames(mode, bytes);
    if (!frames || frames->count == 0 || frames->count * frames->bytes_each != bytes)
        return std::nullopt;
    if (kw_info(mode).variable_rate && frames->count > 1) return std::nullopt;
    return frames;
}

// The mode indexes the nick table directly, so it must be below KW_MODE_COUNT.
const char* kw_mode_nick(kw_mode mode) {
    return mode_nicks()[static_cast<std::size_t>(mode)].c_str();
}

// g_once_init_enter and g_once_init_leave register the type once across threads; values is static,
// since the enum class keeps it, and its extra zeroed entry ends the list.
GType gst_kw_mode_get_type() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static std::array<GEnumValue, kModeCount + 1> values{};
        for (int number = 0; number < kModeCount; ++number) {
            const auto mode = static_cast<kw_mode>(number);
            // Value, name (the library's name) and nick (the lower-case one).
            values[static_cast<std::size_t>(number)] = {number, kw_info(mode).name,
                                                        kw_mode_nick(mode)};
        }
        g_once_init_leave(&type, g_enum_register_static("GstKwMode", values.data()));
    }
    return type;
}

GstCaps* kw_coded_caps_all() {
    // The mode list and the rate list are separate fields, so these caps pair any mode with any
    // listed rate; kw_coded_caps gives the exact pair.
    GstCaps* caps = gst_caps_new_simple("audio/x-kw", "channels", G_TYPE_INT, 1, nullptr);
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    GValue modes = G_VALUE_INIT;
    gst_value_list_init(&modes, kModeCount);
    for (int number = 0; number < kModeCount; ++number) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        g_value_set_string(&value, kw_mode_nick(static_cast<kw_mode>(number)));
        gst_value_list_append_and_take_value(&modes, &value);
    }
    gst_structure_take_value(structure, "mode", &modes);
    set_all_rates(structure);
    return caps;
}

GstCaps* kw_coded_caps(kw_mode mode) {
    return gst_caps_new_simple("audio/x-kw", "mode", G_TYPE_STRING, kw_mode_nick(mode), "rate",
                               G_TYPE_INT, static_cast<int>(kw_info(mode).sample_rate), "channels",
                               G_TYPE_INT, 1, nullptr);
}

GstCaps* kw_rtp_caps_all(bool dynamic_payload) {
    GstCaps* caps =
        gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", nullptr);
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    // Without a dynamic payload the field is absent, so any payload type matches.
    if (dynamic_payload)
        gst_structure_set(structure, "payload", GST_TYPE_INT_RANGE, 96, 127, nullptr);
    GValue names = G_VALUE_INIT;
    gst_value_list_init(&names, kModeCount);
    for (int number = 0; number < kModeCount; ++number) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        g_value_set_string(&value, kw_info(static_cast<kw_mode>(number)).name);
        gst_value_list_append_and_take_value(&names, &value);
    }
    gst_structure_take_value(structure, "encoding-name", &names);
    // RTP carries the sample rate as clock-rate; kwrtpdepay checks it against the mode's rate.
    set_all_rates(structure, "clock-rate");
    return caps;
}

GstCaps* kw_pcm_caps_all() {
    GstCaps* caps = pcm_caps_without_rate();
    set_all_rates(gst_caps_get_structure(caps, 0));
    return caps;
}

// The rate is fixed to the mode's one value.
GstCaps* kw_pcm_caps(kw_mode mode) {
    GstCaps* caps = pcm_caps_without_rate();
    gst_caps_set_simple(caps, "rate", G_TYPE_INT, static_cast<int>(kw_info(mode).sample_rate),
                        nullptr);
    return caps;
}
