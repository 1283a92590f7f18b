#include "render/core/error.h"

#include "render/core/engine.h"

namespace {

constexpr GrError kNoError = {0, grERRORNONE};

// The record lives in the engine's plugin data while the error module is open
// (between engine start and stop).  Errors raised outside that span, during
// Init, Open or registration, go to this process-lifetime record instead of
// past the end of the fixed engine record.
GrError outsideEngine = kNoError;
std::int32_t moduleOffset = -1;
int openCount = 0;

GrError* Current()
{
    if (openCount > 0 && moduleOffset >= 0) {
        return reinterpret_cast<GrError*>(reinterpret_cast<std::uint8_t*>(grEngineInstance) + moduleOffset);
    }
    return &outsideEngine;
}

bool IsPending(const GrError* e) { return !(e->pluginID == kNoError.pluginID && e->errorCode == kNoError.errorCode); }

} // namespace

GrError* GrErrorSet(GrError* error)
{
    GrError* record = Current();
    if (!IsPending(record)) {
        record->pluginID = (error->errorCode < 0) ? 0 : error->pluginID;
        record->errorCode = error->errorCode;
    }
    return error;
}

GrError* GrErrorGet(GrError* error)
{
    GrError* record = Current();
    *error = *record;
    *record = kNoError;
    return error;
}

void GrErrorRecord(std::int32_t code)
{
    GrError error = {1, code};
    GrErrorSet(&error);
}

void* GrErrorModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    moduleOffset = offset;
    outsideEngine = kNoError;
    *reinterpret_cast<GrError*>(static_cast<std::uint8_t*>(instance) + offset) = kNoError;
    ++openCount;
    return instance;
}

void* GrErrorModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    // Keep an error raised while the engine stopped (or failed to start).
    const auto* record = reinterpret_cast<const GrError*>(static_cast<std::uint8_t*>(instance) + offset);
    if (IsPending(record) && !IsPending(&outsideEngine)) {
        outsideEngine = *record;
    }
    --openCount;
    return instance;
}
