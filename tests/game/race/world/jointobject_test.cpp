// Joined props over the game-object library in a stepped physics world:
// level objects held by a hinge, a pivot, a spring, a frame, a two-axis
// joint or a distance joint, built from generated
// definition files, pushed by ball karts that stand in for the race's karts
// (kart records without a vehicle, given a body); their definitions checked;
// their joints gone with them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/graphics/frame.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhconstraint.h"
#include "engine/physics/vhpick.h"
#include "game/race/world/jointobject.h"
#include "game/race/karts/truck.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/solveraction.h"
#include "physics/dynamics/world.h"
#include "tests/engine/objects/objects_fixture.h"

namespace {

using namespace objectstest;

constexpr float kJointStep = 0.02f;
constexpr float kPi = 3.14159265f;

class JoinedProps : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        ObjectCollision_RegisterListeners();
        karts = Object_CreateWorldSlot();
        JointObject_Register();
    }
    void TearDown() override
    {
        Object_DestroyAll(karts);
        ObjectsTest::TearDown();
    }

    // A joined prop named `name`, a ball of radius 0.5 and mass 10 (unless
    // the lines give another body or mass) placed at `at` facing `forward`
    // (upright), with its definition's joint lines.
    Object* Prop(const std::string& name, const GrV3d& at, std::vector<std::string> lines,
                 const GrV3d& forward = {0, 0, 1})
    {
        bool massGiven = false, bodyGiven = false;
        for (const std::string& line : lines) {
            massGiven = massGiven || line.rfind("Mass", 0) == 0;
            bodyGiven = bodyGiven || line.rfind("PhysicalModel", 0) == 0;
        }
        if (!massGiven) lines.push_back("Mass = 10");
        if (!bodyGiven) lines.push_back("PhysicalModel = SPHERE 0.5");
        lines.push_back("Name = " + name);
        for (const char* role : {"Constructor", "Destructor", "Update", "Collision"})
            lines.push_back(std::string(role) + " = JointObject_" + role);
        Frame* place = FrameAt(at);
        const GrV3d up{0, 1, 0};
        Frame_SetWorldOrientation(place, &forward, &up);
        Frame_UpdateWorldMatrix(place);
        Object_SetLevelFrame(place);
        Object* o = Make(name, lines);
        Object_SetLevelFrame(nullptr);
        return o;
    }
    // A kart record without a vehicle on a ball of radius 1 and mass 20.
    Object* Kart(const GrV3d& at)
    {
        ObjectDef def;
        Object_InitDef(&def);
        std::snprintf(def.name, sizeof def.name, "Kart%d", kartCount++);
        std::snprintf(def.physicalModel, sizeof def.physicalModel, "SPHERE 1");
        def.mass = 20.0f;
        def.active = 1;
        def.constructor = Truck_Construct;
        def.destructor = Truck_Destruct;
        Object* kart = Object_CreateFromDef(karts, &def);
        if (!kart) return nullptr;
        Object_SetTransform(kart, &at, nullptr, nullptr);
        Object_AddToWorld(kart, kObjectAddAll);
        VhWorld_AttachBodyCollidables(world, kart->body);
        return kart;
    }
    void Step(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            Object_UpdateAll(pool, kJointStep);
            Object_UpdateAll(karts, kJointStep);
            VhWorld_Step(world, kJointStep);
        }
    }
    static GrV3d At(Object* o)
    {
        GrV3d p;
        Object_GetTransform(o, &p, nullptr, nullptr);
        return p;
    }
    // The object's own axes in the world.
    static GrV3d Forward(Object* o)
    {
        GrV3d p, up, forward;
        Object_GetTransform(o, &p, &up, &forward);
        return forward;
    }
    static GrV3d Right(Object* o)
    {
        GrV3d p, up, forward, right;
        Object_GetTransform(o, &p, &up, &forward);
        Maths_Vec3Cross(&right, &up, &forward);
        return right;
    }
    uint32_t Joints() const { return List_GetCount(world->constraints); }
    int32_t Solved() const { return world->sdk->solver->getNumConstraints(); }
    size_t Actions() const { return world->sdk->collection->members.size(); }

    ObjectList* karts = nullptr;
    int kartCount = 0;
};

