/*
 * Runs the karts' weapons: machine gun, mines, missiles, shields and melee figures. A vehicle's
 * config fills a table of slots in the kart's TruckWeapons. A trigger then spends ammunition and
 * calls the slot's fire function, which asks the race's service table for the shot and either
 * strikes the stored aim or builds a world object. Mines and missiles live on through object
 * callbacks that share a small record in the object's user data. Weapon_LoadData must come before
 * mines and missiles can be made, and Weapon_RegisterCallbacks before vehicle weapons are loaded,
 * because slots find their fire functions by name.
 */
#include "game/race/weapons/weapon.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/gamelog.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/shell/sound.h"
#include "engine/shell/soundlist.h"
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
#include "engine/core/string.h"
#include "engine/objects/projectile.h"
#include "game/race/weapons/animweapon.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"

namespace {

// Seconds between two puffs. The updates restart their timer from the full interval, so a frame
// longer than this still gives one puff.
constexpr float kMineSmokeInterval = 0.1f;
constexpr float kMissileSmokeInterval = 0.02f;
constexpr float kMineCastDepth = 100.0f;
// The missile's ground cast runs from 5 above its next position to 10 below it. With the next y at
// 2 it covers 7 down to -8, which bounds how far one step can climb or drop.
constexpr float kMissileCastAbove = 5.0f, kMissileCastBelow = 10.0f;
// How far the machine gun's aim on a kart is pulled back towards the shooter, and then raised.
constexpr float kMachineGunAimBack = 2.0f, kMachineGunAimLift = 1.0f;
constexpr uint32_t kLoopFrequency = 24000;
constexpr GrV3d kUp = {0.0f, 1.0f, 0.0f};
constexpr GrV3d kAhead = {0.0f, 0.0f, 1.0f};

// A weapon starts armed and turns to exploding on contact or when its lifetime runs out. The
// explosion and the destruction follow in the next update, not where the state changes.
enum : uint32_t { kArmed = 1, kExploding = 2 };

// User data of a mine object. MineConstructor makes it, Mine_Fire adds damage and owner
// afterwards, and MineDestructor gives it back.
struct MineRecord {
    uint32_t state;
    float smokeTimer;
    SoundBuffer* fizz;
    float lifetime;
    float damage;
    // Borrowed pointer, handed out by Weapon_GetMineOwner.
    Object* layingKart; // scores the hits
};

// User data of a missile object. The velocity is fixed at launch; MissileUpdate takes the height
// from the ground under the path instead.
struct MissileRecord {
    uint32_t state;
    float smokeTimer;
    float lifetime;
    GrV3d velocity;
    SoundBuffer* flying;
    // Borrowed pointer. The kart has to outlive the missile, because the last update reads its
    // body to restore the collision pair.
    Object* firingKart;
    float damage;
    uint32_t serial; // counts the missiles fired, from 1
};

// Race session: Weapon_LoadData .. Weapon_FreeData.
WeaponData g_data;

// The mines' and missiles' records: spares made by the weapons' data and
// kept when a weapon goes, so that weapons fired in the middle of a race
// take none from the heap (from the heap themselves, as long as the
// process: no engine restart takes them).
constexpr size_t kRecordSize = std::max(sizeof(MineRecord), sizeof(MissileRecord));
// Spares kept at most, not a limit on live weapons. With 64 spares and three weapons out, 61 are
// left; a reload tops them up to 64, and the three that come back later are freed to the heap.
constexpr int kSpareRecords = 64;
void* g_spareRecords[kSpareRecords];
int g_spareRecordCount = 0;

// Tops the stack up to its full count, so repeated loads add only what is lacking. When memory
// runs out it stops quietly with what it has, and NewRecord falls back on the heap.
void MakeSpareRecords()
{
    while (g_spareRecordCount < kSpareRecords) {
        void* record = Mem_AllocAligned(kRecordSize, 8);
        if (record == nullptr) return;
        g_spareRecords[g_spareRecordCount++] = record;
    }
}

// Zero-filled.
void* NewRecord()
{
    // With the stack empty a record comes zeroed from the heap and may be null, which the
    // constructors check for.
    if (g_spareRecordCount == 0) return Mem_CallocAligned(kRecordSize, 8);
    void* record = g_spareRecords[--g_spareRecordCount];
    // A spare still holds the last weapon's data, perhaps of the other type. Clearing the full
    // shared size keeps old sound buffers and kart pointers from leaking into the new weapon.
    std::memset(record, 0, kRecordSize);
    return record;
}

// Takes records of either origin, since spares and heap records have the same size and alignment.
// The caller must clear the object's user data, as the record may be handed out again at once.
void FreeRecord(void* record)
{
    if (record == nullptr) return;
    if (g_spareRecordCount < kSpareRecords)
        g_spareRecords[g_spareRecordCount++] = record;
    else
        Mem_Free(record);
}
// Set by the race at start.
WeaponServices g_services;
// Process lifetime: the last missile's serial.
uint32_t g_missileSerial = 0;

// Asked for on each use and not cached, so a world that has been replaced or removed is noticed.
VhWorld* World() { return Object_GetPhysicsWorld(); }

// A float in [-1, 1).
float Random() { return float(std::rand() % 2000) * 0.001f - 1.0f; }

// Plays a sound of the weapons' group at the object's frame. With `instance` the caller receives
// the buffer and has to destroy it, as the mine and missile destructors do; without it the buffer
// is not kept. An empty name returns before `instance` is written.
void PlaySound(const char* name, Object* on, SoundBuffer** instance = nullptr)
{
    if (!name || !name[0]) return;
    SoundBuffer* played =
        SoundList_Play(name, g_data.soundGroup, 0, 1.0f, instance ? kLoopFrequency : 0, 0.0f, on ? on->frame : nullptr);
    if (instance) *instance = played;
}

// Makes one streak particle of equal width and height. Without a texture service it is created
// with a null sprite.
void Puff(const char* texture, const GrV3d* at, const GrV3d* velocity, float size, float r, float g, float b, float a,
          float lifetime)
{
    Sprite3d* sprite = g_services.texture ? g_services.texture(texture) : nullptr;
    Particle* p = Particle_Create(nullptr, sprite, at, velocity, {size, size}, r, g, b, a, lifetime);
    Particle_SetStreak(p, 1);
}

// Starts the explosion at the object's place, upright whatever the object's own orientation, and
// takes its collidables out of the world so that it gives no more contacts. The object itself
// stays; both callers destroy it afterwards.
void Explode(Object* object)
{
    GrV3d at;
    Object_GetTransform(object, &at, nullptr, nullptr);
    if (g_services.startExplosion) g_services.startExplosion(&at, &kUp, &kAhead);
    if (object->body) VhWorld_DetachBodyCollidables(World(), object->body);
}

// The shot of the kart's current slot; false when it has none.
bool ShotOf(Object* kart, WeaponShot* shot)
{
    *shot = {};
    // The frame is required here because every launch point is computed through it, so the fire
    // functions need no check of their own.
    return kart && kart->frame && g_services.getShot && g_services.getShot(kart, shot);
}

// The slot's launch offset through the kart's frame.
GrV3d LaunchPoint(Object* kart, const WeaponShot& shot)
{
    GrV3d at;
    Frame_TransformPointToWorld(kart->frame, &at, &shot.launchOffset);
    return at;
}

// Where mines and missiles start: over the ground under the slot's launch
// point, at their height above it (over no ground, the launch point). A
// missile started at the launch point itself, a kart's height above the
// road, reached into the road and went off in front of the kart that fired
// it.
GrV3d GroundedLaunchPoint(Object* kart, const WeaponShot& shot)
{
    GrV3d at = LaunchPoint(kart, shot);
    const GrV3d below = {at.x, at.y - kMineCastDepth, at.z};
    GrV3d ground;
    // For a launch point at height 3 over ground at height 1, the weapon starts at 1 plus the
    // lift, with x and z taken from the ground hit. The cast reaches 100 down.
    if (VhPick_CastLine(World(), &at, &below, &ground, nullptr))
        at = {ground.x, ground.y + kWeaponGroundLift, ground.z};
    return at;
}

// ---- Mines ---------------------------------------------------------------------------------

int32_t MineConstructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* mine = static_cast<MineRecord*>(NewRecord());
    // Stored even when null: the mine's other callbacks test the user data and return at once
    // without a record.
    Object_SetUserData(object, mine);
    if (!mine) return 0;
    mine->state = kArmed;
    mine->smokeTimer = kMineSmokeInterval;
    mine->lifetime = kMineLifetime;
    PlaySound("MineFizzing", object, &mine->fizz);
    return 0;
}

