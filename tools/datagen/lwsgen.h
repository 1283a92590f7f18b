// LightWave scenes (".lws", text, format version 3): named null objects,
// loaded objects and cameras with their key frames.
//
// Spec text, one statement a line ('#' starts a comment; numbers are metres,
// seconds and degrees; words key=value are options):
//
//   scene OUTPUT.lws [fps=F] [first=FRAME] [last=FRAME]
//       Starts a scene written to OUTPUT (relative to the output folder):
//       frame rate (default 30) and preview range (default 0 to 60). The
//       statements below belong to the last scene started.
//   ambient R G B [intensity=F]
//   null NAME [parent=NAME] [pivot=X,Y,Z]
//   object NAME FILE [parent=NAME] [pivot=X,Y,Z]
//       An object loaded from FILE (the path as the scene names it); NAME
//       only names it for parent= and keys.
//   camera NAME [parent=NAME] [zoom=F]
//   light NAME distant|point|spot [R G B] [intensity=F] [range=M] [cone=DEG]
//         [edge=DEG] [parent=NAME]
//       A light: its colour (0 to 1 each, default white), intensity (default
//       1), reach in metres (point and spot; none when 0, the default), the
//       spot's cone (half its opening, above 0 and at most 90, default 30)
//       and soft edge. It shines along its item's forward axis (distant and
//       spot), placed and turned by its keys.
//   bone NAME at=X,Y,Z [parent=BONE] [length=L] [weightmap=MAP]
//       A bone of the object named last (its skeleton, which skins it): its
//       joint in the object's space, the bone (named before it) it hangs
//       from, its length (default 0.1) and the object's weight map whose
//       points it moves (default its own name). Bones rest unturned.
//   key TIME X Y Z [HEADING PITCH BANK] [scale=SX,SY,SZ]
//       A key of the item named last, times rising.
//   key TIME HEADING PITCH BANK
//       After a bone: a key of that bone, its turn about its joint.
//   dissolve VALUE
//   dissolve TIME VALUE
//       How far the object named last has dissolved (0 whole, 1 gone): one
//       value for the whole scene, or keys of an envelope (times rising, at
//       least two) that fade it in and out as the scene plays.
//
// Names are single words, unique within their scene; a parent (named before
// or after its child) must be a null or an object, and parents may not form
// a loop.
#pragma once

#include <string>
#include <vector>

#include "tools/lwsgen/lws_writer.h"

struct LwsGenScene {
    std::string output; // relative, '/' separated
    lws::Scene scene;
    int line = 0; // of its "scene" statement
};

// Parses a spec text; false with "<source>:<line>: reason" on the first bad
// line. An output named twice (any case) and a scene without items are
// refused.
bool LwsGen_Parse(const std::string& text, const std::string& source, std::vector<LwsGenScene>& scenes,
                  std::string* error);
// Writes every scene below `folder` (sub-folders created).
bool LwsGen_WriteAll(const std::vector<LwsGenScene>& scenes, const std::string& folder, std::string* error);
