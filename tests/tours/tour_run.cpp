// Runs one tour: the program started headless on a copy of a data set, driven
// by the tour file as its input script, then checked by what it showed.
//
//   tour_run [--time-scale F] --program PATH --data DIR --out DIR TOUR
//
// (--time-scale multiplies the tour's time limit, for slower builds of the
// program such as the coverage build of tools/reach.sh.)
//
// A tour is a script of docs/headless.md whose comment lines also say how to
// run it and what must be seen:
//
//   # set: game                 data set under DIR (copied into OUT/set)
//   # args: -quiet              the program's options
//   # timeout: 300              processor seconds the program may use before
//                               it is stopped (and failed); a program that
//                               waits instead is stopped after four times as
//                               many seconds of the clock
//   # exit: 0                   the exit status expected (0 when not given)
//   # env: NAME=VALUE           the run this line stands in (before the
//                               first "# restart", or after one) starts
//                               with the variable set, after the runner's
//                               own (so XDG_DATA_HOME may be changed)
//   # restart                   the program ends here and is started again on
//                               the same folders (its saves and caches kept);
//                               the lines after it are the second run's
//                               script, their times counted from its start
//   # twice                     the whole tour (its restarts too) is played a
//                               second time, from a fresh copy of the data set
//                               and fresh folders, in OUT/again; the "see"
//                               checks other than "identical" and the "hear"
//                               ones judge the first playing; the exit
//                               status, time limit, "log", "path" and
//                               "nolog" lines and the checks of every run
//                               hold for both, each playing checked on its
//                               own
//   # see: NAME CHECK [in X0 Y0 X1 Y1]
//                               the frame captured as NAME ("capture frame
//                               NAME") passes CHECK, over the whole picture or
//                               the part between fractions X0 Y0 and X1 Y1:
//        scene                  a rendered view: at least 100 colours, none
//                               over half the part
//        drawn                  something on a plain ground: at least 0.05 %
//                               of the part (20 pixels or more) away from its
//                               commonest colour
//        blank                  nothing: the commonest colour covers 99.8 %
//        differs OTHER          at least 0.25 % of the part changed from OTHER
//        same OTHER             under 0.25 % of the part changed from OTHER
//        colour R G B PERCENT   at least PERCENT % of the part within 40 of
//                               that colour in each channel
//        without R G B PERCENT  under PERCENT % of the part within 40 of that
//                               colour in each channel (no text spilt there)
//        deep PERCENT           drawn in more than 16 bits a pixel: at least
//                               PERCENT % of the part in colours a 5-6-5
//                               display cannot show
//        size W H               the whole picture is W x H pixels
//        identical              (with "# twice"; no part) the second playing
//                               captured the same file, byte for byte
//   # see: NAME during TEXT     where the program was when it captured NAME
//                               (its last capture of that name): TEXT is part
//                               of the latest "[game] state" line printed
//                               before the frame's "[capture] NAME" line, or
//                               of the latest "[game] screen" line printed
//                               between that state line and the capture (so
//                               "during race", "during results", "during
//                               FrontEnd_Main"; docs/headless.md lists the
//                               lines); judged on the first playing
//   # log: TEXT                 the program printed TEXT on stderr, after the
//                               text that the log and path lines above it
//                               matched last (the lines hold in the order
//                               they stand; across restarts stderr is
//                               appended, so the order runs on through them)
//   # path: A > B > C           A, then B, then C printed, in that order,
//                               after the log and path lines above: the same
//                               as a "# log:" line for each part (a part may
//                               hold ">" with no space before it, as "->")
//   # nolog: TEXT               it never printed TEXT
//   # hear: sound|silence [in S0 S1]
//                               the sound the program played (captured as
//                               OUT/sound.wav from the moment its output
//                               first opened), over the whole capture or
//                               between S0 and S1 seconds into it: sound is
//                               a level (root mean square) of at least 1 %
//                               of full scale, silence one under 0.1 %
//
// Every run also fails on a script line the program refused, on any
// sanitizer report, and on a "capture frame NAME" line of the script whose
// frame was never captured (the program ended, or stopped, before it),
// unless a "# nolog: [capture] NAME" line says it must never be.  A
// log or path line not printed in order names its first part not found and
// the last part that was (and says when that part was printed, but before
// it).  The frames stay in OUT/frames, stderr in OUT/stderr.txt; a failed
// check names its frame's file (an "identical" one both files).  The
// reading of a tour and the checks on stderr are tour_check.cpp's.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/tours/tour_image.h"
#include "tour_check.h"

namespace fs = std::filesystem;

