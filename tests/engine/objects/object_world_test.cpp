// Game objects made from definition files and run in a physics world: a
// level's crates and ground placed at their level frames, the crates
// falling onto the ground and told of it through their Collision callback,
// updated once a frame; objects destroyed from inside a pool walk and from
// inside a physics step.
#include <cmath>
#include <string>

#include "engine/core/list.h"
#include "engine/physics/vhworld.h"
#include "tests/engine/objects/objects_fixture.h"

namespace {

using namespace objectstest;

constexpr float kFrame = 1.0f / 60.0f;
constexpr float kGravity = 9.81f;

class ObjectWorldTest : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        // Placed types hand their collidables to contact tracking and stand
        // where their level frame stands.
        recorder.actions["Constructor"] = [](const Call& c) {
            auto* object = static_cast<Object*>(c.subject);
            VhWorld_AttachBodyCollidables(Object_GetPhysicsWorld(), object->body);
            Object_PlaceAtLevelFrame(object);
        };
        ObjectCollision_RegisterListeners();
        PutObject("Ground", BoxObject({0.0f, -0.5f, 0.0f}, {20.0f, 1.0f, 20.0f}));
        PutDefinition("Objects\\Ground.cfg", {"Name = Ground", "VisualModel = NOVISUAL", "PhysicalModel = Ground.lwo",
                                              "Concave = TRUE", "Constructor = Test_Constructor"});
    }

    // What a level layout does for a frame named "<type>_NN" at `position`.
    Object* Place(const std::string& type, const GrV3d& position)
    {
        Object_SetLevelFrame(FrameAt(position));
        Object* object = Object_LoadDefinition(("Objects\\" + type + ".cfg").c_str(), nullptr, pool);
        Object_SetLevelFrame(nullptr);
        return object;
    }

    void Run(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            VhWorld_Step(world, kFrame);
            Object_UpdateAll(pool, kFrame);
        }
    }

    static GrV3d PositionOf(Object* object)
    {
        GrV3d p{};
        Object_GetTransform(object, &p, nullptr, nullptr);
        return p;
    }
};

// Two crates and the ground of a level: the crate file is read once and
// the second crate is a clone of the first; the crates fall 2.5 m, land
// with the speed of that fall, are told of the ground with the contact's
// kind, point and normal, and come to rest on it with their frames.
TEST_F(ObjectWorldTest, CratesFallOntoTheGroundAndAreToldOfIt)
{
    PutDefinition("Objects\\Crate.cfg",
                  {"Name = Crate", "VisualModel = NOVISUAL", "PhysicalModel = SPHERE 0.5", "Mass = 2", "Active = TRUE",
                   "Constructor = Test_Constructor", "Destructor = Test_Destructor", "Update = Test_Update",
                   "Collision = Test_Collision", "FPVal0 = 3.5"});
    Object* first = Place("Crate", {0.0f, 3.0f, 0.0f});
    ASSERT_NE(first, nullptr);
    // A later change of the file is not seen: the second crate is cloned.
    PutDefinition("Objects\\Crate.cfg", {"Name = Other", "PhysicalModel = SPHERE 3", "FPVal0 = 9"});
    Object* second = Place("Crate", {4.0f, 3.0f, 0.0f});
    Object* ground = Place("Ground", {0.0f, 0.0f, 0.0f});
    ASSERT_NE(second, nullptr);
    ASSERT_NE(ground, nullptr);

    ASSERT_NE(Object_FindDefinition("Objects\\Crate.cfg"), nullptr);
    EXPECT_EQ(Object_FindDefinition("Objects\\Crate.cfg")->templateObject, first);
    EXPECT_STREQ(second->name, "Crate");
    EXPECT_EQ(second->nameHash, first->nameHash) << "instances answer to the template's name";
    EXPECT_EQ(second->sharedValues, first->sharedValues);
    ASSERT_NE(first->sharedValues, nullptr);
    EXPECT_EQ(first->sharedValues->fp[0], 3.5f);
    EXPECT_EQ(recorder.Count("Constructor"), 3u);
    for (const Call& c : recorder.Of("Constructor", first)) EXPECT_EQ(c.value, 0u);
    EXPECT_NE(second->body, first->body);
    EXPECT_EQ(PositionOf(second).x, 4.0f);

    const int frames = 120;
    Run(frames);

    for (Object* crate : {first, second}) {
        SCOPED_TRACE(crate == first ? "first crate" : "second crate");
        EXPECT_EQ(recorder.Count("Update", crate), size_t(frames));
        const std::vector<Call> hits = recorder.Of("Collision", crate);
        ASSERT_FALSE(hits.empty());
        const Call& landing = hits.front();
        EXPECT_EQ(landing.pointer, ground);
        EXPECT_EQ(landing.kind, 1u);
        // The normal points from the second collidable to the first: up
        // when the crate is the first (side 0), down when it is the second.
        ASSERT_LE(landing.value, 1u);
        EXPECT_NEAR(landing.normal.y, landing.value == 0 ? 1.0f : -1.0f, 0.05f);
        EXPECT_NEAR(landing.point.y, 0.0f, 0.15f);
        EXPECT_NEAR(landing.point.x, PositionOf(crate).x, 0.05f);
        // Free fall of 2.5 m (less the 0.1 m contact tolerance at most).
        EXPECT_GT(landing.closingSpeed, std::sqrt(2.0f * kGravity * 2.3f));
        EXPECT_LT(landing.closingSpeed, std::sqrt(2.0f * kGravity * 2.55f));

        const GrV3d p = PositionOf(crate);
        EXPECT_NEAR(p.y, 0.5f, 0.05f) << "at rest on the ground";
        GrV3d framePosition;
        Frame_GetWorldPosition(crate->frame, &framePosition);
        EXPECT_NEAR(framePosition.y, p.y, 1e-4f) << "the frame follows its body";
    }
    EXPECT_EQ(recorder.Count("Collision", ground), 0u) << "the ground has no Collision callback";
    EXPECT_EQ(recorder.Count("Update", ground), 0u);

    Object_DestroyWorldSlot(pool);
    pool = nullptr;
    EXPECT_EQ(recorder.Count("Destructor"), 2u);
    EXPECT_EQ(List_GetCount(world->bodies), 0u) << "every object's body goes with it";
}

