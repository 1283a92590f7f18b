#include "game/race/drivers/ai.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/objects/object.h"
#include "game/common/setups.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "game/race/weapons/weapon.h"
#include "render/plugin/random.h"

namespace {

constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kMphToMetresPerSecond = 0.44704f;
// The radius a route point on a straight line reports.
constexpr float kStraightRadius = 1.0e6f;
// Following a kart in the way: how far ahead it is looked for (metres),
// the speed over the following speed that brakes at once and the speed
// below which the driver only lifts off (miles per hour).
constexpr float kFollowRange = 25.0f;
// Seconds after the start in which a slow kart is not yet stuck: one at the
// back of a full grid waits for the pack ahead to get going.
constexpr float kStartGrace = 2.0f;
constexpr float kFollowBrakeMargin = 2.0f;
constexpr float kFollowCrawl = 4.0f;

// Level lifetime: created with the first waypoint, freed by Ai_FreeRoute.
AiRouteTable* g_route;

GrV3d Sub(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const GrV3d& a) { return std::sqrt(Dot(a, a)); }

// Scales v to unit length (a zero vector stays zero); the former length.
float Normalise(GrV3d* v)
{
    const float length = Length(*v);
    if (length > 0.0f) *v = {v->x / length, v->y / length, v->z / length};
    return length;
}

// Unit direction from a to b and the distance.
float Direction(const GrV3d& a, const GrV3d& b, GrV3d* out)
{
    *out = Sub(b, a);
    return Normalise(out);
}

// Tokens 4..7 of "__Waypoint<n>_a_b_c_d" (split at every '_', counted from
// 1); a token that is missing or empty leaves its value at 0.
void ReadNameTokens(AiRoutePoint* p, const char* name)
{
    if (name == nullptr) return;
    char text[256];
    std::snprintf(text, sizeof text, "%s", name);
    char* tokens[8] = {};
    const int32_t count = std::min(String_Tokenize(text, tokens, 8, "_", 0), 8);
    auto value = [&](int32_t number) { // 1-based
        return number <= count && tokens[number - 1] != nullptr ? std::strtof(tokens[number - 1], nullptr) : 0.0f;
    };
    p->halfWidth = value(4) * 0.5f;
    p->brakeDistance = value(5);
    p->cornerSpeed = value(6);
    p->straightSpeed = value(7);
}

} // namespace

// ---- Route table ---------------------------------------------------------------------

AiRoutePoint* Ai_AddRoutePoint(const GrV3d* position, const GrV3d* forward, const GrV3d* third, float key,
                               uint32_t flags, const char* name)
{
    if (g_route == nullptr) {
        g_route = static_cast<AiRouteTable*>(Mem_CallocAligned(sizeof(AiRouteTable), 16));
        if (g_route == nullptr) return nullptr;
    }
    if (g_route->count >= static_cast<uint32_t>(AI_MAX_ROUTE_POINTS)) {
        std::fprintf(stderr, "%s: waypoint %s ignored: the route holds %d points at most\n", __func__, name ? name : "",
                     AI_MAX_ROUTE_POINTS);
        return nullptr;
    }
    // An equal key would leave a point that no walk reaches.
    for (AiRoutePoint* q = g_route->first; q != nullptr; q = q->following)
        if (q->key == key) {
            std::fprintf(stderr, "%s: waypoint %s ignored: its key %g is taken\n", __func__, name ? name : "",
                         static_cast<double>(key));
            return nullptr;
        }
    AiRoutePoint* p = &g_route->points[g_route->count++];
    *p = AiRoutePoint{};
    p->key = key;
    if (position) p->position = *position;
    if (forward) p->forward = *forward;
    if (third) p->third = *third;
    p->flags = flags | 2u;
    ReadNameTokens(p, name);

    AiRoutePoint*& first = g_route->first;
    AiRoutePoint*& last = g_route->last;
    if (first == nullptr) {
        first = last = p;
    } else if (key < first->key) {
        p->following = first;
        first->preceding = p;
        first = p;
    } else if (key > last->key) {
        p->preceding = last;
        last->following = p;
        last = p;
    } else {
        AiRoutePoint* q = first;
        while (q->following != nullptr && q->following->key < key) q = q->following;
        p->preceding = q;
        p->following = q->following;
        q->following->preceding = p;
        q->following = p;
    }
    return p;
}

void Ai_BuildRoute()
{
    if (g_route == nullptr) return;
    g_route->countTimesLaps = g_route->count * static_cast<uint32_t>(std::max(Game_GetLapCount(), 0));
    float total = 0.0f;
    int32_t index = 0;
    const GrV3d yAxis{0.0f, 1.0f, 0.0f};
    for (AiRoutePoint* p = g_route->first; p != nullptr; p = p->following) {
        p->index = index++;
        const AiRoutePoint* next = Ai_NextPoint(p);
        const AiRoutePoint* prev = Ai_PreviousPoint(p);
        p->followingDistance = Direction(p->position, next->position, &p->toFollowing);
        p->followingDistanceSq = p->followingDistance * p->followingDistance;
        p->precedingDistance = Direction(p->position, prev->position, &p->toPreceding);
        p->precedingDistanceSq = p->precedingDistance * p->precedingDistance;
        p->axis = {-p->forward.x, -p->forward.y, -p->forward.z};
        // axis x (0, 1, 0)
        p->right = {-p->axis.z * yAxis.y, 0.0f, p->axis.x * yAxis.y};
        Normalise(&p->right);
        const float d = Dot(p->axis, p->toFollowing);
        if (p->cornerSpeed == 0.0f) p->cornerSpeed = 0.5f * (d + 1.0f);
        if (p->brakeDistance == 0.0f) p->brakeDistance = (2.0f - (d + 1.0f)) * 20.0f;
        if (p->straightSpeed == 0.0f) p->straightSpeed = p->followingDistance * 0.1f;
        p->cornerSpeed = std::clamp(p->cornerSpeed, 0.1f, 1.0f);
        p->straightSpeed = std::min(p->straightSpeed, 1.0f);
        total += p->precedingDistance;
    }
    // The bend at each point: the circle through it and its neighbours
    // (R = |ab| |bc| |ca| / (2 x twice the triangle's area)), in the flat.
    for (AiRoutePoint* p = g_route->first; p != nullptr; p = p->following) {
        const GrV3d a = Ai_PreviousPoint(p)->position, b = p->position, c = Ai_NextPoint(p)->position;
        const float abx = b.x - a.x, abz = b.z - a.z, bcx = c.x - b.x, bcz = c.z - b.z, cax = a.x - c.x,
                    caz = a.z - c.z;
        const float area2 = std::abs(abx * bcz - abz * bcx);
        const float sides = std::sqrt((abx * abx + abz * abz) * (bcx * bcx + bcz * bcz) * (cax * cax + caz * caz));
        p->radius = area2 > 1.0e-6f * sides ? std::min(sides / (2.0f * area2), kStraightRadius) : kStraightRadius;
    }
    float start = 0.0f;
    for (AiRoutePoint* p = g_route->first; p != nullptr; p = p->following) {
        p->lengthShare = total > 0.0f ? p->precedingDistance / total : 0.0f;
        p->lengthStart = start;
        start += p->lengthShare;
    }
}

