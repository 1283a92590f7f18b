// The bounding-volume data cache: sharing, reference counts, freeing under
// live shapes, connectivity and the statistics it publishes.
#include "physics/dynamics/bvcache.h"

#include "../base/capture.h"
#include "physics/base/monitor.h"
#include "physics/base/system.h"
#include "physics/primitive/bvtree.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/geometry/geometry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A closed tetrahedron, wound outwards.
phGeometry* tetrahedron()
{
    // Neighbouring faces run along their shared edge in opposite directions: (0 2 1) goes from 1
    // to 0, (0 1 3) from 0 to 1. The connectivity test depends on this exact order of triangles
    // and corners.
    const phVector4 v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const uint16_t t[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    g->appendVertices(v, 4);
    g->appendTriangles(t, 4);
    return g;
}

// Each test starts the base system anew, and quit destroys the cache, so the exact hit and miss
// counts expected below do not depend on which tests ran before.
struct BvCache : ::testing::Test {
    void SetUp() override { phBaseSystem::init(); }
    void TearDown() override { phBaseSystem::quit(); }

    // A moving body carrying one non-convex mesh shape.
    static phRigidBody* meshBody(phGeometry* g, uint32_t convexCount = 0)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        phShapeDescription d;
        d.kind = PH_SHAPE_GEOMETRY;
        d.geometry = g;
        d.mass = 1.0f;
        // A count of 0 leaves the mesh non-convex, and its first box then brings an oriented-box
        // tree. A count of 1 makes it convex, which brings a single box and connectivity instead.
        d.convexCount = static_cast<int32_t>(convexCount);
        b->addShape(d);
        return b;
    }
    // The cast is unchecked. It holds because meshBody adds a single shape, of the geometry kind.
    static phBvmShape* shapeOf(phRigidBody* b) { return static_cast<phBvmShape*>(b->shapes[0]); }
};

TEST_F(BvCache, TwoShapesShareOneTreeUntilBothLetGo)
{
    phGeometry* g = tetrahedron();
    phBvDataCache* cache = phBvDataCache::getInstance();
    phRigidBody* a = meshBody(g);
    phRigidBody* b = meshBody(g);
    // Bounding data is made at the first box, not when the shape is added. The first call finds no
    // tree and counts a miss; the second shape's call finds that tree and counts a hit.
    shapeOf(a)->computeAabb(0.1f);
    shapeOf(b)->computeAabb(0.1f);
    EXPECT_EQ(cache->getMisses(phBvDataCache::OBBT), 1u);
    EXPECT_EQ(cache->getHits(phBvDataCache::OBBT), 1u);
    ASSERT_NE(shapeOf(a)->obbTree, nullptr);
    EXPECT_EQ(shapeOf(a)->obbTree, shapeOf(b)->obbTree);
    ASSERT_NE(cache->findEntry(*g), nullptr);
    EXPECT_EQ(cache->findEntry(*g)->refs[phBvDataCache::OBBT], 2u);

    // Takes the count from 2 to 1, so the entry and its tree must stay for b. Deleting b takes it
    // to 0 and the entry goes. The geometry is deleted last because findEntry and links still need
    // it.
    delete a;
    ASSERT_NE(cache->findEntry(*g), nullptr);
    EXPECT_EQ(cache->findEntry(*g)->obbTree, shapeOf(b)->obbTree);
    delete b;
    EXPECT_EQ(cache->findEntry(*g), nullptr);
    EXPECT_TRUE(g->links().empty()); // the cache let go of the geometry too
    delete g;
}

TEST_F(BvCache, DestroyedGeometryLeavesNoDanglingHandles)
{
    phGeometry* g = tetrahedron();
    phRigidBody* a = meshBody(g, 1); // convex: box and connectivity
    shapeOf(a)->computeAabb(0.1f);
    ASSERT_NE(shapeOf(a)->obb, nullptr);
    ASSERT_NE(shapeOf(a)->connectivity, nullptr);
    // The geometry goes while a shape still holds handles to its data. The shape must see them
    // become null, or deleting the body afterwards would release data that is already gone.
    delete g;
    EXPECT_EQ(shapeOf(a)->obb, nullptr);
    EXPECT_EQ(shapeOf(a)->connectivity, nullptr);
    delete a; // releases nothing twice, reads nothing of the dead geometry
}

TEST_F(BvCache, CacheShutDownClearsTheShapesHandles)
{
    phGeometry* g = tetrahedron();
    phRigidBody* a = meshBody(g);
    shapeOf(a)->computeAabb(0.1f);
    ASSERT_NE(shapeOf(a)->obbTree, nullptr);
    // The body and geometry outlive the cache here, so both must have been detached from it before
    // they are deleted below.
    phBaseSystem::quit(); // destroys the cache
    EXPECT_EQ(shapeOf(a)->obbTree, nullptr);
    EXPECT_TRUE(g->links().empty());
    delete a;
    delete g;
    // TearDown calls quit again, so the system has to be running when the test ends.
    phBaseSystem::init();
}

