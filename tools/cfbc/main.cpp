// cfbc: compiles configuration text into ".cfb" files at their cache paths.
//
//   cfbc <source-folder> <data-folder>
//       every ".cfg" file under <source-folder> is the configuration named by
//       its relative path (e.g. "Configs\Vehicles.cfg") and is written to
//       <data-folder>/[Cache]/ff/hhhhhhhh.cfb, where the engine looks for it
//   cfbc -n <name> <text-file> <data-folder>
//       compiles one file as the configuration <name>
//
// The text form is described in cfb_writer.h.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/cfbc/cfb_writer.h"

namespace {

const char* const kHelp = "usage: cfbc <source-folder> <data-folder>\n"
                          "       cfbc -n <name> <text-file> <data-folder>\n"
                          "\n"
                          "Compiles configuration text into the engine's \".cfb\" form at its cache\n"
                          "path <data-folder>/[Cache]/ff/hhhhhhhh.cfb. Every \".cfg\" file under\n"
                          "<source-folder> is the configuration named by its relative path (such as\n"
                          "Configs\\Vehicles.cfg); -n compiles one file under a given name.\n"
                          "Text form: one node a line, indentation (spaces) for depth, \"key = value\"\n"
                          "or a bare section name, '#' comments. Errors name the line. Two names\n"
                          "sharing a cache file are refused.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    std::string error;
    if (argc == 5 && std::strcmp(argv[1], "-n") == 0) {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[3]);
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        if (!Cfb_CompileTo(argv[2], text.str(), argv[4], &error)) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            return 1;
        }
        std::printf("%s -> %s\n", argv[2], Cfb_CachePath(argv[2]).c_str());
        return 0;
    }
    if (argc != 3) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    const int count = Cfb_CompileFolder(argv[1], argv[2], &error);
    if (count < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::printf("%d configurations compiled\n", count);
    return 0;
}