void Ai_FreeRoute()
{
    Mem_Free(g_route);
    g_route = nullptr;
}

const AiRouteTable* Ai_GetRoute() { return g_route; }

int32_t Ai_RouteCountsLaps() { return g_route != nullptr && g_route->count >= AI_MIN_LAP_POINTS ? 1 : 0; }

AiRoutePoint* Ai_NextPoint(const AiRoutePoint* p)
{
    if (g_route == nullptr || p == nullptr) return nullptr;
    return p->following != nullptr ? p->following : g_route->first;
}

AiRoutePoint* Ai_PreviousPoint(const AiRoutePoint* p)
{
    if (g_route == nullptr || p == nullptr) return nullptr;
    return p->preceding != nullptr ? p->preceding : g_route->last;
}

AiRoutePoint* Ai_GetFirstPoint() { return g_route != nullptr ? g_route->first : nullptr; }
AiRoutePoint* Ai_GetLastPoint() { return g_route != nullptr ? g_route->last : nullptr; }
int32_t Ai_GetPointCount() { return g_route != nullptr ? static_cast<int32_t>(g_route->count) : 0; }
float Ai_GetPointKey(const AiRoutePoint* p) { return p != nullptr ? p->key : 0.0f; }

float Ai_PointParam(const AiRoutePoint* p, const GrV3d* position)
{
    if (p == nullptr || position == nullptr) return 0.0f;
    return Dot(Sub(*position, p->position), p->axis);
}

float Ai_LapFraction(const AiRoutePoint* point, const GrV3d* position)
{
    if (point == nullptr || position == nullptr || g_route == nullptr) return 0.0f;
    // Along the stretch from the point before: its length less what is left
    // to the point, measured along the stretch itself (the point's axis
    // leans off the stretch in a bend, which would count part of the
    // stretch as done before the kart starts on it).
    float done = 1.0f;
    if (point->precedingDistance > 0.0f) {
        const float left = Dot(Sub(*position, point->position), point->toPreceding);
        done = std::clamp(1.0f - left / point->precedingDistance, 0.0f, 1.0f);
    }
    return std::clamp(point->lengthStart + point->lengthShare * done, 0.0f, 1.0f);
}

AiRoutePoint* Ai_NearestPoint(const GrV3d* position)
{
    if (g_route == nullptr || g_route->first == nullptr || position == nullptr) return nullptr;
    AiRoutePoint* best = nullptr;
    float bestDistance = 1.0e12f;
    for (AiRoutePoint* p = g_route->first; p != nullptr; p = p->following) {
        if (Ai_PointParam(p, position) > 0.0f) continue;
        const AiRoutePoint* prev = Ai_PreviousPoint(p);
        const GrV3d seg = Sub(p->position, prev->position);
        const float lengthSq = Dot(seg, seg);
        if (lengthSq <= 0.00001f) continue;
        const float t = std::clamp(Dot(Sub(*position, prev->position), seg) / lengthSq, 0.0f, 1.0f);
        const GrV3d closest{prev->position.x + seg.x * t, prev->position.y + seg.y * t, prev->position.z + seg.z * t};
        const float distance = Length(Sub(closest, *position));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = p;
        }
    }
    return best != nullptr ? best : g_route->first;
}

// ---- Driver record ------------------------------------------------------------------

void Ai_InitDriver(AiDriver* driver, Object* kart, int32_t slot)
{
    if (driver == nullptr) return;
    const AiAttackData attack = driver->attack;
    *driver = AiDriver{};
    driver->attack = attack;
    driver->point = Ai_GetFirstPoint();
    driver->previousAtStart = Ai_PreviousPoint(driver->point);
    driver->nextAtStart = Ai_NextPoint(driver->point);
    driver->two[0] = driver->two[1] = 2;
    driver->kart = kart;
    driver->tuning[0] = FrontEnd_GetAiParam1(slot);
    driver->tuning[1] = FrontEnd_GetAiParam2(slot);
    driver->tuning[2] = FrontEnd_GetAiParam3(slot);
    driver->tuning[3] = FrontEnd_GetAiParam4(slot);
    driver->tuning[4] = FrontEnd_GetAiParam5(slot);
    driver->tuning[5] = FrontEnd_GetAiParam6(slot);
    driver->catchUpFlags = static_cast<uint32_t>(FrontEnd_GetAiSkill(slot));
    driver->laneFactor = 0.5f * Maths_RandomUnit() + 0.5f;
    driver->half = 0.5f;
    if (const AiRoutePoint* p = driver->point) {
        const float r = Maths_RandomUnit() * p->halfWidth;
        driver->target = {p->position.x + p->right.x * r, p->position.y + p->right.y * r,
                          p->position.z + p->right.z * r};
    }
}

void Ai_ReadVehicleData(AiDriver* driver, const char* vehicleConfig)
{
    if (driver == nullptr) return;
    AiAttackData& a = driver->attack;
    a = AiAttackData{};
    a.turnSharpness = 1.0f;
    a.viewCos = 1.0f;
    ConfigNode* cfg = vehicleConfig != nullptr && vehicleConfig[0] != 0 ? Config_Load(vehicleConfig) : nullptr;
    if (cfg == nullptr) return;
    Config_SetSection(cfg, "VHRaycastVehicle");
    Config_SetSubSection(cfg, "AIData");
    Config_GetFloat(cfg, "AttackFocusDuration", &a.focusDuration);
    Config_GetFloat(cfg, "BestAttackRadius", &a.bestRadius);
    Config_GetFloat(cfg, "turnSharpness", &a.turnSharpness);
    float viewAngle = 0.0f;
    if (Config_GetFloat(cfg, "AttackViewAngle", &viewAngle)) a.viewCos = std::cos(viewAngle * 0.5f / kRadiansToDegrees);
    const int32_t difficulty = Game_GetDifficulty();
    const int32_t entry = difficulty == 1 || difficulty == 2 ? difficulty - 1 : 2;
    float human[3] = {}, nearest[3] = {};
    if (Config_GetFloatArray(cfg, "AttackHuman", human, 3) > 0) a.humanThreshold = human[entry] / 100.0f;
    if (Config_GetFloatArray(cfg, "AttackNearest", nearest, 3) > 0) a.nearestThreshold = nearest[entry] / 100.0f;
    a.nearestThreshold += a.humanThreshold;
    Config_Close(cfg);
}

