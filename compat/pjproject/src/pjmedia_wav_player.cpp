// WAV file player port. Creation walks the RIFF chunks to "fmt " and "data" and checks the format;
// each get_frame then delivers exactly the requested number of bytes of the data stream (16-bit
// samples as stored, or A-law/µ-law expanded to 16 bits), zero-pads the last partial frame and
// answers PJ_EEOF afterwards. Every frame carries timestamp 0. A request too small to carry one
// sample is refused, since it could never reach the end of the data.
#include <pjmedia/wav_port.h>

#include <pjmedia/alaw_ulaw.h>
#include <pjmedia/errno.h>
#include <pj/errno.h>
#include <pj/file_access.h>
#include <pj/file_io.h>
#include <pj/string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace {

constexpr pj_off_t riff_header_size = 12;
constexpr pj_off_t canonical_header_size = 44;
constexpr unsigned default_ptime_ms = 20;
constexpr pj_size_t player_pool_size = 500;

enum class SampleFormat : std::uint16_t { pcm = 1, alaw = 6, ulaw = 7 };

struct WavPlayer {
    pjmedia_port base;
    pj_pool_t* pool;
    pj_oshandle_t fd;
    SampleFormat format;
    pj_off_t data_left;   // bytes of the data chunk not yet delivered
    unsigned char* codes; // scratch for companded bytes read from the file
    pj_size_t codes_size;
    bool eof;
};

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly count bytes; a short read gives short_status, a stream error its own status.
pj_status_t read_exactly(pj_oshandle_t fd, void* buf, pj_ssize_t count, pj_status_t short_status) {
    pj_ssize_t got = count;
    const pj_status_t status = pj_file_read(fd, buf, &got);
    if (status != PJ_SUCCESS) return status;
    return got == count ? PJ_SUCCESS : short_status;
}

// Skips chunks until the one called id; leaves the file just after its 8-byte header.
// Chunks are skipped by their stated length, without padding to an even length.
pj_status_t find_chunk(pj_oshandle_t fd, const char (&id)[5], std::uint32_t* length) {
    for (;;) {
        std::array<unsigned char, 8> header{};
        pj_status_t status = read_exactly(fd, header.data(), 8, PJMEDIA_EWAVETOOSHORT);
        if (status != PJ_SUCCESS) return status;
        *length = le32(&header[4]);
        if (std::memcmp(header.data(), id, 4) == 0) return PJ_SUCCESS;
        if (*length == 0 || le32(header.data()) == 0) return PJMEDIA_ENOTVALIDWAVE;
        status = pj_file_setpos(fd, *length, PJ_SEEK_CUR);
        if (status != PJ_SUCCESS) return status;
    }
}

struct WavFormat {
    SampleFormat format;
    unsigned channels;
    unsigned rate;
};

pj_status_t check_format(std::span<const unsigned char, 16> fmt, WavFormat* out) {
    const std::uint16_t tag = le16(&fmt[0]);
    const unsigned channels = le16(&fmt[2]);
    const unsigned rate = le32(&fmt[4]);
    const unsigned block_align = le16(&fmt[12]);
    const unsigned bits = le16(&fmt[14]);
    switch (static_cast<SampleFormat>(tag)) {
    case SampleFormat::pcm:
        if (bits != 16 || block_align != 2 * channels) return PJMEDIA_EWAVEUNSUPP;
        break;
    case SampleFormat::alaw:
    case SampleFormat::ulaw:
        if (bits != 8 || block_align != channels) return PJMEDIA_ENOTVALIDWAVE;
        break;
    default:
        return PJMEDIA_EWAVEUNSUPP;
    }
    if (rate == 0 || channels == 0) return PJMEDIA_ENOTVALIDWAVE;
    *out = WavFormat{static_cast<SampleFormat>(tag), channels, rate};
    return PJ_SUCCESS;
}

pj_int16_t expand(SampleFormat format, unsigned char code) {
    return format == SampleFormat::alaw ? pjmedia_alaw2linear(code) : pjmedia_ulaw2linear(code);
}

