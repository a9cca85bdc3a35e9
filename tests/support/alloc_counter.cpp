// Interposes the C allocator (and with it operator new and fftw_malloc) to count allocations
// made by the current thread while an AllocationCounter is alive.
#include "support/alloc_counter.h"

#include <cstdlib>

// The sanitizers bring allocators of their own, which must not be interposed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KW_ALLOC_COUNTER_AVAILABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KW_ALLOC_COUNTER_AVAILABLE 0
#endif
#endif
#ifndef KW_ALLOC_COUNTER_AVAILABLE
#define KW_ALLOC_COUNTER_AVAILABLE 1
#endif

namespace {
thread_local int active_counters = 0;
thread_local std::size_t allocations = 0;

[[maybe_unused]] void note_allocation() {
    if (active_counters > 0) ++allocations;
}
} // namespace

#if KW_ALLOC_COUNTER_AVAILABLE
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    note_allocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    note_allocation();
    return __libc_realloc(p, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note_allocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12; // ENOMEM
    *out = p;
    return 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
}
#endif

AllocationCounter::AllocationCounter() {
    if (active_counters++ == 0) allocations = 0;
}
AllocationCounter::~AllocationCounter() {
    --active_counters;
}
std::size_t AllocationCounter::count() const {
    return allocations;
}
bool AllocationCounter::available() {
    return KW_ALLOC_COUNTER_AVAILABLE != 0;
}
