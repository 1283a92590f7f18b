// Immediate mode on the software device: Im2D primitives at known screen
// positions, Im3D batches through a camera landing where the projection puts
// them, depth ordering, the Im2D vertex ring, the submit node's choice of
// draw path and its fallback, and the Im3D calls' refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/core/error.h"
#include "tests/render/d3d8/camera_fixture.h"

namespace {

using Immediate = CameraTest;

// One sample of a 640 x 480 frame. x and y count from the top-left corner, and expected carries
// 0xFF in its top byte, because ExpectPixels sets that byte on what it reads before comparing.
struct PixelCheck {
    int x, y;
    std::uint32_t expected;
    const char* what;
};

// The size check comes first because the loop indexes the frame without bounds checks. ASSERT_EQ
// leaves this helper alone, so after a wrong-sized frame the calling test runs on, marked as
// failed. The pixels use EXPECT_EQ, so one run reports every mismatch of the list, with context
// naming the case in tests that loop.
void ExpectPixels(const std::vector<std::uint32_t>& frame, const std::vector<PixelCheck>& checks,
                  const std::string& context = "")
{
    ASSERT_EQ(frame.size(), 640u * 480u);
    for (const PixelCheck& c : checks) {
        // The frame is stored row by row: (150, 100) is element 100 * 640 + 150 = 64150. Setting
        // the top byte makes the comparison blind to whatever alpha the frame holds there.
        const std::uint32_t got =
            frame[static_cast<std::size_t>(c.y) * 640 + static_cast<std::size_t>(c.x)] | 0xFF000000u;
        EXPECT_EQ(got, c.expected) << context << c.what << " at (" << c.x << ", " << c.y << ")";
    }
}

// Returns the pending error. The tests also call it and drop the result to start from a clean
// slate, which relies on GrErrorGet clearing what it hands out; an error left from an earlier call
// would otherwise be taken for that of the call under test.
GrError TakeError()
{
    GrError e{};
    GrErrorGet(&e);
    return e;
}

// Frame colours with the alpha byte set, to match ExpectPixels. The vertex helpers are given the
// same colours without alpha, so a vertex of 0xFF0000 is looked for as 0xFFFF0000.
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kYellow = 0xFFFFFF00u;

// ---- Im2D -----------------------------------------------------------------------------

TEST_F(Immediate, Im2DPrimitivesLandOnTheirScreenPixels)
{
    StartWithCamera();
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    // A strip rectangle x 100..200, y 50..150.
    GrIm2DVertex strip[4] = {ScreenVertex(100, 50, 0xFF0000), ScreenVertex(200, 50, 0xFF0000),
                             ScreenVertex(100, 150, 0xFF0000), ScreenVertex(200, 150, 0xFF0000)};
    // Four strip vertices make the triangles (0,1,2) and (1,2,3), which is why the corners are
    // listed top-left, top-right, bottom-left, bottom-right and not around the outline.
    EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, strip, 4), 1);
    // A right triangle with its right angle at (300, 50), legs of 100.
    GrIm2DVertex tri[3] = {ScreenVertex(300, 50, 0x00FF00), ScreenVertex(400, 50, 0x00FF00),
                           ScreenVertex(300, 150, 0x00FF00)};
    EXPECT_EQ(GrIm2DRenderTriangle(tri, 3, 0, 1, 2), 1);
    // A horizontal line on row 300 from x 50 to 250.
    GrIm2DVertex line[2] = {ScreenVertex(50, 300, 0x0000FF), ScreenVertex(250, 300, 0x0000FF)};
    EXPECT_EQ(GrIm2DRenderLine(line, 2, 0, 1), 1);
    // A quad of 4 vertices and 6 indices (more indices than vertices: the
    // index ring) at x 400..500, y 300..400.
    GrIm2DVertex quad[4] = {ScreenVertex(400, 300, 0xFFFF00), ScreenVertex(500, 300, 0xFFFF00),
                            ScreenVertex(500, 400, 0xFFFF00), ScreenVertex(400, 400, 0xFFFF00)};
    std::uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(GrIm2DRenderIndexedPrimitive(grPRIMTYPETRILIST, quad, 4, quadIndices, 6), 1);
    // The six quad indices are the first to pass through the index ring, so its offset goes from 0
    // to 6. The strip, triangle and line before it must have left the ring alone for this to hold.
    EXPECT_EQ(grD3D8Im2D.indexOffset, 6u);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);

    // The samples stay a pixel or more away from the edges, so the result does not hang on which
    // edge pixels the rasteriser fills. The quad is cut along the diagonal from (400, 300) to
    // (500, 400): (495, 305) lies above it in triangle (0,1,2), and (405, 395) below it in
    // (0,2,3), so losing either half of the index list shows.
    ExpectPixels(LastFrame(), {
                                  {150, 100, kRed, "strip centre"},
                                  {101, 51, kRed, "strip top-left corner"},
                                  {198, 148, kRed, "strip bottom-right corner"},
                                  {98, 100, kBlack, "left of the strip"},
                                  {202, 100, kBlack, "right of the strip"},
                                  {150, 48, kBlack, "above the strip"},
                                  {150, 152, kBlack, "below the strip"},
                                  {310, 60, kGreen, "triangle near its right angle"},
                                  {340, 100, kGreen, "triangle inside its hypotenuse (x + y = 440 < 450)"},
                                  {360, 100, kBlack, "beyond the hypotenuse (x + y = 460)"},
                                  {150, 300, kBlue, "on the line"},
                                  {150, 303, kBlack, "below the line"},
                                  {150, 297, kBlack, "above the line"},
                                  {260, 300, kBlack, "past the line's end"},
                                  {450, 350, kYellow, "indexed quad centre"},
                                  {405, 395, kYellow, "indexed quad, second triangle"},
                                  {495, 305, kYellow, "indexed quad, first triangle"},
                                  {505, 350, kBlack, "right of the quad"},
                              });
}

