// Path-animated objects over a generated route scene (a "Route" null going
// from the origin to (10, 0, 0) in two seconds, looping) in a world without
// gravity: a clipped object sits on the route point at hand-computed times
// and is let go near a target; the clip distances with no target set;
// knock-off at a closing speed just above 2 and not below, until a reset
// request; a lagging member stopping its group for a cycle; the look-ahead
// checks taking turns, also after an object goes; the turn rate.
#include "engine/objects/animpath.h"

#include <algorithm>
#include <cmath>

#include "engine/core/cache.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/lws.h"
#include "physics/collide/collisionevent.h"
#include "physics/primitive/contact.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "tests/engine/objects/objects_fixture.h"
#include "tools/atfgen/atf_writer.h"
#include "tools/lwsgen/lws_writer.h"

namespace {

using namespace objectstest;

constexpr float kDt = 0.125f;       // exact in binary: route times add up exactly
constexpr float kRouteSpeed = 5.0f; // units a second along x

class AnimPathTest : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        Lws_Open();
        AnimTrigger_Init();
        Anim_Open();
        const GrV3d zero{0, 0, 0};
        VhWorld_SetGravity(world, &zero);
        AnimPath_Register();
        lws::Scene s;
        s.lastFrame = 60; // two seconds
        lws::Item route;
        route.name = "Route";
        lws::Key a, b;
        b.time = 2.0f;
        b.position[0] = 10.0f;
        route.keys = {a, b};
        s.items = {route};
        const std::string text = s.Build();
        ASSERT_FALSE(text.empty());
        datatest::WriteBytes(std::filesystem::current_path() / "DATA" / "Path.lws",
                             std::vector<uint8_t>(text.begin(), text.end()));
    }
    void TearDown() override
    {
        Object_DestroyAll(pool);
        AnimPath_FreeConfig();
        Anim_Close();
        AnimTrigger_Close();
        Lws_Close();
        ObjectsTest::TearDown();
    }

    void Config(const std::vector<std::string>& lines)
    {
        std::string text = "AnimPath\n";
        for (const std::string& l : lines) text += "    " + l + "\n";
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo("Configs\\AnimPath.cfg", text, "DATA", &error)) << error;
        AnimPath_LoadConfig();
    }

    // A path object of type `type` (a sphere of radius 0.5, mass 1) with
    // the extra definition lines (the route scene unless they name a path),
    // placed at the level frame at `at`.
    Object* Mover(const std::string& type, std::vector<std::string> more, GrV3d at = {0, 0, 0})
    {
        const bool ownPath =
            std::any_of(more.begin(), more.end(), [](const std::string& l) { return l.starts_with("StringVal0"); });
        if (!ownPath) more.push_back("StringVal0 = Path.lws");
        more.insert(more.begin(),
                    {"PhysicalModel = SPHERE 0.5", "Mass = 1", "Constructor = AnimPath_Constructor",
                     "Destructor = AnimPath_Destructor", "Update = AnimPath_Update", "Collision = AnimPath_Collision"});
        Frame* level = FrameAt(at);
        Object_SetLevelFrame(level);
        Object* o = Make(type, more);
        Object_SetLevelFrame(nullptr);
        EXPECT_NE(o, nullptr) << type;
        return o;
    }
    Object* Kart(GrV3d at)
    {
        Object* k = Make("Kart" + std::to_string(karts_++), {"PhysicalModel = SPHERE 1", "Mass = 1"});
        if (k == nullptr) return nullptr;
        Object_SetTransform(k, &at, nullptr, nullptr);
        Object_AddToWorld(k, kObjectAddAll);
        return k;
    }
    static AnimPathData* Data(Object* o) { return static_cast<AnimPathData*>(Object_GetUserData(o)); }
    static GrV3d BodyPosition(Object* o)
    {
        GrV3d p;
        VhBody_GetPosition(o->body, &p);
        return p;
    }
    static GrV3d RoutePoint(float t) { return {kRouteSpeed * std::fmod(t, 2.0f), 0.0f, 0.0f}; }

    // A contact between the first shapes of two bodies, delivered as the
    // physics step delivers it.
    static void Contact(VhBody* first, VhBody* second, const GrV3d& point, const GrV3d& normal)
    {
        phContactPoint contact;
        contact.position = phVector4(point.x, point.y, point.z);
        contact.normal = phVector4(normal.x, normal.y, normal.z);
        contact.valid = 1;
        phContactRecord record(first->body->getShapes()[0], second->body->getShapes()[0], contact);
        phCollisionEvent event(&record);
        ObjectCollision_OnContact(&event);
    }

    int karts_ = 0;
};

