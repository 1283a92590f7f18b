// The object manager's world slots; adding objects to the world by mask;
// poses through the body or the frame; level-of-detail scores and choices;
// blob shadows cast down onto the pick list.
#include <cmath>

#include "engine/core/list.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"
#include "tests/engine/objects/objects_fixture.h"

namespace {

using namespace objectstest;

class ObjectTest : public ObjectsTest {};

// Ten slots, each the lowest free one; a destroyed slot is free again; a
// pool in no slot is left alone.
TEST_F(ObjectTest, WorldSlotsAreTakenLowestFirst)
{
    ObjectManager* manager = Object_GetManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->slots[0], pool);
    for (uint32_t i = 1; i < kObjectWorldSlots; ++i) {
        ObjectList* slot = Object_CreateWorldSlot();
        ASSERT_NE(slot, nullptr) << i;
        EXPECT_EQ(manager->slots[i], slot);
    }
    EXPECT_EQ(Object_CreateWorldSlot(), nullptr) << "all ten taken";

    ObjectList* third = manager->slots[3];
    Object* inThird = Make("Thing", {"PhysicalModel = SPHERE 1", "Destructor = Test_Destructor"}, third);
    ASSERT_NE(inThird, nullptr);
    Object_DestroyWorldSlot(third);
    EXPECT_EQ(manager->slots[3], nullptr);
    EXPECT_EQ(recorder.Count("Destructor", inThird), 1u);
    ObjectList* again = Object_CreateWorldSlot();
    EXPECT_EQ(manager->slots[3], again);

    ObjectList* foreign = List_Create(sizeof(Object), 8);
    Object_DestroyWorldSlot(foreign);
    Object_DestroyWorldSlot(nullptr);
    EXPECT_EQ(List_GetCount(foreign), 0u);
    List_Destroy(&foreign);
    for (ObjectList* slot : manager->slots) EXPECT_NE(slot, nullptr);
}

// Each mask bit of Object_AddToWorld on its own.
TEST_F(ObjectTest, AddingToTheWorldFollowsTheMask)
{
    struct Case {
        uint32_t mask;
        float mass;
        bool hidden; // RemoveFromPickList
        bool bound, inWorld, pickable, attached;
    } cases[] = {
        {kObjectAddBindFrame, 1.0f, false, true, false, false, false},
        {kObjectAddBindFrame, 0.0f, false, false, false, false, false},
        {kObjectAddBody, 1.0f, false, false, true, false, false},
        {kObjectAddPickable, 1.0f, false, false, false, true, false},
        {kObjectAddPickable, 1.0f, true, false, false, false, false},
        {kObjectAddAttach, 1.0f, false, false, false, false, true},
        {kObjectAddAll, 2.0f, false, true, true, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + " mass " + std::to_string(c.mass));
        Object* o = Make("Case" + std::to_string(n++), {"PhysicalModel = SPHERE 1", "Mass = " + std::to_string(c.mass),
                                                        std::string("RemoveFromPickList = ") + (c.hidden ? "1" : "0")});
        ASSERT_NE(o, nullptr);
        Frame_SetParent(o->frame, FrameAt({0.0f, 0.0f, 0.0f}));
        const GrV3d at = {2.0f, 5.0f, -1.0f};
        Frame_SetPosition(o->frame, &at);
        const uint32_t picked = VhPick_GetCount();
        Object_AddToWorld(o, c.mask);
        EXPECT_EQ(o->body->frame == o->frame, c.bound);
        EXPECT_EQ(VhWorld_IsBodySynchronised(world, o->body) == 1, c.inWorld);
        EXPECT_EQ(VhPick_GetCount() - picked, c.pickable ? 1u : 0u);
        EXPECT_EQ(Frame_GetParent(o->frame) == Object_GetRootFrame(), c.attached);
        if (c.inWorld) {
            GrV3d p;
            VhBody_GetPosition(o->body, &p);
            EXPECT_EQ(p.y, 5.0f) << "placed at the frame's world position";
        }
        Object_Destroy(o);
    }
    EXPECT_EQ(VhPick_GetCount(), 0u) << "destroyed bodies leave the pick list";
}

