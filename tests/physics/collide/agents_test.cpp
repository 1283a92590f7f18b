#include "physics/collide/agents.h"

#include "physics/dynamics/bvcache.h"
#include "physics/collide/manager.h"
#include "physics/primitive/ray.h"
#include "scene_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace {

constexpr float kTol = 0.1f;

// A sphere of radius 1 over the plane y = 0 (tolerance 0.1). Overlapping, it
// still gives its contact, of negative distance; the pair counts as
// penetrating when it overlaps by more than the manager's penetration
// threshold. A phantom gives no contact, only its overlap.
TEST(NarrowPhase, SphereOverPlane)
{
    struct Case {
        float height;
        bool phantom;
        float threshold;
        uint32_t contacts, penetrating, overlaps;
        float distance;
    } const cases[] = {
        {1.05f, false, 0.0f, 1, 0, 0, 0.05f},  {1.1f, false, 0.0f, 0, 0, 0, 0.0f},
        {1.3f, false, 0.0f, 0, 0, 0, 0.0f},    {1.0f, false, 0.0f, 1, 0, 0, 0.0f},
        {0.95f, false, 0.0f, 1, 1, 0, -0.05f}, {0.95f, false, 0.06f, 1, 0, 0, -0.05f},
        {0.95f, true, 0.0f, 0, 0, 1, 0.0f},    {1.05f, true, 0.0f, 0, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        CollisionScene scene(kTol);
        scene.floor();
        phRigidBody* ball = scene.sphere({0.0f, c.height, 0.0f}, 1.0f);
        if (c.phantom) ball->setPhantom(1);
        scene.manager().setPenetrationThreshold(c.threshold);
        scene.detect();
        phCollisionManager& m = scene.manager();
        const std::string where = "height " + std::to_string(c.height) + (c.phantom ? " phantom" : "") + " threshold " +
                                  std::to_string(c.threshold);
        EXPECT_EQ(c.contacts, m.getContactList().size()) << where;
        EXPECT_EQ(c.penetrating, m.getPairList().size()) << where;
        EXPECT_EQ(c.overlaps, m.getOverlapList().size()) << where;
        if (c.contacts > 0 && !m.getContactList().empty()) {
            const phContactRecord& r = m.getContactList()[0];
            EXPECT_EQ(ball->getShapes()[0], r.first) << where;
            EXPECT_NEAR(c.distance, r.point.distance, 1e-6f) << where;
            EXPECT_NEAR(1.0f, r.point.normal.y, 1e-6f) << where;
            EXPECT_NEAR(0.5f * c.distance, r.point.position.y, 1e-6f) << where;
            EXPECT_FLOAT_EQ(ball->friction, r.point.frictionA);
            EXPECT_FLOAT_EQ(ball->restitution, r.point.restitutionA);
        }
    }
}

// Two spheres give one contact, overlapping or not: the gap between their
// surfaces on the line of centres (negative by the overlap), the normal from
// the second sphere to the first, the position in the middle of the gap.
// Spheres whose centres coincide are pushed apart upwards. An overlap is a
// penetrating pair (threshold 0).
TEST(NarrowPhase, SpherePairs)
{
    struct Case {
        phVector4 a, b;
        float ra, rb;
        bool penetrating;
        float distance;
    } const cases[] = {
        {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f, 0.5f, true, -1.5f}, // coincident centres
        {{0.0f, 0.0f, 0.0f}, {2.9f, 0.0f, 0.0f}, 1.0f, 2.0f, true, -0.1f},
        {{0.0f, 0.0f, 0.0f}, {3.05f, 0.0f, 0.0f}, 1.0f, 2.0f, false, 0.05f},
        {{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f + 2.08f, 3.0f}, 1.0f, 1.0f, false, 0.08f},
    };
    for (const Case& c : cases) {
        CollisionScene scene(kTol);
        phRigidBody* a = scene.sphere(c.a, c.ra);
        phRigidBody* b = scene.sphere(c.b, c.rb);
        scene.detect();
        phCollisionManager& m = scene.manager();
        EXPECT_EQ(c.penetrating ? 1u : 0u, m.getPairList().size());
        ASSERT_EQ(1u, m.getContactList().size());
        const phContactRecord& r = m.getContactList()[0];
        EXPECT_NEAR(c.distance, r.point.distance, 1e-5f);
        const phRigidBody* first = r.first->getBody() == a ? a : b;
        const phRigidBody* second = first == a ? b : a;
        const float rSecond = first == a ? c.rb : c.ra;
        const phVector4 apart = first->centreOfMass - second->centreOfMass;
        const phVector4 axis = phLength(apart) > 0.0f ? phNormalize(apart) : phVector4{0.0f, 1.0f, 0.0f};
        EXPECT_NEAR(1.0f, phDot(axis, r.point.normal), 1e-5f);
        const phVector4 mid = second->centreOfMass + axis * (rSecond + 0.5f * c.distance);
        EXPECT_NEAR(0.0f, phLength(mid - r.point.position), 1e-5f);
    }
}

// A user shape whose handler reports what the test tells it to.
class ScriptedHandler : public phUserShapeHandler {
public:
    bool castRay(phRayQuery&) override { return false; }
    void getAabb(phAabb& out) override
    {
        out.min = {-1.0f, -1.0f, -1.0f};
        out.max = {1.0f, 1.0f, 1.0f};
    }
    void getBoundingSphere(float& radius, phVector4& centre) override
    {
        radius = 1.0f;
        centre = {};
    }
    bool containsPoint(const phVector4&) override { return false; }
    void collide(phShape* self, phShape* other, float, bool& overlap,
                 std::vector<phContactPoint, phStlAllocator<phContactPoint>>& points) override
    {
        seenSelf = self;
        seenOther = other;
        overlap = overlaps;
        if (!overlaps) points.push_back(point);
    }
    bool overlaps = false;
    phContactPoint point;
    phShape* seenSelf = nullptr;
    phShape* seenOther = nullptr;
};

phShape* addUser(CollisionScene& scene, phRigidBody* b, ScriptedHandler* handler)
{
    phShapeDescription d;
    d.kind = PH_SHAPE_USER;
    d.mass = 1.0f;
    d.volume = 1.0f;
    d.unitInertia = phIdentityMatrix3;
    d.handler = handler;
    phShape* s = b->addShape(d);
    scene.place(b, b->centreOfMass);
    scene.facade->addBody(b);
    return s;
}

TEST(NarrowPhase, UserDefinedAgentNamesTheOtherCollidableFirst)
{
    CollisionScene scene(kTol);
    ScriptedHandler handler;
    handler.point.normal = {0.0f, 1.0f, 0.0f};
    handler.point.distance = 0.04f;
    handler.point.position = {0.0f, 1.02f, 0.0f};
    handler.point.localA = {0.0f, -1.0f, 0.0f}; // bottom of the ball, in the ball's frame
    handler.point.localB = {0.0f, 1.0f, 0.0f};  // top of the user shape
    handler.point.valid = 1;
    phRigidBody* user = scene.newBody({});
    phShape* userShape = addUser(scene, user, &handler);
    phRigidBody* ball = scene.sphere({0.0f, 2.04f, 0.0f}, 1.0f);
    ball->friction = 0.9f;

    scene.detect();
    EXPECT_EQ(userShape, handler.seenSelf);
    EXPECT_EQ(ball->getShapes()[0], handler.seenOther);
    ASSERT_EQ(1u, scene.manager().getContactList().size());
    const phContactRecord& r = scene.manager().getContactList()[0];
    EXPECT_EQ(ball->getShapes()[0], r.first);
    EXPECT_EQ(userShape, r.second);
    EXPECT_FLOAT_EQ(0.9f, r.point.frictionA) << "materials follow the record's order";
    // The manifold refreshed the point from its witnesses: 0.04 apart.
    EXPECT_NEAR(0.04f, r.point.distance, 1e-5f);

    handler.overlaps = true;
    scene.detect();
    EXPECT_TRUE(scene.manager().getContactList().empty());
    ASSERT_EQ(1u, scene.manager().getPairList().size());
}

// A flat field 10 x 10 at height 0 in its own frame, handing out the two
// triangles of its square.
class FlatField : public phHeightField {
public:
    FlatField() { extent = {10.0f, 1.0f, 10.0f}; }
    float getHeight(float, float) override { return 0.0f; }
    void getHeightAndNormal(float, float, float& height, phVector4& normal) override
    {
        height = 0.0f;
        normal = {0.0f, 1.0f, 0.0f};
    }
    void getTriangles(const phAabb&, std::vector<uint16_t, phStlAllocator<uint16_t>>& triangles,
                      std::vector<phVector4, phStlAllocator<phVector4>>& vertices) override
    {
        vertices = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 10.0f}, {10.0f, 0.0f, 10.0f}, {10.0f, 0.0f, 0.0f}};
        triangles = {0, 1, 2, 0, 2, 3};
    }
};

