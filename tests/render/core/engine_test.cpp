/*
 * Drives the engine through init, open, start, stop, close and term against a recording driver and
 * counted test memory, checking state, device requests and plugin calls along the way. Test
 * plugins log their opening and closing in a shared event list, and the driver logs requests that
 * tests take out phase by phase. The fixture resets these shared records before a test and
 * afterwards walks the engine back down to state 0, where no test memory may remain allocated.
 * Plugins are registered between init and open, because registration is refused while an engine is
 * open.
 */
#include "render/core/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/core/core_local.h"
#include "render/core/error.h"
#include "render/core/image.h"
#include "render/core/raster.h"
#include "render/core/texture.h"
#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/core/matrix.h"
#include "render/core/immediate.h"
#include "render/core/pipeline.h"
#include "tests/render/core/test_engine.h"

namespace {

std::vector<int> pluginEvents; // +n: plugin n opened, -n: closed
int failingPlugin = 0;         // the plugin whose open fails, 0 none

// N gives each plugin its own function and its own fill byte. A failing open returns null before
// it logs or writes, so the event list names just the plugins that really opened.
template <int N>
void* PluginOpen(void* engine, std::int32_t offset, std::int32_t)
{
    if (failingPlugin == N) {
        return nullptr;
    }
    pluginEvents.push_back(N);
    std::memset(static_cast<char*>(engine) + offset, N, 4);
    return engine;
}

// Looks for the byte that PluginOpen<N> wrote at the same offset, which shows that no neighbouring
// block has spilled into this one while the engine ran.
template <int N>
void* PluginClose(void* engine, std::int32_t offset, std::int32_t)
{
    EXPECT_EQ(static_cast<char*>(engine)[offset], N) << "plugin data moved or overwritten";
    pluginEvents.push_back(-N);
    return engine;
}

// Reading also clears the stored error: a second call with nothing recorded in between reports
// grERRORNONE. Tests rely on this to tie an error to the step just before it.
GrError TakeError()
{
    GrError e;
    GrErrorGet(&e);
    return e;
}

class EngineLifecycle : public ::testing::Test {
protected:
    // Memory counters and driver are reset before a test calls GrEngineInit, which already uses
    // both. The last call throws away an error left by an earlier test.
    void SetUp() override
    {
        ResetTestMemory();
        InstallRecordingDriver();
        pluginEvents.clear();
        failingPlugin = 0;
        TakeError();
    }
    // The status is read again after Stop, so a started engine passes through both branches and a
    // merely opened one through the second. Term's result is ignored because a test may have
    // terminated the engine itself. The leak check has to follow Term, which still frees memory.
    void TearDown() override
    {
        // Leave the engine at state 0 whatever the test did.
        if (GrEngine()->engineStatus == grENGINESTATESTARTED) {
            GrEngineStop();
        }
        if (GrEngine()->engineStatus == grENGINESTATEOPENED) {
            GrEngineClose();
        }
        GrEngineTerm();
        EXPECT_EQ(testMemory.live, 0);
        GrEngineSetDriver(nullptr);
    }
    // Each plugin asks for 4 bytes, as many as PluginOpen fills. Call it after GrEngineInit and
    // before GrEngineOpen.
    void RegisterThree()
    {
        ASSERT_GE(GrEngineRegisterPlugin(4, 0x9001, PluginOpen<1>, PluginClose<1>), 0);
        ASSERT_GE(GrEngineRegisterPlugin(4, 0x9002, PluginOpen<2>, PluginClose<2>), 0);
        ASSERT_GE(GrEngineRegisterPlugin(4, 0x9003, PluginOpen<3>, PluginClose<3>), 0);
    }
    // Stands for the window handle; the tests use its address and not its value.
    int window_ = 0;
};

// Empties the driver's log as it reads it, so each comparison covers the requests since the
// previous call.
std::vector<std::int32_t> TakeRequests()
{
    std::vector<std::int32_t> r = recordingDriver.requests;
    recordingDriver.requests.clear();
    return r;
}

TEST_F(EngineLifecycle, RunsEndToEndWithTheDeviceRequestsInOrder)
{
    using V = std::vector<std::int32_t>;
    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 1);
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATEINITED);
    EXPECT_EQ(GrEngine()->resArenaInitSize, 1024);
    // Init alone must not send a request to the device.
    EXPECT_TRUE(TakeRequests().empty());
    RegisterThree();

    ASSERT_EQ(GrEngineOpen(&window_), 1);
    EXPECT_EQ(TakeRequests(), (V{grDEVICEREGISTER, grDEVICEOPEN, grDEVICESTANDARDFUNCTIONS}));
    EXPECT_EQ(recordingDriver.openedWindow, &window_);
    // The driver gets the address of the function table inside the current engine record, not that
    // of testMemoryFunctions.
    EXPECT_EQ(recordingDriver.memoryGiven, &GrEngine()->memoryFuncs);
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATEOPENED);
    EXPECT_EQ(GrEngineGetOpenCount(), 1);
    EXPECT_EQ(GrEngine()->device.zBufferFar, 1.0f);
    std::int32_t marker = 0;
    // Calls through the table that grDEVICESTANDARDFUNCTIONS had filled in. The changed marker
    // shows that the driver's own function ran.
    EXPECT_EQ(GrEngine()->stdFunc[grSTDFUNCRASTERSHOWRASTER](&marker, nullptr, 0), 1);
    EXPECT_EQ(marker, 0x5D);
    EXPECT_TRUE(pluginEvents.empty()) << "plugin data is constructed by Start, not Open";

    ASSERT_EQ(GrEngineStart(), 1);
    EXPECT_EQ(TakeRequests(), (V{grDEVICESTART, grDEVICEFINALIZESTART}));
    EXPECT_EQ(pluginEvents, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATESTARTED);

    ASSERT_EQ(GrEngineStop(), 1);
    // The handler refuses 18; the core answers it.
    EXPECT_EQ(TakeRequests(), (V{grDEVICEINITIATESTOP, grDEVICESTOP}));
    // Closing runs in reverse order of opening, so a plugin can still use those registered before
    // it.
    EXPECT_EQ(pluginEvents, (std::vector<int>{1, 2, 3, -3, -2, -1}));
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATEOPENED);

    ASSERT_EQ(GrEngineClose(), 1);
    EXPECT_EQ(TakeRequests(), (V{grDEVICECLOSE}));
    EXPECT_EQ(GrEngineGetOpenCount(), 0);
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATEINITED);

    ASSERT_EQ(GrEngineTerm(), 1);
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATENONE);
    EXPECT_EQ(GrEngineGetPluginOffset(0x9001), -1) << "registrations end with Term";
    GrError e = TakeError();
    EXPECT_EQ(e.errorCode, grERRORNONE) << "a clean run records nothing";
}

