// The headless virtual clock: start value, fixed and listed steps per
// present, Sleep, 32-bit wrap, and the jump to a timed event while waiting.
#include <gtest/gtest.h>

#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "platform/win32/win32.h"

namespace {

void Present()
{
    static const std::uint32_t pixel = 0xFF000000u;
    plat::PresentFrame(nullptr, &pixel, 1, 1, 4);
}

// The clock as the program reads it: caps, raise the period, read, restore.
DWORD ReadClock()
{
    TIMECAPS caps{};
    timeGetDevCaps(&caps, sizeof caps);
    timeBeginPeriod(caps.wPeriodMin);
    const DWORD now = timeGetTime();
    timeEndPeriod(caps.wPeriodMin);
    return now;
}

TEST(VirtualClock, StepsPerPresentAndSleep)
{
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.clockStartMs = 1000;
    plat::test::Reset(o);
    EXPECT_EQ(ReadClock(), 1000u);
    EXPECT_EQ(ReadClock(), 1000u); // reading does not move it
    Present();
    Present();
    EXPECT_EQ(ReadClock(), 1032u); // default step 16 ms
    Sleep(100);
    EXPECT_EQ(ReadClock(), 1132u);
    EXPECT_EQ(plat::PresentedFrameCount(), 2u);

    // A list of steps is used in turn and starts over.
    plat::test::SetFrameSteps({10, 40, 100});
    const DWORD expected[] = {1142, 1182, 1282, 1292, 1332};
    for (DWORD e : expected) {
        Present();
        EXPECT_EQ(ReadClock(), e);
    }
}

TEST(VirtualClock, WrapsAt32BitsAndDifferencesStayRight)
{
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.clockStartMs = 0xFFFFFFF0u;
    o.frameStepsMs = {12};
    plat::test::Reset(o);
    const DWORD before = ReadClock();
    Present();
    Present(); // 0xFFFFFFF0 + 24 = 2^32 + 8
    const DWORD after = ReadClock();
    EXPECT_EQ(after, 8u);
    EXPECT_EQ(after - before, 24u);
    plat::test::SetClock(5);
    EXPECT_EQ(ReadClock(), 5u);
}

} // namespace
