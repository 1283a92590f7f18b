// trackgen: a race track's visual and collision objects and its level scene.
#include <string>

#include "tools/datagen/gen.h"
#include "tools/datagen/trackgen.h"

namespace {

// Turns a text description of a race track into its object and scene files, as a thin command-line
// front end to the track generator. main hands the arguments, the help text and Build to the
// shared Gen_ToolMain; Build takes the spec text, parses it into a TrackGenSpec and passes that to
// the writer. The geometry and the spec's rules live behind TrackGen_Parse and TrackGen_WriteAll,
// so the help text here repeats the grammar by hand and has to be changed along with it.
const char* const kHelp = "usage: trackgen <spec> <output-folder>\n"
                          "\n"
                          "Writes the track described in <spec> (a banked oval, or a closed course of\n"
                          "straights and bends either way, with walls, ramps, hills, jumps, tunnels,\n"
                          "shortcuts and a flat base) into\n"
                          "<output-folder>, which is built aside and replaces the\n"
                          "folder only when every file was written: a textured visual object, a\n"
                          "collision object of the same shapes and the level scene with the ground\n"
                          "null, the starting grid and the waypoints. Spec lines ('#' starts a\n"
                          "comment; metres and degrees; key=value words are options):\n"
                          "  track VISUAL.lwo COLLISION.lwo SCENE.lws [ground=NAME]\n"
                          "  oval STRAIGHT RADIUS WIDTH BANK\n"
                          "  or: width WIDTH, then straight LENGTH and bend ANGLE RADIUS [bank=DEG]\n"
                          "      in driving order (positive angles turn right), closing the lap\n"
                          "  wall HEIGHT THICKNESS\n"
                          "  base MARGIN DEPTH\n"
                          "  ramp AT WIDTH LENGTH HEIGHT [offset=M]      (any number, on straights)\n"
                          "  start AT                                    distance along the lap\n"
                          "  grid COUNT SPACING                          __TruckPosition1..\n"
                          "  waypoints COUNT BRAKE                       __Waypoint1_w_b_c_s..\n"
                          "  pickup TYPE AT [offset=M]                   (any number) a null TYPE above the road\n"
                          "  hill AT LENGTH HEIGHT                       (any number) a crest\n"
                          "  jump AT RUN HEIGHT                          (any number) a kicker, its lip AT\n"
                          "  tunnel FROM TO HEIGHT                       (any number) a roof on the walls\n"
                          "  shortcut FROM TO WIDTH                      (any number) across the inside\n"
                          "  cameras COUNT HEIGHT OFFSET                 __Fixed_Camera1.. outside the lap\n"
                          "  reverse SCENE.lws [start=AT]                the lap driven the other way\n"
                          "  night SCENE.lws [reverse=SCENE.lws] [visual=VISUAL.lwo] [ground=NAME]\n"
                          "                                              the scenes by night, with the lamps\n"
                          "  lamp TYPE AT [offset=M]                     (any number) a null TYPE by night\n"
                          "  surface road|wall|base|ramp|roof IMAGE [uvscale=METRES]\n"
                          "Output is the same on every run.\n";

// Returns false with the reason left to whichever step failed, and then leaves *count untouched,
// so a caller may read it only after true. `source` goes to the parser alone, which puts it in
// front of the line number in its messages.
bool Build(const std::string& text, const std::string& source, const std::string& folder, size_t* count,
           std::string* error)
{
    // A fresh spec for each call matters because its member initialisers are the defaults: the
    // ground null is "Ground", a texture repeats every 8 metres, and an empty `reverse` or `night`
    // name means no such scene.
    TrackGenSpec spec;
    // The order and the short circuit count: when parsing fails, TrackGen_WriteAll is never
    // called, so a half-filled spec cannot reach the folder.
    if (!TrackGen_Parse(text, source, spec, error) || !TrackGen_WriteAll(spec, folder, error)) return false;
    *count = spec.reverse.empty() ? 3 : 4;
    return true;
}

} // namespace

// Build is passed as a callback, so its parameter list must keep the shape Gen_ToolMain expects;
// the process's exit code is whatever Gen_ToolMain returns.
int main(int argc, char** argv) { return Gen_ToolMain(argc, argv, "trackgen", kHelp, "files", Build); }