TEST_F(EngineLifecycle, CorePluginsSitAtOffsetsInRegistrationOrder)
{
    // Null memory functions are accepted, and the offsets can be read without opening the engine.
    ASSERT_EQ(GrEngineInit(nullptr, 0, 0), 1);
    // Each data block starts at the previous end rounded up to 8 bytes
    // (the pointer size), the first right behind the fixed record.  The
    // maths, frame, camera, image, raster, texture, pipeline and immediate modules hold pointers, so their blocks are the
    // sizes those modules report.
    const std::int32_t base = sizeof(GrEngineInstance);
    // The expected offsets below start at base without rounding, so they hold only if the fixed
    // record ends on an 8-byte boundary.
    ASSERT_EQ(base % 8, 0);
    struct Case {
        std::uint32_t id;
        std::int32_t size;
    } cases[] = {
        {grID_ERRORMODULE, 8},
        {grID_VECTORMODULE, GrVectorModuleDataSize()},
        {grID_COLORMODULE, 0}, // does not move the next one
        {grID_MATRIXMODULE, GrMatrixModuleDataSize()},
        {grID_FRAMEMODULE, GrFrameModuleDataSize()},
        {grID_STREAMMODULE, 8},
        {grID_CAMERAMODULE, GrCameraModuleDataSize()},
        {grID_IMAGEMODULE, GrImageModuleDataSize()},
        {grID_RASTERMODULE, GrRasterModuleDataSize()},
        {grID_TEXTUREMODULE, GrTextureModuleDataSize()},
        {grID_PIPEMODULE, GrPipelineModuleDataSize()},
        {grID_IMMEDIATEMODULE, GrIm3DModuleDataSize()},
        {grID_RESOURCESMODULE, 0},
    };
    // Follows the layout by adding up the reported sizes. A block of size 0 adds nothing, so the
    // colour and matrix modules share one offset.
    std::int32_t offset = base;
    for (const Case& c : cases) {
        EXPECT_EQ(GrEngineGetPluginOffset(c.id), offset) << std::hex << "plugin 0x" << c.id;
        // Rounds up to a multiple of 8: a size of 12 gives 19 / 8 * 8 = 16, while 8 stays 8 and 0
        // stays 0.
        offset += (c.size + 7) / 8 * 8;
    }
    // An id that was not registered yields -1, which cannot be mistaken for an offset.
    EXPECT_EQ(GrEngineGetPluginOffset(0x40E), -1);
}

