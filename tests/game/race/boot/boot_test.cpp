// The game boot and flow on the data sets the build makes: the front-end set
// boots into the front end, the demo archive (or the test switch on loose
// files) straight into a race; list sizes, the flow values and the exit.
#include "game/race/boot/game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/list.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/liquid.h"
#include "engine/interface/vicallback.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/vipage.h"
#include "engine/interface/viglobals.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"
#include "game/frontend/frontend.h"
#include "game/frontend/memcard.h"
#include "game/common/setups.h"
#include "game/common/controller.h"
#include "game/race/hud/drawlog.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/hud.h"
#include "game/common/jukebox.h"
#include "game/race/hud/pausemenu.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "tests/game/game_fixture.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

class Boot : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        FrontEnd_ClearPlayerSetups();
    }
    void TearDown() override
    {
        Game_ForceDemoArchiveForTests(0);
        GameRun::TearDown();
    }
    // The real game start, run until the window closes after a few frames
    // (or until the script's own end).
    void RunGame(const char* script = "@5 window close\n")
    {
        Engine_SetGameStart(Game_CreateProcess);
        std::string error;
        ASSERT_TRUE(plat::test::LoadScript(script, &error)) << error;
        EXPECT_EQ(Run("-quiet"), 0);
    }
    // The demo race, left with Escape: the race closes, the end logos play
    // and the game closes, in order; the front end never draws.
    void RunDemo()
    {
        int32_t drawn = 0;
        const FrontEndObserver observer{[](const FrontEndDraw&, void* data) { ++*static_cast<int32_t*>(data); },
                                        nullptr, &drawn};
        FrontEnd_SetObserver(&observer);
        RunGame("@5 key down Escape\n@6 key up Escape\n@60 window close\n");
        FrontEnd_SetObserver(nullptr);
        EXPECT_EQ(drawn, 0);
    }
};

TEST_F(Boot, TheFrontEndSetBootsIntoTheFrontEnd)
{
    UseSet("frontend");
    RunGame();
    EXPECT_EQ(Game_GetRequestedState(), GameFlow_FrontEnd);
    EXPECT_EQ(Race_GetData(), nullptr);
    EXPECT_EQ(Game_IsDemoArchive(), 0);
    EXPECT_EQ(Game_IsDemo(), 0);
    // The game data of the set, and the progress at its start values.
    EXPECT_EQ(Game_GetEngineCount(), 3);
    EXPECT_EQ(Game_GetCupCount(), 2);
    EXPECT_EQ(Game_GetCupsUnlocked(0), 1);
    EXPECT_EQ(Game_GetEngineClassesUnlocked(), 1);
    EXPECT_EQ(Game_GetDifficulty(), 2);
    // listSizes.cfg of the set: frameList 8192, meshList 1024, particleList 400.
    EXPECT_EQ(Game_GetListSize(GameList_Frame), 8192);
    EXPECT_EQ(Game_GetListSize(GameList_Mesh), 1024);
    EXPECT_EQ(Game_GetListSize(GameList_Particle), 400);
    EXPECT_EQ(Game_GetListSize(GameList_Config), 2048);
    // Context: volumes, loading screen from Load.cfg, screen, frames, fonts.
    const GameContext* c = Game_GetContext();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->effectsVolume, 0.4f);
    EXPECT_EQ(c->musicVolume, 0.75f);
    EXPECT_EQ(c->loadingBarSize[0], 312.0f);
    EXPECT_EQ(c->loadingBarSize[1], 16.0f);
    EXPECT_EQ(c->loadingFramePos[1], 400.0f);
    EXPECT_STREQ(c->loadingImages[0], "GFX\\FrontEnd\\LoadingScreen.bmp");
    EXPECT_STREQ(c->loadingImages[1], "");
    EXPECT_EQ(c->loadingTypes[4], 500);
    EXPECT_EQ(c->animatingFont, 0);
    // The front end ran: it opened on its title screen over background 0,
    // its runtime the one the context holds.
    ASSERT_NE(c->frontEnd, nullptr);
    EXPECT_EQ(FrontEnd_GetRuntime(), c->frontEnd);
    EXPECT_EQ(c->frontEnd->initialised, 1);
    EXPECT_EQ(c->frontEnd->current, FrontEnd_Title);
    EXPECT_EQ(c->frontEnd->backgroundIndex, 0);
    EXPECT_NE(c->frontEnd->background, nullptr);
    EXPECT_NE(Game_GetFrame(GAME_SPARE_FRAMES - 1), nullptr);
    EXPECT_NE(c->rootFrame, nullptr);
    EXPECT_NE(c->frame, nullptr);
    // No font files in the set: every font falls back to the built-in one.
    EXPECT_NE(c->fallbackFont, nullptr);
    EXPECT_EQ(c->primaryFont, c->fallbackFont);
    EXPECT_EQ(c->secondaryFonts[0], c->fallbackFont);
    EXPECT_EQ(c->secondaryFonts[3], c->secondaryFonts[1]);
    EXPECT_EQ(FrontEnd_GetBootValue(), 3);
    EXPECT_STREQ(FrontEnd_GetLevelFile(0), "NONE");
    EXPECT_STREQ(Game_GetLanguageCode(), "EN");
    // The save screens are switched off in this set: the boot mode is ignored.
    EXPECT_EQ(MemCard_IsDisabled(), 1);
    EXPECT_EQ(MemCard_GetRequestedMode(), MemCardMode_None);
    // Pads: without joysticks every slot took the keyboard.
    EXPECT_NE(Controller_GetPad(0), nullptr);
    EXPECT_EQ(Controller_GetPad(3), Controller_GetPad(0));
    EXPECT_EQ(Jukebox_GetTrackCount(), 0); // no music in the set
}