// With clipping on and the only target 1000 away, the body is out of the
// simulation and sits on the route point it was given: after update n the
// route has gone n steps (x = 5 n dt, looping at 10) and the body stands at
// the point of the step before. Brought near, the target lets the body go:
// it is driven at the follow gain (7) times its distance to the point.
TEST_F(AnimPathTest, ClippedObjectRidesTheRouteAndNearTargetsLetItGo)
{
    Config({"physicalClipDist = 50"});
    // Following within 20, beyond the route's jump back from 10 to 0.
    Object* mover = Mover("Mover", {"FPVal0 = 20", "BoolVal11 = TRUE"});
    ASSERT_NE(mover, nullptr);
    AnimPathData* d = Data(mover);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->routeFrame, nullptr);
    EXPECT_TRUE(d->flags & kAnimPathClipped) << "starts with collisions off";
    EXPECT_EQ(d->followGain, 7.0f);
    EXPECT_EQ(d->speedLimit, 1000.0f);
    Object* kart = Kart({1000, 0, 0});
    ASSERT_EQ(AnimPath_SetTarget(0, kart), 1);
    EXPECT_EQ(AnimPath_SetTarget(8, kart), 0);

    for (int n = 1; n <= 20; ++n) {
        Object_UpdateAll(pool, kDt);
        const GrV3d want = RoutePoint(static_cast<float>(n - 1) * kDt);
        const GrV3d got = BodyPosition(mover);
        EXPECT_NEAR(got.x, want.x, 1e-4f) << "update " << n;
        EXPECT_NEAR(got.z, 0.0f, 1e-4f) << "update " << n;
        EXPECT_TRUE(d->flags & kAnimPathClipped);
    }
    EXPECT_NEAR(std::fmod(Lws_GetTime(d->pathScene), 2.0f), 0.5f, 1e-4f) << "20 steps of 1/8 s, looped at 2 s";

    // The target comes within 50: the body is let go and driven.
    const GrV3d near{3, 0, 5};
    Object_SetTransform(kart, &near, nullptr, nullptr);
    const GrV3d before = BodyPosition(mover);
    Frame_UpdateWorldMatrix(d->routeFrame);
    GrV3d point;
    Frame_GetWorldPosition(d->routeFrame, &point);
    Object_UpdateAll(pool, kDt);
    EXPECT_FALSE(d->flags & kAnimPathClipped);
    GrV3d v;
    VhBody_GetLinearVelocity(mover->body, &v);
    EXPECT_NEAR(v.x, 7.0f * (point.x - before.x), 1e-3f);
    EXPECT_NEAR(v.z, 0.0f, 1e-4f);
    EXPECT_TRUE(VhBody_GetFlag2(mover->body)) << "awake";
}

// Driven in a stepping world (no clipping), the body trails the route by
// e(k) = T(k) - P(k): each update sets the velocity 7 e(k), the route moves
// 5 dt and the step moves the body 7 e(k) dt, so e(k + 1) = e(k) (1 - 7 dt)
// + 5 dt, from e(0) = 0 towards 5 / 7.
TEST_F(AnimPathTest, DrivenBodyTrailsTheRouteByTheFollowLag)
{
    Object* mover = Mover("Driven", {"FPVal0 = 5"});
    ASSERT_NE(mover, nullptr);
    const float dt = 1.0f / 50.0f;
    float lag = 0.0f;
    for (int k = 0; k < 80; ++k) {
        Object_UpdateAll(pool, dt);
        VhWorld_Step(world, dt);
        lag = lag * (1.0f - 7.0f * dt) + kRouteSpeed * dt;
        const float route = kRouteSpeed * dt * static_cast<float>(k + 1);
        EXPECT_NEAR(BodyPosition(mover).x, route - lag, 2e-3f) << "step " << k;
        EXPECT_NEAR(BodyPosition(mover).z, 0.0f, 1e-4f) << "step " << k;
    }
    EXPECT_NEAR(lag, 5.0f / 7.0f, 0.01f);
}

