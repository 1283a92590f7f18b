// The head-up display headless inside a running engine, over layout files
// compiled into a scratch data folder and pictures written by the project's
// own image writer: time and clock formats, ordinals, gauge easing; the
// layout file chosen by the human count with each player's section, offsets
// and screen offsets, read back from the draw log; a missing layout file;
// the interface callbacks through a loaded page list (text state, the page
// chosen by the human count, health bar, results rows, accuracy, radar).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "engine/shell/camera.h"
#include "engine/shell/engine.h"
#include "engine/core/string.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"
#include "engine/shell/text.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vi.h"
#include "engine/objects/object.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/vipage.h"
#include "game/common/setups.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/race/core/chasecam.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/hud/drawlog.h"
#include "game/race/hud/hud.h"
#include "game/race/hud/pausemenu.h"
#include "game/race/karts/truck.h"
#include "game/common/gamemode.h"
#include "platform/port/frame.h"
#include "render/core/camera.h"
#include "tests/engine/graphics/image_file.h"
#include "tests/game/game_fixture.h"
#include "tests/game/race/race_data.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

using racetest::Compile;

constexpr const char* kLevel = "Configs\\Levels\\Test.cfg";

// `count` karts, the first `humans` of them people, on the test level.
void SetUpRace(int32_t count, int32_t humans, int32_t mode)
{
    racetest::SetUpRace(kLevel, count, humans, mode, "NONE", true);
}

// One player's section of a layout file: every position of player `i` of
// file `file` is distinct, so a value read back names its file and section.
std::string Section(const char* name, int file, int i, bool separator)
{
    const int base = 50 * file + 10 * i;
    std::string s = std::string(name) + "\n";
    if (separator) s += "    Separator\n        Colour = 10,20,30\n        Alpha = 0.5\n        Width = 6\n";
    s += "    Offsets\n        HudOffset = " + std::to_string(i * 3) + "," + std::to_string(i * 5) + "\n";
    s += "    Position\n";
    for (int k = 1; k <= 4; ++k)
        s += "        PositionFile" + std::to_string(k) + " = Hud\\Pos" + std::to_string(k) + ".bmp\n";
    s += "        PositionStyle1 = 2\n        PositionStyle2 = 3\n        PositionStyle3 = 0\n";
    s += "        PositionPos = " + std::to_string(base) + ",60,2\n";
    s += "    Star\n        StarFile = Hud\\Star.bmp\n        StarPos = " + std::to_string(base + 1) + ",80,1\n";
    s += "        StarNumPos = 0,0,1\n";
    s += "    Lap\n        Lap1Pos = 20,300,1\n        Lap2Pos = 20,320,1\n        Lap3Pos = 20,340,1\n";
    s += "    Messages\n        WrongWayPos = 320,200,1\n        StandingsPos = 0,120,1\n";
    s += "    Other\n        FOV = 0.5\n";
    s += "    Standings\n        TitleFile = Hud\\Star.bmp\n        StarFile = Hud\\Star.bmp\n";
    for (int k = 1; k <= 8; ++k)
        s += "        IconFile" + std::to_string(k) + " = Hud\\Pos" + std::to_string(1 + k % 3) + ".bmp\n";
    return s;
}

void WriteLayouts()
{
    std::string one = Section("HudData", 1, 0, true);
    std::string two = Section("HudData", 2, 0, true) + Section("HudData2", 2, 1, false);
    std::string four = Section("HudData", 4, 0, true);
    for (int i = 2; i <= 4; ++i) four += Section(("HudData" + std::to_string(i)).c_str(), 4, i - 1, false);
    Compile("Configs\\FrontEnd\\HudData.cfg", one);
    Compile("Configs\\FrontEnd\\HudData2.cfg", two);
    Compile("Configs\\FrontEnd\\HudData4.cfg", four);
}

// The layout's pictures (16 x 8); written inside the engine, whose image
// writer needs the rendering library running.
void WritePictures()
{
    std::filesystem::create_directories("Data/Hud");
    for (const char* name : {"Pos1", "Pos2", "Pos3", "Pos4", "Star"})
        WriteTestImage(std::string("Data/Hud/") + name + ".bmp", 16, 8, [](int, int) { return 0xFFFFFFFFu; });
}

// Closes what a case opened even when an assertion leaves it early, so
// that one failure does not spill into the next test.
struct RaceScope {
    ~RaceScope()
    {
        Hud_FreePageList();
        Hud_Destroy();
        DrawLog_Stop();
        if (Race_GetData() != nullptr) Race_Shutdown(nullptr);
        Vi_Shutdown();
    }
};

// Golden hashes of the split-screen frames (see their test).
constexpr uint64_t kTwoPlayerFrame = 0x71d19971db049d7cull;
constexpr uint64_t kFourPlayerFrame = 0xc4d1048a06b10a14ull;
constexpr uint64_t kBloomFrame = 0x1cbd4af2e6ff84c4ull;
constexpr uint64_t kDamageFlashFrame = 0x4edf46a0fd42549cull;

// The kart values the tests give the display.
HudKart g_karts[PLAYER_MAX];
void ReadTestKart(const Player* p, HudKart* out) { *out = g_karts[p->index]; }

class HudTest : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        UseSet(nullptr);
        Compile(kLevel, "TrackConfig\n");
        std::memset(g_karts, 0, sizeof g_karts);
        Hud_SetKartReader(ReadTestKart);
    }
    void TearDown() override
    {
        Hud_SetKartReader(nullptr);
        DrawLog_Stop();
        GameMode_SetCurrent(GameMode_TimeTrial);
        GameRun::TearDown();
    }
};

// ---- Formats ---------------------------------------------------------------------

TEST(HudFormat, TimesClocksOrdinalsAndGaugeSteps)
{
    const struct {
        float seconds;
        const char* time;
        const char* clock;
    } times[] = {
        {0.0f, "-:--.--", "00:00:00"},     {75.25f, "1:15.25", "01:15:25"}, {-5.0f, "-0:05.00", "-00:05:00"},
        {-65.5f, "-1:05.50", "-01:05:50"}, {0.29f, "0:00.29", "00:00:29"},  {600.0f, "10:00.00", "10:00:00"},
    };
    for (const auto& c : times) {
        char out[HUD_TEXT_SIZE];
        EXPECT_STREQ(Hud_FormatTime(out, sizeof out, c.seconds), c.time) << c.seconds;
        EXPECT_STREQ(Hud_FormatClock(out, sizeof out, c.seconds), c.clock) << c.seconds;
    }
    // A short buffer is cut, never overrun.
    char small[4] = {'x', 'x', 'x', 'x'};
    Hud_FormatClock(small, 3, -65.5f);
    EXPECT_STREQ(small, "-0");
    EXPECT_EQ(small[3], 'x');

    // Money without a language table: the number alone, whole coins
    // without hundredths, anything else rounded to hundredths.
    const struct {
        float amount;
        const char* text;
    } money[] = {{25.0f, "25"},     {7.5f, "7.50"},    {0.0f, "0"},           {0.004f, "0"},   {0.006f, "0.01"},
                 {-3.25f, "-3.25"}, {9999.0f, "9999"}, {1e12f, "1000000000"}, {19.999f, "20"}, {1.0f, "1"}};
    for (const auto& c : money) {
        char out[HUD_TEXT_SIZE];
        EXPECT_STREQ(Hud_FormatMoney(out, sizeof out, c.amount), c.text) << c.amount;
    }
    char cut[4] = {'x', 'x', 'x', 'x'};
    Hud_FormatMoney(cut, 3, 1234.5f);
    EXPECT_STREQ(cut, "12");
    EXPECT_EQ(cut[3], 'x');

    const struct {
        int place;
        const char* suffix;
    } ordinals[] = {{1, "st"},  {2, "nd"},  {3, "rd"},  {4, "th"},  {11, "th"},  {12, "th"},
                    {13, "th"}, {21, "st"}, {22, "nd"}, {23, "rd"}, {111, "th"}, {101, "st"}};
    for (const auto& c : ordinals) EXPECT_STREQ(Hud_OrdinalSuffix(c.place), c.suffix) << c.place;

    const struct {
        float value, target, dt, expected;
    } steps[] = {
        {0.0f, 1.0f, 0.25f, 0.25f}, {0.9f, 1.0f, 0.25f, 1.0f}, {1.0f, 0.0f, 0.25f, 0.75f},
        {0.1f, 0.0f, 0.25f, 0.0f},  {0.5f, -1.0f, 1.0f, 0.0f}, {2.0f, 2.0f, 0.5f, 2.0f},
    };
    for (const auto& c : steps)
        EXPECT_FLOAT_EQ(Hud_StepToward(c.value, c.target, c.dt), c.expected) << c.value << " -> " << c.target;
}

// ---- Layout files and the direct draw ----------------------------------------------------

