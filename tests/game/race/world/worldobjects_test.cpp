// Ground patches and debris over the game-object library in a stepped
// physics world: definition files compiled by the project's configuration
// compiler give the patches their kind, grip and drag and the debris its
// spread; thrown pieces fly, come to rest and go.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/list.h"
#include "engine/graphics/frame.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "game/race/world/debris.h"
#include "game/race/world/ground.h"
#include "game/race/core/race.h"
#include "tests/engine/objects/objects_fixture.h"

namespace {

using namespace objectstest;

// Seconds per step, shared by the object updates and the physics so that the timers and the motion
// advance together.
constexpr float kStep = 0.02f;

// Each test writes definition text, loads it into the base fixture's `pool` and then reads the
// resulting object back through the Ground, Debris and VhBody calls. There is no TearDown here, so
// cleaning up is left to the base fixture.
class WorldObjects : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        ObjectCollision_RegisterListeners();
        // Both types must be registered before a test calls Load, because the definitions name
        // their callbacks as text.
        Ground_Register();
        Debris_Register();
    }
    // One definition of `type` with the type's callbacks and `extra` lines.
    Object* Load(const std::string& type, const std::string& file, std::vector<std::string> extra)
    {
        // For the type "Ground" this adds "Constructor = Ground_Constructor" and so on for the
        // four roles. `extra` is a copy, so the caller's lines stay as they were.
        for (const char* role : {"Constructor", "Destructor", "Update", "Collision"})
            extra.push_back(std::string(role) + " = " + type + "_" + role);
        PutDefinition("Objects\\" + file + ".cfg", extra);
        return Object_LoadDefinition(("Objects\\" + file + ".cfg").c_str(), nullptr, pool);
    }
    void Frames(float seconds)
    {
        // The margin of 1e-4 keeps rounding in the summed `t` from adding a step: Frames(0.1f)
        // makes five steps and Frames(kStep) exactly one.
        for (float t = 0.0f; t < seconds - 1e-4f; t += kStep) {
            // Objects update before the physics steps, so an update sees the bodies as the
            // previous step left them.
            Object_UpdateAll(pool, kStep);
            VhWorld_Step(world, kStep);
        }
    }
    // Counts everything in the pool, templates included, so a test compares it with a count taken
    // after its template was loaded.
    uint32_t Live() const { return List_GetCount(pool); }
};

