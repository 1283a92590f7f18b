// Taxi missions (game modes 8 to 10): passengers wait at the roadside, a
// kart that stops by one takes the fare, the fare's destinations light up in
// the race's ten objective slots, and delivering the passenger in time pays
// the fare into the player's money.
//
// Mission objects are level objects whose definition's Name is one of the
// kinds below (the race lists the MISSION objects among its objectives) and
// whose Constructor, Destructor, Update and Collision are the "Taxi_"
// callbacks:
//
//   MISSION        a passenger
//   DROPOFF        a stop on the way: one passenger gets out
//   DROPOFF_FINAL  the fare's end: the last passenger gets out
//   VISIT          a stop on the way: the passengers stay in
//   VISIT_FINAL    the fare's end
//
// A fare's route ties a passenger to its destinations; each route has its
// own definition files (the generated taxi level names them "<kind>_R<nn>"),
// so every object of a definition shares its values:
//   S32Val0    the route (negative reads as 0)
//   FPVal0     speed limit in miles per hour (0: none); the kart is taken
//              only at or below it
//   FPVal1     trigger radius in metres (0: 4.0); a human kart within it
//              touches the object each frame
//   StringVal0 passengers: the mission setting (sub-section of the level's
//              "MissionSettings" file) used when there is no "Fare<route>"
//              sub-section
//   StringVal1 the menu shown when the object is taken (none: no menu)
// Mission objects carry no body: a seated passenger's frame hangs under the
// kart's frame.
//
// The fare (settled when the first seat's passenger has played its
// "success" or "failure" animation, or at once when no passenger is seated):
//   fare   = the setting's "fare"
//   tip    = "TimeRemainingTip" x the fare time left (seconds)
//   damage = anger x fare; anger grows by "AngerPerHit" with every damaging
//            impact while the fare runs and ends it at 1.0
//   total  = fare + tip - damage, at least 0
// A failed fare (its time ran out, or the passenger lost patience) shows the
// same fare, no tip, the damage, and pays nothing.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct HudKart;
struct Object;
struct Player;
struct TruckRecord;

// The player's taxi state is its mission state word (Player::mission):
enum TaxiState : int32_t {
    TaxiState_Idle = 0,
    TaxiState_Carrying = 1, // the fare time runs (Player::bonus)
    TaxiState_Held = 2,     // nothing sets it; it holds the kart
    TaxiState_Delivered = 3,
    TaxiState_PayingSuccess = 4,
    TaxiState_Failed = 5,
    TaxiState_PayingFailure = 6,
    TaxiState_Reset = 7,
};

enum TaxiKind : uint32_t {
    TaxiKind_None = 0,
    TaxiKind_Passenger,
    TaxiKind_Dropoff,
    TaxiKind_DropoffFinal,
    TaxiKind_Visit,
    TaxiKind_VisitFinal,
};

// Mission object flags.
enum : uint32_t {
    TaxiFlag_Reached = 1,   // a destination the fare has reached
    TaxiFlag_Available = 2, // a passenger waiting for a cab
    TaxiFlag_Marked = 4,    // a passenger taken off the street by another's fare
};

inline constexpr float TAXI_DEFAULT_RADIUS = 4.0f;
// A passenger without an animation plays each of its lines this long.
inline constexpr float TAXI_NOMINAL_ANIM_LENGTH = 1.0f;
// The too-dirty latch clears this long after the kart left every object.
inline constexpr float TAXI_DIRTY_LATCH_TIME = 5.0f;

// The user data of a mission object.
struct TaxiObject {
    uint32_t kind; // TaxiKind
    int32_t route;
    uint32_t flags; // TaxiFlag_*
    float speedLimit, radius;
    uint32_t settingHash; // of StringVal0, 0 for none
    char menu[64];        // StringVal1
    GrV3d home, homeForward, homeUp;
    int32_t player;     // the player whose cab it sits in, -1 for none
    uint32_t animHash;  // the line last played
    float animTime;     // seconds into it
    uint32_t animReal;  // the line is an animation of its own (else it lasts TAXI_NOMINAL_ANIM_LENGTH)
    uint32_t animEnded; // it has played to its end
};

// The per-player fare record (race lifetime).
struct TaxiFare {
    int32_t route; // the fare's route, -1 for none
    float fare, tip, damage, total;
    float anger, angerPerHit, timeRemainingTip;
    int32_t missionsCompleted;
    float lastCooldown; // the kart's impact cool-down a frame ago
    uint32_t fixedBody; // the taxi state fixed the kart's body
};

// The kind of a mission object from its name hash; TaxiKind_None for others.
uint32_t Taxi_GetKind(const Object* object);
TaxiObject* Taxi_Get(const Object* object); // null for other objects
TaxiFare* Taxi_GetFare(int32_t player);     // null outside 0..15

// The object callbacks (registered by name by Taxi_Register).
int32_t Taxi_Constructor(void* object, void* shared, uintptr_t argument);
int32_t Taxi_Destructor(void* object, void* unused, uintptr_t zero);
int32_t Taxi_Update(void* object, void* unused, uintptr_t timeStep);
int32_t Taxi_Collision(void* object, void* other, uintptr_t side);
void Taxi_Register();

// A race start or restart: every fare cleared, every passenger out of its
// cab and back home, destinations unlit, the time limit of mode 8 (the
// level's "TrackTime") on every player's clock.
void Taxi_ResetRace();

// Offers the object to the kart as this frame's trigger object (the first
// offer of a frame stands): human karts in the taxi modes only.
void Taxi_Offer(Object* kart, Object* object);

// Whether a cab at dirt level `level` refuses a passenger for the random
// value r in [-1, 1): level 2 when r > -0.5, level 1 when r > 0.5, never at 0.
int32_t Taxi_CabRefuses(uint32_t level, float r);

// The kart's taxi step, once a frame from its update (dt 0 while paused):
// in every mode the turbo bar's fill (while no mission menu is open, at the
// vehicle's turboBarFillupRate until full, then ready); in the taxi modes
// the trigger object, the taxi state actions, the seated passengers.
void Taxi_UpdateKart(Object* kart, float dt);
// Mode 8 and 9 clocks of the running race for one player: nothing without
// the level's mission menus.
void Taxi_UpdateTimers(Player* player, float dt);

// The fare's sums for a delivered (success = 1) or failed fare, from the
// setting values and the fare time left.
void Taxi_SettleFare(TaxiFare* fare, int32_t success, float timeLeft);

// Shows the mission menu of that name (activating the level's menu set);
// 0 when the level has no such menu.
int32_t Taxi_ShowMenu(const char* name);
// Plays a passenger's line ("seated", "success", "failure").
void Taxi_PlayPassengerAnim(Object* passenger, const char* name);

// The nearest lit destination (of the race's objective slots) to `from`
// on the ground (heights ignored): 1 with its position in *at, 0 when none
// is lit.
int32_t Taxi_NearestDestination(const GrV3d* from, GrV3d* at);

// The taxi counters the head-up display shows for the player: the fare
// time left, the clock (mode 8: the time left; else the time so far), the
// passenger's anger, the cab's dirt (0..1), the missions completed and the
// arrow to the nearest lit destination (degrees about the up axis from the
// kart's heading, positive to the right; shown only while one is lit).
void Taxi_ReadHud(const Player* player, HudKart* out);
