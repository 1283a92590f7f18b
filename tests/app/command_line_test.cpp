/*
 * Checks that BuildCommandLine leaves out the program's name and quotes words so that
 * String_TokenizeWhitespace gets the same words back.
 */
#include "app/command_line.h"
#include "engine/core/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommandLine, RebuiltLineSplitsBackIntoTheSameWords)
{
    // A plain split at whitespace would break the words holding a space or tab and lose the empty
    // one.
    const std::vector<std::vector<const char*>> cases = {
        {}, {"-quiet"}, {"-Width", "800", "-Height", "600"}, {"-Language", "Deutsch Neu"}, {"a\tb", "", "c"},
    };
    for (const auto& words : cases) {
        std::vector<const char*> argv{"vost"};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string line = BuildCommandLine(static_cast<int>(argv.size()), argv.data());
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        char* split[10] = {};
        const int32_t n = String_TokenizeWhitespace(text.data(), split, 10, 1);
        // A wrong count ends the test here, before the loop reads entries of split that may still
        // be null.
        ASSERT_EQ(n, static_cast<int32_t>(words.size())) << line;
        for (size_t i = 0; i < words.size(); ++i) EXPECT_STREQ(split[i], words[i]) << line;
    }
}

TEST(CommandLine, Text)
{
    const char* argv[] = {"vost", "-PAL", "two words", "x"};
    EXPECT_EQ(BuildCommandLine(4, argv), "-PAL \"two words\" x");
    // A count of 1 covers just "vost", so no words are left.
    EXPECT_EQ(BuildCommandLine(1, argv), "");
}

} // namespace
