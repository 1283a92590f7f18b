#include "tools/wadpack/wad_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <strings.h>
#include <unistd.h>

#include "engine/core/file.h"
#include "engine/core/string.h"
#include "engine/core/wad.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

bool SameName(const std::string& a, const std::string& b)
{
    return String_Hash(a.c_str(), 0, 1) == String_Hash(b.c_str(), 0, 1);
}

// Flattens the tree depth first: a node's record, then its children's
// subtrees in order, with the sibling links filled in on the way back.
struct Flattener {
    std::vector<WadEntry> entries;
    std::vector<char> names;
    std::vector<uint8_t> data;

    uint32_t Add(const WadNode& node)
    {
        const uint32_t index = static_cast<uint32_t>(entries.size());
        WadEntry e{};
        e.firstWord = static_cast<uint32_t>(names.size());
        names.insert(names.end(), node.name.begin(), node.name.end());
        names.push_back('\0');
        e.hash = String_Hash(node.name.c_str(), 0, 1);
        e.flags = node.directory ? WAD_FLAG_DIRECTORY : (node.binary ? WAD_FLAG_BINARY : 0u);
        e.firstChild = WAD_NONE;
        e.nextSibling = WAD_NONE;
        if (!node.directory) {
            e.offset = static_cast<uint32_t>(data.size());
            e.size = static_cast<uint32_t>(node.data.size());
            data.insert(data.end(), node.data.begin(), node.data.end());
        }
        entries.push_back(e);
        uint32_t previous = WAD_NONE;
        for (const WadNode& child : node.children) {
            const uint32_t c = Add(child);
            if (previous == WAD_NONE)
                entries[index].firstChild = c;
            else
                entries[previous].nextSibling = c;
            previous = c;
        }
        return index;
    }
};

void PutWords(std::vector<uint8_t>& out, const uint32_t* words, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(words[i] >> (8 * b)));
}

} // namespace

WadNode* WadBuilder::Directory(const std::vector<std::string>& parts, size_t count)
{
    WadNode* dir = &root_;
    for (size_t i = 0; i < count; ++i) {
        auto it = std::find_if(dir->children.begin(), dir->children.end(),
                               [&](const WadNode& n) { return n.directory && SameName(n.name, parts[i]); });
        if (it == dir->children.end()) {
            WadNode node;
            node.name = parts[i];
            node.directory = true;
            dir->children.push_back(node);
            dir = &dir->children.back();
        } else {
            dir = &*it;
        }
    }
    return dir;
}

void WadBuilder::AddDirectory(const std::string& path)
{
    const std::vector<std::string> parts = SplitPath(path);
    Directory(parts, parts.size());
}

void WadBuilder::AddFile(const std::string& path, const std::vector<uint8_t>& data, bool binary)
{
    const std::vector<std::string> parts = SplitPath(path);
    if (parts.empty()) return;
    WadNode* dir = Directory(parts, parts.size() - 1);
    for (WadNode& n : dir->children) {
        if (!n.directory && n.binary == binary && SameName(n.name, parts.back())) {
            n.data = data;
            return;
        }
    }
    WadNode node;
    node.name = parts.back();
    node.binary = binary;
    node.data = data;
    dir->children.push_back(node);
}

void WadBuilder::AddFile(const std::string& path, const std::string& text, bool binary)
{
    AddFile(path, std::vector<uint8_t>(text.begin(), text.end()), binary);
}

std::vector<uint8_t> WadBuilder::Build() const
{
    Flattener f;
    f.Add(root_);
    while (f.names.size() % 4) f.names.push_back('\0');
    const uint32_t count = static_cast<uint32_t>(f.entries.size());
    const uint32_t nameSize = static_cast<uint32_t>(f.names.size());
    const uint32_t header[4] = {WAD_MAGIC, WAD_HEADER_SIZE + count * WAD_ENTRY_SIZE + nameSize, count, nameSize};
    std::vector<uint8_t> out;
    PutWords(out, header, 4);
    for (const WadEntry& e : f.entries) {
        const uint32_t words[7] = {e.firstWord, e.hash, e.offset, e.size, e.flags, e.firstChild, e.nextSibling};
        PutWords(out, words, 7);
    }
    out.insert(out.end(), f.names.begin(), f.names.end());
    out.insert(out.end(), f.data.begin(), f.data.end());
    return out;
}

bool WadBuilder::Write(const std::string& outPath) const
{
    const std::vector<uint8_t> bytes = Build();
    const std::string temp = outPath + ".tmp-" + std::to_string(getpid());
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), outPath.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool Wad_IsTextFile(const std::string& path)
{
    // Read with a text-mode open: language tables and other ".txt" files,
    // scenes, fonts, lists (".dat" video lists, ".sqt" texture sequences),
    // the models' material strings ("M00" to "M99") and the configurations
    // read as plain text.
    static const char* const kText[] = {".txt", ".lws", ".met", ".dat", ".sqt"};
    static const char* const kPlainConfigs[] = {"listSizes.cfg", "Logos.cfg", "EndLogos.cfg"};
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    const std::string ext = name.substr(dot);
    for (const char* t : kText)
        if (strcasecmp(ext.c_str(), t) == 0) return true;
    if (ext.size() == 4 && (ext[1] == 'M' || ext[1] == 'm') && std::isdigit(static_cast<unsigned char>(ext[2])) &&
        std::isdigit(static_cast<unsigned char>(ext[3])))
        return true;
    for (const char* plain : kPlainConfigs)
        if (strcasecmp(name.c_str(), plain) == 0) return true;
    return false;
}

