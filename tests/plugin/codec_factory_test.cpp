// Tests of the "qelm" codec factory and its codec operations, driven through pjmedia's codec
// manager as the driver does, and through the operation tables where a caller could misuse them.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "plugin/codec_factory.h"
#include "plugin/kwe_rate_control.h"
#include "support/alloc_counter.h"

namespace {

class FactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pj_init(), PJ_SUCCESS);
        pj_caching_pool_init(&cp_, &pj_pool_factory_default_policy, 0);
        ASSERT_EQ(pjmedia_endpt_create(&cp_.factory, nullptr, 1, &endpt_), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_codec_register_audio_codecs(endpt_, nullptr), PJ_SUCCESS);
        mgr_ = pjmedia_endpt_get_codec_mgr(endpt_);
    }
    void TearDown() override {
        pjmedia_endpt_destroy(endpt_);
        pj_caching_pool_destroy(&cp_);
        pj_shutdown();
    }

    pjmedia_codec* alloc(unsigned pt) {
        pjmedia_codec_info info{};
        info.type = PJMEDIA_TYPE_AUDIO;
        info.pt = pt;
        pjmedia_codec* codec = nullptr;
        EXPECT_EQ(pjmedia_codec_mgr_alloc_codec(mgr_, &info, &codec), PJ_SUCCESS) << pt;
        return codec;
    }
    // Allocates and opens a codec with the payload type's default parameters; open's status is
    // returned in status (it fails while the engine is not ready).
    pjmedia_codec* open(unsigned pt, unsigned plc, pj_status_t* status = nullptr) {
        pjmedia_codec* codec = alloc(pt);
        param_ = default_param(pt);
        param_.setting.plc = plc;
        const pj_status_t open_status = pjmedia_codec_open(codec, &param_);
        if (status != nullptr) *status = open_status;
        return codec;
    }
    pjmedia_codec_param default_param(unsigned pt) {
        pjmedia_codec_info info{};
        info.pt = pt;
        pjmedia_codec_param param{};
        EXPECT_EQ(codec_factory_op.default_attr(&codec_factory.base, &info, &param), PJ_SUCCESS);
        return param;
    }

    pj_caching_pool cp_{};
    pjmedia_endpt* endpt_ = nullptr;
    pjmedia_codec_mgr* mgr_ = nullptr;
    pjmedia_codec_param param_{};
};

std::string id_of(const pjmedia_codec_info* info) {
    return std::string(info->encoding_name.ptr, static_cast<std::size_t>(info->encoding_name.slen));
}

TEST(RegistrationTest, RefusesMissingEndpointAndUnknownIlbcMode) {
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(nullptr, nullptr), PJ_EINVAL);
    pj_caching_pool cp;
    ASSERT_EQ(pj_init(), PJ_SUCCESS);
    pj_caching_pool_init(&cp, nullptr, 0);
    pjmedia_endpt* endpt = nullptr;
    ASSERT_EQ(pjmedia_endpt_create(&cp.factory, nullptr, 1, &endpt), PJ_SUCCESS);
    pjmedia_audio_codec_config config{};
    config.ilbc.mode = 25;
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(endpt, &config), PJ_EINVAL);
    EXPECT_EQ(codec_factory.endpt, nullptr);
    config.ilbc.mode = 20;
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(endpt, &config), PJ_SUCCESS);
    pjmedia_endpt_destroy(endpt);
    pj_caching_pool_destroy(&cp);
    pj_shutdown();
}

TEST(RegistrationTest, DestroyOfAFactoryNeverInitialisedSucceeds) {
    ASSERT_EQ(codec_factory.endpt, nullptr);
    EXPECT_EQ(codec_factory_deinit(), PJ_SUCCESS);
    EXPECT_EQ(codec_factory.pool, nullptr);
    EXPECT_EQ(codec_factory.endpt, nullptr);
}

