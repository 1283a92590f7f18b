// The built program, run as a user would run it: headless, in a folder of
// its own.
#include "platform/headless/testing.h"
#include "platform/win32/win32.h"
#include "tools/cfbc/cfb_writer.h"
#include "tests/platform/find_text.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string err;
};

// Runs the program in `folder` with the headless back end; `runDir` holds
// the lock files of named mutexes.
// `script` (optional) is a file of timed events for the headless back end;
// `captureDir` (optional) the folder for captured frames.
// `environment` (optional) more "NAME=value " settings for the program.
Outcome RunProgram(const fs::path& folder, const fs::path& runDir, const std::string& args = "",
                   const fs::path& script = {}, const fs::path& captureDir = {}, const std::string& environment = "")
{
    const fs::path errFile = folder / "stderr.txt";
    const std::string scriptVar = script.empty() ? "" : "VOST_SCRIPT='" + script.string() + "' ";
    const std::string captureVar = captureDir.empty() ? "" : "VOST_CAPTURE_DIR='" + captureDir.string() + "' ";
    const std::string command = "cd '" + folder.string() + "' && VOST_BACKEND=headless " + environment + scriptVar +
                                captureVar +
                                "VOST_RUN_DIR='" + runDir.string() + "' XDG_DATA_HOME='" + (folder / "home").string() +
                                "' XDG_CACHE_HOME='" + (folder / "cache").string() + "' '" + VOST_PROGRAM + "' " +
                                args + " 2>'" + errFile.string() + "'";
    const int status = std::system(command.c_str());
    Outcome out;
    if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    out.err = text.str();
    return out;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("VOST_TEST_TMP");
        folder_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                  ("program-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "run");
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(Program, WithoutDataItShowsTheNoGameDataBoxAndExitsWithZero)
{
    const Outcome out = RunProgram(folder_, folder_ / "run", "-Width 320 -Height 240");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.err.find("Important Information: Unable to run this game as no game data was found. Ensure that "
                           "the data exists, and that the working directory is correct."),
              std::string::npos)
        << out.err;
    // Without a script nothing closes the window of a headless run, so the run says how it ends.
    EXPECT_NE(out.err.find("headless: no script (VOST_SCRIPT)"), std::string::npos) << out.err;
}

// --help and --version answer on stdout and end at once, before any window;
// an option nobody reads is named and the program goes on as before.
TEST_F(Program, HelpAndVersionAnswerAtOnceAndUnknownOptionsAreNamed)
{
    const struct {
        const char* args;
        const char* stdoutHas;
    } cases[] = {{"--help", "-fullscreen"}, {"-h", "VOST_SCRIPT"}, {"--version", VOST_VERSION_TEXT "\n"}};
    for (const auto& c : cases) {
        const fs::path out = folder_ / "stdout.txt";
        const Outcome run = RunProgram(folder_, folder_ / "run", std::string(c.args) + " >'" + out.string() + "'");
        std::ifstream in(out);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(run.exitCode, 0) << c.args;
        EXPECT_NE(text.find(c.stdoutHas), std::string::npos) << c.args << ": " << text;
        EXPECT_EQ(run.err, "") << c.args;
    }
    const Outcome unknown = RunProgram(folder_, folder_ / "run", "-bogus -Width 320 -Height 240");
    EXPECT_EQ(unknown.exitCode, 0);
    EXPECT_NE(unknown.err.find("unknown option \"-bogus\""), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("no game data was found"), std::string::npos) << unknown.err;
    const Outcome missing = RunProgram(folder_, folder_ / "run", "-data");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("-data needs a folder"), std::string::npos) << missing.err;
}

TEST_F(Program, SecondCopyIsTurnedAway)
{
    // This process holds the mutex the way a running copy does.
    plat::LayerOptions options = plat::test::DefaultOptions();
    options.runDir = (folder_ / "run").string();
    plat::test::Reset(options);
    CreateMutexA(nullptr, TRUE, "QRN Mutex");
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);

    const Outcome out = RunProgram(folder_, folder_ / "run");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.err.find("Important Information: Unable to run this game as another 'VOST' game is already "
                           "running. Please exit the other game, and try again."),
              std::string::npos)
        << out.err;
    EXPECT_EQ(out.err.find("no game data"), std::string::npos) << out.err;
}

