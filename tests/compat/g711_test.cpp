// G.711 in the compatibility layer: the µ-law/A-law conversions and pjmedia's G.711 codec driven
// through a codec manager, with silence suppression and the concealment delay on decode.
#include <pjlib.h>
#include <pjmedia.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>
#include <vector>

namespace {

// One input sample with its expected µ-law and A-law code bytes.
struct EncodeCase {
    int sample;
    pj_uint8_t ulaw;
    pj_uint8_t alaw;
};

// Values of the standard companders on 14-bit input (the two low bits never matter).
constexpr EncodeCase encode_cases[] = {
    {0, 0xFF, 0xD5},
    {3, 0xFF, 0xD5},
    {-1, 0x7E, 0x55},
    {-4, 0x7E, 0x55},
    {1000, 0xCE, 0xFA},
    {32767, 0x80, 0xAA},
    {-32768, 0x00, 0x2A},
    {-31744, 0x00, 0x2A},
    {65536 + 1000, 0xCE, 0xFA}, // outside 16 bits: wraps like a cast to pj_int16_t
};

TEST(G711Conversion, EncodesKnownValues) {
    for (const auto& c : encode_cases) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(pjmedia_linear2ulaw(c.sample), c.ulaw);
        EXPECT_EQ(pjmedia_linear2alaw(c.sample), c.alaw);
    }
}

// µ-law decodes both 0xFF and 0x7F to 0, while A-law has no zero level: its smallest codes give +8
// and −8.
TEST(G711Conversion, DecodesKnownValues) {
    struct DecodeCase {
        pj_uint8_t code;
        int ulaw;
        int alaw;
    };
    constexpr DecodeCase cases[] = {
        {0xFF, 0, 848},      {0x7F, 0, -848},  {0x00, -32124, -5504},
        {0x80, 32124, 5504}, {0xD5, 716, 8},   {0x55, -716, -8},
        {0xCE, 988, 440},    {0xFA, 40, 1008}, {0xAA, 5372, 32256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(pjmedia_ulaw2linear(c.code), c.ulaw);
        EXPECT_EQ(pjmedia_alaw2linear(c.code), c.alaw);
    }
}

// Both companders keep the error within half a quantiser step, which grows with the level.
TEST(G711Conversion, RoundTripStaysWithinHalfAStep) {
    // The bound is |x|/32 + 16: 47 at x = 1000 and 1039 at x = 32767. The loop tries all 65536
    // inputs, and ASSERT stops at the first failure rather than flooding the log.
    for (int sample = -32768; sample <= 32767; ++sample) {
        const int step_bound = std::abs(sample) / 32 + 16;
        const int ulaw = pjmedia_ulaw2linear(pjmedia_linear2ulaw(sample));
        const int alaw = pjmedia_alaw2linear(pjmedia_linear2alaw(sample));
        ASSERT_LE(std::abs(ulaw - sample), step_bound) << sample;
        ASSERT_LE(std::abs(alaw - sample), step_bound) << sample;
    }
}

// Decoding and re-encoding must give back every one of the 256 codes, except µ-law's second zero.
TEST(G711Conversion, DecodingEveryCodeReencodesToItself) {
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<pj_uint8_t>(code);
        // µ-law has two codes for zero (0x7F and 0xFF); the encoder uses 0xFF.
        if (c != 0x7F) {
            EXPECT_EQ(pjmedia_linear2ulaw(pjmedia_ulaw2linear(c)), c) << code;
        }
        EXPECT_EQ(pjmedia_linear2alaw(pjmedia_alaw2linear(c)), c) << code;
    }
}

// 10 ms at 8 kHz. G.711 codes one byte per sample, so this is also the byte size of an encoded
// frame.
constexpr unsigned frame_samples = 80;
constexpr unsigned plc_delay = 40; // 5 ms at 8 kHz

using PcmFrame = std::array<pj_int16_t, frame_samples>;

PcmFrame constant_frame(pj_int16_t value) {
    PcmFrame frame;
    frame.fill(value);
    return frame;
}

// Phase runs on across frames because t uses the absolute sample index. 200 Hz at 8 kHz is 40
// samples per period, so each frame holds exactly two periods.
PcmFrame sine_frame(unsigned frame_index, double amplitude = 8000.0, double hz = 200.0) {
    PcmFrame frame;
    for (unsigned i = 0; i < frame_samples; ++i) {
        const double t = double(frame_index * frame_samples + i) / 8000.0;
        frame[i] = pj_int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
    }
    return frame;
}

