// The damaged-file table: the whole game's data set played from the title
// into a race with one of its files damaged at a time, as a careless
// packager, a failing disk or an interrupted copy would leave it: cut to
// nothing, cut in half, or three of its bytes flipped.  Each file kind has
// one outcome a player must see:
//
//   race      the game goes on without what the file held: the race runs
//             (a rendered view, not the menu)
//   no race   the race is refused before it starts and the front end comes
//             back (a level without its ground, a kart that cannot be built)
//   box       the start stops with a box naming the file (exit status 1)
//
// and every damage the file's form can show must be told of on stderr by a
// line naming the file.  The undamaged set is played first: it races and
// tells of nothing.
//
//   damage_run --program PATH --data DIR --out DIR [--only TEXT]
//
// (--only plays the kinds whose description holds TEXT.)  Each run's frames
// and output stay in OUT/<case>/.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/tours/tour_image.h"
#include "tools/cfbc/cfb_writer.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// The player's way from the title into a race on the first track, at a
// small size: the save screens find no save (go on without one), PLAY,
// SINGLE RACE, 50CC, the first driver, ready, TRACK ONE, the laps; then
// two seconds of the race (or of the front end a refused race goes back to).
const char* const kScript = R"(@30 key press Back
+10 key press Left
+5 key press Return
+20 capture frame title
+1 key press Return
+15 capture frame main
+1 key press Return
+10 key press Down
+10 key press Down
+10 key press Return
+10 key press Return
+10 key press Return
+10 key press Return
+10 capture frame tracks
+1 key press Return
+10 key press Return
+200 capture frame race
+2 quit
)";

enum class Outcome { Race, NoRace, Box };

// Damages, one bit each in a kind's `untold` mask.
struct Damage {
    const char* name;
    std::function<Bytes(const Bytes&)> apply;
};

const std::vector<Damage>& Damages()
{
    static const std::vector<Damage> damages = {
        {"cut to nothing", [](const Bytes&) { return Bytes{}; }},
        // At an odd byte: files of 32-bit words (compiled configurations)
        // have no length to tell a cut between two whole entries from a
        // shorter file, and an odd cut never falls between two words.
        {"cut in half",
         [](const Bytes& b) {
             const std::size_t half = b.size() / 2;
             const std::size_t at = half + 1 < b.size() ? (half | 1) : half;
             return Bytes(b.begin(), b.begin() + static_cast<long>(at));
         }},
        // Bit 6 of the first byte and of the bytes a third and two thirds in:
        // a magic word or key length changed, a letter turned into a
        // control character.
        {"three bytes flipped",
         [](const Bytes& b) {
             Bytes out = b;
             for (std::size_t at : {std::size_t{0}, b.size() / 3, 2 * b.size() / 3})
                 if (at < out.size()) out[at] ^= 0x40;
             return out;
         }},
    };
    return damages;
}
constexpr unsigned kEmpty = 1, kHalf = 2, kFlipped = 4;

struct Kind {
    const char* what;
    const char* config; // a configuration's data name (its compiled file is damaged), or null
    const char* file;   // else the file in the set
    Outcome outcome;
    const char* told = nullptr; // what else the telling must say
    unsigned untold = 0;        // damages its form cannot show
    unsigned boxed = 0;         // damages that stop the start with a box instead
};

