// Projectiles: the projectile list and weapon files read into launchers with
// shared definitions and pools, the refusals of firing, and the flight of
// each kind measured against positions worked out by hand.
#include "engine/graphics/anim.h"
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
        ExpectNear(Position(o), (GrV3d{-999999.0f, -999999.0f, -999999.0f}), 1.0f);
        EXPECT_EQ(o->body->body->getShapes()[0]->collisionGroup, kProjectileIdleGroup);
    }
    Object* first = Shoot(l, {0, 5, 0});
    Object* second = Shoot(l, {0, 5, 0});
    EXPECT_EQ(first, def->objects[0]);
    EXPECT_EQ(second, def->objects[1]);
    EXPECT_EQ(Frame_GetParent(first->frame), Object_GetRootFrame());
    ExpectNear(Position(first), (GrV3d{0, 5, 0}), 1e-5f);
}

// Selection walks a group's items after the current one: selectable now
// and, when asked, unlimited or stocked; without wrap it never goes back.
// A reset restores ammunition, the selectable-now flags and the first
// fireable item of group 0.
TEST_F(ProjectileTest, LaunchersSelectAndReset)
{
    PutProjectiles({Straight("Shell", 1, {"velocity = 1"})});
    // Items 0..4: selectable, not, selectable and dry, selectable, selectable.
    ProjectileLauncher* l =
        Launcher({{"G", "A", {"projectileName = Shell", "Selectable = TRUE"}},
                  {"G", "B", {"projectileName = Shell"}},
                  {"G", "C", {"projectileName = Shell", "Selectable = TRUE", "AmmoResourceName = Dry"}},
                  {"G", "D", {"projectileName = Shell", "Selectable = TRUE"}},
                  {"G", "E", {"projectileName = Shell", "Selectable = TRUE", "AmmoResourceName = Full"}},
                  {"H", "Z", {"projectileName = Shell"}}},
                 {{"Dry", 0}, {"Full", 2}});
    ASSERT_NE(l, nullptr);
    ProjectileGroup* g = &l->groups[0];
    ASSERT_EQ(g->itemCount, 5u);
    struct Case {
        uint32_t from;
        int32_t needAmmo, wrap;
        int32_t moved;
        uint32_t to;
    } cases[] = {
        {0, 1, 0, 1, 3},                  // B not selectable, C dry
        {0, 0, 0, 1, 2},                  // C taken when ammunition does not matter
        {3, 1, 0, 1, 4}, {4, 1, 0, 0, 4}, // nothing after the last without wrap
        {4, 1, 1, 1, 0},                  // wraps to A
        {1, 1, 1, 1, 3}, {3, 0, 1, 1, 4},
    };
    for (const Case& c : cases) {
        g->currentItem = c.from;
        EXPECT_EQ(Projectile_SelectNextItem(l, g, c.needAmmo, c.wrap), c.moved)
            << "from " << c.from << " ammo " << c.needAmmo << " wrap " << c.wrap;
        EXPECT_EQ(g->currentItem, c.to) << "from " << c.from << " ammo " << c.needAmmo << " wrap " << c.wrap;
    }

    // Spend E's ammunition, take A off the list, then reset.
    g->currentItem = 4;
    ProjectileItem* e = &g->items[4];
    e->firingDelay = 0;
    ASSERT_NE(Shoot(l, {0, 3, 0}), nullptr);
    EXPECT_EQ(Projectile_GetItemAmmo(l, e)->count, 1);
    g->items[0].flags &= ~kProjectileItemSelectableNow;
    l->currentGroup = 1;
    Projectile_ResetLauncher(l);
    EXPECT_EQ(Projectile_GetItemAmmo(l, e)->count, 2);
    EXPECT_EQ(l->currentGroup, 0u);
    EXPECT_EQ(g->currentItem, 0u) << "A is selectable again and first";
    EXPECT_TRUE(g->items[0].flags & kProjectileItemSelectableNow);
    EXPECT_FALSE(g->items[1].flags & kProjectileItemSelectableNow);
    // With A not selectable at all, the reset lands on D (B is not
    // selectable, C is dry).
    g->items[0].flags &= ~kProjectileItemSelectable;
    Projectile_ResetLauncher(l);
    EXPECT_EQ(g->currentItem, 3u);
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
    ExpectNear(Position(o), (GrV3d{-999999.0f, -999999.0f, -999999.0f}), 1.0f);
}

} // namespace

