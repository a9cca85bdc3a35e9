// The decoder's state, one small record per stage: the code tables of the spectrum rebuild, the
// synthesis, the output filters, the spatial response and the KWE concealment's copy, with the
// mode's row and what is derived from it once per object.
#pragma once

#include <array>
#include <cstdint>

#include "engine/shared_dsp.h"
#include "spatial/spatial.h"

// The value of each code below kCodeTableSize, built with the mode from the very expressions the
// rebuild would otherwise evaluate per item: the level of a peak amplitude code, cos and sin of
// the angle of a phase code, and the level of a group magnitude code (without its sign flag).
struct CodeTables {
    std::array<double, kCodeTableSize> peak_level{};
    std::array<double, kCodeTableSize> phase_cos{};
    std::array<double, kCodeTableSize> phase_sin{};
    std::array<double, kCodeTableSize> group_value{};
};

// Synthesis: the rebuilt spectrum (spectrum_bins), the transform output and samples (fft_size),
// the window and the windowed tail kept for the next frame (overlap).
struct Synthesis {
    ComplexArray spectrum;
    FftwArray<double> output;
    FftwArray<double> window;
    FftwArray<double> tail;
    fftw_plan inverse_plan = nullptr; // the process-wide plan of the mode's length
};

// The post-filters of the 8 kHz modes: the output FIR's response and the one-pole low-pass.
struct OutputFilters {
    ComplexArray fir;
    double lowpass_b0 = 0.0;
    double lowpass_a1 = 0.0;
    double lowpass_state = 0.0;
};

// KWE: the raw transform output of the last received frame, replayed for a lost one, and the
// frames lost in a row since (at most the mode's mute_after).
struct KweConcealment {
    FftwArray<double> saved;
    uint32_t lost_count = 0;
};

// KWA: what a lost frame is rebuilt from. The transform outputs of the last two frames the
// synthesis made (the newest at `latest`), from which a loss takes the spectrum and the phase
// step of every bin; the spectrum it continues from loss to loss, and how many frames in a row
// it has stood in for. The inverse transform destroys its input, so each concealed frame's
// spectrum goes to it as a copy of its own, leaving the synthesis record alone.
struct KwaConcealment {
    std::array<FftwArray<double>, 2> history;
    int latest = 0;
    int frames_in_history = 0;    // consecutive decoded frames held, at most 2
    ComplexArray spectrum;        // the continued spectrum, faded, in the scale the synthesis takes
    ComplexArray phase_step;      // per bin, the unit rotation from one frame to the next
    ComplexArray older_spectrum;  // the spectrum of the older frame, while the step is measured
    ComplexArray transform_input; // the concealed frame's spectrum, for the inverse transform
    fftw_plan forward_plan = nullptr; // the process-wide plan of the mode's length
    uint32_t lost_count = 0;
};

struct DecoderState {
    const ModeInfo* mode = nullptr; // the mode's row; null until configured
    bool ready = false;
    CodeScales scales;
    Kernels kernels; // chosen with the object
    CodeTables tables;
    Synthesis synthesis;
    OutputFilters filters;
    SpatialResponse spatial;
    KweConcealment kwe_conceal;
    KwaConcealment kwa_conceal;
};

// Configures a decoder for a mode (buffers, plan, filters, window, code tables); the 3D response
// is set up afterwards (spatial/spatial.h). KW_OK, or the kw_status of what failed; on failure
// the state is left empty.
int decoder_init(DecoderState& decoder, const ModeInfo& mode);
// The same with the buffers taken from source (a carved block, see engine/buffer_source.h).
int decoder_init(DecoderState& decoder, const ModeInfo& mode, BufferSource& source);
// The bytes the mode's buffers take when carved from one block (without the 3D response).
std::size_t decoder_buffer_bytes(const ModeInfo& mode);
// Frees everything and leaves the state empty, as a new one; harmless twice.
void decoder_release(DecoderState& decoder);
// Clears the overlap tail (also when a KWE silent frame restarts the signal).
void overlap_reset(const ModeInfo& mode, Synthesis& synthesis);
void lowpass_reset(const ModeInfo& mode, OutputFilters& filters);
