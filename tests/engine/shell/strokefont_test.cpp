// The built-in stroke font, seen through recorded render-state and Im2D
// calls: the lines each text becomes, where they land for a size and a
// screen, what has no glyph, and the segment capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/shell/app.h"
#include "engine/shell/strokefont.h"
#include "tests/engine/core/im2d_recorder.h"

namespace {

constexpr GrRGBA kWhite = {255, 255, 255, 255};

struct Seg {
    float x0, y0, x1, y1;
    bool operator<(const Seg& o) const { return std::tie(x0, y0, x1, y1) < std::tie(o.x0, o.y0, o.x1, o.y1); }
    bool operator==(const Seg& o) const = default;
};

class StrokeFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(StrokeFont_Init(), 1);
        savedApp_ = *App_GetRecord();
        SetScreen(640, 480);
        recorder_.Install();
    }

    void TearDown() override
    {
        StrokeFont_Destroy(font_);
        recorder_.Remove();
        *App_GetRecord() = savedApp_;
    }

    static void SetScreen(int32_t w, int32_t h)
    {
        App_GetRecord()->screenWidth = w;
        App_GetRecord()->screenHeight = h;
    }

    // A font whose cell units are layout units (size 192 x 192).
    StrokeFont* UnitFont()
    {
        font_ = StrokeFont_Create(kWhite, GrV2d{192.0f, 192.0f});
        return font_;
    }

    // The segments of one drawn text, in drawing order; empty when nothing
    // was drawn.
    std::vector<Seg> Draw(StrokeFont* font, const std::string& text, GrV2d at = {0.0f, 0.0f})
    {
        recorder_.Clear();
        StrokeFont_Draw(font, text.c_str(), at);
        std::vector<Seg> segs;
        if (recorder_.primitives.empty()) {
            return segs;
        }
        EXPECT_EQ(recorder_.primitives.size(), 1u) << text;
        const auto& p = recorder_.primitives.front();
        EXPECT_EQ(p.type, grPRIMTYPELINELIST) << text;
        EXPECT_EQ(p.vertices.size() % 2, 0u) << text;
        for (size_t i = 0; i + 1 < p.vertices.size(); i += 2) {
            segs.push_back({p.vertices[i].x, p.vertices[i].y, p.vertices[i + 1].x, p.vertices[i + 1].y});
        }
        return segs;
    }

    Im2DRecorder recorder_;
    StrokeFont* font_ = nullptr;
    AppRecord savedApp_{};
};

// With unit scale on a 640 x 480 screen a cell point (x, y) lands at
// (pos.x + x, pos.y + 128 - y): the cell's y axis points up.
TEST_F(StrokeFontTest, SampleGlyphsDrawTheirSegmentsWithTheCellFlipped)
{
    struct Case {
        const char* text;
        std::vector<std::array<float, 4>> cell; // x0, y0, x1, y1 in the cell
    };
    const Case cases[] = {
        {"A", {{0, 0, 64, 128}, {64, 128, 128, 0}, {32, 64, 96, 64}}},
        {"0", {{0, 0, 128, 0}, {128, 0, 128, 128}, {128, 128, 0, 128}, {0, 128, 0, 0}}},
        {"!", {{64, 0, 64, 16}, {64, 32, 64, 128}}},
    };
    StrokeFont* font = UnitFont();
    ASSERT_NE(font, nullptr);
    const GrV2d at = {10.0f, 20.0f};
    for (const Case& c : cases) {
        std::vector<Seg> expected;
        for (const auto& s : c.cell) {
            expected.push_back({at.x + s[0], at.y + 128 - s[1], at.x + s[2], at.y + 128 - s[3]});
        }
        EXPECT_EQ(Draw(font, c.text, at), expected) << c.text;
    }
}

TEST_F(StrokeFontTest, LowerCaseLettersDrawTheLinesOfTheirCapitals)
{
    StrokeFont* font = UnitFont();
    for (char upper = 'A'; upper <= 'Z'; ++upper) {
        const char lower = static_cast<char>(upper - 'A' + 'a');
        const std::vector<Seg> a = Draw(font, std::string(1, upper));
        EXPECT_FALSE(a.empty()) << upper;
        EXPECT_EQ(Draw(font, std::string(1, lower)), a) << lower;
    }
}

// Every code from '!' to 'Z' has its own shape of at most 16 strokes inside
// the 128 x 128 cell, no stroke of zero length, and no two codes look alike.
TEST_F(StrokeFontTest, EveryListedCodeHasADistinctGlyphInsideTheCell)
{
    StrokeFont* font = UnitFont();
    std::set<std::vector<Seg>> shapes;
    for (int code = '!'; code <= 'Z'; ++code) {
        const std::string text(1, static_cast<char>(code));
        std::vector<Seg> segs = Draw(font, text);
        EXPECT_GE(segs.size(), 1u) << text;
        EXPECT_LE(segs.size(), 16u) << text;
        for (const Seg& s : segs) {
            for (float v : {s.x0, s.y0, s.x1, s.y1}) {
                EXPECT_GE(v, 0.0f) << text;
                EXPECT_LE(v, 128.0f) << text;
            }
            EXPECT_FALSE(s.x0 == s.x1 && s.y0 == s.y1) << text;
        }
        // Direction and order do not change the look.
        for (Seg& s : segs) {
            if (std::tie(s.x1, s.y1) < std::tie(s.x0, s.y0)) {
                s = {s.x1, s.y1, s.x0, s.y0};
            }
        }
        std::sort(segs.begin(), segs.end());
        EXPECT_TRUE(shapes.insert(segs).second) << text << " looks like an earlier glyph";
    }
}