// The manager lists pjmedia's G.711 codecs first, then the ten codecs in enumeration order.
TEST_F(FactoryTest, ManagerOffersG711ThenTheTenCodecs) {
    std::array<const pjmedia_codec_info*, 32> infos{};
    unsigned count = static_cast<unsigned>(infos.size());
    pj_str_t all;
    ASSERT_EQ(
        pjmedia_codec_mgr_find_codecs_by_id(mgr_, pj_cstr(&all, ""), &count, infos.data(), nullptr),
        PJ_SUCCESS);
    ASSERT_EQ(count, 12u);
    EXPECT_EQ(id_of(infos[0]), "PCMU");
    EXPECT_EQ(id_of(infos[1]), "PCMA");
    for (std::size_t i = 0; i < kEnumeratedCodecs.size(); ++i) {
        EXPECT_EQ(id_of(infos[i + 2]), kEnumeratedCodecs[i].encoding_name);
        EXPECT_EQ(infos[i + 2]->pt, kEnumeratedCodecs[i].pt);
    }

    for (const char* name : {"kwa48v6", "KWA48V6"}) {
        const pjmedia_codec_info* info = nullptr;
        unsigned one = 1;
        pj_str_t id;
        ASSERT_EQ(
            pjmedia_codec_mgr_find_codecs_by_id(mgr_, pj_cstr(&id, name), &one, &info, nullptr),
            PJ_SUCCESS);
        EXPECT_EQ(info->pt, 104u) << name;
    }
}

TEST_F(FactoryTest, EnumInfoHonoursTheCapacity) {
    for (unsigned capacity : {0u, 4u, 10u, 12u}) {
        std::array<pjmedia_codec_info, 12> infos{};
        unsigned count = capacity;
        ASSERT_EQ(codec_factory_op.enum_info(&codec_factory.base, &count, infos.data()),
                  PJ_SUCCESS);
        EXPECT_EQ(count, std::min(capacity, 10u));
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(infos[i].pt, kEnumeratedCodecs[i].pt);
            EXPECT_EQ(infos[i].channel_cnt, 1u);
        }
        EXPECT_EQ(infos[count].pt, 0u) << "wrote past the capacity " << capacity;
    }
}

TEST_F(FactoryTest, TestAllocAcceptsOnlyTheServedPayloadTypes) {
    for (unsigned pt = 0; pt < 128; ++pt) {
        pjmedia_codec_info info{};
        info.pt = pt;
        const bool served = pt == 0 || pt == 8 || (pt >= 99 && pt <= 111);
        EXPECT_EQ(codec_factory_op.test_alloc(&codec_factory.base, &info), served ? 0 : -1) << pt;
    }
}

// default_attr reads the payload type's own row and configures nothing.
TEST_F(FactoryTest, DefaultParametersComeFromThePayloadTypesGroup) {
    struct Case {
        unsigned pt;
        unsigned clock_rate;
        unsigned ptime;
        unsigned bps;
        unsigned frames_per_packet;
        unsigned plc_vad;
    };
    const Case cases[] = {
        {99, 8000, 40, 3000, 1, 0},    {100, 8000, 40, 2800, 1, 1},   {101, 8000, 32, 6000, 1, 1},
        {105, 16000, 32, 32250, 1, 1}, {106, 48000, 32, 64000, 1, 1}, {110, 48000, 32, 24000, 2, 1},
        {111, 48000, 32, 64000, 2, 1}, {107, 8000, 40, 3000, 1, 0},   {5, 8000, 10, 64000, 2, 1},
    };
    for (unsigned allocated : {0u, 99u}) {
        if (allocated != 0) alloc(allocated);
        const ModeParams before = mode_params;
        const int group_before = current_group;
        for (const Case& c : cases) {
            const pjmedia_codec_param p = default_param(c.pt);
            EXPECT_EQ(p.info.clock_rate, c.clock_rate) << c.pt;
            EXPECT_EQ(p.info.frm_ptime, c.ptime) << c.pt;
            EXPECT_EQ(p.info.avg_bps, c.bps) << c.pt;
            EXPECT_EQ(p.info.max_bps, c.bps) << c.pt;
            EXPECT_EQ(p.info.pt, c.pt);
            EXPECT_EQ(p.info.channel_cnt, 1u);
            EXPECT_EQ(p.info.pcm_bits_per_sample, 16);
            EXPECT_EQ(p.setting.frm_per_pkt, c.frames_per_packet) << c.pt;
            EXPECT_EQ(p.setting.plc, c.plc_vad) << c.pt;
            EXPECT_EQ(p.setting.vad, c.plc_vad) << c.pt;
        }
        EXPECT_EQ(mode_params.bytes_per_frame, before.bytes_per_frame);
        EXPECT_EQ(current_group, group_before);
    }
}

