/*
 * Loads projectile kinds and weapon files, then runs projectiles from firing through flight and
 * back to an idle pool. Projectile_LoadDefs records a list of files; Projectile_LoadFile builds a
 * launcher whose items hold counted references to shared definitions, and a definition builds its
 * fixed set of objects when first acquired. Firing has two stages: Projectile_Fire reserves an
 * idle object and copies the chosen mode's data into it, then Projectile_Launch puts it into the
 * world. After that the object callbacks drive it, with a table of kind functions supplying
 * velocity or pose, until ResetNow parks it for reuse. Session state hangs off g, so
 * Projectile_Init comes first, then the list, then the weapon files.
 */
#include "engine/objects/projectile.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/object_local.h"
#include "engine/objects/objectcollision.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kMaxInWorld = 256; // objects of one projectile kind
constexpr uint32_t kMaxTriggerWords = 6;
// With kUnitY this is the forward and up of a frame that must not turn with the flight: see
// OrientFrame and Expire.
constexpr GrV3d kUnitZ = {0.0f, 0.0f, 1.0f};
constexpr GrV3d kUnitY = {0.0f, 1.0f, 0.0f};

// Level session: Projectile_Init .. Projectile_Shutdown.
struct Manager {
    // Entries in use at the front of files; list nodes that are skipped on load are not counted,
    // so the array can be longer.
    uint32_t fileCount;
    ProjectileFileEntry* files;
    // Owns the projectile objects; the definitions only point at them.
    ObjectList* pool;
    // Same order as kKinds, because the matching index becomes ProjectileDef::type.
    uint32_t kindHashes[4]; // THROW, STRAIGHT, HOMING, FRAME_FOLLOW
    // Sum of the time steps given to Projectile_UpdateAll; fire times, firing delays and the
    // flight limits are measured against it.
    float clock;
    ProjectileHitCallback hit;
    // What the next FRAME_FOLLOW launch follows; cleared after each launch.
    Frame* triggerFrame;
    AnimController* triggerController;
    uint32_t triggerAnimation;
};
// Null outside a session, and the public functions that need it test for that.
Manager* g;

VhWorld* World() { return Object_GetPhysicsWorld(); }

// 90 degrees give 90 / 360 * 2 * pi, about 1.571.
float Radians(float degrees) { return degrees / 360.0f * 2.0f * kPi; }

// a - b brought into (-pi, pi].
float WrapDifference(float a, float b)
{
    // fmod keeps the sign of its first operand and stays within one full turn, so a single
    // correction is enough. For a = 3 and b = -3 the 6 becomes 6 - 6.283, about -0.283: the short
    // way round.
    float d = std::fmod(a - b, 2.0f * kPi);
    if (d > kPi) d -= 2.0f * kPi;
    if (d <= -kPi) d += 2.0f * kPi;
    return d;
}

// The cast is unchecked: the object must be one whose user data Projectile_Type_Constructor set.
// Null comes back for a null object and for one whose record could not be allocated, so callers
// test the result.
ProjectileObject* Data(const Object* object)
{
    return object ? static_cast<ProjectileObject*>(Object_GetUserData(object)) : nullptr;
}

const char* CurrentAnimation(const Object* object)
{
    return object->anim ? Anim_GetCurrentName(object->anim) : nullptr;
}

bool Playing(const Object* object, const char* name)
{
    // An object without a controller, or with no current animation, counts as playing nothing.
    const char* current = CurrentAnimation(object);
    return current && strcasecmp(current, name) == 0;
}

// Plays the named animation from its start; false when the object has no
// controller or no such animation.
bool PlayFromStart(Object* object, const char* name)
{
    // Tested before anything is played, so on false the current animation runs on and the caller
    // can try another name or reset the object.
    if (!object->anim || !Anim_FindAnimation(object->anim, name, nullptr)) return false;
    Anim_Play(object->anim, name);
    Object_SetAnimTime(object, 0.0f);
    return true;
}

// Affects only what is seen. The body gets its orientation from the callers, so a projectile with
// a fixed frame still flies along its real forward direction.
void OrientFrame(Object* object, const ProjectileObject* d, const GrV3d* forward, const GrV3d* up)
{
    const bool fixed = (d->def && (d->def->flags & kProjectileNoFrameOrientate)) || (d->state & kProjectileFrozen);
    if (fixed)
        Frame_SetWorldOrientation(object->frame, &kUnitZ, &kUnitY);
    else
        Frame_SetWorldOrientation(object->frame, forward, up);
}

// Turns forward about the pose's side axis (up x forward) by `angle`; up
// becomes forward x side.
void Pitch(GrV3d* forward, GrV3d* up, float angle)
{
    GrV3d side;
    Maths_Vec3Cross(&side, up, forward);
    // Zero length means up and forward lie on one line and there is no side axis to turn about;
    // the pose is then left as it was.
    if (Maths_Vec3Normalize(&side) == 0.0f) return;
    Maths_Vec3RotateAxisAngle(forward, forward, &side, angle);
    // Rebuilding up from the turned forward and the side axis keeps it at right angles to forward,
    // even if the caller's up was not.
    Maths_Vec3Cross(up, forward, &side);
    Maths_Vec3Normalize(up);
}

// Turns about the world's Y axis, not the pose's own up. Both vectors get the same rotation, so
// the angle between them is kept.
void Yaw(GrV3d* forward, GrV3d* up, float angle)
{
    Maths_Vec3RotateAxisAngle(forward, forward, &kUnitY, angle);
    Maths_Vec3RotateAxisAngle(up, up, &kUnitY, angle);
}

// ---- Mode data ---------------------------------------------------------------------

void ReadPair(ConfigNode* config, const char* key, float* out, bool degrees, bool absolute)
{
    float v[2] = {0.0f, 0.0f};
    // Without the key, out keeps what it held; for mode blocks that is the zero from their
    // allocation.
    if (!Config_GetFloat2or3(config, key, &v[0], &v[1], nullptr)) return;
    for (int i = 0; i < 2; ++i) {
        // Each number is checked by itself, so one that is not finite becomes 0 while its partner
        // is still used.
        float x = std::isfinite(v[i]) ? v[i] : 0.0f;
        if (degrees) x = Radians(x);
        out[i] = absolute ? std::fabs(x) : x;
    }
}

float ReadFloat(ConfigNode* config, const char* key, float fallback = 0.0f)
{
    float v = fallback;
    // A value that is present but infinite or not a number is treated like a missing one, which
    // keeps it out of the velocities and time comparisons.
    if (Config_GetFloat(config, key, &v) && !std::isfinite(v)) v = fallback;
    return v;
}

void ParseThrow(ConfigNode* config, ProjectileModeData* m)
{
    // Signs are kept here, since the two angles (pitch, then yaw) may turn the launch direction
    // either way.
    ReadPair(config, "launchAngleChange", m->throwing.launchAngleChange, true, false);
    m->throwing.velocity = ReadFloat(config, "velocity");
    m->throwing.velocityDuration = ReadFloat(config, "velocityDuration");
}

void ParseStraight(ConfigNode* config, ProjectileModeData* m)
{
    ProjectileStraightData& s = m->straight;
    s.velocity = ReadFloat(config, "velocity");
    // Absolute values, because AimCorrection compares them with the size of an angle. A cone of 0
    // switches the correction of that axis off.
    ReadPair(config, "maxAutoAngleChange", s.maxAutoAngleChange, true, true);
    ReadPair(config, "minRandomRange", s.minRandomRange, true, true);
    ReadPair(config, "maxRandomRange", s.maxRandomRange, true, true);
    ReadPair(config, "randomRangeMultiply", s.randomRangeMultiply, false, true);
}

void ParseHoming(ConfigNode* config, ProjectileModeData* m)
{
    ProjectileHomingData& h = m->homing;
    h.velocity = ReadFloat(config, "velocity");
    h.velocityChangePerSecond = ReadFloat(config, "velocityChangePerSecond");
    h.maxVelocityChange = std::fabs(ReadFloat(config, "maxVelocityChange"));
    ReadPair(config, "changeDirSpeed", h.changeDirSpeed, true, true);
    // Unlike its neighbours this rate keeps its sign, so the turning speed may fall as well as
    // grow during flight.
    ReadPair(config, "changeDirSpeedChangePerSecond", h.changeDirSpeedChangePerSecond, true, false);
    ReadPair(config, "changeDirSpeedMaxChange", h.changeDirSpeedMaxChange, true, true);
    // speed and turnSpeed are the running values that StepHoming changes. Projectile_Fire copies
    // the whole block into the projectile, so each shot starts again from the configured numbers.
    h.speed = h.velocity;
    h.turnSpeed[0] = h.changeDirSpeed[0];
    h.turnSpeed[1] = h.changeDirSpeed[1];
}

