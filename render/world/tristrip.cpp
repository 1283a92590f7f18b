#include "render/world/tristrip.h"

#include <algorithm>
#include <cstring>

#include "render/core/engine.h"
#include "render/world/world_local.h"

namespace {

// Session lifetime: the strip method and its data.
GpTriStripMeshCallBack gStripMethod = GpBuildMeshGenerateDefaultTriStrip;
void* gStripData = nullptr;

constexpr std::int32_t kNone = -1;

// ---- Engine-memory arrays ---------------------------------------------------------

// A block of `n` T from the engine's allocator; null (out of memory
// recorded) on failure.
template <typename T>
T* Allocate(std::size_t n)
{
    auto* p = static_cast<T*>(GrMalloc(sizeof(T) * (n ? n : 1)));
    if (!p) {
        GpWorldRecordError(grERROROUTOFMEMORY);
    }
    return p;
}

// Frees every block it was handed when it goes out of scope.
class Scratch {
public:
    ~Scratch()
    {
        for (int i = 0; i < count_; ++i) {
            GrFree(blocks_[i]);
        }
    }
    template <typename T>
    T* Get(std::size_t n)
    {
        T* p = Allocate<T>(n);
        if (p) {
            blocks_[count_++] = p;
        }
        return p;
    }

private:
    void* blocks_[16];
    int count_ = 0;
};

// ---- Sorting and grouping ------------------------------------------------------------

// A material with alpha: its texture's raster has a pixel format with an
// alpha channel (1555, 4444, 8888), or its colour is not opaque.
bool Transparent(const GpMaterial* material)
{
    if (!material) {
        return false;
    }
    if (material->texture && material->texture->raster) {
        const std::uint32_t format = material->texture->raster->cFormat & 0x0F;
        if (format == 1 || format == 3 || format == 5) {
            return true;
        }
    }
    return material->color.alpha != 255;
}

// The sort key of a triangle: transparency, raster, pipeline, texture and
// material index, most significant first.  The material index is the
// material's lowest one among the triangles, so that a material standing
// at two list positions still makes one group.
struct SortKey {
    std::uint32_t transparent;
    std::uint64_t rest;
};

bool KeyLess(const SortKey& a, const SortKey& b)
{
    return a.transparent != b.transparent ? a.transparent < b.transparent : a.rest < b.rest;
}

bool operator==(const SortKey& a, const SortKey& b) { return a.transparent == b.transparent && a.rest == b.rest; }

std::uint64_t HashOf(const GpMaterial* material)
{
    return (reinterpret_cast<std::uintptr_t>(material) >> 4) * 0x9E3779B97F4A7C15ull;
}

std::uint64_t HashOf(const SortKey& key)
{
    return (key.rest ^ (std::uint64_t{key.transparent} << 63)) * 0x9E3779B97F4A7C15ull;
}

// An open-addressing map in engine memory, doubling when half full.
template <typename Key, typename Value>
class OpenMap {
public:
    struct Slot {
        Key key;
        Value value;
        bool used;
    };

    ~OpenMap() { GrFree(slots_); }
    // The key's slot, made with `fresh` set when new; null when out of memory.
    Slot* Insert(const Key& key, bool* fresh)
    {
        if ((used_ + 1) * 2 > capacity_ && !Grow()) {
            return nullptr;
        }
        Slot& s = Lookup(key);
        *fresh = !s.used;
        if (!s.used) {
            s = Slot{key, Value{}, true};
            ++used_;
        }
        return &s;
    }
    // The key's slot, or the empty one it would take.
    Slot& Lookup(const Key& key)
    {
        for (std::size_t i = (HashOf(key) >> 32) & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
            if (!slots_[i].used || slots_[i].key == key) {
                return slots_[i];
            }
        }
    }
    Slot* Slots() { return slots_; }
    std::size_t Capacity() const { return capacity_; }
    std::size_t Size() const { return used_; }

private:
    bool Grow()
    {
        const std::size_t capacity = capacity_ ? capacity_ * 2 : 64;
        Slot* slots = Allocate<Slot>(capacity);
        if (!slots) {
            return false;
        }
        for (std::size_t i = 0; i < capacity; ++i) {
            slots[i].used = false;
        }
        Slot* old = slots_;
        const std::size_t oldCapacity = capacity_;
        slots_ = slots;
        capacity_ = capacity;
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (old[i].used) {
                Lookup(old[i].key) = old[i];
            }
        }
        GrFree(old);
        return true;
    }

