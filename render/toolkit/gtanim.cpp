/*
 * Keeps a registry of interpolation schemes and a free list for animation records, and allocates
 * interpolators. Attaching registers Open and Close with the engine; the free list exists only
 * between those two calls. Registration touches just the static array and its count, while
 * interpolators come from GrMalloc rather than the free list.
 */
#include "render/toolkit/gtanim.h"

#include <cstring>

#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/freelist.h"

namespace {

constexpr std::size_t kAnimationsPerBlock = 128;

// Engine open to close: the animation free list and its header.  The
// registry lives as long as the process and is emptied at close.
struct AnimToolkit {
    GrFreeList animationListHeader;
    GrFreeList* animationList;
    GtAnimInterpolatorInfo schemes[kGtAnimMaxInterpolationSchemes];
    std::int32_t numSchemes;
};
AnimToolkit gToolkit{};

void RecordError(std::int32_t code)
{
    GrError error{static_cast<std::int32_t>(gtANIMTOOLKITID), code};
    GrErrorSet(&error);
}

void* Open(void* instance, std::int32_t, std::int32_t)
{
    gToolkit.animationList = GrFreeListCreateAndPreallocate(sizeof(GtAnimAnimation), kAnimationsPerBlock, 4, 1,
                                                            &gToolkit.animationListHeader);
    return gToolkit.animationList ? instance : nullptr;
}

void* Close(void* instance, std::int32_t, std::int32_t)
{
    // Resetting the count is enough to empty the registry, since lookups stop at it; schemes must
    // be registered again after a close.
    gToolkit.numSchemes = 0;
    if (gToolkit.animationList) {
        GrFreeListDestroy(gToolkit.animationList);
        gToolkit.animationList = nullptr;
    }
    return instance;
}

} // namespace

int GtAnimPluginAttach() { return GrEngineRegisterPlugin(0, gtANIMTOOLKITID, Open, Close) > 0 ? 1 : 0; }

int GtAnimRegisterInterpolationScheme(const GtAnimInterpolatorInfo* info)
{
    // Tested before the duplicate scan, so a repeated typeID on a full registry reports the full
    // error.
    if (gToolkit.numSchemes >= kGtAnimMaxInterpolationSchemes) {
        RecordError(gtANIMERRORREGISTRYFULL);
        return 0;
    }
    for (std::int32_t i = 0; i < gToolkit.numSchemes; ++i) {
        if (gToolkit.schemes[i].typeID == info->typeID) {
            RecordError(gtANIMERRORDUPLICATESCHEME);
            return 0;
        }
    }
    gToolkit.schemes[gToolkit.numSchemes++] = *info;
    return 1;
}

GtAnimInterpolator* GtAnimInterpolatorCreate(std::int32_t numNodes, std::int32_t maxInterpKeyFrameSize)
{
    if (numNodes < 0 || maxInterpKeyFrameSize < 0) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    // Header and key frames share one block. Widening before multiplying matters: 70000 nodes of
    // 40000 bytes make 2800000000, beyond a 32-bit signed integer.
    const std::size_t bytes = sizeof(GtAnimInterpolator) +
                              static_cast<std::size_t>(numNodes) * static_cast<std::size_t>(maxInterpKeyFrameSize);
    auto* interpolator = static_cast<GtAnimInterpolator*>(GrMalloc(bytes));
    if (!interpolator) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    *interpolator = GtAnimInterpolator{};
    // The assignment above set the header only; the key frame area behind it is not written here.
    interpolator->animCallBackTime = -1.0f;
    interpolator->maxInterpKeyFrameSize = maxInterpKeyFrameSize;
    interpolator->currentInterpKeyFrameSize = maxInterpKeyFrameSize;
    interpolator->currentAnimKeyFrameSize = -1;
    interpolator->numNodes = numNodes;
    // Points at itself, so a bytewise copy would still name the original as parent.
    interpolator->parentAnimation = interpolator;
    return interpolator;
}

void GtAnimInterpolatorDestroy(GtAnimInterpolator* interpolator) { GrFree(interpolator); }
