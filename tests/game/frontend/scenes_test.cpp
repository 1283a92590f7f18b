// The front end's 3D parts on scenes and animation sets written by the
// tests: the podium's intro and master scenes with the characters on their
// places, the sound sliders posed by the volumes, the controller model
// turned towards the focused button, the player panels standing at their
// characters and the turntable of vehicles turned towards the choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/cache.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/mesh.h"
#include "render/plugin/skin.h"
#include "render/world/atomic.h"
#include "game/frontend/handlers.h"
#include "game/frontend/screentable.h"
#include "game/common/setups.h"
#include "game/common/gamedata.h"
#include "tests/game/frontend/frontend_fixture.h"
#include "tools/atfgen/atf_writer.h"
#include "tools/lwsgen/lws_writer.h"

namespace {

using namespace fetest;

class FrontEndScenes : public FrontEndTest {};

// Writes a data file under the working folder's "Data" folder.
void PutData(std::string name, const std::string& bytes)
{
    for (char& c : name)
        if (c == '\\') c = '/';
    const std::filesystem::path path = std::filesystem::path("Data") / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

lws::Item Null(const std::string& name, float x, float y, float z, int parent = -1)
{
    lws::Item item;
    item.kind = lws::Item::Null;
    item.name = name;
    item.parent = parent;
    lws::Key key;
    key.position[0] = x, key.position[1] = y, key.position[2] = z;
    item.keys = {key};
    return item;
}

// A null moving from `from` to `to` over the scene's one second.
lws::Item Mover(const std::string& name, const float from[3], const float to[3])
{
    lws::Item item = Null(name, from[0], from[1], from[2]);
    lws::Key end;
    end.time = 1.0f;
    for (int k = 0; k < 3; ++k) end.position[k] = to[k];
    item.keys.push_back(end);
    return item;
}

lws::Item Camera(float x, float y, float z)
{
    lws::Item item = Null("Camera", x, y, z);
    item.kind = lws::Item::Camera;
    return item;
}

void PutScene(const std::string& name, std::vector<lws::Item> items, int lastFrame = 30)
{
    lws::Scene scene;
    scene.lastFrame = lastFrame;
    scene.items = std::move(items);
    const std::string text = scene.Build();
    ASSERT_FALSE(text.empty()) << name;
    PutData(name, text);
}

// An animation set of one animation playing `scene` (in the folder "anim").
void PutScreenAnim(const std::string& name, const std::string& scene)
{
    atf::Set set;
    atf::Animation a;
    a.scene = scene;
    a.name = "Pose";
    set.animations = {a};
    const std::vector<uint8_t> bytes = set.Build();
    char path[CACHE_PATH_SIZE];
    Cache_GetPath(path, ("anim\\" + name).c_str(), 0, "atf");
    PutData(path, std::string(bytes.begin(), bytes.end()));
}

GrV3d WorldOf(Frame* frame)
{
    GrV3d p = {};
    Frame_GetWorldPosition(frame, &p);
    return p;
}

// The frame a scene makes for its first item called `name`: the name and
// its number, anything but letters and digits read as '_'.
std::string FrameNameOf(const char* name)
{
    std::string out = std::string(name) + "_00";
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}

Frame* Named(const char* name)
{
    return Frame_FindByName(static_cast<Frame*>(Game_GetContext()->rootFrame), FrameNameOf(name).c_str());
}

// A frame of screen animation i of a screen.
Frame* InAnim(int32_t screen, int32_t i, const char* name)
{
    return Frame_FindByName(FrontEnd_GetScreenAnimFrame(&FrontEndTest::Screen(screen), i), FrameNameOf(name).c_str());
}

void ExpectAt(Frame* frame, float x, float y, float z, float tolerance = 1e-3f)
{
    ASSERT_NE(frame, nullptr);
    const GrV3d p = WorldOf(frame);
    EXPECT_NEAR(p.x, x, tolerance);
    EXPECT_NEAR(p.y, y, tolerance);
    EXPECT_NEAR(p.z, z, tolerance);
}

TEST_F(FrontEndScenes, PodiumPlaysItsIntroThenShowsTheCharactersOnTheirPlaces)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_Main\n    Item0\n        Pos = 320,200\n"
                                              "FrontEnd_Podium\n    Item0\n        Pos = 320,200\n");
    Config("Configs\\Podium.cfg", "Podium\n"
                                  "    MasterScene = Podium\\Master.lws\n"
                                  "    PodiumIntroScene = Podium\\Intro.lws\n"
                                  "    Character1st3 = Podium\\Char3.lws\n"
                                  "    Character2nd1 = Podium\\Char1.lws\n"
                                  "    Character3rd2 = Podium\\Char2.lws\n");
    PutScene("Podium\\Master.lws", {Null("1st_NULL", 0, 1, 5), Null("2nd_NULL", -2, 0.5f, 5),
                                    Null("3rd_NULL", 2, 0.25f, 5), Camera(0, 2, -6)});
    PutScene("Podium\\Intro.lws", {Camera(10, 3, 0)}, 30); // one second
    for (int n = 1; n <= 3; ++n)
        PutScene("Podium\\Char" + std::to_string(n) + ".lws", {Null("Char" + std::to_string(n), 0, 1, 0)});
    InFrontEnd([] {
        GameContext* c = Game_GetContext();
        FrontEnd_SetPodiumPlayer(0, 2);
        FrontEnd_SetPodiumPlayer(1, 0);
        FrontEnd_SetPodiumPlayer(2, 1);
        FrontEnd_SetShowPodium(1);
        FrontEnd_PodiumUnload(nullptr);
        FrontEnd_PodiumLoad(nullptr);
        FrontEnd_SetScreen(FrontEnd_Podium, 0, 0);
        Step(0.1f);
        Step(0.1f);
        ASSERT_EQ(Rt().current, FrontEnd_Podium);
        // The intro plays: the camera is the intro's; the master scene waits.
        ExpectAt(static_cast<Frame*>(c->frame), 10, 3, 0);
        EXPECT_EQ(Named("1st_NULL"), nullptr);
        Wait(24, 0.05f); // the front end's steps are at most 0.05 s
        // The intro's second is over: the master scene with the winners on
        // their places, seen through its camera.
        ExpectAt(static_cast<Frame*>(c->frame), 0, 2, -6);
        ExpectAt(Named("Char3"), 0, 2, 5);
        ExpectAt(Named("Char1"), -2, 1.5f, 5);
        ExpectAt(Named("Char2"), 2, 1.25f, 5);
        Render();
        // Select goes to the main menu, the podium's scenes off the scene root.
        Step(0.05f, {kReturn});
        Wait(20, 0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        EXPECT_EQ(Named("1st_NULL"), nullptr);
    });
}

// The whole game's podium: after the intro's swoop the three places stand
// on their steps (the winner's the highest), a driver stands on each, the
// drivers move (their scenes loop a jump and a wave) and the screen says
// who they are. Each driver is one skinned figure: its model carries a
// skin of its skeleton's bones, and its waving arm's bone turns.
TEST_F(FrontEndScenes, TheGamesPodiumStandsMovingDriversOnItsSteps)
{
    UseSet("game");
    InFrontEnd([] {
        FrontEnd_SetPodiumPlayer(0, 2);
        FrontEnd_SetPodiumPlayer(1, 0);
        FrontEnd_SetPodiumPlayer(2, 1);
        FrontEnd_SetShowPodium(1);
        FrontEnd_PodiumUnload(nullptr);
        FrontEnd_PodiumLoad(nullptr);
        FrontEnd_SetScreen(FrontEnd_Podium, 0, 0);
        Wait(80, 0.05f); // past the three seconds of the intro
        ASSERT_EQ(Rt().current, FrontEnd_Podium);
        const GrV3d first = WorldOf(Named("1st_NULL")), second = WorldOf(Named("2nd_NULL")),
                    third = WorldOf(Named("3rd_NULL"));
        EXPECT_GT(first.y, second.y);
        EXPECT_GT(second.y, third.y);
        EXPECT_GT(third.y, 0.0f);
        Frame* head = Named("Head");
        ASSERT_NE(head, nullptr);
        EXPECT_GT(WorldOf(head).y, third.y + 0.5f) << "a head above its step";
        // Over a second and a half (longer than any driver's jump) the head
        // rises and falls.
        float low = WorldOf(head).y, high = low;
        for (int i = 0; i < 30; ++i) {
            Wait(1, 0.05f);
            low = std::min(low, WorldOf(head).y);
            high = std::max(high, WorldOf(head).y);
        }
        EXPECT_GT(high - low, 0.1f) << "the driver jumps";
        // The winner, driver 3, is the figure in green (an object item's
        // frame is named by its file).
        Frame* figure = Named("CharGreen");
        ASSERT_NE(figure, nullptr);
        Mesh* mesh = Frame_GetObject(figure);
        ASSERT_NE(mesh, nullptr);
        ASSERT_NE(mesh->model, nullptr);
        EXPECT_NE(mesh->perVertex, nullptr) << "the figure's bone weights";
        EXPECT_NE(GpSkinGeometryGetSkin(GpAtomicGetGeometry(mesh->model->atomic)), nullptr) << "the figure's skin";
        Frame* arm = Named("ArmR");
        ASSERT_NE(arm, nullptr);
        float lowest = 1.0f, highest = -1.0f;
        for (int i = 0; i < 30; ++i) {
            Wait(1, 0.05f);
            GrV3d along{}, up{};
            Frame_GetWorldAxes(arm, &along, &up);
            lowest = std::min(lowest, up.y);
            highest = std::max(highest, up.y);
        }
        EXPECT_GT(highest - lowest, 0.5f) << "the arm waves";
        Render();
        EXPECT_EQ(TextsDrawn("THE WINNERS").size(), 1u);
    });
}

TEST_F(FrontEndScenes, PodiumIntroIsSkippedBySelect)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_Main\n    Item0\n        Pos = 320,200\n"
                                              "FrontEnd_Podium\n    Item0\n        Pos = 320,200\n");
    Config("Configs\\Podium.cfg", "Podium\n"
                                  "    MasterScene = Podium\\Master.lws\n"
                                  "    PodiumIntroScene = Podium\\Intro.lws\n");
    PutScene("Podium\\Master.lws", {Null("1st_NULL", 0, 1, 5), Camera(0, 2, -6)});
    PutScene("Podium\\Intro.lws", {Camera(10, 3, 0)}, 300); // ten seconds
    InFrontEnd([] {
        FrontEnd_SetShowPodium(1);
        FrontEnd_PodiumUnload(nullptr);
        FrontEnd_PodiumLoad(nullptr);
        FrontEnd_SetScreen(FrontEnd_Podium, 0, 0);
        Wait(3, 0.1f);
        EXPECT_EQ(Named("1st_NULL"), nullptr);
        Step(0.1f, {kReturn});
        Step(0.1f);
        // The master scene shows; the podium stays until the next select.
        EXPECT_EQ(Rt().current, FrontEnd_Podium);
        ExpectAt(Named("1st_NULL"), 0, 1, 5);
        ExpectAt(static_cast<Frame*>(Game_GetContext()->frame), 0, 2, -6);
    });
}

