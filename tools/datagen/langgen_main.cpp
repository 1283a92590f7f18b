// langgen: language tables from one source holding every language.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/datagen/gen.h"
#include "tools/datagen/langgen.h"

namespace {

const char* const kHelp =
    "usage: langgen <source> <output-folder>\n"
    "\n"
    "Writes one \"<language>.txt\" table (ID=text lines) per '[language]'\n"
    "block of <source> into <output-folder>, which is built aside and replaces\n"
    "the folder only when every table was written. Source lines:\n"
    "  [english]            a table: english, japanese, german, french,\n"
    "                       spanish or italian\n"
    "  LS_PLAY = PLAY       an id and its text\n"
    "  # ...                a comment\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    std::string text, error;
    std::vector<LangGenTable> tables;
    GenStaging out(argv[2]);
    if (!Gen_ReadFile(argv[1], text)) {
        Gen_Fail(&error, argv[1], 0, "cannot read");
    } else if (LangGen_Parse(text, argv[1], tables, &error) && out.Begin(&error) &&
               LangGen_WriteAll(tables, out.Folder(), &error) && out.Commit(&error)) {
        std::printf("%s: %zu tables\n", argv[2], tables.size());
        return 0;
    }
    std::fprintf(stderr, "langgen: %s\n", error.c_str());
    return 1;
}
