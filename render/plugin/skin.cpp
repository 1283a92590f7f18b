/*
 * Attaches bone-weight data to geometries and an animation hierarchy to atomics, using plugin
 * slots that GpSkinPluginAttach reserves, and streams that data with the geometry. A skin comes
 * from GpSkinCreate or from a stream reader; each way its bone indices are range-checked before
 * Attach stores it, sorts its weights and makes the geometry its owner. The records come from one
 * free list in gSkin, made at the first engine start and destroyed at the last stop, so skins can
 * exist only between those two. Atomics with a skinned geometry are given the one pipeline built
 * at the first start.
 */
#include "render/plugin/skin.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/freelist.h"
#include "render/plugin/skind3d8.h"
#include "render/world/world_local.h"

namespace {

constexpr std::size_t kSkinsPerBlock = 20;
// This id and the next are only looked up in Open, to learn whether those plugins are registered.
constexpr std::uint32_t kMatFXPluginID = 0x120;
constexpr std::uint32_t kToonPluginID = 0x12E;
constexpr std::uint32_t kNativeSkinPlatform = 8;
constexpr std::uint32_t kOneBits = 0x3F800000u; // 1.0f

// Offsets are set at attach and kept for the process; the rest lives from
// the first engine start to the last stop.
struct SkinModule {
    // Both offsets stay -1 until GpSkinPluginAttach runs; SkinOf and HierarchyOf add them to the
    // object's address, so neither may be used before then.
    std::int32_t geometryOffset = -1;
    std::int32_t atomicOffset = -1;
    // Counts successful starts only: a failed Open leaves it as it was, so the next start tries
    // the set-up again.
    std::int32_t openCount = 0;
    std::uint32_t platformFlags = 0;
    GrFreeList* skinList = nullptr;
    // Open fills entry 0 alone, but Close walks all four and destroys those that are set.
    GrPipeline* pipelines[4] = {};
};
SkinModule gSkin;

// Files the code under this plugin's own id, unlike GrErrorRecord, which takes the code alone.
void RecordError(std::int32_t code)
{
    GrError error{static_cast<std::int32_t>(gpSKINPLUGINID), code};
    GrErrorSet(&error);
}

// Returns a reference to the pointer stored inside the geometry's plugin bytes, so callers both
// read the skin and replace it through this call. Assigning here frees nothing; Attach and
// GeometryDestruct do that.
GpSkin*& SkinOf(GpGeometry* g)
{
    return *reinterpret_cast<GpSkin**>(reinterpret_cast<std::uint8_t*>(g) + gSkin.geometryOffset);
}

// The same kind of slot on the atomic, but the hierarchy is only borrowed: nothing here frees it.
GpHAnimHierarchy*& HierarchyOf(GpAtomic* a)
{
    return *reinterpret_cast<GpHAnimHierarchy**>(reinterpret_cast<std::uint8_t*>(a) + gSkin.atomicOffset);
}

// Weights are tested by bit pattern: only +0.0 gives 0 and counts as unset, while -0.0 gives
// 0x80000000 and counts as set.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The four bone indices of a vertex are packed one per byte, slot 0 lowest: from 0x04030201, k = 2
// gives bone 3. k must stay within 0 to 3.
std::uint8_t BoneOf(std::uint32_t indices, std::uint32_t k) { return static_cast<std::uint8_t>(indices >> (8 * k)); }

// ---- Records and their arrays ------------------------------------------------------------

GpSkin* NewRecord()
{
    // Without a free list, before the first start or after the last stop, the call fails as if
    // memory had run out.
    auto* skin = gSkin.skinList ? static_cast<GpSkin*>(GrFreeListAlloc(gSkin.skinList)) : nullptr;
    if (!skin) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    *skin = GpSkin{};
    return skin;
}

// The two mesh pointers point into splitBlock, so they are cleared along with it, and the counts
// go to zero so that SplitBytes reports nothing to write.
void FreeSplit(GpSkin* skin)
{
    GrFree(skin->splitBlock);
    skin->splitBlock = nullptr;
    skin->meshBoneRLECount = nullptr;
    skin->meshBoneRLE = nullptr;
    skin->boneLimit = skin->numMeshes = skin->numRLE = 0;
}

// Works on a half-built skin too, since the readers call it after a failed allocation or a short
// read. It needs the free list, so every skin must be freed before the last engine stop.
void FreeSkin(GpSkin* skin)
{
    GrFree(skin->dataBlock);
    FreeSplit(skin);
    GrFreeListFree(gSkin.skinList, skin);
}

// The one block of arrays: `usedCapacity` bytes of used bones, the matrices
// at the next multiple of 16, then the indices and the weights; cleared.
bool MakeDataBlock(GpSkin* skin, std::uint32_t numVertices, std::uint32_t numBones, std::uint32_t usedCapacity)
{
    // A vertex takes 20 bytes: 4 for its packed indices and 16 for four float weights. The extra
    // 15 bytes cover the worst gap left by aligning the matrices.
    const std::size_t bytes =
        std::size_t{numBones} * sizeof(GrMatrix) + std::size_t{numVertices} * 20 + usedCapacity + 15;
    skin->dataBlock = GrCalloc(1, bytes);
    if (!skin->dataBlock) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return false;
    }
    auto* start = static_cast<std::uint8_t*>(skin->dataBlock);
    skin->numBones = numBones;
    skin->numVertices = numVertices;
    skin->usedBoneList = start;
    // Rounds up to a multiple of 16. With a block starting on such a multiple and 5 used-bone
    // bytes, the matrices begin at offset 16, which spends 11 of the 15 spare bytes.
    const auto matrices = (reinterpret_cast<std::uintptr_t>(start + usedCapacity) + 15) & ~std::uintptr_t{15};
    skin->skinToBoneMatrices = reinterpret_cast<GrMatrix*>(matrices);
    skin->vertexBoneIndices = reinterpret_cast<std::uint32_t*>(skin->skinToBoneMatrices + numBones);
    skin->vertexBoneWeights = reinterpret_cast<GpSkinWeights*>(skin->vertexBoneIndices + numVertices);
    return true;
}