// Each run ends with the window closed while the front end is on the
// stack, so the game's exit never runs; the second boot in the process must
// find the interface library, the physics layer and the pick list made
// afresh, not the first run's (whose pools went with its renderer).
TEST_F(Boot, ASecondBootAfterARunLeftByClosingTheWindowStartsAfresh)
{
    struct Seen {
        int32_t draws;
        bool interface, world, pickList;
        float lavaDepth;
    };
    const FrontEndObserver observer{[](const FrontEndDraw&, void* data) {
                                        auto* seen = static_cast<Seen*>(data);
                                        if (seen->draws++ > 0) return;
                                        seen->interface = ViCallback_Find("ViCallback_SetNewPage") != nullptr;
                                        seen->world = Game_GetPhysicsWorld() != nullptr;
                                        seen->pickList = VhPick_GetWorldQuery() != nullptr;
                                        const Liquid* lava = Liquid_FindByMaterial("lava");
                                        seen->lavaDepth = lava != nullptr ? lava->depth : -1.0f;
                                    },
                                    nullptr, nullptr};
    for (int32_t run = 0; run < 2; ++run) {
        if (run > 0) NextRun();
        UseSet("frontend");
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo("Configs\\Liquid.cfg", "Liquid\n    Lava\n        Depth = 2.5\n", "Data", &error))
            << error;
        Seen seen{};
        FrontEndObserver withData = observer;
        withData.data = &seen;
        FrontEnd_SetObserver(&withData);
        RunGame();
        FrontEnd_SetObserver(nullptr);
        EXPECT_GT(seen.draws, 0) << "run " << run;
        EXPECT_TRUE(seen.interface) << "run " << run;
        EXPECT_TRUE(seen.world) << "run " << run;
        EXPECT_TRUE(seen.pickList) << "run " << run;
        EXPECT_EQ(seen.lavaDepth, 2.5f) << "run " << run;
    }
}

TEST_F(Boot, WithTheSaveScreensOnTheBootModeIsAskedFor)
{
    UseSet("frontend_memcard");
    RunGame();
    EXPECT_EQ(MemCard_IsDisabled(), 0);
    EXPECT_EQ(MemCard_GetRequestedMode(), MemCardMode_Boot);
    EXPECT_EQ(Game_GetContext()->frontEnd->initialised, 1);
}

