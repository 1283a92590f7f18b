// The game set-up screens: game type, engine class, cup, level and its
// options, players with their characters, difficulty and the taxi targets.
// Most of the walking between them is done by the item links of
// FrontEnd.cfg; these handlers add the locking, the options and the writing
// of the choices into the player setups and the game, where the race reads
// them. A screen's return value is the "ReturnValue" of the item chosen to
// leave it, so later screens read what was chosen earlier: the PlayGame
// screen's return value is the game type, the Engine screen's the class.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/shell/input.h"
#include "engine/shell/state.h"
#include "engine/shell/text.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/sprite.h"
#include "game/frontend/frontend_local.h"
#include "game/frontend/handlers.h"
#include "game/frontend/padtest.h"
#include "game/common/setups.h"
#include "game/common/controller.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"

namespace {

const char* const kNone = "NONE";
constexpr int32_t kSoundCharacter1 = 11; // the announcer's first character
constexpr float kDefaultTimeTarget = 6000.0f;
constexpr float kDefaultMoneyTarget = 10000.0f;

FrontEndRuntime* Runtime() { return FrontEnd_GetRuntime(); }

void SetDisabled(FrontEndItem& item, bool disabled)
{
    item.disabled = disabled ? 1 : 0;
    if (disabled)
        item.style |= 1u << FrontEnd_ItemStyle_Disabled;
    else
        item.style &= ~(1u << FrontEnd_ItemStyle_Disabled);
}

// Items from `first` on are disabled, the others enabled.
void DisableFrom(FrontEndScreen* screen, int32_t first)
{
    if (screen == nullptr) return;
    for (int32_t i = 0; i < screen->itemCount; ++i) SetDisabled(screen->items[i], i >= first);
}

void ShowSection(FrontEndScreen* screen, int32_t section)
{
    if (screen != nullptr) FrontEnd_SetSection(&screen->textFile, section);
}

// A level path from a user string; an empty one names no level.
void SetLevel(const char* path, int32_t slot) { FrontEnd_SetLevelFile(path[0] != '\0' ? path : kNone, slot); }

float NumberOr(const char* text, float fallback) { return text[0] != '\0' ? std::strtof(text, nullptr) : fallback; }

} // namespace

// ---- Game type, options menu, engine class ----------------------------------------------

void FrontEnd_PlayGameEnter(void*)
{
    ShowSection(fe::CurrentScreen(), Game_GetEngineClassesUnlocked() - 1);
    FrontEnd_SetPadFilter(0);
}

void FrontEnd_OptionsEnter(void*)
{
    fe::SectionFollowsFocus();
    FrontEnd_SetPadFilter(0);
}

void FrontEnd_MenuUpdate(void*) { fe::SectionFollowsFocus(); }

void FrontEnd_EngineEnter(void*)
{
    const int32_t unlocked = Game_GetEngineClassesUnlocked();
    FrontEndScreen* screen = fe::CurrentScreen();
    DisableFrom(screen, unlocked);
    ShowSection(screen, unlocked - 1);
    FrontEnd_SetPadFilter(0);
}

void FrontEnd_EngineUpdate(void*) { ShowSection(fe::CurrentScreen(), Game_GetEngineClassesUnlocked() - 1); }

void FrontEnd_EngineExit(void*) { Game_SetEngineClass(fe::ReturnValueOf(FrontEnd_Engine)); }

// ---- Cups --------------------------------------------------------------------------------

void FrontEnd_CupSelectEnter(void*)
{
    DisableFrom(fe::CurrentScreen(), Game_GetCupsUnlocked(fe::ReturnValueOf(FrontEnd_Engine)));
    FrontEnd_SetPadFilter(1);
}

void FrontEnd_CupSelectUpdate(void*)
{
    FrontEndScreen* screen = fe::CurrentScreen();
    if (screen == nullptr) return;
    FrontEndSectionFile& text = screen->textFile;
    ShowSection(screen, Game_GetCupsUnlocked(fe::ReturnValueOf(FrontEnd_Engine)) + 2);
    const FrontEndItem* focused = fe::FocusedItem(screen);
    const float alpha = focused != nullptr && focused->disabled ? 1.0f : 0.5f;
    if (FrontEndSection* section = FrontEnd_GetSection(&text, text.current)) section->alpha = alpha;
    text.fixedAlpha = alpha;
}

void FrontEnd_CupSelectExit(void*)
{
    const FrontEndItem* cup = fe::FocusedItem(fe::CurrentScreen());
    for (int32_t slot = 0; slot < 4; ++slot) SetLevel(fe::UserString(cup, slot * 2), slot);
    FrontEnd_SetLevelFile(kNone, 4);
}

void FrontEnd_CupSelectPostRender(void*)
{
    FrontEndRuntime* rt = Runtime();
    FrontEndScreen* screen = fe::CurrentScreen();
    const FrontEndItem* focused = fe::FocusedItem(screen);
    if (rt == nullptr || focused == nullptr || focused->disabled || rt->reverse == nullptr) return;
    // A reverse mark beside each race of the cup that runs backwards.
    const float markW = static_cast<float>(Sprite_GetWidth(rt->reverse));
    const float markH = static_cast<float>(Sprite_GetHeight(rt->reverse));
    for (int32_t i = 0; i < screen->itemCount && i < FRONTEND_SECONDARY_IMAGES; ++i) {
        const FrontEndSecondaryImage& race = screen->items[i].secondary[i];
        if (race.sprite == nullptr || std::strstr(fe::UserString(focused, 2 * i + 1), "YES") == nullptr) continue;
        const float raceW = race.w != 0.0f ? race.w : static_cast<float>(Sprite_GetWidth(race.sprite));
        const SpriteRect rect = {race.x + raceW - markW * 2.0f / 3.0f, race.y, markW, markH};
        fe::DrawSprite(rt->reverse, &rect);
    }
}

// ---- Levels ------------------------------------------------------------------------------