    Slot* slots_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// A run of triangles of one sort key: its place among the distinct keys in
// order of appearance, and its triangle count.
struct KeyRun {
    std::int32_t bucket;
    std::uint32_t count;
};
using KeyBuckets = OpenMap<SortKey, KeyRun>;

// The triangles of the build mesh in mesh order: `order` receives the
// pointers sorted (ties keep the build order); false when out of memory.
// Few keys are distinct (one per material, usually), so the triangles are
// counted into runs by key rather than compared with each other.
bool SortTriangles(const GpBuildMesh* mesh, GpBuildMeshTriangle** order, Scratch& scratch)
{
    const std::uint32_t n = mesh->numTriangles;
    // The lowest material index of each material.
    OpenMap<const GpMaterial*, std::uint16_t> lowest;
    for (std::uint32_t i = 0; i < n; ++i) {
        const GpBuildMeshTriangle& t = mesh->meshTriangles[i];
        bool fresh = false;
        auto* slot = lowest.Insert(t.material, &fresh);
        if (!slot) {
            return false;
        }
        slot->value = fresh ? t.matIndex : std::min(slot->value, t.matIndex);
    }
    std::int32_t* bucketOf = scratch.Get<std::int32_t>(n);
    if (!bucketOf) {
        return false;
    }
    KeyBuckets buckets;
    for (std::uint32_t i = 0; i < n; ++i) {
        const GpBuildMeshTriangle& t = mesh->meshTriangles[i];
        SortKey key;
        key.transparent = Transparent(t.material) ? 1 : 0;
        key.rest = std::uint64_t{t.rasterIndex} << 48 | std::uint64_t{t.pipelineIndex} << 32 |
                   std::uint64_t{t.textureIndex} << 16 | lowest.Lookup(t.material).value;
        bool fresh = false;
        auto* slot = buckets.Insert(key, &fresh);
        if (!slot) {
            return false;
        }
        if (fresh) {
            slot->value.bucket = static_cast<std::int32_t>(buckets.Size() - 1);
        }
        ++slot->value.count;
        bucketOf[i] = slot->value.bucket;
    }
    // The distinct keys in order give each bucket the start of its run.
    const std::size_t distinct = buckets.Size();
    auto* sorted = scratch.Get<KeyBuckets::Slot*>(distinct);
    auto* start = scratch.Get<std::uint32_t>(distinct);
    if (!sorted || !start) {
        return false;
    }
    std::size_t k = 0;
    for (std::size_t i = 0; i < buckets.Capacity(); ++i) {
        if (buckets.Slots()[i].used) {
            sorted[k++] = &buckets.Slots()[i];
        }
    }
    std::sort(sorted, sorted + distinct,
              [](const KeyBuckets::Slot* a, const KeyBuckets::Slot* b) { return KeyLess(a->key, b->key); });
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < distinct; ++i) {
        start[sorted[i]->value.bucket] = at;
        at += sorted[i]->value.count;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        order[start[bucketOf[i]]++] = &mesh->meshTriangles[i];
    }
    return true;
}

// Runs of equal material pointers in the sorted order: group g spans
// [start[g], start[g + 1]).  Returns the group count.
std::uint32_t FindGroups(GpBuildMeshTriangle* const* order, std::uint32_t n, std::uint32_t* start)
{
    std::uint32_t groups = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i == 0 || order[i]->material != order[i - 1]->material) {
            start[groups++] = i;
        }
    }
    start[groups] = n;
    return groups;
}

// ---- Strip builder state (one material group) -----------------------------------------------

struct Tri {
    std::uint16_t v[3];
    std::int32_t edge[3]; // edge k joins corners k and k + 1 in the triangle's winding
    std::int32_t next;    // bucket list
    std::int32_t prev;
    std::uint32_t trial; // set for the current trial pass when equal to its generation
    std::uint8_t used;
    std::uint8_t freeNeighbours;
};

struct Edge {
    std::uint16_t a, b; // in the direction of the first triangle that added it
    std::int32_t first;
    std::int32_t second;    // kNone until a triangle traverses it the other way
    std::int32_t nextFromA; // next older edge leaving the same vertex
};

