// The rasteriser's worker threads: every share of a run is done exactly
// once, and none after its run returned, over many runs back to back (a
// worker woken late for one run must never take a share of the next, whose
// task and argument are another's).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/raster/raster_local.h"

namespace {

struct RunRecord {
    uint32_t run = 0;
    std::atomic<uint32_t> done[kMaxRasterThreads];
    std::atomic<uint32_t> wrongCount{0};
    uint32_t count = 0;
};

void Share(void* arg, uint32_t index, uint32_t count)
{
    auto* r = static_cast<RunRecord*>(arg);
    if (count != r->count || index >= count) {
        r->wrongCount.fetch_add(1);
        return;
    }
    r->done[index].fetch_add(1);
}

TEST(RasterWorkers, EachShareOfEachRunIsDoneOnce)
{
    for (uint32_t count : {2u, 3u, 8u}) {
        for (uint32_t run = 0; run < 300; ++run) {
            // A fresh record each run on the stack, as a draw's job is.
            RunRecord r;
            r.run = run, r.count = count;
            for (auto& d : r.done) d.store(0);
            RsWorkers_Run(count, Share, &r);
            ASSERT_EQ(r.wrongCount.load(), 0u) << count << " shares, run " << run;
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(r.done[i].load(), 1u) << "share " << i << " of " << count << ", run " << run;
            for (uint32_t i = count; i < kMaxRasterThreads; ++i) ASSERT_EQ(r.done[i].load(), 0u);
        }
    }
}

} // namespace
