/*
 * Keeps a kart record around either a raycast vehicle or a plain frame. Creation settles which
 * one, and stepping, resetting and destroying branch on whether the vehicle pointer is null, so
 * that pointer must not change while the kart lives.
 */
#include "game/race/pending.h"

#include <cstring>

#include "engine/core/mem.h"
#include "engine/graphics/frame.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhraycastvehicle.h"

PendingKart* Pending_CreateKart(const char* vehicleName, VhWorld* world, Frame* parent, int32_t computer)
{
    auto* kart = static_cast<PendingKart*>(Mem_CallocAligned(sizeof(PendingKart), 16));
    if (kart == nullptr) return nullptr;
    // A null or "NONE" name skips the vehicle build, and the kart then gets a plain frame under
    // the parent.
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
    // A vehicle's frame was obtained from the vehicle, so only a plain frame is destroyed on its
    // own.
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
        // The pose takes up before forward, while the frame call below takes forward first.
        VhBody_SetPose(chassis, position, up, forward);
        VhBody_ZeroVelocity(chassis);
    } else {
        Frame_SetOrientation(kart->frame, forward, up);
        Frame_SetPosition(kart->frame, position);
    }
    // Score, points and hit counts are left as they are.
    kart->laps = 0;
    kart->routeProgress = 0.0f;
    kart->finished = 0;
    kart->health = 100.0f;
    kart->heldKind = kart->heldLevel = 0;
    kart->exploding = 0;
}
