// Engine start-up, frame and shutdown, run headless through the entry point
// over a small generated data folder: the renderer's life around the engine
// modules, their open and close order, what one frame does, the render-flag
// file and the work size.
#include "engine/shell/app.h"
#include "engine/shell/camera.h"
#include "engine/shell/engine.h"
#include "engine/shell/input.h"
#include "engine/shell/soundlist.h"
#include "engine/shell/state.h"
#include "engine/shell/win.h"
#include "engine/graphics/sprite.h"
#include "platform/d3d8/d3d8host.h"
#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "platform/win32/win32.h"
#include "render/core/engine.h"
#include "render/core/image.h"
#include "render/plugin/anisot.h"
#include "render/plugin/collision.h"
#include "render/plugin/hanim.h"
#include "render/plugin/matfx.h"
#include "render/plugin/skin.h"
#include "render/toolkit/gtanim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the scripted states saw.
struct BootLog {
    std::vector<std::string> steps;   // every engine step, in order
    std::vector<std::string> updates; // "root" / "child" per update
    std::vector<float> rootSteps;     // time steps handed to the root
    int rootPopAfter = 1000000;       // the root's update returns null on this call
    int pushChildOn = 0;              // the root pushes a child on this call
    int childPopAfter = 2;            // the child's update returns null on this call
    int rootUpdates = 0;
    int childUpdates = 0;
    int childExits = 0;
    int rootExits = 0;
    // Seen from inside the first root update (engine fully up).
    bool sawRunning = false;
    bool rootFrame = false;
    bool inputOpen = false;
    bool soundListOpen = false;
    bool cameraOpen = false;
    bool spritesOpen = false;
    int32_t workWidth = 0;
    int32_t workHeight = 0;
    std::vector<std::string> formatsThatRoundTrip;
    std::vector<std::uint32_t> pluginsAttached;
};
BootLog g_log;

void Observe(const char* step, void*) { g_log.steps.emplace_back(step); }

AppState* ChildUpdate(AppState* state, float)
{
    g_log.updates.emplace_back("child");
    return ++g_log.childUpdates >= g_log.childPopAfter ? nullptr : state;
}

void ChildExit(AppState*) { ++g_log.childExits; }

// Writes a 2 x 2 image and reads it back through the formats registered
// by the renderer's start.
bool RoundTrips(const char* name)
{
    GrImage* image = GrImageCreate(2, 2, 32);
    if (image == nullptr || GrImageAllocatePixels(image) == nullptr) return false;
    const bool written = GrImageWrite(image, name) != nullptr;
    GrImageDestroy(image);
    GrImage* back = written ? GrImageRead(name) : nullptr;
    const bool ok = back != nullptr && back->width == 2 && back->height == 2;
    if (back != nullptr) GrImageDestroy(back);
    return ok;
}

AppState* RootUpdate(AppState* state, float dt)
{
    g_log.updates.emplace_back("root");
    g_log.rootSteps.push_back(dt);
    const int n = ++g_log.rootUpdates;
    if (n == 1) {
        g_log.sawRunning = GrEngine()->engineStatus == grENGINESTATESTARTED;
        g_log.rootFrame = Engine_GetRootFrame() != nullptr;
        g_log.inputOpen = Input_IsOpen() != 0;
        g_log.soundListOpen = SoundList_GetList() != nullptr;
        g_log.cameraOpen = Camera_GetMain() != nullptr;
        g_log.spritesOpen = Sprite_GetList() != nullptr;
        g_log.workWidth = Engine_GetWorkWidth();
        g_log.workHeight = Engine_GetWorkHeight();
        for (const std::uint32_t id :
             {gpMATFXPLUGINID, gpSKINPLUGINID, gpHANIMPLUGINID, gpCOLLISIONPLUGINID, gpANISOTPLUGINID, gtANIMTOOLKITID})
            if (GrEngineGetPluginOffset(id) >= 0) g_log.pluginsAttached.push_back(id);
        for (const char* name : {"probe.bmp", "probe.png"})
            if (RoundTrips(name)) g_log.formatsThatRoundTrip.emplace_back(name);
    }
    if (n == g_log.pushChildOn) {
        AppState* child = State_Create();
        State_SetUpdate(child, ChildUpdate);
        State_SetExit(child, ChildExit);
        return child;
    }
    return n >= g_log.rootPopAfter ? nullptr : state;
}

