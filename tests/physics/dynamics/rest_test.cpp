#include <gtest/gtest.h>

#include <string>

#include "rest_scenes.h"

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
                const std::string what = std::string(s.name) + ", resolution type " + std::to_string(type) +
                                         ", body " + std::to_string(b);
                EXPECT_LT(drift(r, b), 1e-5f) << what;
                EXPECT_LT(jitter(r, b, 2.0f), 1e-5f) << what;
                EXPECT_LT(tilt(r, b), 0.01f) << what;
            }
        }
    }
}
