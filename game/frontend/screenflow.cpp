// The front end's frame: the update (music, the save screens, Escape, the
// screen's own update, the change from one screen to the next with its fade,
// code entry, item navigation and animation, text sections) and the render
// (background scene, images, info bar, stars, texts, fade).
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/shell/camera.h"
#include "engine/shell/input.h"
#include "engine/core/maths.h"
#include "engine/shell/text.h"
#include "engine/graphics/font.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/sprite.h"
#include "game/frontend/frontend_local.h"
#include "game/frontend/memcard.h"
#include "game/frontend/padtest.h"
#include "game/frontend/savepages.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/jukebox.h"

namespace {

// Also the blend rate of the item animation. FrontEnd_Update cuts dt to 0.05 s, so one frame moves
// a fade by at most 4 x 0.05 = 0.2, and the Lerp in AnimateItem covers at most a fifth of the
// remaining way and cannot overshoot.
constexpr float kFadeRate = 4.0f;        // fade units per second
constexpr float kFocusSoundDelay = 0.5f; // seconds on an item before its focus sound
constexpr float kCodeTimeout = 1.0f;     // seconds between code letters
constexpr uint16_t kEscape = 1;
constexpr GrRGBA kClearColour = {0, 0, 0, 0x40};
constexpr SpriteRect kInfoBar = {0.0f, 400.0f, 640.0f, 48.0f};
constexpr float kStarSize = 40.0f;
constexpr float kInfoX = 55.0f, kInfoY = 433.0f, kInfoScale = 0.55f;
constexpr float kSmallText = 2.0f / 3.0f;
constexpr float kDisabledAlpha = 0.45f;
constexpr float kTextLockSize = 1.8f; // the padlock after a locked text, in its line heights
constexpr int32_t kTracks = 3;

// The button codes typed on the Credits screen and what each does.
struct Code {
    // Compared with the whole of rt.code, which is kept full by padding with spaces, so a code
    // must be exactly FRONTEND_CODE_LENGTH letters long to match.
    const char* letters;
    void (*effect)(FrontEndRuntime& rt);
};
const Code kCodes[] = {
    {"VJQRKSPACHEP", [](FrontEndRuntime&) { Game_CheatAddStars(); }},
    {"BAUDLRBAUDLR", [](FrontEndRuntime&) { Game_CheatUnlockVehicles(); }},
    {"DULRBADULRAB", [](FrontEndRuntime&) { Game_CheatUnlockAll(); }},
    // The star count shows how many frames the front end has run.
    {"RRLLBABAUDUD", [](FrontEndRuntime& rt) { Game_FormatCounterText(rt.frames, &rt.altStarText); }},
    {"LDRULDRUBBAA", [](FrontEndRuntime&) { Game_SetCheatFlag(); }},
};

FrontEndRuntime* Runtime() { return FrontEnd_GetRuntime(); }

bool ValidId(int32_t id) { return id >= 0 && id < FRONTEND_SCREEN_COUNT; }

// Null when rt.current is out of range, so callers must test the result before they use the
// screen.
FrontEndScreen* Current(FrontEndRuntime& rt) { return ValidId(rt.current) ? &rt.screens[rt.current] : nullptr; }

// `bit` is a bit number, not a mask: style 4 (binary 100) has bit 2 set.
bool HasStyle(const FrontEndItem& item, int32_t bit) { return (item.style >> bit) & 1u; }

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// The first item from `from` stepping by `step` that may take the focus,
// or -1.
int32_t FocusableFrom(const FrontEndScreen& s, int32_t from, int32_t step)
{
    // `from` may lie just outside the list, as when the focus moves on from the last item. The
    // loop then does not run and -1 comes back, so the focus stops at the ends and does not wrap
    // round.
    for (int32_t i = from; i >= 0 && i < s.itemCount; i += step)
        if (!HasStyle(s.items[i], FrontEnd_ItemStyle_Ignore)) return i;
    return -1;
}

bool EscapePressed()
{
    const InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, 0);
    return keyboard != nullptr && Input_IsPressed(keyboard, kEscape);
}

void EndGame(FrontEndRuntime& rt)
{
    // Clearing the result makes FrontEnd_Update return null for this frame. It has to come after
    // the update has stored its state in rt.result, or that store would undo it.
    Game_RequestState(GameFlow_End);
    rt.result = nullptr;
}

// ---- The change of screen -----------------------------------------------------------------

