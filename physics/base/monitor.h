// Monitors: every physics timer and statistic is a named monitor kept in a
// tree of folders ("/Timer/Physics", "/Stats/Simulation") by the monitor
// registry singleton.  Monitors are made by type by a replaceable factory;
// timers count processor time-stamp ticks, calibrated once against the
// monotonic clock.
#pragma once

#include <cstdint>

#include "physics/base/object.h"
#include "physics/base/stream.h"

// The processor's time-stamp counter.
class phTickCounter {
public:
    static uint64_t getTicks();
    // Ticks per second, measured on the first call and cached: the smallest
    // tick-to-clock ratio over ten short busy loops, times the clock's rate.
    static uint64_t getTicksPerSecond();
};

// Monitor types accepted by the factory.
enum phMonitorType : int32_t {
    PH_MONITOR_PLAIN = 0,      // sum and count; report: the name
    PH_MONITOR_AVERAGE = 1,    // sum and count; report: average and count
    PH_MONITOR_COUNTER = 2,    // sum and count; report: the sum as an integer
    PH_MONITOR_RANGE = 3,      // last, average, minimum and maximum with their contexts; cleared each frame
    PH_MONITOR_RANGE_KEPT = 4, // as PH_MONITOR_RANGE, kept across frames
    PH_MONITOR_HISTORY = 5,    // per-frame sums over the last 60 frames
    PH_MONITOR_TIMER = 6,      // as PH_MONITOR_HISTORY, in ticks, reported in milliseconds
};

// Objects that values may be attributed to (a body, a shape...).
using phMonitorContexts = phArray<const void*>;

class phMonitor : public phBaseObject {
public:
    // `filter`: the factory's context filter (not owned).
    phMonitor(const char* name, const phMonitorContexts* filter);

    // Records `value` when the contexts pass the filter (an empty array
    // always passes).
    virtual void addValueArray(float value, const phMonitorContexts* contexts);
    // addValue with the value converted to float.
    virtual void addValueInt(int32_t value, const void* context);
    // Records `value` when the context passes the filter (null always passes).
    virtual void addValue(float value, const void* context);
    // The monitor's value (sum / count, or the last value for ranges); 0 when
    // nothing was recorded.
    virtual float getValue() const = 0;
    virtual void reset() = 0;
    // Closes the current frame.
    virtual void nextFrame() = 0;
    // Writes the monitor's report line and a newline.
    virtual void print(phOstream& out) const = 0;

    const char* getName() const { return m_name.c_str(); }
    int32_t getCount() const { return m_count; }

protected:
    // Stores an accepted value; `contexts` is null when a single context
    // (possibly null) was given.
    virtual void record(float value, const void* context, const phMonitorContexts* contexts) = 0;

    phString m_name;
    float m_value = 0.0f; // last or accumulated value
    int32_t m_count = 0;
    const phMonitorContexts* m_filter;
};

class phDefaultMonitorFactory : public phBaseObject {
public:
    // Makes a monitor of `type` (phMonitorType) named `name`, in class 0.  Any
    // other type calls the error hook and gives null.
    virtual phMonitor* createMonitor(const char* name, int32_t type);

    // Values given with a context are recorded only when this is empty or
    // holds the context.
    phMonitorContexts contextFilter;
};

// Counters of monitor operations, for overhead correction: each caller
// increments the matching one before a folder push, a timer begin or a
// statistic update.  Zeroed when the registry is created.
extern uint32_t phMonitorFolderPushes;
extern uint32_t phMonitorTimerBegins;
extern uint32_t phMonitorStatisticUpdates;

class phMonitorRegistry : public phBaseObject {
public:
    // The singleton, created on first use and destroyed by phBaseSystem::quit.
    static phMonitorRegistry* getInstance();

    phMonitorRegistry();
    // Destroys every monitor and writes null into every cache slot handed to
    // getMonitor, so each call site looks its monitor up again.
    ~phMonitorRegistry() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_SINGLETON; }

    // The monitor at `path` ("Folder/Name" relative to the current folder,
    // "/A/B/Name" from the root, "Name" in the current folder), created with
    // `type` when missing (an existing monitor is returned whatever its type).
    // `cacheSlot`, when not null, is the caller's static pointer that will
    // hold the result; it is cleared when the registry dies.  Null when the
    // type is unknown.
    phMonitor* getMonitor(const char* path, phMonitor** cacheSlot, int32_t type);
    // Makes the folder at `path` current, creating missing folders; "." and
    // ".." work as in file paths.  Pair each with popFolder.
    void pushFolder(const char* path);
    void popFolder();

    // Measures the code between begin and end: the elapsed ticks, less the
    // overhead of the monitor operations made meanwhile, go to `monitor`.
    // Timers nest.  The context is not used.
    void beginTimer(phMonitor* monitor, const void* context);
    void endTimer();

    phDefaultMonitorFactory* getFactory() const { return m_factory; }

    // Tick costs of one statistic update, one timer begin, each measurement
    // and one folder push, subtracted by endTimer.
    float overheadCosts[4] = {0.0f, 0.0f, 0.0f, 0.0f};

private:
    struct FolderNode {
        phMonitor* monitor;
        phArray<phMonitor**> cacheSlots;
        phMonitor** inlineSlot[1];
        FolderNode* firstChild = nullptr;
        FolderNode* nextSibling = nullptr;
        FolderNode* parent = nullptr;
        int32_t type = 0;

        FolderNode(phMonitor* m, FolderNode* p, int32_t t) : monitor(m), cacheSlots(inlineSlot, 1), parent(p), type(t)
        {
        }
    };
    struct TimerRecord {
        uint64_t startTicks;
        phMonitor* monitor;
        uint32_t statisticUpdates, timerBegins, folderPushes;
    };

    FolderNode* current() { return m_folderStack[m_folderStack.size - 1]; }
    FolderNode* findChild(FolderNode* folder, const char* name, size_t length);
    FolderNode* addChild(FolderNode* folder, phMonitor* monitor, int32_t type);

    FolderNode m_root;
    phArray<FolderNode*> m_folderStack;
    phArray<TimerRecord> m_timerStack;
    phDefaultMonitorFactory* m_factory;
    // The last folder pushed by its path (folders are never removed, so the
    // node stays valid): the same path pushed again from the same place
    // skips the walk.
    phString m_lastPath;
    FolderNode* m_lastStart = nullptr;
    FolderNode* m_lastFolder = nullptr;
};

// Times the enclosing scope under the monitor at `path` (a timer, type 6),
// looked up once per call site through `slot`:
//   static phMonitor* s_timer;
//   phTimerScope timing(s_timer, "/Timer/Physics/Dynamics");
class phTimerScope {
public:
    phTimerScope(phMonitor*& slot, const char* path);
    ~phTimerScope();
    phTimerScope(const phTimerScope&) = delete;
    phTimerScope& operator=(const phTimerScope&) = delete;

private:
    bool m_active;
};

// Adds `value` to the statistic at `path` (created with `type`), looked up
// once per call site through `slot`.
void phAddStatistic(phMonitor*& slot, const char* path, int32_t type, float value);
