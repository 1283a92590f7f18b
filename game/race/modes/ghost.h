// The ghost kart of time-trial races: while the race runs, the first
// player's kart is sampled every 0.25 s; when a lap completes faster than
// the best one stored (or when none is), that lap becomes the replay, which
// a see-through, flickering copy of the kart then drives, looping. The ghost
// is a game object whose callbacks are given in its definition directly,
// not registered by name.
#pragma once

#include <cstdint>

#include "engine/core/maths.h"

struct AnimController;
struct Frame;
struct Mesh;
struct Object;
struct ObjectList;

inline constexpr int32_t kGhostSamples = 1200; // 300 s at four samples a second
inline constexpr float kGhostSampleInterval = 0.25f;
inline constexpr int32_t kGhostWheels = 4;
inline constexpr int32_t kGhostPausePage = 4; // the pause menu page shown once recording fills up

// Sample flags.
enum : uint32_t {
    kGhostSampleLapStart = 1, // the first sample of a lap
    kGhostSampleBoost = 2,    // the kart's boost was running
};

// What the ghost reads of the kart it follows and what it asks of the rest
// of the race. The frames, models and animations stay the caller's; the
// queries get `kart`. Null queries and hooks are skipped (no lap clock: no
// lap ever ends).
struct GhostKart {
    void* kart;
    Frame* body;                      // the kart's frame (its world matrix is sampled)
    Frame* wheels[kGhostWheels];      // wheel frames (world matrices sampled)
    Mesh* wheelModels[kGhostWheels];  // the ghost's wheels show instances of these (may be null)
    int32_t wheelCount;               // 0..4
    Mesh* bodyModel;                  // the ghost's body shows an instance of it (may be null)
    AnimController* bodyAnim;         // instanced for the ghost (may be null)
    AnimController* driverAnim;       // instanced for the ghost (may be null)
    float (*lapClock)(void* kart);    // seconds into the current lap
    float (*boostLength)(void* kart); // above 0 while boosting
    // The kart's exhaust effect shown at the ghost's body frame.
    void (*emitExhaust)(void* kart, Frame* ghostBody);
    // The head-up display's bonus message for player 0 with the new best.
    void (*bestLap)(float seconds);
    // Selects a page of the pause menu.
    void (*selectPausePage)(int32_t page);
};

struct GhostSample {
    float time; // recording clock, seconds into the lap
    uint32_t flags;
    uint32_t bodyAnim;
    float bodyAnimTime;
    uint32_t driverAnim;
    float driverAnimTime;
    Matrix4 body;
    Matrix4 wheels[kGhostWheels];
};

struct GhostRecord;

// The ghost object's user data.
struct GhostObject {
    int32_t wheelCount;
    Frame* wheelFrames[kGhostWheels];
    Mesh* wheelVisuals[kGhostWheels];
    Frame* bodyFrame;
    Mesh* bodyVisual;
    AnimController* bodyAnim;
    AnimController* driverAnim;
    int32_t sample; // current pair's first sample
    GhostRecord* ghost;
    int32_t started;
    float clock;
    uint32_t state;   // cleared by each new lap
    uint32_t updates; // counts updates; odd ones hide the ghost
};

// Race lifetime: Ghost_Create to Ghost_Destroy.
struct GhostRecord {
    GhostKart kart;
    Object* object;
    Frame* root;    // the ghost object's frame, put under the objects' root while shown
    float bestTime; // 0: none
    GhostSample* playback;
    GhostSample* recording;
    int32_t playbackCount;
    int32_t recordingCount;
    int32_t playing;
    int32_t restart;
    int32_t full; // recording filled up: recording and playback stopped
    float clock;
    float sampleTimer;
    float lastLapClock; // what the lap clock read the frame before
};

// Makes the ghost object in `pool` with frames, animation instances and
// wheel visuals copied from the kart; nothing is shown until a lap has been
// recorded. Null without a kart, a pool or memory.
GhostRecord* Ghost_Create(const GhostKart* kart, ObjectList* pool);
// Destroys the ghost object and frees the record; null is ignored.
void Ghost_Destroy(GhostRecord* ghost);

// One frame of recording (`dt` seconds). A new lap (the lap clock reading
// less than it did the frame before: back at or near 0) first ends the lap
// recorded: with at least two samples, when no best is stored or it was
// faster, it becomes the replay. Then a sample is taken every 0.25 s; the
// 1200th stops recording and playback and selects the pause page.
void Ghost_Record(GhostRecord* ghost, float dt);
// Race restart: nothing recorded or stored, the ghost out of the scene.
void Ghost_Reset(GhostRecord* ghost);

// The ghost object's callbacks (given in its definition).
int32_t Ghost_Constructor(void* object, void* values, uintptr_t ghost);
int32_t Ghost_Destructor(void* object, void* unused, uintptr_t zero);
int32_t Ghost_Update(void* object, void* unused, uintptr_t timeStep);