ObjectSharedValues Values(int32_t kind, GrV3d pivot, GrV3d axis, float lower, float upper, float strength = 0.0f,
                          float damping = 0.0f, float spring = 0.0f)
{
    ObjectSharedValues v{};
    v.s32[0] = kind;
    v.vector3d[0] = pivot;
    v.vector3d[1] = axis;
    v.fp[0] = lower;
    v.fp[1] = upper;
    v.fp[2] = strength;
    v.fp[3] = damping;
    v.fp[4] = spring;
    return v;
}

// The definition's values become a joint: limits in degrees to radians, the
// axis made a unit; values that make no joint are named.
TEST(JointObjectSetupTest, ValuesMakeAJointOrAreNamed)
{
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        ObjectSharedValues values;
        const char* wrong; // part of the complaint, or null
    };
    const Case cases[] = {
        {"hinge", Values(0, {1, 2, 3}, {0, 2, 0}, -90, 45, 0.5f, 0.25f, 2), nullptr},
        {"free hinge", Values(0, {}, {0, 0, 3}, 0, 0), nullptr},
        {"pivot", Values(2, {0, 2, 0}, {}, 0, 0), nullptr},
        {"spring", Values(1, {}, {}, 0, 0, 40, 0, 2), nullptr},
        {"frame", Values(3, {}, {}, 0, 0, 0.2f, 0.5f), nullptr},
        {"two-axis", Values(4, {}, {}, 0, 0), nullptr},
        {"distance", Values(5, {0, 0.6f, -0.8f}, {}, 0, 0, 0.5f, 0.5f), nullptr},
        {"kind 6", Values(6, {}, {0, 1, 0}, 0, 0), "none of 0"},
        {"frame off its null", Values(3, {0, 1, 0}, {}, 0, 0), "0,0,0"},
        {"two-axis off its null", Values(4, {0, 0, 0.5f}, {}, 0, 0), "0,0,0"},
        {"limits on a frame", Values(3, {}, {}, -10, 10), "only a hinge"},
        {"distance too long", Values(5, {0, 2, 0}, {}, 0, 0), "1 m"},
        {"distance at the null", Values(5, {}, {}, 0, 0), "1 m"},
        {"kind -1", Values(-1, {}, {0, 1, 0}, 0, 0), "none of 0"},
        {"kind 7 alone", Values(7, {}, {}, 0, 0), "none of 0"},
        {"hinge without axis", Values(0, {}, {}, 0, 0), "no axis"},
        {"point not a number", Values(2, {nan, 0, 0}, {}, 0, 0), "not a number"},
        {"limits reversed", Values(0, {}, {0, 1, 0}, 30, -30), "limits"},
        {"limit past a half turn", Values(0, {}, {0, 1, 0}, -200, 0), "limits"},
        {"limit not a number", Values(0, {}, {0, 1, 0}, nan, 0), "limits"},
        {"limits on a pivot", Values(2, {}, {}, -10, 10), "only a hinge"},
        {"negative strength", Values(0, {}, {0, 1, 0}, 0, 0, -1), "negative"},
        {"damping not a number", Values(2, {}, {}, 0, 0, 0, nan), "negative or not a number"},
        {"infinite spring", Values(2, {}, {}, 0, 0, 0, 0, INFINITY), "negative or not a number"},
        {"damping on a spring", Values(1, {}, {}, 0, 0, 1, 1), "its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JointObjectSetup setup;
        const char* why = JointObject_ReadSetup(&c.values, &setup);
        if (c.wrong) {
            ASSERT_NE(why, nullptr);
            EXPECT_NE(std::string(why).find(c.wrong), std::string::npos) << why;
        } else {
            EXPECT_EQ(why, nullptr) << why;
        }
    }
    JointObjectSetup setup;
    const ObjectSharedValues hinge = cases[0].values;
    ASSERT_EQ(JointObject_ReadSetup(&hinge, &setup), nullptr);
    EXPECT_EQ(setup.kind, 0);
    EXPECT_FLOAT_EQ(setup.lower, -kPi / 2.0f);
    EXPECT_FLOAT_EQ(setup.upper, kPi / 4.0f);
    EXPECT_FLOAT_EQ(setup.axis[1], 1.0f);
    EXPECT_FLOAT_EQ(setup.pivot[2], 3.0f);
    EXPECT_FLOAT_EQ(setup.strength, 0.5f);
    EXPECT_FLOAT_EQ(setup.damping, 0.25f);
    EXPECT_FLOAT_EQ(setup.spring, 2.0f);
    EXPECT_NE(JointObject_ReadSetup(nullptr, &setup), nullptr);
}

