// `kwenc codec input.wav output.kwb`: the encoding half of `test`. The input is read and
// converted as `test` reads it, every frame is encoded through the codec manager, and the frames
// are written as a .kwb file, staged and moved into place only when complete.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/codec_session.h"
#include "app/kwb_format.h"
#include "app/plain_errors.h"
#include "app/program_main.h"
#include "app/progress_line.h"
#include "app/run_files.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void print_kwenc_usage(std::FILE* to) {
    std::fprintf(to, " kwenc\n\n"
                     " PURPOSE:\n"
                     "  Encode input WAV with a codec into a .kwb bitstream file\n\n"
                     " USAGE:\n"
                     "  kwenc codec input.wav output.kwb\n"
                     "  kwenc --help | --version\n\n"
                     "  codec names are those of the test program (kwcodec-test); the 3D modes\n"
                     "  open their decoder too and read hrir.wav in the current directory.\n"
                     "  - for input.wav or output.kwb is standard input or output. Errors and\n"
                     "  notes go to standard error.\n\n");
}

// What an encoding run has opened so far.
struct EncodeRun {
    pj_pool_t* pool = nullptr;
    CodecSession session;
    pjmedia_port* wavin = nullptr;
    const char* fileout = nullptr;
    InputCopies input_copies;
    std::optional<StagedOutput> output;
    FilePtr file;             // the output file, when it is not standard output
    std::FILE* out = nullptr; // where the records go: file, or standard output for "-"
    std::uint32_t frames = 0;
    std::uint32_t frames_not_sent = 0;
    std::uint32_t duration_ms = 0; // audio read from the input
};

// The status of the C library's last failed call.
pj_status_t last_io_status() {
    return status_of(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
}

pj_status_t write_bytes(EncodeRun& run, std::span<const std::uint8_t> bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), run.out) == bytes.size()) return PJ_SUCCESS;
    const pj_status_t status = last_io_status();
    explain_output_failure(run.fileout, status);
    return status;
}

bool writes_standard_output(const char* fileout) {
    return std::string_view(fileout) == "-";
}

