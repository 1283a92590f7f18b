/*
 * Runs one race-wide menu record through its pages: closed, main, confirmation, replay question
 * and time-trial message. PauseMenu_Update advances the clock, passes input to the handler of the
 * current page and returns the action the race should carry out, while PauseMenu_Render draws the
 * record without changing it. Page changes go through SetPage, which also logs them. The volumes
 * live in the game context rather than in the record, and ApplyVolumes hands them to the jukebox
 * and the sound system. PauseMenu_Init has to create the record first; without it an update does
 * nothing and the menu counts as not paused.
 */
#include "game/race/hud/pausemenu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/gamelog.h"
#include "engine/core/mem.h"
#include "engine/shell/sound.h"
#include "engine/shell/text.h"
#include "engine/graphics/font.h"
#include "engine/graphics/sprite.h"
#include "game/frontend/padtest.h"
#include "game/common/controller.h"
#include "game/race/hud/drawlog.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/jukebox.h"
#include "game/race/core/race.h"

namespace {

constexpr const char* kConfig = "Configs\\FrontEnd\\PauseMenu.cfg";
constexpr float kTextX = 150.0f;
constexpr float kPadNameX = 550.0f;
// Rows of the title (index 0) and the items. The index is the PauseMenuItem value and also picks
// the text in kMainTexts, so both arrays and the enum must keep the same order.
constexpr float kMainY[6] = {150.0f, 200.0f, 225.0f, 250.0f, 275.0f, 300.0f};
constexpr const char* kMainTexts[6] = {"LS_KART_INGAME_PAUSE_GAME_PAUSED",   "LS_KART_INGAME_PAUSE_CONTINUE",
                                       "LS_KART_INGAME_PAUSE_RESTART_LEVEL", "LS_KART_INGAME_PAUSE_MUSIC_VOLUME",
                                       "LS_KART_INGAME_PAUSE_SFX_VOLUME",    "LS_KART_INGAME_PAUSE_QUIT_TO_FRONTEND"};
constexpr const char* kInfoTexts[3] = {"LS_INFOTEXT_INFO06", "LS_INFOTEXT_INFO02", "LS_INFOTEXT_INFO03"};
constexpr uint8_t kWhite[4] = {255, 255, 255, 255};
constexpr uint8_t kFocus[4] = {255, 255, 0, 255};
// The sliders stand right of the longest volume label, each on its row.
constexpr float kSliderX = 440.0f, kSliderW = 128.0f, kSliderH = 12.0f;
// The widest a text may be: the page's lines end inside the screen's safe
// area (x 616), the volume labels before their sliders; the title leaves
// room for nothing on its row but itself.
constexpr float kLineRight = 616.0f, kLabelRight = kSliderX - 16.0f;
// Scales of the title and the items (a longer text is drawn smaller to fit).
constexpr float kTitleScale = 1.0f, kItemScale = 0.75f;
// The pad's name: on a line of its own under the title, right-aligned.
constexpr float kPadNameScale = 0.6f, kPadNameDrop = 22.0f;

// Race lifetime.
PauseMenu* g_menu = nullptr;
// The sliders' repeat timer (seconds).
float g_repeat = 0.0f;
// Not cleared by PauseMenu_Shutdown, so a missing file is reported once however many races start.
bool g_reportedMissing = false;

// A built-in font of the module's own for runs whose game has no fonts
// loaded (module lifetime).
Font* g_builtin = nullptr;

// The game's secondary font, or a built-in font when the game has none.
Font* SecondaryFont()
{
    // Tried in order of preference: the game's font, the context's fallback, then a built-in font
    // loaded on first need and kept in g_builtin. Callers still test the result for null.
    if (auto* font = static_cast<Font*>(Game_GetDefaultSecondaryFont())) return font;
    const GameContext* c = Game_GetContext();
    if (c != nullptr && c->fallbackFont != nullptr) return static_cast<Font*>(c->fallbackFont);
    if (g_builtin == nullptr) g_builtin = Font_Load(nullptr);
    return g_builtin;
}

Font* AnimatingFont(float clock)
{
    // The index steps ten times a second and wraps after four fonts: a clock of 0.37 gives 3, and
    // 0.45 gives 4 % 4 = 0.
    const int32_t index = static_cast<int32_t>(clock * 10.0f) % 4;
    Font* f = static_cast<Font*>(Game_GetSecondaryFont(index));
    return f != nullptr ? f : SecondaryFont();
}

float* MusicVolume()
{
    // Stands in while there is no game context. It is separate storage, so a volume written here
    // is not carried over to a context that appears later.
    static float fallback = 1.0f;
    GameContext* c = Game_GetContext();
    return c != nullptr ? &c->musicVolume : &fallback;
}

float* EffectsVolume()
{
    static float fallback = 1.0f;
    GameContext* c = Game_GetContext();
    return c != nullptr ? &c->effectsVolume : &fallback;
}

// One step of a volume: up or down by a sixteenth, kept to [0, 1], then
// rounded down to a whole sixteenth (a value read from a save may sit
// between steps).
float StepVolume(float v, int32_t direction)
{
    // From 0.30 a step up gives 0.3625, which is 5.8 sixteenths and becomes 5/16 = 0.3125; a step
    // down gives 0.2375, or 3.8 sixteenths, and becomes 3/16. The small addend keeps a value that
    // lands just under a whole sixteenth from losing a step.
    v = std::clamp(v + static_cast<float>(direction) * PAUSEMENU_VOLUME_STEP, 0.0f, 1.0f);
    return std::floor(v * 16.0f + 1e-4f) / 16.0f;
}

void ApplyVolumes()
{
    // Writing through MusicVolume or EffectsVolume changes the stored number alone, so this has to
    // follow each write for the change to be heard.
    Jukebox_SetVolume(*MusicVolume());
    Sound_SetMasterVolume(*EffectsVolume());
}

int32_t Pad() { return g_menu->pad; }

// Every change of page goes through here, so that the game's account says
// when the menu opened, closed or asked its questions.
void SetPage(int32_t page)
{
    // Indexed by PauseMenuPage; the clamp below keeps the index inside these five names.
    static const char* const kPageNames[] = {"closed", "opened", "sure", "replay", "toolong"};
    const int32_t old = g_menu->page;
    g_menu->page = std::clamp(page, 0, 4);
    if (g_menu->page == old) return;
    // Main is logged as "opened" when it follows the closed page and as "main" when the player
    // comes back from a question.
    if (g_menu->page == PauseMenuPage_Main && old != PauseMenuPage_Closed)
        GameLog_Print("pause main");
    else
        GameLog_Print("pause %s", kPageNames[g_menu->page]);
}

void Close(bool resumeSounds)
{
    // Passing false leaves the sound instances paused, as the quit path does; true undoes the
    // pause made when the menu opened.
    SetPage(PauseMenuPage_Closed);
    if (resumeSounds) Sound_PauseInstances(0);
}

void ChooseYesNo()
{
    // Yes is drawn above No, so up picks 1 and down picks 0. With both held, down wins because it
    // is tested last.
    if (FrontEnd_IsUpHeld(Pad())) g_menu->choice = 1;
    if (FrontEnd_IsDownHeld(Pad())) g_menu->choice = 0;
}

int32_t UpdateMain(float dt)
{
    // The focus stops at Continue (1) and Quit (5) instead of wrapping round.
    if (FrontEnd_IsUpPressed(Pad())) g_menu->item = std::max(g_menu->item - 1, 1);
    if (FrontEnd_IsDownPressed(Pad())) g_menu->item = std::min(g_menu->item + 1, 5);
    // The timer is reloaded only when a step is made, so once it has run out the next press acts
    // at once. A held direction then steps every 0.1 seconds or so, taking about 1.6 seconds from
    // silence to full volume.
    g_repeat -= dt;
    if (g_repeat <= 0.0f) {
        const int32_t direction = FrontEnd_IsRightHeld(Pad()) ? 1 : FrontEnd_IsLeftHeld(Pad()) ? -1 : 0;
        // Stays null on the other items, where left and right do nothing.
        float* volume = g_menu->item == PauseMenuItem_Music     ? MusicVolume()
                        : g_menu->item == PauseMenuItem_Effects ? EffectsVolume()
                                                                : nullptr;
        if (direction != 0 && volume != nullptr) {
            *volume = StepVolume(*volume, direction);
            ApplyVolumes();
            g_repeat = PAUSEMENU_REPEAT;
        }
    }
    int32_t taken = 0;
    if (FrontEnd_IsSelectPressed(Pad())) taken = g_menu->item;
    // Tested after select, so the pause button closes the menu whichever item has the focus.
    if (FrontEnd_IsPausePressed(Pad())) taken = PauseMenuItem_Continue;
    switch (taken) {
    case PauseMenuItem_Continue: Close(true); break;
    case PauseMenuItem_Restart:
        if (Game_GetUseCurrentStars()) Race_SetKeepMoney(0);
        [[fallthrough]];
    case PauseMenuItem_Quit:
        // Restart and Quit share this question. The focused item is left as it is, and
        // UpdateAreYouSure reads it to know which of the two was confirmed.
        SetPage(PauseMenuPage_AreYouSure);
        // No is preselected, so pressing select twice in a row does not leave the race.
        g_menu->choice = 0;
        break;
    default: break;
    }
    // The main page never asks the race for anything itself; restart and quit are returned by the
    // confirmation page.
    return PauseMenuAction_None;
}

int32_t UpdateAreYouSure()
{
    ChooseYesNo();
    if (!FrontEnd_IsSelectPressed(Pad())) return PauseMenuAction_None;
    // No goes back to the main page with the focus still on the item that led here.
    if (g_menu->choice == 0) {
        SetPage(PauseMenuPage_Main);
        return PauseMenuAction_None;
    }
    const int32_t item = g_menu->item == PauseMenuItem_Quit ? PauseMenuItem_Quit : PauseMenuItem_Restart;
    // A restart lets the paused sounds run again, while a quit closes the menu with them still
    // paused.
    Close(item != PauseMenuItem_Quit);
    Jukebox_Stop();
    return item == PauseMenuItem_Quit ? PauseMenuAction_Quit : PauseMenuAction_Restart;
}

int32_t UpdateReplay()
{
    ChooseYesNo();
    if (!FrontEnd_IsSelectPressed(Pad())) return PauseMenuAction_None;
    // Changing the page leaves the choice alone, so the answer can still be read on the next line.
    // No ends the results instead of returning to a page.
    SetPage(PauseMenuPage_Closed);
    return g_menu->choice == 1 ? PauseMenuAction_Restart : PauseMenuAction_EndResults;
}

void Print(Font* font, float x, float y, const char* id, const uint8_t colour[4], int32_t align = DrawLog_Left)
{
    // Draws at whatever scale the font already has, so the caller sets the scale first.
    char text[TEXT_MAX_LENGTH + 1];
    Font_SetColour(font, colour);
    DrawLog_Text(font, x, y, Text_Get(id, 0, text), align);
}

// Prints a text at `scale`, or smaller when it would be wider than `width`.
void PrintFitted(Font* font, float scale, float x, float y, const char* id, const uint8_t colour[4], float width)
{
    char text[TEXT_MAX_LENGTH + 1];
    Text_Get(id, 0, text);
    Font_SetScale(font, scale);
    const float w = Font_MeasureText(font, text);
    // Width is taken to grow in step with scale: a volume label has 424 - 150 = 274 units, so one
    // measuring 548 at 0.75 is drawn at 0.375. The font keeps the reduced scale afterwards.
    if (w > width && w > 0.0f) Font_SetScale(font, scale * width / w);
    Font_SetColour(font, colour);
    DrawLog_Text(font, x, y, text, DrawLog_Left);
}

// The top of the line a text printed at y stands in at the font's scale:
// a toolkit font's letters stand on y, the built-in font's hang from it.
float LineTop(const Font* font, float y) { return (font->flags & kFontToolkit) != 0 ? y - Font_GetHeight(font) : y; }

// A volume slider beside the label printed at y, centred on its line.
void DrawSlider(const Font* font, float y, float volume)
{
    const float top = LineTop(font, y) + 0.5f * (Font_GetHeight(font) - kSliderH);
    const SpriteRect back{kSliderX, top, kSliderW, kSliderH};
    DrawLog_Sprite(g_menu->sliderBackground, &back);
    // The filled part shares the background's left edge and grows to the right; a volume of 0.25
    // makes it 32 of 128 units wide.
    const SpriteRect fill{kSliderX, top, kSliderW * std::clamp(volume, 0.0f, 1.0f), kSliderH};
    DrawLog_Sprite(g_menu->slider, &fill);
}

void DrawYesNo(Font* font, float y)
{
    PrintFitted(font, kItemScale, kTextX, y, "LS_YES", g_menu->choice == 1 ? kFocus : kWhite, kLineRight - kTextX);
    PrintFitted(font, kItemScale, kTextX, y + 25.0f, "LS_NO", g_menu->choice == 0 ? kFocus : kWhite,
                kLineRight - kTextX);
}

} // namespace

