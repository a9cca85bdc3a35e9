// kw_quality: compares a decoded file with its reference (both 16-bit mono WAV at one rate) and
// prints the codec delay, the log-spectral distance and the segmental SNR as key=value lines.
// Usage: kw_quality [--max-lag-ms N] reference.wav decoded.wav
#include "tools/quality_metrics.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

struct Arguments {
    double max_lag_ms = kDefaultMaxLagMs;
    std::string reference;
    std::string decoded;
};

bool parse_arguments(int argc, char** argv, Arguments& args) {
    std::vector<std::string_view> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--max-lag-ms" && i + 1 < argc) {
            char* end = nullptr;
            args.max_lag_ms = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(args.max_lag_ms >= 0.0)) return false;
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kw_quality: cannot open %s\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    wav = kwq::parse_mono_pcm16(bytes);
    if (!wav.error.empty()) {
        std::fprintf(stderr, "kw_quality: %s: %s (16-bit mono PCM WAV needed)\n", path.c_str(),
                     wav.error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parse_arguments(argc, argv, args)) {
        std::fprintf(stderr, "usage: kw_quality [--max-lag-ms N] reference.wav decoded.wav\n");
        return kExitUsage;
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
    const auto max_lag = static_cast<long>(args.max_lag_ms * rate / 1000.0);
    const auto delay = kwq::find_delay(reference.samples, decoded.samples, max_lag);
    const auto aligned = kwq::align(reference.samples, decoded.samples, delay.samples);
    const auto lsd = kwq::log_spectral_distance_db(aligned.reference, aligned.decoded,
                                                   kwq::lsd_frame_length(rate));
    const auto segsnr =
        kwq::segmental_snr_db(aligned.reference, aligned.decoded, kwq::segsnr_frame_length(rate));
    std::printf("rate_hz=%u\n", rate);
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
    return 0;
}
