// WAV file ports of the compatibility layer: header checks and their status codes, frame delivery
// with a zero-padded last frame and PJ_EEOF, and writer output read back by the player and by sox.
#include <gtest/gtest.h>

#include <pjlib.h>
#include <pjmedia.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/wav_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Files the player has to cope with rather than the shared builder's well-formed ones: chunks are
// written as given (an odd one without its pad byte, a stated size that need not match), any
// block align, and a RIFF size of 0.
void chunk(Bytes& b, const char* id, const Bytes& body, std::uint32_t stated) {
    // Writes the chunk id and the stated size exactly as given and appends the body without a pad
    // byte, so the stated size and the body may disagree.
    put_tag(b, id);
    put32(b, stated);
    b.insert(b.end(), body.begin(), body.end());
}

struct WavLayout {
    // The defaults describe 8 kHz mono 16-bit PCM (tag 1). block_align is not derived from
    // channels and bits, so a test can make the two disagree.
    unsigned tag = 1, channels = 1, rate = 8000, bits = 16;
    unsigned block_align = 2;
    unsigned fmt_extra = 0; // bytes after the 16 standard format bytes
    Bytes before_data;      // whole chunks between "fmt " and "data"
    Bytes data;
    long data_stated = -1; // declared data length, -1 = actual
};

// The byte rate is rate × block_align, and the format body is zero-padded to 16 + fmt_extra bytes.
// The RIFF size is left 0. With the defaults, the header is 12 bytes, the format chunk 24, and the
// data chunk header 8, so data starts at offset 44.
Bytes make_wav(const WavLayout& layout) {
    Bytes fmt;
    put16(fmt, layout.tag);
    put16(fmt, layout.channels);
    put32(fmt, layout.rate);
    put32(fmt, layout.rate * layout.block_align);
    put16(fmt, layout.block_align);
    put16(fmt, layout.bits);
    fmt.resize(16 + layout.fmt_extra, 0);
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    chunk(b, "fmt ", fmt, static_cast<std::uint32_t>(fmt.size()));
    b.insert(b.end(), layout.before_data.begin(), layout.before_data.end());
    const auto stated =
        layout.data_stated < 0 ? layout.data.size() : static_cast<std::size_t>(layout.data_stated);
    chunk(b, "data", layout.data, static_cast<std::uint32_t>(stated));
    return b;
}