pj_status_t open_kwb_output(EncodeRun& run) {
    const CodecSession& session = run.session;
    const KwbHeader header{std::string(encoding_name(session)), session.param.info.clock_rate,
                           session.param.info.frm_ptime};
    if (writes_standard_output(run.fileout)) {
        // A .kwb file is written front to back, so a pipe takes it as it is made.
        run.out = stdout;
        return write_bytes(run, kwb_header_bytes(header));
    }
    std::error_code error;
    run.output = StagedOutput::create(run.fileout, error);
    if (run.output) {
        errno = 0;
        run.file.reset(std::fopen(run.output->write_path().c_str(), "wb"));
        if (!run.file) error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    if (!run.file) {
        explain_output_failure(run.fileout, status_of(error));
        run.output.reset();
        return status_of(error);
    }
    run.out = run.file.get();
    return write_bytes(run, kwb_header_bytes(header));
}

// The input's length in seconds, when the player knows it.
std::optional<double> input_seconds(const EncodeRun& run) {
    const pj_ssize_t bytes = pjmedia_wav_player_get_len(run.wavin);
    if (bytes <= 0) return std::nullopt;
    return static_cast<double>(bytes) / 2.0 / run.session.param.info.clock_rate;
}

pj_status_t frame_loop(EncodeRun& run, CodecBuffers& buf) {
    ProgressLine progress("kwenc");
    const std::optional<double> total_seconds = input_seconds(run);
    std::vector<std::uint8_t> record;
    pjmedia_frame frm_pcm{};
    while (read_input_frame(run.wavin, run.session, buf, frm_pcm)) {
        run.duration_ms += frame_duration_ms(run.session);
        progress.update(run.duration_ms / 1000.0, total_seconds);
        std::span<const pj_uint8_t> coded;
        pj_status_t status = encode_frame(run.session, buf, frm_pcm, coded);
        if (status != PJ_SUCCESS) return status;
        record.clear();
        append_kwb_frame(record, coded);
        status = write_bytes(run, record);
        if (status != PJ_SUCCESS) return status;
        ++run.frames;
        if (coded.empty()) ++run.frames_not_sent;
    }
    return PJ_SUCCESS;
}

pj_status_t open_and_run(const Framework& framework, const char* codec_id, const char* filein,
                         EncodeRun& run, CodecBuffers& buf) {
    CodecSession& session = run.session;
    pj_status_t status = find_codec(framework.endpoint(), codec_id, session);
    if (status != PJ_SUCCESS) return status;
    if (!writes_standard_output(run.fileout)) {
        status = refuse_unsafe_output(filein, run.fileout, session.traits.reads_hrir);
        if (status != PJ_SUCCESS) return status;
    }
    status = open_input_port(run.pool, filein, session.param, run.input_copies, &run.wavin);
    if (status != PJ_SUCCESS) return status;
    status = open_codec(run.pool, session);
    if (status != PJ_SUCCESS) return status;
    status = open_kwb_output(run);
    if (status != PJ_SUCCESS) return status;
    status = frame_loop(run, buf);
    if (status != PJ_SUCCESS) return status;
    return write_bytes(run, kwb_end_bytes(run.frames));
}

// Completes the file when the run succeeded, else removes it; releases the rest.
pj_status_t finish_run(EncodeRun& run, pj_status_t status) {
    if (run.out != nullptr) {
        errno = 0;
        const bool closed = run.file ? std::fclose(run.file.release()) == 0
                                     : std::fflush(run.out) == 0 && std::ferror(run.out) == 0;
        if (status == PJ_SUCCESS && !closed) {
            status = last_io_status();
            explain_output_failure(run.fileout, status);
        }
    }
    if (status == PJ_SUCCESS && run.output) {
        status = status_of(run.output->commit());
        if (status != PJ_SUCCESS) explain_output_failure(run.fileout, status);
    }
    run.output.reset();
    if (run.wavin != nullptr) pjmedia_port_destroy(run.wavin);
    close_codec(run.session);
    if (run.pool != nullptr) pj_pool_release(run.pool);
    return status;
}

pj_status_t run_kwenc(const Framework& framework, const char* codec_id, const char* filein,
                      const char* fileout, EncodeRun& run) {
    run.fileout = fileout;
    run.pool = framework.create_run_pool("kwenc");
    if (run.pool == nullptr) return PJ_ENOMEM;
    CodecBuffers buf;
    return finish_run(run, open_and_run(framework, codec_id, filein, run, buf));
}

// The parts kwenc gives the shared program flow; its results add the count of frames.
class KwencProgram final : public Program {
  public:
    const char* name() const override { return "kwenc"; }
    void print_usage_to_stdout() const override { print_kwenc_usage(stdout); }

    // kwenc takes no option but --help and --version; "--" ends the options, so that a file
    // named "-x" can be given after it.
    bool parse_arguments(int argc, char* argv[]) override {
        std::vector<const char*> operands;
        bool options_ended = false;
        for (int index = 1; index < argc; ++index) {
            const std::string_view arg = argv[index];
            if (!options_ended && arg == "--") {
                options_ended = true;
            } else if (!options_ended && arg.starts_with("-") && arg != "-") {
                return refuse_arguments("unknown option " + quoted_name(arg));
            } else {
                operands.push_back(argv[index]);
            }
        }
        if (operands.size() != 3) {
            return refuse_arguments("kwenc takes a codec, an input and an output file; " +
                                    std::to_string(operands.size()) +
                                    (operands.size() == 1 ? " was" : " were") + " given");
        }
        codec_id_ = operands[0];
        // "-" reads standard input; the input is copied from there once, as from any pipe.
        filein_ = std::string_view(operands[1]) == "-" ? "/dev/stdin" : operands[1];
        fileout_ = operands[2];
        return true;
    }

    RunOutcome run(const Framework& framework) override {
        const pj_status_t status = run_kwenc(framework, codec_id_, filein_, fileout_, run_);
        return {.status = status,
                .duration_ms = run_.duration_ms,
                .excluded_ms = run_.input_copies.conversion_ms};
    }

    // The results go to standard output, unless the bitstream does.
    std::FILE* results_stream() const override {
        return writes_standard_output(fileout_) ? stderr : stdout;
    }

    void print_more_results() const override {
        std::fprintf(results_stream(), "Frames: %u, of which %u not sent\n",
                     static_cast<unsigned>(run_.frames),
                     static_cast<unsigned>(run_.frames_not_sent));
    }

  private:
    static bool refuse_arguments(const std::string& error) {
        print_kwenc_usage(stderr);
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return false;
    }

    const char* codec_id_ = nullptr;
    const char* filein_ = nullptr;
    const char* fileout_ = nullptr;
    EncodeRun run_;
};

} // namespace

std::FILE* message_stream() {
    return stderr;
}

int main(int argc, char* argv[]) {
    KwencProgram program;
    return run_program(program, argc, argv);
}