void PauseMenu_Init()
{
    // Releases the record of an earlier race, so calling this twice does not leak its sprites.
    PauseMenu_Shutdown();
    // Zeroed memory already means the closed page, No as the choice and null sprites; only the
    // fields that differ are set below.
    g_menu = static_cast<PauseMenu*>(Mem_CallocAligned(sizeof(PauseMenu), 16));
    if (g_menu == nullptr) return;
    g_menu->item = PauseMenuItem_Continue;
    g_menu->pad = FRONTEND_ANY_PAD;
    g_menu->padFilter = FRONTEND_ANY_PAD;
    g_repeat = 0.0f;
    ConfigNode* cfg = Config_Load(kConfig);
    if (cfg == nullptr) {
        if (!g_reportedMissing)
            std::fprintf(stderr, "%s: no \"%s\"; the menu draws without sprites\n", __func__, kConfig);
        g_reportedMissing = true;
        // The record stays in place with null sprites, so the menu can still be opened and used.
        return;
    }
    Config_SetSection(cfg, "PauseMenuData");
    Config_SetSubSection(cfg, "PauseMenu");
    auto load = [cfg](const char* key) -> Sprite* {
        char name[256];
        // Null when the key is absent from the sub-section.
        return Config_GetString(cfg, key, name, sizeof name) ? Sprite_LoadImage(File_ResolvePath(name, 0)) : nullptr;
    };
    g_menu->backdrop = load("ScreenAlphaDown");
    g_menu->surround = load("MenuSurround");
    g_menu->sliderBackground = load("SliderBackground");
    g_menu->slider = load("Slider");
    Sprite_SetColour(g_menu->backdrop, 128.0f, 128.0f, 128.0f, 128.0f);
    Sprite_SetMode(g_menu->backdrop, kSpriteModeDarken);
    for (Sprite* s : {g_menu->surround, g_menu->sliderBackground, g_menu->slider}) Sprite_SetAlpha(s, 255.0f);
    Config_Close(cfg);
}