namespace {

// A level-select visit: the step (0 the level, 1 option A, 2 option B, 3 the
// laps, 4 done), the options and which of them are offered.
struct LevelChoice {
    int32_t step;
    int32_t a, b; // 1: night / reverse (the first text of their row)
    int32_t laps;
    int32_t offered[4]; // by step
} g_level;

constexpr float kLevelScale = 0.6f;
const uint8_t kActive[4] = {255, 220, 0, 255};
const uint8_t kInactive[4] = {255, 255, 255, 153};
const uint8_t kLocked[4] = {255, 255, 255, 64};

void ChangeLaps(int32_t laps)
{
    if (laps == g_level.laps) return;
    g_level.laps = laps;
    Game_SetLapCount(laps);
    FrontEnd_PlaySound(FrontEnd_Sound_MoveFocus);
}

void ChangeOption(int32_t* option, int32_t value)
{
    if (*option == value) return;
    *option = value;
    FrontEnd_PlaySound(FrontEnd_Sound_MoveFocus);
}

// The option rows under the tracks, one above the other: day or night
// (when night driving exists), forwards or reversed (when reverse tracks
// are in use), then the laps (when offered). Each row's two words stand
// either side of a dash at x 320; a locked row's star and price follow it.
constexpr float kRowTop = 310.0f, kRowStep = 30.0f;
constexpr float kRowMiddle = 320.0f, kRowGap = 20.0f;
constexpr float kRowStarX = 430.0f, kRowStar = 22.0f;

enum LevelRow { Row_Night, Row_Reverse, Row_Laps };

bool RowShown(int32_t row)
{
    switch (row) {
    case Row_Night: return Game_GetNightModeStarCost() >= 0;
    case Row_Reverse: return Game_GetUseReverse() != 0;
    default: return g_level.offered[3] != 0;
    }
}

// The top of a row, or -1 when it is not shown.
float RowY(int32_t row)
{
    if (!RowShown(row)) return -1.0f;
    int32_t above = 0;
    for (int32_t r = 0; r < row; ++r) above += RowShown(r) ? 1 : 0;
    return kRowTop + kRowStep * static_cast<float>(above);
}

bool RowLocked(int32_t row)
{
    if (row == Row_Night) return !Game_IsNightModeUnlocked();
    if (row == Row_Reverse) return !Game_IsReverseModeUnlocked();
    return false;
}

// One row of two choices; the chosen one is lit (and pulses while it is
// being changed).
void DrawOptionRow(float y, const char* first, const char* second, int32_t value, bool unlocked, bool changing)
{
    Font* font = fe::PrimaryFont();
    char text[2][TEXT_MAX_LENGTH + 1];
    Text_Get(first, 0, text[0]);
    Text_Get(second, 0, text[1]);
    const float pulse = changing ? std::sin(State_GetTotalTime() * 6.0f) : 0.0f;
    for (int32_t i = 0; i < 2; ++i) {
        const bool chosen = (i == 0) == (value == 1);
        uint8_t colour[4];
        std::memcpy(colour, chosen ? kActive : kInactive, 4);
        colour[3] = static_cast<uint8_t>((unlocked ? (chosen ? 1.0f : 0.6f) : 0.25f) * 255.0f);
        const float scale = kLevelScale + (chosen ? pulse * 0.0667f : 0.0f);
        const float height = fe::LineHeight(font, scale);
        const float x = i == 0 ? kRowMiddle - kRowGap - fe::TextWidth(font, scale, text[0]) : kRowMiddle + kRowGap;
        fe::DrawText(font, x, y + height * 0.5f, scale, colour, text[i]);
    }
    const float dash = fe::TextWidth(font, kLevelScale, "-");
    fe::DrawText(font, kRowMiddle - dash * 0.5f, y + fe::LineHeight(font, kLevelScale) * 0.5f, kLevelScale,
                 unlocked ? kInactive : kLocked, "-");
}

// A locked row's price after its star.
void DrawStarCost(float y, int32_t cost)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", cost);
    const uint8_t white[4] = {255, 255, 255, 255};
    Font* font = fe::PrimaryFont();
    const float scale = 0.85f * kLevelScale / 0.6f;
    const float height = fe::LineHeight(font, scale);
    fe::DrawText(font, kRowStarX + kRowStar + 6.0f, y + (kRowStar - height) * 0.5f, scale, white, text);
}

} // namespace

void FrontEnd_LevelSelectEnter(void*)
{
    FrontEndScreen* screen = fe::CurrentScreen();
    if (screen == nullptr) return;
    FrontEnd_SetPadFilter(1);
    g_level = LevelChoice{};
    g_level.a = 1;
    g_level.b = 1;
    g_level.laps = 3;
    const bool night = Game_IsNightModeUnlocked() != 0;
    const bool reverse = Game_GetUseReverse() && Game_IsReverseModeUnlocked();
    g_level.offered[1] = night;
    g_level.offered[2] = reverse;
    g_level.offered[3] = Game_GetLapChoice() && fe::ReturnValueOf(FrontEnd_PlayGame) != 1;
    screen->isStatic = 0;
    if (Game_IsDemo()) DisableFrom(screen, 1);
    if (!Game_IsNightModeUnlocked() && !Game_IsReverseModeUnlocked() && screen->itemCount == 1)
        FrontEnd_SetScreen(FrontEnd_Launch, 1, 0);
}

void FrontEnd_LevelSelectUpdate(void*)
{
    FrontEndRuntime* rt = Runtime();
    FrontEndScreen* screen = fe::CurrentScreen();
    if (rt == nullptr || screen == nullptr) return;
    fe::SectionFollowsFocus();
    screen->override = 1;
    if (rt->autoLaunchLevel) {
        FrontEnd_SetScreen(FrontEnd_Launch, 1, 0);
        return;
    }
    if (FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD)) {
        // On to the next option offered; past the last one the same press
        // lets the focused item's link (the Launch screen) act.
        int32_t step = g_level.step + 1;
        while (step < 4 && !g_level.offered[step]) ++step;
        g_level.step = step;
        screen->isStatic = 1;
        FrontEnd_PlaySound(FrontEnd_Sound_ScreenChange);
        if (step >= 4) screen->override = 0;
        return;
    }
    const bool left = FrontEnd_IsLeftPressed(FRONTEND_ANY_PAD) != 0;
    const bool right = !left && FrontEnd_IsRightPressed(FRONTEND_ANY_PAD) != 0;
    if (!left && !right) return;
    switch (g_level.step) {
    case 1: ChangeOption(&g_level.a, left ? 1 : 0); break;
    case 2: ChangeOption(&g_level.b, left ? 1 : 0); break;
    case 3:
        if (left)
            ChangeLaps(g_level.laps == 10 ? 5 : 3);
        else
            ChangeLaps(g_level.laps == 3 ? 5 : 10);
        break;
    default: break;
    }
}

void FrontEnd_LevelSelectExit(void*)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr || rt->requested != FrontEnd_Launch) return;
    // User strings 0..3: night forwards, reverse by day, night in reverse... as
    // the options pick them: both set 0, A only 2, B only 1, neither 3.
    const int32_t string = g_level.a ? (g_level.b ? 0 : 2) : (g_level.b ? 1 : 3);
    SetLevel(fe::UserString(fe::FocusedItem(fe::CurrentScreen()), string), 0);
    FrontEnd_SetLevelFile(kNone, 1);
}

void FrontEnd_LevelSelectPreRender(void*)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    // The star of each locked option, after its row.
    for (int32_t row : {Row_Night, Row_Reverse}) {
        const float y = RowY(row);
        if (y < 0.0f || !RowLocked(row)) continue;
        const SpriteRect rect = {kRowStarX, y, kRowStar, kRowStar};
        fe::DrawSprite(rt->star, &rect);
    }
}

