/*
 * Fills the engine instance's string table, mostly with C runtime functions plus a few local ones
 * for case folding and character search, and tests whether a path is absolute. GrStringOpen writes
 * through grEngineInstance, so the instance must exist before it is called. The module callbacks
 * only keep a count and do not touch the table.
 */
#include "render/core/stringfn.h"

#include <cstdio>
#include <cstring>

#include "render/core/engine.h"

namespace {

int stringModuleOpenCount = 0;

// Gives the const-correct runtime search the plain C signature that the table entry has.
char* FindSubstring(const char* string, const char* find) { return const_cast<char*>(std::strstr(string, find)); }

bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsLetter(unsigned char c) { return IsUpper(c) || IsLower(c); }

} // namespace

int GrStringCompareNoCase(const char* a, const char* b)
{
    if (!a || !b) {
        return 0;
    }
    // The terminators take part, so a prefix never compares equal to the
    // longer string (names that share a prefix are different names).
    for (;; ++a, ++b) {
        // Bytes compare as signed char after folding, so 'A' counts as 97 while 0xE9 counts as -23
        // and sorts before ASCII characters, even before the terminator.
        auto fa = static_cast<signed char>(IsUpper(static_cast<unsigned char>(*a)) ? *a + ('a' - 'A') : *a);
        auto fb = static_cast<signed char>(IsUpper(static_cast<unsigned char>(*b)) ? *b + ('a' - 'A') : *b);
        if (fa != fb) {
            return fa - fb;
        }
        if (*a == '\0') {
            return 0;
        }
    }
}

char* GrStringToUpper(char* string)
{
    for (char* p = string; p && *p; ++p) {
        if (IsLower(static_cast<unsigned char>(*p))) {
            *p = static_cast<char>(*p - ('a' - 'A'));
        }
    }
    return string;
}

char* GrStringToLower(char* string)
{
    for (char* p = string; p && *p; ++p) {
        if (IsUpper(static_cast<unsigned char>(*p))) {
            *p = static_cast<char>(*p + ('a' - 'A'));
        }
    }
    return string;
}

char* GrStringFindChar(const char* string, int c)
{
    const char wanted = static_cast<char>(c);
    for (const char* p = string;; ++p) {
        // Tested before the terminator check, so searching for 0 finds the terminator itself.
        if (*p == wanted) {
            return const_cast<char*>(p);
        }
        if (*p == '\0') {
            return nullptr;
        }
    }
}

char* GrStringFindLastChar(const char* string, int c)
{
    const char wanted = static_cast<char>(c);
    const char* found = nullptr;
    for (const char* p = string;; ++p) {
        if (*p == wanted) {
            found = p;
        }
        if (*p == '\0') {
            return const_cast<char*>(found);
        }
    }
}

int GrStringOpen()
{
    // The initialiser is positional and must follow the member order of GrStringFunctions. Several
    // entries share a signature, strcpy and strcat for one, so swapping them would still compile.
    grEngineInstance->stringFuncs = GrStringFunctions{
        std::sprintf,         std::vsprintf,    std::strcpy,     std::strncpy, std::strcat,  std::strncat,
        GrStringFindLastChar, GrStringFindChar, FindSubstring,   std::strcmp,  std::strncmp, GrStringCompareNoCase,
        std::strlen,          GrStringToUpper,  GrStringToLower, std::strtok,  std::sscanf,
    };
    return 1;
}

void* GrStringModuleOpen(void* instance, std::int32_t, std::int32_t)
{
    ++stringModuleOpenCount;
    return instance;
}

void* GrStringModuleClose(void* instance, std::int32_t, std::int32_t)
{
    --stringModuleOpenCount;
    return instance;
}

int GrStringModuleGetOpenCount() { return stringModuleOpenCount; }

int GrOsIsAbsolutePath(const char* path)
{
    if (!path) {
        return 0;
    }
    if (path[0] == '\\') {
        return 1;
    }
    // A drive-relative path such as "C:wall" counts as absolute too, while "/wall" does not.
    // path[1] is read only after a letter, so an empty string is not overrun.
    return (IsLetter(static_cast<unsigned char>(path[0])) && path[1] == ':') ? 1 : 0;
}
