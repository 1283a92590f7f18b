/*
 * Fires the karts' weapons and runs the mines and missiles they leave in the world. A fire
 * function asks the race's services for the kart's shot; the machine gun applies its hit at once,
 * while mines and missiles become pool objects built from the models in g_data, so those two need
 * Weapon_LoadData first. Such an object starts armed, and a contact or the end of its lifetime
 * only marks it as exploding. Its next update then sets off the explosion and destroys it.
 */
#include "game/race/weapon.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/core/sound.h"
#include "engine/core/soundlist.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/linebuffer.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/particle.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"
#include "game/race/gamedata.h"

namespace {

// The smoke timers are reset to the interval, not advanced by it, so an update gives at most one
// puff. With steps of 0.04 s a mine's timer runs 0.06, 0.02, -0.02 and it puffs on every third
// update; a missile's 0.02 s gives a puff in each.
constexpr float kMineSmokeInterval = 0.1f;
constexpr float kMissileSmokeInterval = 0.02f;
constexpr float kMineCastDepth = 100.0f;
constexpr float kMissileCastAbove = 5.0f, kMissileCastBelow = 10.0f;
constexpr float kMachineGunAimBack = 2.0f, kMachineGunAimLift = 1.0f;
// Passed only for sounds whose instance the caller keeps; one-shot sounds pass 0.
constexpr uint32_t kLoopFrequency = 24000;
constexpr GrV3d kUp = {0.0f, 1.0f, 0.0f};
constexpr GrV3d kAhead = {0.0f, 0.0f, 1.0f};

// The state goes one way, from armed to exploding. The constructors set armed explicitly because a
// zeroed record matches neither value.
enum : uint32_t { kArmed = 1, kExploding = 2 };

// Lives in the object's user data from constructor to destructor. The damage stays 0 until
// Mine_Fire fills it in after the object has been built.
struct MineRecord {
    uint32_t state;
    float smokeTimer;
    SoundBuffer* fizz;
    float lifetime;
    float damage;
};

struct MissileRecord {
    uint32_t state;
    float smokeTimer;
    float lifetime;
    // Units per second: the kart's forward direction at firing times the shot's speed.
    // MissileUpdate does not change it, so the missile does not steer.
    GrV3d velocity;
    SoundBuffer* flying;
    // Kept so that the collision pair switched off at firing can be switched on again before the
    // missile is destroyed.
    Object* firingKart;
    float damage;
};

// Race session: Weapon_LoadData .. Weapon_FreeData.
WeaponData g_data;
// Set by the race at start.
WeaponServices g_services;

VhWorld* World() { return Object_GetPhysicsWorld(); }

// A float in [-1, 1).
float Random() { return float(std::rand() % 2000) * 0.001f - 1.0f; }

void PlaySound(const char* name, Object* on, SoundBuffer** instance = nullptr)
{
    // Without a name the caller's instance pointer is not written, so a zeroed record keeps null
    // and its destructor has no sound to destroy.
    if (!name || !name[0]) return;
    SoundBuffer* played =
        SoundList_Play(name, g_data.soundGroup, 0, 1.0f, instance ? kLoopFrequency : 0, 0.0f, on ? on->frame : nullptr);
    if (instance) *instance = played;
}

void Puff(const char* texture, const GrV3d* at, const GrV3d* velocity, float size, float r, float g, float b, float a,
          float lifetime)
{
    // Without a texture service the particle is created with a null sprite.
    Sprite3d* sprite = g_services.texture ? g_services.texture(texture) : nullptr;
    Particle* p = Particle_Create(nullptr, sprite, at, velocity, {size, size}, r, g, b, a, lifetime);
    Particle_SetStreak(p, 1);
}

void Explode(Object* object)
{
    GrV3d at;
    Object_GetTransform(object, &at, nullptr, nullptr);
    // The explosion gets fixed world axes, so the weapon's own orientation has no effect on it.
    if (g_services.startExplosion) g_services.startExplosion(&at, &kUp, &kAhead);
    // Takes the weapon out of collision, undoing the attach in MakeWeaponObject. The object itself
    // still exists here, and the calling update destroys it.
    if (object->body) VhWorld_DetachBodyCollidables(World(), object->body);
}

// The shot of the kart's current slot; false when it has none.
bool ShotOf(Object* kart, WeaponShot* shot)
{
    *shot = {};
    // A kart without a frame is refused here because LaunchPoint goes through that frame without
    // testing it.
    return kart && kart->frame && g_services.getShot && g_services.getShot(kart, shot);
}

// The slot's launch offset through the kart's frame.
GrV3d LaunchPoint(Object* kart, const WeaponShot& shot)
{
    GrV3d at;
    Frame_TransformPointToWorld(kart->frame, &at, &shot.launchOffset);
    return at;
}

// ---- Mines ---------------------------------------------------------------------------------

int32_t MineConstructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* mine = static_cast<MineRecord*>(Mem_CallocAligned(sizeof(MineRecord), 8));
    Object_SetUserData(object, mine);
    // When memory runs out the object exists without a record, and the update, collision and
    // damage functions each test for that.
    if (!mine) return 0;
    mine->state = kArmed;
    mine->smokeTimer = kMineSmokeInterval;
    mine->lifetime = kMineLifetime;
    PlaySound("MineFizzing", object, &mine->fizz);
    return 0;
}