int32_t Ai_Advance(AiDriver* driver, int32_t force, float dt)
{
    if (driver == nullptr) return 0;
    TruckRecord* t = Truck_Get(driver->kart);
    if (t == nullptr || driver->point == nullptr) return 0;
    driver->pastPoint = Ai_PointParam(driver->point, &t->position);
    t->routeDistance = Length(Sub(t->position, driver->point->position));
    const AiRoutePoint* nearest = t->nearestRoutePoint;
    if ((driver->pastPoint > -0.2f * driver->point->brakeDistance || force) && nearest != nullptr &&
        (Ai_PreviousPoint(nearest) == driver->point || force || t->routeDistance < 500.0f)) {
        driver->point = Ai_NextPoint(driver->point);
        driver->pastPoint = Ai_PointParam(driver->point, &t->position);
        if (driver->point == Ai_GetFirstPoint() && t->aiControlled && t->health < 50.0f && t->health > TRUCK_EXPLODED)
            t->health = 50.0f;
        return 1;
    }
    Ai_CheckStuck(driver, dt);
    return 0;
}

namespace {

// The driver animations that hold a kart's controls (Ai_GetActionValues).
bool HeldByAnim(const TruckRecord* t)
{
    const uint32_t a = t->driverAnim;
    return a == TruckAnim_Explode || a == TruckAnim_FallSmall || a == TruckAnim_FallLarge || a == TruckAnim_Penalty;
}

} // namespace

void Ai_CheckStuck(AiDriver* driver, float dt)
{
    if (driver == nullptr) return;
    TruckRecord* t = Truck_Get(driver->kart);
    if (t == nullptr) return;
    // A kart the race holds (the countdown, or parked) is not stuck: counted,
    // the countdown's 4 s would respawn every computer kart behind the grid.
    // Nor is one queued behind the pack in the first seconds after the start:
    // its timer waits.
    const bool starting = Race_GetState() == RaceState_Running && Race_GetTimeToGo() > -kStartGrace;
    const int32_t mode = GameMode_GetCurrent();
    const bool seeking = mode == GameMode_Gather || mode == GameMode_BattleMode;
    if (t->raceHold || t->parked)
        driver->stuckTime = 0.0f;
    else if (starting)
        ;
    else if (!seeking && driver->reverseTime > 0.0f && t->speed >= AI_BACK_OFF_MOVING && t->up.y >= 0.0f)
        ; // backing away from a wall or a kart: the timer waits
    else if (!seeking && t->up.y >= 0.0f && HeldByAnim(t))
        ; // the driver tumbles and its controls are held: it waits too
    else if (t->up.y < 0.0f)
        driver->stuckTime += dt;
    else if (t->speed < 10.0f && (t->kind == TruckKind_Computer || t->kind == TruckKind_Finished))
        driver->stuckTime += dt;
    else {
        driver->stuckTime = 0.0f;
        driver->backOffs = 0;
    }
    if (seeking) {
        driver->reverseTime = std::max(driver->reverseTime - dt, 0.0f);
        if (driver->stuckTime >= 3.0f) {
            driver->reverseTime = 2.0f;
            driver->stuckTime = 0.0f;
        }
        return;
    }
    Truck_Respawn(driver->kart, &driver->stuckTime, 3.0f, dt);
}

// A kart dropped onto another is thrown off it or lands wedged against it,
// and two karts put back near the same route point in one frame (a pile-up
// times out together) land on each other often within the reset square. A
// draw that lands next to a kart is drawn again from the same square, so
// the place is still a random one around the point.
GrV3d Ai_RespawnPlace(const GrV3d* centre, float radius, const GrV3d* others, int32_t count, float (*draw)(void* data),
                      void* data, bool* clear)
{
    if (clear != nullptr) *clear = false;
    if (centre == nullptr) return GrV3d{};
    GrV3d best = *centre;
    float bestClearance = -1.0f;
    for (int32_t attempt = 0; attempt < AI_RESPAWN_TRIES; ++attempt) {
        GrV3d place = *centre;
        if (draw != nullptr) {
            place.x += draw(data) * radius;
            place.z += draw(data) * radius;
        }
        float clearance = 1.0e9f;
        for (int32_t i = 0; others != nullptr && i < count; ++i)
            clearance = std::min(clearance, std::hypot(others[i].x - place.x, others[i].z - place.z));
        if (clearance >= AI_RESPAWN_CLEARANCE) {
            if (clear != nullptr) *clear = true;
            return place;
        }
        if (clearance > bestClearance) {
            bestClearance = clearance;
            best = place;
        }
    }
    return best;
}

// ---- Driving -------------------------------------------------------------------------

