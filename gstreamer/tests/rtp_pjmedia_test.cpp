// rtpkwpay and rtpkwdepay against a real pjmedia stream (pjmedia's own codecs and the qelm
// factory, as an application registers them), over UDP on 127.0.0.1, both ways:
// - a pjmedia stream sends to udpsrc ! rtpjitterbuffer ! rtpkwdepay ! kwdec, with a stretch of
//   digital silence (frames the sender leaves out) and packets dropped on a pattern (lost): the
//   audio equals the library's decode of the same frames, concealing the lost ones and playing
//   the left-out ones as the library plays 0 bytes;
// - appsrc ! kwenc ! rtpkwpay ! udpsink sends to a pjmedia stream, driven without a clock: the
//   audio it plays equals `test`'s output for the same input.
// Nothing waits on a clock for its verdict: audio is matched frame by frame, and every wait has a
// bound that fails the test by name.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <pjlib.h>
#include <pjmedia.h>

#include <kwcodec/kwcodec.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/media_endpoint.h"
#include "support/scratch_dir.h"
#include "support/test_program.h"
#include "support/test_signals.h"
#include "support/wav_bytes.h"

namespace {

using Samples = std::vector<int16_t>;
using Clock = std::chrono::steady_clock;

constexpr auto kWaitLimit = std::chrono::seconds(60); // for one stream's packets or audio

struct ModeCase {
    const char* name; // as `test` and the kwenc element take it
    kw_mode mode;
};

const ModeCase kModes[] = {
    {"kwev6", KW_MODE_KWEV6},     {"kwav6", KW_MODE_KWAV6},         {"kwa8v6", KW_MODE_KWA8V6},
    {"kwa16v6", KW_MODE_KWA16V6}, {"kwa16v6hq", KW_MODE_KWA16V6HQ}, {"kwa32v6", KW_MODE_KWA32V6},
    {"kwa48v6", KW_MODE_KWA48V6}, {"kwa48v6hq", KW_MODE_KWA48V6HQ},
};

kw_mode_info info_of(kw_mode mode) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    return info;
}

// One pjmedia stream of a mode over UDP on 127.0.0.1, one frame per packet.
class PjStream {
  public:
    PjStream(pjmedia_endpt* endpt, const kw_mode_info& info, pjmedia_dir dir, unsigned remote_port)
        : endpt_(endpt) {
        pool_ = pjmedia_endpt_create_pool(endpt, "stream", 4000, 4000);
        pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(endpt);
        const std::string id = std::string(info.name) + "/";
        pj_str_t id_str = pj_str(const_cast<char*>(id.c_str()));
        unsigned count = 1;
        const pjmedia_codec_info* codec = nullptr;
        status_ = pjmedia_codec_mgr_find_codecs_by_id(mgr, &id_str, &count, &codec, nullptr);
        if (status_ != PJ_SUCCESS) return;
        status_ = pjmedia_codec_mgr_get_default_param(mgr, codec, &param_);
        if (status_ != PJ_SUCCESS) return;
        payload_type_ = codec->pt;

        pj_str_t loopback = pj_str(const_cast<char*>("127.0.0.1"));
        // pjmedia takes no port 0: the first free pair of a few tried, from one the process id
        // picks, so that parallel runs do not meet.
        const unsigned first = 20000 + static_cast<unsigned>(getpid()) % 10000 * 2;
        for (unsigned tried = 0; tried < 50; ++tried) {
            status_ =
                pjmedia_transport_udp_create3(endpt, pj_AF_INET(), "kw", &loopback,
                                              static_cast<int>(first + tried * 2), 0, &transport_);
            if (status_ == PJ_SUCCESS) break;
        }
        if (status_ != PJ_SUCCESS) return;
        // A UDP transport sends and receives only once its media is started.
        status_ = pjmedia_transport_media_start(transport_, pool_, nullptr, nullptr, 0);
        if (status_ != PJ_SUCCESS) return;
        pjmedia_transport_info tp_info;
        pjmedia_transport_info_init(&tp_info);
        pjmedia_transport_get_info(transport_, &tp_info);
        local_port_ = pj_sockaddr_get_port(&tp_info.sock_info.rtp_addr_name);

        pjmedia_stream_info si;
        pj_bzero(&si, sizeof(si));
        si.type = PJMEDIA_TYPE_AUDIO;
        si.proto = PJMEDIA_TP_PROTO_RTP_AVP;
        si.dir = dir;
        pj_sockaddr_in_init(&si.rem_addr.ipv4, &loopback, static_cast<pj_uint16_t>(remote_port));
        pj_sockaddr_in_init(&si.rem_rtcp.ipv4, &loopback,
                            static_cast<pj_uint16_t>(remote_port + 1));
        si.fmt = *codec;
        si.tx_pt = codec->pt;
        si.rx_pt = codec->pt;
        si.param = &param_;
        si.ssrc = 0x4B57;
        // No prefetch and no discarding, and room for every frame of the run: the test fills
        // the jitter buffer before it plays any of it.
        si.jb_init = 0;
        si.jb_min_pre = 0;
        si.jb_max_pre = -1;
        si.jb_max = 20000;
        si.jb_discard_algo = PJMEDIA_JB_DISCARD_NONE;
        status_ = pjmedia_stream_create(endpt, pool_, &si, transport_, nullptr, &stream_);
        if (status_ == PJ_SUCCESS) status_ = pjmedia_stream_start(stream_);
        if (status_ == PJ_SUCCESS) status_ = pjmedia_stream_get_port(stream_, &port_);
    }
    ~PjStream() {
        if (stream_ != nullptr) pjmedia_stream_destroy(stream_);
        if (transport_ != nullptr) pjmedia_transport_close(transport_);
        pj_pool_release(pool_);
    }
    pj_status_t status() const { return status_; }
    unsigned local_port() const { return local_port_; }
    unsigned payload_type() const { return payload_type_; }
    pjmedia_port* port() const { return port_; }
    unsigned received_packets() const {
        pjmedia_rtcp_stat stat;
        pjmedia_stream_get_stat(stream_, &stat);
        return stat.rx.pkt;
    }
    // Handles the endpoint's socket events for at most `ms` milliseconds.
    void poll(unsigned ms) {
        pj_time_val timeout = {0, static_cast<long>(ms)};
        pj_ioqueue_poll(pjmedia_endpt_get_ioqueue(endpt_), &timeout);
    }