// The least the game starts on: the data marker, game data, a front end and
// a vehicle list naming a kart.
void MinimalData(const fs::path& folder)
{
    fs::create_directories(folder / "Data" / "[Cache]");
    std::ofstream(folder / "Data" / "[Cache]" / "cache.dir") << "";
    std::string error;
    for (const char* name : {"Configs\\GameData.cfg", "Configs\\FrontEnd\\FrontEnd.cfg"})
        ASSERT_TRUE(Cfb_CompileTo(name, "Root\n    Key = 1\n", (folder / "Data").string(), &error)) << error;
    // A vehicle list that names no kart stops the start with a box.
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Vehicles.cfg", "Class1\n    Vehicle0 = Vehicles\\Kart01.cfg\n",
                              (folder / "Data").string(), &error))
        << error;
}

// A data folder with nothing in it but the marker used to show a black
// screen until it was closed; the start names what is missing.
TEST_F(Program, AnEmptyDataFolderEndsTheStartWithABoxNamingWhatIsMissing)
{
    fs::create_directories(folder_ / "Data" / "[Cache]");
    std::ofstream(folder_ / "Data" / "[Cache]" / "cache.dir") << "";
    std::ofstream(folder_ / "close.txt") << "@20 window close\n";
    const Outcome out = RunProgram(folder_, folder_ / "run", "-quiet", folder_ / "close.txt");
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_NE(out.err.find("[message box] Important Information: Unable to run this game as its configuration "
                           "\"Configs\\GameData.cfg\" is missing."),
              std::string::npos)
        << out.err;
}

// Every path below `folder` with its size (folders as "/"), in order.
std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string path = e.path().lexically_relative(folder).generic_string();
        entries.push_back(e.is_directory() ? path + "/" : path + " " + std::to_string(e.file_size()));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// "-data" at a folder that holds no game data is refused with the no-data
// box and the folder is left exactly as it was: it used to get 320 cache
// folders and a marker written into its "Data" first.
TEST_F(Program, DataFolderWithoutGameDataIsRefusedUntouched)
{
    const struct {
        const char* what;
        std::vector<const char*> folders, files;
    } cases[] = {
        {"an empty Data folder", {"Data"}, {}},
        {"a Data folder with a stray file", {"Data/Configs"}, {"Data/Configs/readme.txt"}},
        {"no Data folder", {"Streams"}, {"notes.txt"}},
    };
    for (const auto& c : cases) {
        const fs::path data = folder_ / "data";
        fs::remove_all(data);
        fs::create_directories(data);
        for (const char* f : c.folders) fs::create_directories(data / f);
        for (const char* f : c.files) std::ofstream(data / f) << "not game data\n";
        const std::vector<std::string> before = Listing(data);
        const Outcome out = RunProgram(folder_, folder_ / "run", "-data '" + data.string() + "' -quiet");
        EXPECT_EQ(out.exitCode, 0) << c.what << "\n" << out.err;
        EXPECT_NE(out.err.find("Unable to run this game as no game data was found"), std::string::npos)
            << c.what << "\n" << out.err;
        EXPECT_EQ(Listing(data), before) << c.what;
    }
}

