// Making and taking down an encoder's state: the mode's row and quantiser scales, the buffers of
// every stage, the shared forward plan, the input filter, the window and the phase steps.
#include <algorithm>

#include "encoder/encode_frame.h"
#include "encoder/encoder_state.h"

namespace {

// The buffers of every stage for the mode, zeroed; false when any is missing.
bool allocate(EncoderState& encoder, const ModeInfo& mode) {
    const auto n = static_cast<std::size_t>(mode.fft_size());
    const auto bins = static_cast<std::size_t>(mode.spectrum_bins());
    Framing& framing = encoder.framing;
    framing.window = make_window(mode);
    framing.memory = fftw_array<double>(static_cast<std::size_t>(mode.overlap));
    framing.input = fftw_array<double>(n);
    if (!framing.window || !framing.memory || !framing.input) return false;
    Analysis& analysis = encoder.analysis;
    analysis.spectrum = fftw_array<fftw_complex>(bins);
    analysis.magnitude = fftw_array<double>(bins);
    analysis.candidate = fftw_array<uint8_t>(bins);
    analysis.chosen = fftw_array<uint8_t>(bins);
    if (!analysis.spectrum || !analysis.magnitude || !analysis.candidate || !analysis.chosen)
        return false;
    if (mode.group_coding()) {
        const auto groups = static_cast<std::size_t>(mode.group_count());
        encoder.groups.energy = fftw_array<double>(groups);
        encoder.groups.selected = fftw_array<uint8_t>(groups);
        if (!encoder.groups.energy || !encoder.groups.selected) return false;
    }
    if (mode.variable_rate) {
        encoder.kwe.values = fftw_array<double>(bins);
        encoder.kwe.flags = fftw_array<uint8_t>(bins);
        if (!encoder.kwe.values || !encoder.kwe.flags) return false;
    }
    return true;
}

int fail(EncoderState& encoder, int status) {
    encoder_release(encoder);
    return status;
}

} // namespace

int encoder_init(EncoderState& encoder, const ModeInfo& mode) {
    encoder_release(encoder);
    if (!counts_within_limits(mode)) return KW_ERR_INVALID_ARGUMENT;
    encoder.mode = &mode;
    encoder.scales = code_scales(mode);
    encoder.kernels = choose_kernels();
    if (!allocate(encoder, mode)) return fail(encoder, KW_ERR_NO_MEMORY);
    encoder.forward_plan = shared_r2c_plan(mode.fft_size());
    if (encoder.forward_plan == nullptr) return fail(encoder, KW_ERR_NO_MEMORY);
    if (mode.input_fir) {
        encoder.input_fir = design_fir(mode);
        if (!encoder.input_fir) return fail(encoder, filter_design_status(mode));
    }
    prepare_encoder(encoder);
    encoder.ready = true;
    return KW_OK;
}

void encoder_release(EncoderState& encoder) {
    // The plan belongs to the process; the encoder only lets go of it.
    encoder = EncoderState{};
}
