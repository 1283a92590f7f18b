// Collision events reaching objects: contact events with each side told,
// the closing speed at the contact point from linear and angular motion,
// phantom overlaps in a stepped world, pairs from an explicit detection run.
#include <cmath>

#include "physics/collide/collisionevent.h"
#include "physics/primitive/contact.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "tests/engine/objects/objects_fixture.h"

namespace {

using namespace objectstest;

constexpr float kFrame = 1.0f / 60.0f;

class ObjectCollisionTest : public ObjectsTest {
protected:
    // A sphere object of radius `radius` with the recording Collision
    // callback, in the world at `position`.
    Object* Ball(const std::string& type, const GrV3d& position, float radius = 0.5f,
                 std::vector<std::string> more = {})
    {
        more.push_back("PhysicalModel = SPHERE " + std::to_string(radius));
        more.push_back("Collision = Test_Collision");
        more.push_back("Mass = 1"); // unless `more` gave one first
        Object* o = Make(type, more);
        EXPECT_NE(o, nullptr) << type;
        if (!o) return nullptr;
        Object_SetTransform(o, &position, nullptr, nullptr);
        Object_AddToWorld(o, kObjectAddAll);
        return o;
    }

    // A contact event between the first shapes of two bodies, as the step
    // sends it, delivered to the listener.
    static void Deliver(VhBody* first, VhBody* second, const GrV3d& point, const GrV3d& normal)
    {
        phContactPoint contact;
        contact.position = phVector4(point.x, point.y, point.z);
        contact.normal = phVector4(normal.x, normal.y, normal.z);
        contact.valid = 1;
        phContactRecord record(first->body->getShapes()[0], second->body->getShapes()[0], contact);
        phCollisionEvent event(&record);
        ObjectCollision_OnContact(&event);
    }
};

// Each contact event tells the first object with side 0 and the second with
// side 1; a body without an owner object is told nothing and named as null.
// Point and normal are those of the event during the calls and zero after.
TEST_F(ObjectCollisionTest, ContactEventsTellEachSide)
{
    Object* a = Ball("A", {0.0f, 0.0f, 0.0f});
    Object* b = Ball("B", {0.0f, 1.0f, 0.0f});
    VhBody* wall = VhBody_CreateSphere(world, 1.0f, 0.0f);
    ASSERT_TRUE(a && b && wall);

    const GrV3d point = {0.0f, 0.5f, 0.0f}, up = {0.0f, 1.0f, 0.0f};
    Deliver(a->body, b->body, point, up);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].subject, a);
    EXPECT_EQ(recorder.calls[0].pointer, b);
    EXPECT_EQ(recorder.calls[0].value, 0u);
    EXPECT_EQ(recorder.calls[1].subject, b);
    EXPECT_EQ(recorder.calls[1].pointer, a);
    EXPECT_EQ(recorder.calls[1].value, 1u);
    for (const Call& c : recorder.calls) {
        EXPECT_EQ(c.kind, uint32_t(kObjectEventContact));
        EXPECT_EQ(c.point.y, 0.5f);
        EXPECT_EQ(c.normal.y, 1.0f);
    }
    GrV3d after;
    ObjectCollision_GetContactPoint(&after);
    EXPECT_EQ(after.y, 0.0f);
    ObjectCollision_GetContactNormal(&after);
    EXPECT_EQ(after.y, 0.0f);
    EXPECT_EQ(ObjectCollision_GetClosingSpeed(), 0.0f);
    EXPECT_EQ(ObjectCollision_GetEventKind(), uint32_t(kObjectEventContact));

    struct Case {
        VhBody* first;
        VhBody* second;
        uintptr_t side;
    } cases[] = {{a->body, wall, 0}, {wall, a->body, 1}};
    for (const Case& c : cases) {
        recorder.calls.clear();
        Deliver(c.first, c.second, point, up);
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].subject, a);
        EXPECT_EQ(recorder.calls[0].pointer, nullptr);
        EXPECT_EQ(recorder.calls[0].value, c.side);
    }
    VhBody_Destroy(world, wall);
}

