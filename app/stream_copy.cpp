// Bounded copies with the C library's streams: the copy goes in fixed chunks, so memory stays
// small for any input, and stops one byte past the limit to tell a longer input apart.
#include "app/stream_copy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace {

// Each read and write moves at most 64 KiB, held in a stack buffer here and reused for every
// chunk.
constexpr std::size_t kChunkBytes = 65536;

// Callers clear errno before each call, so a failure that left it at zero still reports an error
// (EIO) and never reads as success.
std::error_code last_error() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

// A chunk that would pass the limit is not written, so `to` gets whole chunks only. With a limit
// of 100000, the first 65536 are copied, and the next full chunk exceeds the 34464 left, so
// over_limit is set.
CopyResult copy_stream(std::FILE* from, std::FILE* to, std::uint64_t limit) {
    CopyResult result;
    std::array<char, kChunkBytes> chunk;
    std::uint64_t copied = 0;
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), from);
        // Zero bytes means end of input or an error; only ferror tells them apart.
        if (got == 0) {
            if (std::ferror(from)) result.read_error = last_error();
            return result;
        }
        // copied never exceeds limit, so the subtraction cannot wrap.
        if (got > limit - copied) {
            result.over_limit = true;
            return result;
        }
        copied += got;
        errno = 0;
        if (std::fwrite(chunk.data(), 1, got, to) != got) {
            result.write_error = last_error();
            return result;
        }
    }
}

CopyResult copy_file_limited(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::uint64_t limit) {
    // A head of zero with wanted always true sends the whole file through copy_stream.
    return copy_file_when_head_fits(from, to, limit, 0, [] { return true; });
}

CopyResult copy_file_when_head_fits(const std::filesystem::path& from,
                                    const std::filesystem::path& to, std::uint64_t limit,
                                    std::size_t head_bytes, const std::function<bool()>& wanted) {
    CopyResult result;
    errno = 0;
    const FilePtr in(std::fopen(from.c_str(), "rb"));
    if (!in) {
        result.read_error = last_error();
        return result;
    }
    errno = 0;
    FilePtr out(std::fopen(to.c_str(), "wb"));
    if (!out) {
        result.write_error = last_error();
        return result;
    }
    // The head is clamped to the limit, so limit - got below cannot wrap.
    head_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(head_bytes, limit));
    std::vector<char> head(head_bytes);
    errno = 0;
    const std::size_t got = std::fread(head.data(), 1, head.size(), in.get());
    // A short head without an error means the file ended first; then wanted() is not asked and
    // nothing more is copied.
    if (got < head.size() && std::ferror(in.get())) result.read_error = last_error();
    errno = 0;
    if (result && std::fwrite(head.data(), 1, got, out.get()) != got)
        result.write_error = last_error();
    errno = 0;
    // The flush makes the head visible in `to` before wanted() inspects it.
    if (result && std::fflush(out.get()) != 0) result.write_error = last_error();
    if (result && got == head.size() && wanted())
        result = copy_stream(in.get(), out.get(), limit - got);
    errno = 0;
    // Closing by hand catches a failed final write that the deleter would drop.
    if (std::fclose(out.release()) != 0 && result) result.write_error = last_error();
    return result;
}

std::optional<std::vector<std::uint8_t>>
read_file_limited(const std::filesystem::path& path, std::uint64_t limit, CopyResult& result) {
    result = {};
    errno = 0;
    const FilePtr in(std::fopen(path.c_str(), "rb"));
    if (!in) {
        result.read_error = last_error();
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, kChunkBytes> chunk;
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (got == 0) break;
        if (got > limit - bytes.size()) {
            result.over_limit = true;
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    }
    // The loop also stops on a read error, found only here.
    if (std::ferror(in.get())) {
        result.read_error = last_error();
        return std::nullopt;
    }
    return bytes;
}

bool is_pipe_or_device(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows symbolic links, and a failed stat counts as no pipe.
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}
