// lwsgen: LightWave scenes of nulls, objects and cameras with their keys.
#include <string>

#include "tools/datagen/gen.h"
#include "tools/datagen/lwsgen.h"

namespace {

// Neighbouring literals join into one string with nothing between them, so each line has to bring
// its own line break. The wording follows the statements that Builder in lwsgen.cpp accepts.
const char* const kHelp = "usage: lwsgen <spec> <output-folder>\n"
                          "\n"
                          "Writes the LightWave scenes (text, format version 3) described in <spec>\n"
                          "into <output-folder>, which is built aside and replaces the folder only\n"
                          "when every scene was written. Spec lines ('#' starts a comment; metres,\n"
                          "seconds and degrees; key=value words are options):\n"
                          "  scene OUTPUT.lws [fps=F] [first=FRAME] [last=FRAME]   starts a scene\n"
                          "  ambient R G B [intensity=F]\n"
                          "  null NAME [parent=NAME] [pivot=X,Y,Z]\n"
                          "  object NAME FILE [parent=NAME] [pivot=X,Y,Z]\n"
                          "  camera NAME [parent=NAME] [zoom=F]\n"
                          "  light NAME distant|point|spot [R G B] [intensity=F] [range=M] [cone=DEG]\n"
                          "      [edge=DEG] [parent=NAME]   (colour 0 to 1; shining along its forward axis)\n"
                          "  bone NAME at=X,Y,Z [parent=BONE] [length=L] [weightmap=MAP]   (of the object\n"
                          "      named last: its joint in the object's space; resting unturned)\n"
                          "  key TIME X Y Z [HEADING PITCH BANK] [scale=SX,SY,SZ]   (the item named last)\n"
                          "  key TIME HEADING PITCH BANK   (after a bone: its turn about its joint)\n"
                          "Parents are nulls or objects, named before or after their children.\n"
                          "Output is the same on every run.\n";

// The signature is the one Gen_ToolMain is given to call. The scenes live only for this call; what
// outlasts it is the files, the count and the error text.
bool Build(const std::string& text, const std::string& source, const std::string& folder, size_t* count,
           std::string* error)
{
    std::vector<LwsGenScene> scenes;
    // Parsing has to succeed for the whole spec before the first scene is written, so one bad line
    // near its end means no output from this step.
    if (!LwsGen_Parse(text, source, scenes, error) || !LwsGen_WriteAll(scenes, folder, error)) return false;
    *count = scenes.size();
    return true;
}

} // namespace

// "scenes" is the noun that goes with the number Build stores in `*count`; the return value is the
// exit code of the process.
int main(int argc, char** argv) { return Gen_ToolMain(argc, argv, "lwsgen", kHelp, "scenes", Build); }
