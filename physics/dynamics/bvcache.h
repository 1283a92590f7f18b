#pragma once
// The bounding-volume data cache: builds each kind of bounding-volume data
// once per geometry, hands it out with reference counts, frees it when the
// last holder lets go or the geometry dies, and counts hits and misses per
// kind. Kinds, in order everywhere: BVM code, KDOP tree, OBB tree, OBB,
// connectivity.

#include "physics/base/memory.h"
#include "physics/base/object.h"

#include <cstdint>
#include <map>
#include <vector>

class phGeometry;
class phIstream;
class phOstream;
class phBvmShape;
struct phBvNodeTree;
struct phObbTree;
struct phObb;

// Sent by the cache to the shapes linked to it when it frees the data of the
// geometry getFreedGeometry() names.
enum : int32_t { PH_LINK_EVENT_BV_DATA_FREED = 2 };

// Per vertex, the vertices it shares a triangle edge with, in the order met.
struct phConnectivity {
    using Neighbours = std::vector<uint16_t, phStlAllocator<uint16_t, MEMCLASS_CONTAINER>>;
    std::vector<Neighbours, phStlAllocator<Neighbours, MEMCLASS_CONTAINER>> vertices;
};

struct phBvDataEntry {
    void* bvm = nullptr;
    phBvNodeTree* kdop = nullptr;
    phObbTree* obbTree = nullptr;
    phObb* obb = nullptr;
    phConnectivity* connectivity = nullptr;
    uint32_t refs[5] = {};
};

// Settings handed to the BVM compiler.
class phBvmBuildSettings : public phBaseObject {
public:
    float getFirst() const { return m_values[0]; }
    float getSecond() const { return m_values[1]; }
    float getThird() const { return m_values[2]; }
    const float* getVector() const { return m_vector; }
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }

private:
    float m_values[3] = {0.4f, 0.1f, 0.3f};
    float m_vector[3] = {0.05f, 0.05f, 0.05f};
};

// Key of preloaded data: ordered by vertex count, triangle count, hash.
struct phBvPreKey {
    uint32_t hash, vertexCount, triangleCount;
    bool operator<(const phBvPreKey& o) const;
};

class phBvDataCache : public phBroadcasterBase {
public:
    enum Kind { BVM, KDOP, OBBT, OBB, CONN, KIND_COUNT };

    // The singleton, created on first call and destroyed at shut-down.
    static phBvDataCache* getInstance();
    phBvDataCache();
    // Frees every entry's data and tells the linked shapes.
    ~phBvDataCache() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }

    // Make sure the geometry's entry holds data of that kind (hit or miss).
    void buildBvm(phGeometry& geometry);
    void buildKdop(phGeometry& geometry);
    void buildObbTree(phGeometry& geometry);
    void buildObb(phGeometry& geometry);
    void buildConnectivity(phGeometry& geometry);

    // The data with its reference count raised by one; null when not built.
    void* acquireBvm(const phGeometry& geometry);
    phBvNodeTree* acquireKdop(const phGeometry& geometry);
    phObbTree* acquireObbTree(const phGeometry& geometry);
    phObb* acquireObb(const phGeometry& geometry);
    phConnectivity* acquireConnectivity(const phGeometry& geometry);

    // Lower the count (never below 0); at 0 the data is freed, and the entry
    // when all five counts are 0.
    void releaseBvm(const phGeometry& geometry) { release(geometry, BVM); }
    void releaseKdop(const phGeometry& geometry) { release(geometry, KDOP); }
    void releaseObbTree(const phGeometry& geometry) { release(geometry, OBBT); }
    void releaseObb(const phGeometry& geometry) { release(geometry, OBB); }
    void releaseConnectivity(const phGeometry& geometry) { release(geometry, CONN); }

    // Registers precomputed data for geometries whose key matches; the cache
    // owns the stream from now on (destroyed once read, or with the cache).
    void addPreloaded(const phBvPreKey& key, phIstream* stream);
    // True when the geometry has an entry or matches preloaded data that
    // reads cleanly (the entry then holds it). Every stream under a matching
    // key is dropped after the attempt; data refused is reported as a
    // warning and counts as a miss.
    bool lookupPre(const phGeometry& geometry);
    // Content hash of the vertices as preloaded data is keyed by.
    static uint32_t hashVertices(const phGeometry& geometry);

    // The twelve counters as text on `stream`, or, with null, as counter
    // monitors under "Bounding Volumes".
    void printStatistics(phOstream* stream);

    // Geometry destroyed: its data is freed and the entry erased.
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;

    const phBvDataEntry* findEntry(const phGeometry& geometry) const;
    const phGeometry* getFreedGeometry() const { return m_freedGeometry; }
    uint32_t getHits(Kind k) const { return m_counters[2 * k]; }
    uint32_t getMisses(Kind k) const { return m_counters[2 * k + 1]; }
    uint32_t getPreHits() const { return m_counters[10]; }
    uint32_t getPreMisses() const { return m_counters[11]; }
    const phBvmBuildSettings* getBuildSettings() const { return m_settings; }

    // A shape holding data of the cache stands in its holder list, so that
    // freed data never leaves it a dangling handle. The detach also releases
    // whatever the shape still holds.
    static void attachShape(phBvmShape* shape);
    static void detachShape(phBvmShape* shape);

private:
    using EntryMap = std::map<const phGeometry*, phBvDataEntry, std::less<const phGeometry*>,
                              phStlAllocator<std::pair<const phGeometry* const, phBvDataEntry>, MEMCLASS_CONTAINER>>;
    using PreMap = std::multimap<phBvPreKey, phIstream*, std::less<phBvPreKey>,
                                 phStlAllocator<std::pair<const phBvPreKey, phIstream*>, MEMCLASS_CONTAINER>>;

    // Reads one preloaded record into `out`; false (and `out` freed) on bad
    // data, with the reason in *why.
    static bool readPreloaded(const phGeometry& geometry, phIstream& in, phBvDataEntry& out, const char** why);

    // Hit or miss for `kind`; on a miss the entry is made and linked.
    phBvDataEntry* beginBuild(phGeometry& geometry, Kind kind, bool& built);
    void linkGeometry(phGeometry& geometry);
    void* acquire(const phGeometry& geometry, Kind kind);
    void release(const phGeometry& geometry, Kind kind);
    static void freeData(phBvDataEntry& entry, Kind kind);
    static void* dataOf(const phBvDataEntry& entry, Kind kind);
    void eraseEntry(EntryMap::iterator it);

    EntryMap m_entries;
    phBvmBuildSettings* m_settings;
    PreMap m_pre;
    uint32_t m_counters[12] = {};
    const phGeometry* m_freedGeometry = nullptr;
    static phBvDataCache* s_instance;
};