// Ends the fizzing sound before the record that holds its handle goes back to the spares. Clearing
// the user data keeps the damage and owner queries from reading a recycled record.
int32_t MineDestructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* mine = static_cast<MineRecord*>(Object_GetUserData(object));
    if (!mine) return 0;
    if (mine->fizz) Sound_Destroy(&mine->fizz);
    FreeRecord(mine);
    Object_SetUserData(object, nullptr);
    return 0;
}

// While armed, fizzes and counts down the lifetime; in the exploding state, blows up and removes
// the mine. Contact and old age both end here, so there is one place where a mine is destroyed.
int32_t MineUpdate(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    auto* mine = static_cast<MineRecord*>(Object_GetUserData(object));
    // A zero time step does nothing, so even a mine already set to explode waits for an update
    // with time in it.
    if (!mine || !timeStep) return 0;
    const float dt = Object_UpdateTime(timeStep);
    if (mine->state == kArmed) {
        mine->smokeTimer -= dt;
        if (mine->smokeTimer <= 0.0f) {
            mine->smokeTimer = kMineSmokeInterval;
            GrV3d at;
            Object_GetTransform(object, &at, nullptr, nullptr);
            // The sideways speeds fall between -2 and 2 and the upward speed is fixed at 2, so the
            // puffs scatter while rising evenly.
            const GrV3d rise = {2.0f * Random(), 2.0f, 2.0f * Random()};
            Sprite3d* sprite = g_services.texture ? g_services.texture("MineFizz") : nullptr;
            Particle* p = Particle_Create(nullptr, sprite, &at, &rise, {1.0f, 1.0f}, 1, 1, 1, 1, 3.0f);
            // Between 360 and just under 1080, so each puff turns the same way at its own rate.
            Particle_SetRotationSpeed(p, 720.0f + 360.0f * Random());
            Particle_SetStreak(p, 1);
        }
        mine->lifetime -= dt;
        if (mine->lifetime <= 0.0f) mine->state = kExploding;
        return 0;
    }
    Explode(object);
    Object_Destroy(object);
    return 0;
}

// Answers the first contact by hiding the mine and marking it; later contacts find it no longer
// armed. It must not destroy the object, since the code that dispatched the event may still be
// using it. Damage is not applied here: other code reads it through Weapon_GetMineDamage.
int32_t MineCollision(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* mine = static_cast<MineRecord*>(Object_GetUserData(object));
    if (!mine || mine->state != kArmed || ObjectCollision_GetEventKind() != kObjectEventContact) return 0;
    Frame_SetObjectHidden(object->frame, 1);
    mine->state = kExploding;
    return 0;
}

// ---- Missiles ------------------------------------------------------------------------------

int32_t MissileConstructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* missile = static_cast<MissileRecord*>(NewRecord());
    Object_SetUserData(object, missile);
    if (!missile) return 0;
    missile->state = kArmed;
    missile->lifetime = kMissileLifetime;
    PlaySound("MissileFlying", object, &missile->flying);
    // Starts the model's animation at its first entry; a missile built from a plain model has
    // none.
    if (object->anim) Anim_SetCurrent(object->anim, 0);
    return 0;
}

// The counterpart of MissileConstructor: sound first, then the record, then the user data, so
// nothing reaches the record after it is recycled.
int32_t MissileDestructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* missile = static_cast<MissileRecord*>(Object_GetUserData(object));
    if (!missile) return 0;
    if (missile->flying) Sound_Destroy(&missile->flying);
    FreeRecord(missile);
    Object_SetUserData(object, nullptr);
    return 0;
}

// Moves an armed missile by its fixed velocity, follows the ground and sweeps it there so that
// contacts along the way are found. The object has a fixed body, so this update is what carries it
// forward. Once exploding, it stops moving and is removed.
int32_t MissileUpdate(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    auto* missile = static_cast<MissileRecord*>(Object_GetUserData(object));
    if (!missile || !timeStep) return 0;
    const float dt = Object_UpdateTime(timeStep);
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
        // The step is velocity times dt: at speed 50 and a frame of 0.02 the missile advances 1
        // before the ground correction.
        Maths_Vec3Scale(&moved, &missile->velocity, dt);
        Maths_Vec3Add(&next, &at, &moved);
        // Hugging the ground; over no ground it flies on level.
        const GrV3d from = {next.x, next.y + kMissileCastAbove, next.z};
        const GrV3d to = {next.x, next.y - kMissileCastBelow, next.z};
        GrV3d ground;
        if (VhPick_CastLine(World(), &from, &to, &ground, nullptr))
            next = {ground.x, ground.y + kWeaponGroundLift, ground.z};
        // The sweep can dispatch contacts and so run MissileCollision on this very missile. That
        // handler only hides and marks it, which is why the record may still be used on the next
        // lines.
        Weapon_Sweep(object, &next);
        missile->lifetime -= dt;
        if (missile->lifetime <= 0.0f) missile->state = kExploding;
        return 0;
    }
    Explode(object);
    // Undoes the pair exclusion made in Missile_Fire. It has to come before Object_Destroy, while
    // the missile's body still exists to name the pair.
    if (missile->firingKart && missile->firingKart->body && object->body)
        VhWorld_EnableCollisionPair(World(), object->body, missile->firingKart->body);
    Object_Destroy(object);
    return 0;
}

// Works as MineCollision does but also accepts pair events. Destruction is left to the update
// because Weapon_Sweep goes on to place the object after dispatching.
int32_t MissileCollision(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* missile = static_cast<MissileRecord*>(Object_GetUserData(object));
    const uint32_t kind = ObjectCollision_GetEventKind();
    if (!missile || missile->state != kArmed || (kind != kObjectEventContact && kind != kObjectEventPair)) return 0;
    Frame_SetObjectHidden(object->frame, 1);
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
    // Without loaded data or a template body nothing is made. A missing mesh is no obstacle: the
    // weapon then exists without a visible model.
    if (!g_data.loaded || !model.body || !pool || !World()) return nullptr;
    ObjectDef def;
    Object_InitDef(&def);
    std::snprintf(def.name, sizeof def.name, "%s", name);
    // Each weapon gets its own copy of the template body, so destroying one leaves the shared
    // template in g_data usable for the next.
    def.body = VhBody_Clone(World(), model.body);
    // An animation takes the place of the plain model; the two are not combined.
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
        // No object took over the parts made above, so they are released here one by one.
        VhBody_Destroy(World(), def.body);
        Mesh_Destroy(&def.model);
        Anim_Destroy(&def.anim);
        return nullptr;
    }
    Object_SetTransform(object, &at, up, forward);
    Object_AddToWorld(object, kObjectAddAll);
    // Fixed and at rest, the body is not carried along by the simulation. A mine stays where it
    // was laid, and a missile moves only by the transforms its sweep sets.
    VhBody_SetFixed(object->body, 1);
    VhBody_ZeroVelocity(object->body);
    VhWorld_AttachBodyCollidables(World(), object->body);
    return object;
}

