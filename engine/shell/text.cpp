#include "engine/shell/text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/shell/app.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"

namespace {

constexpr int kBufferSize = TEXT_MAX_LENGTH + 1;
constexpr const char* kLanguages[] = {"english", "japanese", "german", "french", "spanish", "italian"};
constexpr const char* kPlatform = "PC";

// Module data: created by Text_Open, freed by Text_Close.
struct TextModule {
    ObjectList* strings;
    ObjectList* variables;
    char defaultText[kBufferSize];
    // The texts by id hash and index, open addressing over a power of two
    // of slots: made again at the first look-up after the list has grown
    // (texts come only with the tables and go only all at once), so the
    // head-up display's look-ups of every frame walk no list.
    TextEntry** slots;
    uint32_t slotCount;
    uint32_t slotsFor; // the list's count the slots were made for
};
TextModule* g_text;
// The language's own table when the last Text_LoadLanguage found it there
// but holding no texts (empty: it read, or was not there).
char g_unreadTable[kBufferSize];

void CopyCut(char* out, const char* in) { std::snprintf(out, kBufferSize, "%s", in); }

struct FindText {
    uint32_t hash;
    uint32_t index;
};

int32_t MatchText(void* entry, void* data)
{
    const TextEntry* e = static_cast<const TextEntry*>(entry);
    const FindText* f = static_cast<const FindText*>(data);
    return e->hash == f->hash && e->index == f->index ? 1 : 0;
}

uint32_t SlotOf(uint32_t hash, uint32_t index, uint32_t mask)
{
    return ((hash ^ (index * 0x9E3779B9u)) * 0x85EBCA6Bu >> 7) & mask;
}

int32_t PlaceText(void* entry, void*)
{
    TextEntry* e = static_cast<TextEntry*>(entry);
    const uint32_t mask = g_text->slotCount - 1;
    uint32_t at = SlotOf(e->hash, e->index, mask);
    while (g_text->slots[at] != nullptr) at = (at + 1) & mask;
    g_text->slots[at] = e;
    return 0;
}

// Makes the slots for the list as it is now; false when the memory for
// them cannot be had (look-ups then walk the list).
bool IndexTexts()
{
    const uint32_t count = List_GetCount(g_text->strings);
    if (g_text->slots != nullptr && g_text->slotsFor == count) return true;
    uint32_t size = 16;
    while (size < 2 * count && size < (1u << 30)) size *= 2; // at most half full
    if (size != g_text->slotCount) {
        Mem_Free(g_text->slots);
        g_text->slotCount = 0;
        g_text->slots = static_cast<TextEntry**>(Mem_CallocAligned(sizeof(TextEntry*) * size, 8));
        if (g_text->slots == nullptr) return false;
        g_text->slotCount = size;
    } else {
        std::memset(static_cast<void*>(g_text->slots), 0, sizeof(TextEntry*) * size);
    }
    List_ForEach(g_text->strings, PlaceText, nullptr);
    g_text->slotsFor = count;
    return true;
}

TextEntry* Find(uint32_t hash, uint32_t index)
{
    if (!g_text || hash == 0) return nullptr;
    if (IndexTexts()) {
        const uint32_t mask = g_text->slotCount - 1;
        for (uint32_t at = SlotOf(hash, index, mask);; at = (at + 1) & mask) {
            TextEntry* e = g_text->slots[at];
            if (e == nullptr || (e->hash == hash && e->index == index)) return e;
        }
    }
    FindText f{hash, index};
    return static_cast<TextEntry*>(List_ForEach(g_text->strings, MatchText, &f));
}

int32_t CountText(void* entry, void* data)
{
    if (static_cast<const TextEntry*>(entry)->hash == static_cast<FindText*>(data)->hash)
        static_cast<FindText*>(data)->index++;
    return 0;
}

int32_t FreeTextEntry(void* entry, void*)
{
    Mem_Free(static_cast<TextEntry*>(entry)->text);
    return 0;
}

int32_t FreeVariable(void* entry, void*)
{
    TextVariable* v = static_cast<TextVariable*>(entry);
    Mem_Free(v->name);
    Mem_Free(v->value);
    return 0;
}

int32_t MatchVariable(void* entry, void* data)
{
    const TextVariable* v = static_cast<const TextVariable*>(entry);
    return std::strcmp(v->name, static_cast<const char*>(data)) == 0 ? 1 : 0;
}

// Replaces every occurrence of one variable's name in `text`, resuming the
// search after each inserted value; the text stays cut to the buffer.
int32_t ReplaceVariable(void* entry, void* data)
{
    const TextVariable* v = static_cast<const TextVariable*>(entry);
    char* text = static_cast<char*>(data);
    const size_t nameLen = std::strlen(v->name);
    const size_t valueLen = std::strlen(v->value);
    char result[kBufferSize];
    size_t used = 0;
    const char* from = text;
    while (const char* hit = std::strstr(from, v->name)) {
        for (const char* c = from; c < hit && used < TEXT_MAX_LENGTH; ++c) result[used++] = *c;
        for (size_t i = 0; i < valueLen && used < TEXT_MAX_LENGTH; ++i) result[used++] = v->value[i];
        from = hit + nameLen;
    }
    for (const char* c = from; *c && used < TEXT_MAX_LENGTH; ++c) result[used++] = *c;
    result[used] = '\0';
    std::memcpy(text, result, used + 1);
    return 0;
}

// Reads one line of at most TEXT_MAX_LENGTH characters without its line
// feed. A longer line is cut: the rest of it is read and dropped, so it can
// never be taken for a line of its own.  `bytes` (optional) receives the
// bytes the line's text took in the file, NUL bytes (which end the text
// early) included and a dropped rest not; `ended` (optional) whether a line
// feed ended it.
char* ReadLine(char* line, void* file, long* bytes = nullptr, bool* ended = nullptr)
{
    const long before = File_Tell(file);
    if (!File_Gets(line, kBufferSize, file)) return nullptr;
    if (bytes) *bytes = File_Tell(file) - before;
    size_t n = std::strlen(line);
    if (ended) *ended = n > 0 && line[n - 1] == '\n';
    if (n > 0 && line[n - 1] == '\n') {
        line[n - 1] = '\0';
    } else if (n == TEXT_MAX_LENGTH) {
        char rest[kBufferSize];
        while (File_Gets(rest, kBufferSize, file)) {
            const size_t r = std::strlen(rest);
            if (r > 0 && rest[r - 1] == '\n') {
                if (ended) *ended = true;
                break;
            }
        }
    }
    return line;
}

// Why a line of a table is no entry the tables hold, or null when it is
// one (or blank).  Lines without '=' are ignored by the format, but a table
// is written one "id=text" a line: anything else in it is damage.
const char* LineDamage(const char* line, long bytes)
{
    const size_t n = std::strlen(line);
    // A NUL ends the text before the line does (and fgets cannot say where:
    // the rest of such a line is lost whatever it held).  The file holds the
    // text, its line feed and, read in text mode, the carriage return the
    // read dropped before it.
    if (bytes > 0 && static_cast<size_t>(bytes) > n + 2) return "it holds a NUL byte";
    for (const char* c = line; *c; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20 && u != '\t' && u != '\r') return "it holds control characters";
    }
    const char* first = line;
    while (*first && std::isspace(static_cast<unsigned char>(*first))) ++first;
    if (*first == '\0') return nullptr;
    const char* eq = std::strchr(line, '=');
    if (!eq) return "it has no '='";
    if (first == eq) return "it has no id before its '='";
    return nullptr;
}

} // namespace