TEST_F(HudTest, TheLayoutFileFollowsTheHumanCountAndEveryPlayerDrawsAtItsPositions)
{
    WriteLayouts();
    InGame([] {
        const struct {
            int humans;
            int file; // 1: HudData.cfg, 2: HudData2.cfg, 4: HudData4.cfg
        } cases[] = {{1, 1}, {2, 2}, {3, 4}};
        WritePictures();
        for (const auto& c : cases) {
            SetUpRace(4, c.humans, GameMode_SingleRace);
            RaceScope scope;
            Race_Init(nullptr);
            ASSERT_EQ(Race_GetHumanCount(), c.humans);
            Hud_Create();
            for (int i = 0; i < HUD_MAX_PLAYERS; ++i) {
                HudPlayerLayout* r = Hud_GetLayout(i);
                ASSERT_EQ(r != nullptr, i < c.humans) << c.humans << " humans, record " << i;
                if (r == nullptr) continue;
                EXPECT_FLOAT_EQ(r->positionIcon.x, 50.0f * c.file + 10.0f * i) << c.humans << " humans, " << i;
                EXPECT_FLOAT_EQ(r->offset[1], 5.0f * i);
                EXPECT_FLOAT_EQ(r->fov, 0.5f);
                ASSERT_NE(r->positionSprites[0], nullptr);
                // Style 2 gives the adding mode; 3 and 0 leave the mode alone.
                EXPECT_EQ(r->positionSprites[0]->mode, kSpriteModeAdd);
                EXPECT_EQ(r->positionSprites[1]->mode, kSpriteModeAlpha);
                EXPECT_EQ(r->positionSprites[2]->mode, kSpriteModeAlpha);
            }
            for (int i = 0; i < 4; ++i) g_karts[i].stars = 40 + i;

            DrawLog_Start(512);
            Camera_BeginUpdate(Camera_GetMain());
            Hud_Draw();
            Camera_EndUpdate(Camera_GetMain());
            // Each human's position icon (16 x 8 at size 2), centred on its
            // layout position plus its offset plus its screen offset.
            for (int i = 0; i < c.humans; ++i) {
                const Player* p = Player_Get(i);
                const HudPlayerLayout* r = Hud_GetLayout(i);
                const Sprite* icon = r->positionSprites[p->position];
                const float cx = 50.0f * c.file + 10.0f * i + 3.0f * i + static_cast<float>(p->left);
                const float cy = 60.0f + 5.0f * i + static_cast<float>(p->top);
                bool found = false;
                for (int e = DrawLog_FindSprite(icon, 0); e >= 0 && !found; e = DrawLog_FindSprite(icon, e + 1)) {
                    const DrawLogEntry* d = DrawLog_Get(e);
                    found = d->w == 32.0f && d->h == 16.0f && std::fabs(d->x + 16.0f - cx) < 1e-3f &&
                            std::fabs(d->y + 8.0f - cy) < 1e-3f;
                }
                EXPECT_TRUE(found) << c.humans << " humans: player " << i << " icon not at (" << cx << ", " << cy
                                   << ")";
                // Its star count, centred on the star position.
                const DrawLogEntry* t = DrawLog_Get(DrawLog_FindText(std::to_string(40 + i).c_str(), 0));
                if (t == nullptr) {
                    ADD_FAILURE() << c.humans << " humans: no star count of player " << i;
                    continue;
                }
                EXPECT_NEAR(t->x + t->w * 0.5f, 50.0f * c.file + 10.0f * i + 1.0f + 3.0f * i + p->left, 1e-3f);
            }
            // The separator: a bar Width wide, centred, full height, only
            // between split-screen viewports.
            const int bar = DrawLog_FindSprite(Hud_GetData()->separator, 0);
            if (c.humans == 1) {
                EXPECT_EQ(bar, -1);
            } else if (const DrawLogEntry* d = DrawLog_Get(bar); d == nullptr) {
                ADD_FAILURE() << c.humans << " humans: no separator";
            } else {
                EXPECT_FLOAT_EQ(d->x, 317.0f);
                EXPECT_FLOAT_EQ(d->w, 6.0f);
                EXPECT_FLOAT_EQ(d->h, 480.0f);
                const uint8_t colour[4] = {10, 20, 30, 127};
                EXPECT_EQ(std::memcmp(d->colour, colour, 4), 0);
            }
            DrawLog_Stop();
            Hud_Destroy();
            Race_Shutdown(nullptr);
        }
    });
}

TEST_F(HudTest, TimedModesShowTheRemainingTimeBlinkingYellowThenRed)
{
    WriteLayouts();
    InGame([] {
        WritePictures();
        SetUpRace(2, 1, GameMode_Qualify);
        RaceScope scope;
        Race_Init(nullptr);
        Game_SetTrackTime(60.0f);
        Hud_Create();
        ASSERT_NE(Hud_GetLayout(0), nullptr);
        // Remaining = 60 + bonus - race time, never below 0; the blink phase
        // is the whole part of 4 x remaining being odd; at 0 the clock
        // stands in red.
        const struct {
            float raceTime, bonus;
            float shown;
            uint8_t colour[3];
        } cases[] = {
            {30.0f, 0.0f, 30.0f, {200, 128, 0}}, // 30 s left, even phase: orange
            {29.8f, 0.0f, 30.2f, {200, 128, 0}}, // 30.2 s (120.8 -> 120), even
            {29.7f, 0.0f, 30.3f, {200, 128, 0}}, // 30.3: odd phase but plenty left: orange
            {52.0f, 0.0f, 8.0f, {200, 128, 0}},  // 8 s left, even phase
            {51.7f, 0.0f, 8.3f, {255, 255, 0}},  // 8.3 s (33): yellow
            {57.7f, 5.0f, 7.3f, {255, 255, 0}},  // the bonus counts: 7.3 s (29): yellow
            {60.0f, 0.0f, 0.0f, {255, 64, 0}},   // the limit: 0, red
            {60.3f, 0.0f, 0.0f, {255, 64, 0}},   // past it the clock stays at 0, red
            {60.6f, 0.0f, 0.0f, {255, 64, 0}},
        };
        for (const auto& c : cases) {
            g_karts[0].raceTime = c.raceTime;
            g_karts[0].timeBonus = c.bonus;
            DrawLog_Start(256);
            Camera_BeginUpdate(Camera_GetMain());
            Hud_Draw();
            Camera_EndUpdate(Camera_GetMain());
            char clock[HUD_TEXT_SIZE];
            const std::string line = std::string(" ") + Hud_FormatClock(clock, sizeof clock, c.shown);
            const DrawLogEntry* d = DrawLog_Get(DrawLog_FindText(line.c_str(), 0));
            if (d == nullptr) {
                ADD_FAILURE() << c.raceTime << ": no line \"" << line << "\"";
                continue;
            }
            EXPECT_EQ(d->colour[0], c.colour[0]) << c.raceTime;
            EXPECT_EQ(d->colour[1], c.colour[1]) << c.raceTime;
            EXPECT_EQ(d->colour[2], c.colour[2]) << c.raceTime;
            DrawLog_Stop();
        }
        Hud_Destroy();
        Race_Shutdown(nullptr);
    });
}

// The taxi's money on the display is counted in the game's coins, as the
// menus that set the target count it: the target line names the coins, and
// the meter keeps the width of its digits with its coins on a line under
// them.
TEST_F(HudTest, TheTaxisMoneyIsShownInCoins)
{
    Compile("Configs\\FrontEnd\\HudData.cfg", Section("HudData", 1, 0, true) +
                                                  "    Mission\n        totalTimeRemainingPos = 200,56,1\n"
                                                  "        missionTargetAmountPos = 200,76,1\n"
                                                  "        taxiMeterTextPos = 500,200,0.5\n");
    std::filesystem::create_directories("Data/language");
    std::ofstream("Data/language/money.txt") << "LS_COIN=COIN\nLS_COINS=COINS\nLS_TARGET=TARGET\n";
    InGame([] {
        WritePictures();
        Text_Open();
        Text_LoadFile("language\\money.txt");
        SetUpRace(2, 1, GameMode_TaxiMoneyTarget);
        RaceScope scope;
        Race_Init(nullptr);
        Hud_Create();
        ASSERT_NE(Hud_GetLayout(0), nullptr);
        FrontEnd_SetMoneyGameTarget(20.0f);
        const struct {
            float meter;
            const char* number;
            const char* unit;
        } cases[] = {{12.5f, "12.50", "COINS"}, {1.0f, "1", "COIN"}, {0.0f, "0", "COINS"}};
        for (const auto& c : cases) {
            g_karts[0].meterMoney = c.meter;
            DrawLog_Start(256);
            Camera_BeginUpdate(Camera_GetMain());
            Hud_Draw();
            Camera_EndUpdate(Camera_GetMain());
            EXPECT_NE(DrawLog_FindText("TARGET 20 COINS", 0), -1) << c.meter;
            // The meter's texts: those at its x (other lines may read "0").
            const auto atMeter = [](const char* text) -> const DrawLogEntry* {
                for (int32_t i = DrawLog_FindText(text, 0); i >= 0; i = DrawLog_FindText(text, i + 1))
                    if (DrawLog_Get(i)->x == 500.0f) return DrawLog_Get(i);
                return nullptr;
            };
            const DrawLogEntry* number = atMeter(c.number);
            const DrawLogEntry* unit = atMeter(c.unit);
            ASSERT_NE(number, nullptr) << c.meter;
            ASSERT_NE(unit, nullptr) << c.meter;
            // The coins' letters start under the number's, with a gap between
            // (texts are printed at their foot, h tall).
            EXPECT_GT(unit->y - unit->h, number->y + 0.2f * number->h) << c.meter << ": the coins under the number";
            DrawLog_Stop();
        }
        FrontEnd_SetMoneyGameTarget(0.0f);
        Hud_Destroy();
        Race_Shutdown(nullptr);
        Text_Close();
    });
}

