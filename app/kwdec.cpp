// `kwdec input.kwb output.wav [--loss PERCENT [--seed N] | --loss-pattern FILE]
// [--conceal=framework|library]`: the decoding half of `test`. Every frame of a .kwb file is
// parsed and decoded through the codec manager as `test` decodes it; a frame the simulated
// channel loses goes to the codec's recover operation. With --conceal=library the frames are
// decoded and lost ones concealed by the codec library's own decoder instead. The stream is read
// record by record (a file, or standard input for "-").
#include <algorithm>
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
#include "app/kwb_format.h"
#include "app/loss_channel.h"
#include "app/plain_errors.h"
#include "app/program_main.h"
#include "app/progress_line.h"
#include "app/run_files.h"
#include "app/stream_copy.h"
#include "kwcodec/kwcodec.hpp"

namespace {

constexpr std::uint64_t kDefaultSeed = 1;

void print_kwdec_usage(std::FILE* to) {
    std::fprintf(to,
                 " kwdec\n\n"
                 " PURPOSE:\n"
                 "  Decode a .kwb bitstream file to WAV, optionally through a lossy channel\n\n"
                 " USAGE:\n"
                 "  kwdec input.kwb output.wav [--loss PERCENT [--seed N] | --loss-pattern FILE]\n"
                 "        [--conceal=framework|library]\n"
                 "  kwdec --help | --version\n\n"
                 " where:\n"
                 "  -                    as input.kwb or output.wav: standard input or output\n"
                 "  --loss PERCENT       lose each frame with this probability (0 to 100)\n"
                 "  --seed N             seed of the loss generator (default 1)\n"
                 "  --loss-pattern FILE  one line per frame, 1 = lost, 0 = arrives; frames past\n"
                 "                       the last line arrive\n"
                 "  --conceal=framework  conceal a lost frame with the codec's recover operation:\n"
                 "                       pjmedia's packet loss concealment for KWA and G.711, the\n"
                 "                       KWE decoder's own concealment (the default)\n"
                 "  --conceal=library    decode with the codec library's decoder and conceal a\n"
                 "                       lost frame with it (kw_conceal); KWA and KWE only\n\n"
                 "  The 3D modes read hrir.wav in the current directory. Errors and notes go to\n"
                 "  standard error.\n\n");
}

struct KwdecOptions {
    const char* filein = nullptr;
    const char* fileout = nullptr;
    std::optional<double> loss_percent;
    std::optional<std::uint64_t> seed;
    const char* loss_pattern_file = nullptr;
    bool library_conceals = false; // --conceal=library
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

// --conceal=WHO or --conceal WHO.
bool parse_conceal(int argc, char* argv[], int& index, KwdecOptions& options, std::string& error) {
    std::string_view arg = argv[index];
    const char* value = nullptr;
    if (arg.starts_with("--conceal=")) {
        value = argv[index] + std::string_view("--conceal=").size();
    } else {
        value = option_value(argc, argv, index, error);
        if (value == nullptr) return false;
    }
    const std::string_view who = value;
    if (who != "framework" && who != "library") {
        error = "--conceal takes framework or library";
        return false;
    }
    options.library_conceals = who == "library";
    return true;
}

std::optional<KwdecOptions> parse_options(int argc, char* argv[], std::string& error) {
    KwdecOptions options;
    std::vector<const char*> files;
    bool options_ended = false; // after "--" every argument is a file
    for (int index = 1; index < argc; ++index) {
        const std::string_view arg = argv[index];
        if (options_ended) {
            files.push_back(argv[index]);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "--loss" || arg == "--seed" || arg == "--loss-pattern") {
            if (!parse_option(argc, argv, index, options, error)) return std::nullopt;
        } else if (arg == "--conceal" || arg.starts_with("--conceal=")) {
            if (!parse_conceal(argc, argv, index, options, error)) return std::nullopt;
        } else if (arg.starts_with("-") && arg != "-") {
            error = "unknown option " + quoted_name(arg);
            return std::nullopt;
        } else {
            files.push_back(argv[index]);
        }
    }
    if (files.size() != 2) {
        error = "kwdec takes an input and an output file; " + std::to_string(files.size()) +
                (files.size() == 1 ? " was" : " were") + " given";
        return std::nullopt;
    }
    if (options.loss_percent && options.loss_pattern_file != nullptr) {
        error = "--loss and --loss-pattern exclude each other";
        return std::nullopt;
    }
    if (options.seed && !options.loss_percent) {
        error = "--seed goes with --loss";
        return std::nullopt;
    }
    const auto is_standard_input = [](std::string_view name) {
        return name == "-" || name == "/dev/stdin";
    };
    if (options.loss_pattern_file != nullptr && is_standard_input(files[0]) &&
        is_standard_input(options.loss_pattern_file)) {
        error = "the stream and the loss pattern cannot both be read from standard input";
        return std::nullopt;
    }
    options.filein = files[0];
    options.fileout = files[1];
    return options;
}

// A loss pattern speaks for at most this many bytes' worth of frames (some 22 million frames,
// 5 days in 20 ms frames); a larger file is refused rather than held in memory.
constexpr std::uint64_t kMaxLossPatternBytes = 64u << 20;

std::optional<LossChannel> make_loss_channel(const KwdecOptions& options) {
    if (options.loss_percent)
        return LossChannel::random(*options.loss_percent, options.seed.value_or(kDefaultSeed));
    if (options.loss_pattern_file == nullptr) return LossChannel{};
    // "-" reads the pattern from standard input.
    const char* path = std::string_view(options.loss_pattern_file) == "-"
                           ? "/dev/stdin"
                           : options.loss_pattern_file;
    CopyResult read;
    const auto text = read_file_limited(path, kMaxLossPatternBytes, read);
    if (read.over_limit) {
        explain_unreadable_input(options.loss_pattern_file,
                                 "not a loss pattern: larger than " +
                                     std::to_string(kMaxLossPatternBytes >> 20) + " MiB");
        return std::nullopt;
    }
    if (!text) {
        explain_input_failure(options.loss_pattern_file, status_of(read.read_error));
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

// The stream being decoded: a file, or standard input for "-".
class KwbInput {
  public:
    // Opens name; on failure the reason is in error.
    bool open(const char* name, std::error_code& error) {
        if (std::string_view(name) == "-") {
            file_ = stdin;
            return true;
        }
        errno = 0;
        owned_.reset(std::fopen(name, "rb"));
        if (!owned_) error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        file_ = owned_.get();
        return file_ != nullptr;
    }
    // A reader from the current position.
    KwbReader reader() {
        return KwbReader([this](std::span<std::uint8_t> into) {
            errno = 0;
            const std::size_t got = std::fread(into.data(), 1, into.size(), file_);
            if (got < into.size() && std::ferror(file_) && !error_)
                error_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
            return got;
        });
    }
    // Back to the start, for a second pass over a file; false for a pipe.
    bool rewind() { return std::fseek(file_, 0, SEEK_SET) == 0; }
    bool seekable() const { return std::ftell(file_) >= 0; }
    // The first read error met, if any.
    std::error_code read_error() const { return error_; }

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> owned_;
    std::FILE* file_ = nullptr;
    std::error_code error_;
};

using LibraryDecoder = kw::DecoderPtr;

// What a decoding run has opened so far.
struct DecodeRun {
    pj_pool_t* pool = nullptr;
    CodecSession session;
    pjmedia_port* wavout = nullptr;
    const char* filein = nullptr;
    const char* fileout = nullptr;
    std::optional<TempFile> stdout_copy; // the WAV file for "-", copied out when complete
    std::optional<StagedOutput> output;
    WavDataBudget output_budget;
    KwbInput input;
    KwbHeader header;
    std::optional<std::uint64_t> frames_in_file; // known when the input could be read twice
    std::uint64_t frames = 0;
    std::uint32_t concealed = 0;
    std::uint32_t duration_ms = 0;  // audio decoded or concealed
    LibraryDecoder library_decoder; // --conceal=library: decodes and conceals instead of the codec
};

bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// Finds the codec the file was written with; refuses a file whose codec this build lacks or
// runs at another rate or frame duration.
pj_status_t find_file_codec(const Framework& framework, DecodeRun& run) {
    const KwbHeader& header = run.header;
    const std::string codec_id = header.codec + "/" + std::to_string(header.sample_rate) + "/";
    pj_status_t status = find_codec(framework.endpoint(), codec_id.c_str(), run.session);
    if (status != PJ_SUCCESS) return status;
    const pjmedia_codec_param& param = run.session.param;
    if (!same_name(encoding_name(run.session), header.codec) ||
        param.info.clock_rate != header.sample_rate || param.info.frm_ptime != header.frame_ms) {
        explain_unreadable_input(run.filein, "written by " + quoted_name(header.codec) + " in " +
                                                 std::to_string(header.frame_ms) +
                                                 " ms frames, which this codec does not run");
        return PJMEDIA_CODEC_EUNSUP;
    }
    return PJ_SUCCESS;
}

// A stream that could not be read: the read error when there was one, else what is wrong with it.
pj_status_t stream_failed(DecodeRun& run, const std::string& error) {
    if (const std::error_code read_error = run.input.read_error()) {
        explain_input_failure(run.filein, status_of(read_error));
        return status_of(read_error);
    }
    explain_unreadable_input(run.filein, error);
    return PJ_EINVAL;
}

// Checks every record of a file that can be read twice before anything is decoded, so that a
// damaged file is refused before an output is made, and counts its frames.
pj_status_t check_whole_file(DecodeRun& run) {
    KwbReader reader = run.input.reader();
    std::string error;
    if (!reader.read_header(error)) return stream_failed(run, error);
    std::vector<std::uint8_t> frame;
    for (;;) {
        const KwbReader::Step step = reader.next_frame(frame, error);
        if (step == KwbReader::Step::failed) return stream_failed(run, error);
        if (step == KwbReader::Step::end) break;
    }
    run.frames_in_file = reader.frames();
    return run.input.rewind() ? PJ_SUCCESS : stream_failed(run, "cannot be read twice");
}

pj_status_t open_stream(DecodeRun& run, std::optional<KwbReader>& reader) {
    if (*run.filein == '\0') {
        explain_empty_file_name("input");
        return PJ_ENOTFOUND;
    }
    std::error_code error;
    if (!run.input.open(run.filein, error)) {
        explain_input_failure(run.filein, status_of(error));
        return status_of(error);
    }
    if (run.input.seekable()) {
        const pj_status_t status = check_whole_file(run);
        if (status != PJ_SUCCESS) return status;
    }
    reader.emplace(run.input.reader());
    std::string header_error;
    auto header = reader->read_header(header_error);
    if (!header) return stream_failed(run, header_error);
    run.header = std::move(*header);
    return PJ_SUCCESS;
}

// Bytes of 16-bit audio a frame of the session's codec decodes to.
std::uint64_t decoded_frame_bytes(const CodecSession& session) {
    return static_cast<std::uint64_t>(session.samples_per_frame) * 2;
}

// A file whose decoded audio cannot fit in a WAV file is refused before it is decoded.
pj_status_t refuse_oversized_output(const DecodeRun& run) {
    if (!run.frames_in_file) return PJ_SUCCESS;
    const std::uint64_t bytes = *run.frames_in_file * decoded_frame_bytes(run.session);
    if (bytes <= kWavMaxDataBytes) return PJ_SUCCESS;
    std::fprintf(message_stream(),
                 "Error: %s: cannot write: the %llu frames of %s decode to more than the 4 GiB a "
                 "WAV file holds\n",
                 quoted_name(run.fileout).c_str(),
                 static_cast<unsigned long long>(*run.frames_in_file),
                 quoted_name(run.filein).c_str());
    return PJ_ETOOBIG;
}

// The frame the codec could not take, by its number in the file.
void explain_bad_frame(const DecodeRun& run, pj_status_t status, std::size_t bytes) {
    const std::string frame =
        "frame " + std::to_string(run.frames) + " (" + std::to_string(bytes) + " bytes)";
    if (status == kNotOneFrame) {
        explain_unreadable_input(run.filein,
                                 frame + " is not one " + quoted_name(run.header.codec) + " frame");
    } else {
        explain_unreadable_input(run.filein, frame + " cannot be decoded: " + status_words(status));
    }
}

// The codec's parser must take a sent frame as exactly one frame, whoever decodes it.
pj_status_t check_one_frame(DecodeRun& run, CodecBuffers& buf,
                            std::span<const std::uint8_t> coded) {
    if (coded.empty()) return PJ_SUCCESS;
    if (coded.size() > kBitstreamBytes) return PJ_ETOOBIG;
    std::ranges::copy(coded, buf.bitstream.begin());
    pj_timestamp timestamp;
    timestamp.u64 = 0;
    unsigned count = kMaxParsedFrames;
    const pj_status_t status =
        pjmedia_codec_parse(run.session.codec, buf.bitstream.data(), coded.size(), &timestamp,
                            &count, buf.frames.data());
    if (status != PJ_SUCCESS) return status;
    return count == 1 ? PJ_SUCCESS : kNotOneFrame;
}

// The library's decoder receives every frame as the encoder returned it (0 bytes for one it did
// not send, which plays what `test` plays for it) and conceals the lost ones.
pj_status_t library_receive(DecodeRun& run, CodecBuffers& buf, std::span<const std::uint8_t> coded,
                            bool lost, pjmedia_frame& out_frm) {
    const pj_status_t status = check_one_frame(run, buf, coded);
    if (status != PJ_SUCCESS) return status;
    kw_decoder* decoder = run.library_decoder.get();
    const std::span<pj_int16_t> pcm(buf.pcmbuf);
    const int samples = lost ? kw::conceal(decoder, pcm) : kw::decode(decoder, coded, pcm);
    if (samples < 0) return PJ_EINVAL;
    out_frm = pjmedia_frame{};
    out_frm.type = PJMEDIA_FRAME_TYPE_AUDIO;
    out_frm.buf = buf.pcmbuf.data();
    out_frm.size = static_cast<pj_size_t>(samples) * 2;
    return PJ_SUCCESS;
}

pj_status_t decode_frame(DecodeRun& run, CodecBuffers& buf, LossChannel& channel,
                         std::span<const std::uint8_t> coded) {
    run.duration_ms += frame_duration_ms(run.session);
    // A frame that was not sent cannot be lost; the draw is made for it all the same, so
    // that frame i's fate depends on the seed and i alone.
    const bool lost = channel.next_frame_lost() && !coded.empty();
    if (lost) ++run.concealed;
    pjmedia_frame out_frm{};
    const pj_status_t status = run.library_decoder
                                   ? library_receive(run, buf, coded, lost, out_frm)
                                   : receive_frame(run.session, buf, coded, lost, out_frm);
    if (status != PJ_SUCCESS) {
        explain_bad_frame(run, status, coded.size());
        return status;
    }
    // For "-" the frames go to a temporary file first: a failure there is that file's.
    const std::string written = run.stdout_copy ? run.stdout_copy->path().string() : run.fileout;
    return write_output_frame(run.wavout, written.c_str(), out_frm, run.output_budget);
}

pj_status_t frame_loop(DecodeRun& run, KwbReader& reader, CodecBuffers& buf, LossChannel& channel) {
    ProgressLine progress("kwdec");
    const double frame_seconds = run.header.frame_ms / 1000.0;
    std::optional<double> total_seconds;
    if (run.frames_in_file)
        total_seconds = static_cast<double>(*run.frames_in_file) * frame_seconds;
    std::vector<std::uint8_t> coded;
    std::string error;
    for (;;) {
        const KwbReader::Step step = reader.next_frame(coded, error);
        if (step == KwbReader::Step::end) return PJ_SUCCESS;
        if (step == KwbReader::Step::failed) {
            progress.clear();
            return stream_failed(run, error);
        }
        run.frames = reader.frames();
        const pj_status_t status = decode_frame(run, buf, channel, coded);
        if (status != PJ_SUCCESS) return status;
        progress.update(static_cast<double>(run.frames) * frame_seconds, total_seconds);
    }
}

// The output's WAV file: the output itself, or for "-" a temporary file that is copied to
// standard output once complete (the writer completes its header by seeking back, which a pipe
// cannot do).
pj_status_t open_wav_output(DecodeRun& run) {
    const CodecSession& session = run.session;
    std::string path = run.fileout;
    if (path == "-") {
        std::error_code error;
        run.stdout_copy = TempFile::create(temp_directory(), "kw-output-", error);
        if (!run.stdout_copy) {
            explain_temp_directory_failure(status_of(error));
            return status_of(error);
        }
        path = run.stdout_copy->path().string();
    }
    return open_output_port(run.pool, path.c_str(), session.param, session.samples_per_frame,
                            run.output, &run.wavout);
}

pj_status_t copy_to_standard_output(const DecodeRun& run) {
    if (!run.stdout_copy) return PJ_SUCCESS;
    std::fflush(stdout);
    errno = 0;
    std::FILE* file = std::fopen(run.stdout_copy->path().c_str(), "rb");
    CopyResult copied;
    if (file == nullptr) {
        copied.read_error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    } else {
        copied = copy_stream(file, stdout, kWavMaxDataBytes + 44);
        std::fclose(file);
    }
    if (!copied.write_error && std::fflush(stdout) != 0)
        copied.write_error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    if (copied) return PJ_SUCCESS;
    const std::error_code error = copied.write_error ? copied.write_error : copied.read_error;
    explain_output_failure(run.fileout, status_of(error));
    return status_of(error);
}

// --conceal=library: the library's decoder of the file's mode, with the 3D modes' response from
// hrir.wav as the codec reads it.
pj_status_t open_library_decoder(DecodeRun& run) {
    kw_mode mode{};
    if (kw_mode_from_name(run.header.codec.c_str(), &mode) != KW_OK) {
        std::fprintf(message_stream(),
                     "Error: --conceal=library: %s is not a codec of the codec library (KWA and "
                     "KWE only)\n",
                     quoted_name(run.header.codec).c_str());
        return PJMEDIA_CODEC_EUNSUP;
    }
    const char* response = run.session.traits.reads_hrir ? "hrir.wav" : nullptr;
    const int status = kw::make_decoder(mode, response, run.library_decoder);
    if (status != KW_OK) {
        std::fprintf(message_stream(), "Error: --conceal=library: cannot make the %s decoder: %s\n",
                     quoted_name(run.header.codec).c_str(), kw_strerror(status));
        return PJ_EINVAL;
    }
    return PJ_SUCCESS;
}

pj_status_t open_and_run(const Framework& framework, DecodeRun& run, const KwdecOptions& options,
                         LossChannel& channel, CodecBuffers& buf) {
    std::optional<KwbReader> reader;
    pj_status_t status = open_stream(run, reader);
    if (status != PJ_SUCCESS) return status;
    status = find_file_codec(framework, run);
    if (status != PJ_SUCCESS) return status;
    CodecSession& session = run.session;
    std::vector<FileReadByRun> also_read;
    if (options.loss_pattern_file != nullptr)
        also_read.push_back({options.loss_pattern_file, "loss pattern file"});
    if (std::string_view(run.fileout) != "-") {
        // Standard input redirected from a file is that file, which the output must not replace.
        const char* input = std::string_view(run.filein) == "-" ? "/dev/stdin" : run.filein;
        status = refuse_unsafe_output(input, run.fileout, session.traits.reads_hrir, also_read);
        if (status != PJ_SUCCESS) return status;
    }
    status = refuse_oversized_output(run);
    if (status != PJ_SUCCESS) return status;
    status = open_codec(run.pool, session);
    if (status != PJ_SUCCESS) return status;
    if (options.library_conceals) {
        status = open_library_decoder(run);
        if (status != PJ_SUCCESS) return status;
    }
    status = open_wav_output(run);
    if (status != PJ_SUCCESS) return status;
    return frame_loop(run, *reader, buf, channel);
}

pj_status_t run_kwdec(const Framework& framework, DecodeRun& run, const KwdecOptions& options,
                      LossChannel& channel) {
    run.pool = framework.create_run_pool("kwdec");
    if (run.pool == nullptr) return PJ_ENOMEM;
    CodecBuffers buf;
    pj_status_t status = open_and_run(framework, run, options, channel, buf);
    const std::string written = run.stdout_copy ? run.stdout_copy->path().string() : run.fileout;
    pj_status_t output_status =
        close_output_port(written.c_str(), run.wavout, run.output, status == PJ_SUCCESS);
    if (status == PJ_SUCCESS && output_status == PJ_SUCCESS)
        output_status = copy_to_standard_output(run);
    run.stdout_copy.reset();
    run.library_decoder.reset();
    close_codec(run.session);
    pj_pool_release(run.pool);
    return status != PJ_SUCCESS ? status : output_status;
}

// The results go to standard output, unless the audio does: then they join the notes.
std::FILE* results_stream_for(const KwdecOptions& options) {
    return std::string_view(options.fileout) == "-" ? stderr : stdout;
}

void print_loss_lines(const DecodeRun& run, const KwdecOptions& options, std::size_t lines) {
    const auto frames = static_cast<unsigned long long>(run.frames);
    if (options.loss_pattern_file != nullptr && lines < run.frames) {
        std::fprintf(message_stream(),
                     "Note: the loss pattern has %zu lines for %llu frames; the frames after it "
                     "were not lost\n",
                     lines, frames);
    }
    std::fprintf(results_stream_for(options), "Concealed: %u of %llu frames\n",
                 static_cast<unsigned>(run.concealed), frames);
}

// The parts kwdec gives the shared program flow: its options, the loss channel made before the
// timed run, and the count of concealed frames after the results.
class KwdecProgram final : public Program {
  public:
    const char* name() const override { return "kwdec"; }
    void print_usage_to_stdout() const override { print_kwdec_usage(stdout); }

    bool parse_arguments(int argc, char* argv[]) override {
        std::string error;
        options_ = parse_options(argc, argv, error);
        if (!options_) {
            print_kwdec_usage(stderr);
            std::fprintf(stderr, "Error: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    // The loss pattern is read before the run, outside its time.
    bool prepare() override {
        channel_ = make_loss_channel(*options_);
        return channel_.has_value();
    }

    RunOutcome run(const Framework& framework) override {
        run_.filein = options_->filein;
        run_.fileout = options_->fileout;
        const pj_status_t status = run_kwdec(framework, run_, *options_, *channel_);
        return {.status = status, .duration_ms = run_.duration_ms};
    }

    std::FILE* results_stream() const override { return results_stream_for(*options_); }

    void print_more_results() const override {
        print_loss_lines(run_, *options_, channel_->pattern_size());
    }

  private:
    std::optional<KwdecOptions> options_;
    std::optional<LossChannel> channel_;
    DecodeRun run_;
};

} // namespace

std::FILE* message_stream() {
    return stderr;
}

int main(int argc, char* argv[]) {
    KwdecProgram program;
    return run_program(program, argc, argv);
}
