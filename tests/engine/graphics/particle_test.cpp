// Effect particles: the detail cap, one step's motion, fading, growth, spin
// and animation worked out from the step's formulas, the callbacks, the way
// each kind reaches the batcher or the sprite batches, and particles rendered
// through an engine sub-camera.
#include "engine/graphics/particle.h"

#include "engine/core/list.h"
#include "render/core/freelist.h"
#include "tests/engine/graphics/effects_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

namespace {

using namespace effects;

class ParticleTest : public EffectsTest {
protected:
    void SetUp() override
    {
        EffectsTest::SetUp();
        Particle_Init();
        ASSERT_NE(Particle_GetPool(), nullptr);
        texture_ = FlatSprite("white", kWhite, 2);
        ASSERT_NE(texture_, nullptr);
    }

    void TearDown() override
    {
        Sprite3d_Release(&texture_);
        Particle_Close();
        EffectsTest::TearDown();
    }

    Particle* Make(GrV3d at = {0, 0, 5}, GrV3d velocity = {0, 0, 0}, float lifetime = 10.0f)
    {
        return Particle_Create(nullptr, texture_, &at, &velocity, {1, 1}, 1, 1, 1, 1, lifetime);
    }

    // Steps the particles once with an empty batcher and returns the
    // batcher's first entry (null when nothing was drawn).
    PrimEntry* StepOnce(float dt)
    {
        PrimBatch_Reset();
        Sprite3d_ResetFrame();
        Particle_UpdateAll(dt);
        return PrimBatch_GetUsed() > 0 ? PrimBatch_GetEntry(0) : nullptr;
    }