// Poses are set on both the body and the frame; read from the body when
// there is one, else from the frame.
TEST_F(ObjectTest, TransformsReachBodyAndFrame)
{
    Object* withBody = Make("Body", {"PhysicalModel = SPHERE 1", "Mass = 1"});
    Object* frameOnly = Make("Prop", {"PhysicalModel = NOCOLLISION"});
    ASSERT_TRUE(withBody && frameOnly);
    const GrV3d position = {1.0f, 2.0f, 3.0f}, up = {0.0f, 0.0f, 1.0f}, forward = {1.0f, 0.0f, 0.0f};
    for (Object* o : {withBody, frameOnly}) {
        Object_SetTransform(o, &position, &up, &forward);
        GrV3d p, u, f;
        Object_GetTransform(o, &p, &u, &f);
        EXPECT_NEAR(p.z, 3.0f, 1e-5f);
        EXPECT_NEAR(u.z, 1.0f, 1e-5f);
        EXPECT_NEAR(f.x, 1.0f, 1e-5f);
        GrV3d fp;
        Frame_GetWorldPosition(o->frame, &fp);
        EXPECT_NEAR(fp.y, 2.0f, 1e-5f);

        // A position alone keeps the orientation; half an orientation is none.
        const GrV3d moved = {-4.0f, 0.0f, 0.0f}, otherUp = {0.0f, 1.0f, 0.0f};
        Object_SetTransform(o, &moved, &otherUp, nullptr);
        Object_GetTransform(o, &p, &u, &f);
        EXPECT_NEAR(p.x, -4.0f, 1e-5f);
        EXPECT_NEAR(u.z, 1.0f, 1e-5f);
    }
    GrV3d body;
    VhBody_GetPosition(withBody->body, &body);
    EXPECT_NEAR(body.x, -4.0f, 1e-5f);
    EXPECT_EQ(Object_AdvanceAnim(frameOnly, 0.5f), 0) << "no animated visual";
}

// Scores: distance squared (less the model's radius) near by; farther off,
// times (2 - cosine of the angle off the viewer's forward axis), and out of
// range behind the viewer.
TEST_F(ObjectTest, LodScoresFollowDistanceAndDirection)
{
    Object* o = Make("Tree", {"PhysicalModel = NOCOLLISION"});
    ASSERT_NE(o, nullptr);
    Frame* viewer = FrameAt({0.0f, 0.0f, 0.0f}); // looking along +z
    const float s60 = std::sin(1.0471976f), c60 = std::cos(1.0471976f);
    struct Case {
        GrV3d at;
        float score;
    } cases[] = {
        {{0, 0, 0.5f}, 1.0f},
        {{0, 0, 10}, 100.0f},
        {{30, 0, -40}, 2500.0f},
        {{0, 0, 70}, 4900.0f},
        {{70 * s60, 0, 70 * c60}, 1.5f * 4900.0f},
        {{0, 0, -70}, 40001.0f},
        {{70, 0, 0}, 40001.0f},
    };
    for (const Case& c : cases) {
        Frame_SetPosition(o->frame, &c.at);
        EXPECT_NEAR(Object_LodScore(o, viewer), c.score, c.score * 1e-4f) << c.at.x << ", " << c.at.y << ", " << c.at.z;
    }
}

// Choices by score and LOD count; hidden frames take the last LOD.
TEST_F(ObjectTest, LodChoiceFollowsTheThresholds)
{
    Object* o = Make("Tree", {"PhysicalModel = NOCOLLISION"});
    ASSERT_NE(o, nullptr);
    struct Case {
        uint32_t lods;
        float score;
        uint32_t frameFlags;
        int32_t lod;
    } cases[] = {
        {0, 50000, 0, -1},
        {5, 1, 0, -1},
        {5, 6399, 0, -1},
        {5, 6400, 0, 0},
        {5, 9999, 0, 0},
        {5, 10000, 0, 1},
        {5, 19600, 0, 2},
        {5, 32400, 0, 3},
        {5, 39999, 0, 3},
        {5, 40000, 0, 4},
        {5, 40001, 0, 4},
        {1, 15000, 0, 0},
        {2, 15000, 0, 1},
        {2, 25000, 0, 1},
        {3, 25000, 0, 2},
        {3, 35000, 0, 2},
        {4, 35000, 0, 3},
        {3, 1, kFrameFlagObjectHidden, 2},
        {3, 1, kFrameFlagCulled, 2},
        {3, 1, kFrameFlagSubtreeHidden, 2},
        {3, 1, kFrameFlagSceneHidden, 2},
    };
    for (const Case& c : cases) {
        o->lodCount = c.lods;
        Frame_SetFlags(o->frame, c.frameFlags, 1);
        EXPECT_EQ(Object_LodForScore(o, c.score), c.lod)
            << c.lods << " LODs, score " << c.score << ", flags " << c.frameFlags;
        Frame_SetFlags(o->frame, c.frameFlags, 0);
    }
    o->lodCount = 0;
}

