// The speech-like test signal of the driver's end-to-end tests, and small file helpers.
#include "driver_fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Two-pole resonator at a formant frequency.
struct Resonator {
    double a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    // The pole radius r comes from the bandwidth. For 700 Hz, 90 Hz and 8000 Hz, r = exp(-0.0353)
    // ≈ 0.965, a2 ≈ -0.932 and a1 = 2r·cos(0.550) ≈ 1.646.
    Resonator(double freq, double bandwidth, unsigned rate) {
        const double r = std::exp(-kPi * bandwidth / rate);
        a1 = 2 * r * std::cos(2 * kPi * freq / rate);
        a2 = -r * r;
    }
    // y[n] = x[n] + a1·y[n-1] + a2·y[n-2]. The input is not scaled, and the state carries on
    // across pauses.
    double step(double x) {
        const double y = x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace

std::vector<int16_t> synthetic_speech(unsigned rate, double seconds) {
    // The fixed seed makes every call with the same arguments give the same samples.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> noise(-6, 6);
    const auto total = static_cast<std::size_t>(seconds * rate);
    std::vector<int16_t> out(total);
    const double lead_in = 0.3, syllable = 0.35, pause = 0.6;
    Resonator f1(700, 90, rate), f2(1200, 110, rate), f3(2500, 160, rate);
    double phase = 0;
    for (std::size_t n = 0; n < total; ++n) {
        const double t = static_cast<double>(n) / rate;
        double value = noise(rng);
        if (t >= lead_in) {
            // Each 0.95 s period holds 0.35 s of voicing followed by 0.6 s of noise alone; at t =
            // 1.0 s, cycle = 0.7, which is in the pause.
            const double cycle = std::fmod(t - lead_in, syllable + pause);
            if (cycle < syllable) {
                const double pitch = 120 + 25 * std::sin(2 * kPi * 1.3 * t);
                // phase only advances during syllables and sends a unit pulse each time it passes
                // 1. At 120 Hz and 8000 Hz that is one pulse about every 67 samples.
                phase += pitch / rate;
                const double pulse = phase >= 1.0 ? 1.0 : 0.0;
                if (phase >= 1.0) phase -= 1.0;
                const double envelope = std::sin(kPi * cycle / syllable);
                const double voiced = f1.step(pulse) + 0.6 * f2.step(pulse) + 0.3 * f3.step(pulse);
                value += 2200 * envelope * voiced;
            }
        }
        // The clamp runs before the cast, so a peak past the 16-bit range saturates and does not
        // wrap.
        out[n] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return out;
}
