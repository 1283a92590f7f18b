// Skid marks on the vehicle kit's framework trails: the strength scale,
// runs laid behind wheels whose kit state says they slide (written straight
// into the kit's wheel records), the ring giving way to new points, and the
// demo kart on a road leaving marks only when its handbrake locks the rear
// wheels at speed.
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/wad.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhskid.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/engine/physics/kart_world_fixture.h"
#include "tests/engine/physics/physics_fixture.h"

namespace {

using karttest::DemoKart;
using karttest::FakeSceneServices;
using karttest::VehicleConfig;
using physicstest::PhysicsTest;

constexpr const char* kConfigName = "Configs\\Karts\\Demo.cfg";
constexpr float kFrame = 1.0f / 60.0f;

TEST(SkidStrength, RisesFromTheMinimumToTheMaximum)
{
    struct Case {
        float energy, minimum, maximum, expected;
    };
    const Case cases[] = {
        {3.9f, 4.0f, 40.0f, 0.0f},  {4.0f, 4.0f, 40.0f, 0.0f},   {22.0f, 4.0f, 40.0f, 0.5f},
        {40.0f, 4.0f, 40.0f, 1.0f}, {400.0f, 4.0f, 40.0f, 1.0f}, {5.0f, 4.0f, 4.0f, 1.0f},
        {5.0f, 4.0f, 1.0f, 1.0f},   {3.0f, 4.0f, 1.0f, 0.0f},    {NAN, 4.0f, 40.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(VhSkid_Strength(c.energy, c.minimum, c.maximum), c.expected)
            << c.energy << " between " << c.minimum << " and " << c.maximum;
}

class SkidTest : public karttest::KartWorldTest {
protected:
    VhRaycastVehicle* Build(uint32_t points)
    {
        VehicleConfig c = DemoKart::Config();
        c.Set("Framework", "NumberOfSkidPoints", std::to_string(points));
        c.Set("Framework", "MinimumSkidmarkEnergy", "4");
        c.Set("Framework", "MaximumSkidmarkEnergy", "40");
        std::string error;
        if (!c.Compile(kConfigName, &error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return VhRaycastVehicle_Create(world, kConfigName, nullptr, 0, 0);
    }
    // Wheel w's kit state: touching the ground at (x, 0, z) with `energy`.
    static void Wheel(VhRaycastVehicle* v, uint32_t w, float z, float energy, uint8_t contact = 1, float x = 0.0f)
    {
        phVehicleWheelInfo& info = v->sdk->vehicle->wheels->info[w];
        info.inContact = contact;
        info.skidEnergy = energy;
        info.contactPoint = phVector4{x, 0.0f, z, 0.0f};
        info.contactNormal = phVector4{0.0f, 1.0f, 0.0f, 0.0f};
    }
    static std::vector<VhSkidPoint> Points(const VhRaycastVehicle* v, uint32_t w)
    {
        std::vector<VhSkidPoint> out;
        for (uint32_t i = 0; i < VhSkid_GetPointCount(v, w); ++i) {
            VhSkidPoint p;
            if (VhSkid_GetPoint(v, w, i, &p)) out.push_back(p);
        }
        return out;
    }
};

TEST_F(SkidTest, ASlidingWheelLaysRunsThatEndWhereItGrips)
{
    VhRaycastVehicle* v = Build(16);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(VhSkid_GetPointCount(v, 2), 16u);
    // Wheel 2 slides half way between the energies for a metre (a point
    // every 0.3 m of it, the first where it began); wheel 0 rolls.
    for (int i = 0; i <= 10; ++i) {
        Wheel(v, 2, 0.1f * float(i), 22.0f);
        Wheel(v, 0, 0.1f * float(i), 2.0f);
        VhSkid_Update(v, 0.1f, 1);
    }
    std::vector<VhSkidPoint> run = Points(v, 2);
    ASSERT_EQ(run.size(), 4u);
    for (size_t i = 0; i < run.size(); ++i) {
        EXPECT_NEAR(run[i].position.z, 0.3f * float(i), 0.051f) << i;
        EXPECT_NEAR(run[i].position.y, kVhSkidLift, 1e-6f);
        EXPECT_FLOAT_EQ(run[i].strength, 0.5f);
        EXPECT_EQ((run[i].flags & kVhSkidStart) != 0, i == 0) << i;
    }
    EXPECT_NEAR(run[0].age, 1.0f, 1e-4f); // written first, aged by every later update
    EXPECT_TRUE(run.back().flags & kVhSkidOpen);
    EXPECT_TRUE(Points(v, 0).empty());
    // It grips: the run is closed. Sliding again, further on, starts another.
    Wheel(v, 2, 1.1f, 0.0f);
    VhSkid_Update(v, 0.1f, 1);
    run = Points(v, 2);
    EXPECT_FALSE(run.back().flags & kVhSkidOpen);
    Wheel(v, 2, 1.2f, 40.0f);
    VhSkid_Update(v, 0.1f, 1);
    run = Points(v, 2);
    ASSERT_EQ(run.size(), 5u);
    EXPECT_TRUE(run.back().flags & kVhSkidStart);
    EXPECT_FLOAT_EQ(run.back().strength, 1.0f);
    // A wheel that jumps away (a kart put back on the track) starts a new
    // run there rather than drawing a band across.
    Wheel(v, 2, 9.0f, 40.0f);
    VhSkid_Update(v, 0.1f, 1);
    run = Points(v, 2);
    ASSERT_EQ(run.size(), 6u);
    EXPECT_TRUE(run.back().flags & kVhSkidStart);
}

TEST_F(SkidTest, NoMarksOffTheRoadInTheAirOrWithoutATrail)
{
    VhRaycastVehicle* v = Build(16);
    ASSERT_NE(v, nullptr);
    struct Case {
        const char* what;
        uint8_t contact;
        int32_t onRoad;
    };
    for (const Case& c : {Case{"off the road", 1, 0}, Case{"in the air", 0, 1}}) {
        for (int i = 0; i < 5; ++i) {
            Wheel(v, 3, float(i), 40.0f, c.contact);
            VhSkid_Update(v, 0.1f, c.onRoad);
        }
        EXPECT_TRUE(Points(v, 3).empty()) << c.what;
    }
    // A ring too short for a band, a missing vehicle and a wheel past the
    // count are no trails.
    VhRaycastVehicle* bare = Build(1);
    ASSERT_NE(bare, nullptr);
    Wheel(bare, 2, 0.0f, 40.0f);
    VhSkid_Update(bare, 0.1f, 1);
    EXPECT_EQ(VhSkid_GetPointCount(bare, 2), 0u);
    VhSkid_Update(nullptr, 0.1f, 1);
    EXPECT_EQ(VhSkid_GetPointCount(nullptr, 0), 0u);
    EXPECT_EQ(VhSkid_GetPointCount(v, 4), 0u);
    EXPECT_EQ(VhSkid_GetPoint(v, 4, 0, nullptr), 0);
}

TEST_F(SkidTest, TheRingKeepsTheNewestPointsOldestFirst)
{
    VhRaycastVehicle* v = Build(4);
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 7; ++i) {
        Wheel(v, 2, 0.5f * float(i), 40.0f);
        VhSkid_Update(v, 0.1f, 1);
    }
    const std::vector<VhSkidPoint> run = Points(v, 2);
    ASSERT_EQ(run.size(), 4u);
    for (size_t i = 0; i < run.size(); ++i) EXPECT_NEAR(run[i].position.z, 0.5f * float(i + 3), 1e-5f) << i;
    VhSkid_Clear(v);
    EXPECT_TRUE(Points(v, 2).empty());
}

TEST_F(SkidTest, TheDemoKartMarksTheRoadOnlyWhenItsHandbrakeLocksTheRearAtSpeed)
{
    PutObject("Road", karttest::StraightRoad());
    VhBody* road = VhBody_CreateMeshUnscaled("Road", world, 0.0f, kVhMeshModeTriangles);
    ASSERT_NE(road, nullptr);
    VhBody_SetFriction(road, 1.0f);
    VhWorld_AddBody(world, road, nullptr, nullptr, nullptr);
    VhPick_AddBody(road);
    VhRaycastVehicle* kart = Build(64);
    ASSERT_NE(kart, nullptr);
    const GrV3d origin{0.0f, DemoKart::RestingHeight() + 0.03f - DemoKart::kComOffset.y, 0.0f};
    const GrV3d up{0.0f, 1.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    VhBody_SetPose(VhRaycastVehicle_GetChassisBody(kart), &origin, &up, &forward);
    auto drive = [&](float seconds, float accelerator, int32_t hold, float steering) {
        for (int i = 0; i < int(std::lround(seconds / kFrame)); ++i) {
            VhRaycastVehicle_ApplyDriverInput(kart, steering, accelerator, hold, 0);
            VhWorld_Step(world, kFrame);
            VhSkid_Update(kart, kFrame, 1);
        }
    };
    auto marked = [&](uint32_t w) { return Points(kart, w).size(); };
    drive(2.0f, 0.0f, 0, 0.0f);
    drive(3.0f, -1.0f, 0, 0.0f);
    for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(marked(w), 0u) << "wheel " << w << " rolling";
    drive(0.5f, 0.0f, 1, 0.0f);
    EXPECT_GT(marked(2) + marked(3), 2u) << "the locked rear wheels";
}

} // namespace
