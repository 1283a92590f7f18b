// The ghost kart: a stand-in kart (frames driven round a circle, a lap clock
// the test sets) is recorded lap by lap at 1/60 s steps; the replay follows
// the recorded path within the error of interpolating between samples a
// quarter second apart, loops, and flickers on the screen; which laps
// become the replay; the recording filling up; bad replays; the reset.
#include "game/race/modes/ghost.h"

#include <cmath>
#include <vector>

#include "tests/game/race/weapons/effects_fixture.h"

namespace {

using effectstest::RaceEffectsTest;

constexpr float kStep = 1.0f / 60.0f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kRadius = 8.0f;

struct FakeKart {
    float lap = 0.0f;
    float boost = 0.0f;
};

float LapClock(void* kart) { return static_cast<FakeKart*>(kart)->lap; }
float Boost(void* kart) { return static_cast<FakeKart*>(kart)->boost; }

std::vector<float> g_bestLaps;
std::vector<int32_t> g_pages;
void BestLap(float seconds) { g_bestLaps.push_back(seconds); }
void PausePage(int32_t page) { g_pages.push_back(page); }

// Round a circle of radius 8 about (0, 0, 30) once a lap, facing along it.
GrV3d PathPoint(float phase)
{
    const float a = kTwoPi * phase;
    return {kRadius * std::sin(a), 0.0f, 30.0f - kRadius * std::cos(a)};
}

class GhostTest : public RaceEffectsTest {
protected:
    void SetUp() override
    {
        RaceEffectsTest::SetUp();
        g_bestLaps.clear();
        g_pages.clear();
        PutWheel();
        wheelModel_ = Mesh_LoadModel("Models\\Wheel.lwo", 0);
        ASSERT_NE(wheelModel_, nullptr);
        base_ = Frame_Create(nullptr);
        body_ = Frame_Create(base_);
        const GrV3d offsets[4] = {{-1, 0, 1.5f}, {1, 0, 1.5f}, {-1, 0, -1.5f}, {1, 0, -1.5f}};
        for (int w = 0; w < 4; ++w) {
            wheels_[w] = Frame_Create(body_);
            Frame_SetPosition(wheels_[w], &offsets[w]);
        }
    }
    void TearDown() override
    {
        Ghost_Destroy(ghost_);
        ghost_ = nullptr;
        Mesh_Destroy(&wheelModel_);
        RaceEffectsTest::TearDown();
    }

    // "Models\Wheel.lwo": a red cube of side 1, seen from any side.
    void PutWheel()
    {
        lwo::Object o;
        lwo::Surface red;
        red.name = "Red";
        red.colour = {1, 0, 0};
        o.surfaces = {red};
        o.layers.resize(1);
        lwo::AddBox(o.layers[0], {0, 0, 0}, {1, 1, 1}, {});
        datatest::WriteBytes(DataPath("Models\\Wheel.lwo"), o.Build().Data());
    }

    GhostRecord* Make()
    {
        GhostKart k{};
        k.kart = &kart_;
        k.body = body_;
        for (int w = 0; w < 4; ++w) {
            k.wheels[w] = wheels_[w];
            k.wheelModels[w] = wheelModel_;
        }
        k.bodyModel = wheelModel_;
        k.wheelCount = 4;
        k.lapClock = LapClock;
        k.boostLength = Boost;
        k.bestLap = BestLap;
        k.selectPausePage = PausePage;
        Ghost_Destroy(ghost_);
        kart_ = FakeKart{};
        ghost_ = Ghost_Create(&k, pool_);
        EXPECT_NE(ghost_, nullptr);
        return ghost_;
    }
    GhostObject* Object() const { return static_cast<GhostObject*>(Object_GetUserData(ghost_->object)); }

    void Place(float phase)
    {
        const GrV3d p = PathPoint(phase);
        const float a = kTwoPi * phase;
        const GrV3d at{std::cos(a), 0.0f, std::sin(a)}, up{0, 1, 0};
        Frame_SetPosition(body_, &p);
        Frame_SetOrientation(body_, &at, &up);
    }