    Sprite3d* texture_ = nullptr;
};

void ExpectNear(const GrV3d& got, const GrV3d& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

// Detail 0, 1 and 2 cap the live particles at 0, 200 and 400; the unlimited
// switch lifts a cap that is not 0.
TEST_F(ParticleTest, TheDetailSettingCapsLiveParticles)
{
    struct Case {
        int32_t detail;
        int32_t unlimited;
        uint32_t created; // of 450 asked for
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 200}, {2, 0, 400}, {1, 1, 450}, {0, 1, 0}, {7, 0, 400}};
    for (const Case& c : cases) {
        Particle_SetDetail(c.detail);
        Particle_SetUnlimited(c.unlimited);
        for (int i = 0; i < 450; ++i) Make();
        EXPECT_EQ(Particle_GetCount(), c.created) << "detail " << c.detail << " unlimited " << c.unlimited;
        EXPECT_EQ(List_GetCount(Particle_GetPool()), c.created);
        Particle_DestroyAll();
        EXPECT_EQ(Particle_GetCount(), 0u);
        EXPECT_EQ(List_GetCount(Particle_GetPool()), 0u);
    }
    Particle_SetUnlimited(0);
    Particle_SetDetail(1);
    for (int i = 0; i < 200; ++i) Make();
    EXPECT_EQ(Make(), nullptr) << "the 201st live particle";
    Particle_FreeAll();
    EXPECT_EQ(Particle_GetCount(), 0u);
    EXPECT_NE(Make(), nullptr);
}

// The pool holds blocks for the 400 particles of the highest detail from
// its start, and keeps them when the boot sizes it again: waves of effects
// filling it to the cap and dying out, oldest or youngest first, run on
// those blocks alone, and the particles are walked as they were made.
TEST_F(ParticleTest, ThePoolHoldsBlocksForTheHighestDetail)
{
    // The blocks the pool holds, in it or aside.
    auto held = [] {
        std::set<const void*> blocks;
        const GrFreeList* f = Particle_GetPool()->freeList;
        for (const GrLink* b = f->blocks.next; b != &f->blocks; b = b->next) blocks.insert(b);
        for (const GrLink* b = f->spares; b != nullptr; b = b->next) blocks.insert(b);
        return blocks;
    };
    struct Case {
        uint32_t reserve; // the boot's size for the pool (0: not sized again)
        bool youngestFirst;
    };
    const Case cases[] = {{0, false}, {0, true}, {64, false}, {200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("reserve " + std::to_string(c.reserve) + (c.youngestFirst ? ", youngest first" : ""));
        Particle_Init();
        if (c.reserve != 0) {
            ASSERT_EQ(List_Reserve(Particle_GetPool(), c.reserve), 1);
        }
        const std::set<const void*> start = held();
        EXPECT_GE(start.size(), 13u) << "400 particles, 32 a block";
        for (int wave = 0; wave < 3; ++wave) {
            // Lifetimes rising (oldest dies first) or falling with the order made.
            for (int i = 0; i < 400; ++i) {
                const float life = c.youngestFirst ? 400.0f - static_cast<float>(i) : 1.0f + static_cast<float>(i);
                ASSERT_NE(Make({0, 0, 5}, {0, 0, 0}, life), nullptr) << "wave " << wave << ", particle " << i;
            }
            EXPECT_EQ(Make(), nullptr) << "the cap";
            EXPECT_EQ(held(), start) << "wave " << wave;
            for (int step = 0; step < 401 && Particle_GetCount() > 0; ++step) StepOnce(1.0f);
            EXPECT_EQ(Particle_GetCount(), 0u);
            EXPECT_EQ(held(), start) << "wave " << wave;
        }
    }
}

TEST_F(ParticleTest, CreationTakesItsDefaults)
{
    const GrV3d at = {1, 2, 3}, velocity = {4, 5, 6};
    Particle* p = Particle_Create(sub_, texture_, &at, &velocity, {2, 3}, 1.0f, 0.5f, 2.0f, -1.0f, 4.0f);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->owner.camera, sub_);
    EXPECT_EQ(p->flags, kParticleFadeAlpha);
    ExpectNear(p->normal, {0, 0, 1}, "normal");
    ExpectNear(p->up, {0, 1, 0}, "up");
    EXPECT_EQ(p->colour.red, 255);
    EXPECT_EQ(p->colour.green, 127) << "0.5 x 255 truncated";
    EXPECT_EQ(p->colour.blue, 255) << "clamped to 1";
    EXPECT_EQ(p->colour.alpha, 0) << "clamped to 0";
    EXPECT_EQ(p->remaining, 4.0f);
    EXPECT_EQ(Particle_Create(nullptr, texture_, nullptr, &velocity, {1, 1}, 1, 1, 1, 1, 1), nullptr);
    EXPECT_EQ(Particle_Create(nullptr, nullptr, &at, &velocity, {1, 1}, 1, 1, 1, 1, 1), nullptr);
}

// One step of 0.5 s: the position moves by the old velocity; then the
// velocity gains acceleration x dt and keeps (1 - dt x drag) of itself.
TEST_F(ParticleTest, AStepMovesThenAcceleratesThenDrags)
{
    Particle* p = Make({0, 0, 5}, {2, 0, 0});
    ASSERT_NE(p, nullptr);
    const GrV3d gravity = {0, -4, 0};
    Particle_SetAcceleration(p, &gravity);
    Particle_SetDrag(p, 0.5f);
    EXPECT_EQ(p->flags & (kParticleAccelerate | kParticleDrag), kParticleAccelerate | kParticleDrag);
    StepOnce(0.5f);
    GrV3d position{}, previous{}, velocity{};
    Particle_GetPosition(p, &position);
    Particle_GetPreviousPosition(p, &previous);
    Particle_GetVelocity(p, &velocity);
    ExpectNear(position, {1, 0, 5}, "position");
    ExpectNear(previous, {0, 0, 5}, "previous position");
    ExpectNear(velocity, {2 * 0.75f, -2 * 0.75f, 0}, "velocity");
    const GrV3d stop = {0, 0, 0};
    Particle_SetVelocity(p, &stop);
    Particle_SetAcceleration(p, &stop);
    Particle_SetDrag(p, 0);
    EXPECT_EQ(p->flags & (kParticleAccelerate | kParticleDrag), 0u);
    StepOnce(0.5f);
    Particle_GetPosition(p, &position);
    ExpectNear(position, {1, 0, 5}, "at rest");
}

// An acceleration whose components cancel in a sum still accelerates.
TEST_F(ParticleTest, AnAccelerationSummingToZeroStillAccelerates)
{
    Particle* p = Make();
    ASSERT_NE(p, nullptr);
    const GrV3d sideways = {1, -1, 0};
    Particle_SetAcceleration(p, &sideways);
    EXPECT_EQ(p->flags & kParticleAccelerate, kParticleAccelerate);
    StepOnce(1.0f);
    GrV3d velocity{};
    Particle_GetVelocity(p, &velocity);
    ExpectNear(velocity, {1, -1, 0}, "velocity after 1 s");
}

// A particle of 1 s life fading its alpha is drawn at full alpha in the step
// that starts its life, at half alpha in the step that starts at 0.5 s, and
// is gone after 1 s. With colour fading red, green and blue fall too.
TEST_F(ParticleTest, FadingFollowsTheLifeLeft)
{
    struct Case {
        bool colour;
        uint32_t first, second;
    };
    const Case cases[] = {{false, 0xFFFFFFFFu, 0x7FFFFFFFu}, {true, 0xFFFFFFFFu, 0x7F7F7F7Fu}};
    for (const Case& c : cases) {
        Particle* p = Make({0, 0, 5}, {0, 0, 0}, 1.0f);
        ASSERT_NE(p, nullptr);
        Particle_SetFlag64(p, c.colour);
        PrimEntry* entry = StepOnce(0.5f);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->vertices[0].color, c.first) << "colour fading " << c.colour;
        EXPECT_EQ(Particle_GetCount(), 1u);
        entry = StepOnce(0.5f);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->vertices[0].color, c.second) << "colour fading " << c.colour;
        EXPECT_EQ(Particle_GetCount(), 0u) << "freed after its last draw";
        EXPECT_EQ(StepOnce(0.5f), nullptr);
    }
    Particle* still = Make({0, 0, 5}, {0, 0, 0}, 1.0f);
    ASSERT_NE(still, nullptr);
    Particle_SetFlag1(still, 0);
    StepOnce(0.5f);
    EXPECT_EQ(StepOnce(0.25f)->vertices[0].color, 0xFFFFFFFFu) << "without fading";
}