// The largest weight count: it grows while the next vertex's weight at the
// current count is set, and stops for good at 4.
std::uint32_t MaxWeights(const GpSkin* skin)
{
    // Starts at 1, so even a skin with no vertices or no weights gets 1. Weights (0.5, 0.5, 0, 0)
    // raise it to 2, a later (1, 0, 0, 0) leaves it there, and (0.4, 0.3, 0.3, 0) raises it to 3.
    std::uint32_t m = 1;
    for (std::uint32_t v = 0; v < skin->numVertices && m < 4; ++v) {
        while (m < 4 && Bits(skin->vertexBoneWeights[v].w[m]) != 0) {
            ++m;
        }
    }
    return m;
}

// Lists each weighted bone once, in the order first met; Prepare sorts the list later. It relies
// on maxNumWeightsForVertex being set already, and on BonesInRange having passed: the list may
// have room for only numBones entries, and distinct indices below numBones cannot exceed that.
void CollectUsedBones(GpSkin* skin)
{
    // A bone index is one byte, so 256 flags cover every possible value.
    bool seen[256] = {};
    skin->numUsedBones = 0;
    for (std::uint32_t v = 0; v < skin->numVertices; ++v) {
        for (std::uint32_t k = 0; k < skin->maxNumWeightsForVertex; ++k) {
            const std::uint8_t bone = BoneOf(skin->vertexBoneIndices[v], k);
            if (Bits(skin->vertexBoneWeights[v].w[k]) != 0 && !seen[bone]) {
                seen[bone] = true;
                skin->usedBoneList[skin->numUsedBones++] = bone;
            }
        }
    }
}

