/*
 * Compiles indented "key = value" text into binary configuration records and stores them under the
 * engine's cache file names. Parsing yields a flat list in text order, where a node's depth and
 * position alone tell its parent, so parents must come before their children. Overlaying merges
 * one such list into another by matching paths of key hashes, and building writes a list out as
 * bytes. The file compiler chains parsing, building and a replace-by-rename; the folder compiler
 * runs it over a whole tree once the names are known not to collide.
 */
#include "tools/cfbc/cfb_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <strings.h>
#include <unistd.h>

#include "engine/core/cache.h"
#include "engine/core/stream.h"
#include "engine/core/string.h"

namespace fs = std::filesystem;

namespace {

// Longest key or value, in bytes after trimming. The parser's error message spells the number out,
// so the two change together.
constexpr size_t kMaxText = 1023;

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void PutWord(std::vector<uint8_t>& out, uint32_t v)
{
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
}

// The length word holds the unpadded size; the zeros after the text fill it up to the size the
// stream code gives for a string of that length.
void PutString(std::vector<uint8_t>& out, const std::string& s)
{
    const uint32_t length = static_cast<uint32_t>(s.size());
    PutWord(out, length);
    out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), Stream_StringSize(length) - length, 0);
}

bool Fail(std::string* error, int line, const std::string& why)
{
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
}

} // namespace

// Keeps a stack of the open indentations. After indents 0, 2, 4, a line at 2 pops the 4 and gets
// depth 1, while a line at 3 also pops the 4 but then meets 2 and is refused. On failure, entries
// holds the nodes read before the bad line.
bool Cfb_Parse(const std::string& text, std::vector<CfbEntry>& entries, std::string* error)
{
    entries.clear();
    std::vector<size_t> indents; // indentation of each open level
    std::istringstream in(text);
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        // Dropped before the blank test: a CRLF blank line would otherwise count as a node with an
        // empty key.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const size_t indent = raw.find_first_not_of(' ');
        // Skipped before the stack is touched, so blank and comment lines may have any
        // indentation. A '#' further along a line is ordinary text.
        if (indent == std::string::npos || raw[indent] == '#') continue;
        if (raw[indent] == '\t') return Fail(error, line, "tabs are not allowed in the indentation");
        if (indents.empty()) {
            if (indent != 0) return Fail(error, line, "the first node may not be indented");
            indents.push_back(0);
        } else if (indent > indents.back()) {
            indents.push_back(indent);
        } else {
            while (!indents.empty() && indents.back() > indent) indents.pop_back();
            if (indents.empty() || indents.back() != indent)
                return Fail(error, line, "indentation matches no enclosing level");
        }
        const std::string body = raw.substr(indent);
        // Only the first '=' splits, so "a=b=c" has the value "b=c". A line without one gives an
        // empty value, just as "a=" does.
        const size_t eq = body.find('=');
        CfbEntry e;
        e.key = Trim(eq == std::string::npos ? body : body.substr(0, eq));
        e.value = eq == std::string::npos ? "" : Trim(body.substr(eq + 1));
        e.depth = static_cast<uint32_t>(indents.size() - 1);
        if (e.key.empty()) return Fail(error, line, "empty key");
        if (e.key.size() > kMaxText || e.value.size() > kMaxText)
            return Fail(error, line, "key or value longer than 1023 characters");
        entries.push_back(e);
    }
    return true;
}

namespace {

// Must use the same hash arguments as Cfb_Build. Overlaying compares only these hashes, so keys
// that hash alike count as the same node.
uint32_t KeyHash(const std::string& key) { return String_Hash(key.c_str(), 1, 1); }

// One past the last node below entries[at] (the end of its subtree).
size_t SubtreeEnd(const std::vector<CfbEntry>& entries, size_t at)
{
    // Depths 0,1,2,1,0 give 4 for the first entry and 3 for the second.
    size_t end = at + 1;
    while (end < entries.size() && entries[end].depth > entries[at].depth) ++end;
    return end;
}

// The index of the node at `path` (key hashes from the top), or npos.
size_t FindPath(const std::vector<CfbEntry>& entries, const std::vector<uint32_t>& path)
{
    size_t from = 0, to = entries.size();
    size_t found = std::string::npos;
    for (size_t level = 0; level < path.size(); ++level) {
        found = std::string::npos;
        // Jumping over whole subtrees visits only siblings; among duplicates the first wins.
        for (size_t i = from; i < to; i = SubtreeEnd(entries, i)) {
            if (KeyHash(entries[i].key) == path[level]) {
                found = i;
                break;
            }
        }
        if (found == std::string::npos) return found;
        // The next level searches only inside the found node. For a leaf this range is empty, so a
        // longer path finds nothing.
        from = found + 1;
        to = SubtreeEnd(entries, found);
    }
    return found;
}

} // namespace

