// Binaural step of the 3D modes: the response read from hrir.wav is turned into a scaled spectrum
// once per configuration, and every decoded frame's spectrum is multiplied by it bin by bin before
// the inverse FFT. DC and Nyquist are dropped, the mono output stays mono.
#include <algorithm>
#include <span>

#include "decoder/decoder_state.h"
#include "spatial/spatial.h"

namespace {

// The response enters as raw 16-bit values; 8 x fft_size brings a full-scale impulse to a gain of
// about 4/3 after the decoder's unnormalised inverse FFT.
constexpr double kResponseScalePerFftSample = 8.0;

int spatial_fail(DecoderState& engine, int status) {
    spatial_release(engine);
    return status;
}

std::span<fftw_complex> spectrum_of(DecoderState& engine, ComplexArray& array) {
    return {array.get(), static_cast<std::size_t>(engine.mode->spectrum_bins())};
}

// The response's buffers, in the one order a carved block holds them: its spectrum, the
// time-domain samples and the zero-padded copy of its one transform. The spectrum alone is kept.
struct SpatialBuffers {
    FftwArray<double> taps;
};

SpatialBuffers take_spatial(DecoderState& engine, const ModeInfo& mode, BufferSource& source,
                            bool zeroed = true) {
    engine.spatial.spectrum =
        source.take<fftw_complex>(static_cast<std::size_t>(mode.spectrum_bins()), zeroed);
    engine.spatial.samples = source.take<double>(kHrirMaxFrames);
    return {.taps = source.take<double>(static_cast<std::size_t>(mode.fft_size()))};
}

// Turns hrir_samples (hrir_length of them) into the scaled response spectrum. A response
// without a single nonzero sample would silence every frame: it is refused.
int prepare_response(DecoderState& engine, SpatialBuffers& buffers) {
    const auto fft_size = static_cast<std::size_t>(engine.mode->fft_size());
    const auto used =
        std::min<std::size_t>(static_cast<std::size_t>(engine.spatial.length), fft_size);
    const std::span samples(engine.spatial.samples.get(), used);
    if (std::ranges::all_of(samples, [](double v) { return v == 0.0; }))
        return spatial_fail(engine, KW_ERR_HRIR_EMPTY);

    const fftw_plan plan = shared_r2c_plan(engine.mode->fft_size());
    if (plan == nullptr) return spatial_fail(engine, KW_ERR_NO_MEMORY);
    std::copy(samples.begin(), samples.end(), buffers.taps.get());
    fftw_execute_dft_r2c(plan, buffers.taps.get(), engine.spatial.spectrum.get());

    const double scale = kResponseScalePerFftSample * engine.mode->fft_size();
    auto response = spectrum_of(engine, engine.spatial.spectrum);
    for (int32_t k = 1; k < engine.mode->half_fft_size(); ++k) {
        response[k][0] /= scale;
        response[k][1] /= scale;
    }
    // The time-domain copies are done with.
    engine.spatial.samples.reset();
    buffers.taps.reset();
    return KW_OK;
}

} // namespace

std::size_t spatial_buffer_bytes(const ModeInfo& mode) {
    DecoderState counted;
    BufferSource counter = BufferSource::measure();
    take_spatial(counted, mode, counter);
    return counter.used();
}

int spatial_setup_from_file(DecoderState& engine, const char* path) {
    BufferSource heap = BufferSource::heap();
    return spatial_setup_from_file(engine, path, heap);
}

int spatial_setup_from_samples(DecoderState& engine, std::span<const int16_t> response) {
    BufferSource heap = BufferSource::heap();
    return spatial_setup_from_samples(engine, response, heap);
}

int spatial_setup_from_file(DecoderState& engine, const char* path, BufferSource& source) {
    SpatialBuffers buffers = take_spatial(engine, *engine.mode, source);
    if (!source.complete()) return spatial_fail(engine, KW_ERR_NO_MEMORY);
    const int status = hrir_load(
        path, std::span<double, kHrirMaxFrames>(engine.spatial.samples.get(), kHrirMaxFrames),
        engine.spatial.length);
    if (status != KW_OK) return spatial_fail(engine, status);
    return prepare_response(engine, buffers);
}

int spatial_setup_from_samples(DecoderState& engine, std::span<const int16_t> response,
                               BufferSource& source) {
    SpatialBuffers buffers = take_spatial(engine, *engine.mode, source);
    if (!source.complete()) return spatial_fail(engine, KW_ERR_NO_MEMORY);
    const std::size_t count = std::min<std::size_t>(response.size(), kHrirMaxFrames);
    std::fill_n(engine.spatial.samples.get(), kHrirMaxFrames, 0.0);
    std::copy_n(response.begin(), count, engine.spatial.samples.get());
    engine.spatial.length = static_cast<int32_t>(count);
    return prepare_response(engine, buffers);
}

void spatial_reattach(DecoderState& engine, BufferSource& source) {
    take_spatial(engine, *engine.mode, source, false);
    engine.spatial.samples.reset();
}

void spatial_apply(DecoderState& engine) {
    multiply_spectrum(engine.kernels, engine.synthesis.spectrum.get(),
                      engine.spatial.spectrum.get(), engine.mode->half_fft_size());
}

void spatial_release(DecoderState& engine) {
    engine.spatial.samples.reset();
    engine.spatial.spectrum.reset();
}