// Every codec the manager offers can be looked up, queried, allocated and opened; open fails
// exactly when its engine did not come up, with the reason.
TEST_F(FactoryTest, TheTenCodecsOpenOrSayWhyNot) {
    for (const EnumeratedCodec& expected : kEnumeratedCodecs) {
        SCOPED_TRACE(expected.encoding_name);
        const std::string id = std::string(expected.encoding_name) + "/";
        const pjmedia_codec_info* info = nullptr;
        unsigned one = 1;
        pj_str_t str;
        ASSERT_EQ(pjmedia_codec_mgr_find_codecs_by_id(mgr_, pj_cstr(&str, id.c_str()), &one, &info,
                                                      nullptr),
                  PJ_SUCCESS);
        EXPECT_EQ(info->pt, expected.pt);
        pjmedia_codec_param param{};
        ASSERT_EQ(pjmedia_codec_mgr_get_default_param(mgr_, info, &param), PJ_SUCCESS);
        EXPECT_EQ(param.info.clock_rate, expected.clock_rate);

        pjmedia_codec* codec = nullptr;
        ASSERT_EQ(pjmedia_codec_mgr_alloc_codec(mgr_, info, &codec), PJ_SUCCESS);
        EXPECT_EQ(mode_params.clock_rate, expected.clock_rate);
        EXPECT_EQ(mode_params.bit_rate, static_cast<int>(param.info.avg_bps));
        ASSERT_EQ(pjmedia_codec_init(codec, nullptr), PJ_SUCCESS);
        const pj_status_t status = pjmedia_codec_open(codec, &param);
        const bool ready = expected.pt == 99 ? kwe.kwe_ready != 0 : engine.ready != 0;
        EXPECT_EQ(status == PJ_SUCCESS, ready) << status;
        if (!ready) {
            EXPECT_EQ(status, engine_open_status());
        }
        EXPECT_EQ(pjmedia_codec_close(codec), PJ_SUCCESS);
        EXPECT_EQ(pjmedia_codec_mgr_dealloc_codec(mgr_, codec), PJ_SUCCESS);
    }
}

// With the engine or the KWE wrapper down, open names the reason recorded by the engine.
TEST_F(FactoryTest, OpenFailsWithTheReasonTheEngineIsNotReady) {
    pjmedia_codec* codec = alloc(101);
    pjmedia_codec_param param = default_param(101);
    const uint8_t was_ready = engine.ready;
    const pj_status_t was_status = engine.init_status;
    engine.ready = 0;
    for (pj_status_t reason : {PJ_ENOTFOUND, PJMEDIA_ENOTVALIDWAVE, PJ_ENOMEM}) {
        engine.init_status = reason;
        EXPECT_EQ(pjmedia_codec_open(codec, &param), reason);
    }
    engine.init_status = PJ_SUCCESS;
    EXPECT_EQ(pjmedia_codec_open(codec, &param), PJ_EINVAL);
    engine.ready = was_ready;
    engine.init_status = was_status;
    pjmedia_codec_mgr_dealloc_codec(mgr_, codec);

    codec = alloc(99);
    param = default_param(99);
    const uint8_t kwe_was_ready = kwe.kwe_ready;
    kwe.kwe_ready = 0;
    EXPECT_NE(pjmedia_codec_open(codec, &param), PJ_SUCCESS);
    kwe.kwe_ready = kwe_was_ready;
}

