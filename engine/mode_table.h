// The mode table: every per-mode fact of the codec family in one row per mode, indexed by kw_mode.
// The encoder, the decoder, the public mode queries and the plug-in all read it; no stage tells
// modes apart by their rate or name, only by the fields of their row.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kwcodec/kwcodec.h"

// The two quantiser sets: narrowband for the 8 kHz modes, wideband for the others. The code
// scales (CodeScales, engine/shared_dsp.h) are derived from the quantiser levels when a mode is
// configured, those of the logarithmic codes from log10(32767).
struct QuantiserSet {
    int32_t peak_position_bits;
    int32_t peak_phase_bits;
    double peak_amplitude_levels; // scales.peak_amplitude = levels / log10(32767)
    double phase_levels;          // scales.phase = levels / pi (the rounded pi)
    int16_t phase_sign_mask;
    int16_t phase_magnitude_mask;
    double spectrum_gain;
    int32_t group_magnitude_bits;
    int16_t group_sign_mask;
    int16_t group_magnitude_mask;
    double group_magnitude_levels; // scales.group_magnitude = levels / log10(32767)
    int32_t group_index_bits;
    int32_t group_index_max;
};

inline constexpr QuantiserSet kNarrowbandQuantiser = {
    .peak_position_bits = 4,
    .peak_phase_bits = 4,
    .peak_amplitude_levels = 15.0,
    .phase_levels = 7.0,
    .phase_sign_mask = 8,
    .phase_magnitude_mask = 7,
    .spectrum_gain = 2.0,
    .group_magnitude_bits = 5,
    .group_sign_mask = 16,
    .group_magnitude_mask = 15,
    .group_magnitude_levels = 15.0,
    .group_index_bits = 6,
    .group_index_max = 63,
};
inline constexpr QuantiserSet kWidebandQuantiser = {
    .peak_position_bits = 3,
    .peak_phase_bits = 5,
    .peak_amplitude_levels = 63.0,
    .phase_levels = 15.0,
    .phase_sign_mask = 16,
    .phase_magnitude_mask = 15,
    .spectrum_gain = 1.0,
    .group_magnitude_bits = 3,
    .group_sign_mask = 4,
    .group_magnitude_mask = 3,
    .group_magnitude_levels = 7.0,
    .group_index_bits = 6,
    .group_index_max = 63,
};

// How a mode reads its peak amplitude codes: as the level itself, or (the low-rate modes, with
// 3 bits) as 0..7 standing for the levels 0, 2, 4, 6, 7, 8, 9, 10.
enum class AmplitudeCodes : uint8_t { direct, low_rate };

// Which groups of bins a frame codes besides its peaks: none, the strongest ones (their numbers
// travel in the frame), or always the first ones (no numbers sent).
enum class GroupSelection : uint8_t { none, strongest, fixed };

// Every fact of KWE's variable rate. The sender leaves out frames that changed little and keeps
// the bits it sends within a budget per period; the receiver conceals what was left out. The rate
// header byte is run_limit minus the frames left out just before the frame, so no more than
// run_limit frames in a row are left out; a receiver that has lost that many goes silent.
struct KweRates {
    struct Sender {
        uint32_t run_limit;      // frames in a row that may be left out; the next is forced
        int32_t period_frames;   // the bits sent are counted per period of this many frames
        int32_t history_periods; // the moving average spans this many periods
        uint32_t bit_budget;     // bits a period may carry: full frames all through
        double weak_peak;        // a frame whose strongest peak is weaker is sent as silence
        double little_change;    // a frame that changed less than this is left out
    } sender;
    struct Receiver {
        uint32_t mute_after; // losses in a row after which the output goes silent
    } receiver;
};

// The energy words at the end of a frame: none, one for the whole band, or one for the whole
// band and one each for the low and the high band (see frame_layout.h).
enum class EnergyWords : uint8_t { none, whole_band, whole_and_two_bands };

struct ModeInfo {
    kw_mode mode;
    const char* name;
    std::array<unsigned, 3> payload_types; // the first is the registered one; 0 ends the list
    int32_t sample_rate;
    int32_t frame_ms;
    int32_t bit_rate;
    uint8_t frames_per_packet;
    bool variable_rate; // KWE: frames may be held back, or sent as the one-byte silent frame
    bool high_quality;  // what kw_mode_info reports; the coding facts below say what it means
    bool spatial;       // the decoder filters with a head-related impulse response

