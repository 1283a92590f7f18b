// The video-mode choice headless: command-line options, the "Device
// Selection" dialog's lists and input choice, the "Advanced Settings"
// dialog's render flags, and the failure paths -- on the software device
// with adapter profiles made for each case, and on a small stand-in driver
// where more than one adapter (or none) is needed.
#include "engine/shell/app.h"
#include "engine/shell/camera.h"
#include "engine/shell/engine.h"
#include "engine/shell/input.h"
#include "engine/shell/win.h"
#include "platform/d3d8/d3d8host.h"
#include "platform/dinput/pads.h"
#include "platform/headless/testing.h"
#include "platform/win32/dialog.h"
#include "platform/win32/win32.h"
#include "render/core/engine.h"
#include "render/d3d8/d3d8.h"
#include "render/core/immediate.h"
#include "render/toolkit/gt2d.h"
#include "render/world/world.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- what the dialogs showed -------------------------------------------

struct Row {
    std::string text;
    LRESULT data;
    bool operator==(const Row&) const = default;
};

struct Look {
    int dialog;
    std::vector<Row> adapters, modes, models;
    LRESULT adapterRow, modeRow, modelRow;
    UINT keyboard, pad, allModes;
    BOOL padEnabled, modelEnabled;
    UINT flagBoxes[5]; // 1018, 1020, 1021, 1022, 1024
    BOOL dynamicEnabled;
};
std::vector<Look> g_looks;

std::vector<Row> Rows(HWND dialog, int id)
{
    std::vector<Row> rows;
    const LRESULT n = SendDlgItemMessageA(dialog, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[128] = {};
        SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        rows.push_back({text, SendDlgItemMessageA(dialog, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)});
    }
    return rows;
}

void Observe(HWND dialog, int id, void*)
{
    Look l{};
    l.dialog = id;
    if (id == WIN_DEVICE_DIALOG) {
        l.adapters = Rows(dialog, WIN_IDC_ADAPTERS);
        l.modes = Rows(dialog, WIN_IDC_MODES);
        l.models = Rows(dialog, WIN_IDC_PADMODEL);
        l.adapterRow = SendDlgItemMessageA(dialog, WIN_IDC_ADAPTERS, CB_GETCURSEL, 0, 0);
        l.modeRow = SendDlgItemMessageA(dialog, WIN_IDC_MODES, CB_GETCURSEL, 0, 0);
        l.modelRow = SendDlgItemMessageA(dialog, WIN_IDC_PADMODEL, CB_GETCURSEL, 0, 0);
        l.keyboard = IsDlgButtonChecked(dialog, WIN_IDC_KEYBOARD);
        l.pad = IsDlgButtonChecked(dialog, WIN_IDC_PAD);
        l.allModes = IsDlgButtonChecked(dialog, WIN_IDC_ALLMODES);
        l.padEnabled = IsWindowEnabled(GetDlgItem(dialog, WIN_IDC_PAD));
        l.modelEnabled = IsWindowEnabled(GetDlgItem(dialog, WIN_IDC_PADMODEL));
    } else {
        const int boxes[] = {WIN_IDC_DYNAMICCONTENT, WIN_IDC_ANISOTROPIC, WIN_IDC_ANTIALIASING, WIN_IDC_LIGHTING,
                             WIN_IDC_REFLECTIONS};
        for (int i = 0; i < 5; ++i) l.flagBoxes[i] = IsDlgButtonChecked(dialog, boxes[i]);
        l.dynamicEnabled = IsWindowEnabled(GetDlgItem(dialog, WIN_IDC_DYNAMICCONTENT));
    }
    g_looks.push_back(l);
}

int g_videoListRuns;
int32_t CountVideoList()
{
    ++g_videoListRuns;
    return 1;
}

// ---- a stand-in driver with a table of adapters ------------------------

struct FakeAdapter {
    const char* name;
    std::vector<GrVideoMode> modes;
};
struct FakeDriver {
    std::vector<FakeAdapter> adapters;
    std::int32_t current = 0;
    bool refuseMode = false;
    std::vector<std::pair<std::int32_t, std::int32_t>> sets; // (request, number) of 16 and 7
};
FakeDriver g_fake;

int FakeStandardFunction(void*, void*, std::int32_t) { return 1; }

int FakeHandler(std::int32_t request, void* out, void*, std::int32_t number);
GrDeviceBlock g_fakeBlock = {1.0f, FakeHandler, 0.0f, 1.0f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}};

int FakeHandler(std::int32_t request, void* out, void*, std::int32_t number)
{
    FakeDriver& d = g_fake;
    const auto adapters = static_cast<std::int32_t>(d.adapters.size());
    const std::vector<GrVideoMode>* modes =
        d.current < adapters ? &d.adapters[static_cast<std::size_t>(d.current)].modes : nullptr;
    const auto modeCount = modes ? static_cast<std::int32_t>(modes->size()) : 0;
    switch (request) {
    case grDEVICEREGISTER: std::memcpy(out, &g_fakeBlock, sizeof g_fakeBlock); return 1;
    case grDEVICEOPEN:
    case grDEVICECLOSE: return 1;
    case grDEVICESTANDARDFUNCTIONS:
        for (std::int32_t i = 0; i < number; ++i) static_cast<GrStandardFunc*>(out)[i] = FakeStandardFunction;
        return 1;
    case grDEVICEGETNUMSUBSYSTEMS: *static_cast<std::int32_t*>(out) = adapters; return 1;
    case grDEVICEGETSUBSYSTEMINFO: {
        if (number < 0 || number >= adapters) return 0;
        // A name of 80 characters or more fills the record without an end.
        char* name = static_cast<GrSubSystemInfo*>(out)->name;
        const char* from = d.adapters[static_cast<std::size_t>(number)].name;
        std::memset(name, 0, sizeof(GrSubSystemInfo::name));
        std::memcpy(name, from, std::min(std::strlen(from), sizeof(GrSubSystemInfo::name)));
        return 1;
    }
    case grDEVICEGETCURRENTSUBSYSTEM: *static_cast<std::int32_t*>(out) = d.current; return 1;
    case grDEVICESETSUBSYSTEM:
        d.sets.push_back({request, number});
        if (number < 0 || number >= adapters) return 0;
        d.current = number;
        return 1;
    case grDEVICEGETNUMMODES: *static_cast<std::int32_t*>(out) = modeCount; return 1;
    case grDEVICEGETMODEINFO:
        if (number < 0 || number >= modeCount) return 0;
        *static_cast<GrVideoMode*>(out) = (*modes)[static_cast<std::size_t>(number)];
        return 1;
    case grDEVICEUSEMODE:
        d.sets.push_back({request, number});
        return !d.refuseMode && number >= 0 && number < modeCount;
    default: return 0;
    }
}

