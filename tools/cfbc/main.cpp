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

int main(int argc, char** argv)
{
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
        std::fprintf(stderr, "usage: %s <source-folder> <data-folder>\n       %s -n <name> <text-file> <data-folder>\n",
                     argv[0], argv[0]);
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