// Each pair kind at a gap of 0.05 makes contacts within the tolerance with
// the normal from the second collidable to the first; pushed 0.1 closer it
// overlaps by 0.05 and is a penetrating pair (threshold 0), and the kinds
// that measure overlap still give their contacts, the deepest at -0.05; as
// a phantom it never makes a contact.
TEST(NarrowPhase, EveryPairKindTouchesPenetratesAndStaysSilentAsPhantom)
{
    const std::vector<phVector4> floorVertices = {
        {-5.0f, 0.0f, -5.0f}, {-5.0f, 0.0f, 5.0f}, {5.0f, 0.0f, 5.0f}, {5.0f, 0.0f, -5.0f}};
    const std::vector<uint16_t> floorTriangles = {0, 1, 2, 0, 2, 3};
    // A flat-bottomed non-convex mesh: a box-shaped lid of two triangles
    // per face, open at the top.
    const std::vector<phVector4> lidVertices = {
        {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}, {0.0f, 0.5f, 0.0f}};
    const std::vector<uint16_t> lidTriangles = {0, 1, 2, 0, 2, 3, 0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0};

    using Builder = std::function<phRigidBody*(CollisionScene&, float gap)>;
    struct Case {
        const char* name;
        Builder below;   // the body underneath, fixed
        Builder above;   // the moving body whose lowest point is `gap` above y = 0
        bool planeFirst; // the record names the lower body first
        bool depth;      // overlapping, the pair still gives contacts
    };
    auto ground = [](CollisionScene& s, float) { return s.floor(); };
    auto meshFloor = [&](CollisionScene& s, float) {
        phRigidBody* b = s.newBody({});
        s.addMesh(b, floorVertices, floorTriangles, 0.0f);
        s.place(b, {});
        s.facade->addBody(b);
        return b;
    };
    auto movingFloor = [&](CollisionScene& s, float) {
        phRigidBody* b = s.newBody({});
        s.addMesh(b, floorVertices, floorTriangles, 1.0f);
        s.place(b, {});
        s.facade->addBody(b);
        return b;
    };
    auto fixedBall = [](CollisionScene& s, float) { return s.sphere({0.0f, -1.0f, 0.0f}, 1.0f, 0.0f); };
    auto fixedBox = [](CollisionScene& s, float) { return s.box({0.0f, -0.5f, 0.0f}, {2.0f, 0.5f, 2.0f}, 0.0f); };
    FlatField flat;
    auto field = [&](uint8_t byte) {
        return [&flat, byte](CollisionScene& s, float) {
            phRigidBody* b = s.newBody({});
            phShapeDescription d;
            d.kind = PH_SHAPE_HEIGHTFIELD;
            d.heightField = &flat;
            d.heightFieldByte = byte;
            b->addShape(d);
            s.place(b, {-5.0f, 0.0f, -5.0f}); // the field covers -5..5 in x and z
            s.facade->addBody(b);
            return b;
        };
    };
    auto ball = [](CollisionScene& s, float gap) { return s.sphere({0.0f, 1.0f + gap, 0.0f}, 1.0f); };
    auto box = [](CollisionScene& s, float gap) { return s.box({0.0f, 0.5f + gap, 0.0f}, {0.5f, 0.5f, 0.5f}); };
    auto lid = [&](CollisionScene& s, float gap) {
        phRigidBody* b = s.newBody({});
        s.addMesh(b, lidVertices, lidTriangles, 1.0f);
        // Place the base at `gap`, measured on the placed vertices.
        s.place(b, {0.0f, gap + 0.5f, 0.0f});
        auto* mesh = static_cast<phBvmShape*>(b->getShapes()[0]);
        float lowest = 1e9f;
        for (uint32_t i = 0; i < 5; ++i) lowest = std::min(lowest, mesh->getVertexWorld(i).y);
        s.place(b, {0.0f, gap + 0.5f + (gap - lowest), 0.0f});
        s.facade->addBody(b);
        return b;
    };
    const Case cases[] = {
        {"sphere-plane", ground, ball, false, true},
        {"box-plane", ground, box, false, true},
        {"mesh-plane", ground, lid, true, true},
        {"sphere-mesh", meshFloor, ball, false, true},
        {"box-mesh", meshFloor, box, false, true},
        {"sphere-sphere", fixedBall, ball, false, true},
        {"sphere-box", fixedBox, ball, false, true},
        {"box-box", fixedBox, box, false, true},
        {"mesh-mesh", meshFloor, lid, false, true},
        {"sphere-moving mesh", movingFloor, ball, false, true},
        {"box-moving mesh", movingFloor, box, false, true},
        {"mesh-moving mesh", movingFloor, lid, false, true},
        {"sphere-field", field(0), ball, false, true},
        {"box-field", field(0), box, false, true},
        {"box-field vertices", field(1), box, false, false},
        {"mesh-field vertices", field(1), lid, false, false},
    };
    // Fixed meshes with BVM code (or every triangle while there is none),
    // then with k-DOP trees.
    const uint8_t savedChoice = phBvmShape::s_useBvmForFixedMeshes;
    for (uint8_t useBvm : {uint8_t(1), uint8_t(0)})
        for (const Case& c : cases) {
            phBvmShape::s_useBvmForFixedMeshes = useBvm;
            for (int mode = 0; mode < 3; ++mode) { // 0 touching, 1 penetrating, 2 phantom touching
                CollisionScene scene(kTol);
                phRigidBody* lower = c.below(scene, 0.05f);
                phRigidBody* upper = c.above(scene, mode == 1 ? -0.05f : 0.05f);
                if (mode == 2) upper->setPhantom(1);
                scene.detect();
                phCollisionManager& m = scene.manager();
                const std::string where =
                    std::string(c.name) + " mode " + std::to_string(mode) + (useBvm ? "" : " with k-DOP trees");
                if (mode == 1) {
                    EXPECT_EQ(1u, m.getPairList().size()) << where;
                    if (!c.depth) continue;
                    ASSERT_FALSE(m.getContactList().empty()) << where;
                    float deepest = 1.0f;
                    for (const phContactRecord& r : m.getContactList()) {
                        EXPECT_GE(r.point.distance, -0.05f - 1e-4f) << where;
                        EXPECT_LT(r.point.distance, kTol) << where;
                        deepest = std::min(deepest, r.point.distance);
                        EXPECT_EQ(c.planeFirst ? lower : upper, r.first->getBody()) << where;
                        EXPECT_NEAR(c.planeFirst ? -1.0f : 1.0f, r.point.normal.y, 1e-4f) << where;
                    }
                    EXPECT_NEAR(-0.05f, deepest, 1e-4f) << where;
                    continue;
                }
                EXPECT_TRUE(m.getPairList().empty()) << where;
                if (mode == 2) {
                    EXPECT_TRUE(m.getContactList().empty()) << where;
                    continue;
                }
                ASSERT_FALSE(m.getContactList().empty()) << where;
                float nearest = 1.0f;
                for (const phContactRecord& r : m.getContactList()) {
                    EXPECT_GE(r.point.distance, 0.0f) << where;
                    EXPECT_LT(r.point.distance, kTol) << where;
                    nearest = std::min(nearest, r.point.distance);
                    const phRigidBody* first = r.first->getBody();
                    EXPECT_EQ(c.planeFirst ? lower : upper, first) << where;
                    EXPECT_NEAR(c.planeFirst ? -1.0f : 1.0f, r.point.normal.y, 1e-4f) << where;
                }
                EXPECT_NEAR(0.05f, nearest, 1e-4f) << where;
            }
        }
    phBvmShape::s_useBvmForFixedMeshes = savedChoice;
}

