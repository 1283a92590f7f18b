// STAND-INS for modules the game boot calls that are not built yet: the
// interface library, the 2D toolkit's screen metric, the engine physics
// layer (world, pick list), the liquids and the race. Each function
// names the call that replaces it; none does more than note that it was
// asked, so that the boot runs end to end and tests can see what it asked
// for. When a real module lands, its calls replace these one by one and
// this file shrinks away.
#pragma once

#include <cstdint>

struct AppState;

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
// tracked memory, the pick list.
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

// The race (Race_CreateProcess): a state that stays on top, doing nothing,
// until the program quits.
AppState* Pending_CreateRace();

// What the stand-ins were asked, for tests.
struct PendingLog {
    int32_t viInits;
    int32_t callbacks;
    float metric[4];
    int32_t physicsStarts, worldsCreated, worldsDestroyed, pickListStarts, pickListStops;
    int32_t worldSizes[4];
    char liquidConfig[64];
    int32_t racesCreated;
    char reserved[12][32];
    int32_t reservedCounts[12];
    int32_t reservations;
};
const PendingLog* Pending_GetLog();
// Empties the log and forgets the registered callbacks.
void Pending_Reset();