GrDeviceBlock* FakeDeviceBlock() { return &g_fakeBlock; }

// ---- profiles of the software device -------------------------------------

D3D8AdapterProfile Profile(D3DDISPLAYMODE desktop, std::vector<D3DDISPLAYMODE> modes)
{
    D3D8AdapterProfile p;
    D3D8_GetNamedProfile("full", &p);
    p.desktop = desktop;
    p.modes = std::move(modes);
    return p;
}

constexpr D3DFORMAT k32 = D3DFMT_X8R8G8B8;
constexpr D3DFORMAT k16 = D3DFMT_R5G6B5;

// Mode list: 0 windowed 1024 x 768, 1 800x600x32, 2 1024x768x32,
// 3 800x600x16, 4 640x480x32, 5 1024x768x16.
D3D8AdapterProfile SizesProfile()
{
    return Profile(
        {1024, 768, 60, k32},
        {{800, 600, 60, k32}, {1024, 768, 60, k32}, {800, 600, 60, k16}, {640, 480, 60, k32}, {1024, 768, 60, k16}});
}

// Mode list: 0 windowed 1280 x 1024, then full screen 1 640x480x32,
// 2 800x600x32, 3 1280x1024x32 (5:4), 4 1600x1200x32 (too wide),
// 5 512x384x32 (too narrow), 6 800x600x16, 7 1280x960x32, 8 720x480x32
// (3:2), 9 1152x864x32; the second 800 x 600 x 32 at 75 Hz merges into 2.
D3D8AdapterProfile MixedProfile()
{
    return Profile({1280, 1024, 60, k32}, {{640, 480, 60, k32},
                                           {800, 600, 60, k32},
                                           {1280, 1024, 60, k32},
                                           {1600, 1200, 60, k32},
                                           {512, 384, 60, k32},
                                           {800, 600, 60, k16},
                                           {1280, 960, 60, k32},
                                           {720, 480, 60, k32},
                                           {1152, 864, 60, k32},
                                           {800, 600, 75, k32}});
}

// Mode list: 0 windowed 1024 x 768 (32-bit desktop), 1 640x480x16,
// 2 800x600x16, 3 1024x768x16.
D3D8AdapterProfile Only16BitProfile()
{
    return Profile({1024, 768, 60, k32}, {{640, 480, 60, k16}, {800, 600, 60, k16}, {1024, 768, 60, k16}});
}

class VideoChoice : public ::testing::Test {
protected:
    void TearDown() override { Finish(); }

    std::string saveHome_;       // the player's own folder for Begin; empty: none
    std::string readOnlyFolder_; // writes below it fail, as on a read-only data folder

