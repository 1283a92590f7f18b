/*
 * Gives a kart's animated weapon frames physical spheres that strike what they pass through while
 * their animation plays. AnimWeapon_CreateForKart walks the frame tree of each animation, and
 * MakeSphere turns each matching frame into an object with its own record. From then on the object
 * callbacks drive the sphere: the update switches it between waiting and active and sweeps it to
 * its frame, and contacts reach the collision callback, which pushes bodies, deals damage and
 * scores. Update and collision work together through the record, above all its last position and
 * its per-swing score flags.
 */
#include "game/race/weapons/animweapon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/gamelog.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhworld.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/race/core/player.h"
#include "game/race/karts/truck.h"
#include "game/race/weapons/weapon.h"

namespace {

// Kept in the object's userData. The owner, frame and controller are borrowed: the destructor
// frees the record and leaves them alone.
struct AnimWeaponRecord {
    Object* owner;
    uint32_t state;
    Frame* frame;
    AnimController* controller;
    uint32_t animation;
    float damage;
    GrV3d last;
    float impulseScale;
    uint32_t hitScored, knockOutScored;
};

// What the constructor is handed.
struct Source {
    Object* owner;
    Frame* frame;
    AnimController* controller;
    uint32_t animation;
    float damage, impulseScale;
};

// The constructor pointer is compared before the cast, so another object's userData is not read as
// this record.
AnimWeaponRecord* RecordOf(const Object* object)
{
    return AnimWeapon_IsWeaponObject(object) ? static_cast<AnimWeaponRecord*>(object->userData) : nullptr;
}

// The sphere's group; an idle sphere is a phantom too: it waits where its
// frame last left it, and a kart whose body has no collision group of its
// own would otherwise run into it there.
void SetGroup(Object* object, uint32_t group)
{
    // The group is stored on the object even when it has no body, so the two agree whenever a body
    // exists.
    object->collisionGroup = group;
    if (!object->body) return;
    VhBody_SetCollisionGroup(object->body, group);
    VhBody_SetPhantom(object->body, group == kAnimWeaponIdleGroup ? 1 : 0);
}

GrV3d WorldPosition(Frame* frame)
{
    GrV3d at;
    Frame_GetWorldPosition(frame, &at);
    return at;
}

// Its animation is current and running.
bool Playing(const AnimWeaponRecord* r)
{
    return Anim_GetCurrentIndex(r->controller) == r->animation && Anim_GetCurrentTime(r->controller) >= 0.0f;
}

// Passed through Frame_ForAll's data pointer. The animation index changes for each tree while the
// count adds up over them all.
struct Walk {
    Object* kart;
    AnimController* figure;
    uint32_t animation;
    ObjectList* pool;
    int32_t made;
};

void MakeSphere(Frame* frame, void* data)
{
    auto* walk = static_cast<Walk*>(data);
    char name[256];
    if (!Frame_GetName(frame, name, sizeof name) || !std::strstr(name, "Weapon")) return;
    // "Weapon_<radius>_<damage>_<impulse>", at most five words.
    char* words[5] = {};
    // Words count by position, with '_' replaced by a terminator in the local copy.
    // "Weapon_0.5_10_2" gives radius 0.5, damage 10 and impulse scale 2; "Left_Weapon_0.5" would
    // read "Weapon" as the radius, get 0 and be left out.
    int count = 0;
    for (char* c = name; c && count < 5;) {
        words[count++] = c;
        c = std::strchr(c, '_');
        if (c) *c++ = 0;
    }
    const float radius = count > 1 ? std::strtof(words[1], nullptr) : 0.0f;
    // Written as a negation so that a radius of "nan" is refused along with zero and negative
    // ones.
    if (!(radius > 0.0f)) {
        std::fprintf(stderr, "%s: weapon frame without a radius; left out\n", __func__);
        return;
    }
    Source source{walk->kart,
                  frame,
                  walk->figure,
                  walk->animation,
                  count > 2 ? std::strtof(words[2], nullptr) : 0.0f,
                  count > 3 ? std::strtof(words[3], nullptr) : 0.0f};
    ObjectDef def;
    Object_InitDef(&def);
    std::snprintf(def.name, sizeof def.name, "Weapon");
    std::snprintf(def.physicalModel, sizeof def.physicalModel, "SPHERE %f", double(radius));
    def.mass = 1.0f;
    def.friction = 1.0f;
    def.restitution = 0.5f;
    def.collisionGroup = kAnimWeaponIdleGroup;
    def.removeFromPickList = 1; // line casts see through it
    def.constructor = AnimWeapon_Constructor;
    def.destructor = AnimWeapon_Destructor;
    def.update = AnimWeapon_Update;
    def.collision = AnimWeapon_Collision;
    // The source lives on this function's stack, so the constructor has to copy its fields and
    // must not keep the pointer.
    def.constructorArgument = reinterpret_cast<uintptr_t>(&source);
    Object* sphere = Object_CreateFromDef(walk->pool, &def);
    if (!sphere || !sphere->body) {
        if (sphere) Object_Destroy(sphere);
        return;
    }
    const GrV3d at = WorldPosition(frame);
    Object_SetTransform(sphere, &at, nullptr, nullptr);
    Object_AddToWorld(sphere, kObjectAddAll);
    // The sphere is placed from its frame, not moved by forces, hence fixed in spite of its mass.
    VhBody_SetFixed(sphere->body, 1);
    // The definition already names this group; the call is needed for the phantom flag that goes
    // with it.
    SetGroup(sphere, kAnimWeaponIdleGroup);
    if (walk->kart->body) VhWorld_DisableCollisionPair(Object_GetPhysicsWorld(), sphere->body, walk->kart->body);
    ++walk->made;
}

// The two cases are separate calls, so a first hit that also knocks out earns both amounts.
void Score(TruckRecord* owner, bool fatal)
{
    if (fatal) {
        ++owner->fatalHits;
        owner->score += float(Game_GetWeaponFatalHit());
    } else {
        ++owner->weaponHits;
        owner->score += float(Game_GetWeaponHit());
    }
}

} // namespace

