/*
 * Creates, destroys, bounds, draws and streams atomics, whose records come from the free list that
 * the clump module opens, so creation fails while that module is closed. Bounds are worked out
 * lazily: frame syncs and geometry changes set a dirty bit, and GpAtomicGetWorldBoundingSphere
 * refreshes first the model sphere, then the world sphere, when asked. Reading a stream builds the
 * atomic through the same create, set and destroy calls that other callers use. Plugin data sits
 * in the same record behind the struct, under one registry that creation, destruction and
 * streaming share.
 */
#include "render/world/atomic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/world/d3d8pipe.h"
#include "render/world/world_local.h"
#include "render/world/worldobj.h"

namespace {

constexpr std::uint32_t kAtomicStructSize = 16;

// Session lifetime: the class registry.
GrPluginRegistry atomicRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GpAtomic)));

// The atomic's own frame sync: its world sphere is out of date.
GrObjectHasFrame* AtomicSync(GrObjectHasFrame* object)
{
    object->object.privateFlags |= gpATOMICWORLDBOUNDDIRTY;
    return object;
}

struct AtomicStruct {
    std::uint32_t frameIndex;
    std::uint32_t geometryIndex;
    std::uint32_t flags;
    std::uint32_t reserved;
};
// The struct goes to and from the stream as raw memory, so padding would change the chunk's
// layout.
static_assert(sizeof(AtomicStruct) == kAtomicStructSize);

// The model sphere from the interpolator's morph targets.
void InterpolateModelSphere(GpAtomic* atomic)
{
    const GpGeometry* g = atomic->geometry;
    GpInterpolator& in = atomic->interpolator;
    if (g && g->numMorphTargets > 0) {
        const std::int32_t start = in.startMorphTarget;
        const std::int32_t end = in.endMorphTarget;
        // One index out of range spoils the pair, and morph target 0 is used instead; equal valid
        // indices need no blend.
        const bool inRange = start >= 0 && end >= 0 && start < g->numMorphTargets && end < g->numMorphTargets;
        if (start == end || !inRange) {
            atomic->boundingSphere = g->morphTarget[inRange ? start : 0].boundingSphere;
        } else {
            const GrSphere& s = g->morphTarget[start].boundingSphere;
            const GrSphere& e = g->morphTarget[end].boundingSphere;
            // recipTime turns position into a fraction of the way from start to end: position 0.5
            // with recipTime 0.5 gives t = 0.25, so radii 4 and 8 blend to 5.
            const float t = in.position * in.recipTime;
            atomic->boundingSphere.center = {s.center.x + (e.center.x - s.center.x) * t,
                                             s.center.y + (e.center.y - s.center.y) * t,
                                             s.center.z + (e.center.z - s.center.z) * t};
            atomic->boundingSphere.radius = s.radius + (e.radius - s.radius) * t;
        }
    }
    // Cleared even without a geometry or morph targets, in which case the sphere keeps its old
    // value. The world sphere is derived from this one, so it becomes stale too.
    in.flags &= ~gpINTERPOLATORDIRTYSPHERE;
    atomic->object.object.privateFlags |= gpATOMICWORLDBOUNDDIRTY;
}

// Marks the atomic's frame so the world places it again.
void MarkForPlacement(GpAtomic* atomic)
{
    if (atomic->object.frame && GpAtomicGetWorld(atomic)) {
        GrFrameUpdateObjects(atomic->object.frame);
    }
}

} // namespace

GpAtomic* GpAtomicCreate()
{
    GrFreeList* freeList = GpAtomicGetFreeList();
    auto* atomic = freeList ? static_cast<GpAtomic*>(GrFreeListAlloc(freeList)) : nullptr;
    if (!atomic) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // sizeOfStruct counts the plugin data behind the struct, so that is cleared as well.
    std::memset(atomic, 0, static_cast<std::size_t>(atomicRegistry.sizeOfStruct));
    atomic->object.object.type = gpATOMIC;
    atomic->object.object.flags = gpATOMICCOLLISIONTEST | gpATOMICRENDER;
    GpRingInit(&atomic->object.lFrame);
    atomic->object.sync = AtomicSync;
    GrObjectHasFrameSetFrame(&atomic->object, nullptr);
    atomic->object.object.privateFlags = gpATOMICWORLDBOUNDDIRTY;
    GpRingInit(&atomic->inClumpLink);
    atomic->renderCallBack = GpAtomicRenderDefault;
    // Both morph targets are 0 and the sphere bit is set, so the first bounds query copies morph
    // target 0's sphere if a geometry is set by then.
    atomic->interpolator =
        GpInterpolator{gpINTERPOLATORDIRTYINSTANCE | gpINTERPOLATORDIRTYSPHERE, 0, 0, 1.0f, 1.0f, 0.0f};
    GpRingInit(&atomic->llWorldSectorsInAtomic);
    if (!GrPluginRegistryInitObject(&atomicRegistry, atomic)) {
        GrFreeListFree(freeList, atomic);
        return nullptr;
    }
    return atomic;
}