void ChangeScreen(FrontEndRuntime& rt, float dt)
{
    // Both ids index the screen table unchecked here; FrontEnd_Update tests them with ValidId
    // before the call.
    FrontEndScreen& current = rt.screens[rt.current];
    // No change is pending: whatever fade the screen came in with runs down to 0. Until it gets
    // there the screen takes no focus move, select or back.
    if (rt.current == rt.requested) {
        if (current.fade > 0.0f) current.fade = std::max(0.0f, current.fade - kFadeRate * dt);
        return;
    }
    FrontEndScreen& next = rt.screens[rt.requested];
    // One of the two screens asking for a fade is enough. The old screen stays current while its
    // fade climbs, and the swap below waits for the frame after the top is reached, so the full
    // cover is drawn once before the picture changes.
    if (current.fade < FRONTEND_FADE_TOP && (current.fadeEntry || next.fadeEntry)) {
        current.fade = std::min(FRONTEND_FADE_TOP, current.fade + kFadeRate * dt);
        // The new screen starts fully covered, so that after the swap the branch above uncovers it
        // gradually.
        next.fade = FRONTEND_FADE_TOP;
        // A text standing in for the star count goes as soon as the fade starts; the same line at
        // the end serves changes without a fade.
        rt.altStarText = nullptr;
        return;
    }
    // The old screen is left with no fade, so it is not still covered when it is entered again
    // without one.
    current.fade = 0.0f;
    // Exit runs while rt.current still names the old screen, and Enter runs once it names the new
    // one, so a handler that reads the current screen finds its own.
    FrontEnd_CallScreen(rt.current, FrontEndSlot_Exit, nullptr);
    rt.current = rt.requested;
    if (rt.current != FrontEnd_None) {
        fe::ReportScreen(rt.current);
        FrontEndScreen& entered = rt.screens[rt.current];
        FrontEnd_CallScreen(rt.current, FrontEndSlot_Enter, nullptr);
        // ScreenAlpha is twice this time, up to 1: the items start invisible, are half visible
        // after 0.25 s and fully visible after 0.5 s.
        entered.time = 0.0f;
        for (int32_t i = 0; i < entered.textFile.count; ++i) {
            entered.textFile.sections[i].timer = 0.0f;
            entered.textFile.sections[i].alpha = 0.0f;
        }
        // -1 stands for nothing chosen yet; SelectItem stores the chosen item's value here when
        // the item links to another screen.
        entered.returnValue = -1;
    }
    rt.altStarText = nullptr;
}

// ---- Items -----------------------------------------------------------------------------------

void SelectItem(FrontEndScreen& screen)
{
    // Needs a focus inside the item list; the caller checks that the screen has items.
    const FrontEndItem& item = screen.items[screen.focus];
    if (item.disabled) {
        FrontEnd_PlaySound(FrontEnd_Sound_Invalid);
        return;
    }
    FrontEnd_PlaySound(item.sound);
    // The links are tried in order and only the first one set is followed: a screen, then a save
    // mode, then a save page. An item with none of them just plays its sound.
    if (item.linkScreen >= 0) {
        FrontEnd_SetScreen(item.linkScreen, 1, 1);
        screen.returnValue = item.returnValue;
    } else if (item.linkSaveMode != MemCardMode_None) {
        MemCard_RequestMode(item.linkSaveMode);
        FrontEnd_PlaySound(FrontEnd_Sound_ScreenChange);
    } else if (item.linkPageMode != 0) {
        SavePages_Request(item.linkPageMode);
        FrontEnd_PlaySound(FrontEnd_Sound_ScreenChange);
    }
}

// Neither previous nor next: the Title screen's own keys, else select or back.
void TakeSelectOrBack(FrontEndRuntime& rt, FrontEndScreen& screen)
{
    // The Title screen is handled before the idle test, so its keys work even while it is fading.
    // It moves to the main screen without a history entry, so Back does not lead to the title from
    // there.
    if (rt.current == FrontEnd_Title) {
        if (screen.horizontal) {
            if (FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD))
                FrontEnd_SetScreen(Tutorial_Main, 1, 1);
            else if (FrontEnd_IsPausePressed(FRONTEND_ANY_PAD))
                FrontEnd_SetScreen(FrontEnd_Main, 0, 1);
        } else if (FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD)) {
            FrontEnd_SetScreen(FrontEnd_Main, 0, 1);
        }
        return;
    }
    // A press during a fade is dropped, which keeps a second select from starting another change
    // while one is still showing.
    const bool idle = screen.fade == 0.0f;
    // `override` blocks only the select. On such a screen, or on one without items, the Back test
    // below is still reached.
    if (idle && !screen.override && screen.itemCount > 0 && FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD)) {
        SelectItem(screen);
    } else if (FrontEnd_IsBackPressed(FRONTEND_ANY_PAD)) {
        // The main screen and the quit screen ignore Back; they are left through their items or
        // Escape.
        if (idle && rt.current != FrontEnd_Main && rt.current != FrontEnd_QuitGame) {
            FrontEnd_GoBack();
            FrontEnd_PlaySound(FrontEnd_Sound_ScreenChange);
        }
    }
}