// A prop on an upright hinge 2 m to its left, turning at most 45 degrees
// either way, with a spring holding its placed rotation: a kart rolling
// into it swings it forward round the hinge, never past its limit and never
// away from the hinge; the kart's touch is told once; the spring swings it
// back; the restart puts it back still.
TEST_F(JoinedProps, AKartSwingsAHingedPropWithinItsLimitAndTheSpringBringsItBack)
{
    VhBody* floor = Ground("Floor", {0, -1, 0}, {400, 2, 400});
    ASSERT_NE(floor, nullptr);
    Object* gate = Prop(
        "Gate", {0, 1.2f, 10},
        {"S32Val0 = 0", "Vector3dVal0 = -2,0,0", "Vector3dVal1 = 0,1,0", "FPVal0 = -45", "FPVal1 = 45", "FPVal4 = 1"});
    ASSERT_NE(gate, nullptr);
    ASSERT_TRUE(JointObject_IsJointObject(gate));
    EXPECT_EQ(Joints(), 2u) << "the hinge and the spring";
    Object* kart = Kart({0.6f, 1, 5});
    ASSERT_NE(kart, nullptr);
    const GrV3d push{0, 0, 8};
    VhBody_SetLinearVelocity(kart->body, &push);

    testing::internal::CaptureStderr();
    float widest = 0.0f;
    for (int frame = 0; frame < 100; ++frame) {
        Step(1);
        const GrV3d p = At(gate);
        const float dx = p.x + 2.0f, dz = p.z - 10.0f;
        ASSERT_NEAR(std::sqrt(dx * dx + dz * dz), 2.0f, 0.05f) << "frame " << frame;
        ASSERT_NEAR(p.y, 1.2f, 0.05f) << "frame " << frame;
        widest = std::max(widest, std::atan2(dz, dx));
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_GT(widest, 20.0f * kPi / 180.0f) << "the kart swung it";
    EXPECT_LT(widest, 48.0f * kPi / 180.0f) << "not past its limit";
    EXPECT_NE(told.find("joint hit Gate kart="), std::string::npos) << told;
    EXPECT_EQ(told.find("joint hit"), told.rfind("joint hit")) << "told once: " << told;

    // The kart out of the way: the spring swings it back through shut, and
    // it comes to rest there.
    Object_Destroy(kart);
    float nearest = widest;
    for (int frame = 0; frame < 150; ++frame) {
        Step(1);
        const GrV3d p = At(gate);
        nearest = std::min(nearest, std::fabs(std::atan2(p.z - 10.0f, p.x + 2.0f)));
    }
    EXPECT_LT(nearest, 2.0f * kPi / 180.0f);
    Step(350);
    const GrV3d shut = At(gate);
    EXPECT_LT(std::fabs(std::atan2(shut.z - 10.0f, shut.x + 2.0f)), 5.0f * kPi / 180.0f);

    const GrV3d nudge{0, 0, 3};
    VhBody_SetLinearVelocity(gate->body, &nudge);
    Step(5);
    JointObject_Reset(gate);
    GrV3d v;
    VhBody_GetLinearVelocity(gate->body, &v);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_NEAR(At(gate).z, 10.0f, 1e-4f);
}

// A prop hanging from a pivot above it swings when pushed and stays its
// length from the pivot; one on a spring is pulled back to where it stood.
TEST_F(JoinedProps, APivotHoldsItsLengthAndASpringPullsBack)
{
    Object* sign = Prop("Sign", {0, 5, 0}, {"S32Val0 = 2", "Vector3dVal0 = 0,2,0"});
    Object* pad = Prop("Pad", {10, 5, 0}, {"S32Val0 = 1", "FPVal2 = 20", "FPVal4 = 2"});
    ASSERT_TRUE(sign && pad);
    ASSERT_TRUE(JointObject_IsJointObject(sign) && JointObject_IsJointObject(pad));
    // Pushed as a kart's touch would: awake and moving.
    const GrV3d push{0, 0, 4};
    for (Object* o : {sign, pad}) {
        VhBody_SetActive(o->body, 1);
        VhBody_SetLinearVelocity(o->body, &push);
    }
    // Six seconds: the spring, lightly damped, rings a while.
    float swung = 0.0f, pushed = 0.0f;
    for (int frame = 0; frame < 300; ++frame) {
        Step(1);
        const GrV3d s = At(sign);
        const float r = std::sqrt(s.x * s.x + (s.y - 7.0f) * (s.y - 7.0f) + s.z * s.z);
        ASSERT_NEAR(r, 2.0f, 0.05f) << "frame " << frame;
        swung = std::max(swung, s.z);
        pushed = std::max(pushed, At(pad).z);
        ASSERT_LT(std::fabs(At(pad).x - 10.0f), 0.05f) << "frame " << frame;
    }
    EXPECT_GT(swung, 0.5f);
    EXPECT_GT(pushed, 0.1f);
    // The spring of strength 20 (damping 0.1) holds its mass of 10 a sag of
    // 9.81 (10 - 151 x 0.02 x 0.1) / (151 x 20) m below where it stood (see
    // the physics layer's dashpot test).
    const GrV3d back = At(pad);
    EXPECT_NEAR(back.z, 0.0f, 0.01f);
    EXPECT_NEAR(back.y, 5.0f - 9.81f * (10.0f - 0.302f) / (151.0f * 20.0f), 0.002f);
}

// A prop on a weak frame, placed facing along +x, knocked along and spun:
// it gives way, then stands back at its null with the rotation it was
// placed with (not the world's).
TEST_F(JoinedProps, AWeakFrameGivesWayAndStandsBackAsPlaced)
{
    Object* post = Prop("Post", {0, 5, 0}, {"S32Val0 = 3", "FPVal2 = 0.2", "FPVal3 = 0.5"}, {1, 0, 0});
    ASSERT_NE(post, nullptr);
    ASSERT_TRUE(JointObject_IsJointObject(post));
    Step(5);
    EXPECT_NEAR(Forward(post).x, 1.0f, 1e-3f) << "it stands as placed from the start";
    const GrV3d push{0, 0, 6}, spin{4, 0, 4};
    VhBody_SetActive(post->body, 1);
    VhBody_SetLinearVelocity(post->body, &push);
    VhBody_SetAngularVelocity(post->body, &spin);
    float moved = 0.0f, leaned = 0.0f;
    for (int frame = 0; frame < 30; ++frame) {
        Step(1);
        moved = std::max(moved, std::fabs(At(post).z));
        leaned = std::max(leaned, std::acos(std::clamp(Forward(post).x, -1.0f, 1.0f)));
    }
    EXPECT_GT(moved, 0.05f) << "a weak frame gives";
    EXPECT_GT(leaned, 2.0f * kPi / 180.0f);
    Step(250);
    const GrV3d back = At(post), forward = Forward(post);
    EXPECT_NEAR(back.x, 0.0f, 0.02f);
    EXPECT_NEAR(back.y, 5.0f, 0.02f);
    EXPECT_NEAR(back.z, 0.0f, 0.02f);
    EXPECT_GT(forward.x, std::cos(2.0f * kPi / 180.0f)) << forward.x << " " << forward.y << " " << forward.z;
}

// A prop on a two-axis joint, placed facing along +x (its own x axis, the
// axle, along -z): spun about every axis and pushed every way, it turns
// only about its axle and moves only up and down; its origin falls freely.
TEST_F(JoinedProps, ATwoAxisPropTurnsOnItsAxleAndSlidesOnlyUpright)
{
    Object* block = Prop("Block", {0, 5, 0}, {"S32Val0 = 4"}, {1, 0, 0});
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(JointObject_IsJointObject(block));
    EXPECT_NEAR(Right(block).z, -1.0f, 1e-3f);
    Step(5);
    const GrV3d push{3, 2, 3}, spin{3, 3, 6};
    VhBody_SetActive(block->body, 1);
    VhBody_SetLinearVelocity(block->body, &push);
    VhBody_SetAngularVelocity(block->body, &spin);
    float highest = 0.0f;
    for (int frame = 0; frame < 40; ++frame) {
        Step(1);
        const GrV3d p = At(block), axle = Right(block);
        highest = std::max(highest, p.y);
        // The velocities set by hand carry it one step before the solver,
        // which works on the velocities of the step after, pulls it back.
        if (frame == 0) continue;
        ASSERT_NEAR(p.x, 0.0f, 0.03f) << "frame " << frame;
        ASSERT_NEAR(p.z, 0.0f, 0.03f) << "frame " << frame;
        ASSERT_LT(axle.z, -std::cos(3.0f * kPi / 180.0f)) << "frame " << frame;
    }
    // Up at 2 m/s, then falling: 0.8 s later below where it started.
    EXPECT_GT(highest, 5.15f);
    EXPECT_LT(At(block).y, 4.0f);
    EXPECT_LT(Forward(block).x, std::cos(30.0f * kPi / 180.0f)) << "it turned on its axle";
}

// A block whose centre of mass lies off its null (half a metre under it and
// a little ahead: the null on its top face, its body its own triangles), on
// a spring and on each joint that holds a body at its centre of mass: it
// stands where and as it was placed, not pulled by its centre onto the
// null. The two-axis block rests on a ground of triangles, its axle free to
// drop.
TEST_F(JoinedProps, PropsWithTheirMassOffTheNullStandAsPlaced)
{
    ASSERT_NE(Ground("Floor", {0, -1, 0}, {400, 2, 400}), nullptr);
    PutObject("Block", BoxObject({0, -0.5f, 0.3f}, {1.6f, 1.0f, 1.0f}));
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        GrV3d at;
        float sag; // how far the null may settle
    };
    const std::vector<Case> cases = {
        {"Sprung", {"S32Val0 = 1", "FPVal2 = 40", "FPVal4 = 2"}, {0, 3, 0}, 0.1f},
        {"Framed", {"S32Val0 = 3"}, {5, 3, 0}, 0.02f},
        {"Axled", {"S32Val0 = 4"}, {10, 1, 0}, 0.02f},
        {"Hanging", {"S32Val0 = 5", "Vector3dVal0 = 0,1,0"}, {15, 3, 0}, 0.02f},
    };
    std::vector<Object*> props;
    for (const Case& c : cases) {
        std::vector<std::string> lines = c.lines;
        for (const char* line : {"PhysicalModel = Block.lwo", "Concave = TRUE", "Mass = 5"}) lines.push_back(line);
        props.push_back(Prop(c.name, c.at, lines, {1, 0, 0}));
        ASSERT_NE(props.back(), nullptr) << c.name;
        ASSERT_TRUE(JointObject_IsJointObject(props.back())) << c.name;
    }
    std::vector<float> farthest(cases.size(), 0.0f);
    for (int frame = 0; frame < 150; ++frame) {
        Step(1);
        for (size_t i = 0; i < cases.size(); ++i) {
            const GrV3d p = At(props[i]), want = cases[i].at;
            const float dx = p.x - want.x, dy = p.y - want.y, dz = p.z - want.z;
            farthest[i] = std::max(farthest[i], std::sqrt(dx * dx + dy * dy + dz * dz));
        }
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_LT(farthest[i], cases[i].sag) << "its null moved off where it was placed";
        EXPECT_GT(Forward(props[i]).x, std::cos(3.0f * kPi / 180.0f)) << "turned from how it was placed";
    }
}