// A code without a glyph draws nothing and moves the pen by one character
// width, so the letter after it is drawn one width further right.
TEST_F(StrokeFontTest, CodesWithoutGlyphOnlyAdvance)
{
    const GrV2d size = {12.0f, 18.0f};
    font_ = StrokeFont_Create(kWhite, size);
    const std::vector<Seg> alone = Draw(font_, "A");
    ASSERT_FALSE(alone.empty());
    for (const char* code : {" ", "\t", "[", "`", "{", "~", "\x7f", "\x80", "\xc8", "\xff"}) {
        EXPECT_TRUE(Draw(font_, code).empty()) << int(static_cast<unsigned char>(code[0]));
        // The texture is still switched off.
        EXPECT_EQ(recorder_.LastState(grRENDERSTATETEXTURERASTER), 0);

        const std::vector<Seg> shifted = Draw(font_, std::string(code) + "A");
        ASSERT_EQ(shifted.size(), alone.size());
        for (size_t i = 0; i < alone.size(); ++i) {
            EXPECT_FLOAT_EQ(shifted[i].x0, alone[i].x0 + size.x);
            EXPECT_FLOAT_EQ(shifted[i].x1, alone[i].x1 + size.x);
            EXPECT_FLOAT_EQ(shifted[i].y0, alone[i].y0);
        }
    }
}

// 'M' has 4 strokes, 'A' 3 and '!' 2: up to 256 strokes one text draws, one
// more and it draws nothing at all.
TEST_F(StrokeFontTest, MoreSegmentsThanTheCapacityDrawNothing)
{
    struct Case {
        std::string text;
        size_t segments; // expected drawn; 0 = nothing
    };
    const Case cases[] = {
        {std::string(64, 'M'), 256},
        {std::string(65, 'M'), 0},
        {std::string(85, 'A') + "!", 0},
        {std::string(84, 'A') + "!" + "  ", 254},
    };
    StrokeFont* font = UnitFont();
    for (const Case& c : cases) {
        const std::vector<Seg> segs = Draw(font, c.text);
        EXPECT_EQ(segs.size(), c.segments) << c.text.size() << " characters";
        if (c.segments == 0) {
            EXPECT_TRUE(recorder_.states.empty()) << "no state either";
        }
    }
}

// A character advances by its width and a full glyph (128 of 192 units) is
// two thirds of its height, both scaled from the 640 x 480 layout to the
// screen.
TEST_F(StrokeFontTest, SizeAndScreenScaleTheAdvanceAndTheGlyphHeight)
{
    struct Case {
        int32_t screenW, screenH;
        GrV2d size;
        float advancePx; // size.x * screenW / 640
        float heightPx;  // size.y * 128 / 192 * screenH / 480
    };
    const Case cases[] = {
        {640, 480, {10, 10}, 10.0f, 10.0f * 128 / 192},
        {1280, 960, {10, 10}, 20.0f, 20.0f * 128 / 192},
        {640, 480, {20, 10}, 20.0f, 10.0f * 128 / 192},
        {800, 600, {16, 24}, 20.0f, 24.0f * 128 / 192 * 1.25f},
    };
    for (const Case& c : cases) {
        SetScreen(c.screenW, c.screenH);
        font_ = StrokeFont_Create(kWhite, c.size);
        const std::vector<Seg> segs = Draw(font_, "AA", {8.0f, 4.0f});
        ASSERT_EQ(segs.size(), 6u);
        // 'A' starts with the stroke from the cell's bottom-left to its apex.
        EXPECT_NEAR(segs[3].x0 - segs[0].x0, c.advancePx, 1e-4f) << c.screenW;
        EXPECT_NEAR(segs[0].y0 - segs[0].y1, c.heightPx, 1e-4f) << c.screenW;
        EXPECT_NEAR(segs[0].x0, 8.0f * c.screenW / 640.0f, 1e-4f);
        EXPECT_NEAR(segs[0].y1, 4.0f * c.screenH / 480.0f, 1e-4f) << "apex at the top of the cell";
        StrokeFont_Destroy(font_);
        font_ = nullptr;
    }
    // A new size applies to the next draw.
    SetScreen(640, 480);
    font_ = StrokeFont_Create(kWhite, {10, 10});
    StrokeFont_SetSize(font_, {30, 15});
    const std::vector<Seg> segs = Draw(font_, "AA");
    ASSERT_EQ(segs.size(), 6u);
    EXPECT_NEAR(segs[3].x0 - segs[0].x0, 30.0f, 1e-4f);
    EXPECT_NEAR(segs[0].y0 - segs[0].y1, 10.0f, 1e-4f);
}