TEST_F(EngineLifecycle, FailingPluginOpenUnwindsAndLeavesTheEngineOpened)
{
    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 1);
    RegisterThree();
    ASSERT_EQ(GrEngineOpen(&window_), 1);
    // Drops the requests made by Open, so that the later comparison shows Start's alone.
    TakeRequests();
    failingPlugin = 3;
    EXPECT_EQ(GrEngineStart(), 0);
    // The third plugin appears neither as opened nor as closed: just those whose open succeeded
    // are unwound, last one first.
    EXPECT_EQ(pluginEvents, (std::vector<int>{1, 2, -2, -1}));
    // The device had already started when the plugin failed, so it is stopped again, and
    // grDEVICEFINALIZESTART is not sent.
    EXPECT_EQ(TakeRequests(), (std::vector<std::int32_t>{grDEVICESTART, grDEVICESTOP}));
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATEOPENED);

    // The core modules before the test plugins were closed again too: a
    // second Start after the fault is cleared works and closes cleanly.
    failingPlugin = 0;
    pluginEvents.clear();
    ASSERT_EQ(GrEngineStart(), 1);
    ASSERT_EQ(GrEngineStop(), 1);
    EXPECT_EQ(pluginEvents, (std::vector<int>{1, 2, 3, -3, -2, -1}));
}

TEST_F(EngineLifecycle, RefusedStepsLeaveStateAndRecordTheirErrors)
{
    // Open before Init.
    EXPECT_EQ(GrEngineOpen(&window_), 0);
    EXPECT_EQ(TakeError().errorCode, grERRORENGINESTATE);

    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 1);
    EXPECT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 0);
    // The state error was taken above, so an empty slot here shows that the second Init failed
    // silently.
    EXPECT_EQ(TakeError().errorCode, grERRORNONE) << "a second Init records nothing";

    EXPECT_EQ(GrEngineOpen(nullptr), 0);
    GrError e = TakeError();
    EXPECT_EQ(e.errorCode, grERRORBADARGUMENT);
    EXPECT_EQ(e.pluginID, 0);

    // Baseline after Init. The failed opens below must return to this count, which still includes
    // what Init itself allocated.
    long live = testMemory.live;
    // Makes the next allocation fail; -1 switches the failure off again before the following
    // steps.
    testMemory.failAfter = 0;
    EXPECT_EQ(GrEngineOpen(&window_), 0);
    testMemory.failAfter = -1;
    EXPECT_EQ(TakeError().errorCode, grERROROUTOFMEMORY);

    recordingDriver.refuse = {grDEVICEOPEN};
    EXPECT_EQ(GrEngineOpen(&window_), 0);
    EXPECT_EQ(TakeError().errorCode, grERRORDEVICEREQUEST);
    // After a failed Open the current engine is the static record again, not the freed heap one,
    // and it keeps the inited state so that Open can be retried.
    EXPECT_EQ(GrEngine(), &grStaticEngineInstance);
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATEINITED);
    EXPECT_EQ(testMemory.live, live) << "the heap record of a failed Open is freed";
    EXPECT_EQ(GrEngineGetOpenCount(), 0);

    recordingDriver.hasDeviceBlock = false;
    // Cleared so that the missing device block is the sole cause of the next failure.
    recordingDriver.refuse.clear();
    EXPECT_EQ(GrEngineOpen(&window_), 0);
    EXPECT_EQ(testMemory.live, live);
}

TEST_F(EngineLifecycle, InitAndTermWhileOpenChangeNothing)
{
    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 1);
    RegisterThree();
    ASSERT_EQ(GrEngineOpen(&window_), 1);
    // Remembered to show that the refused calls leave the very same record current, not just one
    // in the same state.
    GrEngineInstance* open = GrEngine();
    ASSERT_EQ(GrEngineStart(), 1);

    EXPECT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 0);
    EXPECT_EQ(GrEngine(), open) << "a stray Init must not drop the open engine";
    EXPECT_EQ(GrEngineTerm(), 0);
    EXPECT_EQ(GrEngine(), open);
    // The registrations survive too: the 4 bytes of the first test plugin round up to 8, so the
    // second sits 8 behind it.
    EXPECT_EQ(GrEngineGetPluginOffset(0x9002), GrEngineGetPluginOffset(0x9001) + 8);

    // Registration is refused while an engine is open.
    EXPECT_EQ(GrEngineRegisterPlugin(4, 0x9004, nullptr, nullptr), -1);
    GrError e = TakeError();
    EXPECT_EQ(e.errorCode, grERRORPLUGINREGISTRATION);
    EXPECT_EQ(e.pluginID, 0);
}

TEST_F(EngineLifecycle, ReopenCopiesTheSameFixedWordsIntoANewRecord)
{
    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 1);
    RegisterThree();
    ASSERT_EQ(GrEngineOpen(&window_), 1);
    // The pointer is just a recognisable value. Setting it on the open record shows that it
    // survives Close and is carried into the next Open.
    GrEngine()->curWorld = &window_; // a fixed word set while open
    ASSERT_EQ(GrEngineClose(), 1);
    EXPECT_EQ(GrEngine()->curWorld, &window_) << "Close copies the fixed words back";
    ASSERT_EQ(GrEngineOpen(&window_), 1);
    EXPECT_EQ(GrEngine()->curWorld, &window_);
    EXPECT_TRUE(pluginEvents.empty());
    // TearDown closes the engine and so copies this word back once more; left set, it would point
    // into a fixture that is about to be destroyed.
    GrEngine()->curWorld = nullptr;
}