TEST_F(HudTest, AMissingLayoutFileDrawsNothing)
{
    InGame([] {
        SetUpRace(2, 1, GameMode_SingleRace);
        RaceScope scope;
        Race_Init(nullptr);
        Hud_Create();
        ASSERT_NE(Hud_GetData(), nullptr);
        EXPECT_EQ(Hud_GetLayout(0), nullptr);
        EXPECT_EQ(Hud_GetWrongWayPos(), nullptr);
        DrawLog_Start(64);
        Hud_Draw();
        Hud_DrawWrongWay(0);
        Hud_ShowBonusMessage(0, 5.0f);
        EXPECT_EQ(DrawLog_GetCount(), 0);
        Hud_Destroy();
        Race_Shutdown(nullptr);
    });
}

// The map strip: the background from its position to 16 short of the right
// edge, each kart's marker sliding toward its share of the route (slowly
// ahead, ten times faster back, not at all while paused).
TEST_F(HudTest, MapMarkersSlideAlongTheStripTowardTheirRouteProgress)
{
    Compile("Configs\\FrontEnd\\HudData.cfg", "HudData\n    Map\n        BackgroundFile = Hud\\Pos1.bmp\n"
                                              "        BackgroundPos = 100,20,1\n        MarkerPos = 120,30,1\n"
                                              "        Length = 200\n    Standings\n"
                                              "        IconFile1 = Hud\\Pos2.bmp\n        IconFile2 = Hud\\Pos3.bmp\n");
    InGame([] {
        WritePictures();
        SetUpRace(2, 1, GameMode_SingleRace);
        RaceScope scope;
        Race_Init(nullptr);
        Hud_Create();
        const HudPlayerLayout* r = Hud_GetLayout(0);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->standingsIcons[1], nullptr);
        DrawLog_Start(128);
        // Player 1 (vehicle 1, icon 2) at 0.5 of the route: target 100.
        const struct {
            float progress;
            float dt;
            bool paused;
            float shown;
        } steps[] = {
            {0.5f, 0.05f, false, 5.0f},   // 0 + 100 x 0.05
            {0.5f, 0.05f, false, 9.75f},  // 5 + 95 x 0.05
            {0.5f, 0.05f, true, 9.75f},   // paused: stays
            {0.0f, 0.05f, false, 4.875f}, // behind: 9.75 - 9.75 x 0.5
            {-1.0f, 1.0f, false, 0.0f},   // on no route: target 0
        };
        for (const auto& st : steps) {
            g_karts[1].routeProgress = st.progress;
            Game_SetFrameTime(st.dt);
            PauseMenu_SetPage(st.paused ? PauseMenuPage_Main : PauseMenuPage_Closed);
            DrawLog_Clear();
            Hud_Draw();
            const DrawLogEntry* strip = DrawLog_Get(DrawLog_FindSprite(r->mapBackground, 0));
            const DrawLogEntry* marker = DrawLog_Get(DrawLog_FindSprite(r->standingsIcons[1], 0));
            if (strip == nullptr || marker == nullptr) {
                ADD_FAILURE() << "no strip or marker";
                break;
            }
            EXPECT_FLOAT_EQ(strip->x, 100.0f);
            EXPECT_FLOAT_EQ(strip->w, 524.0f);
            EXPECT_NEAR(marker->x, 120.0f - 8.0f + st.shown, 1e-3f) << st.progress << " " << st.dt;
            EXPECT_FLOAT_EQ(marker->y, 30.0f - 4.0f);
        }
        PauseMenu_SetPage(PauseMenuPage_Closed);
    });
}

// ---- Callbacks through a page list ------------------------------------------------------

// Elements of one page bound to the display's callbacks; pages P1 and P2
// to be chosen by the human count.
const char* const kPages = "ViFrontEnd\n"
                           "  Pages\n"
                           "    Main\n"
                           "      Elements\n"
                           "        Place\n"
                           "          Type = ViElement_Type_DynamicText\n"
                           "          DefaultData\n"
                           "            Size = 100,20\n"
                           "            TextCallback = Hud_GetPositionText\n"
                           "        Ordinal\n"
                           "          Type = ViElement_Type_DynamicText\n"
                           "          DefaultData\n"
                           "            Size = 100,20\n"
                           "            TextCallback = Hud_GetPositionOrdinalText\n"
                           "        Health\n"
                           "          Type = ViElement_Type_DynamicText\n"
                           "          DefaultData\n"
                           "            Size = 100,20\n"
                           "            TextCallback = Hud_GetHealthText,1\n"
                           "        Accuracy\n"
                           "          Type = ViElement_Type_DynamicText\n"
                           "          DefaultData\n"
                           "            Size = 100,20\n"
                           "            TextCallback = Hud_GetResultsPlayerAccuracy,0\n"
                           "    P1\n"
                           "      Elements\n"
                           "        Dummy\n"
                           "          Type = ViElement_Type_Visual\n"
                           "    P2\n"
                           "      Elements\n"
                           "        Dummy\n"
                           "          Type = ViElement_Type_Visual\n";

const char* Text(ViElement* e)
{
    const ViStateData* d = ViElement_GetStateData(e);
    return d != nullptr && d->text != nullptr ? d->text : "";
}

TEST_F(HudTest, PageListCallbacksShowTheKartsValuesAndMarkChangedText)
{
    Compile("Configs\\Interface\\Hud.cfg", "Player\n    HudList\n        Main = Interface\\Hud.cfg\n"
                                           "        Other = Interface\\Missing.cfg\n");
    Compile("Interface\\Hud.cfg", kPages);
    InGame([] {
        SetUpRace(4, 1, GameMode_SingleRace);
        RaceScope scope;
        Race_Init(nullptr);
        Vi_Init();
        Hud_InitPageList();
        Player* p = Player_Get(0);
        const int slot = Hud_LoadPages("Configs\\Interface\\Hud.cfg", reinterpret_cast<uintptr_t>(p), "Player", "Main");
        ASSERT_GE(slot, 0);
        ViInterface* iface = Hud_GetPages(slot);
        ASSERT_NE(iface, nullptr);
        Hud_SetPage(slot, "Main");
        ViPage* main = ViFrontEnd_FindPage(iface, String_Hash("Main", 0, 1));
        ASSERT_NE(main, nullptr);
        ViElement* place = ViPage_FindElement(main, String_Hash("Place", 0, 1));
        ViElement* ordinal = ViPage_FindElement(main, String_Hash("Ordinal", 0, 1));
        ViElement* health = ViPage_FindElement(main, String_Hash("Health", 0, 1));
        ViElement* accuracy = ViPage_FindElement(main, String_Hash("Accuracy", 0, 1));
        ASSERT_TRUE(place && ordinal && health && accuracy);

        p->position = 10;                  // 11th
        g_karts[1].health = 72.5f;         // player 1 chose vehicle 1: health 73%
        Player_Get(2)->position = 0;       // the results row 0: the winner
        FrontEnd_SetStandingsPlayer(0, 3); // first on points: not this race's order
        g_karts[3].shotsFired = 4;
        g_karts[3].shotsHit = 4;
        g_karts[2].shotsFired = 0;
        Hud_UpdatePages(slot, 0.5f);
        Hud_UpdatePages(slot, 0.5f);
        EXPECT_STREQ(Text(place), "11");
        EXPECT_STREQ(Text(ordinal), "th");
        EXPECT_STREQ(Text(health), "73%");
        EXPECT_STREQ(Text(accuracy), "0%") << "nothing fired";
        EXPECT_EQ(ViElement_GetState(place), kViStateCustom) << "the text changed";

        // A new text marks the element again from another state.
        ViElement_SetState(place, kViStateUnhighlighted);
        p->position = 21;
        g_karts[2].shotsFired = 8;
        g_karts[2].shotsHit = 3;
        Hud_UpdatePages(slot, 0.1f);
        EXPECT_EQ(ViElement_GetState(place), kViStateCustom);
        Hud_UpdatePages(slot, 0.1f); // the text lands in the block of the state it was made in
        EXPECT_STREQ(Text(place), "22");
        EXPECT_STREQ(Text(ordinal), "nd");
        EXPECT_STREQ(Text(accuracy), "37%");
        EXPECT_EQ(ViElement_GetState(place), kViStateCustom);

        // Setting the page already active does nothing.
        Hud_SetPage(slot, "MAIN");
        EXPECT_EQ(ViFrontEnd_GetActivePage(iface), main);
        Hud_FreePages(slot);
        EXPECT_EQ(Hud_GetPages(slot), nullptr);
        Hud_FreePageList();
        Race_Shutdown(nullptr);
    });
}