void Text_Open()
{
    if (!g_text) g_text = static_cast<TextModule*>(Mem_CallocAligned(sizeof(TextModule), 4));
    if (!g_text) return;
    if (!g_text->strings) g_text->strings = List_Create(sizeof(TextEntry), 4);
    if (!g_text->variables) g_text->variables = List_Create(sizeof(TextVariable), 4);
}

void Text_Close()
{
    if (!g_text) return;
    if (g_text->strings) List_ForEach(g_text->strings, FreeTextEntry, nullptr);
    if (g_text->variables) List_ForEach(g_text->variables, FreeVariable, nullptr);
    List_Destroy(&g_text->strings);
    List_Destroy(&g_text->variables);
    Mem_Free(g_text->slots);
    Mem_Free(g_text);
    g_text = nullptr;
}

int32_t Text_LoadLanguage(const char* folder)
{
    int32_t language = App_GetLanguageIndex();
    char path[kBufferSize];
    std::snprintf(path, sizeof path, "%s\\language.txt", folder);
    if (void* f = File_Open(path, "r")) {
        char line[kBufferSize];
        if (ReadLine(line, f)) {
            // A line read from an archive keeps its carriage return; it is not
            // part of the word.
            size_t n = std::strlen(line);
            while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';
            bool damaged = false;
            for (const char* c = line; *c; ++c) damaged = damaged || static_cast<unsigned char>(*c) < 0x20;
            if (damaged)
                std::fprintf(stderr,
                             "%s: %s is damaged (its first line holds control characters); the tables "
                             "of the -Language option are read\n",
                             __func__, path);
            for (int i = 0; i < 6 && !damaged; ++i)
                if (strcasecmp(line, kLanguages[i]) == 0) language = i;
        } else {
            std::fprintf(stderr, "%s: %s is empty; the tables of the -Language option are read\n", __func__, path);
        }
        File_Close(f);
    } else {
        language = TEXT_ENGLISH; // a set without the file is an English one
    }
    if (language < 0 || language > 5) language = TEXT_ENGLISH;
    // The platform's table is optional; the language's own is the game's.
    std::snprintf(path, sizeof path, "%s\\%s_%s.txt", folder, kLanguages[language], kPlatform);
    Text_LoadFile(path);
    std::snprintf(path, sizeof path, "%s\\%s.txt", folder, kLanguages[language]);
    g_unreadTable[0] = '\0';
    const bool there = File_Exists(path) != 0;
    if (!there) std::fprintf(stderr, "%s: %s is missing; the labels it should hold are missing\n", __func__, path);
    const uint32_t before = g_text ? List_GetCount(g_text->strings) : 0;
    Text_LoadFile(path);
    if (there && g_text && List_GetCount(g_text->strings) == before) CopyCut(g_unreadTable, path);
    return 0;
}

