// Bit order of the coded frames: stream bit p is bit p % 8 of byte p / 8, and every field is
// stored most significant bit first. A field therefore lies in its bytes bit-reversed, which the
// byte table below turns round. Bytes are gathered into a 64-bit little-endian window, so that
// bit p of the stream is bit p % 8 of the window that starts at byte p / 8.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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
    if (n <= 8) return uint32_t{kReversedBytes[value & 0xFFu]} >> (8 - n);
    const uint32_t reversed = uint32_t{kReversedBytes[value & 0xFFu]} << 24 |
                              uint32_t{kReversedBytes[(value >> 8) & 0xFFu]} << 16 |
                              uint32_t{kReversedBytes[(value >> 16) & 0xFFu]} << 8 |
                              uint32_t{kReversedBytes[value >> 24]};
    return reversed >> (32 - n);
}

// Whole 64-bit windows need a little-endian machine; elsewhere the bytes go one at a time.
inline constexpr bool kLittleEndianWindows = std::endian::native == std::endian::little;

inline uint64_t load_window(const uint8_t* bytes) {
    uint64_t window = 0;
    std::memcpy(&window, bytes, sizeof window);
    return window;
}