// Colour packs a, r, g, b from the high byte down into every one of the 512
// vertices, with the near screen depth, reciprocal depth 1 and no texture
// coordinates; the texture goes off before the lines are drawn.
TEST_F(StrokeFontTest, VerticesCarryTheColourAndTheFixedFields)
{
    font_ = StrokeFont_Create(GrRGBA{0x11, 0x22, 0x33, 0x44}, {10, 10});
    ASSERT_NE(font_, nullptr);
    EXPECT_EQ(font_->capacity, 256);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(font_->vertices) % 16, 0u);
    auto checkAll = [&](std::uint32_t packed) {
        for (int i = 0; i < kStrokeFontVertices; ++i) {
            const GrIm2DVertex& v = font_->vertices[i];
            ASSERT_EQ(v.color, packed) << i;
            ASSERT_EQ(v.z, Im2DRecorder::kNearZ) << i;
            ASSERT_EQ(v.recipZ, 1.0f) << i;
            ASSERT_EQ(v.u, 0.0f) << i;
            ASSERT_EQ(v.v, 0.0f) << i;
        }
    };
    checkAll(0x44112233u);
    StrokeFont_SetColour(font_, GrRGBA{0xA0, 0xB0, 0xC0, 0xD0});
    checkAll(0xD0A0B0C0u);
    // The same colour again leaves the vertices as they are; a new near
    // depth, or a colour differing in one channel, rewrites them all.
    StrokeFont_SetColour(font_, GrRGBA{0xA0, 0xB0, 0xC0, 0xD0});
    checkAll(0xD0A0B0C0u);
    GrEngine()->device.zBufferNear = 0.5f;
    StrokeFont_SetColour(font_, GrRGBA{0xA0, 0xB0, 0xC0, 0xD0});
    for (int i = 0; i < kStrokeFontVertices; ++i) ASSERT_EQ(font_->vertices[i].z, 0.5f) << i;
    GrEngine()->device.zBufferNear = Im2DRecorder::kNearZ;
    StrokeFont_SetColour(font_, GrRGBA{0xA0, 0xB0, 0xC0, 0xD1});
    checkAll(0xD1A0B0C0u);
    StrokeFont_SetColour(font_, GrRGBA{0xA0, 0xB0, 0xC0, 0xD0});
    checkAll(0xD0A0B0C0u);

    Draw(font_, "A");
    ASSERT_EQ(recorder_.states.size(), 1u);
    EXPECT_EQ(recorder_.states[0].first, grRENDERSTATETEXTURERASTER);
    EXPECT_EQ(recorder_.states[0].second, 0);
    ASSERT_EQ(recorder_.primitives.size(), 1u);
    EXPECT_EQ(recorder_.primitives[0].vertices[0].color, 0xD0A0B0C0u);
}

// A glyph list is counted to its zero segment, and a list of 16 strokes
// without one is counted to its end, not past it.
TEST_F(StrokeFontTest, SetGlyphCountsToTheEndMarkerAndNeverPastTheList)
{
    static const StrokeSegment three[] = {{1, 1, 2, 2}, {3, 3, 4, 4}, {0, 0, 5, 5}, {0, 0, 0, 0}, {9, 9, 9, 9}};
    static const StrokeSegment full[16] = {
        {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2},
        {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {7, 7, 8, 8}};
    struct Case {
        const StrokeSegment* list;
        size_t segments;
    };
    StrokeFont* font = UnitFont();
    constexpr std::uint8_t kCode = 200;
    for (const Case c : {Case{three, 3}, Case{full, 16}, Case{nullptr, 0}}) {
        StrokeFont_SetGlyph(kCode, c.list);
        const std::vector<Seg> segs = Draw(font, std::string(1, static_cast<char>(kCode)));
        EXPECT_EQ(segs.size(), c.segments);
        if (c.segments == 16) {
            EXPECT_EQ(segs.back(), (Seg{7, 128 - 7, 8, 128 - 8}));
        }
    }
    StrokeFont_SetGlyph(kCode, nullptr);
}

TEST_F(StrokeFontTest, NullArgumentsAreIgnored)
{
    StrokeFont* font = UnitFont();
    StrokeFont_Draw(nullptr, "A", {0, 0});
    StrokeFont_Draw(font, nullptr, {0, 0});
    StrokeFont_SetSize(nullptr, {1, 1});
    StrokeFont_SetColour(nullptr, kWhite);
    EXPECT_EQ(StrokeFont_Destroy(nullptr), 1);
    EXPECT_TRUE(recorder_.states.empty());
    EXPECT_TRUE(recorder_.primitives.empty());
}

} // namespace
