// The encoder's frame operation and its input conditioning: the silence test, framing with the
// overlap memory and the analysis window, the forward FFT and the input FIR of the 8 kHz modes.
// Analysis, quantisation and packing follow in the other files of this folder.
#include "encoder/encode_frame.h"

#include <algorithm>

#include "encoder/analysis.h"
#include "encoder/encoder_state.h"

// The transform spans a frame and its overlap, and no mode overlaps by more than a frame: the
// ramps of the window lie apart, and the memory is read before the frame's end refills it.
static_assert(std::ranges::all_of(kModeTable, [](const ModeInfo& mode) {
    return mode.overlap <= mode.frame_length;
}));

bool frame_is_silent(const Kernels& kernels, const ModeInfo& mode,
                     std::span<const int16_t> samples) {
    // The high-quality modes code even the faintest signal (threshold 1); the others treat
    // -2..2 as silence (threshold 3).
    return kernels.all_quiet(samples.data(), static_cast<std::size_t>(mode.frame_length),
                             mode.silence_threshold);
}

FrameOutcome kwe_silence_bookkeeping(const ModeInfo& mode, KweReference& reference, SendRule rule) {
    // Silence is sent once after sound; silence after silence is left out unless it must go.
    const bool after_silence = reference.previous_silent;
    // The reference is cleared here and refilled only when a frame is coded, which also ends
    // the silence: after a silent frame it is still clear.
    if (!after_silence) {
        std::fill_n(reference.values.get(), mode.spectrum_bins(), 0.0);
        std::fill_n(reference.flags.get(), mode.spectrum_bins(), uint8_t{0});
    }
    reference.previous_silent = true;
    return after_silence && rule != SendRule::must_send ? FrameOutcome::left_out
                                                        : FrameOutcome::silent;
}

void frame_and_window(const Kernels& kernels, const ModeInfo& mode, Framing& framing,
                      std::span<const int16_t> samples) {
    // The transform input is the overlap memory followed by the frame; the window ramps over the
    // first and the last `overlap` samples and is exactly 1 between them. The memory keeps the
    // raw last samples, since the window is applied afresh in each frame.
    kernels.frame_and_window(samples.data(), framing.window.get(), framing.memory.get(),
                             framing.input.get(), mode.overlap, mode.fft_size());
}

void apply_input_fir(const Kernels& kernels, const ModeInfo& mode, const ComplexArray& response,
                     Analysis& analysis) {
    // DC and the Nyquist bin are left out, so the filtered frame has neither.
    multiply_spectrum(kernels, analysis.spectrum.get(), response.get(), mode.half_fft_size());
}

namespace {

void analyse_spectrum(const Kernels& kernels, const ModeInfo& mode, Analysis& analysis) {
    // Where every bin is a candidate, one pass gives the magnitudes, the marks and the classes
    // that decide most of the peak choice.
    if (!mode.local_maxima_only) {
        MagnitudeClasses classes;
        measure_candidates(kernels, mode, analysis, classes);
        select_candidate_peaks(kernels, mode, analysis, classes);
        return;
    }
    compute_magnitudes(kernels, mode, analysis);
    mark_candidates(kernels, mode, analysis);
    select_peaks(mode, analysis, mode.search_start, mode.search_end, mode.peak_count);
}

// The fields the quantisers may leave unwritten, cleared: the peak items after the last one
// coded, and the group list entries after the selected groups. The group records and energy
// words are always written whole.
void clear_unfilled_fields(const ModeInfo& mode, FrameFields& fields) {
    const FrameShape shape = frame_shape(mode);
    const auto count = [](int32_t n) { return static_cast<std::size_t>(std::max(n, 0)); };
    std::fill_n(fields.positions.begin(), count(shape.peaks), 0u);
    std::fill_n(fields.amplitudes.begin(), count(shape.peaks), 0u);
    std::fill_n(fields.phases.begin(), count(shape.phased_peaks), 0u);
    std::fill_n(fields.groups.begin(), count(shape.group_list), 0u);
}

// The frame's fields from its analysis: the peaks, then the groups of what the peaks left, then
// the energy words.
void quantise_frame(const Kernels& kernels, const ModeInfo& mode, const CodeScales& scales,
                    const QuantiserTables& tables, Analysis& analysis, GroupChoice& groups,
                    FrameFields& fields) {
    clear_unfilled_fields(mode, fields);
    make_peak_items(mode, scales, tables, analysis, fields);
    if (mode.amplitude_codes == AmplitudeCodes::low_rate) remap_low_rate_amplitudes(mode, fields);
    if (mode.group_coding()) {
        select_groups(kernels, mode, analysis, groups, mode.search_start, mode.search_end);
        make_group_list(mode, groups, fields);
        make_group_records(mode, scales, tables, analysis, fields);
    }
    if (mode.energy_words != EnergyWords::none) make_energy_words(mode, analysis, fields);
}

} // namespace

FrameOutcome encode_frame(EncoderState& engine, std::span<const int16_t> samples,
                          std::span<uint8_t> frame, SendRule rule) {
    if (!engine.ready) return FrameOutcome::refused;
    const ModeInfo& mode = *engine.mode;
    // A buffer shorter than the mode's frame, or too few samples, would be overrun.
    if (frame.size() < static_cast<std::size_t>(mode.frame_bytes) ||
        samples.size() < static_cast<std::size_t>(mode.frame_length))
        return FrameOutcome::refused;

    // The framing overwrites the whole transform input and the transform the whole spectrum, so
    // neither needs clearing first.
    std::fill_n(frame.data(), mode.frame_bytes, uint8_t{0});

    if (frame_is_silent(engine.kernels, mode, samples))
        return mode.variable_rate ? kwe_silence_bookkeeping(mode, engine.kwe, rule)
                                  : FrameOutcome::silent;

    frame_and_window(engine.kernels, mode, engine.framing, samples);
    fftw_execute_dft_r2c(engine.forward_plan, engine.framing.input.get(),
                         engine.analysis.spectrum.get());
    if (mode.input_fir) apply_input_fir(engine.kernels, mode, engine.input_fir, engine.analysis);
    analyse_spectrum(engine.kernels, mode, engine.analysis);
    if (mode.variable_rate) {
        const FrameOutcome change =
            kwe_change_outcome(engine.kernels, mode, engine.analysis, engine.kwe, rule);
        if (change != FrameOutcome::coded) return change;
    }
    // The frame's fields, laid out in the payload; the KWE rate header byte stays in front of
    // it for the rate control to fill.
    FrameFields fields; // quantise_frame clears what the quantisers may leave unwritten
    quantise_frame(engine.kernels, mode, engine.scales, engine.tables, engine.analysis,
                   engine.groups, fields);
    put_frame(mode, fields, frame.subspan(static_cast<std::size_t>(mode.header_bytes)));
    engine.kwe.previous_silent = false;
    return FrameOutcome::coded;
}
