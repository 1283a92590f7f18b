// Weapons over the game-object library in a stepped physics world: the
// weapon data with its turbo speeds, the machine gun's hits and tracers,
// mines that wait out their 20 seconds or go off under a kart, and missiles
// that hug the ground and hit a kart ahead. The kart and the effects are
// stood in for by the services the race gives the weapons.
#include <cmath>

#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/graphics/linebuffer.h"
#include "game/common/gamedata.h"
#include "game/race/weapons/weapon.h"
#include "tests/engine/objects/objects_fixture.h"

namespace {

using namespace objectstest;

constexpr float kStep = 0.02f;

struct Damage {
    Object* kart;
    float amount;
    GrV3d point;
};

// What the stand-in kart and effects saw.
struct Seen {
    WeaponShot shot{};
    std::vector<Object*> karts;
    std::vector<Damage> damage;
    std::vector<GrV3d> explosions, sparks;
    LineBuffer* lines = nullptr;
    ObjectList* pool = nullptr;
};
Seen* g_seen = nullptr;

bool IsKart(const Object* o)
{
    for (Object* k : g_seen->karts)
        if (k == o) return true;
    return false;
}

const WeaponServices kServices = {
    [](Object*, WeaponShot* shot) -> int32_t {
        *shot = g_seen->shot;
        return 1;
    },
    [](const Object* o) -> int32_t { return IsKart(o) ? 1 : 0; },
    [](const Object*) -> int32_t { return 1; },
    [](Object* kart, float amount, const GrV3d* point) {
        g_seen->damage.push_back({kart, amount, *point});
    },
    [](Object*, const GrV3d* point) { g_seen->sparks.push_back(*point); },
    [](const GrV3d* at, const GrV3d*, const GrV3d*) { g_seen->explosions.push_back(*at); },
    [](const char*) -> Sprite3d* { return nullptr; },
    []() { return g_seen->lines; },
    []() { return g_seen->pool; },
};

class WeaponTest : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        ObjectCollision_RegisterListeners();
        g_seen = &seen;
        seen.lines = LineBuffer_Create(8, 0);
        seen.pool = Object_CreateWorldSlot();
        Weapon_SetServices(&kServices);
        Weapon_RegisterCallbacks();
        // Karts are hit by what touches them: a weapon hands over its damage.
        recorder.actions["Collision"] = [](const Call& c) {
            auto* kart = static_cast<Object*>(c.subject);
            auto* other = static_cast<Object*>(c.pointer);
            if (!IsKart(kart) || !other) return;
            const float amount = Weapon_IsMissile(other) ? Weapon_GetMissileDamage(other) : Weapon_GetMineDamage(other);
            if (amount > 0) g_seen->damage.push_back({kart, amount, {}});
        };
    }
    void TearDown() override
    {
        Object_DestroyAll(seen.pool);
        Weapon_FreeData();
        Weapon_SetServices(nullptr);
        LineBuffer_Destroy(seen.lines);
        g_seen = nullptr;
        ObjectsTest::TearDown();
    }

    void PutWeaponsData(const std::string& body)
    {
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo(kWeaponsDataPath, "WeaponsData\n" + body, "DATA", &error)) << error;
        ASSERT_EQ(Weapon_LoadData(), 1);
    }
    // A fixed ball kart (radius 1) at `at` facing +z, told of hits.
    Object* Kart(const std::string& name, const GrV3d& at)
    {
        Object* k = Make(name, {"PhysicalModel = SPHERE 1", "Mass = 0", "Collision = Test_Collision"});
        EXPECT_NE(k, nullptr);
        Object_SetTransform(k, &at, nullptr, nullptr);
        Object_AddToWorld(k, kObjectAddAll);
        seen.karts.push_back(k);
        return k;
    }
    // A flat floor, top at y = 0, in the world and the pick list.
    void Floor()
    {
        VhBody* floor = Ground("Floor", {0, -1, 0}, {400, 2, 400});
        ASSERT_NE(floor, nullptr);
        VhPick_AddBody(floor);
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            Object_UpdateAll(seen.pool, kStep);
            VhWorld_Step(world, kStep);
        }
    }
    std::vector<Object*> Weapons()
    {
        std::vector<Object*> out;
        List_ForEach(
            seen.pool,
            [](void* e, void* o) {
                static_cast<std::vector<Object*>*>(o)->push_back(static_cast<Object*>(e));
                return 0;
            },
            &out);
        return out;
    }
    static GrV3d Where(Object* o)
    {
        GrV3d p;
        Object_GetTransform(o, &p, nullptr, nullptr);
        return p;
    }

    Seen seen;
};

