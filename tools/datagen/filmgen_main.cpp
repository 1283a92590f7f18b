// filmgen: generated films as MPEG-1 system streams.
#include <string>

#include "tools/datagen/filmgen.h"
#include "tools/datagen/gen.h"

namespace {

// Gen_ToolMain prints this to standard output for --help and to standard error when the argument
// count is wrong.
const char* const kHelp = "usage: filmgen <spec> <output-folder>\n"
                          "\n"
                          "Writes the films listed in <spec> (MPEG-1 system streams: MPEG-1 video at\n"
                          "25 pictures a second, layer II sound at 44100 Hz mono) into <output-folder>,\n"
                          "which is built aside and replaces the folder only when every film was\n"
                          "written. Spec lines ('#' starts a comment):\n"
                          "  <output.mpg> <kind> <seconds> <width> <height> [text, '|' between lines]\n"
                          "Kinds: title | credits | attract\n"
                          "Output is the same on every run.\n";

// Has the shape of GenBuildFn, so `folder` is the staging folder. On false that folder is dropped
// and the earlier output stays.
bool Build(const std::string& text, const std::string& source, const std::string& folder, size_t* count,
           std::string* error)
{
    std::vector<FilmGenSpec> specs;
    // The || stops at the first failure, so no film is written until the whole spec has parsed.
    if (!FilmGen_Parse(text, source, specs, error) || !FilmGen_WriteAll(specs, folder, error)) return false;
    *count = specs.size();
    return true;
}

} // namespace

int main(int argc, char** argv) { return Gen_ToolMain(argc, argv, "filmgen", kHelp, "films", Build); }
