// The render-state cache: what reaches the device, and how the library's
// render states map onto device states.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/render/d3d8/driver_fixture.h"

namespace {

// Rasters in these tests are small records the fake raster module knows.
struct FakeRaster {
    // Null until SetUp creates it, and still null if creation fails; FakeBinding answers 0 for
    // such a record and TearDown skips it.
    IDirect3DTexture8* texture;
    int hasAlpha;
};

// Stands in for the raster module: the driver hands it the opaque raster pointer and gets back the
// texture and its alpha flag. The cast is unchecked, so while this query is installed each raster
// a test binds must be a FakeRaster.
int FakeBinding(const void* raster, GrD3D8RasterBinding* b)
{
    const auto* r = static_cast<const FakeRaster*>(raster);
    b->texture = r->texture;
    b->hasAlpha = r->hasAlpha;
    b->hasPalette = 0;
    b->palette = 0;
    return r->texture ? 1 : 0;
}

// Tests set states through the engine's device table or the GrD3D8 functions, call Draw to flush
// them, then compare either the device's own state or the calls logged by rec_. The two rasters
// differ only in hasAlpha, so a differing stage setup between them comes from that flag.
class RenderStates : public DriverTest {
protected:
    // The device has to be open before textures can be created on it. Recording starts after the
    // driver has sent its defaults, so the tests can count calls from zero.
    void SetUp() override
    {
        DriverTest::SetUp();
        OpenAndStart();
        rec_ = Record();
        GrD3D8SetRasterBindingQuery(FakeBinding);
        for (FakeRaster* r : {&opaque_, &alpha_}) {
            ASSERT_EQ(grD3D8.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &r->texture), D3D_OK);
        }
        alpha_.hasAlpha = 1;
    }
    // Textures bound to a stage are referenced by the device, so all eight stages are emptied
    // before the fixture's own references are released, and both happen before the base class
    // takes the device down. The device check covers a SetUp that stopped early.
    void TearDown() override
    {
        GrD3D8SetRasterBindingQuery(nullptr);
        if (grD3D8.device) {
            for (DWORD stage = 0; stage < 8; ++stage) {
                grD3D8.device->SetTexture(stage, nullptr);
            }
        }
        for (FakeRaster* r : {&opaque_, &alpha_}) {
            if (r->texture) {
                r->texture->Release();
            }
        }
        DriverTest::TearDown();
    }

    // The driver takes each value as a void pointer, so plain numbers and the raster address of
    // state 1 go through the same cast. The result is the driver's own: 1 for accepted, 0 for
    // refused.
    int Set(std::int32_t state, std::uintptr_t value)
    {
        return GrEngine()->device.setRenderState(state, reinterpret_cast<void*>(value));
    }

    // A triangle from the ring through the cache, so every queued state is flushed.
    void Draw()
    {
        IDirect3DVertexBuffer8* vb = nullptr;
        void* data = nullptr;
        std::uint32_t base = 0;
        // A vertex is 20 bytes, four floats for XYZRHW and four bytes of diffuse colour, so three
        // of them need the 60 bytes cleared below. With all corners at zero the triangle covers no
        // pixels; only the flush it causes matters. The lock also yields base, the position in the
        // shared ring where the draw must start.
        ASSERT_EQ(GrD3D8DynamicVertexBufferLock(20, 3, &vb, &data, &base), 1);
        std::memset(data, 0, 60);
        GrD3D8DynamicVertexBufferUnlock(vb);
        GrD3D8SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        GrD3D8SetStreamSource(0, vb, 20);
        GrD3D8DrawPrimitive(D3DPT_TRIANGLELIST, base, 3);
    }

    // Asks the device rather than the driver's cache, so a change that is still queued does not
    // show here until Draw has run. The odd start value makes a read that fails stand out in the
    // comparison.
    DWORD DeviceRS(D3DRENDERSTATETYPE state)
    {
        DWORD v = 0xDEADBEEF;
        grD3D8.device->GetRenderState(state, &v);
        return v;
    }
    DWORD DeviceTSS(DWORD stage, D3DTEXTURESTAGESTATETYPE type)
    {
        DWORD v = 0xDEADBEEF;
        grD3D8.device->GetTextureStageState(stage, type, &v);
        return v;
    }