    // Frame geometry: the transform spans the frame and the overlap.
    int32_t frame_length;
    int32_t overlap;
    int32_t frame_bytes;
    int32_t header_bytes; // the KWE rate header byte in front of the payload
    // Samples from an input sample to the same sample in the decoded stream, both counted from
    // the first frame (without a 3D response's own delay).
    int32_t delay;
    // A frame whose samples all lie strictly inside -T..T is silent and is not coded.
    int32_t silence_threshold;

    // Peaks: the strongest candidate bins of [search_start, search_end), run-coded.
    int32_t peak_count;
    int32_t phased_peak_count; // the first ones of the list carry a phase
    int32_t peak_amplitude_bits;
    AmplitudeCodes amplitude_codes;
    int32_t peak_delta_escape; // position code 0 moves two of these, code `escape` one
    bool long_escape;          // position code 7 moves four escape units instead of 7 bins
    bool local_maxima_only;    // only bins above both neighbours may become peaks
    int32_t search_start;
    int32_t search_end;

    // Groups of bins after the peaks: the first pair_groups entries of the list are coded by
    // pairs of bins, the rest by quads.
    GroupSelection group_selection;
    int32_t group_width;
    int32_t selected_group_count;
    int32_t pair_groups;
    int32_t group_magnitude_max;

    EnergyWords energy_words;

    // Conditioning filters of the 8 kHz modes
    bool input_fir;
    bool output_fir;
    bool output_lowpass;
    const QuantiserSet* quantiser;
    const KweRates* kwe = nullptr; // the variable rate's facts; null in the fixed-rate modes

    constexpr int32_t fft_size() const { return frame_length + overlap; }
    constexpr int32_t half_fft_size() const { return fft_size() / 2; }
    constexpr int32_t spectrum_bins() const { return half_fft_size() + 1; }
    constexpr int32_t payload_bytes() const { return frame_bytes - header_bytes; }
    constexpr bool group_coding() const { return group_selection != GroupSelection::none; }
    constexpr int32_t group_count() const {
        return group_coding() && group_width > 0 ? half_fft_size() / group_width : 0;
    }
};

// The rows share their family's facts: the low-rate 8 kHz frame, the 32 ms frame of the 8 kHz
// mode, the wideband frame and its high-quality variant; each row says what sets it apart.
inline constexpr ModeInfo kLowRateFamily = {
    .mode = KW_MODE_KWAV6,
    .name = "KWAV6",
    .payload_types = {100, 108, 0},
    .sample_rate = 8000,
    .frame_ms = 40,
    .bit_rate = 2800,
    .frames_per_packet = 1,
    .variable_rate = false,
    .high_quality = false,
    .spatial = false,
    .frame_length = 320,
    .overlap = 320,
    .frame_bytes = 14,
    .header_bytes = 0,
    .delay = 323,
    .silence_threshold = 3,
    .peak_count = 16,
    .phased_peak_count = 0,
    .peak_amplitude_bits = 3,
    .amplitude_codes = AmplitudeCodes::low_rate,
    .peak_delta_escape = 15,
    .long_escape = false,
    .local_maxima_only = true,
    .search_start = 8,
    .search_end = 256,
    .group_selection = GroupSelection::none,
    .group_width = 2,
    .selected_group_count = 0,
    .pair_groups = 0,
    .group_magnitude_max = 3,
    .energy_words = EnergyWords::none,
    .input_fir = true,
    .output_fir = false,
    .output_lowpass = true,
    .quantiser = &kNarrowbandQuantiser,
};

