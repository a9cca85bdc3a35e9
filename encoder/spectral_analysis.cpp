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

namespace {

void magnitudes(EngineState& engine, int32_t first, int32_t last) {
    double* magnitude = engine.bin_magnitude.get();
    for (int32_t k = first; k < last; ++k)
        magnitude[k] = std::sqrt(bin_energy(engine, k));
}

// Adds the energies of bins [first, last) to sum, in bin order, and stores their magnitudes.
double magnitudes_and_energy(EngineState& engine, int32_t first, int32_t last, double sum) {
    double* magnitude = engine.bin_magnitude.get();
    for (int32_t k = first; k < last; ++k) {
        const double e = bin_energy(engine, k);
        magnitude[k] = std::sqrt(e);
        sum += e;
    }
    return sum;
}

// The HQ energies alongside the magnitudes: the whole spectrum, and at 48 kHz the two bands.
// Each sum takes its bins in rising order, one addition per bin.
void magnitudes_and_energies(EngineState& engine) {
    const int32_t half = engine.half_fft_size;
    if (engine.sample_rate != 48000) {
        engine.frame_energy = std::sqrt(magnitudes_and_energy(engine, 1, half, 0.0));
        return;
    }
    double total = 0.0, low = 0.0, high = 0.0;
    double* magnitude = engine.bin_magnitude.get();
    const int32_t low_end = std::min(kLowBandEnd, half);
    const int32_t high_end = std::min(kHighBandEnd, half);
    for (int32_t k = 1; k < low_end; ++k) {
        const double e = bin_energy(engine, k);
        magnitude[k] = std::sqrt(e);
        total += e;
        low += e;
    }
    for (int32_t k = low_end; k < high_end; ++k) {
        const double e = bin_energy(engine, k);
        magnitude[k] = std::sqrt(e);
        total += e;
        high += e;
    }
    total = magnitudes_and_energy(engine, high_end, half, total);
    engine.frame_energy = std::sqrt(total);
    engine.low_band_energy = std::sqrt(low);
    engine.high_band_energy = std::sqrt(high);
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
    engine.frame_energy = 0.0;
    engine.low_band_energy = 0.0;
    engine.high_band_energy = 0.0;
    // Each bin's energy is computed once, for its magnitude and the HQ sums alike.
    if (engine.hq_mode != 0)
        magnitudes_and_energies(engine);
    else
        magnitudes(engine, 1, half);
}

void mark_candidates(EngineState& engine) {
    const int32_t half = engine.half_fft_size;
    const double scale = engine.fft_size;
    double* magnitude = engine.bin_magnitude.get();
    uint8_t* mark = engine.bin_peak_mark.get();
    uint8_t* used = engine.bin_used.get();
    if (engine.local_maxima_only != 1) {
        for (int32_t k = 1; k < half; ++k) {
            used[k] = 0;
            mark[k] = 1;
            magnitude[k] /= scale;
        }
        return;
    }
    // Marks are decided on the raw magnitudes: the left neighbour's raw value is carried along,
    // since its slot already holds the normalised (or cleared) one.
    double left = magnitude[0];
    for (int32_t k = 1; k < half; ++k) {
        const double m = magnitude[k];
        const bool is_peak = left < m && magnitude[k + 1] < m;
        used[k] = 0;
        mark[k] = is_peak ? 1 : 0;
        magnitude[k] = is_peak ? m / scale : 0.0;
        left = m;
    }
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
    // Most bins are too weak to get in, which one comparison tells first.
    double bar = chosen.bar();
    for (int32_t k = start; k < end; ++k) {
        const double m = magnitude[k];
        if (!(m > bar) || mark[k] != 1 || used[k] != 0) continue;
        chosen.offer(m, k);
        bar = chosen.bar();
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
    // Taken before coding, which zeroes the magnitudes of the peaks it codes. The frame is
    // coded, so the silence (after which the silence bookkeeping relies on a clear reference)
    // ends here.
    std::copy_n(engine.bin_magnitude.get(), engine.spectrum_bins, engine.kwe_bin_values.get());
    std::copy_n(engine.bin_used.get(), engine.spectrum_bins, engine.kwe_bin_flags.get());
    engine.kwe_previous_silent = 0;
    return true;
}
