// Helpers of the encoder tests: configuring a mode, reading fields back out of a coded frame in
// stream bit order, hand-built spectra and test audio.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/analysis.h"
#include "encoder/encode_frame.h"
#include "encoder/encoder_state.h"
#include "support/bit_reference.h"

namespace encoder_test {

// The peak search by its definition, which select_peaks must match: the strongest candidate of
// [start, end) not yet chosen, the lowest bin winning a tie; -1 when none is above zero.
inline int32_t find_strongest_candidate(const EncoderState& engine, int32_t start, int32_t end) {
    int32_t best = -1;
    double best_magnitude = 0.0;
    for (int32_t k = start; k < end; ++k) {
        if (engine.analysis.candidate[k] != 1 || engine.analysis.chosen[k] != 0) continue;
        if (engine.analysis.magnitude[k] > best_magnitude) {
            best_magnitude = engine.analysis.magnitude[k];
            best = k;
        }
    }
    return best;
}

// Reads fields the way the frame format lays them out, one bit at a time.
using FieldReader = bit_reference::Reader;

// An engine of the test's own, configured for a mode of the mode table.
class EngineFixture : public ::testing::Test {
  protected:
    bool configure(const char* name) {
        const ModeInfo* mode = mode_by_name(name);
        return mode != nullptr && encoder_init(engine, *mode) == KW_OK;
    }

    EncoderState engine;
};

// An analysed frame with nothing in it: every bin a candidate of magnitude 0, none chosen.
inline void clear_analysis(EncoderState& engine) {
    for (int32_t k = 0; k < engine.mode->spectrum_bins(); ++k) {
        engine.analysis.magnitude[k] = 0.0;
        engine.analysis.chosen[k] = 0;
        engine.analysis.candidate[k] = (k > 0 && k < engine.mode->half_fft_size()) ? 1 : 0;
        engine.analysis.spectrum[k][0] = 0.0;
        engine.analysis.spectrum[k][1] = 0.0;
    }
}

// Puts a normalised magnitude on a bin with the given phase angle.
inline void set_bin(EncoderState& engine, int32_t k, double magnitude, double angle = 0.0) {
    engine.analysis.magnitude[k] = magnitude;
    engine.analysis.spectrum[k][0] = magnitude * engine.mode->fft_size() * std::cos(angle);
    engine.analysis.spectrum[k][1] = magnitude * engine.mode->fft_size() * std::sin(angle);
}

// Speech-like test audio: a few partials and some deterministic noise.
inline std::vector<int16_t> test_audio(int32_t count, int32_t rate, uint32_t seed = 1) {
    std::vector<int16_t> samples(static_cast<std::size_t>(count));
    uint32_t state = seed;
    for (int32_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 16) / 65536.0 - 0.5;
        const double t = static_cast<double>(i) / rate;
        const double v = 6000 * std::sin(2 * M_PI * 440 * t) +
                         3000 * std::sin(2 * M_PI * 1250 * t) +
                         1500 * std::sin(2 * M_PI * 2900 * t) + 2000 * noise;
        samples[static_cast<std::size_t>(i)] = static_cast<int16_t>(v);
    }
    return samples;
}

} // namespace encoder_test