// Edges by the vertex they start from (their stored direction), newest
// first: the edges a triangle can share are found among the few that leave
// one of its vertices, in the order a search of the whole edge list,
// newest first, would meet them.
class EdgesByVertex {
public:
    bool Init(GpBuildMeshTriangle* const* group, std::uint32_t n, Scratch& scratch)
    {
        std::uint32_t largest = 0;
        for (std::uint32_t t = 0; t < n; ++t) {
            for (std::uint16_t v : group[t]->vertIndex) {
                largest = std::max<std::uint32_t>(largest, v);
            }
        }
        heads_ = scratch.Get<std::int32_t>(std::size_t{largest} + 1);
        if (!heads_) {
            return false;
        }
        std::fill(heads_, heads_ + std::size_t{largest} + 1, kNone);
        return true;
    }
    std::int32_t& Head(std::uint16_t from) { return heads_[from]; }

private:
    std::int32_t* heads_ = nullptr;
};

// A growing index list with room set up front.
struct IndexList {
    std::uint16_t* data;
    std::uint32_t length;
    void Push(std::uint16_t v) { data[length++] = v; }
};

enum class Pass { Trial, Final };

class Stripper {
public:
    Stripper(Tri* tris, Edge* edges) : tris_(tris), edges_(edges) {}

    // Nodes, edges and buckets of the group's triangles.
    bool Build(GpBuildMeshTriangle* const* group, std::uint32_t n, Scratch& scratch)
    {
        n_ = n;
        numEdges_ = 0;
        usedCount_ = 0;
        generation_ = 1;
        if (!byVertex_.Init(group, n, scratch)) {
            return false;
        }
        for (std::uint32_t t = 0; t < n; ++t) {
            Tri& tri = tris_[t];
            tri = Tri{};
            for (int k = 0; k < 3; ++k) {
                tri.v[k] = group[t]->vertIndex[k];
            }
            for (int k = 0; k < 3; ++k) {
                tri.edge[k] = FindEdge(tri.v[k], tri.v[(k + 1) % 3], static_cast<std::int32_t>(t));
            }
        }
        for (int b = 0; b < 4; ++b) {
            buckets_[b] = kNone;
        }
        for (std::uint32_t t = 0; t < n; ++t) {
            PushBucket(static_cast<std::int32_t>(t));
        }
        return true;
    }

    bool Done() const { return usedCount_ == n_; }

    // Greedy: a strip from the head of the lowest non-empty bucket.
    void GreedyStrip(bool tryOrientations, IndexList* forward, IndexList* backward, IndexList* out)
    {
        if (LoneTriangle(out)) {
            return;
        }
        const std::int32_t t = LowestBucketHead();
        int o = HeuristicOrientation(t);
        if (tryOrientations) {
            int best = o;
            std::uint32_t bestCount = 0;
            for (int i = 0; i < 3; ++i) {
                const int trial = (o + i) % 3;
                ++generation_;
                const std::uint32_t count = RunPass(t, trial, Pass::Trial, forward, backward);
                if (i == 0 || count > bestCount) {
                    best = trial;
                    bestCount = count;
                }
            }
            o = best;
        }
        FinalStrip(t, o, forward, backward, out);
    }

    // Cost: every free triangle in every orientation, scored by the
    // forward strip it starts; the first best one is built for real.
    void CostStrip(IndexList* forward, IndexList* backward, IndexList* out)
    {
        if (LoneTriangle(out)) {
            return;
        }
        std::int32_t bestTri = kNone;
        int bestOrientation = 0;
        std::int64_t bestScore = 0;
        for (int b = 1; b < 4; ++b) {
            for (std::int32_t t = buckets_[b]; t != kNone; t = tris_[t].next) {
                for (int o = 0; o < 3; ++o) {
                    ++generation_;
                    forward->length = 0;
                    const std::uint32_t added = StartAndExtend(t, o, Pass::Trial, forward);
                    const std::int64_t score = 2 * (std::int64_t{added} + 1) - std::int64_t{forward->length};
                    if (bestTri == kNone || score > bestScore) {
                        bestTri = t;
                        bestOrientation = o;
                        bestScore = score;
                    }
                }
            }
        }
        FinalStrip(bestTri, bestOrientation, forward, backward, out);
    }

private:
    bool Free(std::int32_t t, Pass pass) const
    {
        if (t == kNone || tris_[t].used) {
            return false;
        }
        return pass == Pass::Final || tris_[t].trial != generation_;
    }

