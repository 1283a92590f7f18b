/*
 * Records a kart's motion lap by lap and replays the best lap on a second, model-only kart.
 * Ghost_Create builds a GhostRecord with two sample buffers and a game object; the object's
 * GhostObject and the record point at each other, and either side can go first. Ghost_Record,
 * called once a frame, fills one buffer, and at a faster lap swaps it with the other and raises
 * `playing` and `restart`. Ghost_Update, the object's own callback, sees those flags, finds the
 * two samples around its clock and blends between them. The recording clock and the replay clock
 * run independently.
 */
#include "game/race/modes/ghost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/core/mem.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/particle.h"
#include "engine/objects/object.h"
#include "game/race/weapons/effects.h"

namespace {

// The wheels' trail.
constexpr float kTrailSpread = 0.3f;
constexpr float kTrailSize = 0.3f;
constexpr float kTrailMinLife = 0.1f, kTrailMaxLife = 0.3f;

// Null for a null object and also for one whose constructor gave up before setting user data,
// which is how Ghost_Create notices that failure.
GhostObject* ObjectRecord(Object* object)
{
    return object != nullptr ? static_cast<GhostObject*>(Object_GetUserData(object)) : nullptr;
}

// Blends n consecutive floats one by one, so callers pass the first member of a vector or matrix:
// 2 and 6 at t = 0.25 give 3.
void Lerp(float* out, const float* a, const float* b, float t, int n)
{
    for (int i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
}

// The sample is zeroed first because the buffers are reused from lap to lap; otherwise a kart
// without animations would keep indices and times of an older lap.
void TakeSample(GhostRecord* g, GhostSample* s, uint32_t flags)
{
    const GhostKart& k = g->kart;
    *s = GhostSample{};
    s->time = g->clock;
    s->flags = flags;
    if (k.boostLength != nullptr && k.boostLength(k.kart) > 0.0f) s->flags |= kGhostSampleBoost;
    if (k.bodyAnim != nullptr) {
        s->bodyAnim = Anim_GetCurrentIndex(k.bodyAnim);
        s->bodyAnimTime = Anim_GetCurrentTime(k.bodyAnim);
    }
    if (k.driverAnim != nullptr) {
        s->driverAnim = Anim_GetCurrentIndex(k.driverAnim);
        s->driverAnimTime = Anim_GetCurrentTime(k.driverAnim);
    }
    if (k.body != nullptr)
        Frame_GetWorldMatrix(k.body, &s->body);
    else
        Maths_Matrix4Identity(&s->body);
    // Every wheel slot gets a valid matrix, identity where there is no wheel, so playback can
    // blend the slots without asking which were recorded.
    for (int32_t w = 0; w < kGhostWheels; ++w) {
        if (w < k.wheelCount && k.wheels[w] != nullptr)
            Frame_GetWorldMatrix(k.wheels[w], &s->wheels[w]);
        else
            Maths_Matrix4Identity(&s->wheels[w]);
    }
}

// An animation already playing the later sample's animation takes the time
// between the two samples'; another switches to it, at its start, past the
// middle of the pair.
void FollowAnim(AnimController* anim, float time0, uint32_t index1, float time1, float t)
{
    if (anim == nullptr) return;
    if (Anim_GetCurrentIndex(anim) == index1)
        Anim_Update(anim, time0 + (time1 - time0) * t);
    else if (t > 0.5f)
        Anim_SetCurrent(anim, index1);
}

// The pair (i, i + 1) with time(i) <= clock < time(i + 1), searched on from
// `from`; past the last pair the replay starts over at sample 0 (the clock
// too). Samples of equal times are stepped over; a replay whose times are
// all equal stays on its first pair.
int32_t FindPair(const GhostSample* s, int32_t n, int32_t from, float* clock)
{
    // Needs n >= 2: with fewer samples the upper bound falls below the lower one and i + 1 would
    // leave the samples.
    int32_t i = std::clamp(from, 0, n - 2);
    // The search only walks forward, so a clock behind the starting sample has to begin again at
    // 0.
    if (*clock < s[i].time) i = 0;
    while (i < n - 1 && s[i + 1].time <= *clock) ++i;
    // With times 0, 0.3 and 0.6, a clock of 0.4 stops at i = 1, while 0.6 or more runs to i = 2,
    // which has no successor, and wraps.
    if (i < n - 1) return i;
    *clock = s[0].time;
    i = 0;
    while (i < n - 1 && s[i + 1].time <= *clock) ++i;
    // If all times are equal this walk also ends on the last sample; the min keeps i + 1 inside
    // the array.
    return std::min(i, n - 2);
}

void Trail(const GhostObject* go)
{
    Sprite3d* texture = Effects_GetTexture(kEffectToken);
    if (texture == nullptr) return;
    for (int32_t w = 0; w < go->wheelCount; ++w) {
        // Only the frame matters here: a wheel without a model still leaves a trail.
        if (go->wheelFrames[w] == nullptr) continue;
        GrV3d at, offset;
        Frame_GetWorldPosition(go->wheelFrames[w], &at);
        Maths_RandomVector(&offset);
        at = {at.x + offset.x * kTrailSpread, at.y + offset.y * kTrailSpread, at.z + offset.z * kTrailSpread};
        Particle* p = Particle_Create(nullptr, texture, &at, nullptr, {kTrailSize, kTrailSize}, 0.5f, 0.5f, 0.5f, 0.25f,
                                      Maths_RandomRange(kTrailMinLife, kTrailMaxLife));
        Particle_SetStreak(p, 1);
    }
}

} // namespace

// ---- Creation --------------------------------------------------------------------

GhostRecord* Ghost_Create(const GhostKart* kart, ObjectList* pool)
{
    if (kart == nullptr || pool == nullptr) return nullptr;
    // Zeroed memory matters: every failure below goes through Ghost_Destroy, which relies on unset
    // pointers being null.
    auto* g = static_cast<GhostRecord*>(Mem_CallocAligned(sizeof(GhostRecord), 16));
    if (g == nullptr) return nullptr;
    // Copies the pointers, not what they point at, so the kart's frames and animations must
    // outlive the recording, which reads them at each sample.
    g->kart = *kart;
    // The count bounds loops over arrays of kGhostWheels entries here, in the constructor and in
    // playback.
    g->kart.wheelCount = std::clamp(kart->wheelCount, 0, kGhostWheels);
    g->playback = static_cast<GhostSample*>(Mem_CallocAligned(sizeof(GhostSample) * kGhostSamples, 16));
    g->recording = static_cast<GhostSample*>(Mem_CallocAligned(sizeof(GhostSample) * kGhostSamples, 16));
    ObjectDef def;
    Object_InitDef(&def);
    std::snprintf(def.name, sizeof def.name, "%s", "Ghost");
    def.constructor = Ghost_Constructor;
    def.destructor = Ghost_Destructor;
    def.update = Ghost_Update;
    def.constructorArgument = reinterpret_cast<uintptr_t>(g);
    if (g->playback != nullptr && g->recording != nullptr) g->object = Object_CreateFromDef(pool, &def);
    // The constructor returns 0 on failure and success alike, so the user data it sets last is the
    // real sign that it worked.
    if (g->object == nullptr || ObjectRecord(g->object) == nullptr) {
        Ghost_Destroy(g);
        return nullptr;
    }
    g->root = g->object->frame;
    Frame_SetParent(g->root, nullptr); // shown once a lap has been recorded
    return g;
}

void Ghost_Destroy(GhostRecord* ghost)
{
    if (ghost == nullptr) return;
    if (ghost->object != nullptr) {
        // Unlinked first, so the destructor finds no record to write back to, even if it should
        // run after the record is freed.
        if (GhostObject* go = ObjectRecord(ghost->object)) go->ghost = nullptr;
        Object_Destroy(ghost->object);
    }
    Mem_Free(ghost->playback);
    Mem_Free(ghost->recording);
    Mem_Free(ghost);
}

int32_t Ghost_Constructor(void* subject, void*, uintptr_t argument)
{
    auto* object = static_cast<Object*>(subject);
    auto* g = reinterpret_cast<GhostRecord*>(argument);
    if (object == nullptr || g == nullptr) return 0;
    auto* go = static_cast<GhostObject*>(Mem_CallocAligned(sizeof(GhostObject), 16));
    if (go == nullptr) return 0;
    go->ghost = g;
    // Body and wheels are siblings under the object's frame because samples hold world matrices; a
    // wheel placed under the body would have the body's movement applied twice.
    go->bodyFrame = Frame_Create(object->frame);
    if (g->kart.bodyModel != nullptr && go->bodyFrame != nullptr) {
        go->bodyVisual = Mesh_CreateInstance(g->kart.bodyModel);
        Frame_SetObject(go->bodyFrame, go->bodyVisual);
    }
    if (g->kart.bodyAnim != nullptr) go->bodyAnim = Anim_Instantiate(g->kart.bodyAnim, go->bodyFrame);
    if (g->kart.driverAnim != nullptr) go->driverAnim = Anim_Instantiate(g->kart.driverAnim, go->bodyFrame);
    go->wheelCount = g->kart.wheelCount;
    for (int32_t w = 0; w < go->wheelCount; ++w) {
        go->wheelFrames[w] = Frame_Create(object->frame);
        if (g->kart.wheelModels[w] != nullptr) go->wheelVisuals[w] = Mesh_CreateInstance(g->kart.wheelModels[w]);
        if (go->wheelFrames[w] != nullptr) Frame_SetObject(go->wheelFrames[w], go->wheelVisuals[w]);
    }
    Object_SetUserData(object, go);
    return 0;
}

// The object's own frames go with it: a destroyed frame's children would be
// left behind as roots.
int32_t Ghost_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    GhostObject* go = ObjectRecord(object);
    if (go == nullptr) return 0;
    Anim_Destroy(&go->bodyAnim);
    Anim_Destroy(&go->driverAnim);
    for (int32_t w = 0; w < go->wheelCount; ++w) {
        // The visual is taken off its frame before it is destroyed, so the frame never refers to a
        // dead mesh.
        if (go->wheelFrames[w] != nullptr) Frame_SetObject(go->wheelFrames[w], nullptr);
        Mesh_Destroy(&go->wheelVisuals[w]);
        Frame_Destroy(&go->wheelFrames[w]);
    }
    if (go->bodyFrame != nullptr) Frame_SetObject(go->bodyFrame, nullptr);
    Mesh_Destroy(&go->bodyVisual);
    Frame_Destroy(&go->bodyFrame);
    // When the object goes before the record, this makes the later Ghost_Destroy skip
    // Object_Destroy and the recording skip the frame.
    if (go->ghost != nullptr && go->ghost->object == object) {
        go->ghost->object = nullptr;
        go->ghost->root = nullptr;
    }
    Object_SetUserData(object, nullptr);
    Mem_Free(go);
    return 0;
}

