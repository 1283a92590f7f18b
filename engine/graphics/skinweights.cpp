/*
 * Skins a mesh to bones: weights come from the distance between vertices and bone segments or from
 * a cache file, and end up in a GpSkin and an animation hierarchy. The shared state is a flat
 * table with one row per vertex and one entry per bone, beside bone tables indexed by slot, the
 * order in which bones were registered. Rows start in bone order and are sorted heaviest first,
 * which the skin relies on. Fill the table first (compute or read), then register the bones, since
 * registering stamps slots into the entries present at that moment. Build the skin after that, and
 * pose it once the hierarchy exists.
 */
#include "engine/graphics/skinweights.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lwo.h"
#include "engine/graphics/mesh.h"
#include "render/plugin/hanim.h"
#include "render/plugin/skin.h"
#include "render/world/atomic.h"
#include "render/world/geometry.h"

namespace {

// Needed because 0 is a real slot: it is the one the first registered bone gets.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
// Slot, weight bits and bone id, four bytes each.
constexpr uint32_t kEntryBytes = 12;
// Vertex count, then bones per vertex.
constexpr uint32_t kHeaderBytes = 8;
// Weights the skin takes from each vertex.
constexpr uint32_t kSkinWeightsPerVertex = 4;

GpGeometry* GeometryOf(const Mesh* mesh)
{
    if (!mesh || !mesh->model || !mesh->model->atomic) return nullptr;
    return GpAtomicGetGeometry(mesh->model->atomic);
}

// A count of 0 still asks for one element, so callers can take null to mean failure and nothing
// else.
template <typename T>
T* NewArray(uint32_t count)
{
    return static_cast<T*>(Mem_CallocAligned(std::max<size_t>(count, 1) * sizeof(T), 16));
}

// Frees the array of frame pointers but not the frames, which belong to others. The pointers in w
// are left stale, so w itself has to be freed straight after.
void FreeArrays(SkinWeights* w)
{
    Mem_Free(w->entries);
    Mem_Free(w->matrices);
    Mem_Free(w->frames);
    Mem_Free(w->nodeFlags);
    Mem_Free(w->nodeIds);
    Mem_Free(w->slotOfBone);
    if (w->hierarchy) GpHAnimHierarchyDestroy(w->hierarchy);
}

// The bone tables sized by the bone count; entries and hierarchy are not
// touched.
bool AllocateBoneTables(SkinWeights* w)
{
    // A failure part way returns with some tables allocated; SkinWeights_New then frees the whole
    // object.
    const uint32_t n = w->bonesPerVertex;
    w->matrices = NewArray<Matrix4>(n);
    w->frames = NewArray<Frame*>(n);
    w->nodeFlags = NewArray<int32_t>(n);
    w->nodeIds = NewArray<int32_t>(n);
    w->slotOfBone = NewArray<uint32_t>(n);
    if (!w->matrices || !w->frames || !w->nodeFlags || !w->nodeIds || !w->slotOfBone) return false;
    for (uint32_t b = 0; b < n; ++b) w->slotOfBone[b] = kNoSlot;
    return true;
}

// Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 00 00.
void Put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

uint32_t Get32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Rows 0 to 2 become the axes and row 3 the position; the fourth column is dropped, so the matrix
// is taken to be affine.
GrMatrix ToGrMatrix(const Matrix4& m)
{
    GrMatrix g{};
    g.right = {m.m[0][0], m.m[0][1], m.m[0][2]};
    g.up = {m.m[1][0], m.m[1][1], m.m[1][2]};
    g.at = {m.m[2][0], m.m[2][1], m.m[2][2]};
    g.pos = {m.m[3][0], m.m[3][1], m.m[3][2]};
    GrMatrixUpdate(&g);
    return g;
}

// The bone's weight map value for the vertex at `position` (object space):
// 1 unless the object has the map, the position is one of its points and a
// polygon uses that point; then the map's value at that corner, or 0.
float MapWeight(const LwoObject* object, const char* mapName, const GrV3d& position)
{
    uint32_t map, point, polygon, corner;
    if (!object || !mapName || !Lwo_FindWeightMap(object, mapName, &map)) return 1.0f;
    if (!Lwo_FindPointByPosition(object, &position, &point)) return 1.0f;
    if (!Lwo_FindPointCorner(object, point, &polygon, &corner)) return 1.0f;
    float weight = 0.0f;
    Lwo_GetCornerWeight(object, map, polygon, corner, &weight);
    return weight;
}

} // namespace

