// hrir.wav loading: which files are accepted, which samples land in the response, and why a file
// is refused.
#include <array>
#include <functional>

#include "tests/spatial/hrir_test_files.h"

namespace spatial_test {
namespace {

using Response = std::array<double, kHrirMaxFrames>;

class HrirLoad : public InTempDir {
  protected:
    // Loads into a response pre-filled with garbage, so untouched elements would show.
    int load(Response& response) {
        // Filling with -1.0 and setting length to -1 lets a test see any element or length the
        // loader left untouched.
        response.fill(-1.0);
        length = -1;
        return hrir_load("hrir.wav", response, length);
    }

    int32_t length = -1;
};

// Each accepted file also states how many leading response elements should hold left_ramp values;
// every later element must be zero.
struct AcceptedCase {
    const char* name;
    std::function<HrirFile()> make;
    int32_t frames;           // expected hrir_length
    std::size_t left_samples; // elements that hold left samples of left_ramp
};

// googletest uses this to print a case by its name instead of dumping its raw bytes.
void PrintTo(const AcceptedCase& c, std::ostream* os) {
    *os << c.name;
}

HrirFile ramp_file(std::size_t frames) {
    HrirFile file;
    // The right channel is the negation of the left, so a right sample taken in place of a left
    // one would show up as a mismatch.
    file.samples = stereo_frames(frames, left_ramp, [](std::size_t k) { return -left_ramp(k); });
    return file;
}

const AcceptedCase kAccepted[] = {
    {"LongDataKeepsFirst1536Frames", [] { return ramp_file(2000); }, 1536, 1536},
    {"ShortDataAtEndOfFile", [] { return ramp_file(100); }, 100, 100},
    {"FollowingChunkIsNotReadAsSamples",
     [] {
         HrirFile file = ramp_file(100);
         // The 20 bytes, embedded zeros included, are a LIST chunk of 4 payload bytes followed by
         // a JUNK chunk header that declares 16 bytes; those 16 bytes come next and must not be
         // read as samples.
         for (const char c : std::string("LIST\x04\0\0\0abcdJUNK\x10\0\0\0", 20))
             file.after_data.push_back(c);
         file.after_data.resize(file.after_data.size() + 16, 0x7F);
         return file;
     },
     100, 100},
    {"EmptyDataChunkEndingTheFile", [] { return empty_data_file(); }, 0, 0},
    {"FormatChunkOf18Bytes",
     [] {
         HrirFile file = ramp_file(10);
         // Two extra bytes make the fmt chunk 18 bytes long instead of 16.
         file.format_extension = {0, 0};
         return file;
     },
     10, 10},
    {"OddFormatChunkSkippedWithItsPadByte",
     [] {
         HrirFile file = ramp_file(10);
         file.format_extension = {0x55, 0, 0xAA}; // 19 bytes and a pad byte
         return file;
     },
     10, 10},
    {"OddListChunkSkippedWithItsPadByte",
     [] {
         HrirFile file = ramp_file(10);
         // The 3-byte LIST chunk is followed by a pad byte; skipping it wrongly would misplace the
         // fact chunk and then the data chunk.
         file.chunks_before_data = {{"LIST", {'I', 'N', 'F'}}, {"fact", {1, 0, 0, 0}}};
         return file;
     },
     10, 10},
    {"DeclaredSizeBeyondEndOfFile",
     [] {
         HrirFile file = ramp_file(50);
         // The data size promises far more bytes than the file holds; only the 50 frames actually
         // present are loaded.
         file.declared_data_size = 100000;
         return file;
     },
     50, 50},
    {"TrailingHalfFrameGivesItsLeftSample",
     [] {
         HrirFile file = ramp_file(2);
         // With three samples, length counts one whole frame, yet the third sample, the left
         // sample of frame 1, still lands in response[1].
         file.samples.pop_back(); // 1.5 frames: three samples
         return file;
     },
     1, 2},
};

class HrirLoadAccepts : public HrirLoad, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(HrirLoadAccepts, KeepsTheLeftChannelOfTheDataChunkOnly) {
    write_hrir(GetParam().make());
    Response response;
    ASSERT_EQ(load(response), KW_OK);
    EXPECT_EQ(length, GetParam().frames);
    for (std::size_t k = 0; k < response.size(); ++k) {
        // Elements past left_samples must hold 0.0, overwriting the -1.0 fill.
        const double expected = k < GetParam().left_samples ? left_ramp(k) : 0.0;
        ASSERT_EQ(response[k], expected) << "element " << k;
    }
}

// Each instance is named after its case, so a failure names the file shape.
INSTANTIATE_TEST_SUITE_P(Files, HrirLoadAccepts, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HrirLoad, SamplesAreTakenExactlyOverTheFull16BitRange) {
    HrirFile file;
    // Samples are interleaved, so the left samples are -32768, 32767 and -1; they must arrive as
    // unscaled doubles.
    file.samples = {-32768, 1, 32767, 2, -1, 3};
    write_hrir(file);
    Response response;
    ASSERT_EQ(load(response), KW_OK);
    EXPECT_EQ(response[0], -32768.0);
    EXPECT_EQ(response[1], 32767.0);
    EXPECT_EQ(response[2], -1.0);
}

struct RefusedCase {
    const char* name;
    // An empty vector means no file is written, so the loader finds none.
    std::function<std::vector<uint8_t>()> make; // empty: no file at all
    int reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> bytes_of(HrirFile file) {
    return file.bytes();
}

const RefusedCase kRefused[] = {
    {"MissingFile", [] { return std::vector<uint8_t>{}; }, KW_ERR_HRIR_MISSING},
    {"FileOf44Bytes", [] { return bytes_of(ramp_file(0)); }, KW_ERR_HRIR_MALFORMED},
    {"Mono",
     [] {
         HrirFile file = ramp_file(10);
         file.channels = 1;
         return file.bytes();
     },
     KW_ERR_HRIR_UNSUPPORTED},
    {"Rate44100",
     [] {
         HrirFile file = ramp_file(10);
         file.sample_rate = 44100;
         return file.bytes();
     },
     KW_ERR_HRIR_UNSUPPORTED},
    {"EightBit",
     [] {
         HrirFile file = ramp_file(10);
         file.bits = 8;
         return file.bytes();
     },
     KW_ERR_HRIR_UNSUPPORTED},
    {"FloatFormat",
     [] {
         HrirFile file = ramp_file(10);
         file.audio_format = 3;
         return file.bytes();
     },
     KW_ERR_HRIR_UNSUPPORTED},
    {"NotRiff",
     [] {
         auto bytes = bytes_of(ramp_file(10));
         bytes[0] = 'X';
         return bytes;
     },
     KW_ERR_HRIR_MALFORMED},
    {"BlockAlignNotTwiceTheChannels",
     [] {
         auto bytes = bytes_of(ramp_file(10));
         // Byte 32 of the canonical header is the block-align field; 3 does not equal 2 bytes per
         // sample times 2 channels.
         bytes[32] = 3;
         return bytes;
     },
     KW_ERR_HRIR_MALFORMED},
    {"NoDataChunk",
     [] {
         auto bytes = bytes_of(ramp_file(10));
         bytes[36] = 'x'; // "data" becomes "xata": the walk runs off the end of the file
         return bytes;
     },
     KW_ERR_HRIR_MALFORMED},
    {"ChunkSizeFarBeyondEndOfFile",
     [] {
         HrirFile file = ramp_file(10);
         file.chunks_before_data = {{"LIST", {}}};
         auto bytes = file.bytes();
         // Bytes 40 to 43 hold the size of the LIST chunk whose header starts at 36. Skipping it
         // would jump far past the end, and this is refused, unlike an oversized data chunk, which
         // is accepted.
         for (int i = 40; i < 44; ++i)
             bytes[i] = 0xFF; // LIST size 4294967295
         return bytes;
     },
     KW_ERR_HRIR_MALFORMED},
};

class HrirLoadRefuses : public HrirLoad, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HrirLoadRefuses, ReportsWhy) {
    const auto bytes = GetParam().make();
    // An existing file would make the loader report a different reason than MissingFile.
    if (!bytes.empty()) write_bytes("hrir.wav", bytes);
    Response response;
    EXPECT_EQ(load(response), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Files, HrirLoadRefuses, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace spatial_test
