#include "engine/interface/viserialise.h"

#include "engine/core/mem.h"
#include "engine/interface/viglobals.h"

ViSerialise* ViSerialise_Create()
{
    if (!ViGlobals_Get())
        return nullptr;
    auto* s = static_cast<ViSerialise*>(Mem_CallocAligned(sizeof(ViSerialise), 8));
    if (!s)
        return nullptr;
    s->tag = ViGlobals_GetSerialiseTag();
    s->mode = kViModeNone;
    return s;
}

void ViSerialise_Destroy(ViSerialise** serialise)
{
    if (!serialise)
        return;
    Mem_Free(*serialise);
    *serialise = nullptr;
}

int32_t ViSerialise_ModeFromName(const char* text)
{
    const ViGlobals* vi = ViGlobals_Get();
    return vi ? ViGlobals_FindName(vi->serialiseModeNames, kViSerialiseModeCount, text) : -1;
}