    bool EdgeHasFree(std::int32_t e, Pass pass) const
    {
        return Free(edges_[e].first, pass) || Free(edges_[e].second, pass);
    }

    // The newest edge stored as (q, p) still without a second triangle
    // becomes shared with t; else a new edge (p, q) is made.
    std::int32_t FindEdge(std::uint16_t p, std::uint16_t q, std::int32_t t)
    {
        for (std::int32_t e = byVertex_.Head(q); e != kNone; e = edges_[e].nextFromA) {
            if (edges_[e].b == p && edges_[e].second == kNone) {
                edges_[e].second = t;
                ++tris_[edges_[e].first].freeNeighbours;
                ++tris_[t].freeNeighbours;
                return e;
            }
        }
        const auto e = static_cast<std::int32_t>(numEdges_++);
        std::int32_t& head = byVertex_.Head(p);
        edges_[e] = Edge{p, q, t, kNone, head};
        head = e;
        return e;
    }

    void PushBucket(std::int32_t t)
    {
        Tri& tri = tris_[t];
        const int b = tri.freeNeighbours < 4 ? tri.freeNeighbours : 3;
        tri.prev = kNone;
        tri.next = buckets_[b];
        if (tri.next != kNone) {
            tris_[tri.next].prev = t;
        }
        buckets_[b] = t;
    }

    void RemoveFromBucket(std::int32_t t)
    {
        Tri& tri = tris_[t];
        if (tri.prev != kNone) {
            tris_[tri.prev].next = tri.next;
        } else {
            buckets_[tri.freeNeighbours < 4 ? tri.freeNeighbours : 3] = tri.next;
        }
        if (tri.next != kNone) {
            tris_[tri.next].prev = tri.prev;
        }
        tri.next = tri.prev = kNone;
    }

    void Mark(std::int32_t t, Pass pass)
    {
        Tri& tri = tris_[t];
        tri.trial = generation_;
        if (pass == Pass::Trial) {
            return;
        }
        RemoveFromBucket(t);
        tri.used = 1;
        ++usedCount_;
        for (std::int32_t e : tri.edge) {
            const Edge& edge = edges_[e];
            std::int32_t neighbour = kNone;
            if (edge.first != t && !tris_[edge.first].used) {
                neighbour = edge.first;
            } else if (edge.second != kNone && !tris_[edge.second].used) {
                neighbour = edge.second;
            }
            if (neighbour != kNone && tris_[neighbour].freeNeighbours > 0) {
                RemoveFromBucket(neighbour);
                --tris_[neighbour].freeNeighbours;
                PushBucket(neighbour);
            }
        }
    }

    std::int32_t Across(std::int32_t t, int k) const
    {
        const Edge& e = edges_[tris_[t].edge[k]];
        return e.first == t ? e.second : e.first;
    }

    // Orientation o starts a strip with corners o, o + 1, o + 2: forward
    // edge o + 1, backward edge o.  Both should lead to free triangles.
    int HeuristicOrientation(std::int32_t t) const
    {
        bool f[3];
        for (int k = 0; k < 3; ++k) {
            f[k] = Free(Across(t, k), Pass::Final);
        }
        if (f[1] && f[2]) {
            return 1;
        }
        if (f[0] && f[2]) {
            return 2;
        }
        if (f[0] && f[1]) {
            return 0;
        }
        for (int k = 0; k < 3; ++k) {
            if (f[k]) {
                return (k + 2) % 3;
            }
        }
        return 1;
    }

    std::int32_t LowestBucketHead() const
    {
        for (int b = 1; b < 4; ++b) {
            if (buckets_[b] != kNone) {
                return buckets_[b];
            }
        }
        return buckets_[0];
    }

    // A triangle without free neighbours is a strip of its own.
    bool LoneTriangle(IndexList* out)
    {
        const std::int32_t t = buckets_[0];
        if (t == kNone) {
            return false;
        }
        Mark(t, Pass::Final);
        for (std::uint16_t v : tris_[t].v) {
            out->Push(v);
        }
        return true;
    }

