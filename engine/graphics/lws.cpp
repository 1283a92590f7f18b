#include "engine/graphics/lws.h"

#include "engine/core/namedlist.h"

namespace {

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
    g_lws.scenes = List_Create(sizeof(LwsScene), 8);
    g_lws.shared = NamedList_Create();
}

void Lws_Close()
{
    Lws_DestroyAll();
    NamedList_Destroy(&g_lws.shared);
    List_Destroy(&g_lws.scenes);
}

void Lws_DestroyAll() {}
ObjectList* Lws_GetPool() { return g_lws.scenes; }
ObjectList* Lws_GetSharedTable() { return g_lws.shared; }
LwsScene* Lws_Load(const char*, Frame*, uint32_t) { return nullptr; }
LwsScene* Lws_Instantiate(LwsScene*, Frame*) { return nullptr; }
void Lws_Destroy(LwsScene** scene) { if (scene) *scene = nullptr; }
Frame* Lws_FindObjectNumbered(LwsScene*, const char*, int32_t) { return nullptr; }
int32_t Lws_SetTime(LwsScene*, float) { return 0; }
int32_t Lws_Advance(LwsScene*, float) { return 0; }
float Lws_GetTime(const LwsScene* scene) { return scene ? scene->currentTime : 0.0f; }
float Lws_GetLength(const LwsScene* scene) { return scene ? scene->length : 0.0f; }
void Lws_SetTimeToKey(LwsScene*, uint32_t) {}
Frame* Lws_GetCamera(LwsScene*, uint32_t, float*) { return nullptr; }
void Lws_BuildItemMatrix(Matrix4* out, const LwsKey*, const float*, const float*) { Maths_Matrix4Identity(out); }
int32_t Lws_WriteCache(LwsScene*, const char*, const uint32_t*) { return 0; }
int32_t Lws_ReadCache(LwsScene*, const char*, uint32_t**) { return 0; }
int32_t Lws_ParseText(LwsScene*, const char*, size_t) { return 0; }
uint8_t* Lws_EncodeCache(const LwsScene*, uint32_t* size) { if (size) *size = 0; return nullptr; }
int32_t Lws_DecodeCache(LwsScene*, const uint8_t*, size_t) { return 0; }
void Lws_FreeParsed(LwsScene*) {}