// The closing speed is |(vA - vB) . n| with each body's velocity taken at
// the contact point (linear velocity + angular velocity x offset from the
// centre of mass): parting counts as much as closing.
TEST_F(ObjectCollisionTest, ClosingSpeedIsTheRelativeNormalSpeedAtThePoint)
{
    Object* a = Ball("A", {0.0f, 0.0f, 0.0f});
    Object* b = Ball("B", {0.0f, 1.0f, 0.0f});
    ASSERT_TRUE(a && b);
    struct Case {
        const char* what;
        GrV3d va, wa, vb, point, normal;
        float expected;
    } cases[] = {
        {"parting", {0, -1, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0.5f, 0}, {0, 1, 0}, 2.0f},
        {"closing", {0, 1, 0}, {0, 0, 0}, {0, -1, 0}, {0, 0.5f, 0}, {0, 1, 0}, 2.0f},
        {"one still", {0, 3, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0.5f, 0}, {0, 1, 0}, 3.0f},
        {"sliding", {4, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0.5f, 0}, {0, 1, 0}, 0.0f},
        {"slanted normal", {0, 2, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0.5f, 0}, {0.6f, 0.8f, 0}, 1.6f},
        // (0, 0, 2) x ((1, 0, 0) - (0, 0, 0)) = (0, 2, 0) at the point.
        {"spinning", {0, 0, 0}, {0, 0, 2}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f},
    };
    for (const Case& c : cases) {
        VhBody_SetLinearVelocity(a->body, &c.va);
        VhBody_SetAngularVelocity(a->body, &c.wa);
        VhBody_SetLinearVelocity(b->body, &c.vb);
        const GrV3d zero = {0, 0, 0};
        VhBody_SetAngularVelocity(b->body, &zero);
        recorder.calls.clear();
        Deliver(a->body, b->body, c.point, c.normal);
        ASSERT_EQ(recorder.calls.size(), 2u) << c.what;
        EXPECT_NEAR(recorder.calls[0].closingSpeed, c.expected, 1e-5f) << c.what;
        EXPECT_NEAR(recorder.calls[1].closingSpeed, c.expected, 1e-5f) << c.what;
    }
}

// A ball falling through a fixed phantom: the overlap's beginning and end
// reach both objects as phantom events with side 0, the state word 0 then
// 1, and no contact point. Registering the listeners twice changes nothing.
TEST_F(ObjectCollisionTest, PhantomOverlapsTellBothObjectsWithSideZero)
{
    ObjectCollision_RegisterListeners();
    ObjectCollision_RegisterListeners();
    Object* ghost = Ball("Ghost", {0.0f, 0.0f, 0.0f}, 1.0f, {"Mass = 0", "Phantom = TRUE"});
    Object* ball = Ball("Ball", {0.0f, 2.0f, 0.0f}, 0.5f, {"Active = TRUE"});
    ASSERT_TRUE(ghost && ball);
    std::vector<uint32_t> flags;
    recorder.actions["Collision"] = [&](const Call&) { flags.push_back(ObjectCollision_GetEventFlag()); };
    for (int i = 0; i < 90; ++i) VhWorld_Step(world, kFrame);

    ASSERT_EQ(recorder.calls.size(), 4u) << "began and ended, each told to both";
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, 0, 1, 1}));
    for (size_t i = 0; i < 4; i += 2) {
        const Call& first = recorder.calls[i];
        const Call& second = recorder.calls[i + 1];
        EXPECT_EQ(first.value, 0u);
        EXPECT_EQ(second.value, 0u);
        EXPECT_EQ(first.pointer, second.subject);
        EXPECT_EQ(second.pointer, first.subject);
        EXPECT_TRUE((first.subject == ghost && second.subject == ball) ||
                    (first.subject == ball && second.subject == ghost));
        EXPECT_EQ(first.kind, uint32_t(kObjectEventPhantom));
        EXPECT_EQ(first.point.y, 0.0f);
        EXPECT_EQ(first.closingSpeed, 0.0f);
    }
}

// An explicit detection run reports each overlapping pair to both objects
// with side 0 (kind 3); a body touching nothing calls nothing and leaves
// the kind as it was.
TEST_F(ObjectCollisionTest, DetectionRunsReportOverlappingPairs)
{
    Object* lone = Ball("Lone", {10.0f, 0.0f, 0.0f}, 0.5f, {"Active = TRUE"});
    Object* a = Ball("A", {0.0f, 0.0f, 0.0f}, 1.0f, {"Active = TRUE"});
    Object* b = Ball("B", {1.0f, 0.0f, 0.0f}, 1.0f, {"Active = TRUE"});
    ASSERT_TRUE(lone && a && b);

    EXPECT_EQ(ObjectCollision_HasContacts(lone->body), 0);
    const uint32_t kindBefore = ObjectCollision_GetEventKind();
    ObjectCollision_DispatchContacts(lone);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(ObjectCollision_GetEventKind(), kindBefore);

    EXPECT_EQ(ObjectCollision_HasContacts(a->body), 1);
    EXPECT_TRUE(recorder.calls.empty()) << "the test calls nothing";
    ObjectCollision_DispatchContacts(a);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].value, 0u);
    EXPECT_EQ(recorder.calls[1].value, 0u);
    EXPECT_EQ(recorder.calls[0].pointer, recorder.calls[1].subject);
    EXPECT_EQ(recorder.calls[1].pointer, recorder.calls[0].subject);
    EXPECT_EQ(recorder.calls[0].kind, uint32_t(kObjectEventPair));

    // A callback destroying both objects of the pair: both go after the run.
    recorder.calls.clear();
    recorder.actions["Collision"] = [&](const Call&) {
        Object_Destroy(a);
        Object_Destroy(b);
    };
    ObjectCollision_DispatchContacts(a);
    EXPECT_EQ(recorder.calls.size(), 1u) << "the second object was going when its turn came";
    EXPECT_EQ(ObjectCollision_HasContacts(lone->body), 0);
}

} // namespace