// True when every weighted bone index (and every used bone) names a bone.
bool BonesInRange(const GpSkin* skin)
{
    // Looks at all four slots whatever the weight count, so it can run before MaxWeights. Slots
    // with an unset weight may hold any index.
    for (std::uint32_t v = 0; v < skin->numVertices; ++v) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            if (Bits(skin->vertexBoneWeights[v].w[k]) != 0 && BoneOf(skin->vertexBoneIndices[v], k) >= skin->numBones) {
                return false;
            }
        }
    }
    for (std::uint32_t i = 0; i < skin->numUsedBones; ++i) {
        if (skin->usedBoneList[i] >= skin->numBones) {
            return false;
        }
    }
    return true;
}

// Weights descending with their bones, unless the first is 1; used bones
// ascending.
void Prepare(GpSkin* skin)
{
    for (std::uint32_t v = 0; v < skin->numVertices; ++v) {
        GpSkinWeights& w = skin->vertexBoneWeights[v];
        // An unsigned comparison of bit patterns, so it is also true for weights above 1 and for
        // any with the sign bit set; those vertices keep their order.
        if (Bits(w.w[0]) >= kOneBits) {
            continue;
        }
        std::uint32_t& indices = skin->vertexBoneIndices[v];
        bool swapped = true;
        while (swapped) {
            swapped = false;
            for (std::uint32_t k = 0; k < 3; ++k) {
                // The strict comparison leaves equal weights in place, which also lets the loop
                // end.
                if (w.w[k] < w.w[k + 1]) {
                    std::swap(w.w[k], w.w[k + 1]);
                    const std::uint32_t a = BoneOf(indices, k);
                    const std::uint32_t b = BoneOf(indices, k + 1);
                    // The two index bytes are exchanged along with the weights. With weights
                    // (0.25, 0.75, 0, 0) and indices 0x0201, a is 1 and b is 2, and the indices
                    // become 0x0102.
                    indices &= ~(0xFFu << (8 * k) | 0xFFu << (8 * (k + 1)));
                    indices |= b << (8 * k) | a << (8 * (k + 1));
                    swapped = true;
                }
            }
        }
    }
    std::sort(skin->usedBoneList, skin->usedBoneList + skin->numUsedBones);
}

// Gives `g` the skin, freeing the one it had.
void Attach(GpGeometry* g, GpSkin* skin)
{
    // A null skin detaches and frees the present one. From here on the geometry owns the skin, so
    // one skin must not be attached to two geometries: each would free it.
    GpSkin*& slot = SkinOf(g);
    if (slot && slot != skin) {
        FreeSkin(slot);
    }
    slot = skin;
    if (skin) {
        Prepare(skin);
    }
}

// ---- Engine plugin ---------------------------------------------------------------------------

void* Open(void* instance, std::int32_t, std::int32_t)
{
    if (gSkin.openCount == 0) {
        // The flags build up from 1: 3 with the first plugin present, 0x11 with only the second,
        // 0x13 with both.
        gSkin.platformFlags = 1;
        if (GrEngineGetPluginOffset(kMatFXPluginID) >= 0) {
            gSkin.platformFlags = 3;
        }
        if (GrEngineGetPluginOffset(kToonPluginID) >= 0) {
            gSkin.platformFlags |= 0x10;
        }
        gSkin.pipelines[0] = GpSkinPipelineCreate();
        gSkin.skinList = GrFreeListCreateAndPreallocate(sizeof(GpSkin), kSkinsPerBlock, 4, 1, nullptr);
        // If the list or the matrix cache cannot be made, whatever was created is destroyed again
        // and null is returned, with openCount still 0.
        if (!gSkin.skinList || !GpSkinD3D8MatrixCacheCreate()) {
            if (gSkin.skinList) {
                GrFreeListDestroy(gSkin.skinList);
                gSkin.skinList = nullptr;
            }
            if (gSkin.pipelines[0]) {
                GrPipelineDestroy(gSkin.pipelines[0]);
                gSkin.pipelines[0] = nullptr;
            }
            return nullptr;
        }
    }
    ++gSkin.openCount;
    return instance;
}