// The demo's race as the demo set starts it: `fourthKart` is the kart the
// set's vehicle list gives the fourth place, `engines` its engine classes.
void ExpectDemoRace(const char* fourthKart = "Vehicles\\Kart01.cfg")
{
    EXPECT_EQ(Game_IsDemoArchive(), 1);
    // The demo's Escape asked for the end; the race and the game closed.
    EXPECT_EQ(Game_GetRequestedState(), GameFlow_End);
    EXPECT_EQ(Race_GetData(), nullptr);
    EXPECT_EQ(Game_GetContext(), nullptr);
    EXPECT_EQ(FrontEnd_GetRuntime(), nullptr); // gone with the context
    EXPECT_STREQ(FrontEnd_GetLevelFile(0), "Configs\\Levels\\L01_Hell_01.cfg");
    EXPECT_STREQ(FrontEnd_GetLevelFile(1), "NONE");
    EXPECT_EQ(FrontEnd_IsPlayerAi(0), 0);
    for (int32_t i = 1; i < 8; ++i) EXPECT_EQ(FrontEnd_IsPlayerAi(i), 1) << i;
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(FrontEnd_GetAiSkill(i), 2) << i; // difficulty 3
        EXPECT_EQ(FrontEnd_GetPlayerSelection(i), i);
    }
    EXPECT_STREQ(FrontEnd_GetPlayerVehicle(0), "Vehicles\\Kart01.cfg");
    EXPECT_STREQ(FrontEnd_GetPlayerVehicle(3), fourthKart);
    EXPECT_EQ(Game_GetMaxVehicles(), 6);
    EXPECT_EQ(Game_GetDifficulty(), 3);
    EXPECT_EQ(Game_GetLocalPlayerCount(), 1);
    GameMode_SetCurrent(GameMode_SingleRace);
    EXPECT_EQ(Game_GetVehicleCount(), 6);
    EXPECT_EQ(Game_GetLapCount(), 3);
    GameMode_SetCurrent(GameMode_TimeTrial);
    // Engine class 0: tuning 2 / 100 and 2 x 20, kept on setup 8.
    EXPECT_FLOAT_EQ(FrontEnd_GetAiParam3(8), 0.02f);
    EXPECT_FLOAT_EQ(FrontEnd_GetAiParam1(8), 40.0f);
}

TEST_F(Boot, TheDemoSwitchOnLooseFilesGoesStraightToARace)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    RunDemo();
    ExpectDemoRace();
}

// The demo set packed as the demo build ships it (its scenes converted,
// everything in RuvaVU.wad beside an empty Data folder).
TEST_F(Boot, TheDemoArchiveGoesStraightToARace)
{
    UseSet("demo_wad");
    ASSERT_TRUE(std::filesystem::exists("RuvaVU.wad"));
    RunDemo();
    ExpectDemoRace();
    EXPECT_EQ(Game_GetEngineCount(), 1); // read from the archive
}

// A window closed while the demo race runs leaves the race, its object
// world and the physics world up; the next run in the process starts its
// own race on fresh ones. The whole game's set adds the head-up display's
// layout records, which the next run frees (the leak checker sees any it
// drops).
TEST_F(Boot, AWindowClosedDuringARaceLeavesNothingStaleForTheNextRun)
{
    int32_t run = 0;
    for (const char* set : {"demo", "demo", "game", "game"}) {
        if (run > 0) NextRun();
        UseSet(set);
        Game_ForceDemoArchiveForTests(1);
        RunGame("@40 window close\n");
        const RaceData* race = Race_GetData();
        ASSERT_NE(race, nullptr) << "run " << run;
        EXPECT_GE(race->state, RaceState_Countdown) << "run " << run;
        EXPECT_EQ(Player_GetCount(), Game_GetVehicleCount()) << "run " << run;
        ++run;
    }
}

