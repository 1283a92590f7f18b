/*
 * Wraps the C heap in a function table that counts blocks in testMemory and fails on demand.
 * Calloc and a Realloc of null go through Malloc, so new blocks are counted in one place.
 */
#include "tests/render/core/test_memory.h"

#include <cstdlib>
#include <cstring>

TestMemory testMemory;

namespace {

bool MayAllocate()
{
    if (testMemory.failAfter == 0) {
        return false;
    }
    // With failAfter at 2, two requests pass and later ones fail, as the count stays at 0.
    if (testMemory.failAfter > 0) {
        --testMemory.failAfter;
    }
    return true;
}

void* Malloc(std::size_t size)
{
    if (size > testMemory.largest) {
        testMemory.largest = size;
    }
    if (!MayAllocate()) {
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure.
    void* p = std::malloc(size ? size : 1);
    ++testMemory.live;
    ++testMemory.allocations;
    return p;
}

void Free(void* p)
{
    if (p) {
        --testMemory.live;
        std::free(p);
    }
}

void* Realloc(void* p, std::size_t size)
{
    if (!p) {
        return Malloc(size);
    }
    if (size > testMemory.largest) {
        testMemory.largest = size;
    }
    if (!MayAllocate()) {
        return nullptr;
    }
    return std::realloc(p, size ? size : 1);
}

void* Calloc(std::size_t count, std::size_t size)
{
    void* p = Malloc(count * size);
    if (p) {
        std::memset(p, 0, count * size);
    }
    return p;
}

} // namespace

const GrMemoryFunctions testMemoryFunctions = {Malloc, Free, Realloc, Calloc};

void ResetTestMemory() { testMemory = TestMemory{}; }
