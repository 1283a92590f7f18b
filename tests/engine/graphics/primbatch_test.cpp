// The primitive batcher: its entry table (capacity, wrapping, marks, frame
// rows, keys) and quads of every kind rendered through an engine sub-camera
// on the software device and read back from the presented frame.
#include "engine/graphics/primbatch.h"

#include "tests/engine/graphics/effects_fixture.h"
#include "tests/render/d3d8/recording_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

using namespace effects;

// Draw calls the device received (the driver may send a one-quad run
// without its indices).
size_t Draws(RecordingDevice* recorder)
{
    size_t draws = 0;
    for (const char* kind : {"draw", "drawup", "drawindexed", "drawindexedup"}) draws += recorder->Calls(kind).size();
    return draws;
}

class PrimBatchTest : public EffectsTest {};

TEST_F(PrimBatchTest, TheSpriteModuleCreatesAnEnabledBatcherOf800Entries)
{
    EXPECT_EQ(PrimBatch_GetCapacity(), 800u);
    EXPECT_EQ(PrimBatch_GetUsed(), 0u);
    Sprite3d_Shutdown();
    EXPECT_EQ(PrimBatch_GetCapacity(), 0u);
    EXPECT_EQ(PrimBatch_AddQuad(nullptr, nullptr, nullptr, kOpaqueWhite, 0, {1, 1}, 0), nullptr);
    EXPECT_EQ(PrimBatch_Create(0), 0);
    EXPECT_EQ(PrimBatch_Create(16385), 0) << "vertex indices would pass 16 bits";
    EXPECT_EQ(PrimBatch_Create(16384), 1);
    PrimBatch_Destroy();
}

// With 800 entries the 801st quad of a frame is dropped; with wrapping on it
// replaces the first entry of the round, the next the second. A drop clears
// the wrap flag; a marked add takes it with the mark.
TEST_F(PrimBatchTest, AFullBatcherDropsOrWrapsRoundRobin)
{
    Sprite3d* red = FlatSprite("red", kRed);
    ASSERT_NE(red, nullptr);
    const GrV3d centre = {0, 0, 5};
    for (uint32_t i = 0; i < 800; ++i)
        ASSERT_EQ(PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0), PrimBatch_GetEntry(i)) << i;
    EXPECT_EQ(PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0), nullptr) << "801st dropped";
    EXPECT_EQ(PrimBatch_GetUsed(), 800u);

    PrimBatch_SetWrap(1);
    EXPECT_EQ(PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0), PrimBatch_GetEntry(0));
    EXPECT_EQ(PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0), PrimBatch_GetEntry(1));
    PrimBatch_SetMarkNext(1);
    PrimEntry* marked = PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0);
    ASSERT_EQ(marked, PrimBatch_GetEntry(2));
    EXPECT_EQ(marked->flags & kPrimFlagMarked, kPrimFlagMarked);
    EXPECT_EQ(PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0), nullptr)
        << "the mark took the wrap flag with it";
    EXPECT_EQ(PrimBatch_GetUsed(), 800u);

    PrimBatch_Reset();
    EXPECT_EQ(PrimBatch_GetUsed(), 0u);
    PrimEntry* first = PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0);
    ASSERT_EQ(first, PrimBatch_GetEntry(0));
    EXPECT_EQ(first->flags, 0u) << "a reused slot loses the old mark";
    Sprite3d_Release(&red);
}

