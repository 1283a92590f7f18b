// LightWave objects (".lwo", the LWO2 layout) built from shapes: boxes,
// ramps, walls and banked road ribbons in layers, with surfaces, texture
// images and UV maps.
//
// Spec text, one statement a line ('#' starts a comment; numbers are metres
// and degrees; words key=value are options, the others come in the order
// shown):
//
//   object OUTPUT.lwo
//       Starts an object written to OUTPUT (relative to the output folder).
//       The statements below belong to the last object started.
//   surface NAME [double] [colour=R,G,B] [luminosity=F] [diffuse=F]
//                [specular=F] [smoothing=DEG] [image=FILE] [uv=MAP]
//                [axis=x|y|z] [envimage=FILE [reflection=F]]
//                [bumpimage=FILE [bump=F]] [dualimage=FILE]
//                [sequence=PREFIX#SUFFIX frames=N] [vcolours=MAP]
//       A surface (its name is the polygon tag); colour parts 0 to 1. With
//       image=, the file becomes a still clip and the surface a colour
//       texture block mapped through UV map uv= or projected along axis=.
//       With envimage=, the file becomes a still clip the surface reflects
//       as its environment map, by reflection= (above 0, up to 1; 0.5).
//       Over an image=, bumpimage=FILE adds a bump-channel texture block
//       (a bump map, the surface's bump value bump=, above 0 up to 16;
//       1) and dualimage=FILE a second colour block (a picture drawn over
//       the first by its alpha), both mapped as the image is.
//       sequence= in place of image= makes the colour texture a sequence
//       of N pictures (2 to 99), the '#'s standing for the frame number
//       1 to N in as many digits ("Screen#.png": Screen1.png ...); the
//       surface shows them in turn. With vcolours=, the surface takes its
//       colours from the points' values in that RGB vertex map (rgb= of
//       its shapes).
//   layer [NAME]
//       Starts a layer; shapes before the first one go to layer 0.
//   box CX CY CZ SX SY SZ [slices=N] [weight=MAP[,MAP...]]
//       [rgb=R,G,B[,R,G,B]]
//       With slices=, the box is cut into N equal boxes along its longest
//       side. With weight=, each of its points has the value 1 in each named
//       weight map (a skinned object's maps, which its scene's bones name:
//       a point in two maps is shared by both bones, blended by distance).
//       With rgb= (its surface has vcolours=), its points get that colour
//       in the surface's vertex colour map: the first for the points of
//       its lower half, the second (default the first) for its upper half.
//   ramp CX CY CZ WIDTH LENGTH HEIGHT [heading=DEG]
//       A wedge on the floor point rising along +z (turned by the heading
//       about +y) from 0 to HEIGHT.
//   wall X0 Y0 Z0 X1 Y1 Z1 HEIGHT THICKNESS
//   dome CX CY CZ RADIUS [segments=N] [rings=N]
//       The upper half of a sphere seen from inside (a sky): N segments
//       around (default 16) and rings up (default 4); its UVs wrap one
//       picture around, top at v 0 and rim at v 1.
//   ribbon WIDTH [closed]
//     point X Y Z [bank=DEG]       (at least two)
//   end
//       A road surface along the points, banked by bank= (positive lifts the
//       left edge), joined back to its first point when closed.
//
// Every shape takes surface=NAME (default: the first surface; one named
// "Default" is made when there is none), uv=MAP (per-point texture
// coordinates in that UV map) and uvscale=METRES (metres per repeat).
#pragma once

#include <string>
#include <vector>

#include "tools/lwogen/lwo_writer.h"

struct LwoGenObject {
    std::string output; // relative, '/' separated
    lwo::Object object;
    int line = 0; // of its "object" statement
};

// Parses a spec text; false with "<source>:<line>: reason" on the first bad
// line. An output named twice (any case) and an object without shapes in its
// last layer are refused.
bool LwoGen_Parse(const std::string& text, const std::string& source, std::vector<LwoGenObject>& objects,
                  std::string* error);
// Writes every object below `folder` (sub-folders created).
bool LwoGen_WriteAll(const std::vector<LwoGenObject>& objects, const std::string& folder, std::string* error);