void PauseMenu_Shutdown()
{
    if (g_menu == nullptr) return;
    for (Sprite** s : {&g_menu->backdrop, &g_menu->surround, &g_menu->sliderBackground, &g_menu->slider})
        Sprite_Destroy(s);
    Mem_Free(g_menu);
    g_menu = nullptr;
    Font_Release(&g_builtin);
}

void PauseMenu_ForgetStale()
{
    // Its sprites and font went with the engine's pools.
    Mem_Free(g_menu);
    // The pointers are dropped without releasing what they refer to. If they stayed, the next
    // PauseMenu_Init would go through PauseMenu_Shutdown and destroy sprites that are already
    // gone.
    g_menu = nullptr;
    g_builtin = nullptr;
}

PauseMenu* PauseMenu_Get() { return g_menu; }

int32_t PauseMenu_IsPaused() { return g_menu != nullptr && g_menu->page != PauseMenuPage_Closed; }

void PauseMenu_SetPage(int32_t page)
{
    if (g_menu == nullptr) return;
    SetPage(page);
    g_menu->choice = 0;
    // The race, not a player, brings up these two pages, so every pad may answer and not just the
    // last one that opened the menu.
    if (page == PauseMenuPage_Replay || page == PauseMenuPage_TooLong) g_menu->pad = FRONTEND_ANY_PAD;
}

