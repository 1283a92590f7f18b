// Compiled codes against brute force over every triangle: box, sphere and
// short-ray queries never miss an overlapping triangle, and the long ray
// finds the same nearest crossing as testing every triangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "physics/bvm/bvmcompiler.h"
#include "physics/bvm/bvmmachine.h"
#include "physics/geometry/geometry.h"

namespace {

using V = phVector4;

struct Soup {
    std::vector<V> vertices;
    std::vector<uint16_t> triangles;
    void add(V a, V b, V c)
    {
        const uint16_t base = static_cast<uint16_t>(vertices.size());
        vertices.insert(vertices.end(), {a, b, c});
        triangles.insert(triangles.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)});
    }
};

struct Compiled {
    explicit Compiled(const Soup& s)
    {
        mesh.appendVertices(s.vertices.data(), static_cast<uint32_t>(s.vertices.size()));
        mesh.appendTriangles(s.triangles.data(), static_cast<uint32_t>(s.triangles.size() / 3));
        const phGeometry* list[1] = {&mesh};
        phBvmMeshSource source(list, 1);
        code = phBvmCompiler::compile(phBvmCompilerParams(0), source);
    }
    ~Compiled() { phBvmFreeCode(code); }
    V vertex(uint32_t t, int c) const { return mesh.getVertices()[mesh.getTriangle(t)[c]]; }
    phGeometry mesh;
    phBvmCode* code;
};

// --- brute force -----------------------------------------------------------

// Separating-axis test of a triangle against an oriented box (centre,
// unit axes, half extents): 3 box axes, the normal, 9 edge-axis crosses.
bool triangleOverlapsBox(const V tri[3], const V& centre, const V axes[3], const float h[3])
{
    V t[3];
    for (int i = 0; i < 3; ++i) {
        const V d = tri[i] - centre;
        t[i] = V(phDot(d, axes[0]), phDot(d, axes[1]), phDot(d, axes[2]));
    }
    std::vector<V> tests = {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), phCross(t[1] - t[0], t[2] - t[0])};
    for (int e = 0; e < 3; ++e)
        for (int a = 0; a < 3; ++a) {
            V axis;
            axis[a] = 1.0f;
            tests.push_back(phCross(t[(e + 1) % 3] - t[e], axis));
        }
    for (const V& ax : tests) {
        if (phLengthSquared(ax) < 1e-12f) continue;
        const float p0 = phDot(ax, t[0]), p1 = phDot(ax, t[1]), p2 = phDot(ax, t[2]);
        const float r = h[0] * std::fabs(ax.x) + h[1] * std::fabs(ax.y) + h[2] * std::fabs(ax.z);
        if (std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r) return false;
    }
    return true;
}

// Closest point of a triangle to p (regions of the triangle's Voronoi
// diagram: vertices, edges, face).
V closestOnTriangle(const V& p, const V& a, const V& b, const V& c)
{
    const V ab = b - a, ac = c - a, ap = p - a;
    const float d1 = phDot(ab, ap), d2 = phDot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const V bp = p - b;
    const float d3 = phDot(ab, bp), d4 = phDot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const V cp = p - c;
    const float d5 = phDot(ab, cp), d6 = phDot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// Segment crosses the triangle (double precision barycentrics).
bool segmentCrossesTriangle(const V& s, const V& e, const V& a, const V& b, const V& c)
{
    const double d[3] = {e.x - s.x, e.y - s.y, e.z - s.z};
    const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-12) return false;
    const double tv[3] = {s.x - a.x, s.y - a.y, s.z - a.z};
    const double u = (tv[0] * p[0] + tv[1] * p[1] + tv[2] * p[2]) / det;
    if (u < 0 || u > 1) return false;
    const double q[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2], tv[0] * e1[1] - tv[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    if (v < 0 || u + v > 1) return false;
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    return t >= 0 && t <= 1;
}

// --- soups -----------------------------------------------------------------

V randomPoint(std::mt19937& rng, float lo, float hi)
{
    std::uniform_real_distribution<float> u(lo, hi);
    return V(u(rng), u(rng), u(rng));
}

Soup randomSoup(std::mt19937& rng, int n, float size)
{
    Soup s;
    for (int i = 0; i < n; ++i) {
        const V c = randomPoint(rng, -50, 50);
        s.add(c + randomPoint(rng, -size, size), c + randomPoint(rng, -size, size), c + randomPoint(rng, -size, size));
    }
    return s;
}

Soup flatSoup(std::mt19937& rng, int n)
{
    Soup s = randomSoup(rng, n, 4);
    for (V& v : s.vertices) v.z = 7.0f;
    return s;
}

// Repeated vertices, collinear points, a cluster of identical triangles and
// very long slivers.
Soup degenerateSoup(std::mt19937& rng)
{
    Soup s;
    for (int i = 0; i < 40; ++i) {
        const V p = randomPoint(rng, -10, 10), q = randomPoint(rng, -10, 10);
        s.add(p, p, p);                            // a point
        s.add(p, q, p + (q - p) * 0.5f);           // a segment
        s.add(V(1, 1, 1), V(2, 1, 1), V(1, 2, 1)); // identical copies
        s.add(p, V(-40, 0, 0), V(40, 0.001f, 0));  // sliver across everything
    }
    return s;
}

// Long slivers along each axis through a field of small triangles: some
// straddle every plane and are worth cutting.
Soup sliverSoup(std::mt19937& rng)
{
    Soup s = randomSoup(rng, 500, 0.5f);
    std::uniform_real_distribution<float> across(-45.0f, 45.0f);
    for (int i = 0; i < 30; ++i) {
        const float p = across(rng), q = across(rng);
        s.add(V(-50, p, q), V(50, p, q), V(50, p + 0.3f, q));
        s.add(V(p, -50, q), V(p, 50, q), V(p, 50, q + 0.3f));
        s.add(V(p, q, -50), V(p, q, 50), V(p + 0.3f, q, 50));
    }
    return s;
}

// Slivers along (1, 1, 0) side by side along (1, -1, 0): every axis plane
// cuts through most of them, the diagonal x - y separates them cleanly.
Soup diagonalSoup(std::mt19937& rng)
{
    Soup s;
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    for (int i = 0; i < 400; ++i) {
        const V p(u(rng), 0, u(rng) * 0.1f);
        const V at = V(p.x, -p.x, p.z);
        s.add(at + V(-20, -20, 0), at + V(20, 20, 0), at + V(20, 20.2f, 0.2f));
    }
    return s;
}

// Two fields of diagonal slivers far apart along z: the root splits between
// them and each side then splits along the same diagonal, each over its own
// triangles.
Soup twinDiagonalSoup(std::mt19937& rng)
{
    Soup s = diagonalSoup(rng);
    const Soup other = diagonalSoup(rng);
    for (size_t i = 0; i + 2 < other.vertices.size(); i += 3)
        s.add(other.vertices[i] + V(0, 0, 60), other.vertices[i + 1] + V(0, 0, 60),
              other.vertices[i + 2] + V(0, 0, 60));
    return s;
}

Soup terrain(int cells, float step, float height, uint32_t seed)
{
    Soup s;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-height, height);
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            s.vertices.push_back(V(i * step, u(rng) + 3.0f * std::sin(i * 0.1f) * std::cos(j * 0.07f), j * step));
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const uint16_t a = static_cast<uint16_t>(j * (cells + 1) + i), b = static_cast<uint16_t>(a + 1);
            const uint16_t c = static_cast<uint16_t>(a + cells + 1), d = static_cast<uint16_t>(c + 1);
            s.triangles.insert(s.triangles.end(), {a, c, b, b, c, d});
        }
    return s;
}