// FRAME_FOLLOW and unknown kinds read no mode values; their blocks stay zeroed.
void ParseNothing(ConfigNode*, ProjectileModeData*) {}

// ---- Kinds at launch and in flight ---------------------------------------------------

struct Launch {
    // A working copy of the launch pose, which a kind may turn before it is applied to frame and
    // body.
    GrV3d position, forward, up;
    // May be null, when nothing in the physics world fired the projectile.
    VhBody* firingBody;
};

void LaunchThrow(Object* object, ProjectileObject* d, Launch* l)
{
    ProjectileThrowData& t = d->data.throwing;
    // Pitch goes first, about the side axis of the pose as given; the yaw about the world axis
    // then swings the pitched pose round. The second angle is negated, so a positive setting turns
    // against Yaw's positive direction.
    Pitch(&l->forward, &l->up, t.launchAngleChange[0]);
    Yaw(&l->forward, &l->up, -t.launchAngleChange[1]);
    OrientFrame(object, d, &l->forward, &l->up);
    // The body call takes up before forward, the reverse of the frame call; swapping them would
    // turn the body without any compile error.
    VhBody_SetOrientation(object->body, &l->up, &l->forward);
    // Kept in the projectile's own data because StepThrow applies it again.
    Maths_Vec3Scale(&t.launchVelocity, &l->forward, t.velocity);
    VhBody_SetLinearVelocity(object->body, &t.launchVelocity);
    t.remaining = t.velocityDuration;
}

void StepThrow(Object* object, ProjectileObject* d, float dt)
{
    ProjectileThrowData& t = d->data.throwing;
    // For velocityDuration seconds the launch velocity is set anew, overriding what physics did to
    // it; afterwards the body is left to physics. With a duration of 0.5 and steps of 0.2,
    // remaining goes 0.5, 0.3, 0.1, -0.1, so three steps set it.
    if (t.remaining <= 0.0f) return;
    VhBody_SetLinearVelocity(object->body, &t.launchVelocity);
    t.remaining -= dt;
}

// The aim correction of one axis: a = the wrapped angle from the current
// direction to the target's; inside the cone the turn is -a give or take a
// random share of the spread.
bool AimCorrection(float a, const ProjectileStraightData& s, int axis, float* turn)
{
    // Strictly less, so a cone of 0 never corrects. The negated form also rejects an angle that is
    // not a number.
    if (!(std::fabs(a) < s.maxAutoAngleChange[axis])) return false;
    // The spread grows with the angle but stays between the two limits; the inner max keeps the
    // upper limit from falling below the lower one, which std::clamp requires. For a = 0.2,
    // multiplier 0.5 and limits 0.02 and 0.05, the spread 0.1 is cut to 0.05, so the turn lies
    // between -0.225 and about -0.175.
    const float spread = std::clamp(std::fabs(a) * s.randomRangeMultiply[axis], s.minRandomRange[axis],
                                    std::max(s.minRandomRange[axis], s.maxRandomRange[axis]));
    const float r = float(std::rand() % 1000) * 0.001f - 0.5f; // [-0.5, 0.5)
    *turn = -(a - r * spread);
    return true;
}

void LaunchStraight(Object* object, ProjectileObject* d, Launch* l)
{
    ProjectileStraightData& s = d->data.straight;
    GrV3d point;
    // Aim help needs a firing body, a cone on at least one axis and a target that yields a point;
    // otherwise the shot leaves along the given forward.
    if (l->firingBody && (s.maxAutoAngleChange[0] != 0.0f || s.maxAutoAngleChange[1] != 0.0f) &&
        Projectile_GetTargetPoint(&d->target, &point)) {
        GrV3d from, dir;
        // The aim line runs from the firing body's position, not from the launch position in l.
        VhBody_GetPosition(l->firingBody, &from);
        Maths_Vec3Sub(&dir, &point, &from);
        // A target exactly at the firing body gives no direction, so no correction is made.
        if (Maths_Vec3Normalize(&dir) > 0.0f) {
            float turn;
            // The axes are handled one after the other, each with its own cone. The yaw angle
            // below is measured from the forward that this pitch may already have turned.
            if (AimCorrection(WrapDifference(Maths_Vec3Pitch(&l->forward), Maths_Vec3Pitch(&dir)), s, 0, &turn))
                Pitch(&l->forward, &l->up, turn);
            if (AimCorrection(WrapDifference(Maths_Vec3Yaw(&l->forward), Maths_Vec3Yaw(&dir)), s, 1, &turn))
                Yaw(&l->forward, &l->up, turn);
        }
    }
    OrientFrame(object, d, &l->forward, &l->up);
    VhBody_SetOrientation(object->body, &l->up, &l->forward);
    // Fixed for the whole flight: the target is not looked at again after the launch.
    Maths_Vec3Scale(&s.flightVelocity, &l->forward, s.velocity);
    VhBody_SetLinearVelocity(object->body, &s.flightVelocity);
}

void StepStraight(Object* object, ProjectileObject* d, float)
{
    // Set again on each step, so gravity or a contact cannot bend the path for longer than one
    // step.
    VhBody_SetLinearVelocity(object->body, &d->data.straight.flightVelocity);
}

// HOMING needs no launch work of its own: Projectile_Launch has set the frame, and the first
// StepHoming takes the heading from there and sets the velocity.
void LaunchNothing(Object*, ProjectileObject*, Launch*) {}

void StepHoming(Object* object, ProjectileObject* d, float dt)
{
    ProjectileHomingData& h = d->data.homing;
    GrV3d forward, up, point, position;
    // The frame's axes carry the heading from one step to the next; the body's orientation is
    // overwritten from them further down.
    Frame_GetWorldAxes(object->frame, &forward, &up);
    VhBody_GetPosition(object->body, &position);
    // With no turning speed on either axis, or no target point, the projectile keeps its heading
    // and only its speed changes.
    if ((h.turnSpeed[0] != 0.0f || h.turnSpeed[1] != 0.0f) && Projectile_GetTargetPoint(&d->target, &point)) {
        GrV3d dir;
        Maths_Vec3Sub(&dir, &point, &position);
        if (Maths_Vec3Normalize(&dir) > 0.0f) {
            const float pitch = WrapDifference(Maths_Vec3Pitch(&forward), Maths_Vec3Pitch(&dir));
            // The full turn to the target is -pitch; the step passed with it is the turning speed
            // times dt, so 2 radians per second and a dt of 0.05 give 0.1 radians. Measuring yaw
            // after this uses the pitched forward.
            Pitch(&forward, &up, Maths_Approach(0.0f, -pitch, dt * h.turnSpeed[0]));
            const float yaw = WrapDifference(Maths_Vec3Yaw(&forward), Maths_Vec3Yaw(&dir));
            Yaw(&forward, &up, Maths_Approach(0.0f, -yaw, dt * h.turnSpeed[1]));
        }
    }
    Frame_SetWorldOrientation(object->frame, &forward, &up);
    VhBody_SetOrientation(object->body, &up, &forward);
    GrV3d velocity;
    Maths_Vec3Scale(&velocity, &forward, h.speed);
    VhBody_SetLinearVelocity(object->body, &velocity);

    // Changed after the velocity was set, so the first step flies at the configured speed.
    h.speed += dt * h.velocityChangePerSecond;
    // A limit of 0 means unlimited. With velocity 20, a change of 5 per second and a limit of 10,
    // the speed reaches 30 after two seconds and stays there.
    if (h.maxVelocityChange != 0.0f)
        h.speed = std::clamp(h.speed, h.velocity - h.maxVelocityChange, h.velocity + h.maxVelocityChange);
    for (int i = 0; i < 2; ++i) {
        // Held at 0 or above, since a negative turning speed would make the step passed to
        // Maths_Approach negative. The limit around the configured turning speed follows, again
        // with 0 for unlimited.
        h.turnSpeed[i] = std::max(0.0f, h.turnSpeed[i] + dt * h.changeDirSpeedChangePerSecond[i]);
        if (h.changeDirSpeedMaxChange[i] != 0.0f)
            h.turnSpeed[i] = std::clamp(h.turnSpeed[i], h.changeDirSpeed[i] - h.changeDirSpeedMaxChange[i],
                                        h.changeDirSpeed[i] + h.changeDirSpeedMaxChange[i]);
    }
}

// The launch function has no parameter for a source, so the trigger code leaves it in the manager
// just before firing. Without one the frame stays null and the first StepFollow resets the
// projectile.
void LaunchFollow(Object*, ProjectileObject* d, Launch*)
{
    ProjectileFrameFollowData& f = d->data.follow;
    f.frame = g ? g->triggerFrame : nullptr;
    f.controller = g ? g->triggerController : nullptr;
    f.animation = g ? g->triggerAnimation : kAnimNone;
}

