// Packet-loss concealment by waveform-similarity overlap-add. Received frames pass through a
// short history (which delays them by the 5 ms joint length); a lost frame repeats the last
// pitch period of that history with a windowed joint and fades to silence over 80 ms.
#include <pjmedia/plc.h>

#include <pj/errno.h>
#include <pj/pool.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

struct pjmedia_plc {
    unsigned samples_per_frame; // N
    unsigned history_size;      // H = 1.5 N: samples kept before the ones handed out next
    unsigned joint_size;        // E = 5 ms (at most N): template, cross-fade and delay length
    unsigned capacity;          // 6 N: enough for H + N + 2E plus one pitch-period repetition
    unsigned fade_length;       // 80 ms: synthetic samples until full mute
    unsigned fade_position;     // counts down from fade_length while concealing
    float* buffer;
    unsigned buffer_len;
    float* rising_window; // rising half of a Hann window, joint_size entries
    bool concealing;      // the previous call was generate
};

namespace {

constexpr unsigned max_clock_rate = 65535;
constexpr unsigned joint_msec = 5;
constexpr unsigned fade_msec = 80;

unsigned samples_in_msec(unsigned clock_rate, unsigned msec) {
    return static_cast<unsigned>(static_cast<unsigned long long>(clock_rate) * msec / 1000);
}

std::span<float> window_of(const pjmedia_plc& plc) {
    return {plc.rising_window, plc.joint_size};
}

void fill_rising_window(std::span<float> window) {
    const double period = 2.0 * static_cast<double>(window.size()) - 1.0;
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / period));
}

pj_int16_t to_sample(float value) {
    const float rounded = std::nearbyint(value);
    return static_cast<pj_int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
}

// Gain of the next synthetic sample; it steps down by 1/fade_length per sample and stays at 0.
float next_fade_gain(pjmedia_plc& plc) {
    const float gain = float(plc.fade_position) / float(plc.fade_length);
    if (plc.fade_position > 0) --plc.fade_position;
    return gain;
}

void drop_oldest(pjmedia_plc& plc, unsigned count) {
    std::copy(plc.buffer + count, plc.buffer + plc.buffer_len, plc.buffer);
    plc.buffer_len -= count;
}

// Hands out the N samples that start H into the buffer, then forgets the oldest N.
void emit_from_history(pjmedia_plc& plc, pj_int16_t* frame, bool fade) {
    const float* source = plc.buffer + plc.history_size;
    for (unsigned i = 0; i < plc.samples_per_frame; ++i) {
        const float gain = fade ? next_fade_gain(plc) : 1.0f;
        frame[i] = to_sample(source[i] * gain);
    }
    drop_oldest(plc, plc.samples_per_frame);
}

// Distance back from the template to the earlier segment that matches it best (largest
// positive correlation; the farthest candidate wins a tie). Falls back to the longest distance.
unsigned best_pitch_distance(const pjmedia_plc& plc, const float* templ) {
    const unsigned shortest = plc.samples_per_frame / 2 + 1;
    const unsigned longest = plc.history_size;
    unsigned best_distance = longest;
    double best_score = 0.0;
    for (unsigned distance = longest; distance >= shortest && distance > 0; --distance) {
        const float* candidate = templ - distance;
        double score = 0.0;
        for (unsigned i = 0; i < plc.joint_size; ++i)
            score += double(templ[i]) * double(candidate[i]);
        if (score > best_score) {
            best_score = score;
            best_distance = distance;
        }
    }
    return best_distance;
}

// Repeats about one pitch period at the end of the buffer: the last E samples are blended into
// the matching earlier segment, and what followed that segment is appended.
void extend_by_pitch_period(pjmedia_plc& plc) {
    float* templ = plc.buffer + plc.buffer_len - plc.joint_size;
    const unsigned distance = best_pitch_distance(plc, templ);
    const float* segment = templ - distance;
    const auto window = window_of(plc);
    const unsigned joint = plc.joint_size;
    for (unsigned i = 0; i < joint; ++i)
        templ[i] = templ[i] * window[joint - 1 - i] + segment[i] * window[i];
    const float* continuation = segment + joint;
    std::copy(continuation, continuation + distance, plc.buffer + plc.buffer_len);
    plc.buffer_len += distance;
}