void* Close(void* instance, std::int32_t, std::int32_t)
{
    // Only the last stop tears down, in step with the first start that built everything.
    if (--gSkin.openCount == 0) {
        for (GrPipeline*& p : gSkin.pipelines) {
            if (p) {
                GrPipelineDestroy(p);
                p = nullptr;
            }
        }
        GrFreeListDestroy(gSkin.skinList);
        gSkin.skinList = nullptr;
        GpSkinD3D8MatrixCacheDestroy();
    }
    return instance;
}

// ---- Atomic extension ---------------------------------------------------------------------------

void* AtomicConstruct(void* atomic, std::int32_t, std::int32_t)
{
    HierarchyOf(static_cast<GpAtomic*>(atomic)) = nullptr;
    return atomic;
}

// The copy shares the source's hierarchy pointer.
void* AtomicCopy(void* dst, const void* src, std::int32_t, std::int32_t)
{
    HierarchyOf(static_cast<GpAtomic*>(dst)) = HierarchyOf(static_cast<GpAtomic*>(const_cast<void*>(src)));
    return dst;
}

// Sets the pipeline of an atomic whose geometry has a skin, and leaves other atomics as they are.
void* AtomicAlways(void* object, std::int32_t, std::int32_t)
{
    auto* atomic = static_cast<GpAtomic*>(object);
    if (atomic->geometry && SkinOf(atomic->geometry)) {
        GpSkinAtomicSetType(atomic, gpSKINTYPEGENERIC);
    }
    return object;
}

// Does the same with the type taken from the stream's extra data, and reports success whether or
// not the atomic was skinned.
int AtomicRights(void* object, std::int32_t, std::int32_t, std::uint32_t extraData)
{
    auto* atomic = static_cast<GpAtomic*>(object);
    if (atomic->geometry && SkinOf(atomic->geometry)) {
        GpSkinAtomicSetType(atomic, static_cast<GpSkinType>(extraData));
    }
    return 1;
}

// Reads `bytes` into `to`; false (read error pending) on a short read.
bool ReadBytes(GrStream* stream, void* to, std::uint64_t bytes)
{
    // Zero bytes succeed without touching the stream, so empty arrays need no special case. The
    // narrowing loses nothing, as callers first check their sizes against a 32-bit chunk length.
    return bytes == 0 || GpStreamReadExact(stream, to, static_cast<std::uint32_t>(bytes));
}

// The old atomic chunk (layout at the top of the header).
GrStream* AtomicRead(GrStream* stream, std::int32_t length, void* object, std::int32_t, std::int32_t)
{
    auto* atomic = static_cast<GpAtomic*>(object);
    GpGeometry* g = atomic->geometry;
    const auto size = static_cast<std::uint32_t>(length);
    // A geometry that already has a skin keeps it, and the chunk is stepped over so the stream
    // stays at the right place.
    if (!g || SkinOf(g) || (g->flags & gpGEOMETRYNATIVE)) {
        return GpStreamSkipBytes(stream, size) ? stream : nullptr;
    }
    std::uint32_t numBones = 0;
    if (size < 8 || !ReadBytes(stream, &numBones, 4)) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    const auto vertices = static_cast<std::uint64_t>(g->numVertices);
    // The 8 bytes are the bone count and a skipped word; each bone has 12 skipped bytes and a
    // 64-byte matrix. Ten vertices and two bones need 8 + 200 + 152 = 360. The sum is 64-bit so
    // that a huge bone count cannot wrap past the check.
    const std::uint64_t need = 8 + vertices * 20 + std::uint64_t{numBones} * 76;
    if (numBones > kGpSkinMaxBones || need > size) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    GpSkin* skin = NewRecord();
    if (!skin) {
        return nullptr;
    }
    bool ok = MakeDataBlock(skin, static_cast<std::uint32_t>(vertices), numBones, numBones) &&
              GpStreamSkipBytes(stream, 4) && ReadBytes(stream, skin->vertexBoneIndices, vertices * 4) &&
              ReadBytes(stream, skin->vertexBoneWeights, vertices * 16);
    for (std::uint32_t b = 0; ok && b < numBones; ++b) {
        ok = GpStreamSkipBytes(stream, 12) && ReadBytes(stream, &skin->skinToBoneMatrices[b], sizeof(GrMatrix));
    }
    // Moves past any bytes beyond the known layout, leaving the stream at the chunk's end.
    ok = ok && GpStreamSkipBytes(stream, static_cast<std::uint32_t>(size - need));
    if (ok) {
        ok = BonesInRange(skin); // before the used bones are gathered into room for numBones
        if (!ok) {
            GpWorldRecordError(grERRORREAD);
        }
    }
    if (ok) {
        skin->maxNumWeightsForVertex = MaxWeights(skin);
        CollectUsedBones(skin);
    }
    if (!ok) {
        FreeSkin(skin);
        return nullptr;
    }
    Attach(g, skin);
    return stream;
}

