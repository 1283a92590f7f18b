// Bounding-volume trees: shape of the build, ray and pair queries checked
// against brute force over random meshes.
#include "physics/primitive/bvtree.h"

#include "physics/base/system.h"
#include "physics/dynamics/bvcache.h"
#include "physics/primitive/ray.h"
#include "physics/geometry/geometry.h"
#include "physics/geometry/meshpointinside.h"
#include "physics/geometry/triangledistance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// Owns the geometry and frees it in the destructor. Copying is deleted because two owners would
// free it twice. Queries hand back pointers to index triples, and index turns such a pointer into
// a triangle number; the pointer must come from this mesh's own triangle array.
struct Mesh {
    phGeometry* g;
    explicit Mesh(const std::vector<phVector4>& v, const std::vector<uint16_t>& t)
    {
        g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
        g->appendVertices(v.data(), static_cast<uint32_t>(v.size()));
        // Three indices make one triangle, so the count is a third of the index list.
        g->appendTriangles(t.data(), static_cast<uint32_t>(t.size() / 3));
    }
    Mesh(const Mesh&) = delete;
    ~Mesh() { delete g; }
    uint32_t index(const uint16_t* tri) const { return static_cast<uint32_t>((tri - g->getTriangles()) / 3); }
};

// A small triangle whose centroid is exactly `c`.
void addTriangleAround(std::vector<phVector4>& v, std::vector<uint16_t>& t, const phVector4& c, float size)
{
    // Indices are 16 bits wide, and a triangle adds three vertices of its own. A mesh built this
    // way can hold up to 21845 triangles; the largest here has 3000, or 9000 vertices.
    uint16_t base = static_cast<uint16_t>(v.size());
    // The three offsets cancel: (size, 0, 0) + (0, size, 0) - (size, size, 0) = 0. The triangle
    // lies flat in the plane z = c.z.
    v.push_back(c + phVector4(size, 0, 0));
    v.push_back(c + phVector4(0, size, 0));
    v.push_back(c - phVector4(size, size, 0));
    t.insert(t.end(), {base, uint16_t(base + 1), uint16_t(base + 2)});
}

Mesh randomMesh(std::mt19937& rng, int triangles, float spread, float size)
{
    // `spread` limits where a triangle is placed and `size` how far its corners reach from that
    // place. The drawn centre is in general not the centroid of the corners.
    std::uniform_real_distribution<float> pos(-spread, spread), off(-size, size);
    std::vector<phVector4> v;
    std::vector<uint16_t> t;
    for (int i = 0; i < triangles; ++i) {
        phVector4 c(pos(rng), pos(rng), pos(rng));
        uint16_t base = static_cast<uint16_t>(v.size());
        for (int k = 0; k < 3; ++k) v.push_back(c + phVector4(off(rng), off(rng), off(rng)));
        t.insert(t.end(), {base, uint16_t(base + 1), uint16_t(base + 2)});
    }
    // Returned as a temporary, so the Mesh is built directly in the caller's variable and its
    // deleted copy constructor is not needed.
    return Mesh(v, t);
}

// Collects the triangles of the leaves from left to right and the greatest depth reached. It is a
// template because the two kinds of tree have their own node types, which share the names left,
// right and triangle. maxDepth is only ever raised, so the caller starts it at 0.
template <typename Node>
void walk(const Node* n, int depth, int& maxDepth, std::vector<const uint16_t*>& leaves)
{
    // Test-side recursion is bounded by the depth the test asserts.
    if (!n) return;
    maxDepth = std::max(maxDepth, depth);
    if (!n->left && !n->right) {
        leaves.push_back(n->triangle);
        return;
    }
    walk(n->left, depth + 1, maxDepth, leaves);
    walk(n->right, depth + 1, maxDepth, leaves);
}

phTransform randomPose(std::mt19937& rng, float reach)
{
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Adding 1.5 keeps the last axis component at 0.5 or more, so the vector being normalized
    // cannot have zero length.
    phQuaternion q(u(rng) * 3.0f, phNormalize({u(rng), u(rng), u(rng) + 1.5f}));
    phTransform t;
    q.toPackedRotation(t.rotation);
    t.setTranslation({u(rng) * reach, u(rng) * reach, u(rng) * reach});
    return t;
}

