// texgen: procedural textures through the rendering library's image writers.
#include <string>

#include "tools/datagen/gen.h"
#include "tools/datagen/texgen.h"

namespace {

// Handed to Gen_ToolMain as the tool's usage text; a change to the spec's syntax in the parser has
// to be carried over here by hand.
const char* const kHelp = "usage: texgen <spec> <output-folder>\n"
                          "\n"
                          "Writes the textures listed in <spec> into <output-folder>, which is built\n"
                          "aside and replaces the folder only when every texture was written.\n"
                          "Spec lines ('#' starts a comment):\n"
                          "  <output.png|.bmp> <width> <height> <pattern> <arguments...> [dxt1|dxt3|dxt5|pal8]\n"
                          "Patterns: solid C | checker N C1 C2 | stripes N C1 C2 | hgradient C1 C2 |\n"
                          "          vgradient C1 C2 | noise SEED C1 C2 | frame N C1 C2 | disc C1 C2 |\n"
                          "          glow C1 C2\n"
                          "Colours are r,g,b or r,g,b,a (0-255). Output is the same on every run.\n"
                          "A last word dxt1 (opaque, or alpha 0 or 255 only), dxt3 or dxt5 writes the\n"
                          "picture block-compressed as the driver's native texture <output>.dds instead;\n"
                          "pal8 writes a .png as an 8-bit image over its own colours (at most 256).\n";

// The work step that main passes to Gen_ToolMain, so its parameters have to match what that
// function calls. source serves only as the prefix of messages, and count is set only on success.
bool Build(const std::string& text, const std::string& source, const std::string& folder, size_t* count,
           std::string* error)
{
    std::vector<TexGenSpec> specs;
    // The whole text is parsed before writing starts, so a bad last line means that no texture is
    // written. Whichever step fails has filled in the error.
    if (!TexGen_Parse(text, source, specs, error) || !TexGen_WriteAll(specs, folder, source, error)) return false;
    *count = specs.size();
    return true;
}

} // namespace

// The exit status is whatever Gen_ToolMain returns.
int main(int argc, char** argv) { return Gen_ToolMain(argc, argv, "texgen", kHelp, "textures", Build); }
