// Material effects on the software device: effect slots set, switched and
// copied with their texture references; materials streamed out and back
// for the environment, dual, bump-with-environment and transform kinds;
// environment maps, second textures and bump maps drawn in one pass or
// more as the device's stages allow, the frames read back at hand-worked
// colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/core/image.h"
#include "render/d3d8/d3d8.h"
#include "render/d3d8/raster.h"
#include "render/plugin/matfx.h"
#include "render/plugin/matfxd3d8.h"
#include "tests/render/core/stream_helpers.h"
#include "tests/render/world/pipeline_fixture.h"

namespace {

// The profile with no pixel shaders: the material effects' fallbacks.
D3D8AdapterProfile NoShaders(D3D8AdapterProfile p)
{
    p.caps.PixelShaderVersion = 0;
    return p;
}

class MatFX : public WorldPipeline {
protected:
    // The device profile goes in before the engine opens on it.
    void AttachPlugins() override
    {
        D3D8_SetAdapterProfile(profile_);
        ASSERT_EQ(GpMatFXPluginAttach(), 1);
    }

    void SetUp() override {} // each test starts on the profile it needs

    void Start(const D3D8AdapterProfile& profile)
    {
        profile_ = profile;
        WorldPipeline::SetUp();
        dict_ = GrTexDictionaryCreate();
        GrTexDictionarySetCurrent(dict_);
    }

    void TearDown() override
    {
        if (dict_) {
            GrTexDictionarySetCurrent(nullptr);
            GrTexDictionaryDestroy(dict_);
        }
        if (world_) {
            WorldPipeline::TearDown();
        }
        dict_ = nullptr;
    }

    // A uniform texture named `name` held by the dictionary (the reference
    // returned is the dictionary's).
    GrTexture* Named(const char* name, std::uint32_t argb)
    {
        GrTexture* t = MakeTexture([argb](int, int) { return argb; });
        GrTextureSetName(t, name);
        GrTexDictionaryAddTexture(dict_, t);
        return t;
    }

    GpMaterial* Reread(GpMaterial* m)
    {
        const std::vector<std::uint8_t> bytes =
            WriteToMemory([&](GrStream* s) { return GpMaterialStreamWrite(m, s) != nullptr; });
        GpMaterial* back = ReadFromMemory(bytes, [](GrStream* s) {
            EXPECT_TRUE(GrChunkFind(s, grCHUNKMATERIAL, nullptr, nullptr));
            return GpMaterialStreamRead(s);
        });
        EXPECT_NE(back, nullptr);
        if (back) {
            materials_.push_back(back);
        }
        return back;
    }

    // Draw calls of one frame of `atomic`.
    std::size_t DrawsOf(GpAtomic* atomic, std::vector<std::uint32_t>* frame)
    {
        RecordingDevice* recorder = Record();
        *frame = Draw({atomic});
        return recorder->Calls("drawindexed").size() + recorder->Calls("draw").size();
    }

