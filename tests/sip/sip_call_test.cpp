// A SIP call with pjsua-lib on 127.0.0.1 for each qelm codec: one user agent with pjmedia's own
// codecs and the qelm factory (as an application registers and configures it, the 3D modes'
// response file in another directory than the current one) calls itself, the caller plays a
// WAV file into the call and the callee records what it receives. The offer must list every
// codec once under a payload type of its own with its rtpmap, the answer must pick the codec
// given the highest priority, and the recording must hold test's output for the same input.
// The test is the call's sound clock: it ticks the conference bridge itself, one frame at a time,
// and before the next tick waits until the callee has received every packet the caller sent, so
// that no frame comes late however busy the machine. Only the jitter buffer's start-up delay
// shifts the recording, by whole frames; every frame must be there, in order. A 3D call whose
// response file is missing is not offered, and when asked for, fails naming the file.
#include <gtest/gtest.h>

#include <pjsua-lib/pjsua.h>

#include <kwcodec/pjmedia_qelm.h>

#include <atomic>
#include <filesystem>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/frame_search.h"
#include "support/pjsua_test_agent.h"
#include "support/scratch_dir.h"
#include "support/test_program.h"
#include "support/test_signals.h"
#include "support/wav_bytes.h"

namespace {

struct CallCodec {
    const char* name; // as `test` takes it
    const char* encoding_name;
    unsigned rate;
    unsigned frame_ms;
};

const CallCodec kCallCodecs[] = {
    {"kwev6", "KWEV6", 8000, 40},          {"kwav6", "KWAV6", 8000, 40},
    {"kwa8v6", "KWA8V6", 8000, 32},        {"kwa16v6", "KWA16V6", 16000, 32},
    {"kwa16v6hq", "KWA16V6HQ", 16000, 32}, {"kwa32v6", "KWA32V6", 32000, 32},
    {"kwa48v6", "KWA48V6", 48000, 32},     {"kwa48v6hq", "KWA48V6HQ", 48000, 32},
    {"kwa48v63d", "KWA48V63D", 48000, 32}, {"kwa48v6hq3d", "KWA48V6HQ3D", 48000, 32},
};

const char* const kKwNames[] = {"KWEV6",   "KWAV6",     "KWA8V6",    "KWA16V6",   "KWA32V6",
                                "KWA48V6", "KWA16V6HQ", "KWA48V6HQ", "KWA48V63D", "KWA48V6HQ3D"};

// What the call's callbacks saw, shared with the test thread.
struct CallRecord : PlayRecordCalls {
    std::mutex mutex;
    std::string offer;
    std::string answer;
    std::string log; // pjsua's error and warning lines
    std::atomic<bool> disconnected{false};
};

CallRecord* record = nullptr;

void on_log_line(int, const char* data, int length) {
    std::lock_guard lock(record->mutex);
    record->log.append(data, static_cast<std::size_t>(length));
}

void on_call_sdp_created(pjsua_call_id, pjmedia_sdp_session* sdp, pj_pool_t*,
                         const pjmedia_sdp_session* remote) {
    std::lock_guard lock(record->mutex);
    (remote == nullptr ? record->offer : record->answer) = print_sdp(sdp);
}

void on_incoming_call(pjsua_acc_id, pjsua_call_id call, pjsip_rx_data*) {
    answer_call(*record, call);
}

// The caller plays the input into its call; the callee's call goes to the recorder.
void on_call_media_state(pjsua_call_id call) {
    connect_call_media(*record, call);
}

void on_call_state(pjsua_call_id call, pjsip_event*) {
    pjsua_call_info info;
    if (pjsua_call_get_info(call, &info) == PJ_SUCCESS &&
        info.state == PJSIP_INV_STATE_DISCONNECTED && is_placed_call(call))
        record->disconnected = true;
}

// The SDP's audio formats: payload type and the rtpmap's encoding name for each.
std::vector<std::pair<std::string, std::string>> formats_of(const std::string& sdp) {
    std::vector<std::pair<std::string, std::string>> formats;
    const std::size_t media = sdp.find("m=audio ");
    if (media == std::string::npos) return formats;
    const std::string line = sdp.substr(media, sdp.find('\n', media) - media);
    std::size_t at = line.find("RTP/AVP ");
    if (at == std::string::npos) return formats;
    at += 8;
    while (at < line.size()) {
        const std::size_t end = line.find_first_of(" \r", at);
        const std::string pt = line.substr(at, end == std::string::npos ? end : end - at);
        std::string name;
        const std::size_t map = sdp.find("a=rtpmap:" + pt + " ");
        if (map != std::string::npos) {
            const std::size_t start = map + 10 + pt.size();
            name = sdp.substr(start, sdp.find('/', start) - start);
        }
        if (!pt.empty()) formats.emplace_back(pt, name);
        if (end == std::string::npos || line[end] == '\r') break;
        at = end + 1;
    }
    return formats;
}

// One user agent with the qelm factory and its response path; the conference bridge runs at the
// codec's rate and frame time, so that it passes the decoded frames through unchanged. pjsua's
// error and warning lines go to the record's log.
PjsuaAgent start_user_agent(const CallCodec& codec, const std::string& response_path) {
    PjsuaAgentSettings settings;
    settings.rate = codec.rate;
    settings.frame_ms = codec.frame_ms;
    settings.callbacks.on_incoming_call = &on_incoming_call;
    settings.callbacks.on_call_media_state = &on_call_media_state;
    settings.callbacks.on_call_state = &on_call_state;
    settings.callbacks.on_call_sdp_created = &on_call_sdp_created;
    settings.log_level = 2;
    settings.on_log = &on_log_line;
    settings.response_path = response_path.c_str();
    return start_pjsua_agent(settings);
}

class SipCallTest : public PjsuaCallFixture<CallRecord, ::testing::TestWithParam<CallCodec>> {
  protected:
    SipCallTest() : PjsuaCallFixture(record) {}
};

TEST_P(SipCallTest, NegotiatesTheCodecAndCarriesTheProgramsOutput) {
    const CallCodec& codec = GetParam();
    ScratchDir scratch("kwsip"); // entered: the program reads hrir.wav here
    write_impulse_hrir("hrir.wav", 64);
    constexpr double kSeconds = 2.0;
    write_wav("in.wav", codec.rate, 1, voiced_speech(codec.rate, kSeconds));
    const RunResult program =
        run_test_program(scratch.path(), std::string(codec.name) + " in.wav test-out.wav");
    ASSERT_EQ(program.exit_code, 0) << program.output;
    const std::vector<int16_t> expected = read_wav("test-out.wav").samples;

    // The program reads hrir.wav from its directory; the call finds it elsewhere, by its path.
    const std::filesystem::path response = scratch.path() / "responses" / "head.wav";
    std::filesystem::create_directory(response.parent_path());
    std::filesystem::rename("hrir.wav", response);

    CallRecord& call_record = record_;
    const PjsuaAgent agent = start_user_agent(codec, response.string());
    ASSERT_TRUE(agent.started()) << agent.error;

    // The asked codec first; every other stays offered.
    // Identifiers are matched on their first characters: the trailing slash names this codec
    // alone (KWA48V6 would also raise KWA48V6HQ and the 3D modes).
    ASSERT_TRUE(prefer_codec(std::string(codec.encoding_name) + "/"));

    pj_str_t input_path = pj_str(const_cast<char*>("in.wav"));
    pjsua_player_id player = PJSUA_INVALID_ID;
    ASSERT_EQ(pjsua_player_create(&input_path, PJMEDIA_FILE_NO_LOOP, &player), PJ_SUCCESS);
    call_record.player = player;
    pj_str_t output_path = pj_str(const_cast<char*>("call-out.wav"));
    pjsua_recorder_id recorder = PJSUA_INVALID_ID;
    ASSERT_EQ(pjsua_recorder_create(&output_path, 0, nullptr, 0, 0, &recorder), PJ_SUCCESS);
    call_record.recorder = recorder;

    ASSERT_NE(place_call(call_record, agent.account, agent.uri), PJSUA_INVALID_ID);
    // The waits below only keep a stuck call from hanging the run; none decides the verdict.
    ASSERT_TRUE(wait_until([&] { return call_record.media_ready == 2; }))
        << "the call's media did not start";
    const std::size_t frame = std::size_t{codec.rate} * codec.frame_ms / 1000;
    ASSERT_EQ(PJMEDIA_PIA_SPF(&agent.bridge->info), frame);
    // The input's frames, then a few more to bring the last ones out of the jitter buffer.
    const std::size_t ticks = expected.size() / frame + 8;
    std::vector<int16_t> bridge_frame(frame);
    for (std::size_t tick = 0; tick < ticks; ++tick) {
        ASSERT_TRUE(tick_bridge(agent.bridge, bridge_frame));
        const pj_uint32_t sent = sent_packets(call_record.caller);
        ASSERT_TRUE(wait_until([&] { return received_packets(call_record.callee) >= sent; }))
            << "packet " << sent << " did not arrive";
    }
    pjsua_call_hangup_all();
    wait_until([&] { return call_record.disconnected.load(); });
    pjsua_recorder_destroy(recorder);
    pjsua_player_destroy(player);
    std::string offer, answer;
    {
        std::lock_guard lock(call_record.mutex);
        offer = call_record.offer;
        answer = call_record.answer;
    }
    pjsua_destroy();

    // Every codec once, each payload type once, each with its rtpmap.
    const auto offered = formats_of(offer);
    std::set<std::string> payload_types, names;
    for (const auto& [pt, name] : offered) {
        EXPECT_TRUE(payload_types.insert(pt).second) << "payload type " << pt << " twice\n"
                                                     << offer;
        EXPECT_FALSE(name.empty()) << "no rtpmap for " << pt;
        if (name != "telephone-event") {
            EXPECT_TRUE(names.insert(name).second) << name << " twice";
        }
    }
    for (const char* name : kKwNames)
        EXPECT_TRUE(names.count(name)) << name << " not offered\n" << offer;
    for (const char* name : {"PCMU", "PCMA", "iLBC"})
        EXPECT_TRUE(names.count(name)) << name << " not offered\n" << offer;
    const auto answered = formats_of(answer);
    ASSERT_FALSE(answered.empty()) << answer;
    EXPECT_EQ(answered.front().second, codec.encoding_name) << answer;

    // The recording holds test's frames (but the first and last two), in order.
    const std::vector<int16_t> recorded = read_wav("call-out.wav").samples;
    const std::size_t compared = expected.size() / frame - 4;
    const std::size_t found = compared - frames_missing(recorded, expected, frame, 2).size();
    EXPECT_EQ(found, compared) << found << " of " << compared << " frames found";
}

// Without its response file a 3D codec is not offered; asked for all the same, the call fails
// and the log says which file is missing.
TEST_F(SipCallTest, ThreeDimensionalCallWithoutItsResponseNamesTheFile) {
    const CallCodec& codec = kCallCodecs[8];
    ASSERT_STREQ(codec.encoding_name, "KWA48V63D");
    ScratchDir scratch("kwsip");
    const std::string missing = (scratch.path() / "responses" / "head.wav").string();
    CallRecord& call_record = record_;
    const PjsuaAgent agent = start_user_agent(codec, missing);
    ASSERT_TRUE(agent.started()) << agent.error;

    pjsua_codec_info codecs[64];
    unsigned count = PJ_ARRAY_SIZE(codecs);
    ASSERT_EQ(pjsua_enum_codecs(codecs, &count), PJ_SUCCESS);
    int listed_priority = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (pj_strncmp2(&codecs[i].codec_id, "KWA48V63D/", 10) == 0)
            listed_priority = codecs[i].priority;
    }
    EXPECT_EQ(listed_priority, PJMEDIA_CODEC_PRIO_DISABLED) << "listed, but not offered";

    ASSERT_TRUE(prefer_codec("KWA48V63D/"));
    ASSERT_NE(place_call(call_record, agent.account, agent.uri), PJSUA_INVALID_ID);
    const std::string expected = "KWA48V63D cannot open: response file " + missing + ": ";
    std::string log;
    wait_until([&] {
        std::lock_guard lock(call_record.mutex);
        log = call_record.log;
        return log.find(expected) != std::string::npos;
    });
    pjsua_call_hangup_all();
    EXPECT_NE(log.find(expected + kw_strerror(KW_ERR_HRIR_MISSING)), std::string::npos) << log;
    EXPECT_EQ(call_record.media_ready.load(), 0) << "a call's media started";
}

INSTANTIATE_TEST_SUITE_P(EveryQelmCodec, SipCallTest, ::testing::ValuesIn(kCallCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