// An endpoint whose codec manager has the G.711 factory registered, and one opened codec.
class G711Codec : public ::testing::Test {
  protected:
    // The G.711 factory is registered on this endpoint's manager, and every test looks codecs up
    // through it.
    void SetUp() override {
        ASSERT_EQ(pj_init(), PJ_SUCCESS);
        pj_caching_pool_init(&caching_pool, nullptr, 0);
        ASSERT_EQ(pjmedia_endpt_create(&caching_pool.factory, nullptr, 1, &endpt), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_codec_g711_init(endpt), PJ_SUCCESS);
        mgr = pjmedia_endpt_get_codec_mgr(endpt);
    }

    // The codec goes back to the manager before the endpoint is destroyed.
    void TearDown() override {
        if (codec) pjmedia_codec_mgr_dealloc_codec(mgr, codec);
        pjmedia_endpt_destroy(endpt);
        pj_caching_pool_destroy(&caching_pool);
        pj_shutdown();
    }

    // With a capacity of 1, only the first match is returned. Priorities are not requested.
    const pjmedia_codec_info* find(const char* id) {
        pj_str_t name;
        unsigned count = 1;
        const pjmedia_codec_info* info = nullptr;
        EXPECT_EQ(
            pjmedia_codec_mgr_find_codecs_by_id(mgr, pj_cstr(&name, id), &count, &info, nullptr),
            PJ_SUCCESS);
        return info;
    }

    // Starts from the factory defaults and overrides only VAD and concealment. param stays a
    // member so tests can copy it for modify.
    void open(const char* id, bool vad, bool plc) {
        const pjmedia_codec_info* info = find(id);
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(pjmedia_codec_mgr_get_default_param(mgr, info, &param), PJ_SUCCESS);
        param.setting.vad = vad;
        param.setting.plc = plc;
        ASSERT_EQ(pjmedia_codec_mgr_alloc_codec(mgr, info, &codec), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_codec_init(codec, nullptr), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_codec_open(codec, &param), PJ_SUCCESS);
    }

    // Encodes one frame stamped with timestamp; the bytes land in `packet`.
    pj_status_t encode(const PcmFrame& pcm, pjmedia_frame& out, pj_uint64_t timestamp = 0) {
        // The input is 160 bytes, two per sample. out is reset so its type, size and buffer
        // reflect only this call, and packet's 80 bytes are the capacity.
        pjmedia_frame in{};
        in.type = PJMEDIA_FRAME_TYPE_AUDIO;
        in.buf = const_cast<pj_int16_t*>(pcm.data());
        in.size = sizeof(pcm);
        in.timestamp.u64 = timestamp;
        out = {};
        out.buf = packet.data();
        return pjmedia_codec_encode(codec, &in, unsigned(packet.size()), &out);
    }

    // Takes 80 code bytes and offers 160 bytes of output. The output size is checked only when
    // decoding succeeds.
    pj_status_t decode(const std::array<pj_uint8_t, frame_samples>& codes, PcmFrame& pcm) {
        pjmedia_frame in{};
        in.type = PJMEDIA_FRAME_TYPE_AUDIO;
        in.buf = const_cast<pj_uint8_t*>(codes.data());
        in.size = codes.size();
        pjmedia_frame out{};
        out.buf = pcm.data();
        const pj_status_t status = pjmedia_codec_decode(codec, &in, sizeof(pcm), &out);
        if (status == PJ_SUCCESS) {
            EXPECT_EQ(out.size, sizeof(pcm));
        }
        return status;
    }

    pj_caching_pool caching_pool{};
    pjmedia_endpt* endpt = nullptr;
    pjmedia_codec_mgr* mgr = nullptr;
    pjmedia_codec_param param{};
    pjmedia_codec* codec = nullptr;
    // The last encoded frame. Decode tests feed it straight back to the codec.
    std::array<pj_uint8_t, frame_samples> packet{};
};