SkinWeights* SkinWeights_New(uint32_t boneCount)
{
    if (boneCount == 0 || boneCount > kGpSkinMaxBones) return nullptr;
    auto* w = static_cast<SkinWeights*>(Mem_CallocAligned(sizeof(SkinWeights), 16));
    if (!w) return nullptr;
    w->bonesPerVertex = boneCount;
    // SkinWeights_Free also nulls w, so the return below hands back null after a failure.
    if (!AllocateBoneTables(w)) SkinWeights_Free(&w);
    return w;
}

void SkinWeights_Free(SkinWeights** weights)
{
    if (!weights || !*weights) return;
    FreeArrays(*weights);
    Mem_Free(*weights);
    *weights = nullptr;
}

// The tables are copied and the hierarchy is duplicated, but both objects point at the same
// frames. Use SkinWeights_BindFrame to give the clone its own.
SkinWeights* SkinWeights_Clone(const SkinWeights* weights)
{
    if (!weights) return nullptr;
    SkinWeights* c = SkinWeights_New(weights->bonesPerVertex);
    if (!c) return nullptr;
    const uint32_t n = weights->bonesPerVertex;
    const size_t entries = size_t(weights->vertexCount) * n;
    if (weights->entries) {
        c->entries = NewArray<SkinWeightEntry>(uint32_t(entries));
        if (!c->entries) {
            SkinWeights_Free(&c);
            return nullptr;
        }
        std::memcpy(c->entries, weights->entries, entries * sizeof(SkinWeightEntry));
    }
    c->vertexCount = weights->vertexCount;
    c->slotCount = weights->slotCount;
    std::memcpy(c->matrices, weights->matrices, n * sizeof(Matrix4));
    std::memcpy(c->frames, weights->frames, n * sizeof(Frame*));
    std::memcpy(c->nodeFlags, weights->nodeFlags, n * sizeof(int32_t));
    std::memcpy(c->nodeIds, weights->nodeIds, n * sizeof(int32_t));
    std::memcpy(c->slotOfBone, weights->slotOfBone, n * sizeof(uint32_t));
    if (weights->hierarchy) {
        c->hierarchy = GpHAnimHierarchyCreateFromHierarchy(weights->hierarchy, weights->hierarchy->flags, 0);
        if (!c->hierarchy) SkinWeights_Free(&c);
    }
    return c;
}

// The new table is allocated before the old one is freed, so a failure leaves the weights as they
// were. Slots of bones registered earlier are not carried over into the new entries.
int32_t SkinWeights_Create(SkinWeights* weights, const Mesh* mesh)
{
    const GpGeometry* geometry = GeometryOf(mesh);
    if (!weights || !geometry) return 0;
    const auto vertices = uint32_t(geometry->numVertices);
    auto* entries = NewArray<SkinWeightEntry>(vertices * weights->bonesPerVertex);
    if (!entries) return 0;
    Mem_Free(weights->entries);
    weights->entries = entries;
    weights->vertexCount = vertices;
    return 1;
}

// j is a position in the vertex's row: bone j before sorting, the j-th heaviest entry after it.
float SkinWeights_GetWeight(const SkinWeights* weights, uint32_t vertex, uint32_t j)
{
    if (!weights || !weights->entries || vertex >= weights->vertexCount || j >= weights->bonesPerVertex) return 0.0f;
    return weights->entries[size_t(vertex) * weights->bonesPerVertex + j].weight;
}

// Stores bone id j along with the value, so it is meant for rows still in bone order. On a sorted
// row it would replace another bone's entry. The entry's slot is left alone.
void SkinWeights_SetWeight(SkinWeights* weights, uint32_t vertex, uint32_t j, float value)
{
    if (!weights || !weights->entries || vertex >= weights->vertexCount || j >= weights->bonesPerVertex) return;
    SkinWeightEntry& e = weights->entries[size_t(vertex) * weights->bonesPerVertex + j];
    e.weight = value;
    e.boneId = j;
}

// Slots go out in order of first registration, and a repeated bone keeps its slot: bones 5, 2, 5
// get slots 0, 1, 0 and slotCount ends at 2. With ids below bonesPerVertex, the slots stay inside
// the bone tables.
int32_t SkinWeights_SetBone(SkinWeights* weights, uint32_t boneId, uint32_t flags, const Matrix4* inverseRest,
                            Frame* frame)
{
    if (!weights || boneId >= weights->bonesPerVertex) return 0;
    uint32_t& slot = weights->slotOfBone[boneId];
    if (slot == kNoSlot) slot = weights->slotCount++;
    if (inverseRest)
        weights->matrices[slot] = *inverseRest;
    else
        Maths_Matrix4Identity(&weights->matrices[slot]);
    weights->frames[slot] = frame;
    weights->nodeFlags[slot] = int32_t(flags);
    weights->nodeIds[slot] = int32_t(boneId);
    // Entries are matched by bone id rather than position, so this works on sorted and unsorted
    // rows alike.
    const size_t count = size_t(weights->vertexCount) * weights->bonesPerVertex;
    for (size_t i = 0; weights->entries && i < count; ++i)
        if (weights->entries[i].boneId == boneId) weights->entries[i].slot = slot;
    return 1;
}