// Each text callback's text from the kart's values, called as the
// interface calls it (the buffer holds the element's text or its argument).
TEST_F(HudTest, TextCallbacksFormatTheKartsValues)
{
    InGame([] {
        SetUpRace(4, 2, GameMode_Gather);
        RaceScope scope;
        Race_Init(nullptr);
        Game_SetTrackTime(100.0f);
        GameMode_SetCurrent(GameMode_SingleRace); // laps are endless in gather races
        Game_SetLapCount(3);
        Game_SetGatherTotal(12);
        Game_SetGatherTotalAt(0, 3);
        Player* owner = Player_Get(1);
        const uintptr_t w = reinterpret_cast<uintptr_t>(owner);
        const struct {
            ViCallbackFn fn;
            const char* argument;
            void (*set)(HudKart& k, Player& p);
            const char* text;
        } cases[] = {
            {Hud_GetRemainingTimeText, "", [](HudKart& k, Player&) { k.raceTime = 30.0f, k.timeBonus = 5.25f; },
             "1:15.25"},
            {Hud_GetRemainingTimeText, "", [](HudKart& k, Player&) { k.raceTime = 130.0f; }, "-:--.--"},
            {Hud_GetGatherTimeBonus, "", [](HudKart& k, Player&) { k.timeBonus = 5.0f; }, "(+5)"},
            {Hud_GetGatherTimeBonus, "", [](HudKart& k, Player&) { k.timeBonus = -3.0f; }, "(-3)"},
            {Hud_GetGatherTimeBonus, "", [](HudKart& k, Player&) { k.timeBonus = 0.0f; }, ""},
            {Hud_GetGatherRequiredText, "", [](HudKart& k, Player&) { k.gathered[0] = 4; }, "4 / 12"},
            {Hud_GetGatherSpecial1Text, "", [](HudKart& k, Player&) { k.gathered[1] = 2; }, "2 / 3"},
            {Hud_GetLapText, "", [](HudKart& k, Player&) { k.lap = 2; }, "2 / 3"},
            {Hud_GetLapText, "", [](HudKart& k, Player&) { k.lap = 4; }, "3 / 3"},
            {Hud_GetBestTimeText, "", [](HudKart& k, Player&) { k.bestLapTime = 75.25f; }, "1:15.25"},
            {Hud_GetLastTimeText, "", [](HudKart& k, Player&) { k.lastLapTime = 0.0f; }, "-:--.--"},
            {Hud_GetCurrentTimeText, "", [](HudKart& k, Player&) { k.currentLapTime = 9.5f; }, "0:09.50"},
            {Hud_GetHealthText, "", [](HudKart& k, Player&) { k.health = 49.5f; }, "50%"},
            {Hud_GetLivesText, "2", [](HudKart&, Player&) { Player_Get(2)->lives = 3; }, "3x"},
            {Hud_GetLivesText, "9", [](HudKart&, Player&) {}, ""},
            {Hud_GetTotalAI, "", [](HudKart&, Player&) {}, "2"},
            {Hud_GetPositionOrdinalText, "", [](HudKart&, Player& p) { p.position = 12; }, "th"},
            {Hud_GetPositionOrdinalText, "", [](HudKart&, Player& p) { p.position = 22; }, "rd"},
        };
        for (const auto& c : cases) {
            std::memset(g_karts, 0, sizeof g_karts);
            c.set(g_karts[1], *owner);
            char buffer[kViTextBufferSize];
            std::snprintf(buffer, sizeof buffer, "%s", c.argument);
            EXPECT_EQ(c.fn(buffer, nullptr, w), 1u);
            EXPECT_STREQ(buffer, c.text) << "expected \"" << c.text << "\"";
        }
        // Modes that run lap after lap show the lap alone, never a total of
        // a million laps that overflows its box.
        for (const int32_t mode : {GameMode_TimeTrial, GameMode_Gather, GameMode_Stunts}) {
            GameMode_SetCurrent(mode);
            std::memset(g_karts, 0, sizeof g_karts);
            g_karts[1].lap = 7;
            char buffer[kViTextBufferSize] = {};
            Hud_GetLapText(buffer, nullptr, w);
            EXPECT_STREQ(buffer, "7") << "mode " << mode;
        }
        GameMode_SetCurrent(GameMode_SingleRace);
    });
}

// The safe rectangle of each viewport by the viewport count.
TEST_F(HudTest, SafeAreasFollowTheViewports)
{
    Compile("Interface\\Bars.cfg", "ViFrontEnd\n  Pages\n    Main\n      Elements\n        Area\n"
                                   "          Type = ViElement_Type_Visual\n          DefaultData\n"
                                   "            Size = 1,1\n");
    InGame([] {
        const struct {
            int humans, player;
            float x, y, w, h;
        } cases[] = {
            {1, 0, 16, 12, 608, 456},  {2, 0, 16, 12, 608, 228},  {2, 1, 16, 240, 608, 228},
            {3, 1, 320, 12, 304, 228}, {3, 2, 16, 240, 304, 228}, {4, 3, 320, 240, 304, 228},
        };
        for (const auto& c : cases) {
            SetUpRace(4, c.humans, GameMode_SingleRace);
            RaceScope scope;
            Race_Init(nullptr);
            Vi_Init();
            ViInterface* iface = ViFrontEnd_Create();
            ASSERT_EQ(ViFrontEnd_Load(iface, "Interface\\Bars.cfg"), 1);
            ViElement* e =
                ViPage_FindElement(ViFrontEnd_FindPage(iface, String_Hash("Main", 0, 1)), String_Hash("Area", 0, 1));
            ASSERT_NE(e, nullptr);
            char none[] = "";
            Hud_UpdateSafeArea(none, e, reinterpret_cast<uintptr_t>(Player_Get(c.player)));
            const ViStateData* d = ViElement_GetStateData(e);
            const ViStateData* o = d->override != nullptr ? d->override : d;
            EXPECT_FLOAT_EQ(o->offsetA[0], c.x) << c.humans << " humans, player " << c.player;
            EXPECT_FLOAT_EQ(o->offsetA[1], c.y) << c.humans << " humans, player " << c.player;
            EXPECT_FLOAT_EQ(o->sizeA[0], c.w) << c.humans << " humans, player " << c.player;
            EXPECT_FLOAT_EQ(o->sizeA[1], c.h) << c.humans << " humans, player " << c.player;
            ViFrontEnd_Destroy(&iface);
        }
    });
}

TEST_F(HudTest, ThePageToUseFollowsTheHumanCount)
{
    Compile("Interface\\Hud.cfg", kPages);
    InGame([] {
        const struct {
            int humans;
            const char* page; // null: none chosen
        } cases[] = {{1, nullptr}, {2, "P1"}, {3, "P2"}, {4, "P2"}};
        WritePictures();
        for (const auto& c : cases) {
            SetUpRace(4, c.humans, GameMode_SingleRace);
            RaceScope scope;
            Race_Init(nullptr);
            Vi_Init();
            ViInterface* iface = ViFrontEnd_Create();
            ASSERT_NE(iface, nullptr);
            ASSERT_EQ(ViFrontEnd_Load(iface, "Interface\\Hud.cfg"), 1);
            ViPage* main = ViFrontEnd_FindPage(iface, String_Hash("Main", 0, 1));
            ViElement* e = ViPage_FindElement(main, String_Hash("Place", 0, 1));
            char argument[] = "humanPlayers|P1|P2";
            EXPECT_EQ(Hud_CalculatePageToUse(argument, e, 0), 1u);
            const ViPage* active = ViFrontEnd_GetActivePage(iface);
            if (c.page == nullptr)
                EXPECT_EQ(active, nullptr) << c.humans;
            else
                EXPECT_EQ(active, ViFrontEnd_FindPage(iface, String_Hash(c.page, 0, 1))) << c.humans;
            // Other first words change nothing.
            char other[] = "players|P1|P2";
            Hud_CalculatePageToUse(other, e, 0);
            EXPECT_EQ(ViFrontEnd_GetActivePage(iface), active);
            ViFrontEnd_Destroy(&iface);
            Race_Shutdown(nullptr);
        }
    });
}

TEST_F(HudTest, HealthBarsAndRadarBlipsStayInRange)
{
    Compile("Interface\\Bars.cfg", "ViFrontEnd\n  Pages\n    Main\n      Elements\n        Bar\n"
                                   "          Type = ViElement_Type_Visual\n          DefaultData\n"
                                   "            Size = 40,100\n");
    InGame([] {
        SetUpRace(3, 1, GameMode_BattleMode);
        RaceScope scope;
        Race_Init(nullptr);
        Vi_Init();
        ViInterface* iface = ViFrontEnd_Create();
        ASSERT_EQ(ViFrontEnd_Load(iface, "Interface\\Bars.cfg"), 1);
        ViPage* main = ViFrontEnd_FindPage(iface, String_Hash("Main", 0, 1));
        ViElement* bar = ViPage_FindElement(main, String_Hash("Bar", 0, 1));
        ASSERT_NE(bar, nullptr);
        const struct {
            const char* argument;
            float health;
            float height;
        } bars[] = {
            {"1", 100.0f, 0.0f}, {"1", 25.0f, 75.0f}, {"1", 150.0f, 0.0f}, {"1", -20.0f, 100.0f}, {"9", 50.0f, 0.0f}};
        for (const auto& c : bars) {
            g_karts[1].health = c.health;
            char argument[8];
            std::snprintf(argument, sizeof argument, "%s", c.argument);
            Hud_UpdateHealthBar(argument, bar, 0);
            const ViStateData* d = ViElement_GetStateData(bar);
            const float* size = d->override != nullptr ? d->override->sizeA : d->sizeA;
            EXPECT_FLOAT_EQ(size[1], c.height) << "vehicle " << c.argument << ", health " << c.health;
        }

        // Radar: the blip of player 1 seen from player 0 (facing +z).
        g_karts[0].forward[2] = 1.0f;
        const struct {
            float x, z;
            float offset[2];
            uint8_t alpha;
        } blips[] = {
            {0.0f, 60.0f, {0.0f, -30.0f}, 191},  // half the world distance ahead
            {0.0f, 0.0f, {0.0f, 0.0f}, 255},     // on the viewer's own spot: no direction
            {-500.0f, 0.0f, {60.0f, 0.0f}, 127}, // far to one side: clamped to the rim
        };
        for (const auto& c : blips) {
            g_karts[1].position[0] = c.x;
            g_karts[1].position[2] = c.z;
            char argument[] = "1";
            Hud_UpdateRadarSpot(argument, bar, reinterpret_cast<uintptr_t>(Player_Get(0)));
            const ViStateData* d = ViElement_GetStateData(bar);
            const ViStateData* o = d->override != nullptr ? d->override : d;
            EXPECT_NEAR(std::fabs(o->offsetA[0]), std::fabs(c.offset[0]), 1e-3f) << c.x << "," << c.z;
            EXPECT_NEAR(o->offsetA[1], c.offset[1], 1e-3f) << c.x << "," << c.z;
            EXPECT_NEAR(o->colourA[3], c.alpha, 1) << c.x << "," << c.z;
            EXPECT_TRUE(std::isfinite(o->offsetA[0]) && std::isfinite(o->offsetA[1]));
        }
        ViFrontEnd_Destroy(&iface);
        Race_Shutdown(nullptr);
    });
}