    RecordingDevice* rec_ = nullptr;
    FakeRaster opaque_{nullptr, 0};
    FakeRaster alpha_{nullptr, 0};
};

TEST_F(RenderStates, DefaultsReachTheDeviceAtStart)
{
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } expected[] = {
        {D3DRS_ZENABLE, 1},
        {D3DRS_ZWRITEENABLE, 1},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_CULLMODE, D3DCULL_CW},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
        {D3DRS_ALPHABLENDENABLE, 0},
        {D3DRS_LIGHTING, 0},
        {D3DRS_FOGENABLE, 0},
        {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
        {D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR},
        {D3DRS_AMBIENT, 0xFFFFFFFFu},
        {D3DRS_DITHERENABLE, 0},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(DeviceRS(e.state), e.value) << "render state " << e.state;
    }
    // With no texture bound, stage 0 passes its second argument through and the stages above are
    // off; stages 3 and 7 serve as samples of the upper ones.
    EXPECT_EQ(DeviceTSS(0, D3DTSS_COLOROP), D3DTOP_SELECTARG2);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_ALPHAOP), D3DTOP_DISABLE);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MINFILTER), D3DTEXF_LINEAR);
    EXPECT_EQ(DeviceTSS(3, D3DTSS_COLOROP), D3DTOP_DISABLE);
    EXPECT_EQ(DeviceTSS(7, D3DTSS_BORDERCOLOR), 0xFF000000u);
}

// The cache has to compare against what the device holds when it flushes, not count the sets. Cull
// mode goes from CW to CCW and back to CW, so at the draw nothing differs and only the draw itself
// is logged.
TEST_F(RenderStates, ValuesSetAndSetBackBeforeADrawSendNothing)
{
    EXPECT_EQ(Set(20, D3DCULL_CCW), 1);
    EXPECT_EQ(Set(10, D3DBLEND_ONE), 1);
    EXPECT_EQ(Set(3, D3DTADDRESS_CLAMP), 1);
    EXPECT_EQ(Set(20, D3DCULL_CW), 1);
    EXPECT_EQ(Set(10, D3DBLEND_SRCALPHA), 1);
    EXPECT_EQ(Set(3, D3DTADDRESS_WRAP), 1);
    Draw();
    EXPECT_TRUE(rec_->Calls("rs").empty());
    EXPECT_TRUE(rec_->Calls("tss").empty());
    EXPECT_EQ(rec_->Calls("draw").size(), 1u);
}

TEST_F(RenderStates, AChangeIsSentOnceAtTheNextDraw)
{
    // Both values differ from the default CW, but the second replaces the first while it is still
    // queued. One call with CCW must therefore come out of the first draw and none out of the
    // second.
    Set(20, D3DCULL_NONE);
    Set(20, D3DCULL_CCW);
    EXPECT_TRUE(rec_->Calls("rs").empty()); // queued, not sent
    Draw();
    Draw();
    const auto sent = rec_->Calls("rs");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].a, D3DRS_CULLMODE);
    EXPECT_EQ(sent[0].b, D3DCULL_CCW);
}