void SkinWeights_BindFrame(SkinWeights* weights, uint32_t boneId, Frame* frame)
{
    if (!weights || boneId >= weights->bonesPerVertex || weights->slotOfBone[boneId] == kNoSlot) return;
    weights->frames[weights->slotOfBone[boneId]] = frame;
}

// SkinWeights_BuildSkin takes the first entries of each row, so without this it would miss heavier
// bones. Being stable, the sort leaves equal weights in their earlier order.
void SkinWeights_Sort(SkinWeights* weights)
{
    if (!weights || !weights->entries) return;
    const uint32_t n = weights->bonesPerVertex;
    for (uint32_t v = 0; v < weights->vertexCount; ++v) {
        SkinWeightEntry* first = weights->entries + size_t(v) * n;
        std::stable_sort(first, first + n,
                         [](const SkinWeightEntry& a, const SkinWeightEntry& b) { return a.weight > b.weight; });
    }
}

// ---- The "bwl" file ------------------------------------------------------------------

void SkinWeights_GetCachePath(char* out, const char* objectName)
{
    char name[CACHE_PATH_SIZE];
    std::snprintf(name, sizeof name, "%s.lwo", objectName ? objectName : "");
    Cache_GetPath(out, name, 0, "bwl");
}

// Rows are written in their present order, so a sorted table reads back sorted. 10 vertices with 3
// bones give 8 + 30 x 12 = 368 bytes.
int32_t SkinWeights_Write(const SkinWeights* weights, const char* objectName)
{
    if (!weights || !weights->entries || !objectName) return 0;
    const size_t count = size_t(weights->vertexCount) * weights->bonesPerVertex;
    std::vector<uint8_t> bytes(kHeaderBytes + count * kEntryBytes);
    Put32(&bytes[0], weights->vertexCount);
    Put32(&bytes[4], weights->bonesPerVertex);
    for (size_t i = 0; i < count; ++i) {
        const SkinWeightEntry& e = weights->entries[i];
        uint8_t* at = &bytes[kHeaderBytes + i * kEntryBytes];
        uint32_t weight;
        // The float's bits are copied, so the weight reads back exactly.
        std::memcpy(&weight, &e.weight, 4);
        Put32(at, e.slot);
        Put32(at + 4, weight);
        Put32(at + 8, e.boneId);
    }
    char path[CACHE_PATH_SIZE];
    SkinWeights_GetCachePath(path, objectName);
    return Cache_WriteFile(path, bytes.data(), uint32_t(bytes.size()));
}

