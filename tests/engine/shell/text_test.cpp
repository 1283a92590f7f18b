#include "engine/shell/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/file.h"
#include "engine/shell/save.h"
#include "engine/core/string.h"
#include "engine/core/wad.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/wadpack/wad_writer.h"

namespace {

// Text tables served from an archive built for each test.
class TextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Text_Open();
    }
    void TearDown() override
    {
        Text_Close();
        Wad_Shutdown();
        File_Shutdown();
    }
    void Mount(const WadBuilder& b)
    {
        const auto path = scratch_.Root() / "text.wad";
        datatest::WriteBytes(path, b.Build());
        ASSERT_EQ(Wad_Mount(path.string().c_str(), 1), 1);
    }
    static std::string Get(const char* id, uint32_t index = 0)
    {
        char buffer[TEXT_MAX_LENGTH + 1];
        return Text_Get(id, index, buffer);
    }

    datatest::ScratchFolder scratch_;
};

TEST_F(TextTest, TableLinesStoreTextsVariablesAndDuplicates)
{
    WadBuilder b;
    b.AddFile("DATA\\Text\\english_PC.txt",
              "LS_TITLE=Kart Racing\n"
              "LS_LAP=Lap\n"
              "LS_LAP=Round\n" // the same id again: a second text
              "<NAME>=Ann\n"   // a variable
              "LS_HELLO=Hello <NAME>, <NAME>!\n"
              "<NAME>=Bob\n"               // redefined: applies to later lines
              "LS_BYE=Bye <NAME> <name>\n" // names are case-sensitive
              "no equals sign here\n"
              "=text without an id\n"
              "LS_EMPTY=\n"
              "   =blank id\n"
              "LS_EQ=a=b\n", // split at the first '=' only
              false);
    b.AddFile("DATA\\Text\\english.txt", "LS_LAP=Leg\nLS_LAST=end", false);
    Mount(b);
    EXPECT_EQ(Text_LoadLanguage("Text"), 0);

    struct Case {
        const char* id;
        uint32_t index;
        std::string expected;
    };
    const Case cases[] = {
        {"LS_TITLE", 0, "Kart Racing"},
        {"ls_title", 0, "Kart Racing"},  // ids ignore case ...
        {"LS_ TITLE", 0, "Kart Racing"}, // ... and white space
        {"LS_LAP", 0, "Lap"},
        {"LS_LAP", 1, "Round"},
        {"LS_LAP", 2, "Leg"}, // the second file adds to the first
        {"LS_LAP", 3, ""},
        {"LS_HELLO", 0, "Hello Ann, Ann!"},
        {"LS_BYE", 0, "Bye Bob <name>"},
        {"LS_EMPTY", 0, ""},
        {"LS_EQ", 0, "a=b"},
        {"LS_LAST", 0, "end"}, // last line without a line feed
        {"LS_MISSING", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Get(c.id, c.index), c.expected) << c.id << " #" << c.index;

    EXPECT_EQ(Text_CountByHash(Text_HashId("LS_LAP")), 3u);
    EXPECT_EQ(Text_CountByHash(Text_HashId("no equals sign here")), 0u);
    EXPECT_EQ(Text_CountByHash(Text_HashId("")), 0u);
    EXPECT_EQ(Text_Exists("LS_LAP", 1), 1);
    EXPECT_EQ(Text_Exists("LS_EMPTY", 0), 0);
    EXPECT_EQ(Text_Exists(nullptr, 0), 0);
    char buffer[8];
    EXPECT_EQ(Text_Get(nullptr, 0, buffer), nullptr);
    EXPECT_EQ(Text_Get("LS_TITLE", 0, nullptr), nullptr);

    ASSERT_NE(Text_FindVariable("<NAME>"), nullptr);
    EXPECT_STREQ(Text_FindVariable("<NAME>")->value, "Bob");
    EXPECT_EQ(Text_FindVariable("<name>"), nullptr);
}

// Texts are found by id and index however many there are and whenever
// their tables came: a look-up made before a second table was read still
// finds that table's texts afterwards, the duplicates of an id keep their
// order across the tables, and ids that are not there are not found.
TEST_F(TextTest, LookUpsFindEveryTextOfEveryTableReadSoFar)
{
    std::string first, second;
    for (int i = 0; i < 300; ++i) first += "LS_ITEM" + std::to_string(i) + "=first " + std::to_string(i) + "\n";
    for (int i = 0; i < 300; i += 3) second += "LS_ITEM" + std::to_string(i) + "=second " + std::to_string(i) + "\n";
    second += "LS_NEW=new\n";
    WadBuilder b;
    b.AddFile("DATA\\Text\\first.txt", first, false);
    b.AddFile("DATA\\Text\\second.txt", second, false);
    Mount(b);
    Text_LoadFile("Text\\first.txt");
    EXPECT_EQ(Get("LS_ITEM299"), "first 299");
    EXPECT_EQ(Get("LS_NEW"), "");
    Text_LoadFile("Text\\second.txt");
    for (int i = 0; i < 300; ++i) {
        const std::string id = "LS_ITEM" + std::to_string(i);
        EXPECT_EQ(Get(id.c_str(), 0), "first " + std::to_string(i)) << id;
        EXPECT_EQ(Get(id.c_str(), 1), i % 3 == 0 ? "second " + std::to_string(i) : "") << id;
        EXPECT_EQ(Text_Exists(id.c_str(), 2), 0) << id;
    }
    EXPECT_EQ(Get("LS_NEW"), "new");
    EXPECT_EQ(Text_CountByHash(Text_HashId("LS_ITEM3")), 2u);
    EXPECT_EQ(Get("LS_ITEM300"), "");
}

// A damaged table keeps what it can and says what it refused: lines that
// are no "id=text", bytes no text holds, a file cut inside a line, a file
// with no texts at all.  A whole table says nothing.
TEST_F(TextTest, DamagedTablesSayWhatTheyRefused)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string message; // "" = none
        const char* id;      // a text that must still be there (null: none)
    };
    const std::string nul("LS_A=ok\nLS_B=x\0y\nLS_C=fine\n", 24);
    const std::vector<Case> cases = {
        {"whole", "LS_A=ok\n\nLS_B=two\r\n", "", "LS_B"},
        {"a NUL inside a line", nul,
         "Text_LoadFile: T\\english.txt is damaged: 1 line refused, the first (line 2) because it holds a NUL byte; "
         "their texts are missing\n",
         "LS_C"},
        {"zeroed", std::string(40, '\0'),
         "Text_LoadFile: T\\english.txt is damaged: 1 line refused, the first (line 1) because it holds a NUL byte; "
         "their texts are missing\n",
         nullptr},
        {"control characters", "LS_A=ok\nLS_\x01\x02=x\n",
         "Text_LoadFile: T\\english.txt is damaged: 1 line refused, the first (line 2) because it holds control "
         "characters; their texts are missing\n",
         "LS_A"},
        {"lines without '='", "LS_A=ok\ngarbage\nmore garbage\n",
         "Text_LoadFile: T\\english.txt is damaged: 2 lines refused, the first (line 2) because it has no '='; their "
         "texts are missing\n",
         "LS_A"},
        {"cut inside a line", "LS_A=ok\nLS_B=hal",
         "Text_LoadFile: T\\english.txt is cut inside its line 2; the texts after it are missing\n", "LS_A"},
        {"emptied", "", "Text_LoadFile: T\\english.txt holds no texts; the labels it should hold are missing\n",
         nullptr},
    };
    for (const Case& c : cases) {
        Text_Close();
        Text_Open();
        WadBuilder b;
        b.AddFile("DATA\\T\\english.txt", c.bytes, false);
        Wad_Shutdown();
        Wad_Init();
        Mount(b);
        ::testing::internal::CaptureStderr();
        Text_LoadFile("T\\english.txt");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.what;
        if (c.id) {
            EXPECT_EQ(Text_Exists(c.id, 0), 1) << c.what;
        }
    }
}

