/*
 * Keeps short-lived effect particles in one pool and moves, ages and draws them. g_particles holds
 * the pool, the live count and the cap, so Particle_Init has to run before a particle can be
 * created. Particle_Create checks the count against the cap and fills a record, which the setters
 * then refine by storing values and switching flag bits. Particle_UpdateAll walks the pool: Step
 * advances a record according to its flags, Submit picks the primitive to draw, and Free returns a
 * record whose life is spent.
 */
#include "engine/graphics/particle.h"

#include "engine/core/list.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Indexed by the detail setting. The last entry also sizes the spare blocks in Particle_Init, so
// it has to stay the largest.
constexpr uint32_t kCaps[] = {0, 200, 400};
constexpr int32_t kDefaultDetail = 2;

// Engine session: Particle_Init .. Particle_Close.
struct ParticleModule {
    ObjectList* pool;
    // Raised in Particle_Create and lowered in Free; a path that empties the pool without Free
    // must reset it itself.
    uint32_t live;
    uint32_t cap;
    int32_t unlimited;
};

ParticleModule g_particles;

uint32_t SetBits(uint32_t value, uint32_t mask, bool on) { return on ? value | mask : value & ~mask; }

uint8_t Byte(float unit)
{
    // NaN and negatives go to 0.
    if (!(unit > 0.0f)) return 0;
    // The clamp comes before the conversion because a float beyond the byte's range has no defined
    // result. The fraction is cut: 0.5 gives 127.5, stored as 127.
    return static_cast<uint8_t>(std::min(unit, 1.0f) * 255.0f);
}

// A byte scaled by a fraction in 0..1, truncated.
uint8_t Scaled(uint8_t value, float fraction)
{
    if (!(fraction > 0.0f)) return 0;
    return static_cast<uint8_t>(static_cast<float>(value) * std::min(fraction, 1.0f));
}

void Free(Particle* particle)
{
    List_Free(g_particles.pool, particle);
    // The test keeps the unsigned count from wrapping below 0 to a huge value, which would make
    // Particle_Create refuse under the cap.
    if (g_particles.live > 0) --g_particles.live;
}

void Submit(Particle& p, const GrRGBA& colour)
{
    GrV3d at = p.position;
    // The owner is a union: with kParticleRelative this pointer is really a Frame, so it must be
    // replaced by null below before anything uses it as a camera.
    SubCamera* camera = p.owner.camera;
    if (p.flags & kParticleRelative) {
        camera = nullptr;
        GrV3d origin{};
        Frame_GetWorldPosition(p.owner.frame, &origin);
        // Only the frame's position is added, not its rotation. The sum goes into a copy, so the
        // record's own position stays relative for the next step.
        at = {at.x + origin.x, at.y + origin.y, at.z + origin.z};
    }
    const bool oriented = (p.flags & kParticleOriented) != 0;
    const bool streak = (p.flags & kParticleStreak) != 0;
    // The combined case has to be tested first, or the plain oriented branch would take it. A
    // streak with neither the oriented nor the strip flag ends in the last branch as an ordinary
    // quad.
    if (oriented && streak) {
        // The product is computed as int, so 255 * 255 does not overflow: 200 at alpha 128 gives
        // 25600 / 255 = 100.
        const auto dim = [&colour](uint8_t value) { return static_cast<uint8_t>(value * colour.alpha / 255); };
        const GrRGBA dimmed = {dim(colour.red), dim(colour.green), dim(colour.blue), colour.alpha};
        PrimBatch_AddOrientedQuad(camera, p.texture, &at, &p.normal, &p.up, dimmed, p.size, p.frame);
    } else if (oriented) {
        Sprite3d_AddQuad(camera, p.texture, &at, colour, &p.normal, p.rotation, p.size, p.frame);
    } else if (streak && (p.flags & kParticleStrip)) {
        const GrV3d along = {p.velocity.x * p.size.x, p.velocity.y * p.size.x, p.velocity.z * p.size.x};
        PrimBatch_AddStrip(camera, p.texture, &at, &along, p.size, colour, p.frame);
    } else {
        PrimBatch_AddQuad(camera, p.texture, &at, colour, p.rotation, p.size, p.frame);
    }
}

