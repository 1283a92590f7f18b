// Karts: every racer drives one game object of the kart type, whose user
// data is its TruckRecord. The object owns the frame; the raycast vehicle
// owns the wheels, engine and handling; the record holds the driver's
// controls, route progress and laps, respawn, damage and sounds.
//
// Driving runs one way only: a pad (human) or the driver record (computer)
// sets the controller's named actions; Truck_ReadInput turns them into the
// three driving inputs (steering, throttle, handbrake) handed to the
// vehicle. Throttle is signed: negative drives forward, positive brakes or
// reverses. Speeds are the vehicle's miles per hour; timers count seconds of
// frame time.
#pragma once

#include <cstdint>

#include "engine/core/maths.h"
#include "game/race/weapons/weapon.h"
#include "render/core/matrix.h"

struct AiDriver;
struct AiRoutePoint;
struct Frame;
struct Object;
struct ObjectList;
struct Player;
struct SoundBuffer;
struct Sprite3d;
struct ViAction;
struct ViController;
struct VhRaycastVehicle;
struct VhWorld;

enum TruckKind : uint32_t {
    TruckKind_Human = 0,
    TruckKind_Computer = 1,
    TruckKind_Finished = 2, // the race is over for it; the computer driver steers
};

// Truck_CreateType flags.
enum : uint32_t { TruckFlag_Computer = 1 };

// The named controller actions, in handle order.
enum TruckAction : int32_t {
    TruckAction_TurnLeft,
    TruckAction_TurnRight,
    TruckAction_Accelerate,
    TruckAction_Reverse,
    TruckAction_Handbrake,
    TruckAction_GearUp,
    TruckAction_GearDown,
    TruckAction_RearView,
    TruckAction_ChangeView,
    TruckAction_UseTurbo,
    TruckAction_Horn,
    TruckAction_CoolBrakes,
    TruckAction_MeleeAttack,
    TruckAction_MeleeAttack2,
    TruckAction_MeleeAttack3,
    TruckAction_StuntTrigger1,
    TruckAction_StuntTrigger2,
    TruckAction_StuntHigh,
    TruckAction_StuntLow,
    TruckAction_StuntLeft,
    TruckAction_StuntRight,
    TruckAction_SkipWaypoint,
    TruckAction_SkipWaypoint2,
    TruckAction_JukeboxPrev,
    TruckAction_JukeboxNext,
    TruckAction_FeAction,
    // The weapon slots: fire the slot in hand (held: again each of its
    // seconds per shot; a slot that debounces, or fires less than once a
    // second, once per press), and take the next slot with rounds in hand.
    TruckAction_FireWeapon,
    TruckAction_NextWeapon,
    TruckAction_Count
};
// The name of action `a` ("TurnLeft" ...); null outside 0..27.
const char* Truck_GetActionName(int32_t a);
// Names, with a message each, the actions of the binding file `path` (the
// children of "ViController::Actions") that are none of a kart's; the
// controller keeps every binding of the others. The count (0 for a file
// that does not load).
int32_t Truck_CheckBindingNames(const char* path);

// Driver animations (52, with priorities); the indices the game names.
inline constexpr uint32_t TRUCK_ANIM_COUNT = 52;
enum : uint32_t {
    TruckAnim_Steer = 4,
    TruckAnim_Drive = 5,
    TruckAnim_Hit = 6,
    TruckAnim_Land = 7,
    TruckAnim_Pass = 8,
    TruckAnim_Explode = 9,
    TruckAnim_FallSmall = 10,
    TruckAnim_FallLarge = 11,
    TruckAnim_FailMission = 39,
    TruckAnim_MissionSuccess = 40,
    TruckAnim_NitroReady = 41,
    TruckAnim_Stunt1U = 42,
    TruckAnim_Stunt2U = 46,
    TruckAnim_Penalty = 50,
    TruckAnim_None = 51,
};
const char* Truck_GetDriverAnimName(uint32_t i);  // null past 51
uint32_t Truck_GetDriverAnimPriority(uint32_t i); // 0 past 51

