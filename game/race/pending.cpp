#include "game/race/pending.h"

#include <cstdio>
#include <cstring>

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
} g_pending;

// The stand-in world: a non-null address.
int32_t g_world;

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
    return &g_world;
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

void Pending_LoadLiquidConfig(const char* name)
{
    std::snprintf(g_pending.log.liquidConfig, sizeof g_pending.log.liquidConfig, "%s", name);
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
