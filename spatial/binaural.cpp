// Binaural step of the 3D modes: the response read from hrir.wav is turned into a scaled spectrum
// once per configuration, and every decoded frame's spectrum is multiplied by it bin by bin before
// the inverse FFT. DC and Nyquist are dropped, the mono output stays mono.
#include <algorithm>
#include <span>

#include <pj/errno.h>

#include "engine/engine_state.h"
#include "spatial/spatial.h"

namespace {

// The response enters as raw 16-bit values; 8 x fft_size brings a full-scale impulse to a gain of
// about 4/3 after the decoder's unnormalised inverse FFT.
constexpr double kResponseScalePerFftSample = 8.0;

int32_t spatial_fail(pj_status_t reason) {
    if (reason != PJ_SUCCESS) engine.init_status = reason;
    spatial_release();
    return 0;
}

std::span<fftw_complex> spectrum_of(ComplexArray& array) {
    return {array.get(), static_cast<std::size_t>(engine.spectrum_bins)};
}

} // namespace

int32_t spatial_setup() {
    const auto fft_size = static_cast<std::size_t>(engine.fft_size);
    const auto bins = static_cast<std::size_t>(engine.spectrum_bins);
    engine.hrir_taps = fftw_array<double>(fft_size);
    engine.spatial_work = fftw_array<fftw_complex>(bins);
    engine.hrir_response = fftw_array<fftw_complex>(bins);
    if (!engine.hrir_taps || !engine.spatial_work || !engine.hrir_response)
        return spatial_fail(PJ_ENOMEM);
    engine.hrir_plan.reset(fftw_plan_dft_r2c_1d(engine.fft_size, engine.hrir_taps.get(),
                                                engine.hrir_response.get(), FFTW_ESTIMATE));
    if (!engine.hrir_plan) return spatial_fail(PJ_ENOMEM);
    engine.hrir_samples = fftw_array<double>(kHrirMaxFrames);
    if (!engine.hrir_samples) return spatial_fail(PJ_ENOMEM);
    // hrir_load records why it refused the file.
    if (hrir_load(engine.hrir_samples.get()) == 0) return spatial_fail(PJ_SUCCESS);

    const std::span taps(engine.hrir_taps.get(), fft_size);
    const auto used = std::min<std::size_t>(static_cast<std::size_t>(engine.hrir_length), fft_size);
    std::fill(taps.begin(), taps.end(), 0.0);
    std::copy_n(engine.hrir_samples.get(), used, taps.begin());
    fftw_execute(engine.hrir_plan.get());

    const double scale = kResponseScalePerFftSample * engine.fft_size;
    auto response = spectrum_of(engine.hrir_response);
    for (int32_t k = 1; k < engine.half_fft_size; ++k) {
        response[k][0] /= scale;
        response[k][1] /= scale;
    }
    // The plan stays until release but is never run again; the time-domain copies are done with.
    engine.hrir_samples.reset();
    engine.hrir_taps.reset();
    return 1;
}

void spatial_apply() {
    multiply_spectrum(engine.synthesis_spectrum.get(), engine.spatial_work.get(),
                      engine.hrir_response.get());
}

void spatial_release() {
    engine.hrir_samples.reset();
    engine.hrir_taps.reset();
    engine.spatial_work.reset();
    engine.hrir_response.reset();
    engine.hrir_plan.reset();
}
