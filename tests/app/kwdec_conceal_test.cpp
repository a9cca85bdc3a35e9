// kwdec --conceal=library: the frames of a .kwb file go to the codec library's decoder, lost ones
// to kw_conceal, frames not sent to kw_decode with 0 bytes; the default stays the framework's
// concealment, and a codec outside the library is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "app/kwb_format.h"
#include "kwcodec/kwcodec.hpp"
#include "support/scratch_dir.h"
#include "support/test_program.h"
#include "support/wav_bytes.h"

namespace {

// A vibrato tone in bursts with digital silence between, so that KWA sends nothing for some
// frames and KWE holds some back.
std::vector<int16_t> bursts(unsigned rate, double seconds) {
    // Sized by truncating rate times seconds, so 1.5 s at 16000 Hz gives 24000 samples, all
    // starting at zero.
    std::vector<int16_t> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // In each half second the first 0.3 s carries the tone and the last 0.2 s is skipped,
        // staying at the zero it started with.
        if (std::fmod(t, 0.5) >= 0.3) continue;
        // The pitch swings between 175 and 225 Hz four times a second.
        const double pitch = 200.0 + 25.0 * std::sin(2 * std::numbers::pi * 4.0 * t);
        double value = 0;
        // Harmonic h has amplitude 1/h; the five sum to at most about 2.28, so the peak stays near
        // 11400, inside the int16_t range.
        for (int harmonic = 1; harmonic <= 5; ++harmonic)
            value += std::sin(2 * std::numbers::pi * pitch * harmonic * t) / harmonic;
        samples[i] = static_cast<int16_t>(5000.0 * value);
    }
    return samples;
}

// Every third frame lost, from the fourth on.
std::string loss_pattern(std::size_t frames) {
    std::string text;
    for (std::size_t f = 0; f < frames; ++f)
        text += f >= 3 && f % 3 == 0 ? "1\n" : "0\n";
    return text;
}

class KwdecConceal : public ::testing::Test {
  protected:
    RunResult run(const char* program, const std::string& args) const {
        return run_built_program(dir_.path(), program, args);
    }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

    // Codes the bursts with codec and writes the loss pattern; the stream's frames.
    KwbStream encode(const std::string& codec, unsigned rate) {
        write_wav(file("in.wav"), rate, 1, bursts(rate, 1.5));
        const RunResult encoded = run(KW_KWENC_BINARY, codec + " in.wav in.kwb");
        EXPECT_EQ(encoded.exit_code, 0) << encoded.output;
        // Kept in kwb_ because library_decode reads each frame's payload at its offset in these
        // bytes, so encode must run before library_decode.
        kwb_ = file_bytes(file("in.kwb"));
        std::string error;
        auto stream = read_kwb(kwb_, error);
        EXPECT_TRUE(stream) << error;
        // If the stream cannot be read the pattern is empty and an empty stream is returned,
        // leaving the failed expectation to report it.
        const std::string pattern = loss_pattern(stream ? stream->frames.size() : 0);
        write_bytes(file("loss.txt"), std::vector<uint8_t>(pattern.begin(), pattern.end()));
        return stream.value_or(KwbStream{});
    }

    // What the library's decoder gives for the stream with the same losses.
    std::vector<int16_t> library_decode(const KwbStream& stream, kw_mode mode) const {
        kw::DecoderPtr decoder;
        EXPECT_EQ(kw::make_decoder(mode, nullptr, decoder), KW_OK);
        // Each frame fills its own slice of out, spf samples long, whether decoded or concealed.
        const unsigned spf = kw_mode_samples_per_frame(mode);
        std::vector<int16_t> out(stream.frames.size() * spf);
        for (std::size_t f = 0; f < stream.frames.size(); ++f) {
            const KwbFrameRef& frame = stream.frames[f];
            int16_t* pcm = out.data() + f * spf;
            // Marks the same frames as loss_pattern, except that a frame of 0 bytes is never
            // counted lost and goes to kw_decode with no payload.
            const bool lost = f >= 3 && f % 3 == 0 && frame.size > 0;
            if (lost)
                kw_conceal(decoder.get(), pcm, spf);
            else
                kw_decode(decoder.get(), kwb_.data() + frame.offset, frame.size, pcm, spf);
        }
        return out;
    }

  private:
    ScratchDir dir_{"kw-kwdec-conceal-", false};
    std::vector<uint8_t> kwb_;
};

TEST_F(KwdecConceal, LibraryDecodesAndConcealsEveryFrame) {
    struct Case {
        const char* codec;
        kw_mode mode;
        unsigned rate;
    };
    // One mode at 16 kHz and two at 8 kHz, each with its own encode and expected decode.
    for (const Case& c : {Case{"kwa16v6", KW_MODE_KWA16V6, 16000},
                          Case{"kwav6", KW_MODE_KWAV6, 8000}, Case{"kwev6", KW_MODE_KWEV6, 8000}}) {
        SCOPED_TRACE(c.codec);
        const KwbStream stream = encode(c.codec, c.rate);
        const RunResult decoded =
            run(KW_KWDEC_BINARY, "in.kwb out.wav --loss-pattern loss.txt --conceal=library");
        ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
        EXPECT_NE(decoded.output.find("Concealed: "), std::string::npos) << decoded.output;
        // The decoded WAV must match the library's own decode sample for sample, concealed frames
        // included.
        EXPECT_EQ(read_wav(file("out.wav")).samples, library_decode(stream, c.mode));
    }
}

TEST_F(KwdecConceal, FrameworkStaysTheDefault) {
    encode("kwa16v6", 16000);
    const RunResult by_default = run(KW_KWDEC_BINARY, "in.kwb default.wav --loss-pattern loss.txt");
    // The space-separated form "--conceal framework" is accepted alongside "--conceal=library".
    const RunResult framework =
        run(KW_KWDEC_BINARY, "in.kwb framework.wav --loss-pattern loss.txt --conceal framework");
    const RunResult library =
        run(KW_KWDEC_BINARY, "in.kwb library.wav --loss-pattern loss.txt --conceal=library");
    ASSERT_EQ(by_default.exit_code, 0) << by_default.output;
    ASSERT_EQ(framework.exit_code, 0) << framework.output;
    ASSERT_EQ(library.exit_code, 0) << library.output;
    // The default run's file equals the framework run's byte for byte and differs from the library
    // run's.
    EXPECT_EQ(file_bytes(file("default.wav")), file_bytes(file("framework.wav")));
    EXPECT_NE(file_bytes(file("default.wav")), file_bytes(file("library.wav")));
}

TEST_F(KwdecConceal, RefusesAnotherConcealerAndCodecsOutsideTheLibrary) {
    encode("pcmu", 8000);
    // PCMU lies outside the codec library, so the run fails with exit 2 and writes no output file.
    const RunResult g711 = run(KW_KWDEC_BINARY, "in.kwb out.wav --conceal=library");
    EXPECT_EQ(g711.exit_code, 2);
    EXPECT_NE(
        g711.output.find("Error: --conceal=library: PCMU is not a codec of the codec library"),
        std::string::npos)
        << g711.output;
    EXPECT_FALSE(std::filesystem::exists(file("out.wav")));

    const RunResult unknown = run(KW_KWDEC_BINARY, "in.kwb out.wav --conceal=plc");
    // An unknown concealer name gives exit 1, unlike the exit 2 of a codec the library lacks.
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_NE(unknown.output.find("Error: --conceal takes framework or library"), std::string::npos)
        << unknown.output;
}

} // namespace
