// End-to-end tests that a run never destroys a file: an output naming the input or hrir.wav in
// any way is refused, a write that fails (a file-size limit) fails the run, and a failed run
// leaves an earlier output as it was and no partial file behind.
#include "driver_fixture.h"

#include "app/output_file.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

struct SameFile {
    const char* name;
    const char* codec;
    const char* output;
    const char* refusal;
};

// in.wav is also reachable as link.wav (a symbolic link) and hard.wav (a hard link).
const SameFile kSameFiles[] = {
    {"plain_path", "kwa48v6", "in.wav", "Error: in.wav would overwrite the input file in.wav"},
    {"dot_slash", "kwa48v6", "./in.wav", "Error: ./in.wav would overwrite the input file in.wav"},
    {"symlink", "kwa48v6", "link.wav", "Error: link.wav would overwrite the input file in.wav"},
    {"hard_link", "kwa48v6", "hard.wav", "Error: hard.wav would overwrite the input file in.wav"},
    {"hrir_3d", "kwa48v63d", "hrir.wav",
     "Error: hrir.wav would overwrite hrir.wav, which the 3D modes read"},
    {"hrir_hq_3d_dot_slash", "kwa48v6hq3d", "./hrir.wav",
     "Error: ./hrir.wav would overwrite hrir.wav, which the 3D modes read"},
};

class SameFileTest : public DriverTest, public ::testing::WithParamInterface<SameFile> {};

TEST_P(SameFileTest, IsRefusedAndBothFilesStayAsTheyWere) {
    const SameFile& same = GetParam();
    write_wav(file("in.wav"), 48000, 1, synthetic_speech(48000, 0.5));
    std::filesystem::create_symlink("in.wav", file("link.wav"));
    std::filesystem::create_hard_link(file("in.wav"), file("hard.wav"));
    write_impulse_hrir(file("hrir.wav"), 64);
    const std::vector<uint8_t> input = file_bytes(file("in.wav"));
    const std::vector<uint8_t> hrir = file_bytes(file("hrir.wav"));
    const std::vector<std::string> names = names_in(file("."));

    const RunResult result = run(std::string(same.codec) + " in.wav " + same.output);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(has_line_containing(result.output, same.refusal)) << result.output;
    EXPECT_FALSE(has_line_containing(result.output, "Success"));
    EXPECT_EQ(file_bytes(file("in.wav")), input);
    EXPECT_EQ(file_bytes(file("hrir.wav")), hrir);
    EXPECT_TRUE(std::filesystem::is_symlink(file("link.wav")));
    EXPECT_EQ(names_in(file(".")), names);
}