namespace {

GrV3d Add(const GrV3d& a, const GrV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GrV3d Scale(const GrV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
GrV3d Flat(const GrV3d& a) { return {a.x, 0.0f, a.z}; }

bool SeekMode()
{
    const int32_t mode = GameMode_GetCurrent();
    return mode == GameMode_Gather || mode == GameMode_BattleMode;
}

// Progress along the race in route points: the key of the point the driver
// heads for plus a lap of points for every lap shown.
float Progress(const TruckRecord* t)
{
    const AiRoutePoint* p = t->aiDriver != nullptr ? t->aiDriver->point : nullptr;
    return Ai_GetPointKey(p) + static_cast<float>(Ai_GetPointCount() * t->lapShown);
}

// Calls f(record) for every other kart of the race: the kart objects of the
// kart's own pool (the players' pool, created in player order).
template <typename F>
void ForEachOtherKart(const TruckRecord* self, F f)
{
    if (self->object == nullptr || self->object->pool == nullptr) return;
    struct Visit {
        const TruckRecord* self;
        F* f;
    } visit{self, &f};
    List_ForEach(
        self->object->pool,
        [](void* entry, void* data) -> int32_t {
            const auto* v = static_cast<Visit*>(data);
            TruckRecord* other = Truck_Get(static_cast<Object*>(entry));
            if (other != nullptr && other != v->self) (*v->f)(other);
            return 0;
        },
        &visit);
}

// The nearest other kart of the race within 100 (on equal distances the
// earlier one stays); false when there is none.
bool NearestOtherKart(const TruckRecord* self, AiNeighbour* out)
{
    float best = 100.0f;
    bool found = false;
    ForEachOtherKart(self, [&](const TruckRecord* other) {
        const float distance = Length(Sub(other->position, self->position));
        if (distance < best) {
            best = distance;
            *out = {other->position, other->speed};
            found = true;
        }
    });
    return found;
}

// Catch-up against player 0's kart, when no timer runs. "Restart pending"
// is the race back in its pre-race or countdown state: Race_Restart puts
// the race state to the countdown and it stays there until the karts are
// let go, so the grid order never starts a timer; outside a race (no race
// record) it reads as pending too.
void CatchUp(AiDriver* driver, const TruckRecord* t, float topSpeed)
{
    if (driver->catchUpTime > 0.0f || driver->catchUpFlags == 0 || Race_IsStarting()) return;
    if (t->player == nullptr || t->player->index == 0) return;
    const Player* first = Player_Get(0);
    const TruckRecord* leader = first != nullptr ? Truck_Get(first->kart) : nullptr;
    if (leader == nullptr || leader == t) return;
    Ai_StartCatchUp(driver, Progress(t) - Progress(leader), Ai_GetPointCount(), topSpeed, Maths_RandomUnit());
}

void SteerRacingLine(AiDriver* driver, TruckRecord* t, float dt)
{
    const AiRoutePoint* point = driver->point;
    const float top = Truck_GetTopSpeed(driver->kart);
    AiNeighbour other{};
    const bool near = NearestOtherKart(t, &other);
    float offset = 0.0f;
    const float avoid = Ai_LineTarget(point, &t->position, &t->forward, t->speed, top, near ? &other : nullptr,
                                      &driver->target, &offset);
    // The same side offset, but on the route a second of speed ahead.
    const float ahead = std::max(AI_LOOKAHEAD_MIN, AI_LOOKAHEAD_TIME * t->speed * kMphToMetresPerSecond);
    Ai_LookaheadTarget(point, &t->position, ahead, offset, &driver->target);

    const bool brakingZone = -driver->pastPoint < point->brakeDistance + driver->speedOffset[0];
    driver->steer =
        Ai_SteerToward(&t->position, &t->forward, &driver->target, Ai_SteerGain(brakingZone ? 1 : 0, t->speed));

    float v;
    if (brakingZone) {
        v = std::min(top * (point->cornerSpeed + driver->speedOffset[2]), Ai_CornerSpeed(point));
    } else if (avoid > 0.0f) {
        v = top * (point->cornerSpeed + driver->speedOffset[2]);
        v = v < top * 0.5f ? v * avoid : top * 0.5f * avoid;
    } else {
        v = top * (point->straightSpeed + driver->speedOffset[1]);
        if (driver->catchUpTime > 0.0f) {
            driver->catchUpTime = std::max(driver->catchUpTime - dt, 0.0f);
            v += driver->catchUpBonus;
        }
    }
    // Still in the bend the kart has just come through.
    v = std::min(v, Ai_CornerSpeed(Ai_PreviousPoint(point)));
    // A kart close ahead slows the driver in the braking zone too: the zone
    // covers most of the way between points, and a driver that kept its
    // corner speed there ran into the kart in front.
    if (brakingZone && avoid > 0.0f && avoid < 1.0f) v *= avoid;
    // A kart in the way ahead: no faster than it can be followed.
    AiPathKart karts[64];
    int32_t count = 0;
    ForEachOtherKart(t, [&](const TruckRecord* other) {
        // One stopped by its explosion or a fall is passed, not queued behind.
        if (count < 64 && !HeldByAnim(other)) karts[count++] = {other->position, other->forward, other->speed};
    });
    float leaderAhead = 0.0f, leaderSpeed = 0.0f;
    const float follow =
        Ai_PathAhead(&t->position, &t->forward, karts, count, kFollowRange, &leaderAhead, &leaderSpeed) >= 0
            ? Ai_FollowSpeed(leaderAhead, leaderSpeed)
            : v;
    CatchUp(driver, t, top);
    const bool following = follow < v;
    // A brake held for the kart ahead comes off at once when it is no longer
    // needed (the ramp below lets a brake off at 0.5 a second).
    if (driver->followBrake && (!following || t->speed <= follow)) driver->throttle = std::min(driver->throttle, 0.0f);
    driver->followBrake = 0;
    Ai_Throttle(driver, following ? follow : v, t->speed, avoid, dt, &t->braking);
    if (following && t->speed > follow) {
        // Following: brake at once when faster than that (the ramp is for
        // bends), coast when about there, and never brake at a crawl (the
        // gearbox goes into reverse below 5 km/h with the brake held).
        driver->throttle = t->speed > follow + kFollowBrakeMargin && t->speed > kFollowCrawl ? 1.0f : 0.0f;
        driver->followBrake = 1;
    }
}

// A kart pinned nose-on against a wall or another kart (a knock in a crowd
// turns it there, or one pushes it there) gets nowhere with its throttle on:
// the time it sits so is counted, and past AI_PINNED_TIME it backs off.
// Not while the race holds it, in the start's first seconds (the pack
// queues there), upside down or playing a driver animation that holds it.
void WatchPinned(AiDriver* driver, const TruckRecord* t, float dt)
{
    if (dt <= 0.0f) return;
    const bool starting = Race_GetState() == RaceState_Running && Race_GetTimeToGo() > -kStartGrace;
    const bool held = t->raceHold || t->parked || starting || t->up.y < 0.5f || HeldByAnim(t);
    if (held || driver->throttle >= 0.0f || t->speed >= AI_PINNED_SPEED) {
        driver->pinnedTime = 0.0f;
        return;
    }
    driver->pinnedTime += dt;
    // Standing with the route behind it (knocked round in a crowd), a kart
    // turns in the road's width by backing first: driving off at full lock
    // it meets the wall beside it.
    GrV3d to = Flat(Sub(driver->target, t->position)), nose = Flat(t->forward);
    Normalise(&to);
    Normalise(&nose);
    const float wait = Dot(to, nose) < AI_FACING_AWAY ? AI_FACING_AWAY_TIME : AI_PINNED_TIME;
    if (driver->pinnedTime < wait) return;
    driver->pinnedTime = 0.0f;
    driver->reverseTime = AI_BACK_OFF_TIME;
    driver->backOffFrom = t->position;
}

// The back-off: reverse gear with the nose swinging toward the route ahead;
// false when none runs. When it is over the throttle starts from nothing,
// so that the kart drives forward at once (a reverse throttle let off at
// the ramp's pace would hold reverse gear for two seconds).
bool BackOff(AiDriver* driver, TruckRecord* t, float dt)
{
    if (driver->reverseTime <= 0.0f) return false;
    driver->reverseTime = std::max(driver->reverseTime - dt, 0.0f);
    driver->pinnedTime = 0.0f;
    driver->followBrake = 0;
    driver->throttleRamp = 0.0f;
    Ai_LookaheadTarget(driver->point, &t->position, AI_LOOKAHEAD_MIN, 0.0f, &driver->target);
    // Far enough with the nose toward the route (one wedged crosswise in a
    // corner turns in several goes otherwise, each into the wall again),
    // twice as far in any case, or blocked behind as well (a kart or a wall
    // there once reverse gear has had time to move it): forward again.
    GrV3d to = Flat(Sub(driver->target, t->position)), nose = Flat(t->forward);
    Normalise(&to);
    Normalise(&nose);
    const float moved = Length(Flat(Sub(t->position, driver->backOffFrom)));
    if ((moved >= AI_BACK_OFF_DISTANCE && Dot(to, nose) >= AI_BACK_OFF_AIM) || moved >= 2.0f * AI_BACK_OFF_DISTANCE ||
        (driver->reverseTime < AI_BACK_OFF_TIME - AI_BACK_OFF_BLOCKED && t->speed < AI_BACK_OFF_MOVING))
        driver->reverseTime = 0.0f;
    // Backed clear: the kart is free, not stuck, and pulls away with a
    // stuck timer from nothing; a few times over, then (wedged for good,
    // backing and pinned again) the timer runs on to the put-back.
    if (driver->reverseTime == 0.0f && moved >= AI_BACK_OFF_FREED && driver->backOffs < AI_BACK_OFF_TRIES) {
        driver->stuckTime = 0.0f;
        ++driver->backOffs;
    }
    driver->steer = Ai_BackOffSteer(&t->position, &t->forward, &driver->target, Ai_SteerGain(1, 0.0f));
    driver->throttle = driver->reverseTime > 0.0f ? 1.0f : 0.0f;
    return true;
}

// Seeking: drops a target held past the focus time, picks a new one when
// none is held, and sets `target` on it (moved by the chosen attack box's
// offset: sideways, up and along the direction to it) or on the kart itself.
void SeekTarget(AiDriver* driver, TruckRecord* t, float dt)
{
    if (driver->focusTime >= driver->attack.focusDuration) {
        driver->seekTarget = nullptr;
        driver->attackBox = 0;
        driver->focusTime = 0.0f;
    }
    if (driver->seekTarget == nullptr) {
        AiSeekCandidate candidates[64];
        int32_t count = 0;
        const int32_t humans = Game_GetLocalPlayerCount();
        ForEachOtherKart(t, [&](TruckRecord* other) {
            if (count >= 64) return;
            const bool human = other->player != nullptr && !other->aiControlled && other->player->index < humans;
            candidates[count++] = {other->object, other->position, human ? 1u : 0u,
                                   Truck_IsExploded(other->object) ? 1u : 0u};
        });
        const float r = static_cast<float>(GpRandomNext() % 1000u) * 0.001f;
        const int32_t pick =
            Ai_PickSeekTarget(&driver->attack, &t->position, &t->forward, candidates, count, r, GpRandomNext());
        if (pick >= 0) {
            driver->seekTarget = candidates[pick].kart;
            // Near enough: the last box (every box's aim point lies within
            // 1e9 squared of the target); farther: a random one.
            const int32_t boxes = t->weapons.boxCount;
            const float distance = Length(Sub(candidates[pick].position, t->position));
            driver->attackBox = boxes <= 0                              ? 0u
                                : distance <= driver->attack.bestRadius ? static_cast<uint32_t>(boxes - 1)
                                                                        : GpRandomNext() % static_cast<uint32_t>(boxes);
        }
    }
    if (driver->seekTarget != nullptr && Truck_IsExploded(driver->seekTarget)) driver->seekTarget = nullptr;
    const TruckRecord* target = Truck_Get(driver->seekTarget);
    if (target == nullptr) {
        driver->seekTarget = nullptr;
        driver->target = t->position;
        return;
    }
    // The chosen box's offset: sideways, up and along the way to the target.
    GrV3d along = Flat(Sub(target->position, t->position));
    Normalise(&along);
    const GrV3d side{along.z, 0.0f, -along.x}, up{0.0f, 1.0f, 0.0f};
    GrV3d offset{};
    if (driver->attackBox < static_cast<uint32_t>(std::max(t->weapons.boxCount, 0)))
        offset = t->weapons.boxes[driver->attackBox].offset;
    driver->target =
        Add(Add(Add(target->position, Scale(side, offset.x)), Scale(up, offset.y)), Scale(along, offset.z));
    driver->focusTime += dt;
}

// The weapon choice over the other karts' positions, when the kart carries
// weapons: the chosen slot becomes the current one.
void ChooseWeapon(AiDriver* driver, TruckRecord* t)
{
    TruckWeapons& w = t->weapons;
    if (w.slotCount <= 0) return;
    driver->weaponSelected = 0;
    driver->weaponWord = 0;
    GrV3d others[64];
    int32_t count = 0;
    ForEachOtherKart(t, [&](const TruckRecord* other) {
        if (count < 64) others[count++] = other->position;
    });
    const uint32_t ready[3] = {Truck_SlotReady(t->object, 0) ? 1u : 0u, Truck_SlotReady(t->object, 1) ? 1u : 0u,
                               Truck_SlotReady(t->object, 2) ? 1u : 0u};
    const int32_t slot = Ai_ChooseWeapon(
        &t->position, &t->forward, others, count, ready, [](void*) -> uint32_t { return GpRandomNext(); }, nullptr);
    if (slot < 0 || slot >= w.slotCount) return;
    w.current = slot;
    driver->weaponSelected = 1;
}

// Melee by attack box: with the weapon figure at rest and no attack held,
// the first box holding another kart starts its attack (reaction and hold
// from the target's ranges) and aims the weapon at the target's offset.
void Attack(AiDriver* driver, TruckRecord* t, float dt)
{
    TruckWeapons& w = t->weapons;
    if (w.figure == nullptr) return;
    if (!Ai_AttackTimers(driver, dt) || Anim_GetCurrentIndex(w.figure) != 0 || w.boxCount <= 0) return;
    AiSeekCandidate karts[64];
    int32_t count = 0;
    ForEachOtherKart(t, [&](TruckRecord* other) {
        if (count < 64)
            karts[count++] = {other->object, other->position, other->aiControlled ? 0u : 1u,
                              Truck_IsExploded(other->object) ? 1u : 0u};
    });
    GrV3d offsets[kWeaponAttackBoxCount], sizes[kWeaponAttackBoxCount];
    const int32_t boxes = std::min(w.boxCount, kWeaponAttackBoxCount);
    for (int32_t b = 0; b < boxes; ++b) {
        offsets[b] = w.boxes[b].offset;
        sizes[b] = w.boxes[b].size;
    }
    const GrV3d axes[3] = {t->right, t->up, t->forward};
    int32_t hit = -1;
    const int32_t box = Ai_FindAttack(&t->position, axes, offsets, sizes, boxes, karts, count, &hit);
    if (box < 0) return;
    Object* other = karts[hit].kart;
    const TruckRecord* target = Truck_Get(other);
    const TruckWeapons& theirs = target->weapons;
    const float range = karts[hit].human ? theirs.humanReactionTimeRange : theirs.reactionTimeRange;
    Ai_StartAttack(driver, static_cast<uint32_t>(w.boxes[box].attack), range, theirs.afterAttackTimeRange,
                   Anim_GetCurrentLength(w.figure), Maths_RandomRange(0.0f, 1.0f), Maths_RandomRange(0.0f, 1.0f));
    w.target = other;
    if (other->frame != nullptr) Frame_TransformPointToWorld(other->frame, &w.targetPoint, &theirs.targetOffset);
}

} // namespace

void Ai_Update(AiDriver* driver, float dt)
{
    if (driver == nullptr) return;
    TruckRecord* t = Truck_Get(driver->kart);
    if (t == nullptr) return;
    if (SeekMode()) {
        driver->brake = 0;
        SeekTarget(driver, t, dt);
        Ai_SteerToTarget(driver, &t->position, &t->forward);
    } else if (driver->point == nullptr) {
        // No route: nothing to steer at, so the kart waits where it stands.
        driver->steer = driver->throttle = 0.0f;
        driver->throttleRamp = 0.0f;
        driver->brake = 1;
    } else {
        driver->brake = 0;
        if (!BackOff(driver, t, dt)) {
            SteerRacingLine(driver, t, dt);
            WatchPinned(driver, t, dt);
        }
    }
    // The held pickup (one frame in a hundred) is the kart's control step's:
    // drawn here as well, a computer kart would use it twice as often.
    ChooseWeapon(driver, t);
    Attack(driver, t, dt);
}

int32_t Ai_PickSeekTarget(const AiAttackData* attack, const GrV3d* position, const GrV3d* forward,
                          const AiSeekCandidate* candidates, int32_t count, float r, uint32_t draw)
{
    if (attack == nullptr || position == nullptr || forward == nullptr || candidates == nullptr || count <= 0)
        return -1;
    int32_t pick = -1;
    if (r < attack->humanThreshold) {
        // The local humans from a random one on; the last one met stays.
        const int32_t start = static_cast<int32_t>(draw % static_cast<uint32_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            const AiSeekCandidate& c = candidates[(start + k) % count];
            if (c.human && !c.exploded) pick = (start + k) % count;
        }
    } else if (r < attack->nearestThreshold) {
        float best = 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            const AiSeekCandidate& c = candidates[i];
            if (c.exploded) continue;
            GrV3d to;
            const float distance = Direction(*position, c.position, &to);
            if (Dot(*forward, to) <= attack->viewCos) continue;
            if (pick < 0 || distance < best) {
                best = distance;
                pick = i;
            }
        }
    } else {
        int32_t alive = 0;
        for (int32_t i = 0; i < count; ++i) alive += candidates[i].exploded ? 0 : 1;
        if (alive == 0) return -1;
        int32_t n = static_cast<int32_t>(draw % static_cast<uint32_t>(alive));
        for (int32_t i = 0; i < count; ++i)
            if (!candidates[i].exploded && n-- == 0) return i;
    }
    return pick;
}

void Ai_SteerToTarget(AiDriver* driver, const GrV3d* position, const GrV3d* forward)
{
    if (driver == nullptr || position == nullptr || forward == nullptr) return;
    GrV3d to = Flat(Sub(driver->target, *position));
    const bool elsewhere = to.x != 0.0f || to.z != 0.0f || driver->target.y != position->y;
    Normalise(&to);
    const float c = to.z * forward->x - to.x * forward->z; // (to x forward).y
    driver->steer = std::abs(c) > 0.05f ? c * driver->attack.turnSharpness : 0.0f;
    driver->throttle = elsewhere ? -1.0f : 0.0f;
    if (driver->reverseTime > 0.0f) {
        driver->steer = -driver->steer;
        driver->throttle = -driver->throttle;
    }
    driver->steer = std::clamp(driver->steer, -1.0f, 1.0f);
    driver->throttle = std::clamp(driver->throttle, -1.0f, 1.0f);
}

int32_t Ai_ChooseWeapon(const GrV3d* position, const GrV3d* forward, const GrV3d* others, int32_t count,
                        const uint32_t ready[3], uint32_t (*draw)(void* data), void* data)
{
    if (position == nullptr || forward == nullptr || others == nullptr || ready == nullptr || draw == nullptr)
        return -1;
    for (int32_t i = 0; i < count; ++i) {
        GrV3d to;
        if (Direction(*position, others[i], &to) >= 200.0f) continue;
        const float ahead = Dot(*forward, to);
        if (ahead > 0.75f) {
            if (ready[1] && draw(data) % 500u == 0) return 1;
            if (draw(data) % 8u == 0) return 0;
        } else if (ahead < -0.75f) {
            if (ready[2] && draw(data) % 500u == 0) return 2;
        }
    }
    return -1;
}

int32_t Ai_FindAttack(const GrV3d* position, const GrV3d axes[3], const GrV3d* offsets, const GrV3d* sizes,
                      int32_t boxCount, const AiSeekCandidate* karts, int32_t count, int32_t* kart)
{
    if (position == nullptr || axes == nullptr || offsets == nullptr || sizes == nullptr || karts == nullptr) return -1;
    for (int32_t b = 0; b < boxCount; ++b) {
        const GrV3d& o = offsets[b];
        const GrV3d centre = Add(Add(Add(*position, Scale(axes[0], o.x)), Scale(axes[1], o.y)), Scale(axes[2], o.z));
        const float half[3] = {sizes[b].x * 0.5f, sizes[b].y * 0.5f, sizes[b].z * 0.5f};
        for (int32_t i = 0; i < count; ++i) {
            if (karts[i].exploded) continue;
            const GrV3d d = Sub(karts[i].position, centre);
            bool inside = true;
            for (int32_t a = 0; a < 3 && inside; ++a) inside = std::abs(Dot(d, axes[a])) <= half[a];
            if (!inside) continue;
            if (kart != nullptr) *kart = i;
            return b;
        }
    }
    return -1;
}

void Ai_StartAttack(AiDriver* driver, uint32_t attack, float reactionRange, float afterRange, float animLength,
                    float r1, float r2)
{
    if (driver == nullptr) return;
    driver->reactionTime = r1 * reactionRange;
    driver->attackHold = animLength + r2 * afterRange + driver->reactionTime;
    driver->weaponRequest = attack;
}

int32_t Ai_AttackTimers(AiDriver* driver, float dt)
{
    if (driver == nullptr) return 0;
    driver->attackHold = std::max(driver->attackHold - dt, 0.0f);
    driver->reactionTime = std::max(driver->reactionTime - dt, 0.0f);
    return driver->attackHold == 0.0f && driver->reactionTime == 0.0f && driver->weaponRequest == 0 ? 1 : 0;
}

float Ai_LineTarget(const AiRoutePoint* point, const GrV3d* position, const GrV3d* forward, float speed, float topSpeed,
                    const AiNeighbour* other, GrV3d* target, float* sideOffset)
{
    if (sideOffset != nullptr) *sideOffset = 0.0f;
    if (point == nullptr || position == nullptr || forward == nullptr || target == nullptr) return 0.0f;
    *target = point->position;
    if (other == nullptr) return 0.0f;

    // 1. Is the other kart near enough, and not behind?
    GrV3d toOther;
    const float distance = Direction(*position, other->position, &toOther);
    GrV3d flatForward = Flat(*forward), flatToOther = Flat(toOther);
    Normalise(&flatForward);
    Normalise(&flatToOther);
    const float angle = std::acos(std::clamp(Dot(flatForward, flatToOther), -1.0f, 1.0f)) * kRadiansToDegrees;
    if (distance >= 15.0f || (angle >= 100.0f && distance >= 4.0f) || angle >= 170.0f) return 0.0f;

    // 2. Side offset by the side the other kart is on, and the avoid factor.
    // The triangle (kart, other kart, point)'s normal points down (its
    // vertical part, of (other - kart) x (point - other), is negative) when
    // the other kart is on the +x side of a kart driving along +z. The
    // offset moves the target by -o along the segment's right vector (-x
    // there), so that kart must give o < 0 for the target to go to -x, away
    // from it: taken the other way round (o > 0 for a downward normal) every
    // driver steered at the kart it was avoiding, and on the full grid the
    // karts side by side off the start ran into each other and spun.
    const GrV3d edge1 = Sub(other->position, *position), edge2 = Sub(point->position, other->position);
    const float normalUp = edge1.z * edge2.x - edge1.x * edge2.z;
    float offset = normalUp > 0.0f ? 1.0f - distance * 0.06666667f : distance * 0.06666667f - 1.0f;
    offset = std::clamp(offset, -1.0f, 1.0f);
    float avoid = 0.0f;
    if (angle < 20.0f) {
        bool ahead = false;
        if (distance < 8.0f) {
            avoid = 1.0f - distance * 0.125f;
            ahead = true;
        } else if (speed > topSpeed * 0.25f && other->speed < topSpeed * 0.25f) {
            avoid = 0.5f;
            ahead = true;
        }
        // On a slope (the other kart above, or the kart climbing) it is
        // left alone.
        if (ahead && (toOther.y > 0.25f || forward->y > 0.25f)) {
            offset *= 0.25f;
            avoid = 0.0f;
        }
    } else if (angle > 20.0f) {
        offset *= 0.5f;
        avoid = 10.0f;
    }

    // The target: on the segment into the point, as far along it as the
    // kart is, 2 further on and moved sideways by the offset.
    const AiRoutePoint* behind = Ai_PreviousPoint(point);
    const GrV3d from = behind != nullptr ? behind->position : point->position;
    const float toBehind = Length(Sub(*position, from)), toPoint = Length(Sub(*position, point->position));
    const float t = toBehind + toPoint > 0.0f ? toBehind / (toBehind + toPoint) : 0.0f;
    GrV3d along = Sub(point->position, from);
    const GrV3d onSegment = Add(from, Scale(along, t));
    Normalise(&along);
    GrV3d right{-along.z, 0.0f, along.x}; // along x (0, 1, 0)
    Normalise(&right);
    *target = Sub(Add(onSegment, Scale(along, 2.0f)), Scale(right, std::max(point->halfWidth, 2.0f) * offset));
    if (sideOffset != nullptr) *sideOffset = offset;
    return avoid;
}

void Ai_LookaheadTarget(const AiRoutePoint* point, const GrV3d* position, float ahead, float offset, GrV3d* target)
{
    if (point == nullptr || position == nullptr || target == nullptr) return;
    const float halfWidth = std::max(point->halfWidth, 2.0f);
    // The kart's place on the segment into `point`, then on along the
    // segments after it (a few at most: the route ends where it began).
    const AiRoutePoint* behind = Ai_PreviousPoint(point);
    GrV3d from = behind != nullptr ? behind->position : point->position, to = point->position;
    GrV3d along = Sub(to, from);
    float length = Normalise(&along);
    float at = std::clamp(Dot(Sub(*position, from), along), 0.0f, length);
    ahead = std::max(ahead, 0.0f);
    for (int32_t i = 0; i < AI_MAX_ROUTE_POINTS && length - at < ahead; ++i) {
        const AiRoutePoint* next = Ai_NextPoint(point);
        if (next == nullptr || next == point) break;
        ahead -= length - at;
        at = 0.0f;
        point = next;
        from = to;
        to = point->position;
        along = Sub(to, from);
        length = Normalise(&along);
    }
    GrV3d right{-along.z, 0.0f, along.x}; // along x (0, 1, 0)
    Normalise(&right);
    *target = Sub(Add(from, Scale(along, std::min(at + ahead, length))), Scale(right, halfWidth * offset));
}

float Ai_SteerGain(int32_t brakingZone, float speed)
{
    const float gain = brakingZone ? 2.5f : 1.5f;
    return speed > AI_STEER_FULL_GAIN_SPEED ? gain * AI_STEER_FULL_GAIN_SPEED / speed : gain;
}

float Ai_CornerSpeed(const AiRoutePoint* point)
{
    if (point == nullptr) return 0.0f;
    return std::sqrt(AI_CORNER_GRIP * std::max(point->radius, 0.0f)) / kMphToMetresPerSecond;
}

float Ai_SteerToward(const GrV3d* position, const GrV3d* forward, const GrV3d* target, float gain)
{
    if (position == nullptr || forward == nullptr || target == nullptr) return 0.0f;
    GrV3d to = Flat(Sub(*target, *position)), ahead = Flat(*forward);
    Normalise(&to);
    Normalise(&ahead);
    const float c = to.z * ahead.x - to.x * ahead.z; // (to x ahead).y
    return std::abs(c) > 0.05f ? std::clamp(c * gain, -1.0f, 1.0f) : 0.0f;
}

float Ai_BackOffSteer(const GrV3d* position, const GrV3d* forward, const GrV3d* target, float gain)
{
    if (position == nullptr || forward == nullptr || target == nullptr) return 0.0f;
    GrV3d to = Flat(Sub(*target, *position)), ahead = Flat(*forward);
    Normalise(&to);
    Normalise(&ahead);
    if (Dot(to, ahead) < 0.0f) {
        const float c = to.z * ahead.x - to.x * ahead.z; // (to x ahead).y: positive to the left
        return c >= 0.0f ? -1.0f : 1.0f;
    }
    return -Ai_SteerToward(position, forward, target, gain);
}

int32_t Ai_PathAhead(const GrV3d* position, const GrV3d* forward, const AiPathKart* karts, int32_t count, float range,
                     float* ahead, float* speedAlong)
{
    if (position == nullptr || forward == nullptr || karts == nullptr) return -1;
    GrV3d along = Flat(*forward);
    if (Normalise(&along) == 0.0f) return -1;
    int32_t found = -1;
    float nearest = range, heading = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const GrV3d to = Flat(Sub(karts[i].position, *position));
        const float distance = Dot(to, along);
        const float side = to.x * along.z - to.z * along.x;
        GrV3d theirs = Flat(karts[i].forward);
        Normalise(&theirs);
        const float same = Dot(theirs, along);
        if (same < AI_PATH_SAME_WAY || distance <= 0.0f || distance > nearest || std::abs(side) > AI_PATH_HALF_WIDTH)
            continue;
        nearest = distance;
        heading = same;
        found = i;
    }
    if (found < 0) return -1;
    if (ahead != nullptr) *ahead = nearest;
    if (speedAlong != nullptr) *speedAlong = karts[found].speed * heading;
    return found;
}

