// datagen: builds a data set (a working folder the game runs in) from
// source folders of text.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/datagen/dataset.h"
#include "tools/datagen/gen.h"

namespace {

// The kinds listed here mirror the extension tests of BuildOne and the ".over" and ".like"
// handling of DataSet_Build, both in dataset.cpp, so a new kind needs an entry in both places.
const char* const kHelp =
    "usage: datagen <output-folder> <source-folder>...\n"
    "\n"
    "Builds the data set made from the source folders (later folders replace\n"
    "files of the same path in earlier ones) into <output-folder>, which is\n"
    "built aside and replaced only when every file was made. By kind:\n"
    "  Data/**/*.cfg   compiled to Data/[Cache]/ff/hhhhhhhh.cfb (listSizes.cfg,\n"
    "                  Logos.cfg and EndLogos.cfg are copied as text)\n"
    "  Data/**/*.sqt   a texture sequence's timing, compiled the same way\n"
    "  Data/**/*.cfg.over  laid over the .cfg of the same path (from any layer)\n"
    "                  before it is compiled: values replaced at their key\n"
    "                  paths, missing keys and sections added\n"
    "  Data/**/*.cfg.like  compiled as the .cfg of its own path: the configuration\n"
    "                  its first line names (\"like Vehicles\\Kart01.cfg\", with\n"
    "                  that one's .over) with the rest laid over it\n"
    "  *.tex           procedural textures (see texgen --help)\n"
    "  *.wavs          generated sounds (see wavgen --help)\n"
    "  *.films         generated films (see filmgen --help)\n"
    "  *.fonts         \".met\" fonts with their page images, one a line: <name>\n"
    "                  <kind> <cell WxH> [columns|pages|weight|rim|top|bottom|\n"
    "                  rimcolour|gleam <value>]... (tools/datagen/fontgen.h)\n"
    "  *.music         generated music tracks, one a line: <output.wav> <seconds>\n"
    "                  <tempo> <key> <major|minor> <seed> (tools/datagen/musicgen.h)\n"
    "  *.lang          language tables (see langgen --help)\n"
    "  *.lwos, *.lwss  LightWave objects and scenes (see lwogen, lwsgen --help)\n"
    "  *.atfs          animation sets (set FOLDER\\ [file=F], anim NAME SCENE.lws [blend=S],\n"
    "                  trigger ANIM ITEM TYPE START [END])\n"
    "                  written to the cache path of FOLDER\\ANIM, or FOLDER\\F (tools/datagen/atfgen.h)\n"
    "  *.track         a track's objects and level scene (see trackgen --help)\n"
    "  *.taxi          a track's level scene with taxi passengers and destinations\n"
    "                  (passenger ROUTE AT, destination KIND ROUTE AT; tools/datagen/taxigen.h)\n"
    "  other files     copied\n"
    "Data/[Cache]/cache.dir is always written. Two outputs on one path (two\n"
    "configurations sharing a cache file among them) are refused. The same\n"
    "sources give the same bytes on every run.\n";

} // namespace

// Returns 0 after a build or a request for help, 1 when the build failed and 2 when arguments are
// missing, so a calling script can tell wrong usage from bad sources.
int main(int argc, char** argv)
{
    // Has to come before the count check: "datagen --help" has an argc of 2 and would otherwise
    // end as a usage error.
    if (Gen_IsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // The smallest valid call has an argc of 3: the program, the output folder and one source
    // folder.
    if (argc < 3) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    // The order of the command line is kept because it decides which file wins: for "datagen out
    // base mod" the layers are "base" and "mod", and a file in "mod" replaces the one of the same
    // path in "base".
    const std::vector<std::string> layers(argv + 2, argv + argc);
    std::string error;
    // The output folder comes first on the command line but second in this call.
    if (!DataSet_Build(layers, argv[1], &error)) {
        std::fprintf(stderr, "datagen: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: built\n", argv[1]);
    return 0;
}
