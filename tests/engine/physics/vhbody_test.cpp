// Physics bodies: bodies built from LightWave objects (hulls, hulls per
// layer, fanned triangle meshes) and their "rbs" cache, read back when the
// object is gone, built again when damaged or older than the object; the
// motion and property operations; the placement test's three answers.
#include <cmath>
#include <fstream>

#include "engine/graphics/lwo.h"
#include "physics/base/event.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "physics/geometry/geometry.h"
#include "tests/engine/physics/physics_fixture.h"

namespace {

using physicstest::PhysicsTest;

namespace fs = std::filesystem;

// The "rbs" files in the cache.
std::vector<fs::path> CacheFiles(const fs::path& root)
{
    // The search covers the whole data folder, since the cache folders are created beneath it.
    // Directory order is unspecified, so a test that takes the first entry has to hold exactly one
    // cache file.
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(root / "DATA"))
        if (e.path().extension() == ".rbs") found.push_back(e.path());
    return found;
}

// The cast is not checked at run time, so the shape named must be one that holds a geometry, as
// the shapes of bodies built from objects do in these tests. `shape` must be below the body's
// shape count.
const phGeometry& GeometryOf(const VhBody* body, size_t shape = 0)
{
    return *static_cast<const phBvmShape*>(body->body->getShapes()[shape])->geometry;
}

class VhBodyTest : public PhysicsTest {};

// Builds a hull once with its object present and once with the object deleted. The second call can
// succeed only through the cache file the first one left.
TEST_F(VhBodyTest, HullBodyIsCachedAndReadBackWithoutItsObject)
{
    PutObject("Crate", BoxObject({0, 0, 0}, {2, 1, 4}));
    VhBody* first = VhBody_CreateMeshUnscaled("Crate", world, 5.0f, kVhMeshModeHull);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->body->getShapes().size(), 1u);
    EXPECT_EQ(first->body->getShapes()[0]->getKindFlag(), uint32_t(CXGEOMETRIC));
    // The box writer gives each face its own four points, 24 in all. The hull merges them into the
    // 8 corners, and six faces of two triangles make 12.
    EXPECT_EQ(GeometryOf(first).getVertexCount(), 8u);
    EXPECT_EQ(GeometryOf(first).getTriangleCount(), 12u);
    EXPECT_FLOAT_EQ(VhBody_GetMass(first), 5.0f);
    // Has to hold before the object is removed, because the second body below depends on this
    // file.
    ASSERT_EQ(CacheFiles(Root()).size(), 1u);

    // Without the object the second body comes from the cache: the same
    // hull, the caller's mass.
    fs::remove(Root() / "DATA" / "Crate.lwo");
    // The entry was written for a mass of 5, and asking for 7 still finds it: the mass is not part
    // of what selects a cache entry. Object name, mode and scale are.
    VhBody* second = VhBody_CreateMeshUnscaled("Crate", world, 7.0f, kVhMeshModeHull);
    ASSERT_NE(second, nullptr);
    EXPECT_FLOAT_EQ(VhBody_GetMass(second), 7.0f);
    EXPECT_EQ(GeometryOf(second).getVertexCount(), 8u);
    GrV3d low, high;
    VhBody_GetBounds(second, &low, &high);
    EXPECT_NEAR(high.x - low.x, 2.0f, 1e-5f);
    EXPECT_NEAR(high.z - low.z, 4.0f, 1e-5f);
    // Its inertia is the box's: m (b^2 + c^2) / 12 about each axis.
    EXPECT_NEAR(second->body->inertiaLocal(1, 1), 7.0f * (4.0f + 16.0f) / 12.0f, 1e-3f);

    // Another scale or mode is another cache entry, and without the object
    // it cannot be built.
    EXPECT_EQ(VhBody_CreateMesh("Crate", world, 1.0f, kVhMeshModeHull, 2, 2, 2), nullptr);
    EXPECT_EQ(VhBody_CreateMeshUnscaled("Crate", world, 1.0f, kVhMeshModeTriangles), nullptr);
}