// Releases a template pair. It needs the physics world the body was made in, so the weapons' data
// must be freed before that world goes.
void FreeModel(WeaponModel* model)
{
    Mesh_Destroy(&model->model);
    if (model->body) VhBody_Destroy(World(), model->body);
    model->body = nullptr;
}

// Loads the optional mesh named by `key` and always asks for a collision sphere of the given
// radius. The sphere, not the mesh, is what the weapon collides with.
void LoadModel(ConfigNode* config, const char* key, float radius, WeaponModel* model)
{
    char name[CONFIG_NAME_SIZE];
    if (Config_GetString(config, key, name, sizeof name) && name[0]) model->model = Mesh_LoadModel(name, 0);
    model->body = VhBody_CreateSphere(World(), radius, 1.0f);
    VhBody_SetFriction(model->body, 1.0f);
    VhBody_SetRestitution(model->body, 0.0f);
}

// Reads three values by putting 0, 1 and 2 into `format`: "Level%dSpeed" gives Level0Speed,
// Level1Speed and Level2Speed. `out` must have room for three.
void ReadLevels(ConfigNode* config, const char* format, float* out)
{
    for (int i = 0; i < 3; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, format, i);
        Config_GetFloat(config, key, &out[i]);
    }
}

} // namespace

// Copies the table, so the caller's need not stay alive; null clears every service. Uses in this
// code test the pointer first, so an absent service drops its effect and the rest goes on.
void Weapon_SetServices(const WeaponServices* services) { g_services = services ? *services : WeaponServices{}; }

const WeaponServices* Weapon_GetServices() { return &g_services; }

// ---- Weapon data ------------------------------------------------------------------------------

int32_t Weapon_LoadData()
{
    // Releases an earlier load first, since the clearing below would lose its meshes, bodies and
    // sound group.
    Weapon_FreeData();
    g_data = {};
    ConfigNode* config = Config_Load(kWeaponsDataPath);
    if (!config) {
        std::fprintf(stderr, "%s: cannot read %s; weapons use defaults\n", __func__, kWeaponsDataPath);
        return 0;
    }
    // Set before the parts are loaded so that Weapon_FreeData releases them; it returns at once
    // while this is 0.
    g_data.loaded = 1;
    MakeSpareRecords();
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
    // Leaves the subsection before the sound list is read, because that list has a key of its own
    // outside "Weapons", "Turbo" and "Shield".
    Config_SetSubSection(config, nullptr);
    SoundList_Load(config, Config_BuildKey("SoundFX", "SOUNDS", nullptr), &g_data.soundGroup);
    Config_Close(config);
    return 1;
}

// Does nothing when no load succeeded, so it can be called repeatedly. The spare records are left
// alone and serve the next race.
void Weapon_FreeData()
{
    if (!g_data.loaded) return;
    FreeModel(&g_data.homingMissile);
    FreeModel(&g_data.missile);
    FreeModel(&g_data.mine);
    if (g_data.soundGroup) SoundList_FreeGroup(&g_data.soundGroup);
    g_data = {};
}

const WeaponData* Weapon_GetData() { return &g_data; }

float Weapon_GetTurboDuration(int32_t level) { return level >= 0 && level < 3 ? g_data.turboDuration[level] : 0.0f; }

// The engine class adds 100 for each step: class 2 with a configured 30 gives 230. A level outside
// 0 to 2 adds nothing and gives the class part alone, here 200.
float Weapon_GetTurboSpeed(int32_t level)
{
    const float key = level >= 0 && level < 3 ? g_data.turboSpeed[level] : 0.0f;
    return float(Game_GetEngineClass()) * 100.0f + key;
}

float Weapon_GetDefaultTurboSpeed() { return float(Game_GetEngineClass()) * 100.0f + g_data.turboDefaultSpeed; }

float Weapon_GetShieldDuration(int32_t level) { return level >= 0 && level < 3 ? g_data.shieldDuration[level] : 0.0f; }

// The names must keep the form type plus "_Fire", as ReadSlot builds them from the vehicle's
// config. A type without an entry here leaves its slot without a fire function, and
// Truck_SlotReady then refuses it.
void Weapon_RegisterCallbacks()
{
    Callback_Register("MachineGun_Fire", MachineGun_Fire);
    Callback_Register("Mine_Fire", Mine_Fire);
    Callback_Register("Missile_Fire", Missile_Fire);
    Callback_Register("Shield_Fire", Shield_Fire);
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
    GrV3d start = muzzle, direction = forward;
    if (Object* target = shot.target) {
        const bool isKart = g_services.isKart && g_services.isKart(target);
        GrV3d aim = shot.aimPoint;
        if (isKart) {
            // Short of the target's centre on the shooter's side, and up.
            GrV3d back;
            // For a shooter at the origin and a target at (0, 0, 10) the direction back is (0, 0,
            // -1), so the aim becomes (0, 0, 8) and, once raised, (0, 1, 8).
            Object_GetTransform(target, &aim, nullptr, nullptr);
            Maths_Vec3Sub(&back, &kartAt, &aim);
            Maths_Vec3Normalize(&back);
            Maths_Vec3Scale(&back, &back, kMachineGunAimBack);
            Maths_Vec3Add(&aim, &aim, &back);
            aim.y += kMachineGunAimLift;
        }
        if (g_services.sparkBurst) g_services.sparkBurst(target, &aim);
        if (isKart && g_services.canBeDamaged && g_services.canBeDamaged(target) && g_services.applyDamage) {
            g_services.applyDamage(target, shot.damage, &aim);
            Truck_CreditHit(kart, target);
            // One line a burst for each kart it strikes in turn.
            TruckRecord* shooter = Truck_Get(kart);
            if (TruckWeapons* w = shooter != nullptr ? &shooter->weapons : nullptr;
                w == nullptr || w->burstHit != target) {
                // Remembers the kart so that further rounds of the burst stay out of the log.
                // Weapon_FireSlot clears it when a new burst begins.
                if (w != nullptr) w->burstHit = target;
                char from[GAME_VEHICLE_NAME_SIZE], to[GAME_VEHICLE_NAME_SIZE];
                GameLog_Print("weapon hit MachineGun %s -> %s", Player_GetKartLabel(kart, from, sizeof from),
                              Player_GetKartLabel(target, to, sizeof to));
            }
        }
        // With a target the tracer starts at the struck point, and its direction runs from the
        // kart to that point instead of straight ahead.
        start = aim;
        Maths_Vec3Sub(&direction, &aim, &kartAt);
        Maths_Vec3Normalize(&direction);
    }
    if (LineBuffer* lines = g_services.lineBuffer ? g_services.lineBuffer() : nullptr) {
        GrV3d end;
        // Random lies between -1 and 1, so the length varies from 0 to just under twice the
        // constant. It is measured from the kart's position, not from the line's start.
        Maths_Vec3Scale(&end, &direction, kMachineGunTracerLength * (1.0f + Random()));
        Maths_Vec3Add(&end, &end, &kartAt);
        const float head[4] = {255, 255, 0, 255}, tail[4] = {64, 64, 0, 128};
        LineBuffer_AddLine(lines, &start, &end, head, tail, kLineBufferDepthTested);
    }
    return 0;
}

