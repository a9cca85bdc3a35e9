// Quantisation into the frame's fields: the chosen peaks become run-coded items with a log
// amplitude and a phase, the strongest (or fixed) groups of the remaining bins become one signed
// coarse magnitude per pair or quad, and the high-quality modes add their energy words.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "encoder/analysis.h"
#include "encoder/encode_frame.h"
#include "encoder/strongest.h"
#include "encoder/encoder_state.h"
#include "engine/frame_layout.h"

namespace {

// Groups beyond this many are chosen by the heap: the rank count grows with their square, and
// in the modes of 48 groups it costs more instructions than the heap's steps and saves no
// mispredictions.
constexpr int32_t kRankedGroupsMax = 40;

// Position code 7 of the modes with long escapes moves four escape units.
constexpr uint32_t kLongEscapeCode = 7;

double phase_angle(const fftw_complex& x) {
    return std::atan2(x[1], x[0]);
}

// phase_is_negative as a mask (all ones for a negative angle), its common case inline: away
// from the axes and from huge or tiny parts the sign bit of im tells it, read without a branch,
// since the signs of a spectrum are as good as random.
uint32_t negative_phase_mask(double re, double im) {
    if (std::abs(im) > 0x1p-500 && re < 0x1p500) [[likely]]
        return 0u - static_cast<uint32_t>(std::bit_cast<uint64_t>(im) >> 63);
    return 0u - static_cast<uint32_t>(phase_is_negative(re, im));
}

// The relative width of the band around each step direction inside which atan2 decides.
constexpr double kPhaseStepGuard = 1e-9;

// A stand-in for the angle atan2(up, re) of a point with up >= 0: 0 to 2 over 0 to pi, rising
// with the angle (up / (re + up) for re >= 0, 1 - re / (up - re) below, in one expression, since
// the sign of re is as good as random). It only picks the first step to look at.
double pseudo_angle(double re, double up) {
    const double size = up + std::abs(re);
    return (size - re) / size;
}

int32_t guess_slice(double pseudo) {
    return std::min(static_cast<int32_t>(pseudo * 32.0), 63);
}

// (int32_t)(atan2(im, re) * scale), told without the angle where the steps can tell it. With
// a = |angle| = atan2(|im|, re), the code's size is the number of steps at or below a, and
// |im| cos(s) - re sin(s) = |x| sin(a - s) says on which side of step s the point lies. Each
// such cross product is computed to within 1e-15 (|re| + |im|), so beyond the guard band its
// sign is certain and a lies more than 1e-9 from the step: a * scale then stays over 1e-9 away
// from the code boundary, far more than atan2 and the product with the scale can be off by.
// The steps lie over three slices apart (the stand-in rises by at least half the angle), so a
// point nearly always lies above the slice's guess and below the step after the next: then the
// step between decides, three cross products and no branch on their signs. Otherwise the code
// moves up past every step the point is above and down below every step it is under, from the
// guess. False (leaving the code to atan2) inside a band, for zero, huge, tiny, infinite or NaN
// parts, and with steps made for another scale. The sign is that of the angle, as
// phase_is_negative tells it exactly.
bool phase_code_from_steps(const PhaseSteps& steps, double re, double im, double scale,
                           int32_t& code) {
    if (steps.scale != scale) return false;
    const double up = std::abs(im);
    const double size = std::abs(re) + up;
    // Also false for NaN and infinities; the bounds keep every product clear of over- and
    // underflow.
    if (!(size > 0x1p-900 && size < 0x1p900)) return false;
    const double guard = kPhaseStepGuard * size;
    auto cross = [&](int32_t c) { return up * steps.cos[c] - re * steps.sin[c]; };
    const int32_t guess = steps.guess[guess_slice(pseudo_angle(re, up))];
    const double below = cross(guess);
    const double middle = cross(guess + 1);
    const double above = cross(guess + 2);
    int32_t size_code = guess + static_cast<int32_t>(middle > 0.0);
    const bool clear = (below > guard) & (above < -guard) & (std::abs(middle) > guard);
    if (!clear) [[unlikely]] {
        // +1 when the point lies above step c, -1 below it, 0 inside its guard band.
        auto side = [&](int32_t c) {
            const double x = cross(c);
            return x > guard ? 1 : x < -guard ? -1 : 0;
        };
        size_code = guess;
        for (; size_code < steps.count; ++size_code) {
            const int s = side(size_code + 1);
            if (s == 0) return false;
            if (s < 0) break;
        }
        // Having moved up, the point is known to lie above the step it stopped at.
        const bool moved_up = size_code > guess;
        for (; !moved_up && size_code > 0; --size_code) {
            const int s = side(size_code);
            if (s == 0) return false;
            if (s > 0) break;
        }
    }
    // -size_code for a negative angle, without a branch.
    const auto negative = static_cast<int32_t>(negative_phase_mask(re, im));
    code = (size_code ^ negative) - negative;
    return true;
}

// The amplitude code of a peak's magnitude: 0 up to 1, then the log code.
uint32_t peak_amplitude_code(const LogCodeBoundaries& codes, double scale, double magnitude) {
    if (!(magnitude > 1.0)) return 0;
    return codes.code_or_log(magnitude, scale);
}

// The phase code of a bin: its size, with sign_mask set for a negative angle.
uint32_t phase_code(const PhaseSteps& steps, double scale, uint32_t sign_mask,
                    const fftw_complex& x) {
    int32_t p = 0;
    if (!phase_code_from_steps(steps, x[0], x[1], scale, p))
        p = static_cast<int32_t>(phase_angle(x) * scale);
    // |p|, and the sign bit for p < 0, without a branch on the sign, which is as good as random.
    const auto negative = static_cast<uint32_t>(p >> 31);
    return ((static_cast<uint32_t>(p) ^ negative) - negative) | (sign_mask & negative);
}

// The first bin from `from` on (below end) whose chosen flag is 1, or end. Few bins are chosen,
// so the flags are read eight at a time, and the first byte of eight that is 1 is found from the
// bits of the word, without a loop over its bytes.
int32_t next_chosen(const uint8_t* chosen, int32_t from, int32_t end) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    int32_t j = from;
    for (; j + 8 <= end; j += 8) {
        uint64_t flags = 0;
        std::memcpy(&flags, chosen + j, sizeof flags);
        // A byte of x is 0 where the flag is 1; the lowest byte flagged here is exactly the
        // first zero byte of x (above it a borrow may flag others).
        const uint64_t x = flags ^ kOnes;
        const uint64_t first_zero = (x - kOnes) & ~x & kHighs;
        if (first_zero != 0) return j + std::countr_zero(first_zero) / 8;
    }
    for (; j < end; ++j)
        if (chosen[j] == 1) return j;
    return end;
}