namespace {

using namespace projectiletest;

// ---- Flight ------------------------------------------------------------------------------------

// THROW turns the launch direction by the pitch about the side axis and by
// minus the yaw about +y, and holds the launch velocity for
// velocityDuration; then the body flies free. Without gravity a shot moves
// N x step x velocity in N frames.
TEST_F(ProjectileTest, ThrowFliesAlongItsTurnedDirection)
{
    NoGravity();
    struct Case {
        const char* what;
        const char* angles;
        GrV3d forward, up; // the launch pose
        GrV3d direction;   // expected flight direction
    } cases[] = {
        {"straight on", "0,0", {0, 0, 1}, {0, 1, 0}, {0, 0, 1}},
        // Pitch -30 about side (1, 0, 0): (0, sin 30, cos 30).
        {"lobbed up", "-30,0", {0, 0, 1}, {0, 1, 0}, {0, 0.5f, 0.8660254f}},
        // Yaw 90 is turned by -90 about +y: +z becomes -x.
        {"yawed", "0,90", {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {"lobbed and yawed", "-30,90", {0, 0, 1}, {0, 1, 0}, {-0.8660254f, 0.5f, 0}},
        // Along +x: side = up x forward = (0, 0, -1); pitch +90 about it turns +x to -y.
        {"pitched down along x", "90,0", {1, 0, 0}, {0, 1, 0}, {0, -1, 0}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Lob" + std::to_string(n++);
        PutProjectiles(
            {{name,
              1,
              "THROW",
              {},
              {{"Only", {std::string("launchAngleChange = ") + c.angles, "velocity = 10", "velocityDuration = 5"}}},
              {}}});
        ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = " + name}}});
        ASSERT_NE(l, nullptr);
        const GrV3d start = {0, 50, 0};
        Object* o = Shoot(l, start, c.forward, c.up);
        ASSERT_NE(o, nullptr) << c.what;
        GrV3d v;
        VhBody_GetLinearVelocity(o->body, &v);
        ExpectNear(v, (GrV3d{c.direction.x * 10, c.direction.y * 10, c.direction.z * 10}), 1e-4f, c.what);
        Frames(25);
        const float d = 25 * kStep * 10.0f;
        ExpectNear(Position(o),
                   (GrV3d{start.x + c.direction.x * d, start.y + c.direction.y * d, start.z + c.direction.z * d}),
                   1e-3f, c.what);
        Free(l);
        Projectile_FreeDefs();
    }
}

// With gravity the launch velocity is held for velocityDuration (updates
// while some of it remains) and the body then falls freely from where that
// left it: the step moves a body by its velocity before gravity adds g x h,
// so K free frames after the hold drop it by g h^2 (1 + 2 + ... + K).
TEST_F(ProjectileTest, ThrowHoldsItsVelocityForItsDuration)
{
    constexpr float g = 9.81f, h = kStep;
    struct Case {
        const char* duration;
        int holds;
    } cases[] = {{"0.09", 5}, {"0.29", 15}, {"0.5", 20}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Lob" + std::to_string(n++);
        PutProjectiles(
            {{name,
              1,
              "THROW",
              {},
              {{"Only", {"launchAngleChange = 0,0", "velocity = 10", std::string("velocityDuration = ") + c.duration}}},
              {}}});
        ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = " + name}}});
        Object* o = Shoot(l, {0, 100, 0});
        ASSERT_NE(o, nullptr);
        Frames(20);
        const int k = 20 - c.holds;
        ExpectNear(Position(o), {0, 100 - g * h * h * float(k * (k + 1) / 2), 20 * h * 10}, 1e-4f, c.duration);
        Free(l);
        Projectile_FreeDefs();
    }
}

// STRAIGHT aims from the firing body at the launcher's target: each axis
// whose angle to the target lies inside maxAutoAngleChange is turned onto
// it, give or take half the spread; the shot then keeps its velocity.
TEST_F(ProjectileTest, StraightAimsAtTargetsInsideItsCone)
{
    NoGravity();
    VhBody* kart = Ball({0, 0, 0});
    const GrV3d muzzle = {0, 1, 2}, target = {10, 10, 20};
    GrV3d toTarget = target; // from the kart at the origin
    Maths_Vec3Normalize(&toTarget);
    const float pitchD = std::acos(toTarget.y); // from +y
    struct Case {
        const char* what;
        const char* cone;
        uint32_t mode;
        bool firingBody;
        GrV3d direction;
    } cases[] = {
        {"aimed", "45,45", kProjectileTargetPoint, true, toTarget},
        {"outside the cone", "10,10", kProjectileTargetPoint, true, {0, 0, 1}},
        {"pitch only", "45,10", kProjectileTargetPoint, true, {0, std::cos(pitchD), std::sin(pitchD)}},
        {"no firing body", "45,45", kProjectileTargetPoint, false, {0, 0, 1}},
        {"no target", "45,45", kProjectileTargetNone, true, {0, 0, 1}},
        {"no cone", "0,0", kProjectileTargetPoint, true, {0, 0, 1}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Shell" + std::to_string(n++);
        PutProjectiles({Straight(name, 1, {"velocity = 30", std::string("maxAutoAngleChange = ") + c.cone})});
        ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = " + name}}});
        Projectile_SetTarget(l, c.mode, nullptr, &target);
        Object* o = Shoot(l, muzzle, {0, 0, 1}, {0, 1, 0}, c.firingBody ? kart : nullptr);
        ASSERT_NE(o, nullptr) << c.what;
        GrV3d forward, up;
        Frame_GetWorldAxes(o->frame, &forward, &up);
        ExpectNear(forward, c.direction, 1e-4f, c.what);
        EXPECT_NEAR(Maths_Vec3Dot(&forward, &up), 0.0f, 1e-5f) << c.what;
        Frames(20);
        const float d = 20 * kStep * 30;
        ExpectNear(Position(o),
                   {muzzle.x + c.direction.x * d, muzzle.y + c.direction.y * d, muzzle.z + c.direction.z * d}, 2e-3f,
                   c.what);
        Free(l);
        Projectile_FreeDefs();
    }

    // A spread of 10 degrees scatters shots up to 5 degrees either side.
    PutProjectiles({Straight(
        "Scatter", 8,
        {"velocity = 30", "maxAutoAngleChange = 45,45", "minRandomRange = 10,10", "maxRandomRange = 10,10"})});
    ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = Scatter", "FiringDelay = 0"}}});
    Projectile_SetTarget(l, kProjectileTargetPoint, nullptr, &target);
    float lowest = 10, highest = -10;
    for (int i = 0; i < 8; ++i) {
        Object* o = Shoot(l, {3.0f * float(i), 1, 2}, {0, 0, 1}, {0, 1, 0}, kart);
        ASSERT_NE(o, nullptr);
        GrV3d forward;
        Frame_GetWorldAxes(o->frame, &forward, nullptr);
        const float pitchOff = std::acos(forward.y) - pitchD;
        const float yawOff = std::atan2(forward.x, forward.z) - std::atan2(toTarget.x, toTarget.z);
        EXPECT_LE(std::fabs(pitchOff), Deg(5) + 1e-4f) << i;
        EXPECT_LE(std::fabs(yawOff), Deg(5) + 1e-4f) << i;
        lowest = std::min(lowest, pitchOff);
        highest = std::max(highest, pitchOff);
    }
    EXPECT_GT(highest - lowest, Deg(1)) << "the shots scatter";
}

// HOMING flies at its current speed, which ramps by velocityChangePerSecond
// within velocity +/- maxVelocityChange; the k-th update uses the speed
// before its own change.
TEST_F(ProjectileTest, HomingSpeedRamps)
{
    NoGravity();
    struct Case {
        const char* what;
        const char* change;
        const char* limit;
        int frames;
        float distance; // h x the sum of the speeds used
    } cases[] = {
        // 10, 11, ..., 30, then 30: (420 + 4 x 30) x 0.02.
        {"up to the cap", "50", "20", 25, 540 * kStep},
        // 10, 8, 6, then 5: (24 + 7 x 5) x 0.02.
        {"down to the floor", "-100", "5", 10, 59 * kStep},
        {"unbounded", "50", "0", 5, (10 + 11 + 12 + 13 + 14) * kStep},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Seeker" + std::to_string(n++);
        PutProjectiles({{name,
                         1,
                         "HOMING",
                         {},
                         {{"Chase",
                           {"velocity = 10", std::string("velocityChangePerSecond = ") + c.change,
                            std::string("maxVelocityChange = ") + c.limit}}},
                         {}}});
        ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = " + name}}});
        Object* o = Shoot(l, {0, 1, 0});
        ASSERT_NE(o, nullptr) << c.what;
        Frames(c.frames);
        ExpectNear(Position(o), {0, 1, c.distance}, 1e-3f, c.what);
        Free(l);
        Projectile_FreeDefs();
    }
}

// HOMING turns toward the target point by at most step x its turn speed a
// frame, the turn speed ramping by its change per second up to its cap.
TEST_F(ProjectileTest, HomingTurnsAtItsTurnSpeed)
{
    NoGravity();
    struct Case {
        const char* what;
        const char* speeds;
        GrV3d target;
        bool pitch; // the turn is upward, else toward +x
    } cases[] = {
        {"yaw", "0,90", {1000, 1, 0}, false},
        {"pitch", "90,0", {0, 1001, 0}, true},
    };
    constexpr int kFrames = 10;
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Seeker" + std::to_string(n++);
        const std::string rate = c.pitch ? "45,0" : "0,45";
        const std::string cap = c.pitch ? "22.5,0" : "0,22.5";
        PutProjectiles({{name,
                         1,
                         "HOMING",
                         {},
                         {{"Chase",
                           {"velocity = 10", std::string("changeDirSpeed = ") + c.speeds,
                            "changeDirSpeedChangePerSecond = " + rate, "changeDirSpeedMaxChange = " + cap}}},
                         {}}});
        ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = " + name}}});
        Projectile_SetTarget(l, kProjectileTargetPoint, nullptr, &c.target);
        Object* o = Shoot(l, {0, 1, 0});
        ASSERT_NE(o, nullptr) << c.what;
        // Turn speed of update k: 90 + 45 x k x h degrees a second (below
        // the cap of 112.5 for these ten); the heading after update k is the
        // sum of the turns so far, and the body moves along it.
        float angle = 0;
        GrV3d expected = {0, 1, 0};
        for (int k = 0; k < kFrames; ++k) {
            angle += Deg(90 + 45 * float(k) * kStep) * kStep;
            const float side = std::sin(angle) * 10 * kStep, ahead = std::cos(angle) * 10 * kStep;
            expected.z += ahead;
            (c.pitch ? expected.y : expected.x) += side;
        }
        Frames(kFrames);
        GrV3d forward;
        Frame_GetWorldAxes(o->frame, &forward, nullptr);
        const GrV3d wantForward =
            c.pitch ? GrV3d{0, std::sin(angle), std::cos(angle)} : GrV3d{std::sin(angle), 0, std::cos(angle)};
        ExpectNear(forward, wantForward, 1e-4f, c.what);
        ExpectNear(Position(o), expected, 1e-3f, c.what);
        Free(l);
        Projectile_FreeDefs();
    }
}

// ---- Life of a projectile ------------------------------------------------------------------

struct Hit {
    Object* projectile;
    Object* other;
};
std::vector<Hit> g_hits;
void RecordHit(Object* projectile, Object* other, uint32_t) { g_hits.push_back({projectile, other}); }

bool PairDisabled(VhWorld* world, VhBody* a, VhBody* b)
{
    return world->sdk->facade->getManager()->isPairDisabled(a->body->getShapes()[0], b->body->getShapes()[0]);
}

// Without animations a projectile goes idle when it expires, when it is
// launched inside something, and when a collision that counts explodes it;
// collisions inside ignoreCollisionTimeLimit neither count nor explode.
TEST_F(ProjectileTest, ProjectilesWithoutAnimationsGoIdle)
{
    NoGravity();
    g_hits.clear();
    Projectile_SetHitCallback(RecordHit);
    Object* wall = Make("Wall", {"PhysicalModel = SPHERE 1", "Mass = 0"});
    ASSERT_NE(wall, nullptr);
    const GrV3d wallAt = {0, 1, 10};
    Object_SetTransform(wall, &wallAt, nullptr, nullptr);
    Object_AddToWorld(wall, kObjectAddAll);
    struct Case {
        const char* what;
        std::vector<std::string> data;
        GrV3d from;
        float seconds;
        bool flying, hit;
    } cases[] = {
        {"before expiry", {"expireTimeLimit = 0.5"}, {20, 1, 0}, 0.4f, true, false},
        {"expired", {"expireTimeLimit = 0.5"}, {20, 1, 0}, 0.52f, false, false},
        {"launched inside the wall", {}, {0, 1, 10}, 0.0f, false, false},
        {"hit the wall", {"explodeOnAllCollisions = TRUE"}, {0, 1, 0}, 1.5f, false, true},
        {"hit without exploding", {}, {0, 1, 0}, 1.5f, true, true},
        {"hit too early to count",
         {"explodeOnAllCollisions = TRUE", "ignoreCollisionTimeLimit = 5"},
         {0, 1, 0},
         1.5f,
         true,
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Shell" + std::to_string(n++);
        PutProjectiles({Straight(name, 1, {"velocity = 10"}, c.data)});
        ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = " + name}}});
        g_hits.clear();
        Object* o = Shoot(l, c.from);
        ASSERT_NE(o, nullptr) << c.what;
        Frames(int(std::lround(c.seconds / kStep)));
        EXPECT_EQ(InFlight(o), c.flying) << c.what;
        EXPECT_EQ(!g_hits.empty(), c.hit) << c.what;
        if (!g_hits.empty()) {
            EXPECT_EQ(g_hits[0].projectile, o) << c.what;
            EXPECT_EQ(g_hits[0].other, wall) << c.what;
        }
        if (!c.flying) {
            EXPECT_EQ(Frame_GetParent(o->frame), nullptr) << c.what;
            EXPECT_LT(Position(o).y, -999998.0f) << c.what;
        }
        Free(l);
        Projectile_FreeDefs();
    }
}

// A shot that goes off on its first contact of a step while it touches two
// walls at once is not taken out of the world under the step's walk of its
// contacts (the walk read freed contact records): it stops counting
// collisions at once and goes idle at the next projectile update.
TEST_F(ProjectileTest, AShotThatGoesOffInsideTheStepsEventsGoesIdleAtTheNextUpdate)
{
    NoGravity();
    g_hits.clear();
    Projectile_SetHitCallback(RecordHit);
    // Two posts 2.4 apart across the shot's line, both within reach of its
    // 0.25 radius where it passes between them.
    for (const float x : {-1.2f, 1.2f}) {
        Object* post = Make("Post", {"PhysicalModel = SPHERE 1", "Mass = 0"});
        ASSERT_NE(post, nullptr);
        const GrV3d at = {x, 1, 10};
        Object_SetTransform(post, &at, nullptr, nullptr);
        Object_AddToWorld(post, kObjectAddAll);
    }
    PutProjectiles({Straight("Shell", 1, {"velocity = 10"}, {"explodeOnAllCollisions = TRUE"})});
    ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = Shell"}}});
    Object* o = Shoot(l, {0, 1, 0});
    ASSERT_NE(o, nullptr);
    int frames = 0;
    while (g_hits.empty() && frames < 100) {
        Frames(1);
        ++frames;
    }
    ASSERT_FALSE(g_hits.empty()) << "the shot never reached the posts";
    EXPECT_EQ(g_hits.size(), 1u) << "one hit counts; the rest of the step's contacts do not";
    EXPECT_TRUE(InFlight(o)) << "still in the world until the step is over";
    EXPECT_NE(Projectile_GetData(o)->state & kProjectileResetPending, 0u);
    Frames(1);
    EXPECT_FALSE(InFlight(o));
    EXPECT_EQ(Projectile_GetData(o)->state & kProjectileResetPending, 0u);
    EXPECT_EQ(Frame_GetParent(o->frame), nullptr);
    EXPECT_LT(Position(o).y, -999998.0f);
    EXPECT_EQ(g_hits.size(), 1u);
}

// Detection answers the item's purpose once collisions count and explodes
// the projectile when its definition says so.
TEST_F(ProjectileTest, DetectionAnswersThePurpose)
{
    NoGravity();
    struct Case {
        const char* what;
        std::vector<std::string> data;
        float wait;
        bool purpose, flying;
    } cases[] = {
        {"counts", {}, 0.1f, true, true},
        {"explodes", {"explodeOnDetection = TRUE"}, 0.1f, true, false},
        {"too early", {"explodeOnDetection = TRUE", "ignoreCollisionTimeLimit = 1"}, 0.1f, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Shell" + std::to_string(n++);
        PutProjectiles({Straight(name, 1, {"velocity = 1"}, c.data)});
        ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = " + name, "Purpose = Pickup"}}});
        Object* o = Shoot(l, {0, 1, 0});
        ASSERT_NE(o, nullptr);
        Frames(int(std::lround(c.wait / kStep)));
        EXPECT_EQ(Projectile_Detect(o), c.purpose ? String_Hash("PICKUP", 1, 1) : 0u) << c.what;
        EXPECT_EQ(InFlight(o), c.flying) << c.what;
        EXPECT_EQ(Projectile_Detect(o), c.flying && c.purpose ? String_Hash("PICKUP", 1, 1) : 0u)
            << c.what << ": again (an idle projectile detects nothing)";
        Free(l);
        Projectile_FreeDefs();
    }
}

// The firing body: collisions with it are off for ignoreFiringBodyTimeLimit
// (so a shot from inside it flies), its motion is added until
// fireFromVelTimeLimit, and every reset forgets it and restores the pair.
TEST_F(ProjectileTest, FiringBodyIsIgnoredThenForgotten)
{
    NoGravity();
    VhBody* kart = Ball({0, 1, 0});
    const GrV3d drive = {5, 0, 0};
    struct Case {
        const char* what;
        const char* ignore;
        const char* follow;
        bool flying;
        float driftX; // after 10 frames
    } cases[] = {
        // The kart moves 5h a frame; each update from the second adds that
        // motion back as velocity.
        {"ignored and following", "0.1", "1", true, 5 * kStep * 9},
        {"ignored, not following", "0.1", "0", true, 0},
        {"not ignored: hits the kart at once", "0", "0", false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const GrV3d home = {0, 1, 0};
        VhBody_SetPosition(kart, &home);
        VhBody_SetLinearVelocity(kart, &drive);
        const std::string name = "Shell" + std::to_string(n++);
        PutProjectiles({Straight(name, 1, {"velocity = 10"},
                                 {std::string("ignoreFiringBodyTimeLimit = ") + c.ignore,
                                  std::string("fireFromVelTimeLimit = ") + c.follow})});
        ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = " + name}}});
        Object* o = Shoot(l, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}, kart);
        ASSERT_NE(o, nullptr) << c.what;
        EXPECT_EQ(InFlight(o), c.flying) << c.what;
        if (c.flying) {
            EXPECT_TRUE(PairDisabled(world, o->body, kart)) << c.what;
            Frames(10);
            EXPECT_NEAR(Position(o).x, c.driftX, 1e-3f) << c.what;
            EXPECT_FALSE(PairDisabled(world, o->body, kart)) << c.what << ": enabled after 0.1 s";
        } else {
            EXPECT_EQ(Projectile_GetData(o)->firingBody, nullptr) << c.what;
        }
        Free(l);
        Projectile_FreeDefs();
    }

    // A reset of everything, as on a restart, leaves no projectile holding
    // the kart, and the pair is restored.
    PutProjectiles({Straight("Long", 2, {"velocity = 10"}, {"ignoreFiringBodyTimeLimit = 100"})});
    ProjectileLauncher* l = Launcher({{"G", "I", {"projectileName = Long", "FiringDelay = 0"}}});
    Object* a = Shoot(l, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}, kart);
    Object* b = Shoot(l, {5, 1, 5}, {0, 0, 1}, {0, 1, 0}, kart);
    ASSERT_TRUE(a && b);
    Projectile_ResetAll();
    for (Object* o : {a, b}) {
        EXPECT_FALSE(InFlight(o));
        EXPECT_EQ(Projectile_GetData(o)->firingBody, nullptr);
        EXPECT_FALSE(PairDisabled(world, o->body, kart));
    }
}

// ---- Triggers ------------------------------------------------------------------------------------

// A "ProjType" trigger of a flying projectile fires a further projectile
// from the trigger's frame with the owner's launcher, id and firing body: the
// current item, the current item of the named group, or the named item;
// other triggers and unknown names fire nothing. A trigger fired from inside
// the projectile pool's update walk works the same.
TEST_F(ProjectileTest, ProjTypeTriggersFireFromTheirFrame)
{
    NoGravity();
    PutProjectiles({Straight("Shell", 2, {"velocity = 1"}), Straight("Bomb", 4, {"velocity = 1"})});
    ProjectileLauncher* l = Launcher({
        {"Guns", "Single", {"projectileName = Shell", "FiringDelay = 0"}},
        {"Lobs", "Far", {"projectileName = Bomb", "FiringDelay = 0"}},
        {"Lobs", "Near", {"projectileName = Bomb", "FiringDelay = 0"}},
    });
    ASSERT_NE(l, nullptr);
    VhBody* kart = Ball({50, 1, 50});
    Object* owner = Shoot(l, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}, kart, 3);
    ASSERT_NE(owner, nullptr);
    ProjectileGroup* lobs = Projectile_FindGroup(l, String_Hash("Lobs", 1, 1));
    ProjectileItem* single = &l->groups[0].items[0];
    ProjectileItem* far = &lobs->items[0];
    ProjectileItem* nearItem = &lobs->items[1];

    struct Case {
        const char* text;
        ProjectileItem* item; // null: nothing fires
    } cases[] = {
        {"ProjType", single},        {" projtype , Lobs", far},     {"PROJTYPE,Lobs,Near", nearItem},
        {"Sound,Lobs", nullptr},     {"ProjType,Nowhere", nullptr}, {"ProjType,Lobs,Nothing", nullptr},
        {"ProjTypes,Lobs", nullptr},
    };
    float x = 4;
    for (const Case& c : cases) {
        const GrV3d at = {x += 4, 2, 0};
        Frame* frame = FrameAt(at);
        const float clock = Projectile_GetClock();
        EXPECT_EQ(Projectile_HandleTrigger(owner, c.text, frame, nullptr), c.item ? 1 : 0) << c.text;
        if (!c.item) continue;
        // The newest shot of that item.
        Object* fired = nullptr;
        for (uint32_t i = 0; i < c.item->def->objectCount; ++i) {
            Object* o = c.item->def->objects[i];
            if (o != owner && InFlight(o) && Projectile_GetData(o)->item == c.item &&
                Projectile_GetData(o)->fireTime == clock && std::fabs(Position(o).x - at.x) < 1e-4f)
                fired = o;
        }
        ASSERT_NE(fired, nullptr) << c.text;
        ExpectNear(Position(fired), at, 1e-4f, c.text);
        EXPECT_EQ(Projectile_GetLauncherId(fired), 3u) << c.text;
        EXPECT_EQ(Projectile_GetData(fired)->firingBody, kart) << c.text;
    }

    // From inside the update walk of the projectile pool.
    int fired = -1;
    Frame* frame = FrameAt({-20, 2, 0});
    Object* spawner = Make("Spawner", {"Update = Test_Update"}, Projectile_GetPool());
    ASSERT_NE(spawner, nullptr);
    // An object that is not a projectile fires nothing, whatever its record.
    uint32_t notAProjectile[32] = {};
    Object_SetUserData(spawner, notAProjectile);
    EXPECT_EQ(Projectile_HandleTrigger(spawner, "ProjType", frame, nullptr), 0);
    Object_SetUserData(spawner, nullptr);
    recorder.actions["Update"] = [&](const objectstest::Call&) {
        if (fired < 0) fired = Projectile_HandleTrigger(owner, "ProjType,Lobs,Far", frame, nullptr);
    };
    Projectile_UpdateAll(kStep);
    EXPECT_EQ(fired, 1);
    int flying = 0;
    for (uint32_t i = 0; i < far->def->objectCount; ++i) flying += InFlight(far->def->objects[i]) ? 1 : 0;
    EXPECT_EQ(flying, 3);
    Frames(5);
#ifdef VOST_VALIDATE
    Object_Validate();
#endif
}

// The trigger type an animation set resolves for "ProjType" names hands
// start events to the controller's projectile; a FRAME_FOLLOW shot fired so
// rides the trigger's frame while that animation plays and goes idle when
// it changes, or when its followers are reset.
TEST_F(ProjectileTest, FrameFollowersRideTheirTriggerFrame)
{
    EXPECT_EQ(Projectile_ResolveTrigger("Sound,Boom"), nullptr);
    const AnimTriggerType* type = Projectile_ResolveTrigger("projtype,Blades");
    ASSERT_NE(type, nullptr);
    ASSERT_NE(type->callback, nullptr);

    NoGravity();
    PutProjectiles({Straight("Shell", 1, {"velocity = 1"}), {"Blade", 2, "FRAME_FOLLOW", {}, {}, {}}});
    ProjectileLauncher* l = Launcher({
        {"Guns", "Single", {"projectileName = Shell"}},
        {"Blades", "Spin", {"projectileName = Blade", "FiringDelay = 0"}},
    });
    Object* owner = Shoot(l, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}, nullptr, 4);
    ASSERT_NE(owner, nullptr);
    AnimController controller{};
    controller.current = 2;
    controller.userData = owner;
    Frame* arm = FrameAt({5, 2, 0});
    const ProjectileDef* blades = l->groups[1].items[0].def;

    type->callback(&controller, "ProjType,Blades", arm, kAnimEventEnd, 0, 0);
    EXPECT_FALSE(InFlight(blades->objects[0])) << "end events fire nothing";
    type->callback(&controller, "ProjType,Blades", arm, kAnimEventStart, 0, 0);
    Object* blade = blades->objects[0];
    ASSERT_TRUE(InFlight(blade));
    EXPECT_EQ(Projectile_GetLauncherId(blade), 4u);
    EXPECT_EQ(Projectile_GetData(blade)->data.follow.frame, arm);

    const GrV3d moved = {7, 3, 1};
    Frame_SetPosition(arm, &moved);
    Frame_UpdateWorldMatrix(arm);
    Frames(3);
    ExpectNear(Position(blade), moved, 1e-4f, "follows the frame");
    EXPECT_TRUE(VhBody_IsFixed(blade->body));
    controller.current = 3;
    Frames(1);
    EXPECT_FALSE(InFlight(blade)) << "its animation ended";

    // Reset by frame: only the followers of that frame; by id: all of them.
    controller.current = 2;
    Frame* other = FrameAt({-5, 2, 0});
    ASSERT_EQ(Projectile_HandleTrigger(owner, "ProjType,Blades", arm, &controller), 1);
    ASSERT_EQ(Projectile_HandleTrigger(owner, "ProjType,Blades", other, &controller), 1);
    Projectile_ResetFrameFollowers(4, other);
    EXPECT_TRUE(InFlight(blades->objects[0]));
    EXPECT_FALSE(InFlight(blades->objects[1]));
    Projectile_ResetFrameFollowers(5, nullptr);
    EXPECT_TRUE(InFlight(blades->objects[0])) << "another launcher's id";
    Projectile_ResetFrameFollowers(4, nullptr);
    EXPECT_FALSE(InFlight(blades->objects[0]));
    EXPECT_TRUE(InFlight(owner)) << "not a follower";
}

} // namespace
