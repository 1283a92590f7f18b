// The route table: waypoint names with and without their speed tokens,
// keys out of order, refused keys and overflow, the values worked out from
// the route's shape, wrapping order, the nearest point, and a level without
// waypoints.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/race/drivers/ai.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"

namespace {

constexpr float kPi = 3.14159265f;

struct RouteTest : ::testing::Test {
    void SetUp() override
    {
        Ai_FreeRoute();
        GameMode_SetCurrent(GameMode_SingleRace);
        Game_SetLapCount(3);
    }
    void TearDown() override
    {
        Ai_FreeRoute();
        GameMode_SetCurrent(GameMode_TimeTrial);
    }

    // A waypoint at (x, 0, z) whose forward points against the driving
    // direction `dir` (the route's axis is -forward).
    static AiRoutePoint* Add(float x, float z, GrV3d dir, float key, const std::string& name)
    {
        const GrV3d pos{x, 0.0f, z}, forward{-dir.x, -dir.y, -dir.z}, up{0.0f, 1.0f, 0.0f};
        return Ai_AddRoutePoint(&pos, &forward, &up, key, 0, name.c_str());
    }
    // n points on a circle of radius r, driven counter-clockwise seen from
    // above (x toward z), keys 1..n added in `order`.
    static void Ring(int n, float r, const std::vector<int>& order)
    {
        for (int k : order) {
            const float a = 2.0f * kPi * static_cast<float>(k - 1) / static_cast<float>(n);
            const GrV3d dir{-std::sin(a), 0.0f, std::cos(a)};
            Add(r * std::cos(a), r * std::sin(a), dir, static_cast<float>(k), "__Waypoint" + std::to_string(k));
        }
    }
};

TEST_F(RouteTest, NameTokensFourToSevenAndTheDefaultsFromTheShape)
{
    struct Case {
        const char* name;
        float halfWidth, brakeDistance, cornerSpeed, straightSpeed; // < 0: worked out
    };
    // Token 4 is twice the half width; values out of range are clamped.
    const Case cases[] = {
        {"__Waypoint1_8_20_0.6_0.9", 4.0f, 20.0f, 0.6f, 0.9f},
        {"__Waypoint2", 0.0f, -1.0f, -1.0f, -1.0f},
        {"__Waypoint3_6", 3.0f, -1.0f, -1.0f, -1.0f},
        {"__Waypoint4_2_5_0.01_7", 1.0f, 5.0f, 0.1f, 1.0f},
    };
    // A square of side 40, driven +x, +z, -x, -z.
    const GrV3d dirs[4] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}};
    const float xs[4] = {0, 40, 40, 0}, zs[4] = {0, 0, 40, 40};
    for (int i = 0; i < 4; ++i) ASSERT_NE(Add(xs[i], zs[i], dirs[i], float(i + 1), cases[i].name), nullptr);
    Ai_BuildRoute();
    const AiRouteTable* route = Ai_GetRoute();
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->countTimesLaps, 12u);
    int i = 0;
    for (const AiRoutePoint* p = Ai_GetFirstPoint(); p != nullptr; p = p->following, ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(p->halfWidth, c.halfWidth);
        // Each point's axis is the side it starts; the next side turns 90
        // degrees: d = axis . toFollowing = 1 (the point lies on a straight
        // into the corner ahead).
        EXPECT_NEAR(p->axis.x, dirs[i].x, 1e-6f);
        EXPECT_NEAR(p->followingDistance, 40.0f, 1e-4f);
        EXPECT_NEAR(p->lengthShare, 0.25f, 1e-6f);
        EXPECT_NEAR(p->lengthStart, 0.25f * float(i), 1e-6f);
        const float d = dirs[i].x * p->toFollowing.x + dirs[i].z * p->toFollowing.z;
        EXPECT_FLOAT_EQ(p->brakeDistance, c.brakeDistance >= 0 ? c.brakeDistance : (2.0f - (d + 1.0f)) * 20.0f);
        EXPECT_FLOAT_EQ(p->cornerSpeed, c.cornerSpeed >= 0 ? c.cornerSpeed : std::max(0.5f * (d + 1.0f), 0.1f));
        EXPECT_FLOAT_EQ(p->straightSpeed, c.straightSpeed >= 0 ? c.straightSpeed : std::min(40.0f * 0.1f, 1.0f));
        EXPECT_EQ(p->flags & 2u, 2u);
    }
    EXPECT_EQ(i, 4);
}

TEST_F(RouteTest, KeysOutOfOrderLinkInOrderAndTheEndsWrap)
{
    Ring(6, 50.0f, {4, 1, 6, 2, 5, 3});
    Ai_BuildRoute();
    ASSERT_EQ(Ai_GetPointCount(), 6);
    std::vector<float> keys;
    for (const AiRoutePoint* p = Ai_GetFirstPoint(); p != nullptr; p = p->following) keys.push_back(p->key);
    EXPECT_EQ(keys, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Ai_NextPoint(Ai_GetLastPoint()), Ai_GetFirstPoint());
    EXPECT_EQ(Ai_PreviousPoint(Ai_GetFirstPoint()), Ai_GetLastPoint());
    EXPECT_EQ(Ai_GetPointKey(Ai_NextPoint(Ai_GetFirstPoint())), 2.0f);
    EXPECT_EQ(Ai_RouteCountsLaps(), 1);
}

