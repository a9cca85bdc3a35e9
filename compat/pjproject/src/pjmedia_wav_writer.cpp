// WAV file writer port: 16-bit PCM only. Creation writes a canonical 44-byte header with zero
// sizes; frames are gathered in a buffer and written when it fills; destroying the port writes
// the rest and completes the RIFF and data sizes.
#include <pjmedia/wav_port.h>

#include <pjmedia/errno.h>
#include <pj/errno.h>
#include <pj/file_io.h>
#include <pj/string.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

// Initial size and growth step of each writer's own pool, which holds the WavWriter, the copied
// file name and the frame buffer.
constexpr pj_size_t writer_pool_size = 500;
constexpr unsigned supported_bits = 16;
// Positions of the two size fields in the 44-byte canonical header; audio data starts right after
// the header.
constexpr pj_off_t riff_size_offset = 4;
constexpr pj_off_t data_size_offset = 40;
constexpr pj_off_t header_size = 44;

// Lives in its own pool, so releasing that pool also frees the writer. buffered counts bytes taken
// in but not yet written and never exceeds buffer_size.
struct WavWriter {
    pjmedia_port base;
    pj_pool_t* pool;
    pj_oshandle_t fd;
    unsigned char* buffer;
    pj_size_t buffer_size;
    pj_size_t buffered;
};

// Stores the low 16 bits little-endian; any higher bits of v are dropped.
void put_le16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put_le32(unsigned char* p, std::uint32_t v) {
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}

// The RIFF and data sizes at offsets 4 and 40 stay zero here and are filled in by complete_header.
// For example, 8000 Hz mono gives 16000 bytes per second and a block of 2 bytes.
std::array<unsigned char, header_size> canonical_header(unsigned rate, unsigned channels) {
    std::array<unsigned char, header_size> h{};
    std::memcpy(&h[0], "RIFF", 4);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put_le32(&h[16], 16);
    put_le16(&h[20], 1); // PCM
    put_le16(&h[22], channels);
    put_le32(&h[24], rate);
    put_le32(&h[28], rate * channels * 2); // bytes per second
    put_le16(&h[32], channels * 2);
    put_le16(&h[34], supported_bits);
    std::memcpy(&h[36], "data", 4);
    return h;
}

// A write that reports success but stores fewer bytes than asked is turned into PJ_EUNKNOWN.
pj_status_t write_all(pj_oshandle_t fd, const void* data, pj_size_t size) {
    pj_ssize_t written = static_cast<pj_ssize_t>(size);
    const pj_status_t status = pj_file_write(fd, data, &written);
    if (status != PJ_SUCCESS) return status;
    return written == static_cast<pj_ssize_t>(size) ? PJ_SUCCESS : PJ_EUNKNOWN;
}

pj_status_t flush_buffer(WavWriter* writer) {
    if (writer->buffered == 0) return PJ_SUCCESS;
    const pj_status_t status = write_all(writer->fd, writer->buffer, writer->buffered);
    // The count is cleared even when the write fails, so bytes that failed to write are dropped
    // rather than tried again.
    writer->buffered = 0;
    return status;
}

pj_status_t writer_put_frame(pjmedia_port* port, pjmedia_frame* frame) {
    auto* const writer = static_cast<WavWriter*>(port->port_data.pdata);
    // The frame type and timestamp do not matter: size bytes are written whatever the type.
    if (frame->size == 0) return PJ_SUCCESS;
    if (frame->buf == nullptr) return PJ_EINVAL;
    // Flushes only when the frame would not fit. For example, with a 4000-byte buffer holding 3680
    // bytes, a 320-byte frame still fits exactly and the next one triggers the write.
    if (frame->size > writer->buffer_size - writer->buffered) {
        const pj_status_t status = flush_buffer(writer);
        if (status != PJ_SUCCESS) return status;
    }
    // Checked after the flush, so a frame larger than the whole buffer is refused even though the
    // earlier buffered bytes have already been written.
    if (frame->size > writer->buffer_size) return PJMEDIA_EFRMFILETOOBIG;
    std::memcpy(writer->buffer + writer->buffered, frame->buf, frame->size);
    writer->buffered += frame->size;
    return PJ_SUCCESS;
}

// Sizes beyond 4 GiB do not fit the header fields; they are cut to 32 bits.
pj_status_t complete_header(pj_oshandle_t fd) {
    // After the final flush the current position is the file length. For example, a 44-byte header
    // plus 32000 bytes of audio gives a RIFF size of 32036 and a data size of 32000.
    pj_off_t length = 0;
    pj_status_t status = pj_file_getpos(fd, &length);
    if (status != PJ_SUCCESS) return status;
    std::array<unsigned char, 4> field{};
    put_le32(field.data(), static_cast<std::uint32_t>(length - 8));
    status = pj_file_setpos(fd, riff_size_offset, PJ_SEEK_SET);
    if (status == PJ_SUCCESS) status = write_all(fd, field.data(), field.size());
    // If the RIFF size cannot be written, the data size is not attempted.
    if (status != PJ_SUCCESS) return status;
    put_le32(field.data(), static_cast<std::uint32_t>(length - header_size));
    status = pj_file_setpos(fd, data_size_offset, PJ_SEEK_SET);
    if (status == PJ_SUCCESS) status = write_all(fd, field.data(), field.size());
    return status;
}