TEST_F(FrontEndScenes, SoundSlidersFollowTheVolumes)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_Main\n    Item0\n        Pos = 320,200\n"
                                              "        Link = FrontEnd_SoundOptions\n"
                                              "FrontEnd_SoundOptions\n"
                                              "    ScreenAnim0 = Music\n"
                                              "    ScreenAnim0Pos = 0,0,10\n"
                                              "    ScreenAnim1 = Effects\n"
                                              "    ScreenAnim1Pos = 0,-1,10\n"
                                              "    Item0\n        Pos = 320,200\n"
                                              "    Item1\n        Pos = 320,240\n"
                                              "    Item2\n        Pos = 320,280\n");
    const float from[3] = {0, 0, 0}, to[3] = {8, 0, 0};
    PutScene("anim\\MusicSlider.lws", {Mover("&T_Music_slider", from, to)});
    PutScene("anim\\FxSlider.lws", {Mover("&T_FX_slider", from, to)});
    PutScreenAnim("Music", "MusicSlider.lws");
    PutScreenAnim("Effects", "FxSlider.lws");
    InFrontEnd([] {
        ASSERT_NE(FrontEnd_GetScreenAnim(&Screen(FrontEnd_SoundOptions), 0), nullptr);
        ASSERT_NE(FrontEnd_GetScreenAnim(&Screen(FrontEnd_SoundOptions), 1), nullptr);
        Game_GetContext()->musicVolume = 0.5f;
        Game_GetContext()->effectsVolume = 0.25f;
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        Step(0.05f, {kReturn});
        Step(0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_SoundOptions);
        Step(0.05f);
        // Each slider stands at its volume's share of its track.
        Frame* music = InAnim(FrontEnd_SoundOptions, 0, "&T_Music_slider");
        ExpectAt(music, 4, 0, 10);
        ExpectAt(InAnim(FrontEnd_SoundOptions, 1, "&T_FX_slider"), 2, -1, 10);
        // The sliders stand for the volumes: no row of blocks is drawn in
        // their place.
        Render();
        EXPECT_TRUE(SpritesDrawn(Rt().fade).empty());
        // One step right on the music line moves its slider by a sixteenth.
        Step(0.05f, {kRight});
        Step(0.05f);
        EXPECT_EQ(Game_GetContext()->musicVolume, 0.5625f);
        ExpectAt(music, 4.5f, 0, 10);
        // The screen's sliders hang under a frame of the screen's own while
        // it shows, and under nothing after.
        Frame* slider = FrontEnd_GetScreenAnimFrame(&Screen(FrontEnd_SoundOptions), 0);
        ASSERT_NE(Frame_GetParent(slider), nullptr);
        Step(0.05f, {kBackspace});
        Wait(20, 0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        EXPECT_EQ(Frame_GetParent(slider), nullptr);
    });
}

