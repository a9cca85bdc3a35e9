// The bit writer of channel 0: fields go into the frame most significant bit first, and stream
// bit p lands in byte p / 8 at bit p % 8 counted from the least significant bit, so the first
// bit of a payload is the low bit of its first byte.
#include "encoder/encode_frame.h"
#include "engine/engine_state.h"

int32_t bitchan_write(EngineState& engine, uint32_t channel, uint32_t value, int32_t n) {
    if (channel > 1) return 1;
    BitChannel& ch = engine.bit_channels[channel];
    if (ch.direction != kBitWrite || ch.capacity == 0) return 1;
    // A channel that was opened but never given a frame has nowhere to put the bits.
    if (ch.buffer == nullptr) return 1;
    for (int32_t i = n - 1; i >= 0; --i) {
        const uint32_t bit = i < 32 ? (value >> i) & 1u : 0u;
        const int32_t p = ch.bit_position++;
        const auto mask = static_cast<uint8_t>(1u << (p % 8));
        if (bit != 0)
            ch.buffer[p / 8] |= mask;
        else
            ch.buffer[p / 8] &= static_cast<uint8_t>(~mask);
    }
    return 0;
}
