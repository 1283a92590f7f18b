// File cache of converted data ("Data\[Cache]"): 64 folders chosen by the top
// six bits of a name's hash, the marker "[Cache]\cache.dir", and files named
// "[Cache]\%.2x\%.8x.%s" after the upper-case name hash.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int CACHE_HASH_BITS = 6;
constexpr int CACHE_PATH_SIZE = 260;

// Keeps the number of hash bits (1 to 16) and creates "Data\[Cache]" with its
// 2^bits folders, each with the sub-folders "pc", "ps2", "xbox" and "ngc"
// (existing folders are fine); the folder "Data" must exist. Then writes the
// marker "[Cache]\cache.dir" through the file layer: 1 when it opened.  A
// working folder that holds no game data (neither the marker nor one of the
// game's archives "ZovaRE.wad", "RuvaVU.wad") is not written to at all: 0.  When
// "Data" exists but the marker cannot be written, the player's cache folder
// (Cache_GetPlayerFolder) takes the converted files from then on, with the
// same folders made in it and one line on stderr saying so; no marker is
// written there (the marker says the data folder holds game data).
int32_t Cache_CreateFolders(int32_t bits);
// The cache path of a hash into `out` (CACHE_PATH_SIZE characters):
// "[Cache]\ff\hhhhhhhh.ext", without ".ext" for a null extension, inside
// "Data\" when `dataPrefix` is set.
char* Cache_FormatPath(char* out, uint32_t hash, int32_t dataPrefix, const char* extension);
// The cache path of a data name (hashed without white-space skipping, folded
// to upper case, so any mix of case gives the same path); the extension is a
// printf format of the arguments that follow, or null.
char* Cache_GetPath(char* out, const char* name, int32_t dataPrefix, const char* extension, ...)
    __attribute__((format(printf, 4, 5)));
// 1 when the cached file of a data name must be built again: it is missing,
// or older than its source. Always 0 while an archive is mounted; 0 when the
// source is missing.
int32_t Cache_NeedsRebuild(const char* source, const char* cache);
// The player's cache folder that stands in for "Data\[Cache]" once that
// cannot be written (a read-only data folder): "<cache>/vost/<id>", <cache>
// being the user's cache folder (SHGetSpecialFolderPathA with
// CSIDL_LOCAL_APPDATA: $XDG_CACHE_HOME, or ~/.cache) and <id> eight
// hexadecimal digits of the data folder's absolute path, so that two data
// folders never share converted files.  Empty while the cache beside the
// data is used.  Cache_CreateFolders chooses it.
const char* Cache_GetPlayerFolder();
// Where a path the file functions are handed goes: when `path` names a
// file below "Data\[Cache]" and the player's cache folder stands in for it,
// the same file there -- always for writing, and for reading when the file
// is there (else the one beside the data, as the data shipped it).  True
// with that path in `out` (`size` bytes); false when `path` is used as it
// is.
bool Cache_Redirect(const char* path, int writing, char* out, size_t size);
// Writes `size` bytes to the cache file `path` (a data name) through
// "<path>.tmp" renamed over it, so that a reader never finds half a file.
// 1 when the whole file was written and renamed; else the temporary file is
// removed and the old file left as it was.
int32_t Cache_WriteFile(const char* path, const void* bytes, uint32_t size);
