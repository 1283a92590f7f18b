// Animation controllers end to end: scenes written by the project's scene
// writer and animation sets written by its set writer are loaded from the
// file cache, played, switched, blended and looped; the frames' matrices are
// compared with hand-worked interpolation and blends, and trigger events (of
// a type the test resolves, and a rumble of the trigger module) are counted
// as they fire. Instances, end modes, and sets refused when damaged.
#include "engine/graphics/anim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/list.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/light.h"
#include "engine/graphics/lws.h"
#include "tests/engine/graphics/model_fixture.h"
#include "tools/atfgen/atf_writer.h"
#include "tools/lwsgen/lws_writer.h"

namespace {

using namespace modeltest;

constexpr const char* kRumble = "&AnimCommonTriggerType_Rumble_0.5";

// One event a trigger type's callback received.
struct Event {
    std::string type;
    Frame* target;
    uint32_t event;
    float time, duration;
};
std::vector<Event> g_events;

void Record(AnimController*, const char* typeName, Frame* target, uint32_t event, float time, float duration)
{
    g_events.push_back({typeName, target, event, time, duration});
}
const AnimTriggerType kStep = {Record};
const AnimTriggerType* Resolve(const char* name) { return std::string(name) == "Step" ? &kStep : nullptr; }

lws::Key At(float time, float x, float y, float z)
{
    lws::Key k;
    k.time = time;
    k.position[0] = x;
    k.position[1] = y;
    k.position[2] = z;
    return k;
}

// Two nulls, "Body" (object 1) and "Arm" (object 2, under Body); a scene of
// 2 seconds (frames 0..60 at 30 a second).
lws::Scene TwoNulls(std::vector<lws::Key> body, std::vector<lws::Key> arm)
{
    lws::Scene s;
    lws::Item b, a;
    b.name = "Body";
    b.keys = std::move(body);
    a.name = "Arm";
    a.keys = std::move(arm);
    a.parent = 0;
    s.items = {b, a};
    return s;
}

// Frame table indices of the two nulls (pre-order creation).
constexpr uint32_t kBody = 0, kArm = 1;

class Anims : public Models {
public:
    Anims()
    {
        openLights_ = true;
        openScenes_ = true;
        openSceneFolder_ = true;
    }

    void SetUp() override
    {
        Models::SetUp();
        AnimTrigger_Init();
        Anim_Open();
        g_events.clear();
        root_ = Frame_Create(nullptr);
        // Walk: Body from (0, 0, 0) to (2, 0, 0), Arm from (0, 1, 0) to
        // (0, 3, 0). Run: Body from (0, 10, 0) to (4, 10, 0), Arm held at
        // (1, 1, 1) by a single key.
        PutScene("walk", TwoNulls({At(0, 0, 0, 0), At(2, 2, 0, 0)}, {At(0, 0, 1, 0), At(2, 0, 3, 0)}));
        PutScene("run", TwoNulls({At(0, 0, 10, 0), At(2, 4, 10, 0)}, {At(0, 1, 1, 1)}));
    }

    void TearDown() override
    {
        for (AnimController*& c : controllers_) Anim_Destroy(&c);
        Anim_Close();
        AnimTrigger_Close();
        Models::TearDown();
    }