// Sets the base system up before each test and shuts it down after it. Meshes and trees are locals
// of the test body, so they are gone before TearDown runs.
struct BvTrees : ::testing::Test {
    void SetUp() override { phBaseSystem::init(); }
    void TearDown() override { phBaseSystem::quit(); }
};

TEST_F(BvTrees, CoincidentTrianglesStillGiveAShallowTreeWithEveryLeaf)
{
    std::vector<phVector4> v;
    std::vector<uint16_t> t;
    // Equal centroids have no variance along any axis, and no plane can part them. A builder that
    // peeled off one triangle at a time would end up thousands of levels deep.
    for (int i = 0; i < 3000; ++i) addTriangleAround(v, t, {1, 2, 3}, 0.5f);
    Mesh mesh(v, t);
    phBvNodeTree kdop(*mesh.g);
    phTriangleList all;
    for (uint32_t i = 0; i < mesh.g->getTriangleCount(); ++i) all.push_back(mesh.g->getTriangle(i));
    phObbTree obbTree;
    obbTree.build(*mesh.g, all);

    // Halving 3000 needs 12 levels below the root.
    for (int which = 0; which < 2; ++which) {
        int depth = 0;
        std::vector<const uint16_t*> leaves;
        if (which == 0)
            walk(kdop.root, 0, depth, leaves);
        else
            walk(obbTree.root, 0, depth, leaves);
        // 2^11 = 2048 leaves are too few for 3000 triangles, while 2^12 = 4096 are enough.
        EXPECT_LE(depth, 12) << (which ? "oriented-box tree" : "k-DOP tree");
        // Leaves come in tree order, so they are sorted by address, which matches the ascending
        // order of `all`. Comparing whole lists catches both a lost triangle and a repeated one.
        std::sort(leaves.begin(), leaves.end());
        std::vector<const uint16_t*> expected(all.begin(), all.end());
        EXPECT_EQ(leaves, expected);
    }
}

TEST_F(BvTrees, SplitTakesTheAxisOfLargestVarianceAndZOnTies)
{
    // Centroid variances x = y = 2, z = 0.01: the tie sends the split to z,
    // at the mean 0, so A and D (z < 0) form the left side.
    std::vector<phVector4> v;
    std::vector<uint16_t> t;
    addTriangleAround(v, t, {2, 0, -0.1f}, 0.01f);  // A
    addTriangleAround(v, t, {-2, 0, 0.1f}, 0.01f);  // B
    addTriangleAround(v, t, {0, 2, 0.1f}, 0.01f);   // C
    addTriangleAround(v, t, {0, -2, -0.1f}, 0.01f); // D
    Mesh mesh(v, t);
    phBvNodeTree tree(*mesh.g);
    int depth = 0;
    std::vector<const uint16_t*> left, right;
    walk(tree.root->left, 0, depth, left);
    walk(tree.root->right, 0, depth, right);
    std::set<uint32_t> l, r;
    for (auto* p : left) l.insert(mesh.index(p));
    for (auto* p : right) r.insert(mesh.index(p));
    // Only a split on z gives this result. Splitting at the mean on x would part B (x = -2) from
    // the rest, and on y it would part D (y = -2).
    EXPECT_EQ(l, (std::set<uint32_t>{0, 3}));
    EXPECT_EQ(r, (std::set<uint32_t>{1, 2}));

    // Two triangles on one centroid: two leaves.
    std::vector<phVector4> v2;
    std::vector<uint16_t> t2;
    addTriangleAround(v2, t2, {0, 0, 0}, 1.0f);
    addTriangleAround(v2, t2, {0, 0, 0}, 2.0f);
    Mesh twins(v2, t2);
    phBvNodeTree pair(*twins.g);
    ASSERT_NE(pair.root->left, nullptr);
    ASSERT_NE(pair.root->right, nullptr);
    // Each triangle needs a leaf of its own even though the centroids cannot tell them apart.
    EXPECT_NE(pair.root->left->triangle, pair.root->right->triangle);
}

