// The files of a run: the input reaches the WAV player as it is or through a converted copy,
// and the output is refused when it would destroy a file the run reads, written under a
// temporary name and moved into place only when complete.
#include "app/driver.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/input_conditioning.h"
#include "app/plain_errors.h"
#include "app/wav_header.h"

namespace {

constexpr const char* kPlayerTitle = "pjmedia_wav_player_port_create(pool, filein, "
                                     "param.info.frm_ptime, PJMEDIA_FILE_NO_LOOP, 0, &wavin)";
constexpr const char* kWriterTitle =
    "pjmedia_wav_writer_port_create(pool, fileout, param.info.clock_rate, "
    "param.info.channel_cnt, samples_per_frame, 16, 0, 0, &wavout)";

pj_status_t create_player(pj_pool_t* pool, const std::string& path,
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

pj_status_t input_failed(const char* filein, pj_status_t status) {
    report_error(status, kPlayerTitle);
    explain_input_failure(filein, status);
    return status;
}

// A file the player reads but libsndfile does not cannot be converted: it is coded only when
// it already has the codec's form, never at the wrong speed or with interleaved channels.
pj_status_t check_unconvertible_input(const char* filein, unsigned codec_rate,
                                      const std::string& library_problem) {
    const std::optional<WavFormatChunk> format = read_wav_format(filein);
    if (format && format->channels == 1 && format->rate == codec_rate) return PJ_SUCCESS;
    std::string reason =
        "not mono at " + std::to_string(codec_rate) + " Hz, and the file cannot be converted";
    if (!library_problem.empty()) reason += " (" + library_problem + ")";
    explain_unreadable_input(filein, reason);
    return PJMEDIA_ENOTCOMPATIBLE;
}

// A RIFF/WAVE file of 16-bit PCM (or A-law or µ-law), mono, at the codec's rate: the form the
// player takes as it is, told from the format chunk alone, without loading libsndfile.
bool plainly_playable(const char* filein, unsigned codec_rate) {
    const std::optional<WavFormatChunk> format = read_wav_format(filein);
    if (!format || format->channels != 1 || format->rate != codec_rate) return false;
    constexpr uint16_t kPcm = 1, kAlaw = 6, kUlaw = 7;
    return (format->format_tag == kPcm && format->bits == 16) ||
           ((format->format_tag == kAlaw || format->format_tag == kUlaw) && format->bits == 8);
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
pj_status_t open_converted_input(pj_pool_t* pool, const char* filein, const SoundFileInfo& info,
                                 const pjmedia_codec_param& param,
                                 std::optional<TempFile>& converted, pjmedia_port** wavin) {
    const unsigned codec_rate = param.info.clock_rate;
    for (const std::string& note : conversion_notes(info, codec_rate))
        std::printf("%s\n", note.c_str());

    std::error_code error;
    std::filesystem::path temp_dir = std::filesystem::temp_directory_path(error);
    if (error) temp_dir = "/tmp";
    converted = TempFile::create(temp_dir, "kw-input-", error);
    if (!converted) {
        explain_unreadable_input(filein, "no room for the converted audio: " +
                                             status_words(status_of(error)));
        return status_of(error);
    }
    pj_time_val start;
    pj_gettickcount(&start);
    const std::string failure = convert_for_codec(filein, codec_rate, converted->path());
    conversion_ms += milliseconds_since(start);
    if (!failure.empty()) {
        explain_unreadable_input(filein, failure);
        return PJ_EUNKNOWN;
    }
    const pj_status_t status = create_player(pool, converted->path().string(), param, wavin);
    if (status != PJ_SUCCESS && is_layout_refusal(status)) {
        // The copy is a plain WAV file: the player refuses it only for holding too little audio.
        report_error(status, kPlayerTitle);
        explain_unreadable_input(filein, status_words(PJMEDIA_EWAVETOOSHORT));
        return status;
    }
    if (status != PJ_SUCCESS) return input_failed(filein, status);
    return PJ_SUCCESS;
}

} // namespace

pj_status_t open_input_port(pj_pool_t* pool, const char* filein, const pjmedia_codec_param& param,
                            std::optional<TempFile>& converted, pjmedia_port** wavin) {
    const unsigned codec_rate = param.info.clock_rate;
    // A file in the codec's form, told from its format chunk, needs no libsndfile unless the
    // player refuses its layout.
    const bool plain = plainly_playable(filein, codec_rate);
    std::string library_problem;
    std::optional<SoundFileInfo> info;
    if (!plain) info = probe_sound_file(filein, library_problem);
    if (plain || !info || player_takes_as_is(*info, codec_rate)) {
        // The file goes to the player unchanged, byte for byte as it is stored.
        const pj_status_t status = create_player(pool, filein, param, wavin);
        if (status == PJ_SUCCESS) {
            return plain || info ? PJ_SUCCESS
                                 : check_unconvertible_input(filein, codec_rate, library_problem);
        }
        if (!is_layout_refusal(status)) return input_failed(filein, status);
        if (plain) info = probe_sound_file(filein, library_problem);
        if (!info) return input_failed(filein, status);
    }
    return open_converted_input(pool, filein, *info, param, converted, wavin);
}

pj_status_t refuse_unsafe_output(const char* filein, const char* fileout, bool reads_hrir) {
    std::vector<std::filesystem::path> read_by_run{filein};
    if (reads_hrir) read_by_run.emplace_back("hrir.wav");
    if (const auto victim = protected_file_named_by(fileout, read_by_run)) {
        if (*victim == read_by_run.front()) {
            std::printf("Error: %s would overwrite the input file %s; choose another output "
                        "file\n",
                        fileout, filein);
        } else {
            std::printf("Error: %s would overwrite hrir.wav, which the 3D modes read; choose "
                        "another output file\n",
                        fileout);
        }
        return PJ_EEXISTS;
    }
    if (const std::error_code problem = output_path_problem(fileout)) {
        explain_output_failure(fileout, status_of(problem));
        return status_of(problem);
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
