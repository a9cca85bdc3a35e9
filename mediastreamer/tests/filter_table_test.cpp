// The plug-in's filters, loaded as mediastreamer2 loads plug-ins and driven tick by tick with a
// ticker clock the test sets, against the codec library's own encoder and decoder on the same
// frames: packets, timestamps and marker bits out of the encoder, samples out of the decoder,
// concealment where packets are missing or malformed.
#include "mediastreamer/mskwcodec.h"

#include <kwcodec/kwcodec.hpp>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msinterfaces.h>
#include <mediastreamer2/msqueue.h>
#include <mediastreamer2/msticker.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kFrames = 14;
// Frames 5 to 7 are digital silence, which the KWA encoder leaves out.
bool silent_frame(std::size_t k) {
    return k >= 5 && k <= 7;
}

std::vector<int16_t> test_signal(const kw_mode_info& info) {
    std::vector<int16_t> pcm(kFrames * info.samples_per_frame);
    uint32_t noise = 12345;
    for (std::size_t n = 0; n < pcm.size(); ++n) {
        if (silent_frame(n / info.samples_per_frame)) continue;
        noise = noise * 1664525U + 1013904223U;
        const double t = static_cast<double>(n) / info.sample_rate;
        const double tone =
            6000.0 * std::sin(2 * M_PI * 220.0 * t) * (1.0 + 0.5 * std::sin(2 * M_PI * 3 * t));
        pcm[n] = static_cast<int16_t>(tone + static_cast<int>(noise >> 20) - 2048);
    }
    return pcm;
}

struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t timestamp = 0;
    bool marker = false;
    bool operator==(const Packet&) const = default;
};

// A filter of the plug-in with its own queues and a ticker whose clock the test moves.
class DrivenFilter {
  public:
    DrivenFilter(MSFilter* filter) : filter_(filter) {
        ms_queue_init(&in_);
        ms_queue_init(&out_);
        filter_->inputs[0] = &in_;
        filter_->outputs[0] = &out_;
        filter_->ticker = &ticker_;
    }
    ~DrivenFilter() {
        if (started_ && filter_->desc->postprocess != nullptr) filter_->desc->postprocess(filter_);
        ms_queue_flush(&in_);
        ms_queue_flush(&out_);
        filter_->inputs[0] = nullptr;
        filter_->outputs[0] = nullptr;
        filter_->ticker = nullptr;
        ms_filter_destroy(filter_);
    }
    DrivenFilter(const DrivenFilter&) = delete;
    DrivenFilter& operator=(const DrivenFilter&) = delete;

    MSFilter* get() { return filter_; }
    void start() {
        if (filter_->desc->preprocess != nullptr) filter_->desc->preprocess(filter_);
        started_ = true;
    }
    void put(const void* bytes, std::size_t size, uint32_t timestamp = 0) {
        mblk_t* m = allocb(size, 0);
        std::memcpy(m->b_wptr, bytes, size);
        m->b_wptr += size;
        mblk_set_timestamp_info(m, timestamp);
        ms_queue_put(&in_, m);
    }
    void tick(uint64_t time_ms) {
        ticker_.time = time_ms;
        filter_->desc->process(filter_);
    }
    std::vector<Packet> take() {
        std::vector<Packet> blocks;
        while (mblk_t* m = ms_queue_get(&out_)) {
            blocks.push_back({std::vector<uint8_t>(m->b_rptr, m->b_wptr),
                              mblk_get_timestamp_info(m), mblk_get_marker_info(m) != 0});
            plc_flags_.push_back(mblk_get_plc_flag(m) != 0);
            freemsg(m);
        }
        return blocks;
    }
    const std::vector<bool>& plc_flags() const { return plc_flags_; }

  private:
    MSFilter* filter_;
    MSQueue in_{};
    MSQueue out_{};
    MSTicker ticker_{};
    bool started_ = false;
    std::vector<bool> plc_flags_;
};

class FilterTable : public ::testing::TestWithParam<kw_mode> {
  protected:
    static void SetUpTestSuite() {
        factory_ = ms_factory_new();
        ASSERT_GE(ms_factory_load_plugins(factory_, KW_MS_PLUGIN_DIR), 1);
    }
    static void TearDownTestSuite() {
        ms_factory_destroy(factory_);
        factory_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(kw_mode_get_info(GetParam(), &info_), KW_OK); }

    // The library's frames of the test signal: bytes per frame, 0 for a frame left out.
    std::vector<std::vector<uint8_t>> library_frames(const std::vector<int16_t>& pcm) const {
        kw::EncoderPtr encoder;
        EXPECT_EQ(kw::make_encoder(GetParam(), encoder), KW_OK);
        std::vector<std::vector<uint8_t>> frames;
        for (std::size_t k = 0; k < kFrames; ++k) {
            std::array<uint8_t, KW_MAX_FRAME_BYTES> frame{};
            const int bytes = kw_encode(encoder.get(), pcm.data() + k * info_.samples_per_frame,
                                        info_.samples_per_frame, frame.data(), frame.size());
            EXPECT_GE(bytes, 0);
            frames.emplace_back(frame.begin(), frame.begin() + std::max(bytes, 0));
        }
        return frames;
    }

