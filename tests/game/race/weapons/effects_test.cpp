// The race's effects over a generated EffectsData.cfg: texture slots and
// their blend modes, the explosion pool (ten at most, drawn while they play,
// gone when their scene ends, safe when the objects are destroyed under
// it), spark and pickup bursts worked out from their rules and seen on the
// screen, streak brightness and fading, the start animation of each
// viewport, and what missing data leaves.
#include "game/race/weapons/effects.h"

#include <cmath>
#include <set>

#include "engine/graphics/linebuffer.h"
#include "game/common/gamedata.h"
#include "tests/game/race/weapons/effects_fixture.h"

namespace {

using effectstest::RaceEffectsTest;

constexpr float kStep = 1.0f / 60.0f;

class EffectsTest : public RaceEffectsTest {
protected:
    void SetUp() override
    {
        RaceEffectsTest::SetUp();
        Game_LoadGameData(); // no file: the defaults, damage on
    }
    void TearDown() override
    {
        Effects_Free();
        RaceEffectsTest::TearDown();
    }

    // The whole data set: textures, an explosion showing a red quad, a
    // half-second start animation of a green quad.
    void PutEffectsData()
    {
        PutTexture("spark.png", 0xFFFFFFFFu);
        PutTexture("token.bmp", 0xFFFFFFFFu);
        PutTexture("smoke.png", 0xFF808080u);
        PutQuad("Models\\Boom.lwo", {1, 0, 0}, 1.0f);
        PutQuad("Models\\Start.lwo", {0, 1, 0}, 0.5f, 5.0f);
        PutStillScene("Start.lws", "Models\\Start.lwo", 15);
        Compile("Objects\\Explosion.cfg", "Object\n"
                                          "    Description\n"
                                          "        Name = Explosion\n"
                                          "        VisualModel = Models\\Boom.lwo\n"
                                          "        PhysicalModel = NOCOLLISION\n");
        Compile("Configs\\EffectsData.cfg", "EffectsData\n"
                                            "    Sprites\n"
                                            "        SparkEffectFile = spark\n"
                                            "        SparkEffectAlpha = 2\n"
                                            "        TokenEffectFile = token.bmp\n"
                                            "        TokenEffectAlpha = 1\n"
                                            "        VehicleSmokeFile = smoke\n"
                                            "        VehicleFlareAlpha = 4\n"
                                            "    Explosion\n"
                                            "        ExplosionFile = Objects\\Explosion.cfg\n"
                                            "    StartAnim\n"
                                            "        StartAnimFile = Start\n"
                                            "    StarEquivalent = coin\n"
                                            "    NumberToDrop = 3\n");
    }

    EffectsData* Load()
    {
        EffectsData* e = Effects_Load(pool_);
        EXPECT_NE(e, nullptr);
        return e;
    }

