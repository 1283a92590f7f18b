// World membership over a world split by hand at x = 0 (left sector below
// 1, right sector above -1): atomics and local lights tied to the sectors
// their bounds reach when their frames are synchronised, clumps bringing
// their members, cameras listing the sectors they see in order, and worlds
// destroyed with their ties, meshes and materials.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/world/atomic.h"
#include "render/world/clump.h"
#include "render/world/geometry.h"
#include "render/world/light.h"
#include "render/world/worldobj.h"
#include "tests/render/world/world_fixture.h"

namespace {

constexpr GrBBox kWorldBox = {{100, 100, 100}, {-100, -100, -100}};
constexpr GrBBox kLeftBox = {{1, 100, 100}, {-100, -100, -100}};
constexpr GrBBox kRightBox = {{100, 100, 100}, {-1, -100, -100}};

std::set<GpWorldSector*> SectorsOf(GpAtomic* atomic)
{
    static std::set<GpWorldSector*> seen;
    seen.clear();
    GpAtomicForAllWorldSectors(
        atomic,
        [](GpWorldSector* s, void*) {
            seen.insert(s);
            return s;
        },
        nullptr);
    return seen;
}

std::set<GpWorldSector*> SectorsOf(GpLight* light)
{
    static std::set<GpWorldSector*> seen;
    seen.clear();
    GpLightForAllWorldSectors(
        light,
        [](GpWorldSector* s, void*) {
            seen.insert(s);
            return s;
        },
        nullptr);
    return seen;
}

class Membership : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        world_ = GpWorldCreate(&kWorldBox);
        ASSERT_NE(world_, nullptr);
        left_ = reinterpret_cast<GpWorldSector*>(world_->rootSector);
        left_->boundingBox = left_->tightBoundingBox = kLeftBox;
        right_ = GpWorldSectorCreate(&kRightBox);
        ASSERT_NE(right_, nullptr);
        world_->rootSector = reinterpret_cast<GpSector*>(GpPlaneSectorCreate(
            gpPLANEX, 0.0f, reinterpret_cast<GpSector*>(left_), reinterpret_cast<GpSector*>(right_), 1.0f, -1.0f));
        ASSERT_NE(world_->rootSector, nullptr);
    }

    void TearDown() override
    {
        for (GpAtomic* a : atomics_) {
            GpWorldRemoveAtomic(world_, a);
            GpAtomicDestroy(a);
        }
        for (GrFrame* f : frames_) {
            GrFrameDestroy(f);
        }
        GpWorldDestroy(world_);
        WorldTest::TearDown();
    }

    GrFrame* FrameAt(GrV3d pos)
    {
        GrFrame* f = GrFrameCreate();
        GrFrameGetMatrix(f)->pos = pos;
        GrMatrixUpdate(GrFrameGetMatrix(f));
        GrFrameUpdateObjects(f);
        frames_.push_back(f);
        return f;
    }

    // An atomic of radius `radius` around `pos`, added to the world.
    GpAtomic* AtomicAt(GrV3d pos, float radius)
    {
        GpAtomic* a = GpAtomicCreate();
        a->boundingSphere = GrSphere{{0, 0, 0}, radius};
        GpAtomicSetFrame(a, FrameAt(pos));
        GpWorldAddAtomic(world_, a);
        atomics_.push_back(a);
        return a;
    }

    GpWorld* world_ = nullptr;
    GpWorldSector* left_ = nullptr;
    GpWorldSector* right_ = nullptr;
    std::vector<GpAtomic*> atomics_;
    std::vector<GrFrame*> frames_;
};

