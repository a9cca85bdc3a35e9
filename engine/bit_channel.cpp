// The two bit channels of the engine: channel 0 writes the coded frame, channel 1 reads it.
// Opening and closing happen with the mode's configuration; attaching happens once per frame.
#include "engine/engine_state.h"

#include <cstring>

namespace {
constexpr uint32_t kBitChannelCount = 2;
}

int32_t bitchan_open(EngineState& engine, uint32_t channel, int32_t capacity, int32_t direction) {
    if (channel >= kBitChannelCount) return 1;
    BitChannel& ch = engine.bit_channels[channel];
    if (ch.capacity != 0) return 1;
    ch.id = static_cast<int32_t>(channel);
    ch.direction = direction;
    ch.capacity = capacity;
    ch.buffer = nullptr;
    ch.bit_position = 0;
    return 0;
}

int32_t bitchan_close(EngineState& engine, uint32_t channel) {
    if (channel >= kBitChannelCount) return 1;
    BitChannel& ch = engine.bit_channels[channel];
    if (ch.capacity == 0) return 1;
    ch = BitChannel{};
    return 0;
}

// The writer starts every frame on a cleared payload, so it only has to set bits.
int32_t bitchan_attach(EngineState& engine, uint32_t channel, uint8_t* buffer) {
    if (channel >= kBitChannelCount) return 1;
    BitChannel& ch = engine.bit_channels[channel];
    if (ch.capacity == 0) return 1;
    ch.buffer = buffer;
    ch.bit_position = 0;
    if (ch.direction == kBitWrite) {
        const int32_t payload_bytes = engine.mode->frame_bytes - engine.mode->header_bytes;
        if (payload_bytes > 0) std::memset(buffer, 0, static_cast<std::size_t>(payload_bytes));
    }
    return 0;
}