// A valley of two slopes meeting along the z axis. A sphere beside the
// valley floor is nearest to the floor edge of one slope while it rests on
// the other: the edge gives no contact, only the face it rests on does.
TEST(NarrowPhase, NoEdgeContactInAValley)
{
    const float s = 0.1f; // slope
    const std::vector<phVector4> v = {{0.0f, 0.0f, -5.0f},     {0.0f, 0.0f, 5.0f},      {-5.0f, 5.0f * s, -5.0f},
                                      {-5.0f, 5.0f * s, 5.0f}, {5.0f, 5.0f * s, -5.0f}, {5.0f, 5.0f * s, 5.0f}};
    const std::vector<uint16_t> t = {0, 1, 2, 1, 3, 2, 0, 4, 1, 1, 4, 5};
    const phVector4 leftNormal = phNormalize({s, 1.0f, 0.0f});   // slope rising to -x
    const phVector4 rightNormal = phNormalize({-s, 1.0f, 0.0f}); // slope rising to +x
    // Centre x and height: x = 0.2 rests on the right slope 0.02 away while
    // the left slope's nearest point is the floor edge 0.064 away.
    struct Case {
        float x, y;
        std::vector<phVector4> normals; // the face normals allowed
    } const cases[] = {
        {0.2f, 1.045f, {rightNormal}},
        {-0.2f, 1.045f, {leftNormal}},
        {0.0f, 1.03f, {leftNormal, rightNormal}}, // centred: both faces, no edge
    };
    for (const Case& c : cases) {
        CollisionScene scene(kTol);
        phRigidBody* b = scene.newBody({});
        scene.addMesh(b, v, t, 0.0f);
        scene.place(b, {});
        scene.facade->addBody(b);
        scene.sphere({c.x, c.y, 0.0f}, 1.0f);
        scene.detect();
        const phContactList& contacts = scene.manager().getContactList();
        ASSERT_FALSE(contacts.empty()) << c.x;
        EXPECT_TRUE(scene.manager().getPairList().empty()) << c.x;
        for (const phContactRecord& r : contacts) {
            bool allowed = false;
            for (const phVector4& n : c.normals) allowed |= phDot(n, r.point.normal) > 0.9999f;
            EXPECT_TRUE(allowed) << "x " << c.x << ": contact normal " << r.point.normal.x << " " << r.point.normal.y
                                 << " distance " << r.point.distance;
        }
    }
}