// Companded files: each requested sample is one file byte, expanded; past the data the pad is
// the code of 0, which decodes to 0 for µ-law and to +8 for A-law.
pj_status_t read_companded(WavPlayer* player, std::span<pj_int16_t> out) {
    const unsigned char pad =
        player->format == SampleFormat::alaw ? pjmedia_linear2alaw(0) : pjmedia_linear2ulaw(0);
    std::size_t done = 0;
    while (done < out.size()) {
        const auto want = static_cast<pj_ssize_t>(
            std::min<pj_off_t>({static_cast<pj_off_t>(out.size() - done),
                                static_cast<pj_off_t>(player->codes_size), player->data_left}));
        pj_ssize_t got = want;
        if (want > 0) {
            const pj_status_t status = pj_file_read(player->fd, player->codes, &got);
            if (status != PJ_SUCCESS) return status;
        }
        if (got <= 0) { // data used up, or the file ended before its declared length
            player->data_left = 0;
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(),
                      expand(player->format, pad));
            return PJ_SUCCESS;
        }
        for (pj_ssize_t i = 0; i < got; ++i)
            out[done + static_cast<std::size_t>(i)] = expand(player->format, player->codes[i]);
        done += static_cast<std::size_t>(got);
        player->data_left -= got;
    }
    return PJ_SUCCESS;
}

pj_status_t read_pcm(WavPlayer* player, std::span<unsigned char> out) {
    const auto want = static_cast<pj_ssize_t>(
        std::min<pj_off_t>(static_cast<pj_off_t>(out.size()), player->data_left));
    pj_ssize_t got = want;
    if (want > 0) {
        const pj_status_t status = pj_file_read(player->fd, out.data(), &got);
        if (status != PJ_SUCCESS) return status;
    }
    // A file that ends before its declared data length ends the data there.
    player->data_left = got < want ? 0 : player->data_left - got;
    std::fill(out.begin() + got, out.end(), 0);
    return PJ_SUCCESS;
}

// Bytes of the data stream one request of `size` bytes moves forward: a companded file gives one
// 16-bit sample per file byte, so an odd byte of the request carries nothing.
pj_size_t data_bytes_per_request(SampleFormat format, pj_size_t size) {
    return format == SampleFormat::pcm ? size : size / 2;
}

pj_status_t refuse_frame(pjmedia_frame* frame, pj_status_t status) {
    frame->type = PJMEDIA_FRAME_TYPE_NONE;
    frame->size = 0;
    return status;
}

pj_status_t player_get_frame(pjmedia_port* port, pjmedia_frame* frame) {
    auto* const player = static_cast<WavPlayer*>(port->port_data.pdata);
    if (player->eof || player->data_left <= 0) {
        player->eof = true;
        return refuse_frame(frame, PJ_EEOF);
    }
    // A request that takes no data (0 bytes of PCM, 0 or 1 byte of A-law/µ-law) would deliver
    // empty frames as success forever and never reach the end of the file.
    if (data_bytes_per_request(player->format, frame->size) == 0)
        return refuse_frame(frame, PJ_EINVAL);
    if (frame->buf == nullptr) return PJ_EINVAL;
    pj_status_t status = PJ_SUCCESS;
    if (player->format == SampleFormat::pcm) {
        status = read_pcm(player, std::span(static_cast<unsigned char*>(frame->buf), frame->size));
    } else {
        frame->size &= ~static_cast<pj_size_t>(1);
        status = read_companded(player,
                                std::span(static_cast<pj_int16_t*>(frame->buf), frame->size / 2));
    }
    if (status != PJ_SUCCESS) return refuse_frame(frame, status);
    frame->type = PJMEDIA_FRAME_TYPE_AUDIO;
    frame->timestamp.u64 = 0;
    return PJ_SUCCESS;
}

pj_status_t player_on_destroy(pjmedia_port* port) {
    auto* const player = static_cast<WavPlayer*>(port->port_data.pdata);
    if (player->fd) pj_file_close(player->fd);
    player->fd = nullptr;
    pj_pool_release(player->pool);
    return PJ_SUCCESS;
}

