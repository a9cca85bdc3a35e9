// The kernel choice: KW_FORCE_PLAIN_KERNELS=1 at the time an object is made gives it the plain
// kernels, with the same coded bytes and decoded samples as the processor's kernels.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kwcodec/kwcodec.h"
#include "engine/kernels.h"

namespace {

// Sets the variable for the test's scope and puts back what was there.
class ForcedPlainKernels {
  public:
    explicit ForcedPlainKernels(const char* value) {
        if (const char* old = std::getenv(kName)) saved_ = old;
        had_ = std::getenv(kName) != nullptr;
        if (value != nullptr)
            setenv(kName, value, 1);
        else
            unsetenv(kName);
    }
    ~ForcedPlainKernels() {
        if (had_)
            setenv(kName, saved_.c_str(), 1);
        else
            unsetenv(kName);
    }

  private:
    static constexpr const char* kName = "KW_FORCE_PLAIN_KERNELS";
    std::string saved_;
    bool had_ = false;
};

TEST(Kernels, OnlyTheValueOneForcesThePlainKernels) {
    struct Case {
        const char* value;
        bool forced;
    };
    for (const Case c :
         {Case{"1", true}, Case{"0", false}, Case{"", false}, Case{nullptr, false}}) {
        const ForcedPlainKernels scope(c.value);
        EXPECT_EQ(plain_kernels_forced(), c.forced) << (c.value ? c.value : "unset");
        const KernelSet kernels = choose_kernels();
        if (c.forced) {
            EXPECT_FALSE(kernels.avx || kernels.sse2);
        }
    }
}

// One stream of a tone with noise through an encoder and a decoder made under each setting.
std::vector<uint8_t> run_stream(kw_mode mode, const char* force) {
    const ForcedPlainKernels scope(force);
    kw_encoder* encoder = nullptr;
    kw_decoder* decoder = nullptr;
    EXPECT_EQ(kw_encoder_create(mode, &encoder), KW_OK);
    EXPECT_EQ(kw_decoder_create(mode, nullptr, &decoder), KW_OK);
    const unsigned samples = kw_mode_samples_per_frame(mode);
    std::vector<int16_t> pcm(samples), out(samples);
    std::vector<uint8_t> frame(kw_mode_bytes_per_frame(mode));
    std::vector<uint8_t> stream;
    uint32_t state = 1;
    for (int f = 0; f < 6; ++f) {
        for (unsigned n = 0; n < samples; ++n) {
            state = state * 1664525u + 1013904223u;
            pcm[n] = static_cast<int16_t>(static_cast<int32_t>(((f * samples + n) % 37) * 600) -
                                          11000 + static_cast<int32_t>(state >> 22));
        }
        const int bytes = kw_encode(encoder, pcm.data(), pcm.size(), frame.data(), frame.size());
        EXPECT_GE(bytes, 0);
        stream.insert(stream.end(), frame.begin(), frame.begin() + std::max(bytes, 0));
        kw_decode(decoder, frame.data(), static_cast<std::size_t>(std::max(bytes, 0)), out.data(),
                  out.size());
        for (int16_t s : out) {
            stream.push_back(static_cast<uint8_t>(s));
            stream.push_back(static_cast<uint8_t>(s >> 8));
        }
    }
    kw_encoder_destroy(encoder);
    kw_decoder_destroy(decoder);
    return stream;
}

TEST(Kernels, PlainAndVectorKernelsGiveTheSameStreams) {
    for (const kw_mode mode : {KW_MODE_KWEV6, KW_MODE_KWA8V6, KW_MODE_KWA16V6HQ, KW_MODE_KWA48V6HQ})
        EXPECT_EQ(run_stream(mode, "1"), run_stream(mode, nullptr)) << mode;
}

} // namespace