int32_t MineDestructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* mine = static_cast<MineRecord*>(Object_GetUserData(object));
    if (!mine) return 0;
    // The fizz was started as a kept instance, so its owner has to end it, and before the record
    // holding the pointer is freed.
    if (mine->fizz) Sound_Destroy(&mine->fizz);
    Mem_Free(mine);
    // With the user data cleared, a second run of the destructor returns early instead of freeing
    // twice.
    Object_SetUserData(object, nullptr);
    return 0;
}

int32_t MineUpdate(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    auto* mine = static_cast<MineRecord*>(Object_GetUserData(object));
    if (!mine || !timeStep) return 0;
    // The callback's integer argument carries the address of a float with the frame time in
    // seconds, which is why zero is rejected above.
    const float dt = *reinterpret_cast<const float*>(timeStep);
    if (mine->state == kArmed) {
        mine->smokeTimer -= dt;
        if (mine->smokeTimer <= 0.0f) {
            mine->smokeTimer = kMineSmokeInterval;
            GrV3d at;
            Object_GetTransform(object, &at, nullptr, nullptr);
            // The puff rises at 2 units per second and drifts sideways by -2 up to just under 2 on
            // x and z.
            const GrV3d rise = {2.0f * Random(), 2.0f, 2.0f * Random()};
            Sprite3d* sprite = g_services.texture ? g_services.texture("MineFizz") : nullptr;
            Particle* p = Particle_Create(nullptr, sprite, &at, &rise, {1.0f, 1.0f}, 1, 1, 1, 1, 3.0f);
            // Gives a spin from 360 up to just under 1080.
            Particle_SetRotationSpeed(p, 720.0f + 360.0f * Random());
            Particle_SetStreak(p, 1);
        }
        mine->lifetime -= dt;
        // The explosion waits for the next update, the same path a contact takes.
        if (mine->lifetime <= 0.0f) mine->state = kExploding;
        return 0;
    }
    Explode(object);
    Object_Destroy(object);
    return 0;
}

int32_t MineCollision(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* mine = static_cast<MineRecord*>(Object_GetUserData(object));
    // Once the mine is marked, further contacts are ignored, so several touches in one frame still
    // give one explosion.
    if (!mine || mine->state != kArmed || ObjectCollision_GetEventKind() != kObjectEventContact) return 0;
    // Hides the mine at once, since the explosion comes only with the next update.
    Frame_SetObjectHidden(object->frame, 1);
    mine->state = kExploding;
    return 0;
}

// ---- Missiles ------------------------------------------------------------------------------

int32_t MissileConstructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* missile = static_cast<MissileRecord*>(Mem_CallocAligned(sizeof(MissileRecord), 8));
    Object_SetUserData(object, missile);
    if (!missile) return 0;
    missile->state = kArmed;
    // The smoke timer is left at zero by the cleared allocation, so the first armed update already
    // leaves a puff.
    missile->lifetime = kMissileLifetime;
    PlaySound("MissileFlying", object, &missile->flying);
    if (object->anim) Anim_SetCurrent(object->anim, 0);
    return 0;
}

int32_t MissileDestructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* missile = static_cast<MissileRecord*>(Object_GetUserData(object));
    if (!missile) return 0;
    if (missile->flying) Sound_Destroy(&missile->flying);
    Mem_Free(missile);
    Object_SetUserData(object, nullptr);
    return 0;
}