TEST_F(G711Codec, OffersPcmuThenPcmaWithTheirDefaults) {
    pj_str_t all;
    // Four slots, but exactly two codecs are expected, with PCMU at payload type 0 ahead of PCMA
    // at 8.
    unsigned count = 4;
    const pjmedia_codec_info* infos[4] = {};
    ASSERT_EQ(pjmedia_codec_mgr_find_codecs_by_id(mgr, pj_cstr(&all, ""), &count, infos, nullptr),
              PJ_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(infos[0]->pt, 0u);
    EXPECT_EQ(infos[1]->pt, 8u);
    EXPECT_EQ(std::string_view(infos[1]->encoding_name.ptr, infos[1]->encoding_name.slen), "PCMA");

    ASSERT_EQ(pjmedia_codec_mgr_get_default_param(mgr, infos[1], &param), PJ_SUCCESS);
    EXPECT_EQ(param.info.clock_rate, 8000u);
    EXPECT_EQ(param.info.channel_cnt, 1u);
    // 64 kbit/s is 8000 samples per second at 8 bits each. Frames are 10 ms and two go in a
    // packet. VAD and concealment are on by default.
    EXPECT_EQ(param.info.avg_bps, 64000u);
    EXPECT_EQ(param.info.frm_ptime, 10);
    EXPECT_EQ(param.info.pt, 8);
    EXPECT_EQ(param.setting.frm_per_pkt, 2);
    EXPECT_EQ(param.setting.vad, 1u);
    EXPECT_EQ(param.setting.plc, 1u);
}

TEST_F(G711Codec, InitIsIdempotentAndDeinitUnregistersTheFactory) {
    // A second init must not add the codecs again, so the count stays at 2.
    ASSERT_EQ(pjmedia_codec_g711_init(endpt), PJ_SUCCESS);
    pj_str_t all;
    unsigned count = 4;
    ASSERT_EQ(pjmedia_codec_mgr_find_codecs_by_id(mgr, pj_cstr(&all, ""), &count, nullptr, nullptr),
              PJ_SUCCESS);
    EXPECT_EQ(count, 2u);

    // count is reset before each lookup because it is both input and output. all still points at
    // the empty text set by pj_cstr.
    ASSERT_EQ(pjmedia_codec_g711_deinit(), PJ_SUCCESS);
    count = 4;
    EXPECT_EQ(pjmedia_codec_mgr_find_codecs_by_id(mgr, &all, &count, nullptr, nullptr),
              PJ_ENOTFOUND);
    EXPECT_EQ(pjmedia_codec_g711_deinit(), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_codec_g711_init(endpt), PJ_SUCCESS); // registers again after a deinit
    count = 4;
    EXPECT_EQ(pjmedia_codec_mgr_find_codecs_by_id(mgr, &all, &count, nullptr, nullptr), PJ_SUCCESS);
}

// Every input timestamp is 0, so the silence period never grows and every frame the detector
// calls silent is left out: a quiet start at once, and after speech from the 40th quiet frame.
TEST_F(G711Codec, VadSuppressesEverySilentFrameWhenTimestampsStayZero) {
    // A quiet frame with no speech before it is dropped: type NONE, size 0 and a null buffer.
    open("PCMU", true, true);
    pjmedia_frame out;
    ASSERT_EQ(encode(constant_frame(12), out), PJ_SUCCESS);
    EXPECT_EQ(out.type, PJMEDIA_FRAME_TYPE_NONE);
    EXPECT_EQ(out.size, 0u);
    EXPECT_EQ(out.buf, nullptr);

    ASSERT_EQ(encode(sine_frame(0), out), PJ_SUCCESS);
    EXPECT_EQ(out.type, PJMEDIA_FRAME_TYPE_AUDIO);
    EXPECT_EQ(out.size, frame_samples);

    // After speech, 39 quiet frames are still sent as audio, and the 40th is the first one
    // suppressed.
    for (int quiet = 1; quiet <= 39; ++quiet) {
        ASSERT_EQ(encode(constant_frame(12), out), PJ_SUCCESS);
        ASSERT_EQ(out.type, PJMEDIA_FRAME_TYPE_AUDIO) << "quiet frame " << quiet;
    }
    ASSERT_EQ(encode(constant_frame(12), out), PJ_SUCCESS);
    EXPECT_EQ(out.type, PJMEDIA_FRAME_TYPE_NONE);
}

TEST_F(G711Codec, VadSendsASilentFrameOnceTheSilencePeriodReachesFiveSeconds) {
    open("PCMA", true, true);
    pjmedia_frame out;
    unsigned sent = 0;
    pj_uint64_t first_sent_at = 0;
    // 601 silent frames with timestamps advancing 80 each, up to 48000. Exactly one is sent, at
    // timestamp 40000, which is 5 s at 8 kHz. None follows within the next 8000 samples.
    for (pj_uint64_t ts = 0; ts <= 48000; ts += frame_samples) {
        ASSERT_EQ(encode(constant_frame(0), out, ts), PJ_SUCCESS);
        if (out.type == PJMEDIA_FRAME_TYPE_AUDIO && sent++ == 0) first_sent_at = ts;
    }
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(first_sent_at, 40000u);
}

TEST_F(G711Codec, WithoutVadEveryFrameIsEncodedWithTheLawOfItsPayloadType) {
    for (const char* id : {"PCMU", "PCMA"}) {
        SCOPED_TRACE(id);
        if (codec) pjmedia_codec_mgr_dealloc_codec(mgr, codec);
        codec = nullptr;
        open(id, false, true);
        // Payload type 8 means A-law, and anything else is µ-law. Every byte must equal the
        // per-sample conversion, and the silent frame is sent too because VAD is off.
        const bool alaw = param.info.pt == PJMEDIA_RTP_PT_PCMA;
        for (const PcmFrame& pcm : {constant_frame(0), sine_frame(3)}) {
            pjmedia_frame out;
            ASSERT_EQ(encode(pcm, out), PJ_SUCCESS);
            ASSERT_EQ(out.type, PJMEDIA_FRAME_TYPE_AUDIO);
            ASSERT_EQ(out.size, frame_samples);
            for (unsigned i = 0; i < frame_samples; ++i)
                ASSERT_EQ(packet[i],
                          alaw ? pjmedia_linear2alaw(pcm[i]) : pjmedia_linear2ulaw(pcm[i]));
        }
    }
}

// Offering 79 bytes for an 80-sample frame is refused.
TEST_F(G711Codec, EncodeRefusesAnOutputBufferSmallerThanTheFrame) {
    open("PCMU", false, true);
    const PcmFrame pcm = sine_frame(0);
    pjmedia_frame in{};
    in.buf = const_cast<pj_int16_t*>(pcm.data());
    in.size = sizeof(pcm);
    pjmedia_frame out{};
    out.buf = packet.data();
    EXPECT_EQ(pjmedia_codec_encode(codec, &in, frame_samples - 1, &out),
              PJMEDIA_CODEC_EFRMTOOSHORT);
}

// With concealment on, decoding hands each frame back 40 samples late: the first 40 output
// samples of a stream are zero.
TEST_F(G711Codec, DecodeWithConcealmentDelaysTheSignalByFiveMilliseconds) {
    // expected is the plain µ-law decode of each packet. With concealment on, output sample i must
    // equal expected[i − 40], so i = 45 is compared with expected[5], and the first 40 are zero.
    // With concealment off, they must match exactly.
    for (bool plc : {false, true}) {
        SCOPED_TRACE(plc);
        if (codec) pjmedia_codec_mgr_dealloc_codec(mgr, codec);
        codec = nullptr;
        open("PCMU", false, plc);
        std::vector<int> expected, decoded;
        for (unsigned f = 0; f < 3; ++f) {
            pjmedia_frame out;
            ASSERT_EQ(encode(sine_frame(f), out), PJ_SUCCESS);
            for (pj_uint8_t code : packet)
                expected.push_back(pjmedia_ulaw2linear(code));
            PcmFrame pcm;
            ASSERT_EQ(decode(packet, pcm), PJ_SUCCESS);
            decoded.insert(decoded.end(), pcm.begin(), pcm.end());
        }
        const unsigned delay = plc ? plc_delay : 0;
        for (unsigned i = 0; i < decoded.size(); ++i)
            ASSERT_EQ(decoded[i], i < delay ? 0 : expected[i - delay]) << i;
    }
}

// pcm holds 81 samples, so the first call's 162-byte capacity is enough and only the 81-byte input
// is at fault. The second call has 80 codes but only 159 bytes of room. Neither call may write the
// 7s.
TEST_F(G711Codec, DecodeRefusesWrongSizesWithoutTouchingTheOutput) {
    open("PCMA", false, true);
    std::array<pj_uint8_t, frame_samples + 1> codes{};
    std::array<pj_int16_t, frame_samples + 1> pcm;
    pcm.fill(7);
    pjmedia_frame in{};
    in.buf = codes.data();
    pjmedia_frame out{};
    out.buf = pcm.data();
    in.size = frame_samples + 1;
    EXPECT_EQ(pjmedia_codec_decode(codec, &in, sizeof(pcm), &out), PJMEDIA_CODEC_EFRMINLEN);
    in.size = frame_samples;
    EXPECT_EQ(pjmedia_codec_decode(codec, &in, 2 * frame_samples - 1, &out),
              PJMEDIA_CODEC_EPCMTOOSHORT);
    for (pj_int16_t s : pcm)
        ASSERT_EQ(s, 7);
}

// Recovery is refused while concealment is off. Turning it on through modify and decoding four
// frames gives the concealer a history. The recovered frame must then carry a signal well above
// silence, because the sine's amplitude is 8000.
TEST_F(G711Codec, RecoverContinuesTheSignalOnlyWithConcealmentOn) {
    open("PCMU", false, false);
    PcmFrame pcm{};
    pjmedia_frame out{};
    out.buf = pcm.data();
    EXPECT_EQ(pjmedia_codec_recover(codec, sizeof(pcm), &out), PJ_EINVALIDOP);

    pjmedia_codec_param with_plc = param;
    with_plc.setting.plc = 1;
    ASSERT_EQ(pjmedia_codec_modify(codec, &with_plc), PJ_SUCCESS);
    for (unsigned f = 0; f < 4; ++f) {
        pjmedia_frame enc;
        ASSERT_EQ(encode(sine_frame(f), enc), PJ_SUCCESS);
        ASSERT_EQ(decode(packet, pcm), PJ_SUCCESS);
    }
    out.size = 0;
    ASSERT_EQ(pjmedia_codec_recover(codec, sizeof(pcm), &out), PJ_SUCCESS);
    EXPECT_EQ(out.size, sizeof(pcm));
    EXPECT_GT(pjmedia_calc_avg_signal(pcm.data(), frame_samples), 2000);
}

// The whole modify is refused over the changed payload type, so its vad = 0 is not applied. VAD
// stays on, and a quiet first frame is still suppressed.
TEST_F(G711Codec, ModifyKeepsThePayloadType) {
    open("PCMU", true, true);
    pjmedia_codec_param other = param;
    other.info.pt = PJMEDIA_RTP_PT_PCMA;
    other.setting.vad = 0;
    EXPECT_EQ(pjmedia_codec_modify(codec, &other), PJMEDIA_EINVALIDPT);
    pjmedia_frame out; // VAD is still on: a quiet frame is suppressed
    ASSERT_EQ(encode(constant_frame(0), out), PJ_SUCCESS);
    EXPECT_EQ(out.type, PJMEDIA_FRAME_TYPE_NONE);
}

// 170 bytes give two whole frames, and the trailing 10 bytes are dropped. 240 bytes with a
// capacity of 1 give one frame, and 79 bytes give none. Each frame points into pkt at n·80 with no
// copy, and is stamped 1000 + n·80.
TEST_F(G711Codec, ParseCutsWholeFramesUpToTheCapacity) {
    open("PCMU", false, true);
    struct ParseCase {
        pj_size_t bytes;
        unsigned capacity;
        unsigned frames;
    };
    std::array<pj_uint8_t, 3 * frame_samples> pkt{};
    for (const ParseCase c :
         {ParseCase{2 * frame_samples + 10, 4, 2}, ParseCase{3 * frame_samples, 1, 1},
          ParseCase{frame_samples - 1, 4, 0}}) {
        SCOPED_TRACE(c.bytes);
        pjmedia_frame frames[4] = {};
        pj_timestamp ts;
        ts.u64 = 1000;
        unsigned count = c.capacity;
        ASSERT_EQ(pjmedia_codec_parse(codec, pkt.data(), c.bytes, &ts, &count, frames), PJ_SUCCESS);
        ASSERT_EQ(count, c.frames);
        for (unsigned n = 0; n < count; ++n) {
            EXPECT_EQ(frames[n].buf, pkt.data() + n * frame_samples);
            EXPECT_EQ(frames[n].size, frame_samples);
            EXPECT_EQ(frames[n].timestamp.u64, 1000u + n * frame_samples);
        }
    }
}

// A released codec goes back on the free list and is handed out again with a cleared history.
TEST_F(G711Codec, ReallocatedCodecStartsWithAnEmptyConcealmentHistory) {
    open("PCMU", false, true);
    PcmFrame pcm;
    for (unsigned f = 0; f < 2; ++f) {
        pjmedia_frame enc;
        ASSERT_EQ(encode(sine_frame(f), enc), PJ_SUCCESS);
        ASSERT_EQ(decode(packet, pcm), PJ_SUCCESS);
    }
    // The released codec must come back as the same object, unlinked from the free list. Its first
    // decoded frame must start with 40 zero samples, as a new stream's does, so nothing from
    // frames 0 and 1 is carried over.
    pjmedia_codec* released = codec;
    ASSERT_EQ(pjmedia_codec_mgr_dealloc_codec(mgr, codec), PJ_SUCCESS);
    codec = nullptr;
    open("PCMU", false, true);
    EXPECT_EQ(codec, released);
    EXPECT_EQ(codec->prev, nullptr);
    EXPECT_EQ(codec->next, nullptr);

    pjmedia_frame enc;
    ASSERT_EQ(encode(sine_frame(5), enc), PJ_SUCCESS);
    ASSERT_EQ(decode(packet, pcm), PJ_SUCCESS);
    for (unsigned i = 0; i < plc_delay; ++i)
        ASSERT_EQ(pcm[i], 0) << i;
}

} // namespace
