#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rest_scenes.h"
#if VOST_TEST_BULLET
#include "bullet_scenes.h"
#endif

// Bodies going to sleep and sinking into fine meshes, in the world the
// engine builds, with sleeping on: spheres bouncing to rest, boxes and a
// kart-sized box dropped flat, corner first and tilted onto a mesh of
// 100,352 triangles, a box held by friction on a slope.  A body falls asleep only once it is still
// where it rests, reports no velocity while asleep, and never sinks deeper
// into what it lands on than the collision tolerance.  Where the build
// finds Bullet, its discrete dynamics world runs the same scenes and the
// two sets of figures are printed side by side and compared.

using namespace rest_scenes;

namespace {

struct Figures {
    float sunk = 0.0f;      // deepest sinking of any body, m
    float deepFor = 0.0f;   // longest time a body spent more than 2 cm deep, s
    float restAt = 0.0f;    // when the last body last fell asleep, s
    float frozeAt = 0.0f;   // highest centre above the surface at a falling asleep, m
    float restHigh = 0.0f;  // highest resting centre over the last half second, m
    float restLow = FLT_MAX;
};

Figures figuresOf(const Scene& s, const Record& r)
{
    Figures f;
    for (size_t b = 0; b < r.bodies(); ++b) {
        const Sleep sl = sleepOf(s, r, b);
        f.sunk = std::max(f.sunk, sunk(s, r, b));
        f.deepFor = std::max(f.deepFor, sunkFor(s, r, b, 0.02f));
        f.restAt = std::max(f.restAt, sl.lastAsleepAt);
        f.frozeAt = std::max(f.frozeAt, sl.worstHeight);
        f.restHigh = std::max(f.restHigh, restHeight(s, r, b));
        f.restLow = std::min(f.restLow, restHeight(s, r, b));
    }
    return f;
}

void print(const char* who, const Figures& f)
{
    std::printf("  %-10s sunk %6.1f mm (%.3f s past 2 cm)  asleep by %.2f s  froze at %.4f m  rests at %.4f-%.4f m\n",
                who, 1000.0f * f.sunk, f.deepFor, f.restAt, f.frozeAt, f.restLow, f.restHigh);
}

void checkOurs(const Scene& s, const Record& r, const std::string& what)
{
    for (size_t b = 0; b < r.bodies(); ++b) {
        const std::string body = what + ", body " + std::to_string(b);
        const Sleep sl = sleepOf(s, r, b);
        EXPECT_TRUE(sl.asleepAtEnd) << body;
        EXPECT_LT(sl.worstOff, 0.01f) << body << ": fell asleep away from where it rests";
        EXPECT_LT(sl.worstSpeed, 0.05f) << body << ": fell asleep moving";
        EXPECT_TRUE(sl.stoppedAsleep) << body << ": asleep with a velocity";
        EXPECT_NEAR(restHeight(s, r, b), restingHeight(s.bodies[b]), 0.01f) << body;
        EXPECT_LT(sunk(s, r, b), s.tolerance) << body << ": sank deeper than the tolerance";
        EXPECT_LE(sunkFor(s, r, b, 0.02f), 2.0f * kFrame) << body << ": stayed sunk";
    }
}

} // namespace

TEST(SleepAndSinking, BodiesSleepOnlyAtRestAndNeverSinkPastTheTolerance)
{
    for (const Scene& s : sleepScenes()) {
        std::printf("%s\n", s.name);
        Figures ours[2];
        for (int type : {2, 3}) {
            const Record r = runOurs(s, type);
            checkOurs(s, r, std::string(s.name) + ", resolution type " + std::to_string(type));
            ours[type - 2] = figuresOf(s, r);
            print(type == 2 ? "ours (2)" : "ours (3)", ours[type - 2]);
        }
#if VOST_TEST_BULLET
        const Figures bullet = figuresOf(s, runBullet(s));
        print("Bullet", bullet);
        for (const Figures& f : ours) {
            EXPECT_NEAR(f.restLow, bullet.restLow, 0.01f) << s.name;
            EXPECT_NEAR(f.restHigh, bullet.restHigh, 0.01f) << s.name;
            EXPECT_LE(f.sunk, std::max(bullet.sunk, 0.02f)) << s.name;
            EXPECT_LE(f.restAt, bullet.restAt) << s.name << ": later to sleep than Bullet";
        }
#endif
    }
}
