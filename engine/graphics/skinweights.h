// Per-vertex bone weights of skinned models, their "bwl" cache file and the
// rendering library's skin built from them.
//
// A weight record belongs to one mesh (Mesh::perVertex). It holds, for every
// vertex of the mesh's geometry, one entry per bone of the object {slot,
// weight, bone id}, sorted by weight once computed; the skin uses each
// vertex's first four. Bones are given slots in the order they are bound
// (SkinWeights_SetBone), each with its inverse rest matrix (object space to
// bone space) and the engine frame that poses it. Before each draw the
// mesh's hierarchy gets the bones' world matrices (SkinWeights_Pose), so a
// bone frame moved moves the vertices bound to it.
//
// "bwl" file (little-endian): u32 vertex count, u32 bones per vertex, then
// per vertex and entry: u32 slot, f32 weight, u32 bone id.
#pragma once

#include <cstdint>

#include "engine/core/maths.h"

struct Frame;
struct GpAtomic;
struct GpHAnimHierarchy;
struct Mesh;

struct SkinWeightEntry {
    uint32_t slot; // bone slot in the skin (SkinWeights_SetBone)
    float weight;
    uint32_t boneId; // bone number of the object
};

// Node flags of a bone in the hierarchy (SkinWeights_SetBone).
enum : uint32_t {
    kSkinBoneHasChildren = 1,
    kSkinBoneHasSibling = 2,
};

struct SkinWeights {
    uint32_t bonesPerVertex; // the object's bone count
    uint32_t vertexCount;
    SkinWeightEntry* entries;    // vertexCount x bonesPerVertex
    uint32_t slotCount;          // bones bound so far
    Matrix4* matrices;           // per slot: inverse rest matrix
    Frame** frames;              // per slot: the bone's frame
    int32_t* nodeFlags;          // per slot: kSkinBone*
    int32_t* nodeIds;            // per slot: the bone id
    uint32_t* slotOfBone;        // per bone id: its slot, or 0xFFFFFFFF
    GpHAnimHierarchy* hierarchy; // bone matrices handed to the skin renderer
};

// One bone of a weight computation: its segment (the bone frame's origin
// to (0, 0, rest length) of that frame) in the common space the vertices are
// taken into, and the weight map that binds vertices to it (null: none).
struct SkinBoneSegment {
    GrV3d start;
    GrV3d end;
    const char* weightMap;
};

// A record for an object of `boneCount` bones (1..255), without entries.
// Null when out of memory or the count is out of range.
SkinWeights* SkinWeights_New(uint32_t boneCount);
// Frees the record (and its hierarchy) and clears the caller's pointer.
void SkinWeights_Free(SkinWeights** weights);
// A copy for another instance of the mesh, with a hierarchy of its own and
// the same bone frames (SkinWeights_BindFrame rebinds them). Null when out of
// memory.
SkinWeights* SkinWeights_Clone(const SkinWeights* weights);

// Allocates, for each vertex of the mesh's geometry, bonesPerVertex zeroed
// entries (replacing any). 0 when the mesh has no geometry or memory runs
// out.
int32_t SkinWeights_Create(SkinWeights* weights, const Mesh* mesh);

// Weight of entry j of a vertex (0 out of range), and its setter, which also
// stores j as the entry's bone id.
float SkinWeights_GetWeight(const SkinWeights* weights, uint32_t vertex, uint32_t j);
void SkinWeights_SetWeight(SkinWeights* weights, uint32_t vertex, uint32_t j, float value);

// Gives bone `boneId` a slot (a bone bound again keeps its slot), stores its
// inverse rest matrix, node flags and frame, and rewrites every entry of that
// bone id to the slot. 0 for a bone id out of range.
int32_t SkinWeights_SetBone(SkinWeights* weights, uint32_t boneId, uint32_t flags, const Matrix4* inverseRest,
                            Frame* frame);
// Replaces the frame of a bound bone (an instance's own bone frames).
void SkinWeights_BindFrame(SkinWeights* weights, uint32_t boneId, Frame* frame);

// Sorts each vertex's entries by weight, largest first.
void SkinWeights_Sort(SkinWeights* weights);

// The "bwl" cache path of an object: the cache path of "<name>.lwo" with the
// extension "bwl".
void SkinWeights_GetCachePath(char* out, const char* objectName);
// Writes the entries to the object's "bwl" file through a temporary file
// renamed over it. 1 when written.
int32_t SkinWeights_Write(const SkinWeights* weights, const char* objectName);
// Reads the object's "bwl" file into the record. 0, leaving the record as it
// was, when the file does not open or is not sound: a size other than the
// counts give, a bones-per-vertex count other than the record's, a vertex
// count other than the record's (when it has one), a bone id or slot beyond
// the bones, or a weight that is negative or not a number.
int32_t SkinWeights_Read(SkinWeights* weights, const char* objectName);

// The weight computation for a mesh whose bones have no "bwl" file yet:
// entries allocated, then for bone b and vertex v (its position taken into
// the common space by `meshToCommon`) the distance d(v, b) to the bone's
// segment; r = (smallest d + largest d) / 2; the object file `objectName`
// read (all layers) and each entry's weight set to (r / d)^e x m, where m is
// the bone's weight map value at the point the vertex lies on (1 without a
// map, a point or a corner; 0 when the map has no value there). A distance
// below r / 1000 counts as r / 1000, and a weight beyond the float range as
// the largest float, so a vertex on a bone gets a large finite weight. The
// entries are sorted and the "bwl" file written. 0 when the entries cannot
// be allocated (the file write may fail: the weights are still there).
int32_t SkinWeights_Compute(SkinWeights* weights, const Mesh* mesh, const Matrix4* meshToCommon,
                            const SkinBoneSegment* bones, uint32_t boneCount, float exponent, const char* objectName);

// Builds the rendering library's skin on the mesh's geometry (unless it has
// one): each vertex's first four weights normalised to sum 1 (a vertex whose
// four weights are all 0 is bound wholly to its first entry's bone), their
// slots packed one byte each (first in the lowest byte); the record's
// hierarchy is made when it has none; the atomic gets the skinned pipeline.
// 0 when the counts do not match the geometry or the library refuses the
// skin.
int32_t SkinWeights_BuildSkin(SkinWeights* weights, Mesh* mesh);

// Before a draw of the atomic placed on `meshFrame`: the hierarchy's
// matrices become the bone frames' world matrices (a bone without a frame
// keeps its rest pose on the mesh) and the atomic is given the hierarchy.
// Nothing when the record has no hierarchy.
void SkinWeights_Pose(SkinWeights* weights, GpAtomic* atomic, Frame* meshFrame);
