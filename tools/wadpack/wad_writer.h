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
    // 1 when a file or directory of that path (names compared as the engine
    // compares them, by hash) is in the archive.
    bool HasEntry(const std::string& path) const;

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

// The storage rule for game data, after how the game opens each file:
// language tables and other ".txt" files, scenes (".lws"), fonts (".met"),
// ".dat" and ".sqt" lists, the models' material strings (".M00" to ".M99")
// and the plain-text configurations (listSizes.cfg, Logos.cfg,
// EndLogos.cfg) are text; everything else (compiled ".cfb" and every other
// ".cfg", models ".dff", scene caches ".lsf", bodies ".rbs", images,
// sounds, objects ".lwo") is binary.
bool Wad_IsTextFile(const std::string& path);

// Adds every file under `folder` (recursively, in name order) to `builder`,
// below the archive path prefix `prefix` (may be empty). Files whose
// extension (without the dot, any case) is in `textExtensions` are stored as
// text, all others as binary; an empty list applies Wad_IsTextFile. Returns
// the number of files, -1 on error (unreadable folder or file, two files
// whose archive paths differ only in case or hash alike, which the engine
// could not tell apart, or a path already in the builder), with a message in
// `error` when given; on error nothing was added.  Every file must be found
// again by the engine's own lookup (Wad_FindPath) by the bytes of its path:
// a name holding a backslash, a path longer than a data name may be
// (FILE_RESOLVED_PATH_MAX) or deeper than a lookup walks
// (WAD_MAX_PATH_PARTS), and a name that hashes like another on its way are
// refused, the file named.  Names are stored byte for byte; only the ASCII
// letters' case is folded, as the engine folds it.
int Wad_PackFolder(WadBuilder& builder, const std::string& folder, const std::string& prefix,
                   const std::vector<std::string>& textExtensions, std::string* error = nullptr);