void StepFollow(Object* object, ProjectileObject* d, float)
{
    ProjectileFrameFollowData& f = d->data.follow;
    // The projectile lives only as long as the animation that launched it: once the controller
    // shows another index, it is reset.
    if (!f.frame || !f.controller || Anim_GetCurrentIndex(f.controller) != f.animation) {
        Projectile_ResetObject(object, d->launcherId);
        return;
    }
    GrV3d position, forward, up;
    Frame_GetWorldPosition(f.frame, &position);
    Frame_GetWorldAxes(f.frame, &forward, &up);
    // The pose comes straight from the followed frame, so no velocity is involved. The object's
    // own frame gets this position on the next Update, which copies it from the body before
    // stepping.
    VhBody_SetPose(object->body, &position, &up, &forward);
    // Projectile_Launch leaves the body movable; fixing it keeps physics from carrying it away
    // between steps.
    VhBody_SetFixed(object->body, 1);
}

void StepNothing(Object*, ProjectileObject*, float) {}

// What differs between projectile kinds. parse runs once per mode while a definition loads, launch
// once from Projectile_Launch after pose and target are set, and step on each Update while in
// flight.
struct KindOps {
    const char* name;
    void (*parse)(ConfigNode*, ProjectileModeData*);
    void (*launch)(Object*, ProjectileObject*, Launch*);
    void (*step)(Object*, ProjectileObject*, float);
};

// The index is the kind's number in ProjectileDef::type, and Projectile_Init hashes the names in
// this order. Code that compares type with a named constant, such as kProjectileFrameFollow,
// depends on the order too.
constexpr KindOps kKinds[4] = {
    {"THROW", ParseThrow, LaunchThrow, StepThrow},
    {"STRAIGHT", ParseStraight, LaunchStraight, StepStraight},
    {"HOMING", ParseHoming, LaunchNothing, StepHoming},
    {"FRAME_FOLLOW", ParseNothing, LaunchFollow, StepFollow},
};
// Stands in for kind numbers outside the table, so callers can use Kind() without a test. Such a
// projectile gets neither mode values nor a velocity of its own.
constexpr KindOps kNoKind = {"", ParseNothing, LaunchNothing, StepNothing};

const KindOps& Kind(uint32_t type) { return type < 4 ? kKinds[type] : kNoKind; }

// ---- Definitions -----------------------------------------------------------------------

struct FlagKey {
    const char* key;
    uint32_t flag;
};
// ReadDefinitionData sets a flag when its key is present and true; a new flag needs only a row
// here.
constexpr FlagKey kFlagKeys[] = {
    {"explodeOnAllCollisions", kProjectileExplodeOnAllCollisions},
    {"RBOrientate", kProjectileRBOrientate},
    {"NoFrameOrientate", kProjectileNoFrameOrientate},
    {"NoFrameOrientateOnExpire", kProjectileNoFrameOrientateOnExpire},
    {"NoFrameOrientateOnExplode", kProjectileNoFrameOrientateOnExplode},
    {"explodeOnDetection", kProjectileExplodeOnDetection},
};

uint32_t CountSiblings(ConfigNode* first)
{
    // Counts first itself as well; null gives 0.
    uint32_t n = 0;
    for (ConfigNode* c = first; c; c = Config_GetNextSibling(c)) ++n;
    return n;
}

// The flight data of the definition's file; false when it does not load.
bool ReadDefinitionData(ProjectileDef* def, const char* path)
{
    ConfigNode* config = Config_Load(path);
    if (!config) {
        std::fprintf(stderr, "%s: cannot read the projectile file %s\n", __func__, path);
        return false;
    }
    Config_SetSection(config, "projectileData");
    char type[CONFIG_NAME_SIZE];
    // Stays when the type is missing or matches no kind name; the file still loads.
    def->type = kProjectileUnknown;
    if (Config_GetString(config, "projectileType", type, sizeof type)) {
        // Hashed with the same arguments as the kind names in Projectile_Init, because only the
        // hashes are compared.
        const uint32_t hash = String_Hash(type, 1, 1);
        for (uint32_t i = 0; i < 4; ++i)
            if (g->kindHashes[i] == hash) def->type = i;
    }
    // The values shared by all modes are read before the mode loop, which moves the configuration
    // to sub-sections.
    def->expireTimeLimit = ReadFloat(config, "expireTimeLimit");
    def->ignoreFiringBodyTimeLimit = ReadFloat(config, "ignoreFiringBodyTimeLimit");
    def->ignoreCollisionTimeLimit = ReadFloat(config, "ignoreCollisionTimeLimit");
    def->fireFromVelTimeLimit = ReadFloat(config, "fireFromVelTimeLimit");
    for (const FlagKey& f : kFlagKeys) {
        int32_t on = 0;
        if (Config_GetBool(config, f.key, &on) && on) def->flags |= f.flag;
    }

    ConfigNode* first = Config_GetFirstChild(config, "projectileModes");
    const uint32_t count = CountSiblings(first);
    // At least one block, so that mode 0 exists for Projectile_Fire to copy even when the file
    // lists no modes; that block is all zeros.
    const uint32_t blocks = std::max(count, 1u);
    def->modes = static_cast<ProjectileModeData*>(Mem_CallocAligned(blocks * sizeof(ProjectileModeData), 8));
    def->modeHashes = static_cast<uint32_t*>(Mem_CallocAligned(blocks * sizeof(uint32_t), 4));
    // Whatever was allocated stays in def; AcquireDefinition frees it along with the definition.
    if (!def->modes || !def->modeHashes) {
        Config_Close(config);
        return false;
    }
    def->modeCount = blocks;
    uint32_t i = 0;
    for (ConfigNode* c = first; c && i < count; c = Config_GetNextSibling(c), ++i) {
        // Runs parallel to modes: ReadItem looks a fireModeName up here and keeps the index.
        def->modeHashes[i] = Config_GetNodeHash(c);
        // Selects this mode's own sub-section, so the parse functions can ask for plain keys such
        // as "velocity".
        Config_SetSubSection(config, Config_BuildKey("projectileModes", Config_GetNodeKey(c), nullptr));
        Kind(def->type).parse(config, &def->modes[i]);
    }
    Config_Close(config);
    return true;
}

// The resting state of an idle projectile: far from play, without speed, not fixed and in the idle
// collision group. Used for freshly built objects and again by ResetNow.
void ParkBody(VhBody* body)
{
    const GrV3d parked = {kProjectileParkedCoordinate, kProjectileParkedCoordinate, kProjectileParkedCoordinate};
    VhBody_SetPosition(body, &parked);
    VhBody_ZeroVelocity(body);
    VhBody_SetFixed(body, 0);
    VhBody_SetCollisionGroup(body, kProjectileIdleGroup);
}

void FreeDefinition(ProjectileDef* def)
{
    for (uint32_t i = 0; i < def->objectCount; ++i) {
        Object* object = def->objects[i];
        // Projectile_Type_Destructor leaves a null in the list for an object that was destroyed
        // earlier.
        if (!object) continue;
        // Cleared first, so that Projectile_Type_Destructor does not search and change the list
        // being walked here.
        if (ProjectileObject* d = Data(object)) d->def = nullptr;
        Object_Destroy(object);
    }
    // Lets the next AcquireDefinition of this file load it afresh. The entry is already null when
    // Projectile_FreeDefs has cut the definition loose.
    if (def->entry) def->entry->def = nullptr;
    Mem_Free(def->objects);
    Mem_Free(def->modes);
    Mem_Free(def->modeHashes);
    Mem_Free(def);
}

// The entry's definition with one more reference, loaded with its objects
// on first use; null when the file does not load.
ProjectileDef* AcquireDefinition(ProjectileFileEntry* entry)
{
    if (entry->def) {
        // One reference per weapon item; Projectile_FreeLauncher gives each back through
        // ReleaseDefinition.
        ++entry->def->refCount;
        return entry->def;
    }
    auto* def = static_cast<ProjectileDef*>(Mem_CallocAligned(sizeof(ProjectileDef), 8));
    if (!def) return nullptr;
    def->entry = entry;
    def->refCount = 1;
    const uint32_t count = std::min(entry->numInWorld, kMaxInWorld);
    // Null is correct for a count of 0, which is why the failure test below looks at count as
    // well.
    def->objects = count ? static_cast<Object**>(Mem_CallocAligned(count * sizeof(Object*), 8)) : nullptr;
    if (!ReadDefinitionData(def, entry->fileName) || (count && !def->objects)) {
        // The entry does not point at this definition yet, so FreeDefinition is kept from touching
        // it.
        def->entry = nullptr;
        FreeDefinition(def);
        return nullptr;
    }
    entry->def = def;
    for (uint32_t i = 0; i < count; ++i) {
        // The same file holds both the object description and the flight data. The first call
        // builds the template, which serves as a projectile like its clones.
        Object* object = Object_LoadDefinition(entry->fileName, nullptr, g->pool);
        ProjectileObject* d = Data(object);
        if (!d) {
            // Not a projectile object (its definition names other callbacks).
            if (object) Object_Destroy(object);
            std::fprintf(stderr, "%s: %s makes no projectile object\n", __func__, entry->fileName);
            // The remaining objects would come from the same file, so the loop gives up. The
            // definition stays usable with the objects made so far; with none, Projectile_Fire
            // finds nothing to launch.
            break;
        }
        d->def = def;
        if (object->body) ParkBody(object->body);
        // Counts only finished objects, so loops over the list can stop at objectCount.
        def->objects[def->objectCount++] = object;
    }
    return def;
}

