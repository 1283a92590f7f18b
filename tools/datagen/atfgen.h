// Animation sets (".atf", binary): the animations of a set, each a scene of
// the set's folder, for vehicles whose chassis is an animation set (the
// driver figure) and other animated objects.
//
// Spec text, one statement a line ('#' starts a comment):
//
//   set NAME [file=FILE]
//       Starts the set that the engine loads for NAME, a data name ending in
//       '\' (the folder a vehicle's ChassisV names, "Vehicles\Kart01\"): it
//       is written to the file cache's path of NAME + "ANIM" with extension
//       "atf", under Data. With file=FILE (a single word) the set is the one
//       loaded by its folder and file name, NAME + FILE (a kart's weapon
//       figure "Anim\" + "Launcher"), written to that name's cache path.
//   anim NAME SCENE.lws [blend=SECONDS]
//       An animation of the last set started: its name and its scene file
//       in the set's folder, and the length of the blend into it from the
//       animation before it (default none).
//   trigger ANIM ITEM TYPE START [END]
//       A trigger of animation ANIM (named earlier in the set) on its
//       scene's item ITEM (the item's index in the scene, from 0, in the
//       order the scene lists them): the trigger type's name TYPE (a single
//       word, such as "ProjType,Rockets"), its start and end in seconds
//       (END defaults to START and is not before it).
//
// Names are single words, unique within their set (any case).
#pragma once

#include <string>
#include <vector>

#include "tools/atfgen/atf_writer.h"

struct AtfGenSet {
    std::string output; // the cache file, relative to the data set's root
    atf::Set set;
    int line = 0; // of its "set" statement
};

// Parses a spec text; false with "<source>:<line>: reason" on the first bad
// line. A set named twice and a set without animations are refused.
bool AtfGen_Parse(const std::string& text, const std::string& source, std::vector<AtfGenSet>& sets, std::string* error);
// Writes every set below `root` (sub-folders created).
bool AtfGen_WriteAll(const std::vector<AtfGenSet>& sets, const std::string& root, std::string* error);
