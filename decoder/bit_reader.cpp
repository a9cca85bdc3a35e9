// The decoder's bit reader: fields come out of the payload in the order the encoder's writer put
// them in, stream bit p being bit (p mod 8) of byte p / 8 and the first bit read the most
// significant of a field.
#include "decoder/decode_frame.h"
#include "engine/engine_state.h"

namespace {

// The reader is attached only to received payloads of the configured mode, so the payload length
// bounds every read. Frames of the right length never reach past it; the bound keeps a corrupt or
// misattached frame from reading outside its buffer.
int64_t payload_bits(EngineState& engine) {
    return int64_t{engine.frame_bytes - engine.frame_header_bytes} * 8;
}

} // namespace

int32_t bitchan_read(EngineState& engine, uint32_t channel, uint32_t* value, int32_t n) {
    if (channel > 1 || value == nullptr) return 1;
    BitChannel& reader = engine.bit_channels[channel];
    if (reader.capacity == 0 || reader.direction != kBitRead) return 1;

    const int64_t limit = reader.buffer != nullptr ? payload_bits(engine) : 0;
    uint32_t field = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t position = int64_t{reader.bit_position} + i;
        uint32_t bit = 0;
        if (position >= 0 && position < limit) {
            bit = (reader.buffer[position >> 3] >> (position & 7)) & 1u;
        }
        field = (field << 1) | bit; // fields wider than 32 bits keep their last 32
    }
    if (n > 0) reader.bit_position += n;
    *value = field;
    return 0;
}
