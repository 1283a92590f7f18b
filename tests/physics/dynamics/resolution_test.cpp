#include "physics/dynamics/resolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "physics/base/system.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"

// Contact records are built by hand here, as the narrow phase would build
// them: the normal points from the second collidable towards the first.

namespace {

using ContactList = phIslandResolution::ContactList;

phMatrix3 diag(float a, float b, float c)
{
    phMatrix3 m = phZeroMatrix3;
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    return m;
}

struct Material {
    float friction = 0.5f;
    float restitution = 0.0f;
};

class Resolution : public ::testing::Test {
protected:
    void SetUp() override { phBaseSystem::init(); }
    void TearDown() override
    {
        for (phRigidBody* b : bodies) delete b;
        phBaseSystem::quit();
    }

    // A solid sphere of radius r and mass m centred at `at`.
    phRigidBody* sphere(float m, float r, const phVector4& at)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        phShapeDescription d;
        d.kind = PH_SHAPE_SPHERE;
        d.radius = r;
        d.mass = m;
        b->addShape(d);
        const float i = 0.4f * m * r * r;
        b->setInertia(diag(i, i, i));
        b->setPositionAndRotation(at, phIdentityQuaternion);
        bodies.push_back(b);
        return b;
    }
    // A solid box of half extents h and mass m centred at `at`.
    phRigidBody* box(float m, const phVector4& h, const phVector4& at)
    {
        phRigidBody* b = sphere(m, 0.1f, at);
        const float k = m / 3.0f;
        b->setInertia(diag(k * (h.y * h.y + h.z * h.z), k * (h.x * h.x + h.z * h.z), k * (h.x * h.x + h.y * h.y)));
        return b;
    }
    // The fixed ground plane y = 0.
    phRigidBody* ground()
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        phShapeDescription d;
        d.kind = PH_SHAPE_PLANE;
        d.planeNormal = {0.0f, 1.0f, 0.0f};
        b->addShape(d);
        bodies.push_back(b);
        return b;
    }
    static phContactRecord contact(phRigidBody* first, phRigidBody* second, const phVector4& normal,
                                   const phVector4& position, float distance, Material ma, Material mb)
    {
        phContactPoint p;
        p.normal = normal;
        p.position = position;
        p.distance = distance;
        p.valid = 1;
        p.frictionA = ma.friction;
        p.frictionB = mb.friction;
        p.restitutionA = ma.restitution;
        p.restitutionB = mb.restitution;
        return phContactRecord(first->getShapes()[0], second->getShapes()[0], p);
    }
    static std::unique_ptr<phIslandResolution> strategy(int type)
    {
        return std::unique_ptr<phIslandResolution>(static_cast<phIslandResolution*>(phCreateResolutionStrategy(type)));
    }

    std::vector<phRigidBody*> bodies;
};

phVector4 momentum(const std::vector<phRigidBody*>& bs)
{
    phVector4 p;
    for (const phRigidBody* b : bs) p += b->linearVelocity * b->mass;
    return p;
}

// About the origin: r x p + I w for every body.
phVector4 angularMomentum(const std::vector<phRigidBody*>& bs)
{
    phVector4 l;
    for (const phRigidBody* b : bs) {
        phMatrix3 r, rt, tmp, inertia;
        r.setFromPackedRotation(b->transform.rotation);
        rt = r;
        rt.transpose();
        r.multiply(b->inertiaLocal, tmp);
        tmp.multiply(rt, inertia);
        l += phCross(b->centreOfMass, b->linearVelocity * b->mass) + inertia.multiplyVector(b->angularVelocity);
    }
    return l;
}

float energy(const std::vector<phRigidBody*>& bs)
{
    float e = 0.0f;
    for (const phRigidBody* b : bs) {
        const phVector4 iw = b->inertiaLocal.multiplyVector(b->angularVelocity); // unrotated bodies only
        e += 0.5f * b->mass * phLengthSquared(b->linearVelocity) + 0.5f * phDot(b->angularVelocity, iw);
    }
    return e;
}

// A sphere falling onto the fixed ground rebounds with the product of the
// two restitutions times its impact speed (reflection: the impact speed).
TEST_F(Resolution, SphereOnGroundReboundsByTheProductOfTheRestitutions)
{
    struct Case {
        int type;
        float eSphere, eGround, speed;
        float expected;
    };
    const Case cases[] = {
        {1, 0.5f, 0.8f, 3.0f, 1.2f}, {1, 1.0f, 1.0f, 2.0f, 2.0f},  {1, 0.0f, 0.7f, 2.0f, 0.0f},
        {2, 0.5f, 0.8f, 3.0f, 1.2f}, {2, 0.9f, 0.9f, 1.0f, 0.81f}, {2, 0.0f, 0.0f, 5.0f, 0.0f},
        {3, 0.5f, 0.8f, 3.0f, 1.2f}, {3, 0.9f, 0.9f, 1.0f, 0.81f}, {3, 0.0f, 0.0f, 5.0f, 0.0f},
        {0, 0.2f, 0.2f, 4.0f, 4.0f},
    };
    for (const Case& c : cases) {
        phRigidBody* floor = ground();
        phRigidBody* ball = sphere(2.0f, 0.5f, {1.0f, 0.5f, -2.0f});
        ball->linearVelocity = {0.0f, -c.speed, 0.0f};
        ContactList contacts{
            contact(ball, floor, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, -2.0f}, 0.0f, {0.5f, c.eSphere}, {0.5f, c.eGround})};
        strategy(c.type)->resolve(contacts, 0.1f);
        EXPECT_NEAR(ball->linearVelocity.y, c.expected, 1e-4f)
            << "type " << c.type << " e " << c.eSphere << " x " << c.eGround << " impact " << c.speed;
        EXPECT_NEAR(ball->linearVelocity.x, 0.0f, 1e-5f) << "type " << c.type;
        EXPECT_NEAR(phLength(ball->angularVelocity), 0.0f, 1e-5f) << "type " << c.type;
        EXPECT_EQ(floor->linearVelocity.y, 0.0f);
    }
}