    void PutScene(const std::string& name, const lws::Scene& scene)
    {
        const std::string text = scene.Build();
        ASSERT_FALSE(text.empty());
        datatest::WriteBytes(DataPath("Scenes\\" + name + ".lws"), std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The set's bytes at the cache path Anim_Load reads for "Scenes\<name>".
    void PutSet(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        datatest::WriteBytes(scratch_.Root() / CacheFile("Scenes\\" + name, "atf"), bytes);
    }
    AnimController* Load(const std::string& name, Frame* root = nullptr)
    {
        AnimController* c = Anim_Load("Scenes\\", name.c_str(), root ? root : root_, Resolve);
        if (c) controllers_.push_back(c);
        return c;
    }

    // The usual set: walk (no blend), run (blend 0.5), idle (blend 0.5, but
    // no blend on switch); triggers: a Step on Body from 0.5 to 1.0 and a
    // whole-length Step on Arm in walk, a whole-length rumble on Body in
    // run, and a record without an object.
    static atf::Set UsualSet()
    {
        atf::Set set;
        set.animations = {{0, 0, "walk.lws", "Walk", 7, 0.0f},
                          {0, 0, "run.lws", "Run", 0, 0.5f},
                          {0, kAnimFlagNoBlend, "run.lws", "Idle", 0, 0.5f}};
        set.types = {"Step", kRumble};
        set.triggers = {{0, 0, kBody, 0.5f, 1.0f},
                        {0, 0, kArm, 0.0f, 2.0f},
                        {1, 1, kBody, 0.0f, 2.0f},
                        {0, 0, 0xFFFFFFFFu, 0.0f, 0.0f}};
        return set;
    }

    static GrV3d Position(Frame* frame) { return {frame->local.m[3][0], frame->local.m[3][1], frame->local.m[3][2]}; }
    static void ExpectPosition(Frame* frame, float x, float y, float z, const std::string& what)
    {
        ASSERT_NE(frame, nullptr) << what;
        const GrV3d p = Position(frame);
        EXPECT_NEAR(p.x, x, 1e-4f) << what;
        EXPECT_NEAR(p.y, y, 1e-4f) << what;
        EXPECT_NEAR(p.z, z, 1e-4f) << what;
    }
    static Frame* SceneFrame(AnimController* c, uint32_t animation, uint32_t index)
    {
        LwsScene* s = Anim_GetScene(c, animation);
        return s ? s->frames[index] : nullptr;
    }

    Frame* root_ = nullptr;
    std::vector<AnimController*> controllers_;
};

size_t Count(uint32_t event, Frame* target)
{
    size_t n = 0;
    for (const Event& e : g_events) n += e.event == event && e.target == target;
    return n;
}

// ---- Playing, triggers, switching ----------------------------------------------------

TEST_F(Anims, ASetPlaysLoopsFiresItsTriggersOncePerPassAndSwitches)
{
    PutSet("moves", UsualSet().Build());
    AnimController* c = Load("moves");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Anim_GetCount(c), 3u);
    EXPECT_EQ(Anim_GetCurrentIndex(c), 0u);
    EXPECT_STREQ(Anim_GetCurrentName(c), "Walk");
    EXPECT_EQ(c->animations[0].value, 7u);
    EXPECT_EQ(Frame_GetParent(Anim_GetAnimFrame(c, 0)), root_) << "the current animation hangs under the root";
    EXPECT_EQ(Frame_GetParent(Anim_GetAnimFrame(c, 1)), nullptr);
    EXPECT_EQ(c->triggerCount, 3u) << "the record without an object is skipped";
    Frame* body = SceneFrame(c, 0, kBody);
    Frame* arm = SceneFrame(c, 0, kArm);

    // Two passes of the looping walk in steps of 0.25 s.
    float t = 0;
    for (int pass = 1; pass <= 2; ++pass) {
        for (int step = 1; step <= 8; ++step) {
            t += 0.25f;
            const int32_t going = Anim_Advance(c, 0.25f, kAnimEndLoop);
            EXPECT_EQ(going, step == 8 ? 0 : 1) << "pass " << pass << " step " << step;
            if (step == 3) ExpectPosition(body, 0.75f * 2 / 2, 0, 0, "body at 0.75 s");
            if (step == 3) ExpectPosition(arm, 0, 1.75f, 0, "arm at 0.75 s");
        }
        EXPECT_NEAR(Anim_GetCurrentTime(c), 0.0f, 1e-6f) << "wrapped at the end of pass " << pass;
        EXPECT_EQ(Count(kAnimEventStart, body), size_t(pass)) << "one start a pass";
        EXPECT_EQ(Count(kAnimEventEnd, body), size_t(pass)) << "one end a pass";
    }
    // The timed trigger's events came when their times were passed: the
    // update reaching 0.5 gets the start (0 past it, duration 0.5), the one
    // reaching 1.0 the end.
    std::vector<Event> timed;
    for (const Event& e : g_events)
        if (e.target == body) timed.push_back(e);
    ASSERT_EQ(timed.size(), 4u);
    EXPECT_EQ(timed[0].type, "Step");
    EXPECT_EQ(timed[0].event, kAnimEventStart);
    EXPECT_NEAR(timed[0].time, 0.0f, 1e-6f);
    EXPECT_NEAR(timed[0].duration, 0.5f, 1e-6f);
    EXPECT_EQ(timed[1].event, kAnimEventEnd);
    EXPECT_NEAR(timed[1].duration, 0.0f, 1e-6f);
    // The whole-length trigger started once, when the first update switched
    // the walk in, never from an update.
    EXPECT_EQ(Count(kAnimEventStart, arm), 1u);
    EXPECT_EQ(Count(kAnimEventEnd, arm), 0u);

    // Switching to the run: the walk's triggers end, the walk's frame leaves
    // the root, the run's whole-length rumble starts.
    g_events.clear();
    EXPECT_EQ(AnimTrigger_GetRumble(c->triggerSet), nullptr);
    ASSERT_EQ(Anim_Play(c, "RUN"), 1) << "names match without regard to case";
    EXPECT_EQ(Anim_GetCurrentIndex(c), 1u);
    EXPECT_EQ(Frame_GetParent(Anim_GetAnimFrame(c, 0)), nullptr);
    EXPECT_EQ(Frame_GetParent(Anim_GetAnimFrame(c, 1)), root_);
    EXPECT_EQ(Count(kAnimEventEnd, body), 1u);
    EXPECT_EQ(Count(kAnimEventEnd, arm), 1u);
    EXPECT_EQ(g_events.size(), 2u);
    for (const Event& e : g_events) EXPECT_EQ(e.time, 0.0f);
    EXPECT_NE(AnimTrigger_GetRumble(c->triggerSet), nullptr) << "the rumble started on the switch";
    EXPECT_EQ(c->animations[1].previous, 0u) << "the run blends from the walk";

    // Playing the current animation again changes nothing.
    const size_t events = g_events.size();
    ASSERT_EQ(Anim_Play(c, "Run"), 1);
    EXPECT_EQ(g_events.size(), events);
    EXPECT_EQ(c->animations[1].previous, 0u) << "not linked to itself";
    EXPECT_EQ(Anim_Play(c, "Swim"), 0);
    EXPECT_EQ(Anim_PlayIndex(c, 9), 3) << "an index out of range gives the count";

    // Switching back ends the rumble.
    ASSERT_EQ(Anim_Play(c, "walk"), 1);
    EXPECT_EQ(AnimTrigger_GetRumble(c->triggerSet), nullptr);
    EXPECT_EQ(Count(kAnimEventStart, SceneFrame(c, 0, kArm)), 1u) << "the walk's whole-length trigger starts again";
}

// A 0.5 s blend advanced by 0.1 s a step: at step k the run's frames are
// walk + (run - walk) x 0.1 (k - 1) / 0.5; after five steps the blend is
// over and the run's own pose holds, also for the Arm the run holds still by
// a single key.
TEST_F(Anims, ABlendReachesTheTargetPoseInFiveStepsOfATenthOfItsLength)
{
    PutSet("moves", UsualSet().Build());
    AnimController* c = Load("moves");
    ASSERT_NE(c, nullptr);
    Anim_Update(c, 1.0f); // walk: Body (1, 0, 0), Arm (0, 2, 0)
    ASSERT_EQ(Anim_Play(c, "Run"), 1);
    Frame* body = SceneFrame(c, 1, kBody);
    Frame* arm = SceneFrame(c, 1, kArm);
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(Anim_Advance(c, 0.1f, kAnimEndLoop), 1);
        const float f = 0.1f * float(k - 1) / 0.5f;
        const float t = 0.1f * float(k); // run: Body (2t, 10, 0)
        ExpectPosition(body, 1 + (2 * t - 1) * f, 10 * f, 0, "body");
        ExpectPosition(arm, f, 2 + (1 - 2) * f, f, "arm");
    }
    EXPECT_EQ(c->animations[1].previous, kAnimNone) << "the blend is over";
    ASSERT_EQ(Anim_Advance(c, 0.1f, kAnimEndLoop), 1);
    ExpectPosition(body, 1.2f, 10, 0, "body in the run's own pose");
    ExpectPosition(arm, 1, 1, 1, "arm in the run's own pose");