TEST_F(FactoryTest, AliasPayloadTypesSetUpTheirTwinsMode) {
    for (auto [pt, group, bytes] : {std::array{107, 1, 15}, {109, 1, 15}, {108, 2, 14}}) {
        pjmedia_codec* codec = alloc(static_cast<unsigned>(pt));
        EXPECT_EQ(current_group, group) << pt;
        EXPECT_EQ(mode_params.bytes_per_frame, bytes) << pt;
        EXPECT_EQ(mode_params.samples_per_frame, 320) << pt;
        pjmedia_codec_mgr_dealloc_codec(mgr_, codec);
    }
}

// One process can run several modes one after another; a recycled codec object gets a PLC
// for the frame size of its new mode.
TEST_F(FactoryTest, AllocationSwitchesModesAndRefitsRecycledCodecs) {
    pjmedia_codec* first = alloc(102);
    EXPECT_EQ(mode_params.bytes_per_frame, 73);
    pjmedia_codec_mgr_dealloc_codec(mgr_, first);

    pjmedia_codec* second = alloc(105);
    EXPECT_EQ(second, first);
    EXPECT_EQ(mode_params.bytes_per_frame, 129);
    EXPECT_TRUE(current_high_quality);
    pjmedia_codec_mgr_dealloc_codec(mgr_, second);

    pjmedia_codec* third = alloc(101);
    EXPECT_EQ(third, first);
    EXPECT_EQ(current_group, 3);
    EXPECT_EQ(mode_params.samples_per_frame, 256);
    const auto& priv = *static_cast<CodecPrivate*>(third->codec_data);
    EXPECT_EQ(priv.plc_samples, 256);

    // The recycled PLC must hand back exactly one frame of the new size.
    pj_status_t status;
    pjmedia_codec_mgr_dealloc_codec(mgr_, third);
    pjmedia_codec* codec = open(101, 1, &status);
    std::vector<int16_t> pcm(1024, 0x5A5A);
    pjmedia_frame out{};
    out.buf = pcm.data();
    ASSERT_EQ(pjmedia_codec_recover(codec, 512, &out), PJ_SUCCESS);
    EXPECT_EQ(out.size, 512u);
    EXPECT_EQ(pcm[256], 0x5A5A);
}

// A codec still held when another allocation switches the mode keeps the PLC of its old frame
// size: the PLC must then stay out of the caller's buffer, which fits the new mode's frame.
TEST_F(FactoryTest, CodecHeldAcrossAModeSwitchKeepsItsPlcInsideTheFrame) {
    pjmedia_codec* held = open(104, 1); // PLC of 1536 samples
    pjmedia_codec* other = alloc(101);  // the engine now runs 256-sample frames
    ASSERT_EQ(mode_params.samples_per_frame, 256);

    std::vector<int16_t> pcm(2048, 0x5A5A);
    pjmedia_frame out{};
    out.buf = pcm.data();
    const pj_status_t recovered = pjmedia_codec_recover(held, 512, &out);
    EXPECT_TRUE(recovered == PJ_SUCCESS || recovered == PJ_EINVALIDOP) << recovered;
    EXPECT_EQ(pcm[256], 0x5A5A) << "recover wrote past the frame";

    std::vector<uint8_t> bits(24, 0);
    pjmedia_frame coded{};
    coded.type = PJMEDIA_FRAME_TYPE_AUDIO;
    coded.buf = bits.data();
    coded.size = bits.size();
    pcm.assign(pcm.size(), 0x5A5A);
    ASSERT_EQ(pjmedia_codec_decode(held, &coded, 512, &out), PJ_SUCCESS);
    EXPECT_EQ(out.size, 512u);
    EXPECT_EQ(pcm[256], 0x5A5A) << "decode let the PLC rewrite past the frame";

    pjmedia_codec_mgr_dealloc_codec(mgr_, other);
    pjmedia_codec_mgr_dealloc_codec(mgr_, held);
}

