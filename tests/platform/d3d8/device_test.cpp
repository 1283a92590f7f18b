/*
 * Drives the Direct3D 8 device through its public interface and judges it by return codes, by
 * state read back and by pixels taken from the render target or from the last presented frame.
 * Most tests build a TinyDevice, change its present parameters and pass them to Reset. The adapter
 * profile, present sink, window hooks and headless platform are set without naming a device, so a
 * test that changes one puts the default back at its end. Where a test must see or outlast the
 * device's destruction, an inner scope ends the device first.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/headless/testing.h"
#include "platform/port/frame.h"
#include "platform/win32/win32.h"
#include "tests/platform/d3d8/device_fixture.h"

namespace {

TEST(DeviceState, DefaultsAndRoundTrips)
{
    TinyDevice t;
    struct Case {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    // Render states are plain DWORDs, so the one float state in the table, the fog end, is
    // compared by its bit pattern.
    const Case defaults[] = {
        {D3DRS_ZENABLE, 1},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_LIGHTING, 1},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_SHADEMODE, 2},
        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_FOGEND, FloatBits(1.0f)},
    };
    for (const Case& c : defaults) {
        DWORD v = 0;
        ASSERT_EQ(t.dev->GetRenderState(c.state, &v), D3D_OK);
        EXPECT_EQ(v, c.value) << "state " << c.state;
    }
    DWORD v = 0;
    // On a fresh device stage 0 modulates and stage 1 is disabled, which ends the chain after one
    // stage. The coordinate index defaults to the stage's own number, hence 2 for stage 2.
    t.dev->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, D3DTOP_MODULATE);
    t.dev->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, D3DTOP_DISABLE);
    t.dev->GetTextureStageState(2, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 2u);

    EXPECT_EQ(t.dev->SetRenderState(D3DRS_AMBIENT, 0xFF102030), D3D_OK);
    t.dev->GetRenderState(D3DRS_AMBIENT, &v);
    EXPECT_EQ(v, 0xFF102030u);
    // An index out of range must come back as an error. Eight texture stages are numbered 0 to 7,
    // so 8 is the first one refused.
    EXPECT_EQ(t.dev->SetRenderState(180, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(t.dev->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(t.dev->SetTransform(260, nullptr), D3DERR_INVALIDCALL);

    // Everything but one element is zero, so after the texture matrix is read, back.m[0][0] holds
    // 0. The 1 expected below can then come only from reading the world matrix, which also shows
    // that setting one transform leaves the other at its default.
    D3DMATRIX m{};
    m.m[3][0] = 5.0f;
    ASSERT_EQ(t.dev->SetTransform(D3DTS_TEXTURE1, &m), D3D_OK);
    D3DMATRIX back{};
    t.dev->GetTransform(D3DTS_TEXTURE1, &back);
    EXPECT_EQ(back.m[3][0], 5.0f);
    t.dev->GetTransform(D3DTS_WORLD, &back);
    EXPECT_EQ(back.m[0][0], 1.0f); // identity by default

    // A light enabled without being set gets the default directional light.
    BOOL on = 0;
    // Index 3 is enabled without a SetLight, which creates the light there. Index 4 was neither
    // set nor enabled, so asking for it fails at the end.
    ASSERT_EQ(t.dev->LightEnable(3, 1), D3D_OK);
    ASSERT_EQ(t.dev->GetLightEnable(3, &on), D3D_OK);
    EXPECT_TRUE(on);
    D3DLIGHT8 light;
    ASSERT_EQ(t.dev->GetLight(3, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(light.Direction.z, 1.0f);
    EXPECT_EQ(t.dev->GetLight(4, &light), D3DERR_INVALIDCALL);
}

// Binding what is bound already (as the engine does draw after draw) keeps
// one binding and takes the new stride and base vertex; the caller's
// references released and the slots emptied, nothing is left (the
// sanitizers report a binding counted twice as a leak, one dropped too
// soon as a use after free).
TEST(DeviceState, BindingTheBoundResourceAgainKeepsOneBinding)
{
    TinyDevice t;
    IDirect3DTexture8* texture = nullptr;
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    ASSERT_EQ(t.dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    ASSERT_EQ(t.dev->CreateVertexBuffer(256, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &vertices), D3D_OK);
    ASSERT_EQ(t.dev->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices), D3D_OK);
    // The first round binds with stride 12 and base vertex 0, the second with stride 16 and base
    // vertex 7. Reading back 16 and 7 below shows that the second call was not skipped merely
    // because the pointer was unchanged.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(t.dev->SetTexture(1, texture), D3D_OK);
        EXPECT_EQ(t.dev->SetStreamSource(0, vertices, 12 + 4 * UINT(round)), D3D_OK);
        EXPECT_EQ(t.dev->SetIndices(indices, 7 * UINT(round)), D3D_OK);
    }
    // The slots past the end are refused. A refused call must not take a reference either, because
    // the releases below leave the device's bindings as the sole holders.
    EXPECT_EQ(t.dev->SetStreamSource(1, vertices, 12), D3DERR_INVALIDCALL);
    EXPECT_EQ(t.dev->SetTexture(D3D_MAX_STAGES, texture), D3DERR_INVALIDCALL);
    // From here the device's bindings keep the three resources alive, which is why the pointers
    // may still be compared. Each getter below adds a reference of its own, and that one is
    // released straight after the check.
    texture->Release();
    vertices->Release();
    indices->Release();

    IDirect3DBaseTexture8* boundTexture = nullptr;
    ASSERT_EQ(t.dev->GetTexture(1, &boundTexture), D3D_OK);
    EXPECT_EQ(boundTexture, texture);
    boundTexture->Release();
    IDirect3DVertexBuffer8* boundVertices = nullptr;
    UINT stride = 0;
    ASSERT_EQ(t.dev->GetStreamSource(0, &boundVertices, &stride), D3D_OK);
    EXPECT_EQ(boundVertices, vertices);
    EXPECT_EQ(stride, 16u);
    boundVertices->Release();
    IDirect3DIndexBuffer8* boundIndices = nullptr;
    UINT baseVertex = 0;
    ASSERT_EQ(t.dev->GetIndices(&boundIndices, &baseVertex), D3D_OK);
    EXPECT_EQ(boundIndices, indices);
    EXPECT_EQ(baseVertex, 7u);
    boundIndices->Release();

    // Emptying the slots drops the last references, so the resources are destroyed here, before
    // the device.
    EXPECT_EQ(t.dev->SetTexture(1, nullptr), D3D_OK);
    EXPECT_EQ(t.dev->SetStreamSource(0, nullptr, 0), D3D_OK);
    EXPECT_EQ(t.dev->SetIndices(nullptr, 0), D3D_OK);
}

TEST(DeviceState, ViewportMustFitTheTarget)
{
    TinyDevice t;
    // The viewport may touch the edge of the 8 x 8 target but not pass it: 2 + 6 = 8 fits, 2 + 7 =
    // 9 does not. The refused call leaves the earlier viewport in force, so the width still reads
    // 6.
    D3DVIEWPORT8 vp{2, 2, 6, 6, 0.0f, 1.0f};
    EXPECT_EQ(t.dev->SetViewport(&vp), D3D_OK);
    vp.Width = 7;
    EXPECT_EQ(t.dev->SetViewport(&vp), D3DERR_INVALIDCALL);
    D3DVIEWPORT8 back;
    t.dev->GetViewport(&back);
    EXPECT_EQ(back.Width, 6u);
}

TEST(DeviceState, ValidateDeviceFollowsStagesAndOps)
{
    struct Case {
        const char* profile;
        DWORD op0, op1;
        HRESULT expected;
    };
    // The full profile accepts two active stages and judges the operation itself: multiply-add
    // passes and subtract is refused. The smaller profile refuses a second active stage even with
    // a plain modulate, and passes once stage 1 is disabled.
    const Case cases[] = {
        {"full", D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3D_OK},
        {"full", D3DTOP_MODULATE, D3DTOP_MULTIPLYADD, D3D_OK},
        {"full", D3DTOP_MODULATE, D3DTOP_SUBTRACT, D3DERR_UNSUPPORTEDCOLOROPERATION},
        {"min-multitexture", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DERR_TOOMANYOPERATIONS},
        {"min-multitexture", D3DTOP_MODULATE, D3DTOP_DISABLE, D3D_OK},
    };
    for (const Case& c : cases) {
        D3D8AdapterProfile p;
        ASSERT_TRUE(D3D8_GetNamedProfile(c.profile, &p));
        // The profile is put in place before the device is created, so that the device starts out
        // under the limits being tested.
        D3D8_SetAdapterProfile(p);
        TinyDevice t;
        t.dev->SetTextureStageState(0, D3DTSS_COLOROP, c.op0);
        t.dev->SetTextureStageState(1, D3DTSS_COLOROP, c.op1);
        // The alpha operation of stage 1 stays active in all five cases. The last case therefore
        // also shows that a disabled colour operation ends the chain whatever the alpha operation
        // says.
        t.dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        DWORD passes = 0;
        EXPECT_EQ(t.dev->ValidateDevice(&passes), c.expected) << c.profile << " " << c.op1;
        // The pass count is compared only when validation succeeds; for the refused cases nothing
        // is expected of it.
        if (c.expected == D3D_OK) {
            EXPECT_EQ(passes, 1u);
        }
        D3D8_ResetAdapterProfile();
    }
}

TEST(DeviceClear, TargetDepthAndRectangles)
{
    TinyDevice t;
    ASSERT_EQ(t.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF102030, 1.0f, 0),
              D3D_OK);
    EXPECT_EQ(t.Pixel(0, 0), 0xFF102030u);
    EXPECT_EQ(t.Pixel(7, 7), 0xFF102030u);

    // A rectangle clipped by the viewport: only the overlap changes.
    D3DVIEWPORT8 vp{0, 0, 4, 4, 0.0f, 1.0f};
    t.dev->SetViewport(&vp);
    D3DRECT r{2, 2, 6, 6};
    ASSERT_EQ(t.dev->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    // The rectangle spans 2 to 5 and the viewport 0 to 3, since right and bottom edges are
    // exclusive, so the overlap is pixels 2 and 3 each way. (1, 1) lies in the viewport alone, (4,
    // 4) and (5, 3) in the rectangle alone, and all three keep the old colour.
    EXPECT_EQ(t.Pixel(1, 1), 0xFF102030u);
    EXPECT_EQ(t.Pixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(t.Pixel(3, 3), 0xFFFF0000u);
    EXPECT_EQ(t.Pixel(4, 4), 0xFF102030u);
    EXPECT_EQ(t.Pixel(5, 3), 0xFF102030u);
    // A count of 1 with no rectangles contradicts itself and is refused; a null pointer goes with
    // a count of 0, which means the whole viewport.
    EXPECT_EQ(t.dev->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);

    // Without a depth surface, depth and stencil clears are refused.
    TinyDevice noDepth(8, 8, false);
    EXPECT_EQ(noDepth.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // A depth format without stencil refuses a stencil clear.
    TinyDevice d16(8, 8, true, D3DFMT_D16);
    EXPECT_EQ(d16.dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(d16.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
}

// 16-bit targets store the top bits of each channel.
TEST(DeviceClear, SixteenBitBackBufferPacksByTruncation)
{
    D3D8AdapterProfile p;
    ASSERT_TRUE(D3D8_GetNamedProfile("16-bit desktop", &p));
    // The fixture copies the desktop format into its back buffer, so this has to come before the
    // device is built. The inner scope destroys the device before the profile is put back.
    D3D8_SetAdapterProfile(p);
    {
        TinyDevice t(8, 8, true, D3DFMT_D15S1);
        ASSERT_NE(t.dev, nullptr);
        ASSERT_EQ(t.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF8000, 1.0f, 0), D3D_OK);
        // Red 0xFF keeps its top 5 bits, 31 << 11 = 0xF800. Green 0x80 keeps its top 6, 32 << 5 =
        // 0x0400. Blue is 0, which gives 0xFC00.
        EXPECT_EQ(t.Pixel(3, 3), 0xFC00u);
        ASSERT_EQ(t.dev->Present(nullptr, nullptr, HWND{}, nullptr), D3D_OK);
        std::vector<uint32_t> frame;
        UINT w = 0, h = 0;
        ASSERT_TRUE(D3D8_GetLastFrame(t.dev, &frame, &w, &h));
        // 0xFC00 widens to r 0xFF, g 0x82 (100000 -> 10000010), b 0.
        EXPECT_EQ(frame[0], 0xFFFF8200u);
    }
    D3D8_ResetAdapterProfile();
}

// A depth or stencil clear that would write what its rectangle already
// holds from an earlier clear is left out; whatever wrote depth or stencil
// in between makes that part count again.  Each case clears a rectangle, does something, and
// clears the same rectangle again; then a quad at depth 0.5 passing where
// the stencil is 0 must cover the whole rectangle.
TEST(DeviceClear, RepeatedDepthClearsStillClearWhatWasWritten)
{
    // Positions are already in screen space, so a vertex is placed by pixel coordinates and z is
    // the depth that gets compared. The layout has to match the vertex format set in the helper:
    // four floats, then the colour.
    struct V {
        float x, y, z, rhw;
        DWORD colour;
    };
    // The helper sets the states it needs for a flat quad and leaves depth and stencil states to
    // the caller, since those are what the cases vary. It opens and closes its own scene, so the
    // clears around it fall outside one.
    auto quad = [](IDirect3DDevice8* dev, float x0, float y0, float x1, float y1, float z, DWORD colour) {
        const V v[4] = {{x0, y0, z, 1, colour}, {x1, y0, z, 1, colour}, {x0, y1, z, 1, colour}, {x1, y1, z, 1, colour}};
        dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_LIGHTING, 0);
        dev->BeginScene();
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
        dev->EndScene();
    };
    auto setViewport = [](IDirect3DDevice8* dev, DWORD x, DWORD y, DWORD w, DWORD h) {
        D3DVIEWPORT8 vp{x, y, w, h, 0.0f, 1.0f};
        dev->SetViewport(&vp);
    };
    // What happens between the two clears (the viewport is the cleared
    // rectangle when it begins).
    enum class Between {
        kNothing,
        kDrawWithDepth,         // writes depth 0.25 over the rectangle
        kDrawNextToIt,          // writes depth 0.25 in a viewport overlapping it by one column
        kDrawWithoutDepthWrite, // stencil replaced by 1, depth left alone
        kOtherDepthClear,       // the rectangle cleared to 0.25 by a clear of its own
        kDepthOnlyClear,        // the depth alone cleared to 0.25, the stencil left alone
        kStencilClear,          // the stencil alone cleared to 1
        kDrawThenStencilClear,  // depth 0.25 drawn, then the stencil alone cleared (its depth argument 1)
        kLockedWrite,           // a lock of the depth surface writes 0 into it
    };
    // A multisample value of 0 means the device stays as the fixture made it; otherwise it is the
    // number of samples to switch to. The depth format also decides whether stencil takes part in
    // the case.
    struct Case {
        const char* name;
        Between between;
        int multisample;
        D3DFORMAT depthFormat;
    };
    // The locked write uses the lockable 16-bit depth format, because the processor cannot lock
    // D24S8. That format has no stencil, so the stencil steps are left out for it. The sample
    // cases repeat three of the draws, where depth and stencil are held for each sample.
    const Case cases[] = {
        {"nothing", Between::kNothing, 0, D3DFMT_D24S8},
        {"draw with depth", Between::kDrawWithDepth, 0, D3DFMT_D24S8},
        {"draw next to it", Between::kDrawNextToIt, 0, D3DFMT_D24S8},
        {"stencil drawn", Between::kDrawWithoutDepthWrite, 0, D3DFMT_D24S8},
        {"other depth cleared", Between::kOtherDepthClear, 0, D3DFMT_D24S8},
        {"depth alone cleared", Between::kDepthOnlyClear, 0, D3DFMT_D24S8},
        {"stencil cleared", Between::kStencilClear, 0, D3DFMT_D24S8},
        {"depth drawn, stencil cleared", Between::kDrawThenStencilClear, 0, D3DFMT_D24S8},
        {"locked write", Between::kLockedWrite, 0, D3DFMT_D16_LOCKABLE},
        {"samples: draw with depth", Between::kDrawWithDepth, 4, D3DFMT_D24S8},
        {"samples: draw next to it", Between::kDrawNextToIt, 4, D3DFMT_D24S8},
        {"samples: stencil drawn", Between::kDrawWithoutDepthWrite, 4, D3DFMT_D24S8},
    };
    // The cleared rectangle: the bottom-right quarter of a 16 x 16 target.
    constexpr DWORD kX = 8, kY = 8, kSide = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyDevice t(16, 16, true, c.depthFormat);
        // The fixture creates a single-sampled device, so samples come in through a Reset, with
        // the discard swap effect that multisampling requires. This has to precede the state calls
        // below, because a Reset puts render states back to their defaults.
        if (c.multisample) {
            t.pp.MultiSampleType = D3DMULTISAMPLE_TYPE(c.multisample);
            t.pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
            ASSERT_EQ(t.dev->Reset(&t.pp), D3D_OK);
        }
        const bool stencil = c.depthFormat == D3DFMT_D24S8;
        const DWORD depthFlags = D3DCLEAR_ZBUFFER | (stencil ? D3DCLEAR_STENCIL : 0);
        // The whole target first to another depth, so that the rectangle's
        // clear is made and known on its own.
        ASSERT_EQ(t.dev->Clear(0, nullptr, D3DCLEAR_TARGET | depthFlags, 0xFF000000, 0.75f, 0), D3D_OK);
        // A clear without rectangles covers the viewport, so narrowing the viewport is what limits
        // the next clear to the 8 x 8 corner.
        setViewport(t.dev, kX, kY, kSide, kSide);
        ASSERT_EQ(t.dev->Clear(0, nullptr, depthFlags, 0, 1.0f, 0), D3D_OK);
        t.dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        // With the comparison always passing and writes on, a quad at 0.25 replaces the stored
        // depth whatever it was.
        t.dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        t.dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
        switch (c.between) {
        case Between::kNothing: break;
        case Between::kDrawWithDepth: quad(t.dev, 0, 0, 16, 16, 0.25f, 0xFF000000); break;
        case Between::kDrawNextToIt:
            // The viewport spans columns 0 to 8 and the rectangle 8 to 15, so the draw touches the
            // rectangle in column 8 alone. If the repeated clear were skipped, the 8 pixels of
            // that column would fail the probe and 56 of 64 would be counted.
            setViewport(t.dev, 0, 0, kX + 1, 16);
            quad(t.dev, 0, 0, 16, 16, 0.25f, 0xFF000000);
            setViewport(t.dev, kX, kY, kSide, kSide);
            break;
        case Between::kDrawWithoutDepthWrite:
            // Depth still holds the cleared 1.0 after this draw while the stencil becomes 1. The
            // repeated clear may therefore drop its depth part but not its stencil part. Stencil
            // is switched off again so that the case ends with the test disabled.
            t.dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
            t.dev->SetRenderState(D3DRS_STENCILENABLE, 1);
            t.dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
            t.dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
            t.dev->SetRenderState(D3DRS_STENCILREF, 1);
            quad(t.dev, 0, 0, 16, 16, 0.25f, 0xFF000000);
            t.dev->SetRenderState(D3DRS_STENCILENABLE, 0);
            break;
        case Between::kOtherDepthClear: ASSERT_EQ(t.dev->Clear(0, nullptr, depthFlags, 0, 0.25f, 0), D3D_OK); break;
        case Between::kDepthOnlyClear:
            // Only half of what the first clear set is changed. What is known of depth and of
            // stencil has to be tracked separately, or the stencil that still matches could hide
            // the depth that does not.
            ASSERT_EQ(t.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
            break;
        case Between::kDrawThenStencilClear:
            quad(t.dev, 0, 0, 16, 16, 0.25f, 0xFF000000);
            // Without the depth flag the depth argument has no effect: the surface still holds
            // 0.25 from the quad. Taking the 1.0 as the stored depth would make the repeated clear
            // look needless.
            ASSERT_EQ(t.dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3D_OK);
            break;
        case Between::kStencilClear: ASSERT_EQ(t.dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 1), D3D_OK); break;
        case Between::kLockedWrite: {
            IDirect3DSurface8* depth = nullptr;
            ASSERT_EQ(t.dev->GetDepthStencilSurface(&depth), D3D_OK);
            D3DLOCKED_RECT lr;
            ASSERT_EQ(depth->LockRect(&lr, nullptr, 0), D3D_OK);
            // A row is 16 pixels of 2 bytes, 32 bytes in all, and rows are stepped by the pitch
            // because it may be wider. The lock is taken without the read-only flag, so it has to
            // count as a write.
            for (int y = 0; y < 16; ++y) std::memset(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, 0, 32);
            depth->UnlockRect();
            depth->Release();
            break;
        }
        }
        // The clear under test, with the same rectangle and values as the first. The viewport is
        // the rectangle again in each case, since the one case that moves it sets it back.
        ASSERT_EQ(t.dev->Clear(0, nullptr, depthFlags, 0, 1.0f, 0), D3D_OK);
        // The probe: white where depth is 0.5 or more and the stencil 0.
        setViewport(t.dev, 0, 0, 16, 16);
        // Depth writes are off so that the probe only reads. At 0.5 it passes against the cleared
        // 1.0 and fails against 0.25 or 0, the values the cases leave behind, so a clear skipped
        // wrongly shows as missing white.
        t.dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
        t.dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        if (stencil) {
            t.dev->SetRenderState(D3DRS_STENCILENABLE, 1);
            t.dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
            t.dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
            t.dev->SetRenderState(D3DRS_STENCILREF, 0);
        }
        quad(t.dev, 0, 0, 16, 16, 0.5f, 0xFFFFFFFF);
        // Alpha is masked out and only full white counts, so with four samples a pixel that has
        // even one stale sample reads as grey and is missed. All 8 x 8 = 64 pixels are expected.
        int covered = 0;
        for (DWORD y = kY; y < kY + kSide; ++y)
            for (DWORD x = kX; x < kX + kSide; ++x) covered += (t.Pixel(int(x), int(y)) & 0xFFFFFF) == 0xFFFFFF;
        EXPECT_EQ(covered, int(kSide * kSide));
    }
}

// Holds the arguments of the latest present along with a running count of calls. Of the pixels it
// keeps the first value and not the pointer, so nothing is read after the callback has returned.
struct SinkLog {
    int calls = 0;
    HWND window = 0;
    UINT width = 0, height = 0, pitch = 0;
    uint32_t first = 0;
    bool vsync = false;
};

// The user pointer comes back exactly as it was stored in the sink, so it must point to a SinkLog
// that lives as long as the sink is installed. At least one pixel is assumed.
void RecordPresent(void* user, HWND window, const uint32_t* pixels, UINT width, UINT height, UINT pitch, bool vsync)
{
    auto* log = static_cast<SinkLog*>(user);
    ++log->calls;
    log->window = window;
    log->width = width, log->height = height, log->pitch = pitch;
    log->first = pixels[0];
    log->vsync = vsync;
}

TEST(DevicePresent, FrameGoesToTheSinkAndStaysReadable)
{
    SinkLog log;
    D3D8PresentSink sink;
    sink.present = RecordPresent;
    sink.user = &log;
    // The sink points at a local log, so an empty sink is installed before this test returns. The
    // inner scope makes sure the device has gone by then.
    D3D8_SetPresentSink(sink);
    {
        TinyDevice t(4, 2);
        std::vector<uint32_t> frame;
        UINT w = 0, h = 0;
        // There is no last frame until something has been presented, and the call reports that by
        // returning false.
        EXPECT_FALSE(D3D8_GetLastFrame(t.dev, &frame, &w, &h));
        t.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00ABCDEF, 1.0f, 0);
        ASSERT_EQ(t.dev->Present(nullptr, nullptr, HWND{}, nullptr), D3D_OK);
        EXPECT_EQ(log.calls, 1);
        EXPECT_TRUE(log.window == HWND{1});
        EXPECT_EQ(log.width, 4u);
        EXPECT_EQ(log.height, 2u);
        // The pitch is in bytes: 4 pixels of 4 bytes make 16. The frame is 4 x 2 = 8 pixels, so
        // index 7 below is its last one. The clear colour had alpha 0, yet presented pixels come
        // out opaque.
        EXPECT_EQ(log.pitch, 16u);
        EXPECT_EQ(log.first, 0xFFABCDEFu);
        EXPECT_FALSE(log.vsync);
        ASSERT_TRUE(D3D8_GetLastFrame(t.dev, &frame, &w, &h));
        ASSERT_EQ(frame.size(), 8u);
        EXPECT_EQ(frame[7], 0xFFABCDEFu);
        EXPECT_EQ(D3D8_GetPresentCount(t.dev), 1u);
        // The hash depends on every pixel and on the size.
        uint64_t h1 = plat::FrameHash(frame.data(), int(w), int(h), int(w) * 4);
        // Flips one bit of one pixel and expects another hash, then flips it back. The last
        // comparison feeds the very same 32 bytes as 2 x 4 instead of 4 x 2, so there only the
        // size can make the difference.
        frame[5] ^= 1;
        EXPECT_NE(plat::FrameHash(frame.data(), int(w), int(h), int(w) * 4), h1);
        frame[5] ^= 1;
        EXPECT_NE(plat::FrameHash(frame.data(), 2, 4, 8), h1);

        // Switching to vertical sync needs a reset; the sink hears of it.
        t.pp.SwapEffect = D3DSWAPEFFECT_COPY_VSYNC;
        ASSERT_EQ(t.dev->Reset(&t.pp), D3D_OK);
        t.dev->Present(nullptr, nullptr, HWND{}, nullptr);
        EXPECT_TRUE(log.vsync);
    }
    D3D8_SetPresentSink(D3D8PresentSink{});
}

// Without a sink, presents reach the platform's back end: the vertical-sync
// request follows the present parameters, and full-screen parameters switch
// the display mode (and a later windowed reset, or the device going,
// switches it back).
TEST(DevicePresent, VsyncAndDisplayModeReachTheBackEnd)
{
    // Starts the headless platform afresh, so that the display-mode requests counted below begin
    // at none.
    plat::test::Reset(plat::test::DefaultOptions());
    struct Step {
        bool windowed;
        D3DSWAPEFFECT swap;
        DWORD interval;
        bool vsync;
        size_t requests; // display-mode requests after this step
        bool fullScreen; // the last request
    };
    // In a window the swap effect decides about vertical sync; in full screen the interval does,
    // where the default waits as ONE does and IMMEDIATE does not. The request count rises with
    // each full-screen reset, even to the same mode, and once on the way back to a window. Going
    // from window to window adds nothing, so the first two steps stay at 0.
    const Step steps[] = {
        {true, D3DSWAPEFFECT_COPY, D3DPRESENT_INTERVAL_DEFAULT, false, 0, false},
        {true, D3DSWAPEFFECT_COPY_VSYNC, D3DPRESENT_INTERVAL_DEFAULT, true, 0, false},
        {false, D3DSWAPEFFECT_FLIP, D3DPRESENT_INTERVAL_IMMEDIATE, false, 1, true},
        {false, D3DSWAPEFFECT_FLIP, D3DPRESENT_INTERVAL_ONE, true, 2, true},
        {false, D3DSWAPEFFECT_FLIP, D3DPRESENT_INTERVAL_DEFAULT, true, 3, true},
        {true, D3DSWAPEFFECT_COPY, D3DPRESENT_INTERVAL_DEFAULT, false, 4, false},
        {false, D3DSWAPEFFECT_FLIP, D3DPRESENT_INTERVAL_ONE, true, 5, true},
    };
    {
        TinyDevice t(4, 2);
        ASSERT_TRUE(t.dev);
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& s = steps[i];
            t.pp.Windowed = s.windowed;
            t.pp.SwapEffect = s.swap;
            t.pp.FullScreen_PresentationInterval = s.interval;
            // A window can have any small size, but a full-screen size has to be a mode the
            // adapter lists. The refresh rate belongs to full screen and is 0 for a window.
            t.pp.BackBufferWidth = s.windowed ? 4 : 640;
            t.pp.BackBufferHeight = s.windowed ? 2 : 480;
            t.pp.FullScreen_RefreshRateInHz = s.windowed ? 0 : 60;
            ASSERT_EQ(t.dev->Reset(&t.pp), D3D_OK) << "step " << i;
            ASSERT_EQ(t.dev->Present(nullptr, nullptr, HWND{}, nullptr), D3D_OK);
            EXPECT_EQ(plat::test::LastPresentVsync(), s.vsync) << "step " << i;
            int w = 0, h = 0;
            plat::test::LastFrame(&w, &h);
            EXPECT_EQ(w, s.windowed ? 4 : 640) << "step " << i;
            EXPECT_EQ(h, s.windowed ? 2 : 480) << "step " << i;
            const auto& requests = plat::test::DisplayModeRequests();
            ASSERT_EQ(requests.size(), s.requests) << "step " << i;
            // The first two steps make no request, and back() needs at least one element.
            if (requests.empty()) continue;
            const plat::DisplayMode& m = requests.back().mode;
            EXPECT_TRUE(requests.back().window == HWND{1});
            EXPECT_EQ(m.fullScreen, s.fullScreen) << "step " << i;
            if (s.fullScreen) {
                EXPECT_EQ(m.width, 640);
                EXPECT_EQ(m.height, 480);
                EXPECT_EQ(m.refreshHz, 60);
            }
        }
        // A mode the adapter does not list is refused and leaves the display alone.
        t.pp.BackBufferWidth = 700;
        EXPECT_EQ(t.dev->Reset(&t.pp), D3DERR_INVALIDCALL);
        EXPECT_EQ(plat::test::DisplayModeRequests().size(), 5u);
    }
    // The full-screen device gave the display back when it went.
    const auto& requests = plat::test::DisplayModeRequests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_FALSE(requests.back().mode.fullScreen);
    plat::test::Reset(plat::test::DefaultOptions());
}

TEST(DevicePresent, FrameSavedAsPngReadsBack)
{
    TinyDevice t(3, 2);
    // The left column gets one colour and the other two columns another. The three channels differ
    // within each colour, so swapped channels or mixed-up rows and columns would show in the
    // comparison.
    D3DRECT left{0, 0, 1, 2};
    t.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0080FF, 1.0f, 0);
    t.dev->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF4000, 1.0f, 0);
    ASSERT_EQ(t.dev->Present(nullptr, nullptr, HWND{}, nullptr), D3D_OK);
    std::vector<uint32_t> frame;
    UINT w = 0, h = 0;
    ASSERT_TRUE(D3D8_GetLastFrame(t.dev, &frame, &w, &h));
    // The build tree's test folder, or the system's temporary folder when
    // the test runs outside ctest: never the working folder.
    const char* tmp = std::getenv("VOST_TEST_TMP");
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing or deleting each other's files.
    std::filesystem::path dir = (tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path()) /
                                ("d3d8_png-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "frame.png").string();
    ASSERT_TRUE(plat::WriteFramePng(path, frame.data(), int(w), int(h), int(w) * 4));
    // The parent folder does not exist, so the write has to report failure; it is not expected to
    // create folders.
    EXPECT_FALSE(plat::WriteFramePng((dir / "missing" / "x.png").string(), frame.data(), int(w), int(h), int(w) * 4));

    // libpng's simplified reader needs a zeroed structure with the version set before the file is
    // opened. The output format is chosen between the two calls and fixes the buffer size: 3 x 2
    // pixels of 3 bytes, 18 in all. A row stride of 0 means tightly packed rows.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    const uint8_t expected[2][3] = {{0xFF, 0x40, 0x00}, {0x00, 0x80, 0xFF}};
    // Rows are packed, so pixel (2, 1) starts at byte (1 * 3 + 2) * 3 = 15. Column 0 is compared
    // with the first colour, the others with the second.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(rgb[(y * 3 + x) * 3 + k], expected[x == 0 ? 0 : 1][k]) << x << "," << y;
    std::filesystem::remove_all(dir);
}

TEST(DevicePresent, AdditionalSwapChainPresentsItsOwnWindow)
{
    D3D8WindowHooks hooks;
    // Gives the second window a client area of 4 x 3 and any other window 8 x 8, so the size found
    // later tells which window was asked.
    hooks.getClientSize = [](HWND window, UINT* w, UINT* h) {
        *w = window == HWND{2} ? 4 : 8;
        *h = window == HWND{2} ? 3 : 8;
        return true;
    };
    D3D8_SetWindowHooks(hooks);
    SinkLog log;
    D3D8PresentSink sink;
    sink.present = RecordPresent;
    sink.user = &log;
    D3D8_SetPresentSink(sink);
    {
        TinyDevice t;
        D3DPRESENT_PARAMETERS pp = t.pp;
        // A size of 0 means the client area of the device window, so the chain should come out as
        // 4 x 3. It gets no depth surface of its own, and its buffer is bound below without one.
        pp.BackBufferWidth = pp.BackBufferHeight = 0;
        pp.hDeviceWindow = HWND{2};
        pp.EnableAutoDepthStencil = 0;
        IDirect3DSwapChain8* chain = nullptr;
        ASSERT_EQ(t.dev->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
        IDirect3DSurface8* buffer = nullptr;
        ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &buffer), D3D_OK);
        D3DSURFACE_DESC d;
        buffer->GetDesc(&d);
        EXPECT_EQ(d.Width, 4u);
        EXPECT_EQ(d.Height, 3u);
        // Drawing goes to the current target, so the chain's buffer has to be bound for the clear
        // to reach it. The chain then presents itself; the device's own Present is not called, and
        // the single sink call must name window 2.
        ASSERT_EQ(t.dev->SetRenderTarget(buffer, nullptr), D3D_OK);
        t.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
        ASSERT_EQ(chain->Present(nullptr, nullptr, HWND{}, nullptr), D3D_OK);
        EXPECT_EQ(log.calls, 1);
        EXPECT_TRUE(log.window == HWND{2});
        EXPECT_EQ(log.width, 4u);
        EXPECT_EQ(log.first, 0xFF00FF00u);
        buffer->Release();
        // The chain is a default-pool resource: a reset waits for its release.
        IDirect3DSurface8* bb = nullptr;
        // The back buffer is fetched and given back at once, so it leaves no reference that could
        // fail the reset. The chain is then the one thing the caller still holds.
        t.dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb);
        bb->Release();
        EXPECT_EQ(t.dev->Reset(&t.pp), D3DERR_INVALIDCALL);
        // A count of 0 shows that the caller held the last reference to the chain, and with it
        // gone the same reset succeeds.
        EXPECT_EQ(chain->Release(), 0u);
        EXPECT_EQ(t.dev->Reset(&t.pp), D3D_OK);
    }
    D3D8_SetPresentSink(D3D8PresentSink{});
    D3D8_SetWindowHooks(D3D8WindowHooks{});
}

#if VOST_VALIDATE
// The failure count adds up over the device's life and is read after each draw: 0 at the start, 1
// after a draw outside a scene, still 1 after a proper draw, 2 after the short stride. This test
// is built only when validation is compiled in.
TEST(DeviceValidation, DrawsBreakingTheContractAreCounted)
{
    TinyDevice t;
    struct V {
        float x, y, z, rhw;
        DWORD c;
    } tri[3] = {{0, 0, 0, 1, 0}, {4, 0, 0, 1, 0}, {0, 4, 0, 1, 0}};
    t.dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    ASSERT_EQ(D3D8_GetValidationFailures(t.dev), 0u);
    t.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)); // no scene
    EXPECT_EQ(D3D8_GetValidationFailures(t.dev), 1u);
    t.dev->BeginScene();
    t.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
    EXPECT_EQ(D3D8_GetValidationFailures(t.dev), 1u);
    // A stride shorter than the 20-byte vertex is refused, not read past.
    EXPECT_EQ(t.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 16), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3D8_GetValidationFailures(t.dev), 2u);
    t.dev->EndScene();
}
#endif

TEST(DeviceScene, BeginAndEndPair)
{
    TinyDevice t;
    // No scene is open on a new device, so ending one fails. The nested BeginScene is refused
    // without closing the open scene, which is why the last EndScene succeeds.
    EXPECT_EQ(t.dev->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(t.dev->BeginScene(), D3D_OK);
    EXPECT_EQ(t.dev->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(t.dev->EndScene(), D3D_OK);
}

TEST(DeviceTargets, RenderTargetSwitchAndRestore)
{
    TinyDevice t;
    IDirect3DSurface8* bb = nullptr;
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(t.dev->GetRenderTarget(&bb), D3D_OK);
    ASSERT_EQ(t.dev->GetDepthStencilSurface(&depth), D3D_OK);
    // Like the driver: references go back at once, pointers are kept.
    bb->Release();
    depth->Release();

    IDirect3DTexture8* rtTex = nullptr;
    ASSERT_EQ(t.dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rtTex), D3D_OK);
    IDirect3DSurface8* rt = nullptr;
    rtTex->GetSurfaceLevel(0, &rt);
    ASSERT_EQ(t.dev->SetRenderTarget(rt, nullptr), D3D_OK);
    // Binding a target sets the viewport to the whole of it. The width goes from 8 to 4 here and
    // back to 8 once the back buffer is restored below.
    D3DVIEWPORT8 vp;
    t.dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 4u);
    t.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80112233, 1.0f, 0);
    EXPECT_EQ(TinyDevice::PixelOf(rt, 3, 3), 0x80112233u);
    // The target was bound with a null depth surface, which unbinds the earlier one, so there is
    // nothing for a depth clear to act on.
    EXPECT_EQ(t.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);

    // A plain texture cannot be a target.
    IDirect3DTexture8* plain = nullptr;
    ASSERT_EQ(t.dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &plain), D3D_OK);
    IDirect3DSurface8* plainSurface = nullptr;
    plain->GetSurfaceLevel(0, &plainSurface);
    // The texture was created without the render-target usage. The refused call is given its
    // surface, and both references are dropped before the real target is restored.
    EXPECT_EQ(t.dev->SetRenderTarget(plainSurface, nullptr), D3DERR_INVALIDCALL);
    plainSurface->Release();
    plain->Release();

    // Both pointers were released above and remain valid because the device itself owns its back
    // buffer and automatic depth surface. The texture's own references are given up only once it
    // is no longer the target.
    ASSERT_EQ(t.dev->SetRenderTarget(bb, depth), D3D_OK);
    t.dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 8u);
    rt->Release();
    rtTex->Release();
}

// ---- loss and reset ----------------------------------------------------------

TEST(DeviceLoss, LostThenNotResetThenReset)
{
    TinyDevice t;
    // The 2 is the number of TestCooperativeLevel calls that still answer lost. The Present in
    // front does not use one up, and from the third call on the answer is not-reset until a Reset
    // succeeds.
    D3D8_LoseDevice(t.dev, 2);
    EXPECT_EQ(t.dev->Present(nullptr, nullptr, HWND{}, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(t.dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(t.dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(t.dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(t.dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(t.dev->Reset(&t.pp), D3D_OK);
    EXPECT_EQ(t.dev->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(t.dev->Present(nullptr, nullptr, HWND{}, nullptr), D3D_OK);
}

TEST(DeviceLoss, LeakedDefaultResourceFailsTheReset)
{
    TinyDevice t;
    IDirect3DTexture8* managed = nullptr;
    ASSERT_EQ(t.dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);
    D3DLOCKED_RECT lr;
    managed->LockRect(0, &lr, nullptr, 0);
    // Marks the first texel so that the end of the test can tell kept contents from a texture made
    // anew.
    static_cast<uint32_t*>(lr.pBits)[0] = 0x12345678;
    managed->UnlockRect(0);
    IDirect3DVertexBuffer8* dynamic = nullptr;
    ASSERT_EQ(t.dev->CreateVertexBuffer(256, 0x208, 0x144, D3DPOOL_DEFAULT, &dynamic), D3D_OK);
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(t.dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target), D3D_OK);
    // Bound to the device and released by the caller: the device's own
    // binding goes with the reset, so it does not count as a leak.
    t.dev->SetTexture(0, target);
    target->Release();

    // With a count of 0 the device can be reset at once: the very first test answers not-reset.
    D3D8_LoseDevice(t.dev, 0);
    EXPECT_EQ(t.dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(t.dev->Reset(&t.pp), D3DERR_INVALIDCALL); // the vertex buffer is still held
    // A refused Reset leaves the device in the not-reset state, so the caller can release what it
    // holds and try again, as the next lines do.
    EXPECT_EQ(t.dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    dynamic->Release();
    ASSERT_EQ(t.dev->Reset(&t.pp), D3D_OK);
    EXPECT_EQ(t.dev->TestCooperativeLevel(), D3D_OK);
    // Starts as a non-null marker, so the null expected below can only have been written by
    // GetTexture. The marker is not an object and must not be dereferenced.
    IDirect3DBaseTexture8* bound = reinterpret_cast<IDirect3DBaseTexture8*>(1);
    t.dev->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);

    // Managed resources keep their contents across the reset.
    managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[0], 0x12345678u);
    managed->UnlockRect(0);
    managed->Release();
}

TEST(DeviceLoss, ResetRestoresDefaultStateAndResizes)
{
    TinyDevice t;
    t.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Makes a single Reset fail although its parameters are good. The next one, with a new size,
    // succeeds and shows that the forced failure has been used up.
    D3D8_FailNextReset(t.dev);
    EXPECT_EQ(t.dev->Reset(&t.pp), D3DERR_INVALIDCALL);
    t.pp.BackBufferWidth = 16;
    t.pp.BackBufferHeight = 4;
    ASSERT_EQ(t.dev->Reset(&t.pp), D3D_OK);
    DWORD cull = 0;
    t.dev->GetRenderState(D3DRS_CULLMODE, &cull);
    // Culling was switched off at the start, so finding counter-clockwise again shows that the
    // Reset restored the default. The back buffer and the viewport both have to follow the new
    // size.
    EXPECT_EQ(cull, D3DCULL_CCW);
    IDirect3DSurface8* bb = nullptr;
    t.dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3DSURFACE_DESC d;
    bb->GetDesc(&d);
    EXPECT_EQ(d.Width, 16u);
    EXPECT_EQ(d.Height, 4u);
    bb->Release();
    D3DVIEWPORT8 vp;
    t.dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 16u);
}

TEST(DeviceLoss, ChangedDesktopFormatRefusesTheOldBackBufferFormat)
{
    TinyDevice t;
    // Takes the current profile and alters only the desktop format, as if the user had changed the
    // display depth. The present parameters still hold the format read when the fixture was built.
    D3D8AdapterProfile p = D3D8_GetAdapterProfile();
    p.desktop.Format = D3DFMT_R5G6B5;
    D3D8_SetAdapterProfile(p);
    EXPECT_EQ(t.dev->Reset(&t.pp), D3DERR_INVALIDCALL);
    // Re-reading the desktop format and retrying succeeds.
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DDISPLAYMODE mode;
    d3d->GetAdapterDisplayMode(0, &mode);
    d3d->Release();
    t.pp.BackBufferFormat = mode.Format;
    // The depth format moves to 16 bits together with the new 16-bit back buffer.
    t.pp.AutoDepthStencilFormat = D3DFMT_D15S1;
    EXPECT_EQ(t.dev->Reset(&t.pp), D3D_OK);
    D3D8_ResetAdapterProfile();
}

TEST(DeviceLoss, ResourcesOutliveTheDevice)
{
    // Created on the heap so that the test can destroy the device while it still holds the
    // texture.
    auto* t = new TinyDevice();
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(t->dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    delete t;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    tex->UnlockRect(0);
    // The texture still locks after the device has gone. A count of 0 shows that the caller's
    // reference was the last one and that the destroyed device left none behind.
    EXPECT_EQ(tex->Release(), 0u);
}

// Version 1.1 is offered: a stream the shader stage reads is made, a
// refused one leaves the handle alone, and handles name only live shaders.
TEST(DevicePixelShaders, VersionOneOneIsOfferedAndHandlesNameLiveShaders)
{
    TinyDevice t;
    D3DCAPS8 caps{};
    t.dev->GetDeviceCaps(&caps);
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(1, 1));
    // Starts at a value other than 0, so the 0 expected after the refused call has to have been
    // written by it.
    DWORD handle = 7;
    // The first token carries the version, here 1.4, which is above the 1.1 the device offers. The
    // second is the end token. The accepted stream further down differs only in its version.
    const DWORD bad[] = {0xFFFF0104, 0x0000FFFF};
    EXPECT_EQ(t.dev->CreatePixelShader(bad, &handle), D3DERR_INVALIDCALL);
    EXPECT_EQ(handle, 0u);
    const DWORD tokens[] = {0xFFFF0101, 0x0000FFFF};
    ASSERT_EQ(t.dev->CreatePixelShader(tokens, &handle), D3D_OK);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(t.dev->SetPixelShader(0), D3D_OK);
    EXPECT_EQ(t.dev->SetPixelShader(handle), D3D_OK);
    // No shader has this handle, so the call is refused. The deletion that follows then acts on
    // the shader that is still bound.
    EXPECT_EQ(t.dev->SetPixelShader(handle + 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(t.dev->DeletePixelShader(handle), D3D_OK);
    // Deleting the bound shader also unbinds it, so the current handle reads 0 in place of the 9
    // stored here. The handle is dead from then on, and a second deletion is refused.
    DWORD current = 9;
    t.dev->GetPixelShader(&current);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(t.dev->DeletePixelShader(handle), D3DERR_INVALIDCALL);
}

// ---- multisampling ----------------------------------------------------------

// A screen-space white triangle over black whose long edge runs at a slant.
void DrawSlantedTriangle(IDirect3DDevice8* dev)
{
    struct V {
        float x, y, z, rhw;
        DWORD colour;
    };
    const V tri[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF}, {16, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 13, 0.5f, 1, 0xFFFFFFFF}};
    dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    dev->BeginScene();
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
    dev->EndScene();
}

// Pixels of the back buffer's grey levels (blue channel): how many are
// neither black nor white.
int Partial(TinyDevice& t)
{
    int n = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t b = t.Pixel(x, y) & 0xFF;
            n += b != 0 && b != 0xFF;
        }
    return n;
}

// Four samples a pixel: a slanted edge takes grey steps between the white
// inside and the black outside, both where the back buffer is read and in
// the presented frame; without multisampling the edge is a staircase of
// whole pixels.  Clears and copies into the back buffer land on every
// sample, so later draws keep them.
TEST(DeviceMultisample, EdgesAreSmoothedAndReadsSeeThePixels)
{
    TinyDevice t(16, 16);
    t.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    DrawSlantedTriangle(t.dev);
    EXPECT_EQ(Partial(t), 0) << "no multisampling";

    // Changes over to four samples, again with the discard swap effect. The old picture does not
    // survive a Reset, so the scene is cleared and drawn once more.
    t.pp.MultiSampleType = 4;
    t.pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    ASSERT_EQ(t.dev->Reset(&t.pp), D3D_OK);
    t.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    DrawSlantedTriangle(t.dev);
    // Only a lower bound is asked for, since the exact number of grey pixels depends on where the
    // samples lie within a pixel.
    EXPECT_GE(Partial(t), 10) << "the edge crosses 16 pixels";
    // In column 2 the edge lies near row 11.4, so row 2 is well inside; in column 14 it lies near
    // 1.6, so row 12 is well outside.
    EXPECT_EQ(t.Pixel(2, 2) & 0xFFFFFF, 0xFFFFFFu) << "inside";
    EXPECT_EQ(t.Pixel(14, 12) & 0xFFFFFF, 0u) << "outside";
    ASSERT_EQ(t.dev->Present(nullptr, nullptr, HWND{}, nullptr), D3D_OK);
    std::vector<uint32_t> frame;
    UINT w = 0, h = 0;
    ASSERT_TRUE(D3D8_GetLastFrame(t.dev, &frame, &w, &h));
    ASSERT_EQ(w, 16u);
    int partial = 0;
    for (uint32_t p : frame) partial += (p & 0xFF) != 0 && (p & 0xFF) != 0xFF;
    // Counts the grey pixels of the presented frame and those of a back buffer read; both paths
    // have to average the samples alike.
    EXPECT_EQ(partial, Partial(t)) << "the frame shows what a read sees";

    // A clear of a rectangle, then a copy into the back buffer, then a draw
    // elsewhere: the rectangle and the copy stay.
    const D3DRECT corner{12, 12, 16, 16};
    t.dev->Clear(1, &corner, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    IDirect3DSurface8* image = nullptr;
    // CopyRects does not convert between formats, so the image is created in the back buffer's own
    // format.
    ASSERT_EQ(t.dev->CreateImageSurface(2, 2, t.pp.BackBufferFormat, &image), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(image->LockRect(&lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF00FF00;
    image->UnlockRect();
    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(t.dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    const RECT all{0, 0, 2, 2};
    const POINT at{12, 2};
    // The 2 x 2 image lands on columns 12 and 13, rows 2 and 3.
    ASSERT_EQ(t.dev->CopyRects(image, &all, 1, back, &at), D3D_OK);
    DrawSlantedTriangle(t.dev);
    // The redraw could overwrite covered pixels, so both checks use pixels clear of the triangle.
    // At column 13 the edge is near row 2.4, which leaves (13, 3) and (13, 13) untouched. If the
    // clear or the copy had reached only some samples, these would read as mixed colours.
    EXPECT_EQ(t.Pixel(13, 13) & 0xFFFFFF, 0x0000FFu) << "cleared";
    EXPECT_EQ(t.Pixel(13, 3) & 0xFFFFFF, 0x00FF00u) << "copied";
    back->Release();
    image->Release();
}

// A full-screen device makes its window a popup of the mode's size, so the
// window's client area is the back buffer; a windowed reset gives the
// window its style and place back.
TEST(DeviceFullScreen, TheWindowCoversTheDisplayAndComesBack)
{
    // The fixture is not used here, because this test needs a real window whose style and
    // rectangle can be read back. The platform is reset first and again at the end, which also
    // discards the window and the display mode.
    plat::test::Reset(plat::test::DefaultOptions());
    WNDCLASSA c{};
    c.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); };
    c.lpszClassName = "FullScreenTest";
    ASSERT_NE(RegisterClassA(&c), 0);
    const DWORD style = WS_POPUP | WS_CAPTION;
    const HWND window =
        CreateWindowExA(0, "FullScreenTest", "game", style, 40, 30, 326, 265, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    RECT before{};
    // Taken before the device exists; the windowed reset has to bring back exactly this rectangle.
    GetWindowRect(window, &before);
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = 0;
    pp.BackBufferWidth = 1024;
    pp.BackBufferHeight = 768;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    pp.FullScreen_RefreshRateInHz = 60;
    pp.hDeviceWindow = window;
    IDirect3DDevice8* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    RECT client{}, frame{};
    GetClientRect(window, &client);
    GetWindowRect(window, &frame);
    EXPECT_EQ(client.right, 1024);
    EXPECT_EQ(client.bottom, 768);
    EXPECT_EQ(frame.left, 0);
    EXPECT_EQ(frame.top, 0);
    // WS_CAPTION is made of more than one bit, so the style is masked and compared as a whole: 0
    // while full screen, the complete mask once windowed again.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_CAPTION, 0u);
    EXPECT_NE(static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)) & WS_EX_TOPMOST, 0u);

    pp.Windowed = 1;
    // Sizes of 0 let the back buffer follow the window's client area, and the refresh rate has to
    // go back to 0 for a windowed device.
    pp.BackBufferWidth = pp.BackBufferHeight = 0;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.FullScreen_RefreshRateInHz = 0;
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, before.left);
    EXPECT_EQ(frame.top, before.top);
    EXPECT_EQ(frame.right, before.right);
    EXPECT_EQ(frame.bottom, before.bottom);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_CAPTION, WS_CAPTION);
    dev->Release();
    d3d->Release();
    plat::test::Reset(plat::test::DefaultOptions());
}

} // namespace
