#include "physics/base/monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "physics/base/system.h"
#include "tests/physics/base/capture.h"

namespace {

class PhysicsMonitors : public ::testing::Test {
protected:
    void SetUp() override
    {
        phInstallStreamFactory(phNew<CaptureFactory>(MEMCLASS_DEFAULT, &out, &err));
        phBaseSystem::init();
        out.clear();
        registry = phMonitorRegistry::getInstance();
    }
    void TearDown() override
    {
        phBaseSystem::quit();
        phErrorHook = phDefaultErrorReport;
    }
    // The report line of `m`, written to a fresh string stream.
    static std::string report(const phMonitor* m)
    {
        std::string text;
        phOstream s(phNew<StringStreamBuffer>(MEMCLASS_BASE, &text), true);
        m->print(s);
        return text;
    }

    std::string out, err;
    phMonitorRegistry* registry = nullptr;
};

TEST_F(PhysicsMonitors, PathsResolveThroughTheFolderTree)
{
    // Cache slots are call sites' static pointers.
    static phMonitor* siteA;
    static phMonitor* siteB;
    siteA = siteB = nullptr;
    registry->pushFolder("/Timer/Physics");
    siteA = registry->getMonitor("Dynamics", &siteA, PH_MONITOR_TIMER);
    siteB = registry->getMonitor("Dynamics", &siteB, PH_MONITOR_TIMER);
    ASSERT_NE(nullptr, siteA);
    EXPECT_EQ(siteA, siteB);
    EXPECT_STREQ("Dynamics", siteA->getName());

    // A relative folder is created under the current one.
    phMonitor* fire = registry->getMonitor("Events/Fire Phantom Events", nullptr, PH_MONITOR_TIMER);
    registry->popFolder();
    EXPECT_EQ(fire, registry->getMonitor("/Timer/Physics/Events/Fire Phantom Events", nullptr, PH_MONITOR_TIMER));
    EXPECT_EQ(siteA, registry->getMonitor("/Timer/Physics/Dynamics", nullptr, PH_MONITOR_PLAIN));
    EXPECT_STREQ("Events", registry->getMonitor("/Timer/Physics/Events", nullptr, PH_MONITOR_TIMER)->getName());

    // "." and ".." in folder paths; a final "." or ".." ends the walk.
    struct Case {
        const char* folder;
        const char* name;
        phMonitor* expected;
    };
    const Case cases[] = {
        {"/Timer/./Physics", "Dynamics", siteA},
        {"/Timer/Physics/Events/..", "Dynamics", siteA},
        {"/Timer/Physics/Events/../Events/.", "Fire Phantom Events", fire},
        {"/Timer//Physics/", "Dynamics", siteA},
        {"/..", "Timer", registry->getMonitor("/Timer", nullptr, 0)},
    };
    for (const Case& c : cases) {
        registry->pushFolder(c.folder);
        EXPECT_EQ(c.expected, registry->getMonitor(c.name, nullptr, PH_MONITOR_TIMER)) << c.folder;
        registry->popFolder();
    }
    // Relative pushes start at the current folder.
    registry->pushFolder("/Timer");
    registry->pushFolder("Physics/Events");
    EXPECT_EQ(fire, registry->getMonitor("Fire Phantom Events", nullptr, 0));
    registry->popFolder();
    registry->popFolder();
    // Names compare exactly: another case is another monitor.
    EXPECT_NE(siteA, registry->getMonitor("/Timer/Physics/dynamics", nullptr, PH_MONITOR_TIMER));
    // A name without a folder goes to the current folder (the root here).
    phMonitor* top = registry->getMonitor("Top", nullptr, PH_MONITOR_COUNTER);
    EXPECT_EQ(top, registry->getMonitor("/Top", nullptr, PH_MONITOR_COUNTER));
}

TEST_F(PhysicsMonitors, DestroyingTheRegistryClearsEveryCachedPointer)
{
    static phMonitor* s_a;
    static phMonitor* s_b;
    static phMonitor* s_c;
    s_a = registry->getMonitor("/Stats/Simulation/Substeps", &s_a, PH_MONITOR_COUNTER);
    s_b = registry->getMonitor("/Stats/Simulation/Substeps", &s_b, PH_MONITOR_COUNTER);
    s_c = registry->getMonitor("/Stats/Simulation", &s_c, PH_MONITOR_PLAIN); // a folder's own monitor
    ASSERT_TRUE(s_a && s_b && s_c);
    s_a->addValueInt(3, nullptr);
    phBaseSystem::quit();
    EXPECT_EQ(nullptr, s_a);
    EXPECT_EQ(nullptr, s_b);
    EXPECT_EQ(nullptr, s_c);

    // The singleton's pointer was cleared too: a new registry starts empty.
    phBaseSystem::init();
    phMonitor* again = phMonitorRegistry::getInstance()->getMonitor("/Stats/Simulation/Substeps", &s_a, 2);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(0, again->getCount());
}

TEST_F(PhysicsMonitors, UnknownTypeReportsAndMakesNothing)
{
    struct Report {
        std::string title, message, file;
        int32_t line;
    };
    static std::vector<Report> s_reports;
    s_reports.clear();
    phErrorHook = [](const char* title, const char* message, const char* file, int32_t line) {
        s_reports.push_back({title, message, file, line});
    };
    static phMonitor* s_slot;
    s_slot = nullptr;
    EXPECT_EQ(nullptr, registry->getMonitor("/Timer/Odd", &s_slot, 7));
    EXPECT_EQ(nullptr, s_slot);
    ASSERT_EQ(1u, s_reports.size());
    EXPECT_EQ("Error", s_reports[0].title);
    EXPECT_EQ("createMonitor called with an unknown type", s_reports[0].message);
    EXPECT_EQ(387, s_reports[0].line);
    EXPECT_NE(std::string::npos, s_reports[0].file.find("monitor.cpp"));
    // Nothing was left in the tree: asking again with a good type creates it.
    phMonitor* m = registry->getMonitor("/Timer/Odd", &s_slot, PH_MONITOR_AVERAGE);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(1u, s_reports.size());

    // The default report, with the location suppressed, stays silent and the
    // program goes on.
    phErrorHook = phDefaultErrorReport;
    phBaseSystem::suppressError("Monitor.CPP", 387);
    EXPECT_EQ(nullptr, registry->getMonitor("Odd2", nullptr, -1));
    EXPECT_EQ("", err);
    s_slot = nullptr;
}

// ---------------------------------------------------------------------------

TEST_F(PhysicsMonitors, ReportLinesOfEachKind)
{
    struct Case {
        const char* name;
        int32_t type;
        std::vector<std::vector<float>> frames; // values per frame; nextFrame between frames
        const char* expected;
    };
    const Case cases[] = {
        {"Plain", PH_MONITOR_PLAIN, {{1, 2}}, "Plain\n"},
        {"Average", PH_MONITOR_AVERAGE, {{1, 2}}, "Average     : 1.5000(2)\n"},
        {"Average", PH_MONITOR_AVERAGE, {{0.25f}}, "Average     : 0.2500\n"},
        {"Average", PH_MONITOR_AVERAGE, {{}}, "Average     : ---\n"},
        // Nobody closes frames in the running system, but when closed they clear.
        {"Average", PH_MONITOR_AVERAGE, {{5, 7}, {}}, "Average     : ---\n"},
        {"Bodies", PH_MONITOR_COUNTER, {{3, 4.7f}}, "Bodies      :      7\n"},
        {"Range", PH_MONITOR_RANGE, {{2, -1, 5}}, "Range       :     5.000 avg:     2.000  [   -1.00 ..     5.00]\n"},
        // A closed frame resets a range; the kept kind ignores frames.
        {"Range", PH_MONITOR_RANGE, {{9, 1}, {4}}, "Range       :     4.000 avg:     4.000  [    4.00 ..     4.00]\n"},
        {"Kept",
         PH_MONITOR_RANGE_KEPT,
         {{9, 1}, {4}},
         "Kept        :     4.000 avg:     4.667  [    1.00 ..     9.00]\n"},
        // History: current frame value (sum / count), then the closed frames.
        {"History",
         PH_MONITOR_HISTORY,
         {{1}, {1, 2}, {0.5f, 1.5f}},
         "History     : 001.00000 avg: 002.00000 (001.00000 ... 003.00000)\n"},
        {"LongerName_xyz",
         PH_MONITOR_HISTORY,
         {{}},
         "LongerName_xyz: 000.00000 avg: 000.00000 (10000000272564224.00000 ... 000.00000)\n"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        std::string path = "/Report/" + std::to_string(serial++) + "/" + c.name;
        phMonitor* m = registry->getMonitor(path.c_str(), nullptr, c.type);
        ASSERT_NE(nullptr, m);
        for (size_t f = 0; f < c.frames.size(); ++f) {
            if (f > 0) m->nextFrame();
            for (float v : c.frames[f]) m->addValue(v, nullptr);
        }
        EXPECT_EQ(c.expected, report(m)) << c.name << " type " << c.type;
    }
}

TEST_F(PhysicsMonitors, HistoryKeepsTheLastSixtyFrames)
{
    phMonitor* m = registry->getMonitor("/Stats/Ring", nullptr, PH_MONITOR_HISTORY);
    for (int frame = 1; frame <= 61; ++frame) {
        m->addValue(static_cast<float>(frame), nullptr);
        m->nextFrame();
    }
    // Frames 2..61 remain: average 31.5.
    EXPECT_EQ("Ring        : 000.00000 avg: 031.50000 (002.00000 ... 061.00000)\n", report(m));
    m->reset();
    EXPECT_EQ("Ring        : 000.00000 avg: 000.00000 (10000000272564224.00000 ... 000.00000)\n", report(m));
}

TEST_F(PhysicsMonitors, ContextFilterSelectsValues)
{
    int bodyA = 0, bodyB = 0;
    phMonitor* m = registry->getMonitor("/Stats/Filtered", nullptr, PH_MONITOR_RANGE);
    registry->getFactory()->contextFilter.pushBack(&bodyA);

    m->addValue(1.0f, &bodyA);   // in the filter
    m->addValue(100.0f, &bodyB); // not in the filter: ignored
    m->addValue(2.0f, nullptr);  // no context: always recorded
    const void* both[] = {&bodyB, &bodyA};
    phMonitorContexts withA(const_cast<const void**>(both), 2);
    withA.size = 2;
    m->addValueArray(3.0f, &withA); // one element in the filter
    const void* onlyB[] = {&bodyB};
    phMonitorContexts withB(const_cast<const void**>(onlyB), 1);
    withB.size = 1;
    m->addValueArray(200.0f, &withB);
    phMonitorContexts none;
    m->addValueArray(4.0f, &none); // an empty array always passes
    m->addValueInt(-6, &bodyB);
    EXPECT_EQ(4, m->getCount());
    EXPECT_EQ("Filtered    :     4.000 avg:     2.500  [    1.00 ..     4.00]\n", report(m));
}

// ---------------------------------------------------------------------------

TEST_F(PhysicsMonitors, TimerReportInMilliseconds)
{
    const double tps = static_cast<double>(phTickCounter::getTicksPerSecond());
    phMonitor* m = registry->getMonitor("/Timer/Step", nullptr, PH_MONITOR_TIMER);
    // Frames of 1 ms and 3 ms, then a current frame of two samples.
    m->addValue(static_cast<float>(tps / 1000.0), nullptr);
    m->nextFrame();
    m->addValue(static_cast<float>(tps * 0.003), nullptr);
    m->nextFrame();
    // Latest closed frame 3 ms = 18% of a 1/60 s frame.
    EXPECT_EQ("Step            : 18.000% =  3.0000   ms avg:   2.000 (  1.000 ...   3.000)\n", report(m));
    m->addValue(1.0f, nullptr);
    m->addValue(1.0f, nullptr);
    EXPECT_EQ("Step        ( 2): 18.000% =  3.0000   ms avg:   2.000 (  1.000 ...   3.000)\n", report(m));
}

TEST_F(PhysicsMonitors, TickRateMatchesTheMonotonicClock)
{
    const double tps = static_cast<double>(phTickCounter::getTicksPerSecond());
    EXPECT_EQ(phTickCounter::getTicksPerSecond(), phTickCounter::getTicksPerSecond()); // cached
    // Busy-wait 30 ms of clock time and compare with the ticks counted.
    auto c0 = std::chrono::steady_clock::now();
    uint64_t t0 = phTickCounter::getTicks();
    while (std::chrono::steady_clock::now() - c0 < std::chrono::milliseconds(30)) {
    }
    uint64_t t1 = phTickCounter::getTicks();
    double clockSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    double tickSeconds = static_cast<double>(t1 - t0) / tps;
    EXPECT_NEAR(clockSeconds, tickSeconds, 0.2 * clockSeconds);
}

TEST_F(PhysicsMonitors, TimedLoopRecordsEachPassAndPrintsReportLines)
{
    static phMonitor* s_outer;
    static phMonitor* s_inner;
    volatile double sink = 0.0;
    for (int pass = 0; pass < 5; ++pass) {
        phTimerScope outer(s_outer, "/Timer/Physics/Loop");
        for (int k = 0; k < 3; ++k) {
            phTimerScope inner(s_inner, "/Timer/Physics/Loop Body");
            for (int i = 0; i < 2000; ++i) sink = sink + i * 0.5;
        }
    }
    ASSERT_NE(nullptr, s_outer);
    EXPECT_EQ(5, s_outer->getCount());
    EXPECT_EQ(15, s_inner->getCount());
    // The outer timer encloses the inner ones.
    EXPECT_GT(s_inner->getValue(), 0.0f);
    EXPECT_GT(s_outer->getValue() * 5.0f, s_inner->getValue() * 15.0f);

    s_outer->nextFrame();
    // The times vary (and a busy machine may stretch them): read the numbers
    // back through the format and check how they relate.  The share of a
    // 1/60 s frame in percent is 6 x the milliseconds.
    std::string outer = report(s_outer);
    double percent = 0, ms = 0, avg = 0, lo = 0, hi = 0;
    char tail = 0;
    ASSERT_EQ(6, std::sscanf(outer.c_str(), "Loop            : %lf%% =  %lf   ms avg: %lf (%lf ... %lf)%c", &percent,
                             &ms, &avg, &lo, &hi, &tail))
        << outer;
    EXPECT_EQ('\n', tail);
    EXPECT_NEAR(6.0 * ms, percent, 0.01 + 1e-3 * percent);
    EXPECT_GT(ms, 0.0);
    EXPECT_NEAR(ms, avg, 0.001); // one closed frame: it is the average, minimum and maximum
    EXPECT_NEAR(ms, lo, 0.001);
    EXPECT_NEAR(ms, hi, 0.001);
    // The inner timer's frame is still open: 15 samples, nothing closed.
    EXPECT_EQ("Loop Body   (15): 00.000% =  0.0000   ms avg:   0.000 (1000000.000 ...   0.000)\n", report(s_inner));

    // Overhead correction: each timer begin inside a measurement costs
    // overheadCosts[1] ticks, taken off the enclosing measurement only.
    registry->overheadCosts[1] = 1e12f;
    s_outer->reset();
    s_inner->reset();
    {
        phTimerScope outer(s_outer, "/Timer/Physics/Loop");
        phTimerScope inner(s_inner, "/Timer/Physics/Loop Body");
    }
    EXPECT_LT(s_outer->getValue(), -0.5e12f);
    EXPECT_GE(s_inner->getValue(), 0.0f);
    registry->overheadCosts[1] = 0.0f;
}

} // namespace
