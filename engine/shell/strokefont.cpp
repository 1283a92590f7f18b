/*
 * Draws text as line segments from built-in glyph designs. StrokeFont_Init enters the designs in a
 * table by character code, and StrokeFont_SetGlyph can replace single ones; the table is shared by
 * all fonts. A font holds its scale and a vertex buffer whose colour and depth are filled in ahead
 * by StrokeFont_SetColour. StrokeFont_Draw then writes only the positions and submits the lines in
 * one call.
 */
#include "engine/shell/strokefont.h"

#include "engine/shell/app.h"
#include "engine/shell/camera.h"
#include "engine/core/mem.h"

namespace {

// The designs span 0 to 128, which leaves 64 units of space between characters. The same 192
// divides the height too: a size of 24 by 24 gives a scale of 0.125, so a full glyph is 16 units
// wide and high and the pen moves by 24.
constexpr float kCellAdvance = 192.0f; // a character's width in cell units
// Designs count y upwards from the bottom of the glyph while the screen counts it downwards.
// StrokeFont_Draw subtracts y from this, so 128 lands at the text position and 0 below it.
constexpr float kCellTop = 128.0f;

// Each glyph has room for kStrokeGlyphMaxSegments segments; the designs use
// at most 15 so the zero segment that ends the list always follows.
using GlyphList = StrokeSegment[kStrokeGlyphMaxSegments];

// clang-format off
constexpr GlyphList kExclaim  = {{64, 0, 64, 16}, {64, 32, 64, 128}};
// A segment is x0, y0, x1, y1. These two strokes run from the top at 128 down to 96, so they fill
// only the upper quarter.
constexpr GlyphList kQuote    = {{40, 128, 40, 96}, {88, 128, 88, 96}};
constexpr GlyphList kHash     = {{40, 0, 40, 128}, {88, 0, 88, 128}, {0, 40, 128, 40}, {0, 88, 128, 88}};
// Five joined strokes make the S shape between 112 and 16, and the last one is the upright through
// it.
constexpr GlyphList kDollar   = {{128, 112, 0, 112}, {0, 112, 0, 64}, {0, 64, 128, 64}, {128, 64, 128, 16},
                                 {128, 16, 0, 16}, {64, 128, 64, 0}};
// One diagonal, then a closed square of 32 units at the top left and another at the bottom right.
constexpr GlyphList kPercent  = {{0, 0, 128, 128}, {0, 128, 32, 128}, {32, 128, 32, 96}, {32, 96, 0, 96},
                                 {0, 96, 0, 128}, {96, 32, 128, 32}, {128, 32, 128, 0}, {128, 0, 96, 0},
                                 {96, 0, 96, 32}};
// One unbroken path: each segment starts where the one before it ended.
constexpr GlyphList kAmpersand = {{128, 0, 16, 96}, {16, 96, 48, 128}, {48, 128, 80, 96}, {80, 96, 0, 32},
                                  {0, 32, 32, 0}, {32, 0, 80, 0}, {80, 0, 128, 48}};
constexpr GlyphList kApostrophe = {{64, 128, 64, 96}};
constexpr GlyphList kOpenParen  = {{80, 128, 48, 96}, {48, 96, 48, 32}, {48, 32, 80, 0}};
constexpr GlyphList kCloseParen = {{48, 128, 80, 96}, {80, 96, 80, 32}, {80, 32, 48, 0}};
constexpr GlyphList kAsterisk = {{64, 32, 64, 96}, {32, 48, 96, 80}, {32, 80, 96, 48}};
constexpr GlyphList kPlus     = {{64, 32, 64, 96}, {32, 64, 96, 64}};
constexpr GlyphList kComma    = {{64, 24, 64, 8}, {64, 8, 48, 0}};
constexpr GlyphList kMinus    = {{32, 64, 96, 64}};
constexpr GlyphList kPeriod   = {{64, 0, 64, 16}};
constexpr GlyphList kSlash    = {{0, 0, 128, 128}};

// A plain rectangle, where the letter O has cut corners, so that the two can be told apart.
constexpr GlyphList kDigit0 = {{0, 0, 128, 0}, {128, 0, 128, 128}, {128, 128, 0, 128}, {0, 128, 0, 0}};
constexpr GlyphList kDigit1 = {{64, 0, 64, 128}, {64, 128, 32, 96}, {32, 0, 96, 0}};
constexpr GlyphList kDigit2 = {{0, 128, 128, 128}, {128, 128, 128, 64}, {128, 64, 0, 64}, {0, 64, 0, 0},
                               {0, 0, 128, 0}};
constexpr GlyphList kDigit3 = {{0, 128, 128, 128}, {128, 128, 128, 0}, {128, 0, 0, 0}, {32, 64, 128, 64}};
constexpr GlyphList kDigit4 = {{0, 128, 0, 64}, {0, 64, 128, 64}, {128, 128, 128, 0}};
constexpr GlyphList kDigit5 = {{128, 128, 0, 128}, {0, 128, 0, 64}, {0, 64, 128, 64}, {128, 64, 128, 0},
                               {128, 0, 0, 0}};
constexpr GlyphList kDigit6 = {{128, 128, 0, 128}, {0, 128, 0, 0}, {0, 0, 128, 0}, {128, 0, 128, 64},
                               {128, 64, 0, 64}};
constexpr GlyphList kDigit7 = {{0, 128, 128, 128}, {128, 128, 32, 0}};
constexpr GlyphList kDigit8 = {{0, 0, 128, 0}, {128, 0, 128, 128}, {128, 128, 0, 128}, {0, 128, 0, 0},
                               {0, 64, 128, 64}};
constexpr GlyphList kDigit9 = {{128, 64, 0, 64}, {0, 64, 0, 128}, {0, 128, 128, 128}, {128, 128, 128, 0},
                               {128, 0, 0, 0}};

constexpr GlyphList kColon     = {{64, 16, 64, 32}, {64, 80, 64, 96}};
constexpr GlyphList kSemicolon = {{64, 80, 64, 96}, {64, 32, 64, 16}, {64, 16, 48, 0}};
constexpr GlyphList kLess      = {{128, 128, 0, 64}, {0, 64, 128, 0}};
constexpr GlyphList kEquals    = {{16, 48, 112, 48}, {16, 80, 112, 80}};
constexpr GlyphList kGreater   = {{0, 128, 128, 64}, {128, 64, 0, 0}};
constexpr GlyphList kQuestion  = {{0, 96, 32, 128}, {32, 128, 96, 128}, {96, 128, 128, 96}, {128, 96, 64, 48},
                                  {64, 48, 64, 32}, {64, 16, 64, 0}};
constexpr GlyphList kAt        = {{96, 32, 96, 96}, {96, 96, 32, 96}, {32, 96, 32, 32}, {32, 32, 128, 32},
                                  {128, 32, 128, 128}, {128, 128, 0, 128}, {0, 128, 0, 0}, {0, 0, 128, 0}};

constexpr GlyphList kLetterA = {{0, 0, 64, 128}, {64, 128, 128, 0}, {32, 64, 96, 64}};
// The shared middle bar ends at 96, and slanted strokes from there to 128 form the waist between
// the two bowls.
constexpr GlyphList kLetterB = {{0, 0, 0, 128}, {0, 128, 96, 128}, {96, 128, 128, 96}, {128, 96, 96, 64},
                                {0, 64, 96, 64}, {96, 64, 128, 32}, {128, 32, 96, 0}, {96, 0, 0, 0}};
constexpr GlyphList kLetterC = {{128, 128, 0, 128}, {0, 128, 0, 0}, {0, 0, 128, 0}};
constexpr GlyphList kLetterD = {{0, 0, 0, 128}, {0, 128, 80, 128}, {80, 128, 128, 80}, {128, 80, 128, 48},
                                {128, 48, 80, 0}, {80, 0, 0, 0}};
constexpr GlyphList kLetterE = {{128, 128, 0, 128}, {0, 128, 0, 0}, {0, 0, 128, 0}, {0, 64, 96, 64}};
constexpr GlyphList kLetterF = {{128, 128, 0, 128}, {0, 128, 0, 0}, {0, 64, 96, 64}};
constexpr GlyphList kLetterG = {{128, 128, 0, 128}, {0, 128, 0, 0}, {0, 0, 128, 0}, {128, 0, 128, 64},
                                {128, 64, 64, 64}};
constexpr GlyphList kLetterH = {{0, 0, 0, 128}, {128, 0, 128, 128}, {0, 64, 128, 64}};
constexpr GlyphList kLetterI = {{32, 128, 96, 128}, {64, 128, 64, 0}, {32, 0, 96, 0}};
constexpr GlyphList kLetterJ = {{128, 128, 128, 0}, {128, 0, 0, 0}, {0, 0, 0, 32}};
constexpr GlyphList kLetterK = {{0, 0, 0, 128}, {0, 64, 128, 128}, {0, 64, 128, 0}};
constexpr GlyphList kLetterL = {{0, 128, 0, 0}, {0, 0, 128, 0}};
constexpr GlyphList kLetterM = {{0, 0, 0, 128}, {0, 128, 64, 64}, {64, 64, 128, 128}, {128, 128, 128, 0}};
constexpr GlyphList kLetterN = {{0, 0, 0, 128}, {0, 128, 128, 0}, {128, 0, 128, 128}};
constexpr GlyphList kLetterO = {{32, 0, 96, 0}, {96, 0, 128, 32}, {128, 32, 128, 96}, {128, 96, 96, 128},
                                {96, 128, 32, 128}, {32, 128, 0, 96}, {0, 96, 0, 32}, {0, 32, 32, 0}};
constexpr GlyphList kLetterP = {{0, 0, 0, 128}, {0, 128, 128, 128}, {128, 128, 128, 64}, {128, 64, 0, 64}};
// The eight strokes of the letter O followed by a tail; a change to one outline should be made in
// both.
constexpr GlyphList kLetterQ = {{32, 0, 96, 0}, {96, 0, 128, 32}, {128, 32, 128, 96}, {128, 96, 96, 128},
                                {96, 128, 32, 128}, {32, 128, 0, 96}, {0, 96, 0, 32}, {0, 32, 32, 0},
                                {64, 32, 128, 0}};
constexpr GlyphList kLetterR = {{0, 0, 0, 128}, {0, 128, 128, 128}, {128, 128, 128, 64}, {128, 64, 0, 64},
                                {32, 64, 128, 0}};
// The corners are cut by 16 units, which sets it apart from the square digit 5.
constexpr GlyphList kLetterS = {{128, 128, 16, 128}, {16, 128, 0, 112}, {0, 112, 0, 80}, {0, 80, 16, 64},
                                {16, 64, 112, 64}, {112, 64, 128, 48}, {128, 48, 128, 16}, {128, 16, 112, 0},
                                {112, 0, 0, 0}};
constexpr GlyphList kLetterT = {{0, 128, 128, 128}, {64, 128, 64, 0}};
constexpr GlyphList kLetterU = {{0, 128, 0, 0}, {0, 0, 128, 0}, {128, 0, 128, 128}};
constexpr GlyphList kLetterV = {{0, 128, 64, 0}, {64, 0, 128, 128}};
constexpr GlyphList kLetterW = {{0, 128, 32, 0}, {32, 0, 64, 64}, {64, 64, 96, 0}, {96, 0, 128, 128}};
constexpr GlyphList kLetterX = {{0, 0, 128, 128}, {0, 128, 128, 0}};
constexpr GlyphList kLetterY = {{0, 128, 64, 64}, {128, 128, 64, 64}, {64, 64, 64, 0}};
constexpr GlyphList kLetterZ = {{0, 128, 128, 128}, {128, 128, 0, 0}, {0, 0, 128, 0}};
// clang-format on

// Glyphs of the consecutive codes from '!' to 'Z'.
constexpr const StrokeSegment* kGlyphs['Z' - '!' + 1] = {
    kExclaim,  kQuote,   kHash,    kDollar,  kPercent, kAmpersand, kApostrophe, kOpenParen, kCloseParen, kAsterisk,
    kPlus,     kComma,   kMinus,   kPeriod,  kSlash,   kDigit0,    kDigit1,     kDigit2,    kDigit3,     kDigit4,
    kDigit5,   kDigit6,  kDigit7,  kDigit8,  kDigit9,  kColon,     kSemicolon,  kLess,      kEquals,     kGreater,
    kQuestion, kAt,      kLetterA, kLetterB, kLetterC, kLetterD,   kLetterE,    kLetterF,   kLetterG,    kLetterH,
    kLetterI,  kLetterJ, kLetterK, kLetterL, kLetterM, kLetterN,   kLetterO,    kLetterP,   kLetterQ,    kLetterR,
    kLetterS,  kLetterT, kLetterU, kLetterV, kLetterW, kLetterX,   kLetterY,    kLetterZ,
};

// Process lifetime: empty until StrokeFont_Init.
struct GlyphTables {
    // Pointers to the callers' lists, not copies, so a list must stay alive and unchanged while it
    // is set. Codes without a glyph have a null list and a count of 0.
    const StrokeSegment* lists[256];
    int32_t counts[256];
};
GlyphTables tables;

// Puts alpha in the top byte, then red, green and blue: opaque red becomes 0xFFFF0000. Each byte
// is widened before the shift, since an alpha of 128 or more shifted by 24 would not fit a signed
// int.
uint32_t Pack(GrRGBA c)
{
    return uint32_t{c.alpha} << 24 | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | uint32_t{c.blue};
}

// All four values must be zero, so a stroke that merely starts at the origin, such as {0, 0, 0,
// 128}, does not end a list.
bool IsEnd(const StrokeSegment& s) { return s.x0 == 0 && s.y0 == 0 && s.x1 == 0 && s.y1 == 0; }

} // namespace

