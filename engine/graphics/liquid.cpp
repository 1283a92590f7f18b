/*
 * Computes an animated liquid surface as a base depth plus a sum of circular waves, and applies it
 * to mesh vertices. Liquid_Init sets up the pool and sampling directions, after which
 * Liquid_LoadConfig fills the pool with named liquids. The clock moved by Liquid_AdvanceTime and
 * the current liquid are shared state: Liquid_Sample reads both, and Liquid_DeformMesh changes the
 * current liquid before sampling. Meshes are reached through a lock and unlock pair, so the
 * deforming code does not depend on the geometry type.
 */
#include "engine/graphics/liquid.h"

#include "engine/core/config.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/string.h"
#include "render/world/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace {

// A geometry's own triangles can be handed over as they are.
static_assert(sizeof(LiquidTriangle) == sizeof(GpTriangle));
static_assert(offsetof(LiquidTriangle, vertex) == offsetof(GpTriangle, vertIndex));
static_assert(offsetof(LiquidTriangle, data) == offsetof(GpTriangle, matIndex));

constexpr float kMaxStep = 0.04f;
constexpr float kNearSquared = 10000.0f; // within 100: vertices sampled in world space
constexpr float kFarSquared = 40000.0f;  // beyond 200 (less the radius): not deformed
constexpr float kDegrees = 3.14159265358979f / 180.0f;
constexpr float kSampleAngles[3] = {0.0f, 90.0f, 180.0f};

// Engine session: Liquid_Init .. Liquid_Close.
struct LiquidModule {
    ObjectList* pool;
    Liquid builtIn;
    // Not owned: it points at a liquid chosen through Liquid_SetCurrent.
    Liquid* current; // null: the built-in liquid
    float time;      // seconds
    // Sines and cosines of kSampleAngles, filled by Liquid_Init and used for normals in
    // Liquid_Sample.
    float sampleSin[3];
    float sampleCos[3];
};

LiquidModule g_liquid;

// A flat surface at height 0 with no waves. It stays outside the pool, so a search by name does
// not return it, and it also supplies the defaults for ReadLiquid.
Liquid BuiltIn()
{
    Liquid liquid{};
    liquid.nameHash = String_Hash("default", 0, 1);
    liquid.normalResolution = 0.25f;
    return liquid;
}

float HeightOf(const Liquid& liquid, float x, float z)
{
    float height = liquid.depth;
    const uint32_t count = std::min(liquid.waveCount, kLiquidMaxWaves);
    for (uint32_t i = 0; i < count; ++i) {
        const LiquidWave& w = liquid.waves[i];
        const float dx = x - w.centreX;
        const float dz = z - w.centreZ;
        const float d = std::sqrt(dx * dx + dz * dz);
        // A range of 0 or less means the wave reaches everywhere and does not fade.
        if (w.range > 0 && d >= static_cast<float>(w.range)) continue;
        // The sine is shifted to 0..1, so a positive amplitude only raises the surface above the
        // depth. With a positive speed the crests move outwards, as the phase depends on time x
        // speed - distance.
        float h = w.amplitude * 0.5f * (1.0f + std::sin((g_liquid.time * w.speed - d) * w.frequency));
        // Fades the wave linearly so that there is no step at its edge. With amplitude 2, a crest
        // at distance 5 of range 10 has height 2 x 0.5 x (1 + 1) = 2, faded by 1 - 0.5 to 1.
        if (w.range > 0) h *= 1.0f - std::min(d / static_cast<float>(w.range), 1.0f);
        height += h;
    }
    return height;
}

