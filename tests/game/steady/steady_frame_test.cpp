// Heap allocation in the steady frames of a race: the whole game, started
// on the whole game's data set through its entry point, led by keys through
// the menus into a race of each game type (for one person, and for two or
// four in split screen), counts the allocations of its main thread frame by
// frame.
// Once the race has run a few seconds (the start, the first effects and
// sounds behind it), the next few hundred frames are counted.
//
// The physics must not reach the heap at all once the level has loaded:
// what a race creates and destroys as it goes (missiles' bodies, the
// contacts, pair-cache entries and agents' state of bodies that meet, the
// hulls of shapes met for the first time) comes from the physics pool the
// level topped up, and no class of it may run dry from then to the last
// counted frame.  Nothing else may allocate in the counted frames either,
// except through the functions a case lets pass (its `pending` list, for
// what happens now and then and is not yet made up front; no case has one
// today); a race that lets some pass must still hold eight frames in a row
// that allocate nothing, which no allocation made every frame or every
// physics step lets happen.
//
// The count comes from the allocator's own hooks where the sanitizers run
// (every malloc, C++ or not), else from this executable's operator new.
// Each call chain that allocated in the counted frames is kept once (its
// return addresses, in a fixed table) and printed at the end with its
// count and frames, its functions named under the sanitizers; a failure
// shows the table.  VOST_STEADY_SHOW=1 fails every race, to show the table
// of one that passes.  The drawing threads are not counted (one draws
// alone here); the frames' work all happens on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include <execinfo.h>

#include "engine/shell/engine.h"
#include "engine/core/gamelog.h"
#include "engine/core/list.h"
#include "engine/physics/vhmemory.h"
#include "game/race/boot/game.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/common/gamemode.h"
#include "game/race/modes/taxi.h"
#include "platform/port/port.h"
#include "tests/game/game_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define STEADY_MALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STEADY_MALLOC_HOOKS 1
#endif
#endif

#ifdef STEADY_MALLOC_HOOKS
// The sanitizer runtime's own interface (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out, size_t size);
#endif