TEST_F(BvTrees, RayQueriesFindEveryTriangleTheSegmentHits)
{
    std::mt19937 rng(7);
    Mesh mesh = randomMesh(rng, 300, 5.0f, 1.0f);
    phBvNodeTree kdop(*mesh.g);
    phTriangleList all;
    for (uint32_t i = 0; i < mesh.g->getTriangleCount(); ++i) all.push_back(mesh.g->getTriangle(i));
    phObbTree obbTree;
    obbTree.build(*mesh.g, all);
    std::uniform_real_distribution<float> u(-7.0f, 7.0f);
    const phVector4* v = mesh.g->getVertices();
    int hitsSeen = 0;
    for (int r = 0; r < 200; ++r) {
        phRay ray({u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)});
        phTriangleList fromKdop, fromObb;
        phBvNodeTree::castRay(kdop.root, ray, fromKdop);
        phObbTree::castRay(obbTree.root, ray, fromObb);
        // Sets give quick lookup and ignore repeats. The trees return candidates, so extra
        // triangles are accepted and only a missing one fails the test.
        std::set<const uint16_t*> k(fromKdop.begin(), fromKdop.end()), o(fromObb.begin(), fromObb.end());
        for (const uint16_t* tri : all) {
            float t, a, b;
            if (!phRayTriangle(t, a, b, ray.start, ray.direction, v[tri[0]], v[tri[1]], v[tri[2]], false)) continue;
            // The triangle test works on the whole line, so hits before the start or past the
            // ray's length are dropped here.
            if (t < 0.0f || t > ray.length) continue;
            ++hitsSeen;
            EXPECT_TRUE(k.count(tri)) << "k-DOP tree missed triangle " << mesh.index(tri) << " ray " << r;
            EXPECT_TRUE(o.count(tri)) << "box tree missed triangle " << mesh.index(tri) << " ray " << r;
        }
    }
    // Guards against a run in which no ray hits anything and the checks above never execute.
    EXPECT_GT(hitsSeen, 20); // the rays do cross the mesh
}

TEST_F(BvTrees, SeparatingAxisTestOnRotatedBoxes)
{
    // Unit half extents; B turned 45 degrees about z reaches sqrt(2) along x.
    phQuaternion q(phPi / 4.0f, {0, 0, 1});
    phMatrix3 turned;
    q.toMatrix3(turned);
    // Along x the reaches add up to 1 + 1 = 2 for aligned boxes, which gives the answers for 2.1
    // and 1.9; a tolerance of 0.1 lifts the sum to 2.1.
    const phVector4 h(1, 1, 1);
    struct Case {
        const phMatrix3* rotation;
        phVector4 offset;
        float tolerance;
        bool separated;
    } cases[] = {
        {&phIdentityMatrix3, {2.1f, 0, 0}, 0.0f, true},
        {&phIdentityMatrix3, {1.9f, 0, 0}, 0.0f, false},
        {&phIdentityMatrix3, {2.1f, 0, 0}, 0.1f, false}, // grown boxes touch
        {&turned, {2.35f, 0, 0}, 0.0f, false},           // 1 + 1.414 > 2.35
        {&turned, {2.5f, 0, 0}, 0.0f, true},
        {&turned, {2.0f, 2.0f, 0}, 0.0f, true}, // the diagonal axis of B separates
        {&turned, {1.5f, 1.5f, 0}, 0.0f, false},
        {&turned, {0, 0, 2.1f}, 0.0f, true},
    };
    // The result is true when the boxes are apart. For offset (2, 2, 0), the distance along the
    // diagonal is 2.83 against a reach of 1.41 + 1 = 2.41, so they are separated. For (1.5, 1.5,
    // 0) it is 2.12, so they are not.
    for (const Case& c : cases)
        EXPECT_EQ(phObbOverlapTolerance(*c.rotation, c.offset, h, h, c.tolerance), c.separated)
            << c.offset.x << "," << c.offset.y << "," << c.offset.z << " tol " << c.tolerance;
}