// Direct3D writes no depth while ZENABLE is off, so turning off the test alone cannot simply clear
// it. The enable stays on while either the test or the write is wanted, and a disabled test
// becomes the compare function ALWAYS.
TEST_F(RenderStates, ZTestAndZWriteShareTheEnable)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> steps; // (state 6 test or 8 write, value)
        DWORD zEnable, zWrite, zFunc;
    };
    // Steps run in the order given. In the fourth case {8, 0} leaves enable 1 and write 0, {6, 0}
    // then drops the enable to 0, and {8, 1} must raise it again with ALWAYS, because the test is
    // still off.
    const Case cases[] = {
        {"test off, write on", {{6, 0}}, 1, 1, D3DCMP_ALWAYS},
        {"both off", {{6, 0}, {8, 0}}, 0, 0, D3DCMP_ALWAYS},
        {"write off only", {{8, 0}}, 1, 0, D3DCMP_LESSEQUAL},
        {"both off, write back on", {{8, 0}, {6, 0}, {8, 1}}, 1, 1, D3DCMP_ALWAYS},
        {"both off, test back on", {{6, 0}, {8, 0}, {6, 1}}, 1, 0, D3DCMP_LESSEQUAL},
        {"both back on", {{6, 0}, {8, 0}, {6, 1}, {8, 1}}, 1, 1, D3DCMP_LESSEQUAL},
    };
    for (const Case& c : cases) {
        for (const auto& [state, value] : c.steps) {
            Set(state, static_cast<std::uintptr_t>(value));
        }
        Draw();
        EXPECT_EQ(DeviceRS(D3DRS_ZENABLE), c.zEnable) << c.name;
        EXPECT_EQ(DeviceRS(D3DRS_ZWRITEENABLE), c.zWrite) << c.name;
        EXPECT_EQ(DeviceRS(D3DRS_ZFUNC), c.zFunc) << c.name;
        // Each case assumes test and write are both on at its start, so they are put back here for
        // the next one.
        Set(6, 1);
        Set(8, 1);
    }
}

TEST_F(RenderStates, AnisotropicTextureSwitchesFiltersAndTheNextTextureRestoresThem)
{
    // The second field packs the filter in the low byte, the U address mode from bit 8 and the V
    // address mode from bit 12; here 2, CLAMP (3) and MIRROR (2) give 0x2302. The third field is
    // the maximum anisotropy, and a value above 1 replaces the min and mag filters.
    const GrD3D8TextureDesc aniso = {&opaque_, 2 | D3DTADDRESS_CLAMP << 8 | D3DTADDRESS_MIRROR << 12, 4};
    ASSERT_EQ(GrD3D8SetTextureDesc(&aniso, 0), 1);
    Draw();
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MAXANISOTROPY), 4u);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MINFILTER), D3DTEXF_ANISOTROPIC);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MAGFILTER), D3DTEXF_ANISOTROPIC);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MIPFILTER), D3DTEXF_LINEAR);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_ADDRESSU), D3DTADDRESS_CLAMP);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_ADDRESSV), D3DTADDRESS_MIRROR);

    // Filter 4 (mip linear): linear min/mag, point mip.
    const GrD3D8TextureDesc plain = {&alpha_, 4 | D3DTADDRESS_WRAP << 8 | D3DTADDRESS_WRAP << 12, 1};
    ASSERT_EQ(GrD3D8SetTextureDesc(&plain, 0), 1);
    Draw();
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MAXANISOTROPY), 1u);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MINFILTER), D3DTEXF_LINEAR);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MAGFILTER), D3DTEXF_LINEAR);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MIPFILTER), D3DTEXF_POINT);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_ADDRESSU), D3DTADDRESS_WRAP);

    // Back to the anisotropic one, then the library's filter state overrides it
    // even with the filter the stage had before.
    ASSERT_EQ(GrD3D8SetTextureDesc(&aniso, 0), 1);
    // The value 2 equals the filter already packed in the descriptor. A cache that compared just
    // the filter number would skip this set and leave the stage anisotropic.
    ASSERT_EQ(Set(9, 2), 1);
    Draw();
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MAXANISOTROPY), 1u);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MINFILTER), D3DTEXF_LINEAR);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_MIPFILTER), D3DTEXF_NONE);

    // No texture on an anisotropic stage: filters from the stage's filter.
    const GrD3D8TextureDesc aniso1 = {&opaque_, 3, 8};
    ASSERT_EQ(GrD3D8SetTextureDesc(&aniso1, 1), 1);
    ASSERT_EQ(GrD3D8SetTextureDesc(nullptr, 1), 1);
    Draw();
    EXPECT_EQ(DeviceTSS(1, D3DTSS_MAXANISOTROPY), 1u);
    EXPECT_EQ(DeviceTSS(1, D3DTSS_MINFILTER), D3DTEXF_LINEAR); // the stage's default, linear
    EXPECT_EQ(DeviceTSS(1, D3DTSS_COLOROP), D3DTOP_DISABLE);
}