    GrTexDictionary* dict_ = nullptr;
    D3D8AdapterProfile profile_;
};

TEST_F(MatFX, SettingKindsFillsAndEmptiesTheSlots)
{
    Start(TestProfile());
    GrTexture* sky = Named("sky", 0xFF0000C8u);
    GrTexture* bump = Named("bump", 0xFF808080u);
    GpMaterial* m = Material({255, 255, 255, 255});
    EXPECT_EQ(GpMatFXMaterialGetEffects(m), gpMATFXEFFECTNULL);
    ASSERT_EQ(GpMatFXMaterialSetEffects(m, gpMATFXEFFECTBUMPMAP), m);
    GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(m, gpMATFXBUMPMAP);
    ASSERT_NE(slot, nullptr);
    slot->data.bumpMap.bumpTexture = GrTextureAddRef(bump);
    const std::int32_t held = bump->refCount;
    // Another kind empties the slots, releasing the bump texture.
    GpMatFXMaterialSetEffects(m, gpMATFXEFFECTENVMAP);
    EXPECT_EQ(bump->refCount, held - 1);
    EXPECT_EQ(GpMatFXMaterialGetSlot(m, gpMATFXBUMPMAP), nullptr);
    GpMatFXMaterialSetupEnvMap(m, sky, nullptr, 0, 0.5f);
    EXPECT_EQ(GpMatFXMaterialGetEnvMapTexture(m), sky);
    // The same kind again keeps the slot.
    GpMatFXMaterialSetEffects(m, gpMATFXEFFECTENVMAP);
    EXPECT_EQ(GpMatFXMaterialGetEnvMapTexture(m), sky);
    // Dual kinds start with source alpha over inverse source alpha.
    GpMatFXMaterialSetEffects(m, gpMATFXEFFECTDUALUVTRANSFORM);
    const GpMatFXEffectSlot* dual = GpMatFXMaterialGetSlot(m, gpMATFXDUAL);
    ASSERT_NE(dual, nullptr);
    EXPECT_EQ(dual, &GpMatFXMaterialGetData(m)->slots[1]);
    EXPECT_EQ(dual->data.dual.srcBlendMode, 5);
    EXPECT_EQ(dual->data.dual.dstBlendMode, 6);
    EXPECT_EQ(GpMatFXMaterialGetEnvMapTexture(m), nullptr);
}

// A bump texture gives the material's base texture an alpha: the largest
// channel of the bump texture resampled to the base's size.  The combined
// texture is named by interleaving the two names (at most 30 characters),
// kept in the dictionary and found there the next time.
TEST_F(MatFX, BumpTexturesMakeACombinedTexture)
{
    Start(TestProfile());
    GrTexture* base = Named("basealphabetsoupbasealphabet", 0xFFC86432u);
    base->filterAddressing = 0x1102;
    GrTexture* bump = Named("bumpy", 0xFF325A46u); // (50, 90, 70): alpha 90
    GpMaterial* m = Material({255, 255, 255, 255});
    GpMaterialSetTexture(m, base);
    GpMatFXMaterialSetEffects(m, gpMATFXEFFECTBUMPMAP);
    ASSERT_EQ(GpMatFXMaterialSetBumpMapTexture(m, bump), m);
    const GpMatFXBumpMapData& b = GpMatFXMaterialGetSlot(m, gpMATFXBUMPMAP)->data.bumpMap;
    EXPECT_EQ(b.bumpTexture, bump);
    ASSERT_NE(b.bumpedTexture, nullptr);
    EXPECT_STREQ(b.bumpedTexture->name, "bbausmepaylphabetsoupbasealpha");
    EXPECT_EQ(b.bumpedTexture->filterAddressing & 0xFFFF, 0x1102u);
    EXPECT_FLOAT_EQ(b.invBumpWidth, 0.25f);
    GrRaster* r = b.bumpedTexture->raster;
    GrImage* image = GrImageCreate(r->width, r->height, 32);
    ASSERT_TRUE(GrImageAllocatePixels(image));
    ASSERT_NE(GrImageSetFromRaster(image, r), nullptr);
    const std::uint8_t* p = image->cpPixels;
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 50);
    EXPECT_NEAR(p[3], 90, 17) << "the alpha the raster's format keeps";
    GrImageDestroy(image);
    // A second material finds the combined texture by its name.
    GpMaterial* again = Material({255, 255, 255, 255});
    GpMaterialSetTexture(again, base);
    GpMatFXMaterialSetEffects(again, gpMATFXEFFECTBUMPMAP);
    GpMatFXMaterialSetBumpMapTexture(again, bump);
    EXPECT_EQ(GpMatFXMaterialGetSlot(again, gpMATFXBUMPMAP)->data.bumpMap.bumpedTexture, b.bumpedTexture);
}

// Each kind streams out and back with its slots; kind 0 writes no chunk.
TEST_F(MatFX, MaterialsStreamWithTheirEffects)
{
    Start(TestProfile());
    GrTexture* sky = Named("sky", 0xFF0000C8u);
    GrTexture* leaves = Named("leaves", 0x8000C800u);
    GrTexture* bumped = Named("bumped", 0xFF808080u);

    GpMaterial* env = Material({255, 255, 255, 255});
    GpMatFXMaterialSetEffects(env, gpMATFXEFFECTENVMAP);
    GpMatFXMaterialSetupEnvMap(env, sky, nullptr, 1, 0.25f);
    GpMaterial* back = Reread(env);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(GpMatFXMaterialGetEffects(back), gpMATFXEFFECTENVMAP);
    const GpMatFXEffectSlot* e = GpMatFXMaterialGetSlot(back, gpMATFXENVMAP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.envMap.texture, sky);
    EXPECT_FLOAT_EQ(e->data.envMap.coef, 0.25f);
    EXPECT_EQ(e->data.envMap.useFrameBufferAlpha, 1);

    GpMaterial* dual = Material({255, 255, 255, 255});
    GpMatFXMaterialSetEffects(dual, gpMATFXEFFECTDUAL);
    GpMatFXMaterialSetDualTexture(dual, leaves);
    GpMatFXMaterialSetDualBlendModes(dual, 9, 1);
    back = Reread(dual);
    ASSERT_NE(back, nullptr);
    const GpMatFXEffectSlot* d = GpMatFXMaterialGetSlot(back, gpMATFXDUAL);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->data.dual.texture, leaves);
    EXPECT_EQ(d->data.dual.srcBlendMode, 9);
    EXPECT_EQ(d->data.dual.dstBlendMode, 1);

    // Kind 3: the bump slot (its bumpiness negated in store), then the
    // environment slot; kind 6: the transform slot's type word, then dual.
    GpMaterial* both = Material({255, 255, 255, 255});
    GpMatFXMaterialSetEffects(both, gpMATFXEFFECTBUMPENVMAP);
    GpMatFXEffectSlot* b = GpMatFXMaterialGetSlot(both, gpMATFXBUMPMAP);
    b->data.bumpMap.bumpedTexture = GrTextureAddRef(bumped);
    b->data.bumpMap.coef = -0.75f;
    GpMatFXMaterialSetupEnvMap(both, sky, nullptr, 0, 1.0f);
    back = Reread(both);
    ASSERT_NE(back, nullptr);
    const GpMatFXMaterialData* data = GpMatFXMaterialGetData(back);
    ASSERT_EQ(data->slots[0].type, gpMATFXBUMPMAP);
    ASSERT_EQ(data->slots[1].type, gpMATFXENVMAP);
    EXPECT_EQ(data->slots[0].data.bumpMap.bumpedTexture, bumped);
    EXPECT_EQ(data->slots[0].data.bumpMap.bumpTexture, nullptr);
    EXPECT_FLOAT_EQ(data->slots[0].data.bumpMap.coef, -0.75f);
    EXPECT_FLOAT_EQ(data->slots[0].data.bumpMap.invBumpWidth, 0.25f) << "1 / width of 4";
    EXPECT_EQ(data->slots[1].data.envMap.texture, sky);

    GpMaterial* moved = Material({255, 255, 255, 255});
    GpMatFXMaterialSetEffects(moved, gpMATFXEFFECTDUALUVTRANSFORM);
    const std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpMaterialStreamWrite(moved, s) != nullptr; });
    const std::size_t chunk = FindChunks(bytes, gpMATFXPLUGINID).at(0);
    // kind, transform type, dual type, source, destination, no texture.
    EXPECT_EQ(WordAt(bytes, chunk + 4), 24u);
    EXPECT_EQ(WordAt(bytes, chunk + 12), 6u);
    EXPECT_EQ(WordAt(bytes, chunk + 16), 5u);
    EXPECT_EQ(WordAt(bytes, chunk + 20), 4u);

    GpMaterial* none = Material({255, 255, 255, 255});
    GpMatFXMaterialSetEffects(none, gpMATFXEFFECTNULL);
    const std::vector<std::uint8_t> plain =
        WriteToMemory([&](GrStream* s) { return GpMaterialStreamWrite(none, s) != nullptr; });
    EXPECT_TRUE(FindChunks(plain, gpMATFXPLUGINID).empty());
}