float Ai_FollowSpeed(float ahead, float leaderSpeed)
{
    const float gap = std::max(ahead - AI_FOLLOW_LENGTH, 0.0f);
    return leaderSpeed + std::sqrt(2.0f * AI_FOLLOW_DECEL * gap) / kMphToMetresPerSecond;
}

void Ai_StartCatchUp(AiDriver* driver, float gap, int32_t pointCount, float topSpeed, float r)
{
    if (driver == nullptr) return;
    const float* p = driver->tuning;
    // A gap of exactly count - 1 is skipped, a wrap guard: it is what a kart
    // heading for the last point reads against player 0 heading for the
    // first point on the same lap count, and if player 0's lap count lagged
    // its wrap that kart would really be one point behind, not count - 1
    // ahead. Here a lap rises in the same step as the point wraps
    // (Truck_Update counts it right after Ai_Advance), so when the gap
    // occurs it is real (on lap 0, a kart heading for the last point while
    // player 0 still heads for the first), and the guard only lets that kart
    // run without the rule until it passes its next point. Kept as the rule
    // has it.
    if (gap > 0.0f && gap != static_cast<float>(pointCount - 1) && (driver->catchUpFlags & 1u)) {
        const float d = std::min(gap, 10.0f);
        driver->catchUpTime = d * p[4] + d * p[3] * (r + 0.5f);
        driver->catchUpBonus = topSpeed * p[5];
    } else if (gap < 0.0f && (driver->catchUpFlags & 2u)) {
        const float d = std::min(-gap, 10.0f);
        driver->catchUpTime = d * p[1] + d * p[0] * (r + 0.5f);
        driver->catchUpBonus = topSpeed * p[2];
    }
}

