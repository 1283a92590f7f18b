// The race's effects: the effect textures named in "Configs\EffectsData.cfg",
// the pool of ten explosions, spark bursts that leave glowing streaks,
// pickup bursts, the start animation shown in each local viewport and the
// line buffer the streaks and the machine gun's tracers are drawn with.
// Race start loads it, race end frees it; karts, weapons and world objects
// call it.
//
// "Configs\EffectsData.cfg", section "EffectsData":
//   Sprites::<K>File      texture of effect K (a name holding ".bmp" is also
//                         its own mask); without it the slot stays empty
//   Sprites::<K>Alpha     blend mode 1..7 -> sprite modes 2, 0, 1, 3, 4, 5, 6;
//                         other values pass unchanged; missing gives mode 0
//   Explosion::ExplosionFile   definition file of the explosion object
//   StartAnim::StartAnimFile   LightWave scene of the start animation
//   StarEquivalent        text ("star")
//   NumberToDrop          integer (0)
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct AnimController;
struct Frame;
struct LineBuffer;
struct LwsScene;
struct Object;
struct ObjectList;
struct Sprite3d;

// Effect texture slots, in the order of the file's keys.
enum EffectTexture : int32_t {
    kEffectVehicleSmoke = 0,
    kEffectVehicleSmoke2 = 1, // the same key as slot 0, read again
    kEffectVehicleFlare = 2,
    kEffectVehicleShadow = 3,
    kEffectMissileSmoke = 4,
    kEffectMissileFlare = 5,
    kEffectHomingMissileSmoke = 6,
    kEffectHomingMissileFlare = 7,
    kEffectHomingMissileCrosshair = 8,
    kEffectHomingMissileTarget = 9,
    kEffectMineFizz = 10,
    kEffectSpark = 11,
    kEffectDamageSmoke = 12,
    kEffectKickup = 13,
    kEffectSparkStretch = 14,
    kEffectPickup = 15,
    kEffectToken = 16,
    kEffectHeadLight = 17,
    kEffectTailLight = 18,
    kEffectSkidMark = 19,
    kEffectTextureCount = 20,
};

inline constexpr int32_t kEffectsViewports = 4;
inline constexpr int32_t kEffectsRingSize = 16;
inline constexpr int32_t kEffectsStreaks = 500;
inline constexpr int32_t kEffectsLines = 500; // depth-tested, and as many overlay lines
inline constexpr int32_t kEffectsExplosions = 10;
inline constexpr int32_t kEffectsNameSize = 256;

// A glowing line that fades: brightness min(time x 10 x intensity, 1).
struct EffectsStreak {
    float time; // seconds left; 0: free
    float intensity;
    GrV3d start, end;
};

// The user data of an explosion object.
struct EffectsExplosion {
    int32_t slot; // in the pool of ten
    int32_t playing;
};

// Present only while damage is in use ("UseDamage").
struct EffectsExplosionPool {
    char file[kEffectsNameSize];
    Object* templateObject;              // objects[0]
    Object* objects[kEffectsExplosions]; // the template and nine clones; null once destroyed
    int32_t used[kEffectsExplosions];    // in-use flags
    EffectsExplosion records[kEffectsExplosions];
};

// The one effects record (race lifetime: Effects_Load to Effects_Free).
struct EffectsData {
    Sprite3d* textures[kEffectTextureCount];
    int32_t modes[kEffectTextureCount]; // sprite modes the textures were loaded with
    LwsScene* startScenes[kEffectsViewports];
    Frame* startFrames[kEffectsViewports];
    GrV3d ring[kEffectsRingSize]; // (0, 0, 1) turned about y in steps of pi / 8
    LineBuffer* lines;
    EffectsStreak streaks[kEffectsStreaks];
    char starEquivalent[kEffectsNameSize];
    int32_t numberToDrop;
    EffectsExplosionPool* explosions;
    uint32_t soundGroup; // sound-list group the "explosion" sound is played from
    float frameTime;     // of the last Effects_DrawStreaks
};

// The sprite mode an "%sAlpha" value selects (1..7 remapped, others kept).
int32_t Effects_BlendModeForAlpha(int32_t alpha);

// Reads the configuration and builds the record (an existing one is freed
// first). The explosions are made from the definition file in `pool` when
// the game data's "UseDamage" is on and a pool is given. Missing keys leave
// empty slots and defaults. Null only when memory runs out.
EffectsData* Effects_Load(ObjectList* pool);
// Releases textures, explosion objects, start animations, the line buffer
// and the record. Nothing without one.
void Effects_Free();
// After the engine closed without the race's exit: frees the record, its
// line buffer and explosion pool only (textures, scenes, frames and the
// explosion objects went with the engine's pools).
void Effects_ForgetStale();
EffectsData* Effects_Get();

// Null without a record or for a slot out of range.
Sprite3d* Effects_GetTexture(int32_t slot);
// The texture of the effect key `name` ("SparkEffect", "MineFizz", ...), as
// the configuration names it; null for an unknown key or an empty slot.
Sprite3d* Effects_FindTexture(const char* name);
const char* Effects_GetStarEquivalent(); // "star" without a record
int32_t Effects_GetNumberToDrop();
LineBuffer* Effects_GetLineBuffer();
void Effects_SetSoundGroup(uint32_t group);

// Sixteen "TokenEffect" streak particles around `position` thrown up and
// out, colour components 0..1. Called when a pickup is awarded.
void Effects_PickupBurst(const GrV3d* position, float r, float g, float b, float a);
// Twelve bouncing "SparkEffect" sparks at `point`, each with a glow and a
// streak. `object` is the object struck (may be null). Null point: nothing.
void Effects_SparkBurst(Object* object, const GrV3d* point);
// Five "SparkEffect" streak sparks leaving `point` with random velocities
// of up to 5 on each axis (a machine-gun hit). Null point: nothing.
void Effects_HitSparks(Object* object, const GrV3d* point);
// Starts an explosion at the pose given (null directions keep the object's
// orientation): the first free of the ten, or null when none is free or
// there is no explosion pool.
Object* Effects_StartExplosion(const GrV3d* position, const GrV3d* up, const GrV3d* forward);
// Explosions running now.
int32_t Effects_CountExplosions();

// Takes the first free streak slot; null when all are busy.
EffectsStreak* Effects_AddStreak(float time, float intensity, const GrV3d* start, const GrV3d* end);
// Draws each live streak into the line buffer and ages it by `dt` (not
// below 0). Called every frame of the running race, with the time step the
// particles take: a spark whose life ends within that step leaves its
// streak.
void Effects_DrawStreaks(float dt);
// Draws the line buffer (inside a viewport's camera update): visible only
// for that draw.
void Effects_RenderLineBuffer();

// Start animation of viewport i (0..3): its frame goes under `parent` and
// its scene advances by `dt`; once the scene's length is reached the frame
// is detached, the time returns to 0 and 1 is returned. A viewport without
// a start scene reports 1 at once.
int32_t Effects_UpdateStartAnim(int32_t i, Frame* parent, float dt);
// Seconds viewport i's start animation has still to play (its whole length
// before it starts); 0 without one.
float Effects_GetStartAnimLeft(int32_t i);
// Attaches viewport i's start animation under `parent`.
void Effects_AttachStartAnim(int32_t i, Frame* parent);
// Attaches viewport i's start animation under `parent` and detaches the
// other three.
void Effects_ShowStartAnim(int32_t i, Frame* parent);
// Race restart: every start animation back to time 0.
void Effects_Restart();