// ---- Recording -------------------------------------------------------------------

void Ghost_Record(GhostRecord* g, float dt)
{
    if (g == nullptr) return;
    const GhostKart& k = g->kart;

    // A new lap shows as the lap clock going back; the clock read may
    // already be a step past 0, so it is not compared with 0 itself.
    uint32_t flags = 0;
    // Without a lap clock the value equals the previous one, so the test below never sees it go
    // back.
    const float lap = k.lapClock != nullptr ? k.lapClock(k.kart) : g->lastLapClock;
    // A reading of 62.4 followed by 0.02 ends the lap.
    if (lap < g->lastLapClock) {
        // A lap that filled the buffer lacks its end and can't become the replay; one with a
        // single sample has no pair to blend.
        const bool complete = !g->full && g->recordingCount >= 2;
        if (complete && (g->bestTime == 0.0f || g->clock < g->bestTime)) {
            // Swapping avoids copying the samples; the old best lap's buffer is simply overwritten
            // by the next recording.
            std::swap(g->playback, g->recording);
            g->playbackCount = g->recordingCount;
            g->bestTime = g->clock;
            if (k.bestLap != nullptr) k.bestLap(g->bestTime);
            g->playing = 1;
            // Tells Ghost_Update that its clock and sample index belong to the previous replay; it
            // clears the flag itself.
            g->restart = 1;
        }
        // Runs for every finished lap, kept or not, and lets recording resume after a full buffer.
        g->recordingCount = 0;
        g->clock = 0.0f;
        g->sampleTimer = 0.0f;
        g->full = 0;
        if (GhostObject* go = ObjectRecord(g->object)) go->state = 0;
        flags = kGhostSampleLapStart;
    }
    g->lastLapClock = lap;

    if (!g->full && g->sampleTimer <= 0.0f) {
        // Taken before the clock advances, so a lap's first sample has time 0.
        TakeSample(g, &g->recording[g->recordingCount], g->recordingCount == 0 ? kGhostSampleLapStart | flags : 0);
        ++g->recordingCount;
        // The overshoot is dropped: with dt = 0.1 samples fall at about 0, 0.3 and 0.6, not every
        // 0.25 s. Playback therefore goes by each sample's stored time, never by its index.
        g->sampleTimer = kGhostSampleInterval;
        if (g->recordingCount == kGhostSamples) {
            g->full = 1;
            // The next lap clears `full` but not this: playback stays off until another lap beats
            // the best time.
            g->playing = 0;
            if (g->root != nullptr) Frame_SetParent(g->root, Object_GetRootFrame());
            if (k.selectPausePage != nullptr) k.selectPausePage(kGhostPausePage);
        }
    }
    g->clock += dt;
    g->sampleTimer -= dt;
}