    // Walks on across `e` while free triangles follow; the triangles added.
    std::uint32_t Extend(IndexList* strip, std::int32_t e, Pass pass)
    {
        std::uint32_t added = 0;
        for (;;) {
            std::int32_t next = kNone;
            if (Free(edges_[e].first, pass)) {
                next = edges_[e].first;
            } else if (Free(edges_[e].second, pass)) {
                next = edges_[e].second;
            } else {
                break;
            }
            Mark(next, pass);
            ++added;
            const Tri& tri = tris_[next];
            int entry = 0;
            while (entry < 2 && tri.edge[entry] != e) {
                ++entry;
            }
            const std::uint16_t fresh = tri.v[(entry + 2) % 3];
            const std::uint16_t last = strip->data[strip->length - 1];
            int natural = kNone;
            for (int k = 0; k < 3 && natural == kNone; ++k) {
                const Edge& edge = edges_[tri.edge[k]];
                if (k != entry && ((edge.a == last && edge.b == fresh) || (edge.a == fresh && edge.b == last))) {
                    natural = k;
                }
            }
            if (natural != kNone && EdgeHasFree(tri.edge[natural], pass)) {
                strip->Push(fresh);
                e = tri.edge[natural];
                continue;
            }
            int third = 0;
            while (third == entry || third == natural) {
                ++third;
            }
            if (!EdgeHasFree(tri.edge[third], pass) || (strip->length & 1)) {
                strip->Push(fresh);
                break;
            }
            strip->Push(strip->data[strip->length - 2]);
            strip->Push(fresh);
            e = tri.edge[third];
        }
        return added;
    }

    // The forward strip of t in orientation o; the triangles added after t.
    std::uint32_t StartAndExtend(std::int32_t t, int o, Pass pass, IndexList* forward)
    {
        const Tri& tri = tris_[t];
        forward->length = 0;
        forward->Push(tri.v[o]);
        forward->Push(tri.v[(o + 1) % 3]);
        forward->Push(tri.v[(o + 2) % 3]);
        Mark(t, pass);
        return Extend(forward, tri.edge[(o + 1) % 3], pass);
    }

    // One pass from t in orientation o: forward, then backward with an even
    // length.  The triangles it holds.
    std::uint32_t RunPass(std::int32_t t, int o, Pass pass, IndexList* forward, IndexList* backward)
    {
        const std::uint32_t ahead = StartAndExtend(t, o, pass, forward);
        backward->length = 0;
        std::uint32_t behind = 0;
        const Tri& tri = tris_[t];
        if (EdgeHasFree(tri.edge[o], pass)) {
            backward->Push(tri.v[(o + 1) % 3]);
            backward->Push(tri.v[o]);
            behind = Extend(backward, tri.edge[o], pass);
            if (backward->length & 1) {
                backward->Push(backward->data[backward->length - 2]);
            }
        }
        return 1 + ahead + behind;
    }

    // The final pass; the strip is the backward one read from its end down
    // to its third index, then the forward one.
    void FinalStrip(std::int32_t t, int o, IndexList* forward, IndexList* backward, IndexList* out)
    {
        ++generation_;
        RunPass(t, o, Pass::Final, forward, backward);
        for (std::uint32_t i = backward->length; i > 2; --i) {
            out->Push(backward->data[i - 1]);
        }
        std::memcpy(out->data + out->length, forward->data, sizeof(std::uint16_t) * forward->length);
        out->length += forward->length;
    }

    Tri* tris_;
    Edge* edges_;
    EdgesByVertex byVertex_;
    std::int32_t buckets_[4] = {kNone, kNone, kNone, kNone};
    std::uint32_t n_ = 0;
    std::uint32_t numEdges_ = 0;
    std::uint32_t usedCount_ = 0;
    std::uint32_t generation_ = 1;
};

// ---- Joining -----------------------------------------------------------------------------------

struct StripRef {
    std::uint32_t offset; // into the strip pool
    std::uint32_t length;
};

