// The 100,352-triangle terrain shared by the BVM benchmark and the code hash
// check, and its compile with default parameters.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "physics/bvm/bvmcompiler.h"
#include "physics/geometry/geometry.h"

namespace bvmbench {

// The 225 x 225 = 50,625 vertices fit 16-bit indices; above 255 cells a side the casts to uint16_t
// would wrap.
constexpr int kCells = 224; // 2 * 224 * 224 = 100352 triangles
constexpr float kStep = 2.0f;

struct Terrain {
    std::vector<phVector4> vertices;
    std::vector<uint16_t> indices;
    std::vector<int> indices32;
    std::vector<phVector4> rayStart, rayEnd;
    phGeometry mesh;

    Terrain()
    {
        // Bumps and rays draw from this one generator in turn, so an added or moved draw changes
        // everything after it, and with it the printed code hash.
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> bump(-0.5f, 0.5f);
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i)
                vertices.emplace_back(i * kStep, 8.0f * std::sin(i * 0.05f) * std::cos(j * 0.04f) + bump(rng),
                                      j * kStep);
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                // The corners of one cell: for i = 0, j = 1 they are a = 225, b = 226, c = 450, d
                // = 451. Both triangles are wound so that their normals point up.
                const int a = j * (kCells + 1) + i, b = a + 1, c = a + kCells + 1, d = c + 1;
                for (int v : {a, c, b, b, c, d}) {
                    indices.push_back(static_cast<uint16_t>(v));
                    indices32.push_back(v);
                }
            }
        mesh.appendVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
        mesh.appendTriangles(indices.data(), static_cast<uint32_t>(indices.size() / 3));
        // Half wheel-style rays straight down, half long slanted rays.
        std::uniform_real_distribution<float> u(2.0f, kCells * kStep - 2.0f);
        // Heights stay within 8.5 of zero, so these rays start above the surface and end below it,
        // with both ends over the mesh.
        for (int r = 0; r < 4096; ++r) {
            const float x = u(rng), z = u(rng);
            if (r % 2 == 0) {
                rayStart.emplace_back(x, 12.0f, z);
                rayEnd.emplace_back(x + 0.3f, -12.0f, z - 0.2f);
            } else {
                rayStart.emplace_back(x, 30.0f, z);
                rayEnd.emplace_back(u(rng), -20.0f, u(rng));
            }
        }
    }
};

inline Terrain& terrain()
{
    // Built on the first call and then shared by all callers.
    static Terrain t;
    return t;
}

// The caller owns the result and releases it with phBvmFreeCode.
inline phBvmCode* compileTerrain()
{
    const phGeometry* list[1] = {&terrain().mesh};
    phBvmMeshSource source(list, 1);
    return phBvmCompiler::compile(phBvmCompilerParams(0), source);
}

} // namespace bvmbench