// Fills the next free slot with an item; false when every slot is already taken.
bool emit_item(const ModeInfo& mode, FrameFields& items, int32_t& used, uint32_t position) {
    if (used >= mode.peak_count) return false;
    items.positions[static_cast<std::size_t>(used++)] = position;
    return true;
}

// The escape items that bring a peak at distance d within reach of its own item, and the code
// that item gets. Returns false when the slots ran out first. Sets `last` to the slot carrying
// the peak.
bool emit_distance(const ModeInfo& mode, FrameFields& items, int32_t& used, int32_t d,
                   int32_t& last) {
    const int32_t unit = mode.peak_delta_escape;
    int32_t rest = d;
    // Mostly none or one item of each kind: subtracting the step is cheaper than dividing.
    auto emit_run = [&](int32_t step, uint32_t code) {
        for (; rest >= step; rest -= step)
            if (!emit_item(mode, items, used, code)) return false;
        return true;
    };
    if (mode.long_escape && !emit_run(4 * unit, kLongEscapeCode)) return false;
    if (!emit_run(2 * unit, 0)) return false;
    if (!emit_run(unit, static_cast<uint32_t>(unit))) return false;
    if (rest != 0 && !emit_item(mode, items, used, static_cast<uint32_t>(rest))) return false;
    last = used - 1;
    return true;
}