int32_t StrokeFont_Init()
{
    // The glyph array has to stay in code order, as the index is the distance from '!'. 'A' is 65
    // - 33 = 32, the slot of kLetterA.
    for (int32_t code = '!'; code <= 'Z'; ++code) StrokeFont_SetGlyph(static_cast<uint8_t>(code), kGlyphs[code - '!']);
    // Small letters share the capitals' designs: 'a' gives 97 - 97 + 65 - 33 = 32, the same slot
    // as 'A'.
    for (int32_t code = 'a'; code <= 'z'; ++code)
        StrokeFont_SetGlyph(static_cast<uint8_t>(code), kGlyphs[code - 'a' + 'A' - '!']);
    return 1;
}

// Counts the segments once, so that drawing need not look for the end marker. A null list gives a
// count of 0 and makes the character blank.
void StrokeFont_SetGlyph(uint8_t code, const StrokeSegment* list)
{
    int32_t count = 0;
    // A full list has no room for its end marker: stop at the list's size.
    while (list && count < kStrokeGlyphMaxSegments && !IsEnd(list[count])) ++count;
    tables.lists[code] = list;
    tables.counts[code] = count;
}

// The list may be null, in which case the count is 0; read no further than the count, as a full
// list has no end marker.
int32_t StrokeFont_GetGlyph(uint8_t code, const StrokeSegment** list)
{
    *list = tables.lists[code];
    return tables.counts[code];
}