int32_t MissileUpdate(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    auto* missile = static_cast<MissileRecord*>(Object_GetUserData(object));
    if (!missile || !timeStep) return 0;
    const float dt = *reinterpret_cast<const float*>(timeStep);
    if (missile->state == kArmed) {
        Object_AdvanceAnim(object, dt);
        GrV3d at;
        Object_GetTransform(object, &at, nullptr, nullptr);
        missile->smokeTimer -= dt;
        if (missile->smokeTimer <= 0.0f) {
            missile->smokeTimer = kMissileSmokeInterval;
            Puff("MissileSmoke", &at, nullptr, 1.0f, 1, 1, 1, 1, 0.25f);
        }
        GrV3d next, moved;
        // The step is the velocity times the frame time, so a speed of 50 over 0.04 s moves the
        // missile 2 units.
        Maths_Vec3Scale(&moved, &missile->velocity, dt);
        Maths_Vec3Add(&next, &at, &moved);
        // Hugging the ground; over no ground it flies on level.
        const GrV3d from = {next.x, next.y + kMissileCastAbove, next.z};
        // The cast covers a band around the next position: for a height of 2 it runs from 7 down
        // to -8. Starting above lets the missile climb rising ground. On a hit the height is
        // replaced by the ground's plus the lift; on a miss the velocity's own y remains.
        const GrV3d to = {next.x, next.y - kMissileCastBelow, next.z};
        GrV3d ground;
        if (VhPick_CastLine(World(), &from, &to, &ground, nullptr))
            next = {ground.x, ground.y + kWeaponGroundLift, ground.z};
        // Moves the object and may dispatch contacts on the way, so the state can already be
        // exploding when the lifetime is counted below.
        Weapon_Sweep(object, &next);
        missile->lifetime -= dt;
        if (missile->lifetime <= 0.0f) missile->state = kExploding;
        return 0;
    }
    Explode(object);
    // Must come before Object_Destroy, while the missile's body can still be named. It undoes the
    // pair that Missile_Fire disabled.
    if (missile->firingKart && missile->firingKart->body && object->body)
        VhWorld_EnableCollisionPair(World(), object->body, missile->firingKart->body);
    Object_Destroy(object);
    return 0;
}

int32_t MissileCollision(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* missile = static_cast<MissileRecord*>(Object_GetUserData(object));
    const uint32_t kind = ObjectCollision_GetEventKind();
    // Unlike a mine, a missile also reacts to pair events.
    if (!missile || missile->state != kArmed || (kind != kObjectEventContact && kind != kObjectEventPair)) return 0;
    Frame_SetObjectHidden(object->frame, 1);
    // Only marks the missile, because Weapon_Sweep goes on using the object after it dispatches
    // contacts. Destroying it here would pull it away in the middle of the sweep.
    missile->state = kExploding;
    return 0;
}

// ---- Building mines and missiles -----------------------------------------------------------

// A weapon object of the model pair in the race's second pool at the pose,
// added to the world, fixed and reporting contacts; null (nothing left
// behind) when it cannot be made.
Object* MakeWeaponObject(const char* name, const WeaponModel& model, AnimController* animation, ObjectCallback ctor,
                         ObjectCallback dtor, ObjectCallback update, ObjectCallback collision, const GrV3d& at,
                         const GrV3d* up, const GrV3d* forward)
{
    ObjectList* pool = g_services.objectPool ? g_services.objectPool() : nullptr;
    // The data must be loaded, and a pool and a physics world must exist; otherwise nothing has
    // been allocated yet and the shot simply produces no object.
    if (!g_data.loaded || !model.body || !pool || !World()) return nullptr;
    ObjectDef def;
    Object_InitDef(&def);
    std::snprintf(def.name, sizeof def.name, "%s", name);
    // The loaded body is a template: every shot gets its own clone, and the original stays for the
    // next one.
    def.body = VhBody_Clone(World(), model.body);
    // An animation takes the place of the static model. With neither, the object still has its
    // collision body.
    if (animation)
        def.anim = Anim_Instantiate(animation, nullptr);
    else if (model.model)
        def.model = Mesh_CreateInstance(model.model);
    def.mass = 1.0f;
    def.friction = 1.0f;
    def.restitution = 0.0f;
    def.collisionGroup = kWeaponCollisionGroup;
    // Out of the pick list: the ground casts of missiles would find the
    // missile itself (and climb for ever) or ride over other weapons.
    def.removeFromPickList = 1;
    def.constructor = ctor;
    def.destructor = dtor;
    def.update = update;
    def.collision = collision;
    Object* object = def.body ? Object_CreateFromDef(pool, &def) : nullptr;
    if (!object) {
        // The definition's body, model and animation have not passed to an object, so they are
        // released here.
        VhBody_Destroy(World(), def.body);
        Mesh_Destroy(&def.model);
        Anim_Destroy(&def.anim);
        return nullptr;
    }
    Object_SetTransform(object, &at, up, forward);
    Object_AddToWorld(object, kObjectAddAll);
    // The body is held fixed, so forces do not move it: a mine stays where it is put and a missile
    // moves only through Weapon_Sweep.
    VhBody_SetFixed(object->body, 1);
    VhBody_ZeroVelocity(object->body);
    VhWorld_AttachBodyCollidables(World(), object->body);
    return object;
}

