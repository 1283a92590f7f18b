// wavgen: generated sound effects as WAV files.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/datagen/gen.h"
#include "tools/datagen/wavgen.h"

namespace {

const char* const kHelp =
    "usage: wavgen <spec> <output-folder>\n"
    "\n"
    "Writes the sounds listed in <spec> (22050 Hz, 16-bit, mono WAV) into\n"
    "<output-folder>, which is built aside and replaces the folder only when\n"
    "every sound was written. Spec lines ('#' starts a comment):\n"
    "  <output.wav> <kind> <seconds> <volume> <arguments...>\n"
    "Kinds: tone F | sweep F1 F2 | chord F1 F2 | noise SEED | silence\n"
    "Output is the same on every run.\n";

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
    std::vector<WavGenSpec> specs;
    GenStaging out(argv[2]);
    if (!Gen_ReadFile(argv[1], text)) {
        Gen_Fail(&error, argv[1], 0, "cannot read");
    } else if (WavGen_Parse(text, argv[1], specs, &error) && out.Begin(&error) &&
               WavGen_WriteAll(specs, out.Folder(), &error) && out.Commit(&error)) {
        std::printf("%s: %zu sounds\n", argv[2], specs.size());
        return 0;
    }
    std::fprintf(stderr, "wavgen: %s\n", error.c_str());
    return 1;
}
