// wadpack: builds a ".wad" data archive from a folder.
//
//   wadpack [-p prefix] [-t ext,ext,...] <folder> <archive.wad>
//
// Every file under <folder> becomes an archive entry at its relative path,
// below <prefix> when given. The game opens data as "DATA\<name>", so a
// game archive is packed from the data folder with the prefix DATA (or from
// the working folder holding "Data"). Files with one of the text extensions
// (default: txt,cfg,dat,lws,met) are stored as text, the others as binary;
// the engine finds a text entry only with a text-mode open and a binary
// entry only with a binary open.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/wadpack/wad_writer.h"

int main(int argc, char** argv)
{
    std::string prefix;
    std::vector<std::string> text = {"txt", "cfg", "dat", "lws", "met"};
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "-p") == 0) {
            prefix = argv[i + 1];
        } else if (std::strcmp(argv[i], "-t") == 0) {
            text.clear();
            std::string list = argv[i + 1];
            for (size_t start = 0; start <= list.size();) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                if (comma > start) text.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else {
            break;
        }
    }
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: %s [-p prefix] [-t ext,ext,...] <folder> <archive.wad>\n", argv[0]);
        return 2;
    }
    WadBuilder builder;
    const int files = Wad_PackFolder(builder, argv[i], prefix, text);
    if (files < 0) {
        std::fprintf(stderr, "%s: cannot read the folder %s\n", argv[0], argv[i]);
        return 1;
    }
    if (!builder.Write(argv[i + 1])) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[i + 1]);
        return 1;
    }
    std::printf("%s: %d files\n", argv[i + 1], files);
    return 0;
}