// Every kind of file the way from the title into a race reads.
const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        // What the game cannot start without.
        {"game data", "Configs\\GameData.cfg", nullptr, Outcome::Box},
        {"front end", "Configs\\FrontEnd\\FrontEnd.cfg", nullptr, Outcome::Box},
        {"vehicle list", "Configs\\Vehicles.cfg", nullptr, Outcome::Box},
        // A level that cannot be raced on.
        {"level configuration", "Levels\\Track1\\Track1.cfg", nullptr, Outcome::NoRace, "the race is not started"},
        {"level layout", nullptr, "Data/Levels/L01/L01.lws", Outcome::NoRace, "the race is not started"},
        {"level collision mesh", nullptr, "Data/Levels/L01/Track_col.lwo", Outcome::NoRace, "the race is not started"},
        {"level track model", nullptr, "Data/Levels/L01/Track.lwo", Outcome::NoRace, "the race is not started"},
        {"level ground definition", "Configs\\Levels\\L01\\Ground.cfg", nullptr, Outcome::NoRace,
         "the race is not started"},
        // A kart that cannot be raced: not offered, or the race refused.
        {"kart configuration", "Vehicles\\Kart01.cfg", nullptr, Outcome::Race, "is not offered"},
        {"kart body model", nullptr, "Data/Vehicles/Kart01/Kart01.lwo", Outcome::NoRace, "the race is not started"},
        {"kart collision model", nullptr, "Data/Vehicles/Kart01/Kart01_col.lwo", Outcome::NoRace,
         "the race is not started"},
        {"kart points scene", nullptr, "Data/Vehicles/Kart01/Kart01.lws", Outcome::NoRace, "the race is not started"},
        // What the game goes on without.
        {"kart showroom scene", nullptr, "Data/Vehicles/Kart01_Show.lws", Outcome::Race},
        {"front-end backdrop scene", nullptr, "Data/FrontEnd/Scene/Backdrop.lws", Outcome::Race},
        {"sky dome", nullptr, "Data/Levels/L01/SkyDome.lwo", Outcome::Race},
        {"track texture", nullptr, "Data/Levels/L01/Road.png", Outcome::Race},
        {"loading-screen picture", nullptr, "Data/GFX/FrontEnd/LoadingScreen.bmp", Outcome::Race},
        {"display icon", nullptr, "Data/GFX/Hud/Icon1.png", Outcome::Race},
        {"effect texture", nullptr, "Data/Effects/Smoke.png", Outcome::Race},
        {"front-end sound", nullptr, "Data/SoundFX/FrontEnd/ui_select.wav", Outcome::Race},
        {"engine sound", nullptr, "Data/SoundFX/Karts/Kart01Engine.wav", Outcome::Race},
        {"music track", nullptr, "Streams/Music/Track00.wav", Outcome::Race},
        {"music track text", nullptr, "Streams/Music/Track00.txt", Outcome::Race},
        // A table that gives no text at all would leave every screen blank.
        {"language table", nullptr, "Data/language/english.txt", Outcome::Race, nullptr, 0, kEmpty},
        {"font metrics", nullptr, "Data/language/Fonts/Primary/PrimaryFont.met", Outcome::Race},
        {"font page", nullptr, "Data/language/Fonts/Primary/PrimaryFont_a.bmp", Outcome::Race},
        {"display page list", "Configs\\Interface\\Hud.cfg", nullptr, Outcome::Race},
        {"display layout", "Configs\\FrontEnd\\HudData.cfg", nullptr, Outcome::Race},
        {"display pages", "Configs\\Interface\\HudPlayer.cfg", nullptr, Outcome::Race},
        {"pause menu", "Configs\\FrontEnd\\PauseMenu.cfg", nullptr, Outcome::Race},
        {"weapons data", "Configs\\WeaponsData.cfg", nullptr, Outcome::Race},
        {"effects data", "Configs\\EffectsData.cfg", nullptr, Outcome::Race},
        {"weather", "Configs\\Weather.cfg", nullptr, Outcome::Race},
        {"projectile list", "configs\\projectiles\\projectileDefs.cfg", nullptr, Outcome::Race},
        {"debris definition", "Configs\\Debris\\Hub.cfg", nullptr, Outcome::Race},
        {"list sizes", nullptr, "Data/Configs/listSizes.cfg", Outcome::Race},
        // Two whole lines of flags: what is left of one cut in half, or of
        // one cut to nothing, is a file of fewer flags.
        {"render flags", nullptr, "Streams/Flags.txt", Outcome::Race, nullptr, kEmpty | kHalf},
    };
    return kinds;
}

// ---- Running the program -----------------------------------------------------------

double ProcessorSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) {
            system = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? double(user + system) / double(ticks) : 0;
}

constexpr double kTimeLimit = 60; // processor seconds a run may take (a whole run takes about one)

// Runs the program on the set in `out`/set; its exit status, or -1 when it
// was stopped at the time limit.
int Run(const fs::path& program, const fs::path& script, const fs::path& out)
{
    std::fflush(nullptr); // the child's reopening of its streams must not write ours out again
    const pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir((out / "set").c_str()) != 0) _exit(126);
        if (!std::freopen((out / "stderr.txt").c_str(), "w", stderr)) _exit(126);
        if (!std::freopen((out / "stdout.txt").c_str(), "w", stdout)) _exit(126);
        for (const char* v : {"VOST_RECORD", "VOST_CAPTURE_EVERY", "VOST_SCREEN", "VOST_SOUND_CAPTURE"}) unsetenv(v);
        setenv("VOST_BACKEND", "headless", 1);
        setenv("VOST_RASTER_THREADS", "1", 1);
        setenv("VOST_SCRIPT", script.c_str(), 1);
        setenv("VOST_CAPTURE_DIR", (out / "frames").c_str(), 1);
        setenv("VOST_RUN_DIR", (out / "run").c_str(), 1);
        setenv("XDG_DATA_HOME", (out / "home" / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (out / "home" / "cache").c_str(), 1);
        std::string words[] = {program.string(), "-quiet", "-Width", "160", "-Height", "120"};
        char* argv[std::size(words) + 1] = {};
        for (std::size_t i = 0; i < std::size(words); ++i) argv[i] = words[i].data();
        execv(program.c_str(), argv);
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(4 * kTimeLimit));
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (ProcessorSeconds(pid) > kTimeLimit || std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -2;
}