void Text_LoadFile(const char* path)
{
    if (!g_text) return;
    void* f = File_Open(path, "r");
    if (!f) return;
    char line[kBufferSize];
    char expanded[kBufferSize];
    long bytes = 0;
    bool ended = true;
    int32_t lineNumber = 0, damaged = 0, firstDamaged = 0, added = 0;
    const char* firstWhy = nullptr;
    while (ReadLine(line, f, &bytes, &ended)) {
        ++lineNumber;
        if (const char* why = LineDamage(line, bytes)) {
            if (damaged++ == 0) firstDamaged = lineNumber, firstWhy = why;
            continue;
        }
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        const char* id = line;
        const char* text = eq + 1;
        const char* first = id;
        while (*first && std::isspace(static_cast<unsigned char>(*first))) ++first;
        if (*id != '\0' && *first == '<') {
            Text_SetVariable(id, text);
            continue;
        }
        const uint32_t hash = Text_HashId(id);
        Text_ApplyVariables(expanded, text);
        if (hash == 0 || expanded[0] == '\0') continue;
        char* copy = Mem_StrDup(expanded);
        TextEntry* e = copy ? static_cast<TextEntry*>(List_Alloc(g_text->strings)) : nullptr;
        if (!e) {
            Mem_Free(copy);
            break;
        }
        e->hash = hash;
        e->text = copy;
        e->index = Text_CountByHash(hash) - 1; // the new entry counts itself
        ++added;
    }
    File_Close(f);
    // A table is written whole, its last line ended like the others: one
    // that stops inside a line was cut.
    if (added == 0 && damaged == 0)
        std::fprintf(stderr, "%s: %s holds no texts; the labels it should hold are missing\n", __func__, path);
    else if (!ended && damaged == 0)
        std::fprintf(stderr, "%s: %s is cut inside its line %d; the texts after it are missing\n", __func__, path,
                     lineNumber);
    if (damaged)
        std::fprintf(stderr,
                     "%s: %s is damaged: %d line%s refused, the first (line %d) because %s; their texts are missing\n",
                     __func__, path, damaged, damaged == 1 ? "" : "s", firstDamaged, firstWhy);
}

uint32_t Text_HashId(const char* id) { return id ? String_Hash(id, 1, 1) : 0; }

const char* Text_GetUnreadTable() { return g_unreadTable[0] != '\0' ? g_unreadTable : nullptr; }

char* Text_GetByHash(uint32_t hash, uint32_t index, char* buffer)
{
    if (!buffer) return nullptr;
    const TextEntry* e = Find(hash, index);
    CopyCut(buffer, e ? e->text : (g_text ? g_text->defaultText : ""));
    return buffer;
}

char* Text_Get(const char* id, uint32_t index, char* buffer)
{
    return id ? Text_GetByHash(Text_HashId(id), index, buffer) : nullptr;
}

int32_t Text_Exists(const char* id, uint32_t index) { return Find(Text_HashId(id), index) ? 1 : 0; }

uint32_t Text_CountByHash(uint32_t hash)
{
    if (!g_text || hash == 0) return 0;
    FindText f{hash, 0};
    List_ForEach(g_text->strings, CountText, &f);
    return f.index;
}

void Text_SetVariable(const char* name, const char* value)
{
    if (!g_text || !name || !*name || !value) return;
    if (TextVariable* v = Text_FindVariable(name)) {
        char* copy = Mem_StrDup(value);
        if (!copy) return;
        Mem_Free(v->value);
        v->value = copy;
        return;
    }
    char* nameCopy = Mem_StrDup(name);
    char* valueCopy = Mem_StrDup(value);
    TextVariable* v = nameCopy && valueCopy ? static_cast<TextVariable*>(List_Alloc(g_text->variables)) : nullptr;
    if (!v) {
        Mem_Free(nameCopy);
        Mem_Free(valueCopy);
        return;
    }
    v->hash = String_Hash(name, 1, 0);
    v->name = nameCopy;
    v->value = valueCopy;
}

TextVariable* Text_FindVariable(const char* name)
{
    if (!g_text || !name) return nullptr;
    return static_cast<TextVariable*>(List_ForEach(g_text->variables, MatchVariable, const_cast<char*>(name)));
}

void Text_ApplyVariables(char* out, const char* in)
{
    char text[kBufferSize];
    CopyCut(text, in ? in : "");
    if (g_text) List_ForEach(g_text->variables, ReplaceVariable, text);
    std::memcpy(out, text, std::strlen(text) + 1);
}
