#pragma once
// The keyframe animation toolkit: the registry of interpolation schemes
// (how a kind of key is stored, blended, applied and streamed), the free
// list of animation records, and interpolators, which hold one interpolated
// key per node of a skeleton.

#include <cstdint>

#include "render/core/matrix.h"
#include "render/core/stream.h"

inline constexpr std::uint32_t gtANIMTOOLKITID = 0x1B7;
inline constexpr std::int32_t kGtAnimMaxInterpolationSchemes = 16;

// Errors recorded with the toolkit's id.
enum : std::int32_t {
    gtANIMERRORDUPLICATESCHEME = 0,
    gtANIMERRORREGISTRYFULL = 1,
};

struct GtAnimAnimation;

// Callbacks of a scheme.  Keys are the scheme's own records; `out` never
// aliases an input.
using GtAnimKeyFrameApplyCallBack = void (*)(GrMatrix* matrix, const void* key);
using GtAnimKeyFrameBlendCallBack = void (*)(void* out, const void* key1, const void* key2, float alpha);
// Interpolates between two keys at `time` (seconds, the keys' own clock).
using GtAnimKeyFrameInterpolateCallBack = void (*)(void* out, const void* key1, const void* key2, float time);
using GtAnimKeyFrameAddCallBack = void (*)(void* out, const void* in1, const void* in2);
// Makes `key` relative to `start`.
using GtAnimKeyFrameMulRecipCallBack = void (*)(void* key, const void* start);
// Key array of `animation` from or to a stream; null or 0 on failure.
using GtAnimKeyFrameStreamReadCallBack = GtAnimAnimation* (*)(GrStream* stream, GtAnimAnimation* animation);
using GtAnimKeyFrameStreamWriteCallBack = int (*)(const GtAnimAnimation* animation, GrStream* stream);
using GtAnimKeyFrameStreamGetSizeCallBack = std::int32_t (*)(const GtAnimAnimation* animation);

// One interpolation scheme.
struct GtAnimInterpolatorInfo {
    std::int32_t typeID;
    std::int32_t interpKeyFrameSize; // bytes of an interpolated key
    std::int32_t animKeyFrameSize;   // bytes of a stored key
    GtAnimKeyFrameApplyCallBack keyFrameApplyCB;
    GtAnimKeyFrameBlendCallBack keyFrameBlendCB;
    GtAnimKeyFrameInterpolateCallBack keyFrameInterpolateCB;
    GtAnimKeyFrameAddCallBack keyFrameAddCB;
    GtAnimKeyFrameMulRecipCallBack keyFrameMulRecipCB;
    GtAnimKeyFrameStreamReadCallBack keyFrameStreamReadCB;
    GtAnimKeyFrameStreamWriteCallBack keyFrameStreamWriteCB;
    GtAnimKeyFrameStreamGetSizeCallBack keyFrameStreamGetSizeCB;
    std::int32_t customDataSize;
};

// An animation: a scheme's keys for every node of a skeleton, in one array.
// Nothing in the toolkit makes or reads these; callers fill them in.
struct GtAnimAnimation {
    GtAnimInterpolatorInfo* interpInfo; // the keys' scheme
    std::int32_t numFrames;             // keys in `pFrames`
    std::int32_t flags;
    float duration; // seconds
    void* pFrames;  // the key array
    void* customData;
};

// Calls back when the interpolator passes a set time, and when it loops.
struct GtAnimInterpolator;
using GtAnimCallBack = GtAnimInterpolator* (*)(GtAnimInterpolator* interpolator, void* data);

// An interpolator: this record, then `numNodes` interpolated keys of
// `maxInterpKeyFrameSize` bytes each (see GtAnimInterpolatorGetKey).
struct GtAnimInterpolator {
    GtAnimAnimation* pCurrentAnim; // null: none set
    float currentTime;
    void* pNextFrame;
    GtAnimCallBack pAnimCallBack;
    void* pAnimCallBackData;
    float animCallBackTime; // -1: no callback time
    GtAnimCallBack pAnimLoopCallBack;
    void* pAnimLoopCallBackData;
    std::int32_t maxInterpKeyFrameSize;
    std::int32_t currentInterpKeyFrameSize;
    std::int32_t currentAnimKeyFrameSize; // -1 without an animation
    std::int32_t numNodes;
    std::int32_t isSubInterpolator;
    std::int32_t offsetInParent;
    GtAnimInterpolator* parentAnimation; // itself
    GtAnimKeyFrameApplyCallBack keyFrameApplyCB;
    GtAnimKeyFrameBlendCallBack keyFrameBlendCB;
    GtAnimKeyFrameInterpolateCallBack keyFrameInterpolateCB;
    GtAnimKeyFrameAddCallBack keyFrameAddCB;
};

// Interpolated key `node` of the interpolator.
inline void* GtAnimInterpolatorGetKey(GtAnimInterpolator* interpolator, std::int32_t node)
{
    return reinterpret_cast<std::uint8_t*>(interpolator + 1) +
           static_cast<std::size_t>(node) * static_cast<std::size_t>(interpolator->maxInterpKeyFrameSize);
}

// Registers the toolkit's engine plugin.  1 on success, else 0.
int GtAnimPluginAttach();

// Copies `info` into the registry.  0 with error {0x1B7, 1} when it is full,
// {0x1B7, 0} when its type id is taken; else 1.  The registry empties when
// the engine closes.
int GtAnimRegisterInterpolationScheme(const GtAnimInterpolatorInfo* info);

// An interpolator for `numNodes` nodes whose interpolated keys take at most
// `maxInterpKeyFrameSize` bytes (the keys themselves are not cleared).  Null
// (out of memory pending) for negative sizes or when memory runs out.
GtAnimInterpolator* GtAnimInterpolatorCreate(std::int32_t numNodes, std::int32_t maxInterpKeyFrameSize);
void GtAnimInterpolatorDestroy(GtAnimInterpolator* interpolator);
