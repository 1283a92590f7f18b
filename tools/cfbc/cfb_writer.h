// Compiles configuration text into the engine's compiled ".cfb" form.
//
// Text form, one node a line:
//
//   # a comment (first non-blank character '#'); blank lines are skipped
//   Engine                    <- a node with no value: a section name
//       MaxSpeed = 12.5       <- key = value, one level deeper
//       Wheels                <- a sub-section
//           Radius = 0.3
//           Colour = 255,0,0
//   Vehicles
//       Names = "Red Kart"|"Blue Kart"
//
// Indentation (spaces only) sets the depth: a line indented further than the
// one before is its child, one indented as far as an earlier open node is
// that node's sibling; any other indentation is an error. The first line is
// not indented. Keys and values are trimmed of surrounding blanks; the value
// is everything after the first '=' (quotes, '|', ',' and ':' are kept for
// the engine's getters to split). Keys may not be empty; keys and values hold
// at most 1023 characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CfbEntry {
    std::string key;
    std::string value;
    uint32_t depth;
};

// Parses the text form; false with "line N: reason" in `error` on a mistake.
bool Cfb_Parse(const std::string& text, std::vector<CfbEntry>& entries, std::string* error);
// Lays `over` (a parsed text of its own) onto `base`: each node of `over`
// names a path of keys from the top (its own key under its parents'); where
// `base` has that path (keys matched as the engine matches them: white
// space skipped, any case; the first of equal siblings), a node of `over`
// that has a value or no children replaces the value there; where it has
// not, the node is added as the last child of its parent (at the end for a
// top-level node), and the nodes below it follow it there. Everything else
// of `base` keeps its place, so a variant configuration lists only what it
// changes.
void Cfb_Overlay(std::vector<CfbEntry>& base, const std::vector<CfbEntry>& over);
// The compiled bytes: per entry the key length, the key in the engine's
// string layout, the key hash (white space skipped, upper case), the value
// length, the value in the string layout and the depth, as u32 little-endian.
std::vector<uint8_t> Cfb_Build(const std::vector<CfbEntry>& entries);
// Where the compiled file of a configuration data name (such as
// "Configs\Vehicles.cfg") lives below the data folder: "[Cache]/ff/hhhhhhhh.cfb".
std::string Cfb_CachePath(const std::string& name);
// Compiles `text` as the configuration `name` into its cache path below
// `dataFolder` (folders created), through a temporary file renamed over the
// target. False with a message in `error`.
bool Cfb_CompileTo(const std::string& name, const std::string& text, const std::string& dataFolder, std::string* error);
// Compiles every ".cfg" file under `sourceFolder`, named by its relative path
// with '\' separators; returns the number compiled, -1 on the first error.
// Two names with the same cache file (names differing only in case, or
// whose hashes collide) are refused before anything is written.
int Cfb_CompileFolder(const std::string& sourceFolder, const std::string& dataFolder, std::string* error);
