// The progress line: written with a carriage return and no line feed, at most every quarter of
// a second, and cleared with blanks when the run ends.
#include "app/progress_line.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr auto kUpdateInterval = std::chrono::milliseconds(250);
constexpr int kLineWidth = 60;

} // namespace

ProgressLine::ProgressLine(const char* program)
    : program_(program), enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
    clear();
}

void ProgressLine::update(double seconds_done, std::optional<double> seconds_total) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_update_) return;
    next_update_ = now + kUpdateInterval;
    // The cursor goes back to the start of the line after the text, so that a message printed
    // before the line is cleared (an error in the middle of a run) writes over it.
    if (seconds_total) {
        std::fprintf(stderr, "%s: %.1f s of %.1f s\r", program_, seconds_done, *seconds_total);
    } else {
        std::fprintf(stderr, "%s: %.1f s\r", program_, seconds_done);
    }
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    std::fprintf(stderr, "%*s\r", kLineWidth, "");
    std::fflush(stderr);
    shown_ = false;
}
