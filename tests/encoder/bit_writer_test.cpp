// The bit writer of channel 0: field order and bit order inside the payload bytes, overwriting,
// and the writes it refuses; the frame's field writer gives the same bytes and position.
#include <array>
#include <vector>

#include "encoder/field_writer.h"
#include "encoder_test_util.h"

namespace {

using encoder_test::EngineFixture;

class BitWriter : public EngineFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(configure("KWA16V6"));
        buffer.fill(0);
        ASSERT_EQ(bitchan_attach(engine, 0, buffer.data()), 0);
    }
    std::array<uint8_t, 73> buffer{};
};

TEST_F(BitWriter, FirstStreamBitIsLowBitOfFirstByte) {
    struct Case {
        uint32_t first, first_bits, second, second_bits;
        uint8_t byte0;
    };
    for (const Case c : {Case{3, 3, 0, 3, 0x06}, Case{10, 4, 3, 3, 0x65}}) {
        ASSERT_EQ(bitchan_attach(engine, 0, buffer.data()), 0);
        EXPECT_EQ(bitchan_write(engine, 0, c.first, static_cast<int32_t>(c.first_bits)), 0);
        EXPECT_EQ(bitchan_write(engine, 0, c.second, static_cast<int32_t>(c.second_bits)), 0);
        EXPECT_EQ(buffer[0], c.byte0);
        EXPECT_EQ(engine.bit_channels[0].bit_position,
                  static_cast<int32_t>(c.first_bits + c.second_bits));
    }
}

TEST_F(BitWriter, FieldsCrossByteBoundariesAndKeepOnlyTheirLowBits) {
    bitchan_write(engine, 0, 0, 6);
    bitchan_write(engine, 0, 0xFFFFFFF5u, 4); // only 0101 is stored: stream bits 6..9 = 0,1,0,1
    bitchan_write(engine, 0, 0xDEADBEEFu, 32);
    bitchan_write(engine, 0, 1, 0); // writes nothing
    EXPECT_EQ(buffer[0], 0x80);
    EXPECT_EQ(buffer[1] & 0x03, 0x02);
    encoder_test::FieldReader reader{buffer};
    reader.read(10);
    EXPECT_EQ(reader.read(32), 0xDEADBEEFu);
    EXPECT_EQ(engine.bit_channels[0].bit_position, 42);
}

TEST_F(BitWriter, ZeroBitsClearWhatWasThere) {
    buffer.fill(0xFF);
    ASSERT_EQ(bitchan_attach(engine, 0, buffer.data()), 0); // a write channel clears the payload
    EXPECT_EQ(buffer[72], 0);
    buffer[0] = 0xFF;
    bitchan_write(engine, 0, 0b1010, 4);
    EXPECT_EQ(buffer[0], 0xF5);
}

TEST_F(BitWriter, FieldsOfEveryWidthAtEveryBitOffsetReadBackBitByBit) {
    // A run of fields 1..32 bits wide over a payload of ones: each lands at a new offset within
    // its byte, keeps only its low bits and leaves the bits after it untouched.
    buffer.fill(0xFF);
    engine.bit_channels[0].bit_position = 0;
    uint32_t value = 0x9E3779B9u;
    for (int32_t n = 1; n <= 32; ++n, value = value * 2654435761u + 1u)
        bitchan_write(engine, 0, value, n);
    encoder_test::FieldReader reader{buffer};
    value = 0x9E3779B9u;
    for (int32_t n = 1; n <= 32; ++n, value = value * 2654435761u + 1u) {
        const uint32_t low = n == 32 ? value : value & ((1u << n) - 1u);
        ASSERT_EQ(reader.read(n), low) << n << "-bit field";
    }
    EXPECT_EQ(reader.read(8), 0xFFu); // 528 bits written; what follows is as it was
}

TEST_F(BitWriter, FieldWiderThan32BitsStartsWithZeros) {
    buffer.fill(0xFF);
    bitchan_write(engine, 0, 0xFFFFFFFFu, 45);
    encoder_test::FieldReader reader{buffer};
    EXPECT_EQ(reader.read(13), 0u);
    EXPECT_EQ(reader.read(32), 0xFFFFFFFFu);
    EXPECT_EQ(engine.bit_channels[0].bit_position, 45);
}

TEST_F(BitWriter, RefusesReadUnknownClosedAndUnattachedChannels) {
    EXPECT_EQ(bitchan_write(engine, 1, 1, 1), 1);
    EXPECT_EQ(bitchan_write(engine, 2, 1, 1), 1);
    engine_release(engine);
    EXPECT_EQ(bitchan_write(engine, 0, 1, 1), 1);
    EXPECT_EQ(buffer[0], 0);
    // Open again but not yet given a frame: there is nowhere to write.
    ASSERT_TRUE(configure("KWA16V6"));
    EXPECT_EQ(bitchan_write(engine, 0, 1, 1), 1);
}

// Field runs of mixed widths (0 to 32 bits), started at every offset within a byte, over a
// payload that already holds bits: the field writer must leave every byte and the position
// exactly as bitchan_write does field by field, including the bits around the run.
TEST_F(BitWriter, FieldWriterMatchesFieldByFieldWrites) {
    const std::array<std::array<int32_t, 8>, 3> runs = {
        {{3, 3, 6, 5, 0, 4, 32, 1}, {32, 32, 32, 7, 1, 1, 9, 31}, {5, 5, 5, 5, 5, 5, 5, 2}}};
    for (const auto& widths : runs) {
        for (int32_t start = 0; start < 8; ++start) {
            std::array<uint8_t, 73> expected{};
            for (std::size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = expected[i] = static_cast<uint8_t>(0xA5u ^ (i * 29u));
            auto run = [&](auto&& put) {
                uint32_t value = 0x9E3779B9u + static_cast<uint32_t>(start);
                for (int32_t round = 0; round < 3; ++round)
                    for (int32_t n : widths)
                        put(value = value * 2654435761u + 1u, n);
            };
            engine.bit_channels[0].buffer = expected.data();
            engine.bit_channels[0].bit_position = start;
            run([&](uint32_t v, int32_t n) { bitchan_write(engine, 0, v, n); });
            const int32_t end = engine.bit_channels[0].bit_position;

            engine.bit_channels[0].buffer = buffer.data();
            engine.bit_channels[0].bit_position = start;
            {
                FieldWriter out(engine);
                ASSERT_TRUE(out.usable());
                run([&](uint32_t v, int32_t n) { out.put(v, n); });
            }
            EXPECT_EQ(buffer, expected) << "run from bit " << start;
            EXPECT_EQ(engine.bit_channels[0].bit_position, end);
        }
    }
}

// A run that starts where the payload ends (a frame whose last record filled it exactly) touches
// no byte past it: the frame buffer may end there (AddressSanitizer sees any such read).
TEST_F(BitWriter, FieldWriterAtTheEndOfThePayloadTouchesNothingBeyond) {
    std::vector<uint8_t> payload(buffer.size(), 0x5A);
    ASSERT_EQ(bitchan_attach(engine, 0, payload.data()), 0);
    engine.bit_channels[0].bit_position = static_cast<int32_t>(8 * payload.size());
    {
        FieldWriter out(engine);
        ASSERT_TRUE(out.usable());
        out.put(0, 0);
    }
    EXPECT_EQ(engine.bit_channels[0].bit_position, static_cast<int32_t>(8 * payload.size()));
}

TEST_F(BitWriter, FieldWriterOfARefusedChannelWritesNothing) {
    engine.bit_channels[0].direction = kBitRead;
    {
        FieldWriter out(engine);
        EXPECT_FALSE(out.usable());
    }
    engine_release(engine);
    {
        FieldWriter out(engine);
        EXPECT_FALSE(out.usable());
    }
    ASSERT_TRUE(configure("KWA16V6")); // open, but no frame attached
    FieldWriter out(engine);
    EXPECT_FALSE(out.usable());
}

} // namespace