// Reads and checks the headers; on success the file stands at the start of the data.
pj_status_t open_wave(WavPlayer* player, const char* filename, unsigned ptime, pj_ssize_t buff_size,
                      pj_off_t file_size) {
    pj_status_t status = pj_file_open(player->pool, filename, PJ_O_RDONLY, &player->fd);
    if (status != PJ_SUCCESS) return status;

    std::array<unsigned char, riff_header_size> riff{};
    status = read_exactly(player->fd, riff.data(), riff_header_size, PJMEDIA_ENOTVALIDWAVE);
    if (status != PJ_SUCCESS) return status;
    if (std::memcmp(&riff[0], "RIFF", 4) != 0 || std::memcmp(&riff[8], "WAVE", 4) != 0)
        return PJMEDIA_ENOTVALIDWAVE;

    std::uint32_t fmt_length = 0;
    status = find_chunk(player->fd, "fmt ", &fmt_length);
    if (status != PJ_SUCCESS) return status;
    std::array<unsigned char, 16> fmt{};
    status = read_exactly(player->fd, fmt.data(), 16, PJMEDIA_EWAVETOOSHORT);
    if (status != PJ_SUCCESS) return status;
    WavFormat format{};
    status = check_format(fmt, &format);
    if (status != PJ_SUCCESS) return status;
    if (fmt_length > 16) {
        status = pj_file_setpos(player->fd, fmt_length - 16, PJ_SEEK_CUR);
        if (status != PJ_SUCCESS) return status;
    }

    std::uint32_t data_length = 0;
    status = find_chunk(player->fd, "data", &data_length);
    if (status != PJ_SUCCESS) return status;
    pj_off_t data_start = 0;
    status = pj_file_getpos(player->fd, &data_start);
    if (status != PJ_SUCCESS) return status;
    const pj_off_t data =
        std::min<pj_off_t>(data_length, std::max<pj_off_t>(file_size - data_start, 0));

    // ptime x rate fits 64 bits; a channel count that takes the product past them is no ptime the
    // file can be played at (wrapped, it could give a frame of no samples at all).
    const std::uint64_t ptime_rate = std::uint64_t{ptime} * format.rate;
    if (ptime_rate > std::numeric_limits<std::uint64_t>::max() / format.channels)
        return PJMEDIA_ENOTCOMPATIBLE;
    const std::uint64_t frame_samples_x1000 = ptime_rate * format.channels;
    // The short-file test compares bytes with a sample count, so 16-bit data shorter than half a
    // frame is "too short"; between half a frame and one frame the buffer check below refuses it.
    if (static_cast<std::uint64_t>(data) < frame_samples_x1000 / 1000) return PJMEDIA_EWAVETOOSHORT;
    if (frame_samples_x1000 % 1000 != 0) return PJMEDIA_ENOTCOMPATIBLE;
    const std::uint64_t bytes_per_sample = format.format == SampleFormat::pcm ? 2 : 1;
    const auto buffer_size = std::min<pj_off_t>(buff_size, data);
    if (frame_samples_x1000 / 1000 * bytes_per_sample > static_cast<std::uint64_t>(buffer_size))
        return PJ_EINVAL;

    player->format = format.format;
    player->data_left = data;
    if (format.format != SampleFormat::pcm) {
        player->codes_size = static_cast<pj_size_t>(buffer_size);
        player->codes =
            static_cast<unsigned char*>(pj_pool_alloc(player->pool, player->codes_size));
        if (player->codes == nullptr) return PJ_ENOMEM;
    }
    return PJ_SUCCESS;
}

} // namespace

PJ_DEF(pj_status_t)
pjmedia_wav_player_port_create(pj_pool_t* pool, const char* filename, unsigned ptime,
                               unsigned flags, pj_ssize_t buff_size, pjmedia_port** p_port) {
    if (pool == nullptr || filename == nullptr || p_port == nullptr) return PJ_EINVAL;
    if (!pj_file_exists(filename)) return PJ_ENOTFOUND;
    // Looping playback is not offered: a player must be asked to stop at the end of its data.
    if ((flags & PJMEDIA_FILE_NO_LOOP) == 0) return PJ_ENOTSUP;
    if (ptime == 0) ptime = default_ptime_ms;
    if (buff_size < 1) buff_size = PJMEDIA_FILE_PORT_BUFSIZE;

    pj_pool_t* const own_pool =
        pj_pool_create(pool->factory, filename, player_pool_size, player_pool_size, nullptr);
    if (own_pool == nullptr) return PJ_ENOMEM;
    auto* const player = PJ_POOL_ZALLOC_T(own_pool, WavPlayer);
    char* const name = static_cast<char*>(pj_pool_alloc(own_pool, std::strlen(filename) + 1));
    if (player == nullptr || name == nullptr) {
        pj_pool_release(own_pool);
        return PJ_ENOMEM;
    }
    player->pool = own_pool;
    std::strcpy(name, filename);

    const pj_off_t file_size = pj_file_size(filename);
    pj_status_t status = file_size <= canonical_header_size
                             ? PJMEDIA_ENOTVALIDWAVE
                             : open_wave(player, filename, ptime, buff_size, file_size);
    if (status != PJ_SUCCESS) {
        if (player->fd) pj_file_close(player->fd);
        pj_pool_release(own_pool);
        return status;
    }

    player->base.info.name = pj_str(name);
    player->base.info.signature = 0x57415650; // "WAVP"
    player->base.port_data.pdata = player;
    player->base.get_frame = &player_get_frame;
    player->base.on_destroy = &player_on_destroy;
    *p_port = &player->base;
    return PJ_SUCCESS;
}
