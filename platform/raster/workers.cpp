// The rasteriser's worker threads: made on first need, kept for the life of
// the process, woken for each run that shares work among them.
//
// A run publishes its task under a new generation number: `count` shares,
// each done once by whichever thread claims it first.  The caller and every
// worker woken claim shares until none is left, so a worker the system has
// not scheduled yet holds up nothing it has not begun; a share's work is the
// same whoever does it.  A worker takes the task with its generation under
// one lock, and claims carry the generation they belong to, so a worker
// woken late for one run never takes a share of the next.  The caller waits
// for every share to be done.  Workers spin a little after a run (the next
// run usually follows within microseconds) and then sleep on the
// generation word.
//
// A stream is a run whose shares are the workers' turns at a list of items
// that grows while they work: the caller publishes items one after another
// and closes the stream when it needs their results.  The items are run by
// lanes (the rows of one lane are drawn by one thread at a time, in item
// order); a thread takes whichever lane has items it has not run and no
// other thread holds, runs them, lets the lane go and looks again, so a
// thread the system holds up delays only the lane it holds, and only while
// it holds it.  A thread that finds nothing spins a little and then sleeps
// on the signal word, which every publish and the close bump; a publish
// wakes as many sleepers as the caller says its work is worth (a few pixels
// are not worth a wake-up: they wait for a thread awake, or the close).
#include <algorithm>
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
// How long a thread of a stream spins for the next item before it sleeps
// (until the caller publishes work worth waking it for, or closes).
constexpr int kStreamSpins = 1000;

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
        WaitForShares();
    }

    void Open(uint32_t threads, uint32_t lanes, RsItemTask task, void* arg)
    {
        threads = std::clamp<uint32_t>(threads, 1, kMaxRasterThreads);
        lanes = std::clamp<uint32_t>(lanes, 1, kMaxRasterThreads);
        running_.lock(); // held until the close: one run or stream at a time
        Grow(threads - 1);
        for (uint32_t i = 0; i < lanes; ++i) {
            lanes_[i].next.store(0, std::memory_order_relaxed);
            lanes_[i].held.store(0, std::memory_order_relaxed);
        }
        laneCount_ = lanes, itemTask_ = task, itemArg_ = arg;
        published_.store(0);
        closed_.store(false);
        pending_.store(threads);
        {
            std::lock_guard<std::mutex> publish(job_);
            task_ = StreamTurn, arg_ = this, count_ = threads;
            streamGeneration_ = generation_.fetch_add(1) + 1;
            claims_.store(uint64_t(streamGeneration_) << 32);
        }
        generation_.notify_all();
    }

    void Publish(uint32_t items, uint32_t wake)
    {
        published_.store(items, std::memory_order_release);
        signal_.fetch_add(1);
        const uint32_t sleeping = sleepers_.load();
        if (wake == 0 || sleeping == 0) return;
        if (wake >= sleeping) {
            signal_.notify_all();
        } else {
            for (uint32_t i = 0; i < wake; ++i) signal_.notify_one();
        }
    }

    void Close()
    {
        closed_.store(true);
        Signal();
        // The caller takes the turns no worker has taken (at least its own)
        // and helps until every lane has run every item.
        DoShares(streamGeneration_, task_, arg_, count_);
        WaitForShares();
        running_.unlock();
    }

private:
    // A lane of a stream: the next item it runs, and whether a thread holds
    // it.  One cache line each.
    struct alignas(64) Lane {
        std::atomic<uint32_t> next{0};
        std::atomic<uint32_t> held{0};
    };

    static void StreamTurn(void* arg, uint32_t index, uint32_t count)
    {
        static_cast<Workers*>(arg)->RunLanes(index, count);
    }

    // Bumps the signal word and wakes whoever sleeps on it.  A thread going
    // to sleep reads the word before it looks for work and counts itself a
    // sleeper before it waits: either this sees it counted, or its wait sees
    // the word changed.
    void Signal()
    {
        signal_.fetch_add(1);
        if (sleepers_.load() != 0) signal_.notify_all();
    }

    // One thread's turn at a stream: runs lanes until the stream is closed
    // and no lane is left that it could take.  Turns start their search at
    // different lanes so that they seldom meet.
    void RunLanes(uint32_t turn, uint32_t turns)
    {
        const uint32_t lanes = laneCount_;
        const uint32_t start = uint32_t(uint64_t(turn) * lanes / std::max(turns, 1u));
        for (int idle = 0;;) {
            const uint32_t seen = signal_.load();
            // The close is read before the item count: once closed, the
            // count read after it is the last.
            const bool closed = closed_.load(std::memory_order_acquire);
            const uint32_t published = published_.load(std::memory_order_acquire);
            bool ran = false;
            for (uint32_t k = 0; k < lanes; ++k) {
                const uint32_t lane = start + k < lanes ? start + k : start + k - lanes;
                Lane& l = lanes_[lane];
                if (l.next.load(std::memory_order_acquire) >= published) continue;
                if (l.held.load(std::memory_order_relaxed) != 0 || l.held.exchange(1, std::memory_order_acquire) != 0)
                    continue;
                uint32_t n = l.next.load(std::memory_order_relaxed);
                for (uint32_t end; n < (end = published_.load(std::memory_order_acquire));) {
                    for (; n < end; ++n) itemTask_(itemArg_, n, lane, lanes);
                    l.next.store(n, std::memory_order_release);
                }
                l.held.store(0, std::memory_order_release);
                ran = true;
            }
            if (ran) {
                idle = 0;
                continue;
            }
            // Nothing free to run: lanes still held are finished by their
            // holders, who look again before they leave.
            if (closed) return;
            if (++idle < kStreamSpins) {
                Pause();
                continue;
            }
            sleepers_.fetch_add(1);
            signal_.wait(seen);
            sleepers_.fetch_sub(1);
            idle = 0;
        }
    }

    void WaitForShares()
    {
        for (int spin = 0; pending_.load() != 0; ++spin) {
            if (spin < kSpins) {
                Pause();
            } else {
                const uint32_t left = pending_.load();
                if (left != 0) pending_.wait(left);
            }
        }
    }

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
            RsTask task;
            void* arg;
            uint32_t count;
            {
                std::lock_guard<std::mutex> take(job_);
                seen = generation_.load();
                task = task_, arg = arg_, count = count_;
            }
            // Read after the generation taken: the stop is set before the
            // generation it comes with, so a worker that took that one
            // cannot miss it (nor wait for a generation after it).
            if (stop_.load()) return;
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
    // The open stream: its generation, lanes and item task (set before it
    // is published), the items published and whether it is closed.
    uint32_t streamGeneration_ = 0;
    Lane lanes_[kMaxRasterThreads];
    uint32_t laneCount_ = 0;
    RsItemTask itemTask_ = nullptr;
    void* itemArg_ = nullptr;
    std::atomic<uint32_t> published_{0};
    std::atomic<bool> closed_{false};
    std::atomic<uint32_t> signal_{0};
    std::atomic<uint32_t> sleepers_{0};
};

Workers& TheWorkers()
{
    static Workers workers;
    return workers;
}

} // namespace

void RsWorkers_Run(uint32_t count, RsTask task, void* arg) { TheWorkers().Run(count, task, arg); }

void RsWorkers_Open(uint32_t threads, uint32_t lanes, RsItemTask task, void* arg)
{
    TheWorkers().Open(threads, lanes, task, arg);
}

void RsWorkers_Publish(uint32_t items, uint32_t wake) { TheWorkers().Publish(items, wake); }

void RsWorkers_Close() { TheWorkers().Close(); }