inline constexpr float TRUCK_FULL_HEALTH = 100.0f;
inline constexpr float TRUCK_EXPLODED = -1000.0f;
inline constexpr float TRUCK_IMPACT_COOLDOWN = 0.5f;
inline constexpr uint32_t TRUCK_HEAD_NAME_SIZE = 128;
inline constexpr int32_t TRUCK_VOICES = 4;
inline constexpr uint32_t TRUCK_DEBRIS_MAX = 6; // "Debris0".."Debris5"
inline constexpr float TRUCK_OUT_OF_WORLD_HEIGHT = 1000.0f;
// The upward kicks of an explosion and of a penalty, as changes of the
// chassis's speed in metres a second (the push is the chassis mass times
// this), so that a kart of any weight hops where it stands: at most about
// 0.6 m, its underside staying below the top of a track's walls (1.2 m)
// however near it is.
inline constexpr float TRUCK_EXPLOSION_KICK = 3.5f;
inline constexpr float TRUCK_PENALTY_KICK_MIN = 2.5f, TRUCK_PENALTY_KICK_MAX = 3.5f;

// The particle fountains of a vehicle that does not float, and of one that
// does: bits of TruckRecord::fountains.
enum : uint32_t {
    TruckFountain_Spray = 1,  // "***Spray"
    TruckFountain_Froth = 2,  // "***Froth"
    TruckFountain_Splash = 4, // "***Splash"
};

// What the kart asks of the race's effects and head-up display, set by the
// race (a kart tested alone has none); each is called only when set.
struct TruckHooks {
    // Sparks where the kart scrapes something.
    void (*sparkBurst)(Object* kart, const GrV3d* point);
    // An explosion at the kart (position, up, forward); returns the effect
    // object or null.
    Object* (*startExplosion)(const GrV3d* position, const GrV3d* up, const GrV3d* forward);
    // The player's head-up display reports.
    void (*reportOffroad)(int32_t player, float seconds);
    // Switches one of the vehicle's particle fountains ("***Spray",
    // "***Froth", "***Splash") on or off.
    void (*setFountain)(Object* kart, const char* name, int32_t on);
};
void Truck_SetHooks(const TruckHooks* hooks); // copied; null clears

