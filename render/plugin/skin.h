#pragma once
// Skinning: a geometry carries a skin (per vertex up to four bone indices
// and weights, one inverse bind matrix per bone, the bones that vertices
// use, and bone-split data); an atomic of a skinned geometry carries the
// hierarchy whose matrices pose it and is drawn by the skinned-atomic
// pipeline, which blends its vertices on the processor.
//
// Geometry extension chunk (plugin 0x116), little-endian:
//   uint8 bone count, uint8 used-bone count, uint8 largest weight count
//     per vertex (0 in older data), uint8 0
//   with a weight count (the layout written):
//     used bones (one byte each), bone indices (4 bytes a vertex, the bone
//     of weight k in byte k), weights (4 floats a vertex), inverse bind
//     matrices (64 bytes a bone: right, flags, up, pad, at, pad, pos, pad),
//     uint32 bone limit, mesh count, run count, then only with meshes the
//     split block: bone remap (a byte a bone), per mesh a uint16 run count,
//     per run a uint16 entry
//   older data (weight count 0): bone indices, weights, then per bone a
//     word (skipped) and its matrix; the largest weight count and the used
//     bones are worked out from the weights
//   a native geometry's chunk is instead a struct chunk of the words 8 and
//     the bone count (read, never written)
// Older files kept the skin on the atomic (chunk 0x116 in its extension):
//   uint32 bone count, 4 bytes skipped, bone indices, weights, then per bone
//   12 bytes skipped and its matrix.  It is read only when the geometry
//   brought no skin, and never written.
//
// Every bone index that carries a weight must name one of the skin's bones:
// skins that break this are refused.

#include <cstdint>

#include "render/core/matrix.h"
#include "render/core/pipeline.h"
#include "render/plugin/hanim.h"
#include "render/world/atomic.h"
#include "render/world/geometry.h"

inline constexpr std::uint32_t gpSKINPLUGINID = 0x116;
// Bone indices are bytes, and the bone count travels in one.
inline constexpr std::uint32_t kGpSkinMaxBones = 255;
inline constexpr std::uint32_t kGpSkinMatrixCacheSize = 256;

enum GpSkinType : std::int32_t {
    gpSKINTYPEGENERIC = 1,
    gpSKINTYPEMATFX = 2, // needs material effects (plugin 0x120)
    gpSKINTYPETOON = 3,  // needs plugin 0x12E, which this program lacks
};

struct GpSkinWeights {
    float w[4];
};

struct GpSkin {
    std::uint32_t numBones;
    std::uint32_t numUsedBones;
    std::uint8_t* usedBoneList;           // distinct bones with a weight, ascending once prepared
    GrMatrix* skinToBoneMatrices;         // numBones inverse bind matrices, 16-byte aligned
    std::uint32_t maxNumWeightsForVertex; // 1..4
    std::uint32_t* vertexBoneIndices;     // a word a vertex: bone of weight k in byte k
    GpSkinWeights* vertexBoneWeights;
    std::uint32_t boneLimit; // bone-split data, 0 when absent
    std::uint32_t numMeshes;
    std::uint32_t numRLE;
    std::uint8_t* splitBlock;        // bone remap (numBones bytes), run counts, runs; or null
    std::uint16_t* meshBoneRLECount; // into splitBlock
    std::uint16_t* meshBoneRLE;      // into splitBlock
    void* dataBlock;                 // holds the used bones, matrices, indices and weights
    std::uint32_t numVertices;       // vertices the arrays hold (0 for a native geometry's skin)
};

// Registers the engine plugin, the atomic and geometry extensions and their
// stream callbacks.  Attach after the world library.  Returns 1.
int GpSkinPluginAttach();

// A skin for `numVertices` vertices and `numBones` bones.  `vertexWeights`
// (4 floats a vertex), `vertexIndices` (a word a vertex) and
// `inverseMatrices` (numBones) are copied when given; the largest weight
// count and the used bones are worked out from them.  Null (error pending)
// for more than 255 bones, for a weighted bone index beyond the bones, or
// when memory runs out.
GpSkin* GpSkinCreate(std::uint32_t numVertices, std::uint32_t numBones, const GpSkinWeights* vertexWeights,
                     const std::uint32_t* vertexIndices, const GrMatrix* inverseMatrices);
// Frees a skin that no geometry holds.  Returns 1.
int GpSkinDestroy(GpSkin* skin);

// Gives the geometry `skin` (null: none), freeing the skin it held before,
// and prepares it: each vertex's weights sorted descending (their bones
// with them) unless its first weight is 1, the used bones ascending.  The
// geometry then owns the skin.  Null when the skin's vertex count is not
// the geometry's (nothing changes).
GpGeometry* GpSkinGeometrySetSkin(GpGeometry* geometry, GpSkin* skin);
GpSkin* GpSkinGeometryGetSkin(const GpGeometry* geometry);

// The hierarchy posing the atomic (null: none; the atomic is then drawn
// unskinned).  The atomic does not own it.
GpAtomic* GpSkinAtomicSetHAnimHierarchy(GpAtomic* atomic, GpHAnimHierarchy* hierarchy);
GpHAnimHierarchy* GpSkinAtomicGetHAnimHierarchy(const GpAtomic* atomic);
// Gives the atomic the skinned-atomic pipeline.  A type whose plugin is
// missing falls back to gpSKINTYPEGENERIC; every type draws alike.
GpAtomic* GpSkinAtomicSetType(GpAtomic* atomic, GpSkinType type);

// The skinned-atomic pipeline (made at the first engine start, destroyed at
// the last stop), or null.
GrPipeline* GpSkinGetPipeline();
