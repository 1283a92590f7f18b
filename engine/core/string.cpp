/*
 * Hashes names, splits text in place and reads booleans, hexadecimal numbers and command-line
 * options. Case folding goes through ToUpper, which changes only a to z. Nothing is allocated:
 * words and string options point into the caller's text, which must outlive them. The option
 * readers work on an array of words like the one String_Tokenize fills; a consumed word becomes
 * null there, which IsOption and NextWord let later searches pass over.
 */
#include "engine/core/string.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Being odd, its powers modulo 2^32 never become 0, so the factor m does not vanish however long
// the text is.
constexpr uint32_t kHashMultiplier = 0x600937u;

// The C locale's classes, spelled out so that the host locale and bytes
// above 127 never change a hash or a split.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The terminating NUL takes part in the comparison, so a text that ends first differs there and
// sorts lower; neither text is read past its end.
int CompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const char ca = ToUpper(*a);
        const char cb = ToUpper(*b);
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        if (ca == '\0') return 0;
    }
}

// True when `word` is "-name" (name compared without regard to case).
bool IsOption(const char* word, const char* name)
{
    return word != nullptr && word[0] == '-' && CompareNoCase(word + 1, name) == 0;
}

// The word after position i, or null when there is none (end of the list or
// a word already consumed).
char* NextWord(int32_t count, char** words, int32_t i) { return i + 1 < count ? words[i + 1] : nullptr; }

// Leading decimal integer the way the runtime's text-to-integer reads it,
// but saturated instead of overflowing.
int32_t LeadingInt(const char* text)
{
    // strtoll skips leading white space, accepts a sign and gives 0 when there are no digits. It
    // saturates at its own wider limits, so the two checks below also catch numbers too long for
    // it.
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

uint32_t String_Hash(const char* text, int32_t skipWhite, int32_t upper)
{
    if (text == nullptr) return 0;
    uint32_t h = 0;
    uint32_t i = 1;
    uint32_t m = kHashMultiplier;
    for (; *text != '\0'; ++text) {
        char c = *text;
        // Skipped characters advance neither i nor m, so "A B" hashes like "AB": 65 * 1 * M + 66 *
        // 2 * M^2, with M the multiplier.
        if (skipWhite && IsSpace(c)) continue;
        if (upper) c = ToUpper(c);
        // Signed byte, widened with its sign, then wrapping unsigned maths.
        const uint32_t value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        h += value * i * m;
        m *= kHashMultiplier;
        ++i;
    }
    return h;
}

uint32_t String_HashBuffer(const void* bytes, uint32_t length)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t h = 0;
    uint32_t m = kHashMultiplier;
    for (uint32_t i = 1; i <= length; ++i) {
        // Adding 1 makes zero bytes count, so runs of zeros of different length differ: one gives
        // M, two give M + 2 * M^2.
        h += (static_cast<uint32_t>(p[i - 1]) + 1u) * i * m;
        m *= kHashMultiplier;
    }
    return h;
}

int32_t String_ParseBool(const char* text)
{
    if (text == nullptr) return 0;
    static constexpr const char* kTrueWords[] = {"TRUE", "YES", "ON", "1"};
    // The whole text has to match, so "10" or "yes " with a trailing space gives 0.
    for (const char* word : kTrueWords)
        if (CompareNoCase(text, word) == 0) return 1;
    return 0;
}

const char* String_FindSubstring(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr || *text == '\0') return nullptr;
    for (const char* start = text; *start != '\0'; ++start) {
        // The inner loop cannot run past the text, because its NUL never equals a pattern
        // character that is not NUL.
        size_t k = 0;
        while (pattern[k] != '\0' && ToUpper(start[k]) == ToUpper(pattern[k])) ++k;
        if (pattern[k] == '\0') return start;
    }
    return nullptr;
}

char* String_FindSubstring(char* text, const char* pattern)
{
    // The cast to const char* selects the other overload; without it this function would call
    // itself forever.
    return const_cast<char*>(String_FindSubstring(static_cast<const char*>(text), pattern));
}

int32_t String_Tokenize(char* text, char** words, int32_t max, const char* separator, int32_t quotes)
{
    if (text == nullptr || *text == '\0') return 0;
    const size_t sepLength = separator != nullptr ? std::strlen(separator) : 0;
    // Word 1 begins at the text itself, even when a separator comes first: " a" split at white
    // space gives an empty word and then "a".
    int32_t count = 1;
    char* wordStart = text;
    if (words != nullptr && max > 0) words[0] = text;
    bool inQuotes = false;

    char* p = text;
    while (*p != '\0') {
        if (quotes && *p == '"') {
            // A closing quote ends the word's text but starts no new word: in "ab"cd the word
            // reads ab, and cd belongs to no word.
            if (inQuotes) {
                *p++ = '\0';
                inQuotes = false;
            } else {
                inQuotes = true;
                // Only a quote at the start of a word is dropped, by moving the word's start past
                // it; one in mid-word stays in the text. Thus a "b c" d gives the three words a, b
                // c and d.
                if (p == wordStart) {
                    wordStart = p + 1;
                    // count already includes this word, hence index count - 1 and the test count
                    // <= max; the store further down happens before its increment and tests count
                    // < max.
                    if (words != nullptr && count <= max) words[count - 1] = wordStart;
                }
                ++p;
            }
            continue;
        }
        if (inQuotes) {
            ++p;
            continue;
        }

        // Length of the separator starting here, 0 when there is none.
        size_t skip = 0;
        // The run is measured before its first character is overwritten. A given separator is
        // taken once per step instead, so "a,,b" split at "," has an empty word in the middle, and
        // an empty separator never splits.
        if (separator == nullptr) {
            while (IsSpace(p[skip])) ++skip;
        } else if (sepLength > 0 && std::strncmp(p, separator, sepLength) == 0) {
            skip = sepLength;
        }
        if (skip == 0) {
            ++p;
            continue;
        }
        *p = '\0';
        p += skip;
        wordStart = p;
        if (words != nullptr && count < max) words[count] = p;
        // Counting and cutting go on beyond max, so the caller can detect that the array was too
        // small.
        ++count;
    }
    return count;
}

int32_t String_TokenizeWhitespace(char* text, char** words, int32_t max, int32_t quotes)
{
    return String_Tokenize(text, words, max, nullptr, quotes);
}

uint32_t String_ParseHex(const char* text, const char** end)
{
    uint32_t value = 0;
    const char* p = text;
    if (p != nullptr) {
        // This limit guarantees that value * 16 + 15 still fits in 32 bits: "123456789" yields
        // 0x12345678 and leaves end at the 9. A prefix is not understood, so "0x1F" gives 0 with
        // end at the x.
        while (value <= 0x0FFFFFFFu) {
            const char c = *p;
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else
                break;
            value = value * 16u + digit;
            ++p;
        }
    }
    if (end != nullptr) *end = p;
    return value;
}

void String_GetBoolOptions(int32_t count, char** words, int32_t consume, ...)
{
    va_list args;
    va_start(args, consume);
    for (;;) {
        // Arguments must have exactly the types read here, so the closing null has to be passed as
        // a pointer; a plain 0 would be an int. Each name scans the whole list, and among repeated
        // options the last one that sets the value wins.
        const char* name = va_arg(args, const char*);
        if (name == nullptr) break;
        int32_t* value = va_arg(args, int32_t*);
        for (int32_t i = 0; i < count; ++i) {
            if (!IsOption(words[i], name)) continue;
            char* next = NextWord(count, words, i);
            if (next == nullptr || next[0] == '-') {
                *value = 1;
                if (consume) words[i] = nullptr;
                // The next word is not skipped here, because it may itself be the option being
                // searched for.
                continue;
            }
            // Unlike String_ParseBool this does not know "1": after "-name 1" the value is
            // unchanged, yet both words are still consumed.
            if (CompareNoCase(next, "TRUE") == 0 || CompareNoCase(next, "YES") == 0 || CompareNoCase(next, "ON") == 0)
                *value = 1;
            else if (CompareNoCase(next, "FALSE") == 0 || CompareNoCase(next, "NO") == 0 ||
                     CompareNoCase(next, "OFF") == 0)
                *value = 0;
            if (consume) {
                words[i] = nullptr;
                words[i + 1] = nullptr;
            }
            ++i; // the argument is never read as an option itself
        }
    }
    va_end(args);
}

// Hands the argument of every "-name word" pair to take; with consume both
// words leave the list.  An option word with no word after it is passed over.
template <typename Take>
static void ForEachOptionArgument(int32_t count, char** words, int32_t consume, const char* name, Take take)
{
    for (int32_t i = 0; i < count; ++i) {
        if (!IsOption(words[i], name)) continue;
        // A word beginning with '-' is accepted as the argument, unlike in String_GetBoolOptions,
        // so "-name -5" can deliver a negative number.
        char* next = NextWord(count, words, i);
        if (next == nullptr) continue;
        take(next);
        if (consume) {
            words[i] = nullptr;
            words[i + 1] = nullptr;
        }
        // Steps over the argument even without consume, so it is not mistaken for another
        // occurrence of the option.
        ++i;
    }
}

void String_GetIntOption(int32_t count, char** words, int32_t consume, ...)
{
    va_list args;
    va_start(args, consume);
    for (;;) {
        const char* name = va_arg(args, const char*);
        if (name == nullptr) break;
        int32_t* value = va_arg(args, int32_t*);
        ForEachOptionArgument(count, words, consume, name, [value](char* arg) { *value = LeadingInt(arg); });
    }
    va_end(args);
}

void String_GetStringOption(int32_t count, char** words, int32_t consume, ...)
{
    va_list args;
    va_start(args, consume);
    for (;;) {
        const char* name = va_arg(args, const char*);
        if (name == nullptr) break;
        char** value = va_arg(args, char**);
        // Stores the word's address before its slot in the list is cleared; clearing changes only
        // the list, not the characters.
        ForEachOptionArgument(count, words, consume, name, [value](char* arg) { *value = arg; });
    }
    va_end(args);
}

uint32_t String_SetBits(uint32_t value, uint32_t mask, int32_t set) { return set ? (value | mask) : (value & ~mask); }