void RootExit(AppState*) { ++g_log.rootExits; }

void CreateRoot()
{
    AppState* root = State_Create();
    State_SetUpdate(root, RootUpdate);
    State_SetExit(root, RootExit);
}

class Boot : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        g_log = BootLog{};
        previous_ = fs::current_path();
        const char* tmp = std::getenv("VOST_TEST_TMP");
        folder_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                  ("boot-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Data" / "[Cache]");
        std::ofstream(folder_ / "Data" / "[Cache]" / "cache.dir") << "";
        fs::current_path(folder_);
        Engine_SetGameStart(CreateRoot);
        Engine_SetStepObserver(Observe, nullptr);
    }
    void TearDown() override
    {
        Engine_SetStepObserver(nullptr, nullptr);
        Engine_SetGameStart(nullptr);
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    static void WriteFlags(const std::string& bytes)
    {
        fs::create_directories("Streams");
        std::ofstream("Streams/Flags.txt", std::ios::binary) << bytes;
    }

    static int Run(const char* commandLine)
    {
        return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
    }

    // The steps from `first` up to and including `last` (first occurrences).
    static std::vector<std::string> Between(const std::string& first, const std::string& last)
    {
        const auto& s = g_log.steps;
        const auto a = std::find(s.begin(), s.end(), first);
        const auto b = std::find(a, s.end(), last);
        if (a == s.end() || b == s.end()) return {};
        return std::vector<std::string>(a, b + 1);
    }

    fs::path previous_;
    fs::path folder_;
};

// ------------------------------------------------------------ module order

TEST_F(Boot, ModulesOpenAndCloseInTheirFixedOrder)
{
    g_log.rootPopAfter = 2;
    ASSERT_EQ(Run("-quiet"), 0);

    const std::vector<std::string> opens = {
        "GrFrameCreate",
        "srand",
        "Input_InitActionNames",
        "File_Init",
        "Cache_CreateFolders",
        "Text_Open",
        "Wad_Init",
        "Lws_Open",
        "DynamicContent_OpenPools",
        "Frame_Open",
        "Mesh_Open",
        "Sprite_Open",
        "Light_Open",
        "Camera_Open",
        "State_Open",
        "Config_Open",
        "Anim_Open",
        "AnimTrigger_Init",
        "ListPools_OpenLarge",
        "ListPools_OpenSmall",
        "Sprite3d_Init",
        "Particle_Init",
        "SoundList_Open",
        "Liquid_Init",
        "Gt2dDeviceSetMetric",
        "Font_Open",
        "Sound_Open",
        "StreamSound_Open",
        "GrTextureSetMipmapping",
        "Game_CreateProcess",
        "DynamicContent_Open", // the flag is on by default
    };
    EXPECT_EQ(Between("GrFrameCreate", "DynamicContent_Open"), opens);

    // The closes, in order; the block from State_Close to Liquid_Close
    // releases the pools the order leaves open, before the renderer's free
    // lists go.
    const std::vector<std::string> closes = {
        "DynamicContent_Close",
        "Object_ShutdownManager",
        "Vi_Shutdown",
        "Object_ShutdownDefCache",
        "Callback_ShutdownRegistry",
        "VhPick_Shutdown",
        "VhWorld_ShutdownSystem",
        "Camera_Close",
        "Input_Close",
        "Sprite_Close",
        "Sound_Close",
        "SoundList_Close",
        "Lws_Close",
        "Mesh_Close",
        "Light_Close",
        "Wad_Shutdown",
        "File_Shutdown",
        "Text_Close",
        "StreamSound_Close",
        "Font_Close",
        "Frame_Close",
        "Sprite3d_Shutdown",
        "Gt2dClose",
        "State_Close",
        "Config_Shutdown",
        "Anim_Close",
        "AnimTrigger_Close",
        "ListPools_Close",
        "DynamicContent_ClosePools",
        "Particle_Close",
        "Liquid_Close",
        "GrFrameDestroyHierarchy",
        "GrFreeListPurgeAllFreeLists",
        "GrResourcesEmptyArena",
    };
    EXPECT_EQ(Between("DynamicContent_Close", "GrResourcesEmptyArena"), closes);
    EXPECT_EQ(g_log.steps.back(), "GrResourcesEmptyArena");

    // Inside the first frame everything was up ...
    EXPECT_TRUE(g_log.sawRunning);
    EXPECT_TRUE(g_log.rootFrame);
    EXPECT_TRUE(g_log.inputOpen);
    EXPECT_TRUE(g_log.soundListOpen);
    EXPECT_TRUE(g_log.cameraOpen);
    EXPECT_TRUE(g_log.spritesOpen);
    const std::vector<std::string> formats = {"probe.bmp", "probe.png"};
    EXPECT_EQ(g_log.formatsThatRoundTrip, formats);
    // Material effects, skins, hierarchies, collision, anisotropy and the
    // animation toolkit are all attached before the engine opens.
    const std::vector<std::uint32_t> plugins = {gpMATFXPLUGINID,     gpSKINPLUGINID,   gpHANIMPLUGINID,
                                                gpCOLLISIONPLUGINID, gpANISOTPLUGINID, gtANIMTOOLKITID};
    EXPECT_EQ(g_log.pluginsAttached, plugins);
    // ... and after the run it is all gone, the renderer terminated.
    EXPECT_EQ(Engine_GetRootFrame(), nullptr);
    EXPECT_EQ(Input_IsOpen(), 0);
    EXPECT_EQ(SoundList_GetList(), nullptr);
    EXPECT_EQ(Camera_GetMain(), nullptr);
    EXPECT_EQ(Sprite_GetList(), nullptr);
    EXPECT_EQ(GrEngineGetOpenCount(), 0);
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATENONE);
}