GrV3d Cross(const GrV3d& a, const GrV3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

/*
 * A liquid configuration, as the compiled configuration holds it:
 *
 *   Liquid
 *       <name>                       one liquid a child
 *           Depth = <float>
 *           NormalResolution = <float>
 *           Wave<n>                  n = 0..9; others are not read
 *               Centre = <x>,<z>
 *               Speed = <float>
 *               Amplitude = <float>
 *               Frequency = <float>
 *               Range = <integer>
 */
void ReadLiquid(ConfigNode* root, Liquid& liquid)
{
    // Defaults go in first because the getters' results are not checked; a missing key is meant to
    // leave the value alone.
    liquid.depth = g_liquid.builtIn.depth;
    liquid.normalResolution = g_liquid.builtIn.normalResolution;
    Config_GetFloat(root, "Depth", &liquid.depth);
    Config_GetFloat(root, "NormalResolution", &liquid.normalResolution);
    // Starting from zero makes a reload replace the old waves instead of adding to them.
    liquid.waveCount = 0;
    for (uint32_t i = 0; i < kLiquidMaxWaves; ++i) {
        char section[16];
        std::snprintf(section, sizeof section, "Wave%u", i);
        char key[64];
        std::snprintf(key, sizeof key, "%s::Centre", section);
        // Gaps in the numbering close up: with Wave0 and Wave3 present they land in waves[0] and
        // waves[1], and waveCount is 2.
        if (Config_FindNode(root, section) == nullptr) continue;
        // Zeroed, so a wave with no Range has range 0 and is unbounded.
        LiquidWave wave{};
        float centre[2] = {0.0f, 0.0f};
        Config_GetVector2(root, key, centre);
        wave.centreX = centre[0];
        wave.centreZ = centre[1];
        const struct {
            const char* name;
            float* field;
        } floats[] = {{"Speed", &wave.speed}, {"Amplitude", &wave.amplitude}, {"Frequency", &wave.frequency}};
        for (const auto& f : floats) {
            std::snprintf(key, sizeof key, "%s::%s", section, f.name);
            Config_GetFloat(root, key, f.field);
        }
        std::snprintf(key, sizeof key, "%s::Range", section);
        Config_GetInt(root, key, &wave.range);
        liquid.waves[liquid.waveCount++] = wave;
    }
}

// Carries the wanted hash into MatchName and the matching liquid back out.
struct FindQuery {
    uint32_t hash;
    Liquid* found;
};

int32_t MatchName(void* entry, void* data)
{
    auto* query = static_cast<FindQuery*>(data);
    auto* liquid = static_cast<Liquid*>(entry);
    // Only hashes are compared, so two names with the same hash count as the same liquid.
    if (liquid->nameHash != query->hash) return 0;
    query->found = liquid;
    return 1;
}

Liquid* FindByHash(uint32_t hash)
{
    FindQuery query{hash, nullptr};
    List_ForEach(g_liquid.pool, MatchName, &query);
    return query.found;
}

// Works on morph target 0 alone. The checks come before the lock, so a return of 0 leaves nothing
// locked and the caller must not unlock. A negative vertex count is raised to 0, since as unsigned
// it would become a huge limit.
int32_t LockGeometry(void* data, LiquidVertices* out)
{
    auto* geometry = static_cast<GpGeometry*>(data);
    if (geometry == nullptr || geometry->numMorphTargets < 1 || geometry->morphTarget == nullptr) return 0;
    const GpMorphTarget* target = GpGeometryGetMorphTarget(geometry, 0);
    if (target->verts == nullptr) return 0;
    // Asks for the normals only when the target has them.
    const uint16_t flags =
        target->normals != nullptr ? gpGEOMETRYLOCKVERTICES | gpGEOMETRYLOCKNORMALS : gpGEOMETRYLOCKVERTICES;
    if (GpGeometryLock(geometry, flags) == nullptr) return 0;
    *out = {target->verts, target->normals, static_cast<uint32_t>(std::max(geometry->numVertices, 0))};
    return 1;
}

void UnlockGeometry(void* data) { GpGeometryUnlock(static_cast<GpGeometry*>(data)); }

constexpr LiquidGeometryAccess kGeometryAccess = {LockGeometry, UnlockGeometry};

} // namespace

void Liquid_Init()
{
    Liquid_Close();
    g_liquid.pool = List_Create(sizeof(Liquid), alignof(Liquid));
    g_liquid.builtIn = BuiltIn();
    // Stores the directions (0, 1), (1, 0) and (0, -1) in x and z, apart from float rounding.
    for (int i = 0; i < 3; ++i) {
        g_liquid.sampleSin[i] = std::sin(kSampleAngles[i] * kDegrees);
        g_liquid.sampleCos[i] = std::cos(kSampleAngles[i] * kDegrees);
    }
}

void Liquid_Close()
{
    List_Destroy(&g_liquid.pool);
    // Also drops the current pointer, which may point into the pool just destroyed, and sets the
    // clock back to 0.
    g_liquid = LiquidModule{};
    // Restored so that Liquid_GetCurrent still has a proper liquid to return after closing.
    g_liquid.builtIn = BuiltIn();
}

ObjectList* Liquid_GetPool() { return g_liquid.pool; }

uint32_t Liquid_LoadConfig(const char* path)
{
    if (g_liquid.pool == nullptr || path == nullptr) return 0;
    ConfigNode* root = Config_Load(path);
    if (root == nullptr) return 0;
    uint32_t read = 0;
    for (ConfigNode* node = Config_GetFirstChild(root, "Liquid"); node != nullptr; node = Config_GetNextSibling(node)) {
        const char* name = Config_GetNodeKey(node);
        const uint32_t hash = String_Hash(name, 0, 1);
        // A known name is overwritten in place, so pointers to that liquid see the new values. A
        // name given twice in one file keeps the later values and is counted twice.
        Liquid* liquid = FindByHash(hash);
        if (liquid == nullptr) liquid = static_cast<Liquid*>(List_Alloc(g_liquid.pool));
        // Leaves the loop rather than the function, so the liquids already read stay and the
        // configuration is still closed.
        if (liquid == nullptr) break;
        liquid->nameHash = hash;
        // ReadLiquid uses relative keys such as Depth and Wave0::Speed, so the section and liquid
        // must be selected first.
        Config_SetSection(root, "Liquid");
        Config_SetSubSection(root, name);
        ReadLiquid(root, *liquid);
        ++read;
    }
    Config_Close(root);
    return read;
}