// A box set down tilted on a plane gives every bottom corner within the
// tolerance at once: tilted by a about z, the corners of its lower bottom
// edge stand 0.01 above the floor and those of the upper edge higher by the
// width times sin a (2 sin 0.02 = 0.04), and each is reported where it
// stands (x = +-(cos a -+ 0.5 sin |a|), the lower edge nearer the middle).
// The top corners are out of reach.
TEST(NarrowPhase, TiltedBoxOnAPlaneTouchesWithEveryCornerWithinTheTolerance)
{
    CollisionScene scene(kTol);
    scene.floor();
    phRigidBody* box = scene.box({0.0f, 0.5f, 0.0f}, {1.0f, 0.5f, 1.0f});
    for (const float angle : {0.02f, -0.02f}) {
        const phQuaternion q(angle, phVector4{0.0f, 0.0f, 1.0f});
        // Lowest corner 0.01 above the floor.
        const float lowest = 0.5f * std::cos(angle) + 1.0f * std::sin(std::fabs(angle));
        scene.place(box, {0.0f, lowest + 0.01f, 0.0f}, q);
        scene.detect();
        const phContactList& contacts = scene.manager().getContactList();
        ASSERT_EQ(4u, contacts.size()) << angle;
        int low = 0, high = 0;
        for (const phContactRecord& r : contacts) {
            EXPECT_NEAR(1.0f, r.point.normal.y, 1e-6f);
            EXPECT_NEAR(1.0f, std::fabs(r.point.position.z), 1e-4f);
            // The side of the lower edge is the one the turn brought down.
            const bool lowSide = (r.point.position.x < 0.0f) == (angle > 0.0f);
            const float x = lowSide ? std::cos(angle) - 0.5f * std::sin(std::fabs(angle))
                                    : std::cos(angle) + 0.5f * std::sin(std::fabs(angle));
            EXPECT_NEAR(x, std::fabs(r.point.position.x), 1e-4f) << angle;
            EXPECT_NEAR(lowSide ? 0.01f : 0.01f + 2.0f * std::sin(std::fabs(angle)), r.point.distance, 1e-4f) << angle;
            (lowSide ? low : high) += 1;
        }
        EXPECT_EQ(2, low);
        EXPECT_EQ(2, high);
    }
}

// An inverted square pyramid (rim half width 2 at y = 0, apex 2 below)
// inside a flat ring of 64 triangles out to 6. Every face normal points up.
struct Pit {
    std::vector<phVector4> v;
    std::vector<uint16_t> t;
    void triangle(const phVector4& a, const phVector4& b, const phVector4& c)
    {
        const auto base = static_cast<uint16_t>(v.size());
        const bool up = phCross(b - a, c - a).y > 0.0f;
        v.insert(v.end(), {a, up ? b : c, up ? c : b});
        t.insert(t.end(), {base, uint16_t(base + 1), uint16_t(base + 2)});
    }
    Pit()
    {
        const phVector4 apex(0.0f, -2.0f, 0.0f);
        const phVector4 rim[4] = {{2.0f, 0.0f, -2.0f}, {2.0f, 0.0f, 2.0f}, {-2.0f, 0.0f, 2.0f}, {-2.0f, 0.0f, -2.0f}};
        for (int k = 0; k < 4; ++k) triangle(apex, rim[k], rim[(k + 1) % 4]);
        for (int i = -3; i < 3; ++i)
            for (int j = -3; j < 3; ++j) {
                if (i >= -1 && i < 1 && j >= -1 && j < 1) continue; // the pit
                const float x = 2.0f * static_cast<float>(i), z = 2.0f * static_cast<float>(j);
                triangle({x, 0.0f, z}, {x + 2.0f, 0.0f, z}, {x + 2.0f, 0.0f, z + 2.0f});
                triangle({x, 0.0f, z}, {x + 2.0f, 0.0f, z + 2.0f}, {x, 0.0f, z + 2.0f});
            }
    }
};

