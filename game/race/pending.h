// STAND-IN for the kart, which is not built yet; when the kart module lands
// its calls replace these and this file goes.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Frame;
struct Player;
struct VhRaycastVehicle;
struct VhWorld;

// The kart (its game object and kart record, with the driving step): the
// kart's frame, its raycast vehicle when the configuration builds, and the
// values the players and the race read and write. Kart_Create,
// Kart_Destroy, Kart_Update and the kart record's fields replace it.
struct PendingKart {
    VhRaycastVehicle* vehicle; // null when the configuration did not build
    Frame* frame;              // the vehicle frame, or a plain frame without one
    Player* player;
    int32_t computer;
    // Route progress.
    int32_t laps;
    float routeProgress;
    GrV3d routeNode; // position of the current route node
    int32_t finished;
    // Battle values, pickups and results.
    int32_t score;
    float health;
    float secondValue;     // raised to at least 0.2 by a full repair
    int32_t secondCounter; // pickup kind 2
    int32_t itemCounters[4];
    float bonusTime;
    int32_t heldKind, heldLevel;
    int32_t hits; // times hit as the leader
    int32_t bonusPoints, points, placePoints;
    int32_t explosions;
    int32_t exploding;
    float bestLap;
    // Views, lights and boost.
    int32_t viewIndex, inCarView;
    float boostLength;
    int32_t braking, reverseEngaged;
    // Driver input held at the start, vehicle parked.
    int32_t hold, parked;
    int32_t fullSteps, lightSteps; // kart steps run (full, light)
};
// A kart of the vehicle configuration `vehicleName` in `world` under
// `parent` (which stays at the identity); a plain frame stands in for the
// vehicle when the configuration does not build. Null when out of memory.
PendingKart* Pending_CreateKart(const char* vehicleName, VhWorld* world, Frame* parent, int32_t computer);
void Pending_DestroyKart(PendingKart** kart, VhWorld* world);
// The kart's per-player step: full or light.
void Pending_StepKart(PendingKart* kart, int32_t full);
// Puts the kart at a start transform and clears its race values.
void Pending_ResetKart(PendingKart* kart, const GrV3d* position, const GrV3d* forward, const GrV3d* up);