// No target set: every distance reads as 1e8 (squared), which the clip
// distances below bracket: physically clipped (2500), hidden (99,980,001),
// animated (100,020,001).
TEST_F(AnimPathTest, WithoutTargetsEveryDistanceIsTenThousand)
{
    Config({"physicalClipDist = 50", "notShownClipDist = 9999", "animUpdateClipDist = 10001"});
    Object* mover = Mover("Mover", {"FPVal0 = 5", "BoolVal11 = TRUE"});
    ASSERT_NE(mover, nullptr);
    Object_UpdateAll(pool, kDt);
    const uint32_t f = Data(mover)->flags;
    EXPECT_TRUE(f & kAnimPathClipped);
    EXPECT_TRUE(f & kAnimPathNotShown);
    EXPECT_FALSE(f & kAnimPathAnimClipped);
    EXPECT_TRUE(mover->frame->flags & kFrameFlagSubtreeHidden);
}

// A contact with a target closing faster than 2.0 knocks the object off its
// route (with BoolVal12); 1.9 does not, nor a body that is no target, nor
// another path object without BoolVal13. Knocked off, it stays off over
// updates until a reset is requested; the next cycle puts it back on the
// route's start.
TEST_F(AnimPathTest, HardHitsKnockOffUntilAReset)
{
    Object* mover = Mover("Mover", {"FPVal0 = 5", "BoolVal12 = TRUE"});
    Object* other = Mover("Other", {"FPVal0 = 5"}, {0, 0, 20});
    ASSERT_TRUE(mover && other);
    Object* kart = Kart({2, 0, 0});
    Object* stranger = Kart({0, 2, 0});
    AnimPath_SetTarget(0, kart);
    struct Case {
        const char* what;
        Object* by;
        float speed;
        bool knocked;
    };
    const Case cases[] = {
        {"target at 1.9", kart, 1.9f, false},
        {"stranger at 2.1", stranger, 2.1f, false},
        {"path object at 2.1", other, 2.1f, false},
        {"target at 2.1", kart, 2.1f, true},
    };
    const GrV3d zero{0, 0, 0}, normal{1, 0, 0}, point{1, 0, 0};
    for (const Case& c : cases) {
        VhBody_SetLinearVelocity(mover->body, &zero);
        const GrV3d v{-c.speed, 0, 0};
        VhBody_SetLinearVelocity(c.by->body, &v);
        Contact(mover->body, c.by->body, point, normal);
        EXPECT_EQ((Data(mover)->flags & kAnimPathKnockedOff) != 0, c.knocked) << c.what;
        EXPECT_EQ((Data(mover)->flags & kAnimPathFollowing) == 0, c.knocked) << c.what;
    }
    for (int i = 0; i < 5; ++i) {
        VhWorld_Step(world, kDt);
        Object_UpdateAll(pool, kDt);
        EXPECT_TRUE(Data(mover)->flags & kAnimPathKnockedOff) << "stays off";
    }
    AnimPath_RequestFlags(kAnimPathCycleReset);
    Object_UpdateAll(pool, kDt); // the cycle the request was made in ends
    Object_UpdateAll(pool, kDt); // the reset cycle
    EXPECT_FALSE(Data(mover)->flags & kAnimPathKnockedOff);
    EXPECT_TRUE(Data(mover)->flags & kAnimPathFollowing);
    EXPECT_NEAR(BodyPosition(mover).x, 0.0f, 1e-4f) << "back at the route's start";
    EXPECT_EQ(Lws_GetTime(Data(mover)->pathScene), 0.0f);
}

// Two members of group "G": when one lags beyond its follow distance, it
// still advances in that cycle, but in the next both wait; the cycle after
// that they go on.
TEST_F(AnimPathTest, ALaggingMemberStopsItsGroupForACycle)
{
    const std::vector<std::string> member = {"FPVal0 = 100", "StringVal1 = G", "BoolVal15 = TRUE"};
    Object* a = Mover("A", member);
    Object* b = Mover("B", member, {0, 0, 10});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Data(a)->groupIndex, Data(b)->groupIndex);
    EXPECT_EQ(AnimPath_GetSettings()->groupCount, 1u);
    auto times = [&] { return std::pair(Lws_GetTime(Data(a)->pathScene), Lws_GetTime(Data(b)->pathScene)); };

    Object_UpdateAll(pool, kDt);
    EXPECT_EQ(times(), std::pair(kDt, kDt));
    const GrV3d far{500, 0, 10};
    VhBody_SetPosition(b->body, &far);
    Object_UpdateAll(pool, kDt); // b lags, still advancing
    EXPECT_EQ(times(), std::pair(2 * kDt, 2 * kDt));
    const GrV3d back{0, 0, 10};
    VhBody_SetPosition(b->body, &back);
    Object_UpdateAll(pool, kDt); // both wait
    EXPECT_EQ(times(), std::pair(2 * kDt, 2 * kDt));
    Object_UpdateAll(pool, kDt); // on again
    EXPECT_EQ(times(), std::pair(3 * kDt, 3 * kDt));

    // Not in a group, a lagging object only stops its own route.
    Object* lone = Mover("Lone", {"FPVal0 = 1"}, {0, 0, 30});
    ASSERT_NE(lone, nullptr);
    const GrV3d away{0, 50, 30};
    VhBody_SetPosition(lone->body, &away);
    const float loneTime = Lws_GetTime(Data(lone)->pathScene);
    Object_UpdateAll(pool, kDt);
    EXPECT_EQ(Lws_GetTime(Data(lone)->pathScene), loneTime);
}

