/*
 * Simulates rain and snow around a camera, with wind, lightning, splashes, sound and a screen
 * overlay. Weather_Load reads the types from the configuration; each Weather_Update then moves the
 * transition on, emits particles, and updates wind, lightning and particles, while Weather_Render
 * draws the lines collected on the way, the splashes and the overlays. A change of type blends
 * from the previous slot to the current one, sharing out emission, volume and overlay strength
 * between them. The first state loaded leads: it picks new weather at random, and the other states
 * copy its type. Slot 0 is clear weather and has no settings of its own.
 */
#include "game/race/hud/weather.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/shell/sound.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/linebuffer.h"
#include "engine/graphics/sprite.h"
#include "engine/graphics/sprite3d.h"
#include "game/race/hud/drawlog.h"

namespace {

constexpr const char* kConfig = "Configs\\Weather.cfg";
// Section names in the configuration. Slot 0 is clear, so the name of slot i is at index i - 1.
constexpr const char* kTypeNames[WEATHER_SLOTS - 1] = {"WeatherType_Rain_Drizzle", "WeatherType_Rain_Shower",
                                                       "WeatherType_Rain_Heavy",   "WeatherType_Snow_Light",
                                                       "WeatherType_Snow_Shower",  "WeatherType_Snow_Blizzard"};
// Shortest time between two shifts of a particle's trail.
constexpr float kTrailStep = 1.0f / 30.0f;

// The leading state (process lifetime of the states).
WeatherState* g_leading = nullptr;
bool g_reported = false;

float Random(float a, float b) { return Maths_RandomRange(a, b); }

// A random unit vector scaled per axis.
void RandomScaled(const float extents[3], float out[3])
{
    GrV3d v;
    Maths_RandomVector(&v);
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero-length vector gives zero instead of a division by zero. After normalising, no
    // component can exceed the extent of its axis.
    const float k = len > 0.0f ? 1.0f / len : 0.0f;
    out[0] = v.x * k * extents[0];
    out[1] = v.y * k * extents[1];
    out[2] = v.z * k * extents[2];
}

bool ReadVector(ConfigNode* cfg, const char* key, float out[3])
{
    float v[3];
    // On failure the output is left as it was, so a missing key keeps the zeros from allocation.
    if (!Config_GetVector3(cfg, key, v)) return false;
    std::memcpy(out, v, sizeof v);
    return true;
}

void ReadType(ConfigNode* cfg, WeatherType* t)
{
    const char* name = t->name;
    // A type without a section keeps present at 0, and Type then returns null for it, so it
    // behaves like clear weather.
    if (Config_FindNode(cfg, name) == nullptr) return;
    Config_SetSection(cfg, name);
    t->present = 1;
    Config_GetFloat(cfg, "BirthFactor", &t->birthFactor);
    Config_GetFloat(cfg, "GeneratorSize", &t->generatorSize);
    Config_GetFloat(cfg, "GeneratorHeight", &t->generatorHeight);
    Config_GetFloat(cfg, "ParticleLife", &t->particleLife);
    ReadVector(cfg, "WindForceExtents", t->windExtents);
    Config_GetFloat(cfg, "WindSpeedChange", &t->windSpeedChange);
    ReadVector(cfg, "ConstantForce", t->constantForce);
    ReadVector(cfg, "RandomForceExtents", t->randomExtents);
    Config_GetFloat(cfg, "RandomSpeed", &t->randomSpeed);
    // Three points unless configured. The clamp matters twice: the count bounds the index into
    // each particle's trail and is a divisor in the fade, so it must be at least 1.
    t->trailCount = 3;
    Config_GetInt(cfg, "TrailCount", &t->trailCount);
    t->trailCount = std::clamp(t->trailCount, 1, WEATHER_MAX_TRAIL);
    t->birthFactor = std::max(t->birthFactor, 0.0f);
    // Must not be negative: it is used as the half-width of the birth box, and the default hit
    // radius below is derived from it.
    t->generatorSize = std::max(t->generatorSize, 0.0f);
    char file[256];
    if (Config_GetString(cfg, "Sprite", file, sizeof file)) t->sprite = Sprite3d_LoadSprite(file, nullptr, 0);
    if (Config_GetString(cfg, "HitSprite", file, sizeof file)) t->hitSprite = Sprite3d_LoadSprite(file, nullptr, 0);
    t->hitRadius = t->generatorSize * 0.5f;
    Config_GetFloat(cfg, "HitRadius", &t->hitRadius);
    float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Configured from 0 to 255 and stored from 0 to 1; without the key the colour stays zero.
    if (Config_GetInt4(cfg, "OverlayColour", colour))
        for (int32_t i = 0; i < 4; ++i) t->overlayColour[i] = std::clamp(colour[i], 0.0f, 255.0f) / 255.0f;
    char style[32] = "";
    Config_GetString(cfg, "OverlayStyle", style, sizeof style);
    // A missing or unknown style falls back to alpha blending.
    t->overlayStyle = strcasecmp(style, "Additive") == 0      ? kSpriteModeAdd
                      : strcasecmp(style, "Subtractive") == 0 ? kSpriteModeDarken
                                                              : kSpriteModeAlpha;
    t->overlay = Sprite_Create();
    Sprite_SetMode(t->overlay, t->overlayStyle);
    if (Config_GetString(cfg, "Sound", file, sizeof file)) t->sound = Sound_Load(file, 0);
    int32_t lightning = 0;
    if (Config_GetBool(cfg, "Lightning", &lightning)) t->lightning = lightning;
    if (Config_GetString(cfg, "LightningSound", file, sizeof file)) {
        // A percent sign marks a numbered series; otherwise the text is the name of a single
        // sound.
        if (std::strchr(file, '%') != nullptr) {
            for (int32_t i = 1; i <= WEATHER_THUNDER_SOUNDS; ++i) {
                char name[300];
                // The name is a printf pattern of the data ("Thunder%d.wav").
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                std::snprintf(name, sizeof name, file, i);
#pragma GCC diagnostic pop
                SoundBuffer* s = Sound_Load(name, 0);
                // The first number that fails to load ends the series: with files 1, 2 and 4
                // present, two sounds are kept. The list therefore has no gaps and thunderCount is
                // its exact length.
                if (s == nullptr) break;
                t->thunder[t->thunderCount++] = s;
            }
        } else if (SoundBuffer* s = Sound_Load(file, 0)) {
            t->thunder[t->thunderCount++] = s;
        }
    }
    // Undoes the section choice made above before the next type is looked up.
    Config_SetSection(cfg, nullptr);
}

void FreeType(WeatherType* t)
{
    Sprite3d_Release(&t->sprite);
    Sprite3d_Release(&t->hitSprite);
    Sprite_Destroy(&t->overlay);
    // The playing instance goes before the sound it was started from.
    if (t->playing != nullptr) Sound_Destroy(&t->playing);
    if (t->sound != nullptr) Sound_Destroy(&t->sound);
    for (int32_t i = 0; i < t->thunderCount; ++i) Sound_Destroy(&t->thunder[i]);
}

// Accepts slot 0, clear weather, which Type below turns into null.
bool Valid(int32_t type) { return type >= 0 && type < WEATHER_SLOTS; }

WeatherType* Type(WeatherState* s, int32_t type)
{
    // Null stands for clear weather, an unconfigured type and an index out of range alike, so
    // callers need one test for "nothing to do".
    return type > 0 && type < WEATHER_SLOTS && s->types[type].present ? &s->types[type] : nullptr;
}

void SetVolume(WeatherType* t, float volume)
{
    if (t != nullptr && t->playing != nullptr) Sound_SetVolume(t->playing, volume);
}

// A camera-space point of the birth box taken into world space.
void Birth(WeatherState* s, int32_t type)
{
    WeatherType* t = Type(s, type);
    // A full pool drops the birth silently.
    if (t == nullptr || s->live >= WEATHER_MAX_PARTICLES) return;
    WeatherParticle& p = s->particles[s->live++];
    std::memset(&p, 0, sizeof p);
    p.type = type;
    const float g = t->generatorSize;
    const float x = Random(-g, g);
    // The box is shifted by three quarters of its half-width: with g = 4, x runs from -4 to 4 and
    // z from -1 to 7.
    const float z = Random(-g, g) + 0.75f * g;
    const float flat = std::sqrt(x * x + z * z);
    // Points further out start higher: x = 3 and z = 4 give a flat distance of 5 and a height of
    // generatorHeight + 2.5. Without a camera the local point is used as the world position.
    GrV3d local{x, t->generatorHeight + 0.5f * flat, z}, world = local;
    if (s->camera != nullptr) Frame_TransformPointToWorld(s->camera, &world, &local);
    p.position[0] = world.x;
    p.position[1] = world.y;
    p.position[2] = world.z;
    // All trail points start at the birth position, so the streak has no length at first and no
    // line is drawn from stale coordinates.
    for (auto& point : p.trail) std::memcpy(point, p.position, sizeof point);
    p.radius = std::min(flat, g);
    // With all extents zero the force stays at the zero set by the memset.
    if (t->randomExtents[0] != 0.0f || t->randomExtents[1] != 0.0f || t->randomExtents[2] != 0.0f) {
        RandomScaled(t->randomExtents, p.randomForce);
        p.randomTimer = Random(0.5f * t->randomSpeed, t->randomSpeed);
    }
}

void Emit(WeatherState* s, int32_t type, float n, float share)
{
    const WeatherType* t = Type(s, type);
    if (t == nullptr || share <= 0.0f) return;
    // Between a tenth and the whole of the share is drawn at random: 250 units at full share with
    // a birth factor of 2 give 50 to 500 particles.
    const float count = Random(0.1f * n * share, n * share) * t->birthFactor;
    s->emitted += count;
    // The fraction is cut off and not carried to the next update, while the emitted total above
    // keeps it. The loop also ends when the pool is full.
    for (int32_t i = 0; i < static_cast<int32_t>(count) && s->live < WEATHER_MAX_PARTICLES; ++i) Birth(s, type);
}

void UpdateWind(WeatherState* s, float dt)
{
    WeatherType* t = Type(s, s->current);
    if (t == nullptr) return;
    // windSpeedChange is used both as the easing rate and as the period of new targets. At 4 with
    // dt = 0.05 the wind moves 2 percent of the way to its target in this update, and a new target
    // comes every 2 to 4 seconds. The clamp keeps a long frame from overshooting.
    const float f = std::clamp(dt * t->windSpeedChange * 0.1f, 0.0f, 1.0f);
    // The wind belongs to the state and the target to the type, so after a change of weather the
    // wind eases over from its old value.
    for (int32_t i = 0; i < 3; ++i) s->wind[i] = Maths_Lerp(s->wind[i], t->windTarget[i], f);
    t->windTimer -= dt;
    if (t->windTimer <= 0.0f) {
        t->windTimer = Random(0.5f * t->windSpeedChange, t->windSpeedChange);
        RandomScaled(t->windExtents, t->windTarget);
    }
}

void UpdateLightning(WeatherState* s, float dt)
{
    WeatherType* t = Type(s, s->current);
    if (t == nullptr || !t->lightning) return;
    t->lightningTimer -= dt;
    if (t->lightningTimer <= 0.0f) {
        // The next try comes 0.1 to 5.1 seconds later, and the draw below makes about half of the
        // tries a flash.
        t->lightningTimer = Random(0.1f, 5.1f);
        if (static_cast<int32_t>(Random(0.0f, 2.0f)) == 0) t->flash = 1.0f;
    }
    // The flash is exactly 1 in the update that sets it, and the fade below then lowers it as time
    // passes, so thunder starts together with the flash.
    if (t->flash == 1.0f && t->thunderCount > 0) {
        // The minimum covers a draw equal to the upper bound, which would index one past the last
        // sound.
        const int32_t i =
            std::min(static_cast<int32_t>(Random(0.0f, static_cast<float>(t->thunderCount))), t->thunderCount - 1);
        if (SoundBuffer* instance = Sound_PlayDuplicate(t->thunder[i], nullptr)) Sound_SetVolume(instance, 0.7f);
    }
    // A full flash fades out in a fifth of a second.
    t->flash = std::max(t->flash - dt * 5.0f, 0.0f);
}

void Splash(WeatherState* s, const WeatherType& t, const float reference[3])
{
    for (WeatherSplash& sp : s->splashes) {
        // A slot is free once its life has run out; with all slots in use the splash is skipped.
        if (sp.life > 0.0f) continue;
        const float r = 2.0f * t.hitRadius;
        // Splashes are scattered around the reference point, not placed where the particle came
        // down.
        const float dx = Random(-r, r), dz = Random(-r, r);
        sp.position[0] = reference[0] + dx;
        sp.position[1] = reference[1] + 0.125f;
        sp.position[2] = reference[2] + dz;
        const float d2 = dx * dx + dz * dz;
        // Brightest, at 0.5, over the reference point and falling to 0 at distance r: halfway out
        // it is (1 - 0.25) * 0.5 = 0.375. The corners of the square lie beyond r and are held at
        // 0.
        sp.grey = r > 0.0f ? std::max(1.0f - d2 / (r * r), 0.0f) * 0.5f : 0.0f;
        sp.life = Random(2.0f, 5.0f);
        return;
    }
}

// Moves, ages and draws every particle; the dead are swapped out.
void UpdateParticles(WeatherState* s, const float reference[3], float dt)
{
    // The index does not advance after a removal, because the last particle has been moved into
    // this slot and still needs its own update. The order of particles is therefore not kept.
    for (int32_t i = 0; i < s->live;) {
        WeatherParticle& p = s->particles[i];
        const WeatherType* t = Type(s, p.type);
        bool dead = t == nullptr;
        if (!dead) {
            p.randomTimer -= dt;
            if (p.randomTimer <= 0.0f && t->randomSpeed > 0.0f) {
                RandomScaled(t->randomExtents, p.randomForce);
                p.randomTimer = Random(0.5f * t->randomSpeed, t->randomSpeed);
            }
            // The forces act as velocities and nothing is accumulated: wind 1, constant -9 and
            // random 0.5 move the particle by -7.5 * dt on that axis.
            for (int32_t k = 0; k < 3; ++k) p.position[k] += (s->wind[k] + t->constantForce[k] + p.randomForce[k]) * dt;
            p.trailTimer += dt;
            if (p.trailTimer >= kTrailStep) {
                p.trailTimer = 0.0f;
                // Copies from the tail towards the head, so that no point is overwritten before it
                // has been passed on.
                for (int32_t k = t->trailCount - 1; k > 0; --k)
                    std::memcpy(p.trail[k], p.trail[k - 1], sizeof p.trail[k]);
            }
            // The head follows the particle in each update, while the older points move up only on
            // a trail step.
            std::memcpy(p.trail[0], p.position, sizeof p.trail[0]);
            // The streak: colour 230 scaled by nearness to the camera, each
            // older segment fainter by 1 / TrailCount.
            if (s->lines != nullptr) {
                const float dx = p.position[0] - s->cameraPosition[0], dy = p.position[1] - s->cameraPosition[1],
                            dz = p.position[2] - s->cameraPosition[2];
                const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
                const float size = t->generatorSize > 0.0f ? t->generatorSize : 1.0f;
                // At a distance of one generatorSize the streak has half its colour, 115, and from
                // twice that distance it is black.
                float c = std::clamp(230.0f * (1.0f - 0.5f * distance / size), 0.0f, 255.0f);
                const float fade = 1.0f - 1.0f / static_cast<float>(t->trailCount);
                // A trail of n points gives n - 1 lines, so a TrailCount of 1 draws none. Each
                // line starts with the colour the one before ended on; with three points the
                // colours near the camera run 230, 153, 102.
                for (int32_t k = 0; k + 1 < t->trailCount; ++k) {
                    const GrV3d a{p.trail[k][0], p.trail[k][1], p.trail[k][2]};
                    const GrV3d b{p.trail[k + 1][0], p.trail[k + 1][1], p.trail[k + 1][2]};
                    const float ca[4] = {c, c, c, c};
                    c *= fade;
                    const float cb[4] = {c, c, c, c};
                    LineBuffer_AddLine(s->lines, &a, &b, ca, cb, kLineBufferDepthTested);
                }
            }
            p.age += dt;
            if (p.age > t->particleLife) dead = true;
            // The ground is a level plane at the reference height. Reaching it ends the particle
            // whatever its age, and leaves a splash if the type has a sprite for one.
            if (p.position[1] <= reference[1]) {
                if (!p.splashed && t->hitSprite != nullptr) Splash(s, *t, reference);
                p.splashed = 1;
                dead = true;
            }
        }
        if (dead)
            s->particles[i] = s->particles[--s->live];
        else
            ++i;
    }
    for (WeatherSplash& sp : s->splashes) sp.life = std::max(sp.life - dt, 0.0f);
}

int32_t RandomConfiguredType(WeatherState* s)
{
    int32_t slots[WEATHER_SLOTS];
    int32_t n = 0;
    // Slot 0 is not a candidate; clear is returned only when no configured type is enabled.
    for (int32_t i = 1; i < WEATHER_SLOTS; ++i)
        if (s->types[i].present && s->enabled[i]) slots[n++] = i;
    if (n == 0) return 0;
    return slots[std::min(static_cast<int32_t>(Random(0.0f, static_cast<float>(n))), n - 1)];
}

void Lead(WeatherState* s, float dt)
{
    // The timer stands still while a transition is running.
    if (s->previous != s->current) return;
    s->changeTimer -= dt;
    if (s->changeTimer > 0.0f) return;
    s->changeTimer = WEATHER_LEAD_PERIOD;
    // One try in five goes ahead, and from clear weather one in three of those, so about one in
    // fifteen. The type drawn may be the current one again.
    if (static_cast<int32_t>(Random(0.0f, 5.0f)) != 0) return;
    if (s->current == 0 && static_cast<int32_t>(Random(0.0f, 3.0f)) != 0) return;
    Weather_SetType(s, RandomConfiguredType(s), Random(20.0f, 60.0f));
}

} // namespace

