// The in-race head-up display. Two halves: a direct draw each frame from a
// layout record per human player (gauges, lap and time lines, position
// icons, the map strip, taxi-mission meters), read from one of three layout
// files by the number of human players; and a list of data-driven interface
// pages whose dynamic elements call the display's named callbacks.
//
// Positions are in the 640 x 480 layout: x, y and a third value that is the
// text scale or size where a draw uses one. Times are seconds.
#pragma once

#include <cstdint>

struct AnimController;
struct Font;
struct Frame;
struct LwsScene;
struct Player;
struct Sprite;
struct ViInterface;

constexpr int32_t HUD_MAX_PLAYERS = 4;
constexpr int32_t HUD_POSITION_SPRITES = 8;
constexpr int32_t HUD_STANDINGS_ICONS = 24;
// Text buffers of the display's own formatting (the interface's text
// buffers are larger; every write is cut to the size it is given).
constexpr int32_t HUD_TEXT_SIZE = 64;

struct HudPos {
    float x, y, z; // z: the text scale or size where a draw uses one
};

// A gauge: a LightWave scene on a frame of its own, and where its text goes.
struct HudGauge {
    Frame* frame;
    LwsScene* scene;
    HudPos pos;
};

// An animated meter: an animation set on a frame of its own.
struct HudMeter {
    Frame* frame;
    AnimController* anim;
};

inline constexpr int32_t HUD_WEAPON_ICONS = 8;
inline constexpr int32_t HUD_WEAPON_IMAGE_SIZE = 64;

// One human player's layout (zeroed at creation).
struct HudPlayerLayout {
    float offset[2]; // added to every position of this player
    Frame* root;     // the gauge frames hang under it while drawn
    HudGauge damage, nitro;
    Sprite* mapBackground;
    Sprite* positionSprites[HUD_POSITION_SPRITES];
    Sprite* standingsIcons[HUD_STANDINGS_ICONS];
    Sprite* star;
    Sprite *standingsTitle, *standingsTime, *standingsStar, *standingsScore;
    HudPos positionIcon, mapBackgroundPos, mapMarker, starPos, starNumber;
    HudPos lapTitle, lap[3], lapIcon[3];
    HudPos wrongWay, complete, standings;
    float mapLength;
    float textScale;       // set by the draw before each text
    float viewportScale;   // the player's, each frame
    float screenOffset[2]; // the player's screen offset, each frame
    float fov;
    HudPos weapon, weaponText;
    // The icons of the weapons shown so far (by their image names), loaded
    // as they are first needed and freed with the record.
    Sprite* weaponIcons[HUD_WEAPON_ICONS];
    char weaponIconNames[HUD_WEAPON_ICONS][HUD_WEAPON_IMAGE_SIZE];
    float bonusValue, bonusTimer;
    HudGauge temperature, water, speedo;
    // Taxi mission.
    HudPos timeRemaining;
    uint8_t timeRemainingColour[4], timeRemainingUrgentColour[4];
    HudPos totalTimeRemaining;
    uint8_t totalTimeRemainingColour[4];
    HudPos totalTimeInGame;
    uint8_t totalTimeInGameColour[4];
    HudPos missionTargetAmount;
    uint8_t missionTargetAmountColour[4];
    HudPos missionsCompleted;
    uint8_t missionsCompletedColour[4];
    HudMeter taxiMeter, panicMeter, waterBottle, dirArrow, dirtMeter;
    Frame* dirArrowPivot;
    HudPos taxiMeterText;
    uint8_t taxiMeterTextColour[4];
};

// The display's root record (race lifetime: Hud_Create to Hud_Destroy).
struct HudData {
    HudPlayerLayout* players[HUD_MAX_PLAYERS]; // per human player, in player order; null: none
    Frame* frame;                              // at the origin, rendered with each player's root
    Sprite* separator;                         // between split-screen viewports
    int32_t separatorWidth;
    Font* timerFont;
    Font* meterFont;
    Font* font;            // what the text routines print with
    float markerShown[16]; // each player's map marker offset as drawn
};