// The weapon data: tuning by level, turbo speeds over the engine class, and
// zeros with nothing loaded when the file is missing.
TEST_F(WeaponTest, WeaponDataGivesTurboAndShieldTuning)
{
    EXPECT_EQ(Weapon_LoadData(), 0);
    EXPECT_EQ(Weapon_GetData()->loaded, 0u);
    EXPECT_EQ(Weapon_GetData()->mine.body, nullptr);
    EXPECT_EQ(Weapon_GetTurboDuration(1), 0.0f);

    std::string error;
    ASSERT_TRUE(
        Cfb_CompileTo("Configs\\GameData.cfg", "GameData\n    Unlocking\n        EngineCount = 3\n", "DATA", &error));
    Game_LoadGameData();
    PutWeaponsData("    Turbo\n        Level0Duration = 1.5\n        Level1Speed = 20\n        Level2Speed = 35\n"
                   "        DefaultSpeed = 5\n    Shield\n        Level2Duration = 8\n");
    EXPECT_EQ(Weapon_GetTurboDuration(0), 1.5f);
    EXPECT_EQ(Weapon_GetTurboDuration(3), 0.0f);
    EXPECT_EQ(Weapon_GetShieldDuration(2), 8.0f);
    EXPECT_EQ(Weapon_GetShieldDuration(0), 0.0f);
    struct Case {
        int32_t engineClass, level;
        float speed;
    } cases[] = {{2, 1, 220}, {0, 1, 20}, {1, 2, 135}, {2, 0, 200}, {1, -1, 105}};
    for (const Case& c : cases) {
        Game_SetEngineClass(c.engineClass);
        if (c.level < 0)
            EXPECT_EQ(Weapon_GetDefaultTurboSpeed(), c.speed) << "class " << c.engineClass;
        else
            EXPECT_EQ(Weapon_GetTurboSpeed(c.level), c.speed) << "class " << c.engineClass << " level " << c.level;
    }
    // Models' bodies: spheres of 1.3, 1.0 and 1.3.
    const WeaponData* data = Weapon_GetData();
    ASSERT_TRUE(data->mine.body && data->missile.body && data->homingMissile.body);
    GrV3d low, high;
    VhBody_GetBounds(data->missile.body, &low, &high);
    EXPECT_NEAR(high.x - low.x, 2.0f, 0.05f);
    VhBody_GetBounds(data->mine.body, &low, &high);
    EXPECT_NEAR(high.x - low.x, 2.6f, 0.05f);
}

