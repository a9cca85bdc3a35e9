// Timings of every codec mode through the public interface: one frame encoded and decoded
// (against the cost of one forward and one inverse FFT of the mode's size measured in the same
// run), creating an encoder and a decoder (with the heap bytes the two hold), and independent
// streams on one thread and on two. "realtime" is the seconds of audio coded per CPU second.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <malloc.h>

#include "bench_support.h"
#include "engine/mode_table.h"

namespace {

// One glide of the test signal's pitch; the frames are taken from it in turn, then again.
constexpr double kSignalSeconds = 4.0;

// The transform length of each mode: frame plus overlap.
int fft_size_of(kw_mode mode) {
    const ModeInfo& row = kModeTable[static_cast<std::size_t>(mode)];
    return row.frame_length + row.overlap;
}

std::string lower_name(kw_mode mode) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    std::string name = info.name;
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

const std::vector<int16_t>& signal_of(kw_mode mode) {
    static std::vector<std::vector<int16_t>> signals(KW_MODE_COUNT);
    auto& signal = signals[static_cast<std::size_t>(mode)];
    if (signal.empty())
        signal =
            bench::voiced_signal(static_cast<int32_t>(kw_mode_sample_rate(mode)), kSignalSeconds);
    return signal;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The floor of a frame: one forward and one inverse real FFT of length n with the planner flags
// the codec uses, in CPU seconds per pair.
double fft_pair_seconds(int n) {
    double* time = fftw_alloc_real(static_cast<std::size_t>(n));
    fftw_complex* spectrum = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    for (int i = 0; i < n; ++i)
        time[i] = (i * 7919 % 2000) - 1000.0;
    fftw_plan forward = fftw_plan_dft_r2c_1d(n, time, spectrum, FFTW_ESTIMATE);
    fftw_plan inverse = fftw_plan_dft_c2r_1d(n, spectrum, time, FFTW_ESTIMATE);
    constexpr int kPairs = 4000;
    const double start = thread_cpu_seconds();
    for (int k = 0; k < kPairs; ++k) {
        fftw_execute(forward);
        fftw_execute(inverse);
        time[0] *= 1.0 / n; // keep the values bounded
    }
    const double seconds = (thread_cpu_seconds() - start) / kPairs;
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(time);
    fftw_free(spectrum);
    return seconds;
}

void report_audio(benchmark::State& state, const kw_mode_info& info, int64_t frames) {
    const auto samples = frames * static_cast<int64_t>(info.samples_per_frame);
    state.SetItemsProcessed(samples);
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(samples) / info.sample_rate,
                                                    benchmark::Counter::kIsRate);
}

// One frame: kw_encode, then kw_decode of what it sent (KWE conceals a frame it left out).
// "floor_x" is the frame's CPU cost as a multiple of one FFT pair of the mode's size.
void bm_encode_decode(benchmark::State& state, kw_mode mode) {
    bench::Stream stream(mode, signal_of(mode));
    if (!stream.ok()) {
        state.SkipWithError("the mode's objects could not be made");
        return;
    }
    const double floor = fft_pair_seconds(fft_size_of(mode));
    int64_t full_frames = 0;
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        if (stream.step() == static_cast<int>(stream.info().bytes_per_frame)) ++full_frames;
        benchmark::ClobberMemory();
    }
    const double per_frame =
        (thread_cpu_seconds() - start) / static_cast<double>(state.iterations());
    report_audio(state, stream.info(), state.iterations());
    state.counters["floor_us"] = floor * 1e6;
    state.counters["floor_x"] = per_frame / floor;
    state.counters["sent"] =
        benchmark::Counter(static_cast<double>(full_frames), benchmark::Counter::kAvgIterations);
}

// The heap bytes an encoder and a decoder of the mode hold once made.
double state_bytes(kw_mode mode) {
    const auto in_use = [] {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<double>(info.uordblks + info.hblkhd);
    };
    const double before = in_use();
    double held = 0.0;
    {
        kw::EncoderPtr encoder;
        kw::DecoderPtr decoder;
        kw::make_encoder(mode, encoder);
        kw::make_decoder(mode, bench::bench_response(), decoder);
        held = in_use() - before;
    }
    return held;
}

// Making and destroying an encoder and a decoder: FFT plans, filter design, the 3D response.
void bm_create(benchmark::State& state, kw_mode mode) {
    const auto response = bench::bench_response();
    for (auto _ : state) {
        kw::EncoderPtr encoder;
        kw::DecoderPtr decoder;
        if (kw::make_encoder(mode, encoder) != KW_OK ||
            kw::make_decoder(mode, response, decoder) != KW_OK) {
            state.SkipWithError("the mode's objects could not be made");
        }
    }
    state.counters["state_bytes"] = state_bytes(mode);
}

// Independent streams, one per thread: items/s on two threads against one shows how the work
// scales (nothing is shared between streams, so it should nearly double on two cores).
void bm_streams(benchmark::State& state, kw_mode mode) {
    bench::Stream stream(mode, signal_of(mode));
    if (!stream.ok()) {
        state.SkipWithError("the mode's objects could not be made");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(stream.step());
    }
    report_audio(state, stream.info(), state.iterations());
}

void register_benchmarks() {
    for (int m = 0; m < KW_MODE_COUNT; ++m) {
        const auto mode = static_cast<kw_mode>(m);
        signal_of(mode); // made before any timing, on one thread
        benchmark::RegisterBenchmark(("encode_decode/" + lower_name(mode)).c_str(),
                                     bm_encode_decode, mode);
    }
    for (int m = 0; m < KW_MODE_COUNT; ++m) {
        const auto mode = static_cast<kw_mode>(m);
        benchmark::RegisterBenchmark(("create/" + lower_name(mode)).c_str(), bm_create, mode);
    }
    for (int m = 0; m < KW_MODE_COUNT; ++m) {
        const auto mode = static_cast<kw_mode>(m);
        benchmark::RegisterBenchmark(("streams/" + lower_name(mode)).c_str(), bm_streams, mode)
            ->Threads(1)
            ->Threads(2)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv) {
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