// One step; true when the particle's life has run out (it is then freed by
// the caller).
bool Step(Particle& p, float dt)
{
    p.previousPosition = p.position;
    // The move uses the velocity from before this step's acceleration. From rest with acceleration
    // -10 and dt 0.1, the first step moves nothing and leaves velocity -1; the second moves by
    // -0.1.
    p.position.x += p.velocity.x * dt;
    p.position.y += p.velocity.y * dt;
    p.position.z += p.velocity.z * dt;
    if (p.flags & kParticleAccelerate) {
        p.velocity.x += p.acceleration.x * dt;
        p.velocity.y += p.acceleration.y * dt;
        p.velocity.z += p.acceleration.z * dt;
    }
    if (p.flags & kParticleDrag) {
        // Drag 2 with dt 0.1 keeps 0.8 of the velocity, including what acceleration has just
        // added.
        const float keep = 1.0f - dt * p.drag;
        p.velocity = {p.velocity.x * keep, p.velocity.y * keep, p.velocity.z * keep};
    }

    // Fading works on a copy, always from the colour at creation, so the fractions do not compound
    // from step to step.
    GrRGBA colour = p.colour;
    if (p.flags & kParticleFadeAlpha) {
        // A particle made without a lifetime has none left to fade over.
        const float left = p.lifetime > 0.0f ? p.remaining / p.lifetime : 0.0f;
        colour.alpha = Scaled(p.colour.alpha, left);
        if (p.flags & kParticleFadeColour) {
            colour.red = Scaled(p.colour.red, left);
            colour.green = Scaled(p.colour.green, left);
            colour.blue = Scaled(p.colour.blue, left);
        }
    }

    if (p.flags & kParticleGrow) {
        // A negative growth shrinks the particle to 0 and holds it there instead of turning the
        // size negative.
        p.size.x = std::max(p.size.x + p.growth.x * dt, 0.0f);
        p.size.y = std::max(p.size.y + p.growth.y * dt, 0.0f);
    }
    if (p.flags & kParticleSpin) p.rotation += p.rotationSpeed * dt;
    if (p.flags & kParticleAnimate) {
        p.frameTimer += dt;
        // At most one frame is advanced a step and the surplus time is carried over: a timer of
        // 0.12 with frame time 0.1 leaves 0.02.
        if (p.frameTimer > p.frameTime) {
            p.frameTimer -= p.frameTime;
            p.frame += 1;
        }
    }

    bool draw = true;
    // A callback that returns 0 stays in place and is asked again on each later step that ends at
    // or below the ground height.
    if ((p.flags & kParticleGround) && p.groundCallback != nullptr && p.position.y <= p.groundHeight &&
        p.groundCallback(&p, p.position.x, p.groundHeight, p.position.z, p.groundData) != 0) {
        // This also drops a ground callback newly set from inside the call, if that call returned
        // non-zero.
        p.groundCallback = nullptr;
        p.flags &= ~kParticleGround;
        draw = false;
    }
    // Asked even when the ground callback has already hidden the particle. Changes it makes to
    // position or size show in this step; a changed colour shows from the next, since the faded
    // colour is already computed.
    if ((p.flags & kParticleUpdateCallback) && p.updateCallback != nullptr && p.updateCallback(&p, p.updateData) != 0)
        draw = false;
    if (draw) Submit(p, colour);

    // Life is taken off after drawing, so the first step draws at full strength. Lifetime 2 with
    // dt 0.5 draws at 1, 0.75, 0.5 and 0.25, then the particle is freed. A lifetime of 0 still
    // gets one step.
    p.remaining -= dt;
    return p.remaining <= 0.0f;
}