StrokeFont* StrokeFont_Create(GrRGBA colour, GrV2d size)
{
    // Zeroed memory matters here: with the written flag at 0, the first StrokeFont_SetColour
    // cannot take its early return and fills the whole buffer.
    auto* font = static_cast<StrokeFont*>(Mem_CallocAligned(sizeof(StrokeFont), 16));
    if (!font) return nullptr;
    font->vertices = static_cast<GrIm2DVertex*>(Mem_AllocAligned(sizeof(GrIm2DVertex) * kStrokeFontVertices, 16));
    if (!font->vertices) {
        Mem_Free(font);
        return nullptr;
    }
    font->capacity = kStrokeFontCapacity;
    // Set before StrokeFont_SetColour, which copies it into each vertex.
    font->recipZ = 1.0f;
    StrokeFont_SetSize(font, size);
    StrokeFont_SetColour(font, colour);
    return font;
}

void StrokeFont_SetSize(StrokeFont* font, GrV2d size)
{
    if (!font) return;
    font->xScale = size.x * (1.0f / kCellAdvance);
    font->yScale = size.y * (1.0f / kCellAdvance);
}

void StrokeFont_SetColour(StrokeFont* font, GrRGBA colour)
{
    if (!font) return;
    const uint32_t packed = Pack(colour);
    const float z = GrIm2DGetNearScreenZ();
    // Skips the refill when neither the packed colour nor the near depth has changed.
    // StrokeFont_Draw leaves depth alone, so calling this again with the same colour is how a font
    // picks up a new near depth.
    if (font->written && Pack(font->colour) == packed && font->writtenZ == z) return;
    font->colour = colour;
    font->written = 1;
    font->writtenZ = z;
    for (int32_t i = 0; i < kStrokeFontVertices; ++i) {
        GrIm2DVertex& v = font->vertices[i];
        v.z = z;
        v.recipZ = font->recipZ;
        v.color = packed;
        v.u = 0.0f;
        v.v = 0.0f;
    }
}