// The race values the display shows for one kart. Read through the kart
// reader (Hud_SetKartReader), which the race's kart record fills.
struct HudKart {
    int32_t computer;
    int32_t lap;          // the lap being driven, from 1
    float currentLapTime; // seconds
    float lastLapTime, bestLapTime;
    float raceTime;  // total race time
    float timeBonus; // seconds added to the time limit
    int32_t score;
    float health;       // 0..100
    float nitroCharges; // the turbo bar in thirds: 0 empty .. 3 full
    float speed;        // miles per hour
    int32_t stars;
    float wrongWayTime;                      // seconds going the wrong way
    int32_t gathered[2];                     // required items, first special item
    int32_t weapon;                          // the weapon slot in hand + 1, 0 for none
    int32_t ammo;                            // its rounds; -1 when they never run out
    char weaponImage[HUD_WEAPON_IMAGE_SIZE]; // its "HudImage", empty for none
    float routeProgress;                     // 0..1 along the route; negative: on no route
    int32_t deaths, kills, shotsFired, shotsHit;
    float money;
    float temperature, water; // 0..1
    float position[3];        // world position
    float forward[3];         // world heading
    int32_t lives;
    char name[32]; // the driver's name (Hud_GetDriverName), else the vehicle's short name
    // Taxi mission counters of the player's entry.
    int32_t fareRunning;
    float fareSeconds;
    float meterMoney;
    float panic, waterLevel, dirt; // 0..1
    int32_t arrowShown;
    float arrowAngle; // degrees about the up axis
    int32_t missionsCompleted;
    float totalTimeRemaining;
    int32_t points;     // of the last race
    float damageFlash;  // the kart's damage-flash level; 0 none
    float turbo;        // the player's turbo bar, 0..1
    int32_t turboReady; // the bar is full and can be used
};
// The name of the driver racer `player` (0..15) drives as, from the
// language table: "LS_DRIVER%d" of its character + 1, and for a character's
// second racer (a grid with more racers than characters) the number
// eight further on, so that every racer has a name of its own; a table
// without that number gives the character's name and the racer's count
// ("ROCKY 2"). 0 with `out` empty when the player has no character or the
// table no name for it.
int32_t Hud_GetDriverName(int32_t player, char* out, int32_t size);
// The standings icon (0..HUD_STANDINGS_ICONS - 1) of racer `player`: its
// character's, else that of its vehicle selection.
int32_t Hud_GetDriverIcon(int32_t player);
using HudKartReader = void (*)(const Player* player, HudKart* out);
// Replaces the kart reader (null restores the default, which reads the
// race's kart record).
void Hud_SetKartReader(HudKartReader reader);
// The values of `player`'s kart, zeroed first; zeros for a null player.
// Once the race's results are recorded its score, deaths, kills and shots
// are those it had then (Hud_TakeResultTallies).
void Hud_ReadKart(const Player* player, HudKart* out);
// Takes every kart's score, deaths, kills and shots as the results show
// them, when they are recorded.
void Hud_TakeResultTallies();

// ---- Record, layout files, fonts -----------------------------------------------------

// Allocates the record, takes the game's secondary font, creates the HUD
// frame and loads the layout file for the race's human count: 1
// "Configs\FrontEnd\HudData.cfg", 2 "...HudData2.cfg", 3 or 4
// "...HudData4.cfg", none otherwise. With the archive-building flag all
// three are loaded and unloaded once first.
void Hud_Create();
// As Hud_Create for `humans` human players (Hud_Create passes the race's).
void Hud_CreateFor(int32_t humans);
void Hud_Destroy();
// After the engine closed without the race's exit: forgets the display and
// its page list, whose resources went with the engine's pools.
void Hud_ForgetStale();
HudData* Hud_GetData();
// Reads one layout file for the human count given at creation (records
// 1..count); 0 when the file is missing (no record made; logged once per
// path).
int32_t Hud_Load(const char* path);
// Frees every player's record, the separator and both fonts.
void Hud_Unload();
// Null for a player without a record.
HudPlayerLayout* Hud_GetLayout(int32_t humanIndex);

