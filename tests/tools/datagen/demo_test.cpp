// The "demo" data set the build makes from data/demo and data/demo_build:
// its configurations land on the cache files the game looks for and read
// back through the engine's getters; the kart and the track load in the
// engine's object and scene readers; the track's collision object carries
// the grid and the waypoints (line casts down from each hit the road); the
// waypoints run round the oval in their number order; a second build gives
// the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/wad.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lwo.h"
#include "engine/graphics/lws.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhworld.h"
#include "tests/tools/datagen/dataset_helpers.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/datagen/dataset.h"

namespace fs = std::filesystem;

namespace {

using datasettest::Tree;

fs::path Scratch(const char* what) { return datasettest::Scratch("demoset", what); }

const fs::path kBuilt = fs::path(VOST_DATA_DIR) / "demo";

// The configurations of the demo route and where the game finds them.
const struct {
    const char* name;
    const char* cache;
} kConfigs[] = {
    {"Configs\\GameData_Demo.cfg", "2f/bc9e4e1a"},
    {"Configs\\Vehicles.cfg", "25/94bf5c11"},
    {"Vehicles\\Kart01.cfg", "31/c53d386e"},
    {"Configs\\Levels\\L01_Hell_01.cfg", "15/56630273"},
    {"Configs\\Levels\\L01\\Ground.cfg", "0d/3406a106"},
    {"Configs\\EffectsData.cfg", "37/ddecc56e"},
    {"Configs\\FrontEnd\\Load.cfg", "2e/baced4f9"},
    {"Configs\\FrontEnd\\MemCard.cfg", "3d/f6a7c420"},
    {"Configs\\Controller\\ControllerPC_1.cfg", "02/0910f29b"},
    {"Configs\\Controller\\ControllerPC_2.cfg", "3a/e82245b2"},
    {"Configs\\Controller\\ControllerPC_3.cfg", "31/c73398c9"},
    {"Configs\\Controller\\ControllerPC_4.cfg", "29/a644ebe0"},
    {"Configs\\WeaponsData.cfg", "3d/f6e7b125"},
    {"configs\\projectiles\\projectileDefs.cfg", "3f/fedf7d3a"},
    {"Configs\\Projectiles\\Rocket.cfg", "0a/2a1be166"},
    {"Configs\\Projectiles\\Bomb.cfg", "2c/b3663119"},
    {"Configs\\Projectiles\\Homer.cfg", "1c/715c0a17"},
    {"Configs\\Projectiles\\KartLauncher.cfg", "1c/73a24bfa"},
};

TEST(DemoSet, CompiledConfigurationsLieOnTheCachePathsOfTheirNames)
{
    std::set<std::string> built, expected;
    for (const auto& [name, bytes] : Tree(kBuilt / "Data" / "[Cache]"))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".cfb") built.insert(name);
    for (const auto& c : kConfigs) {
        expected.insert(std::string(c.cache) + ".cfb");
        EXPECT_EQ(Cfb_CachePath(c.name), std::string("[Cache]/") + c.cache + ".cfb") << c.name;
    }
    EXPECT_EQ(built, expected);
    EXPECT_TRUE(fs::exists(kBuilt / "Data" / "[Cache]" / "cache.dir"));
    std::ifstream flags(kBuilt / "Streams" / "Flags.txt");
    std::string text((std::istreambuf_iterator<char>(flags)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "-GRVOST_FLAGS_MATERIALEFFECTS\n-GRVOST_FLAGS_DYNAMICCONTENT\n");
}

TEST(DemoSet, TwoBuildsGiveTheSameTree)
{
    const fs::path again = Scratch("again");
    std::string error;
    ASSERT_TRUE(DataSet_Build(
        {(fs::path(VOST_SOURCE_DATA_DIR) / "demo").string(), (fs::path(VOST_SOURCE_DATA_DIR) / "demo_build").string()},
        again.string(), &error))
        << error;
    const auto first = Tree(kBuilt), second = Tree(again);
    ASSERT_EQ(first.size(), second.size());
    for (const auto& [name, bytes] : first) {
        auto it = second.find(name);
        ASSERT_NE(it, second.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
    fs::remove_all(again);
}

// The engine's readers over a scratch copy of the set (conversions write
// their caches there), with frames, scenes and one physics world.
class DemoWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = Scratch("set");
        fs::copy(kBuilt, folder_, fs::copy_options::recursive);
        previous_ = fs::current_path();
        fs::current_path(folder_);
        ASSERT_TRUE(renderer_.Started());
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Config_Open();
        Frame_Open();
        Lws_Open();
        Lws_InstallVehicleHooks();
        VhWorld_InitSystem();
        const uint32_t capacities[4] = {64, 64, 16, 4};
        world = VhWorld_Create(capacities);
        ASSERT_NE(world, nullptr);
        VhPick_Init();
    }
    void TearDown() override
    {
        VhPick_Shutdown();
        if (world) VhWorld_Destroy(world);
        VhWorld_ShutdownSystem();
        Lws_Close();
        Frame_Close();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    // The track's collision object as the level's fixed triangle mesh, in
    // the world and the pick list.
    void LoadTrack()
    {
        VhBody* track = VhBody_CreateMeshUnscaled("Levels\\L01\\Track_col.lwo", world, 0.0f, kVhMeshModeTriangles);
        ASSERT_NE(track, nullptr);
        VhWorld_AddBody(world, track, nullptr, nullptr, nullptr);
        VhPick_AddBody(track);
    }
    // Where a line from `from` straight down 3 m first meets the track.
    bool Down(const GrV3d& from, GrV3d* hit, GrV3d* normal)
    {
        const GrV3d end{from.x, from.y - 3.0f, from.z};
        return VhPick_CastLine(world, &from, &end, hit, normal) != nullptr;
    }

    VhWorld* world = nullptr;

private:
    datatest::RendererRunning renderer_;
    fs::path folder_, previous_;
};

struct Placed {
    std::string name; // the frame's name
    GrV3d position, forward;
};

// The scene's frames as the engine places them, by frame name.
std::map<std::string, Placed> LoadPlaces(const char* scene)
{
    std::map<std::string, Placed> out;
    LwsScene* s = Lws_Load(scene, nullptr, kLwsLoadFramesOnly);
    EXPECT_NE(s, nullptr) << scene;
    if (!s) return out;
    for (uint32_t i = 0; i < s->itemCount; ++i) {
        char name[256];
        Frame_GetName(s->frames[i], name, sizeof name);
        Placed p{name, {}, {}};
        GrV3d up;
        Frame_GetPosition(s->frames[i], &p.position);
        Frame_GetAxes(s->frames[i], &p.forward, &up);
        out[name] = p;
    }
    Lws_Destroy(&s);
    return out;
}

float Dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
GrV3d Minus(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// A name split at every '_', empty tokens kept.
std::vector<std::string> Tokens(const std::string& name)
{
    std::vector<std::string> out(1);
    for (char c : name) {
        if (c == '_')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

TEST_F(DemoWorld, EveryConfigurationReadsBackWithTheTypedGetters)
{
    for (const auto& c : kConfigs) {
        std::string path = std::string("[Cache]\\") + c.cache + ".cfb";
        std::replace(path.begin(), path.end(), '/', '\\');
        ConfigNode* root = Config_LoadFile(path.c_str());
        ASSERT_NE(root, nullptr) << c.name;
        Config_Close(root);
    }
    // Kinds: 'n' a number, 'b' a boolean, 's' a text.
    struct Case {
        const char* config;
        const char* key;
        char kind;
        float number;
        const char* text = nullptr;
    };
    const char* game = "Configs\\GameData_Demo.cfg";
    const char* level = "Configs\\Levels\\L01_Hell_01.cfg";
    const char* ground = "Configs\\Levels\\L01\\Ground.cfg";
    const char* pad = "Configs\\Controller\\ControllerPC_1.cfg";
    const char* pad2 = "Configs\\Controller\\ControllerPC_2.cfg";
    const char* pad3 = "Configs\\Controller\\ControllerPC_3.cfg";
    const char* pad4 = "Configs\\Controller\\ControllerPC_4.cfg";
    const char* kart = "Vehicles\\Kart01.cfg";
    const Case cases[] = {
        {game, "GameData::Unlocking::EngineCount", 'n', 1},
        {game, "GameData::Unlocking::CupCount", 'n', 1},
        {game, "GameData::MaxHumans::MaxHumans", 'n', 1},
        {game, "GameData::maxPlayerLives", 'n', 1},
        {"Configs\\Vehicles.cfg", "Class1::Vehicle0", 's', 0, "Vehicles\\Kart01.cfg"},
        {"Configs\\Vehicles.cfg", "Class1::Vehicle7", 's', 0, "Vehicles\\Kart01.cfg"},
        {level, "TrackConfig::MapFilename", 's', 0, "Levels\\L01\\L01.lws"},
        {level, "TrackConfig::ConfigRoot", 's', 0, "Configs\\Levels\\L01"},
        {level, "TrackConfig::SkyDome", 's', 0, "Levels\\L01\\SkyDome.lwo"},
        {level, "TrackConfig::numLaps", 'n', 3},
        {ground, "Object::Description::Concave", 'b', 1},
        {ground, "Object::Description::Mass", 'n', 0},
        {ground, "Object::Description::PhysicalModel", 's', 0, "Levels\\L01\\Track_col.lwo"},
        {ground, "Object::Description::Constructor", 's', 0, "Ground_Constructor"},
        {ground, "Object::Description::Collision", 's', 0, "Ground_Collision"},
        {"Configs\\EffectsData.cfg", "EffectsData::StartAnim::StartAnimFile", 's', 0, "Effects\\StartAnim.lws"},
        {"Configs\\FrontEnd\\MemCard.cfg", "MemCard::Disabled", 'b', 1},
        {pad, "ViController::Actions::TurnLeft", 's', 0, "Keyboard,Left|Pad,Left"},
        {pad, "ViController::Actions::TurnRight", 's', 0, "Keyboard,Right|Pad,Right"},
        {pad, "ViController::Actions::Accelerate", 's', 0, "Keyboard,Up|Pad,Cross"},
        {pad, "ViController::Actions::Reverse", 's', 0, "Keyboard,Down|Pad,Circle"},
        {pad, "ViController::Actions::Handbrake", 's', 0, "Keyboard,RControl|Pad,R2"},
        {pad2, "ViController::Actions::Accelerate", 's', 0, "Keyboard,W|Pad,Cross"},
        {pad3, "ViController::Actions::TurnLeft", 's', 0, "Keyboard,J|Pad,Left"},
        {pad4, "ViController::Actions::Handbrake", 's', 0, "Keyboard,Numpad0|Pad,R2"},
        {kart, "VHRaycastVehicle::General::NumberOfWheels", 'n', 4},
        {kart, "VHRaycastVehicle::General::ChassisP", 's', 0, "Vehicles\\Kart01\\Kart01_col"},
        {kart, "VHRaycastVehicle::General::VehicleLws", 's', 0, "Vehicles\\Kart01\\Kart01.lws"},
        {kart, "VHRaycastVehicle::Steering::AccelerateSpeed", 'n', 7},
        {kart, "VHRaycastVehicle::Steering::BrakeSpeed", 'n', 8},
        {"Configs\\WeaponsData.cfg", "WeaponsData::Weapons::MissileFile", 's', 0, "Weapons\\Missile.lwo"},
        {"Configs\\WeaponsData.cfg", "WeaponsData::SoundFX::SOUNDS::SoundSettings::MineFizzing::Looping", 'b', 1},
        {"configs\\projectiles\\projectileDefs.cfg", "projectileTypes::Homer::projectileFilename", 's', 0,
         "Configs\\Projectiles\\Homer.cfg"},
        {"Configs\\Projectiles\\Bomb.cfg", "projectileData::projectileType", 's', 0, "THROW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + c.key);
        ConfigNode* root = Config_Load(c.config);
        ASSERT_NE(root, nullptr);
        ASSERT_NE(Config_FindNode(root, c.key), nullptr);
        if (c.kind == 's') {
            char value[CONFIG_NAME_SIZE];
            EXPECT_EQ(Config_GetString(root, c.key, value, sizeof value), 1);
            EXPECT_STREQ(value, c.text);
        } else if (c.kind == 'b') {
            int32_t v = -1;
            EXPECT_EQ(Config_GetBool(root, c.key, &v), 1);
            EXPECT_EQ(v, int32_t(c.number));
        } else {
            float v = -1.0f;
            EXPECT_EQ(Config_GetFloat(root, c.key, &v), 1);
            EXPECT_FLOAT_EQ(v, c.number);
        }
        Config_Close(root);
    }
    // The loading bar is wider than 20.
    ConfigNode* load = Config_Load("Configs\\FrontEnd\\Load.cfg");
    ASSERT_NE(load, nullptr);
    float size[2] = {};
    ASSERT_EQ(Config_GetVector2(load, "Images::LoadingBarSize", size), 1);
    EXPECT_GT(size[0], 20.0f);
    Config_Close(load);
}

TEST_F(DemoWorld, EveryKartNumberIsSetAndNotZero)
{
    // Every key of every sub-section of the vehicle group: numbers and
    // vectors are not zero, but for the front axle's number and the rear
    // wheels' steering.
    const std::set<std::string> zeroAllowed = {"Wheel0AttachedToAxle", "Wheel1AttachedToAxle", "Wheel2DoesSteer",
                                               "Wheel3DoesSteer"};
    ConfigNode* root = Config_Load("Vehicles\\Kart01.cfg");
    ASSERT_NE(root, nullptr);
    size_t keys = 0;
    for (ConfigNode* sub = Config_GetFirstChild(root, "VHRaycastVehicle"); sub; sub = Config_GetNextSibling(sub)) {
        const std::string subName = Config_GetNodeKey(sub);
        const std::string path = "VHRaycastVehicle::" + subName;
        for (ConfigNode* n = Config_GetFirstChild(root, path.c_str()); n; n = Config_GetNextSibling(n)) {
            ++keys;
            const std::string key = Config_GetNodeKey(n), value = Config_GetNodeValue(n) ? Config_GetNodeValue(n) : "";
            SCOPED_TRACE(subName + "::" + key + " = " + value);
            EXPECT_FALSE(value.empty());
            if (zeroAllowed.count(key)) continue;
            // A vector counts as zero when all its parts are.
            bool number = false, zero = true;
            for (size_t at = 0; at <= value.size();) {
                const size_t comma = std::min(value.find(',', at), value.size());
                const std::string part = value.substr(at, comma - at);
                char* end = nullptr;
                const double v = std::strtod(part.c_str(), &end);
                if (end != part.c_str()) {
                    number = true;
                    zero = zero && v == 0.0;
                }
                at = comma + 1;
            }
            EXPECT_FALSE(number && zero);
        }
    }
    EXPECT_GT(keys, 100u);
    // Spot checks of sub-sections the kit reads.
    int32_t gears = 0;
    EXPECT_EQ(Config_GetInt(root, "VHRaycastVehicle::Transmission::NumberOfGears", &gears), 1);
    EXPECT_EQ(gears, 1);
    Config_Close(root);
}

TEST_F(DemoWorld, KartObjectsAndScenesLoadInTheEngineReaders)
{
    // The chassis collision box is 1.2 x 0.5 x 2.0.
    LwoObject* col = Lwo_Load("Vehicles\\Kart01\\Kart01_col", LWO_ALL_LAYERS);
    ASSERT_NE(col, nullptr);
    GrV3d lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (uint32_t i = 0; i < col->pointCount; ++i) {
        const GrV3d& p = col->points[i];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    EXPECT_NEAR(hi.x - lo.x, 1.2f, 1e-5f);
    EXPECT_NEAR(hi.y - lo.y, 0.5f, 1e-5f);
    EXPECT_NEAR(hi.z - lo.z, 2.0f, 1e-5f);
    Lwo_ReleaseArrays(col);

    // The visuals are textured: their surfaces carry an image block.
    const struct {
        const char* object;
        const char* image;
    } textured[] = {{"Vehicles\\Kart01\\Kart01", "Kart01.png"},
                    {"Vehicles\\Kart01\\Kart01_Wheel", "Tyre.png"},
                    {"Levels\\L01\\Track", "Road.png"},
                    {"Levels\\L01\\SkyDome", "Sky.png"}};
    for (const auto& t : textured) {
        SCOPED_TRACE(t.object);
        LwoObject* o = Lwo_Load(t.object, LWO_ALL_LAYERS);
        ASSERT_NE(o, nullptr);
        EXPECT_GT(o->polygonCount, 0u);
        ASSERT_GT(o->surfaceCount, 0u);
        ASSERT_GE(o->surfaces[0].blockCount, 1u);
        char image[64] = "";
        EXPECT_EQ(Lwo_GetClipImageName(o, 0, 0, 0, image, sizeof image), 1u);
        EXPECT_STREQ(image, t.image);
        Lwo_ReleaseArrays(o);
    }

    // The eight axle and wheel nulls: each wheel point 0.3 m below its axle
    // top, the left ones at -x in the scene's own x.
    auto places = LoadPlaces("Vehicles\\Kart01\\Kart01.lws");
    const char* pairs[4][2] = {{"LFrontAxleTop_00", "LFWheel_00"},
                               {"RFrontAxleTop_00", "RFWheel_00"},
                               {"LRearAxleTop_00", "LRWheel_00"},
                               {"RRearAxleTop_00", "RRWheel_00"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(pairs[i][0]);
        ASSERT_TRUE(places.count(pairs[i][0]) && places.count(pairs[i][1]));
        const Placed& top = places[pairs[i][0]];
        const Placed& wheel = places[pairs[i][1]];
        EXPECT_NEAR(top.position.y - wheel.position.y, 0.3f, 1e-5f);
        EXPECT_FLOAT_EQ(top.position.x, wheel.position.x);
        EXPECT_FLOAT_EQ(top.position.z, wheel.position.z);
        EXPECT_EQ(top.position.x < 0.0f, pairs[i][0][0] == 'L');
        EXPECT_EQ(top.position.z > 0.0f, std::string(pairs[i][0]).find("Front") != std::string::npos);
    }

    // The start animation lasts one second.
    LwsScene* start = Lws_Load("Effects\\StartAnim.lws", nullptr, kLwsLoadFramesOnly);
    ASSERT_NE(start, nullptr);
    EXPECT_NEAR(Lws_GetLength(start), 1.0f, 1e-4f);
    Lws_Destroy(&start);
}

TEST_F(DemoWorld, GridSlotsAndWaypointsSitOnTheRoadBetweenWallsAndRunRoundTheLoop)
{
    LoadTrack();
    auto places = LoadPlaces("Levels\\L01\\L01.lws");
    ASSERT_TRUE(places.count("Ground_00"));

    // Waypoints by their number (token 3 "Waypoint<n>"), with the four
    // numbers of tokens 4 to 7.
    std::map<int, Placed> waypoints;
    for (const auto& [name, p] : places) {
        if (name.rfind("__Waypoint", 0) != 0) continue;
        const std::vector<std::string> t = Tokens(name);
        ASSERT_GE(t.size(), 7u) << name;
        EXPECT_EQ(t[0], "");
        EXPECT_EQ(t[1], "");
        const int n = std::atoi(t[2].c_str() + 8);
        const float width = std::strtof(t[3].c_str(), nullptr);
        const float corner = std::strtof(t[5].c_str(), nullptr), straight = std::strtof(t[6].c_str(), nullptr);
        EXPECT_GT(width, 4.0f) << name;
        EXPECT_LE(width, 14.0f) << name;
        EXPECT_GE(corner, 0.0f) << name;
        EXPECT_LE(corner, 1.0f) << name;
        EXPECT_GT(straight, 0.0f) << name;
        EXPECT_LE(straight, 1.0f) << name;
        EXPECT_TRUE(waypoints.emplace(n, p).second) << "two waypoints numbered " << n;
        // Walls on both sides, beyond the width the drivers use: lines
        // across the road, half a metre above it and along its bank.
        GrV3d ground, up;
        ASSERT_TRUE(Down(p.position, &ground, &up)) << name;
        GrV3d right{p.forward.z, 0.0f, -p.forward.x};
        const float lift = Dot(right, up);
        right = {right.x - lift * up.x, right.y - lift * up.y, right.z - lift * up.z};
        const float norm = std::sqrt(Dot(right, right));
        right = {right.x / norm, right.y / norm, right.z / norm};
        for (float side : {-1.0f, 1.0f}) {
            const GrV3d end{p.position.x + side * 20.0f * right.x, p.position.y + side * 20.0f * right.y,
                            p.position.z + side * 20.0f * right.z};
            GrV3d hit, normal;
            ASSERT_NE(VhPick_CastLine(world, &p.position, &end, &hit, &normal), nullptr) << name << " side " << side;
            const GrV3d d = Minus(hit, p.position);
            const float across = std::sqrt(Dot(d, d));
            EXPECT_GT(across, 0.5f * width) << name << " side " << side;
            EXPECT_LT(across, 0.5f * width + 3.0f) << name << " side " << side;
        }
    }
    ASSERT_GE(waypoints.size(), 12u);
    EXPECT_EQ(waypoints.begin()->first, 1);
    EXPECT_EQ(waypoints.rbegin()->first, int(waypoints.size()));

    // In number order each waypoint lies ahead of the last along its
    // backward axis (the way the route drives), and going once round the list turns through one full circle.
    std::vector<Placed> loop;
    for (const auto& [n, p] : waypoints) loop.push_back(p);
    float turned = 0.0f;
    for (size_t i = 0; i < loop.size(); ++i) {
        const Placed& a = loop[i];
        const Placed& b = loop[(i + 1) % loop.size()];
        const Placed& c = loop[(i + 2) % loop.size()];
        SCOPED_TRACE(a.name + " -> " + b.name);
        const GrV3d ab = Minus(b.position, a.position), bc = Minus(c.position, b.position);
        EXPECT_LT(Dot(ab, a.forward), 0.0f); // the route runs along -forward
        turned += std::atan2(ab.x * bc.z - ab.z * bc.x, ab.x * bc.x + ab.z * bc.z);
        GrV3d hit, normal;
        ASSERT_TRUE(Down(a.position, &hit, &normal));
        // Half a metre up, give or take where a banked turn's flat sections
        // meet.
        EXPECT_NEAR(a.position.y - hit.y, 0.5f, 0.1f);
    }
    EXPECT_NEAR(std::fabs(turned), 2.0f * 3.14159265f, 1e-3f);

    // Sixteen grid slots (1 to 16), each on the road, facing the way to
    // waypoint 1 (against its facing), behind it, and clear of one another.
    const Placed& first = waypoints.begin()->second;
    std::vector<Placed> grid;
    for (int k = 0; k < 16; ++k) {
        const std::string name = "__TruckPosition" + std::to_string(k + 1) + "_00";
        ASSERT_TRUE(places.count(name)) << name;
        const Placed& slot = places[name];
        SCOPED_TRACE(name);
        GrV3d hit, normal;
        ASSERT_TRUE(Down(slot.position, &hit, &normal));
        EXPECT_NEAR(slot.position.y - hit.y, 0.5f, 0.05f);
        EXPECT_GT(hit.y, -0.01f); // the road, not the base below it
        EXPECT_GT(normal.y, 0.99f);
        EXPECT_LT(Dot(slot.forward, first.forward), -0.99f);
        EXPECT_LT(Dot(Minus(first.position, slot.position), first.forward), 0.0f);
        for (const Placed& other : grid) {
            const GrV3d d = Minus(other.position, slot.position);
            EXPECT_GT(std::sqrt(Dot(d, d)), 2.5f) << other.name;
        }
        grid.push_back(slot);
    }
}

// One kart of the demo set on the demo track, driven by a plain rule: full
// throttle up to 14 m/s, steering toward a point 12 m ahead on the line
// through the waypoints. It settles on four wheels at grid slot 1 and goes
// once round the oval, banked turns included, passing every waypoint in
// number order without rolling over.
TEST_F(DemoWorld, TheKartSettlesOnTheGridAndDrivesALapOfTheTrack)
{
    LoadTrack();
    auto places = LoadPlaces("Levels\\L01\\L01.lws");
    std::vector<Placed> route;
    for (int n = 1;; ++n) {
        const std::string prefix = "__Waypoint" + std::to_string(n) + "_";
        auto it =
            std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.first.rfind(prefix, 0) == 0; });
        if (it == places.end()) break;
        route.push_back(it->second);
    }
    ASSERT_GE(route.size(), 12u);
    const Placed& slot = places["__TruckPosition1_00"];

    Frame* parent = Frame_Create(nullptr);
    VhRaycastVehicle* kart = VhRaycastVehicle_Create(world, "Vehicles\\Kart01.cfg", parent, 0, 0);
    ASSERT_NE(kart, nullptr);
    VhBody* chassis = VhRaycastVehicle_GetChassisBody(kart);
    const GrV3d up{0, 1, 0};
    // The chassis body's origin is its model's floor; the kart rests about
    // a quarter metre above the road.
    const GrV3d start{slot.position.x, slot.position.y - 0.5f + 0.3f, slot.position.z};
    VhBody_SetPose(chassis, &start, &up, &slot.forward);
    constexpr float kFrame = 1.0f / 60.0f;
    constexpr float kCruise = 14.0f; // metres per second
    for (int i = 0; i < 120; ++i) {
        VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, 0.0f, 0, 0);
        VhWorld_Step(world, kFrame);
    }
    for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(VhRaycastVehicle_IsWheelInContact(kart, w), 1) << "wheel " << w;
    EXPECT_LT(VhBody_GetSpeed(chassis), 0.05f);

    // Drive: the next waypoint is passed once the kart is past the plane
    // through it across its facing (the route runs along -forward).
    size_t next = 0, passed = 0;
    float lowest = 1e9f;
    for (int i = 0; i < 60 * 120 && passed < route.size() + 1; ++i) {
        GrV3d at, forward, kartUp;
        VhBody_GetPosition(chassis, &at);
        VhBody_GetOrientation(chassis, &forward, &kartUp);
        const Placed& target = route[next % route.size()];
        if (Dot(Minus(at, target.position), target.forward) < 0.0f) {
            ++next;
            ++passed;
            continue;
        }
        // Aim 12 m ahead along the line through the waypoints, from where
        // the kart is on it.
        GrV3d a = route[(next + route.size() - 1) % route.size()].position, b = target.position;
        float ahead = 12.0f;
        {
            GrV3d ab = Minus(b, a);
            float length = std::sqrt(ab.x * ab.x + ab.z * ab.z);
            ahead += std::max(0.0f, (Minus(at, a).x * ab.x + Minus(at, a).z * ab.z) / length);
            for (size_t k = next + 1; ahead > length; ++k) {
                ahead -= length;
                a = b;
                b = route[k % route.size()].position;
                ab = Minus(b, a);
                length = std::sqrt(ab.x * ab.x + ab.z * ab.z);
            }
            a = {a.x + ab.x * ahead / length, a.y, a.z + ab.z * ahead / length};
        }
        // The angle to the aim point, positive to the right; negative
        // steering turns right.
        const GrV3d to = Minus(a, at);
        const float cross = forward.z * to.x - forward.x * to.z;
        const float along = forward.x * to.x + forward.z * to.z;
        const float angle = std::atan2(cross, along);
        const float steer = std::clamp(-angle, -1.0f, 1.0f);
        // Full throttle up to a cruising speed.
        const float throttle = VhBody_GetSpeed(chassis) < kCruise ? -1.0f : 0.0f;
        VhRaycastVehicle_ApplyDriverInput(kart, steer, throttle, 0, 0);
        VhWorld_Step(world, kFrame);
        lowest = std::min(lowest, kartUp.y);
    }
    EXPECT_GE(passed, route.size() + 1) << "waypoints passed in order";
    EXPECT_GT(lowest, 0.5f) << "the kart rolled over";
    VhRaycastVehicle_Destroy(world, &kart);
    Frame_Destroy(&parent);
}

} // namespace