// The turbo bar's width follows the owner's fill, kept within the bar, and
// the bar shows its ready state only while the fill is usable.
TEST_F(HudTest, TurboBarsFollowTheFillAndShowReady)
{
    Compile("Interface\\Bars.cfg", "ViFrontEnd\n  Pages\n    Main\n      Elements\n        Bar\n"
                                   "          Type = ViElement_Type_Visual\n          DefaultData\n"
                                   "            Size = 80,6\n");
    InGame([] {
        SetUpRace(2, 1, GameMode_SingleRace);
        RaceScope scope;
        Race_Init(nullptr);
        Vi_Init();
        ViInterface* iface = ViFrontEnd_Create();
        ASSERT_EQ(ViFrontEnd_Load(iface, "Interface\\Bars.cfg"), 1);
        ViElement* bar =
            ViPage_FindElement(ViFrontEnd_FindPage(iface, String_Hash("Main", 0, 1)), String_Hash("Bar", 0, 1));
        ASSERT_NE(bar, nullptr);
        const struct {
            float fill;
            int32_t ready;
            float width;
            int32_t state;
        } cases[] = {
            {0.0f, 0, 0.0f, kViStateInactive}, {0.25f, 0, 20.0f, kViStateInactive}, {1.0f, 1, 80.0f, kViStateCustom},
            {1.5f, 1, 80.0f, kViStateCustom},  {-0.5f, 0, 0.0f, kViStateInactive},  {0.5f, 0, 40.0f, kViStateInactive},
        };
        for (const auto& c : cases) {
            g_karts[0].turbo = c.fill;
            g_karts[0].turboReady = c.ready;
            char none[] = "";
            Hud_UpdateTurboBar(none, bar, reinterpret_cast<uintptr_t>(Player_Get(0)));
            EXPECT_EQ(ViElement_GetState(bar), c.state) << "fill " << c.fill;
            const ViStateData* d = ViElement_GetStateData(bar);
            const ViStateData* o = d->override != nullptr ? d->override : d;
            EXPECT_FLOAT_EQ(o->sizeA[0], c.width) << "fill " << c.fill;
            EXPECT_FLOAT_EQ(o->sizeA[1], 6.0f) << "fill " << c.fill;
        }
        ViFrontEnd_Destroy(&iface);
        Race_Shutdown(nullptr);
    });
}

// ---- Frames of the software device ------------------------------------------------------

// Draws `draw` on black through the main camera, presents it and returns
// the presented picture.
std::vector<uint32_t> Picture(const std::function<void()>& draw, int* width, int* height, uint8_t grey = 0)
{
    GrCamera* camera = Camera_GetMain();
    const GrRGBA background{grey, grey, grey, 255};
    GrCameraClear(camera, &background, grCAMERACLEARIMAGE | grCAMERACLEARZ);
    Camera_BeginUpdate(camera);
    draw();
    Camera_EndUpdate(camera);
    Camera_ShowRaster();
    return plat::test::LastFrame(width, height);
}

uint32_t At(const std::vector<uint32_t>& frame, int width, int x, int y)
{
    return frame[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] & 0xFFFFFF;
}

TEST_F(HudTest, SplitScreenHudFramesShowTheSeparatorAndIconsOnTheSoftwareDevice)
{
    WriteLayouts();
    InGame([] {
        WritePictures();
        const struct {
            int humans;
            uint64_t golden; // the whole picture, as recorded once from this layout
        } cases[] = {{2, kTwoPlayerFrame}, {4, kFourPlayerFrame}};
        for (const auto& c : cases) {
            SetUpRace(4, c.humans, GameMode_SingleRace);
            RaceScope scope;
            Race_Init(nullptr);
            Hud_Create();
            for (int i = 0; i < 4; ++i) g_karts[i].stars = 7;
            int w = 0, h = 0;
            const std::vector<uint32_t> frame = Picture([] { Hud_Draw(); }, &w, &h);
            ASSERT_EQ(w, 640);
            ASSERT_EQ(h, 480);
            // The separator: (10, 20, 30) at alpha one half over black, six
            // pixels wide about the middle; black beside it.
            const uint32_t bar = At(frame, w, 320, 400);
            EXPECT_NEAR(static_cast<int>(bar >> 16 & 0xFF), 5, 1) << c.humans;
            EXPECT_NEAR(static_cast<int>(bar >> 8 & 0xFF), 10, 1) << c.humans;
            EXPECT_NEAR(static_cast<int>(bar & 0xFF), 15, 1) << c.humans;
            EXPECT_EQ(At(frame, w, 310, 400), 0u) << c.humans;
            // Each player's position icon, white, 32 x 16 centred on its
            // layout position plus offsets.
            for (int i = 0; i < c.humans; ++i) {
                const Player* p = Player_Get(i);
                const int x = 50 * (c.humans == 2 ? 2 : 4) + 13 * i + p->left;
                const int y = 60 + 5 * i + p->top;
                EXPECT_EQ(At(frame, w, x, y), 0xFFFFFFu) << c.humans << " humans, player " << i;
                EXPECT_EQ(At(frame, w, x, y - 9), 0u) << c.humans << " humans, player " << i;
            }
            const uint64_t hash = plat::FrameHash(frame.data(), w, h, w * 4);
            EXPECT_EQ(hash, c.golden) << c.humans << " humans: " << std::hex << hash;
        }
    });
}

// The damage flash over a grey view: a = min(2f, 1) darkens the middle (its
// second colour), b = min(f, 0.75) takes green and blue from the corners.
TEST_F(HudTest, TheDamageFlashDarkensTheMiddleAndTintsTheCornersRed)
{
    InGame([] {
        Sprite* flash = Sprite_Create();
        ASSERT_NE(flash, nullptr);
        const struct {
            float f;
            int draws;
            uint8_t corner; // green and blue of the second draw's corners
        } cases[] = {{0.0f, 0, 0}, {0.25f, 2, 63}, {2.0f, 2, 191}};
        for (const auto& c : cases) {
            DrawLog_Start(8);
            Player_DrawDamageFlash(flash, c.f);
            ASSERT_EQ(DrawLog_GetCount(), c.draws) << c.f;
            if (c.draws == 2) {
                EXPECT_EQ(DrawLog_Get(0)->mode, kSpriteModeDarken);
                EXPECT_EQ(DrawLog_Get(0)->colour[1], 0) << c.f;
                EXPECT_EQ(DrawLog_Get(1)->colour[0], 0) << c.f;
                EXPECT_EQ(DrawLog_Get(1)->colour[1], c.corner) << c.f;
                EXPECT_EQ(DrawLog_Get(1)->colour[2], c.corner) << c.f;
                EXPECT_FLOAT_EQ(DrawLog_Get(1)->w, 640.0f);
            }
            DrawLog_Stop();
        }
        int w = 0, h = 0;
        const std::vector<uint32_t> frame = Picture([flash] { Player_DrawDamageFlash(flash, 0.25f); }, &w, &h, 128);
        const uint32_t middle = At(frame, w, 310, 235), corner = At(frame, w, 1, 1);
        EXPECT_LT(middle & 0xFF, 128u) << std::hex << middle;
        EXPECT_EQ(corner >> 16 & 0xFF, 128u) << std::hex << corner << ": red stays in the corners";
        EXPECT_LT(corner & 0xFF, 128u) << std::hex << corner;
        const uint64_t hash = plat::FrameHash(frame.data(), w, h, w * 4);
        EXPECT_EQ(hash, kDamageFlashFrame) << std::hex << hash;
        Sprite_Destroy(&flash);
    });
}