// ---- Small routines ------------------------------------------------------------------

void Hud_SetTextScale(HudPlayerLayout* record, float scale);
// Prints at (offset + screen offset + x, offset + screen offset + y + line
// height (half of it when centred)) at the record's text scale; centred text
// moves left by half its width; right-aligned text ends at x. The font's
// scale is 1.0 afterwards.
void Hud_PrintText(HudPlayerLayout* record, const char* text, float x, float y, int32_t centred, int32_t right);
// The sprite at its size x scale, centred on (offset + screen offset + x,
// offset + screen offset + y). A null sprite draws nothing.
void Hud_DrawSpriteCentred(HudPlayerLayout* record, Sprite* sprite, float x, float y, float scale);
// "%s%02d:%02d:%02d": sign, minutes, seconds, hundredths of |seconds|.
char* Hud_FormatClock(char* out, int32_t size, float seconds);
// An amount of the taxi's money in the game's coins, as the menus that set
// the targets write it: the whole number when the amount has no hundredths
// ("25"), else two decimals ("7.50"), then the language table's
// "LS_COIN" for exactly one and "LS_COINS" for any other amount ("25
// COINS"); without those texts the number alone. Amounts are rounded to
// hundredths and kept within +-1e9; the text is cut to `size`.
char* Hud_FormatMoney(char* out, int32_t size, float amount);
// 0 gives "-:--.--"; else sign, whole minutes, ":", two-digit seconds, ".",
// two-digit hundredths of |seconds|.
char* Hud_FormatTime(char* out, int32_t size, float seconds);
// "st", "nd", "rd" or "th" for a (1-based) place.
const char* Hud_OrdinalSuffix(int32_t place);
// Moves value toward target by the frame time, stopping at the target and
// never below 0.
float Hud_StepToward(float value, float target, float dt);
// Every player's speedometer scene back to time 0.
void Hud_ResetGauges();
// The gauge scenes of `player` (a player index; nothing without a layout
// record or a viewport) drawn over its viewport: the viewport camera takes
// the record's field of view (kept when the layout gives none), its depth is
// cleared and the record's root frame is rendered seen from the HUD frame,
// with the camera out of the engine's world for the call (back in it after)
// and the batcher's end-of-render flush off. Called with the main camera's
// update ended.
void Hud_RenderPlayerGauges(int32_t player);

// ---- Accessors for the results pages --------------------------------------------------

const HudPos* Hud_GetWrongWayPos();      // the first player's; null without one
const HudPos* Hud_GetStandingsPos();     // the first player's; null without one
Sprite* Hud_GetStandingsIcon(int32_t i); // the first player's, i 0..23
Sprite* Hud_GetStandingsTitleSprite();
Sprite* Hud_GetStandingsTimeSprite();
Sprite* Hud_GetStandingsStarSprite();

// ---- Page list -----------------------------------------------------------------------

// Creates the pool and registers the display's callbacks.
void Hud_InitPageList();
void Hud_FreePageList();
// The dock's place pictures, loaded and held until Hud_FreePageList.
void Hud_HoldPlaceIcons();
// Loads `configPath`'s "HudList" entries (name -> interface file) into a new
// interface whose user value is `owner` (a Player*, or 0 for the race),
// skipping entries whose name differs from a non-empty filter (ignoring
// case) except when building the archive. -1 when no slot or interface.
int32_t Hud_LoadPages(const char* configPath, uintptr_t owner, const char* sectionKey, const char* filter);
// Activates the page of that name (hashed upper case) unless it is the
// slot's current one.
void Hud_SetPage(int32_t slot, const char* name);
void Hud_LoadPage(int32_t slot, const char* interfaceFile);
void Hud_UpdatePages(int32_t slot, float dt);
void Hud_DrawPages(int32_t slot);
void Hud_FreePages(int32_t slot);
ViInterface* Hud_GetPages(int32_t slot);