int32_t AnimWeapon_CreateForKart(Object* kart, AnimController* figure, ObjectList* pool)
{
    if (!kart || !figure || !pool) return 0;
    Walk walk{kart, figure, 0, pool, 0};
    // A sphere is tied to the index of the animation it was found under, so it wakes for that
    // animation and stays idle during the others.
    for (uint32_t i = 0; i < Anim_GetCount(figure); ++i) {
        walk.animation = i;
        if (Frame* root = Anim_GetAnimFrame(figure, i)) Frame_ForAll(root, MakeSphere, &walk);
    }
    return walk.made;
}

void AnimWeapon_DestroyForKart(const Object* kart, ObjectList* pool)
{
    if (!kart || !pool) return;
    struct Find {
        const Object* kart;
        Object* found;
    };
    // Destroys one sphere per search and starts over, so the list is not changed while it is being
    // walked. Objects already dying are passed over and cannot be found twice.
    for (;;) {
        Find find{kart, nullptr};
        List_ForEach(
            pool,
            [](void* e, void* data) {
                auto* f = static_cast<Find*>(data);
                auto* o = static_cast<Object*>(e);
                if (AnimWeapon_GetOwner(o) != f->kart || o->dying) return 0;
                f->found = o;
                return 1;
            },
            &find);
        if (!find.found) return;
        Object_Destroy(find.found);
    }
}

int32_t AnimWeapon_ResetForKart(const Object* kart, ObjectList* pool)
{
    if (!kart || !pool) return 0;
    struct Reset {
        const Object* kart;
        int32_t count;
    } reset{kart, 0};
    List_ForEach(
        pool,
        [](void* e, void* data) {
            auto* r = static_cast<Reset*>(data);
            auto* o = static_cast<Object*>(e);
            if (AnimWeapon_GetOwner(o) != r->kart || o->dying) return 0;
            AnimWeapon_Reset(o);
            ++r->count;
            return 0;
        },
        &reset);
    return reset.count;
}

// The zeroed record starts out waiting with both score flags clear. Without a record the object
// stays inert, because the callbacks find none and return.
int32_t AnimWeapon_Constructor(void* subject, void*, uintptr_t argument)
{
    auto* object = static_cast<Object*>(subject);
    const auto* source = reinterpret_cast<const Source*>(argument);
    if (!source) return 0;
    auto* r = static_cast<AnimWeaponRecord*>(Mem_CallocAligned(sizeof(AnimWeaponRecord), 8));
    if (!r) return 0;
    r->owner = source->owner;
    r->frame = source->frame;
    r->controller = source->controller;
    r->animation = source->animation;
    r->damage = source->damage;
    r->impulseScale = source->impulseScale;
    Object_SetUserData(object, r);
    return 0;
}

int32_t AnimWeapon_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    if (AnimWeaponRecord* r = RecordOf(object)) {
        Mem_Free(r);
        // Clearing the pointer makes AnimWeapon_IsWeaponObject false from here on, so later
        // queries do not reach the freed record.
        Object_SetUserData(object, nullptr);
    }
    return 0;
}