void ReleaseDefinition(ProjectileDef* def)
{
    // Also the end of definitions that Projectile_FreeDefs has emptied but launchers still hold.
    if (def && def->refCount > 0 && --def->refCount == 0) FreeDefinition(def);
}

ProjectileFileEntry* FindEntry(uint32_t hash)
{
    if (!g) return nullptr;
    for (uint32_t i = 0; i < g->fileCount; ++i)
        if (g->files[i].nameHash == hash) return &g->files[i];
    return nullptr;
}

// ---- Weapon files ----------------------------------------------------------------------

int32_t AmmoSlot(ProjectileLauncher* launcher, uint32_t hash, uint32_t capacity)
{
    // Items naming the same ammo share one slot and so one count: three items naming a, b and a
    // get slots 0, 1 and 0.
    for (uint32_t i = 0; i < launcher->ammoCount; ++i)
        if (launcher->ammo[i].nameHash == hash) return int32_t(i);
    // The capacity is the launcher's total number of items and each item asks for at most one
    // slot, so loading does not run out.
    if (launcher->ammoCount >= capacity) return -1;
    launcher->ammo[launcher->ammoCount] = {hash, 0, 0};
    return int32_t(launcher->ammoCount++);
}

// The item under the configuration's current sub-section; false (with a
// warning) when it names no loadable projectile.
bool ReadItem(ConfigNode* config, ProjectileLauncher* launcher, uint32_t ammoCapacity, ProjectileItem* item,
              const char* path)
{
    char text[CONFIG_NAME_SIZE];
    ProjectileFileEntry* entry = nullptr;
    if (Config_GetString(config, "projectileName", text, sizeof text)) entry = FindEntry(String_Hash(text, 1, 1));
    if (!entry) {
        std::fprintf(stderr, "%s: %s: item %s names no projectile file; skipped\n", __func__, path,
                     Config_GetSubSection(config));
        return false;
    }
    // Takes a reference. Nothing after this returns false, so an item that holds one is always
    // counted in its group and released with the launcher.
    item->def = AcquireDefinition(entry);
    if (!item->def) {
        // text still holds the projectile name here; the reads below reuse the buffer.
        std::fprintf(stderr, "%s: %s: item %s: projectile %s does not load; skipped\n", __func__, path,
                     Config_GetSubSection(config), text);
        return false;
    }
    // A negative slot means the item fires without using ammo.
    item->ammoSlot = -1;
    if (Config_GetString(config, "AmmoResourceName", text, sizeof text) && text[0])
        item->ammoSlot = AmmoSlot(launcher, String_Hash(text, 1, 1), ammoCapacity);
    item->firingDelay = std::max(0.0f, ReadFloat(config, "FiringDelay", 1.0f));
    // Makes the first shot possible at once: with a delay of 2 and the clock at 0, -2 + 2 is not
    // above 0, so Projectile_Fire lets it through.
    item->lastFireTime = -item->firingDelay;
    if (Config_GetString(config, "Purpose", text, sizeof text)) item->purposeHash = String_Hash(text, 1, 1);
    int32_t on = 0;
    // The setting from the file. Fireable tests kProjectileItemSelectableNow instead, which
    // Projectile_ResetLauncher derives from this flag.
    if (Config_GetBool(config, "Selectable", &on) && on) item->flags |= kProjectileItemSelectable;
    for (uint32_t i = 0; i < 4; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "FPVal%u", i);
        item->fpVal[i] = ReadFloat(config, key);
    }
    // Mode 0 is used when no mode is named or the name matches none.
    item->fireMode = 0;
    if (Config_GetString(config, "fireModeName", text, sizeof text)) {
        const uint32_t hash = String_Hash(text, 1, 1);
        for (uint32_t m = 0; m < item->def->modeCount; ++m)
            if (hash && item->def->modeHashes[m] == hash) {
                item->fireMode = m;
                break;
            }
    }
    return true;
}

// ---- Flight ----------------------------------------------------------------------------

void EnableFiringBody(Object* object, ProjectileObject* d)
{
    // Called both when the ignore time runs out and on reset; the state bit makes sure the pair is
    // enabled only after it was disabled.
    if ((d->state & kProjectileFiringBodyOff) && d->firingBody)
        VhWorld_EnableCollisionPair(World(), object->body, d->firingBody);
    d->state &= ~kProjectileFiringBodyOff;
}

// Plays "hittarget" as an explosion; false when there is none.
bool PlayHit(Object* object, ProjectileObject* d)
{
    // On false nothing has changed yet, so the callers can reset the projectile instead.
    if (!PlayFromStart(object, "hittarget")) return false;
    VhBody_SetFixed(object->body, 1);
    // Keeps Update from turning the frame with the body while the hit animation plays.
    if (d->def && (d->def->flags & kProjectileNoFrameOrientateOnExplode)) d->state |= kProjectileFrozen;
    return true;
}

void Expire(Object* object, ProjectileObject* d)
{
    // Without a controller there is no animation to wait for, so the projectile goes idle straight
    // away.
    if (!object->anim) {
        Projectile_ResetObject(object, d->launcherId);
        return;
    }
    // Update calls this again on each step past the time limit; without the test the animation
    // would restart each time and never end.
    if (Playing(object, "hittarget") || Playing(object, "expire")) return;
    if (!object->anim || !Anim_FindAnimation(object->anim, "expire", nullptr)) {
        Projectile_ResetObject(object, d->launcherId);
        return;
    }
    if (d->def->flags & kProjectileNoFrameOrientateOnExpire) {
        // The frame is turned to the world axes once, and the frozen bit then keeps Update from
        // turning it back.
        Frame_SetWorldOrientation(object->frame, &kUnitZ, &kUnitY);
        d->state |= kProjectileFrozen;
    }
    Anim_Play(object->anim, "expire");
    VhBody_SetFixed(object->body, 1);
    Object_SetAnimTime(object, 0.0f);
    // A projectile that is fading out no longer hits or is detected; ResetNow clears the bit.
    d->state |= kProjectileCollisionsOff;
}

void Update(Object* object, ProjectileObject* d, float dt)
{
    const ProjectileDef* def = d->def;
    VhBody* body = object->body;
    // The exploded bit lasts until the next update and then becomes "collisions off".
    // CollisionsCount does not test it, so further contacts of the same step still reach the hit
    // callback.
    if (d->state & kProjectileExploded) {
        d->state |= kProjectileCollisionsOff;
        d->state &= ~kProjectileExploded;
    }

    GrV3d position;
    VhBody_GetPosition(body, &position);
    // The body leads and the frame follows; orientation is copied only for definitions that ask
    // for it and are not frozen.
    Frame_SetWorldPosition(object->frame, &position);
    if ((def->flags & kProjectileRBOrientate) && !(def->flags & kProjectileNoFrameOrientate) &&
        !(d->state & kProjectileFrozen)) {
        GrV3d forward, up;
        VhBody_GetOrientation(body, &forward, &up);
        Frame_SetWorldOrientation(object->frame, &forward, &up);
    }

    // The result is kept and handled after the step, because the step may reset the projectile
    // first.
    const bool ended = Object_AdvanceAnim(object, dt) != 0;
    Kind(def->type).step(object, d, dt);
    if (!(d->state & kProjectileInFlight)) return; // the step reset it

    const float clock = g->clock;
    // For fireFromVelTimeLimit seconds the projectile is carried along with the body that fired
    // it. The test of dt guards the division below.
    if (d->firingBody && dt != 0.0f && clock < d->fireTime + def->fireFromVelTimeLimit) {
        GrV3d now, moved, velocity;
        VhBody_GetPosition(d->firingBody, &now);
        Maths_Vec3Sub(&moved, &now, &d->firingBodyLast);
        VhBody_GetLinearVelocity(body, &velocity);
        // Distance moved since the last update over dt gives a velocity: 0.1 units in 0.05 seconds
        // are 2 units per second. This comes after the step because StepStraight and StepHoming
        // set the velocity outright and would wipe it out.
        Maths_Vec3Scale(&moved, &moved, 1.0f / dt);
        Maths_Vec3Add(&velocity, &velocity, &moved);
        VhBody_SetLinearVelocity(body, &velocity);
        d->firingBodyLast = now;
    }

    if (ended && object->anim) {
        if (Playing(object, "fired")) {
            // The "fired" animation is a launch phase without collisions; Projectile_Launch had
            // moved the body to the idle group for it. From here on the projectile can hit.
            d->state &= ~kProjectileCollisionsOff;
            VhBody_SetCollisionGroup(body, object->collisionGroup);
            if (!PlayFromStart(object, "inAir")) PlayFromStart(object, "onGround");
        } else if (Playing(object, "expire") || Playing(object, "hittarget")) {
            // The last animation has run out, so the projectile returns to the pool. The limits
            // below must not be applied to it any more.
            Projectile_ResetObject(object, d->launcherId);
            return;
        }
    }

    if ((d->state & kProjectileFiringBodyOff) && clock >= d->fireTime + def->ignoreFiringBodyTimeLimit)
        EnableFiringBody(object, d);

    // A limit of 0 means no expiry by time. With a limit of 5 and a shot at clock 12, the first
    // update at 17 or later starts the expiry.
    if (def->expireTimeLimit != 0.0f && clock >= d->fireTime + def->expireTimeLimit) Expire(object, d);
}

