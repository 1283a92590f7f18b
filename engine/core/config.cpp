#include "engine/core/config.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/cache.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/stream.h"
#include "engine/core/string.h"

namespace {

constexpr int kMaxKeyParts = 100;
constexpr uint32_t kFlagOpen = 2;
constexpr uint32_t kFlagReading = 4;

// Module data: the pools live from Config_Open to the end of the process.
struct ConfigModule {
    ObjectList* nodes;
    ObjectList* files;
    uint32_t flags;
};
ConfigModule g;
char g_key[CONFIG_NAME_SIZE];

void CopyName(char* out, const char* name) { std::snprintf(out, CONFIG_NAME_SIZE, "%s", name ? name : ""); }

int32_t IsFileOf(void* entry, void* first) { return static_cast<ConfigFile*>(entry)->first == first ? 1 : 0; }

// Splits a copy of `value` at `separator` (quotes honoured). The words point
// into `copy`; returns the number of words found, which may exceed max.
int32_t Split(const char* value, char* copy, char** words, int32_t max, const char* separator)
{
    CopyName(copy, value);
    return String_Tokenize(copy, words, max, separator, 1);
}

int32_t ToInt(const char* text)
{
    const long v = std::strtol(text, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

float ToFloat(const char* text) { return static_cast<float>(std::atof(text)); }

// Truncation toward zero; out-of-range values saturate (NaN gives 0) where
// a plain conversion would be undefined.
int32_t Truncate(float f)
{
    if (std::isnan(f)) return 0;
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(f);
}

uint8_t ToByte(const char* text)
{
    const int32_t v = ToInt(text);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

int32_t Listed(int32_t found) { return found < CONFIG_MAX_LIST ? found : CONFIG_MAX_LIST; }

// Shared body of the vector lists: each entry with exactly `dims` parts is
// stored, then the slots up to max copy the first.
int32_t GetVectorList(ConfigNode* node, const char* key, float* out, int32_t max, int32_t dims)
{
    const char* value = Config_GetValue(node, key);
    if (!value || !out || max <= 0) return 0;
    char copy[CONFIG_NAME_SIZE];
    char* entries[CONFIG_MAX_LIST];
    const int32_t n = std::min(Listed(Split(value, copy, entries, CONFIG_MAX_LIST, "|")), max);
    for (int32_t i = 0; i < n; ++i) {
        char part[CONFIG_NAME_SIZE];
        char* words[3];
        if (Split(entries[i], part, words, 3, ",") != dims) continue;
        for (int32_t d = 0; d < dims; ++d) out[i * dims + d] = ToFloat(words[d]);
    }
    for (int32_t i = n; i < max && n > 0; ++i)
        for (int32_t d = 0; d < dims; ++d) out[i * dims + d] = out[d];
    return n;
}

} // namespace

void Config_Open()
{
    if (!g.nodes) g.nodes = List_Create(sizeof(ConfigNode), 4);
    if (!g.files) g.files = List_Create(sizeof(ConfigFile), 4);
    g.flags |= kFlagOpen;
}

namespace {
int32_t FreeFileText(void* entry, void*)
{
    Mem_Free(static_cast<ConfigFile*>(entry)->text);
    return 0;
}
} // namespace

void Config_Shutdown()
{
    if (g.files) List_ForEach(g.files, FreeFileText, nullptr);
    List_Destroy(&g.files);
    List_Destroy(&g.nodes);
    g.flags = 0;
}

namespace {

// Why the last load stopped before the end of its file (null: it did not).
struct LoadDamage {
    const char* what;
    uint32_t offset; // file byte where the refused entry starts
    uint32_t kept;   // entries before it
};
LoadDamage g_damage;

// What the last load found: no file, a file of no bytes, or entries.
enum class LoadFound { Nothing, Missing, Empty, Entries };
LoadFound g_found = LoadFound::Nothing;

// Compiled file layout: entries until the end of the file, all words u32
// little-endian:
//   key length K, key in the string layout (K characters, NUL, zero bytes up
//   to 4 x (floor((K + 1) / 4) + 1) bytes), key hash (String_Hash with
//   white-space skipping and upper-case folding), value length V, value in
//   the string layout, depth (0 for a top-level section, children follow
//   their parent with depth + 1).
// All keys and values go into one text buffer of the file's size; each
// entry occupies at least as many file bytes as it adds to the buffer, and
// every length is checked against the bytes left in the file, so neither a
// cut nor a corrupt file can run past the buffer.  An entry whose key is
// empty, whose hash is not its key's or that sits deeper than the entry
// before it allows is no entry the compiler writes (a zeroed or overwritten
// file): reading stops there as it does at a cut.
//
// A configuration read `whole` keeps nothing of a damaged file: its line says
// so, and the caller sees it as it sees a missing one.  A file read many
// times over (a kart checked at the start and again for the list) is told
// of once; Config_DescribeLoad says what was wrong after every load.
ConfigNode* LoadCompiled(const char* path, const char* name, const char* caller, bool whole)
{
    g_damage = LoadDamage{};
    g_found = LoadFound::Nothing;
    if (!g.nodes) Config_Open();
    g.flags |= kFlagReading;
    const uint32_t size = File_GetSize(path, 1);
    GrStream* stream = size > 0 ? Stream_OpenFile(path, "rb") : nullptr;
    if (!stream) {
        g.flags &= ~kFlagReading;
        // A configuration of no bytes holds nothing a reader looks for: told
        // of as one cut to nothing. (A missing one is no damage:
        // configurations are looked for that a set need not have.)
        g_found = size == 0 && File_Exists(path) ? LoadFound::Empty : LoadFound::Missing;
        if (g_found == LoadFound::Empty && File_TellOnce(path))
            std::fprintf(stderr, "%s: %s is empty; nothing of it is used\n", caller, name);
        return nullptr;
    }
    g_found = LoadFound::Entries;
    char* text = static_cast<char*>(Mem_CallocAligned(size, 4));
    ConfigFile* file = nullptr;
    ConfigNode* first = nullptr;
    ConfigNode* last = nullptr;
    uint32_t used = 0; // bytes of the text buffer filled
    uint32_t pos = 0;  // bytes of the file consumed
    uint32_t kept = 0;
    uint32_t entryStart = 0;
    const char* damage = text ? nullptr : "no memory for its text";
    while (text && pos < size) {
        entryStart = pos;
        uint32_t keyLen, valueLen, hash, depth;
        damage = "an entry is cut short";
        if (!Stream_ReadInt32(stream, &keyLen)) break;
        damage = "an entry's key runs past the end of the file";
        if (Stream_StringSize(keyLen) > size - pos - 4 || keyLen > size) break;
        char* key = text + used;
        damage = "an entry is cut short";
        if (!Stream_ReadString(stream, key, keyLen) || !Stream_ReadInt32(stream, &hash) ||
            !Stream_ReadInt32(stream, &valueLen))
            break;
        pos += 4 + Stream_StringSize(keyLen) + 8;
        damage = "an entry's value runs past the end of the file";
        if (valueLen > size || Stream_StringSize(valueLen) + 4 > size - pos) break;
        char* value = key + keyLen + 1;
        damage = "an entry is cut short";
        if (!Stream_ReadString(stream, value, valueLen) || !Stream_ReadInt32(stream, &depth)) break;
        pos += Stream_StringSize(valueLen) + 4;
        damage = key[0] == '\0'                                  ? "an entry has no key"
                 : hash != String_Hash(key, 1, 1)                ? "an entry's key hash is not its key's"
                 : depth > (last ? last->depth + 1 : uint32_t{0}) ? "an entry is deeper than the one before it allows"
                                                                  : nullptr;
        if (damage) break;

        // The entry is whole: link its node.
        damage = "no memory for its entries";
        ConfigNode* node = Config_AllocNode(last);
        if (!node) break;
        if (!first) {
            file = static_cast<ConfigFile*>(List_Alloc(g.files));
            if (!file) {
                Config_FreeNode(node);
                break;
            }
            first = node;
            file->first = node;
            file->text = text;
        }
        node->key = key;
        node->value = value;
        node->hash = hash;
        node->depth = depth;
        used += keyLen + 1 + valueLen + 1;
        last = node;
        ++kept;
        damage = nullptr;
    }
    Stream_Close(stream);
    g.flags &= ~kFlagReading;
    if (damage) {
        g_damage = LoadDamage{damage, entryStart, kept};
        if (whole && first) {
            Config_Close(first); // the text goes with the file record
            first = nullptr;
            text = nullptr;
        }
        if (File_TellOnce(path))
            std::fprintf(stderr, "%s: %s is damaged at byte %u of %u: %s; %s\n", caller, name, entryStart, size,
                         damage, kept && first ? "the entries before it are used" : "nothing of it is used");
    }
    if (!first) Mem_Free(text);
    return first;
}

} // namespace

namespace {

ConfigNode* LoadNamed(const char* name, const char* caller, bool whole)
{
    char path[CONFIG_NAME_SIZE];
    Cache_GetPath(path, name, 0, "cfb");
    char quoted[2 * CONFIG_NAME_SIZE + 8];
    std::snprintf(quoted, sizeof quoted, "\"%s\" (%s)", name ? name : "", path);
    return LoadCompiled(path, quoted, caller, whole);
}

} // namespace

ConfigNode* Config_Load(const char* name) { return LoadNamed(name, __func__, false); }

ConfigNode* Config_LoadWhole(const char* name) { return LoadNamed(name, __func__, true); }

ConfigNode* Config_LoadFile(const char* path) { return LoadCompiled(path, path, __func__, false); }

const char* Config_DescribeLoad(char* text, size_t size)
{
    if (text == nullptr || size == 0) return nullptr;
    if (g_damage.what != nullptr)
        std::snprintf(text, size, "is damaged (at byte %u, %s)", g_damage.offset, g_damage.what);
    else if (g_found == LoadFound::Missing)
        std::snprintf(text, size, "is missing");
    else if (g_found == LoadFound::Empty)
        std::snprintf(text, size, "is empty");
    else
        return nullptr;
    return text;
}

const char* Config_GetLoadDamage(uint32_t* offset)
{
    if (offset) *offset = g_damage.offset;
    return g_damage.what;
}

void Config_Close(ConfigNode* node)
{
    if (!node) return;
    Config_FreeFile(node);
    if (node->prev) node->prev->next = nullptr;
    while (node) {
        ConfigNode* next = node->next;
        List_Free(g.nodes, node);
        node = next;
    }
}

void Config_SetSection(ConfigNode* node, const char* name)
{
    if (ConfigFile* f = Config_GetFile(node)) CopyName(f->section, name);
}

void Config_SetSubSection(ConfigNode* node, const char* name)
{
    if (ConfigFile* f = Config_GetFile(node)) CopyName(f->subSection, name);
}

const char* Config_GetSubSection(ConfigNode* node)
{
    ConfigFile* f = Config_GetFile(node);
    return f && f->subSection[0] ? f->subSection : nullptr;
}

const char* Config_BuildKey(const char* part, ...)
{
    g_key[0] = '\0';
    size_t used = 0;
    va_list args;
    va_start(args, part);
    for (const char* p = part; p; p = va_arg(args, const char*)) {
        const int n = std::snprintf(g_key + used, sizeof g_key - used, used ? "::%s" : "%s", p);
        if (n < 0 || used + static_cast<size_t>(n) >= sizeof g_key - 1) {
            used = sizeof g_key - 1;
            break;
        }
        used += static_cast<size_t>(n);
    }
    va_end(args);
    return g_key;
}

ConfigNode* Config_FindNode(ConfigNode* node, const char* key)
{
    if (!node || !key) return nullptr;
    const ConfigFile* f = Config_GetFile(node);
    const char* section = f ? f->section : "";
    const char* sub = f ? f->subSection : "";
    char full[3 * CONFIG_NAME_SIZE + 8];
    int n;
    if (section[0] && sub[0])
        n = std::snprintf(full, sizeof full, "%s::%s::%s", section, sub, key);
    else if (sub[0])
        n = std::snprintf(full, sizeof full, "%s::%s", sub, key);
    else if (section[0])
        n = std::snprintf(full, sizeof full, "%s::%s", section, key);
    else
        n = std::snprintf(full, sizeof full, "%s", key);
    if (n < 0 || static_cast<size_t>(n) >= sizeof full) return nullptr;

    char* parts[kMaxKeyParts];
    const int32_t count = String_Tokenize(full, parts, kMaxKeyParts, "::", 1);
    if (count <= 0 || count > kMaxKeyParts) return nullptr;
    uint32_t hashes[kMaxKeyParts];
    for (int32_t i = 0; i < count; ++i) hashes[i] = String_Hash(parts[i], 1, 1);
    const uint32_t want = static_cast<uint32_t>(count - 1);
    if (hashes[want] == 0) return nullptr;

    for (ConfigNode* c = node; c; c = c->next) {
        if (!c->key) return nullptr;
        if (c->depth != want || c->hash != hashes[want]) continue;
        int32_t expected = count - 2;
        for (const ConfigNode* p = c->prev; p && expected >= 0; p = p->prev) {
            if (p->depth != static_cast<uint32_t>(expected)) continue;
            if (p->hash != hashes[expected]) break;
            --expected;
        }
        if (expected < 0) return c;
    }
    return nullptr;
}

ConfigNode* Config_GetFirstChild(ConfigNode* node, const char* key)
{
    ConfigNode* n = Config_FindNode(node, key);
    return n && n->next && n->next->depth > n->depth ? n->next : nullptr;
}

ConfigNode* Config_GetNextSibling(ConfigNode* node)
{
    if (!node) return nullptr;
    for (ConfigNode* n = node->next; n; n = n->next) {
        if (n->depth == node->depth) return n;
        if (n->depth < node->depth) return nullptr;
    }
    return nullptr;
}

const char* Config_GetNodeKey(const ConfigNode* node) { return node ? node->key : nullptr; }
const char* Config_GetNodeValue(const ConfigNode* node) { return node ? node->value : nullptr; }
uint32_t Config_GetNodeHash(const ConfigNode* node) { return node ? node->hash : 0; }

ConfigFile* Config_GetFile(ConfigNode* node)
{
    if (!node || !g.files) return nullptr;
    while (node->prev) node = node->prev;
    return static_cast<ConfigFile*>(List_ForEach(g.files, IsFileOf, node));
}

void Config_FreeFile(ConfigNode* node)
{
    ConfigFile* f = Config_GetFile(node);
    if (!f) return;
    Mem_Free(f->text);
    List_Free(g.files, f);
}

ConfigNode* Config_AllocNode(ConfigNode* previous)
{
    if (!g.nodes) Config_Open();
    ConfigNode* node = static_cast<ConfigNode*>(List_Alloc(g.nodes));
    if (!node || !previous) return node;
    node->depth = previous->depth;
    node->prev = previous;
    node->next = previous->next;
    if (previous->next) previous->next->prev = node;
    previous->next = node;
    return node;
}

void Config_FreeNode(ConfigNode* node)
{
    if (!node) return;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    List_Free(g.nodes, node);
}

ObjectList* Config_GetNodeList() { return g.nodes; }
ObjectList* Config_GetFileList() { return g.files; }

const char* Config_GetValue(ConfigNode* node, const char* key)
{
    const ConfigNode* n = Config_FindNode(node, key);
    return n ? n->value : nullptr;
}

int32_t Config_GetString(ConfigNode* node, const char* key, char* buffer, uint32_t size)
{
    if (!buffer || size == 0) return 0;
    const char* value = Config_GetValue(node, key);
    std::snprintf(buffer, size, "%s", value ? value : "");
    return value ? 1 : 0;
}

char* Config_GetStringAlloc(ConfigNode* node, const char* key)
{
    const char* value = Config_GetValue(node, key);
    return value ? Mem_StrDup(value) : nullptr;
}

int32_t Config_GetFloat(ConfigNode* node, const char* key, float* out)
{
    const char* value = Config_GetValue(node, key);
    if (!value) return 0;
    if (out) *out = ToFloat(value);
    return 1;
}

int32_t Config_GetInt(ConfigNode* node, const char* key, int32_t* out)
{
    const char* value = Config_GetValue(node, key);
    if (!value) return 0;
    if (out) *out = Truncate(ToFloat(value));
    return 1;
}

int32_t Config_GetBool(ConfigNode* node, const char* key, int32_t* out)
{
    const char* value = Config_GetValue(node, key);
    if (!value) return 0;
    if (out) *out = String_ParseBool(value);
    return 1;
}

int32_t Config_GetBoolTri(ConfigNode* node, const char* key)
{
    const char* value = Config_GetValue(node, key);
    return value ? String_ParseBool(value) : 2;
}

int32_t Config_GetFloatArray(ConfigNode* node, const char* key, float* out, int32_t max)
{
    const char* value = Config_GetValue(node, key);
    if (!value || !out || max <= 0) return 0;
    char copy[CONFIG_NAME_SIZE];
    char* words[CONFIG_MAX_LIST];
    const int32_t n = std::min(Listed(Split(value, copy, words, CONFIG_MAX_LIST, "|")), max);
    for (int32_t i = 0; i < n; ++i) out[i] = ToFloat(words[i]);
    for (int32_t i = n; i < max && n > 0; ++i) out[i] = out[0];
    return n;
}

namespace {
int32_t GetIntGroup(ConfigNode* node, const char* key, float* out, int32_t parts)
{
    const char* value = Config_GetValue(node, key);
    if (!value || !out) return 0;
    char copy[CONFIG_NAME_SIZE];
    char* words[4];
    if (Split(value, copy, words, 4, ":") != parts) return 0;
    for (int32_t i = 0; i < parts; ++i) out[i] = static_cast<float>(ToInt(words[i]));
    return 1;
}

int32_t GetVector(ConfigNode* node, const char* key, float* out, int32_t parts)
{
    const char* value = Config_GetValue(node, key);
    if (!value || !out) return 0;
    char copy[CONFIG_NAME_SIZE];
    char* words[3];
    if (Split(value, copy, words, 3, ",") != parts) return 0;
    for (int32_t i = 0; i < parts; ++i) out[i] = ToFloat(words[i]);
    return 1;
}
} // namespace

int32_t Config_GetInt3AsFloats(ConfigNode* node, const char* key, float* out) { return GetIntGroup(node, key, out, 3); }

int32_t Config_GetInt4(ConfigNode* node, const char* key, float* out) { return GetIntGroup(node, key, out, 4); }

int32_t Config_GetFloat2or3(ConfigNode* node, const char* key, float* x, float* y, float* z)
{
    const char* value = Config_GetValue(node, key);
    if (!value) return 0;
    char copy[CONFIG_NAME_SIZE];
    char* words[3];
    const int32_t n = Split(value, copy, words, 3, ",");
    if (x) *x = n >= 1 ? ToFloat(words[0]) : 0.0f;
    if (y) *y = n >= 2 ? ToFloat(words[1]) : 0.0f;
    if (z && n == 3) *z = ToFloat(words[2]);
    return 1;
}

int32_t Config_GetVector2(ConfigNode* node, const char* key, float* out) { return GetVector(node, key, out, 2); }
int32_t Config_GetVector3(ConfigNode* node, const char* key, float* out) { return GetVector(node, key, out, 3); }

int32_t Config_GetVector2List(ConfigNode* node, const char* key, float* out, int32_t max)
{
    return GetVectorList(node, key, out, max, 2);
}

int32_t Config_GetVector3List(ConfigNode* node, const char* key, float* out, int32_t max)
{
    return GetVectorList(node, key, out, max, 3);
}

int32_t Config_GetColour(ConfigNode* node, const char* key, uint8_t* out)
{
    const char* value = Config_GetValue(node, key);
    if (!value || !out) return 0;
    char copy[CONFIG_NAME_SIZE];
    char* words[4];
    const int32_t n = Split(value, copy, words, 4, ",");
    if (n != 3 && n != 4) return 0;
    for (int32_t i = 0; i < 3; ++i) out[i] = ToByte(words[i]);
    out[3] = n == 4 ? ToByte(words[3]) : 255;
    return 1;
}

int32_t Config_GetColourList(ConfigNode* node, const char* key, uint8_t* out, int32_t max)
{
    const char* value = Config_GetValue(node, key);
    if (!value || !out || max <= 0) return 0;
    char copy[CONFIG_NAME_SIZE];
    char* entries[CONFIG_MAX_LIST];
    const int32_t n = std::min(Listed(Split(value, copy, entries, CONFIG_MAX_LIST, "|")), max);
    for (int32_t i = 0; i < n; ++i) {
        char part[CONFIG_NAME_SIZE];
        char* words[4];
        const int32_t parts = Split(entries[i], part, words, 4, ":");
        if (parts < 3) continue;
        uint8_t* c = out + 4 * i;
        for (int32_t k = 0; k < 3; ++k) c[k] = ToByte(words[k]);
        if (parts == 3) c[3] = 255;
        if (parts == 4) c[3] = ToByte(words[3]);
    }
    for (int32_t i = n; i < max && n > 0; ++i) std::memcpy(out + 4 * i, out, 4);
    return n > 0 ? 1 : 0;
}