// Scales with the frame time: 0.02 seconds give 300 units before the cap. The cap keeps a long
// frame from flooding the pool, and a negative time counts as zero.
float Weather_EmissionUnits(float dt) { return std::min(std::max(dt, 0.0f) * 60.0f * 250.0f, WEATHER_MAX_EMISSION); }

/* "Configs\Weather.cfg": the six type sections at the top level, each with
 * BirthFactor, GeneratorSize, GeneratorHeight, ParticleLife,
 * WindForceExtents (x,y,z), WindSpeedChange, ConstantForce, RandomForceExtents,
 * RandomSpeed, TrailCount, Sprite, HitSprite, HitRadius, OverlayColour
 * (r:g:b:a), OverlayStyle, Sound, Lightning, LightningSound.
 */
WeatherState* Weather_Load(Frame* camera)
{
    // The zeroed block matters: absent settings, sprites, sounds and timers are all read as 0 or
    // null later on.
    auto* s = static_cast<WeatherState*>(Mem_CallocAligned(sizeof(WeatherState), 16));
    if (s == nullptr) return nullptr;
    s->particles =
        static_cast<WeatherParticle*>(Mem_CallocAligned(sizeof(WeatherParticle) * WEATHER_MAX_PARTICLES, 16));
    if (s->particles == nullptr) {
        Mem_Free(s);
        return nullptr;
    }
    s->lines = LineBuffer_Create(WEATHER_LINES, 0);
    s->camera = camera;
    // No type yet. The first Weather_Update sees this and starts with clear, unless
    // Weather_SetType was called before it.
    s->current = s->previous = -1;
    s->changeTimer = WEATHER_LEAD_PERIOD;
    for (int32_t& e : s->enabled) e = 1;
    // Names are filled in even without the configuration file, so Weather_FindType still
    // recognises them.
    for (int32_t i = 1; i < WEATHER_SLOTS; ++i)
        std::snprintf(s->types[i].name, sizeof s->types[i].name, "%s", kTypeNames[i - 1]);
    ConfigNode* cfg = Config_Load(kConfig);
    if (cfg == nullptr) {
        if (!g_reported) std::fprintf(stderr, "%s: no \"%s\"; the weather stays clear\n", __func__, kConfig);
        g_reported = true;
    } else {
        for (int32_t i = 1; i < WEATHER_SLOTS; ++i) ReadType(cfg, &s->types[i]);
        Config_Close(cfg);
    }
    // The first state loaded takes the lead. The place is emptied when that state is freed, and
    // the next load fills it.
    if (g_leading == nullptr) g_leading = s;
    return s;
}

