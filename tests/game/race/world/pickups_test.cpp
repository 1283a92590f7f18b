// The world object types in a running race, headless: a generated level on
// a generated flat track (the demo kart on a 200 x 200 ground) whose layout
// scene places pickups (one respawning after 2 s, a clone of it, one that
// never comes back), a speed-up pad, four triggers with limits 0, -1, 2 and
// a speed floor, a gate animation following the trigger of limit 2, and
// three grouped path objects carrying pickups. The kart is put on and off
// the objects and the physics step reports the overlaps; contacts of chosen
// closing speeds are delivered as the step delivers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/list.h"
#include "engine/core/string.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/interface/vi.h"
#include "engine/objects/animpath.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhworld.h"
#include "game/common/setups.h"
#include "game/race/world/animpathpickup.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/world/hitmodeobject.h"
#include "game/race/world/pickupobject.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/world/speedup.h"
#include "game/race/world/trigger.h"
#include "game/race/world/triggerableanim.h"
#include "game/race/karts/truck.h"
#include "physics/collide/collisionevent.h"
#include "physics/primitive/contact.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/game/game_fixture.h"
#include "tools/atfgen/atf_writer.h"
#include "tests/game/race/race_data.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"
#include "tools/lwsgen/lws_writer.h"

namespace {

using racetest::Compile;

using karttest::DemoKart;

constexpr float kFrame = 1.0f / 60.0f;
constexpr const char* kLevel = "Configs\\Levels\\Test.cfg";
constexpr const char* kKart = "Configs\\Karts\\Demo.cfg";
constexpr float kRespawn = 2.0f;
constexpr uint32_t kPickupMoney = 5, kPathMoney = 3;
constexpr float kStartUse = 0.5f;
const GrV3d kAway{60.0f, 0.6f, -60.0f}; // where the kart touches nothing

std::filesystem::path DataPath(const std::string& name)
{
    std::string p = "Data/" + name;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

void PutBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutScene(const std::string& name, const lws::Scene& scene)
{
    const std::string text = scene.Build();
    ASSERT_FALSE(text.empty()) << name;
    PutBytes(DataPath(name), std::vector<uint8_t>(text.begin(), text.end()));
}

void PutObject(const std::string& name, const lwo::Object& object)
{
    PutBytes(DataPath(name + ".lwo"), object.Build().Data());
}

lws::Key KeyAt(float t, float x, float y, float z)
{
    lws::Key k;
    k.time = t;
    k.position[0] = x;
    k.position[1] = y;
    k.position[2] = z;
    return k;
}

// A scene of `seconds` with one null moving from the origin to `to`.
lws::Scene Moving(const std::string& item, float seconds, float to)
{
    lws::Scene s;
    s.lastFrame = static_cast<int>(seconds * 30.0f);
    lws::Item i;
    i.name = item;
    i.keys = {KeyAt(0.0f, 0, 0, 0), KeyAt(seconds, to, 0, 0)};
    s.items = {i};
    return s;
}

void Definition(const std::string& type, const std::vector<std::string>& keys)
{
    std::string text = "Object\n    Description\n        Name = " + type + "\n";
    for (const std::string& k : keys) text += "        " + k + "\n";
    Compile("Objects\\" + type + ".cfg", text);
}

// A pickup dropped high above a ground patch (its top at y = 2).
const GrV3d kDrop{-20, 9, 20}, kSlab{-20, 1, 20};
constexpr float kSlabTop = 2.0f;
// The scene loader numbers the items of one name ("Pickup_00", "Pickup_01"),
// so each names the type whose definition makes its object.
struct Placed {
    std::string frame;
    GrV3d at;
};

const std::vector<Placed> kLayout = {
    {"Pickup", {10, 1, 0}},
    {"Pickup", {10, 1, 12}},
    {"Pickup0", {20, 1, 0}},
    {"PickupStill", {20, 1, 12}},
    {"PickupShow", {30, 1, 12}},
    {"Star", {-30, 1, 0}},
    {"Star", {-30, 1, 10}},
    {"Pad", {-10, 1, 0}},
    {"TriggerAlways", {0, 1, 20}},
    {"TriggerRandom", {0, 1, 30}},
    {"TriggerTwice", {0, 1, 40}},
    {"TriggerSlow", {0, 1, 50}},
    {"Gate", {0, 6, 60}},
    {"Mover", {-40, 1, -30}},
    {"Mover", {-40, 1, -40}},
    {"Mover", {-40, 1, -50}},
    {"Drop", kDrop},
    {"Slab", kSlab},
    {"Target", {40, 1, -20}},
    {"Lamp", {-60, 1, 60}},
    {"Chime", {-60, 1, -60}},
};
// The three bells hang under a group null "_Crowd" at kCrowd.
const GrV3d kCrowd{30, 1, 40};
constexpr int kBells = 3;
constexpr uint32_t kHitModeObjects = kBells + 3; // with the target, the lamp and the chime
constexpr float kBellThreshold = 5.0f;

// The level, its objects' definitions and visuals, the kart.
void WriteData()
{
    Compile(kLevel, "TrackConfig\n    numLaps = 3\n    MapFilename = Levels\\Objects.lws\n    ConfigRoot = Objects\n");
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo(kKart, DemoKart::Config().Text(), "Data", &error)) << error;
    PutObject("KartChassis", DemoKart::ChassisObject());
    PutObject("KartWheel", DemoKart::WheelObject());
    lwo::Object ground;
    ground.surfaces.resize(1);
    ground.surfaces[0].name = "Ground";
    ground.layers.resize(1);
    lwo::AddBox(ground.layers[0], {0.0f, -0.5f, 0.0f}, {200.0f, 1.0f, 200.0f}, {});
    PutObject("Ground", ground);
    lwo::Object slab;
    slab.surfaces.resize(1);
    slab.surfaces[0].name = "Slab";
    slab.layers.resize(1);
    lwo::AddBox(slab.layers[0], {0.0f, 0.0f, 0.0f}, {6.0f, 2.0f, 6.0f}, {});
    PutObject("Props\\Slab", slab);

    // The layout: one null per object where it stands.
    lws::Scene layout;
    for (const Placed& p : kLayout) {
        lws::Item i;
        i.name = p.frame;
        i.keys = {KeyAt(0.0f, p.at.x, p.at.y, p.at.z)};
        layout.items.push_back(i);
    }
    lws::Item crowd;
    crowd.name = "_Crowd";
    crowd.keys = {KeyAt(0.0f, kCrowd.x, kCrowd.y, kCrowd.z)};
    layout.items.push_back(crowd);
    const int crowdIndex = static_cast<int>(layout.items.size()) - 1;
    for (int b = 0; b < kBells; ++b) {
        lws::Item bell;
        bell.name = "Bell";
        bell.parent = crowdIndex;
        bell.keys = {KeyAt(0.0f, 4.0f * static_cast<float>(b), 0, 0)};
        layout.items.push_back(bell);
    }
    // A grid place on a slab of the level's own ground and a short route,
    // far from the objects: a race needs them to start.
    for (const Placed& p : std::vector<Placed>{{"Slab", {90, -1, 90}},
                                               {"__TruckPosition1", {90, 1, 90}},
                                               {"__Waypoint1", {90, 1, 80}},
                                               {"__Waypoint2", {80, 1, 90}},
                                               {"__Waypoint3", {90, 1, 100}}}) {
        lws::Item i;
        i.name = p.frame;
        i.keys = {KeyAt(0.0f, p.at.x, p.at.y, p.at.z)};
        layout.items.push_back(i);
    }
    PutScene("Levels\\Objects.lws", layout);

    // Visuals: the gate's one-second swing, a set of two animations (idle
    // one second, hit one second), the path objects' two-second route.
    PutScene("Props\\Gate.lws", Moving("Arm", 1.0f, 2.0f));
    PutScene("Props\\Twin\\Idle.lws", Moving("Light", 1.0f, 0.5f));
    PutScene("Props\\Twin\\Hit.lws", Moving("Light", 1.0f, 0.5f));
    atf::Set set;
    set.animations = {{0, 0, "Idle.lws", "Idle", 0, 0.0f}, {0, 0, "Hit.lws", "Hit", 0, 0.0f}};
    char cache[CACHE_PATH_SIZE];
    Cache_GetPath(cache, "Props\\Twin\\ANIM", 1, "%s", "atf");
    std::string cachePath = cache;
    for (char& c : cachePath)
        if (c == '\\') c = '/';
    PutBytes(cachePath, set.Build());
    PutScene("Paths\\Loop.lws", Moving("Route", 2.0f, 10.0f));

    const std::vector<std::string> pickup = {"Constructor = PickupObject_Constructor",
                                             "Destructor = PickupObject_Destructor",
                                             "Update = PickupObject_Update",
                                             "Collision = PickupObject_Collision",
                                             "PhysicalModel = SPHERE 3",
                                             "S32Val0 = 1",
                                             "U32Val0 = " + std::to_string(kPickupMoney)};
    auto with = [](std::vector<std::string> keys, const std::vector<std::string>& more) {
        keys.insert(keys.end(), more.begin(), more.end());
        return keys;
    };
    Definition("Pickup", with(pickup, {"FPVal0 = " + std::to_string(kRespawn)}));
    Definition("Pickup0", with(pickup, {"FPVal0 = 0"}));
    // Collectables of kind 7 (the second family's counter 0), 50 points each.
    Definition("Star", {"Constructor = PickupObject_Constructor", "Destructor = PickupObject_Destructor",
                        "Update = PickupObject_Update", "Collision = PickupObject_Collision",
                        "PhysicalModel = SPHERE 3", "S32Val0 = 7", "U32Val0 = 50"});
    // Pickups that play their own animation instead of spinning: one with
    // none to play, one with the two-animation set.
    Definition("PickupStill", with(pickup, {"FPVal0 = " + std::to_string(kRespawn), "BoolVal0 = TRUE"}));
    Definition("PickupShow", with(pickup, {"FPVal0 = " + std::to_string(kRespawn), "BoolVal0 = TRUE",
                                           "VisualModel = Props\\Twin\\"}));
    Definition("Drop", {"Constructor = PickupObject_Constructor", "Destructor = PickupObject_Destructor",
                        "Update = PickupObject_Update", "Collision = PickupObject_Collision",
                        "PhysicalModel = SPHERE 0.5", "Mass = 1", "Active = TRUE", "BoolVal0 = TRUE"});
    Definition("Slab", {"Constructor = Ground_Constructor", "Destructor = Ground_Destructor", "Update = Ground_Update",
                        "Collision = Ground_Collision", "PhysicalModel = Props\\Slab.lwo", "Concave = TRUE"});
    Definition("Pad",
               {"Constructor = SpeedUp_Constructor", "Destructor = SpeedUp_Destructor", "Update = SpeedUp_Update",
                "Collision = SpeedUp_Collision", "ReadSharedValues = SpeedUp_ReadSharedData",
                "PhysicalModel = SPHERE 2", "VisualModel = Props\\Twin\\",
                "startUseTime = " + std::to_string(kStartUse), "useDuration = 3"});
    const std::vector<std::string> trigger = {"Constructor = Trigger_Constructor", "Destructor = Trigger_Destructor",
                                              "Update = Trigger_Update", "Collision = Trigger_Collision",
                                              "PhysicalModel = SPHERE 2"};
    // A still kart has speed 0: the first three accept any speed.
    Definition("TriggerAlways", with(trigger, {"S32Val0 = 0", "FPVal0 = -1"}));
    Definition("TriggerRandom", with(trigger, {"S32Val0 = -1", "FPVal0 = -1"}));
    Definition("TriggerTwice", with(trigger, {"S32Val0 = 2", "FPVal0 = -1"}));
    Definition("TriggerSlow", with(trigger, {"S32Val0 = 0", "FPVal0 = 5"}));
    Definition("Gate", {"Constructor = TriggerableAnim_Constructor", "Destructor = TriggerableAnim_Destructor",
                        "Update = TriggerableAnim_Update", "Collision = TriggerableAnim_Collision",
                        "PhysicalModel = NOCOLLISION", "VisualModel = Props\\Gate.lws", "StringVal0 = TriggerTwice"});
    Definition("Mover",
               {"Constructor = AnimPath_Constructor", "Destructor = AnimPath_Destructor", "Update = AnimPath_Update",
                "Collision = AnimPath_Collision", "PhysicalModel = SPHERE 1", "Mass = 1", "VisualModel = Props\\Twin\\",
                "StringVal0 = Paths\\Loop.lws", "StringVal1 = Convoy", "StringVal2 = AnimPathCallbacks_Pickup_Init",
                "StringVal3 = AnimPathCallbacks_Pickup_Shutdown", "StringVal4 = AnimPathCallbacks_Pickup_Update",
                "StringVal5 = AnimPathCallbacks_Pickup_Collision", "StringVal6 = AnimPathCallbacks_Pickup_Reset",
                "FPVal0 = 6", "FPVal3 = 1", "FPVal4 = " + std::to_string(kPathMoney), "BoolVal12 = TRUE",
                "BoolVal15 = TRUE"});
    // Bells: hit by player 1 faster than 5, each hit tells every bell of its
    // group ("Bell" joined with the group "_Crowd"); StringVal7 names a
    // callback nobody registers (the tests put theirs in).
    Definition("Bell",
               {"Constructor = PhysicsUtils_HitModeObject_Constructor",
                "Destructor = PhysicsUtils_HitModeObject_Destructor", "Update = PhysicsUtils_HitModeObject_Update",
                "PhysicalModel = NOCOLLISION", "VisualModel = Props\\Twin\\", "StringVal0 = Bell", "StringVal1 = Bell",
                "StringVal2 = Bell_Crowd", "StringVal7 = Bell_Heard", "StringVal8 = Ding",
                "FPVal0 = " + std::to_string(kBellThreshold), "FPVal1 = 0.25", "FPVal7 = 2", "S32Val0 = 1",
                "U32Val0 = 1", "BoolVal1 = TRUE"});
    const std::vector<std::string> hitMode = {
        "Constructor = PhysicsUtils_HitModeObject_Constructor", "Destructor = PhysicsUtils_HitModeObject_Destructor",
        "Update = PhysicsUtils_HitModeObject_Update", "VisualModel = Props\\Twin\\", "FPVal0 = 1"};
    // The target rides the route; a hit puts it into its second hit, which
    // it does not play: it goes, and comes back after a second.
    Definition("Target", with(hitMode, {"PhysicalModel = SPHERE 1", "StringVal1 = Target",
                                        "StringVal6 = Paths\\Loop.lws", "FPVal8 = -1", "BoolVal10 = TRUE"}));
    // The lamp shows only near player 0's kart; a hit records player 1 in
    // animation 0 and switches to animation 1 when animation 0 ends.
    Definition("Lamp", with(hitMode, {"PhysicalModel = NOCOLLISION", "StringVal1 = Lamp", "U32Val3 = 1",
                                      "BoolVal3 = TRUE", "BoolVal12 = TRUE"}));
    // The chime tells the bells at the end of the update after its hit.
    Definition("Chime", with(hitMode, {"PhysicalModel = NOCOLLISION", "StringVal1 = Chime", "StringVal2 = Bell_Crowd",
                                       "BoolVal1 = TRUE", "BoolVal2 = TRUE"}));
}

class WorldObjects : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        UseSet(nullptr);
        WriteData();
    }
    void TearDown() override
    {
        GameMode_SetCurrent(GameMode_TimeTrial);
        PickupObject_SetAmmoHook(nullptr);
        GameRun::TearDown();
    }

