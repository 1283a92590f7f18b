// Worlds over the recording driver: what a new world holds, its place in the
// world ring, failures that must leave nothing behind, the attach, and the
// world membership of cameras (current world, visible sectors).
#include <gtest/gtest.h>

#include <cstdint>

#include "render/core/camera.h"
#include "render/core/error.h"
#include "render/core/frame.h"
#include "render/world/d3d8pipe.h"
#include "render/world/mesh.h"
#include "render/world/world.h"
#include "render/world/worldobj.h"
#include "tests/render/core/test_engine.h"

namespace {

constexpr GrBBox kBox = {{1, 2, 3}, {-4, -5, -6}};
constexpr std::uint32_t kTestPluginID = 0xF0;

void ExpectBox(const GrBBox& got, const GrBBox& expected, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(got.sup.x, expected.sup.x);
    EXPECT_EQ(got.sup.y, expected.sup.y);
    EXPECT_EQ(got.sup.z, expected.sup.z);
    EXPECT_EQ(got.inf.x, expected.inf.x);
    EXPECT_EQ(got.inf.y, expected.inf.y);
    EXPECT_EQ(got.inf.z, expected.inf.z);
}

GpWorldSector* RootSector(GpWorld* world) { return reinterpret_cast<GpWorldSector*>(world->rootSector); }

// A world plugin whose constructor can be told to fail; it writes a marker
// into its data and counts constructions and destructions.
struct PluginProbe {
    bool failConstruct = false;
    int constructed = 0;
    int destructed = 0;
};
PluginProbe probe;
std::int32_t probeOffset = -1;

void* ProbeConstruct(void* object, std::int32_t offset, std::int32_t)
{
    if (probe.failConstruct) {
        return nullptr;
    }
    ++probe.constructed;
    *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(object) + offset) = 0xC0FFEEu;
    return object;
}

void* ProbeDestruct(void* object, std::int32_t, std::int32_t)
{
    ++probe.destructed;
    return object;
}

class World : public EngineTest {
protected:
    void RegisterPlugins() override
    {
        ASSERT_EQ(GpWorldPluginAttach(), 1);
        probe = PluginProbe{};
        probeOffset = GpWorldRegisterPlugin(4, kTestPluginID, ProbeConstruct, ProbeDestruct, nullptr);
        ASSERT_GE(probeOffset, 0);
    }
};

TEST_F(World, NewWorldHoldsOneEmptySectorUnderTheBoxStoredThreeTimes)
{
    GpWorld* world = GpWorldCreate(&kBox);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->object.type, gpWORLD);
    EXPECT_EQ(world->renderOrder, 2);
    EXPECT_EQ(world->flags, 0u);
    EXPECT_EQ(world->matList.numMaterials, 0);
    EXPECT_EQ(world->numClumpsInWorld, 0);
    EXPECT_EQ(world->clumpList.next, &world->clumpList);
    EXPECT_EQ(world->currentClumpLink, &world->clumpList);
    EXPECT_EQ(world->localLightList.next, &world->localLightList);
    EXPECT_EQ(world->directionalLightList.next, &world->directionalLightList);
    ExpectBox(world->boundingBox, kBox, "world box");

    GpWorldSector* sector = RootSector(world);
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sector->type, gpWORLDSECTOR);
    EXPECT_EQ(sector->numTriangles, 0);
    EXPECT_EQ(sector->numVertices, 0);
    EXPECT_EQ(sector->triangles, nullptr);
    ASSERT_NE(sector->mesh, nullptr) << "the mesh build gives an empty sector the shared empty header";
    EXPECT_EQ(sector->mesh, GpMeshHeaderGetEmpty());
    EXPECT_EQ(sector->mesh->numMeshes, 0);
    EXPECT_EQ(sector->collAtomicsInWorldSector.next, &sector->collAtomicsInWorldSector);
    EXPECT_EQ(sector->noCollAtomicsInWorldSector.next, &sector->noCollAtomicsInWorldSector);
    EXPECT_EQ(sector->lightsInWorldSector.next, &sector->lightsInWorldSector);
    ExpectBox(sector->boundingBox, kBox, "sector box");
    ExpectBox(sector->tightBoundingBox, kBox, "sector tight box");

    // Rendering the empty sector calls the callback, which hands the sector
    // back without any pipeline to run.
    ASSERT_EQ(world->renderCallBack, &GpWorldSectorRenderDefault);
    EXPECT_EQ(world->renderCallBack(sector), sector);
    // A sector with triangles runs the default sector pipeline; without
    // vertices it draws nothing and succeeds.
    sector->numTriangles = 1;
    ASSERT_NE(GpWorldGetDefaultSectorPipeline(), nullptr);
    EXPECT_EQ(world->renderCallBack(sector), sector);
    GrPipeline* own = GpWorldGetDefaultSectorPipeline();
    GpWorldSetDefaultSectorPipeline(nullptr);
    EXPECT_EQ(GpWorldGetDefaultSectorPipeline(), own) << "null restores the library's own";
    sector->numTriangles = 0;

    EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(world) + probeOffset), 0xC0FFEEu);
    EXPECT_EQ(GpWorldDestroy(world), 1);
    EXPECT_EQ(probe.constructed, 1);
    EXPECT_EQ(probe.destructed, 1);
}

