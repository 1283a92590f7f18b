// Texture anisotropy on the software device: the byte streams with the
// texture only when it is not 1 (and the texture has a raster), reads back
// its low byte, and reaches the device's stage state when the texture is
// bound; the device's largest value is its capability's low byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "render/core/raster.h"
#include "render/core/texture.h"
#include "render/plugin/anisot.h"
#include "render/world/d3d8pipe.h"
#include "render/world/world.h"
#include "tests/render/core/stream_helpers.h"
#include "tests/render/d3d8/camera_fixture.h"

namespace {

class Anisotropy : public DriverTest {
protected:
    void Start(std::uint32_t maxAnisotropy = 16)
    {
        D3D8AdapterProfile p = TestProfile();
        p.caps.MaxAnisotropy = maxAnisotropy;
        D3D8_SetAdapterProfile(p);
        ASSERT_EQ(GpWorldPluginAttach(), 1);
        ASSERT_EQ(GpAnisotPluginAttach(), 1);
        OpenAndStart();
        dict_ = GrTexDictionaryCreate();
        GrTexDictionarySetCurrent(dict_);
    }

    void TearDown() override
    {
        if (dict_) {
            GrTexDictionarySetCurrent(nullptr);
            GrTexDictionaryDestroy(dict_);
        }
        DriverTest::TearDown();
    }

    // A named texture with a raster, in the dictionary (the reference
    // returned is the dictionary's).
    GrTexture* Named(const char* name, bool raster = true)
    {
        GrTexture* t =
            GrTextureCreate(raster ? GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888) : nullptr);
        GrTextureSetName(t, name);
        GrTexDictionaryAddTexture(dict_, t);
        return t;
    }

    GrTexDictionary* dict_ = nullptr;
};

TEST_F(Anisotropy, TheByteTravelsOnlyWhenItIsNotOne)
{
    Start();
    GrTexture* t = Named("grass");
    EXPECT_EQ(GpAnisotTextureGetMaxAnisotropy(t), 1) << "new textures";
    struct Case {
        const char* what;
        bool raster;
        std::uint8_t value;
        bool chunk;
    };
    for (const Case c :
         {Case{"default", true, 1, false}, Case{"eight", true, 8, true}, Case{"no raster", false, 8, false}}) {
        SCOPED_TRACE(c.what);
        GrTexture* texture = c.raster ? t : Named("bare", false);
        GpAnisotTextureSetMaxAnisotropy(texture, c.value);
        const std::vector<std::uint8_t> bytes =
            WriteToMemory([&](GrStream* s) { return GrTextureStreamWrite(texture, s) != nullptr; });
        const std::vector<std::size_t> found = FindChunks(bytes, gpANISOTPLUGINID);
        ASSERT_EQ(found.size(), c.chunk ? 1u : 0u);
        if (c.chunk) {
            EXPECT_EQ(WordAt(bytes, found[0] + 4), 4u);
            EXPECT_EQ(WordAt(bytes, found[0] + 12), c.value);
            // Read back over a texture that has forgotten it.
            GpAnisotTextureSetMaxAnisotropy(texture, 1);
            GrTexture* read = ReadFromMemory(bytes, [](GrStream* s) {
                EXPECT_TRUE(GrChunkFind(s, grCHUNKTEXTURE, nullptr, nullptr));
                return GrTextureStreamRead(s);
            });
            ASSERT_EQ(read, texture) << "found by name";
            EXPECT_EQ(GpAnisotTextureGetMaxAnisotropy(texture), c.value);
            GrTextureDestroy(read);
        }
    }
    EXPECT_EQ(GpAnisotTextureSetMaxAnisotropy(nullptr, 4), nullptr);
}

// Only the low byte of the stored word counts: 0x110 is 0x10.
TEST_F(Anisotropy, AReadWordKeepsItsLowByte)
{
    Start();
    GrTexture* t = Named("road");
    GpAnisotTextureSetMaxAnisotropy(t, 2);
    std::vector<std::uint8_t> bytes = WriteToMemory([&](GrStream* s) { return GrTextureStreamWrite(t, s) != nullptr; });
    const std::size_t chunk = FindChunks(bytes, gpANISOTPLUGINID).at(0);
    PutWord(bytes, chunk + 12, 0x110);
    GrTexture* read = ReadFromMemory(bytes, [](GrStream* s) {
        EXPECT_TRUE(GrChunkFind(s, grCHUNKTEXTURE, nullptr, nullptr));
        return GrTextureStreamRead(s);
    });
    ASSERT_EQ(read, t);
    EXPECT_EQ(GpAnisotTextureGetMaxAnisotropy(t), 0x10);
    GrTextureDestroy(read);
}

