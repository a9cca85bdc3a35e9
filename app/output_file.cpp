// Output protection: identity of files by device and inode, the temporary file in the output's
// own directory (so the final rename stays on one file system and is atomic), and the mode a
// directly created output would have had.
#include "app/output_file.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::error_code os_error(int code) {
    return {code, std::generic_category()};
}

// Through a symbolic link the file it points to is replaced, as writing to the link would.
std::filesystem::path resolved_output(const std::filesystem::path& output) {
    std::error_code ignored;
    if (std::filesystem::is_symlink(output, ignored)) {
        std::filesystem::path target = std::filesystem::canonical(output, ignored);
        if (!ignored) return target;
    }
    return output;
}

// The directory a file goes in, "." for a bare name.
std::filesystem::path directory_of(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

// The mode of the file being replaced, or what a new file gets under the process's umask.
mode_t final_mode(const std::filesystem::path& output) {
    struct stat info {};
    if (stat(output.c_str(), &info) == 0) return info.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::optional<std::filesystem::path>
protected_file_named_by(const std::filesystem::path& output,
                        std::span<const std::filesystem::path> protected_files) {
    for (const std::filesystem::path& candidate : protected_files) {
        std::error_code error;
        if (std::filesystem::equivalent(output, candidate, error) && !error) return candidate;
    }
    return std::nullopt;
}

OutputProblem output_path_problem(const std::filesystem::path& output) {
    struct stat info {};
    if (output.empty()) return {os_error(ENOENT), {}};
    const std::filesystem::path final_path = resolved_output(output);
    if (stat(final_path.c_str(), &info) != 0) {
        // A new file (or a link to one) is fine when its directory takes new files.
        if (errno != ENOENT) return {os_error(errno), {}};
    } else if (S_ISDIR(info.st_mode)) {
        return {os_error(EISDIR), {}};
    } else if (!S_ISREG(info.st_mode)) {
        return {}; // a device or pipe is written as it is, never staged
    } else if (access(final_path.c_str(), W_OK) != 0) {
        return {os_error(errno), {}};
    }
    const std::filesystem::path dir = directory_of(final_path);
    // A missing directory is left to the writer, whose refusal already names the cause.
    if (access(dir.c_str(), W_OK | X_OK) != 0 && errno != ENOENT && errno != ENOTDIR)
        return {os_error(errno), dir};
    return {};
}

std::optional<StagedOutput> StagedOutput::create(const std::filesystem::path& output,
                                                 std::error_code& error) {
    error.clear();
    std::filesystem::path final_path = resolved_output(output);
    struct stat info {};
    const bool exists = stat(final_path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or pipe has no earlier content to keep and cannot be renamed onto.
        return StagedOutput(std::move(final_path), std::nullopt);
    }
    std::optional<TempFile> temp = TempFile::create(directory_of(final_path), ".kw-output-", error);
    if (!temp) return std::nullopt;
    return StagedOutput(std::move(final_path), std::move(temp));
}

StagedOutput::StagedOutput(std::filesystem::path final_path, std::optional<TempFile> temp)
    : final_path_(std::move(final_path)), temp_(std::move(temp)) {}

const std::filesystem::path& StagedOutput::write_path() const {
    return temp_ ? temp_->path() : final_path_;
}

std::error_code StagedOutput::commit() {
    if (!temp_) return {};
    if (chmod(temp_->path().c_str(), final_mode(final_path_)) != 0) return os_error(errno);
    if (std::rename(temp_->path().c_str(), final_path_.c_str()) != 0) return os_error(errno);
    temp_->release();
    temp_.reset();
    return {};
}