// Scripts a hostile or careless hand writes: one that cannot be read is
// refused as a whole and ends the run at once with status 2 (it used to run
// forever with no input); a line whose verb nothing answers, or whose words
// its verb refuses when it runs, is reported and skipped, and the run goes
// on to the script's end.
TEST_F(Program, BadScriptsAreRefusedOrTheirLinesSkippedAndSaidSo)
{
    MinimalData(folder_);
    struct Case {
        const char* what;
        std::string script; // "" = VOST_SCRIPT names a file that is not there
        int exitCode;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"garbage", "this is no script\n", 2, "script: line 1: a line starts with @frame, +frames or t=seconds"},
        {"binary", std::string("\x00\x01\x02\xff\xfe\n@10 quit\n", 14), 2,
         "script: line 1: a line starts with @frame, +frames or t=seconds"},
        {"a bad frame key", "@x quit\n", 2, "script: line 1: bad frame key \"@x\""},
        {"an unknown key", "@5 key press Nokey\n@10 quit\n", 2, "script: line 1: unknown key \"Nokey\""},
        {"a resize without its size", "@5 window resize 640\n@10 quit\n", 2,
         "script: line 1: resize needs a width and a height"},
        {"no such file", "", 2, "cannot read script"},
        {"an unknown verb", "@3 teleport home\n@10 quit\n", 0, "script: line 1: no handler for \"teleport\""},
        {"a pad number out of range", "@3 pad 99 plug\n@10 quit\n", 0, "script: line 1: \"pad 99 plug\" refused"},
    };
    for (const Case& c : cases) {
        const fs::path script = folder_ / "script.txt";
        fs::remove(script);
        if (!c.script.empty()) std::ofstream(script, std::ios::binary) << c.script;
        const Outcome out = RunProgram(folder_, folder_ / "run", "-quiet -Width 160 -Height 120", script);
        EXPECT_EQ(out.exitCode, c.exitCode) << c.what << "\n" << out.err;
        EXPECT_NE(out.err.find(c.said), std::string::npos) << c.what << "\n" << out.err;
        if (c.exitCode == 2) {
            EXPECT_NE(out.err.find("the run ends"), std::string::npos) << c.what << "\n" << out.err;
        }
    }
}

TEST_F(Program, WithDataTheGameRunsUntilItsWindowIsClosed)
{
    MinimalData(folder_);
    // The game's root state stays on the stack; closing the window after
    // a few frames is what ends the program.
    std::ofstream(folder_ / "close.txt") << "@20 window close\n";
    const Outcome out = RunProgram(folder_, folder_ / "run", "-quiet", folder_ / "close.txt");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.err.find("[message box]"), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("headless: no script"), std::string::npos) << out.err;
}

// A capture folder and nothing else: the program's last frame is there as
// last.png once it has ended (the game shows black frames of the first mode,
// 640 x 480, today).
TEST_F(Program, CaptureFolderAloneKeepsTheLastFrame)
{
    MinimalData(folder_);
    std::ofstream(folder_ / "close.txt") << "@20 window close\n";
    const fs::path frames = folder_ / "frames";
    const Outcome out = RunProgram(folder_, folder_ / "run", "-quiet", folder_ / "close.txt", frames);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.err.find("[capture] last frame "), std::string::npos) << out.err;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (frames / "last.png").string().c_str())) << out.err;
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(std::count(rgb.begin(), rgb.end(), 0), static_cast<std::ptrdiff_t>(rgb.size()));
}

// A frame's pixels, rows top first, 3 bytes a pixel; empty when unreadable.
std::vector<unsigned char> ReadRgb(const fs::path& file, unsigned* width, unsigned* height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.string().c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    *width = image.width;
    *height = image.height;
    return rgb;
}

// The whole game, a time trial with the Hornet, whose lacquer gives back
// the sky by the sky's alpha. With the device's pixel shaders the material
// effects draw it in one pass with the environment-with-alpha shader, which
// weights the reflection by that alpha; with the shaders switched off, with
// their fixed-function passes, which take the strength alone. The two grids
// are the same picture (2 levels a channel) but for the kart's lacquer, and
// both show the yellow kart.
TEST_F(Program, AReflectiveKartOnTheGridDrawsThroughItsShaderOrItsFallback)
{
    const fs::path set = fs::path(VOST_DATA_DIR) / "game";
    if (!fs::is_directory(set)) GTEST_SKIP() << "no game set at " << set;
    std::ofstream(folder_ / "race.txt") << "@30 key press Back\n+20 key press Left\n+10 key press Return\n"
                                           "+30 key press Return\n+30 key press Return\n+20 key press Down\n"
                                           "+20 key press Return\n+20 key press Return\n+20 key press Right\n"
                                           "+25 key press Return\n+20 key press Return\n+20 key press Return\n"
                                           "+20 key press Return\n+300 capture frame grid\n+5 quit\n";
    std::vector<unsigned char> grids[2];
    unsigned width = 0, height = 0;
    for (int fallback = 0; fallback < 2; ++fallback) {
        const fs::path run = folder_ / (fallback ? "fallback" : "shader");
        fs::copy(set, run, fs::copy_options::recursive);
        fs::create_directories(run / "run");
        const Outcome out = RunProgram(run, run / "run", "-quiet -Width 320 -Height 240", folder_ / "race.txt",
                                       run / "frames", fallback ? "VOST_NO_PIXEL_SHADERS=1 " : "");
        ASSERT_EQ(out.exitCode, 0) << out.err;
        grids[fallback] = ReadRgb(run / "frames" / "grid.png", &width, &height);
        ASSERT_EQ(grids[fallback].size(), 320u * 240u * 3u) << out.err;
    }
    size_t onKart = 0, elsewhere = 0, yellow[2] = {};
    for (size_t i = 0; i < grids[0].size(); i += 3) {
        int worst = 0;
        for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(grids[0][i + c]) - int(grids[1][i + c])));
        const unsigned x = unsigned(i / 3) % width, y = unsigned(i / 3) / width;
        const bool kart = x > width * 2 / 5 && x < width * 3 / 5 && y > height * 3 / 5;
        if (worst > 2) ++(kart ? onKart : elsewhere);
        for (int run = 0; run < 2; ++run) {
            const unsigned char* p = &grids[run][i];
            yellow[run] += kart && p[0] > 200 && p[1] > 160 && p[2] < 90;
        }
    }
    EXPECT_EQ(elsewhere, 0u) << "pixels apart away from the kart";
    EXPECT_GT(onKart, 50u) << "the lacquer weighted by the sky's alpha";
    EXPECT_GT(yellow[0], 100u) << "the kart's yellow paint through the shader";
    EXPECT_GT(yellow[1], 100u) << "the kart's yellow paint through the fallback";
}