TEST_F(EngineLifecycle, QueryWrappersUseTheDriverOrTheCoresOwnAnswers)
{
    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 1);
    ASSERT_EQ(GrEngineOpen(&window_), 1);

    EXPECT_EQ(GrEngineGetNumSubSystems(), 1);
    GrSubSystemInfo info{};
    EXPECT_EQ(GrEngineGetSubSystemInfo(&info, 0), &info);
    EXPECT_STREQ(info.name, "Only rendering sub system");
    EXPECT_EQ(TakeError().errorCode, grERRORNONE);
    // With one subsystem, index 0 is valid and 1 is the first one out of range. The refusal yields
    // null and records an error.
    EXPECT_EQ(GrEngineGetSubSystemInfo(&info, 1), nullptr);
    GrError e = TakeError();
    EXPECT_EQ(e.errorCode, grERRORDEVICEREQUEST);
    EXPECT_EQ(e.pluginID, 1);
    EXPECT_EQ(GrEngineGetCurrentSubSystem(), 0);
    EXPECT_EQ(GrEngineSetSubSystem(0), 1);
    EXPECT_EQ(GrEngineSetSubSystem(1), 0);
    EXPECT_EQ(TakeError().errorCode, grERRORDEVICEREQUEST);

    EXPECT_EQ(GrEngineGetNumVideoModes(), 3);
    GrVideoMode mode{};
    EXPECT_EQ(GrEngineGetVideoModeInfo(&mode, 1), &mode);
    EXPECT_EQ(mode.width, 1280);
    EXPECT_EQ(mode.height, 960);
    // Three modes mean indices 0 to 2, so 3 is just past the end.
    EXPECT_EQ(GrEngineGetVideoModeInfo(&mode, 3), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORDEVICEREQUEST);
    EXPECT_EQ(GrEngineSetVideoMode(2), 1);
    EXPECT_EQ(GrEngineQueryRequest12(), -1);
    EXPECT_EQ(TakeError().errorCode, grERRORDEVICEREQUEST);
    EXPECT_EQ(GrEngineGetMaxTextureSize(), 2048);
    // Refused queries with a number as result report -1, so callers can tell a refusal from a real
    // count or size.
    recordingDriver.refuse = {grDEVICEGETMAXTEXTURESIZE, grDEVICEGETNUMMODES};
    EXPECT_EQ(GrEngineGetMaxTextureSize(), -1);
    EXPECT_EQ(GrEngineGetNumVideoModes(), -1);
}

TEST_F(EngineLifecycle, NoFreeListsModeAllocatesEveryEntryByItself)
{
    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, grENGINEINITNOFREELISTS, 1024), 1);
    RegisterThree();
    // Asks for a preallocated block as well, to show that the init flag overrides the request.
    GrFreeList* list = GrFreeListCreate(32, 8, 16);
    ASSERT_NE(list, nullptr);
    // The block list is circular, so a head that points to itself is empty.
    EXPECT_EQ(list->blocks.next, &list->blocks) << "no preallocated block";
    long live = testMemory.live;
    void* a = GrFreeListAlloc(list);
    void* b = GrFreeListAlloc(list);
    // One allocation per entry: two entries raise the count by exactly two, and freeing them
    // brings it straight back.
    EXPECT_EQ(testMemory.live, live + 2);
    EXPECT_EQ(list->blocks.next, &list->blocks) << "entries do not come from blocks";
    GrFreeListFree(list, a);
    GrFreeListFree(list, b);
    EXPECT_EQ(testMemory.live, live);
    // The test owns this list and has to destroy it before TearDown checks that no memory is left.
    GrFreeListDestroy(list);

    ASSERT_EQ(GrEngineOpen(&window_), 1);
    ASSERT_EQ(GrEngineStart(), 1);
    EXPECT_EQ(pluginEvents, (std::vector<int>{1, 2, 3}));
    // TearDown's Term frees the entries registry by registry.
}

TEST_F(EngineLifecycle, FailingDriverAttachFailsInitWithoutLeaks)
{
    // The driver's refusal comes during Init, so the module registrations must be undone: the
    // state stays none and the error module has no offset. TearDown's memory check covers the
    // leaks.
    recordingDriver.attachResult = 0;
    EXPECT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 0);
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATENONE);
    EXPECT_EQ(GrEngineGetPluginOffset(grID_ERRORMODULE), -1);
}

} // namespace