TEST_F(World, SectorsAreTracedBackToTheirWorldUntilItIsDestroyed)
{
    GpWorld* first = GpWorldCreate(&kBox);
    GpWorld* second = GpWorldCreate(&kBox);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    GpWorldSector* firstSector = RootSector(first);
    GpWorldSector* secondSector = RootSector(second);
    EXPECT_EQ(GpWorldSectorGetWorld(firstSector), first);
    EXPECT_EQ(GpWorldSectorGetWorld(secondSector), second);
#ifdef VOST_VALIDATE
    GpWorldValidate(first);
    GpWorldValidate(second);
#endif
    GpWorldSector stranger{};
    EXPECT_EQ(GpWorldSectorGetWorld(&stranger), nullptr);

    GpWorldDestroy(first);
    EXPECT_EQ(GpWorldSectorGetWorld(secondSector), second);
    // The address is only compared, never followed.
    EXPECT_EQ(GpWorldSectorGetWorld(firstSector), nullptr);
    GpWorldDestroy(second);
}

// Every failure part-way through a creation returns null with nothing left
// allocated (the fixture checks the live block count after Term).
TEST_F(World, FailedCreationsLeaveNothingBehind)
{
    struct Case {
        const char* name;
        long failAfter; // allocations allowed before one fails; -1 none
        bool failConstructor;
        std::int32_t code; // pending error expected; 0 none
    };
    const Case cases[] = {
        {"world record out of memory", 0, false, grERROROUTOFMEMORY},
        {"sector record out of memory", 1, false, grERROROUTOFMEMORY},
        {"plugin constructor fails", -1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeError();
        const long liveBefore = testMemory.live;
        probe = PluginProbe{};
        probe.failConstruct = c.failConstructor;
        testMemory.failAfter = c.failAfter;
        EXPECT_EQ(GpWorldCreate(&kBox), nullptr);
        testMemory.failAfter = -1;
        EXPECT_EQ(testMemory.live, liveBefore);
        EXPECT_EQ(probe.destructed, 0);
        if (c.code != 0) {
            EXPECT_EQ(TakeError().errorCode, c.code);
        }
    }
    probe = PluginProbe{};
    // The world ring was left as it was: a world made now is found alone.
    GpWorld* world = GpWorldCreate(&kBox);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(GpWorldSectorGetWorld(RootSector(world)), world);
    GpWorldDestroy(world);
}

// ---- cameras --------------------------------------------------------------------

int beginCalls = 0;
GpWorld* worldSeenAtBegin = nullptr;

int BeginUpdate(void*, void*, std::int32_t)
{
    ++beginCalls;
    worldSeenAtBegin = GpWorldGetCurrent();
    return 1;
}

int EndUpdate(void*, void*, std::int32_t) { return 1; }

class WorldCamera : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        grEngineInstance->stdFunc[grSTDFUNCBEGINUPDATE] = BeginUpdate;
        grEngineInstance->stdFunc[grSTDFUNCENDUPDATE] = EndUpdate;
        beginCalls = 0;
        worldSeenAtBegin = nullptr;
        world_ = GpWorldCreate(&box_);
        camera_ = GrCameraCreate();
        frame_ = GrFrameCreate();
        ASSERT_NE(world_, nullptr);
        ASSERT_NE(camera_, nullptr);
        ASSERT_NE(frame_, nullptr);
        GrCameraSetFrame(camera_, frame_);
    }

    void TearDown() override
    {
        GrCameraSetFrame(camera_, nullptr);
        GrCameraDestroy(camera_);
        GrFrameDestroy(frame_);
        GpWorldDestroy(world_);
        World::TearDown();
    }

    // Moves the camera (looking down +z) to `pos`.
    void PlaceCamera(GrV3d pos)
    {
        GrMatrix* m = GrFrameGetMatrix(frame_);
        m->pos = pos;
        GrMatrixUpdate(m);
        GrFrameUpdateObjects(frame_);
    }

    const GrBBox box_ = {{200, 200, 200}, {-200, -200, -200}};
    GpWorld* world_ = nullptr;
    GrCamera* camera_ = nullptr;
    GrFrame* frame_ = nullptr;
};

