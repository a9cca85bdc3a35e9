// Writes a run of frame fields through bit channel 0 with the channel checked once: the fields
// gather in a 64-bit accumulator in stream order and leave it four whole bytes at a time. The
// bytes and the channel's position come out exactly as from one bitchan_write per field.
#pragma once

#include <cstdint>

#include "engine/bit_order.h"
#include "engine/engine_state.h"

class FieldWriter {
  public:
    // Starts at channel 0's position. A channel bitchan_write would refuse (read direction,
    // closed, no frame attached) gives a writer that is not usable and writes nothing.
    explicit FieldWriter(EngineState& engine) {
        BitChannel& ch = engine.bit_channels[0];
        if (ch.direction != kBitWrite || ch.capacity == 0 || ch.buffer == nullptr) return;
        channel_ = &ch;
        next_ = ch.buffer + ch.bit_position / 8;
        // The bits of the first byte before the position are carried along unchanged. At a byte
        // boundary nothing is carried, and the byte (maybe the one past the payload) is not read.
        pending_bits_ = ch.bit_position % 8;
        if (pending_bits_ > 0) pending_ = *next_ & ((1u << pending_bits_) - 1u);
    }
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;
    ~FieldWriter() { finish(); }

    bool usable() const { return channel_ != nullptr; }

    // The low n bits of value (0 <= n <= 32), most significant first.
    void put(uint32_t value, int32_t n) {
        pending_ |= uint64_t{reverse_low_bits(value, n)} << pending_bits_;
        pending_bits_ += n;
        if (pending_bits_ < 32) return;
        for (int i = 0; i < 4; ++i)
            next_[i] = static_cast<uint8_t>(pending_ >> (8 * i));
        next_ += 4;
        pending_ >>= 32;
        pending_bits_ -= 32;
    }

  private:
    // Stores what is pending, keeping the bits of the last byte after the final field as they
    // were, and moves the channel's position past the fields.
    void finish() {
        if (channel_ == nullptr) return;
        int32_t left = pending_bits_;
        uint8_t* byte = next_;
        for (; left >= 8; left -= 8, pending_ >>= 8)
            *byte++ = static_cast<uint8_t>(pending_);
        if (left > 0) {
            const auto low = static_cast<uint8_t>((1u << left) - 1u);
            *byte = static_cast<uint8_t>((*byte & ~low) | (pending_ & low));
        }
        channel_->bit_position =
            static_cast<int32_t>(8 * (next_ - channel_->buffer)) + pending_bits_;
    }

    BitChannel* channel_ = nullptr;
    uint8_t* next_ = nullptr; // the byte the accumulator's bit 0 belongs to
    uint64_t pending_ = 0;    // stream bits not yet stored, the first in bit 0
    int32_t pending_bits_ = 0;
};
