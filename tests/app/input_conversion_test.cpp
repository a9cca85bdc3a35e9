// End-to-end tests of the driver's input conversion: inputs of other rates, channel counts,
// sample formats and chunk layouts reach the codec as 16-bit mono at its rate, with a note for
// each conversion, while input that already fits goes through the WAV player byte for byte.
#include "driver_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kToneHz = 1000;

std::vector<double> tone(unsigned rate, double seconds) {
    std::vector<double> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = 0.5 * std::sin(2 * kPi * kToneHz * static_cast<double>(n) / rate);
    return samples;
}

// The same sample in every channel, interleaved.
std::vector<int16_t> int16_frames(const std::vector<double>& mono, unsigned channels) {
    std::vector<int16_t> out;
    for (double sample : mono)
        out.insert(out.end(), channels, static_cast<int16_t>(std::lround(sample * 32767)));
    return out;
}

// A file whose data chunk holds the given raw sample bytes.
WavBytes raw_wav(uint16_t format, uint16_t bits, unsigned rate, std::vector<uint8_t> data) {
    WavBytes file;
    file.audio_format = format;
    file.bits = bits;
    file.sample_rate = rate;
    file.declared_data_size = static_cast<uint32_t>(data.size());
    file.after_data = std::move(data);
    return file;
}

std::vector<uint8_t> tone_16k_mono_bytes() {
    WavBytes file;
    file.sample_rate = 16000;
    file.samples = int16_frames(tone(16000, 1.0), 1);
    return file.bytes();
}

// A chunk with an odd length and its pad byte between the RIFF header and "fmt ".
std::vector<uint8_t> with_odd_chunk_before_format(std::vector<uint8_t> bytes) {
    const std::vector<uint8_t> chunk{'j', 'u', 'n', 'k', 3, 0, 0, 0, 1, 2, 3, 0};
    bytes.insert(bytes.begin() + 12, chunk.begin(), chunk.end());
    const auto riff_size = static_cast<uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<uint8_t>(riff_size >> (8 * i));
    return bytes;
}

struct InputCase {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    std::vector<std::string> notes;
};

