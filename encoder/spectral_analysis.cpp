// Spectral analysis: per-bin magnitudes, the HQ energies, which bins may become peaks, the
// strongest of them within the mode's search range, and for KWE whether the frame changed
// enough since the last coded one to be worth sending.
#include <algorithm>
#include <cmath>

#include "encoder/analysis.h"
#include "encoder/strongest.h"
#include "engine/engine_state.h"

namespace {

// The bands whose energies the 48 kHz HQ frames carry, as bin numbers (whatever fft_size is).
constexpr int32_t kLowBandEnd = 192;
constexpr int32_t kHighBandEnd = 640;

// KWE thresholds, in normalised magnitude.
constexpr double kKweWeakPeak = 10.0;
constexpr double kKweLittleChange = 100.0;

double bin_energy(EngineState& engine, int32_t k) {
    const fftw_complex& x = engine.analysis_spectrum[k];
    return x[0] * x[0] + x[1] * x[1];
}

bool is_hq_48k(EngineState& engine) {
    return engine.hq_mode != 0 && engine.sample_rate == 48000;
}

} // namespace

void compute_magnitudes(EngineState& engine) {
    const int32_t half = engine.half_fft_size;
    double* magnitude = engine.bin_magnitude.get();
    for (int32_t k : {0, half}) {
        magnitude[k] = 0.0;
        engine.bin_peak_mark[k] = 0;
        engine.bin_used[k] = 0;
    }
    for (int32_t k = 1; k < half; ++k)
        magnitude[k] = std::sqrt(bin_energy(engine, k));
}

void compute_band_energies(EngineState& engine) {
    engine.frame_energy = 0.0;
    engine.low_band_energy = 0.0;
    engine.high_band_energy = 0.0;
    if (engine.hq_mode == 0) return;
    const bool bands = engine.sample_rate == 48000;
    double total = 0.0, low = 0.0, high = 0.0;
    for (int32_t k = 1; k < engine.half_fft_size; ++k) {
        const double e = bin_energy(engine, k);
        total += e;
        if (bands && k < kLowBandEnd)
            low += e;
        else if (bands && k < kHighBandEnd)
            high += e;
    }
    engine.frame_energy = std::sqrt(total);
    if (bands) {
        engine.low_band_energy = std::sqrt(low);
        engine.high_band_energy = std::sqrt(high);
    }
}

void mark_candidates(EngineState& engine) {
    const int32_t half = engine.half_fft_size;
    const double scale = engine.fft_size;
    double* magnitude = engine.bin_magnitude.get();
    uint8_t* mark = engine.bin_peak_mark.get();
    for (int32_t k = 1; k < half; ++k)
        engine.bin_used[k] = 0;
    if (engine.local_maxima_only != 1) {
        for (int32_t k = 1; k < half; ++k) {
            mark[k] = 1;
            magnitude[k] /= scale;
        }
        return;
    }
    // Marks are decided on the raw magnitudes, all before any bin is normalised or cleared.
    for (int32_t k = 1; k < half; ++k)
        mark[k] = magnitude[k - 1] < magnitude[k] && magnitude[k + 1] < magnitude[k] ? 1 : 0;
    for (int32_t k = 1; k < half; ++k)
        magnitude[k] = mark[k] == 1 ? magnitude[k] / scale : 0.0;
}

void set_search_range(EngineState& engine) {
    int32_t start = 1;
    int32_t end = 256;
    if (engine.low_rate_mode != 0) {
        start = 8;
        end = 256;
    } else if (engine.sample_rate == 8000) {
        start = 8;
        end = 128;
    } else if (engine.sample_rate == 16000) {
        end = engine.hq_mode != 0 ? 512 : 192;
    } else if (is_hq_48k(engine)) {
        end = 1536;
    }
    engine.peak_search_start = start;
    engine.peak_search_end = std::min(end, engine.half_fft_size);
}

int32_t find_strongest_candidate(EngineState& engine, int32_t start, int32_t end) {
    int32_t best = -1;
    double best_magnitude = 0.0;
    for (int32_t k = start; k < end; ++k) {
        if (engine.bin_peak_mark[k] != 1 || engine.bin_used[k] != 0) continue;
        if (engine.bin_magnitude[k] > best_magnitude) {
            best_magnitude = engine.bin_magnitude[k];
            best = k;
        }
    }
    return best;
}

// Picks the same bins as `count` calls of find_strongest_candidate, in one pass: the chosen
// set is the first `count` eligible bins in the order (larger magnitude, then lower bin).
void select_peaks(EngineState& engine, int32_t start, int32_t end, int32_t count) {
    StrongestItems<kMaxCodedItems> chosen(count);
    const double* magnitude = engine.bin_magnitude.get();
    const uint8_t* mark = engine.bin_peak_mark.get();
    uint8_t* used = engine.bin_used.get();
    for (int32_t k = start; k < end; ++k) {
        const double m = magnitude[k];
        if (mark[k] != 1 || used[k] != 0 || !(m > 0.0)) continue;
        chosen.offer(m, k);
    }
    chosen.for_each_index([used](int32_t k) { used[k] = 1; });
}

bool kwe_frame_worth_coding(EngineState& engine, int force, int* silent, int* skip) {
    *skip = 0;
    if (force != 1) {
        double change = 0.0;
        double strongest = 0.0;
        for (int32_t k = engine.peak_search_start; k < engine.peak_search_end; ++k) {
            const double m = engine.bin_magnitude[k];
            const double v = engine.kwe_bin_values[k];
            const bool used = engine.bin_used[k] == 1;
            const bool was_used = engine.kwe_bin_flags[k] == 1;
            if (used) strongest = std::max(strongest, m);
            if (used && was_used)
                change += std::abs(m - v);
            else if (used)
                change += m;
            else if (was_used)
                change += v;
        }
        if (strongest < kKweWeakPeak) {
            *silent = 1;
            kwe_silence_bookkeeping(engine, force, skip);
            return false;
        }
        if (change < kKweLittleChange) {
            *skip = 1;
            engine.kwe_previous_silent = 0;
            return false;
        }
    }
    // Taken before coding, which zeroes the magnitudes of the peaks it codes.
    std::copy_n(engine.bin_magnitude.get(), engine.spectrum_bins, engine.kwe_bin_values.get());
    std::copy_n(engine.bin_used.get(), engine.spectrum_bins, engine.kwe_bin_flags.get());
    return true;
}