// Placement waits for the frame synchronisation; the box around the world
// sphere decides the sectors.
TEST_F(Membership, AtomicsAreTiedToTheSectorsTheirSpheresReachOnceSynchronised)
{
    struct Case {
        const char* name;
        GrV3d pos;
        float radius;
        bool inLeft, inRight;
    };
    const Case cases[] = {
        {"left", {-10, 0, 0}, 1, true, false},
        {"right", {10, 0, 0}, 1, false, true},
        {"in the overlap", {0, 0, 0}, 0.5f, true, true},
        {"across the plane", {-2, 0, 0}, 3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpAtomic* a = AtomicAt(c.pos, c.radius);
        EXPECT_EQ(GpAtomicGetWorld(a), world_);
        EXPECT_TRUE(SectorsOf(a).empty()) << "not placed before the frame is synchronised";
        GrFrameSyncDirty();
        const std::set<GpWorldSector*> got = SectorsOf(a);
        EXPECT_EQ(got.count(left_) == 1, c.inLeft);
        EXPECT_EQ(got.count(right_) == 1, c.inRight);
    }
#ifdef VOST_VALIDATE
    GpWorldValidate(world_);
#endif
}

// Flag bit 0 picks the sector ring at placement; a change of the flag
// shows only after the next placement.
TEST_F(Membership, TheCollisionFlagPicksTheRingAtPlacement)
{
    GpAtomic* a = AtomicAt({-10, 0, 0}, 1);
    GrFrameSyncDirty();
    EXPECT_EQ(left_->collAtomicsInWorldSector.next != &left_->collAtomicsInWorldSector, true);
    EXPECT_EQ(left_->noCollAtomicsInWorldSector.next, &left_->noCollAtomicsInWorldSector);
    a->object.object.flags &= static_cast<std::uint8_t>(~gpATOMICCOLLISIONTEST);
    EXPECT_NE(left_->collAtomicsInWorldSector.next, &left_->collAtomicsInWorldSector) << "kept until placed again";
    GrFrameUpdateObjects(a->object.frame);
    GrFrameSyncDirty();
    EXPECT_EQ(left_->collAtomicsInWorldSector.next, &left_->collAtomicsInWorldSector);
    EXPECT_NE(left_->noCollAtomicsInWorldSector.next, &left_->noCollAtomicsInWorldSector);

    static int visits = 0;
    visits = 0;
    GpWorldSectorForAllAtomics(
        left_,
        [](GpAtomic* atomic, void*) {
            ++visits;
            return atomic;
        },
        nullptr);
    EXPECT_EQ(visits, 1);
    // Leaving the world drops the ties.
    GpWorldRemoveAtomic(world_, a);
    EXPECT_TRUE(SectorsOf(a).empty());
    EXPECT_EQ(left_->noCollAtomicsInWorldSector.next, &left_->noCollAtomicsInWorldSector);
}

// Local lights are tied by the box of their radius around the frame's
// position; directional and ambient ones never are.
TEST_F(Membership, LocalLightsAreTiedAndDirectionalOnesAreListed)
{
    GpLight* point = GpLightCreate(gpLIGHTPOINT);
    GpLight* sun = GpLightCreate(gpLIGHTDIRECTIONAL);
    ASSERT_NE(point, nullptr);
    GpLightSetFrame(point, FrameAt({5, 0, 0}));
    GpLightSetFrame(sun, FrameAt({-50, 0, 0}));
    GpLightSetRadius(point, 2);
    GpWorldAddLight(world_, point);
    GpWorldAddLight(world_, sun);
    EXPECT_EQ(world_->localLightList.next, &point->inWorld);
    EXPECT_EQ(world_->directionalLightList.next, &sun->inWorld);
    GrFrameSyncDirty();
    EXPECT_EQ(SectorsOf(point), (std::set<GpWorldSector*>{right_}));
    EXPECT_TRUE(SectorsOf(sun).empty());

    GpLightSetRadius(point, 10); // marks the frame: placed again, now reaching both
    GrFrameSyncDirty();
    EXPECT_EQ(SectorsOf(point), (std::set<GpWorldSector*>{left_, right_}));

    GpWorldRemoveLight(world_, point);
    EXPECT_TRUE(SectorsOf(point).empty());
    EXPECT_EQ(world_->localLightList.next, &world_->localLightList);
    GpLightDestroy(point);
    // A light destroyed while still in the world leaves its list.
    GpLightDestroy(sun);
    EXPECT_EQ(world_->directionalLightList.next, &world_->directionalLightList);
}

TEST_F(Membership, AClumpBringsItsMembersIntoTheWorld)
{
    GpClump* clump = GpClumpCreate();
    GpAtomic* a = GpAtomicCreate();
    a->clump = clump;
    GpRingInsertFront(&clump->atomicList, &a->inClumpLink);
    GpLight* light = GpLightCreate(gpLIGHTAMBIENT);
    GpClumpLink* link = GpLightGetClumpLink(light);
    link->clump = clump;
    GpRingInsertFront(&clump->lightList, &link->link);
    GrCamera* camera = GrCameraCreate();
    GpClumpLink* cameraLink = GpCameraGetClumpLink(camera);
    cameraLink->clump = clump;
    GpRingInsertFront(&clump->cameraList, &cameraLink->link);

    GpWorldAddClump(world_, clump);
    EXPECT_EQ(world_->numClumpsInWorld, 1);
    EXPECT_EQ(world_->clumpList.next, &clump->inWorldLink);
    EXPECT_EQ(GpClumpGetWorld(clump), world_);
    EXPECT_EQ(GpAtomicGetWorld(a), world_);
    EXPECT_EQ(GpLightGetWorld(light), world_);
    EXPECT_EQ(world_->directionalLightList.next, &light->inWorld);
    EXPECT_EQ(GpCameraGetWorld(camera), world_);

    GpRingRemove(&clump->inWorldLink);
    GpWorldRemoveAtomic(world_, a);
    GpWorldRemoveLight(world_, light);
    GpWorldRemoveCamera(world_, camera);
    GpClumpDestroy(clump);
}

// ---- cameras over the split world ------------------------------------------------------

class MembershipCamera : public Membership {
protected:
    void SetUp() override
    {
        Membership::SetUp();
        grEngineInstance->stdFunc[grSTDFUNCBEGINUPDATE] = [](void*, void*, std::int32_t) { return 1; };
        grEngineInstance->stdFunc[grSTDFUNCENDUPDATE] = [](void*, void*, std::int32_t) { return 1; };
        camera_ = GrCameraCreate();
        GrCameraSetFrame(camera_, FrameAt({0, 0, 0}));
        GrCameraSetFarClipPlane(camera_, 300);
        GpWorldAddCamera(world_, camera_);
    }
    void TearDown() override
    {
        GrCameraSetFrame(camera_, nullptr);
        GrCameraDestroy(camera_);
        Membership::TearDown();
    }

    // The camera at `pos` looking along +x (its at vector); the sectors it
    // lists, in order.
    std::vector<GpWorldSector*> Visible(GrV3d pos, float atX)
    {
        GrMatrix* m = GrFrameGetMatrix(GrCameraGetFrame(camera_));
        m->right = GrV3d{0, 0, atX > 0 ? -1.0f : 1.0f};
        m->up = GrV3d{0, 1, 0};
        m->at = GrV3d{atX, 0, 0};
        m->pos = pos;
        GrMatrixUpdate(m);
        GrFrameUpdateObjects(GrCameraGetFrame(camera_));
        EXPECT_EQ(GrCameraBeginUpdate(camera_), camera_);
        GrCameraEndUpdate(camera_);
        const GpCameraWorldExt* ext = GpCameraGetWorldExt(camera_);
        return std::vector<GpWorldSector*>(ext->frustumSectors, ext->frustumSectors + ext->position);
    }

    GrCamera* camera_ = nullptr;
};

// Straddling the plane, the camera's own side comes first, unless the
// world's render order (2 at creation) asks for the far side first; a view
// into one side lists only that side.
TEST_F(MembershipCamera, SectorsAreListedInTheWorldsRenderOrder)
{
    struct Case {
        const char* name;
        std::int32_t order;
        GrV3d pos;
        float atX;
        std::vector<int> sectors; // 0 left, 1 right
    };
    const Case cases[] = {
        {"far side first, camera on the left", 2, {-50, 0, 0}, 1, {1, 0}},
        {"near side first, camera on the left", 1, {-50, 0, 0}, 1, {0, 1}},
        {"near side first, camera on the right", 0, {50, 0, 0}, -1, {1, 0}},
        {"looking away from the plane on the right", 1, {50, 0, 0}, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world_->renderOrder = c.order;
        std::vector<GpWorldSector*> expected;
        for (int s : c.sectors) {
            expected.push_back(s == 0 ? left_ : right_);
        }
        EXPECT_EQ(Visible(c.pos, c.atX), expected);
    }
}

// ---- sector meshes and destruction ----------------------------------------------------

// A sector's triangles name materials through its window into the world's
// list; the mesh build makes one mesh per material, stripped when the world
// asks for strips.  Destroying the world frees arrays, meshes and ties and
// releases the materials.
TEST_F(Membership, SectorMeshesUseTheWorldsMaterialsThroughTheWindow)
{
    GpMaterial* materials[3];
    for (GpMaterial*& m : materials) {
        m = GpMaterialCreate();
        GpMaterialListAppendMaterial(&world_->matList, m);
    }
    right_->matListWindowBase = 1;
    right_->numVertices = 4;
    right_->numTriangles = 2;
    right_->vertices = static_cast<GrV3d*>(GrMalloc(4 * sizeof(GrV3d)));
    right_->triangles = static_cast<GpSectorTriangle*>(GrMalloc(2 * sizeof(GpSectorTriangle)));
    right_->triangles[0] = GpSectorTriangle{0, {0, 1, 2}};
    right_->triangles[1] = GpSectorTriangle{1, {2, 1, 3}};
    for (std::uint32_t flags : {0u, gpWORLDTRISTRIP}) {
        SCOPED_TRACE(flags ? "strips" : "lists");
        world_->flags = flags;
        GpMeshHeaderDestroy(right_->mesh);
        right_->mesh = nullptr;
        ASSERT_TRUE(GpWorldBuildSectorMeshes(world_));
        ASSERT_NE(right_->mesh, nullptr);
        EXPECT_EQ(right_->mesh->flags, flags ? gpMESHHEADERTRISTRIP : 0u);
        ASSERT_EQ(right_->mesh->numMeshes, 2);
        const GpMesh* meshes = GpMeshHeaderGetMeshes(right_->mesh);
        EXPECT_EQ(meshes[0].material, materials[1]);
        EXPECT_EQ(meshes[1].material, materials[2]);
        ASSERT_NE(left_->mesh, nullptr) << "an empty sector gets the empty header";
        EXPECT_EQ(left_->mesh->numMeshes, 0);
    }
    EXPECT_EQ(GpWorldSectorGetWorld(right_), world_);
    AtomicAt({10, 0, 0}, 1);
    GrFrameSyncDirty();
    EXPECT_EQ(materials[0]->refCount, 2);
    for (GpMaterial* m : materials) {
        GpMaterialDestroy(m);
    }
    // TearDown removes the atomic and destroys the world; the fixture
    // checks that every block is freed.
}

// ---- lights ------------------------------------------------------------------------------

TEST_F(Membership, LightsKeepTheirColourAndConeWithinRange)
{
    GpLight* spot = GpLightCreate(gpLIGHTSPOT);
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(GpLightGetType(spot), gpLIGHTSPOT);
    EXPECT_EQ(GpLightGetFlags(spot), gpLIGHTLIGHTATOMICS | gpLIGHTLIGHTWORLD);
    EXPECT_EQ(spot->color.green, 1.0f);
    EXPECT_FLOAT_EQ(GpLightGetConeAngle(spot), 3.14159265f) << "1.0 = -cos(pi) stored at creation";
    struct Case {
        float angle;
        bool accepted;
    };
    const Case cases[] = {{0.5f, true}, {1.5707964f, true}, {-0.01f, false}, {1.6f, false}, {std::nanf(""), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const float before = spot->minusCosAngle;
        EXPECT_EQ(GpLightSetConeAngle(spot, c.angle) != nullptr, c.accepted);
        if (c.accepted) {
            EXPECT_FLOAT_EQ(spot->minusCosAngle, -std::cos(c.angle));
            EXPECT_NEAR(GpLightGetConeAngle(spot), c.angle, 1e-6f);
        } else {
            EXPECT_EQ(spot->minusCosAngle, before);
        }
    }
    spot->minusCosAngle = 1.5f;
    EXPECT_FLOAT_EQ(GpLightGetConeAngle(spot), 3.14159265f);

    const GpRGBAReal grey = {0.5f, 0.5f, 0.5f, 1};
    const GpRGBAReal warm = {1.0f, 0.5f, 0.25f, 1};
    GpLightSetColor(spot, &warm);
    EXPECT_EQ(spot->object.object.privateFlags & gpLIGHTPRIVATENOCHROMA, 0);
    GpLightSetColor(spot, &grey);
    EXPECT_EQ(spot->object.object.privateFlags & gpLIGHTPRIVATENOCHROMA, gpLIGHTPRIVATENOCHROMA);
    GpLightDestroy(spot);
}

} // namespace