int GpAtomicDestroy(GpAtomic* atomic)
{
    // Plugin destructors go first, while the geometry, frame and instance data are still there for
    // them to use.
    GrPluginRegistryDeInitObject(&atomicRegistry, atomic);
    if (atomic->repEntry) {
        GrResourcesFreeResEntry(atomic->repEntry);
    }
    if (atomic->geometry) {
        GpGeometryDestroy(atomic->geometry);
        atomic->geometry = nullptr;
        if (atomic->object.frame) {
            GrFrameUpdateObjects(atomic->object.frame);
        }
    }
    if (atomic->object.frame) {
        GrObjectHasFrameReleaseFrame(&atomic->object);
    }
    if (GrFreeList* freeList = GpAtomicGetFreeList()) {
        GrFreeListFree(freeList, atomic);
    }
    return 1;
}

GpAtomic* GpAtomicSetGeometry(GpAtomic* atomic, GpGeometry* geometry, std::uint32_t flags)
{
    if (atomic->geometry == geometry) {
        return atomic;
    }
    // The new reference is taken before the old one is dropped, so the new geometry stays alive
    // even if destroying the old one gives up another hold on it.
    if (geometry) {
        GpGeometryAddRef(geometry);
    }
    if (atomic->geometry) {
        GpGeometryDestroy(atomic->geometry);
    }
    atomic->geometry = geometry;
    if (geometry && !(flags & 1) && geometry->numMorphTargets > 0) {
        atomic->boundingSphere = geometry->morphTarget[0].boundingSphere;
        atomic->object.object.privateFlags |= gpATOMICWORLDBOUNDDIRTY;
    }
    MarkForPlacement(atomic);
    return atomic;
}

GpAtomic* GpAtomicSetFrame(GpAtomic* atomic, GrFrame* frame)
{
    GrObjectHasFrameSetFrame(&atomic->object, frame);
    atomic->object.object.privateFlags |= gpATOMICWORLDBOUNDDIRTY;
    return atomic;
}

const GrSphere* GpAtomicGetWorldBoundingSphere(GpAtomic* atomic)
{
    // Has to come first: refreshing the model sphere sets the world dirty bit that is tested
    // below.
    if (atomic->interpolator.flags & gpINTERPOLATORDIRTYSPHERE) {
        InterpolateModelSphere(atomic);
    }
    GrFrame* frame = atomic->object.frame;
    // A frame that has changed but not yet synced has not run AtomicSync, so the private bit alone
    // would miss it.
    const bool frameDirty = frame && GrFrameDirty(frame);
    if (!frameDirty && !(atomic->object.object.privateFlags & gpATOMICWORLDBOUNDDIRTY)) {
        return &atomic->worldBoundingSphere;
    }
    if (!frame) {
        atomic->worldBoundingSphere = atomic->boundingSphere;
    } else {
        const GrMatrix* ltm = GrFrameGetLTM(frame);
        GrV3dTransformPoints(&atomic->worldBoundingSphere.center, &atomic->boundingSphere.center, 1, ltm);
        float radius = atomic->boundingSphere.radius;
        // An orthonormal matrix keeps lengths, so the radius carries over. Otherwise the longest
        // axis scales it: squared lengths 1, 4 and 9 turn radius 2 into 6.
        if ((ltm->flags & grMATRIXORTHONORMAL) != grMATRIXORTHONORMAL) {
            auto lengthSquared = [](const GrV3d& v) { return v.x * v.x + v.y * v.y + v.z * v.z; };
            const float largest =
                std::max(lengthSquared(ltm->right), std::max(lengthSquared(ltm->up), lengthSquared(ltm->at)));
            radius *= std::sqrt(largest);
        }
        atomic->worldBoundingSphere.radius = radius;
    }
    atomic->object.object.privateFlags &= static_cast<std::uint8_t>(~gpATOMICWORLDBOUNDDIRTY);
    return &atomic->worldBoundingSphere;
}

GpAtomic* GpAtomicRenderDefault(GpAtomic* atomic)
{
    GrPipeline* pipeline = atomic->pipeline ? atomic->pipeline : GpAtomicGetDefaultPipeline();
    if (!pipeline) {
        return nullptr;
    }
    return GrPipelineExecute(pipeline, atomic, 1) ? atomic : nullptr;
}

// ---- Streams ------------------------------------------------------------------------

std::int32_t GpAtomicStreamGetSize(const GpAtomic* atomic)
{
    if (!atomic->geometry) {
        return 0;
    }
    // The three headers belong to the struct, geometry and extension chunks. The atomic chunk's
    // own header is left out, because a chunk's length covers only its payload.
    return static_cast<std::int32_t>(3 * kGrChunkHeaderSize + kAtomicStructSize) +
           GpGeometryStreamGetSize(atomic->geometry) + GrPluginRegistryGetSize(&atomicRegistry, atomic);
}

