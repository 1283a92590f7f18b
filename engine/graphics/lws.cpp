#include "engine/graphics/lws.h"

#include "engine/core/namedlist.h"

namespace {

constexpr uint32_t kSceneRecordBytes = 124;

// Engine session: Lws_Open .. Lws_Close.
struct LwsModule {
    ObjectList* scenes;
    NamedList* shared;
};

LwsModule g_lws;

} // namespace

void Lws_Open()
{
    Lws_Close();
    g_lws.scenes = List_Create(kSceneRecordBytes, 4);
    g_lws.shared = NamedList_Create();
}

void Lws_Close()
{
    NamedList_Destroy(&g_lws.shared);
    List_Destroy(&g_lws.scenes);
}
