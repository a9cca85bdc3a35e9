// The usage text of the driver, written for --help and when the argument count is wrong. Every
// line but the empty ones and " where:" is padded with blanks to 77 characters.
#include "app/usage.h"

#include <cstdio>

namespace {

struct UsageLine {
    const char* text;
    bool padded;
};

constexpr UsageLine kUsageLines[] = {
    {" test", true},
    {"", true},
    {" PURPOSE:", true},
    {"  Encode input WAV with a codec, and decode the result to another WAV", true},
    {"", false},
    {"", false},
    {" USAGE:", true},
    {"  test codec input.wav output.wav", true},
    {"", false},
    {"", false},
    {" where:", false},
    {"  codec         Set the codec name.", true},
    {"  input.wav     Set the input WAV filename.", true},
    {"  output.wav    Set the output WAV filename.", true},
    {"", false},
    {"  codec name = kwev6   for KWE 8 kHz sampling rate", true},
    {"  codec name = kwav6   for KWA 8 kHz sampling rate", true},
    {"", false},
    {"  codec name = kwa16v6hq for KWA 16 kHz sampling rate and high quality", true},
    {"  codec name = kwa48v6hq for KWA 48 kHz sampling rate and high quality", true},
    {"", false},
    {"  codec name = kwa48v63d   for KWA 48 kHz sampling rate and 3D audio suport", true},
    {"  codec name = kwa48v6hq3d for KWA 48 kHz sampling rate, high quality and 3D", true},
    {"", false},
    {"  codec name = kwa8v6  for KWA  8 kHz sampling rate", true},
    {"  codec name = kwa16v6 for KWA 16 kHz sampling rate", true},
    {"  codec name = kwa32v6 for KWA 32 kHz sampling rate", true},
    {"  codec name = kwa48v6 for KWA 48 kHz sampling rate", true},
    {"", false},
    {"  codec name = pcma or pcmu for G711", true},
    {"", false},
    {"  codec name = kwev0ll for KWE 8 kHz sampling rate and additional lossless", true},
    {"  codec name = kwev0cb for KWE 16 kHz sampling rate with codebook", true},
    {"  codec name = kwav0cb for KWA 16 kHz sampling rate with codebook", true},
    {"               If enabled, lossless version is in beta", true},
    {"               If enabled, codebook version is in beta", true},
    {"", false},
    {" For all codecs, mono inputs are mandatory", true},
};

constexpr int kUsageWidth = 77;

} // namespace

void print_usage() {
    for (const UsageLine& line : kUsageLines) {
        if (line.padded) {
            std::printf("%-*s\n", kUsageWidth, line.text);
        } else {
            std::printf("%s\n", line.text);
        }
    }
    // The text ends with an empty line, and the driver adds one more line feed.
    std::printf("\n\n");
}