// Atomics store nothing of their own, since GeometryWrite saves the skin; the size below is 0 to
// match.
GrStream* AtomicWrite(GrStream* stream, std::int32_t, const void*, std::int32_t, std::int32_t) { return stream; }

std::int32_t AtomicSize(const void*, std::int32_t, std::int32_t) { return 0; }

// ---- Geometry extension ---------------------------------------------------------------------------

void* GeometryConstruct(void* g, std::int32_t, std::int32_t)
{
    SkinOf(static_cast<GpGeometry*>(g)) = nullptr;
    return g;
}

void* GeometryDestruct(void* g, std::int32_t, std::int32_t)
{
    GpSkin*& slot = SkinOf(static_cast<GpGeometry*>(g));
    if (slot) {
        FreeSkin(slot);
        slot = nullptr;
    }
    return g;
}

// A copied geometry does not receive the skin, because a skin has a single owner.
void* GeometryCopy(void* dst, const void*, std::int32_t, std::int32_t) { return dst; }

// One byte per bone, then 16-bit values: one per mesh for the counts and one per run entry. 30
// bones, 2 meshes and 5 entries give 30 + 2 * 7 = 44.
std::uint64_t SplitBytes(const GpSkin* skin)
{
    return skin->numMeshes ? skin->numBones + 2 * (std::uint64_t{skin->numMeshes} + skin->numRLE) : 0;
}

std::int32_t GeometrySize(const void* object, std::int32_t, std::int32_t)
{
    auto* g = static_cast<GpGeometry*>(const_cast<void*>(object));
    const GpSkin* skin = SkinOf(g);
    if (!skin || (g->flags & gpGEOMETRYNATIVE)) {
        return 0;
    }
    // Must equal what GeometryWrite puts out; the 4 is its header and the 12 its split words. 30
    // bones, 100 vertices, 20 used bones and no meshes give 1920 + 2000 + 20 + 16 = 3956.
    return static_cast<std::int32_t>(skin->numBones * 64 + skin->numVertices * 20 + skin->numUsedBones + 4 + 12 +
                                     SplitBytes(skin));
}