INSTANTIATE_TEST_SUITE_P(Driver, SameFileTest, ::testing::ValuesIn(kSameFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// 2 s at 8 kHz through kwa8v6 give 63 frames of 512 bytes, 32300 bytes with the header. The
// writer passes its 4000-byte buffer on in steps of 7 frames, so the last 3584 bytes are only
// written when the writer is destroyed at the end of the run.
constexpr uint64_t kFullOutputBytes = 44 + 63 * 512;

struct SizeLimit {
    const char* name;
    uint64_t bytes;
};

const SizeLimit kSizeLimits[] = {
    {"during_the_frames", 10000},
    {"at_the_final_flush", kFullOutputBytes - 100},
};

class FileSizeLimitTest : public DriverTest, public ::testing::WithParamInterface<SizeLimit> {};

// The failed write fails the run: an error line naming the output, exit 2, the earlier output
// untouched and no partial file left.
TEST_P(FileSizeLimitTest, FailsTheRunAndKeepsTheEarlierOutput) {
    write_wav(file("in.wav"), 8000, 1, synthetic_speech(8000, 2.0));
    const std::vector<uint8_t> earlier_output(100, 0x5A);
    write_bytes(file("out.wav"), earlier_output);
    const std::vector<std::string> names = names_in(file("."));

    const RunResult result = run("kwa8v6 in.wav out.wav", {.file_size_bytes = GetParam().bytes});
    EXPECT_EQ(result.exit_code, 2) << result.output;
    EXPECT_TRUE(
        has_line_containing(result.output, "Error: out.wav: cannot write: file too large\n"))
        << result.output;
    EXPECT_FALSE(has_line_containing(result.output, "Success"));
    EXPECT_EQ(file_bytes(file("out.wav")), earlier_output);
    EXPECT_EQ(names_in(file(".")), names);
}

INSTANTIATE_TEST_SUITE_P(Driver, FileSizeLimitTest, ::testing::ValuesIn(kSizeLimits),
                         [](const auto& info) { return std::string(info.param.name); });

// The file-size signal at its default action would kill the program in the middle of a write;
// the program ignores it, so the limit ends the run with its error line and exit code 2.
TEST_F(DriverTest, FileSizeSignalDoesNotKillTheRun) {
    write_wav(file("in.wav"), 8000, 1, synthetic_speech(8000, 2.0));
    const std::vector<uint8_t> earlier_output(100, 0x5A);
    write_bytes(file("out.wav"), earlier_output);
    const std::vector<std::string> names = names_in(file("."));

    const RunResult result =
        run("kwa8v6 in.wav out.wav", {.file_size_bytes = 10000, .ignore_file_size_signal = false});
    EXPECT_EQ(result.exit_code, 2) << result.output;
    EXPECT_TRUE(
        has_line_containing(result.output, "Error: out.wav: cannot write: file too large\n"))
        << result.output;
    EXPECT_EQ(file_bytes(file("out.wav")), earlier_output);
    EXPECT_EQ(names_in(file(".")), names);
}

TEST_F(DriverTest, RunWithinTheFileSizeLimitSucceeds) {
    write_wav(file("in.wav"), 8000, 1, synthetic_speech(8000, 2.0));
    const RunResult result = run("kwa8v6 in.wav out.wav", {.file_size_bytes = kFullOutputBytes});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(std::filesystem::file_size(file("out.wav")), kFullOutputBytes);
}

// Replacing an output through a symbolic link writes the file it points to, keeps the link, and
// keeps the mode of the file it replaces.
TEST_F(DriverTest, SuccessfulRunReplacesTheOutputBehindALinkKeepingItsMode) {
    write_wav(file("in.wav"), 8000, 1, synthetic_speech(8000, 1.0));
    write_bytes(file("target.wav"), std::vector<uint8_t>(100, 0x5A));
    std::filesystem::permissions(file("target.wav"), std::filesystem::perms(0640));
    std::filesystem::create_symlink("target.wav", file("out.wav"));

    const RunResult result = run("kwa8v6 in.wav out.wav");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(std::filesystem::is_symlink(file("out.wav")));
    EXPECT_EQ(read_wav(file("target.wav")).samples.size(), 32u * 256);
    struct stat info {};
    ASSERT_EQ(stat(file("target.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(file(".")), (std::vector<std::string>{"in.wav", "out.wav", "target.wav"}));
}

// Replacing a file the user may not write would go around its mode (the staged file is renamed
// over it), and a directory that takes no new file leaves no room for the staged output: both
// are refused before any work, with the reason. Root may write anything, so the cases need an
// ordinary user.
TEST_F(DriverTest, OutputsTheUserMayNotWriteAreRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any file";
    write_wav(file("in.wav"), 8000, 1, synthetic_speech(8000, 0.5));
    write_bytes(file("locked.wav"), std::vector<uint8_t>(100, 0x5A));
    std::filesystem::permissions(file("locked.wav"), std::filesystem::perms(0444));
    std::filesystem::create_directory(file("shut"));
    write_bytes(file("shut/open.wav"), std::vector<uint8_t>(100, 0x5A));
    std::filesystem::permissions(file("shut"), std::filesystem::perms(0555));
    const std::vector<std::string> names = names_in(file("."));

    const RunResult locked = run("kwa8v6 in.wav locked.wav");
    EXPECT_EQ(locked.exit_code, 2);
    EXPECT_TRUE(
        has_line_containing(locked.output, "Error: locked.wav: cannot write: permission denied\n"))
        << locked.output;
    const RunResult shut = run("kwa8v6 in.wav shut/open.wav");
    EXPECT_EQ(shut.exit_code, 2);
    EXPECT_TRUE(has_line_containing(shut.output, "Error: shut/open.wav: cannot write: no file "
                                                 "can be made in its directory shut"))
        << shut.output;
    std::filesystem::permissions(file("shut"), std::filesystem::perms(0755));
    EXPECT_EQ(file_bytes(file("locked.wav")), std::vector<uint8_t>(100, 0x5A));
    EXPECT_EQ(file_bytes(file("shut/open.wav")), std::vector<uint8_t>(100, 0x5A));
    EXPECT_EQ(names_in(file(".")), names);
}

// A run killed outright leaves its staged output behind; the next run into that directory
// removes it, but never the staged file of a run still going (which holds it locked) nor any
// other file.
TEST_F(DriverTest, StagedFilesOfKilledRunsAreRemovedByTheNextRun) {
    write_wav(file("in.wav"), 8000, 1, synthetic_speech(8000, 0.5));
    write_bytes(file(".kw-output-Ab12Cd"), std::vector<uint8_t>(1000, 1));
    write_bytes(file(".kw-output-Live01"), std::vector<uint8_t>(1000, 2));
    write_bytes(file(".kw-output-notes.txt"), std::vector<uint8_t>(10, 3));
    const int live = open(file(".kw-output-Live01").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    const RunResult result = run("kwa8v6 in.wav out.wav");
    close(live);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(names_in(file(".")),
              (std::vector<std::string>{".kw-output-Live01", ".kw-output-notes.txt", "in.wav",
                                        "out.wav"}));
}

// The sizes in a WAV header are 32-bit: the frame that would pass them is refused, one that
// fills them exactly is not.
TEST(WavDataBudget, RefusesTheFrameThatWouldPassTheLimit) {
    WavDataBudget budget(1000);
    EXPECT_TRUE(budget.take(600));
    EXPECT_FALSE(budget.take(401));
    EXPECT_TRUE(budget.take(400));
    EXPECT_FALSE(budget.take(1));
    EXPECT_EQ(kWavMaxDataBytes + 36, 0xFFFFFFFFull);
}

} // namespace