void FrontEnd_LevelSelectPostRender(void*)
{
    if (const float y = RowY(Row_Night); y >= 0.0f) {
        const bool unlocked = !RowLocked(Row_Night);
        DrawOptionRow(y, "LS_FRONTEND_ITEMS_LEVELMODE1", "LS_FRONTEND_ITEMS_LEVELMODE2", g_level.a, unlocked,
                      g_level.step == 1);
        if (!unlocked) DrawStarCost(y, Game_GetNightModeStarCost());
    }
    if (const float y = RowY(Row_Reverse); y >= 0.0f) {
        const bool unlocked = !RowLocked(Row_Reverse);
        DrawOptionRow(y, "LS_FRONTEND_ITEMS_LEVELMODE3", "LS_FRONTEND_ITEMS_LEVELMODE4", g_level.b, unlocked,
                      g_level.step == 2);
        if (!unlocked) DrawStarCost(y, Game_GetReverseModeStarCost());
    }
    const float top = RowY(Row_Laps);
    if (top < 0.0f) return;
    Font* font = fe::PrimaryFont();
    char label[TEXT_MAX_LENGTH + 8], laps[TEXT_MAX_LENGTH + 1];
    std::snprintf(label, sizeof label, "%s:", Text_Get("LS_KART_INGAME_LAPS", 0, laps));
    const float y = top + fe::LineHeight(font, kLevelScale) * 0.5f;
    fe::DrawText(font, kRowMiddle - kRowGap - fe::TextWidth(font, kLevelScale, label), y, kLevelScale, kInactive,
                 label);
    const float pulse = g_level.step == 3 ? std::sin(State_GetTotalTime() * 6.0f) * 0.0667f : 0.0f;
    const struct {
        int32_t laps;
        const char* text;
        float right;
    } counts[] = {{3, "3", 355.0f}, {5, "5", 385.0f}, {10, "10", 425.0f}};
    for (const auto& c : counts) {
        const bool chosen = c.laps == g_level.laps;
        const float scale = kLevelScale + (chosen ? pulse : 0.0f);
        const float x = c.right - fe::TextWidth(font, scale, c.text);
        fe::DrawText(font, x, y, scale, chosen ? kActive : kInactive, c.text);
    }
}

int32_t FrontEnd_GetLevelStep() { return g_level.step; }

// ---- Taxi games and difficulty -----------------------------------------------------------

void FrontEnd_GameModesExit(void*)
{
    const FrontEndItem* item = fe::FocusedItem(fe::CurrentScreen());
    if (item != nullptr && item->returnValue == 1) GameMode_SetCurrent(GameMode_TaxiPerfect);
}

void FrontEnd_TimeGameExit(void*)
{
    FrontEnd_SetTimeGameTarget(NumberOr(fe::UserString(fe::FocusedItem(fe::CurrentScreen()), 0), kDefaultTimeTarget));
    GameMode_SetCurrent(GameMode_TaxiTimeLimit);
}

void FrontEnd_MoneyGameExit(void*)
{
    FrontEnd_SetMoneyGameTarget(NumberOr(fe::UserString(fe::FocusedItem(fe::CurrentScreen()), 0), kDefaultMoneyTarget));
    GameMode_SetCurrent(GameMode_TaxiMoneyTarget);
}

namespace {
int32_t g_difficultyChosen;
}

void FrontEnd_GameOptionsEnter(void*)
{
    FrontEndScreen* screen = fe::CurrentScreen();
    if (screen == nullptr) return;
    const int32_t index = Game_GetDifficulty() - 1;
    if (index >= 0 && index < screen->itemCount) screen->focus = index;
    ShowSection(screen, index);
    FrontEnd_SetPadFilter(0);
    g_difficultyChosen = 0;
}

void FrontEnd_GameOptionsUpdate(void*)
{
    FrontEndScreen* screen = fe::CurrentScreen();
    if (screen == nullptr) return;
    fe::SectionFollowsFocus();
    if (g_difficultyChosen) {
        g_difficultyChosen = 0;
        FrontEnd_SetScreen(FrontEnd_PlayGame, 1, 1);
        return;
    }
    if (FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD)) {
        Game_SetDifficulty(screen->focus + 1);
        g_difficultyChosen = 1;
    }
}

// ---- Players -----------------------------------------------------------------------------

namespace {

// One player-select visit: the eight characters with the pad that chose
// each, and up to four panels, one per joined pad, each with its cursor.
struct Panel {
    int32_t pad;    // -1: nobody
    int32_t cursor; // character shown
    int32_t confirmed;
};
struct PlayerChoice {
    int32_t owner[FRONTEND_CHARACTERS]; // pad that chose the character, -1 none
    Panel panels[FRONTEND_PADS];
} g_players;

int32_t Characters()
{
    const int32_t listed = Game_GetVehicleListCount();
    return std::clamp(listed, 1, FRONTEND_CHARACTERS);
}

bool Taken(int32_t character) { return g_players.owner[character] >= 0; }

// The next character from `from` stepping by `step` (wrapping) that nobody
// chose; `from` itself when all are taken.
int32_t NextFree(int32_t from, int32_t step)
{
    const int32_t n = Characters();
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t c = ((from + step * i) % n + n) % n;
        if (!Taken(c)) return c;
    }
    return from;
}

Panel* PanelOf(int32_t pad)
{
    for (Panel& p : g_players.panels)
        if (p.pad == pad) return &p;
    return nullptr;
}

// A new player starts on the first driver nobody has chosen that can be
// chosen; failing that, on the first one nobody has chosen.
int32_t LandingCharacter()
{
    const int32_t n = Characters();
    for (int32_t c = 0; c < n; ++c)
        if (!Taken(c) && !Game_IsVehicleLocked(c)) return c;
    return NextFree(-1, 1);
}

void Join(int32_t pad)
{
    for (Panel& p : g_players.panels) {
        if (p.pad >= 0) continue;
        p = Panel{pad, LandingCharacter(), 0};
        return;
    }
}

bool AnyJoinPress(int32_t pad)
{
    using Test = int32_t (*)(int32_t);
    const Test tests[] = {FrontEnd_IsPausePressed,   FrontEnd_IsUpPressed,     FrontEnd_IsDownPressed,
                          FrontEnd_IsLeftPressed,    FrontEnd_IsRightPressed,  FrontEnd_IsSelectPressed,
                          FrontEnd_IsAction5Pressed, FrontEnd_IsAction6Pressed};
    for (Test test : tests)
        if (test(pad)) return true;
    return false;
}

bool EveryoneConfirmed()
{
    bool any = false;
    for (const Panel& p : g_players.panels) {
        if (p.pad < 0) continue;
        if (!p.confirmed || Game_IsVehicleLocked(p.cursor)) return false;
        any = true;
    }
    return any;
}