// Lays a mine on the ground at the launch point in the object's default orientation. The sound is
// played last, so a mine that could not be made stays silent.
int32_t Mine_Fire(void* subject, void*, uintptr_t)
{
    auto* kart = static_cast<Object*>(subject);
    WeaponShot shot;
    if (!ShotOf(kart, &shot)) return 0;
    const GrV3d at = GroundedLaunchPoint(kart, shot);
    Object* mine = MakeWeaponObject("Mine", g_data.mine, nullptr, MineConstructor, MineDestructor, MineUpdate,
                                    MineCollision, at, nullptr, nullptr);
    if (!mine) return 0;
    if (auto* record = static_cast<MineRecord*>(Object_GetUserData(mine))) {
        // Copied at launch: the mine keeps this damage whatever slot the kart selects later.
        record->damage = shot.damage;
        record->layingKart = kart;
    }
    PlaySound(shot.sound, kart);
    return 0;
}

// Launches a missile along the kart's heading. It flies at the slot's speed alone, with none of
// the kart's own velocity added, and keeps that direction for its whole flight.
int32_t Missile_Fire(void* subject, void*, uintptr_t)
{
    auto* kart = static_cast<Object*>(subject);
    WeaponShot shot;
    if (!ShotOf(kart, &shot)) return 0;
    const GrV3d at = GroundedLaunchPoint(kart, shot);
    GrV3d forward, up;
    Object_GetTransform(kart, nullptr, &up, &forward);
    Object* missile = MakeWeaponObject("Missile", g_data.missile, shot.animation, MissileConstructor, MissileDestructor,
                                       MissileUpdate, MissileCollision, at, &up, &forward);
    if (!missile) return 0;
    // The missile starts close to the kart that fires it and would strike it at once.
    // MissileUpdate enables the pair again before removing the missile.
    if (kart->body) VhWorld_DisableCollisionPair(World(), missile->body, kart->body);
    if (auto* record = static_cast<MissileRecord*>(Object_GetUserData(missile))) {
        Maths_Vec3Scale(&record->velocity, &forward, shot.speed);
        record->firingKart = kart;
        record->damage = shot.damage;
        record->serial = ++g_missileSerial;
        // Zero is what Weapon_GetMissileSerial returns for something that is no missile, so no
        // missile may carry it.
        if (record->serial == 0) record->serial = ++g_missileSerial; // after wrapping round
    }
    PlaySound(shot.sound, kart);
    return 0;
}

// ---- Queries and the sweep --------------------------------------------------------------------

int32_t Weapon_IsMine(const Object* object) { return object && object->collision == MineCollision ? 1 : 0; }
// The collision callback identifies the type, and the queries below cast the user data on the
// strength of it. Mines and missiles must therefore keep separate callbacks.
int32_t Weapon_IsMissile(const Object* object) { return object && object->collision == MissileCollision ? 1 : 0; }

// Gives 0 for null, for another object and for a mine whose record is already released. The other
// queries below follow the same pattern.
float Weapon_GetMineDamage(const Object* object)
{
    const auto* mine = Weapon_IsMine(object) ? static_cast<const MineRecord*>(object->userData) : nullptr;
    return mine ? mine->damage : 0.0f;
}

uint32_t Weapon_GetMissileSerial(const Object* object)
{
    const auto* missile = Weapon_IsMissile(object) ? static_cast<const MissileRecord*>(object->userData) : nullptr;
    return missile ? missile->serial : 0;
}

float Weapon_GetMissileDamage(const Object* object)
{
    const auto* missile = Weapon_IsMissile(object) ? static_cast<const MissileRecord*>(object->userData) : nullptr;
    return missile ? missile->damage : 0.0f;
}

Object* Weapon_GetMissileOwner(const Object* object)
{
    const auto* missile = Weapon_IsMissile(object) ? static_cast<const MissileRecord*>(object->userData) : nullptr;
    return missile ? missile->firingKart : nullptr;
}

Object* Weapon_GetMineOwner(const Object* object)
{
    const auto* mine = Weapon_IsMine(object) ? static_cast<const MineRecord*>(object->userData) : nullptr;
    return mine ? mine->layingKart : nullptr;
}

// Carries the object to `target` in five equal steps and tests the body at each, so that a fast
// missile does not pass through a thin obstacle. A move of 5 is tested at every 1. The object ends
// where the sweep stopped, with its orientation kept.
void Weapon_Sweep(Object* object, const GrV3d* target)
{
    if (!object || !object->body || !target) return;
    GrV3d at, up, forward, step;
    Object_GetTransform(object, &at, &up, &forward);
    Maths_Vec3Sub(&step, target, &at);
    Maths_Vec3Scale(&step, &step, 0.2f);
    for (int i = 0; i < 5; ++i) {
        Maths_Vec3Add(&at, &at, &step);
        const int32_t result = VhBody_PlaceAndTest(World(), object->body, &at, &up, &forward, kWeaponSweepPush);
        // Result 0 hands the contacts to the collision callbacks and then moves the object 0.1
        // further along its path before stopping. Result 1 stops at the tested position without
        // dispatching; other results go on to the next step.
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
    Object_SetTransform(object, &at, &up, &forward);
}

// ---- Kart weapons -----------------------------------------------------------------------------

namespace {

constexpr const char* kFigureFolder = "Anim\\";

// The race's level pool while it is still one of the world's pools: a pool
// being torn down (the engine's shutdown with a race up) leaves its slot
// first, and a kart destroyed after it must not walk it.
ObjectList* LevelPool()
{
    auto* level = Race_GetLevelObjects();
    const ObjectManager* manager = Object_GetManager();
    if (!level || !manager) return nullptr;
    for (const ObjectList* slot : manager->slots)
        if (slot == level) return level;
    return nullptr;
}

// The weapon's kind as the game's account names it, from its fire function.
const char* FireKindName(int32_t (*fire)(void*, void*, uintptr_t))
{
    static const struct {
        int32_t (*fire)(void*, void*, uintptr_t);
        const char* name;
    } kKinds[] = {
        {MachineGun_Fire, "MachineGun"}, {Mine_Fire, "Mine"}, {Missile_Fire, "Missile"}, {Shield_Fire, "Shield"}};
    for (const auto& kind : kKinds)
        if (kind.fire == fire) return kind.name;
    return "Weapon";
}

// Gives null for an object that is no kart. Most functions below start with this test, so calling
// them on other objects does nothing.
TruckWeapons* WeaponsOf(const Object* kart)
{
    TruckRecord* t = Truck_Get(kart);
    return t ? &t->weapons : nullptr;
}

// The kart's pose from its body (or frame).
void KartPose(Object* kart, GrV3d* at, GrV3d* forward, GrV3d* up = nullptr)
{
    GrV3d u;
    Object_GetTransform(kart, at, up ? up : &u, forward);
}

// Compares the first n characters without case (n = 0: the whole texts).
bool SameNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; n == 0 || i < n; ++i) {
        const int x = std::toupper(static_cast<unsigned char>(a[i])),
                  y = std::toupper(static_cast<unsigned char>(b[i]));
        if (x != y) return false;
        if (x == 0) return true;
    }
    return true;
}