namespace {

using tourcheck::Check;
using tourcheck::Hearing;
using tourcheck::Tour;

bool ReadTour(const fs::path& path, Tour* tour, std::string* error)
{
    std::ifstream in(path);
    if (!in) return *error = "cannot read " + path.string(), false;
    std::stringstream text;
    text << in.rdbuf();
    return tourcheck::ParseTour(text.str(), path.string(), tour, error);
}

using tourimage::Image;
using tourimage::ReadPng;

struct Part {
    int x0, y0, x1, y1;
    long count() const { return static_cast<long>(x1 - x0) * (y1 - y0); }
};

Part PartOf(const Image& img, const Check& c)
{
    Part p{static_cast<int>(std::floor(c.x0 * img.width)), static_cast<int>(std::floor(c.y0 * img.height)),
           static_cast<int>(std::ceil(c.x1 * img.width)), static_cast<int>(std::ceil(c.y1 * img.height))};
    p.x1 = std::max(p.x1, p.x0 + 1);
    p.y1 = std::max(p.y1, p.y0 + 1);
    return p;
}

template <typename F>
void ForEach(const Image& img, const Part& p, F f)
{
    for (int y = p.y0; y < p.y1; ++y)
        for (int x = p.x0; x < p.x1; ++x) {
            const unsigned char* px = &img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3];
            f(px, static_cast<std::size_t>(y) * img.width + x);
        }
}

struct Colours {
    long distinct = 0;
    long top = 0; // pixels of the commonest colour
};

Colours CountColours(const Image& img, const Part& p)
{
    std::unordered_map<uint32_t, long> counts;
    ForEach(img, p, [&](const unsigned char* px, std::size_t) { ++counts[(px[0] << 16) | (px[1] << 8) | px[2]]; });
    Colours c;
    c.distinct = static_cast<long>(counts.size());
    for (const auto& [colour, n] : counts) c.top = std::max(c.top, n);
    return c;
}

std::string Percent(double part)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", part * 100.0);
    return text;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Checks one "see" line (frames: the first playing's, again: the second's);
// an empty string when it holds, else what was found.
std::string Judge(const Check& c, const fs::path& frames, const fs::path& again, std::map<std::string, Image>& cache)
{
    auto load = [&](const std::string& name) -> const Image& {
        auto it = cache.find(name);
        if (it == cache.end()) it = cache.emplace(name, ReadPng(frames / (name + ".png"))).first;
        return it->second;
    };
    const Image& img = load(c.words[0]);
    if (!img.ok()) return "no frame " + c.words[0] + " was captured";
    const std::string& kind = c.words[1];
    if (kind == "identical") {
        const fs::path second = again / (c.words[0] + ".png");
        const Image other = ReadPng(second);
        if (!other.ok()) return "no frame " + c.words[0] + " was captured the second time (" + second.string() + ")";
        if (ReadAll(frames / (c.words[0] + ".png")) == ReadAll(second)) return "";
        long changed = 0;
        if (other.width == img.width && other.height == img.height)
            for (std::size_t i = 0; i < img.rgb.size(); i += 3)
                changed += !std::equal(&img.rgb[i], &img.rgb[i] + 3, &other.rgb[i]);
        const std::string how = other.width != img.width || other.height != img.height
                                    ? "is " + std::to_string(other.width) + " x " + std::to_string(other.height)
                                    : "has " + std::to_string(changed) + " pixels changed";
        return "the second playing's " + second.string() + " " + how + " from " +
               (frames / (c.words[0] + ".png")).string();
    }
    if (kind == "size") {
        const std::string found = std::to_string(img.width) + " x " + std::to_string(img.height);
        return found == c.words[2] + " x " + c.words[3] ? "" : found;
    }
    const Part part = PartOf(img, c);
    const double n = static_cast<double>(part.count());
    if (kind == "scene" || kind == "drawn" || kind == "blank") {
        const Colours col = CountColours(img, part);
        const double top = col.top / n;
        const std::string found =
            std::to_string(col.distinct) + " colours, the commonest over " + Percent(top) + " of the part";
        if (kind == "scene") return col.distinct >= 100 && top <= 0.5 ? "" : found;
        if (kind == "drawn") return (1.0 - top) >= 0.0005 && col.top <= n - 20 ? "" : found;
        return top >= 0.998 ? "" : found;
    }
    if (kind == "differs" || kind == "same") {
        const Image& other = load(c.words[2]);
        if (!other.ok()) return "no frame " + c.words[2] + " was captured";
        if (other.width != img.width || other.height != img.height) return kind == "same" ? "sizes differ" : "";
        long changed = 0;
        ForEach(img, part, [&](const unsigned char* px, std::size_t at) {
            const unsigned char* q = &other.rgb[at * 3];
            changed += std::abs(px[0] - q[0]) > 24 || std::abs(px[1] - q[1]) > 24 || std::abs(px[2] - q[2]) > 24;
        });
        const double share = changed / n;
        const std::string found = Percent(share) + " of the part changed";
        return (kind == "differs" ? share >= 0.0025 : share < 0.0025) ? "" : found;
    }
    if (kind == "deep") {
        // A 5-6-5 colour shown in 8 bits a channel repeats its top bits below.
        auto fits = [](int v, int bits) {
            const int top = v >> (8 - bits);
            int widened = top << (8 - bits);
            for (int shift = bits; shift < 8; shift += bits) widened |= widened >> shift;
            return widened == v;
        };
        long deep = 0;
        ForEach(img, part, [&](const unsigned char* px, std::size_t) {
            deep += !(fits(px[0], 5) && fits(px[1], 6) && fits(px[2], 5));
        });
        const double want = std::atof(c.words[2].c_str()) / 100.0;
        return deep / n >= want ? "" : Percent(deep / n) + " of the part beyond 5-6-5 colours";
    }
    // colour R G B PERCENT, without R G B PERCENT
    const int r = std::atoi(c.words[2].c_str()), g = std::atoi(c.words[3].c_str()), b = std::atoi(c.words[4].c_str());
    const double want = std::atof(c.words[5].c_str()) / 100.0;
    long near = 0;
    ForEach(img, part, [&](const unsigned char* px, std::size_t) {
        near += std::abs(px[0] - r) <= 40 && std::abs(px[1] - g) <= 40 && std::abs(px[2] - b) <= 40;
    });
    const bool holds = kind == "without" ? near / n < want : near / n >= want;
    return holds ? "" : Percent(near / n) + " of the part near that colour";
}