void Weather_Free(WeatherState* state)
{
    if (state == nullptr) return;
    // Runs over slot 0 and unconfigured types as well, whose pointers are still null.
    for (WeatherType& t : state->types) FreeType(&t);
    if (state->lines != nullptr) LineBuffer_Destroy(state->lines);
    Mem_Free(state->particles);
    if (g_leading == state) g_leading = nullptr;
    Mem_Free(state);
}

void Weather_ForgetStale(WeatherState* state)
{
    // Unlike Weather_Free, this leaves the types' sprites and sounds alone and just drops the
    // pointers to them.
    if (state == nullptr) return;
    LineBuffer_Destroy(state->lines);
    Mem_Free(state->particles);
    if (g_leading == state) g_leading = nullptr;
    Mem_Free(state);
}

WeatherState* Weather_GetLeading() { return g_leading; }

void Weather_Update(WeatherState* s, const float reference[3], float dt)
{
    if (s == nullptr) return;
    s->dt = dt;
    s->emitted = 0.0f;
    // Taken before the particles are updated, as the streak colours depend on the distance to this
    // position.
    if (s->camera != nullptr) {
        GrV3d c;
        Frame_GetWorldPosition(s->camera, &c);
        s->cameraPosition[0] = c.x;
        s->cameraPosition[1] = c.y;
        s->cameraPosition[2] = c.z;
    }
    // With no type set yet, SetType makes previous and current equal, so clear begins without a
    // transition.
    if (!Valid(s->current)) Weather_SetType(s, 0, Random(20.0f, 60.0f));

    // Transition.
    if (s->previous != s->current) {
        s->transitionLeft -= dt;
        if (s->transitionLeft <= 0.0f) {
            s->transitionLeft = 0.0f;
            // The outgoing sound is kept until the blend is over, then destroyed before previous
            // moves on and the slot is no longer known.
            if (WeatherType* old = Type(s, s->previous); old != nullptr && old->playing != nullptr)
                Sound_Destroy(&old->playing);
            s->previous = s->current;
        }
    }
    // The share of the outgoing type, falling from 1 to 0. With 10 of 40 seconds left it is 0.25:
    // the old type emits a quarter and sounds at 0.125, the new one three quarters at 0.375.
    const float r = s->previous != s->current && s->transitionLength > 0.0f
                        ? std::clamp(s->transitionLeft / s->transitionLength, 0.0f, 1.0f)
                        : 0.0f;

    // Emission.
    const float n = Weather_EmissionUnits(dt);
    if (s->previous != s->current) {
        Emit(s, s->previous, n, r);
        SetVolume(Type(s, s->previous), r * 0.5f);
    }
    Emit(s, s->current, n, 1.0f - r);
    SetVolume(Type(s, s->current), (1.0f - r) * 0.5f);

    UpdateWind(s, dt);
    UpdateLightning(s, dt);
    // Without a reference point the ground is the plane y = 0 around the origin.
    const float ground[3] = {reference != nullptr ? reference[0] : 0.0f, reference != nullptr ? reference[1] : 0.0f,
                             reference != nullptr ? reference[2] : 0.0f};
    UpdateParticles(s, ground, dt);

    // Comes last, so a change chosen here starts counting down in the next update. The other
    // states compare their type with the leader's and take over its transition length.
    if (s == g_leading)
        Lead(s, dt);
    else if (g_leading != nullptr && s->current != g_leading->current)
        Weather_SetType(s, g_leading->current, g_leading->transitionLength);
}

