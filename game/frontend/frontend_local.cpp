/*
 * Wraps the engine's font, sprite, scene and animation calls for the front end's screens, and
 * looks up the current screen, its focus and its strings. Each text drawing call follows one path:
 * drop null or empty input, set the font's scale and colour, hand a FrontEndDraw record to the
 * observer, then call the engine. The observer is the state held here, and it starts empty, so
 * reporting does nothing until one is set. The lookups check their indexes against the runtime's
 * arrays and answer null, -1 or "" when out of range.
 */
#include "game/frontend/frontend_local.h"

#include <cstdio>
#include <cstring>

#include "engine/core/file.h"
#include "engine/core/gamelog.h"
#include "engine/core/mem.h"
#include "engine/shell/state.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/font.h"
#include "engine/graphics/sprite.h"
#include "game/common/gamecontext.h"

namespace {

// Process lifetime: set by tests.
FrontEndObserver g_observer;

// The record is the caller's temporary and its text pointer is not a copy, so an observer that
// keeps either must copy it during the call.
void Report(const FrontEndDraw& draw)
{
    if (g_observer.draw != nullptr) g_observer.draw(draw, g_observer.data);
}

void SetUpFont(Font* font, float scale, const uint8_t colour[4])
{
    Font_SetScale(font, scale);
    Font_SetColour(font, colour);
}

FrontEndDraw TextDraw(Font* font, float x, float y, float w, float h, float scale, const uint8_t colour[4],
                      const char* text)
{
    FrontEndDraw d{};
    d.text = text;
    d.x = x;
    d.y = y;
    // A width or height of 0 or less is measured from the font, so SetUpFont must run first.
    // DrawText passes 0 for both; a box 120 by 40 is reported as given.
    d.w = w > 0.0f ? w : Font_MeasureText(font, text);
    d.h = h > 0.0f ? h : Font_GetHeight(font);
    d.scale = scale;
    std::memcpy(d.colour, colour, 4);
    return d;
}

} // namespace

void FrontEnd_SetObserver(const FrontEndObserver* observer)
{
    // The struct is copied, so the caller's may go away, but what its data pointer refers to must
    // outlive the observer. Null clears both callbacks.
    g_observer = observer != nullptr ? *observer : FrontEndObserver{};
}