int32_t StepEntry(void* entry, void* data)
{
    auto* particle = static_cast<Particle*>(entry);
    // Frees the entry being visited, so the list walk has to allow removal of its current entry.
    if (Step(*particle, *static_cast<const float*>(data))) Free(particle);
    return 0;
}

int32_t DestroyEntry(void* entry, void*)
{
    Particle_Destroy(static_cast<Particle*>(entry));
    return 0;
}

int32_t DestroyIfDrawnWith(void* entry, void* sprite)
{
    auto* particle = static_cast<Particle*>(entry);
    // Only the addresses are compared; the sprite being released is not read.
    if (particle->texture == sprite) Free(particle);
    return 0;
}

// A particle's texture is not its own: one whose texture is freed (its
// level, its race or its kart gone) would draw with freed memory the next
// time it steps, so it goes with its texture.
void DropParticlesOf(const Sprite3d* sprite)
{
    List_ForEach(g_particles.pool, DestroyIfDrawnWith, const_cast<Sprite3d*>(sprite));
}

} // namespace

void Particle_Init()
{
    // Closing resets the whole module state, so it has to come before the pool, the cap and the
    // hook are set up.
    Particle_Close();
    g_particles.pool = List_Create(sizeof(Particle), alignof(Particle));
    // Blocks for as many particles as the highest detail allows, held aside
    // while not needed: effects come and go all race long without the heap.
    List_KeepSpares(g_particles.pool, kCaps[std::size(kCaps) - 1]);
    Particle_SetDetail(kDefaultDetail);
    Sprite3d_SetReleaseHook(DropParticlesOf);
}

void Particle_Close()
{
    // The hook goes first, so that a sprite released later does not walk a destroyed pool.
    Sprite3d_SetReleaseHook(nullptr);
    List_Destroy(&g_particles.pool);
    g_particles = ParticleModule{};
}

ObjectList* Particle_GetPool() { return g_particles.pool; }

// Lowering the detail frees nothing: particles above the new cap live out their time, and only
// creation is refused meanwhile.
void Particle_SetDetail(int32_t detail) { g_particles.cap = kCaps[std::clamp(detail, 0, 2)]; }

void Particle_SetUnlimited(int32_t on) { g_particles.unlimited = on != 0; }

uint32_t Particle_GetCount() { return g_particles.live; }

void Particle_DestroyAll() { List_ForEach(g_particles.pool, DestroyEntry, nullptr); }

void Particle_FreeAll()
{
    List_FreeAll(g_particles.pool);
    // The records do not pass through Free here, so the count is cleared by hand; otherwise the
    // cap would go on counting them.
    g_particles.live = 0;
}

void Particle_Destroy(Particle* particle)
{
    if (particle != nullptr && g_particles.pool != nullptr) Free(particle);
}

Particle* Particle_Create(SubCamera* camera, Sprite3d* texture, const GrV3d* position, const GrV3d* velocity,
                          GrV2d size, float r, float g, float b, float a, float lifetime)
{
    if (texture == nullptr || position == nullptr || g_particles.pool == nullptr) return nullptr;
    // A cap of 0 wins over the unlimited switch: at detail 0 nothing is created. With cap 200 and
    // 200 alive, creation fails unless the switch is on.
    const bool beyondCap = g_particles.unlimited && g_particles.cap != 0;
    if (g_particles.live >= g_particles.cap && !beyondCap) return nullptr;
    // Fields not assigned below, such as growth, callbacks, frame and a velocity passed as null,
    // rely on the record arriving zeroed.
    auto* p = static_cast<Particle*>(List_Alloc(g_particles.pool));
    if (p == nullptr) return nullptr;
    p->owner.camera = camera;
    p->texture = texture;
    p->position = *position;
    p->previousPosition = *position;
    if (velocity != nullptr) p->velocity = *velocity;
    p->normal = {0.0f, 0.0f, 1.0f};
    p->up = {0.0f, 1.0f, 0.0f};
    p->size = size;
    p->lifetime = lifetime;
    p->remaining = lifetime;
    p->colour = {Byte(r), Byte(g), Byte(b), Byte(a)};
    p->flags = kParticleFadeAlpha;
    ++g_particles.live;
    return p;
}