const InputCase kInputCases[] = {
    {"stereo_44100",
     [] {
         WavBytes file;
         file.channels = 2;
         file.sample_rate = 44100;
         file.samples = int16_frames(tone(44100, 1.0), 2);
         return file.bytes();
     },
     {"Note: input resampled from 44100 Hz to 16000 Hz", "Note: 2 channels mixed down to mono"}},
    // At the codec's rate already, but two channels: mixed down, not played interleaved.
    {"stereo_16000",
     [] {
         WavBytes file;
         file.channels = 2;
         file.sample_rate = 16000;
         file.samples = int16_frames(tone(16000, 1.0), 2);
         return file.bytes();
     },
     {"Note: 2 channels mixed down to mono"}},
    {"pcm24",
     [] {
         std::vector<uint8_t> data;
         for (double sample : tone(16000, 1.0)) {
             const auto value = static_cast<uint32_t>(std::lround(sample * 8388607));
             for (int i = 0; i < 3; ++i)
                 data.push_back(static_cast<uint8_t>(value >> (8 * i)));
         }
         return raw_wav(1, 24, 16000, data).bytes();
     },
     {"Note: 24-bit samples converted to 16 bits"}},
    {"float32",
     [] {
         std::vector<uint8_t> data;
         for (double sample : tone(16000, 1.0)) {
             const auto value = static_cast<float>(sample);
             uint32_t bits = 0;
             std::memcpy(&bits, &value, 4);
             put32(data, bits);
         }
         return raw_wav(3, 32, 16000, data).bytes();
     },
     {"Note: 32-bit float samples converted to 16 bits"}},
    {"unsigned8_8000",
     [] {
         std::vector<uint8_t> data;
         for (double sample : tone(8000, 1.0))
             data.push_back(static_cast<uint8_t>(128 + std::lround(sample * 127)));
         return raw_wav(1, 8, 8000, data).bytes();
     },
     {"Note: input resampled from 8000 Hz to 16000 Hz",
      "Note: 8-bit samples converted to 16 bits"}},
    // 16-bit mono at the codec's rate, in a form the player refuses: rewritten, nothing to note.
    {"extensible",
     [] {
         WavBytes file;
         file.audio_format = 0xFFFE;
         file.sample_rate = 16000;
         // cbSize 22, 16 valid bits, front-centre speaker, the PCM sub-format GUID.
         file.format_extension = {22, 0, 16,   0, 4,    0, 0, 0,    1, 0,    0,    0,
                                  0,  0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
         file.samples = int16_frames(tone(16000, 1.0), 1);
         return file.bytes();
     },
     {}},
    {"pad_byte_before_fmt", [] { return with_odd_chunk_before_format(tone_16k_mono_bytes()); }, {}},
    {"pad_byte_before_data",
     [] {
         WavBytes file;
         file.sample_rate = 16000;
         file.chunks_before_data = {{"junk", {1, 2, 3}}};
         file.samples = int16_frames(tone(16000, 1.0), 1);
         return file.bytes();
     },
     {}},
    {"zero_length_chunk",
     [] {
         WavBytes file;
         file.sample_rate = 16000;
         file.chunks_before_data = {{"junk", {}}};
         file.samples = int16_frames(tone(16000, 1.0), 1);
         return file.bytes();
     },
     {}},
};

// The strongest frequency between 200 Hz and 4 kHz in 10 Hz steps (Goertzel).
double dominant_frequency(const std::vector<int16_t>& samples, unsigned rate) {
    double best_power = -1;
    double best_freq = 0;
    for (double freq = 200; freq <= 4000; freq += 10) {
        const double coeff = 2 * std::cos(2 * kPi * freq / rate);
        double s1 = 0, s2 = 0;
        for (int16_t x : samples) {
            const double s0 = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best_freq = freq;
        }
    }
    return best_freq;
}

std::size_t note_count(const std::string& output) {
    std::size_t count = 0;
    for (std::size_t at = output.find("Note: "); at != std::string::npos;
         at = output.find("Note: ", at + 1))
        ++count;
    return count;
}

// The temporary copy of a converted input goes to TMPDIR, here a folder of the test's own.
class InputConversionTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        std::filesystem::create_directory(file("tmp"));
        setenv("TMPDIR", file("tmp").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        DriverTest::TearDown();
    }
};

class InputFormTest : public InputConversionTest,
                      public ::testing::WithParamInterface<InputCase> {};

// One second of a 1 kHz tone comes out of the 16 kHz mode at 16 kHz as 32 frames of 512 samples
// with the tone's frequency, and each conversion is announced before the result lines.
TEST_P(InputFormTest, ReachesTheCodecAsMonoAtItsRate) {
    const InputCase& input = GetParam();
    write_bytes(file("in.wav"), input.bytes());
    const RunResult result = run("kwa16v6 in.wav out.wav");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::string expected;
    for (const std::string& note : input.notes)
        expected += note + "\n";
    EXPECT_EQ(result.output.substr(0, result.output.find("\nSuccess")), expected);
    EXPECT_EQ(note_count(result.output), input.notes.size());
    EXPECT_TRUE(has_line_containing(result.output, "\nSuccess\nDuration: 1s.024\n"));

    const WavData output = read_wav(file("out.wav"));
    EXPECT_EQ(output.rate, 16000u);
    EXPECT_EQ(output.channels, 1u);
    ASSERT_EQ(output.samples.size(), 32u * 512);
    const std::vector<int16_t> middle(output.samples.begin() + 4000,
                                      output.samples.begin() + 12000);
    EXPECT_NEAR(dominant_frequency(middle, 16000), kToneHz, 10);
    EXPECT_TRUE(names_in(file("tmp")).empty()) << "the converted copy is removed";
}