    // The encoder filter's packets for the signal, given 10 ms at a time.
    std::vector<Packet> filter_packets(const std::vector<int16_t>& pcm, const char* fmtp) const {
        DrivenFilter encoder(ms_factory_create_encoder(factory_, info_.name));
        if (fmtp != nullptr)
            ms_filter_call_method(encoder.get(), MS_FILTER_ADD_FMTP, const_cast<char*>(fmtp));
        encoder.start();
        const std::size_t chunk = info_.sample_rate / 100;
        for (std::size_t n = 0; n < pcm.size(); n += chunk) {
            encoder.put(pcm.data() + n, std::min(chunk, pcm.size() - n) * sizeof(int16_t));
            encoder.tick(n * 1000 / info_.sample_rate);
        }
        return encoder.take();
    }

    static MSFactory* factory_;
    kw_mode_info info_{};
};
MSFactory* FilterTable::factory_ = nullptr;

// One frame per packet: every frame the library sends, as its own packet, stamped with its first
// sample; frames left out send nothing and mark the next packet.
TEST_P(FilterTable, EncoderSendsTheLibrarysFramesOnePerPacket) {
    const auto pcm = test_signal(info_);
    const auto frames = library_frames(pcm);
    const auto packets = filter_packets(pcm, nullptr);
    std::size_t p = 0;
    bool marker = true;
    for (std::size_t k = 0; k < kFrames; ++k) {
        if (frames[k].empty()) {
            marker = true;
            continue;
        }
        ASSERT_LT(p, packets.size()) << "frame " << k;
        EXPECT_EQ(packets[p].bytes, frames[k]) << "frame " << k;
        EXPECT_EQ(packets[p].timestamp, k * info_.samples_per_frame) << "frame " << k;
        EXPECT_EQ(packets[p].marker, marker) << "frame " << k;
        marker = false;
        ++p;
    }
    EXPECT_EQ(p, packets.size());
    if (!info_.variable_rate) {
        EXPECT_TRUE(frames[6].empty()) << "silence is left out";
    }
}

// A ptime of two frames packs KWA frames in pairs (a silent one as zeros beside sound, a pair of
// silence not sent); KWE keeps one frame per packet whatever the ptime.
TEST_P(FilterTable, EncoderHonoursPtime) {
    const auto pcm = test_signal(info_);
    const auto frames = library_frames(pcm);
    const std::string fmtp = "ptime=" + std::to_string(2 * info_.frame_ms);
    const auto packets = filter_packets(pcm, fmtp.c_str());
    if (info_.variable_rate) {
        EXPECT_EQ(packets, filter_packets(pcm, nullptr));
        return;
    }
    std::vector<Packet> expected;
    for (std::size_t k = 0; k + 1 < kFrames; k += 2) {
        if (frames[k].empty() && frames[k + 1].empty()) continue;
        Packet packet{{}, static_cast<uint32_t>(k * info_.samples_per_frame), false};
        for (std::size_t j = k; j < k + 2; ++j) {
            auto frame = frames[j];
            frame.resize(info_.bytes_per_frame, 0);
            packet.bytes.insert(packet.bytes.end(), frame.begin(), frame.end());
        }
        expected.push_back(packet);
    }
    ASSERT_EQ(packets.size(), expected.size());
    for (std::size_t p = 0; p < packets.size(); ++p) {
        EXPECT_EQ(packets[p].bytes, expected[p].bytes) << "packet " << p;
        EXPECT_EQ(packets[p].timestamp, expected[p].timestamp) << "packet " << p;
    }
}

// Writes a small response: a decaying click on the left channel, 16-bit stereo at 48 kHz.
std::string write_response() {
    const std::string path = testing::TempDir() + "mskw_hrir.wav";
    std::vector<int16_t> samples(2 * 64);
    for (std::size_t n = 0; n < 64; ++n)
        samples[2 * n] = static_cast<int16_t>(20000 >> (n / 4));
    const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
    auto le32 = [](std::FILE* f, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            std::fputc((v >> (8 * i)) & 0xff, f);
    };
    auto le16 = [](std::FILE* f, uint32_t v) {
        for (int i = 0; i < 2; ++i)
            std::fputc((v >> (8 * i)) & 0xff, f);
    };
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("RIFF", f);
    le32(f, 36 + data_bytes);
    std::fputs("WAVEfmt ", f);
    le32(f, 16);
    le16(f, 1);
    le16(f, 2);
    le32(f, 48000);
    le32(f, 48000 * 4);
    le16(f, 4);
    le16(f, 16);
    std::fputs("data", f);
    le32(f, data_bytes);
    std::fwrite(samples.data(), 2, samples.size(), f);
    std::fclose(f);
    return path;
}

