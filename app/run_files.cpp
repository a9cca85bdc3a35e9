// The files of a run: the input reaches the WAV player as it is or through a converted copy,
// and the output is refused when it would destroy a file the run reads, written under a
// temporary name and moved into place only when complete.
#include "app/run_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/framework.h"
#include "app/input_conditioning.h"
#include "app/input_description.h"
#include "app/plain_errors.h"
#include "app/stream_copy.h"

namespace {

constexpr const char* kPlayerTitle = "pjmedia_wav_player_port_create(pool, filein, "
                                     "param.info.frm_ptime, PJMEDIA_FILE_NO_LOOP, 0, &wavin)";
constexpr const char* kWriterTitle =
    "pjmedia_wav_writer_port_create(pool, fileout, param.info.clock_rate, "
    "param.info.channel_cnt, samples_per_frame, 16, 0, 0, &wavout)";

pj_status_t create_player(pj_pool_t* pool, const std::filesystem::path& path,
                          const pjmedia_codec_param& param, pjmedia_port** wavin) {
    return pjmedia_wav_player_port_create(pool, path.c_str(), param.info.frm_ptime,
                                          PJMEDIA_FILE_NO_LOOP, 0, wavin);
}

// Refusals of a file's layout (an odd chunk's pad byte, a zero-length chunk...) that a
// rewritten copy of the same audio does not meet.
bool is_layout_refusal(pj_status_t status) {
    return status == PJMEDIA_ENOTVALIDWAVE || status == PJMEDIA_EWAVEUNSUPP ||
           status == PJMEDIA_EWAVETOOSHORT || status == PJ_EINVAL;
}

// The reason a refused file gives: a malformed WAV header when its header shows one, else what
// the status says.
pj_status_t input_failed(const char* filein, const InputDescription& input, pj_status_t status) {
    report_error(status, kPlayerTitle);
    const std::optional<std::string>& header_problem = input.header.problem;
    if (is_layout_refusal(status) && header_problem) {
        explain_unreadable_input(filein, "malformed WAV header: " + *header_problem);
    } else {
        explain_input_failure(filein, status);
    }
    return status;
}

// A file the player reads but libsndfile does not cannot be converted: it is coded only when
// it already has the codec's form, never at the wrong speed or with interleaved channels.
pj_status_t check_unconvertible_input(const char* filein, const InputDescription& input,
                                      unsigned codec_rate) {
    const std::optional<WavFormatChunk>& format = input.header.format;
    if (format && format->channels == 1 && format->rate == codec_rate) return PJ_SUCCESS;
    // The player takes a header libsndfile refuses (a rate of 0 Hz): that is what is wrong.
    if (const std::optional<std::string>& header_problem = input.header.problem) {
        explain_unreadable_input(filein, "malformed WAV header: " + *header_problem);
        return PJMEDIA_ENOTVALIDWAVE;
    }
    std::string reason =
        "not mono at " + std::to_string(codec_rate) + " Hz, and the file cannot be converted";
    if (!input.library_problem.empty()) reason += " (" + input.library_problem + ")";
    explain_unreadable_input(filein, reason);
    return PJMEDIA_ENOTCOMPATIBLE;
}

// The most a pipe may give: a WAV file cannot be larger.
constexpr std::uint64_t kMaxPipedInputBytes = kWavMaxDataBytes + 44;

// The first bytes of a pipe are looked at before the rest is copied: enough for the header of
// any sound file libsndfile reads.
constexpr std::size_t kPipeHeadBytes = 65536;

// The first four bytes of the containers the player and libsndfile read: RIFF, RIFX and RF64
// WAV, AIFF and IFF (FORM), FLAC, Ogg, Sun/NeXT (.snd and its little-endian form), CAF, Wave64,
// NIST SPHERE, Creative VOC, AVR, Paris, Sound Designer and WavPack.
constexpr std::array<std::string_view, 18> kSoundFileMagic{
    "RIFF", "RIFX", "RF64", "FORM", "fLaC", "OggS", ".snd",     "dns.", "caff",
    "riff", "NIST", "Crea", "2BIT", " paf", "fap ", "\xF0\x7E", "wvpk", "PVF1"};

// Whether the head of a pipe, copied to path, starts a sound file: by its first bytes, or else
// by what libsndfile makes of it (some of its formats carry no signature).
bool starts_sound_file(const std::filesystem::path& path) {
    std::array<char, 4> first{};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return true; // the player will say what is wrong
    const std::size_t got = std::fread(first.data(), 1, first.size(), file);
    std::fclose(file);
    const std::string_view start(first.data(), got);
    for (const std::string_view magic : kSoundFileMagic) {
        if (start.starts_with(magic)) return true;
    }
    std::string library_problem;
    return probe_sound_file(path, library_problem).has_value();
}

// Reads a pipe or device input once into a temporary file.
pj_status_t copy_piped_input(const char* filein, std::optional<TempFile>& copy) {
    std::error_code error;
    copy = TempFile::create(temp_directory(), "kw-input-", error);
    if (!copy) {
        explain_temp_directory_failure(status_of(error));
        return status_of(error);
    }
    // Only the head of a pipe whose first bytes start no sound file is kept (of /dev/zero, say):
    // the player then refuses it as what it is, without 4 GiB copied first.
    const std::filesystem::path& path = copy->path();
    const CopyResult copied =
        copy_file_when_head_fits(filein, path, kMaxPipedInputBytes, kPipeHeadBytes,
                                 [&path] { return starts_sound_file(path); });
    if (copied.read_error) {
        explain_input_failure(filein, status_of(copied.read_error));
        return status_of(copied.read_error);
    }
    if (copied.write_error) {
        explain_temp_directory_failure(status_of(copied.write_error));
        return status_of(copied.write_error);
    }
    if (copied.over_limit) {
        explain_unreadable_input(filein, "more than the 4 GiB a WAV file holds");
        return PJ_ETOOBIG;
    }
    return PJ_SUCCESS;
}

// Milliseconds since start, for time that is left out of the run's reported time.
uint32_t milliseconds_since(const pj_time_val& start) {
    pj_time_val now;
    pj_gettickcount(&now);
    pj_time_val elapsed;
    elapsed.sec = now.sec - start.sec;
    elapsed.msec = now.msec - start.msec;
    pj_time_val_normalize(&elapsed);
    return static_cast<uint32_t>(PJ_TIME_VAL_MSEC(elapsed));
}

// Converts filein into a temporary 16-bit mono WAV at the codec's rate and opens that.
pj_status_t open_converted_input(pj_pool_t* pool, const char* filein, const InputDescription& input,
                                 const pjmedia_codec_param& param, InputCopies& held,
                                 pjmedia_port** wavin) {
    const unsigned codec_rate = param.info.clock_rate;
    for (const std::string& note : conversion_notes(*input.sound, codec_rate))
        std::fprintf(message_stream(), "%s\n", note.c_str());

    std::optional<TempFile>& converted = held.converted;
    std::error_code error;
    converted = TempFile::create(temp_directory(), "kw-input-", error);
    if (!converted) {
        explain_temp_directory_failure(status_of(error));
        return status_of(error);
    }
    pj_time_val start;
    pj_gettickcount(&start);
    std::uint64_t not_numbers = 0;
    const std::string failure =
        convert_for_codec(input.path, codec_rate, converted->path(), not_numbers);
    held.conversion_ms += milliseconds_since(start);
    if (!failure.empty()) {
        if (failure.starts_with(kConvertedWriteFailure)) {
            // Not the input's fault: the temporary directory took no more.
            std::fprintf(message_stream(), "Error: %s: %s (set TMPDIR to use another directory)\n",
                         quoted_name(converted->path().string()).c_str(), failure.c_str());
        } else {
            explain_unreadable_input(filein, failure);
        }
        return PJ_EUNKNOWN;
    }
    if (not_numbers != 0) {
        std::fprintf(message_stream(),
                     "Note: %llu samples of %s were not numbers (NaN); taken as silence\n",
                     static_cast<unsigned long long>(not_numbers), quoted_name(filein).c_str());
    }
    const pj_status_t status = create_player(pool, converted->path(), param, wavin);
    if (status != PJ_SUCCESS && is_layout_refusal(status)) {
        // The copy is a plain WAV file: the player refuses it only for holding too little audio,
        // unless the input's own header was malformed.
        report_error(status, kPlayerTitle);
        const std::optional<std::string>& header_problem = input.header.problem;
        explain_unreadable_input(filein, header_problem ? "malformed WAV header: " + *header_problem
                                                        : status_words(PJMEDIA_EWAVETOOSHORT));
        return status;
    }
    if (status != PJ_SUCCESS) return input_failed(filein, input, status);
    return PJ_SUCCESS;
}

// An output refused before the run: its directory takes no new file, or the file itself cannot
// be written.
void explain_output_problem(const char* fileout, const OutputProblem& problem) {
    if (problem.directory.empty()) {
        explain_output_failure(fileout, status_of(problem.error));
        return;
    }
    std::fprintf(message_stream(),
                 "Error: %s: cannot write: no file can be made in its directory %s (%s); the "
                 "output is written there under a temporary name first\n",
                 quoted_name(fileout).c_str(), quoted_name(problem.directory.string()).c_str(),
                 status_words(status_of(problem.error)).c_str());
}

// Opens the described input for the player, converted when it must be.
pj_status_t open_input_file(pj_pool_t* pool, const char* filein, InputDescription& input,
                            const pjmedia_codec_param& param, InputCopies& held,
                            pjmedia_port** wavin) {
    const unsigned codec_rate = param.info.clock_rate;
    if (!input.plain && !input.sound) {
        // pjmedia's player would take a rate of 0 Hz into its port (a debug pjproject asserts):
        // the header is refused as it is, with what the player's success would have led to.
        const std::optional<WavFormatChunk>& format = input.header.format;
        if (format && format->rate == 0 && input.header.problem) {
            explain_unreadable_input(filein, "malformed WAV header: " + *input.header.problem);
            return PJMEDIA_ENOTVALIDWAVE;
        }
    }
    if (!input.needs_conversion(codec_rate)) {
        // The file goes to the player unchanged, byte for byte as it is stored.
        const pj_status_t status = create_player(pool, input.path, param, wavin);
        if (status == PJ_SUCCESS) {
            return input.plain || input.sound
                       ? PJ_SUCCESS
                       : check_unconvertible_input(filein, input, codec_rate);
        }
        if (!is_layout_refusal(status)) return input_failed(filein, input, status);
        if (input.plain) probe_plain_input(input);
        if (!input.sound) return input_failed(filein, input, status);
    }
    return open_converted_input(pool, filein, input, param, held, wavin);
}

} // namespace

