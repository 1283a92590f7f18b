// What the raycast-vehicle tests and benchmark drive on: a generated demo
// kart (its vehicle configuration compiled into the data cache, LightWave
// objects for its chassis and wheels), a generated straight road, and a
// stand-in for the scene services (LightWave scenes, animation sets and
// models) that serves scenes described in the test: named items placed on
// frames, cameras, and records of what was loaded, keyed and advanced.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/graphics/frame.h"
#include "engine/physics/vhraycastvehicle.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"
#include "tools/lwsgen/lws_writer.h"

namespace karttest {

// ---- Scene services ---------------------------------------------------------------

struct SceneItem {
    std::string name; // found as "<name>_<number>"
    int32_t number = 0;
    GrV3d position{};
    GrV3d forward{0.0f, 0.0f, 1.0f};
    GrV3d up{0.0f, 1.0f, 0.0f};
};

struct SceneSource {
    std::vector<SceneItem> items;
    uint32_t cameras = 0;
    float fieldOfView = 0.0f;
};

struct LoadedScene {
    const SceneSource* source;
    std::string name;
    uint32_t flags;
    Frame* parent;
    std::vector<Frame*> frames; // one per item
    Frame* camera = nullptr;
    int32_t key = -1; // last key shown
};

struct LoadedAnim {
    std::string name;
    Frame* parent;
    float advanced = 0.0f;
    int32_t advances = 0;
    int32_t endMode = -1;
};

struct LoadedModel {
    std::string name;
    Frame* frame;
};

// Serves the scenes, animations and models named in it while installed.
class FakeSceneServices {
public:
    FakeSceneServices()
    {
        current_ = this;
        static const VhVehicleSceneHooks hooks = {
            &LoadScene, &DestroyScene, &FindObject, &Instantiate, &SetKey,       &Camera,
            &LoadAnim,  &DestroyAnim,  &Advance,    &LoadModel,   &DestroyModel,
        };
        VhRaycastVehicle_SetSceneHooks(&hooks);
    }
    ~FakeSceneServices()
    {
        VhRaycastVehicle_SetSceneHooks(nullptr);
        current_ = nullptr;
    }
    FakeSceneServices(const FakeSceneServices&) = delete;
    FakeSceneServices& operator=(const FakeSceneServices&) = delete;

    static LoadedScene* Of(LwsScene* s) { return reinterpret_cast<LoadedScene*>(s); }
    static LoadedAnim* Of(AnimController* a) { return reinterpret_cast<LoadedAnim*>(a); }
    static LoadedModel* Of(Mesh* m) { return reinterpret_cast<LoadedModel*>(m); }

    std::map<std::string, SceneSource> scenes;
    std::set<std::string> anims, models;
    int32_t liveScenes = 0, liveAnims = 0, liveModels = 0;