// Two squares joined into one strip by repeated indices (10 indices over 8
// vertices: the index ring), drawn after a plain strip so that neither ring
// starts at 0.  Each square lands where its own vertices put it.
TEST_F(Immediate, AnIndexedIm2DStripThroughTheIndexRingLandsOnItsPixels)
{
    StartWithCamera();
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    GrIm2DVertex first[4] = {ScreenVertex(20, 20, 0x0000FF), ScreenVertex(60, 20, 0x0000FF),
                             ScreenVertex(20, 60, 0x0000FF), ScreenVertex(60, 60, 0x0000FF)};
    EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, first, 4), 1);
    // Moves the ring's write position by hand. The ten indices must then be written at 50 and
    // drawn from start index 50, leaving the offset at 60; a draw that still started at 0 would
    // read indices this call did not write.
    grD3D8Im2D.indexOffset = 50;
    // Strip triangles (0,1,2) (1,2,3) | degenerate (2,3,3) (3,3,4) (3,4,4)
    // (4,4,5) | (4,5,6) (5,6,7).
    GrIm2DVertex squares[8] = {
        ScreenVertex(100, 300, 0xFF0000), ScreenVertex(150, 300, 0xFF0000), ScreenVertex(100, 350, 0xFF0000),
        ScreenVertex(150, 350, 0xFF0000), ScreenVertex(200, 300, 0x00FF00), ScreenVertex(250, 300, 0x00FF00),
        ScreenVertex(200, 350, 0x00FF00), ScreenVertex(250, 350, 0x00FF00),
    };
    // The repeated 3 and 4 carry the strip from one square to the other through triangles with two
    // equal corners, which cover no pixels. The sample at (175, 325) between the squares would be
    // coloured if one of those joins had any area.
    std::uint16_t stitched[10] = {0, 1, 2, 3, 3, 4, 4, 5, 6, 7};
    EXPECT_EQ(GrIm2DRenderIndexedPrimitive(grPRIMTYPETRISTRIP, squares, 8, stitched, 10), 1);
    EXPECT_EQ(grD3D8Im2D.indexOffset, 60u);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    ExpectPixels(LastFrame(), {
                                  {40, 40, kBlue, "the plain strip drawn first"},
                                  {125, 325, kRed, "first square"},
                                  {102, 348, kRed, "first square, bottom-left corner"},
                                  {225, 325, kGreen, "second square"},
                                  {248, 302, kGreen, "second square, top-right corner"},
                                  {175, 325, kBlack, "between the squares (only degenerate triangles)"},
                                  {125, 290, kBlack, "above the first square"},
                                  {225, 360, kBlack, "below the second square"},
                              });
}

// Every type of the numbering draws indexed, strips and fans included; only
// numbers outside it are refused.
TEST_F(Immediate, IndexedIm2DRefusesOnlyTypesOutsideTheNumbering)
{
    StartWithCamera();
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    GrIm2DVertex quad[4] = {ScreenVertex(1, 1, 0xFFFFFF), ScreenVertex(9, 1, 0xFFFFFF), ScreenVertex(1, 9, 0xFFFFFF),
                            ScreenVertex(9, 9, 0xFFFFFF)};
    struct Case {
        std::int32_t type;
        int expected;
    };
    // The values -1 and 0 lie just below the numbering and 7 just above it. The return value is
    // all that is checked, so counts that do not divide evenly are fine: four indices as a
    // triangle list leave one over and the call still returns 1.
    const Case cases[] = {{-1, 0},
                          {0, 0},
                          {grPRIMTYPELINELIST, 1},
                          {grPRIMTYPEPOLYLINE, 1},
                          {grPRIMTYPETRILIST, 1},
                          {grPRIMTYPETRISTRIP, 1},
                          {grPRIMTYPETRIFAN, 1},
                          {grPRIMTYPEPOINTLIST, 1},
                          {7, 0}};
    for (const Case& c : cases) {
        // Four indices over four vertices (written out) and six (the ring).
        std::uint16_t four[4] = {0, 1, 2, 3};
        std::uint16_t six[6] = {0, 1, 2, 3, 2, 1};
        EXPECT_EQ(GrIm2DRenderIndexedPrimitive(c.type, quad, 4, four, 4), c.expected) << "type " << c.type << ", 4";
        EXPECT_EQ(GrIm2DRenderIndexedPrimitive(c.type, quad, 4, six, 6), c.expected) << "type " << c.type << ", 6";
    }
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
}

TEST_F(Immediate, Im2DFollowsTheFrameBufferOffset)
{
    StartWithCamera();
    // A frame buffer inside the back buffer at (200, 100): vertices are
    // relative to it.
    frameBuffer_->nOffsetX = 200;
    frameBuffer_->nOffsetY = 100;
    // With the offset this gives a frame buffer covering x 200..400 and y 100..300 of the back
    // buffer. It is set before Clear and GrCameraBeginUpdate so that both work on the smaller
    // area.
    frameBuffer_->width = 200;
    frameBuffer_->height = 200;
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    GrIm2DVertex strip[4] = {ScreenVertex(10, 10, 0x00FF00), ScreenVertex(60, 10, 0x00FF00),
                             ScreenVertex(10, 60, 0x00FF00), ScreenVertex(60, 60, 0x00FF00)};
    EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, strip, 4), 1);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    // The square's 10..60 becomes x 210..260, y 110..160 once the offset is added, with its centre
    // at (235, 135). The same centre without the offset is (35, 35), which has to stay black.
    ExpectPixels(LastFrame(), {
                                  {235, 135, kGreen, "offset square"},
                                  {35, 35, kBlack, "where the square would be without the offset"},
                                  {180, 80, kBlack, "outside the frame buffer (not cleared)"},
                              });
}

