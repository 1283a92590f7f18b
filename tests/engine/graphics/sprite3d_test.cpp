// Camera-facing sprites: loading and sharing by name, the blend presets of
// the load modes, the per-frame batches and their limits, and quads drawn
// through an engine sub-camera on the software device.
#include "engine/graphics/sprite3d.h"

#include "engine/core/list.h"
#include "tests/engine/graphics/effects_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace effects;

class Sprite3dTest : public EffectsTest {};

// Loading a listed name gives a second record holding one more reference to
// the same texture; releasing both gives the texture back.
TEST_F(Sprite3dTest, LoadingANameTwiceGivesTwoRecordsSharingOneTexture)
{
    WriteFlat("spark.png", kRed);
    Sprite3d* first = Sprite3d_LoadSprite("spark", nullptr, 2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->texture->refCount, 1);
    EXPECT_EQ(first->width, 8.0f);
    EXPECT_EQ(first->height, 8.0f);
    EXPECT_EQ(first->rowHeight, 1.0f);
    EXPECT_EQ(first->frameCount, 1);
    EXPECT_EQ(first->cullMode, grCULLMODECULLFRONT);

    Sprite3d* second = Sprite3d_LoadSprite("SPARK", nullptr, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->texture, first->texture);
    EXPECT_EQ(first->texture->refCount, 2);
    EXPECT_EQ(second->srcBlend, grBLENDSRCALPHA) << "a copy keeps the listed record's settings";
    EXPECT_EQ(List_GetCount(Sprite3d_GetPool()), 2u);

    GrTexture* texture = first->texture;
    Sprite3d_Release(&first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(texture->refCount, 1);
    Sprite3d_Release(&second);
    EXPECT_EQ(List_GetCount(Sprite3d_GetPool()), 0u);
    Sprite3d_Release(&second); // a cleared handle is ignored
    Sprite3d_Release(nullptr);
}

TEST_F(Sprite3dTest, LoadModesSelectTheirBlendPresets)
{
    struct Case {
        int32_t mode;
        uint16_t src, dest, zWrite, zTest;
    };
    const Case cases[] = {
        {0, grBLENDONE, grBLENDONE, 0, 1},
        {1, grBLENDZERO, grBLENDINVSRCCOLOR, 0, 1},
        {2, grBLENDSRCALPHA, grBLENDINVSRCALPHA, 0, 1},
        {3, grBLENDONE, grBLENDONE, 0, 0},
        {4, grBLENDONE, grBLENDZERO, 1, 1},
        {5, grBLENDSRCALPHA, grBLENDINVSRCALPHA, 1, 1},
        {6, grBLENDSRCALPHA, grBLENDINVSRCALPHA, 1, 0},
        {7, grBLENDONE, grBLENDZERO, 1, 1},
        {-1, grBLENDONE, grBLENDZERO, 1, 1},
    };
    WriteFlat("flat.png", kWhite);
    for (const Case& c : cases) {
        Sprite3d* sprite = Sprite3d_LoadSprite("flat", nullptr, c.mode);
        ASSERT_NE(sprite, nullptr) << c.mode;
        const uint16_t got[4] = {sprite->srcBlend, sprite->destBlend, sprite->zWrite, sprite->zTest};
        const uint16_t want[4] = {c.src, c.dest, c.zWrite, c.zTest};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << "mode " << c.mode << " setting " << i;
        Sprite3d_Release(&sprite);
    }
}

TEST_F(Sprite3dTest, AMissingTextureGivesNullAndTheErrorText)
{
    EXPECT_STREQ(Sprite3d_GetLastError(), "");
    EXPECT_EQ(Sprite3d_LoadSprite("nothere", nullptr, 0), nullptr);
    EXPECT_STREQ(Sprite3d_GetLastError(), "Sprite3d_LoadSprite - nothere");
    EXPECT_EQ(Sprite3d_LoadSprite(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(List_GetCount(Sprite3d_GetPool()), 0u);
}

// Ten batches at most: quads of an eleventh distinct texture in one frame are
// dropped until the frame is reset; 800 quads at most per frame.
TEST_F(Sprite3dTest, BatchesAndQuadsAreLimitedPerFrame)
{
    Sprite3d* sprites[11] = {};
    for (int i = 0; i < 11; ++i) {
        sprites[i] = FlatSprite("t" + std::to_string(i), kRed);
        ASSERT_NE(sprites[i], nullptr);
    }
    const GrV3d centre = {0, 0, 5}, normal = {0, 0, -1};
    for (int i = 0; i < 11; ++i) Sprite3d_AddQuad(sub_, sprites[i], &centre, kOpaqueWhite, &normal, 0, {1, 1}, 0);
    EXPECT_EQ(Sprite3d_GetBatchCount(), 10u);
    EXPECT_EQ(Sprite3d_GetFrameQuadCount(), 10u) << "the eleventh texture's quad is dropped";
    Sprite3d_AddQuad(sub_, sprites[0], &centre, kOpaqueWhite, &normal, 0, {1, 1}, 0);
    EXPECT_EQ(Sprite3d_GetBatchCount(), 10u) << "a known texture joins its batch";
    EXPECT_EQ(Sprite3d_GetFrameQuadCount(), 11u);
    Sprite3d_AddQuad(nullptr, sprites[0], &centre, kOpaqueWhite, &normal, 0, {1, 1}, 0);
    EXPECT_EQ(Sprite3d_GetFrameQuadCount(), 11u) << "another camera needs a batch of its own";

    Sprite3d_ResetFrame();
    EXPECT_EQ(Sprite3d_GetBatchCount(), 0u);
    for (int i = 0; i < 801; ++i) Sprite3d_AddQuad(sub_, sprites[10], &centre, kOpaqueWhite, &normal, 0, {1, 1}, 0);
    EXPECT_EQ(Sprite3d_GetFrameQuadCount(), 800u);
    Sprite3d_ResetFrame();
    for (Sprite3d*& sprite : sprites) Sprite3d_Release(&sprite);
}

// Quads facing the camera along their normal: an additive one (mode 0) over
// an opaque one adds its colour; a quad seen from behind is culled; a quad
// of another camera is not drawn, one of no camera is drawn by every camera;
// the draw empties the camera's own batches.
TEST_F(Sprite3dTest, QuadsAreDrawnFacingAlongTheirNormal)
{
    Sprite3d* red = FlatSprite("red", kRed);
    Sprite3d* blue = FlatSprite("blue", kBlue, 0);
    Sprite3d* green = FlatSprite("green", kGreen);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    ASSERT_NE(green, nullptr);
    SubCamera* other = Camera_CreateSub(0, 0, kWidth, kHeight, 0.5f, 50.0f);
    ASSERT_NE(other, nullptr);
    other->clearColour = {0, 0, 0, 255};
    Camera_SetFog(other, 2, 0xFFFFFFu, 5.0f, 0.0f);
    const GrV3d towards = {0, 0, -1}, away = {0, 0, 1};
    const GrV3d left = {-1, 0, 5}, right = {1, 0, 5}, top = {0, 1.2f, 5}, bottom = {0, -1.2f, 5};
    Sprite3d_AddQuad(sub_, red, &left, kOpaqueWhite, &towards, 0, {1.5f, 1}, 0);
    Sprite3d_AddQuad(sub_, blue, &left, kOpaqueWhite, &towards, 45.0f, {0.5f, 0.5f}, 0);
    Sprite3d_AddQuad(sub_, green, &right, kOpaqueWhite, &away, 0, {1, 1}, 0);
    Sprite3d_AddQuad(other, green, &top, kOpaqueWhite, &towards, 0, {1, 1}, 0);
    Sprite3d_AddQuad(nullptr, green, &bottom, kOpaqueWhite, &towards, 0, {1, 1}, 0);
    std::vector<uint32_t> frame = Render();
    ExpectPixels(frame, {
                            {ScreenX(-1, 5), ScreenY(0, 5), 0xFFFF00FFu, "blue added over red"},
                            {ScreenX(-1.6f, 5), ScreenY(0, 5), kRed, "the red quad's wide side"},
                            {ScreenX(-1, 5), ScreenY(0.45f, 5), kRed, "the red quad above the blue one"},
                            {ScreenX(1, 5), ScreenY(0, 5), kBlack, "the quad seen from behind"},
                            {ScreenX(0, 5), ScreenY(1.2f, 5), kBlack, "the quad of another camera"},
                            {ScreenX(0, 5), ScreenY(-1.2f, 5), kGreen, "the quad of every camera"},
                        });
    frame = Render();
    EXPECT_EQ(Pixel(frame, ScreenX(-1, 5), ScreenY(0, 5)), kBlack) << "the draw emptied the batch";
    EXPECT_EQ(Pixel(frame, ScreenX(0, 5), ScreenY(-1.2f, 5)), kGreen) << "kept for the frame's other cameras";
    frame = Render(other);
    EXPECT_EQ(Pixel(frame, ScreenX(0, 5), ScreenY(1.2f, 5)), kGreen) << "the other camera's own quad";
    EXPECT_EQ(Pixel(frame, ScreenX(0, 5), ScreenY(-1.2f, 5)), kGreen) << "and the quad of every camera";
    Sprite3d_ResetFrame();
    frame = Render();
    EXPECT_EQ(Pixel(frame, ScreenX(0, 5), ScreenY(-1.2f, 5)), kBlack) << "the reset empties every batch";
    Camera_DestroySub(&other);
    Sprite3d_Release(&red);
    Sprite3d_Release(&blue);
    Sprite3d_Release(&green);
}

// The batches hold the raster, which lives as long as its texture: the
// release of one of two records sharing a texture keeps the frame's quads,
// the release of the last takes them along before the texture goes. The
// release hook hears of every record freed, by a release or the shutdown.
const Sprite3d* g_released[4];
int g_releases = 0;
void NoteRelease(const Sprite3d* sprite)
{
    if (g_releases < 4) g_released[g_releases] = sprite;
    ++g_releases;
}

TEST_F(Sprite3dTest, QuadsOfATextureGoWithItsLastRecord)
{
    g_releases = 0;
    Sprite3d_SetReleaseHook(NoteRelease);
    Sprite3d* red = FlatSprite("red", kRed);
    Sprite3d* copy = Sprite3d_LoadSprite("red", nullptr, 4);
    Sprite3d* green = FlatSprite("green", kGreen);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(green, nullptr);
    const Sprite3d* first = red;
    const Sprite3d* second = copy;
    const GrV3d left = {-1, 0, 5}, right = {1, 0, 5}, normal = {0, 0, -1};
    Sprite3d_AddQuad(nullptr, red, &left, kOpaqueWhite, &normal, 0, {1, 1}, 0);
    Sprite3d_AddQuad(nullptr, green, &right, kOpaqueWhite, &normal, 0, {1, 1}, 0);
    Sprite3d_Release(&red);
    ASSERT_EQ(g_releases, 1);
    EXPECT_EQ(g_released[0], first);
    std::vector<uint32_t> frame = Render();
    EXPECT_EQ(Pixel(frame, ScreenX(-1, 5), ScreenY(0, 5)), kRed) << "the copy keeps the texture";
    Sprite3d_Release(&copy);
    ASSERT_EQ(g_releases, 2);
    EXPECT_EQ(g_released[1], second);
    frame = Render();
    EXPECT_EQ(Pixel(frame, ScreenX(-1, 5), ScreenY(0, 5)), kBlack) << "the texture went with the last record";
    EXPECT_EQ(Pixel(frame, ScreenX(1, 5), ScreenY(0, 5)), kGreen);
    // A new texture takes its batch slot's place as any other would.
    Sprite3d* blue = FlatSprite("blue", kBlue);
    ASSERT_NE(blue, nullptr);
    Sprite3d_AddQuad(nullptr, blue, &left, kOpaqueWhite, &normal, 0, {1, 1}, 0);
    frame = Render();
    EXPECT_EQ(Pixel(frame, ScreenX(-1, 5), ScreenY(0, 5)), kBlue);
    Sprite3d_ResetFrame();
    Sprite3d_Release(&green);
    EXPECT_EQ(g_releases, 3);
    Sprite3d_Shutdown(); // blue is released here
    EXPECT_EQ(g_releases, 4);
    Sprite3d_SetReleaseHook(nullptr);
    Sprite3d_Init();
}

// Frames pick rows of the texture: a texture red above and green below with
// two rows draws green for frame 1 and red for frame 2 (past the last row).
TEST_F(Sprite3dTest, FramesPickTextureRows)
{
    WriteImage("rows.png", 8, 16, [](int, int y) { return y < 8 ? kRed : kGreen; });
    Sprite3d* rows = Sprite3d_LoadSprite("rows", nullptr, 4);
    ASSERT_NE(rows, nullptr);
    rows->rowHeight = 0.5f;
    rows->frameCount = 2;
    const GrV3d normal = {0, 0, -1}, left = {-1, 0, 5}, right = {1, 0, 5};
    Sprite3d_AddQuad(sub_, rows, &left, kOpaqueWhite, &normal, 0, {1, 1}, 1);
    Sprite3d_AddQuad(sub_, rows, &right, kOpaqueWhite, &normal, 0, {1, 1}, 2);
    const std::vector<uint32_t> frame = Render();
    ExpectPixels(frame, {
                            {ScreenX(-1, 5), ScreenY(0, 5), kGreen, "frame 1: the second row"},
                            {ScreenX(1, 5), ScreenY(0, 5), kRed, "frame 2 of 2: the first row"},
                        });
    Sprite3d_Release(&rows);
}

// Fog tints only quads that replace what is behind them (destination blend
// zero): in dense white fog an opaque red quad turns white, a blended one
// stays red.
TEST_F(Sprite3dTest, OnlyQuadsWithADestinationBlendOfZeroTakeFog)
{
    Sprite3d* opaque = FlatSprite("opaque", kRed, 4);
    Sprite3d* blended = FlatSprite("blended", kRed, 5);
    ASSERT_NE(opaque, nullptr);
    ASSERT_NE(blended, nullptr);
    Camera_SetFog(sub_, 2, 0xFFFFFFu, 5.0f, 4.0f); // exp(-4 x 5): all fog
    const GrV3d normal = {0, 0, -1}, left = {-1, 0, 5}, right = {1, 0, 5};
    Sprite3d_AddQuad(sub_, opaque, &left, kOpaqueWhite, &normal, 0, {1, 1}, 0);
    Sprite3d_AddQuad(sub_, blended, &right, kOpaqueWhite, &normal, 0, {1, 1}, 0);
    const std::vector<uint32_t> frame = Render();
    ExpectPixels(frame, {
                            {ScreenX(-1, 5), ScreenY(0, 5), kWhite, "the opaque quad in fog"},
                            {ScreenX(1, 5), ScreenY(0, 5), kRed, "the blended quad"},
                        });
    Sprite3d_Release(&opaque);
    Sprite3d_Release(&blended);
}

} // namespace
