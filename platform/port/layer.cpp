// The layer state: made from the environment at first use or from a test's
// options at a reset, the choice of back end, and the end of the process.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/port/port_local.h"

namespace plat::detail {
namespace {

std::unique_ptr<LayerState>& StateSlot()
{
    static std::unique_ptr<LayerState> state;
    return state;
}

std::unique_ptr<Backend> MakeBackend(LayerState& s)
{
    std::string name = s.options.backend;
    if (name.empty()) name = SdlDisplayAvailable() ? "sdl" : "headless";
    if (name == "sdl") {
        if (auto b = CreateSdlBackend(s)) return b;
        std::fprintf(stderr, "platform: SDL back end unavailable, running headless\n");
    } else if (name != "headless") {
        std::fprintf(stderr, "platform: unknown back end \"%s\", running headless\n", name.c_str());
    }
    return CreateHeadlessBackend(s);
}

// The families the port starts with every fresh state: each registers the
// script verbs it answers to.
constexpr void (*kFamilyStarts[])() = {RegisterInputVerbs, RegisterSoundVerbs, RegisterMovieVerbs, RegisterDialogVerbs};

// A normal exit (the return from main, crt::exit) tells the back end the
// process ends, as an immediate one does through EndProcess.  A test harness
// (exits throw) ends its process without the program ending.
void AtExit()
{
    const auto& slot = StateSlot();
    if (slot && !slot->options.exitThrows) ProcessEnding();
}

void Start(const LayerOptions& options)
{
    // Registered after the state's slot exists, so the handler runs before the
    // slot is destroyed.
    auto& slot = StateSlot();
    static const bool atExitRegistered = std::atexit(AtExit) == 0;
    (void)atExitRegistered;
    if (slot) CloseRecording(*slot);
    auto fresh = std::make_unique<LayerState>();
    fresh->options = options;
    fresh->virtualClock = options.clockStartMs;
    // The old state's families and back end go once the new state is in
    // place, so whatever they still call finds a layer.
    std::exchange(slot, std::move(fresh)).reset();
    if (!options.script.empty()) {
        std::string error;
        if (!ParseScript(options.script, &slot->script, &error)) {
            std::fprintf(stderr, "script: %s\n", error.c_str());
            // Nothing else would ever end a headless run whose script is
            // refused, so the run ends here (a test harness gets the refusal
            // from LoadScript instead).
            if (!options.exitThrows) {
                std::fprintf(stderr, "script: refused; the run ends\n");
                std::fflush(stderr);
                std::_Exit(2);
            }
        }
        slot->scriptDone.assign(slot->script.size(), false);
    }
    for (auto start : kFamilyStarts) start();
}

} // namespace

LayerState& State()
{
    if (!StateSlot()) Start(OptionsFromEnvironment());
    return *StateSlot();
}

void ResetState(const LayerOptions& options) { Start(options); }

std::size_t NewFamilySlot()
{
    static std::size_t next = 0;
    return next++;
}

void ProcessEnding()
{
    const auto& slot = StateSlot();
    if (!slot) return;
    if (slot->backend) slot->backend->ProcessEnding();
    CloseRecording(*slot);
}

// The XDG base-directory rule for data a user owns: $XDG_DATA_HOME when it
// is an absolute path (a relative one is to be ignored), else
// $HOME/.local/share; the game's folder in it is "vost".  Empty when neither
// names a place.
std::string SaveHomeFromEnvironment()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/vost";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return {};
    return std::string(home) + "/.local/share/vost";
}

LayerOptions OptionsFromEnvironment()
{
    LayerOptions o;
    if (const char* b = std::getenv("VOST_BACKEND")) o.backend = b;
    if (const char* d = std::getenv("VOST_RUN_DIR")) o.runDir = d;
    if (const char* screen = std::getenv("VOST_SCREEN")) {
        int w = 0, h = 0;
        if (std::sscanf(screen, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) o.screenWidth = w, o.screenHeight = h;
    }
    if (const char* record = std::getenv("VOST_RECORD")) o.recordPath = record;
    if (const char* dir = std::getenv("VOST_CAPTURE_DIR")) o.captureDir = dir;
    if (const char* every = std::getenv("VOST_CAPTURE_EVERY"))
        o.captureEvery = static_cast<std::uint32_t>(std::strtoul(every, nullptr, 10));
    if (const char* draws = std::getenv("VOST_CAPTURE_DRAWS")) o.captureDraws = std::strcmp(draws, "1") == 0;
    if (const char* sse = std::getenv("VOST_NO_SSE")) o.forceSseOff = std::strcmp(sse, "1") == 0;
    // A whole number of bytes, else nothing is overridden.
    if (const char* room = std::getenv("VOST_FREE_SPACE"); room != nullptr && *room >= '0' && *room <= '9') {
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(room, &end, 10);
        if (end != nullptr && *end == '\0') o.freeSpaceOverride = true, o.freeSpaceBytes = bytes;
    }
    if (const char* path = std::getenv("VOST_SCRIPT")) {
        std::ifstream in(path);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            o.script = text.str();
        } else {
            std::fprintf(stderr, "platform: cannot read script \"%s\"; the run ends\n", path);
            std::fflush(stderr);
            std::_Exit(2);
        }
    }
    o.calendarTime = static_cast<std::int64_t>(::time(nullptr));
    o.saveHome = SaveHomeFromEnvironment();
    return o;
}

void SetKeyDrain(HWND drain) { State().keyDrain = drain; }

void SetSleepHook(SleepHook hook, void* user)
{
    State().sleepHook = hook;
    State().sleepHookUser = user;
}

std::uint64_t ElapsedMs()
{
    LayerState& s = State();
    if (!s.backend || std::strcmp(s.backend->Name(), "headless") == 0) return s.virtualElapsed;
    return static_cast<DWORD>(s.backend->ClockMs() - s.options.clockStartMs);
}

} // namespace plat::detail

namespace plat {

Backend& CurrentBackend()
{
    detail::LayerState& s = detail::State();
    if (!s.backend) s.backend = detail::MakeBackend(s);
    return *s.backend;
}

void SetDisplayMode(HWND window, const DisplayMode& mode) { CurrentBackend().SetDisplayMode(window, mode); }

void SetPadNavListener(PadNavListener listener, void* user)
{
    detail::LayerState& s = detail::State();
    s.padNavListener = listener;
    s.padNavUser = user;
}

bool PadsSteerScreen() { return detail::State().padNavListener != nullptr; }

void NotifyPadNav(PadNav nav)
{
    detail::LayerState& s = detail::State();
    if (s.padNavListener) s.padNavListener(nav, s.padNavUser);
}

} // namespace plat