// An Update that destroys another object ends its own update (its damping
// is skipped that frame) and the other object gets no Update that frame; an
// Update that destroys its own object ends cleanly. The records go once the
// walk is over, each after its Destructor.
TEST_F(ObjectWorldTest, UpdatesThatDestroyObjectsEndTheWalkCleanly)
{
    const std::vector<std::string> lines = {"PhysicalModel = SPHERE 0.5", "Mass = 1", "MotionDamping = 1.5",
                                            "Update = Test_Update", "Destructor = Test_Destructor"};
    Object* killer = Make("Killer", lines);
    Object* victim = Make("Victim", lines);
    Object* suicide = Make("Suicide", lines);
    ASSERT_TRUE(killer && victim && suicide);
    for (Object* o : {killer, victim, suicide}) Object_AddToWorld(o, kObjectAddAll);
    const GrV3d v = {1.0f, 0.0f, 0.0f};
    VhBody_SetLinearVelocity(killer->body, &v);
    VhBody* killerBody = killer->body;

    recorder.actions["Update"] = [&](const Call& c) {
        if (c.subject == killer) Object_Destroy(victim);
        if (c.subject == suicide) Object_Destroy(suicide);
    };
    Object_UpdateAll(pool, kFrame);

    EXPECT_EQ(recorder.Count("Update", killer), 1u);
    EXPECT_EQ(recorder.Count("Update", victim), 0u) << "destroyed before its turn";
    EXPECT_EQ(recorder.Count("Update", suicide), 1u);
    const std::vector<Call> destructors = recorder.Of("Destructor");
    ASSERT_EQ(destructors.size(), 2u);
    EXPECT_EQ(destructors[0].subject, victim);
    EXPECT_EQ(destructors[1].subject, suicide);
    EXPECT_EQ(List_GetCount(pool), 1u);
    GrV3d after;
    VhBody_GetLinearVelocity(killerBody, &after);
    EXPECT_EQ(after.x, 1.0f) << "the killer's damping was skipped that frame";

    // The next frame the killer updates in full: MotionDamping 1.5 stops it.
    recorder.actions.clear();
    Object_UpdateAll(pool, kFrame);
    VhBody_GetLinearVelocity(killerBody, &after);
    EXPECT_EQ(after.x, 0.0f);
}

// A Collision callback that destroys both objects of a contact in the
// middle of a physics step: the objects and their bodies go after the step,
// each Destructor once, and no callback reaches them afterwards.
TEST_F(ObjectWorldTest, ObjectsDestroyedByACollisionGoAfterTheStep)
{
    Object* ground = Place("Ground", {0.0f, 0.0f, 0.0f});
    PutDefinition("Objects\\Ball.cfg",
                  {"PhysicalModel = SPHERE 0.5", "Mass = 1", "Active = TRUE", "Constructor = Test_Constructor",
                   "Destructor = Test_Destructor", "Collision = Test_Collision"});
    Object* a = Place("Ball", {0.0f, 1.0f, 0.0f});
    Object* b = Place("Ball", {3.0f, 1.0f, 0.0f});
    ASSERT_TRUE(ground && a && b);
    recorder.actions["Collision"] = [&](const Call&) {
        Object_Destroy(a);
        Object_Destroy(b);
        Object_Destroy(ground);
    };
    for (int i = 0; i < 60 && recorder.Count("Collision") == 0; ++i) VhWorld_Step(world, kFrame);
    EXPECT_GE(recorder.Count("Collision"), 1u);
    EXPECT_EQ(recorder.Count("Destructor"), 2u);
    EXPECT_EQ(List_GetCount(pool), 0u) << "destroyed when the step ended";
    EXPECT_EQ(List_GetCount(world->bodies), 0u);
    const size_t collisions = recorder.Count("Collision");
    Run(10);
    EXPECT_EQ(recorder.Count("Collision"), collisions);
}

} // namespace
