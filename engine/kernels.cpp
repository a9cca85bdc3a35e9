// The choice of kernels made with each encoder and decoder: the processor's features, unless the
// environment forces the plain kernels (to check that both give the same bytes, or to rule the
// vector kernels out).
#include "engine/kernels.h"

#include <cstdlib>
#include <cstring>

bool plain_kernels_forced() {
    const char* value = std::getenv("KW_FORCE_PLAIN_KERNELS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

KernelSet choose_kernels() {
    KernelSet kernels;
    if (plain_kernels_forced()) return kernels;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    kernels.avx = __builtin_cpu_supports("avx") != 0;
#endif
#if defined(__SSE2__)
    kernels.sse2 = true;
#endif
    return kernels;
}