void Ghost_Reset(GhostRecord* g)
{
    if (g == nullptr) return;
    // Zero counts are enough to forget both laps; the buffers stay allocated for the next race.
    g->playbackCount = g->recordingCount = 0;
    g->playing = g->restart = g->full = 0;
    g->bestTime = 0.0f;
    g->clock = g->sampleTimer = 0.0f;
    // Starting from 0 keeps the restarted lap clock from looking like a finished lap, as it would
    // against an old reading of 40.
    g->lastLapClock = 0.0f;
    if (GhostObject* go = ObjectRecord(g->object)) {
        // Makes the next playback put the frame back into the scene and start the animations
        // again.
        go->started = 0;
        go->sample = 0;
        go->clock = 0.0f;
        go->state = 0;
    }
    if (g->root != nullptr) Frame_SetParent(g->root, nullptr);
}

// ---- Playback ---------------------------------------------------------------------

int32_t Ghost_Update(void* subject, void*, uintptr_t step)
{
    auto* object = static_cast<Object*>(subject);
    GhostObject* go = ObjectRecord(object);
    GhostRecord* g = go != nullptr ? go->ghost : nullptr;
    // The count check upholds FindPair's need for two samples.
    if (g == nullptr || step == 0 || !g->playing || g->playbackCount < 2) return 0;

    if (!go->started) {
        Frame_SetParent(object->frame, Object_GetRootFrame());
        for (AnimController* anim : {go->bodyAnim, go->driverAnim})
            if (anim != nullptr) {
                Anim_PlayIndex(anim, 0);
                Anim_Update(anim, 0.0f);
            }
        go->started = 1;
    }
    // Shown on every other update only: the ghost flickers.
    ++go->updates;
    Frame_SetFlags(object->frame, kFrameFlagSubtreeHidden, (go->updates & 1u) == 0 ? 1 : 0);

    const GhostSample* s = g->playback;
    if (g->restart) {
        go->clock = s[0].time;
        go->sample = 0;
        g->restart = 0;
    }
    go->clock += Object_UpdateTime(step);
    // The clock goes in by address because FindPair sets it back when the replay loops.
    const int32_t i = FindPair(s, g->playbackCount, go->sample, &go->clock);
    go->sample = i;
    const GhostSample& a = s[i];
    const GhostSample& b = s[i + 1];
    const float span = b.time - a.time;
    // Samples at 0.3 and 0.6 with the clock at 0.45 give 0.5; a pair of equal times gives 0
    // instead of dividing by zero.
    const float t = span > 0.0f ? std::clamp((go->clock - a.time) / span, 0.0f, 1.0f) : 0.0f;

    FollowAnim(go->bodyAnim, a.bodyAnimTime, b.bodyAnim, b.bodyAnimTime, t);
    FollowAnim(go->driverAnim, a.driverAnimTime, b.driverAnim, b.driverAnimTime, t);

    if (go->bodyFrame != nullptr) {
        GrV3d up, at, position;
        // Rows 1, 2 and 3 of the matrix serve as up, at and position. Blended axes are generally
        // no longer unit length or perpendicular, so the body is set through an orientation
        // instead of a blended matrix.
        Lerp(&up.x, a.body.m[1], b.body.m[1], t, 3);
        Lerp(&at.x, a.body.m[2], b.body.m[2], t, 3);
        Lerp(&position.x, a.body.m[3], b.body.m[3], t, 3);
        Frame_SetOrientation(go->bodyFrame, &at, &up);
        Frame_SetPosition(go->bodyFrame, &position);
    }
    for (int32_t w = 0; w < go->wheelCount; ++w) {
        if (go->wheelFrames[w] == nullptr) continue;
        Matrix4 m;
        Lerp(&m.m[0][0], &a.wheels[w].m[0][0], &b.wheels[w].m[0][0], t, 16);
        Frame_SetLocalMatrix(go->wheelFrames[w], &m);
    }

    // The earlier sample decides, so the exhaust lasts until the replay reaches the next sample.
    if ((a.flags & kGhostSampleBoost) && g->kart.emitExhaust != nullptr)
        g->kart.emitExhaust(g->kart.kart, go->bodyFrame);
    // Comes last because it reads the wheels' world positions, which were set just above.
    Trail(go);
    return 0;
}
