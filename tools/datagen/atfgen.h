// Animation sets (".atf", binary): the animations of a set, each a scene of
// the set's folder, for vehicles whose chassis is an animation set (the
// driver figure) and other animated objects.
//
// Spec text, one statement a line ('#' starts a comment):
//
//   set NAME
//       Starts the set that the engine loads for NAME, a data name ending in
//       '\' (the folder a vehicle's ChassisV names, "Vehicles\Kart01\"): it
//       is written to the file cache's path of NAME + "ANIM" with extension
//       "atf", under Data.
//   anim NAME SCENE.lws [blend=SECONDS]
//       An animation of the last set started: its name and its scene file
//       in the set's folder, and the length of the blend into it from the
//       animation before it (default none).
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
