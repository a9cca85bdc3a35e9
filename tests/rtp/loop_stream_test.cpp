// Every codec across a real pjmedia stream, as an application registers it (pjmedia's own codecs,
// then the qelm factory from libkwqelm.a): one stream sends over pjmedia's loop transport and
// receives its own packets, driven frame block by frame block without a clock, so that the audio
// it plays is exactly comparable with `test`'s output for the same input, and, with packets
// dropped on a pattern, with kwdec's output for the same frames lost.
#include <gtest/gtest.h>

#include <pjlib.h>
#include <pjmedia.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/media_endpoint.h"
#include "support/scratch_dir.h"
#include "support/test_program.h"
#include "support/test_signals.h"
#include "support/wav_bytes.h"

namespace {

struct CodecCase {
    const char* name; // as `test` takes it
    const char* id;   // the codec manager's identifier
    unsigned rate;
    unsigned frame_samples;
};

const CodecCase kCodecs[] = {
    {"kwev6", "KWEV6/8000/1", 8000, 320},
    {"kwav6", "KWAV6/8000/1", 8000, 320},
    {"kwa8v6", "KWA8V6/8000/1", 8000, 256},
    {"kwa16v6", "KWA16V6/16000/1", 16000, 512},
    {"kwa16v6hq", "KWA16V6HQ/16000/1", 16000, 512},
    {"kwa32v6", "KWA32V6/32000/1", 32000, 1024},
    {"kwa48v6", "KWA48V6/48000/1", 48000, 1536},
    {"kwa48v6hq", "KWA48V6HQ/48000/1", 48000, 1536},
    {"kwa48v63d", "KWA48V63D/48000/1", 48000, 1536},
    {"kwa48v6hq3d", "KWA48V6HQ3D/48000/1", 48000, 1536},
    {"pcmu", "PCMU/8000/1", 8000, 80},
};

bool is_kwe(const CodecCase& codec) {
    return std::string(codec.name) == "kwev6";
}

// What one stream played back, block by block, and how its set-up went.
struct StreamRun {
    pj_status_t status = PJ_SUCCESS;
    std::vector<int16_t> played;
};

// Sends input through a stream with frames_per_packet frames per packet, receiving every
// packet whose index is not in lost_packets, and collects what the stream plays: one block
// played for every block sent, and a few more to drain the jitter buffer.
StreamRun run_stream(pjmedia_endpt* endpt, const CodecCase& codec, unsigned frames_per_packet,
                     const std::vector<int16_t>& input, const std::vector<bool>& lost_packets) {
    StreamRun run;
    pj_pool_t* pool = pjmedia_endpt_create_pool(endpt, "stream", 4000, 4000);
    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(endpt);
    pj_str_t id = pj_str(const_cast<char*>(codec.id));
    unsigned count = 1;
    const pjmedia_codec_info* info = nullptr;
    run.status = pjmedia_codec_mgr_find_codecs_by_id(mgr, &id, &count, &info, nullptr);
    if (run.status != PJ_SUCCESS) return run;
    pjmedia_codec_param param;
    run.status = pjmedia_codec_mgr_get_default_param(mgr, info, &param);
    if (run.status != PJ_SUCCESS) return run;
    param.setting.frm_per_pkt = static_cast<pj_uint8_t>(frames_per_packet);

    pjmedia_stream_info stream_info;
    pj_bzero(&stream_info, sizeof(stream_info));
    stream_info.type = PJMEDIA_TYPE_AUDIO;
    stream_info.proto = PJMEDIA_TP_PROTO_RTP_AVP;
    stream_info.dir = PJMEDIA_DIR_ENCODING_DECODING;
    pj_str_t loopback = pj_str(const_cast<char*>("127.0.0.1"));
    pj_sockaddr_in_init(&stream_info.rem_addr.ipv4, &loopback, 4000);
    pj_sockaddr_in_init(&stream_info.rem_rtcp.ipv4, &loopback, 4001);
    stream_info.fmt = *info;
    stream_info.tx_pt = info->pt;
    stream_info.rx_pt = info->pt;
    stream_info.param = &param;
    stream_info.ssrc = 0x4B57;
    // No prefetch and no discarding: a block put is a block the next get plays. (The jitter
    // buffer's figures are milliseconds; -1 takes pjmedia's default.)
    stream_info.jb_init = 0;
    stream_info.jb_min_pre = 0;
    stream_info.jb_max_pre = -1;
    stream_info.jb_max = -1;
    stream_info.jb_discard_algo = PJMEDIA_JB_DISCARD_NONE;

    pjmedia_transport* transport = nullptr;
    run.status = pjmedia_transport_loop_create(endpt, &transport);
    if (run.status != PJ_SUCCESS) return run;
    pjmedia_stream* stream = nullptr;
    run.status = pjmedia_stream_create(endpt, pool, &stream_info, transport, nullptr, &stream);
    if (run.status == PJ_SUCCESS) run.status = pjmedia_stream_start(stream);
    pjmedia_port* port = nullptr;
    if (run.status == PJ_SUCCESS) run.status = pjmedia_stream_get_port(stream, &port);
    if (run.status != PJ_SUCCESS) {
        if (stream != nullptr) pjmedia_stream_destroy(stream);
        pjmedia_transport_close(transport);
        pj_pool_release(pool);
        return run;
    }

    const std::size_t block = static_cast<std::size_t>(codec.frame_samples) * frames_per_packet;
    std::vector<int16_t> buffer(block);
    // A stream starts playing with one get that empties its jitter buffer and plays nothing:
    // made before the first packet, it loses none.
    pjmedia_frame start{};
    start.buf = buffer.data();
    start.size = block * 2;
    EXPECT_EQ(pjmedia_port_get_frame(port, &start), PJ_SUCCESS);
    EXPECT_EQ(start.type, PJMEDIA_FRAME_TYPE_NONE);
    const std::size_t blocks = input.size() / block;
    constexpr std::size_t kDrainBlocks = 3;
    for (std::size_t b = 0; b < blocks + kDrainBlocks; ++b) {
        if (b < blocks) {
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(b * block), block,
                        buffer.begin());
            pjmedia_frame frame{};
            frame.type = PJMEDIA_FRAME_TYPE_AUDIO;
            frame.buf = buffer.data();
            frame.size = block * 2;
            frame.timestamp.u64 = b * block;
            const bool lost = b < lost_packets.size() && lost_packets[b];
            if (lost) pjmedia_transport_loop_disable_rx(transport, stream, PJ_TRUE);
            EXPECT_EQ(pjmedia_port_put_frame(port, &frame), PJ_SUCCESS);
            if (lost) pjmedia_transport_loop_disable_rx(transport, stream, PJ_FALSE);
        }
        pjmedia_frame frame{};
        frame.buf = buffer.data();
        frame.size = block * 2;
        EXPECT_EQ(pjmedia_port_get_frame(port, &frame), PJ_SUCCESS);
        if (frame.type != PJMEDIA_FRAME_TYPE_AUDIO) std::fill(buffer.begin(), buffer.end(), 0);
        run.played.insert(run.played.end(), buffer.begin(), buffer.end());
    }
    pjmedia_stream_destroy(stream);
    pjmedia_transport_close(transport);
    pj_pool_release(pool);
    return run;
}