// A fixed mesh that has lost its bounding-volume data is tested triangle by
// triangle in an order drawn from the manager's generator. A sphere of
// radius 1 resting in the pit touches the four faces inside their interiors:
// a face through the apex (0, -2, 0) with normal (-1, 1, 0)/sqrt 2 lies
// (c + 2)/sqrt 2 from a centre at height c, so c = 1.05 sqrt 2 - 2 leaves a
// gap of 0.05 to each face. Whatever the order, the contacts are those four,
// each once; the same seed gives the same order and different seeds visit
// the faces in different orders.
TEST(NarrowPhase, TrianglesWithoutBoundingVolumesAreVisitedInRandomOrder)
{
    const Pit pit;
    const float c = 1.05f * std::sqrt(2.0f) - 2.0f;
    const float h = 1.0f / std::sqrt(2.0f);
    const phVector4 expectedNormals[4] = {{-h, h, 0.0f}, {0.0f, h, -h}, {h, h, 0.0f}, {0.0f, h, h}};
    const uint8_t savedChoice = phBvmShape::s_useBvmForFixedMeshes;
    std::set<std::vector<int32_t>> orders;
    for (uint8_t useBvm : {uint8_t(1), uint8_t(0)})
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            phBvmShape::s_useBvmForFixedMeshes = useBvm;
            std::vector<int32_t> order[2];
            for (int run = 0; run < 2; ++run) {
                CollisionScene scene(kTol);
                phRigidBody* ground = scene.newBody({});
                auto* mesh = static_cast<phBvmShape*>(scene.addMesh(ground, pit.v, pit.t, 0.0f));
                scene.place(ground, {});
                scene.facade->addBody(ground);
                phBvDataCache::detachShape(mesh);
                ASSERT_TRUE(!mesh->bvm && !mesh->kdop && !mesh->obbTree);
                scene.sphere({0.0f, c, 0.0f}, 1.0f);
                scene.manager().seedTriangleOrder(seed);
                scene.detect();
                const phContactList& contacts = scene.manager().getContactList();
                EXPECT_TRUE(scene.manager().getPairList().empty());
                ASSERT_EQ(4u, contacts.size()) << "seed " << seed;
                for (const phContactRecord& r : contacts) {
                    const int32_t face = r.point.featureB;
                    ASSERT_TRUE(face >= 0 && face < 4) << "seed " << seed << " triangle " << face;
                    order[run].push_back(face);
                    EXPECT_NEAR(0.05f, r.point.distance, 1e-4f) << "seed " << seed << " face " << face;
                    EXPECT_GT(phDot(expectedNormals[face], r.point.normal), 0.9999f)
                        << "seed " << seed << " face " << face;
                }
                std::vector<int32_t> faces = order[run];
                std::sort(faces.begin(), faces.end());
                EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), faces) << "seed " << seed;
            }
            EXPECT_EQ(order[0], order[1]) << "seed " << seed << " replayed differently";
            orders.insert(order[0]);
        }
    phBvmShape::s_useBvmForFixedMeshes = savedChoice;
    EXPECT_GT(orders.size(), 1u) << "every seed visited the faces in one order";
}

// Two meshes of which neither has an oriented-box tree but both have BVM
// code: the second mesh's code is walked with a tree the first builds, and
// the contacts are those of the flat lid 0.05 above the floor.
TEST(NarrowPhase, MeshPairWithOnlyBvmCodeWalksATreeAgainstTheCode)
{
    const std::vector<phVector4> floorVertices = {
        {-5.0f, 0.0f, -5.0f}, {-5.0f, 0.0f, 5.0f}, {5.0f, 0.0f, 5.0f}, {5.0f, 0.0f, -5.0f}};
    const std::vector<uint16_t> floorTriangles = {0, 1, 2, 0, 2, 3};
    const std::vector<phVector4> lidVertices = {
        {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}, {0.0f, 0.5f, 0.0f}};
    const std::vector<uint16_t> lidTriangles = {0, 1, 2, 0, 2, 3, 0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0};
    const uint8_t savedChoice = phBvmShape::s_useBvmForFixedMeshes;
    phBvmShape::s_useBvmForFixedMeshes = 1;
    {
        CollisionScene scene(kTol);
        phRigidBody* ground = scene.newBody({});
        auto* floor = static_cast<phBvmShape*>(scene.addMesh(ground, floorVertices, floorTriangles, 0.0f));
        scene.place(ground, {});
        scene.facade->addBody(ground);
        phRigidBody* body = scene.newBody({});
        auto* lid = static_cast<phBvmShape*>(scene.addMesh(body, lidVertices, lidTriangles, 1.0f));
        scene.place(body, {0.0f, 0.55f, 0.0f});
        scene.facade->addBody(body);
        // The moving lid trades its tree for BVM code.
        phBvDataCache::detachShape(lid);
        lid->ensureBvm();
        ASSERT_TRUE(floor->bvm && !floor->obbTree && lid->bvm && !lid->obbTree);
        scene.detect();
        const phContactList& contacts = scene.manager().getContactList();
        EXPECT_TRUE(scene.manager().getPairList().empty());
        ASSERT_FALSE(contacts.empty());
        for (const phContactRecord& r : contacts) {
            EXPECT_NEAR(0.05f, r.point.distance, 1e-4f);
            EXPECT_EQ(body, r.first->getBody());
            EXPECT_NEAR(1.0f, r.point.normal.y, 1e-4f);
        }
        EXPECT_NE(nullptr, lid->obbTree) << "the lid builds the tree that is walked";
        EXPECT_EQ(nullptr, floor->obbTree) << "the floor's code is used as it is";
    }
    phBvmShape::s_useBvmForFixedMeshes = savedChoice;
}

