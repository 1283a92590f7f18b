/*
 * Shares bounding data between the shapes over one geometry, with one entry per geometry and a
 * reference count per kind of data. A build function or lookupPre creates the data with no
 * references, acquire counts a user, and release frees a kind at zero and the entry once no kind
 * is counted. The cache links itself into each geometry it holds, so a dying geometry reaches
 * onLinkEvent, which frees its data and notifies the linked shapes. Acquiring never builds, so
 * data has to be built or preloaded first.
 */
#include "physics/dynamics/bvcache.h"

#include "physics/base/monitor.h"
#include "physics/base/stream.h"
#include "physics/base/system.h"
#include "physics/bvm/bvmcompiler.h"
#include "physics/primitive/bvtree.h"
#include "physics/dynamics/shape.h"
#include "physics/geometry/geometry.h"

#include <cmath>
#include <cstring>

// Set by the first getInstance and cleared by the destructor. attachShape and detachShape only
// test it, so they never create a cache.
phBvDataCache* phBvDataCache::s_instance = nullptr;

// Compares the cheap counts before the hash. Triangle indices take no part, so geometries with the
// same vertices and the same number of triangles share a key.
bool phBvPreKey::operator<(const phBvPreKey& o) const
{
    if (vertexCount != o.vertexCount) return vertexCount < o.vertexCount;
    if (triangleCount != o.triangleCount) return triangleCount < o.triangleCount;
    return hash < o.hash;
}

phBvDataCache* phBvDataCache::getInstance()
{
    if (!s_instance) {
        s_instance = phNew<phBvDataCache>(MEMCLASS_COLLISION);
        phBaseSystem::registerSingleton(s_instance, &s_instance);
    }
    return s_instance;
}

phBvDataCache::phBvDataCache() : m_settings(phNew<phBvmBuildSettings>(MEMCLASS_COLLISION)) {}

phBvDataCache::~phBvDataCache()
{
    // Data goes whatever its reference counts say. Each geometry also loses its link, or its later
    // destruction would call back into a dead cache.
    for (auto& [geometry, entry] : m_entries) {
        for (int k = 0; k < KIND_COUNT; ++k) freeData(entry, static_cast<Kind>(k));
        const_cast<phGeometry*>(geometry)->removeLinkEntry(this);
    }
    m_entries.clear();
    // Streams no geometry ever asked for are still owned by the cache.
    for (auto& [key, stream] : m_pre) delete stream;
    m_pre.clear();
    delete m_settings;
    // The shapes drop their handles before the entries' memory is gone.
    phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
    // Kept until after the notification, so a shape that detaches in response still finds the
    // cache; its releases then meet an empty map and do nothing.
    if (s_instance == this) s_instance = nullptr;
}

// Null means the entry does not hold this kind, which beginBuild takes as a reason to build and
// acquire as a reason not to count.
void* phBvDataCache::dataOf(const phBvDataEntry& e, Kind kind)
{
    switch (kind) {
    case BVM: return e.bvm;
    case KDOP: return e.kdop;
    case OBBT: return e.obbTree;
    case OBB: return e.obb;
    case CONN: return e.connectivity;
    default: return nullptr;
    }
}

// Each kind is freed the way it was allocated, and its pointer is cleared so that a second call
// does nothing. The reference counts are left alone; callers deal with them.
void phBvDataCache::freeData(phBvDataEntry& e, Kind kind)
{
    switch (kind) {
    case BVM:
        if (e.bvm) phFree(e.bvm);
        e.bvm = nullptr;
        break;
    case KDOP:
        delete e.kdop;
        e.kdop = nullptr;
        break;
    case OBBT:
        delete e.obbTree;
        e.obbTree = nullptr;
        break;
    case OBB:
        delete e.obb;
        e.obb = nullptr;
        break;
    case CONN:
        if (e.connectivity) {
            // Built by placement new in a raw block, so the destructor runs by hand and the block
            // goes back with the same size and class.
            e.connectivity->~phConnectivity();
            phDeallocate(e.connectivity, sizeof(phConnectivity), MEMCLASS_CONTAINER);
        }
        e.connectivity = nullptr;
        break;
    default: break;
    }
}

const phBvDataEntry* phBvDataCache::findEntry(const phGeometry& geometry) const
{
    auto it = m_entries.find(&geometry);
    return it == m_entries.end() ? nullptr : &it->second;
}

// Keeps at most one link per geometry. eraseEntry removes a single link, so a duplicate would
// outlive the entry.
void phBvDataCache::linkGeometry(phGeometry& geometry)
{
    if (phIsOrContains(&geometry, this)) return;
    for (const phLinkEntry& link : geometry.links())
        if (link.object == this) return;
    geometry.addLinkEntry(this, 0);
}

