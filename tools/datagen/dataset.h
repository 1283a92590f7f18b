// Builds a data set: a working folder the game runs in, made from source
// folders of text. A source folder mirrors the working folder ("Data\...",
// "Streams\...", "Music\..."); each file is turned into its output by kind:
//
//   *.cfg under Data     compiled to "Data\[Cache]\ff\hhhhhhhh.cfb", named by
//                        its path below Data ("Configs\GameData.cfg"); the
//                        plain-text configurations (listSizes.cfg, Logos.cfg,
//                        EndLogos.cfg) are copied instead; a texture
//                        sequence's timing (*.sqt) is compiled the same way,
//                        under its own name ("Levels\Props\Screen1.sqt")
//   *.tex                procedural textures (texgen.h), paths relative to
//                        the spec's folder
//   *.wavs               generated sounds (wavgen.h), likewise
//   *.films              generated films (filmgen.h), likewise
//   *.lang               language tables (langgen.h) beside the spec
//   *.lwos, *.lwss       LightWave objects (lwogen.h) and scenes (lwsgen.h),
//                        paths relative to the spec's folder
//   *.track              a race track's objects and level scene (trackgen.h),
//                        likewise
//   *.cfg.over           laid over the configuration of the same path
//                        without ".over" (any layer's, which must exist)
//                        before it is compiled: its nodes replace the values
//                        at their key paths and add what is missing
//                        (Cfb_Overlay), so a variant lists only the keys it
//                        changes and the rest follows the earlier layer
//   *.cfg.like           a configuration like another: its first line
//                        "like PATH" names one below Data as the game names
//                        it (any layer's, with its .over when one is
//                        there), and its other keys are laid over that one's
//                        as an overlay's are; compiled as the .cfg of its
//                        own path
//   anything else        copied unchanged
//
// and "Data\[Cache]\cache.dir" is always written. Several source folders
// may be layered: a file of a later folder replaces the file of the same
// relative path (any case) in an earlier one, so a variant set lists only
// what it changes.
//
// The set is built in a folder beside the output and renamed over it only
// when every file was made; any failure leaves the previous output as it
// was. Refused, naming the source (and line): bad source lines, two source
// files of one folder whose paths differ only in case, and two outputs that
// land on the same path, among them two configurations whose names hash to
// the same cache file.
#pragma once

#include <string>
#include <vector>

// 1 for the configurations the game reads as plain text, by file name.
bool DataSet_IsPlainTextConfig(const std::string& path);

// Builds the set from `layers` (earliest first) into `output`. False with a
// message on the first problem.
bool DataSet_Build(const std::vector<std::string>& layers, const std::string& output, std::string* error);
