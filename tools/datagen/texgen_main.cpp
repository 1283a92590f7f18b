// texgen: procedural textures through the rendering library's image writers.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/datagen/gen.h"
#include "tools/datagen/texgen.h"

namespace {

const char* const kHelp =
    "usage: texgen <spec> <output-folder>\n"
    "\n"
    "Writes the textures listed in <spec> into <output-folder>, which is built\n"
    "aside and replaces the folder only when every texture was written.\n"
    "Spec lines ('#' starts a comment):\n"
    "  <output.png|.bmp> <width> <height> <pattern> <arguments...>\n"
    "Patterns: solid C | checker N C1 C2 | stripes N C1 C2 | hgradient C1 C2 |\n"
    "          vgradient C1 C2 | noise SEED C1 C2 | frame N C1 C2 | disc C1 C2\n"
    "Colours are r,g,b or r,g,b,a (0-255). Output is the same on every run.\n";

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
    std::vector<TexGenSpec> specs;
    GenStaging out(argv[2]);
    if (!Gen_ReadFile(argv[1], text)) {
        Gen_Fail(&error, argv[1], 0, "cannot read");
    } else if (TexGen_Parse(text, argv[1], specs, &error) && out.Begin(&error) &&
               TexGen_WriteAll(specs, out.Folder(), argv[1], &error) && out.Commit(&error)) {
        std::printf("%s: %zu textures\n", argv[2], specs.size());
        return 0;
    }
    std::fprintf(stderr, "texgen: %s\n", error.c_str());
    return 1;
}
