// Which kernels the per-frame paths run, chosen once when an encoder or a decoder is made: the
// vector kernels the processor has, or the plain ones when KW_FORCE_PLAIN_KERNELS=1 is in the
// environment at that moment. Every vector kernel computes exactly what its plain one does.
#pragma once

struct KernelSet {
    bool avx = false;  // four doubles at once (plain AVX: no fused multiply-add)
    bool sse2 = false; // blocks of 16-bit samples and byte flags, the 16-bit conversion
};

// The vector kernels of this processor, or none when plain ones are forced.
KernelSet choose_kernels();
// Whether the environment asks for the plain kernels (KW_FORCE_PLAIN_KERNELS=1).
bool plain_kernels_forced();
