/*
 * Keeps the race route as a closed loop of waypoints and moves computer drivers along it. Points
 * arrive one at a time and are linked in key order; Ai_BuildRoute then makes one pass over the
 * finished list to derive directions, distances and speeds, and a second to derive length shares.
 * The queries and driver functions read those derived values, so the build has to come after the
 * last point is added and before drivers are set up. Ai_Advance moves a driver on to its next
 * point, or runs the stuck check when it stays on the current one.
 */
#include "game/race/ai.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/objects/object.h"
#include "game/frontend/setups.h"
#include "game/race/game.h"
#include "game/race/gamedata.h"
#include "game/race/gamemode.h"
#include "game/race/truck.h"

namespace {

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
    // Capped at the array size, so value() never indexes past the eight tokens.
    const int32_t count = std::min(String_Tokenize(text, tokens, 8, "_", 0), 8);
    auto value = [&](int32_t number) { // 1-based
        return number <= count && tokens[number - 1] != nullptr ? std::strtof(tokens[number - 1], nullptr) : 0.0f;
    };
    // The name holds the full width: the two leading underscores give two empty tokens, so in
    // "__Waypoint3_30_40" token 4 is 30 and halfWidth becomes 15. A zero in one of the three
    // values below is replaced later by Ai_BuildRoute; halfWidth gets no such default.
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
        // Relies on zeroed memory: count must start at 0 and first and last at null.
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
    // Points live inside the table in order of arrival, and only the links give the key order.
    // They never move, so a returned pointer stays valid until Ai_FreeRoute.
    AiRoutePoint* p = &g_route->points[g_route->count++];
    *p = AiRoutePoint{};
    p->key = key;
    if (position) p->position = *position;
    if (forward) p->forward = *forward;
    if (third) p->third = *third;
    p->flags = flags | 2u;
    ReadNameTokens(p, name);

    // References into the table, so the assignments below update its own head and tail.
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
        // Both ends are handled and equal keys refused above, so an ordinary key here lies
        // strictly between first and last and the walk stops with q->following set. With keys 1, 3
        // and 7, a new 5 stops at 3 and is linked between 3 and 7.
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
    // A negative lap count counts as 0; 12 points over 3 laps give 36.
    g_route->countTimesLaps = g_route->count * static_cast<uint32_t>(std::max(Game_GetLapCount(), 0));
    float total = 0.0f;
    int32_t index = 0;
    const GrV3d yAxis{0.0f, 1.0f, 0.0f};
    for (AiRoutePoint* p = g_route->first; p != nullptr; p = p->following) {
        p->index = index++;
        // Both neighbours wrap round the ends of the list, so neither is null here. A lone point
        // is its own neighbour, with distance 0 and a zero direction.
        const AiRoutePoint* next = Ai_NextPoint(p);
        const AiRoutePoint* prev = Ai_PreviousPoint(p);
        p->followingDistance = Direction(p->position, next->position, &p->toFollowing);
        p->followingDistanceSq = p->followingDistance * p->followingDistance;
        p->precedingDistance = Direction(p->position, prev->position, &p->toPreceding);
        p->precedingDistanceSq = p->precedingDistance * p->precedingDistance;
        // The axis runs against forward; Ai_PointParam measures along it, positive once a position
        // is beyond the point.
        p->axis = {-p->forward.x, -p->forward.y, -p->forward.z};
        // axis x (0, 1, 0)
        p->right = {-p->axis.z * yAxis.y, 0.0f, p->axis.x * yAxis.y};
        // A sloping axis gives a cross product shorter than 1, so it is rescaled: axis (0, 0.6,
        // 0.8) gives (-0.8, 0, 0), then (-1, 0, 0). A vertical axis leaves right at zero.
        Normalise(&p->right);
        // The cosine of the turn towards the next point, if forward has unit length. Straight on
        // (1) defaults to corner speed 1 and brake distance 0, a right angle (0) to 0.5 and 20,
        // and a full reversal (-1) to 0 and 40, with the 0 then raised to 0.1 by the clamp.
        const float d = Dot(p->axis, p->toFollowing);
        if (p->cornerSpeed == 0.0f) p->cornerSpeed = 0.5f * (d + 1.0f);
        if (p->brakeDistance == 0.0f) p->brakeDistance = (2.0f - (d + 1.0f)) * 20.0f;
        if (p->straightSpeed == 0.0f) p->straightSpeed = p->followingDistance * 0.1f;
        p->cornerSpeed = std::clamp(p->cornerSpeed, 0.1f, 1.0f);
        p->straightSpeed = std::min(p->straightSpeed, 1.0f);
        // The first point's preceding leg starts at the last point, so the total covers the whole
        // closed loop.
        total += p->precedingDistance;
    }
    float start = 0.0f;
    for (AiRoutePoint* p = g_route->first; p != nullptr; p = p->following) {
        // Shares need the finished total, hence the second pass. Preceding legs of 20, 30 and 50
        // give shares 0.2, 0.3 and 0.5 and starts 0, 0.2 and 0.5: lengthStart is where the leg
        // leading to the point begins.
        p->lengthShare = total > 0.0f ? p->precedingDistance / total : 0.0f;
        p->lengthStart = start;
        start += p->lengthShare;
    }
}

void Ai_FreeRoute()
{
    // Every AiRoutePoint pointer handed out, including those kept in driver records, dies with the
    // table.
    Mem_Free(g_route);
    g_route = nullptr;
}

const AiRouteTable* Ai_GetRoute() { return g_route; }

int32_t Ai_RouteCountsLaps() { return g_route != nullptr && g_route->count >= AI_MIN_LAP_POINTS ? 1 : 0; }

