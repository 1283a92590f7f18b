#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>

#include "rest_scenes.h"
#if VOST_TEST_BULLET
#include "bullet_scenes.h"
#endif

// Bodies that rest, stand, hold on a slope, slide and bounce, in the world
// the engine builds (phantom subspace, one substep per 60 Hz frame), with
// both impulse resolutions the game may use.  The bounds come from the
// physics of the scene: a 1 m box rests with its centre 0.5 above what it
// stands on, a stack stands at 0.5, 1.5, ..., Coulomb friction holds a box
// on a slope while tan(slope) < mu and lets it slide with the acceleration
// g (sin a - mu cos a) otherwise, and a bounce of pair restitution e
// rises to e^2 of the height it fell from.

using namespace rest_scenes;

namespace {

// The most a resting body may stand off (or sink into) what it rests on: a
// tenth of the tolerance, at most a centimetre.
float restBand(const Scene& s) { return std::min(0.01f, 0.1f * s.tolerance); }

void checkResting(const Scene& s, const Record& r, const std::string& what)
{
    for (size_t b = 0; b < r.bodies(); ++b) {
        const float expected = 0.5f + static_cast<float>(b); // a stack in order from the ground up
        EXPECT_NEAR(restHeight(s, r, b), expected, restBand(s)) << what << ", body " << b;
        EXPECT_GT(lowest(s, r, b), expected - 0.05f) << what << ", body " << b << " sank";
        EXPECT_LT(jitter(r, b, 2.0f), 0.0005f) << what << ", body " << b;
        EXPECT_LT(tilt(r, b), 1.0f) << what << ", body " << b;
    }
}

} // namespace

TEST(RestingContact, ScenesOfTheGameStandHoldSlideAndBounce)
{
    const float g = kGravity;
    for (int type : {2, 3}) {
        for (const Scene& s : scenes()) {
            const std::string what = std::string(s.name) + ", resolution type " + std::to_string(type);
            const Record r = runOurs(s, type);
            const std::string name = s.name;
            if (name.find("slope") != std::string::npos) {
                const float a = s.slopeDegrees * 3.14159265f / 180.0f;
                const float acceleration = g * (std::sin(a) - s.friction * std::cos(a));
                if (acceleration <= 0.0f) {
                    EXPECT_LT(std::fabs(slid(s, r, 0, s.seconds)), 0.01f) << what;
                } else {
                    const float expected = 0.5f * acceleration * s.seconds * s.seconds;
                    EXPECT_NEAR(slid(s, r, 0, s.seconds), expected, 0.05f * expected) << what;
                }
                EXPECT_NEAR(restHeight(s, r, 0), 0.5f, restBand(s)) << what;
                EXPECT_LT(tilt(r, 0), 1.0f) << what;
                continue;
            }
            checkResting(s, r, what);
            for (size_t b = 0; b < r.bodies(); ++b) EXPECT_LT(drift(r, b), 0.02f) << what << ", body " << b;
            if (s.bodies[0].restitution > 0.0f) {
                // Each apex at e^2 of the one before, measured from the contact.
                const float e = s.bodies[0].restitution;
                const std::vector<float> apex = apexes(r, 0);
                ASSERT_GE(apex.size(), 3u) << what;
                for (size_t k = 1; k < 3; ++k)
                    EXPECT_NEAR(apex[k] / apex[k - 1], e * e, 0.1f * e * e) << what << ", bounce " << k;
            }
        }
    }
}

// A stack placed at rest finds its load at once and then starts every step
// from it: no box creeps sideways or bobs by more than a hundredth of a
// millimetre over the run (the bound of the scenes above is 2 cm).
TEST(RestingContact, AStackPlacedAtRestStaysStill)
{
    for (int type : {2, 3}) {
        for (const Scene& s : scenes()) {
            if (std::string(s.name).find("stack") == std::string::npos) continue;
            const Record r = runOurs(s, type);
            for (size_t b = 0; b < r.bodies(); ++b) {
                const std::string what =
                    std::string(s.name) + ", resolution type " + std::to_string(type) + ", body " + std::to_string(b);
                EXPECT_LT(drift(r, b), 1e-5f) << what;
                EXPECT_LT(jitter(r, b, 2.0f), 1e-5f) << what;
                EXPECT_LT(tilt(r, b), 0.01f) << what;
            }
        }
    }
}

