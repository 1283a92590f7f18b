/*
 * Collects named float samples, ticks included, and turns them into per-frame reports. A call site
 * obtains its monitor once by path, then feeds values that pass the factory's context filter into
 * a kind-specific store, which nextFrame closes and print formats. Timers travel the same road:
 * the registry stacks a tick reading with a snapshot of three global operation counters, and on
 * ending subtracts the estimated cost of the monitoring done in between. Monitors point into the
 * factory's filter and call sites hold raw monitor pointers, so the registry's teardown order
 * matters.
 */
#include "physics/base/monitor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "physics/base/system.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// Running totals that endTimer uses as differences against a timer's snapshot. Unsigned
// subtraction keeps a difference right even when a counter wraps while the timer is open.
uint32_t phMonitorFolderPushes = 0;
uint32_t phMonitorTimerBegins = 0;
uint32_t phMonitorStatisticUpdates = 0;

// ---------------------------------------------------------------------------
// phTickCounter

namespace {

uint64_t clockNanoseconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t g_ticksPerSecond = 0; // 0: not calibrated yet

} // namespace

uint64_t phTickCounter::getTicks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // Ticks are nanoseconds here, so calibration yields a ratio near 1 and a rate near 1e9 per
    // second.
    return clockNanoseconds();
#endif
}

uint64_t phTickCounter::getTicksPerSecond()
{
    if (g_ticksPerSecond != 0) return g_ticksPerSecond;
    // The smallest ratio over several trials is the one least inflated by an
    // interruption between the two pairs of readings.  A trial too short for
    // the clock to move is lengthened until it does.
    constexpr double kClockFrequency = 1e9; // steady_clock read in nanoseconds
    // Starts above any real ratio so that the first valid trial replaces it. A 3 GHz counter gives
    // about 3 ticks per nanosecond, hence 3e9 ticks per second.
    double ratio = 1e10;
    int loops = 1000;
    for (int trial = 0; trial < 10; ++trial) {
        uint64_t ticks0 = getTicks();
        uint64_t clock0 = clockNanoseconds();
        // volatile forces each load and store, so the optimizer cannot remove the loop that makes
        // time pass.
        volatile float x = 1.0001f;
        for (int i = 0; i < loops; ++i) x = x * 1.0001f;
        uint64_t ticks1 = getTicks();
        uint64_t clock1 = clockNanoseconds();
        // Rejecting a zero or negative interval also keeps the division below from failing and the
        // unsigned differences from wrapping.
        if (clock1 <= clock0 || ticks1 <= ticks0) {
            // The longer loop stays in force for the trials that follow: 1000, then 4000, then
            // 16000.
            loops *= 4;
            // Cancels the loop's increment, so a rejected trial does not use up one of the ten.
            --trial;
            continue;
        }
        ratio = std::min(ratio, static_cast<double>(ticks1 - ticks0) / static_cast<double>(clock1 - clock0));
    }
    g_ticksPerSecond = static_cast<uint64_t>(kClockFrequency * ratio);
    return g_ticksPerSecond;
}

// ---------------------------------------------------------------------------
// phMonitor and its kinds

phMonitor::phMonitor(const char* name, const phMonitorContexts* filter) : m_name(name), m_filter(filter) {}

namespace {

// Dereferences the filter without a test, so callers check for null first. Objects are matched by
// address alone.
bool inFilter(const phMonitorContexts* filter, const void* context)
{
    for (const void* c : *filter)
        if (c == context) return true;
    return false;
}

} // namespace

// One matching context is enough, and the value is then recorded once with the whole array. With
// contexts {a, b} and filter {b}, both a and b reach record.
void phMonitor::addValueArray(float value, const phMonitorContexts* contexts)
{
    // The search runs only when both lists have entries; if either is null or empty, the value is
    // accepted.
    if (contexts && contexts->size > 0 && m_filter && m_filter->size > 0) {
        bool any = false;
        for (const void* c : *contexts) any = any || inFilter(m_filter, c);
        if (!any) return;
    }
    record(value, nullptr, contexts);
}