public:
    // `body` runs in a race of one human kart on the level, the game's
    // physics world up as the game start leaves it.
    static void InRace(std::function<void(AppState*)> body)
    {
        GameRun::InGame([&body] {
            Game_StartPhysics();
            karttest::FakeSceneServices scenes;
            scenes.scenes["Karts\\Demo.lws"] = DemoKart::PointScene();
            scenes.models = {"KartBody.lwo", "KartTyre.lwo"}; // a kart that cannot be seen is not raced
            Vi_Init();
            Game_ClearData();
            Game_LoadGameData();
            FrontEnd_ClearPlayerSetups();
            FrontEnd_ResetPlayerSetups();
            FrontEnd_SetLevelFile(kLevel, 0);
            FrontEnd_SetLevelFile("NONE", 1);
            FrontEnd_SetPlayerAi(0, 0);
            FrontEnd_SetPlayerVehicle(kKart, 0);
            GameMode_SetCurrent(GameMode_SingleRace);
            Game_SetMaxVehicles(PLAYER_MAX);
            Game_SetVehicleCount(1);
            Game_SetLocalPlayerCount(1);
            Game_SetLapCount(3);
            AppState* state = Race_CreateProcess();
            Race_Init(state);
            if (Player_GetCount() == 1 && Truck_Get(Player_Get(0)->kart) != nullptr) {
                VhWorld* world = Race_GetPhysicsWorld();
                VhBody* floor = VhBody_CreateMeshUnscaled("Ground", world, 0.0f, kVhMeshModeTriangles);
                const GrV3d origin{0, 0, 0};
                VhWorld_AddBody(world, floor, &origin, nullptr, nullptr);
                VhPick_AddBody(floor);
                Put({kAway.x, kAway.y, kAway.z});
                body(state);
            } else {
                ADD_FAILURE() << "no kart";
            }
            Race_Shutdown(state);
            Vi_Shutdown();
            Game_StopPhysics();
        });
    }

    static Object* Kart() { return Player_Get(0)->kart; }
    static TruckRecord* KartRecord() { return Truck_Get(Kart()); }
    static void Put(GrV3d at)
    {
        const GrV3d forward{0, 0, 1}, up{0, 1, 0};
        VhBody* body = VhRaycastVehicle_GetChassisBody(KartRecord()->vehicle);
        VhBody_SetPose(body, &at, &up, &forward);
        VhBody_ZeroVelocity(body);
        VhBody_SetActive(body, 1); // a kart at rest may have gone to sleep
    }
    static void Frames(AppState* state, int n)
    {
        for (int i = 0; i < n; ++i) Race_Update(state, kFrame);
    }
    // The kart drives onto the object (the step reports the overlap) and
    // stays there for `frames`.
    static void Visit(AppState* state, const Object* object, int frames = 2)
    {
        GrV3d at{};
        Object_GetTransform(const_cast<Object*>(object), &at, nullptr, nullptr);
        Put({at.x, 0.6f, at.z});
        Frames(state, frames);
    }
    static void Leave(AppState* state, int frames = 2)
    {
        Put(kAway);
        Frames(state, frames);
    }
    static float Money() { return Player_GetMoney(Player_Get(0)); }
};