// An untextured pre-lit quad (100, 0, 0) facing the camera with an
// environment map of one colour (0, 0, 200): its camera-space normal
// (0, 0, -1) samples the map's centre.  One pass adds texture x strength;
// two passes add the map modulated by the strength and blended by its
// alpha (also the strength), so below full strength the second pass adds
// 200 x s x s.
TEST_F(MatFX, EnvironmentMapsTakeThePathTheStagesAllow)
{
    D3D8AdapterProfile twoStagesNoMultiplyAdd = NoShaders(TestProfile());
    twoStagesNoMultiplyAdd.caps.MaxTextureBlendStages = twoStagesNoMultiplyAdd.caps.MaxSimultaneousTextures = 2;
    twoStagesNoMultiplyAdd.caps.TextureOpCaps &= ~D3DTEXOPCAPS_BIT(D3DTOP_MULTIPLYADD);
    D3D8AdapterProfile oneStage = TestProfile();
    D3D8AdapterProfile named;
    ASSERT_TRUE(D3D8_GetNamedProfile("min-multitexture", &named));
    oneStage.caps = NoShaders(named).caps;
    D3D8AdapterProfile noAdd = twoStagesNoMultiplyAdd;
    noAdd.caps.TextureOpCaps &= ~D3DTEXOPCAPS_BIT(D3DTOP_ADD);
    const float s = 128.0f / 255.0f; // round(0.5 x 255) = 128
    struct Case {
        const char* what;
        D3D8AdapterProfile profile;
        float coef;
        std::size_t draws;
        int blue;
    };
    const Case cases[] = {
        {"full device, full strength", NoShaders(TestProfile()), 1.0f, 1, 200},
        {"full device, half strength", NoShaders(TestProfile()), 0.5f, 1, Channel(200.0f / 255.0f * s)},
        // The sky has alpha: with pixel shaders, one shaded pass adds it by
        // its alpha (255) at the strength.
        {"pixel shaders, full strength", TestProfile(), 1.0f, 1, 200},
        {"pixel shaders, half strength", TestProfile(), 0.5f, 1, 100},
        {"no multiply-add, full strength", twoStagesNoMultiplyAdd, 1.0f, 1, 200},
        {"no multiply-add, half strength", twoStagesNoMultiplyAdd, 0.5f, 2, Channel(200.0f / 255.0f * s * s)},
        {"neither add nor multiply-add, full strength", noAdd, 1.0f, 2, 200},
        {"one stage", oneStage, 1.0f, 2, 200},
        {"one stage, half strength", oneStage, 0.5f, 2, Channel(200.0f / 255.0f * s * s)},
        {"no strength: plain", TestProfile(), 0.0f, 1, 0},
        {"no strength: plain, without shaders", NoShaders(TestProfile()), 0.0f, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.profile);
        GrTexture* sky = Named("sky", 0xFF0000C8u);
        GpMaterial* m = Material({255, 255, 255, 255});
        GpMatFXMaterialSetEffects(m, gpMATFXEFFECTENVMAP);
        GpMatFXMaterialSetupEnvMap(m, sky, nullptr, 1, c.coef);
        GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT, m, m, {100, 0, 0, 255});
        GpAtomic* atomic = AtomicOf(g);
        ASSERT_EQ(GpMatFXAtomicEnableEffects(atomic), atomic);
        EXPECT_EQ(GpMatFXAtomicQueryEffects(atomic), 1);
        std::vector<std::uint32_t> frame;
        EXPECT_EQ(DrawsOf(atomic, &frame), c.draws) << "one mesh";
        ExpectColour(frame, kLeftQuadX, kQuadY, {100, 0, c.blue}, "reflection", 4);
        TearDown();
    }
}