// A block on a two-axis joint standing on the ground, its body its own
// triangles on a ground of triangles (slippery, as the star park's, so that
// it does not stick on an edge): a kart rolling into it tips it up on its
// axle through its centre, the axle lifting as the block rises onto its
// edge, and it drops back to rest on a face, its axle where it stood, never
// sunk into the ground.
TEST_F(JoinedProps, AKartTipsABlockOnItsAxleAndItDropsBackOntoAFace)
{
    ASSERT_NE(Ground("Floor", {0, -1, 0}, {400, 2, 400}), nullptr);
    PutObject("Cube", BoxObject({0, 0, 0}, {1.6f, 1.2f, 1.2f}));
    Object* block = Prop("Tumbler", {0, 0.6f, 10},
                         {"S32Val0 = 4", "PhysicalModel = Cube.lwo", "Concave = TRUE", "Mass = 3", "Friction = 0.05"});
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(JointObject_IsJointObject(block));
    // How far it has turned on its axle (its own x, across the kart's way).
    const auto turned = [&] {
        const GrV3d f = Forward(block);
        return std::atan2(-f.y, f.z);
    };
    float lowest = 1.0f;
    Step(50);
    EXPECT_NEAR(At(block).y, 0.6f, 0.02f) << "resting on the ground";
    Object* kart = Kart({0, 1, 6});
    ASSERT_NE(kart, nullptr);
    const GrV3d push{0, 0, 14};
    VhBody_SetLinearVelocity(kart->body, &push);
    testing::internal::CaptureStderr();
    float widest = 0.0f, highest = 0.0f;
    for (int frame = 0; frame < 60; ++frame) {
        Step(1);
        widest = std::max(widest, std::fabs(turned()));
        highest = std::max(highest, At(block).y);
        lowest = std::min(lowest, At(block).y);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("joint hit Tumbler kart="), std::string::npos) << told;
    EXPECT_GT(widest, 10.0f * kPi / 180.0f) << "the kart tipped it";
    EXPECT_GT(highest, 0.68f) << "lifted onto its edge";
    Object_Destroy(kart);
    for (int frame = 0; frame < 400; ++frame) {
        Step(1);
        lowest = std::min(lowest, At(block).y);
    }
    EXPECT_GT(lowest, 0.55f) << "never sunk into the ground";
    // On a face: a whole number of quarter turns from how it stood, its
    // centre half its height (a face of 1.2 by 1.2) over the ground.
    const float quarter = kPi / 2.0f, a = turned();
    EXPECT_LT(std::fabs(a - quarter * std::round(a / quarter)), 2.0f * kPi / 180.0f) << a;
    EXPECT_NEAR(At(block).y, 0.6f, 0.03f);
    EXPECT_NEAR(At(block).x, 0.0f, 0.03f);
    EXPECT_NEAR(At(block).z, 10.0f, 0.03f);
}