struct Found {
    uint32_t hash;
    std::vector<Object*> objects;
};

int32_t Collect(void* entry, void* data)
{
    auto* object = static_cast<Object*>(entry);
    auto* found = static_cast<Found*>(data);
    if (String_Hash(object->name, 0, 1) == found->hash) found->objects.push_back(object);
    return 0;
}

// The level objects made from definition `type`, in the pool's order.
std::vector<Object*> Objects(const char* type)
{
    Found found{String_Hash(type, 0, 1), {}};
    List_ForEach(static_cast<ObjectList*>(Race_GetLevelObjects()), Collect, &found);
    return found.objects;
}

// The level object standing (on the ground plane) at `at`.
Object* At(const char* type, float x, float z)
{
    for (Object* o : Objects(type)) {
        const PickupRecord* r = PickupObject_Get(o);
        GrV3d p{};
        if (r != nullptr)
            p = r->position;
        else
            Object_GetTransform(o, &p, nullptr, nullptr);
        if (std::fabs(p.x - x) < 0.5f && std::fabs(p.z - z) < 0.5f) return o;
    }
    return nullptr;
}

bool Hidden(const Object* o) { return o->frame != nullptr && (o->frame->flags & kFrameFlagSubtreeHidden) != 0; }

// ---- Pickups -----------------------------------------------------------------------

// A kart on a pickup is awarded its kind (1: money) and amount; the spinning
// pickup hides at once and shows again after its respawn time (2 s), or
// never with a respawn time of 0. A kart on a hidden pickup gets nothing.
TEST_F(WorldObjects, APickupAwardsAndComesBackAfterItsRespawnTimeOrNeverWithZero)
{
    InRace([](AppState* state) {
        struct Case {
            const char* type;
            float x, z;
            bool returns;
        };
        // A pickup without a spin and without an animation has nothing to
        // play out: it hides at its next update.
        const Case kCases[] = {{"Pickup", 10, 0, true}, {"Pickup0", 20, 0, false}, {"PickupStill", 20, 12, true}};
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.type);
            Object* pickup = At(c.type, c.x, c.z);
            ASSERT_NE(pickup, nullptr);
            PickupRecord* r = PickupObject_Get(pickup);
            ASSERT_EQ(r->state, PickupState_Idle);
            EXPECT_EQ(PickupObject_GetAmount(pickup), kPickupMoney);
            const float before = Money();
            Visit(state, pickup);
            EXPECT_FLOAT_EQ(Money(), before + static_cast<float>(kPickupMoney));
            EXPECT_EQ(r->state, PickupState_Waiting);
            EXPECT_TRUE(Hidden(pickup));
            Leave(state);
            Visit(state, pickup); // hidden: nothing
            EXPECT_FLOAT_EQ(Money(), before + static_cast<float>(kPickupMoney));
            Leave(state);
            // 8 frames have gone by since the collection.
            Frames(state, static_cast<int>((kRespawn - 0.1f) / kFrame) - 8);
            EXPECT_EQ(r->state, PickupState_Waiting) << "0.1 s before the respawn time";
            Frames(state, static_cast<int>(0.2f / kFrame));
            EXPECT_EQ(r->state, c.returns ? PickupState_Idle : PickupState_Waiting) << "0.1 s after it";
            EXPECT_EQ(Hidden(pickup), !c.returns);
            Frames(state, static_cast<int>(3.0f / kFrame));
            EXPECT_EQ(Hidden(pickup), !c.returns) << "3 s later";
        }
    });
}