struct TruckRecord {
    uint32_t kind; // TruckKind
    VhRaycastVehicle* vehicle;
    ViController* controller;
    ViAction* actions[TruckAction_Count];
    uint32_t jukeboxLatch;
    float steer, throttle;
    uint32_t handbrake;
    uint32_t driverAnim, driverAnimPriority;
    float steerBlend; // STEER between full left 0 and full right 2
    float driverAnimTime;
    // 1 when the driver's animation set lacks an animation it names or one
    // of its animations lacks a bone of the first: the figure then keeps the
    // first animation's pose at its start and plays nothing.
    uint32_t driverStatic;
    // Handling values copied from the vehicle.
    float steerLeftSpeed, steerRightSpeed, steerDecay, steerAnalogSpeed, steerAnalogCutoffSpeed;
    float accelerateSpeed, brakeSpeed, accelerateBrakeDecay;
    float ownMaxSteer, ownFullSteerSpeed; // the vehicle's own steering limits
    uint32_t reverseEngaged, braking;
    uint32_t startHold; // held with the handbrake until Accelerate or Reverse
    uint32_t raceHold;  // the race holds every kart with the brake (countdown)
    // Chassis state (Truck_RefreshState).
    GrV3d position, forward, up, right;
    float speed, previousSpeed;
    int32_t gear;
    float engineValue;
    uint32_t wheelInContact[4];
    uint32_t wheelsInContact;
    Object* groundObject;
    uint32_t groundKind;
    uint32_t onGround;
    float noGroundTime;
    GrV3d groundPoint, groundNormal;
    float resetFade;
    // Frames counted by the update; the frame the fade last climbed in (it
    // climbs once a frame and falls only in frames it did not climb).
    uint32_t stepSerial, fadeRaisedSerial;
    AiDriver* aiDriver;
    Player* player;
    AiRoutePoint* nearestRoutePoint;
    AiRoutePoint* lastRoutePoint;
    float routeDistance; // straight distance to the driver's point
    // Laps.
    int32_t lapsDone, lapShown, lastCountedLap;
    float wrongWayTime, wrongWayBlink;
    float lastLapTime, currentLapTime, bestLapTime;
    float raceTime;
    uint32_t aiControlled;
    uint32_t rearView, viewIndex, lastViewIndex;
    float stuckTime;
    Frame* headFrame; // the driver's head in the kart's animation set, or null
    char headNames[3][TRUCK_HEAD_NAME_SIZE];
    // The head's turn about its own up axis from its pose when found
    // (radians, positive to the right), and that pose.
    float headYaw;
    Matrix4 headRest;
    uint32_t inCarView;
    SoundBuffer* hornSound;
    float hornInterval, hornLength;
    float offroadTime, brakeHeat, coolant, coolTimer;
    Object* pendingTrigger;
    float pendingTriggerSpeed;
    float score;
    uint32_t soundGroup;
    // Boost.
    float boostLength, boostStrength, boostSpeedLimit;
    float spinDampTime;
    float soundTimer;
    // Damage and explosion.
    float health, impactCooldown, damageFlash;
    uint32_t explosionCount;
    uint32_t debrisThrown;
    // Statistics read by the results: explosions, fatal hits and weapon hits
    // dealt.
    int32_t explosions, fatalHits, thirdCounter, weaponHits;
    uint32_t surfaceTouches;
    uint32_t objectFlag1; // wheels shown, not exploded
    // Engine sound.
    uint32_t engineState; // 0 waiting, 1 ignition, 2 and 3 running
    float engineDelay, ignitionTime, engineSmoothed;
    float voiceTarget[TRUCK_VOICES], voiceVolume[TRUCK_VOICES];
    uint32_t voiceFrequency[TRUCK_VOICES];
    SoundBuffer* voices[TRUCK_VOICES];
    float frequencyMin[3], frequencySlope[3];
    int32_t halfGears;
    float voiceTimer;
    // What the race and the players read and keep about the kart.
    Object* object;
    Frame* frame;
    VhWorld* world;
    float routeProgress; // laps x points + the rank of the driver's point
    GrV3d routeNode;     // position of the driver's point
    uint32_t parked;
    float bonusTime;
    float secondValue; // raised to at least 0.2 by a full repair
    int32_t secondCounter;
    int32_t itemCounters[4];
    int32_t heldKind, heldLevel;
    int32_t hits; // times hit as the leader
    int32_t bonusPoints, points, placePoints;
    // The surface under the kart: a ground patch's grip (top-speed factor)
    // and drag (velocity factor above top speed); 1.0 elsewhere.
    float surfaceGrip, surfaceDrag;
    // Vehicle settings (Truck_ReadSettings): shadow, wake, debris.
    Sprite3d* shadowImage; // null: the effects' vehicle shadow at 3 x 4
    float shadowWidth, shadowHeight;
    GrV3d shadowLightDir;
    Sprite3d* wakeImage;
    uint32_t floats; // a "Wake" image is named: the kart floats on liquid
    float wakeWidth, wakeLength;
    uint8_t wakeColour[4];
    Object* debris[TRUCK_DEBRIS_MAX]; // templates, in the order named
    uint32_t debrisCount;
    // Liquid under the kart (Truck_Float).
    uint32_t onLiquid, wasOnLiquid;
    float liquidHeight;
    GrV3d liquidNormal;
    GrV3d floatPosition, floatForward, floatUp; // the smoothed chassis pose
    uint32_t floatPoseKept;
    float wakeTimer;
    uint32_t fountains; // TruckFountain_* bits switched on
    // Effects of the frame: the two driven wheels' intensities (skid marks
    // and dust), the shadow quad.
    float wheelEffect[2][2];
    GrV3d shadowCentre;
    float shadowSize[2];
    float shadowOpacity;    // 0: no shadow this frame
    Object* lastProjectile; // the projectile that hit it in this frame's step
    int32_t voicePosition;  // race position the driver voice last heard
    int32_t penalties;
    // Weapon slots, aim, weapon figure and attack boxes, shield
    // (game/race/weapons/weapon.*).
    TruckWeapons weapons;
    // Taxi: the passenger seats (TRUCK_SEATS) and the cab's dirt.
    Object* passengers[3];
    float dirtTimer;
    uint32_t dirtLevel; // 0..2
    uint32_t tooDirty;  // the "cabTooDirty" latch
    float tooDirtyTimer;
};

