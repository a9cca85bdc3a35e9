// The value each received code stands for, as the quantiser constants of the configured mode
// define it: the level of a peak amplitude code, the angle of a phase code and the level of a
// group magnitude code; and the per-mode tables of them that a decoding engine keeps.
#include <cmath>

#include "engine/engine_state.h"

namespace {

// The low-rate modes spend their 3 amplitude bits on the upper part of the scale:
// 0..7 stand for 0, 2, 4, 6, 7, 8, 9, 10.
uint32_t low_rate_amplitude(uint32_t code) {
    if (code <= 2) return code * 2;
    return code + 3;
}

} // namespace

double peak_code_level(const EngineState& engine, uint32_t code) {
    if (engine.mode->amplitude_codes == AmplitudeCodes::low_rate) code = low_rate_amplitude(code);
    return code == 0 ? 0.0 : std::pow(10.0, code / engine.peak_amplitude_scale);
}

double phase_code_angle(const EngineState& engine, uint32_t code) {
    if ((code & static_cast<uint32_t>(engine.mode->quantiser->phase_sign_mask)) != 0) {
        return -((code & static_cast<uint32_t>(engine.mode->quantiser->phase_magnitude_mask)) /
                 engine.phase_scale);
    }
    return code / engine.phase_scale;
}

double group_code_level(const EngineState& engine, uint32_t magnitude) {
    return magnitude == 0 ? 0.0 : std::pow(10.0, magnitude / engine.group_magnitude_scale);
}

void build_code_tables(EngineState& engine) {
    for (uint32_t code = 0; code < kCodeTableSize; ++code) {
        engine.peak_level_table[code] = peak_code_level(engine, code);
        const double angle = phase_code_angle(engine, code);
        engine.phase_cos_table[code] = std::cos(angle);
        engine.phase_sin_table[code] = std::sin(angle);
        engine.group_level_table[code] = group_code_level(engine, code);
    }
}