    // A fresh platform, shell and open engine on the software device with
    // `profile` (or on the stand-in driver).
    void Begin(const char* commandLine, const D3D8AdapterProfile* profile, const std::string& answers = "",
               bool withWorld = false)
    {
        Finish();
        plat::LayerOptions options = plat::test::DefaultOptions();
        options.saveHome = saveHome_;
        options.readOnlyFolder = readOnlyFolder_;
        plat::test::Reset(options);
        g_looks.clear();
        g_videoListRuns = 0;
        plat::test::SetDialogObserver(Observe, nullptr);
        std::string error;
        ASSERT_TRUE(plat::test::QueueDialogAnswers(answers, &error)) << error;
        App_Init();
        Win_InitVideoDefaults();
        Win_ReadCommandLine(commandLine);
        const HINSTANCE instance = GetModuleHandleA(nullptr);
        ASSERT_NE(Win_RegisterClass(instance), 0);
        window_ = Win_CreateWindow(instance);
        ASSERT_TRUE(window_);
        Win_GetMainWindowInfo()->window = window_;
        Win_GetMainWindowInfo()->instance = instance;
        Win_SetVideoListLoader(CountVideoList);
        if (profile) {
            D3D8_SetAdapterProfile(*profile);
            GrD3D8InstallDriver();
        } else {
            const GrEngineDriver fake{FakeDeviceBlock, nullptr};
            GrEngineSetDriver(&fake);
        }
        ASSERT_EQ(GrEngineInit(nullptr, 0, 4096), 1);
        if (withWorld) {
            ASSERT_EQ(GpWorldPluginAttach(), 1);
        }
        ASSERT_EQ(GrEngineOpen(reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_.value))), 1);
        open_ = true;
    }

    // After the choice: the renderer started as the entry point starts it
    // (a full-screen window loses its caption, the window is shown), the
    // main camera open at the application's size.
    void StartAndOpenCamera()
    {
        ASSERT_EQ(Win_StartVideoMode(), 1);
        if (Win_GetMainWindowInfo()->fullScreen) {
            SetWindowLongA(window_, GWL_STYLE, static_cast<LONG>(WS_POPUP));
            SetWindowPos(window_, HWND{}, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
        }
        ShowWindow(window_, SW_SHOW);
        ASSERT_NE(Camera_Open(static_cast<float>(App_GetScreenWidth()), static_cast<float>(App_GetScreenHeight())),
                  nullptr);
        camera_ = true;
    }

    // The picture of every mode: a grey ground and, over the middle half of
    // the screen, a rectangle shaded from red at its left to blue at its
    // right; the frame presented.
    std::vector<std::uint32_t> DrawAndShow(int* width, int* height)
    {
        // The first present changes the presentation interval (a reset).
        Camera_ShowRaster();
        const float w = static_cast<float>(App_GetScreenWidth()), h = static_cast<float>(App_GetScreenHeight());
        const GrRGBA grey = {96, 96, 96, 255};
        GrCameraClear(Camera_GetMain(), &grey, grCAMERACLEARIMAGE | grCAMERACLEARZ);
        Camera_MainBeginEnd(1);
        // The strip turns the way the camera does not cull.
        GrIm2DVertex quad[4] = {
            {w / 4, h / 4, 0.5f, 1.0f, 0xFFFF0000u, 0, 0},
            {w / 4, 3 * h / 4, 0.5f, 1.0f, 0xFFFF0000u, 0, 0},
            {3 * w / 4, h / 4, 0.5f, 1.0f, 0xFF0000FFu, 0, 0},
            {3 * w / 4, 3 * h / 4, 0.5f, 1.0f, 0xFF0000FFu, 0, 0},
        };
        GrRenderStateSet(grRENDERSTATETEXTURERASTER, nullptr);
        EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, quad, 4), 1);
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
        return plat::test::LastFrame(width, height);
    }

    void StopCamera()
    {
        if (!camera_) return;
        Camera_Close();
        Gt2dClose();
        GrEngineStop();
        camera_ = false;
    }

    void Finish()
    {
        StopCamera();
        if (!open_) return;
        Input_Close();
        Input_SetMaxPads(8);
        Input_SetControllerModel(0);
        GrEngineClose();
        GrEngineTerm();
        GrEngineSetDriver(nullptr);
        D3D8_ResetAdapterProfile();
        Win_SetVideoListLoader(nullptr);
        Engine_SetRenderFlags(~0u, 0);
        Engine_SetRenderFlags(2u | 64u, 1);
        open_ = false;
    }

    static std::int32_t CurrentMode()
    {
        std::int32_t index = -1;
        GrEngineDeviceSystemRequest(&GrEngine()->device, grDEVICEGETCURRENTMODE, &index, nullptr, 0);
        return index;
    }

    // The "Blank" window paints the whole screen black when it appears.
    static bool Covered() { return plat::test::FillCount() > 0; }

    HWND window_;
    bool open_ = false;
    bool camera_ = false;
};

// ---- options -------------------------------------------------------------

TEST_F(VideoChoice, OptionsChooseTheModeWithoutTheDialog)
{
    const struct {
        const char* commandLine;
        std::int32_t mode;
        int fullScreen;
        int width, height; // application record afterwards
    } cases[] = {
        // Any depth: the 16-bit 800 x 600 comes after the 32-bit one.
        {"-fullscreen", 3, 1, 800, 600},
        {"-fullscreen -Width 1024 -Height 768", 5, 1, 1024, 768},
        {"-Width 640 -fullscreen -Height 480", 4, 1, 640, 480},
        // No exclusive 1280 x 1024: the largest exclusive mode inside it.
        {"-fullscreen -Width 1280 -Height 1024", 5, 1, 1024, 768},
        {"-quiet -fullscreen", 3, 1, 800, 600},
        {"-quiet", 0, 0, 640, 480},
    };
    const D3D8AdapterProfile profile = SizesProfile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        Begin(c.commandLine, &profile);
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        EXPECT_EQ(CurrentMode(), c.mode);
        EXPECT_EQ(Win_GetMainWindowInfo()->fullScreen, c.fullScreen);
        EXPECT_EQ(App_GetScreenWidth(), c.width);
        EXPECT_EQ(App_GetScreenHeight(), c.height);
        EXPECT_TRUE(plat::test::DialogsShown().empty());
        // "fullscreen" brings the cover, the hidden cursor and the videos,
        // even when no mode matched; "quiet" alone brings none of them.
        const bool asked = std::string(c.commandLine).find("fullscreen") != std::string::npos;
        EXPECT_EQ(Covered(), asked);
        EXPECT_EQ(plat::test::CursorShowCount(), asked ? -1 : 0);
        EXPECT_EQ(g_videoListRuns, asked ? 1 : 0);
        // The options are consumed.
        int32_t count = 0;
        char** words = Win_GetArgs(&count);
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(words[i], nullptr) << i;
    }
}

// ---- the mode list ------------------------------------------------------

