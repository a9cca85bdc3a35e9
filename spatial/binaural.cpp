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

// The response spectrum and hrir_samples, which receives the time-domain response.
bool allocate_spatial(DecoderState& engine) {
    engine.spatial.spectrum =
        fftw_array<fftw_complex>(static_cast<std::size_t>(engine.mode->spectrum_bins()));
    engine.spatial.samples = fftw_array<double>(kHrirMaxFrames);
    return engine.spatial.spectrum && engine.spatial.samples;
}

// Turns hrir_samples (hrir_length of them) into the scaled response spectrum. A response
// without a single nonzero sample would silence every frame: it is refused.
int prepare_response(DecoderState& engine) {
    const auto fft_size = static_cast<std::size_t>(engine.mode->fft_size());
    const auto used =
        std::min<std::size_t>(static_cast<std::size_t>(engine.spatial.length), fft_size);
    const std::span samples(engine.spatial.samples.get(), used);
    if (std::ranges::all_of(samples, [](double v) { return v == 0.0; }))
        return spatial_fail(engine, KW_ERR_HRIR_EMPTY);

    // The response zero-padded to the transform length, only for its one transform.
    const fftw_plan plan = shared_r2c_plan(engine.mode->fft_size());
    auto taps = fftw_array<double>(fft_size);
    if (plan == nullptr || !taps) return spatial_fail(engine, KW_ERR_NO_MEMORY);
    std::copy(samples.begin(), samples.end(), taps.get());
    fftw_execute_dft_r2c(plan, taps.get(), engine.spatial.spectrum.get());

    const double scale = kResponseScalePerFftSample * engine.mode->fft_size();
    auto response = spectrum_of(engine, engine.spatial.spectrum);
    for (int32_t k = 1; k < engine.mode->half_fft_size(); ++k) {
        response[k][0] /= scale;
        response[k][1] /= scale;
    }
    // The time-domain copy is done with.
    engine.spatial.samples.reset();
    return KW_OK;
}

} // namespace

int spatial_setup_from_file(DecoderState& engine, const char* path) {
    if (!allocate_spatial(engine)) return spatial_fail(engine, KW_ERR_NO_MEMORY);
    const int status = hrir_load(
        path, std::span<double, kHrirMaxFrames>(engine.spatial.samples.get(), kHrirMaxFrames),
        engine.spatial.length);
    if (status != KW_OK) return spatial_fail(engine, status);
    return prepare_response(engine);
}

int spatial_setup_from_samples(DecoderState& engine, std::span<const int16_t> response) {
    if (!allocate_spatial(engine)) return spatial_fail(engine, KW_ERR_NO_MEMORY);
    const std::size_t count = std::min<std::size_t>(response.size(), kHrirMaxFrames);
    std::fill_n(engine.spatial.samples.get(), kHrirMaxFrames, 0.0);
    std::copy_n(response.begin(), count, engine.spatial.samples.get());
    engine.spatial.length = static_cast<int32_t>(count);
    return prepare_response(engine);
}

void spatial_apply(DecoderState& engine) {
    multiply_spectrum(engine.kernels, engine.synthesis.spectrum.get(),
                      engine.spatial.spectrum.get(), engine.mode->half_fft_size());
}

void spatial_release(DecoderState& engine) {
    engine.spatial.samples.reset();
    engine.spatial.spectrum.reset();
}