// A second texture (0, 200, 0) at alpha 128 over a base (200, 0, 0) with
// source alpha and its inverse: 200 x 127 / 255 red, 200 x 128 / 255 green,
// the same in one pass on a device of three stages as in two on a device
// of one.
TEST_F(MatFX, ASecondTextureBlendsOverTheFirstInOnePassOrTwo)
{
    D3D8AdapterProfile oneStage = TestProfile();
    D3D8AdapterProfile named;
    ASSERT_TRUE(D3D8_GetNamedProfile("min-multitexture", &named));
    oneStage.caps = named.caps;
    struct Case {
        const char* what;
        D3D8AdapterProfile profile;
        std::size_t draws;
    };
    for (const Case& c : {Case{"three stages", TestProfile(), 1}, Case{"one stage", oneStage, 2}}) {
        SCOPED_TRACE(c.what);
        Start(c.profile);
        GrTexture* base = Named("base", 0xFFC80000u);
        GrTexture* leaves = Named("leaves", 0x8000C800u);
        GpMaterial* m = Material({255, 255, 255, 255});
        GpMaterialSetTexture(m, base);
        GpMatFXMaterialSetEffects(m, gpMATFXEFFECTDUAL);
        GpMatFXMaterialSetDualTexture(m, leaves);
        GpGeometry* g =
            TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED, m, m, {255, 255, 255, 255});
        GpAtomic* atomic = AtomicOf(g);
        GpMatFXAtomicEnableEffects(atomic);
        std::vector<std::uint32_t> frame;
        EXPECT_EQ(DrawsOf(atomic, &frame), c.draws) << "one mesh";
        ExpectColour(frame, kLeftQuadX, kQuadY,
                     {Channel(200.0f / 255 * 127 / 255), Channel(200.0f / 255 * 128 / 255), 0}, "blended", 4);
        TearDown();
    }
}

// Doubling (DESTCOLOR, SRCCOLOR: 2 x second x base) and adding (ONE, ONE:
// second + base) a second texture (60, 100, 200) over a base (100, 50, 20)
// on a white pre-lit quad give the same colours through the stages (one
// draw: MODULATE2X, MULTIPLYADD) as through framebuffer blending (two
// draws) on devices without those operations, with one stage, or whose
// validation refuses the doubled stages; a refusal is asked once and kept.
TEST_F(MatFX, DoubledAndAddedSecondTexturesMatchTheirFramebufferBlends)
{
    D3D8AdapterProfile noOps = TestProfile();
    noOps.caps.TextureOpCaps &= ~(D3DTEXOPCAPS_BIT(D3DTOP_MODULATE2X) | D3DTEXOPCAPS_BIT(D3DTOP_MULTIPLYADD));
    D3D8AdapterProfile oneStage = TestProfile();
    D3D8AdapterProfile named;
    ASSERT_TRUE(D3D8_GetNamedProfile("min-multitexture", &named));
    oneStage.caps = named.caps;
    const Rgb doubled = {Channel(2.0f * 60 * 100 / (255.0f * 255)), Channel(2.0f * 100 * 50 / (255.0f * 255)),
                         Channel(2.0f * 200 * 20 / (255.0f * 255))};
    const Rgb added = {160, 150, 220};
    struct Case {
        const char* what;
        D3D8AdapterProfile profile;
        std::int32_t src, dst;
        int refusals;               // validations the device refuses
        std::size_t draws;          // per frame, both frames
        std::size_t validations[2]; // per frame
        Rgb want;
    };
    const Case cases[] = {
        {"doubled, full device", TestProfile(), D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, 0, 1, {1, 0}, doubled},
        {"doubled, refused by validation", TestProfile(), D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, 1, 2, {1, 0}, doubled},
        {"doubled, no MODULATE2X", noOps, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, 0, 2, {0, 0}, doubled},
        {"doubled, one stage", oneStage, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, 0, 2, {0, 0}, doubled},
        {"added, full device", TestProfile(), D3DBLEND_ONE, D3DBLEND_ONE, 0, 1, {0, 0}, added},
        {"added, no MULTIPLYADD", noOps, D3DBLEND_ONE, D3DBLEND_ONE, 0, 2, {0, 0}, added},
        {"added, one stage", oneStage, D3DBLEND_ONE, D3DBLEND_ONE, 0, 2, {0, 0}, added},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.profile);
        GrTexture* base = Named("base", 0xFF643214u);
        GrTexture* second = Named("second", 0xFF3C64C8u);
        GpMaterial* m = Material({255, 255, 255, 255});
        GpMaterialSetTexture(m, base);
        GpMatFXMaterialSetEffects(m, gpMATFXEFFECTDUAL);
        GpMatFXMaterialSetDualTexture(m, second);
        GpMatFXMaterialSetDualBlendModes(m, c.src, c.dst);
        GpGeometry* g =
            TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED, m, m, {255, 255, 255, 255});
        GpAtomic* atomic = AtomicOf(g);
        GpMatFXAtomicEnableEffects(atomic);
        for (int frameNumber = 0; frameNumber < 2; ++frameNumber) {
            RecordingDevice* recorder = Record();
            recorder->failValidations = c.refusals;
            const std::vector<std::uint32_t> frame = Draw({atomic});
            EXPECT_EQ(recorder->Calls("drawindexed").size(), c.draws) << "frame " << frameNumber;
            EXPECT_EQ(recorder->Calls("validate").size(), c.validations[frameNumber]) << "frame " << frameNumber;
            ExpectColour(frame, kLeftQuadX, kQuadY, c.want, "second texture over the base", 3);
        }
        TearDown();
    }
}