// The demo's race at 1/60 s a frame: the countdown starts at once, ends
// once its clock passes 4.0, and the start scene plays before the race runs.
TEST_F(Boot, TheDemoRaceRunsAtFourSeconds)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        Game_Boot();
        Game_Start(nullptr);
        ASSERT_EQ(Game_GetRequestedState(), GameFlow_Race);
        AppState* state = Game_SelectState(nullptr, 0.0f);
        ASSERT_NE(state, nullptr);
        Race_Init(state);
        ASSERT_NE(Race_GetData(), nullptr);
        constexpr float kStep = 1.0f / 60.0f;
        float clock = 0.0f;
        float countdownAt = -1.0f;
        float countdownEnd = -1.0f;
        while (Race_GetState() != RaceState_Running && clock < 10.0f) {
            ASSERT_EQ(Race_Update(state, kStep), state);
            clock += kStep;
            if (countdownAt < 0.0f && Race_GetState() == RaceState_Countdown) countdownAt = clock;
            if (countdownEnd < 0.0f && Race_GetState() == RaceState_Start) countdownEnd = clock;
        }
        EXPECT_NEAR(countdownAt, kStep, 1e-5f);
        // The countdown's frames run from the second frame; it ends on the
        // first frame past 4.0, and the race runs once the start scene (30
        // frames at 30 a second) has played.
        EXPECT_NEAR(countdownEnd - countdownAt, 4.0f + kStep, 1.5f * kStep);
        EXPECT_NEAR(clock - countdownEnd, 1.0f + kStep, 1.5f * kStep);
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
    });
}

TEST_F(Boot, ListSizeLines)
{
    UseSet(nullptr);
    std::filesystem::create_directories("Data/configs");
    std::ofstream("Data/configs/listSizes.cfg", std::ios::binary) << "meshList,0\r\n"
                                                                     "MeshList,10\r\n"
                                                                     "fontList,-5\r\n"
                                                                     "sprite3DList, 77\r\n"
                                                                     "particleList,12,extra\n"
                                                                     "frameList\n"
                                                                     "viewportList,abc\n"
                                                                     "vhtkvehicle,4";
    InGame([] {
        Game_SetListSizeDefaults();
        EXPECT_EQ(Game_ReadListSizes("configs\\listSizes.cfg"), 1);
        const struct {
            int32_t list, size;
        } expected[] = {{GameList_Mesh, 3072},        {GameList_Font, 20},
                        {GameList_Sprite3D, 77},      {GameList_Particle, 12},
                        {GameList_Frame, 15360},      {GameList_Viewport, 16},
                        {GameList_PhysicsVehicle, 4}, {GameList_MeshSharedObject, 513}};
        for (const auto& e : expected) EXPECT_EQ(Game_GetListSize(e.list), e.size) << Game_GetListName(e.list);
        Game_SetListSizeDefaults();
        EXPECT_EQ(Game_ReadListSizes("configs\\missing.cfg"), 0);
        EXPECT_EQ(Game_GetListSize(GameList_Mesh), 3072);
    });
}

TEST_F(Boot, TheEndFlowPlaysTheEndLogosAndTheExitFreesEverything)
{
    UseSet("frontend");
    InGame([] {
        Game_Boot();
        Game_Start(nullptr);
        EXPECT_NE(Game_GetContext(), nullptr);
        EXPECT_NE(Game_GetPhysicsWorld(), nullptr);
        EXPECT_NE(VhPick_GetWorldQuery(), nullptr);
        const uint32_t frames = List_GetCount(Frame_GetPool());
        EXPECT_NE(GameMode_GetName(0), nullptr);
        Game_RequestState(GameFlow_End);
        EXPECT_EQ(Game_SelectState(nullptr, 0.0f), nullptr);
        Game_RequestState(7);
        EXPECT_EQ(Game_SelectState(nullptr, 0.0f), nullptr);
        Game_ResetPhysicsWorld();
        EXPECT_NE(Game_GetPhysicsWorld(), nullptr);
        EXPECT_NE(VhPick_GetWorldQuery(), nullptr);
        Game_Shutdown(nullptr);
        EXPECT_EQ(Game_GetContext(), nullptr);
        EXPECT_EQ(GameMode_GetName(0), nullptr);
        EXPECT_EQ(Game_GetPhysicsWorld(), nullptr);
        EXPECT_EQ(VhPick_GetWorldQuery(), nullptr);
        EXPECT_EQ(List_GetCount(Frame_GetPool()), frames - GAME_SPARE_FRAMES - 2);
        EXPECT_EQ(Game_GetFrame(0), nullptr);
    });
}