// Sets the item's bob target and moves its scale, fade and dull factors towards their focused (hi)
// or unfocused (lo) values. The bob itself follows the target later, in FrontEnd_UpdateItems.
void AnimateItem(FrontEndItem* item, float dt, bool focused)
{
    const float k = kFadeRate * dt;
    const int32_t bobStyle = focused ? FrontEnd_ItemStyle_BobHi : FrontEnd_ItemStyle_BobLo;
    const float* amplitude = focused ? item->bobHi : item->bobLo;
    if (HasStyle(*item, bobStyle)) {
        // Sideways and vertical swing run at 2 and 3 times the phase, so the item traces a looping
        // figure that repeats each time the phase grows by 2 pi, not a straight line.
        item->bobTarget[0] = std::sin(2.0f * item->phase) * amplitude[0];
        item->bobTarget[1] = std::sin(3.0f * item->phase) * amplitude[1];
    } else {
        item->bobTarget[0] = item->bobTarget[1] = 0.0f;
    }
    struct Factor {
        int32_t style;
        float* value;
        float lo, hi;
    };
    // Text and icon have separate values but share the same lo and hi limits.
    const Factor factors[] = {
        {FrontEnd_ItemStyle_Scale, &item->scale, item->scaleLo, item->scaleHi},
        {FrontEnd_ItemStyle_ScaleIcon, &item->scaleIcon, item->scaleLo, item->scaleHi},
        {FrontEnd_ItemStyle_Fade, &item->fade, item->fadeLo, item->fadeHi},
        {FrontEnd_ItemStyle_Dull, &item->dull, item->dullLo, item->dullHi},
        {FrontEnd_ItemStyle_DullIcon, &item->dullIcon, item->dullLo, item->dullHi},
    };
    // Each frame covers a fixed share of what is left. With k = 0.2, a scale going from 1.0 to 1.5
    // becomes 1.1, then 1.18, and slows as it nears the end. A factor whose style bit is off is
    // set to 1, which leaves the drawing unchanged.
    for (const Factor& f : factors)
        *f.value = HasStyle(*item, f.style) ? Lerp(*f.value, focused ? f.hi : f.lo, k) : 1.0f;
}

// ---- Drawing ----------------------------------------------------------------------------------

float ScreenAlpha(const FrontEndScreen& s) { return std::min(1.0f, 2.0f * s.time); }

// The clamp has to come before the cast, since converting a float outside the range of uint8_t is
// undefined. Fractions are cut off: 127.5 gives 127.
uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// The screen's colour parts are already on the 0..255 scale, while alpha is 0..1 and is scaled
// here.
void TextColour(const FrontEndScreen& s, float alpha, uint8_t out[4])
{
    out[0] = Byte(s.textColour[0]);
    out[1] = Byte(s.textColour[1]);
    out[2] = Byte(s.textColour[2]);
    out[3] = Byte(alpha * 255.0f);
}

// Draws the star and the text beside it. A text set by a code wins over "DEMO", which wins over
// the real count. Without a star sprite, only a demo draws anything.
void DrawStars(FrontEndRuntime& rt, const FrontEndScreen& screen)
{
    if (rt.star == nullptr && !Game_IsDemo()) return;
    char count[16];
    const char* text = count;
    if (rt.altStarText != nullptr)
        text = rt.altStarText;
    else if (Game_IsDemo())
        text = "DEMO";
    else
        std::snprintf(count, sizeof count, "%d", Game_GetStarCount());
    if (rt.star != nullptr) {
        const SpriteRect rect = {rt.starPos[0], rt.starPos[1], kStarSize, kStarSize};
        fe::DrawSprite(rt.star, &rect);
    }
    float x = rt.starPos[0] + static_cast<float>(Sprite_GetWidth(rt.star)) * 0.5f;
    float y = rt.starPos[1] + static_cast<float>(Sprite_GetHeight(rt.star)) * 0.5f;
    // A position given by the data replaces the default one, which is half the star sprite's own
    // size in from its corner.
    if (rt.starCountPosGiven) {
        x = rt.starCountPos[0];
        y = rt.starCountPos[1];
    }
    Font* font = fe::PrimaryFont();
    y += fe::LineHeight(font, rt.starCountScale) * 0.5f;
    const float width = fe::TextWidth(font, rt.starCountScale, text);
    // Justify 2 ends the text at x, 1 starts it there, and other values centre it: a 30-wide text
    // at x = 100 starts at 70, 100 or 85.
    if (rt.starCountJustify == 2)
        x -= width;
    else if (rt.starCountJustify != 1)
        x -= width * 0.5f;
    uint8_t colour[4];
    TextColour(screen, 1.0f, colour);
    if (font != nullptr) Font_SetCharacterGap(font, 0.0f);
    fe::DrawText(font, x, y, rt.starCountScale, colour, text);
}

// `r` is used for red, green and blue alike, so it sets a grey brightness; both values are on the
// 0..255 scale.
void DrawImage(Sprite* sprite, const SpriteRect& rect, float r, float a)
{
    Sprite_SetColour(sprite, r, r, r, a);
    fe::DrawSprite(sprite, &rect);
    // Back to full white, because other draws of a sprite, such as the lock over an item's
    // picture, set no colour of their own and would pick up this tint.
    Sprite_SetColour(sprite, 255.0f, 255.0f, 255.0f, 255.0f);
}