// Under a real X server with nothing but the program on it (Xvfb, no window
// manager), the SDL back end's no-data box lies whole on a 640 x 480 screen,
// centred, and Return alone closes it and ends the program.  Skipped where
// Xvfb, xdotool or xwininfo are not installed.
TEST_F(Program, UnderAnXServerTheNoDataBoxFitsTheScreenAndReturnClosesIt)
{
#ifndef VOST_HAS_SDL
    GTEST_SKIP() << "built without SDL";
#endif
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && "
                    "command -v xwininfo >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb, xdotool or xwininfo not installed";
    const fs::path out = folder_ / "x";
    fs::create_directories(out);
    // Xvfb picks a free display and names it on descriptor 3; every wait is
    // bounded, and the server goes with the script.  The program is built
    // with the sanitizers.
    std::ofstream(out / "run.sh") << R"sh(o="$1"; program="$2"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$o/display" 2>/dev/null & xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
for i in $(seq 300); do [ -s "$o/display" ] && break; sleep 0.1; done
[ -s "$o/display" ] || { echo "no X server" > "$o/failure"; exit 0; }
export DISPLAY=":$(head -n 1 "$o/display")"
# SDL's X11 video keeps a D-Bus connection that D-Bus never frees.
echo "leak:libdbus-1.so" > "$o/lsan.supp"
export LSAN_OPTIONS="suppressions=$o/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
(cd "$o" && VOST_BACKEND=sdl SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy VOST_RUN_DIR="$o" \
   XDG_DATA_HOME="$o/home" XDG_CACHE_HOME="$o/cache" \
   "$program" -quiet 2>"$o/stderr.txt"; echo $? > "$o/exit") &
box=$(timeout 120 xdotool search --sync --onlyvisible --name '^Important Information$' | head -n 1)
[ -n "$box" ] || { echo "no message box window" > "$o/failure"; exit 0; }
xwininfo -id "$box" > "$o/geometry"
xdotool key Return
for i in $(seq 300); do [ -s "$o/exit" ] && break; sleep 0.1; done
)sh";
    const std::string command = "sh '" + (out / "run.sh").string() + "' '" + out.string() + "' '" + VOST_PROGRAM + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto read = [&out](const char* name) {
        std::ifstream in(out / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_EQ(read("failure"), "") << read("stderr.txt");
    // "Absolute upper-left X:", "Width:" ... as xwininfo prints them.
    const std::string geometry = read("geometry");
    auto field = [&geometry](const std::string& name) {
        const std::size_t at = geometry.find(name + ":");
        return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + name.size() + 1);
    };
    const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    const int w = field("Width"), h = field("Height");
    EXPECT_GT(w, 0) << geometry;
    EXPECT_GT(h, 0) << geometry;
    EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 640 && y + h <= 480) << geometry;
    EXPECT_LE(std::abs(x + w / 2 - 320), 1) << geometry;
    EXPECT_LE(std::abs(y + h / 2 - 240), 1) << geometry;
    EXPECT_EQ(read("exit"), "0\n") << read("stderr.txt");
}