TEST_F(WorldObjects, GroundPatchesGiveKindGripAndDragWithTheDefaultsOfRoughGround)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        uint32_t kind;
        float grip, drag;
        uint32_t values[3];
    };
    // U32Val0 is the kind, FPVal1 the grip and FPVal2 the drag; U32Val3 to U32Val5 come back as
    // values 0 to 2, and the 9 in U32Val6 must not show up among them. A row ending in {} expects
    // three zeros. Kind 1 alone falls back to 0.5 and 0.99, the other kinds to 1 and 1.
    const Case cases[] = {
        {"rough ground, nothing else given", {"U32Val0 = 1"}, 1, 0.5f, 0.99f, {0, 0, 0}},
        {"plain road", {}, 0, 1.0f, 1.0f, {0, 0, 0}},
        {"rough with its own grip and drag", {"U32Val0 = 1", "FPVal1 = 0.7", "FPVal2 = 0.95"}, 1, 0.7f, 0.95f, {}},
        {"a negative drag is not given", {"U32Val0 = 1", "FPVal2 = -0.5"}, 1, 0.5f, 0.99f, {}},
        {"void: no defaults of rough ground", {"U32Val0 = 2", "FPVal2 = -1"}, 2, 1.0f, 1.0f, {}},
        {"the three values", {"U32Val3 = 4", "U32Val4 = 5", "U32Val5 = 6", "U32Val6 = 9"}, 0, 1.0f, 1.0f, {4, 5, 6}},
    };
    const GrV3d at{3.0f, 1.0f, -2.0f};
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> lines = c.lines;
        // Every patch needs a shape, or the ray cast below would have nothing to hit.
        lines.push_back("PhysicalModel = SPHERE 1");
        Object_SetLevelFrame(FrameAt(at));
        // The running number gives each case a definition file of its own, so no case reads the
        // lines of another.
        Object* patch = Load("Ground", "Patch" + std::to_string(n++), lines);
        ASSERT_NE(patch, nullptr) << c.what;
        EXPECT_EQ(Ground_IsGround(patch), 1) << c.what;
        EXPECT_EQ(Ground_GetKind(patch), c.kind) << c.what;
        EXPECT_FLOAT_EQ(Ground_GetGrip(patch), c.grip) << c.what;
        EXPECT_FLOAT_EQ(Ground_GetDrag(patch), c.drag) << c.what;
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Ground_GetValue(patch, i), c.values[i]) << c.what << " value " << i;
        EXPECT_EQ(Ground_GetSprite(patch), nullptr) << c.what;
        // Placed at its level frame, in the pick list: a ray from above
        // finds it.
        GrV3d p{};
        Object_GetTransform(patch, &p, nullptr, nullptr);
        EXPECT_NEAR(p.x, at.x, 1e-5f) << c.what;
        EXPECT_NEAR(p.z, at.z, 1e-5f) << c.what;
        // The ray runs from y = 6 down to y = -4, through the patch's centre at y = 1.
        const GrV3d from{at.x, at.y + 5.0f, at.z}, to{at.x, at.y - 5.0f, at.z};
        GrV3d hit, normal;
        phShape* shape = VhPick_CastLine(nullptr, &from, &to, &hit, &normal);
        ASSERT_NE(shape, nullptr) << c.what;
        EXPECT_EQ(VhBody_GetOwnerFromCollidable(shape), patch) << c.what;
        // All cases stand at the same spot, so a patch left behind could be hit by the next case's
        // ray.
        Object_Destroy(patch);
    }
    // Anything else answers as plain road.
    Object* other = Make("Other", {"PhysicalModel = SPHERE 1"});
    ASSERT_NE(other, nullptr);
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (const Object* o : {static_cast<const Object*>(nullptr), static_cast<const Object*>(other)}) {
        EXPECT_EQ(Ground_IsGround(o), 0);
        EXPECT_EQ(Ground_GetKind(o), 0u);
        EXPECT_FLOAT_EQ(Ground_GetGrip(o), 1.0f);
        EXPECT_FLOAT_EQ(Ground_GetDrag(o), 1.0f);
        EXPECT_EQ(Ground_GetValue(o, 0), 0u);
    }
    EXPECT_EQ(Ground_GetValue(other, 3), 0u);
    // The texture load modes of U32Val2; anything unknown loads as 0.
    const uint32_t modes[][2] = {{1, 2}, {2, 0}, {3, 1}, {0, 0}, {4, 0}};
    for (const auto& m : modes) EXPECT_EQ(Ground_SpriteMode(m[0]), static_cast<int32_t>(m[1])) << m[0];
}

TEST_F(WorldObjects, EveryPatchOfOneDefinitionHasARecordOfItsOwn)
{
    Object_SetLevelFrame(FrameAt({0, 0, 0}));
    Object* first = Load("Ground", "Mud", {"U32Val0 = 1", "FPVal1 = 0.25", "PhysicalModel = SPHERE 1"});
    ASSERT_NE(first, nullptr);
    Object_SetLevelFrame(FrameAt({10, 0, 0}));
    // Loads the file written for the first patch again, so both objects come from one definition
    // and differ only in where they are placed.
    Object* second = Object_LoadDefinition("Objects\\Mud.cfg", nullptr, pool);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    EXPECT_NE(second->userData, first->userData);
    // The first goes; the second keeps its answers.
    Object_Destroy(first);
    // The grip of 0.25 was given and the drag of 0.99 is the default for kind 1; both must outlive
    // the destruction of the first patch's record.
    EXPECT_FLOAT_EQ(Ground_GetGrip(second), 0.25f);
    EXPECT_FLOAT_EQ(Ground_GetDrag(second), 0.99f);
    Frames(0.1f); // Update advances a patch without a visual harmlessly
    EXPECT_EQ(Ground_GetKind(second), 1u);
}