TEST_F(RouteTest, EqualKeysAndPointsPastTheTableAreRefused)
{
    Ring(4, 30.0f, {1, 2, 3, 4});
    const GrV3d at{0, 0, 0}, f{0, 0, 1}, up{0, 1, 0};
    EXPECT_EQ(Ai_AddRoutePoint(&at, &f, &up, 3.0f, 0, "__Waypoint3"), nullptr);
    EXPECT_EQ(Ai_GetPointCount(), 4);
    for (int k = 5; k <= AI_MAX_ROUTE_POINTS; ++k) ASSERT_NE(Ai_AddRoutePoint(&at, &f, &up, float(k), 0, "w"), nullptr);
    EXPECT_EQ(Ai_AddRoutePoint(&at, &f, &up, 1000.0f, 0, "one too many"), nullptr);
    EXPECT_EQ(Ai_GetPointCount(), AI_MAX_ROUTE_POINTS);
    // Every stored point is reachable from the first.
    int linked = 0;
    for (const AiRoutePoint* p = Ai_GetFirstPoint(); p != nullptr; p = p->following) ++linked;
    EXPECT_EQ(linked, AI_MAX_ROUTE_POINTS);
}

TEST_F(RouteTest, NearestPointIsTheOneWhoseApproachPassesNearestAndNotYetPassed)
{
    // Eight points on a ring of radius 40, driven counter-clockwise.
    Ring(8, 40.0f, {1, 2, 3, 4, 5, 6, 7, 8});
    Ai_BuildRoute();
    struct Case {
        const char* what;
        GrV3d at;
        float key;
    };
    const float r = 40.0f, a = 2.0f * kPi / 8.0f;
    const Case cases[] = {
        // Halfway from point 1 to 2, on the chord: point 2 is ahead.
        {"between 1 and 2", {r * (1 + std::cos(a)) / 2, 0, r * std::sin(a) / 2}, 2.0f},
        // Just short of point 5 (angle 180 degrees) on its approach.
        {"before 5", {-r + 1.0f, 0, 3.0f}, 5.0f},
        // Halfway from 8 back to 1: the first point is ahead.
        {"closing the lap", {r * (std::cos(7 * a) + 1) / 2, 0, r * std::sin(7 * a) / 2}, 1.0f},
    };
    for (const Case& c : cases) {
        const AiRoutePoint* p = Ai_NearestPoint(&c.at);
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(p->key, c.key) << c.what;
    }
}

// The share of a lap behind a kart grows evenly along the route: on a ring
// of equal stretches, halfway along the stretch into point k is
// (k - 0.5) / 8 of the lap (the stretch into the first point is the lap's
// first), and it never leaves 0..1 however far past a point the kart is.
TEST_F(RouteTest, TheLapFractionGrowsEvenlyAlongTheRoute)
{
    Ring(8, 40.0f, {1, 2, 3, 4, 5, 6, 7, 8});
    Ai_BuildRoute();
    const float r = 40.0f, a = 2.0f * kPi / 8.0f;
    auto chordMiddle = [r, a](int from) {
        const float a0 = a * static_cast<float>(from - 1), a1 = a0 + a;
        return GrV3d{r * (std::cos(a0) + std::cos(a1)) / 2, 0.0f, r * (std::sin(a0) + std::sin(a1)) / 2};
    };
    const AiRoutePoint* p = Ai_GetFirstPoint();
    for (int k = 1; k <= 8; ++k, p = Ai_NextPoint(p)) {
        // Halfway from point k - 1 (8 for the first point) into point k.
        const GrV3d at = chordMiddle(k == 1 ? 8 : k - 1);
        const float want = (static_cast<float>(k) - 0.5f) / 8.0f;
        EXPECT_NEAR(Ai_LapFraction(p, &at), want, 1e-3f) << "into point " << k;
    }
    const GrV3d farPast{1000.0f, 0.0f, 1000.0f}, farBefore{-1000.0f, 0.0f, -1000.0f};
    for (const GrV3d& at : {farPast, farBefore}) {
        const float f = Ai_LapFraction(Ai_GetLastPoint(), &at);
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 1.0f);
    }
    EXPECT_EQ(Ai_LapFraction(nullptr, &farPast), 0.0f);
}

TEST_F(RouteTest, WithoutWaypointsEveryQueryIsEmptyAndLapsDoNotCount)
{
    Ai_BuildRoute();
    const GrV3d at{1, 2, 3};
    EXPECT_EQ(Ai_GetRoute(), nullptr);
    EXPECT_EQ(Ai_NearestPoint(&at), nullptr);
    EXPECT_EQ(Ai_GetFirstPoint(), nullptr);
    EXPECT_EQ(Ai_NextPoint(nullptr), nullptr);
    EXPECT_EQ(Ai_GetPointCount(), 0);
    EXPECT_EQ(Ai_RouteCountsLaps(), 0);
    // Two points make no lap either.
    Ring(2, 10.0f, {1, 2});
    Ai_BuildRoute();
    EXPECT_EQ(Ai_RouteCountsLaps(), 0);
}

} // namespace
