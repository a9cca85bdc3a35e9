// Making and taking down a decoder's state: the mode's row and quantiser scales, the code tables,
// the synthesis buffers with the shared inverse plan and the window, the output filters and the
// concealment's memory (the KWE copy, or the KWA history with the shared forward plan). The 3D
// response is set up afterwards (spatial/).
#include <algorithm>
#include <cmath>

#include "decoder/decoder_state.h"

namespace {

// The buffers of every stage for the mode, zeroed, in the one order a carved block holds them.
void take_buffers(DecoderState& decoder, const ModeInfo& mode, BufferSource& source) {
    const auto n = static_cast<std::size_t>(mode.fft_size());
    const auto bins = static_cast<std::size_t>(mode.spectrum_bins());
    Synthesis& synthesis = decoder.synthesis;
    synthesis.spectrum = source.take<fftw_complex>(bins);
    synthesis.output = source.take<double>(n);
    synthesis.window = source.take<double>(n);
    synthesis.tail = source.take<double>(static_cast<std::size_t>(mode.overlap));
    if (mode.variable_rate) {
        decoder.kwe_conceal.saved = source.take<double>(n);
    } else {
        KwaConcealment& conceal = decoder.kwa_conceal;
        for (FftwArray<double>& frame : conceal.history)
            frame = source.take<double>(n);
        conceal.spectrum = source.take<fftw_complex>(bins);
        conceal.phase_step = source.take<fftw_complex>(bins);
        conceal.older_spectrum = source.take<fftw_complex>(bins);
        conceal.transform_input = source.take<fftw_complex>(bins);
    }
    if (mode.output_fir) decoder.filters.fir = source.take<fftw_complex>(bins);
}

int fail(DecoderState& decoder, int status) {
    decoder_release(decoder);
    return status;
}

void build_code_tables(const ModeInfo& mode, const CodeScales& scales, CodeTables& tables) {
    for (uint32_t code = 0; code < kCodeTableSize; ++code) {
        tables.peak_level[code] = peak_code_level(mode, scales, code);
        const double angle = phase_code_angle(mode, scales, code);
        tables.phase_cos[code] = std::cos(angle);
        tables.phase_sin[code] = std::sin(angle);
        tables.group_value[code] = group_code_level(scales, code) * mode.quantiser->spectrum_gain;
    }
}

} // namespace

std::size_t decoder_buffer_bytes(const ModeInfo& mode) {
    DecoderState counted;
    BufferSource counter = BufferSource::measure();
    take_buffers(counted, mode, counter);
    return counter.used();
}

int decoder_init(DecoderState& decoder, const ModeInfo& mode) {
    BufferSource heap = BufferSource::heap();
    return decoder_init(decoder, mode, heap);
}

int decoder_init(DecoderState& decoder, const ModeInfo& mode, BufferSource& source) {
    decoder_release(decoder);
    if (!row_is_consistent(mode) || !counts_within_limits(mode)) return KW_ERR_INVALID_ARGUMENT;
    decoder.mode = &mode;
    decoder.scales = code_scales(mode);
    decoder.kernels = choose_kernels();
    take_buffers(decoder, mode, source);
    if (!source.complete()) return fail(decoder, KW_ERR_NO_MEMORY);
    fill_window(mode, decoder.synthesis.window.get());
    decoder.synthesis.inverse_plan = shared_c2r_plan(mode.fft_size());
    if (decoder.synthesis.inverse_plan == nullptr) return fail(decoder, KW_ERR_NO_MEMORY);
    if (!mode.variable_rate) {
        decoder.kwa_conceal.forward_plan = shared_r2c_plan(mode.fft_size());
        if (decoder.kwa_conceal.forward_plan == nullptr) return fail(decoder, KW_ERR_NO_MEMORY);
    }
    // The transform output is free until the first frame: the filter design pads its taps there.
    if (mode.output_fir &&
        !design_fir(mode, decoder.filters.fir.get(), decoder.synthesis.output.get()))
        return fail(decoder, filter_design_status(mode));
    if (mode.output_lowpass) {
        const LowpassCoefficients lowpass = design_lowpass(mode);
        decoder.filters.lowpass_b0 = lowpass.b0;
        decoder.filters.lowpass_a1 = lowpass.a1;
    }
    build_code_tables(mode, decoder.scales, decoder.tables);
    decoder.ready = true;
    return KW_OK;
}

void decoder_release(DecoderState& decoder) {
    // The plan belongs to the process; the decoder only lets go of it.
    decoder = DecoderState{};
}

void overlap_reset(const ModeInfo& mode, Synthesis& synthesis) {
    if (synthesis.tail) std::fill_n(synthesis.tail.get(), mode.overlap, 0.0);
}

void lowpass_reset(const ModeInfo& mode, OutputFilters& filters) {
    if (mode.output_lowpass) filters.lowpass_state = 0.0;
}
