// G.711 conversion tables, built at compile time from the segment rules of the µ-law and A-law
// companders. Encoders work on the sample's top 14 bits; the A-law encoder takes the magnitude
// before halving (sign-magnitude), which is what the tables have always held.
#include <pjmedia/alaw_ulaw.h>

#include <array>

namespace {

// A table index is a 14-bit two's-complement value: 0..8191 stay positive and 8192..16383 become
// -8192..-1, so for example 16383 maps to -1.
constexpr int table_index_to_14bit(int index) {
    return index < 8192 ? index : index - 16384;
}

// The magnitude is clipped to 8159 and biased by 33. The segment is the first one whose bound (64
// << segment) - 1 covers it, and the code packs segment and four mantissa bits, XORed with 0xFF
// when positive and 0x7F when negative. Example: x = 0 gives 33, segment 0, mantissa (33 >> 1) &
// 0xF = 0, so 0 ^ 0xFF = 0xFF.
constexpr pj_uint8_t ulaw_encode_14bit(int x) {
    constexpr int clip = 8159;
    constexpr int bias = 33;
    const int mask = x >= 0 ? 0xFF : 0x7F;
    int magnitude = x >= 0 ? x : -x;
    if (magnitude > clip) magnitude = clip;
    magnitude += bias;
    int segment = 0;
    while (segment < 8 && magnitude > (64 << segment) - 1)
        ++segment;
    // Reached only by the clipped maximum, 8159 + 33 = 8192, which exceeds 8191. It gives 0x80
    // when positive and 0x00 when negative, as the asserts below check.
    if (segment >= 8) return static_cast<pj_uint8_t>(0x7F ^ mask); // the clipped maximum
    const int code = (segment << 4) | ((magnitude >> (segment + 1)) & 0xF);
    return static_cast<pj_uint8_t>(code ^ mask);
}

// The magnitude is halved and segment bounds are (32 << segment) - 1. Segments 0 and 1 share a
// shift of 1, so they have the same step size. Example: x = 0 gives code 0 and 0 ^ 0xD5 = 0xD5.
constexpr pj_uint8_t alaw_encode_14bit(int x) {
    const int mask = x >= 0 ? 0xD5 : 0x55;
    const int magnitude = (x >= 0 ? x : -x) >> 1;
    int segment = 0;
    while (segment < 8 && magnitude > (32 << segment) - 1)
        ++segment;
    // Only x = -8192 gets here, because its halved magnitude 4096 exceeds 4095; the largest
    // positive value, 8191, halves to 4095 and stays in segment 7.
    if (segment >= 8) return static_cast<pj_uint8_t>(0x7F ^ mask);
    const int step_shift = segment < 2 ? 1 : segment;
    const int code = (segment << 4) | ((magnitude >> step_shift) & 0xF);
    return static_cast<pj_uint8_t>(code ^ mask);
}

// The code is inverted, the mantissa is shifted up by 3 and biased by 0x84, that sum is shifted by
// the segment and the bias is removed again. Example: code 0x00 gives c = 0xFF, t = (120 + 132) <<
// 7 = 32256, and the sign bit makes it 132 - 32256 = -32124.
constexpr pj_int16_t ulaw_decode(int code) {
    const int c = ~code & 0xFF;
    const int t = (((c & 0xF) << 3) + 0x84) << ((c & 0x70) >> 4);
    return static_cast<pj_int16_t>((c & 0x80) ? 0x84 - t : t - 0x84);
}

// XOR 0x55 undoes the inversion of alternate bits. Segment 0 adds a half step of 8 and segment 1
// an offset of 0x108; higher segments shift that sum. Example: 0xD5 gives c = 0x80, segment 0 and
// t = 8, positive.
constexpr pj_int16_t alaw_decode(int code) {
    const int c = code ^ 0x55;
    const int segment = (c & 0x70) >> 4;
    int t = (c & 0xF) << 4;
    if (segment == 0)
        t += 8;
    else if (segment == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (segment - 1);
    return static_cast<pj_int16_t>((c & 0x80) ? t : -t);
}

// The tables below are constexpr, so this loop runs at compile time and calls rule once for each
// index.
template <typename Value, std::size_t Size, typename Rule>
constexpr std::array<Value, Size> build_table(Rule rule) {
    std::array<Value, Size> table{};
    for (std::size_t i = 0; i < Size; ++i)
        table[i] = rule(static_cast<int>(i));
    return table;
}

constexpr auto ulaw_encode_table = build_table<pj_uint8_t, 16384>(
    [](int i) { return ulaw_encode_14bit(table_index_to_14bit(i)); });
constexpr auto alaw_encode_table = build_table<pj_uint8_t, 16384>(
    [](int i) { return alaw_encode_14bit(table_index_to_14bit(i)); });
constexpr auto ulaw_decode_table = build_table<pj_int16_t, 256>(ulaw_decode);
constexpr auto alaw_decode_table = build_table<pj_int16_t, 256>(alaw_decode);

// These asserts pin the end points, so any change to a rule that moves them stops the build.
static_assert(ulaw_encode_table[0] == 0xFF && ulaw_encode_table[16383] == 0x7E);
static_assert(ulaw_encode_table[8191] == 0x80 && ulaw_encode_table[8192] == 0x00);
static_assert(alaw_encode_table[0] == 0xD5);
static_assert(ulaw_decode_table[0x00] == -32124 && ulaw_decode_table[0xFF] == 0);
static_assert(alaw_decode_table[0xD5] == 8 && alaw_decode_table[0x55] == -8);

} // namespace

// The exported pointers refer to arrays with static storage, so they stay valid for the whole run.
const pj_uint8_t* const pjmedia_compat_linear2ulaw_table = ulaw_encode_table.data();
const pj_uint8_t* const pjmedia_compat_linear2alaw_table = alaw_encode_table.data();
const pj_int16_t* const pjmedia_compat_ulaw2linear_table = ulaw_decode_table.data();
const pj_int16_t* const pjmedia_compat_alaw2linear_table = alaw_decode_table.data();
