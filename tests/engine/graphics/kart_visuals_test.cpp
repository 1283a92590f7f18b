// A raycast vehicle over the engine's own scene, animation-set and model
// modules, drawn on the software device: the demo kart, built from its
// vehicle configuration with its points scene written by the project's scene
// writer, carries a red chassis (a model, or an animation set whose scene
// holds the model) and green tyres; seen from above while it drives along a
// road, the tyres are drawn where the wheel bodies are and the chassis where
// its frame is.
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/list.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhworld.h"
#include "tests/engine/graphics/model_fixture.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tools/atfgen/atf_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace modeltest;
using karttest::DemoKart;

constexpr const char* kConfigName = "Configs\\Karts\\Demo.cfg";
constexpr uint32_t kCapacities[4] = {16, 16, 4, 2};
constexpr float kFrame = 1.0f / 60.0f;
constexpr float kEyeHeight = 10.0f;

class KartVisuals : public Models {
public:
    KartVisuals()
    {
        openLights_ = true;
        openScenes_ = true;
        openSceneFolder_ = true;
    }

    void SetUp() override
    {
        Models::SetUp();
        AnimTrigger_Init();
        Anim_Open();
        VhWorld_InitSystem();
        world_ = VhWorld_Create(kCapacities);
        ASSERT_NE(world_, nullptr);
        VhPick_Init();
        VhRaycastVehicle_SetSceneHooks(nullptr);
        Lws_InstallVehicleHooks();
        Anim_InstallVehicleHooks();
        Mesh_InstallVehicleHooks();
        // The eye looks straight down on the road from kEyeHeight, the road's
        // +z running up the screen.
        const GrV3d eye = {0, kEyeHeight, 0}, down = {0, -1, 0}, north = {0, 0, 1};
        Frame_SetOrientation(eye_, &down, &north);
        Frame_SetPosition(eye_, &eye);
        parent_ = Frame_Create(scene_);
    }

    void TearDown() override
    {
        VhRaycastVehicle_Destroy(world_, &kart_);
        VhRaycastVehicle_SetSceneHooks(nullptr);
        VhPick_Shutdown();
        if (world_) VhWorld_Destroy(world_);
        VhWorld_ShutdownSystem();
        Anim_Close();
        AnimTrigger_Close();
        Models::TearDown();
    }

    static lwo::Object Box(const lwo::Vec3& centre, const lwo::Vec3& size, lwo::Vec3 colour)
    {
        lwo::Object o;
        o.surfaces.resize(1);
        o.surfaces[0].name = "Paint";
        o.surfaces[0].colour = colour;
        o.layers.resize(1);
        lwo::AddBox(o.layers[0], centre, size, {});
        return o;
    }

    // The road, the kart's bodies, its points scene and its visuals, with the
    // chassis visual `chassis` (ChassisV); the kart built and settled at
    // z = -2.
    void BuildKart(const std::string& chassis)
    {
        PutObject("Road.lwo", karttest::StraightRoad());
        VhBody* road = VhBody_CreateMeshUnscaled("Road", world_, 0.0f, kVhMeshModeTriangles);
        ASSERT_NE(road, nullptr);
        VhBody_SetFriction(road, 1.0f);
        VhWorld_AddBody(world_, road, nullptr, nullptr, nullptr);
        VhPick_AddBody(road);

        PutObject("KartChassis.lwo", DemoKart::ChassisObject());
        PutObject("KartWheel.lwo", DemoKart::WheelObject());
        const GrV3d& com = DemoKart::kComOffset;
        PutObject("KartBody.lwo", Box({com.x, com.y, com.z}, {1.0f, 0.4f, 1.8f}, {1, 0, 0}));
        PutObject("KartTyre.lwo", Box({0, 0, 0}, {0.2f, 0.5f, 0.5f}, {0, 1, 0}));
        const std::string points = DemoKart::PointSceneText();
        ASSERT_FALSE(points.empty());
        datatest::WriteBytes(DataPath("Karts\\Demo.lws"), std::vector<uint8_t>(points.begin(), points.end()));

        karttest::VehicleConfig config = DemoKart::Config();
        config.Set("General", "ChassisV", chassis);
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo(kConfigName, config.Text(), "Data", &error)) << error;
        kart_ = VhRaycastVehicle_Create(world_, kConfigName, parent_, 0, 0);
        ASSERT_NE(kart_, nullptr);
        const GrV3d origin{0.0f, DemoKart::RestingHeight() + 0.03f - com.y, -2.0f};
        const GrV3d up{0.0f, 1.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
        VhBody_SetPose(VhRaycastVehicle_GetChassisBody(kart_), &origin, &up, &forward);
        Drive(1.0f, 0.0f);
    }

    void Drive(float seconds, float accelerator)
    {
        for (int i = 0; i < int(std::lround(seconds / kFrame)); ++i) {
            VhRaycastVehicle_ApplyDriverInput(kart_, 0.0f, accelerator, 0, 0);
            VhWorld_Step(world_, kFrame);
        }
    }

