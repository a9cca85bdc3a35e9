// A progress line for long runs on a terminal: "kwdec: 754.2 s of 3600.0 s", rewritten in place
// on standard error a few times a second, and nothing at all when standard error is not a
// terminal (a log file or a pipe gets the results only).
#pragma once

#include <chrono>
#include <optional>

class ProgressLine {
  public:
    // program names the line; shown only when standard error is a terminal.
    explicit ProgressLine(const char* program);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Seconds of audio done, out of total when it is known.
    void update(double seconds_done, std::optional<double> seconds_total);
    // Clears the line, so that what follows starts on a clean line.
    void clear();

  private:
    const char* program_;
    bool shown_ = false;   // the terminal shows a line to clear
    bool enabled_ = false; // standard error is a terminal
    std::chrono::steady_clock::time_point next_update_{};
};