// Each case damages the one cache file in a different way while the object is still there. The
// body must come out right, stderr must report the damage, and the file must end up byte for byte
// as it was first written.
TEST_F(VhBodyTest, DamagedCacheIsBuiltAgainAndSaidSo)
{
    PutObject("Crate", BoxObject({0, 0, 0}, {1, 1, 1}));
    VhBody* built = VhBody_CreateMeshUnscaled("Crate", world, 1.0f, kVhMeshModeTriangles);
    ASSERT_NE(built, nullptr);
    const std::vector<fs::path> files = CacheFiles(Root());
    ASSERT_EQ(files.size(), 1u);
    // The reference copy: every damaged variant starts from it, and every rebuilt file is compared
    // with it. That comparison also requires the cache writer to give the same bytes on each
    // build.
    const std::vector<uint8_t> good = datatest::ReadBytes(files[0]);
    // restitution, friction, count 1, kind 4, mass, 24 points, 12 triangles
    ASSERT_EQ(good.size(), 12u + 8u + 8u + 24u * 12u + 12u * 6u);
    // The first 28 bytes are seven four-byte fields: restitution at 0, friction at 4, shape count
    // at 8, kind at 12, mass at 16, point count at 20 and triangle count at 24. Points follow at
    // 28 and triangle corners at 316, to a total of 388. The offsets patched below come from this
    // layout.
    EXPECT_EQ(datatest::GetU32(good, 8), 1u);
    EXPECT_EQ(datatest::GetU32(good, 12), 4u);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Five bytes fewer cuts into the last triangle, so all the counts still look right and only
    // the length gives the damage away.
    cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.end() - 5)});
    {
        std::vector<uint8_t> b = good;
        datatest::PutU32(b, 8, 1000);
        cases.push_back({"collidable count too large", b});
    }
    {
        std::vector<uint8_t> b = good;
        // A count this large, multiplied by the 12 bytes of a point, goes beyond 32 bits, so the
        // case also covers a size check that could wrap around.
        datatest::PutU32(b, 20, 0x7FFFFFFF);
        cases.push_back({"vertex count too large", b});
    }
    {
        std::vector<uint8_t> b = good;
        // The last two bytes are the third corner of the last triangle. With 0xFF in either of
        // them the index is at least 255, while the mesh has only 24 points.
        b[b.size() - 2] = 0xFF; // a corner naming point 0xFFxx
        cases.push_back({"triangle past the points", b});
    }
    {
        std::vector<uint8_t> b = good;
        datatest::PutU32(b, 12, 16);
        cases.push_back({"unknown kind", b});
    }
    {
        std::vector<uint8_t> b = good;
        // All the fields are intact here; a reader that stops after the last triangle without
        // comparing its position with the file's length would accept this one.
        b.push_back(0);
        cases.push_back({"bytes after the end", b});
    }
    cases.push_back({"empty", {}});
    for (const Case& c : cases) {
        datatest::WriteBytes(files[0], c.bytes);
        ::testing::internal::CaptureStderr();
        VhBody* body = VhBody_CreateMeshUnscaled("Crate", world, 1.0f, kVhMeshModeTriangles);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(body, nullptr) << c.what;
        EXPECT_EQ(GeometryOf(body).getTriangleCount(), 12u) << c.what;
        // A correct body alone would not show that the damage was noticed, so the message is
        // checked too.
        EXPECT_NE(said.find("damaged"), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(datatest::ReadBytes(files[0]), good) << c.what; // written again whole
        VhBody_Destroy(world, body);
    }
}

// The two boxes differ in size, so the width of the second body tells which source it came from: 1
// from the old cache, 3 from the new object.
TEST_F(VhBodyTest, ObjectNewerThanItsCacheIsBuiltAgain)
{
    PutObject("Crate", BoxObject({0, 0, 0}, {1, 1, 1}));
    VhBody* small = VhBody_CreateMeshUnscaled("Crate", world, 1.0f, kVhMeshModeHull);
    ASSERT_NE(small, nullptr);
    PutObject("Crate", BoxObject({0, 0, 0}, {3, 3, 3}));
    const fs::path cache = CacheFiles(Root()).at(0);
    // Both files are written within moments of each other and could carry the same time. Setting
    // the object ten seconds past the cache makes the order certain without waiting.
    fs::last_write_time(Root() / "DATA" / "Crate.lwo", fs::last_write_time(cache) + std::chrono::seconds(10));
    VhBody* large = VhBody_CreateMeshUnscaled("Crate", world, 1.0f, kVhMeshModeHull);
    ASSERT_NE(large, nullptr);
    GrV3d low, high;
    VhBody_GetBounds(large, &low, &high);
    EXPECT_NEAR(high.x - low.x, 3.0f, 1e-5f);
}