// Collectables (kinds 6-9) count towards the level's totals as the level
// loads: two stars of kind 7 make the second family's total 0 two, the
// path pickups (kind 1) count nothing. A star collected counts and scores.
TEST_F(WorldObjects, CollectablesCountTowardsTheLevelsTotals)
{
    InRace([](AppState* state) {
        EXPECT_EQ(Game_GetGatherTotalAt(0), 2);
        EXPECT_EQ(Game_GetGatherTotalAt(1), 0);
        EXPECT_EQ(Game_GetGatherTotal(), 0);
        TruckRecord* t = KartRecord();
        const int32_t before = t->itemCounters[1];
        const float score = t->score;
        Visit(state, At("Star", -30, 10));
        EXPECT_EQ(t->itemCounters[1], before + 1);
        EXPECT_FLOAT_EQ(t->score, score + 50.0f);
    });
}

// A pickup with its own animation plays animation 1 (one second) out when
// collected, then hides until its respawn time has gone by.
TEST_F(WorldObjects, APickupWithItsOwnAnimationPlaysItOutBeforeItHides)
{
    InRace([](AppState* state) {
        Object* pickup = At("PickupShow", 30, 12);
        ASSERT_NE(pickup, nullptr);
        ASSERT_NE(pickup->anim, nullptr);
        const PickupRecord* r = PickupObject_Get(pickup);
        EXPECT_EQ(r->spinner, 0u);
        EXPECT_EQ(Anim_GetCurrentIndex(pickup->anim), 0u);
        Visit(state, pickup, 1);
        Leave(state, 1);
        EXPECT_EQ(r->state, PickupState_Collected);
        EXPECT_EQ(Anim_GetCurrentIndex(pickup->anim), 1u);
        EXPECT_FALSE(Hidden(pickup));
        Frames(state, static_cast<int>(0.9f / kFrame));
        EXPECT_EQ(r->state, PickupState_Collected) << "0.9 s into animation 1";
        Frames(state, static_cast<int>(0.2f / kFrame));
        EXPECT_EQ(r->state, PickupState_Waiting) << "animation 1 has ended";
        EXPECT_TRUE(Hidden(pickup));
        Frames(state, static_cast<int>((kRespawn + 0.1f) / kFrame));
        EXPECT_EQ(r->state, PickupState_Idle);
        EXPECT_EQ(Anim_GetCurrentIndex(pickup->anim), 0u) << "back to animation 0";
    });
}

// The spinner turns at 2 rad/s and hops from 10.0 falling 29.754 a second:
// top 10^2 / (2 x 29.754) = 1.68 after 0.336 s, back down after 0.672 s
// (a little later and higher in frame steps).
TEST_F(WorldObjects, AnIdlePickupSpinsAndHopsToThePhysicsOfItsNumbers)
{
    InRace([](AppState* state) {
        Object* pickup = At("Pickup", 10, 0);
        ASSERT_NE(pickup, nullptr);
        const PickupRecord* r = PickupObject_Get(pickup);
        float top = 0.0f, topTime = 0.0f, landed = -1.0f;
        for (int i = 1; i <= 60; ++i) {
            Frames(state, 1);
            GrV3d p{};
            Object_GetTransform(pickup, &p, nullptr, nullptr);
            const float h = p.y - r->position.y, t = static_cast<float>(i) * kFrame;
            if (h > top) {
                top = h;
                topTime = t;
            }
            if (i > 2 && landed < 0.0f && h <= 0.0f) landed = t;
        }
        // Stepped by the frame time, the height may overshoot the smooth
        // curve's by up to one step's rise (speed x frame time).
        const float v = kPickupHopSpeed, g = kPickupHopGravity;
        EXPECT_GE(top, v * v / (2.0f * g));
        EXPECT_LE(top, v * v / (2.0f * g) + v * kFrame);
        EXPECT_NEAR(topTime, v / g, 2.0f * kFrame);
        EXPECT_GE(landed, 2.0f * v / g);
        EXPECT_LE(landed, 2.0f * v / g + 4.0f * kFrame);
        EXPECT_NEAR(r->spinAngle, 2.0f * 60.0f * kFrame, 1e-3f);
    });
}

// The kind awarded by a pickup of negative kind: the held power-up, else 3
// + rand() % 3, or 3 + rand() % 2 when rand() % (vehicles - position) is 0.
// A kart at or past the last place (divisor 0 or less) draws as divisor 1.
TEST(PickupKind, ChosenAtCollectionWithinTheKindsTheRulesAllow)
{
    struct Case {
        int32_t type, held, vehicles, position;
        std::set<int32_t> allowed;
        const char* what;
    };
    const Case kCases[] = {
        {7, 4, 8, 0, {7}, "a kind of its own"},
        {-1, 4, 8, 0, {4}, "the held power-up"},
        {-1, 0, 8, 0, {3, 4, 5}, "random, leader of eight"},
        {-1, 0, 8, 7, {3, 4}, "the last of eight: divisor 1"},
        {-1, 0, 8, 8, {3, 4}, "divisor 0"},
        {-1, 0, 2, 9, {3, 4}, "negative divisor"},
    };
    std::srand(7);
    for (const Case& c : kCases) {
        std::set<int32_t> seen;
        for (int i = 0; i < 300; ++i) seen.insert(PickupObject_ChooseKind(c.type, c.held, c.vehicles, c.position));
        EXPECT_EQ(seen, c.allowed) << c.what;
    }
}

// Ammunition: a kart with a slot for the pickup takes the amount there and
// is awarded nothing; the second pickup of the definition, a clone of the
// first, reaches the slot with the same name.
TEST_F(WorldObjects, AmmunitionPickupsReachTheKartsSlotAlsoFromClones)
{
    struct Taken {
        const Object* pickup;
        std::string name;
        int32_t amount;
    };
    static std::vector<Taken> taken;
    taken.clear();
    InRace([](AppState* state) {
        // In place of the race's own hook (the karts' weapon slots).
        PickupObject_SetAmmoHook([](Object*, const Object* pickup, int32_t amount) -> int32_t {
            taken.push_back({pickup, pickup->name, amount});
            return 1;
        });
        Object* first = At("Pickup", 10, 0);
        Object* clone = At("Pickup", 10, 12);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(clone, nullptr);
        ASSERT_NE(first, clone);
        const float before = Money();
        Visit(state, clone);
        Leave(state);
        Visit(state, first);
        ASSERT_EQ(taken.size(), 2u);
        EXPECT_EQ(taken[0].pickup, clone);
        EXPECT_EQ(taken[1].pickup, first);
        for (const Taken& t : taken) {
            EXPECT_EQ(t.name, "Pickup") << "the name a slot is keyed by, the clone's too";
            EXPECT_EQ(t.amount, static_cast<int32_t>(kPickupMoney));
        }
        EXPECT_FLOAT_EQ(Money(), before);
        EXPECT_TRUE(Hidden(clone));
    });
}