// The focus is the item of the chosen game type.
void FocusGameType(FrontEndScreen* screen)
{
    const int32_t type = fe::ReturnValueOf(FrontEnd_PlayGame);
    if (screen != nullptr && type >= 0 && type < screen->itemCount) screen->focus = type;
}

// A frame of the screen's own scene by a formatted name; null without one.
Frame* SceneFrame(FrontEndScreen* screen, const char* format, int32_t number)
{
    if (screen == nullptr || screen->sceneInstance == nullptr) return nullptr;
    char name[32];
    std::snprintf(name, sizeof name, format, number);
    return Lws_FindObjectNumbered(screen->sceneInstance, name, 0);
}

// The screen scene's four player panels, shown in the look of the game type.
void ShowPanels(FrontEndScreen* screen)
{
    const int32_t look = fe::ReturnValueOf(FrontEnd_PlayGame) == 1 ? 9 : 8;
    for (int32_t p = 1; p <= FRONTEND_PADS; ++p) {
        Frame* panel = SceneFrame(screen, "T_PLAYER0%d", p);
        if (panel == nullptr) continue;
        Frame_SetObjectHidden(panel, 0);
        Mesh_SetInstanceIndex(Frame_GetObject(panel), look);
    }
}

// Each joined panel's null stands at its character's null.
void PlacePanels(FrontEndScreen* screen)
{
    for (int32_t p = 0; p < FRONTEND_PADS; ++p) {
        const Panel& panel = g_players.panels[p];
        if (panel.pad < 0) continue;
        Frame* null = SceneFrame(screen, "P%d_NULL", p + 1);
        Frame* character = SceneFrame(screen, "CHAR_NULL%.2d", panel.cursor + 1);
        if (null != nullptr && character != nullptr && Frame_GetParent(null) != character)
            Frame_SetParent(null, character);
    }
}

void PlayersEnter()
{
    FrontEndScreen* screen = fe::CurrentScreen();
    if (screen == nullptr) return;
    ShowPanels(screen);
    g_players = PlayerChoice{};
    for (int32_t& owner : g_players.owner) owner = -1;
    for (Panel& p : g_players.panels) p.pad = -1;
    Join(FrontEnd_GetLastPad());
    FocusGameType(screen);
    screen->override = 1;
    FrontEnd_SetPadFilter(0);
}

void PlayersUpdate()
{
    FrontEndScreen* screen = fe::CurrentScreen();
    if (screen == nullptr) return;
    // Confirmed on an earlier frame: the next select runs the item's link,
    // unless it is the press of a person joining now.
    const bool ready = EveryoneConfirmed();
    bool joined = false;
    FocusGameType(screen);
    const int32_t pads = std::min(Game_GetMaxHumans(), static_cast<int32_t>(FRONTEND_PADS));
    for (int32_t pad = 0; pad < pads; ++pad) {
        Panel* panel = PanelOf(pad);
        if (panel == nullptr) {
            if (AnyJoinPress(pad)) {
                Join(pad);
                joined = true;
            }
            continue;
        }
        if (panel->confirmed) continue;
        if (FrontEnd_IsLeftPressed(pad))
            panel->cursor = NextFree(panel->cursor, -1);
        else if (FrontEnd_IsRightPressed(pad))
            panel->cursor = NextFree(panel->cursor, 1);
        else if (FrontEnd_IsSelectPressed(pad)) {
            if (Game_IsVehicleLocked(panel->cursor) || Taken(panel->cursor)) {
                FrontEnd_PlaySound(FrontEnd_Sound_Invalid);
            } else {
                panel->confirmed = 1;
                g_players.owner[panel->cursor] = pad;
                FrontEnd_PlaySound(kSoundCharacter1 + panel->cursor);
            }
        }
    }
    screen->override = ready && !joined ? 0 : 1;
    PlacePanels(screen);
}

// What an exit writes (the four player-select screens differ).
enum class Naming { AiFolder, ClassFolder };
struct ExitRules {
    Naming naming;
    bool full;      // parameters, skill, vehicle count and laps
    bool selection; // the selection value
};

// Vehicles\Kart01.cfg -> Vehicles\AI\Kart01.cfg
std::string InAiFolder(const std::string& name)
{
    const size_t slash = name.rfind('\\');
    if (slash == std::string::npos) return "AI\\" + name;
    return name.substr(0, slash + 1) + "AI\\" + name.substr(slash + 1);
}

// Vehicles\Kart01.cfg -> Vehicles\Config\50cc\AI_Kart01.cfg
std::string InClassFolder(const std::string& name, int32_t engineClass)
{
    static const char* const kClassFolders[] = {"50cc\\", "100cc\\", "150cc\\"};
    const size_t slash = name.rfind('\\');
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    return std::string("Vehicles\\Config\\") + kClassFolders[std::clamp(engineClass, 0, 2)] + "AI_" + file;
}

// The listed vehicle of a character; a list shorter than the characters is
// used again from its start.
std::string VehicleOf(int32_t character, int32_t engineClass)
{
    GameContext* c = Game_GetContext();
    const int32_t listed = Game_GetVehicleListCount();
    if (c == nullptr || listed <= 0) return kNone;
    return c->vehicleNames[std::clamp(engineClass, 0, 2)][character % listed];
}

