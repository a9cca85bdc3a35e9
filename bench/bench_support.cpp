// The benchmarks' shared set-up: framework pool, test signal and the 3D modes' scratch hrir.wav.
// Everything here runs before or after the timed loops, never inside them.
#include "bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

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

void put_le(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// 16-bit stereo 48 kHz: a direct impulse and a short decaying tail (left), the same a few
// samples later and quieter (right), like an ear on the far side of the head.
bool write_hrir(const std::filesystem::path& file) {
    constexpr uint32_t kFrames = 128;
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    put_le(out, 36 + kFrames * 4, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);
    put_le(out, 1, 2);     // PCM
    put_le(out, 2, 2);     // channels
    put_le(out, 48000, 4); // sample rate
    put_le(out, 48000 * 4, 4);
    put_le(out, 4, 2);
    put_le(out, 16, 2);
    out.write("data", 4);
    put_le(out, kFrames * 4, 4);
    auto tap = [](uint32_t k) {
        if (k == 0) return 24576.0;
        return 3000.0 * std::exp(-static_cast<double>(k) / 16.0) * ((k % 3 == 0) ? -1.0 : 1.0);
    };
    constexpr uint32_t kFarEarDelay = 24;
    for (uint32_t k = 0; k < kFrames; ++k) {
        const double left = tap(k);
        const double right = k < kFarEarDelay ? 0.0 : 0.5 * tap(k - kFarEarDelay);
        put_le(out, static_cast<uint16_t>(static_cast<int16_t>(left)), 2);
        put_le(out, static_cast<uint16_t>(static_cast<int16_t>(right)), 2);
    }
    return static_cast<bool>(out);
}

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

ScratchHrirDir::ScratchHrirDir() {
    std::error_code error;
    previous_dir_ = std::filesystem::current_path(error);
    if (error) return;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "kwbenchXXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    if (!write_hrir(dir_ / "hrir.wav")) return;
    std::filesystem::current_path(dir_, error);
    ok_ = !error;
}

ScratchHrirDir::~ScratchHrirDir() {
    std::error_code ignored;
    if (!previous_dir_.empty()) std::filesystem::current_path(previous_dir_, ignored);
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

} // namespace bench
