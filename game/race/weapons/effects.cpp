/*
 * Holds and runs the race's visual effects: textures, particle bursts, short light streaks, pooled
 * explosions and the start animations. Effects_Load builds one data block, and the rest reaches it
 * through g_effects, doing nothing or returning a default while none is loaded. Bursts create
 * particles and claim streak slots; Effects_DrawStreaks turns live streaks into lines, so it has
 * to run before Effects_RenderLineBuffer in a frame. Explosions are game objects kept in fixed
 * slots, attached to the scene when started and detached by their own update when their animation
 * ends.
 */
#include "game/race/weapons/effects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/shell/soundlist.h"
#include "engine/core/string.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/linebuffer.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/particle.h"
#include "engine/graphics/sprite3d.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "game/common/gamedata.h"

namespace {

constexpr const char* kConfig = "Configs\\EffectsData.cfg";
// Used until the configuration supplies a StarEquivalent, and whenever no effects are loaded.
constexpr const char* kDefaultStar = "star";
constexpr float kPi = 3.14159265358979f;

// The file's key of each texture slot (slot 1 reads slot 0's key again).
constexpr const char* kTextureKeys[kEffectTextureCount] = {
    "VehicleSmoke",        "VehicleSmoke",       "VehicleFlare",
    "VehicleShadow",       "MissileSmoke",       "MissileFlare",
    "HomingMissileSmoke",  "HomingMissileFlare", "HomingMissileCrosshair",
    "HomingMissileTarget", "MineFizz",           "SparkEffect",
    "DamageSmokeEffect",   "KickupEffect",       "SparkStretchEffect",
    "PickupEffect",        "TokenEffect",        "HeadLight",
    "TailLight",           "SkidMark",
};

// Pickup burst.
constexpr float kPickupOutSpeed = 5.0f;
// Together with the gravity and life below this makes one full arc: the top is reached after 20 /
// 40 = 0.5 s, 5 units up, and after 1 s the particle is back at its starting height as it expires.
constexpr float kPickupUpSpeed = 20.0f;
constexpr float kPickupSize = 2.0f;
constexpr float kPickupLife = 1.0f;
constexpr float kPickupGravity = -40.0f;

// Spark burst.
constexpr int32_t kSparks = 12;
constexpr float kSparkMinSpeed = 4.0f, kSparkMaxSpeed = 12.0f;
constexpr float kSparkLift = 1.5f;
constexpr float kSparkGravity = -49.05f;
constexpr float kSparkBounce = 0.25f;
// A spark lives between 0.6 and 1.0 s, so the glows, at 2 s, outlast all of them.
constexpr float kSparkLife = 0.6f, kSparkLifeSpread = 0.4f;
constexpr float kSparkDeathStreakTime = 0.1f, kSparkDeathStreakIntensity = 0.5f;
constexpr float kGlowLife = 2.0f;
constexpr float kGlowOffset = 0.5f;
constexpr float kBurstStreakTime = 0.15f;

// A machine-gun hit.
constexpr int32_t kHitSparks = 5;
constexpr float kHitSparkSpeed = 5.0f;
constexpr float kHitSparkLife = 1.0f;
constexpr float kHitSparkTurn = 10.0f;

// Explosions.
constexpr float kExplosionVolume = 1.0f;
constexpr uint32_t kExplosionFrequency = 24000;

// Race lifetime: Effects_Load to Effects_Free.
EffectsData* g_effects = nullptr;

GrV3d Add(GrV3d a, GrV3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GrV3d Scale(GrV3d a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// A random unit vector (the zero draw, which has no direction, is redrawn a
// few times and then taken as up).
GrV3d RandomDirection()
{
    for (int32_t tries = 0; tries < 8; ++tries) {
        GrV3d v;
        Maths_RandomVector(&v);
        if (Maths_Vec3Normalize(&v) > 1e-4f) return v;
    }
    return {0.0f, 1.0f, 0.0f};
}

float RandomBetween(float a, float b) { return Maths_RandomRange(a, b); }

// ---- Loading --------------------------------------------------------------------

// The texture reader finds a picture by its name without extension (it
// tries each image format's in turn), so a ".bmp" or ".png" the file names
// is taken off.
void StripImageExtension(char* name)
{
    // Needs more than four characters, so a name that is nothing but an extension is kept.
    // "smoke.bmp" has nine, is tested from index 5 and becomes "smoke".
    const size_t n = std::strlen(name);
    if (n > 4 && (String_FindSubstring(name + n - 4, ".bmp") != nullptr ||
                  String_FindSubstring(name + n - 4, ".png") != nullptr))
        name[n - 4] = '\0';
}

// A name along the image path, else the same name under the data folder
// (where the configuration's names point).
Sprite3d* LoadTexture(const char* name, bool masked, int32_t mode)
{
    // For a masked texture the picture's own name is passed as the mask name too.
    if (Sprite3d* sprite = Sprite3d_LoadSprite(name, masked ? name : nullptr, mode)) return sprite;
    char resolved[kEffectsNameSize + 8];
    std::snprintf(resolved, sizeof resolved, "%s", File_ResolvePath(name, 0));
    return Sprite3d_LoadSprite(resolved, masked ? resolved : nullptr, mode);
}

void LoadTextures(EffectsData* e, ConfigNode* config)
{
    Config_SetSubSection(config, "Sprites");
    char key[kEffectsNameSize + 16];
    char file[kEffectsNameSize];
    for (int32_t slot = 0; slot < kEffectTextureCount; ++slot) {
        std::snprintf(key, sizeof key, "%sFile", kTextureKeys[slot]);
        // A slot without a file name keeps its null texture and mode 0 from the zeroed block.
        if (!Config_GetString(config, key, file, sizeof file) || file[0] == '\0') continue;
        int32_t alpha = 0;
        std::snprintf(key, sizeof key, "%sAlpha", kTextureKeys[slot]);
        // The Alpha value is translated when the key exists; without it the mode is 0.
        const int32_t mode = Config_GetInt(config, key, &alpha) ? Effects_BlendModeForAlpha(alpha) : 0;
        // Has to be decided before the extension is stripped, since the extension is what tells a
        // masked picture.
        const bool masked = String_FindSubstring(file, ".bmp") != nullptr;
        StripImageExtension(file);
        e->textures[slot] = LoadTexture(file, masked, mode);
        e->modes[slot] = mode;
    }
    // Leaves the subsection again, so the caller's next reads do not depend on this one.
    Config_SetSubSection(config, nullptr);
}

void LoadStartAnimations(EffectsData* e, const char* file)
{
    // The frames are made even when there is no file. The scenes then stay null, and
    // Effects_UpdateStartAnim reports such a viewport as finished at once.
    for (int32_t i = 0; i < kEffectsViewports; ++i) e->startFrames[i] = Frame_Create(nullptr);
    if (file[0] == '\0' || e->startFrames[0] == nullptr) return;
    // The file is read once, for the first viewport; the others get instances of that scene under
    // their own frames.
    e->startScenes[0] = Lws_Load(file, e->startFrames[0], 0);
    if (e->startScenes[0] == nullptr) return;
    for (int32_t i = 1; i < kEffectsViewports; ++i)
        if (e->startFrames[i] != nullptr) e->startScenes[i] = Lws_Instantiate(e->startScenes[0], e->startFrames[i]);
}

// ---- Explosions -----------------------------------------------------------------

int32_t ExplosionUpdate(void* subject, void*, uintptr_t value)
{
    auto* object = static_cast<Object*>(subject);
    auto* record = static_cast<EffectsExplosion*>(Object_GetUserData(object));
    if (record == nullptr || !record->playing || value == 0) return 0;
    const float dt = Object_UpdateTime(value);
    // An explosion without an animation has nothing to play out: it is shown
    // until its first update.
    const bool animated = object->scene != nullptr || object->anim != nullptr;
    if (!animated || Object_AdvanceAnim(object, dt)) {
        record->playing = 0;
        // Frees the slot for Effects_StartExplosion. The object itself lives on, detached from the
        // scene, and is used again.
        if (g_effects != nullptr && g_effects->explosions != nullptr) g_effects->explosions->used[record->slot] = 0;
        Frame_SetParent(object->frame, nullptr);
    }
    return 0;
}

// An explosion object destroyed by anyone (the race's pool going, say)
// leaves its slot for good rather than leaving a dangling pointer behind.
int32_t ExplosionDestructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* record = static_cast<EffectsExplosion*>(Object_GetUserData(object));
    if (record == nullptr || g_effects == nullptr || g_effects->explosions == nullptr) return 0;
    EffectsExplosionPool* pool = g_effects->explosions;
    // The slot is given up only if it still holds this object, so an object that no longer belongs
    // to it cannot clear another's entry.
    if (pool->objects[record->slot] == object) {
        pool->objects[record->slot] = nullptr;
        pool->used[record->slot] = 1; // never handed out again
        if (pool->templateObject == object) pool->templateObject = nullptr;
    }
    // Takes the explosion out of the count made by Effects_CountExplosions.
    record->playing = 0;
    Object_SetUserData(object, nullptr);
    return 0;
}

// Puts an object into its slot, idle and out of the scene. These callbacks replace the ones it
// came with, and its user data points into the pool, so the object must be detached from the pool
// before the pool is freed.
void Adopt(EffectsExplosionPool* pool, int32_t slot, Object* object)
{
    pool->objects[slot] = object;
    if (object == nullptr) {
        pool->used[slot] = 1; // a slot without an object is never free
        return;
    }
    pool->records[slot] = {slot, 0};
    pool->used[slot] = 0;
    object->update = ExplosionUpdate;
    object->destructor = ExplosionDestructor;
    Object_SetUserData(object, &pool->records[slot]);
    Frame_SetParent(object->frame, nullptr);
}

EffectsExplosionPool* LoadExplosions(const char* file, ObjectList* objects)
{
    auto* pool = static_cast<EffectsExplosionPool*>(Mem_CallocAligned(sizeof(EffectsExplosionPool), 16));
    if (pool == nullptr) return nullptr;
    std::snprintf(pool->file, sizeof pool->file, "%s", file);
    // Slots start out taken and are opened by Adopt one by one. If the definition cannot be
    // loaded, the pool is still returned but has no slot to hand out.
    for (int32_t i = 0; i < kEffectsExplosions; ++i) pool->used[i] = 1;
    Object* templateObject = file[0] != '\0' ? Object_LoadDefinition(file, nullptr, objects) : nullptr;
    if (templateObject == nullptr) return pool;
    pool->templateObject = templateObject;
    Adopt(pool, 0, templateObject);
    for (int32_t i = 1; i < kEffectsExplosions; ++i)
        Adopt(pool, i, Object_Instantiate(nullptr, templateObject, 0, nullptr, objects));
    return pool;
}

void FreeExplosions(EffectsExplosionPool* pool)
{
    // The clones first, the template last: clones hold its shared values.
    for (int32_t i = kEffectsExplosions - 1; i >= 0; --i) {
        Object* object = pool->objects[i];
        if (object == nullptr) continue;
        pool->objects[i] = nullptr;
        // With the destructor and user data cleared first, destroying the object does not call
        // back into the pool being taken apart.
        object->destructor = nullptr;
        Object_SetUserData(object, nullptr);
        Object_Destroy(object);
    }
    Mem_Free(pool);
}

// ---- Sparks -----------------------------------------------------------------------

int32_t SparkBounce(Particle* particle, float, float groundHeight, float, void*)
{
    // Only a falling spark is turned round, keeping a quarter of its speed: falling at 8 it rises
    // at 2. Sideways speed is untouched, and the height is set back to the ground.
    if (particle->velocity.y < 0.0f) particle->velocity.y = -particle->velocity.y * kSparkBounce;
    particle->position.y = groundHeight;
    return 0;
}

// A spark whose life ends in this step leaves a streak where it last moved.
// The particle step ages a particle after asking this, by the frame time
// the streaks were last drawn with (the race runs both every frame).
int32_t SparkEnd(Particle* particle, void*)
{
    // With a frame time of 0.016 s, a spark with 0.01 s left gets its streak now, while one with
    // 0.02 s left waits for the next step. The time is 0 until Effects_DrawStreaks has run once.
    const float step = g_effects != nullptr ? g_effects->frameTime : 0.0f;
    if (particle->remaining <= step)
        Effects_AddStreak(kSparkDeathStreakTime, kSparkDeathStreakIntensity, &particle->previousPosition,
                          &particle->position);
    return 0;
}

} // namespace

// Alphas 1, 2 and 3 become modes 2, 0 and 1, and 4 to 7 become one less, so 4 gives 3. Values
// outside 1 to 7 pass through unchanged.
int32_t Effects_BlendModeForAlpha(int32_t alpha)
{
    constexpr int32_t kModes[7] = {2, 0, 1, 3, 4, 5, 6};
    return alpha >= 1 && alpha <= 7 ? kModes[alpha - 1] : alpha;
}

EffectsData* Effects_Load(ObjectList* pool)
{
    // Loading again replaces the earlier block instead of leaking it.
    Effects_Free();
    auto* e = static_cast<EffectsData*>(Mem_CallocAligned(sizeof(EffectsData), 16));
    if (e == nullptr) return nullptr;
    g_effects = e;
    std::snprintf(e->starEquivalent, sizeof e->starEquivalent, "%s", kDefaultStar);
    // Unit directions in the ground plane, 22.5 degrees apart: entry 0 points along z and entry 4
    // along x.
    for (int32_t i = 0; i < kEffectsRingSize; ++i) {
        const float angle = static_cast<float>(i) * kPi / 8.0f;
        e->ring[i] = {std::sin(angle), 0.0f, std::cos(angle)};
    }

    // Both names stay empty when the file or the key is missing, and the loaders take an empty
    // name as nothing to load.
    char explosionFile[kEffectsNameSize] = "";
    char startFile[kEffectsNameSize] = "";
    if (ConfigNode* config = Config_Load(kConfig)) {
        Config_SetSection(config, "EffectsData");
        LoadTextures(e, config);
        Config_SetSubSection(config, "Explosion");
        Config_GetString(config, "ExplosionFile", explosionFile, sizeof explosionFile);
        Config_SetSubSection(config, "StartAnim");
        Config_GetString(config, "StartAnimFile", startFile, sizeof startFile);
        Config_SetSubSection(config, "PickupEffects");
        e->lines = LineBuffer_Create(kEffectsLines, kEffectsLines);
        Config_SetSubSection(config, nullptr);
        char star[kEffectsNameSize];
        if (Config_GetString(config, "StarEquivalent", star, sizeof star) && star[0] != '\0')
            std::snprintf(e->starEquivalent, sizeof e->starEquivalent, "%s", star);
        Config_GetInt(config, "NumberToDrop", &e->numberToDrop);
        Config_Close(config);
    }
    // Covers a missing configuration file, so lines and streaks work without one.
    if (e->lines == nullptr) e->lines = LineBuffer_Create(kEffectsLines, kEffectsLines);
    // Additive lines brighten what is behind them, which is why Effects_DrawStreaks can fade a
    // streak by darkening its colour.
    if (e->lines != nullptr) LineBuffer_SetAdditive(e->lines, 1);

    LoadStartAnimations(e, startFile);
    // With damage switched off or no object pool there are no explosions, and
    // Effects_StartExplosion then returns null.
    if (Game_GetUseDamage() && pool != nullptr) e->explosions = LoadExplosions(explosionFile, pool);
    return e;
}

// Does nothing when no block is loaded. The global is cleared before the block is freed, so it
// does not point at freed memory.
void Effects_Free()
{
    EffectsData* e = g_effects;
    if (e == nullptr) return;
    if (e->explosions != nullptr) FreeExplosions(e->explosions);
    e->explosions = nullptr;
    for (Sprite3d*& texture : e->textures) Sprite3d_Release(&texture);
    for (int32_t i = 0; i < kEffectsViewports; ++i) {
        Lws_Destroy(&e->startScenes[i]);
        Frame_Destroy(&e->startFrames[i]);
    }
    LineBuffer_Destroy(e->lines);
    g_effects = nullptr;
    Mem_Free(e);
}

// Frees the data block, the explosion pool's memory and the line buffer, but leaves the textures,
// scenes, frames and explosion objects alone. Effects_Free would follow those pointers, so it is
// not a substitute here.
void Effects_ForgetStale()
{
    EffectsData* e = g_effects;
    if (e == nullptr) return;
    Mem_Free(e->explosions);
    LineBuffer_Destroy(e->lines);
    g_effects = nullptr;
    Mem_Free(e);
}

EffectsData* Effects_Get() { return g_effects; }

// The result is null for a slot out of range and also for one whose texture was not configured or
// not loaded.
Sprite3d* Effects_GetTexture(int32_t slot)
{
    if (g_effects == nullptr || slot < 0 || slot >= kEffectTextureCount) return nullptr;
    return g_effects->textures[slot];
}

// Compares the exact key, case included and without the "File" ending. "VehicleSmoke" belongs to
// slots 0 and 1, and the first one answers.
Sprite3d* Effects_FindTexture(const char* name)
{
    if (name == nullptr) return nullptr;
    for (int32_t slot = 0; slot < kEffectTextureCount; ++slot)
        if (std::strcmp(kTextureKeys[slot], name) == 0) return Effects_GetTexture(slot);
    return nullptr;
}

// The pointer leads into the data block when one is loaded, so it must not be kept past
// Effects_Free.
const char* Effects_GetStarEquivalent() { return g_effects != nullptr ? g_effects->starEquivalent : kDefaultStar; }
int32_t Effects_GetNumberToDrop() { return g_effects != nullptr ? g_effects->numberToDrop : 0; }
LineBuffer* Effects_GetLineBuffer() { return g_effects != nullptr ? g_effects->lines : nullptr; }

// Call this after Effects_Load: without a block the value is dropped, and a new block starts with
// group 0.
void Effects_SetSoundGroup(uint32_t group)
{
    if (g_effects != nullptr) g_effects->soundGroup = group;
}

// ---- Bursts -----------------------------------------------------------------------

void Effects_PickupBurst(const GrV3d* position, float r, float g, float b, float a)
{
    if (g_effects == nullptr || position == nullptr) return;
    Sprite3d* texture = g_effects->textures[kEffectToken];
    const GrV3d gravity{0.0f, kPickupGravity, 0.0f};
    // One particle per ring direction, starting one unit out from the centre and moving 5 outwards
    // and 20 up.
    for (const GrV3d& d : g_effects->ring) {
        const GrV3d at = Add(*position, d);
        const GrV3d velocity{kPickupOutSpeed * d.x, kPickupUpSpeed, kPickupOutSpeed * d.z};
        // Drawing before the creation can fail keeps the number of random values used the same
        // whether or not there is room for the particle.
        const float turn = RandomBetween(0.0f, 360.0f); // drawn even when the pool is full
        Particle* p =
            Particle_Create(nullptr, texture, &at, &velocity, {kPickupSize, kPickupSize}, r, g, b, a, kPickupLife);
        if (p == nullptr) continue; // the particle limit
        Particle_SetAcceleration(p, &gravity);
        Particle_SetRotation(p, turn);
        Particle_SetStreak(p, 1);
    }
}

void Effects_SparkBurst(Object*, const GrV3d* point)
{
    if (g_effects == nullptr || point == nullptr) return;
    Sprite3d* texture = g_effects->textures[kEffectSpark];
    const GrV3d gravity{0.0f, kSparkGravity, 0.0f};
    for (int32_t i = 0; i < kSparks; ++i) {
        GrV3d direction = RandomDirection();
        // Folds downward directions up, so sparks leave the surface instead of entering it. The
        // result is no longer of unit length, which also stretches the glow and streak offsets
        // below.
        direction.y = std::fabs(direction.y) * kSparkLift;
        const GrV3d velocity = Scale(direction, RandomBetween(kSparkMinSpeed, kSparkMaxSpeed));
        // Starts slightly above the hit point, because the point's own height serves as the
        // spark's ground further down.
        const GrV3d start{point->x, point->y + RandomBetween(0.05f, 0.1f), point->z};
        // One draw sets both size and brightness, so smaller sparks are also dimmer; green and
        // blue are cut to give a warm tint.
        const float s = RandomBetween(0.75f, 1.0f);
        const float life = kSparkLife + RandomBetween(0.0f, kSparkLifeSpread);
        const float turn = RandomBetween(0.0f, 360.0f); // drawn even when the pool is full
        const float spin = RandomBetween(-360.0f, 360.0f);
        Particle* spark =
            Particle_Create(nullptr, texture, &start, &velocity, {s, s}, s, s * 0.9f, s * 0.65f, 1.0f, life);
        if (spark != nullptr) {
            Particle_SetRotation(spark, turn);
            Particle_SetRotationSpeed(spark, spin);
            Particle_SetAcceleration(spark, &gravity);
            // The bounce height is that of the hit point, not of the track under the spark, so on
            // a slope the sparks bounce on a level plane.
            Particle_SetGroundCallback(spark, point->y, SparkBounce, nullptr);
            Particle_SetUpdateCallback(spark, SparkEnd, nullptr);
        }

        // The glow gets no velocity and stays beside the hit point while the sparks fly off.
        const GrV3d glowAt = Add(*point, Scale(direction, kGlowOffset));
        const float glow = RandomBetween(0.25f, 0.5f);
        Particle_Create(nullptr, texture, &glowAt, nullptr, {glow, glow}, s, s * 0.9f, s * 0.65f, 1.0f, kGlowLife);

        // The two ranges do not overlap, so the streak starts nearer the hit point than it ends
        // and has some length.
        const GrV3d from = Add(*point, Scale(direction, RandomBetween(0.0f, 0.15f)));
        const GrV3d to = Add(*point, Scale(direction, RandomBetween(0.5f, 1.0f)));
        Effects_AddStreak(kBurstStreakTime, RandomBetween(0.25f, 0.5f), &from, &to);
    }
}

void Effects_HitSparks(Object*, const GrV3d* point)
{
    if (g_effects == nullptr || point == nullptr) return;
    Sprite3d* texture = g_effects->textures[kEffectSpark];
    for (int32_t i = 0; i < kHitSparks; ++i) {
        // Each axis is drawn separately, so speeds differ by direction and reach about 8.7 towards
        // a corner. No acceleration is set, so these sparks fly straight.
        const GrV3d velocity{RandomBetween(-kHitSparkSpeed, kHitSparkSpeed),
                             RandomBetween(-kHitSparkSpeed, kHitSparkSpeed),
                             RandomBetween(-kHitSparkSpeed, kHitSparkSpeed)};
        const float turn = RandomBetween(0.0f, kHitSparkTurn); // drawn even when the pool is full
        Particle* p =
            Particle_Create(nullptr, texture, point, &velocity, {1.0f, 1.0f}, 1.0f, 1.0f, 0.0f, 0.75f, kHitSparkLife);
        if (p == nullptr) continue; // the particle limit
        Particle_SetRotation(p, turn);
        Particle_SetStreak(p, 1);
    }
}

// ---- Streaks and the line buffer -------------------------------------------------

EffectsStreak* Effects_AddStreak(float time, float intensity, const GrV3d* start, const GrV3d* end)
{
    // The negated test refuses a time that is not a number as well as zero and negative ones.
    if (g_effects == nullptr || start == nullptr || end == nullptr || !(time > 0.0f)) return nullptr;
    for (EffectsStreak& s : g_effects->streaks) {
        // A time of 0 marks a free slot, as in the zeroed block. The returned pointer names a slot
        // that a later streak may take over once this one has run out.
        if (s.time > 0.0f) continue;
        s = {time, intensity, *start, *end};
        return &s;
    }
    // With all slots busy the new streak is dropped and the running ones are left to finish.
    return nullptr;
}

void Effects_DrawStreaks(float dt)
{
    if (g_effects == nullptr) return;
    // Kept for SparkEnd, which needs the frame time to tell whether a spark dies in the coming
    // step.
    g_effects->frameTime = dt;
    for (EffectsStreak& s : g_effects->streaks) {
        if (!(s.time > 0.0f)) continue;
        // Brightness falls with the time left and is capped at 1. A spark's death streak, 0.1 s at
        // intensity 0.5, starts at 0.1 x 10 x 0.5 = 0.5 and fades to nothing.
        const float b = std::min(s.time * 10.0f * s.intensity, 1.0f);
        const float colour[4] = {255.0f * b, 230.0f * b, 180.0f * b, 255.0f};
        if (g_effects->lines != nullptr)
            LineBuffer_AddLine(g_effects->lines, &s.start, &s.end, colour, colour, kLineBufferDepthTested);
        // Lowered after drawing, so even a streak shorter than a frame is shown once. Stopping at
        // exactly 0 is what frees the slot.
        s.time = std::max(s.time - dt, 0.0f);
    }
}

void Effects_RenderLineBuffer()
{
    if (g_effects == nullptr || g_effects->lines == nullptr) return;
    // Visible just for this render call and hidden again afterwards.
    LineBuffer_SetVisible(g_effects->lines, 1);
    LineBuffer_Render(g_effects->lines);
    LineBuffer_SetVisible(g_effects->lines, 0);
}

// ---- Explosions -------------------------------------------------------------------

Object* Effects_StartExplosion(const GrV3d* position, const GrV3d* up, const GrV3d* forward)
{
    if (g_effects == nullptr || g_effects->explosions == nullptr) return nullptr;
    EffectsExplosionPool* pool = g_effects->explosions;
    for (int32_t i = 0; i < kEffectsExplosions; ++i) {
        // Takes the first free slot. When none is free the request is dropped with null, and
        // running explosions are not cut short.
        if (pool->used[i] || pool->objects[i] == nullptr) continue;
        Object* object = pool->objects[i];
        pool->used[i] = 1;
        pool->records[i].playing = 1;
        // Attaching the frame to the root puts the object into the scene; ExplosionUpdate undoes
        // this at the end.
        Frame_SetParent(object->frame, Object_GetRootFrame());
        Object_SetTransform(object, position, up, forward);
        // The object may have played before and then stands at the end of its animation, so it is
        // rewound.
        Object_SetAnimTime(object, 0.0f);
        SoundList_Play("explosion", g_effects->soundGroup, 0, kExplosionVolume, kExplosionFrequency, 0.0f,
                       object->frame);
        return object;
    }
    return nullptr;
}

int32_t Effects_CountExplosions()
{
    if (g_effects == nullptr || g_effects->explosions == nullptr) return 0;
    int32_t n = 0;
    // Counts the playing records and not the used marks, since those are also set for slots that
    // have no object.
    for (const EffectsExplosion& r : g_effects->explosions->records) n += r.playing ? 1 : 0;
    return n;
}

// ---- Start animations -------------------------------------------------------------

int32_t Effects_UpdateStartAnim(int32_t i, Frame* parent, float dt)
{
    if (g_effects == nullptr || i < 0 || i >= kEffectsViewports) return 1;
    LwsScene* scene = g_effects->startScenes[i];
    Frame* frame = g_effects->startFrames[i];
    if (scene == nullptr || frame == nullptr) return 1; // nothing to wait for
    if (Frame_GetParent(frame) != parent) Frame_SetParent(frame, parent);
    // Gives 0 while the animation runs and 1 once it has ended. The end also detaches and rewinds
    // it, so a caller that goes on after a 1 starts it over.
    if (!Lws_Advance(scene, dt)) return 0;
    Frame_SetParent(frame, nullptr);
    Lws_SetTime(scene, 0.0f);
    return 1;
}

// After the animation has finished and been rewound this reads the full length again, so 0 is no
// reliable sign of the end.
float Effects_GetStartAnimLeft(int32_t i)
{
    if (g_effects == nullptr || i < 0 || i >= kEffectsViewports) return 0.0f;
    LwsScene* scene = g_effects->startScenes[i];
    if (scene == nullptr || g_effects->startFrames[i] == nullptr) return 0.0f;
    return std::max(Lws_GetLength(scene) - Lws_GetTime(scene), 0.0f);
}

// Leaves the scene's time alone, so the animation can be shown without being started.
void Effects_AttachStartAnim(int32_t i, Frame* parent)
{
    if (g_effects == nullptr || i < 0 || i >= kEffectsViewports || g_effects->startFrames[i] == nullptr) return;
    if (Frame_GetParent(g_effects->startFrames[i]) != parent) Frame_SetParent(g_effects->startFrames[i], parent);
}

void Effects_ShowStartAnim(int32_t i, Frame* parent)
{
    if (g_effects == nullptr) return;
    // The other viewports' frames are detached first, so one animation shows at a time. An index
    // out of range hides them all and attaches none.
    for (int32_t j = 0; j < kEffectsViewports; ++j)
        if (j != i && g_effects->startFrames[j] != nullptr) Frame_SetParent(g_effects->startFrames[j], nullptr);
    Effects_AttachStartAnim(i, parent);
}

// Rewinds the start animations and nothing else: frames stay where they are attached, and live
// streaks and explosions run on.
void Effects_Restart()
{
    if (g_effects == nullptr) return;
    for (LwsScene* scene : g_effects->startScenes)
        if (scene != nullptr) Lws_SetTime(scene, 0.0f);
}