TEST_F(Immediate, Im2DOwnRingRestartsWhenFullAndRefusesWhatCannotFit)
{
    // Without hardware transform and lighting the driver keeps its own ring of
    // 0x40000 / 28 = 9362 vertices.
    D3D8AdapterProfile p = TestProfile();
    // The capability has to be gone before the engine comes up: the driver has already chosen
    // between its own ring and the shared one by the time StartWithCamera returns, as the
    // ownBuffer check right after it shows.
    p.caps.DevCaps &= ~D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    D3D8_SetAdapterProfile(p);
    StartWithCamera();
    ASSERT_EQ(grD3D8Im2D.ownBuffer, 1u);
    RecordingDevice* recorder = Record();
    // Record rebuilds the dynamic and shared vertex buffers but not the Im2D module's own ring,
    // which was made on the bare device. Closing and opening the module makes that ring again
    // through the recorder; without this its locks would go unseen and lockFlags would stay empty.
    GrD3D8Im2DClose();
    ASSERT_EQ(GrD3D8Im2DOpen(), 1); // the ring made through the recorder
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);

    std::vector<GrIm2DVertex> many(9363, ScreenVertex(5, 5, 0xFFFFFF));
    // The steps depend on their order, since each starts at the offset the one before it left.
    // 9000 + 400 passes 9362, so the second step starts over at 0 and ends at 400; 60 more are
    // appended at byte 400 * 28 = 11200 and end at 460; 9363 vertices do not fit even an empty
    // ring, so there is no lock and the offset stays at 460.
    struct Step {
        const char* what;
        std::int32_t count;
        int expectedResult;
        std::uint32_t offsetAfter;
        DWORD lockFlags; // of the lock it made, 0 when none
        std::uint32_t lockOffset;
    };
    // NOOVERWRITE promises Direct3D that vertices already handed to the device are left untouched,
    // so it fits an append behind them. DISCARD asks for fresh memory, which the restart needs
    // because the device may still be reading the old contents from offset 0.
    const DWORD append = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
    const DWORD restart = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
    const Step steps[] = {
        {"9000 points from the start", 9000, 1, 9000, append, 0},
        {"400 more do not fit behind 9000", 400, 1, 400, restart, 0},
        {"60 more fit", 60, 1, 460, append, 400 * 28},
        {"more than the whole ring", 9363, 0, 460, 0, 0},
    };
    for (const Step& s : steps) {
        // The lock records are emptied per step so that entry 0 belongs to the draw just made. The
        // calls are emptied at the end of a step instead, so the first step may still hold earlier
        // ones and the check looks at the last draw.
        recorder->lockFlags.clear();
        recorder->lockOffsets.clear();
        EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPEPOINTLIST, many.data(), s.count), s.expectedResult) << s.what;
        EXPECT_EQ(grD3D8Im2D.vertexOffset, s.offsetAfter) << s.what;
        if (s.lockFlags) {
            ASSERT_EQ(recorder->lockFlags.size(), 1u) << s.what;
            EXPECT_EQ(recorder->lockFlags[0], s.lockFlags) << s.what;
            EXPECT_EQ(recorder->lockOffsets[0], s.lockOffset) << s.what;
            const std::vector<DeviceCall> draws = recorder->Calls("draw");
            ASSERT_FALSE(draws.empty()) << s.what;
            EXPECT_EQ(draws.back().b, 0u) << s.what << ": a point list is submitted with a count of 0";
        } else {
            EXPECT_TRUE(recorder->lockFlags.empty()) << s.what;
        }
        recorder->calls.clear();
    }

    // 20 indices over 40 vertices are written out one per index.
    std::vector<GrIm2DVertex> forty(40, ScreenVertex(5, 5, 0xFFFFFF));
    std::vector<std::uint16_t> indices(20);
    for (std::uint16_t i = 0; i < 20; ++i) {
        // Gives 39 down to 20, in range for 40 vertices and in reverse, so the indices differ from
        // a plain run from 0.
        indices[i] = static_cast<std::uint16_t>(39 - i);
    }
    const std::uint32_t indexOffset = grD3D8Im2D.indexOffset;
    EXPECT_EQ(GrIm2DRenderIndexedPrimitive(grPRIMTYPELINELIST, forty.data(), 40, indices.data(), 20), 1);
    // Twenty indices are fewer than the forty vertices, so one vertex is written per index and the
    // ring moves by 20, from 460 to 480, not by 40. The index ring is not used, and 20 line
    // vertices make the 10 primitives checked below.
    EXPECT_EQ(grD3D8Im2D.vertexOffset, 480u);
    EXPECT_EQ(grD3D8Im2D.indexOffset, indexOffset);
    const std::vector<DeviceCall> draws = recorder->Calls("draw");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].b, 10u);
    EXPECT_TRUE(recorder->Calls("drawindexed").empty());

    // An index past the vertices is refused, nothing is written.
    indices[3] = 40;
    // With 40 vertices the highest valid index is 39, so 40 is the first bad value. It sits at
    // position 3, behind three good indices, and the vertex offset must still be 480 afterwards: a
    // refused call may not use up ring space for the part that was in order.
    EXPECT_EQ(GrIm2DRenderIndexedPrimitive(grPRIMTYPELINELIST, forty.data(), 40, indices.data(), 20), 0);
    EXPECT_EQ(grD3D8Im2D.vertexOffset, 480u);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
}

TEST_F(Immediate, Im2DOnTheSharedRingTakesLargeBatches)
{
    StartWithCamera();
    ASSERT_EQ(grD3D8Im2D.ownBuffer, 0u);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    std::vector<GrIm2DVertex> many(9363, ScreenVertex(5, 5, 0xFFFFFF));
    // The same 9363 points that the driver's own ring refuses as one vertex too many are accepted
    // here, so that limit belongs to the own ring and not to Im2D in general.
    EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPEPOINTLIST, many.data(), 9363), 1);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
}

// ---- Im3D -----------------------------------------------------------------------------

// The camera at (1, 0, -2) looking down +z with a view window of 1: a point
// at view depth d and view offset (vx, vy) lands at
//   x = (1 + vx / d) x 320,  y = (1 - vy / d) x 240
// where vx = -(world x - 1) (the view mirrors x) and vy = world y.  At world
// z = 0 (depth 2):
//   (1.5, 0.5) -> (240, 180), (0.5, 0.5) -> (400, 180), (1.5, -0.5) -> (240, 300),
// a right triangle with its right angle on the left, its hypotenuse running
// from (400, 180) to (240, 300): x = 400 - 160 t, y = 180 + 120 t.
// At world z = 2 (depth 4), a quad from x 3 to -1 and y 2 to -2 covers
// x 160..480, y 120..360.
GrIm3DVertex nearTriangle[3] = {WorldVertex(1.5f, 0.5f, 0, 0xFF0000), WorldVertex(0.5f, 0.5f, 0, 0xFF0000),
                                WorldVertex(1.5f, -0.5f, 0, 0xFF0000)};