// Blending is on when either the vertices or the texture carry alpha, and the stage's alpha
// operation picks the source: diffuse alone, texture alone, or their product. Cases with vertex
// alpha over a texture run in both orders, since whichever is set second has to take the first
// into account.
TEST_F(RenderStates, VertexAlphaAndTextureAlphaStageOperations)
{
    struct Case {
        const char* name;
        FakeRaster* raster;
        int vertexAlpha;
        bool alphaFirst; // vertex alpha set before the raster is bound
        DWORD colorOp, alphaOp, alphaArg1, alphaArg2, blend;
    };
    // Marks an argument the expected operation does not read, such as the first one under
    // SELECTARG2; its value on the device is then not checked.
    constexpr DWORD any = 0xFFFFFFFFu;
    const Case cases[] = {
        {"nothing", nullptr, 0, false, D3DTOP_SELECTARG2, D3DTOP_DISABLE, any, any, 0},
        {"vertex alpha alone", nullptr, 1, true, D3DTOP_SELECTARG2, D3DTOP_SELECTARG2, any, D3DTA_DIFFUSE, 1},
        {"opaque texture", &opaque_, 0, false, D3DTOP_MODULATE, D3DTOP_DISABLE, any, any, 0},
        {"opaque texture, vertex alpha first", &opaque_, 1, true, D3DTOP_MODULATE, D3DTOP_SELECTARG2, any,
         D3DTA_DIFFUSE, 1},
        {"opaque texture, vertex alpha after", &opaque_, 1, false, D3DTOP_MODULATE, D3DTOP_SELECTARG2, any,
         D3DTA_DIFFUSE, 1},
        {"alpha texture", &alpha_, 0, false, D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, any, 1},
        {"alpha texture, vertex alpha first", &alpha_, 1, true, D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE,
         D3DTA_DIFFUSE, 1},
        {"alpha texture, vertex alpha after", &alpha_, 1, false, D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE,
         D3DTA_DIFFUSE, 1},
    };
    for (const Case& c : cases) {
        if (c.alphaFirst) {
            Set(12, static_cast<std::uintptr_t>(c.vertexAlpha));
        }
        Set(1, reinterpret_cast<std::uintptr_t>(c.raster));
        if (!c.alphaFirst) {
            Set(12, static_cast<std::uintptr_t>(c.vertexAlpha));
        }
        Draw();
        EXPECT_EQ(DeviceTSS(0, D3DTSS_COLOROP), c.colorOp) << c.name;
        EXPECT_EQ(DeviceTSS(0, D3DTSS_ALPHAOP), c.alphaOp) << c.name;
        if (c.alphaArg1 != any) {
            EXPECT_EQ(DeviceTSS(0, D3DTSS_ALPHAARG1), c.alphaArg1) << c.name;
        }
        if (c.alphaArg2 != any) {
            EXPECT_EQ(DeviceTSS(0, D3DTSS_ALPHAARG2), c.alphaArg2) << c.name;
        }
        EXPECT_EQ(DeviceRS(D3DRS_ALPHABLENDENABLE), c.blend) << c.name;
        EXPECT_EQ(DeviceRS(D3DRS_ALPHATESTENABLE), c.blend) << c.name;
        // State 12 reads back what the caller set, not whether blending is on. For the alpha
        // texture without vertex alpha the device blends, yet this must return 0.
        std::int32_t va = -1;
        GrEngine()->device.getRenderState(12, &va);
        EXPECT_EQ(va, c.vertexAlpha) << c.name;
        // Back to the start state.
        Set(12, 0);
        Set(1, 0);
        Draw();
        EXPECT_EQ(DeviceRS(D3DRS_ALPHABLENDENABLE), 0u) << c.name << " (undone)";
        EXPECT_EQ(DeviceTSS(0, D3DTSS_ALPHAOP), D3DTOP_DISABLE) << c.name << " (undone)";
    }
}