void DrawSecondaryImages(FrontEndRuntime& rt, const FrontEndItem& item)
{
    // On Information_Main a disabled item has only its first existing picture covered by the
    // `unknown` sprite; on other screens each of its pictures is covered. Empty slots are skipped
    // and do not count as the first.
    bool coverFirstOnly = rt.current == Information_Main;
    bool covered = false;
    for (const FrontEndSecondaryImage& s : item.secondary) {
        if (s.sprite == nullptr) continue;
        SpriteRect rect = {s.x, s.y, s.w, s.h};
        // One zero side is enough to drop both given sizes and use the sprite's own.
        if (s.w == 0.0f || s.h == 0.0f) {
            rect.w = static_cast<float>(Sprite_GetWidth(s.sprite));
            rect.h = static_cast<float>(Sprite_GetHeight(s.sprite));
        }
        DrawImage(s.sprite, rect, 255.0f, 255.0f);
        if (item.disabled && !(coverFirstOnly && covered)) {
            fe::DrawSprite(rt.unknown, &rect);
            covered = true;
        }
    }
}

void CallScreenAtStep(int32_t slot)
{
    FrontEndRuntime* rt = Runtime();
    if (rt != nullptr) FrontEnd_CallScreen(rt->current, slot, nullptr);
}

} // namespace

// ---- Update -----------------------------------------------------------------------------------

AppState* FrontEnd_Update(AppState* state, float dt)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr || !rt->initialised) return nullptr;
    // 1: the frame time, cut to 0.05 s for everything below.
    rt->result = state;
    // After a long stall the animations go on from where they were instead of jumping, and the
    // blends that use dt as their share stay within range.
    dt = std::min(dt, FRONTEND_MAX_FRAME_TIME);
    rt->frameTime = dt;
    ++rt->frames;
    // 2-3: music, and the save screens when they have a mode to show.
    if (rt->musicPending && (MemCard_GetRequestedMode() == MemCardMode_None || Game_IsDemo())) {
        Jukebox_Play();
        rt->musicPending = 0;
    }
    if (!Game_GetWadProcess() && !Game_GetTestProcess() && !Game_IsDemo()) {
        AppState* saveScreens = MemCard_GetUiProcess();
        // The save screens take over by becoming the returned state. They stop the music, and
        // musicPending restarts it once no mode is requested. The save pages leave the music
        // playing. The rest of this update still runs in the same frame.
        if (saveScreens != nullptr && rt->current != FrontEnd_Launch && rt->requested != FrontEnd_Launch) {
            Jukebox_Stop();
            rt->result = saveScreens;
            rt->musicPending = 1;
        } else if (AppState* pages = SavePages_GetProcess(); pages != nullptr && rt->current != FrontEnd_Launch) {
            rt->result = pages;
        }
    }
    // 4: Escape leaves through the quit screen.
    if (EscapePressed()) {
        if (rt->current == FrontEnd_Main) {
            Jukebox_Stop();
            // A quit screen without items could offer no choice, so Escape then ends the game at
            // once. On the quit screen itself a further Escape ends it too.
            if (rt->screens[FrontEnd_QuitGame].itemCount == 0)
                EndGame(*rt);
            else
                FrontEnd_SetScreen(FrontEnd_QuitGame, 1, 1);
        } else if (rt->current == FrontEnd_QuitGame) {
            EndGame(*rt);
        }
    }
    // 5-6: the screen's own update, then the change of screen.
    if (!ValidId(rt->current) || !ValidId(rt->requested)) return rt->result;
    rt->screens[rt->current].time += dt;
    FrontEnd_CallScreen(rt->current, FrontEndSlot_Update, &dt);
    ChangeScreen(*rt, dt);
    // 7.
    if (rt->current == FrontEnd_None) return rt->result;
    if (GameContext* c = Game_GetContext(); c != nullptr && c->camera != nullptr) c->camera->clearColour = kClearColour;
    // These three work on whichever screen is current after ChangeScreen, so a newly entered
    // screen is already animated before its first drawing.
    FrontEnd_UpdateCodeEntry(dt);
    FrontEnd_UpdateItems(dt);
    FrontEnd_UpdateSections(&rt->screens[rt->current].textFile, dt);
    return rt->result;
}

// Only files the request: ChangeScreen makes the change, perhaps several frames later because of a
// fade. Returns the history slot used, 0 when nothing is pushed or the id is refused, or
// FRONTEND_HISTORY when the history is full.
int32_t FrontEnd_SetScreen(int32_t id, int32_t push, int32_t playSound)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr || !ValidId(id)) return 0;
    if (playSound == 1 && id != FrontEnd_None) FrontEnd_PlaySound(FrontEnd_Sound_ScreenChange);
    rt->requested = id;
    FrontEndScreen& screen = rt->screens[id];
    screen.focus = 0;
    screen.textFile.current = 0;
    // The focus starts on the first item that may take it, and stays at 0 when there is none.
    const int32_t first = FocusableFrom(screen, 0, 1);
    if (first >= 0) screen.focus = first;
    if (push == 0) return 0;
    int32_t depth = 0;
    while (depth < FRONTEND_HISTORY && rt->history[depth] != -1) ++depth;
    // With a full history the change still goes ahead, but Back will not return to the screen
    // being left.
    if (depth >= FRONTEND_HISTORY) return FRONTEND_HISTORY;
    rt->history[depth] = rt->current;
    // The list ends at the first -1. Filling the last slot writes this mark at index
    // FRONTEND_HISTORY, so the array needs one element more than that.
    rt->history[depth + 1] = -1;
    return depth;
}

