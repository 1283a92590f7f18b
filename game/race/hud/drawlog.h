// The in-race presentation's 2D drawing: every sprite and text the head-up
// display, the menus, the results pages and the weather overlays put on the
// screen goes through here, so that a run can keep a log of what was drawn
// ({sprite or text, rectangle, colour, blend mode}) and compare it with the
// layout it expects, without reading pixels back.
#pragma once

#include <cstdint>

struct Font;
struct Sprite;
struct SpriteRect;

enum : int32_t {
    DrawLog_KindSprite = 1,
    DrawLog_KindText = 2,
};

// Text alignment of DrawLog_Text.
enum : int32_t {
    DrawLog_Left = 0,    // starting at x
    DrawLog_Centred = 1, // centred on x
    DrawLog_Right = 2,   // ending at x
};

constexpr int32_t DRAWLOG_TEXT_SIZE = 64;

struct DrawLogEntry {
    int32_t kind;                 // DrawLog_Kind*
    const Sprite* sprite;         // sprites only
    char text[DRAWLOG_TEXT_SIZE]; // texts only, cut to fit
    float x, y, w, h;             // layout units; a text's left edge and the y it was printed at
    uint8_t colour[4];            // r, g, b, a (a sprite's corner colour, a text's font colour)
    int32_t mode;                 // a sprite's blend mode; 0 for text
    float scale;                  // a text's font scale; 1 for sprites
};

// Starts a log of up to `capacity` entries (later draws are not logged);
// an earlier log is dropped. A capacity below 1 stops logging.
void DrawLog_Start(int32_t capacity);
void DrawLog_Stop();
// Forgets the entries, keeping the log on.
void DrawLog_Clear();
int32_t DrawLog_GetCount();
// Null past the count.
const DrawLogEntry* DrawLog_Get(int32_t i);
// The first entry of that kind whose text equals `text` (texts) or whose
// sprite is `sprite` (sprites), from entry `from` on; -1 when none.
int32_t DrawLog_FindText(const char* text, int32_t from);
int32_t DrawLog_FindSprite(const Sprite* sprite, int32_t from);

// Draws the sprite stretched over the rectangle (null: the whole screen);
// a null sprite draws and logs nothing.
void DrawLog_Sprite(Sprite* sprite, const SpriteRect* rect);
// Prints `text` with the font at its scale and colour; y is where the
// font's print puts the text. A null font or text draws and logs nothing.
void DrawLog_Text(Font* font, float x, float y, const char* text, int32_t align);