TEST_F(VideoChoice, ModeListOffersRecommendedModesThenWindows)
{
    const D3D8AdapterProfile mixed = MixedProfile();
    const D3D8AdapterProfile only16 = Only16BitProfile();
    const D3D8AdapterProfile twoDefaults =
        Profile({1024, 768, 60, k32}, {{640, 480, 60, k32}, {800, 600, 60, k32}, {800, 600, 60, D3DFMT_A8R8G8B8}});
    const struct {
        const char* name;
        const D3D8AdapterProfile* profile;
        const char* answers;
        std::vector<Row> rows; // as the dialog shows them before "&Play the Game"
        LRESULT row;           // the row selected then
        std::int32_t mode;     // the mode set
        int fullScreen;
    } cases[] = {
        {"4:3 32-bit from 640 x 480 to 1280 x 1024, windows last",
         &mixed,
         "",
         {{"640 x 480 - 32 bit (Fullscreen)", 1},
          {"800 x 600 - 32 bit (Fullscreen)", 2},
          {"1280 x 960 - 32 bit (Fullscreen)", 7},
          {"1152 x 864 - 32 bit (Fullscreen)", 9},
          {"1280 x 1024 - (Window)", 0}},
         1,
         2,
         1},
        {"every full-screen mode with 1012 checked",
         &mixed,
         "104 check 1012",
         {{"640 x 480 - 32 bit (Fullscreen)", 1},
          {"800 x 600 - 32 bit (Fullscreen)", 2},
          {"1280 x 1024 - 32 bit (Fullscreen)", 3},
          {"1600 x 1200 - 32 bit (Fullscreen)", 4},
          {"512 x 384 - 32 bit (Fullscreen)", 5},
          {"800 x 600 - 16 bit (Fullscreen)", 6},
          {"1280 x 960 - 32 bit (Fullscreen)", 7},
          {"720 x 480 - 32 bit (Fullscreen)", 8},
          {"1152 x 864 - 32 bit (Fullscreen)", 9},
          {"1280 x 1024 - (Window)", 0}},
         1,
         2,
         1},
        {"a row picked by the player",
         &mixed,
         "104 select 1001 2",
         {{"640 x 480 - 32 bit (Fullscreen)", 1},
          {"800 x 600 - 32 bit (Fullscreen)", 2},
          {"1280 x 960 - 32 bit (Fullscreen)", 7},
          {"1152 x 864 - 32 bit (Fullscreen)", 9},
          {"1280 x 1024 - (Window)", 0}},
         2,
         7,
         1},
        {"the window row picked",
         &mixed,
         "104 select 1001 4",
         {{"640 x 480 - 32 bit (Fullscreen)", 1},
          {"800 x 600 - 32 bit (Fullscreen)", 2},
          {"1280 x 960 - 32 bit (Fullscreen)", 7},
          {"1152 x 864 - 32 bit (Fullscreen)", 9},
          {"1280 x 1024 - (Window)", 0}},
         4,
         0,
         0},
        {"only 16-bit full-screen modes: windows only", &only16, "", {{"1024 x 768 - (Window)", 0}}, 0, 0, 0},
        {"only 16-bit full-screen modes, 1012 checked: the first row follows",
         &only16,
         "104 check 1012",
         {{"640 x 480 - 16 bit (Fullscreen)", 1},
          {"800 x 600 - 16 bit (Fullscreen)", 2},
          {"1024 x 768 - 16 bit (Fullscreen)", 3},
          {"1024 x 768 - (Window)", 0}},
         0,
         1,
         1},
        {"the last 800 x 600 x 32 mode is the default",
         &twoDefaults,
         "",
         {{"640 x 480 - 32 bit (Fullscreen)", 1},
          {"800 x 600 - 32 bit (Fullscreen)", 2},
          {"800 x 600 - 32 bit (Fullscreen)", 3},
          {"1024 x 768 - (Window)", 0}},
         2,
         3,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Begin("", c.profile, c.answers);
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        ASSERT_FALSE(g_looks.empty());
        const Look& last = g_looks.back();
        EXPECT_EQ(last.modes, c.rows);
        EXPECT_EQ(last.modeRow, c.row);
        EXPECT_EQ(CurrentMode(), c.mode);
        EXPECT_EQ(Win_GetMainWindowInfo()->fullScreen, c.fullScreen);
        EXPECT_EQ(Covered(), c.fullScreen == 1);
        EXPECT_EQ(g_videoListRuns, c.fullScreen);
        ASSERT_EQ(plat::test::DialogsShown().size(), 1u);
        EXPECT_EQ(plat::test::DialogsShown()[0].result, 1);
        EXPECT_EQ(plat::test::DialogsShown()[0].title, "Device Selection");
        EXPECT_EQ(last.adapters, (std::vector<Row>{{"Software rasteriser", 0}}));
        EXPECT_EQ(last.adapterRow, 0);
    }
}

TEST_F(VideoChoice, ChosenFullScreenModeSizesTheApplication)
{
    const D3D8AdapterProfile profile = MixedProfile();
    Begin("-Width 320 -Height 200", &profile, "104 select 1001 3");
    EXPECT_EQ(Win_SelectVideoMode(), 1);
    EXPECT_EQ(CurrentMode(), 9);
    EXPECT_EQ(App_GetScreenWidth(), 1152);
    EXPECT_EQ(App_GetScreenHeight(), 864);
    EXPECT_EQ(plat::test::CursorShowCount(), -1);
    // The "Width" and "Height" the window creation read are consumed here.
    int32_t count = 0;
    char** words = Win_GetArgs(&count);
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(words[i], nullptr) << i;
}

// A window row chosen in the dialog is the window's size, whatever size the
// window was made at ("-Width"/"-Height", or the default 640 x 480); the
// options alone (no dialog), or the dialog taken with the row it opened on,
// keep the window as it was made.
TEST_F(VideoChoice, ChosenWindowRowSizesTheWindow)
{
    const D3D8AdapterProfile mixed = MixedProfile();      // its window row: 1280 x 1024
    const D3D8AdapterProfile only16 = Only16BitProfile(); // 1024 x 768
    const struct {
        const char* commandLine;
        const D3D8AdapterProfile* profile;
        const char* answers;
        std::int32_t width, height;
    } cases[] = {
        {"", &mixed, "104 select 1001 4", 1280, 1024},
        {"-Width 320 -Height 200", &mixed, "104 select 1001 4", 1280, 1024},
        // The dialog taken as it opens (no row picked) leaves the window as made.
        {"-Width 800 -Height 600", &only16, "", 800, 600},
        {"-quiet -Width 320 -Height 200", &mixed, "", 320, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.commandLine) + " " + c.answers);
        Begin(c.commandLine, c.profile, c.answers);
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        EXPECT_EQ(Win_GetMainWindowInfo()->fullScreen, 0);
        EXPECT_EQ(App_GetScreenWidth(), c.width);
        EXPECT_EQ(App_GetScreenHeight(), c.height);
        RECT client{};
        ASSERT_TRUE(GetClientRect(window_, &client));
        EXPECT_EQ(client.right, c.width);
        EXPECT_EQ(client.bottom, c.height);
    }
}