    // Where a world point is drawn: seen from kEyeHeight straight down, one
    // unit at depth d spans 480 / d pixels (the sub-camera's field of view
    // has a tangent of 1), x to the right and z up the screen.
    static void Project(const GrV3d& p, int* x, int* y)
    {
        const float scale = 480.0f / (kEyeHeight - p.y);
        *x = int(std::lround(320.0f + scale * p.x));
        *y = int(std::lround(240.0f - scale * p.z));
    }

    // The tyres at their wheel bodies, the chassis at its frame (the middle
    // of its box), each in its colour.
    void ExpectKartDrawn(const std::string& what)
    {
        const std::vector<uint32_t> frame = DrawScene();
        int x, y;
        for (uint32_t i = 0; i < kart_->sdk->wheelCount; ++i) {
            GrV3d wheel;
            VhBody_GetPosition(kart_->sdk->wheels[i], &wheel);
            Project(wheel, &x, &y);
            ExpectPixel(frame, x, y, {0, 255, 0}, what + ": tyre " + std::to_string(i));
        }
        GrV3d middle;
        Frame_TransformPointToWorld(VhRaycastVehicle_GetChassisFrame(kart_), &middle, &DemoKart::kComOffset);
        Project(middle, &x, &y);
        ExpectPixel(frame, x, y, {255, 0, 0}, what + ": chassis");
    }

    VhWorld* world_ = nullptr;
    VhRaycastVehicle* kart_ = nullptr;
    Frame* parent_ = nullptr;
};

// The chassis visual as a model ("KartBody.lwo") and as an animation set
// (the folder "Karts\Body\", whose set "ANIM" plays a scene holding the same
// model): either way the kart is drawn whole at rest and again after a
// second of full throttle, by which time it has moved on by more than a
// metre and its wheels with it.
TEST_F(KartVisuals, WheelsAndChassisAreDrawnWhereTheKartDrives)
{
    lws::Scene body;
    lws::Item model;
    model.kind = lws::Item::Object;
    model.objectFile = "Body.lwo";
    body.items = {model};
    const std::string text = body.Build();
    datatest::WriteBytes(DataPath("Karts\\Body\\Body.lws"), std::vector<uint8_t>(text.begin(), text.end()));
    PutObject("Karts\\Body\\Body.lwo", Box({DemoKart::kComOffset.x, DemoKart::kComOffset.y, DemoKart::kComOffset.z},
                                           {1.0f, 0.4f, 1.8f}, {1, 0, 0}));
    atf::Set set;
    set.animations = {{0, 0, "Body.lws", "Idle", 0, 0.0f}};
    datatest::WriteBytes(scratch_.Root() / CacheFile("Karts\\Body\\ANIM", "atf"), set.Build());

    for (const std::string chassis : {"KartBody.lwo", "Karts\\Body\\"}) {
        SCOPED_TRACE(chassis);
        BuildKart(chassis);
        ASSERT_NE(kart_, nullptr);
        const bool model = chassis.find(".lwo") != std::string::npos;
        EXPECT_EQ(kart_->chassisModel != nullptr, model) << "the chassis model";
        EXPECT_EQ(VhRaycastVehicle_GetChassisAnim(kart_) != nullptr, !model) << "the chassis animation set";
        for (uint32_t i = 0; i < kart_->sdk->wheelCount; ++i) {
            EXPECT_NE(VhRaycastVehicle_GetWheelVisual(kart_, i), nullptr) << "tyre " << i;
            EXPECT_EQ(Frame_GetObject(VhRaycastVehicle_GetWheelFrame(kart_, i)),
                      VhRaycastVehicle_GetWheelVisual(kart_, i));
        }
        ExpectKartDrawn("at rest");

        GrV3d before, after, rear[2];
        Frame_GetWorldPosition(VhRaycastVehicle_GetChassisFrame(kart_), &before);
        for (uint32_t i = 0; i < 2; ++i) VhBody_GetPosition(kart_->sdk->wheels[2 + i], &rear[i]);
        Drive(1.0f, -1.0f);
        Frame_GetWorldPosition(VhRaycastVehicle_GetChassisFrame(kart_), &after);
        EXPECT_GT(after.z - before.z, 1.0f) << "the kart drove on";
        ExpectKartDrawn("after a second's drive");
        // More than a metre on, nothing of the kart covers where its rear
        // tyres stood.
        const std::vector<uint32_t> frame = DrawScene();
        for (const GrV3d& p : rear) {
            int x, y;
            Project(p, &x, &y);
            ExpectPixel(frame, x, y, {0, 0, 0}, "where a rear tyre stood");
        }

        VhRaycastVehicle_Destroy(world_, &kart_);
        EXPECT_EQ(List_GetCount(Lws_GetPool()), 0u) << "the kart's scenes are gone with it";
        VhPick_Shutdown();
        VhWorld_Destroy(world_);
        world_ = VhWorld_Create(kCapacities);
        ASSERT_NE(world_, nullptr);
        VhPick_Init();
    }
}

} // namespace