// A run that ends while the sound or controller options show (the engine
// closed under them) leaves no handle the next run's screens would free.
TEST_F(FrontEndScenes, ScreensLeftOpenByAnEndedRunOpenAgainInTheNext)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_SoundOptions\n"
                                              "    ScreenAnim0 = Music\n"
                                              "    Item0\n        Pos = 320,200\n"
                                              "FrontEnd_ControllerOptions\n"
                                              "    ScreenAnim0 = Pad\n"
                                              "    Item0\n        Pos = 100,200\n        ReturnValue = 1\n");
    const float from[3] = {0, 0, 0}, to[3] = {8, 0, 0};
    PutScene("anim\\MusicSlider.lws", {Mover("&T_Music_slider", from, to)});
    PutScene("anim\\PadModel.lws", {Null("Item1", 2, 0, 0)});
    PutScreenAnim("Music", "MusicSlider.lws");
    PutScreenAnim("Pad", "PadModel.lws");
    for (const int32_t screen : {FrontEnd_SoundOptions, FrontEnd_ControllerOptions}) {
        static int32_t shown;
        shown = screen;
        for (int run = 0; run < 2; ++run) {
            plat::test::Reset(plat::test::DefaultOptions()); // a fresh process's platform
            // The front end's own shutdown never runs the screen's exit.
            InFrontEnd([] {
                FrontEnd_SetScreen(shown, 0, 0);
                Wait(5, 0.05f);
                ASSERT_EQ(Rt().current, shown);
                Render();
            });
        }
    }
}