// A pickup told to go removes itself at its update: the pool loses it and
// the rest of the frame runs on (the sanitisers watch the record).
TEST_F(WorldObjects, APickupRemovedDestroysItselfSafelyInItsUpdate)
{
    InRace([](AppState* state) {
        auto* pool = static_cast<ObjectList*>(Race_GetLevelObjects());
        const uint32_t count = List_GetCount(pool);
        Object* pickup = At("Pickup0", 20, 0);
        ASSERT_NE(pickup, nullptr);
        PickupObject_Remove(pickup);
        Frames(state, 2);
        EXPECT_EQ(List_GetCount(pool), count - 1);
        EXPECT_EQ(At("Pickup0", 20, 0), nullptr);
        const float before = Money();
        Visit(state, At("Pickup", 10, 0));
        EXPECT_FLOAT_EQ(Money(), before + static_cast<float>(kPickupMoney)) << "the others still work";
    });
}

// A pickup a player throws out falls until it touches a ground patch; there
// it comes to rest 1.0 above the ground found below it, held still out of
// the collision groups the karts drive in, and is collectable again.
TEST_F(WorldObjects, ADroppedPickupLandsOnTheGroundAndWaitsThere)
{
    InRace([](AppState* state) {
        Object* drop = Objects("Drop").at(0);
        PickupRecord* r = PickupObject_Get(drop);
        ASSERT_NE(r, nullptr);
        PickupObject_StartDropping(drop);
        EXPECT_EQ(r->state, PickupState_Dropping);
        int frames = 0;
        while (r->state == PickupState_Dropping && frames < 240) {
            Frames(state, 1);
            ++frames;
        }
        ASSERT_EQ(r->state, PickupState_Idle) << "landed after " << frames << " frames";
        EXPECT_NEAR(r->position.y, kSlabTop + 1.0f, 0.05f);
        EXPECT_NEAR(r->position.x, kDrop.x, 0.05f);
        EXPECT_NEAR(r->position.z, kDrop.z, 0.05f);
        EXPECT_EQ(drop->collisionGroup, 32u);
        EXPECT_TRUE(VhBody_IsFixed(drop->body));
        Frames(state, 30);
        GrV3d at{};
        Object_GetTransform(drop, &at, nullptr, nullptr);
        EXPECT_NEAR(at.y, kSlabTop + 1.0f, 0.05f) << "it stays where it landed";
    });
}

// ---- Speed-up pads, triggers and the gate --------------------------------------------

// The first entry only starts the pad's animation 1; an entry once it has
// run for startUseTime adds one second of boost. Animation 1 (one
// second) ends back in animation 0, and the next entry starts it again.
TEST_F(WorldObjects, ASpeedPadBoostsOnTheSecondEntry)
{
    InRace([](AppState* state) {
        Object* pad = At("Pad", -10, 0);
        ASSERT_NE(pad, nullptr);
        ASSERT_NE(pad->anim, nullptr) << "the set is the pad's visual";
        const SpeedUpRecord* r = SpeedUp_Get(pad);
        ASSERT_NE(r, nullptr);
        TruckRecord* t = KartRecord();
        Visit(state, pad, 1);
        EXPECT_EQ(Anim_GetCurrentIndex(pad->anim), 1u);
        EXPECT_FLOAT_EQ(t->boostLength, 0.0f) << "the first entry only starts the pad";
        Leave(state, 1);
        Visit(state, pad, 1); // within startUseTime: nothing
        EXPECT_FLOAT_EQ(t->boostLength, 0.0f);
        Leave(state, static_cast<int>(kStartUse / kFrame));
        EXPECT_EQ(Anim_GetCurrentIndex(pad->anim), 1u);
        Visit(state, pad, 1);
        EXPECT_GT(t->boostLength, 1.0f - 3.0f * kFrame) << "the second entry boosts";
        Leave(state, static_cast<int>(0.5f / kFrame));
        EXPECT_EQ(Anim_GetCurrentIndex(pad->anim), 0u) << "animation 1 (one second) has ended";
        const float boost = t->boostLength;
        Visit(state, pad, 1);
        EXPECT_EQ(Anim_GetCurrentIndex(pad->anim), 1u);
        EXPECT_LE(t->boostLength, boost);
    });
}

// Four entries into each trigger: limit 0 fires on each, -1 too (rand() % 1
// is 0), 2 on the first two; a kart no faster than the floor never fires.
// Each firing shows state 1, then 2 while the kart stays, 3 and 0 after it
// leaves. The gate follows the trigger of limit 2: it plays its second-long
// swing and is rewound when the trigger is armed again.
TEST_F(WorldObjects, TriggersFireWithinTheirLimitsAndTheGatePlaysAndRewinds)
{
    InRace([](AppState* state) {
        struct Case {
            const char* type;
            float z;
            int fired;
        };
        const Case kCases[] = {
            {"TriggerAlways", 20, 4}, {"TriggerRandom", 30, 4}, {"TriggerTwice", 40, 2}, {"TriggerSlow", 50, 0}};
        for (const Case& c : kCases) {
            Object* trigger = At(c.type, 0, c.z);
            ASSERT_NE(trigger, nullptr) << c.type;
            int fired = 0;
            for (int entry = 0; entry < 4; ++entry) {
                Put({0.0f, 0.6f, c.z});
                Frames(state, 1);
                if (Trigger_GetState(trigger) == TriggerState_Fired) ++fired;
                Frames(state, 2);
                EXPECT_EQ(Trigger_GetState(trigger), fired > entry ? TriggerState_Held : TriggerState_Armed)
                    << c.type << " entry " << entry;
                Put(kAway);
                Frames(state, 1);
                EXPECT_EQ(Trigger_GetState(trigger), TriggerState_Released) << c.type;
                Frames(state, 2);
                EXPECT_EQ(Trigger_GetState(trigger), TriggerState_Armed) << c.type;
            }
            EXPECT_EQ(fired, c.fired) << c.type;
        }
        EXPECT_EQ(Trigger_GetState(At("Pad", -10, 0)), 0u) << "not a trigger";
        Frames(state, 90); // the gate's swings play out

        Object* gate = Objects("Gate").at(0);
        Object* twice = At("TriggerTwice", 0, 40);
        ASSERT_NE(gate->scene, nullptr);
        const TriggerableAnimRecord* g = TriggerableAnim_Get(gate);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->state, TriggerableAnimState_Waiting) << "the trigger has fired all it may";
        Trigger_Reset(twice);
        Put({0.0f, 0.6f, 40.0f});
        Frames(state, 3);
        EXPECT_EQ(g->trigger, twice);
        EXPECT_EQ(g->state, TriggerableAnimState_Playing);
        EXPECT_GT(Lws_GetTime(gate->scene), 0.0f);
        Frames(state, static_cast<int>(1.0f / kFrame));
        EXPECT_EQ(g->state, TriggerableAnimState_Done) << "the swing has ended";
        const float end = Lws_GetTime(gate->scene);
        EXPECT_GT(end, 0.9f);
        Frames(state, 30);
        EXPECT_EQ(Lws_GetTime(gate->scene), end) << "held while the kart stays";
        Leave(state, 4);
        EXPECT_EQ(g->state, TriggerableAnimState_Waiting);
        EXPECT_EQ(Lws_GetTime(gate->scene), 0.0f) << "rewound";
    });
}

