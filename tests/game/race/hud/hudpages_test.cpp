// The race's own display pages and each person's gauge scenes, headless
// inside a running engine over configuration compiled into a scratch data
// folder and models and scenes written by the project's own writers: the
// "General" pages of Hud.cfg chosen by the game mode, shown in place of the
// direct draw, switched to the results page, acknowledged after the wait,
// rebuilt with the next level and freed with the race (and the default path
// when Hud.cfg has no General list); the gauge scenes drawn into the
// viewport of a person without pages, through the layout's field of view,
// read back from the software device; the health and turbo gauges stepping
// toward the kart's health lost and its turbo bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/shell/camera.h"
#include "engine/shell/input.h"
#include "engine/core/list.h"
#include "engine/core/string.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"
#include "engine/interface/vi.h"
#include "engine/interface/vielement.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/vipage.h"
#include "game/common/setups.h"
#include "game/common/controller.h"
#include "game/race/hud/drawlog.h"
#include "game/race/boot/game.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/hud.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "platform/headless/testing.h"
#include "render/core/camera.h"
#include "render/world/worldobj.h"
#include "tests/engine/graphics/image_file.h"
#include "tests/game/game_fixture.h"
#include "tests/game/race/race_data.h"
#include "tools/lwogen/lwo_writer.h"
#include "tools/lwsgen/lws_writer.h"

namespace {

using racetest::Compile;

constexpr const char* kLevel = "Configs\\Levels\\Test.cfg";
constexpr const char* kNextLevel = "Configs\\Levels\\Next.cfg";

// `count` karts, the first `humans` of them people; level 0, then `next`.
void SetUpRace(int32_t count, int32_t humans, int32_t mode, const char* next = "NONE")
{
    racetest::SetUpRace(kLevel, count, humans, mode, next, true);
}

// Closes what a case opened even when an assertion leaves it early.
struct RaceScope {
    ~RaceScope()
    {
        DrawLog_Stop();
        if (Race_GetData() != nullptr) Race_Shutdown(nullptr);
        Hud_FreePageList();
        Hud_Destroy();
        Game_StopPhysics();
    }
};

// The game's pieces a race needs that the game's start would make: the
// interface library and the mode table (whose names pick the pages).
struct GameScope {
    GameScope()
    {
        Vi_Init();
        GameMode_CreateTable();
    }
    ~GameScope()
    {
        GameMode_DestroyTable();
        Vi_Shutdown();
    }
};

HudKart g_karts[PLAYER_MAX];
void ReadTestKart(const Player* p, HudKart* out) { *out = g_karts[p->index]; }

class HudPagesTest : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        UseSet(nullptr);
        std::memset(g_karts, 0, sizeof g_karts);
        Hud_SetKartReader(ReadTestKart);
    }
    void TearDown() override
    {
        Hud_SetKartReader(nullptr);
        GameMode_SetCurrent(GameMode_TimeTrial);
        GameRun::TearDown();
    }
};