bool WadBuilder::HasEntry(const std::string& path) const
{
    const std::vector<std::string> parts = SplitPath(path);
    const WadNode* node = &root_;
    for (const std::string& part : parts) {
        const WadNode* next = nullptr;
        for (const WadNode& child : node->children)
            if (SameName(child.name, part)) next = &child;
        if (!next) return false;
        node = next;
    }
    return !parts.empty();
}

namespace {

std::string JoinPath(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts) path += (path.empty() ? "" : "\\") + part;
    return path;
}

// What keeps the engine's lookup from finding a file stored under these
// names (the prefix's, then the file's own as the folder holds them), or ""
// when its path can be walked; names that hash alike are found afterwards
// by looking every file up in the archive as built.
std::string PathProblem(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        if (name.find('\\') != std::string::npos)
            return "the name \"" + name + "\" holds a backslash, which archive paths put between folders";
    const std::string path = JoinPath(names);
    if (names.size() > static_cast<size_t>(WAD_MAX_PATH_PARTS))
        return "its archive path has " + std::to_string(names.size()) + " parts, more than the " +
               std::to_string(WAD_MAX_PATH_PARTS) + " a lookup walks";
    if (path.size() > FILE_RESOLVED_PATH_MAX)
        return "its archive path is " + std::to_string(path.size()) + " bytes long, more than the " +
               std::to_string(FILE_RESOLVED_PATH_MAX) + " of a data name";
    return "";
}

struct Packed {
    std::string file;              // the file in the folder, for messages
    std::vector<std::string> names; // its archive path, part by part
    std::vector<uint8_t> data;
    bool binary;
};

// Builds the archive with the new files in and looks each one up the way
// the engine does; the first one that cannot be found by its path, with
// why, or "" when every one is.
std::string FindAgain(const WadBuilder& builder, const std::vector<Packed>& packed)
{
    WadBuilder trial = builder;
    for (const Packed& p : packed) trial.AddFile(JoinPath(p.names), p.data, p.binary);
    const std::vector<uint8_t> bytes = trial.Build();
    WadHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    std::vector<WadEntry> entries(h.count);
    std::memcpy(entries.data(), bytes.data() + WAD_HEADER_SIZE, size_t{h.count} * WAD_ENTRY_SIZE);
    for (const Packed& p : packed) {
        const std::string path = JoinPath(p.names);
        const WadEntry* e = Wad_FindPath(entries.data(), h.count, path.c_str(), p.binary ? 1 : 0);
        const bool found = e && !(e->flags & WAD_FLAG_DIRECTORY) && e->size == p.data.size() &&
                           std::equal(p.data.begin(), p.data.end(), bytes.begin() + h.dataBase + e->offset);
        if (!found)
            return p.file + ": the engine would not find archive path " + path +
                   " again (a name on its way hashes like another in the same folder)";
    }
    return "";
}

} // namespace

int Wad_PackFolder(WadBuilder& builder, const std::string& folder, const std::string& prefix,
                   const std::vector<std::string>& textExtensions, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return -1;
    };
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail(folder + ": not a folder");
    std::vector<fs::path> files;
    // Symbolic links are refused: following one could pack files from outside
    // the folder, and storing it under its target's path would misname it.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink(ec)) return fail(it->path().string() + " is a symbolic link; links are not packed");
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) return fail(folder + ": cannot read the folder");
    std::sort(files.begin(), files.end());
    // The engine tells names apart by their hashes alone (which ignore case):
    // two files whose path parts hash the same would be one entry.
    std::set<std::vector<uint32_t>> paths;
    std::vector<Packed> packed;
    const std::vector<std::string> prefixNames = SplitPath(prefix);
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) return fail(file.string() + ": cannot read");
        std::string ext = file.extension().string();
        if (!ext.empty()) ext.erase(0, 1);
        bool text = textExtensions.empty() && Wad_IsTextFile(file.string());
        for (const std::string& t : textExtensions) text = text || strcasecmp(t.c_str(), ext.c_str()) == 0;
        // The entry's own path below the folder, taken from the names alone.
        const fs::path relative = file.lexically_relative(folder);
        const std::string rel = relative.generic_string();
        if (rel.empty() || rel.rfind("..", 0) == 0) return fail(file.string() + ": outside the folder");
        // The names as the folder holds them: a backslash inside one is part
        // of that name, not a separator.
        std::vector<std::string> names = prefixNames;
        for (const fs::path& name : relative) names.push_back(name.string());
        if (const std::string problem = PathProblem(names); !problem.empty())
            return fail(file.string() + ": " + problem);
        const std::string path = JoinPath(names);
        std::vector<uint32_t> key;
        for (const std::string& part : names) key.push_back(String_Hash(part.c_str(), 0, 1));
        if (!paths.insert(key).second)
            return fail(file.string() + ": archive path " + rel +
                        " is taken by another file (names differ only in case, or hash alike)");
        if (builder.HasEntry(path))
            return fail(file.string() + ": archive path " + path + " is in the archive already");
        packed.push_back({file.string(), std::move(names), std::move(data), !text});
    }
    if (const std::string lost = FindAgain(builder, packed); !lost.empty()) return fail(lost);
    // Nothing is added unless every file could be.
    for (const Packed& p : packed) builder.AddFile(JoinPath(p.names), p.data, p.binary);
    return static_cast<int>(files.size());
}