// Takes the newest screen off the history and requests it. Unlike FrontEnd_SetScreen it leaves
// that screen's focus alone, so the player returns to the item they had chosen. An empty history
// does nothing.
void FrontEnd_GoBack()
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    int32_t end = 0;
    while (end < FRONTEND_HISTORY && rt->history[end] != -1) ++end;
    if (end == 0) return;
    rt->requested = rt->history[end - 1];
    rt->history[end - 1] = -1;
}

// Left on a horizontal screen, Up on others, and Up as well when there is no current screen.
int32_t FrontEnd_IsPreviousPressed()
{
    FrontEndRuntime* rt = Runtime();
    const FrontEndScreen* s = rt != nullptr ? Current(*rt) : nullptr;
    return s != nullptr && s->horizontal ? FrontEnd_IsLeftPressed(FRONTEND_ANY_PAD)
                                         : FrontEnd_IsUpPressed(FRONTEND_ANY_PAD);
}

int32_t FrontEnd_IsNextPressed()
{
    FrontEndRuntime* rt = Runtime();
    const FrontEndScreen* s = rt != nullptr ? Current(*rt) : nullptr;
    return s != nullptr && s->horizontal ? FrontEnd_IsRightPressed(FRONTEND_ANY_PAD)
                                         : FrontEnd_IsDownPressed(FRONTEND_ANY_PAD);
}

void FrontEnd_UpdateItems(float dt)
{
    FrontEndRuntime* rt = Runtime();
    FrontEndScreen* screen = rt != nullptr ? Current(*rt) : nullptr;
    if (screen == nullptr) return;
    // 1-3: focus moves, else select or back.
    const bool mayMove = screen->fade == 0.0f && !screen->isStatic;
    int32_t moved = -1;
    // A direction is tested first and shuts out select and back for that frame, even when the
    // focus may not move or is already at the end of the list.
    if (FrontEnd_IsPreviousPressed()) {
        if (mayMove) moved = FocusableFrom(*screen, screen->focus - 1, -1);
    } else if (FrontEnd_IsNextPressed()) {
        if (mayMove) moved = FocusableFrom(*screen, screen->focus + 1, 1);
    } else {
        TakeSelectOrBack(*rt, *screen);
    }
    // The select may have changed screens; the items animated are this one's.
    if (moved >= 0) {
        screen->focus = moved;
        FrontEnd_PlaySound(FrontEnd_Sound_MoveFocus);
        // Starts the wait for the item's focus sound again, so running quickly through a list does
        // not play the sound of each item passed.
        screen->items[moved].focusTimer = 0.0f;
    }
    // 5: animation.
    for (int32_t i = 0; i < screen->itemCount; ++i) {
        FrontEndItem* item = &screen->items[i];
        if (HasStyle(*item, FrontEnd_ItemStyle_Ignore)) continue;
        if (i == screen->focus)
            FrontEnd_AnimateFocusedItem(item, dt);
        else
            FrontEnd_AnimateItem(item, dt);
    }
    // Ignored items get no new target above, but their phase and bob still advance here.
    for (int32_t i = 0; i < screen->itemCount; ++i) {
        FrontEndItem& item = screen->items[i];
        // Blended with dt alone, not with kFadeRate, so the bob trails well behind its target and
        // changes smoothly when the focus, and with it the amplitude, switches.
        item.bob[0] = Lerp(item.bob[0], item.bobTarget[0], dt);
        item.bob[1] = Lerp(item.bob[1], item.bobTarget[1], dt);
        item.phase += dt;
    }
    // Also false for a screen without items, whose focus is 0.
    if (screen->focus < screen->itemCount) {
        FrontEndItem& focused = screen->items[screen->focus];
        if (focused.focusTimer >= 0.0f) {
            focused.focusTimer = std::min(focused.focusTimer + dt, FRONTEND_FADE_TOP);
            if (focused.focusTimer >= kFocusSoundDelay) {
                FrontEnd_PlaySound(focused.focusSound);
                // A negative timer means the sound has been played; it stays silent until the
                // focus moves here again and sets the timer to 0.
                focused.focusTimer = -1.0f;
            }
        }
    }
}

void FrontEnd_AnimateFocusedItem(FrontEndItem* item, float dt)
{
    if (item != nullptr) AnimateItem(item, dt, true);
}

void FrontEnd_AnimateItem(FrontEndItem* item, float dt)
{
    if (item != nullptr) AnimateItem(item, dt, false);
}