void FreeModel(WeaponModel* model)
{
    Mesh_Destroy(&model->model);
    if (model->body) VhBody_Destroy(World(), model->body);
    model->body = nullptr;
}

// The model is optional, but the collision sphere of the given radius is always requested, and
// MakeWeaponObject depends on the body rather than on the model.
void LoadModel(ConfigNode* config, const char* key, float radius, WeaponModel* model)
{
    char name[CONFIG_NAME_SIZE];
    if (Config_GetString(config, key, name, sizeof name) && name[0]) model->model = Mesh_LoadModel(name, 0);
    model->body = VhBody_CreateSphere(World(), radius, 1.0f);
    VhBody_SetFriction(model->body, 1.0f);
    VhBody_SetRestitution(model->body, 0.0f);
}

// The format must hold one %d, filled with 0 to 2: "Level%dSpeed" reads Level0Speed, Level1Speed
// and Level2Speed into out[0] to out[2].
void ReadLevels(ConfigNode* config, const char* format, float* out)
{
    for (int i = 0; i < 3; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, format, i);
        Config_GetFloat(config, key, &out[i]);
    }
}

} // namespace

// The table is copied, so the caller's need not outlive the call; null resets it. Each service is
// tested before use, so a partly filled table works with those effects left out.
void Weapon_SetServices(const WeaponServices* services) { g_services = services ? *services : WeaponServices{}; }

// ---- Weapon data ------------------------------------------------------------------------------

int32_t Weapon_LoadData()
{
    // Releases an earlier load, so loading again does not leak its models, bodies and sounds.
    Weapon_FreeData();
    g_data = {};
    ConfigNode* config = Config_Load(kWeaponsDataPath);
    if (!config) {
        std::fprintf(stderr, "%s: cannot read %s; weapons use defaults\n", __func__, kWeaponsDataPath);
        return 0;
    }
    // Set as soon as the file is open, because Weapon_FreeData does nothing without it. A model
    // that is missing later does not clear it.
    g_data.loaded = 1;
    Config_SetSection(config, "WeaponsData");
    Config_SetSubSection(config, "Weapons");
    LoadModel(config, "MineFile", 1.3f, &g_data.mine);
    LoadModel(config, "MissileFile", 1.0f, &g_data.missile);
    LoadModel(config, "HomingMissileFile", 1.3f, &g_data.homingMissile);
    Config_SetSubSection(config, "Turbo");
    ReadLevels(config, "Level%dDuration", g_data.turboDuration);
    ReadLevels(config, "Level%dSpeed", g_data.turboSpeed);
    Config_GetFloat(config, "DefaultSpeed", &g_data.turboDefaultSpeed);
    Config_SetSubSection(config, "Shield");
    ReadLevels(config, "Level%dDuration", g_data.shieldDuration);
    Config_SetSubSection(config, nullptr);
    SoundList_Load(config, Config_BuildKey("SoundFX", "SOUNDS", nullptr), &g_data.soundGroup);
    Config_Close(config);
    return 1;
}

// Call it while the physics world still exists, since the template bodies are destroyed through
// it. Clearing the data at the end makes a second call do nothing.
void Weapon_FreeData()
{
    if (!g_data.loaded) return;
    FreeModel(&g_data.homingMissile);
    FreeModel(&g_data.missile);
    FreeModel(&g_data.mine);
    if (g_data.soundGroup) SoundList_FreeGroup(&g_data.soundGroup);
    g_data = {};
}

// The address stays the same for the whole program, but loading and freeing change what it points
// to.
const WeaponData* Weapon_GetData() { return &g_data; }

float Weapon_GetTurboDuration(int32_t level) { return level >= 0 && level < 3 ? g_data.turboDuration[level] : 0.0f; }