// Common start of the build functions. It returns the entry for the geometry, creating and linking
// it if absent, and sets `needed` when the caller must fill in the kind. Hits count in slot 2 x
// kind and misses in the slot after it, the order printStatistics expects.
phBvDataEntry* phBvDataCache::beginBuild(phGeometry& geometry, Kind kind, bool& needed)
{
    auto it = m_entries.find(&geometry);
    if (it != m_entries.end() && dataOf(it->second, kind)) {
        ++m_counters[2 * kind];
        needed = false;
        return &it->second;
    }
    // An entry can exist without this kind, either because only others were built or because an
    // earlier build produced nothing. A geometry whose BVM came out null is thus compiled again,
    // and counted as a miss, on each call.
    ++m_counters[2 * kind + 1];
    needed = true;
    if (it == m_entries.end()) it = m_entries.emplace(&geometry, phBvDataEntry()).first;
    linkGeometry(geometry);
    return &it->second;
}

void phBvDataCache::buildBvm(phGeometry& geometry)
{
    bool needed;
    phBvDataEntry* e = beginBuild(geometry, BVM, needed);
    if (!needed) return;
    // The compiler's own defaults, with the cache's settings for the writer
    // and a wider sweep for the splitter.
    phBvmCompilerParams params(0);
    params.setSplitter({0.2f, 1000, 50, 5, 5});
    // Cost and writer are copied, changed and set back whole, so the members not named here keep
    // their defaults.
    phBvmCompilerParams::Cost cost = params.cost;
    cost.w[0] = 1.0f;
    params.setCost(cost);
    phBvmCompilerParams::Writer writer = params.writer;
    writer.f[0] = m_settings->getFirst();
    writer.f[1] = m_settings->getSecond();
    writer.f[2] = m_settings->getThird();
    for (int a = 0; a < 3; ++a) writer.vector[a] = m_settings->getVector()[a];
    params.setWriter(writer);
    const phGeometry* list[1] = {&geometry};
    phBvmMeshSource source(list, 1);
    // The size depends on the parameters and the source, so both must be final by now.
    const uint32_t workSize = phBvmCompiler::getWorkBufferSize(params, source);
    void* work = phAllocate(workSize, MEMCLASS_BV_DATA);
    // A geometry without triangles gets no code: acquire answers null and
    // the shapes test their triangles another way.
    e->bvm = phBvmCompiler::compile(params, source, work, workSize);
    phDeallocate(work, workSize, MEMCLASS_BV_DATA);
}

void phBvDataCache::buildKdop(phGeometry& geometry)
{
    bool needed;
    phBvDataEntry* e = beginBuild(geometry, KDOP, needed);
    if (needed) e->kdop = phNew<phBvNodeTree>(MEMCLASS_BV_DATA, geometry);
}

void phBvDataCache::buildObbTree(phGeometry& geometry)
{
    bool needed;
    phBvDataEntry* e = beginBuild(geometry, OBBT, needed);
    if (!needed) return;
    // The list dies when this function returns, so the tree cannot rely on it after build.
    phTriangleList list;
    list.reserve(geometry.getTriangleCount());
    for (uint32_t i = 0; i < geometry.getTriangleCount(); ++i) list.push_back(geometry.getTriangle(i));
    e->obbTree = phNew<phObbTree>(MEMCLASS_BV_DATA);
    e->obbTree->build(geometry, list);
}

void phBvDataCache::buildObb(phGeometry& geometry)
{
    bool needed;
    phBvDataEntry* e = beginBuild(geometry, OBB, needed);
    if (needed)
        e->obb = phNew<phObb>(MEMCLASS_COLLISION, geometry.getVertices(), geometry.getVertexCount(),
                              geometry.getTriangles(), geometry.getTriangleCount());
}

// Lists for each vertex the vertices it shares a triangle edge with. A triangle (4, 7, 9) gives 4
// the neighbours 9 and 7, gives 7 the neighbours 4 and 9, and gives 9 the neighbours 7 and 4.
void phBvDataCache::buildConnectivity(phGeometry& geometry)
{
    bool needed;
    phBvDataEntry* e = beginBuild(geometry, CONN, needed);
    if (!needed) return;
    void* block = phAllocate(sizeof(phConnectivity), MEMCLASS_CONTAINER);
    phConnectivity* conn = ::new (block) phConnectivity();
    conn->vertices.resize(geometry.getVertexCount());
    // Neighbouring triangles repeat their shared edge, so a linear search drops duplicates. An
    // index past the vertex count has no list and is skipped.
    auto addUnique = [&](uint16_t v, uint16_t n) {
        if (v >= conn->vertices.size()) return;
        auto& list = conn->vertices[v];
        for (uint16_t x : list)
            if (x == n) return;
        list.push_back(n);
    };
    for (uint32_t t = 0; t < geometry.getTriangleCount(); ++t) {
        const uint16_t* tri = geometry.getTriangle(t);
        for (int k = 0; k < 3; ++k) {
            addUnique(tri[k], tri[(k + 2) % 3]);
            addUnique(tri[k], tri[(k + 1) % 3]);
        }
    }
    e->connectivity = conn;
}

