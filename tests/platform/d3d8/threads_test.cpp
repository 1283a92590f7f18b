// The device's default count of drawing threads follows the processors the
// process may run on.  Each case runs in a child process of its own (a fresh
// process, so no drawing thread of an earlier test is counted), pinned to a
// few of the processors this process may use, with no thread count asked for
// in the environment; the child draws large quads and leaves with the number
// of threads it gained.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/platform/d3d8/device_fixture.h"

namespace {

int ThreadsOfThisProcess()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

std::vector<int> UsableCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// In the child: pins itself to the given processors, draws, and leaves with
// the threads it gained (99 where something failed on the way).
[[noreturn]] void DrawPinnedAndLeave(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::_Exit(99);
    unsetenv("VOST_RASTER_THREADS");
    const int before = ThreadsOfThisProcess();
    {
        TinyDevice t(512, 512);
        if (!t.dev) std::_Exit(99);
        struct V {
            float x, y, z, rhw;
            DWORD colour;
        };
        t.dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        t.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        t.dev->SetRenderState(D3DRS_LIGHTING, 0);
        t.dev->BeginScene();
        for (int i = 0; i < 8; ++i) {
            const DWORD colour = 0xFF000000u | DWORD(i * 0x1F3D5B);
            const V v[4] = {{0, 0, 0.5f, 1, colour},
                            {512, 0, 0.5f, 1, colour},
                            {0, 512, 0.5f, 1, colour},
                            {512, 512, 0.5f, 1, colour}};
            t.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
        }
        t.dev->EndScene();
        t.dev->Present(nullptr, nullptr, nullptr, nullptr);
        // The drawing threads stay for the next draws; count them while the
        // device is still here.
        const int gained = ThreadsOfThisProcess() - before;
        std::_Exit(gained < 0 || gained > 98 ? 99 : gained);
    }
}

} // namespace

// One processor: the caller draws alone and no thread starts.  Two or
// three: one thread a processor, the caller being one of them.
TEST(DrawingThreads, DefaultCountFollowsTheProcessorsTheProcessMayUse)
{
    const std::vector<int> usable = UsableCpus();
    ASSERT_FALSE(usable.empty());
    const std::string saved = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (size_t cores : {size_t(1), size_t(2), size_t(3)}) {
        if (cores > usable.size()) continue; // this machine lends fewer
        const std::vector<int> cpus(usable.begin(), usable.begin() + long(cores));
        SCOPED_TRACE(testing::Message() << cores << " processor(s)");
        EXPECT_EXIT(DrawPinnedAndLeave(cpus), testing::ExitedWithCode(int(cores) - 1), "");
    }
    GTEST_FLAG_SET(death_test_style, saved);
}