    // The line buffer's depth-tested vertices drawn this frame.
    static std::vector<GrIm3DVertex> Lines()
    {
        LineBuffer* b = Effects_GetLineBuffer();
        return b ? std::vector<GrIm3DVertex>(b->depthVertices, b->depthVertices + b->depthCount)
                 : std::vector<GrIm3DVertex>{};
    }
};

// ---- Configuration -----------------------------------------------------------------

TEST_F(EffectsTest, AlphaValuesSelectBlendModes)
{
    const int32_t table[][2] = {{1, 2}, {2, 0}, {3, 1}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {0, 0}, {8, 8}, {-3, -3}};
    for (const auto& c : table) EXPECT_EQ(Effects_BlendModeForAlpha(c[0]), c[1]) << "alpha " << c[0];
}

TEST_F(EffectsTest, TexturesTakeTheirFileAndBlendModeAndEmptySlotsStayEmpty)
{
    PutEffectsData();
    EffectsData* e = Load();
    ASSERT_NE(e, nullptr);
    struct Case {
        int32_t slot;
        bool loaded;
        int32_t mode;
    };
    const Case cases[] = {
        {kEffectSpark, true, 0},                                          // "Alpha" 2 -> mode 0 (additive)
        {kEffectToken, true, 2},                                          // "Alpha" 1 -> mode 2; ".bmp" is its own mask
        {kEffectVehicleSmoke, true, 0},                                   // no "Alpha": mode 0
        {kEffectVehicleSmoke2, true, 0}, {kEffectVehicleFlare, false, 0}, // an "Alpha" without a "File" is not read
        {kEffectHeadLight, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Effects_GetTexture(c.slot) != nullptr, c.loaded) << "slot " << c.slot;
        EXPECT_EQ(e->modes[c.slot], c.mode) << "slot " << c.slot;
    }
    // Mode 0 is one / one.
    ASSERT_NE(Effects_GetTexture(kEffectSpark), nullptr);
    EXPECT_EQ(Effects_GetTexture(kEffectSpark)->srcBlend, Effects_GetTexture(kEffectSpark)->destBlend);
    EXPECT_STREQ(Effects_GetStarEquivalent(), "coin");
    EXPECT_EQ(Effects_GetNumberToDrop(), 3);
    ASSERT_NE(Effects_GetLineBuffer(), nullptr);
    EXPECT_EQ(Effects_GetLineBuffer()->depthCapacity, 2u * kEffectsLines);
    EXPECT_EQ(Effects_GetLineBuffer()->additive, 1);

    // The ring: sixteen horizontal unit directions pi / 8 apart, from +z.
    EXPECT_NEAR(e->ring[0].z, 1.0f, 1e-6f);
    for (int i = 0; i < kEffectsRingSize; ++i) {
        const GrV3d a = e->ring[i], b = e->ring[(i + 1) % kEffectsRingSize];
        EXPECT_EQ(a.y, 0.0f);
        EXPECT_NEAR(a.x * a.x + a.z * a.z, 1.0f, 1e-5f);
        EXPECT_NEAR(a.x * b.x + a.z * b.z, std::cos(3.14159265f / 8.0f), 1e-5f) << i;
    }
}

// No file at all: empty slots, "star", no explosions, start animations that
// have ended; every call stays harmless.
TEST_F(EffectsTest, MissingDataLeavesDefaultsAndHarmlessCalls)
{
    ASSERT_NE(Load(), nullptr);
    for (int slot = 0; slot < kEffectTextureCount; ++slot) EXPECT_EQ(Effects_GetTexture(slot), nullptr);
    EXPECT_STREQ(Effects_GetStarEquivalent(), "star");
    EXPECT_EQ(Effects_GetNumberToDrop(), 0);
    const GrV3d at{0, 0, 5};
    EXPECT_EQ(Effects_StartExplosion(&at, nullptr, nullptr), nullptr);
    Effects_PickupBurst(&at, 1, 1, 1, 1);
    Effects_SparkBurst(nullptr, &at);
    Effects_SparkBurst(nullptr, nullptr);
    EXPECT_EQ(Particle_GetCount(), 0u) << "no texture, no particles";
    Frame* parent = Frame_Create(nullptr);
    for (int i = -1; i <= kEffectsViewports; ++i) EXPECT_EQ(Effects_UpdateStartAnim(i, parent, kStep), 1) << i;
    Frame_Destroy(&parent);
    Effects_Free();
    EXPECT_EQ(Effects_Get(), nullptr);
    EXPECT_EQ(Effects_StartExplosion(&at, nullptr, nullptr), nullptr);
    EXPECT_STREQ(Effects_GetStarEquivalent(), "star");
}

// ---- Explosions --------------------------------------------------------------------

// Eleven explosions in one frame start ten; each is drawn where it was put
// until its animation has played out (a model without one: until its first
// update), then leaves the scene and its slot is free again.
TEST_F(EffectsTest, TenExplosionsAtMostEachDrawnUntilItsAnimationEnds)
{
    PutEffectsData();
    ASSERT_NE(Load(), nullptr);
    const GrV3d up{0, 1, 0}, forward{0, 0, 1};
    std::set<Object*> started;
    for (int i = 0; i < 10; ++i) {
        const GrV3d at{static_cast<float>(i) * 2.0f - 9.0f, 0.0f, 40.0f};
        Object* o = Effects_StartExplosion(&at, &up, &forward);
        ASSERT_NE(o, nullptr) << "explosion " << i;
        started.insert(o);
        GrV3d where;
        Frame_GetWorldPosition(o->frame, &where);
        EXPECT_NEAR(where.x, at.x, 1e-5f);
        EXPECT_NEAR(where.z, 40.0f, 1e-5f);
    }
    EXPECT_EQ(started.size(), 10u);
    const GrV3d centre{0, 0, 10};
    EXPECT_EQ(Effects_StartExplosion(&centre, &up, &forward), nullptr) << "the eleventh";
    EXPECT_EQ(Effects_CountExplosions(), 10);
    // Ten two-unit quads at depth 40 along x = -9, -7, .. 9: 24 pixels each,
    // 48 apart, centred on 320 + 12 x.
    std::vector<uint32_t> frame = Draw();
    for (int i = 0; i < 10; ++i) {
        const int x = 320 + 12 * (i * 2 - 9);
        EXPECT_EQ(Pixel(frame, x, 240), 0xFF0000u) << "explosion " << i;
    }
    EXPECT_EQ(Pixel(frame, 320, 240 - 30), 0u) << "above the row";

    Object_UpdateAll(pool_, kStep);
    EXPECT_EQ(Effects_CountExplosions(), 0);
    EXPECT_EQ(Lit(Draw(), 0, 0, kWidth - 1, kHeight - 1), 0) << "ended explosions are not drawn";

    // The slots are free again: the next one is drawn at the centre, a
    // two-unit quad at depth 10 (96 pixels wide).
    Object* o = Effects_StartExplosion(&centre, &up, &forward);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(started.count(o)) << "a pooled object comes back";
    frame = Draw();
    EXPECT_EQ(Pixel(frame, 320, 240), 0xFF0000u);
    EXPECT_EQ(Pixel(frame, 320 + 60, 240), 0u) << "outside the quad";
}

// Damage switched off in the game data: no explosion pool at all.
TEST_F(EffectsTest, WithoutDamageExplosionsAreSkipped)
{
    PutEffectsData();
    Compile("Configs\\GameData.cfg", "GameData\n    Misc\n        UseDamage = FALSE\n");
    Game_LoadGameData();
    ASSERT_EQ(Game_GetUseDamage(), 0);
    EffectsData* e = Load();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->explosions, nullptr);
    const GrV3d at{0, 0, 10};
    EXPECT_EQ(Effects_StartExplosion(&at, nullptr, nullptr), nullptr);
    EXPECT_EQ(List_GetCount(pool_), 0u) << "no explosion objects made";
}