// ---- the input device ---------------------------------------------------

TEST_F(VideoChoice, InputChoiceFollowsThePads)
{
    const std::vector<Row> models = {{"Generic Controller", 0},
                                     {"MadCatz Controller", 1},
                                     {"Boom PSX-USB Converter", 2},
                                     {"Gravis Destroyer Tilt", 3},
                                     {"Saitek Controller", 4}};
    const struct {
        const char* name;
        bool pad;
        const char* answers;
        UINT keyboard, padBox; // radio buttons before "&Play the Game"
        BOOL modelEnabled;
        int32_t maxPads; // afterwards
        int32_t model;
    } cases[] = {
        {"no pad: the keyboard, fixed", false, "", BST_CHECKED, BST_UNCHECKED, FALSE, 0, 0},
        {"no pad: the pad button takes no click", false, "104 click 1009", BST_CHECKED, BST_UNCHECKED, FALSE, 0, 0},
        {"a pad: its model from the list", true, "104 select 1030 3", BST_UNCHECKED, BST_CHECKED, TRUE, 8, 3},
        {"a pad, the keyboard chosen", true, "104 click 1008\n104 select 1030 3", BST_CHECKED, BST_UNCHECKED, FALSE, 0,
         0},
        {"a pad, the keyboard and then the pad chosen", true, "104 click 1008\n104 click 1009\n104 select 1030 2",
         BST_UNCHECKED, BST_CHECKED, TRUE, 8, 2},
    };
    const D3D8AdapterProfile profile = SizesProfile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Begin("", &profile, c.answers);
        if (c.pad) {
            ASSERT_TRUE(plat::input::PlugPad(0, "Saitek P880", false));
        }
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        ASSERT_FALSE(g_looks.empty());
        const Look& first = g_looks.front();
        const Look& last = g_looks.back();
        EXPECT_EQ(first.models, c.pad ? models : std::vector<Row>{});
        EXPECT_EQ(first.modelRow, c.pad ? 0 : CB_ERR);
        EXPECT_EQ(first.padEnabled, c.pad ? TRUE : FALSE);
        EXPECT_EQ(last.keyboard, c.keyboard);
        EXPECT_EQ(last.pad, c.padBox);
        EXPECT_EQ(last.modelEnabled, c.modelEnabled);
        EXPECT_EQ(Input_GetMaxPads(), c.maxPads);
        EXPECT_EQ(Input_GetControllerModel(), c.model);
    }
}

// ---- "Advanced Settings" ------------------------------------------------

TEST_F(VideoChoice, AdvancedSettingsSetTheRenderFlags)
{
    const struct {
        const char* name;
        uint32_t before;
        const char* answers;
        uint32_t after;
    } cases[] = {
        {"lighting turns viewport effects on", 2 | 64, "104 click 1017\n105 check 1022\n105 click 1023",
         2 | 64 | 16 | 1},
        {"lighting unchecked later keeps viewport effects", 2 | 64,
         "104 click 1017\n105 check 1022\n105 click 1023\n104 click 1017\n105 uncheck 1022\n105 click 1023",
         2 | 64 | 1},
        {"reflections, filtering and smoothing", 2 | 64,
         "104 click 1017\n105 check 1020\n105 check 1021\n105 check 1024\n105 click 1023", 2 | 64 | 8 | 4 | 32 | 1},
        {"filtering cleared", 2 | 64 | 8, "104 click 1017\n105 uncheck 1020\n105 click 1023", 2 | 64},
        {"lighting from the flags file, accepted as it is", 2 | 64 | 16, "104 click 1017", 2 | 64 | 16 | 1},
        {"lighting from the flags file, cleared", 2 | 64 | 16, "104 click 1017\n105 click 1022\n105 click 1023",
         2 | 64},
        {"dynamic content fixed without flag 128", 2 | 64, "104 click 1017\n105 click 1018\n105 click 1023", 2 | 64},
        {"dynamic content fixed off without flag 128", 2, "104 click 1017\n105 click 1018\n105 click 1023", 2},
        {"dynamic content cleared with flag 128", 2 | 64 | 128, "104 click 1017\n105 uncheck 1018\n105 click 1023",
         2 | 128},
        {"nothing changed without the dialog", 2 | 64 | 4, "", 2 | 64 | 4},
    };
    const D3D8AdapterProfile profile = SizesProfile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Begin("", &profile, c.answers);
        Engine_SetRenderFlags(~0u, 0);
        Engine_SetRenderFlags(c.before, 1);
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        for (uint32_t bit = 1; bit <= 128; bit <<= 1)
            EXPECT_EQ(Engine_TestRenderFlags(bit), (c.after & bit) ? 1 : 0) << "bit " << bit;
        EXPECT_TRUE(plat::test::ScriptErrors().empty());
    }
}

TEST_F(VideoChoice, AdvancedSettingsShowTheFlags)
{
    const struct {
        uint32_t flags;
        UINT boxes[5]; // 1018, 1020, 1021, 1022, 1024
        BOOL dynamicEnabled;
    } cases[] = {
        {2 | 64, {1, 0, 0, 0, 0}, FALSE},
        {2 | 128 | 8 | 32, {0, 1, 0, 0, 1}, TRUE},
        {4 | 16 | 64 | 128, {1, 0, 1, 1, 0}, TRUE},
    };
    const D3D8AdapterProfile profile = SizesProfile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        Begin("", &profile, "104 click 1017");
        Engine_SetRenderFlags(~0u, 0);
        Engine_SetRenderFlags(c.flags, 1);
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        const Look* flags = nullptr;
        for (const Look& l : g_looks)
            if (l.dialog == WIN_FLAGS_DIALOG) flags = &l;
        ASSERT_NE(flags, nullptr);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(flags->flagBoxes[i], c.boxes[i]) << "box " << i;
        EXPECT_EQ(flags->dynamicEnabled, c.dynamicEnabled);
        const auto& shown = plat::test::DialogsShown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].title, "Advanced Settings");
        EXPECT_EQ(shown[0].answers, (std::vector<std::string>{"default"}));
    }
}

// ---- leaving and failing ------------------------------------------------

TEST_F(VideoChoice, ExitLeavesWithoutSettingAnything)
{
    const D3D8AdapterProfile profile = SizesProfile();
    Begin("", &profile, "104 select 1001 1\n104 click 1002");
    EXPECT_EQ(Win_SelectVideoMode(), 0);
    EXPECT_EQ(plat::test::DialogsShown().at(0).result, 0);
    EXPECT_EQ(CurrentMode(), 0);
    EXPECT_EQ(Win_GetMainWindowInfo()->fullScreen, 0);
    EXPECT_FALSE(Covered());
    EXPECT_EQ(g_videoListRuns, 0);
    EXPECT_EQ(plat::test::CursorShowCount(), 0);
    EXPECT_EQ(Input_GetMaxPads(), 8);
}

// ---- every mode, and modes the device refuses -----------------------------

bool Near(std::uint32_t a, std::uint32_t b, int by)
{
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > by) return false;
    return true;
}

// The grey ground at a corner, the red and blue ends of the rectangle.
void ExpectTheDrawing(const std::vector<std::uint32_t>& frame, int w, int h)
{
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    auto at = [&](int x, int y) { return frame[static_cast<std::size_t>(y) * w + x] & 0xFFFFFFu; };
    EXPECT_TRUE(Near(at(2, 2), 0x606060u, 8)) << std::hex << at(2, 2);
    EXPECT_TRUE(Near(at(w / 4 + 2, h / 2), 0xFF0000u, 16)) << std::hex << at(w / 4 + 2, h / 2);
    EXPECT_TRUE(Near(at(3 * w / 4 - 3, h / 2), 0x0000FFu, 16)) << std::hex << at(3 * w / 4 - 3, h / 2);
}

// Every mode the dialog can list (with "Display all available modes"), chosen
// in a window of 320 x 240 as the run command makes it, shows what is drawn
// at the mode's size (the window row's too: the window takes it); a
// full-screen mode shows what a window of its size shows, pixel for pixel at
// 32 bits, within the colour steps of 5 and 6 bits at 16.
TEST_F(VideoChoice, EveryListedModeShowsWhatIsDrawn)
{
    D3D8AdapterProfile full;
    ASSERT_TRUE(D3D8_GetNamedProfile("full", &full));
    const int rows = static_cast<int>(full.modes.size()) + 1; // full-screen rows, then the desktop's window
    for (int row = 0; row < rows; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        Begin("-Width 320 -Height 240", &full, "104 click 1012\n104 select 1001 " + std::to_string(row), true);
        ASSERT_EQ(Win_SelectVideoMode(), 1);
        GrVideoMode mode{};
        ASSERT_NE(GrEngineGetVideoModeInfo(&mode, CurrentMode()), nullptr);
        const bool fullScreen = (mode.flags & 1) != 0;
        EXPECT_EQ(Win_GetMainWindowInfo()->fullScreen, fullScreen ? 1 : 0);
        StartAndOpenCamera();
        int w = 0, h = 0;
        const std::vector<std::uint32_t> frame = DrawAndShow(&w, &h);
        EXPECT_EQ(w, mode.width);
        EXPECT_EQ(h, mode.height);
        ExpectTheDrawing(frame, w, h);
        if (!fullScreen) continue;

        // The same size in a window.
        const std::string windowed =
            "-quiet -Width " + std::to_string(mode.width) + " -Height " + std::to_string(mode.height);
        Begin(windowed.c_str(), &full, "", true);
        ASSERT_EQ(Win_SelectVideoMode(), 1);
        StartAndOpenCamera();
        int rw = 0, rh = 0;
        const std::vector<std::uint32_t> reference = DrawAndShow(&rw, &rh);
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        int worst = 0;
        for (std::size_t i = 0; i < frame.size(); ++i)
            for (int shift : {16, 8, 0})
                worst = std::max(worst, std::abs(static_cast<int>((frame[i] >> shift) & 0xFF) -
                                                 static_cast<int>((reference[i] >> shift) & 0xFF)));
        EXPECT_LE(worst, mode.depth == 32 ? 0 : 8) << mode.depth << " bits";
    }
}