// The device's capability, and the bound texture's value on its stage.
TEST_F(Anisotropy, BindingATextureSetsTheStagesMaximum)
{
    Start(16);
    EXPECT_EQ(GpAnisotGetMaxAnisotropy(), 16);
    GrTexture* t = Named("kerb");
    GpAnisotTextureSetMaxAnisotropy(t, 4);
    GpD3D8BindTexture(t, 0);
    GrD3D8RenderStateFlush(); // stage states reach the device with the next draw
    DWORD value = 0;
    ASSERT_EQ(grD3D8.device->GetTextureStageState(0, D3DTSS_MAXANISOTROPY, &value), D3D_OK);
    EXPECT_EQ(value, 4u);
    GpAnisotTextureSetMaxAnisotropy(t, 1);
    GpD3D8BindTexture(t, 0);
    GrD3D8RenderStateFlush();
    ASSERT_EQ(grD3D8.device->GetTextureStageState(0, D3DTSS_MAXANISOTROPY, &value), D3D_OK);
    EXPECT_EQ(value, 1u);
    GpD3D8BindTexture(nullptr, 0);
}

// A ground seen at a grazing angle: a quad whose far edge is 40 times as far
// as its near one, covered with a mip-mapped texture of black and white
// stripes running away from the viewer, repeated along the ground.  Far
// away the stripes are squeezed little across but much along the view:
// filtering that takes one level of detail for the whole footprint blurs
// them to grey, anisotropic taps along the footprint keep them apart.
class GrazingGround : public CameraTest {
protected:
    GrTexture* Stripes()
    {
        GrRaster* raster = GrRasterCreate(
            64, 64, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888 | grRASTERFORMATMIPMAP | grRASTERFORMATAUTOMIPMAP);
        EXPECT_NE(raster, nullptr);
        std::uint8_t* pixels = GrRasterLock(raster, 0, grRASTERLOCKWRITE);
        EXPECT_NE(pixels, nullptr);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const std::uint8_t v = (x / 4) % 2 ? 0xFF : 0x00;
                std::uint8_t* p = pixels + y * raster->stride + x * 4;
                p[0] = p[1] = p[2] = v;
                p[3] = 0xFF;
            }
        GrRasterUnlock(raster);
        GrTexture* texture = GrTextureCreate(raster);
        GrTextureSetFilterMode(texture, grFILTERLINEARMIPLINEAR);
        return texture;
    }

    // The mean distance from mid-grey of the pixels of rows y0..y1 (across
    // the middle of the ground): 0 for flat grey, 127.5 for pure stripes.
    double Contrast(std::uint8_t anisotropy, GrTexture* texture, int y0, int y1)
    {
        GpAnisotTextureSetMaxAnisotropy(texture, anisotropy);
        Clear(0, 0, 0);
        EXPECT_EQ(GrCameraBeginUpdate(camera_), camera_);
        GpD3D8BindTexture(texture, 0);
        // Near edge at the foot of the screen (rhw 1), far edge at y 120
        // (rhw 1/40); u spans 8 texture widths across, v 40 along.
        const float far = 1.0f / 40.0f;
        GrIm2DVertex quad[4] = {
            {0, 470, 0.5f, 1.0f, 0xFFFFFFFFu, 0.0f, 0.0f},
            {640, 470, 0.5f, 1.0f, 0xFFFFFFFFu, 8.0f, 0.0f},
            {300, 120, 0.5f, far, 0xFFFFFFFFu, 0.0f, 40.0f},
            {340, 120, 0.5f, far, 0xFFFFFFFFu, 8.0f, 40.0f},
        };
        EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, quad, 4), 1);
        GpD3D8BindTexture(nullptr, 0);
        EXPECT_EQ(GrCameraEndUpdate(camera_), camera_);
        EXPECT_NE(Present(), nullptr);
        const std::vector<std::uint32_t> frame = LastFrame();
        double sum = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 310; x < 330; ++x) {
                sum += std::fabs(static_cast<double>(Pixel(frame, x, y) & 0xFF) - 127.5);
                ++n;
            }
        return n ? sum / n : 0;
    }
};

TEST_F(GrazingGround, AnisotropicFilteringKeepsItSharp)
{
    ASSERT_EQ(GpWorldPluginAttach(), 1);
    ASSERT_EQ(GpAnisotPluginAttach(), 1);
    StartWithCamera();
    GrTexture* texture = Stripes();
    GrD3D8RenderStateCullMode(D3DCULL_NONE);
    // Far rows: trilinear filtering grey, anisotropic still striped.
    const double plain = Contrast(1, texture, 135, 160);
    const double sharp = Contrast(GpAnisotGetMaxAnisotropy(), texture, 135, 160);
    EXPECT_LT(plain, 20.0);
    EXPECT_GT(sharp, 2.0 * plain + 20.0);
    // Near rows, where the footprint is round, look alike either way.
    EXPECT_NEAR(Contrast(1, texture, 420, 460), Contrast(16, texture, 420, 460), 8.0);
    GrTextureDestroy(texture);
}

} // namespace
