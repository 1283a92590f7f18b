#pragma once
// A memory-function table for tests: counts live blocks and can be told to
// fail the n-th allocation from now.

#include <cstddef>

#include "render/core/freelist.h"

struct TestMemory {
    long live = 0;           // blocks handed out and not yet freed
    long allocations = 0;    // successful malloc/realloc(null)/calloc calls
    long failAfter = -1;     // allocations still allowed before failing; -1 never fails
    std::size_t largest = 0; // largest single request seen
};

extern TestMemory testMemory;
extern const GrMemoryFunctions testMemoryFunctions;

// Resets the counters (and the failure countdown).
void ResetTestMemory();

// True when the build runs under AddressSanitizer, whose manual poisoning the
// rendering library's pools use for the memory they hold but have not handed
// out.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif
