// A kart's weapon figure fires projectiles from its "ProjType" triggers:
// over the projectile module with generated projectile files and a weapon
// file, a kart record without a vehicle holding the launcher.
#include <cstdio>
#include <string>

#include "engine/graphics/frame.h"
#include "game/race/karts/truck.h"
#include "game/race/weapons/weapon.h"
#include "tests/engine/objects/projectile_fixture.h"

namespace {

using namespace projectiletest;

class KartProjectiles : public ProjectileTest {
protected:
    void TearDown() override
    {
        // The kart frees its launcher, which needs the definitions.
        if (kart) Object_Destroy(kart);
        ProjectileTest::TearDown();
    }

    Object* kart = nullptr;
};

// With one word the launcher's current group and item fire, with two the
// named group's current item, with three the named item of the named group
// (names in any case); other triggers fire nothing. The projectile starts
// at the trigger frame and carries the kart's launcher id.
TEST_F(KartProjectiles, ProjTypeTriggersFireTheGroupAndItemTheyName)
{
    NoGravity();
    const std::vector<std::string> mode = {"velocity = 10"};
    PutProjectiles({{"Ball", 4, "STRAIGHT", {}, {{"Slow", mode}}, {}},
                    {"Spike", 4, "STRAIGHT", {}, {{"Slow", mode}}, {}},
                    {"Dart", 4, "STRAIGHT", {}, {{"Slow", mode}}, {}}});
    Compile("Configs\\Club.cfg", "projectileGroups\n"
                                 "    Main\n"
                                 "        Balls\n"
                                 "            projectileName = Ball\n"
                                 "            FiringDelay = 0\n"
                                 "            Selectable = TRUE\n"
                                 "        Spikes\n"
                                 "            projectileName = Spike\n"
                                 "            FiringDelay = 0\n"
                                 "            Selectable = TRUE\n"
                                 "    Side\n"
                                 "        Darts\n"
                                 "            projectileName = Dart\n"
                                 "            FiringDelay = 0\n"
                                 "            Selectable = TRUE\n");
    ObjectDef def;
    Object_InitDef(&def);
    std::snprintf(def.name, sizeof def.name, "Kart");
    std::snprintf(def.physicalModel, sizeof def.physicalModel, "SPHERE 1");
    def.constructor = Truck_Construct;
    def.destructor = Truck_Destruct;
    kart = Object_CreateFromDef(pool, &def);
    TruckRecord* t = Truck_Get(kart);
    ASSERT_NE(t, nullptr);
    t->weapons.launcher = Projectile_LoadFile("Configs\\Club.cfg", nullptr);
    ASSERT_NE(t->weapons.launcher, nullptr);
    Projectile_ResetLauncher(t->weapons.launcher);
    t->weapons.launcherId = 77;

    struct Case {
        const char* text;
        const char* fired; // entry name of the projectile, or null
    } cases[] = {
        {"ProjType", "Ball"},
        {"projtype,Side", "Dart"},
        {"PROJTYPE,Main,Spikes", "Spike"},
        {"ProjType,Main,Balls,extra,words,beyond", "Ball"},
        {"ProjTypes", nullptr},
        {"Sound,Main", nullptr},
        {"ProjType,NoSuchGroup", nullptr},
    };
    float x = 0.0f;
    for (const Case& c : cases) {
        // Each from a place of its own (a projectile launched into another
        // one would go off at once).
        x += 5.0f;
        Frame* hand = FrameAt({x, 2, 1});
        Object* shot = Weapon_FireFromTrigger(kart, c.text, hand);
        if (!c.fired) {
            EXPECT_EQ(shot, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(shot, nullptr) << c.text;
        const ProjectileObject* d = Projectile_GetData(shot);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->def->entry->nameHash, String_Hash(c.fired, 1, 1)) << c.text;
        EXPECT_EQ(Projectile_GetLauncherId(shot), 77u) << c.text;
        ExpectNear(Position(shot), {x, 2, 1}, 1e-4f, c.text);
    }
    // A kart without a launcher fires nothing.
    ProjectileLauncher* held = t->weapons.launcher;
    t->weapons.launcher = nullptr;
    EXPECT_EQ(Weapon_FireFromTrigger(kart, "ProjType", FrameAt({x + 5.0f, 2, 1})), nullptr);
    t->weapons.launcher = held;
}

} // namespace