// The faded particle on screen: white at half alpha blended over black is
// half grey, drawn where its position lies after the step.
TEST_F(ParticleTest, AHalfFadedParticleShowsHalfGrey)
{
    Particle* p = Make({-1, 0, 5}, {2, 0, 0}, 1.0f);
    ASSERT_NE(p, nullptr);
    StepOnce(0.5f);
    PrimBatch_Reset();
    Particle_UpdateAll(0.5f); // drawn at (1, 0, 5) with alpha 127
    const std::vector<uint32_t> frame = Render();
    const uint32_t pixel = Pixel(frame, ScreenX(1, 5), ScreenY(0, 5));
    for (int shift : {0, 8, 16}) {
        const int channel = static_cast<int>((pixel >> shift) & 0xFF);
        EXPECT_NEAR(channel, 127, 1) << "channel at bit " << shift;
    }
    EXPECT_EQ(Pixel(frame, ScreenX(-1, 5), ScreenY(0, 5)), kBlack) << "not at its start";
    EXPECT_EQ(Particle_GetCount(), 0u);
}

// Negative growth shrinks a particle to size 0 and no further; spin turns
// it; animation steps a frame each time the timer passes the frame time.
TEST_F(ParticleTest, GrowthSpinAndAnimation)
{
    Particle* p = Make();
    ASSERT_NE(p, nullptr);
    Particle_SetGrowth(p, -1.0f);
    Particle_SetRotation(p, 10.0f);
    Particle_SetRotationSpeed(p, 90.0f);
    p->flags |= kParticleAnimate;
    p->frameTime = 0.25f;
    // Rotation 10 + 90 x 0.6 a step; the frame timer gains 0.6 a step and
    // gives back one frame time when it passes it, so one frame a step.
    const float sizes[] = {0.4f, 0.0f, 0.0f};
    const float rotations[] = {64.0f, 118.0f, 172.0f};
    const int32_t frames[] = {1, 2, 3};
    const float timers[] = {0.35f, 0.7f, 1.05f};
    for (int i = 0; i < 3; ++i) {
        StepOnce(0.6f);
        EXPECT_NEAR(p->size.x, sizes[i], 1e-5f) << "step " << i;
        EXPECT_NEAR(p->size.y, sizes[i], 1e-5f) << "step " << i;
        EXPECT_NEAR(p->rotation, rotations[i], 1e-3f) << "step " << i;
        EXPECT_EQ(p->frame, frames[i]) << "step " << i;
        EXPECT_NEAR(p->frameTimer, timers[i], 1e-5f) << "step " << i;
    }
}