TEST_F(Boot, DynamicContentIsLeftAloneWhenItsFlagIsCleared)
{
    WriteFlags("-GRVOST_FLAGS_DYNAMICCONTENT\n");
    g_log.rootPopAfter = 3;
    ASSERT_EQ(Run("-quiet"), 0);
    // The pools kept for the service's objects are opened whatever the flag.
    for (const std::string& s : g_log.steps) {
        if (s != "DynamicContent_OpenPools" && s != "DynamicContent_ClosePools") {
            EXPECT_EQ(s.find("DynamicContent"), std::string::npos) << s;
        }
    }
}

TEST_F(Boot, TheProgramStartsAgainInTheSameProcess)
{
    // Every pool of a run lives in the renderer's free lists; a second run
    // after a full shutdown must find none of them left behind.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        plat::test::Reset(plat::test::DefaultOptions());
        g_log = BootLog{};
        g_log.rootPopAfter = 4;
        g_log.pushChildOn = 2;
        ASSERT_EQ(Run("-quiet"), 0);
        EXPECT_EQ(g_log.rootUpdates, 4);
        EXPECT_EQ(g_log.childExits, 1);
        EXPECT_EQ(g_log.rootExits, 1);
    }
}

TEST_F(Boot, ARendererThatCannotStartIsUndoneAndTheProgramEndsQuietly)
{
    // An adapter that can draw into no format: the device cannot be made.
    D3D8AdapterProfile broken;
    ASSERT_TRUE(D3D8_GetNamedProfile("full", &broken));
    broken.renderTargetFormats.clear();
    broken.depthFormats.clear();
    D3D8_SetAdapterProfile(broken);
    g_log.rootPopAfter = 1;
    EXPECT_EQ(Run("-quiet"), 0);
    D3D8_ResetAdapterProfile();
    EXPECT_TRUE(plat::test::MessageBoxes().empty());
    EXPECT_EQ(g_log.rootUpdates, 0);
    EXPECT_EQ(std::find(g_log.steps.begin(), g_log.steps.end(), "GrFrameCreate"), g_log.steps.end());
    EXPECT_FALSE(IsWindow(Win_GetWindow()));
    EXPECT_EQ(GrEngineGetOpenCount(), 0);
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATENONE);

    // Everything was undone: the next start in this process runs.
    plat::test::Reset(plat::test::DefaultOptions());
    g_log = BootLog{};
    g_log.rootPopAfter = 1;
    EXPECT_EQ(Run("-quiet"), 0);
    EXPECT_EQ(g_log.rootUpdates, 1);
}