// ---- Creation ------------------------------------------------------------------------

// A kart object in `pool` for `player`: the vehicle of configuration
// `vehicleName` is built under `parent` in `world` unless `vehicle` is given;
// `flags` bit 0 makes a computer driver. An empty name or "NONE" gives a
// kart without a vehicle (a frame only). Null, with a message, when the
// named configuration does not build (the racer is left out) or the pool
// has no room.
Object* Truck_CreateType(Player* player, const char* vehicleName, VhRaycastVehicle* vehicle, ObjectList* pool,
                         VhWorld* world, Frame* parent, uint32_t flags, int32_t padIndex);
// The record of a kart object (null for null or another object).
TruckRecord* Truck_Get(const Object* kart);
// Frees every record still alive after the engine closed without
// destroying the kart objects (their objects, frames and vehicles went with
// the engine's pools).
void Truck_ForgetAll();

// The object callbacks.
int32_t Truck_Construct(void* object, void* shared, uintptr_t vehicle);
int32_t Truck_Destruct(void* object, void* unused, uintptr_t zero);
int32_t Truck_UpdateCallback(void* object, void* unused, uintptr_t timeStep);
int32_t Truck_CollideCallback(void* object, void* other, uintptr_t side);

// Back to the start-of-race state.
void Truck_Reset(Object* kart);
// Puts the kart at a start transform (body still) and resets it.
void Truck_PlaceAtStart(Object* kart, const GrV3d* position, const GrV3d* forward, const GrV3d* up);

// ---- Per frame -----------------------------------------------------------------------

// One frame of controls (dt = frame time).
void Truck_ReadInput(Object* kart, float dt);
// Uses the held pickup as a turbo (while no results are shown and the kart
// is not exploding): the boost runs the weapon data's turbo duration of the
// held level longer, pushing up to that level's turbo speed; the pickup is
// gone. 0 when nothing is held.
int32_t Truck_UseHeldPickup(Object* kart);
// Position, axes, speed, gear and wheel contacts from the vehicle.
void Truck_RefreshState(Object* kart);
// Every racer's chassis state read again (the race's start).
void Truck_RefreshAll();
// The per-player ground step: probe 1 casts for the ground, 0 keeps the
// last ground hit under the kart. dt is the kart's own time step (0 while
// the race is paused: the no-ground and off-road times stand still).
void Truck_StepGround(Object* kart, int32_t probe, float dt);
// The object update (dt = frame time).
void Truck_Update(Object* kart, float dt);
void Truck_UpdateRaceProgress(Object* kart, float dt);
void Truck_UpdateBrakeHeat(Object* kart, float dt);
// With a timer above the threshold (or no timer) the kart fades out at 4 per
// second and then jumps back onto the route; else the fade falls.
void Truck_Respawn(Object* kart, float* timer, float threshold, float dt);
// Onto the driver's route point, moving along it at top speed.
void Truck_SkipToRoute(Object* kart);
void Truck_PlayDriverAnim(Object* kart, uint32_t i);
void Truck_UpdateDriverAnim(Object* kart, float dt);

// The driver's head turns toward the nearest lit destination at up to pi
// radians a second; without a head frame or a destination nothing moves.
void Truck_TurnHead(Object* kart, float dt);
// Looks the head frame up again in the kart's animation set (the name of
// detail level 0, as scenes name frames) and puts it straight.
void Truck_FindHead(Object* kart);

// Top speed by difficulty, driver and surface.
float Truck_GetTopSpeed(const Object* kart);
float Truck_TopSpeedFactor(int32_t difficulty, int32_t computer);

// ---- Collisions, damage, sounds ------------------------------------------------------