GrStream* GeometryWrite(GrStream* stream, std::int32_t, const void* object, std::int32_t, std::int32_t)
{
    auto* g = static_cast<GpGeometry*>(const_cast<void*>(object));
    const GpSkin* skin = SkinOf(g);
    if (!skin || (g->flags & gpGEOMETRYNATIVE)) {
        return stream;
    }
    // The third byte also marks the layout: GeometryRead takes 0 there for older data, and
    // MaxWeights never gives less than 1.
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(skin->numBones),
                                    static_cast<std::uint8_t>(skin->numUsedBones),
                                    static_cast<std::uint8_t>(skin->maxNumWeightsForVertex), 0};
    const std::uint32_t split[3] = {skin->boneLimit, skin->numMeshes, skin->numRLE};
    const std::uint32_t v = skin->numVertices;
    // The order of fields is the one GeometryRead expects. Empty arrays are skipped, and the first
    // failed write stops the rest.
    const bool ok =
        GrStreamWrite(stream, header, 4) &&
        (skin->numUsedBones == 0 || GrStreamWrite(stream, skin->usedBoneList, skin->numUsedBones)) &&
        (v == 0 || GrStreamWrite(stream, skin->vertexBoneIndices, v * 4)) &&
        (v == 0 || GrStreamWrite(stream, skin->vertexBoneWeights, v * 16)) &&
        (skin->numBones == 0 || GrStreamWrite(stream, skin->skinToBoneMatrices, skin->numBones * sizeof(GrMatrix))) &&
        GrStreamWrite(stream, split, sizeof split) &&
        (SplitBytes(skin) == 0 ||
         GrStreamWrite(stream, skin->splitBlock, static_cast<std::uint32_t>(SplitBytes(skin))));
    return ok ? stream : nullptr;
}

// A native geometry's skin: a struct chunk of the platform word and the
// bone count.
GrStream* ReadNative(GrStream* stream, GpGeometry* g)
{
    std::uint32_t length = 0;
    std::uint32_t version = 0;
    if (!GrChunkFind(stream, grCHUNKSTRUCT, &length, &version)) {
        return nullptr;
    }
    if (version < kGrOldestReadVersion || version > kGrLibraryVersion) {
        RecordError(grERRORCHUNKVERSION);
        return nullptr;
    }
    std::uint32_t words[2] = {};
    if (length < 8 || !ReadBytes(stream, words, 8) || words[0] != kNativeSkinPlatform || words[1] > kGpSkinMaxBones ||
        !GpStreamSkipBytes(stream, length - 8)) {
        return nullptr;
    }
    GpSkin* skin = NewRecord();
    if (!skin) {
        return nullptr;
    }
    // Only the bone count is known here and no data block is made; GpSkinGeometrySetSkin therefore
    // compares vertex counts only for skins that have one.
    skin->numBones = words[1];
    Attach(g, skin);
    return stream;
}

// Reads the split words and, with meshes, the split block, within `left`
// bytes.
bool ReadSplit(GrStream* stream, GpSkin* skin, std::uint64_t* left)
{
    std::uint32_t split[3] = {};
    if (*left < 12 || !ReadBytes(stream, split, 12)) {
        return false;
    }
    *left -= 12;
    // Without meshes no block follows, and the other two words are dropped.
    if (split[1] < 1) {
        return true;
    }
    // Computed in 64 bits from the file's 32-bit counts, so large values fail the test against the
    // remaining bytes instead of wrapping to a small allocation.
    const std::uint64_t bytes = skin->numBones + 2 * (std::uint64_t{split[1]} + split[2]);
    if (bytes > *left) {
        return false;
    }
    FreeSplit(skin);
    skin->splitBlock = static_cast<std::uint8_t*>(GrCalloc(1, static_cast<std::size_t>(bytes)));
    if (!skin->splitBlock) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return false;
    }
    skin->boneLimit = split[0];
    skin->numMeshes = split[1];
    skin->numRLE = split[2];
    // The pointers are set before the read because they only divide up the block: bone bytes, then
    // run counts, then runs.
    skin->meshBoneRLECount = reinterpret_cast<std::uint16_t*>(skin->splitBlock + skin->numBones);
    skin->meshBoneRLE = skin->meshBoneRLECount + skin->numMeshes;
    if (!ReadBytes(stream, skin->splitBlock, bytes)) {
        FreeSplit(skin);
        return false;
    }
    *left -= bytes;
    return true;
}

