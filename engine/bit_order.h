// Bit order of the coded frames: stream bit p is bit p % 8 of byte p / 8, and every field is
// stored most significant bit first. A field therefore lies in its bytes bit-reversed, which the
// byte table below turns round a byte at a time.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned i = 0; i < 8; ++i)
            r |= ((b >> i) & 1u) << (7 - i);
        table[b] = static_cast<uint8_t>(r);
    }
    return table;
}();

// The low n bits of value in reverse order (1 <= n <= 32).
inline uint32_t reverse_low_bits(uint32_t value, int32_t n) {
    const uint32_t reversed = uint32_t{kReversedBytes[value & 0xFFu]} << 24 |
                              uint32_t{kReversedBytes[(value >> 8) & 0xFFu]} << 16 |
                              uint32_t{kReversedBytes[(value >> 16) & 0xFFu]} << 8 |
                              uint32_t{kReversedBytes[value >> 24]};
    return reversed >> (32 - n);
}
