// kw_conceal_quality: how well the library's concealment (kw_conceal) stands in for lost KWA
// frames next to pjmedia's packet-loss concealment, on the same losses of the same coded speech
// and music, by log-spectral distance and segmental SNR against each receiver's loss-free decode.
// Prints Markdown tables; --check fails when a mode conceals worse than pjmedia on either input.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <pjlib.h>

#include "tools/conceal_trial.h"
#include "tools/quality_metrics.h"

namespace {

// Exit 1 only when --check is given and some mode conceals worse than pjmedia. Exit 2 for a bad
// command line. Exit 3 when pj_init, an input, an encoder or a trial fails, or memory runs out.
constexpr int kExitWorse = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;

constexpr const char* kUsage =
    "usage: kw_conceal_quality [--inputs DIR | --seconds S] [--seed N] [--mode NAME]... "
    "[--check] [--detail]\n"
    "  --inputs DIR  speech-RATE.wav and music-RATE.wav (scripts/make-input.sh makes them);\n"
    "                without it, synthetic speech and music of S seconds (default 20, at\n"
    "                most 600)\n"
    "  --seed N      the losses' seed (default 1)\n"
    "  --mode NAME   only this KWA mode (repeatable); default every KWA mode\n"
    "  --check       exit 1 when a mode's concealment is worse than pjmedia's on an input\n"
    "  --detail      also every mode, input and loss pattern, tab-separated\n";

struct Arguments {
    std::string inputs;
    double seconds = 20.0;
    uint64_t seed = 1;
    std::vector<kw_mode> modes;
    bool check = false;
    bool detail = false;
};

// Ten minutes of synthetic input per mode already takes minutes to run; more would only take
// memory (every mode's input, coded frames and decodes are held at once).
constexpr double kMaxSeconds = 600.0;

// The whole text must be a number, with value in (0, 600]: "20x", "", "0" and NaN are all refused,
// since NaN fails value > 0.
bool parse_seconds(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value > 0 && value <= kMaxSeconds;
}

// from_chars takes no sign, no leading space and no trailing characters, and reports an error on
// overflow, so "-1", " 5" and "99999999999999999999" are all refused.
bool parse_seed(std::string_view text, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// An option missing its value, with a value that does not parse, or not known at all falls through
// to the final else and fails the parse. The && chain only evaluates ++i when a value exists.
// --seed parses straight into args.seed, so its branch is empty. A repeated --inputs keeps the
// last directory, and a repeated --mode is appended again.
bool parse_arguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        double number = 0;
        kw_mode mode{};
        if (arg == "--inputs" && has_value) {
            args.inputs = argv[++i];
        } else if (arg == "--seconds" && has_value && parse_seconds(argv[++i], number)) {
            args.seconds = number;
        } else if (arg == "--seed" && has_value && parse_seed(argv[++i], args.seed)) {
        } else if (arg == "--mode" && has_value && kw_mode_from_name(argv[++i], &mode) == KW_OK) {
            args.modes.push_back(mode);
        } else if (arg == "--check") {
            args.check = true;
        } else if (arg == "--detail") {
            args.detail = true;
        } else {
            return false;
        }
    }
    // Without --mode, the list holds every mode whose info says variable_rate is 0, in enum order.
    // kw_mode_get_info's status is not checked, so a failed call leaves the zeroed info and the
    // mode counts as fixed-rate.
    if (args.modes.empty()) {
        for (int m = 0; m < KW_MODE_COUNT; ++m) {
            kw_mode_info info{};
            kw_mode_get_info(static_cast<kw_mode>(m), &info);
            if (info.variable_rate == 0) args.modes.push_back(static_cast<kw_mode>(m));
        }
    }
    return true;
}

// Returns the library's name pointer as is; the lookup's status is ignored.
const char* mode_name(kw_mode mode) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    return info.name;
}

enum class Input { speech, music };
constexpr const char* input_name(Input input) {
    return input == Input::speech ? "speech" : "music";
}