inline constexpr ModeInfo kWidebandFamily = {
    .mode = KW_MODE_KWA48V6,
    .name = "KWA48V6",
    .payload_types = {104, 0, 0},
    .sample_rate = 48000,
    .frame_ms = 32,
    .bit_rate = 24000,
    .frames_per_packet = 1,
    .variable_rate = false,
    .high_quality = false,
    .spatial = false,
    .frame_length = 1536,
    .overlap = 768,
    .frame_bytes = 96,
    .header_bytes = 0,
    .delay = 768,
    .silence_threshold = 3,
    .peak_count = 36,
    .phased_peak_count = 36,
    .peak_amplitude_bits = 6,
    .amplitude_codes = AmplitudeCodes::direct,
    .peak_delta_escape = 7,
    .long_escape = false,
    .local_maxima_only = false,
    .search_start = 1,
    .search_end = 256,
    .group_selection = GroupSelection::strongest,
    .group_width = 16,
    .selected_group_count = 10,
    .pair_groups = 0,
    .group_magnitude_max = 3,
    .energy_words = EnergyWords::none,
    .input_fir = false,
    .output_fir = false,
    .output_lowpass = false,
    .quantiser = &kWidebandQuantiser,
};

// The high-quality variant of the wideband frame: a phase on every peak, long escapes, one
// energy word for the whole band and a short overlap.
inline constexpr ModeInfo kHighQualityFamily = [] {
    ModeInfo row = kWidebandFamily;
    row.high_quality = true;
    row.silence_threshold = 1;
    row.peak_count = 72;
    row.phased_peak_count = 72;
    row.peak_delta_escape = 6;
    row.long_escape = true;
    row.energy_words = EnergyWords::whole_band;
    return row;
}();

// KWE at 15 bytes a frame: a period may carry 25 full frames of 120 bits.
inline constexpr KweRates kKweRates = {
    .sender = {.run_limit = 255,
               .period_frames = 25,
               .history_periods = 10,
               .bit_budget = 25 * 15 * 8,
               .weak_peak = 10.0,
               .little_change = 100.0},
    .receiver = {.mute_after = 255},
};

namespace mode_rows {

inline constexpr ModeInfo kwev6 = [] {
    ModeInfo row = kLowRateFamily;
    row.mode = KW_MODE_KWEV6;
    row.name = "KWEV6";
    row.payload_types = {99, 107, 109};
    row.bit_rate = 3000;
    row.variable_rate = true;
    row.frame_bytes = 15;
    row.header_bytes = 1;
    row.kwe = &kKweRates;
    return row;
}();

inline constexpr ModeInfo kwav6 = kLowRateFamily;

inline constexpr ModeInfo kwa8v6 = [] {
    ModeInfo row = kLowRateFamily;
    row.mode = KW_MODE_KWA8V6;
    row.name = "KWA8V6";
    row.payload_types = {101, 0, 0};
    row.frame_ms = 32;
    row.bit_rate = 6000;
    row.frame_length = 256;
    row.overlap = 128;
    row.frame_bytes = 24;
    row.peak_count = 10;
    row.phased_peak_count = 10;
    row.peak_amplitude_bits = 4;
    row.amplitude_codes = AmplitudeCodes::direct;
    row.search_end = 128;
    row.group_selection = GroupSelection::strongest;
    row.group_width = 4;
    row.selected_group_count = 4;
    row.pair_groups = 4;
    row.group_magnitude_max = 15;
    row.output_fir = true;
    row.output_lowpass = false;
    row.delay = 134;
    return row;
}();

inline constexpr ModeInfo kwa16v6 = [] {
    ModeInfo row = kWidebandFamily;
    row.mode = KW_MODE_KWA16V6;
    row.name = "KWA16V6";
    row.payload_types = {102, 0, 0};
    row.sample_rate = 16000;
    row.bit_rate = 18250;
    row.frame_length = 512;
    row.overlap = 256;
    row.frame_bytes = 73;
    row.peak_count = 30;
    row.phased_peak_count = 30;
    row.search_end = 192;
    row.group_width = 8;
    row.delay = 256;
    return row;
}();

inline constexpr ModeInfo kwa32v6 = [] {
    ModeInfo row = kWidebandFamily;
    row.mode = KW_MODE_KWA32V6;
    row.name = "KWA32V6";
    row.payload_types = {103, 0, 0};
    row.sample_rate = 32000;
    row.frame_length = 1024;
    row.overlap = 512;
    row.delay = 512;
    return row;
}();

inline constexpr ModeInfo kwa48v6 = kWidebandFamily;

inline constexpr ModeInfo kwa16v6hq = [] {
    ModeInfo row = kHighQualityFamily;
    row.mode = KW_MODE_KWA16V6HQ;
    row.name = "KWA16V6HQ";
    row.payload_types = {105, 0, 0};
    row.sample_rate = 16000;
    row.bit_rate = 32250;
    row.frame_length = 512;
    row.overlap = 48;
    row.frame_bytes = 129;
    row.peak_count = 46;
    row.phased_peak_count = 46;
    row.search_end = 280; // the whole spectrum below Nyquist
    row.group_width = 8;
    row.selected_group_count = 16;
    row.pair_groups = 16;
    row.delay = 48;
    return row;
}();

inline constexpr ModeInfo kwa48v6hq = [] {
    ModeInfo row = kHighQualityFamily;
    row.mode = KW_MODE_KWA48V6HQ;
    row.name = "KWA48V6HQ";
    row.payload_types = {106, 0, 0};
    row.bit_rate = 64000;
    row.overlap = 144;
    row.frame_bytes = 256;
    row.search_end = 840; // the whole spectrum below Nyquist
    row.group_selection = GroupSelection::fixed;
    row.selected_group_count = 41;
    row.pair_groups = 10;
    row.energy_words = EnergyWords::whole_and_two_bands;
    row.delay = 144;
    return row;
}();

inline constexpr ModeInfo kwa48v63d = [] {
    ModeInfo row = kwa48v6;
    row.mode = KW_MODE_KWA48V63D;
    row.name = "KWA48V63D";
    row.payload_types = {110, 0, 0};
    row.spatial = true;
    row.overlap = 1536;
    row.delay = 1536;
    return row;
}();

inline constexpr ModeInfo kwa48v6hq3d = [] {
    ModeInfo row = kwa48v6hq;
    row.mode = KW_MODE_KWA48V6HQ3D;
    row.name = "KWA48V6HQ3D";
    row.payload_types = {111, 0, 0};
    row.spatial = true;
    row.overlap = 1536;
    row.search_end = 1536;
    row.delay = 1536;
    return row;
}();

} // namespace mode_rows

