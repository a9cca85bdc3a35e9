// Calls through two kwgate programs back to back (end -> A local, A link -> B link, B local ->
// end), one per kind of KW link: fixed rate, variable rate, 3D at 48 kHz. The end plays speech in
// PCMU and records what comes back; that recording must hold, frame for frame, what `test` makes
// of the same input: the µ-law round trip, the bridge's conversion to the mode's rate (pjmedia's
// resampler, where the rates differ), the KW encoder and decoder, the conversion back and the
// µ-law round trip again.
//
// The gateways run on their own real-time clocks, so where the input's first sample falls in A's
// KW frames is not known beforehand: the expected output is made for every place it can fall, a
// millisecond apart (in practice it falls on multiples of 5 ms), and one of them must be found
// whole, every frame from the first with sound to the end of the input, one after another with
// no gap. The jitter buffers of the gateways and of the end are fixed and long, and keep every
// packet, so a pause of the machine shorter than them changes nothing that arrives.
#include <gtest/gtest.h>

#include <pjsua-lib/pjsua.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "gateway_test_end.h"
#include "support/scratch_dir.h"
#include "support/test_program.h"
#include "support/test_signals.h"
#include "support/wav_bytes.h"

namespace {

constexpr unsigned kJitterMs = 500;

// The ends speak PCMU at 8 kHz; a mode at another rate meets them through the bridge's resampling.
constexpr unsigned kEndRate = 8000;

struct LinkCase {
    const char* name;    // the mode as `test` and kwgate take it
    unsigned mode_rate;  // the mode's rate, the gateways' bridge's
    std::size_t frame;   // the mode's frame, in samples at the ends' rate
    bool needs_response; // a 3D mode: the gateways and `test` read hrir.wav
};

const LinkCase kLinkCases[] = {
    {"kwav6", 8000, 320, false},
    {"kwev6", 8000, 320, false},
    {"kwa48v63d", 48000, 256, true},
};

void PrintTo(const LinkCase& link, std::ostream* out) {
    *out << link.name;
}

std::vector<int16_t> ulaw_round_trip(std::vector<int16_t> samples) {
    for (int16_t& sample : samples)
        sample = static_cast<int16_t>(pjmedia_ulaw2linear(pjmedia_linear2ulaw(sample)));
    return samples;
}

// Where `frame` samples of `expected` from `at` are found in `recorded`, searched from `from`.
std::size_t find_frame(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected,
                       std::size_t at, std::size_t frame) {
    const auto want = expected.begin() + static_cast<std::ptrdiff_t>(at);
    const auto found = std::search(recorded.begin(), recorded.end(), want,
                                   want + static_cast<std::ptrdiff_t>(frame));
    return static_cast<std::size_t>(found - recorded.begin());
}

// How many of the frames of `expected` from `first` up to `end` follow each other in `recorded`
// from where the first of them is found.
std::size_t frames_in_a_row(const std::vector<int16_t>& recorded,
                            const std::vector<int16_t>& expected, std::size_t first,
                            std::size_t end, std::size_t frame) {
    const std::size_t start = find_frame(recorded, expected, first * frame, frame);
    std::size_t count = 0;
    for (std::size_t j = first; j < end; ++j) {
        const std::size_t at = start + (j - first) * frame;
        if (at + frame > recorded.size() ||
            !std::equal(expected.begin() + static_cast<std::ptrdiff_t>(j * frame),
                        expected.begin() + static_cast<std::ptrdiff_t>((j + 1) * frame),
                        recorded.begin() + static_cast<std::ptrdiff_t>(at)))
            break;
        ++count;
    }
    return count;
}

// Speech over a noise floor well clear of the codecs' silence (-2..2, after the µ-law round trip
// too), so that every frame holding any of it is coded: a silent KWA frame is not sent and the
// receiving stream conceals it like a lost one where `test` writes silence, and a long run of
// KWE frames left out outlasts pjmedia's concealment (240 ms) where `test` conceals on. Those
// differences are the RTP path's, not the gateway's, and are kept out of this comparison. A
// stream drops the first packet of a new source while it validates the sequence (RFC 3550's
// probation): the speech comes after 400 ms of digital silence, which that packet is part of.
std::vector<int16_t> speech_over_noise(unsigned rate) {
    std::vector<int16_t> samples(rate * 2 / 5, 0);
    const std::vector<int16_t> speech = voiced_speech(rate, 2.0);
    std::uint32_t state = 12345;
    for (int16_t sample : speech) {
        state = state * 1664525u + 1013904223u; // a fixed sequence: the same input every run
        const int magnitude = 8 + static_cast<int>((state >> 16) % 24);
        const int noise = (state & 0x8000u) != 0 ? magnitude : -magnitude;
        samples.push_back(static_cast<int16_t>(std::clamp(sample + noise, -32768, 32767)));
    }
    return samples;
}

// The conference bridge's conversion between the ends' rate and the mode's, as pjsua makes it
// (pjmedia's resampler, high quality, large filter), one bridge frame at a time; no conversion when
// the rates are the same.
class Resampling {
  public:
    Resampling(unsigned mode_rate, std::size_t end_frame)
        : mode_rate_(mode_rate), end_frame_(end_frame),
          mode_frame_(end_frame * mode_rate / kEndRate) {
        pj_init();
        pj_caching_pool_init(&caching_, nullptr, 0);
        pool_ = pj_pool_create(&caching_.factory, "resampling", 4000, 4000, nullptr);
    }
    ~Resampling() {
        pj_pool_release(pool_);
        pj_caching_pool_destroy(&caching_);
        pj_shutdown();
    }
    Resampling(const Resampling&) = delete;
    Resampling& operator=(const Resampling&) = delete;