// Entry k indexes its own four vertices; colours are packed ARGB.
TEST_F(PrimBatchTest, EntriesIndexTheirOwnVerticesWithPackedColours)
{
    Sprite3d* red = FlatSprite("red", kRed);
    ASSERT_NE(red, nullptr);
    const GrV3d centre = {0, 0, 5};
    PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0);
    PrimEntry* entry = PrimBatch_AddQuad(nullptr, red, &centre, GrRGBA{0x12, 0x34, 0x56, 0x78}, 0, {1, 1}, 0);
    ASSERT_EQ(entry, PrimBatch_GetEntry(1));
    const uint16_t expected[6] = {4, 5, 6, 5, 7, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(entry->indices[i], expected[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(entry->vertices[i].color, 0x78123456u) << i;
    EXPECT_EQ(entry->kind, kPrimKindFacing);
    EXPECT_EQ(entry->camera, nullptr);
    Sprite3d_Release(&red);
}

// Frame f picks texture row f: v = (corner v + f) x row height; a frame
// equal to or past the frame count, or negative, is row 0.
TEST_F(PrimBatchTest, FramesSelectTextureRowsInsideTheFrameCount)
{
    Sprite3d* strip = FlatSprite("rows", kRed);
    ASSERT_NE(strip, nullptr);
    strip->rowHeight = 0.25f;
    strip->frameCount = 4;
    const GrV3d centre = {0, 0, 5};
    struct Case {
        int32_t frame;
        float top, bottom;
    };
    const Case cases[] = {{0, 0.0f, 0.25f}, {3, 0.75f, 1.0f}, {4, 0.0f, 0.25f}, {-1, 0.0f, 0.25f}, {1000, 0.0f, 0.25f}};
    for (const Case& c : cases) {
        PrimEntry* entry = PrimBatch_AddQuad(nullptr, strip, &centre, kOpaqueWhite, 0, {1, 1}, c.frame);
        ASSERT_NE(entry, nullptr);
        const GrIm3DVertex* v = entry->vertices;
        EXPECT_FLOAT_EQ(v[0].v, c.top) << "frame " << c.frame;
        EXPECT_FLOAT_EQ(v[3].v, c.bottom) << "frame " << c.frame;
        EXPECT_EQ(v[0].u, 0.0f);
        EXPECT_EQ(v[3].u, 1.0f);
    }
    Sprite3d_Release(&strip);
}

// Four quads in a row at depth 5, red and green textures alternately: two
// indexed draws, each quad in its own colour where the projection puts it.
TEST_F(PrimBatchTest, QuadsOfTwoTexturesAddedAlternatelyDrawInTwoCalls)
{
    Sprite3d* red = FlatSprite("red", kRed);
    Sprite3d* green = FlatSprite("green", kGreen);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    const float xs[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
    for (int i = 0; i < 4; ++i) {
        const GrV3d centre = {xs[i], 0, 5};
        ASSERT_NE(PrimBatch_AddQuad(nullptr, i % 2 ? green : red, &centre, kOpaqueWhite, 0, {0.8f, 0.8f}, 0), nullptr);
    }
    RecordingDevice* recorder = Record();
    const std::vector<uint32_t> frame = Render();
    EXPECT_EQ(Draws(recorder), 2u);
    ExpectPixels(frame, {
                            {ScreenX(-1.5f, 5), ScreenY(0, 5), kRed, "first quad"},
                            {ScreenX(-0.5f, 5), ScreenY(0, 5), kGreen, "second quad"},
                            {ScreenX(0.5f, 5), ScreenY(0, 5), kRed, "third quad"},
                            {ScreenX(1.5f, 5), ScreenY(0, 5), kGreen, "fourth quad"},
                            {ScreenX(1.2f, 5), ScreenY(0.3f, 5), kGreen, "inside a corner of the fourth"},
                            {ScreenX(0, 5), ScreenY(0, 5), kBlack, "the gap between the second and third"},
                            {ScreenX(1.5f, 5), ScreenY(0.5f, 5), kBlack, "above the fourth"},
                        });
    EXPECT_EQ(PrimBatch_GetUsed(), 4u) << "entries stay for the other cameras of the frame";
    Sprite3d_Release(&red);
    Sprite3d_Release(&green);
}

// Quads wholly beside the view or behind the camera never reach the device
// (the red ones: no draw of their texture), while a quad across the view's
// edge still does and shows its inner half.  At depth 5 the view reaches
// about 1.82 to either side.
TEST_F(PrimBatchTest, QuadsOutsideTheViewAreNotHandedToTheDevice)
{
    Sprite3d* red = FlatSprite("red", kRed);
    Sprite3d* green = FlatSprite("green", kGreen);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    const GrV3d outside[] = {{6, 0, 5}, {-6, 0, 5}, {0, 5, 5}, {0, -5, 5}, {0, 0, -5}};
    for (const GrV3d& centre : outside)
        ASSERT_NE(PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {0.8f, 0.8f}, 0), nullptr);
    const GrV3d across = {1.82f, 0, 5};
    ASSERT_NE(PrimBatch_AddQuad(nullptr, green, &across, kOpaqueWhite, 0, {0.8f, 0.8f}, 0), nullptr);
    RecordingDevice* recorder = Record();
    const std::vector<uint32_t> frame = Render();
    EXPECT_EQ(Draws(recorder), 1u) << "only the quad across the edge is drawn";
    ExpectPixels(frame, {
                            {ScreenX(1.6f, 5), ScreenY(0, 5), kGreen, "the inner half of the quad across the edge"},
                            {ScreenX(1.3f, 5), ScreenY(0, 5), kBlack, "left of it"},
                        });
    EXPECT_EQ(PrimBatch_GetUsed(), 6u) << "the entries stay for the other cameras";
    Sprite3d_Release(&red);
    Sprite3d_Release(&green);
}

// Keys are hashes: entries whose keys are equal are still drawn each with its
// own texture, and one texture's entries are drawn together.
TEST_F(PrimBatchTest, EqualKeysOfDifferentTexturesKeepTheirTextures)
{
    Sprite3d* red = FlatSprite("red", kRed);
    Sprite3d* green = FlatSprite("green", kGreen);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    const float xs[3] = {-1.0f, 0.0f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        const GrV3d centre = {xs[i], 0, 5};
        PrimEntry* entry = PrimBatch_AddQuad(nullptr, i == 1 ? green : red, &centre, kOpaqueWhite, 0, {0.8f, 0.8f}, 0);
        ASSERT_NE(entry, nullptr);
        entry->key = 0x1234u;
    }
    RecordingDevice* recorder = Record();
    const std::vector<uint32_t> frame = Render();
    EXPECT_EQ(Draws(recorder), 2u);
    ExpectPixels(frame, {
                            {ScreenX(-1, 5), ScreenY(0, 5), kRed, "left quad"},
                            {ScreenX(0, 5), ScreenY(0, 5), kGreen, "middle quad"},
                            {ScreenX(1, 5), ScreenY(0, 5), kRed, "right quad"},
                        });
    Sprite3d_Release(&red);
    Sprite3d_Release(&green);
}

// A key follows what makes it each time it is asked for, however often the
// same sprite was added before: a setting changed on the sprite, another
// camera, or the setting restored give the key the text would give.
TEST_F(PrimBatchTest, KeysFollowTheSpritesSettingsAndCameraFromAddToAdd)
{
    Sprite3d* red = FlatSprite("red", kRed);
    ASSERT_NE(red, nullptr);
    SubCamera* other = Camera_CreateSub(0, 0, kWidth, kHeight, 0.5f, 50.0f);
    ASSERT_NE(other, nullptr);
    const GrV3d centre = {0, 0, 5};
    auto keyOf = [&](SubCamera* camera) {
        PrimEntry* entry = PrimBatch_AddQuad(camera, red, &centre, kOpaqueWhite, 0, {0.8f, 0.8f}, 0);
        EXPECT_NE(entry, nullptr);
        return entry != nullptr ? entry->key : 0u;
    };
    const uint32_t first = keyOf(nullptr);
    EXPECT_EQ(keyOf(nullptr), first) << "the same sprite, settings and camera";
    const uint16_t blend = red->destBlend;
    red->destBlend = uint16_t(blend + 1);
    const uint32_t otherBlend = keyOf(nullptr);
    EXPECT_NE(otherBlend, first) << "another destination blend";
    red->destBlend = blend;
    EXPECT_EQ(keyOf(nullptr), first) << "the blend restored";
    EXPECT_NE(keyOf(other), first) << "a camera of its own";
    Camera_DestroySub(&other);
    Sprite3d_Release(&red);
}

// A replayed run draws its quads in the order it drew them the first time:
// an entry's key follows its texture's name, its settings and its camera,
// not where the texture's records happen to lie in memory.  Each round loads
// the same two textures anew (in turn in either order, after blocks that
// move the heap along) and draws one quad of each over the other.
TEST_F(PrimBatchTest, KeysAndOrderFollowNamesNotWhereRecordsLie)
{
    const GrV3d centre = {0, 0, 5};
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    std::vector<uint32_t> shown;
    for (int round = 0; round < 8; ++round) {
        std::vector<std::vector<char>> spacers;
        for (int k = 0; k <= round; ++k) spacers.emplace_back(size_t(48) << k);
        const bool redFirst = round % 2 == 0;
        Sprite3d* first = FlatSprite(redFirst ? "red" : "green", redFirst ? kRed : kGreen);
        spacers.emplace_back(size_t(96) << round);
        Sprite3d* second = FlatSprite(redFirst ? "green" : "red", redFirst ? kGreen : kRed);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        Sprite3d* red = redFirst ? first : second;
        Sprite3d* green = redFirst ? second : first;
        PrimEntry* r = PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0);
        PrimEntry* g = PrimBatch_AddQuad(nullptr, green, &centre, kOpaqueWhite, 0, {1, 1}, 0);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(g, nullptr);
        keys.emplace_back(r->key, g->key);
        shown.push_back(Pixel(Render(), ScreenX(0, 5), ScreenY(0, 5)));
        PrimBatch_Reset();
        Sprite3d_Release(&first);
        Sprite3d_Release(&second);
    }
    for (size_t i = 1; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i], keys[0]) << "round " << i;
        EXPECT_EQ(shown[i], shown[0]) << "round " << i;
    }
}

