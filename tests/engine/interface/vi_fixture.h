// The interface library over a started rendering engine (its pools live in
// the engine's free lists), with the file layer, compiled configurations in
// a scratch data folder, the state stack's clock and the sprite module; no
// device, so nothing is drawn. Tests build interfaces from configuration
// text, tick them and read their records.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/shell/input.h"
#include "engine/shell/state.h"
#include "engine/core/string.h"
#include "engine/core/wad.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vi.h"
#include "engine/interface/vicallback.h"
#include "engine/interface/vicontroller.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vipage.h"
#include "platform/headless/testing.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/cfbc/cfb_writer.h"

namespace vitest {

inline uint32_t Hash(const char* name) { return String_Hash(name, 0, 1); }

// Counts every call of the callbacks it registers, in order, with their
// arguments.
struct CallLog {
    std::string calls; // "name(argument) " per call
};
inline CallLog g_calls;

template <int N>
uint32_t Logged(char* argument, void*, uintptr_t)
{
    static const char* const kNames[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    g_calls.calls += std::string(kNames[N]) + "(" + (argument ? argument : "") + ") ";
    return 0;
}

// A hand-built input device: tests set the slot values of the next frame,
// which Next() brings in (this frame's values becoming the last frame's).
struct FakeDevice {
    InputDevice device{};
    float next[256] = {};
    void Set(uint16_t slot, float value) { next[slot] = value; }
    void Next()
    {
        std::memcpy(device.previous, device.current, sizeof device.current);
        std::memcpy(device.current, next, sizeof next);
    }
};

class ViTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layer's test options: saves stay in the scratch folder, never
        // in the player's own folder named by the environment.
        plat::test::Reset(plat::test::DefaultOptions());
        ASSERT_TRUE(renderer_.Started());
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Config_Open();
        State_Open();
        State_SetUpdate(State_Create(), [](AppState* s, float) { return s; });
        Sprite_Open(640, 480);
        Vi_Init();
        ASSERT_NE(ViGlobals_Get(), nullptr);
        g_calls = CallLog{};
        for (int i = 0; i < 8; ++i) ViCallback_Register(("Log" + std::string(1, char('A' + i))).c_str(), kLogged[i]);
    }

    void TearDown() override
    {
#ifdef VOST_VALIDATE
        Vi_Validate();
#endif
        Vi_Shutdown();
        EXPECT_EQ(ViGlobals_Get(), nullptr);
        Sprite_Close();
        State_Close();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
    }

    // Compiles configuration text as the data name `name`.
    void Compile(const char* name, const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo(name, text, "DATA", &error)) << error;
    }

    // A new interface loaded from the text.
    ViInterface* Load(const std::string& text)
    {
        Compile("Configs\\Test.cfg", text);
        ViInterface* iface = ViFrontEnd_Create();
        EXPECT_NE(iface, nullptr);
        EXPECT_EQ(ViFrontEnd_Load(iface, "Configs\\Test.cfg"), 1);
        return iface;
    }

    // One frame of `dt` seconds: the state stack's clock (controller time)
    // and the interface.
    void Tick(ViInterface* iface, float dt)
    {
        State_Update(dt);
        ViFrontEnd_Tick(iface, dt);
    }

    static ViPage* Page(ViInterface* iface, const char* name) { return ViFrontEnd_FindPage(iface, Hash(name)); }
    static ViElement* Element(ViPage* page, const char* name) { return ViPage_FindElement(page, Hash(name)); }

    static constexpr ViCallbackFn kLogged[8] = {Logged<0>, Logged<1>, Logged<2>, Logged<3>,
                                                Logged<4>, Logged<5>, Logged<6>, Logged<7>};

    datatest::ScratchFolder scratch_;
    datatest::RendererRunning renderer_;
};

} // namespace vitest