// "ProjType" triggers of a weapon figure go to Truck_WeaponAnimTrigger.
const AnimTriggerType* ResolveFigureTrigger(const char* name)
{
    static constexpr AnimTriggerType kProjType = {Truck_WeaponAnimTrigger};
    return name && SameNoCase(name, "ProjType", 8) ? &kProjType : nullptr;
}

// The figure and its frame come as a pair: on failure the frame is destroyed and null returned. A
// loaded pair belongs to the caller and goes back through FreeFigure.
AnimController* LoadFigure(const char* name, Frame** frame)
{
    *frame = Frame_Create(nullptr);
    AnimController* figure = *frame ? Anim_Load(kFigureFolder, name, *frame, ResolveFigureTrigger) : nullptr;
    if (!figure) {
        std::fprintf(stderr, "%s: no animation set %s%s\n", __func__, kFigureFolder, name);
        Frame_Destroy(frame);
    }
    return figure;
}

// The controller goes before the frames it animates. The frame is detached first because it may
// hang under a kart, whose own frames have to remain.
void FreeFigure(AnimController** figure, Frame** frame)
{
    Anim_Destroy(figure);
    if (*frame) {
        Frame_Detach(*frame);
        Frame_DestroyHierarchy(*frame);
        *frame = nullptr;
    }
}

// Fills one slot from keys that begin with the weapon's name: for "Gun" they are GunType,
// GunDamage, GunMaxAmmo and so on. The slot must arrive cleared, since keys that are absent rely
// on its zeros.
void ReadSlot(ConfigNode* cfg, const char* name, WeaponSlot* slot)
{
    char key[256], type[kWeaponNameSize], value[CONFIG_NAME_SIZE];
    // Each call overwrites the one shared buffer, so a returned key has to be used before the next
    // call.
    auto Key = [&](const char* suffix) {
        std::snprintf(key, sizeof key, "%s%s", name, suffix);
        return key;
    };
    // Without a type the name serves as one: a weapon called "Mine" with no MineType key looks up
    // Mine_Fire.
    if (!Config_GetString(cfg, Key("Type"), type, sizeof type) || !type[0])
        std::snprintf(type, sizeof type, "%s", name);
    char fireName[kWeaponNameSize + 8];
    std::snprintf(fireName, sizeof fireName, "%s_Fire", type);
    slot->fire = Callback_Find(fireName);
    if (!slot->fire) std::fprintf(stderr, "%s: weapon %s: no fire function %s\n", __func__, name, fireName);
    float rounds = 0.0f;
    // Eight rounds a second become 0.125 seconds a shot. No rate, or one of 0, leaves 0, which
    // Weapon_Trigger takes as one shot per press.
    if (Config_GetFloat(cfg, Key("RoundsPerSecond"), &rounds) && rounds > 0.0f) slot->secondsPerShot = 1.0f / rounds;
    Config_GetFloat(cfg, Key("Damage"), &slot->damage);
    Config_GetInt(cfg, Key("MaxAmmo"), &slot->maxAmmo);
    // A maximum of 0 stands for unlimited ammunition, and a negative one is treated the same.
    if (slot->maxAmmo < 0) slot->maxAmmo = 0;
    slot->ammo = slot->maxAmmo;
    if (Config_GetString(cfg, Key("AmmoPickupID"), value, sizeof value) && value[0])
        slot->ammoPickupId = String_Hash(value, 0, 1);
    Config_GetString(cfg, Key("SoundEffect"), slot->sound, sizeof slot->sound);
    float v[3];
    if (Config_GetVector3(cfg, Key("Outlet"), v)) slot->outlet = {v[0], v[1], v[2]};
    Config_GetString(cfg, Key("HudImage"), slot->hudImage, sizeof slot->hudImage);
    int32_t debounce = 0;
    Config_GetBool(cfg, Key("Debounce"), &debounce);
    slot->debounce = debounce ? 1u : 0u;
    Config_GetFloat(cfg, Key("Speed"), &slot->speed);
    if (Config_GetString(cfg, Key("Anim"), value, sizeof value) && value[0])
        slot->figure = LoadFigure(value, &slot->figureFrame);
}

// Loads the melee figure and the attack boxes. Boxes are read from index 0 until an
// attackBoxNAttackToUse key is missing, so a gap in the numbering ends the list.
void ReadAnimWeapon(ConfigNode* cfg, Object* kart, TruckWeapons* w)
{
    Config_SetSubSection(cfg, "AnimWeapon");
    char name[CONFIG_NAME_SIZE];
    if (Config_GetString(cfg, "Name", name, sizeof name) && name[0]) {
        w->figure = LoadFigure(name, &w->figureFrame);
        if (w->figure) {
            Anim_SetUserData(w->figure, kart);
            // The figure is attached to the kart and posed at time 0 before
            // AnimWeapon_CreateForKart gets it, as the spheres made there follow its frames.
            Frame_SetParent(w->figureFrame, kart->frame);
            Anim_Update(w->figure, 0.0f);
            AnimWeapon_CreateForKart(kart, w->figure, Race_GetLevelObjects());
        }
    }
    for (int32_t i = 0;; ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "attackBox%dAttackToUse", i);
        int32_t attack = 0;
        if (!Config_GetInt(cfg, key, &attack)) break;
        // Tested after the key was found, so the message appears when there really is a box too
        // many and not when the list just fits.
        if (w->boxCount == kWeaponAttackBoxCount) {
            std::fprintf(stderr, "%s: more than %d attack boxes; the rest are left out\n", __func__,
                         kWeaponAttackBoxCount);
            break;
        }
        WeaponAttackBox& box = w->boxes[w->boxCount++];
        box.attack = attack;
        float v[3];
        std::snprintf(key, sizeof key, "attackBox%dSize", i);
        if (Config_GetVector3(cfg, key, v)) box.size = {v[0], v[1], v[2]};
        std::snprintf(key, sizeof key, "attackBox%dOffset", i);
        if (Config_GetVector3(cfg, key, v)) box.offset = {v[0], v[1], v[2]};
    }
    Config_GetFloat(cfg, "attackReactionTimeRange", &w->reactionTimeRange);
    Config_GetFloat(cfg, "attackHumanReactionTimeRange", &w->humanReactionTimeRange);
    Config_GetFloat(cfg, "afterAttackTimeRange", &w->afterAttackTimeRange);
}

// Launcher ids of karts: distinct from 0 (idle projectiles).
uint32_t g_nextLauncherId = 0x4B00;

} // namespace