// SIGTERM and SIGINT end every modal box and dialog of the SDL back end,
// and a box nobody can see never waits.  With no display reachable (SDL
// then falls back to its offscreen driver) the second copy's box is
// answered by its default at once, and the running game ends on SIGTERM;
// under a real X server (Xvfb, no window manager) the box shown ends on
// SIGTERM and on SIGINT, and so does the "Device Selection" dialog (with
// the result of its "E&xit").  The box used to wait for ever in both
// cases, deaf to both signals.  The X server half is skipped where Xvfb
// or xdotool are not installed.
TEST_F(Program, SignalsEndBoxesAndDialogsWithOrWithoutADisplay)
{
#ifndef VOST_HAS_SDL
    GTEST_SKIP() << "built without SDL";
#endif
    // This process holds the mutex of "held" the way a running copy does.
    fs::create_directories(folder_ / "held");
    fs::create_directories(folder_ / "free");
    plat::LayerOptions options = plat::test::DefaultOptions();
    options.runDir = (folder_ / "held").string();
    plat::test::Reset(options);
    CreateMutexA(nullptr, TRUE, "QRN Mutex");
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    MinimalData(folder_ / "game");
    const fs::path out = folder_ / "x";
    fs::create_directories(out);
    const bool haveX = std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") == 0;
    // run NAME RUNDIR WAIT SIGNAL ARGS...: starts the program in the game's
    // folder, waits for WAIT (a window of that name, "handler": until the
    // program catches SIGTERM, or nothing), sends SIGNAL (if any) and
    // gives the program 20 s to end; NAME.exit holds its exit status (or
    // "hung"), NAME.ms the milliseconds from the signal (or the start).
    std::ofstream(out / "run.sh") << R"sh(o="$1"; program="$2"; game="$3"; haveX="$4"
echo "leak:libdbus-1.so" > "$o/lsan.supp"
export LSAN_OPTIONS="suppressions=$o/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export VOST_BACKEND=sdl SDL_AUDIODRIVER=dummy XDG_DATA_HOME="$o/home" XDG_CACHE_HOME="$o/cache"
unset SDL_VIDEODRIVER
now() { echo $(( $(date +%s%N) / 1000000 )); }
# A shell's background jobs start with SIGINT ignored (and a program keeps
# an ignored signal ignored); the program gets it back as a terminal gives it.
dflt=""; env --default-signal=INT true 2>/dev/null && dflt="env --default-signal=INT"
run() {
  name="$1" rundir="$2" wait="$3" sig="$4"; shift 4
  start=$(now)
  (cd "$game" && VOST_RUN_DIR="$rundir" exec $dflt "$program" "$@" 2>"$o/$name.err") & pid=$!
  if [ "$wait" = handler ]; then
    for i in $(seq 1200); do
      m=$(awk '/^SigCgt/ {print $2}' /proc/$pid/status 2>/dev/null)
      [ -n "$m" ] && [ $(( 0x$m & 0x4000 )) -ne 0 ] && break
      sleep 0.1
    done
    sleep 1
  elif [ -n "$wait" ]; then
    timeout 120 xdotool search --sync --onlyvisible --name "^$wait\$" >/dev/null
  fi
  [ -n "$sig" ] && { start=$(now); kill -"$sig" $pid; }
  for i in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo hung > "$o/$name.exit"; kill -KILL $pid; wait $pid
  else
    wait $pid; echo $? > "$o/$name.exit"
  fi
  echo $(( $(now) - start )) > "$o/$name.ms"
}
# No display: a display number nobody serves.
n=4711; while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
DISPLAY=":$n" run nodisplay_box "$o/../held" "" "" -quiet
DISPLAY=":$n" run nodisplay_game "$o/../free" handler TERM -quiet
[ "$haveX" = 1 ] || exit 0
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$o/display" 2>/dev/null & xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
for i in $(seq 300); do [ -s "$o/display" ] && break; sleep 0.1; done
[ -s "$o/display" ] || { echo "no X server" > "$o/failure"; exit 0; }
export DISPLAY=":$(head -n 1 "$o/display")"
run box_term "$o/../held" "Important Information" TERM -quiet
run box_int "$o/../held" "Important Information" INT -quiet
run dialog_term "$o/../free" "Device Selection" TERM -Width 320 -Height 240
)sh";
    const std::string command = "sh '" + (out / "run.sh").string() + "' '" + out.string() + "' '" + VOST_PROGRAM +
                                "' '" + (folder_ / "game").string() + "' " + (haveX ? "1" : "0");
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto read = [&out](const std::string& name) {
        std::ifstream in(out / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_EQ(read("failure"), "");
    const struct {
        const char* name;
        bool needsX;
        const char* said; // on stderr
    } cases[] = {
        {"nodisplay_box", false, "already running"},
        {"nodisplay_game", false, ""},
        {"box_term", true, "already running"},
        {"box_int", true, "already running"},
        {"dialog_term", true, "[dialog] Device Selection (104):  -> 0"},
    };
    for (const auto& c : cases) {
        if (c.needsX && !haveX) continue;
        const std::string err = read(std::string(c.name) + ".err");
        EXPECT_EQ(read(std::string(c.name) + ".exit"), "0\n") << c.name << "\n" << err;
        // "Within a few seconds": a sanitizer build ending under load.
        EXPECT_LT(std::atoi(read(std::string(c.name) + ".ms").c_str()), 15000) << c.name;
        EXPECT_NE(err.find(c.said), std::string::npos) << c.name << "\n" << err;
    }
    if (!haveX) GTEST_SKIP() << "Xvfb or xdotool not installed: the X server half was not run";
}

// Sizes at the end of the integers under the SDL back end, which makes a
// real SDL window of the size asked: with SDL's dummy video driver (nothing
// shown) and under an X server (Xvfb), the program says which size it took,
// runs with its window cut to what the device draws into (the X window
// itself is that size) and ends on SIGTERM as usual.  A width of 2^31 - 1
// used to end the program on a failed allocation before a frame was drawn.
// The X server half is skipped where Xvfb or xdotool are not installed.
TEST_F(Program, UnderTheSdlBackEndAnAbsurdSizeRunsCutToTheDevice)
{
#ifndef VOST_HAS_SDL
    GTEST_SKIP() << "built without SDL";
#endif
    MinimalData(folder_ / "game");
    const fs::path out = folder_ / "x";
    fs::create_directories(out);
    const bool haveX = std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") == 0;
    // run NAME ARGS...: starts the program, waits until it is running (its
    // SIGTERM handler in place, and under X its window shown, whose size
    // goes into NAME.geometry), sends SIGTERM and gives it 30 s to end;
    // NAME.exit holds its exit status (or "hung").
    std::ofstream(out / "run.sh") << R"sh(o="$1"; program="$2"; game="$3"; haveX="$4"
echo "leak:libdbus-1.so" > "$o/lsan.supp"
export LSAN_OPTIONS="suppressions=$o/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export VOST_BACKEND=sdl SDL_AUDIODRIVER=dummy XDG_DATA_HOME="$o/home" XDG_CACHE_HOME="$o/cache" VOST_RUN_DIR="$o"
run() {
  name="$1"; shift
  (cd "$game" && exec "$program" "$@" 2>"$o/$name.err") & pid=$!
  for i in $(seq 1200); do
    m=$(awk '/^SigCgt/ {print $2}' /proc/$pid/status 2>/dev/null)
    [ -n "$m" ] && [ $(( 0x$m & 0x4000 )) -ne 0 ] && break
    sleep 0.1
  done
  if [ -n "$DISPLAY" ]; then
    timeout 120 xdotool search --sync --onlyvisible --name "^GrVOST Application\$" getwindowgeometry %@ \
      | sed -n 's/^ *Geometry: //p' > "$o/$name.geometry"
  fi
  sleep 1
  kill -TERM $pid
  for i in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo hung > "$o/$name.exit"; kill -KILL $pid; wait $pid
  else
    wait $pid; echo $? > "$o/$name.exit"
  fi
}
(unset DISPLAY; SDL_VIDEODRIVER=dummy run dummy_wide -quiet -Width 2147483647 -Height 200)
(unset DISPLAY; SDL_VIDEODRIVER=dummy run dummy_tall -quiet -Width 300 -Height 2147483645)
[ "$haveX" = 1 ] || exit 0
unset SDL_VIDEODRIVER
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$o/display" 2>/dev/null & xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
for i in $(seq 300); do [ -s "$o/display" ] && break; sleep 0.1; done
[ -s "$o/display" ] || { echo "no X server" > "$o/failure"; exit 0; }
export DISPLAY=":$(head -n 1 "$o/display")"
run x_wide -quiet -Width 2147483647 -Height 200
run x_tall -quiet -Width 300 -Height 2147483645
)sh";
    const std::string command = "sh '" + (out / "run.sh").string() + "' '" + out.string() + "' '" + VOST_PROGRAM +
                                "' '" + (folder_ / "game").string() + "' " + (haveX ? "1" : "0");
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto read = [&out](const std::string& name) {
        std::ifstream in(out / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_EQ(read("failure"), "");
    const struct {
        const char* name;
        bool needsX;
        const char* asked; // the sizes named on stderr
        const char* taken;
        const char* geometry; // the X window's, "" without X
    } cases[] = {
        {"dummy_wide", false, "-Width 2147483647 -Height 200 is larger than any window; the window is 1048576 x 200",
         "it is made 4096 x 200", ""},
        {"dummy_tall", false, "-Width 300 -Height 2147483645 is larger than any window; the window is 300 x 1048576",
         "it is made 300 x 4096", ""},
        {"x_wide", true, "-Width 2147483647 -Height 200 is larger than any window; the window is 1048576 x 200",
         "it is made 4096 x 200", "4096x200\n"},
        {"x_tall", true, "-Width 300 -Height 2147483645 is larger than any window; the window is 300 x 1048576",
         "it is made 300 x 4096", "300x4096\n"},
    };
    for (const auto& c : cases) {
        if (c.needsX && !haveX) continue;
        const std::string err = read(std::string(c.name) + ".err");
        EXPECT_EQ(read(std::string(c.name) + ".exit"), "0\n") << c.name << "\n" << err;
        EXPECT_NE(err.find(c.asked), std::string::npos) << c.name << "\n" << err;
        EXPECT_NE(err.find(c.taken), std::string::npos) << c.name << "\n" << err;
        EXPECT_EQ(err.find("bad_alloc"), std::string::npos) << c.name << "\n" << err;
        EXPECT_EQ(read(std::string(c.name) + ".geometry"), c.geometry) << c.name;
    }
    if (!haveX) GTEST_SKIP() << "Xvfb or xdotool not installed: the X server half was not run";
}

// A window dump as xwd writes it (a ZPixmap of 24 or 32 bits a pixel):
// a header of 25 big-endian words and the window's name, the colour map,
// then the rows.  Pixels come out as 0xRRGGBB; empty when the file is not
// such a dump.
std::vector<std::uint32_t> ReadXwd(const fs::path& path, int* width, int* height)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&bytes](std::size_t at) -> std::uint32_t {
        if (at + 4 > bytes.size()) return 0;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    };
    const std::uint32_t headerSize = word(0), format = word(8), w = word(16), h = word(20), byteOrder = word(28);
    const std::uint32_t bitsPerPixel = word(44), bytesPerLine = word(48), colours = word(76);
    const std::uint32_t redMask = word(56), greenMask = word(60), blueMask = word(64);
    const std::size_t data = std::size_t{headerSize} + std::size_t{colours} * 12;
    if (format != 2 || bitsPerPixel != 32 || w == 0 || h == 0 || w > 8192 || h > 8192 ||
        data + std::size_t{bytesPerLine} * h > bytes.size() || bytesPerLine < w * 4)
        return {};
    auto shiftOf = [](std::uint32_t mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return shift;
    };
    std::vector<std::uint32_t> pixels(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + data + std::size_t{y} * bytesPerLine + x * 4;
            const std::uint32_t v = byteOrder == 0 ? std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                                         std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24
                                                   : std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 |
                                                         std::uint32_t{b[1]} << 16 | std::uint32_t{b[0]} << 24;
            pixels[std::size_t{y} * w + x] = ((v & redMask) >> shiftOf(redMask)) << 16 |
                                             ((v & greenMask) >> shiftOf(greenMask)) << 8 |
                                             ((v & blueMask) >> shiftOf(blueMask));
        }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return pixels;
}