// The collision callback: `other` may be null (nothing happens). Entering
// a phantom volume sets off a world object (Truck_TouchObject); a missile or
// mine that reaches the kart deals its damage; contacts are impacts.
void Truck_Collide(Object* kart, Object* other);
// A weapon of `shooter`'s has just hurt the kart `victim`: the shooter (a
// racer other than the victim) counts a weapon hit and gains "WeaponHit" on
// its score, and when the victim's health is now in (-1000, 0] a fatal hit
// and "WeaponFatalHit" as well. Anything else counts nothing.
void Truck_CreditHit(Object* shooter, Object* victim);
// The projectiles' hit handler (Projectile_SetHitCallback): a projectile
// of a kart's projectile set whose first value is negative deals that much
// damage, negated, to the kart it reaches, once, before it goes off; the
// kart that fired it scores the hit (and the knock-out).
void Truck_OnProjectileHit(Object* projectile, Object* other, uint32_t side);
// The world objects a kart sets off by name, with the object's first value
// (FPVal0): "Nitro" fills the player's turbo bar (full: ready), "Cleanup"
// cleans the cab by that many levels and clears the too-dirty latch, "ExtraTime"
// adds to the fare time, "UnlockToken" to the game's stars (whole), and
// "WeatherChange" changes the player's weather to type FPVal0 over FPVal1
// seconds. Other objects: nothing.
void Truck_TouchObject(Object* kart, Object* other);
// Contact rules with an explicit closing speed, contact point and normal
// (what the collision callback reads from the event).
void Truck_Impact(Object* kart, Object* other, float closingSpeed, const GrV3d* point, const GrV3d* normal);
void Truck_ApplyDamage(Object* kart, const GrV3d* point, float amount);
void Truck_SetHealth(Object* kart, float value);
float Truck_GetHealth(const Object* kart);
void Truck_CheckExplosion(Object* kart);
int32_t Truck_IsExploded(const Object* kart);
// Frequency ranges of the three voice groups from the vehicle configuration
// "SoundFX" values (null: defaults), and the kart's sound group.
void Truck_ReadSounds(Object* kart, const char* vehicleConfig);
void Truck_ResetEngineSounds(Object* kart);
void Truck_UpdateSounds(Object* kart, float dt);
// Engine voice targets for gear g of `gears` at `speed` into out[4] (idle,
// engine, engine2, engine3).
void Truck_EngineVoiceTargets(float speed, int32_t gear, int32_t gears, float out[TRUCK_VOICES]);
// Minimum frequency and slope of a voice group.
void Truck_VoiceRange(float minPercent, float maxPercent, float tweak, float minEngine, float maxEngine, float* minimum,
                      float* slope);

// ---- Surface, liquid and effects -----------------------------------------------------

// Reads the vehicle configuration's sub-sections "Shadow" ("Shadow",
// "ShadowWorldWidth", "ShadowWorldHeight", "ShadowLightDir"), "Wake"
// ("Wake", "WakeWidth", "WakeLength", "WakeRGB") and "Debris" ("Debris0" to
// "Debris5": object definition files; those that do not load are skipped,
// the rest become templates in the kart's pool).
void Truck_ReadSettings(Object* kart, const char* vehicleConfig);
// Throws the next debris piece of the explosion (at most one per template
// per explosion) from 5.0 above the kart; null when all are thrown.
Object* Truck_ThrowDebris(Object* kart);
// The kart floating on the current liquid (vehicles with a wake).
void Truck_Float(Object* kart, float dt);
// Shadow quad and spray fountains (or floating) for the frame.
void Truck_UpdateSurfaceEffects(Object* kart, float dt);
// The shadow of a kart `height` above its ground hit: quad width and
// height, opacity and the x and z shift along the light direction.
struct TruckShadowShape {
    float width, height, opacity, shiftX, shiftZ;
};
TruckShadowShape Truck_ShadowShape(float height, float width, float length, const GrV3d* lightDir);
// Exhaust puffs from every "Exhaust" point.
void Truck_EmitExhaust(Object* kart);
// Wheel effects, and once the health is below kTruckSmokeHealth the smoke of
// damage: exhaust puffs and engine smoke (a second, longer-lived kind below
// 10).
inline constexpr float kTruckSmokeHealth = 50.0f;
void Truck_EngineSmoke(Object* kart);
// The two driven wheels' effect intensities into t->wheelEffect.
void Truck_UpdateWheelEffects(Object* kart);
// Intensities of a driven wheel (out[0] dust, out[1] skid) for the inputs.
struct TruckWheelInput {
    int32_t onGround, accelerating, reversing, mayReverse, handbrake, braking;
    float speed, topSpeed, steer;
};
void Truck_WheelEffectValues(const TruckWheelInput* in, float out[2]);
// 15 damage, an upward kick at a random point near the kart, PENALTY.
void Truck_Penalty(Object* kart);
// The driver's remarks on race-position changes (human karts).
void Truck_UpdateDriverVoice(Object* kart);
// The wrong-way sign and the respawn fade over the player's viewport
// (`human` its head-up display index; dt for the sign's blink). Returns
// what it drew: TruckOverlay_* bits.
enum : int32_t { TruckOverlay_WrongWay = 1, TruckOverlay_Fade = 2 };
int32_t Truck_DrawOverlays(Object* kart, int32_t human, float dt);
// Drops a kart above 1000.0 onto whatever lies below it.
void Truck_CheckOutOfWorld(Object* kart);

