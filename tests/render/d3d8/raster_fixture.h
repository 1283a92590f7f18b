/*
 * Every test begins with the engine running and the error from starting it already taken, so an
 * error read later comes from the test itself. Restart repeats this on another profile, which it
 * sets between closing and opening. The static helpers read driver state for the checks.
 */
#pragma once
// A started engine on the software device, with helpers for rasters and
// the pending error.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "render/core/raster.h"
#include "render/d3d8/raster.h"
#include "tests/render/d3d8/driver_fixture.h"

class RasterDriverTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        OpenAndStart();
        TakeError();
    }

    // Starts again on a profile of the test's choosing.
    void Restart(const D3D8AdapterProfile& profile)
    {
        ASSERT_EQ(GrEngineStop(), 1);
        ASSERT_EQ(GrEngineClose(), 1);
        D3D8_SetAdapterProfile(profile);
        OpenAndStart();
        TakeError();
    }

    // Only the capabilities, the two format lists and the desktop format come from the named
    // profile; the rest, depth formats included, stays that of the test profile.
    static D3D8AdapterProfile Named(const char* name)
    {
        D3D8AdapterProfile p = TestProfile();
        D3D8AdapterProfile named;
        EXPECT_TRUE(D3D8_GetNamedProfile(name, &named));
        p.caps = named.caps;
        p.textureFormats = named.textureFormats;
        p.renderTargetFormats = named.renderTargetFormats;
        p.desktop.Format = named.desktop.Format;
        return p;
    }

    static GrError TakeError()
    {
        GrError e{};
        GrErrorGet(&e);
        return e;
    }

    static std::int32_t TakeErrorCode() { return TakeError().errorCode; }

    static RECT Client(HWND window)
    {
        RECT r{};
        GetClientRect(window, &r);
        return r;
    }

    static GrD3D8RasterExt* Ext(const GrRaster* raster) { return GrD3D8RasterGetExt(raster); }
};