TEST_F(FrontEndScenes, ControllerModelTurnsItsFocusedButtonToTheCamera)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_Main\n    Item0\n        Pos = 320,200\n"
                                              "FrontEnd_ControllerOptions\n"
                                              "    ScreenAnim0 = Pad\n"
                                              "    ScreenAnim0Pos = 0,0,10\n"
                                              "    Item0\n        Pos = 100,200\n        ReturnValue = 1\n"
                                              "    Item1\n        Pos = 100,240\n        ReturnValue = 2\n");
    // Button 1 on the model's right, button 2 on its far side.
    PutScene("anim\\PadModel.lws", {Null("Item1", 2, 0, 0), Null("Item2", 0, 0.5f, 2)});
    PutScreenAnim("Pad", "PadModel.lws");
    InFrontEnd([] {
        GameContext* c = Game_GetContext();
        FrontEnd_SetScreen(FrontEnd_ControllerOptions, 0, 0);
        Wait(60, 0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_ControllerOptions);
        const GrV3d eye = WorldOf(static_cast<Frame*>(c->frame));
        // The focused button faces the camera: on the line from the model's
        // centre towards the eye, two units out.
        auto facing = [&](const char* button, float height) {
            const GrV3d b = WorldOf(InAnim(FrontEnd_ControllerOptions, 0, button));
            const float dx = eye.x - 0.0f, dz = eye.z - 10.0f;
            const float length = std::sqrt(dx * dx + dz * dz);
            EXPECT_NEAR(b.x, 2.0f * dx / length, 0.02f) << button;
            EXPECT_NEAR(b.z, 10.0f + 2.0f * dz / length, 0.02f) << button;
            EXPECT_NEAR(b.y, height, 1e-3f) << button;
        };
        facing("Item1", 0.0f);
        Render();
        Step(0.05f, {kDown});
        Wait(60, 0.05f);
        facing("Item2", 0.5f);
        // Leaving takes the model off its frame.
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Wait(20, 0.05f);
        EXPECT_EQ(Frame_GetParent(FrontEnd_GetScreenAnimFrame(&Screen(FrontEnd_ControllerOptions), 0)), nullptr);
    });
}