// ---- Path objects ---------------------------------------------------------------------

// A contact between the first shapes of two bodies, delivered as the
// physics step delivers it.
void Contact(VhBody* first, VhBody* second, const GrV3d& point, const GrV3d& normal)
{
    phContactPoint contact;
    contact.position = phVector4(point.x, point.y, point.z);
    contact.normal = phVector4(normal.x, normal.y, normal.z);
    contact.valid = 1;
    phContactRecord record(first->body->getShapes()[0], second->body->getShapes()[0], contact);
    phCollisionEvent event(&record);
    ObjectCollision_OnContact(&event);
}

const AnimPathData* PathData(const Object* o) { return static_cast<const AnimPathData*>(o->userData); }

// The three movers follow the route ("Route" of their path scene going 10
// along x in 2 s): each stays within its follow distance of its route
// point, and they have moved on along x. The race's kart is their target:
// its contact at a closing speed of 2.1 knocks a mover off, 1.9 does not;
// either contact collects the mover's pickup (money 3) once.
TEST_F(WorldObjects, PathObjectsFollowTheirRouteAndAreKnockedOffAboveClosingSpeedTwo)
{
    InRace([](AppState* state) {
        const std::vector<Object*> movers = Objects("Mover");
        ASSERT_EQ(movers.size(), 3u);
        ASSERT_EQ(AnimPath_GetSettings()->targets[0], Kart()) << "the race's karts are the targets";
        std::vector<GrV3d> start;
        for (Object* m : movers) {
            ASSERT_TRUE(AnimPath_IsAnimPath(m));
            ASSERT_NE(PathData(m)->routeFrame, nullptr);
            ASSERT_NE(m->anim, nullptr);
            EXPECT_EQ(AnimPathPickup_GetKind(m), 1);
            EXPECT_EQ(AnimPathPickup_GetAmount(m), static_cast<int32_t>(kPathMoney));
            GrV3d p{};
            VhBody_GetPosition(m->body, &p);
            start.push_back(p);
        }
        Frames(state, static_cast<int>(0.8f / kFrame));
        for (size_t i = 0; i < movers.size(); ++i) {
            GrV3d body{}, route{};
            VhBody_GetPosition(movers[i]->body, &body);
            Frame_GetWorldPosition(PathData(movers[i])->routeFrame, &route);
            EXPECT_LT(std::hypot(route.x - body.x, route.z - body.z), PathData(movers[i])->followDistance)
                << "mover " << i;
            EXPECT_GT(body.x - start[i].x, 1.0f) << "mover " << i << " moves along the route";
            EXPECT_NE(PathData(movers[i])->flags & kAnimPathFollowing, 0u);
        }

        VhBody* chassis = VhRaycastVehicle_GetChassisBody(KartRecord()->vehicle);
        struct Case {
            float speed;
            bool knocked;
        };
        const Case kCases[] = {{1.9f, false}, {2.1f, true}};
        for (size_t i = 0; i < 2; ++i) {
            Object* m = movers[i];
            const float before = Money();
            GrV3d at{};
            VhBody_GetPosition(m->body, &at);
            const GrV3d still{0, 0, 0}, closing{kCases[i].speed, 0, 0};
            VhBody_SetLinearVelocity(m->body, &still);
            VhBody_SetAngularVelocity(m->body, &still);
            VhBody_SetLinearVelocity(chassis, &closing);
            VhBody_SetAngularVelocity(chassis, &still);
            Contact(chassis, m->body, at, {1, 0, 0});
            EXPECT_EQ((PathData(m)->flags & kAnimPathKnockedOff) != 0, kCases[i].knocked) << kCases[i].speed;
            EXPECT_FLOAT_EQ(Money(), before + static_cast<float>(kPathMoney)) << kCases[i].speed;
            EXPECT_EQ(Anim_GetCurrentIndex(m->anim), 1u);
            Contact(chassis, m->body, at, {1, 0, 0});
            EXPECT_FLOAT_EQ(Money(), before + static_cast<float>(kPathMoney)) << "collected once";
        }
        Put(kAway);
        Frames(state, 30);
        EXPECT_NE(PathData(movers[1])->flags & kAnimPathKnockedOff, 0u) << "off until a reset";
    });
}

// ---- Restart ---------------------------------------------------------------------------

// After a pickup is collected, the pad started, a trigger spent, the gate
// played and a mover knocked off, a restart puts every one of them back.
TEST_F(WorldObjects, ARestartResetsEveryType)
{
    InRace([](AppState* state) {
        Object* pickup = At("Pickup0", 20, 0);
        Object* pad = At("Pad", -10, 0);
        Object* twice = At("TriggerTwice", 0, 40);
        Object* gate = Objects("Gate").at(0);
        Object* mover = Objects("Mover").at(0);
        Visit(state, pickup);
        Leave(state);
        for (int i = 0; i < 2; ++i) {
            Visit(state, twice, 3);
            Leave(state, 3);
        }
        Visit(state, twice, 20);
        const AnimPathData* d = PathData(mover);
        VhBody* chassis = VhRaycastVehicle_GetChassisBody(KartRecord()->vehicle);
        GrV3d at{};
        VhBody_GetPosition(mover->body, &at);
        const GrV3d still{0, 0, 0}, closing{3, 0, 0};
        VhBody_SetLinearVelocity(mover->body, &still);
        VhBody_SetLinearVelocity(chassis, &closing);
        Contact(chassis, mover->body, at, {1, 0, 0});
        ASSERT_NE(d->flags & kAnimPathKnockedOff, 0u);
        ASSERT_EQ(Anim_GetCurrentIndex(mover->anim), 1u);
        Leave(state);
        Visit(state, pad, 1);
        Leave(state, 1);
        ASSERT_EQ(PickupObject_Get(pickup)->state, PickupState_Waiting);
        ASSERT_EQ(Anim_GetCurrentIndex(pad->anim), 1u);
        ASSERT_EQ(Trigger_Get(twice)->timesFired, 2);
        ASSERT_NE(TriggerableAnim_Get(gate)->state, TriggerableAnimState_Waiting);

        Race_Restart();
        EXPECT_EQ(PickupObject_Get(pickup)->state, PickupState_Idle);
        EXPECT_FALSE(Hidden(pickup));
        EXPECT_EQ(Anim_GetCurrentIndex(pad->anim), 0u);
        EXPECT_EQ(SpeedUp_Get(pad)->timer, 0.0f);
        EXPECT_EQ(Trigger_Get(twice)->timesFired, 0);
        EXPECT_EQ(Trigger_GetState(twice), TriggerState_Armed);
        EXPECT_EQ(TriggerableAnim_Get(gate)->state, TriggerableAnimState_Waiting);
        EXPECT_EQ(Lws_GetTime(gate->scene), 0.0f);
        // Path objects reset at the start of their next cycle.
        Frames(state, 2);
        EXPECT_EQ(d->flags & kAnimPathKnockedOff, 0u);
        EXPECT_NE(d->flags & kAnimPathFollowing, 0u);
        EXPECT_EQ(Anim_GetCurrentIndex(mover->anim), 0u) << "its pickup is back";
        // The trigger fires its two times again.
        Visit(state, twice, 1);
        EXPECT_EQ(Trigger_GetState(twice), TriggerState_Fired);
    });
}

