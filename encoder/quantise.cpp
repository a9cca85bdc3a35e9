// Quantisation and the frame layout: the chosen peaks become run-coded items with a log
// amplitude and a phase, the strongest (or fixed) groups of the remaining bins become one signed
// coarse magnitude per pair or quad, and the HQ modes add their energy words.
#include <algorithm>
#include <cmath>

#include "encoder/analysis.h"
#include "encoder/encode_frame.h"
#include "encoder/field_writer.h"
#include "encoder/strongest.h"
#include "engine/engine_state.h"

namespace {

// The 48 kHz HQ modes code the first ten list entries by pairs and the rest by quads.
constexpr int32_t kHq48PairGroups = 10;
// Position code 7 of the HQ modes moves four escape units.
constexpr uint32_t kHqLongEscapeCode = 7;

bool is_hq_48k(EngineState& engine) {
    return engine.hq_mode != 0 && engine.sample_rate == 48000;
}

double phase_angle(EngineState& engine, int32_t bin) {
    const fftw_complex& x = engine.analysis_spectrum[bin];
    return std::atan2(x[1], x[0]);
}

// Fills the next free slot with an item; false when every slot is already taken.
bool emit_item(EngineState& engine, PeakItems& items, int32_t& used, uint32_t position) {
    if (used >= engine.peak_count) return false;
    items.position[used++] = position;
    return true;
}

// The escape items that bring a peak at distance d within reach of its own item, and the code
// that item gets. Returns false when the slots ran out first. Sets `last` to the slot carrying
// the peak.
bool emit_distance(EngineState& engine, PeakItems& items, int32_t& used, int32_t d, int32_t& last) {
    const int32_t unit = engine.peak_delta_escape;
    int32_t rest = d;
    auto emit_run = [&](int32_t step, uint32_t code) {
        for (int32_t q = rest / step; q > 0; --q)
            if (!emit_item(engine, items, used, code)) return false;
        rest %= step;
        return true;
    };
    if (engine.hq_mode != 0 && !emit_run(4 * unit, kHqLongEscapeCode)) return false;
    if (!emit_run(2 * unit, 0)) return false;
    if (!emit_run(unit, static_cast<uint32_t>(unit))) return false;
    if (rest != 0 && !emit_item(engine, items, used, static_cast<uint32_t>(rest))) return false;
    last = used - 1;
    return true;
}

// Group coding value of a bin: only a candidate with something left after the peaks counts.
double group_value(EngineState& engine, int32_t bin) {
    const double m = engine.bin_magnitude[bin];
    return engine.bin_peak_mark[bin] == 1 && m > 0.0 ? m : 0.0;
}

// The list entries a pass covers, [first, last).
struct EntryRange {
    int32_t first = 0;
    int32_t last = 0;
};

EntryRange pair_entries(EngineState& engine) {
    if (engine.group_coding_scheme != 1 && engine.group_coding_scheme != 5) return {};
    if (is_hq_48k(engine)) return {0, std::min(kHq48PairGroups, engine.selected_group_count)};
    return {0, engine.selected_group_count};
}

EntryRange quad_entries(EngineState& engine) {
    if (engine.group_coding_scheme != 2 && engine.group_coding_scheme != 5) return {};
    if (is_hq_48k(engine)) return {kHq48PairGroups, engine.selected_group_count};
    return {0, engine.selected_group_count};
}

// Codes the strongest bin of each run of `span` bins in the groups of the list entries; a later
// bin replaces the best only when strictly larger.
void write_group_runs(EngineState& engine, const GroupList& list, EntryRange entries, int32_t span,
                      int32_t offset_bits) {
    FieldWriter out(engine);
    if (!out.usable()) return;
    const int32_t width = engine.group_width;
    for (int32_t e = entries.first; e < entries.last; ++e) {
        const int32_t lo = static_cast<int32_t>(list.group[e]) * width;
        for (int32_t base = lo; base + span - 1 < lo + width; base += span) {
            int32_t best = base;
            for (int32_t b = base + 1; b < base + span; ++b)
                if (engine.bin_magnitude[b] > engine.bin_magnitude[best]) best = b;
            out.put(static_cast<uint32_t>(best - base), offset_bits);
            out.put(quantise_group_magnitude(engine, best), engine.group_magnitude_bits);
        }
    }
}

} // namespace

uint32_t quantise_peak_amplitude(EngineState& engine, double magnitude) {
    if (!(magnitude > 1.0)) return 0;
    return static_cast<uint32_t>(std::log10(magnitude) * engine.peak_amplitude_scale);
}

uint32_t quantise_phase(EngineState& engine, int32_t bin) {
    const auto p = static_cast<int32_t>(phase_angle(engine, bin) * engine.phase_scale);
    if (p >= 0) return static_cast<uint32_t>(p);
    return static_cast<uint32_t>(engine.phase_sign_mask) | static_cast<uint32_t>(-p);
}

uint32_t quantise_group_magnitude(EngineState& engine, int32_t bin) {
    const double v = group_value(engine, bin);
    uint32_t code = 0;
    if (v > 1.0) {
        const auto level = static_cast<uint32_t>(std::log10(v) * engine.group_magnitude_scale);
        code = std::min(level, static_cast<uint32_t>(engine.group_magnitude_max));
    }
    // The sign travels even with a zero magnitude code.
    const fftw_complex& x = engine.analysis_spectrum[bin];
    if (phase_is_negative(x[0], x[1])) code |= static_cast<uint32_t>(engine.group_sign_mask);
    return code;
}

