// The bit writer of channel 0: fields go into the frame most significant bit first, and stream
// bit p lands in byte p / 8 at bit p % 8 counted from the least significant bit, so the first
// bit of a payload is the low bit of its first byte. A field of up to 32 bits is placed with
// one bit reversal and a masked update of the bytes it touches.
#include "encoder/encode_frame.h"
#include "engine/bit_order.h"
#include "engine/engine_state.h"

namespace {

// Writes the low n bits of value (1 <= n <= 32) at bit position p; the other bits of the bytes
// it touches keep what they held. `room` is how many bytes the payload has from p / 8 on: with
// eight of them the field goes in as one 64-bit window.
void put_field(uint8_t* buffer, int32_t p, uint32_t value, int32_t n, int64_t room) {
    const int32_t shift = p % 8;
    const uint64_t bits = uint64_t{reverse_low_bits(value, n)} << shift;
    const uint64_t mask = ((uint64_t{1} << n) - 1) << shift;
    uint8_t* byte = buffer + p / 8;
    if (kLittleEndianWindows && room >= 8) {
        store_window(byte, (load_window(byte) & ~mask) | bits);
        return;
    }
    for (int32_t i = 0, touched = (shift + n + 7) / 8; i < touched; ++i) {
        const auto keep = static_cast<uint8_t>(~(mask >> (8 * i)));
        byte[i] = static_cast<uint8_t>((byte[i] & keep) | (bits >> (8 * i)));
    }
}

} // namespace

int32_t bitchan_write(EngineState& engine, uint32_t channel, uint32_t value, int32_t n) {
    if (channel > 1) return 1;
    BitChannel& ch = engine.bit_channels[channel];
    if (ch.direction != kBitWrite || ch.capacity == 0) return 1;
    // A channel that was opened but never given a frame has nowhere to put the bits.
    if (ch.buffer == nullptr) return 1;
    if (n <= 0) return 0;
    const int64_t payload_bytes = engine.mode->frame_bytes - engine.mode->header_bytes;
    auto put = [&](uint32_t field, int32_t bits) {
        put_field(ch.buffer, ch.bit_position, field, bits, payload_bytes - ch.bit_position / 8);
        ch.bit_position += bits;
    };
    // A field wider than 32 bits starts with zeros above the 32 of value.
    for (int32_t zeros = n - 32; zeros > 0; zeros -= 32)
        put(0, zeros < 32 ? zeros : 32);
    put(value, n < 32 ? n : 32);
    return 0;
}