namespace {

// ---- the count --------------------------------------------------------------------------

thread_local bool t_counted = false; // set on the thread whose allocations count
thread_local bool t_noting = false;  // inside Note: what the walk itself allocates is not a site
std::atomic<uint64_t> g_allocations{0};
std::atomic<bool> g_watching{false};
uint32_t g_raceFrame = 0; // the race frame under way (the watch's count of frames shown, plus one)

// Where the counted frames allocated: each distinct call chain (its first
// kSiteKey return addresses) once, with how often and in which frames,
// kept in a fixed table (the hook must not allocate).
constexpr int kSiteDepth = 32;
constexpr int kSiteKey = 12;
constexpr int kSiteCount = 64;
struct Site {
    void* pcs[kSiteDepth];
    int depth;
    uint64_t key;
    uint32_t allocations;
    uint32_t frames; // frames in which it allocated
    uint32_t firstFrame;
    uint32_t lastFrame;
};
Site g_sites[kSiteCount];
int g_siteCount = 0;
uint32_t g_sitesLost = 0; // allocations at chains beyond the table's room

void Note()
{
    if (t_noting) return;
    t_noting = true;
    void* pcs[kSiteDepth];
    const int depth = backtrace(pcs, kSiteDepth);
    uint64_t key = 1469598103934665603ull;
    for (int i = 0; i < depth && i < kSiteKey; ++i)
        key = (key ^ reinterpret_cast<uintptr_t>(pcs[i])) * 1099511628211ull;
    Site* site = nullptr;
    for (int i = 0; i < g_siteCount && site == nullptr; ++i)
        if (g_sites[i].key == key) site = &g_sites[i];
    if (site == nullptr && g_siteCount < kSiteCount) {
        site = &g_sites[g_siteCount++];
        std::memcpy(site->pcs, pcs, sizeof pcs);
        site->depth = depth;
        site->key = key;
        site->firstFrame = g_raceFrame;
    }
    if (site == nullptr) {
        ++g_sitesLost;
    } else {
        ++site->allocations;
        if (site->frames == 0 || site->lastFrame != g_raceFrame) ++site->frames;
        site->lastFrame = g_raceFrame;
    }
    t_noting = false;
}

void Counted()
{
    if (!t_counted || t_noting) return;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (g_watching.load(std::memory_order_relaxed)) Note();
}

// The functions at a return address of a call chain, each as "function
// file:line", the innermost first (the symboliser writes one a function
// inlined there, each ended by a zero), without the allocator's own frames
// (the sanitizer's, the C and C++ runtimes', this test's hook and the
// engine's and libraries' allocation wrappers), so that a chain starts at
// the code that asked for memory.  Returns how many were written.
constexpr int kInlined = 8;
using FrameText = char[256];
int FrameNames(void* pc, FrameText* out, int room)
{
    char all[2048] = {};
#ifdef STEADY_MALLOC_HOOKS
    __sanitizer_symbolize_pc(static_cast<char*>(pc) - 1, "%f %s:%l", all, sizeof all - 1);
#else
    (void)pc;
#endif
    static const char* const kAllocator[] = {"__sanitizer",
                                             "__asan",
                                             "__interceptor",
                                             "__lsan",
                                             "Counted",
                                             "OnMalloc",
                                             "Note",
                                             "operator new",
                                             "malloc",
                                             "calloc",
                                             "realloc",
                                             "strdup",
                                             "Mem_AllocAligned",
                                             "Mem_CallocAligned",
                                             "Mem_Alloc",
                                             "Mem_Calloc",
                                             "Mem_StrDup",
                                             "GrMalloc",
                                             "GrCalloc",
                                             "__cxa_thread_atexit",
                                             "std::__new_allocator",
                                             "std::allocator",
                                             "std::__cxx11::basic_string<",
                                             "std::vector<",
                                             "std::_",
                                             "std::__detail",
                                             "allocate ",
                                             "_M_",
                                             "void std::"};
    int count = 0;
    for (const char* at = all; *at != '\0' && at < all + sizeof all && count < room; at += std::strlen(at) + 1) {
        char* name = out[count];
        const size_t length = std::min(std::strlen(at), sizeof(FrameText) - 1);
        std::memcpy(name, at, length);
        name[length] = '\0';
        // Without "(anonymous namespace)::" and the parameter list.
        for (char* anon; (anon = std::strstr(name, "(anonymous namespace)::")) != nullptr;)
            std::memmove(anon, anon + 23, std::strlen(anon + 23) + 1);
        char* params = std::strchr(name, '(');
        char* where = std::strrchr(name, ' ');
        if (params != nullptr && where != nullptr && params < where)
            std::memmove(params, where, std::strlen(where) + 1);
        if (name[0] == '\0' || name[0] == ' ' || std::strncmp(name, "in ", 3) == 0) continue;
        bool allocator = false;
        for (const char* known : kAllocator)
            allocator = allocator || std::strncmp(name, known, std::strlen(known)) == 0;
        if (allocator) continue;
        // Only the file's last two folders and its name, for a short line.
        if (char* file = std::strchr(name, '/')) {
            char* cut = std::strrchr(name, '/');
            for (int up = 0; up < 2 && cut > file; ++up)
                for (--cut; cut > file && *cut != '/'; --cut) {
                }
            char* keep = cut == file ? file : cut + 1;
            std::memmove(file, keep, std::strlen(keep) + 1);
        }
        ++count;
    }
    return count;
}

// The first of the chain's functions (inlined ones too) named in `names`
// (comma separated), written to `which`; false when none is.
bool ChainPasses(const Site& s, const char* names, char* which, size_t room)
{
    if (names == nullptr || names[0] == '\0') return false;
    for (int f = 0; f < s.depth; ++f) {
        FrameText frames[kInlined];
        const int n = FrameNames(s.pcs[f], frames, kInlined);
        for (int k = 0; k < n; ++k) {
            const size_t length = std::strcspn(frames[k], " ");
            for (const char* name = names; *name;) {
                const size_t part = std::strcspn(name, ",");
                if (part == length && std::strncmp(frames[k], name, part) == 0) {
                    std::snprintf(which, room, "%.*s", int(part), name);
                    return true;
                }
                name += part + (name[part] == ',' ? 1 : 0);
            }
        }
    }
    return false;
}

// The table, one line a chain, the code nearest the allocation first, each
// marked as let pass (a frame of it is one of the `pending` functions) or
// not; returns the allocations not let pass.
uint64_t PrintSites(const char* name, const char* pending)
{
    uint64_t refused = 0;
    for (int i = 0; i < g_siteCount; ++i) {
        const Site& s = g_sites[i];
        char which[128] = {};
        const bool passes = ChainPasses(s, pending, which, sizeof which);
        refused += passes ? 0 : s.allocations;
        std::fprintf(stderr, "%s: %s%s%s%u allocations in %u frames (the first at race frame %u) from", name,
                     passes ? "(let pass through " : "", which, passes ? ") " : "", s.allocations, s.frames,
                     s.firstFrame);
        int shown = 0;
        for (int f = 0; f < s.depth && shown < 6; ++f) {
            FrameText frames[kInlined];
            const int n = FrameNames(s.pcs[f], frames, kInlined);
            for (int k = 0; k < n && shown < 6; ++k) std::fprintf(stderr, "%s %s", shown++ ? " <" : "", frames[k]);
        }
        if (shown == 0) {
            std::fprintf(stderr, "\n");
            std::fflush(stderr);
            backtrace_symbols_fd(const_cast<void* const*>(s.pcs), s.depth, 2);
        }
        std::fprintf(stderr, "\n");
    }
    if (g_sitesLost != 0) {
        std::fprintf(stderr, "%s: %u allocations at further call chains\n", name, g_sitesLost);
        refused += g_sitesLost;
    }
    return refused;
}

#ifdef STEADY_MALLOC_HOOKS
void OnMalloc(const volatile void*, size_t) { Counted(); }
void OnFree(const volatile void*) {}
#endif

} // namespace

