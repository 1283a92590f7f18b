#include "engine/graphics/liquid.h"

#include "engine/core/namedlist.h"

namespace {

// Engine session: Liquid_Init .. Liquid_Close.
NamedList* g_liquids;

} // namespace

void Liquid_Init()
{
    Liquid_Close();
    g_liquids = NamedList_Create();
}

void Liquid_Close()
{
    NamedList_Destroy(&g_liquids);
}
