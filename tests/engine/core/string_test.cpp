/*
 * Checks the string helpers: hashing, small parsers, an in-place tokenizer and readers for command
 * line options. Most tests walk a table of inputs and expected results and name the failing input.
 * The tokenizer writes into the text it splits, so the tests give it writable copies that outlive
 * the word pointers. The option tests build on it: a line is split into words, and a reader that
 * consumes an option sets its slots to null, which later readers then skip.
 */
#include "engine/core/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- name hash
//
// Expected values are the sum c_i * i * 0x600937^i (mod 2^32) worked out by
// hand; 0x600937 = 6293815.
//   "a"    : 97 * 6293815                  = 610500055 = 0x24637DD7
//   "\xE9" : -23 * 6293815 = -144757745    -> 2^32 - 144757745 = 0xF75F2C0F
// Longer texts need 0x600937^2 = 0xE994E9D1 (mod 2^32) and ^3 = 0x199694E7.

struct HashCase {
    // White space is dropped before positions are counted, so it does not shift later letters.
    // Folding turns small letters into capitals before they are weighted.
    const char* text;
    int32_t skipWhite;
    int32_t upper;
    uint32_t expected;
};

TEST(StringHash, MatchesTheFormula)
{
    const HashCase cases[] = {
        {"", 0, 0, 0u},
        {"", 1, 1, 0u},
        {"a", 0, 0, 0x24637DD7u},
        {"abc", 0, 0, 0xAA1941DAu},
        {"abc", 0, 1, 0xA065D01Au}, // folded: the value of ABC
        {"ABC", 0, 0, 0xA065D01Au},
        {"ABC", 0, 1, 0xA065D01Au}, // folding leaves capitals alone
        {"a b", 1, 0, 0xFA6681DBu}, // skipped blank does not count: "ab"
        {"ab", 0, 0, 0xFA6681DBu},
        {" \t a b\r\n", 1, 0, 0xFA6681DBu},
        {"\xE9", 0, 0, 0xF75F2C0Fu}, // signed byte -23
        {"\xE9", 0, 1, 0xF75F2C0Fu}, // bytes above 127 are never folded
        {"x\xE9y", 0, 0, 0x7CC771C7u},
    };
    // Traced for "ab": 97 * 0x600937 = 0x24637DD7, and 98 * 2 * 0xE994E9D1 = 0xD6030404 mod 2^32.
    // Their sum is 0xFA6681DB. The position is a factor as well as the exponent, so the order of
    // the letters matters.
    for (const HashCase& c : cases)
        EXPECT_EQ(String_Hash(c.text, c.skipWhite, c.upper), c.expected)
            << "text \"" << c.text << "\" skip " << c.skipWhite << " upper " << c.upper;
}

TEST(StringHash, WhiteSpaceCountsUnlessSkipped)
{
    // Without skipping, the blank takes position 2 and moves b to 3.
    EXPECT_NE(String_Hash("a b", 0, 0), String_Hash("ab", 0, 0));
    // Folding while hashing must equal hashing the capitals directly; the backslash and the dot
    // are not changed by it.
    EXPECT_EQ(String_Hash("Configs\\Vehicles.cfg", 0, 1), String_Hash("CONFIGS\\VEHICLES.CFG", 0, 0));
    // A null text is treated as empty.
    EXPECT_EQ(String_Hash(nullptr, 1, 1), 0u);
}

// Adding one to each byte makes zero bytes count, so buffers that differ only in trailing zeros do
// not hash alike by construction. It also means the result for "abc" differs from that of
// String_Hash.
TEST(StringHash, ByteFormCountsEveryByteAsBytePlusOne)
{
    // "abc" as bytes 98, 99, 100.
    EXPECT_EQ(String_HashBuffer("abc", 3), 0xCA66DD68u);
    EXPECT_EQ(String_HashBuffer("abc", 0), 0u);
    // A zero byte still adds 1 * 1 * 0x600937; 0xFF adds 256 (unsigned).
    const unsigned char zero[] = {0x00};
    EXPECT_EQ(String_HashBuffer(zero, 1), 0x00600937u);
    const unsigned char bytes[] = {0x00, 0xFF};
    // 1 * 1 * 0x600937 + 256 * 2 * 0xE994E9D1, low 32 bits
    EXPECT_EQ(String_HashBuffer(bytes, 2), 0x2A33AB37u);
}

// ----------------------------------------------------------- small helpers