// A camera looking down +x from the origin sees a facing quad at (5, 0, 0)
// square on in the middle of the screen; a wide quad turned by 90 degrees
// is tall.
TEST_F(PrimBatchTest, FacingQuadsTurnTowardsTheFlushingCamera)
{
    Sprite3d* red = FlatSprite("red", kRed);
    ASSERT_NE(red, nullptr);
    Frame* scene = Frame_Create(nullptr);
    Frame* eye = Frame_Create(scene);
    const GrV3d at = {1, 0, 0}, up = {0, 1, 0};
    Frame_SetOrientation(eye, &at, &up);
    const GrV3d centre = {5, 0, 0};
    ASSERT_NE(PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 90.0f, {2.0f, 0.4f}, 0), nullptr);
    const std::vector<uint32_t> frame = Render(nullptr, scene, eye);
    ExpectPixels(frame, {
                            {320, 240, kRed, "centre"},
                            {320, ScreenY(0.8f, 5), kRed, "0.8 above the centre: the long side is upright"},
                            {320, ScreenY(-0.8f, 5), kRed, "0.8 below the centre"},
                            {ScreenX(0.5f, 5), 240, kBlack, "0.5 beside the centre: the short side is across"},
                            {ScreenX(-0.5f, 5), 240, kBlack, "0.5 to the other side"},
                        });
    Frame_Destroy(&eye);
    Frame_Destroy(&scene);
    Sprite3d_Release(&red);
}