// Replaces whatever weapons the kart had and gives it a fresh launcher id. Without a readable
// config the kart is left with no slots, which the other functions handle as unarmed. Slot names
// are read from Name0 upwards until one is missing or empty.
void Weapon_LoadVehicleWeapons(Object* kart, const char* vehicleConfig)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w) return;
    // Must precede the assignments below, because it clears the record they write to.
    Weapon_FreeVehicleWeapons(kart);
    w->current = 0;
    w->shieldSlot = -1;
    w->launcherId = ++g_nextLauncherId;
    ConfigNode* cfg = vehicleConfig && vehicleConfig[0] ? Config_Load(vehicleConfig) : nullptr;
    if (!cfg) return;
    Config_SetSection(cfg, "VhRaycastVehicle");
    Config_SetSubSection(cfg, "Weapons");
    for (int32_t i = 0;; ++i) {
        char key[32], name[kWeaponNameSize];
        std::snprintf(key, sizeof key, "Name%d", i);
        if (!Config_GetString(cfg, key, name, sizeof name) || !name[0]) break;
        if (w->slotCount == kWeaponSlotCount) {
            std::fprintf(stderr, "%s: %s lists more than %d weapons; the rest are left out\n", __func__, vehicleConfig,
                         kWeaponSlotCount);
            break;
        }
        WeaponSlot& slot = w->slots[w->slotCount++];
        ReadSlot(cfg, name, &slot);
        if (slot.figure) Anim_SetUserData(slot.figure, kart); // its triggers fire for this kart
    }
    char projectiles[CONFIG_NAME_SIZE];
    // Read while "Weapons" is still the subsection; ReadAnimWeapon switches to another, so this
    // has to stay ahead of it.
    if (Config_GetString(cfg, "ProjectileFile", projectiles, sizeof projectiles) && projectiles[0]) {
        w->launcher = Projectile_LoadFile(projectiles, nullptr);
        if (w->launcher) Projectile_ResetLauncher(w->launcher);
    }
    ReadAnimWeapon(cfg, kart, w);
    Config_SetSubSection(cfg, "Targeting");
    float v[3];
    if (Config_GetVector3(cfg, "TargetOffset", v)) w->targetOffset = {v[0], v[1], v[2]};
    Config_Close(cfg);
}

// Releases figures, launcher and spheres and leaves an empty record behind. It can be called
// again, since the cleared slot count and pointers leave nothing to release twice.
void Weapon_FreeVehicleWeapons(Object* kart)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w) return;
    for (int32_t i = 0; i < w->slotCount; ++i) FreeFigure(&w->slots[i].figure, &w->slots[i].figureFrame);
    Projectile_FreeLauncher(&w->launcher);
    // The figure's spheres follow its frames: they go first.
    if (w->figure) AnimWeapon_DestroyForKart(kart, LevelPool());
    FreeFigure(&w->figure, &w->figureFrame);
    // Carried over the clearing, which would otherwise set it to 0, the id of idle projectiles.
    // The shield slot likewise needs -1, as 0 would name the first slot.
    const uint32_t id = w->launcherId;
    *w = {};
    w->launcherId = id;
    w->shieldSlot = -1;
}

// Picks another kart within range and close enough to the heading. A later candidate replaces the
// current one only when it is both nearer and better aligned. Against one at distance 30 with
// alignment 0.95, a kart at 20 with 0.97 wins, but one at 20 with 0.94 does not, so the players'
// order can matter.
Object* Weapon_FindAimTarget(Object* kart)
{
    if (!Truck_Get(kart)) return nullptr;
    GrV3d at, forward;
    KartPose(kart, &at, &forward);
    Object* best = nullptr;
    float bestDistance = kWeaponAimRange, bestAlignment = -1.0f;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        Player* p = Player_Get(i);
        Object* other = p ? p->kart : nullptr;
        if (!other || other == kart || !Truck_Get(other)) continue;
        GrV3d there, d;
        KartPose(other, &there, nullptr, nullptr);
        Maths_Vec3Sub(&d, &there, &at);
        const float distance = Maths_Vec3Length(&d);
        // A distance of 0 has no direction and would divide by zero below.
        if (distance >= kWeaponAimRange || distance <= 0.0f) continue;
        Maths_Vec3Scale(&d, &d, 1.0f / distance);
        // The cosine of the angle between the heading and the direction to the other kart: 1 is
        // dead ahead, 0 is square to the side.
        const float alignment = Maths_Vec3Dot(&forward, &d);
        if (alignment <= kWeaponAimAlignment) continue;
        if (distance < bestDistance && alignment > bestAlignment) {
            best = other;
            bestDistance = distance;
            bestAlignment = alignment;
        }
    }
    return best;
}

// Per-frame upkeep that fires nothing itself: it advances a running melee attack, ages the shield
// and refreshes the machine gun's aim. MachineGun_Fire and Weapon_WorthFiring depend on the aim
// left here.
void Weapon_Fire(Object* kart, float dt)
{
    TruckRecord* t = Truck_Get(kart);
    if (!t || (t->weapons.slotCount == 0 && !t->weapons.figure) || Truck_IsExploded(kart)) return;
    TruckWeapons& w = t->weapons;
    // Index 0 is the rest animation and is not advanced here; any other index is an attack in
    // progress.
    if (w.figure && Anim_GetCurrentIndex(w.figure) != 0 && !Anim_Advance(w.figure, dt, kAnimEndStop)) {
        // A finished attack returns to the rest animation.
        Anim_PlayIndex(w.figure, 0);
        Anim_Update(w.figure, 0.0f);
    }
    Truck_UpdateShield(kart, dt);
    // The aim is renewed on every kWeaponFireFrames-th call, as it takes a search and a cast. With
    // a count of 4 the following calls see 3, 2 and 1 and return, and the fourth reaches 0 and
    // aims again. In between the old aim stands.
    if (w.fireCountdown > 0) --w.fireCountdown;
    if (w.fireCountdown > 0) return;
    w.fireCountdown = kWeaponFireFrames;
    if (w.current < 0 || w.current >= w.slotCount || w.slots[w.current].fire != MachineGun_Fire) return;

    const WeaponSlot& slot = w.slots[w.current];
    GrV3d outlet, at, forward;
    Frame_TransformPointToWorld(kart->frame, &outlet, &slot.outlet);
    KartPose(kart, &at, &forward);
    GrV3d end;
    Object* target = Weapon_FindAimTarget(kart);
    if (target) {
        // At the point others aim at on it ("TargetOffset"): a line to its
        // frame's origin, at its wheels, would graze the road on the way.
        const TruckWeapons* theirs = WeaponsOf(target);
        Frame_TransformPointToWorld(target->frame, &end, &theirs->targetOffset);
    } else {
        Maths_Vec3Scale(&end, &forward, kWeaponAimRange);
        Maths_Vec3Add(&end, &end, &outlet);
    }
    GrV3d hit;
    // Something in the way takes the aim: the hit point and the owner of the struck shape replace
    // the kart that was sought, so shots do not pass through scenery.
    if (phShape* shape = VhPick_CastLine(World(), &outlet, &end, &hit, nullptr)) {
        w.aimPoint = hit;
        w.aimObject = static_cast<Object*>(VhBody_GetOwnerFromCollidable(shape));
    } else if (target) {
        // Karts are not in the pick list: a clear line reaches the target.
        w.aimPoint = end;
        w.aimObject = target;
    } else {
        w.aimObject = nullptr;
    }
}

