// Sphere against triangle.

#include <gtest/gtest.h>

#include "render/toolkit/intersection.h"
#include "tests/render/core/math_fixture.h"

namespace {

constexpr float kUnset = 1234.5f;
constexpr float kTol = 2e-4f; // table reciprocal square root

struct Case {
    const char* name;
    GrSphere sphere;
    GrV3d p0, p1, p2;
    int hit;
    bool normalWritten;
    GrV3d normal;
    bool distanceWritten;
    float distance;
};

// Vertices are chosen so every squared length below is exact in floats.
const Case kCases[] = {
    // Centre 0.5 above the middle of a wide triangle.
    {"face", {{0, 0, 0}, 1}, {-5, -5, -0.5f}, {5, -5, -0.5f}, {0, 5, -0.5f}, 1, true, {0, 0, 1}, true, 0.5f},
    // Only vertex (3, 4, 0) touches, exactly at the radius; the triangle runs
    // away from the centre on both edges.  The plane passes through the centre.
    {"vertex touch", {{0, 0, 0}, 5}, {3, 4, 0}, {6, 8, 5}, {6, 8, -5}, 1, true, {-0.8f, 0.6f, 0}, true, 0},
    // The near vertex moved out to 1.05 r along the same line: both edges leave the centre.
    {"vertex miss", {{0, 0, 0}, 5}, {3.15f, 4.2f, 0}, {6, 8, 5}, {6, 8, -5}, 0, true, {-0.8f, 0.6f, 0}, true, 0},
    // Plane 0.5 below the centre, nearest edge on x + y = 1: distance sqrt(0.75) < 1.
    {"edge crossing", {{0, 0, 0}, 1}, {1, 0, 0.5f}, {0, 1, 0.5f}, {2, 2, 0.5f}, 1, true, {0, 0, -1}, true, 0.5f},
    // The same with the edge on x + y = 1.25: sqrt(1.25^2 / 2 + 0.25) > 1.
    {"edge miss", {{0, 0, 0}, 1}, {1.25f, 0, 0.5f}, {0, 1.25f, 0.5f}, {2, 2, 0.5f}, 0, true, {0, 0, -1}, true, 0.5f},
    // Plane x + z = -2 is sqrt(2) away; no axis separates it from the sphere.
    {"plane too far",
     {{0, 0, 0}, 1},
     {-5, -5, 3},
     {-5, 5, 3},
     {3, 0, -5},
     0,
     true,
     {-0.70710678f, 0, -0.70710678f},
     false,
     0},
    // Collinear vertices through the centre: no plane, never a hit.
    {"degenerate", {{0, 0, 0}, 1}, {-1, 0, 0}, {0, 0, 0}, {2, 0, 0}, 0, true, {0, 0, 0}, false, 0},
    // Whole triangle at x >= 1 = r: rejected before anything is written.
    {"beyond on x", {{0, 0, 0}, 1}, {1, -1, 0}, {2, 1, 0}, {1, 1, 1}, 0, false, {}, false, 0},
    {"beyond on -z", {{0, 0, 0}, 1}, {0, 0, -1.5f}, {1, 0, -2}, {0, 1, -3}, 0, false, {}, false, 0},
    // Moving everything by the centre changes nothing.
    {"moved face", {{10, 20, 30}, 1}, {5, 15, 29.5f}, {15, 15, 29.5f}, {10, 25, 29.5f}, 1, true, {0, 0, 1}, true, 0.5f},
};

using IntersectionTest = MathFixture;

TEST_F(IntersectionTest, SphereAgainstTriangleCases)
{
    for (const Case& k : kCases) {
        GrV3d normal{kUnset, kUnset, kUnset};
        float distance = kUnset;
        EXPECT_EQ(GtIntersectionSphereTriangle(&k.sphere, &k.p0, &k.p1, &k.p2, &normal, &distance), k.hit) << k.name;
        if (k.normalWritten) {
            EXPECT_NEAR(normal.x, k.normal.x, kTol) << k.name;
            EXPECT_NEAR(normal.y, k.normal.y, kTol) << k.name;
            EXPECT_NEAR(normal.z, k.normal.z, kTol) << k.name;
        } else {
            EXPECT_EQ(normal.x, kUnset) << k.name;
            EXPECT_EQ(normal.z, kUnset) << k.name;
        }
        if (k.distanceWritten) {
            EXPECT_NEAR(distance, k.distance, kTol) << k.name;
        } else {
            EXPECT_EQ(distance, kUnset) << k.name;
        }
    }
}

} // namespace