void Cfb_Overlay(std::vector<CfbEntry>& base, const std::vector<CfbEntry>& over)
{
    std::vector<uint32_t> path; // key hashes of the over node and its parents
    for (size_t n = 0; n < over.size(); ++n) {
        const CfbEntry& node = over[n];
        // Cutting to the node's depth keeps just its ancestors' hashes: after a path a, b, c, a
        // node d at depth 1 leaves a, d.
        path.resize(node.depth);
        path.push_back(KeyHash(node.key));
        const bool hasChildren = n + 1 < over.size() && over[n + 1].depth > node.depth;
        const size_t at = FindPath(base, path);
        if (at != std::string::npos) {
            // A valueless node with children only leads to them, so the base value stays. A
            // valueless leaf does clear it.
            if (!node.value.empty() || !hasChildren) base[at].value = node.value;
            continue;
        }
        // New: the parent exists (parents come first in the text and are
        // added when missing), so the node goes at the end of its subtree.
        size_t insertAt = base.size();
        if (node.depth > 0) {
            const std::vector<uint32_t> parentPath(path.begin(), path.end() - 1);
            const size_t parent = FindPath(base, parentPath);
            if (parent != std::string::npos) insertAt = SubtreeEnd(base, parent);
        }
        base.insert(base.begin() + static_cast<std::ptrdiff_t>(insertAt), node);
    }
}

// Records follow one another as key, key hash, value, depth, with no count or end mark; an empty
// list gives no bytes.
std::vector<uint8_t> Cfb_Build(const std::vector<CfbEntry>& entries)
{
    std::vector<uint8_t> out;
    for (const CfbEntry& e : entries) {
        PutString(out, e.key);
        PutWord(out, String_Hash(e.key.c_str(), 1, 1));
        PutString(out, e.value);
        PutWord(out, e.depth);
    }
    return out;
}

// The result is relative to the data folder, with '/' so that it can be joined to a filesystem
// path.
std::string Cfb_CachePath(const std::string& name)
{
    char path[CACHE_PATH_SIZE];
    Cache_GetPath(path, name.c_str(), 0, "cfb");
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

bool Cfb_CompileTo(const std::string& name, const std::string& text, const std::string& dataFolder, std::string* error)
{
    std::vector<CfbEntry> entries;
    std::string why;
    if (!Cfb_Parse(text, entries, &why)) {
        if (error) *error = name + ": " + why;
        return false;
    }
    const fs::path out = fs::path(dataFolder) / Cfb_CachePath(name);
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    const std::vector<uint8_t> bytes = Cfb_Build(entries);
    // Written beside the target, flushed, then renamed over it.
    const std::string temp = out.string() + ".tmp-" + std::to_string(getpid());
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    bool ok = file != nullptr;
    if (file != nullptr) {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The call stands before "&& ok" so that it runs even after a failed write; likewise the
        // close below, which would otherwise leave the file open.
        ok = std::fflush(file) == 0 && ok;
        ok = std::fclose(file) == 0 && ok;
    }
    // The rename is tried only after a complete write, so on failure an earlier target stays as it
    // was and just the temporary file goes.
    if (!ok || std::rename(temp.c_str(), out.string().c_str()) != 0) {
        std::remove(temp.c_str());
        if (error) *error = name + ": cannot write " + out.string();
        return false;
    }
    return true;
}

// Returns the number of files compiled, 0 if there are none, or -1. A failure while compiling
// leaves the files already written in place.
int Cfb_CompileFolder(const std::string& sourceFolder, const std::string& dataFolder, std::string* error)
{
    std::error_code ec;
    if (!fs::is_directory(sourceFolder, ec)) {
        if (error) *error = sourceFolder + ": not a folder";
        return -1;
    }
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(sourceFolder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && strcasecmp(it->path().extension().c_str(), ".cfg") == 0)
            files.push_back(it->path());
    }
    // A fixed order makes the same folder report the same first error.
    std::sort(files.begin(), files.end());
    // Two names that hash alike would share one cache file: refused before
    // anything is written.
    std::map<std::string, std::string> owners; // cache path -> name
    std::vector<std::string> names;
    for (const fs::path& f : files) {
        // The name is relative to the source folder with '\' separators, so "sub/a.cfg" becomes
        // "sub\a.cfg"; the cache path is derived from this form.
        std::string name = fs::relative(f, sourceFolder, ec).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        const auto [it, added] = owners.emplace(Cfb_CachePath(name), name);
        if (!added) {
            if (error) *error = name + ": same cache file " + it->first + " as " + it->second;
            return -1;
        }
        // Each file adds one name or ends the call, so names[i] belongs to files[i] below.
        names.push_back(name);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!Cfb_CompileTo(names[i], text.str(), dataFolder, error)) return -1;
    }
    return static_cast<int>(files.size());
}