// Returns a kart to its starting state without reading its config again: shield off, first slot
// selected, ammunition full, figure at rest. Figures, launcher and launcher id are kept.
void Weapon_ResetVehicleWeapons(Object* kart)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w) return;
    // Looked up before shieldSlot is set to -1 below; afterwards the figure still hanging on the
    // kart could not be found.
    WeaponSlot* shield = w->shieldSlot >= 0 && w->shieldSlot < w->slotCount ? &w->slots[w->shieldSlot] : nullptr;
    if (shield && shield->figureFrame) Frame_Detach(shield->figureFrame);
    w->shieldActive = 0;
    w->shieldTime = 0.0f;
    w->shieldSlot = -1;
    w->current = 0;
    w->fireCountdown = 0;
    w->shotTimer = 0.0f;
    w->shotsFired = 0;
    w->aimObject = w->target = nullptr;
    for (int32_t i = 0; i < w->slotCount; ++i) w->slots[i].ammo = w->slots[i].maxAmmo;
    if (w->figure) {
        Anim_PlayIndex(w->figure, 0);
        Anim_Update(w->figure, 0.0f);
        // A new level emptied the level pool: the figure's spheres come back.
        auto* level = Race_GetLevelObjects();
        // A result of 0 means there were no spheres to reset, so they are made anew.
        if (AnimWeapon_ResetForKart(kart, level) == 0) AnimWeapon_CreateForKart(kart, w->figure, level);
    }
    if (w->launcher) Projectile_ResetLauncher(w->launcher);
}

int32_t Truck_SlotReady(const Object* kart, int32_t slot)
{
    const TruckWeapons* w = WeaponsOf(kart);
    if (!w || slot < 0 || slot >= w->slotCount) return 0;
    const WeaponSlot& s = w->slots[slot];
    // A maximum of 0 counts as unlimited, so such a slot is ready whatever its ammunition says.
    return s.fire && (s.ammo != 0 || s.maxAmmo == 0) ? 1 : 0;
}

// Selects the slot, spends a round and calls its fire function. The selection must come first,
// because the fire functions work from the current slot and not from an argument. Hold, rate and
// press rules are Weapon_Trigger's, so a direct call skips them.
int32_t Weapon_FireSlot(Object* kart, int32_t slot)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w || !Truck_SlotReady(kart, slot) || Truck_IsExploded(kart)) return 0;
    w->current = slot;
    WeaponSlot& s = w->slots[slot];
    if (s.maxAmmo != 0) --s.ammo;
    ++w->shotsFired;
    // Weapon_Trigger raises the burst flag after the first round, so that round is logged and the
    // repeats are not.
    if (!w->burst) {
        w->burstHit = nullptr;
        char label[GAME_VEHICLE_NAME_SIZE];
        GameLog_Print("weapon fired %s by %s", FireKindName(s.fire), Player_GetKartLabel(kart, label, sizeof label));
    }
    s.fire(kart, nullptr, 0);
    return 1;
}

// Turns the state of the fire button into shots and returns 1 when one was fired. It has to be
// called each frame, released button included, because it also runs down the shot timer and ends
// the burst.
int32_t Weapon_Trigger(Object* kart, int32_t held, int32_t pressed, float dt, float pace)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w) return 0;
    // The timer stops at 0 and does not carry over. At 0.1 seconds a shot and frames of 0.03 it
    // goes 0.07, 0.04, 0.01, 0, so the next round comes after 0.12.
    w->shotTimer = std::max(w->shotTimer - std::max(dt, 0.0f), 0.0f);
    if (!held) w->burst = 0;
    if (!held || w->current < 0 || w->current >= w->slotCount) return 0;
    if (Truck_Get(kart)->raceHold) return 0; // the countdown
    const WeaponSlot& s = w->slots[w->current];
    // Slots without a rate (a missile, a mine, the shield) and slots that
    // debounce fire once per press; the others repeat while held.
    const bool perPress = s.debounce || !(s.secondsPerShot > 0.0f) || s.secondsPerShot >= 1.0f;
    if (perPress ? !pressed : w->shotTimer > 0.0f) return 0;
    if (!Weapon_FireSlot(kart, w->current)) return 0;
    // `pace` can only slow the fire: 0.1 seconds with a pace of 1.5 gives 0.15, and a pace below 1
    // is taken as 1.
    w->shotTimer = perPress ? 0.0f : s.secondsPerShot * std::max(pace, 1.0f);
    w->burst = perPress ? 0 : 1;
    return 1;
}

// For the machine gun the answer depends on a kart being in the stored aim, so it is as recent as
// the last refresh by Weapon_Fire. Other weapons are worth firing whenever they are ready.
int32_t Weapon_WorthFiring(const Object* kart)
{
    const TruckWeapons* w = WeaponsOf(kart);
    if (!w || !Truck_SlotReady(kart, w->current)) return 0;
    if (w->slots[w->current].fire != MachineGun_Fire) return 1;
    return w->aimObject && Truck_Get(w->aimObject) ? 1 : 0;
}

// Goes round the other slots once and takes the first that is ready. With three slots and slot 2
// selected it tries 0, then 1. When no other is ready the selection stays and 0 is returned.
int32_t Weapon_SelectNext(Object* kart)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w || w->slotCount <= 0) return 0;
    const int32_t from = std::clamp(w->current, 0, w->slotCount - 1);
    for (int32_t step = 1; step < w->slotCount; ++step) {
        const int32_t slot = (from + step) % w->slotCount;
        if (!Truck_SlotReady(kart, slot)) continue;
        w->current = slot;
        // The wait left over from the old weapon does not hold back the new one.
        w->shotTimer = 0.0f;
        return 1;
    }
    return 0;
}

// Describes the current slot as a shot. Sound and animation point into the kart's own slot, so the
// result must be used before the weapons are freed.
int32_t Weapon_GetKartShot(Object* kart, WeaponShot* shot)
{
    const TruckWeapons* w = WeaponsOf(kart);
    if (!w || !shot || w->current < 0 || w->current >= w->slotCount) return 0;
    const WeaponSlot& s = w->slots[w->current];
    *shot = {};
    shot->launchOffset = s.outlet;
    shot->damage = s.damage;
    shot->speed = s.speed;
    // An empty name becomes null, which PlaySound passes over.
    shot->sound = s.sound[0] ? s.sound : nullptr;
    shot->animation = s.figure;
    shot->target = w->aimObject;
    shot->aimPoint = w->aimPoint;
    return 1;
}

// Adds to the first slot whose ammunition id matches the pickup and returns 1, even when that slot
// was already full. Slots without an id are skipped.
int32_t Truck_AddAmmo(Object* kart, const Object* pickup, int32_t amount)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w || !pickup) return 0;
    // By the name itself: clones of a pickup may carry no name hash.
    const uint32_t id = String_Hash(pickup->name, 0, 1);
    for (int32_t i = 0; i < w->slotCount; ++i) {
        WeaponSlot& s = w->slots[i];
        if (s.ammoPickupId == 0 || s.ammoPickupId != id) continue;
        // Summed in 64 bits so that large amounts cannot overflow. With 5 rounds and a maximum of
        // 12, adding 10 gives 12 and adding -8 gives 0; an unlimited slot is held between 0 and
        // the 32-bit maximum.
        const int64_t stocked = int64_t(s.ammo) + amount;
        s.ammo = int32_t(s.maxAmmo > 0 ? std::min<int64_t>(std::max<int64_t>(stocked, 0), s.maxAmmo)
                                       : std::max<int64_t>(std::min<int64_t>(stocked, INT32_MAX), 0));
        return 1;
    }
    return 0;
}