TEST_F(BvTrees, WorldFrameSeparationAgreesWithRelativePlacement)
{
    // Two boxes at world frames: the world-frame test must decide every
    // pair as the relative test does on inverse(A) x B, also at the very
    // distance where the answer flips (found by halving), and one float
    // step to either side of it.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.05f, 3.0f), angle(0.0f, 2.0f * phPi);
    // Random rotation about a unit axis, with a translation of up to `reach` along each axis. A
    // reach of 0 gives a pure rotation.
    auto randomFrame = [&](float reach) {
        phVector4 axis(unit(rng), unit(rng), unit(rng));
        axis = axis * (1.0f / std::sqrt(phDot(axis, axis)));
        phTransform f;
        phQuaternion(angle(rng), axis).toPackedRotation(f.rotation);
        f.setTranslation({reach * unit(rng), reach * unit(rng), reach * unit(rng)});
        return f;
    };
    auto relativeSays = [](const phTransform& a, const phTransform& b, const phVector4& ha, const phVector4& hb,
                           float tol) {
        phTransform inverse, relative;
        a.getInverse(inverse);
        // Gives inverse(A) x B, the placement of B as seen from A, which is the form the relative
        // test takes.
        inverse.multiply(b, relative);
        phMatrix3 rotation;
        rotation.setFromPackedRotation(relative.rotation);
        return phObbOverlapTolerance(rotation, relative.getTranslation(), ha, hb, tol);
    };
    int pairs = 0, separated = 0;
    for (int n = 0; n < 300; ++n) {
        const phTransform a = randomFrame(50.0f);
        // Only the rotation is kept from this frame; placeAt sets the translation for each
        // distance tried.
        phTransform b = randomFrame(0.0f);
        const phVector4 ha(size(rng), size(rng), size(rng)), hb(size(rng), size(rng), size(rng));
        // Every third pair is tested with no tolerance, the others with 0.04.
        const float tol = n % 3 == 0 ? 0.0f : 0.04f;
        phVector4 dir(unit(rng), unit(rng), unit(rng));
        dir = dir * (1.0f / std::sqrt(phDot(dir, dir)));
        // Moves b itself as well as returning the relative verdict, so after a call b stands at
        // distance s from a along `dir`.
        auto placeAt = [&](float s) {
            b.setTranslation(a.getTranslation() + dir * s);
            return relativeSays(a, b, ha, hb, tol);
        };
        // Touching at 0, apart at 20: halve down to the flip.
        float lo = 0.0f, hi = 20.0f;
        ASSERT_FALSE(placeAt(lo));
        // Half extents stay below 3, so a half diagonal is below 5.2. Two boxes reach less than
        // 10.4 plus the tolerance, which makes 20 a sure separation.
        ASSERT_TRUE(placeAt(hi));
        // Keeps lo on the touching side and hi on the separated side. Sixty halvings are more than
        // a float can resolve, so the two end as neighbouring values around the flip.
        for (int k = 0; k < 60; ++k) {
            const float mid = 0.5f * (lo + hi);
            (placeAt(mid) ? hi : lo) = mid;
        }
        for (float s : {lo, hi, std::nextafter(lo, 0.0f), std::nextafter(hi, 30.0f), 0.5f * hi, 2.0f * hi}) {
            // Must run before the call below, because it also places b at distance s for the
            // world-frame test.
            const bool expected = placeAt(s);
            EXPECT_EQ(phObbSeparated(a, b, ha, hb, tol), expected) << "pair " << n << " at " << s;
            ++pairs;
            separated += expected;
        }
    }
    // Both answers are exercised in bulk.
    EXPECT_GT(separated, pairs / 4);
    EXPECT_LT(separated, 3 * pairs / 4);
}