TEST_F(WorldCamera, CameraJoinsAndLeavesTheWorld)
{
    EXPECT_EQ(GpCameraGetWorld(camera_), nullptr);
    EXPECT_EQ(GpWorldRemoveCamera(world_, camera_), nullptr) << "in no world yet";

    GrFrameSyncDirty();
    ASSERT_EQ(GrFrameDirty(frame_), 0u);
    EXPECT_EQ(GpWorldAddCamera(world_, camera_), camera_);
    EXPECT_EQ(GpCameraGetWorld(camera_), world_);
    EXPECT_NE(GrFrameDirty(frame_), 0u) << "the frame is marked so the visible sectors are found";

    EXPECT_EQ(GpWorldRemoveCamera(world_, camera_), world_);
    EXPECT_EQ(GpCameraGetWorld(camera_), nullptr);
    const GpCameraWorldExt* ext = GpCameraGetWorldExt(camera_);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->frustumSectors, nullptr);
    EXPECT_EQ(ext->position, 0);
    EXPECT_EQ(GpWorldRemoveCamera(world_, camera_), nullptr);
}

// A camera taken out of its world for one render and put back each frame
// (a head-up display drawn through a player's camera) finds its sectors
// again without a new allocation; a second camera starting its list meanwhile
// still gets one of its own, and nothing is left when the engine closes
// (the fixture's tear-down counts the blocks).
TEST_F(WorldCamera, ACameraPutBackInItsWorldFindsItsSectorsWithoutAllocating)
{
    auto walk = [](GrCamera* camera) {
        ASSERT_EQ(GrCameraBeginUpdate(camera), camera);
        GrCameraEndUpdate(camera);
    };
    GpWorldAddCamera(world_, camera_);
    const GpCameraWorldExt* ext = GpCameraGetWorldExt(camera_);
    ASSERT_NE(ext, nullptr);
    walk(camera_);
    ASSERT_EQ(ext->position, 1);
    const long allocations = testMemory.allocations;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(GpWorldRemoveCamera(world_, camera_), world_);
        EXPECT_EQ(ext->frustumSectors, nullptr);
        EXPECT_EQ(ext->space, 0);
        walk(camera_); // out of the world: no walk
        EXPECT_EQ(ext->position, 0);
        GpWorldAddCamera(world_, camera_);
        walk(camera_);
        ASSERT_EQ(ext->position, 1);
        EXPECT_EQ(ext->frustumSectors[0], RootSector(world_));
        EXPECT_EQ(testMemory.allocations, allocations);
    }

    // The first camera leaves; a second one starts its list from what the
    // first gave back, and the first, put back, makes a list of its own.
    GrCamera* other = GrCameraCreate();
    GrFrame* otherFrame = GrFrameCreate();
    ASSERT_NE(other, nullptr);
    ASSERT_NE(otherFrame, nullptr);
    GrCameraSetFrame(other, otherFrame);
    GpWorldRemoveCamera(world_, camera_);
    GpWorldAddCamera(world_, other);
    walk(other);
    const GpCameraWorldExt* otherExt = GpCameraGetWorldExt(other);
    ASSERT_EQ(otherExt->position, 1);
    EXPECT_EQ(otherExt->frustumSectors[0], RootSector(world_));
    GpWorldAddCamera(world_, camera_);
    walk(camera_);
    ASSERT_EQ(ext->position, 1);
    EXPECT_NE(ext->frustumSectors, otherExt->frustumSectors);
    EXPECT_EQ(otherExt->frustumSectors[0], RootSector(world_));
    GpWorldRemoveCamera(world_, other);
    GrCameraSetFrame(other, nullptr);
    GrCameraDestroy(other);
    GrFrameDestroy(otherFrame);
}