TEST_F(WorldObjects, TheRaceRegistersGroundAndDebrisInPlaceOfStandIns)
{
    // SetUp has already registered both types. The registry is emptied so that the lookups below
    // can find only what Race_RegisterObjectTypes puts there.
    Callback_ShutdownRegistry();
    Callback_InitRegistry();
    Race_RegisterObjectTypes();
    // A name registered twice keeps its first function: nothing may stand
    // in before the real ones.
    EXPECT_EQ(Callback_Find("Ground_Constructor"), &Ground_Constructor);
    EXPECT_EQ(Callback_Find("Ground_Update"), &Ground_Update);
    EXPECT_EQ(Callback_Find("Debris_Constructor"), &Debris_Constructor);
    EXPECT_EQ(Callback_Find("Debris_Update"), &Debris_Update);
    EXPECT_EQ(Callback_Find("Debris_Collision"), &Debris_Collision);
}

TEST_F(WorldObjects, DebrisThrowsWithinItsSpreadAndTheTemplateStaysOutOfTheWorld)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        GrV3d spread;
    };
    // A component of zero counts as not given and takes its default, one by one: 0,6,0 becomes
    // 8,6,8. With no vector at all the upward part is 1.
    const Case cases[] = {
        {"given", {"Vector3dVal0 = 3,4,5"}, {3.0f, 4.0f, 5.0f}},
        {"zero components", {"Vector3dVal0 = 0,6,0"}, {8.0f, 6.0f, 8.0f}},
        {"none given", {}, {8.0f, 1.0f, 8.0f}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> lines = c.lines;
        lines.insert(lines.end(), {"PhysicalModel = SPHERE 0.3", "Mass = 1"});
        Object* templ = Load("Debris", "Piece" + std::to_string(n++), lines);
        ASSERT_NE(templ, nullptr) << c.what;
        const DebrisRecord* t = Debris_Get(templ);
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_FLOAT_EQ(t->spread.x, c.spread.x) << c.what;
        EXPECT_FLOAT_EQ(t->spread.y, c.spread.y) << c.what;
        EXPECT_FLOAT_EQ(t->spread.z, c.spread.z) << c.what;
        EXPECT_EQ(t->state, static_cast<uint32_t>(DebrisState_Template)) << c.what;
        EXPECT_EQ(Frame_GetParent(templ->frame), nullptr) << c.what;
        // Not in the pick list: a ray through where it stands misses.
        const GrV3d from{0, 5, 0}, to{0, -5, 0};
        GrV3d hit, normal;
        EXPECT_EQ(VhPick_CastLine(nullptr, &from, &to, &hit, &normal), nullptr) << c.what;

        // The upward speed must equal the spread's y exactly, while x and z are only bounded by
        // it: with 3,4,5 a piece leaves at 4 upward and at most 3 and 5 sideways. Several throws
        // put those bounds to the test more than once.
        for (int k = 0; k < 8; ++k) {
            const GrV3d at{20.0f, 50.0f, 0.0f}, spin{0.0f, 3.0f, 0.0f};
            Object* piece = Debris_Spawn(templ, &at, nullptr, nullptr, &spin);
            ASSERT_NE(piece, nullptr) << c.what;
            DebrisRecord* d = Debris_Get(piece);
            ASSERT_NE(d, nullptr);
            EXPECT_NE(d, t) << "each piece has its own record";
            EXPECT_EQ(d->state, static_cast<uint32_t>(DebrisState_Flying));
            GrV3d v, w, p;
            VhBody_GetLinearVelocity(piece->body, &v);
            VhBody_GetAngularVelocity(piece->body, &w);
            Object_GetTransform(piece, &p, nullptr, nullptr);
            EXPECT_NEAR(p.y, at.y, 1e-4f);
            EXPECT_FLOAT_EQ(v.y, c.spread.y) << c.what;
            EXPECT_LE(std::fabs(v.x), c.spread.x) << c.what;
            EXPECT_LE(std::fabs(v.z), c.spread.z) << c.what;
            EXPECT_NEAR(w.y, 3.0f, 1e-4f);
            EXPECT_EQ(VhBody_GetFlag2(piece->body), 1) << "thrown awake";
            Object_Destroy(piece);
        }
    }
    // A template made without shared values throws higher.
    ObjectDef def{};
    Object_InitDef(&def);
    std::snprintf(def.physicalModel, sizeof def.physicalModel, "SPHERE 0.3");
    def.mass = 1.0f;
    def.constructor = &Debris_Constructor;
    def.destructor = &Debris_Destructor;
    Object* bare = Object_CreateFromDef(pool, &def);
    ASSERT_NE(Debris_Get(bare), nullptr);
    EXPECT_FLOAT_EQ(Debris_Get(bare)->spread.x, 8.0f);
    EXPECT_FLOAT_EQ(Debris_Get(bare)->spread.y, 15.0f);
    EXPECT_FLOAT_EQ(Debris_Get(bare)->spread.z, 8.0f);
    // Only debris templates throw.
    Object* other = Make("Other", {"PhysicalModel = SPHERE 1", "Mass = 1"});
    const GrV3d at{0, 0, 0};
    EXPECT_EQ(Debris_Spawn(other, &at, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(Debris_Spawn(nullptr, &at, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(WorldObjects, ThrownDebrisGoesWhenItsBodyRestsOrAfterTwentyFiveSeconds)
{
    VhBody* floor = Ground("Floor", {0, -1, 0}, {400, 2, 400});
    ASSERT_NE(floor, nullptr);
    // A block slides to a stop where a ball would roll on.
    PutObject("Block", BoxObject({0, 0, 0}, {0.6f, 0.3f, 0.4f}));
    Object* templ = Load("Debris", "Block", {"PhysicalModel = Block.lwo", "Mass = 1", "Vector3dVal0 = 1,2,1"});
    ASSERT_NE(templ, nullptr);
    // Taken after the template is loaded and so includes it; a return to `before` means that just
    // the thrown piece has gone.
    const uint32_t before = Live();
    const GrV3d at{0.0f, 1.0f, 0.0f};

    // A piece put to sleep goes on the next update.
    Object* sleeper = Debris_Spawn(templ, &at, nullptr, nullptr, nullptr);
    ASSERT_NE(sleeper, nullptr);
    EXPECT_EQ(Live(), before + 1);
    // One full step first, to show that a piece still awake survives an update.
    Frames(kStep);
    EXPECT_EQ(Live(), before + 1);
    VhBody_SetActive(sleeper->body, 0);
    // Only the objects are updated, so no physics step can touch the body between its being put to
    // sleep and the check. The piece is destroyed here, and `sleeper` must not be used afterwards.
    Object_UpdateAll(pool, kStep);
    EXPECT_EQ(Live(), before);

    // A piece held awake flies its 25 s and goes.
    Object* flier = Debris_Spawn(templ, &at, nullptr, nullptr, nullptr);
    ASSERT_NE(flier, nullptr);
    // Without this the piece could come to rest on the floor and go early, and the time limit
    // would not be what ended it.
    VhBody_KeepAwake(flier->body, 1);
    Frames(24.9f);
    // An ASSERT, because the next line reads the piece's record through `flier`, which would
    // dangle if the piece had already gone.
    ASSERT_EQ(Live(), before + 1);
    // The tolerance covers two steps of 0.02 s, enough for the rounding that builds up in over a
    // thousand additions.
    EXPECT_NEAR(Debris_Get(flier)->timer, 24.9f, 0.05f);
    Frames(0.2f);
    EXPECT_EQ(Live(), before);

    // Left alone, a piece thrown onto the floor settles and goes before its
    // time is up.
    Object* faller = Debris_Spawn(templ, &at, nullptr, nullptr, nullptr);
    ASSERT_NE(faller, nullptr);
    float seconds = 0.0f;
    // Runs one step at a time and stops as soon as the piece is gone, so `seconds` tells how long
    // it lasted.
    for (; seconds < DEBRIS_LIFETIME && Live() > before; seconds += kStep) Frames(kStep);
    EXPECT_EQ(Live(), before);
    // The margin of a second tells a piece that went because it came to rest from one that merely
    // ran out its time.
    EXPECT_LT(seconds, DEBRIS_LIFETIME - 1.0f);
    // The template stays.
    EXPECT_EQ(Debris_Get(templ)->state, static_cast<uint32_t>(DebrisState_Template));
}

} // namespace
