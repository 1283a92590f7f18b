// Material effects on the software device: effect slots set, switched and
// copied with their texture references; materials streamed out and back
// for the environment, dual, bump-with-environment and transform kinds;
// environment maps and second textures drawn in one pass or two as the
// device's stages allow, the frames read back at hand-worked colours.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/core/image.h"
#include "render/plugin/matfx.h"
#include "render/plugin/matfxd3d8.h"
#include "tests/render/core/stream_helpers.h"
#include "tests/render/world/pipeline_fixture.h"

namespace {

class MatFX : public WorldPipeline {
protected:
    // The device profile goes in before the engine opens on it.
    void AttachPlugins() override
    {
        D3D8_SetAdapterProfile(profile_);
        ASSERT_EQ(GpMatFXPluginAttach(), 1);
    }

    void SetUp() override {}   // each test starts on the profile it needs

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
    GrTexture* bump = Named("bumpy", 0xFF325A46u);   // (50, 90, 70): alpha 90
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
    D3D8AdapterProfile twoStagesNoMultiplyAdd = TestProfile();
    twoStagesNoMultiplyAdd.caps.MaxTextureBlendStages = twoStagesNoMultiplyAdd.caps.MaxSimultaneousTextures = 2;
    twoStagesNoMultiplyAdd.caps.TextureOpCaps &= ~D3DTEXOPCAPS_BIT(D3DTOP_MULTIPLYADD);
    D3D8AdapterProfile oneStage = TestProfile();
    D3D8AdapterProfile named;
    ASSERT_TRUE(D3D8_GetNamedProfile("min-multitexture", &named));
    oneStage.caps = named.caps;
    const float s = 128.0f / 255.0f;   // round(0.5 x 255) = 128
    struct Case {
        const char* what;
        D3D8AdapterProfile profile;
        float coef;
        std::size_t draws;
        int blue;
    };
    const Case cases[] = {
        {"full device, full strength", TestProfile(), 1.0f, 1, 200},
        {"full device, half strength", TestProfile(), 0.5f, 1, Channel(200.0f / 255.0f * s)},
        {"no multiply-add, full strength", twoStagesNoMultiplyAdd, 1.0f, 1, 200},
        {"no multiply-add, half strength", twoStagesNoMultiplyAdd, 0.5f, 2, Channel(200.0f / 255.0f * s * s)},
        {"one stage", oneStage, 1.0f, 2, 200},
        {"one stage, half strength", oneStage, 0.5f, 2, Channel(200.0f / 255.0f * s * s)},
        {"no strength: plain", TestProfile(), 0.0f, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.profile);
        GrTexture* sky = Named("sky", 0xFF0000C8u);
        GpMaterial* m = Material({255, 255, 255, 255});
        GpMatFXMaterialSetEffects(m, gpMATFXEFFECTENVMAP);
        GpMatFXMaterialSetupEnvMap(m, sky, nullptr, 1, c.coef);
        GpGeometry* g =
            TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT, m, m, {100, 0, 0, 255});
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
        GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED, m, m,
                                 {255, 255, 255, 255});
        GpAtomic* atomic = AtomicOf(g);
        GpMatFXAtomicEnableEffects(atomic);
        std::vector<std::uint32_t> frame;
        EXPECT_EQ(DrawsOf(atomic, &frame), c.draws) << "one mesh";
        ExpectColour(frame, kLeftQuadX, kQuadY, {Channel(200.0f / 255 * 127 / 255), Channel(200.0f / 255 * 128 / 255), 0},
                     "blended", 4);
        TearDown();
    }
}

} // namespace