// Integers beyond 2^24 in magnitude may be rounded, since a float has 24 bits of precision.
void phMonitor::addValueInt(int32_t value, const void* context) { addValue(static_cast<float>(value), context); }

// Timers and phAddStatistic come through here with a null context, so the filter does not hold
// them back.
void phMonitor::addValue(float value, const void* context)
{
    if (context && m_filter && m_filter->size > 0 && !inFilter(m_filter, context)) return;
    record(value, context, nullptr);
}

namespace {

// The count test avoids dividing by zero in a frame that recorded nothing.
float average(float sum, int32_t count) { return count > 0 ? sum / static_cast<float>(count) : 0.0f; }

// Types 0, 1 and 2: a sum and a count, cleared each frame.
class SumMonitor : public phMonitor {
public:
    SumMonitor(const char* name, const phMonitorContexts* filter, int32_t type) : phMonitor(name, filter), m_type(type)
    {
        reset();
    }
    // This is the mean even for a counter, whose print shows the sum instead: after 3 and 5,
    // getValue gives 4 and the report shows 8.
    float getValue() const override { return average(m_value, m_count); }
    void reset() override
    {
        m_value = 0.0f;
        m_count = 0;
    }
    void nextFrame() override { reset(); }
    void print(phOstream& out) const override
    {
        const char* name = getName();
        if (m_type == PH_MONITOR_PLAIN) {
            out.write(name);
        } else if (m_type == PH_MONITOR_AVERAGE) {
            // The count is printed only when several values were averaged. With a single value the
            // sum already is the average, so m_value is printed directly.
            if (m_count > 1)
                out.printf("%-12s: %6.4f(%i)", name, static_cast<double>(getValue()), m_count);
            else if (m_count == 1)
                out.printf("%-12s: %-6.4f", name, static_cast<double>(m_value));
            else
                out.printf("%-12s: ---", name);
        } else {
            // The cast drops the fraction toward zero, so a sum of 2.9 prints as 2.
            out.printf("%-12s: %6i", name, static_cast<int32_t>(m_value));
        }
        out.endl();
    }

protected:
    void record(float value, const void*, const phMonitorContexts*) override
    {
        m_value += value;
        ++m_count;
    }

private:
    int32_t m_type;
};

// Types 3 and 4: the last value, the sum and count, and the extremes with
// the contexts that set them.
class RangeMonitor : public phMonitor {
public:
    RangeMonitor(const char* name, const phMonitorContexts* filter, bool keptAcrossFrames)
        : phMonitor(name, filter), m_kept(keptAcrossFrames)
    {
        reset();
    }
    float getValue() const override { return m_value; }
    void reset() override
    {
        m_value = 0.0f;
        m_sum = 0.0f;
        m_count = 0;
        // The limits start inverted so that the first ordinary value becomes both maximum and
        // minimum. After 5 and then 3, the range is 3 to 5. A report printed before any value
        // shows these starting limits.
        m_max = -1e17f;
        m_min = 1e17f;
        m_maxContexts.clear();
        m_minContexts.clear();
    }
    void nextFrame() override
    {
        if (!m_kept) reset();
    }
    void print(phOstream& out) const override
    {
        // Clamping the divisor to 1 makes the average of an empty range print as 0.
        out.printf("%-12s: %9.3f avg: %9.3f  [%8.2f .. %8.2f]", getName(), static_cast<double>(m_value),
                   static_cast<double>(m_sum / static_cast<float>(std::max(m_count, 1))), static_cast<double>(m_min),
                   static_cast<double>(m_max));
        out.endl();
    }
    const phMonitorContexts& maxContexts() const { return m_maxContexts; }
    const phMonitorContexts& minContexts() const { return m_minContexts; }

protected:
    void record(float value, const void* context, const phMonitorContexts* contexts) override
    {
        // Strict comparison means a tie keeps the contexts of the value that reached the extreme
        // first.
        if (value > m_max) {
            m_max = value;
            setContexts(m_maxContexts, context, contexts);
        }
        if (value < m_min) {
            m_min = value;
            setContexts(m_minContexts, context, contexts);
        }
        m_value = value;
        m_sum += value;
        ++m_count;
    }

private:
    // Replaces the list rather than adding to it, so an extreme set without any context leaves it
    // empty. Only the addresses are copied; the objects are not owned.
    static void setContexts(phMonitorContexts& list, const void* context, const phMonitorContexts* contexts)
    {
        list.clear();
        if (contexts) {
            for (const void* c : *contexts) list.pushBack(c);
        } else if (context) {
            list.pushBack(context);
        }
    }

