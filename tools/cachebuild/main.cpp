// cachebuild: a loose data set -> the packed set the demo build runs on.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cachebuild/cachebuild.h"
#include "tools/datagen/gen.h"

namespace {

const char* const kHelp = "usage: cachebuild [-a archive | -l] <loose-set> <output-set> [level-config...]\n"
                          "\n"
                          "Copies the loose set (a working folder holding Data) and runs the engine in\n"
                          "the copy, headless and with no archive mounted, so that its converters fill\n"
                          "Data\\[Cache]: the scene cache of every .lws under Data, the bodies, points\n"
                          "scene and models of every vehicle named in Configs\\Vehicles.cfg, and the sky\n"
                          "dome and level objects of each level configuration given (such as\n"
                          "Configs\\Levels\\L01_Hell_01.cfg). Then Data is packed below DATA into the\n"
                          "archive (default RuvaVU.wad; text or binary per file as wadpack decides),\n"
                          "which lands in <output-set> beside an empty Data folder and the set's other\n"
                          "files. With -l, Data stays loose with its cache filled and no archive is\n"
                          "written (the installed game's set). Data names of one hash (they would\n"
                          "share cache files) are refused.\n"
                          "The output is built aside and replaces <output-set> only on success.\n";

} // namespace

// Exit codes: 0 for a finished build or a help request, 1 when the build fails, 2 for too few
// arguments. Help that was asked for goes to stdout, while the same text after a usage mistake
// goes to stderr.
int main(int argc, char** argv)
{
    if (Gen_IsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    CacheBuildOptions options;
    int i = 1;
    // At most one option is read, and only ahead of the folders, so -a and -l exclude each other.
    // A lone "-a" has nothing after it, fails the i + 1 test, and ends in the usage message below.
    if (i + 1 < argc && std::strcmp(argv[i], "-a") == 0) {
        options.archive = argv[i + 1];
        i += 2;
    } else if (i < argc && std::strcmp(argv[i], "-l") == 0) {
        options.loose = true;
        ++i;
    }
    // Both folders must remain after the option. With "cachebuild -l in out", argc is 4 and i is
    // 2, which leaves exactly 2.
    if (argc - i < 2) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    options.input = argv[i];
    options.output = argv[i + 1];
    // Whatever follows the folders is a level configuration, kept in the order given; with none,
    // the list stays empty and no level is converted.
    for (int k = i + 2; k < argc; ++k) options.levels.push_back(argv[k]);
    std::string error;
    if (!CacheBuild_Run(options, &error)) {
        std::fprintf(stderr, "cachebuild: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: built\n", options.output.c_str());
    return 0;
}