// Bump maps on the software device (no pixel shaders: two passes).  The
// base texture is (100, 60, 30), the bump texture black in its left two
// columns and white in the right two, so the bumped texture's alpha is 0
// for u < 0.5 and 1 beyond; point sampling, 4 texels across.  The first
// pass leaves base x (1 - a(u)), the second adds base x a(u') where u' is u
// shifted by the bumpiness b over the width 4 times T.L: T is +x (the
// direction of increasing u), L runs from the vertex to the camera at the
// origin, and on the left quad (x -2..-1, z 5, centre row y = 0) T.L =
// -x / |P| is 0.3698 at x = -2 and 0.1952 at x = -1, linear in between.
// With b = 2 the shift is 0.5 (0.3698 - 0.1746 u):
// - screen x 420 (u 0.430): a = 0, u' = 0.577, a' = 1: twice the base;
// - 435 (u 0.195): u' = 0.363, both 0: the base;
// - 400 (u 0.742): u' = 0.862, both 1: the base;
// - 388 (u 0.930): u' = 1.033 wraps to the first column: black.
// With b = 0 every pixel is the base.  Kind 3 adds its environment map
// (0, 0, 90 at full strength) in a third pass.
TEST_F(MatFX, BumpMapsLightTheEdgesOfTheMaskThatFaceTheLight)
{
    D3D8AdapterProfile oneStage = TestProfile();
    D3D8AdapterProfile named;
    ASSERT_TRUE(D3D8_GetNamedProfile("min-multitexture", &named));
    oneStage.caps = NoShaders(named).caps;
    const Rgb base = {100, 60, 30};
    const Rgb twice = {200, 120, 60};
    const Rgb black = {0, 0, 0};
    const Rgb env = {0, 0, 90};
    auto plus = [](Rgb a, Rgb b) { return Rgb{a.r + b.r, a.g + b.g, a.b + b.b}; };
    struct Case {
        const char* what;
        D3D8AdapterProfile profile;
        std::int32_t kind;
        float bumpiness;
        std::size_t draws;
        Rgb at420, at435, at400, at388;
    };
    const Case cases[] = {
        {"bumpiness 2", NoShaders(TestProfile()), gpMATFXEFFECTBUMPMAP, 2.0f, 2, twice, base, base, black},
        {"bumpiness 2, pixel shader", TestProfile(), gpMATFXEFFECTBUMPMAP, 2.0f, 1, twice, base, base, black},
        {"bumpiness 2, one stage", oneStage, gpMATFXEFFECTBUMPMAP, 2.0f, 2, twice, base, base, black},
        {"bumpiness 0", NoShaders(TestProfile()), gpMATFXEFFECTBUMPMAP, 0.0f, 2, base, base, base, base},
        {"bumpiness 0, pixel shader", TestProfile(), gpMATFXEFFECTBUMPMAP, 0.0f, 1, base, base, base, base},
        {"bumpiness 2 with an environment map, pixel shader", TestProfile(), gpMATFXEFFECTBUMPENVMAP, 2.0f, 1,
         plus(twice, env), plus(base, env), plus(base, env), env},
        {"bumpiness 2 with an environment map", NoShaders(TestProfile()), gpMATFXEFFECTBUMPENVMAP, 2.0f, 3,
         plus(twice, env), plus(base, env), plus(base, env), env},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.profile);
        GrTexture* baseTexture = Named("base", 0xFF643C1Eu);
        baseTexture->filterAddressing = 0x1101; // point sampling, wrapped
        GrTexture* bump = MakeTexture([](int x, int) { return x >= 2 ? 0xFFFFFFFFu : 0xFF000000u; });
        GrTextureSetName(bump, "ridge");
        GrTexDictionaryAddTexture(dict_, bump);
        GrTexture* sky = Named("sky", 0xFF00005Au);
        GpMaterial* m = Material({255, 255, 255, 255});
        GpMaterialSetTexture(m, baseTexture);
        GpMatFXMaterialSetEffects(m, c.kind);
        ASSERT_EQ(GpMatFXMaterialSetBumpMapTexture(m, bump), m);
        GpMatFXMaterialSetBumpMapCoefficient(m, c.bumpiness);
        if (c.kind == gpMATFXEFFECTBUMPENVMAP) {
            GpMatFXMaterialSetupEnvMap(m, sky, nullptr, 1, 1.0f);
        }
        GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED, m, m,
                                 {255, 255, 255, 255});
        GpAtomic* atomic = AtomicOf(g);
        GpMatFXAtomicEnableEffects(atomic);
        std::vector<std::uint32_t> frame;
        EXPECT_EQ(DrawsOf(atomic, &frame), c.draws) << "one mesh";
        ExpectColour(frame, 420, kQuadY, c.at420, "facing the light", 2);
        ExpectColour(frame, 435, kQuadY, c.at435, "before the edge", 2);
        ExpectColour(frame, 400, kQuadY, c.at400, "inside the mask", 2);
        ExpectColour(frame, 388, kQuadY, c.at388, "shifted past the texture's end", 2);
        TearDown();
    }
}

