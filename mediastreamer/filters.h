// The two filter descriptions each KW mode registers, and what the encoder and the decoder share:
// the mode a filter was made for comes from its description's encoding name.
#pragma once

#include <kwcodec/kwcodec.h>
#include <mediastreamer2/msfilter.h>

#include <optional>

namespace mskw {

// The mode whose encoding name the filter's description carries.
std::optional<kw_mode> mode_of(const MSFilter* filter);

// The most frames a KWA packet may carry (the default maxptime of the payload format).
constexpr unsigned kMaxFramesPerPacket = 16;

// Fills a description for one mode; name and text must outlive the registration.
void describe_encoder(MSFilterDesc& desc, const char* name, const char* encoding_name);
void describe_decoder(MSFilterDesc& desc, const char* name, const char* encoding_name);

} // namespace mskw
