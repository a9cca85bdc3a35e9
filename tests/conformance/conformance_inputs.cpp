// Generation of the conformance inputs. Only integer arithmetic, a private LCG, sin/cos and
// rounding are used, so the samples do not depend on a library's random number engines.
#include "conformance/conformance_inputs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "support/wav_bytes.h"

namespace conformance {

namespace {

constexpr std::array<CodecCase, 12> kCodecs = {{
    {"kwev6", 8000, 640, true, false},
    {"kwav6", 8000, 640, false, false},
    {"kwa8v6", 8000, 384, false, false},
    {"kwa16v6", 16000, 768, false, false},
    {"kwa16v6hq", 16000, 560, false, false},
    {"kwa32v6", 32000, 1536, false, false},
    {"kwa48v6", 48000, 2304, false, false},
    {"kwa48v6hq", 48000, 1680, false, false},
    {"kwa48v63d", 48000, 3072, false, true},
    {"kwa48v6hq3d", 48000, 3072, false, true},
    // G.711 has no transform; its tones sit on the bins of the 8 kHz KWA mode.
    {"pcmu", 8000, 640, false, false},
    {"pcma", 8000, 640, false, false},
}};

constexpr std::array<Input, 8> kInputs = {
    Input::speech, Input::quiet_two, Input::quiet_one, Input::clipping,
    Input::clicks, Input::square,    Input::two_tones, Input::three_tones,
};

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Numerical Recipes' 32-bit LCG: the same sequence on every platform.
class Lcg {
  public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8; // the low bits of an LCG are poorly mixed
    }
    // A value in [low, high].
    int32_t between(int32_t low, int32_t high) {
        return low + static_cast<int32_t>(next() % static_cast<uint32_t>(high - low + 1));
    }

  private:
    uint32_t state_;
};

int16_t saturate(double value) {
    return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

std::size_t sample_count(unsigned rate, double seconds) {
    return static_cast<std::size_t>(std::lround(seconds * rate));
}

// A two-pole resonator at a centre frequency; its memory carries over formant changes.
struct Resonator {
    double y1 = 0.0;
    double y2 = 0.0;
    double step(double x, double centre_hz, unsigned rate) {
        constexpr double kRadius = 0.97;
        const double y =
            x + 2.0 * kRadius * std::cos(kTwoPi * centre_hz / rate) * y1 - kRadius * kRadius * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Syllables of 200 ms under a sin^2 envelope; every fourth syllable slot is a pause. Each
// syllable has its own pitch and pair of formants.
std::vector<int16_t> speech(unsigned rate) {
    constexpr std::array<std::array<double, 3>, 3> kSyllables = {{
        {120.0, 700.0, 1200.0}, // pitch, first and second formant in Hz
        {140.0, 400.0, 2000.0},
        {105.0, 600.0, 1000.0},
    }};
    const std::size_t count = sample_count(rate, 2.56);
    const std::size_t syllable_length = rate / 5;
    std::vector<double> raw(count);
    Resonator first;
    Resonator second;
    Lcg breath(17);
    double next_pulse = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t slot = n / syllable_length;
        const auto& syllable = kSyllables[slot % kSyllables.size()];
        const double envelope_phase =
            static_cast<double>(n % syllable_length) / static_cast<double>(syllable_length);
        const double envelope =
            slot % 4 == 3 ? 0.0 : std::pow(std::sin(std::numbers::pi * envelope_phase), 2);
        double pulse = 0.0;
        if (static_cast<double>(n) >= next_pulse) {
            pulse = 1.0;
            next_pulse += rate / syllable[0];
        }
        const double voiced = second.step(first.step(pulse, syllable[1], rate), syllable[2], rate);
        raw[n] = envelope * voiced + breath.between(-3, 3) * 0.002;
    }
    const double peak = std::ranges::max(raw, {}, [](double v) { return std::abs(v); });
    std::vector<int16_t> samples(count);
    std::ranges::transform(raw, samples.begin(),
                           [peak](double v) { return saturate(v * 20000.0 / std::abs(peak)); });
    return samples;
}

std::vector<int16_t> quiet_two(unsigned rate) {
    Lcg noise(3);
    std::vector<int16_t> samples(sample_count(rate, 1.7));
    for (int16_t& s : samples)
        s = static_cast<int16_t>(noise.between(-2, 2));
    return samples;
}

// 200 ms of noise within +-1, then 200 ms of exact zeros, and so on.
std::vector<int16_t> quiet_one(unsigned rate) {
    Lcg noise(5);
    std::vector<int16_t> samples(sample_count(rate, 1.5));
    const std::size_t block = rate / 5;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        samples[n] = (n / block) % 2 == 0 ? static_cast<int16_t>(noise.between(-1, 1)) : 0;
    }
    return samples;
}

// A 330 Hz sine whose drive grows from half of full scale to four times it.
std::vector<int16_t> clipping(unsigned rate) {
    std::vector<int16_t> samples(sample_count(rate, 1.7));
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double drive = 0.5 + 3.5 * static_cast<double>(n) / samples.size();
        samples[n] = saturate(drive * 32767.0 * std::sin(kTwoPi * 330.0 * n / rate));
    }
    return samples;
}

// Single-sample impulses of alternating sign and varying height, 50 to 250 ms apart.
std::vector<int16_t> clicks(unsigned rate) {
    Lcg spacing(11);
    std::vector<int16_t> samples(sample_count(rate, 2.5));
    int sign = 1;
    for (std::size_t n = rate / 20; n < samples.size(); n += spacing.between(rate / 20, rate / 4)) {
        samples[n] = static_cast<int16_t>(sign * spacing.between(8000, 32767));
        sign = -sign;
    }
    return samples;
}

// A 220 Hz square wave of amplitude 10000; the half period is not a whole number of samples.
std::vector<int16_t> square(unsigned rate) {
    std::vector<int16_t> samples(sample_count(rate, 1.6));
    for (std::size_t n = 0; n < samples.size(); ++n) {
        samples[n] = (n * 2 * 220 / rate) % 2 == 0 ? 10000 : -10000;
    }
    return samples;
}

// Equal tones on bins k of the mode's FFT, that is at k * rate / fft_size Hz. The phase is
// reduced exactly in integers so every tone is as pure as the sine allows.
std::vector<int16_t> tones(const CodecCase& codec, std::span<const unsigned> bins, double seconds) {
    const double amplitude = 27000.0 / static_cast<double>(bins.size());
    std::vector<int16_t> samples(sample_count(codec.rate, seconds));
    for (std::size_t n = 0; n < samples.size(); ++n) {
        double sum = 0.0;
        for (const unsigned bin : bins) {
            sum +=
                std::sin(kTwoPi * static_cast<double>(bin * n % codec.fft_size) / codec.fft_size);
        }
        samples[n] = saturate(amplitude * sum);
    }
    return samples;
}

std::vector<int16_t> two_tones(const CodecCase& codec) {
    const std::array<unsigned, 2> bins = {codec.fft_size / 16, codec.fft_size / 16 + 3};
    return tones(codec, bins, 1.7);
}

std::vector<int16_t> three_tones(const CodecCase& codec) {
    const std::array<unsigned, 3> bins = {codec.fft_size / 10, codec.fft_size / 5 + 1,
                                          codec.fft_size * 3 / 10 + 2};
    return tones(codec, bins, 2.56);
}

} // namespace

