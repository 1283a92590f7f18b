#include "engine/graphics/font.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/core/file.h"
#include "engine/core/namedlist.h"
#include "engine/shell/strokefont.h"
#include "render/core/immediate.h"
#include "render/core/raster.h"
#include "render/core/slist.h"
#include "render/core/texture.h"
#include "render/toolkit/gt2d.h"
#include "render/toolkit/gt2dbrush.h"
#include "render/toolkit/gt2dfont.h"

namespace {

constexpr float kLayoutWidth = 640.0f;
constexpr float kLayoutHeight = 480.0f;
constexpr float kBuiltinSize = 10.0f;
// An outline font's glyphs are measured in font heights (its natural height
// is 1); it is given the height, in layout units at scale 1, of the bitmap
// fonts the game's texts are laid out for, so that either kind of font fits
// the same layout.
constexpr float kOutlineHeight = 16.0f;
// Its strokes are drawn in the glyphs' own space, where a unit is the font's
// height: this half-width makes them about a seventh of it wide.
constexpr float kOutlineHalfWidth = 0.07f;
constexpr float kBrushHalfWidth = 0.5f;

// Engine session: Font_Open .. Font_Close.
struct FontModule {
    Gt2dBrush* brush;
    NamedList* names;
    ObjectList* pool;
    int32_t scaleToScreen;
    float referenceWidth;
    float referenceHeight;
};

FontModule g_font;

// Layout to toolkit units: the toolkit's device spans the size the module
// was opened with (the work size, square with viewport effects, which the
// scene is drawn at before it is shown on the screen), so text lands where
// the sprites of the same layout do.
void ScreenScale(float* sx, float* sy)
{
    *sx = g_font.scaleToScreen ? g_font.referenceWidth / kLayoutWidth : 1.0f;
    *sy = g_font.scaleToScreen ? g_font.referenceHeight / kLayoutHeight : 1.0f;
}

// The toolkit units a screen pixel spans across (*stepX) and up (*stepY),
// and where the screen's bottom-left corner lies, from the toolkit's device
// steps: text lands where the layout puts it whatever metric the 2D device
// was given (the screen's own pixels, or the 640 x 480 of the game). The
// steps come through an inverted matrix and carry float noise; on a 1/4096
// grid a whole layout position stays whole.
void DeviceSteps(GrV2d* origin, float* stepX, float* stepY)
{
    GrV2d xstep = {1.0f, 0.0f}, ystep = {0.0f, 1.0f}, corner = {0.0f, 0.0f};
    if (Gt2dDeviceGetCamera() != nullptr) {
        Gt2dDeviceGetStep(&xstep, &ystep, &corner);
    }
    auto snap = [](float v) { return std::round(v * 4096.0f) / 4096.0f; };
    *origin = GrV2d{snap(corner.x), snap(corner.y)};
    *stepX = snap(std::hypot(xstep.x, xstep.y));
    *stepY = snap(std::hypot(ystep.x, ystep.y));
}

// A point of the layout in the toolkit's 2D space: first in screen pixels
// ((x sx, (480 - y) sy), y up), then through the device steps.
GrV2d LayoutToToolkit(float x, float y)
{
    float sx, sy, stepX, stepY;
    GrV2d origin;
    ScreenScale(&sx, &sy);
    DeviceSteps(&origin, &stepX, &stepY);
    const float px = x * sx, py = (kLayoutHeight - y) * sy;
    return GrV2d{origin.x + px * stepX, origin.y + py * stepY};
}

// The toolkit units one layout unit spans across (*fx) and up (*fy).
void LayoutSteps(float* fx, float* fy)
{
    float sx, sy, stepX, stepY;
    GrV2d origin;
    ScreenScale(&sx, &sy);
    DeviceSteps(&origin, &stepX, &stepY);
    *fx = sx * stepX;
    *fy = sy * stepY;
}

// Text is part of the layout: a screen of another shape than 640 x 480
// stretches its letters as it stretches the layout's positions and
// sprites, so that every text keeps to the place the layout gives it. The
// toolkit draws a glyph's shape in square units of its own; where a layout
// unit spans another number of toolkit units across than up, the glyphs
// are drawn in a space stretched across by that ratio about `at`, and `at`
// becomes that space's origin. False (nothing pushed) when the layout's
// units are square in the toolkit (as the game's 640 x 480 metric makes
// them on any screen: the device itself then stretches them).
bool PushStretch(GrV2d* at, float fx, float fy)
{
    if (fx == fy || !(fy > 0.0f) || !Gt2dTransformPush()) {
        return false;
    }
    Gt2dTransformTranslate(at->x, at->y);
    Gt2dTransformScale(fx / fy, 1.0f);
    *at = GrV2d{0.0f, 0.0f};
    return true;
}

void DestroyFonts(Font* font)
{
    if (font->toolkitFont) {
        Gt2dFontDestroy(font->toolkitFont);
        font->toolkitFont = nullptr;
    }
    if (font->builtinFont) {
        StrokeFont_Destroy(font->builtinFont);
        font->builtinFont = nullptr;
    }
}

int32_t DestroyEach(void* entry, void*)
{
    DestroyFonts(static_cast<Font*>(entry));
    List_Free(g_font.pool, entry);
    return 0;
}

Font* NewRecord()
{
    auto* font = static_cast<Font*>(List_Alloc(g_font.pool));
    if (!font) {
        return nullptr;
    }
    font->scale = 1.0f;
    std::fill(std::begin(font->colour), std::end(font->colour), static_cast<uint8_t>(255));
    font->lineSpacing = 1.0f;
    return font;
}

// The built-in font; listed under `name` when given (a file it stands in
// for), else under no name.
Font* LoadBuiltin(const char* name = nullptr)
{
    Font* font = NewRecord();
    if (!font) {
        return nullptr;
    }
    const GrRGBA white = {255, 255, 255, 255};
    font->builtinFont = StrokeFont_Create(white, GrV2d{kBuiltinSize, kBuiltinSize});
    font->flags = kFontBuiltin;
    if (name) std::snprintf(font->name, sizeof font->name, "%s", name);
    NamedList_Add(g_font.names, name ? font->name : nullptr, font, 0);
    return font;
}

// Reads the ".met" font of a data path: the toolkit searches the folder
// before the last backslash for the file name without ".met".
Gt2dFont* ReadToolkitFont(const char* path)
{
    char folder[kFontNameLength + 1] = {};
    char file[kFontNameLength + 1] = {};
    const char* slash = std::strrchr(path, '\\');
    const char* fileStart = slash ? slash + 1 : path;
    const std::size_t folderLength = std::min<std::size_t>(static_cast<std::size_t>(fileStart - path), kFontNameLength);
    std::memcpy(folder, path, folderLength);
    std::snprintf(file, sizeof file, "%s", fileStart);
    if (char* extension = std::strrchr(file, '.')) {
        if (std::strcmp(extension, ".met") == 0 || std::strcmp(extension, ".MET") == 0) {
            *extension = '\0';
        }
    }
    Gt2dFontSetPath(File_ResolvePath(folder, 0));
    return Gt2dFontRead(file);
}

// Why a font read from its file is damaged, or null when it is whole.  The
// reader takes what it can from a damaged file: a character list cut short
// leaves cells without a character (code 0, which no text holds), a glyph
// line cut short still sets the font's height from the numbers it gave.  So
// no cell may stand for code 0, a bitmap glyph needs a cell of some size
// inside its page, and a bitmap font a height that is some glyph's cell
// height (as the last glyph line of a whole file gives it) or its marked
// band (its cell and four rows).
const char* FontDamage(const Gt2dFont* font)
{
    if (!(font->height > 0.0f) || !std::isfinite(font->height)) return "its height is not positive";
    const auto* glyphs = font->glyphs ? reinterpret_cast<const Gt2dGlyph*>(font->glyphs->listElements) : nullptr;
    const std::int32_t count = font->glyphs ? font->glyphs->numElementsFilled : 0;
    if (font->map[0] >= 0 && font->map[0] < count) return "a glyph has no character (its character list is cut)";
    bool heightSeen = font->outline != 0 || count == 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const Gt2dGlyph& g = glyphs[i];
        if (!g.raster) continue;
        if (!(g.uLeft >= 0.0f && g.uLeft < g.uRight && g.uRight <= 1.0f && g.vTop >= 0.0f && g.vTop < g.vBottom &&
              g.vBottom <= 1.0f))
            return "a glyph's cell is empty or lies outside its page";
        const float cell = (g.vBottom - g.vTop) * static_cast<float>(g.raster->height);
        if (cell <= font->height + 0.5f && font->height <= cell + 4.5f) heightSeen = true;
    }
    return heightSeen ? nullptr : "its height is no glyph's (its last glyph line is cut)";
}

