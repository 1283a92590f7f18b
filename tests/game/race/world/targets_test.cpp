// Knock-about props and shootable targets over the game-object library in a
// stepped physics world: level objects built from generated definition
// files, hit by missiles the weapons launch and by ball karts that stand in
// for the race's karts (kart records without a vehicle, given a body).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/graphics/frame.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "game/race/world/genericobject.h"
#include "game/race/world/shootobject.h"
#include "game/race/karts/truck.h"
#include "game/race/weapons/weapon.h"
#include "tests/engine/objects/objects_fixture.h"

namespace {

using namespace objectstest;

constexpr float kStep = 0.02f;

WeaponShot g_shot;
ObjectList* g_secondPool = nullptr;

const WeaponServices kServices = {
    [](Object*, WeaponShot* shot) -> int32_t {
        *shot = g_shot;
        return 1;
    },
    [](const Object* o) -> int32_t { return Truck_Get(o) ? 1 : 0; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    []() { return g_secondPool; },
};

class PropsAndTargets : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        ObjectCollision_RegisterListeners();
        g_secondPool = Object_CreateWorldSlot();
        karts = Object_CreateWorldSlot();
        g_shot = {};
        Weapon_SetServices(&kServices);
        Weapon_RegisterCallbacks();
        GenericObject_Register();
        ShootObject_Register();
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo(kWeaponsDataPath, "WeaponsData\n", "DATA", &error)) << error;
        ASSERT_EQ(Weapon_LoadData(), 1);
    }
    void TearDown() override
    {
        Object_DestroyAll(g_secondPool);
        Object_DestroyAll(karts);
        Weapon_FreeData();
        Weapon_SetServices(nullptr);
        g_secondPool = nullptr;
        ObjectsTest::TearDown();
    }

    // A level object of `type` ("GenericObject" or "ShootObject") placed at
    // `at` with its definition's extra lines.
    Object* Place(const std::string& name, const std::string& type, const GrV3d& at, std::vector<std::string> lines)
    {
        for (const char* role : {"Constructor", "Destructor", "Update", "Collision"})
            lines.push_back(std::string(role) + " = " + type + "_" + role);
        Object_SetLevelFrame(FrameAt(at));
        Object* o = Make(name, lines);
        Object_SetLevelFrame(nullptr);
        return o;
    }
    // A kart record without a vehicle on an object that is a ball of
    // radius 1 and mass 1 at `at`.
    Object* BallKart(const GrV3d& at)
    {
        ObjectDef def;
        Object_InitDef(&def);
        std::snprintf(def.name, sizeof def.name, "Kart%d", kartCount++);
        std::snprintf(def.physicalModel, sizeof def.physicalModel, "SPHERE 1");
        def.mass = 1.0f;
        def.active = 1;
        def.constructor = Truck_Construct;
        def.destructor = Truck_Destruct;
        Object* kart = Object_CreateFromDef(karts, &def);
        EXPECT_NE(Truck_Get(kart), nullptr);
        if (!kart) return nullptr;
        Object_SetTransform(kart, &at, nullptr, nullptr);
        Object_AddToWorld(kart, kObjectAddAll);
        VhWorld_AttachBodyCollidables(world, kart->body); // as the race's karts report contacts
        return kart;
    }
    // A missile launched from a stand-in shooter at `from` flying along +z.
    Object* Missile(const GrV3d& from, float damage, float speed = 30.0f)
    {
        Object* shooter = Make("Shooter" + std::to_string(shooters++), {"PhysicalModel = NOCOLLISION"});
        EXPECT_NE(shooter, nullptr);
        Object_SetTransform(shooter, &from, nullptr, nullptr);
        Frame_SetWorldPosition(shooter->frame, &from);
        g_shot = {};
        g_shot.damage = damage;
        g_shot.speed = speed;
        const size_t before = Count(g_secondPool);
        Callback_Find("Missile_Fire")(shooter, nullptr, 0);
        EXPECT_EQ(Count(g_secondPool), before + 1);
        return Last(g_secondPool);
    }
    void Frames(int n, ObjectList* objects)
    {
        for (int i = 0; i < n; ++i) {
            Object_UpdateAll(g_secondPool, kStep);
            Object_UpdateAll(objects, kStep);
            VhWorld_Step(world, kStep);
        }
    }
    static size_t Count(ObjectList* list)
    {
        size_t n = 0;
        List_ForEach(
            list,
            [](void*, void* c) {
                ++*static_cast<size_t*>(c);
                return 0;
            },
            &n);
        return n;
    }
    static Object* Last(ObjectList* list)
    {
        Object* last = nullptr;
        List_ForEach(
            list,
            [](void* e, void* out) {
                *static_cast<Object**>(out) = static_cast<Object*>(e);
                return 0;
            },
            &last);
        return last;
    }
    static GrV3d Where(Object* o)
    {
        GrV3d p;
        Object_GetTransform(o, &p, nullptr, nullptr);
        return p;
    }

    ObjectList* karts = nullptr;
    int kartCount = 0;
    int shooters = 0;
};