void WriteSelections(const ExitRules& rules)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    // 1-2: fresh setups, the mode from the game type.
    FrontEnd_ResetPlayerSetups();
    // Game type 7 (the taxi) leaves the mode to the taxi screens that
    // follow; 8 is the qualifying run, one kart against the level's time.
    static constexpr int32_t kNoMode = -1;
    static constexpr int32_t kTaxi = 7;
    static constexpr int32_t kModes[] = {GameMode_Cup,    GameMode_TimeTrial,  GameMode_SingleRace, GameMode_Gather,
                                         GameMode_Stunts, GameMode_BattleMode, GameMode_DeathRace,  kNoMode,
                                         GameMode_Qualify};
    static_assert(kModes[kTaxi] == kNoMode);
    const int32_t type = fe::ReturnValueOf(FrontEnd_PlayGame);
    if (type >= 0 && type < static_cast<int32_t>(std::size(kModes)) && kModes[type] != kNoMode)
        GameMode_SetCurrent(kModes[type]);
    // 3: racers from the chosen characters, in character order; pads that
    // chose nothing are left out of the screens that follow.
    int32_t character[FRONTEND_RACERS], pad[FRONTEND_RACERS];
    int32_t racers = 0;
    for (int32_t c = 0; c < FRONTEND_CHARACTERS; ++c) {
        if (g_players.owner[c] < 0) continue;
        character[racers] = c;
        pad[racers++] = g_players.owner[c];
    }
    for (int32_t p = 0; p < FRONTEND_PADS; ++p) {
        bool chose = false;
        for (int32_t r = 0; r < racers; ++r) chose = chose || pad[r] == p;
        FrontEnd_SetPadExcluded(p, chose ? 0 : 1);
    }
    int32_t humans = racers;
    for (int32_t r = racers; r < FRONTEND_RACERS; ++r) {
        character[r] = -1;
        pad[r] = -1;
    }
    // 4: the others take a character nobody has, from a random one on; with
    // more racers than characters, one held by the fewest racers so far.
    for (int32_t r = 0; r < FRONTEND_RACERS; ++r) {
        if (character[r] >= 0) continue;
        int32_t c = (std::rand() % FRONTEND_CHARACTERS + 1) % FRONTEND_CHARACTERS;
        int32_t best = c, fewest = FRONTEND_RACERS + 1;
        for (int32_t tries = 0; tries < FRONTEND_CHARACTERS; ++tries) {
            int32_t holders = 0;
            for (int32_t o = 0; o < FRONTEND_RACERS; ++o) holders += character[o] == c ? 1 : 0;
            if (holders < fewest) {
                fewest = holders;
                best = c;
            }
            if (holders == 0) break;
            c = (c + 1) % FRONTEND_CHARACTERS;
        }
        character[r] = best;
    }
    for (int32_t r = 0; r < FRONTEND_RACERS; ++r) {
        rt->racerCharacter[r] = character[r];
        rt->racerPad[r] = pad[r];
        FrontEnd_SetPlayerAi(r >= 4 || pad[r] < 0 ? 1 : 0, r);
    }
    // 5.
    Game_SetLocalPlayerCount(humans);
    if (rules.full) {
        Game_SetVehicleCount(FRONTEND_RACERS);
        Game_SetLapCount(3);
    }
    // 6: each racer's vehicle and, for computer drivers, how they drive.
    const int32_t cls = Game_GetEngineClass();
    const int32_t d = Game_GetDifficulty();
    const int32_t mode = GameMode_GetCurrent();
    const float a = 100.0f - 6.0f * static_cast<float>(cls);
    const float b = 2.0f * static_cast<float>(cls) + 20.0f;
    const float k = 3.0f * static_cast<float>(cls + 1);
    const int32_t count = rules.full ? std::min(Game_GetVehicleCount(), FRONTEND_RACERS) : FRONTEND_RACERS;
    // The taxi games are the people's cabs alone, one each: the mode still
    // current here is the game played before (the taxi screens set theirs
    // after this one), so neither it nor the vehicle count it gives decides
    // anything; no computer driver takes a cab.
    int32_t written = mode == GameMode_TimeTrial || mode == GameMode_Qualify ? 1 : count;
    if (type == kTaxi) written = std::min(humans, static_cast<int32_t>(FRONTEND_RACERS));
    for (int32_t r = 0; r < written; ++r) {
        std::string name = VehicleOf(character[r], cls);
        if (FrontEnd_IsPlayerAi(r)) {
            const std::string ai = rules.naming == Naming::AiFolder ? InAiFolder(name) : InClassFolder(name, cls);
            if (File_Exists(ai.c_str())) name = ai;
        }
        if (rules.full) {
            FrontEnd_SetAiSkillFromDifficulty(r, d);
            if (d == 1) {
                FrontEnd_SetAiParam6(r, -0.3f);
                FrontEnd_SetAiParam4(r, 3.0f * k);
            } else if (d == 2) {
                FrontEnd_SetAiParam6(r, -0.2f);
                FrontEnd_SetAiParam4(r, 2.0f * k);
                FrontEnd_SetAiParam3(r, 1.0f / a);
                FrontEnd_SetAiParam1(r, b);
            } else if (d == 3) {
                FrontEnd_SetAiParam3(r, 2.0f / a);
                FrontEnd_SetAiParam1(r, 2.0f * b);
            }
        }
        if (rules.selection) {
            const bool plain = mode == 0 || mode == 1 || (mode >= 4 && mode <= 7);
            FrontEnd_SetPlayerSelection(r, !plain && Game_GetVehicleUnlockFlag(character[r]) == 1 ? 1 : 0);
        }
        FrontEnd_SetPlayerVehicle(name.c_str(), r);
        FrontEnd_SetPlayerCharacter(r, character[r]);
    }
    // 7.
    FrontEnd_SetPlayerVehicle(kNone, written);
}

// Locks over the characters that cannot be chosen yet, and over each
// panel whose character is locked, with its star.
void DrawLocks()
{
    FrontEndRuntime* rt = Runtime();
    FrontEndScreen* screen = fe::CurrentScreen();
    if (rt == nullptr || screen == nullptr) return;
    const float ox = static_cast<float>(rt->lockOffsetX), oy = static_cast<float>(rt->lockOffsetY);
    for (int32_t i = 0; i < FRONTEND_CHARACTERS; ++i) {
        if (!Game_IsVehicleLocked(i)) continue;
        SpriteRect rect = {63.0f * static_cast<float>(i) + 77.0f + ox, 157.0f + oy, 50.0f, 50.0f};
        if (screen->itemCount >= FRONTEND_CHARACTERS)
            rect = {screen->items[i].x + ox, screen->items[i].y + oy, 50.0f, 50.0f};
        fe::DrawSprite(rt->lock, &rect);
    }
    float x0 = 60.0f, x1 = 80.0f, step = 136.5f;
    switch (Game_GetMaxHumans()) {
    case 1: x0 = 264.75f, x1 = 284.75f; break;
    case 2: x0 = 130.0f, x1 = 150.0f, step = 273.0f; break;
    case 3: x0 = 128.25f, x1 = 148.25f; break;
    default: break;
    }
    for (int32_t p = 0; p < FRONTEND_PADS; ++p) {
        const Panel& panel = g_players.panels[p];
        if (panel.pad < 0 || !Game_IsVehicleLocked(panel.cursor)) continue;
        const float at = static_cast<float>(p) * step;
        const SpriteRect lock = {x0 + at, 220.0f, 120.0f, 120.0f};
        const SpriteRect star = {x1 + at, 330.0f, 80.0f, 80.0f};
        fe::DrawSprite(rt->lock, &lock);
        fe::DrawSprite(rt->star, &star);
    }
}

void DrawStarCosts()
{
    float step = 136.5f, x1 = 80.0f;
    switch (Game_GetMaxHumans()) {
    case 1: x1 = 284.75f; break;
    case 2: x1 = 150.0f, step = 273.0f; break;
    case 3: x1 = 148.25f; break;
    default: break;
    }
    const uint8_t white[4] = {255, 255, 255, 255};
    for (int32_t p = 0; p < FRONTEND_PADS; ++p) {
        const Panel& panel = g_players.panels[p];
        if (panel.pad < 0 || !Game_IsVehicleLocked(panel.cursor)) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%d", Game_GetVehicleStarCost(panel.cursor));
        fe::DrawText(fe::PrimaryFont(), x1 + static_cast<float>(p) * step + 80.0f, 370.0f, 0.85f, white, text);
    }
}