// The corners run top-left, top-right, bottom-right, bottom-left on the screen, since the mirrored
// view puts the higher world x on the left. World x 3 gives vx = -2 and (1 - 2 / 4) * 320 = 160.
// The indices below cut the quad along the diagonal from (160, 120) to (480, 360).
GrIm3DVertex farQuad[4] = {WorldVertex(3, 2, 2, 0x00FF00), WorldVertex(-1, 2, 2, 0x00FF00),
                           WorldVertex(-1, -2, 2, 0x00FF00), WorldVertex(3, -2, 2, 0x00FF00)};
const std::uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};

TEST_F(Immediate, AnIm3DTriangleLandsWhereTheProjectionPutsIt)
{
    StartWithCamera();
    PlaceCamera({1, 0, -2});
    GrCameraSetNearClipPlane(camera_, 0.5f);
    GrCameraSetFarClipPlane(camera_, 20.0f);
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    // A successful transform returns the caller's own array, a refused one null. The vertices are
    // given in world space with no matrix. The array must stay alive and unchanged until the batch
    // is ended, because a later render may copy or draw from it again.
    ASSERT_EQ(GrIm3DTransform(nearTriangle, 3, nullptr, grIM3D_ALLOPAQUE), nearTriangle);
    EXPECT_EQ(GrIm3DRenderPrimitive(grPRIMTYPETRILIST), 1);
    EXPECT_EQ(GrIm3DEnd(), 1);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    // (380, 280) lies inside the triangle's bounding box, x 240..400 and y 180..300, but beyond
    // its slanted edge, so a shape filled as a rectangle would fail here while the samples outside
    // the box would still pass.
    ExpectPixels(LastFrame(), {
                                  {300, 200, kRed, "inside, below the top edge (hypotenuse at x 373)"},
                                  {245, 280, kRed, "inside, near the bottom vertex (hypotenuse at x 267)"},
                                  {245, 185, kRed, "inside, near the right angle"},
                                  {300, 170, kBlack, "above the top edge (y 180)"},
                                  {235, 250, kBlack, "left of the left edge (x 240)"},
                                  {380, 280, kBlack, "beyond the hypotenuse (x 267 at y 280)"},
                                  {245, 310, kBlack, "below the bottom vertex (y 300)"},
                              });
}

// Two squares of one indexed list (12 indices over 8 vertices: the index
// ring) drawn after a plain triangle, with the index ring part-way along: the
// base vertex and start index must both follow the rings.  At world z = 2
// (depth 4) world x 3..2 maps to x 160..240, world x 0..-1 to x 400..480 and
// world y 1..-1 to y 180..300; the first triangle, at world x 4.5..4 and
// y 3.25..2.75, covers x 40..80, y 45..75.
TEST_F(Immediate, AnIndexedIm3DListThroughTheIndexRingLandsOnItsPixels)
{
    StartWithCamera();
    PlaceCamera({1, 0, -2});
    GrCameraSetNearClipPlane(camera_, 0.5f);
    GrCameraSetFarClipPlane(camera_, 20.0f);
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    GrIm3DVertex first[3] = {WorldVertex(4.5f, 3.25f, 2, 0x0000FF), WorldVertex(4, 3.25f, 2, 0x0000FF),
                             WorldVertex(4.5f, 2.75f, 2, 0x0000FF)};
    ASSERT_NE(GrIm3DTransform(first, 3, nullptr, grIM3D_ALLOPAQUE), nullptr);
    EXPECT_EQ(GrIm3DRenderPrimitive(grPRIMTYPETRILIST), 1);
    EXPECT_EQ(GrIm3DEnd(), 1);

    // Sets the write position part-way along, so the twelve indices must be drawn from start index
    // 100 and end at 112. The blue triangle has already moved the vertex ring, while the list
    // below counts from 0 within its own eight vertices, so the draw has to add the batch's
    // position in the ring as well.
    grD3D8Im3D.indexOffset = 100;
    GrIm3DVertex squares[8] = {
        WorldVertex(3, 1, 2, 0xFF0000),   WorldVertex(2, 1, 2, 0xFF0000),  WorldVertex(2, -1, 2, 0xFF0000),
        WorldVertex(3, -1, 2, 0xFF0000),  WorldVertex(0, 1, 2, 0x00FF00),  WorldVertex(-1, 1, 2, 0x00FF00),
        WorldVertex(-1, -1, 2, 0x00FF00), WorldVertex(0, -1, 2, 0x00FF00),
    };
    const std::uint16_t list[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    ASSERT_NE(GrIm3DTransform(squares, 8, nullptr, grIM3D_ALLOPAQUE), nullptr);
    EXPECT_EQ(GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, list, 12), 1);
    EXPECT_EQ(GrIm3DEnd(), 1);
    EXPECT_EQ(grD3D8Im3D.indexOffset, 112u) << "drawn through the index ring";
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    ExpectPixels(LastFrame(), {
                                  {45, 50, kBlue, "the plain triangle drawn first"},
                                  {200, 240, kRed, "first square"},
                                  {165, 185, kRed, "first square, top-left corner"},
                                  {235, 295, kRed, "first square, bottom-right corner"},
                                  {440, 240, kGreen, "second square"},
                                  {475, 185, kGreen, "second square, top-right corner"},
                                  {320, 240, kBlack, "between the squares"},
                                  {200, 170, kBlack, "above the first square"},
                                  {440, 310, kBlack, "below the second square"},
                              });
}

