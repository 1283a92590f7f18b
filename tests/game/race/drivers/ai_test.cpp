// The computer driver's rules as tables over hand-built routes and driver
// records: the racing line's avoidance, the catch-up timers of the default
// tuning, the throttle ramp, and the copy of the outputs into the kart's
// actions. Expected values are worked out from the rules by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/race/drivers/ai.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/karts/truck.h"

namespace {

constexpr float kTol = 1e-3f;

// A square loop of four points, driven along +z through (0, 0, 50):
// (0, 0, 0) -> (0, 0, 50) -> (50, 0, 50) -> (50, 0, 0); the second point
// is 8 wide (half width 4).
struct LineTest : ::testing::Test {
    void SetUp() override
    {
        Ai_FreeRoute();
        GameMode_SetCurrent(GameMode_SingleRace);
        Game_SetLapCount(3);
        Add({0, 0, 0}, {0, 0, 1}, 1, "__Waypoint1");
        point = Add({0, 0, 50}, {1, 0, 0}, 2, "__Waypoint2_8");
        Add({50, 0, 50}, {0, 0, -1}, 3, "__Waypoint3");
        Add({50, 0, 0}, {-1, 0, 0}, 4, "__Waypoint4");
        Ai_BuildRoute();
    }
    void TearDown() override
    {
        Ai_FreeRoute();
        GameMode_SetCurrent(GameMode_TimeTrial);
    }
    static AiRoutePoint* Add(GrV3d pos, GrV3d dir, float key, const std::string& name)
    {
        const GrV3d forward{-dir.x, -dir.y, -dir.z}, up{0, 1, 0};
        return Ai_AddRoutePoint(&pos, &forward, &up, key, 0, name.c_str());
    }
    AiRoutePoint* point = nullptr;
};

// The kart at (0, 0, 10) facing +z at 40 of a top speed of 80 heads for
// the second point. With a kart near, the target lies on the segment into
// the point 0.2 of the way (10 / (10 + 40)), 2 further on (z = 12), moved
// by 4 x the side offset o toward +x (the segment's right vector is -x):
// x = 4 o, where |o| = 1 - distance / 15 and the target goes to the side
// away from the other kart (a kart on the +x side gives o < 0).
TEST_F(LineTest, AvoidanceCases)
{
    struct Case {
        const char* what;
        bool other;
        GrV3d at;
        float speed;
        float avoid;
        GrV3d target;
    };
    const GrV3d pointPos{0, 0, 50};
    const float d5 = std::sqrt(26.0f), d10 = std::sqrt(100.25f);
    const Case cases[] = {
        {"no kart within 100", false, {}, 0, 0.0f, pointPos},
        {"nothing within 15", true, {0.5f, 0, 30}, 40, 0.0f, pointPos},
        {"right behind", true, {0, 0, 5}, 40, 0.0f, pointPos},
        {"behind to the side, 4 or farther", true, {3, 0, 6}, 40, 0.0f, pointPos},
        // Close ahead: a = 1 - distance / 8, o = 1 - distance / 15.
        {"close ahead, right", true, {1, 0, 15}, 40, 1.0f - d5 * 0.125f, {-4.0f * (1.0f - d5 / 15.0f), 0, 12}},
        {"close ahead, left", true, {-1, 0, 15}, 40, 1.0f - d5 * 0.125f, {4.0f * (1.0f - d5 / 15.0f), 0, 12}},
        // Ahead beyond 8 and slow (below a quarter of top speed): a = 0.5.
        {"slow ahead", true, {0.5f, 0, 20}, 10, 0.5f, {-4.0f * (1.0f - d10 / 15.0f), 0, 12}},
        // Ahead beyond 8 at speed: no avoid factor, the offset still applies.
        {"fast ahead", true, {0.5f, 0, 20}, 40, 0.0f, {-4.0f * (1.0f - d10 / 15.0f), 0, 12}},
        // Close ahead but up a slope (unit direction's y 3 / sqrt(34) > 0.25):
        // a = 0 and a quarter of the offset.
        {"close ahead, above", true, {1, 3, 15}, 40, 0.0f, {-(1.0f - std::sqrt(35.0f) / 15.0f), 0, 12}},
        // Beside past 20 degrees: a = 10 and half the offset.
        {"beside, right", true, {3, 0, 10}, 40, 10.0f, {-4.0f * 0.5f * (1.0f - 3.0f / 15.0f), 0, 12}},
        {"beside, left", true, {-3, 0, 10}, 40, 10.0f, {4.0f * 0.5f * (1.0f - 3.0f / 15.0f), 0, 12}},
        // Behind to the side but nearer than 4 still counts as beside.
        {"just behind, within 4",
         true,
         {3, 0, 8},
         40,
         10.0f,
         {-4.0f * 0.5f * (1.0f - std::sqrt(13.0f) / 15.0f), 0, 12}},
    };
    const GrV3d pos{0, 0, 10}, forward{0, 0, 1};
    for (const Case& c : cases) {
        const AiNeighbour other{c.at, c.speed};
        GrV3d target{};
        float offset = -9.0f;
        const float avoid =
            Ai_LineTarget(point, &pos, &forward, 40.0f, 80.0f, c.other ? &other : nullptr, &target, &offset);
        EXPECT_NEAR(avoid, c.avoid, kTol) << c.what;
        // The side offset the target was moved by (4 to a unit of offset).
        EXPECT_NEAR(4.0f * offset, c.target.x, kTol) << c.what;
        EXPECT_NEAR(target.x, c.target.x, kTol) << c.what;
        EXPECT_NEAR(target.y, c.target.y, kTol) << c.what;
        EXPECT_NEAR(target.z, c.target.z, kTol) << c.what;
    }
}

// Steering: sin of the flat angle to the target times the gain, positive
// to the left (-x for a kart facing +z), nothing inside 0.05.
TEST_F(LineTest, SteeringTowardTheTarget)
{
    struct Case {
        GrV3d target;
        float gain, steer;
    };
    const float s30 = 0.5f;
    const Case cases[] = {
        {{0, 0, 20}, 1.5f, 0.0f},
        {{-1, 0, 20}, 1.5f, 1.5f * 1.0f / std::sqrt(101.0f)},
        {{0.2f, 5, 20}, 2.5f, 0.0f}, // 0.02 off the axis: inside the dead zone
        {{-10.0f * s30 / std::sqrt(0.75f), 0, 20}, 1.5f, 1.5f * s30},
        {{10.0f * s30 / std::sqrt(0.75f), 0, 20}, 2.5f, -1.0f}, // 2.5 x 0.5 clamped
        {{-10, 0, 10}, 1.5f, 1.0f},                             // behind the side: clamped
    };
    const GrV3d pos{0, 0, 10}, forward{0, 0, 1};
    for (const Case& c : cases)
        EXPECT_NEAR(Ai_SteerToward(&pos, &forward, &c.target, c.gain), c.steer, kTol)
            << c.target.x << ", " << c.target.z << " gain " << c.gain;
}

// Backing away from a wall, the wheels turn against the forward steering
// (a reversing kart's nose swings the other way), so the nose comes round
// toward the target; with the target behind (more than 90 degrees off the
// nose) full lock to its side, left when straight behind.
TEST_F(LineTest, BackOffSteeringSwingsTheNoseTowardTheTarget)
{
    struct Case {
        const char* what;
        GrV3d target;
        float steer;
    };
    const Case cases[] = {
        {"on the nose", {0, 0, 20}, 0.0f},
        {"ahead, a little left", {-1, 0, 20}, -1.5f / std::sqrt(101.0f)},
        {"ahead, 30 degrees right", {10.0f * 0.5f / std::sqrt(0.75f), 0, 20}, 0.75f},
        {"abeam left", {-10, 0, 10}, -1.0f},
        {"behind, left", {-10, 0, 0}, -1.0f},
        {"behind, right", {10, 0, 0}, 1.0f},
        {"straight behind", {0, 0, -10}, -1.0f},
        {"behind, a little right", {0.5f, 0, -10}, 1.0f},
    };
    const GrV3d pos{0, 0, 10}, forward{0, 0, 1};
    for (const Case& c : cases) EXPECT_NEAR(Ai_BackOffSteer(&pos, &forward, &c.target, 1.5f), c.steer, kTol) << c.what;
    EXPECT_EQ(Ai_BackOffSteer(nullptr, &forward, &pos, 1.5f), 0.0f);
}

// The point the racing line steers at: 12 (or more) metres on along the
// route from the kart's place on the segment into the second point, on
// into the next segment where this one ends, moved 4 (the half width) to a
// unit of side offset toward the right vector's opposite (+x on the first
// segment, -z on the second, which runs along +x).
TEST_F(LineTest, LookaheadTargetAlongTheRoute)
{
    struct Case {
        const char* what;
        GrV3d at;
        float ahead, offset;
        GrV3d target;
    };
    const Case cases[] = {
        {"on the line", {0, 0, 10}, 12, 0, {0, 0, 22}},
        {"off to the side: from its place on the segment", {3, 0, 10}, 12, 0, {0, 0, 22}},
        {"behind the segment's start", {0, 0, -5}, 12, 0, {0, 0, 12}},
        {"past the point: on into the next segment", {0, 0, 10}, 45, 0, {5, 0, 50}},
        {"two segments on", {0, 0, 10}, 95, 0, {50, 0, 45}},
        {"half an offset", {0, 0, 10}, 12, 0.5f, {2, 0, 22}},
        {"a full offset on the next segment", {0, 0, 10}, 45, -1.0f, {5, 0, 54}},
    };
    for (const Case& c : cases) {
        GrV3d target{};
        Ai_LookaheadTarget(point, &c.at, c.ahead, c.offset, &target);
        EXPECT_NEAR(target.x, c.target.x, kTol) << c.what;
        EXPECT_NEAR(target.y, c.target.y, kTol) << c.what;
        EXPECT_NEAR(target.z, c.target.z, kTol) << c.what;
    }
}

// The bend at a point is the circle through it and its neighbours: the
// square loop's corner (0, 0, 50) lies on the circle through (0, 0, 0) and
// (50, 0, 50), radius 50 / sqrt(2); eight points round a circle of 40 each
// report 40; a point between two in line with it reports a straight. The
// corner speed is sqrt(6 x radius) metres per second in miles per hour.
TEST_F(LineTest, BendRadiusAndCornerSpeed)
{
    const float corner = 50.0f / std::sqrt(2.0f);
    EXPECT_NEAR(point->radius, corner, 1e-2f);
    EXPECT_NEAR(Ai_CornerSpeed(point), std::sqrt(6.0f * corner) / 0.44704f, 1e-2f);
    EXPECT_EQ(Ai_CornerSpeed(nullptr), 0.0f);

    Ai_FreeRoute();
    for (int i = 0; i < 8; ++i) {
        const float a = 6.2831853f * float(i) / 8.0f;
        Add({40.0f * std::cos(a), 0, 40.0f * std::sin(a)}, {-std::sin(a), 0, std::cos(a)}, float(i + 1), "__Waypoint");
    }
    Ai_BuildRoute();
    for (const AiRoutePoint* p = Ai_GetFirstPoint(); p != nullptr; p = p->following)
        EXPECT_NEAR(p->radius, 40.0f, 1e-2f) << p->key;

    Ai_FreeRoute();
    Add({0, 0, 0}, {0, 0, 1}, 1, "__Waypoint1");
    const AiRoutePoint* middle = Add({0, 0, 30}, {0, 0, 1}, 2, "__Waypoint2");
    Add({0, 0, 60}, {1, 0, 0}, 3, "__Waypoint3");
    Add({40, 0, 30}, {0, 0, -1}, 4, "__Waypoint4");
    Ai_BuildRoute();
    EXPECT_GE(middle->radius, 1.0e5f);
}

// The racing line's steering gain: 2.5 in the braking zone and 1.5 outside
// up to 12 miles per hour, falling as 12 / speed above.
TEST(AiRules, SteeringGainFallsWithSpeed)
{
    struct Case {
        int32_t brakingZone;
        float speed, gain;
    };
    const Case cases[] = {{0, 0, 1.5f}, {1, 10, 2.5f}, {0, 12, 1.5f}, {0, 24, 0.75f}, {1, 48, 0.625f}};
    for (const Case& c : cases)
        EXPECT_NEAR(Ai_SteerGain(c.brakingZone, c.speed), c.gain, kTol) << c.brakingZone << " at " << c.speed;
}

// The catch-up timers with the default tuning (p1..p6 = 10, 2, 0.2, 3,
// 0.25, -0.2) and a top speed of 80 on a 16-point route.
TEST(AiRules, CatchUpTimersOfTheDefaultTuning)
{
    struct Case {
        uint32_t flags;
        float gap, r;
        float time, bonus; // time 0: none started
    };
    const Case cases[] = {
        // Ahead: gap x (0.25 + 3 (r + 0.5)) seconds at -20% of top speed.
        {3, 4, 0.0f, 4 * (0.25f + 3 * 0.5f), -16},
        {3, 1, 0.5f, 1 * (0.25f + 3 * 1.0f), -16},
        {3, 12, -0.5f, 10 * 0.25f, -16}, // the gap counts 10 at most
        // Behind: |gap| x (2 + 10 (r + 0.5)) seconds at +20%.
        {3, -3, 0.5f, 3 * (2 + 10 * 1.0f), 16},
        {3, -40, -0.5f, 10 * 2.0f, 16},
        // Level with player 0, the wrap's count - 1, or the flag off.
        {3, 0, 0.0f, 0, 0},
        {3, 15, 0.0f, 0, 0},
        {2, 4, 0.0f, 0, 0},
        {1, -3, 0.0f, 0, 0},
        {0, -3, 0.0f, 0, 0},
        {1, 4, 0.0f, 4 * (0.25f + 3 * 0.5f), -16},
        {2, -3, 0.0f, 3 * (2 + 10 * 0.5f), 16},
    };
    for (const Case& c : cases) {
        AiDriver d{};
        const float tuning[6] = {10.0f, 2.0f, 0.2f, 3.0f, 0.25f, -0.2f};
        std::copy(tuning, tuning + 6, d.tuning);
        d.catchUpFlags = c.flags;
        Ai_StartCatchUp(&d, c.gap, 16, 80.0f, c.r);
        EXPECT_NEAR(d.catchUpTime, c.time, kTol) << "flags " << c.flags << " gap " << c.gap << " r " << c.r;
        EXPECT_NEAR(d.catchUpBonus, c.bonus, kTol) << "flags " << c.flags << " gap " << c.gap;
    }
}

// The throttle: braking ramps up by 0.2 a second, capped at m^2 with m = 1
// - distance before the point / 150 (0.05 past 150); speeding up releases
// the brake and opens the throttle by 0.5 a second, and by the avoid
// factor when it is above 1.
TEST(AiRules, ThrottleRamp)
{
    struct Case {
        const char* what;
        float pastPoint, ramp, throttle, target, speed, avoid;
        float rampAfter, throttleAfter;
        uint32_t braking;
    };
    const float dt = 0.1f;
    const Case cases[] = {
        {"brake near the point", -30, 0.5f, 0.5f, 20, 40, 0, 0.52f, 0.52f, 1},
        {"brake capped at m^2", -30, 0.63f, 0.63f, 20, 40, 0, 0.64f, 0.64f, 1},
        {"brake far out", -200, 0, -0.8f, 20, 40, 0, 0.0025f, 0.0025f, 1},
        {"brake past the point", 10, 0.99f, 0.99f, 20, 40, 0, 1.0f, 1.0f, 1},
        {"speed up", -30, 0.3f, -0.3f, 60, 40, 0, 0, -0.35f, 0},
        {"speed up from braking", -30, 0.3f, 0.3f, 60, 40, 0, 0, 0.25f, 0},
        {"speed up past a kart", -30, 0, -0.3f, 60, 40, 10, 0, -1.0f, 0},
        {"avoid factor 1 adds nothing", -30, 0, -0.3f, 60, 40, 1, 0, -0.35f, 0},
        {"at speed", -30, 0.3f, -0.6f, 40, 40, 0, 0.3f, 0, 7},
    };
    for (const Case& c : cases) {
        AiDriver d{};
        d.pastPoint = c.pastPoint;
        d.throttleRamp = c.ramp;
        d.throttle = c.throttle;
        uint32_t braking = 7;
        Ai_Throttle(&d, c.target, c.speed, c.avoid, dt, &braking);
        EXPECT_NEAR(d.throttleRamp, c.rampAfter, kTol) << c.what;
        EXPECT_NEAR(d.throttle, c.throttleAfter, kTol) << c.what;
        EXPECT_EQ(braking, c.braking) << c.what;
    }
}

// Seek target choice by the two thresholds on one draw r: humans below
// 0.3, the nearest kart in the 90-degree view cone below 0.7, else any kart
// still running; exploded karts are never chosen.
TEST(AiRules, SeekTargetChoiceByThresholds)
{
    AiAttackData attack{};
    attack.humanThreshold = 0.3f;
    attack.nearestThreshold = 0.7f;
    attack.viewCos = std::cos(45.0f / 57.29578f);
    // The kart at the origin facing +z.
    const AiSeekCandidate field[] = {
        {nullptr, {0, 0, 30}, 0, 0},  // 0: ahead, far
        {nullptr, {5, 0, 10}, 1, 0},  // 1: a human ahead, nearer (inside the cone)
        {nullptr, {-20, 0, 5}, 0, 0}, // 2: off to the side, outside the cone
        {nullptr, {0, 0, 8}, 0, 1},   // 3: nearest ahead but exploded
        {nullptr, {0, 0, -6}, 1, 0},  // 4: a human behind
    };
    const AiSeekCandidate behindOnly[] = {
        {nullptr, {0, 0, -10}, 0, 0}, {nullptr, {3, 0, -4}, 1, 1}, // the only human, exploded
    };
    struct Case {
        const char* what;
        const AiSeekCandidate* candidates;
        int32_t count;
        float r;
        uint32_t draw;
        int32_t pick;
    };
    const Case cases[] = {
        {"humans from the first: the last met", field, 5, 0.1f, 0, 4},
        {"humans from the third: the last met", field, 5, 0.29f, 2, 1},
        {"nearest in view", field, 5, 0.3f, 0, 1},
        {"nearest in view, any draw", field, 5, 0.69f, 7, 1},
        {"any kart running: first", field, 5, 0.7f, 0, 0},
        {"any kart running: fourth skips the exploded", field, 5, 0.95f, 3, 4},
        {"any kart running: the draw wraps", field, 5, 0.95f, 5, 1},
        {"no human running", behindOnly, 2, 0.1f, 0, -1},
        {"nothing in view", behindOnly, 2, 0.5f, 0, -1},
        {"the one still running", behindOnly, 2, 0.9f, 1, 0},
        {"no karts", field, 0, 0.9f, 0, -1},
    };
    const GrV3d pos{0, 0, 0}, forward{0, 0, 1};
    for (const Case& c : cases)
        EXPECT_EQ(Ai_PickSeekTarget(&attack, &pos, &forward, c.candidates, c.count, c.r, c.draw), c.pick) << c.what;
}

// Without a vehicle configuration a driver attacks nothing by choice: both
// thresholds 0, a view cone of 0 degrees, turn sharpness 1.
TEST(AiRules, AttackValuesWithoutAConfiguration)
{
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        AiDriver d{};
        d.attack = {5, 5, 5, 5, 5, 5};
        Ai_ReadVehicleData(&d, name);
        EXPECT_EQ(d.attack.focusDuration, 0.0f);
        EXPECT_EQ(d.attack.bestRadius, 0.0f);
        EXPECT_EQ(d.attack.turnSharpness, 1.0f);
        EXPECT_EQ(d.attack.viewCos, 1.0f);
        EXPECT_EQ(d.attack.humanThreshold, 0.0f);
        EXPECT_EQ(d.attack.nearestThreshold, 0.0f);
    }
}

