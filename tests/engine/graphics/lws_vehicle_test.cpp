// Raycast vehicles over this module's scenes: the demo kart's points scene
// is written as a LightWave scene text by the project's scene writer, the
// scene hooks are the module's own, and the kart built from it finds its
// suspension, exhaust and passenger points on the scene's frames.
#include <cmath>
#include <string>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/wad.h"
#include "engine/graphics/lws.h"
#include "engine/physics/vhraycastvehicle.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/engine/physics/physics_fixture.h"

namespace {

using karttest::DemoKart;

constexpr const char* kConfigName = "Configs\\Karts\\Demo.cfg";

class SceneVehicleTest : public physicstest::PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        File_Init();
        Wad_Init();
        Config_Open();
        VhPick_Init();
        Lws_Open();
        VhRaycastVehicle_SetSceneHooks(nullptr);
        Lws_InstallVehicleHooks();
        PutObject("KartChassis", DemoKart::ChassisObject());
        PutObject("KartWheel", DemoKart::WheelObject());
        parent = Frame_Create(nullptr);
    }
    void TearDown() override
    {
        VhRaycastVehicle_SetSceneHooks(nullptr);
        Lws_Close();
        PhysicsTest::TearDown();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
    }

    Frame* parent = nullptr;
};

TEST_F(SceneVehicleTest, KartFindsItsWheelAndAttachmentPointsInALoadedScene)
{
    const std::string text = DemoKart::PointSceneText();
    ASSERT_FALSE(text.empty());
    // The scratch data folder is the working folder.
    std::filesystem::create_directories("DATA/Karts");
    datatest::WriteBytes("DATA/Karts/Demo.lws", std::vector<uint8_t>(text.begin(), text.end()));
    std::string error;
    ASSERT_TRUE(DemoKart::Config().Compile(kConfigName, &error)) << error;

    VhRaycastVehicle* kart = VhRaycastVehicle_Create(world, kConfigName, parent, 0, 0);
    ASSERT_NE(kart, nullptr);
    // Hardpoints: the axle tops, mirrored in x and taken from the centre of
    // mass, kHardpointDrop below it; rest lengths down to the wheel points.
    const phVehicleSuspension& s = *kart->sdk->vehicle->suspension;
    ASSERT_EQ(s.wheelCount, 4u);
    const float h = -DemoKart::kHardpointDrop;
    const float x = DemoKart::kHalfTrack, z = DemoKart::kHalfWheelbase;
    const phVector4 want[4] = {{x, h, z}, {-x, h, z}, {x, h, -z}, {-x, h, -z}};
    for (uint32_t w = 0; w < 4; ++w) {
        EXPECT_NEAR(s.hardpoint[w].x, want[w].x, 1e-5f) << "wheel " << w;
        EXPECT_NEAR(s.hardpoint[w].y, want[w].y, 1e-5f) << "wheel " << w;
        EXPECT_NEAR(s.hardpoint[w].z, want[w].z, 1e-5f) << "wheel " << w;
        EXPECT_NEAR(s.restLength[w], DemoKart::kRestLength, 1e-5f) << "wheel " << w;
        EXPECT_NEAR(s.direction[w].y, -1.0f, 1e-5f) << "wheel " << w;
    }
    ASSERT_EQ(VhRaycastVehicle_GetExhaustCount(kart), 2u);
    EXPECT_FLOAT_EQ(VhRaycastVehicle_GetExhaustPoint(kart, 0)->x, 0.2f);
    EXPECT_FLOAT_EQ(VhRaycastVehicle_GetExhaustPoint(kart, 1)->x, -0.2f);
    ASSERT_EQ(VhRaycastVehicle_GetPassengerCount(kart), 1u);
    GrV3d seat{}, forward{}, up{};
    VhRaycastVehicle_GetPassengerPoint(kart, 0, &seat, &forward, &up);
    EXPECT_NEAR(seat.y, 0.5f, 1e-5f);
    EXPECT_NEAR(forward.x, 1.0f, 1e-5f);
    EXPECT_NEAR(forward.z, 0.0f, 1e-5f);
    EXPECT_NEAR(up.y, 1.0f, 1e-5f);

    VhRaycastVehicle_Destroy(world, &kart);
    EXPECT_EQ(List_GetCount(Lws_GetPool()), 0u) << "the vehicle's scenes are gone with it";
}

} // namespace