void Particle_SetGrowth(Particle* particle, float rate)
{
    if (particle == nullptr) return;
    particle->growth = {rate, rate};
    particle->flags = SetBits(particle->flags, kParticleGrow, rate != 0.0f);
}

void Particle_SetRotation(Particle* particle, float degrees)
{
    if (particle != nullptr) particle->rotation = degrees;
}

void Particle_SetRotationSpeed(Particle* particle, float speed)
{
    if (particle == nullptr) return;
    particle->rotationSpeed = speed;
    particle->flags = SetBits(particle->flags, kParticleSpin, speed != 0.0f);
}

void Particle_SetFlag64(Particle* particle, int32_t on)
{
    // Has no visible effect alone, because Step looks at this flag only inside the alpha fade.
    if (particle != nullptr) particle->flags = SetBits(particle->flags, kParticleFadeColour, on != 0);
}

void Particle_SetFlag1(Particle* particle, int32_t on)
{
    if (particle != nullptr) particle->flags = SetBits(particle->flags, kParticleFadeAlpha, on != 0);
}

void Particle_SetAcceleration(Particle* particle, const GrV3d* acceleration)
{
    if (particle == nullptr || acceleration == nullptr) return;
    particle->acceleration = *acceleration;
    // Any component counts: (1, -1, 0) accelerates although it sums to 0.
    const bool any = acceleration->x != 0.0f || acceleration->y != 0.0f || acceleration->z != 0.0f;
    particle->flags = SetBits(particle->flags, kParticleAccelerate, any);
}

void Particle_SetDrag(Particle* particle, float drag)
{
    if (particle == nullptr) return;
    particle->drag = drag;
    particle->flags = SetBits(particle->flags, kParticleDrag, drag != 0.0f);
}

void Particle_SetGroundCallback(Particle* particle, float height, ParticleGroundFn callback, void* data)
{
    if (particle == nullptr) return;
    particle->groundHeight = height;
    particle->groundCallback = callback;
    particle->groundData = data;
    particle->flags = SetBits(particle->flags, kParticleGround, callback != nullptr);
}

void Particle_SetUpdateCallback(Particle* particle, ParticleUpdateFn callback, void* data)
{
    if (particle == nullptr) return;
    particle->updateCallback = callback;
    particle->updateData = data;
    particle->flags = SetBits(particle->flags, kParticleUpdateCallback, callback != nullptr);
}

void Particle_SetOriented(Particle* particle, int32_t on, const GrV3d* normal, const GrV3d* up)
{
    if (particle == nullptr) return;
    particle->flags = SetBits(particle->flags, kParticleOriented, on != 0);
    // The vectors are stored as given, without normalising, and even when the flag is being
    // switched off; a null one keeps its earlier value.
    if (normal != nullptr) particle->normal = *normal;
    if (up != nullptr) particle->up = *up;
}

void Particle_SetStreak(Particle* particle, int32_t on)
{
    if (particle != nullptr) particle->flags = SetBits(particle->flags, kParticleStreak, on != 0);
}

void Particle_GetPosition(const Particle* particle, GrV3d* out)
{
    if (particle != nullptr && out != nullptr) *out = particle->position;
}

void Particle_GetPreviousPosition(const Particle* particle, GrV3d* out)
{
    if (particle != nullptr && out != nullptr) *out = particle->previousPosition;
}

void Particle_GetVelocity(const Particle* particle, GrV3d* out)
{
    if (particle != nullptr && out != nullptr) *out = particle->velocity;
}

void Particle_SetVelocity(Particle* particle, const GrV3d* velocity)
{
    if (particle != nullptr && velocity != nullptr) particle->velocity = *velocity;
}

void Particle_UpdateAll(float dt) { List_ForEach(g_particles.pool, StepEntry, &dt); }