struct GroundHits {
    int calls;
    float x, height, z;
    int32_t answer;
};

int32_t OnGround(Particle*, float x, float height, float z, void* data)
{
    auto* hits = static_cast<GroundHits*>(data);
    ++hits->calls;
    hits->x = x;
    hits->height = height;
    hits->z = z;
    return hits->answer;
}

int32_t SkipDraw(Particle*, void* data)
{
    ++*static_cast<int*>(data);
    return 1;
}

// The ground callback runs once the particle is at or below the ground
// height; a non-zero answer removes it and skips that step's draw. An update
// callback answering non-zero skips drawing.
TEST_F(ParticleTest, CallbacksDecideWhatIsDrawn)
{
    Particle* p = Make({3, 1, 5}, {0, -1, 0});
    ASSERT_NE(p, nullptr);
    GroundHits hits{0, 0, 0, 0, 0};
    Particle_SetGroundCallback(p, 0.5f, OnGround, &hits);
    EXPECT_EQ(p->flags & kParticleGround, kParticleGround);
    EXPECT_NE(StepOnce(0.25f), nullptr) << "y 0.75: above the ground";
    EXPECT_EQ(hits.calls, 0);
    EXPECT_NE(StepOnce(0.25f), nullptr) << "y 0.5: on the ground, answer 0 draws";
    EXPECT_EQ(hits.calls, 1);
    hits.answer = 1;
    EXPECT_EQ(StepOnce(0.25f), nullptr) << "y 0.25: answer 1 skips the draw";
    EXPECT_EQ(hits.calls, 2);
    EXPECT_EQ(hits.x, 3.0f);
    EXPECT_EQ(hits.height, 0.5f);
    EXPECT_EQ(hits.z, 5.0f);
    EXPECT_EQ(p->flags & kParticleGround, 0u);
    EXPECT_NE(StepOnce(0.25f), nullptr);
    EXPECT_EQ(hits.calls, 2) << "the callback was removed";

    int updates = 0;
    Particle_SetUpdateCallback(p, SkipDraw, &updates);
    EXPECT_EQ(StepOnce(0.25f), nullptr);
    EXPECT_EQ(updates, 1);
    Particle_SetUpdateCallback(p, nullptr, nullptr);
    EXPECT_NE(StepOnce(0.25f), nullptr);
}

// What each kind of particle submits: a facing quad, a strip along velocity x
// width, an oriented quad with its colour scaled by its alpha, or a quad of
// the sprite batches; a relative particle adds its frame's world position.
TEST_F(ParticleTest, EachKindReachesItsBatch)
{
    Frame* root = Frame_Create(nullptr);
    Frame* holder = Frame_Create(root);
    const GrV3d offset = {10, 20, 30};
    Frame_SetPosition(holder, &offset);
    struct Case {
        const char* name;
        uint32_t flags;
        uint8_t kind; // of the batcher's entry, 0xFF: none
        uint32_t spriteQuads;
        GrV3d centre; // of the batcher's entry
    };
    // A step of 0.1 s at velocity (2, 0, 0) from (1, 2, 3) ends at (1.2, 2, 3).
    const GrV3d start = {1, 2, 3}, velocity = {2, 0, 0};
    const Case cases[] = {
        {"plain", 0, kPrimKindFacing, 0, {1.2f, 2, 3}},
        {"streak", kParticleStreak, kPrimKindFacing, 0, {1.2f, 2, 3}},
        {"strip", kParticleStreak | kParticleStrip, kPrimKindStrip, 0, {2.2f, 2, 3}}, // 2 long (velocity x width 1)
        {"oriented streak", kParticleOriented | kParticleStreak, kPrimKindOriented, 0, {1.2f, 2, 3}},
        {"oriented", kParticleOriented, 0xFF, 1, {}},
        {"relative", kParticleRelative, kPrimKindFacing, 0, {11.2f, 22, 33}},
    };
    for (const Case& c : cases) {
        Particle* p = Particle_Create(sub_, texture_, &start, &velocity, {1, 2}, 1, 1, 1, 0.5f, 10);
        ASSERT_NE(p, nullptr) << c.name;
        p->flags |= c.flags;
        if (c.flags & kParticleRelative) p->owner.frame = holder;
        const GrV3d back = {0, 0, 1}, up = {0, 1, 0};
        Particle_SetOriented(p, (c.flags & kParticleOriented) != 0, &back, &up);
        PrimEntry* entry = StepOnce(0.1f);
        EXPECT_EQ(Sprite3d_GetFrameQuadCount(), c.spriteQuads) << c.name;
        if (c.kind == 0xFF) {
            EXPECT_EQ(entry, nullptr) << c.name;
        } else {
            ASSERT_NE(entry, nullptr) << c.name;
            EXPECT_EQ(entry->kind, c.kind) << c.name;
            ExpectNear(entry->centre, c.centre, c.name);
            EXPECT_EQ(entry->camera, (c.flags & kParticleRelative) ? nullptr : sub_) << c.name;
            // Alpha 0.5 x 255 = 127, faded by 10 s left of 10; an oriented
            // streak's red, green and blue scaled by 127 / 255.
            const uint32_t colour = entry->vertices[0].color;
            EXPECT_EQ(colour >> 24, 127u) << c.name;
            EXPECT_EQ(colour & 0xFFu, (c.flags & kParticleOriented) ? 127u : 255u) << c.name;
        }
        Particle_Destroy(p);
    }
    Frame_Destroy(&holder);
    Frame_Destroy(&root);
}

