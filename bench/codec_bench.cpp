// Timings of one frame through each codec mode: encode_frame then decode_frame on a voiced test
// signal, and the KWE path (rate control, decoding or concealment) frame after frame. Each
// benchmark reports samples/s and "realtime", the seconds of audio coded per CPU second.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "decoder/decode_frame.h"
#include "encoder/encode_frame.h"
#include "engine/engine_state.h"
#include "plugin/kwe_rate_control.h"
#include "support/scratch_dir.h"
#include "support/wav_bytes.h"

namespace {

struct BenchMode {
    const char* codec; // as given to `test`
    const char* encoding_name;
    int32_t sample_rate;
    bool kwe;
    bool spatial;
};

constexpr BenchMode kModes[] = {
    {"kwev6", "KWEV6", 8000, true, false},
    {"kwav6", "KWAV6", 8000, false, false},
    {"kwa8v6", "KWA8V6", 8000, false, false},
    {"kwa16v6", "KWA16V6", 16000, false, false},
    {"kwa16v6hq", "KWA16V6HQ", 16000, false, false},
    {"kwa32v6", "KWA32V6", 32000, false, false},
    {"kwa48v6", "KWA48V6", 48000, false, false},
    {"kwa48v6hq", "KWA48V6HQ", 48000, false, false},
    {"kwa48v63d", "KWA48V63D", 48000, false, true},
    {"kwa48v6hq3d", "KWA48V6HQ3D", 48000, false, true},
};

// One glide of the test signal's pitch; the frames are taken from it in turn, then again.
constexpr double kSignalSeconds = 4.0;

// Configures the mode (KWE through its wrapper). The 3D modes read hrir.wav from a scratch
// directory while they are configured.
bool configure(const BenchMode& mode) {
    if (mode.spatial) {
        const ScratchDir scratch("kwbench");
        write_impulse_hrir(scratch.path() / "hrir.wav", 128);
        engine_init(mode.sample_rate, mode.encoding_name, bench::bench_pool());
        return engine.ready != 0;
    }
    if (mode.kwe) {
        kwe_init(mode.sample_rate, mode.encoding_name, bench::bench_pool());
        return kwe.kwe_ready != 0 && engine.ready != 0;
    }
    engine_init(mode.sample_rate, mode.encoding_name, bench::bench_pool());
    return engine.ready != 0;
}

void release(const BenchMode& mode) {
    if (mode.kwe) {
        kwe_deinit();
    } else {
        engine_release();
    }
}

// The buffers of a benchmark over the configured mode: the test signal, walked one frame at a
// time and wrapping round at its end, the coded frame and the decoded frame.
class FrameStream {
  public:
    explicit FrameStream(const BenchMode& mode)
        : frame_samples(static_cast<std::size_t>(engine.io_frame_length)),
          frame(static_cast<std::size_t>(engine.frame_bytes)),
          decoded(static_cast<std::size_t>(engine.frame_length)),
          signal_(bench::voiced_signal(mode.sample_rate, kSignalSeconds)) {}
    std::span<const int16_t> next() {
        if (position_ + frame_samples > signal_.size()) position_ = 0;
        const std::span<const int16_t> samples(signal_.data() + position_, frame_samples);
        position_ += frame_samples;
        return samples;
    }

    const std::size_t frame_samples;
    std::vector<uint8_t> frame;
    std::vector<int16_t> decoded;

  private:
    const std::vector<int16_t> signal_;
    std::size_t position_ = 0;
};

void report_throughput(benchmark::State& state, const BenchMode& mode, std::size_t frame_samples) {
    const auto samples =
        static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame_samples);
    state.SetItemsProcessed(samples);
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(samples) / mode.sample_rate,
                                                    benchmark::Counter::kIsRate);
}

// One frame: encode_frame then decode_frame, as the codec's encode and decode run it. KWEV6 goes
// through the same two calls with every frame forced out, its most expensive case.
void bm_encode_decode(benchmark::State& state, const BenchMode& mode) {
    if (!configure(mode)) {
        state.SkipWithError("the mode did not configure");
        release(mode);
        return;
    }
    FrameStream io(mode);
    const int kwe_call = mode.kwe ? 1 : 0;
    int64_t silent_frames = 0;

    for (auto _ : state) {
        int silent = 0;
        int skip = 0;
        encode_frame(io.next(), io.frame, kwe_call, 1, &silent, mode.kwe ? &skip : nullptr);
        if (silent == 0) {
            decode_frame(io.frame, io.decoded, kwe_call);
        } else {
            ++silent_frames;
        }
        benchmark::DoNotOptimize(io.decoded.data());
        benchmark::ClobberMemory();
    }

    release(mode);
    // A silent frame skips most of the work: the timing would not be of a coded signal.
    if (silent_frames > 0) {
        state.SkipWithError("the test signal was coded as silence");
        return;
    }
    report_throughput(state, mode, io.frame_samples);
}

// KWE as a stream: kwe_encode decides per frame; a sent frame goes to kwe_decode, a one-byte
// silent frame too, and a frame left out is concealed with kwe_conceal. "sent" is the share of
// frames that were sent in full.
void bm_kwe_stream(benchmark::State& state, const BenchMode& mode) {
    if (!configure(mode)) {
        state.SkipWithError("KWE did not configure");
        release(mode);
        return;
    }
    FrameStream io(mode);
    int64_t sent_frames = 0;

    for (auto _ : state) {
        int silent = 0;
        int skip = 0;
        kwe_encode(io.next(), io.frame, &silent, &skip);
        if (skip != 0) {
            kwe_conceal(io.decoded);
        } else if (silent != 0) {
            kwe_decode(std::span<const uint8_t>(io.frame).first(1), io.decoded);
        } else {
            kwe_decode(io.frame, io.decoded);
            ++sent_frames;
        }
        benchmark::DoNotOptimize(io.decoded.data());
        benchmark::ClobberMemory();
    }

    release(mode);
    report_throughput(state, mode, io.frame_samples);
    state.counters["sent"] =
        benchmark::Counter(static_cast<double>(sent_frames), benchmark::Counter::kAvgIterations);
}

void register_benchmarks() {
    for (const BenchMode& mode : kModes) {
        const std::string name = std::string("encode_decode/") + mode.codec;
        benchmark::RegisterBenchmark(name.c_str(), bm_encode_decode, mode);
    }
    benchmark::RegisterBenchmark("kwe_stream/kwev6", bm_kwe_stream, kModes[0]);
}

} // namespace

int main(int argc, char** argv) {
    if (!bench::bench_start()) return 1;
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::bench_stop();
    return 0;
}
