// Projectiles: the projectile list and weapon files read into launchers with
// shared definitions and pools, the refusals of firing, and the flight of
// each kind measured against positions worked out by hand.
#include "tests/engine/objects/projectile_fixture.h"

namespace {

using namespace projectiletest;

ProjectileSpec Straight(const std::string& name, uint32_t n, std::vector<std::string> mode,
                        std::vector<std::string> data = {})
{
    return {name, n, "STRAIGHT", std::move(data), {{"Fast", std::move(mode)}}, {}};
}

// ---- Loading -----------------------------------------------------------------------------

// Every key of the list, the projectile file and the weapon file lands where
// it belongs: entries, kinds, flags, limits, mode blocks in radians (absolute
// where so read), items with their defaults, ammunition defaults and fire
// modes by name; one definition serves two launchers.
TEST_F(ProjectileTest, FilesLoadIntoLaunchersWithSharedDefinitions)
{
    PutProjectiles({
        {"Lob",
         2,
         "THROW",
         {"expireTimeLimit = 4", "ignoreFiringBodyTimeLimit = 0.5", "ignoreCollisionTimeLimit = 0.25",
          "fireFromVelTimeLimit = 0.1", "RBOrientate = TRUE", "explodeOnDetection = YES", "NoFrameOrientate = FALSE"},
         {{"High", {"launchAngleChange = -90,180", "velocity = 12", "velocityDuration = 0.5"}},
          {"Low", {"launchAngleChange = 36,-18", "velocity = 6"}}},
         {}},
        Straight("Shell", 3,
                 {"velocity = 30", "maxAutoAngleChange = -10,20", "minRandomRange = 1,-2", "maxRandomRange = 3,4",
                  "randomRangeMultiply = -0.5,2"}),
        {"Seeker",
         1,
         "HOMING",
         {},
         {{"Chase",
           {"velocity = 15", "velocityChangePerSecond = 5", "maxVelocityChange = -10", "changeDirSpeed = -90,45",
            "changeDirSpeedChangePerSecond = -9,18", "changeDirSpeedMaxChange = 36,-72"}}},
         {}},
        {"Odd", 1, "BOUNCE", {}, {}, {}},
    });
    ASSERT_EQ(Projectile_GetFileCount(), 4u);
    EXPECT_EQ(Projectile_GetFileEntry(1)->numInWorld, 3u);
    EXPECT_STREQ(Projectile_GetFileEntry(1)->fileName, "Configs\\Projectiles\\Shell.cfg");

    ProjectileLauncher* a = Launcher(
        {
            {"Guns",
             "Single",
             {"projectileName = Shell", "AmmoResourceName = Shells", "Purpose = attack", "Selectable = TRUE",
              "FPVal0 = 1.5", "FPVal3 = -2"}},
            {"Guns", "Burst", {"projectileName = shell", "AmmoResourceName = Shells", "FiringDelay = 0.25"}},
            {"Guns", "Ghost", {"projectileName = Nothing"}},
            {"Guns", "Blank", {"Purpose = none"}},
            {"Lobs", "Far", {"projectileName = Lob", "fireModeName = low", "AmmoResourceName = Bombs"}},
            {"Lobs", "Near", {"projectileName = Lob", "fireModeName = sideways"}},
            {"Lobs", "Homer", {"projectileName = Seeker"}},
            {"Lobs", "Weird", {"projectileName = Odd"}},
        },
        {{"Shells", 7}, {"Bombs", 2}, {"Unused", 9}}, "Weapons::Name0");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->groupCount, 2u);
    ProjectileGroup* guns = Projectile_FindGroup(a, String_Hash("GUNS", 1, 1));
    ProjectileGroup* lobs = Projectile_FindGroup(a, String_Hash("Lobs", 1, 1));
    ASSERT_TRUE(guns && lobs);
    EXPECT_EQ(guns->itemCount, 2u) << "items naming no projectile are skipped";
    EXPECT_EQ(lobs->itemCount, 4u);

    ProjectileItem* single = Projectile_FindItem(guns, String_Hash("Single", 1, 1));
    ProjectileItem* burst = Projectile_FindItem(guns, String_Hash("Burst", 1, 1));
    ASSERT_TRUE(single && burst);
    EXPECT_EQ(single->firingDelay, 1.0f);
    EXPECT_EQ(burst->firingDelay, 0.25f);
    EXPECT_EQ(single->def, burst->def);
    EXPECT_EQ(single->ammoSlot, burst->ammoSlot);
    EXPECT_EQ(Projectile_GetItemAmmo(a, single)->count, 7);
    EXPECT_EQ(single->purposeHash, String_Hash("ATTACK", 1, 1));
    EXPECT_TRUE(single->flags & kProjectileItemSelectable);
    EXPECT_FALSE(burst->flags & kProjectileItemSelectable);
    EXPECT_EQ(single->fpVal[0], 1.5f);
    EXPECT_EQ(single->fpVal[3], -2.0f);
    EXPECT_EQ(a->ammoCount, 2u) << "ammunition defaults name no new entries";

    const ProjectileDef* shell = single->def;
    EXPECT_EQ(shell->type, kProjectileStraight);
    EXPECT_EQ(shell->objectCount, 3u);
    const ProjectileStraightData& s = shell->modes[0].straight;
    EXPECT_EQ(s.velocity, 30.0f);
    EXPECT_FLOAT_EQ(s.maxAutoAngleChange[0], Deg(10));
    EXPECT_FLOAT_EQ(s.maxAutoAngleChange[1], Deg(20));
    EXPECT_FLOAT_EQ(s.minRandomRange[1], Deg(2));
    EXPECT_FLOAT_EQ(s.maxRandomRange[0], Deg(3));
    EXPECT_FLOAT_EQ(s.randomRangeMultiply[0], 0.5f);
    EXPECT_FLOAT_EQ(s.randomRangeMultiply[1], 2.0f);

    ProjectileItem* far = Projectile_FindItem(lobs, String_Hash("Far", 1, 1));
    ProjectileItem* nearItem = Projectile_FindItem(lobs, String_Hash("Near", 1, 1));
    const ProjectileDef* lob = far->def;
    EXPECT_EQ(lob->type, kProjectileThrow);
    EXPECT_EQ(lob->flags, uint32_t(kProjectileRBOrientate | kProjectileExplodeOnDetection));
    EXPECT_EQ(lob->expireTimeLimit, 4.0f);
    EXPECT_EQ(lob->ignoreFiringBodyTimeLimit, 0.5f);
    EXPECT_EQ(lob->ignoreCollisionTimeLimit, 0.25f);
    EXPECT_EQ(lob->fireFromVelTimeLimit, 0.1f);
    ASSERT_EQ(lob->modeCount, 2u);
    EXPECT_EQ(far->fireMode, 1u);
    EXPECT_EQ(nearItem->fireMode, 0u) << "an unknown mode name gives mode 0";
    EXPECT_FLOAT_EQ(lob->modes[0].throwing.launchAngleChange[0], -kPi / 2);
    EXPECT_FLOAT_EQ(lob->modes[0].throwing.launchAngleChange[1], kPi);
    EXPECT_FLOAT_EQ(lob->modes[1].throwing.launchAngleChange[1], -kPi / 10);
    EXPECT_EQ(lob->modes[0].throwing.velocityDuration, 0.5f);
    EXPECT_EQ(Projectile_GetItemAmmo(a, far)->count, 2);
    EXPECT_EQ(Projectile_GetItemAmmo(a, nearItem), nullptr);

    const ProjectileHomingData& h = Projectile_FindItem(lobs, String_Hash("Homer", 1, 1))->def->modes[0].homing;
    EXPECT_EQ(h.speed, 15.0f);
    EXPECT_EQ(h.maxVelocityChange, 10.0f);
    EXPECT_FLOAT_EQ(h.changeDirSpeed[0], kPi / 2);
    EXPECT_FLOAT_EQ(h.turnSpeed[1], kPi / 4);
    EXPECT_FLOAT_EQ(h.changeDirSpeedChangePerSecond[0], -kPi / 20) << "the rate keeps its sign";
    EXPECT_FLOAT_EQ(h.changeDirSpeedMaxChange[1], 2 * kPi / 5);
    EXPECT_EQ(Projectile_FindItem(lobs, String_Hash("Weird", 1, 1))->def->type, kProjectileUnknown);

    // A second launcher shares the definitions and their objects.
    ProjectileLauncher* b = Launcher({{"G", "I", {"projectileName = Shell"}}}, {}, "", "Configs\\Other.cfg");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->groups[0].items[0].def, shell);
    EXPECT_EQ(shell->refCount, 3u);
    const uint32_t objects = 3 + 2 + 1 + 1;
    EXPECT_EQ(List_GetCount(Projectile_GetPool()), objects);
    Free(a);
    EXPECT_EQ(shell->refCount, 1u);
    EXPECT_EQ(List_GetCount(Projectile_GetPool()), 3u) << "the last reference destroys a definition's objects";
    EXPECT_EQ(Projectile_GetFileEntry(0)->def, nullptr);
    Free(b);
    EXPECT_EQ(List_GetCount(Projectile_GetPool()), 0u);
}

// What cannot be read is refused or left at its default, never half-built.
TEST_F(ProjectileTest, MissingFilesAreRefused)
{
    EXPECT_EQ(Projectile_LoadDefs("configs\\projectiles\\projectileDefs.cfg"), 0);
    EXPECT_EQ(Projectile_LoadFile("Configs\\Weapon.cfg", nullptr), nullptr) << "no projectile list yet";
    PutProjectiles({Straight("Shell", 1, {"velocity = 1"}), {"Gone", 2, "THROW", {}, {}, {}}});
    EXPECT_EQ(Projectile_LoadDefs("configs\\projectiles\\projectileDefs.cfg"), 0) << "a second list";
    EXPECT_EQ(Projectile_LoadFile("Configs\\Missing.cfg", nullptr), nullptr);
    std::filesystem::remove(Root() / "DATA" / Cfb_CachePath(FileOf("Gone")));

    ProjectileLauncher* l = Launcher({{"G", "A", {"projectileName = Gone"}}, {"G", "B", {"projectileName = Shell"}}});
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->groups[0].itemCount, 1u) << "an item whose projectile file is missing is skipped";
    EXPECT_EQ(l->groups[0].items[0].def->entry, Projectile_GetFileEntry(0));
    // A projectile file without fire modes gives one zeroed mode.
    EXPECT_EQ(l->groups[0].items[0].def->modeCount, 1u);
}

// Idle projectiles wait out of the world, parked far away in the idle
// group; each fire takes an idle one.
TEST_F(ProjectileTest, PoolsHoldNumInWorldIdleObjects)
{
    PutProjectiles({Straight("Shell", 3, {"velocity = 10"})});
    ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = Shell", "FiringDelay = 0"}}});
    ASSERT_NE(l, nullptr);
    const ProjectileDef* def = l->groups[0].items[0].def;
    ASSERT_EQ(def->objectCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        Object* o = def->objects[i];
        EXPECT_FALSE(InFlight(o));
        EXPECT_EQ(Frame_GetParent(o->frame), nullptr);
        EXPECT_V3_NEAR(Position(o), (GrV3d{-999999.0f, -999999.0f, -999999.0f}), 1.0f);
        EXPECT_EQ(o->body->body->getShapes()[0]->collisionGroup, kProjectileIdleGroup);
    }
    Object* first = Shoot(l, {0, 5, 0});
    Object* second = Shoot(l, {0, 5, 0});
    EXPECT_EQ(first, def->objects[0]);
    EXPECT_EQ(second, def->objects[1]);
    EXPECT_EQ(Frame_GetParent(first->frame), Object_GetRootFrame());
    EXPECT_V3_NEAR(Position(first), (GrV3d{0, 5, 0}), 1e-5f);
}