// A particle does not own its texture: when the texture is released (its
// race or its level gone) the particles drawn with it go too, before they
// could step with it again, and the quads they queued this frame are not
// drawn; the particles of other textures live on.
TEST_F(ParticleTest, AReleasedTextureTakesItsParticlesAlong)
{
    Sprite3d* red = FlatSprite("red", kRed, 4);
    ASSERT_NE(red, nullptr);
    const GrV3d still = {0, 0, 0};
    for (float x : {-1.5f, -1.0f, -0.5f}) {
        const GrV3d at = {x, 0, 5};
        Particle* p = Particle_Create(nullptr, red, &at, &still, {0.4f, 0.4f}, 1, 1, 1, 1, 10);
        ASSERT_NE(p, nullptr);
        Particle_SetFlag1(p, 0);
    }
    Particle* white = Make({1, 0, 5});
    ASSERT_NE(white, nullptr);
    Particle_SetFlag1(white, 0);
    PrimBatch_Reset();
    Particle_UpdateAll(0.1f);
    EXPECT_EQ(PrimBatch_GetUsed(), 4u);
    Sprite3d_Release(&red);
    EXPECT_EQ(Particle_GetCount(), 1u);
    EXPECT_EQ(List_GetCount(Particle_GetPool()), 1u);
    std::vector<uint32_t> frame = Render();
    ExpectPixels(frame, {
                            {ScreenX(-1, 5), ScreenY(0, 5), kBlack, "a quad of the released texture"},
                            {ScreenX(1, 5), ScreenY(0, 5), kWhite, "the other texture's particle"},
                        });
    PrimBatch_Reset();
    Particle_UpdateAll(0.1f);
    EXPECT_EQ(PrimBatch_GetUsed(), 1u);
    EXPECT_EQ(PrimBatch_GetEntry(0)->texture, texture_);
}

// Two particles rendered: a plain one facing the camera and an oriented one
// lying across the view, both where their steps put them.
TEST_F(ParticleTest, ParticlesAreDrawnWhereTheyMoved)
{
    Particle* plain = Make({-1.5f, 0, 5}, {0, 1, 0});
    Particle* flat = Make({1, 0, 5}, {0, 0, 0});
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(flat, nullptr);
    const GrV3d towards = {0, 0, -1}, up = {0, 1, 0};
    Particle_SetOriented(flat, 1, &towards, &up);
    Particle_SetFlag1(plain, 0);
    Particle_SetFlag1(flat, 0);
    PrimBatch_Reset();
    Sprite3d_ResetFrame();
    Particle_UpdateAll(0.5f);
    const std::vector<uint32_t> frame = Render();
    ExpectPixels(frame, {
                            {ScreenX(-1.5f, 5), ScreenY(0.5f, 5), kWhite, "the plain particle, risen by 0.5"},
                            {ScreenX(-1.5f, 5), ScreenY(-0.2f, 5), kBlack, "below where it is now"},
                            {ScreenX(1, 5), ScreenY(0, 5), kWhite, "the oriented particle"},
                        });
}

} // namespace
