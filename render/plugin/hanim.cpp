/*
 * Attaches a small record to each frame and builds, copies, streams and frees the node hierarchies
 * that those records point to. Attach registers the callbacks and fixes the frame offset; opening
 * the engine then makes the free list from which all hierarchy records come, so both must happen
 * before a hierarchy is created. Created, copied and streamed hierarchies share one construction
 * path, which either completes the interpolator, matrix block and node block or undoes them all. A
 * hierarchy's parentFrame decides which frame destroys it. The second half is pure key arithmetic,
 * handed to the animation toolkit as a table of callbacks when the engine opens.
 */
#include "render/plugin/hanim.h"

#include <bit>
#include <cstring>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/freelist.h"

namespace {

constexpr std::size_t kHierarchiesPerBlock = 128;

// Engine open to close: the hierarchy free list and its header.  The frame
// extension's offset is set at attach and kept for the process.
struct HAnimModule {
    GrFreeList hierarchyListHeader;
    // Null before Open and after Close; NewRecord then reports out of memory instead of
    // allocating.
    GrFreeList* hierarchyList;
    std::int32_t frameOffset;
};
HAnimModule gHAnim{{}, nullptr, -1};

// Plugin data lies inside the frame's own allocation at the registered offset. The offset is not
// tested here, so it must come from a successful registration.
GpHAnimFrameExtension* ExtensionAt(void* frame, std::int32_t offset)
{
    return reinterpret_cast<GpHAnimFrameExtension*>(static_cast<std::uint8_t*>(frame) + offset);
}

const GpHAnimFrameExtension* ExtensionAt(const void* frame, std::int32_t offset)
{
    return reinterpret_cast<const GpHAnimFrameExtension*>(static_cast<const std::uint8_t*>(frame) + offset);
}

// ---- Hierarchy records ---------------------------------------------------------------

// A cleared record from the free list, or null (out of memory pending).
GpHAnimHierarchy* NewRecord()
{
    auto* h = gHAnim.hierarchyList ? static_cast<GpHAnimHierarchy*>(GrFreeListAlloc(gHAnim.hierarchyList)) : nullptr;
    if (!h) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    *h = GpHAnimHierarchy{};
    h->parentHierarchy = h;
    return h;
}

// The interpolator, matrix block and node block of a record whose flags and
// node count are set.  False (out of memory pending) with whatever was made
// freed again.
bool MakeArrays(GpHAnimHierarchy* h, std::int32_t maxInterpKeyFrameSize)
{
    h->currentAnim = GtAnimInterpolatorCreate(h->numNodes, maxInterpKeyFrameSize);
    if (!h->currentAnim) {
        return false;
    }
    const auto nodes = static_cast<std::size_t>(h->numNodes);
    if (!(h->flags & gpHANIMHIERARCHYNOMATRICES)) {
        // The 15 spare bytes leave room to move the start up to the next multiple of 16 without
        // losing the end of the last matrix.
        h->pMatrixArrayUnaligned = GrMalloc(nodes * sizeof(GrMatrix) + 15);
        if (!h->pMatrixArrayUnaligned) {
            GtAnimInterpolatorDestroy(h->currentAnim);
            h->currentAnim = nullptr;
            GrErrorRecord(grERROROUTOFMEMORY);
            return false;
        }
        // Rounds up to 16: a block at 0x1009 becomes 0x1018 after the addition and 0x1010 after
        // the mask, 7 bytes in. The unaligned pointer is kept because that is the one to be freed.
        const auto at = (reinterpret_cast<std::uintptr_t>(h->pMatrixArrayUnaligned) + 15) & ~std::uintptr_t{15};
        h->pMatrixArray = reinterpret_cast<GrMatrix*>(at);
    }
    // The extra byte keeps the request above zero for a hierarchy of no nodes, so a null result
    // can be read as failure.
    h->pNodeInfo = static_cast<GpHAnimNodeInfo*>(GrMalloc(nodes * sizeof(GpHAnimNodeInfo) + 1));
    if (!h->pNodeInfo) {
        // With gpHANIMHIERARCHYNOMATRICES both matrix pointers are still null here, from the
        // clearing in NewRecord.
        GrFree(h->pMatrixArrayUnaligned);
        h->pMatrixArrayUnaligned = nullptr;
        h->pMatrixArray = nullptr;
        GtAnimInterpolatorDestroy(h->currentAnim);
        h->currentAnim = nullptr;
        GrErrorRecord(grERROROUTOFMEMORY);
        return false;
    }
    return true;
}

// A hierarchy of `numNodes` nodes with its arrays; node fields unset.
GpHAnimHierarchy* NewHierarchy(std::int32_t numNodes, std::int32_t flags, std::int32_t maxInterpKeyFrameSize)
{
    // Zero is allowed for both. Negative counts must stop here, since MakeArrays converts the node
    // count to an unsigned size and -1 would become an enormous one.
    if (numNodes < 0 || maxInterpKeyFrameSize < 0) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    GpHAnimHierarchy* h = NewRecord();
    if (!h) {
        return nullptr;
    }
    // Flags and node count have to be in place before MakeArrays, which reads both from the
    // record.
    h->flags = flags;
    h->numNodes = numNodes;
    if (!MakeArrays(h, maxInterpKeyFrameSize)) {
        // MakeArrays has already undone its own work, so just the record goes back to the list.
        GrFreeListFree(gHAnim.hierarchyList, h);
        return nullptr;
    }
    return h;
}

// Runs over the target's node count, so the source must have at least as many nodes; the callers
// create the target with the source's count. Frame pointers are dropped because they belong to the
// source's skeleton.
void CopyNodes(GpHAnimHierarchy* to, const GpHAnimHierarchy* from)
{
    for (std::int32_t i = 0; i < to->numNodes; ++i) {
        const GpHAnimNodeInfo& n = from->pNodeInfo[i];
        to->pNodeInfo[i] = GpHAnimNodeInfo{n.nodeID, n.nodeIndex, n.flags, nullptr};
    }
}

// ---- Engine plugin ----------------------------------------------------------------------

GtAnimInterpolatorInfo StdKeyFrameScheme()
{
    GtAnimInterpolatorInfo info{};
    info.typeID = gpHANIMSTDKEYFRAMETYPEID;
    // Interpolated and stored keys share one layout, hence the same size twice.
    info.interpKeyFrameSize = sizeof(GpHAnimStdKeyFrame);
    info.animKeyFrameSize = sizeof(GpHAnimStdKeyFrame);
    info.keyFrameApplyCB = GpHAnimKeyFrameToMatrix;
    info.keyFrameBlendCB = GpHAnimKeyFrameBlend;
    info.keyFrameInterpolateCB = GpHAnimKeyFrameInterpolate;
    info.keyFrameAddCB = GpHAnimKeyFrameAdd;
    info.keyFrameMulRecipCB = GpHAnimKeyFrameMulRecip;
    info.keyFrameStreamReadCB = GpHAnimKeyFrameStreamRead;
    info.keyFrameStreamWriteCB = GpHAnimKeyFrameStreamWrite;
    info.keyFrameStreamGetSizeCB = GpHAnimKeyFrameStreamGetSize;
    info.customDataSize = 0;
    return info;
}

// The free list comes first, and its failure fails the open. The scheme is registered from a local
// structure on each open, and the result of that registration is not looked at.
void* Open(void* instance, std::int32_t, std::int32_t)
{
    gHAnim.hierarchyList = GrFreeListCreateAndPreallocate(sizeof(GpHAnimHierarchy), kHierarchiesPerBlock, 4, 1,
                                                          &gHAnim.hierarchyListHeader);
    if (!gHAnim.hierarchyList) {
        return nullptr;
    }
    const GtAnimInterpolatorInfo info = StdKeyFrameScheme();
    GtAnimRegisterInterpolationScheme(&info); // a second registration fails harmlessly
    return instance;
}

// Hierarchies have to be destroyed before this runs, because GpHAnimHierarchyDestroy returns their
// records to the list that is torn down here. The scheme registration is left in place.
void* Close(void* instance, std::int32_t, std::int32_t)
{
    if (gHAnim.hierarchyList) {
        GrFreeListDestroy(gHAnim.hierarchyList);
        gHAnim.hierarchyList = nullptr;
    }
    return instance;
}

// ---- Frame extension ----------------------------------------------------------------------

void* Construct(void* frame, std::int32_t offset, std::int32_t)
{
    *ExtensionAt(frame, offset) = GpHAnimFrameExtension{-1, nullptr};
    return frame;
}

// Unbinds the nodes from their frames, whoever heads the hierarchy, but destroys it only when
// parentFrame names the dying frame. A hierarchy that is merely pointed to outlives the frame.
void* Destruct(void* frame, std::int32_t offset, std::int32_t)
{
    GpHAnimFrameExtension* ext = ExtensionAt(frame, offset);
    if (GpHAnimHierarchy* h = ext->hierarchy) {
        for (std::int32_t i = 0; i < h->numNodes && h->pNodeInfo; ++i) {
            h->pNodeInfo[i].pFrame = nullptr;
        }
        if (h->parentFrame == frame) {
            // Clears the extension's pointer as well, so the local h must not be used after this
            // call.
            GpHAnimHierarchyDestroy(h);
        }
    }
    *ext = GpHAnimFrameExtension{-1, nullptr};
    return frame;
}

// Gives the copy its own hierarchy with fresh arrays and a fresh interpolator; matrices and
// animation state are not carried over. A sub-hierarchy is not copied, as its arrays belong to
// another one. When creation fails the result is null, though the node id has already been copied.
void* Copy(void* dstFrame, const void* srcFrame, std::int32_t offset, std::int32_t)
{
    GpHAnimFrameExtension* dst = ExtensionAt(dstFrame, offset);
    const GpHAnimFrameExtension* src = ExtensionAt(srcFrame, offset);
    dst->nodeID = src->nodeID;
    const GpHAnimHierarchy* from = src->hierarchy;
    if (from && !(from->flags & gpHANIMHIERARCHYSUBHIERARCHY)) {
        // The largest key size is read back from the interpolator, the one place that keeps it.
        // Ids and flags are left to CopyNodes.
        GpHAnimHierarchy* h = GpHAnimHierarchyCreate(from->numNodes, nullptr, nullptr, from->flags,
                                                     from->currentAnim->maxInterpKeyFrameSize);
        if (!h) {
            return nullptr;
        }
        CopyNodes(h, from);
        // Marks the copy as headed by the new frame, so that Destruct of that frame destroys it.
        h->parentFrame = static_cast<GrFrame*>(dstFrame);
        dst->hierarchy = h;
    }
    return dstFrame;
}

// Node count streamed: a sub-hierarchy or none streams no nodes.
std::int32_t StreamedNodes(const GpHAnimFrameExtension* ext)
{
    const GpHAnimHierarchy* h = ext->hierarchy;
    return h && !(h->flags & gpHANIMHIERARCHYSUBHIERARCHY) ? h->numNodes : 0;
}

// Must agree with what StreamWrite puts out: three words of 4 bytes without nodes, else five words
// and three more per node. Three nodes give 20 + 36 = 56 bytes.
std::int32_t StreamSize(const void* frame, std::int32_t offset, std::int32_t)
{
    const GpHAnimFrameExtension* ext = ExtensionAt(frame, offset);
    if (ext->nodeID == -1 && !ext->hierarchy) {
        return 0;
    }
    const std::int32_t nodes = StreamedNodes(ext);
    return nodes > 0 ? 20 + 12 * nodes : 12;
}

GrStream* StreamWrite(GrStream* stream, std::int32_t, const void* frame, std::int32_t offset, std::int32_t)
{
    const GpHAnimFrameExtension* ext = ExtensionAt(frame, offset);
    const std::int32_t nodes = StreamedNodes(ext);
    const std::int32_t head[3] = {gpHANIMSTREAMVERSION, ext->nodeID, nodes};
    if (!GrChunkWriteInt32s(stream, head, sizeof head)) {
        return nullptr;
    }
    // A hierarchy of zero nodes ends here too and so is streamed like none at all.
    if (nodes == 0) {
        return stream;
    }
    const GpHAnimHierarchy* h = ext->hierarchy;
    const std::int32_t more[2] = {h->flags, h->currentAnim->maxInterpKeyFrameSize};
    if (!GrChunkWriteInt32s(stream, more, sizeof more)) {
        return nullptr;
    }
    for (std::int32_t i = 0; i < nodes; ++i) {
        const GpHAnimNodeInfo& n = h->pNodeInfo[i];
        const std::int32_t words[3] = {n.nodeID, n.nodeIndex, n.flags};
        if (!GrChunkWriteInt32s(stream, words, sizeof words)) {
            return nullptr;
        }
    }
    return stream;
}

// Reads the layout above.  Counts are checked against the chunk's length
// before anything is allocated; bytes of the chunk beyond the layout are
// skipped.  A hierarchy the frame already headed is destroyed when a new one
// is read.
GrStream* StreamRead(GrStream* stream, std::int32_t length, void* frame, std::int32_t offset, std::int32_t)
{
    GpHAnimFrameExtension* ext = ExtensionAt(frame, offset);
    std::int32_t head[3];
    // Any length of 12 or more passes; what follows the three words is judged by the node count.
    if (length < static_cast<std::int32_t>(sizeof head) || !GrChunkReadInt32s(stream, head, sizeof head)) {
        GrErrorRecord(grERRORREAD);
        return nullptr;
    }
    if (head[0] != gpHANIMSTREAMVERSION) {
        return nullptr;
    }
    // Stored at once, so a failure further on leaves the new id together with the earlier
    // hierarchy.
    ext->nodeID = head[1];
    const std::int32_t count = head[2];
    std::int32_t left = length - static_cast<std::int32_t>(sizeof head);
    // Zero and negative counts both mean no hierarchy. The rest of the chunk is passed over so
    // that the stream stands at its end, and a hierarchy the frame already has is kept.
    if (count < 1) {
        return left == 0 || GrStreamSkip(stream, static_cast<std::uint32_t>(left)) ? stream : nullptr;
    }
    std::int32_t more[2];
    // Dividing avoids the overflow that 12 * count could bring with a huge count. With 44 bytes
    // left, (44 - 8) / 12 allows at most 3 nodes.
    if (left < 8 || (left - 8) / 12 < count || !GrChunkReadInt32s(stream, more, sizeof more)) {
        GrErrorRecord(grERRORREAD);
        return nullptr;
    }
    // The key size is no count of stream bytes: it is bounded on its own, so
    // that the interpolator stays in proportion to the chunk.
    // Sub-hierarchies are never written: one claimed here would own arrays
    // that nothing frees.
    if (more[1] < 0 || more[1] > kGpHAnimMaxInterpKeyFrameSize || (more[0] & gpHANIMHIERARCHYSUBHIERARCHY)) {
        GrErrorRecord(grERRORREAD);
        return nullptr;
    }
    // Cannot overflow or go below zero after the check above. A chunk of 60 bytes with 3 nodes has
    // 48 left after the head and 4 after this, which are skipped at the end.
    left -= 8 + 12 * count;
    GpHAnimHierarchy* h = NewHierarchy(count, more[0], more[1]);
    if (!h) {
        return nullptr;
    }
    h->parentFrame = static_cast<GrFrame*>(frame);
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t words[3];
        if (!GrChunkReadInt32s(stream, words, sizeof words)) {
            // The new hierarchy is not yet in the extension; without a parent frame, the destroy
            // call frees it and does not look at the frame.
            h->parentFrame = nullptr;
            GpHAnimHierarchyDestroy(h);
            return nullptr;
        }
        h->pNodeInfo[i] = GpHAnimNodeInfo{words[0], words[1], words[2], nullptr};
    }
    if (left > 0 && !GrStreamSkip(stream, static_cast<std::uint32_t>(left))) {
        h->parentFrame = nullptr;
        GpHAnimHierarchyDestroy(h);
        return nullptr;
    }
    // The exchange waits until the whole chunk has been read, so a failed read keeps the earlier
    // hierarchy. One headed by a different frame is detached but not destroyed.
    if (GpHAnimHierarchy* old = ext->hierarchy) {
        ext->hierarchy = nullptr;
        if (old->parentFrame == frame) {
            old->parentFrame = nullptr;
            GpHAnimHierarchyDestroy(old);
        }
    }
    ext->hierarchy = h;
    return stream;
}

} // namespace

