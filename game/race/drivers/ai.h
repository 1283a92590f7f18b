// Computer drivers and the route table. A level's waypoints form one route
// of up to 150 points in key order, a ring that wraps from the last point to
// the first. Every kart owns a driver record (human karts too: lap counting
// and respawn places follow its route point); computer drivers steer by it.
//
// Waypoint names: split at every '_' (empty tokens kept, counted from 1),
// "__Waypoint<n>_a_b_c_d" gives token 4 = a = twice the half width, 5 = b =
// brake distance, 6 = c = corner speed, 7 = d = straight speed; a value left
// out (or a plain "__Waypoint<n>") is worked out from the route's shape.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Object;

inline constexpr int32_t AI_MAX_ROUTE_POINTS = 150;
// A route needs this many points before laps count on it.
inline constexpr int32_t AI_MIN_LAP_POINTS = 3;

struct AiRoutePoint {
    float key; // order key from the waypoint's name
    GrV3d position, forward, third;
    GrV3d toFollowing, toPreceding; // unit vectors to the next and previous point
    GrV3d axis;                     // -forward: the driving direction through the point
    float followingDistance, followingDistanceSq, precedingDistance, precedingDistanceSq;
    float lengthShare; // precedingDistance over the route's length
    float lengthStart; // sum of the shares before this point
    uint32_t flags;    // the caller's flags | 2
    float cornerSpeed, straightSpeed, brakeDistance, halfWidth;
    GrV3d right;             // normalise(axis x (0, 1, 0))
    AiRoutePoint* preceding; // lower key
    AiRoutePoint* following; // higher key
    int32_t index;           // rank in key order from 0 (set by Ai_BuildRoute)
    // Flat radius of the circle through the point before, this point and the
    // point after (Ai_BuildRoute); 1e6 where the three lie on a line.
    float radius;
};

// One per level; created with the first waypoint, freed with the level.
struct AiRouteTable {
    uint32_t count;
    uint32_t countTimesLaps; // set by Ai_BuildRoute
    AiRoutePoint points[AI_MAX_ROUTE_POINTS];
    AiRoutePoint* first; // lowest key
    AiRoutePoint* last;  // highest key
};

// A kart's attack values for the seek modes, from its vehicle
// configuration (section "VhRaycastVehicle", sub-section "AIData").
struct AiAttackData {
    float focusDuration;    // "AttackFocusDuration": seconds a seek target stays chosen
    float bestRadius;       // "BestAttackRadius"
    float turnSharpness;    // "turnSharpness", 1.0 when missing
    float viewCos;          // cos("AttackViewAngle" / 2)
    float humanThreshold;   // "AttackHuman" of the difficulty / 100
    float nearestThreshold; // humanThreshold + "AttackNearest" of the difficulty / 100
};

// Every kart's driver record (zeroed by Ai_InitDriver).
struct AiDriver {
    AiRoutePoint* point; // the point the driver heads for
    AiRoutePoint* nextAtStart;
    AiRoutePoint* previousAtStart;
    uint32_t two[2];
    Object* kart;
    float pastPoint; // signed distance of the kart past `point` along its axis
    float steer, throttle;
    uint32_t brake;
    float speedOffset[3];
    float stuckTime, catchUpTime, catchUpBonus;
    float tuning[6]; // p1..p6
    uint32_t catchUpFlags;
    GrV3d target;
    float laneFactor;
    uint32_t zero[3];
    float half;
    uint32_t weaponSelected, weaponWord;
    float throttleRamp;
    uint32_t weaponRequest;
    float attackHold, reactionTime;
    Object* seekTarget;
    uint32_t attackBox;
    float focusTime, reverseTime;
    AiAttackData attack; // kept by Ai_InitDriver
    // Racing line: 1 while the throttle holds a brake for the kart ahead.
    uint32_t followBrake;
    // Racing line: seconds the kart has sat pinned (throttle on, hardly
    // moving) against a wall or a kart; `reverseTime` is the back-off it
    // starts, from `backOffFrom`.
    float pinnedTime;
    GrV3d backOffFrom;
    // Back-offs that freed the kart since it last drove at speed.
    uint32_t backOffs;
};

// ---- Route table ---------------------------------------------------------------------

// Adds one waypoint, linked by `key`; returns its record. Null (with a
// message) when the table is full or `key` equals a key already stored; a
// name may be null.
AiRoutePoint* Ai_AddRoutePoint(const GrV3d* position, const GrV3d* forward, const GrV3d* third, float key,
                               uint32_t flags, const char* name);
