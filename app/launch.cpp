/*
 * Sorts the program's words into a launch decision and picks the folder to run in. One pass over
 * the words fills a Launch: the option table decides which words count as read and which take the
 * next word along, while unmatched words are passed on and noted as unread. The folder choice
 * works on that finished record, so the reading comes first, and it looks for game files on disk
 * when no folder was named. Nothing here prints or changes the working folder; the caller acts on
 * the values returned.
 */
#include "app/launch.h"

#include <strings.h>
#include <sys/stat.h>

#include <iterator>

#include "platform/win32/win32.h"

#ifndef VOST_VERSION
// A build that sets this has to give a quoted string, because the version text appends it to a
// std::string.
#define VOST_VERSION "0"
#endif
// The data folder relative to the program's folder in the install layout.
#ifndef VOST_DATA_FROM_PROGRAM
#define VOST_DATA_FROM_PROGRAM "../share/vost"
#endif

namespace {

// Every option some reader takes from the shell's words: the shell itself,
// the sound layer and the game's start. A flag may be followed by a value
// (TRUE/FALSE, YES/NO, ON/OFF, or any word not starting with '-').
struct KnownOption {
    // Stored without the dash; the comparison skips the word's first character and ignores case,
    // so "-width" finds "Width".
    const char* name;
    // When true, the next word is the value even if it starts with '-': "-EngineSpeed -1" stays a
    // pair. When false, a next word starting with '-' is left to be read as an option of its own.
    bool takesValue;
};
constexpr KnownOption kKnownOptions[] = {
    {"quiet", false},       {"fullscreen", false},
    {"Width", true},        {"Height", true},
    {"Language", true},     {"PAL", false},
    {"SoundDevice", true},  {"WadProcess", false},
    {"TestProcess", false}, {"PlatformProcess", false},
    {"PsfBuild", false},    {"BossTest", false},
    {"AI", false},          {"EngineSpeed", true},
    {"PlayerOrder", true},
};

// The result points into the constant table, so it stays valid and must not be freed; nullptr
// means that no reader knows the word.
const KnownOption* FindOption(const std::string& word)
{
    // A lone "-" has no name to compare. Just one dash is skipped, so "--quiet" is compared as
    // "-quiet" and matches nothing.
    if (word.size() < 2 || word[0] != '-') return nullptr;
    for (const KnownOption& o : kKnownOptions)
        if (strcasecmp(word.c_str() + 1, o.name) == 0) return &o;
    return nullptr;
}

// Compares exactly, case included: "--HELP" is not help and ends up among the unread words.
bool IsAny(const std::string& word, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (word == n) return true;
    return false;
}

bool IsFile(const std::string& path)
{
    char resolved[4096];
    struct stat st {};
    // The order matters: `resolved` is handed to stat only after ResolvePath gave a positive
    // result. stat follows symbolic links, so a link to a regular file counts, while a folder of
    // that name does not.
    return crt::ResolvePath(path.c_str(), resolved, sizeof resolved) > 0 && stat(resolved, &st) == 0 &&
           S_ISREG(st.st_mode);
}

} // namespace

// Reads left to right, and help, version or a usage error returns at once, so the earliest of them
// wins and later words are not looked at. A word already taken as a value is not tested: in
// "-Width -h" the "-h" belongs to -Width and brings no help text.
Launch Launch_Read(const std::vector<std::string>& args)
{
    Launch launch;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (IsAny(word, {"--help", "-help", "-h", "-?"})) {
            launch.action = LaunchAction::kHelp;
            return launch;
        }
        if (IsAny(word, {"--version", "-version"})) {
            launch.action = LaunchAction::kVersion;
            return launch;
        }
        if (word.rfind("--data=", 0) == 0) {
            // "--data=" is seven characters long, so a word of exactly that size names no folder,
            // and the folder starts at position 7.
            if (word.size() == 7) {
                launch.action = LaunchAction::kBadUsage;
                launch.error = "--data= needs a folder";
                return launch;
            }
            launch.dataFolder = word.substr(7);
        } else if (strcasecmp(word.c_str(), "-data") == 0 || word == "--data") {
            if (i + 1 >= args.size()) {
                launch.action = LaunchAction::kBadUsage;
                launch.error = word + " needs a folder";
                return launch;
            }
            // Stepping i here keeps both words away from the shell. A later folder option replaces
            // an earlier one.
            launch.dataFolder = args[++i];
        } else if (const KnownOption* option = FindOption(word)) {
            launch.words.push_back(word);
            // The value goes with its option, as the readers take it.
            const bool hasValue = i + 1 < args.size() && (option->takesValue || args[i + 1].rfind('-', 0) != 0);
            // Moving past the value keeps it from being judged as a word of its own: in "-quiet
            // TRUE -PAL", TRUE goes along with -quiet and is not listed as unread. An option that
            // ends the line is passed on alone, without an error.
            if (hasValue) launch.words.push_back(args[++i]);
        } else {
            launch.words.push_back(word);
            launch.unread.push_back(word);
        }
    }
    return launch;
}

