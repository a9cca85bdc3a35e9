// The public interface's refusals as a C caller meets them: any int where a mode is expected
// (C lets every int through an enum parameter) is an unknown mode and never undefined behaviour
// in the library, and a refused creation leaves the caller's handle null.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "kwcodec/kwcodec.h"

namespace {

TEST(InterfaceRefusals, AnyIntThatIsNoModeIsAnUnknownMode) {
    // Built with clang's UndefinedBehaviorSanitizer (as the fuzz targets are), a load of a kw_mode
    // outside the type's range stops the run; gcc's does not check it.
    for (const int number : {-1, static_cast<int>(KW_MODE_COUNT), 30583, INT_MIN, INT_MAX}) {
        const auto mode = static_cast<kw_mode>(number);
        kw_encoder* encoder = nullptr;
        kw_decoder* decoder = nullptr;
        kw_mode_info info{};
        const int16_t response[] = {1000};
        EXPECT_EQ(kw_encoder_create(mode, &encoder), KW_ERR_UNKNOWN_MODE) << number;
        EXPECT_EQ(kw_decoder_create(mode, nullptr, &decoder), KW_ERR_UNKNOWN_MODE) << number;
        EXPECT_EQ(kw_decoder_create_with_hrir(mode, response, 1, &decoder), KW_ERR_UNKNOWN_MODE)
            << number;
        EXPECT_EQ(encoder, nullptr);
        EXPECT_EQ(decoder, nullptr);
        EXPECT_EQ(kw_mode_get_info(mode, &info), KW_ERR_UNKNOWN_MODE) << number;
        EXPECT_EQ(kw_mode_samples_per_frame(mode) + kw_mode_bytes_per_frame(mode) +
                      kw_mode_sample_rate(mode) + kw_mode_bit_rate(mode),
                  0u)
            << number;
    }
}

TEST(InterfaceRefusals, RefusedDecoderCreationNullsTheHandle) {
    // A null response with a length, for a mode that needs a response and for one that does not.
    for (const kw_mode mode : {KW_MODE_KWA48V63D, KW_MODE_KWAV6}) {
        int placeholder = 0;
        auto* decoder = reinterpret_cast<kw_decoder*>(&placeholder);
        EXPECT_EQ(kw_decoder_create_with_hrir(mode, nullptr, 9, &decoder), KW_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(decoder, nullptr) << mode;
    }
}

} // namespace