TEST_F(BvCache, ConnectivityListsEdgeNeighboursInOrderMet)
{
    phGeometry* g = tetrahedron();
    phBvDataCache* cache = phBvDataCache::getInstance();
    cache->buildConnectivity(*g);
    phConnectivity* c = cache->acquireConnectivity(*g);
    ASSERT_NE(c, nullptr);
    // Triangles (0 2 1) (0 1 3) (0 3 2) (1 2 3): for each corner the previous
    // then the next corner, skipping repeats.
    const std::vector<std::vector<uint16_t>> expected = {{1, 2, 3}, {2, 0, 3}, {0, 1, 3}, {1, 0, 2}};
    // Vertex 1 traced: (0 2 1) gives 2 then 0, (0 1 3) repeats 0 and adds 3, (1 2 3) adds nothing,
    // hence {2, 0, 3}. The assert stops the test before the loop could index a shorter list.
    ASSERT_EQ(c->vertices.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::vector<uint16_t>(c->vertices[i].begin(), c->vertices[i].end()), expected[i]) << "vertex " << i;
    // The build and the acquire together need just this one release for the entry to disappear.
    cache->releaseConnectivity(*g);
    EXPECT_EQ(cache->findEntry(*g), nullptr);
    EXPECT_EQ(cache->acquireKdop(*g), nullptr); // nothing built: null
    delete g;
}

TEST_F(BvCache, PreloadedLookupCountsAndHashesVertexBytes)
{
    // The fourth words, 9 and 7, are not zero, so a hash that took them in would show up as a
    // different value.
    const phVector4 v[2] = {{1.0f, 0.0f, 0.0f, 9.0f}, {-2.5f, 0.5f, 3.0f, 7.0f}};
    phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    g->appendVertices(v, 2);
    // h = (33 h + signed byte) mod 100000007 over each coordinate's bytes in
    // memory order, worked out separately; the fourth word is left out.
    EXPECT_EQ(phBvDataCache::hashVertices(*g), 5714548u);
    phBvDataCache* cache = phBvDataCache::getInstance();
    // Nothing has been built for this geometry yet, so the lookup fails and counts one miss. After
    // buildKdop the same lookup succeeds and leaves both counters as they were.
    EXPECT_FALSE(cache->lookupPre(*g));
    EXPECT_EQ(cache->getPreMisses(), 1u);
    cache->buildKdop(*g);
    EXPECT_TRUE(cache->lookupPre(*g)); // known geometry: no new count
    EXPECT_EQ(cache->getPreMisses(), 1u);
    EXPECT_EQ(cache->getPreHits(), 0u);
    delete g;
}

TEST_F(BvCache, StatisticsAppearAsTextAndAsMonitors)
{
    phGeometry* g = tetrahedron();
    phBvDataCache* cache = phBvDataCache::getInstance();
    // Builds count like lookups: the first k-DOP build is a miss and the second finds the tree and
    // is a hit. The one box build is a miss, which gives the 1, 1 and 1 expected below.
    cache->buildKdop(*g);
    cache->buildKdop(*g);
    cache->buildObb(*g);

    std::string text;
    {
        phOstream out(phNew<StringStreamBuffer>(MEMCLASS_BASE, &text), true);
        cache->printStatistics(&out);
        // The text is compared only after the stream has been flushed and has gone out of scope,
        // so no output can still be waiting in it.
        out.flush();
    }
    EXPECT_EQ(text, "\n\nBVData stats:\n"
                    "BVM Cache Hits      : 0\nBVM Cache Misses    : 0\n"
                    "KDOP Cache Hits      : 1\nKDOP Cache Misses    : 1\n"
                    "OBBT Cache Hits      : 0\nOBBT Cache Misses    : 0\n"
                    "OBB  Cache Hits      : 0\nOBB  Cache Misses    : 1\n"
                    "CONN Cache Hits      : 0\nCONN Cache Misses    : 0\n"
                    "Pre Cache Hits  : 0\nPre Cache Misses: 0\n");

    // Only one of the two printStatistics calls may record into the monitors, since each is
    // expected to hold a single value.
    cache->printStatistics(nullptr);
    struct Named {
        // Trailing blanks belong to the name: a path is the printed label up to its colon, padding
        // included. "Pre Cache Misses" has none because its colon follows at once.
        const char* path;
        float value;
    } names[] = {
        {"/Bounding Volumes/BVM Cache Hits      ", 0},  {"/Bounding Volumes/BVM Cache Misses    ", 0},
        {"/Bounding Volumes/KDOP Cache Hits      ", 1}, {"/Bounding Volumes/KDOP Cache Misses    ", 1},
        {"/Bounding Volumes/OBBT Cache Hits      ", 0}, {"/Bounding Volumes/OBBT Cache Misses    ", 0},
        {"/Bounding Volumes/OBB  Cache Hits      ", 0}, {"/Bounding Volumes/OBB  Cache Misses    ", 1},
        {"/Bounding Volumes/CONN Cache Hits      ", 0}, {"/Bounding Volumes/CONN Cache Misses    ", 0},
        {"/Bounding Volumes/Pre Cache Hits  ", 0},      {"/Bounding Volumes/Pre Cache Misses", 0},
    };
    phMonitorRegistry* registry = phMonitorRegistry::getInstance();
    for (const Named& n : names) {
        // Looked up as a plain monitor: an existing one is returned whatever
        // its type, so a counter with one value recorded proves it was made.
        phMonitor* m = registry->getMonitor(n.path, nullptr, PH_MONITOR_PLAIN);
        ASSERT_NE(m, nullptr) << n.path;
        EXPECT_EQ(m->getCount(), 1) << n.path;
        EXPECT_FLOAT_EQ(m->getValue(), n.value) << n.path;
    }
    // The release takes the geometry itself, so it has to come before the delete.
    cache->releaseKdop(*g);
    delete g;
}

} // namespace