TEST_F(BvTrees, FittedBoxEnclosesItsTriangles)
{
    std::mt19937 rng(3);
    Mesh mesh = randomMesh(rng, 40, 2.0f, 0.5f);
    phObb box(mesh.g->getVertices(), mesh.g->getVertexCount(), mesh.g->getTriangles(), mesh.g->getTriangleCount());
    phTransform inv;
    box.frame.getInverse(inv);
    // Each vertex of randomMesh belongs to a triangle, so checking the vertices covers the
    // triangles. In the box's own frame a point is inside when no coordinate exceeds the half
    // extent; 1e-4 allows for rounding.
    for (uint32_t i = 0; i < mesh.g->getVertexCount(); ++i) {
        phVector4 p = inv.transformPosition(mesh.g->getVertices()[i]);
        for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(p[a]), box.halfExtents[a] + 1e-4f);
    }
}

// Brute force: every triangle pair of A and B (B placed by `pose`) closer
// than `tolerance`.
std::set<std::pair<uint32_t, uint32_t>> touchingPairs(const Mesh& a, const Mesh& b, const phTransform& pose,
                                                      float tolerance)
{
    // Holds pairs of triangle numbers, A first and B second, the same form the tree queries are
    // converted to later.
    std::set<std::pair<uint32_t, uint32_t>> out;
    const phVector4* va = a.g->getVertices();
    const phVector4* vb = b.g->getVertices();
    for (uint32_t i = 0; i < a.g->getTriangleCount(); ++i)
        for (uint32_t j = 0; j < b.g->getTriangleCount(); ++j) {
            const uint16_t* ta = a.g->getTriangle(i);
            const uint16_t* tb = b.g->getTriangle(j);
            phVector4 A[3] = {va[ta[0]], va[ta[1]], va[ta[2]]};
            phVector4 B[3];
            // Brings B's corners into A's space, where the distance is measured.
            for (int k = 0; k < 3; ++k) B[k] = pose.transformPosition(vb[tb[k]]);
            phVector4 ca, cb;
            if (phClosestPointsTriangleTriangle(A, B, ca, cb) <= tolerance) out.insert({i, j});
        }
    return out;
}