TEST_F(Immediate, TheNearerIm3DPrimitiveWinsWhicheverIsDrawnFirst)
{
    struct Order {
        const char* name;
        bool nearFirst;
    };
    // The engine is started and stopped once per order, so the second order does not inherit depth
    // values or ring positions from the first.
    for (const Order& o : {Order{"near first", true}, Order{"far first", false}}) {
        StartWithCamera();
        PlaceCamera({1, 0, -2});
        GrCameraSetNearClipPlane(camera_, 0.5f);
        GrCameraSetFarClipPlane(camera_, 20.0f);
        Clear(0, 0, 0);
        ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
        for (int pass = 0; pass < 2; ++pass) {
            // With nearFirst set the near triangle is drawn in pass 0 and the quad in pass 1; with
            // it clear the comparison flips and the quad goes first.
            const bool drawNear = (pass == 0) == o.nearFirst;
            if (drawNear) {
                ASSERT_NE(GrIm3DTransform(nearTriangle, 3, nullptr, grIM3D_ALLOPAQUE), nullptr);
                EXPECT_EQ(GrIm3DRenderPrimitive(grPRIMTYPETRILIST), 1);
            } else {
                ASSERT_NE(GrIm3DTransform(farQuad, 4, nullptr, grIM3D_ALLOPAQUE), nullptr);
                EXPECT_EQ(GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, quadIndices, 6), 1);
            }
            EXPECT_EQ(GrIm3DEnd(), 1);
        }
        ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
        ASSERT_NE(Present(), nullptr);
        // At (320, 200) the triangle reaches to x 373 and lies at depth 2, while the quad lies
        // behind it at depth 4. If the later draw simply won, the near-first order would show
        // green there, so it is that order which proves the depth test.
        ExpectPixels(LastFrame(),
                     {
                         {320, 200, kRed, "where both overlap"},
                         {200, 330, kGreen, "the far quad alone"},
                         {470, 130, kGreen, "the far quad's top-right corner"},
                         {100, 100, kBlack, "outside both"},
                         {490, 240, kBlack, "right of the far quad (x 480)"},
                     },
                     std::string(o.name) + ": ");
        StopEngine();
    }
}

TEST_F(Immediate, TheSubmitNodeChoosesItsDrawPathByTheIndexCount)
{
    StartWithCamera();
    RecordingDevice* recorder = Record();
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    // Ten copies of one point cover no area. This test reads the recorded device calls and not the
    // frame, so where the vertices land does not matter.
    std::vector<GrIm3DVertex> ten(10, WorldVertex(0, 0, 1, 0xFFFFFF));
    const std::uint16_t indices[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
    // vertices is the size of the batch given to GrIm3DTransform, and count the number of indices;
    // count is ignored when indices is null.
    struct Case {
        const char* name;
        std::uint32_t vertices;
        std::int32_t type;
        const std::uint16_t* indices; // null: not indexed
        std::uint32_t count;
        const char* call; // device call expected
        D3DPRIMITIVETYPE deviceType;
        std::uint32_t primitives;
    };
    // Unlike Im2D, the choice does not compare indices with vertices: 6 over 4 are copied out as a
    // plain draw, while 9 over 10 go through the index ring. Spare indices are dropped first, so 7
    // in a triangle list become 6 and draw 2 triangles. A strip or fan draws its count less 2 (9
    // give 7, 10 give 8), a polyline its count less 1 (4 give 3).
    const Case cases[] = {
        {"plain triangle list", 10, grPRIMTYPETRILIST, nullptr, 0, "draw", D3DPT_TRIANGLELIST, 3},
        {"plain fan", 10, grPRIMTYPETRIFAN, nullptr, 0, "draw", D3DPT_TRIANGLEFAN, 8},
        {"7 list indices draw 6", 10, grPRIMTYPETRILIST, indices, 7, "draw", D3DPT_TRIANGLELIST, 2},
        {"5 line indices draw 4", 10, grPRIMTYPELINELIST, indices, 5, "draw", D3DPT_LINELIST, 2},
        {"6 indices over 4 vertices copied", 4, grPRIMTYPETRILIST, quad, 6, "draw", D3DPT_TRIANGLELIST, 2},
        {"9 indices use the index ring", 10, grPRIMTYPETRILIST, indices, 9, "drawindexed", D3DPT_TRIANGLELIST, 3},
        {"indexed strip", 10, grPRIMTYPETRISTRIP, indices, 9, "drawindexed", D3DPT_TRIANGLESTRIP, 7},
        {"indexed polyline", 10, grPRIMTYPEPOLYLINE, indices, 4, "draw", D3DPT_LINESTRIP, 3},
    };
    for (const Case& c : cases) {
        recorder->calls.clear();
        ASSERT_NE(GrIm3DTransform(ten.data(), c.vertices, nullptr, 0), nullptr) << c.name;
        const int result =
            c.indices ? GrIm3DRenderIndexedPrimitive(c.type, c.indices, c.count) : GrIm3DRenderPrimitive(c.type);
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(GrIm3DEnd(), 1) << c.name;
        const std::vector<DeviceCall> calls = recorder->Calls(c.call);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        // In a recorded draw, a is the primitive type and b the number of primitives. The check
        // after these that the other kind of draw is absent rules out a batch being drawn twice,
        // once on each path.
        EXPECT_EQ(calls[0].a, static_cast<std::uint32_t>(c.deviceType)) << c.name;
        EXPECT_EQ(calls[0].b, c.primitives) << c.name;
        const char* other = std::string(c.call) == "draw" ? "drawindexed" : "draw";
        EXPECT_TRUE(recorder->Calls(other).empty()) << c.name;
    }

    // A draw the device refuses is made again from the caller's memory, and
    // the render still succeeds.
    recorder->calls.clear();
    // Makes the next draw fail, so the node has to fall back. Six vertices of a triangle list then
    // arrive as 2 primitives with a stride of 36 bytes, read straight from the caller's array, as
    // the pointer comparison shows.
    recorder->failDraws = 1;
    ASSERT_NE(GrIm3DTransform(ten.data(), 6, nullptr, 0), nullptr);
    EXPECT_EQ(GrIm3DRenderPrimitive(grPRIMTYPETRILIST), 1);
    const std::vector<DeviceCall> up = recorder->Calls("drawup");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].b, 2u);
    EXPECT_EQ(up[0].c, 36u);
    EXPECT_EQ(up[0].p, ten.data());
    recorder->failDraws = 1;
    // The batch before this one was not ended. A new transform simply takes its place, and the one
    // GrIm3DEnd that follows closes the batch that is open by then.
    ASSERT_NE(GrIm3DTransform(ten.data(), 10, nullptr, 0), nullptr);
    EXPECT_EQ(GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, indices, 9), 1);
    EXPECT_EQ(recorder->Calls("drawindexedup").size(), 1u);
    EXPECT_EQ(GrIm3DEnd(), 1);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
}