    // One race frame: the kart at lap time `lap` of a lap of `length`, the
    // ghost recording, then the objects' update.
    void Frame(float lap, float length, float dt = kStep)
    {
        Place(lap / length);
        kart_.lap = lap;
        Ghost_Record(ghost_, dt);
        Object_UpdateAll(pool_, dt);
    }
    // A lap of `length` seconds driven round the circle; the lap clock reads
    // `start` on its first frame (0, or a step past it), and `check` runs
    // after every frame.
    template <typename Check>
    void DriveLap(float length, Check check, float start = 0.0f)
    {
        const int frames = static_cast<int>(std::lround(length / kStep));
        for (int k = 0; k < frames; ++k) {
            Frame(start + static_cast<float>(k) * kStep, length);
            check();
        }
    }
    void DriveLap(float length, float start = 0.0f)
    {
        DriveLap(
            length, [] {}, start);
    }

    FakeKart kart_;
    Mesh* wheelModel_ = nullptr;
    ::Frame* base_ = nullptr;
    ::Frame* body_ = nullptr;
    ::Frame* wheels_[4] = {};
    GhostRecord* ghost_ = nullptr;
};

// The first lap becomes the replay when the second begins; the ghost then
// drives the recorded circle, within the sagitta of the arc between two
// samples (16 frames at most: 8 (1 - cos(pi 16 / 600)), 0.028) of where the
// kart was at the ghost's
// clock, its wheels with it, showing on every other update; past the
// replay's end it starts over at its first sample.
TEST_F(GhostTest, RecordedLapIsReplayedAlongItsPathLoopingAndFlickering)
{
    ASSERT_NE(Make(), nullptr);
    DriveLap(10.0f);
    EXPECT_EQ(ghost_->playing, 0) << "no lap has ended yet";
    EXPECT_EQ(Frame_GetParent(ghost_->root), nullptr) << "not shown before";

    float worst = 0.0f;
    int checked = 0, shown = 0, looped = 0;
    int32_t lastSample = 0;
    auto follow = [&] {
        const GhostObject* go = Object();
        if (go->sample < lastSample) ++looped;
        lastSample = go->sample;
        GrV3d got, want = PathPoint(go->clock / 10.0f);
        Frame_GetWorldPosition(go->bodyFrame, &got);
        worst = std::max(worst, std::hypot(got.x - want.x, got.y - want.y, got.z - want.z));
        ++checked;
        shown += (go->ghost->root->flags & kFrameFlagSubtreeHidden) == 0 ? 1 : 0;
    };
    DriveLap(10.0f, follow);
    DriveLap(10.0f, follow);
    ASSERT_EQ(g_bestLaps.size(), 1u) << "only the first lap was new best";
    EXPECT_NEAR(g_bestLaps[0], 10.0f, 0.01f);
    EXPECT_NEAR(ghost_->bestTime, 10.0f, 0.01f);
    EXPECT_EQ(checked, 1200);
    EXPECT_LT(worst, 0.032f);
    EXPECT_EQ(shown, checked / 2) << "shown on every other update";
    EXPECT_GE(looped, 1) << "the replay starts over";
    EXPECT_EQ(Frame_GetParent(ghost_->root), Object_GetRootFrame());

    // A wheel of the ghost, relative to its body, sits where the kart's does.
    GrV3d wheel, body;
    Frame_GetWorldPosition(Object()->wheelFrames[1], &wheel);
    Frame_GetWorldPosition(Object()->bodyFrame, &body);
    EXPECT_NEAR(std::hypot(wheel.x - body.x, wheel.z - body.z), std::hypot(1.0f, 1.5f), 0.02f);

    // On the screen: its body and wheels are drawn on alternate frames, the
    // body (a unit cube) at the screen point of its position.
    std::vector<int> lit;
    for (int i = 0; i < 4; ++i) {
        Frame(static_cast<float>(i) * kStep, 10.0f);
        const std::vector<uint32_t> frame = Draw();
        lit.push_back(Lit(frame, 0, 0, kWidth - 1, kHeight - 1));
        GrV3d at;
        Frame_GetWorldPosition(Object()->bodyFrame, &at);
        const float scale = 480.0f / at.z; // pixels a unit at depth z
        const int x = 320 + static_cast<int>(at.x * scale), y = 240 - static_cast<int>(at.y * scale);
        EXPECT_EQ(Pixel(frame, x, y) == 0xFF0000u, lit.back() > 0) << "frame " << i;
    }
    EXPECT_TRUE((lit[0] > 0) != (lit[1] > 0)) << lit[0] << " " << lit[1];
    EXPECT_EQ(lit[0] > 0, lit[2] > 0);
    EXPECT_EQ(lit[1] > 0, lit[3] > 0);
}

// Which laps become the replay, each sequence closed by the first frame of
// one more lap: a slower lap leaves the replay and the best time but starts
// a new recording; a faster one replaces both; a lap of one sample is no
// replay; a lap clock that is already a step past 0 when the new lap is
// seen still ends the lap.
TEST_F(GhostTest, OnlyCompleteFasterLapsReplaceTheReplay)
{
    struct Case {
        const char* what;
        std::vector<float> laps;
        float start; // the lap clock on a lap's first frame
        float best;
        size_t newBests;
    };
    const Case cases[] = {
        {"slower second lap", {10.0f, 12.0f}, 0.0f, 10.0f, 1},
        {"faster second lap", {10.0f, 8.0f}, 0.0f, 8.0f, 2},
        {"one-sample lap first", {0.2f, 10.0f}, 0.0f, 10.0f, 1},
        {"lap clock a step past 0", {10.0f, 8.0f}, kStep, 8.0f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_bestLaps.clear();
        ASSERT_NE(Make(), nullptr);
        for (float lap : c.laps) DriveLap(lap, c.start);
        Frame(c.start, 10.0f);
        EXPECT_NEAR(ghost_->bestTime, c.best, 0.02f);
        EXPECT_EQ(g_bestLaps.size(), c.newBests);
        EXPECT_EQ(ghost_->playing, 1);
        EXPECT_EQ(ghost_->recordingCount, 1) << "a new recording was begun";
        // About four samples a second of the replayed lap.
        EXPECT_NEAR(static_cast<float>(ghost_->playbackCount), c.best * 4.0f, c.best * 0.3f);
        EXPECT_TRUE(ghost_->playback[0].flags & kGhostSampleLapStart);
    }
}

// Recording fills up after 1200 samples (300 s): recording and playback
// stop, the ghost stays in the scene and the pause page is asked for once;
// the filled lap is never a replay, and the next lap records anew.
TEST_F(GhostTest, RecordingStopsWhenFull)
{
    ASSERT_NE(Make(), nullptr);
    const float quarter = kGhostSampleInterval;
    DriveLap(10.0f);
    Frame(0.0f, 10.0f, quarter); // a sample every frame from here on
    ASSERT_EQ(ghost_->playing, 1);
    const int32_t replayed = ghost_->playbackCount;
    for (int i = 1; i < kGhostSamples - 1; ++i) Frame(static_cast<float>(i) * quarter, 1000.0f, quarter);
    EXPECT_EQ(ghost_->recordingCount, kGhostSamples - 1);
    EXPECT_TRUE(g_pages.empty());
    EXPECT_EQ(ghost_->playing, 1);
    for (int i = 0; i < 5; ++i) Frame(300.0f + static_cast<float>(i) * quarter, 1000.0f, quarter);
    EXPECT_EQ(ghost_->recordingCount, kGhostSamples);
    EXPECT_EQ(ghost_->playing, 0);
    ASSERT_EQ(g_pages.size(), 1u);
    EXPECT_EQ(g_pages[0], kGhostPausePage);
    EXPECT_EQ(ghost_->playbackCount, replayed) << "the replay held is left as it was";
    EXPECT_EQ(Frame_GetParent(ghost_->root), Object_GetRootFrame());

    Frame(0.0f, 10.0f);
    EXPECT_EQ(ghost_->recordingCount, 1);
    EXPECT_EQ(ghost_->playing, 0) << "a filled lap is no replay";
    EXPECT_EQ(g_bestLaps.size(), 1u);
}

// A replay needs two samples of distinct times: one sample shows nothing;
// samples all of one time leave the ghost at the first instead of dividing
// by zero.
TEST_F(GhostTest, ReplaysOfOneSampleOrOneTimeAreSafe)
{
    ASSERT_NE(Make(), nullptr);
    GhostSample s{};
    s.time = 1.0f;
    Maths_Matrix4Identity(&s.body);
    s.body.m[3][0] = 2.0f;
    s.body.m[3][2] = 20.0f;
    for (Matrix4& w : s.wheels) Maths_Matrix4Identity(&w);
    for (int i = 0; i < 3; ++i) ghost_->playback[i] = s;
    ghost_->playing = ghost_->restart = 1;
    ghost_->playbackCount = 1;
    Object_UpdateAll(pool_, kStep);
    EXPECT_EQ(Frame_GetParent(ghost_->root), nullptr) << "one sample: not shown";

    ghost_->playbackCount = 3;
    for (int i = 0; i < 3; ++i) {
        Object_UpdateAll(pool_, kStep);
        GrV3d p;
        Frame_GetWorldPosition(Object()->bodyFrame, &p);
        EXPECT_EQ(p.x, 2.0f);
        EXPECT_EQ(p.z, 20.0f);
    }
}

// A restart forgets the replay and the best time and takes the ghost off
// the screen.
TEST_F(GhostTest, ResetForgetsEverything)
{
    ASSERT_NE(Make(), nullptr);
    DriveLap(5.0f);
    DriveLap(2.0f);
    ASSERT_EQ(ghost_->playing, 1);
    int lit = Lit(Draw(), 0, 0, kWidth - 1, kHeight - 1);
    Frame(2.0f, 5.0f);
    lit += Lit(Draw(), 0, 0, kWidth - 1, kHeight - 1);
    ASSERT_GT(lit, 0) << "shown on one of two frames";
    Ghost_Reset(ghost_);
    EXPECT_EQ(ghost_->bestTime, 0.0f);
    EXPECT_EQ(ghost_->playbackCount, 0);
    EXPECT_EQ(ghost_->recordingCount, 0);
    EXPECT_EQ(ghost_->playing, 0);
    for (int i = 0; i < 2; ++i) {
        Frame(static_cast<float>(i) * kStep, 5.0f);
        EXPECT_EQ(Lit(Draw(), 0, 0, kWidth - 1, kHeight - 1), 0);
    }
    // The next completed lap is a replay again, whatever its time.
    DriveLap(7.0f, 2 * kStep);
    Frame(0.0f, 7.0f);
    EXPECT_NEAR(ghost_->bestTime, 7.0f, 0.05f);
}

// The race's object pool going before the ghost (a level torn down in
// another order): recording goes on without the object, and destroying the
// ghost then touches nothing that is gone (the sanitizer watches).
TEST_F(GhostTest, GhostOutlivingItsObjectStaysSafe)
{
    ASSERT_NE(Make(), nullptr);
    DriveLap(2.0f);
    Object_DestroyAll(pool_);
    EXPECT_EQ(ghost_->object, nullptr);
    DriveLap(1.0f);
    Frame(0.0f, 1.0f);
    EXPECT_NEAR(ghost_->bestTime, 1.0f, 0.02f);
    Ghost_Reset(ghost_);
    Ghost_Destroy(ghost_);
    ghost_ = nullptr;
}

} // namespace