// Turning vertex alpha off may not switch blending off with it, because the bound texture still
// needs it. The alpha operation falls back from the product to the texture's alpha alone.
TEST_F(RenderStates, VertexAlphaOffKeepsBlendingForAnAlphaTexture)
{
    Set(1, reinterpret_cast<std::uintptr_t>(&alpha_));
    Set(12, 1);
    Set(12, 0);
    Draw();
    EXPECT_EQ(DeviceTSS(0, D3DTSS_ALPHAOP), D3DTOP_SELECTARG1);
    EXPECT_EQ(DeviceTSS(0, D3DTSS_ALPHAARG1), D3DTA_TEXTURE);
    EXPECT_EQ(DeviceRS(D3DRS_ALPHABLENDENABLE), 1u);
}

TEST_F(RenderStates, UpperStagesModulateWithTheCurrentColour)
{
    struct Case {
        const char* name;
        FakeRaster* stage0;
        FakeRaster* stage1;
        int vertexAlpha;
        DWORD alphaOp;
    };
    // Stage 1 multiplies alpha only when both rasters have it, and passes the lower alpha on when
    // that comes from stage 0 or the vertices. In the first case stage 1 does hold the alpha
    // raster, but with nothing below carrying alpha its alpha operation stays disabled.
    const Case cases[] = {
        {"no alpha anywhere", &opaque_, &alpha_, 0, D3DTOP_DISABLE},
        {"alpha on both", &alpha_, &alpha_, 0, D3DTOP_MODULATE},
        {"alpha below only", &alpha_, &opaque_, 0, D3DTOP_SELECTARG2},
        {"vertex alpha only", &opaque_, &alpha_, 1, D3DTOP_SELECTARG2},
    };
    for (const Case& c : cases) {
        Set(12, static_cast<std::uintptr_t>(c.vertexAlpha));
        GrD3D8RenderStateTextureRaster(c.stage0, 0);
        GrD3D8RenderStateTextureRaster(c.stage1, 1);
        Draw();
        EXPECT_EQ(DeviceTSS(1, D3DTSS_COLOROP), D3DTOP_MODULATE) << c.name;
        EXPECT_EQ(DeviceTSS(1, D3DTSS_COLORARG1), D3DTA_TEXTURE) << c.name;
        EXPECT_EQ(DeviceTSS(1, D3DTSS_COLORARG2), D3DTA_CURRENT) << c.name;
        EXPECT_EQ(DeviceTSS(1, D3DTSS_ALPHAOP), c.alphaOp) << c.name;
        GrD3D8RenderStateTextureRaster(nullptr, 1);
        GrD3D8RenderStateTextureRaster(nullptr, 0);
        Set(12, 0);
        Draw();
        EXPECT_EQ(DeviceTSS(1, D3DTSS_COLOROP), D3DTOP_DISABLE) << c.name;
    }
}

TEST_F(RenderStates, RebindingTheSameRasterSendsNoTexture)
{
    Set(1, reinterpret_cast<std::uintptr_t>(&opaque_));
    Set(1, reinterpret_cast<std::uintptr_t>(&opaque_));
    // No draw has run yet, so a texture goes to the device at once instead of waiting in the queue
    // like other states. The second, identical bind must be dropped.
    EXPECT_EQ(rec_->Calls("texture").size(), 1u);
    const void* current = nullptr;
    EXPECT_EQ(GrEngine()->device.getRenderState(1, &current), 1);
    EXPECT_EQ(current, &opaque_);
    EXPECT_EQ(GrD3D8GetCurrentRaster(0), &opaque_);
}

