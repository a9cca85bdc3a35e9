// Reads the channel count of a WAV file from its format chunk, walking the chunks the way the
// WAV player does, so that the driver can refuse input that is not mono.
#include "app/driver.h"

#include <array>
#include <cstring>

#include <pj/file_io.h>

namespace {

uint32_t little_endian_u32(const pj_uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool read_exactly(pj_oshandle_t fd, pj_uint8_t* data, pj_ssize_t size) {
    pj_ssize_t got = size;
    return pj_file_read(fd, data, &got) == PJ_SUCCESS && got == size;
}

unsigned channels_of_open_file(pj_oshandle_t fd) {
    std::array<pj_uint8_t, 16> bytes{};
    if (!read_exactly(fd, bytes.data(), 12)) return 0;
    if (std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return 0;
    }
    for (;;) {
        if (!read_exactly(fd, bytes.data(), 8)) return 0;
        const uint32_t length = little_endian_u32(bytes.data() + 4);
        if (std::memcmp(bytes.data(), "fmt ", 4) == 0) {
            if (!read_exactly(fd, bytes.data(), 16)) return 0;
            return static_cast<unsigned>(bytes[2]) | static_cast<unsigned>(bytes[3]) << 8;
        }
        if (length == 0 || pj_file_setpos(fd, length, PJ_SEEK_CUR) != PJ_SUCCESS) return 0;
    }
}

} // namespace

unsigned wav_channel_count(pj_pool_t* pool, const char* filename) {
    pj_oshandle_t fd = nullptr;
    if (pj_file_open(pool, filename, PJ_O_RDONLY, &fd) != PJ_SUCCESS) return 0;
    const unsigned channels = channels_of_open_file(fd);
    pj_file_close(fd);
    return channels;
}