// The machine gun hits at once: a kart target is hit 2 short of its centre
// toward the shooter and 1 up, and damaged; another target is hit at the
// kart's aim point; no target hits nothing. The tracer starts at the hit (or
// the muzzle) and runs from the shooter along the aim for 25 x (1 + r).
TEST_F(WeaponTest, MachineGunHitsAtOnce)
{
    PutWeaponsData("");
    Object* shooter = Kart("Shooter", {0, 1, 0});
    Object* victim = Kart("Victim", {0, 1, 10});
    Object* crate = Make("Crate", {"PhysicalModel = SPHERE 1", "Mass = 0"});
    ASSERT_TRUE(shooter && victim && crate);
    struct Case {
        const char* what;
        Object* target;
        bool damaged;
        GrV3d start; // of the tracer
        GrV3d direction;
    } cases[] = {
        {"kart", victim, true, {0, 2, 8}, {0, 0.124035f, 0.992278f}}, // (0, 1, 8) normalised
        {"not a kart", crate, false, {3, 1, 5}, {0.514496f, 0, 0.857493f}},
        {"no target", nullptr, false, {0, 1.5f, 2}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        seen.damage.clear();
        seen.sparks.clear();
        LineBuffer_Clear(seen.lines);
        seen.shot = {};
        seen.shot.launchOffset = {0, 0.5f, 2};
        seen.shot.damage = 12;
        seen.shot.target = c.target;
        seen.shot.aimPoint = {3, 1, 5};
        Callback_Find("MachineGun_Fire")(shooter, nullptr, 0);
        ASSERT_EQ(seen.damage.size(), c.damaged ? 1u : 0u) << c.what;
        if (c.damaged) {
            EXPECT_EQ(seen.damage[0].kart, victim);
            EXPECT_EQ(seen.damage[0].amount, 12.0f);
        }
        EXPECT_EQ(seen.sparks.size(), c.target ? 1u : 0u) << c.what;
        ASSERT_EQ(seen.lines->depthCount, 2u) << c.what;
        const GrIm3DVertex* v = seen.lines->depthVertices;
        EXPECT_NEAR(v[0].objVertex.x, c.start.x, 1e-4f) << c.what;
        EXPECT_NEAR(v[0].objVertex.y, c.start.y, 1e-4f) << c.what;
        EXPECT_NEAR(v[0].objVertex.z, c.start.z, 1e-4f) << c.what;
        // The far end lies on the ray from the shooter, 0 to 50 along it.
        const GrV3d end = {v[1].objVertex.x, v[1].objVertex.y - 1, v[1].objVertex.z};
        const float along = Maths_Vec3Dot(&end, &c.direction);
        EXPECT_GE(along, 0.0f) << c.what;
        EXPECT_LT(along, 50.0f) << c.what;
        GrV3d off;
        Maths_Vec3Scale(&off, &c.direction, along);
        Maths_Vec3Sub(&off, &end, &off);
        EXPECT_LT(Maths_Vec3Length(&off), 1e-3f) << c.what;
    }
}

// A mine drops 100 down to the ground and sits 1.5 above it (where it was
// dropped over no ground); untouched it goes off 20 s after it was laid, a
// kart driving onto it sets it off at once and takes its damage.
TEST_F(WeaponTest, MinesWaitTwentySecondsOrGoOffUnderAKart)
{
    PutWeaponsData("");
    Object* layer = Kart("Layer", {0, 1, 0});
    seen.shot.launchOffset = {0, 0, -4};
    seen.shot.damage = 30;

    // Over no ground.
    Callback_Find("Mine_Fire")(layer, nullptr, 0);
    ASSERT_EQ(Weapons().size(), 1u);
    Object* floating = Weapons()[0];
    EXPECT_TRUE(Weapon_IsMine(floating));
    EXPECT_FALSE(Weapon_IsMissile(floating));
    EXPECT_EQ(Weapon_GetMineDamage(floating), 30.0f);
    const GrV3d dropped = Where(floating);
    EXPECT_NEAR(dropped.y, 1.0f, 1e-4f);
    EXPECT_NEAR(dropped.z, -4.0f, 1e-4f);
    Object_Destroy(floating);

    Floor();
    Callback_Find("Mine_Fire")(layer, nullptr, 0);
    ASSERT_EQ(Weapons().size(), 1u);
    Object* mine = Weapons()[0];
    EXPECT_NEAR(Where(mine).y, 1.5f, 1e-3f);
    Frames(995); // 19.9 s
    EXPECT_TRUE(seen.explosions.empty());
    EXPECT_EQ(Weapons().size(), 1u);
    Frames(7); // 20.04 s: armed time over, then the blast
    ASSERT_EQ(seen.explosions.size(), 1u);
    EXPECT_NEAR(seen.explosions[0].z, -4.0f, 1e-3f);
    EXPECT_TRUE(Weapons().empty());
    EXPECT_TRUE(seen.damage.empty()) << "nobody touched it";

    // A kart dropped onto a fresh mine.
    Callback_Find("Mine_Fire")(layer, nullptr, 0);
    Object* victim =
        Make("Victim", {"PhysicalModel = SPHERE 1", "Mass = 1", "Active = TRUE", "Collision = Test_Collision"});
    seen.karts.push_back(victim);
    const GrV3d above = {0, 5, -4};
    Object_SetTransform(victim, &above, nullptr, nullptr);
    Object_AddToWorld(victim, kObjectAddAll);
    seen.explosions.clear();
    Frames(60);
    ASSERT_EQ(seen.explosions.size(), 1u);
    ASSERT_FALSE(seen.damage.empty());
    EXPECT_EQ(seen.damage[0].kart, victim);
    EXPECT_EQ(seen.damage[0].amount, 30.0f);
    EXPECT_TRUE(Weapons().empty());
}

// A missile flies along the kart's forward direction at the slot's speed,
// 1.5 above the ground; it passes through its own kart, hits a kart 20 ahead
// well within its 3 s and explodes there; over no ground it flies level and
// expires after 3 s.
TEST_F(WeaponTest, MissilesHugTheGroundAndHitAKartAhead)
{
    PutWeaponsData("");
    Floor();
    Object* shooter = Kart("Shooter", {0, 1, 0});
    Object* victim = Kart("Victim", {0, 1, 20});
    seen.shot.launchOffset = {0, 0.5f, 1.5f}; // overlapping the shooter
    seen.shot.speed = 30;
    seen.shot.damage = 40;
    Callback_Find("Missile_Fire")(shooter, nullptr, 0);
    ASSERT_EQ(Weapons().size(), 1u);
    Object* missile = Weapons()[0];
    EXPECT_TRUE(Weapon_IsMissile(missile));
    EXPECT_EQ(Weapon_GetMissileDamage(missile), 40.0f);
    Frames(5);
    EXPECT_NEAR(Where(missile).y, 1.5f, 1e-3f);
    EXPECT_NEAR(Where(missile).z, 1.5f + 5 * kStep * 30, 1e-3f);
    int frames = 5;
    while (!Weapons().empty() && frames < 150) {
        Frames(1);
        ++frames;
    }
    EXPECT_LT(frames, 150) << "gone within 3 s";
    ASSERT_FALSE(seen.damage.empty());
    for (const Damage& d : seen.damage) {
        EXPECT_EQ(d.kart, victim) << "never its own kart";
        EXPECT_EQ(d.amount, 40.0f);
    }
    ASSERT_EQ(seen.explosions.size(), 1u);
    EXPECT_NEAR(seen.explosions[0].z, 18.0f, 1.0f);
}

TEST_F(WeaponTest, MissilesOverNoGroundFlyLevelAndExpire)
{
    PutWeaponsData("");
    Object* shooter = Kart("Shooter", {0, 50, 0});
    seen.shot.launchOffset = {0, 0, 3};
    seen.shot.speed = 10;
    Callback_Find("Missile_Fire")(shooter, nullptr, 0);
    ASSERT_EQ(Weapons().size(), 1u);
    Object* missile = Weapons()[0];
    Frames(50);
    const GrV3d at = Where(missile);
    EXPECT_NEAR(at.y, 50.0f, 1e-3f);
    EXPECT_NEAR(at.z, 3 + 50 * kStep * 10, 1e-3f);
    Frames(103); // 3 s, then the blast
    EXPECT_TRUE(Weapons().empty());
    ASSERT_EQ(seen.explosions.size(), 1u);
    // 150 frames of flight (151 when the float count of 3 s falls short).
    EXPECT_GE(seen.explosions[0].z, 3 + 150 * kStep * 10 - 1e-3f);
    EXPECT_LE(seen.explosions[0].z, 3 + 151 * kStep * 10 + 1e-3f);
}

// Without weapon data, or without a pool to live in, nothing is made.
TEST_F(WeaponTest, FireFunctionsWithoutDataMakeNothing)
{
    Object* kart = Kart("Kart", {0, 1, 0});
    for (const char* name : {"Mine_Fire", "Missile_Fire"}) {
        Callback_Find(name)(kart, nullptr, 0);
        EXPECT_TRUE(Weapons().empty()) << name;
    }
}

// The sweep moves in five equal steps, each placed and tested: free space
// goes on, a touch (within the collision tolerance) stops there and pushes
// a movable body with 100, an overlap reports the pair and ends 0.1 further
// along the way.
TEST_F(WeaponTest, SweepStopsAtTouchesAndOverlaps)
{
    struct Case {
        const char* what;
        float wallZ; // 0: no wall
        bool movable;
        float endZ;
        uint32_t kind; // of the slider's Collision calls, 0 none
    } cases[] = {
        {"free", 0, false, 10, 0},
        // Radii 0.5 + 1: at z = 4 the gap is 0.05.
        {"touch", 5.55f, false, 4, kObjectEventContact},
        {"touch and push", 5.55f, true, 4, kObjectEventContact},
        // At z = 6 the bodies overlap by 0.5.
        {"overlap", 7, false, 6.1f, kObjectEventPair},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = std::to_string(n++);
        Object* slider = Make("Slider" + id, {"PhysicalModel = SPHERE 0.5", "Mass = 1", "Collision = Test_Collision"});
        ASSERT_NE(slider, nullptr);
        const GrV3d start = {0, 5, 0};
        Object_SetTransform(slider, &start, nullptr, nullptr);
        Object_AddToWorld(slider, kObjectAddAll);
        VhBody_SetFixed(slider->body, 1);
        Object* wall = nullptr;
        if (c.wallZ != 0) {
            wall = Make("Wall" + id, {"PhysicalModel = SPHERE 1", c.movable ? "Mass = 1" : "Mass = 0",
                                      c.movable ? "Active = TRUE" : "Active = FALSE"});
            ASSERT_NE(wall, nullptr);
            const GrV3d at = {0, 5, c.wallZ};
            Object_SetTransform(wall, &at, nullptr, nullptr);
            Object_AddToWorld(wall, kObjectAddAll);
        }
        recorder.calls.clear();
        const GrV3d target = {0, 5, 10};
        Weapon_Sweep(slider, &target);
        const GrV3d end = Where(slider);
        EXPECT_NEAR(end.z, c.endZ, 1e-3f) << c.what;
        EXPECT_NEAR(end.y, 5, 1e-4f) << c.what;
        const std::vector<Call> calls = recorder.Of("Collision", slider);
        EXPECT_EQ(calls.empty(), c.kind == 0) << c.what;
        for (const Call& call : calls) {
            EXPECT_EQ(call.kind, c.kind) << c.what;
            EXPECT_EQ(call.pointer, wall) << c.what;
        }
        if (c.movable) {
            GrV3d v;
            VhBody_GetLinearVelocity(wall->body, &v);
            EXPECT_GT(v.z, 10.0f) << c.what << ": pushed away";
        }
        // Destruction waits for the end of the events' scope, which the
        // next pool update closes.
        Object_Destroy(slider);
        Object_Destroy(wall);
        Object_UpdateAll(seen.pool, 0.0f);
    }
}

} // namespace