// Oriented quads keep their corners: one facing the camera shows, the same
// quad facing away is culled by the texture's cull setting. A strip is a
// band from a to a + delta as wide as the size's height.
TEST_F(PrimBatchTest, OrientedQuadsAndStripsLieWhereTheyWereGiven)
{
    Sprite3d* red = FlatSprite("red", kRed);
    Sprite3d* green = FlatSprite("green", kGreen);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    const GrV3d towards = {0, 0, -1}, away = {0, 0, 1}, up = {0, 1, 0};
    const GrV3d left = {-1, 1, 5}, right = {1, 1, 5};
    const GrV3d start = {-1.5f, -1, 5}, delta = {3, 0, 0};
    ASSERT_NE(PrimBatch_AddOrientedQuad(nullptr, red, &left, &towards, &up, kOpaqueWhite, {1, 1}, 0), nullptr);
    PrimEntry* backwards = PrimBatch_AddOrientedQuad(nullptr, red, &right, &away, &up, kOpaqueWhite, {1, 1}, 0);
    ASSERT_NE(backwards, nullptr);
    EXPECT_EQ(backwards->kind, kPrimKindOriented);
    PrimEntry* band = PrimBatch_AddStrip(nullptr, green, &start, &delta, {1, 0.4f}, kOpaqueWhite, 0);
    ASSERT_NE(band, nullptr);
    EXPECT_FLOAT_EQ(band->centre.x, 0.0f);
    EXPECT_FLOAT_EQ(band->centre.y, -1.0f);
    const std::vector<uint32_t> frame = Render();
    ExpectPixels(frame, {
                            {ScreenX(-1, 5), ScreenY(1, 5), kRed, "the quad facing the camera"},
                            {ScreenX(-1.3f, 5), ScreenY(1.3f, 5), kRed, "inside its corner"},
                            {ScreenX(1, 5), ScreenY(1, 5), kBlack, "the quad facing away"},
                            {ScreenX(0, 5), ScreenY(-1, 5), kGreen, "the middle of the band"},
                            {ScreenX(-1.3f, 5), ScreenY(-0.85f, 5), kGreen, "inside the band near its start"},
                            {ScreenX(0, 5), ScreenY(-0.7f, 5), kBlack, "above the band"},
                            {ScreenX(1.8f, 5), ScreenY(-1, 5), kBlack, "past the band's end"},
                        });
    Sprite3d_Release(&red);
    Sprite3d_Release(&green);
}