// A vertex whose triangle has no texture-coordinate gradient has no
// direction of increasing u, and one the light sits on has no direction
// to it: neither may shift its coordinates (nor spread NaNs through the
// triangle).  The quad samples u 0.6..0.7, where the bumped texture's
// alpha is 1, and a bumpiness of 0.2 shifts u by at most 0.2 / 4 = 0.05,
// so every finite shift shows the base (100, 60, 30) alone.
TEST_F(MatFX, BumpVerticesWithoutTangentOrLightDirectionAreNotShifted)
{
    struct Case {
        const char* what;
        bool flatCoordinates; // every vertex at (0.75, 0.5)
        bool lightOnCorner;   // the bump frame on the corner (-2, -0.5, 5)
    };
    const Case cases[] = {
        {"no coordinate gradient", true, false},
        {"the light on a corner", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(TestProfile());
        GrTexture* baseTexture = Named("base", 0xFF643C1Eu);
        baseTexture->filterAddressing = 0x1101;
        GrTexture* bump = MakeTexture([](int x, int) { return x >= 2 ? 0xFFFFFFFFu : 0xFF000000u; });
        GrTextureSetName(bump, "ridge");
        GrTexDictionaryAddTexture(dict_, bump);
        GpMaterial* m = Material({255, 255, 255, 255});
        GpMaterialSetTexture(m, baseTexture);
        GpMatFXMaterialSetEffects(m, gpMATFXEFFECTBUMPMAP);
        ASSERT_EQ(GpMatFXMaterialSetBumpMapTexture(m, bump), m);
        GpMatFXMaterialSetBumpMapCoefficient(m, 0.2f);
        if (c.lightOnCorner) {
            GpMatFXMaterialSetBumpMapFrame(m, Frame({-2, -0.5f, 5}));
        }
        GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED, m, m,
                                 {255, 255, 255, 255});
        for (int v = 0; v < 8; ++v) {
            GrTexCoords& uv = g->texCoords[0][v];
            uv = c.flatCoordinates ? GrTexCoords{0.75f, 0.5f} : GrTexCoords{0.6f + 0.1f * uv.u, uv.v};
        }
        GpAtomic* atomic = AtomicOf(g);
        GpMatFXAtomicEnableEffects(atomic);
        std::vector<std::uint32_t> frame;
        DrawsOf(atomic, &frame);
        for (const int x : {440, 432, 416, 392}) {
            for (const int y : {220, 240, 260}) {
                ExpectColour(frame, x, y, {100, 60, 30}, "the base alone", 2);
            }
        }
        TearDown();
    }
}

// A bump-mapped mesh's vertices take their directions from the first
// triangle each is found in, so a model stored corner by corner keeps every
// corner (merged, a copy would take another triangle's directions), bumped
// alone or with an environment map; the mesh of a material without a bump
// map beside it has its copies merged.  Once the plugin is closed nothing is
// kept apart.
TEST_F(MatFX, BumpMappedMeshesKeepEveryCornerOfTheirOwn)
{
    const struct {
        const char* what;
        std::int32_t kind;
        std::uint32_t leftVertices;
    } kCases[] = {
        {"bump map", gpMATFXEFFECTBUMPMAP, 6},       {"bump and environment maps", gpMATFXEFFECTBUMPENVMAP, 6},
        {"environment map", gpMATFXEFFECTENVMAP, 4}, {"dual textures", gpMATFXEFFECTDUAL, 4},
        {"no effect", gpMATFXEFFECTNULL, 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Start(TestProfile());
        GrTexture* baseTexture = Named("base", 0xFF643C1Eu);
        GpMaterial* left = Material({255, 255, 255, 255});
        GpMaterialSetTexture(left, baseTexture);
        GpMatFXMaterialSetEffects(left, c.kind);
        GpMaterial* right = Material({255, 255, 255, 255});
        GpGeometry* shared = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED,
                                      left, right, {255, 255, 255, 255});
        GpGeometry* own = OwnCorners(shared);
        geometries_.push_back(own);
        GpAtomic* atomic = AtomicOf(own);
        GpMatFXAtomicEnableEffects(atomic);
        std::vector<std::uint32_t> frame;
        DrawsOf(atomic, &frame);
        // The meshes in either order: the bumped one's count and the plain one's.
        std::vector<std::uint32_t> counts = InstancedVertices(own);
        std::sort(counts.begin(), counts.end());
        EXPECT_EQ(counts, (std::vector<std::uint32_t>{4, c.leftVertices}));
        TearDown();
    }
}