// Stream callbacks are registered last, under the plugin id that the frame extension was
// registered with. A failure returns at once and does not take back the earlier registrations.
int GpHAnimPluginAttach()
{
    if (GrEngineRegisterPlugin(0, gpHANIMPLUGINID, Open, Close) < 0) {
        return 0;
    }
    gHAnim.frameOffset =
        GrFrameRegisterPlugin(sizeof(GpHAnimFrameExtension), gpHANIMPLUGINID, Construct, Destruct, Copy);
    if (gHAnim.frameOffset < 0) {
        return 0;
    }
    return GrFrameRegisterPluginStream(gpHANIMPLUGINID, StreamRead, StreamWrite, StreamSize) < 0 ? 0 : 1;
}

GpHAnimFrameExtension* GpHAnimFrameGetExtension(GrFrame* frame) { return ExtensionAt(frame, gHAnim.frameOffset); }

const GpHAnimFrameExtension* GpHAnimFrameGetExtension(const GrFrame* frame)
{
    return ExtensionAt(frame, gHAnim.frameOffset);
}

GpHAnimHierarchy* GpHAnimHierarchyCreate(std::int32_t numNodes, const std::int32_t* nodeFlags,
                                         const std::int32_t* nodeIDs, std::int32_t flags,
                                         std::int32_t maxInterpKeyFrameSize)
{
    GpHAnimHierarchy* h = NewHierarchy(numNodes, flags, maxInterpKeyFrameSize);
    if (!h) {
        return nullptr;
    }
    // The node block comes from NewHierarchy unwritten, so each field gets a value here. Without
    // an id array the ids are 0, not the -1 that marks a frame as no node.
    for (std::int32_t i = 0; i < numNodes; ++i) {
        GpHAnimNodeInfo& n = h->pNodeInfo[i];
        n = GpHAnimNodeInfo{};
        n.nodeID = nodeIDs ? nodeIDs[i] : 0;
        n.nodeIndex = i;
        n.flags = nodeFlags ? nodeFlags[i] : 0;
    }
    return h;
}

