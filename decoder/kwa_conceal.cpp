// KWA concealment: a lost frame is rebuilt in the transform domain from the spectra of the last two
// decoded frames (each bin keeps its level and turns on by the phase step it took between them),
// faded over consecutive losses and played through the normal overlap-add and post-filters, whose
// window blends it with the frames on either side.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "decoder/decode_frame.h"
#include "decoder/decoder_state.h"
#include "decoder/synthesis.h"

namespace {

// The level of the n-th lost frame in a row relative to the frame before it: the first keeps
// the level of the last decoded frame, later ones fade, and from kSilentAfter on the decoder is
// silent until a frame arrives.
constexpr std::array<double, 8> kFadePerLoss = {0.8, 0.6, 0.5, 0.45, 0.4, 0.35, 0.3, 0.2};
constexpr uint32_t kSilentAfter = kFadePerLoss.size();

// Bins weaker than this (in the transform's unnormalised scale) carry no phase worth measuring.
constexpr double kMeasurableEnergy = 1e-6;

std::complex<double>* complex_of(fftw_complex* bins) {
    return reinterpret_cast<std::complex<double>*>(bins);
}

// The phase step of a bin whose two frames do not both show it: none in the modes that send no
// phases (their decoder gives every bin the same phase each frame), otherwise the step of a tone
// at the bin's centre frequency over one frame.
std::complex<double> nominal_step(const ModeInfo& mode, int32_t bin) {
    if (mode.phased_peak_count == 0) return 1.0;
    const double turn = 2.0 * kEnginePi * bin * mode.frame_length / mode.fft_size();
    return {std::cos(turn), std::sin(turn)};
}

// Measures each bin's phase step between the two frames in the history (or takes the nominal
// one) and leaves the newest frame's spectrum, in the scale the inverse transform takes, in
// conceal.spectrum.
void start_loss(const ModeInfo& mode, KwaConcealment& conceal) {
    const int32_t bins = mode.spectrum_bins();
    std::complex<double>* newest = complex_of(conceal.spectrum.get());
    std::complex<double>* step = complex_of(conceal.phase_step.get());
    if (conceal.frames_in_history == 0) {
        std::fill_n(newest, bins, 0.0);
        std::fill_n(step, bins, 1.0);
        return;
    }
    fftw_execute_dft_r2c(conceal.forward_plan, conceal.history[conceal.latest].get(),
                         conceal.spectrum.get());
    const bool measured = conceal.frames_in_history >= 2;
    std::complex<double>* older = complex_of(conceal.older_spectrum.get());
    if (measured)
        fftw_execute_dft_r2c(conceal.forward_plan, conceal.history[1 - conceal.latest].get(),
                             conceal.older_spectrum.get());
    const double scale = 1.0 / mode.fft_size();
    for (int32_t k = 0; k < bins; ++k) {
        const std::complex<double> turn = measured ? newest[k] * std::conj(older[k]) : 0.0;
        const double energy = std::abs(turn);
        step[k] = energy > kMeasurableEnergy ? turn / energy : nominal_step(mode, k);
        newest[k] *= scale;
    }
}

// Advances the continued spectrum by one frame at the level of the n-th loss and leaves a copy
// in the transform input, which the inverse transform destroys.
void advance_spectrum(const ModeInfo& mode, KwaConcealment& conceal, double fade) {
    const int32_t bins = mode.spectrum_bins();
    std::complex<double>* spectrum = complex_of(conceal.spectrum.get());
    const std::complex<double>* step = complex_of(conceal.phase_step.get());
    for (int32_t k = 0; k < bins; ++k)
        spectrum[k] *= step[k] * fade;
    std::copy_n(spectrum, bins, complex_of(conceal.transform_input.get()));
}

} // namespace

double* kwa_conceal_next_history(KwaConcealment& conceal) {
    return conceal.history[1 - conceal.latest].get();
}

void kwa_conceal_frame_decoded(KwaConcealment& conceal) {
    conceal.latest = 1 - conceal.latest;
    // After a loss the frame before it in the history is not its neighbour. Its return is
    // smoothed by the overlap-add, which blends it with the tail of the last concealed frame.
    conceal.frames_in_history =
        conceal.lost_count > 0 ? 1 : std::min(conceal.frames_in_history + 1, 2);
    conceal.lost_count = 0;
}

void kwa_conceal_note_gap(KwaConcealment& conceal) {
    conceal.frames_in_history = 0;
}

void kwa_conceal(DecoderState& engine, std::span<int16_t> out) {
    KwaConcealment& conceal = engine.kwa_conceal;
    if (!engine.ready || conceal.forward_plan == nullptr) return;
    const ModeInfo& mode = *engine.mode;
    if (conceal.lost_count == 0) start_loss(mode, conceal);
    const double fade = conceal.lost_count < kSilentAfter ? kFadePerLoss[conceal.lost_count] : 0.0;
    advance_spectrum(mode, conceal, fade);
    // The output filter and the binaural response are in the decoded frames already.
    double* raw = engine.synthesis.output.get();
    fftw_execute_dft_c2r(engine.synthesis.inverse_plan, conceal.transform_input.get(), raw);
    finish_frame(engine, raw, out);
    if (conceal.lost_count < kSilentAfter) conceal.lost_count += 1;
}
