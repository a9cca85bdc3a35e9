// kw_quality: compares a decoded file with its reference (both 16-bit mono WAV at one rate) and
// prints the codec delay, the log-spectral distance, the segmental SNR and the audio band the
// decoded file keeps as key=value lines.
// Usage: kw_quality [--max-lag-ms N] [--mode NAME [--framework-delay-ms F]] ref.wav decoded.wav
// With --mode the delay is searched near the mode's own (plus F ms the program around the codec
// adds), which the library knows, instead of over the whole range.
#include "tools/quality_metrics.h"

#include <kwcodec/kwcodec.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitNoSignal = 3;

// The codecs' delay is a few tens of milliseconds (concealment look-back plus the overlap), so
// a quarter of a second leaves room without letting a repeated phrase line up instead.
constexpr double kDefaultMaxLagMs = 250.0;
// Around a known delay: a millisecond, so that a waveform rebuilt without phases cannot line up a
// pitch period away; five in the 3D modes, whose head response adds a delay of its own that the
// library does not know.
constexpr double kDefaultMaxLagAroundModeMs = 1.0;
constexpr double kDefaultMaxLagAroundSpatialModeMs = 5.0;

constexpr const char* kUsage = "usage: kw_quality [--max-lag-ms N] [--mode NAME "
                               "[--framework-delay-ms F]] reference.wav decoded.wav\n";

struct Arguments {
    double max_lag_ms = -1.0; // not given: the default for the search
    double framework_delay_ms = 0.0;
    std::string mode_name;
    std::string reference;
    std::string decoded;
};

// A lag or delay beyond an hour says nothing about a codec and would overflow the sample count.
constexpr double kMaxMilliseconds = 3600e3;

bool parse_milliseconds(const char* text, double& ms) {
    char* end = nullptr;
    ms = std::strtod(text, &end);
    return end != text && *end == '\0' && ms >= 0.0 && ms <= kMaxMilliseconds;
}

bool parse_arguments(int argc, char** argv, Arguments& args) {
    std::vector<std::string_view> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--max-lag-ms" && i + 1 < argc) {
            if (!parse_milliseconds(argv[++i], args.max_lag_ms)) return false;
        } else if (arg == "--framework-delay-ms" && i + 1 < argc) {
            if (!parse_milliseconds(argv[++i], args.framework_delay_ms)) return false;
        } else if (arg == "--mode" && i + 1 < argc) {
            args.mode_name = argv[++i];
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) return false;
    args.reference = files[0];
    args.decoded = files[1];
    return true;
}

bool load(const std::string& path, kwq::MonoPcm16& wav) {
    wav = kwq::load_mono_pcm16(path);
    if (!wav.error.empty()) {
        std::fprintf(stderr, "kw_quality: %s: %s (16-bit mono PCM WAV needed)\n", path.c_str(),
                     wav.error.c_str());
        return false;
    }
    return true;
}

// The delay is searched over the files' first minute, which holds any codec's delay many times
// over, so that the correlation's FFTs keep a bounded size however long the files are.
constexpr unsigned kDelaySearchSeconds = 60;

std::span<const int16_t> head(const std::vector<int16_t>& samples, std::size_t count) {
    return std::span(samples).first(std::min(count, samples.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : kExitUsage;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("kw_quality (kwcodecs) %s\n", kw_version_string());
        return std::fflush(stdout) == 0 ? 0 : kExitUsage;
    }
    Arguments args;
    if (!parse_arguments(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    kw_mode mode{};
    if (!args.mode_name.empty() && kw_mode_from_name(args.mode_name.c_str(), &mode) != KW_OK) {
        std::fprintf(stderr, "kw_quality: %s is not a mode of the codec library\n",
                     args.mode_name.c_str());
        return kExitUsage;
    }
    if (args.max_lag_ms < 0.0) {
        kw_mode_info info{};
        const bool spatial = !args.mode_name.empty() && kw_mode_get_info(mode, &info) == KW_OK &&
                             info.needs_hrir != 0;
        args.max_lag_ms = args.mode_name.empty() ? kDefaultMaxLagMs
                          : spatial              ? kDefaultMaxLagAroundSpatialModeMs
                                                 : kDefaultMaxLagAroundModeMs;
    }
    kwq::MonoPcm16 reference;
    kwq::MonoPcm16 decoded;
    if (!load(args.reference, reference) || !load(args.decoded, decoded)) return kExitBadInput;
    if (reference.rate != decoded.rate || reference.rate == 0) {
        std::fprintf(stderr, "kw_quality: sample rates differ (%u Hz and %u Hz)\n", reference.rate,
                     decoded.rate);
        return kExitBadInput;
    }
    const unsigned rate = reference.rate;
    if (!args.mode_name.empty() && kw_mode_sample_rate(mode) != rate) {
        std::fprintf(stderr, "kw_quality: %s codes at %u Hz, the files are at %u Hz\n",
                     args.mode_name.c_str(), kw_mode_sample_rate(mode), rate);
        return kExitBadInput;
    }
    const auto max_lag = static_cast<long>(args.max_lag_ms * rate / 1000.0);
    const long expected = args.mode_name.empty()
                              ? 0
                              : static_cast<long>(kw_mode_delay(mode)) +
                                    std::lround(args.framework_delay_ms * rate / 1000.0);
    const std::size_t window = std::size_t{kDelaySearchSeconds} * rate;
    const auto delay = kwq::find_delay(head(reference.samples, window),
                                       head(decoded.samples, window), max_lag, expected);
    const auto aligned = kwq::align(reference.samples, decoded.samples, delay.samples);
    const auto lsd = kwq::log_spectral_distance_db(aligned.reference, aligned.decoded,
                                                   kwq::lsd_frame_length(rate));
    const auto segsnr =
        kwq::segmental_snr_db(aligned.reference, aligned.decoded, kwq::segsnr_frame_length(rate));
    std::printf("rate_hz=%u\n", rate);
    if (!args.mode_name.empty()) std::printf("expected_delay_samples=%ld\n", expected);
    std::printf("delay_samples=%ld\n", delay.samples);
    std::printf("delay_ms=%.3f\n", 1000.0 * static_cast<double>(delay.samples) / rate);
    std::printf("delay_correlation=%.3f\n", delay.correlation);
    std::printf("compared_samples=%zu\n", aligned.reference.size());
    if (!lsd || !segsnr) {
        std::fprintf(stderr, "kw_quality: no reference frame above %.0f dBFS to compare\n",
                     kwq::kSilenceDbfs);
        return kExitNoSignal;
    }
    std::printf("lsd_db=%.3f\n", lsd->value_db);
    std::printf("lsd_frames=%zu\n", lsd->frames);
    std::printf("segsnr_db=%.3f\n", segsnr->value_db);
    std::printf("segsnr_frames=%zu\n", segsnr->frames);
    const auto bandwidth =
        kwq::bandwidth_hz(aligned.reference, aligned.decoded, kwq::lsd_frame_length(rate), rate);
    std::printf("bandwidth_hz=%.0f\n", bandwidth.value_or(0.0));
    return 0;
}