// A batch drawn in runs of one state (as PrimBatch_Flush draws its quads):
// the runs share one copy of the batch's vertices in the ring, and each run
// lands on its own pixels, also when a new batch was given or the ring was
// made again (as around a device reset) before the second run.  Four unit
// squares at world z = 2: A at x 160..240, y 120..180; B below it at
// y 300..360; C and D at x 400..480.
TEST_F(Immediate, TheRunsOfOneIm3DBatchShareOneCopyOfItsVertices)
{
    auto squares = [](const std::uint32_t (&rgb)[4]) {
        const float corners[4][2] = {{3, 2}, {3, -1}, {0, 2}, {0, -1}}; // each square's high x and high y
        std::vector<GrIm3DVertex> v;
        for (int q = 0; q < 4; ++q) {
            // x and y are the square's high corner, which is its top-left on the mirrored screen,
            // and the vertices go round from there. For C, x = 0 and y = 2 give screen x 400..480
            // and y 120..180.
            const float x = corners[q][0], y = corners[q][1];
            v.push_back(WorldVertex(x, y, 2, rgb[q]));
            v.push_back(WorldVertex(x - 1, y, 2, rgb[q]));
            v.push_back(WorldVertex(x - 1, y - 1, 2, rgb[q]));
            v.push_back(WorldVertex(x, y - 1, 2, rgb[q]));
        }
        return v;
    };
    std::uint16_t runs[2][12]; // squares A and B, then C and D
    for (std::uint16_t q = 0; q < 4; ++q) {
        const std::uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
        // q / 2 picks the run and q % 2 the half of it. The indices count from the start of the
        // whole batch: for q = 3 and k = 2, runs[1][8] becomes 4 * 3 + 2 = 14. The second run thus
        // uses vertices 8 to 15 and depends on the whole batch being in the ring, not just the
        // part the first run needed.
        for (int k = 0; k < 6; ++k) runs[q / 2][6 * (q % 2) + k] = std::uint16_t(4 * q + quad[k]);
    }
    std::vector<GrIm3DVertex> first = squares({0xFF0000, 0x0000FF, 0x00FF00, 0xFFFF00});
    std::vector<GrIm3DVertex> second = squares({0xFFFF00, 0x00FF00, 0x0000FF, 0xFF0000});
    enum Between { kNothing, kNewBatch, kRingMadeAgain };
    struct Case {
        const char* name;
        Between between;
        std::uint32_t c, d;      // the colours C and D show (A and B are red and blue)
        std::size_t vertexLocks; // vertex copies into the ring
    };
    // The second batch has its colours in reverse order, so drawing C and D from the stale copy
    // would show green and yellow where blue and red are expected. A and B keep the first batch's
    // colours in all three cases because the second run does not touch them. In the last case no
    // new batch is given, yet the vertices must be copied again because the ring that held them is
    // gone.
    const Case cases[] = {
        {"one batch, two runs", kNothing, kGreen, kYellow, 1},
        {"a new batch before the second run", kNewBatch, kBlue, kRed, 2},
        {"the ring made again before the second run", kRingMadeAgain, kGreen, kYellow, 2},
    };
    for (const Case& c : cases) {
        StartWithCamera();
        PlaceCamera({1, 0, -2});
        GrCameraSetNearClipPlane(camera_, 0.5f);
        GrCameraSetFarClipPlane(camera_, 20.0f);
        // The recorder wraps the device of the engine just started, so it has to be put in again
        // for every case. It must also come before the update begins, since Record destroys and
        // rebuilds the rings.
        RecordingDevice* recorder = Record();
        Clear(0, 0, 0);
        ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
        // Drops the locks made while setting up, so that the count is of this batch's vertex
        // copies. Locks of the index ring do not show up here: two runs of 12 indices still leave
        // a count of 1 in the first case.
        recorder->lockFlags.clear();
        ASSERT_NE(GrIm3DTransform(first.data(), 16, nullptr, grIM3D_ALLOPAQUE), nullptr);
        EXPECT_EQ(GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, runs[0], 12), 1) << c.name;
        if (c.between == kNewBatch) {
            EXPECT_EQ(GrIm3DEnd(), 1);
            ASSERT_NE(GrIm3DTransform(second.data(), 16, nullptr, grIM3D_ALLOPAQUE), nullptr);
        } else if (c.between == kRingMadeAgain) {
            // The batch stays open across this, with no new transform. The second run must notice
            // that its copy went with the old ring; reusing the remembered position would draw
            // from a buffer without those vertices.
            GrD3D8SharedVertexBuffersRelease();
            ASSERT_EQ(GrD3D8SharedVertexBuffersCreate(), 1);
        }
        EXPECT_EQ(GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, runs[1], 12), 1) << c.name;
        EXPECT_EQ(GrIm3DEnd(), 1);
        EXPECT_EQ(recorder->lockFlags.size(), c.vertexLocks) << c.name;
        ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
        ASSERT_NE(Present(), nullptr);
        ExpectPixels(LastFrame(),
                     {
                         {200, 150, kRed, "A"},
                         {200, 330, kBlue, "B"},
                         {440, 150, c.c, "C"},
                         {440, 330, c.d, "D"},
                         {320, 240, kBlack, "between the squares"},
                     },
                     std::string(c.name) + ": ");
        StopEngine();
    }
}

// Indices that make no whole primitive once the count is cut to the type
// (2 of a triangle list, 1 of a line list, none at all) draw nothing: not
// the whole vertex array as if no indices had been given.
TEST_F(Immediate, IndicesThatMakeNoWholePrimitiveDrawNothing)
{
    StartWithCamera();
    RecordingDevice* recorder = Record();
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    std::vector<GrIm3DVertex> six(6, WorldVertex(0, 0, 1, 0xFFFFFF));
    const std::uint16_t indices[3] = {0, 1, 2};
    struct Case {
        std::int32_t type;
        std::uint32_t count;
    };
    // Two triangle list indices are cut to 0, and so is a single line index. Two strip indices are
    // not cut but still make 2 - 2 = 0 triangles. The calls return 1 all the same: having nothing
    // to draw is not an error.
    for (const Case c : {Case{grPRIMTYPETRILIST, 2}, Case{grPRIMTYPELINELIST, 1}, Case{grPRIMTYPETRILIST, 0},
                         Case{grPRIMTYPETRISTRIP, 2}}) {
        recorder->calls.clear();
        ASSERT_NE(GrIm3DTransform(six.data(), 6, nullptr, 0), nullptr);
        EXPECT_EQ(GrIm3DRenderIndexedPrimitive(c.type, indices, c.count), 1) << "type " << c.type << ", " << c.count;
        EXPECT_EQ(GrIm3DEnd(), 1);
        // The two draws from the caller's memory are checked too, so an empty batch cannot slip
        // through by way of the fallback path.
        for (const char* call : {"draw", "drawindexed", "drawup", "drawindexedup"}) {
            EXPECT_TRUE(recorder->Calls(call).empty()) << "type " << c.type << ", " << c.count << ": " << call;
        }
    }
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
}

