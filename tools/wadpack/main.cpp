// wadpack: builds a ".wad" data archive from a folder.
//
//   wadpack [-p prefix] [-t ext,ext,...] <folder> <archive.wad>
//
// Every file under <folder> becomes an archive entry at its relative path,
// below <prefix> when given. The game opens data as "DATA\<name>", so a
// game archive is packed from the data folder with the prefix DATA (or from
// the working folder holding "Data"). By default the storage rule of
// Wad_IsTextFile decides text or binary per file; -t names the text
// extensions instead. The engine finds a text entry only with a text-mode
// open and a binary entry only with a binary open.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/wadpack/wad_writer.h"

namespace {

const char* const kHelp = "usage: wadpack [-p prefix] [-t ext,ext,...] <folder> <archive.wad>\n"
                          "\n"
                          "Packs every file under <folder> (in name order) into <archive.wad> at its\n"
                          "relative path, below <prefix> when given (game archives use DATA).\n"
                          "Stored as text: .txt (language tables), .lws, .met, .dat, .sqt, the\n"
                          "material strings .M00 to .M99 and the plain configurations\n"
                          "(listSizes.cfg, Logos.cfg, EndLogos.cfg); everything else as binary\n"
                          "(.cfb, .dff, .lsf, .rbs, images, .wav, .lwo). -t ext,... names the text\n"
                          "extensions instead. Two files whose paths differ only in case (or hash\n"
                          "alike) are refused, and so is any file the game could not find again by\n"
                          "its path: a name holding a backslash, a path longer than 259 bytes or of\n"
                          "more than 20 parts. The archive is written aside and renamed into place.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    std::string prefix;
    std::vector<std::string> text;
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
        std::fputs(kHelp, stderr);
        return 2;
    }
    WadBuilder builder;
    std::string error;
    const int files = Wad_PackFolder(builder, argv[i], prefix, text, &error);
    if (files < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    if (!builder.Write(argv[i + 1])) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[i + 1]);
        return 1;
    }
    std::printf("%s: %d files\n", argv[i + 1], files);
    return 0;
}