bool CollisionsCount(const ProjectileObject* d)
{
    // The common gate for contacts and detection: in flight, collisions on, and past the ignore
    // time after firing. An ignore time of 0 lets contacts count from the moment of firing.
    return d && d->def && (d->state & kProjectileInFlight) && !(d->state & kProjectileCollisionsOff) && g &&
           g->clock >= d->fireTime + d->def->ignoreCollisionTimeLimit;
}

// ---- Triggers ------------------------------------------------------------------------------

void TriggerCallback(AnimController* controller, const char* typeName, Frame* target, uint32_t event, float, float)
{
    // The other events of the trigger are ignored, so that one trigger fires one projectile.
    if (event != kAnimEventStart) return;
    // The controller's user data is the owning object, as Projectile_Type_Constructor stored it.
    Projectile_HandleTrigger(static_cast<Object*>(Anim_GetUserData(controller)), typeName, target, controller);
}

constexpr AnimTriggerType kProjTypeTrigger = {TriggerCallback};

// Splits a trigger text at ',' into trimmed words; the word count.
uint32_t TriggerWords(const char* text, char (*words)[CONFIG_NAME_SIZE])
{
    uint32_t count = 0;
    const char* p = text;
    // Further words are dropped. The caller's array must have kMaxTriggerWords rows, and the count
    // is at least 1, since even an empty text yields one empty word.
    while (count < kMaxTriggerWords) {
        const char* end = std::strchr(p, ',');
        size_t length = end ? size_t(end - p) : std::strlen(p);
        while (length && (*p == ' ' || *p == '\t')) ++p, --length;
        while (length && (p[length - 1] == ' ' || p[length - 1] == '\t')) --length;
        // Overlong words are cut to leave room for the terminating zero.
        length = std::min(length, size_t(CONFIG_NAME_SIZE - 1));
        std::memcpy(words[count], p, length);
        words[count][length] = '\0';
        ++count;
        if (!end) break;
        p = end + 1;
    }
    return count;
}

} // namespace

// ---- Module ------------------------------------------------------------------------------

void Projectile_Init()
{
    // Registered ahead of the test for a running session. The names must be known before a
    // definition file that uses them is read, as its callbacks are bound by name then.
    Callback_Register("Projectile_Type_Constructor", Projectile_Type_Constructor);
    Callback_Register("Projectile_Type_Destructor", Projectile_Type_Destructor);
    Callback_Register("Projectile_Type_Update", Projectile_Type_Update);
    Callback_Register("Projectile_Type_Collision", Projectile_Type_Collision);
    // A second call keeps the running session with its list and clock.
    if (g) return;
    g = static_cast<Manager*>(Mem_CallocAligned(sizeof(Manager), 8));
    if (!g) return;
    for (uint32_t i = 0; i < 4; ++i) g->kindHashes[i] = String_Hash(kKinds[i].name, 1, 1);
    g->triggerAnimation = kAnimNone;
}

void Projectile_Shutdown()
{
    // Goes first, because it reaches the pool and the file entries through g.
    Projectile_FreeDefs();
    Mem_Free(g);
    g = nullptr;
}

int32_t Projectile_LoadDefs(const char* path)
{
    if (!g || !path) return 0;
    // One list at a time: Projectile_FreeDefs must run before another can be loaded.
    if (g->files) {
        std::fprintf(stderr, "%s: a projectile list is loaded already\n", __func__);
        return 0;
    }
    ConfigNode* config = Config_Load(path);
    if (!config) {
        std::fprintf(stderr, "%s: cannot read the projectile list %s\n", __func__, path);
        return 0;
    }
    // Created once and kept until Projectile_FreeDefs, so a retry after a failed load uses the
    // same pool.
    if (!g->pool) g->pool = Object_CreateWorldSlot();
    ConfigNode* first = Config_GetFirstChild(config, "projectileTypes");
    const uint32_t count = CountSiblings(first);
    g->files =
        static_cast<ProjectileFileEntry*>(Mem_CallocAligned(std::max(count, 1u) * sizeof(ProjectileFileEntry), 8));
    if (!g->files) {
        Config_Close(config);
        return 0;
    }
    for (ConfigNode* c = first; c; c = Config_GetNextSibling(c)) {
        // The next free slot. A skipped node does not advance fileCount, so the following node
        // uses the same slot.
        ProjectileFileEntry& e = g->files[g->fileCount];
        const char* key = Config_GetNodeKey(c);
        Config_SetSection(config, Config_BuildKey("projectileTypes", key, nullptr));
        if (!Config_GetString(config, "projectileFilename", e.fileName, sizeof e.fileName) || !e.fileName[0]) {
            std::fprintf(stderr, "%s: %s: %s has no projectileFilename; skipped\n", __func__, path, key);
            continue;
        }
        int32_t n = 0;
        Config_GetInt(config, "numInWorld", &n);
        // Missing, zero or negative gives 0, and such a kind never has an object to fire; 1000 is
        // cut to 256. The objects are built later, when a weapon item first uses the file.
        e.numInWorld = n > 0 ? std::min(uint32_t(n), kMaxInWorld) : 0;
        // The node's key, not the file name, is what a weapon item's projectileName has to match.
        e.nameHash = Config_GetNodeHash(c);
        ++g->fileCount;
    }
    Config_Close(config);
    return 1;
}

void Projectile_FreeDefs()
{
    if (!g) return;
    // Definitions still held by launchers lose their objects and entries;
    // their launchers can no longer fire and free them later.
    for (uint32_t i = 0; i < g->fileCount; ++i) {
        ProjectileDef* def = g->files[i].def;
        if (!def) continue;
        for (uint32_t k = 0; k < def->objectCount; ++k)
            if (ProjectileObject* d = Data(def->objects[k])) d->def = nullptr;
        Mem_Free(def->objects);
        def->objects = nullptr;
        def->objectCount = 0;
        def->entry = nullptr;
    }
    // Destroyed only after the definitions have let go of their objects, so the destructors find
    // no list to update.
    Object_DestroyWorldSlot(g->pool);
    g->pool = nullptr;
    Mem_Free(g->files);
    g->files = nullptr;
    g->fileCount = 0;
}

ObjectList* Projectile_GetPool() { return g ? g->pool : nullptr; }
uint32_t Projectile_GetFileCount() { return g ? g->fileCount : 0; }
ProjectileFileEntry* Projectile_GetFileEntry(uint32_t i) { return g && i < g->fileCount ? &g->files[i] : nullptr; }
float Projectile_GetClock() { return g ? g->clock : 0.0f; }

void Projectile_SetHitCallback(ProjectileHitCallback callback)
{
    if (g) g->hit = callback;
}

// ---- Launchers ---------------------------------------------------------------------------