// A box on a slope made as a mesh of 1 m cells meets the same surface as on
// the slope made as a plane, crossing triangle edges many times a second as
// it slides (the fast runs last until it has gone 60 m, at up to 24 m/s): it
// stays on the surface, its centre within 20 mm of its resting height over
// the whole run (no edge of the triangle ahead kicks it up, nor does it land
// in the mesh after), slides as Coulomb friction says and holds where
// friction holds it, on a mesh tilted in its vertices or by its body's turn,
// with either resolution.
TEST(RestingContact, ABoxOnASlopeMadeAsAMeshStaysOnItsSurfaceAsOnThePlane)
{
    const float g = kGravity;
    struct Ground_ {
        const char* name;
        Ground ground;
        bool turned;
    } grounds[] = {{"plane", Ground::SLOPE, false},
                   {"mesh", Ground::SLOPE_MESH, false},
                   {"mesh turned by its body", Ground::SLOPE_MESH, true}};
    for (int type : {2, 3}) {
        for (float degrees : {10.0f, 20.0f, 30.0f, 40.0f}) {
            for (float friction : {0.0f, 0.1f, 0.5f}) {
                const float a = degrees * 3.14159265f / 180.0f;
                const float acceleration = g * (std::sin(a) - friction * std::cos(a));
                const float seconds =
                    acceleration > 0.0f ? std::min(5.0f, std::sqrt(2.0f * 60.0f / acceleration)) : 2.0f;
                float slidOnPlane = 0.0f;
                for (const Ground_& ground : grounds) {
                    Scene s = slope("", degrees, friction, seconds, ground.ground);
                    s.turnedBody = ground.turned;
                    const std::string what = std::to_string(int(degrees)) + " degrees, friction " +
                                             std::to_string(friction).substr(0, 3) + ", " + ground.name +
                                             ", resolution type " + std::to_string(type);
                    const Record r = runOurs(s, type);
                    float highest = -FLT_MAX, deepest = FLT_MAX;
                    for (size_t i = 0; i < r.frames.size(); ++i) {
                        const float h = phDot(r.at(i, 0).centre, slopeNormal(s));
                        highest = std::max(highest, h);
                        deepest = std::min(deepest, h);
                    }
                    EXPECT_LE(highest, 0.5f + 0.02f) << what << ": lifted off the surface";
                    EXPECT_GE(deepest, 0.5f - 0.02f) << what << ": sank into the surface";
                    EXPECT_LT(tilt(r, 0), 1.0f) << what;
                    const float d = slid(s, r, 0, s.seconds);
                    if (ground.ground == Ground::SLOPE) slidOnPlane = d;
                    if (acceleration <= 0.0f) {
                        EXPECT_LT(std::fabs(d), 0.01f) << what << ": crept";
                    } else {
                        const float expected = 0.5f * acceleration * s.seconds * s.seconds;
                        EXPECT_NEAR(d, expected, 0.05f * expected) << what;
                        EXPECT_NEAR(d, slidOnPlane, 0.01f * slidOnPlane) << what << ": slid unlike on the plane";
                    }
                }
            }
        }
    }
}

// With sleeping off, a body at rest reports no velocity, as Bullet's do: the
// velocity a body reports is the one it moved with over the frame (its
// displacement over the frame while it falls free), not the one it holds
// for the next step, which carries that step's g dt (-0.1635 m/s at 60 Hz)
// until the contacts meet it.  Every scene that comes to rest (the held
// slope too), both resolutions; where the build finds Bullet its figure is
// printed beside ours and ours is no larger.
TEST(RestingContact, ABodyAtRestReportsNoVelocityAsBulletsDo)
{
    auto fastest = [](const Record& r, size_t from) {
        float most = 0.0f;
        for (size_t i = from; i < r.frames.size(); ++i)
            for (size_t b = 0; b < r.bodies(); ++b) most = std::max(most, phLength(r.at(i, b).stepVelocity));
        return most;
    };
    for (const Scene& s : scenes()) {
        if (Tilted(s.ground)) {
            const float a = s.slopeDegrees * 3.14159265f / 180.0f;
            if (std::sin(a) - s.friction * std::cos(a) > 0.0f) continue; // it slides
        }
        // The last second of the run.
        const size_t from = static_cast<size_t>(std::lround((s.seconds - 1.0f) / kFrame));
#if VOST_TEST_BULLET
        const float bullet = fastest(runBullet(s), from);
#endif
        for (int type : {2, 3}) {
            const std::string what = std::string(s.name) + ", resolution type " + std::to_string(type);
            const Record r = runOurs(s, type);
            const float ours = fastest(r, from);
            EXPECT_LT(ours, 1e-3f) << what;
#if VOST_TEST_BULLET
            std::printf("%s: fastest over the last second %.5f m/s, Bullet %.5f m/s\n", what.c_str(),
                        static_cast<double>(ours), static_cast<double>(bullet));
            EXPECT_LE(ours, std::max(bullet, 1e-4f)) << what;
#endif
            // Falling free before it lands, a dropped body reports the
            // velocity it fell with: its displacement over the frame.
            if (std::string(s.name).find("dropped 2 m") == std::string::npos) continue;
            for (size_t i = 1; i < 30; ++i) {
                const phVector4 moved = (r.at(i, 0).centre - r.at(i - 1, 0).centre) * (1.0f / kFrame);
                EXPECT_NEAR(r.at(i, 0).stepVelocity.y, moved.y, 1e-3f) << what << ", frame " << i;
            }
            EXPECT_LT(r.at(29, 0).stepVelocity.y, -4.0f) << what << ": not falling";
        }
    }
}