// A ball 1 m under its point on a distance joint: a kart rolling into it
// swings it up and away, and it stays its length from the point.
TEST_F(JoinedProps, ABallOnADistanceJointSwingsAtItsLength)
{
    Object* ball = Prop("Ball", {0, 5, 10}, {"S32Val0 = 5", "Vector3dVal0 = 0,1,0"});
    ASSERT_NE(ball, nullptr);
    ASSERT_TRUE(JointObject_IsJointObject(ball));
    Object* kart = Kart({0, 5, 7});
    ASSERT_NE(kart, nullptr);
    const GrV3d push{0, 0, 6};
    VhBody_SetLinearVelocity(kart->body, &push);
    testing::internal::CaptureStderr();
    float swung = 0.0f;
    for (int frame = 0; frame < 120; ++frame) {
        Step(1);
        if (frame == 20) Object_Destroy(kart);
        const GrV3d b = At(ball);
        const float r = std::sqrt(b.x * b.x + (b.y - 6.0f) * (b.y - 6.0f) + (b.z - 10.0f) * (b.z - 10.0f));
        ASSERT_NEAR(r, 1.0f, 0.05f) << "frame " << frame;
        swung = std::max(swung, b.y - 5.0f);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_GT(swung, 0.1f) << "swung up";
    EXPECT_NE(told.find("joint hit Ball kart="), std::string::npos) << told;
}

// A definition whose values make no joint, or a prop without mass, is named
// on stderr and stands fixed, with no joint made.
TEST_F(JoinedProps, AnyPropItCannotJoinStandsFixedAndIsNamed)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* told;
    };
    const Case cases[] = {
        {"Sixth", {"S32Val0 = 6", "Vector3dVal1 = 0,1,0"}, "none of 0"},
        {"Offset", {"S32Val0 = 3", "Vector3dVal0 = 0,1,0"}, "0,0,0"},
        {"Roped", {"S32Val0 = 5", "Vector3dVal0 = 0,3,0"}, "1 m"},
        {"Axeless", {"S32Val0 = 0"}, "no axis"},
        {"Bent", {"S32Val0 = 0", "Vector3dVal1 = 0,1,0", "FPVal0 = 90", "FPVal1 = -90"}, "limits"},
        {"Weak", {"S32Val0 = 2", "FPVal2 = -3"}, "negative"},
        {"Massless", {"S32Val0 = 2", "Mass = 0"}, "no body of positive mass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        Object* o = Prop(c.name, {0, 5, 0}, c.lines);
        const std::string told = testing::internal::GetCapturedStderr();
        ASSERT_NE(o, nullptr);
        EXPECT_FALSE(JointObject_IsJointObject(o));
        EXPECT_EQ(Joints(), 0u);
        EXPECT_TRUE(VhBody_IsFixed(o->body));
        EXPECT_NE(told.find(std::string("joined prop ") + c.name + ": "), std::string::npos) << told;
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        Step(10);
        EXPECT_NEAR(At(o).y, 5.0f, 1e-4f) << "it does not fall";
    }
}