// ----------------------------------------------------------------- frames

TEST_F(Boot, StatesPushAndPopAndTheLoopEndsWithAnEmptyStack)
{
    // Root: update 1 stays, update 2 pushes the child; the child pops itself
    // on its third update; the root resumes and pops on its fourth.
    g_log.pushChildOn = 2;
    g_log.childPopAfter = 3;
    g_log.rootPopAfter = 4;
    ASSERT_EQ(Run("-quiet"), 0);
    const std::vector<std::string> updates = {"root", "root", "child", "child", "child", "root", "root"};
    EXPECT_EQ(g_log.updates, updates);
    EXPECT_EQ(g_log.childExits, 1);
    EXPECT_EQ(g_log.rootExits, 1);
    EXPECT_EQ(App_GetRecord()->quit, 1);
    // Seven frames stepped the stack; the last one found it empty and
    // presented nothing.
    EXPECT_EQ(plat::test::FramesPresented(), 6u);
}

TEST_F(Boot, OneFrameRunsItsStepsInOrderAndAnEmptyStackEndsItEarly)
{
    g_log.rootPopAfter = 3;
    ASSERT_EQ(Run("-quiet"), 0);
    const auto first = std::find(g_log.steps.begin(), g_log.steps.end(), "Input_Update");
    ASSERT_NE(first, g_log.steps.end());
    const auto end = std::find(first, g_log.steps.end(), "DynamicContent_Close");
    const std::vector<std::string> frames(first, end);
    const std::vector<std::string> full = {"Input_Update", "State_Update", "Sound_Update", "DynamicContent_Update",
                                           "Camera_ShowRaster"};
    std::vector<std::string> expected;
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), full.begin(), full.end());
    // The frame whose update popped the last state: no sound, no present.
    expected.push_back("Input_Update");
    expected.push_back("State_Update");
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(plat::test::FramesPresented(), 2u);
}

TEST_F(Boot, FrameTimeIsZeroFirstThenTheMeanOfTheLastSixteen)
{
    // Presents step the virtual clock alternately by 10 and 30 ms.
    plat::test::SetFrameSteps({10, 30});
    g_log.rootPopAfter = 24;
    ASSERT_EQ(Run("-quiet"), 0);
    ASSERT_EQ(g_log.rootSteps.size(), 24u);
    // Frame k (1-based) gets the mean over 16 slots of the k - 1 frame
    // times measured so far (10, 30, 10, ... ms), zeros filling the rest.
    for (size_t k = 1; k <= 24; ++k) {
        double sumMs = 0.0;
        const size_t measured = k - 1;
        for (size_t j = (measured > 16 ? measured - 16 : 0); j < measured; ++j) sumMs += (j % 2 == 0) ? 10.0 : 30.0;
        EXPECT_NEAR(g_log.rootSteps[k - 1], sumMs / 16.0 / 1000.0, 1e-6) << "frame " << k;
    }
    // Once 16 frames are in, the step is the true mean, 20 ms.
    EXPECT_NEAR(g_log.rootSteps[23], 0.020, 1e-6);
}

// -------------------------------------------------------------- work size

TEST_F(Boot, ViewportEffectsOpenTheModulesWithASquarePowerOfTwo)
{
    const struct {
        const char* line;
        bool effects;
        int32_t width, height;
    } cases[] = {
        {"-quiet", false, 640, 480},
        {"-quiet", true, 512, 512},
        {"-quiet -Width 800 -Height 600", true, 1024, 1024},
        {"-quiet -Width 800 -Height 600", false, 800, 600},
        {"-quiet -Width 1024 -Height 1024", true, 1024, 1024}, // already a power of two
        {"-quiet -Width 1280 -Height 1025", true, 2048, 2048},
        {"-quiet -Width 300 -Height 200", true, 256, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.effects ? " with effects" : ""));
        plat::test::Reset(plat::test::DefaultOptions());
        WriteFlags(c.effects ? "xGRVOST_FLAGS_VIEWPORTEFFECTS\n" : "");
        g_log = BootLog{};
        g_log.rootPopAfter = 1;
        ASSERT_EQ(Run(c.line), 0);
        EXPECT_EQ(g_log.workWidth, c.width);
        EXPECT_EQ(g_log.workHeight, c.height);
    }
}