TEST_F(Boot, LogoFilesPlayTheirLines)
{
    UseSet("frontend"); // has no Logos.cfg
    InGame([] { EXPECT_EQ(Game_PlayLogos("Configs\\Logos.cfg"), 0); });
    // A second run in this process needs the platform layer fresh (the
    // first run's single-instance mutex is held until the process ends).
    plat::test::Reset(plat::test::DefaultOptions());
    std::ofstream("Data/Configs/Logos.cfg", std::ios::binary)
        << "GFX\\FrontEnd\\LoadingScreen.bmp,0.5,0,0\r\n\r\nGFX\\FrontEnd\\Missing.bmp\r\n";
    InGame([] {
        const uint32_t before = plat::test::FramesPresented();
        EXPECT_EQ(Game_PlayLogos("Configs\\Logos.cfg"), 1);
        // The image of the first line is shown for half a second, frame
        // after frame (the missing one of the last line is passed over,
        // with the one black frame of its fade-out): a data name that did
        // not reach the picture would show nothing at all.
        EXPECT_GE(plat::test::FramesPresented() - before, 5u);
    });
}

} // namespace

namespace {

// The keys from the title into a single race on the first track: Return on
// the title, PLAY, SINGLE RACE (two down), 50CC, the first player joins and
// goes on, the track, past the lap choice; one every 20 frames from frame
// 20 on.
std::string KeysIntoARace()
{
    // The save screens first: no save yet; go on without one (Backspace,
    // then yes).
    const char* keys[] = {"Back",   "Left",   "Return", "Return", "Return", "Down",   "Down",  "Return",
                          "Return", "Return", "Return", "Return", "Return", "Return", "Return"};
    std::string script;
    uint32_t at = 20;
    for (const char* key : keys) {
        script += "@" + std::to_string(at) + " key down K|" + key + "\n";
        script += "@" + std::to_string(at + 1) + " key up K|" + key + "\n";
        at += 20;
    }
    return script;
}

} // namespace

// The whole game on loose files, played from the keyboard: the save
// screens passed without a save, the title, the main menu, a single race in the first engine class, the first track with
// the lap choice passed over, the Launch screen, then the race on the
// generated oval with its computer drivers. The front end stops drawing once
// the race runs; the race view shows the track, and the computer karts move
// while the human kart waits on the grid.
TEST_F(Boot, TheWholeGameLeadsFromTheTitleIntoARace)
{
    UseSet("game");
    struct Drawn {
        uint32_t frame;
        std::string text;
    };
    static std::vector<Drawn> drawn;
    drawn.clear();
    const FrontEndObserver observer{[](const FrontEndDraw& d, void*) {
                                        if (d.text != nullptr) drawn.push_back({plat::test::FramesPresented(), d.text});
                                    },
                                    nullptr, nullptr};
    FrontEnd_SetObserver(&observer);
    std::string script = KeysIntoARace();
    script += "@960 capture frame race\n@1020 capture frame later\n@1030 window close\n";
    RunGame(script.c_str());
    FrontEnd_SetObserver(nullptr);

    auto first = [](const char* text) -> int64_t {
        for (const Drawn& d : drawn)
            if (d.text == text) return d.frame;
        return -1;
    };
    // Each screen in turn.
    const char* screens[] = {"VOST KART RACING", "MAIN MENU", "CHOOSE A TRACK"};
    int64_t last = -1;
    for (const char* screen : screens) {
        const int64_t frame = first(screen);
        EXPECT_GT(frame, last) << screen;
        last = frame;
    }
    // Once the race runs, the front end draws nothing.
    ASSERT_FALSE(drawn.empty());
    EXPECT_LT(drawn.back().frame, 860u);

    // The race view: road and grass below the horizon; the computer karts
    // move while the waiting human kart's camera stands still, so the two
    // captures differ.
    const std::vector<plat::test::FrameCapture>& captures = plat::test::Captures();
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_NE(captures[0].hash, captures[1].hash);
    // The grass beside the road fills a good share of the lower half.
    int width = 0, height = 0;
    const std::vector<uint32_t>& pixels = plat::test::LastFrame(&width, &height);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height);
    int grass = 0;
    for (int y = height / 2; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            grass += g > r + 30 && g > b + 30;
        }
    }
    EXPECT_GT(grass, width * height / 20);
}