// Steering in the seek modes: the turn sharpness scales the sine of the
// flat angle to the target; backing off negates both outputs.
TEST(AiRules, SeekSteeringAndBackingOff)
{
    struct Case {
        GrV3d target;
        float sharpness, reverseTime;
        float steer, throttle;
    };
    const float s20 = std::sin(20.0f / 57.29578f), c20 = std::cos(20.0f / 57.29578f);
    const Case cases[] = {
        {{-s20 * 10, 0, c20 * 10}, 1.5f, 0, 1.5f * s20, -1},
        {{s20 * 10, 3, c20 * 10}, 1.0f, 0, -s20, -1},
        {{s20 * 10, 0, c20 * 10}, 1.0f, 1.5f, s20, 1},
        {{0.2f, 0, 10}, 1.5f, 0, 0, -1}, // inside the dead zone
        {{-10, 0, 0}, 3.0f, 0, 1, -1},   // clamped
        {{0, 0, 0}, 1.0f, 0, 0, 0},      // the kart's own position: no target
        {{0, 0, 0}, 1.0f, 2.0f, 0, 0},
    };
    const GrV3d pos{0, 0, 0}, forward{0, 0, 1};
    for (const Case& c : cases) {
        AiDriver d{};
        d.target = c.target;
        d.attack.turnSharpness = c.sharpness;
        d.reverseTime = c.reverseTime;
        Ai_SteerToTarget(&d, &pos, &forward);
        EXPECT_NEAR(d.steer, c.steer, kTol) << c.target.x << ", " << c.target.z << " reverse " << c.reverseTime;
        EXPECT_NEAR(d.throttle, c.throttle, kTol) << c.target.x << ", " << c.target.z;
    }
}

