// Builds ".wad" archives with the engine's own record layout: used by the
// wadpack tool and by tests that need archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WadNode {
    std::string name;
    bool directory = false;
    bool binary = false;
    std::vector<uint8_t> data;
    std::vector<WadNode> children; // in sibling order
};

class WadBuilder {
public:
    WadBuilder() { root_.directory = true; }

    // Adds a file at a path separated by '\' or '/'; missing directories on the
    // way are created. A second file of the same name and the same storage mode
    // replaces the first; one stored as text and one as binary may share a name.
    void AddFile(const std::string& path, const std::vector<uint8_t>& data, bool binary);
    void AddFile(const std::string& path, const std::string& text, bool binary);
    void AddDirectory(const std::string& path);

    // The whole archive: header, directory (root first, then depth first),
    // name block, then the file data.
    std::vector<uint8_t> Build() const;
    // Writes the archive through a temporary file beside it, renamed over
    // `outPath` once written and flushed: a failure leaves the old file.
    bool Write(const std::string& outPath) const;

private:
    WadNode* Directory(const std::vector<std::string>& parts, size_t count);
    WadNode root_;
};

// The storage rule for game data: language tables and other ".txt" files,
// scenes (".lws"), fonts (".met"), ".dat" lists and the plain-text ".cfg"
// files (listSizes.cfg, Logos.cfg) are text; everything else (compiled
// ".cfb", models, scene caches, images, sounds, objects) is binary.
bool Wad_IsTextFile(const std::string& path);

// Adds every file under `folder` (recursively, in name order) to `builder`,
// below the archive path prefix `prefix` (may be empty). Files whose
// extension (without the dot, any case) is in `textExtensions` are stored as
// text, all others as binary; an empty list applies Wad_IsTextFile. Returns
// the number of files, -1 on error (unreadable folder or file, or two files
// whose archive paths differ only in case, which the engine could not tell
// apart), with a message in `error` when given.
int Wad_PackFolder(WadBuilder& builder, const std::string& folder, const std::string& prefix,
                   const std::vector<std::string>& textExtensions, std::string* error = nullptr);