    // The services themselves.
    static LwsScene* Make(const SceneSource& source, const std::string& name, uint32_t flags, Frame* parent)
    {
        auto* s = new LoadedScene{&source, name, flags, parent, {}, nullptr, -1};
        for (const SceneItem& item : source.items) {
            Frame* f = Frame_Create(parent);
            Frame_SetOrientation(f, &item.forward, &item.up);
            Frame_SetPosition(f, &item.position);
            s->frames.push_back(f);
        }
        if (source.cameras) s->camera = Frame_Create(parent);
        ++current_->liveScenes;
        return reinterpret_cast<LwsScene*>(s);
    }
    static LwsScene* LoadScene(const char* name, Frame* parent, uint32_t flags)
    {
        auto it = current_->scenes.find(name);
        return it == current_->scenes.end() ? nullptr : Make(it->second, name, flags, parent);
    }
    static void DestroyScene(LwsScene** scene)
    {
        LoadedScene* s = Of(*scene);
        for (Frame*& f : s->frames) Frame_Destroy(&f);
        Frame_Destroy(&s->camera);
        delete s;
        --current_->liveScenes;
        *scene = nullptr;
    }
    static Frame* FindObject(LwsScene* scene, const char* base, int32_t number)
    {
        LoadedScene* s = Of(scene);
        for (size_t i = 0; i < s->source->items.size(); ++i)
            if (s->source->items[i].name == base && s->source->items[i].number == number) return s->frames[i];
        return nullptr;
    }
    static LwsScene* Instantiate(LwsScene* scene, Frame* parent)
    {
        return Make(*Of(scene)->source, Of(scene)->name, Of(scene)->flags, parent);
    }
    static void SetKey(LwsScene* scene, uint32_t key) { Of(scene)->key = int32_t(key); }
    static Frame* Camera(LwsScene* scene, uint32_t index, float* fieldOfView)
    {
        LoadedScene* s = Of(scene);
        if (index >= s->source->cameras) return nullptr;
        if (fieldOfView) *fieldOfView = s->source->fieldOfView;
        return s->camera;
    }
    static AnimController* LoadAnim(const char* name, Frame* parent)
    {
        if (!current_->anims.count(name)) return nullptr;
        ++current_->liveAnims;
        return reinterpret_cast<AnimController*>(new LoadedAnim{name, parent});
    }
    static void DestroyAnim(AnimController** anim)
    {
        delete Of(*anim);
        --current_->liveAnims;
        *anim = nullptr;
    }
    static int32_t Advance(AnimController* anim, float dt, int32_t endMode)
    {
        Of(anim)->advanced += dt;
        ++Of(anim)->advances;
        Of(anim)->endMode = endMode;
        return 1;
    }
    static Mesh* LoadModel(const char* name, Frame* frame)
    {
        if (!current_->models.count(name)) return nullptr;
        ++current_->liveModels;
        return reinterpret_cast<Mesh*>(new LoadedModel{name, frame});
    }
    static void DestroyModel(Mesh** mesh)
    {
        delete Of(*mesh);
        --current_->liveModels;
        *mesh = nullptr;
    }

private:
    static inline FakeSceneServices* current_ = nullptr;
};

// ---- The demo kart ------------------------------------------------------------------

// A vehicle configuration as sub-sections of keys under "VHRaycastVehicle",
// in order.
class VehicleConfig {
public:
    void Set(const std::string& sub, const std::string& key, const std::string& value)
    {
        auto& keys = Sub(sub);
        for (auto& kv : keys)
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        keys.emplace_back(key, value);
    }
    void Remove(const std::string& sub, const std::string& key)
    {
        auto& keys = Sub(sub);
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (it->first == key) {
                keys.erase(it);
                return;
            }
    }
    // Per wheel: key format with %d, one value per wheel.
    void SetPerWheel(const std::string& sub, const char* format, const std::vector<std::string>& values)
    {
        for (size_t i = 0; i < values.size(); ++i) {
            char key[64];
            std::snprintf(key, sizeof key, format, int(i));
            Set(sub, key, values[i]);
        }
    }
    std::string Text() const
    {
        std::string t = "VHRaycastVehicle\n";
        for (const auto& [sub, keys] : subs_) {
            t += "    " + sub + "\n";
            for (const auto& [key, value] : keys) t += "        " + key + " = " + value + "\n";
        }
        return t;
    }
    // Compiles it as the configuration `name` into "DATA"; false with the
    // compiler's message.
    bool Compile(const std::string& name, std::string* error) const
    {
        return Cfb_CompileTo(name, Text(), "DATA", error);
    }

private:
    std::vector<std::pair<std::string, std::string>>& Sub(const std::string& sub)
    {
        for (auto& s : subs_)
            if (s.first == sub) return s.second;
        subs_.push_back({sub, {}});
        return subs_.back().second;
    }
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> subs_;
};

// The demo kart's numbers, from which the tests work out what to expect.
// Wheels 0, 1 steer at the front (left, right), 2, 3 drive and hold at the
// rear; the chassis body's centre of mass sits at kComOffset in its model.
struct DemoKart {
    static constexpr float kMass = 200.0f;     // kg
    static constexpr float kRadius = 0.25f;    // m
    static constexpr float kRestLength = 0.3f; // m
    static constexpr float kHalfTrack = 0.6f;
    static constexpr float kHalfWheelbase = 0.8f;
    static constexpr float kHardpointDrop = 0.1f; // hardpoints below the centre of mass
    static constexpr float kStrength = 50.0f;     // s^-2 per kg of chassis
    static constexpr float kTorque = 40.0f;       // N m
    static constexpr float kGearRatio = 4.0f;
    static constexpr float kBrakingTorque = 50.0f; // N m per wheel
    static constexpr GrV3d kComOffset{0.0f, 0.25f, 0.1f};
    static constexpr float kGravity = 9.81f;