// Draws `draw` on black through the main camera and returns the presented
// picture (640 x 480).
std::vector<uint32_t> Picture(const std::function<void()>& draw)
{
    GrCamera* camera = Camera_GetMain();
    const GrRGBA black{0, 0, 0, 255};
    GrCameraClear(camera, &black, grCAMERACLEARIMAGE | grCAMERACLEARZ);
    Camera_BeginUpdate(camera);
    draw();
    Camera_EndUpdate(camera);
    Camera_ShowRaster();
    int w = 0, h = 0;
    std::vector<uint32_t> frame = plat::test::LastFrame(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    return frame;
}

uint32_t At(const std::vector<uint32_t>& frame, int x, int y)
{
    return frame.at(static_cast<size_t>(y) * 640u + static_cast<size_t>(x)) & 0xFFFFFFu;
}

// ---- The race's General pages ------------------------------------------------------

// A page of one red 40 x 40 square with its top left corner at (`x`, `y`).
std::string SquarePage(const std::string& name, int x, int y)
{
    return "    " + name +
           "\n"
           "      Elements\n"
           "        Square\n"
           "          Type = ViElement_Type_Visual\n"
           "          DefaultData\n"
           "            Area = TRUE\n"
           "            Offset = " +
           std::to_string(x) + "," + std::to_string(y) +
           "\n"
           "            Size = 40,40\n"
           "            Visual = 255:0:0:255\n";
}

// The mode's page (a square about (560, 120)) and its results page, whose rows show
// the first two finishing places' names and race times.
const std::string kGeneral = "ViFrontEnd\n  Pages\n" + SquarePage("GameMode_SingleRace", 540, 100) +
                             "    GameMode_SingleRace_Results\n"
                             "      Elements\n"
                             "        Name0\n"
                             "          Type = ViElement_Type_DynamicText\n"
                             "          DefaultData\n"
                             "            Size = 200,20\n"
                             "            TextCallback = Hud_GetResultsPlayerName,0\n"
                             "        Time0\n"
                             "          Type = ViElement_Type_DynamicText\n"
                             "          DefaultData\n"
                             "            Size = 200,20\n"
                             "            TextCallback = Hud_GetResultsPlayerTime,0\n"
                             "        Time1\n"
                             "          Type = ViElement_Type_DynamicText\n"
                             "          DefaultData\n"
                             "            Size = 200,20\n"
                             "            TextCallback = Hud_GetResultsPlayerTime,1\n";

ViPage* Page(ViInterface* iface, const char* name) { return ViFrontEnd_FindPage(iface, String_Hash(name, 0, 1)); }

const char* Text(ViPage* page, const char* element)
{
    ViElement* e = page != nullptr ? ViPage_FindElement(page, String_Hash(element, 0, 1)) : nullptr;
    const ViStateData* d = e != nullptr ? ViElement_GetStateData(e) : nullptr;
    return d != nullptr && d->text != nullptr ? d->text : "";
}

// Select on the first pad slot (the keyboard), pressed this frame or
// released.
void Select(bool down)
{
    Controller_SetPad(0, Input_GetDevice(INPUT_KEYBOARD, 0));
    InputDevice* pad = Controller_GetPad(0);
    ASSERT_NE(pad, nullptr);
    const uint16_t code = Controller_GetActionButton(0, ControllerAction_Select);
    pad->previous[code] = 0.0f;
    pad->current[code] = down ? 1.0f : 0.0f;
}

TEST_F(HudPagesTest, TheGeneralPageStandsInForTheDirectDrawAndTakesTheResultsStraightToTheQuestion)
{
    const struct {
        const char* hud; // Configs\Interface\Hud.cfg
        bool general;
    } cases[] = {
        {"General\n    HudList\n        GameMode_Cup = Interface\\Cup.cfg\n"
         "        GameMode_SingleRace = Interface\\General.cfg\n",
         true},
        {"Player\n    HudList\n        GameMode_Cup = Interface\\Cup.cfg\n", false},
        // Twice with the pages: nothing of the first race is left over.
        {"General\n    HudList\n        GameMode_SingleRace = Interface\\General.cfg\n", true},
    };
    for (const auto& c : cases) {
        // The levels carry pages of their own, which the General pages take in.
        Compile(kLevel, "TrackConfig\nViFrontEnd\n  Pages\n" + SquarePage("LevelMap", 300, 300));
        Compile(kNextLevel, "TrackConfig\nViFrontEnd\n  Pages\n" + SquarePage("NextMap", 400, 300));
        Compile("Interface\\General.cfg", kGeneral);
        Compile("Interface\\Cup.cfg", "ViFrontEnd\n  Pages\n" + SquarePage("GameMode_Cup", 20, 300));
        Compile("Configs\\FrontEnd\\HudData2.cfg", "HudData\n    Separator\n        Colour = 0,0,255\n"
                                                   "        Alpha = 1\n        Width = 6\nHudData2\n");
        Compile("Configs\\Interface\\Hud.cfg", c.hud);
        InGame([&c] {
            GameScope game;
            Game_StartPhysics();
            SetUpRace(2, 2, GameMode_SingleRace, kNextLevel);
            RaceScope scope;
            const uint32_t interfaces = List_GetCount(ViGlobals_GetInterfaceList());
            Race_Init(nullptr);
            RaceData* race = Race_GetData();
            ASSERT_NE(race, nullptr);
            ViInterface* pages = race->generalPage > 0 ? Hud_GetPages(race->generalPage - 1) : nullptr;
            ASSERT_EQ(pages != nullptr, c.general) << c.hud;
            if (c.general) {
                EXPECT_NE(Page(pages, "LevelMap"), nullptr) << "the level file's pages";
                EXPECT_EQ(Page(pages, "GameMode_Cup"), nullptr) << "another mode's entry";
                EXPECT_EQ(ViFrontEnd_GetActivePage(pages), Page(pages, "GameMode_SingleRace"));
            }

            // The frame: the pages run with the frame's own time (the race
            // with at most 0.04 s).
            Race_Update(nullptr, 0.1f);
            if (c.general) {
                EXPECT_FLOAT_EQ(pages->frameTime, 0.1f);
            }

            // The picture: the mode's page in place of the direct draw (whose
            // separator is the blue bar down the middle); the kart's own
            // respawn fade over person 1's view either way.
            Truck_Get(Player_Get(1)->kart)->resetFade = 0.5f;
            DrawLog_Start(64);
            std::vector<uint32_t> frame = Picture([] { Race_Render(nullptr); });
            const int separator =
                Hud_GetData()->separator != nullptr ? DrawLog_FindSprite(Hud_GetData()->separator, 0) : -1;
            EXPECT_EQ(separator >= 0, !c.general) << c.hud;
            int fades = 0;
            for (int i = 0; i < DrawLog_GetCount(); ++i) {
                const DrawLogEntry* d = DrawLog_Get(i);
                fades += d->kind == DrawLog_KindSprite && d->y == 240.0f && d->w == 640.0f && d->h == 240.0f;
            }
            EXPECT_EQ(fades, 1) << c.hud;
            Truck_Get(Player_Get(1)->kart)->resetFade = 0.0f;
            EXPECT_EQ(At(frame, 560, 120), c.general ? 0xFF0000u : 0u) << c.hud;
            DrawLog_Stop();

            // The results: the results page with the finishing order's times,
            // acknowledged only once the wait has run out.
            g_karts[0].raceTime = 75.25f;
            g_karts[1].raceTime = 80.5f;
            std::snprintf(g_karts[0].name, sizeof g_karts[0].name, "Zip");
            // The rows go by this race's finishing places, not by the
            // standings of the points.
            Player_Get(0)->position = 0;
            Player_Get(1)->position = 1;
            FrontEnd_SetStandingsPlayer(0, 1);
            FrontEnd_SetStandingsPlayer(1, 0);
            race->phase = RacePhase_Results;
            race->resultsWait = 1.0f;
            Select(true);
            for (int frame = 0; frame < 20; ++frame) {
                Race_Update(nullptr, 0.02f);
                Race_Render(nullptr);
                ASSERT_EQ(race->phase, RacePhase_Results) << "frame " << frame << " of the wait: " << c.hud;
            }
            EXPECT_GT(race->resultsWait, 0.0f);
            for (int frame = 0; frame < 40 && race->resultsWait > 0.0f; ++frame) {
                Select(false);
                Race_Update(nullptr, 0.04f);
                Race_Render(nullptr);
                EXPECT_EQ(race->phase, RacePhase_Results) << c.hud;
            }
            EXPECT_EQ(Race_WaitResultsAcknowledged(), 0) << "select is up";
            if (c.general) {
                ViPage* results = Page(pages, "GameMode_SingleRace_Results");
                ASSERT_NE(results, nullptr);
                EXPECT_EQ(ViFrontEnd_GetActivePage(pages), results) << "after the page's fade";
                EXPECT_STREQ(Text(results, "Name0"), "Zip");
                EXPECT_STREQ(Text(results, "Time0"), "1:15.25");
                EXPECT_STREQ(Text(results, "Time1"), "1:20.50");
            }
            Select(true);
            EXPECT_EQ(Race_WaitResultsAcknowledged(), 1);
            Race_Render(nullptr);
            EXPECT_EQ(race->phase, c.general ? RacePhase_Decision : RacePhase_Standings)
                << "the standings only without the page: " << c.hud;
            Select(false);

            // The next level rebuilds the pages with its own; the race's end
            // frees them.
            const uint32_t racing = List_GetCount(ViGlobals_GetInterfaceList());
            Race_ChangeLevel();
            ASSERT_EQ(Race_GetLevelSlot(), 1);
            EXPECT_EQ(List_GetCount(ViGlobals_GetInterfaceList()), racing) << "the pages replaced, not added";
            pages = race->generalPage > 0 ? Hud_GetPages(race->generalPage - 1) : nullptr;
            ASSERT_EQ(pages != nullptr, c.general);
            const int32_t slot = race->generalPage - 1;
            if (c.general) {
                EXPECT_NE(Page(pages, "NextMap"), nullptr);
                EXPECT_EQ(Page(pages, "LevelMap"), nullptr);
                EXPECT_EQ(ViFrontEnd_GetActivePage(pages), Page(pages, "GameMode_SingleRace"));
            }
            Race_Shutdown(nullptr);
            if (c.general) {
                EXPECT_EQ(Hud_GetPages(slot), nullptr);
            }
            EXPECT_EQ(List_GetCount(ViGlobals_GetInterfaceList()), interfaces) << "every page list went with the race";
        });
        NextRun();
        UseSet(nullptr);
    }
}

// ---- Gauge scenes --------------------------------------------------------------------

// "Data\Hud\<name>.lwo": a flat quad of `colour`, 1 each way around
// (0, 0, 5), facing a camera at the origin looking down +z; and
// "Data\Hud\<name>.lws", a one-second scene holding it still (objects are
// named from the scene's folder).
void PutGauge(const std::string& name, lwo::Vec3 colour)
{
    std::filesystem::create_directories("Data/Hud");
    lwo::Object o;
    lwo::Surface s;
    s.name = "Paint";
    s.colour = colour;
    o.surfaces = {s};
    lwo::Layer layer;
    layer.points = {{-1, -1, 5}, {-1, 1, 5}, {1, 1, 5}, {1, -1, 5}};
    layer.polygons = {{{0, 1, 2, 3}, 0}};
    o.layers.push_back(layer);
    racetest::PutObject("Hud/" + name, o);

    lws::Scene scene;
    scene.lastFrame = 30;
    lws::Item item;
    item.kind = lws::Item::Object;
    item.objectFile = name + ".lwo";
    lws::Key k0, k1;
    k1.time = 1.0f;
    item.keys = {k0, k1};
    scene.items = {item};
    const std::string text = scene.Build();
    ASSERT_FALSE(text.empty());
    std::ofstream("Data/Hud/" + name + ".lws", std::ios::binary) << text;
}

// Green: person 0's speedometer through the layout's field of view 0.5;
// blue: person 1's, whose layout gives none. A quad 1 high at depth 5 spans
// 0.2 / tan(fov) of the viewport's height each way from its middle.
constexpr const char* kGaugeLayouts = "HudData\n"
                                      "    Speedo\n"
                                      "        SpeedoLws = Hud\\Green\n"
                                      "    Other\n"
                                      "        FOV = 0.5\n"
                                      "HudData2\n"
                                      "    Speedo\n"
                                      "        SpeedoLws = Hud\\Blue\n";

TEST_F(HudPagesTest, GaugeScenesDrawIntoTheViewportOfEachPersonWithoutPages)
{
    Compile(kLevel, "TrackConfig\n");
    Compile("Configs\\FrontEnd\\HudData2.cfg", kGaugeLayouts);
    Compile("Configs\\FrontEnd\\HudData.cfg", kGaugeLayouts);
    Compile("Interface\\Mine.cfg", "ViFrontEnd\n  Pages\n" + SquarePage("Mine", 100, 20));
    Compile("Configs\\Interface\\Hud.cfg", "Player\n    HudList\n        GameMode_Cup = Interface\\Mine.cfg\n");
    InGame([] {
        PutGauge("Green", {0, 1, 0});
        PutGauge("Blue", {0, 0, 1});
        GameScope game;
        {
            Game_StartPhysics();
            // Two people, two rows of 640 x 240; neither has pages in single
            // races. Field of view 0.5: 0.2 / tan 0.5 x 120 = 88 pixels each
            // way; the viewport's 0.6 (two people): 70.
            SetUpRace(3, 2, GameMode_SingleRace);
            RaceScope scope;
            Race_Init(nullptr);
            ASSERT_EQ(Player_Get(0)->hudPages, 0);
            ASSERT_EQ(Player_Get(1)->hudPages, 0);
            ASSERT_NE(Hud_GetLayout(1), nullptr);
            ASSERT_NE(Hud_GetLayout(0)->speedo.scene, nullptr);
            ASSERT_NE(Hud_GetLayout(1)->speedo.scene, nullptr);
            const std::vector<uint32_t> frame = Picture([] { Player_RenderViewports(Race_GetData()->levelRoot); });
            const struct {
                int x, y;
                uint32_t colour;
                const char* what;
            } pixels[] = {
                {320, 120, 0x00FF00, "person 0's gauge in the middle of the upper row"},
                {320, 120 - 80, 0x00FF00, "seen through the layout's field of view"},
                {320, 120 - 95, 0, "above person 0's gauge"},
                {320, 360, 0x0000FF, "person 1's gauge in the middle of the lower row"},
                {320, 360 - 60, 0x0000FF, "seen through the viewport's field of view"},
                {320, 360 - 80, 0, "above person 1's gauge"},
                {40, 120, 0, "beside person 0's gauge"},
            };
            for (const auto& p : pixels) EXPECT_EQ(At(frame, p.x, p.y), p.colour) << p.what;
            EXPECT_FLOAT_EQ(Player_Get(1)->subCamera->fov, 0.6f) << "a layout without a field of view keeps the view's";
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(GpCameraGetWorld(Player_Get(i)->subCamera->camera), Camera_GetWorld())
                    << "the view is back in the world after its gauges";

            // The batcher's quads belong to the views: one queued beside the
            // gauge is not drawn by the gauge render, which leaves the flush
            // on for the next render.
            WriteTestImage("Beside.bmp", 2, 2, [](int, int) { return 0xFFFF0000u; });
            Sprite3d* red = Sprite3d_LoadSprite("Beside", nullptr, 7);
            ASSERT_NE(red, nullptr);
            PrimBatch_Reset();
            const GrV3d beside{1.5f, 0.0f, 5.0f};
            ASSERT_NE(PrimBatch_AddQuad(nullptr, red, &beside, GrRGBA{255, 255, 255, 255}, 0.0f, GrV2d{1.0f, 1.0f}, 0),
                      nullptr);
            const auto redPixels = [](const std::vector<uint32_t>& picture) {
                int n = 0;
                for (uint32_t pixel : picture) n += (pixel & 0xFFFFFFu) == 0xFF0000u;
                return n;
            };
            const std::vector<uint32_t> gauges = Picture([] {
                Camera_MainBeginEnd(0);
                Hud_RenderPlayerGauges(0);
                Camera_MainBeginEnd(1);
            });
            EXPECT_EQ(At(gauges, 320, 120), 0x00FF00u);
            EXPECT_EQ(redPixels(gauges), 0) << "the gauge render flushed the batcher";
            const std::vector<uint32_t> next =
                Picture([] { Camera_RenderSceneNested(Player_Get(0)->subCamera, nullptr, Hud_GetData()->frame); });
            EXPECT_GT(redPixels(next), 0) << "the flush stayed off";
            PrimBatch_Reset();
            Sprite3d_Release(&red);

            // The restart puts the speedometers back to their start.
            Lws_SetTime(Hud_GetLayout(0)->speedo.scene, 0.5f);
            Race_Restart();
            EXPECT_FLOAT_EQ(Lws_GetTime(Hud_GetLayout(0)->speedo.scene), 0.0f);

            // Once the results are up the direct draw takes the gauges down.
            Race_GetData()->phase = RacePhase_Results;
            Hud_Draw();
            const std::vector<uint32_t> after = Picture([] { Player_RenderViewports(Race_GetData()->levelRoot); });
            EXPECT_EQ(At(after, 320, 120), 0u);
            EXPECT_EQ(At(after, 320, 360), 0u);
        }
        {
            // One person with pages in cups: the pages, not the gauges; nothing
            // once the kart has finished.
            Game_StartPhysics();
            SetUpRace(2, 1, GameMode_Cup);
            RaceScope scope;
            Race_Init(nullptr);
            Player* p = Player_Get(0);
            ASSERT_GT(p->hudPages, 0);
            Hud_SetPage(p->hudPages - 1, "Mine");
            Hud_UpdatePages(p->hudPages - 1, 0.1f);
            const std::vector<uint32_t> racing = Picture([] { Player_RenderViewports(Race_GetData()->levelRoot); });
            EXPECT_EQ(At(racing, 120, 40), 0xFF0000u) << "the person's page";
            EXPECT_EQ(At(racing, 320, 240), 0u) << "no gauge under pages";
            Truck_Get(p->kart)->kind = TruckKind_Finished;
            const std::vector<uint32_t> finished = Picture([] { Player_RenderViewports(Race_GetData()->levelRoot); });
            EXPECT_EQ(At(finished, 120, 40), 0u);
            EXPECT_EQ(At(finished, 320, 240), 0u);
        }
    });
}

// The health and turbo gauges of a person without pages: each scene's time
// steps at the frame time toward its target, the health lost in whole
// tenths (none until a tenth is gone) and the turbo bar's charge, both as
// shares of the scene's second.
constexpr const char* kHealthTurboLayout = "HudData\n"
                                           "    Damage\n"
                                           "        DamageLws = Hud\\Red\n"
                                           "    Nitro\n"
                                           "        NitroLws = Hud\\Cyan\n";

TEST_F(HudPagesTest, HealthAndTurboGaugesStepTowardTheHealthLostAndTheTurboBar)
{
    Compile(kLevel, "TrackConfig\n");
    Compile("Configs\\FrontEnd\\HudData.cfg", kHealthTurboLayout);
    InGame([] {
        PutGauge("Red", {1, 0, 0});
        PutGauge("Cyan", {0, 1, 1});
        // The race's own kart reader: the kart's health, the person's bar.
        Hud_SetKartReader(nullptr);
        GameScope game;
        Game_StartPhysics();
        SetUpRace(2, 1, GameMode_SingleRace);
        // The game's rules as they stand without a rules file: damage and
        // the turbo in use.
        Game_LoadGameData();
        Game_SetMaxVehicles(PLAYER_MAX);
        Game_SetVehicleCount(2);
        ASSERT_EQ(Game_GetUseDamage(), 1);
        ASSERT_EQ(Game_GetUseNitro(), 1);
        RaceScope scope;
        Race_Init(nullptr);
        Player* p = Player_Get(0);
        ASSERT_EQ(p->hudPages, 0);
        HudPlayerLayout* r = Hud_GetLayout(0);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->damage.scene, nullptr);
        ASSERT_NE(r->nitro.scene, nullptr);
        ASSERT_FLOAT_EQ(Lws_GetLength(r->damage.scene), 1.0f);
        TruckRecord* kart = Truck_Get(p->kart);
        ASSERT_NE(kart, nullptr);
        const float frameTime = Game_GetFrameTime();
        Game_SetFrameTime(0.05f);
        const struct {
            float health, turbo;
            float damage, nitro; // the scenes' times once settled
            const char* what;
        } cases[] = {
            {100.0f, 1.0f, 0.0f, 1.0f, "whole, the turbo bar full"},
            {95.0f, 1.0f, 0.0f, 1.0f, "under a tenth lost shows none"},
            {89.9f, 0.5f, 0.1f, 0.5f, "a tenth lost; half the turbo bar"},
            {55.0f, 0.0f, 0.4f, 0.0f, "four whole tenths lost; the turbo burnt"},
            {100.0f, 0.2f, 0.0f, 0.2f, "mended; a fifth of the turbo bar"},
            {0.0f, 1.5f, 1.0f, 1.0f, "wrecked; a bar over full counts full"},
            {-20.0f, -1.0f, 1.0f, 0.0f, "below nothing: the gauges stop at their ends"},
        };
        for (const auto& c : cases) {
            kart->health = c.health;
            p->boostMeter = c.turbo;
            HudKart shown{};
            Hud_ReadKart(p, &shown);
            ASSERT_FLOAT_EQ(shown.health, c.health) << c.what;
            // One frame moves each gauge by the frame time toward its target.
            const float damageWas = Lws_GetTime(r->damage.scene);
            const float nitroWas = Lws_GetTime(r->nitro.scene);
            Hud_Draw();
            const auto oneStep = [](float was, float target) {
                return was < target ? std::min(was + 0.05f, target) : std::max(was - 0.05f, target);
            };
            EXPECT_NEAR(Lws_GetTime(r->damage.scene), oneStep(damageWas, c.damage), 1e-4f) << c.what;
            EXPECT_NEAR(Lws_GetTime(r->nitro.scene), oneStep(nitroWas, c.nitro), 1e-4f) << c.what;
            for (int i = 0; i < 25; ++i) Hud_Draw();
            EXPECT_NEAR(Lws_GetTime(r->damage.scene), c.damage, 1e-4f) << c.what;
            EXPECT_NEAR(Lws_GetTime(r->nitro.scene), c.nitro, 1e-4f) << c.what;
        }
        Game_SetFrameTime(frameTime);
    });
}

} // namespace