TEST_F(Immediate, IndexRingsStartOverWhenTheIndicesWouldRunPastTheirEnd)
{
    StartWithCamera();
    RecordingDevice* recorder = Record();
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    GrIm2DVertex quad[4] = {ScreenVertex(1, 1, 0xFFFFFF), ScreenVertex(9, 1, 0xFFFFFF), ScreenVertex(9, 9, 0xFFFFFF),
                            ScreenVertex(1, 9, 0xFFFFFF)};
    std::uint16_t quadIndices2D[6] = {0, 1, 2, 0, 2, 3};
    std::vector<GrIm3DVertex> ten(10, WorldVertex(0, 0, 1, 0xFFFFFF));
    const std::uint16_t nine[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // Each ring is tried at the last offset that still fits and then just past it. 9994 + 6 =
    // 10000 may fill the Im2D ring exactly, while 9998 + 6 = 10004 starts over at 0 and leaves 6.
    // For Im3D, 65526 + 9 = 65535 fits and 65527 + 9 = 65536 starts over and leaves 9.
    struct Case {
        const char* name;
        bool im3D;
        std::uint32_t offsetBefore;
        std::uint32_t startIndex; // of the indexed draw
        std::uint32_t offsetAfter;
    };
    // The Im2D ring holds 10000 indices, the Im3D ring 65535.
    const Case cases[] = {
        {"2D: 6 more end exactly at 10000", false, 9994, 9994, 10000},
        {"2D: 6 more would pass 10000", false, 9998, 0, 6},
        {"3D: 9 more end at 65535", true, 65526, 65526, 65535},
        {"3D: 9 more would reach 65536", true, 65527, 0, 9},
    };
    for (const Case& c : cases) {
        recorder->calls.clear();
        if (c.im3D) {
            grD3D8Im3D.indexOffset = c.offsetBefore;
            ASSERT_NE(GrIm3DTransform(ten.data(), 10, nullptr, 0), nullptr);
            EXPECT_EQ(GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, nine, 9), 1) << c.name;
            GrIm3DEnd();
        } else {
            grD3D8Im2D.indexOffset = c.offsetBefore;
            EXPECT_EQ(GrIm2DRenderIndexedPrimitive(grPRIMTYPETRILIST, quad, 4, quadIndices2D, 6), 1) << c.name;
        }
        const std::vector<DeviceCall> draws = recorder->Calls("drawindexed");
        ASSERT_EQ(draws.size(), 1u) << c.name;
        // For an indexed draw c holds the start index, so this shows where the device reads, while
        // the offset check below shows where the next batch will be written. Both have to go back
        // to the start together.
        EXPECT_EQ(draws[0].c, c.startIndex) << c.name;
        EXPECT_EQ(c.im3D ? grD3D8Im3D.indexOffset : grD3D8Im2D.indexOffset, c.offsetAfter) << c.name;
    }
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
}

TEST_F(Immediate, Im3DCallsRefuseWhatTheyCannotDraw)
{
    StartWithCamera();
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    // 65536 is the largest count whose vertices a 16-bit index can all reach, 0 to 65535. The
    // array is one longer, so the call that has to be refused is still given an array of the size
    // it claims.
    std::vector<GrIm3DVertex> vertices(65537, WorldVertex(0, 0, 1, 0xFFFFFF));
    const std::uint16_t indices[3] = {0, 1, 2};
    // The lambdas capture nothing, which lets them convert to the plain function pointer run; the
    // vertices and indices therefore come in as arguments.
    struct Case {
        const char* name;
        int (*run)(GrIm3DVertex* v, const std::uint16_t* i);
        int expected;
        std::int32_t error;
    };
    const Case cases[] = {
        {"65536 vertices",
         [](GrIm3DVertex* v, const std::uint16_t*) { return GrIm3DTransform(v, 65536, nullptr, 0) ? 1 : 0; }, 1,
         grERRORNONE},
        {"65537 vertices",
         [](GrIm3DVertex* v, const std::uint16_t*) { return GrIm3DTransform(v, 65537, nullptr, 0) ? 1 : 0; }, 0,
         grERRORIM3DTOOMANYVERTICES},
        {"render before a transform",
         [](GrIm3DVertex*, const std::uint16_t*) { return GrIm3DRenderPrimitive(grPRIMTYPETRILIST); }, 0,
         grERRORIM3DNOTRANSFORM},
        {"indexed render before a transform",
         [](GrIm3DVertex*, const std::uint16_t* i) { return GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, i, 3); }, 0,
         grERRORIM3DNOTRANSFORM},
        {"type 7",
         [](GrIm3DVertex* v, const std::uint16_t*) {
             // The transform comes first so that the type is the one thing wrong. Without an open
             // batch the call would report the missing transform instead, as the two cases above
             // do.
             GrIm3DTransform(v, 3, nullptr, 0);
             return GrIm3DRenderPrimitive(7);
         },
         0, grERRORIM3DPRIMTYPE},
        {"point list has no pipeline",
         [](GrIm3DVertex* v, const std::uint16_t* i) {
             // A point list is a valid type of the numbering and Im2D draws it, but Im3D has no
             // render pipeline for it by default, so it is refused with the same error as a type
             // outside the numbering.
             GrIm3DTransform(v, 3, nullptr, 0);
             return GrIm3DRenderIndexedPrimitive(grPRIMTYPEPOINTLIST, i, 3);
         },
         0, grERRORIM3DPRIMTYPE},
        {"type 0",
         [](GrIm3DVertex* v, const std::uint16_t* i) {
             GrIm3DTransform(v, 3, nullptr, 0);
             return GrIm3DRenderIndexedPrimitive(0, i, 3);
         },
         0, grERRORIM3DPRIMTYPE},
        {"end after end",
         [](GrIm3DVertex* v, const std::uint16_t*) {
             // Ending a batch that is not open returns 0 but records no error. The loop below
             // depends on this when it calls GrIm3DEnd between the cases without knowing whether a
             // batch is open.
             GrIm3DTransform(v, 3, nullptr, 0);
             GrIm3DEnd();
             return GrIm3DEnd();
         },
         0, grERRORNONE},
        {"set a pipeline for type 7",
         [](GrIm3DVertex*, const std::uint16_t*) { return GrIm3DSetRenderPipeline(nullptr, 7) ? 1 : 0; }, 0,
         grERRORIM3DPRIMTYPE},
    };
    for (const Case& c : cases) {
        TakeError();
        // Some cases leave their batch open, such as the one with 65536 vertices. Closing it here,
        // after the old error has been taken, keeps one case from deciding the next: a render
        // meant to lack a transform would otherwise find one.
        GrIm3DEnd();
        EXPECT_EQ(c.run(vertices.data(), indices), c.expected) << c.name;
        EXPECT_EQ(TakeError().errorCode, c.error) << c.name;
    }
    GrIm3DEnd();
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
}