// A disabled batcher draws nothing and keeps its entries until reset.
TEST_F(PrimBatchTest, ADisabledBatcherKeepsItsEntriesUntilReset)
{
    Sprite3d* red = FlatSprite("red", kRed);
    ASSERT_NE(red, nullptr);
    const GrV3d centre = {0, 0, 5};
    ASSERT_NE(PrimBatch_AddQuad(nullptr, red, &centre, kOpaqueWhite, 0, {1, 1}, 0), nullptr);
    PrimBatch_SetEnabled(0);
    EXPECT_EQ(Pixel(Render(), 320, 240), kBlack);
    EXPECT_EQ(PrimBatch_GetUsed(), 1u);
    PrimBatch_SetEnabled(1);
    EXPECT_EQ(Pixel(Render(), 320, 240), kRed);
    PrimBatch_Reset();
    EXPECT_EQ(Pixel(Render(), 320, 240), kBlack);
    Sprite3d_Release(&red);
}

// Entries of one camera are drawn only through that camera; entries of no
// camera through every one.
TEST_F(PrimBatchTest, EntriesOfACameraAreDrawnOnlyThroughIt)
{
    Sprite3d* red = FlatSprite("red", kRed);
    Sprite3d* green = FlatSprite("green", kGreen);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    SubCamera* other = Camera_CreateSub(0, 0, kWidth, kHeight, 0.5f, 50.0f);
    ASSERT_NE(other, nullptr);
    other->clearColour = {0, 0, 0, 255};
    const GrV3d mine = {-1, 0, 5}, everyone = {1, 0, 5};
    ASSERT_NE(PrimBatch_AddQuad(other, red, &mine, kOpaqueWhite, 0, {1, 1}, 0), nullptr);
    ASSERT_NE(PrimBatch_AddQuad(nullptr, green, &everyone, kOpaqueWhite, 0, {1, 1}, 0), nullptr);
    std::vector<uint32_t> frame = Render(sub_);
    EXPECT_EQ(Pixel(frame, ScreenX(-1, 5), 240), kBlack) << "the other camera's quad";
    EXPECT_EQ(Pixel(frame, ScreenX(1, 5), 240), kGreen);
    frame = Render(other);
    EXPECT_EQ(Pixel(frame, ScreenX(-1, 5), 240), kRed);
    EXPECT_EQ(Pixel(frame, ScreenX(1, 5), 240), kGreen);
    Camera_DestroySub(&other);
    Sprite3d_Release(&red);
    Sprite3d_Release(&green);
}