// A mode the device will not start in gives way to the desktop's window,
// and a box names both to the player.
TEST_F(VideoChoice, AModeTheDeviceRefusesGivesWayWithABox)
{
    // 1024 x 768 in a format the device cannot draw into.
    D3D8AdapterProfile profile = Profile({1024, 768, 60, k32}, {{800, 600, 60, k32}, {1024, 768, 60, D3DFMT_X1R5G5B5}});
    std::erase(profile.renderTargetFormats, D3DFMT_X1R5G5B5);
    Begin("-fullscreen -Width 1024 -Height 768", &profile, "", true);
    ASSERT_EQ(Win_SelectVideoMode(), 1);
    EXPECT_EQ(CurrentMode(), 2);
    EXPECT_EQ(Win_GetMainWindowInfo()->fullScreen, 1);
    StartAndOpenCamera();
    EXPECT_EQ(CurrentMode(), 0);
    EXPECT_EQ(Win_GetMainWindowInfo()->fullScreen, 0);
    EXPECT_EQ(plat::test::CursorShowCount(), 0) << "the cursor the full-screen choice hid is back";
    ASSERT_EQ(plat::test::MessageBoxes().size(), 1u);
    EXPECT_EQ(plat::test::MessageBoxes()[0].caption, "Important Information");
    EXPECT_EQ(plat::test::MessageBoxes()[0].text,
              "The screen mode 1024 x 768 - 16 bit (Fullscreen) could not be set on this computer, so the game uses "
              "1024 x 768 - (Window) instead.");
    // The window shows the picture at its own size.
    int w = 0, h = 0;
    const std::vector<std::uint32_t> frame = DrawAndShow(&w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    ExpectTheDrawing(frame, w, h);
}

// What the player chose is what the next start proposes: the mode row in
// the dialog, and the "Advanced Settings" flags from the start on. It is
// kept in the player's own folder, so a data folder that cannot be written
// (an installed game) keeps nothing and loses nothing; without such a
// folder it stays beside the data. The data's own flags file is never
// rewritten. "E&xit" keeps nothing.
TEST_F(VideoChoice, TheNextStartProposesTheLastChoice)
{
    const fs::path folder = fs::temp_directory_path() / ("video-choice-" + std::to_string(::getpid()));
    const fs::path before = fs::current_path();
    auto readAll = [](const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string dataFlags = "-GRVOST_FLAGS_MATERIALEFFECTS\nxGRVOST_FLAGS_ANISOTROPIC\n";
    struct Case {
        const char* name;
        bool playerFolder; // the player has a folder of their own (the data is read-only)
        const char* kept;  // where the choice is kept, under the test's folder
    };
    const Case cases[] = {
        {"a player's folder, read-only data", true, "home/vost/Device.txt"},
        {"no player's folder", false, "data/Streams/Device.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder / "data" / "Streams");
        std::ofstream(folder / "data" / "Streams" / "Flags.txt") << dataFlags;
        fs::current_path(folder / "data");
        saveHome_ = c.playerFolder ? (folder / "home" / "vost").string() : "";
        readOnlyFolder_ = c.playerFolder ? (folder / "data").string() : "";
        const D3D8AdapterProfile profile = SizesProfile();

        Begin("", &profile, "104 select 1001 1\n104 click 1002");
        EXPECT_EQ(Win_SelectVideoMode(), 0);
        EXPECT_FALSE(fs::exists(folder / c.kept)) << "Exit keeps nothing";

        // 1024 x 768 x 32 (row 1), anisotropic filtering off, lighting on.
        Begin("", &profile,
              "104 select 1001 1\n104 click 1017\n105 click 1020\n105 click 1022\n105 click 1023\n104 click 1");
        Engine_SetRenderFlags(GRVOST_FLAGS_ANISOTROPIC, 1);
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        EXPECT_EQ(CurrentMode(), 2);
        EXPECT_EQ(readAll(folder / c.kept),
                  "Adapter Software rasteriser\nMode 1024 768 32 1\nAllModes 0\nInput -1\n"
                  "+GRVOST_FLAGS_VIEWPORTEFFECTS\n-GRVOST_FLAGS_ANTIALIASING\n-GRVOST_FLAGS_ANISOTROPIC\n"
                  "+GRVOST_FLAGS_HDRBLOOM\n-GRVOST_FLAGS_FULLREFLECT\n");
        EXPECT_EQ(readAll(folder / "data" / "Streams" / "Flags.txt"), dataFlags) << "the data's flags as they were";

        // The next start: the data's flags, then the player's (lighting on,
        // anisotropic filtering off although the data sets it); the
        // dialog proposes the row chosen.
        Begin("", &profile);
        Engine_ReadRenderFlags();
        EXPECT_EQ(Engine_TestRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS), 0) << "the data's line";
        EXPECT_EQ(Engine_TestRenderFlags(GRVOST_FLAGS_ANISOTROPIC), 0) << "the player's line over the data's";
        EXPECT_EQ(Engine_TestRenderFlags(GRVOST_FLAGS_HDRBLOOM), 1);
        EXPECT_EQ(Engine_TestRenderFlags(GRVOST_FLAGS_VIEWPORTEFFECTS), 1);
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        ASSERT_FALSE(g_looks.empty());
        EXPECT_EQ(g_looks.back().modeRow, 1);
        EXPECT_EQ(CurrentMode(), 2);

        // "Advanced Settings" shows lighting on; turned off, viewport
        // effects are no longer kept on either.
        Begin("", &profile, "104 click 1017\n105 click 1022\n105 click 1023\n104 click 1");
        Engine_ReadRenderFlags();
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        const auto shown =
            std::find_if(g_looks.begin(), g_looks.end(), [](const Look& l) { return l.dialog == WIN_FLAGS_DIALOG; });
        ASSERT_NE(shown, g_looks.end());
        EXPECT_EQ(shown->flagBoxes[3], static_cast<UINT>(BST_CHECKED)) << "lighting, as chosen last time";
        EXPECT_EQ(shown->flagBoxes[1], static_cast<UINT>(BST_UNCHECKED)) << "anisotropic filtering";
        const std::string again = readAll(folder / c.kept);
        EXPECT_NE(again.find("-GRVOST_FLAGS_HDRBLOOM\n"), std::string::npos) << again;
        EXPECT_EQ(again.find("GRVOST_FLAGS_VIEWPORTEFFECTS"), std::string::npos) << again;
        Finish();
        fs::current_path(before);
    }
    saveHome_.clear();
    readOnlyFolder_.clear();
    fs::remove_all(folder);
}

// A damaged choice file (sizes no mode has, values out of range, an
// over-long adapter name, a line cut short, a NUL byte) proposes what a
// first start proposes and sets no flag it does not name.
TEST_F(VideoChoice, ADamagedChoiceFileProposesTheUsualChoice)
{
    const fs::path folder = fs::temp_directory_path() / ("video-choice-damaged-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "data");
    const fs::path before = fs::current_path();
    fs::current_path(folder / "data");
    saveHome_ = (folder / "home").string();
    const D3D8AdapterProfile profile = SizesProfile();

    Begin("", &profile);
    EXPECT_EQ(Win_SelectVideoMode(), 1);
    ASSERT_FALSE(g_looks.empty());
    const Look first = g_looks.back();

    const std::string damaged = "Mode 99999 1 32 1\nInput 7\nAllModes\nAdapter " + std::string(300, 'A') +
                                "\n+GRVOST_FLAGS_NOSUCH\nxGRVOST_FLAGS_ANTIALIASIN\n" + std::string("Mode 10", 7) +
                                std::string(1, '\0') + "24 768 32 1\nMode 1024 7";
    std::ofstream(folder / "home" / "Device.txt", std::ios::binary) << damaged;
    Begin("", &profile);
    Engine_ReadRenderFlags();
    EXPECT_EQ(Engine_TestRenderFlags(~0u & ~(GRVOST_FLAGS_MATERIALEFFECTS | GRVOST_FLAGS_DYNAMICCONTENT)), 0);
    EXPECT_EQ(Win_SelectVideoMode(), 1);
    ASSERT_FALSE(g_looks.empty());
    EXPECT_EQ(g_looks.back().modeRow, first.modeRow);
    EXPECT_EQ(g_looks.back().adapterRow, first.adapterRow);
    EXPECT_EQ(g_looks.back().allModes, first.allModes);
    Finish();
    fs::current_path(before);
    saveHome_.clear();
    fs::remove_all(folder);
}

TEST_F(VideoChoice, NoAdapterFailsAtOnce)
{
    g_fake = FakeDriver{};
    Begin("", nullptr);
    EXPECT_EQ(Win_SelectVideoMode(), 0);
    EXPECT_TRUE(plat::test::DialogsShown().empty());
    EXPECT_TRUE(g_fake.sets.empty());
}

TEST_F(VideoChoice, RefusedModeFails)
{
    g_fake = FakeDriver{};
    g_fake.adapters = {{"Only", {{640, 480, 32, 0, 60, 0}}}};
    g_fake.refuseMode = true;
    Begin("-quiet", nullptr);
    EXPECT_EQ(Win_SelectVideoMode(), 0);
    EXPECT_EQ(g_fake.sets,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{grDEVICESETSUBSYSTEM, 0}, {grDEVICEUSEMODE, 0}}));
}

// Another adapter refills the mode list from its own modes; its default row
// is found afresh (the first adapter's was row 2, which the second's list
// does not have).
TEST_F(VideoChoice, AnotherAdapterRefillsTheModeList)
{
    g_fake = FakeDriver{};
    g_fake.adapters = {
        {"First",
         {{640, 480, 32, 1, 60, 0}, {1024, 768, 32, 1, 60, 0}, {800, 600, 32, 1, 60, 0}, {1024, 768, 32, 0, 60, 0}}},
        {"Second", {{640, 480, 32, 0, 60, 0}, {640, 480, 32, 1, 60, 0}}},
    };
    Begin("", nullptr, "104 select 1000 1");
    EXPECT_EQ(Win_SelectVideoMode(), 1);
    ASSERT_EQ(g_looks.size(), 2u);
    EXPECT_EQ(g_looks[0].adapters, (std::vector<Row>{{"First", 0}, {"Second", 1}}));
    EXPECT_EQ(g_looks[0].modes, (std::vector<Row>{{"640 x 480 - 32 bit (Fullscreen)", 0},
                                                  {"1024 x 768 - 32 bit (Fullscreen)", 1},
                                                  {"800 x 600 - 32 bit (Fullscreen)", 2},
                                                  {"1024 x 768 - (Window)", 3}}));
    EXPECT_EQ(g_looks[0].modeRow, 2);
    EXPECT_EQ(g_looks[1].modes,
              (std::vector<Row>{{"640 x 480 - 32 bit (Fullscreen)", 1}, {"640 x 480 - (Window)", 0}}));
    EXPECT_EQ(g_looks[1].modeRow, 0);
    EXPECT_EQ(g_fake.sets, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                               {grDEVICESETSUBSYSTEM, 1}, {grDEVICESETSUBSYSTEM, 1}, {grDEVICEUSEMODE, 1}}));
    EXPECT_EQ(App_GetScreenWidth(), 640);
    EXPECT_EQ(Win_GetMainWindowInfo()->fullScreen, 1);
}

