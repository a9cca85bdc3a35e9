// Counts the heap allocations this thread makes while a counter is alive, so tests can prove
// that a per-frame path allocates nothing. Not available in sanitizer builds, whose runtime
// owns malloc: tests then skip.
#pragma once

#include <cstddef>

class AllocationCounter {
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations (malloc, calloc, realloc, aligned allocations, operator new) seen so far.
    std::size_t count() const;
    static bool available();
};