// A cube-map environment: the faces +x, -x, +y, -y, +z, -z are red,
// green, blue, yellow, cyan and magenta (200 a channel).  The device
// reflects the view direction (0, 0, 1) in the camera-space normal
// (0, 0, -1) of a quad facing the camera: (0, 0, -1), back along the
// camera's at axis, so the face is the one behind the camera: -z for a
// camera looking down +z, -x once camera and model are both turned to look
// down +x (the picture itself stays the same).  The untextured black
// pre-lit quad adds the face's colour to nothing.
TEST_F(MatFX, CubeMapEnvironmentsReflectTheWorldBehindTheCamera)
{
    constexpr std::uint32_t kFaces[6] = {0xFFC80000u, 0xFF00C800u, 0xFF0000C8u, 0xFFC8C800u, 0xFF00C8C8u, 0xFFC800C8u};
    struct Case {
        const char* what;
        bool turned;
        Rgb want;
    };
    const Case cases[] = {
        {"looking down +z", false, {200, 0, 200}},
        {"looking down +x", true, {0, 200, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(TestProfile());
        // A texture raster whose device texture is swapped for a cube.
        GrRaster* raster = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888);
        ASSERT_NE(raster, nullptr);
        GrD3D8RasterExt* ext = GrD3D8RasterGetExt(raster);
        ext->texture->Release();
        IDirect3DCubeTexture8* cube = nullptr;
        ASSERT_EQ(GrD3D8GetDevice()->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
        ext->cubeTexture = cube;
        ext->cube = 1;
        for (int face = 0; face < 6; ++face) {
            D3DLOCKED_RECT rect{};
            ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &rect, nullptr, 0), D3D_OK);
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    std::memcpy(static_cast<std::uint8_t*>(rect.pBits) + y * rect.Pitch + 4 * x, &kFaces[face], 4);
                }
            }
            cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
        }
        GrTexture* sky = GrTextureCreate(raster);
        GrTextureSetName(sky, "skybox");
        GrTexDictionaryAddTexture(dict_, sky);

        GpMaterial* m = Material({255, 255, 255, 255});
        GpMatFXMaterialSetEffects(m, gpMATFXEFFECTENVMAP);
        GpMatFXMaterialSetupEnvMap(m, sky, nullptr, 1, 1.0f);
        GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT, m, m, {0, 0, 0, 255});
        GpAtomic* atomic = AtomicOf(g);
        GpMatFXAtomicEnableEffects(atomic);
        if (c.turned) {
            // at +z -> +x, right +x -> -z, for both frames.
            for (GrFrame* f : {frame_, atomic->object.frame}) {
                GrMatrix* mat = GrFrameGetMatrix(f);
                mat->right = {0, 0, -1};
                mat->up = {0, 1, 0};
                mat->at = {1, 0, 0};
                mat->flags = grMATRIXORTHONORMAL;
                GrFrameUpdateObjects(f);
            }
        }
        std::vector<std::uint32_t> frame;
        EXPECT_EQ(DrawsOf(atomic, &frame), 1u);
        ExpectColour(frame, kLeftQuadX, kQuadY, c.want, "the face behind the camera", 2);
        TearDown();
    }
}

