#pragma once
// Closed meshes built by the tests: boxes and subdivided spheres, wound
// counter-clockwise seen from outside.

#include "physics/base/math.h"
#include "physics/geometry/geometry.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

struct TestMesh {
    std::vector<phVector4> vertices;
    std::vector<uint16_t> triangles;

    uint32_t triangleCount() const { return static_cast<uint32_t>(triangles.size() / 3); }
    phGeometry* toGeometry() const
    {
        phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
        g->appendVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
        g->appendTriangles(triangles.data(), triangleCount());
        return g;
    }
};

// Box [centre - half, centre + half]; corner k takes +half on the axes whose
// bit is set.
inline TestMesh makeBoxMesh(const phVector4& half, const phVector4& centre = {})
{
    TestMesh m;
    for (int k = 0; k < 8; ++k)
        m.vertices.push_back({centre.x + ((k & 1) ? half.x : -half.x), centre.y + ((k & 2) ? half.y : -half.y),
                              centre.z + ((k & 4) ? half.z : -half.z)});
    // Each face as a quad wound counter-clockwise seen from outside.
    const uint16_t quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto& q : quads) m.triangles.insert(m.triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    return m;
}

// Sphere by subdividing an octahedron `levels` times, vertices pushed onto the
// radius.
inline TestMesh makeSphereMesh(float radius, int levels, const phVector4& centre = {})
{
    std::vector<phVector4> v = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<uint16_t> t = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<uint16_t, uint16_t>, uint16_t> middle;
        auto mid = [&](uint16_t a, uint16_t b) {
            const std::pair<uint16_t, uint16_t> key(std::min(a, b), std::max(a, b));
            auto it = middle.find(key);
            if (it != middle.end()) return it->second;
            v.push_back(phNormalize(v[a] + v[b]));
            const auto index = static_cast<uint16_t>(v.size() - 1);
            middle[key] = index;
            return index;
        };
        std::vector<uint16_t> next;
        for (size_t i = 0; i < t.size(); i += 3) {
            const uint16_t a = t[i], b = t[i + 1], c = t[i + 2];
            const uint16_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
        }
        t = std::move(next);
    }
    TestMesh m;
    for (const phVector4& p : v) m.vertices.push_back(centre + p * radius);
    m.triangles = std::move(t);
    return m;
}
