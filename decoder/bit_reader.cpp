// The decoder's bit reader: fields come out of the payload in the order the encoder's writer put
// them in, stream bit p being bit (p mod 8) of byte p / 8 and the first bit read the most
// significant of a field. A field that lies wholly inside the payload is taken from its bytes at
// once; only one that reaches outside is read bit by bit.
#include "decoder/decode_frame.h"
#include "engine/bit_order.h"
#include "engine/engine_state.h"

namespace {

// The reader is attached only to received payloads of the configured mode, so the payload length
// bounds every read. Frames of the right length never reach past it; the bound keeps a corrupt or
// misattached frame from reading outside its buffer.
int64_t payload_bits(EngineState& engine) {
    return int64_t{engine.mode->frame_bytes - engine.mode->header_bytes} * 8;
}

// The n bits (1 <= n <= 32) from bit position p, all inside the payload of limit bits; with
// eight payload bytes from p / 8 on they come in one 64-bit window.
uint32_t take_field(const uint8_t* buffer, int64_t p, int32_t n, int64_t limit) {
    const auto shift = static_cast<int32_t>(p & 7);
    const uint8_t* byte = buffer + (p >> 3);
    uint64_t window = 0;
    if (kLittleEndianWindows && (limit >> 3) - (p >> 3) >= 8) {
        window = load_window(byte);
    } else {
        for (int32_t i = 0, touched = (shift + n + 7) / 8; i < touched; ++i)
            window |= uint64_t{byte[i]} << (8 * i);
    }
    const auto bits = static_cast<uint32_t>((window >> shift) & ((uint64_t{1} << n) - 1));
    return reverse_low_bits(bits, n);
}

// Bit by bit, with every bit outside [0, limit) read as zero.
uint32_t take_bits_bounded(const uint8_t* buffer, int64_t p, int32_t n, int64_t limit) {
    uint32_t field = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t position = p + i;
        uint32_t bit = 0;
        if (position >= 0 && position < limit) {
            bit = (buffer[position >> 3] >> (position & 7)) & 1u;
        }
        field = (field << 1) | bit; // fields wider than 32 bits keep their last 32
    }
    return field;
}

} // namespace

int32_t bitchan_read(EngineState& engine, uint32_t channel, uint32_t* value, int32_t n) {
    if (channel > 1 || value == nullptr) return 1;
    BitChannel& reader = engine.bit_channels[channel];
    if (reader.capacity == 0 || reader.direction != kBitRead) return 1;

    const int64_t limit = reader.buffer != nullptr ? payload_bits(engine) : 0;
    const int64_t position = reader.bit_position;
    if (n <= 0) {
        *value = 0;
        return 0;
    }
    const bool inside = n <= 32 && position >= 0 && position + n <= limit;
    *value = inside ? take_field(reader.buffer, position, n, limit)
                    : take_bits_bounded(reader.buffer, position, n, limit);
    reader.bit_position += n;
    return 0;
}
