#include "engine/core/wad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/file.h"
#include "engine/core/string.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/hostile/hostile_damage.h"
#include "tools/wadpack/wad_writer.h"

namespace {

using datatest::GetU32;
using datatest::PutU32;

// The file layer and the archive layer as the engine opens them, torn down
// again so each test starts from the plain file functions.
class WadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        datatest::InstallPlatformFileFunctions();
        File_Init();
        plainOpen_ = GrFileSystemGetInterface()->open; // the file layer's, before any archive
        Wad_Init();
    }
    void TearDown() override
    {
        Wad_Shutdown();
        File_Shutdown();
    }
    std::string Archive(const char* name, const WadBuilder& b)
    {
        const auto path = scratch_.Root() / name;
        datatest::WriteBytes(path, b.Build());
        return path.string();
    }
    std::string Archive(const char* name, const std::vector<uint8_t>& bytes)
    {
        const auto path = scratch_.Root() / name;
        datatest::WriteBytes(path, bytes);
        return path.string();
    }
    // Reads a whole entry through the file layer, or "<none>" when it does not open.
    static std::string Slurp(const char* name, const char* mode)
    {
        void* f = File_Open(name, mode);
        if (!f) return "<none>";
        std::string text;
        char buffer[64];
        size_t n;
        while ((n = File_Read(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        File_Close(f);
        return text;
    }

    datatest::ScratchFolder scratch_;
    void* (*plainOpen_)(const char*, const char*) = nullptr;
};

WadBuilder BaseArchive()
{
    WadBuilder b;
    b.AddFile("DATA\\Configs\\Game.cfb", std::vector<uint8_t>{1, 2, 3, 4}, true);
    b.AddFile("DATA\\Text\\english.txt", "LS_A=Hello\n", false);
    b.AddFile("DATA\\Mixed\\Same.dat", "text form\n", false);
    b.AddFile("DATA\\Mixed\\Same.dat", std::vector<uint8_t>{0xB1, 0x00, 0xB2}, true);
    b.AddFile("DATA\\Over\\Shared.txt", "from base", false);
    b.AddFile("DATA\\Deep\\A\\B\\C\\leaf.bin", std::vector<uint8_t>{9}, true);
    b.AddDirectory("DATA\\Empty");
    return b;
}

TEST_F(WadTest, LookupsFollowTheOpenModeAndTheLastMountedArchive)
{
    WadBuilder patch;
    patch.AddFile("DATA\\Over\\Shared.txt", "from patch", false);
    ASSERT_EQ(Wad_Mount(Archive("base.wad", BaseArchive()).c_str(), 1), 1);
    ASSERT_EQ(Wad_Mount(Archive("patch.wad", patch).c_str(), 1), 1);
    EXPECT_EQ(Wad_IsMounted(), 1);

    struct Case {
        const char* name;
        const char* mode;
        std::string expected;
    };
    const Case cases[] = {
        {"Configs\\Game.cfb", "rb", std::string("\x01\x02\x03\x04", 4)},
        {"Configs\\Game.cfb", "r", "<none>"}, // stored binary: text open misses it
        {"Text\\english.txt", "r", "LS_A=Hello\n"},
        {"Text\\english.txt", "rb", "<none>"},   // stored text: binary open misses it
        {"Mixed\\Same.dat", "r", "text form\n"}, // one name, two entries
        {"Mixed\\Same.dat", "rb", std::string("\xB1\x00\xB2", 3)},
        {"Over\\Shared.txt", "r", "from patch"},                         // mounted last, searched first
        {"cONFIGS\\game.CFB", "rb", std::string("\x01\x02\x03\x04", 4)}, // any case
        {"Deep\\A\\B\\C\\leaf.bin", "rb", std::string("\x09", 1)},
        {"Configs", "rb", "<none>"}, // a directory does not open
        {"Empty", "r", "<none>"},
        {"Configs\\Missing.cfb", "rb", "<none>"},
        {"Configs\\Game.cfb", "wb", "<none>"},    // archives are read-only
        {"Configs\\Game.cfb\\x", "rb", "<none>"}, // a file has no children
    };
    for (const Case& c : cases) EXPECT_EQ(Slurp(c.name, c.mode), c.expected) << c.name << " mode " << c.mode;

    EXPECT_EQ(File_Exists("Configs\\Game.cfb"), 1);
    EXPECT_EQ(File_Exists("Text\\english.txt"), 1);
    EXPECT_EQ(File_Exists("Over\\Nothing.txt"), 0);
    EXPECT_EQ(GrFileSystemGetInterface()->exists("DATA\\Text\\english.txt"), 1);
    EXPECT_EQ(GrFileSystemGetInterface()->exists("DATA\\Configs"), 0);
}

TEST_F(WadTest, OnceMountedLooseFilesNoLongerOpen)
{
    datatest::WriteText(scratch_.Root() / "DATA" / "loose.txt", "on disk");
    EXPECT_EQ(Slurp("loose.txt", "r"), "on disk");
    ASSERT_EQ(Wad_Mount(Archive("base.wad", BaseArchive()).c_str(), 1), 1);
    EXPECT_EQ(Slurp("loose.txt", "r"), "<none>");
    EXPECT_EQ(File_Exists("loose.txt"), 0);
}

TEST_F(WadTest, ReadsReturnWholeItemsAndStopAtTheEntryEnd)
{
    WadBuilder b;
    b.AddFile("DATA\\ten.bin", std::string("0123456789"), true);
    b.AddFile("DATA\\next.bin", std::string("ABCDEF"), true); // data right behind: must not leak in
    ASSERT_EQ(Wad_Mount(Archive("a.wad", b).c_str(), 1), 1);
    void* f = File_Open("ten.bin", "rb");
    ASSERT_NE(f, nullptr);

    char buf[16] = {};
    EXPECT_EQ(File_Read(buf, 4, 3, f), 2u); // 10 bytes hold two items of 4
    EXPECT_EQ(std::string(buf, 8), "01234567");
    EXPECT_EQ(File_Tell(f), 8);
    EXPECT_EQ(File_Read(buf, 4, 1, f), 0u); // two bytes left: no whole item
    EXPECT_EQ(GrFileSystemGetInterface()->eof(f), 0);
    EXPECT_EQ(File_Read(buf, 1, 16, f), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_NE(GrFileSystemGetInterface()->eof(f), 0);

    EXPECT_EQ(File_Seek(f, -3, 2), 0); // from the end
    EXPECT_EQ(File_Read(buf, 1, 16, f), 3u);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(File_Seek(f, 100, 0), 0); // past the end: allowed, reads nothing
    EXPECT_EQ(File_Read(buf, 1, 4, f), 0u);
    EXPECT_EQ(File_Gets(buf, sizeof buf, f), nullptr);
    EXPECT_NE(File_Seek(f, -1, 0), 0); // before the start: refused, position kept
    EXPECT_EQ(File_Tell(f), 100);
    EXPECT_EQ(File_Seek(f, 2, 0), 0);
    EXPECT_EQ(File_Seek(f, 3, 1), 0);
    EXPECT_EQ(File_Read(buf, 0, 4, f), 0u); // zero-sized items read nothing
    EXPECT_EQ(File_Read(buf, 1, 2, f), 2u);
    EXPECT_EQ(std::string(buf, 2), "56");
    File_Close(f);

    // Interleaved handles on one archive keep their own positions.
    void* a = File_Open("ten.bin", "rb");
    void* c = File_Open("next.bin", "rb");
    char x[3] = {}, y[3] = {};
    EXPECT_EQ(File_Read(x, 1, 2, a), 2u);
    EXPECT_EQ(File_Read(y, 1, 2, c), 2u);
    EXPECT_EQ(File_Read(x, 1, 2, a), 2u);
    EXPECT_EQ(std::string(x, 2), "23");
    EXPECT_EQ(std::string(y, 2), "AB");
    File_Close(a);
    File_Close(c);
}

TEST_F(WadTest, LinesKeepTheirCarriageReturnsAndLineFeeds)
{
    WadBuilder b;
    b.AddFile("DATA\\lines.txt", std::string("ab\r\ncd"), false);
    ASSERT_EQ(Wad_Mount(Archive("a.wad", b).c_str(), 1), 1);

    struct Case {
        int max;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {64, {"ab\r\n", "cd"}},
        {3, {"ab", "\r\n", "cd"}}, // room for two characters a call
        {2, {"a", "b", "\r", "\n", "c", "d"}},
    };
    for (const Case& c : cases) {
        void* f = File_Open("lines.txt", "r");
        ASSERT_NE(f, nullptr);
        char buf[64];
        std::vector<std::string> got;
        while (File_Gets(buf, c.max, f)) got.push_back(buf);
        EXPECT_EQ(got, c.lines) << "max " << c.max;
        File_Close(f);
    }
    // File_GetLine drops the line feed only; the carriage return stays.
    void* f = File_Open("lines.txt", "r");
    char buf[64];
    ASSERT_NE(File_GetLine(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "ab\r");
    File_Close(f);
}

TEST_F(WadTest, AtMostTenArchivesMount)
{
    for (int i = 0; i < WAD_MAX_ARCHIVES; ++i) {
        WadBuilder b;
        b.AddFile("DATA\\which.txt", std::to_string(i), false);
        const std::string name = "a" + std::to_string(i) + ".wad";
        ASSERT_EQ(Wad_Mount(Archive(name.c_str(), b).c_str(), 1), 1) << i;
    }
    WadBuilder extra;
    extra.AddFile("DATA\\which.txt", std::string("extra"), false);
    EXPECT_EQ(Wad_Mount(Archive("extra.wad", extra).c_str(), 1), 0);
    EXPECT_EQ(Slurp("which.txt", "r"), "9");
}

// Every mutation below breaks one rule of the layout; none may mount, read
// out of bounds or change the file functions. The base archive's records:
// 0 root, 1 DATA, 2 a.txt, 3 b.bin (a.txt's sibling).
TEST_F(WadTest, CorruptArchivesAreRefusedAndChangeNothing)
{
    WadBuilder b;
    b.AddFile("DATA\\a.txt", "hello", false);
    b.AddFile("DATA\\b.bin", std::vector<uint8_t>{1, 2, 3}, true);
    const std::vector<uint8_t> good = b.Build();
    ASSERT_EQ(GetU32(good, 8), 4u);
    const auto rec = [](int i, int word) { return size_t{16} + 28u * i + 4u * word; };

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    const auto mutate = [&](const char* what, auto change) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        cases.push_back({what, bytes});
    };
    mutate("empty file", [](auto& v) { v.clear(); });
    mutate("shorter than the header", [](auto& v) { v.resize(10); });
    mutate("wrong magic", [](auto& v) { v[3] = 'X'; });
    mutate("no records", [](auto& v) { PutU32(v, 8, 0); });
    mutate("directory past the end", [](auto& v) { PutU32(v, 8, 0x08000000); });
    mutate("directory cut short", [&](auto& v) { v.resize(rec(3, 3)); });
    mutate("name block past the end", [](auto& v) { PutU32(v, 12, 0x7FFFFFF0); });
    mutate("data base past the end", [](auto& v) { PutU32(v, 4, static_cast<uint32_t>(v.size()) + 1); });
    mutate("data base zero", [](auto& v) { PutU32(v, 4, 0); });
    mutate("file data past the end", [&](auto& v) { PutU32(v, rec(3, 3), 0x1000); });
    mutate("file offset wraps", [&](auto& v) { PutU32(v, rec(3, 2), 0xFFFFFFFF); });
    mutate("child index out of range", [&](auto& v) { PutU32(v, rec(1, 5), 4); });
    mutate("sibling index out of range", [&](auto& v) { PutU32(v, rec(3, 6), 77); });
    mutate("child loop back to an ancestor", [&](auto& v) { PutU32(v, rec(2, 5), 1); });
    mutate("child pointing at itself", [&](auto& v) { PutU32(v, rec(1, 5), 1); });
    mutate("sibling loop", [&](auto& v) { PutU32(v, rec(3, 6), 2); });
    mutate("root reached again", [&](auto& v) { PutU32(v, rec(3, 6), 0); });

    for (const Case& c : cases) {
        EXPECT_EQ(Wad_Mount(Archive("bad.wad", c.bytes).c_str(), 1), 0) << c.what;
        EXPECT_EQ(Wad_IsMounted(), 0) << c.what;
        EXPECT_EQ(GrFileSystemGetInterface()->open, plainOpen_) << c.what;
    }
    EXPECT_EQ(Wad_Mount("no-such-archive.wad", 1), 0);

    // The untouched archive still mounts afterwards and serves its files.
    ASSERT_EQ(Wad_Mount(Archive("good.wad", good).c_str(), 1), 1);
    EXPECT_EQ(Slurp("a.txt", "r"), "hello");
    // A bad archive after a good one leaves the good one serving.
    EXPECT_EQ(Wad_Mount(Archive("bad.wad", cases.back().bytes).c_str(), 1), 0);
    EXPECT_EQ(Slurp("b.bin", "rb"), std::string("\x01\x02\x03", 3));
}

// Each damaged archive is refused with the reason it is refused for, named
// on stderr with the archive (the game's start-up box repeats it).
TEST_F(WadTest, DamagedArchivesSayWhyTheyAreRefused)
{
    WadBuilder b;
    b.AddFile("level.bin", std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, true);
    const std::vector<uint8_t> good = b.Build();
    ASSERT_EQ(GetU32(good, 8), 2u); // the root and the file
    for (const hostile::ArchiveDamage& d : hostile::ArchiveDamages()) {
        const std::string path = Archive("bad.wad", d.apply(good));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Wad_Mount(path.c_str(), 1), 0) << d.name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(Wad_GetRefusal(), nullptr) << d.name;
        EXPECT_EQ(std::string(Wad_GetRefusal()), d.reason) << d.name;
        EXPECT_EQ(err, "Wad_Mount: \"" + path + "\" is refused: " + d.reason + "\n") << d.name;
        EXPECT_EQ(Wad_IsMounted(), 0) << d.name;
    }
    // A missing archive is no refusal (the game goes on to the next one).
    EXPECT_EQ(Wad_Mount("no-such-archive.wad", 1), 0);
    EXPECT_EQ(Wad_GetRefusal(), nullptr);
    ASSERT_EQ(Wad_Mount(Archive("good.wad", good).c_str(), 1), 1);
    EXPECT_EQ(Wad_GetRefusal(), nullptr);
}

// A record's first word is never read, so archives from packers that store
// something other than a name offset there mount and serve their files.
TEST_F(WadTest, AnyFirstWordMounts)
{
    WadBuilder b;
    b.AddFile("DATA\\a.txt", "hello", false);
    b.AddFile("DATA\\b.bin", std::vector<uint8_t>{1, 2, 3}, true);
    std::vector<uint8_t> bytes = b.Build();
    const uint32_t count = GetU32(bytes, 8);
    const uint32_t nameSize = GetU32(bytes, 12);
    const uint32_t words[] = {nameSize, 0xFFFFFFF0u, 0u, 0xDEADBEEFu};
    for (uint32_t i = 0; i < count; ++i) PutU32(bytes, size_t{16} + 28u * i, words[i % 4]);
    ASSERT_EQ(Wad_Mount(Archive("other.wad", bytes).c_str(), 1), 1);
    EXPECT_EQ(Slurp("a.txt", "r"), "hello");
    EXPECT_EQ(Slurp("b.bin", "rb"), std::string("\x01\x02\x03", 3));
}

TEST_F(WadTest, FileLayerShutdownLeavesTheArchiveReadInPlace)
{
    ASSERT_EQ(Wad_Mount(Archive("base.wad", BaseArchive()).c_str(), 1), 1);
    File_Shutdown();
    // The archive's read and gets must survive: a plain-file read handed an
    // archive handle would read through a wrong pointer.
    EXPECT_EQ(Slurp("Text\\english.txt", "r"), "LS_A=Hello\n");
    void* f = File_Open("Text\\english.txt", "r");
    char line[32];
    ASSERT_NE(File_Gets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "LS_A=Hello\n");
    File_Close(f);
}

TEST(WadPackFolder, PacksNestedFoldersWithTextAndBinaryEntries)
{
    datatest::ScratchFolder scratch;
    datatest::WriteText(scratch.Root() / "src" / "Configs" / "Levels" / "L01.cfb", "binary!");
    datatest::WriteText(scratch.Root() / "src" / "Text" / "english.txt", "LS_X=1\n");
    WadBuilder b;
    ASSERT_EQ(Wad_PackFolder(b, (scratch.Root() / "src").string(), "DATA", {"txt"}), 2);
    datatest::WriteBytes(scratch.Root() / "packed.wad", b.Build());

    datatest::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    ASSERT_EQ(Wad_Mount((scratch.Root() / "packed.wad").string().c_str(), 1), 1);
    void* f = File_Open("configs\\levels\\l01.cfb", "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(File_Read(buf, 1, sizeof buf, f), 7u);
    EXPECT_STREQ(buf, "binary!");
    File_Close(f);
    EXPECT_EQ(File_Open("Text\\english.txt", "rb"), nullptr);
    f = File_Open("Text\\english.txt", "r");
    EXPECT_NE(f, nullptr);
    File_Close(f);
    Wad_Shutdown();
    File_Shutdown();
}

// Names a careless packer or a hostile folder holds: each is either packed
// so that the engine's reader finds it again by the very bytes of its path
// (and reads its own bytes back), or the whole folder is refused with the
// file named.  Latin-1 and UTF-8 names used to be packed and reported
// packed although the reader could not open some of them; the packer and
// the reader now share one lookup, so they agree on every byte.
TEST(WadPackFolder, EveryFileIsFoundAgainByItsNameOrRefusedByName)
{
    std::string everyHighByte;
    for (int b = 0x80; b <= 0xFF; ++b) everyHighByte += static_cast<char>(b);
    std::string longPath;
    for (int i = 0; i < 5; ++i) longPath += std::string(60, static_cast<char>('a' + i)) + "/";
    std::string deepPath;
    for (int i = 0; i < 20; ++i) deepPath += "d/";
    const struct {
        const char* what;
        std::vector<std::string> files; // relative paths, '/' between folders
        std::string asked;              // "" = each file by its own path
        bool packed;
        std::string refusal;            // part of the refusal: the file's name
    } cases[] = {
        {"ASCII", {"Configs/Game.cfg", "Configs/Levels/L01.cfg"}, "", true, ""},
        {"ASCII asked in another case", {"Configs/Game.cfg"}, "cONFIGS\\gAME.CFG", true, ""},
        {"Latin-1 bytes", {"Configs/caf\xE9.cfg", "Ni\xF1o/\xC9t\xE9.cfg"}, "", true, ""},
        {"every byte from 128 up", {"Configs/" + everyHighByte + ".cfg"}, "", true, ""},
        {"UTF-8", {"Configs/caf\xC3\xA9 \xE2\x82\xAC.cfg", "\xE6\x97\xA5\xE6\x9C\xAC/x.cfg"}, "", true, ""},
        {"Latin-1 letters of both cases side by side", {"L/\xE9t\xE9.cfg", "L/\xC9T\xC9.cfg"}, "", true, ""},
        {"control bytes and spaces", {"Configs/a\x01 \x7F b.cfg"}, "", true, ""},
        {"a backslash in a name", {"Configs/a\\b.cfg"}, "", false, "Configs/a\\b.cfg: the name \"a\\b.cfg\" holds a backslash"},
        {"a path longer than a data name", {longPath + "x.cfg"}, "", false, "x.cfg: its archive path is 315 bytes long"},
        {"a path deeper than a lookup walks", {deepPath + "x.cfg"}, "", false, "x.cfg: its archive path has 22 parts"},
        {"a file and a folder whose names hash alike", {"C2S3WD9/inside.cfg", "7VFPV4U"}, "", false,
         "would not find archive path"},
    };
    ASSERT_EQ(String_Hash("C2S3WD9", 0, 1), String_Hash("7VFPV4U", 0, 1)) << "the pair must hash alike";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        datatest::ScratchFolder scratch;
        const auto src = scratch.Root() / "src";
        for (const std::string& f : c.files) datatest::WriteText(src / f, "bytes of " + f);
        WadBuilder b;
        std::string error;
        const int packed = Wad_PackFolder(b, src.string(), "DATA", {}, &error);
        if (!c.packed) {
            EXPECT_EQ(packed, -1);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_EQ(b.Build().size(), WadBuilder().Build().size()) << "nothing was added";
            continue;
        }
        ASSERT_EQ(packed, static_cast<int>(c.files.size())) << error;
        datatest::WriteBytes(scratch.Root() / "packed.wad", b.Build());
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        ASSERT_EQ(Wad_Mount((scratch.Root() / "packed.wad").string().c_str(), 1), 1);
        for (const std::string& f : c.files) {
            std::string name = c.asked;
            if (name.empty())
                for (char ch : f) name += ch == '/' ? '\\' : ch;
            void* file = File_Open(name.c_str(), "rb");
            EXPECT_NE(file, nullptr) << name;
            if (!file) continue;
            std::string text(256, '\0');
            text.resize(File_Read(text.data(), 1, text.size(), file));
            EXPECT_EQ(text, "bytes of " + f);
            File_Close(file);
        }
        Wad_Shutdown();
        File_Shutdown();
    }
}

// A link inside the folder, to a file inside or outside it, is refused rather
// than packed under its target's path (or under a ".." path for an outside one).
TEST(WadPackFolder, RefusesSymbolicLinks)
{
    const struct {
        const char* what;
        const char* target; // relative to the scratch root
    } cases[] = {{"link to a file inside", "src/real.txt"}, {"link to a file outside", "outside.txt"}};
    for (const auto& c : cases) {
        datatest::ScratchFolder scratch;
        datatest::WriteText(scratch.Root() / "src" / "real.txt", "x");
        datatest::WriteText(scratch.Root() / "outside.txt", "secret");
        std::filesystem::create_symlink(scratch.Root() / c.target, scratch.Root() / "src" / "link.txt");
        WadBuilder b;
        EXPECT_EQ(Wad_PackFolder(b, (scratch.Root() / "src").string(), "DATA", {"txt"}), -1) << c.what;
    }
}

} // namespace
