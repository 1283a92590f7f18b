// Liquid deformation of a world geometry through the liquid module's own
// geometry access: the positions and normals of morph target 0 follow the
// liquid and the geometry records what was changed since its last
// instancing.
#include "engine/graphics/liquid.h"

#include "render/world/geometry.h"
#include "tests/engine/graphics/effects_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace effects;

class LiquidGeometryTest : public EffectsTest {
protected:
    void SetUp() override
    {
        EffectsTest::SetUp();
        Liquid_Init();
    }

    void TearDown() override
    {
        Liquid_Close();
        EffectsTest::TearDown();
    }
};

// A flat liquid of depth 1.5 over a quad of two triangles: every vertex
// stands at 1.5 and takes the deformation normal of its x and z at time 0,
// (0.2 sin(10 cos(z) + x), 1, 0.2 cos(10 sin(x) + z)).
TEST_F(LiquidGeometryTest, AWorldGeometryFollowsTheLiquid)
{
    GpGeometry* geometry = GpGeometryCreate(4, 2, gpGEOMETRYNORMALS);
    ASSERT_NE(geometry, nullptr);
    GpMorphTarget* target = GpGeometryGetMorphTarget(geometry, 0);
    ASSERT_NE(target->verts, nullptr);
    ASSERT_NE(target->normals, nullptr);
    const GrV3d corners[4] = {{0, 9, 0}, {2, 9, 0}, {0, 9, 2}, {2, 9, 2}};
    for (int i = 0; i < 4; ++i) target->verts[i] = corners[i];
    GpGeometryTriangleSetVertexIndices(geometry, 0, 0, 1, 2);
    GpGeometryTriangleSetVertexIndices(geometry, 1, 1, 3, 2);
    geometry->lockedSinceLastInst = 0;

    Liquid flat{};
    flat.depth = 1.5f;
    flat.normalResolution = 0.25f;
    Liquid_DeformMesh(&flat, geometry, Liquid_GetGeometryAccess(),
                      reinterpret_cast<const LiquidTriangle*>(geometry->triangles), 2, nullptr, 1.0f, 1.0f);
    EXPECT_EQ(geometry->lockedSinceLastInst, gpGEOMETRYLOCKVERTICES | gpGEOMETRYLOCKNORMALS);
    for (int i = 0; i < 4; ++i) {
        const float x = corners[i].x, z = corners[i].z;
        EXPECT_EQ(target->verts[i].x, x) << i;
        EXPECT_EQ(target->verts[i].y, 1.5f) << i;
        EXPECT_NEAR(target->normals[i].x, 0.2f * std::sin(10.0f * std::cos(z) + x), 1e-5f) << i;
        EXPECT_EQ(target->normals[i].y, 1.0f) << i;
        EXPECT_NEAR(target->normals[i].z, 0.2f * std::cos(10.0f * std::sin(x) + z), 1e-5f) << i;
    }
    Liquid_SetCurrent(nullptr);

    // A geometry the access cannot lock is left alone.
    EXPECT_EQ(Liquid_GetGeometryAccess()->lock(nullptr, nullptr), 0);
    GpGeometryDestroy(geometry);
}

} // namespace