    bool m_kept;
    float m_sum = 0.0f;
    float m_max = -1e17f, m_min = 1e17f;
    phMonitorContexts m_maxContexts, m_minContexts;
};

// Types 5 and 6: the current frame's sum and count, and the sums of the
// last 60 closed frames.
class HistoryMonitor : public phMonitor {
public:
    static constexpr int32_t kFrames = 60;

    HistoryMonitor(const char* name, const phMonitorContexts* filter) : phMonitor(name, filter) { reset(); }
    float getValue() const override { return average(m_value, m_count); }
    // The ring's old contents may stay, because m_samples of 0 keeps every reader away from them.
    void reset() override
    {
        m_value = 0.0f;
        m_count = 0;
        m_head = 0;
        m_samples = 0;
    }
    // The sum is stored before the head moves, so m_head then names the next slot to write, which
    // holds the oldest frame once the ring is full. A frame without values is stored as 0 and
    // counts in the averages.
    void nextFrame() override
    {
        m_ring[m_head] = m_value;
        m_head = (m_head + 1) % kFrames;
        m_samples = std::min(m_samples + 1, kFrames);
        m_value = 0.0f;
        m_count = 0;
    }
    void print(phOstream& out) const override
    {
        // The minimum starts high so that any stored sum replaces it; with no closed frame the
        // starting values themselves are printed.
        float sum = 0.0f, mn = 1e16f, mx = 0.0f;
        walk(sum, mn, mx);
        out.printf("%-12s: %09.5f ", getName(), static_cast<double>(getValue()));
        out.printf("avg: %09.5f", static_cast<double>(sum / static_cast<float>(std::max(m_samples, 1))));
        out.printf(" (%09.5f ... %09.5f)", static_cast<double>(mn), static_cast<double>(mx));
        out.endl();
    }

protected:
    void record(float value, const void*, const phMonitorContexts*) override
    {
        m_value += value;
        ++m_count;
    }
    // Sum, minimum and maximum of the stored frames, oldest first.
    void walk(float& sum, float& mn, float& mx) const
    {
        for (int32_t i = 0; i < m_samples; ++i) {
            // Adding kFrames keeps the dividend from going negative. With head 3 and 60 samples, i
            // = 0 gives slot 3, the oldest; with head 5 and 5 samples it gives slot 0.
            float s = m_ring[(m_head - m_samples + i + kFrames) % kFrames];
            sum += s;
            mn = std::min(mn, s);
            mx = std::max(mx, s);
        }
    }
    // The most recently closed frame's sum (0 before the first).
    float latest() const { return m_samples > 0 ? m_ring[(m_head + kFrames - 1) % kFrames] : 0.0f; }