    // Centre-of-mass height above flat ground at rest: each wheel carries a
    // quarter of the weight, m g / 4 = strength m x.
    static float RestingHeight() { return kHardpointDrop + kRestLength + kRadius - kGravity / (4.0f * kStrength); }
    // Full throttle in the one gear: torque x ratio / radius over the mass.
    static float Acceleration() { return kTorque * kGearRatio / kRadius / kMass; }

    static VehicleConfig Config()
    {
        VehicleConfig c;
        c.Set("General", "Name", "Demo Kart");
        c.Set("General", "ShortName", "Demo");
        c.Set("General", "turboBarFillupRate", "0.25");
        c.Set("General", "NumberOfWheels", "4");
        c.Set("General", "NumberOfEVCs", "1");
        c.Set("General", "VehicleLws", "Karts\\Demo.lws");
        c.Set("General", "ChassisP", "KartChassis");
        c.Set("General", "ChassisMass", "100");
        c.Set("General", "ChassisFriction", "0.4");
        c.Set("General", "ChassisRestitution", "0.1");
        c.Set("General", "ChassisV", "KartBody.lwo");
        c.SetPerWheel("General", "Wheel%dP", {"KartWheel", "KartWheel", "KartWheel", "KartWheel"});
        c.SetPerWheel("General", "Wheel%dV", {"KartTyre.lwo", "KartTyre.lwo", "KartTyre.lwo", "KartTyre.lwo"});
        c.SetPerWheel("Wheel", "Wheel%dAttachedToAxle", {"0", "0", "1", "1"});
        c.SetPerWheel("Wheel", "Wheel%dRadius", {"0.25", "0.25", "0.25", "0.25"});
        c.SetPerWheel("Wheel", "Wheel%dWidth", {"0.2", "0.2", "0.2", "0.2"});
        c.SetPerWheel("Wheel", "Wheel%dFriction", {"1.0", "1.0", "1.0", "1.0"});
        c.SetPerWheel("Wheel", "Wheel%dViscosityFriction", {"0", "0", "0", "0"});
        c.SetPerWheel("Wheel", "Wheel%dBrakeViscosityFriction", {"0.3", "0.3", "0.3", "0.3"});
        c.SetPerWheel("Wheel", "Wheel%dMass", {"3", "3", "3", "3"});
        c.Set("Chassis", "Mass", "200");
        c.Set("Chassis", "CoordinateSystem", "6");
        c.Set("Steering", "MaxSteeringAngle", "0.3");
        c.Set("Steering", "MaxSpeedFullSteeringAngle", "10");
        c.SetPerWheel("Steering", "Wheel%dDoesSteer", {"1", "1", "0", "0"});
        c.Set("Steering", "SteerLeftSpeed", "3");
        c.Set("Steering", "SteerRightSpeed", "3.5");
        c.Set("Steering", "SteerDecay", "4");
        c.Set("Steering", "SteerAnalogSpeed", "5");
        c.Set("Steering", "SteerAnalogCutoffSpeed", "6");
        c.Set("Steering", "AccelerateSpeed", "7");
        c.Set("Steering", "BrakeSpeed", "8");
        c.Set("Engine", "MinimumRPM", "1000");
        c.Set("Engine", "OptimumRPM", "4000");
        c.Set("Engine", "MaximumRPM", "8000");
        c.Set("Engine", "MaximumDisplayRPM", "9000");
        c.Set("Engine", "Torque", "40");
        c.Set("Engine", "TorqueMinimumRPM", "1");
        c.Set("Engine", "TorqueMaximumRPM", "1");
        c.Set("Engine", "AbsoluteMaxSpeed", "60");
        c.Set("Engine", "DisplayMaxSpeed", "80");
        c.Set("Transmission", "NumberOfGears", "1");
        c.Set("Transmission", "Gear0Ratio", "4");
        c.Set("Transmission", "PrimaryTransmissionRatio", "1");
        c.Set("Transmission", "ReverseGearRatio", "4");
        c.Set("Transmission", "UpShiftRPM", "1000000000");
        c.Set("Transmission", "DownShiftRPM", "0");
        c.Set("Transmission", "ManualGearbox", "FALSE");
        c.Set("Transmission", "AutoReverse", "TRUE");
        c.SetPerWheel("Transmission", "Wheel%dTorqueRatio", {"0", "0", "0.5", "0.5"});
        c.SetPerWheel("Brake", "Wheel%dMaxBrakingTorque", {"50", "50", "50", "50"});
        c.SetPerWheel("Brake", "Wheel%dIsConnectedToHandbrake", {"0", "0", "1", "1"});
        c.SetPerWheel("Suspension", "Wheel%dStrength", {"50", "50", "50", "50"});
        c.SetPerWheel("Suspension", "Wheel%dDampingCompression", {"120", "120", "120", "120"});
        c.SetPerWheel("Suspension", "Wheel%dDampingRelaxation", {"120", "120", "120", "120"});
        c.Set("RaycastVehicle", "RollFactorTorque", "1");
        c.Set("RaycastVehicle", "PitchFactorTorque", "1");
        c.Set("RaycastVehicle", "YawFactorTorque", "1");
        c.Set("Framework", "NumberOfSkidPoints", "32");
        c.Set("Framework", "MinimumSkidmarkEnergy", "0.1");
        c.Set("Framework", "MaximumSkidmarkEnergy", "1");
        return c;
    }