// ---- Hit-mode objects ------------------------------------------------------------------

namespace bells {

std::vector<Object*> heard;

int32_t Heard(void* object, void*, uintptr_t)
{
    heard.push_back(static_cast<Object*>(object));
    return 0;
}

// The bells, each with the test's callback for messages.
std::vector<Object*> Listening()
{
    std::vector<Object*> list = Objects("Bell");
    for (Object* b : list)
        if (HitModeRecord* r = PhysicsUtils_HitModeObject_Get(b)) r->callback = Heard;
    heard.clear();
    return list;
}

size_t Count(const Object* o) { return static_cast<size_t>(std::count(heard.begin(), heard.end(), o)); }

} // namespace bells

// The bells' address joins StringVal1 with their group's name; the queries
// answer for them and give 0 for other objects; a kart too slow, or of a
// player outside the mask, changes nothing.
TEST_F(WorldObjects, HitModeObjectsTakeOnlyHitsAboveTheirThresholdFromTheirPlayers)
{
    InRace([](AppState*) {
        const std::vector<Object*> list = bells::Listening();
        ASSERT_EQ(list.size(), static_cast<size_t>(kBells));
        ASSERT_EQ(PhysicsUtils_HitModeObject_GetManager()->objectCount, kHitModeObjects);
        Object* bell = list[0];
        EXPECT_EQ(PhysicsUtils_HitModeObject_GetAddress(bell), String_Hash("Bell_Crowd", 1, 1));
        EXPECT_EQ(PhysicsUtils_HitModeObject_GetNameHash(bell), String_Hash("Bell", 1, 1));
        EXPECT_EQ(PhysicsUtils_HitModeObject_GetMessageHash(bell, 0), String_Hash("Ding", 1, 1));
        EXPECT_EQ(PhysicsUtils_HitModeObject_GetMessageHash(bell, 2), 0u);
        EXPECT_FLOAT_EQ(PhysicsUtils_HitModeObject_GetTuning(bell, 0), 0.25f);
        EXPECT_FLOAT_EQ(PhysicsUtils_HitModeObject_GetTuning(bell, 5), 0.0f);
        Object* pickup = At("Pickup", 10, 0);
        EXPECT_EQ(PhysicsUtils_HitModeObject_GetAddress(pickup), 0u);
        EXPECT_EQ(PhysicsUtils_HitModeObject_HitByKart(pickup, 100.0f, 1, 1), 0);
        EXPECT_NE(PhysicsUtils_HitModeObject_TestStateBits(bell, HitState_Armed), 0u);

        struct Case {
            float speed;
            int32_t player;
            uint32_t mask;
            int32_t taken;
            const char* what;
        };
        const Case kCases[] = {
            {kBellThreshold, 1, 1, 0, "no faster than the threshold"},
            {10.0f, 2, 2, 0, "a player outside the mask"},
            {10.0f, 1, 1, 1, "player 1 above the threshold"},
        };
        for (const Case& c : kCases) {
            EXPECT_EQ(PhysicsUtils_HitModeObject_HitByKart(bell, c.speed, c.player, c.mask), c.taken) << c.what;
            EXPECT_EQ(PhysicsUtils_HitModeObject_GetManager()->messageCount, c.taken ? 1u : 0u) << c.what;
        }
    });
}

// A hit bell tells the group: the message reaches each bell once, whatever
// the frames that follow; the same message posted again while queued
// changes nothing. A bell destroyed before it saw the message neither
// keeps it queued nor stops the others from seeing it once.
TEST_F(WorldObjects, AMessageReachesEachHitModeObjectOnce)
{
    InRace([](AppState* state) {
        std::vector<Object*> list = bells::Listening();
        ASSERT_EQ(list.size(), static_cast<size_t>(kBells));
        HitModeManager* manager = PhysicsUtils_HitModeObject_GetManager();
        ASSERT_EQ(PhysicsUtils_HitModeObject_HitByKart(list[0], 10.0f, 1, 1), 1);
        ASSERT_EQ(PhysicsUtils_HitModeObject_HitByKart(list[1], 10.0f, 1, 1), 1);
        EXPECT_EQ(manager->messageCount, 1u) << "posted again while queued";
        Frames(state, 5);
        for (Object* b : list) EXPECT_EQ(bells::Count(b), 1u);
        EXPECT_EQ(manager->messageCount, 0u);
        for (Object* b : list) EXPECT_EQ(PhysicsUtils_HitModeObject_TestStateBits(b, HitState_Armed), 0u);

        Race_Restart();
        for (Object* b : list)
            EXPECT_NE(PhysicsUtils_HitModeObject_TestStateBits(b, HitState_Armed), 0u) << "re-armed by the restart";
        bells::heard.clear();
        ASSERT_EQ(PhysicsUtils_HitModeObject_HitByKart(list[2], 10.0f, 1, 1), 1);
        Object_Destroy(list[1]);
        EXPECT_EQ(manager->objectCount, kHitModeObjects - 1);
        Frames(state, 5);
        EXPECT_EQ(bells::Count(list[0]), 1u);
        EXPECT_EQ(bells::Count(list[2]), 1u);
        EXPECT_EQ(bells::heard.size(), 2u);
        EXPECT_EQ(manager->messageCount, 0u);
    });
}

// Without "Configs\HitModeObject.cfg" the clip values are the numbers
// 100, 400, 17 and 2500 as they are; read from the file, every distance but
// the vertical one is squared.
TEST_F(WorldObjects, HitModeClipDistancesDefaultUnsquaredAndAreSquaredWhenRead)
{
    InRace([](AppState*) {
        const HitModeManager* m = PhysicsUtils_HitModeObject_GetManager();
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->unclippedSq, 100.0f);
        EXPECT_FLOAT_EQ(m->clippedSq, 400.0f);
        EXPECT_FLOAT_EQ(m->vertical, 17.0f);
        EXPECT_FLOAT_EQ(m->visualSq, 2500.0f);
        Compile("Configs\\HitModeObject.cfg", "HitModeObject\n    objectUnclippedDist = 10\n"
                                              "    objectClippedDist = 20\n    objectVerticalClippedDist = 3\n");
        PhysicsUtils_HitModeObject_ReadConfig();
        EXPECT_FLOAT_EQ(m->unclippedSq, 100.0f);
        EXPECT_FLOAT_EQ(m->clippedSq, 400.0f);
        EXPECT_FLOAT_EQ(m->vertical, 3.0f);
        EXPECT_FLOAT_EQ(m->visualSq, 2500.0f) << "absent: the default";
    });
}

HitModeRecord* HitMode(const char* type) { return PhysicsUtils_HitModeObject_Get(Objects(type).at(0)); }

GrV3d WorldPosition(Frame* f)
{
    GrV3d p{};
    Frame_GetWorldPosition(f, &p);
    return p;
}

