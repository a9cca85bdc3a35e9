// Output files that never cost the user data: an output that is one of the run's own inputs is
// refused, and the output is written under a temporary name beside its final one and moved
// into place only once it is complete, so a failed run leaves any earlier file as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "app/temp_file.h"

// The first of protected_files that output names as well (the same device and inode, so also
// through ./, a symbolic link or a hard link); nothing when output is any other or a new file.
std::optional<std::filesystem::path>
protected_file_named_by(const std::filesystem::path& output,
                        std::span<const std::filesystem::path> protected_files);

// Why an output could never be written, found before any work is done.
struct OutputProblem {
    std::error_code error;           // empty when nothing speaks against the output
    std::filesystem::path directory; // set when the problem is the directory the file goes in
    explicit operator bool() const { return static_cast<bool>(error); }
};

// A directory, a name too long, a path through a file, an existing file without write
// permission (as sox and flac refuse it: replacing it would go around its mode), or a directory
// in which the staged file cannot be made.
OutputProblem output_path_problem(const std::filesystem::path& output);

// The audio bytes a WAV file can hold: its sizes are 32-bit fields, the RIFF size counting 36
// header bytes besides the audio.
inline constexpr std::uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36;

// Counts the audio written to one WAV file, so that a run stops with an error before the sizes
// in the header would wrap around.
class WavDataBudget {
  public:
    WavDataBudget() = default;
    explicit WavDataBudget(std::uint64_t max_bytes) : left_(max_bytes) {}
    // Takes bytes more; false, taking nothing, when they do not fit.
    bool take(std::uint64_t bytes) {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }

  private:
    std::uint64_t left_ = kWavMaxDataBytes;
};

class StagedOutput {
  public:
    // Prepares to write output: a temporary file beside it, or the output itself when that is
    // a device or pipe rather than a regular file.
    static std::optional<StagedOutput> create(const std::filesystem::path& output,
                                              std::error_code& error);

    // Where the writer writes.
    const std::filesystem::path& write_path() const;
    // Gives the complete file the mode the output would have had and moves it into place.
    std::error_code commit();

  private:
    StagedOutput(std::filesystem::path final_path, std::optional<TempFile> temp);

    std::filesystem::path final_path_;
    std::optional<TempFile> temp_; // empty when writing to the output itself
};