// The bloom pass of a one-player race with viewport effects and bloom on:
// four multiplies of the view by its copy, the copy put back, the quarter
// blur added over the widened view; none with two players.
TEST_F(HudTest, OnePlayerBloomMultipliesPutsBackAndAddsTheWidenedBlur)
{
    InGame([] {
        Engine_SetRenderFlags(1 | 16, 1);
        const struct {
            int humans;
            bool bloom;
        } cases[] = {{1, true}, {2, false}};
        for (const auto& c : cases) {
            SetUpRace(2, c.humans, GameMode_SingleRace);
            RaceScope scope;
            Race_Init(nullptr);
            Player* p = Player_Get(0);
            EXPECT_EQ((p->displayFlags & PlayerDisplay_Bloom) != 0, c.bloom) << c.humans;
            DrawLog_Start(64);
            Camera_BeginUpdate(Camera_GetMain());
            Player_RenderViewports(Race_GetData()->levelRoot);
            Camera_EndUpdate(Camera_GetMain());
            const int first = p->copies[1] != nullptr ? DrawLog_FindSprite(p->copies[1], 0) : -1;
            if (!c.bloom) {
                EXPECT_EQ(first, -1);
                continue;
            }
            ASSERT_NE(p->copies[1], nullptr);
            ASSERT_NE(p->copies[2], nullptr);
            ASSERT_GE(first, 0);
            ASSERT_GE(DrawLog_GetCount(), first + 6);
            for (int i = 0; i < 5; ++i) {
                const DrawLogEntry* d = DrawLog_Get(first + i);
                EXPECT_EQ(d->sprite, p->copies[1]) << i;
                EXPECT_EQ(d->mode, i < 4 ? kSpriteModeMultiply : kSpriteModeAlpha) << i;
                EXPECT_FLOAT_EQ(d->w, 640.0f);
                EXPECT_FLOAT_EQ(d->h, 480.0f);
            }
            const DrawLogEntry* blur = DrawLog_Get(first + 5);
            EXPECT_EQ(blur->sprite, p->copies[2]);
            EXPECT_EQ(blur->mode, kSpriteModeAdd);
            EXPECT_FLOAT_EQ(blur->x, -15.0f);
            EXPECT_FLOAT_EQ(blur->y, -5.0f);
            EXPECT_FLOAT_EQ(blur->w, 670.0f);
            EXPECT_FLOAT_EQ(blur->h, 490.0f);
            EXPECT_EQ(blur->colour[0], 192);
            EXPECT_EQ(blur->colour[3], 192);
            DrawLog_Stop();
            // On the software device: the bloomed view differs from the plain
            // one, and matches the frame recorded once.
            int w = 0, h = 0;
            const std::vector<uint32_t> bloomed =
                Picture([] { Player_RenderViewports(Race_GetData()->levelRoot); }, &w, &h, 128);
            p->displayFlags &= ~PlayerDisplay_Bloom;
            const std::vector<uint32_t> plain =
                Picture([] { Player_RenderViewports(Race_GetData()->levelRoot); }, &w, &h, 128);
            EXPECT_EQ(At(plain, w, 100, 100), 0x808080u);
            EXPECT_GT(At(bloomed, w, 100, 100) & 0xFF, 0x80u) << "the blur adds light";
            const uint64_t hash = plat::FrameHash(bloomed.data(), w, h, w * 4);
            EXPECT_EQ(hash, kBloomFrame) << std::hex << hash;
        }
        Engine_SetRenderFlags(1 | 16, 0);
    });
}

// Where the flush of a queued effect (marked, so the entry callback sees it)
// happened: the flushing camera's position.
int32_t NoteFlushingEye(PrimEntry*, const GrV3d*, const GrMatrix* eye, void* data)
{
    static_cast<std::vector<GrV3d>*>(data)->push_back(eye->pos);
    return 0;
}

// An effect queued for every camera (a particle, a shadow) is drawn once in
// each view, by that view's camera, in player order: not after the sky nor
// over the front layer as well (where the depth is cleared and it would
// show through walls), and not by the gauges; the batcher is on again
// afterwards for what is drawn after the views.
TEST_F(HudTest, AnEffectForEveryCameraIsDrawnOnceInEachView)
{
    InGame([] {
        std::filesystem::create_directories("Data/Hud");
        WriteTestImage("Data/Hud/Spark.bmp", 8, 8, [](int, int) { return 0xFFFFFFFFu; });
        for (int humans : {1, 2, 4}) {
            SCOPED_TRACE(humans);
            SetUpRace(4, humans, GameMode_SingleRace);
            RaceScope scope;
            Race_Init(nullptr);
            Sprite3d* spark = Sprite3d_LoadSprite("Data\\Hud\\Spark", nullptr, 2);
            ASSERT_NE(spark, nullptr);
            std::vector<GrV3d> eyes;
            PrimBatch_Reset();
            PrimBatch_SetEntryCallback(NoteFlushingEye, &eyes);
            PrimBatch_SetMarkNext(1);
            const GrV3d centre{0.0f, 0.0f, 0.0f};
            EXPECT_NE(
                PrimBatch_AddQuad(nullptr, spark, &centre, GrRGBA{255, 255, 255, 255}, 0.0f, GrV2d{1.0f, 1.0f}, 0),
                nullptr);
            Camera_BeginUpdate(Camera_GetMain());
            Player_RenderViewports(Race_GetData()->levelRoot);
            Camera_EndUpdate(Camera_GetMain());
            PrimBatch_SetEntryCallback(nullptr, nullptr);
            EXPECT_EQ(PrimBatch_IsEnabled(), 1);
            ASSERT_EQ(eyes.size(), size_t(humans));
            for (int i = 0; i < humans; ++i) {
                const Player* p = Player_Get(i);
                ASSERT_NE(p, nullptr);
                ASSERT_NE(p->camera, nullptr);
                GrV3d eye;
                Frame_GetWorldPosition(ChaseCam_GetFrame(p->camera), &eye);
                EXPECT_NEAR(eyes[size_t(i)].x, eye.x, 1e-3f) << i;
                EXPECT_NEAR(eyes[size_t(i)].y, eye.y, 1e-3f) << i;
                EXPECT_NEAR(eyes[size_t(i)].z, eye.z, 1e-3f) << i;
            }
            PrimBatch_Reset();
            Sprite3d_Release(&spark);
        }
    });
}

// The reflection pass: its viewpoint 0.3 above the kart, and the view's
// clip planes, aspect and the kart's visibility put back afterwards.
TEST_F(HudTest, TheReflectionPassLeavesTheViewAsItFoundIt)
{
    InGame([] {
        Engine_SetRenderFlags(1 | 32, 1);
        SetUpRace(2, 1, GameMode_SingleRace);
        RaceScope scope;
        Race_Init(nullptr);
        Player* p = Player_Get(0);
        EXPECT_NE(p->displayFlags & PlayerDisplay_Reflection, 0);
        ASSERT_NE(p->copies[0], nullptr);
        SubCamera* sub = p->subCamera;
        ASSERT_NE(sub, nullptr);
        const float nearClip = sub->nearClip, farClip = sub->farClip;
        Camera_BeginUpdate(Camera_GetMain());
        Player_RenderViewports(Race_GetData()->levelRoot);
        Camera_EndUpdate(Camera_GetMain());
        ASSERT_NE(p->reflectionView, nullptr);
        GrV3d kart, view;
        Frame_GetWorldPosition(p->kart->frame, &kart);
        Frame_GetWorldPosition(p->reflectionView, &view);
        EXPECT_NEAR(view.y - kart.y, 0.3f, 1e-4f);
        EXPECT_NEAR(view.x, kart.x, 1e-4f);
        EXPECT_FLOAT_EQ(sub->nearClip, nearClip);
        EXPECT_FLOAT_EQ(sub->farClip, farClip);
        EXPECT_FLOAT_EQ(sub->aspectRatio, 0.75f) << "the mirrored aspect is put back";
        EXPECT_EQ(p->kart->frame->flags & kFrameFlagObjectHidden, 0u);
        Engine_SetRenderFlags(1 | 32, 0);
    });
}

// ---- Results pages --------------------------------------------------------------------