// The target rides its route ("Route" going 10 along x in 2 s) while armed.
// A hit (its second-hit mode, which it does not play) disarms and hides it
// where it is; a second later it is armed and shown again, riding on.
TEST_F(WorldObjects, AHitModeObjectRidesItsRouteAndComesBackAfterItsRearmDelay)
{
    InRace([](AppState* state) {
        Object* target = Objects("Target").at(0);
        HitModeRecord* r = HitMode("Target");
        ASSERT_NE(r->routeFrame, nullptr);
        Frames(state, 30);
        GrV3d at{};
        Object_GetTransform(target, &at, nullptr, nullptr);
        const GrV3d route = WorldPosition(r->routeFrame);
        EXPECT_GT(at.x, 1.0f) << "it has moved along the route";
        EXPECT_NEAR(at.x, route.x, 5.0f * kFrame + 1e-3f) << "a frame behind the route at most";

        ASSERT_EQ(PhysicsUtils_HitModeObject_HitByKart(target, 10.0f, 1, 1), 1);
        EXPECT_EQ(r->state & HitState_Armed, 0u);
        EXPECT_TRUE(Hidden(target));
        Object_GetTransform(target, &at, nullptr, nullptr);
        Frames(state, 30);
        GrV3d still{};
        Object_GetTransform(target, &still, nullptr, nullptr);
        EXPECT_FLOAT_EQ(still.x, at.x) << "disarmed, it stays";
        EXPECT_EQ(r->state & HitState_Armed, 0u) << "half a second after the hit";
        Frames(state, 36);
        EXPECT_NE(r->state & HitState_Armed, 0u) << "a second after the hit";
        EXPECT_FALSE(Hidden(target));
        Frames(state, 10);
        Object_GetTransform(target, &at, nullptr, nullptr);
        EXPECT_NEAR(at.x, WorldPosition(r->routeFrame).x, 5.0f * kFrame + 1e-3f) << "riding again";
    });
}

// The lamp clips by the distance to player 0's kart (defaults: within
// sqrt(100) active, beyond sqrt(400) clipped): clipped it is disarmed,
// near again re-armed. A hit records player 1 (animation 0 is in its
// mask) and, when animation 0 ends, switches to animation 1.
TEST_F(WorldObjects, AHitModeObjectClipsByPlayerZerosKartAndSwitchesAnimationAfterAHit)
{
    InRace([](AppState* state) {
        Object* lamp = Objects("Lamp").at(0);
        HitModeRecord* r = HitMode("Lamp");
        ASSERT_NE(lamp->anim, nullptr);
        struct Case {
            float distance;
            bool clipped;
        };
        const Case kCases[] = {{30.0f, true}, {3.0f, false}, {25.0f, true}, {3.0f, false}};
        for (const Case& c : kCases) {
            Put({-60.0f + c.distance, 0.6f, 60.0f});
            Frames(state, 2);
            EXPECT_EQ((r->state & HitState_Clipped) != 0, c.clipped) << c.distance;
            EXPECT_EQ((r->state & HitState_Armed) != 0, !c.clipped) << c.distance;
        }
        ASSERT_EQ(PhysicsUtils_HitModeObject_HitByKart(lamp, 10.0f, 1, 1), 1);
        EXPECT_NE(r->state & HitState_HitByPlayer1, 0u);
        EXPECT_NE(r->state & HitState_SwitchAnimation, 0u);
        EXPECT_EQ(Anim_GetCurrentIndex(lamp->anim), 0u);
        Frames(state, static_cast<int>(1.1f / kFrame));
        EXPECT_EQ(Anim_GetCurrentIndex(lamp->anim), 1u) << "switched when animation 0 ended";
        EXPECT_EQ(r->state & (HitState_SwitchAnimation | HitState_Hit | HitState_HitByPlayer1), 0u);
        EXPECT_NE(r->state & HitState_AnimationEnded, 0u);
    });
}

// The chime defers its messages to the end of its next update; then each
// bell hears it once.
TEST_F(WorldObjects, DeferredMessagesGoAtTheEndOfTheNextUpdate)
{
    InRace([](AppState* state) {
        std::vector<Object*> list = bells::Listening();
        HitModeManager* manager = PhysicsUtils_HitModeObject_GetManager();
        ASSERT_EQ(PhysicsUtils_HitModeObject_HitByKart(Objects("Chime").at(0), 10.0f, 1, 1), 1);
        EXPECT_EQ(manager->messageCount, 0u);
        Frames(state, 1);
        EXPECT_EQ(manager->messageCount + bells::heard.size() > 0, true) << "sent in the next update";
        Frames(state, 3);
        for (Object* b : list) EXPECT_EQ(bells::Count(b), 1u);
        EXPECT_EQ(manager->messageCount, 0u);
    });
}

// A watched kart within an armed body-less bell's radius (FPVal7 = 2) is
// told through its Collision callback, with the bell as the other object;
// further away it is not.
TEST_F(WorldObjects, AWatchedKartOverlappingABodylessObjectIsToldOfIt)
{
    static std::vector<Object*> touched;
    touched.clear();
    InRace([](AppState* state) {
        Object* kart = Kart();
        const ObjectCallback own = kart->collision;
        // The ground's contacts come with no other object.
        kart->collision = [](void*, void* other, uintptr_t) -> int32_t {
            if (other != nullptr) touched.push_back(static_cast<Object*>(other));
            return 0;
        };
        Object* bell = Objects("Bell").at(0);
        GrV3d at{};
        Object_GetTransform(bell, &at, nullptr, nullptr);
        // The bells stand 4 apart along x.
        Put({at.x, 0.6f, at.z + 5.0f});
        Frames(state, 2);
        EXPECT_TRUE(touched.empty()) << "5 away";
        Put({at.x, 0.6f, at.z + 1.0f});
        Frames(state, 2);
        kart->collision = own;
        ASSERT_FALSE(touched.empty());
        EXPECT_EQ(std::count(touched.begin(), touched.end(), bell), static_cast<long>(touched.size()))
            << "only the bell it stands at";
    });
}

// The kart's own collision hands a hit-mode object it overlaps the hit:
// a kart standing at a bell leaves it armed, one running past it faster
// than the bell's threshold (in miles per hour) sets it off, and the bell
// tells its group.
TEST_F(WorldObjects, AKartRunningIntoABellSetsItOffAboveItsThreshold)
{
    InRace([](AppState* state) {
        const std::vector<Object*> list = bells::Listening();
        ASSERT_FALSE(list.empty());
        Object* bell = list[0];
        GrV3d at{};
        Object_GetTransform(bell, &at, nullptr, nullptr);
        Put({at.x, 0.6f, at.z + 1.0f});
        Frames(state, 3);
        EXPECT_NE(PhysicsUtils_HitModeObject_TestStateBits(bell, HitState_Armed), 0u) << "a kart at rest";
        EXPECT_TRUE(bells::heard.empty());
        // 10 m/s towards the bell from 3 behind it: through its radius.
        Put({at.x, 0.6f, at.z - 3.0f});
        const GrV3d velocity{0.0f, 0.0f, 10.0f};
        VhBody_SetLinearVelocity(VhRaycastVehicle_GetChassisBody(KartRecord()->vehicle), &velocity);
        Frames(state, 30);
        EXPECT_GT(std::fabs(KartRecord()->speed), kBellThreshold);
        EXPECT_EQ(PhysicsUtils_HitModeObject_TestStateBits(bell, HitState_Armed), 0u) << "set off";
        for (Object* b : list) EXPECT_EQ(bells::Count(b), 1u) << "the group hears it once";
    });
}

} // namespace