TEST_F(VhBodyTest, ScaleAppliesPerAxisAndEachLayerGivesAHull)
{
    lwo::Object o = BoxObject({0, 0, 0}, {1, 1, 1});
    o.layers.resize(2);
    o.layers[1].number = 1;
    // The first box spans y from -0.5 to 0.5 and this one from 1.5 to 2.5, so a hull around both
    // is 3 high.
    lwo::AddBox(o.layers[1], {0, 2, 0}, {1, 1, 1}, {});
    PutObject("Two", o);

    // Scaling by 2, 1 and 3 turns the 1 x 3 x 1 extent into 2 x 3 x 3. The factors differ per
    // axis, so a mix-up of x and z would show.
    VhBody* scaled = VhBody_CreateMesh("Two", world, 2.0f, kVhMeshModeHull, 2.0f, 1.0f, 3.0f);
    ASSERT_NE(scaled, nullptr);
    GrV3d low, high;
    VhBody_GetBounds(scaled, &low, &high);
    EXPECT_NEAR(high.x - low.x, 2.0f, 1e-5f);
    EXPECT_NEAR(high.y - low.y, 3.0f, 1e-5f); // both layers in one hull
    EXPECT_NEAR(high.z - low.z, 3.0f, 1e-5f);

    VhBody* layered = VhBody_CreateMeshUnscaled("Two", world, 2.0f, kVhMeshModeHullPerLayer);
    ASSERT_NE(layered, nullptr);
    ASSERT_EQ(layered->body->getShapes().size(), 2u);
    EXPECT_EQ(GeometryOf(layered, 0).getVertexCount(), 8u);
    EXPECT_EQ(GeometryOf(layered, 1).getVertexCount(), 8u);
    // The mass passed in goes to each layer's hull and is not shared out: two hulls of 2 weigh 4.
    EXPECT_FLOAT_EQ(VhBody_GetMass(layered), 4.0f);
    // Read back from its cache it has the same two shapes.
    fs::remove(Root() / "DATA" / "Two.lwo");
    VhBody* again = VhBody_CreateMeshUnscaled("Two", world, 2.0f, kVhMeshModeHullPerLayer);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->body->getShapes().size(), 2u);
}

