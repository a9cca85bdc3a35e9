// SHA-256 (FIPS 180-4): 64-byte blocks through the 64-round compression function, the message
// padded with 0x80, zeros and its bit length as a big-endian 64-bit number.
#include "support/sha256.h"

#include <bit>
#include <cstdio>

namespace {

// The standard's 64 round constants, one added in each round of compress.
constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The standard's initial hash words, which every new object starts from.
constexpr std::array<uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

} // namespace

Sha256::Sha256() : state_(kInitialState) {}

void Sha256::compress(std::span<const uint8_t, 64> block) {
    std::array<uint32_t, 64> w{};
    // The 64 bytes become 16 big-endian words: bytes 00 01 02 03 give 0x00010203.
    for (std::size_t i = 0; i < 16; ++i) {
        w[i] = static_cast<uint32_t>(block[4 * i]) << 24 |
               static_cast<uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    }
    // Each of the other 48 schedule words mixes four earlier ones with rotations and shifts, all
    // modulo 2^32.
    for (std::size_t i = 16; i < 64; ++i) {
        const uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The working variables are a copy, so state_ stays unchanged until all 64 rounds are done.
    auto [a, b, c, d, e, f, g, h] = state_;
    for (std::size_t i = 0; i < 64; ++i) {
        const uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const uint32_t choice = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
        const uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        // The shift from a down to h happens only after t1, s0 and majority were computed from the
        // old values.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + s0 + majority;
    }
    const std::array<uint32_t, 8> rounds = {a, b, c, d, e, f, g, h};
    // Adding the round result to the previous state, modulo 2^32 through unsigned wrap-around,
    // finishes the block.
    for (std::size_t i = 0; i < 8; ++i)
        state_[i] += rounds[i];
}

void Sha256::update(std::span<const uint8_t> bytes) {
    // Counts every byte fed, including hex_digest's padding; the length written into the digest is
    // taken before that padding.
    total_bytes_ += bytes.size();
    for (const uint8_t byte : bytes) {
        block_[block_used_++] = byte;
        // A block is compressed as soon as it fills, so block_used_ stays below 64 between calls.
        if (block_used_ == block_.size()) {
            compress(block_);
            block_used_ = 0;
        }
    }
}

void Sha256::update(std::string_view text) {
    update(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Sha256::hex_digest() {
    // Taken before padding, since the padding's updates raise total_bytes_; "abc" gives 24.
    const uint64_t bit_length = total_bytes_ * 8;
    const uint8_t marker = 0x80;
    update(std::span(&marker, 1));
    const uint8_t zero = 0;
    // Pads to 56 used bytes, leaving room for the 8-byte length. With 3 message bytes the marker
    // lands at index 3 and one block results; with 56, zeros fill the block and 56 more in a
    // second one.
    while (block_used_ != 56)
        update(std::span(&zero, 1));
    std::array<uint8_t, 8> length_bytes{};
    for (std::size_t i = 0; i < 8; ++i)
        length_bytes[i] = static_cast<uint8_t>(bit_length >> (56 - 8 * i));
    // These eight bytes complete the block to 64, so the final compress runs inside update.
    update(length_bytes);

    std::string hex;
    // Eight state words, each printed as eight lowercase hex digits, make up the 64-digit digest.
    for (const uint32_t word : state_) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", word);
        hex += digits;
    }
    return hex;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}
