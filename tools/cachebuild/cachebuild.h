// The cache builder: turns a loose data set (a working folder with "Data",
// its compiled configurations and its sources) into the packed form the
// demo build runs on. The engine starts headless in a copy of the set with
// no archive mounted, and its own converters fill "Data\[Cache]" the way
// the game would on its first run:
//
//   - every LightWave scene under Data gives its scene cache ("lsf"), and
//     every LightWave object its model ("dff", its material strings "M%.2d"
//     and the cached copies of its textures);
//   - every vehicle configuration named in "Configs\Vehicles.cfg" builds its
//     vehicle once: chassis and wheel bodies ("rbs") with the scale and mode
//     the vehicle asks for;
//   - every level configuration given loads its sky dome, and each object
//     type its level scene names (frames "<Type>_<nn>"; names beginning
//     "__" are the race's own) is made once through the game object library
//     from "<ConfigRoot>\<Type>.cfg": its visual and its body.
//
// Then "Data" is packed (prefix "DATA", the archive storage rule) into the
// archive, which lands beside an emptied "Data" folder; the rest of the
// set (such as "Streams\Flags.txt") is kept. Two data names of the set whose
// hashes are equal would share cache files: such a set is refused before
// anything runs. The output is built aside and renamed into place on
// success; the same set gives the same bytes every run. A loose build
// keeps "Data" as files with its cache filled (the installed game's set, so
// that a start converts nothing) and writes no archive.
#pragma once

#include <string>
#include <vector>

struct CacheBuildOptions {
    std::string input;  // the loose set
    std::string output; // the packed set (replaced)
    std::string archive = "RuvaVU.wad";
    bool loose = false; // keep "Data" as files, its cache filled, and write no archive
    std::vector<std::string> levels; // level configuration names
};

// Runs the engine (this call returns once it has ended); false with a
// message on the first problem. Uses the process's working folder while it
// runs and puts it back.
bool CacheBuild_Run(const CacheBuildOptions& options, std::string* error);

// The data names under `dataFolder` (the set's "Data", "[Cache]" left out),
// with '\' separators, with and without their extensions, checked for two
// different names of one hash; false naming both.
bool CacheBuild_CheckNames(const std::string& dataFolder, std::string* error);
