#include "game/race/pending.h"

#include <cstdio>
#include <cstring>

#include "engine/core/file.h"
#include "engine/core/state.h"
#include "engine/core/string.h"

namespace {

constexpr int32_t kMaxCallbacks = 64;

struct Callback {
    uint32_t hash;
    PendingCallback fn;
};

// Process lifetime; emptied by Pending_Reset.
struct Pending {
    PendingLog log;
    Callback callbacks[kMaxCallbacks];
    int32_t fonts;   // stand-in font records handed out and not released
    int32_t frames;
    int32_t world;
    int32_t builtIn;
} g_pending;

// Stand-in handles: distinct non-null addresses.
int32_t g_handles[4];

AppState* StayOnTop(AppState* state, float)
{
    return state;
}

AppState* CreateIdleState()
{
    AppState* state = State_Create();
    if (state != nullptr) State_SetUpdate(state, StayOnTop);
    return state;
}

} // namespace

void Pending_ViInit()
{
    ++g_pending.log.viInits;
}

void Pending_RegisterCallback(const char* name, PendingCallback callback)
{
    const uint32_t hash = String_Hash(name, 1, 1);
    for (Callback& c : g_pending.callbacks) {
        if (c.hash == hash || c.hash == 0) {
            if (c.hash == 0) ++g_pending.log.callbacks;
            c = Callback{hash, callback};
            return;
        }
    }
}

PendingCallback Pending_FindCallback(const char* name)
{
    const uint32_t hash = String_Hash(name, 1, 1);
    for (const Callback& c : g_pending.callbacks)
        if (c.hash == hash && hash != 0) return c.fn;
    return nullptr;
}

void Pending_SetElementState(void* element, int32_t state)
{
    if (element != nullptr) static_cast<PendingElement*>(element)->state = state;
}

void* Pending_LoadFont(const char* path)
{
    if (path == nullptr || !File_Exists(path)) return nullptr;
    ++g_pending.log.fontsLoaded;
    return &g_handles[0];
}

void* Pending_BuiltInFont()
{
    return &g_handles[1];
}

void Pending_ReleaseFont(void** font)
{
    if (font == nullptr || *font == nullptr) return;
    if (*font == &g_handles[0]) ++g_pending.log.fontsReleased;
    *font = nullptr;
}

void* Pending_CreateFrame(void*)
{
    ++g_pending.log.framesCreated;
    return &g_handles[2];
}

void Pending_DestroyFrame(void** frame)
{
    if (frame == nullptr || *frame == nullptr) return;
    ++g_pending.log.framesDestroyed;
    *frame = nullptr;
}

void Pending_SetScreenMetric(float x, float y, float width, float height)
{
    const float m[4] = {x, y, width, height};
    std::memcpy(g_pending.log.metric, m, sizeof m);
}

void Pending_StartPhysics()
{
    ++g_pending.log.physicsStarts;
}

void* Pending_CreatePhysicsWorld(int32_t bodies, int32_t addedBodies, int32_t geometries, int32_t vehicles)
{
    const int32_t sizes[4] = {bodies, addedBodies, geometries, vehicles};
    std::memcpy(g_pending.log.worldSizes, sizes, sizeof sizes);
    ++g_pending.log.worldsCreated;
    return &g_handles[3];
}

void Pending_DestroyPhysicsWorld(void** world)
{
    if (world == nullptr || *world == nullptr) return;
    ++g_pending.log.worldsDestroyed;
    *world = nullptr;
}

void Pending_FreePhysicsMemory()
{
}

void Pending_ShutdownPhysics()
{
}

void Pending_StartPickList()
{
    ++g_pending.log.pickListStarts;
}

void Pending_StopPickList()
{
    ++g_pending.log.pickListStops;
}

void Pending_ReserveList(const char* name, int32_t count)
{
    PendingLog& log = g_pending.log;
    if (log.reservations < 12) {
        std::snprintf(log.reserved[log.reservations], sizeof log.reserved[0], "%s", name);
        log.reservedCounts[log.reservations] = count;
    }
    ++log.reservations;
}

void Pending_InitPads()
{
    ++g_pending.log.padInits;
}

void Pending_LoadLiquidConfig(const char* name)
{
    std::snprintf(g_pending.log.liquidConfig, sizeof g_pending.log.liquidConfig, "%s", name);
}

void Pending_BeginLoadingScreen(int32_t type)
{
    g_pending.log.loadingType = type;
}

void Pending_ShowBackground(int32_t index, int32_t forced)
{
    g_pending.log.background = index;
    g_pending.log.backgroundForced = forced;
}

AppState* Pending_CreateFrontEnd()
{
    ++g_pending.log.frontEndsCreated;
    return CreateIdleState();
}

AppState* Pending_CreateRace()
{
    ++g_pending.log.racesCreated;
    return CreateIdleState();
}

const PendingLog* Pending_GetLog()
{
    return &g_pending.log;
}

void Pending_Reset()
{
    g_pending = Pending{};
}