// The group magnitude code of a bin, with what the mode and the analysis fix taken once.
struct GroupMagnitudeCoder {
    const LogCodeBoundaries& codes;
    double scale;
    uint32_t max_code;
    uint32_t sign_mask;
    const double* magnitude;
    const uint8_t* mark;
    const fftw_complex* spectrum;

    GroupMagnitudeCoder(const ModeInfo& mode, const CodeScales& scales,
                        const LogCodeBoundaries& boundaries, const Analysis& analysis)
        : codes(boundaries), scale(scales.group_magnitude),
          max_code(static_cast<uint32_t>(mode.group_magnitude_max)),
          sign_mask(static_cast<uint32_t>(mode.quantiser->group_sign_mask)),
          magnitude(analysis.magnitude.get()), mark(analysis.candidate.get()),
          spectrum(analysis.spectrum.get()) {}

    [[gnu::always_inline]] uint32_t code(int32_t bin) const {
        const double v = group_bin_value(magnitude, mark, bin);
        // Values up to 1 have code 0, and many bins are 0 at random: without a branch on it,
        // such a value is looked up as 2 (clear of every band of the table) and its code masked
        // off.
        const uint64_t above_one = uint64_t{v > 1.0};
        const double looked_up =
            std::bit_cast<double>((std::bit_cast<uint64_t>(v) & (0 - above_one)) |
                                  (std::bit_cast<uint64_t>(2.0) & (above_one - 1)));
        const uint32_t level = codes.code_or_log(looked_up, scale);
        uint32_t result = std::min(level, max_code) & (0u - static_cast<uint32_t>(above_one));
        // The sign travels even with a zero magnitude code.
        const fftw_complex& x = spectrum[bin];
        result |= sign_mask & negative_phase_mask(x[0], x[1]);
        return result;
    }
};

// The list entries a pass covers, [first, last): the first pair_groups entries of the list are
// coded by pairs, the rest by quads.
struct EntryRange {
    int32_t first = 0;
    int32_t last = 0;
};

// Records the strongest bin of each run of kSpan bins in the groups of the list entries, from
// record `next` on; a later bin replaces the best only when strictly larger. Returns the record
// after the last.
template <int32_t kSpan>
std::size_t make_group_runs(const ModeInfo& mode, const GroupMagnitudeCoder& coder,
                            FrameFields& fields, EntryRange entries, std::size_t next) {
    const int32_t width = mode.group_width;
    const double* magnitude = coder.magnitude;
    for (int32_t e = entries.first; e < entries.last; ++e) {
        const int32_t lo = static_cast<int32_t>(fields.groups[static_cast<std::size_t>(e)]) * width;
        for (int32_t base = lo; base + kSpan - 1 < lo + width; base += kSpan) {
            // Which bin is larger is as good as random: the best is kept by masks, not branches.
            int32_t best = base;
            double best_value = magnitude[base];
            for (int32_t b = base + 1; b < base + kSpan; ++b) {
                const double m = magnitude[b];
                const int32_t larger = 0 - static_cast<int32_t>(m > best_value);
                best += (b - best) & larger;
                best_value = std::max(best_value, m); // m where m > best_value
            }
            fields.records[next++] = {static_cast<uint32_t>(best - base), coder.code(best)};
        }
    }
    return next;
}

} // namespace

uint32_t quantise_peak_amplitude(const CodeScales& scales, const LogCodeBoundaries& codes,
                                 double magnitude) {
    return peak_amplitude_code(codes, scales.peak_amplitude, magnitude);
}