// The race's object pool destroyed before the effects are freed (its level
// ending first): the pool forgets its objects instead of handing out or
// destroying them again.
TEST_F(EffectsTest, ExplosionObjectsDestroyedElsewhereAreForgotten)
{
    PutEffectsData();
    ASSERT_NE(Load(), nullptr);
    const GrV3d at{0, 0, 10};
    ASSERT_NE(Effects_StartExplosion(&at, nullptr, nullptr), nullptr);
    Object_DestroyAll(pool_);
    EXPECT_EQ(Effects_CountExplosions(), 0);
    EXPECT_EQ(Effects_StartExplosion(&at, nullptr, nullptr), nullptr);
    Effects_Free(); // must not touch the destroyed objects (the sanitizer watches)
}

// ---- Bursts and streaks ------------------------------------------------------------

// Sixteen token particles, one per ring direction d, at position + d going
// (5 d.x, 20, 5 d.z), 2 x 2, the colour given, one second, falling at 40,
// drawn as streaks.
TEST_F(EffectsTest, PickupBurstThrowsSixteenTokensUpAndOut)
{
    PutEffectsData();
    EffectsData* e = Load();
    ASSERT_NE(e, nullptr);
    const GrV3d at{1, 2, 3};
    Effects_PickupBurst(&at, 1.0f, 0.5f, 0.0f, 1.0f);
    const std::vector<Particle*> ps = Particles();
    ASSERT_EQ(ps.size(), 16u);
    for (Particle* p : ps) {
        const GrV3d d{p->position.x - at.x, p->position.y - at.y, p->position.z - at.z};
        EXPECT_NEAR(d.y, 0.0f, 1e-6f);
        EXPECT_NEAR(d.x * d.x + d.z * d.z, 1.0f, 1e-5f);
        EXPECT_NEAR(p->velocity.x, 5 * d.x, 1e-5f);
        EXPECT_NEAR(p->velocity.y, 20.0f, 1e-6f);
        EXPECT_NEAR(p->velocity.z, 5 * d.z, 1e-5f);
        EXPECT_NEAR(p->acceleration.y, -40.0f, 1e-6f);
        EXPECT_EQ(p->size.x, 2.0f);
        EXPECT_EQ(p->lifetime, 1.0f);
        EXPECT_EQ(p->texture, Effects_GetTexture(kEffectToken));
        EXPECT_TRUE(p->flags & kParticleStreak);
        EXPECT_EQ(p->colour.red, 255);
        EXPECT_EQ(p->colour.blue, 0);
    }
}