// The geometry chunk (layout at the top of the header).  Every count is
// checked against the chunk's length before anything is allocated.
GrStream* GeometryRead(GrStream* stream, std::int32_t length, void* object, std::int32_t, std::int32_t)
{
    auto* g = static_cast<GpGeometry*>(object);
    if (g->flags & gpGEOMETRYNATIVE) {
        return ReadNative(stream, g);
    }
    std::uint8_t header[4] = {};
    std::uint64_t left = static_cast<std::uint32_t>(length);
    if (left < 4 || !ReadBytes(stream, header, 4)) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    left -= 4;
    const std::uint32_t numBones = header[0];
    const std::uint32_t numUsed = header[1];
    const std::uint32_t maxWeights = header[2];
    // Older data stores neither a used-bone list nor split words, and puts 4 extra bytes before
    // each matrix, hence 68 per bone below.
    const bool older = maxWeights == 0;
    const auto vertices = static_cast<std::uint64_t>(g->numVertices);
    // For 10 vertices, 2 bones and 2 used bones, older data needs 200 + 136 = 336 bytes and newer
    // data 2 + 200 + 128 + 12 = 342.
    const std::uint64_t arrays = older ? vertices * 20 + std::uint64_t{numBones} * 68
                                       : numUsed + vertices * 20 + std::uint64_t{numBones} * 64 + 12;
    if (arrays > left || maxWeights > 4) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    GpSkin* skin = NewRecord();
    if (!skin) {
        return nullptr;
    }
    // Older data's used bones are worked out, at most one per bone.
    bool ok = MakeDataBlock(skin, static_cast<std::uint32_t>(vertices), numBones, older ? numBones : numUsed);
    if (ok && older) {
        ok = ReadBytes(stream, skin->vertexBoneIndices, vertices * 4) &&
             ReadBytes(stream, skin->vertexBoneWeights, vertices * 16);
        for (std::uint32_t b = 0; ok && b < numBones; ++b) {
            ok = GpStreamSkipBytes(stream, 4) && ReadBytes(stream, &skin->skinToBoneMatrices[b], sizeof(GrMatrix));
        }
        left -= arrays;
        // Bones out of range skip the gathering, which could overrun the list; the shared check
        // further down then rejects the skin.
        if (ok && BonesInRange(skin)) {
            skin->maxNumWeightsForVertex = MaxWeights(skin);
            CollectUsedBones(skin);
        }
    } else if (ok) {
        skin->numUsedBones = numUsed;
        skin->maxNumWeightsForVertex = maxWeights;
        ok = ReadBytes(stream, skin->usedBoneList, numUsed) &&
             ReadBytes(stream, skin->vertexBoneIndices, vertices * 4) &&
             ReadBytes(stream, skin->vertexBoneWeights, vertices * 16) &&
             ReadBytes(stream, skin->skinToBoneMatrices, std::uint64_t{numBones} * sizeof(GrMatrix));
        // The 12 bytes of split words were counted in the size check but are still unread;
        // ReadSplit subtracts them itself.
        left -= arrays - 12;
        ok = ok && ReadSplit(stream, skin, &left);
    }
    if (ok && !BonesInRange(skin)) {
        ok = false;
        GpWorldRecordError(grERRORREAD);
    }
    ok = ok && GpStreamSkipBytes(stream, static_cast<std::uint32_t>(left));
    if (!ok) {
        GpWorldRecordError(grERRORREAD);
        FreeSkin(skin);
        return nullptr;
    }
    // Reached only after a complete read, so a failed one leaves the geometry's earlier skin in
    // place.
    Attach(g, skin);
    return stream;
}

} // namespace

int GpSkinPluginAttach()
{
    // No engine bytes are requested, as the module's state lives in gSkin. This function has to
    // run before the engine opens for Open to be called.
    GrEngineRegisterPlugin(0, gpSKINPLUGINID, Open, Close);
    gSkin.atomicOffset =
        GpAtomicRegisterPlugin(sizeof(GpHAnimHierarchy*), gpSKINPLUGINID, AtomicConstruct, AtomicConstruct, AtomicCopy);
    GpAtomicRegisterPluginStream(gpSKINPLUGINID, AtomicRead, AtomicWrite, AtomicSize);
    GpAtomicSetStreamAlwaysCallBack(gpSKINPLUGINID, AtomicAlways);
    GpAtomicSetStreamRightsCallBack(gpSKINPLUGINID, AtomicRights);
    gSkin.geometryOffset =
        GpGeometryRegisterPlugin(sizeof(GpSkin*), gpSKINPLUGINID, GeometryConstruct, GeometryDestruct, GeometryCopy);
    GpGeometryRegisterPluginStream(gpSKINPLUGINID, GeometryRead, GeometryWrite, GeometrySize);
    return 1;
}

