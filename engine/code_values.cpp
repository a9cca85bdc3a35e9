// The quantiser scales of a mode and the value each received code stands for under them: the
// level of a peak amplitude code, the angle of a phase code and the level of a group magnitude
// code.
#include <cmath>

#include "engine/shared_dsp.h"

namespace {

// The low-rate modes spend their 3 amplitude bits on the upper part of the scale:
// 0..7 stand for 0, 2, 4, 6, 7, 8, 9, 10.
uint32_t low_rate_amplitude(uint32_t code) {
    if (code <= 2) return code * 2;
    return code + 3;
}

} // namespace

CodeScales code_scales(const ModeInfo& mode) {
    const double full_scale_decades = std::log10(32767.0);
    const QuantiserSet& q = *mode.quantiser;
    return {.peak_amplitude = q.peak_amplitude_levels / full_scale_decades,
            .phase = q.phase_levels / kEnginePi,
            .group_magnitude = q.group_magnitude_levels / full_scale_decades};
}

double peak_code_level(const ModeInfo& mode, const CodeScales& scales, uint32_t code) {
    if (mode.amplitude_codes == AmplitudeCodes::low_rate) code = low_rate_amplitude(code);
    return code == 0 ? 0.0 : std::pow(10.0, code / scales.peak_amplitude);
}

double phase_code_angle(const ModeInfo& mode, const CodeScales& scales, uint32_t code) {
    const QuantiserSet& q = *mode.quantiser;
    if ((code & static_cast<uint32_t>(q.phase_sign_mask)) != 0)
        return -((code & static_cast<uint32_t>(q.phase_magnitude_mask)) / scales.phase);
    return code / scales.phase;
}

double group_code_level(const CodeScales& scales, uint32_t magnitude) {
    return magnitude == 0 ? 0.0 : std::pow(10.0, magnitude / scales.group_magnitude);
}