// Only a missile moves a prop: it flies off along the missile's forward
// direction at 60 with 45 upward, whatever its own motion was; a kart or a
// plain object touching it leaves it alone. A prop without mass gets no
// record at all.
TEST_F(PropsAndTargets, AMissileKnocksAPropForwardAndUp)
{
    Object* prop = Place("Prop", "GenericObject", {0, 1, 10}, {"PhysicalModel = SPHERE 1", "Mass = 1"});
    Object* heavy = Place("Statue", "GenericObject", {5, 1, 10}, {"PhysicalModel = SPHERE 1", "Mass = 0"});
    ASSERT_TRUE(prop && heavy);
    EXPECT_TRUE(GenericObject_IsGenericObject(prop));
    EXPECT_FALSE(GenericObject_IsGenericObject(heavy)) << "no positive mass, no record";
    EXPECT_NEAR(Where(prop).z, 10.0f, 1e-4f) << "placed at its level frame";

    Object* kart = BallKart({0, 1, -20});
    Object* crate = Make("Crate", {"PhysicalModel = SPHERE 1", "Mass = 0"});
    for (Object* other : {kart, crate}) {
        VhBody_ZeroVelocity(prop->body);
        ObjectCollision_CallBoth(prop, other);
        GrV3d v;
        VhBody_GetLinearVelocity(prop->body, &v);
        EXPECT_EQ(Maths_Vec3Length(&v), 0.0f) << other->name;
    }
    // Missiles along +z and along a diagonal.
    struct Case {
        GrV3d forward;
    } cases[] = {{{0, 0, 1}}, {{0.6f, 0, 0.8f}}, {{0, 0.6f, 0.8f}}};
    for (const Case& c : cases) {
        Object* missile = Missile({0, 1, 0}, 5);
        ASSERT_NE(missile, nullptr);
        const GrV3d up{0, 1, 0};
        Object_SetTransform(missile, nullptr, &up, &c.forward);
        const GrV3d drift{3, -2, 1};
        VhBody_SetLinearVelocity(prop->body, &drift);
        ObjectCollision_CallBoth(prop, missile);
        GrV3d v;
        VhBody_GetLinearVelocity(prop->body, &v);
        GrV3d forward, missileUp;
        Object_GetTransform(missile, nullptr, &missileUp, &forward);
        EXPECT_NEAR(v.x, 60.0f * forward.x, 1e-3f);
        EXPECT_NEAR(v.y, 45.0f, 1e-3f);
        EXPECT_NEAR(v.z, 60.0f * forward.z, 1e-3f);
        Object_Destroy(missile);
    }
}