// Packets in, one every frame duration on the ticker's clock: the decoder filter gives the
// library's decode of each frame that arrives and the library's concealment, flagged as PLC, for
// each that does not (left out, lost, or a malformed payload).
TEST_P(FilterTable, DecoderDecodesAndConcealsAsTheLibrary) {
    const auto pcm = test_signal(info_);
    const auto frames = library_frames(pcm);
    const std::string hrir = info_.needs_hrir ? write_response() : "";

    kw::DecoderPtr reference;
    ASSERT_EQ(kw::make_decoder(GetParam(), hrir.c_str(), reference), KW_OK);
    DrivenFilter decoder(ms_factory_create_decoder(factory_, info_.name));
    int have_plc = 0;
    ms_filter_call_method(decoder.get(), MS_AUDIO_DECODER_HAVE_PLC, &have_plc);
    EXPECT_EQ(have_plc, 1);
    if (info_.needs_hrir) {
        const char* path = hrir.c_str();
        ms_filter_call_method(decoder.get(), MS_KW_DECODER_SET_HRIR, &path);
    }
    decoder.start();

    std::vector<int16_t> expected;
    std::vector<bool> expected_plc;
    const uint64_t start = 1000;
    for (std::size_t k = 0; k < kFrames; ++k) {
        const bool lost = k == 2 || k == 10;
        const bool malformed = k == 11;
        const bool arrives = !frames[k].empty() && !lost;
        std::vector<int16_t> out(info_.samples_per_frame);
        const uint64_t time = start + k * info_.frame_ms;
        if (arrives) {
            const auto ts = static_cast<uint32_t>(k * info_.samples_per_frame);
            if (malformed) {
                decoder.put(frames[k].data(), frames[k].size() - 1, ts);
            } else {
                decoder.put(frames[k].data(), frames[k].size(), ts);
            }
        }
        decoder.tick(time);
        // Half a frame later the frame is due: a missing one is concealed then.
        decoder.tick(time + info_.frame_ms / 2);
        if (arrives && !malformed) {
            ASSERT_GT(kw_decode(reference.get(), frames[k].data(), frames[k].size(), out.data(),
                                out.size()),
                      0);
        } else if (k > 0) {
            ASSERT_GT(kw_conceal(reference.get(), out.data(), out.size()), 0);
        } else {
            continue;
        }
        expected.insert(expected.end(), out.begin(), out.end());
        expected_plc.push_back(!(arrives && !malformed));
    }

    std::vector<int16_t> decoded;
    for (const auto& block : decoder.take()) {
        ASSERT_EQ(block.bytes.size(), info_.samples_per_frame * 2);
        const auto* samples = reinterpret_cast<const int16_t*>(block.bytes.data());
        decoded.insert(decoded.end(), samples, samples + info_.samples_per_frame);
    }
    EXPECT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected) << "the filter's samples differ from the library's";
    EXPECT_EQ(decoder.plc_flags(), expected_plc);
}

std::string mode_name(const testing::TestParamInfo<kw_mode>& param) {
    kw_mode_info info{};
    kw_mode_get_info(param.param, &info);
    return info.name;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, FilterTable,
                         ::testing::Values(KW_MODE_KWEV6, KW_MODE_KWAV6, KW_MODE_KWA8V6,
                                           KW_MODE_KWA16V6, KW_MODE_KWA32V6, KW_MODE_KWA48V6,
                                           KW_MODE_KWA16V6HQ, KW_MODE_KWA48V6HQ, KW_MODE_KWA48V63D,
                                           KW_MODE_KWA48V6HQ3D),
                         mode_name);

// A 3D decoder with no response anywhere makes nothing rather than decode without one.
TEST(FilterRefusals, ThreeDDecoderWithoutResponseStaysSilent) {
    MSFactory* factory = ms_factory_new();
    ASSERT_GE(ms_factory_load_plugins(factory, KW_MS_PLUGIN_DIR), 1);
    unsetenv("KWCODEC_HRIR");
    const char* missing = "/nonexistent/hrir.wav";
    {
        DrivenFilter decoder(ms_factory_create_decoder(factory, "KWA48V63D"));
        ms_filter_call_method(decoder.get(), MS_KW_DECODER_SET_HRIR, &missing);
        decoder.start();
        std::vector<uint8_t> frame(96, 0x55);
        decoder.put(frame.data(), frame.size(), 0);
        decoder.tick(1000);
        decoder.tick(1100);
        EXPECT_TRUE(decoder.take().empty());
    }
    ms_factory_destroy(factory);
}

} // namespace