// Joins the group's strips (strips[0] the most recently made) into `out`.
// With keepWinding every joined strip starts at an even position.
bool JoinStrips(const std::uint16_t* pool, const StripRef* strips, std::uint32_t count, bool keepWinding,
                IndexList* out, Scratch& scratch)
{
    // Strips by first index, in list order within one first index.
    auto* byFirst = scratch.Get<std::uint32_t>(count);
    auto* cursor = scratch.Get<std::uint32_t>(count);
    auto* removed = scratch.Get<std::uint8_t>(count);
    if (!byFirst || !cursor || !removed) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        byFirst[i] = i;
        cursor[i] = i;
        removed[i] = 0;
    }
    auto first = [&](std::uint32_t s) { return pool[strips[s].offset]; };
    std::stable_sort(byFirst, byFirst + count, [&](std::uint32_t a, std::uint32_t b) { return first(a) < first(b); });
    // The first remaining strip starting with v, or count when none.
    auto takeStarting = [&](std::uint16_t v) -> std::uint32_t {
        std::uint32_t* run = std::lower_bound(byFirst, byFirst + count, v,
                                              [&](std::uint32_t s, std::uint16_t key) { return first(s) < key; });
        const auto runStart = static_cast<std::uint32_t>(run - byFirst);
        if (runStart == count) {
            return count;
        }
        std::uint32_t& at = cursor[runStart];
        while (at < count && first(byFirst[at]) == v && removed[byFirst[at]]) {
            ++at;
        }
        return at < count && first(byFirst[at]) == v ? byFirst[at] : count;
    };
    auto append = [&](std::uint32_t s) {
        std::memcpy(out->data + out->length, pool + strips[s].offset, sizeof(std::uint16_t) * strips[s].length);
        out->length += strips[s].length;
        removed[s] = 1;
    };

    out->length = 0;
    append(0);
    std::uint32_t nextAny = 0;
    for (std::uint32_t left = count - 1; left > 0; --left) {
        const std::uint32_t length = out->length;
        const std::uint16_t last = out->data[length - 1];
        const std::uint16_t prev = out->data[length - 2];
        const bool odd = (length & 1) != 0;
        std::uint32_t s = takeStarting(last);
        if (s != count) {
            if (keepWinding && odd) {
                out->Push(first(s));
            }
            append(s);
            continue;
        }
        s = takeStarting(prev);
        if (s != count) {
            out->Push(first(s));
            if (keepWinding && !odd) {
                out->Push(first(s));
            }
            append(s);
            continue;
        }
        while (removed[nextAny]) {
            ++nextAny;
        }
        s = nextAny;
        out->Push(last);
        out->Push(first(s));
        if (keepWinding && odd) {
            out->Push(first(s));
        }
        append(s);
    }
    return true;
}

// ---- Header assembly ------------------------------------------------------------------------

// One mesh per group from the groups' index lists laid end to end in `indices`.
GpMeshHeader* AssembleHeader(std::uint32_t flags, std::uint32_t groups, GpBuildMeshTriangle* const* order,
                             const std::uint32_t* groupStart, const std::uint32_t* groupOffset,
                             const std::uint16_t* indices)
{
    const std::uint32_t total = groupOffset[groups];
    const std::size_t size = sizeof(GpMeshHeader) + sizeof(GpMesh) * groups + sizeof(std::uint16_t) * total;
    GpMeshHeader* header = GpMeshHeaderAllocate(size);
    if (!header) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    header->flags = flags;
    header->numMeshes = static_cast<std::uint16_t>(groups);
    header->serialNum = GpMeshNextSerialNumber();
    header->totalIndicesInMesh = total;
    header->firstMeshOffset = 0;
    GpMesh* meshes = GpMeshHeaderGetMeshes(header);
    auto* area = reinterpret_cast<std::uint16_t*>(meshes + groups);
    std::memcpy(area, indices, sizeof(std::uint16_t) * total);
    for (std::uint32_t g = 0; g < groups; ++g) {
        meshes[g].indices = area + groupOffset[g];
        meshes[g].numIndices = groupOffset[g + 1] - groupOffset[g];
        meshes[g].material = order[groupStart[g]]->material;
    }
    return header;
}

enum class Method { Greedy, Cost };

