// lwogen: LightWave objects built from shapes.
#include <string>

#include "tools/datagen/gen.h"
#include "tools/datagen/lwogen.h"

namespace {

// Printed grammar for the spec: LwoGen_Parse does the reading, so a statement or option changed
// there has to be changed in this text by hand.
const char* const kHelp = "usage: lwogen <spec> <output-folder>\n"
                          "\n"
                          "Writes the LightWave objects (LWO2) described in <spec> into\n"
                          "<output-folder>, which is built aside and replaces the folder only when\n"
                          "every object was written. Spec lines ('#' starts a comment; metres and\n"
                          "degrees; key=value words are options):\n"
                          "  object OUTPUT.lwo                      starts an object\n"
                          "  surface NAME [double] [colour=R,G,B] [luminosity=F] [diffuse=F]\n"
                          "          [specular=F] [smoothing=DEG] [image=FILE [uv=MAP | axis=x|y|z]]\n"
                          "  layer [NAME]                           starts a layer\n"
                          "  box CX CY CZ SX SY SZ [slices=N] [weight=MAP[,MAP...]]\n"
                          "      slices: N boxes along its longest side; weight: its points in\n"
                          "      those weight maps (the bones of a skinned object's scene)\n"
                          "  ramp CX CY CZ WIDTH LENGTH HEIGHT [heading=DEG]\n"
                          "  wall X0 Y0 Z0 X1 Y1 Z1 HEIGHT THICKNESS\n"
                          "  dome CX CY CZ RADIUS [segments=N] [rings=N]   a sky seen from inside\n"
                          "  ribbon WIDTH [closed]   then   point X Y Z [bank=DEG] ...   then   end\n"
                          "Shapes take surface=NAME, uv=MAP (per-point texture coordinates) and\n"
                          "uvscale=METRES. Output is the same on every run.\n";

// Turns one spec into files in two steps, parsing and then writing. `*count` is left untouched on
// failure, so a caller may read it only after a true result.
bool Build(const std::string& text, const std::string& source, const std::string& folder, size_t* count,
           std::string* error)
{
    std::vector<LwoGenObject> objects;
    // The || stops at the first step that fails: a spec that does not parse reaches no writing at
    // all. Both steps get the same `error` pointer.
    if (!LwoGen_Parse(text, source, objects, error) || !LwoGen_WriteAll(objects, folder, error)) return false;
    *count = objects.size();
    return true;
}

} // namespace

// Build goes in as a callback beside the tool's name, its help and the noun for what is counted;
// what Gen_ToolMain returns becomes the exit code of the process.
int main(int argc, char** argv) { return Gen_ToolMain(argc, argv, "lwogen", kHelp, "objects", Build); }
