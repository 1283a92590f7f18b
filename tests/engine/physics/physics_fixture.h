// What the physics-layer tests run over: a started rendering engine (the
// record pools), the platform's file functions in a scratch data folder with
// its cache folders, the frame pool, the physics system and one world, and
// LightWave objects written there by the project's LWO writer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/core/cache.h"
#include "engine/graphics/frame.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/lwogen/lwo_writer.h"

namespace physicstest {

inline constexpr uint32_t kCapacities[4] = {16, 16, 4, 2};

class PhysicsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(renderer_.Started());
        datatest::InstallPlatformFileFunctions();
        std::filesystem::create_directories(scratch_.Root() / "DATA");
        datatest::MarkGameData(scratch_.Root() / "DATA");
        ASSERT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 1);
        Frame_Open();
        VhWorld_InitSystem();
        world = VhWorld_Create(kCapacities);
        ASSERT_NE(world, nullptr);
    }
    void TearDown() override
    {
        VhPick_Shutdown();
        if (world) VhWorld_Destroy(world);
        VhWorld_ShutdownSystem();
        Frame_Close();
    }

    // Writes "DATA/<name>.lwo".
    void PutObject(const std::string& name, const lwo::Object& object)
    {
        datatest::WriteBytes(scratch_.Root() / "DATA" / (name + ".lwo"), object.Build().Data());
    }
    // An object of one layer holding one box.
    static lwo::Object BoxObject(const lwo::Vec3& centre, const lwo::Vec3& size)
    {
        lwo::Object o;
        lwo::Surface s;
        s.name = "Body";
        o.surfaces = {s};
        o.layers.resize(1);
        lwo::AddBox(o.layers[0], centre, size, {});
        return o;
    }
    // A fixed triangle-mesh body of a box, in the world at the origin.
    VhBody* Ground(const std::string& name, const lwo::Vec3& centre, const lwo::Vec3& size)
    {
        PutObject(name, BoxObject(centre, size));
        VhBody* ground = VhBody_CreateMeshUnscaled(name.c_str(), world, 0.0f, kVhMeshModeTriangles);
        if (ground) VhWorld_AddBody(world, ground, nullptr, nullptr, nullptr);
        return ground;
    }
    // A ball of radius 0.5 in the world at `position`; with `frame`, a new
    // root frame that follows it (frames go with the fixture).
    VhBody* Ball(const GrV3d& position, float mass = 1.0f, Frame** frame = nullptr)
    {
        VhBody* ball = VhBody_CreateSphere(world, 0.5f, mass);
        if (frame) ball->frame = *frame = Frame_Create(nullptr);
        VhWorld_AddBody(world, ball, &position, nullptr, nullptr);
        return ball;
    }
    // Steps the world `seconds` in frames of `dt`.
    void Run(float seconds, float dt = 1.0f / 50.0f)
    {
        for (float t = 0.0f; t < seconds - 1e-4f; t += dt) VhWorld_Step(world, dt);
    }
    const std::filesystem::path& Root() const { return scratch_.Root(); }

    VhWorld* world = nullptr;

private:
    datatest::RendererRunning renderer_;
    datatest::ScratchFolder scratch_;
};

} // namespace physicstest
