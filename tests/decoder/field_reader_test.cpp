// The per-frame field reader against bitchan_read, field for field: the same values and the same
// channel position afterwards, across the end of the payload, for empty and over-wide fields, a
// detached buffer and a refused channel.
#include <random>
#include <vector>

#include "decoder/decode_frame.h"
#include "decoder/field_reader.h"
#include "decoder_fixture.h"

namespace decoder_test {
namespace {

class FieldReaderTest : public DecoderTest {
  protected:
    // Reads `widths` from bit `start` of `buffer` with both readers; they must agree throughout.
    void expect_same_fields(uint8_t* buffer, int32_t start, const std::vector<int32_t>& widths) {
        bitchan_attach(engine, 1, buffer);
        engine.bit_channels[1].bit_position = start;
        std::vector<uint32_t> expected;
        for (int32_t n : widths) {
            uint32_t value = 0xDEAD;
            bitchan_read(engine, 1, &value, n);
            expected.push_back(value);
        }
        const int32_t expected_end = engine.bit_channels[1].bit_position;

        bitchan_attach(engine, 1, buffer);
        engine.bit_channels[1].bit_position = start;
        {
            FieldReader fields(engine);
            for (std::size_t i = 0; i < widths.size(); ++i)
                ASSERT_EQ(fields.read(widths[i]), expected[i])
                    << "field " << i << " start " << start;
        }
        EXPECT_EQ(engine.bit_channels[1].bit_position, expected_end) << "start " << start;
    }
};

// Random payload bytes followed by ones, which show any read that leaves the payload.
std::vector<uint8_t> random_payload(std::size_t payload, std::mt19937& random) {
    std::vector<uint8_t> buffer(payload + 16, 0xFF);
    for (std::size_t i = 0; i < payload; ++i)
        buffer[i] = static_cast<uint8_t>(random());
    return buffer;
}

TEST_F(FieldReaderTest, ReadsWhatBitchanReadReadsUpToAndPastThePayload) {
    configure("KWA48V6HQ");
    const auto payload = static_cast<std::size_t>(engine.mode->frame_bytes);
    std::mt19937 random(5);
    std::vector<uint8_t> buffer = random_payload(payload, random);

    std::uniform_int_distribution<int32_t> width(1, 32);
    std::vector<int32_t> widths;
    for (int64_t bits = 0; bits < static_cast<int64_t>(payload) * 8 + 200;) {
        widths.push_back(width(random));
        bits += widths.back();
    }
    widths.insert(widths.begin() + 3, {0, -4, 40, 33}); // empty, negative and over-wide fields
    for (int32_t start : {0, 3, 7, int32_t(payload * 8) - 70, int32_t(payload * 8) - 1})
        expect_same_fields(buffer.data(), start, widths);
}

// Runs of equal widths read in one call give what bitchan_read gives field by field, with and
// without a reload in the middle of the window, up to and past the end of the payload.
TEST_F(FieldReaderTest, RunsOfFieldsReadWhatBitchanReadReads) {
    configure("KWA16V6HQ");
    const auto payload = static_cast<std::size_t>(engine.mode->frame_bytes);
    std::mt19937 random(9);
    std::vector<uint8_t> buffer = random_payload(payload, random);
    for (const int32_t width : {1, 3, 5, 6, 8, 19, 32, 0, 33}) {
        for (const int32_t start : {0, 5, int32_t(payload * 8) - 100}) {
            bitchan_attach(engine, 1, buffer.data());
            engine.bit_channels[1].bit_position = start;
            std::vector<uint32_t> expected(40);
            for (uint32_t& value : expected)
                bitchan_read(engine, 1, &value, width);

            FieldCursor cursor(buffer.data(), static_cast<int64_t>(payload), start);
            std::vector<uint32_t> fields(expected.size());
            cursor.read_fields(width, std::span(fields).first(7));
            cursor.reload(); // in the middle of a window: changes nothing that follows
            cursor.read_fields(width, std::span(fields).subspan(7));
            EXPECT_EQ(fields, expected) << "width " << width << " start " << start;
            EXPECT_EQ(cursor.position(), engine.bit_channels[1].bit_position);
        }
    }
}

TEST_F(FieldReaderTest, DetachedOrRefusedChannelsReadZeros) {
    configure("KWA16V6");
    expect_same_fields(nullptr, 0, {3, 8, 32, 5});

    std::vector<uint8_t> buffer(static_cast<std::size_t>(engine.mode->frame_bytes), 0xFF);
    bitchan_attach(engine, 1, buffer.data());
    engine.bit_channels[1].direction = kBitWrite;
    {
        FieldReader fields(engine);
        EXPECT_EQ(fields.read(8), 0u);
    }
    EXPECT_EQ(engine.bit_channels[1].bit_position, 0);
}

} // namespace
} // namespace decoder_test