namespace {
// A number in 0..1 for an item's bob phase. The front end draws it from
// its own sequence: taken from the game's, the races' random numbers (the
// computer drivers, the weapons) would change with the number of menu
// items the data holds.
float PhaseRandom()
{
    static uint32_t state = 0x2545F491u;
    // Unsigned arithmetic wraps modulo 2^32, which this kind of generator relies on. The fixed
    // start value gives the same sequence in each run.
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, the least random ones in such a generator. The 24 left fit a float
    // exactly, and dividing by 2^24 keeps the result below 1.
    return static_cast<float>(state >> 8) / 16777216.0f;
}
} // namespace

// Puts the factors straight at their end values instead of blending towards them, so an item can
// appear at rest. Factors without their style bit become 1, as in AnimateItem.
void FrontEnd_ResetItemAnimation(FrontEndItem* item, int32_t focused)
{
    if (item == nullptr) return;
    // Phase 0 means not chosen yet. The new one is at least 0.5, so it is not taken for unset, and
    // a later reset keeps it unless it has become 0. Differing phases keep the items from bobbing
    // in step.
    if (item->phase == 0.0f) item->phase = 0.5f + 0.5f * PhaseRandom();
    const auto pick = [&](int32_t style, float lo, float hi) {
        return HasStyle(*item, style) ? (focused ? hi : lo) : 1.0f;
    };
    item->scale = pick(FrontEnd_ItemStyle_Scale, item->scaleLo, item->scaleHi);
    item->scaleIcon = pick(FrontEnd_ItemStyle_ScaleIcon, item->scaleLo, item->scaleHi);
    item->fade = pick(FrontEnd_ItemStyle_Fade, item->fadeLo, item->fadeHi);
    item->dull = pick(FrontEnd_ItemStyle_Dull, item->dullLo, item->dullHi);
    item->dullIcon = pick(FrontEnd_ItemStyle_DullIcon, item->dullLo, item->dullHi);
}

void FrontEnd_UpdateCodeEntry(float dt)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    // The timer runs on every screen, so a half-typed code also lapses after the player has left
    // the Credits screen.
    rt->codeTimer -= dt;
    if (rt->codeTimer <= 0.0f) {
        rt->codeTimer = 0.0f;
        std::memset(rt->code, ' ', FRONTEND_CODE_LENGTH);
        rt->code[FRONTEND_CODE_LENGTH] = '\0';
    }
    if (rt->current != FrontEnd_Credits) return;
    struct Key {
        int32_t (*pressed)(int32_t pad);
        char letter;
    };
    const Key keys[] = {{FrontEnd_IsUpPressed, 'U'},     {FrontEnd_IsDownPressed, 'D'},
                        {FrontEnd_IsLeftPressed, 'L'},   {FrontEnd_IsRightPressed, 'R'},
                        {FrontEnd_IsSelectPressed, 'A'}, {FrontEnd_IsAction5Pressed, 'B'}};
    for (const Key& key : keys) {
        if (!key.pressed(FRONTEND_ANY_PAD)) continue;
        // The code is a sliding window: the oldest letter drops out at the left and the new one
        // enters at the right. Wrong letters typed beforehand are simply pushed out and need no
        // waiting. The ranges overlap, hence memmove.
        std::memmove(rt->code, rt->code + 1, FRONTEND_CODE_LENGTH - 1);
        rt->code[FRONTEND_CODE_LENGTH - 1] = key.letter;
        rt->codeTimer = kCodeTimeout;
        // One letter a frame: if two buttons are pressed together, the earlier one in the table
        // counts.
        break;
    }
    for (const Code& code : kCodes) {
        if (strcasecmp(rt->code, code.letters) != 0) continue;
        FrontEnd_PlaySound(FrontEnd_Sound_Cheat);
        code.effect(*rt);
        // Makes the next call clear the letters before it compares them. Otherwise the same code
        // would match again every frame until the timeout.
        rt->codeTimer = 0.0f;
        break;
    }
}

AnimController* FrontEnd_GetScreenAnim(FrontEndScreen* screen, int32_t i)
{
    // Screens with ids from FrontEnd_Podium on get null whatever the index, so callers must be
    // ready for it.
    if (screen == nullptr || screen->id >= FrontEnd_Podium || i < 0 || i >= screen->animCount) return nullptr;
    return screen->anims[i].controller;
}

Frame* FrontEnd_GetScreenAnimFrame(FrontEndScreen* screen, int32_t i)
{
    if (screen == nullptr || screen->id >= FrontEnd_Podium || i < 0 || i >= screen->animCount) return nullptr;
    return screen->anims[i].frame;
}

void FrontEnd_PickRandomTrack()
{
    char name[16];
    // The remainder is 0..2 and the names start at 1: a random 7 gives 7 % 3 + 1 = 2, "Track2".
    std::snprintf(name, sizeof name, "Track%d", std::rand() % kTracks + 1);
    Game_SetTrackName(name);
}