    std::vector<int16_t> up(const std::vector<int16_t>& samples) {
        return run(samples, kEndRate, mode_rate_, end_frame_, mode_frame_);
    }
    std::vector<int16_t> down(const std::vector<int16_t>& samples) {
        return run(samples, mode_rate_, kEndRate, mode_frame_, end_frame_);
    }

  private:
    // A fresh resampler over whole frames, as a new call's bridge port starts one.
    std::vector<int16_t> run(const std::vector<int16_t>& samples, unsigned from, unsigned to,
                             std::size_t in_frame, std::size_t out_frame) {
        if (from == to) return samples;
        pjmedia_resample* resample = nullptr;
        if (pjmedia_resample_create(pool_, PJ_TRUE, PJ_TRUE, 1, from, to,
                                    static_cast<unsigned>(in_frame), &resample) != PJ_SUCCESS)
            return {};
        std::vector<int16_t> out(samples.size() / in_frame * out_frame);
        for (std::size_t f = 0; f < samples.size() / in_frame; ++f)
            pjmedia_resample_run(resample, samples.data() + f * in_frame,
                                 out.data() + f * out_frame);
        pjmedia_resample_destroy(resample);
        return out;
    }

    unsigned mode_rate_;
    std::size_t end_frame_, mode_frame_;
    pj_caching_pool caching_{};
    pj_pool_t* pool_ = nullptr;
};

class GatewayCallTest : public ::testing::TestWithParam<LinkCase> {
  protected:
    void TearDown() override {
        if (pjsua_get_state() != PJSUA_STATE_NULL) pjsua_destroy();
    }
    EndRecord end_;
};

TEST_P(GatewayCallTest, FarEndHearsTheCodecPathsFrames) {
    const LinkCase& link = GetParam();
    ScratchDir scratch("kwgate"); // entered: `test` reads hrir.wav here
    if (link.needs_response) write_impulse_hrir("hrir.wav", 64);
    const std::vector<int16_t> input = speech_over_noise(kEndRate);
    write_wav("in.wav", kEndRate, 1, input);

    pjsua_acc_id account = PJSUA_INVALID_ID;
    pjmedia_port* bridge = nullptr;
    EndSettings settings;
    settings.jitter_ms = kJitterMs;
    const unsigned end_port = start_end(settings, end_, account, bridge);
    ASSERT_NE(end_port, 0u) << "the end's user agent did not start";

    const unsigned a_local = free_udp_port(), a_link = free_udp_port();
    const unsigned b_local = free_udp_port(), b_link = free_udp_port();
    std::vector<std::string> common{"--mode", link.name, "--jitter-ms", std::to_string(kJitterMs)};
    if (link.needs_response) {
        common.push_back("--hrir");
        common.push_back((scratch.path() / "hrir.wav").string());
    }
    auto arguments = [&](std::vector<std::string> own) {
        own.insert(own.end(), common.begin(), common.end());
        return own;
    };
    GatewayProcess a(
        arguments({"--local-listen", loopback(a_local), "--link-listen", loopback(a_link),
                   "--link-peer", loopback(b_link), "--ready-file", "a.ready"}),
        scratch.path() / "a.log");
    GatewayProcess b(
        arguments({"--local-listen", loopback(b_local), "--link-listen", loopback(b_link),
                   "--local-peer", loopback(end_port), "--ready-file", "b.ready"}),
        scratch.path() / "b.log");
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_TRUE(wait_until([&] {
        return std::filesystem::exists("a.ready") && std::filesystem::exists("b.ready");
    })) << a.log()
        << b.log();

    pj_str_t input_path = pj_str(const_cast<char*>("in.wav"));
    pjsua_player_id player = PJSUA_INVALID_ID;
    ASSERT_EQ(pjsua_player_create(&input_path, PJMEDIA_FILE_NO_LOOP, &player), PJ_SUCCESS);
    end_.player = player;
    pj_str_t output_path = pj_str(const_cast<char*>("far-end.wav"));
    pjsua_recorder_id recorder = PJSUA_INVALID_ID;
    ASSERT_EQ(pjsua_recorder_create(&output_path, 0, nullptr, 0, 0, &recorder), PJ_SUCCESS);
    end_.recorder = recorder;

    ASSERT_NE(call_port(account, a_local), PJSUA_INVALID_ID);
    ASSERT_TRUE(wait_until([&] { return end_.media_ready == 2; }))
        << "the call did not come through\n"
        << a.log() << b.log();

    // The end's clock: one 10 ms tick at a time, kept to real time as the gateways' clocks are;
    // the input, then long enough for its last frames to come through three jitter buffers.
    const std::size_t tick_samples = kEndRate / 100;
    const std::size_t ticks = input.size() / tick_samples + (3 * kJitterMs + 1000) / 10;
    std::vector<int16_t> tick_frame(tick_samples);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t tick = 0; tick < ticks; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
        pjmedia_frame frame{};
        frame.buf = tick_frame.data();
        frame.size = tick_frame.size() * sizeof(int16_t);
        ASSERT_EQ(pjmedia_port_get_frame(bridge, &frame), PJ_SUCCESS);
    }
    pjsua_call_hangup(end_.caller, 0, nullptr, nullptr);
    EXPECT_TRUE(wait_until([&] { return end_.calls_disconnected == 2; }))
        << "the far leg did not end with the near one";
    EXPECT_EQ(end_.byes_received.load(), 1) << "the far end's leg did not get a BYE";
    pjsua_recorder_destroy(recorder);
    pjsua_player_destroy(player);
    pjsua_destroy();