TEST_F(BvTrees, PairQueriesReturnEveryTouchingTrianglePair)
{
    std::mt19937 rng(11);
    const float tolerance = 0.05f;
    int pairsSeen = 0;
    for (int round = 0; round < 6; ++round) {
        Mesh a = randomMesh(rng, 60, 2.0f, 0.6f);
        Mesh b = randomMesh(rng, 50, 2.0f, 0.6f);
        phTransform pose = randomPose(rng, 1.5f);
        // The exact answer is worked out first, over 60 * 50 = 3000 triangle pairs per round.
        auto exact = touchingPairs(a, b, pose, tolerance);
        pairsSeen += static_cast<int>(exact.size());

        phTriangleList allA, allB;
        for (uint32_t i = 0; i < a.g->getTriangleCount(); ++i) allA.push_back(a.g->getTriangle(i));
        for (uint32_t i = 0; i < b.g->getTriangleCount(); ++i) allB.push_back(b.g->getTriangle(i));
        phObbTree ta, tb;
        ta.build(*a.g, allA);
        tb.build(*b.g, allB);
        phBvNodeTree ka(*a.g), kb(*b.g);
        // B's BVM code, walked with A's box tree placed in B's space.
        phBvDataCache* cache = phBvDataCache::getInstance();
        // The code has to be built before it can be acquired. The release further down pairs with
        // this acquire and comes after the last query that reads codeB.
        cache->buildBvm(*b.g);
        const auto* codeB = static_cast<const phBvmCode*>(cache->acquireBvm(*b.g));
        ASSERT_NE(codeB, nullptr);
        phTransform aInB;
        // pose places B in A's space. The BVM query works in B's space and therefore needs the
        // inverse.
        pose.getInverse(aInB);

        const char* const names[3] = {"box", "slab", "BVM"};
        for (int which = 0; which < 3; ++which) {
            phTriangleList la, lb;
            if (which == 0) {
                collideObbTrees(ta.root, tb.root, pose, tolerance, la, lb);
            } else if (which == 1) {
                collideSlabTrees(ka.root, kb.root, pose, tolerance, la, lb);
            } else {
                phTriangleIndexList keys;
                // Fills la with triangles of A and keys with triangle numbers of B, entry by
                // entry. The keys are checked against the count and turned into pointers, so the
                // three queries can be compared alike.
                collectObbtBvmPairs(ta.root, codeB, b.g->getTriangleCount(), aInB, tolerance, la, keys);
                ASSERT_EQ(la.size(), keys.size());
                for (const uint32_t k : keys) {
                    ASSERT_LT(k, b.g->getTriangleCount());
                    lb.push_back(b.g->getTriangle(k));
                }
            }
            ASSERT_EQ(la.size(), lb.size());
            std::set<std::pair<uint32_t, uint32_t>> found;
            // la and lb run in parallel: entry i of both forms one pair, hence the size check
            // before this loop.
            for (size_t i = 0; i < la.size(); ++i) found.insert({a.index(la[i]), b.index(lb[i])});
            // One-sided on purpose: the trees compare bounding volumes, so they may list pairs
            // that do not touch, but must not leave out one that does.
            for (const auto& p : exact)
                EXPECT_TRUE(found.count(p))
                    << names[which] << " query missed " << p.first << "," << p.second << " in round " << round;
            if (which == 2) {
                // Each pair once: a leaf's box reaches each key once.
                EXPECT_EQ(found.size(), la.size()) << "BVM query repeated a pair in round " << round;
            }
        }
        cache->releaseBvm(*b.g);

        // One box against B's tree: every triangle of B with a corner inside
        // the box is listed.
        phObb probe;
        probe.halfExtents = {1.0f, 0.7f, 0.5f};
        // Given in the same space that pose brings B into, so probe and tree can be compared
        // directly.
        probe.frame = randomPose(rng, 1.0f);
        phTriangleList hits;
        collideObbWithTree(probe, tb.root, pose, 0.0f, hits);
        std::set<const uint16_t*> listed(hits.begin(), hits.end());
        phTransform toProbe;
        probe.frame.getInverse(toProbe);
        for (const uint16_t* tri : allB)
            for (int k = 0; k < 3; ++k) {
                // Two steps: pose takes the corner out of B's space, then toProbe takes it into
                // the box's own frame.
                phVector4 p = toProbe.transformPosition(pose.transformPosition(b.g->getVertices()[tri[k]]));
                // The limits repeat the half extents set above and must change with them. A
                // triangle that crosses the box without a corner inside is not judged here.
                if (std::fabs(p.x) <= 1.0f && std::fabs(p.y) <= 0.7f && std::fabs(p.z) <= 0.5f) {
                    EXPECT_TRUE(listed.count(tri)) << "box query missed triangle " << b.index(tri);
                }
            }
    }
    // Without enough touching pairs, the search for missed ones would prove nothing.
    EXPECT_GT(pairsSeen, 10);
}

TEST_F(BvTrees, SingleLeafTreesCountOneTestAndOneHit)
{
    std::vector<phVector4> v;
    std::vector<uint16_t> t;
    addTriangleAround(v, t, {0, 0, 0}, 1.0f);
    Mesh mesh(v, t);
    phTriangleList all{mesh.g->getTriangle(0)};
    phObbTree tree;
    tree.build(*mesh.g, all);
    struct Case {
        // The triangle spans x from -1 to 1. Shifted by 0.5 it overlaps itself and gives one pair;
        // shifted by 10 it is clear and gives none.
        float offset;
        size_t pairs;
    } cases[] = {{0.5f, 1}, {10.0f, 0}};
    for (const Case& c : cases) {
        phTransform pose = phIdentityTransform;
        pose.setTranslation({c.offset, 0, 0}); // the triangle lies in z = 0
        phTriangleList la, lb;
        // The counters keep running across queries, so the test compares the increase since this
        // point and not their values.
        const uint32_t tests = phBvTestCount, leaves = phBvLeafHitCount;
        collideObbTrees(tree.root, tree.root, pose, 0.0f, la, lb);
        // One test is spent in both cases: with two single leaves, the first box comparison
        // already settles the answer, whether it reports a hit or a miss.
        EXPECT_EQ(phBvTestCount - tests, 1u);
        EXPECT_EQ(phBvLeafHitCount - leaves, c.pairs);
        EXPECT_EQ(la.size(), c.pairs);
    }
}

} // namespace