// The frame offset (the stream's latency) at which played matches expected frame for frame to
// the end of expected, or -1 when no offset of up to four frames does.
int matching_offset(const std::vector<int16_t>& played, const std::vector<int16_t>& expected,
                    std::size_t frame_samples) {
    for (std::size_t offset = 0; offset <= 4; ++offset) {
        const std::size_t shift = offset * frame_samples;
        if (played.size() < expected.size() + shift) break;
        if (std::equal(expected.begin(), expected.end(), played.begin() + shift)) return offset;
    }
    return -1;
}

// The first frame where played (shifted by the best offset found on the first frames) and
// expected part, for the failure message.
std::string first_difference(const std::vector<int16_t>& played,
                             const std::vector<int16_t>& expected, std::size_t frame_samples) {
    for (std::size_t offset = 0; offset <= 4; ++offset) {
        const std::size_t shift = offset * frame_samples;
        if (played.size() < expected.size() + shift) break;
        if (!std::equal(expected.begin(), expected.begin() + frame_samples, played.begin() + shift))
            continue;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (played[i + shift] != expected[i])
                return "offset " + std::to_string(offset) + ": frame " +
                       std::to_string(i / frame_samples) + " of " +
                       std::to_string(expected.size() / frame_samples) + " differs";
        }
    }
    return "no offset of up to four frames matches the first frame";
}

