#pragma once
// The string-function table of the engine instance.  Library code calls
// string functions through it instead of the runtime directly.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct GrStringFunctions {
    int (*vecSprintf)(char* buffer, const char* format, ...);
    int (*vecVsprintf)(char* buffer, const char* format, va_list args);
    char* (*vecStrcpy)(char* dst, const char* src);
    char* (*vecStrncpy)(char* dst, const char* src, std::size_t n);
    char* (*vecStrcat)(char* dst, const char* src);
    char* (*vecStrncat)(char* dst, const char* src, std::size_t n);
    char* (*vecStrrchr)(const char* string, int c);
    char* (*vecStrchr)(const char* string, int c);
    char* (*vecStrstr)(const char* string, const char* find);
    int (*vecStrcmp)(const char* a, const char* b);
    int (*vecStrncmp)(const char* a, const char* b, std::size_t n);
    int (*vecStricmp)(const char* a, const char* b);
    std::size_t (*vecStrlen)(const char* string);
    char* (*vecStrUpr)(char* string);
    char* (*vecStrLwr)(char* string);
    char* (*vecStrtok)(char* string, const char* delimiters);
    int (*vecSscanf)(const char* string, const char* format, ...);
};

// Fills the engine instance's string table.  Returns 1.
int GrStringOpen();

// The library's own four entries, exposed for direct use.
// Compare ignoring ASCII case, terminators included (a prefix sorts first);
// null for either string compares equal (0).
int GrStringCompareNoCase(const char* a, const char* b);
// Fold ASCII letters in place; null or empty strings are returned unchanged.
char* GrStringToUpper(char* string);
char* GrStringToLower(char* string);
// First / last occurrence of c (the terminator included when c is 0), or null.
char* GrStringFindChar(const char* string, int c);
char* GrStringFindLastChar(const char* string, int c);

// Engine-plugin callbacks of the string module (it only counts opens).
void* GrStringModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrStringModuleClose(void* instance, std::int32_t offset, std::int32_t size);
int GrStringModuleGetOpenCount();

// 1 when the path starts with a backslash, or with an ASCII letter and a colon.
int GrOsIsAbsolutePath(const char* path);