// Wraps from the last point to the first, so a loop using this never meets null at the end of the
// list; walks that must stop follow p->following instead.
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

// Signed distance along the point's axis: negative before its plane, positive past it, with
// sideways offset ignored. A null argument gives 0, the same as lying on the plane.
float Ai_PointParam(const AiRoutePoint* p, const GrV3d* position)
{
    if (p == nullptr || position == nullptr) return 0.0f;
    return Dot(Sub(*position, p->position), p->axis);
}

// Picks the point that ends the closest leg, not the closest point itself.
AiRoutePoint* Ai_NearestPoint(const GrV3d* position)
{
    if (g_route == nullptr || g_route->first == nullptr || position == nullptr) return nullptr;
    AiRoutePoint* best = nullptr;
    float bestDistance = 1.0e12f;
    for (AiRoutePoint* p = g_route->first; p != nullptr; p = p->following) {
        // A position already beyond the point's plane cannot be on the leg leading up to it.
        if (Ai_PointParam(p, position) > 0.0f) continue;
        const AiRoutePoint* prev = Ai_PreviousPoint(p);
        const GrV3d seg = Sub(p->position, prev->position);
        const float lengthSq = Dot(seg, seg);
        // Coinciding points would make the division below blow up.
        if (lengthSq <= 0.00001f) continue;
        // Clamped so the closest spot stays on the leg. For a leg from x 0 to x 10 and a position
        // at x 4, z 3, t is 0.4 and the distance 3.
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
    *driver = AiDriver{};
    // Without a route all three points are null and the target below is left at its reset value.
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
        // Shifts the first target sideways by a random part of the half width, along the right
        // vector that Ai_BuildRoute fills.
        const float r = Maths_RandomUnit() * p->halfWidth;
        driver->target = {p->position.x + p->right.x * r, p->position.y + p->right.y * r,
                          p->position.z + p->right.z * r};
    }
}

// Returns 1 when the driver moved on to the next point, else 0. The stuck timer is only updated on
// calls that do not move on.
int32_t Ai_Advance(AiDriver* driver, int32_t force)
{
    if (driver == nullptr) return 0;
    TruckRecord* t = Truck_Get(driver->kart);
    if (t == nullptr || driver->point == nullptr) return 0;
    driver->pastPoint = Ai_PointParam(driver->point, &t->position);
    t->routeDistance = Length(Sub(t->position, driver->point->position));
    const AiRoutePoint* nearest = t->nearestRoutePoint;
    // The point counts as reached slightly early: a brake distance of 20 allows it from 4 units
    // before the plane. As that plane has no sideways limit, the truck must also be on the leg
    // after the point or within 500 units of it. Force skips both tests but still needs a nearest
    // point.
    if ((driver->pastPoint > -0.2f * driver->point->brakeDistance || force) && nearest != nullptr &&
        (Ai_PreviousPoint(nearest) == driver->point || force || t->routeDistance < 500.0f)) {
        driver->point = Ai_NextPoint(driver->point);
        // Measured again for the new point; t->routeDistance still refers to the one just left.
        driver->pastPoint = Ai_PointParam(driver->point, &t->position);
        // When the target wraps to the first point, a damaged computer truck is raised to 50
        // health: 30 becomes 50, 80 stays, and an exploded one is not revived.
        if (driver->point == Ai_GetFirstPoint() && t->aiControlled && t->health < 50.0f && t->health > TRUCK_EXPLODED)
            t->health = 50.0f;
        return 1;
    }
    Ai_CheckStuck(driver);
    return 0;
}

void Ai_CheckStuck(AiDriver* driver)
{
    if (driver == nullptr) return;
    TruckRecord* t = Truck_Get(driver->kart);
    if (t == nullptr) return;
    const float dt = Game_GetFrameTime();
    // Lying upside down counts for any truck, low speed only for computer and finished ones. A
    // single frame with neither resets the timer.
    if (t->up.y < 0.0f)
        driver->stuckTime += dt;
    else if (t->speed < 10.0f && (t->kind == TruckKind_Computer || t->kind == TruckKind_Finished))
        driver->stuckTime += dt;
    else
        driver->stuckTime = 0.0f;
    const int32_t mode = GameMode_GetCurrent();
    if (mode == GameMode_Gather || mode == GameMode_BattleMode) {
        // Counted down before the test below, so a newly set 2.0 is not shortened in the same
        // call.
        driver->reverseTime = std::max(driver->reverseTime - dt, 0.0f);
        if (driver->stuckTime >= 3.0f) {
            driver->reverseTime = 2.0f;
            driver->stuckTime = 0.0f;
        }
        return;
    }
    // Other modes respawn instead of reversing; the timer goes by address, so the call can change
    // it.
    Truck_Respawn(driver->kart, &driver->stuckTime, 3.0f, dt);
}

float Ai_GetSteer(const AiDriver* driver) { return driver != nullptr ? driver->steer : 0.0f; }
float Ai_GetThrottle(const AiDriver* driver) { return driver != nullptr ? driver->throttle : 0.0f; }
uint32_t Ai_GetBrake(const AiDriver* driver) { return driver != nullptr ? driver->brake : 0u; }

uint32_t Ai_GetWeaponRequest(const AiDriver* driver)
{
    // A request is held back, not dropped, while reaction time remains. Reading does not consume
    // it: it is returned again until Ai_ClearWeaponRequest or a new value replaces it.
    if (driver == nullptr || driver->reactionTime > 0.0f) return 0;
    return driver->weaponRequest;
}

void Ai_ClearWeaponRequest(AiDriver* driver)
{
    if (driver != nullptr) driver->weaponRequest = 0;
}
