// Output files that never cost the user data: an output that is one of the run's own inputs is
// refused, and the output is written under a temporary name beside its final one and moved
// into place only once it is complete, so a failed run leaves any earlier file as it was.
#pragma once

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

// Why output could never be written (a directory, a name too long, a path through a file...),
// found before any work is done; empty when nothing speaks against it.
std::error_code output_path_problem(const std::filesystem::path& output);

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