// Twelve sparks thrown upwards with a glow each and a streak each; a spark
// falling through the height it started from bounces at a quarter of its
// speed; each spark dying leaves a 0.1 s streak of intensity 0.5; the burst
// shows on the screen.
TEST_F(EffectsTest, SparkBurstSparksBounceGlowAndLeaveStreaks)
{
    PutEffectsData();
    EffectsData* e = Load();
    ASSERT_NE(e, nullptr);
    Particle_SetDetail(2);
    const GrV3d at{0, 0, 8};
    Effects_SparkBurst(nullptr, &at);

    std::vector<Particle*> sparks, glows;
    for (Particle* p : Particles()) (p->groundCallback ? sparks : glows).push_back(p);
    ASSERT_EQ(sparks.size(), 12u);
    ASSERT_EQ(glows.size(), 12u);
    for (Particle* s : sparks) {
        EXPECT_GE(s->velocity.y, 0.0f) << "thrown upwards";
        EXPECT_NEAR(s->acceleration.y, -49.05f, 1e-4f);
        EXPECT_GE(s->position.y - at.y, 0.05f - 1e-6f);
        EXPECT_LT(s->position.y - at.y, 0.1f);
        EXPECT_GE(s->lifetime, 0.6f);
        EXPECT_GE(s->size.x, 0.75f);
        EXPECT_LE(s->size.x, 1.0f);
    }
    for (Particle* g : glows) {
        EXPECT_EQ(g->lifetime, 2.0f);
        EXPECT_GE(g->size.x, 0.25f);
        EXPECT_LE(g->size.x, 0.5f);
    }
    int burstStreaks = 0;
    for (const EffectsStreak& s : e->streaks)
        if (s.time > 0.0f) {
            ++burstStreaks;
            EXPECT_FLOAT_EQ(s.time, 0.15f);
            EXPECT_GE(s.intensity, 0.25f);
            EXPECT_LE(s.intensity, 0.5f);
        }
    EXPECT_EQ(burstStreaks, 12);

    // Seen: the sparks are drawn, and the streaks through the line buffer.
    PrimBatch_Reset();
    Sprite3d_ResetFrame();
    Particle_UpdateAll(kStep);
    Camera_SetPostRenderCallback(
        sub_, [](SubCamera*, Frame*, uintptr_t) { Effects_RenderLineBuffer(); }, 0);
    Effects_DrawStreaks(kStep);
    const std::vector<uint32_t> frame = Draw();
    EXPECT_GT(Lit(frame, 200, 100, 440, 300), 0) << "sparks at the screen's centre";
    Camera_SetPostRenderCallback(sub_, nullptr, 0);

    // A spark falling through its ground height bounces.
    Particle* s = sparks[0];
    s->position.y = at.y + 0.01f;
    s->velocity = {0.0f, -8.0f, 0.0f};
    PrimBatch_Reset();
    Particle_UpdateAll(kStep);
    if (s->remaining > 0.0f) {
        EXPECT_NEAR(s->velocity.y, 2.0f, 0.5f) << "reversed at a quarter";
        EXPECT_GE(s->position.y, at.y);
    }

    // Run until every spark has died: each leaves a 0.1 s streak of 0.5.
    for (int i = 0; i < 60 && Particle_GetCount() > 12; ++i) {
        PrimBatch_Reset();
        Effects_DrawStreaks(kStep);
        Particle_UpdateAll(kStep);
    }
    int deathStreaks = 0;
    for (const EffectsStreak& st : e->streaks)
        if (st.time > 0.0f && st.intensity == 0.5f && st.time == 0.1f) ++deathStreaks;
    EXPECT_GT(deathStreaks, 0) << "dying sparks leave streaks";
    PrimBatch_Reset();
}