namespace fe {

void DrawSprite(Sprite* sprite, const SpriteRect* rect)
{
    if (sprite == nullptr) return;
    FrontEndDraw d{};
    d.sprite = sprite;
    // Stands in for a null rect in the report only; Sprite_DrawRect still receives the null.
    const SpriteRect whole = {0.0f, 0.0f, 640.0f, 480.0f};
    const SpriteRect& r = rect != nullptr ? *rect : whole;
    d.x = r.x;
    d.y = r.y;
    d.w = r.w;
    d.h = r.h;
    // Alpha sits in the top byte of the packed colour but goes last in the record: 0x80FF4000
    // becomes 255, 64, 0, 128.
    d.colour[0] = static_cast<uint8_t>(sprite->colour >> 16);
    d.colour[1] = static_cast<uint8_t>(sprite->colour >> 8);
    d.colour[2] = static_cast<uint8_t>(sprite->colour);
    d.colour[3] = static_cast<uint8_t>(sprite->colour >> 24);
    Report(d);
    Sprite_DrawRect(sprite, rect);
}

void DrawText(Font* font, float x, float y, float scale, const uint8_t colour[4], const char* text)
{
    if (font == nullptr || text == nullptr || text[0] == '\0') return;
    SetUpFont(font, scale, colour);
    Report(TextDraw(font, x, y, 0.0f, 0.0f, scale, colour, text));
    Font_DrawText(font, x, y, text, 0);
}

void DrawWrapped(Font* font, float x, float y, float w, float h, int32_t centred, float scale, const uint8_t colour[4],
                 const char* text)
{
    if (font == nullptr || text == nullptr || text[0] == '\0') return;
    SetUpFont(font, scale, colour);
    Report(TextDraw(font, x, y, w, h, scale, colour, text));
    // The text goes in as an argument, so a percent sign in it is printed, not read as a format.
    Font_PrintWrapped(font, x, y, w, h, centred, "%s", text);
}

void DrawBoxed(Font* font, float x, float y, float w, float h, float scale, const uint8_t colour[4], const char* text)
{
    if (font == nullptr || text == nullptr || text[0] == '\0') return;
    SetUpFont(font, scale, colour);
    Report(TextDraw(font, x, y, w, h, scale, colour, text));
    Font_PrintBoxed(font, x, y, w, h, 0, "%s", text);
}

void ReportSound(int32_t index)
{
    if (g_observer.sound != nullptr) g_observer.sound(index, g_observer.data);
}

Font* PrimaryFont() { return static_cast<Font*>(Game_GetPrimaryFont()); }

Font* SecondaryFont(int32_t i)
{
    Font* font = static_cast<Font*>(Game_GetSecondaryFont(i));
    return font != nullptr ? font : PrimaryFont();
}

Font* AnimatedFont()
{
    // A total time of 1.37 gives 13, so frame 1. A negative time can leave a negative remainder,
    // which becomes frame 0 below.
    const int32_t frame = static_cast<int32_t>(State_GetTotalTime() * 10.0f) % 4;
    return SecondaryFont(frame < 0 ? 0 : frame);
}

float TextWidth(Font* font, float scale, const char* text)
{
    if (font == nullptr || text == nullptr) return 0.0f;
    Font_SetScale(font, scale);
    return Font_MeasureText(font, text);
}

float LineHeight(Font* font, float scale)
{
    if (font == nullptr) return 0.0f;
    Font_SetScale(font, scale);
    return Font_GetHeight(font);
}

LwsScene* LoadScene(const char* name, Frame* parent, int32_t looping)
{
    if (name == nullptr || name[0] == '\0') return nullptr;
    LwsScene* scene = Lws_Load(name, parent, looping ? kLwsLoadLoop : 0u);
    // One line for the scene however often the screen comes back (a damaged
    // one was named by the scene reader).
    if (scene == nullptr && File_TellOnce(name))
        std::fprintf(stderr, "FrontEnd: the scene %s did not load; shown without it\n", name);
    return scene;
}

void DestroyScene(LwsScene** scene) { Lws_Destroy(scene); }

void AdvanceScene(LwsScene* scene, float dt)
{
    if (scene != nullptr) Lws_Advance(scene, dt);
}

// Without a scene fov is left unwritten, so the caller must set it beforehand or test the result.
Frame* SceneCamera(LwsScene* scene, float* fov) { return scene != nullptr ? Lws_GetCamera(scene, 0, fov) : nullptr; }

AnimController* LoadAnimation(const char* name, const char* folder, Frame* frame)
{
    if (name == nullptr || name[0] == '\0') return nullptr;
    // Anim_Load takes the folder before the name, the reverse of this function.
    AnimController* anim = Anim_Load(folder, name, frame, nullptr);
    if (anim == nullptr) std::fprintf(stderr, "FrontEnd: the animation %s did not load; shown without it\n", name);
    return anim;
}

void DestroyAnimation(AnimController** controller) { Anim_Destroy(controller); }

FrontEndScreen* CurrentScreen()
{
    FrontEndRuntime* rt = FrontEnd_GetRuntime();
    if (rt == nullptr || rt->current < 0 || rt->current >= FRONTEND_SCREEN_COUNT) return nullptr;
    return &rt->screens[rt->current];
}

FrontEndItem* FocusedItem(FrontEndScreen* screen)
{
    // The upper bound also covers a screen without items: focus 0 is not below a count of 0.
    if (screen == nullptr || screen->focus < 0 || screen->focus >= screen->itemCount) return nullptr;
    return &screen->items[screen->focus];
}

int32_t ReturnValueOf(int32_t id)
{
    FrontEndRuntime* rt = FrontEnd_GetRuntime();
    if (rt == nullptr || id < 0 || id >= FRONTEND_SCREEN_COUNT) return -1;
    return rt->screens[id].returnValue;
}

void ReportScreen(int32_t id)
{
    GameLog_State(id == FrontEnd_Podium ? "podium" : "frontend");
    GameLog_Print("screen %s", FrontEnd_GetScreenName(id));
}

const char* UserString(const FrontEndItem* item, int32_t i)
{
    // The result is never null, so callers such as SetLevel can read its first character
    // unchecked.
    if (item == nullptr || i < 0 || i >= FRONTEND_USER_STRINGS || item->userData[i] == nullptr) return "";
    return item->userData[i];
}

void SectionFollowsFocus()
{
    if (FrontEndScreen* screen = CurrentScreen()) FrontEnd_SetSection(&screen->textFile, screen->focus);
}

char* Dup(const char* text) { return text != nullptr ? Mem_StrDup(text) : nullptr; }

void Free(char** text)
{
    if (text == nullptr) return;
    // Clearing the owner's pointer afterwards means a second call passes null, not freed memory.
    Mem_Free(*text);
    *text = nullptr;
}

} // namespace fe