// Completes the route after the level loaded: directions and distances to
// the neighbours, axes, the defaults of values the names left out, the
// length shares. Nothing without a table.
void Ai_BuildRoute();
void Ai_FreeRoute();
// The table, or null before the first waypoint.
const AiRouteTable* Ai_GetRoute();
// 1 when the route has enough points for laps to count.
int32_t Ai_RouteCountsLaps();

// Driving order: the higher-key neighbour (the last point wraps to the
// first) and the lower-key neighbour (the first wraps to the last). Null
// without a table or for a null point.
AiRoutePoint* Ai_NextPoint(const AiRoutePoint* p);
AiRoutePoint* Ai_PreviousPoint(const AiRoutePoint* p);
AiRoutePoint* Ai_GetFirstPoint();
AiRoutePoint* Ai_GetLastPoint();
int32_t Ai_GetPointCount();
float Ai_GetPointKey(const AiRoutePoint* p);
// Signed distance of `position` past the point along its axis (0 for null).
float Ai_PointParam(const AiRoutePoint* p, const GrV3d* position);
// How much of a lap lies behind a kart at `position` heading for `point`
// (0 to 1 along the route's length: the share of the stretches before
// `point` and of the stretch into it that is done). A lap counts when a kart
// heads on from the last point, so 1 is reached there. 0 without a route.
float Ai_LapFraction(const AiRoutePoint* point, const GrV3d* position);
// The point whose approach segment (from the point before it) passes
// nearest to `position`, among the points the position has not yet passed;
// the first point when none qualifies; null without a route.
AiRoutePoint* Ai_NearestPoint(const GrV3d* position);

// ---- Driver record ------------------------------------------------------------------

// Zeroes the record (all but the attack values) and starts it on the
// route's first point with the tuning values of player slot `slot`.
void Ai_InitDriver(AiDriver* driver, Object* kart, int32_t slot);
// Reads the attack values of vehicle configuration `vehicleConfig` (a data
// name) for the game's difficulty: "AttackHuman" and "AttackNearest" hold
// one percentage per difficulty ("a|b|c"; entry difficulty - 1 for 1 and 2,
// the third otherwise). A missing configuration or key reads 0
// ("turnSharpness" 1.0, "AttackViewAngle" 0 degrees, a cosine of 1).
void Ai_ReadVehicleData(AiDriver* driver, const char* vehicleConfig);
// Moves `point` on when the kart passed it (or when forced) and reports 1;
// otherwise runs the stuck test over the kart's time step `dt` (0 while the
// race is paused) and reports 0. A computer driver moving on to the first
// point with damage below 50 is repaired to 50.
int32_t Ai_Advance(AiDriver* driver, int32_t force, float dt);
// Counts the time the kart lies upside down or crawls as a computer driver;
// in racing modes respawns it after 3 s, in Gather and BattleMode backs it
// off for 2 s instead. `dt` is the kart's time step: a paused race passes 0
// and nothing is counted. In racing modes a kart backing away from what
// pinned it (the racing line's back-off, moving at AI_BACK_OFF_MOVING miles
// per hour or more) is doing what it must, and one on its wheels whose
// driver animation holds its controls (a fall, a penalty, the explosion)
// cannot do anything: in racing modes the timer waits meanwhile.
inline constexpr float AI_BACK_OFF_MOVING = 1.0f;
void Ai_CheckStuck(AiDriver* driver, float dt);

// Where a kart respawns near `centre` (a route point): centre moved in x
// and z by two draws in [-1, 1) times `radius`, drawn again, up to
// AI_RESPAWN_TRIES times, while one of the `count` karts at `others`
// stands within AI_RESPAWN_CLEARANCE of it on the flat; when every draw is
// taken, the draw whose nearest kart is farthest. `draw` gives the values
// in [-1, 1) (x first, then z). *clear (when given) tells whether the
// place keeps the clearance.
inline constexpr int32_t AI_RESPAWN_TRIES = 16;
inline constexpr float AI_RESPAWN_CLEARANCE = 4.0f;
GrV3d Ai_RespawnPlace(const GrV3d* centre, float radius, const GrV3d* others, int32_t count, float (*draw)(void* data),
                      void* data, bool* clear = nullptr);