// A texture released after its quads were added and before the flush (a
// level's objects cleared in the frame's update, then the frame rendered):
// its entries are drawn by no camera and keep no pointer to it, while the
// other texture's are drawn as before, and the batcher sorts on with the
// dead entries among later adds.
TEST_F(PrimBatchTest, ATextureReleasedBeforeTheFlushIsNotDrawn)
{
    Sprite3d* red = FlatSprite("red", kRed);
    Sprite3d* green = FlatSprite("green", kGreen);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    const GrV3d left = {-1, 0, 5}, right = {1, 0, 5}, top = {0, 1.2f, 5};
    const GrV3d below = {-1, -1.2f, 5}, strip = {0, 0.6f, 0}, normal = {0, 0, -1}, up = {0, 1, 0};
    PrimEntry* facing = PrimBatch_AddQuad(nullptr, red, &left, kOpaqueWhite, 0, {1, 1}, 0);
    PrimEntry* oriented = PrimBatch_AddOrientedQuad(sub_, red, &top, &normal, &up, kOpaqueWhite, {1, 1}, 0);
    PrimEntry* band = PrimBatch_AddStrip(nullptr, red, &below, &strip, {1, 1}, kOpaqueWhite, 0);
    ASSERT_NE(PrimBatch_AddQuad(nullptr, green, &right, kOpaqueWhite, 0, {1, 1}, 0), nullptr);
    ASSERT_NE(facing, nullptr);
    ASSERT_NE(oriented, nullptr);
    ASSERT_NE(band, nullptr);
    Sprite3d_Release(&red);
    for (PrimEntry* entry : {facing, oriented, band}) {
        EXPECT_EQ(entry->key, kPrimDeadKey);
        EXPECT_EQ(entry->texture, nullptr);
    }
    // A later add makes the flush sort again, dead entries and all.
    ASSERT_NE(PrimBatch_AddQuad(nullptr, green, &top, kOpaqueWhite, 0, {1, 1}, 0), nullptr);
    RecordingDevice* recorder = Record();
    const std::vector<uint32_t> frame = Render();
    EXPECT_EQ(Draws(recorder), 1u) << "the green run alone";
    ExpectPixels(frame, {
                            {ScreenX(-1, 5), ScreenY(0, 5), kBlack, "the released texture's facing quad"},
                            {ScreenX(-1, 5), ScreenY(-0.9f, 5), kBlack, "its strip"},
                            {ScreenX(1, 5), ScreenY(0, 5), kGreen, "the other texture's quad"},
                            {ScreenX(0, 5), ScreenY(1.2f, 5), kGreen, "added after the release"},
                        });
    EXPECT_EQ(PrimBatch_GetUsed(), 5u);
    Sprite3d_Release(&green);
}

struct Kills {
    int calls;
    GrV3d centre;
    GrV3d at;
};

int32_t KillMarked(PrimEntry*, const GrV3d* centre, const GrMatrix* axes, void* data)
{
    auto* kills = static_cast<Kills*>(data);
    ++kills->calls;
    kills->centre = *centre;
    kills->at = axes->at;
    return 1;
}

// The entry callback sees only marked entries, with the camera's axes; a
// result of 1 kills the entry for the rest of the frame.
TEST_F(PrimBatchTest, TheEntryCallbackKillsMarkedEntries)
{
    Sprite3d* red = FlatSprite("red", kRed);
    ASSERT_NE(red, nullptr);
    Kills kills{};
    PrimBatch_SetEntryCallback(KillMarked, &kills);
    const GrV3d plain = {-1, 0, 5}, flagged = {1, 0, 5};
    ASSERT_NE(PrimBatch_AddQuad(nullptr, red, &plain, kOpaqueWhite, 0, {1, 1}, 0), nullptr);
    PrimBatch_SetMarkNext(1);
    PrimEntry* marked = PrimBatch_AddQuad(nullptr, red, &flagged, kOpaqueWhite, 0, {1, 1}, 0);
    ASSERT_NE(marked, nullptr);
    std::vector<uint32_t> frame = Render();
    EXPECT_EQ(kills.calls, 1);
    EXPECT_EQ(kills.centre.x, 1.0f);
    EXPECT_EQ(kills.at.z, 1.0f) << "the camera looks down +z";
    EXPECT_EQ(marked->key, kPrimDeadKey);
    EXPECT_EQ(Pixel(frame, ScreenX(-1, 5), 240), kRed);
    EXPECT_EQ(Pixel(frame, ScreenX(1, 5), 240), kBlack);
    frame = Render();
    EXPECT_EQ(kills.calls, 1) << "a dead entry is not offered again";
    PrimBatch_SetEntryCallback(nullptr, nullptr);
    Sprite3d_Release(&red);
}

} // namespace