// The render states text is drawn with: vertex alpha blended over what is
// there, no depth test or write, linear filtering, both faces, no fog.
void SetTextStates()
{
    GrRenderStateSet(grRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(1));
    GrRenderStateSet(grRENDERSTATESRCBLEND, reinterpret_cast<void*>(grBLENDSRCALPHA));
    GrRenderStateSet(grRENDERSTATEDESTBLEND, reinterpret_cast<void*>(grBLENDINVSRCALPHA));
    GrRenderStateSet(grRENDERSTATEZTESTENABLE, nullptr);
    GrRenderStateSet(grRENDERSTATEZWRITEENABLE, nullptr);
    GrRenderStateSet(grRENDERSTATETEXTUREFILTER, reinterpret_cast<void*>(static_cast<uintptr_t>(grFILTERLINEAR)));
    GrRenderStateSet(grRENDERSTATECULLMODE, reinterpret_cast<void*>(grCULLMODECULLNONE));
    GrRenderStateSet(grRENDERSTATEFOGENABLE, nullptr);
    GrRenderStateSet(grRENDERSTATETEXTURERASTER, nullptr);
}

// The brush in the font's colour on all four corners, as wide as the
// font's strokes are.
void ColourBrush(const Font* font)
{
    const GrRGBA c = {font->colour[0], font->colour[1], font->colour[2], font->colour[3]};
    Gt2dBrushSetRGBA(g_font.brush, &c, &c, &c, &c);
    const bool outline = font->toolkitFont != nullptr && font->toolkitFont->outline;
    g_font.brush->halfWidth = outline ? kOutlineHalfWidth : kBrushHalfWidth;
}