const GpAtomic* GpAtomicStreamWrite(const GpAtomic* atomic, GrStream* stream)
{
    if (!atomic->geometry) {
        GpWorldRecordError(grERRORBADARGUMENT);
        return nullptr;
    }
    const AtomicStruct record = {0, 0, atomic->object.object.flags, 0};
    // The length goes out ahead of the payload, so GpAtomicStreamGetSize must count exactly what
    // the later calls write. The && chain writes in file order and stops at the first failure,
    // which can leave a partial chunk in the stream.
    if (!GrChunkWriteHeader(stream, gpCHUNKATOMIC, static_cast<std::uint32_t>(GpAtomicStreamGetSize(atomic)),
                            kGrLibraryVersion, kGrLibraryBuild) ||
        !GrChunkWriteHeader(stream, grCHUNKSTRUCT, kAtomicStructSize, kGrLibraryVersion, kGrLibraryBuild) ||
        !GrStreamWrite(stream, &record, kAtomicStructSize) || !GpGeometryStreamWrite(atomic->geometry, stream) ||
        !GrPluginRegistryWriteDataChunks(&atomicRegistry, stream, atomic)) {
        return nullptr;
    }
    return atomic;
}

GpAtomic* GpAtomicStreamRead(GrStream* stream)
{
    std::uint32_t length = 0;
    if (!GpChunkFindVersioned(stream, grCHUNKSTRUCT, &length, nullptr)) {
        return nullptr;
    }
    AtomicStruct record;
    if (!GpStreamReadStruct(stream, length, &record, kAtomicStructSize)) {
        return nullptr;
    }
    // Created only once the struct has been read, so the failures above have nothing to undo;
    // those below must destroy the atomic.
    GpAtomic* atomic = GpAtomicCreate();
    if (!atomic) {
        return nullptr;
    }
    // Replaces the creation flags. Bits above the low byte are dropped, and the record's two
    // indices are not used.
    atomic->object.object.flags = static_cast<std::uint8_t>(record.flags);

    if (!GpChunkFindVersioned(stream, grCHUNKGEOMETRY, nullptr, nullptr)) {
        GpAtomicDestroy(atomic);
        return nullptr;
    }
    GpGeometry* geometry = GpGeometryStreamRead(stream);
    if (!geometry) {
        GpWorldRecordError(grERRORREAD);
        GpAtomicDestroy(atomic);
        return nullptr;
    }
    GpAtomicSetGeometry(atomic, geometry, 0);
    GpGeometryDestroy(geometry); // the atomic holds the only reference

    // The rights request is shared state that outlives one read, so a request left by an earlier
    // object must be cleared before the plugins read.
    GpRightToRenderClear();
    if (!GrPluginRegistryReadDataChunks(&atomicRegistry, stream, atomic)) {
        GpWorldRecordError(grERRORREAD);
        GpAtomicDestroy(atomic);
        return nullptr;
    }
    const GpRightToRender rights = GpRightToRenderGet();
    // Rights are applied after the plugin chunks have been read, so the callback finds that data
    // in place; id 0 means no request.
    if (rights.pluginID != 0) {
        GrPluginRegistryInvokeRights(&atomicRegistry, rights.pluginID, atomic, rights.pluginData);
    }
    return atomic;
}

// ---- Registry ---------------------------------------------------------------------------

std::int32_t GpAtomicRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                    GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    // Register before the clump module opens: GpClumpModuleOpen fixes the free list's entry size
    // from this registry, while GpAtomicCreate clears as many bytes as the registry holds at that
    // moment.
    return GrPluginRegistryAddPlugin(&atomicRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GpAtomicRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                          GrPluginDataChunkWriteCallBack writeCB,
                                          GrPluginDataChunkGetSizeCallBack getSizeCB)
{
    return GrPluginRegistryAddPluginStream(&atomicRegistry, pluginID, readCB, writeCB, getSizeCB);
}

std::int32_t GpAtomicSetStreamAlwaysCallBack(std::uint32_t pluginID, GrPluginDataChunkAlwaysCallBack alwaysCB)
{
    return GrPluginRegistryAddPluginStreamAlwaysCallBack(&atomicRegistry, pluginID, alwaysCB);
}

std::int32_t GpAtomicSetStreamRightsCallBack(std::uint32_t pluginID, GrPluginDataChunkRightsCallBack rightsCB)
{
    return GrPluginRegistryAddPluginStreamRightsCallBack(&atomicRegistry, pluginID, rightsCB);
}

std::int32_t GpAtomicGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&atomicRegistry, pluginID);
}

GrPluginRegistry* GpAtomicGetRegistry() { return &atomicRegistry; }