// Scripted random numbers; past the script every draw is 1 (no choice).
struct Draws {
    std::vector<uint32_t> values;
    size_t next = 0;
    static uint32_t Next(void* data)
    {
        auto* d = static_cast<Draws*>(data);
        return d->next < d->values.size() ? d->values[d->next++] : 1u;
    }
};

// Weapon choice for a kart at the origin facing +z, the other karts far
// ahead (250, out of range), beside, ahead and behind in that order.
TEST(AiRules, WeaponChoiceAheadAndBehind)
{
    const GrV3d others[] = {{0, 0, 250}, {50, 0, 0}, {0, 0, 50}, {3, 0, -30}};
    struct Case {
        const char* what;
        uint32_t ready[3];
        std::vector<uint32_t> draws;
        int32_t slot;
        size_t used; // draws taken
    };
    const Case cases[] = {
        {"ahead: slot 1 one time in 500", {1, 1, 1}, {1000}, 1, 1},
        {"ahead: else slot 0 one time in 8", {1, 1, 1}, {7, 16}, 0, 2},
        {"ahead: slot 1 not ready draws once", {1, 0, 1}, {24}, 0, 1},
        {"behind: slot 2 one time in 500", {1, 1, 1}, {1, 3, 500}, 2, 3},
        {"behind: slot 2 not ready", {1, 1, 0}, {1, 3}, -1, 2},
        {"nothing drawn right", {1, 1, 1}, {}, -1, 3},
    };
    const GrV3d pos{0, 0, 0}, forward{0, 0, 1};
    for (const Case& c : cases) {
        Draws d{c.draws};
        EXPECT_EQ(Ai_ChooseWeapon(&pos, &forward, others, 4, c.ready, &Draws::Next, &d), c.slot) << c.what;
        EXPECT_EQ(d.next, std::min(c.used, c.draws.size())) << c.what;
    }
}