// With one check an update, ten look-ahead objects take turns: each cycle
// exactly one of them checks (its blocked mark, set by the test, is cleared
// as the check begins; nothing blocks it again), in order, all within ten
// cycles. After one of them is destroyed the turns go on among the rest.
TEST_F(AnimPathTest, LookAheadChecksTakeTurns)
{
    std::vector<Object*> movers;
    for (int i = 0; i < 10; ++i) {
        movers.push_back(Mover("Look" + std::to_string(i), {"FPVal0 = 100", "BoolVal14 = TRUE"},
                               {0, 0, 10.0f * static_cast<float>(i)}));
        ASSERT_NE(movers.back(), nullptr);
    }
    auto blockAll = [&] {
        for (Object* m : movers) Data(m)->flags |= kAnimPathBlocked;
    };
    auto blocked = [&] {
        int n = 0;
        for (Object* m : movers) n += (Data(m)->flags & kAnimPathBlocked) ? 1 : 0;
        return n;
    };
    blockAll();
    for (int cycle = 1; cycle <= 10; ++cycle) {
        Object_UpdateAll(pool, kDt);
        EXPECT_EQ(blocked(), 10 - cycle) << "cycle " << cycle;
    }
    Object_UpdateAll(pool, kDt);

    // Three cycles on, the cursor is at the fourth object; the last object
    // goes, and the checks still reach every object left.
    Object_UpdateAll(pool, kDt);
    Object_UpdateAll(pool, kDt);
    Object_Destroy(movers.back());
    movers.pop_back();
    EXPECT_EQ(AnimPath_GetSettings()->objectCount, 9u);
    blockAll();
    for (int cycle = 1; cycle <= 9; ++cycle) Object_UpdateAll(pool, kDt);
    EXPECT_EQ(blocked(), 0);

    // The cursor past the end after a destruction is brought back: at the
    // ninth of nine objects when two go.
    for (int cycle = 0; cycle < 5; ++cycle) Object_UpdateAll(pool, kDt);
    EXPECT_EQ(AnimPath_GetSettings()->checkCursor, 8u);
    for (int i = 0; i < 2; ++i) {
        Object_Destroy(movers.front());
        movers.erase(movers.begin());
    }
    blockAll();
    for (int cycle = 1; cycle <= 7; ++cycle) Object_UpdateAll(pool, kDt);
    EXPECT_EQ(blocked(), 0) << "cursor " << AnimPath_GetSettings()->checkCursor;
}

// Objects outliving the settings of their level (freed and made again) are
// destroyed without touching each other's records (the sanitizer watches).
TEST_F(AnimPathTest, ObjectsOutlivingTheirSettingsGoSafely)
{
    Object* older = Mover("Older", {"FPVal0 = 5"});
    Object* newer = Mover("Newer", {"FPVal0 = 5"});
    ASSERT_TRUE(older && newer);
    AnimPath_FreeConfig();
    AnimPath_LoadConfig();
    Object_Destroy(older);
    Object_Destroy(newer);
    EXPECT_EQ(AnimPath_GetSettings()->first, nullptr);
}