// `count` karts of the first class, "KART 0" on, each shown in the front
// end by a scene of one null "Body<n>", and the arena whose camera looks at
// the front of the turntable's ring.
void PutTurntableKarts(int count)
{
    std::string vehicles = "Class1\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        vehicles += "    Vehicle" + n + " = Kart" + n + "\n";
        FrontEndTest::Config(("Vehicles\\Config\\50cc\\Kart" + n).c_str(),
                             "VhRaycastVehicle\n    General\n        Name = KART " + n +
                                 "\n        FrontEndLws = Karts\\Kart" + n + ".lws\n");
        PutScene("Karts\\Kart" + n + ".lws", {Null("Body" + n, 0, 0.5f, 0)});
    }
    FrontEndTest::Config("Configs\\Vehicles.cfg", vehicles);
    PutScene("Landscape\\L04_HellArena\\Daylight_Arena.lws", {Camera(0, 3, -12)});
}

TEST_F(FrontEndScenes, TurntableShowsEveryVehicleAndTurnsToTheChoice)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_Main\n    Item0\n        Pos = 320,200\n"
                                              "FrontEnd_PlayerSelect3D_2\n    Item0\n        Pos = 320,200\n");
    PutTurntableKarts(4);
    InFrontEnd([] {
        ASSERT_EQ(Game_GetVehicleListCount(), 4);
        Frame* view = static_cast<Frame*>(Game_GetContext()->frame);
        const GrV3d before = {1, 2, 3};
        Frame_SetPosition(view, &before);
        FrontEnd_SetScreen(FrontEnd_PlayerSelect3D_2, 0, 0);
        Step(0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_PlayerSelect3D_2);
        // The first frame says it is loading; the scenes come after it.
        Render();
        EXPECT_EQ(TextsDrawn("LOADING...").size(), 1u);
        EXPECT_EQ(Named("Body0"), nullptr);
        Wait(40, 0.05f);
        // Four vehicles on the ring, four units out; the choice (character
        // 0) turned to the front, half a turn round.
        for (int i = 0; i < 4; ++i) {
            const GrV3d p = WorldOf(Named(("Body" + std::to_string(i)).c_str()));
            EXPECT_NEAR(std::sqrt(p.x * p.x + p.z * p.z), 4.0f, 1e-3f) << i;
            EXPECT_NEAR(p.y, 0.5f, 1e-3f) << i;
        }
        ExpectAt(Named("Body0"), 0, 0.5f, -4, 0.01f);
        // The view follows the arena's camera while the ring shows.
        ExpectAt(view, 0, 3, -12);
        Render();
        EXPECT_EQ(TextsDrawn("LOADING...").size(), 0u);
        EXPECT_EQ(TextsDrawn("KART 2").size(), 1u);
        // The choice moves right: the ring turns the next free vehicle round.
        Step(0.05f, {kRight});
        Wait(60, 0.05f);
        int32_t pad = -1;
        const int32_t chosen = FrontEnd_GetPanelCharacter(0, &pad, nullptr);
        ASSERT_EQ(chosen, 1);
        ExpectAt(Named("Body1"), 0, 0.5f, -4, 0.01f);
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Wait(20, 0.05f);
        EXPECT_EQ(Named("Body1"), nullptr);
        // Leaving puts the view back where it was.
        ExpectAt(view, 1, 2, 3);
    });
}

