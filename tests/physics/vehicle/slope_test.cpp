// The kart on sloped and banked ground: its suspension damps roll and pitch
// as it damps heave, and driven straight with its wheels straight across
// side slopes and into a banked turn like the demo oval's it keeps its
// heading, its wheels and its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vehicle_fixture.h"

using namespace vehicle_test;

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegrees = kPi / 180.0f;

// Centre-of-mass height above the ground at rest for gravity g along the
// suspension axis.
float RestingHeight(const KartConfig& c, float g)
{
    return -c.hardpointHeight + c.restLength + c.radius - g / (4.0f * c.strength);
}

// A right turn of radius 45 m about the origin, entered from the straight
// x = -45 along +z, banked up to 12 degrees over its first 30 degrees of
// arc with the inner edge kept at height 0 and the outer edge raised: the
// demo oval's first turn, continued past its edges.
float OvalTurnHeight(float x, float z)
{
    const float radius = 45.0f, width = 14.0f, bank = 12.0f * kDegrees, ramp = kPi / 6.0f;
    if (z <= 0.0f) return 0.0f;
    const float phi = std::atan2(z, -x);
    const float b = bank * std::clamp(phi / ramp, 0.0f, 1.0f);
    const float inward = radius - std::sqrt(x * x + z * z);
    return 0.5f * width * std::sin(b) - inward * std::tan(b);
}

// What a straight run measured once the kart had settled.
struct StraightRun {
    float heading = 0.0f;    // change of the flat heading, degrees, + towards +x
    float maxYawRate = 0.0f; // about the chassis up axis, degrees per second
    float drift = 0.0f;      // mean velocity towards -x (down the slopes, out of the turn), m/s
    float contact = 0.0f;    // share of wheel samples in contact
};

// The demo kart, its wheels straight, put down level with the ground at
// (x, z) rolled by `bank` (left side up) and moving at `speed` along +z,
// its pedal held in proportion to the speed it is short of, until its
// centre of mass passes `endZ`.  Steps of 1/60 s as the race takes them.
StraightRun DriveStraight(phVehicleWorldQuery& query, float groundY, float bank, float x, float z, float endZ,
                          float speed)
{
    KartWorld w;
    const KartConfig c = DemoKartConfig();
    w.damperParams.collisionSpinDamping = 0.5f;
    w.damperParams.collisionThreshold = 2.0f;
    const phVector4 up{-std::sin(bank), std::cos(bank), 0.0f};
    const phVector4 at = phVector4{x, groundY, z} + up * RestingHeight(c, kG - c.extraGravity.y);
    EXPECT_TRUE(w.build(c, at, &query, 0.1f));
    w.chassis->setPositionAndRotation(at, phQuaternion(bank, phVector4{0.0f, 0.0f, 1.0f}));
    w.chassis->linearVelocity = {0.0f, 0.0f, speed};

    StraightRun r;
    float startHeading = 0.0f;
    double drift = 0.0, contacts = 0.0;
    int samples = 0;
    const float settle = 1.0f, dt = 1.0f / 60.0f;
    for (float t = 0.0f; w.chassis->centreOfMass.z < endZ && t < 30.0f; t += dt) {
        const phVector4 forward = w.chassis->transform.rotation.multiplyVector(phVector4{0.0f, 0.0f, 1.0f});
        w.input().pedalAxis = std::clamp(-(speed - phDot(forward, w.chassis->linearVelocity)) * 0.5f, -1.0f, 1.0f);
        w.frame(dt);
        if (t < settle) continue;
        const phVector4 f = w.chassis->transform.rotation.multiplyVector(phVector4{0.0f, 0.0f, 1.0f});
        const phVector4 u = w.chassis->transform.rotation.multiplyVector(phVector4{0.0f, 1.0f, 0.0f});
        const float heading = std::atan2(f.x, f.z) / kDegrees;
        if (samples == 0) startHeading = heading;
        r.heading = heading - startHeading;
        r.maxYawRate = std::max(r.maxYawRate, std::fabs(phDot(w.chassis->angularVelocity, u)) / kDegrees);
        drift -= w.chassis->linearVelocity.x;
        for (const phVehicleWheelInfo& wheel : w.vehicle->wheels->info) contacts += wheel.inContact;
        ++samples;
    }
    EXPECT_GE(w.chassis->centreOfMass.z, endZ) << "the kart stopped short";
    r.drift = samples ? float(drift / samples) : 0.0f;
    r.contact = samples ? float(contacts / (4.0 * samples)) : 0.0f;
    return r;
}

} // namespace