// ---- What the player saw ----------------------------------------------------------

using tourimage::Image;
using tourimage::ReadPng;

// How many colours a frame shows and what share its commonest one covers.
struct Colours {
    std::size_t distinct = 0;
    double top = 1;
};

Colours CountColours(const Image& img)
{
    std::unordered_map<uint32_t, long> counts;
    for (std::size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        ++counts[(img.rgb[i] << 16) | (img.rgb[i + 1] << 8) | img.rgb[i + 2]];
    long most = 0;
    for (const auto& [colour, n] : counts) most = std::max(most, n);
    return {counts.size(), double(most) / double(std::max<std::size_t>(1, img.rgb.size() / 3))};
}

// The share of pixels that changed between two frames of one size.
double Changed(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height) return 1;
    long changed = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        changed += std::abs(a.rgb[i] - b.rgb[i]) > 24 || std::abs(a.rgb[i + 1] - b.rgb[i + 1]) > 24 ||
                   std::abs(a.rgb[i + 2] - b.rgb[i + 2]) > 24;
    return double(changed) / double(std::max<std::size_t>(1, a.rgb.size() / 3));
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text for matching names: letters in lower case, '/' as '\'.
std::string Folded(std::string s)
{
    for (char& c : s) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lines that tell of damage, refused data or a refused race; the whole set
// must print none of them.
const char* const kTelling[] = {"damaged",     "refused",   "does not", "is missing",  "is empty",     "not started",
                                "not offered", "cut short", "no pcm",   "set no list", "name no flag", "cannot be"};

// Plays one run and judges it; what failed, empty when it held.
std::vector<std::string> Judge(const fs::path& out, int status, Outcome outcome, const std::string& name,
                               const char* told, bool mustTell)
{
    std::vector<std::string> failures;
    auto fail = [&](const std::string& why) { failures.push_back(why); };
    const std::string err = ReadAll(out / "stderr.txt");
    const std::string folded = Folded(err);
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (err.find(report) != std::string::npos) fail(std::string("a sanitizer report: ") + report);
    if (status == -1) return fail("the program was still running after its time limit"), failures;
    if (status != (outcome == Outcome::Box ? 1 : 0)) fail("the program ended with status " + std::to_string(status));

    // The telling: a line that names the file (and says what else it must).
    if (name.empty()) {
        for (const char* t : kTelling)
            if (folded.find(t) != std::string::npos) fail(std::string("the whole set's run printed \"") + t + "\"");
    } else if (mustTell) {
        // Named, and each line about it once (a file read again is not
        // told of again).  The picture readers speak for every read of a
        // picture (the loading screen is shown twice): their lines may come
        // again.
        std::vector<std::string> naming;
        std::istringstream lines(folded);
        bool picture = false;
        for (std::string l; std::getline(lines, l);) {
            if (l.find(Folded(name)) == std::string::npos || l.rfind("[game]", 0) == 0) continue;
            picture = picture || l.rfind("gtbmpimageread:", 0) == 0 || l.rfind("gtpngimageread:", 0) == 0;
            if (!picture || (l.rfind("gtbmpimageread:", 0) != 0 && l.rfind("gtpngimageread:", 0) != 0))
                naming.push_back(l);
        }
        if (picture) naming.push_back("a picture reader's line");
        if (naming.empty()) fail("no line names " + name);
        std::sort(naming.begin(), naming.end());
        if (std::adjacent_find(naming.begin(), naming.end()) != naming.end())
            fail("a line naming " + name + " is printed twice: " + *std::adjacent_find(naming.begin(), naming.end()));
        if (told != nullptr && folded.find(Folded(told)) == std::string::npos)
            fail(std::string("no line says \"") + told + "\"");
    }
    if (outcome == Outcome::Box) {
        if (err.find("[message box]") == std::string::npos)
            fail("no box was shown");
        else if (!name.empty() && Folded(err.substr(err.find("[message box]"))).find(Folded(name)) == std::string::npos)
            fail("the box does not name " + name);
        if (fs::exists(out / "frames" / "title.png")) fail("the title was reached");
        return failures;
    }

    // What the player saw: the title, the main menu, then a race or the
    // front end again.
    const Image title = ReadPng(out / "frames" / "title.png");
    const Image main = ReadPng(out / "frames" / "main.png");
    const Image race = ReadPng(out / "frames" / "race.png");
    if (!title.ok() || !main.ok() || !race.ok())
        return fail("the title, main menu or race frame was not captured"), failures;
    if (CountColours(title).top > 0.9995) fail("the title is blank");
    const Colours view = CountColours(race);
    const double moved = Changed(race, main);
    if (outcome == Outcome::Race && (view.distinct < 100 || view.top > 0.5 || moved < 0.0025))
        fail("the race frame is no rendered race view (" + std::to_string(view.distinct) +
             " colours, the commonest over " + std::to_string(int(view.top * 100)) + " %)");
    // The menu again: its focus may stand elsewhere, nothing more.
    if (outcome == Outcome::NoRace && (moved >= 0.05 || (view.distinct >= 100 && view.top <= 0.5)))
        fail("the race frame is not the main menu again (" + std::to_string(int(moved * 1000) / 10.0) + " % changed)");
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path program, data, out;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--program" && i + 1 < argc)
            program = argv[++i];
        else if (a == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
    }
    if (program.empty() || data.empty() || out.empty()) {
        std::fprintf(stderr, "usage: damage_run --program PATH --data DIR --out DIR [--only TEXT]\n");
        return 2;
    }
    program = fs::absolute(program);
    const fs::path set = data / "game";
    if (!fs::is_directory(set)) {
        std::fprintf(stderr, "damage_run: no data set %s\n", set.c_str());
        return 2;
    }
    // One copy of the set; each run plays links to it, with the damaged
    // file its own (the program writes new files only: converted models,
    // caches, through temporary files renamed into place).
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    const fs::path base = fs::absolute(out / "base");
    fs::copy(set, base, fs::copy_options::recursive, ec);
    const fs::path script = fs::absolute(out / "script.txt");
    std::ofstream(script) << kScript;
    if (ec) {
        std::fprintf(stderr, "damage_run: cannot copy %s: %s\n", set.c_str(), ec.message().c_str());
        return 2;
    }

    struct Case {
        std::string label;
        const Kind* kind;
        int damage; // -1: the whole set
    };
    std::vector<Case> cases{{"the whole set", nullptr, -1}};
    for (const Kind& k : Kinds()) {
        if (!only.empty() && std::string(k.what).find(only) == std::string::npos) continue;
        for (std::size_t d = 0; d < Damages().size(); ++d)
            cases.push_back({std::string(k.what) + ", " + Damages()[d].name, &k, static_cast<int>(d)});
    }

    const auto start = std::chrono::steady_clock::now();
    int failed = 0, number = 0;
    for (const Case& c : cases) {
        const fs::path run = fs::absolute(out / ("case" + std::to_string(number++)));
        fs::create_directories(run / "run");
        fs::create_directories(run / "frames");
        fs::copy(base, run / "set", fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
        std::string name;
        std::vector<std::string> failures;
        if (c.kind != nullptr) {
            const Kind& k = *c.kind;
            const std::string file = k.config ? "Data/" + Cfb_CachePath(k.config) : k.file;
            name = k.config ? k.config : std::string(k.file).substr(std::string(k.file).rfind("Data/", 0) == 0 ? 5 : 0);
            const fs::path target = run / "set" / file;
            std::ifstream in(target, std::ios::binary);
            const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (whole.empty()) failures.push_back("the set has no " + file);
            // The link goes; the damaged copy is the run's own.
            fs::remove(target, ec);
            const Bytes damaged = Damages()[static_cast<std::size_t>(c.damage)].apply(whole);
            std::ofstream(target, std::ios::binary)
                .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        }
        if (ec) failures.push_back("cannot link the set: " + ec.message());
        const int status = failures.empty() ? Run(program, script, run) : -2;
        if (failures.empty()) {
            const bool mustTell = c.kind == nullptr || !(c.kind->untold & (1u << c.damage));
            const Outcome outcome = c.kind == nullptr                         ? Outcome::Race
                                    : (c.kind->boxed & (1u << c.damage)) != 0 ? Outcome::Box
                                                                              : c.kind->outcome;
            failures = Judge(run, status, outcome, name, c.kind ? c.kind->told : nullptr, mustTell);
        }
        std::printf("  %s  %s\n", failures.empty() ? "ok  " : "FAIL", c.label.c_str());
        for (const std::string& f : failures) std::printf("        %s (%s)\n", f.c_str(), run.c_str());
        if (!failures.empty()) {
            ++failed;
            const std::string err = ReadAll(run / "stderr.txt");
            std::printf("--- the end of %s ---\n%s\n", (run / "stderr.txt").c_str(),
                        err.substr(err.size() > 2000 ? err.size() - 2000 : 0).c_str());
        } else {
            fs::remove_all(run / "set", ec); // the links and the caches the run wrote
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("damage_run: %zu runs, %d failed, %.1f s\n", cases.size(), failed, seconds);
    return failed == 0 ? 0 : 1;
}