// Every joint a prop made goes with it: out of the solver and the body
// collection, out of the world's pool.
TEST_F(JoinedProps, DestroyedPropsTakeTheirJointsWithThem)
{
    const int32_t solved = Solved();
    const size_t actions = Actions();
    Prop("Hinged", {0, 5, 0}, {"S32Val0 = 0", "Vector3dVal1 = 0,1,0", "Vector3dVal0 = -1,0,0", "FPVal4 = 1"});
    Prop("Hung", {5, 5, 0}, {"S32Val0 = 2", "Vector3dVal0 = 0,2,0"});
    Prop("Sprung", {10, 5, 0}, {"S32Val0 = 1", "FPVal2 = 10", "FPVal4 = 1"});
    Prop("Framed", {15, 5, 0}, {"S32Val0 = 3"});
    Prop("Axled", {20, 5, 0}, {"S32Val0 = 4"});
    Prop("Hanging", {25, 5, 0}, {"S32Val0 = 5", "Vector3dVal0 = 0,1,0"});
    EXPECT_EQ(Joints(), 8u);
    EXPECT_EQ(Solved(), solved + 5);
    EXPECT_EQ(Actions(), actions + 3);
    Step(20);
    Object_DestroyAll(pool);
    EXPECT_EQ(Joints(), 0u);
    EXPECT_EQ(Solved(), solved);
    EXPECT_EQ(Actions(), actions);
}

} // namespace