// Names of the places and the page titles.
void WriteTexts()
{
    std::filesystem::create_directories("Data/Text");
    std::ofstream out("Data/Text/results.txt");
    const char* names[8] = {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th"};
    const char* ids[8] = {"1ST", "2ND", "3RD", "4TH", "5TH", "6TH", "7TH", "8TH"};
    for (int i = 0; i < 8; ++i) out << "LS_KART_INGAME_" << ids[i] << "=" << names[i] << "\n";
    out << "LS_KART_INGAME_CUPSTANDINGS=Standings\nLS_KART_INGAME_RACERESULTS=Results\n";
}

void CompileMoney(const char* table)
{
    std::string text = std::string("GameData\n    ") + table + "\n";
    for (int i = 1; i <= 8; ++i)
        text += "        Place" + std::to_string(i) + " = " + std::to_string(1000 - 100 * i) + "\n";
    Compile("Configs\\GameData.cfg", text);
}

const DrawLogEntry* Find(const char* text) { return DrawLog_Get(DrawLog_FindText(text, 0)); }

TEST_F(HudTest, CupStandingsOfEightKartsStandInTwoColumnsWhereTheLayoutPutsThem)
{
    WriteLayouts();
    CompileMoney("CupRaceMoneyAwards");
    InGame([] {
        WritePictures();
        WriteTexts();
        Text_LoadFile("Text\\results.txt");
        const struct {
            int count;
        } cases[] = {{8}, {1}};
        for (const auto& c : cases) {
            SetUpRace(c.count, 1, GameMode_Cup);
            Game_LoadGameData();
            Game_SetVehicleCount(c.count);
            RaceScope scope;
            Race_Init(nullptr);
            Hud_Create();
            ASSERT_NE(Hud_GetStandingsPos(), nullptr);
            ASSERT_EQ(Race_IsLastLevel(), 1);
            for (int i = 0; i < c.count; ++i) {
                FrontEnd_SetStandingsPlayer(i, c.count - 1 - i);
                FrontEnd_SetPlayerPoints(40 - i, c.count - 1 - i);
                std::snprintf(g_karts[i].name, sizeof g_karts[i].name, "Kart%d", i);
            }
            DrawLog_Start(512);
            Camera_BeginUpdate(Camera_GetMain());
            Hud_DrawCupStandings();
            Camera_EndUpdate(Camera_GetMain());
            // Line heights of the built-in font: 10 layout units at scale 1.
            const float line = 10.0f, small = 5.5f, money = 6.5f;
            const int half = c.count / 2;
            for (int i = 0; i < c.count; ++i) {
                const bool left = half == 0 || i < half;
                const float x0 = left ? 140.0f : 500.0f;
                const float y = 120.0f + 74.0f * static_cast<float>(half == 0 ? i : i % half);
                const std::string what = std::to_string(c.count) + " karts, place " + std::to_string(i);
                const char* names[8] = {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th"};
                const DrawLogEntry* name = Find(names[i]);
                const DrawLogEntry* kart = Find(("Kart" + std::to_string(c.count - 1 - i)).c_str());
                char points[16];
                std::snprintf(points, sizeof points, "%.2d", 40 - i);
                const DrawLogEntry* score = Find(points);
                const DrawLogEntry* award = Find(std::to_string(900 - 100 * i).c_str());
                if (!name || !kart || !score || !award) {
                    ADD_FAILURE() << what << ": a text is missing";
                    continue;
                }
                // The place name on the outer side, the kart's name and points
                // on the inner side of the icon.
                EXPECT_NEAR(left ? name->x + name->w : name->x, left ? x0 - 32.0f : x0 + 32.0f, 1e-3f) << what;
                EXPECT_NEAR(name->y, y + 0.5f * line, 1e-3f) << what;
                EXPECT_NEAR(left ? kart->x : kart->x + kart->w, left ? x0 + 32.0f : x0 - 32.0f, 1e-3f) << what;
                EXPECT_NEAR(kart->y, y, 1e-3f) << what;
                EXPECT_NEAR(kart->scale, 0.75f, 1e-5f) << what;
                EXPECT_NEAR(left ? score->x : score->x + score->w, left ? x0 + 32.0f : x0 - 32.0f, 1e-3f) << what;
                EXPECT_NEAR(score->y, y + 1.25f * small, 1e-3f) << what;
                EXPECT_EQ(score->colour[0], 255);
                EXPECT_EQ(score->colour[1], 128);
                EXPECT_EQ(score->colour[2], 200);
                const float y2 = y + small + 2.0f;
                EXPECT_NEAR(award->y, y2 + 1.1f * money, 1e-3f) << what;
                EXPECT_NEAR(left ? award->x : award->x + award->w, left ? x0 + 32.0f : x0 - 32.0f, 1e-3f) << what;
                // The icon, 48 x 48 centred on (x0, y).
                bool icon = false;
                for (int e = 0; e < DrawLog_GetCount() && !icon; ++e) {
                    const DrawLogEntry* d = DrawLog_Get(e);
                    icon = d->kind == DrawLog_KindSprite && d->w == 48.0f && d->x == x0 - 24.0f && d->y == y - 24.0f;
                }
                EXPECT_TRUE(icon) << what;
            }
            const DrawLogEntry* title = Find("Standings");
            ASSERT_NE(title, nullptr);
            EXPECT_NEAR(title->x + title->w * 0.5f, 320.0f, 1e-3f);
            EXPECT_NEAR(title->y, 80.0f, 1e-3f);
            DrawLog_Stop();
        }
    });
}

TEST_F(HudTest, RaceResultsListEveryKartByFinishingPlaceWithPointsAndMoney)
{
    WriteLayouts();
    CompileMoney("SingleRaceMoneyAwards");
    InGame([] {
        WritePictures();
        WriteTexts();
        Text_LoadFile("Text\\results.txt");
        SetUpRace(6, 2, GameMode_SingleRace);
        Game_LoadGameData();
        Game_SetVehicleCount(6);
        RaceScope scope;
        Race_Init(nullptr);
        Hud_Create();
        ASSERT_EQ(Player_GetCount(), 6);
        const int finish[6] = {3, 0, 5, 1, 4, 2}; // player by place
        for (int place = 0; place < 6; ++place) {
            Player_Get(finish[place])->position = place;
            g_karts[finish[place]].points = 10 * (6 - place);
        }
        DrawLog_Start(256);
        Camera_BeginUpdate(Camera_GetMain());
        Hud_DrawRaceResults();
        Camera_EndUpdate(Camera_GetMain());
        ASSERT_NE(Find("Results"), nullptr);
        const char* names[6] = {"1st", "2nd", "3rd", "4th", "5th", "6th"};
        float lastY = 0.0f;
        for (int place = 0; place < 6; ++place) {
            const DrawLogEntry* name = Find(names[place]);
            const DrawLogEntry* points = Find(std::to_string(10 * (6 - place)).c_str());
            const DrawLogEntry* money = Find(std::to_string(900 - 100 * place).c_str());
            if (!name || !points || !money) {
                ADD_FAILURE() << "place " << place << ": a text is missing";
                continue;
            }
            EXPECT_GT(name->y, lastY) << "rows run down the page in finishing order";
            lastY = name->y;
            EXPECT_FLOAT_EQ(points->y, name->y) << place;
            EXPECT_FLOAT_EQ(money->y, name->y) << place;
            // The human players' rows stand out.
            const bool human = !Player_Get(finish[place])->computer;
            EXPECT_EQ(name->colour[2], human ? 0 : 255) << place;
        }
        // Time trial has no results page.
        GameMode_SetCurrent(GameMode_TimeTrial);
        DrawLog_Clear();
        Hud_DrawRaceResults();
        EXPECT_EQ(DrawLog_GetCount(), 0);
    });
}

// Qualifying is the time of the laps against the level's clock (two
// minutes here): the results recorded give the person that time, or none
// when the clock ran out first (the session ends there), and the page
// says so; a time within the limit unlocks the vehicle, none does not.
// (A fast lap in a session that ran out of time no longer qualifies.)
TEST_F(HudTest, QualifyingResultsJudgeTheTimeOfTheLapsAgainstTheClock)
{
    WriteLayouts();
    Compile(kLevel, "TrackConfig\n    TrackTime = 120\n");
    InGame([] {
        WritePictures();
        std::filesystem::create_directories("Data/Text");
        {
            std::ofstream out("Data/Text/qualify.txt");
            out << "LS_KART_INGAME_QUALIFY_SUCCESS=QUALIFIED\nLS_KART_INGAME_QUALIFY_FAIL=NOT QUALIFIED\n"
                   "LS_KART_INGAME_QUALIFY_YOURTIME=YOUR TIME\nLS_KART_INGAME_QUALIFY_BEATTIME=TIME TO BEAT\n";
        }
        Text_LoadFile("Text\\qualify.txt");
        const struct {
            const char* what;
            int32_t finished;
            float raceTime, bestLap;
            int32_t over;
            const char* title;
            const char* yourTime;
            int32_t unlocked;
        } cases[] = {
            {"three laps in 1:30", 1, 90.0f, 28.5f, 1, "QUALIFIED", "YOUR TIME 1:30.00", 1},
            {"still driving with time left", 0, 119.5f, 31.0f, 0, nullptr, nullptr, 0},
            {"the clock ran out on the last lap", 0, 120.0f, 31.95f, 1, "NOT QUALIFIED", "YOUR TIME -:--.--", 0},
            {"no lap at all when the clock ran out", 0, 120.0f, 0.0f, 1, "NOT QUALIFIED", "YOUR TIME -:--.--", 0},
            {"over by a frame at the line", 1, 120.02f, 30.0f, 1, "NOT QUALIFIED", "YOUR TIME 2:00.02", 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SetUpRace(1, 1, GameMode_Qualify);
            FrontEnd_SetPlayerBestTime(0.0f, 0);
            RaceScope scope;
            Race_Init(nullptr);
            ASSERT_FLOAT_EQ(Game_GetTrackTime(), 120.0f);
            Hud_Create();
            TruckRecord* kart = Truck_Get(Player_Get(0)->kart);
            ASSERT_NE(kart, nullptr);
            kart->raceTime = c.raceTime;
            kart->bestLapTime = c.bestLap;
            if (c.finished) kart->kind = TruckKind_Finished;
            Race_RecordResults();
            EXPECT_EQ(Race_HasResults(), c.over);
            if (!c.over) continue;
            DrawLog_Start(256);
            Camera_BeginUpdate(Camera_GetMain());
            Hud_DrawRaceResults();
            Camera_EndUpdate(Camera_GetMain());
            EXPECT_NE(Find(c.title), nullptr);
            EXPECT_NE(Find(c.yourTime), nullptr);
            EXPECT_NE(Find("TIME TO BEAT 2:00.00"), nullptr);
            DrawLog_Stop();
            Game_SetVehicleTimeUnlocked(FrontEnd_GetPlayerSelection(0), 0);
            Game_ApplyRaceRewards();
            EXPECT_EQ(Game_GetVehicleTimeUnlocked(FrontEnd_GetPlayerSelection(0)), c.unlocked);
        }
    });
}

// A full grid of sixteen: every row of the results page stays on the
// 480-line screen, in finishing order, the rows' icons no taller than the
// rows are apart (at 36 a row the last rows fell off the screen).
TEST_F(HudTest, RaceResultsOfAFullGridOfSixteenFitTheScreen)
{
    WriteLayouts();
    InGame([] {
        WritePictures();
        WriteTexts();
        Text_LoadFile("Text\\results.txt");
        SetUpRace(16, 1, GameMode_SingleRace);
        RaceScope scope;
        Race_Init(nullptr);
        Hud_Create();
        ASSERT_EQ(Player_GetCount(), 16);
        for (int place = 0; place < 16; ++place) {
            const int player = 15 - place;
            Player_Get(player)->position = place;
            g_karts[player].points = static_cast<float>(1000 + place);
        }
        DrawLog_Start(512);
        Camera_BeginUpdate(Camera_GetMain());
        Hud_DrawRaceResults();
        Camera_EndUpdate(Camera_GetMain());
        float lastY = 0.0f, step = 480.0f;
        for (int place = 0; place < 16; ++place) {
            const DrawLogEntry* points = Find(std::to_string(1000 + place).c_str());
            if (points == nullptr) {
                ADD_FAILURE() << "place " << place << ": no row";
                continue;
            }
            EXPECT_GT(points->y, lastY) << "place " << place;
            if (place > 0) step = std::min(step, points->y - lastY);
            lastY = points->y;
            EXPECT_LT(points->y + 10.0f, 480.0f) << "place " << place << " is off the screen";
        }
        for (int e = 0; e < DrawLog_GetCount(); ++e) {
            const DrawLogEntry* d = DrawLog_Get(e);
            if (d->kind == DrawLog_KindSprite && d->x > 150.0f && d->x < 260.0f) {
                EXPECT_LE(d->h, step + 1e-3f);
            }
        }
        DrawLog_Stop();
    });
}

// The texts and pictures drawn on the row of `line` (a text of it): texts
// printed at its y, pictures that reach into its line (its letters stand
// above or hang below the printed y by the font's kind: both are taken).
std::vector<const DrawLogEntry*> RowEntries(const DrawLogEntry* line)
{
    std::vector<const DrawLogEntry*> row;
    for (int e = 0; e < DrawLog_GetCount(); ++e) {
        const DrawLogEntry* d = DrawLog_Get(e);
        if (d->kind == DrawLog_KindText) {
            if (std::fabs(d->y - line->y) <= 0.5f && d->text[0] != 0) row.push_back(d);
        } else if (d->y < line->y + line->h && d->y + d->h > line->y - line->h) {
            row.push_back(d);
        }
    }
    return row;
}

// Fails when two things of a row overlap from side to side or one leaves
// the 640-wide screen.
void ExpectApart(std::vector<const DrawLogEntry*> row, const std::string& what)
{
    std::sort(row.begin(), row.end(), [](const DrawLogEntry* a, const DrawLogEntry* b) { return a->x < b->x; });
    for (size_t i = 0; i < row.size(); ++i) {
        EXPECT_GE(row[i]->x, 0.0f) << what << ": \"" << row[i]->text << "\" starts off the screen";
        EXPECT_LE(row[i]->x + row[i]->w, 640.0f) << what << ": \"" << row[i]->text << "\" ends off the screen";
        if (i + 1 < row.size()) {
            EXPECT_LE(row[i]->x + row[i]->w, row[i + 1]->x + 1e-3f)
                << what << ": \"" << row[i]->text << "\" runs into \"" << row[i + 1]->text << "\"";
        }
    }
}

// Sixteen karts with long names, big scores and the money of a single race:
// every row has its place's name, the rows stay above the info strip (640
// x 32 from y 412) and nothing of a row runs into the next thing on it.
TEST_F(HudTest, ResultsOfSixteenKeepEveryTextInItsColumnAndAboveTheInfoStrip)
{
    WriteLayouts();
    CompileMoney("SingleRaceMoneyAwards");
    InGame([] {
        WritePictures();
        WriteTexts();
        Text_LoadFile("Text\\results.txt");
        SetUpRace(16, 1, GameMode_SingleRace);
        Game_LoadGameData();
        Game_SetMaxVehicles(PLAYER_MAX);
        Game_SetVehicleCount(16);
        RaceScope scope;
        Race_Init(nullptr);
        Hud_Create();
        ASSERT_EQ(Player_GetCount(), 16);
        for (int place = 0; place < 16; ++place) {
            const int player = (place * 5) % 16; // 5 and 16 share no factor: every player once
            Player_Get(player)->position = place;
            std::snprintf(g_karts[player].name, sizeof g_karts[player].name, "WIDE NAME NUMBER %d", player);
            g_karts[player].score = 100000 + place;
            g_karts[player].points = 90 + place;
        }
        DrawLog_Start(1024);
        Camera_BeginUpdate(Camera_GetMain());
        Hud_DrawRaceResults();
        Camera_EndUpdate(Camera_GetMain());
        float lastY = 0.0f;
        for (int place = 0; place < 16; ++place) {
            const std::string what = "place " + std::to_string(place);
            const DrawLogEntry* points = Find(std::to_string(90 + place).c_str());
            ASSERT_NE(points, nullptr) << what;
            EXPECT_GT(points->y, lastY) << what << ": the rows run down in finishing order";
            lastY = points->y;
            EXPECT_LE(points->y + points->h, 412.0f) << what << " reaches the info strip";
            const std::vector<const DrawLogEntry*> row = RowEntries(points);
            // Place, name, score, points and (places 1 to 8) money, with the
            // pictures (the driver's icon, the star) between them.
            const auto texts = std::count_if(row.begin(), row.end(),
                                             [](const DrawLogEntry* d) { return d->kind == DrawLog_KindText; });
            EXPECT_EQ(texts, place < 8 ? 5 : 4) << what;
            const std::string placeName = place < 8 ? "" : std::to_string(place + 1) + "th";
            if (!placeName.empty()) {
                EXPECT_NE(Find(placeName.c_str()), nullptr) << what << ": no place name";
            }
            ExpectApart(row, what);
        }
    });
}

// A cup of sixteen in its standings: two columns of eight rows, each row's
// place, icon, name and points (and on the last race its stars) apart from
// each other and from the other column's, under the title's panel and on
// the screen.
TEST_F(HudTest, CupStandingsOfSixteenCloseUpInTwoColumnsThatKeepApart)
{
    WriteLayouts();
    CompileMoney("CupRaceMoneyAwards");
    InGame([] {
        WritePictures();
        WriteTexts();
        Text_LoadFile("Text\\results.txt");
        SetUpRace(16, 1, GameMode_Cup);
        Game_LoadGameData();
        Game_SetMaxVehicles(PLAYER_MAX);
        Game_SetVehicleCount(16);
        RaceScope scope;
        Race_Init(nullptr);
        Hud_Create();
        ASSERT_EQ(Race_IsLastLevel(), 1);
        for (int i = 0; i < 16; ++i) {
            FrontEnd_SetStandingsPlayer(i, 15 - i);
            FrontEnd_SetPlayerPoints(200 - i, 15 - i);
            std::snprintf(g_karts[i].name, sizeof g_karts[i].name, "WIDE NAME NUMBER %d", i);
        }
        DrawLog_Start(1024);
        Camera_BeginUpdate(Camera_GetMain());
        Hud_DrawCupStandings();
        Camera_EndUpdate(Camera_GetMain());
        const int title = DrawLog_FindSprite(Hud_GetStandingsTitleSprite(), 0);
        ASSERT_GE(title, 0);
        const float titleBottom = DrawLog_Get(title)->y + DrawLog_Get(title)->h;
        for (int i = 0; i < 8; ++i) {
            const std::string what = "row " + std::to_string(i);
            const DrawLogEntry* left = Find(std::to_string(200 - i).c_str());
            const DrawLogEntry* right = Find(std::to_string(200 - 8 - i).c_str());
            ASSERT_TRUE(left && right) << what;
            EXPECT_FLOAT_EQ(left->y, right->y) << what << ": the columns' rows side by side";
            EXPECT_GT(left->y - left->h, titleBottom) << what << " under the title's panel";
            EXPECT_LE(left->y + left->h, 480.0f) << what << " on the screen";
            ExpectApart(RowEntries(left), what);
        }
    });
}

// Every racer of a full grid has a name of its own: sixteen racers on eight
// characters take the characters' names and the eight after them; a table
// with only the characters' names numbers a character's second racer.
TEST_F(HudTest, EveryRacerOfAFullGridHasADriverNameOfItsOwn)
{
    InGame([] {
        std::filesystem::create_directories("Data/Text");
        {
            std::ofstream out("Data/Text/drivers.txt");
            for (int i = 1; i <= 16; ++i) out << "LS_DRIVER" << i << "=DRIVER " << char('A' + i - 1) << "\n";
        }
        {
            std::ofstream out("Data/Text/eight.txt");
            for (int i = 1; i <= 8; ++i) out << "LS_DRIVER" << i << "=PILOT " << char('A' + i - 1) << "\n";
        }
        // The tables are loaded one after the other: the second adds the
        // names after the characters' (the characters' own stay the first's).
        const struct {
            const char* table;
            const char* sixteenth; // the name of racer 15 (character 7, its second racer)
        } cases[] = {{"Text\\eight.txt", "PILOT H 2"}, {"Text\\drivers.txt", "DRIVER P"}};
        for (const auto& c : cases) {
            Text_LoadFile(c.table);
            std::vector<std::string> names;
            for (int r = 0; r < 16; ++r) {
                FrontEnd_SetPlayerCharacter(r, r % 8);
                char name[32];
                ASSERT_EQ(Hud_GetDriverName(r, name, sizeof name), 1) << c.table << ", racer " << r;
                for (const std::string& other : names) EXPECT_NE(other, name) << c.table << ", racer " << r;
                names.push_back(name);
            }
            EXPECT_EQ(names[15], c.sixteenth) << c.table;
            EXPECT_EQ(Hud_GetDriverIcon(9), 1) << "the icon follows the character";
        }
        // No character: no name (the kart's own stands in).
        FrontEnd_SetPlayerCharacter(3, -1);
        char name[32];
        EXPECT_EQ(Hud_GetDriverName(3, name, sizeof name), 0);
        EXPECT_STREQ(name, "");
    });
}

} // namespace