// A streak of intensity 0.5 and 0.1 s starts at brightness 0.5 (colour
// 127.5, 115, 90) and fades to nothing over its life; all 500 slots can be
// busy and a 501st is refused.
TEST_F(EffectsTest, StreaksFadeFromTheirBrightnessAndSlotsRunOut)
{
    ASSERT_NE(Load(), nullptr);
    const GrV3d a{0, 0, 5}, b{1, 0, 5};
    ASSERT_NE(Effects_AddStreak(0.1f, 0.5f, &a, &b), nullptr);
    const float dt = 0.025f;
    float previous = 2.0f;
    for (int step = 0; step < 4; ++step) {
        LineBuffer_Clear(Effects_GetLineBuffer());
        Effects_DrawStreaks(dt);
        const std::vector<GrIm3DVertex> v = Lines();
        ASSERT_EQ(v.size(), 2u) << "step " << step;
        const float time = 0.1f - dt * static_cast<float>(step);
        const float brightness = std::min(time * 10.0f * 0.5f, 1.0f);
        const uint32_t colour = v[0].color;
        const float red = static_cast<float>((colour >> 16) & 0xFF);
        const float green = static_cast<float>((colour >> 8) & 0xFF);
        EXPECT_NEAR(red, 255.0f * brightness, 1.0f) << "step " << step;
        EXPECT_NEAR(green, 230.0f * brightness, 1.0f) << "step " << step;
        EXPECT_LT(brightness, previous);
        previous = brightness;
    }
    // What rounding leaves of the time runs out within one more step.
    for (int step = 0; step < 2 && Effects_Get()->streaks[0].time > 0.0f; ++step) {
        LineBuffer_Clear(Effects_GetLineBuffer());
        Effects_DrawStreaks(dt);
    }
    EXPECT_EQ(Effects_Get()->streaks[0].time, 0.0f) << "over, and not below 0";
    LineBuffer_Clear(Effects_GetLineBuffer());
    Effects_DrawStreaks(dt);
    EXPECT_TRUE(Lines().empty()) << "a spent streak draws nothing";

    for (int i = 0; i < kEffectsStreaks; ++i) ASSERT_NE(Effects_AddStreak(1.0f, 1.0f, &a, &b), nullptr) << i;
    EXPECT_EQ(Effects_AddStreak(1.0f, 1.0f, &a, &b), nullptr);
}

// ---- Start animations --------------------------------------------------------------