// A path given as an animation set without clips: no route (the object
// stays where it was placed), and a reset asking for a random next clip
// keeps the clip there is instead of drawing one of none.
TEST_F(AnimPathTest, AnEmptyAnimationSetKeepsItsClip)
{
    char path[CACHE_PATH_SIZE];
    Cache_GetPath(path, "Sets\\Empty\\ANIM", 0, "%s", "atf");
    std::string file = path;
    for (char& c : file)
        if (c == '\\') c = '/';
    datatest::WriteBytes(std::filesystem::current_path() / "DATA" / file, atf::Set{}.Build());
    Object* mover = Mover("Empty", {"StringVal0 = Sets\\Empty\\", "BoolVal0 = TRUE"}, {3, 0, 4});
    ASSERT_NE(mover, nullptr);
    AnimPathData* d = Data(mover);
    ASSERT_NE(d->pathAnim, nullptr);
    EXPECT_EQ(Anim_GetCount(d->pathAnim), 0u);
    EXPECT_EQ(d->routeFrame, nullptr);
    AnimPath_RequestFlags(kAnimPathCycleReset);
    for (int i = 0; i < 3; ++i) Object_UpdateAll(pool, kDt);
    EXPECT_EQ(Anim_GetCount(d->pathAnim), 0u);
    EXPECT_NEAR(BodyPosition(mover).x, 3.0f, 1e-4f);
    EXPECT_NEAR(BodyPosition(mover).z, 4.0f, 1e-4f);
}

// The five hooks named in the shared texts extend the callbacks with the
// same arguments; a name nobody registered leaves its hook out.
TEST_F(AnimPathTest, HooksExtendTheCallbacks)
{
    Object* mover =
        Mover("Hooked", {"FPVal0 = 5", "StringVal2 = Test_Constructor", "StringVal3 = Test_Destructor",
                         "StringVal4 = Test_Update", "StringVal5 = Test_Collision", "StringVal6 = NoSuchHook"});
    ASSERT_NE(mover, nullptr);
    ASSERT_EQ(recorder.Count("Constructor", mover), 1u);
    EXPECT_EQ(recorder.Of("Constructor", mover)[0].pointer, Object_GetSharedValues(mover));
    EXPECT_EQ(Data(mover)->resetHook, nullptr);
    Object_UpdateAll(pool, kDt);
    ASSERT_EQ(recorder.Count("Update", mover), 1u);
    EXPECT_NE(recorder.Of("Update", mover)[0].value, 0u) << "the time step's address";
    Object* kart = Kart({3, 0, 0});
    const GrV3d point{1, 0, 0}, normal{1, 0, 0};
    Contact(mover->body, kart->body, point, normal);
    ASSERT_EQ(recorder.Count("Collision", mover), 1u);
    EXPECT_EQ(recorder.Of("Collision", mover)[0].pointer, kart);
    // Destruction waits for the contact's event scope, which the next
    // update of the pool closes.
    Object_Destroy(mover);
    Object_UpdateAll(pool, kDt);
    EXPECT_EQ(recorder.Count("Destructor", mover), 1u);
}

// The turn rate from (f, u) to (F, U).
TEST_F(AnimPathTest, TurnRateYawsPitchesAndRolls)
{
    constexpr float kHalfPi = 1.5707963f;
    struct Case {
        const char* what;
        GrV3d F, U, want;
    };
    const float s3 = std::sin(0.3f), c3 = std::cos(0.3f), s2 = std::sin(0.2f), c2 = std::cos(0.2f);
    const Case cases[] = {
        {"level", {0, 0, 1}, {0, 1, 0}, {0, 0, 0}},
        {"a quarter turn to +x", {1, 0, 0}, {0, 1, 0}, {0, kHalfPi, 0}},
        {"nose 0.3 down", {0, -s3, c3}, {0, c3, s3}, {0.3f, 0, 0}},
        {"rolled 0.2 to +x", {0, 0, 1}, {s2, c2, 0}, {0, 0, -0.2f}},
    };
    const GrV3d f{0, 0, 1}, u{0, 1, 0};
    for (const Case& c : cases) {
        const GrV3d w = AnimPath_TurnRate(&f, &u, &c.F, &c.U);
        EXPECT_NEAR(w.x, c.want.x, 1e-4f) << c.what;
        EXPECT_NEAR(w.y, c.want.y, 1e-4f) << c.what;
        EXPECT_NEAR(w.z, c.want.z, 1e-4f) << c.what;
    }
    // Facing right round: only the yaw turns, no pitch over the top.
    const GrV3d back{0, 0, -1};
    const GrV3d w = AnimPath_TurnRate(&f, &u, &back, &u);
    EXPECT_NEAR(std::fabs(w.y), 3.14159265f, 1e-4f);
    EXPECT_NEAR(w.x, 0.0f, 1e-4f);
    EXPECT_NEAR(w.z, 0.0f, 1e-4f);
}

} // namespace
