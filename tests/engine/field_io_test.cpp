// The frame's field writer and field reader against the bit-at-a-time reference: bit order,
// fields of every width at every bit offset, the bits around a run of fields, the end of the
// payload, and reading past it.
#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/field_reader.h"
#include "engine/field_writer.h"
#include "support/bit_reference.h"

namespace {

// Widths of field runs that cross bytes and windows in many ways.
const std::array<std::array<int32_t, 8>, 3> kRuns = {
    {{3, 3, 6, 5, 0, 4, 32, 1}, {32, 32, 32, 7, 1, 1, 9, 31}, {5, 5, 5, 5, 5, 5, 5, 2}}};

TEST(FieldWriter, FirstStreamBitIsTheLowBitOfTheFirstByte) {
    struct Case {
        uint32_t first, first_bits, second, second_bits;
        uint8_t byte0;
    };
    for (const Case c : {Case{3, 3, 0, 3, 0x06}, Case{10, 4, 3, 3, 0x65}}) {
        std::array<uint8_t, 8> payload{};
        FieldWriter out(payload);
        out.put(c.first, static_cast<int32_t>(c.first_bits));
        out.put(c.second, static_cast<int32_t>(c.second_bits));
        EXPECT_EQ(out.finish(), static_cast<int64_t>(c.first_bits + c.second_bits));
        EXPECT_EQ(payload[0], c.byte0);
    }
}

TEST(FieldWriter, FieldsOfEveryWidthAtEveryOffsetKeepOnlyTheirLowBits) {
    // A run of fields 1..32 bits wide over a payload of ones: each lands at a new offset within
    // its byte, keeps only its low bits and leaves the bits after it untouched.
    std::array<uint8_t, 80> payload;
    payload.fill(0xFF);
    uint32_t value = 0x9E3779B9u;
    {
        FieldWriter out(payload);
        for (int32_t n = 1; n <= 32; ++n, value = value * 2654435761u + 1u)
            out.put(value, n);
        EXPECT_EQ(out.finish(), 528);
    }
    bit_reference::Reader reader{payload};
    value = 0x9E3779B9u;
    for (int32_t n = 1; n <= 32; ++n, value = value * 2654435761u + 1u) {
        const uint32_t low = n == 32 ? value : value & ((1u << n) - 1u);
        ASSERT_EQ(reader.read(n), low) << n << "-bit field";
    }
    EXPECT_EQ(reader.read(8), 0xFFu); // what follows is as it was
}

// Runs of mixed widths (0 to 32 bits), started at every offset within a byte, over a payload
// that already holds bits: every byte, including those around the run, as the reference leaves
// them.
TEST(FieldWriter, RunsFromEveryOffsetMatchTheReference) {
    for (const auto& widths : kRuns) {
        for (int32_t start = 0; start < 8; ++start) {
            std::array<uint8_t, 73> expected{};
            for (std::size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<uint8_t>(0xA5u ^ (i * 29u));
            std::array<uint8_t, 73> payload = expected;
            auto run = [&](auto&& put) {
                uint32_t value = 0x9E3779B9u + static_cast<uint32_t>(start);
                for (int32_t round = 0; round < 3; ++round)
                    for (int32_t n : widths)
                        put(value = value * 2654435761u + 1u, n);
            };
            int64_t end = start;
            run([&](uint32_t v, int32_t n) { bit_reference::put(expected, end, v, n); });
            FieldWriter out(payload, start);
            run([&](uint32_t v, int32_t n) { out.put(v, n); });
            EXPECT_EQ(out.finish(), end) << "run from bit " << start;
            EXPECT_EQ(payload, expected) << "run from bit " << start;
        }
    }
}

// A writer that starts where the payload ends touches no byte past it: the frame buffer may end
// there (AddressSanitizer sees any such access).
TEST(FieldWriter, AtTheEndOfThePayloadTouchesNothingBeyond) {
    std::vector<uint8_t> payload(24, 0x5A);
    FieldWriter out(payload, 8 * 24);
    out.put(0, 0);
    EXPECT_EQ(out.finish(), 8 * 24);
}

// Random payload bytes followed by ones, which show any read that leaves the payload.
std::vector<uint8_t> random_bytes(std::size_t payload, std::mt19937& random) {
    std::vector<uint8_t> buffer(payload + 16, 0xFF);
    for (std::size_t i = 0; i < payload; ++i)
        buffer[i] = static_cast<uint8_t>(random());
    return buffer;
}

TEST(FieldReader, ReadsWhatTheReferenceReadsUpToAndPastThePayload) {
    constexpr std::size_t kPayload = 256;
    std::mt19937 random(5);
    const std::vector<uint8_t> buffer = random_bytes(kPayload, random);
    const auto payload = std::span(buffer).first(kPayload);
    std::uniform_int_distribution<int32_t> width(1, 32);
    std::vector<int32_t> widths;
    for (int64_t bits = 0; bits < int64_t{kPayload} * 8 + 200;) {
        widths.push_back(width(random));
        bits += widths.back();
    }
    widths.insert(widths.begin() + 3, {0, -4, 40, 33}); // empty, negative and over-wide fields
    for (const int64_t start : {0, 3, 7, int(kPayload * 8) - 70, int(kPayload * 8) - 1}) {
        FieldReader in(payload, start);
        int64_t position = start;
        for (std::size_t i = 0; i < widths.size(); ++i)
            ASSERT_EQ(in.read(widths[i]), bit_reference::get(payload, position, widths[i]))
                << "field " << i << " start " << start;
        EXPECT_EQ(in.position(), position) << "start " << start;
    }
}

// Runs of equal widths read in one call give what the reference gives field by field, with and
// without a reload in the middle of the window, up to and past the end of the payload.
TEST(FieldReader, RunsOfFieldsReadWhatTheReferenceReads) {
    constexpr std::size_t kPayload = 129;
    std::mt19937 random(9);
    const std::vector<uint8_t> buffer = random_bytes(kPayload, random);
    const auto payload = std::span(buffer).first(kPayload);
    for (const int32_t width : {1, 3, 5, 6, 8, 19, 32, 0, 33}) {
        for (const int64_t start : {0, 5, int(kPayload * 8) - 100}) {
            int64_t position = start;
            std::vector<uint32_t> expected(40);
            for (uint32_t& value : expected)
                value = bit_reference::get(payload, position, width);

            FieldReader in(payload, start);
            std::vector<uint32_t> fields(expected.size());
            in.read_fields(width, std::span(fields).first(7));
            in.reload(); // in the middle of a window: changes nothing that follows
            in.read_fields(width, std::span(fields).subspan(7));
            EXPECT_EQ(fields, expected) << "width " << width << " start " << start;
            EXPECT_EQ(in.position(), position);
        }
    }
}

TEST(FieldReader, ReadsTheWritersOrderAndZerosPastThePayload) {
    std::vector<uint8_t> payload(73, 0);
    payload[0] = 0x06; // 3-bit fields 3, 0
    payload[1] = 0x65; // 4-bit field 10, 3-bit field 3
    payload[72] = 0x0F;
    FieldReader in(payload);
    EXPECT_EQ(in.read(3), 3u);
    EXPECT_EQ(in.read(3), 0u);
    FieldReader second(payload, 8);
    EXPECT_EQ(second.read(4), 10u);
    EXPECT_EQ(second.read(3), 3u);
    EXPECT_EQ(second.read(0), 0u);
    EXPECT_EQ(second.position(), 15);
    // The last payload bits are 0,0,0,0 (bits 7..4 of byte 72 are read after 3..0); bits past
    // the 73-byte payload read as zero instead of leaving the buffer.
    FieldReader last(payload, 72 * 8 + 2);
    EXPECT_EQ(last.read(8), 0b11000000u);
}

TEST(FieldReader, AnEmptyPayloadReadsZeros) {
    FieldReader in(std::span<const uint8_t>{});
    for (const int32_t n : {3, 8, 32, 5})
        EXPECT_EQ(in.read(n), 0u);
    EXPECT_EQ(in.position(), 48);
}

} // namespace