PhaseSteps make_phase_steps(double scale) {
    PhaseSteps steps;
    // Two entries past the last step stay free for the direction pi.
    const auto last_entry = static_cast<int32_t>(steps.cos.size()) - 1;
    int32_t code = 1;
    for (; code < last_entry - 1 && code / scale < std::numbers::pi; ++code) {
        steps.cos[code] = std::cos(code / scale);
        steps.sin[code] = std::sin(code / scale);
        steps.count = code;
    }
    steps.cos[0] = 1.0;
    for (int32_t c = steps.count + 1; c <= last_entry; ++c)
        steps.cos[c] = -1.0; // sin stays 0
    // Each slice guesses the steps below it.
    for (int32_t slice = 0; slice < static_cast<int32_t>(steps.guess.size()); ++slice) {
        uint8_t below = 0;
        for (int32_t c = 1; c <= steps.count; ++c)
            if (guess_slice(pseudo_angle(steps.cos[c], steps.sin[c])) < slice) below = c;
        steps.guess[slice] = below;
    }
    // Every step below pi must be in the table, or a large angle could lie past the last one.
    if (code / scale >= std::numbers::pi) steps.scale = scale;
    return steps;
}

QuantiserTables make_quantiser_tables(const CodeScales& scales) {
    QuantiserTables tables;
    tables.phase_steps = make_phase_steps(scales.phase);
    tables.peak_amplitude_codes.prepare(scales.peak_amplitude);
    tables.group_magnitude_codes.prepare(scales.group_magnitude);
    return tables;
}

uint32_t quantise_phase(const ModeInfo& mode, const CodeScales& scales, const PhaseSteps& steps,
                        const Analysis& analysis, int32_t bin) {
    return phase_code(steps, scales.phase, static_cast<uint32_t>(mode.quantiser->phase_sign_mask),
                      analysis.spectrum[bin]);
}

uint32_t quantise_group_magnitude(const ModeInfo& mode, const CodeScales& scales,
                                  const LogCodeBoundaries& codes, const Analysis& analysis,
                                  int32_t bin) {
    return GroupMagnitudeCoder(mode, scales, codes, analysis).code(bin);
}