// Counts a reference only when there is data to return. A null result holds none and must not be
// released, which is why detachShape tests every handle first.
void* phBvDataCache::acquire(const phGeometry& geometry, Kind kind)
{
    auto it = m_entries.find(&geometry);
    if (it == m_entries.end()) return nullptr;
    void* data = dataOf(it->second, kind);
    if (data) ++it->second.refs[kind];
    return data;
}

void* phBvDataCache::acquireBvm(const phGeometry& g) { return acquire(g, BVM); }
phBvNodeTree* phBvDataCache::acquireKdop(const phGeometry& g) { return static_cast<phBvNodeTree*>(acquire(g, KDOP)); }
phObbTree* phBvDataCache::acquireObbTree(const phGeometry& g) { return static_cast<phObbTree*>(acquire(g, OBBT)); }
phObb* phBvDataCache::acquireObb(const phGeometry& g) { return static_cast<phObb*>(acquire(g, OBB)); }
phConnectivity* phBvDataCache::acquireConnectivity(const phGeometry& g)
{
    return static_cast<phConnectivity*>(acquire(g, CONN));
}

// Expects a valid iterator and invalidates it. The cache's link goes too, so the geometry no
// longer reports its destruction here.
void phBvDataCache::eraseEntry(EntryMap::iterator it)
{
    // Data built but never acquired has a count of 0 too; it goes with the
    // entry rather than being lost.
    for (int k = 0; k < KIND_COUNT; ++k) freeData(it->second, static_cast<Kind>(k));
    const_cast<phGeometry*>(it->first)->removeLinkEntry(this);
    m_entries.erase(it);
}

// Gives back one reference of one kind. With counts BVM 1 and KDOP 1, releasing the BVM frees its
// code at once but keeps the entry; releasing the KDOP as well removes the entry and the link.
// Unknown geometries are ignored.
void phBvDataCache::release(const phGeometry& geometry, Kind kind)
{
    auto it = m_entries.find(&geometry);
    if (it == m_entries.end()) return;
    phBvDataEntry& e = it->second;
    // Stops at zero instead of wrapping to a huge count that would keep the data forever.
    if (e.refs[kind] > 0) --e.refs[kind];
    if (e.refs[kind] == 0) freeData(e, kind);
    for (uint32_t r : e.refs)
        if (r) return;
    eraseEntry(it);
}

// Hashes the bytes of x, y and z in memory order; the fourth component is left out. Keys given to
// addPreloaded must come from exactly this arithmetic, or lookupPre never finds their streams.
uint32_t phBvDataCache::hashVertices(const phGeometry& geometry)
{
    uint32_t h = 0;
    const phVector4* v = geometry.getVertices();
    for (uint32_t i = 0; i < geometry.getVertexCount(); ++i)
        for (int c = 0; c < 3; ++c) {
            float f = v[i][c];
            int8_t bytes[4];
            std::memcpy(bytes, &f, 4);
            // Bytes count as signed and the sum wraps at 32 bits before the remainder. From h = 0
            // the byte 0x80 is -128, which wraps to 4294967168 and leaves 94966874.
            for (int8_t b : bytes) h = (h * 33u + static_cast<uint32_t>(static_cast<int32_t>(b))) % 100000007u;
        }
    return h;
}

// Takes ownership of the stream: lookupPre deletes it after use, or the destructor does. A null
// stream is ignored.
void phBvDataCache::addPreloaded(const phBvPreKey& key, phIstream* stream)
{
    if (stream) m_pre.emplace(key, stream);
}