// The configured value is an addition to the engine class's base: class 2 with a key of 50 gives
// 250. A level outside 0 to 2 gives the base alone, 200 here, not zero.
float Weapon_GetTurboSpeed(int32_t level)
{
    const float key = level >= 0 && level < 3 ? g_data.turboSpeed[level] : 0.0f;
    return float(Game_GetEngineClass()) * 100.0f + key;
}

float Weapon_GetDefaultTurboSpeed() { return float(Game_GetEngineClass()) * 100.0f + g_data.turboDefaultSpeed; }

float Weapon_GetShieldDuration(int32_t level) { return level >= 0 && level < 3 ? g_data.shieldDuration[level] : 0.0f; }

// Makes the fire functions reachable by name; the strings must match the names used to look them
// up.
void Weapon_RegisterCallbacks()
{
    Callback_Register("MachineGun_Fire", MachineGun_Fire);
    Callback_Register("Mine_Fire", Mine_Fire);
    Callback_Register("Missile_Fire", Missile_Fire);
}

// ---- Fire functions ---------------------------------------------------------------------------

int32_t MachineGun_Fire(void* subject, void*, uintptr_t)
{
    auto* kart = static_cast<Object*>(subject);
    WeaponShot shot;
    if (!ShotOf(kart, &shot)) return 0;
    PlaySound(shot.sound, kart);
    const GrV3d muzzle = LaunchPoint(kart, shot);
    Puff("SparkEffect", &muzzle, nullptr, 3.0f, 1, 1, 0, 0.75f, 0.1f);

    GrV3d kartAt, forward, up;
    Object_GetTransform(kart, &kartAt, &up, &forward);
    // Without a target the tracer starts at the muzzle and runs along the kart's forward
    // direction.
    GrV3d start = muzzle, direction = forward;
    if (Object* target = shot.target) {
        const bool isKart = g_services.isKart && g_services.isKart(target);
        GrV3d aim = shot.aimPoint;
        if (isKart) {
            // Short of the target's centre on the shooter's side, and up.
            GrV3d back;
            // A kart target replaces the shot's aim point with its own position. With the shooter
            // at (0, 0, 0) and the target at (0, 0, 10), the pull back of 2 and the lift of 1 give
            // (0, 1, 8).
            Object_GetTransform(target, &aim, nullptr, nullptr);
            Maths_Vec3Sub(&back, &kartAt, &aim);
            Maths_Vec3Normalize(&back);
            Maths_Vec3Scale(&back, &back, kMachineGunAimBack);
            Maths_Vec3Add(&aim, &aim, &back);
            aim.y += kMachineGunAimLift;
        }
        // Sparks show on whatever was targeted, while damage below is limited to karts that can
        // currently take it.
        if (g_services.sparkBurst) g_services.sparkBurst(target, &aim);
        if (isKart && g_services.canBeDamaged && g_services.canBeDamaged(target) && g_services.applyDamage)
            g_services.applyDamage(target, shot.damage, &aim);
        // The tracer now starts at the hit, and its direction is the line from the kart through
        // that point.
        start = aim;
        Maths_Vec3Sub(&direction, &aim, &kartAt);
        Maths_Vec3Normalize(&direction);
    }
    if (LineBuffer* lines = g_services.lineBuffer ? g_services.lineBuffer() : nullptr) {
        GrV3d end;
        // The length is measured from the kart's position, not from the tracer's start, and varies
        // from 0 to just under twice the constant.
        Maths_Vec3Scale(&end, &direction, kMachineGunTracerLength * (1.0f + Random()));
        Maths_Vec3Add(&end, &end, &kartAt);
        const float head[4] = {255, 255, 0, 255}, tail[4] = {64, 64, 0, 128};
        LineBuffer_AddLine(lines, &start, &end, head, tail, kLineBufferDepthTested);
    }
    return 0;
}

int32_t Mine_Fire(void* subject, void*, uintptr_t)
{
    auto* kart = static_cast<Object*>(subject);
    WeaponShot shot;
    if (!ShotOf(kart, &shot)) return 0;
    GrV3d at = LaunchPoint(kart, shot);
    // Looks straight down from the launch point: a mine dropped at height 12 over ground at 3 is
    // cast for down to -88 and rests at 3 plus the lift.
    const GrV3d below = {at.x, at.y - kMineCastDepth, at.z};
    GrV3d ground;
    // Over no ground the mine stays where it was dropped.
    if (VhPick_CastLine(World(), &at, &below, &ground, nullptr))
        at = {ground.x, ground.y + kWeaponGroundLift, ground.z};
    Object* mine = MakeWeaponObject("Mine", g_data.mine, nullptr, MineConstructor, MineDestructor, MineUpdate,
                                    MineCollision, at, nullptr, nullptr);
    // The firing sound comes after this test, so a mine that could not be made stays silent.
    if (!mine) return 0;
    if (auto* record = static_cast<MineRecord*>(Object_GetUserData(mine))) record->damage = shot.damage;
    PlaySound(shot.sound, kart);
    return 0;
}