TEST(StringParseBool, AcceptsOnlyTheTrueWords)
{
    // The whole word has to match, so TRUEX is false. The digit 1 counts as true here, although
    // the option reader for flags does not take it as a value.
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"TRUE", 1}, {"true", 1}, {"Yes", 1}, {"on", 1}, {"1", 1},     {"FALSE", 0}, {"no", 0},
        {"Off", 0},  {"0", 0},    {"", 0},    {"2", 0},  {"TRUEX", 0}, {nullptr, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(String_ParseBool(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(StringFindSubstring, MatchesWithoutRegardToCase)
{
    // A match is returned as a pointer into the searched text. "Streams\\" takes 8 characters and
    // "VideoPC." another 8, hence the offsets 8 and 16.
    const char* text = "Streams\\VideoPC.dat";
    EXPECT_EQ(String_FindSubstring(text, "videopc"), text + 8);
    EXPECT_EQ(String_FindSubstring(text, "STREAMS"), text);
    EXPECT_EQ(String_FindSubstring(text, "DAT"), text + 16);
    EXPECT_EQ(String_FindSubstring(text, "data"), nullptr); // text ends first
    EXPECT_EQ(String_FindSubstring("", "a"), nullptr);
    // An empty pattern matches at the first character, but an empty text has none, so this gives
    // null while the search in "x" below succeeds.
    EXPECT_EQ(String_FindSubstring("", ""), nullptr);
    const char* x = "x";
    EXPECT_EQ(String_FindSubstring(x, ""), x);
}

TEST(StringParseHex, StopsAtNonDigitsAndBeforeOverflow)
{
    // Another digit is read only while the value is at most 0x0FFFFFFF, since a further shift by
    // four bits would lose the top digit. Seven Fs give exactly that limit, so the eighth is still
    // read. The length of the text does not matter: eleven digits with leading zeros are all read.
    const struct {
        const char* text;
        uint32_t value;
        size_t stop;
    } cases[] = {
        {"", 0, 0},
        {"zz", 0, 0},
        {"1f", 0x1F, 2},
        {"aBcD)", 0xABCD, 4},
        {"FFFFFFFF", 0xFFFFFFFFu, 8},
        {"123456789", 0x12345678, 8},  // 0x12345678 > 0x0FFFFFFF: the 9 is not read
        {"0FFFFFFFF", 0xFFFFFFFFu, 9}, // leading zero keeps the value small
        {"00000000012", 0x12, 11},
    };
    for (const auto& c : cases) {
        // The end pointer is set even when nothing is read; it then equals the start of the text,
        // which tells "no digits" from a value of 0.
        const char* end = nullptr;
        EXPECT_EQ(String_ParseHex(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.stop) << c.text;
    }
}

TEST(StringSetBits, SetsOrClearsTheMask)
{
    EXPECT_EQ(String_SetBits(0x10, 0x06, 1), 0x16u);
    EXPECT_EQ(String_SetBits(0x16, 0x06, 0), 0x10u);
    // The last argument is only a switch: any nonzero value sets the mask, and its own bits do not
    // enter the result.
    EXPECT_EQ(String_SetBits(0x16, 0x06, 7), 0x16u);
}

// ----------------------------------------------------------------- tokenizer

struct TokenCase {
    // A null separator splits at runs of white space, while a given one is matched as a whole
    // string, so "::" does not split "X:Y". The maximum limits the words stored, not the count
    // returned. A separator at the end yields a last, empty word.
    const char* text;
    const char* separator;
    int32_t quotes;
    int32_t max;
    int32_t expectedCount;
    std::vector<std::string> expectedWords; // the stored ones
};

TEST(StringTokenize, SplitsInPlace)
{
    const TokenCase cases[] = {
        {"", nullptr, 0, 10, 0, {}},
        {"a  b", nullptr, 0, 10, 2, {"a", "b"}},
        {"a b ", nullptr, 0, 10, 3, {"a", "b", ""}},
        {"a\t\r\n b", nullptr, 0, 10, 2, {"a", "b"}},
        {"\"x y\" z", nullptr, 1, 10, 2, {"x y", "z"}},
        {"\"x y\" z", nullptr, 0, 10, 3, {"\"x", "y\"", "z"}},
        {"ab\"c d\" e", nullptr, 1, 10, 2, {"ab\"c d", "e"}}, // quote inside a word stays
        {"X::Y::Z", "::", 0, 10, 3, {"X", "Y", "Z"}},
        {"X:Y", "::", 0, 10, 1, {"X:Y"}},
        {"a|b|", "|", 0, 10, 3, {"a", "b", ""}},
        {"1 2 3 4 5", nullptr, 0, 3, 5, {"1", "2", "3"}}, // counted beyond max
        {"\"a\" \"b\" \"c\"", nullptr, 1, 2, 3, {"a", "b"}},
    };
    for (const TokenCase& c : cases) {
        // The tokenizer ends words by writing into the text, so a literal cannot be passed. The
        // copy includes the terminator and must stay alive while the words, which point into it,
        // are read.
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        // All slots start as null so that a write past the maximum can be detected afterwards.
        char* words[10] = {};
        const int32_t count = String_Tokenize(text.data(), words, c.max, c.separator, c.quotes);
        EXPECT_EQ(count, c.expectedCount) << "text [" << c.text << "]";
        for (size_t i = 0; i < c.expectedWords.size(); ++i) {
            ASSERT_NE(words[i], nullptr) << "text [" << c.text << "] word " << i;
            EXPECT_EQ(std::string(words[i]), c.expectedWords[i]) << "text [" << c.text << "] word " << i;
        }
        for (size_t i = c.expectedWords.size(); i < 10; ++i)
            EXPECT_EQ(words[i], nullptr) << "text [" << c.text << "] stored past max at " << i;
    }
}

TEST(StringTokenize, CountsWithoutAnArray)
{
    char text[] = "one two three";
    // With no array and a maximum of 0 the words are only counted. The text must still be
    // writable.
    EXPECT_EQ(String_Tokenize(text, nullptr, 0, nullptr, 0), 3);
    char text2[] = "p \"q r\"";
    EXPECT_EQ(String_TokenizeWhitespace(text2, nullptr, 0, 1), 2);
}

// ---------------------------------------------------------- option readers

// Splits a command line the way the entry point does and keeps the copy.
struct CommandLine {
    // The member initializers run before this body, so the words start as null and are then
    // filled. They point into this object's own text; a copied CommandLine would still refer to
    // the original's buffer.
    explicit CommandLine(const char* line) : text(line, line + std::strlen(line) + 1)
    {
        count = String_TokenizeWhitespace(text.data(), words, 10, 1);
        // The tokenizer also counts words it could not store. The readers and the loops in the
        // tests index words up to count, so it must not exceed the ten slots.
        if (count > 10) count = 10;
    }
    std::vector<char> text;
    char* words[10] = {};
    int32_t count = 0;
};

struct BoolCase {
    const char* line;
    // The starting value of the variable; an unusual one such as 7 shows that the reader left it
    // alone.
    int32_t preset;
    int32_t expected;
    int32_t consume;
    std::vector<int> remaining; // indices of words still present afterwards
};

TEST(StringOptions, BoolFlags)
{
    const BoolCase cases[] = {
        {"-quiet", 0, 1, 1, {}},
        {"-QUIET", 0, 1, 1, {}},
        {"-quiet TRUE", 0, 1, 1, {}},
        {"-quiet yes", 0, 1, 1, {}},
        {"-quiet On", 0, 1, 1, {}},
        {"-quiet FALSE", 1, 0, 1, {}},
        {"-quiet no", 1, 0, 1, {}},
        {"-quiet OFF", 1, 0, 1, {}},
        {"-quiet -fullscreen", 0, 1, 1, {1}}, // the next option is left to be read
        {"-quiet maybe", 7, 7, 1, {}},        // unknown word: unchanged, both consumed
        {"-quiet 1", 5, 5, 1, {}},            // only the words, not digits
        {"-quiet no", 1, 0, 0, {0, 1}},       // without consumption nothing is removed
        {"x -quiet", 0, 1, 1, {0}},
        {"quiet", 0, 0, 1, {0}}, // no minus sign: not an option
        {"-quietly", 0, 0, 1, {0}},
        {"", 5, 5, 1, {}},
    };
    for (const BoolCase& c : cases) {
        CommandLine cl(c.line);
        int32_t value = c.preset;
        // The names and variables are passed as pairs in a variable argument list, and the closing
        // nullptr is what ends it.
        String_GetBoolOptions(cl.count, cl.words, c.consume, "quiet", &value, nullptr);
        EXPECT_EQ(value, c.expected) << c.line;
        std::vector<int> remaining;
        // Consuming sets a slot to null but neither moves the others nor lowers the count, so the
        // original indices remain valid.
        for (int i = 0; i < cl.count; ++i)
            if (cl.words[i] != nullptr) remaining.push_back(i);
        EXPECT_EQ(remaining, c.remaining) << c.line;
    }
}

TEST(StringOptions, BoolOptionsReadEveryPair)
{
    // The word after -quiet starts with a minus sign, so it is read as the next option and quiet
    // becomes 1 on its own. The word off then belongs to -fullscreen. A name that does not occur
    // leaves its variable as it was.
    CommandLine cl("-quiet -fullscreen off -PAL");
    int32_t quiet = 0, fullscreen = 1, pal = 0, absent = 9;
    String_GetBoolOptions(cl.count, cl.words, 1, "quiet", &quiet, "fullscreen", &fullscreen, "pal", &pal, "absent",
                          &absent, nullptr);
    EXPECT_EQ(quiet, 1);
    EXPECT_EQ(fullscreen, 0);
    EXPECT_EQ(pal, 1);
    EXPECT_EQ(absent, 9);
    for (int i = 0; i < cl.count; ++i) EXPECT_EQ(cl.words[i], nullptr) << i;
}

TEST(StringOptions, ConsumedWordsAreInvisibleToLaterReaders)
{
    CommandLine cl("-PAL -Width 800");
    int32_t pal = 0;
    String_GetBoolOptions(cl.count, cl.words, 1, "PAL", &pal, nullptr);
    EXPECT_EQ(pal, 1);
    int32_t palAgain = 0;
    String_GetBoolOptions(cl.count, cl.words, 1, "PAL", &palAgain, nullptr);
    EXPECT_EQ(palAgain, 0);
    int32_t width = 640;
    // The first slot is null by now but still counted, so the reader has to step over it to reach
    // -Width.
    String_GetIntOption(cl.count, cl.words, 0, "width", &width, nullptr);
    EXPECT_EQ(width, 800);
}

TEST(StringOptions, IntOptions)
{
    const struct {
        const char* line;
        int32_t expected;
    } cases[] = {
        {"-Width 800", 800},
        {"-WIDTH 800", 800},       // names match in any case
        {"-width 1024x768", 1024}, // leading integer only
        {"-width abc", 0},         // no number reads as 0
        {"-width -5", -5},
        {"-width 99999999999", 2147483647}, // saturated, not overflowed
        {"-width -99999999999", -2147483647 - 1},
        {"-width", 321}, // no value: unchanged
        {"-height 600", 321},
    };
    for (const auto& c : cases) {
        CommandLine cl(c.line);
        // The preset 321 separates "left unchanged" from "read as 0": a missing value keeps it,
        // while text without a number replaces it with 0.
        int32_t width = 321;
        String_GetIntOption(cl.count, cl.words, 0, "Width", &width, nullptr);
        EXPECT_EQ(width, c.expected) << c.line;
    }

    CommandLine cl("-Width 800 -Height 600");
    int32_t width = 640, height = 480;
    String_GetIntOption(cl.count, cl.words, 1, "Width", &width, "Height", &height, nullptr);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    for (int i = 0; i < cl.count; ++i) EXPECT_EQ(cl.words[i], nullptr) << i;
}

TEST(StringOptions, StringOptions)
{
    // The line is split with quotes honoured, so the quoted value is one word without its quote
    // marks. Slots 0 and 1 hold the option and its value, and slot 2 must survive the consumption.
    CommandLine cl("-Language \"Deutsch Neu\" -SoundDevice 2");
    char* language = nullptr;
    String_GetStringOption(cl.count, cl.words, 1, "language", &language, nullptr);
    ASSERT_NE(language, nullptr);
    EXPECT_STREQ(language, "Deutsch Neu");
    EXPECT_EQ(cl.words[0], nullptr);
    EXPECT_EQ(cl.words[1], nullptr);
    EXPECT_STREQ(cl.words[2], "-SoundDevice");

    CommandLine last("-Language");
    char preset[] = "keep";
    char* value = preset;
    String_GetStringOption(last.count, last.words, 1, "Language", &value, nullptr);
    // An option in last place has no value to take. The variable keeps its pointer, and the option
    // word is not consumed even though consumption was asked for.
    EXPECT_EQ(value, preset);
    EXPECT_NE(last.words[0], nullptr);
}

} // namespace