ProjectileLauncher* Projectile_LoadFile(const char* path, const char* prefix)
{
    // The projectile list has to be loaded already, because ReadItem looks items up in it.
    if (!g || !g->files || !path) return nullptr;
    ConfigNode* config = Config_Load(path);
    if (!config) {
        std::fprintf(stderr, "%s: cannot read the weapon file %s\n", __func__, path);
        return nullptr;
    }
    char section[CONFIG_NAME_SIZE] = "";
    // A prefix of "tank" selects the section "tank::projectiles", so one file can hold several
    // weapons.
    if (prefix && prefix[0]) std::snprintf(section, sizeof section, "%s::projectiles", prefix);
    Config_SetSection(config, section);

    auto* launcher = static_cast<ProjectileLauncher*>(Mem_CallocAligned(sizeof(ProjectileLauncher), 8));
    ConfigNode* firstGroup = Config_GetFirstChild(config, "projectileGroups");
    const uint32_t groupCount = CountSiblings(firstGroup);
    uint32_t itemTotal = 0;
    // Nodes form one flat list with depths, so a group's first item is the node right after it, if
    // that lies deeper. The total is also the most ammo slots the items can need.
    for (ConfigNode* c = firstGroup; c; c = Config_GetNextSibling(c))
        if (c->next && c->next->depth > c->depth) itemTotal += CountSiblings(c->next);
    bool ok = launcher != nullptr;
    if (ok && groupCount)
        ok = (launcher->groups =
                  static_cast<ProjectileGroup*>(Mem_CallocAligned(groupCount * sizeof(ProjectileGroup), 8))) != nullptr;
    if (ok && itemTotal)
        ok = (launcher->ammo =
                  static_cast<ProjectileAmmo*>(Mem_CallocAligned(itemTotal * sizeof(ProjectileAmmo), 8))) != nullptr;
    if (!ok) {
        // Copes with a launcher that is null or only partly allocated: groupCount is still 0, so
        // no item is visited.
        Projectile_FreeLauncher(&launcher);
        Config_Close(config);
        return nullptr;
    }

    for (ConfigNode* gnode = firstGroup; gnode; gnode = Config_GetNextSibling(gnode)) {
        // A group is counted even if it ends up without items, which leaves it empty but still
        // found by name.
        ProjectileGroup& group = launcher->groups[launcher->groupCount++];
        group.nameHash = Config_GetNodeHash(gnode);
        ConfigNode* firstItem = gnode->next && gnode->next->depth > gnode->depth ? gnode->next : nullptr;
        const uint32_t items = CountSiblings(firstItem);
        if (!items) continue;
        group.items = static_cast<ProjectileItem*>(Mem_CallocAligned(items * sizeof(ProjectileItem), 8));
        if (!group.items) continue;
        for (ConfigNode* inode = firstItem; inode; inode = Config_GetNextSibling(inode)) {
            // The next free slot; an item that ReadItem rejects is not counted, so the following
            // one overwrites it after the clearing below.
            ProjectileItem& item = group.items[group.itemCount];
            item = {};
            item.keyHash = Config_GetNodeHash(inode);
            Config_SetSubSection(config, Config_BuildKey("projectileGroups", Config_GetNodeKey(gnode),
                                                         Config_GetNodeKey(inode), nullptr));
            if (ReadItem(config, launcher, itemTotal, &item, path)) ++group.itemCount;
        }
    }

    Config_SetSubSection(config, nullptr);
    // Runs after the items, since their ammo names create the slots. Defaults for ammo that no
    // item uses are passed over.
    for (ConfigNode* c = Config_GetFirstChild(config, "projectileAmmoDefaults"); c; c = Config_GetNextSibling(c)) {
        const uint32_t hash = Config_GetNodeHash(c);
        for (uint32_t i = 0; i < launcher->ammoCount; ++i) {
            if (launcher->ammo[i].nameHash != hash) continue;
            Config_SetSubSection(config, Config_BuildKey("projectileAmmoDefaults", Config_GetNodeKey(c), nullptr));
            int32_t n = 0;
            // nextCount is what Projectile_ResetLauncher refills from, so both start with the
            // default.
            if (Config_GetInt(config, "defaultAmmo", &n)) launcher->ammo[i].count = launcher->ammo[i].nextCount = n;
        }
    }
    Config_Close(config);
    // Needed before first use: it sets the flags that make items selectable and picks the starting
    // item.
    Projectile_ResetLauncher(launcher);
    return launcher;
}

void Projectile_FreeLauncher(ProjectileLauncher** launcher)
{
    if (!launcher || !*launcher) return;
    ProjectileLauncher* l = *launcher;
    for (uint32_t gi = 0; gi < l->groupCount; ++gi) {
        ProjectileGroup& group = l->groups[gi];
        for (uint32_t ii = 0; ii < group.itemCount; ++ii) {
            ProjectileDef* def = group.items[ii].def;
            if (!def) continue;
            // Projectiles still flying for this launcher go idle: they would
            // otherwise keep its items and targets after they are freed.
            for (uint32_t k = 0; k < def->objectCount; ++k) {
                ProjectileObject* d = Data(def->objects[k]);
                // Definitions are shared between launchers, so only projectiles fired by this one
                // are reset.
                if (d && d->launcher == l) Projectile_ResetObject(def->objects[k], d->launcherId);
            }
            // May free the definition. Other items using it hold references of their own, so it
            // stays valid until their turn.
            ReleaseDefinition(def);
        }
        Mem_Free(group.items);
    }
    Mem_Free(l->groups);
    Mem_Free(l->ammo);
    Mem_Free(l);
    *launcher = nullptr;
}

namespace {

bool Fireable(const ProjectileLauncher* launcher, const ProjectileItem& item, bool needAmmo)
{
    if (!(item.flags & kProjectileItemSelectableNow)) return false;
    // With needAmmo off, or for an item without a valid slot, the ammo count does not matter.
    if (!needAmmo || item.ammoSlot < 0 || uint32_t(item.ammoSlot) >= launcher->ammoCount) return true;
    return launcher->ammo[item.ammoSlot].count > 0;
}

} // namespace

void Projectile_ResetLauncher(ProjectileLauncher* launcher)
{
    if (!launcher) return;
    // A refill: what was spent since the last reset comes back from nextCount.
    for (uint32_t i = 0; i < launcher->ammoCount; ++i) launcher->ammo[i].count = launcher->ammo[i].nextCount;
    for (uint32_t gi = 0; gi < launcher->groupCount; ++gi) {
        ProjectileGroup& group = launcher->groups[gi];
        for (uint32_t ii = 0; ii < group.itemCount; ++ii) {
            ProjectileItem& item = group.items[ii];
            item.flags = String_SetBits(item.flags, kProjectileItemSelectableNow,
                                        (item.flags & kProjectileItemSelectable) ? 1 : 0);
        }
    }
    launcher->currentGroup = 0;
    if (launcher->groupCount == 0) return;
    // The first fireable item from the start of group 0.
    ProjectileGroup& group = launcher->groups[0];
    group.currentItem = 0;
    // Looks forward without wrapping; if nothing can be fired, item 0 stays selected.
    if (group.itemCount && !Fireable(launcher, group.items[0], true)) Projectile_SelectNextItem(launcher, &group, 1, 0);
}

int32_t Projectile_SelectNextItem(ProjectileLauncher* launcher, ProjectileGroup* group, int32_t needAmmo, int32_t wrap)
{
    if (!launcher || !group || group->itemCount == 0) return 0;
    // Brings an index that is out of range back to the last item.
    const uint32_t current = std::min(group->currentItem, group->itemCount - 1);
    // Starts at 1 and stops before a full circle, so the current item itself is not tested and 0
    // is returned if no other fits.
    for (uint32_t step = 1; step < group->itemCount; ++step) {
        const uint32_t i = (current + step) % group->itemCount;
        // An index below the current one means the end was passed. With four items and current 2,
        // the order is 3, 0, 1; without wrapping the search ends at 0.
        if (!wrap && i < current) break;
        if (!Fireable(launcher, group->items[i], needAmmo != 0)) continue;
        group->currentItem = i;
        return 1;
    }
    return 0;
}

ProjectileGroup* Projectile_GetCurrentGroup(ProjectileLauncher* launcher)
{
    return launcher && launcher->currentGroup < launcher->groupCount ? &launcher->groups[launcher->currentGroup]
                                                                     : nullptr;
}

ProjectileItem* Projectile_GetCurrentItem(ProjectileGroup* group)
{
    return group && group->currentItem < group->itemCount ? &group->items[group->currentItem] : nullptr;
}

ProjectileGroup* Projectile_FindGroup(ProjectileLauncher* launcher, uint32_t nameHash)
{
    if (!launcher) return nullptr;
    for (uint32_t i = 0; i < launcher->groupCount; ++i)
        if (launcher->groups[i].nameHash == nameHash) return &launcher->groups[i];
    return nullptr;
}

ProjectileItem* Projectile_FindItem(ProjectileGroup* group, uint32_t nameHash)
{
    if (!group) return nullptr;
    // Compares the item's key in the weapon file, not the name of its projectile.
    for (uint32_t i = 0; i < group->itemCount; ++i)
        if (group->items[i].keyHash == nameHash) return &group->items[i];
    return nullptr;
}

ProjectileAmmo* Projectile_GetItemAmmo(ProjectileLauncher* launcher, const ProjectileItem* item)
{
    // Null means that firing uses no ammo; Projectile_Fire relies on this.
    if (!launcher || !item || item->ammoSlot < 0 || uint32_t(item->ammoSlot) >= launcher->ammoCount) return nullptr;
    return &launcher->ammo[item->ammoSlot];
}

