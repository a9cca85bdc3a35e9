// pjsua set up as the gateway needs it: no worker threads (the main loop polls SIP and RTP), a
// conference bridge at the link mode's rate and frame time clocked by the null sound device, one
// UDP transport and one account per side, and the KW codecs registered with the link's mode first.
#pragma once

#include "gateway/gateway.h"

#include <string>

namespace kwgate {

// Starts pjsua for the gateway; the reason it cannot, or an empty string. `usage_error` is set
// when the reason is in the settings (an unknown fallback codec, a 3D mode without its response).
std::string start_user_agent(Gateway& gateway, bool& usage_error);

} // namespace kwgate