// A contact still apart by a gap lets its bodies close the gap within the
// step the strategy is told of, and stops only the approach beyond that;
// without a step length every approach is stopped.  A pair overlapping by
// more than 0.002 of the tolerance is moved apart to that overlap, by
// position alone.  A pair that strikes (restitution e, closing faster than
// 0.5 m/s) and meets within the step bounces with e times its speed and is
// placed where the bounce leaves it at the end of the step.
TEST_F(Resolution, GapsCloseWithinTheStepAndOverlapsAreMovedApart)
{
    struct Case {
        float distance, stepLength, restitution;
        float velocity; // of the ball afterwards, y
        float height;   // of its centre afterwards
    };
    const Case cases[] = {
        {0.045f, 0.0f, 0.0f, 0.0f, 0.545f},   // no step known: stopped
        {0.045f, 0.02f, 0.0f, -2.0f, 0.545f}, // 2 m/s closes 0.04 < 0.045: untouched
        {0.02f, 0.02f, 0.0f, -1.0f, 0.52f},   // slowed to close 0.02 in 0.02 s
        {0.0f, 0.02f, 0.0f, 0.0f, 0.5f},      // touching: stopped
        {-0.02f, 0.02f, 0.0f, 0.0f, 0.4998f}, // overlap: out to 0.0002, stopped
        // Meets after 0.01 s, leaves at 1 m/s: 0.01 above at the end of the
        // step, so it starts the step 0.01 below the surface.
        {0.02f, 0.02f, 0.5f, 1.0f, 0.49f},
    };
    for (const Case& c : cases) {
        phRigidBody* floor = ground();
        phRigidBody* ball = sphere(1.0f, 0.5f, {0.0f, 0.5f + c.distance, 0.0f});
        ball->linearVelocity = {0.0f, -2.0f, 0.0f};
        ContactList contacts{contact(ball, floor, {0.0f, 1.0f, 0.0f}, {0.0f, c.distance * 0.5f, 0.0f}, c.distance,
                                     {0.5f, c.restitution}, {0.5f, 1.0f})};
        std::unique_ptr<phIslandResolution> s = strategy(1);
        s->stepLength = c.stepLength;
        s->resolve(contacts, 0.1f);
        EXPECT_NEAR(ball->linearVelocity.y, c.velocity, 1e-5f) << "distance " << c.distance << " step " << c.stepLength;
        EXPECT_NEAR(ball->centreOfMass.y, c.height, 1e-5f) << "distance " << c.distance << " step " << c.stepLength;
    }
}

// A pair that strikes while found overlapping met before the step began:
// followed back along its fall under gravity, the meeting lies where the
// overlap was as deep as zero.  A pair sunk deeper than its approach could
// have carried it since any meeting (it sank while it rested, as a box's
// corner can over a fine mesh's edges) has no meeting behind it: it bounces
// at once, from the surface the overlap's separation put it on, leaving at
// e times its approach (its speed less the half step of gravity the
// integration adds) less that half step again.  It never leaves the step
// still approaching, to be put deeper at the next.
TEST_F(Resolution, SunkPairBouncesFromTheSurfaceAndLeaves)
{
    const float g = 9.81f, h = 1.0f / 60.0f;
    struct Case {
        float distance, speed, restitution;
    };
    const Case cases[] = {
        {-0.03f, 0.6f, 0.3f}, // a fall of 0.6 m/s covers 0.014 m at most: sunk
        {-0.1f, 2.0f, 0.5f},  // 2 m/s covers 0.19 m: sunk 0.1 after meeting
        {-0.05f, 0.9f, 0.8f},
    };
    for (int type : {1, 2, 3})
        for (const Case& c : cases) {
            phRigidBody* floor = ground();
            phRigidBody* ball = sphere(1.0f, 0.5f, {0.0f, 0.5f + c.distance, 0.0f});
            ball->linearVelocity = {0.0f, -c.speed, 0.0f};
            ContactList contacts{contact(ball, floor, {0.0f, 1.0f, 0.0f}, {0.0f, c.distance, 0.0f}, c.distance,
                                         {0.0f, c.restitution}, {0.0f, 1.0f})};
            std::unique_ptr<phIslandResolution> s = strategy(type);
            s->stepLength = h;
            s->gravity = {0.0f, -g, 0.0f};
            s->resolve(contacts, 0.1f);
            const float approach = c.speed - 0.5f * g * h;
            const float strike = approach * approach - 2.0f * g * -c.distance;
            const std::string what = "type " + std::to_string(type) + " sunk " + std::to_string(-c.distance) + " at " +
                                     std::to_string(c.speed) + " m/s";
            if (strike > 0.0f) {
                // Met within the fall, at speed s some (approach - s) / g
                // before the step began: it left at e s, and the step's
                // integration (the position moved with the velocity it
                // starts with) ends on that bounce's path.
                const float s = std::sqrt(strike), since = (approach - s) / g + h;
                const float end = ball->centreOfMass.y + ball->linearVelocity.y * h;
                EXPECT_NEAR(end, 0.5f + c.restitution * s * since - 0.5f * g * since * since, 1e-4f) << what;
                continue;
            }
            EXPECT_NEAR(ball->linearVelocity.y, c.restitution * approach - 0.5f * g * h, 1e-4f) << what;
            EXPECT_NEAR(ball->centreOfMass.y, 0.5f, 1e-5f) << what;
        }
}