int32_t AnimWeapon_Update(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    AnimWeaponRecord* r = RecordOf(object);
    if (!r || !r->controller) return 0;
    if (r->state == AnimWeapon_Waiting) {
        if (!Playing(r)) return 0;
        r->state = AnimWeapon_Active;
        SetGroup(object, kAnimWeaponActiveGroup);
        // The first active update places the sphere directly instead of sweeping it, so the jump
        // from its idle place to the frame hits nothing.
        r->last = WorldPosition(r->frame);
        Object_SetTransform(object, &r->last, nullptr, nullptr);
        r->hitScored = r->knockOutScored = 0;
        if (TruckRecord* owner = Truck_Get(r->owner)) ++owner->thirdCounter;
        return 0;
    }
    // The sweep comes before the test for the animation's end, so the last stretch of a swing
    // still strikes.
    const GrV3d next = WorldPosition(r->frame);
    Weapon_Sweep(object, &next);
    // Must follow the sweep: the collision callback subtracts this position from the sphere's
    // current one to get its motion.
    r->last = next;
    if (!Playing(r)) {
        r->state = AnimWeapon_Waiting;
        SetGroup(object, kAnimWeaponIdleGroup);
    }
    return 0;
}

int32_t AnimWeapon_Collision(void* subject, void* other, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* hit = static_cast<Object*>(other);
    AnimWeaponRecord* r = RecordOf(object);
    const uint32_t kind = ObjectCollision_GetEventKind();
    if (!r || r->state != AnimWeapon_Active || !hit || hit == r->owner ||
        (kind != kObjectEventContact && kind != kObjectEventPair))
        return 0;
    GrV3d at, point;
    Object_GetTransform(object, &at, nullptr, nullptr);
    // A pair event keeps the sphere's centre as its point; a contact event replaces it with the
    // contact point.
    point = at;
    if (kind == kObjectEventContact) ObjectCollision_GetContactPoint(&point);
    if (hit->body && VhBody_IsMovable(hit->body)) {
        GrV3d impulse;
        // The push follows the distance moved since the last update, not a speed: 0.2 along x with
        // a scale of 2 gives an impulse of 0.4.
        Maths_Vec3Sub(&impulse, &at, &r->last);
        Maths_Vec3Scale(&impulse, &impulse, r->impulseScale);
        VhBody_ApplyImpulseAtPoint(hit->body, &impulse, &point);
    }
    if (TruckRecord* victim = Truck_Get(hit); victim && victim->health > 0.0f && !Truck_IsProtected(hit)) {
        TruckRecord* owner = Truck_Get(r->owner);
        const Player* p = victim->player;
        // A kart without a player can be scored on, but one whose player has no lives left cannot.
        // Neither case affects the damage, which is applied at each accepted contact of the swing.
        if (owner && !r->hitScored && (!p || p->lives > 0)) {
            r->hitScored = 1;
            Score(owner, false);
            char from[GAME_VEHICLE_NAME_SIZE], to[GAME_VEHICLE_NAME_SIZE];
            GameLog_Print("weapon hit Melee %s -> %s", Player_GetKartLabel(r->owner, from, sizeof from),
                          Player_GetKartLabel(hit, to, sizeof to));
        }
        Truck_ApplyDamage(hit, &at, r->damage);
        // Health is read again after the damage. An end value of -2 counts as a knock-out, while
        // one at or below TRUCK_EXPLODED does not.
        if (owner && !r->knockOutScored && victim->health <= 0.0f && victim->health > TRUCK_EXPLODED) {
            r->knockOutScored = 1;
            Score(owner, true);
        }
    }
    if (const WeaponServices* services = Weapon_GetServices(); services->sparkBurst) services->sparkBurst(hit, &point);
    return 0;
}

int32_t AnimWeapon_IsWeaponObject(const Object* object)
{
    return object && object->constructor == AnimWeapon_Constructor && object->userData ? 1 : 0;
}

// The 0 for other objects equals AnimWeapon_Waiting, so this cannot tell an idle sphere from
// something else.
uint32_t AnimWeapon_GetState(const Object* object)
{
    const AnimWeaponRecord* r = RecordOf(object);
    return r ? r->state : 0;
}

const Object* AnimWeapon_GetOwner(const Object* object)
{
    const AnimWeaponRecord* r = RecordOf(object);
    return r ? r->owner : nullptr;
}

// The score flags are left as they are, since the next activation clears them. If the animation is
// still playing, the next update begins a new swing.
void AnimWeapon_Reset(Object* object)
{
    AnimWeaponRecord* r = RecordOf(object);
    if (!r) return;
    r->state = AnimWeapon_Waiting;
    SetGroup(object, kAnimWeaponIdleGroup);
}