TEST_F(TextTest, OverLongLinesAreCutAndTheirTailIsNotALine)
{
    // The tail of an over-long line holds "LS_TAIL=..." : it must not be
    // taken for a line of its own.
    const std::string longText(TEXT_MAX_LENGTH + 200, 'x');
    WadBuilder b;
    b.AddFile("DATA\\T\\english_PC.txt",
              "LS_LONG=" + longText.substr(0, TEXT_MAX_LENGTH) + "LS_TAIL=wrong\nLS_NEXT=fine\n", false);
    Mount(b);
    Text_LoadLanguage("T");
    const std::string got = Get("LS_LONG");
    EXPECT_EQ(got.size(), size_t{TEXT_MAX_LENGTH} - 8); // the line holds 1023 characters, id included
    EXPECT_EQ(got, longText.substr(0, TEXT_MAX_LENGTH - 8));
    EXPECT_EQ(Text_Exists("LS_TAIL", 0), 0);
    EXPECT_EQ(Get("LS_NEXT"), "fine");
}

TEST_F(TextTest, VariableExpansionStaysInsideTheBuffer)
{
    Text_SetVariable("<X>", std::string(600, 'v').c_str());
    char out[TEXT_MAX_LENGTH + 1];
    Text_ApplyVariables(out, "<X><X><X>");
    EXPECT_EQ(std::string(out), std::string(TEXT_MAX_LENGTH, 'v'));
    // The search resumes after an inserted value: a value holding the name
    // is not expanded again.
    Text_SetVariable("<Y>", "<Y><Y>");
    Text_ApplyVariables(out, "a<Y>b");
    EXPECT_STREQ(out, "a<Y><Y>b");
    Text_SetVariable("", "ignored");
    Text_ApplyVariables(out, "plain");
    EXPECT_STREQ(out, "plain");
}

TEST_F(TextTest, LanguageFileChoosesTheTables)
{
    struct Case {
        const char* languageFile; // null: no language.txt
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "english"},   {"German\n", "german"},   {"fReNcH\r\nignored\n", "french"},
        {"ITALIAN", "italian"}, {"klingon\n", "english"}, // names no language: the option's (none) applies
    };
    for (const Case& c : cases) {
        WadBuilder b;
        for (const char* lang : {"english", "german", "french", "italian"})
            b.AddFile(std::string("DATA\\Lang\\") + lang + ".txt", std::string("LS_WHICH=") + lang + "\n", false);
        if (c.languageFile) b.AddFile("DATA\\Lang\\language.txt", c.languageFile, false);
        Text_Close();
        Wad_Shutdown();
        Wad_Init();
        Text_Open();
        Mount(b);
        Text_LoadLanguage("Lang");
        EXPECT_EQ(Get("LS_WHICH"), c.expected) << (c.languageFile ? c.languageFile : "(no file)");
    }
}

TEST_F(TextTest, LooseTablesLoseTheirCarriageReturnsAndNameTheSaveCards)
{
    // Read from the data folder in text mode: "\r\n" ends a line like "\n".
    datatest::WriteText(scratch_.Root() / "DATA" / "Lang" / "english.txt",
                        "LS_CardNamePC=Memory Card\r\nLS_OTHER=x\r\n");
    Text_LoadLanguage("Lang");
    EXPECT_EQ(Get("LS_CardNamePC"), "Memory Card");
    char name[7];
    EXPECT_EQ(Save_GetDeviceName(3, name, sizeof name), 1);
    EXPECT_STREQ(name, "Memory"); // cut to the buffer
}

} // namespace