// An input at a mode's rate: from the directory, or made here.
std::vector<int16_t> load_input(const Arguments& args, Input input, unsigned rate,
                                std::string& error) {
    // With no directory, synthetic input is made at the mode's own rate for args.seconds, and it
    // never sets an error.
    if (args.inputs.empty()) {
        return input == Input::speech ? conceal_trial::synthetic_speech(rate, args.seconds)
                                      : conceal_trial::synthetic_music(rate, args.seconds);
    }
    // For example, inputs "in", speech and a mode at 16000 Hz read "in/speech-16000.wav".
    const std::string path =
        args.inputs + "/" + input_name(input) + "-" + std::to_string(rate) + ".wav";
    kwq::MonoPcm16 wav = kwq::load_mono_pcm16(path);
    // A file at another rate is turned into an error. The samples are still returned, but run
    // checks the error before coding them.
    if (wav.error.empty() && wav.rate != rate) wav.error = "not at " + std::to_string(rate) + " Hz";
    if (!wav.error.empty()) error = path + ": " + wav.error;
    return wav.samples;
}

// The mean of both receivers' figures over the loss patterns.
struct Average {
    // Sums of both receivers' figures; trials counts the added results.
    conceal_trial::TrialResult sum{};
    int trials = 0;
    void add(const conceal_trial::TrialResult& result) {
        sum.library.lsd_db += result.library.lsd_db;
        sum.library.segsnr_db += result.library.segsnr_db;
        sum.pjmedia.lsd_db += result.pjmedia.lsd_db;
        sum.pjmedia.segsnr_db += result.pjmedia.segsnr_db;
        ++trials;
    }
    conceal_trial::TrialResult mean() const {
        conceal_trial::TrialResult m = sum;
        // With no trials the divisor is 1, so the mean is all zeros rather than a division by
        // zero.
        const double n = trials > 0 ? trials : 1;
        m.library.lsd_db /= n;
        m.library.segsnr_db /= n;
        m.pjmedia.lsd_db /= n;
        m.pjmedia.segsnr_db /= n;
        return m;
    }
    // Both figures must hold, and ties count as good. For example, LSD 2.1 against 2.3 passes, but
    // seg. SNR 5.0 against 5.2 then makes the whole answer false.
    bool library_as_good() const {
        const auto m = mean();
        return m.library.lsd_db <= m.pjmedia.lsd_db && m.library.segsnr_db >= m.pjmedia.segsnr_db;
    }
};

std::string pair_cell(double library, double pjmedia) {
    char cell[48];
    // Gives cells like "1.23 / 4.56"; snprintf truncates rather than overflows if a value is huge.
    std::snprintf(cell, sizeof cell, "%.2f / %.2f", library, pjmedia);
    return cell;
}

void print_row(const std::string& name, const Average& speech, const Average& music) {
    const auto s = speech.mean();
    const auto m = music.mean();
    std::printf("| %s | %s | %s | %s | %s |\n", name.c_str(),
                pair_cell(s.library.lsd_db, s.pjmedia.lsd_db).c_str(),
                pair_cell(s.library.segsnr_db, s.pjmedia.segsnr_db).c_str(),
                pair_cell(m.library.lsd_db, m.pjmedia.lsd_db).c_str(),
                pair_cell(m.library.segsnr_db, m.pjmedia.segsnr_db).c_str());
}

void print_header(const char* first_column) {
    std::printf("| %s | Speech LSD dB | Speech seg. SNR dB | Music LSD dB | Music seg. SNR dB |\n",
                first_column);
    std::printf("|---|---|---|---|---|\n");
}

// pjlib's pool factory for pjmedia's concealment objects, for the run (made after pj_init).
class PjPools {
  public:
    // Made inside run only after pj_init has succeeded. It lives until run returns, so it outlasts
    // every trial that takes pools from factory().
    PjPools() { pj_caching_pool_init(&caching_pool_, nullptr, 0); }
    ~PjPools() { pj_caching_pool_destroy(&caching_pool_); }
    PjPools(const PjPools&) = delete;
    PjPools& operator=(const PjPools&) = delete;
    pj_pool_factory& factory() { return caching_pool_.factory; }

  private:
    pj_caching_pool caching_pool_{};
};

