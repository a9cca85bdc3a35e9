// Binaural step of the 3D modes: the response read from hrir.wav is turned into a scaled spectrum
// once per configuration, and every decoded frame's spectrum is multiplied by it bin by bin before
// the inverse FFT. DC and Nyquist are dropped, the mono output stays mono.
#include <algorithm>
#include <span>

#include "spatial/spatial.h"

namespace {

// The response enters as raw 16-bit values; 8 x fft_size brings a full-scale impulse to a gain of
// about 4/3 after the decoder's unnormalised inverse FFT.
constexpr double kResponseScalePerFftSample = 8.0;

int spatial_fail(SpatialResponse& response, int status) {
    spatial_release(response);
    return status;
}

// The response's buffers, in the one order a carved block holds them: its spectrum, the
// time-domain samples and the zero-padded copy of its one transform. The spectrum alone is kept.
struct SpatialBuffers {
    FftwArray<double> taps;
};

SpatialBuffers take_spatial(const ModeInfo& mode, SpatialResponse& response, BufferSource& source,
                            bool zeroed = true) {
    response.spectrum =
        source.take<fftw_complex>(static_cast<std::size_t>(mode.spectrum_bins()), zeroed);
    response.samples = source.take<double>(kHrirMaxFrames);
    return {.taps = source.take<double>(static_cast<std::size_t>(mode.fft_size()))};
}

// Turns the response's samples (length of them) into its scaled spectrum. A response without a
// single nonzero sample would silence every frame: it is refused.
int prepare_response(const ModeInfo& mode, SpatialResponse& response, SpatialBuffers& buffers) {
    const auto fft_size = static_cast<std::size_t>(mode.fft_size());
    const auto used = std::min<std::size_t>(static_cast<std::size_t>(response.length), fft_size);
    const std::span samples(response.samples.get(), used);
    if (std::ranges::all_of(samples, [](double v) { return v == 0.0; }))
        return spatial_fail(response, KW_ERR_HRIR_EMPTY);

    const fftw_plan plan = shared_r2c_plan(mode.fft_size());
    if (plan == nullptr) return spatial_fail(response, KW_ERR_NO_MEMORY);
    std::copy(samples.begin(), samples.end(), buffers.taps.get());
    fftw_execute_dft_r2c(plan, buffers.taps.get(), response.spectrum.get());

    const double scale = kResponseScalePerFftSample * mode.fft_size();
    for (int32_t k = 1; k < mode.half_fft_size(); ++k) {
        response.spectrum[k][0] /= scale;
        response.spectrum[k][1] /= scale;
    }
    // The time-domain copies are done with.
    response.samples.reset();
    buffers.taps.reset();
    return KW_OK;
}

} // namespace

std::size_t spatial_buffer_bytes(const ModeInfo& mode) {
    SpatialResponse counted;
    BufferSource counter = BufferSource::measure();
    take_spatial(mode, counted, counter);
    return counter.used();
}

int spatial_setup_from_file(const ModeInfo& mode, SpatialResponse& response, const char* path) {
    BufferSource heap = BufferSource::heap();
    return spatial_setup_from_file(mode, response, path, heap);
}

int spatial_setup_from_samples(const ModeInfo& mode, SpatialResponse& response,
                               std::span<const int16_t> samples) {
    BufferSource heap = BufferSource::heap();
    return spatial_setup_from_samples(mode, response, samples, heap);
}

int spatial_setup_from_file(const ModeInfo& mode, SpatialResponse& response, const char* path,
                            BufferSource& source) {
    SpatialBuffers buffers = take_spatial(mode, response, source);
    if (!source.complete()) return spatial_fail(response, KW_ERR_NO_MEMORY);
    const int status =
        hrir_load(path, std::span<double, kHrirMaxFrames>(response.samples.get(), kHrirMaxFrames),
                  response.length);
    if (status != KW_OK) return spatial_fail(response, status);
    return prepare_response(mode, response, buffers);
}

int spatial_setup_from_samples(const ModeInfo& mode, SpatialResponse& response,
                               std::span<const int16_t> samples, BufferSource& source) {
    SpatialBuffers buffers = take_spatial(mode, response, source);
    if (!source.complete()) return spatial_fail(response, KW_ERR_NO_MEMORY);
    const std::size_t count = std::min<std::size_t>(samples.size(), kHrirMaxFrames);
    std::fill_n(response.samples.get(), kHrirMaxFrames, 0.0);
    std::copy_n(samples.begin(), count, response.samples.get());
    response.length = static_cast<int32_t>(count);
    return prepare_response(mode, response, buffers);
}

void spatial_reattach(const ModeInfo& mode, SpatialResponse& response, BufferSource& source) {
    take_spatial(mode, response, source, false);
    response.samples.reset();
}

void spatial_apply(const Kernels& kernels, const ModeInfo& mode, const SpatialResponse& response,
                   fftw_complex* spectrum) {
    multiply_spectrum(kernels, spectrum, response.spectrum.get(), mode.half_fft_size());
}

void spatial_release(SpatialResponse& response) {
    response.samples.reset();
    response.spectrum.reset();
}