// Where `kart` respawns from route point `point` on, among the other karts
// of its race, with Maths_RandomUnit draws: Ai_RespawnPlace round `point`;
// when every draw there is taken (a pile-up round the point), round the
// points after it in driving order, up to AI_RESPAWN_POINTS points in all,
// the first clear place found; when none is, the place round `point`.
// *used (when given) gets the point the place was found round (its axis is
// the way the kart faces). `point` null: the kart's own position.
inline constexpr int32_t AI_RESPAWN_POINTS = 4;
GrV3d Ai_KartRespawnPlace(const Object* kart, const AiRoutePoint* point, float radius,
                          const AiRoutePoint** used = nullptr);

// ---- Driving -------------------------------------------------------------------------

// One frame of a computer driver over the kart's time step `dt` (0 while the
// race is paused: the catch-up, focus and attack timers stand still): in
// Gather and BattleMode it seeks a kart to attack, in the other modes it
// follows the racing line; then the weapon choice and the attack boxes (the
// held pickup is used by the kart's control step, Truck_Update). A driver without a route point (a level without waypoints)
// holds still: no steering, no throttle, brake on.
// On the racing line a kart pinned nose-on against a wall or a kart (the
// throttle on, slower than AI_PINNED_SPEED miles per hour, on its wheels,
// for AI_PINNED_TIME seconds, outside the start's first seconds; only
// AI_FACING_AWAY_TIME with the route's target more than acos(AI_FACING_AWAY)
// off its nose, as when knocked round to face back) backs away
// (`reverseTime`): reverse gear, the wheels turned so that its nose swings
// toward the route ahead (full lock when the route lies behind it), until
// it is AI_BACK_OFF_DISTANCE metres (on the flat) from where it started
// with the route's target within acos(AI_BACK_OFF_AIM) of its nose, or twice
// that far whatever its heading, AI_BACK_OFF_TIME seconds have passed or,
// AI_BACK_OFF_BLOCKED seconds in, it moves slower than AI_BACK_OFF_MOVING
// (blocked behind as well); then it drives on from a standing throttle.
// One that backed AI_BACK_OFF_FREED metres is free: its stuck timer starts
// again, up to AI_BACK_OFF_TRIES times until it drives at speed again (one
// wedged for good is put back on the route as ever).
inline constexpr float AI_PINNED_SPEED = 2.0f;
inline constexpr float AI_PINNED_TIME = 0.5f;
inline constexpr float AI_FACING_AWAY = -0.3f;
inline constexpr float AI_FACING_AWAY_TIME = 0.1f;
inline constexpr float AI_BACK_OFF_TIME = 2.5f;
inline constexpr float AI_BACK_OFF_DISTANCE = 2.0f;
inline constexpr float AI_BACK_OFF_BLOCKED = 0.8f;
inline constexpr float AI_BACK_OFF_AIM = 0.5f;
inline constexpr float AI_BACK_OFF_FREED = 1.0f;
inline constexpr uint32_t AI_BACK_OFF_TRIES = 3;
void Ai_Update(AiDriver* driver, float dt);
// The back-off's steering for a kart at `position` facing `forward` that
// reverses away from what pinned it, its route target at `target`: the
// forward steering toward the target (Ai_SteerToward with `gain`) negated,
// since a reversing kart's nose swings the other way; with the target
// behind the kart (more than 90 degrees off its nose) full lock, to the
// side the target lies on (left when straight behind).
float Ai_BackOffSteer(const GrV3d* position, const GrV3d* forward, const GrV3d* target, float gain);

// What the racing line sees of the nearest other kart.
struct AiNeighbour {
    GrV3d position;
    float speed; // miles per hour
};

// The racing line's target for a kart at `position` facing `forward`
// (speeds in miles per hour) heading for `point`, with the nearest other
// kart within 100 (null: none). Returns the avoid factor: 0 when no kart
// is near enough to matter (the target is the point itself), below 1 to
// slow behind a kart close ahead, 0.5 behind a slow one, 10 to pull away
// from one alongside. *sideOffset (when given) gets the side offset o in
// [-1, 1] the target was moved by (0 with no kart near).
float Ai_LineTarget(const AiRoutePoint* point, const GrV3d* position, const GrV3d* forward, float speed, float topSpeed,
                    const AiNeighbour* other, GrV3d* target, float* sideOffset = nullptr);