Bytes pcm_ramp(std::size_t bytes) {
    Bytes b(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        b[i] = static_cast<unsigned char>(1 + i % 251); // never 0, so padding shows
    return b;
}

class WavPort : public ::testing::Test {
  protected:
    // pj_init runs per test, matched by pj_shutdown in TearDown. The file name includes the test
    // name so each test writes its own file, and TearDown removes it.
    void SetUp() override {
        ASSERT_EQ(pj_init(), PJ_SUCCESS);
        pj_caching_pool_init(&cp, nullptr, 0);
        pool = pj_pool_create(&cp.factory, "wavtest", 1000, 1000, nullptr);
        ASSERT_NE(pool, nullptr);
        path = ::testing::TempDir() + "compat_wav_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
    }
    void TearDown() override {
        pj_pool_release(pool);
        pj_caching_pool_destroy(&cp);
        pj_shutdown();
        std::remove(path.c_str());
    }
    // write_bytes writes the given bytes to path.
    void write_file(const Bytes& bytes) { write_bytes(path, bytes); }
    Bytes read_file() {
        std::ifstream in(path, std::ios::binary);
        // The default-constructed iterator marks the end of the stream, so the whole file is read.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // PJMEDIA_FILE_NO_LOOP makes the player stop at the end of the data with PJ_EEOF instead of
    // starting over. ptime is in milliseconds.
    pj_status_t open_player(unsigned ptime, pjmedia_port** port) {
        return pjmedia_wav_player_port_create(pool, path.c_str(), ptime, PJMEDIA_FILE_NO_LOOP, 0,
                                              port);
    }
    // Every frame the player delivers, concatenated, and the number of frames.
    Bytes play_all(pjmedia_port* port, std::size_t frame_bytes, unsigned* frames) {
        // Each frame reuses one buffer and is appended whole, padding included. The timestamp is
        // preset to 12345, so reading 0 back shows the player writes it. The end must be PJ_EEOF
        // with type NONE and size 0. The 100000-frame cap stops a player that never ends from
        // hanging the test.
        Bytes all;
        std::vector<unsigned char> buf(frame_bytes);
        *frames = 0;
        for (;;) {
            pjmedia_frame f{};
            f.buf = buf.data();
            f.size = frame_bytes;
            f.timestamp.u64 = 12345;
            const pj_status_t status = pjmedia_port_get_frame(port, &f);
            if (status != PJ_SUCCESS) {
                EXPECT_EQ(status, PJ_EEOF);
                EXPECT_EQ(f.type, PJMEDIA_FRAME_TYPE_NONE);
                EXPECT_EQ(f.size, 0u);
                break;
            }
            EXPECT_EQ(f.type, PJMEDIA_FRAME_TYPE_AUDIO);
            EXPECT_EQ(f.timestamp.u64, 0u);
            EXPECT_EQ(f.size, frame_bytes);
            all.insert(all.end(), buf.begin(), buf.end());
            if (++*frames > 100000) break;
        }
        return all;
    }

    pj_caching_pool cp{};
    pj_pool_t* pool = nullptr;
    std::string path;
};

TEST_F(WavPort, DeliversCeilFramesWithZeroPaddedLastThenEof) {
    struct Case {
        std::size_t data_bytes, frame_bytes;
    };
    // 8 kHz, 10 ms player frames (160 bytes); callers may ask for other sizes.
    const Case cases[] = {{160, 160},  {161, 160},  {320, 160},  {4000, 160},
                          {4001, 160}, {8000, 320}, {1000, 960}, {9999, 4000}};
    for (const Case& c : cases) {
        WavLayout layout;
        layout.data = pcm_ramp(c.data_bytes);
        write_file(make_wav(layout));
        pjmedia_port* port = nullptr;
        ASSERT_EQ(open_player(10, &port), PJ_SUCCESS) << c.data_bytes;
        unsigned frames = 0;
        const Bytes played = play_all(port, c.frame_bytes, &frames);
        // The frame count is the data size rounded up to whole frames. 161 bytes at 160 give 2
        // frames, the second holding one data byte and 159 zeros. 9999 at 4000 give 3 frames,
        // 12000 bytes in all, of which the last 2001 are padding.
        EXPECT_EQ(frames, (c.data_bytes + c.frame_bytes - 1) / c.frame_bytes) << c.data_bytes;
        ASSERT_EQ(played.size(), frames * c.frame_bytes);
        EXPECT_TRUE(std::equal(layout.data.begin(), layout.data.end(), played.begin()))
            << c.data_bytes;
        // Everything after the data must be zero; pcm_ramp never writes 0, so real data cannot
        // pass for padding.
        EXPECT_TRUE(std::all_of(played.begin() + static_cast<long>(c.data_bytes), played.end(),
                                [](unsigned char b) { return b == 0; }));
        pjmedia_frame again{};
        // A request after the end keeps returning PJ_EEOF rather than restarting.
        EXPECT_EQ(pjmedia_port_get_frame(port, &again), PJ_EEOF); // and stays at the end
        EXPECT_EQ(pjmedia_port_destroy(port), PJ_SUCCESS);
    }
}

TEST_F(WavPort, SkipsLongFormatChunkAndChunksBeforeData) {
    WavLayout layout;
    layout.fmt_extra = 2; // cbSize of an 18-byte format chunk
    Bytes odd;            // an odd-length chunk is skipped without a pad byte
    chunk(odd, "LIST", Bytes{'a', 'b', 'c'}, 3);
    chunk(layout.before_data, "fact", Bytes{1, 0, 0, 0}, 4);
    layout.before_data.insert(layout.before_data.end(), odd.begin(), odd.end());
    layout.data = pcm_ramp(480);
    Bytes file = make_wav(layout);
    // An unknown chunk before "fmt " as well.
    Bytes junk;
    chunk(junk, "JUNK", Bytes(6, 0xEE), 6);
    // Offset 12 is just after "WAVE", so the JUNK chunk comes before "fmt ".
    file.insert(file.begin() + 12, junk.begin(), junk.end());
    write_file(file);
    pjmedia_port* port = nullptr;
    ASSERT_EQ(open_player(10, &port), PJ_SUCCESS);
    unsigned frames = 0;
    // 480 data bytes are exactly three 160-byte frames, so the played bytes equal the data with no
    // padding.
    EXPECT_EQ(play_all(port, 160, &frames), layout.data);
    EXPECT_EQ(frames, 3u);
    pjmedia_port_destroy(port);
}

TEST_F(WavPort, DeclaredDataLongerThanFileEndsAtFileEnd) {
    WavLayout layout;
    layout.data = pcm_ramp(500);
    // The data chunk claims 100000 bytes but the file holds only 500.
    layout.data_stated = 100000;
    write_file(make_wav(layout));
    pjmedia_port* port = nullptr;
    ASSERT_EQ(open_player(10, &port), PJ_SUCCESS);
    unsigned frames = 0;
    const Bytes played = play_all(port, 160, &frames);
    // 500 bytes give 4 frames of 160: three full ones and a last one with 20 data bytes and 140
    // zero bytes.
    EXPECT_EQ(frames, 4u);
    EXPECT_TRUE(std::equal(layout.data.begin(), layout.data.end(), played.begin()));
    pjmedia_port_destroy(port);
}

TEST_F(WavPort, CompandedFilesAreExpandedAndPaddedWithTheCodeOfZero) {
    // Tags 6 and 7 are A-law and μ-law, 8 bits and one byte per sample. Each code byte expands to
    // a 16-bit sample.
    for (unsigned tag : {6u, 7u}) {
        WavLayout layout;
        layout.tag = tag;
        layout.bits = 8;
        layout.block_align = 1;
        layout.data = Bytes(100, 0x2A);
        write_file(make_wav(layout));
        pjmedia_port* port = nullptr;
        ASSERT_EQ(open_player(10, &port), PJ_SUCCESS) << tag;
        unsigned frames = 0;
        pjmedia_frame odd{};
        std::vector<pj_int16_t> first(80);
        odd.buf = first.data();
        // 161 bytes is rounded down to 160, i.e. 80 samples decoded from the first 80 code bytes.
        odd.size = 161; // rounds down to whole 16-bit samples
        ASSERT_EQ(pjmedia_port_get_frame(port, &odd), PJ_SUCCESS);
        EXPECT_EQ(odd.size, 160u);
        // The remaining 20 codes fill samples 0–19 of one more 80-sample frame, and samples 20–79
        // hold the decoded pad code.
        const Bytes played = play_all(port, 160, &frames);
        ASSERT_EQ(frames, 1u);
        const auto* samples = reinterpret_cast<const pj_int16_t*>(played.data());
        const pj_int16_t value = tag == 6 ? pjmedia_alaw2linear(0x2A) : pjmedia_ulaw2linear(0x2A);
        EXPECT_EQ(first[0], value);
        EXPECT_EQ(samples[0], value);
        EXPECT_EQ(samples[19], value);
        EXPECT_EQ(samples[20], tag == 6 ? 8 : 0); // A-law's pad decodes to +8
        EXPECT_EQ(samples[79], tag == 6 ? 8 : 0);
        pjmedia_port_destroy(port);
    }
}

// A request that cannot carry one sample would never reach the end of the data: it is refused,
// and the data stays for the next proper request.
TEST_F(WavPort, RefusesFramesSmallerThanOneSample) {
    struct Case {
        unsigned tag;
        pj_size_t frame_bytes;
    };
    // The cases are PCM with 0 bytes, A-law with 0 and 1, and μ-law with 1. Output is 16-bit, so
    // every format needs at least 2 bytes per request.
    const Case cases[] = {{1, 0}, {6, 0}, {6, 1}, {7, 1}};
    for (const Case& c : cases) {
        WavLayout layout;
        layout.tag = c.tag;
        layout.bits = c.tag == 1 ? 16 : 8;
        layout.block_align = c.tag == 1 ? 2 : 1;
        layout.data = pcm_ramp(160);
        write_file(make_wav(layout));
        pjmedia_port* port = nullptr;
        ASSERT_EQ(open_player(10, &port), PJ_SUCCESS) << c.tag;
        pj_int16_t sample = 0;
        pjmedia_frame tiny{};
        tiny.buf = &sample;
        tiny.size = c.frame_bytes;
        tiny.type = PJMEDIA_FRAME_TYPE_AUDIO;
        EXPECT_EQ(pjmedia_port_get_frame(port, &tiny), PJ_EINVAL) << c.tag << " " << c.frame_bytes;
        // The refused frame is marked as carrying nothing: type NONE and size 0.
        EXPECT_EQ(tiny.type, PJMEDIA_FRAME_TYPE_NONE);
        EXPECT_EQ(tiny.size, 0u);
        unsigned frames = 0;
        play_all(port, 160, &frames);
        // Nothing was consumed by the refused request. The 160 PCM bytes give one 160-byte frame,
        // while 160 companded codes expand to 320 bytes, or two frames.
        EXPECT_EQ(frames, c.tag == 1 ? 1u : 2u) << c.tag << " " << c.frame_bytes;
        pjmedia_port_destroy(port);
    }
}

TEST_F(WavPort, RefusesBadFilesWithTheirStatus) {
    struct Case {
        const char* what;
        WavLayout layout;
        unsigned ptime;
        pj_status_t expected;
    };
    // Starts each case from the default layout with 320 data bytes, then applies the case's
    // change.
    auto with = [](auto change) {
        WavLayout s;
        s.data = pcm_ramp(320);
        change(s);
        return s;
    };
    // At 10 ms, 8 kHz, 16-bit mono a frame is 160 bytes. Fewer than 80 data bytes gives
    // PJMEDIA_EWAVETOOSHORT, 80 to 159 gives PJ_EINVAL, and 160 succeeds. With ptime 0 a frame is
    // 20 ms, or 320 bytes, so 200 bytes is refused. Ten milliseconds at 22050 Hz is 220.5 samples.
    const Case cases[] = {
        {"float", with([](WavLayout& s) {
             s.tag = 3;
             s.bits = 32;
             s.block_align = 4;
         }),
         10, PJMEDIA_EWAVEUNSUPP},
        {"extensible", with([](WavLayout& s) { s.tag = 0xFFFE; }), 10, PJMEDIA_EWAVEUNSUPP},
        {"8-bit pcm", with([](WavLayout& s) {
             s.bits = 8;
             s.block_align = 1;
         }),
         10, PJMEDIA_EWAVEUNSUPP},
        {"bad block align", with([](WavLayout& s) { s.block_align = 4; }), 10, PJMEDIA_EWAVEUNSUPP},
        {"16-bit alaw", with([](WavLayout& s) { s.tag = 6; }), 10, PJMEDIA_ENOTVALIDWAVE},
        {"no channels", with([](WavLayout& s) {
             s.channels = 0;
             s.block_align = 0;
         }),
         10, PJMEDIA_ENOTVALIDWAVE},
        {"rate 0", with([](WavLayout& s) { s.rate = 0; }), 10, PJMEDIA_ENOTVALIDWAVE},
        {"under half a frame", with([](WavLayout& s) { s.data = pcm_ramp(79); }), 10,
         PJMEDIA_EWAVETOOSHORT},
        {"half a frame", with([](WavLayout& s) { s.data = pcm_ramp(80); }), 10, PJ_EINVAL},
        {"under one frame", with([](WavLayout& s) { s.data = pcm_ramp(159); }), 10, PJ_EINVAL},
        {"one frame", with([](WavLayout& s) { s.data = pcm_ramp(160); }), 10, PJ_SUCCESS},
        {"22050 Hz at 10 ms", with([](WavLayout& s) {
             s.rate = 22050;
             s.data = pcm_ramp(4000);
         }),
         10, PJMEDIA_ENOTCOMPATIBLE},
        {"48 kHz stereo at 32 ms", with([](WavLayout& s) {
             s.rate = 48000;
             s.channels = 2;
             s.block_align = 4;
             s.data = pcm_ramp(20000);
         }),
         32, PJ_EINVAL},
        {"zero-length chunk", with([](WavLayout& s) { chunk(s.before_data, "LIST", {}, 0); }), 10,
         PJMEDIA_ENOTVALIDWAVE},
        {"ptime 0 means 20 ms", with([](WavLayout& s) { s.data = pcm_ramp(200); }), 0, PJ_EINVAL},
        // ptime x rate x channels is 2^64: wrapped, it would be a frame of no samples.
        {"frame past 64 bits", with([](WavLayout& s) {
             s.rate = 0x80000000u;
             s.channels = 4;
             s.block_align = 8;
         }),
         0x80000000u, PJMEDIA_ENOTCOMPATIBLE},
    };
    // The same file path is rewritten for each case. The port is destroyed only when a case
    // actually produced one.
    for (const Case& c : cases) {
        write_file(make_wav(c.layout));
        pjmedia_port* port = nullptr;
        EXPECT_EQ(open_player(c.ptime, &port), c.expected) << c.what;
        if (port) pjmedia_port_destroy(port);
    }
}

TEST_F(WavPort, RefusesMalformedHeaders) {
    WavLayout layout;
    layout.data = pcm_ramp(320);
    // The good file is 364 bytes: 44 header bytes and 320 data bytes.
    const Bytes good = make_wav(layout);
    struct Case {
        const char* what;
        Bytes bytes;
        pj_status_t expected;
    };
    Bytes not_riff = good;
    not_riff[0] = 'X';
    Bytes not_wave = good;
    not_wave[11] = 'X';
    // Only the RIFF header and format chunk are kept, 36 bytes, and 24 bytes of 0x11 follow, which
    // read as a chunk with a large stated size.
    Bytes no_data = Bytes(good.begin(), good.begin() + 36);
    no_data.resize(60, 0x11); // garbage, no "data" chunk: its header runs off the end
    Bytes fmt_cut = Bytes(good.begin(), good.begin() + 20);
    fmt_cut.resize(45, 0); // "fmt " header present but a zero chunk follows
    // Only the 12-byte RIFF header, followed by 38 blank bytes that read as chunks.
    Bytes only_riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    only_riff.resize(50, 0x20); // chunk ids of blanks with huge lengths
    const Case cases[] = {
        {"44 bytes", Bytes(good.begin(), good.begin() + 44), PJMEDIA_ENOTVALIDWAVE},
        {"empty", Bytes{}, PJMEDIA_ENOTVALIDWAVE},
        {"not RIFF", not_riff, PJMEDIA_ENOTVALIDWAVE},
        {"not WAVE", not_wave, PJMEDIA_ENOTVALIDWAVE},
        {"no data chunk", no_data, PJMEDIA_EWAVETOOSHORT},
        {"chunk walk off the end", only_riff, PJMEDIA_EWAVETOOSHORT},
    };
    for (const Case& c : cases) {
        write_file(c.bytes);
        pjmedia_port* port = nullptr;
        EXPECT_EQ(open_player(10, &port), c.expected) << c.what;
        // Every refused open leaves the output pointer null.
        EXPECT_EQ(port, nullptr);
    }

    pjmedia_port* port = nullptr;
    // A path that does not exist gives PJ_ENOTFOUND. A null pool gives PJ_EINVAL.
    EXPECT_EQ(pjmedia_wav_player_port_create(pool, "/no/such/file.wav", 10, 0, 0, &port),
              PJ_ENOTFOUND);
    EXPECT_EQ(pjmedia_wav_player_port_create(nullptr, path.c_str(), 10, 0, 0, &port), PJ_EINVAL);
    EXPECT_EQ(pjmedia_wav_player_port_create(pool, "/", 10, 0, 0, &port), PJ_ENOTSUP); // looping
    // A directory exists and is large enough, but reading it fails with the OS status.
    EXPECT_EQ(pjmedia_wav_player_port_create(pool, "/", 10, PJMEDIA_FILE_NO_LOOP, 0, &port),
              PJ_ERRNO_START_SYS + EISDIR);
}

// Every truncation and a batch of random corruptions of a valid file: a status or a playable
// port, never a crash, a hang or an out-of-bounds access (checked in the sanitizer build).
TEST_F(WavPort, SurvivesTruncatedAndCorruptedFiles) {
    WavLayout layout;
    layout.fmt_extra = 2;
    chunk(layout.before_data, "LIST", Bytes(5, 'x'), 5);
    layout.data = pcm_ramp(400);
    const Bytes good = make_wav(layout);
    // The fixed seed makes the same corruptions every run.
    std::mt19937 rng(7);
    std::vector<Bytes> variants;
    // Every cut inside the headers, then a few inside the data.
    for (std::size_t n = 0; n < good.size(); n += n < 100 ? 1 : 37)
        variants.emplace_back(good.begin(), good.begin() + static_cast<long>(n));
    for (int i = 0; i < 150; ++i) {
        Bytes b = good;
        for (int k = 0; k < 3; ++k)
            b[rng() % 80] = static_cast<unsigned char>(rng());
        variants.push_back(b);
    }
    for (const Bytes& bytes : variants) {
        write_file(bytes);
        pjmedia_port* port = nullptr;
        if (open_player(10, &port) != PJ_SUCCESS) {
            EXPECT_EQ(port, nullptr);
            continue;
        }
        unsigned frames = 0;
        play_all(port, 160, &frames);
        // The file holds at most 459 bytes, about three frames, so a count near the bound means
        // the player did not stop at the end of the file.
        EXPECT_LE(frames, 1000u);
        pjmedia_port_destroy(port);
    }
}

TEST_F(WavPort, WriterOutputPlaysBack) {
    pjmedia_port* writer = nullptr;
    // The writer is 16 kHz mono with 320 samples per frame and 16 bits per sample, using the
    // default flags and buffer size.
    ASSERT_EQ(pjmedia_wav_writer_port_create(pool, path.c_str(), 16000, 1, 320, 16, 0, 0, &writer),
              PJ_SUCCESS);
    EXPECT_TRUE(pj_file_exists(path.c_str())); // the file exists from creation on

    std::vector<pj_int16_t> written;
    std::vector<pj_int16_t> frame(1536);
    for (unsigned n = 0; n < 25; ++n) {
        // Frame 7 holds 1536 samples, more than the player's 20 ms frame of 320 samples. 24 × 320
        // + 1536 = 9216 samples are written, or 18432 bytes.
        const unsigned samples = n == 7 ? 1536 : 320; // one frame larger than a player frame
        for (unsigned i = 0; i < samples; ++i)
            frame[i] = static_cast<pj_int16_t>((n * 977 + i * 31) % 60000 - 30000);
        written.insert(written.end(), frame.begin(), frame.begin() + samples);
        pjmedia_frame f{};
        // A frame of type NONE is still written, as the played-back data shows.
        f.type = n == 3 ? PJMEDIA_FRAME_TYPE_NONE : PJMEDIA_FRAME_TYPE_AUDIO; // type is ignored
        f.buf = frame.data();
        f.size = samples * 2;
        ASSERT_EQ(pjmedia_port_put_frame(writer, &f), PJ_SUCCESS);
    }
    pjmedia_frame empty{};
    // A zero-size frame is accepted and adds nothing; the file size check counts only the written
    // samples.
    EXPECT_EQ(pjmedia_port_put_frame(writer, &empty), PJ_SUCCESS);
    pjmedia_frame in{};
    // A writer cannot be read from.
    EXPECT_EQ(pjmedia_port_get_frame(writer, &in), PJ_EINVALIDOP);
    // The file is read only after destroy, so the size checks cover what destroy leaves in the
    // header.
    ASSERT_EQ(pjmedia_port_destroy(writer), PJ_SUCCESS);

    const Bytes file = read_file();
    const std::size_t data_bytes = written.size() * 2;
    ASSERT_EQ(file.size(), 44 + data_bytes);
    WavLayout expect_fmt;
    expect_fmt.rate = 16000;
    const Bytes canonical = make_wav(expect_fmt);
    // Bytes 12–36 hold the format chunk, which must match the one make_wav builds for 16 kHz mono
    // 16-bit.
    EXPECT_TRUE(std::equal(file.begin() + 12, file.begin() + 36, canonical.begin() + 12));
    auto le32 = [&](std::size_t at) {
        return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24;
    };
    // The RIFF size at offset 4 is the file size less 8, and the data size sits at offset 40.
    EXPECT_EQ(static_cast<std::size_t>(le32(4)), file.size() - 8);
    EXPECT_EQ(static_cast<std::size_t>(le32(40)), data_bytes);

    pjmedia_port* player = nullptr;
    ASSERT_EQ(open_player(20, &player), PJ_SUCCESS);
    unsigned frames = 0;
    const Bytes played = play_all(player, 640, &frames);
    // A 20 ms frame at 16 kHz is 640 bytes, and 18432 / 640 rounds up to 29 frames.
    EXPECT_EQ(frames, (data_bytes + 639) / 640);
    EXPECT_EQ(std::memcmp(played.data(), written.data(), data_bytes), 0);
    pjmedia_port_destroy(player);

    // The sox check runs only when sox is installed. With --i -s, sox prints the sample count,
    // which must equal the number of samples written.
    if (!pj_file_exists("/usr/bin/sox")) GTEST_SKIP() << "sox is not installed";
    const std::string command = "/usr/bin/sox --i -s '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int rc = pclose(pipe);
    ASSERT_TRUE(got);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::strtoul(line, nullptr, 10), written.size());
}

TEST_F(WavPort, WriterRefusals) {
    pjmedia_port* port = nullptr;
    // Refused requests: 8 bits per sample, a rate of 0, and the μ-law flag.
    EXPECT_EQ(pjmedia_wav_writer_port_create(pool, path.c_str(), 8000, 1, 80, 8, 0, 0, &port),
              PJ_EINVAL);
    EXPECT_EQ(pjmedia_wav_writer_port_create(pool, path.c_str(), 0, 1, 80, 16, 0, 0, &port),
              PJ_EINVAL);
    EXPECT_EQ(pjmedia_wav_writer_port_create(pool, path.c_str(), 8000, 1, 80, 16,
                                             PJMEDIA_FILE_WRITE_ULAW, 0, &port),
              PJ_ENOTSUP);
    // None of these three refusals created the file.
    EXPECT_FALSE(pj_file_exists(path.c_str())); // refused before any file was made
    const std::string missing_dir = ::testing::TempDir() + "no_such_dir/out.wav";
    EXPECT_EQ(
        pjmedia_wav_writer_port_create(pool, missing_dir.c_str(), 8000, 1, 80, 16, 0, 0, &port),
        PJ_ERRNO_START_SYS + ENOENT);
    // A buffer smaller than one frame is refused after the file was created.
    EXPECT_EQ(pjmedia_wav_writer_port_create(pool, path.c_str(), 8000, 1, 80, 16, 0, 100, &port),
              PJ_EINVAL);
    EXPECT_TRUE(pj_file_exists(path.c_str()));
    EXPECT_EQ(port, nullptr);

    ASSERT_EQ(pjmedia_wav_writer_port_create(pool, path.c_str(), 8000, 1, 80, 16, 0, 200, &port),
              PJ_SUCCESS);
    std::vector<unsigned char> big(201, 1);
    pjmedia_frame f{};
    f.buf = big.data();
    f.size = big.size();
    // A 201-byte frame exceeds the 200-byte buffer and is refused.
    EXPECT_EQ(pjmedia_port_put_frame(port, &f), PJMEDIA_EFRMFILETOOBIG);
    f.size = 150;
    EXPECT_EQ(pjmedia_port_put_frame(port, &f), PJ_SUCCESS);
    // A second 150-byte frame does not fit with the first (300 > 200), so the first is written out
    // before the second is buffered.
    EXPECT_EQ(pjmedia_port_put_frame(port, &f), PJ_SUCCESS); // flushes the first 150 bytes
    EXPECT_EQ(pjmedia_port_destroy(port), PJ_SUCCESS);
    // After destroy the file holds the 44-byte header and both 150-byte frames.
    EXPECT_EQ(pj_file_size(path.c_str()), 44 + 300);
    // Destroying a null port is refused with PJ_EINVAL.
    EXPECT_EQ(pjmedia_port_destroy(nullptr), PJ_EINVAL);
}

} // namespace
