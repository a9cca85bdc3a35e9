// Soak test: threads that create, run and destroy streams of every mode (random modes, random
// lengths, KWE frames lost on the way) for a given time, while the main thread reports the
// resident memory, so that a leak or a growing cache shows as memory that does not stay flat.
// Built with the sanitizers (scripts/soak.sh), LeakSanitizer checks at exit that nothing leaked.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kwcodec/kwcodec.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 180;
    unsigned threads = 2;
    double report_every = 10;
    unsigned max_frames = 200; // a stream runs 1 to max_frames frames
};

struct Counters {
    std::atomic<std::uint64_t> streams{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> failures{0};
};

// VmRSS and VmHWM (the peak) of this process, in kB; 0 when /proc is not there.
struct Memory {
    long rss_kb = 0;
    long peak_kb = 0;
};

Memory read_memory() {
    Memory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) memory.rss_kb = std::atol(line.c_str() + 6);
        if (line.starts_with("VmHWM:")) memory.peak_kb = std::atol(line.c_str() + 6);
    }
    return memory;
}

// A tone with a little noise, or silence now and then, so that every coding path runs (KWE holds
// back and sends silent frames, KWA sends nothing for silence).
void fill_signal(std::vector<int16_t>& pcm, std::mt19937& rng, unsigned frame, double pitch) {
    const bool silent = frame % 17 < 3;
    std::uniform_int_distribution<int> noise(-300, 300);
    const double offset = static_cast<double>(frame) * static_cast<double>(pcm.size());
    for (std::size_t n = 0; n < pcm.size(); ++n) {
        if (silent) {
            pcm[n] = 0;
            continue;
        }
        const double phase = 2.0 * std::numbers::pi * pitch * (offset + static_cast<double>(n));
        pcm[n] = static_cast<int16_t>(9000.0 * std::sin(phase) + noise(rng));
    }
}

// One stream: an encoder and a decoder of one mode, frames through both, then both destroyed.
// False when a call answered otherwise than its documentation says.
bool run_stream(kw_mode mode, unsigned frames, std::mt19937& rng, Counters& counters) {
    static const int16_t response[] = {32767, -2000, 1200, -600, 300, -150, 80, -40};
    kw_mode_info info{};
    kw_encoder* raw_encoder = nullptr;
    kw_decoder* raw_decoder = nullptr;
    if (kw_mode_get_info(mode, &info) != KW_OK || kw_encoder_create(mode, &raw_encoder) != KW_OK)
        return false;
    const kw::EncoderPtr encoder(raw_encoder);
    if (kw_decoder_create_with_hrir(mode, response, std::size(response), &raw_decoder) != KW_OK)
        return false;
    const kw::DecoderPtr decoder(raw_decoder);

    std::vector<int16_t> pcm(info.samples_per_frame);
    std::vector<int16_t> out(info.samples_per_frame);
    std::vector<uint8_t> coded(info.bytes_per_frame);
    std::bernoulli_distribution lost(0.05);
    const double pitch = std::uniform_real_distribution<double>(0.002, 0.1)(rng);
    for (unsigned frame = 0; frame < frames; ++frame) {
        fill_signal(pcm, rng, frame, pitch);
        const int length =
            kw_encode(encoder.get(), pcm.data(), pcm.size(), coded.data(), coded.size());
        if (length < 0) return false;
        // KWE: a frame held back or lost on the way is concealed by the receiver.
        const bool conceal = info.variable_rate != 0 && (length == 0 || lost(rng));
        const int produced =
            conceal ? kw_conceal(decoder.get(), out.data(), out.size())
                    : kw_decode(decoder.get(), coded.data(), static_cast<std::size_t>(length),
                                out.data(), out.size());
        if (produced != static_cast<int>(out.size())) return false;
        counters.frames.fetch_add(1, std::memory_order_relaxed);
    }
    counters.streams.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void worker(unsigned seed, Clock::time_point deadline, const Options& options, Counters& counters) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick_mode(0, KW_MODE_COUNT - 1);
    std::uniform_int_distribution<unsigned> pick_frames(1, options.max_frames);
    while (Clock::now() < deadline) {
        const auto mode = static_cast<kw_mode>(pick_mode(rng));
        if (!run_stream(mode, pick_frames(rng), rng, counters)) {
            kw_mode_info info{};
            kw_mode_get_info(mode, &info);
            std::fprintf(stderr, "soak: a %s stream failed\n", info.name);
            counters.failures.fetch_add(1);
        }
    }
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--seconds" && has_value) {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--threads" && has_value) {
            options.threads = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (arg == "--report-every" && has_value) {
            options.report_every = std::atof(argv[++i]);
        } else if (arg == "--max-frames" && has_value) {
            options.max_frames = static_cast<unsigned>(std::atoi(argv[++i]));
        } else {
            return false;
        }
    }
    return options.seconds > 0 && options.threads > 0 && options.report_every > 0 &&
           options.max_frames > 0;
}

void report(double elapsed, const Counters& counters, const Memory& memory) {
    std::printf("%8.0f s  %9llu streams  %11llu frames  rss %7.1f MB  peak %7.1f MB\n", elapsed,
                static_cast<unsigned long long>(counters.streams.load()),
                static_cast<unsigned long long>(counters.frames.load()), memory.rss_kb / 1024.0,
                memory.peak_kb / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "usage: kw_soak [--seconds S] [--threads N] [--report-every S] "
                             "[--max-frames N]\n");
        return 2;
    }
    Counters counters;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options.seconds));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < options.threads; ++t)
        threads.emplace_back(worker, 1000 + t, deadline, std::cref(options), std::ref(counters));

    // The memory a quarter into the run is the baseline: by then every mode has run and the
    // allocator's pools (and the sanitizer's quarantine of freed memory) have filled.
    const double warm_up = options.seconds / 4;
    Memory baseline{};
    Memory last{};
    for (auto next = start;;) {
        next += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.report_every));
        const bool finished = next >= deadline;
        std::this_thread::sleep_until(std::min(next, deadline));
        last = read_memory();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (baseline.rss_kb == 0 && (elapsed >= warm_up || finished)) baseline = last;
        report(elapsed, counters, last);
        if (finished) break;
    }
    for (std::thread& thread : threads)
        thread.join();

    std::printf("rss after the warm-up %.1f MB, at the end %.1f MB (%+.1f MB), peak %.1f MB; "
                "%llu streams, %llu frames, %llu failures\n",
                baseline.rss_kb / 1024.0, last.rss_kb / 1024.0,
                (last.rss_kb - baseline.rss_kb) / 1024.0, last.peak_kb / 1024.0,
                static_cast<unsigned long long>(counters.streams.load()),
                static_cast<unsigned long long>(counters.frames.load()),
                static_cast<unsigned long long>(counters.failures.load()));
    return counters.failures.load() == 0 ? 0 : 1;
}