void FrontEnd_StartRace()
{
    FrontEnd_PickRandomTrack();
    Game_RequestState(GameFlow_Race);
    // With the result cleared, an update that is under way returns null and the front end hands
    // over to the race.
    if (FrontEndRuntime* rt = Runtime()) rt->result = nullptr;
}

// ---- Render -----------------------------------------------------------------------------------

void FrontEnd_UpdateBackgroundScene(float dt)
{
    FrontEndRuntime* rt = Runtime();
    GameContext* c = Game_GetContext();
    const FrontEndScreen* screen = rt != nullptr ? Current(*rt) : nullptr;
    if (screen == nullptr || c == nullptr) return;
    Frame* root = static_cast<Frame*>(c->rootFrame);
    // A screen without a scene lets go of the attached frame as well, so the next screen that has
    // one attaches it afresh.
    if (screen->noScene) {
        if (rt->attachedFrame != nullptr && Frame_GetParent(rt->attachedFrame) != nullptr)
            Frame_Detach(rt->attachedFrame);
        rt->attachedFrame = nullptr;
        rt->attachedInstance = nullptr;
        return;
    }
    Frame* frame = nullptr;
    LwsScene* instance = nullptr;
    // The screen's own scene comes before the shared background. With neither, frame stays null
    // and the block below detaches whatever was there.
    if (screen->sceneInstance != nullptr) {
        frame = screen->sceneFrame;
        instance = screen->sceneInstance;
    } else if (rt->backgroundInstance != nullptr) {
        frame = rt->backgroundFrame;
        instance = rt->backgroundInstance;
    }
    // Frames are moved only when the choice changes, so two screens sharing the background let it
    // play on without a break.
    if (frame != rt->attachedFrame) {
        if (rt->attachedFrame != nullptr) Frame_Detach(rt->attachedFrame);
        if (frame != nullptr) Frame_SetParent(frame, root);
        rt->attachedFrame = frame;
        rt->attachedInstance = instance;
    }
    if (rt->attachedFrame == nullptr) return;
    // Only the attached scene advances; the other one keeps its place until it is shown again.
    fe::AdvanceScene(rt->attachedInstance, dt);
    // The camera follows camera 0 of the background scene.
    float fov = 0.0f;
    if (Frame* camera = fe::SceneCamera(rt->backgroundInstance, &fov)) {
        Matrix4 place;
        Frame_GetWorldMatrix(camera, &place);
        Frame_SetMatrix(static_cast<Frame*>(c->frame), &place);
        Camera_SetFov(c->camera, fov);
    }
}

void FrontEnd_DrawItemImages()
{
    FrontEndRuntime* rt = Runtime();
    FrontEndScreen* screen = rt != nullptr ? Current(*rt) : nullptr;
    if (screen == nullptr) return;
    const float alpha = ScreenAlpha(*screen);
    for (int32_t i = 0; i < screen->itemCount; ++i) {
        const FrontEndItem& item = screen->items[i];
        if (item.image == nullptr) continue;
        SpriteRect rect = {item.imageX, item.imageY, item.imageW, item.imageH};
        if (item.imageW == 0.0f || item.imageH == 0.0f) {
            rect.w = static_cast<float>(Sprite_GetWidth(item.image));
            rect.h = static_cast<float>(Sprite_GetHeight(item.image));
        }
        if (HasStyle(item, FrontEnd_ItemStyle_ScaleIcon)) {
            const float s = item.scaleIcon;
            // Grows the picture about its centre: x = 50, w = 100 and s = 1.2 give x = 40, w =
            // 120, with the middle still at 100.
            rect = {rect.x - rect.w * (s - 1.0f) * 0.5f, rect.y - rect.h * (s - 1.0f) * 0.5f, rect.w * s, rect.h * s};
        }
        DrawImage(item.image, rect, item.dullIcon * 255.0f, 255.0f * alpha * (item.disabled ? kDisabledAlpha : 1.0f));
        // Uses the scaled rectangle, so the lock grows together with the picture it covers.
        if (item.disabled) fe::DrawSprite(rt->lock, &rect);
    }
    // Drawn after the loop so that the focused item's extra pictures lie over all the item images.
    if (screen->focus < screen->itemCount) DrawSecondaryImages(*rt, screen->items[screen->focus]);
}

