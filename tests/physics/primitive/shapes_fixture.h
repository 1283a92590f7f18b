#pragma once
// Small convex pieces for the closest-point and pair tests.

#include "physics/primitive/closestpoints.h"

#include <cmath>
#include <random>
#include <vector>

// A convex piece that owns its vertices, transform and (optionally) the
// adjacency of a box.
struct OwnedPiece {
    phTransform world;
    std::vector<phVector4> vertices;
    std::vector<uint32_t> adjacency;
    std::vector<uint16_t> neighbours;
    phConvexPiece piece;

    OwnedPiece() { world.setIdentity(); }
    void refresh()
    {
        piece.world = &world;
        piece.vertices = vertices.data();
        piece.vertexCount = static_cast<uint32_t>(vertices.size());
        piece.adjacency = adjacency.empty() ? nullptr : adjacency.data();
        piece.neighbours = neighbours.empty() ? nullptr : neighbours.data();
        piece.neighbourCount = static_cast<uint32_t>(neighbours.size());
    }
    phConvexSupportCache cache()
    {
        refresh();
        return {&piece, 0};
    }
};

// Box of the given half extents centred at `centre`; corner k takes +h on the
// axes whose bit is set. With adjacency, each corner's neighbours are the
// three corners one bit away.
inline OwnedPiece makeBox(const phVector4& half, const phVector4& centre, bool withAdjacency)
{
    OwnedPiece box;
    for (int k = 0; k < 8; ++k)
        box.vertices.push_back({(k & 1) ? half.x : -half.x, (k & 2) ? half.y : -half.y, (k & 4) ? half.z : -half.z});
    box.world.setTranslation(centre);
    if (withAdjacency) {
        for (uint32_t k = 0; k < 8; ++k) {
            const auto begin = static_cast<uint32_t>(box.neighbours.size());
            for (uint32_t bit = 1; bit < 8; bit <<= 1) box.neighbours.push_back(static_cast<uint16_t>(k ^ bit));
            box.adjacency.insert(box.adjacency.end(), {0u, begin, static_cast<uint32_t>(box.neighbours.size()), 0u});
        }
    }
    box.refresh();
    return box;
}

// Rotation from a random unit quaternion.
inline phTransform randomPlacement(std::mt19937& rng, float spread)
{
    std::normal_distribution<float> gauss;
    std::uniform_real_distribution<float> offset(-spread, spread);
    phQuaternion q(gauss(rng), gauss(rng), gauss(rng), gauss(rng));
    q.normalize();
    phTransform t;
    q.toPackedRotation(t.rotation);
    t.setTranslation({offset(rng), offset(rng), offset(rng)});
    return t;
}

// A sphere as an implicit shape.
struct SphereSource : phImplicitSupportSource {
    phVector4 centre;
    float radius = 1.0f;
    phVector4 getSupportPoint(const phVector4& d) const override { return centre + phNormalize(d) * radius; }
    phVector4 getReferencePoint() const override { return centre; }
};