    float m_ring[kFrames] = {};
    int32_t m_head = 0;
    int32_t m_samples = 0;
};

// Type 6: a history in ticks, reported as the share of a 1/60 s frame and
// in milliseconds.
class TimerMonitor : public HistoryMonitor {
public:
    using HistoryMonitor::HistoryMonitor;
    void print(phOstream& out) const override
    {
        // The first report may run the calibration loops if nothing has asked for the rate before.
        const double secondsPerTick = 1.0 / static_cast<double>(phTickCounter::getTicksPerSecond());
        const double msPerTick = secondsPerTick * 1000.0;
        // The share and time come from the last closed frame, while the count printed beside them
        // belongs to the frame still open. At 0.004 s, s * 6000 gives 24 percent of a 1/60 s frame
        // and s * 1000 gives 4 ms.
        double s = secondsPerTick * static_cast<double>(latest());
        if (m_count < 2)
            out.printf("%-16s: %06.3f%% =  ", getName(), s * 6000.0);
        else
            out.printf("%-12s(%2i): %06.3f%% =  ", getName(), m_count, s * 6000.0);
        out.printf("%06.4f   ms ", s * 1000.0);
        double sum = 0.0, mn = 1e6, mx = 0.0;
        for (int32_t i = 0; i < m_samples; ++i) {
            // Each frame is converted to milliseconds in double before summing, with the same
            // oldest-first index as walk.
            double ms = static_cast<double>(m_ring[(m_head - m_samples + i + kFrames) % kFrames]) * msPerTick;
            sum += ms;
            mn = std::min(mn, ms);
            mx = std::max(mx, ms);
        }
        out.printf("avg: %7.3f", sum / static_cast<double>(std::max(m_samples, 1)));
        out.printf(" (%7.3f ... %7.3f)", mn, mx);
        out.endl();
    }
};

} // namespace

// The line reported with an unknown monitor type.  It is part of the
// report's text (suppression entries name it), so it stays fixed whatever
// the layout of this file.
constexpr int32_t kUnknownTypeReportLine = 387;