// A missile that flies into a prop knocks it: the prop is soon well ahead
// of where it stood and above the ground.
TEST_F(PropsAndTargets, AFlyingMissileKnocksThePropItHits)
{
    VhBody* floor = Ground("Floor", {0, -1, 0}, {400, 2, 400});
    ASSERT_NE(floor, nullptr);
    VhPick_AddBody(floor);
    Object* prop = Place("Prop", "GenericObject", {0, 1, 12}, {"PhysicalModel = SPHERE 1", "Mass = 1"});
    ASSERT_NE(prop, nullptr);
    ASSERT_NE(Missile({0, 1, 0}, 5), nullptr);
    Frames(40, pool);
    EXPECT_EQ(Count(g_secondPool), 0u) << "the missile went off";
    EXPECT_GT(Where(prop).z, 20.0f);
}

// A knocked prop turns phantom once its settle time (FPVal0) has passed and
// fixed after twice that. The race's restart puts it back still, solid and movable at its start.
TEST_F(PropsAndTargets, AKnockedPropSettlesPhantomThenFixed)
{
    Object* prop = Place("Prop", "GenericObject", {0, 50, 0}, {"PhysicalModel = SPHERE 1", "Mass = 1", "FPVal0 = 0.5"});
    ASSERT_NE(prop, nullptr);
    // Knocked: falling freely from here on.
    const GrV3d kick{0, 0, 5};
    VhBody_SetActive(prop->body, 1);
    VhBody_SetLinearVelocity(prop->body, &kick);
    struct Check {
        int frames; // more frames of 0.02 s
        bool phantom, fixed;
    } checks[] = {
        {24, false, false}, // 0.48 s
        {2, true, false},   // 0.52 s
        {23, true, false},  // 0.98 s
        {2, true, true},    // 1.02 s
    };
    int total = 0;
    for (const Check& c : checks) {
        Frames(c.frames, pool);
        total += c.frames;
        EXPECT_EQ(VhBody_IsPhantom(prop->body) != 0, c.phantom) << total << " frames";
        EXPECT_EQ(VhBody_IsFixed(prop->body) != 0, c.fixed) << total << " frames";
    }
    GenericObject_Reset(prop);
    EXPECT_FALSE(VhBody_IsPhantom(prop->body));
    EXPECT_FALSE(VhBody_IsFixed(prop->body));
    const GrV3d at = Where(prop);
    EXPECT_NEAR(at.y, 50.0f, 1e-4f);
    EXPECT_NEAR(at.z, 0.0f, 1e-4f);
    GrV3d v;
    VhBody_GetLinearVelocity(prop->body, &v);
    EXPECT_EQ(Maths_Vec3Length(&v), 0.0f);
}