void Ai_Throttle(AiDriver* driver, float targetSpeed, float speed, float avoid, float dt, uint32_t* braking)
{
    if (driver == nullptr) return;
    uint32_t unused = 0;
    if (braking == nullptr) braking = &unused;
    if (targetSpeed < speed) {
        // The brake comes on gently, harder the nearer the point: m = 1 at
        // the point, 0 at 150 before it (0.05 farther out).
        float m = std::min(1.0f - (-driver->pastPoint) * 0.006666667f, 1.0f);
        if (m < 0.0f) m = 0.05f;
        driver->throttleRamp = std::min(driver->throttleRamp + 0.2f * dt, m * m);
        driver->throttle = driver->throttleRamp;
        *braking = 1;
    } else if (targetSpeed > speed) {
        *braking = 0;
        driver->throttleRamp = 0.0f;
        driver->throttle -= 0.5f * dt;
        if (avoid > 1.0f) driver->throttle -= avoid * dt;
    } else {
        driver->throttle = 0.0f;
    }
    driver->steer = std::clamp(driver->steer, -1.0f, 1.0f);
    driver->throttle = std::clamp(driver->throttle, -1.0f, 1.0f);
}

void Ai_GetActionValues(AiDriver* driver, uint32_t driverAnim, AiActionValues* out)
{
    if (out == nullptr) return;
    *out = AiActionValues{};
    if (driver == nullptr) return;
    float s = driver->steer, t = driver->throttle;
    bool brake = driver->brake != 0;
    if (driverAnim == TruckAnim_Explode || driverAnim == TruckAnim_FallSmall || driverAnim == TruckAnim_FallLarge ||
        driverAnim == TruckAnim_Penalty) {
        s = t = 0.0f;
        brake = true;
    }
    const uint32_t request = Ai_GetWeaponRequest(driver);
    if (request >= 1 && request <= 3) {
        out->melee[request - 1] = 1.0f;
        Ai_ClearWeaponRequest(driver);
    }
    out->handbrake = brake ? 1.0f : 0.0f;
    out->fire = driver->weaponSelected ? 1.0f : 0.0f;
    if (s < 0.0f)
        out->turnRight = -s;
    else
        out->turnLeft = s;
    if (t < 0.0f)
        out->accelerate = -t;
    else
        out->reverse = t;
}

