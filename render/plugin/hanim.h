#pragma once
// Hierarchical animation: every frame gets a node id, and the frame that
// heads a skeleton holds a hierarchy, the ordered list of the skeleton's
// nodes with one matrix each and an interpolator of the keyframe toolkit.
// The skin renderer takes its bone matrices from a hierarchy.  The module
// also holds the standard keyframe scheme (type 1): a rotation quaternion
// and a translation per key.
//
// Frame extension chunk (plugin 0x11E in the frame's extension data),
// 32-bit little-endian words:
//   version            0x100
//   node id            -1: the frame is no node
//   node count         0 when the frame heads no hierarchy of its own
//   when the count is above 0:
//     hierarchy flags, the interpolator's largest key size (0..256),
//     per node: node id, node index, node flags

#include <cstdint>

#include "render/core/frame.h"
#include "render/core/matrix.h"
#include "render/core/stream.h"
#include "render/toolkit/gtanim.h"

inline constexpr std::uint32_t gpHANIMPLUGINID = 0x11E;
inline constexpr std::int32_t gpHANIMSTREAMVERSION = 0x100;
inline constexpr std::int32_t gpHANIMSTDKEYFRAMETYPEID = 1;
// Bytes of a standard key in a stream.
inline constexpr std::int32_t kGpHAnimStdKeyFrameStreamSize = 36;
// Largest interpolated key size a stream may name (bytes).
inline constexpr std::int32_t kGpHAnimMaxInterpKeyFrameSize = 256;

// Hierarchy flags; all other bits are kept and streamed as they are.
enum : std::int32_t {
    gpHANIMHIERARCHYSUBHIERARCHY = 0x1,          // the arrays belong to another hierarchy
    gpHANIMHIERARCHYNOMATRICES = 0x2,            // no matrix array
    gpHANIMHIERARCHYLOCALSPACEMATRICES = 0x4000, // matrices already in the skinned atomic's space
};

struct GpQuat {
    GrV3d imag;
    float real;
};

struct GpHAnimNodeInfo {
    std::int32_t nodeID;
    std::int32_t nodeIndex; // the node's position in the hierarchy
    std::int32_t flags;     // meaning given by the code walking the hierarchy
    GrFrame* pFrame;        // bound by that code; null after creation, copy or read
};

struct GpHAnimHierarchy {
    std::int32_t flags;
    std::int32_t numNodes;
    GrMatrix* pMatrixArray;      // numNodes matrices, 16-byte aligned; null without matrices
    void* pMatrixArrayUnaligned; // the block as allocated
    GpHAnimNodeInfo* pNodeInfo;
    GrFrame* parentFrame;              // the frame whose extension holds this hierarchy
    GpHAnimHierarchy* parentHierarchy; // itself
    std::int32_t reserved;
    GtAnimInterpolator* currentAnim; // made for numNodes nodes
};

// The plugin data of every frame.
struct GpHAnimFrameExtension {
    std::int32_t nodeID;         // -1: no node
    GpHAnimHierarchy* hierarchy; // headed by this frame, or null
};

// A standard key: the previous key of the same node in the same key array,
// the key's time in seconds, its rotation and translation.
struct GpHAnimStdKeyFrame {
    GpHAnimStdKeyFrame* prevFrame;
    float time;
    GpQuat q;
    GrV3d t;
};

// Registers the engine plugin, the frame extension and its stream
// callbacks.  1 on success, else 0.
int GpHAnimPluginAttach();

// The extension of `frame` (the plugin must be attached).
GpHAnimFrameExtension* GpHAnimFrameGetExtension(GrFrame* frame);
const GpHAnimFrameExtension* GpHAnimFrameGetExtension(const GrFrame* frame);

// A hierarchy of `numNodes` nodes: node i gets nodeIDs[i] and nodeFlags[i]
// when those arrays are given, index i and no frame; the interpolator holds
// keys of `maxInterpKeyFrameSize` bytes.  Without gpHANIMHIERARCHYNOMATRICES
// it gets an uninitialised matrix array.  Null (error pending) when memory
// runs out or a count is negative.
GpHAnimHierarchy* GpHAnimHierarchyCreate(std::int32_t numNodes, const std::int32_t* nodeFlags,
                                         const std::int32_t* nodeIDs, std::int32_t flags,
                                         std::int32_t maxInterpKeyFrameSize);
// A hierarchy with the source's nodes (ids, indices and flags; no frames).
GpHAnimHierarchy* GpHAnimHierarchyCreateFromHierarchy(const GpHAnimHierarchy* source, std::int32_t flags,
                                                      std::int32_t maxInterpKeyFrameSize);
// Frees the arrays (unless a sub-hierarchy), the interpolator and the
// record, and clears the parent frame's pointer to it.  Returns null.
GpHAnimHierarchy* GpHAnimHierarchyDestroy(GpHAnimHierarchy* hierarchy);

// The standard scheme.  Keys are GpHAnimStdKeyFrame; quaternions are taken
// as unit length.
void GpHAnimKeyFrameToMatrix(GrMatrix* matrix, const void* key);
// Spherical blend of two keys at `alpha` (0: key1, 1: key2) taking the
// shorter arc; keys closer than acos 0.999 blend linearly.  Neither key is
// changed.  `out`'s time and previous key are not written.
void GpHAnimKeyFrameBlend(void* out, const void* key1, const void* key2, float alpha);
// The blend at the fraction of `time` between the keys' times (key1 when
// both keys have the same time).
void GpHAnimKeyFrameInterpolate(void* out, const void* key1, const void* key2, float time);
// out = in1 then in2: rotations multiplied, translations added.
void GpHAnimKeyFrameAdd(void* out, const void* in1, const void* in2);
// Makes `key` relative to `start`: its rotation multiplied by the inverse of
// start's, start's translation taken off.  A zero start rotation counts as
// the identity.
void GpHAnimKeyFrameMulRecip(void* key, const void* start);
// The key array of `animation` (numFrames keys, pFrames allocated by the
// caller) from a stream: per key 32-bit floats time, q.x, q.y, q.z, q.w,
// t.x, t.y, t.z, then the previous key's byte offset from the array start
// (36 bytes a key; an offset not a multiple of 36 rounds down, one beyond
// the array fails the read).  Null on a short read.
GtAnimAnimation* GpHAnimKeyFrameStreamRead(GrStream* stream, GtAnimAnimation* animation);
// 1 on success, 0 when a write fails.
int GpHAnimKeyFrameStreamWrite(const GtAnimAnimation* animation, GrStream* stream);
std::int32_t GpHAnimKeyFrameStreamGetSize(const GtAnimAnimation* animation);