    EXPECT_EQ(a.terminate(), 0) << a.log();
    EXPECT_EQ(b.terminate(), 0) << b.log();
    const std::string mode_upper = [&] {
        std::string upper = link.name;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        return upper;
    }();
    const std::string established =
        "established: local PCMU/8000, link " + mode_upper + "/" + std::to_string(link.mode_rate);
    EXPECT_NE(a.log().find(established), std::string::npos) << a.log();
    EXPECT_NE(b.log().find(established), std::string::npos) << b.log();

    const std::vector<int16_t> recorded = read_wav("far-end.wav").samples;
    const std::vector<int16_t> plain = ulaw_round_trip(input);
    const std::size_t step = std::gcd(std::size_t{kEndRate / 1000}, link.frame);
    Resampling resampling(link.mode_rate, link.frame);
    bool whole = false;
    std::string tried; // per place: the frames found in a row, of those compared
    for (std::size_t offset = 0; offset < link.frame && !whole; offset += step) {
        // Two frames of silence first, as the gateway's encoder had before the call's sound.
        std::vector<int16_t> shifted(offset + 2 * link.frame, 0);
        shifted.insert(shifted.end(), plain.begin(), plain.end());
        shifted.resize((shifted.size() + link.frame - 1) / link.frame * link.frame, 0);
        write_wav("shifted.wav", link.mode_rate, 1, resampling.up(shifted));
        const RunResult program =
            run_test_program(scratch.path(), std::string(link.name) + " shifted.wav out.wav");
        ASSERT_EQ(program.exit_code, 0) << program.output;
        const std::vector<int16_t> expected =
            ulaw_round_trip(resampling.down(read_wav("out.wav").samples));
        const auto sound =
            std::find_if(expected.begin(), expected.end(), [](int16_t s) { return s != 0; });
        const std::size_t first = static_cast<std::size_t>(sound - expected.begin()) / link.frame;
        // Frames made from the input alone: not the last, which `test` makes of a part frame.
        const std::size_t end = shifted.size() / link.frame - 1;
        const std::size_t found = frames_in_a_row(recorded, expected, first, end, link.frame);
        whole = end > first + 10 && found == end - first;
        tried += " " + std::to_string(offset) + ": " + std::to_string(found) + "/" +
                 std::to_string(end - first);
    }
    EXPECT_TRUE(whole) << "no place of the input in the frames gave them all in a row;" << tried;
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfLink, GatewayCallTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
