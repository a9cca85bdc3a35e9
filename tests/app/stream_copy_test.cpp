// The bounded copies behind a pipe input and a standard-output copy, the test of what needs one,
// and the start-up exit code: the limits count everything copied so far, a character device is
// copied as a pipe is, and an exit code never reads as success for a failed start-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "app/program_main.h"
#include "app/stream_copy.h"
#include "support/scratch_dir.h"
#include "support/wav_bytes.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Copies `bytes` bytes of a file through copy_stream with the limit given.
CopyResult copy_with_limit(const std::filesystem::path& dir, std::size_t bytes,
                           std::uint64_t limit) {
    write_bytes(dir / "from.bin", std::vector<uint8_t>(bytes, 7));
    const FilePtr from(std::fopen((dir / "from.bin").c_str(), "rb"));
    const FilePtr to(std::fopen((dir / "to.bin").c_str(), "wb"));
    return copy_stream(from.get(), to.get(), limit);
}

// The limit holds for the whole copy, not each of its chunks of 64 KiB.
TEST(StreamCopy, LimitCountsEverythingCopiedSoFar) {
    const ScratchDir dir("kw-stream-copy-", false);
    EXPECT_TRUE(copy_with_limit(dir.path(), 200000, 200000));
    const CopyResult longer = copy_with_limit(dir.path(), 200001, 200000);
    EXPECT_TRUE(longer.over_limit);
    EXPECT_FALSE(longer.read_error || longer.write_error);
    EXPECT_TRUE(copy_with_limit(dir.path(), 200000, 150000).over_limit);
}

// A pipe, a character device and a socket give their bytes once and are copied; a regular
// file, a directory and a missing path are not.
TEST(StreamCopy, PipesAndDevicesAreCopiedFilesAreNot) {
    const ScratchDir dir("kw-stream-copy-", false);
    write_bytes(dir.path() / "file.wav", std::vector<uint8_t>(10, 1));
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(is_pipe_or_device(dir.path() / "fifo"));
    EXPECT_TRUE(is_pipe_or_device("/dev/null"));
    EXPECT_TRUE(is_pipe_or_device("/dev/zero"));
    EXPECT_FALSE(is_pipe_or_device(dir.path() / "file.wav"));
    EXPECT_FALSE(is_pipe_or_device(dir.path()));
    EXPECT_FALSE(is_pipe_or_device(dir.path() / "missing.wav"));
}

// A process keeps only the low 8 bits of its exit code.
TEST(StartupExitCode, NeverReadsAsSuccess) {
    for (const pj_status_t status :
         {PJ_ENOMEM, PJ_EINVAL, pj_status_t{0x100}, pj_status_t{70400}}) {
        SCOPED_TRACE(status);
        EXPECT_NE(startup_exit_code(status) & 0xFF, 0);
    }
}

} // namespace