struct Formatted {
    char text[kFontTextLength + 1];
};

void Format(Formatted* out, const char* format, va_list args)
{
    std::vsnprintf(out->text, sizeof out->text, format, args);
}

void FlowInBox(const Font* font, float x, float y, float w, float h, int32_t justification, const char* text)
{
    if (!font || !(font->flags & kFontToolkit) || !font->toolkitFont || !g_font.brush) {
        return;
    }
    GrV2d corner = LayoutToToolkit(x, y);
    float fx, fy;
    LayoutSteps(&fx, &fy);
    const bool pushed = PushStretch(&corner, fx, fy);
    // Across, a pushed space's unit is fx / fy toolkit units: w x fy of them
    // span the layout's w.
    const Gt2dBBox box = {corner.x, corner.y, w * (pushed ? fy : fx), h * fy};
    SetTextStates();
    ColourBrush(font);
    Gt2dFontFlow(font->toolkitFont, text, Font_GetHeight(font) * fy, &box, justification, g_font.brush);
    if (pushed) {
        Gt2dTransformPop();
    }
}

} // namespace

void Font_Open(float refWidth, float refHeight)
{
    Font_Close();
    g_font.brush = Gt2dBrushCreate();
    g_font.names = NamedList_Create();
    Gt2dFontSetPath("");
    g_font.pool = List_Create(sizeof(Font), alignof(Font));
    g_font.scaleToScreen = 1;
    g_font.referenceWidth = refWidth;
    g_font.referenceHeight = refHeight;
    StrokeFont_Init();
}

void Font_SetReferenceSize(float refWidth, float refHeight)
{
    if (!g_font.pool || refWidth <= 0.0f || refHeight <= 0.0f) return;
    g_font.referenceWidth = refWidth;
    g_font.referenceHeight = refHeight;
}

void Font_Close()
{
    if (g_font.pool) {
        List_ForEach(g_font.pool, DestroyEach, nullptr);
        List_Destroy(&g_font.pool);
    }
    if (g_font.brush) {
        Gt2dBrushDestroy(g_font.brush);
    }
    NamedList_Destroy(&g_font.names);
    g_font = FontModule{};
}

void Font_SetScaleToScreen(int32_t flag) { g_font.scaleToScreen = flag; }

ObjectList* Font_GetPool() { return g_font.pool; }

