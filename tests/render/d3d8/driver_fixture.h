#pragma once
// The driver on the software device: a headless platform with one window, an
// adapter profile chosen by the test, and the engine initialised and opened
// on that window with this driver.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/d3d8/d3d8host.h"
#include "platform/headless/testing.h"
#include "platform/win32/win32.h"
#include "render/core/core.h"
#include "render/d3d8/d3d8_local.h"
#include "tests/render/d3d8/recording_device.h"

// The desktop (1024 x 768, 32 bits, windowable) and a handful of full-screen
// modes at 60 and 75 Hz; multisampling at 2 and 4 samples only.
inline D3D8AdapterProfile TestProfile()
{
    D3D8AdapterProfile p;
    D3D8_GetNamedProfile("full", &p);
    p.name = "test";
    p.description = "Test adapter";
    p.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    p.modes = {
        {640, 480, 60, D3DFMT_X8R8G8B8}, {640, 480, 75, D3DFMT_X8R8G8B8}, {800, 600, 75, D3DFMT_X8R8G8B8},
        {800, 600, 60, D3DFMT_X8R8G8B8}, {640, 480, 60, D3DFMT_R5G6B5},   {1024, 768, 60, D3DFMT_X8R8G8B8},
    };
    p.multiSampleMask = 1u << 2 | 1u << 4;
    return p;
}

inline LRESULT DriverTestWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        D3D8_SetAdapterProfile(TestProfile());
        WNDCLASSA c{};
        c.lpfnWndProc = DriverTestWindowProc;
        c.lpszClassName = "DriverTest";
        ASSERT_NE(RegisterClassA(&c), 0);
        window_ = CreateWindowExA(0, "DriverTest", "driver", 0x80C00000u, 0, 0, 320, 240, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
        ASSERT_TRUE(static_cast<bool>(window_));
        GrD3D8InstallDriver();
        ASSERT_EQ(GrEngineInit(nullptr, 0, 4096), 1);
    }

    void TearDown() override
    {
        if (GrEngine()->engineStatus == grENGINESTATESTARTED) {
            EXPECT_EQ(GrEngineStop(), 1);
        }
        if (GrEngine()->engineStatus == grENGINESTATEOPENED) {
            EXPECT_EQ(GrEngineClose(), 1);
        }
        GrEngineTerm();
        GrEngineSetDriver(nullptr);
        D3D8_ResetAdapterProfile();
    }

    void* WindowWord() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_.value)); }

    void Open() { ASSERT_EQ(GrEngineOpen(WindowWord()), 1); }
    void OpenAndStart()
    {
        Open();
        ASSERT_EQ(GrEngineStart(), 1);
    }

    // Puts a recorder between the driver and the device, and builds the
    // dynamic buffers again through it so their locks are seen.
    RecordingDevice* Record()
    {
        auto* recorder = new RecordingDevice(grD3D8.device);
        grD3D8.device = recorder;
        GrD3D8SharedVertexBuffersRelease();
        GrD3D8DynamicVertexBuffersDestroy();
        GrD3D8DynamicVertexBufferListCreate();
        GrD3D8SharedVertexBuffersCreate();
        recorder->calls.clear();
        return recorder;
    }

    HWND window_{};
};