TEST_F(Immediate, EveryLineAndTriangleTypeShareOneDefaultRenderPipeline)
{
    StartWithCamera();
    GrPipeline* shared = GrIm3DGetRenderPipeline(grPRIMTYPELINELIST);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->immediateMode, 1u);
    // Relies on the line and triangle types being numbered without gaps from the line list to the
    // triangle fan; the point list lies outside that run and is checked on its own below.
    for (std::int32_t type = grPRIMTYPELINELIST; type <= grPRIMTYPETRIFAN; ++type) {
        EXPECT_EQ(GrIm3DGetRenderPipeline(type), shared) << "type " << type;
    }
    EXPECT_EQ(GrIm3DGetRenderPipeline(grPRIMTYPEPOINTLIST), nullptr);
    // Starts at a value that is no valid position, so the 0 found afterwards must have been
    // written by the search and means the submit node is the pipeline's first.
    std::int32_t index = -1;
    EXPECT_NE(GrPipelineFindNamedNode(shared, "nodeD3D8SubmitNoLight.csl", nullptr, &index), nullptr);
    EXPECT_EQ(index, 0);
    GrPipeline* transform = GrIm3DGetTransformPipeline();
    ASSERT_NE(transform, nullptr);
    EXPECT_NE(GrPipelineFindNamedNode(transform, "ImmInstance.csl", nullptr, &index), nullptr);

    // An application pipeline replaces one type; null brings the default back.
    GrPipeline* own = GrPipelineCreate();
    // An empty pipeline is enough because nothing is drawn with it. The setters return the
    // pipeline in force afterwards, which is own when one is given and the default for null. Both
    // slots are put back before own is destroyed, or they would be left pointing at a dead
    // pipeline.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(GrIm3DSetRenderPipeline(own, grPRIMTYPETRISTRIP), own);
    EXPECT_EQ(GrIm3DGetRenderPipeline(grPRIMTYPETRISTRIP), own);
    EXPECT_EQ(GrIm3DGetRenderPipeline(grPRIMTYPETRILIST), shared);
    EXPECT_EQ(GrIm3DSetRenderPipeline(nullptr, grPRIMTYPETRISTRIP), shared);
    EXPECT_EQ(GrIm3DSetTransformPipeline(own), own);
    EXPECT_EQ(GrIm3DSetTransformPipeline(nullptr), transform);
    GrPipelineDestroy(own);
}

// When the default render pipeline cannot be built the Im3D module's open
// fails: the transform pipeline already built is taken down again, closing
// the empty render slots does no harm, and the engine starts normally once
// the pipelines can be built.
int RefuseRenderPipelines(GrPipeline**) { return 0; }

TEST_F(Immediate, AFailedIm3DOpenTakesDownWhatItBuiltAndCanBeRetried)
{
    // Three of the four functions are the real ones, so the transform pipeline really is built
    // before the render step fails, and the real close functions do the clearing up, the render
    // one with nothing to close.
    const GrIm3DPipelineSupplier failing = {GrIm3DPipelineOpenTransform, GrIm3DPipelineCloseTransform,
                                            RefuseRenderPipelines, GrIm3DPipelineCloseRender};
    GrIm3DSetPipelineSupplier(&failing);
    Open();
    // The Im3D module opens as part of the engine's start, so its failure makes the start return
    // 0. The engine can be started again from here without being closed and opened first, and the
    // missing index buffer shows that the module kept nothing back.
    EXPECT_EQ(GrEngineStart(), 0);
    EXPECT_NE(GrEngine()->engineStatus, grENGINESTATESTARTED);
    EXPECT_EQ(grD3D8Im3D.indexBuffer, nullptr);

    GrD3D8InstallDriver(); // the driver's own pipelines again
    ASSERT_EQ(GrEngineStart(), 1);
    // This test opens and starts the engine itself instead of going through StartWithCamera, so
    // the fixture's device_ is filled in by hand.
    device_ = grD3D8.device;
    GrPipeline* render = GrIm3DGetRenderPipeline(grPRIMTYPETRILIST);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(GrIm3DGetTransformPipeline(), nullptr);
    EXPECT_NE(grD3D8Im3D.indexBuffer, nullptr);
}

TEST_F(Immediate, RenderStatesNeedACameraInItsUpdate)
{
    StartWithCamera();
    // Clears any error left by the setup, so that the code read after the refused call is its own.
    TakeError();
    EXPECT_EQ(GrRenderStateSet(8, reinterpret_cast<void*>(std::uintptr_t{1})), 0);
    EXPECT_EQ(TakeError().errorCode, grERRORNOCAMERAUPDATE);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    // The very call that was refused a moment ago now succeeds, so the running camera update is
    // what made the difference and not the state or its value.
    EXPECT_EQ(GrRenderStateSet(8, reinterpret_cast<void*>(std::uintptr_t{1})), 1);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    // Screen depth runs from 0 at the near end to 1 at the far end, the usual Direct3D range; Im2D
    // vertices that set their own z have to use the same direction.
    EXPECT_EQ(GrIm2DGetNearScreenZ(), 0.0f);
    EXPECT_EQ(GrIm2DGetFarScreenZ(), 1.0f);
}

} // namespace