// First frame after a loss: the synthetic tail keeps fading, the new frame fades in from where
// the fade stopped and is cross-faded over the last E synthetic samples, which it replaces.
void append_after_loss(pjmedia_plc& plc, const pj_int16_t* frame) {
    const unsigned joint = plc.joint_size;
    plc.buffer_len = std::min(plc.buffer_len, plc.history_size + 2 * joint);
    for (float& sample : std::span(plc.buffer + plc.buffer_len - 2 * joint, 2 * joint))
        sample *= next_fade_gain(plc);

    const float start_gain = float(plc.fade_position) / float(plc.fade_length);
    plc.buffer_len -= joint;
    float* dest = plc.buffer + plc.buffer_len;
    for (unsigned i = 0; i < plc.samples_per_frame; ++i) {
        float value = frame[i];
        if (i < joint) {
            const float ramp = float(i) / float(joint);
            const float fade_in = start_gain + (1.0f - start_gain) * ramp;
            value = dest[i] * (1.0f - ramp) + value * fade_in * ramp;
        }
        dest[i] = value;
    }
    plc.buffer_len += plc.samples_per_frame;
    plc.fade_position = plc.fade_length;
    plc.concealing = false;
}

void append_frame(pjmedia_plc& plc, const pj_int16_t* frame) {
    std::copy(frame, frame + plc.samples_per_frame, plc.buffer + plc.buffer_len);
    plc.buffer_len += plc.samples_per_frame;
}

} // namespace

pj_status_t pjmedia_plc_create(pj_pool_t* pool, unsigned clock_rate, unsigned samples_per_frame,
                               unsigned options, pjmedia_plc** p_plc) {
    if (!pool || clock_rate == 0 || samples_per_frame == 0 || !p_plc || options != 0)
        return PJ_EINVAL;
    if (clock_rate > max_clock_rate || samples_per_frame >= clock_rate) return PJ_EINVAL;

    auto* plc = PJ_POOL_ZALLOC_T(pool, pjmedia_plc);
    if (!plc) return PJ_ENOMEM;
    plc->samples_per_frame = samples_per_frame;
    plc->history_size = samples_per_frame * 3 / 2;
    // Very low clock rates would give an empty joint or fade; one sample keeps the maths sound.
    plc->joint_size = std::clamp(samples_in_msec(clock_rate, joint_msec), 1u, samples_per_frame);
    plc->capacity = 6 * samples_per_frame;
    plc->fade_length = std::max(samples_in_msec(clock_rate, fade_msec), 1u);
    plc->fade_position = plc->fade_length;
    plc->buffer = static_cast<float*>(pj_pool_calloc(pool, plc->capacity, sizeof(float)));
    plc->rising_window = static_cast<float*>(pj_pool_calloc(pool, plc->joint_size, sizeof(float)));
    if (!plc->buffer || !plc->rising_window) return PJ_ENOMEM;
    fill_rising_window(window_of(*plc));
    plc->buffer_len = plc->history_size + plc->joint_size;
    *p_plc = plc;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_plc_save(pjmedia_plc* plc, pj_int16_t* frame) {
    if (!plc || !frame) return PJ_EINVAL;
    if (plc->concealing)
        append_after_loss(*plc, frame);
    else
        append_frame(*plc, frame);
    emit_from_history(*plc, frame, false);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_plc_generate(pjmedia_plc* plc, pj_int16_t* frame) {
    if (!plc || !frame) return PJ_EINVAL;
    const unsigned needed = plc->history_size + plc->samples_per_frame + 2 * plc->joint_size;
    while (plc->buffer_len < needed)
        extend_by_pitch_period(*plc);
    emit_from_history(*plc, frame, true);
    plc->concealing = true;
    return PJ_SUCCESS;
}