// Flags and key size come from the arguments, not from the source. The ids and flags that the
// creation fills in are placeholders until CopyNodes overwrites them.
GpHAnimHierarchy* GpHAnimHierarchyCreateFromHierarchy(const GpHAnimHierarchy* source, std::int32_t flags,
                                                      std::int32_t maxInterpKeyFrameSize)
{
    GpHAnimHierarchy* h = GpHAnimHierarchyCreate(source->numNodes, nullptr, nullptr, flags, maxInterpKeyFrameSize);
    if (h) {
        CopyNodes(h, source);
    }
    return h;
}

GpHAnimHierarchy* GpHAnimHierarchyDestroy(GpHAnimHierarchy* h)
{
    // A sub-hierarchy only lets go of the array pointers, since the hierarchy that owns the arrays
    // frees them.
    if (!(h->flags & gpHANIMHIERARCHYSUBHIERARCHY)) {
        GrFree(h->pMatrixArrayUnaligned);
        GrFree(h->pNodeInfo);
    }
    h->pMatrixArray = nullptr;
    h->pMatrixArrayUnaligned = nullptr;
    h->pNodeInfo = nullptr;
    GtAnimInterpolatorDestroy(h->currentAnim);
    h->currentAnim = nullptr;
    if (h->parentFrame) {
        GpHAnimFrameExtension* ext = GpHAnimFrameGetExtension(h->parentFrame);
        // The frame may have been given another hierarchy in the meantime; its pointer is cleared
        // only if it still names this one.
        if (ext->hierarchy == h) {
            ext->hierarchy = nullptr;
        }
    }
    GrFreeListFree(gHAnim.hierarchyList, h);
    return nullptr;
}

