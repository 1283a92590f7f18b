#include "game/race/pending.h"

#include <cstdio>
#include <cstring>

#include "engine/core/mem.h"
#include "engine/graphics/frame.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhraycastvehicle.h"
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

} // namespace

void Pending_ViInit() { ++g_pending.log.viInits; }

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

void Pending_StartPhysics() { ++g_pending.log.physicsStarts; }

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

void Pending_FreePhysicsMemory() {}

void Pending_ShutdownPhysics() {}

void Pending_StartPickList() { ++g_pending.log.pickListStarts; }

void Pending_StopPickList() { ++g_pending.log.pickListStops; }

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

PendingKart* Pending_CreateKart(const char* vehicleName, VhWorld* world, Frame* parent, int32_t computer)
{
    auto* kart = static_cast<PendingKart*>(Mem_CallocAligned(sizeof(PendingKart), 16));
    if (kart == nullptr) return nullptr;
    if (world != nullptr && vehicleName != nullptr && vehicleName[0] != 0 && std::strcmp(vehicleName, "NONE") != 0)
        kart->vehicle = VhRaycastVehicle_Create(world, vehicleName, parent, 0, 0);
    kart->frame = kart->vehicle != nullptr ? VhRaycastVehicle_GetFrame(kart->vehicle) : Frame_Create(parent);
    if (kart->frame == nullptr) {
        Pending_DestroyKart(&kart, world);
        return nullptr;
    }
    kart->computer = computer;
    kart->health = 100.0f;
    return kart;
}

void Pending_DestroyKart(PendingKart** kart, VhWorld* world)
{
    if (kart == nullptr || *kart == nullptr) return;
    if ((*kart)->vehicle != nullptr)
        VhRaycastVehicle_Destroy(world, &(*kart)->vehicle);
    else
        Frame_Destroy(&(*kart)->frame);
    Mem_Free(*kart);
    *kart = nullptr;
}

void Pending_StepKart(PendingKart* kart, int32_t full)
{
    if (kart == nullptr) return;
    ++(full ? kart->fullSteps : kart->lightSteps);
    if (kart->vehicle != nullptr) VhRaycastVehicle_ApplyDriverInput(kart->vehicle, 0.0f, 0.0f, kart->hold, 0);
}

void Pending_ResetKart(PendingKart* kart, const GrV3d* position, const GrV3d* forward, const GrV3d* up)
{
    if (kart == nullptr) return;
    if (kart->vehicle != nullptr) {
        VhBody* chassis = VhRaycastVehicle_GetChassisBody(kart->vehicle);
        VhBody_SetPose(chassis, position, up, forward);
        VhBody_ZeroVelocity(chassis);
    } else {
        Frame_SetOrientation(kart->frame, forward, up);
        Frame_SetPosition(kart->frame, position);
    }
    kart->laps = 0;
    kart->routeProgress = 0.0f;
    kart->finished = 0;
    kart->health = 100.0f;
    kart->heldKind = kart->heldLevel = 0;
    kart->exploding = 0;
}

void Pending_PlayAnnouncer(const char* name)
{
    ++g_pending.log.announcements;
    std::snprintf(g_pending.log.lastAnnouncement, sizeof g_pending.log.lastAnnouncement, "%s", name ? name : "");
}

const PendingLog* Pending_GetLog() { return &g_pending.log; }

void Pending_Reset() { g_pending = Pending{}; }
