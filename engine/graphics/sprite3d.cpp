#include "engine/graphics/sprite3d.h"

#include "engine/core/namedlist.h"

namespace {

constexpr uint32_t kSpriteRecordBytes = 40;

// Engine session: Sprite3d_Init .. Sprite3d_Shutdown.
struct Sprite3dModule {
    ObjectList* sprites;
    NamedList* names;
};

Sprite3dModule g_sprite3d;

} // namespace

void Sprite3d_Init()
{
    Sprite3d_Shutdown();
    g_sprite3d.sprites = List_Create(kSpriteRecordBytes, 4);
    g_sprite3d.names = NamedList_Create();
}

void Sprite3d_Shutdown()
{
    NamedList_Destroy(&g_sprite3d.names);
    List_Destroy(&g_sprite3d.sprites);
}

void Sprite3d_ResetFrame()
{
}