GpMeshHeader* BuildStrips(GpBuildMesh* buildMesh, Method method, bool tryOrientations, bool keepWinding)
{
    const std::uint32_t n = buildMesh->numTriangles;
    if (n == 0) {
        return GpMeshHeaderGetEmpty();
    }
    Scratch scratch;
    auto* order = scratch.Get<GpBuildMeshTriangle*>(n);
    auto* groupStart = scratch.Get<std::uint32_t>(std::size_t{n} + 1);
    if (!order || !groupStart || !SortTriangles(buildMesh, order, scratch)) {
        return nullptr;
    }
    const std::uint32_t groups = FindGroups(order, n, groupStart);
    auto* groupOffset = scratch.Get<std::uint32_t>(std::size_t{groups} + 1);
    std::uint32_t largest = 0;
    for (std::uint32_t g = 0; g < groups; ++g) {
        largest = std::max(largest, groupStart[g + 1] - groupStart[g]);
    }
    // Room: a strip holds at most 3 + 2 x (its triangles - 1) + 1 indices,
    // so a group's strips fit in 4 per triangle; joining adds at most 3 per
    // strip.  Every group's result lands in `all`.
    const std::size_t perGroup = 4 * std::size_t{largest} + 8;
    auto* tris = scratch.Get<Tri>(largest);
    auto* edges = scratch.Get<Edge>(3 * std::size_t{largest});
    auto* forward = scratch.Get<std::uint16_t>(2 * std::size_t{largest} + 8);
    auto* backward = scratch.Get<std::uint16_t>(2 * std::size_t{largest} + 8);
    auto* pool = scratch.Get<std::uint16_t>(perGroup);
    auto* strips = scratch.Get<StripRef>(largest);
    auto* all = scratch.Get<std::uint16_t>(7 * std::size_t{n} + 8 * std::size_t{groups});
    if (!groupOffset || !tris || !edges || !forward || !backward || !pool || !strips || !all) {
        return nullptr;
    }

    std::uint32_t total = 0;
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint32_t count = groupStart[g + 1] - groupStart[g];
        Scratch groupScratch;
        Stripper stripper(tris, edges);
        if (!stripper.Build(order + groupStart[g], count, groupScratch)) {
            return nullptr;
        }
        IndexList fwd{forward, 0};
        IndexList back{backward, 0};
        IndexList poolList{pool, 0};
        std::uint32_t numStrips = 0;
        while (!stripper.Done()) {
            const std::uint32_t offset = poolList.length;
            if (method == Method::Greedy) {
                stripper.GreedyStrip(tryOrientations, &fwd, &back, &poolList);
            } else {
                stripper.CostStrip(&fwd, &back, &poolList);
            }
            strips[numStrips++] = StripRef{offset, poolList.length - offset};
        }
        // The strip list holds the most recently made strip first.
        std::reverse(strips, strips + numStrips);
        IndexList out{all + total, 0};
        if (!JoinStrips(pool, strips, numStrips, keepWinding, &out, groupScratch)) {
            return nullptr;
        }
        groupOffset[g] = total;
        total += out.length;
    }
    groupOffset[groups] = total;
    return AssembleHeader(gpMESHHEADERTRISTRIP, groups, order, groupStart, groupOffset, all);
}

} // namespace

// ---- Public interface -------------------------------------------------------------------------

int GpBuildMeshTriangleCompare(const void* a, const void* b)
{
    const GpBuildMeshTriangle* ta = *static_cast<const GpBuildMeshTriangle* const*>(a);
    const GpBuildMeshTriangle* tb = *static_cast<const GpBuildMeshTriangle* const*>(b);
    if (ta->material == tb->material) {
        return 0;
    }
    auto key = [](const GpBuildMeshTriangle* x, const GpBuildMeshTriangle* y) {
        return (Transparent(x->material) ? 16 : 0) + (x->rasterIndex > y->rasterIndex ? 8 : 0) +
               (x->pipelineIndex > y->pipelineIndex ? 4 : 0) + (x->textureIndex > y->textureIndex ? 2 : 0) +
               (x->matIndex > y->matIndex ? 1 : 0);
    };
    return key(ta, tb) - key(tb, ta);
}

GpMeshHeader* GpBuildMeshGenerateGreedyTriStrip(GpBuildMesh* buildMesh, int tryOrientations, int keepWinding)
{
    return BuildStrips(buildMesh, Method::Greedy, tryOrientations != 0, keepWinding != 0);
}

GpMeshHeader* GpTriStripBuildCostMesh(GpBuildMesh* buildMesh, void*, int keepWinding)
{
    return BuildStrips(buildMesh, Method::Cost, false, keepWinding != 0);
}

GpMeshHeader* GpBuildMeshGenerateDefaultTriStrip(GpBuildMesh* buildMesh, void*)
{
    return GpBuildMeshGenerateGreedyTriStrip(buildMesh, 0, 1);
}

GpMeshHeader* GpBuildMeshGenerateCostTriStrip(GpBuildMesh* buildMesh, void* data)
{
    return GpTriStripBuildCostMesh(buildMesh, data, 1);
}

