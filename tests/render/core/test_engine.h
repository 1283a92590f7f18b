#pragma once
// A recording device-system handler standing in for the display driver, and
// a fixture that runs the engine from Init to Start around a test.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "render/core/core.h"
#include "tests/render/core/test_memory.h"

struct RecordingDriver {
    std::vector<std::int32_t> requests; // every request the handler saw, in order
    std::set<std::int32_t> refuse;      // requests to answer with 0
    std::int32_t numModes = 3;
    std::int32_t maxTextureSize = 2048;
    void* openedWindow = nullptr;
    const GrMemoryFunctions* memoryGiven = nullptr;
    int attachResult = 1; // what the raster extension attach returns
    bool hasDeviceBlock = true;
};

extern RecordingDriver recordingDriver;

// Resets the recording and installs the driver in the engine.
void InstallRecordingDriver();

// The standard function the recording driver installs in every slot: writes
// its slot-independent marker 0x5D into *out.
int RecordingStandardFunction(void* out, void* in, std::int32_t number);

// Runs Init (test memory, default flags, the given arena), Open and Start;
// TearDown runs Stop, Close and Term and checks that nothing leaked.
class EngineTest : public ::testing::Test {
protected:
    explicit EngineTest(std::int32_t arenaSize = 4096) : arenaSize_(arenaSize) {}
    void SetUp() override;
    void TearDown() override;

    // Registers extra engine plugins between Init and Open.
    virtual void RegisterPlugins() {}

    GrError TakeError();

    std::int32_t arenaSize_;
    int windowStandIn_ = 0;
};