// Takes a position in 640 by 480 layout units, the top left of the first glyph. There is no line
// break: a code without a glyph, a newline included unless one is set for it, only moves the pen.
void StrokeFont_Draw(StrokeFont* font, const char* text, GrV2d position)
{
    if (!font || !text) return;
    int32_t segments = 0;
    for (const char* c = text; *c; ++c) {
        segments += tables.counts[static_cast<uint8_t>(*c)];
        // Adding up first keeps the second pass within the vertex buffer. Text that needs more
        // segments than the capacity is not drawn at all, rather than cut off; exactly the
        // capacity still fits.
        if (segments > font->capacity) return;
    }

    // Layout units to pixels of what the text is drawn into: the main
    // camera's raster (the work size, square with viewport effects, shown
    // on the screen afterwards), else the screen.
    const GrCamera* main = Camera_GetMain();
    const GrRaster* raster = main ? main->frameBuffer : nullptr;
    // A raster 1280 wide gives a factor of 2. Width and height scale separately, so a 512 by 512
    // raster gives 0.8 across and about 1.07 down.
    const float sx = static_cast<float>(raster ? raster->width : App_GetScreenWidth()) * (1.0f / 640.0f);
    const float sy = static_cast<float>(raster ? raster->height : App_GetScreenHeight()) * (1.0f / 480.0f);
    float penX = position.x;
    GrIm2DVertex* v = font->vertices;
    for (const char* c = text; *c; ++c) {
        // Plain char may be signed, and codes above 127 would then index before the tables.
        const uint8_t code = static_cast<uint8_t>(*c);
        const StrokeSegment* list = tables.lists[code];
        for (int32_t i = 0; i < tables.counts[code]; ++i) {
            const StrokeSegment& s = list[i];
            v->x = (s.x0 * font->xScale + penX) * sx;
            // With a size of 24, a position of (100, 50) and factors of 2, the first stroke of 'L'
            // runs from (200, 100) to (200, 132): the lower end is (128 * 0.125 + 50) * 2.
            v->y = ((kCellTop - s.y0) * font->yScale + position.y) * sy;
            ++v;
            v->x = (s.x1 * font->xScale + penX) * sx;
            v->y = ((kCellTop - s.y1) * font->yScale + position.y) * sy;
            ++v;
        }
        // The product is the width given to StrokeFont_SetSize, so every character takes the same
        // room.
        penX += font->xScale * kCellAdvance;
    }

    // With no texture bound the lines show the plain vertex colour. The state is not put back
    // afterwards.
    Camera_SetRenderState(grRENDERSTATETEXTURERASTER, 0);
    // A line list takes two vertices for each segment and does not join one segment to the next.
    if (segments > 0) GrIm2DRenderPrimitive(grPRIMTYPELINELIST, font->vertices, 2 * segments);
}

// Accepts null and returns 1 either way. The vertices are freed first because their pointer is
// kept in the font.
int32_t StrokeFont_Destroy(StrokeFont* font)
{
    if (font) {
        Mem_Free(font->vertices);
        Mem_Free(font);
    }
    return 1;
}