Font* Font_Load(const char* path)
{
    if (!g_font.pool) {
        return nullptr;
    }
    if (!path || !path[0]) {
        return LoadBuiltin();
    }
    if (auto* listed = static_cast<Font*>(NamedList_Find(g_font.names, path, nullptr))) {
        return listed;
    }
    // A font that cannot be read or is damaged gives way to the built-in
    // one, with a line naming it (once: the built-in font takes its name).
    Gt2dFont* toolkitFont = ReadToolkitFont(path);
    char pageDamage[160];
    const char* damage = toolkitFont ? FontDamage(toolkitFont) : "it cannot be read";
    if (const char* page = toolkitFont ? nullptr : Gt2dFontGetFailedPage()) {
        std::snprintf(pageDamage, sizeof pageDamage, "its page picture %s cannot be read", page);
        damage = pageDamage;
    }
    if (damage) {
        std::fprintf(stderr, "%s: %s is refused (%s); the built-in font is used\n", __func__, path, damage);
        if (toolkitFont) Gt2dFontDestroy(toolkitFont);
        return LoadBuiltin(path);
    }
    Font* font = NewRecord();
    if (!font) {
        Gt2dFontDestroy(toolkitFont);
        return nullptr;
    }
    if (toolkitFont->outline) toolkitFont->height = kOutlineHeight;
    font->toolkitFont = toolkitFont;
    font->flags = kFontToolkit;
    std::snprintf(font->name, sizeof font->name, "%s", path);
    NamedList_Add(g_font.names, font->name, font, 0);
    return font;
}

void Font_Release(Font** font)
{
    if (!font || !*font) {
        return;
    }
    if (g_font.names && NamedList_Release(g_font.names, *font)) {
        DestroyFonts(*font);
        List_Free(g_font.pool, *font);
    }
    *font = nullptr;
}

float Font_GetHeight(const Font* font)
{
    if (!font) {
        return 0.0f;
    }
    if (font->flags & kFontToolkit) {
        return font->toolkitFont->height * font->scale;
    }
    return kBuiltinSize * font->scale;
}

void Font_SetScale(Font* font, float s)
{
    if (!font) {
        return;
    }
    font->scale = s;
}

void Font_SetLineSpacing(Font* font, float spacing)
{
    if (font) {
        font->lineSpacing = spacing;
    }
}

void Font_SetColour(Font* font, const uint8_t rgba[4])
{
    if (!font) {
        return;
    }
    std::memcpy(font->colour, rgba, 4);
    if (font->builtinFont) {
        StrokeFont_SetColour(font->builtinFont, GrRGBA{rgba[0], rgba[1], rgba[2], rgba[3]});
    }
}

void Font_SetAlpha(Font* font, float a)
{
    if (!font) {
        return;
    }
    const float clamped = std::clamp(std::isnan(a) ? 0.0f : a, 0.0f, 1.0f);
    font->colour[3] = static_cast<uint8_t>(clamped * 255.0f);
    if (font->builtinFont) {
        Font_SetColour(font, font->colour);
    }
}

void Font_SetCharacterGap(Font* font, float gap)
{
    if (font && font->toolkitFont) {
        Gt2dFontSetIntergapSpacing(font->toolkitFont, gap);
    }
}

float Font_MeasureText(const Font* font, const char* text)
{
    if (!font || !text) {
        return 0.0f;
    }
    if (font->flags & kFontToolkit) {
        return Gt2dFontGetStringWidth(font->toolkitFont, text, font->toolkitFont->height) * font->scale;
    }
    return static_cast<float>(std::strlen(text)) * kBuiltinSize * font->scale;
}

float Font_GetTextWidth(const Font* font, const char* format, ...)
{
    Formatted f;
    va_list args;
    va_start(args, format);
    Format(&f, format, args);
    va_end(args);
    return Font_MeasureText(font, f.text);
}