// Each entry is state, value and expected result. State 20 shows the upper limit: 3 is D3DCULL_CCW
// and accepted, 4 is refused. State 5 can be set to 1 but not read, as the loop over unreadable
// states checks.
TEST_F(RenderStates, LibraryStatesRefuseNumbersAndValuesTheyDoNotKnow)
{
    const struct {
        std::int32_t state;
        std::uintptr_t value;
        int result;
    } sets[] = {
        {0, 1, 0},  {29, 1, 0},  {18, 1, 0}, {19, 1, 0}, {5, 0, 0},  {5, 1, 1}, {20, 4, 0},
        {20, 3, 1}, {10, 12, 0}, {2, 5, 0},  {16, 4, 0}, {25, 9, 0}, {9, 7, 0},
    };
    for (const auto& s : sets) {
        EXPECT_EQ(Set(s.state, s.value), s.result) << "set " << s.state << " to " << s.value;
    }
    std::int32_t value = -1;
    for (std::int32_t state : {0, 5, 18, 19, 29}) {
        EXPECT_EQ(GrEngine()->device.getRenderState(state, &value), 0) << state;
    }
    // States 3 and 4 each set one address axis and state 2 stands for both. With one axis at CLAMP
    // and the other at WRAP there is no common answer, so reading state 2 fails and stores 0; once
    // both are CLAMP it succeeds.
    Set(3, D3DTADDRESS_CLAMP);
    EXPECT_EQ(GrEngine()->device.getRenderState(2, &value), 0);
    EXPECT_EQ(value, 0);
    Set(4, D3DTADDRESS_CLAMP);
    EXPECT_EQ(GrEngine()->device.getRenderState(2, &value), 1);
    EXPECT_EQ(value, static_cast<std::int32_t>(D3DTADDRESS_CLAMP));
}

