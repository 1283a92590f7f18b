#pragma once
// Internals shared by the modules of the rendering core; not for other layers.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "render/core/engine.h"

// The runtime's memory functions (calloc built from malloc and a zero fill).
void* GrRuntimeMalloc(std::size_t size);
void GrRuntimeFree(void* memory);
void* GrRuntimeRealloc(void* memory, std::size_t size);
void* GrRuntimeCalloc(std::size_t count, std::size_t size);
inline constexpr GrMemoryFunctions grDefaultMemoryFunctions = {GrRuntimeMalloc, GrRuntimeFree, GrRuntimeRealloc,
                                                               GrRuntimeCalloc};

// The free lists' own entry functions, installed in the engine instance
// unless GrEngineInit asks for the no-free-lists mode.
void* GrFreeListEntryAllocDefault(GrFreeList* freeList);
GrFreeList* GrFreeListEntryFreeDefault(GrFreeList* freeList, void* entry);
// The no-free-lists entry functions: plain malloc and free of one entry.
void* GrFreeListEntryAllocMalloc(GrFreeList* freeList);
GrFreeList* GrFreeListEntryFreeMalloc(GrFreeList* freeList, void* entry);

// Pools (free lists, the resource arena) poison the memory they hold but
// have not handed out, so AddressSanitizer reports a use after free or an
// overrun inside a pool as it does on the heap.  Compiled in only when the
// sanitizer is; elsewhere these cost nothing.
#if defined(__SANITIZE_ADDRESS__)
#define GR_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GR_POISONING 1
#endif
#endif
#ifdef GR_POISONING
#include <sanitizer/asan_interface.h>
inline void GrPoison(const void* memory, std::size_t bytes) { __asan_poison_memory_region(memory, bytes); }
inline void GrUnpoison(const void* memory, std::size_t bytes) { __asan_unpoison_memory_region(memory, bytes); }
#else
inline void GrPoison(const void*, std::size_t) {}
inline void GrUnpoison(const void*, std::size_t) {}
#endif

// The static fixed record the engine pointer rests on outside Open..Close.
extern GrEngineInstance grStaticEngineInstance;

// Invariant check of the Validate functions: stays on in every build that
// compiles them in, and names the failed condition.
#define GR_VALIDATE(cond)                                                                                              \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: %s: invariant failed: %s\n", __FILE__, __LINE__, __func__, #cond);            \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
