// The plug-in's entry point: mediastreamer2 loads libmskwcodec.so from its plug-in directory and
// calls libmskwcodec_init, which registers an encoder and a decoder filter for every KW mode.
#include "mediastreamer/filters.h"
#include "mediastreamer/mskwcodec.h"

#include <mediastreamer2/msfactory.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace mskw {

std::optional<kw_mode> mode_of(const MSFilter* filter) {
    kw_mode mode{};
    if (filter == nullptr || filter->desc == nullptr || filter->desc->enc_fmt == nullptr ||
        kw_mode_from_name(filter->desc->enc_fmt, &mode) != KW_OK)
        return std::nullopt;
    return mode;
}

namespace {

// The factory keeps the descriptions' addresses, so they live as long as the process.
struct ModeFilters {
    std::array<char, 32> encoder_name{};
    std::array<char, 32> decoder_name{};
    MSFilterDesc encoder{};
    MSFilterDesc decoder{};
};
std::array<ModeFilters, KW_MODE_COUNT> mode_filters;

} // namespace
} // namespace mskw

extern "C" __attribute__((visibility("default"))) void libmskwcodec_init(MSFactory* factory) {
    for (int m = 0; m < KW_MODE_COUNT; ++m) {
        auto& filters = mskw::mode_filters[static_cast<std::size_t>(m)];
        kw_mode_info info{};
        if (kw_mode_get_info(static_cast<kw_mode>(m), &info) != KW_OK) continue;
        if (filters.encoder.name == nullptr) {
            std::snprintf(filters.encoder_name.data(), filters.encoder_name.size(), "MSKw%sEnc",
                          info.name);
            std::snprintf(filters.decoder_name.data(), filters.decoder_name.size(), "MSKw%sDec",
                          info.name);
            mskw::describe_encoder(filters.encoder, filters.encoder_name.data(), info.name);
            mskw::describe_decoder(filters.decoder, filters.decoder_name.data(), info.name);
        }
        ms_factory_register_filter(factory, &filters.encoder);
        ms_factory_register_filter(factory, &filters.decoder);
    }
    ms_message("mskwcodec: KWA and KWE filters registered (codec library %s)", kw_version_string());
}
