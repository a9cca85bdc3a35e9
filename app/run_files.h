// The files of a run, which `test`, kwenc and kwdec open the same way: the input through the WAV
// player (as it is, copied from a pipe, or converted for the codec), and an output that is
// refused when unsafe, staged and moved into place only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include <pjlib.h>
#include <pjmedia.h>

#include "app/output_file.h"
#include "app/temp_file.h"

// The directory for temporary files: $TMPDIR, else /tmp.
std::filesystem::path temp_directory();

// A temporary file that could not be made: names the directory and the reason, which is not the
// input's fault.
void explain_temp_directory_failure(pj_status_t status);

// The temporary files behind an input: a copy of a pipe or device (which is read only once), and
// the audio converted for the codec, with the time the conversion took.
struct InputCopies {
    std::optional<TempFile> copy;
    std::optional<TempFile> converted;
    std::uint32_t conversion_ms = 0; // not the codec's time, so left out of the time reported
};

// Opens the input for the codec: the file itself through the WAV player when it already is
// 16-bit mono at the codec's rate, else a converted copy, announcing each conversion. An input
// that is no regular file (a pipe, /dev/stdin) is first copied once to a temporary file. The
// copies, and the time spent converting, live in held. Failures are reported with their error
// lines.
pj_status_t open_input_port(pj_pool_t* pool, const char* filein, const pjmedia_codec_param& param,
                            InputCopies& held, pjmedia_port** wavin);

// A file the run reads besides its input and hrir.wav, named in the refusal by its role.
struct FileReadByRun {
    std::filesystem::path path;
    const char* role; // "loss pattern file"
};

// Refuses, with an error line, an output that would overwrite the input, hrir.wav when the codec
// reads it, or one of also_read, and an output that could never be written (a directory, a
// write-protected file, a directory where no file can be made...).
pj_status_t refuse_unsafe_output(const char* filein, const char* fileout, bool reads_hrir,
                                 std::span<const FileReadByRun> also_read = {});

// Creates the WAV writer on a staged output for fileout.
pj_status_t open_output_port(pj_pool_t* pool, const char* fileout, const pjmedia_codec_param& param,
                             unsigned samples_per_frame, std::optional<StagedOutput>& staged,
                             pjmedia_port** wavout);

// Completes the output: destroys the writer (its final write and header update) and, when the
// run and that succeeded, moves the file into place. A failure is reported and the staged file
// removed.
pj_status_t close_output_port(const char* fileout, pjmedia_port* wavout,
                              std::optional<StagedOutput>& staged, bool run_succeeded);
