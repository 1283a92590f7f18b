#include "engine/graphics/particle.h"

#include "engine/core/list.h"

namespace {

constexpr uint32_t kParticleRecordBytes = 156;

// Engine session: Particle_Init .. Particle_Close.
ObjectList* g_particles;

} // namespace

void Particle_Init()
{
    Particle_Close();
    g_particles = List_Create(kParticleRecordBytes, 4);
}

void Particle_Close()
{
    List_Destroy(&g_particles);
}