// Under a real X server (Xvfb, no window manager) the SDL back end shows the
// "Device Selection" dialog in a window of its own: a dump of that window
// holds its texts, drawn in the platform's font, and a mouse click on
// "&Play the Game" starts the game (which, in a folder without game data,
// gets as far as its "no game data" box; Return ends it).  Skipped where
// Xvfb, xdotool, xwininfo or xwd are not installed.
TEST_F(Program, UnderAnXServerTheDeviceDialogIsDrawnAndPlayStartsTheGame)
{
#ifndef VOST_HAS_SDL
    GTEST_SKIP() << "built without SDL";
#endif
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && "
                    "command -v xwininfo >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo or xwd not installed";
    const fs::path out = folder_ / "x";
    fs::create_directories(out);
    // "&Play the Game" lies at (448, 268) of the dialog's client area, which
    // starts 3 pixels in and 22 down (frame and caption strip).
    std::ofstream(out / "run.sh") << R"sh(o="$1"; program="$2"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$o/display" 2>/dev/null & xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
for i in $(seq 300); do [ -s "$o/display" ] && break; sleep 0.1; done
[ -s "$o/display" ] || { echo "no X server" > "$o/failure"; exit 0; }
export DISPLAY=":$(head -n 1 "$o/display")"
echo "leak:libdbus-1.so" > "$o/lsan.supp"
export LSAN_OPTIONS="suppressions=$o/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
(cd "$o" && VOST_BACKEND=sdl SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy VOST_RUN_DIR="$o" \
   XDG_DATA_HOME="$o/home" XDG_CACHE_HOME="$o/cache" \
   "$program" -Width 320 -Height 240 2>"$o/stderr.txt"; echo $? > "$o/exit") &
dialog=$(timeout 120 xdotool search --sync --onlyvisible --name '^Device Selection$' | head -n 1)
[ -n "$dialog" ] || { echo "no dialog window" > "$o/failure"; exit 0; }
sleep 1
xwininfo -id "$dialog" > "$o/geometry"
xwd -id "$dialog" -silent > "$o/dialog.xwd"
xdotool mousemove --window "$dialog" 451 290 click 1
box=$(timeout 120 xdotool search --sync --onlyvisible --name '^Important Information$' | head -n 1)
[ -n "$box" ] || { echo "no box after the click" > "$o/failure"; exit 0; }
xdotool key Return
for i in $(seq 300); do [ -s "$o/exit" ] && break; sleep 0.1; done
)sh";
    const std::string command = "sh '" + (out / "run.sh").string() + "' '" + out.string() + "' '" + VOST_PROGRAM + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto read = [&out](const char* name) {
        std::ifstream in(out / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_EQ(read("failure"), "") << read("stderr.txt");
    int w = 0, h = 0;
    const std::vector<std::uint32_t> picture = ReadXwd(out / "dialog.xwd", &w, &h);
    ASSERT_FALSE(picture.empty()) << read("geometry");
    // 410 x 177 dialog units: 615 x 287 pixels inside the frame and caption.
    EXPECT_EQ(w, 615 + 6);
    EXPECT_EQ(h, 287 + 25);
    EXPECT_TRUE(PictureHoldsText(picture, w, h, "Device Selection", 0xFFFFFF)) << "the caption";
    for (const char* text : {"Choose your required output device:", "Select a screen resolution:",
                             "Display all available modes", "Play using your keyboard", "Advanced Settings >>>",
                             "Play the Game", "Exit", "800 x 600 - 32 bit (Fullscreen)"})
        EXPECT_TRUE(PictureHoldsText(picture, w, h, text, 0x000000)) << text;
    EXPECT_TRUE(PictureHoldsText(picture, w, h, "Software rasteriser", 0xFFFFFF)) << "the focused list";
    // The click took the default button: the game went on to look for its data.
    EXPECT_NE(read("stderr.txt").find("[dialog] Device Selection (104): click 1 -> 1"), std::string::npos)
        << read("stderr.txt");
    EXPECT_EQ(read("exit"), "0\n") << read("stderr.txt");
}

} // namespace
