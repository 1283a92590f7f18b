// A physics world with the file, archive, configuration and pick-list layers
// open and the demo kart's chassis, wheel, point scene and models in place:
// what a test that builds the demo kart from its configuration starts from.
#pragma once

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/wad.h"
#include "engine/physics/vhpick.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/engine/physics/physics_fixture.h"

namespace karttest {

class KartWorldTest : public physicstest::PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        File_Init();
        Wad_Init();
        Config_Open();
        VhPick_Init();
        PutObject("KartChassis", DemoKart::ChassisObject());
        PutObject("KartWheel", DemoKart::WheelObject());
        scenes.scenes["Karts\\Demo.lws"] = DemoKart::PointScene();
        scenes.models = {"KartBody.lwo", "KartTyre.lwo"};
    }
    void TearDown() override
    {
        PhysicsTest::TearDown();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
    }

    FakeSceneServices scenes;
};

} // namespace karttest
