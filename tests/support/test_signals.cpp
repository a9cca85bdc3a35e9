// Deterministic test signals (the noise floor comes from a linear congruential generator).
#include "support/test_signals.h"

#include <cmath>
#include <numbers>

std::vector<int16_t> voiced_speech(unsigned rate, double seconds) {
    // The length is rate times seconds, rounded down: 8000 Hz for 0.5 s gives 4000 samples.
    std::vector<int16_t> samples(static_cast<std::size_t>(rate * seconds));
    // A fixed seed gives the same samples on every run.
    uint32_t noise = 12345;
    double phase = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double pitch = 140 + 60 * std::sin(2 * M_PI * 0.7 * t);
        // The phase accumulates, so the pitch gliding between 80 and 200 Hz causes no jumps in the
        // waveform.
        phase += 2 * M_PI * pitch / rate;
        const double envelope = 0.25 + 0.75 * std::pow(std::sin(M_PI * 3.1 * t), 2);
        double voiced = 0;
        for (int h = 1; h <= 12; ++h)
            voiced += std::sin(h * phase + 0.3 * h) / h;
        noise = noise * 1664525u + 1013904223u;
        // The state's top 8 bits, centred on zero and divided by 8, give a floor from -16 to just
        // under 16.
        const double floor = static_cast<double>(static_cast<int>(noise >> 24) - 128) / 8;
        // The 1/h amplitudes of 12 harmonics sum to about 3.1, so the peak stays near 5000 × 3.1 ≈
        // 15500 plus the floor, inside int16 range.
        samples[i] = static_cast<int16_t>(std::lround(5000 * envelope * voiced + floor));
    }
    return samples;
}

std::vector<int16_t> sine_440(unsigned rate, double seconds) {
    std::vector<int16_t> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440.0 * i / rate));
    return samples;
}
