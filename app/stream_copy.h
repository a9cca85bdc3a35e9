// Bounded copies between files and streams: a pipe or device input is copied once into a
// temporary file that can be opened again and sought, a staged output is copied to standard
// output, and a small file is read whole only up to a limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// How a copy ended: the reading or the writing side failed (with the error), or the input held
// more than the limit.
struct CopyResult {
    std::error_code read_error;
    std::error_code write_error;
    bool over_limit = false;
    explicit operator bool() const { return !read_error && !write_error && !over_limit; }
};

// Copies from `from` to its end into `to`, at most limit bytes; a longer input stops the copy at
// the limit.
CopyResult copy_stream(std::FILE* from, std::FILE* to, std::uint64_t limit);

// Copies the file at `from` (a pipe or device as well) into `to`, at most limit bytes.
CopyResult copy_file_limited(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::uint64_t limit);

// As copy_file_limited, but only the first head_bytes are copied before wanted() is asked, with
// `to` flushed and holding just them; the rest follows only when it answers true, so that an
// endless device whose first bytes start no file that could be used (/dev/zero) is not copied.
CopyResult copy_file_when_head_fits(const std::filesystem::path& from,
                                    const std::filesystem::path& to, std::uint64_t limit,
                                    std::size_t head_bytes, const std::function<bool()>& wanted);

// The whole content of a file of at most limit bytes; nothing on failure, with the reason in
// result.
std::optional<std::vector<std::uint8_t>> read_file_limited(const std::filesystem::path& path,
                                                           std::uint64_t limit, CopyResult& result);

// True for a path that names a pipe, a device or a socket: something that may give its bytes
// only once. False for a regular file, a directory and a path that names nothing.
bool is_pipe_or_device(const std::filesystem::path& path);