TEST_F(FactoryTest, ReleasingTwiceIsRefusedAndKeepsTheFreeList) {
    pjmedia_codec* codec = alloc(100);
    EXPECT_EQ(pjmedia_codec_mgr_dealloc_codec(mgr_, codec), PJ_SUCCESS);
    EXPECT_EQ(pj_list_size(&codec_factory.codec_list), 1u);
    EXPECT_EQ(pjmedia_codec_mgr_dealloc_codec(mgr_, codec), PJ_EINVALIDOP);
    EXPECT_EQ(pj_list_size(&codec_factory.codec_list), 1u);

    pjmedia_codec_factory other{};
    EXPECT_EQ(codec_factory_op.dealloc_codec(&other, codec), PJ_EINVAL);
    pjmedia_codec* out = nullptr;
    pjmedia_codec_info info{};
    info.pt = 100;
    EXPECT_EQ(codec_factory_op.alloc_codec(&other, &info, &out), PJ_EINVAL);
}

TEST_F(FactoryTest, ParseCutsKwePacketsIntoFrames) {
    pjmedia_codec* codec = alloc(99);
    std::array<uint8_t, 32> packet{};
    std::array<pjmedia_frame, 4> frames{};
    pj_timestamp ts;
    ts.u64 = 1000;

    unsigned count = 4;
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 1, &ts, &count, frames.data()), PJ_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(frames[0].size, 1u);
    EXPECT_EQ(frames[0].buf, packet.data());
    EXPECT_EQ(frames[0].timestamp.u64, 1000u);

    count = 0;
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 1, &ts, &count, frames.data()), PJ_SUCCESS);
    EXPECT_EQ(count, 0u);

    count = 4;
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 14, &ts, &count, frames.data()),
              PJ_SUCCESS);
    EXPECT_EQ(count, 0u);

    count = 4;
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 31, &ts, &count, frames.data()),
              PJ_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(frames[1].buf, packet.data() + 15);
    EXPECT_EQ(frames[1].size, 15u);
    EXPECT_EQ(frames[1].timestamp.u64, 1320u);

    EXPECT_EQ(pjmedia_codec_parse(codec, packet.data(), 30, nullptr, &count, frames.data()),
              PJ_EINVAL);
    pjmedia_codec_mgr_dealloc_codec(mgr_, codec);

    // In a KWA group a single byte is no frame.
    codec = alloc(100);
    count = 4;
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 1, &ts, &count, frames.data()), PJ_SUCCESS);
    EXPECT_EQ(count, 0u);
}

TEST_F(FactoryTest, RecoverFollowsThePlcSettingAndModifyKeepsThePayloadType) {
    pjmedia_codec* codec = open(101, 0);
    std::vector<int16_t> pcm(1024, 7);
    pjmedia_frame out{};
    out.buf = pcm.data();
    out.type = PJMEDIA_FRAME_TYPE_NONE;
    EXPECT_EQ(pjmedia_codec_recover(codec, 2048, &out), PJ_EINVALIDOP);

    pjmedia_codec_param other = param_;
    other.info.pt = 102;
    other.setting.plc = 1;
    EXPECT_EQ(pjmedia_codec_modify(codec, &other), PJMEDIA_EINVALIDPT);
    EXPECT_EQ(pjmedia_codec_recover(codec, 2048, &out), PJ_EINVALIDOP);

    param_.setting.plc = 1;
    ASSERT_EQ(pjmedia_codec_modify(codec, &param_), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_codec_recover(codec, 511, &out), PJMEDIA_CODEC_EPCMTOOSHORT);
    ASSERT_EQ(pjmedia_codec_recover(codec, 2048, &out), PJ_SUCCESS);
    EXPECT_EQ(out.size, 512u);
    EXPECT_EQ(out.type, PJMEDIA_FRAME_TYPE_NONE);
    EXPECT_EQ(pcm[255], 0) << "concealment after silence is silence";
    EXPECT_EQ(pcm[256], 7) << "wrote past one frame";
}