// Monitors receive the address of contextFilter, not a copy, so later changes to the filter affect
// existing monitors too. The factory must therefore outlive any use of them.
phMonitor* phDefaultMonitorFactory::createMonitor(const char* name, int32_t type)
{
    switch (type) {
    case PH_MONITOR_PLAIN:
    case PH_MONITOR_AVERAGE:
    case PH_MONITOR_COUNTER: return phNew<SumMonitor>(MEMCLASS_DEFAULT, name, &contextFilter, type);
    case PH_MONITOR_RANGE:
    case PH_MONITOR_RANGE_KEPT:
        return phNew<RangeMonitor>(MEMCLASS_DEFAULT, name, &contextFilter, type == PH_MONITOR_RANGE_KEPT);
    case PH_MONITOR_HISTORY: return phNew<HistoryMonitor>(MEMCLASS_DEFAULT, name, &contextFilter);
    case PH_MONITOR_TIMER: return phNew<TimerMonitor>(MEMCLASS_DEFAULT, name, &contextFilter);
    default:
        phErrorHook("Error", "createMonitor called with an unknown type", __FILE__, kUnknownTypeReportLine);
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// phMonitorRegistry

namespace {
phMonitorRegistry* g_registry = nullptr;
}

phMonitorRegistry* phMonitorRegistry::getInstance()
{
    if (!g_registry) {
        g_registry = phNew<phMonitorRegistry>(MEMCLASS_SINGLETON);
        // The address of g_registry goes along with the object, as getInstance tests that pointer
        // to decide whether to create a registry.
        phBaseSystem::registerSingleton(g_registry, &g_registry);
    }
    return g_registry;
}

phMonitorRegistry::phMonitorRegistry()
    : m_root(nullptr, nullptr, PH_MONITOR_PLAIN), m_factory(phNew<phDefaultMonitorFactory>(MEMCLASS_DEFAULT))
{
    // Set here and not in the initializer list because m_root is declared before m_factory and so
    // is constructed before the factory exists.
    m_root.monitor = m_factory->createMonitor("", PH_MONITOR_PLAIN);
    // The stack holds the root from the start and popFolder leaves the last entry, so current()
    // has an element to read.
    m_folderStack.pushBack(&m_root);
    phMonitorFolderPushes = 0;
    phMonitorTimerBegins = 0;
    phMonitorStatisticUpdates = 0;
}

phMonitorRegistry::~phMonitorRegistry()
{
    // Depth first over the tree with an explicit stack; the root is inline.
    FolderNode* inlineStack[128];
    phArray<FolderNode*> stack(inlineStack, 128);
    stack.pushBack(&m_root);
    while (stack.size > 0) {
        FolderNode* node = stack.back();
        stack.popBack();
        // Children are queued before this node is released, since the links to them live in it.
        // Their own sibling links are still intact, as none of them has been popped yet.
        for (FolderNode* child = node->firstChild; child; child = child->nextSibling) stack.pushBack(child);
        delete node->monitor;
        // Writes through the callers' addresses, so a slot given to getMonitor must live at least
        // as long as the registry; static pointers do.
        for (phMonitor** slot : node->cacheSlots) *slot = nullptr;
        // The root is a member of the registry and is destroyed with it. The other nodes were
        // built by placement new in addChild, so they need an explicit destructor call and a
        // release with the same size and class.
        if (node != &m_root) {
            node->~FolderNode();
            phDeallocate(node, sizeof(FolderNode), MEMCLASS_BASE);
        }
    }
    // Deleted after the monitors, which point into its filter.
    delete m_factory;
}

// The name may be a piece of a longer path with no terminator, so lengths are compared first:
// "Timer" in "Timer/Physics" is matched with length 5. The node's type plays no part.
phMonitorRegistry::FolderNode* phMonitorRegistry::findChild(FolderNode* folder, const char* name, size_t length)
{
    for (FolderNode* c = folder->firstChild; c; c = c->nextSibling) {
        const char* n = c->monitor->getName();
        if (std::strlen(n) == length && std::memcmp(n, name, length) == 0) return c;
    }
    return nullptr;
}

phMonitorRegistry::FolderNode* phMonitorRegistry::addChild(FolderNode* folder, phMonitor* monitor, int32_t type)
{
    void* block = phAllocate(sizeof(FolderNode), MEMCLASS_BASE);
    FolderNode* node = ::new (block) FolderNode(monitor, folder, type);
    // Walks the link pointers to the tail, so children keep their creation order and an empty
    // folder needs no special case.
    FolderNode** link = &folder->firstChild;
    while (*link) link = &(*link)->nextSibling;
    *link = node;
    return node;
}

void phMonitorRegistry::pushFolder(const char* path)
{
    FolderNode* const start = path[0] == '/' ? &m_root : current();
    // The start is part of the key because the same relative path leads elsewhere from another
    // folder. The shortcut still pushes an entry, so popFolder stays balanced.
    if (start == m_lastStart && m_lastPath == path) {
        m_folderStack.pushBack(m_lastFolder);
        return;
    }
    FolderNode* node = start;
    const char* p = path;
    while (*p) {
        // Skipping each slash on its own makes leading, trailing and doubled slashes harmless.
        if (*p == '/') {
            ++p;
            continue;
        }
        const char* end = std::strchr(p, '/');
        size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length == 1 && p[0] == '.') {
            // "./" is skipped; a final "." ends the walk.
        } else if (length == 2 && p[0] == '.' && p[1] == '.') {
            // At the root ".." stays where it is. "/Timer/../Stats" ends in Stats under the root,
            // though Timer is created on the way if missing.
            if (node->parent) node = node->parent;
        } else {
            FolderNode* child = findChild(node, p, length);
            if (!child) {
                phString name(p, length);
                // A folder is a node like any other, carrying a plain monitor whose name findChild
                // compares.
                phMonitor* monitor = m_factory->createMonitor(name.c_str(), PH_MONITOR_PLAIN);
                child = addChild(node, monitor, PH_MONITOR_PLAIN);
            }
            node = child;
        }
        p += length;
    }
    // An empty path pushes the starting folder again, so each push has one entry to pop.
    m_folderStack.pushBack(node);
    m_lastPath = path;
    m_lastStart = start;
    m_lastFolder = node;
}

void phMonitorRegistry::popFolder()
{
    // The root is never popped.
    if (m_folderStack.size > 1) m_folderStack.popBack();
}

phMonitor* phMonitorRegistry::getMonitor(const char* path, phMonitor** cacheSlot, int32_t type)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = path;
    bool pushed = false;
    if (slash) {
        // Splits at the last slash: "/Timer/Physics/Dynamics" gives folder "/Timer/Physics" and
        // name "Dynamics". For "/Name" the folder part would be empty, so the root is named
        // outright.
        phString folder = slash == path ? phString("/") : phString(path, static_cast<size_t>(slash - path));
        ++phMonitorFolderPushes;
        pushFolder(folder.c_str());
        pushed = true;
        name = slash + 1;
    }

    FolderNode* folder = current();
    FolderNode* node = findChild(folder, name, std::strlen(name));
    if (!node) {
        phMonitor* monitor = m_factory->createMonitor(name, type);
        if (monitor) node = addChild(folder, monitor, type);
    }
    // Only the slot's address is stored; the caller assigns the pointer itself. Each call adds an
    // entry even for a known slot, so callers should ask only while their slot is null.
    if (node && cacheSlot) node->cacheSlots.pushBack(cacheSlot);
    // Restores the caller's current folder, also when no monitor could be made.
    if (pushed) popFolder();
    return node ? node->monitor : nullptr;
}