// The bisection probe answers for a pair of bodies what the full detection
// of the pair would: whether they interpenetrate and, when not, the distance
// of the first contact listed. Two identical scenes take the same poses; one
// is asked through the full detection, the other through the probe, for a
// box, a prism, a flat plate (no polytope), a sphere and a phantom box
// against a bumpy mesh, a flat height field and each other, at body times
// that scale the allowed depth, with and without an overlap hook.
TEST(NarrowPhase, ProbeOfAPairAnswersAsItsFullDetection)
{
    struct Bodies {
        phRigidBody* terrain;
        phRigidBody* field;
        std::vector<phRigidBody*> movers;
    };
    FlatField flat;
    auto build = [&flat](CollisionScene& s) {
        Bodies b;
        // 6 x 6 cells of 1 m, heights up to 0.35 m either way.
        std::vector<phVector4> v;
        std::vector<uint16_t> t;
        for (int i = 0; i <= 6; ++i)
            for (int j = 0; j <= 6; ++j)
                v.push_back({i - 3.0f, 0.25f * std::sin(1.3f * i) + 0.1f * std::cos(0.9f * j + 0.4f), j - 3.0f});
        for (uint16_t i = 0; i < 6; ++i)
            for (uint16_t j = 0; j < 6; ++j) {
                const uint16_t k = static_cast<uint16_t>(i * 7 + j);
                const uint16_t quad[6] = {k, static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k + 8),
                                          k, static_cast<uint16_t>(k + 8), static_cast<uint16_t>(k + 7)};
                t.insert(t.end(), quad, quad + 6);
            }
        b.terrain = s.newBody({});
        s.addMesh(b.terrain, v, t, 0.0f);
        s.place(b.terrain, {});
        s.facade->addBody(b.terrain);
        b.field = s.newBody({});
        phShapeDescription d;
        d.kind = PH_SHAPE_HEIGHTFIELD;
        d.heightField = &flat;
        b.field->addShape(d);
        s.place(b.field, {-5.0f, 0.0f, -5.0f});
        s.facade->addBody(b.field);

        b.movers.push_back(s.box({}, {0.6f, 0.25f, 0.45f}));
        b.movers.push_back(s.convex({},
                                    {{-0.5f, -0.3f, -0.4f},
                                     {0.5f, -0.3f, -0.4f},
                                     {0.0f, 0.4f, -0.4f},
                                     {-0.5f, -0.3f, 0.4f},
                                     {0.5f, -0.3f, 0.4f},
                                     {0.0f, 0.4f, 0.4f}},
                                    {0, 2, 1, 3, 4, 5, 0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 2, 0, 3, 2, 3, 5}));
        // One triangle marked convex: it encloses nothing, so it has no
        // polytope and its agent keeps points from pass to pass.
        b.movers.push_back(s.convex({}, {{-0.5f, 0.0f, -0.5f}, {0.5f, 0.0f, -0.5f}, {0.0f, 0.0f, 0.6f}}, {0, 1, 2}));
        b.movers.push_back(s.sphere({}, 0.4f));
        phRigidBody* ghost = s.box({}, {0.3f, 0.3f, 0.3f});
        ghost->setPhantom(1);
        b.movers.push_back(ghost);
        s.manager().setPenetrationThreshold(0.05f);
        return b;
    };
    CollisionScene full(kTol), probed(kTol);
    const Bodies a = build(full), b = build(probed);
    ASSERT_EQ(a.movers.size(), b.movers.size());

    const phQuaternion turns[] = {phIdentityQuaternion, phQuaternion(0.45f, phNormalize(phVector4{1.0f, 0.0f, 1.0f})),
                                  phQuaternion(1.1f, phNormalize(phVector4{0.3f, 1.0f, 0.2f}))};
    // Outcomes of the box and the prism on the mesh: touched, clear with a
    // contact (four of them or fewer), clear without one.
    int touched = 0, clearWithContact = 0, clearWithFour = 0, clearWithout = 0;
    for (int hooked = 0; hooked < 2; ++hooked) {
        if (hooked)
            for (CollisionScene* s : {&full, &probed})
                s->manager().setOverlapHook(
                    [](phShape*, phShape*, const phContactPoint* p) { return !p || p->distance < 0.06f; });
        for (const float x : {-1.3f, 0.2f, 1.1f})
            for (const phQuaternion& turn : turns)
                for (int step = 0; step < 13; ++step)
                    for (const float time : {1.0f, 0.4f}) {
                        const float y = -0.2f + 0.06f * static_cast<float>(step);
                        for (size_t i = 0; i < a.movers.size(); ++i) {
                            const phVector4 at{x + 0.15f * static_cast<float>(i), y, 0.3f - 0.2f * x};
                            full.place(a.movers[i], at, turn);
                            probed.place(b.movers[i], at, turn);
                            a.movers[i]->time = b.movers[i]->time = time;
                        }
                        auto check = [&](phRigidBody* fa, phRigidBody* fb, phRigidBody* pa, phRigidBody* pb,
                                         bool count) {
                            bool wasTouched = false;
                            phContactList contacts;
                            full.manager().detectObjectPair(fa, fb, wasTouched, contacts);
                            const phCollisionManager::PairProbe probe = probed.manager().probeObjectPair(pa, pb);
                            const std::string where = "x " + std::to_string(x) + " y " + std::to_string(y) + " time " +
                                                      std::to_string(time) + (hooked ? " hooked" : "");
                            EXPECT_EQ(wasTouched, probe.touched) << where;
                            if (wasTouched || probe.touched) {
                                touched += count;
                                return;
                            }
                            EXPECT_EQ(!contacts.empty(), probe.contact) << where;
                            if (contacts.empty() || !probe.contact) {
                                clearWithout += count;
                                return;
                            }
                            clearWithContact += count;
                            clearWithFour += count && contacts.size() == 4;
                            // The very same number, not a near one.
                            EXPECT_EQ(
                                0, std::memcmp(&contacts.front().point.distance, &probe.firstDistance, sizeof(float)))
                                << where;
                        };
                        for (size_t i = 0; i < a.movers.size(); ++i) {
                            check(a.movers[i], a.terrain, b.movers[i], b.terrain, i < 2 && !hooked);
                            check(a.field, a.movers[i], b.field, b.movers[i], false);
                            check(a.movers[i], a.movers[(i + 1) % a.movers.size()], b.movers[i],
                                  b.movers[(i + 1) % b.movers.size()], false);
                        }
                    }
    }
    // A small cube tilted over the field's two triangles near their shared
    // edge: points along that edge come from both triangles and are merged,
    // which decides how many remain and which comes first.
    for (CollisionScene* s : {&full, &probed}) s->manager().setOverlapHook({});
    a.movers[4]->setPhantom(0);
    b.movers[4]->setPhantom(0);
    a.movers[4]->time = b.movers[4]->time = 1.0f;
    for (const float side : {-1.0f, 1.0f})
        for (const float tilt : {-0.3f, -0.2f})
            for (const float yaw : {0.0f, 0.3f, 0.785398f})
                for (const float dx : {-0.2f, 0.0f, 0.1f})
                    for (int step = 18; step < 30; ++step) {
                        phQuaternion turn;
                        phQuaternion(yaw, phVector4{0.0f, 1.0f, 0.0f})
                            .multiply(phQuaternion(tilt, phNormalize(phVector4{side, 0.0f, 1.0f})), turn);
                        const phVector4 at{dx, 0.15f + 0.01f * static_cast<float>(step), 0.0f};
                        full.place(a.movers[4], at, turn);
                        probed.place(b.movers[4], at, turn);
                        bool wasTouched = false;
                        phContactList contacts;
                        full.manager().detectObjectPair(a.field, a.movers[4], wasTouched, contacts);
                        const phCollisionManager::PairProbe probe =
                            probed.manager().probeObjectPair(b.field, b.movers[4]);
                        const std::string where = "tilt " + std::to_string(tilt) + " yaw " + std::to_string(yaw) +
                                                  " dx " + std::to_string(dx) + " step " + std::to_string(step);
                        ASSERT_EQ(wasTouched, probe.touched) << where;
                        ASSERT_EQ(!contacts.empty(), wasTouched || probe.contact) << where;
                        if (wasTouched || contacts.empty()) continue;
                        EXPECT_EQ(0, std::memcmp(&contacts.front().point.distance, &probe.firstDistance, sizeof(float)))
                            << where;
                    }
    EXPECT_GT(touched, 20);
    EXPECT_GT(clearWithContact, 20);
    EXPECT_GT(clearWithFour, 5);
    EXPECT_GT(clearWithout, 20);
}

