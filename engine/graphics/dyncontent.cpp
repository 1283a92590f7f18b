#include "engine/graphics/dyncontent.h"

namespace {

// The content service this system has: nothing is ever available.
int32_t ContentAvailable()
{
    return 0;
}

// Process lifetime.
int32_t g_open;

} // namespace

int32_t DynamicContent_Open()
{
    g_open = ContentAvailable() ? 1 : 0;
    return g_open;
}

void DynamicContent_Update(float)
{
    if (!g_open)
        return;
}

void DynamicContent_Close()
{
    g_open = 0;
}
