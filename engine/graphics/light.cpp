#include "engine/graphics/light.h"

#include "engine/core/list.h"

namespace {

// A light: its rendering-library light and frame and the engine frame it
// follows (three words).
constexpr uint32_t kLightRecordBytes = 3 * sizeof(void*);

// Engine session: Light_Open .. Light_Close.
ObjectList* g_lights;

} // namespace

void Light_Open()
{
    Light_Close();
    g_lights = List_Create(kLightRecordBytes, alignof(void*));
}

void Light_Close()
{
    List_Destroy(&g_lights);
}