void FrontEnd_DrawItemTexts()
{
    FrontEndRuntime* rt = Runtime();
    FrontEndScreen* screen = rt != nullptr ? Current(*rt) : nullptr;
    if (screen == nullptr) return;
    const float alpha = ScreenAlpha(*screen);
    char text[TEXT_MAX_LENGTH + 1];
    uint8_t colour[4];
    for (int32_t i = 0; i < screen->itemCount; ++i) {
        const FrontEndItem& item = screen->items[i];
        if (item.text == 0) continue;
        Font* font = HasStyle(item, FrontEnd_ItemStyle_Secondary) ? fe::AnimatedFont() : fe::PrimaryFont();
        // A live text replaces the language text, but item.text must still be non-zero or the item
        // is skipped above.
        if (item.liveText != nullptr)
            std::snprintf(text, sizeof text, "%s", item.liveText);
        else
            Text_GetByHash(item.text, 0, text);
        // A locked item with no picture of its own shows it on its text:
        // dimmed, with the padlock after it.
        const bool lockedText = item.disabled && item.image == nullptr;
        TextColour(*screen, alpha * item.fade * (lockedText ? kDisabledAlpha : 1.0f), colour);
        // The small-text factor goes into the scale before measuring, so width, line height and
        // justification all fit the text as drawn.
        const float scale = item.scale * (HasStyle(item, FrontEnd_ItemStyle_TextSmall) ? kSmallText : 1.0f);
        const float width = fe::TextWidth(font, scale, text);
        float offset = 0.0f;
        if (HasStyle(item, FrontEnd_ItemStyle_TextRight))
            offset = -width;
        else if (HasStyle(item, FrontEnd_ItemStyle_TextCentre))
            offset = -width * 0.5f;
        const float height = fe::LineHeight(font, scale);
        const float y = item.y + height * 0.5f + item.bob[1];
        const float x = item.x + offset + item.bob[0];
        fe::DrawText(font, x, y, scale, colour, text);
        if (lockedText && rt->lock != nullptr) {
            const float side = height * kTextLockSize;
            // For a line height of 20 the padlock is 36 wide and high, stands 14.4 after the text
            // and starts 8 above y, which centres it on the line.
            const SpriteRect rect = {x + width + side * 0.4f, y + (height - side) * 0.5f, side, side};
            Sprite_SetColour(rt->lock, 255.0f, 255.0f, 255.0f, 255.0f * alpha);
            fe::DrawSprite(rt->lock, &rect);
            // The item images draw this same sprite without setting a colour, so the alpha must
            // not stay on it.
            Sprite_SetColour(rt->lock, 255.0f, 255.0f, 255.0f, 255.0f);
        }
    }
    Font* primary = fe::PrimaryFont();
    if (screen->titleText != 0) {
        Text_GetByHash(screen->titleText, 0, text);
        // toupper takes an int that must be a valid unsigned char value; an accented letter in a
        // signed char would be negative without the inner cast.
        for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        TextColour(*screen, alpha, colour);
        // Centred on the 640-wide screen unless a position is given: a title 200 wide starts at
        // 320 - 100 = 220.
        const float x =
            screen->titleUseXPos ? screen->titleX : 320.0f - fe::TextWidth(primary, screen->titleScale, text) * 0.5f;
        fe::DrawText(primary, x, screen->titleY, screen->titleScale, colour, text);
    }
    if (screen->infoText != 0) {
        // Plain white at full alpha: the info line does not fade in with the items and ignores the
        // screen's text colour.
        const uint8_t white[4] = {255, 255, 255, 255};
        fe::DrawText(primary, kInfoX, kInfoY, kInfoScale, white, Text_GetByHash(screen->infoText, 0, text));
    }
}

// The drawing order is the layering: each step covers the ones before it, from the 3D scene up to
// the fade. The scene is advanced here, with the frame time the last update stored.
void FrontEnd_Render(AppState*)
{
    FrontEndRuntime* rt = Runtime();
    GameContext* c = Game_GetContext();
    FrontEndScreen* screen = rt != nullptr ? Current(*rt) : nullptr;
    if (screen == nullptr || c == nullptr) return;
    // 1: the 3D background.
    FrontEnd_UpdateBackgroundScene(rt->frameTime);
    Camera_Clear(c->camera, 1, 1);
    Camera_RenderSceneNested(c->camera, static_cast<Frame*>(c->rootFrame), static_cast<Frame*>(c->frame));
    // 2-4: the screen's pre-render, section images, item images.
    CallScreenAtStep(FrontEndSlot_PreRender);
    FrontEnd_DrawSections(&screen->textFile, 0, 1);
    FrontEnd_DrawItemImages();
    // 5: info bar and stars.
    if (rt->current != FrontEnd_None && rt->current != FrontEnd_Launch) {
        fe::DrawSprite(rt->infoBar, &kInfoBar);
        // Stars show only on screens numbered below Tutorial_Main, and not on the title.
        if (rt->current != FrontEnd_Title && rt->current < Tutorial_Main) DrawStars(*rt, *screen);
    }
    // 6-7: texts, sections, the post-render.
    FrontEnd_DrawItemTexts();
    FrontEnd_DrawSections(&screen->textFile, 1, 0);
    int32_t scratch = 0;
    FrontEnd_CallScreen(rt->current, FrontEndSlot_PostRender, &scratch);
    // 8: the fade.
    if (screen->fade > 0.0f && rt->fade != nullptr) {
        // Drawn last so that it covers everything. A fade above 1 looks the same as 1, so that
        // part of its range holds the screen fully covered.
        Sprite_SetColour(rt->fade, 255.0f, 255.0f, 255.0f, std::min(screen->fade, 1.0f) * 255.0f);
        fe::DrawSprite(rt->fade, nullptr);
    }
}
