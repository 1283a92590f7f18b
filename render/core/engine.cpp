#include "render/core/engine.h"

#include "render/core/core_local.h"

// Process lifetime: the fixed record the engine pointer rests on outside
// Open..Close.  It starts with the runtime's memory functions and the free
// lists' own entry functions so free lists work before GrEngineInit.
namespace {
constexpr GrEngineInstance InitialStaticRecord()
{
    GrEngineInstance record{};
    record.memoryFuncs = grDefaultMemoryFunctions;
    record.freeListEntryAlloc = GrFreeListEntryAllocDefault;
    record.freeListEntryFree = GrFreeListEntryFreeDefault;
    return record;
}
} // namespace

constinit GrEngineInstance grStaticEngineInstance = InitialStaticRecord();
GrEngineInstance* grEngineInstance = &grStaticEngineInstance;
