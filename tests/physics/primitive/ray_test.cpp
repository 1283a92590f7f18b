/*
 * Checks box transforms, ray construction and the ray against box test on known geometry. Expected
 * values are worked out by hand first; then random rays are judged by a separate slab solver in
 * double precision. That solver reads the ray's own stored direction and length, so the
 * construction tests underpin the random comparison. Cases too close to call are left out of it,
 * and counters at the end show that enough were really judged.
 */
#include "physics/primitive/ray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Starting from identity leaves z alone, and the translation applies after the turn: a quarter
// turn takes (1, 0, 0) to (0, 1, 0), then moves it.
phTransform rotationAboutZ(float angle, const phVector4& translation)
{
    phTransform t;
    t.setIdentity();
    const float c = std::cos(angle), s = std::sin(angle);
    t.rotation(0, 0) = c;
    t.rotation(0, 1) = -s;
    t.rotation(1, 0) = s;
    t.rotation(1, 1) = c;
    t.setTranslation(translation);
    return t;
}

phAabb box(const phVector4& lo, const phVector4& hi)
{
    phAabb b;
    b.min = lo;
    b.max = hi;
    return b;
}

TEST(Aabb, TransformByTakesAllEightCorners)
{
    // The unit cube [0,1]^3 turned 45 degrees about z spans x in
    // [-sqrt(1/2), sqrt(1/2)] and y in [0, sqrt(2)], then moves by (5, 0, -1).
    phAabb b = box({0, 0, 0}, {1, 1, 1});
    phAabbTransformBy(b, rotationAboutZ(phPi / 4, {5, 0, -1}));
    // Corner (0, 1) lands at x = -h, (1, 0) at x = +h and (1, 1) at y = 2h. Turning just the min
    // and max corners would put both at x = 0 and lose the width.
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(b.min.x, 5 - h, 1e-6f);
    EXPECT_NEAR(b.max.x, 5 + h, 1e-6f);
    EXPECT_NEAR(b.min.y, 0.0f, 1e-6f);
    EXPECT_NEAR(b.max.y, 2 * h, 1e-6f);
    EXPECT_FLOAT_EQ(b.min.z, -1.0f);
    EXPECT_FLOAT_EQ(b.max.z, 0.0f);
}

TEST(Aabb, TransformOfEmptyBoxStaysEmpty)
{
    for (float angle : {0.0f, 0.3f, phPi / 2}) {
        phAabb b;
        b.setEmpty();
        phAabbTransformBy(b, rotationAboutZ(angle, {1, 2, 3}));
        EXPECT_TRUE(b.isEmpty()) << angle;
        // Sorting the turned corners of an inverted box would make it a valid one, so the
        // inversion itself is checked too.
        EXPECT_GT(b.min.x, b.max.x) << angle;
    }
}

TEST(Ray, ConstructionFillsLengthDirectionAndBox)
{
    const phRay ray({1, 2, 3}, {4, -2, 3});
    EXPECT_FLOAT_EQ(ray.length, 5.0f);
    EXPECT_FLOAT_EQ(ray.direction.x, 0.6f);
    EXPECT_FLOAT_EQ(ray.direction.y, -0.8f);
    EXPECT_FLOAT_EQ(ray.direction.z, 0.0f);
    EXPECT_FLOAT_EQ(ray.box.min.x, 1.0f);
    EXPECT_FLOAT_EQ(ray.box.max.x, 4.0f);
    EXPECT_FLOAT_EQ(ray.box.min.y, -2.0f);
    EXPECT_FLOAT_EQ(ray.box.max.y, 2.0f);
    // The argument is a distance, not a fraction: 2.5 of 5 gives (1 + 2.5 * 0.6, 2 - 2.5 * 0.8) =
    // (2.5, 0).
    const phVector4 mid = ray.getPointAt(2.5f);
    EXPECT_FLOAT_EQ(mid.x, 2.5f);
    EXPECT_FLOAT_EQ(mid.y, 0.0f);

    // With no length to divide by, the direction must be zero; a NaN would fail the comparison
    // below.
    const phRay point({1, 1, 1}, {1, 1, 1});
    EXPECT_EQ(point.length, 0.0f);
    EXPECT_EQ(point.direction.x, 0.0f);
    EXPECT_EQ(point.box.min.x, 1.0f);
    EXPECT_EQ(point.box.max.x, 1.0f);
}