// Registers the 29 interface callbacks by name, then the game's own turbo
// bar callback. Each takes (text buffer or parameter, element, owner: the
// interface's user value, a Player* or 0 for player 0) and returns 1. Text
// callbacks put the element in state 6 when their text changes; row
// callbacks take the finishing place (from 0) as their parameter.
void Hud_RegisterCallbacks();
uint32_t Hud_UpdateSafeArea(char* argument, void* element, uintptr_t owner);
uint32_t Hud_UpdateWrongWay(char* argument, void* element, uintptr_t owner);
uint32_t Hud_GetRemainingTimeText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_UpdateRemainingTimeState(char* argument, void* element, uintptr_t owner);
uint32_t Hud_GetGameScore(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetGatherTimeBonus(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetGatherRequiredText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetGatherSpecial1Text(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetPositionText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetPositionOrdinalText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetBestTimeText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetLastTimeText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetCurrentTimeText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetLapText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetHealthText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetLivesText(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_UpdateHealthBar(char* argument, void* element, uintptr_t owner);
uint32_t Hud_UpdateDockTarget(char* argument, void* element, uintptr_t owner);
uint32_t Hud_UpdateRadarSpot(char* argument, void* element, uintptr_t owner);
uint32_t Hud_UpdateMapVehicles(char* argument, void* element, uintptr_t owner);
uint32_t Hud_GetResultsHighlightPlayer(char* argument, void* element, uintptr_t owner);
uint32_t Hud_GetResultsPlayerName(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetResultsPlayerTime(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetResultsPlayerScore(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetResultsPlayerDeaths(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetResultsPlayerKills(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetResultsPlayerAccuracy(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_GetTotalAI(char* buffer, void* element, uintptr_t owner);
uint32_t Hud_CalculatePageToUse(char* argument, void* element, uintptr_t owner);
// The owner's turbo bar: the element's width becomes its own width x the
// bar's fill (its height stays), and it is Custom (6) while the bar is ready,
// else in its default state.
uint32_t Hud_UpdateTurboBar(char* argument, void* element, uintptr_t owner);

// ---- Per-frame draw ------------------------------------------------------------------

// The direct draw of the whole display, after the viewports.
void Hud_Draw();
// The karts' own overlays (wrong-way sign, respawn fade) and the weapon in
// hand over each person's view, for frames whose display is the race's
// General page in place of the direct draw; nothing once the results are up.
void Hud_DrawKartOverlays();
// "LS_KART_INGAME_WRONGWAY" at the first player's wrong-way position.
void Hud_DrawWrongWay(int32_t humanIndex);
// Shows `value` as a bonus message for 2 s.
void Hud_ShowBonusMessage(int32_t humanIndex, float value);
// The count the start shows, by the seconds until the karts are let go
// (Race_GetTimeToGo): 3, 2 and 1 through each of the last three seconds, 0
// through the first second after (the "LS_KART_INGAME_GO" text), -1 before
// and after.
int32_t Hud_CountdownStep(float timeToGo);
// The count of the start, big in the middle of each person's view, while
// the race counts down (states 1 and 2) and in the first second of the run:
// 3 red, 2 orange, 1 yellow and the go text green.
void Hud_DrawCountdown();

// ---- Results pages ----------------------------------------------------------------------

// The race results page: the title (in qualifying, success or failure with
// the player's best time against the time limit), then one row per
// finishing place: place name, standings icon of the player's vehicle,
// points and, in single races and cups with a money table, the place's
// money award ("%.0f"); the info text below. Nothing in time trial.
void Hud_DrawRaceResults();
// The cup standings page: two columns of half the vehicle count each (one
// column for a single vehicle), rows 74 apart from the layout's standings
// position, with place names, icons, short names, cup points and, on the
// cup's last level with a money table, the star and the money award.
void Hud_DrawCupStandings();
// The results side of the post-race phases: phase 1 the race results (when
// the race has no general page), phase 2 the cup standings (cups only),
// phase 4 the pause menu's backdrop.
void Hud_RenderResults(int32_t phase, int32_t hasGeneralPage);