// A flat square of cells x cells 1 m cells centred on the origin, made row
// by row: every projection along y is 0 and the maxima along x and z come
// in long runs of equal values.
Soup flatGrid(int cells)
{
    Soup s;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            s.vertices.push_back(V(static_cast<float>(i - cells / 2), 0.0f, static_cast<float>(j - cells / 2)));
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const uint16_t a = static_cast<uint16_t>(j * (cells + 1) + i), b = static_cast<uint16_t>(a + 1);
            const uint16_t c = static_cast<uint16_t>(a + cells + 1), d = static_cast<uint16_t>(c + 1);
            s.triangles.insert(s.triangles.end(), {a, c, b, b, c, d});
        }
    return s;
}

// --- the property check ------------------------------------------------------

std::set<uint32_t> asSet(const phArray<phBvmCollectedKey>& a)
{
    std::set<uint32_t> s;
    for (int32_t i = 0; i < a.size; ++i) s.insert(a.data[i].key);
    return s;
}

void checkAgainstBruteForce(const Compiled& c, std::mt19937& rng, int queries, float lo, float hi, float size)
{
    ASSERT_NE(c.code, nullptr);
    ASSERT_TRUE(phBvmValidateCode(c.code, c.code->size));
    const uint32_t n = c.mesh.getTriangleCount();
    std::uniform_real_distribution<float> ext(0.01f, size);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    for (int q = 0; q < queries; ++q) {
        // Oriented box: rotation about a random axis.
        const V centre = randomPoint(rng, lo, hi);
        const V axis = phNormalize(randomPoint(rng, -1, 1) + V(0.01f, 0, 0));
        const float th = angle(rng), cs = std::cos(th), sn = std::sin(th);
        V axes[3];
        for (int i = 0; i < 3; ++i) {
            V e;
            e[i] = 1.0f;
            axes[i] = e * cs + phCross(axis, e) * sn + axis * (phDot(axis, e) * (1 - cs)); // Rodrigues
        }
        const float h[3] = {ext(rng), ext(rng), ext(rng)};
        phBvmBoxTransform t{
            {{axes[0].x, axes[0].y, axes[0].z}, {axes[1].x, axes[1].y, axes[1].z}, {axes[2].x, axes[2].y, axes[2].z}},
            {centre.x, centre.y, centre.z}};
        phArray<phBvmCollectedKey> boxOut;
        phBvmBoxQuery().collectKeys(c.code, t, h, nullptr, &boxOut);
        const std::set<uint32_t> boxKeys = asSet(boxOut);
        bool anyBrute = false;

        const float sphere[4] = {centre.x, centre.y, centre.z, h[0]};
        phArray<phBvmCollectedKey> sphereOut;
        phBvmSphereQuery().collectKeys(c.code, sphere, &sphereOut);
        const std::set<uint32_t> sphereKeys = asSet(sphereOut);

        const V start = randomPoint(rng, lo, hi), end = start + randomPoint(rng, -size, size) * 4.0f;
        const float s3[3] = {start.x, start.y, start.z}, e3[3] = {end.x, end.y, end.z};
        phArray<phBvmCollectedKey> rayOut;
        phBvmShortRayCast().collectKeys(c.code, s3, e3, 0.0f, &rayOut);
        const std::set<uint32_t> rayKeys = asSet(rayOut);

        phBvmRayHit treeHit, bruteHit;
        const bool treeAny = phBvmLongRayCast().cast(&c.mesh, c.code, start, end, &treeHit);
        bool bruteAny = false;

        for (uint32_t k = 0; k < n; ++k) {
            const V tri[3] = {c.vertex(k, 0), c.vertex(k, 1), c.vertex(k, 2)};
            if (triangleOverlapsBox(tri, centre, axes, h)) {
                anyBrute = true;
                ASSERT_TRUE(boxKeys.count(k)) << "box query " << q << " misses triangle " << k;
            }
            if (phLength(closestOnTriangle(centre, tri[0], tri[1], tri[2]) - centre) <= h[0]) {
                ASSERT_TRUE(sphereKeys.count(k)) << "sphere query " << q << " misses triangle " << k;
            }
            if (segmentCrossesTriangle(start, end, tri[0], tri[1], tri[2])) {
                ASSERT_TRUE(rayKeys.count(k)) << "short ray " << q << " misses triangle " << k;
            }
            bruteAny = phBvmTestTriangle(&c.mesh, k, start, end, &bruteHit) || bruteAny;
        }
        if (anyBrute) {
            EXPECT_TRUE(phBvmBoxQuery().anyHit(c.code, t, h, nullptr));
        }
        ASSERT_EQ(treeAny, bruteAny) << "long ray " << q;
        if (bruteAny) {
            ASSERT_EQ(treeHit.fraction, bruteHit.fraction) << "long ray " << q;
            // Coplanar triangles tie: the reported one must be crossed at that
            // same fraction.
            phBvmRayHit again;
            ASSERT_TRUE(phBvmTestTriangle(&c.mesh, treeHit.key, start, end, &again)) << "long ray " << q;
            ASSERT_EQ(again.fraction, bruteHit.fraction) << "long ray " << q;
        }
    }
}