// The captured sound's level between two times (seconds), as a share of
// full scale; -1 when the capture holds nothing there.
double SoundLevel(const fs::path& wav, double from, double to)
{
    std::ifstream in(wav, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() <= 44) return -1;
    const std::size_t frames = (bytes.size() - 44) / 4; // 16-bit stereo at 44100 Hz
    const auto first = static_cast<std::size_t>(std::max(0.0, from) * 44100);
    const auto last = std::min(frames, static_cast<std::size_t>(std::min(to, 1e6) * 44100));
    if (first >= last) return -1;
    double sum = 0;
    for (std::size_t i = first * 2; i < last * 2; ++i) {
        const auto v = static_cast<int16_t>(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8));
        sum += double(v) * v;
    }
    return std::sqrt(sum / double((last - first) * 2)) / 32768.0;
}

// Runs the program; its status, or -1 when it was stopped at the time limit.
// User and system time of a running process, all its threads, in seconds
// (0 when it cannot be read).
double ProcessorSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The command name in parentheses may hold spaces: count fields after it.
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

int Run(const fs::path& program, const fs::path& folder, const Tour& tour, const fs::path& script,
        const std::vector<std::pair<std::string, std::string>>& env, const fs::path& out, bool append, bool* timedOut)
{
    const pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(folder.c_str()) != 0) _exit(126);
        const std::string err = (out / "stderr.txt").string();
        if (!std::freopen(err.c_str(), append ? "a" : "w", stderr)) _exit(126);
        if (!std::freopen((out / "stdout.txt").c_str(), append ? "a" : "w", stdout)) _exit(126);
        for (const char* v :
             {"VOST_RECORD", "VOST_CAPTURE_EVERY", "VOST_SCREEN", "VOST_NO_SSE", "VOST_NO_PIXEL_SHADERS"})
            unsetenv(v);
        setenv("VOST_SOUND_CAPTURE", (out / "sound.wav").c_str(), 1);
        setenv("VOST_BACKEND", "headless", 1);
        // Tours run side by side with the other tests: one drawing thread
        // each is their share of the machine (the pictures are the same for
        // any count).
        setenv("VOST_RASTER_THREADS", "1", 1);
        setenv("VOST_SCRIPT", script.c_str(), 1);
        setenv("VOST_CAPTURE_DIR", (out / "frames").c_str(), 1);
        setenv("VOST_RUN_DIR", (out / "run").c_str(), 1);
        // The player's own folders (saves, caches) stay in the run's folder.
        setenv("XDG_DATA_HOME", (out / "home" / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (out / "home" / "cache").c_str(), 1);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), tour.args.begin(), tour.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The limit counts the processor time the program took, so that a tour
    // on a busy machine (other tests and builds beside it) is not failed for
    // running slowly; the clock only stops one that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4 * tour.timeout);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (ProcessorSeconds(pid) > tour.timeout || std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            *timedOut = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -2;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path program, data, out, tourFile;
    double timeScale = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--time-scale" && i + 1 < argc)
            timeScale = std::max(0.1, std::atof(argv[++i]));
        else if (a == "--program" && i + 1 < argc)
            program = argv[++i];
        else if (a == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else
            tourFile = a;
    }
    if (program.empty() || data.empty() || out.empty() || tourFile.empty()) {
        std::fprintf(stderr, "usage: tour_run [--time-scale F] --program PATH --data DIR --out DIR TOUR\n");
        return 2;
    }
    const std::string name = tourFile.stem().string();
    Tour tour;
    std::string error;
    if (!ReadTour(tourFile, &tour, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    tour.timeout = static_cast<int>(tour.timeout * timeScale + 0.5);
    const fs::path set = data / tour.set;
    if (!fs::is_directory(set)) {
        std::fprintf(stderr, "tour %s: no data set %s\n", name.c_str(), set.c_str());
        return 2;
    }
    // Each playing of the tour gets a fresh copy of the set (the program
    // writes its caches and saves beside its data, and tours run side by
    // side) and folders of its own: the first OUT, the second OUT/again.
    std::error_code ec;
    fs::remove_all(out, ec);
    std::vector<fs::path> playings{out};
    if (tour.twice) playings.push_back(out / "again");
    // Each run's script is its part of the tour (the whole tour when it has
    // no restart).
    std::vector<fs::path> scripts(tour.scripts.size(), fs::absolute(tourFile));
    fs::create_directories(out);
    if (tour.scripts.size() > 1)
        for (std::size_t run = 0; run < tour.scripts.size(); ++run) {
            scripts[run] = fs::absolute(out / ("script" + std::to_string(run + 1) + ".txt"));
            std::ofstream(scripts[run]) << tour.scripts[run];
        }

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> failures;
    std::vector<std::string> errs;
    int status = 0;
    for (const fs::path& folder : playings) {
        fs::create_directories(folder / "run");
        fs::create_directories(folder / "frames");
        fs::copy(set, folder / "set", fs::copy_options::recursive, ec);
        if (ec) {
            std::fprintf(stderr, "tour %s: cannot copy %s: %s\n", name.c_str(), set.c_str(), ec.message().c_str());
            return 2;
        }
        bool timedOut = false;
        status = 0;
        for (std::size_t run = 0; run < scripts.size() && !timedOut && status == tour.exitStatus; ++run)
            status = Run(program, folder / "set", tour, scripts[run], tour.envs[run], folder, run > 0, &timedOut);
        const std::string err = ReadAll(folder / "stderr.txt");
        errs.push_back(err);
        const std::string which = folder == out ? "" : "the second playing: ";
        auto fail = [&](const std::string& why) { failures.push_back(which + why); };
        if (timedOut)
            fail("the program was still running after " + std::to_string(tour.timeout) + " s of processor time");
        else if (status != tour.exitStatus)
            fail("the program ended with status " + std::to_string(status) + ", not " +
                 std::to_string(tour.exitStatus));
        for (const std::string& why : tourcheck::CheckOutput(tour, err)) fail(why);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::map<std::string, Image> cache;
    for (const Check& c : tour.sees) {
        const std::string found = c.during.empty() ? Judge(c, out / "frames", out / "again" / "frames", cache)
                                                   : tourcheck::JudgeDuring(c, errs.front());
        const fs::path frame = out / "frames" / (c.words[0] + ".png");
        if (found.empty()) {
            std::printf("  ok    see %s\n", c.text.c_str());
        } else {
            std::printf("  FAIL  see %s (line %d): %s; frame %s\n", c.text.c_str(), c.line, found.c_str(),
                        frame.c_str());
            failures.push_back("see " + c.text + ": " + found);
        }
    }
    for (const Hearing& h : tour.hears) {
        const double level = SoundLevel(out / "sound.wav", h.from, h.to);
        const bool ok = level >= 0 && (h.sound ? level >= 0.01 : level < 0.001);
        char found[96];
        std::snprintf(found, sizeof found, level < 0 ? "nothing was captured there" : "the level is %.3f %%",
                      level * 100);
        std::printf("  %s  hear %s%s%s\n", ok ? "ok  " : "FAIL", h.text.c_str(), ok ? "" : ": ", ok ? "" : found);
        if (!ok) failures.push_back("hear " + h.text + ": " + found);
    }
    std::printf("tour %s: set %s, status %d, %.1f s\n", name.c_str(), tour.set.c_str(), status, seconds);
    if (failures.empty()) {
        std::printf("tour %s: passed\n", name.c_str());
        return 0;
    }
    for (const std::string& f : failures) std::printf("tour %s: FAILED: %s\n", name.c_str(), f.c_str());
    // The end of the program's own output tells what it was doing.
    for (std::size_t i = 0; i < errs.size(); ++i) {
        const std::string& err = errs[i];
        const std::size_t tail = err.size() > 3000 ? err.size() - 3000 : 0;
        std::printf("--- the end of %s ---\n%s\n", (playings[i] / "stderr.txt").c_str(), err.substr(tail).c_str());
    }
    return 1;
}
