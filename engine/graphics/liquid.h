// Liquid surfaces: named sets of circular waves read from the liquid
// configuration. A material whose name is a liquid's name makes its surface
// that liquid. The module answers how high the current liquid stands, and
// which way its surface faces, at a point of the horizontal plane at the
// global wave time, and deforms a liquid mesh's vertices to follow it.
//
// Wave w adds, at horizontal distance d from its centre,
//   amplitude x 0.5 x (1 + sin((time x speed - d) x frequency)),
// scaled by 1 - d / range and nothing from the range on when it has one; the
// height is the liquid's depth plus every wave's share.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Matrix4;
struct ObjectList;

inline constexpr uint32_t kLiquidMaxWaves = 10;

struct LiquidWave {
    float centreX, centreZ;
    float speed;
    float amplitude;
    float frequency;
    int32_t range; // 0: everywhere
};

// Pooled record.
struct Liquid {
    uint32_t nameHash; // String_Hash (upper case) of its name
    LiquidWave waves[kLiquidMaxWaves];
    uint32_t waveCount;
    float depth;            // the height without waves
    float normalResolution; // distance of the samples a normal is taken from
};

// Opens the module: the pool, the built-in liquid "default" (depth 0, no
// waves, normal resolution 0.25) current, the wave time 0. An open module is
// closed first.
void Liquid_Init();
// Destroys the pool. Engine_Shutdown runs it after the ordered closes so
// that a later start in the same process finds no pool of the old renderer.
void Liquid_Close();
ObjectList* Liquid_GetPool();

// Reads the liquid configuration at the data path: every child of section
// "Liquid" is a liquid named by its key, with "Depth" and "NormalResolution"
// (defaults those of "default") and wave sections "Wave0" to "Wave9", each
// with "Centre" (x,z), "Speed", "Amplitude", "Frequency" and "Range" (an
// integer); a wave without keys is all zeros. A name read before is read
// again into its record. Returns the liquids read; 0 when the configuration
// cannot be read or the module is closed.
uint32_t Liquid_LoadConfig(const char* path);

// The liquid whose name is `name` (without regard to case), or null.
Liquid* Liquid_FindByMaterial(const char* name);
// Null makes the built-in liquid current.
void Liquid_SetCurrent(Liquid* liquid);
Liquid* Liquid_GetCurrent();

// Advances the wave time by dt seconds, at most 0.04 a call.
void Liquid_AdvanceTime(float dt);
float Liquid_GetTime();

// Height, and (when `normal` is given) the surface direction, of the current
// liquid at (x, z). The direction is the unit sum of the cross products of
// the edges from the point to three samples a normal resolution away
// (towards +z, +x and -z), with its z component negated.
void Liquid_Sample(float x, float z, float* height, GrV3d* normal);

// The mesh renderer's view of a liquid mesh.
//
// Triangles as the geometry holds them: three vertex indices and one word of
// the triangle's own (its material), which is not a vertex.
struct LiquidTriangle {
    uint16_t vertex[3];
    uint16_t data;
};
// The geometry's positions and normals (null when it has none) while
// locked.
struct LiquidVertices {
    GrV3d* positions;
    GrV3d* normals;
    uint32_t count;
};
// Locks the geometry for writing and fills `out`; 0 when it cannot.
using LiquidLockFn = int32_t (*)(void* geometry, LiquidVertices* out);
using LiquidUnlockFn = void (*)(void* geometry);
struct LiquidGeometryAccess {
    LiquidLockFn lock;
    LiquidUnlockFn unlock;
};

// The access for a world geometry (GpGeometry): locks its positions and
// normals and hands over morph target 0's arrays; a geometry without
// positions (a native one) is not locked. Its triangles have the layout of
// LiquidTriangle.
const LiquidGeometryAccess* Liquid_GetGeometryAccess();

// Deforms a liquid mesh instance for the frame. `liquid` becomes current
// (null: the built-in one); nothing more happens when the instance is far:
// cameraDistanceSquared - radius^2 > 40000. Otherwise every vertex of every
// triangle (an index past the vertex count is skipped) is sampled at its
// position, taken to world space by `world` when cameraDistanceSquared <=
// 10000 (as it is otherwise or when `world` is null): its y becomes the
// liquid's height there and its normal
//   (0.2 sin(10 cos(0.25 time + z) + x), 1, 0.2 cos(10 sin(0.43 time + x) + z))
// at the sample point's x and z. The geometry is locked around the work.
void Liquid_DeformMesh(Liquid* liquid, void* geometry, const LiquidGeometryAccess* access,
                       const LiquidTriangle* triangles, uint32_t triangleCount, const Matrix4* world,
                       float cameraDistanceSquared, float radius);
