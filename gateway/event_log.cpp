// The lines an operator reads: one per call event and one at start-up and shut-down, each with
// the UTC time, on standard output, written whole and flushed at once.
#include "gateway/event_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kwgate {

void log_event(const std::string& text) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::printf("%s.%03dZ kwgate: %s\n", stamp, static_cast<int>(millis), text.c_str());
    std::fflush(stdout);
}

} // namespace kwgate