// KWE conceals with its own engine: its PLC stays off whatever the parameters ask.
TEST_F(FactoryTest, KweRecoverUsesTheEngineAndChecksTheBuffer) {
    pjmedia_codec* codec = open(99, 1);
    EXPECT_FALSE(static_cast<CodecPrivate*>(codec->codec_data)->plc_enabled);
    std::vector<int16_t> pcm(640, 7);
    pjmedia_frame out{};
    out.buf = pcm.data();
    EXPECT_EQ(pjmedia_codec_recover(codec, 639, &out), PJMEDIA_CODEC_EPCMTOOSHORT);

    const uint8_t was_ready = kwe.kwe_ready;
    kwe.kwe_ready = 0;
    EXPECT_NE(pjmedia_codec_recover(codec, 1280, &out), PJ_SUCCESS);
    EXPECT_EQ(out.size, 0u);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int16_t s) { return s == 7; }));
    kwe.kwe_ready = was_ready;

    if (kwe.kwe_ready != 0) {
        ASSERT_EQ(pjmedia_codec_recover(codec, 1280, &out), PJ_SUCCESS);
        EXPECT_EQ(out.size, 640u);
        EXPECT_EQ(pcm[320], 7) << "wrote past one frame";
    }
}

TEST_F(FactoryTest, FrameOperationsCheckTheCallersBuffers) {
    for (unsigned pt : {99u, 101u}) {
        SCOPED_TRACE(pt);
        pjmedia_codec* codec = open(pt, 1);
        std::vector<int16_t> pcm(640, 0);
        std::vector<uint8_t> bits(64, 0);
        pjmedia_frame in{};
        in.type = PJMEDIA_FRAME_TYPE_AUDIO;
        in.buf = pcm.data();
        in.size = static_cast<pj_size_t>(mode_params.samples_per_frame) * 2;
        pjmedia_frame out{};
        out.buf = bits.data();
        const auto frame_bytes = static_cast<unsigned>(mode_params.bytes_per_frame);
        EXPECT_EQ(pjmedia_codec_encode(codec, &in, frame_bytes - 1, &out),
                  PJMEDIA_CODEC_EFRMTOOSHORT);
        in.size -= 2;
        EXPECT_EQ(pjmedia_codec_encode(codec, &in, 64, &out), PJMEDIA_CODEC_EPCMTOOSHORT);

        pjmedia_frame coded{};
        coded.type = PJMEDIA_FRAME_TYPE_AUDIO;
        coded.buf = bits.data();
        coded.size = frame_bytes;
        pjmedia_frame decoded{};
        decoded.buf = pcm.data();
        const unsigned pcm_bytes = static_cast<unsigned>(mode_params.samples_per_frame) * 2;
        EXPECT_EQ(pjmedia_codec_decode(codec, &coded, pcm_bytes - 1, &decoded),
                  PJMEDIA_CODEC_EPCMTOOSHORT);
        pjmedia_codec_mgr_dealloc_codec(mgr_, codec);
    }
}