// ---- Finishing order -----------------------------------------------------------------

void FinishOrder_Clear();
void FinishOrder_SavePrevious();
int32_t FinishOrder_Get(int32_t i); // -1 when empty or out of range
void FinishOrder_Set(int32_t i, int32_t player);
int32_t FinishOrder_Find(int32_t player); // 1000000 when absent
int32_t FinishOrder_FindPrevious(int32_t player);
int32_t FinishOrder_GetCount();

// ---- Getters -------------------------------------------------------------------------

int32_t Truck_IsComputer(const Object* kart); // driven by its computer driver now
int32_t Truck_IsFinished(const Object* kart);
float Truck_GetSpeed(const Object* kart);
int32_t Truck_GetLapShown(const Object* kart);
int32_t Truck_GetLapsDone(const Object* kart);
float Truck_GetBestLapTime(const Object* kart);
float Truck_GetLastLapTime(const Object* kart);
float Truck_GetCurrentLapTime(const Object* kart);
// The race time so far; with the game data's "OffroadPenalty" on, the time
// spent on ground off the road counts on it as well.
float Truck_GetRaceTime(const Object* kart);
float Truck_GetWrongWayTime(const Object* kart);
AiRoutePoint* Truck_GetNearestRoutePoint(const Object* kart);

// ---- Taxi passengers and dirt --------------------------------------------------------

inline constexpr int32_t TRUCK_SEATS = 3;
inline constexpr uint32_t TRUCK_MAX_DIRT = 2;

// Seats the passenger in the first empty seat: it plays "seated", its frame
// hangs under the kart's frame, at the vehicle's "Passenger" point of that
// seat when there is one. The seat index, or -1 when every seat is taken
// (or an argument is null).
int32_t Truck_SeatPassenger(TruckRecord* record, Object* kart, Object* passenger);
// Empties the highest occupied seat; the passenger's frame goes back to the
// object world's root where it stands. The passenger, or null.
Object* Truck_UnseatPassenger(TruckRecord* record);
int32_t Truck_PassengerCount(const TruckRecord* record);

// The message a world object sends the passenger callback.
inline constexpr uint32_t TRUCK_MESSAGE_SEAT = 0x10;
struct TruckPassengerMessage {
    uint32_t flags; // TRUCK_MESSAGE_SEAT asks for a seat
    int32_t value;  // 1 to seat
    int32_t player; // the player whose kart takes the sender
};
// Registered by name: (sending Object*, TruckPassengerMessage*, 0). Seats
// the sender in the named player's kart when the message asks for it;
// a player index outside the race's players is ignored. 1 when seated.
int32_t Truck_AddPassengerMessageCallback(void* sender, void* message, uintptr_t unused);

// With the game data's "UseDirt" on, the dirt timer grows by dt and past
// "DirtThreshold" the cab gets one level dirtier (up to 2), shown as the
// vehicle's damage state.
void Truck_UpdateDirt(Object* kart, float dt);
// The timer restarts and the dirt level falls by `levels` (not below 0;
// nothing for a negative count); the vehicle's damage zones are capped at
// 100, 90 or 40 for the new level.
void Truck_CleanCab(Object* kart, int32_t levels);