    // An animation marked not to blend takes its pose at once.
    ASSERT_EQ(Anim_Play(c, "Idle"), 1);
    EXPECT_EQ(c->animations[2].previous, kAnimNone);
    Anim_Update(c, 0.5f);
    ExpectPosition(SceneFrame(c, 2, kBody), 1, 10, 0, "idle body");
}

// End modes of a step that reaches the end of a 2 s scene from 1.8 s by
// 0.4 s, on a looping and on a non-looping scene.
TEST_F(Anims, EndModesStopWrapOrLeaveTheScene)
{
    struct Case {
        const char* what;
        uint32_t loadFlags, mode;
        int32_t result;
        float time;
    };
    const Case cases[] = {
        {"looping, stop", 1, kAnimEndStop, 0, 2.0f},     {"looping, loop", 1, kAnimEndLoop, 0, 0.2f},
        {"looping, keep", 1, kAnimEndKeep, 0, 0.2f},     {"not looping, loop", 0, kAnimEndLoop, 0, 0.2f},
        {"not looping, keep", 0, kAnimEndKeep, 0, 2.0f}, {"idle", 1, kAnimEndIdle, 1, 1.8f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        atf::Set set;
        set.animations = {{k.loadFlags | 8, 0, "walk.lws", "Walk", 0, 0.0f}};
        PutSet("ends", set.Build());
        AnimController* c = Load("ends");
        ASSERT_NE(c, nullptr);
        Anim_Update(c, 1.8f);
        EXPECT_EQ(Anim_Advance(c, 0.4f, k.mode), k.result);
        EXPECT_NEAR(Anim_GetCurrentTime(c), k.time, 1e-5f);
        EXPECT_EQ(Anim_GetCurrentScene(c)->flags & kLwsSceneLoop, k.loadFlags & 1) << "the loop flag is restored";
        Anim_Destroy(&controllers_.back());
        controllers_.pop_back();
    }
}

// ---- Instances --------------------------------------------------------------------

TEST_F(Anims, InstancesPlayOnTheirOwnFramesAndOutliveTheTemplate)
{
    PutSet("moves", UsualSet().Build());
    AnimController* loaded = Load("moves");
    ASSERT_NE(loaded, nullptr);
    Frame* other = Frame_Create(nullptr);
    AnimController* copy = Anim_Instantiate(loaded, other);
    ASSERT_NE(copy, nullptr);
    controllers_.push_back(copy);
    EXPECT_EQ(loaded->refCount, 2u);
    EXPECT_EQ(copy->source, loaded);
    EXPECT_EQ(Anim_GetCount(copy), 3u);
    EXPECT_EQ(Frame_GetParent(Anim_GetAnimFrame(copy, 0)), other);
    Frame* body = SceneFrame(copy, 0, kBody);
    ASSERT_NE(body, SceneFrame(loaded, 0, kBody)) << "frames of its own";
    char name[32], templateName[32];
    Frame_GetName(body, name, sizeof name);
    Frame_GetName(SceneFrame(loaded, 0, kBody), templateName, sizeof templateName);
    EXPECT_STREQ(name, templateName) << "named as the template's";

    // The instance's triggers follow its own frames.
    Anim_Update(copy, 0.0f);
    Anim_Update(copy, 0.6f);
    EXPECT_EQ(Count(kAnimEventStart, body), 1u);
    ExpectPosition(body, 0.6f, 0, 0, "the instance's body");
    ExpectPosition(SceneFrame(loaded, 0, kBody), 0, 0, 0, "the template's body stays");

    // The template goes first: its frame leaves the root, the instance plays
    // on and then releases everything.
    Anim_Destroy(&controllers_[0]);
    EXPECT_EQ(controllers_[0], nullptr);
    EXPECT_EQ(Frame_GetParent(Anim_GetAnimFrame(loaded, 0)), nullptr);
    ASSERT_EQ(Anim_Play(copy, "Run"), 1);
    EXPECT_STREQ(Anim_GetCurrentName(copy), "Run");
    Anim_Destroy(&controllers_[1]);
    EXPECT_EQ(List_GetCount(Lws_GetPool()), 0u) << "every scene released";
}

TEST_F(Anims, SetCurrentSwitchesOnlyToAnotherAnimation)
{
    PutSet("moves", UsualSet().Build());
    AnimController* c = Load("moves");
    ASSERT_NE(c, nullptr);
    Anim_Update(c, 0.0f);
    EXPECT_EQ(Anim_SetCurrent(c, 0), 0) << "already current";
    EXPECT_EQ(Anim_SetCurrent(c, 3), 0) << "out of range";
    EXPECT_EQ(Anim_SetCurrent(c, 1), 1);
    EXPECT_EQ(Anim_GetCurrentIndex(c), 1u);
    EXPECT_EQ(Anim_GetCurrentTime(c), 0.0f);
    uint32_t index = 0;
    EXPECT_EQ(Anim_FindAnimation(c, nullptr, &index), &c->animations[1]);
    EXPECT_EQ(index, 1u);
    EXPECT_NEAR(Anim_GetCurrentLength(c), 2.0f, 1e-6f);
    int data = 0;
    Anim_SetUserData(c, &data);
    EXPECT_EQ(Anim_GetUserData(c), &data);
}

// ---- Damaged sets -----------------------------------------------------------------

TEST_F(Anims, AMissingSceneLeavesItsAnimationAndTriggersOut)
{
    atf::Set set = UsualSet();
    set.animations[0].scene = "gone.lws";
    PutSet("holes", set.Build());
    AnimController* c = Load("holes");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Anim_GetCount(c), 2u);
    EXPECT_STREQ(Anim_GetCurrentName(c), "Run");
    ASSERT_EQ(c->triggerCount, 1u) << "only the run's rumble is left";
    EXPECT_EQ(c->triggers[0].animation, 0u) << "aimed at the run's new index";
    EXPECT_EQ(c->triggers[0].target, SceneFrame(c, 0, kBody));
}

TEST_F(Anims, DamagedSetsAreRefused)
{
    const std::vector<uint8_t> good = UsualSet().Build();
    const auto cut = [&good](size_t less) { return std::vector<uint8_t>(good.begin(), good.end() - long(less)); };
    const auto with = [](atf::Set set, auto change) {
        change(set);
        return set.Build();
    };
    std::vector<uint8_t> huge = good;
    huge[0] = 0xFF;
    huge[3] = 0x0F;
    std::vector<uint8_t> longName;
    atf::PutU32(longName, 1);
    atf::PutU32(longName, 0);
    atf::PutU32(longName, 0);
    atf::PutString(longName, std::string(1024, 'a'));
    atf::PutString(longName, "x");
    atf::PutU32(longName, 0);
    atf::PutF32(longName, 0);
    atf::PutU32(longName, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"a trigger record cut short", cut(4)},
        {"cut inside the types", std::vector<uint8_t>(good.begin(), good.begin() + 160)},
        {"cut inside the animations", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
        {"cut inside the animations", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"an animation count beyond the file", huge},
        {"a name longer than 1023 characters", longName},
        {"a trigger of an animation the set lacks", with(UsualSet(),
                                                         [](atf::Set& s) {
                                                             s.triggers.push_back({3, 0, 0, 0, 1});
                                                         })},
        {"a trigger of a type the set lacks", with(UsualSet(),
                                                   [](atf::Set& s) {
                                                       s.triggers.push_back({0, 2, 0, 0, 1});
                                                   })},
        {"a start time that is not a number", with(UsualSet(),
                                                   [](atf::Set& s) {
                                                       s.triggers.push_back({0, 0, 0, std::nanf(""), 1});
                                                   })},
    };
    Frame* root = Frame_Create(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Anim_LoadBytes(c.bytes.data(), c.bytes.size(), "Scenes\\", root, Resolve), nullptr);
    }
    EXPECT_EQ(Frame_GetParent(root), nullptr);
    EXPECT_EQ(root->firstChild, nullptr) << "nothing left under the root";
    EXPECT_EQ(Load("none"), nullptr) << "no file";
    // The sound set reads from the same bytes.
    AnimController* c = Anim_LoadBytes(good.data(), good.size(), "Scenes\\", root, Resolve);
    ASSERT_NE(c, nullptr);
    controllers_.push_back(c);
}

} // namespace