// ------------------------------------------------------------ render flags

class RenderFlags : public Boot {};

TEST_F(RenderFlags, FlagsFileTable)
{
    constexpr uint32_t kDefaults = 2 | 64;
    const std::string longRun(1023, 'a');
    const struct {
        const char* what;
        const char* file; // null: no file
        std::string bytes;
        int32_t read;
        uint32_t flags;
    } cases[] = {
        {"no file", nullptr, "", 0, kDefaults},
        {"empty file", "", "", 1, kDefaults},
        {"name without a marker changes nothing", "", "GRVOST_FLAGS_ANTIALIASING\n", 1, kDefaults},
        {"marker x sets", "", "xGRVOST_FLAGS_ANTIALIASING\n", 1, kDefaults | 4},
        {"lower case behind '-' clears", "", "-grvost_flags_dynamiccontent\n", 1, 2},
        {"every flag set", "",
         "+GRVOST_FLAGS_VIEWPORTEFFECTS\n+GRVOST_FLAGS_ANTIALIASING\n+GRVOST_FLAGS_ANISOTROPIC\n"
         "+GRVOST_FLAGS_HDRBLOOM\n+GRVOST_FLAGS_FULLREFLECT\n+GRVOST_FLAGS_CHANGEDYNAMICCONTENT\n",
         1, 0xFF},
        {"CRLF lines", "", "xGRVOST_FLAGS_VIEWPORTEFFECTS\r\n-GRVOST_FLAGS_MATERIALEFFECTS\r\n", 1, 1 | 64},
        {"last line without a line feed", "", "xGRVOST_FLAGS_HDRBLOOM", 1, kDefaults | 16},
        {"later lines win", "", "xGRVOST_FLAGS_ANISOTROPIC\n-GRVOST_FLAGS_ANISOTROPIC\n", 1, kDefaults},
        {"blank, short and unknown lines are ignored", "",
         "\n\nx\n-\nxGRVOST_FLAGS_FULLREFLECT trailing\nx GRVOST_FLAGS_FULLREFLECT\nxGRVOST_FLAGS\n", 1, kDefaults},
        // A line is cut at 1023 characters; the rest of it is not a line.
        {"overlong line is cut", "", longRun + "xGRVOST_FLAGS_FULLREFLECT\nxGRVOST_FLAGS_ANISOTROPIC\n", 1,
         kDefaults | 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("Streams");
        if (c.file != nullptr) WriteFlags(c.bytes);
        // Flags set by an earlier case must not survive the read.
        Engine_SetRenderFlags(0xFFFFFFFFu, 1);
        EXPECT_EQ(Engine_ReadRenderFlags(), c.read);
        for (uint32_t bit = 1; bit <= 128; bit <<= 1)
            EXPECT_EQ(Engine_TestRenderFlags(bit), (c.flags & bit) != 0 ? 1 : 0) << "bit " << bit;
    }
    fs::remove_all("Streams");
    Engine_ReadRenderFlags();
}

TEST_F(RenderFlags, SetClearAndTestAnyOfSeveralBits)
{
    fs::remove_all("Streams");
    Engine_ReadRenderFlags(); // 2 | 64
    EXPECT_EQ(Engine_TestRenderFlags(1 | 4), 0);
    EXPECT_EQ(Engine_TestRenderFlags(1 | 2), 1);
    Engine_SetRenderFlags(16 | 1, 1);
    EXPECT_EQ(Engine_TestRenderFlags(1), 1);
    EXPECT_EQ(Engine_TestRenderFlags(16), 1);
    Engine_SetRenderFlags(2 | 16, 0);
    EXPECT_EQ(Engine_TestRenderFlags(2 | 16), 0);
    EXPECT_EQ(Engine_TestRenderFlags(1 | 64), 1);
    Engine_ReadRenderFlags();
}

TEST_F(RenderFlags, TheFileIsReadFromTheWorkingFolderNotTheDataFolder)
{
    // Only "Streams\Flags.txt" beside the program counts, never one under
    // the data folder's archives or cache.
    fs::remove_all("Streams");
    fs::create_directories("Data/Streams");
    std::ofstream("Data/Streams/Flags.txt") << "xGRVOST_FLAGS_ANTIALIASING\n";
    EXPECT_EQ(Engine_ReadRenderFlags(), 0);
    EXPECT_EQ(Engine_TestRenderFlags(GRVOST_FLAGS_ANTIALIASING), 0);
}

// ------------------------------------------------------------------ splash

// A splash shown from inside the root's first update, as the game's logo
// sequences do; the frame after it pops the root.
struct SplashCall {
    float duration;
    int32_t fadeOut;
    int32_t skippable;
    bool clearSkippedFirst;
};
struct SplashRun {
    std::vector<SplashCall> calls;
    std::vector<uint32_t> presents; // presents each call made
    std::vector<DWORD> elapsed;     // clock milliseconds each call took
    std::vector<uint32_t> centre;   // centre pixel of the last frame after each call
    bool imageWritten = false;
};
SplashRun g_splash;

AppState* SplashRoot(AppState*, float)
{
    GrImage* image = GrImageCreate(4, 4, 32);
    if (image != nullptr && GrImageAllocatePixels(image) != nullptr) {
        std::fill(image->cpPixels, image->cpPixels + image->stride * image->height, uint8_t{0xFF}); // white
        g_splash.imageWritten = GrImageWrite(image, "logo.bmp") != nullptr;
    }
    if (image != nullptr) GrImageDestroy(image);
    for (const SplashCall& c : g_splash.calls) {
        if (c.clearSkippedFirst) Engine_SetSplashSkipped(0);
        const uint32_t presents = plat::test::FramesPresented();
        const DWORD start = timeGetTime();
        Engine_ShowSplashImage("logo", c.duration, c.fadeOut, c.skippable);
        g_splash.presents.push_back(plat::test::FramesPresented() - presents);
        g_splash.elapsed.push_back(timeGetTime() - start);
        int w = 0, h = 0;
        const std::vector<uint32_t>& frame = plat::test::LastFrame(&w, &h);
        g_splash.centre.push_back(frame.empty() ? 0u : frame[static_cast<size_t>(h / 2 * w + w / 2)]);
    }
    return nullptr;
}

void CreateSplashRoot()
{
    AppState* root = State_Create();
    State_SetUpdate(root, SplashRoot);
}

class Splash : public Boot {
protected:
    void SetUp() override
    {
        Boot::SetUp();
        g_splash = SplashRun{};
        Engine_SetGameStart(CreateSplashRoot);
        Engine_SetSplashSkipped(0);
        // Every present moves the clock by an eighth of a second.
        plat::test::SetFrameSteps({125});
    }
    void TearDown() override
    {
        Engine_SetSplashSkipped(0);
        Boot::TearDown();
    }
};

TEST_F(Splash, AnImageIsShownForItsDurationButAtLeastAQuarterSecond)
{
    // The first pass measures no time; each present then moves the clock
    // 0.125 s, so a duration d (at least 0.25) takes 1 + ceil(d / 0.125)
    // presents, and the fade-out one more (the black screen).
    g_splash.calls = {
        {0.1f, 0, 0, false}, {0.25f, 0, 0, false}, {-2.0f, 0, 1, false},
        {0.3f, 0, 0, false}, {1.0f, 0, 1, false},  {1.0f, 1, 0, false},
    };
    ASSERT_EQ(Run("-quiet"), 0);
    ASSERT_TRUE(g_splash.imageWritten);
    const std::vector<uint32_t> presents = {3, 3, 3, 4, 9, 10};
    EXPECT_EQ(g_splash.presents, presents);
    for (size_t i = 0; i < presents.size(); ++i) EXPECT_EQ(g_splash.elapsed[i], presents[i] * 125u) << "call " << i;
}

TEST_F(Splash, TheImageCoversTheScreenAndAFadeOutEndsOnBlack)
{
    // Without a fade-out the last pass draws the image at full alpha; with
    // one, the last frame is the black screen.
    g_splash.calls = {{1.0f, 0, 0, false}, {1.0f, 1, 0, false}, {0.5f, 0, 0, false}};
    ASSERT_EQ(Run("-quiet"), 0);
    const std::vector<uint32_t> centre = {0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu};
    ASSERT_EQ(g_splash.centre.size(), centre.size());
    for (size_t i = 0; i < centre.size(); ++i)
        EXPECT_EQ(g_splash.centre[i] | 0xFF000000u, centre[i])
            << "call " << i << std::hex << " got " << g_splash.centre[i];
}

TEST_F(Splash, AMissingImageShowsNothingButTheFadeOut)
{
    // No image file is written under this name.
    Engine_SetGameStart([] {
        AppState* root = State_Create();
        State_SetUpdate(root, [](AppState*, float) -> AppState* {
            const uint32_t before = plat::test::FramesPresented();
            Engine_ShowSplashImage("nothing", 2.0f, 0, 0);
            g_splash.presents.push_back(plat::test::FramesPresented() - before);
            Engine_ShowSplashImage("nothing", 2.0f, 1, 0);
            g_splash.presents.push_back(plat::test::FramesPresented() - before);
            return nullptr;
        });
    });
    ASSERT_EQ(Run("-quiet"), 0);
    EXPECT_EQ(g_splash.presents, (std::vector<uint32_t>{0, 1}));
}

TEST_F(Splash, EscapeSkipsLaterSkippableImagesUntilCleared)
{
    // Escape goes down after the second present of the first image; the
    // third pass sees it, draws once more and ends the image.
    std::string error;
    ASSERT_TRUE(plat::test::LoadScript("@2 key down K|Escape\n", &error)) << error;
    g_splash.calls = {
        {2.0f, 0, 1, false},  // ended by Escape
        {2.0f, 0, 1, false},  // skipped at once
        {0.25f, 0, 0, false}, // not skippable: shown
        {0.25f, 0, 1, true},  // shown again once the flag is cleared
    };
    ASSERT_EQ(Run("-quiet"), 0);
    EXPECT_EQ(g_splash.presents, (std::vector<uint32_t>{3, 0, 3, 3}));
}

TEST_F(Splash, EnterEndsOnlyTheImageShowing)
{
    std::string error;
    ASSERT_TRUE(plat::test::LoadScript("@2 key down K|Return\n", &error)) << error;
    g_splash.calls = {{2.0f, 0, 1, false}, {0.5f, 0, 1, false}};
    ASSERT_EQ(Run("-quiet"), 0);
    EXPECT_EQ(g_splash.presents, (std::vector<uint32_t>{3, 5}));
}

TEST_F(Splash, KeysDoNothingToAnImageThatCannotBeSkipped)
{
    std::string error;
    ASSERT_TRUE(plat::test::LoadScript("@2 key down K|Escape\n@3 key down K|Return\n", &error)) << error;
    g_splash.calls = {{0.5f, 0, 0, false}, {0.25f, 0, 1, false}};
    ASSERT_EQ(Run("-quiet"), 0);
    // The held Escape was never newly pressed in the second image.
    EXPECT_EQ(g_splash.presents, (std::vector<uint32_t>{5, 3}));
}

TEST_F(Splash, TheWindowCanBeClosedWhileAnImageShows)
{
    std::string error;
    ASSERT_TRUE(plat::test::LoadScript("@3 window close\n", &error)) << error;
    g_splash.calls = {{30.0f, 1, 0, false}, {30.0f, 0, 0, false}};
    EXPECT_EQ(Run("-quiet"), 0);
    // The close arrives after the third present and the image ends at the
    // next pass without drawing; the next image does not start.
    EXPECT_EQ(g_splash.presents, (std::vector<uint32_t>{3, 0}));
    EXPECT_FALSE(IsWindow(Win_GetWindow()));
}

} // namespace