namespace {

const char* ElementText(ViPage* page, const char* name)
{
    ViElement* e = page != nullptr ? ViPage_FindElement(page, String_Hash(name, 0, 1)) : nullptr;
    const ViStateData* d = e != nullptr ? ViElement_GetStateData(e) : nullptr;
    return d != nullptr && d->text != nullptr ? d->text : "";
}

// Pixels of the last frame presented, in a rectangle of the 640 x 480
// layout, that are near white (the display's texts) or dark.
struct Shades {
    int white, dark;
};
Shades CountShades(float x, float y, float w, float h)
{
    int width = 0, height = 0;
    const std::vector<uint32_t>& pixels = plat::test::LastFrame(&width, &height);
    Shades s{0, 0};
    const float sx = static_cast<float>(width) / 640.0f, sy = static_cast<float>(height) / 480.0f;
    for (int py = static_cast<int>(y * sy); py < static_cast<int>((y + h) * sy) && py < height; ++py) {
        for (int px = static_cast<int>(x * sx); px < static_cast<int>((x + w) * sx) && px < width; ++px) {
            const uint32_t p = pixels[static_cast<size_t>(py) * width + px];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            s.white += r > 200 && g > 200 && b > 200;
            s.dark += r < 100 && g < 100 && b < 100;
        }
    }
    return s;
}

bool Logged(const char* text) { return DrawLog_FindText(text, 0) >= 0; }

// What the probes saw, checked once the run is over.
struct Seen {
    std::vector<std::string> probes;
};
Seen g_seen;

// "probe <name>" lines of the script run checks inside the running game,
// between two frames: "log" starts the draw log afresh, "hud" checks the
// race's head-up display, "paused" and "sure" the pause menu's pages.
bool Probe(const std::vector<std::string>& words, void*)
{
    if (words.size() != 1) return false;
    const std::string& name = words[0];
    g_seen.probes.push_back(name);
    if (name == "log") {
        DrawLog_Start(4096);
        return true;
    }
    if (name == "hud") {
        EXPECT_EQ(Race_GetState(), RaceState_Running);
        EXPECT_FALSE(PauseMenu_IsPaused());
        Player* p = Player_Get(0);
        if (p == nullptr || p->computer) {
            ADD_FAILURE() << "no person's kart";
            return true;
        }
        // The person's page: place, its suffix and the lap of the race's laps.
        ViInterface* pages = Hud_GetPages(p->hudPages - 1);
        if (pages == nullptr) {
            ADD_FAILURE() << "no head-up display pages";
            return true;
        }
        ViPage* page = ViFrontEnd_GetActivePage(pages);
        EXPECT_EQ(page, ViFrontEnd_FindPage(pages, String_Hash("Race1", 0, 1)));
        EXPECT_STREQ(ElementText(page, "Place"), std::to_string(p->position + 1).c_str());
        EXPECT_STREQ(ElementText(page, "Ordinal"), Hud_OrdinalSuffix(p->position + 1));
        EXPECT_STREQ(ElementText(page, "LapCount"), ("1 / " + std::to_string(Game_GetLapCount())).c_str());
        EXPECT_EQ(Game_GetLapCount(), 3);
        // ...drawn in white on their dark panels.
        const Shades place = CountShades(56, 14, 64, 40), lap = CountShades(512, 30, 110, 22);
        EXPECT_GT(place.white, 40) << "position";
        EXPECT_GT(place.dark, 200) << "position's panel";
        EXPECT_GT(lap.white, 30) << "lap";
        EXPECT_GT(lap.dark, 200) << "lap's panel";
        // The layout's direct draw of this frame: the place's medal, the lap
        // line and the lap times.
        bool medal = false;
        for (int32_t i = 0; i < DrawLog_GetCount(); ++i) {
            const DrawLogEntry* e = DrawLog_Get(i);
            medal = medal || (e->kind == DrawLog_KindSprite && e->x == 20.0f && e->y == 20.0f && e->w == 32.0f);
        }
        EXPECT_TRUE(medal);
        EXPECT_TRUE(Logged("LAP"));
        EXPECT_TRUE(Logged("1"));
        bool times = false;
        for (int32_t i = 0; i < DrawLog_GetCount(); ++i)
            times = times || std::strncmp(DrawLog_Get(i)->text, "TIME 00:", 8) == 0;
        EXPECT_TRUE(times);
        return true;
    }
    if (name == "paused" || name == "sure") {
        const PauseMenu* menu = PauseMenu_Get();
        if (menu == nullptr) {
            ADD_FAILURE() << "no pause menu";
            return true;
        }
        if (name == "paused") {
            EXPECT_EQ(menu->page, PauseMenuPage_Main);
            EXPECT_EQ(menu->item, PauseMenuItem_Continue);
            for (const char* text : {"GAME PAUSED", "CONTINUE", "RESTART RACE", "QUIT TO MAIN MENU"})
                EXPECT_TRUE(Logged(text)) << text;
            // The backdrop darkens the race and the volume sliders show.
            for (Sprite* s : {menu->backdrop, menu->sliderBackground, menu->slider})
                EXPECT_GE(DrawLog_FindSprite(s, 0), 0);
        } else {
            EXPECT_EQ(menu->page, PauseMenuPage_AreYouSure);
            EXPECT_EQ(menu->item, PauseMenuItem_Quit);
            EXPECT_TRUE(Logged("ARE YOU SURE?"));
        }
        EXPECT_TRUE(PauseMenu_IsPaused());
        DrawLog_Stop();
        return true;
    }
    return false;
}

} // namespace

