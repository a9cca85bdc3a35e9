// The analysis and synthesis window of a mode: sine ramps of the overlap's length around a flat
// middle, the same for the encoder and the decoder.
#include <cmath>

#include "engine/shared_dsp.h"

void fill_window(const ModeInfo& mode, double* w) {
    const int32_t n = mode.fft_size();
    const int32_t r = mode.overlap;
    for (int32_t i = 0; i < n; ++i) {
        if (i < r)
            w[i] = std::sin((i + 0.5) * kEnginePi / (2.0 * r));
        else if (i < n - r)
            w[i] = 1.0;
        else
            w[i] = std::sin((n - i - 0.5) * kEnginePi / (2.0 * r));
    }
}