// The order matters: buffered audio is flushed before the length is taken, the file is closed
// before the pool is released, and the writer is not touched after the release because the pool
// owns it. The first error from completing the header takes precedence over an error from closing.
pj_status_t writer_on_destroy(pjmedia_port* port) {
    auto* const writer = static_cast<WavWriter*>(port->port_data.pdata);
    flush_buffer(writer); // an error here only loses the tail; the header is still completed
    pj_status_t status = complete_header(writer->fd);
    const pj_status_t close_status = pj_file_close(writer->fd);
    if (status == PJ_SUCCESS) status = close_status;
    writer->fd = nullptr;
    pj_pool_release(writer->pool);
    return status;
}

pj_status_t open_writer(WavWriter* writer, const char* filename, unsigned rate, unsigned channels,
                        unsigned samples_per_frame, pj_ssize_t buff_size) {
    // The file is opened and the header written before the buffer size is checked, so a refused
    // frame size still leaves a file holding only the header.
    pj_status_t status = pj_file_open(writer->pool, filename, PJ_O_WRONLY, &writer->fd);
    if (status != PJ_SUCCESS) return status;
    const auto header = canonical_header(rate, channels);
    status = write_all(writer->fd, header.data(), header.size());
    if (status != PJ_SUCCESS) return status;

    writer->buffer_size =
        buff_size < 1 ? PJMEDIA_FILE_PORT_BUFSIZE : static_cast<pj_size_t>(buff_size);
    // The buffer must hold at least one frame of 16-bit samples, for example 160 samples needing
    // 320 bytes; the 64-bit product cannot wrap for a huge samples_per_frame.
    if (std::uint64_t{samples_per_frame} * 2 > writer->buffer_size) return PJ_EINVAL;
    writer->buffer = static_cast<unsigned char*>(pj_pool_alloc(writer->pool, writer->buffer_size));
    return writer->buffer ? PJ_SUCCESS : PJ_ENOMEM;
}

} // namespace

// The writer gets a pool from the caller pool's factory rather than memory from the caller pool
// itself, so its lifetime, file name copy and buffer are independent of the caller's pool and end
// only with pjmedia_port_destroy.
PJ_DEF(pj_status_t)
pjmedia_wav_writer_port_create(pj_pool_t* pool, const char* filename, unsigned clock_rate,
                               unsigned channel_count, unsigned samples_per_frame,
                               unsigned bits_per_sample, unsigned flags, pj_ssize_t buff_size,
                               pjmedia_port** p_port) {
    if (pool == nullptr || filename == nullptr || p_port == nullptr) return PJ_EINVAL;
    if (bits_per_sample != supported_bits || clock_rate == 0 || channel_count == 0)
        return PJ_EINVAL;
    // Companded output is not offered; refuse it before any file is created.
    if (flags == PJMEDIA_FILE_WRITE_ALAW || flags == PJMEDIA_FILE_WRITE_ULAW) return PJ_ENOTSUP;

    pj_pool_t* const own_pool =
        pj_pool_create(pool->factory, filename, writer_pool_size, writer_pool_size, nullptr);
    if (own_pool == nullptr) return PJ_ENOMEM;
    auto* const writer = PJ_POOL_ZALLOC_T(own_pool, WavWriter);
    char* const name = static_cast<char*>(pj_pool_alloc(own_pool, std::strlen(filename) + 1));
    if (writer == nullptr || name == nullptr) {
        pj_pool_release(own_pool);
        return PJ_ENOMEM;
    }
    writer->pool = own_pool;
    std::strcpy(name, filename);

    const pj_status_t status =
        open_writer(writer, filename, clock_rate, channel_count, samples_per_frame, buff_size);
    // On a failed open, a file that was opened is closed before the whole pool, writer included,
    // is released.
    if (status != PJ_SUCCESS) {
        if (writer->fd) pj_file_close(writer->fd);
        pj_pool_release(own_pool);
        return status;
    }
    // The port is wired up only after every step has succeeded, so a caller never receives a port
    // whose callbacks see a half-opened writer.
    writer->base.info.name = pj_str(name);
    writer->base.info.signature = 0x57415657; // "WAVW"
    writer->base.port_data.pdata = writer;
    writer->base.put_frame = &writer_put_frame;
    writer->base.on_destroy = &writer_on_destroy;
    *p_port = &writer->base;
    return PJ_SUCCESS;
}