// In the whole game's race the person sees the head-up display (place,
// lap of three and lap times on the layout's panels); Escape pauses the
// race, and quitting from the pause menu, once sure, leads back to the
// front end's main menu.
TEST_F(Boot, TheWholeGamesRaceShowsItsDisplayAndItsPauseMenuQuitsToTheMainMenu)
{
    UseSet("game");
    g_seen = {};
    static std::vector<std::pair<uint32_t, std::string>> drawn;
    drawn.clear();
    const FrontEndObserver observer{[](const FrontEndDraw& d, void*) {
                                        if (d.text != nullptr)
                                            drawn.emplace_back(plat::test::FramesPresented(), d.text);
                                    },
                                    nullptr, nullptr};
    FrontEnd_SetObserver(&observer);
    plat::RegisterScriptVerb("probe", Probe, nullptr);
    std::string script = KeysIntoARace();
    script += "@959 probe log\n@960 probe hud\n"
              "@980 key down K|Escape\n@981 key up K|Escape\n@999 probe log\n@1000 probe paused\n";
    // Down to the last item, QUIT, then yes.
    for (uint32_t at : {1020u, 1040u, 1060u, 1080u})
        script += "@" + std::to_string(at) + " key down K|Down\n@" + std::to_string(at + 1) + " key up K|Down\n";
    script += "@1100 key down K|Return\n@1101 key up K|Return\n@1119 probe log\n@1120 probe sure\n"
              "@1140 key down K|Up\n@1150 key down K|Return\n@1151 key up K|Return\n@1160 key up K|Up\n"
              "@1360 window close\n";
    RunGame(script.c_str());
    FrontEnd_SetObserver(nullptr);
    DrawLog_Stop();
    EXPECT_TRUE(plat::test::ScriptErrors().empty());

    const std::vector<std::string> probes = {"log", "hud", "log", "paused", "log", "sure"};
    EXPECT_EQ(g_seen.probes, probes);
    // The race ran without the front end between the launch and the quit;
    // then the main menu came back.
    for (const auto& [frame, text] : drawn) EXPECT_FALSE(frame > 860 && frame < 1150) << text << " at " << frame;
    bool menu = false;
    for (const auto& [frame, text] : drawn) menu = menu || (frame > 1150 && text == "MAIN MENU");
    EXPECT_TRUE(menu);
    EXPECT_EQ(Race_GetData(), nullptr);
}