GpMeshHeader* GpBuildMeshGenerateTriList(GpBuildMesh* buildMesh, void*)
{
    const std::uint32_t n = buildMesh->numTriangles;
    if (n == 0) {
        return GpMeshHeaderGetEmpty();
    }
    Scratch scratch;
    auto* order = scratch.Get<GpBuildMeshTriangle*>(n);
    auto* groupStart = scratch.Get<std::uint32_t>(std::size_t{n} + 1);
    auto* indices = scratch.Get<std::uint16_t>(3 * std::size_t{n});
    if (!order || !groupStart || !indices || !SortTriangles(buildMesh, order, scratch)) {
        return nullptr;
    }
    const std::uint32_t groups = FindGroups(order, n, groupStart);
    auto* groupOffset = scratch.Get<std::uint32_t>(std::size_t{groups} + 1);
    if (!groupOffset) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            indices[3 * i + k] = order[i]->vertIndex[k];
        }
    }
    for (std::uint32_t g = 0; g <= groups; ++g) {
        groupOffset[g] = 3 * groupStart[g];
    }
    GpMeshHeader* header = AssembleHeader(0, groups, order, groupStart, groupOffset, indices);
    if (header) {
        GpMesh* meshes = GpMeshHeaderGetMeshes(header);
        for (std::uint32_t g = 0; g < groups; ++g) {
            GpMeshReorderDisjointTriangles(&meshes[g]);
        }
    }
    return header;
}

void GpMeshReorderDisjointTriangles(GpMesh* mesh)
{
    const std::uint32_t numTriangles = mesh->numIndices / 3;
    if (numTriangles == 0) {
        return;
    }
    std::uint32_t m = 0;
    for (std::uint32_t i = 0; i < 3 * numTriangles; ++i) {
        m |= mesh->indices[i];
    }
    Scratch scratch;
    auto* marks = scratch.Get<std::uint8_t>((m + 31) / 8);
    auto* copy = scratch.Get<std::uint16_t>(3 * std::size_t{numTriangles});
    auto* waiting = scratch.Get<std::uint32_t>(numTriangles);
    if (!marks || !copy || !waiting) {
        return;
    }
    std::memcpy(copy, mesh->indices, sizeof(std::uint16_t) * 3 * numTriangles);
    // `waiting` holds the triangles not yet placed, in order; each run walks
    // it once and keeps those that did not fit.
    std::uint32_t numWaiting = numTriangles;
    for (std::uint32_t i = 0; i < numTriangles; ++i) {
        waiting[i] = i;
    }
    std::uint32_t placed = 0;
    auto marked = [marks](std::uint16_t v) { return (marks[v >> 3] >> (v & 7)) & 1; };
    while (numWaiting > 0) {
        std::memset(marks, 0, (m + 31) / 8);
        std::uint32_t kept = 0;
        for (std::uint32_t w = 0; w < numWaiting; ++w) {
            const std::uint16_t* t = copy + 3 * waiting[w];
            if (marked(t[0]) || marked(t[1]) || marked(t[2])) {
                waiting[kept++] = waiting[w];
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                marks[t[k] >> 3] = static_cast<std::uint8_t>(marks[t[k] >> 3] | (1u << (t[k] & 7)));
                mesh->indices[3 * placed + static_cast<std::uint32_t>(k)] = t[k];
            }
            ++placed;
        }
        numWaiting = kept;
    }
}

int GpMeshSetTriStripMethod(GpTriStripMeshCallBack method, void* data)
{
    gStripMethod = method ? method : GpBuildMeshGenerateDefaultTriStrip;
    gStripData = method ? data : nullptr;
    return 1;
}

void GpMeshGetTriStripMethod(GpTriStripMeshCallBack* method, void** data)
{
    if (method) {
        *method = gStripMethod;
    }
    if (data) {
        *data = gStripData;
    }
}

GpMeshHeader* GpBuildMeshCreateMeshHeader(GpBuildMesh* buildMesh, std::uint32_t flags)
{
    if (buildMesh->numTriangles == 0) {
        GpBuildMeshDestroy(buildMesh);
        return GpMeshHeaderGetEmpty();
    }
    GpMeshHeader* header =
        (flags & 1) ? gStripMethod(buildMesh, gStripData) : GpBuildMeshGenerateTriList(buildMesh, nullptr);
    if (header) {
        GpBuildMeshDestroy(buildMesh);
    }
    return header;
}