// Preloaded record (little-endian):
//   i32 x 3   not used
//   u8 x 4    BVM, KDOP, OBBT and OBB present (0 or 1 each)
//   BVM:      f32 offset x, y, z, f32 scale, u32 code size n, n bytes of
//             code (instructions from the root on); kept as one block of
//             n + 20 bytes with the usual header, and only when it validates
//   KDOP:     the k-DOP tree (phBvNodeTree::read)
//   OBBT:     the oriented-box tree (phObbTree::read)
//   OBB:      one box (phObb::read)
bool phBvDataCache::readPreloaded(const phGeometry& geometry, phIstream& in, phBvDataEntry& out, const char** why)
{
    // Any failure frees what was read so far, so a record is accepted whole or not at all. `out`
    // must therefore start empty.
    auto fail = [&](const char* reason) {
        for (int k = 0; k < KIND_COUNT; ++k) freeData(out, static_cast<Kind>(k));
        *why = reason;
        return false;
    };
    int32_t unused;
    for (int i = 0; i < 3; ++i)
        if (!in.readInt32(&unused)) return fail("record ends in its head");
    uint8_t present[4];
    if (in.read(present, 4) != 4) return fail("record ends in its head");
    for (uint8_t p : present)
        if (p > 1) return fail("presence byte is neither 0 nor 1");

    if (present[0]) {
        float header[4];
        int32_t size;
        for (float& f : header)
            if (!in.readFloat32(&f)) return fail("BVM code ends in its header");
        if (!in.readInt32(&size)) return fail("BVM code ends in its header");
        // A code needs a few bytes per primitive; a size far beyond that is
        // refused before anything is allocated.
        const uint64_t limit = 64 * (uint64_t{geometry.getTriangleCount()} + 1000);
        if (size <= 0 || static_cast<uint64_t>(size) > limit) return fail("BVM code size out of range");
        for (float f : header)
            if (!std::isfinite(f)) return fail("BVM header value not finite");
        // Size is a positive 32-bit signed value here, so adding the header cannot overflow the
        // unsigned total.
        const uint32_t total = static_cast<uint32_t>(size) + phBvmHeaderSize;
        uint8_t* block = static_cast<uint8_t*>(phAllocate(total, MEMCLASS_BV_DATA));
        // Stored before the code is read, so that a truncated or invalid block is freed by fail.
        // The trees and the box below are handed over early for the same reason.
        out.bvm = block;
        phBvmCode* code = reinterpret_cast<phBvmCode*>(block);
        // The stored size includes the header: 100 bytes of code give 120.
        code->size = total;
        for (int a = 0; a < 3; ++a) code->offset[a] = header[a];
        code->scale = header[3];
        // The code must be complete before it is validated, as the check runs over the whole
        // block.
        if (in.read(block + phBvmHeaderSize, size) != size) return fail("BVM code truncated");
        if (!phBvmValidateCode(code, total)) return fail("BVM code does not validate");
    }
    if (present[1]) {
        out.kdop = phNew<phBvNodeTree>(MEMCLASS_BV_DATA);
        if (!out.kdop->read(geometry, in)) return fail("k-DOP tree refused");
    }
    if (present[2]) {
        out.obbTree = phNew<phObbTree>(MEMCLASS_BV_DATA);
        if (!out.obbTree->read(geometry, in)) return fail("oriented-box tree refused");
    }
    if (present[3]) {
        out.obb = phNew<phObb>(MEMCLASS_COLLISION);
        if (!out.obb->read(in)) return fail("oriented box refused");
    }
    return true;
}

// Answers whether the geometry has an entry, trying the preloaded streams if not. True does not
// promise every kind: a record may lack some, and the build functions fill those in. Preloaded
// kinds then count as hits there.
bool phBvDataCache::lookupPre(const phGeometry& geometry)
{
    if (m_entries.count(&geometry)) return true;
    // Nothing preloaded (the usual case): no need to hash the vertices.
    if (m_pre.empty()) {
        ++m_counters[11];
        return false;
    }
    phBvPreKey key{hashVertices(geometry), geometry.getVertexCount(), geometry.getTriangleCount()};
    auto range = m_pre.equal_range(key);
    if (range.first == range.second) {
        ++m_counters[11];
        return false;
    }
    // The first stream under the key is read; every stream under it goes.
    phBvDataEntry entry;
    const char* why = nullptr;
    const bool ok = readPreloaded(geometry, *range.first->second, entry, &why);
    // Streams go whether or not the record was good, so a bad one is reported once, and a second
    // geometry with the same key misses.
    for (auto it = range.first; it != range.second; ++it) delete it->second;
    m_pre.erase(range.first, range.second);
    if (!ok) {
        ++m_counters[11];
        phWarningHook("Bounding volumes", why, __FILE__, __LINE__);
        return false;
    }
    ++m_counters[10];
    m_entries.emplace(&geometry, entry);
    linkGeometry(const_cast<phGeometry&>(geometry));
    return true;
}