TEST(BvmCompiler, QueriesNeverMissWhatBruteForceFinds)
{
    std::mt19937 rng(1234);
    struct Case {
        const char* name;
        Soup soup;
        float lo, hi, size;
    };
    Soup single;
    single.add(V(1, 2, 3), V(4, 2, 3), V(1, 6, 4));
    Soup point; // every vertex the same: zero extent on every axis
    for (int i = 0; i < 5; ++i) point.add(V(3, 3, 3), V(3, 3, 3), V(3, 3, 3));
    const std::vector<Case> cases = {
        {"random soup", randomSoup(rng, 3000, 6), -60, 60, 8},
        {"small triangles", randomSoup(rng, 2000, 0.2f), -55, 55, 3},
        {"single triangle", single, -2, 8, 4},
        {"flat", flatSoup(rng, 1500), -55, 55, 5},
        {"degenerate", degenerateSoup(rng), -45, 45, 6},
        {"all one point", point, 2, 4, 1},
        {"slivers cut into pieces", sliverSoup(rng), -55, 55, 6},
        {"diagonal slivers", diagonalSoup(rng), -45, 45, 5},
        {"two fields of diagonal slivers", twinDiagonalSoup(rng), -45, 105, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compiled compiled(c.soup);
        checkAgainstBruteForce(compiled, rng, 150, c.lo, c.hi, c.size);
    }
}

TEST(BvmCompiler, SixtyThousandTriangleMeshMatchesBruteForce)
{
    std::mt19937 rng(99);
    const Soup s = terrain(174, 1.5f, 2.0f, 7); // 60552 triangles
    Compiled compiled(s);
    ASSERT_EQ(compiled.mesh.getTriangleCount(), 60552u);
    checkAgainstBruteForce(compiled, rng, 60, 0, 261, 10);
    // Vertical rays onto the terrain from above: the walk's nearest hit is the
    // one testing every triangle finds.
    for (int i = 0; i < 200; ++i) {
        const V top = randomPoint(rng, 1, 259);
        const V a(top.x, 50, top.z), b(top.x + 3, -50, top.z - 2);
        phBvmRayHit tree, brute;
        ASSERT_TRUE(phBvmLongRayCast().cast(&compiled.mesh, compiled.code, a, b, &tree));
        for (uint32_t k = 0; k < compiled.mesh.getTriangleCount(); ++k)
            phBvmTestTriangle(&compiled.mesh, k, a, b, &brute);
        ASSERT_EQ(tree.fraction, brute.fraction);
        ASSERT_EQ(tree.key, brute.key);
    }
}

// A source that passes every call on to a mesh source: the compiler plans
// on a second thread for the mesh source only, so through this one it
// builds everything on the calling thread.
class ForwardingSource : public phBvmPrimitiveSource {
public:
    explicit ForwardingSource(const phBvmMeshSource& inner) : m_inner(inner) {}
    uint32_t getNumPrimitives() const override { return m_inner.getNumPrimitives(); }
    void fillPrimitives(phBvmPrimitiveRecord* records) const override { m_inner.fillPrimitives(records); }
    void projectAndStore(const phVector4& dir, phBvmPrimitiveRecord* records, uint32_t n, float* min,
                         float* max) const override
    {
        m_inner.projectAndStore(dir, records, n, min, max);
    }
    bool splitPrimitive(const phBvmPrimitiveRecord& record, const phVector4& normal, float distance,
                        phBvmPrimitiveRecord* out) const override
    {
        return m_inner.splitPrimitive(record, normal, distance, out);
    }
    int getProperties(const phBvmPrimitiveRecord& record, uint32_t* property0) const override
    {
        return m_inner.getProperties(record, property0);
    }

private:
    const phBvmMeshSource& m_inner;
};

// Large meshes are partly planned on a second thread; whatever the two
// threads' timing, a mesh compiles to the same bytes every time and to the
// bytes a compile on one thread gives, with cut pieces (which make the
// compiler drop plans made meanwhile) and without.
TEST(BvmCompiler, LargeMeshesCompileToTheSameBytesOnOneThreadOrTwo)
{
    std::mt19937 rng(17);
    struct Case {
        const char* name;
        Soup soup;
    };
    const std::vector<Case> cases = {
        {"terrain", terrain(120, 1.5f, 2.0f, 3)},
        {"overlapping soup", randomSoup(rng, 20000, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phGeometry mesh;
        mesh.appendVertices(c.soup.vertices.data(), static_cast<uint32_t>(c.soup.vertices.size()));
        mesh.appendTriangles(c.soup.triangles.data(), static_cast<uint32_t>(c.soup.triangles.size() / 3));
        const phGeometry* list[1] = {&mesh};
        const auto compileBytes = [&](bool oneThread, uint32_t* pieces) {
            phBvmMeshSource source(list, 1);
            ForwardingSource forwarding(source);
            phBvmCode* code = oneThread ? phBvmCompiler::compile(phBvmCompilerParams(0), forwarding)
                                        : phBvmCompiler::compile(phBvmCompilerParams(0), source);
            std::vector<uint8_t> bytes;
            if (code) {
                EXPECT_TRUE(phBvmValidateCode(code, code->size));
                bytes.assign(code->bytes(), code->bytes() + code->size);
            }
            phBvmFreeCode(code);
            *pieces = source.getPieceCount();
            return bytes;
        };
        uint32_t pieces;
        const std::vector<uint8_t> alone = compileBytes(true, &pieces);
        ASSERT_FALSE(alone.empty());
        for (int run = 0; run < 3; ++run) {
            uint32_t runPieces;
            ASSERT_EQ(compileBytes(false, &runPieces), alone) << "run " << run;
            EXPECT_EQ(runPieces, pieces);
        }
        if (std::string(c.name) == "overlapping soup") {
            EXPECT_GT(pieces, 0u);
        }
    }
}

// A box over everything reaches every triangle with its sub-geometry: once,
// or once per convex piece when the compiler cut it, and no more pieces than
// the extra primitive slots allow.
TEST(BvmCompiler, EveryTriangleIsReachedWithItsSubGeometry)
{
    std::mt19937 rng(5);
    struct Case {
        const char* name;
        Soup a, b;
    };
    Soup slivers = sliverSoup(rng);
    const std::vector<Case> cases = {
        {"two soups", randomSoup(rng, 700, 3), randomSoup(rng, 300, 3)},
        {"slivers", slivers, randomSoup(rng, 200, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t na = static_cast<uint32_t>(c.a.triangles.size() / 3),
                       nb = static_cast<uint32_t>(c.b.triangles.size() / 3);
        phGeometry ga, gb;
        ga.appendVertices(c.a.vertices.data(), static_cast<uint32_t>(c.a.vertices.size()));
        ga.appendTriangles(c.a.triangles.data(), na);
        gb.appendVertices(c.b.vertices.data(), static_cast<uint32_t>(c.b.vertices.size()));
        gb.appendTriangles(c.b.triangles.data(), nb);
        const phGeometry* list[2] = {&ga, &gb};
        phBvmMeshSource source(list, 2);
        const phBvmCompilerParams params(0);
        phBvmCode* code = phBvmCompiler::compile(params, source);
        ASSERT_NE(code, nullptr);
        EXPECT_TRUE(phBvmValidateCode(code, code->size));
        phBvmBoxTransform t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
        const float h[3] = {100, 100, 100};
        phArray<phBvmCollectedKey> all;
        phBvmBoxQuery().collectKeys(code, t, h, nullptr, &all);
        phBvmFreeCode(code);
        std::vector<int> seen[2] = {std::vector<int>(na), std::vector<int>(nb)};
        for (int32_t i = 0; i < all.size; ++i) {
            ASSERT_LT(all.data[i].property0, 2u);
            ASSERT_LT(all.data[i].key, all.data[i].property0 == 0 ? na : nb);
            ++seen[all.data[i].property0][all.data[i].key];
        }
        uint32_t extra = 0;
        for (int g = 0; g < 2; ++g)
            for (int count : seen[g]) {
                EXPECT_GE(count, 1);
                extra += static_cast<uint32_t>(count - 1);
            }
        // A cut makes two pieces of one triangle.
        EXPECT_LE(extra, source.getPieceCount() / 2);
        EXPECT_LE(source.getPieceCount(), static_cast<uint32_t>(params.splitter.extraPrimitiveSlots));
        if (std::string(c.name) == "slivers") {
            EXPECT_GT(source.getPieceCount(), 0u);
        }
    }
}

// Split directions whose plane bytes reached the code, by opcode direction.
std::set<int> splitDirections(const phBvmCode* code)
{
    std::set<int> dirs;
    std::vector<uint32_t> stack{phBvmHeaderSize};
    while (!stack.empty()) {
        uint32_t pc = stack.back();
        stack.pop_back();
        for (;;) {
            phBvmInstruction in;
            if (!phBvmDecode(code->bytes(), code->size, pc, &in)) return dirs;
            const uint32_t next = pc + in.length;
            if (in.kind == BVMOP_TERMINAL) break;
            if (in.kind == BVMOP_JUMP) {
                pc = next + in.dr;
                continue;
            }
            if (in.kind == BVMOP_SPLIT || in.kind == BVMOP_SINGLE_PLANE || in.kind == BVMOP_LONG_SPLIT) {
                dirs.insert(in.kind == BVMOP_SPLIT ? in.dir : in.dir % 3);
                stack.push_back(next + in.dr);
                pc = next + in.dl;
                continue;
            }
            pc = next;
        }
    }
    return dirs;
}

TEST(BvmCompiler, DiagonalSlabsSplitAlongTheDiagonal)
{
    std::mt19937 rng(8);
    Compiled c(diagonalSoup(rng));
    ASSERT_NE(c.code, nullptr);
    const std::set<int> dirs = splitDirections(c.code);
    EXPECT_TRUE(dirs.count(8)) << "no x - y split"; // opcode direction 8: x - y
    // A thin box across one sliver's middle meets only the few slivers near it.
    const V mid = c.vertex(17, 0) * 0.5f + c.vertex(17, 1) * 0.5f;
    phBvmBoxTransform t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {mid.x, mid.y, mid.z}};
    const float h[3] = {0.05f, 0.05f, 0.05f};
    phArray<phBvmCollectedKey> keys;
    phBvmBoxQuery().collectKeys(c.code, t, h, nullptr, &keys);
    EXPECT_TRUE(asSet(keys).count(17));
    EXPECT_LT(keys.size, 40);
}

// How splits reach far children: an axis split uses the long form as soon
// as its left child is not next or its right child is 249 bytes or more
// away (both within 16 bits), so its short forms never lead through a jump;
// a diagonal split whose right child lies more than 251 bytes away reaches
// it through a jump.
TEST(BvmCompiler, FarChildrenAreReachedByLongSplitsOnAxesAndJumpsOnDiagonals)
{
    std::mt19937 rng(21);
    Soup s;
    for (int field = 0; field < 6; ++field) {
        const Soup d = diagonalSoup(rng);
        for (size_t i = 0; i + 2 < d.vertices.size(); i += 3) {
            const V shift(0, 0, 40.0f * field);
            s.add(d.vertices[i] + shift, d.vertices[i + 1] + shift, d.vertices[i + 2] + shift);
        }
    }
    Compiled c(s);
    ASSERT_NE(c.code, nullptr);
    ASSERT_TRUE(phBvmValidateCode(c.code, c.code->size));
    const uint8_t* bytes = c.code->bytes();
    const auto isJump = [&](uint32_t pc) { return bytes[pc] >= 0x05 && bytes[pc] <= 0x07; };
    // Where a jump at pc leads.
    const auto through = [&](uint32_t pc) {
        phBvmInstruction j;
        EXPECT_TRUE(phBvmDecode(bytes, c.code->size, pc, &j));
        return pc + j.length + j.dr;
    };
    int longSplits = 0, diagonalJumps = 0;
    std::vector<uint32_t> stack{phBvmHeaderSize};
    while (!stack.empty()) {
        uint32_t pc = stack.back();
        stack.pop_back();
        for (;;) {
            phBvmInstruction in;
            ASSERT_TRUE(phBvmDecode(bytes, c.code->size, pc, &in));
            const uint32_t next = pc + in.length;
            if (in.kind == BVMOP_TERMINAL) break;
            if (in.kind == BVMOP_JUMP) {
                pc = next + in.dr;
                continue;
            }
            if (in.kind == BVMOP_LONG_SPLIT) {
                ++longSplits;
                EXPECT_TRUE(in.dl > 0 || in.dr >= 249) << "long split at " << pc << " where the short one fits";
            } else if (in.kind == BVMOP_SINGLE_PLANE || (in.kind == BVMOP_SPLIT && in.dir < 3)) {
                EXPECT_FALSE(isJump(next + in.dr)) << "axis split at " << pc << " reaches its right child by a jump";
                EXPECT_FALSE(isJump(next)) << "axis split at " << pc << " reaches its left child by a jump";
            } else if (in.kind == BVMOP_SPLIT && isJump(next + in.dr)) {
                ++diagonalJumps;
                EXPECT_GT(through(next + in.dr) - next, 251u) << "diagonal split at " << pc << " jumps to a near child";
            }
            if (in.kind == BVMOP_SPLIT || in.kind == BVMOP_SINGLE_PLANE || in.kind == BVMOP_LONG_SPLIT) {
                stack.push_back(next + in.dr);
                pc = next + in.dl;
                continue;
            }
            pc = next;
        }
    }
    EXPECT_GT(longSplits, 0);
    EXPECT_GT(diagonalJumps, 0);
}

TEST(BvmCompiler, OneTriangleIsATerminalAndNoTrianglesNoCode)
{
    Soup single;
    single.add(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0));
    Compiled c(single);
    ASSERT_NE(c.code, nullptr);
    // Nothing but bounds may precede the terminal: no split in the code.
    for (uint32_t pc = phBvmHeaderSize; pc < c.code->size;) {
        phBvmInstruction in;
        ASSERT_TRUE(phBvmDecode(c.code->bytes(), c.code->size, pc, &in));
        EXPECT_TRUE(in.kind == BVMOP_BOUND || in.kind == BVMOP_TERMINAL) << int(in.opcode);
        pc += in.length;
    }
    Soup none;
    Compiled empty(none);
    EXPECT_EQ(empty.code, nullptr);
}

// The split rule on a hand-made mesh in the plane z = 0, split along x at
// s1 = 3 (right child's lower value) and s2 = 5 (left child's upper value):
// each triangle spans the x and y ranges given, and its sides follow from
// where those ranges lie against 3 and 5.
TEST(BvmCompiler, RecordsBetweenTheSplitValuesAreSharedOutAlongTheSecondaryAxis)
{
    struct Tri {
        float x0, x1, y0, y1;
    };
    using S = phBvmCompiler::Side;
    constexpr S L = phBvmCompiler::BVMSIDE_LEFT, R = phBvmCompiler::BVMSIDE_RIGHT, C = phBvmCompiler::BVMSIDE_CUT;
    struct Case {
        const char* name;
        std::vector<Tri> tris;
        uint32_t leftTarget, maxCuts;
        std::vector<S> expected;
    };
    // Shared (x inside [3, 5]): the ones with y from 2, 6 and 9.  Left holds
    // [0, 2], [2, 5] and the cut [1, 7] (3 records); target 4 takes the lowest
    // shared one (y 2) and leaves the others right.
    const std::vector<Tri> mesh = {{0, 2, 0, 1}, {4, 8, 0, 1},     {1, 7, 0, 1}, {3.5f, 4.5f, 6, 7},
                                   {3, 5, 2, 3}, {4, 4.5f, 9, 10}, {2, 5, 4, 5}};
    // Without cuts, [1, 8] overhangs the left by 3 and the right by 2: right.
    // Left then holds 2, and target 4 takes the shared ones from y 2 and 6.
    std::vector<Tri> long8 = mesh;
    long8[2] = {1, 8, 0, 1};
    // Equal secondary values go in index order.
    const std::vector<Tri> equal = {{3, 4, 1, 2}, {3.5f, 4, 1, 2}, {4, 5, 1, 2}, {0, 1, 0, 1}};
    const std::vector<Case> cases = {
        {"cut and shared", mesh, 4, 1, {L, R, C, R, L, R, L}},
        {"no cut left", long8, 4, 0, {L, R, R, L, L, R, L}},
        {"ties by index", equal, 2, 0, {L, R, R, L}},
        {"target reached before any shared", mesh, 3, 1, {L, R, C, R, R, R, L}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Soup soup;
        for (const Tri& t : c.tris) soup.add(V(t.x0, t.y0, 0), V(t.x1, t.y0, 0), V(t.x0, t.y1, 0));
        phGeometry g;
        g.appendVertices(soup.vertices.data(), static_cast<uint32_t>(soup.vertices.size()));
        const uint32_t n = static_cast<uint32_t>(c.tris.size());
        g.appendTriangles(soup.triangles.data(), n);
        const phGeometry* list[1] = {&g};
        phBvmMeshSource source(list, 1);
        std::vector<phBvmPrimitiveRecord> alongX(n), alongY(n);
        source.fillPrimitives(alongX.data());
        source.fillPrimitives(alongY.data());
        float lo, hi;
        source.projectAndStore(V(1, 0, 0), alongX.data(), n, &lo, &hi);
        source.projectAndStore(V(0, 1, 0), alongY.data(), n, &lo, &hi);
        std::vector<float> secondary(n);
        for (uint32_t i = 0; i < n; ++i) secondary[i] = alongY[i].min;
        std::vector<uint8_t> sides(n, 0xFF);
        std::vector<uint32_t> scratch(n);
        phBvmCompiler::shareOut(alongX.data(), secondary.data(), n, 3.0f, 5.0f, c.leftTarget, c.maxCuts, sides.data(),
                                scratch.data());
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(int(sides[i]), int(c.expected[i])) << "triangle " << i;
    }
}

// Three times as many triangles as either node pool holds: the build has
// to write finished subtrees out to go on, all inside a caller's work buffer
// of exactly the stated size, and the code still reaches every triangle
// once (a grid of cells apart from each other gives nothing to cut).
TEST(BvmCompiler, MeshLargerThanTheNodePoolsCompilesInTheStatedWorkBuffer)
{
    Soup s;
    for (int j = 0; j < 111; ++j)
        for (int i = 0; i < 111; ++i) {
            const V c(i * 2.0f, (i * 7 + j * 3) % 5 * 0.5f, j * 2.0f);
            s.add(c, c + V(1, 0.2f, 0), c + V(0, 0.1f, 1));
        }
    const uint32_t n = static_cast<uint32_t>(s.triangles.size() / 3);
    ASSERT_GT(n, 3u * 4096u);
    phGeometry g;
    g.appendVertices(s.vertices.data(), static_cast<uint32_t>(s.vertices.size()));
    g.appendTriangles(s.triangles.data(), n);
    const phGeometry* list[1] = {&g};
    phBvmMeshSource source(list, 1);
    const phBvmCompilerParams params(0);
    const uint32_t size = phBvmCompiler::getWorkBufferSize(params, source);
    ASSERT_EQ(size, (n + 1000u + 111616u) * 16u);
    constexpr uint32_t kGuard = 4096;
    std::vector<uint8_t> buffer(size + kGuard + 16, 0xA5);
    uint8_t* work = buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
    const std::vector<uint8_t> guard(work + size, work + size + kGuard);
    phBvmCode* code = phBvmCompiler::compile(params, source, work, size);
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(std::equal(guard.begin(), guard.end(), work + size)) << "bytes past the work buffer were written";
    EXPECT_TRUE(phBvmValidateCode(code, code->size));
    phBvmBoxTransform t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {111, 0, 111}};
    const float h[3] = {200, 200, 200};
    phArray<phBvmCollectedKey> all;
    phBvmBoxQuery().collectKeys(code, t, h, nullptr, &all);
    std::vector<int> seen(n);
    for (int32_t i = 0; i < all.size; ++i) {
        ASSERT_LT(all.data[i].key, n);
        ++seen[all.data[i].key];
    }
    for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(seen[k], 1) << "triangle " << k;
    // A small box at one cell meets that cell's triangle and no far one.
    const V at = s.vertices[3 * 5000];
    phBvmBoxTransform small{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {at.x + 0.3f, at.y + 0.05f, at.z + 0.3f}};
    const float hs[3] = {0.1f, 0.1f, 0.1f};
    phArray<phBvmCollectedKey> near;
    phBvmBoxQuery().collectKeys(code, small, hs, nullptr, &near);
    EXPECT_TRUE(asSet(near).count(5000));
    EXPECT_LT(near.size, 16);
    phBvmFreeCode(code);
}

// Terrains with some corners not finite (NaN, either infinity) or huge:
// the compile answers a valid code or none, and a box over the finite part
// walks it without fault.
TEST(BvmCompiler, CornersThatAreNotFiniteNeitherCrashNorCorruptTheCode)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float value;
        int every; // every how many vertices gets the value in one coordinate
    };
    const Case cases[] = {{"NaN", nan, 37}, {"+infinity", inf, 53}, {"-infinity", -inf, 41}, {"huge", 3.0e38f, 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Soup s = terrain(30, 1.0f, 1.0f, 9);
        for (size_t v = 0; v < s.vertices.size(); v += static_cast<size_t>(c.every)) s.vertices[v][v % 3] = c.value;
        Compiled compiled(s);
        if (!compiled.code) continue;
        ASSERT_TRUE(phBvmValidateCode(compiled.code, compiled.code->size));
        phBvmBoxTransform t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {15, 0, 15}};
        const float h[3] = {10, 10, 10};
        phArray<phBvmCollectedKey> keys;
        phBvmBoxQuery().collectKeys(compiled.code, t, h, nullptr, &keys);
        for (int32_t i = 0; i < keys.size; ++i) EXPECT_LT(keys.data[i].key, compiled.mesh.getTriangleCount());
    }
}

// The compiled bytes of generated meshes, pinned by size and FNV-1a hash:
// work on the compiler's speed must leave every byte as it is.  The meshes
// reach the paths a code depends on: a large terrain (sampled sweeps, the
// helper thread, wide radix passes), an overlapping soup whose straddling
// triangles get cut, slivers that split along diagonals, degenerate
// triangles, two sub-geometries with their own property, and a flat grid
// (runs of equal maxima in the sweeps' open lists, which the bounding-volume
// builder's splitter keeps 50 long) with both splitters.
TEST(BvmCompiler, GeneratedMeshesCompileToPinnedBytes)
{
    std::mt19937 rng(23);
    struct Case {
        const char* name;
        std::vector<Soup> parts;
        uint32_t size;
        uint64_t hash;
        int32_t maxActive = 10; // the splitter's open list (10: the defaults)
    };
    Soup mixed = sliverSoup(rng);
    const Soup degenerate = degenerateSoup(rng), diagonal = twinDiagonalSoup(rng);
    for (const Soup* extra : {&degenerate, &diagonal})
        for (size_t i = 0; i + 2 < extra->vertices.size(); i += 3)
            mixed.add(extra->vertices[i], extra->vertices[i + 1], extra->vertices[i + 2]);
    const std::vector<Case> cases = {
        {"terrain", {terrain(160, 1.5f, 2.0f, 11)}, 859305, 0x2eab0c51aa4c4067ull},
        {"overlapping soup", {randomSoup(rng, 12000, 6)}, 234940, 0xd907ec57e6377ba0ull},
        {"slivers, diagonals and degenerates", {mixed}, 30162, 0x55931da551c629b6ull},
        {"two sub-geometries", {terrain(40, 2.0f, 1.0f, 5), randomSoup(rng, 1500, 2)}, 81027, 0x6ed963df70a6150aull},
        {"flat grid", {flatGrid(64)}, 117064, 0x74321c38d08a25d2ull},
        {"flat grid, the bounding-volume builder's splitter", {flatGrid(64)}, 117064, 0x74321c38d08a25d2ull, 50},
        {"terrain, the bounding-volume builder's splitter",
         {terrain(100, 1.0f, 0.5f, 3)},
         354056,
         0xd6d0804bfe713f20ull,
         50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<phGeometry> meshes(c.parts.size());
        std::vector<const phGeometry*> list;
        for (size_t g = 0; g < c.parts.size(); ++g) {
            const Soup& s = c.parts[g];
            meshes[g].appendVertices(s.vertices.data(), static_cast<uint32_t>(s.vertices.size()));
            meshes[g].appendTriangles(s.triangles.data(), static_cast<uint32_t>(s.triangles.size() / 3));
            list.push_back(&meshes[g]);
        }
        phBvmMeshSource source(list.data(), static_cast<uint32_t>(list.size()));
        phBvmCompilerParams params(0);
        params.setSplitter({0.2f, 1000, c.maxActive, 5, 5});
        phBvmCode* code = phBvmCompiler::compile(params, source);
        ASSERT_NE(code, nullptr);
        uint64_t h = 1469598103934665603ull;
        for (uint32_t i = 0; i < code->size; ++i) {
            h ^= code->bytes()[i];
            h *= 1099511628211ull;
        }
        EXPECT_EQ(code->size, c.size);
        EXPECT_EQ(h, c.hash) << std::hex << h;
        phBvmFreeCode(code);
    }
}

// A sweep's open list never holds more primitives than the sweep covers: a
// splitter that allows lists of millions compiles to the bytes of one that
// allows the whole mesh, without asking for room it could never use (nor
// filling it at every sweep, which took this mesh minutes).
TEST(BvmCompiler, OpenListsLongerThanTheMeshCompileAsTheWholeMesh)
{
    std::mt19937 rng(5);
    const Soup soup = randomSoup(rng, 1500, 4);
    phGeometry mesh;
    mesh.appendVertices(soup.vertices.data(), static_cast<uint32_t>(soup.vertices.size()));
    mesh.appendTriangles(soup.triangles.data(), static_cast<uint32_t>(soup.triangles.size() / 3));
    const phGeometry* list[1] = {&mesh};
    phBvmMeshSource source(list, 1);
    std::vector<std::vector<uint8_t>> codes;
    for (int32_t maxActive : {2600, 1 << 20, 1 << 24}) {
        SCOPED_TRACE(maxActive);
        phBvmCompilerParams params(0);
        params.setSplitter({0.2f, 1000, maxActive, 5, 5});
        phBvmCode* code = phBvmCompiler::compile(params, source);
        ASSERT_NE(code, nullptr);
        codes.emplace_back(code->bytes(), code->bytes() + code->size);
        phBvmFreeCode(code);
    }
    EXPECT_EQ(codes[1], codes[0]);
    EXPECT_EQ(codes[2], codes[0]);
}

} // namespace

// After a compile the parameters' first word names the tree's root: the
// first terminal node for a lone triangle, the first inner node otherwise;
// nothing when there was nothing to compile.
TEST(BvmCompiler, CompileLeavesTheRootInTheParameters)
{
    struct Case {
        int triangles;
        uint32_t root;
    };
    for (const Case& c : {Case{0, phBvmNoNode}, Case{1, phBvmTerminalNode | 0}, Case{5, 0}}) {
        Soup soup;
        for (int t = 0; t < c.triangles; ++t) soup.add(V(3.0f * t, 0, 0), V(3.0f * t + 1, 0, 0), V(3.0f * t, 1, 0));
        phGeometry mesh;
        mesh.appendVertices(soup.vertices.data(), static_cast<uint32_t>(soup.vertices.size()));
        mesh.appendTriangles(soup.triangles.data(), static_cast<uint32_t>(soup.triangles.size() / 3));
        const phGeometry* list[1] = {&mesh};
        phBvmMeshSource source(list, 1);
        phBvmCompilerParams params(0);
        params.root = 12345;
        phBvmCode* code = phBvmCompiler::compile(params, source);
        EXPECT_EQ(code != nullptr, c.triangles > 0);
        EXPECT_EQ(params.root, c.root) << c.triangles << " triangles";
        phBvmFreeCode(code);
    }
}

// The split cost on hand-worked candidates with the default weights
// (1, 1, 1, 1, 1, 0.5): a node spanning [0, 10] (s = 0.1) of 4 primitives
// (k = 0.25), right side from u, left side up to w = 7, one primitive cut,
// direction weight 0.2.  P(x) = 1500 x^8 + 3 x^4 + 2.9 x^2:
//   P(0.1) = 0.029315, P(0.15) = 0.06715318359375, P(0.05) = 0.00726880859375.
// Inside the overhang o is min(10, 0.5) = 0.5, so the base term reads
// P((u + 0.5) 0.1 - 0.5) and the full rating P((u - 0.5) 0.1 - 0.5).
TEST(BvmSplitCost, TermsOfHandWorkedCandidates)
{
    const phBvmCompilerParams params(0);
    const phBvmSplitCost cost(params.cost.w);
    struct Case {
        bool inside;
        float u, m1, m2;
        uint32_t keyHi;
        double base, full;
    };
    const Case cases[] = {
        // Outside, u = 6: P(0.1) both times; extent (7 - 6) 0.1 = 0.1; cut
        // 5 x 1 x 0.25 = 1.25; d = |2 - 3| 0.25, balance d^8 = 0.25^8.
        {false, 6, 2, 3, 20, 0.029315 + 0.2, 0.029315 + 0.1 + 1.25 + 1.52587890625e-5},
        // Inside, keys 0..10 span fewer than 16: base P(0.15) + 0.2 - 0.03;
        // d = 0.25 is below 0.75: no balance term.
        {true, 6, 2, 3, 10, 0.06715318359375 + 0.2 - 0.03, 0.00726880859375 + 0.1 + 1.25},
        // Inside, all on one side: d = 1, ((1 - 0.75) 6)^4 = 5.0625.
        {true, 6, 0, 4, 20, 0.06715318359375 + 0.2, 0.00726880859375 + 0.1 + 1.25 + 5.0625},
        // Outside, u = 2 left of the middle: no P term; extent (7 - 2) 0.1.
        {false, 2, 2, 3, 20, 0.2, 0.5 + 1.25 + 1.52587890625e-5},
    };
    for (const Case& c : cases) {
        phBvmSplitCost::Candidate cand{};
        cand.inside = c.inside;
        cand.a = 0;
        cand.b = 10;
        cand.count = 4;
        cand.u = c.u;
        cand.w = 7;
        cand.cuts = 1;
        cand.m1 = c.m1;
        cand.m2 = c.m2;
        cand.keyLo = 0;
        cand.keyHi = c.keyHi;
        cand.weight = 0.2f;
        EXPECT_NEAR(cost.base(cand), c.base, 1e-5) << c.inside << " u " << c.u << " m1 " << c.m1;
        EXPECT_NEAR(cost.full(cand), c.full, 1e-5) << c.inside << " u " << c.u << " m1 " << c.m1;
        EXPECT_NEAR(cost.cost(cand), c.base + c.full, 2e-5);
    }
}

// Candidates are tried in turn until `window` of them past the cheapest so
// far have failed to beat it: with ratings 5, 4, 6, 7, 8, 1 a window of 2
// stops after the fourth (two past the 4) and misses the 1.
TEST(BvmSplitCost, SearchWindowLimitsTheCandidatesTried)
{
    const float ratings[] = {5, 4, 6, 7, 8, 1};
    struct Case {
        uint32_t window, best, tried;
        float rating;
    };
    for (const Case& c : {Case{0, 0, 1, 5}, Case{2, 1, 4, 4}, Case{4, 5, 6, 1}}) {
        uint32_t tried = 0;
        float rating = -1;
        const uint32_t best = phBvmSplitCost::searchWindow(
            6, c.window,
            [&](uint32_t i) {
                ++tried;
                return ratings[i];
            },
            &rating);
        EXPECT_EQ(best, c.best) << "window " << c.window;
        EXPECT_EQ(tried, c.tried) << "window " << c.window;
        EXPECT_EQ(rating, c.rating) << "window " << c.window;
    }
}

// A lone triangle is the root terminal, at cell bits 16 with
// scale = 254 x 65536 / its longest side, and carries a bound on every
// axis.  An axis gets the absolute 24-bit form when the triangle is
// thinner along it than the writer vector's component p, p is below m
// (1.0, dropping to p of each axis that fails the test: 0.2 after x and y
// here) and trunc(scale p) x 128 < 65536.  The bound is the triangle's
// integer extent (plus a rounding pad of a few units) widened by
// trunc(scale m'), m' = max(65536 / scale, 1.0), capped at p when the
// triangle is thinner than p.
TEST(BvmCompiler, TerminalBoundsFollowTheWriterVector)
{
    struct Case {
        float side;        // triangle (0,0,0) (side,0,0) (0,1,0)
        float pz;          // writer vector z
        bool z24;          // z bound in the 24-bit form
        uint32_t zLo, zHi; // 8-bit: the cells; 24-bit: lo and the widening
        uint32_t yHi;      // 8-bit y bound's upper cell
    };
    const Case cases[] = {
        // scale 16646144: trunc(scale 0.05) = 832307, x 128 is far above
        // 65536: 8-bit, [0, (832307 + pad) >> 16 + 1) = [0, 13).  y widened
        // by trunc(scale 1.0) past the frame: 255.
        {1, 0.05f, false, 0, 13, 255},
        // scale 8323.072: trunc(scale 0.05) = 416, 416 x 128 = 53248 < 65536:
        // 24-bit, widened by 416.  y: 8323 + pad + ~65536 lies in cell 1.
        {2000, 0.05f, true, 0, 416, 2},
        // scale 832.3072: trunc(scale 0.05) = 41, 24-bit widened by 41.
        {20000, 0.05f, true, 0, 41, 2},
        // The same with p = 0.5 for z: not below m = 0.2, so 8-bit; widened
        // by trunc(scale 0.5) = 416 units, inside cell 0.
        {20000, 0.5f, false, 0, 1, 2},
    };
    for (const Case& c : cases) {
        Soup soup;
        soup.add(V(0, 0, 0), V(c.side, 0, 0), V(0, 1, 0));
        phGeometry mesh;
        mesh.appendVertices(soup.vertices.data(), 3);
        mesh.appendTriangles(soup.triangles.data(), 1);
        const phGeometry* list[1] = {&mesh};
        phBvmMeshSource source(list, 1);
        phBvmCompilerParams params(0);
        phBvmCompilerParams::Writer writer = params.writer;
        writer.vector[2] = c.pz;
        params.setWriter(writer);
        phBvmCode* code = phBvmCompiler::compile(params, source);
        ASSERT_NE(code, nullptr);
        bool seen[3] = {false, false, false};
        for (uint32_t pc = phBvmHeaderSize; pc < code->size;) {
            phBvmInstruction in;
            ASSERT_TRUE(phBvmDecode(code->bytes(), code->size, pc, &in));
            pc += in.length;
            if (in.kind != BVMOP_BOUND && in.kind != BVMOP_BOUND24) continue;
            const int axis = in.dir;
            ASSERT_TRUE(axis >= 0 && axis < 3);
            seen[axis] = true;
            const std::string what = "side " + std::to_string(c.side) + " axis " + std::to_string(axis);
            if (axis == 2 && c.z24) {
                ASSERT_EQ(in.kind, BVMOP_BOUND24) << what;
                EXPECT_EQ(in.a, c.zLo) << what;
                // hi = the triangle's top (0 plus the pad) + widening + 1.
                EXPECT_GE(in.b, c.zHi + 1) << what;
                EXPECT_LT(in.b, c.zHi + 1 + 64) << what;
                continue;
            }
            ASSERT_EQ(in.kind, BVMOP_BOUND) << what;
            EXPECT_EQ(in.a, 0u) << what;
            const uint32_t hi = axis == 0 ? 255u : axis == 1 ? c.yHi : c.zHi;
            EXPECT_EQ(in.b, hi) << what;
        }
        EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << "side " << c.side;
        phBvmFreeCode(code);
    }
}