// A fence of two faces and a top, 0.5 thick, 2 high and 12 long, along z
// from -6 to 6 with its road side in the plane x = 0, made of three panels
// (two triangles each per face) that meet in seams at z = -2 and 2; its ends
// are open. A kart-sized box (1.2 wide, 2 long) turned by `yaw` toward the
// fence rides along it with its front corner `depth` into the road side
// (and the fence's top far above its roof): where the corner has just
// passed a seam, or the panel's own diagonal, the fence goes on flat, and
// every contact stands against the road side: normal -x, the corner's
// depth as its distance. Reaching over the fence's top from the road the
// box is pushed back toward the road; only at the open end does an edge
// stand, facing along the fence.
TEST(NarrowPhase, ABoxAlongAFlatFenceFindsNoEdgeAtItsSeams)
{
    std::vector<phVector4> v;
    std::vector<uint16_t> t;
    for (int i = 0; i <= 3; ++i) {
        const float z = -6.0f + 4.0f * static_cast<float>(i);
        // Road side foot and top, far side foot and top.
        v.insert(v.end(), {{0.0f, 0.0f, z}, {0.0f, 2.0f, z}, {0.5f, 0.0f, z}, {0.5f, 2.0f, z}});
    }
    for (uint16_t i = 0; i < 3; ++i) {
        const auto a = static_cast<uint16_t>(4 * i), b = static_cast<uint16_t>(4 * i + 4);
        const uint16_t faces[18] = {
            a,
            uint16_t(a + 1),
            uint16_t(b + 1),
            a,
            uint16_t(b + 1),
            b, // road side
            uint16_t(a + 2),
            uint16_t(b + 3),
            uint16_t(a + 3),
            uint16_t(a + 2),
            uint16_t(b + 2),
            uint16_t(b + 3), // far side
            uint16_t(a + 1),
            uint16_t(a + 3),
            uint16_t(b + 3),
            uint16_t(a + 1),
            uint16_t(b + 3),
            uint16_t(b + 1), // top
        };
        t.insert(t.end(), faces, faces + 18);
    }
    const phVector4 half{0.6f, 0.3f, 1.0f};
    constexpr float kDegree = 3.14159265f / 180.0f;
    struct Case {
        const char* what;
        float yaw;   // degrees, toward the fence
        float depth; // of the front corner into the road side
        float at;    // z of the front corner
    } const cases[] = {
        {"5 degrees, just past a seam", 5.0f, 0.02f, 2.01f},
        {"10 degrees, past a seam", 10.0f, 0.05f, 2.04f},
        {"20 degrees, past a seam", 20.0f, 0.05f, -1.96f},
        {"20 degrees, deeper than past", 20.0f, 0.02f, 2.08f},
        {"10 degrees, across a panel's diagonal", 10.0f, 0.05f, 0.0f},
        {"10 degrees, inside a panel", 10.0f, 0.05f, -3.5f},
    };
    for (const Case& c : cases) {
        CollisionScene scene(kTol);
        phRigidBody* fence = scene.newBody({});
        scene.addMesh(fence, v, t, 0.0f);
        scene.place(fence, {});
        scene.facade->addBody(fence);
        // The front corner toward the fence is the box's (+x, +z) corner.
        const float a = c.yaw * kDegree;
        const phVector4 corner{half.x * std::cos(a) + half.z * std::sin(a), 0.0f,
                               -half.x * std::sin(a) + half.z * std::cos(a)};
        const phVector4 centre{c.depth - corner.x, 0.8f, c.at - corner.z};
        phRigidBody* box = scene.box(centre, half);
        scene.place(box, centre, phQuaternion(a, phVector4{0.0f, 1.0f, 0.0f}));
        scene.detect();
        const phContactList& contacts = scene.manager().getContactList();
        ASSERT_FALSE(contacts.empty()) << c.what;
        float deepest = FLT_MAX;
        for (const phContactRecord& r : contacts) {
            // The normal points from the fence (second) to the box.
            const phVector4 n = r.point.normal * (r.second->getBody() == fence ? 1.0f : -1.0f);
            EXPECT_GT(-n.x, 0.9999f) << c.what << ": normal " << n.x << " " << n.y << " " << n.z << " at z "
                                     << r.point.position.z;
            deepest = std::min(deepest, r.point.distance);
        }
        EXPECT_NEAR(deepest, -c.depth, 2e-3f) << c.what;
    }
    // Beside the fence and reaching over the road side's top edge (a fold
    // away from the box) by 0.1, its centre below the top: the top's edge
    // stands, pushing the box back toward the road, never down into the
    // fence.
    {
        CollisionScene scene(kTol);
        phRigidBody* fence = scene.newBody({});
        scene.addMesh(fence, v, t, 0.0f);
        scene.place(fence, {});
        scene.facade->addBody(fence);
        scene.box({0.1f - half.x, 1.95f, 0.7f}, half);
        scene.detect();
        const phContactList& contacts = scene.manager().getContactList();
        ASSERT_FALSE(contacts.empty());
        for (const phContactRecord& r : contacts) {
            const phVector4 n = r.point.normal * (r.second->getBody() == fence ? 1.0f : -1.0f);
            EXPECT_GT(-n.x, 0.9999f) << "over the top: normal " << n.x << " " << n.y << " " << n.z;
        }
    }
    // The open end: a box square to the fence, its front face just past the
    // fence's end face's plane, meets the end's edges facing along the fence.
    CollisionScene scene(kTol);
    phRigidBody* fence = scene.newBody({});
    scene.addMesh(fence, v, t, 0.0f);
    scene.place(fence, {});
    scene.facade->addBody(fence);
    const phVector4 centre{0.25f, 0.8f, 6.0f + half.z - 0.02f};
    scene.box(centre, half);
    scene.detect();
    const phContactList& contacts = scene.manager().getContactList();
    ASSERT_FALSE(contacts.empty());
    bool along = false;
    for (const phContactRecord& r : contacts) {
        const phVector4 n = r.point.normal * (r.second->getBody() == fence ? 1.0f : -1.0f);
        along |= n.z > 0.9999f;
    }
    EXPECT_TRUE(along) << "the open end stands as an edge";

    // Beside the open end, a gap along the fence between them, the box
    // reaches past the road side's plane (its corner by `depth`, within the
    // tolerance): the end's edges stand ahead of it at the gap's distance,
    // facing along the fence. The road side's face is not over the box, so
    // it gives nothing: taken as the surface it would either push the box
    // out sideways by the depth or, clipped to the face, leave the end unseen
    // until the box is into it.
    struct Beside {
        float gap, depth;
    } const besides[] = {{0.03f, 0.05f}, {0.06f, 0.02f}, {0.01f, 0.08f}};
    for (const Beside& b : besides) {
        CollisionScene near(kTol);
        phRigidBody* wall = near.newBody({});
        near.addMesh(wall, v, t, 0.0f);
        near.place(wall, {});
        near.facade->addBody(wall);
        near.box({b.depth - half.x, 0.8f, 6.0f + b.gap + half.z}, half);
        near.detect();
        const std::string where = "gap " + std::to_string(b.gap) + ", depth " + std::to_string(b.depth);
        const phContactList& ahead = near.manager().getContactList();
        ASSERT_FALSE(ahead.empty()) << where << ": the end unseen";
        for (const phContactRecord& r : ahead) {
            const phVector4 n = r.point.normal * (r.second->getBody() == wall ? 1.0f : -1.0f);
            EXPECT_GT(n.z, 0.9999f) << where << ": normal " << n.x << " " << n.y << " " << n.z;
            EXPECT_NEAR(r.point.distance, b.gap, 2e-3f) << where;
        }
    }
}

} // namespace