pj_status_t open_input_port(pj_pool_t* pool, const char* filein, const pjmedia_codec_param& param,
                            InputCopies& held, pjmedia_port** wavin) {
    if (*filein == '\0') {
        explain_empty_file_name("input");
        return PJ_ENOTFOUND;
    }
    // A pipe gives its bytes once, but the input is opened up to three times (its header,
    // libsndfile's probe, the player): it is read once into a file of its own.
    std::filesystem::path path = filein;
    if (is_pipe_or_device(filein)) {
        const pj_status_t status = copy_piped_input(filein, held.copy);
        if (status != PJ_SUCCESS) return status;
        path = held.copy->path();
    }
    InputDescription input = describe_input(path, param.info.clock_rate);
    const pj_status_t status = open_input_file(pool, filein, input, param, held, wavin);
    if (status == PJ_SUCCESS) note_wav_cut_short(filein, input.header.cut_short());
    return status;
}

std::filesystem::path temp_directory() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : dir;
}

void explain_temp_directory_failure(pj_status_t status) {
    std::fprintf(message_stream(),
                 "Error: cannot make a temporary file in %s: %s (set TMPDIR to use another "
                 "directory)\n",
                 quoted_name(temp_directory().string()).c_str(), status_words(status).c_str());
}

pj_status_t refuse_unsafe_output(const char* filein, const char* fileout, bool reads_hrir,
                                 std::span<const FileReadByRun> also_read) {
    if (*fileout == '\0') {
        explain_empty_file_name("output");
        return PJ_EINVAL;
    }
    std::vector<std::filesystem::path> read_by_run{filein};
    if (reads_hrir) read_by_run.emplace_back("hrir.wav");
    for (const FileReadByRun& file : also_read)
        read_by_run.push_back(file.path);
    if (const auto victim = protected_file_named_by(fileout, read_by_run)) {
        if (*victim == read_by_run.front()) {
            std::fprintf(message_stream(),
                         "Error: %s would overwrite the input file %s; choose another output "
                         "file\n",
                         quoted_name(fileout).c_str(), quoted_name(filein).c_str());
        } else if (reads_hrir && *victim == read_by_run[1]) {
            std::fprintf(message_stream(),
                         "Error: %s would overwrite hrir.wav, which the 3D modes read; choose "
                         "another output file\n",
                         quoted_name(fileout).c_str());
        } else {
            const auto other = std::ranges::find(also_read, *victim, &FileReadByRun::path);
            std::fprintf(message_stream(),
                         "Error: %s would overwrite the %s %s; choose another output file\n",
                         quoted_name(fileout).c_str(), other->role,
                         quoted_name(victim->string()).c_str());
        }
        return PJ_EEXISTS;
    }
    if (const OutputProblem problem = output_path_problem(fileout)) {
        explain_output_problem(fileout, problem);
        return status_of(problem.error);
    }
    return PJ_SUCCESS;
}

