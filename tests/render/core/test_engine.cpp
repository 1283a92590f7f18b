/*
 * Fakes the display device under the rendering engine, so core tests need no hardware. Handler
 * logs a request in recordingDriver, then answers from the settings a test left there.
 * InstallRecordingDriver resets that state before giving the engine the two driver entry points.
 * EngineTest brings the engine up on the counting allocator and takes it down again, so a leaked
 * block fails the test that caused it.
 */
#include "tests/render/core/test_engine.h"

#include <cstring>

RecordingDriver recordingDriver;

namespace {

// Declared ahead because deviceBlock stores this address while the body of Handler copies
// deviceBlock.
int Handler(std::int32_t request, void* out, void* inOut, std::int32_t number);

GrDeviceBlock deviceBlock = {
    1.0f,
    Handler,
    0.0f,
    1.0f,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr, nullptr},
};

int Handler(std::int32_t request, void* out, void* inOut, std::int32_t number)
{
    RecordingDriver& d = recordingDriver;
    d.requests.push_back(request);
    // The request is already logged here, so a refused one still shows up in requests.
    if (d.refuse.count(request)) {
        return 0;
    }
    switch (request) {
    case grDEVICEOPEN: d.openedWindow = static_cast<GrEngineOpenParams*>(inOut)->displayID; return 1;
    case grDEVICECLOSE:
    case grDEVICESTART:
    case grDEVICESTOP:
    case grDEVICEFINALIZESTART: return 1;
    case grDEVICEREGISTER:
        std::memcpy(out, &deviceBlock, sizeof deviceBlock);
        d.memoryGiven = static_cast<const GrMemoryFunctions*>(inOut);
        return 1;
    case grDEVICEGETNUMMODES: *static_cast<std::int32_t*>(out) = d.numModes; return 1;
    case grDEVICEGETMODEINFO:
        // Sizes grow with the index: mode 0 is 640 x 480 and mode 2 is 1920 x 1440. An index
        // outside the list is answered with 0.
        if (number < 0 || number >= d.numModes) {
            return 0;
        }
        *static_cast<GrVideoMode*>(out) = GrVideoMode{640 * (number + 1), 480 * (number + 1), 32, 0, 60, 0};
        return 1;
    case grDEVICEUSEMODE: return number >= 0 && number < d.numModes;
    case grDEVICESTANDARDFUNCTIONS: {
        auto* table = static_cast<GrStandardFunc*>(out);
        for (std::int32_t i = 0; i < number; ++i) {
            table[i] = RecordingStandardFunction;
        }
        return 1;
    }
    case grDEVICEGETMAXTEXTURESIZE: *static_cast<std::int32_t*>(out) = d.maxTextureSize; return 1;
    default: return 0; // 12 to 16 and 18 are left to the core
    }
}

GrDeviceBlock* GetDeviceBlock() { return recordingDriver.hasDeviceBlock ? &deviceBlock : nullptr; }

int AttachPlugins() { return recordingDriver.attachResult; }

} // namespace

int RecordingStandardFunction(void* out, void*, std::int32_t)
{
    *static_cast<std::int32_t*>(out) = 0x5D;
    return 1;
}

void InstallRecordingDriver()
{
    recordingDriver = RecordingDriver{};
    GrEngineDriver driver = {GetDeviceBlock, AttachPlugins};
    GrEngineSetDriver(&driver);
}

void EngineTest::SetUp()
{
    // The counters are cleared before Init, so live covers the engine's own blocks from the first
    // one.
    ResetTestMemory();
    InstallRecordingDriver();
    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, 0, arenaSize_), 1);
    RegisterPlugins();
    ASSERT_EQ(GrEngineOpen(&windowStandIn_), 1);
    ASSERT_EQ(GrEngineStart(), 1);
    TakeError();
}

void EngineTest::TearDown()
{
    // EXPECT rather than ASSERT lets the remaining shutdown steps run after one fails. The live
    // count is checked only once Term has had its chance to free the engine's blocks.
    EXPECT_EQ(GrEngineStop(), 1);
    EXPECT_EQ(GrEngineClose(), 1);
    EXPECT_EQ(GrEngineTerm(), 1);
    EXPECT_EQ(testMemory.live, 0) << "blocks left allocated after Term";
    GrEngineSetDriver(nullptr);
}

GrError EngineTest::TakeError()
{
    GrError e;
    GrErrorGet(&e);
    return e;
}
