// wavgen: generated sound effects as WAV files.
#include <string>

#include "tools/datagen/gen.h"
#include "tools/datagen/wavgen.h"

namespace {

// The kinds are spelled out by hand, so a change to kKinds in wavgen.cpp has to be repeated here.
const char* const kHelp = "usage: wavgen <spec> <output-folder>\n"
                          "\n"
                          "Writes the sounds listed in <spec> (22050 Hz, 16-bit, mono WAV) into\n"
                          "<output-folder>, which is built aside and replaces the folder only when\n"
                          "every sound was written. Spec lines ('#' starts a comment):\n"
                          "  <output.wav> <kind> <seconds> <volume> <arguments...>\n"
                          "Kinds: tone F | sweep F1 F2 | chord F1 F2 | noise SEED | silence |\n"
                          "       engine F1 F2 (a looping buzz of F1 throbbing at F2)\n"
                          "Output is the same on every run.\n";

// The callback main hands to Gen_ToolMain, so its signature has to match what that function takes.
// The count is set only on success.
bool Build(const std::string& text, const std::string& source, const std::string& folder, size_t* count,
           std::string* error)
{
    std::vector<WavGenSpec> specs;
    // The whole text is parsed before the first sound is written, so a bad last line stops the run
    // before any output.
    if (!WavGen_Parse(text, source, specs, error) || !WavGen_WriteAll(specs, folder, error)) return false;
    *count = specs.size();
    return true;
}

} // namespace

int main(int argc, char** argv) { return Gen_ToolMain(argc, argv, "wavgen", kHelp, "sounds", Build); }