TEST_F(RenderStates, FogStatesFollowTheDeviceCapabilities)
{
    float density = 0.25f;
    // Density is passed and returned through a pointer to a float, unlike the integer states, so
    // Set cannot be used for it.
    EXPECT_EQ(GrEngine()->device.setRenderState(17, &density), 1);
    float back = 0.0f;
    EXPECT_EQ(GrEngine()->device.getRenderState(17, &back), 1);
    EXPECT_EQ(back, 0.25f);
    Set(14, 1);
    Set(16, 2); // exponential
    Set(15, 0x00112233u);
    Draw();
    EXPECT_EQ(DeviceRS(D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(DeviceRS(D3DRS_FOGVERTEXMODE), D3DFOG_EXP); // vertex fog only on this device
    EXPECT_EQ(DeviceRS(D3DRS_FOGTABLEMODE), D3DFOG_NONE);
    EXPECT_EQ(DeviceRS(D3DRS_FOGCOLOR), 0x00112233u);
    DWORD bits = 0;
    // Direct3D 8 takes float states as raw bits in a DWORD. 0.25f must arrive as 0x3E800000, not
    // converted to an integer.
    std::memcpy(&bits, &density, 4);
    EXPECT_EQ(DeviceRS(D3DRS_FOGDENSITY), bits);
}

TEST_F(RenderStates, LinearFogSpansTheCurrentCamerasFogDistanceToItsFarPlane)
{
    GrCamera camera{};
    camera.fogPlane = 5.0f;
    camera.farPlane = 10.0f;
    // The camera is a local, so the engine's pointer to it is cleared again before the test ends.
    // It has to be in place when the fog type is set, because the range is taken from it then.
    GrEngine()->curCamera = &camera;
    // Linear is already the default; going through exponential first makes the next set a real
    // change of mode.
    Set(16, 2);
    Set(16, 1);
    Draw();
    GrEngine()->curCamera = nullptr;
    const float start = 5.0f, end = 10.0f;
    DWORD startBits = 0, endBits = 0;
    std::memcpy(&startBits, &start, 4);
    std::memcpy(&endBits, &end, 4);
    EXPECT_EQ(DeviceRS(D3DRS_FOGSTART), startBits);
    EXPECT_EQ(DeviceRS(D3DRS_FOGEND), endBits);
    EXPECT_EQ(DeviceRS(D3DRS_FOGVERTEXMODE), D3DFOG_LINEAR);
}

// Linear is the fog type from the start, so setting it again changes no
// mode: the range still follows the camera current at each setting.
TEST_F(RenderStates, LinearFogSetAgainTakesTheRangeOfTheCameraCurrentThen)
{
    struct Case {
        float fogPlane, farPlane;
    };
    // The repeated first pair checks that setting an unchanged range does no harm, and the third
    // that a new camera's range replaces the old one.
    const Case cases[] = {{5.0f, 600.0f}, {5.0f, 600.0f}, {2.0f, 80.0f}};
    for (const Case& c : cases) {
        GrCamera camera{};
        camera.fogPlane = c.fogPlane;
        camera.farPlane = c.farPlane;
        GrEngine()->curCamera = &camera;
        Set(16, 1);
        Draw();
        GrEngine()->curCamera = nullptr;
        DWORD startBits = 0, endBits = 0;
        std::memcpy(&startBits, &c.fogPlane, 4);
        std::memcpy(&endBits, &c.farPlane, 4);
        EXPECT_EQ(DeviceRS(D3DRS_FOGSTART), startBits) << c.fogPlane << " to " << c.farPlane;
        EXPECT_EQ(DeviceRS(D3DRS_FOGEND), endBits) << c.fogPlane << " to " << c.farPlane;
        EXPECT_EQ(DeviceRS(D3DRS_FOGVERTEXMODE), D3DFOG_LINEAR);
    }
}

TEST_F(RenderStates, FogStaysOffOnADeviceWithoutFog)
{
    // Edits the driver's copy of the capabilities after start. The set still returns 1, but the
    // state reads back 0 and nothing is enabled on the device.
    grD3D8.caps.RasterCaps &= ~(D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE);
    EXPECT_EQ(Set(14, 1), 1);
    std::int32_t on = -1;
    GrEngine()->device.getRenderState(14, &on);
    EXPECT_EQ(on, 0);
    Draw();
    EXPECT_EQ(DeviceRS(D3DRS_FOGENABLE), 0u);
}

TEST_F(RenderStates, ResetSendsTheLibraryStateAgain)
{
    Set(20, D3DCULL_CCW);
    Set(12, 1);
    Set(6, 0);
    Draw();
    // Dropping the log leaves only what the reset itself sends. No Draw follows, so the reset must
    // send directly instead of queueing.
    rec_->calls.clear();
    GrD3D8RenderStateReset();
    // Keeps the last value sent for each state. A state that was not sent reads as 0 from the map,
    // which matches none of the values expected below.
    std::map<std::uint32_t, std::uint32_t> sent;
    for (const DeviceCall& c : rec_->Calls("rs")) {
        sent[c.a] = c.b;
    }
    EXPECT_EQ(sent[D3DRS_CULLMODE], D3DCULL_CCW);
    EXPECT_EQ(sent[D3DRS_ALPHABLENDENABLE], 1u);
    EXPECT_EQ(sent[D3DRS_ZFUNC], D3DCMP_ALWAYS);
    // The depth test is off but writes are still on, so the enable stays 1.
    EXPECT_EQ(sent[D3DRS_ZENABLE], 1u);
    EXPECT_EQ(sent[D3DRS_FOGVERTEXMODE], D3DFOG_LINEAR);
    bool alphaOp = false;
    for (const DeviceCall& c : rec_->Calls("tss")) {
        if (c.a == 0 && c.b == D3DTSS_ALPHAOP) {
            alphaOp = c.c == D3DTOP_SELECTARG2;
        }
    }
    EXPECT_TRUE(alphaOp);
    // One texture call for each of the eight stages, empty ones included.
    EXPECT_EQ(rec_->Calls("texture").size(), 8u);
}

// Has its own fixture because RenderStates opens the device in SetUp, while the adapter profile
// here has to be changed before opening.
class TableFogDevice : public DriverTest {};

TEST_F(TableFogDevice, FogModeGoesToTheTable)
{
    D3D8AdapterProfile p = TestProfile();
    p.caps.RasterCaps |= D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_WFOG;
    D3D8_SetAdapterProfile(p);
    OpenAndStart();
    DWORD v = 0;
    grD3D8.device->GetRenderState(D3DRS_FOGTABLEMODE, &v);
    EXPECT_EQ(v, D3DFOG_LINEAR);
    grD3D8.device->GetRenderState(D3DRS_FOGVERTEXMODE, &v);
    EXPECT_EQ(v, D3DFOG_NONE);
}

} // namespace