void Projectile_SetTarget(ProjectileLauncher* launcher, uint32_t mode, Frame* target, const GrV3d* point)
{
    if (!launcher) return;
    launcher->target.mode = mode;
    launcher->target.target = target;
    // A null point becomes zero, which in frame mode means the frame's own position. Projectiles
    // copy the target at launch, so a change here does not redirect those in flight, though they
    // still follow a target frame that moves.
    launcher->target.point = point ? *point : GrV3d{0.0f, 0.0f, 0.0f};
}

int32_t Projectile_GetTargetPoint(const ProjectileTarget* target, GrV3d* out)
{
    if (!target || !out) return 0;
    switch (target->mode) {
    case kProjectileTargetFrame: {
        if (!target->target) return 0;
        const GrV3d& p = target->point;
        // A non-zero point is an offset in the frame's own space and has to be transformed.
        if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)
            Frame_GetWorldPosition(target->target, out);
        else
            Frame_TransformPointToWorld(target->target, out, &p);
        return 1;
    }
    case kProjectileTargetPoint: *out = target->point; return 1;
    default: return 0;
    }
}

// ---- Firing ----------------------------------------------------------------------------

Object* Projectile_Fire(ProjectileItem* item, uint32_t launcherId, ProjectileLauncher* launcher)
{
    if (!g || !item || !item->def) return nullptr;
    // With a last shot at 10 and a delay of 0.5, clock 10.4 is refused and 10.5 fires.
    if (item->lastFireTime + item->firingDelay > g->clock) return nullptr;
    ProjectileAmmo* ammo = Projectile_GetItemAmmo(launcher, item);
    if (ammo && ammo->count <= 0) return nullptr;
    ProjectileDef* def = item->def;
    Object* object = nullptr;
    ProjectileObject* d = nullptr;
    // Stops at the first idle object, which leaves d pointing at that object's record.
    for (uint32_t i = 0; i < def->objectCount && !object; ++i) {
        d = Data(def->objects[i]);
        if (d && !(d->state & kProjectileInFlight)) object = def->objects[i];
    }
    // All objects are in use. Neither ammo nor the firing delay has been touched yet, so the
    // caller can simply try again.
    if (!object) return nullptr;

    d->fireTime = item->lastFireTime = g->clock;
    // Reserves the object, although it enters the world only in Projectile_Launch, which has to
    // follow with the same launcher id. The exploded and frozen bits are cleared here because
    // ResetNow leaves them set.
    d->state = (d->state | kProjectileInFlight) & ~(kProjectileExploded | kProjectileFrozen);
    d->launcher = launcher;
    d->item = item;
    d->launcherId = launcherId;
    // A full copy, so steps can change speeds and timers without affecting the definition or other
    // shots.
    d->data = def->modes[item->fireMode < def->modeCount ? item->fireMode : 0];
    if (ammo) --ammo->count;
    return object;
}

int32_t Projectile_Launch(Object* projectile, const GrV3d* position, const GrV3d* forward, const GrV3d* up,
                          uint32_t launcherId, VhBody* firingBody)
{
    ProjectileObject* d = Data(projectile);
    // Refuses an object that was not reserved by Projectile_Fire under this launcher id.
    if (!d || !projectile->body || !d->def || d->launcherId != launcherId || !(d->state & kProjectileInFlight) ||
        !position || !forward || !up)
        return 0;
    const ProjectileDef* def = d->def;
    VhBody* body = projectile->body;

    // The frame was detached while the projectile was idle.
    Frame_SetParent(projectile->frame, Object_GetRootFrame());
    Frame_SetWorldPosition(projectile->frame, position);
    OrientFrame(projectile, d, forward, up);

    VhBody_SetCollisionGroup(body, projectile->collisionGroup);
    Object_AddToWorld(projectile, kObjectAddBody | kObjectAddAttach);
    const int32_t phantom = (projectile->flags & kObjectFlagPhantom) ? 1 : 0;
    // Restored from the object's flags, because a previous flight that began inside something made
    // the body phantom (see the end of this function).
    VhBody_SetPhantom(body, phantom);
    VhBody_SetFixed(body, 0);

    // Lets the projectile leave the firing body without hitting it. Update enables the pair again
    // after the limit, or ResetNow does so if the flight ends sooner.
    if (def->ignoreFiringBodyTimeLimit != 0.0f && firingBody) {
        VhWorld_DisableCollisionPair(World(), body, firingBody);
        d->state |= kProjectileFiringBodyOff;
    }

    // Copied before the kind's launch function runs, because LaunchStraight aims with it.
    d->target = d->launcher ? d->launcher->target : ProjectileTarget{};
    if (projectile->anim) {
        if (Anim_FindAnimation(projectile->anim, "fired", nullptr)) {
            Anim_Play(projectile->anim, "fired");
            // No collisions until the "fired" animation ends; Update then undoes both this and the
            // idle group.
            d->state |= kProjectileCollisionsOff;
            VhBody_SetCollisionGroup(body, kProjectileIdleGroup);
        } else {
            Anim_Play(projectile->anim, "inAir");
        }
        Object_SetAnimTime(projectile, 0.0f);
    }

    Launch launch = {*position, *forward, *up, firingBody};
    Kind(def->type).launch(projectile, d, &launch);
    // A trigger source is good for one launch, so a later projectile cannot pick up an old one.
    g->triggerFrame = nullptr;
    g->triggerController = nullptr;
    g->triggerAnimation = kAnimNone;

    if (firingBody) {
        d->firingBody = firingBody;
        // The starting point for the carried velocity that Update works out.
        VhBody_GetPosition(firingBody, &d->firingBodyLast);
        GrV3d own, theirs;
        VhBody_GetLinearVelocity(body, &own);
        VhBody_GetLinearVelocity(firingBody, &theirs);
        // Added after the kind has set its own velocity, which would otherwise overwrite it: 20
        // forward from a body moving at 5 the same way gives 25.
        Maths_Vec3Add(&own, &own, &theirs);
        VhBody_SetLinearVelocity(body, &own);
    }

    // Launched inside something: it hits at once.
    if (!phantom && ObjectCollision_HasContacts(body)) {
        // Phantom and fixed, so the body neither pushes what it overlaps nor moves while the hit
        // animation plays.
        VhBody_SetPhantom(body, 1);
        VhBody_SetFixed(body, 1);
        if (!PlayHit(projectile, d)) Projectile_ResetObject(projectile, launcherId);
    }
    return 1;
}

Object* Projectile_FireFromFrame(ProjectileLauncher* launcher, uint32_t launcherId, uint32_t groupHash,
                                 uint32_t itemHash, Frame* frame, VhBody* firingBody)
{
    if (!launcher || !frame) return nullptr;
    ProjectileGroup* group =
        groupHash ? Projectile_FindGroup(launcher, groupHash) : Projectile_GetCurrentGroup(launcher);
    // A hash of 0 picks the current group or item. An unknown name gives null, which
    // Projectile_Fire turns down.
    ProjectileItem* item = itemHash ? Projectile_FindItem(group, itemHash) : Projectile_GetCurrentItem(group);
    Object* projectile = Projectile_Fire(item, launcherId, launcher);
    if (!projectile) return nullptr;
    GrV3d position, forward, up;
    Frame_GetWorldPosition(frame, &position);
    Frame_GetWorldAxes(frame, &forward, &up);
    // If the projectile starts inside something and has no hit animation, it may already be reset
    // when it is returned.
    Projectile_Launch(projectile, &position, &forward, &up, launcherId, firingBody);
    return projectile;
}

int32_t Projectile_HandleTrigger(Object* owner, const char* text, Frame* frame, AnimController* controller)
{
    // Only a projectile's own record names a launcher: another object's
    // animation may carry the same trigger text.
    if (!owner || owner->constructor != Projectile_Type_Constructor) return 0;
    ProjectileObject* d = Data(owner);
    if (!d || !d->launcher || !text || !frame || !g) return 0;
    char words[kMaxTriggerWords][CONFIG_NAME_SIZE];
    const uint32_t count = TriggerWords(text, words);
    if (count == 0 || strcasecmp(words[0], "ProjType") != 0) return 0;
    // The text reads "ProjType,group,item"; a word left out gives 0 and so the launcher's current
    // choice.
    const uint32_t groupHash = count >= 2 ? String_Hash(words[1], 1, 1) : 0;
    const uint32_t itemHash = count >= 3 ? String_Hash(words[2], 1, 1) : 0;
    // Set just before firing, so that a FRAME_FOLLOW projectile follows this frame while the
    // present animation lasts.
    if (controller) Projectile_SetTriggerSource(frame, controller, Anim_GetCurrentIndex(controller));
    // The new projectile belongs to the same launcher, id and firing body as the one whose
    // animation triggered it.
    Object* fired = Projectile_FireFromFrame(d->launcher, d->launcherId, groupHash, itemHash, frame, d->firingBody);
    // Projectile_Launch clears the source only when a shot gets that far; a refused one would
    // leave it behind.
    Projectile_SetTriggerSource(nullptr, nullptr, kAnimNone);
    return fired ? 1 : 0;
}