// The panels' left edge and spacing by the number of people who may play
// (each panel 120 wide).
void PanelLayout(float* x0, float* step)
{
    *x0 = 60.0f;
    *step = 136.5f;
    switch (Game_GetMaxHumans()) {
    case 1: *x0 = 264.75f; break;
    case 2: *x0 = 130.0f, *step = 273.0f; break;
    case 3: *x0 = 128.25f; break;
    default: break;
    }
}

const uint8_t kPanelColours[FRONTEND_PADS][4] = {
    {255, 110, 90, 255}, {90, 170, 255, 255}, {110, 230, 110, 255}, {255, 220, 60, 255}};
constexpr float kPanelWidth = 120.0f;
constexpr float kDriverRowY = 132.0f; // the drivers' names, above their padlocks

void DrawCentred(Font* font, float cx, float y, float scale, const uint8_t colour[4], const char* text)
{
    fe::DrawText(font, cx - fe::TextWidth(font, scale, text) * 0.5f, y, scale, colour, text);
}

// The column of driver i, matching the padlocks over the locked ones.
float DriverColumn(const FrontEndScreen* screen, int32_t i)
{
    if (screen != nullptr && screen->itemCount >= FRONTEND_CHARACTERS) return screen->items[i].x + 25.0f;
    return 63.0f * static_cast<float>(i) + 102.0f;
}

// Who may play is shown where the player looks: every driver by name (dim
// when locked), under each the marks of the players standing on it.
void DrawDrivers()
{
    FrontEndScreen* screen = fe::CurrentScreen();
    Font* font = fe::PrimaryFont();
    if (screen == nullptr || font == nullptr) return;
    const uint8_t white[4] = {255, 255, 255, 255};
    const uint8_t dim[4] = {255, 255, 255, 110};
    char text[TEXT_MAX_LENGTH + 1], id[32];
    for (int32_t i = 0; i < Characters(); ++i) {
        std::snprintf(id, sizeof id, "LS_DRIVER%d", i + 1);
        Text_Get(id, 0, text);
        const float cx = DriverColumn(screen, i);
        DrawCentred(font, cx, kDriverRowY, 0.42f, Game_IsVehicleLocked(i) ? dim : white, text);
        int32_t marks = 0;
        for (int32_t p = 0; p < FRONTEND_PADS; ++p) {
            const Panel& panel = g_players.panels[p];
            if (panel.pad < 0 || panel.cursor != i) continue;
            char mark[8];
            std::snprintf(mark, sizeof mark, panel.confirmed ? "[P%d]" : "P%d", p + 1);
            DrawCentred(font, cx, 212.0f + 11.0f * static_cast<float>(marks++), 0.42f, kPanelColours[p], mark);
        }
    }
}

// The text that tells a panel's person how to confirm: the pad's select
// button when the slot plays on its own pad, else the select key of the
// slot's part of the keyboard (as the pad table tests them), each person's
// text naming that person's key.
const char* ChooseTextId(int32_t pad, char* id, size_t size)
{
    const int32_t own = Controller_GetPadForSlot(pad);
    InputDevice* device = Controller_GetPad(pad);
    if (device != nullptr && device == Input_GetDevice(INPUT_PAD, own)) return "LS_PLAYERSELECT_CHOOSE_PAD";
    std::snprintf(id, size, "LS_PLAYERSELECT_CHOOSE%d", own + 1);
    return id;
}

constexpr float kPanelTop = 262.0f;          // the flat screens' panels
constexpr float kTurntablePanelTop = 300.0f; // the turntables' panels, under the stage

// A panel per person from `top` down: who, which driver, and what to press
// next.
void DrawPanels(float top)
{
    Font* font = fe::PrimaryFont();
    if (font == nullptr) return;
    const uint8_t white[4] = {255, 255, 255, 255};
    const uint8_t dim[4] = {255, 255, 255, 110};
    char text[TEXT_MAX_LENGTH + 1], id[32];
    float x0 = 0.0f, step = 0.0f;
    PanelLayout(&x0, &step);
    const int32_t panels = std::min(Game_GetMaxHumans(), static_cast<int32_t>(FRONTEND_PADS));
    char who[TEXT_MAX_LENGTH + 16];
    for (int32_t p = 0; p < panels; ++p) {
        const Panel& panel = g_players.panels[p];
        const float cx = x0 + static_cast<float>(p) * step + kPanelWidth * 0.5f;
        std::snprintf(who, sizeof who, "%s %d", Text_Get("LS_PLAYERSELECT_PLAYER", 0, text), p + 1);
        DrawCentred(font, cx, top, 0.55f, kPanelColours[p], who);
        if (panel.pad < 0) {
            fe::DrawWrapped(font, cx - kPanelWidth * 0.5f, top + 30.0f, kPanelWidth, 40.0f, 1, 0.4f, dim,
                            Text_Get("LS_PLAYERSELECT_JOIN", 0, text));
            continue;
        }
        std::snprintf(id, sizeof id, "LS_DRIVER%d", panel.cursor + 1);
        Text_Get(id, 0, text);
        DrawCentred(font, cx, top + 26.0f, 0.6f, white, text);
        if (!panel.confirmed) {
            fe::DrawText(font, cx - kPanelWidth * 0.45f, top + 26.0f, 0.6f, kPanelColours[p], "<");
            fe::DrawText(font, cx + kPanelWidth * 0.45f - fe::TextWidth(font, 0.6f, ">"), top + 26.0f, 0.6f,
                         kPanelColours[p], ">");
        }
        char chooseId[48];
        const char* state = panel.confirmed                      ? "LS_PLAYERSELECT_READY"
                            : Game_IsVehicleLocked(panel.cursor) ? "LS_PLAYERSELECT_LOCKED"
                                                                 : ChooseTextId(panel.pad, chooseId, sizeof chooseId);
        DrawCentred(font, cx, top + 50.0f, 0.45f, panel.confirmed ? kPanelColours[p] : white, Text_Get(state, 0, text));
    }
}

} // namespace

void FrontEnd_PlayerSelectEnter(void*) { PlayersEnter(); }
void FrontEnd_PlayerSelectUpdate(void*) { PlayersUpdate(); }
void FrontEnd_PlayerSelectPreRender(void*) { DrawLocks(); }
void FrontEnd_PlayerSelectPostRender(void*)
{
    DrawDrivers();
    DrawPanels(kPanelTop);
    DrawStarCosts();
}
void FrontEnd_PlayerSelectExit(void*) { WriteSelections({Naming::AiFolder, true, true}); }

void FrontEnd_PlayerSelect2Enter(void*) { PlayersEnter(); }
void FrontEnd_PlayerSelect2Update(void*) { PlayersUpdate(); }
void FrontEnd_PlayerSelect2PreRender(void*) { DrawLocks(); }
void FrontEnd_PlayerSelect2PostRender(void*)
{
    DrawDrivers();
    DrawPanels(kPanelTop);
    DrawStarCosts();
}
void FrontEnd_PlayerSelect2Exit(void*) { WriteSelections({Naming::ClassFolder, false, false}); }

