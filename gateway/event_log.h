// The lines an operator reads: one per call event and one at start-up and shut-down, each with
// the UTC time, on standard output, written whole and flushed at once.
#pragma once

#include <string>

namespace kwgate {

void log_event(const std::string& text);

} // namespace kwgate
