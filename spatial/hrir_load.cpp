// Reads the head-related impulse response of the 3D modes from hrir.wav in the current directory:
// a 16-bit PCM stereo WAV at 48000 Hz, of which the left channel of the first 1536 frames is kept.
// Chunk sizes are unsigned and the walk only moves forward, so no file can make it loop or overrun.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include <pj/errno.h>
#include <pj/file_access.h>
#include <pj/file_io.h>
#include <pjmedia/errno.h>

#include "engine/engine_state.h"
#include "spatial/spatial.h"

namespace {

constexpr const char* kHrirFileName = "hrir.wav";
// A RIFF header, a format chunk and a data chunk header take 44 bytes: anything shorter cannot
// hold a single sample.
constexpr pj_off_t kMinFileBytes = 45;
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
    void operator()(pj_oshandle_t fd) const noexcept { pj_file_close(fd); }
};
// Closes the file on every way out of the loader.
using FileHandle = std::unique_ptr<std::remove_pointer_t<pj_oshandle_t>, FileCloser>;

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
pj_status_t read_some(pj_oshandle_t fd, std::span<uint8_t> bytes, std::size_t& count) {
    count = 0;
    if (bytes.empty()) return PJ_SUCCESS;
    auto size = static_cast<pj_ssize_t>(bytes.size());
    const pj_status_t status = pj_file_read(fd, bytes.data(), &size);
    if (status != PJ_SUCCESS) return status;
    count = static_cast<std::size_t>(std::clamp<pj_ssize_t>(size, 0, bytes.size()));
    return PJ_SUCCESS;
}

// Reads exactly bytes.size() bytes; a file that ends first is not a valid WAVE file.
pj_status_t read_exactly(pj_oshandle_t fd, std::span<uint8_t> bytes) {
    std::size_t count = 0;
    const pj_status_t status = read_some(fd, bytes, count);
    if (status != PJ_SUCCESS) return status;
    return count == bytes.size() ? PJ_SUCCESS : PJMEDIA_ENOTVALIDWAVE;
}

// Moves forward over a chunk body and, after an odd-sized body, over the RIFF pad byte.
pj_status_t skip_forward(pj_oshandle_t fd, uint64_t bytes) {
    if (bytes == 0) return PJ_SUCCESS;
    return pj_file_setpos(fd, static_cast<pj_off_t>(bytes), PJ_SEEK_CUR);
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
pj_status_t read_format(pj_oshandle_t fd, FormatFields& format) {
    std::array<uint8_t, kHeaderBytes> header{};
    const pj_status_t status = read_exactly(fd, header);
    if (status != PJ_SUCCESS) return status;
    if (!has_tag(header, 0, "RIFF") || !has_tag(header, 8, "WAVE") || !has_tag(header, 12, "fmt "))
        return PJMEDIA_ENOTVALIDWAVE;
    format.chunk_size = read_le32(header, 16);
    if (read_le16(header, 20) != kPcmFormat) return PJMEDIA_EWAVEUNSUPP;
    format.channels = read_le16(header, 22);
    format.sample_rate = read_le32(header, 24);
    if (read_le16(header, 34) != kRequiredBits) return PJMEDIA_EWAVEUNSUPP;
    if (read_le16(header, 32) != 2U * format.channels) return PJMEDIA_ENOTVALIDWAVE;
    return PJ_SUCCESS;
}

// Walks the chunks after the format chunk up to the "data" header; data_size receives its size.
// Every step reads a header or moves forward, so the walk ends at the latest at the end of file.
pj_status_t find_data_chunk(pj_oshandle_t fd, uint32_t& data_size) {
    std::array<uint8_t, kChunkHeaderBytes> chunk{};
    for (;;) {
        const pj_status_t status = read_exactly(fd, chunk);
        if (status != PJ_SUCCESS) return status;
        const uint32_t size = read_le32(chunk, 4);
        if (has_tag(chunk, 0, "data")) {
            data_size = size;
            return PJ_SUCCESS;
        }
        const pj_status_t skipped = skip_forward(fd, padded(size));
        if (skipped != PJ_SUCCESS) return skipped;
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

pj_status_t load_response(std::span<double> destination) {
    if (!pj_file_exists(kHrirFileName)) return PJ_ENOTFOUND;
    const pj_off_t file_size = pj_file_size(kHrirFileName);
    if (file_size < 0) return PJ_ENOTFOUND;
    if (file_size < kMinFileBytes) return PJMEDIA_ENOTVALIDWAVE;

    pj_oshandle_t raw_fd = nullptr;
    const pj_status_t opened = pj_file_open(engine.pool, kHrirFileName, PJ_O_RDONLY, &raw_fd);
    if (opened != PJ_SUCCESS) return opened;
    const FileHandle file(raw_fd);

    FormatFields format;
    pj_status_t status = read_format(file.get(), format);
    if (status != PJ_SUCCESS) return status;
    if (format.chunk_size > kStandardFormatBytes) {
        status = skip_forward(file.get(), padded(format.chunk_size) - kStandardFormatBytes);
        if (status != PJ_SUCCESS) return status;
    }
    uint32_t data_size = 0;
    status = find_data_chunk(file.get(), data_size);
    if (status != PJ_SUCCESS) return status;
    if (format.sample_rate != kRequiredRate || format.channels != kRequiredChannels)
        return PJMEDIA_EWAVEUNSUPP;

    // Only the data chunk's own bytes are samples: what follows it is another chunk.
    std::array<uint8_t, kMaxDataBytes> data{};
    std::size_t data_bytes = 0;
    status = read_some(file.get(),
                       std::span(data).first(std::min<std::size_t>(data_size, kMaxDataBytes)),
                       data_bytes);
    if (status != PJ_SUCCESS) return status;

    engine.hrir_length = static_cast<int32_t>(data_bytes / kStereoFrameBytes);
    store_left_channel(std::span(data).first(data_bytes), destination);
    return PJ_SUCCESS;
}

} // namespace

int32_t hrir_load(double* destination) {
    const pj_status_t status = load_response(std::span(destination, kHrirMaxFrames));
    if (status != PJ_SUCCESS) {
        engine.init_status = status;
        return 0;
    }
    return 1;
}