// Steering toward `target`: the vertical part of (flat direction to the
// target) x (flat forward) times `gain`, 0 inside the dead zone of 0.05,
// clamped to [-1, 1]; positive turns left.
float Ai_SteerToward(const GrV3d* position, const GrV3d* forward, const GrV3d* target, float gain);
// The racing line's steering gain: 2.5 in the braking zone, 1.5 outside,
// falling as 1 / speed above AI_STEER_FULL_GAIN_SPEED miles per hour. A
// computer kart may turn its wheels the full 0.4 rad at any speed, so an
// undamped gain would swing it across the road at speed; scaled, a given
// heading error asks for about the same rate of turn at every speed.
inline constexpr float AI_STEER_FULL_GAIN_SPEED = 12.0f;
float Ai_SteerGain(int32_t brakingZone, float speed);
// Where the racing line steers: `ahead` metres along the route (the
// segments into `point` and on through the points after it) from the
// kart's place on the segment into `point`, moved sideways by the side
// offset like the avoidance target (-(max(halfWidth, 2) x offset) along the
// right vector of the segment it lies on). The driver looks
// AI_LOOKAHEAD_TIME seconds of its speed ahead, at least AI_LOOKAHEAD_MIN
// metres: steering at a point close by (the waypoint itself as the kart
// reaches it, or 2 m ahead while avoiding) turns the kart sharply toward
// it and it weaves or spins.
inline constexpr float AI_LOOKAHEAD_MIN = 12.0f;
inline constexpr float AI_LOOKAHEAD_TIME = 1.0f;
void Ai_LookaheadTarget(const AiRoutePoint* point, const GrV3d* position, float ahead, float offset, GrV3d* target);
// The speed (miles per hour) a kart holds through `point`'s bend:
// sqrt(AI_CORNER_GRIP x radius), AI_CORNER_GRIP being the sideways
// acceleration (metres per second squared) a kart keeps its grip at. The
// waypoints' corner speeds are shares of top speed and their names cannot
// carry fractions (a scene turns '.' into '_'), so a bend whose points
// leave the share at its default (about 0.97 in a round turn) would be
// taken at full speed; the driver holds this cap as well.
inline constexpr float AI_CORNER_GRIP = 6.0f;
float Ai_CornerSpeed(const AiRoutePoint* point);
// A kart of the race as the path check sees it.
struct AiPathKart {
    GrV3d position, forward;
    float speed; // miles per hour
};
// The nearest of `count` karts in the path of a kart at `position` facing
// `forward` (on the flat) and heading the same way: its centre within
// AI_PATH_HALF_WIDTH of the line ahead and at most `range` along it, its
// flat heading within acos(AI_PATH_SAME_WAY) of `forward`. Its index, with
// the distance along the line in *ahead and its speed along `forward` in
// *speedAlong; -1 when none. A kart across the path or facing back is not
// one to follow: two karts nose to nose each waited for the other.
inline constexpr float AI_PATH_HALF_WIDTH = 1.6f;
inline constexpr float AI_PATH_SAME_WAY = 0.5f;
int32_t Ai_PathAhead(const GrV3d* position, const GrV3d* forward, const AiPathKart* karts, int32_t count, float range,
                     float* ahead, float* speedAlong);
// The speed (miles per hour) a driver may hold `ahead` metres (centre to
// centre) behind a kart moving at `leaderSpeed` along its way: the
// leader's speed plus what the driver can brake away at AI_FOLLOW_DECEL
// over the gap left once AI_FOLLOW_LENGTH is taken off (no more than the
// leader's speed at that length or nearer). The racing line's avoid factor only
// scales the target speed and its brake comes on at 0.2 a second, so a
// driver closing on a slower kart ran into it, spun it and was spun.
inline constexpr float AI_FOLLOW_LENGTH = 3.0f; // the karts' 2 m and a metre between
inline constexpr float AI_FOLLOW_DECEL = 5.0f;  // metres per second squared
float Ai_FollowSpeed(float ahead, float leaderSpeed);
// Starts the catch-up timer from the progress gap `gap` (own progress less
// player 0's, in route points) with r in [-1, 1): ahead (flag bit 0) the
// driver loses top speed x p6 for gap x p5 + gap x p4 x (r + 0.5) seconds,
// behind (flag bit 1) it gains top speed x p3 for |gap| x p2 + |gap| x p1 x
// (r + 0.5); gaps count at most 10. A gap of exactly point count - 1 starts
// nothing.
void Ai_StartCatchUp(AiDriver* driver, float gap, int32_t pointCount, float topSpeed, float r);
// Throttle toward `targetSpeed` at `speed`: slower wanted ramps the brake
// up (capped by how near the point is) and sets *braking; faster wanted
// releases it and opens the throttle by 0.5 a second (and by the avoid
// factor above 1).
void Ai_Throttle(AiDriver* driver, float targetSpeed, float speed, float avoid, float dt, uint32_t* braking);

