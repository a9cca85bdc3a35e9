// The benchmarks' shared set-up: framework pool and test signal.
// Everything here runs before or after the timed loops, never inside them.
#include "bench_support.h"

#include <algorithm>
#include <cmath>

#include <pj/types.h>

namespace bench {

namespace {

pj_caching_pool caching_pool;
pj_pool_t* pool = nullptr;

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

pj_pool_t* bench_pool() {
    return pool;
}

bool bench_start() {
    if (pj_init() != PJ_SUCCESS) return false;
    pj_caching_pool_init(&caching_pool, nullptr, 0);
    pool = pj_pool_create(&caching_pool.factory, "kwbench", 4000, 4000, nullptr);
    return pool != nullptr;
}

void bench_stop() {
    if (pool != nullptr) pj_pool_release(pool);
    pool = nullptr;
    pj_caching_pool_destroy(&caching_pool);
    pj_shutdown();
}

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

} // namespace bench