// Attack boxes in the kart's frame, tried box by box: box 0 just ahead,
// box 1 ahead and to the right (+x for a kart facing +z).
TEST(AiRules, AttackBoxesInTheKartsFrame)
{
    const GrV3d offsets[] = {{0, 0, 2}, {2, 0, 4}};
    const GrV3d sizes[] = {{2, 2, 2}, {2, 2, 4}};
    const AiSeekCandidate karts[] = {
        {nullptr, {0, 0, 2}, 0, 1},          // 0: inside box 0 but exploded
        {nullptr, {2.5f, 0, 5}, 0, 0},       // 1: inside box 1
        {nullptr, {0.5f, 0.5f, 1.5f}, 0, 0}, // 2: inside box 0
        {nullptr, {2, 0, 0.5f}, 0, 0},       // 3: ahead of a kart facing +x
    };
    const GrV3d facingZ[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const GrV3d facingX[3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    struct Case {
        const char* what;
        const GrV3d* axes;
        int32_t first, count; // the karts tried
        int32_t box, kart;
    };
    const Case cases[] = {
        {"box 0 first", facingZ, 0, 3, 0, 2},
        {"box 1 when box 0 holds only an exploded kart", facingZ, 0, 2, 1, 1},
        {"nothing inside", facingZ, 3, 1, -1, -1},
        {"the boxes turn with the kart", facingX, 3, 1, 0, 3},
    };
    const GrV3d pos{0, 0, 0};
    for (const Case& c : cases) {
        int32_t kart = -1;
        EXPECT_EQ(Ai_FindAttack(&pos, c.axes, offsets, sizes, 2, karts + c.first, c.count, &kart), c.box) << c.what;
        if (c.box >= 0) {
            EXPECT_EQ(c.first + kart, c.kart) << c.what;
        }
    }
}

// An attack waits out its reaction time, is handed over once, and holds
// further attacks until the hold has passed.
TEST(AiRules, AttackReactionAndHold)
{
    AiDriver d{};
    Ai_StartAttack(&d, 2, 0.6f, 1.0f, 0.8f, 0.5f, 0.25f);
    EXPECT_NEAR(d.reactionTime, 0.3f, kTol);
    EXPECT_NEAR(d.attackHold, 0.8f + 0.25f + 0.3f, kTol);
    EXPECT_EQ(Ai_GetWeaponRequest(&d), 0u); // reacting
    EXPECT_EQ(Ai_AttackTimers(&d, 0.2f), 0);
    EXPECT_EQ(Ai_GetWeaponRequest(&d), 0u);
    EXPECT_EQ(Ai_AttackTimers(&d, 0.2f), 0); // reaction over, the request pending
    EXPECT_EQ(Ai_GetWeaponRequest(&d), 2u);
    AiActionValues v;
    Ai_GetActionValues(&d, TruckAnim_None, &v);
    EXPECT_EQ(v.melee[1], 1.0f);
    Ai_GetActionValues(&d, TruckAnim_None, &v);
    EXPECT_EQ(v.melee[1], 0.0f);             // handed over once
    EXPECT_EQ(Ai_AttackTimers(&d, 0.5f), 0); // 0.45 of the hold left
    EXPECT_EQ(Ai_AttackTimers(&d, 0.5f), 1);
    EXPECT_EQ(d.attackHold, 0.0f);
}

// The copy of the outputs into the kart's actions.
TEST(AiRules, CopyIntoTheActions)
{
    struct Case {
        const char* what;
        uint32_t anim;
        float steer, throttle;
        uint32_t brake, request;
        float reaction;
        AiActionValues want;
        uint32_t requestAfter;
    };
    const Case cases[] = {
        {"left, forward", TruckAnim_None, 0.4f, -0.7f, 0, 0, 0, {0.4f, 0, 0.7f, 0, 0, {0, 0, 0}, 0}, 0},
        {"right, reverse", TruckAnim_Steer, -0.3f, 0.2f, 0, 0, 0, {0, 0.3f, 0, 0.2f, 0, {0, 0, 0}, 0}, 0},
        {"brake on", TruckAnim_None, 0, 0, 1, 0, 0, {0, 0, 0, 0, 1, {0, 0, 0}, 0}, 0},
        {"exploding", TruckAnim_Explode, 0.5f, -1, 0, 0, 0, {0, 0, 0, 0, 1, {0, 0, 0}, 0}, 0},
        {"small fall", TruckAnim_FallSmall, -0.5f, -1, 0, 0, 0, {0, 0, 0, 0, 1, {0, 0, 0}, 0}, 0},
        {"large fall", TruckAnim_FallLarge, 0.5f, 1, 0, 0, 0, {0, 0, 0, 0, 1, {0, 0, 0}, 0}, 0},
        {"penalty", TruckAnim_Penalty, 0.5f, -1, 0, 0, 0, {0, 0, 0, 0, 1, {0, 0, 0}, 0}, 0},
        {"hit drives on", TruckAnim_Hit, 0.5f, -1, 0, 0, 0, {0.5f, 0, 1, 0, 0, {0, 0, 0}, 0}, 0},
        {"melee 1", TruckAnim_None, 0, -1, 0, 1, 0, {0, 0, 1, 0, 0, {1, 0, 0}, 0}, 0},
        {"melee 2", TruckAnim_None, 0, -1, 0, 2, 0, {0, 0, 1, 0, 0, {0, 1, 0}, 0}, 0},
        {"melee 3 while exploding", TruckAnim_Explode, 0, -1, 0, 3, 0, {0, 0, 0, 0, 1, {0, 0, 1}, 0}, 0},
        {"melee held back by the reaction time", TruckAnim_None, 0, -1, 0, 2, 0.3f, {0, 0, 1, 0, 0, {0, 0, 0}, 0}, 2},
    };
    for (const Case& c : cases) {
        AiDriver d{};
        d.steer = c.steer;
        d.throttle = c.throttle;
        d.brake = c.brake;
        d.weaponRequest = c.request;
        d.reactionTime = c.reaction;
        AiActionValues v;
        Ai_GetActionValues(&d, c.anim, &v);
        EXPECT_FLOAT_EQ(v.turnLeft, c.want.turnLeft) << c.what;
        EXPECT_FLOAT_EQ(v.turnRight, c.want.turnRight) << c.what;
        EXPECT_FLOAT_EQ(v.accelerate, c.want.accelerate) << c.what;
        EXPECT_FLOAT_EQ(v.reverse, c.want.reverse) << c.what;
        EXPECT_FLOAT_EQ(v.handbrake, c.want.handbrake) << c.what;
        for (int m = 0; m < 3; ++m) EXPECT_FLOAT_EQ(v.melee[m], c.want.melee[m]) << c.what << " melee " << m + 1;
        EXPECT_EQ(d.weaponRequest, c.requestAfter) << c.what;
    }
}

} // namespace

// The respawn place around a route point at (10, 2, 20) with a reset radius
// of 5: the first draw (x, then z) when no kart stands within 4 of it; a
// draw next to a kart is drawn again; with every draw taken, the draw
// farthest from its nearest kart. Draws come from a scripted list (each
// pair repeats once the list runs out).
TEST(AiRules, RespawnPlaceKeepsClearOfOtherKarts)
{
    struct Script {
        std::vector<float> values;
        size_t next = 0;
    };
    struct Case {
        const char* what;
        std::vector<float> draws;
        std::vector<GrV3d> others;
        GrV3d expected;
    };
    const GrV3d centre{10, 2, 20};
    const Case cases[] = {
        {"no other kart: the first draw", {0.5f, -0.2f}, {}, {12.5f, 2, 19}},
        {"karts farther than 4: the first draw", {0.5f, -0.2f}, {{16.5f, 0, 19}, {12.5f, 0, 23.1f}}, {12.5f, 2, 19}},
        {"a kart on the first draw: the second", {0.5f, -0.2f, -0.8f, 0.6f}, {{12, 0, 19.5f}}, {6, 2, 23}},
        {"a kart 3.9 from the first draw (flat): the second",
         {0.5f, -0.2f, -0.8f, 0.6f},
         {{12.5f, 40, 22.9f}},
         {6, 2, 23}},
        // Two draws repeat: (12.5, 19) is 1 from the kart at (13.5, 19),
        // (6, 23) is 3 from the kart at (6, 20): the latter is kept.
        {"every draw taken: the farthest from its nearest kart",
         {0.5f, -0.2f, -0.8f, 0.6f},
         {{13.5f, 0, 19}, {6, 0, 20}},
         {6, 2, 23}},
    };
    for (const Case& c : cases) {
        Script script{c.draws};
        const GrV3d got = Ai_RespawnPlace(
            &centre, 5.0f, c.others.data(), static_cast<int32_t>(c.others.size()),
            [](void* data) {
                auto* s = static_cast<Script*>(data);
                return s->values[s->next++ % s->values.size()];
            },
            &script);
        EXPECT_NEAR(got.x, c.expected.x, kTol) << c.what;
        EXPECT_NEAR(got.y, c.expected.y, kTol) << c.what;
        EXPECT_NEAR(got.z, c.expected.z, kTol) << c.what;
    }
}

// The kart in the path of a kart at (0, 0, 0) facing +z, looked for 25
// ahead: centres within 1.6 of the line count, heading within 60 degrees of
// +z (a kart across the path or facing back is none to follow), the
// nearest wins, and its speed counts along +z.
TEST(AiRules, KartInThePathAhead)
{
    struct Case {
        const char* what;
        std::vector<AiPathKart> karts;
        int32_t index;
        float ahead, speedAlong;
    };
    const GrV3d z{0, 0, 1}, x{1, 0, 0}, back{0, 0, -1};
    const GrV3d diagonal{std::sqrt(0.5f), 0, std::sqrt(0.5f)};
    const Case cases[] = {
        {"none", {}, -1, 0, 0},
        {"straight ahead", {{{0, 0, 10}, z, 30}}, 0, 10, 30},
        {"ahead, 1.5 to the side, above", {{{1.5f, 4, 10}, z, 30}}, 0, 10, 30},
        {"ahead, 1.7 to the side", {{{-1.7f, 0, 10}, z, 30}}, -1, 0, 0},
        {"beyond 25", {{{0, 0, 26}, z, 30}}, -1, 0, 0},
        {"behind", {{{0, 0, -3}, z, 30}}, -1, 0, 0},
        {"the nearer of two", {{{0, 0, 12}, z, 30}, {{0.5f, 0, 6}, diagonal, 20}}, 1, 6, 20 * std::sqrt(0.5f)},
        {"across the path", {{{0, 0, 5}, x, 20}}, -1, 0, 0},
        {"facing back", {{{0, 0, 5}, back, 20}}, -1, 0, 0},
        {"one across nearer than one the same way", {{{0, 0, 5}, x, 20}, {{0, 0, 9}, z, 15}}, 1, 9, 15},
        {"just within 60 degrees", {{{0, 0, 7}, {std::sqrt(0.74f), 0, 0.51f}, 20}}, 0, 7, 20 * 0.51f},
    };
    const GrV3d pos{0, 0, 0};
    for (const Case& c : cases) {
        float ahead = -1.0f, along = -1.0f;
        const int32_t got =
            Ai_PathAhead(&pos, &z, c.karts.data(), static_cast<int32_t>(c.karts.size()), 25.0f, &ahead, &along);
        EXPECT_EQ(got, c.index) << c.what;
        if (got < 0 || c.index < 0) continue;
        EXPECT_NEAR(ahead, c.ahead, kTol) << c.what;
        EXPECT_NEAR(along, c.speedAlong, kTol) << c.what;
    }
}

// The speed a driver may hold behind a kart: the leader's own at 3 m (the
// karts' length and a metre) or nearer; farther, the leader's plus the
// speed braked away over the rest at 5 m/s^2: v^2 = 2 x 5 x gap, 10 m/s
// (22.37 mph) over a 10 m gap.
TEST(AiRules, FollowingSpeedBehindAKart)
{
    struct Case {
        float ahead, leader, expected;
    };
    const float tenMetresPerSecond = 10.0f / 0.44704f;
    const Case cases[] = {
        {1.0f, 12.0f, 12.0f},
        {3.0f, 12.0f, 12.0f},
        {13.0f, 12.0f, 12.0f + tenMetresPerSecond},
        {13.0f, 0.0f, tenMetresPerSecond},
        {3.4f, 0.0f, 2.0f / 0.44704f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Ai_FollowSpeed(c.ahead, c.leader), c.expected, 1e-2f) << c.ahead << " m behind " << c.leader;
}
