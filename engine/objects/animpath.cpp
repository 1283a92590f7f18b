/*
 * Moves objects along animated routes by steering their physics bodies. The constructor loads a
 * path, finds its "Route" frame and links a record into the list held by the shared settings; each
 * update then pulls the body toward that frame, advances the path while the body keeps up and
 * copies the body's pose to the object's frame. The settings also hold the targets for distance
 * clipping, the groups that wait for their slowest member and a counter that closes a cycle after
 * as many updates as there are objects. A hard contact takes an object off its route until a reset
 * or clipping returns it.
 */
#include "engine/objects/animpath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhworld.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kDefaultClipDist = 1000000.0f;
// Below the square of the default clip distance (1e12), so without targets nothing is clipped by
// default, while a configured distance of 10000 or less does clip.
constexpr float kNoTargetDistance = 1e8f; // squared distance when no target is set
constexpr float kDefaultFollowVelocity = 7.0f;
constexpr float kMinReferenceSpeed = 0.1f;
constexpr float kDefaultSpeedLimit = 1000.0f;
constexpr float kTravelStep = 0.025f;      // route movement that renews the travel direction
constexpr float kKnockSpeed = 2.0f;        // closing speed that knocks an object off
constexpr float kReversedYaw = 2.8274333f; // 0.9 pi
constexpr float kAngleTie = 1e-4f;
constexpr GrV3d kUp{0.0f, 1.0f, 0.0f};

// Level lifetime: AnimPath_LoadConfig to AnimPath_FreeConfig.
AnimPathSettings* g_settings = nullptr;

