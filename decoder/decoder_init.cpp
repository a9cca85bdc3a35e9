// Making and taking down a decoder's state: the mode's row and quantiser scales, the code tables,
// the synthesis buffers with the shared inverse plan and the window, the output filters and the
// concealment's memory (the KWE copy, or the KWA history with the shared forward plan). The 3D
// response is set up afterwards (spatial/).
#include <algorithm>
#include <cmath>

#include "decoder/decoder_state.h"

namespace {

bool allocate(DecoderState& decoder, const ModeInfo& mode) {
    const auto n = static_cast<std::size_t>(mode.fft_size());
    Synthesis& synthesis = decoder.synthesis;
    synthesis.spectrum = fftw_array<fftw_complex>(static_cast<std::size_t>(mode.spectrum_bins()));
    synthesis.output = fftw_array<double>(n);
    synthesis.window = make_window(mode);
    synthesis.tail = fftw_array<double>(static_cast<std::size_t>(mode.overlap));
    if (!synthesis.spectrum || !synthesis.output || !synthesis.window || !synthesis.tail)
        return false;
    if (mode.variable_rate) {
        decoder.conceal.saved = fftw_array<double>(n);
        return decoder.conceal.saved != nullptr;
    }
    KwaConcealment& conceal = decoder.kwa_conceal;
    const auto bins = static_cast<std::size_t>(mode.spectrum_bins());
    for (FftwArray<double>& frame : conceal.history)
        frame = fftw_array<double>(n);
    conceal.spectrum = fftw_array<fftw_complex>(bins);
    conceal.phase_step = fftw_array<fftw_complex>(bins);
    return conceal.history[0] && conceal.history[1] && conceal.spectrum && conceal.phase_step;
}

int fail(DecoderState& decoder, int status) {
    decoder_release(decoder);
    return status;
}

} // namespace

void build_code_tables(DecoderState& decoder) {
    const ModeInfo& mode = *decoder.mode;
    CodeTables& tables = decoder.tables;
    for (uint32_t code = 0; code < kCodeTableSize; ++code) {
        tables.peak_level[code] = peak_code_level(mode, decoder.scales, code);
        const double angle = phase_code_angle(mode, decoder.scales, code);
        tables.phase_cos[code] = std::cos(angle);
        tables.phase_sin[code] = std::sin(angle);
        tables.group_level[code] = group_code_level(decoder.scales, code);
    }
}

int decoder_init(DecoderState& decoder, const ModeInfo& mode) {
    decoder_release(decoder);
    if (!counts_within_limits(mode)) return KW_ERR_INVALID_ARGUMENT;
    decoder.mode = &mode;
    decoder.scales = code_scales(mode);
    decoder.kernels = choose_kernels();
    if (!allocate(decoder, mode)) return fail(decoder, KW_ERR_NO_MEMORY);
    decoder.synthesis.inverse_plan = shared_c2r_plan(mode.fft_size());
    if (decoder.synthesis.inverse_plan == nullptr) return fail(decoder, KW_ERR_NO_MEMORY);
    if (!mode.variable_rate) {
        decoder.kwa_conceal.forward_plan = shared_r2c_plan(mode.fft_size());
        if (decoder.kwa_conceal.forward_plan == nullptr) return fail(decoder, KW_ERR_NO_MEMORY);
    }
    if (mode.output_fir) {
        decoder.filters.fir = design_fir(mode);
        if (!decoder.filters.fir) return fail(decoder, filter_design_status(mode));
    }
    if (mode.output_lowpass) {
        const LowpassCoefficients lowpass = design_lowpass(mode);
        decoder.filters.lowpass_b0 = lowpass.b0;
        decoder.filters.lowpass_a1 = lowpass.a1;
    }
    build_code_tables(decoder);
    decoder.ready = true;
    return KW_OK;
}

void decoder_release(DecoderState& decoder) {
    // The plan belongs to the process; the decoder only lets go of it.
    decoder = DecoderState{};
}

void decoder_overlap_reset(DecoderState& decoder) {
    if (decoder.synthesis.tail)
        std::fill_n(decoder.synthesis.tail.get(), decoder.mode->overlap, 0.0);
}

void lowpass_reset(DecoderState& decoder) {
    if (decoder.mode != nullptr && decoder.mode->output_lowpass)
        decoder.filters.lowpass_state = 0.0;
}
