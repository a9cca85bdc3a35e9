// RTP between the two stacks, every mode: a pjmedia stream with the qelm codecs (as an
// application registers them) and Debian's `mediastream` tool with the plug-in, over UDP on
// 127.0.0.1, each side sending a file and recording what it receives. mediastream plays and
// records on its own real-time clock, so its recording cannot be lined up sample for sample with
// a clock of the test's: each side's recording is searched, in order, for the frames the library
// decodes from the other side's file, and the test asks most of them to be there exactly.
#include <gtest/gtest.h>

#include <pjlib.h>
#include <pjmedia.h>

#include <kwcodec/kwcodec.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/media_endpoint.h"
#include "support/scratch_dir.h"
#include "support/test_signals.h"
#include "support/wav_bytes.h"

#include "interop_support.h"

namespace {

// mediastream numbers a payload given by name 114.
constexpr unsigned kMediastreamPt = 114;
constexpr double kSeconds = 2.0;
// How long the test waits for mediastream's first packet, and for it to exit: far above what
// a loaded machine needs; they bound a hang, they decide nothing else.
constexpr unsigned kStartLimitMs = 60000;
constexpr unsigned kExitLimitMs = 30000;

// mediastream, with the plug-in from the build tree, sending in.wav and recording out.wav.
class Mediastream {
  public:
    Mediastream(const kw_mode_info& info, unsigned local_port, unsigned remote_port,
                const std::string& dir) {
        const std::string payload =
            std::string("audio/") + info.name + "/" + std::to_string(info.sample_rate);
        std::vector<std::string> args = {"mediastream",
                                         "--local",
                                         std::to_string(local_port),
                                         "--remote",
                                         "127.0.0.1:" + std::to_string(remote_port),
                                         "--payload",
                                         payload,
                                         "--bitrate",
                                         std::to_string(info.bit_rate + 16000),
                                         "--infile",
                                         dir + "/ms-in.wav",
                                         "--outfile",
                                         dir + "/ms-out.wav"};
        std::vector<std::string> env = {
            "LD_PRELOAD=" KW_MS_SHIM, "KW_MS_PLUGIN_DIR=" KW_MS_PLUGIN_DIR,
            "KWCODEC_HRIR=" + dir + "/hrir.wav", "PATH=/usr/bin:/bin", "HOME=" + dir};
        pid_ = spawn_program(std::move(args), std::move(env), dir + "/mediastream.log");
    }
    ~Mediastream() { stop(); }
    Mediastream(const Mediastream&) = delete;
    Mediastream& operator=(const Mediastream&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // SIGINT makes mediastream close its recording; true when it exited within the limit.
    bool stop() {
        if (pid_ <= 0) return true;
        kill(pid_, SIGINT);
        for (unsigned waited = 0; waited < kExitLimitMs; waited += 50) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            pj_thread_sleep(50);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return false;
    }

  private:
    pid_t pid_ = -1;
};

class MediastreamInterop : public ::testing::TestWithParam<kw_mode> {
  protected:
    void SetUp() override { ASSERT_EQ(kw_mode_get_info(GetParam(), &info_), KW_OK); }
    ScratchDir scratch_{"kwms2"}; // entered: the qelm 3D codecs read hrir.wav from here
    MediaEndpoint media_{getenv("KW_PJ_LOG") ? 5 : 1};
    kw_mode_info info_{};
};

TEST_P(MediastreamInterop, EachSideRecordsTheOthersFrames) {
    const std::string dir = scratch_.path().string();
    write_impulse_hrir(scratch_.path() / "hrir.wav", 64);
    const std::vector<int16_t> input = voiced_speech(info_.sample_rate, kSeconds);
    write_wav(scratch_.path() / "ms-in.wav", info_.sample_rate, 1, input);

    const unsigned ms_port = free_port_pair();
    const unsigned pj_port = free_port_pair();
    ASSERT_NE(ms_port, 0U);
    ASSERT_NE(pj_port, 0U);
    ASSERT_NE(ms_port, pj_port);

    // The pjmedia side: a stream of the qelm codec under mediastream's payload type.
    pjmedia_endpt* endpt = media_.endpt();
    pj_pool_t* pool = pjmedia_endpt_create_pool(endpt, "interop", 4000, 4000);
    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(endpt);
    const std::string id = std::string(info_.name) + "/" + std::to_string(info_.sample_rate) + "/1";
    pj_str_t id_str = pj_str(const_cast<char*>(id.c_str()));
    unsigned count = 1;
    const pjmedia_codec_info* codec = nullptr;
    ASSERT_EQ(pjmedia_codec_mgr_find_codecs_by_id(mgr, &id_str, &count, &codec, nullptr),
              PJ_SUCCESS);
    pjmedia_codec_param param;
    ASSERT_EQ(pjmedia_codec_mgr_get_default_param(mgr, codec, &param), PJ_SUCCESS);
    pjmedia_stream_info stream_info;
    pj_bzero(&stream_info, sizeof(stream_info));
    stream_info.type = PJMEDIA_TYPE_AUDIO;
    stream_info.proto = PJMEDIA_TP_PROTO_RTP_AVP;
    stream_info.dir = PJMEDIA_DIR_ENCODING_DECODING;
    pj_str_t loopback = pj_str(const_cast<char*>("127.0.0.1"));
    pj_sockaddr_in_init(&stream_info.rem_addr.ipv4, &loopback, static_cast<pj_uint16_t>(ms_port));
    pj_sockaddr_in_init(&stream_info.rem_rtcp.ipv4, &loopback,
                        static_cast<pj_uint16_t>(ms_port + 1));
    stream_info.fmt = *codec;
    stream_info.fmt.pt = kMediastreamPt;
    stream_info.tx_pt = kMediastreamPt;
    stream_info.rx_pt = kMediastreamPt;
    stream_info.param = &param;
    stream_info.ssrc = 0x4B57;
    stream_info.jb_init = -1;
    stream_info.jb_min_pre = -1;
    stream_info.jb_max_pre = -1;
    stream_info.jb_max = -1;

    pjmedia_transport* transport = nullptr;
    ASSERT_EQ(pjmedia_transport_udp_create3(endpt, pj_AF_INET(), "interop", &loopback,
                                            static_cast<int>(pj_port), 0, &transport),
              PJ_SUCCESS);
    pjmedia_stream* stream = nullptr;
    ASSERT_EQ(pjmedia_stream_create(endpt, pool, &stream_info, transport, nullptr, &stream),
              PJ_SUCCESS);
    ASSERT_EQ(pjmedia_stream_start(stream), PJ_SUCCESS);
    // The UDP transport reads and sends once its media is started (no SDP here).
    ASSERT_EQ(pjmedia_transport_media_start(transport, pool, nullptr, nullptr, 0), PJ_SUCCESS);
    pjmedia_port* port = nullptr;
    ASSERT_EQ(pjmedia_stream_get_port(stream, &port), PJ_SUCCESS);

    std::vector<int16_t> received;
    bool mediastream_started = false;
    {
        Mediastream mediastream(info_, ms_port, pj_port, dir);
        ASSERT_TRUE(mediastream.started())
            << "mediastream (libmediastreamer-tools) could not be run";
        // Its first packet says it listens: wait for it, bounded.
        pjmedia_rtcp_stat stat;
        for (unsigned waited = 0; waited < kStartLimitMs && mediastream.running(); waited += 20) {
            media_.poll_for(20);
            pjmedia_stream_get_stat(stream, &stat);
            if (stat.rx.pkt > 0) {
                mediastream_started = true;
                break;
            }
        }
        if (mediastream_started) {
            // Both ways at once, a frame per frame duration: mediastream's jitter buffer and
            // recorder run on its clock, so the test sends at the pace of the audio. The pace
            // decides no verdict; the frames found do.
            const std::size_t frame = info_.samples_per_frame;
            const std::size_t frames = input.size() / frame;
            std::vector<int16_t> block(frame);
            pj_timestamp start;
            pj_get_timestamp(&start);
            for (std::size_t k = 0; k < frames + 20; ++k) {
                if (k < frames) {
                    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(k * frame), frame,
                                block.begin());
                    pjmedia_frame out{};
                    out.type = PJMEDIA_FRAME_TYPE_AUDIO;
                    out.buf = block.data();
                    out.size = frame * 2;
                    out.timestamp.u64 = k * frame;
                    EXPECT_EQ(pjmedia_port_put_frame(port, &out), PJ_SUCCESS);
                }
                pjmedia_frame in{};
                in.buf = block.data();
                in.size = frame * 2;
                EXPECT_EQ(pjmedia_port_get_frame(port, &in), PJ_SUCCESS);
                if (in.type == PJMEDIA_FRAME_TYPE_AUDIO)
                    received.insert(received.end(), block.begin(), block.end());
                pj_timestamp now;
                pj_get_timestamp(&now);
                const pj_uint32_t elapsed = pj_elapsed_msec(&start, &now);
                const auto due = static_cast<pj_uint32_t>((k + 1) * info_.frame_ms);
                if (due > elapsed) media_.poll_for(due - elapsed);
            }
        }
        EXPECT_TRUE(mediastream.stop()) << "mediastream did not exit on SIGINT";
    }
    pjmedia_stream_destroy(stream);
    pjmedia_transport_close(transport);
    pj_pool_release(pool);
    ASSERT_TRUE(mediastream_started)
        << "mediastream sent nothing within " << kStartLimitMs / 1000 << " s; its log ends:\n"
        << log_tail(scratch_.path() / "mediastream.log");

