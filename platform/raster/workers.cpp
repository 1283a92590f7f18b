// The rasteriser's worker threads: made on first need, kept for the life of
// the process, woken for each draw that shares its rows among them.
//
// A run publishes its task under a new generation number: `count` shares,
// each done once by whichever thread claims it first.  The caller and every
// worker woken claim shares until none is left, so a worker the system has
// not scheduled yet holds up nothing it has not begun; a share's work is the
// same whoever does it.  A worker takes the task with its generation under
// one lock, and claims carry the generation they belong to, so a worker
// woken late for one run never takes a share of the next.  The caller waits
// for every share to be done.  Workers spin a little after a run (the next
// draw usually follows within microseconds) and then sleep on the
// generation word.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/raster/raster_local.h"

namespace {

void Pause()
{
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// How long a thread spins before it sleeps (pauses; some tens of
// microseconds).
constexpr int kSpins = 4000;

class Workers {
public:
    ~Workers()
    {
        stop_.store(true);
        generation_.fetch_add(1);
        generation_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    void Run(uint32_t count, RsTask task, void* arg)
    {
        count = std::min<uint32_t>(count, kMaxRasterThreads);
        if (count <= 1) {
            task(arg, 0, 1);
            return;
        }
        std::lock_guard<std::mutex> one(running_); // one run at a time
        Grow(count - 1);
        pending_.store(count);
        uint32_t generation;
        {
            std::lock_guard<std::mutex> publish(job_);
            task_ = task, arg_ = arg, count_ = count;
            generation = generation_.fetch_add(1) + 1;
            claims_.store(uint64_t(generation) << 32);
        }
        generation_.notify_all();
        DoShares(generation, task, arg, count);
        for (int spin = 0; pending_.load() != 0; ++spin) {
            if (spin < kSpins) {
                Pause();
            } else {
                const uint32_t left = pending_.load();
                if (left != 0) pending_.wait(left);
            }
        }
    }

private:
    void Grow(uint32_t workers)
    {
        while (threads_.size() < workers) {
            // The generation now, before the run that needs it is published:
            // a thread that starts late still sees that run as new.
            const uint32_t index = uint32_t(threads_.size()) + 1, seen = generation_.load();
            threads_.emplace_back([this, index, seen] { Loop(index, seen); });
        }
    }

    // Claims shares of the run of `generation` and does them until none is
    // left (or the run is over and another published).
    void DoShares(uint32_t generation, RsTask task, void* arg, uint32_t count)
    {
        uint64_t claim = claims_.load();
        for (;;) {
            if (uint32_t(claim >> 32) != generation || uint32_t(claim) >= count) return;
            if (!claims_.compare_exchange_weak(claim, claim + 1)) continue;
            task(arg, uint32_t(claim), count);
            if (pending_.fetch_sub(1) == 1) pending_.notify_one();
            claim = claims_.load();
        }
    }

    void Loop(uint32_t index, uint32_t seen)
    {
        for (;;) {
            for (int spin = 0; generation_.load() == seen; ++spin) {
                if (spin < kSpins)
                    Pause();
                else
                    generation_.wait(seen);
            }
            if (stop_.load()) return;
            RsTask task;
            void* arg;
            uint32_t count;
            {
                std::lock_guard<std::mutex> take(job_);
                seen = generation_.load();
                task = task_, arg = arg_, count = count_;
            }
            if (index < count) DoShares(seen, task, arg, count);
        }
    }

    std::mutex running_;
    std::mutex job_;
    std::vector<std::thread> threads_;
    std::atomic<uint32_t> generation_{0};
    std::atomic<uint32_t> pending_{0}; // shares not yet done
    std::atomic<uint64_t> claims_{0};  // the run's generation, then the next share to claim
    std::atomic<bool> stop_{false};
    // The run's task, with the generation, under job_.
    RsTask task_ = nullptr;
    void* arg_ = nullptr;
    uint32_t count_ = 0;
};

Workers& TheWorkers()
{
    static Workers workers;
    return workers;
}

} // namespace

void RsWorkers_Run(uint32_t count, RsTask task, void* arg) { TheWorkers().Run(count, task, arg); }