// A kart at rest on level ground set spinning about its forward axis (roll)
// or its right axis (pitch), with no spin damper: the wheels' dampers take
// the spin out as they take out a bounce.  Each wheel's damper carries
// damping x static compression x mass = 120 x 0.049 x 200 = 1177 N s/m at
// 0.6 m (roll) or 0.8 m (pitch) from the centre of mass, so the spin falls
// at about 4 c r^2 / (2 I) = 4.2 (roll) and 7.5 (pitch) per second: within
// a second it is all but gone.  A damper that measured the stroke without
// the spin's share would leave it ringing at full size.
TEST(KartOnPlane, SuspensionDampsRollAndPitchAsWellAsHeave)
{
    struct Case {
        const char* what;
        phVector4 spin;     // initial angular velocity, rad/s
        phVector4 velocity; // initial linear velocity, m/s
    };
    const Case cases[] = {
        {"heave", {}, {0.0f, 0.3f, 0.0f}},
        {"roll", {0.0f, 0.0f, 0.4f}, {}},
        {"pitch", {0.4f, 0.0f, 0.0f}, {}},
        {"roll and pitch", {0.3f, 0.0f, 0.3f}, {}},
    };
    for (const Case& k : cases) {
        KartWorld w;
        w.addGroundPlane();
        const KartConfig c;
        ASSERT_TRUE(w.build(c, {0.0f, RestingHeight(c, kG), 0.0f}));
        w.chassis->angularVelocity = k.spin;
        w.chassis->linearVelocity = k.velocity;
        const float spin0 = phLength(k.spin), heave0 = k.velocity.y;
        bool allDown = true;
        w.run(1.0, [&] {
            for (const phVehicleWheelInfo& wheel : w.vehicle->wheels->info) allDown = allDown && wheel.inContact;
        });
        EXPECT_TRUE(allDown) << k.what;
        EXPECT_LT(phLength(w.chassis->angularVelocity), 0.03f * spin0 + 1e-4f) << k.what;
        EXPECT_LT(std::fabs(w.chassis->linearVelocity.y), 0.03f * heave0 + 0.01f) << k.what;
        w.run(1.0);
        EXPECT_NEAR(w.chassis->centreOfMass.y, RestingHeight(c, kG), 0.003f) << k.what;
    }
}

// The demo kart driven straight, wheels straight, at a held speed: on level
// ground and on side slopes of 10 to 20 degrees its tyres hold it, so it
// neither turns nor slides down (on a plane every point is alike, and both
// axles grip); into the banked turn it rides the rising outer half of the
// road with every wheel on it most of the time and its heading within a few
// degrees, as the peer's raycast vehicle does on the same ground (bench
// vehicle_slope: heading changes of +1.2 to +1.6 degrees, yaw rates of 3
// to 5 degrees a second, 79 to 99 percent of wheel samples in contact).
// With roll and pitch left undamped the kart rocked off its wheels on the
// twisting road and slewed 7 to 12 degrees outward at 60 degrees a second.
TEST(KartOnSlope, DrivenStraightKeepsItsHeadingOnSideSlopesAndIntoABankedTurn)
{
    struct Case {
        const char* ground;
        float slope; // degrees, left side up (0: the turn)
        float speed; // m/s
        float minContact;
    };
    const Case cases[] = {
        {"level", 0.0f, 10.0f, 1.0f},        {"side slope", 10.0f, 10.0f, 1.0f}, {"side slope", 10.0f, 20.0f, 1.0f},
        {"side slope", 15.0f, 15.0f, 1.0f},  {"side slope", 20.0f, 10.0f, 1.0f}, {"side slope", 20.0f, 20.0f, 1.0f},
        {"banked turn", 0.0f, 10.0f, 0.95f}, {"banked turn", 0.0f, 17.0f, 0.9f}, {"banked turn", 0.0f, 25.0f, 0.75f},
    };
    for (const Case& k : cases) {
        const bool turn = std::string(k.ground) == "banked turn";
        const float a = k.slope * kDegrees;
        HeightQuery plane([a](float x, float) { return x * std::tan(a); });
        HeightQuery oval(OvalTurnHeight);
        const StraightRun r = turn ? DriveStraight(oval, 0.0f, 0.0f, -45.0f, -20.0f, 40.0f, k.speed)
                                   : DriveStraight(plane, 0.0f, a, 0.0f, 0.0f, 120.0f, k.speed);
        std::printf("%s %.0f deg at %.0f m/s: heading %+.2f deg, yaw rate up to %.2f deg/s, drift %+.3f m/s, "
                    "contact %.1f%%\n",
                    k.ground, double(k.slope), double(k.speed), double(r.heading), double(r.maxYawRate),
                    double(r.drift), 100.0 * double(r.contact));
        EXPECT_GE(r.contact, k.minContact) << k.ground << " " << k.slope << " at " << k.speed;
        if (turn) {
            EXPECT_LT(std::fabs(r.heading), 3.0f) << "turn at " << k.speed;
            EXPECT_LT(r.maxYawRate, 10.0f) << "turn at " << k.speed;
            EXPECT_LT(std::fabs(r.drift), 0.5f) << "turn at " << k.speed;
        } else {
            EXPECT_LT(std::fabs(r.heading), 0.05f) << k.slope << " at " << k.speed;
            EXPECT_LT(r.maxYawRate, 0.1f) << k.slope << " at " << k.speed;
            EXPECT_LT(std::fabs(r.drift), 0.01f) << k.slope << " at " << k.speed;
        }
    }
}