// ---- The standard keyframe scheme ------------------------------------------------------------

namespace {

GpHAnimStdKeyFrame* Key(void* key) { return static_cast<GpHAnimStdKeyFrame*>(key); }
const GpHAnimStdKeyFrame* Key(const void* key) { return static_cast<const GpHAnimStdKeyFrame*>(key); }

// p (x) q.
GpQuat QuatMultiply(const GpQuat& p, const GpQuat& q)
{
    // The vector part is p.real * b + q.real * a + a x b, the real part p.real * q.real - a . b.
    // Order matters: x axis times y axis gives (0, 0, 1), the reverse (0, 0, -1). The result is
    // returned by value, so a caller may store it over an operand.
    const GrV3d& a = p.imag;
    const GrV3d& b = q.imag;
    return GpQuat{{p.real * b.x + a.x * q.real + a.y * b.z - a.z * b.y,
                   p.real * b.y + a.y * q.real + a.z * b.x - a.x * b.z,
                   p.real * b.z + a.z * q.real + a.x * b.y - a.y * b.x},
                  p.real * q.real - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

// Single-precision arc cosine by the fdlibm method: a rational
// approximation in z = x^2 near 0, and in z = (1 -+ x) / 2 through
// sqrt(z) beyond |x| = 0.5 (for x > 0.5 the square root is split into a
// high part and a correction, so that the result keeps its low bits).
float ArcCos(float x)
{
    constexpr float pi = 3.1415925026e+00f;
    // pi / 2 is split in two floats: the low part holds what the high one cannot and is brought in
    // with the small terms, where its bits still count. pi above is twice the high part.
    constexpr float pio2Hi = 1.5707962513e+00f;
    constexpr float pio2Lo = 7.5497894159e-08f;
    constexpr float pS0 = 1.6666667163e-01f;
    constexpr float pS1 = -3.2556581497e-01f;
    constexpr float pS2 = 2.0121252537e-01f;
    constexpr float pS3 = -4.0055535734e-02f;
    constexpr float pS4 = 7.9153501429e-04f;
    constexpr float pS5 = 3.4793309169e-05f;
    constexpr float qS1 = -2.4033949375e+00f;
    constexpr float qS2 = 2.0209457874e+00f;
    constexpr float qS3 = -6.8828397989e-01f;
    constexpr float qS4 = 7.7038154006e-02f;
    auto ratio = [&](float z) {
        const float p = z * (pS0 + z * (pS1 + z * (pS2 + z * (pS3 + z * (pS4 + z * pS5)))));
        const float q = 1.0f + z * (qS1 + z * (qS2 + z * (qS3 + z * qS4)));
        return p / q;
    };
    // Rounding can push a cosine slightly past 1 in size; the two end tests keep the square roots
    // below from a negative argument. Blend passes values from 0 up to 0.999, which use the
    // near-zero and the last branch.
    if (x >= 1.0f) {
        return 0.0f;
    }
    if (x <= -1.0f) {
        return pi;
    }
    if (x < 0.5f && x > -0.5f) {
        return pio2Hi - (x - (pio2Lo - x * ratio(x * x)));
    }
    if (x <= -0.5f) {
        // Uses acos x = pi - 2 asin sqrt((1 + x) / 2). For x = -0.5, z is 0.25 and s is 0.5, whose
        // arc sine is pi / 6, so the result is 2 pi / 3.
        const float z = (1.0f + x) * 0.5f;
        const float s = GrSqrt(z);
        const float w = ratio(z) * s - pio2Lo;
        return pi - 2.0f * (s + w);
    }
    const float z = (1.0f - x) * 0.5f;
    const float s = GrSqrt(z);
    // Clearing the low 12 bits leaves at most 12 significant ones, so high * high is exact in a
    // float. c is then the part of the root that was cut off, from (z - high^2) / (s + high).
    const float high = std::bit_cast<float>(std::bit_cast<std::uint32_t>(s) & 0xFFFFF000u);
    const float c = (z - high * high) / (s + high);
    const float w = ratio(z) * s + c;
    return 2.0f * (high + w);
}

// Sine without argument reduction (|x| <= pi here): the fdlibm kernel
// polynomial.
float Sine(float x)
{
    constexpr float S1 = -0.16666667f;
    constexpr float S2 = 0.008333334f;
    constexpr float S3 = -0.0001984127f;
    constexpr float S4 = 2.7557314e-6f;
    constexpr float S5 = -2.505076e-8f;
    constexpr float S6 = 1.589691e-10f;
    // The series holds near the stated range only. Blend's angle is at most pi / 2, because its
    // cosine is never negative there, and weights for f between 0 and 1 stay below it.
    const float z = x * x;
    return x + x * z * (S1 + z * (S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)))));
}