float Ai_GetSteer(const AiDriver* driver) { return driver != nullptr ? driver->steer : 0.0f; }
float Ai_GetThrottle(const AiDriver* driver) { return driver != nullptr ? driver->throttle : 0.0f; }
uint32_t Ai_GetBrake(const AiDriver* driver) { return driver != nullptr ? driver->brake : 0u; }

uint32_t Ai_GetWeaponRequest(const AiDriver* driver)
{
    if (driver == nullptr || driver->reactionTime > 0.0f) return 0;
    return driver->weaponRequest;
}

void Ai_ClearWeaponRequest(AiDriver* driver)
{
    if (driver != nullptr) driver->weaponRequest = 0;
}

GrV3d Ai_KartRespawnPlace(const Object* kart, const AiRoutePoint* point, float radius, const AiRoutePoint** used)
{
    if (used != nullptr) *used = point;
    GrV3d others[64];
    int32_t count = 0;
    const TruckRecord* t = Truck_Get(kart);
    if (t != nullptr)
        ForEachOtherKart(t, [&](const TruckRecord* other) {
            if (count < 64) others[count++] = other->position;
        });
    if (point == nullptr) return t != nullptr ? t->position : GrV3d{};
    auto draw = [](void*) { return Maths_RandomUnit(); };
    // A pile-up round the point fills its square: the points after it are
    // tried in turn, so that the kart does not land in the heap again.
    GrV3d first{};
    const AiRoutePoint* p = point;
    for (int32_t n = 0; n < AI_RESPAWN_POINTS && p != nullptr; ++n) {
        bool clear = false;
        const GrV3d place = Ai_RespawnPlace(&p->position, radius, others, count, draw, nullptr, &clear);
        if (n == 0) first = place;
        if (clear) {
            if (used != nullptr) *used = p;
            return place;
        }
        p = Ai_NextPoint(p);
        if (p == point) break;
    }
    return first;
}