// Each viewport's half-second start animation hangs under the parent given
// while it plays (a green quad at the centre), then is detached and rewound
// and reports its end; showing one detaches the others; a restart rewinds.
TEST_F(EffectsTest, StartAnimationsPlayOncePerViewportThenDetach)
{
    PutEffectsData();
    EffectsData* e = Load();
    ASSERT_NE(e, nullptr);
    for (int i = 0; i < kEffectsViewports; ++i) ASSERT_NE(e->startScenes[i], nullptr) << i;
    Frame* view = Frame_Create(nullptr);

    int frames = 0;
    int32_t ended = 0;
    while (!(ended = Effects_UpdateStartAnim(1, view, 0.125f)) && frames < 20) {
        ++frames;
        EXPECT_EQ(Frame_GetParent(e->startFrames[1]), view);
        if (frames == 1) {
            EXPECT_EQ(Pixel(Draw(view), 320, 240), 0x00FF00u) << "shown while it plays";
        }
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(frames, 3) << "0.5 s in steps of 0.125 s ends on the fourth";
    EXPECT_EQ(Frame_GetParent(e->startFrames[1]), nullptr);
    EXPECT_EQ(Lws_GetTime(e->startScenes[1]), 0.0f);
    EXPECT_EQ(Pixel(Draw(view), 320, 240), 0u) << "gone once ended";
    EXPECT_EQ(Lws_GetTime(e->startScenes[0]), 0.0f) << "viewports play apart";

    Effects_AttachStartAnim(0, view);
    Effects_AttachStartAnim(2, view);
    Effects_ShowStartAnim(3, view);
    for (int i = 0; i < kEffectsViewports; ++i)
        EXPECT_EQ(Frame_GetParent(e->startFrames[i]), i == 3 ? view : nullptr) << i;

    Effects_UpdateStartAnim(3, view, 0.2f);
    EXPECT_GT(Lws_GetTime(e->startScenes[3]), 0.0f);
    Effects_Restart();
    EXPECT_EQ(Lws_GetTime(e->startScenes[3]), 0.0f);
    Frame_Destroy(&view);
}

// A burst draws the same numbers from the game's random sequence whether the
// particle pool takes all, some or none of its particles: the drivers of a
// race draw from that sequence too, so a full pool (many effects at once, a
// lower detail) must not change the race. Each burst runs from the
// generator's seed with room for everything, with room for two and with no
// room at all; the numbers drawn after it must be the same each time.
TEST_F(EffectsTest, BurstsDrawTheSameNumbersHoweverFullThePoolIs)
{
    PutEffectsData();
    ASSERT_NE(Load(), nullptr);
    Sprite3d* filler = Effects_GetTexture(kEffectVehicleSmoke);
    ASSERT_NE(filler, nullptr);

    // The rendering library's generator on a block of this test's own,
    // restarted at its fixed seed before each run.
    std::vector<uint8_t> block(static_cast<size_t>(GpRandomDataSize()));
    bool open = false;
    auto restart = [&] {
        if (open) GpRandomClose(block.data(), 0, GpRandomDataSize());
        open = GpRandomOpen(block.data(), 0, GpRandomDataSize()) != nullptr;
    };

    const GrV3d at{0, 0, 8};
    struct Burst {
        const char* name;
        void (*run)(const GrV3d*);
    };
    const Burst bursts[] = {
        {"hit sparks", [](const GrV3d* p) { Effects_HitSparks(nullptr, p); }},
        {"spark burst", [](const GrV3d* p) { Effects_SparkBurst(nullptr, p); }},
        {"pickup burst", [](const GrV3d* p) { Effects_PickupBurst(p, 1, 1, 0, 1); }},
    };
    struct Pool {
        const char* name;
        int32_t detail;
        uint32_t filled; // particles alive before the burst
    };
    const Pool pools[] = {{"room", 2, 0}, {"room for two", 1, 198}, {"no room", 0, 0}};
    for (const Burst& b : bursts) {
        std::vector<uint32_t> first;
        for (const Pool& pool : pools) {
            SCOPED_TRACE(std::string(b.name) + ", " + pool.name);
            Particle_FreeAll();
            Particle_SetDetail(2);
            for (uint32_t i = 0; i < pool.filled; ++i)
                ASSERT_NE(Particle_Create(nullptr, filler, &at, nullptr, {1, 1}, 1, 1, 1, 1, 10.0f), nullptr);
            Particle_SetDetail(pool.detail);
            restart();
            ASSERT_TRUE(open);
            b.run(&at);
            const uint32_t made = Particle_GetCount() - pool.filled;
            if (pool.detail == 2) {
                EXPECT_GE(made, 5u) << "every particle taken";
            } else {
                EXPECT_EQ(made, pool.filled != 0 ? 2u : 0u) << "the pool takes what it has room for";
            }
            std::vector<uint32_t> after;
            for (int i = 0; i < 4; ++i) after.push_back(GpRandomNext());
            if (first.empty())
                first = after;
            else
                EXPECT_EQ(after, first) << "the numbers drawn after the burst";
        }
    }
    Particle_FreeAll();
    Particle_SetDetail(2);
    if (open) GpRandomClose(block.data(), 0, GpRandomDataSize());
}

} // namespace