// Two free spheres meeting head on or at a slant: the impulses are equal
// and opposite at one point, so linear and angular momentum are kept; the
// relative normal speed afterwards is e times the approach speed, and no
// energy is made, whether they touch or are still apart by a gap (with no
// step length given, the approach is stopped there as well).
TEST_F(Resolution, FreeTwoBodyContactKeepsMomentum)
{
    struct Case {
        int type;
        float m1, m2;
        phVector4 v1, v2;
        float e; // product of the restitutions
        float distance;
    };
    const float r = 0.5f;
    const Case cases[] = {
        {1, 1.0f, 3.0f, {0.0f, -2.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.64f, 0.0f},
        {2, 1.0f, 3.0f, {0.0f, -2.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.64f, 0.0f},
        {3, 1.0f, 3.0f, {0.0f, -2.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.64f, 0.0f},
        {2, 2.0f, 0.5f, {1.5f, -2.0f, 0.3f}, {-0.5f, 1.0f, 0.0f}, 0.25f, 0.0f},
        {3, 2.0f, 0.5f, {1.5f, -2.0f, 0.3f}, {-0.5f, 1.0f, 0.0f}, 0.25f, 0.0f},
        {1, 4.0f, 1.0f, {0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.25f, 0.045f},
    };
    for (const Case& c : cases) {
        // Sphere 1 above sphere 2; the contact normal points from 2 to 1.
        phRigidBody* upper = sphere(c.m1, r, {0.0f, 2.0f * r + c.distance, 0.0f});
        phRigidBody* lower = sphere(c.m2, r, {0.0f, 0.0f, 0.0f});
        upper->linearVelocity = c.v1;
        lower->linearVelocity = c.v2;
        const std::vector<phRigidBody*> pair{upper, lower};
        const phVector4 p0 = momentum(pair), l0 = angularMomentum(pair);
        const float e0 = energy(pair);
        const float approach = c.v1.y - c.v2.y;
        const float e = std::sqrt(c.e);
        ContactList contacts{contact(upper, lower, {0.0f, 1.0f, 0.0f}, {0.0f, r + 0.5f * c.distance, 0.0f}, c.distance,
                                     {0.0f, e}, {1.0f, e})};
        // Friction of the first body 0 would switch friction off; give both some.
        contacts[0].point.frictionA = 0.4f;
        strategy(c.type)->resolve(contacts, 0.1f);

        const phVector4 p1 = momentum(pair), l1 = angularMomentum(pair);
        EXPECT_NEAR(p1.x, p0.x, 1e-4f) << "type " << c.type;
        EXPECT_NEAR(p1.y, p0.y, 1e-4f) << "type " << c.type << " distance " << c.distance;
        EXPECT_NEAR(p1.z, p0.z, 1e-4f) << "type " << c.type;
        EXPECT_NEAR(phLength(l1 - l0), 0.0f, 1e-4f) << "type " << c.type;
        EXPECT_LE(energy(pair), e0 + 1e-4f) << "type " << c.type;
        const float separation = upper->linearVelocity.y - lower->linearVelocity.y;
        // Head on, the rebound is exact; at a slant friction acts during the
        // impact and only separation is certain.
        if (c.v1.x == c.v2.x && c.v1.z == c.v2.z)
            EXPECT_NEAR(separation, -c.e * approach, 2e-4f) << "type " << c.type;
        else
            EXPECT_GE(separation, 0.0f) << "type " << c.type;
    }
}

// A box sliding on the ground with friction mu stops after v^2 / (2 mu g).
// Each step the bottom corners touching the ground give contacts, the
// contacts are resolved, then the box moves and gravity acts (the order of
// the engine's step).  The box starts 0.0899 above the ground, inside the
// tolerance; with no step length given, the strategy stops every approach
// there, so the box slides at that height.  (Type 2 directs its friction so as to stop the
// contact point through the coupled collision matrix, which at a corner is
// not straight against the sliding; the frame strategy's friction is.)  The
// box counts as stopped below 1 cm/s: the impulse loop only iterates until
// no contact approaches, so a creep that slow may remain.
TEST_F(Resolution, FrictionStopsASlidingBoxInThePredictedDistance)
{
    struct Case {
        int type;
        float friction; // of both materials
        float speed;
    };
    const Case cases[] = {{3, 0.5f, 2.0f}, {3, 0.3f, 3.0f}, {3, 0.8f, 4.0f}, {3, 0.2f, 1.0f}};
    const float g = 9.8f, dt = 0.01f, kRestGap = 0.0899f;
    const phVector4 h{0.5f, 0.25f, 0.5f};
    for (const Case& c : cases) {
        phRigidBody* floor = ground();
        phRigidBody* block = box(2.0f, h, {0.0f, h.y + kRestGap, 0.0f});
        block->linearVelocity = {c.speed, 0.0f, 0.0f};
        auto resolution = strategy(c.type);
        float travelled = 0.0f;
        int steps = 0;
        for (; steps < 1000 && std::fabs(block->linearVelocity.x) > 0.01f; ++steps) {
            ContactList contacts;
            for (float sx : {-1.0f, 1.0f})
                for (float sz : {-1.0f, 1.0f}) {
                    const phVector4 corner = block->transform.transformPosition({sx * h.x, -h.y, sz * h.z});
                    if (corner.y < 0.1f)
                        contacts.push_back(contact(block, floor, {0.0f, 1.0f, 0.0f}, corner, corner.y,
                                                   {c.friction, 0.0f}, {c.friction, 0.0f}));
                }
            resolution->resolve(contacts, 0.1f);
            const float x0 = block->centreOfMass.x;
            block->force = {0.0f, -g * block->mass, 0.0f};
            block->integrate(dt);
            travelled += block->centreOfMass.x - x0;
        }
        const float expected = c.speed * c.speed / (2.0f * c.friction * g);
        EXPECT_LT(steps, 1000) << "type " << c.type << " never stopped";
        EXPECT_NEAR(travelled, expected, 0.03f * expected + c.speed * dt) << "type " << c.type << " mu " << c.friction;
        EXPECT_NEAR(block->centreOfMass.y, h.y + kRestGap, 0.01f) << "type " << c.type;
    }
}

// Without friction a sliding contact keeps its tangential velocity and
// only the approach is turned round; nothing becomes infinite.
TEST_F(Resolution, FrictionlessContactKeepsTheSlidingVelocity)
{
    for (int type : {1, 2, 3}) {
        phRigidBody* floor = ground();
        phRigidBody* ball = sphere(1.0f, 0.5f, {0.0f, 0.5f, 0.0f});
        ball->linearVelocity = {3.0f, -2.0f, -1.0f};
        ContactList contacts{
            contact(ball, floor, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f, {0.0f, 0.5f}, {0.0f, 0.5f})};
        strategy(type)->resolve(contacts, 0.1f);
        EXPECT_NEAR(ball->linearVelocity.x, 3.0f, 1e-4f) << "type " << type;
        EXPECT_NEAR(ball->linearVelocity.y, 0.5f, 1e-4f) << "type " << type;
        EXPECT_NEAR(ball->linearVelocity.z, -1.0f, 1e-4f) << "type " << type;
        EXPECT_NEAR(phLength(ball->angularVelocity), 0.0f, 1e-5f) << "type " << type;
    }
}

// Reflection: against an immovable body both velocities are negated; two
// movable bodies negate their linear velocities and swap their spins.
TEST_F(Resolution, ReflectionNegatesAndSwaps)
{
    phRigidBody* floor = ground();
    phRigidBody* a = sphere(1.0f, 0.5f, {0.0f, 0.5f, 0.0f});
    a->linearVelocity = {1.0f, -2.0f, 3.0f};
    a->angularVelocity = {0.5f, 0.0f, -1.0f};
    ContactList one{contact(a, floor, {0.0f, 1.0f, 0.0f}, phZeroVector, 0.0f, {}, {})};
    strategy(0)->resolve(one, 0.1f);
    EXPECT_EQ(a->linearVelocity.y, 2.0f);
    EXPECT_EQ(a->linearVelocity.z, -3.0f);
    EXPECT_EQ(a->angularVelocity.z, 1.0f);

    phRigidBody* b = sphere(1.0f, 0.5f, {0.0f, 1.5f, 0.0f});
    a->angularVelocity = {1.0f, 0.0f, 0.0f};
    b->angularVelocity = {0.0f, 0.0f, 2.0f};
    b->linearVelocity = {0.0f, -1.0f, 0.0f};
    ContactList two{contact(b, a, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.0f, {}, {})};
    strategy(0)->resolve(two, 0.1f);
    EXPECT_EQ(b->linearVelocity.y, 1.0f);
    EXPECT_EQ(b->angularVelocity.x, 1.0f);
    EXPECT_EQ(a->angularVelocity.z, 2.0f);
    EXPECT_EQ(floor->linearVelocity.y, 0.0f);
}

// Islands are the groups of contacts joined through movable bodies: the
// fixed floor never joins two of them, a frozen body neither.
TEST_F(Resolution, IslandsJoinOnlyThroughMovableBodies)
{
    phRigidBody* floor = ground();
    phRigidBody* a = sphere(1.0f, 0.5f, {0.0f, 0.5f, 0.0f});
    phRigidBody* b = sphere(1.0f, 0.5f, {3.0f, 0.5f, 0.0f});
    phRigidBody* c = sphere(1.0f, 0.5f, {0.0f, 1.5f, 0.0f});
    phRigidBody* frozen = sphere(1.0f, 0.5f, {1.5f, 0.5f, 0.0f});
    frozen->setFrozen(true);
    const phVector4 up{0.0f, 1.0f, 0.0f};
    auto on = [&](phRigidBody* x, phRigidBody* y) { return contact(x, y, up, x->centreOfMass, 0.0f, {}, {}); };

    struct Case {
        const char* scene;
        ContactList contacts;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"two spheres on the floor, apart", {on(a, floor), on(b, floor)}, {0, 1}},
        {"a stack of two", {on(a, floor), on(c, a)}, {0, 0}},
        {"a stack and a lone sphere", {on(b, floor), on(a, floor), on(c, a)}, {0, 1, 1}},
        {"two spheres touching a frozen one", {on(a, frozen), on(frozen, b)}, {0, 1}},
        {"stack listed top first", {on(c, a), on(b, floor), on(a, floor)}, {0, 1, 0}},
    };
    for (const Case& k : cases) {
        phVector<int32_t> islands;
        const int32_t count = phIslandResolution::findIslands(k.contacts, islands);
        EXPECT_EQ(std::vector<int32_t>(islands.begin(), islands.end()), k.expected) << k.scene;
        EXPECT_EQ(count, *std::max_element(k.expected.begin(), k.expected.end()) + 1) << k.scene;
    }
}

// A row of 450 touching spheres falling at 1 m/s onto the ground is one
// island (the spheres join it through each other) of 450 ground contacts
// and 449 side contacts. Each ground contact needs one impulse to stop its
// sphere (the side contacts never approach: the spheres fall together), so
// every sphere must end at rest, or for type 1, whose restitution becomes
// 0.01 once the island needed more than 100 impulses, rising at 0.01 m/s at
// most; none may be left falling because a large island ran out of
// impulses before its last contacts had their turn. The distances sit above
// 0.9 of the tolerance, so no position correction adds speed.
TEST_F(Resolution, LargeIslandGivesEveryContactItsTurn)
{
    constexpr int kCount = 450;
    for (int type : {1, 2, 3}) {
        for (phRigidBody* b : bodies) delete b;
        bodies.clear();
        phRigidBody* floor = ground();
        std::vector<phRigidBody*> row;
        ContactList contacts;
        const phVector4 up{0.0f, 1.0f, 0.0f}, side{1.0f, 0.0f, 0.0f};
        for (int k = 0; k < kCount; ++k) {
            const float x = 1.095f * static_cast<float>(k);
            phRigidBody* s = sphere(1.0f, 0.5f, {x, 0.595f, 0.0f});
            s->linearVelocity = {0.0f, -1.0f, 0.0f};
            contacts.push_back(contact(s, floor, up, {x, 0.0f, 0.0f}, 0.095f, {}, {}));
            if (k > 0) contacts.push_back(contact(s, row.back(), side, {x - 0.5475f, 0.595f, 0.0f}, 0.095f, {}, {}));
            row.push_back(s);
        }
        strategy(type)->resolve(contacts, 0.1f);
        for (int k = 0; k < kCount; ++k) {
            const phVector4& v = row[static_cast<size_t>(k)]->linearVelocity;
            EXPECT_NEAR(0.0f, v.x, 1e-5f) << "type " << type << " sphere " << k;
            EXPECT_GE(v.y, -1e-5f) << "type " << type << " sphere " << k;
            EXPECT_LE(v.y, (type == 1 ? 0.01f : 0.0f) + 1e-5f) << "type " << type << " sphere " << k;
        }
    }
}

// The contact frame: columns second tangent, first tangent, normal; the
// first tangent comes from x unless the normal is close to x.
TEST_F(Resolution, ContactFrameTakesItsTangentAwayFromTheNormal)
{
    struct Case {
        phVector4 normal, firstTangent;
    };
    const Case cases[] = {
        {{0.6f, 0.8f, 0.0f}, {0.0f, 0.0f, 1.0f}},
        {{0.5f, 0.0f, 0.8660254f}, {0.0f, 1.0f, 0.0f}},
        {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
    };
    for (const Case& c : cases) {
        phMatrix3 r;
        phContactFrameResolution::buildFrame(c.normal, r);
        EXPECT_NEAR(phLength(r.col[1] - c.firstTangent), 0.0f, 1e-5f) << c.normal.x << " " << c.normal.y;
        // Orthonormal and right-handed: t2 x t1 = -n with these columns.
        EXPECT_NEAR(phDot(r.col[0], r.col[1]), 0.0f, 1e-5f);
        EXPECT_NEAR(phDot(r.col[0], c.normal), 0.0f, 1e-5f);
        EXPECT_NEAR(phLength(r.col[0]), 1.0f, 1e-5f);
        EXPECT_NEAR(r.determinant(), 1.0f, 1e-5f);
    }
}

// A sphere pressed into a corner by two walls gets resolved against both
// in one island; contacts between immovable bodies change nothing.
TEST_F(Resolution, TwoContactsOfOneBodyAreResolvedTogether)
{
    for (int type : {1, 2, 3}) {
        phRigidBody* floor = ground();
        phRigidBody* wall = ground();
        phRigidBody* ball = sphere(1.0f, 0.5f, {0.0f, 0.5f, 0.0f});
        ball->linearVelocity = {-1.0f, -2.0f, 0.0f};
        ContactList contacts{
            contact(ball, floor, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}),
            contact(ball, wall, {1.0f, 0.0f, 0.0f}, {-0.5f, 0.5f, 0.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}),
            contact(floor, wall, {1.0f, 0.0f, 0.0f}, {-0.5f, 0.0f, 0.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}),
        };
        strategy(type)->resolve(contacts, 0.1f);
        EXPECT_NEAR(ball->linearVelocity.x, 0.0f, 2e-3f) << "type " << type;
        EXPECT_NEAR(ball->linearVelocity.y, 0.0f, 2e-3f) << "type " << type;
        EXPECT_EQ(floor->linearVelocity.x, 0.0f);
        EXPECT_EQ(wall->linearVelocity.x, 0.0f);
    }
}

// The friction strategy inverts each contact's collision matrix (the sum of
// both bodies' getInvMassMatrixAtPoint, an immovable body adding nothing)
// before its impulse loop: exactly phMatrix3's inverse, and zero where the
// sum is singular.  Every scene is one island, so the strategy keeps the
// matrices of all its contacts.
TEST_F(Resolution, FrictionCollisionMatricesAreTheExactInverses)
{
    phRigidBody* floor = ground();
    phRigidBody* wall = ground();
    phRigidBody* lower = box(3.0f, {0.6f, 0.2f, 0.4f}, {0.1f, 0.2f, -0.3f});
    lower->setPositionAndRotation({0.1f, 0.2f, -0.3f}, phQuaternion(0.7f, phNormalize({1.0f, 2.0f, 0.5f})));
    phRigidBody* upper = box(0.7f, {0.3f, 0.25f, 0.1f}, {0.2f, 0.65f, -0.2f});
    upper->setPositionAndRotation({0.2f, 0.65f, -0.2f}, phQuaternion(-1.3f, phNormalize({0.2f, -1.0f, 0.9f})));
    phRigidBody* ball = sphere(0.4f, 0.25f, {0.95f, 0.3f, -0.3f});
    const phVector4 up{0.0f, 1.0f, 0.0f};
    const phVector4 slant = phNormalize({0.3f, 0.9f, -0.2f});

    struct Case {
        const char* scene;
        ContactList contacts;
    };
    const Case cases[] = {
        {"a turned box on a turned box on the floor, a sphere against the lower",
         {contact(lower, floor, up, {-0.4f, 0.0f, -0.1f}, 0.0f, {}, {}),
          contact(upper, lower, slant, {0.25f, 0.4f, -0.25f}, 0.01f, {}, {}),
          contact(ball, lower, {1.0f, 0.0f, 0.0f}, {0.7f, 0.3f, -0.3f}, 0.0f, {}, {}),
          contact(floor, upper, -up, {0.3f, 0.45f, -0.1f}, 0.02f, {}, {})}},
        {"two immovable bodies", {contact(floor, wall, up, {1.0f, 0.0f, 2.0f}, 0.0f, {}, {})}},
    };
    for (const Case& c : cases) {
        std::vector<phMatrix3> expected;
        for (const phContactRecord& r : c.contacts) {
            phMatrix3 k = phZeroMatrix3;
            for (const phRigidBody* body : {r.first->getBody(), r.second->getBody()}) {
                if (!body->isMovable()) continue;
                const phMatrix3 kb = body->getInvMassMatrixAtPoint(r.point.position);
                for (int col = 0; col < 3; ++col) k.col[col] = k.col[col] + kb.col[col];
            }
            phMatrix3 inverse = phZeroMatrix3;
            if (k.determinant() != 0.0f) k.getInverse(inverse);
            expected.push_back(inverse);
        }
        ContactList contacts = c.contacts;
        auto friction = strategy(PH_RESOLUTION_FRICTION_IMPULSE);
        friction->resolve(contacts, 0.1f);
        const auto& solved = static_cast<phFrictionImpulseResolution&>(*friction);
        ASSERT_EQ(solved.inverseCollisionMatrixCount(), expected.size()) << c.scene;
        for (size_t i = 0; i < expected.size(); ++i)
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    EXPECT_EQ(solved.inverseCollisionMatrix(i)(row, col), expected[i](row, col))
                        << c.scene << ", contact " << i << " (" << row << ", " << col << ")";
    }
}

// With a known step, each contact starts its relaxation from the force its
// pair carried at the same place in the previous resolve.  A box resting on
// its four corners for a few steps is stopped at every step; when it then
// leaves upwards (struck from below), the force its corners carried is taken
// back, not left pushing it on faster; and a different box at the same place
// takes none of the first box's force.
TEST_F(Resolution, CarriedForcesStartTheNextStepAndAreTakenBackFromWhatLeaves)
{
    constexpr float kStep = 1.0f / 60.0f;
    const phVector4 gravity{0.0f, -9.81f, 0.0f};
    struct Case {
        const char* what;
        bool sameBox; // the leaving box is the one that rested
    };
    const Case cases[] = {{"the resting box leaves", true}, {"another box at the same place leaves", false}};
    for (int type : {2, 3})
        for (const Case& c : cases) {
            phRigidBody* floor = ground();
            phRigidBody* rested = box(1.0f, {0.5f, 0.5f, 0.5f}, {0.0f, 0.5f, 0.0f});
            auto corners = [&](phRigidBody* b) {
                ContactList out;
                for (float x : {-0.5f, 0.5f})
                    for (float z : {-0.5f, 0.5f})
                        out.push_back(
                            contact(b, floor, {0.0f, 1.0f, 0.0f}, {x, 0.0f, z}, 0.0f, {0.5f, 0.0f}, {0.5f, 1.0f}));
                return out;
            };
            std::unique_ptr<phIslandResolution> s = strategy(type);
            static_cast<phImpulseResolution*>(s.get())->warmStart = 1;
            s->stepLength = kStep;
            s->gravity = gravity;
            for (int step = 0; step < 5; ++step) {
                rested->linearVelocity = gravity * kStep;
                rested->angularVelocity = phZeroVector;
                ContactList contacts = corners(rested);
                s->resolve(contacts, 0.1f);
                EXPECT_NEAR(rested->linearVelocity.y, 0.0f, 1e-3f) << "type " << type << ", step " << step;
                EXPECT_LT(phLength(rested->angularVelocity), 1e-3f) << "type " << type << ", step " << step;
            }
            phRigidBody* leaving = c.sameBox ? rested : box(1.0f, {0.5f, 0.5f, 0.5f}, {0.0f, 0.5f, 0.0f});
            leaving->linearVelocity = {0.0f, 1.0f, 0.0f};
            leaving->angularVelocity = phZeroVector;
            ContactList contacts = corners(leaving);
            s->resolve(contacts, 0.1f);
            EXPECT_NEAR(leaving->linearVelocity.y, 1.0f, 1e-4f) << "type " << type << ", " << c.what;
            EXPECT_LT(phLength(leaving->angularVelocity), 1e-4f) << "type " << type << ", " << c.what;
        }
}

// A carried force belongs to the place on both bodies where it was carried:
// a kart-sized box that rested on its four corners and is then found
// turned half round (other corners at the same places in the world), slid
// along the floor further than the reach, or touching along a normal turned
// by 40 degrees starts from zero; found as it was, it starts from its load.
// A strike's impulse is no load: the box that struck the floor and bounced
// starts its next step from zero.
// Without relaxation rounds to take a force back, the box probed at rest
// shows what it started from: lifted by a step of its weight, or not moved.
TEST_F(Resolution, CarriedForcesStayWithThePlaceOnBothBodies)
{
    constexpr float kStep = 1.0f / 60.0f;
    constexpr float kPi = 3.14159265f;
    const phVector4 gravity{0.0f, -9.81f, 0.0f};
    const phVector4 up{0.0f, 1.0f, 0.0f};
    struct Case {
        const char* what;
        float turn;  // about the vertical, radians
        float slide; // along x, metres
        float tilt;  // of the contacts' normal about z, radians
        bool warmStarted;
        bool struck = false; // struck the floor at 3 m/s (restitution 0.5) instead of resting
    };
    const Case cases[] = {{"found as it rested", 0.0f, 0.0f, 0.0f, true},
                          {"turned half round", kPi, 0.0f, 0.0f, false},
                          {"slid 5 cm", 0.0f, 0.05f, 0.0f, false},
                          {"slid 1 cm", 0.0f, 0.01f, 0.0f, true},
                          {"touching along another normal", 0.0f, 0.0f, 40.0f * kPi / 180.0f, false},
                          {"struck and bounced", 0.0f, 0.0f, 0.0f, false, true}};
    for (int type : {2, 3})
        for (const Case& c : cases) {
            phRigidBody* floor = ground();
            const phVector4 half{0.7f, 0.2f, 0.45f};
            phRigidBody* kart = box(200.0f, half, {0.0f, half.y, 0.0f});
            auto corners = [&](float shift, const phVector4& n, float restitution = 0.0f) {
                ContactList out;
                for (float x : {-half.x, half.x})
                    for (float z : {-half.z, half.z})
                        out.push_back(
                            contact(kart, floor, n, {x + shift, 0.0f, z}, 0.0f, {0.5f, restitution}, {0.5f, 1.0f}));
                return out;
            };
            std::unique_ptr<phIslandResolution> s = strategy(type);
            auto* impulses = static_cast<phImpulseResolution*>(s.get());
            impulses->warmStart = 1;
            s->stepLength = kStep;
            s->gravity = gravity;
            for (int step = 0; step < (c.struck ? 1 : 5); ++step) {
                kart->linearVelocity = c.struck ? phVector4{0.0f, -3.0f, 0.0f} : gravity * kStep;
                kart->angularVelocity = phZeroVector;
                ContactList contacts = corners(0.0f, up, c.struck ? 0.5f : 0.0f);
                s->resolve(contacts, 0.1f);
            }
            if (c.struck) {
                EXPECT_GT(kart->linearVelocity.y, 1.0f) << "type " << type << ": no bounce";
            }
            kart->setPositionAndRotation({c.slide, half.y, 0.0f}, phQuaternion(c.turn, up));
            kart->linearVelocity = phZeroVector;
            kart->angularVelocity = phZeroVector;
            impulses->relaxRounds = 0;
            ContactList contacts = corners(c.slide, {std::sin(c.tilt), std::cos(c.tilt), 0.0f});
            s->resolve(contacts, 0.1f);
            const std::string what = std::string("type ") + std::to_string(type) + ", " + c.what;
            if (c.warmStarted)
                EXPECT_NEAR(kart->linearVelocity.y, 9.81f * kStep, 0.02f) << what;
            else
                EXPECT_LT(phLength(kart->linearVelocity), 1e-4f) << what;
            EXPECT_LT(phLength(kart->angularVelocity), 1e-3f) << what;
        }
}

// Warm-started, contacts that carried nothing start from their share of the
// load they hold up, weighed from the top down: the step's weight of each
// body still falling with it, shared out over the corners beneath it so
// that it acts where the load does.  A stack found at rest after one step of
// gravity is then stopped by its start alone, without relaxation rounds:
// every box still, none turning, whatever it rests on.  A box placed at rest
// (not yet falling) is not lifted.
TEST_F(Resolution, ContactsThatCarriedNothingStartFromTheLoadTheyHoldUp)
{
    constexpr float kStep = 1.0f / 60.0f;
    constexpr float kPi = 3.14159265f;
    const phVector4 gravity{0.0f, -9.81f, 0.0f};
    struct Case {
        const char* what;
        int boxes;
        float topShift; // the top box moved along x, metres
        float slope;    // the floor's tilt about z, radians
        bool falling;   // found after a step of gravity (else placed at rest)
    };
    const Case cases[] = {{"five boxes in a stack", 5, 0.0f, 0.0f, true},
                          {"five boxes, the top one a quarter over the edge", 5, 0.25f, 0.0f, true},
                          {"a box on a 20-degree slope", 1, 0.0f, 20.0f * kPi / 180.0f, true},
                          {"five boxes placed at rest", 5, 0.0f, 0.0f, false}};
    for (int type : {2, 3})
        for (const Case& c : cases) {
            const std::string what = std::string("type ") + std::to_string(type) + ", " + c.what;
            phRigidBody* floor = ground();
            // In the floor's axes: x along the slope, y up from it.
            const phVector4 across{std::cos(c.slope), std::sin(c.slope), 0.0f};
            const phVector4 up{-std::sin(c.slope), std::cos(c.slope), 0.0f};
            const phVector4 depth{0.0f, 0.0f, 1.0f};
            std::vector<phRigidBody*> stack;
            ContactList contacts;
            for (int k = 0; k < c.boxes; ++k) {
                const float shift = k == c.boxes - 1 && k > 0 ? c.topShift : 0.0f;
                phRigidBody* b = box(1.0f, {0.5f, 0.5f, 0.5f}, across * shift + up * (0.5f + static_cast<float>(k)));
                b->setPositionAndRotation(b->centreOfMass, phQuaternion(c.slope, depth));
                // The corners of the face it shares with what it stands on.
                const float from = std::max(-0.5f, shift - 0.5f), to = std::min(0.5f, shift + 0.5f);
                for (float x : {from, to})
                    for (float z : {-0.5f, 0.5f})
                        contacts.push_back(contact(b, k == 0 ? floor : stack.back(), up,
                                                   across * x + up * static_cast<float>(k) + depth * z, 0.0f,
                                                   {0.5f, 0.0f}, {0.5f, 0.0f}));
                stack.push_back(b);
            }
            std::unique_ptr<phIslandResolution> s = strategy(type);
            auto* impulses = static_cast<phImpulseResolution*>(s.get());
            impulses->warmStart = 1;
            impulses->relaxRounds = 0;
            s->stepLength = kStep;
            s->gravity = gravity;
            const phVector4 before = c.falling ? gravity * kStep : phZeroVector;
            for (phRigidBody* b : stack) {
                b->linearVelocity = before;
                b->angularVelocity = phZeroVector;
            }
            s->resolve(contacts, 0.1f);
            for (size_t k = 0; k < stack.size(); ++k) {
                EXPECT_LT(phLength(stack[k]->linearVelocity), 1e-4f) << what << ", box " << k;
                EXPECT_LT(phLength(stack[k]->angularVelocity), 1e-4f) << what << ", box " << k;
            }
        }
}

} // namespace
