// Making and taking down an encoder's state: the mode's row and quantiser scales, the buffers of
// every stage, the shared forward plan, the input filter, the window and the phase steps.
#include <algorithm>

#include "encoder/encode_frame.h"
#include "encoder/encoder_state.h"

namespace {

// The buffers of every stage for the mode, zeroed, in the one order a carved block holds them.
void take_buffers(EncoderState& encoder, const ModeInfo& mode, BufferSource& source) {
    const auto n = static_cast<std::size_t>(mode.fft_size());
    const auto bins = static_cast<std::size_t>(mode.spectrum_bins());
    Framing& framing = encoder.framing;
    framing.window = source.take<double>(n);
    framing.memory = source.take<double>(static_cast<std::size_t>(mode.overlap));
    framing.input = source.take<double>(n);
    Analysis& analysis = encoder.analysis;
    analysis.spectrum = source.take<fftw_complex>(bins);
    analysis.magnitude = source.take<double>(bins);
    analysis.candidate = source.take<uint8_t>(bins);
    analysis.chosen = source.take<uint8_t>(bins);
    if (mode.group_coding()) {
        const auto groups = static_cast<std::size_t>(mode.group_count());
        encoder.groups.energy = source.take<double>(groups);
        encoder.groups.selected = source.take<uint8_t>(groups);
    }
    if (mode.variable_rate) {
        encoder.kwe.values = source.take<double>(bins);
        encoder.kwe.flags = source.take<uint8_t>(bins);
    }
    if (mode.input_fir) encoder.input_fir = source.take<fftw_complex>(bins);
}

int fail(EncoderState& encoder, int status) {
    encoder_release(encoder);
    return status;
}

} // namespace

std::size_t encoder_buffer_bytes(const ModeInfo& mode) {
    EncoderState counted;
    BufferSource counter = BufferSource::measure();
    take_buffers(counted, mode, counter);
    return counter.used();
}

int encoder_init(EncoderState& encoder, const ModeInfo& mode) {
    BufferSource heap = BufferSource::heap();
    return encoder_init(encoder, mode, heap);
}

int encoder_init(EncoderState& encoder, const ModeInfo& mode, BufferSource& source) {
    encoder_release(encoder);
    if (!row_is_consistent(mode) || !counts_within_limits(mode)) return KW_ERR_INVALID_ARGUMENT;
    encoder.mode = &mode;
    encoder.scales = code_scales(mode);
    encoder.kernels = choose_kernels();
    take_buffers(encoder, mode, source);
    if (!source.complete()) return fail(encoder, KW_ERR_NO_MEMORY);
    fill_window(mode, encoder.framing.window.get());
    encoder.forward_plan = shared_r2c_plan(mode.fft_size());
    if (encoder.forward_plan == nullptr) return fail(encoder, KW_ERR_NO_MEMORY);
    // The transform input is free until the first frame: the filter design pads its taps there.
    if (mode.input_fir && !design_fir(mode, encoder.input_fir.get(), encoder.framing.input.get()))
        return fail(encoder, filter_design_status(mode));
    encoder.tables = make_quantiser_tables(encoder.scales);
    encoder.ready = true;
    return KW_OK;
}

void encoder_release(EncoderState& encoder) {
    // The plan belongs to the process; the encoder only lets go of it.
    encoder = EncoderState{};
}