// The file must match the bone count, and the vertex count too unless that is still 0, in which
// case the file's is adopted. The weights object changes only after every entry has passed its
// checks.
int32_t SkinWeights_Read(SkinWeights* weights, const char* objectName)
{
    if (!weights || !objectName) return 0;
    char path[CACHE_PATH_SIZE];
    SkinWeights_GetCachePath(path, objectName);
    void* file = File_Open(path, "rb");
    if (!file) return 0;
    uint8_t header[kHeaderBytes];
    // Each later step depends on ok, so a failure skips the rest and still reaches the one
    // File_Close.
    bool ok = File_Read(header, 1, kHeaderBytes, file) == kHeaderBytes;
    const uint32_t vertices = ok ? Get32(header) : 0;
    const uint32_t perVertex = ok ? Get32(header + 4) : 0;
    ok = ok && perVertex == weights->bonesPerVertex && (weights->vertexCount == 0 || vertices == weights->vertexCount);
    // The counts against the bytes the file holds before anything is
    // allocated: exactly the entries they announce, nothing more.
    const uint64_t body = uint64_t(vertices) * perVertex * kEntryBytes;
    const long here = ok ? File_Tell(file) : 0;
    ok = ok && File_Seek(file, 0, SEEK_END) == 0;
    const long end = ok ? File_Tell(file) : 0;
    ok = ok && end >= here && uint64_t(end - here) == body && File_Seek(file, here, SEEK_SET) == 0;
    std::vector<uint8_t> bytes;
    if (ok) {
        bytes.resize(size_t(body));
        ok = body == 0 || File_Read(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    File_Close(file);
    if (!ok) return 0;

    const size_t count = size_t(vertices) * perVertex;
    auto* entries = NewArray<SkinWeightEntry>(uint32_t(count));
    if (!entries) return 0;
    for (size_t i = 0; i < count && ok; ++i) {
        const uint8_t* at = &bytes[i * kEntryBytes];
        SkinWeightEntry& e = entries[i];
        const uint32_t weight = Get32(at + 4);
        e.slot = Get32(at);
        std::memcpy(&e.weight, &weight, 4);
        e.boneId = Get32(at + 8);
        // Slots and bone ids index tables of bonesPerVertex elements, hence the bounds.
        // Not-a-number, infinite or negative weights would upset the sort or the normalising sum;
        // one bad entry rejects the file.
        ok = e.slot < perVertex && e.boneId < perVertex && std::isfinite(e.weight) && e.weight >= 0.0f;
    }
    if (!ok) {
        Mem_Free(entries);
        return 0;
    }
    Mem_Free(weights->entries);
    weights->entries = entries;
    weights->vertexCount = vertices;
    return 1;
}

// ---- Computing the weights -----------------------------------------------------------

int32_t SkinWeights_Compute(SkinWeights* weights, const Mesh* mesh, const Matrix4* meshToCommon,
                            const SkinBoneSegment* bones, uint32_t boneCount, float exponent, const char* objectName)
{
    // A weight is (r / d)^exponent times the map value, r being halfway between the smallest and
    // largest distance over all bones and vertices. With distances from 1 to 3, r is 2; at
    // exponent 2 a bone at distance 1 weighs 4 and one at distance 3 about 0.44. The rows are not
    // normalised here; SkinWeights_BuildSkin does that.
    if (!weights || !bones || boneCount != weights->bonesPerVertex) return 0;
    GpGeometry* geometry = GeometryOf(mesh);
    if (!geometry || !SkinWeights_Create(weights, mesh)) return 0;
    // No return lies between this lock and the unlock at the end; keep it so when adding failure
    // paths.
    GpGeometryLock(geometry, gpGEOMETRYLOCKVERTICES);
    const GrV3d* vertices = geometry->morphTarget[0].verts;
    const uint32_t n = weights->vertexCount;

    // Pass 1: the distances, and their smallest and largest.
    Matrix4 identity;
    Maths_Matrix4Identity(&identity);
    const Matrix4* toCommon = meshToCommon ? meshToCommon : &identity;
    float smallest = FLT_MAX, largest = 0.0f;
    // Kept apart from the entries because r is known only after the whole first pass, and the
    // second pass overwrites the entries.
    std::vector<float> distance(size_t(n) * boneCount);
    for (uint32_t b = 0; b < boneCount; ++b) {
        for (uint32_t v = 0; v < n; ++v) {
            GrV3d p;
            Maths_Matrix4TransformPoint(&p, toCommon, &vertices[v]);
            const float d = Maths_DistancePointToSegment(&p, &bones[b].start, &bones[b].end);
            distance[size_t(v) * boneCount + b] = d;
            SkinWeights_SetWeight(weights, v, b, d);
            smallest = std::min(smallest, d);
            largest = std::max(largest, d);
        }
    }
    const double r = (double(smallest) + double(largest)) * 0.5;

    // Pass 2: (r / d)^e x the map weight.
    LwoObject* object = objectName ? Lwo_Load(objectName, LWO_ALL_LAYERS) : nullptr;
    for (uint32_t b = 0; b < boneCount; ++b) {
        for (uint32_t v = 0; v < n; ++v) {
            // The map lookup takes the untransformed vertex, as it matches positions in object
            // space; the distances used the common space.
            const float m = MapWeight(object, bones[b].weightMap, vertices[v]);
            // The floor keeps a vertex lying on a bone from dividing by zero and limits the ratio
            // to 1000. If r is 0, every ratio is 1.
            const double d = std::max(double(distance[size_t(v) * boneCount + b]), r / 1000.0);
            const double ratio = r > 0.0 ? r / d : 1.0;
            const double w = std::pow(ratio, double(exponent)) * double(m);
            // Capped before narrowing, since a double beyond float's range has no defined
            // conversion and SkinWeights_Read refuses infinities.
            SkinWeights_SetWeight(weights, v, b, float(std::min(w, double(FLT_MAX))));
        }
    }
    Lwo_Free(&object);

    SkinWeights_Sort(weights);
    // Written after the sort so that a later read needs none. The result is ignored: a failed
    // write, or a null name, still leaves usable weights.
    SkinWeights_Write(weights, objectName);
    GpGeometryUnlock(geometry);
    return 1;
}

// ---- The skin ------------------------------------------------------------------------

int32_t SkinWeights_BuildSkin(SkinWeights* weights, Mesh* mesh)
{
    GpGeometry* geometry = GeometryOf(mesh);
    if (!weights || !weights->entries || !geometry || weights->slotCount == 0 ||
        weights->vertexCount != uint32_t(geometry->numVertices))
        return 0;
    GpAtomic* atomic = mesh->model->atomic;
    const uint32_t n = weights->bonesPerVertex;
    const uint32_t used = std::min(n, kSkinWeightsPerVertex);

    // A geometry that already has a skin keeps it, so weights changed afterwards do not reach it
    // through this call.
    if (!GpSkinGeometryGetSkin(geometry)) {
        std::vector<GpSkinWeights> blend(weights->vertexCount);
        std::vector<uint32_t> indices(weights->vertexCount);
        std::vector<GrMatrix> matrices(weights->slotCount);
        for (uint32_t v = 0; v < weights->vertexCount; ++v) {
            const SkinWeightEntry* e = weights->entries + size_t(v) * n;
            double sum = 0.0;
            // Summing only the entries used makes them add up to 1 once divided: 4, 3, 2, 1 become
            // 0.4, 0.3, 0.2, 0.1, and a fifth bone is dropped.
            for (uint32_t k = 0; k < used; ++k) sum += double(e[k].weight);
            GpSkinWeights& out = blend[v];
            uint32_t packed = 0;
            for (uint32_t k = 0; k < kSkinWeightsPerVertex; ++k) {
                const bool given = k < used;
                // When all the used weights are 0, the first entry takes the full weight, so the
                // vertex still follows a bone.
                out.w[k] = !given ? 0.0f : sum > 0.0 ? float(double(e[k].weight) / sum) : (k == 0 ? 1.0f : 0.0f);
                // One byte per slot, first entry lowest: slots 2, 0, 5, 1 pack to 0x01050002.
                packed |= (given ? e[k].slot & 0xFFu : 0u) << (8 * k);
            }
            indices[v] = packed;
        }
        for (uint32_t s = 0; s < weights->slotCount; ++s) matrices[s] = ToGrMatrix(weights->matrices[s]);
        GpSkin* skin =
            GpSkinCreate(weights->vertexCount, weights->slotCount, blend.data(), indices.data(), matrices.data());
        if (!skin) return 0;
        // Until the geometry accepts the skin it is still ours to destroy.
        if (!GpSkinGeometrySetSkin(geometry, skin)) {
            GpSkinDestroy(skin);
            return 0;
        }
    }
    // Node i is slot i, the same order as the skin's matrices and the one SkinWeights_Pose fills.
    // It is built once, so bones registered later get no node.
    if (!weights->hierarchy) {
        weights->hierarchy =
            GpHAnimHierarchyCreate(int32_t(weights->slotCount), weights->nodeFlags, weights->nodeIds, 0, 0);
        if (!weights->hierarchy) return 0;
    }
    GpSkinAtomicSetType(atomic, gpSKINTYPEMATFX);
    return 1;
}

// Call whenever the bones have moved, after SkinWeights_BuildSkin; without a hierarchy it does
// nothing.
void SkinWeights_Pose(SkinWeights* weights, GpAtomic* atomic, Frame* meshFrame)
{
    if (!weights || !weights->hierarchy || !atomic) return;
    GpHAnimHierarchy* h = weights->hierarchy;
    for (int32_t i = 0; i < h->numNodes && h->pMatrixArray; ++i) {
        if (Frame* bone = uint32_t(i) < weights->slotCount ? weights->frames[i] : nullptr) {
            Frame_GetGrMatrix(bone, &h->pMatrixArray[i]);
            continue;
        }
        // A bone without a frame stays at rest on the mesh.
        Matrix4 rest, world, pose;
        // The table holds inverse rest matrices, so inverting gives the bone's rest pose, which
        // the mesh's world matrix then carries along. With an inverse rest of -2 in y and the mesh
        // at y 10, the bone lands at 12, and a vertex at y 3 goes to 3 - 2 + 12 = 13, just where
        // the mesh alone would put it.
        if (!Maths_Matrix4Invert(&rest, &weights->matrices[i])) Maths_Matrix4Identity(&rest);
        Frame_GetWorldMatrix(meshFrame, &world);
        // Comes after the call above so that identity wins when there is no mesh frame.
        if (!meshFrame) Maths_Matrix4Identity(&world);
        h->pMatrixArray[i] = ToGrMatrix(*Maths_Matrix4Multiply(&pose, &rest, &world));
    }
    GpSkinAtomicSetHAnimHierarchy(atomic, h);
}
