#include "engine/graphics/anim.h"

#include "engine/core/list.h"

namespace {

constexpr uint32_t kControllerRecordBytes = 96;

// Engine session: Anim_Open .. Anim_Close.
ObjectList* g_controllers;

} // namespace

void Anim_Open()
{
    Anim_Close();
    g_controllers = List_Create(kControllerRecordBytes, 4);
}

void Anim_Close()
{
    List_Destroy(&g_controllers);
}