Liquid* Liquid_FindByMaterial(const char* name)
{
    if (name == nullptr || *name == '\0') return nullptr;
    // The hash arguments must match those in Liquid_LoadConfig, or no name would be found. The
    // null returned for an unknown name selects the built-in liquid when passed to
    // Liquid_SetCurrent.
    return FindByHash(String_Hash(name, 0, 1));
}

void Liquid_SetCurrent(Liquid* liquid) { g_liquid.current = liquid; }

Liquid* Liquid_GetCurrent() { return g_liquid.current != nullptr ? g_liquid.current : &g_liquid.builtIn; }

// A long frame slows the waves instead of making them jump: a dt of 0.1 adds just 0.04.
void Liquid_AdvanceTime(float dt) { g_liquid.time += std::min(dt, kMaxStep); }

float Liquid_GetTime() { return g_liquid.time; }

void Liquid_Sample(float x, float z, float* height, GrV3d* normal)
{
    const Liquid& liquid = *Liquid_GetCurrent();
    const float h = HeightOf(liquid, x, z);
    if (height != nullptr) *height = h;
    // Stopping here saves three more height evaluations when no normal is wanted.
    if (normal == nullptr) return;
    GrV3d edges[3];
    for (int i = 0; i < 3; ++i) {
        const float dx = liquid.normalResolution * g_liquid.sampleSin[i];
        const float dz = liquid.normalResolution * g_liquid.sampleCos[i];
        edges[i] = {dx, HeightOf(liquid, x + dx, z + dz) - h, dz};
    }
    // The edges are ordered so that both products point up. On flat liquid with resolution 0.25
    // each is (0, 0.0625, 0), and their sum normalizes to (0, 1, 0).
    const GrV3d a = Cross(edges[0], edges[1]);
    const GrV3d b = Cross(edges[1], edges[2]);
    GrV3d sum = {a.x + b.x, a.y + b.y, a.z + b.z};
    Maths_Vec3Normalize(&sum);
    *normal = {sum.x, sum.y, -sum.z};
}

const LiquidGeometryAccess* Liquid_GetGeometryAccess() { return &kGeometryAccess; }

void Liquid_DeformMesh(Liquid* liquid, void* geometry, const LiquidGeometryAccess* access,
                       const LiquidTriangle* triangles, uint32_t triangleCount, const Matrix4* world,
                       float cameraDistanceSquared, float radius)
{
    // Takes effect even if the mesh is then skipped, so later Liquid_Sample calls use this liquid;
    // null selects the built-in one.
    Liquid_SetCurrent(liquid);
    // The squares are subtracted, not the distances. With radius 150 the limit is 250, as 62500 -
    // 22500 = 40000.
    if (cameraDistanceSquared - radius * radius > kFarSquared) return;
    if (access == nullptr || access->lock == nullptr || (triangles == nullptr && triangleCount != 0)) return;
    LiquidVertices vertices{};
    if (!access->lock(geometry, &vertices)) return;
    const bool toWorld = world != nullptr && cameraDistanceSquared <= kNearSquared;
    const float t = g_liquid.time;
    if (vertices.positions != nullptr) {
        for (uint32_t i = 0; i < triangleCount; ++i) {
            // A vertex shared by several triangles is worked out again for each. Only its y is
            // written, so x and z keep their places in the mesh.
            for (const uint16_t index : triangles[i].vertex) {
                if (index >= vertices.count) continue;
                GrV3d& position = vertices.positions[index];
                GrV3d point = position;
                if (toWorld) Maths_Matrix4TransformPoint(&point, world, &position);
                // No normal is requested, because the lines below use a cheaper formula that
                // ignores the waves. It tilts an upright normal by at most 0.2 in x and z: at time
                // 0 and point (0, 0) it gives about (-0.109, 1, 0.2).
                Liquid_Sample(point.x, point.z, &position.y, nullptr);
                if (vertices.normals != nullptr)
                    vertices.normals[index] = {0.2f * std::sin(10.0f * std::cos(0.25f * t + point.z) + point.x), 1.0f,
                                               0.2f * std::cos(10.0f * std::sin(0.43f * t + point.x) + point.z)};
            }
        }
    }
    // Reached after every successful lock, even when there were no positions or triangles to work
    // on.
    if (access->unlock != nullptr) access->unlock(geometry);
}