int32_t PauseMenu_Update()
{
    if (g_menu == nullptr) return PauseMenuAction_None;
    const float dt = Game_GetFrameTime();
    // Runs on the closed page too, because the info text takes its font from this clock.
    g_menu->clock += dt;
    switch (g_menu->page) {
    case PauseMenuPage_Closed:
        if (FrontEnd_IsPausePressed(FRONTEND_ANY_PAD) || FrontEnd_IsAnyButtonPressed(FRONTEND_ANY_PAD)) {
            // From here on the pages listen to the pad that opened the menu.
            g_menu->pad = FrontEnd_GetLastPad();
            SetPage(PauseMenuPage_Main);
            g_menu->item = PauseMenuItem_Continue;
            // Lets the first press on a slider act without waiting.
            g_repeat = 0.0f;
            // Paired with the resume in Close.
            Sound_PauseInstances(1);
        } else {
            FrontEnd_SetSinglePad(FRONTEND_ANY_PAD);
        }
        return PauseMenuAction_None;
    case PauseMenuPage_Main: return UpdateMain(dt);
    case PauseMenuPage_AreYouSure: return UpdateAreYouSure();
    case PauseMenuPage_Replay: return UpdateReplay();
    case PauseMenuPage_TooLong:
        // This page has no question: select is the one way on, and it restarts the level.
        if (FrontEnd_IsSelectPressed(Pad())) {
            SetPage(PauseMenuPage_Closed);
            return PauseMenuAction_Restart;
        }
        return PauseMenuAction_None;
    default: return PauseMenuAction_None;
    }
}

void PauseMenu_RenderBackdrop()
{
    if (g_menu == nullptr) return;
    const SpriteRect screen{0.0f, 0.0f, 640.0f, 480.0f};
    DrawLog_Sprite(g_menu->backdrop, &screen);
}

