// Compiled configuration: a configuration is named by its data path (such
// as "Configs\Vehicles.cfg") and read from its compiled ".cfb" file in the
// file cache. A loaded configuration is a list of nodes in document order,
// each with its nesting depth; keys are looked up by "section::sub::key"
// paths, completed with the configuration's current section and sub-section.
#pragma once

#include <cstddef>
#include <cstdint>

struct ObjectList;

constexpr int CONFIG_NAME_SIZE = 1024; // section names, value buffers
constexpr int CONFIG_MAX_LIST = 8;     // entries kept from a '|' list

struct ConfigNode {
    const char* key; // in the configuration's text buffer
    const char* value;
    uint32_t depth; // 0 for a top-level section
    uint32_t hash;  // String_Hash(key, skip white space, upper case)
    ConfigNode* next;
    ConfigNode* prev;
};

struct ConfigFile {
    ConfigNode* first;
    char* text; // every key and value, each NUL-terminated
    char section[CONFIG_NAME_SIZE];
    char subSection[CONFIG_NAME_SIZE];
};

// Creates the node and file pools (once).
void Config_Open();
// Destroys both pools with every configuration still in them; for engine
// shutdown and tests, which stop the rendering engine whose free lists hold
// the pools.
void Config_Shutdown();

// Loads the compiled file of a configuration data name from the cache;
// the first node, or null when it is missing or empty.  A damaged file is
// read as Config_LoadFile reads it, and one line on stderr names it.
ConfigNode* Config_Load(const char* name);
// For a configuration that is no use in part (a level, a kart): as
// Config_Load, but a damaged file gives null, its line saying that nothing
// of it is used.
ConfigNode* Config_LoadWhole(const char* name);
// Loads a compiled file by data name. Complete entries are kept; an entry
// cut short, running past the file's end, without a key, with a hash that
// is not its key's or deeper than the entry before it allows (none of which
// the compiler writes) ends the list without being added, and one line on
// stderr names the file, the byte and what is wrong. Null when nothing
// could be read.
ConfigNode* Config_LoadFile(const char* path);
// What stopped the last Config_Load / Config_LoadFile before the end of its
// file: null when it was read whole or did not open; else the reason, with
// the byte where the refused entry starts in `offset` (optional).
const char* Config_GetLoadDamage(uint32_t* offset);
// What was wrong with the file of the last Config_Load, Config_LoadWhole or
// Config_LoadFile, as words to follow its name: "is missing", "is empty"
// or "is damaged (at byte N, <reason>)", written into `text`; null when it
// was read whole (or nothing has been loaded).
const char* Config_DescribeLoad(char* text, size_t size);
// Frees the configuration's file record and text, and every node from
// `node` on.
void Config_Close(ConfigNode* node);

// Copy the name (cut to 1023 characters) into the current section or
// sub-section; null clears it.
void Config_SetSection(ConfigNode* node, const char* name);
void Config_SetSubSection(ConfigNode* node, const char* name);
// The current sub-section, or null when empty.
const char* Config_GetSubSection(ConfigNode* node);
// The parts joined by "::", in one static buffer (cut to 1023 characters);
// the list ends with a null pointer.
const char* Config_BuildKey(const char* part, ...);

// The node of a key, completed as "section::sub::key", "sub::key",
// "section::key" or the key alone by whichever names are set; keys compare
// by hash, so case and white space do not matter. Null when absent.
ConfigNode* Config_FindNode(ConfigNode* node, const char* key);
// The node after the key's node when it is deeper, else null.
ConfigNode* Config_GetFirstChild(ConfigNode* node, const char* key);
// The next node of the same depth; null when a shallower node or the end
// comes first.
ConfigNode* Config_GetNextSibling(ConfigNode* node);
const char* Config_GetNodeKey(const ConfigNode* node);
const char* Config_GetNodeValue(const ConfigNode* node);
uint32_t Config_GetNodeHash(const ConfigNode* node);
ConfigFile* Config_GetFile(ConfigNode* node);
void Config_FreeFile(ConfigNode* node);
// A zeroed node linked behind `previous` (null: unlinked) with its depth.
ConfigNode* Config_AllocNode(ConfigNode* previous);
void Config_FreeNode(ConfigNode* node);
ObjectList* Config_GetNodeList();
ObjectList* Config_GetFileList();

// Typed getters. Each finds the key first; a missing key returns 0 and leaves
// the outputs unchanged unless said otherwise. Lists split at '|' keep at
// most CONFIG_MAX_LIST entries; all splitting honours double quotes.
const char* Config_GetValue(ConfigNode* node, const char* key);
// Copies the value, cut to size - 1 characters; 1, or 0 with an empty
// buffer when missing.
int32_t Config_GetString(ConfigNode* node, const char* key, char* buffer, uint32_t size);
// A new copy (Mem_Free it), or null.
char* Config_GetStringAlloc(ConfigNode* node, const char* key);
int32_t Config_GetFloat(ConfigNode* node, const char* key, float* out);
// The value read as a float and truncated toward zero (saturated to the
// int32 range).
int32_t Config_GetInt(ConfigNode* node, const char* key, int32_t* out);
// 1 when the key exists; *out (when given) gets String_ParseBool of the value.
int32_t Config_GetBool(ConfigNode* node, const char* key, int32_t* out);
// 2 when the key is missing, else String_ParseBool of the value.
int32_t Config_GetBoolTri(ConfigNode* node, const char* key);
// "a|b|c": min(parts, max) floats, slots from there up to max copy the first;
// returns min(parts, max).
int32_t Config_GetFloatArray(ConfigNode* node, const char* key, float* out, int32_t max);
// "a:b:c" with exactly 3 integers, stored as floats; 1, else 0.
int32_t Config_GetInt3AsFloats(ConfigNode* node, const char* key, float* out);
// "a:b:c:d" with exactly 4 integers, stored as floats; 1, else 0.
int32_t Config_GetInt4(ConfigNode* node, const char* key, float* out);
// "x,y[,z]": x and y (a missing part reads 0); z only when `z` is given and
// there are exactly 3 parts; 1.
int32_t Config_GetFloat2or3(ConfigNode* node, const char* key, float* x, float* y, float* z);
// "x,y" with exactly 2 parts; 1, else 0.
int32_t Config_GetVector2(ConfigNode* node, const char* key, float* out);
// "x,y,z" with exactly 3 parts; 1, else 0.
int32_t Config_GetVector3(ConfigNode* node, const char* key, float* out);
// "x,y|x,y|...": each of the first min(parts, max) entries with exactly 2
// parts is stored (others unchanged); slots from there up to max copy the
// first; returns min(parts, max). `out` holds 2 x max floats.
int32_t Config_GetVector2List(ConfigNode* node, const char* key, float* out, int32_t max);
// As above with 3 parts; `out` holds 3 x max floats.
int32_t Config_GetVector3List(ConfigNode* node, const char* key, float* out, int32_t max);
// "r,g,b[,a]" into four bytes r, g, b, a (alpha 255 when absent; each part
// clamped to 0..255); 1, other part counts 0.
int32_t Config_GetColour(ConfigNode* node, const char* key, uint8_t* out);
// "r:g:b[:a]|...": for each of the first min(parts, max) entries r, g, b
// from its first three parts, alpha from a fourth (255 with three parts,
// unchanged otherwise; entries of fewer than three parts are left alone);
// slots from there up to max copy the first colour. `out` holds 4 x max
// bytes. 1 when at least one entry was read.
int32_t Config_GetColourList(ConfigNode* node, const char* key, uint8_t* out, int32_t max);