// What target choice knows of a kart of the race.
struct AiSeekCandidate {
    Object* kart;
    GrV3d position;
    uint32_t human;    // a local human player's kart
    uint32_t exploded; // never chosen
};
// The seek target among `count` candidates (the other karts) for a kart at
// `position` facing `forward`, with one draw r in [0, 1) against the
// driver's two thresholds: below the first, the local humans' karts are
// walked from candidate `draw` % count on and the last one met wins; below
// the second, the nearest kart inside the view cone (forward . unit
// direction > viewCos); otherwise candidate `draw` % (the ones not
// exploded). -1 when none qualifies.
int32_t Ai_PickSeekTarget(const AiAttackData* attack, const GrV3d* position, const GrV3d* forward,
                          const AiSeekCandidate* candidates, int32_t count, float r, uint32_t draw);
// Steering in the seek modes: the vertical part of (flat direction to the
// target) x (the kart's forward) times "turnSharpness" outside the dead
// zone of 0.05, full throttle unless the target is the kart's own
// position; both negated while the reverse time runs.
void Ai_SteerToTarget(AiDriver* driver, const GrV3d* position, const GrV3d* forward);

// Weapon choice from the karts within 200 of a kart at `position` facing
// `forward` (their positions in `others`), with `ready[s]` for slots 0..2
// and `draw` giving random numbers: for the first kart ahead (forward .
// unit direction > 0.75) slot 1 when it is ready and a draw % 500 is 0,
// else slot 0 when a draw % 8 is 0; behind (< -0.75) slot 2 when it is
// ready and a draw % 500 is 0. The first choice ends the scan; -1 when none.
int32_t Ai_ChooseWeapon(const GrV3d* position, const GrV3d* forward, const GrV3d* others, int32_t count,
                        const uint32_t ready[3], uint32_t (*draw)(void* data), void* data);
// The first attack box (centre = `position` + its offset along the kart's
// right, up and forward axes `axes`, full extents `sizes` along them) that
// holds a kart of `karts` that has not exploded, tried box by box; its
// index, with the kart's index in *kart, or -1.
int32_t Ai_FindAttack(const GrV3d* position, const GrV3d axes[3], const GrV3d* offsets, const GrV3d* sizes,
                      int32_t boxCount, const AiSeekCandidate* karts, int32_t count, int32_t* kart);
// Starts melee attack `attack` (1-3): the reaction time is r1 x
// `reactionRange`, the hold `animLength` + r2 x `afterRange` + the reaction
// time (r1, r2 in [0, 1]); the request waits out the reaction time.
void Ai_StartAttack(AiDriver* driver, uint32_t attack, float reactionRange, float afterRange, float animLength,
                    float r1, float r2);
// The hold and reaction times fall by dt, not below 0; 1 when a new attack
// may start (both at 0 and no request pending).
int32_t Ai_AttackTimers(AiDriver* driver, float dt);

// A computer driver aims each round: it fires a repeating weapon at this
// many times the weapon's own seconds per shot.
inline constexpr float AI_FIRE_PACE = 4.0f;

// The controller actions a driver's outputs become, in the order the kart
// injects them.
struct AiActionValues {
    float turnLeft, turnRight, accelerate, reverse, handbrake;
    float melee[3]; // MeleeAttack, MeleeAttack2, MeleeAttack3
    float fire;     // FireWeapon: the slot the weapon choice put in hand
};
// The copy of the outputs into the actions for a kart playing driver
// animation `driverAnim`: falls, EXPLODE and PENALTY hold the kart (no
// steering or throttle, handbrake on). A melee request (1..3) is handed
// over once: reading it clears it. A weapon chosen this frame is fired.
void Ai_GetActionValues(AiDriver* driver, uint32_t driverAnim, AiActionValues* out);

float Ai_GetSteer(const AiDriver* driver);
float Ai_GetThrottle(const AiDriver* driver);
uint32_t Ai_GetBrake(const AiDriver* driver);
// 0 while the reaction time runs.
uint32_t Ai_GetWeaponRequest(const AiDriver* driver);
void Ai_ClearWeaponRequest(AiDriver* driver);