GpSkin* GpSkinCreate(std::uint32_t numVertices, std::uint32_t numBones, const GpSkinWeights* vertexWeights,
                     const std::uint32_t* vertexIndices, const GrMatrix* inverseMatrices)
{
    // The limits are tested before any size is computed from these counts.
    if (numBones > kGpSkinMaxBones || numVertices > static_cast<std::uint32_t>(kGpMaxGeometryVertices)) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    GpSkin* skin = NewRecord();
    if (!skin) {
        return nullptr;
    }
    // Nothing but the record exists if this fails, so it goes straight back to the free list.
    if (!MakeDataBlock(skin, numVertices, numBones, numBones)) {
        GrFreeListFree(gSkin.skinList, skin);
        return nullptr;
    }
    // The arrays are copied, so the caller keeps its own. A null array leaves its part zeroed by
    // MakeDataBlock; without weights no bone counts as used.
    if (inverseMatrices) {
        std::memcpy(skin->skinToBoneMatrices, inverseMatrices, std::size_t{numBones} * sizeof(GrMatrix));
    }
    if (vertexIndices) {
        std::memcpy(skin->vertexBoneIndices, vertexIndices, std::size_t{numVertices} * 4);
    }
    if (vertexWeights) {
        std::memcpy(skin->vertexBoneWeights, vertexWeights, std::size_t{numVertices} * sizeof(GpSkinWeights));
    }
    if (!BonesInRange(skin)) {
        GrErrorRecord(grERRORBADARGUMENT);
        FreeSkin(skin);
        return nullptr;
    }
    skin->maxNumWeightsForVertex = MaxWeights(skin);
    CollectUsedBones(skin);
    return skin;
}

// For skins that no geometry holds: the geometry's slot is not cleared here, and GeometryDestruct
// would free the same skin again.
int GpSkinDestroy(GpSkin* skin)
{
    FreeSkin(skin);
    return 1;
}

GpGeometry* GpSkinGeometrySetSkin(GpGeometry* geometry, GpSkin* skin)
{
    // Setting the skin already held changes nothing.
    if (SkinOf(geometry) == skin) {
        return geometry;
    }
    // On a mismatch the geometry keeps its present skin and the caller still owns the new one. On
    // success ownership passes to the geometry, and Prepare may reorder the skin's weights and
    // used bones.
    if (skin && skin->dataBlock && skin->numVertices != static_cast<std::uint32_t>(geometry->numVertices)) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    Attach(geometry, skin);
    return geometry;
}

GpSkin* GpSkinGeometryGetSkin(const GpGeometry* geometry) { return SkinOf(const_cast<GpGeometry*>(geometry)); }

GpAtomic* GpSkinAtomicSetHAnimHierarchy(GpAtomic* atomic, GpHAnimHierarchy* hierarchy)
{
    HierarchyOf(atomic) = hierarchy;
    return atomic;
}

GpHAnimHierarchy* GpSkinAtomicGetHAnimHierarchy(const GpAtomic* atomic)
{
    return HierarchyOf(const_cast<GpAtomic*>(atomic));
}

GpAtomic* GpSkinAtomicSetType(GpAtomic* atomic, GpSkinType)
{
    // A type whose plugin is missing would fall back to the generic one;
    // every type is drawn by the one pipeline.
    atomic->pipeline = gSkin.pipelines[0];
    return atomic;
}

// Null before the first engine start and after the last stop.
GrPipeline* GpSkinGetPipeline() { return gSkin.pipelines[0]; }