// The adapter list holds 16 adapters at most, and names that fill the
// record end inside it.
TEST_F(VideoChoice, AdapterListKeepsSixteenNamesWithinTheirRecords)
{
    static const std::string kLong(100, 'L');
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 18; ++i) names.push_back(i == 3 ? kLong : "Adapter " + std::to_string(i));
    g_fake = FakeDriver{};
    for (const std::string& name : names) g_fake.adapters.push_back({name.c_str(), {{640, 480, 32, 0, 60, 0}}});
    Begin("", nullptr);
    EXPECT_EQ(Win_SelectVideoMode(), 1);
    ASSERT_FALSE(g_looks.empty());
    const std::vector<Row>& rows = g_looks.front().adapters;
    ASSERT_EQ(rows.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const std::string want = i == 3 ? std::string(79, 'L') : names[static_cast<std::size_t>(i)];
        EXPECT_EQ(rows[static_cast<std::size_t>(i)], (Row{want, i})) << i;
    }
}

// An adapter without video modes starts in the mode the device opened with
// instead of failing without a word.
TEST_F(VideoChoice, NoVideoModeKeepsTheCurrentMode)
{
    D3D8AdapterProfile none;
    D3D8_GetNamedProfile("no-windowed", &none);
    none.modes.clear();
    for (const char* commandLine : {"-quiet", "-fullscreen", ""}) {
        SCOPED_TRACE(commandLine);
        Begin(commandLine, &none);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Win_SelectVideoMode(), 1);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("no video mode"), std::string::npos) << said;
        EXPECT_EQ(Win_GetMainWindowInfo()->fullScreen, 0);
        if (*commandLine == '\0') {
            ASSERT_FALSE(g_looks.empty());
            EXPECT_TRUE(g_looks.back().modes.empty());
        }
    }
}

} // namespace