  private:
    pjmedia_endpt* endpt_;
    pj_pool_t* pool_ = nullptr;
    pjmedia_codec_param param_{};
    pj_status_t status_ = PJ_SUCCESS;
    pjmedia_transport* transport_ = nullptr;
    pjmedia_stream* stream_ = nullptr;
    pjmedia_port* port_ = nullptr;
    unsigned local_port_ = 0;
    unsigned payload_type_ = 0;
};

GstElement* launch(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "") << ": " << description;
    if (error != nullptr) g_error_free(error);
    return pipeline;
}

// An error on the bus, if any, as text.
std::string bus_error(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    std::string text;
    if (message != nullptr) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        text = error->message;
        g_error_free(error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

// The frames the library's encoder makes of the input, one entry per frame (empty: not sent).
std::vector<std::vector<uint8_t>> library_frames(kw_mode mode, const Samples& input) {
    const kw_mode_info info = info_of(mode);
    kw::EncoderPtr encoder;
    kw::make_encoder(mode, encoder);
    std::vector<std::vector<uint8_t>> frames;
    for (std::size_t at = 0; at + info.samples_per_frame <= input.size();
         at += info.samples_per_frame) {
        std::vector<uint8_t> frame(info.bytes_per_frame);
        const int bytes = kw_encode(encoder.get(), input.data() + at, info.samples_per_frame,
                                    frame.data(), frame.size());
        frame.resize(static_cast<std::size_t>(std::max(bytes, 0)));
        frames.push_back(frame);
    }
    return frames;
}

// What the library plays for the frames, those in `lost` concealed, up to the last frame sent.
Samples library_playout(kw_mode mode, const std::vector<std::vector<uint8_t>>& frames,
                        const std::set<std::size_t>& lost, std::size_t count) {
    const kw_mode_info info = info_of(mode);
    kw::DecoderPtr decoder;
    kw::make_decoder(mode, nullptr, decoder);
    Samples played(count * info.samples_per_frame);
    for (std::size_t i = 0; i < count; ++i) {
        int16_t* out = played.data() + i * info.samples_per_frame;
        if (lost.count(i) != 0) {
            kw_conceal(decoder.get(), out, info.samples_per_frame);
        } else {
            kw_decode(decoder.get(), frames[i].data(), frames[i].size(), out,
                      info.samples_per_frame);
        }
    }
    return played;
}

// Voiced sound with a stretch of digital silence (frames 20 to 29), which the KWA modes leave out.
Samples input_with_pause(const kw_mode_info& info, double seconds) {
    Samples input = voiced_speech(info.sample_rate, seconds);
    std::fill_n(input.begin() + 20 * info.samples_per_frame, 10 * info.samples_per_frame, 0);
    return input;
}

// Drops the RTP packets whose index (counted from the first) is in the set.
GstPadProbeReturn drop_packets(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* state = static_cast<std::pair<std::set<unsigned>, unsigned>*>(data);
    const unsigned index = state->second++;
    return state->first.count(index) != 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

class RtpPjmediaTest : public ::testing::TestWithParam<ModeCase> {
  protected:
    ScratchDir scratch_{"kwgstrtp"};
    MediaEndpoint media_;
};

// A pjmedia stream sends; GStreamer receives, with every fifth packet from the seventh on lost.
TEST_P(RtpPjmediaTest, PjmediaStreamToGstreamer) {
    const ModeCase& mode = GetParam();
    const kw_mode_info info = info_of(mode.mode);
    const Samples input = input_with_pause(info, 3.0);
    const auto frames = library_frames(mode.mode, input);

    // Frame indices of the packets the stream sends (one frame per packet), and those lost.
    std::vector<std::size_t> sent;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!frames[i].empty()) sent.push_back(i);
    std::pair<std::set<unsigned>, unsigned> drop{{}, 0};
    std::set<std::size_t> lost;
    for (unsigned p = 7; p + 1 < sent.size(); p += 5) {
        drop.first.insert(p);
        lost.insert(sent[p]);
    }
    const std::size_t played_frames = sent.back() + 1;
    const Samples expected = library_playout(mode.mode, frames, lost, played_frames);

    GstElement* pipeline =
        launch("udpsrc name=src address=127.0.0.1 port=0 caps=\"application/x-rtp, media=audio, "
               "clock-rate=" +
               std::to_string(info.sample_rate) + ", encoding-name=" + info.name +
               ", payload=" + std::to_string(info.payload_type) +
               "\" ! rtpjitterbuffer latency=100 ! rtpkwdepay ! kwdec trim-delay=false ! appsink "
               "name=sink "
               "sync=false");
    ASSERT_NE(pipeline, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstPad* src_pad = gst_element_get_static_pad(src, "src");
    gst_pad_add_probe(src_pad, GST_PAD_PROBE_TYPE_BUFFER, drop_packets, &drop, nullptr);
    gst_object_unref(src_pad);
    // A live source: the socket is bound once the state change returns.
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    int gst_port = 0;
    g_object_get(src, "port", &gst_port, nullptr);
    gst_object_unref(src);
    ASSERT_GT(gst_port, 0);

    {
        PjStream stream(media_.endpt(), info, PJMEDIA_DIR_ENCODING,
                        static_cast<unsigned>(gst_port));
        ASSERT_EQ(stream.status(), PJ_SUCCESS);
        Samples block(info.samples_per_frame);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(f * block.size()), block.size(),
                        block.begin());
            pjmedia_frame frame{};
            frame.type = PJMEDIA_FRAME_TYPE_AUDIO;
            frame.buf = block.data();
            frame.size = block.size() * 2;
            frame.timestamp.u64 = f * block.size();
            ASSERT_EQ(pjmedia_port_put_frame(stream.port(), &frame), PJ_SUCCESS);
        }
    }

    GstAppSink* sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
    Samples played;
    const auto deadline = Clock::now() + kWaitLimit;
    while (played.size() < expected.size() && Clock::now() < deadline) {
        GstSample* sample = gst_app_sink_try_pull_sample(sink, GST_SECOND);
        if (sample == nullptr) continue;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        const std::size_t at = played.size();
        played.resize(at + gst_buffer_get_size(buffer) / 2);
        gst_buffer_extract(buffer, 0, played.data() + at, gst_buffer_get_size(buffer));
        gst_sample_unref(sample);
    }
    const std::string error = bus_error(pipeline);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    ASSERT_EQ(error, "");
    ASSERT_GE(played.size(), expected.size()) << "the audio did not all arrive in time";
    played.resize(expected.size());
    // The stream starts with its first packet, frame 0: no shift.
    for (std::size_t f = 0; f < played_frames; ++f) {
        const auto at = static_cast<std::ptrdiff_t>(f * info.samples_per_frame);
        ASSERT_TRUE(std::equal(expected.begin() + at,
                               expected.begin() + at + info.samples_per_frame, played.begin() + at))
            << "frame " << f << " of " << played_frames << (lost.count(f) ? " (lost)" : "")
            << (frames[f].empty() ? " (left out)" : "");
    }
}

// GStreamer sends; a pjmedia stream, played without a clock once every packet is in, plays
// `test`'s output.
TEST_P(RtpPjmediaTest, GstreamerToPjmediaStream) {
    const ModeCase& mode = GetParam();
    const kw_mode_info info = info_of(mode.mode);
    const Samples input = voiced_speech(info.sample_rate, 2.0);
    write_wav(scratch_.path() / "in.wav", info.sample_rate, 1, input);
    const RunResult program =
        run_test_program(scratch_.path(), std::string(mode.name) + " in.wav test-out.wav");
    ASSERT_EQ(program.exit_code, 0) << program.output;
    const Samples from_test = read_wav(scratch_.path() / "test-out.wav").samples;
    const std::size_t frame_count = input.size() / info.samples_per_frame;

    PjStream stream(media_.endpt(), info, PJMEDIA_DIR_DECODING, 9);
    ASSERT_EQ(stream.status(), PJ_SUCCESS);
    // A stream starts playing with one get that empties its jitter buffer: made before the
    // first packet, it loses none.
    Samples block(info.samples_per_frame);
    pjmedia_frame start{};
    start.buf = block.data();
    start.size = block.size() * 2;
    ASSERT_EQ(pjmedia_port_get_frame(stream.port(), &start), PJ_SUCCESS);

    GstElement* pipeline =
        launch("appsrc name=src format=time ! kwenc mode=" + std::string(mode.name) +
               " ! rtpkwpay pt=" + std::to_string(stream.payload_type()) +
               " ! udpsink host=127.0.0.1 sync=false port=" + std::to_string(stream.local_port()));
    ASSERT_NE(pipeline, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstCaps* caps = gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved",
        "rate", G_TYPE_INT, static_cast<int>(info.sample_rate), "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBuffer* pcm = gst_buffer_new_memdup(input.data(), frame_count * block.size() * 2);
    GST_BUFFER_PTS(pcm) = 0;
    gst_app_src_push_buffer(GST_APP_SRC(src), pcm);
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* done = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(done, nullptr) << "the sending pipeline did not finish";
    const bool finished = GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
    gst_message_unref(done);
    gst_object_unref(bus);
    ASSERT_TRUE(finished) << bus_error(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    std::size_t packets = 0;
    for (const auto& frame : library_frames(mode.mode, input))
        packets += frame.empty() ? 0 : 1;
    const auto deadline = Clock::now() + kWaitLimit;
    while (stream.received_packets() < packets && Clock::now() < deadline)
        stream.poll(100);
    ASSERT_EQ(stream.received_packets(), packets) << "not every packet arrived in time";

    Samples played;
    for (std::size_t f = 0; f < frame_count + 2; ++f) {
        pjmedia_frame frame{};
        frame.buf = block.data();
        frame.size = block.size() * 2;
        ASSERT_EQ(pjmedia_port_get_frame(stream.port(), &frame), PJ_SUCCESS);
        if (frame.type != PJMEDIA_FRAME_TYPE_AUDIO) std::fill(block.begin(), block.end(), 0);
        played.insert(played.end(), block.begin(), block.end());
    }
    const Samples expected(from_test.begin(),
                           from_test.begin() +
                               static_cast<std::ptrdiff_t>(frame_count * info.samples_per_frame));
    // The stream plays from the first frame: no shift.
    played.resize(expected.size());
    for (std::size_t f = 0; f < frame_count; ++f) {
        const auto at = static_cast<std::ptrdiff_t>(f * info.samples_per_frame);
        ASSERT_TRUE(std::equal(expected.begin() + at,
                               expected.begin() + at + info.samples_per_frame, played.begin() + at))
            << "frame " << f << " of " << frame_count;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RtpPjmediaTest, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