    // The points scene: axle tops kHardpointDrop below the centre of mass and
    // wheel points kRestLength below them, in the scene's own x (mirrored:
    // the left wheels at -x), plus two exhausts and a passenger seat.
    static SceneSource PointScene()
    {
        SceneSource s;
        const char* tops[4] = {"LFrontAxleTop", "RFrontAxleTop", "LRearAxleTop", "RRearAxleTop"};
        const char* wheels[4] = {"LFWheel", "RFWheel", "LRWheel", "RRWheel"};
        for (int i = 0; i < 4; ++i) {
            const float x = (i % 2 == 0 ? -kHalfTrack : kHalfTrack) + kComOffset.x;
            const float z = (i < 2 ? kHalfWheelbase : -kHalfWheelbase) + kComOffset.z;
            const float y = kComOffset.y - kHardpointDrop;
            s.items.push_back({tops[i], 0, {x, y, z}});
            s.items.push_back({wheels[i], 0, {x, y - kRestLength, z}});
        }
        s.items.push_back({"Exhaust", 0, {0.2f, 0.3f, -0.9f}});
        s.items.push_back({"Exhaust", 1, {-0.2f, 0.3f, -0.9f}});
        s.items.push_back({"Passenger", 0, {0.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}});
        return s;
    }

    // The points scene as a LightWave scene text (for tests linking the
    // project's scene writer): null objects keyed at the points' places,
    // "Exhaust" twice (numbers 00 and 01), the passenger turned a quarter
    // about y so that its at axis (0, 0, 1) Ry(pi/2) is (1, 0, 0).
    static std::string PointSceneText()
    {
        lws::Scene s;
        for (const SceneItem& item : PointScene().items) {
            lws::Item null;
            null.name = item.name;
            lws::Key k;
            k.position[0] = item.position.x;
            k.position[1] = item.position.y;
            k.position[2] = item.position.z;
            if (item.forward.x == 1.0f) k.rotation[0] = 1.5707964f;
            null.keys = {k};
            s.items.push_back(null);
        }
        return s.Build();
    }

    // The chassis model: a box 1.0 x 0.4 x 1.8 around kComOffset (its hull's
    // centre of mass); the wheel model: a box 0.2 x 0.5 x 0.5.
    static lwo::Object ChassisObject() { return Box({kComOffset.x, kComOffset.y, kComOffset.z}, {1.0f, 0.4f, 1.8f}); }
    static lwo::Object WheelObject() { return Box({0.0f, 0.0f, 0.0f}, {0.2f, 0.5f, 0.5f}); }

    static lwo::Object Box(const lwo::Vec3& centre, const lwo::Vec3& size)
    {
        lwo::Object o;
        o.surfaces.resize(1);
        o.surfaces[0].name = "Body";
        o.layers.resize(1);
        lwo::AddBox(o.layers[0], centre, size, {});
        return o;
    }
};

// A flat straight road at y = 0 along +z from z = -20 to z = 400, 16 m wide.
inline lwo::Object StraightRoad()
{
    lwo::Object o;
    o.surfaces.resize(1);
    o.surfaces[0].name = "Road";
    o.layers.resize(1);
    std::vector<lwo::RibbonPoint> line;
    for (float z = -20.0f; z <= 400.0f; z += 10.0f) line.push_back({{0.0f, 0.0f, z}, 0.0f});
    lwo::AddRibbon(o.layers[0], line, 16.0f, false, {});
    return o;
}

} // namespace karttest