int32_t Missile_Fire(void* subject, void*, uintptr_t)
{
    auto* kart = static_cast<Object*>(subject);
    WeaponShot shot;
    if (!ShotOf(kart, &shot)) return 0;
    const GrV3d at = LaunchPoint(kart, shot);
    GrV3d forward, up;
    Object_GetTransform(kart, nullptr, &up, &forward);
    Object* missile = MakeWeaponObject("Missile", g_data.missile, shot.animation, MissileConstructor, MissileDestructor,
                                       MissileUpdate, MissileCollision, at, &up, &forward);
    if (!missile) return 0;
    // The missile starts at the kart's own launch point, so the two must not collide or it could
    // explode on its shooter. MissileUpdate enables the pair again when the missile explodes.
    if (kart->body) VhWorld_DisableCollisionPair(World(), missile->body, kart->body);
    if (auto* record = static_cast<MissileRecord*>(Object_GetUserData(missile))) {
        // Filled in here because the constructor receives only the object, not the shot or the
        // kart.
        Maths_Vec3Scale(&record->velocity, &forward, shot.speed);
        record->firingKart = kart;
        record->damage = shot.damage;
    }
    PlaySound(shot.sound, kart);
    return 0;
}

// ---- Queries and the sweep --------------------------------------------------------------------

int32_t Weapon_IsMine(const Object* object) { return object && object->collision == MineCollision ? 1 : 0; }
// The collision callback serves as the type mark, for mines as well. An object given a different
// callback would no longer be recognised, and its damage would read as 0.
int32_t Weapon_IsMissile(const Object* object) { return object && object->collision == MissileCollision ? 1 : 0; }

float Weapon_GetMineDamage(const Object* object)
{
    // The type test comes first because user data may be cast to a mine record only when the
    // object is a mine.
    const auto* mine = Weapon_IsMine(object) ? static_cast<const MineRecord*>(object->userData) : nullptr;
    return mine ? mine->damage : 0.0f;
}

float Weapon_GetMissileDamage(const Object* object)
{
    const auto* missile = Weapon_IsMissile(object) ? static_cast<const MissileRecord*>(object->userData) : nullptr;
    return missile ? missile->damage : 0.0f;
}

void Weapon_Sweep(Object* object, const GrV3d* target)
{
    if (!object || !object->body || !target) return;
    GrV3d at, up, forward, step;
    Object_GetTransform(object, &at, &up, &forward);
    Maths_Vec3Sub(&step, target, &at);
    // The move is split into five equal steps, so a fast weapon is tested along its path and does
    // not jump over thin obstacles. A move of 10 units is tested every 2.
    Maths_Vec3Scale(&step, &step, 0.2f);
    for (int i = 0; i < 5; ++i) {
        Maths_Vec3Add(&at, &at, &step);
        const int32_t result = VhBody_PlaceAndTest(World(), object->body, &at, &up, &forward, kWeaponSweepPush);
        // Result 0 reports the contacts and pushes on by 0.1 in the direction of travel. If that
        // happens on the third step of a 10 unit move, the weapon ends at 6.1. Result 1 stops at
        // the tested place without a report, and other results continue.
        if (result == 0) {
            ObjectCollision_DispatchContacts(object);
            GrV3d nudge = step;
            Maths_Vec3Normalize(&nudge);
            Maths_Vec3Scale(&nudge, &nudge, 0.1f);
            Maths_Vec3Add(&at, &at, &nudge);
            break;
        }
        if (result == 1) break;
    }
    // Written once, after the loop, whether the sweep stopped early or reached the target.
    Object_SetTransform(object, &at, &up, &forward);
}

// Drops the pointers without freeing what they refer to, for when the engine has already taken
// those resources down. Weapon_FreeData then finds nothing loaded; with resources still alive,
// this would leak them.
void Weapon_ForgetStale() { g_data = {}; }
