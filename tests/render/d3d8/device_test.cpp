// The device-system handler through the engine: video modes, multisampling,
// present parameters, the depth-stencil choice, behaviour flags, adapter
// names and the processor settings of start and stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/render/d3d8/driver_fixture.h"

namespace {

bool SameMode(const GrVideoMode& a, const GrVideoMode& b)
{
    return a.width == b.width && a.height == b.height && a.depth == b.depth && a.flags == b.flags &&
           a.refRate == b.refRate && a.format == b.format;
}

std::string Describe(const GrVideoMode& m)
{
    // Numbers are printed in decimal, so format 0x600 shows as 1536 in a failure message.
    return std::to_string(m.width) + "x" + std::to_string(m.height) + " depth " + std::to_string(m.depth) + " flags " +
           std::to_string(m.flags) + " @" + std::to_string(m.refRate) + " format " + std::to_string(m.format);
}

using DeviceSystem = DriverTest;

TEST_F(DeviceSystem, ModeListHasTheDesktopFirstAndOneEntryPerSizeAtItsBestRate)
{
    Open();
    // The columns are width, height, depth, flags, refresh rate and format. Flag 1 marks a
    // full-screen mode. Other tests here choose modes by their place in this list: 1 is 640x480, 2
    // is 800x600 and 3 is the 16-bit mode.
    const GrVideoMode expected[] = {
        {1024, 768, 32, 0, 60, 0x600}, // windowed desktop
        {640, 480, 32, 1, 75, 0x600},  // 60 and 75 Hz offered
        {800, 600, 32, 1, 75, 0x600},  // 75 then 60 offered
        {640, 480, 16, 1, 60, 0x200},  // same size, other format
        {1024, 768, 32, 1, 60, 0x600}, // the desktop size again, full screen
    };
    ASSERT_EQ(GrEngineGetNumVideoModes(), 5);
    for (int i = 0; i < 5; ++i) {
        GrVideoMode got{};
        ASSERT_EQ(GrEngineGetVideoModeInfo(&got, i), &got) << i;
        EXPECT_TRUE(SameMode(got, expected[i]))
            << "mode " << i << ": expected " << Describe(expected[i]) << ", got " << Describe(got);
    }
    GrVideoMode beyond{};
    // Both ends are checked: 5 is one past the last mode, and -1 must not be taken as a large or
    // wrapped index.
    EXPECT_EQ(GrEngineGetVideoModeInfo(&beyond, 5), nullptr);
    EXPECT_EQ(GrEngineGetVideoModeInfo(&beyond, -1), nullptr);
    GrError error{};
    GrErrorGet(&error);
    EXPECT_EQ(error.errorCode, grERRORDEVICEREQUEST);
}

TEST_F(DeviceSystem, NoWindowedEntryWhenTheDesktopCannotBeDrawnInto)
{
    struct Case {
        const char* name;
        D3DFORMAT desktopFormat;
        DWORD caps2;
    };
    const Case cases[] = {
        {"palettised desktop", D3DFMT_P8, D3DCAPS2_CANRENDERWINDOWED},
        {"no windowed rendering", D3DFMT_X8R8G8B8, 0},
    };
    for (const Case& c : cases) {
        // The profile has to be in place before Open, since the mode list is built from it. Each
        // round therefore opens and closes the engine.
        D3D8AdapterProfile p = TestProfile();
        p.desktop.Format = c.desktopFormat;
        p.caps.Caps2 = c.caps2;
        D3D8_SetAdapterProfile(p);
        Open();
        // Five entries less the windowed one, so every other mode moves down by one and 640x480
        // becomes mode 0.
        EXPECT_EQ(GrEngineGetNumVideoModes(), 4) << c.name;
        GrVideoMode first{};
        ASSERT_NE(GrEngineGetVideoModeInfo(&first, 0), nullptr) << c.name;
        EXPECT_TRUE(SameMode(first, GrVideoMode{640, 480, 32, 1, 75, 0x600})) << c.name << ": " << Describe(first);
        ASSERT_EQ(GrEngineClose(), 1);
    }
}

TEST_F(DeviceSystem, MultisamplingTakesTheHighestAcceptedLevelAtOrBelowTheRequest)
{
    Open();
    EXPECT_EQ(GrD3D8EngineGetMaxMultiSamplingLevels(), 4u);
    // The device accepts 2 and 4 samples. A request is rounded down to an accepted level, 3 to 2
    // and 16 to 4, and 0 becomes 1, which means no multisampling.
    const struct {
        std::uint32_t asked, got;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {16, 4}};
    for (const auto& c : cases) {
        GrD3D8EngineSetMultiSamplingLevels(c.asked);
        EXPECT_EQ(grD3D8.multiSampleLevel, c.got) << "asked " << c.asked;
    }

    // 3 is asked for again so that the start has to use the accepted level 2 and not the number
    // requested. Direct3D 8 allows multisampling only with the discard swap effect, so that has to
    // change along with it.
    GrD3D8EngineSetMultiSamplingLevels(3);
    ASSERT_EQ(GrEngineStart(), 1);
    EXPECT_EQ(grD3D8.presentParameters.MultiSampleType, 2u);
    EXPECT_EQ(grD3D8.presentParameters.SwapEffect, D3DSWAPEFFECT_DISCARD);
}

TEST_F(DeviceSystem, NoMultisamplingOnADeviceWithout)
{
    D3D8AdapterProfile p = TestProfile();
    p.multiSampleMask = 0;
    D3D8_SetAdapterProfile(p);
    Open();
    EXPECT_EQ(GrD3D8EngineGetMaxMultiSamplingLevels(), 1u);
    GrD3D8EngineSetMultiSamplingLevels(4);
    EXPECT_EQ(grD3D8.multiSampleLevel, 1u);
    ASSERT_EQ(GrEngineStart(), 1);
    // Level 1 is turned into D3DMULTISAMPLE_NONE, and the copy swap effect of an ordinary windowed
    // start is kept.
    EXPECT_EQ(grD3D8.presentParameters.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(grD3D8.presentParameters.SwapEffect, D3DSWAPEFFECT_COPY);
}

TEST_F(DeviceSystem, DepthStencilFormatFollowsTheAcceptedSet)
{
    struct Case {
        const char* name;
        D3DFORMAT desktop;
        std::vector<D3DFORMAT> accepted;
        D3DFORMAT chosen;
        std::uint32_t hasStencil;
        std::uint32_t zBufferDepth;
    };
    // The choice follows the driver's own preference and not the order of the accepted list: D32
    // wins although D24X8 is listed before it. A stencil counts for more than depth bits, so
    // D24X4S4 beats D32 and D15S1 beats D16. On a 16-bit desktop the 32-bit formats are passed
    // over even when accepted. With nothing accepted the choice falls to D16.
    const Case cases[] = {
        {"all", D3DFMT_X8R8G8B8, {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D24S8}, D3DFMT_D24S8, 1, 32},
        {"4-bit stencil", D3DFMT_X8R8G8B8, {D3DFMT_D24X4S4, D3DFMT_D32}, D3DFMT_D24X4S4, 1, 32},
        {"32 without stencil", D3DFMT_X8R8G8B8, {D3DFMT_D24X8, D3DFMT_D32}, D3DFMT_D32, 0, 32},
        {"24 without stencil", D3DFMT_X8R8G8B8, {D3DFMT_D24X8, D3DFMT_D16}, D3DFMT_D24X8, 0, 32},
        {"no 32-bit format", D3DFMT_X8R8G8B8, {D3DFMT_D16, D3DFMT_D15S1}, D3DFMT_D15S1, 1, 16},
        {"16 only", D3DFMT_X8R8G8B8, {D3DFMT_D16}, D3DFMT_D16, 0, 16},
        {"16-bit desktop", D3DFMT_R5G6B5, {D3DFMT_D24S8, D3DFMT_D16}, D3DFMT_D16, 0, 16},
        {"16-bit desktop with stencil", D3DFMT_R5G6B5, {D3DFMT_D24S8, D3DFMT_D15S1}, D3DFMT_D15S1, 1, 16},
        {"nothing accepted", D3DFMT_X8R8G8B8, {}, D3DFMT_D16, 0, 16},
    };
    for (const Case& c : cases) {
        D3D8AdapterProfile p = TestProfile();
        p.desktop.Format = c.desktop;
        p.depthFormats = c.accepted;
        D3D8_SetAdapterProfile(p);
        Open();
        // Straight to the handler: the device may refuse a format nobody accepted.
        const int started = GrD3D8DeviceSystem(grDEVICESTART, nullptr, nullptr, 0);
        EXPECT_EQ(grD3D8.presentParameters.EnableAutoDepthStencil, 1) << c.name;
        EXPECT_EQ(grD3D8.presentParameters.AutoDepthStencilFormat, c.chosen) << c.name;
        EXPECT_EQ(grD3D8.hasStencil, c.hasStencil) << c.name;
        EXPECT_EQ(grD3D8.zBufferDepth, c.zBufferDepth) << c.name;
        // Only a start that succeeded is stopped. The choices checked above are recorded even when
        // the device could not be created.
        if (started) {
            EXPECT_EQ(GrD3D8DeviceSystem(grDEVICESTOP, nullptr, nullptr, 0), 1);
        }
        ASSERT_EQ(GrEngineClose(), 1);
    }
}

TEST_F(DeviceSystem, BehaviourFlagsAndSharedBuffersFollowTheVertexProcessingCaps)
{
    struct Case {
        const char* name;
        DWORD devCaps;
        std::uint32_t flags;
        int sharedBuffers;
    };
    // The pure flag counts only together with hardware transform and lighting; on its own the
    // device is still created with software vertex processing. One shared vertex buffer is made
    // for software processing and four for hardware.
    const Case cases[] = {
        {"software", 0, D3DCREATE_SOFTWARE_VERTEXPROCESSING, 1},
        {"hardware", D3DDEVCAPS_HWTRANSFORMANDLIGHT, D3DCREATE_HARDWARE_VERTEXPROCESSING, 4},
        {"pure", D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE,
         D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, 4},
        {"pure bit alone", D3DDEVCAPS_PUREDEVICE, D3DCREATE_SOFTWARE_VERTEXPROCESSING, 1},
    };
    for (const Case& c : cases) {
        D3D8AdapterProfile p = TestProfile();
        p.caps.DevCaps = c.devCaps;
        D3D8_SetAdapterProfile(p);
        OpenAndStart();
        EXPECT_EQ(grD3D8.behaviourFlags, c.flags) << c.name;
        int buffers = 0;
        for (const GrD3D8SharedBuffer& s : grD3D8.shared) {
            // Slots without a buffer are skipped, so the count shows how many the start really
            // created.
            if (s.buffer) {
                EXPECT_EQ(s.size, kGrD3D8SharedBufferSize) << c.name;
                ++buffers;
            }
        }
        EXPECT_EQ(buffers, c.sharedBuffers) << c.name;
        ASSERT_EQ(GrEngineStop(), 1);
        ASSERT_EQ(GrEngineClose(), 1);
    }
}

TEST_F(DeviceSystem, WindowedStartTakesTheWindowsSize)
{
    OpenAndStart();
    const D3DPRESENT_PARAMETERS& pp = grD3D8.presentParameters;
    EXPECT_EQ(pp.Windowed, 1);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    // In windowed mode zero asks Direct3D to use the window's client size. The driver therefore
    // has to record the real size itself, which is what the currentMode checks look at.
    EXPECT_EQ(pp.BackBufferWidth, 0u);
    EXPECT_EQ(pp.BackBufferHeight, 0u);
    EXPECT_EQ(pp.BackBufferCount, 1u);
    EXPECT_EQ(pp.SwapEffect, D3DSWAPEFFECT_COPY);
    EXPECT_EQ(pp.hDeviceWindow, window_);
    RECT client{};
    GetClientRect(window_, &client);
    EXPECT_EQ(grD3D8.currentMode.mode.Width, static_cast<UINT>(client.right));
    EXPECT_EQ(grD3D8.currentMode.mode.Height, static_cast<UINT>(client.bottom));
    EXPECT_NE(grD3D8.frameBufferSurface, nullptr);
    EXPECT_NE(grD3D8.depthSurface, nullptr);
}

TEST_F(DeviceSystem, FullScreenStartUsesTheChosenModeWithinTheRefreshLimit)
{
    struct Case {
        std::uint32_t maxRefresh;
        UINT expected;
    };
    // 0xFFFFFFFF is no limit in practice, so the mode's own 75 Hz is used. With a limit of 70 the
    // rate becomes 70 itself and does not drop to the 60 Hz that the adapter also offers.
    for (const Case c : {Case{0xFFFFFFFFu, 75}, Case{70, 70}}) {
        Open();
        ASSERT_EQ(GrEngineSetVideoMode(2), 1); // 800 x 600 at 75 Hz
        // Set between choosing the mode and starting: the limit is applied when the device is
        // started, and the mode list still shows 75.
        grD3D8.maxRefreshRate = c.maxRefresh;
        ASSERT_EQ(GrEngineStart(), 1);
        const D3DPRESENT_PARAMETERS& pp = grD3D8.presentParameters;
        EXPECT_EQ(pp.Windowed, 0);
        EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
        EXPECT_EQ(pp.BackBufferWidth, 800u);
        EXPECT_EQ(pp.BackBufferHeight, 600u);
        EXPECT_EQ(pp.FullScreen_RefreshRateInHz, c.expected);
        EXPECT_EQ(pp.FullScreen_PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
        EXPECT_EQ(pp.SwapEffect, D3DSWAPEFFECT_FLIP);
        // A started device keeps its mode.
        EXPECT_EQ(GrEngineSetVideoMode(1), 0);
        std::int32_t current = -1;
        EXPECT_EQ(GrD3D8DeviceSystem(grDEVICEGETCURRENTMODE, &current, nullptr, 0), 1);
        EXPECT_EQ(current, 2);
        ASSERT_EQ(GrEngineStop(), 1);
        ASSERT_EQ(GrEngineClose(), 1);
        // grD3D8 outlives the engine's close, so the limit is lifted by hand before the next round
        // or test.
        grD3D8.maxRefreshRate = 0xFFFFFFFFu;
    }
}

TEST_F(DeviceSystem, UseModeRefusesIndicesOutsideTheList)
{
    Open();
    EXPECT_EQ(GrEngineSetVideoMode(5), 0);
    EXPECT_EQ(GrEngineSetVideoMode(-1), 0);
    EXPECT_EQ(GrEngineSetVideoMode(3), 1);
    // Mode 3 is the only 16-bit entry, so its format, depth and full-screen flag show that the
    // index reached the right record.
    EXPECT_EQ(grD3D8.currentMode.mode.Format, D3DFMT_R5G6B5);
    EXPECT_EQ(grD3D8.currentMode.depth, 16u);
    EXPECT_EQ(grD3D8.currentMode.flags, grD3D8MODEFULLSCREEN);
}

TEST_F(DeviceSystem, AdapterNameIsCutToFitItsRecord)
{
    D3D8AdapterProfile p = TestProfile();
    // Far longer than the record's name field, which holds 79 characters and a terminator.
    p.description = std::string(300, 'A') + "tail";
    D3D8_SetAdapterProfile(p);
    Open();
    EXPECT_EQ(GrEngineGetNumSubSystems(), 1);
    EXPECT_EQ(GrEngineGetCurrentSubSystem(), 0);

    // The guard lies directly behind the record and is filled with 0x5A. A name copied without a
    // limit would run into it and change those bytes.
    struct {
        GrSubSystemInfo info;
        char guard[64];
    } record;
    std::memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(GrEngineGetSubSystemInfo(&record.info, 0), &record.info);
    EXPECT_EQ(std::string(record.info.name), std::string(79, 'A'));
    for (char g : record.guard) {
        ASSERT_EQ(g, 0x5A);
    }

    GrSubSystemInfo none{};
    // There is one adapter, so index 1 is refused. Choosing adapter 0 again must leave the same
    // five modes.
    EXPECT_EQ(GrEngineGetSubSystemInfo(&none, 1), nullptr);
    EXPECT_EQ(GrEngineSetSubSystem(0), 1);
    EXPECT_EQ(GrEngineGetNumVideoModes(), 5);
}

TEST_F(DeviceSystem, MaximumTextureSizeIsTheLargerSide)
{
    D3D8AdapterProfile p = TestProfile();
    // The height is made the larger side, so an answer taken from the width alone would give 1024
    // and fail.
    p.caps.MaxTextureWidth = 1024;
    p.caps.MaxTextureHeight = 2048;
    D3D8_SetAdapterProfile(p);
    Open();
    EXPECT_EQ(GrEngineGetMaxTextureSize(), 2048);
}

TEST_F(DeviceSystem, RefusedRequestsFallBackToTheEngine)
{
    Open();
    // The handler returns 0 for requests it does not serve, and the engine then gives its own
    // default, which is -1 for the query below.
    for (std::int32_t request : {9, 12, 18, 20}) {
        std::int32_t out = 0;
        EXPECT_EQ(GrD3D8DeviceSystem(request, &out, nullptr, 0), 0) << request;
    }
    EXPECT_EQ(GrEngineQueryRequest12(), -1);
}

TEST_F(DeviceSystem, StandardFunctionSlotsWithoutADriverFunctionRefuse)
{
    // The table starts out zeroed, so a slot that was left out would show up as null. No engine is
    // opened by this test: filling the table and calling the refusing functions needs no device.
    GrStandardFunc table[grSTDFUNCCOUNT] = {};
    EXPECT_EQ(GrD3D8SetStandardFunctions(table, nullptr, grSTDFUNCCOUNT), 1);
    for (GrStandardFunc f : table) {
        ASSERT_NE(f, nullptr);
    }
    int out = 0;
    EXPECT_EQ(table[grSTDFUNCNA](&out, nullptr, 0), 0);
    EXPECT_EQ(table[grSTDFUNCNA2](&out, nullptr, 0), 0);
}

TEST_F(DeviceSystem, FocusShowsAndHidesOnlyAFullScreenWindow)
{
    Open();
    // The last argument is 1 when focus is gained and 0 when it is lost. Without a device the
    // request is refused.
    EXPECT_EQ(GrD3D8DeviceSystem(grDEVICEFOCUS, nullptr, nullptr, 1), 0); // no device yet
    ASSERT_EQ(GrEngineStart(), 1);
    ShowWindow(window_, SW_SHOW);
    EXPECT_EQ(GrD3D8DeviceSystem(grDEVICEFOCUS, nullptr, nullptr, 0), 1);
    EXPECT_TRUE(IsWindowVisible(window_)); // windowed: left alone
    // The device is stopped first because a started one refuses a change of mode. Mode 1 is a
    // full-screen mode, so from here on losing focus hides the window and gaining it shows the
    // window again.
    ASSERT_EQ(GrEngineStop(), 1);

    ASSERT_EQ(GrEngineSetVideoMode(1), 1);
    ASSERT_EQ(GrEngineStart(), 1);
    EXPECT_EQ(GrD3D8DeviceSystem(grDEVICEFOCUS, nullptr, nullptr, 0), 1);
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_EQ(GrD3D8DeviceSystem(grDEVICEFOCUS, nullptr, nullptr, 1), 1);
    EXPECT_TRUE(IsWindowVisible(window_));
}

// ---- processor settings ----

class ProcessorSettings : public DriverTest {
protected:
    void SetUp() override
    {
        // The processor settings belong to the running thread and not to the engine, so they are
        // saved here to keep these tests from affecting later ones.
        DriverTest::SetUp();
        savedWord_ = Cpu_StoreX87ControlWord();
        savedMxcsr_ = Cpu_GetMxcsr();
    }
    void TearDown() override
    {
        DriverTest::TearDown();
        // Loaded after the base class has finished, so that anything its tear-down does to the
        // settings is overwritten.
        Cpu_LoadX87ControlWord(savedWord_);
        Cpu_SetMxcsr(savedMxcsr_);
    }
    std::uint16_t savedWord_ = 0;
    std::uint32_t savedMxcsr_ = 0;
};

TEST_F(ProcessorSettings, StartSelectsSinglePrecisionAndStopRestoresTheWord)
{
    // Bits 8 and 9 hold the precision, here 10 for 53 bits. The low six bits mask exceptions; 0x3A
    // leaves bits 0 and 2 clear, so invalid operation and division by zero are unmasked.
    const std::uint16_t before = 0x027A; // 53-bit precision, some exceptions unmasked
    Cpu_LoadX87ControlWord(before);
    // Flush-to-zero is cleared beforehand, so finding it set later can only be the work of the
    // start.
    Cpu_SetMxcsr(Cpu_GetMxcsr() & ~CPU_MXCSR_FLUSH_TO_ZERO);
    OpenAndStart();
    const std::uint16_t during = Cpu_StoreX87ControlWord();
    EXPECT_EQ(during & 0x300, 0);              // 24-bit precision
    EXPECT_EQ(during & 0x3F, 0x3F);            // every exception masked
    EXPECT_EQ(during & 0xC00, before & 0xC00); // rounding untouched
    // MXCSR is only expected to change on a processor with SSE.
    if (grD3D8.cpuHasSSE) {
        EXPECT_NE(Cpu_GetMxcsr() & CPU_MXCSR_FLUSH_TO_ZERO, 0u);
    }
    ASSERT_EQ(GrEngineStop(), 1);
    EXPECT_EQ(Cpu_StoreX87ControlWord(), before);
    EXPECT_EQ(Cpu_GetMxcsr() & CPU_MXCSR_FLUSH_TO_ZERO, 0u);
}

TEST_F(ProcessorSettings, StopWithoutStartSettingsLeavesTheWordAlone)
{
    Open();
    // The handler is called directly, which leaves out the settings that GrEngineStart makes. No
    // control word has been saved, so the stop has none to load.
    ASSERT_EQ(GrD3D8DeviceSystem(grDEVICESTART, nullptr, nullptr, 0), 1);
    const std::uint16_t word = 0x0262;
    // The word is changed while the device is running, so a stop that loaded any other value would
    // be noticed.
    Cpu_LoadX87ControlWord(word);
    ASSERT_EQ(GrD3D8DeviceSystem(grDEVICESTOP, nullptr, nullptr, 0), 1);
    EXPECT_EQ(Cpu_StoreX87ControlWord(), word);

    // A second stop after a full cycle does not load the old word again.
    ASSERT_EQ(GrEngineStart(), 1);
    ASSERT_EQ(GrEngineStop(), 1);
    Cpu_LoadX87ControlWord(word);
    ASSERT_EQ(GrD3D8DeviceSystem(grDEVICESTART, nullptr, nullptr, 0), 1);
    ASSERT_EQ(GrD3D8DeviceSystem(grDEVICESTOP, nullptr, nullptr, 0), 1);
    EXPECT_EQ(Cpu_StoreX87ControlWord(), word);
}

} // namespace
