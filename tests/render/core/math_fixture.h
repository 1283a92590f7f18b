#pragma once
// A started engine with the random-number plugin attached, for the tests of
// the maths, frames, cameras and their users.

#include "render/plugin/random.h"
#include "tests/render/core/test_engine.h"

class MathFixture : public EngineTest {
protected:
    void RegisterPlugins() override { ASSERT_EQ(GpRandomPluginAttach(), 1); }

    // Stops and restarts the engine: every engine plugin opens afresh.
    void RestartEngine()
    {
        ASSERT_EQ(GrEngineStop(), 1);
        ASSERT_EQ(GrEngineStart(), 1);
    }
};
