// Reads the head-related impulse response of the 3D modes from a WAV file (the plug-in passes
// hrir.wav in the current directory): 16-bit PCM stereo at 48000 Hz, of which the left channel of
// the first 1536 frames is kept.
// Chunk sizes are unsigned and the walk only moves forward, so no file can make it loop or overrun.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include <sys/stat.h>

#include "spatial/spatial.h"

namespace {

// A RIFF header, a format chunk and a data chunk header take 44 bytes: anything shorter cannot
// hold a single sample.
constexpr off_t kMinFileBytes = 45;
constexpr std::size_t kHeaderBytes = 36; // RIFF header and the 16 standard format bytes
constexpr uint32_t kStandardFormatBytes = 16;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr uint16_t kPcmFormat = 1;
constexpr uint16_t kRequiredChannels = 2;
constexpr uint32_t kRequiredRate = 48000;
constexpr uint16_t kRequiredBits = 16;
constexpr std::size_t kStereoFrameBytes = 4;
constexpr std::size_t kMaxDataBytes = kHrirMaxFrames * kStereoFrameBytes;

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
// Closes the file on every way out of the loader.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

uint16_t read_le16(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t read_le32(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

bool has_tag(std::span<const uint8_t> bytes, std::size_t at, const char (&tag)[5]) {
    return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// Reads up to bytes.size() bytes; count receives how many arrived (a short read is no error).
int read_some(std::FILE* file, std::span<uint8_t> bytes, std::size_t& count) {
    count = 0;
    if (bytes.empty()) return KW_OK;
    count = std::fread(bytes.data(), 1, bytes.size(), file);
    return std::ferror(file) != 0 ? KW_ERR_HRIR_UNREADABLE : KW_OK;
}

// Reads exactly bytes.size() bytes; a file that ends first is not a valid WAVE file.
int read_exactly(std::FILE* file, std::span<uint8_t> bytes) {
    std::size_t count = 0;
    const int status = read_some(file, bytes, count);
    if (status != KW_OK) return status;
    return count == bytes.size() ? KW_OK : KW_ERR_HRIR_MALFORMED;
}

// Moves forward over a chunk body and, after an odd-sized body, over the RIFF pad byte.
int skip_forward(std::FILE* file, uint64_t bytes) {
    if (bytes == 0) return KW_OK;
    return fseeko(file, static_cast<off_t>(bytes), SEEK_CUR) == 0 ? KW_OK : KW_ERR_HRIR_UNREADABLE;
}

uint64_t padded(uint32_t chunk_size) {
    return uint64_t{chunk_size} + (chunk_size & 1U);
}

struct FormatFields {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t chunk_size = 0;
};

// Checks the RIFF header and the PCM encoding; the channel count and the rate are checked once
// the data chunk has been found.
int read_format(std::FILE* fd, FormatFields& format) {
    std::array<uint8_t, kHeaderBytes> header{};
    const int status = read_exactly(fd, header);
    if (status != KW_OK) return status;
    if (!has_tag(header, 0, "RIFF") || !has_tag(header, 8, "WAVE") || !has_tag(header, 12, "fmt "))
        return KW_ERR_HRIR_MALFORMED;
    format.chunk_size = read_le32(header, 16);
    if (read_le16(header, 20) != kPcmFormat) return KW_ERR_HRIR_UNSUPPORTED;
    format.channels = read_le16(header, 22);
    format.sample_rate = read_le32(header, 24);
    if (read_le16(header, 34) != kRequiredBits) return KW_ERR_HRIR_UNSUPPORTED;
    if (read_le16(header, 32) != 2U * format.channels) return KW_ERR_HRIR_MALFORMED;
    return KW_OK;
}

// Walks the chunks after the format chunk up to the "data" header; data_size receives its size.
// Every step reads a header or moves forward, so the walk ends at the latest at the end of file.
int find_data_chunk(std::FILE* fd, uint32_t& data_size) {
    std::array<uint8_t, kChunkHeaderBytes> chunk{};
    for (;;) {
        const int status = read_exactly(fd, chunk);
        if (status != KW_OK) return status;
        const uint32_t size = read_le32(chunk, 4);
        if (has_tag(chunk, 0, "data")) {
            data_size = size;
            return KW_OK;
        }
        const int skipped = skip_forward(fd, padded(size));
        if (skipped != KW_OK) return skipped;
    }
}

// Converts the left sample of every stereo frame; a trailing half frame still gives its left
// sample. Elements without a sample are zero.
void store_left_channel(std::span<const uint8_t> data, std::span<double> destination) {
    std::fill(destination.begin(), destination.end(), 0.0);
    const std::size_t sample_count = data.size() / 2;
    for (std::size_t i = 0; i < sample_count; i += 2) {
        destination[i / 2] = static_cast<int16_t>(read_le16(data, i * 2));
    }
}

// A missing file and one that cannot be opened are told apart, so that a user knows what to fix.
int open_response(const char* path, FileHandle& file) {
    struct stat info {};
    if (::stat(path, &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? KW_ERR_HRIR_MISSING : KW_ERR_HRIR_UNREADABLE;
    if (info.st_size < kMinFileBytes) return KW_ERR_HRIR_MALFORMED;
    file.reset(std::fopen(path, "rb"));
    return file ? KW_OK : KW_ERR_HRIR_UNREADABLE;
}

} // namespace

int hrir_load(const char* path, std::span<double, kHrirMaxFrames> destination, int32_t& length) {
    if (path == nullptr) return KW_ERR_INVALID_ARGUMENT;
    FileHandle file;
    int status = open_response(path, file);
    if (status != KW_OK) return status;

    FormatFields format;
    status = read_format(file.get(), format);
    if (status != KW_OK) return status;
    if (format.chunk_size > kStandardFormatBytes) {
        status = skip_forward(file.get(), padded(format.chunk_size) - kStandardFormatBytes);
        if (status != KW_OK) return status;
    }
    uint32_t data_size = 0;
    status = find_data_chunk(file.get(), data_size);
    if (status != KW_OK) return status;
    if (format.sample_rate != kRequiredRate || format.channels != kRequiredChannels)
        return KW_ERR_HRIR_UNSUPPORTED;

    // Only the data chunk's own bytes are samples: what follows it is another chunk.
    std::array<uint8_t, kMaxDataBytes> data{};
    std::size_t data_bytes = 0;
    status = read_some(file.get(),
                       std::span(data).first(std::min<std::size_t>(data_size, kMaxDataBytes)),
                       data_bytes);
    if (status != KW_OK) return status;

    length = static_cast<int32_t>(data_bytes / kStereoFrameBytes);
    store_left_channel(std::span(data).first(data_bytes), destination);
    return KW_OK;
}