void Weather_SetType(WeatherState* state, int32_t type, float seconds)
{
    // A null state addresses the leader, and through it the states that follow.
    WeatherState* s = state != nullptr ? state : g_leading;
    if (s == nullptr || !Valid(type)) return;
    // A transition already running is not replaced: the requested type is not taken, and the
    // running one is given at least one second to finish.
    if (s->previous != s->current && s->current >= 0) {
        const float left = std::max(s->transitionLeft, 1.0f);
        s->transitionLength = s->transitionLeft = left;
        return;
    }
    // The very first type is both previous and current, so there is nothing to blend from.
    s->previous = s->current < 0 ? type : s->current;
    s->current = type;
    s->transitionLength = s->transitionLeft = std::max(seconds, 0.0f);
    if (WeatherType* t = Type(s, type)) {
        Sprite_SetColour(t->overlay, t->overlayColour[0] * 255.0f, t->overlayColour[1] * 255.0f,
                         t->overlayColour[2] * 255.0f, t->overlayColour[3] * 255.0f);
        Sprite_SetMode(t->overlay, t->overlayStyle);
        if (t->playing != nullptr) Sound_Destroy(&t->playing);
        // The volume is not set here; the next Weather_Update gives the new instance its share.
        if (t->sound != nullptr) Sound_PlayEx(t->sound, &t->playing, nullptr, 1);
    }
}

