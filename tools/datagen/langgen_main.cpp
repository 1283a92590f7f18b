// langgen: language tables from one source holding every language.
#include <string>

#include "tools/datagen/gen.h"
#include "tools/datagen/langgen.h"

namespace {

// The languages listed here repeat kLanguages in langgen.cpp, so a change there needs one here.
const char* const kHelp = "usage: langgen <source> <output-folder>\n"
                          "\n"
                          "Writes one \"<language>.txt\" table (ID=text lines) per '[language]'\n"
                          "block of <source> into <output-folder>, which is built aside and replaces\n"
                          "the folder only when every table was written. Source lines:\n"
                          "  [english]            a table: english, japanese, german, french,\n"
                          "                       spanish or italian\n"
                          "  LS_PLAY = PLAY       an id and its text\n"
                          "  # ...                a comment\n";

// The callback handed to Gen_ToolMain. The whole source is parsed before the first file is
// written, so a bad line leaves the folder as it was, and the count is set only on success.
bool Build(const std::string& text, const std::string& source, const std::string& folder, size_t* count,
           std::string* error)
{
    std::vector<LangGenTable> tables;
    if (!LangGen_Parse(text, source, tables, error) || !LangGen_WriteAll(tables, folder, error)) return false;
    *count = tables.size();
    return true;
}

} // namespace

// The arguments are passed on unread, and the exit status is whatever Gen_ToolMain returns.
int main(int argc, char** argv) { return Gen_ToolMain(argc, argv, "langgen", kHelp, "tables", Build); }