// The blob shadow is cast 2000 down onto the pick list when the frame has
// moved: 0.05 above the hit, lying on the hit's normal, a quarter-opaque
// white quad of the shadow's size. Unmoved, it is drawn where it was;
// without ground it falls back to 0.2 above the object under flag 2 and
// stays where it was otherwise; before any pose it is not drawn.
TEST_F(ObjectTest, ShadowsLieOnTheGroundBelow)
{
    Sprite3d_Init();
    VhBody* ground = Ground("Ground", {0.0f, -0.5f, 0.0f}, {20.0f, 1.0f, 20.0f});
    ASSERT_NE(ground, nullptr);
    VhPick_AddBody(ground);
    Object* o = Make("Shadowed", {"PhysicalModel = NOCOLLISION"});
    ASSERT_NE(o, nullptr);
    // A hand-made sprite record: the batcher only needs one to draw with.
    auto* blob = static_cast<Sprite3d*>(List_Alloc(Sprite3d_GetPool()));
    blob->frameCount = 1;
    o->shadow = blob;
    o->shadowSize[0] = 2.0f;
    o->shadowSize[1] = 3.0f;
    Object_SetFlags(o, kObjectFlagShadow, 1);

    float dt = 1.0f / 60.0f;
    auto update = [&]() -> const PrimEntry* {
        PrimBatch_Reset();
        Object_Update(o, &dt);
        return PrimBatch_GetUsed() == 1 ? PrimBatch_GetEntry(0) : nullptr;
    };
    auto moveTo = [&](const GrV3d& p) { Frame_SetPosition(o->frame, &p); };

    moveTo({3.0f, 4.0f, -2.0f});
    const PrimEntry* quad = update();
    ASSERT_NE(quad, nullptr);
    EXPECT_NEAR(quad->centre.x, 3.0f, 1e-4f);
    EXPECT_NEAR(quad->centre.y, 0.05f, 1e-4f);
    EXPECT_NEAR(quad->centre.z, -2.0f, 1e-4f);
    EXPECT_EQ(quad->vertices[0].color, 0x40FFFFFFu);
    // Lying flat: corners at the centre's height, 2 across x and 3 along z
    // (up = (n x z) x n = z for the normal y).
    float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(quad->corners[3 * i + 1], 0.05f, 1e-4f);
        minX = std::min(minX, quad->corners[3 * i]);
        maxX = std::max(maxX, quad->corners[3 * i]);
        minZ = std::min(minZ, quad->corners[3 * i + 2]);
        maxZ = std::max(maxZ, quad->corners[3 * i + 2]);
    }
    EXPECT_NEAR(maxX - minX, 2.0f, 1e-4f);
    EXPECT_NEAR(maxZ - minZ, 3.0f, 1e-4f);

    // Without ground below, the unmoved object keeps its shadow: no new cast.
    VhPick_RemoveBody(ground);
    Object_SetFlags(o, kObjectFlagShadowFallback, 1);
    quad = update();
    ASSERT_NE(quad, nullptr);
    EXPECT_NEAR(quad->centre.y, 0.05f, 1e-4f);
    // Moved, the cast misses: flag 2 puts it 0.2 above the object.
    moveTo({3.0f, 6.0f, -2.0f});
    quad = update();
    ASSERT_NE(quad, nullptr);
    EXPECT_NEAR(quad->centre.y, 6.2f, 1e-4f);
    // Without flag 2 the last shadow stays.
    Object_SetFlags(o, kObjectFlagShadowFallback, 0);
    moveTo({5.0f, 6.0f, -2.0f});
    quad = update();
    ASSERT_NE(quad, nullptr);
    EXPECT_NEAR(quad->centre.x, 3.0f, 1e-4f);

    Object* never = Make("Unlit", {"PhysicalModel = NOCOLLISION"});
    never->shadow = static_cast<Sprite3d*>(List_Alloc(Sprite3d_GetPool()));
    never->shadow->frameCount = 1;
    Object_SetFlags(never, kObjectFlagShadow, 1);
    PrimBatch_Reset();
    Object_Update(never, &dt);
    EXPECT_EQ(PrimBatch_GetUsed(), 0u) << "no ground found yet, nothing drawn";

    Object_DestroyAll(pool);
    EXPECT_EQ(List_GetCount(Sprite3d_GetPool()), 0u) << "shadow sprites go with their objects";
    Sprite3d_Shutdown();
}

} // namespace
