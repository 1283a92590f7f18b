/*
 * Passes sprites and texts on to the engine's drawing and, while a log is on, first notes each one
 * in a fixed array. DrawLog_Start allocates the array in the shared g_log, Next hands out its
 * entries in draw order, and the getters and searches read them back by index. When the log is off
 * or full, Next gives null and the drawing still takes place.
 */
#include "game/race/hud/drawlog.h"

#include <cstring>

#include "engine/core/mem.h"
#include "engine/graphics/font.h"
#include "engine/graphics/sprite.h"

namespace {

// Test lifetime: DrawLog_Start to DrawLog_Stop.
struct Log {
    DrawLogEntry* entries;
    int32_t capacity;
    int32_t count;
} g_log{};

DrawLogEntry* Next(int32_t kind)
{
    if (g_log.entries == nullptr || g_log.count >= g_log.capacity) return nullptr;
    DrawLogEntry* e = &g_log.entries[g_log.count++];
    std::memset(e, 0, sizeof *e);
    e->kind = kind;
    e->scale = 1.0f;
    return e;
}

} // namespace

void DrawLog_Start(int32_t capacity)
{
    DrawLog_Stop();
    if (capacity < 1) return;
    g_log.entries = static_cast<DrawLogEntry*>(Mem_CallocAligned(sizeof(DrawLogEntry) * capacity, 8));
    g_log.capacity = g_log.entries != nullptr ? capacity : 0;
}

void DrawLog_Stop()
{
    Mem_Free(g_log.entries);
    // With the pointer and both numbers back at zero, Next refuses entries and a second stop
    // cannot free the old array again.
    g_log = Log{};
}

void DrawLog_Clear() { g_log.count = 0; }

int32_t DrawLog_GetCount() { return g_log.count; }

const DrawLogEntry* DrawLog_Get(int32_t i) { return i >= 0 && i < g_log.count ? &g_log.entries[i] : nullptr; }

int32_t DrawLog_FindText(const char* text, int32_t from)
{
    // Passing the last index found plus 1 walks on through the matches.
    for (int32_t i = from < 0 ? 0 : from; i < g_log.count; ++i)
        if (g_log.entries[i].kind == DrawLog_KindText && std::strcmp(g_log.entries[i].text, text) == 0) return i;
    return -1;
}

int32_t DrawLog_FindSprite(const Sprite* sprite, int32_t from)
{
    for (int32_t i = from < 0 ? 0 : from; i < g_log.count; ++i)
        if (g_log.entries[i].kind == DrawLog_KindSprite && g_log.entries[i].sprite == sprite) return i;
    return -1;
}

void DrawLog_Sprite(Sprite* sprite, const SpriteRect* rect)
{
    if (sprite == nullptr) return;
    if (DrawLogEntry* e = Next(DrawLog_KindSprite)) {
        e->sprite = sprite;
        const SpriteRect full{0.0f, 0.0f, 640.0f, 480.0f};
        const SpriteRect& r = rect != nullptr ? *rect : full;
        e->x = r.x;
        e->y = r.y;
        e->w = r.w;
        e->h = r.h;
        // The packed colour has alpha in its top byte, then red, green and blue: 0xFF804020 is
        // logged as 128, 64, 32, 255.
        e->colour[0] = static_cast<uint8_t>(sprite->colour >> 16);
        e->colour[1] = static_cast<uint8_t>(sprite->colour >> 8);
        e->colour[2] = static_cast<uint8_t>(sprite->colour);
        e->colour[3] = static_cast<uint8_t>(sprite->colour >> 24);
        e->mode = sprite->mode;
    }
    Sprite_DrawRect(sprite, rect);
}

void DrawLog_Text(Font* font, float x, float y, const char* text, int32_t align)
{
    if (font == nullptr || text == nullptr) return;
    const float width = Font_MeasureText(font, text);
    const float left = align == DrawLog_Centred ? x - width * 0.5f : align == DrawLog_Right ? x - width : x;
    if (DrawLogEntry* e = Next(DrawLog_KindText)) {
        // Next cleared the entry, so copying at most 63 characters leaves a terminator in place.
        std::strncpy(e->text, text, DRAWLOG_TEXT_SIZE - 1);
        e->x = left;
        e->y = y;
        e->w = width;
        e->h = Font_GetHeight(font);
        std::memcpy(e->colour, font->colour, 4);
        e->scale = font->scale;
    }
    // The right-aligned print takes the original x, since the font call aligns by itself; the
    // computed left edge serves the log there.
    if (align == DrawLog_Right)
        Font_PrintRightAligned(font, x, y, "%s", text);
    else
        Font_DrawText(font, left, y, text, 0);
}