// Raises the shield and hangs its figure on the kart. Firing again while it is up starts the time
// afresh.
int32_t Shield_Fire(void* subject, void*, uintptr_t)
{
    auto* kart = static_cast<Object*>(subject);
    TruckWeapons* w = WeaponsOf(kart);
    if (!w || w->current < 0 || w->current >= w->slotCount) return 0;
    WeaponSlot& s = w->slots[w->current];
    w->shieldActive = 1;
    w->shieldSlot = w->current;
    // For a shield the slot's Speed value is its duration in seconds; Truck_UpdateShield counts it
    // down.
    w->shieldTime = s.speed;
    if (s.figureFrame) Frame_SetParent(s.figureFrame, kart->frame);
    if (s.figure) {
        Anim_PlayIndex(s.figure, 0);
        Anim_Update(s.figure, 0.0f);
    }
    return 1;
}

// Ages an active shield and takes it down once its time falls below 0, detaching the figure but
// keeping it loaded for the next use. The animation loops, so it may be shorter than the shield
// lasts.
void Truck_UpdateShield(Object* kart, float dt)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w || !w->shieldActive) return;
    WeaponSlot* s = w->shieldSlot >= 0 && w->shieldSlot < w->slotCount ? &w->slots[w->shieldSlot] : nullptr;
    if (s && s->figure) Anim_Advance(s->figure, dt, kAnimEndLoop);
    w->shieldTime -= dt;
    if (w->shieldTime >= 0.0f) return;
    w->shieldActive = 0;
    w->shieldTime = 0.0f;
    if (s && s->figureFrame) Frame_Detach(s->figureFrame);
}

int32_t Truck_IsProtected(const Object* kart)
{
    const TruckWeapons* w = WeaponsOf(kart);
    return w && w->shieldActive ? 1 : 0;
}

int32_t Weapon_KartCanBeDamaged(const Object* kart)
{
    return Truck_Get(kart) && !Truck_IsExploded(kart) && !Truck_IsProtected(kart) ? 1 : 0;
}

namespace {

// World-space unit axes of the kart's frame and the centre of a box.
void KartAxes(Object* kart, GrV3d axes[3])
{
    GrV3d origin;
    const GrV3d zero = {0, 0, 0};
    Frame_TransformPointToWorld(kart->frame, &origin, &zero);
    const GrV3d units[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        Frame_TransformPointToWorld(kart->frame, &axes[i], &units[i]);
        Maths_Vec3Sub(&axes[i], &axes[i], &origin);
        Maths_Vec3Normalize(&axes[i]);
    }
}

// Projects the offset from the centre on each axis and compares it with half the size, so the box
// turns with the kart. A width of 4 accepts up to 2 on either side, the edge included. The axes
// must have unit length.
bool InsideBox(const GrV3d& centre, const GrV3d axes[3], const GrV3d& size, const GrV3d& point)
{
    GrV3d d;
    Maths_Vec3Sub(&d, &point, &centre);
    const float half[3] = {size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
    for (int i = 0; i < 3; ++i)
        if (std::fabs(Maths_Vec3Dot(&d, &axes[i])) > half[i]) return false;
    return true;
}

} // namespace

// Looks for a kart inside the boxes of the given attack and makes the first one found the target,
// also of the launcher. It does no damage itself. Boxes are tried in config order and the players
// in theirs, so nearness plays no part.
int32_t Truck_MeleeAttack(Object* kart, int32_t attack)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w || !kart->frame) return 0;
    // Cleared first, so an attack that finds nobody does not keep the previous victim.
    w->target = nullptr;
    GrV3d axes[3];
    KartAxes(kart, axes);
    for (int32_t b = 0; b < w->boxCount; ++b) {
        const WeaponAttackBox& box = w->boxes[b];
        if (box.attack != attack) continue;
        GrV3d centre;
        Frame_TransformPointToWorld(kart->frame, &centre, &box.offset);
        for (int32_t i = 0; i < Player_GetCount(); ++i) {
            Player* p = Player_Get(i);
            Object* other = p ? p->kart : nullptr;
            if (!other || other == kart || !Truck_Get(other) || Truck_IsExploded(other) || !other->frame) continue;
            GrV3d there;
            // The other kart counts by its position alone: one whose side reaches into the box
            // while its position lies outside is not found.
            KartPose(other, &there, nullptr, nullptr);
            if (!InsideBox(centre, axes, box.size, there)) continue;
            w->target = other;
            const TruckWeapons* theirs = WeaponsOf(other);
            Frame_TransformPointToWorld(other->frame, &w->targetPoint, &theirs->targetOffset);
            if (w->launcher)
                Projectile_SetTarget(w->launcher, kProjectileTargetFrame, other->frame, &theirs->targetOffset);
            return 1;
        }
    }
    return 0;
}

// Starts an attack animation, provided the figure is attached and at rest, so a running attack
// cannot be cut short. Weapon_Fire later advances it and returns it to rest.
int32_t Weapon_StartMelee(Object* kart, int32_t attack)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w || !w->figure || attack < 1 || Truck_IsExploded(kart)) return 0;
    const uint32_t count = Anim_GetCount(w->figure);
    if (count < 2 || Anim_GetCurrentIndex(w->figure) != 0 || !Frame_GetParent(w->figureFrame)) return 0;
    // An attack beyond the last animation plays the last: with three animations, attack 5 plays
    // index 2. The box search below still uses 5.
    Anim_PlayIndex(w->figure, std::min(uint32_t(attack), count - 1));
    Anim_Update(w->figure, 0.0f);
    Truck_MeleeAttack(kart, attack);
    return 1;
}

// Launches a projectile from a trigger text such as "ProjType,rocket,red": the second word selects
// the group and the third the item, both by hash. A missing word passes 0. The kart's body goes
// along with the launch.
Object* Weapon_FireFromTrigger(Object* kart, const char* text, Frame* frame)
{
    TruckWeapons* w = WeaponsOf(kart);
    if (!w || !w->launcher || !text || !frame) return nullptr;
    // Up to six words split at ','; the first names the trigger.
    char copy[256];
    // Works on a copy because the splitting writes terminators into the text; anything past 255
    // characters is cut off.
    std::snprintf(copy, sizeof copy, "%s", text);
    char* words[6] = {};
    int count = 0;
    for (char* c = copy; count < 6;) {
        words[count++] = c;
        char* comma = std::strchr(c, ',');
        if (!comma) break;
        *comma = 0;
        c = comma + 1;
    }
    // Compared as a whole word, unlike the prefix test in ResolveFigureTrigger, which sees the
    // text before it is split.
    if (!SameNoCase(words[0], "ProjType", 0)) return nullptr;
    const uint32_t group = count >= 2 ? String_Hash(words[1], 1, 1) : 0;
    const uint32_t item = count >= 3 ? String_Hash(words[2], 1, 1) : 0;
    return Projectile_FireFromFrame(w->launcher, w->launcherId, group, item, frame, kart->body);
}

void Truck_WeaponAnimTrigger(AnimController* controller, const char* typeName, Frame* target, uint32_t event, float,
                             float)
{
    // End events belong to the figure's own trigger handling.
    if (event != kAnimEventStart || !controller) return;
    // The user data is the kart, set when the figure was loaded. Every figure that can carry these
    // triggers needs it, or the shot has no kart to come from.
    Weapon_FireFromTrigger(static_cast<Object*>(Anim_GetUserData(controller)), typeName, target);
}
// Drops the data without releasing anything, for when the engine has already taken the meshes,
// bodies and sounds. Used while they still exist it would lose them, since Weapon_FreeData then
// finds nothing loaded.
void Weapon_ForgetStale() { g_data = {}; }