#ifndef STEADY_MALLOC_HOOKS
void* operator new(std::size_t n)
{
    Counted();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    Counted();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

// ---- the race ---------------------------------------------------------------------------

constexpr uint32_t kWarmFrames = 240;     // race frames let pass first
constexpr uint32_t kMeasuredFrames = 300; // then frames counted
constexpr uint32_t kCleanStretch = 8;     // of them, frames in a row that must allocate nothing
constexpr uint32_t kFrameLimit = 12000;   // the whole run, menus and loading included

// What one run saw, written by the present hook (which must not allocate).
struct Watch {
    uint64_t lastCount = 0;
    uint32_t raceFrames = 0;  // consecutive frames in the state "race"
    uint32_t measured = 0;    // of them, frames counted after the warm-up
    uint32_t allocating = 0;  // of those, frames that allocated
    uint64_t allocations = 0; // and how many times in all
    uint32_t firstAllocating = 0;
    uint32_t cleanStretch = 0; // steady frames since the last that allocated
    uint32_t longestClean = 0; // the longest such stretch
    uint32_t scriptEnd = 0;    // the frame of the script's last event
    uint32_t nextPress = 0;    // the frame of the next Return while in the menus
    char mode[64] = {};        // the game mode's name and people in the race, at its first frame
    int32_t people = 0;
    bool fare = false;         // a taxi fare is to run through the measured frames
    uint32_t fareFrames = 0;   // measured frames with the first person's fare running
    uint32_t poolHeap = 0;     // heap allocations of the physics pool since the level reserved it
    char poolGrowth[512] = {}; // its classes that ran dry, "size x blocks"
    bool throttle = false;
    bool closed = false;
    bool timedOut = false;
};
Watch g_watch;

void InjectKey(const char* name, bool down)
{
    plat::Event e;
    e.kind = plat::Event::kKey;
    e.down = down;
    plat::KeyFromName(name, &e.keyCode, &e.virtualKey);
    plat::test::Inject(e);
}

int32_t IsPassenger(void* object, void*)
{
    return Taxi_GetKind(static_cast<const Object*>(object)) == TaxiKind_Passenger ? 1 : 0;
}

// Offers the level's first passenger to the first person's cab until its
// fare runs (the meter then shows the fare's time and the passenger's
// panic every frame).
bool FareRunning()
{
    Player* p = Player_Get(0);
    if (p == nullptr || p->kart == nullptr) return false;
    if ((p->flagWord & PlayerBit_Mission) != 0) return true;
    if (Object* passenger = static_cast<Object*>(List_ForEach(Race_GetLevelObjects(), IsPassenger, nullptr)))
        Taxi_Offer(p->kart, passenger);
    return false;
}

// The physics pool's classes that had to grow since the level reserved
// them, as " size x blocks" (written without allocating).
void NotePoolGrowth(char* out, size_t size)
{
    size_t at = 0;
    out[0] = '\0';
    for (uint32_t i = 0; i < VhMemory_GetPoolClassCount() && at + 1 < size; ++i) {
        VhPoolClass c{};
        if (VhMemory_GetPoolClass(i, &c) && c.grownSince != 0) {
            const int n = std::snprintf(out + at, size - at, " %ux%u", c.blockSize, c.grownSince);
            if (n < 0) break;
            at += static_cast<size_t>(n);
        }
    }
}

void Close()
{
    plat::Event e;
    e.kind = plat::Event::kClose;
    plat::test::Inject(e);
    g_watch.closed = true;
}

// After each present: the count of the frame just shown, and the keys the
// menus still need once the script's own are spent (Return until the game
// leaves the front end, the throttle once the race runs).
void OnPresent(void*)
{
    Watch& w = g_watch;
    const uint32_t frame = plat::test::FramesPresented();
    const uint64_t count = g_allocations.load(std::memory_order_relaxed);
    const uint64_t during = count - w.lastCount;
    w.lastCount = count;
    if (w.closed) return;
    const char* state = GameLog_CurrentState();
    if (std::strcmp(state, "race") == 0) {
        if (!w.throttle) {
            InjectKey("Up", true), w.throttle = true;
            const char* mode = GameMode_GetName(GameMode_GetCurrent());
            std::snprintf(w.mode, sizeof w.mode, "%s", mode ? mode : "none");
            w.people = Race_GetHumanCount();
        }
        ++w.raceFrames;
        const bool fareRunning = w.fare && FareRunning();
        if (w.raceFrames > kWarmFrames + 1) { // the first counted frame began after the warm-up
            ++w.measured;
            w.fareFrames += fareRunning ? 1 : 0;
            if (during != 0) {
                if (w.allocating++ == 0) w.firstAllocating = w.raceFrames;
                w.allocations += during;
                w.cleanStretch = 0;
            } else {
                w.longestClean = std::max(w.longestClean, ++w.cleanStretch);
            }
        }
        g_watching = w.raceFrames > kWarmFrames;
        g_raceFrame = w.raceFrames + 1;
        if (w.measured == kMeasuredFrames) {
            g_watching = false;
            w.poolHeap = VhMemory_GetPoolHeapAllocations();
            NotePoolGrowth(w.poolGrowth, sizeof w.poolGrowth);
            return Close();
        }
    } else {
        g_watching = false;
        w.raceFrames = 0;
        w.measured = w.allocating = w.cleanStretch = w.longestClean = 0;
        w.allocations = 0;
        if (std::strcmp(state, "frontend") == 0 && frame > w.scriptEnd && frame >= w.nextPress) {
            if (frame == w.nextPress) InjectKey("Return", false);
            if (frame >= w.nextPress + 2) InjectKey("Return", true), w.nextPress = frame + 30;
        }
    }
    if (frame > kFrameLimit) w.timedOut = true, Close();
}

// The menus up to the game type: no save (Back, then yes), the title, PLAY,
// `downs` presses down the list of game types and the choice, then the
// engine class where the game type has one.  With more than one person the
// first chooses a driver and each further person of keys_four's joins with
// their key and chooses with their fire key at once (the next free driver
// they land on; the taxi's single turntable offers no other way to two
// people at once).  The rest (the first person's driver alone, ready, the
// track or the taxi game and so on) the present hook does with Return.
std::string MenuScript(int downs, int people, bool classes)
{
    struct Joiner {
        const char* join;
        const char* choose;
    };
    static const Joiner kJoiners[] = {{"W", "Space"}, {"I", "RMenu"}, {"Numpad8", "Subtract"}};
    std::string s = "@30 key press Back\n+20 key press Left\n+10 key press Return\n+30 key press Return\n"
                    "+30 key press Return\n";
    for (int i = 0; i < downs; ++i) s += "+20 key press Down\n";
    s += "+20 key press Return\n";                 // the game type
    if (classes) s += "+20 key press Return\n";    // the engine class
    if (people > 1) s += "+40 key press Return\n"; // the first person's driver, once the drivers are shown
    for (int i = 0; i + 1 < people && i < int(std::size(kJoiners)); ++i) {
        s += std::string("+20 key press ") + kJoiners[i].join + "\n";
        s += std::string("+20 key press ") + kJoiners[i].choose + "\n";
    }
    return s;
}

struct Case {
    const char* name;
    int downs; // the game type's place in the list under PLAY
    int people;
    const char* mode; // as the start line names it
    bool classes;     // the engine class is chosen before the drivers
    // Functions whose allocations in the counted frames are still let pass
    // (comma separated), null for none: every other
    // allocation fails the race.  A race that lets some pass must still hold
    // a stretch of kCleanStretch frames without any.
    const char* pending = nullptr;
    bool fare = false; // the first person carries a taxi fare
};

class SteadyFrame : public gametest::GameRun, public ::testing::WithParamInterface<Case> {
protected:
    // The run, in a process of its own (the front end remembers choices
    // from run to run within a process); leaves with 0 when the physics
    // pool served the whole race and the race held a stretch of frames
    // without allocating, else 1, 3 or 4; the summary line on stderr says
    // what it saw.
    [[noreturn]] void RunAndLeave(const Case& c)
    {
        UseSet("game");
        g_watch = Watch{};
        g_watch.fare = c.fare;
        const std::string script = MenuScript(c.downs, c.people, c.classes);
        std::string error;
        if (!plat::test::LoadScript(script, &error)) {
            std::fprintf(stderr, "%s: script refused: %s\n", c.name, error.c_str());
            Leave(2);
        }
        // The script's last event: its frames summed (each line "+N ..."
        // after the first "@N ...").
        uint32_t end = 0;
        for (size_t at = 0; at < script.size();) {
            const size_t eol = script.find('\n', at);
            const uint32_t n = uint32_t(std::atoi(&script[at + 1]));
            end = script[at] == '@' ? n : end + n;
            at = eol + 1;
        }
        g_watch.scriptEnd = end + 5;
        g_watch.nextPress = end + 25;
        plat::AddPresentHook(&OnPresent, nullptr);
        Engine_SetGameStart(Game_CreateProcess);
#ifdef STEADY_MALLOC_HOOKS
        __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
#endif
        void* warm[4];
        backtrace(warm, 4); // the unwinder loaded before anything counts
        t_counted = true;
        const int exitCode = Run("-quiet -Width 320 -Height 240");
        t_counted = false;
        g_watching = false;
        const Watch& w = g_watch;
        const bool modeRight = std::string(w.mode).rfind(std::string("GameMode_") + c.mode, 0) == 0;
        std::fprintf(stderr,
                     "%s: exit %d, raced %s with %d people, %u of %u steady frames measured, %u allocated "
                     "(%llu allocations, the first at race frame %u), at most %u in a row allocated nothing "
                     "(%u needed where some are let pass)%s; a fare ran in %u of them; the physics pool went to the "
                     "heap %u times "
                     "(classes that ran dry, bytes x blocks:%s)\n",
                     c.name, exitCode, w.mode, int(w.people), w.measured, kMeasuredFrames, w.allocating,
                     static_cast<unsigned long long>(w.allocations), w.firstAllocating, w.longestClean, kCleanStretch,
                     w.timedOut ? "; the race never ran long enough" : "", w.fareFrames, w.poolHeap,
                     w.poolGrowth[0] ? w.poolGrowth : " none");
        const uint64_t refused = PrintSites(c.name, c.pending);
        std::fflush(stderr);
        const bool held = exitCode == 0 && !w.timedOut && w.measured == kMeasuredFrames && modeRight &&
                          w.people == c.people && (!c.fare || w.fareFrames == kMeasuredFrames);
        const bool clean = refused == 0 && (w.allocations == 0 || w.longestClean >= kCleanStretch);
        const char* show = std::getenv("VOST_STEADY_SHOW");
        Leave(!held ? 3 : w.poolHeap != 0 ? 4 : !clean ? 1 : show && std::atoi(show) == 1 ? 5 : 0);
    }
};

TEST_P(SteadyFrame, RaceAllocatesNothingOnceUnderWay)
{
    const Case& c = GetParam();
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 1: an allocation in the counted frames that no pending function of
    // the case lets pass (the table of call chains names it), or one let
    // pass but no stretch of frames without any as long as needed, 3: no
    // race of this type and people held long enough, or no fare running
    // through it where one should, 4: the physics pool went to the heap
    // during the race (the summary line says which), 5: VOST_STEADY_SHOW.
    EXPECT_EXIT(RunAndLeave(c), ::testing::ExitedWithCode(0), "") << c.name;
    GTEST_FLAG_SET(death_test_style, style);
}

// The game types in the order of the list under PLAY.
const Case kCases[] = {
    {"cup", 0, 1, "Cup", true},
    {"time_trial", 1, 1, "TimeTrial", true},
    {"single_race", 2, 1, "SingleRace", true},
    {"single_race_two", 2, 2, "SingleRace", true},
    {"single_race_four", 2, 4, "SingleRace", true},
    {"star_hunt", 3, 1, "Gather", true},
    {"stunts", 4, 1, "Stunts", true},
    {"battle", 5, 1, "BattleMode", false},
    {"battle_four", 5, 4, "BattleMode", false},
    {"death_race", 6, 1, "DeathRace", false},
    // The taxi's meter is drawn by the player's camera taken out of the
    // world for the call, every frame.  The taxi has no engine class: its
    // drivers come straight after the game type, and after them its games.
    {"taxi", 7, 1, "Taxi", false},
    {"taxi_fare", 7, 1, "Taxi", false, nullptr, true},
    {"taxi_four", 7, 4, "Taxi", false},
    {"qualify", 8, 1, "Qualify", true},
};

INSTANTIATE_TEST_SUITE_P(GameTypes, SteadyFrame, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
