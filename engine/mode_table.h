// The mode table: every per-mode constant of the codec family in one row per mode, indexed by
// kw_mode. The engine's configuration, the public mode queries and the plug-in all read it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kwcodec/kwcodec.h"

// The two quantiser sets: narrowband for the 8 kHz modes, wideband for the others. The scales
// that depend on log10(32767) are derived from the quantiser levels when a mode is configured.
struct QuantiserSet {
    int32_t peak_position_bits;
    int32_t peak_phase_bits;
    double peak_amplitude_levels; // peak_amplitude_scale = levels / log10(32767)
    double phase_levels;          // phase_scale = levels / pi
    int16_t phase_sign_mask;
    int16_t phase_magnitude_mask;
    double spectrum_gain;
    int32_t group_magnitude_bits;
    int16_t group_sign_mask;
    int16_t group_magnitude_mask;
    double group_magnitude_levels; // group_magnitude_scale = levels / log10(32767)
    int32_t group_index_bits;
    int32_t group_index_max;
};

inline constexpr QuantiserSet kNarrowbandQuantiser = {4, 4,  15.0, 7.0,  8, 7, 2.0,
                                                      5, 16, 15,   15.0, 6, 63};
inline constexpr QuantiserSet kWidebandQuantiser = {3, 5, 63.0, 15.0, 16, 15, 1.0,
                                                    3, 4, 3,    7.0,  6,  63};

struct ModeInfo {
    kw_mode mode;
    const char* name;
    std::array<unsigned, 3> payload_types; // the first is the registered one; 0 ends the list
    int32_t sample_rate;
    int32_t frame_ms;
    int32_t bit_rate;
    uint8_t frames_per_packet;
    // Mode switches
    bool low_rate_mode;
    bool variable_rate;
    bool hq_mode;
    bool spatial_mode;
    // Frame geometry
    int32_t frame_length;
    int32_t overlap;
    int32_t frame_bytes;
    int32_t frame_header_bytes;
    // Peaks
    int32_t peak_count;
    int32_t phased_peak_count;
    int32_t peak_amplitude_bits;
    int32_t peak_delta_escape;
    bool local_maxima_only;
    // Groups
    bool group_coding;
    int32_t group_width;
    int32_t selected_group_count;
    int32_t group_coding_scheme; // 1 pairs, 2 quads, 5 pairs then quads
    bool fixed_group_selection;
    int32_t group_magnitude_max;
    // Conditioning filters
    bool input_fir;
    bool output_fir;
    bool output_lowpass;
    const QuantiserSet* quantiser;
};

// clang-format off
inline constexpr std::array<ModeInfo, KW_MODE_COUNT> kModeTable = {{
    //  mode                 name           payload types    rate  ms  bit/s fpp  low   vbr    hq    3d     len  ovl  bytes hdr peaks phased ampb esc  lmax   groups width sel sch fixed   gmax infir outfir lowp  quantiser
    {KW_MODE_KWEV6,       "KWEV6",       {99, 107, 109},  8000, 40,  3000, 1, true,  true,  false, false, 320, 320,  15, 1, 16,  0, 3, 15, true,  false, 2,  0, 1, false, 3,  true,  false, true,  &kNarrowbandQuantiser},
    {KW_MODE_KWAV6,       "KWAV6",       {100, 108, 0},   8000, 40,  2800, 1, true,  false, false, false, 320, 320,  14, 0, 16,  0, 3, 15, true,  false, 2,  0, 1, false, 3,  true,  false, true,  &kNarrowbandQuantiser},
    {KW_MODE_KWA8V6,      "KWA8V6",      {101, 0, 0},     8000, 32,  6000, 1, false, false, false, false, 256, 128,  24, 0, 10, 10, 4, 15, true,  true,  4,  4, 1, false, 15, true,  true,  false, &kNarrowbandQuantiser},
    {KW_MODE_KWA16V6,     "KWA16V6",     {102, 0, 0},    16000, 32, 18250, 1, false, false, false, false, 512, 256,  73, 0, 30, 30, 6,  7, false, true,  8, 10, 2, false, 3,  false, false, false, &kWidebandQuantiser},
    {KW_MODE_KWA32V6,     "KWA32V6",     {103, 0, 0},    32000, 32, 24000, 1, false, false, false, false, 1024, 512, 96, 0, 36, 36, 6,  7, false, true, 16, 10, 2, false, 3,  false, false, false, &kWidebandQuantiser},
    {KW_MODE_KWA48V6,     "KWA48V6",     {104, 0, 0},    48000, 32, 24000, 1, false, false, false, false, 1536, 768, 96, 0, 36, 36, 6,  7, false, true, 16, 10, 2, false, 3,  false, false, false, &kWidebandQuantiser},
    {KW_MODE_KWA16V6HQ,   "KWA16V6HQ",   {105, 0, 0},    16000, 32, 32250, 1, false, false, true,  false, 512,  48, 129, 0, 46, 46, 6,  6, false, true,  8, 16, 1, false, 3,  false, false, false, &kWidebandQuantiser},
    {KW_MODE_KWA48V6HQ,   "KWA48V6HQ",   {106, 0, 0},    48000, 32, 64000, 1, false, false, true,  false, 1536, 144, 256, 0, 72, 72, 6, 6, false, true, 16, 41, 5, true,  3,  false, false, false, &kWidebandQuantiser},
    {KW_MODE_KWA48V63D,   "KWA48V63D",   {110, 0, 0},    48000, 32, 24000, 1, false, false, false, true,  1536, 1536, 96, 0, 36, 36, 6, 7, false, true, 16, 10, 2, false, 3,  false, false, false, &kWidebandQuantiser},
    {KW_MODE_KWA48V6HQ3D, "KWA48V6HQ3D", {111, 0, 0},    48000, 32, 64000, 1, false, false, true,  true,  1536, 1536, 256, 0, 72, 72, 6, 6, false, true, 16, 41, 5, true,  3,  false, false, false, &kWidebandQuantiser},
}};
// clang-format on

// The row of a mode; null for a value outside the enum.
const ModeInfo* mode_info(kw_mode mode);
// Whole-name lookup, any case; null when no mode has the name.
const ModeInfo* mode_by_name(const char* name);
// Any payload type a mode answers to (including the aliases); null when none.
const ModeInfo* mode_by_payload_type(unsigned payload_type);