GrV3d Add(GrV3d a, GrV3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GrV3d Sub(GrV3d a, GrV3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GrV3d Scale(GrV3d a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(GrV3d a, GrV3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
GrV3d Cross(GrV3d a, GrV3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(GrV3d a) { return std::sqrt(Dot(a, a)); }
GrV3d Unit(GrV3d a)
{
    const float l = Length(a);
    // A zero vector comes back unchanged instead of being divided by its length.
    return l > 0.0f ? Scale(a, 1.0f / l) : a;
}
GrV3d Abs(GrV3d a) { return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}; }

float Wrap(float angle)
{
    // The remainder lies within one full turn either way, so a single correction is enough: 4.0
    // becomes 4.0 - 6.2832 = -2.2832.
    angle = std::fmod(angle, kTwoPi);
    if (angle > kPi) angle -= kTwoPi;
    if (angle < -kPi) angle += kTwoPi;
    return angle;
}

AnimPathData* Record(const Object* object)
{
    // User data is only cast once the constructor shows that the object is of this kind, so the
    // callbacks can be handed any object.
    return object != nullptr && object->constructor == AnimPath_Constructor
               ? static_cast<AnimPathData*>(Object_GetUserData(object))
               : nullptr;
}

// ---- Configuration ----------------------------------------------------------------

void ReadSquared(ConfigNode* config, const char* key, float* out)
{
    float value = 0.0f;
    // Stored squared because TargetDistance returns squared distances: 300 is kept as 90000. A
    // missing or non-finite value leaves the default in place.
    if (Config_GetFloat(config, key, &value) && std::isfinite(value)) *out = value * value;
}

AnimPathSettings* NewSettings()
{
    auto* s = static_cast<AnimPathSettings*>(Mem_CallocAligned(sizeof(AnimPathSettings), 16));
    if (s == nullptr) return nullptr;
    const float clip = kDefaultClipDist * kDefaultClipDist;
    s->physicalClipDist = s->animUpdateClipDist = s->physicalClipDistWhenHit = s->notShownClipDist = clip;
    s->interpenetrationCheckRadius = 0.0f;
    s->collisionChecksPerUpdate = 1;
    s->cos15 = std::cos(15.0f * kPi / 180.0f);
    s->cos5 = std::cos(5.0f * kPi / 180.0f);
    s->constant25 = 25.0f;
    s->distRelFollowVelocity = kDefaultFollowVelocity;
    return s;
}

// ---- Route and clips ----------------------------------------------------------------

LwsScene* PathScene(const AnimPathData* d)
{
    // A directly loaded scene takes precedence over the current scene of an animation set.
    if (d->pathScene != nullptr) return d->pathScene;
    return d->pathAnim != nullptr ? Anim_GetCurrentScene(d->pathAnim) : nullptr;
}

void FindRoute(AnimPathData* d)
{
    LwsScene* scene = PathScene(d);
    // The route frame belongs to one scene, so this has to run again whenever the clip changes;
    // NextClip does so.
    d->routeFrame = scene != nullptr ? Lws_FindObjectNumbered(scene, "Route", 0) : nullptr;
}

// The next clip of the path animation set: in order with kAnimPathNextClip,
// at random with kAnimPathRandomClip; a set without clips keeps what it has.
void NextClip(AnimPathData* d)
{
    if (d->pathAnim == nullptr) return;
    const uint32_t count = Anim_GetCount(d->pathAnim);
    if (count == 0) return;
    const uint32_t current = Anim_GetCurrentIndex(d->pathAnim);
    uint32_t next = current;
    // Playing in order wins when both flags are set. With three clips, index 2 is followed by 0,
    // and a set with no current clip starts at 0.
    if (d->flags & kAnimPathNextClip)
        next = current == kAnimNone ? 0 : (current + 1) % count;
    else if (d->flags & kAnimPathRandomClip)
        next = static_cast<uint32_t>(std::rand()) % count;
    if (next == current) return;
    Anim_SetCurrent(d->pathAnim, next);
    FindRoute(d);
}

void RoutePose(const AnimPathData* d, Object* object, GrV3d* position, GrV3d* forward, GrV3d* up)
{
    // Without a route the object's own pose is returned. The distance to the target is then zero
    // and the object is not pulled anywhere.
    if (d->routeFrame != nullptr) {
        Frame_GetWorldPosition(d->routeFrame, position);
        Frame_GetWorldAxes(d->routeFrame, forward, up);
        return;
    }
    if (object->body != nullptr) {
        VhBody_GetPosition(object->body, position);
        VhBody_GetOrientation(object->body, forward, up);
    } else {
        Frame_GetWorldPosition(object->frame, position);
        Frame_GetWorldAxes(object->frame, forward, up);
    }
}

// ---- Distance clipping --------------------------------------------------------------

float TargetDistance(const GrV3d& from)
{
    float best = kNoTargetDistance;
    bool any = false;
    for (Object* t : g_settings->targets) {
        if (t == nullptr) continue;
        GrV3d p;
        Object_GetTransform(t, &p, nullptr, nullptr);
        const GrV3d d = Sub(p, from);
        const float sq = Dot(d, d);
        // The first target replaces the default even when it is farther away, so a lone target
        // 20000 units off gives 4e8 and not the 1e8 used for no target.
        best = any ? std::min(best, sq) : sq;
        any = true;
    }
    return best;
}

void Clip(AnimPathData* d, Object* object, const GrV3d& position, const GrV3d& routePoint)
{
    const AnimPathSettings* s = g_settings;
    VhBody* body = object->body;
    const float dist = TargetDistance(position);
    if (dist >= s->physicalClipDist) {
        // A knocked-off object stays physical while either it or its route point is within the hit
        // distance, so it is not snapped back to the route nearby.
        const bool hitAndNear =
            (d->flags & kAnimPathKnockedOff) &&
            (dist < s->physicalClipDistWhenHit || TargetDistance(routePoint) < s->physicalClipDistWhenHit);
        if (!hitAndNear) {
            // Clipping also ends a knock: the object follows its route again, with its body
            // inactive and in the clipped group.
            d->flags |= kAnimPathClipped | kAnimPathFollowing;
            d->flags &= ~kAnimPathKnockedOff;
            VhBody_SetCollisionGroup(body, kAnimPathClippedGroup);
            VhBody_SetActive(body, 0);
        }
    } else if ((d->flags & kAnimPathClipped) && !(d->flags & kAnimPathHeldOff)) {
        // Coming back into range restores the object's own collision group and wakes the body. A
        // held-off object does not get here and stays clipped.
        VhBody_SetCollisionGroup(body, object->collisionGroup);
        VhBody_SetActive(body, 1);
        d->flags &= ~kAnimPathClipped;
    }
    // Sets or clears a bit from a condition, so the three distance flags below are decided afresh
    // on each call.
    auto set = [d](uint32_t bit, bool on) { d->flags = on ? d->flags | bit : d->flags & ~bit; };
    set(kAnimPathAnimClipped, dist > s->animUpdateClipDist);
    set(kAnimPathNotShown, dist > s->notShownClipDist);
    set(kAnimPathNear, dist <= s->interpenetrationCheckRadius);
    // Hidden for either reason, so a held-off object remains invisible within the shown distance
    // until its hold is lifted.
    Frame_SetFlags(object->frame, kFrameFlagSubtreeHidden,
                   (d->flags & (kAnimPathNotShown | kAnimPathHeldOff)) != 0 ? 1 : 0);
}

// ---- Groups and cycles -----------------------------------------------------------------

AnimPathGroup* Group(const AnimPathData* d)
{
    // Members keep an index instead of a pointer because JoinGroup moves the array when it grows.
    if (!(d->flags & kAnimPathGroupMember) || d->groupIndex >= g_settings->groupCount) return nullptr;
    return &g_settings->groups[d->groupIndex];
}

uint32_t JoinGroup(uint32_t hash)
{
    AnimPathSettings* s = g_settings;
    for (uint32_t i = 0; i < s->groupCount; ++i)
        if (s->groups[i].hash == hash) return i;
    auto* grown = static_cast<AnimPathGroup*>(Mem_CallocAligned(sizeof(AnimPathGroup) * (s->groupCount + 1), 16));
    if (grown == nullptr) return s->groupCount; // no group: never waits
    if (s->groups != nullptr) std::memcpy(grown, s->groups, sizeof(AnimPathGroup) * s->groupCount);
    // The old array is freed only after its contents are copied, and a failed allocation above
    // leaves it in use.
    Mem_Free(s->groups);
    s->groups = grown;
    s->groups[s->groupCount] = {hash, 0, 0};
    return s->groupCount++;
}

void StartCycle()
{
    AnimPathSettings* s = g_settings;
    s->updateCounter = 0;
    // Requests wait until a cycle begins, so objects updated in the same cycle see the same
    // request. Overwriting the flags also clears kAnimPathCycleChecksDone and so reopens the
    // look-ahead checks.
    s->cycleFlags = s->pendingFlags;
    s->pendingFlags = 0;
    for (uint32_t i = 0; i < s->groupCount; ++i) {
        AnimPathGroup& g = s->groups[i];
        // A member that lagged during the finished cycle makes the whole group wait for the next
        // one. The lagging bit itself is not carried over, so the group moves again once a cycle
        // passes without a laggard.
        g.state = g.nextState | ((g.state & kAnimPathGroupLagging) ? kAnimPathGroupWait : 0u);
        g.nextState = 0;
    }
}

// ---- Look-ahead ----------------------------------------------------------------------

struct Box {
    GrV3d centre, size, forward, up, side;
};

Box BodyBox(const AnimPathData* d, VhBody* body, const GrV3d* sizeOf = nullptr, const GrV3d* offsetOf = nullptr)
{
    Box b;
    GrV3d position;
    VhBody_GetPosition(body, &position);
    VhBody_GetOrientation(body, &b.forward, &b.up);
    // Up cross forward points to +x when up is +y and forward is +z; the offsets below rely on
    // this order.
    b.side = Cross(b.up, b.forward);
    // The offset is measured along the body's own axes, so the box turns with the body. The
    // optional arguments allow a body without a path record to borrow another's dimensions.
    const GrV3d offset = offsetOf != nullptr ? *offsetOf : d->bodyCentre;
    b.size = sizeOf != nullptr ? *sizeOf : d->bodySize;
    b.centre = Add(position, Add(Scale(b.side, offset.x), Add(Scale(b.up, offset.y), Scale(b.forward, offset.z))));
    return b;
}

bool Touches(const GrV3d& centre, float r, const Box& b)
{
    return Maths_SphereIntersectsOrientedBox(&centre, r, &b.centre, &b.size, &b.forward, &b.up, &b.side) != 0;
}

void CountCheck()
{
    AnimPathSettings* s = g_settings;
    // With a limit of 3, the third check sets the flag that stops further checks until StartCycle.
    // A limit below 1 counts as 1.
    if (++s->checksDone >= static_cast<uint32_t>(std::max(s->collisionChecksPerUpdate, 1))) {
        s->cycleFlags |= kAnimPathCycleChecksDone;
        s->checksDone = 0;
    }
}

void LookAhead(AnimPathData* d, Object* object)
{
    // The result of the previous check is dropped first, so an object stays blocked until its next
    // turn and no longer unless something is still ahead.
    d->flags &= ~kAnimPathBlocked;
    if (d->flags & kAnimPathNotShown) d->flags &= ~kAnimPathHeldOff;
    VhBody* body = object->body;
    if (!(d->flags & kAnimPathClipped)) {
        const float r = d->bodySize.x * 0.5f;
        GrV3d position, forward, up;
        VhBody_GetPosition(body, &position);
        VhBody_GetOrientation(body, &forward, &up);
        const GrV3d side = Cross(up, forward);
        // The first probe sphere has half the body's width as radius and rests level with the
        // bottom of the box. For width 2, length 4 and no centre offset, r is 1, the box ends 2
        // ahead and the sphere sits at 4, covering 3 to 5.
        const GrV3d c1 = Add(position, Add(Scale(side, d->bodyCentre.x),
                                           Add(Scale(up, d->bodyCentre.y - d->bodySize.y * 0.5f + r),
                                               Scale(forward, 2.0f * r + d->bodySize.z * 0.5f + d->bodyCentre.z))));
        // The second sphere lies seven radii farther on: at 11 in the same example, covering 10 to
        // 12.
        const GrV3d c2 = Add(c1, Scale(forward, 7.0f * r));
        bool hit = false;
        for (AnimPathData* o = g_settings->first; o != nullptr && !hit; o = o->next) {
            // Clipped objects are passed over because their bodies are inactive and in the clipped
            // collision group.
            if (o == d || (o->flags & kAnimPathClipped) || o->object->body == nullptr) continue;
            const Box b = BodyBox(o, o->object->body);
            hit = Touches(c1, r, b) || Touches(c2, r, b);
        }
        for (Object* t : g_settings->targets) {
            if (hit) break;
            if (t == nullptr || t->body == nullptr) continue;
            // A target brings no box size of its own here, so this object's size and centre are
            // placed on the target's body.
            const Box b = BodyBox(d, t->body, &d->bodySize, &d->bodyCentre);
            hit = Touches(c1, r, b) || Touches(c2, r, b);
        }
        if (hit) d->flags |= kAnimPathBlocked;
        CountCheck();
    } else if (d->flags & kAnimPathNear) {
        const float r = std::max(d->bodySize.x, d->bodySize.z) * 0.5f;
        const Box mine = BodyBox(d, body);
        for (AnimPathData* o = g_settings->first; o != nullptr; o = o->next) {
            if (o == d || !(o->flags & kAnimPathClipped) || o->object->body == nullptr) continue;
            // Only objects no wider or longer than this one are held off, and a held-off object
            // holds off no others. Two overlapping objects of equal size therefore cannot hide
            // each other.
            if (std::max(o->bodySize.x, o->bodySize.z) * 0.5f > r || (d->flags & kAnimPathHeldOff)) continue;
            GrV3d p;
            VhBody_GetPosition(o->object->body, &p);
            if (Touches(p, std::max(o->bodySize.x, o->bodySize.z) * 0.5f, mine)) o->flags |= kAnimPathHeldOff;
        }
        CountCheck();
    }
}

// ---- The cycle reset -----------------------------------------------------------------

void ResetToStart(AnimPathData* d, Object* object)
{
    if (d->pathAnim != nullptr) {
        // The clip is chosen before the time is applied, so startTime acts on the new clip and its
        // route.
        NextClip(d);
        Anim_Update(d->pathAnim, d->startTime);
    }
    if (d->pathScene != nullptr) Lws_SetTime(d->pathScene, d->startTime);
    // RoutePose reads the route frame's world position, which has to be brought up to date after
    // the time change.
    if (d->routeFrame != nullptr) Frame_UpdateWorldMatrix(d->routeFrame);
    GrV3d position, forward, up;
    RoutePose(d, object, &position, &forward, &up);
    if (object->body != nullptr) {
        VhBody_SetPose(object->body, &position, &up, &forward);
        // Without this the body would carry its old motion away from the start pose.
        VhBody_ZeroVelocity(object->body);
    }
    // Travel tracking restarts here; otherwise the jump back to the start would count as movement
    // and turn the object toward it.
    d->lastRoutePosition = position;
    d->travelDirection = forward;
    d->travelUp = up;
    d->flags |= kAnimPathFollowing;
    d->flags &= ~(kAnimPathKnockedOff | kAnimPathBlocked | kAnimPathHeldOff);
    if (d->resetHook != nullptr) d->resetHook(object, nullptr, 0);
}

AnimPathHook FindHook(const char* name, const char* what)
{
    // An empty name means that no hook is wanted and is silent, while an unknown name is reported
    // and then treated as no hook.
    if (name[0] == '\0') return nullptr;
    AnimPathHook hook = Callback_Find(name);
    if (hook == nullptr) std::fprintf(stderr, "%s: no callback is registered as %s (%s hook)\n", __func__, name, what);
    return hook;
}

} // namespace

// ---- Settings -------------------------------------------------------------------------

void AnimPath_Register()
{
    Callback_Register("AnimPath_Constructor", AnimPath_Constructor);
    Callback_Register("AnimPath_Destructor", AnimPath_Destructor);
    Callback_Register("AnimPath_Update", AnimPath_Update);
    Callback_Register("AnimPath_Collision", AnimPath_Collision);
}

void AnimPath_LoadConfig()
{
    // Existing settings are reused, so loading again only replaces the values found in the file.
    // When the file is missing, the defaults from NewSettings stay in force.
    if (g_settings == nullptr) g_settings = NewSettings();
    if (g_settings == nullptr) return;
    ConfigNode* config = Config_Load("Configs\\AnimPath.cfg");
    if (config == nullptr) return;
    AnimPathSettings* s = g_settings;
    Config_SetSection(config, "AnimPath");
    int32_t on = 0;
    if (Config_GetBool(config, "TargetLine", &on) && on) s->lineFlags |= 1;
    if (Config_GetBool(config, "VisionPickLine", &on) && on) s->lineFlags |= 2;
    ReadSquared(config, "physicalClipDist", &s->physicalClipDist);
    ReadSquared(config, "animUpdateClipDist", &s->animUpdateClipDist);
    ReadSquared(config, "physicalClipDistWhenHit", &s->physicalClipDistWhenHit);
    ReadSquared(config, "notShownClipDist", &s->notShownClipDist);
    ReadSquared(config, "interpenetrationCheckRadius", &s->interpenetrationCheckRadius);
    int32_t checks = 0;
    if (Config_GetInt(config, "collisionChecksPerUpdate", &checks)) s->collisionChecksPerUpdate = std::max(checks, 1);
    float follow = 0.0f;
    if (Config_GetFloat(config, "distRelFollowVelocity", &follow) && std::isfinite(follow))
        s->distRelFollowVelocity = follow;
    Config_Close(config);
}

void AnimPath_FreeConfig()
{
    if (g_settings == nullptr) return;
    // Objects still alive keep their records but leave the list, so that
    // their destruction touches no other record.
    for (AnimPathData* d = g_settings->first; d != nullptr;) {
        AnimPathData* next = d->next;
        d->previous = d->next = nullptr;
        d = next;
    }
    Mem_Free(g_settings->groups);
    Mem_Free(g_settings);
    // With the pointer null, updates return early and the destructor leaves the list and the
    // counters alone.
    g_settings = nullptr;
}

AnimPathSettings* AnimPath_GetSettings() { return g_settings; }

int32_t AnimPath_SetTarget(uint32_t i, Object* object)
{
    if (g_settings == nullptr || i >= kAnimPathTargets) return 0;
    // The plain pointer is kept and followed on later updates, so a target must be replaced or set
    // to null before its object goes away.
    g_settings->targets[i] = object;
    return 1;
}

void AnimPath_RequestFlags(uint32_t bits)
{
    // Bits collect here and take effect when StartCycle next runs, not during the current cycle.
    if (g_settings != nullptr) g_settings->pendingFlags |= bits;
}

int32_t AnimPath_IsAnimPath(const Object* object)
{
    return object != nullptr && object->constructor == AnimPath_Constructor ? 1 : 0;
}

// ---- Object callbacks ------------------------------------------------------------------

int32_t AnimPath_Constructor(void* subject, void* pointer, uintptr_t argument)
{
    auto* object = static_cast<Object*>(subject);
    if (object == nullptr) return 0;
    if (g_settings == nullptr) AnimPath_LoadConfig();
    if (g_settings == nullptr) return 0;
    auto* values = static_cast<ObjectSharedValues*>(pointer);
    if (values == nullptr) values = Object_GetSharedValues(object);
    auto* d = static_cast<AnimPathData*>(Mem_CallocAligned(sizeof(AnimPathData), 16));
    if (d == nullptr) return 0;
    d->object = object;
    Object_SetUserData(object, d);
    d->pathFrame = Frame_Create(Object_GetRootFrame());

    // The path.
    static const char kEmpty[kObjectSharedStringSize] = "";
    const char* path = values != nullptr ? values->string[0] : kEmpty;
    if (path[0] != '\0' && d->pathFrame != nullptr) {
        // A name containing .lws is tried as a scene; other names, and scenes that fail to load,
        // are tried as an animation set.
        if (String_FindSubstring(path, ".lws") != nullptr) d->pathScene = Lws_Load(path, d->pathFrame, kLwsLoadLoop);
        if (d->pathScene == nullptr) d->pathAnim = Anim_Load(path, "ANIM", d->pathFrame, nullptr);
        FindRoute(d);
        if (d->routeFrame == nullptr)
            std::fprintf(stderr, "%s: the path %s of %s has no route\n", __func__, path, object->name);
    }

    // The body's box, relative to its origin.
    if (object->body != nullptr) {
        GrV3d low, high, origin;
        VhBody_GetBounds(object->body, &low, &high);
        VhBody_GetPosition(object->body, &origin);
        // The absolute value accepts corners given in either order. A box from (-1, 0, -2) to (1,
        // 2, 2) around an origin at zero has size (2, 2, 4), centre (0, 1, 0) and lowest point 0.
        d->bodySize = Abs(Sub(high, low));
        d->bodyCentre = Sub(Scale(Add(low, high), 0.5f), origin);
        d->bodyLowest = std::min(low.y, high.y) - origin.y;
    }

    // Hashes, hooks, values and flags.
    if (values != nullptr) {
        // Without a group name the path name is used, so members on the same path fall into one
        // group.
        const char* group = values->string[1][0] != '\0' ? values->string[1] : values->string[0];
        d->groupHash = String_Hash(group, 1, 1);
        d->nameHash = String_Hash(values->string[7], 1, 1);
        d->constructorHook = FindHook(values->string[2], "constructor");
        d->destructorHook = FindHook(values->string[3], "destructor");
        d->updateHook = FindHook(values->string[4], "update");
        d->collisionHook = FindHook(values->string[5], "collision");
        d->resetHook = FindHook(values->string[6], "reset");
        const float* fp = values->fp;
        d->startTime = std::fabs(fp[7]);
        d->followDistance = std::fabs(fp[0]);
        // The lower limit keeps the division in AnimPath_Update away from zero.
        d->referenceSpeed = std::max(std::fabs(fp[6]), kMinReferenceSpeed);
        d->damping = values->vector3d[0];
        GrV3d& turn = values->vector3d[1];
        // An all-zero scale would stop the body from turning, so it is read as 1 on each axis.
        // Since turn is a reference, the shared values receive the default as well.
        if (turn.x == 0.0f && turn.y == 0.0f && turn.z == 0.0f) turn = {1.0f, 1.0f, 1.0f};
        d->turnScale = turn;
        // Zero stands for not set and selects the configured gain; the sign of other values is
        // dropped.
        d->followGain = fp[1] != 0.0f ? std::fabs(fp[1]) : g_settings->distRelFollowVelocity;
        d->speedLimit = fp[5] != 0.0f ? std::fabs(fp[5]) : kDefaultSpeedLimit;
        d->fp2 = fp[2];
        d->fp3 = fp[3];
        d->fp4 = fp[4];
        static constexpr struct {
            uint32_t boolIndex, flag;
        } kFlags[] = {{0, kAnimPathRandomClip},   {1, kAnimPathNextClip},   {3, kAnimPathFlat},
                      {4, kAnimPathTurnBody},     {5, kAnimPathTurnFrame},  {6, kAnimPathScaleAnim},
                      {7, kAnimPathForwardSpeed}, {8, kAnimPathKept},       {9, kAnimPathFacePoint},
                      {10, kAnimPathFaceTravel},  {11, kAnimPathClipping},  {12, kAnimPathKnockByTarget},
                      {13, kAnimPathKnockByPath}, {14, kAnimPathLookAhead}, {15, kAnimPathGroupMember}};
        for (const auto& f : kFlags)
            if (Object_GetSharedBool(values, f.boolIndex)) d->flags |= f.flag;
        if (d->flags & kAnimPathScaleAnim) d->flags |= kAnimPathForwardSpeed;
    } else {
        d->referenceSpeed = kMinReferenceSpeed;
        d->turnScale = {1.0f, 1.0f, 1.0f};
        d->followGain = g_settings->distRelFollowVelocity;
        d->speedLimit = kDefaultSpeedLimit;
    }
    d->next = g_settings->first;
    if (d->next != nullptr) d->next->previous = d;
    g_settings->first = d;
    d->flags |= kAnimPathFollowing;

    // Placement at the level frame, into the world.
    if (Frame* level = Object_GetLevelFrame()) {
        GrV3d position, forward, up;
        Frame_GetWorldPosition(level, &position);
        Frame_GetWorldAxes(level, &forward, &up);
        // Both frames are placed at the level frame, so the path is laid out from there. This has
        // to come before the route pose is read below.
        for (Frame* f : {d->pathFrame, object->frame}) {
            if (f == nullptr) continue;
            Frame_SetWorldPosition(f, &position);
            Frame_SetWorldOrientation(f, &forward, &up);
        }
    }
    Object_AddToWorld(object, kObjectAddBody | kObjectAddPickable | kObjectAddAttach);

    if (d->startTime != 0.0f) {
        if (d->pathAnim != nullptr) Anim_Update(d->pathAnim, d->startTime);
        if (d->pathScene != nullptr) Lws_SetTime(d->pathScene, d->startTime);
    }
    if (d->routeFrame != nullptr) Frame_UpdateWorldMatrix(d->routeFrame);
    GrV3d position, forward, up;
    RoutePose(d, object, &position, &forward, &up);
    d->lastRoutePosition = position;
    d->travelDirection = forward;
    d->travelUp = up;
    if (object->body != nullptr && d->routeFrame != nullptr) {
        // The body starts on the route itself, at startTime, so the first update finds no gap to
        // close.
        VhBody_SetPose(object->body, &position, &up, &forward);
        if (VhWorld* world = Object_GetPhysicsWorld()) VhWorld_AttachBodyCollidables(world, object->body);
        if (d->flags & kAnimPathClipping) {
            // Objects with clipping begin clipped. The first update wakes those near enough to a
            // target.
            VhBody_SetCollisionGroup(object->body, kAnimPathClippedGroup);
            d->flags |= kAnimPathClipped;
        }
    }

    // The settings may move their group array here, which is why only the index is kept.
    if (d->flags & kAnimPathGroupMember) d->groupIndex = JoinGroup(d->groupHash);
    ++g_settings->objectCount;
    // The hook runs last, when the record is linked, placed and counted.
    return d->constructorHook != nullptr ? d->constructorHook(subject, pointer, argument) : 0;
}

int32_t AnimPath_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    AnimPathData* d = Record(object);
    if (d == nullptr) return 0;
    if (g_settings != nullptr) {
        // A record without a predecessor changes the head only when it is the head. One detached
        // by AnimPath_FreeConfig therefore leaves a newer list alone.
        if (d->previous != nullptr)
            d->previous->next = d->next;
        else if (g_settings->first == d)
            g_settings->first = d->next;
        if (d->next != nullptr) d->next->previous = d->previous;
    }
    // The hook runs while the record and its path still exist. The scene and clips are then
    // destroyed before the frame they were loaded under.
    if (d->destructorHook != nullptr) d->destructorHook(subject, nullptr, 0);
    Lws_Destroy(&d->pathScene);
    Anim_Destroy(&d->pathAnim);
    Frame_Destroy(&d->pathFrame);
    Object_SetUserData(object, nullptr);
    Mem_Free(d);
    // The test for a positive count keeps the unsigned counter from wrapping.
    if (g_settings != nullptr && g_settings->objectCount > 0) {
        AnimPathSettings* s = g_settings;
        --s->objectCount;
        // The cycle's cursor and counter stay within the objects left.
        if (s->checkCursor >= s->objectCount) s->checkCursor = 0;
        // Removing an object can complete the cycle: with five objects and four updates done, the
        // count drops to four and the next cycle has to start here.
        if (s->objectCount > 0 && s->updateCounter >= s->objectCount) StartCycle();
    }
    return 0;
}

// Returns the turn from (f, u) to (F, U) as a vector of angles in radians, which the caller uses
// as an angular velocity; the body thus turns more slowly as it nears the target. Yaw, pitch and
// roll are worked out separately and then added along their axes.
GrV3d AnimPath_TurnRate(const GrV3d* f, const GrV3d* u, const GrV3d* F, const GrV3d* U)
{
    const GrV3d flat = Unit({f->x, 0.0f, f->z});
    const GrV3d flatTarget = Unit({F->x, 0.0f, F->z});
    // Headings are measured from +z toward +x, so facing +z with a target along +x gives a yaw of
    // 1.571. Wrapping picks the shorter way round.
    float yaw = Wrap(std::atan2(flatTarget.x, flatTarget.z) - std::atan2(flat.x, flat.z));
    // The divisor's lower limit covers a zero vector, and the clamp keeps rounding from pushing
    // acos outside its range and giving NaN.
    const float fromUp = std::acos(std::clamp(f->y / std::max(Length(*f), 1e-6f), -1.0f, 1.0f));
    float targetFromUp = std::acos(std::clamp(F->y / std::max(Length(*F), 1e-6f), -1.0f, 1.0f));
    float pitch = 0.0f;
    if (std::fabs(yaw) >= kReversedYaw) {
        // Turning almost right round: the target seen over the top.
        targetFromUp = kTwoPi - targetFromUp;
        pitch = targetFromUp - fromUp;
        // Equal sizes (within rounding: a target straight behind gives pi
        // for both) leave the yaw.
        float& larger = std::fabs(yaw) > std::fabs(pitch) + kAngleTie ? yaw : pitch;
        // With yaw 3.0 and both directions 1.8 from up, pitch is 4.4832 - 1.8 = 2.6832. Yaw is the
        // larger, stays below pi and becomes 0, so the body turns over the top instead of doing
        // both turns.
        if (std::fabs(larger) > kPi)
            larger -= larger > 0.0f ? kPi : -kPi;
        else
            larger = 0.0f;
    } else {
        pitch = targetFromUp - fromUp;
    }
    // Pitch acts about the horizontal axis at right angles to the heading. A positive value tips
    // the forward direction away from up.
    GrV3d w{flat.z * pitch, yaw, -flat.x * pitch};

    // Roll: the up vectors' angles against the flat side axis.
    const GrV3d side = Cross(kUp, flat);
    auto angle = [&side](const GrV3d& up) {
        const float a = std::acos(std::clamp(Dot(Unit(up), side), -1.0f, 1.0f));
        // acos covers only half a turn, so an up vector pointing below the horizon is mapped to
        // the other half.
        return up.y < 0.0f ? kTwoPi - a : a;
    };
    const float roll = Wrap(angle(*U) - angle(*u));
    // Roll acts about the flat heading, so it adds to x and z and leaves the yaw as it is.
    w.x += flat.x * roll;
    w.z += flat.z * roll;
    return w;
}

int32_t AnimPath_Update(void* subject, void*, uintptr_t step)
{
    auto* object = static_cast<Object*>(subject);
    AnimPathData* d = Record(object);
    if (d == nullptr || object->body == nullptr || g_settings == nullptr || step == 0) return 0;
    AnimPathSettings* s = g_settings;
    const float dt = Object_UpdateTime(step);
    VhBody* body = object->body;

    // 1-2. State read.
    bool mayAdvance = true;
    if (!(d->flags & kAnimPathClipped) && !VhBody_GetFlag2(body)) VhBody_SetActive(body, 1);
    GrV3d forward, up, position, velocity;
    VhBody_GetOrientation(body, &forward, &up);
    VhBody_GetPosition(body, &position);
    VhBody_GetLinearVelocity(body, &velocity);
    GrV3d target, targetForward, targetUp;
    // The route is read before the path advances below, so this update steers toward the pose the
    // route already had.
    RoutePose(d, object, &target, &targetForward, &targetUp);

    // 3. The group.
    if (AnimPathGroup* g = Group(d)) {
        if (g->state & kAnimPathGroupWait) mayAdvance = false;
        // A knocked-off or blocked member marks its group as lagging, and StartCycle turns that
        // into a wait for all members.
        if (d->flags & (kAnimPathKnockedOff | kAnimPathBlocked)) g->state |= kAnimPathGroupLagging;
    }

    // 4. Distance clipping.
    if (d->flags & kAnimPathClipping) Clip(d, object, position, target);

    // 5. The object's own animation.
    if (!(d->flags & kAnimPathAnimClipped)) {
        float animStep = dt;
        if (d->flags & kAnimPathScaleAnim) {
            const GrV3d v = {velocity.x * forward.x, velocity.y * forward.y, velocity.z * forward.z};
            // The animation slows down below the reference speed and is capped at normal speed.
            // Moving at 3 straight along +z with a reference speed of 6 gives half the step.
            animStep *= std::min(Length(v) / d->referenceSpeed, 1.0f);
        }
        const bool ended = Object_AdvanceAnim(object, animStep) != 0;
        d->flags = ended ? d->flags & ~kAnimPathAnimRunning : d->flags | kAnimPathAnimRunning;
    }

    // 6. The object frame shows the body.
    GrV3d shown = position;
    // While knocked off, the frame is shifted from the body's origin to the height of its lowest
    // point.
    if (d->flags & kAnimPathKnockedOff) shown.y += d->bodyLowest;
    Frame_SetWorldPosition(object->frame, &shown);
    Frame_SetWorldOrientation(object->frame, &forward, &up);

    // 7. Following the route.
    if (d->flags & kAnimPathFollowing) {
        GrV3d delta = Sub(target, position);
        // Height is ignored for flat paths, both in the distance test and in the pull toward the
        // route.
        if (d->flags & kAnimPathFlat) delta.y = 0.0f;
        const float dist = Length(delta);
        AnimPathGroup* g = Group(d);
        const bool close = dist < d->followDistance;
        if (!close && g != nullptr) g->state |= kAnimPathGroupLagging;
        // An object on its own lets the path run only while it is within followDistance, so the
        // route waits for it. A group member keeps the path running even when behind, unless its
        // group has been told to wait.
        if ((close || g != nullptr) && mayAdvance) {
            if (d->pathScene != nullptr) Lws_Advance(d->pathScene, dt);
            if (d->pathAnim != nullptr && Anim_Advance(d->pathAnim, dt, kAnimEndKeep) == 0) NextClip(d);
            if (d->routeFrame != nullptr) Frame_UpdateWorldMatrix(d->routeFrame);
        }
        if (d->flags & kAnimPathClipped) {
            // A clipped body is inactive, so a velocity would not move it; it is put on the route
            // point directly.
            VhBody_SetPosition(body, &target);
        } else {
            // The speed grows with the gap: with a gain of 7, a body 0.5 behind moves at 3.5,
            // subject to the speed limit. A zero gap keeps the current velocity.
            const GrV3d v = dist > 0.0f ? Scale(delta, d->followGain) : velocity;
            VhBody_SetLinearVelocity(body, &v);
            VhBody_ClampSpeed(body, d->speedLimit);
        }
        if (d->flags & (kAnimPathLookAhead | kAnimPathFaceTravel)) {
            const GrV3d moved = Sub(target, d->lastRoutePosition);
            // Shorter movements are ignored as too small to give a steady direction. They still
            // add up, because lastRoutePosition changes only when the step is exceeded.
            if (Length(moved) > kTravelStep) {
                d->travelDirection = Unit(moved);
                // Crossing twice with kUp gives an up vector at right angles to the travel
                // direction: for travel along +z it is +y.
                d->travelUp = Cross(d->travelDirection, Cross(kUp, d->travelDirection));
                d->lastRoutePosition = target;
            }
        }
        GrV3d wantForward = targetForward, wantUp = targetUp;
        // Facing the route point takes precedence over facing the travel direction. At zero
        // distance there is no direction to the point, so the next choice applies.
        if ((d->flags & kAnimPathFacePoint) && dist > 0.0f) {
            wantForward = Unit(delta);
            wantUp = Cross(wantForward, Cross(kUp, wantForward));
        } else if (d->flags & kAnimPathFaceTravel) {
            wantForward = d->travelDirection;
            wantUp = d->travelUp;
        }
        if (d->flags & kAnimPathTurnBody) {
            if (d->flags & kAnimPathClipped) {
                // An inactive body does not turn by angular velocity, so the wanted orientation is
                // set outright.
                VhBody_SetOrientation(body, &wantUp, &wantForward);
            } else {
                GrV3d w = AnimPath_TurnRate(&forward, &up, &wantForward, &wantUp);
                w = {w.x * d->turnScale.x, w.y * d->turnScale.y, w.z * d->turnScale.z};
                VhBody_SetAngularVelocity(body, &w);
            }
        } else if (d->flags & kAnimPathTurnFrame) {
            // Only the visible frame turns here, while the body keeps its orientation. It must
            // follow step 6, which writes the body's orientation to the same frame.
            Frame_SetWorldOrientation(object->frame, &wantForward, &wantUp);
        }
    }

    // 8. Damping.
    VhBody_DampLinearVelocityPerAxis(body, &d->damping, dt);

    // 9. The cycle's reset.
    if (s->cycleFlags & kAnimPathCycleReset) ResetToStart(d, object);

    // 10. The look-ahead check of this update.
    if (s->updateCounter == s->checkCursor && !(s->cycleFlags & kAnimPathCycleChecksDone)) {
        if ((d->flags & kAnimPathLookAhead) && !(d->flags & kAnimPathKnockedOff)) LookAhead(d, object);
        // Moving the cursor at once lets the next object check in the same cycle. With four
        // objects and a limit of 2, objects 0 and 1 check, the flag stops the rest, and the next
        // cycle resumes at object 2.
        s->checkCursor = s->objectCount > 0 ? (s->checkCursor + 1) % s->objectCount : 0;
    }

    // 11. The cycle.
    if (++s->updateCounter >= s->objectCount) StartCycle();

    // 12. The hook.
    return d->updateHook != nullptr ? d->updateHook(subject, nullptr, step) : 0;
}

int32_t AnimPath_Collision(void* subject, void* pointer, uintptr_t side)
{
    auto* object = static_cast<Object*>(subject);
    auto* other = static_cast<Object*>(pointer);
    AnimPathData* d = Record(object);
    if (d == nullptr) return 0;
    if (g_settings != nullptr && ObjectCollision_GetEventKind() == kObjectEventContact &&
        !(d->flags & kAnimPathKnockedOff) && ObjectCollision_GetClosingSpeed() > kKnockSpeed && other != nullptr) {
        bool byTarget = false;
        // A null target entry cannot match, because other was tested for null above.
        for (Object* t : g_settings->targets) byTarget = byTarget || t == other;
        if (((d->flags & kAnimPathKnockByTarget) && byTarget) ||
            ((d->flags & kAnimPathKnockByPath) && AnimPath_IsAnimPath(other))) {
            d->flags |= kAnimPathKnockedOff;
            // With following off, the update no longer sets the body's velocity from the route, so
            // physics carries it away. ResetToStart or Clip turns following on again.
            d->flags &= ~kAnimPathFollowing;
        }
    }
    // The hook is called for every event on a valid record, whether or not it knocked the object
    // off.
    return d->collisionHook != nullptr ? d->collisionHook(subject, pointer, side) : 0;
}