void PauseMenu_RenderInfoText(const float* position, int32_t kind, const uint8_t* colour)
{
    const float x = position != nullptr ? position[0] : 64.0f;
    const float y = position != nullptr ? position[1] : 440.0f;
    // Usable without a menu record: the font index is then 0 and the strip is left out.
    Font* font = AnimatingFont(g_menu != nullptr ? g_menu->clock : 0.0f);
    if (font == nullptr || kind < 0 || kind > 2) return;
    if (g_menu != nullptr) {
        // The strip runs from 28 above the text position to 4 below it, so y = 440 covers 412 to
        // 444.
        const SpriteRect strip{0.0f, y - 28.0f, 640.0f, 32.0f};
        DrawLog_Sprite(g_menu->surround, &strip);
    }
    Font_SetScale(font, 0.65f);
    Print(font, x, y, kInfoTexts[kind], colour != nullptr ? colour : kWhite);
    // The font is shared with other drawing, so the scale goes back to 1.
    Font_SetScale(font, 1.0f);
}

void PauseMenu_Render()
{
    if (!PauseMenu_IsPaused()) return;
    Font* font = SecondaryFont();
    if (font == nullptr) return;
    PauseMenu_RenderBackdrop();
    Font_SetScale(font, 1.0f);
    switch (g_menu->page) {
    case PauseMenuPage_Main:
        PrintFitted(font, kTitleScale, kTextX, kMainY[0], kMainTexts[0], kWhite, kLineRight - kTextX);
        for (int32_t i = 1; i < 6; ++i) {
            const bool volume = i == PauseMenuItem_Music || i == PauseMenuItem_Effects;
            PrintFitted(font, kItemScale, kTextX, kMainY[i], kMainTexts[i], i == g_menu->item ? kFocus : kWhite,
                        (volume ? kLabelRight : kLineRight) - kTextX);
        }
        // PrintFitted may have left a smaller scale behind for a long text. The sliders take their
        // position from the font's height, so the item scale is set again first.
        Font_SetScale(font, kItemScale);
        DrawSlider(font, kMainY[PauseMenuItem_Music], *MusicVolume());
        DrawSlider(font, kMainY[PauseMenuItem_Effects], *EffectsVolume());
        break;
    case PauseMenuPage_AreYouSure:
        PrintFitted(font, kItemScale, kTextX, 200.0f, "LS_KART_INGAME_PAUSE_AREYOUSURE", kWhite, kLineRight - kTextX);
        DrawYesNo(font, 250.0f);
        break;
    case PauseMenuPage_Replay:
        PrintFitted(font, kItemScale, kTextX, 200.0f, "LS_KART_INGAME_PAUSE_DOYOUWISHTOREPLAYTHELEVEL", kWhite,
                    kLineRight - kTextX);
        DrawYesNo(font, 250.0f);
        break;
    case PauseMenuPage_TooLong:
        PrintFitted(font, kItemScale, kTextX, 200.0f, "LS_KART_INGAME_PAUSE_TIMETRIALTOOKTOOLONG1", kWhite,
                    kLineRight - kTextX);
        PrintFitted(font, kItemScale, kTextX, 225.0f, "LS_KART_INGAME_PAUSE_TIMETRIALTOOKTOOLONG2", kWhite,
                    kLineRight - kTextX);
        break;
    default: break;
    }
    // The name of the pad that opened the menu, on a line of its own between
    // the title and the first item.
    char name[TEXT_MAX_LENGTH + 1];
    // The any-pad value is not a slot number, so slot 0 supplies the name in that case.
    const int32_t slot = g_menu->pad == FRONTEND_ANY_PAD ? 0 : g_menu->pad;
    Controller_GetName(slot, name, sizeof name);
    Font_SetScale(font, kPadNameScale);
    Font_SetColour(font, kWhite);
    // The row is 150 + 22 = 172, and the text ends at x = 550.
    DrawLog_Text(font, kPadNameX, kMainY[0] + kPadNameDrop, name, DrawLog_Right);
    Font_SetScale(font, 1.0f);
}

void PauseMenu_SetVolumes(float music, float effects)
{
    *MusicVolume() = std::clamp(music, 0.0f, 1.0f);
    *EffectsVolume() = std::clamp(effects, 0.0f, 1.0f);
    // Both values are stored before this single call hands them on.
    ApplyVolumes();
}

float PauseMenu_GetMusicVolume() { return *MusicVolume(); }
float PauseMenu_GetEffectsVolume() { return *EffectsVolume(); }