// A race frame: a lit, textured kart body with reflective paint on a lit
// ground, seen from behind.  Its paint's environment texture holds alpha
// (opaque), so a device with pixel shaders draws it in one shaded pass;
// the device's switch (VOST_NO_PIXEL_SHADERS) turns the shaders off and
// the fallback multiply-adds the environment in the stages.  With the
// environment opaque both mean base x light + environment x strength: the
// frames agree within rounding everywhere, and the paint does reflect
// (the frame differs from the kart without its effect).
TEST_F(MatFX, ARaceFrameWithReflectivePaintLooksTheSameThroughShadersAndFallbacks)
{
    setenv("VOST_NO_PIXEL_SHADERS", "1", 1);
    const D3D8AdapterProfile noShaders = TestProfile();
    unsetenv("VOST_NO_PIXEL_SHADERS");
    ASSERT_EQ(noShaders.caps.PixelShaderVersion, 0u);
    ASSERT_NE(TestProfile().caps.PixelShaderVersion, 0u);

    // Faces as four corners (two triangles each) with their normal.
    struct Face {
        GrV3d corner[4];
        GrV3d normal;
    };
    auto mesh = [&](const std::vector<Face>& faces, GpMaterial* m) {
        const auto n = static_cast<std::int32_t>(faces.size());
        GpGeometry* g = GpGeometryCreate(
            4 * n, 2 * n, gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYTEXTURED | gpGEOMETRYLIGHT);
        EXPECT_NE(g, nullptr);
        for (std::int32_t f = 0; f < n; ++f) {
            for (int c = 0; c < 4; ++c) {
                g->morphTarget[0].verts[4 * f + c] = faces[std::size_t(f)].corner[c];
                g->morphTarget[0].normals[4 * f + c] = faces[std::size_t(f)].normal;
                g->texCoords[0][4 * f + c] = GrTexCoords{float(c & 1), float(c >> 1)};
            }
            const auto b = static_cast<std::uint16_t>(4 * f);
            GpGeometryTriangleSetVertexIndices(g, 2 * f, b, std::uint16_t(b + 1), std::uint16_t(b + 2));
            GpGeometryTriangleSetVertexIndices(g, 2 * f + 1, std::uint16_t(b + 2), std::uint16_t(b + 1),
                                               std::uint16_t(b + 3));
            GpGeometryTriangleSetMaterial(g, 2 * f, m);
            GpGeometryTriangleSetMaterial(g, 2 * f + 1, m);
        }
        GpGeometryCalcVertexBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
        EXPECT_NE(GpGeometryUnlock(g), nullptr);
        geometries_.push_back(g);
        return AtomicOf(g);
    };
    // One frame of the race; `paint`: the kart's reflective paint on.
    // *shaded counts the draws made with a pixel shader set.
    auto race = [&](const D3D8AdapterProfile& profile, bool paint, int* shaded) {
        Start(profile);
        Light(gpLIGHTDIRECTIONAL, {0.6f, 0.6f, 0.55f, 1});
        Light(gpLIGHTAMBIENT, {0.35f, 0.35f, 0.4f, 1});
        // Patterned textures held by the dictionary, as Named's are.
        auto held = [&](const char* name, auto texel) {
            GrTexture* t = MakeTexture(texel);
            GrTextureSetName(t, name);
            GrTexDictionaryAddTexture(dict_, t);
            return t;
        };
        GpMaterial* asphalt = Material({255, 255, 255, 255});
        GpMaterialSetTexture(
            asphalt, held("asphalt", [](int x, int y) { return 0xFF000000u | ((x + y) & 1 ? 0x505058u : 0x68686Eu); }));
        GpMaterial* body = Material({255, 255, 255, 255});
        GpMaterialSetTexture(body, held("stripes", [](int x, int) { return x & 2 ? 0xFFF0C020u : 0xFF202020u; }));
        // The sky the lacquer reflects: 32-bit with alpha, all opaque.
        GrTexture* sky = held("sky", [](int x, int y) {
            return 0xFF000000u | std::uint32_t(40 + 50 * x) << 16 | std::uint32_t(60 + 40 * y) << 8 | 200u;
        });
        if (paint) {
            GpMatFXMaterialSetEffects(body, gpMATFXEFFECTENVMAP);
            GpMatFXMaterialSetupEnvMap(body, sky, nullptr, 1, 0.4f);
        }
        const float l = -0.8f, r = 0.8f, lo = -1.0f, hi = -0.45f, nz = 4.0f, fz = 6.0f;
        GpAtomic* ground = mesh({{{{-8, -1, 2.5f}, {8, -1, 2.5f}, {-8, -1, 40}, {8, -1, 40}}, {0, 1, 0}}}, asphalt);
        GpAtomic* kart = mesh({{{{l, hi, nz}, {r, hi, nz}, {l, lo, nz}, {r, lo, nz}}, {0, 0, -1}},
                               {{{l, hi, fz}, {r, hi, fz}, {l, hi, nz}, {r, hi, nz}}, {0, 1, 0}},
                               {{{l, hi, fz}, {l, hi, nz}, {l, lo, fz}, {l, lo, nz}}, {-1, 0, 0}},
                               {{{r, hi, nz}, {r, hi, fz}, {r, lo, nz}, {r, lo, fz}}, {1, 0, 0}}},
                              body);
        GpMatFXAtomicEnableEffects(kart);
        RecordingDevice* recorder = Record();
        std::vector<std::uint32_t> frame = Draw({ground, kart}, {120, 160, 230});
        *shaded = 0;
        bool shaderSet = false;
        for (const DeviceCall& call : recorder->calls) {
            if (call.what == "ps") shaderSet = call.a != 0;
            if (shaderSet && (call.what == "drawindexed" || call.what == "draw")) ++*shaded;
        }
        TearDown();
        return frame;
    };
    int shadedDraws = 0, fallbackShaded = 0, plainShaded = 0;
    const std::vector<std::uint32_t> shaded = race(TestProfile(), true, &shadedDraws);
    const std::vector<std::uint32_t> fallback = race(noShaders, true, &fallbackShaded);
    const std::vector<std::uint32_t> plain = race(noShaders, false, &plainShaded);
    EXPECT_EQ(shadedDraws, 1) << "the paint in one shaded pass";
    EXPECT_EQ(fallbackShaded, 0);
    ASSERT_EQ(shaded.size(), fallback.size());
    ASSERT_EQ(shaded.size(), plain.size());
    int worst = 0, reflecting = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < shaded.size(); ++i) {
        const Rgb a = RgbOf(shaded[i]), b = RgbOf(fallback[i]), c = RgbOf(plain[i]);
        const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        if (d > worst) worst = d, worstAt = i;
        reflecting += std::abs(a.r - c.r) + std::abs(a.g - c.g) + std::abs(a.b - c.b) > 30;
    }
    EXPECT_LE(worst, 2) << "at " << worstAt % 640 << ", " << worstAt / 640 << ": " << std::hex << shaded[worstAt]
                        << " through the shader, " << fallback[worstAt] << " through the fallback";
    EXPECT_GT(reflecting, 2000) << "pixels the reflection changes (the kart covers about 5,000)";
}

} // namespace