    const std::string hrir = dir + "/hrir.wav";
    const LibraryDecode expected = library_decode(GetParam(), input, hrir);
    const std::vector<int16_t> recorded = read_wav(scratch_.path() / "ms-out.wav").samples;
    const double to_mediastream = share_found(expected, recorded, info_.samples_per_frame);
    const double from_mediastream = share_found(expected, received, info_.samples_per_frame);
    std::printf("%s: frames found exactly, pjmedia to mediastream %.0f%%, mediastream to pjmedia "
                "%.0f%%\n",
                info_.name, 100 * to_mediastream, 100 * from_mediastream);
    RecordProperty("to_mediastream_percent", static_cast<int>(100 * to_mediastream));
    RecordProperty("from_mediastream_percent", static_cast<int>(100 * from_mediastream));
    EXPECT_GE(to_mediastream, 0.5);
    EXPECT_GE(from_mediastream, 0.5);
}

std::string mode_name(const testing::TestParamInfo<kw_mode>& param) {
    kw_mode_info info{};
    kw_mode_get_info(param.param, &info);
    return info.name;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, MediastreamInterop,
                         ::testing::Values(KW_MODE_KWEV6, KW_MODE_KWAV6, KW_MODE_KWA8V6,
                                           KW_MODE_KWA16V6, KW_MODE_KWA32V6, KW_MODE_KWA48V6,
                                           KW_MODE_KWA16V6HQ, KW_MODE_KWA48V6HQ, KW_MODE_KWA48V63D,
                                           KW_MODE_KWA48V6HQ3D),
                         mode_name);

} // namespace