void phMonitorRegistry::beginTimer(phMonitor* monitor, const void*)
{
    // Growing before the tick reading keeps the allocation out of the new timer's own measurement.
    // A full stack of 2 grows to 6.
    if (m_timerStack.size == m_timerStack.getCapacity()) m_timerStack.reserve(2 * (m_timerStack.size + 1));
    m_timerStack.pushBack(
        {phTickCounter::getTicks(), monitor, phMonitorStatisticUpdates, phMonitorTimerBegins, phMonitorFolderPushes});
}

void phMonitorRegistry::endTimer()
{
    if (m_timerStack.size == 0) return;
    // Read before the arithmetic below, so that work is not measured.
    uint64_t now = phTickCounter::getTicks();
    const TimerRecord& r = m_timerStack.back();
    // The signed cast turns a counter that stepped back slightly into a small negative number
    // instead of a huge one.
    float elapsed = static_cast<float>(static_cast<int64_t>(now - r.startTicks));
    // With costs {10, 20, 5, 30}, two statistic updates and one nested timer subtract 20 + 20 + 5
    // = 45 ticks. The result can fall below zero if the costs exceed the time measured.
    elapsed -= static_cast<float>(phMonitorFolderPushes - r.folderPushes) * overheadCosts[3] +
               static_cast<float>(phMonitorTimerBegins - r.timerBegins) * overheadCosts[1] +
               static_cast<float>(phMonitorStatisticUpdates - r.statisticUpdates) * overheadCosts[0] + overheadCosts[2];
    // Must precede the pop, because r refers to the entry being removed.
    if (r.monitor) r.monitor->addValue(elapsed, nullptr);
    m_timerStack.popBack();
}

// ---------------------------------------------------------------------------
// Call-site helpers

phTimerScope::phTimerScope(phMonitor*& slot, const char* path)
{
    phMonitorRegistry* registry = phMonitorRegistry::getInstance();
    // The lookup comes before beginTimer, so this timer does not measure it, though an enclosing
    // one does.
    if (!slot) slot = registry->getMonitor(path, &slot, PH_MONITOR_TIMER);
    m_active = slot != nullptr;
    if (m_active) {
        // Counted before the snapshot is taken, so a timer is not charged for its own begin; only
        // timers nested inside it add to the difference.
        ++phMonitorTimerBegins;
        registry->beginTimer(slot, nullptr);
    }
}

phTimerScope::~phTimerScope()
{
    // Ends the innermost open timer, which is this one as long as scopes close in reverse order of
    // opening.
    if (m_active) phMonitorRegistry::getInstance()->endTimer();
}

void phAddStatistic(phMonitor*& slot, const char* path, int32_t type, float value)
{
    // A lookup that gives null leaves the slot null, so the next call tries again; the value is
    // dropped and not counted as an update.
    if (!slot) slot = phMonitorRegistry::getInstance()->getMonitor(path, &slot, type);
    if (!slot) return;
    ++phMonitorStatisticUpdates;
    slot->addValue(value, nullptr);
}
