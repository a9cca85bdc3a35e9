// Scratch directories, the speech-like test signal and a minimal WAV reader and writer for the
// driver's end-to-end tests.
#include "driver_fixture.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/wait.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

void put_u16(std::ofstream& out, uint32_t v) {
    const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    out.write(bytes, 2);
}
void put_u32(std::ofstream& out, uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}
uint32_t get_u32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t get_u16(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Two-pole resonator at a formant frequency.
struct Resonator {
    double a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    Resonator(double freq, double bandwidth, unsigned rate) {
        const double r = std::exp(-kPi * bandwidth / rate);
        a1 = 2 * r * std::cos(2 * kPi * freq / rate);
        a2 = -r * r;
    }
    double step(double x) {
        const double y = x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace

std::vector<int16_t> synthetic_speech(unsigned rate, double seconds) {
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
            const double cycle = std::fmod(t - lead_in, syllable + pause);
            if (cycle < syllable) {
                const double pitch = 120 + 25 * std::sin(2 * kPi * 1.3 * t);
                phase += pitch / rate;
                const double pulse = phase >= 1.0 ? 1.0 : 0.0;
                if (phase >= 1.0) phase -= 1.0;
                const double envelope = std::sin(kPi * cycle / syllable);
                const double voiced = f1.step(pulse) + 0.6 * f2.step(pulse) + 0.3 * f3.step(pulse);
                value += 2200 * envelope * voiced;
            }
        }
        out[n] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return out;
}

void write_wav(const std::filesystem::path& path, unsigned rate, unsigned channels,
               const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put_u32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, channels);
    put_u32(out, rate);
    put_u32(out, rate * channels * 2);
    put_u16(out, channels * 2);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data_bytes);
    for (int16_t s : samples)
        put_u16(out, static_cast<uint16_t>(s));
}

WavData read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    WavData wav;
    if (bytes.size() < 44) return wav;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t length = get_u32(bytes, at + 4);
        if (std::equal(bytes.begin() + at, bytes.begin() + at + 4, "fmt ")) {
            wav.channels = get_u16(bytes, at + 10);
            wav.rate = get_u32(bytes, at + 12);
        } else if (std::equal(bytes.begin() + at, bytes.begin() + at + 4, "data")) {
            const std::size_t end = std::min(bytes.size(), at + 8 + length);
            for (std::size_t i = at + 8; i + 1 < end; i += 2) {
                wav.samples.push_back(static_cast<int16_t>(get_u16(bytes, i)));
            }
            break;
        }
        at += 8 + length;
    }
    return wav;
}

void DriverTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kw-driver-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void DriverTest::TearDown() {
    std::filesystem::remove_all(dir_);
}

RunResult DriverTest::run(const std::string& args) const {
    const std::string command =
        "cd '" + dir_.string() + "' && '" KW_TEST_BINARY "' " + args + " > stdout.txt 2>&1";
    RunResult result;
    const int status = std::system(command.c_str());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(dir_ / "stdout.txt", std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(dir_ / "stdout.txt");
    return result;
}