std::span<const CodecCase> all_codecs() {
    return kCodecs;
}

std::span<const Input> all_inputs() {
    return kInputs;
}

std::string input_name(Input input) {
    switch (input) {
    case Input::speech:
        return "speech";
    case Input::quiet_two:
        return "quiet_two";
    case Input::quiet_one:
        return "quiet_one";
    case Input::clipping:
        return "clipping";
    case Input::clicks:
        return "clicks";
    case Input::square:
        return "square";
    case Input::two_tones:
        return "two_tones";
    case Input::three_tones:
        return "three_tones";
    }
    return "unknown";
}

std::vector<int16_t> make_input(Input input, const CodecCase& codec) {
    switch (input) {
    case Input::speech:
        return speech(codec.rate);
    case Input::quiet_two:
        return quiet_two(codec.rate);
    case Input::quiet_one:
        return quiet_one(codec.rate);
    case Input::clipping:
        return clipping(codec.rate);
    case Input::clicks:
        return clicks(codec.rate);
    case Input::square:
        return square(codec.rate);
    case Input::two_tones:
        return two_tones(codec);
    case Input::three_tones:
        return three_tones(codec);
    }
    return {};
}

// 400 frames of an impulse rung through a damped 2.4 kHz resonance in the left channel; the
// right channel, which the 3D modes ignore, holds a delayed, quieter copy.
void write_hrir(const std::filesystem::path& dir) {
    constexpr std::size_t kFrames = 400;
    constexpr std::size_t kRightDelay = 12;
    std::vector<double> left(kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) {
        left[k] = 24000.0 * std::pow(0.985, static_cast<double>(k)) *
                  std::cos(kTwoPi * 2400.0 * static_cast<double>(k) / 48000.0);
    }
    std::vector<int16_t> interleaved;
    for (std::size_t k = 0; k < kFrames; ++k) {
        interleaved.push_back(saturate(left[k]));
        interleaved.push_back(k < kRightDelay ? 0 : saturate(0.7 * left[k - kRightDelay]));
    }
    write_wav(dir / "hrir.wav", 48000, 2, interleaved);
}

} // namespace conformance