// Group 0 is G.711 coded by this factory itself (pjmedia's factory takes payload types 0 and 8
// first through the manager, so the factory's own operations are called here directly).
TEST_F(FactoryTest, GroupZeroConvertsG711) {
    for (unsigned pt : {0u, 8u}) {
        SCOPED_TRACE(pt);
        pjmedia_codec_info info{};
        info.pt = pt;
        pjmedia_codec* codec = nullptr;
        ASSERT_EQ(codec_factory_op.alloc_codec(&codec_factory.base, &info, &codec), PJ_SUCCESS);
        EXPECT_EQ(current_group, kGroupG711);
        pjmedia_codec_param param = default_param(pt);
        param.setting.plc = 0;
        ASSERT_EQ(pjmedia_codec_open(codec, &param), PJ_SUCCESS);

        std::array<int16_t, 80> pcm{};
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            pcm[i] = static_cast<int16_t>((static_cast<int>(i) - 40) * 700);
        }
        std::array<uint8_t, 80> codes{};
        pjmedia_frame in{};
        in.buf = pcm.data();
        in.size = 160;
        in.timestamp.u64 = 77;
        pjmedia_frame out{};
        out.buf = codes.data();
        EXPECT_EQ(pjmedia_codec_encode(codec, &in, 79, &out), PJMEDIA_CODEC_EFRMTOOSHORT);
        ASSERT_EQ(pjmedia_codec_encode(codec, &in, 80, &out), PJ_SUCCESS);
        EXPECT_EQ(out.size, 80u);
        EXPECT_EQ(out.timestamp.u64, 77u);
        EXPECT_EQ(codes[40], pt == 0 ? pjmedia_linear2ulaw(0) : pjmedia_linear2alaw(0));

        std::array<int16_t, 80> back{};
        pjmedia_frame decoded{};
        decoded.buf = back.data();
        out.size = 79;
        EXPECT_EQ(pjmedia_codec_decode(codec, &out, 160, &decoded), PJMEDIA_CODEC_EFRMINLEN);
        out.size = 80;
        ASSERT_EQ(pjmedia_codec_decode(codec, &out, 160, &decoded), PJ_SUCCESS);
        EXPECT_EQ(decoded.size, 160u);
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            EXPECT_LE(std::abs(back[i] - pcm[i]), std::abs(pcm[i]) / 32 + 24) << i;
        }

        param.info.pt = 5;
        pjmedia_codec_open(codec, &param);
        EXPECT_EQ(pjmedia_codec_encode(codec, &in, 80, &out), PJMEDIA_EINVALIDPT);
        codec_factory_op.dealloc_codec(&codec_factory.base, codec);
    }
}

// The frame operations of a KWE and a KWA codec allocate nothing.
TEST_F(FactoryTest, FrameOperationsAllocateNothing) {
    if (!AllocationCounter::available()) GTEST_SKIP() << "allocation counting unavailable";
    for (unsigned pt : {99u, 101u}) {
        SCOPED_TRACE(pt);
        pjmedia_codec* codec = open(pt, 1);
        std::vector<int16_t> pcm(640);
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>((i % 40) * 300);
        std::vector<uint8_t> bits(64, 0);
        std::array<pjmedia_frame, 4> frames{};
        pj_timestamp ts;
        ts.u64 = 0;
        AllocationCounter counter;
        for (int n = 0; n < 8; ++n) {
            pjmedia_frame in{};
            in.type = PJMEDIA_FRAME_TYPE_AUDIO;
            in.buf = pcm.data();
            in.size = static_cast<pj_size_t>(mode_params.samples_per_frame) * 2;
            pjmedia_frame coded{};
            coded.buf = bits.data();
            pjmedia_codec_encode(codec, &in, 64, &coded);
            unsigned count = 4;
            pjmedia_codec_parse(codec, bits.data(),
                                static_cast<pj_size_t>(mode_params.bytes_per_frame), &ts, &count,
                                frames.data());
            pjmedia_frame out{};
            out.buf = pcm.data();
            pjmedia_codec_decode(codec, &frames[0], 1280, &out);
            pjmedia_codec_recover(codec, 1280, &out);
        }
        EXPECT_EQ(counter.count(), 0u);
        pjmedia_codec_mgr_dealloc_codec(mgr_, codec);
    }
}

} // namespace