class LoopStreamTest : public ::testing::TestWithParam<CodecCase> {
  protected:
    void SetUp() override {
        write_impulse_hrir(scratch_.path() / "hrir.wav", 64);
        input_ = voiced_speech(GetParam().rate, 2.0);
        write_wav(scratch_.path() / "in.wav", GetParam().rate, 1, input_);
    }

    // What `test` writes for the input.
    std::vector<int16_t> program_output() {
        const RunResult result = run_test_program(scratch_.path(), std::string(GetParam().name) +
                                                                       " in.wav test-out.wav");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return read_wav(scratch_.path() / "test-out.wav").samples;
    }

    // What kwdec writes for the input with the given frames lost.
    std::vector<int16_t> kwdec_output(const std::vector<bool>& lost_frames) {
        std::ofstream pattern(scratch_.path() / "pattern.txt");
        for (bool lost : lost_frames)
            pattern << (lost ? "1\n" : "0\n");
        pattern.close();
        RunResult result = run_built_program(scratch_.path(), KW_KWENC_BINARY,
                                             std::string(GetParam().name) + " in.wav in.kwb");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        result = run_built_program(scratch_.path(), KW_KWDEC_BINARY,
                                   "in.kwb kwdec-out.wav --loss-pattern pattern.txt");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return read_wav(scratch_.path() / "kwdec-out.wav").samples;
    }

    ScratchDir scratch_{"kwrtp"}; // entered: the 3D codecs read hrir.wav when they open
    MediaEndpoint media_;
    std::vector<int16_t> input_;
};

// Without loss, every frame the stream plays is the frame `test` writes, at any packetisation
// the codec takes.
TEST_P(LoopStreamTest, PlaysTheProgramsOutputAtEveryPacketisation) {
    const CodecCase& codec = GetParam();
    const std::vector<int16_t> expected = program_output();
    ASSERT_FALSE(expected.empty());
    for (unsigned frames_per_packet : {1u, 2u, 3u}) {
        const StreamRun run = run_stream(media_.endpt(), codec, frames_per_packet, input_, {});
        if (is_kwe(codec) && frames_per_packet > 1) {
            // A KWE packet holds one frame: the codec refuses more when the stream opens it.
            EXPECT_EQ(run.status, PJ_ENOTSUP);
            continue;
        }
        ASSERT_EQ(run.status, PJ_SUCCESS) << frames_per_packet;
        // The stream was given whole blocks of the input: compare the frames of those.
        const std::size_t block = std::size_t{codec.frame_samples} * frames_per_packet;
        const std::vector<int16_t> whole(
            expected.begin(),
            expected.begin() + static_cast<std::ptrdiff_t>(input_.size() / block * block));
        EXPECT_GE(matching_offset(run.played, whole, codec.frame_samples), 0)
            << frames_per_packet
            << " frames per packet: " << first_difference(run.played, whole, codec.frame_samples);
    }
}

// Packets lost on a pattern are concealed as kwdec conceals the same frames: pjmedia's PLC for
// the KWA modes and G.711, KWE's own concealment for KWE.
TEST_P(LoopStreamTest, ConcealsLostPacketsAsKwdecDoes) {
    const CodecCase& codec = GetParam();
    const unsigned frames_per_packet = is_kwe(codec) ? 1 : 2;
    const std::size_t block = std::size_t{codec.frame_samples} * frames_per_packet;
    const std::size_t packets = input_.size() / block;
    std::vector<bool> lost_packets(packets, false);
    std::vector<bool> lost_frames(packets * frames_per_packet, false);
    for (std::size_t p = 3; p < packets; p += 7) {
        lost_packets[p] = true;
        for (unsigned k = 0; k < frames_per_packet; ++k)
            lost_frames[p * frames_per_packet + k] = true;
    }
    const std::vector<int16_t> expected = kwdec_output(lost_frames);
    const StreamRun run =
        run_stream(media_.endpt(), codec, frames_per_packet, input_, lost_packets);
    ASSERT_EQ(run.status, PJ_SUCCESS);
    const std::vector<int16_t> whole(
        expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(packets * block));
    EXPECT_GE(matching_offset(run.played, whole, codec.frame_samples), 0)
        << first_difference(run.played, whole, codec.frame_samples);
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, LoopStreamTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