// f is not clamped, so values outside 0 to 1 extrapolate. Translation and rotation are each
// computed in full before being stored, so out may be one of the two keys.
void Blend(GpHAnimStdKeyFrame* out, const GpHAnimStdKeyFrame* k1, const GpHAnimStdKeyFrame* k2, float f)
{
    out->t =
        GrV3d{k1->t.x + (k2->t.x - k1->t.x) * f, k1->t.y + (k2->t.y - k1->t.y) * f, k1->t.z + (k2->t.z - k1->t.z) * f};
    const GpQuat& a = k1->q;
    GpQuat b = k2->q;
    float c = a.imag.x * b.imag.x + a.imag.y * b.imag.y + a.imag.z * b.imag.z + a.real * b.real;
    // q and -q are the same rotation: the negative side is the longer arc.
    // The second key is negated in a copy; the caller's keys stay as they are.
    if (c < 0.0f) {
        c = -c;
        b = GpQuat{{-b.imag.x, -b.imag.y, -b.imag.z}, -b.real};
    }
    // Linear weights remain in use for nearly equal rotations, where the sine of the angle nears
    // zero and dividing by it would magnify rounding errors. The result is not normalised again.
    float w1 = 1.0f - f;
    float w2 = f;
    if (c < 0.999f) {
        // theta is half the angle between the rotations. Keys 90 degrees apart about one axis have
        // c = 0.7071 and theta = 0.7854; at f = 0.5 both weights are 0.3827 / 0.7071 = 0.5412.
        const float theta = ArcCos(c);
        const float recipSin = 1.0f / Sine(theta);
        w1 = Sine((1.0f - f) * theta) * recipSin;
        w2 = Sine(f * theta) * recipSin;
    }
    out->q = GpQuat{{w1 * a.imag.x + w2 * b.imag.x, w1 * a.imag.y + w2 * b.imag.y, w1 * a.imag.z + w2 * b.imag.z},
                    w1 * a.real + w2 * b.real};
}

} // namespace