std::string Launch_VersionText() { return std::string("vost ") + VOST_VERSION + "\n"; }

// The install path is spliced in as a neighbouring string literal, so VOST_DATA_FROM_PROGRAM must
// stay a quoted literal. The option list is written by hand, apart from kKnownOptions, so a new
// option has to be entered in both.
std::string Launch_HelpText()
{
    return "usage: vost [options]\n"
           "\n"
           "VOST kart racing for one to four players. Without options the program asks\n"
           "for the screen mode and input device in its \"Device Selection\" dialog, then\n"
           "shows the title screen.\n"
           "\n"
           "Options (one dash, any case; at most ten words reach the game):\n"
           "  -data DIR           run on the game data in DIR (see Data below)\n"
           "  -quiet              no dialog: the first screen mode, in a window\n"
           "  -fullscreen         no dialog: full screen in the mode -Width x -Height\n"
           "                      (800 x 600 when not given)\n"
           "  -Width W -Height H  the window's size (640 x 480 when not given); with\n"
           "                      -fullscreen, the screen mode's\n"
           "  -Language NAME      German, French, Spanish or Italian; the data's\n"
           "                      language.txt has the last word, English otherwise\n"
           "  -PAL                the PAL versions of the intro videos\n"
           "  -SoundDevice N      the sound device N (0 is the first)\n"
           "  --help, -h          this text\n"
           "  --version           the program's version\n"
           "The game also reads -WadProcess, -TestProcess, -PlatformProcess, -PsfBuild,\n"
           "-BossTest, -AI, -EngineSpeed N and -PlayerOrder N (development switches).\n"
           "Other words are named on stderr and passed over.\n"
           "\n"
           "Data: the folder given with -data; else the working folder when it holds\n"
           "game data (Data/[Cache]/cache.dir, ZovaRE.wad or RuvaVU.wad); else the\n"
           "installed data, " VOST_DATA_FROM_PROGRAM " beside the program's folder.\n"
           "\n"
           "The player's files: saves go to $XDG_DATA_HOME/vost/SaveGame (by default\n"
           "~/.local/share/vost/SaveGame), so the data folder may be read-only; saves in\n"
           "a SaveGame folder beside the data are copied there once. When that folder\n"
           "cannot be written the save screens find no memory card.\n"
           "\n"
           "Environment (mostly for headless runs and tests; see docs/headless.md):\n"
           "  VOST_BACKEND        headless or sdl (default: sdl when a display is there)\n"
           "  VOST_SCRIPT         file of timed events: keys, mouse, pads, window,\n"
           "                      dialogs, captures, quit\n"
           "  VOST_RECORD         file to write every event applied into, as a script\n"
           "  VOST_CAPTURE_DIR    folder for captured frames (alone: the last frame)\n"
           "  VOST_CAPTURE_EVERY  also capture every n-th frame\n"
           "  VOST_CAPTURE_DRAWS  1: a captured frame also keeps every device call that\n"
           "                      drew it, in a file beside the picture\n"
           "  VOST_SOUND_CAPTURE  WAV file the headless sound mix is written to\n"
           "  VOST_SCREEN         screen size the headless back end reports, WxH\n"
           "  VOST_RUN_DIR        folder for the lock files that find a running copy\n"
           "  VOST_NO_SSE         1: the processor is reported without SSE and SSE2\n"
           "  VOST_NO_PIXEL_SHADERS 1: the device offers no pixel shaders\n"
           "  VOST_FREE_SPACE     bytes of room every disk reports (0: a full memory\n"
           "                      card)\n"
           "  VOST_RASTER_THREADS threads the device draws with (default: one per\n"
           "                      processor)\n"
           "  XDG_DATA_HOME       where the player's files go (above)\n"
           "Relative paths in these are taken from the folder the program was started\n"
           "in.\n";
}

bool Launch_HoldsGameData(const std::string& folder)
{
    // An empty folder leaves the marker paths relative to the working folder; "/games" becomes
    // "/games/", and a slash already there is not doubled.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const char* marker : {"Data/[Cache]/cache.dir", "ZovaRE.wad", "RuvaVU.wad"})
        if (IsFile(base + marker)) return true;
    return false;
}

std::string Launch_ChooseDataFolder(const Launch& launch, const std::string& working, const std::string& programFolder)
{
    // A folder named by the user is returned without a look inside, so a mistyped one does not
    // silently fall back to other data.
    if (!launch.dataFolder.empty()) return launch.dataFolder;
    if (Launch_HoldsGameData(working)) return working;
    // The caller passes an empty string when it cannot find its own path. Joining that would give
    // "/../share/vost", a path from the root.
    if (!programFolder.empty()) {
        // With the default layout "/usr/bin" gives "/usr/bin/../share/vost"; the ".." is left for
        // the file system to resolve.
        const std::string installed = programFolder + "/" + VOST_DATA_FROM_PROGRAM;
        if (Launch_HoldsGameData(installed)) return installed;
    }
    return working;
}