// The whole run; main adds the answer to running out of memory.
int run(int argc, char** argv) {
    // --help is honoured only as the sole argument; elsewhere it is an unknown option and gives
    // exit 2.
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Arguments args;
    if (!parse_arguments(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Set before pj_init so that nothing pjlib logs at start-up reaches stdout.
    pj_log_set_level(0); // pjlib's start-up line would land in the table
    if (pj_init() != PJ_SUCCESS) {
        std::fprintf(stderr, "kw_conceal_quality: pj_init failed\n");
        return kExitFailed;
    }
    PjPools pools;
    const auto patterns = conceal_trial::standard_patterns();
    // Averages keyed by (mode, input) for the first table and by (pattern index, input) for the
    // second. operator[] creates an empty Average on first use.
    std::map<std::pair<kw_mode, Input>, Average> by_mode;
    std::map<std::pair<std::size_t, Input>, Average> by_pattern;
    if (args.detail) std::printf("mode\tinput\tlosses\tlib_lsd\tpj_lsd\tlib_segsnr\tpj_segsnr\n");
    for (const kw_mode mode : args.modes) {
        for (const Input input : {Input::speech, Input::music}) {
            std::string error;
            const std::vector<int16_t> samples =
                load_input(args, input, kw_mode_sample_rate(mode), error);
            // The input is only coded when loading left no error. The message below therefore
            // names the load error when there is one, and otherwise the encoder.
            const auto coded =
                error.empty() ? conceal_trial::code_input(mode, samples) : std::nullopt;
            if (!coded) {
                std::fprintf(stderr, "kw_conceal_quality: %s\n",
                             error.empty() ? "cannot make an encoder" : error.c_str());
                return kExitFailed;
            }
            for (std::size_t p = 0; p < patterns.size(); ++p) {
                const auto lost =
                    conceal_trial::loss_flags(patterns[p], coded->frames.size(), args.seed + p);
                // run_trial writes its reason into error, which is cleared by nothing here but is
                // unused after a success.
                const auto result = conceal_trial::run_trial(*coded, lost, pools.factory(), error);
                if (!result) {
                    std::fprintf(stderr, "kw_conceal_quality: %s\n", error.c_str());
                    return kExitFailed;
                }
                // Each result feeds both its mode's row and its pattern's row. A pattern row is
                // therefore the mean over all modes' trials for that input.
                by_mode[{mode, input}].add(*result);
                by_pattern[{p, input}].add(*result);
                if (args.detail)
                    std::printf("%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%.3f\n", mode_name(mode),
                                input_name(input), patterns[p].name.c_str(), result->library.lsd_db,
                                result->pjmedia.lsd_db, result->library.segsnr_db,
                                result->pjmedia.segsnr_db);
            }
        }
    }
    if (args.detail) std::printf("\n");

    std::printf("Library / pjmedia, mean over the seven loss patterns (LSD: lower is better; "
                "seg. SNR: higher is better)\n\n");
    print_header("Mode");
    bool as_good = true;
    for (const kw_mode mode : args.modes) {
        const Average& speech = by_mode[{mode, Input::speech}];
        const Average& music = by_mode[{mode, Input::music}];
        print_row(mode_name(mode), speech, music);
        // The pointer comparison below tells which input failed, so it can be named in the
        // message.
        for (const Average* average : {&speech, &music}) {
            if (average->library_as_good()) continue;
            as_good = false;
            std::fprintf(stderr, "kw_conceal_quality: %s on %s conceals worse than pjmedia\n",
                         mode_name(mode), average == &speech ? "speech" : "music");
        }
    }
    std::printf("\nLibrary / pjmedia by loss pattern, mean over the modes\n\n");
    print_header("Losses");
    for (std::size_t p = 0; p < patterns.size(); ++p)
        print_row(patterns[p].name, by_pattern[{p, Input::speech}], by_pattern[{p, Input::music}]);
    // Without --check, worse concealment is only reported on stderr and the exit is still 0.
    return args.check && !as_good ? kExitWorse : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Any std::bad_alloc thrown by the vectors, maps or strings in run ends the program with exit
    // 3 and a message, instead of an uncaught exception.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "kw_conceal_quality: out of memory\n");
        return kExitFailed;
    }
}