void GpHAnimKeyFrameToMatrix(GrMatrix* m, const void* key)
{
    const GpHAnimStdKeyFrame* k = Key(key);
    const float x = k->q.imag.x;
    const float y = k->q.imag.y;
    const float z = k->q.imag.z;
    const float w = k->q.real;
    // For a quarter turn about z (z = w = 0.7071) right becomes (0, 1, 0) and up (-1, 0, 0).
    m->right = GrV3d{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
    m->up = GrV3d{2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
    m->at = GrV3d{2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
    // True for unit quaternions only, as the matrix is not normalised here. The assignment
    // replaces whatever flags the matrix had.
    m->flags = grMATRIXORTHONORMAL;
    m->pos = k->t;
}

void GpHAnimKeyFrameBlend(void* out, const void* key1, const void* key2, float alpha)
{
    Blend(Key(out), Key(key1), Key(key2), alpha);
}

void GpHAnimKeyFrameInterpolate(void* out, const void* key1, const void* key2, float time)
{
    const GpHAnimStdKeyFrame* k1 = Key(key1);
    const GpHAnimStdKeyFrame* k2 = Key(key2);
    const float span = k2->time - k1->time;
    // Two keys at one time leave nothing to interpolate: the first holds.
    const float f = span != 0.0f ? (time - k1->time) / span : 0.0f;
    Blend(Key(out), k1, k2, f);
}

// Writes rotation and translation alone; out's time and previous key stay as they were. out may be
// one of the inputs.
void GpHAnimKeyFrameAdd(void* out, const void* in1, const void* in2)
{
    const GpHAnimStdKeyFrame* a = Key(in1);
    const GpHAnimStdKeyFrame* b = Key(in2);
    GpHAnimStdKeyFrame* o = Key(out);
    o->q = QuatMultiply(a->q, b->q);
    o->t = GrV3d{a->t.x + b->t.x, a->t.y + b->t.y, a->t.z + b->t.z};
}

// The inverse is the conjugate over the squared length, multiplied from the left. That makes
// GpHAnimKeyFrameAdd with start first and the relative key second give back the original key, up
// to rounding, when start's rotation is not zero.
void GpHAnimKeyFrameMulRecip(void* key, const void* start)
{
    GpHAnimStdKeyFrame* k = Key(key);
    const GpHAnimStdKeyFrame* s = Key(start);
    const GpQuat& q = s->q;
    const float norm = q.imag.x * q.imag.x + q.imag.y * q.imag.y + q.imag.z * q.imag.z + q.real * q.real;
    GpQuat r{{0, 0, 0}, 1};
    if (norm > 0.0f) {
        const float inv = 1.0f / norm;
        r = GpQuat{{-q.imag.x * inv, -q.imag.y * inv, -q.imag.z * inv}, q.real * inv};
    }
    k->q = QuatMultiply(r, k->q);
    k->t = GrV3d{k->t.x - s->t.x, k->t.y - s->t.y, k->t.z - s->t.z};
}

GtAnimAnimation* GpHAnimKeyFrameStreamRead(GrStream* stream, GtAnimAnimation* animation)
{
    const std::int32_t count = animation->numFrames;
    // An empty animation may come without an array.
    if (count < 0 || (count > 0 && !animation->pFrames)) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    auto* keys = static_cast<GpHAnimStdKeyFrame*>(animation->pFrames);
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t raw[kGpHAnimStdKeyFrameStreamSize];
        if (GrStreamRead(stream, raw, sizeof raw) != sizeof raw) {
            return nullptr;
        }
        float values[8];
        std::uint32_t offset = 0;
        std::memcpy(values, raw, sizeof values);
        // Read as unsigned, so a negative offset becomes a very large one: -36 turns into
        // 4294967260, index 119304646, which the range test refuses for any shorter array. Values
        // are copied in the machine's own byte order.
        std::memcpy(&offset, raw + sizeof values, 4);
        const std::uint32_t prev = offset / kGpHAnimStdKeyFrameStreamSize;
        if (prev >= static_cast<std::uint32_t>(count)) {
            GrErrorRecord(grERRORREAD);
            return nullptr;
        }
        GpHAnimStdKeyFrame& k = keys[i];
        k.time = values[0];
        k.q = GpQuat{{values[1], values[2], values[3]}, values[4]};
        k.t = GrV3d{values[5], values[6], values[7]};
        // Offset 0 points to the first key, never to null, so a key written with no previous key
        // comes back pointing to key 0.
        k.prevFrame = keys + prev;
    }
    return animation;
}

int GpHAnimKeyFrameStreamWrite(const GtAnimAnimation* animation, GrStream* stream)
{
    const auto* keys = static_cast<const GpHAnimStdKeyFrame*>(animation->pFrames);
    for (std::int32_t i = 0; i < animation->numFrames; ++i) {
        const GpHAnimStdKeyFrame& k = keys[i];
        const float values[8] = {k.time, k.q.imag.x, k.q.imag.y, k.q.imag.z, k.q.real, k.t.x, k.t.y, k.t.z};
        // The distance is counted in keys and scaled to the streamed size, not the size in memory:
        // previous key 2 gives 72. prevFrame must therefore point into this same array.
        const std::int32_t offset =
            k.prevFrame ? static_cast<std::int32_t>(k.prevFrame - keys) * kGpHAnimStdKeyFrameStreamSize : 0;
        if (!GrChunkWriteReals(stream, values, sizeof values) || !GrChunkWriteInt32s(stream, &offset, 4)) {
            return 0;
        }
    }
    return 1;
}

std::int32_t GpHAnimKeyFrameStreamGetSize(const GtAnimAnimation* animation)
{
    return animation->numFrames * kGpHAnimStdKeyFrameStreamSize;
}