// Polygons of more than three corners become fans of triangles covering
// them whole; points a mesh cannot index refuse the body by name.
TEST_F(VhBodyTest, MeshFansItsPolygonsAndRefusesTooManyPoints)
{
    lwo::Object pentagon;
    pentagon.surfaces.resize(1);
    pentagon.surfaces[0].name = "S";
    pentagon.layers.resize(1);
    // Five corners in one plane, enough for a fan of 5 - 2 = 3 triangles.
    pentagon.layers[0].points = {{0, 0, 0}, {0, 0, 2}, {2, 0, 3}, {4, 0, 2}, {4, 0, 0}};
    pentagon.layers[0].polygons = {{{0, 1, 2, 3, 4}, 0}};
    PutObject("Pentagon", pentagon);
    VhBody* mesh = VhBody_CreateMeshUnscaled("Pentagon", world, 0.0f, kVhMeshModeTriangles);
    ASSERT_NE(mesh, nullptr);
    const phGeometry& g = GeometryOf(mesh);
    ASSERT_EQ(g.getTriangleCount(), 3u);
    // Each triangle starts at the polygon's first corner and takes the next two neighbours in
    // order, which keeps the polygon's winding. The points keep their order from the object as
    // well.
    const uint16_t expected[] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(g.getTriangles()[i], expected[i]);

    // 2731 boxes of 24 points: 65544 points.
    lwo::Object many = BoxObject({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    // The count starts at 1 because the object already holds one box. 2730 boxes would give 65520
    // points, which 16-bit corner indices can still reach; one more box goes past them.
    for (int i = 1; i < 2731; ++i) lwo::AddBox(many.layers[0], {float(i), 0, 0}, {0.5f, 0.5f, 0.5f}, {});
    // Guards the premise: if the box writer used fewer points per box, the refusal below would no
    // longer be tested.
    ASSERT_GT(many.layers[0].points.size(), 65535u);
    PutObject("Many", many);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(VhBody_CreateMeshUnscaled("Many", world, 0.0f, kVhMeshModeTriangles), nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Many"), std::string::npos) << said;
    EXPECT_TRUE(CacheFiles(Root()).size() == 1u); // only the pentagon's

    // With neither an object nor a cache entry the call returns null.
    EXPECT_EQ(VhBody_CreateMeshUnscaled("Missing", world, 1.0f, kVhMeshModeHull), nullptr);
}

// The four points all have y = 0 and enclose no volume, so no hull can be made. The failure must
// not leave a cache file behind for later calls to find.
TEST_F(VhBodyTest, FlatObjectHasNoHull)
{
    lwo::Object flat;
    flat.surfaces.resize(1);
    flat.surfaces[0].name = "S";
    flat.layers.resize(1);
    flat.layers[0].points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    flat.layers[0].polygons = {{{0, 1, 2, 3}, 0}};
    PutObject("Flat", flat);
    EXPECT_EQ(VhBody_CreateMeshUnscaled("Flat", world, 1.0f, kVhMeshModeHull), nullptr);
    EXPECT_TRUE(CacheFiles(Root()).empty());
}

TEST_F(VhBodyTest, MotionOperations)
{
    VhBody* ball = VhBody_CreateSphere(world, 0.5f, 2.0f);
    EXPECT_FLOAT_EQ(VhBody_GetRestitution(ball), 0.5f);
    EXPECT_FLOAT_EQ(VhBody_GetFriction(ball), 1.0f);

    struct Case {
        GrV3d velocity;
        float maximum;
        GrV3d expected;
    };
    // The three cases are below, above and exactly at the limit. (12, 0, 16) has length 20, so it
    // is scaled by 10 / 20 to (6, 0, 8), which keeps its direction.
    for (const Case& c :
         {Case{{0, 9, 0}, 10, {0, 9, 0}}, Case{{12, 0, 16}, 10, {6, 0, 8}}, Case{{0, 0, -10}, 10, {0, 0, -10}}}) {
        VhBody_SetLinearVelocity(ball, &c.velocity);
        VhBody_ClampSpeed(ball, c.maximum);
        GrV3d v;
        VhBody_GetLinearVelocity(ball, &v);
        EXPECT_FLOAT_EQ(v.x, c.expected.x);
        EXPECT_FLOAT_EQ(v.y, c.expected.y);
        EXPECT_FLOAT_EQ(v.z, c.expected.z);
    }
    // Still the velocity of the last case, (0, 0, -10): speed is the length and carries no sign.
    EXPECT_FLOAT_EQ(VhBody_GetSpeed(ball), 10.0f);

    // Impulse / mass.
    VhBody_ZeroVelocity(ball);
    const GrV3d impulse{4, 0, 0};
    VhBody_ApplyImpulse(ball, &impulse);
    GrV3d v;
    VhBody_GetLinearVelocity(ball, &v);
    EXPECT_FLOAT_EQ(v.x, 2.0f);

    // Each component loses weight times 0.2 of itself: x becomes 10 * (1 - 0.2) = 8, y becomes 10
    // * (1 - 0.1) = 9, and z with weight 0 stays 10.
    const GrV3d weights{1, 0.5f, 0}, fast{10, 10, 10};
    VhBody_SetLinearVelocity(ball, &fast);
    VhBody_DampLinearVelocityPerAxis(ball, &weights, 0.2f);
    VhBody_GetLinearVelocity(ball, &v);
    EXPECT_FLOAT_EQ(v.x, 8.0f);
    EXPECT_FLOAT_EQ(v.y, 9.0f);
    EXPECT_FLOAT_EQ(v.z, 10.0f);
    // Works on the result of the step before, so x goes from 8 to 4.
    VhBody_DampVelocity(ball, 0.5f);
    VhBody_GetLinearVelocity(ball, &v);
    EXPECT_FLOAT_EQ(v.x, 4.0f);
}

// An impulse off the centre turns a box about y; with the spin about local
// axis 1 limited it does not, while the linear part still applies.
TEST_F(VhBodyTest, SpinLimitStopsTurningAboutItsAxis)
{
    PutObject("Crate", BoxObject({0, 0, 0}, {1, 1, 1}));
    for (bool limited : {false, true}) {
        VhBody* crate = VhBody_CreateMeshUnscaled("Crate", world, 6.0f, kVhMeshModeHull);
        ASSERT_NE(crate, nullptr);
        const GrV3d position{0, 10, 0}, forward{1, 0, 0}, up{0, 1, 0};
        VhWorld_AddBody(world, crate, &position, &forward, &up);
        if (limited) VhBody_SetSpinLimit(crate, 1);
        // The point is in world coordinates: half a unit along x from the crate's centre at (0,
        // 10, 0).
        const GrV3d impulse{0, 0, 3}, point{0.5f, 10, 0};
        VhBody_ApplyImpulseAtPoint(crate, &impulse, &point);
        GrV3d w, v;
        VhBody_GetAngularVelocity(crate, &w);
        VhBody_GetLinearVelocity(crate, &v);
        // Impulse over mass, 3 / 6, the same with and without the limit.
        EXPECT_FLOAT_EQ(v.z, 0.5f);
        // Unlimited: r x J = (0.5, 0, 0) x (0, 0, 3) = (0, -1.5, 0) over the
        // inertia m (1 + 1) / 12 = 1.
        EXPECT_NEAR(w.y, limited ? 0.0f : -1.5f, 1e-4f) << limited;
        // The next pass puts its crate in the same place, so this one has to go first.
        VhBody_Destroy(world, crate);
    }
}

TEST_F(VhBodyTest, FlagsAndProperties)
{
    VhBody* ball = Ball({0, 5, 0});
    EXPECT_EQ(VhBody_IsMovable(ball), 1);
    EXPECT_EQ(VhBody_GetFlag2(ball), 1);

    // Held: still and out of the simulation, then free again.
    VhBody_SetFixed(ball, 1);
    EXPECT_EQ(VhBody_IsFixed(ball), 1);
    EXPECT_EQ(VhBody_IsMovable(ball), 0);
    Run(0.5f);
    GrV3d p;
    VhBody_GetPosition(ball, &p);
    // Compared exactly: a held body must not move at all, not even by rounding.
    EXPECT_EQ(p.y, 5.0f);
    VhBody_SetFixed(ball, 0);
    EXPECT_EQ(VhBody_IsMovable(ball), 1);
    Run(0.2f);
    VhBody_GetPosition(ball, &p);
    EXPECT_LT(p.y, 5.0f);

    VhBody_SetPhantom(ball, 1);
    EXPECT_EQ(VhBody_IsPhantom(ball), 1);
    VhBody_SetPhantom(ball, 0);
    EXPECT_EQ(VhBody_IsPhantom(ball), 0);
    VhBody_SetCollisionGroup(ball, 1u << 7);
    EXPECT_EQ(ball->body->getShapes()[0]->collisionGroup, 1u << 7);
    int owner = 0;
    VhBody_SetOwner(ball, &owner);
    EXPECT_EQ(VhBody_GetOwnerFromCollidable(ball->body->getShapes()[0]), &owner);

    VhBody_KeepAwake(ball, 1);
    EXPECT_EQ(ball->body->activationCount, 1);
    VhBody_KeepAwake(ball, 0);
    // The second release has no matching request; the count must stop at 0 and not go negative, or
    // a later request would fail to keep the body awake.
    VhBody_KeepAwake(ball, 0);
    EXPECT_EQ(ball->body->activationCount, 0);

    // Zero mass makes the body immovable, and a request to keep it awake then leaves the count
    // alone.
    VhBody_SetMass(ball, 0.0f);
    EXPECT_EQ(VhBody_IsMovable(ball), 0);
    VhBody_KeepAwake(ball, 1);
    EXPECT_EQ(ball->body->activationCount, 0);
}

// The box around a turned body is the box of its turned shapes.
TEST_F(VhBodyTest, BoundsFollowTheBodysTurn)
{
    PutObject("Plank", BoxObject({0, 0, 0}, {4, 1, 1}));
    VhBody* plank = VhBody_CreateMeshUnscaled("Plank", world, 1.0f, kVhMeshModeHull);
    ASSERT_NE(plank, nullptr);
    const GrV3d position{10, 0, 0}, forward{1, 0, 0}, up{0, 1, 0};
    // Up goes before forward here, the reverse of the order passed to VhWorld_AddBody in the spin
    // test. Facing +x, the plank's long x axis lies along world z, so it spans 10 - 0.5 to 10 +
    // 0.5 in x and -2 to 2 in z.
    VhBody_SetPose(plank, &position, &up, &forward);
    GrV3d low, high;
    VhBody_GetBounds(plank, &low, &high);
    EXPECT_NEAR(low.x, 9.5f, 1e-5f);
    EXPECT_NEAR(high.x, 10.5f, 1e-5f);
    EXPECT_NEAR(low.z, -2.0f, 1e-5f);
    EXPECT_NEAR(high.z, 2.0f, 1e-5f);
}

// The centre of mass of a body whose box lies off its origin sits in the
// box's middle and turns with the body; a ball's is its origin; a shifted
// centre moves by the shift in the body's frame.
TEST_F(VhBodyTest, CentreOfMassTurnsWithTheBodyAndFollowsItsShift)
{
    PutObject("Board", BoxObject({-1.2f, -0.5f, 0}, {2.4f, 1, 0.2f}));
    VhBody* board = VhBody_CreateMeshUnscaled("Board", world, 2.0f, kVhMeshModeTriangles);
    ASSERT_NE(board, nullptr);
    VhBody* ball = VhBody_CreateSphere(world, 0.5f, 1.0f);
    ASSERT_NE(ball, nullptr);
    struct Case {
        const char* name;
        VhBody* body;
        // `shift` is in the body's own frame, and zero means no shift; `centre` is the expected
        // result in world space.
        GrV3d position, forward, shift, centre;
    };
    // The rows run in order on shared bodies, and a shift stays with its body, so the plain ball
    // has to come before the shifted one. In that last row local z points along world +x, which
    // moves the centre from x = 3 to 4.
    const Case cases[] = {
        {"board as built", board, {0, 1, 10}, {0, 0, 1}, {}, {-1.2f, 0.5f, 10}},
        // Facing +x its own x axis points along -z.
        {"board turned", board, {0, 1, 10}, {1, 0, 0}, {}, {0, 0.5f, 11.2f}},
        {"ball", ball, {3, 2, 1}, {1, 0, 0}, {}, {3, 2, 1}},
        {"ball shifted", ball, {3, 2, 1}, {1, 0, 0}, {0, 0, 1}, {4, 2, 1}},
    };
    const GrV3d up{0, 1, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shift.x != 0 || c.shift.y != 0 || c.shift.z != 0) VhBody_ShiftCentreOfMass(c.body, &c.shift);
        // The pose is set after the shift, so this also checks that placing a body positions its
        // origin and not its centre of mass.
        VhBody_SetPose(c.body, &c.position, &up, &c.forward);
        GrV3d centre{}, origin{};
        VhBody_GetCentreOfMass(c.body, &centre);
        VhBody_GetPosition(c.body, &origin);
        EXPECT_NEAR(centre.x, c.centre.x, 1e-4f);
        EXPECT_NEAR(centre.y, c.centre.y, 1e-4f);
        EXPECT_NEAR(centre.z, c.centre.z, 1e-4f);
        EXPECT_NEAR(origin.x, c.position.x, 1e-4f) << "the origin stays where it was placed";
        EXPECT_NEAR(origin.z, c.position.z, 1e-4f);
    }
    // A null body with a null result must be accepted without a crash.
    VhBody_GetCentreOfMass(nullptr, nullptr);
    VhBody_Destroy(world, board);
    VhBody_Destroy(world, ball);
}

// The copy takes over position and mass but not velocity, hence the moving source.
TEST_F(VhBodyTest, CloneIsTheSameBodyAtRestAndApart)
{
    VhBody* ball = Ball({1, 2, 3}, 3.0f);
    const GrV3d velocity{5, 0, 0};
    VhBody_SetLinearVelocity(ball, &velocity);
    VhBody* copy = VhBody_Clone(world, ball);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->body, ball->body);
    GrV3d p;
    VhBody_GetPosition(copy, &p);
    EXPECT_EQ(p.z, 3.0f);
    EXPECT_EQ(VhBody_GetSpeed(copy), 0.0f);
    EXPECT_FLOAT_EQ(VhBody_GetMass(copy), 3.0f);
    // Reading the copy after its source is gone shows that it does not depend on the source's
    // rigid body.
    VhBody_Destroy(world, ball);
    VhBody_GetPosition(copy, &p);
    EXPECT_EQ(p.x, 1.0f);
}

// ---- Placement test ------------------------------------------------------------------

int32_t g_events[6];
int32_t CountEvent(phEvent* e)
{
    ++g_events[e->type];
    return 0;
}

TEST_F(VhBodyTest, PlacementTestAnswersOverlapTouchOrFree)
{
    phEventRegistry* events = world->sdk->space->getEventRegistry();
    events->addCallback(CountEvent, PH_EVENT_COLLISION);
    events->addCallback(CountEvent, PH_EVENT_PENETRATION);
    // The top face of this box lies at y = 0, so a ball of radius 0.5 rests on it with its centre
    // at y = 0.5.
    ASSERT_NE(Ground("Ground", {0, -0.5f, 0}, {20, 1, 20}), nullptr);
    // Parked five units along z, out of reach of the three cases below, and used by the push at
    // the end.
    VhBody* ball = Ball({0, 0.55f, 5});
    VhBody* probe = Ball({0, 0, 0});
    const GrV3d up{0, 1, 0}, forward{0, 0, 1};

    struct Case {
        const char* what;
        GrV3d position;
        int32_t result;
        int32_t collisions, penetrations;
    };
    // The answers are 0 for overlap, 1 for touching and 2 for free. At y = 0.2 the ball is 0.3
    // deep in the ground, at 0.55 it hovers 0.05 above it, and at 5 it is 4.5 clear.
    const Case cases[] = {
        {"in the ground", {0, 0.2f, 0}, 0, 0, 1},
        {"within the tolerance of the ground", {0, 0.55f, 0}, 1, 1, 0},
        {"in the air", {0, 5, 0}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        std::fill(std::begin(g_events), std::end(g_events), 0);
        EXPECT_EQ(VhBody_PlaceAndTest(world, probe, &c.position, &up, &forward, 0.0f), c.result) << c.what;
        EXPECT_EQ(g_events[PH_EVENT_COLLISION] > 0, c.collisions > 0) << c.what; // one a contact point
        EXPECT_EQ(g_events[PH_EVENT_PENETRATION], c.penetrations) << c.what;
        GrV3d p;
        VhBody_GetPosition(probe, &p);
        // The probe stays where it was put whatever the answer, even inside the ground.
        EXPECT_EQ(p.y, c.position.y) << c.what;
    }

    // Touching the parked ball from the side pushes it away along the
    // contact normal: +z, with the push as impulse over its mass.
    const GrV3d touching{0, 0.55f, 5.0f - 1.05f};
    std::fill(std::begin(g_events), std::end(g_events), 0);
    // The centres are 1.05 apart and the radii add up to 1, leaving the same 0.05 gap as above the
    // ground. The world is not stepped in this test, so the parked ball's speed comes from the
    // push alone: 2 / 1 = 2.
    EXPECT_EQ(VhBody_PlaceAndTest(world, probe, &touching, &up, &forward, 2.0f), 1);
    GrV3d v;
    VhBody_GetLinearVelocity(ball, &v);
    EXPECT_NEAR(v.z, 2.0f, 0.05f);
    EXPECT_NEAR(v.x, 0.0f, 1e-4f);
    EXPECT_GE(g_events[PH_EVENT_COLLISION], 1);
}

} // namespace