// Whether the render walk reaches a frame: no frame from it up to the root
// skips its subtree.
bool ShownInWalk(const Frame* frame)
{
    for (; frame != nullptr; frame = Frame_GetParent(const_cast<Frame*>(frame)))
        if (frame->flags & kFrameFlagSubtreeHidden) return false;
    return true;
}

TEST_F(FrontEndScenes, SingleTurntableSaysLoadingThenShowsOnlyTheChoice)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_Main\n    Item0\n        Pos = 320,200\n"
                                              "FrontEnd_PlayerSelect3D\n    Item0\n        Pos = 320,200\n");
    PutTurntableKarts(3);
    InFrontEnd([] {
        FrontEnd_SetScreen(FrontEnd_PlayerSelect3D, 0, 0);
        Step(0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_PlayerSelect3D);
        // The first frame says it is loading; the scenes come after it.
        Render();
        EXPECT_EQ(TextsDrawn("LOADING...").size(), 1u);
        EXPECT_EQ(TextsDrawn("PLEASE WAIT").size(), 1u);
        EXPECT_EQ(Named("Body0"), nullptr);
        Wait(10, 0.05f);
        Render();
        EXPECT_EQ(TextsDrawn("LOADING...").size(), 0u);
        // One vehicle at a time at the front of the stage: the choice is
        // drawn, the others (standing on the same spot) are not.
        for (const int32_t choice : {0, 1}) {
            for (int i = 0; i < 3; ++i) {
                Frame* body = Named(("Body" + std::to_string(i)).c_str());
                ASSERT_NE(body, nullptr) << i;
                ExpectAt(body, 0, 0.5f, -4, 0.01f);
                EXPECT_EQ(ShownInWalk(body), i == choice) << "choice " << choice << ", vehicle " << i;
            }
            Step(0.05f, {kRight});
            Wait(2, 0.05f);
        }
    });
}

TEST_F(FrontEndScenes, PlayerPanelsStandAtTheirCharacters)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_Main\n    Item0\n        Pos = 320,200\n"
                                              "FrontEnd_PlayerSelect\n"
                                              "    Scene = Select\\Panels.lws\n"
                                              "    Item0\n        Pos = 320,200\n");
    PutScene("Select\\Panels.lws", {Null("CHAR_NULL01", -3, 0, 5), Null("CHAR_NULL02", -1, 0, 5),
                                    Null("CHAR_NULL03", 1, 0, 5), Null("P1_NULL", 0, 1, 0)});
    InFrontEnd([] {
        ASSERT_NE(Screen(FrontEnd_PlayerSelect).sceneInstance, nullptr);
        FrontEnd_SetScreen(FrontEnd_PlayerSelect, 0, 0);
        Step(0.05f);
        Step(0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_PlayerSelect);
        // The first player's panel stands above its character's place, and
        // moves with the cursor.
        Frame* scene = Screen(FrontEnd_PlayerSelect).sceneFrame;
        Frame* panel = Frame_FindByName(scene, FrameNameOf("P1_NULL").c_str());
        ExpectAt(panel, -3, 1, 5);
        Step(0.05f, {kRight});
        Step(0.05f);
        ExpectAt(panel, -1, 1, 5);
        // The screen's scene is drawn behind it under the scene root.
        Render();
        EXPECT_EQ(Named("P1_NULL"), panel);
    });
}

} // namespace
