// The benchmarks' shared set-up: the test signal, the 3D response and the streams over them.
// Everything here but Stream::step runs before or after the timed loops, never inside them.
#include "bench_support.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A small linear congruential generator: the noise must be the same on every machine.
class NoiseSource {
  public:
    // Uniform in [-1, 1).
    double next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0;
    }

  private:
    uint64_t state_ = 0x5eed;
};

} // namespace

std::vector<int16_t> voiced_signal(int32_t sample_rate, double seconds) {
    constexpr int kHarmonics = 8;
    constexpr double kLevel = 9000.0;
    constexpr double kNoiseLevel = 150.0;
    const auto count = static_cast<std::size_t>(seconds * sample_rate);
    const double nyquist = 0.5 * sample_rate;
    std::vector<int16_t> samples(count);
    NoiseSource noise;
    double phase = 0.0; // of the fundamental, in cycles
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / sample_rate;
        // The pitch glides between 120 and 220 Hz over four seconds.
        const double pitch = 170.0 + 50.0 * std::sin(kTwoPi * 0.25 * t);
        phase += pitch / sample_rate;
        phase -= std::floor(phase);
        double value = 0.0;
        for (int h = 1; h <= kHarmonics && h * pitch < 0.9 * nyquist; ++h)
            value += std::sin(kTwoPi * h * phase + 0.7 * h) / h;
        value = kLevel * value / 2.0 + kNoiseLevel * noise.next();
        samples[n] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return samples;
}

std::span<const int16_t> bench_response() {
    static const std::vector<int16_t> response = [] {
        std::vector<int16_t> taps(128);
        for (std::size_t k = 0; k < taps.size(); ++k)
            taps[k] = static_cast<int16_t>(24000.0 * std::exp(-0.05 * k) * std::cos(0.9 * k));
        return taps;
    }();
    return response;
}

Stream::Stream(kw_mode mode, const std::vector<int16_t>& signal) : signal_(signal) {
    kw_mode_get_info(mode, &info_);
    kw_encoder* encoder = nullptr;
    kw_decoder* decoder = nullptr;
    kw_encoder_create(mode, &encoder);
    const auto response = bench_response();
    kw_decoder_create_with_hrir(mode, response.data(), response.size(), &decoder);
    encoder_.reset(encoder);
    decoder_.reset(decoder);
    frame_.resize(info_.bytes_per_frame);
    decoded_.resize(info_.samples_per_frame);
}

int Stream::step() {
    const std::size_t samples = info_.samples_per_frame;
    if (position_ + samples > signal_.size()) position_ = 0;
    const int16_t* pcm = signal_.data() + position_;
    position_ += samples;
    const int bytes = kw_encode(encoder_.get(), pcm, samples, frame_.data(), frame_.size());
    if (bytes > 0) {
        kw_decode(decoder_.get(), frame_.data(), static_cast<std::size_t>(bytes), decoded_.data(),
                  decoded_.size());
    } else if (info_.variable_rate != 0) {
        kw_conceal(decoder_.get(), decoded_.data(), decoded_.size());
    }
    return bytes;
}

} // namespace bench