int32_t Weather_FindType(const WeatherState* state, const char* name)
{
    if (state == nullptr || name == nullptr) return -1;
    // Clear has no section and no stored name, so it is matched here. An unknown name gives -1,
    // which Weather_SetType ignores.
    if (strcasecmp(name, "Clear") == 0) return 0;
    for (int32_t i = 1; i < WEATHER_SLOTS; ++i)
        if (strcasecmp(state->types[i].name, name) == 0) return i;
    return -1;
}

void Weather_EnableType(WeatherState* state, int32_t type, int32_t on)
{
    // Affects the random choice alone; Weather_SetType still accepts a disabled type.
    if (state != nullptr && type >= 0 && type < WEATHER_SLOTS) state->enabled[type] = on != 0;
}

void Weather_Render(WeatherState* s, SubCamera* camera)
{
    if (s == nullptr) return;
    if (s->lines != nullptr) LineBuffer_Render(s->lines);
    for (const WeatherSplash& sp : s->splashes) {
        if (sp.life <= 0.0f) continue;
        const WeatherType* t = Type(s, s->current);
        // Splashes do not record their type, so they are drawn with the current type's sprite, and
        // not at all when it has none.
        if (t == nullptr || t->hitSprite == nullptr) break;
        // The grey value is at most 0.5, so this gives at most 127, used for colour and alpha
        // alike.
        const auto g = static_cast<uint8_t>(std::clamp(sp.grey * 255.0f, 0.0f, 255.0f));
        const GrV3d centre{sp.position[0], sp.position[1], sp.position[2]}, up{0.0f, 1.0f, 0.0f};
        Sprite3d_AddQuad(camera, t->hitSprite, &centre, GrRGBA{g, g, g, g}, &up, 0.0f, GrV2d{0.2f, 0.1f}, 0);
    }
    const float r = s->previous != s->current && s->transitionLength > 0.0f
                        ? std::clamp(s->transitionLeft / s->transitionLength, 0.0f, 1.0f)
                        : 0.0f;
    auto overlay = [](WeatherType* t, float share) {
        if (t == nullptr || t->overlay == nullptr || share <= 0.0f) return;
        const float* c = t->overlayColour;
        // Additive and subtractive overlays are weakened through their colour, alpha overlays
        // through their alpha.
        if (t->overlayStyle != kSpriteModeAlpha)
            Sprite_SetColour(t->overlay, c[0] * 255.0f * share, c[1] * 255.0f * share, c[2] * 255.0f * share,
                             c[3] * 255.0f);
        else
            Sprite_SetColour(t->overlay, c[0] * 255.0f, c[1] * 255.0f, c[2] * 255.0f, c[3] * 255.0f * share);
        DrawLog_Sprite(t->overlay, nullptr);
    };
    if (s->previous != s->current) overlay(Type(s, s->previous), r);
    WeatherType* current = Type(s, s->current);
    overlay(current, 1.0f - r);
    if (current != nullptr && current->flash > 0.0f && current->overlay != nullptr) {
        // The flash borrows the overlay sprite for a second, white, additive draw, so the mode is
        // saved and put back. The colour needs no restoring, as the overlay sets its own before
        // each draw.
        const int32_t mode = current->overlay->mode;
        Sprite_SetMode(current->overlay, kSpriteModeAdd);
        // Weather_Update has already faded the flash once by now: after 0.02 seconds it is 0.9,
        // which gives an alpha of about 207.
        Sprite_SetColour(current->overlay, 255.0f, 255.0f, 255.0f, current->flash * 0.9f * 255.0f);
        DrawLog_Sprite(current->overlay, nullptr);
        Sprite_SetMode(current->overlay, mode);
    }
}
