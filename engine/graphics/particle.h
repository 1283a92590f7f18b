// Effect particles: short-lived pooled records (sparks, smoke, dust, trails)
// created with a camera-facing sprite texture, a position, velocity, size,
// colour and lifetime, refined with setters, and moved, aged and drawn by one
// call a frame. Each is drawn as a quad, a streak, a strip or an oriented
// quad through the primitive batcher, or as a quad of the camera-facing
// sprite batches. The number alive is capped by the detail setting.
#pragma once

#include <cstdint>

#include "render/core/immediate.h"
#include "render/core/raster.h"

struct Frame;
struct ObjectList;
struct Sprite3d;
struct SubCamera;

// Particle flags.
enum : uint32_t {
    kParticleFadeAlpha = 0x1, // alpha falls with the life left
    kParticleAccelerate = 0x2,
    kParticleDrag = 0x4,
    kParticleSpin = 0x8,
    kParticleGrow = 0x10,
    kParticleAnimate = 0x20,    // steps through the texture's frames
    kParticleFadeColour = 0x40, // with kParticleFadeAlpha, red, green and blue fall too
    kParticleGround = 0x80,     // the ground callback is asked at the ground height
    kParticleUpdateCallback = 0x100,
    kParticleRelative = 0x200, // drawn relative to the owner frame's world position
    kParticleOriented = 0x400, // lies in the plane of its normal and up
    kParticleStreak = 0x800,
    kParticleStrip = 0x1000, // a streak drawn as a strip along its velocity
};

struct Particle;

// Asked once the particle is at or below its ground height, with the point
// where it crossed; non-zero: the callback is removed and the particle is
// not drawn this step. Callbacks must not destroy the particle.
using ParticleGroundFn = int32_t (*)(Particle* particle, float x, float groundHeight, float z, void* data);
// Asked every step before drawing; non-zero skips drawing this step.
using ParticleUpdateFn = int32_t (*)(Particle* particle, void* data);

// Pooled record; the fields are the game's to read, and to write where no
// setter exists (kParticleAnimate and its frame times, kParticleRelative and
// the owner frame).
struct Particle {
    union {
        SubCamera* camera; // drawn only for this camera; null: for every camera
        Frame* frame;      // with kParticleRelative: drawn for every camera
    } owner;
    Sprite3d* texture; // not owned: the particle goes when it is released
    GrV3d position;
    GrV3d previousPosition; // before the last step
    GrV3d velocity;         // per second
    GrV3d acceleration;     // per second squared
    GrV3d normal;           // (0, 0, 1): with `up` the plane of an oriented particle
    GrV3d up;               // (0, 1, 0)
    float drag;             // velocity lost per second, as a fraction
    GrV2d size;             // width, height
    GrV2d growth;           // per second
    float lifetime;         // seconds
    float remaining;
    float rotation;      // degrees in the view plane
    float rotationSpeed; // degrees per second
    int32_t frame;       // texture animation row
    float frameTime;     // seconds a frame
    float frameTimer;
    GrRGBA colour;  // as created; fading scales what is drawn
    uint32_t flags; // kParticle*
    float groundHeight;
    ParticleGroundFn groundCallback;
    void* groundData;
    ParticleUpdateFn updateCallback;
    void* updateData;
};

// Creates the pool (an open pool is destroyed first): no particles, detail 2
// (400 particles), the unlimited switch off. From then until Particle_Close a
// camera-facing sprite that is released takes the particles drawn with it
// along.
void Particle_Init();
// Destroys the pool. Engine_Shutdown runs it after the ordered closes so
// that a later start in the same process finds no pool of the old renderer.
void Particle_Close();
ObjectList* Particle_GetPool();

// The cap on live particles: 0, 200 or 400 for detail 0, 1 and 2 (values
// outside are clamped). With the unlimited switch on, particles are created
// beyond a cap that is not 0.
void Particle_SetDetail(int32_t detail);
void Particle_SetUnlimited(int32_t on);
uint32_t Particle_GetCount();

// Frees every particle (each through Particle_Destroy).
void Particle_DestroyAll();
// Returns the whole pool at once and zeroes the live count.
void Particle_FreeAll();
// Frees one particle; null is ignored.
void Particle_Destroy(Particle* particle);

// A particle drawn for `camera` (null: every camera) with colour components
// r, g, b, a from 0..1 (clamped, times 255), alpha fading (kParticleFadeAlpha)
// and the default plane; a null velocity is zero. Null when the texture or
// the position is null, the live count has reached the cap, or the pool is
// exhausted.
Particle* Particle_Create(SubCamera* camera, Sprite3d* texture, const GrV3d* position, const GrV3d* velocity,
                          GrV2d size, float r, float g, float b, float a, float lifetime);

// Setters; a null particle is ignored. Each flag is set when the value asks
// for its effect and cleared when it does not.
void Particle_SetGrowth(Particle* particle, float rate); // both axes; kParticleGrow unless 0
void Particle_SetRotation(Particle* particle, float degrees);
void Particle_SetRotationSpeed(Particle* particle, float speed); // kParticleSpin unless 0
void Particle_SetFlag64(Particle* particle, int32_t on);         // kParticleFadeColour
void Particle_SetFlag1(Particle* particle, int32_t on);          // kParticleFadeAlpha
// kParticleAccelerate unless every component is 0.
void Particle_SetAcceleration(Particle* particle, const GrV3d* acceleration);
void Particle_SetDrag(Particle* particle, float drag); // kParticleDrag unless 0
void Particle_SetGroundCallback(Particle* particle, float height, ParticleGroundFn callback, void* data);
void Particle_SetUpdateCallback(Particle* particle, ParticleUpdateFn callback, void* data);
// kParticleOriented; the normal and up are taken when given.
void Particle_SetOriented(Particle* particle, int32_t on, const GrV3d* normal, const GrV3d* up);
void Particle_SetStreak(Particle* particle, int32_t on); // kParticleStreak

void Particle_GetPosition(const Particle* particle, GrV3d* out);
void Particle_GetPreviousPosition(const Particle* particle, GrV3d* out);
void Particle_GetVelocity(const Particle* particle, GrV3d* out);
void Particle_SetVelocity(Particle* particle, const GrV3d* velocity);

// Steps every live particle by `dt` seconds and submits it for drawing; a
// particle whose life has run out after its step is freed (it was drawn in
// that step). Order of one step: move, accelerate and drag, fade, grow, spin
// and animate, the ground and update callbacks, then drawing:
//   oriented streak:         an oriented quad through the batcher, its red,
//                            green and blue scaled by its alpha;
//   oriented:                a quad of the camera-facing sprite batches along
//                            its normal;
//   streak drawn as a strip: a strip from the position along velocity x width;
//   otherwise:               a camera-facing quad through the batcher.
void Particle_UpdateAll(float dt);
