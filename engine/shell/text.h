// Language text: string tables loaded for one language, looked up by id
// hash (an id may hold several texts), with text variables expanded while
// loading.
#pragma once

#include <cstdint>

// Texts and lookup buffers hold at most this many characters and a NUL.
constexpr int TEXT_MAX_LENGTH = 1023;

// One stored text. `index` counts the texts of the same id in loading order.
struct TextEntry {
    uint32_t hash; // String_Hash(id, skip white space, upper case)
    char* text;    // own copy
    uint32_t index;
};

// A variable defined by a line whose id begins with '<'.
struct TextVariable {
    uint32_t hash; // String_Hash(name, skip white space, case kept)
    char* name;    // the id as written, angle brackets included
    char* value;
};

// Languages by index, as the command-line option "Language" numbers them.
enum TextLanguage {
    TEXT_ENGLISH = 0,
    TEXT_JAPANESE = 1,
    TEXT_GERMAN = 2,
    TEXT_FRENCH = 3,
    TEXT_SPANISH = 4,
    TEXT_ITALIAN = 5,
};

// Creates the module record and both lists unless they exist.
void Text_Open();
// Frees every text, variable name and value, both lists and the record.
void Text_Close();

// Chooses the language (the first line of "<folder>\language.txt" when it
// names one; the option "Language" when it names none; English when the file
// is missing) and loads "<folder>\<language>_PC.txt", then
// "<folder>\<language>.txt"; missing files are skipped. Returns 0.
int32_t Text_LoadLanguage(const char* folder);
// Reads one table file (a data name) through the file layer in text mode.
void Text_LoadFile(const char* path);
// The language's own table ("<folder>\<language>.txt") when the last
// Text_LoadLanguage found it but took no text from it (cut to nothing or
// damaged throughout); null when it gave texts or was not there.
const char* Text_GetUnreadTable();

uint32_t Text_HashId(const char* id);
// Copies the text into `buffer` (room for TEXT_MAX_LENGTH + 1 characters) and
// returns it; the default (empty) text when the hash is 0 or absent; null
// when the buffer is null.
char* Text_GetByHash(uint32_t hash, uint32_t index, char* buffer);
char* Text_Get(const char* id, uint32_t index, char* buffer);
int32_t Text_Exists(const char* id, uint32_t index);
uint32_t Text_CountByHash(uint32_t hash);

// Replaces the value of the variable of that name, else adds one.
void Text_SetVariable(const char* name, const char* value);
TextVariable* Text_FindVariable(const char* name);
// `in` with every variable name replaced by its value (case-sensitive, in
// definition order, the search resuming after each inserted value); `out`
// has room for TEXT_MAX_LENGTH + 1 characters and the result is cut to fit.
void Text_ApplyVariables(char* out, const char* in);
