/*
 * Checks the rasteriser's stages in the order a draw meets them: vertex formats, texture stage
 * combining, blending, the alpha, depth and stencil tests, fog and lighting. The vertex tests call
 * the Rs functions directly; the others set states on a canvas's device, draw a small shape and
 * read back a pixel. Most tests walk a table whose expected colours are worked out by hand and
 * compared exactly, so a change in rounding shows as a failure. Table rows that draw build a
 * canvas of their own, which keeps one row's states out of the next.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/raster/raster.h"
#include "platform/raster/raster_local.h"
#include "tests/platform/raster/raster_fixture.h"

namespace {

// Colours are compared as eight-digit text so that a failure prints them as AARRGGBB rather than
// as decimal numbers. Eight digits and the terminator fit the buffer with room to spare.
std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// ---- vertex formats ------------------------------------------------------------------

// Each format's size, asked in an order where one format follows another
// and repeats itself: no answer is left over from the format before.
TEST(VertexFormat, StridesOfFormatsInTurn)
{
    struct Case {
        DWORD fvf;
        uint32_t stride;
    };
    // The sizes add up from the parts: position 12, normal 12, a colour or point size 4, a
    // coordinate set 8 unless its bits say otherwise. Two bits a set, from bit 16 up, give its
    // length: 0 is two floats, 1 is three, 3 is one. So the fifth row is 12 + 8 + 12 + 12 = 44,
    // and the sixth 12 + 4 + 8 + 4 = 28.
    const Case cases[] = {
        {D3DFVF_XYZ, 12},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 20},
        {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, 36},
        {D3DFVF_XYZB2 | D3DFVF_NORMAL | D3DFVF_TEX1 | 1u << 16, 44}, // set 0 of three floats
        {D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_TEX2 | 3u << 18, 28},    // set 1 of one float
        {0, 0},
        {D3DFVF_XYZ | D3DFVF_TEX1, 20},
    };
    // The inner loop asks for the same format twice running, and the second round makes the first
    // format follow the last one, so both a repeated and a changed format are met from either end
    // of the table.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            for (int again = 0; again < 2; ++again)
                EXPECT_EQ(Rs_FvfStride(c.fvf), c.stride) << Hex(c.fvf) << " round " << round;
}

// The plain vertex's short way (no lighting, vertex fog or specular colour,
// one stage's own coordinates) makes the same attributes, bit for bit, as
// the general steps, and the draws that need more take the general steps.
TEST(VertexFormat, PlainVerticesAsTheGeneralSteps)
{
    struct Case {
        const char* name;
        DWORD fvf;
        uint32_t stages; // stages whose colour operation is on
        // The coordinate index and transform flags go to stage 0 only; the other fields are states
        // of the whole device.
        DWORD texCoordIndex, transformFlags, lighting, fogVertexMode, specularEnable;
        // Whether RsVertex_Setup should choose the short way for this row.
        bool plain;
    };
    constexpr DWORD kXyz = D3DFVF_XYZ, kRhw = D3DFVF_XYZRHW, kD = D3DFVF_DIFFUSE, kS = D3DFVF_SPECULAR;
    // Lighting and a texture transform rule out the short way for an untransformed vertex but not
    // for a pre-transformed one, as the third row shows against the later "lighting" and "a
    // texture transform" rows. A coordinate set the vertex lacks does not rule it out either.
    const Case cases[] = {
        {"coloured, one set", kXyz | kD | D3DFVF_TEX1, 1, 0, 0, 0, 0, 0, true},
        {"pre-transformed", kRhw | kD | D3DFVF_TEX1, 1, 0, 0, 0, 0, 0, true},
        {"pre-transformed, lighting and a transform", kRhw | kD | D3DFVF_TEX1, 1, 0, D3DTTFF_COUNT2, 1, 0, 0, true},
        {"no colour", kXyz | D3DFVF_TEX1, 1, 0, 0, 0, 0, 0, true},
        {"no stages", kRhw | kD, 0, 0, 0, 0, 0, 0, true},
        {"a stage without coordinates", kRhw | kD, 1, 0, 0, 0, 0, 0, true},
        {"the second of two sets", kXyz | kD | D3DFVF_TEX2, 1, 1, 0, 0, 0, 0, true},
        {"a set past the vertex's", kXyz | kD | D3DFVF_TEX1, 1, 3, 0, 0, 0, 0, true},
        {"three coordinates", kXyz | kD | D3DFVF_TEX1 | 1u << 16, 1, 0, 0, 0, 0, 0, false},
        {"one coordinate", kXyz | kD | D3DFVF_TEX1 | 3u << 16, 1, 0, 0, 0, 0, 0, false},
        {"generated coordinates", kXyz | kD | D3DFVF_TEX1, 1, D3DTSS_TCI_CAMERASPACEPOSITION, 0, 0, 0, 0, false},
        {"a texture transform", kXyz | kD | D3DFVF_TEX1, 1, 0, D3DTTFF_COUNT2, 0, 0, 0, false},
        {"lighting", kXyz | D3DFVF_NORMAL | kD | D3DFVF_TEX1, 1, 0, 0, 1, 0, 0, false},
        {"vertex fog", kXyz | kD | D3DFVF_TEX1, 1, 0, 0, 0, D3DFOG_LINEAR, 0, false},
        {"a specular colour", kXyz | kD | kS | D3DFVF_TEX1, 1, 0, 0, 0, 0, 0, false},
        {"specular on", kXyz | kD | D3DFVF_TEX1, 1, 0, 0, 0, 0, 1, false},
        {"two stages", kXyz | kD | D3DFVF_TEX1, 2, 0, 0, 0, 0, 0, false},
    };
    // Vertex words: a position, then a distinct value a word (colours'
    // channels and coordinates all differ).
    uint32_t words[16];
    const float position[3] = {0.25f, -0.5f, 2.0f};
    std::memcpy(words, position, sizeof position);
    for (int i = 3; i < 16; ++i) {
        const float f = 0.125f * float(i) - 1.0f;
        std::memcpy(&words[i], &f, 4);
    }
    words[4] = 0x80C0E0F0u; // where a pre-transformed vertex's colour lies
    for (const Case& c : cases) {
        DWORD renderStates[D3DRS_COUNT] = {};
        DWORD stageStates[D3D_MAX_STAGES][D3DTSS_COUNT] = {};
        renderStates[D3DRS_LIGHTING] = c.lighting;
        renderStates[D3DRS_FOGENABLE] = c.fogVertexMode != 0;
        renderStates[D3DRS_FOGVERTEXMODE] = c.fogVertexMode;
        renderStates[D3DRS_SPECULARENABLE] = c.specularEnable;
        // The vertex lies at depth 2, between start and end, so linear fog gives (10 - 2) / (10 -
        // 1) = 0.89, a factor not clamped at either end. These states hold a float's bits in a
        // DWORD, hence the copies.
        const float start = 1.0f, end = 10.0f;
        std::memcpy(&renderStates[D3DRS_FOGSTART], &start, 4);
        std::memcpy(&renderStates[D3DRS_FOGEND], &end, 4);
        // Stages past the row's count are disabled explicitly, because the zeroed array is not
        // itself a valid choice of operation.
        for (uint32_t s = 0; s < D3D_MAX_STAGES; ++s)
            stageStates[s][D3DTSS_COLOROP] = s < c.stages ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        stageStates[0][D3DTSS_TEXCOORDINDEX] = c.texCoordIndex;
        stageStates[0][D3DTSS_TEXTURETRANSFORMFLAGS] = c.transformFlags;
        RsState state;
        state.renderStates = renderStates;
        state.stageStates = stageStates;
        const D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        state.world = state.view = state.projection = identity;
        for (D3DMATRIX& m : state.texture) m = identity;
        state.material.Diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
        RsVertexSetup setup;
        ASSERT_TRUE(RsVertex_Setup(state, c.fvf, &setup)) << c.name;
        EXPECT_EQ(setup.plain, c.plain) << c.name;
        RsVtx shortWay, general;
        // Both results start from the same bytes because memcmp below also looks at padding and at
        // fields neither way writes. Those then compare equal, while a field that only one way
        // writes stands out.
        std::memset(&shortWay, 0xA5, sizeof shortWay);
        std::memset(&general, 0xA5, sizeof general);
        const auto* bytes = reinterpret_cast<const uint8_t*>(words);
        RsVertex_Attributes(state, setup, bytes, &shortWay);
        // Clearing the flag sends the same setup through the general steps, so it has to come
        // after the first call. In rows where the flag was already false both calls take the same
        // way, and what the row tests is the choice made by RsVertex_Setup.
        setup.plain = false;
        RsVertex_Attributes(state, setup, bytes, &general);
        EXPECT_EQ(std::memcmp(&shortWay, &general, sizeof general), 0) << c.name;
    }
}

// ---- stage combiner ----------------------------------------------------------------

TEST(Combiner, OperationsAndArguments)
{
    // Texel T, vertex colour D and texture factor F, as a r g b bytes.
    const uint32_t T = 0x80FF8040, D = 0xC0404080, F = 0x20FF0000;
    // The third colour argument, colourArg0, matters to the multiply-add row alone; the other rows
    // leave it 0.
    struct Stage {
        DWORD colourOp, colourArg0, colourArg1, colourArg2;
        DWORD alphaOp, alphaArg1, alphaArg2;
    };
    struct Case {
        const char* what;
        Stage s0, s1;
        uint32_t expected;
    };
    const DWORD TEX = D3DTA_TEXTURE, DIF = D3DTA_DIFFUSE, CUR = D3DTA_CURRENT, TF = D3DTA_TFACTOR;
    // Used as the second stage this ends the chain after the first; used as both it leaves no
    // stage at all, and the vertex colour comes through.
    const Stage off = {D3DTOP_DISABLE, 0, 0, 0, D3DTOP_DISABLE, 0, 0};
    // Rows without their own sums: modulate 2x doubles the product, 2 x 255x64/255 = 128 for red;
    // add gives FF + 40 held at FF, 80 + 40 = C0 and 40 + 80 = C0; the complement of alpha C0 is
    // 3F; subtract gives FF - 40 = BF, 80 - 40 = 40, and 40 - 80 held at 0. In the two-stage row
    // the second stage's alpha is disabled, so the first stage's 80 stays.
    const Case cases[] = {
        {"select texture", {D3DTOP_SELECTARG1, 0, TEX, DIF, D3DTOP_SELECTARG1, TEX, DIF}, off, T},
        // 255x64/255 = 64, 128x64/255 = 32.1, 64x128/255 = 32.1; alpha 128x192/255 = 96.4
        {"modulate", {D3DTOP_MODULATE, 0, TEX, DIF, D3DTOP_MODULATE, TEX, DIF}, off, 0x60402020},
        {"modulate 2x", {D3DTOP_MODULATE2X, 0, TEX, DIF, D3DTOP_SELECTARG2, TEX, DIF}, off, 0xC0804040},
        {"add saturates", {D3DTOP_ADD, 0, TEX, DIF, D3DTOP_ADD, TEX, DIF}, off, 0xFFFFC0C0},
        {"texture factor", {D3DTOP_SELECTARG1, 0, TF, DIF, D3DTOP_SELECTARG1, TF, DIF}, off, F},
        // T x a_T + D x (1 - a_T), a_T = 128/255: 159.9, 96.1, 95.9
        {"blend texture alpha", {D3DTOP_BLENDTEXTUREALPHA, 0, TEX, DIF, D3DTOP_SELECTARG1, TEX, DIF}, off, 0x80A06060},
        {"alpha replicate and complement",
         {D3DTOP_SELECTARG1, 0, TEX | D3DTA_ALPHAREPLICATE, DIF, D3DTOP_SELECTARG1, DIF | D3DTA_COMPLEMENT, DIF},
         off,
         0x3F808080},
        // D + T x F: 64 + 255, 64 + 0, 128 + 0
        {"multiply add", {D3DTOP_MULTIPLYADD, DIF, TEX, TF, D3DTOP_SELECTARG1, DIF, DIF}, off, 0xC0FF4080},
        {"subtract clamps at zero", {D3DTOP_SUBTRACT, 0, TEX, DIF, D3DTOP_SELECTARG2, TEX, DIF}, off, 0xC0BF4000},
        {"second stage modulates the current colour",
         {D3DTOP_SELECTARG1, 0, TEX, DIF, D3DTOP_SELECTARG1, TEX, DIF},
         {D3DTOP_MODULATE, 0, CUR, DIF, D3DTOP_DISABLE, 0, 0},
         0x80402020},
        {"disabled first stage passes the vertex colour", off, off, D},
    };
    for (const Case& c : cases) {
        AlphaCanvas cv;
        // A single texel makes the whole rectangle sample T, so the coordinates play no part in
        // the expected colour.
        IDirect3DTexture8* tex = MakeTexture(cv.dev, 1, 1, {T});
        cv.dev->SetTexture(0, tex);
        cv.dev->SetRenderState(D3DRS_TEXTUREFACTOR, F);
        const Stage* stages[2] = {&c.s0, &c.s1};
        // Both stages are written in each row, the disabled ones too, since a Direct3D device
        // starts with its first stage modulating rather than off.
        for (DWORD s = 0; s < 2; ++s) {
            const Stage& st = *stages[s];
            cv.dev->SetTextureStageState(s, D3DTSS_COLOROP, st.colourOp);
            cv.dev->SetTextureStageState(s, D3DTSS_COLORARG0, st.colourArg0);
            cv.dev->SetTextureStageState(s, D3DTSS_COLORARG1, st.colourArg1);
            cv.dev->SetTextureStageState(s, D3DTSS_COLORARG2, st.colourArg2);
            cv.dev->SetTextureStageState(s, D3DTSS_ALPHAOP, st.alphaOp);
            cv.dev->SetTextureStageState(s, D3DTSS_ALPHAARG1, st.alphaArg1);
            cv.dev->SetTextureStageState(s, D3DTSS_ALPHAARG2, st.alphaArg2);
        }
        ASSERT_EQ(cv.Rect(0, 0, 8, 8, D), D3D_OK);
        EXPECT_EQ(Hex(cv.Pixel(3, 3)), Hex(c.expected)) << c.what;
        // The texture is taken off the stage before the test gives up its reference, so the device
        // is not left using it while the canvas is torn down.
        cv.dev->SetTexture(0, nullptr);
        tex->Release();
    }
}

// ---- framebuffer blending ------------------------------------------------------------

TEST(Blending, AllElevenFactors)
{
    // Source S = (a 64, r 192, g 128, b 64), destination D = (a 128, r 32, g 64, b 128).
    const uint32_t S = 0x40C08040, D = 0x80204080;
    struct Case {
        DWORD src, dst;
        uint32_t expected;
    };
    // The factors apply to alpha as well as colour. One plus one is 40 + 80 = C0 in alpha and C0 +
    // 20 = E0 in red. The inverse destination colour row is S x (1 - D): 192 x 223/255 = 167.9
    // gives A8 for red. With saturated source alpha the colour factor is min(64, 127)/255, so red
    // is 48.2 + 32 = 80, which is 50 in hex, while alpha is 40 + 80 = C0.
    const Case cases[] = {
        {D3DBLEND_ONE, D3DBLEND_ZERO, S},
        {D3DBLEND_ZERO, D3DBLEND_ONE, D},
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0x70485070}, // S a_S + D (1 - a_S), a_S = 64/255
        {D3DBLEND_ONE, D3DBLEND_ONE, 0xC0E0C0C0},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, 0x20182020},         // S x D
        {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, 0x70986070},   // S x S + D x (1 - S)
        {D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, 0x60706060}, // a_D = 128/255
        {D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA, 0x60706060},
        {D3DBLEND_SRCALPHASAT, D3DBLEND_ONE, 0xC0506090}, // min(a_S, 1 - a_D) for colour, 1 for alpha
        {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, 0x20A86020},
        {D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA, 0x60183060},
    };
    for (const Case& c : cases) {
        AlphaCanvas cv;
        // The fill supplies D, both its colour and its alpha, so it has to be in place before the
        // blended rectangle is drawn.
        cv.Fill(D);
        cv.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        cv.dev->SetRenderState(D3DRS_SRCBLEND, c.src);
        cv.dev->SetRenderState(D3DRS_DESTBLEND, c.dst);
        ASSERT_EQ(cv.Rect(0, 0, 8, 8, S), D3D_OK);
        EXPECT_EQ(Hex(cv.Pixel(5, 2)), Hex(c.expected)) << "src " << c.src << " dst " << c.dst;
    }
}

// The incoming alpha stands on the left of the comparison and the reference on the right: "less"
// with alpha 7F and reference 80 draws. The first eight rows hold the two equal, where strict and
// non-strict comparisons part; the rest step one to the side or use a zero reference.
TEST(AlphaTest, EveryComparisonAgainstTheReference)
{
    struct Case {
        DWORD func, ref;
        uint32_t alpha;
        bool drawn;
    };
    const Case cases[] = {
        {D3DCMP_NEVER, 0x80, 0x80, false},
        {D3DCMP_LESS, 0x80, 0x80, false},
        {D3DCMP_EQUAL, 0x80, 0x80, true},
        {D3DCMP_LESSEQUAL, 0x80, 0x80, true},
        {D3DCMP_GREATER, 0x80, 0x80, false},
        {D3DCMP_NOTEQUAL, 0x80, 0x80, false},
        {D3DCMP_GREATEREQUAL, 0x80, 0x80, true},
        {D3DCMP_ALWAYS, 0x80, 0x80, true},
        {D3DCMP_LESS, 0x80, 0x7F, true},
        {D3DCMP_NOTEQUAL, 0x80, 0x7F, true},
        // The game's use: "greater than 0" drops fully transparent pixels only.
        {D3DCMP_GREATER, 0, 0x00, false},
        {D3DCMP_GREATER, 0, 0x01, true},
    };
    for (const Case& c : cases) {
        Canvas cv;
        cv.dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        cv.dev->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        cv.dev->SetRenderState(D3DRS_ALPHAREF, c.ref);
        cv.Rect(0, 0, 8, 8, c.alpha << 24 | 0xFFFFFF);
        // A drawn pixel reads back with alpha FF even when the rectangle's alpha was 01, so the
        // whole value can be compared with white to tell drawn from dropped.
        EXPECT_EQ(cv.Pixel(4, 4) == 0xFFFFFFFFu, c.drawn) << "func " << c.func << " alpha " << c.alpha;
    }
}

// The incoming depth stands on the left of the comparison and the stored one on the right, so
// "greater" passes 0.75 against 0.5. The first part tests the comparison against a cleared buffer;
// the other two tell what was written to the buffer by drawing again over it.
TEST(Depth, ComparisonsAndWrites)
{
    struct Case {
        DWORD func;
        float z;
        bool drawn;
    };
    const Case cases[] = {
        {D3DCMP_LESSEQUAL, 0.25f, true}, {D3DCMP_LESSEQUAL, 0.5f, true}, {D3DCMP_LESSEQUAL, 0.75f, false},
        {D3DCMP_LESS, 0.5f, false},      {D3DCMP_GREATER, 0.75f, true},  {D3DCMP_GREATER, 0.5f, false},
        {D3DCMP_EQUAL, 0.5f, true},      {D3DCMP_NOTEQUAL, 0.5f, false}, {D3DCMP_GREATEREQUAL, 0.25f, false},
        {D3DCMP_ALWAYS, 0.75f, true},    {D3DCMP_NEVER, 0.25f, false},
    };
    for (const Case& c : cases) {
        Canvas cv;
        cv.dev->SetRenderState(D3DRS_ZENABLE, 1);
        cv.dev->SetRenderState(D3DRS_ZFUNC, c.func);
        // Only the depth flag is given, so the colours stay and the 0.5 becomes the stored depth
        // for the row. The "equal" row needs a rectangle drawn at 0.5 to arrive at exactly this
        // value.
        cv.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
        cv.Rect(0, 0, 8, 8, 0xFFFFFFFF, c.z);
        EXPECT_EQ(cv.Pixel(4, 4) == 0xFFFFFFFFu, c.drawn) << "func " << c.func << " z " << c.z;
    }

    // Z write on: a nearer draw hides a later farther one; off: it does not.
    for (DWORD write : {1u, 0u}) {
        Canvas cv;
        cv.dev->SetRenderState(D3DRS_ZENABLE, 1);
        cv.dev->SetRenderState(D3DRS_ZWRITEENABLE, write);
        cv.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        cv.Rect(0, 0, 8, 8, 0xFFFF0000, 0.25f);
        // With writes on, the buffer holds 0.25 and the green at 0.5 fails, leaving red. With
        // writes off it still holds 1.0, so green passes and covers the red.
        cv.Rect(0, 0, 8, 8, 0xFF00FF00, 0.5f);
        EXPECT_EQ(cv.Pixel(1, 1), write ? 0xFFFF0000u : 0xFF00FF00u) << "write " << write;
    }

    // Z test off and Z write on (the driver's "always"): the buffer still fills.
    Canvas cv;
    cv.dev->SetRenderState(D3DRS_ZENABLE, 1);
    cv.dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    cv.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    cv.Rect(0, 0, 8, 8, 0xFFFF0000, 0.75f);
    // "Always" stores the latest depth, so the buffer goes from 1.0 to 0.75 and then to 0.25.
    cv.Rect(0, 0, 8, 8, 0xFF00FF00, 0.25f);
    cv.dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    // The blue at 0.5 is a probe: it fails only if 0.25 was stored. Had the buffer stayed at 1.0
    // or at 0.75, blue would have covered the green.
    cv.Rect(0, 0, 8, 8, 0xFF0000FF, 0.5f);
    EXPECT_EQ(cv.Pixel(2, 2), 0xFF00FF00u);
}

// The first draw marks the left four columns with 1 in the stencil buffer, and the second covers
// all eight but passes only where that mark stands.
TEST(Stencil, ReplaceThenEqualMasksTheSecondDraw)
{
    Canvas cv;
    cv.dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
    cv.dev->SetRenderState(D3DRS_STENCILENABLE, 1);
    cv.dev->SetRenderState(D3DRS_ZENABLE, 1);
    // Depth passes everywhere and is not written, so the stencil alone decides. The pass operation
    // also needs this, as it runs only where both the stencil and the depth test succeed.
    cv.dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    cv.dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    cv.dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    cv.dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    cv.dev->SetRenderState(D3DRS_STENCILREF, 1);
    cv.Rect(0, 0, 4, 8, 0xFF0000FF);
    // The reference stays 1 from the first draw, so "equal" picks out the marked columns; "keep"
    // leaves the marks as they are.
    cv.dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    cv.dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    cv.Rect(0, 0, 8, 8, 0xFFFF0000);
    EXPECT_EQ(cv.Pixel(1, 5), 0xFFFF0000u);
    // Column 6 was outside the first rectangle, so its stencil is still 0 and neither draw touches
    // it. The opaque black is what the canvas starts with.
    EXPECT_EQ(cv.Pixel(6, 5), 0xFF000000u);
}

// ---- fog ------------------------------------------------------------------------------

TEST(Fog, VertexFogModesAtCameraDepth)
{
    struct Case {
        DWORD mode;
        float depth;
        uint32_t expected; // white blended towards blue
    };
    // Linear fog keeps (end - depth) / (end - start) of the pixel's own colour, held between 0 and
    // 1: at depth 15 that is 5/10. Only red and green change, since white and the fog colour both
    // have full blue.
    const Case cases[] = {
        {D3DFOG_LINEAR, 5, 0xFFFFFFFF},                                // before the start: no fog
        {D3DFOG_LINEAR, 10, 0xFFFFFFFF},                               // at the start
        {D3DFOG_LINEAR, 15, 0xFF8080FF},                               // halfway: 255 x 0.5 = 127.5
        {D3DFOG_LINEAR, 20, 0xFF0000FF},                               // at the end: fog colour
        {D3DFOG_LINEAR, 25, 0xFF0000FF}, {D3DFOG_EXP, 10, 0xFF5E5EFF}, // e^-(0.1 x 10) = 0.3679 -> 93.8
        {D3DFOG_EXP2, 5, 0xFFC7C7FF},                                  // e^-(0.1 x 5)^2 = 0.7788 -> 198.6
    };
    for (const Case& c : cases) {
        Canvas cv;
        cv.dev->SetVertexShader(kLitFvf);
        D3DMATRIX proj{};
        // Dividing depth by 30 keeps depths 5 to 25 inside the clip range, 0.17 to 0.83. With w
        // fixed at 1 the corners at +-1 fill the view at each depth, while fog still works from
        // the undivided camera depth.
        proj.m[0][0] = 1, proj.m[1][1] = 1, proj.m[2][2] = 1.0f / 30, proj.m[3][3] = 1;
        cv.dev->SetTransform(D3DTS_PROJECTION, &proj);
        cv.dev->SetRenderState(D3DRS_FOGENABLE, 1);
        cv.dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
        cv.dev->SetRenderState(D3DRS_FOGVERTEXMODE, c.mode);
        cv.dev->SetRenderState(D3DRS_FOGSTART, FloatBits(10));
        cv.dev->SetRenderState(D3DRS_FOGEND, FloatBits(20));
        cv.dev->SetRenderState(D3DRS_FOGDENSITY, FloatBits(0.1f));
        float z = c.depth;
        LitVertex v[4] = {{-1, 1, z, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                          {1, 1, z, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                          {-1, -1, z, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                          {1, -1, z, 0, 0, -1, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
        EXPECT_EQ(Hex(cv.Pixel(3, 3)), Hex(c.expected)) << "mode " << c.mode << " depth " << c.depth;
    }
}

// The vertices carry z = 0.5 and 1/w = 1/15, which tells the two possible depths apart: z lies
// before the start at 10 and would leave the quad white, while w = 15 gives (20 - 15) / (20 - 10)
// = 0.5.
TEST(Fog, TableFogUsesPerPixelW)
{
    Canvas cv;
    cv.dev->SetRenderState(D3DRS_FOGENABLE, 1);
    cv.dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
    cv.dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    cv.dev->SetRenderState(D3DRS_FOGSTART, FloatBits(10));
    cv.dev->SetRenderState(D3DRS_FOGEND, FloatBits(20));
    // w = 15 everywhere: halfway.
    TlVertex v[4] = {{0, 0, 0.5f, 1 / 15.0f, 0xFFFFFFFF, 0, 0},
                     {8, 0, 0.5f, 1 / 15.0f, 0xFFFFFFFF, 0, 0},
                     {0, 8, 0.5f, 1 / 15.0f, 0xFFFFFFFF, 0, 0},
                     {8, 8, 0.5f, 1 / 15.0f, 0xFFFFFFFF, 0, 0}};
    ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
    EXPECT_EQ(Hex(cv.Pixel(2, 6)), Hex(0xFF8080FF));
}

// ---- lighting ----------------------------------------------------------------------------

TEST(Lighting, DirectionalPointAndAmbient)
{
    struct Case {
        const char* what;
        D3DLIGHT8 light;
        DWORD ambient;
        bool vertexColour;
        float worldScale;
        bool normalise;
        uint32_t expected;
    };
    // The direction is the way the light travels, so (0, 0, 1) meets a surface facing (0, 0, -1)
    // head-on. It need not be of unit length: the 45 degree row passes (0, -1, 1) and expects
    // 0.7071, which holds only once it is normalised.
    auto directional = [](float x, float y, float z) {
        D3DLIGHT8 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1, 1, 1, 1};
        l.Direction = {x, y, z};
        return l;
    };
    // The corners lie sqrt(6) = 2.45 from the light, so a range of 3 reaches them and a range of 2
    // does not. The attenuation divisor is 1 + 0.5 d^2.
    auto point = [](float range) {
        D3DLIGHT8 l{};
        l.Type = D3DLIGHT_POINT;
        l.Diffuse = {1, 1, 1, 1};
        l.Position = {0, 0, -2};
        l.Range = range;
        l.Attenuation0 = 1, l.Attenuation2 = 0.5f;
        return l;
    };
    // Theta and phi are whole cone angles and are halved before being compared with the angle off
    // the axis. A falloff of 1 makes the light fade in proportion to the cosine between the cones.
    auto spot = [](float theta, float phi) {
        D3DLIGHT8 l{};
        l.Type = D3DLIGHT_SPOT;
        l.Diffuse = {1, 1, 1, 1};
        l.Position = {0, 0, -2};
        l.Direction = {0, 0, 1};
        l.Range = 3;
        l.Falloff = 1;
        l.Attenuation0 = 1, l.Attenuation2 = 0.5f;
        l.Theta = theta, l.Phi = phi;
        return l;
    };
    const float pi = 3.14159265f;
    // Material diffuse (1, 0.5, 0.25); surface normal (0, 0, -1) facing the eye.
    const Case cases[] = {
        {"head-on directional", directional(0, 0, 1), 0, false, 1, false, 0xFFFF8040},
        // N.L = cos 45 = 0.7071: 180.3, 90.2, 45.1
        {"directional at 45 degrees", directional(0, -1, 1), 0, false, 1, false, 0xFFB45A2D},
        // Corners at (+-1, +-1, 0), light at (0, 0, -2): d^2 = 6, N.L = 2/sqrt(6),
        // attenuation 1/(1 + 0.5 x 6) = 1/4: factor 0.2041 -> 52.0, 26.0, 13.0
        {"point light with attenuation", point(3), 0, false, 1, false, 0xFF341A0D},
        {"point light out of range, ambient only", point(2), 0xFF404040, false, 1, false, 0xFF404040},
        // Corners lie 35.3 degrees off the axis (cos 0.8165), between the
        // inner half-angle 30 (cos 0.8660) and outer 45 (cos 0.7071):
        // spot (0.8165 - 0.7071) / (0.8660 - 0.7071) = 0.6883, times the
        // point case's 0.2041: 0.1405 -> 35.8, 17.9, 9.0
        {"spot light between its cones", spot(pi / 3, pi / 2), 0, false, 1, false, 0xFF241209},
        {"spot light outside its outer cone", spot(pi / 6, pi / 3), 0, false, 1, false, 0xFF000000},
        {"vertex colour as diffuse source", directional(0, 0, 1), 0, true, 1, false, 0xFF00FF00},
        // Scaling the world by 2 halves the carried normal: N.L = 0.5.
        {"scaled normal", directional(0, 0, 1), 0, false, 2, false, 0xFF804020},
        {"scaled normal renormalised", directional(0, 0, 1), 0, false, 2, true, 0xFFFF8040},
    };
    for (const Case& c : cases) {
        Canvas cv;
        // No row expects this colour, so a quad that failed to draw cannot pass, not even in the
        // row that expects black.
        cv.Fill(0xFF123456);
        cv.dev->SetVertexShader(kLitFvf);
        cv.dev->SetRenderState(D3DRS_LIGHTING, 1);
        cv.dev->SetRenderState(D3DRS_AMBIENT, c.ambient);
        // The vertex colour stands in for the material only with both this switch and the source
        // below set. The vertices are green, unlike the material, so the result shows which one
        // was used.
        cv.dev->SetRenderState(D3DRS_COLORVERTEX, c.vertexColour);
        cv.dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, c.vertexColour ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
        cv.dev->SetRenderState(D3DRS_NORMALIZENORMALS, c.normalise);
        D3DMATERIAL8 mat{};
        mat.Diffuse = {1, 0.5f, 0.25f, 1};
        mat.Ambient = {1, 1, 1, 1};
        cv.dev->SetMaterial(&mat);
        cv.dev->SetLight(0, &c.light);
        cv.dev->LightEnable(0, 1);
        D3DMATRIX world{};
        world.m[0][0] = world.m[1][1] = world.m[2][2] = c.worldScale, world.m[3][3] = 1;
        cv.dev->SetTransform(D3DTS_WORLD, &world);
        // The quad shrinks by as much as the world grows, so its corners stay at +-1 and only the
        // normals feel the scale.
        float e = 1.0f / c.worldScale;
        // Light is worked out at the corners and interpolated. The four corners are equally far
        // from the light, so the whole quad takes one colour; light worked out at the centre would
        // instead give the point row 1 / (1 + 0.5 x 4) = 1/3 where 0.2041 is expected.
        LitVertex v[4] = {{-e, e, 0, 0, 0, -1, 0xFF00FF00, 0, 0},
                          {e, e, 0, 0, 0, -1, 0xFF00FF00, 0, 0},
                          {-e, -e, 0, 0, 0, -1, 0xFF00FF00, 0, 0},
                          {e, -e, 0, 0, 0, -1, 0xFF00FF00, 0, 0}};
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
        EXPECT_EQ(Hex(cv.Pixel(4, 4)), Hex(c.expected)) << c.what;
    }
}

// With no ambient and its only light left disabled the triangle must come out black, not in its
// vertex colour; switching lighting off must then bring that colour back.
TEST(Lighting, DisabledLightsAndLightingOff)
{
    Canvas cv;
    cv.dev->SetVertexShader(kLitFvf);
    cv.dev->SetRenderState(D3DRS_LIGHTING, 1);
    cv.dev->SetRenderState(D3DRS_AMBIENT, 0);
    D3DMATERIAL8 mat{};
    mat.Diffuse = {1, 1, 1, 1};
    cv.dev->SetMaterial(&mat);
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 1};
    l.Direction = {0, 0, 1};
    cv.dev->SetLight(0, &l); // set but not enabled: no light
    // The background is neither black nor green, so the black read below comes from an unlit
    // triangle and not from a missing one.
    cv.Fill(0xFF123456);
    // One oversized triangle covers the whole view: its long edge runs from (3, 1) to (-1, -3) and
    // just reaches the corner (1, -1).
    LitVertex v[3] = {{-1, 1, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0},
                      {3, 1, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0},
                      {-1, -3, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0}};
    cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex));
    EXPECT_EQ(Hex(cv.Pixel(2, 2)), Hex(0xFF000000));
    // Lighting off uses the vertex colour as it is.
    cv.dev->SetRenderState(D3DRS_LIGHTING, 0);
    cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex));
    EXPECT_EQ(Hex(cv.Pixel(2, 2)), Hex(0xFF00FF00));
}

// Specular light: the camera sits at (0, 0, -0.5) looking along +z at the
// quad (+-1, +-1, 0) whose normal (0, 0, -1) faces it.  Material specular
// (1, 0.5, 0.2), light specular white; the specular colour is added to the
// lit diffuse colour after texturing, saturating.
TEST(Lighting, SpecularHighlightAndViewer)
{
    struct Case {
        const char* what;
        D3DVECTOR direction; // directional light
        bool enable, localViewer;
        float power;
        D3DCOLORVALUE diffuse; // material diffuse
        DWORD specularSource;
        uint32_t expected;
    };
    // Black removes the diffuse part, so those rows show the highlight by itself. Grey has a
    // different value in each channel, so that adding the highlight saturates red but not green or
    // blue.
    const D3DCOLORVALUE black{0, 0, 0, 1}, grey{0.6f, 0.25f, 0.4f, 1};
    const Case cases[] = {
        // Viewer at infinity along -z, light head-on: H = N, N.H = 1.
        {"head-on, viewer at infinity", {0, 0, 1}, true, false, 8, black, D3DMCS_MATERIAL, 0xFFFF8033},
        // Light from 45 degrees: H half-way, N.H = cos 22.5 = 0.92388,
        // to the 4th: 0.72855 -> 185.8, 92.9, 37.2.
        {"light at 45 degrees, power 4", {0, -1, 1}, true, false, 4, black, D3DMCS_MATERIAL, 0xFFBA5D25},
        // Local viewer: from a corner the eye lies along (-+2/3, -+2/3, -1/3);
        // H ~ (-+2/3, -+2/3, -4/3), N.H = 0.81650, squared 2/3 at every corner:
        // 170, 85, 34.
        {"local viewer, power 2", {0, 0, 1}, true, true, 2, black, D3DMCS_MATERIAL, 0xFFAA5522},
        // Light behind the surface: no diffuse, no highlight.
        {"light behind", {0, 0, -1}, true, false, 8, black, D3DMCS_MATERIAL, 0xFF000000},
        // Diffuse (0.6, 0.25, 0.4) alone, then with the highlight added:
        // 1.6 -> 1, 0.75 -> 191, 0.6 -> 153.
        {"specular off", {0, 0, 1}, false, false, 8, grey, D3DMCS_MATERIAL, 0xFF994066},
        {"added to diffuse, saturating", {0, 0, 1}, true, false, 8, grey, D3DMCS_MATERIAL, 0xFFFFBF99},
        // The vertex colour (green) as the specular source.
        {"vertex colour as specular source", {0, 0, 1}, true, false, 8, black, D3DMCS_COLOR1, 0xFF00FF00},
    };
    for (const Case& c : cases) {
        Canvas cv;
        cv.Fill(0xFF123456);
        cv.dev->SetVertexShader(kLitFvf);
        cv.dev->SetRenderState(D3DRS_LIGHTING, 1);
        cv.dev->SetRenderState(D3DRS_AMBIENT, 0);
        cv.dev->SetRenderState(D3DRS_SPECULARENABLE, c.enable);
        cv.dev->SetRenderState(D3DRS_LOCALVIEWER, c.localViewer);
        // Vertex colours are allowed in each row so that the specular source has an effect. The
        // diffuse source is then fixed to the material, or the green vertices could supply the
        // diffuse colour as well.
        cv.dev->SetRenderState(D3DRS_COLORVERTEX, 1);
        cv.dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
        cv.dev->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, c.specularSource);
        D3DMATERIAL8 mat{};
        mat.Diffuse = c.diffuse;
        mat.Specular = {1, 0.5f, 0.2f, 1};
        mat.Power = c.power;
        cv.dev->SetMaterial(&mat);
        D3DLIGHT8 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1, 1, 1, 1};
        l.Specular = {1, 1, 1, 1};
        l.Direction = c.direction;
        cv.dev->SetLight(0, &l);
        cv.dev->LightEnable(0, 1);
        D3DMATRIX view{};
        view.m[0][0] = view.m[1][1] = view.m[2][2] = view.m[3][3] = 1;
        // The translation sits in the fourth row, as vectors multiply from the left. It also moves
        // the quad from z = 0 to camera depth 0.5, inside the clip range.
        view.m[3][2] = 0.5f; // camera at z = -0.5
        cv.dev->SetTransform(D3DTS_VIEW, &view);
        // The corners are symmetric about the view axis, so N.H is the same at all four and the
        // interpolated highlight is even over the quad, also with the local viewer.
        LitVertex v[4] = {{-1, 1, 0, 0, 0, -1, 0xFF00FF00, 0, 0},
                          {1, 1, 0, 0, 0, -1, 0xFF00FF00, 0, 0},
                          {-1, -1, 0, 0, 0, -1, 0xFF00FF00, 0, 0},
                          {1, -1, 0, 0, 0, -1, 0xFF00FF00, 0, 0}};
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
        EXPECT_EQ(Hex(cv.Pixel(4, 4)), Hex(c.expected)) << c.what;
    }
}

// Pre-transformed vertices bring their own specular colour; it is added
// only while specular is enabled (its alpha stays the fog factor).
TEST(Lighting, PretransformedSpecularColour)
{
    // The members follow the order the vertex format set below lays down: position with rhw,
    // diffuse, specular. The size of this struct is passed as the stride.
    struct V {
        float x, y, z, rhw;
        DWORD diffuse, specular;
    };
    // The long edge lies along x + y = 19, beyond the corner (8, 8), so the triangle covers the 8
    // by 8 area drawn on in the other tests.
    const V tri[3] = {{-1, -1, 0.5f, 1, 0xFF404040, 0xFF302010},
                      {20, -1, 0.5f, 1, 0xFF404040, 0xFF302010},
                      {-1, 20, 0.5f, 1, 0xFF404040, 0xFF302010}};
    for (bool enable : {false, true}) {
        Canvas cv;
        cv.dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
        cv.dev->SetRenderState(D3DRS_SPECULARENABLE, enable);
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
        // With specular on the channels add without saturating: 40 + 30 = 70, 40 + 20 = 60, 40 +
        // 10 = 50. With it off the diffuse colour comes through unchanged.
        EXPECT_EQ(Hex(cv.Pixel(2, 2)), Hex(enable ? 0xFF706050 : 0xFF404040));
    }
}

} // namespace