// A target loses a missile's damage per missile and 10 per kart that hits
// it faster than 20; at its damaged level it shows damage, at 0 it breaks:
// its broken body takes the standing one's place once, and a restart
// brings the standing body back whole.
TEST_F(PropsAndTargets, ATargetSwapsBodiesOnceAndResets)
{
    PutObject("Rubble", BoxObject({0, 0.25f, 0}, {3, 0.5f, 3}));
    Object* target = Place(
        "Target", "ShootObject", {0, 1, 10},
        {"PhysicalModel = SPHERE 1", "Mass = 0", "FPVal0 = 30", "FPVal1 = 15", "FPVal2 = 0.5", "StringVal0 = Rubble"});
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(ShootObject_IsShootObject(target));
    EXPECT_EQ(ShootObject_GetCount(), 1);
    EXPECT_EQ(ShootObject_Get(0), target);
    VhBody* standing = target->body;
    EXPECT_TRUE(VhBody_IsFixed(standing));

    // Karts: slow, then fast, each driven straight at the target.
    struct Ram {
        float speed;
        float healthAfter;
    } rams[] = {{10, 30}, {28, 20}};
    for (const Ram& r : rams) {
        Object* kart = BallKart({0, 1, 6});
        const GrV3d v{0, 0, r.speed};
        VhBody_SetLinearVelocity(kart->body, &v);
        Frames(20, pool);
        EXPECT_FLOAT_EQ(ShootObject_GetHealth(target), r.healthAfter) << "kart at " << r.speed;
        Object_Destroy(kart);
    }
    EXPECT_EQ(ShootObject_GetState(target), uint32_t(ShootObject_Standing));

    // A missile of 8: 12 left, at or below 15 it is damaged.
    ASSERT_NE(Missile({0, 1, 0}, 8), nullptr);
    Frames(40, pool);
    EXPECT_FLOAT_EQ(ShootObject_GetHealth(target), 12.0f);
    EXPECT_EQ(ShootObject_GetState(target), uint32_t(ShootObject_Damaged));
    EXPECT_FALSE(ShootObject_IsSwapped(target));
    EXPECT_EQ(target->body, standing);

    // Two more: broken (no scene: at once), the body swapped once.
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(Missile({0, 1, 0}, 8), nullptr);
        Frames(40, pool);
    }
    EXPECT_LE(ShootObject_GetHealth(target), 0.0f);
    EXPECT_EQ(ShootObject_GetState(target), uint32_t(ShootObject_Broken));
    EXPECT_TRUE(ShootObject_IsSwapped(target));
    VhBody* broken = target->body;
    EXPECT_NE(broken, standing);
    EXPECT_EQ(VhBody_GetOwner(broken), target);
    // A line down through the rubble finds it, not the standing sphere.
    GrV3d hit;
    const GrV3d above{0, 5, 10}, below{0, -5, 10};
    ASSERT_NE(VhPick_CastLine(world, &above, &below, &hit, nullptr), nullptr);
    EXPECT_NEAR(hit.y, 1.5f, 0.05f) << "the rubble's top (1 + 0.5)";
    ASSERT_NE(Missile({0, 1, 0}, 8), nullptr);
    Frames(40, pool);
    EXPECT_EQ(target->body, broken) << "one swap only";

    ShootObject_Reset(target);
    EXPECT_EQ(target->body, standing);
    EXPECT_EQ(ShootObject_GetState(target), uint32_t(ShootObject_Standing));
    EXPECT_FLOAT_EQ(ShootObject_GetHealth(target), 30.0f);
    EXPECT_FALSE(ShootObject_IsSwapped(target));
    ASSERT_NE(VhPick_CastLine(world, &above, &below, &hit, nullptr), nullptr);
    EXPECT_NEAR(hit.y, 2.0f, 0.05f) << "the standing sphere's top";
    Object_Destroy(target);
    EXPECT_EQ(ShootObject_GetCount(), 0);
}

// A target that is a phantom breaks at once when a kart or a missile comes
// into it, at any speed.
TEST_F(PropsAndTargets, APhantomTargetBreaksWhenAKartOrAMissileEntersIt)
{
    struct Case {
        const char* what;
        bool kart;
    } cases[] = {{"kart", true}, {"missile", false}};
    int n = 0;
    for (const Case& c : cases) {
        const float x = 20.0f * float(n);
        Object* target = Place("Gate" + std::to_string(n++), "ShootObject", {x, 1, 10},
                               {"PhysicalModel = SPHERE 1", "Mass = 0", "Phantom = TRUE", "FPVal0 = 30"});
        ASSERT_NE(target, nullptr);
        Object* hitter = nullptr;
        if (c.kart) {
            hitter = BallKart({x, 1, 6});
            const GrV3d v{0, 0, 5};
            VhBody_SetLinearVelocity(hitter->body, &v);
        } else {
            hitter = Missile({x, 1, 0}, 1, 20);
        }
        ASSERT_NE(hitter, nullptr);
        for (int i = 0; i < 60 && ShootObject_GetHealth(target) > 0.0f; ++i) Frames(1, pool);
        EXPECT_LE(ShootObject_GetHealth(target), 0.0f) << c.what;
        Frames(3, pool); // standing, damaged, breaking, broken: one state an update
        EXPECT_EQ(ShootObject_GetState(target), uint32_t(ShootObject_Broken)) << c.what;
    }
}

} // namespace