inline constexpr std::array<ModeInfo, KW_MODE_COUNT> kModeTable = {
    mode_rows::kwev6,     mode_rows::kwav6,       mode_rows::kwa8v6,    mode_rows::kwa16v6,
    mode_rows::kwa32v6,   mode_rows::kwa48v6,     mode_rows::kwa16v6hq, mode_rows::kwa48v6hq,
    mode_rows::kwa48v63d, mode_rows::kwa48v6hq3d,
};

// What every row must hold for the stages that read it.
constexpr bool row_is_consistent(const ModeInfo& row) {
    return row.overlap <= row.frame_length && row.search_start >= 1 &&
           row.search_start < row.search_end && row.search_end <= row.half_fft_size() &&
           row.phased_peak_count <= row.peak_count && row.pair_groups >= 0 &&
           row.pair_groups <= row.selected_group_count &&
           row.selected_group_count <= row.group_count() &&
           (row.silence_threshold == 1 || row.silence_threshold == 3) &&
           // A variable-rate row without its KWE facts fails here too: reading through a null
           // pointer is no constant expression. The facts' address is never compared with null,
           // which GCC cannot fold under AddressSanitizer.
           (row.variable_rate
                ? row.header_bytes == 1 && row.kwe->sender.run_limit <= 255 &&
                      row.kwe->receiver.mute_after == row.kwe->sender.run_limit &&
                      row.kwe->sender.bit_budget ==
                          static_cast<uint32_t>(row.kwe->sender.period_frames * row.frame_bytes * 8)
                : row.kwe == nullptr);
}

static_assert([] {
    for (std::size_t i = 0; i < kModeTable.size(); ++i)
        if (kModeTable[i].mode != static_cast<kw_mode>(i) || !row_is_consistent(kModeTable[i]))
            return false;
    return true;
}());

// The row of a mode; null for a value outside the enum.
const ModeInfo* mode_info(kw_mode mode);
// Whole-name lookup, any case; null when no mode has the name.
const ModeInfo* mode_by_name(const char* name);
// Any payload type a mode answers to (including the aliases); null when none.
const ModeInfo* mode_by_payload_type(unsigned payload_type);