INSTANTIATE_TEST_SUITE_P(Driver, InputFormTest, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 64-bit FNV-1a, enough to tell whether a file's bytes changed.
uint64_t digest(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

struct PinnedRun {
    const char* codec;
    unsigned rate;
    uint64_t output_digest; // of the output the driver wrote before it converted any input
};

// 1.5 s of the speech-like signal at each codec's rate: the digests were taken from the driver
// as it was before input conversion existed, when every input went to the player unchanged.
constexpr PinnedRun kPinnedRuns[] = {
    {"kwa16v6", 16000, 0xe37f00882fc9b176ull},
    {"kwev6", 8000, 0x87c8b3545f184b2cull},
    {"kwa48v6hq", 48000, 0x934f712cc5178025ull},
    {"pcmu", 8000, 0x8adde04fd6883369ull},
};

TEST_F(InputConversionTest, InputThatFitsGoesThroughThePlayerByteForByte) {
    for (const PinnedRun& pinned : kPinnedRuns) {
        SCOPED_TRACE(pinned.codec);
        write_wav(file("in.wav"), pinned.rate, 1, synthetic_speech(pinned.rate, 1.5));
        const RunResult result = run(std::string(pinned.codec) + " in.wav out.wav");
        ASSERT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.output.find("Note:"), std::string::npos) << result.output;
        EXPECT_EQ(digest(file_bytes(file("out.wav"))), pinned.output_digest);
    }
}

// The conversion libraries are loaded only for an input that needs them: the dynamic loader's
// own trace (LD_DEBUG=libs) names every library a run maps.
TEST_F(InputConversionTest, OnlyInputThatNeedsConvertingLoadsTheConversionLibraries) {
    write_wav(file("fits.wav"), 16000, 1, synthetic_speech(16000, 0.5));
    write_wav(file("stereo.wav"), 44100, 2, int16_frames(tone(44100, 0.5), 2));
    setenv("LD_DEBUG", "libs", 1);
    const RunResult fits = run("kwa16v6 fits.wav out.wav");
    const RunResult converted = run("kwa16v6 stereo.wav out2.wav");
    unsetenv("LD_DEBUG");
    ASSERT_EQ(fits.exit_code, 0) << fits.output;
    ASSERT_EQ(converted.exit_code, 0) << converted.output;
    for (const char* library : {"libsndfile", "libsoxr"}) {
        EXPECT_EQ(fits.output.find(library), std::string::npos) << library;
        EXPECT_NE(converted.output.find(library), std::string::npos) << library;
    }
}

// A conversion library that cannot be loaded is named with the dynamic loader's reason: here an
// empty file of its name, which the loader finds first on LD_LIBRARY_PATH and cannot map.
TEST_F(InputConversionTest, ConversionLibraryThatCannotLoadIsNamedWithTheReason) {
    write_wav(file("stereo.wav"), 16000, 2, int16_frames(tone(16000, 0.5), 2));
    const std::filesystem::path broken = file("broken-libraries");
    std::filesystem::create_directory(broken);
    for (const char* soname : {KW_SNDFILE_SONAME, KW_SOXR_SONAME})
        write_bytes(broken / soname, {});
    const char* const earlier = std::getenv("LD_LIBRARY_PATH");
    const std::string kept = earlier != nullptr ? earlier : "";
    setenv("LD_LIBRARY_PATH", broken.c_str(), 1);
    const RunResult result = run("kwa16v6 stereo.wav out.wav");
    if (earlier != nullptr) {
        setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    } else {
        unsetenv("LD_LIBRARY_PATH");
    }
    EXPECT_EQ(result.exit_code, 2) << result.output;
    EXPECT_NE(result.output.find(std::string("cannot load ") + KW_SNDFILE_SONAME + ": " +
                                 (broken / KW_SNDFILE_SONAME).string() + ": "),
              std::string::npos)
        << result.output;
}

// A file the player refuses only for its layout is rewritten without touching a sample.
TEST_F(InputConversionTest, RewrittenInputCodesLikeTheFileThePlayerTakes) {
    WavBytes fits;
    fits.sample_rate = 16000;
    fits.samples = synthetic_speech(16000, 1.5);
    write_bytes(file("in.wav"), with_odd_chunk_before_format(fits.bytes()));
    const RunResult result = run("kwa16v6 in.wav out.wav");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(digest(file_bytes(file("out.wav"))), kPinnedRuns[0].output_digest);
}

} // namespace