void Font_DrawText(const Font* font, float x, float y, const char* text, int32_t wrapNegative)
{
    if (!font || !text) {
        return;
    }
    if (wrapNegative) {
        if (x < 0.0f) {
            x += kLayoutWidth;
        }
        if (y < 0.0f) {
            y += kLayoutHeight;
        }
    }
    SetTextStates();
    if (font->flags & kFontToolkit) {
        if (!g_font.brush) {
            return;
        }
        ColourBrush(font);
        GrV2d at = LayoutToToolkit(x, y);
        float fx, fy;
        LayoutSteps(&fx, &fy);
        const bool pushed = PushStretch(&at, fx, fy);
        Gt2dFontShow(font->toolkitFont, text, Font_GetHeight(font) * fy, &at, g_font.brush);
        if (pushed) {
            Gt2dTransformPop();
        }
    } else if (font->builtinFont) {
        // The stroke font takes layout positions and scales them itself.
        const float size = kBuiltinSize * font->scale;
        StrokeFont_SetSize(font->builtinFont, GrV2d{size, size});
        StrokeFont_Draw(font->builtinFont, text, GrV2d{x, y});
    }
}

void Font_Print(const Font* font, float x, float y, const char* format, ...)
{
    Formatted f;
    va_list args;
    va_start(args, format);
    Format(&f, format, args);
    va_end(args);
    Font_DrawText(font, x, y, f.text, 1);
}

void Font_PrintCentred(const Font* font, float y, const char* format, ...)
{
    Formatted f;
    va_list args;
    va_start(args, format);
    Format(&f, format, args);
    va_end(args);
    Font_DrawText(font, kLayoutWidth * 0.5f - Font_MeasureText(font, f.text) * 0.5f, y, f.text, 0);
}

void Font_PrintRightAligned(const Font* font, float x, float y, const char* format, ...)
{
    Formatted f;
    va_list args;
    va_start(args, format);
    Format(&f, format, args);
    va_end(args);
    Font_DrawText(font, x - Font_MeasureText(font, f.text), y, f.text, 0);
}

void Font_PrintWrapped(const Font* font, float x, float y, float w, float h, int32_t centred, const char* format, ...)
{
    if (!font) {
        return;
    }
    Formatted f;
    va_list args;
    va_start(args, format);
    Format(&f, format, args);
    va_end(args);

    const float lineHeight = Font_GetHeight(font) * font->lineSpacing;
    char line[kFontTextLength + 1];
    const char* rest = f.text;
    float n = 0.0f;
    bool first = true;
    auto draw = [&](const char* text) {
        const float o = centred ? std::trunc(w * 0.5f - Font_MeasureText(font, text) * 0.5f) : 0.0f;
        Font_DrawText(font, x + o, y + lineHeight * n, text, 0);
    };
    while (true) {
        // A forced break: the two characters backslash and n.
        const char* forced = std::strstr(rest, "\\n");
        std::size_t length = forced ? static_cast<std::size_t>(forced - rest) : std::strlen(rest);
        std::memcpy(line, rest, length);
        line[length] = '\0';
        if (!forced && Font_MeasureText(font, line) <= w) {
            draw(line);
            return;
        }
        if (!first && h != 0.0f && h < lineHeight * n) {
            return;
        }
        first = false;
        // Shorten to fit, then back to the last space (dropped) or hyphen
        // (kept); every line keeps at least one character, so the text
        // always moves on.
        std::size_t cut = length;
        while (cut > 1 && Font_MeasureText(font, line) > w) {
            line[--cut] = '\0';
        }
        std::size_t next = cut;
        bool breakForced = forced && cut == length;
        if (cut < length && (std::strchr(line, ' ') || std::strchr(line, '-'))) {
            std::size_t c = cut;
            while (c > 0 && rest[c] != ' ' && rest[c - 1] != '-') {
                --c;
            }
            if (c > 0) {
                cut = next = c;
                line[cut] = '\0';
            }
        }
        if (breakForced) {
            next = length + 2;
        } else if (rest[next] == ' ') {
            ++next;
        }
        draw(line);
        n += breakForced ? 1.5f : 1.0f;
        rest += next;
        if (!*rest) {
            return;
        }
    }
}

void Font_PrintInBox(const Font* font, float x, float y, float w, float h, int32_t justification, const char* format,
                     ...)
{
    Formatted f;
    va_list args;
    va_start(args, format);
    Format(&f, format, args);
    va_end(args);
    FlowInBox(font, x, y, w, h, justification, f.text);
}

void Font_PrintBoxed(const Font* font, float x, float y, float w, float h, int32_t, const char* format, ...)
{
    Formatted f;
    va_list args;
    va_start(args, format);
    Format(&f, format, args);
    va_end(args);
    FlowInBox(font, x, y, w, h, 2, f.text);
}