TEST(Ray, TransformConstructorMovesEndsAndTurnsDirection)
{
    // A mode other than automatic is passed in so that the check below can tell a reset from a
    // copy.
    phRay ray({1, 0, 0}, {3, 0, 0}, phRay::MODE_LONG_BVM);
    const phRay moved(ray, rotationAboutZ(phPi / 2, {0, 0, 10}));
    EXPECT_NEAR(moved.start.x, 0.0f, 1e-6f);
    EXPECT_NEAR(moved.start.y, 1.0f, 1e-6f);
    EXPECT_NEAR(moved.start.z, 10.0f, 1e-6f);
    EXPECT_NEAR(moved.end.y, 3.0f, 1e-6f);
    EXPECT_NEAR(moved.direction.x, 0.0f, 1e-6f);
    EXPECT_NEAR(moved.direction.y, 1.0f, 1e-6f);
    // Compared exactly, since a rigid move keeps the length and rounding in the moved ends must
    // not reach it.
    EXPECT_EQ(moved.length, 2.0f);
    EXPECT_EQ(moved.mode, phRay::MODE_AUTOMATIC);
    EXPECT_NEAR(moved.box.min.y, 1.0f, 1e-6f);
    EXPECT_NEAR(moved.box.max.y, 3.0f, 1e-6f);
}

TEST(RayBoxTest, HandPlacedRays)
{
    const phAabb unit = box({-1, -1, -1}, {1, 1, 1});
    struct Case {
        const char* name;
        phVector4 start, end;
        bool hit;
    };
    // In "misses the corner" the ray's bounding box overlaps the cube although its line, y = x +
    // 3, is already at y = 2 when x = -1, so comparing boxes alone would not pass.
    const Case cases[] = {
        {"through the middle", {-5, 0, 0}, {5, 0, 0}, true},
        {"stops short", {-5, 0, 0}, {-2, 0, 0}, false},
        {"starts inside", {0, 0, 0}, {0, 0, 3}, true},
        {"diagonal through a corner region", {-3, -3, -3}, {3, 3, 3}, true},
        {"parallel to x outside the y slab", {-5, 2, 0}, {5, 2, 0}, false},
        {"parallel to x just inside the y face", {-5, 0.99f, 0}, {5, 0.99f, 0}, true},
        {"passes beside", {-5, 3, 0}, {5, 2.5f, 0}, false},
        {"points away", {2, 0, 0}, {6, 0, 0}, false},
        {"zero length inside", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, true},
        {"zero length outside", {1.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, false},
        {"misses the corner", {-3, 0, 0}, {0, 3, 0}, false},
        {"would hit beyond its end", {-3, 0, 0}, {-1.5f, 0.2f, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(phRayBoxTest(phRay(c.start, c.end), unit), c.hit) << c.name;
}

// Exact answers in double precision: where the forward ray from start meets
// the box, and whether the segment itself does.
struct Interval {
    // Distances from the start along the direction; enter above leave means a miss.
    double enter, leave;
};

Interval rayInterval(const phRay& ray, const phAabb& b)
{
    // Entering at 0 at the earliest rules out boxes behind the start. The ray's end is ignored
    // here, so the caller compares enter with the length.
    Interval r{0.0, 1e300};
    for (int axis = 0; axis < 3; ++axis) {
        const double s = ray.start[axis], d = ray.direction[axis];
        const double lo = b.min[axis], hi = b.max[axis];
        // A parallel ray never crosses this slab's planes, so it either misses outright or the
        // axis sets no limit.
        if (d == 0.0) {
            if (s < lo || s > hi) return {1.0, 0.0};
            continue;
        }
        double t0 = (lo - s) / d, t1 = (hi - s) / d;
        // Going backwards meets the high side first: from 5 with direction -1, slab [1, 2] gives 4
        // and 3, swapped to 3 and 4.
        if (t0 > t1) std::swap(t0, t1);
        r.enter = std::max(r.enter, t0);
        r.leave = std::min(r.leave, t1);
    }
    return r;
}

TEST(RayBoxTest, RandomRaysAgreeWithExactSlabs)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> coord(-4.0f, 4.0f);
    std::uniform_real_distribution<float> size(0.1f, 2.0f);
    int hits = 0, misses = 0;
    for (int i = 0; i < 20000; ++i) {
        const phVector4 lo{coord(rng), coord(rng), coord(rng)};
        const phAabb b = box(lo, {lo.x + size(rng), lo.y + size(rng), lo.z + size(rng)});
        phVector4 start{coord(rng), coord(rng), coord(rng)};
        phVector4 end{coord(rng), coord(rng), coord(rng)};
        if (i % 4 == 0) end.y = start.y; // some rays lie parallel to an axis plane
        const phRay ray(start, end);
        const Interval forward = rayInterval(ray, b);
        const double slack = 1e-4;
        // Grazing rays within the slack count neither as hit nor miss, as float rounding may tip
        // them either way. Nor do rays that meet the box past their end, such as length 3 with
        // enter 5.
        const bool segmentHits = forward.enter <= forward.leave - slack && forward.enter < ray.length - slack;
        const bool rayMisses = forward.enter > forward.leave + slack;
        if (segmentHits) {
            ASSERT_TRUE(phRayBoxTest(ray, b)) << "case " << i;
            ++hits;
        } else if (rayMisses) {
            ASSERT_FALSE(phRayBoxTest(ray, b)) << "case " << i;
            ++misses;
        }
    }
    // Without these minimums the loop could pass having asserted almost nothing.
    EXPECT_GT(hits, 200);
    EXPECT_GT(misses, 500);
}

} // namespace
