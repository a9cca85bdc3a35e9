// `kwdec input.kwb output.wav [--loss PERCENT [--seed N] | --loss-pattern FILE]`: the decoding
// half of `test`. Every frame of a .kwb file is parsed and decoded through the codec manager as
// `test` decodes it; a frame the simulated channel loses goes to the codec's recover operation.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/codec_session.h"
#include "app/driver.h"
#include "app/kwb_format.h"
#include "app/loss_channel.h"
#include "app/plain_errors.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitRunFailed = 2;
constexpr std::uint64_t kDefaultSeed = 1;

void print_kwdec_usage() {
    std::printf(" kwdec\n\n"
                " PURPOSE:\n"
                "  Decode a .kwb bitstream file to WAV, optionally through a lossy channel\n\n"
                " USAGE:\n"
                "  kwdec input.kwb output.wav [--loss PERCENT [--seed N] | --loss-pattern FILE]\n\n"
                " where:\n"
                "  --loss PERCENT       lose each frame with this probability (0 to 100)\n"
                "  --seed N             seed of the loss generator (default 1)\n"
                "  --loss-pattern FILE  one line per frame, 1 = lost, 0 = arrives; frames past\n"
                "                       the last line arrive\n\n"
                "  A lost frame is concealed by the codec (packet loss concealment for KWA and\n"
                "  G.711, the KWE decoder's own concealment). The 3D modes read hrir.wav in the\n"
                "  current directory.\n\n");
}

struct KwdecOptions {
    const char* filein = nullptr;
    const char* fileout = nullptr;
    std::optional<double> loss_percent;
    std::optional<std::uint64_t> seed;
    const char* loss_pattern_file = nullptr;
};

std::optional<double> parse_percent(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !(value >= 0) || value > 100)
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_seed(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The value after an option, or an error when there is none.
const char* option_value(int argc, char* argv[], int& index, std::string& error) {
    if (index + 1 >= argc) {
        error = std::string(argv[index]) + " needs a value";
        return nullptr;
    }
    return argv[++index];
}

bool parse_option(int argc, char* argv[], int& index, KwdecOptions& options, std::string& error) {
    const std::string_view name = argv[index];
    const char* value = option_value(argc, argv, index, error);
    if (value == nullptr) return false;
    if (name == "--loss") {
        options.loss_percent = parse_percent(value);
        if (!options.loss_percent) error = "--loss takes a percentage from 0 to 100";
        return options.loss_percent.has_value();
    }
    if (name == "--seed") {
        options.seed = parse_seed(value);
        if (!options.seed) error = "--seed takes a whole number from 0 to 18446744073709551615";
        return options.seed.has_value();
    }
    options.loss_pattern_file = value;
    return true;
}

std::optional<KwdecOptions> parse_options(int argc, char* argv[], std::string& error) {
    KwdecOptions options;
    std::vector<const char*> files;
    for (int index = 1; index < argc; ++index) {
        const std::string_view arg = argv[index];
        if (arg == "--loss" || arg == "--seed" || arg == "--loss-pattern") {
            if (!parse_option(argc, argv, index, options, error)) return std::nullopt;
        } else if (arg.starts_with("--")) {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        } else {
            files.push_back(argv[index]);
        }
    }
    if (files.size() != 2) return std::nullopt;
    if (options.loss_percent && options.loss_pattern_file != nullptr) {
        error = "--loss and --loss-pattern exclude each other";
        return std::nullopt;
    }
    if (options.seed && !options.loss_percent) {
        error = "--seed goes with --loss";
        return std::nullopt;
    }
    options.filein = files[0];
    options.fileout = files[1];
    return options;
}

// The whole content of a file, or the reason it could not be read (read with the C library:
// a stream's read error, on a directory for one, would be thrown).
std::optional<std::vector<std::uint8_t>> read_file(const char* path, pj_status_t& status) {
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"),
                                                               &std::fclose);
    std::vector<std::uint8_t> bytes;
    if (file) {
        std::array<std::uint8_t, 65536> chunk;
        std::size_t got = 0;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    }
    if (!file || std::ferror(file.get())) {
        status = status_of(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
        return std::nullopt;
    }
    return bytes;
}

std::optional<LossChannel> make_loss_channel(const KwdecOptions& options) {
    if (options.loss_percent)
        return LossChannel::random(*options.loss_percent, options.seed.value_or(kDefaultSeed));
    if (options.loss_pattern_file == nullptr) return LossChannel{};
    pj_status_t status = PJ_SUCCESS;
    const auto text = read_file(options.loss_pattern_file, status);
    if (!text) {
        explain_input_failure(options.loss_pattern_file, status);
        return std::nullopt;
    }
    std::string error;
    auto lost = parse_loss_pattern(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), error);
    if (!lost) {
        explain_unreadable_input(options.loss_pattern_file, "not a loss pattern: " + error);
        return std::nullopt;
    }
    return LossChannel::pattern(std::move(*lost));
}

// What a decoding run has opened so far.
struct DecodeRun {
    pj_pool_t* pool = nullptr;
    CodecSession session;
    pjmedia_port* wavout = nullptr;
    const char* filein = nullptr;
    const char* fileout = nullptr;
    std::optional<StagedOutput> output;
    std::vector<std::uint8_t> file;
    KwbStream stream;
    std::uint32_t concealed = 0;
};

bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// Finds the codec the file was written with; refuses a file whose codec this build lacks or
// runs at another rate or frame duration.
pj_status_t find_file_codec(DecodeRun& run) {
    const KwbHeader& header = run.stream.header;
    const std::string codec_id = header.codec + "/" + std::to_string(header.sample_rate) + "/";
    pj_status_t status = find_codec(mept, codec_id.c_str(), run.session);
    if (status != PJ_SUCCESS) return status;
    const pjmedia_codec_param& param = run.session.param;
    if (!same_name(encoding_name(run.session), header.codec) ||
        param.info.clock_rate != header.sample_rate || param.info.frm_ptime != header.frame_ms) {
        explain_unreadable_input(run.filein, "written by " + header.codec + " in " +
                                                 std::to_string(header.frame_ms) +
                                                 " ms frames, which this codec does not run");
        return PJMEDIA_CODEC_EUNSUP;
    }
    return PJ_SUCCESS;
}

pj_status_t load_stream(DecodeRun& run) {
    pj_status_t status = PJ_SUCCESS;
    auto bytes = read_file(run.filein, status);
    if (!bytes) {
        explain_input_failure(run.filein, status);
        return status;
    }
    run.file = std::move(*bytes);
    std::string error;
    auto stream = read_kwb(run.file, error);
    if (!stream) {
        explain_unreadable_input(run.filein, error);
        return PJ_EINVAL;
    }
    run.stream = std::move(*stream);
    return PJ_SUCCESS;
}

pj_status_t frame_loop(DecodeRun& run, CodecBuffers& buf, LossChannel& channel) {
    const unsigned frame_ms_of_samples =
        run.session.samples_per_frame * 1000 / run.session.param.info.clock_rate;
    for (const KwbFrameRef& ref : run.stream.frames) {
        total_duration_ms += frame_ms_of_samples;
        const std::span<const std::uint8_t> coded(run.file.data() + ref.offset, ref.size);
        // A frame that was not sent cannot be lost; the draw is made for it all the same, so
        // that frame i's fate depends on the seed and i alone.
        const bool lost = channel.next_frame_lost() && !coded.empty();
        if (lost) ++run.concealed;
        pjmedia_frame out_frm{};
        pj_status_t status = receive_frame(run.session, buf, coded, lost, out_frm);
        if (status != PJ_SUCCESS) return status;
        status = write_output_frame(run.wavout, run.fileout, out_frm);
        if (status != PJ_SUCCESS) return status;
    }
    return PJ_SUCCESS;
}

pj_status_t open_and_run(DecodeRun& run, LossChannel& channel, CodecBuffers& buf) {
    pj_status_t status = load_stream(run);
    if (status != PJ_SUCCESS) return status;
    status = find_file_codec(run);
    if (status != PJ_SUCCESS) return status;
    CodecSession& session = run.session;
    status = refuse_unsafe_output(run.filein, run.fileout, session.traits.reads_hrir);
    if (status != PJ_SUCCESS) return status;
    status = open_codec(run.pool, session);
    if (status != PJ_SUCCESS) return status;
    status = open_output_port(run.pool, run.fileout, session.param, session.samples_per_frame,
                              run.output, &run.wavout);
    if (status != PJ_SUCCESS) return status;
    return frame_loop(run, buf, channel);
}

pj_status_t run_kwdec(DecodeRun& run, LossChannel& channel) {
    run.pool = create_run_pool("kwdec");
    if (run.pool == nullptr) return PJ_ENOMEM;
    CodecBuffers buf;
    const pj_status_t status = open_and_run(run, channel, buf);
    const pj_status_t output_status =
        close_output_port(run.fileout, run.wavout, run.output, status == PJ_SUCCESS);
    close_codec(run.session);
    pj_pool_release(run.pool);
    return status != PJ_SUCCESS ? status : output_status;
}

void print_loss_lines(const DecodeRun& run, const KwdecOptions& options, std::size_t lines) {
    const std::size_t frames = run.stream.frames.size();
    if (options.loss_pattern_file != nullptr && lines < frames) {
        std::printf("Note: the loss pattern has %zu lines for %zu frames; the frames after it "
                    "were not lost\n",
                    lines, frames);
    }
    std::printf("Concealed: %u of %zu frames\n", static_cast<unsigned>(run.concealed), frames);
}

} // namespace

int main(int argc, char* argv[]) {
    std::string error;
    const std::optional<KwdecOptions> options = parse_options(argc, argv, error);
    if (!options) {
        print_kwdec_usage();
        if (!error.empty()) std::printf("Error: %s\n", error.c_str());
        return kExitUsage;
    }
    const pj_status_t startup_status = start_framework();
    if (startup_status != PJ_SUCCESS) return startup_exit_code(startup_status);

    std::optional<LossChannel> channel = make_loss_channel(*options);
    if (!channel) {
        stop_framework();
        return kExitRunFailed;
    }
    pj_time_val start;
    pj_gettickcount(&start);
    DecodeRun run;
    run.filein = options->filein;
    run.fileout = options->fileout;
    const pj_status_t run_status = run_kwdec(run, *channel);
    const pj_time_val elapsed = time_since(start, 0);

    stop_framework();
    if (run_status != PJ_SUCCESS) return kExitRunFailed;
    print_success(total_duration_ms, elapsed);
    print_loss_lines(run, *options, channel->pattern_size());
    return 0;
}