bool phase_is_negative(double re, double im) {
    // Nearly every point is clear of the cases below, where the sign of im alone tells it; one
    // test that is almost always true spares the branches on the two signs, which are not.
    if (std::abs(im) > 0x1p-500 && re < 0x1p500) return im < 0.0;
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

void make_peak_items(const ModeInfo& mode, const CodeScales& scales, const QuantiserTables& tables,
                     Analysis& analysis, FrameFields& fields) {
    const uint8_t* chosen = analysis.chosen.get();
    double* magnitude = analysis.magnitude.get();
    const fftw_complex* spectrum = analysis.spectrum.get();
    const int32_t half = mode.half_fft_size();
    const int32_t slots = mode.peak_count;
    const int32_t unit = mode.peak_delta_escape;
    const int32_t phased = mode.phased_peak_count;
    const auto sign_mask = static_cast<uint32_t>(mode.quantiser->phase_sign_mask);
    int32_t used = 0;
    int32_t previous = 0; // the first peak's distance is its bin
    for (int32_t j = next_chosen(chosen, 1, half); j < half; j = next_chosen(chosen, j + 1, half)) {
        const int32_t d = j - previous;
        previous = j;
        int32_t slot = used;
        // A peak within an escape unit of the last takes one item, its distance.
        if (d < unit && used < slots) {
            fields.positions[static_cast<std::size_t>(used++)] = static_cast<uint32_t>(d);
        } else if (!emit_distance(mode, fields, used, d, slot)) {
            // Out of items: this peak and every later one are left to the group coding.
            return;
        }
        fields.amplitudes[static_cast<std::size_t>(slot)] =
            peak_amplitude_code(tables.peak_amplitude_codes, scales.peak_amplitude, magnitude[j]);
        if (slot < phased)
            fields.phases[static_cast<std::size_t>(slot)] =
                phase_code(tables.phase_steps, scales.phase, sign_mask, spectrum[j]);
        magnitude[j] = 0.0;
    }
}

void remap_low_rate_amplitudes(const ModeInfo& mode, FrameFields& fields) {
    for (int32_t i = 0; i < mode.peak_count; ++i)
        fields.amplitudes[i] = remap_low_rate_amplitude(fields.amplitudes[i]);
}

void select_groups(const Kernels& kernels, const ModeInfo& mode, const Analysis& analysis,
                   GroupChoice& groups, int32_t start, int32_t end) {
    if (mode.group_selection != GroupSelection::strongest) return;
    double* energy = groups.energy.get();
    uint8_t* selected = groups.selected.get();
    const int32_t group_total = mode.group_count();
    kernels.group_energies(analysis.magnitude.get(), analysis.candidate.get(), energy,
                           mode.group_width, group_total, start, end);
    // The rounds of "strongest group not yet taken, lowest number on a tie, none without
    // energy" take the first selected_group_count groups in (larger energy, lower number) order.
    // Up to a few dozen groups each group's rank is counted, without a branch on the energies:
    // there the heap's mispredicted steps cost more than those comparisons.
    const int32_t wanted = std::clamp(mode.selected_group_count, 0, kMaxCodedItems);
    if (group_total <= kRankedGroupsMax) {
        kernels.strongest_of(energy, selected, group_total, wanted);
        return;
    }
    StrongestItems<kMaxCodedItems> strongest(wanted);
    for (int32_t g = 0; g < group_total; ++g)
        strongest.offer(energy[g], g); // only a group with energy gets in
    std::fill_n(selected, group_total, uint8_t{0});
    strongest.for_each_index([selected](int32_t g) { selected[g] = 1; });
}

void make_group_list(const ModeInfo& mode, const GroupChoice& groups, FrameFields& fields) {
    const int32_t entries = std::min(mode.selected_group_count, kMaxCodedItems);
    if (mode.group_selection == GroupSelection::fixed) {
        for (int32_t e = 0; e < entries; ++e)
            fields.groups[e] = static_cast<uint32_t>(e);
        return;
    }
    // Entries beyond the selected groups stay 0 and so code group 0 again. Every group is written
    // to the next free entry, which only a selected one then keeps: no branch on the choice.
    const int32_t group_limit = std::min(mode.group_count(), mode.quantiser->group_index_max + 1);
    const uint8_t* selected = groups.selected.get();
    int32_t e = 0;
    for (int32_t g = 0; g < group_limit && e < entries; ++g) {
        fields.groups[static_cast<std::size_t>(e)] = static_cast<uint32_t>(g);
        e += selected[g] == 1 ? 1 : 0;
    }
    if (e < entries) fields.groups[static_cast<std::size_t>(e)] = 0;
}

void make_group_records(const ModeInfo& mode, const CodeScales& scales,
                        const QuantiserTables& tables, const Analysis& analysis,
                        FrameFields& fields) {
    const FrameShape shape = frame_shape(mode);
    const GroupMagnitudeCoder coder(mode, scales, tables.group_magnitude_codes, analysis);
    const std::size_t next = make_group_runs<2>(mode, coder, fields, {0, shape.pair_groups}, 0);
    make_group_runs<4>(mode, coder, fields, {shape.pair_groups, shape.group_list}, next);
}

void make_energy_words(const ModeInfo& mode, const Analysis& analysis, FrameFields& fields) {
    fields.energies[0] = static_cast<uint32_t>(analysis.frame_energy);
    if (mode.energy_words == EnergyWords::whole_and_two_bands) {
        fields.energies[1] = static_cast<uint32_t>(analysis.low_band_energy);
        fields.energies[2] = static_cast<uint32_t>(analysis.high_band_energy);
    }
}
