// The pick list and line casts: the nearest of several hits whatever order
// the bodies were listed in, misses and empty segments leaving the preset
// outputs, bodies listed once and leaving by themselves when destroyed.
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"
#include "tests/engine/physics/physics_fixture.h"

namespace {

using physicstest::PhysicsTest;

class VhPickTest : public PhysicsTest {
protected:
    // A fixed square sheet (two triangles, 10 x 10) at height y, facing up.
    VhBody* Sheet(const std::string& name, float y)
    {
        lwo::Object o;
        o.surfaces.resize(1);
        o.surfaces[0].name = "S";
        o.layers.resize(1);
        o.layers[0].points = {{-5, y, -5}, {-5, y, 5}, {5, y, 5}, {5, y, -5}};
        o.layers[0].polygons = {{{0, 1, 2, 3}, 0}};
        PutObject(name, o);
        VhBody* body = VhBody_CreateMeshUnscaled(name.c_str(), world, 0.0f, kVhMeshModeTriangles);
        if (body) VhWorld_AddBody(world, body, nullptr, nullptr, nullptr);
        return body;
    }
};

TEST_F(VhPickTest, CastFindsTheNearestHitInEitherListingOrder)
{
    VhPick_Init();
    VhBody* low = Sheet("Low", 1.0f);
    VhBody* high = Sheet("High", 3.0f);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    int lowOwner = 0, highOwner = 0;
    VhBody_SetOwner(low, &lowOwner);
    VhBody_SetOwner(high, &highOwner);
    for (bool lowFirst : {true, false}) {
        VhPick_Shutdown();
        VhPick_Init();
        VhPick_AddBody(lowFirst ? low : high);
        VhPick_AddBody(lowFirst ? high : low);
        const GrV3d start{1, 10, 2}, end{1, -10, 2};
        GrV3d point, normal;
        phShape* hit = VhPick_CastLine(world, &start, &end, &point, &normal);
        ASSERT_NE(hit, nullptr) << lowFirst;
        EXPECT_EQ(VhBody_GetOwnerFromCollidable(hit), &highOwner);
        EXPECT_NEAR(point.x, 1.0f, 1e-4f);
        EXPECT_NEAR(point.y, 3.0f, 1e-4f);
        EXPECT_NEAR(point.z, 2.0f, 1e-4f);
        EXPECT_NEAR(std::fabs(normal.y), 1.0f, 1e-5f);
    }
    // From below, the low sheet is nearer.
    const GrV3d start{-2, -4, -3}, end{-2, 20, -3};
    GrV3d point;
    phShape* hit = VhPick_CastLine(world, &start, &end, &point, nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(VhBody_GetOwnerFromCollidable(hit), &lowOwner);
    EXPECT_NEAR(point.y, 1.0f, 1e-4f);
}

TEST_F(VhPickTest, MissesAndEmptySegmentsLeaveThePresets)
{
    VhPick_Init();
    VhPick_AddBody(Sheet("Sheet", 1.0f));
    struct Case {
        const char* what;
        GrV3d start, end;
    };
    const Case cases[] = {
        {"beside the sheet", {20, 10, 0}, {20, -10, 0}},
        {"stopping short", {0, 10, 0}, {0, 2, 0}},
        {"start equals end", {0, 1, 0}, {0, 1, 0}},
        {"start equals end above", {0, 5, 0}, {0, 5, 0}},
    };
    for (const Case& c : cases) {
        GrV3d point{9, 9, 9}, normal{9, 9, 9};
        EXPECT_EQ(VhPick_CastLine(world, &c.start, &c.end, &point, &normal), nullptr) << c.what;
        EXPECT_EQ(point.x, 0.0f) << c.what;
        EXPECT_EQ(point.y, 0.0f) << c.what;
        EXPECT_EQ(normal.x, 0.0f) << c.what;
        EXPECT_EQ(normal.y, 1.0f) << c.what;
        EXPECT_EQ(normal.z, 0.0f) << c.what;
    }
    VhPick_Shutdown();
    const GrV3d start{0, 10, 0}, end{0, -10, 0};
    EXPECT_EQ(VhPick_CastLine(world, &start, &end, nullptr, nullptr), nullptr); // no pick list
}

// The pick list is the vehicles' world query: a batch of wheel rays is cast
// against the listed collidables its box meets; each ray keeps its nearest
// hit.
TEST_F(VhPickTest, WheelRayBatchesHitTheListedCollidables)
{
    VhPick_Init();
    VhPick_AddBody(Sheet("Low", 1.0f));
    VhPick_AddBody(Sheet("High", 3.0f));
    phVehicleWorldQuery* query = VhPick_GetWorldQuery();
    ASSERT_NE(query, nullptr);
    phVehicleRayBatch batch;
    batch.add(phNew<phVehicleWheelRay>(MEMCLASS_COLLISION, phVector4{1, 5, 1}, phVector4{1, 0, 1}));
    batch.add(phNew<phVehicleWheelRay>(MEMCLASS_COLLISION, phVector4{-1, 2, 1}, phVector4{-1, 0, 1}));
    batch.add(phNew<phVehicleWheelRay>(MEMCLASS_COLLISION, phVector4{30, 5, 1}, phVector4{30, 0, 1}));
    EXPECT_TRUE(query->castRayBatch(batch));
    ASSERT_TRUE(batch.all[0]->hasHit);
    EXPECT_NEAR(batch.all[0]->closest, 2.0f, 1e-4f); // the high sheet, 2 below
    ASSERT_TRUE(batch.all[1]->hasHit);
    EXPECT_NEAR(batch.all[1]->closest, 1.0f, 1e-4f); // starts under the high sheet
    EXPECT_FALSE(batch.all[2]->hasHit);
    VhPick_Shutdown();
    EXPECT_EQ(VhPick_GetWorldQuery(), nullptr);
}

TEST_F(VhPickTest, BodiesAreListedOnceAndLeaveWhenDestroyed)
{
    VhPick_Init();
    VhBody* sheet = Sheet("Sheet", 1.0f);
    VhBody* ball = Ball({0, 5, 0});
    VhPick_AddBody(sheet);
    VhPick_AddBody(sheet);
    VhPick_AddBody(ball);
    EXPECT_EQ(VhPick_GetCount(), 2u);
    VhPick_RemoveBody(sheet);
    VhPick_RemoveBody(sheet);
    EXPECT_EQ(VhPick_GetCount(), 1u);
    VhPick_AddBody(sheet);

    // The ball is hit first from above; once destroyed it is no longer
    // listed and the cast reaches the sheet.
    const GrV3d start{0, 10, 0}, end{0, -10, 0};
    GrV3d point;
    ASSERT_NE(VhPick_CastLine(world, &start, &end, &point, nullptr), nullptr);
    EXPECT_NEAR(point.y, 5.5f, 1e-4f);
    VhBody_Destroy(world, ball);
    EXPECT_EQ(VhPick_GetCount(), 1u);
    ASSERT_NE(VhPick_CastLine(world, &start, &end, &point, nullptr), nullptr);
    EXPECT_NEAR(point.y, 1.0f, 1e-4f);
}

} // namespace
