// Start-up cost of the driver: runs `test` on a file of one frame of each mode many times and
// reports per mode the median CPU time (user + system, the kernel's own accounting of the finished
// child) and the peak resident memory, beside an empty process as the yardstick of what starting
// any program costs on the machine. Runs alternate between the modes and the yardstick, so a
// change of the machine's speed during the run moves all of them alike.
//
//   kw_startup TEST_PROGRAM [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kwcodec/kwcodec.h"
#include "support/wav_bytes.h"

namespace {

struct Sample {
    double cpu_ms;
    long peak_kb;
};

struct Subject {
    std::string label;
    std::vector<std::string> argv;
    int exit_code = 0; // what a run of it exits with
    std::vector<Sample> samples;
};

// Runs argv in dir with its output thrown away; the child's CPU time and peak memory.
bool run_once(const std::filesystem::path& dir, const std::vector<std::string>& argv, int exit_code,
              Sample& sample) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != exit_code) return false;
    sample.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    sample.peak_kb = usage.ru_maxrss;
    return true;
}

template <class T> T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kw_startup TEST_PROGRAM [RUNS]\n");
        return 2;
    }
    const std::string program = std::filesystem::absolute(argv[1]).string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;

    char pattern[] = "/tmp/kw-startup-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path dir = pattern;

    std::vector<Subject> subjects;
    subjects.push_back({"empty process", {"/bin/true"}, 0, {}});
    // The program alone: loading it and its libraries, then the usage text (exit code 1).
    subjects.push_back({"usage only", {program}, 1, {}});
    for (int m = 0; m < KW_MODE_COUNT; ++m) {
        kw_mode_info info{};
        if (kw_mode_get_info(static_cast<kw_mode>(m), &info) != KW_OK) continue;
        std::string name = info.name;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::vector<int16_t> signal =
            bench::voiced_signal(static_cast<int32_t>(info.sample_rate), info.frame_ms / 1000.0);
        write_wav(dir / (name + ".wav"), info.sample_rate, 1, signal);
        subjects.push_back({name, {program, name, name + ".wav", "out.wav"}, 0, {}});
    }
    // The 3D decoders read hrir.wav from the working directory: the same response in both ears.
    std::vector<int16_t> hrir;
    for (int16_t sample : bench::bench_response())
        hrir.insert(hrir.end(), {sample, sample});
    write_wav(dir / "hrir.wav", 48000, 2, hrir);

    // CPU times rise with the machine's load (shared caches and cores): the load is printed with
    // the figures, so that runs are compared only with runs on a machine as busy.
    double load_before[3] = {0, 0, 0};
    getloadavg(load_before, 3);
    for (int run = 0; run < runs + 1; ++run) {
        for (Subject& subject : subjects) {
            Sample sample{};
            if (!run_once(dir, subject.argv, subject.exit_code, sample)) {
                std::fprintf(stderr, "kw_startup: %s failed\n", subject.label.c_str());
                std::filesystem::remove_all(dir);
                return 1;
            }
            if (run > 0) subject.samples.push_back(sample); // the first round warms the caches
        }
    }
    std::filesystem::remove_all(dir);
    double load_after[3] = {0, 0, 0};
    getloadavg(load_after, 3);

    std::vector<double> empty_cpu;
    for (const Sample& s : subjects.front().samples)
        empty_cpu.push_back(s.cpu_ms);
    const double yardstick = median(empty_cpu);
    std::printf("%-14s %12s %18s %12s\n", "run", "cpu ms", "above empty (ms)", "peak KB");
    for (const Subject& subject : subjects) {
        std::vector<double> cpu;
        std::vector<long> peak;
        for (const Sample& s : subject.samples) {
            cpu.push_back(s.cpu_ms);
            peak.push_back(s.peak_kb);
        }
        std::printf("%-14s %12.2f %18.2f %12ld\n", subject.label.c_str(), median(cpu),
                    median(cpu) - yardstick, median(peak));
    }
    std::printf("(median of %d runs each; the kernel accounts CPU time in ticks, so single runs "
                "are coarse and the median is what to read)\n",
                runs);
    std::printf("(load average over the last minute: %.2f before, %.2f after)\n", load_before[0],
                load_after[0]);
    return 0;
}