pj_status_t open_output_port(pj_pool_t* pool, const char* fileout, const pjmedia_codec_param& param,
                             unsigned samples_per_frame, std::optional<StagedOutput>& staged,
                             pjmedia_port** wavout) {
    std::error_code error;
    staged = StagedOutput::create(fileout, error);
    pj_status_t status = status_of(error);
    if (staged) {
        status = pjmedia_wav_writer_port_create(pool, staged->write_path().c_str(),
                                                param.info.clock_rate, param.info.channel_cnt,
                                                samples_per_frame, 16, 0, 0, wavout);
    }
    if (status != PJ_SUCCESS) {
        report_error(status, kWriterTitle);
        explain_output_failure(fileout, status);
        staged.reset();
    }
    return status;
}

pj_status_t close_output_port(const char* fileout, pjmedia_port* wavout,
                              std::optional<StagedOutput>& staged, bool run_succeeded) {
    pj_status_t status = wavout != nullptr ? pjmedia_port_destroy(wavout) : PJ_SUCCESS;
    if (!run_succeeded) {
        staged.reset();
        return PJ_SUCCESS;
    }
    if (status != PJ_SUCCESS) {
        report_error(status, "pjmedia_port_destroy(wavout)");
    } else if (staged) {
        status = status_of(staged->commit());
    }
    if (status != PJ_SUCCESS) {
        explain_output_failure(fileout, status);
        staged.reset();
    }
    return status;
}