// ---- Firing --------------------------------------------------------------------------------

// Fire refuses a shot before the item's delay has passed, with its
// ammunition spent and with every object in flight; a refusal uses nothing.
TEST_F(ProjectileTest, FireRefusals)
{
    PutProjectiles({Straight("Shell", 3, {"velocity = 10"})});
    struct Case {
        const char* what;
        float delay;
        int ammo;                 // -1: unlimited
        std::vector<float> waits; // seconds before each shot
        std::vector<bool> fired;
    } cases[] = {
        {"first shot at once", 1.0f, -1, {0.0f}, {true}},
        {"early", 1.0f, -1, {0.0f, 0.5f, 0.6f}, {true, false, true}},
        {"dry", 0.0f, 2, {0.0f, 0.1f, 0.1f, 0.1f}, {true, true, false, false}},
        {"empty from the start", 0.0f, 0, {0.0f}, {false}},
        {"fourth of numInWorld 3", 0.0f, -1, {0.0f, 0.0f, 0.0f, 0.0f}, {true, true, true, false}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> lines = {"projectileName = Shell", "FiringDelay = " + std::to_string(c.delay)};
        std::vector<std::pair<std::string, int>> ammo;
        if (c.ammo >= 0) {
            lines.push_back("AmmoResourceName = Rounds");
            ammo.push_back({"Rounds", c.ammo});
        }
        ProjectileLauncher* l = Launcher({{"G", "I", lines}}, ammo, "", "Configs\\W" + std::to_string(n++) + ".cfg");
        ASSERT_NE(l, nullptr) << c.what;
        ProjectileItem* item = &l->groups[0].items[0];
        for (size_t i = 0; i < c.waits.size(); ++i) {
            Frames(int(std::lround(c.waits[i] / kStep)));
            const int before = c.ammo >= 0 ? Projectile_GetItemAmmo(l, item)->count : 0;
            Object* o = Shoot(l, {3.0f * float(i), 2, 0}); // apart: no shot lands inside another
            EXPECT_EQ(o != nullptr, bool(c.fired[i])) << c.what << ", shot " << i;
            if (c.ammo >= 0) {
                EXPECT_EQ(Projectile_GetItemAmmo(l, item)->count, before - (o ? 1 : 0)) << c.what << ", shot " << i;
            }
        }
        Free(l);
    }
}

// A launch belongs to the launcher id the projectile was fired with; reset
// and explode ignore other ids.
TEST_F(ProjectileTest, LauncherIdsGuardLaunchResetAndExplode)
{
    PutProjectiles({Straight("Shell", 1, {"velocity = 10"})});
    ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = Shell"}}});
    Object* o = Projectile_Fire(&l->groups[0].items[0], 7, l);
    ASSERT_NE(o, nullptr);
    const GrV3d at = {0, 3, 0}, fwd = {0, 0, 1}, up = {0, 1, 0};
    EXPECT_EQ(Projectile_Launch(o, &at, &fwd, &up, 8, nullptr), 0);
    EXPECT_EQ(Projectile_Launch(o, &at, &fwd, &up, 7, nullptr), 1);
    EXPECT_EQ(Projectile_GetLauncherId(o), 7u);
    Projectile_ResetObject(o, 8);
    Projectile_Explode(o, 8);
    EXPECT_TRUE(InFlight(o));
    Projectile_ResetObject(o, 7);
    EXPECT_FALSE(InFlight(o));
    EXPECT_EQ(Projectile_GetLauncherId(o), 0u);
    EXPECT_EQ(Frame_GetParent(o->frame), nullptr);
    EXPECT_V3_NEAR(Position(o), (GrV3d{-999999.0f, -999999.0f, -999999.0f}), 1.0f);
}

} // namespace