bool phase_is_negative(double re, double im) {
    if (std::isnan(re) || std::isnan(im)) return false;
    // atan2(+-0, x) is +-0 for x > 0 or x = +0, and +-pi for x < 0 or x = -0.
    if (im == 0.0) return std::signbit(im) && std::signbit(re);
    if (im > 0.0) return false;
    // Below the real axis: with re <= 0 the angle lies in [-pi, -pi/2].
    if (re <= 0.0) return true;
    // atan(im / re) stays a normal negative number while |im / re| > 2^-1000; only a quotient
    // that underflows could round the angle to -0, so such (and infinite) ones ask atan2 itself.
    if (re < 0x1p500 && im < -0x1p-500) return true;
    return std::atan2(im, re) < 0.0;
}

uint32_t remap_low_rate_amplitude(uint32_t code) {
    constexpr uint32_t kRemap[11] = {0, 0, 1, 1, 2, 2, 3, 4, 5, 6, 7};
    return kRemap[std::min(code, 10u)];
}

void make_peak_items(EngineState& engine, PeakItems& items) {
    int32_t used = 0;
    int32_t previous = -1;
    for (int32_t j = 1; j < engine.half_fft_size; ++j) {
        if (engine.bin_used[j] != 1) continue;
        const int32_t d = previous < 0 ? j : j - previous;
        previous = j;
        int32_t slot = 0;
        // Out of items: this peak and every later one are left to the group coding.
        if (!emit_distance(engine, items, used, d, slot)) return;
        items.amplitude[slot] = quantise_peak_amplitude(engine, engine.bin_magnitude[j]);
        if (slot < engine.phased_peak_count) items.phase[slot] = quantise_phase(engine, j);
        engine.bin_magnitude[j] = 0.0;
    }
}

void remap_low_rate_amplitudes(EngineState& engine, PeakItems& items) {
    for (int32_t i = 0; i < engine.peak_count; ++i)
        items.amplitude[i] = remap_low_rate_amplitude(items.amplitude[i]);
}

void select_groups(EngineState& engine, int32_t start, int32_t end) {
    if (engine.group_coding != 1 || engine.fixed_group_selection == 1) return;
    const int32_t width = engine.group_width;
    double* energy = engine.group_energy.get();
    uint8_t* selected = engine.group_selected.get();
    // The rounds of "strongest group not yet taken, lowest number on a tie, none without
    // energy" take the first selected_group_count groups in (larger energy, lower number) order.
    StrongestItems<kMaxCodedItems> strongest(engine.selected_group_count);
    for (int32_t g = 0; g < engine.group_count; ++g) {
        selected[g] = 0;
        double sum = 0.0;
        for (int32_t b = std::max(g * width, start); b < std::min(g * width + width, end); ++b) {
            const double v = group_value(engine, b);
            sum += v * v;
        }
        energy[g] = sum;
        strongest.offer(sum, g); // only a group with energy gets in
    }
    strongest.for_each_index([selected](int32_t g) { selected[g] = 1; });
}

void make_group_list(EngineState& engine, GroupList& list) {
    const int32_t entries = std::min(engine.selected_group_count, kMaxCodedItems);
    if (engine.fixed_group_selection == 1) {
        for (int32_t e = 0; e < entries; ++e)
            list.group[e] = static_cast<uint32_t>(e);
        return;
    }
    // Entries beyond the selected groups stay 0 and so code group 0 again.
    int32_t e = 0;
    for (int32_t g = 0; g < engine.group_count && g <= engine.group_index_max && e < entries; ++g)
        if (engine.group_selected[g] == 1) list.group[e++] = static_cast<uint32_t>(g);
}

void write_peak_items(EngineState& engine, const PeakItems& items) {
    FieldWriter out(engine);
    if (!out.usable()) return;
    for (int32_t i = 0; i < engine.peak_count; ++i)
        out.put(items.position[i], engine.peak_position_bits);
    for (int32_t i = 0; i < engine.peak_count; ++i)
        out.put(items.amplitude[i], engine.peak_amplitude_bits);
    for (int32_t i = 0; i < engine.phased_peak_count; ++i)
        out.put(items.phase[i], engine.peak_phase_bits);
}

void write_group_numbers(EngineState& engine, const GroupList& list) {
    FieldWriter out(engine);
    if (!out.usable()) return;
    for (int32_t e = 0; e < engine.selected_group_count; ++e)
        out.put(list.group[e], engine.group_index_bits);
}

void write_pair_records(EngineState& engine, const GroupList& list) {
    write_group_runs(engine, list, pair_entries(engine), 2, engine.pair_offset_bits);
}

void write_quad_records(EngineState& engine, const GroupList& list) {
    write_group_runs(engine, list, quad_entries(engine), 4, engine.quad_offset_bits);
}

void write_energy_words(EngineState& engine) {
    FieldWriter out(engine);
    if (!out.usable()) return;
    out.put(static_cast<uint32_t>(engine.frame_energy), 32);
    if (engine.sample_rate == 48000) {
        out.put(static_cast<uint32_t>(engine.low_band_energy), 32);
        out.put(static_cast<uint32_t>(engine.high_band_energy), 32);
    }
}
