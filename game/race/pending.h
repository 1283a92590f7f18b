// STAND-INS for modules the game boot calls that are not built yet: the
// interface library, the 2D toolkit's screen metric, the engine physics
// layer (world, pick list), the liquids and the kart. Each function
// names the call that replaces it; none does more than note that it was
// asked, so that the boot runs end to end and tests can see what it asked
// for. When a real module lands, its calls replace these one by one and
// this file shrinks away.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Frame;
struct Player;
struct VhRaycastVehicle;
struct VhWorld;

// Interface library: Vi_Init, ViCallback_Register, ViElement_SetState.
using PendingCallback = int32_t (*)(char* text, void* element, void* object);
void Pending_ViInit();
void Pending_RegisterCallback(const char* name, PendingCallback callback);
PendingCallback Pending_FindCallback(const char* name);
// The stand-in element is a PendingElement; the state is stored in it.
struct PendingElement {
    int32_t state;
};
void Pending_SetElementState(void* element, int32_t state);

// 2D toolkit: Gt2dDeviceSetMetric.
void Pending_SetScreenMetric(float x, float y, float width, float height);

// Engine physics layer: start, world creation from the four capacities
// (bodies, added bodies, geometry records, vehicles), destruction, the
// tracked memory, the pick list. (The race runs a physics world of its
// own meanwhile: Race_GetPhysicsWorld.)
void Pending_StartPhysics();
void* Pending_CreatePhysicsWorld(int32_t bodies, int32_t addedBodies, int32_t geometries, int32_t vehicles);
void Pending_DestroyPhysicsWorld(void** world);
void Pending_FreePhysicsMemory();
void Pending_ShutdownPhysics();
void Pending_StartPickList();
void Pending_StopPickList();

// Engine pools that do not exist yet (models, scenes, fonts, 3D sprites,
// particles): List_Reserve on them.
void Pending_ReserveList(const char* name, int32_t count);

// Liquids (Liquid_LoadConfig).
void Pending_LoadLiquidConfig(const char* name);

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

// The announcer (sound-list entries played by name): Sound_PlayNamed on the
// race's announcer list replaces it.
void Pending_PlayAnnouncer(const char* name);

// What the stand-ins were asked, for tests.
struct PendingLog {
    int32_t viInits;
    int32_t callbacks;
    float metric[4];
    int32_t physicsStarts, worldsCreated, worldsDestroyed, pickListStarts, pickListStops;
    int32_t worldSizes[4];
    char liquidConfig[64];
    char reserved[12][32];
    int32_t reservedCounts[12];
    int32_t reservations;
    int32_t announcements;
    char lastAnnouncement[32];
};
const PendingLog* Pending_GetLog();
// Empties the log and forgets the registered callbacks.
void Pending_Reset();