TEST_F(WorldCamera, TheCameraWorldIsCurrentWhileItsUpdateIsOpen)
{
    GpWorldAddCamera(world_, camera_);
    const std::uint16_t frameBefore = GpWorldGetRenderFrame();
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    EXPECT_EQ(beginCalls, 1);
    EXPECT_EQ(worldSeenAtBegin, world_);
    EXPECT_EQ(GpWorldGetCurrent(), world_);
    EXPECT_EQ(GpWorldGetRenderFrame(), static_cast<std::uint16_t>(frameBefore + 1));
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    EXPECT_EQ(GpWorldGetCurrent(), nullptr);

    // Out of the world, the update leaves no current world.
    GpWorldRemoveCamera(world_, camera_);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    EXPECT_EQ(GpWorldGetCurrent(), nullptr);
    GrCameraEndUpdate(camera_);
}

// The sector is visible when the frustum reaches its box (far clip 10): a
// camera inside the box or just in front of it sees it; one behind it
// looking away, or one further away than the far plane, does not.
TEST_F(WorldCamera, VisibleSectorsFollowTheFrustum)
{
    struct Case {
        const char* name;
        GrV3d position;
        GrV2d window;
        std::int32_t visible;
    };
    const Case cases[] = {
        {"inside the box", {0, 0, 0}, {1, 1}, 1},
        {"inside the box, mirrored view", {0, 0, 0}, {-1, 1}, 1},
        {"in front of the box looking at it", {0, 0, -205}, {1, 1}, 1},
        {"in front of the box, mirrored view", {0, 0, -205}, {-0.5f, 0.5f}, 1},
        {"behind the box looking away", {0, 0, 201}, {1, 1}, 0},
        {"facing the box from beyond the far plane", {0, 0, -300}, {1, 1}, 0},
    };
    GpWorldAddCamera(world_, camera_);
    const GpCameraWorldExt* ext = GpCameraGetWorldExt(camera_);
    ASSERT_NE(ext, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceCamera(c.position);
        ASSERT_EQ(GrCameraSetViewWindow(camera_, &c.window), camera_);
        ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
        GrCameraEndUpdate(camera_);
        ASSERT_EQ(ext->position, c.visible);
        if (c.visible) {
            EXPECT_EQ(ext->frustumSectors[0], RootSector(world_));
        }
    }
}

// ---- attach -----------------------------------------------------------------------

class WorldAttach : public EngineTest {};

// The eight engine modules get their data in the documented order, then the
// membership module.
TEST(WorldAttachOrder, TheModulesRegisterInOrder)
{
    ResetTestMemory();
    InstallRecordingDriver();
    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, 0, 4096), 1);
    ASSERT_EQ(GpWorldPluginAttach(), 1);
    const std::uint32_t order[] = {gpID_MATERIALMODULE, gpID_MESHMODULE,     gpID_GEOMETRYMODULE,
                                   gpID_CLUMPMODULE,    gpID_LIGHTMODULE,    gpID_SECTORMODULE,
                                   gpID_WORLDMODULE,    gpID_BINWORLDMODULE, gpID_WORLDOBJMODULE};
    std::int32_t last = -1;
    for (std::uint32_t id : order) {
        const std::int32_t offset = GrEngineGetPluginOffset(id);
        EXPECT_GE(offset, last) << std::hex << id;
        last = offset;
    }
    EXPECT_EQ(GrEngineTerm(), 1);
    GrEngineSetDriver(nullptr);
}

// Registrations are refused once the engine is open: the attach fails and
// stops before the camera extension.
TEST_F(WorldAttach, FailsAsAWholeWhenItsRegistrationFails)
{
    EXPECT_EQ(GpWorldPluginAttach(), 0);
    EXPECT_LT(GrEngineGetPluginOffset(gpID_WORLDMODULE), 0);
    EXPECT_LT(GrCameraGetPluginOffset(gpID_WORLDOBJMODULE), 0);
    TakeError();
}

} // namespace