// Runs when a linked geometry is destroyed. Data is freed first, then the shapes are told, and the
// entry goes last.
uint32_t phBvDataCache::onLinkEvent(phBroadcasterBase* object, int32_t, int32_t event)
{
    if (event != PH_LINK_EVENT_DESTROYED) return 0;
    // The geometry is part-way through its destruction: it is matched by
    // address, never used as a geometry any more.
    auto it = m_entries.begin();
    while (it != m_entries.end() && static_cast<const phBroadcasterBase*>(it->first) != object) ++it;
    if (it == m_entries.end()) return 0;
    for (int k = 0; k < KIND_COUNT; ++k) freeData(it->second, static_cast<Kind>(k));
    // The shapes over the geometry drop their handles now; the references
    // they held die with the entry, which is erased even while counted, as
    // no release can reach it any more.
    m_freedGeometry = it->first;
    phNotifyLinkedObjects(this, PH_LINK_EVENT_BV_DATA_FREED);
    m_freedGeometry = nullptr;
    m_entries.erase(it);
    return 0;
}

// The link lets the shape hear when data is freed or the cache dies. The flag prevents a second
// link; without a cache nothing happens and the shape stays unattached.
void phBvDataCache::attachShape(phBvmShape* shape)
{
    if (shape->linkedToCache || !s_instance) return;
    s_instance->addLinkEntry(shape, 0);
    shape->linkedToCache = true;
}

// Undoes attachShape and returns one reference for each handle held. Handles are cleared after
// their release, as the data may be gone by then, and a second call stops at the flag.
void phBvDataCache::detachShape(phBvmShape* shape)
{
    if (!shape->linkedToCache || !s_instance) return;
    // Handles are null once the geometry died, so a dead geometry is never
    // looked up here.
    if (shape->bvm) s_instance->releaseBvm(*shape->geometry);
    if (shape->kdop) s_instance->releaseKdop(*shape->geometry);
    if (shape->obbTree) s_instance->releaseObbTree(*shape->geometry);
    if (shape->obb) s_instance->releaseObb(*shape->geometry);
    if (shape->connectivity) s_instance->releaseConnectivity(*shape->geometry);
    shape->bvm = nullptr;
    shape->kdop = nullptr;
    shape->obbTree = nullptr;
    shape->obb = nullptr;
    shape->connectivity = nullptr;
    s_instance->removeLinkEntry(shape);
    shape->linkedToCache = false;
}

// Writes the counters as text when given a stream, otherwise feeds them to the monitors. Both
// tables follow the counter order: a hit and miss pair per kind, then slots 10 and 11 for
// preloaded lookups.
void phBvDataCache::printStatistics(phOstream* stream)
{
    static const char* const kText[12] = {
        "BVM Cache Hits      : %d\n",  "BVM Cache Misses    : %d\n",  "KDOP Cache Hits      : %d\n",
        "KDOP Cache Misses    : %d\n", "OBBT Cache Hits      : %d\n", "OBBT Cache Misses    : %d\n",
        "OBB  Cache Hits      : %d\n", "OBB  Cache Misses    : %d\n", "CONN Cache Hits      : %d\n",
        "CONN Cache Misses    : %d\n", "Pre Cache Hits  : %d\n",      "Pre Cache Misses: %d\n",
    };
    static const char* const kNames[12] = {
        "BVM Cache Hits      ",  "BVM Cache Misses    ",  "KDOP Cache Hits      ", "KDOP Cache Misses    ",
        "OBBT Cache Hits      ", "OBBT Cache Misses    ", "OBB  Cache Hits      ", "OBB  Cache Misses    ",
        "CONN Cache Hits      ", "CONN Cache Misses    ", "Pre Cache Hits  ",      "Pre Cache Misses",
    };
    if (stream) {
        stream->printf("\n\nBVData stats:\n");
        for (int i = 0; i < 12; ++i) stream->printf(kText[i], static_cast<int32_t>(m_counters[i]));
        return;
    }
    static phMonitor* s_slots[12];
    phMonitorRegistry* registry = phMonitorRegistry::getInstance();
    ++phMonitorFolderPushes;
    registry->pushFolder("Bounding Volumes");
    for (int i = 0; i < 12; ++i) {
        ++phMonitorStatisticUpdates;
        // Monitors are looked up once and remembered; a slot still null is tried again on the next
        // call.
        if (!s_slots[i]) s_slots[i] = registry->getMonitor(kNames[i], &s_slots[i], PH_MONITOR_COUNTER);
        // The counters are not reset here, so every call adds the totals so far.
        if (s_slots[i]) s_slots[i]->addValue(static_cast<float>(m_counters[i]), nullptr);
    }
    registry->popFolder();
}
