// Design of the fixed conditioning filters of the 8 kHz modes: the 156-tap FIR turned into a
// frequency response once per object (the encoder's input filter, and the KWA8V6 decoder's
// output filter), and the one-pole 3 kHz low-pass of the low-rate decoders.
#include "engine/shared_dsp.h"

#include <algorithm>
#include <cmath>

constexpr std::array<double, kFirTapCount> fir_taps = {
    0.445651,  -0.067161, -0.399779, -0.204052, -0.116012, 0.037295,  0.087390,  0.104088,
    0.077870,  0.053150,  0.023256,  0.008227,  0.000316,  0.001940,  0.004631,  -0.000713,
    -0.003866, -0.007453, -0.011206, -0.010320, -0.011344, -0.005345, -0.003364, -0.001533,
    -0.003264, -0.002365, -0.002630, -0.001813, -0.001708, -0.000045, 0.001985,  0.001365,
    0.000407,  0.000064,  -0.000007, 0.001172,  0.000454,  0.001754,  0.001959,  0.002148,
    0.000446,  0.000080,  -0.000131, 0.000325,  -0.000118, -0.000141, 0.000667,  0.000480,
    -0.000450, -0.001116, -0.001299, -0.000208, -0.000598, -0.000241, -0.000117, 0.000588,
    -0.000117, -0.000450, -0.000475, 0.000493,  0.000698,  0.000337,  0.000496,  0.000613,
    0.000290,  -0.000152, -0.000521, 0.000581,  0.000635,  0.000593,  -0.000024, 0.000294,
    -0.000100, -0.000460, -0.000922, -0.000259, 0.000140,  -0.000472, 0.000588,  0.001611,
    0.000140,  -0.001721, -0.002363, -0.002238, -0.001453, -0.000586, 0.000137,  0.000576,
    0.000804,  0.000850,  0.000819,  0.000732,  0.000682,  0.000600,  0.000512,  0.000382,
    0.000261,  0.000143,  0.000051,  -0.000028, -0.000069, -0.000092, -0.000104, -0.000129,
    -0.000138, -0.000142, -0.000129, -0.000125, -0.000104, -0.000084, -0.000060, -0.000051,
    -0.000042, -0.000035, -0.000014, -0.000002, 0.000013,  0.000024,  0.000033,  0.000032,
    0.000026,  0.000023,  0.000023,  0.000018,  0.000018,  0.000011,  0.000012,  0.000003,
    -0.000005, -0.000011, -0.000010, -0.000008, -0.000010, -0.000010, -0.000006, -0.000003,
    -0.000001, 0.000000,  0.000007,  0.000013,  0.000014,  0.000014,  0.000018,  0.000018,
    0.000014,  0.000015,  0.000016,  0.000016,  0.000013,  0.000012,  0.000010,  0.000005,
    -0.000003, -0.000008, -0.000011, -0.000011,
};

namespace {

constexpr double kFirGainDivisor = 0.75;
constexpr double kLowpassCutoffHz = 3000.0;

} // namespace

// The taps are zero-padded to the transform length only for the one transform of the design.
bool design_fir(const ModeInfo& mode, fftw_complex* response, double* scratch) {
    if (mode.sample_rate != kFilterRate) return false;
    const fftw_plan plan = shared_r2c_plan(mode.fft_size());
    if (plan == nullptr) return false;
    const auto n = static_cast<std::size_t>(mode.fft_size());
    std::fill_n(scratch, n, 0.0);
    std::copy(fir_taps.begin(), fir_taps.end(), scratch);
    fftw_execute_dft_r2c(plan, scratch, response);
    std::fill_n(scratch, n, 0.0);
    // DC and Nyquist keep their raw values: the spectral multiplication never uses them.
    for (int32_t k = 1; k < mode.half_fft_size(); ++k) {
        response[k][0] /= kFirGainDivisor;
        response[k][1] /= kFirGainDivisor;
    }
    return true;
}

ComplexArray design_fir(const ModeInfo& mode) {
    auto taps = fftw_array<double>(static_cast<std::size_t>(mode.fft_size()));
    auto response = fftw_array<fftw_complex>(static_cast<std::size_t>(mode.spectrum_bins()));
    if (!taps || !response || !design_fir(mode, response.get(), taps.get())) return nullptr;
    return response;
}

LowpassCoefficients design_lowpass(const ModeInfo& mode) {
    const double d = std::exp(-kEngineTwoPi * kLowpassCutoffHz / mode.sample_rate);
    return {.b0 = 1.0 - d, .a1 = -d};
}

int filter_design_status(const ModeInfo& mode) {
    return mode.sample_rate != kFilterRate ? KW_ERR_INVALID_ARGUMENT : KW_ERR_NO_MEMORY;
}