const AnimTriggerType* Projectile_ResolveTrigger(const char* name)
{
    if (!name) return nullptr;
    char words[kMaxTriggerWords][CONFIG_NAME_SIZE];
    return TriggerWords(name, words) && strcasecmp(words[0], "ProjType") == 0 ? &kProjTypeTrigger : nullptr;
}

void Projectile_SetTriggerSource(Frame* frame, AnimController* controller, uint32_t animation)
{
    if (!g) return;
    g->triggerFrame = frame;
    g->triggerController = controller;
    g->triggerAnimation = animation;
}

// ---- Flight ----------------------------------------------------------------------------

namespace {

void ResetNow(Object* object, ProjectileObject* d);

int32_t FinishPendingReset(void* entry, void*)
{
    auto* object = static_cast<Object*>(entry);
    ProjectileObject* d = Data(object);
    if (d && (d->state & kProjectileResetPending)) ResetNow(object, d);
    return 0;
}

} // namespace

void Projectile_UpdateAll(float timeStep)
{
    if (!g) return;
    // Outside the step: the resets its events asked for are done first.
    if (g->pool) List_ForEach(g->pool, FinishPendingReset, nullptr);
    // The clock moves first, so the objects compare their limits with the time at the end of this
    // step.
    g->clock += timeStep;
    Object_UpdateAll(g->pool, timeStep);
}

namespace {

int32_t ResetEntry(void* entry, void*)
{
    auto* object = static_cast<Object*>(entry);
    if (ProjectileObject* d = Data(object)) Projectile_ResetObject(object, d->launcherId);
    return 0;
}

} // namespace

void Projectile_ResetAll()
{
    if (g && g->pool) List_ForEach(g->pool, ResetEntry, nullptr);
}

void Projectile_ResetFrameFollowers(uint32_t launcherId, Frame* frame)
{
    if (!g) return;
    for (uint32_t i = 0; i < g->fileCount; ++i) {
        ProjectileDef* def = g->files[i].def;
        if (!def || def->type != kProjectileFrameFollow) continue;
        for (uint32_t k = 0; k < def->objectCount; ++k) {
            ProjectileObject* d = Data(def->objects[k]);
            if (!d || d->launcherId != launcherId) continue;
            // Follow data is filled in at launch, so it is compared only while in flight. A null
            // frame resets the launcher's followers whatever they follow.
            if (frame && (!(d->state & kProjectileInFlight) || d->data.follow.frame != frame)) continue;
            Projectile_ResetObject(def->objects[k], launcherId);
        }
    }
}

uint32_t Projectile_Detect(Object* object)
{
    ProjectileObject* d = Data(object);
    if (!CollisionsCount(d)) return 0;
    // Read before the explosion, which may reset the projectile and clear its item.
    const uint32_t purpose = d->item ? d->item->purposeHash : 0;
    if (d->def->flags & kProjectileExplodeOnDetection) Projectile_Explode(object, d->launcherId);
    return purpose;
}

void Projectile_Explode(Object* object, uint32_t launcherId)
{
    ProjectileObject* d = Data(object);
    // Comparing ids keeps a caller with an old pointer from exploding an object that has since
    // been fired by another launcher.
    if (!d || d->launcherId != launcherId || !(d->state & kProjectileInFlight)) return;
    if (Playing(object, "hittarget") || Playing(object, "expire")) return;
    // Without a hit animation there is nothing to show, and the projectile goes idle at once.
    if (object->body && PlayHit(object, d))
        d->state |= kProjectileExploded;
    else
        Projectile_ResetObject(object, launcherId);
}

void Projectile_ResetObject(Object* object, uint32_t launcherId)
{
    ProjectileObject* d = Data(object);
    if (!d || d->launcherId != launcherId) return;
    if (object->body && Object_InEventScope()) {
        // Inside an event scope the body is left in the world and the reset is only noted; the
        // next Projectile_UpdateAll completes it. Until then the object still counts as in flight,
        // so it cannot be fired again, but its contacts no longer count.
        d->state |= kProjectileResetPending | kProjectileCollisionsOff;
        return;
    }
    ResetNow(object, d);
}

namespace {

void ResetNow(Object* object, ProjectileObject* d)
{
    // Comes first, because it needs the firing body and the state bit that are cleared below.
    if (object->body) EnableFiringBody(object, d);
    d->state &= ~(kProjectileInFlight | kProjectileCollisionsOff | kProjectileFiringBodyOff | kProjectileResetPending);
    d->item = nullptr;
    d->launcher = nullptr;
    d->firingBody = nullptr;
    // With the id gone, later calls made with the old one are ignored.
    d->launcherId = 0;
    d->target = {};
    if (VhBody* body = object->body) {
        ParkBody(body);
        VhPick_RemoveBody(body);
        VhWorld_RemoveBody(World(), body);
    }
    // Out of the scene until Projectile_Launch puts it under the root frame again.
    Frame_Detach(object->frame);
}

} // namespace

float Projectile_GetFPVal(const Object* object, uint32_t i)
{
    const ProjectileObject* d = Data(object);
    // The values belong to the weapon item, so an idle projectile gives 0.
    return d && d->item && i < 4 ? d->item->fpVal[i] : 0.0f;
}

uint32_t Projectile_GetLauncherId(const Object* object)
{
    const ProjectileObject* d = Data(object);
    return d ? d->launcherId : 0;
}

ProjectileObject* Projectile_GetData(const Object* object) { return Data(object); }

// ---- Object callbacks ----------------------------------------------------------------------

int32_t Projectile_Type_Constructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    // A projectile starts idle and out of the scene; Projectile_Launch gives the frame its parent.
    Frame_Detach(object->frame);
    auto* d = static_cast<ProjectileObject*>(Mem_CallocAligned(sizeof(ProjectileObject), 8));
    // Stored even when null, so that Data reports the failure and AcquireDefinition drops the
    // object.
    Object_SetUserData(object, d);
    if (!d) return 0;
    if (object->body) {
        VhBody_KeepAwake(object->body, 1);
        VhWorld_AttachBodyCollidables(World(), object->body);
    }
    // TriggerCallback finds the owning projectile through this.
    if (object->anim) Anim_SetUserData(object->anim, object);
    return 0;
}

int32_t Projectile_Type_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    ProjectileObject* d = Data(object);
    if (!d) return 0;
    // The firing body may be gone by now: the pair is not touched.
    // The definition forgets the object so that nothing fires it again.
    if (ProjectileDef* def = d->def)
        for (uint32_t i = 0; i < def->objectCount; ++i)
            if (def->objects[i] == object) def->objects[i] = nullptr;
    Mem_Free(d);
    Object_SetUserData(object, nullptr);
    return 0;
}

int32_t Projectile_Type_Update(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    ProjectileObject* d = Data(object);
    // Idle projectiles stay in the pool and are updated too; they stop here, as do objects whose
    // definition has been freed.
    if (!g || !d || !d->def || !object->body || !(d->state & kProjectileInFlight) || !timeStep) return 0;
    Update(object, d, Object_UpdateTime(timeStep));
    return 0;
}

int32_t Projectile_Type_Collision(void* subject, void* other, uintptr_t side)
{
    auto* object = static_cast<Object*>(subject);
    ProjectileObject* d = Data(object);
    if (!CollisionsCount(d)) return 0;
    // Told before any explosion, while item and launcher are still set for the callback to read.
    if (g->hit) g->hit(object, static_cast<Object*>(other), uint32_t(side));
    // The hit callback may have reset or exploded it.
    if ((d->state & kProjectileInFlight) && (d->def->flags & kProjectileExplodeOnAllCollisions))
        Projectile_Explode(object, d->launcherId);
    return 0;
}

void Projectile_ForgetStale()
{
    if (!g) return;
    for (uint32_t i = 0; i < g->fileCount; ++i)
        if (ProjectileDef* def = g->files[i].def) {
            // Frees only the lists and never reads the objects or the pool, unlike
            // Projectile_FreeDefs, so it does not depend on them still existing. The definitions
            // themselves remain for the launchers that hold references.
            Mem_Free(def->objects);
            def->objects = nullptr;
            def->objectCount = 0;
            def->entry = nullptr;
        }
    Mem_Free(g->files);
    Mem_Free(g);
    g = nullptr;
}