// ---- Turntables -------------------------------------------------------------------------

namespace {

constexpr const char* kTurntableLight = "FrontEnd\\GFX\\Scene\\PlayerLight.lws";
constexpr const char* kTurntableArena = "Landscape\\L04_HellArena\\Daylight_Arena.lws";
constexpr float kSpin = 0.5f;       // the single turntable's turn, radians a second
constexpr float kTurnRate = 4.0f;   // the ring's easing towards the choice, per second
constexpr float kRingRadius = 4.0f; // the ring's vehicles stand this far from its centre
constexpr float kTwoPi = 6.2831853f;

// The 3D player-select screens: each character's vehicle scene on a
// turntable in the arena, loaded on the first update after the screen has
// drawn its loading message once. The chosen vehicle stands at the front of
// the stage, three metres out on its -z side, facing the arena's camera;
// the view follows the arena's camera 0 while the screen shows.
struct Turntable {
    int32_t ring;    // vehicles on a circle turned towards the choice, else one vehicle spinning
    int32_t pending; // entered, scenes not loaded yet
    int32_t drawn;   // the loading message was drawn
    Frame* root;     // under the scene root while the screen shows
    Frame* table;    // turns
    LwsScene* light;
    LwsScene* arena;
    Frame* slots[FRONTEND_CHARACTERS];
    LwsScene* vehicles[FRONTEND_CHARACTERS];
    char names[FRONTEND_CHARACTERS][64]; // display names
    int32_t count;
    float turn;
    // The view before the screen, put back when it leaves.
    int32_t viewSaved;
    Matrix4 savedView;
    float savedFov;
} g_table;

// The vehicle scene and display name of a listed vehicle: the vehicle's
// front-end scene, else its driving scene, from its configuration.
LwsScene* LoadVehicleScene(const std::string& vehicle, Frame* parent, char* name, uint32_t nameSize)
{
    char path[FRONTEND_NAME_SIZE + 32];
    std::snprintf(path, sizeof path, "Vehicles\\Config\\50cc\\%s", vehicle.c_str());
    ConfigNode* config = Config_Load(path);
    if (config == nullptr) config = Config_Load(vehicle.c_str());
    if (config == nullptr) return nullptr;
    Config_SetSection(config, "VhRaycastVehicle");
    Config_SetSubSection(config, "General");
    char scene[CONFIG_NAME_SIZE];
    Config_GetString(config, "Name", name, nameSize);
    LwsScene* loaded = nullptr;
    if (Config_GetString(config, "FrontEndLws", scene, sizeof scene)) loaded = fe::LoadScene(scene, parent, 1);
    if (loaded == nullptr && Config_GetString(config, "VehicleLws", scene, sizeof scene))
        loaded = fe::LoadScene(scene, parent, 1);
    Config_Close(config);
    return loaded;
}

// The view back where it was before the screen.
void RestoreView()
{
    GameContext* c = Game_GetContext();
    if (!g_table.viewSaved || c == nullptr) return;
    Frame_SetMatrix(static_cast<Frame*>(c->frame), &g_table.savedView);
    Camera_SetFov(c->camera, g_table.savedFov);
    g_table.viewSaved = 0;
}

void TurntableUnload()
{
    RestoreView();
    for (int32_t i = 0; i < FRONTEND_CHARACTERS; ++i) {
        fe::DestroyScene(&g_table.vehicles[i]);
        Frame_Destroy(&g_table.slots[i]);
    }
    fe::DestroyScene(&g_table.light);
    fe::DestroyScene(&g_table.arena);
    Frame_Destroy(&g_table.table);
    Frame_Destroy(&g_table.root);
    const int32_t ring = g_table.ring;
    g_table = Turntable{};
    g_table.ring = ring;
}

// Where the table stands: the ring round the arena's centre, the single
// vehicle at the front of the stage.
GrV3d TablePosition() { return g_table.ring ? GrV3d{0.0f, 0.0f, 0.0f} : GrV3d{0.0f, 0.0f, -kRingRadius}; }

void TurntableLoad()
{
    GameContext* c = Game_GetContext();
    if (c == nullptr) return;
    g_table.root = Frame_Create(static_cast<Frame*>(c->rootFrame));
    g_table.table = Frame_Create(g_table.root);
    const GrV3d at = TablePosition();
    Frame_SetPosition(g_table.table, &at);
    g_table.light = fe::LoadScene(kTurntableLight, g_table.root, 1);
    g_table.arena = fe::LoadScene(kTurntableArena, g_table.root, 1);
    g_table.count = Characters();
    const int32_t engineClass = Game_GetEngineClass();
    for (int32_t i = 0; i < g_table.count; ++i) {
        g_table.slots[i] = Frame_Create(g_table.table);
        if (g_table.ring) {
            // Character i of n at i / n of the circle plus half a turn,
            // facing out (a turn by a takes a bearing b to b - a).
            const float angle = (static_cast<float>(i) / static_cast<float>(g_table.count) + 0.5f) * kTwoPi;
            const GrV3d up = {0.0f, 1.0f, 0.0f};
            Frame_SetRotation(g_table.slots[i], &up, -angle);
            const GrV3d place = {kRingRadius * std::sin(angle), 0.0f, kRingRadius * std::cos(angle)};
            Frame_SetPosition(g_table.slots[i], &place);
        }
        g_table.vehicles[i] =
            LoadVehicleScene(VehicleOf(i, engineClass), g_table.slots[i], g_table.names[i], sizeof g_table.names[i]);
    }
    // The view: saved now, then the arena's camera.
    g_table.savedFov = c->camera != nullptr ? c->camera->fov : 0.5f;
    Frame_GetMatrix(static_cast<Frame*>(c->frame), &g_table.savedView);
    g_table.viewSaved = 1;
}

// The character the turntable shows: that of the first joined person still
// choosing, else the first joined person's.
int32_t TurntableChoice()
{
    const Panel* first = nullptr;
    for (const Panel& p : g_players.panels) {
        if (p.pad < 0) continue;
        if (!p.confirmed) return p.cursor;
        if (first == nullptr) first = &p;
    }
    return first != nullptr ? first->cursor : 0;
}

// The main camera placed at the arena's camera 0, with its field of view.
void FollowArenaCamera()
{
    GameContext* c = Game_GetContext();
    float fov = 0.0f;
    Frame* camera = fe::SceneCamera(g_table.arena, &fov);
    if (c == nullptr || camera == nullptr) return;
    Matrix4 place;
    Frame_GetWorldMatrix(camera, &place);
    Frame_SetMatrix(static_cast<Frame*>(c->frame), &place);
    Camera_SetFov(c->camera, fov);
}

void TurntableEnter(int32_t ring)
{
    TurntableUnload();
    g_table.ring = ring;
    g_table.pending = 1;
    g_table.drawn = 0;
    PlayersEnter();
}

void TurntableUpdate(float dt)
{
    PlayersUpdate();
    if (g_table.pending) {
        if (!g_table.drawn) return;
        g_table.pending = 0;
        TurntableLoad();
    }
    if (g_table.table == nullptr || g_table.count <= 0) return;
    const int32_t choice = std::clamp(TurntableChoice(), 0, g_table.count - 1);
    if (g_table.ring) {
        // The ring turns the chosen vehicle to the front (half a turn round).
        const float wanted = static_cast<float>(choice) / static_cast<float>(g_table.count) * kTwoPi;
        const float delta = std::remainder(wanted - g_table.turn, kTwoPi);
        g_table.turn += delta * std::min(1.0f, kTurnRate * dt);
    } else {
        g_table.turn = std::remainder(g_table.turn + kSpin * dt, kTwoPi);
        for (int32_t i = 0; i < g_table.count; ++i)
            if (g_table.slots[i] != nullptr)
                Frame_SetFlags(g_table.slots[i], kFrameFlagSubtreeHidden, i != choice ? 1 : 0);
    }
    const GrV3d up = {0.0f, 1.0f, 0.0f};
    const GrV3d at = TablePosition();
    Frame_SetRotation(g_table.table, &up, g_table.turn);
    Frame_SetPosition(g_table.table, &at);
    for (LwsScene* vehicle : g_table.vehicles) fe::AdvanceScene(vehicle, dt);
    fe::AdvanceScene(g_table.arena, dt);
    fe::AdvanceScene(g_table.light, dt);
    FollowArenaCamera();
}

void TurntableExit() { TurntableUnload(); }

const uint8_t kWhite[4] = {255, 255, 255, 255};

// The chosen vehicle's driver and name, large under the title.
void DrawChoiceName()
{
    if (g_table.count <= 0) return;
    Font* font = fe::PrimaryFont();
    const int32_t choice = std::clamp(TurntableChoice(), 0, g_table.count - 1);
    char driver[TEXT_MAX_LENGTH + 1], id[32], line[TEXT_MAX_LENGTH + 80];
    std::snprintf(id, sizeof id, "LS_DRIVER%d", choice + 1);
    Text_Get(id, 0, driver);
    std::snprintf(line, sizeof line, "%s - %s", driver, g_table.names[choice]);
    for (char* p = line; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    DrawCentred(font, 320.0f, 96.0f, 0.8f, kWhite, line);
}

// While the scenes wait to load: the message, drawn once before they do.
bool DrawLoading()
{
    if (!g_table.pending) return false;
    Font* font = fe::PrimaryFont();
    g_table.drawn = 1;
    for (const auto& [id, y] : {std::pair{"LOADING...", 220.0f}, std::pair{"PLEASE WAIT", 250.0f}})
        fe::DrawText(font, 320.0f - fe::TextWidth(font, 1.0f, id) * 0.5f, y, 1.0f, kWhite, id);
    return true;
}

void TurntablePostRender()
{
    Font* font = fe::PrimaryFont();
    char text[TEXT_MAX_LENGTH + 1];
    if (DrawLoading()) return;
    DrawChoiceName();
    DrawPanels(kTurntablePanelTop);
    // Each vehicle's name down the left, with whether it may race.
    for (int32_t i = 0; i < g_table.count; ++i) {
        const bool locked = Game_IsVehicleLocked(i) != 0;
        const uint8_t colour[4] = {255, 255, 255, static_cast<uint8_t>(locked ? 255 : 178)};
        Text_Get(locked ? "LS_FRONTEND_ITEMS_NOTQUALIFIED" : "LS_FRONTEND_ITEMS_QUALIFIED", 0, text);
        const float y = 108.0f + 21.0f * static_cast<float>(i);
        fe::DrawText(font, 24.0f, y, 0.45f, kWhite, g_table.names[i]);
        fe::DrawText(font, 24.0f, y + 11.0f, 0.35f, colour, text);
    }
    if (fe::ReturnValueOf(FrontEnd_PlayGame) != 1) {
        const char* id = Game_CountUnlockedVehicles() < 2 ? "LS_FRONTEND_LEVELSELECT_QUALITY_MORE_START"
                                                          : "LS_FRONTEND_LEVELSELECT_PRESS_START";
        Text_Get(id, 0, text);
        fe::DrawText(font, 320.0f - fe::TextWidth(font, 0.6f, text) * 0.5f, 380.0f, 0.6f, kWhite, text);
    }
}

} // namespace

// The turntable screens choose the same way as the flat ones, over the
// vehicles' scenes.
void FrontEnd_PlayerSelect3DEnter(void*) { TurntableEnter(0); }
void FrontEnd_PlayerSelect3DUpdate(void* argument)
{
    TurntableUpdate(argument != nullptr ? *static_cast<float*>(argument) : 0.0f);
}
// The single turntable names the vehicle and shows the people's panels
// before the items are drawn (its post-render draws nothing).
void FrontEnd_PlayerSelect3DPreRender(void*)
{
    if (DrawLoading()) return;
    DrawChoiceName();
    DrawPanels(kTurntablePanelTop);
}
void FrontEnd_PlayerSelect3DExit(void*)
{
    TurntableExit();
    WriteSelections({Naming::ClassFolder, true, true});
}

void FrontEnd_PlayerSelect3D_2Load(void*) {}
void FrontEnd_PlayerSelect3D_2Unload(void*) { TurntableUnload(); }
void FrontEnd_PlayerSelect3D_2Enter(void*) { TurntableEnter(1); }
void FrontEnd_PlayerSelect3D_2Update(void* argument)
{
    TurntableUpdate(argument != nullptr ? *static_cast<float*>(argument) : 0.0f);
}
void FrontEnd_PlayerSelect3D_2PreRender(void*) {}
void FrontEnd_PlayerSelect3D_2PostRender(void*) { TurntablePostRender(); }
void FrontEnd_PlayerSelect3D_2Exit(void*)
{
    TurntableExit();
    WriteSelections({Naming::AiFolder, true, false});
}

void FrontEnd_VehicleSetupUpdate(void*) { FocusGameType(fe::CurrentScreen()); }

int32_t FrontEnd_GetPanelCharacter(int32_t panel, int32_t* pad, int32_t* confirmed)
{
    if (panel < 0 || panel >= FRONTEND_PADS) return -1;
    const Panel& p = g_players.panels[panel];
    if (pad != nullptr) *pad = p.pad;
    if (confirmed != nullptr) *confirmed = p.confirmed;
    return p.pad >= 0 ? p.cursor : -1;
}

void FrontEnd_ForgetStaleSetupScreens() { g_table = {}; }
