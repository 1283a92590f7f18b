// The save record inside a game booted on the front-end set: written, read
// back and applied; checksums from their formula; every damaged or
// wrong-size file refused with the game untouched; a failed write leaves the
// previous save as it was; reads make nothing.
#include "game/frontend/saverecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/frontend/memcard.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "tests/game/game_fixture.h"

namespace fs = std::filesystem;

namespace {

// cs by its definition: sum of (byte + 1) x i x 0x600937^i, modulo 2^32.
uint32_t Cs(const std::vector<uint8_t>& bytes, size_t from, size_t count)
{
    uint32_t sum = 0, power = 1;
    for (size_t i = 1; i <= count; ++i) {
        // The power is raised before it is used, so the first byte is weighted by 0x600937 to the
        // power 1, not 0. Unsigned arithmetic wraps, which gives the modulo 2^32.
        power *= 0x600937u;
        // Adding 1 to the byte lets a zero byte count too, so runs of zeros of different lengths
        // give different terms to add.
        sum += (static_cast<uint32_t>(bytes[from + i - 1]) + 1u) * static_cast<uint32_t>(i) * power;
    }
    return sum;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    // Little-endian: the byte at `at` is the lowest. The top byte is cast before its shift because
    // a uint8_t is promoted to a signed int, where a value of 128 or more shifted by 24 would
    // reach the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<uint8_t> ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty vector, so callers that need a record check the
    // size.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b)
{
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the next read opens it. Truncating matters when the new content is shorter than the
    // old.
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The one save file under SaveGame.
fs::path SaveFile()
{
    // Takes the first regular file the iterator meets, so it is called only while a single save
    // exists; a test that has written a second slot must search by file name. The iterator throws
    // if the folder is missing.
    for (const auto& e : fs::recursive_directory_iterator("SaveGame"))
        if (e.is_regular_file()) return e.path();
    return {};
}

// A snapshot of the progress a save restores, compared as a whole to show that a read applied
// everything or touched nothing. The volumes are not part of it, so tests check them separately.
struct Progress {
    int32_t stars, cups[3], classes, unlocked[24], timeUnlocked[24];
    bool operator==(const Progress&) const = default;
};

Progress Current()
{
    Progress p{};
    p.stars = Game_GetStarCount();
    for (int c = 0; c < 3; ++c) p.cups[c] = Game_GetCupsUnlocked(c);
    p.classes = Game_GetEngineClassesUnlocked();
    for (int i = 0; i < 24; ++i) {
        p.unlocked[i] = Game_GetVehicleUnlockFlag(i);
        p.timeUnlocked[i] = Game_GetVehicleTimeUnlocked(i);
    }
    return p;
}

class SaveRecord : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        UseSet("frontend");
    }
    // Runs `body` in a booted game with some progress made.
    static void InBootedGame(std::function<void()> body)
    {
        InGame([&] {
            Game_Boot();
            Game_Start(nullptr);
            Game_SetStarCount(1234);
            Game_SetCupsUnlocked(0, 2);
            Game_SetCupsUnlocked(1, 1);
            Game_SetEngineClassesUnlocked(2);
            for (int i : {0, 3, 23}) Game_SetVehicleUnlockFlag(i, 1);
            Game_SetVehicleTimeUnlocked(5, 1);
            Game_GetContext()->effectsVolume = 0.5f;
            Game_GetContext()->musicVolume = 1.0f;
            // An ASSERT that fails inside `body` returns from `body` alone, so the shutdown below
            // still runs.
            body();
            Game_Shutdown(nullptr);
        });
    }
};

// Checks the helper itself by hand: 1 x 1 x 0x600937 plus 1 x 2 x 0x600937^2 is 0x600937 +
// 0xD329D3A2 modulo 2^32, which is 0xD389DCD9.
TEST(SaveChecksum, OfTwoZeroBytes) { EXPECT_EQ(Cs({0, 0}, 0, 2), 0xD389DCD9u); }

TEST(SaveTime, AFixedCalendarTimeGivesTheExactText)
{
    const char* previous = std::getenv("TZ");
    // Copied before setenv, which may overwrite the string getenv pointed to. Afterwards
    // `previous` only tells whether TZ was set at all, so that an unset variable is unset again
    // and not left empty.
    const std::string saved = previous ? previous : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ, so the expected texts do not depend on the zone
    // of the machine.
    tzset();
    const struct {
        time_t when;
        const char* text;
    } cases[] = {{0, "Thu Jan  1 00:00:00 1970\n"},
                 {1700000000, "Tue Nov 14 22:13:20 2023\n"},
                 {951782400, "Tue Feb 29 00:00:00 2000\n"}};
    for (const auto& c : cases) {
        char text[SAVE_TEXT_SIZE];
        SaveData_FormatTime(c.when, text);
        EXPECT_STREQ(text, c.text);
        // Starts at the terminator itself: the rest of the buffer must be zero, not leftovers of
        // the stack.
        for (size_t i = std::strlen(text); i < SAVE_TEXT_SIZE; ++i) EXPECT_EQ(text[i], 0);
    }
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(SaveRecord, WrittenReadBackAndAppliedWithEveryOtherWordZero)
{
    InBootedGame([] {
        const Progress saved = Current();
        char name[128];
        SaveData_GetSlotName(1, name);
        EXPECT_STREQ(name, "SLOT1");
        ASSERT_EQ(MemCard_WriteSave('A', name, 0), 1) << MemCard_GetStatusReason();
        EXPECT_EQ(MemCard_GetStatus(), 0);
        EXPECT_EQ(MemCard_FindSave('A', name), 1);
        const fs::path file = SaveFile();
        // The file name is the card letter followed by the slot name.
        EXPECT_EQ(file.filename().string(), "ASLOT1");
        const std::vector<uint8_t> b = ReadBytes(file);
        ASSERT_EQ(b.size(), 280u);
        // The named fields.
        EXPECT_EQ(b[24], '\n');
        EXPECT_EQ(b[25], 0);
        EXPECT_EQ(U32(b, 80), 1234u);
        EXPECT_EQ(U32(b, 88), 2u);
        EXPECT_EQ(U32(b, 92), 1u);
        EXPECT_EQ(U32(b, 100), 2u);
        // One bit for each vehicle index: 0, 3 and 23 give 1 + 8 + 0x800000 = 0x800009. The word
        // at 112 holds the time unlocks the same way, vehicle 5 giving 0x20.
        EXPECT_EQ(U32(b, 108), (1u << 0) | (1u << 3) | (1u << 23));
        EXPECT_EQ(U32(b, 112), 1u << 5);
        EXPECT_EQ(U32(b, 120), 128u); // 0.5 x 255 = 127.5, rounded up
        EXPECT_EQ(U32(b, 124), 255u);
        // From byte 144 the record repeats progress already held in its head, such as the star
        // count and both words of vehicle bits.
        EXPECT_EQ(U32(b, 144), 1234u);
        EXPECT_EQ(U32(b, 152), 2u);
        EXPECT_EQ(U32(b, 164), 2u);
        EXPECT_EQ(U32(b, 168), U32(b, 108));
        EXPECT_EQ(U32(b, 172), U32(b, 112));
        // The head's own checksum covers bytes 0 to 115 and sits right behind them, so the first
        // 120 bytes can be verified without the rest.
        EXPECT_EQ(U32(b, 116), Cs(b, 0, 116));
        // Three sums added together, each restarting its index and power at 1, so this differs
        // from one sum over 276 bytes. The first range includes the head checksum at 116, which
        // therefore has to be in place before this one is computed.
        EXPECT_EQ(U32(b, 276), Cs(b, 0, 120) + Cs(b, 120, 24) + Cs(b, 144, 132));
        // Every byte not named is zero.
        const std::pair<size_t, size_t> zero[] = {{25, 64}, {68, 80}, {84, 88}, {128, 144}, {148, 152}, {176, 276}};
        // The ranges are half open: {25, 64} checks bytes 25 to 63.
        for (const auto& [from, to] : zero)
            for (size_t i = from; i < to; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;

        // Progress changed, then the save read back.
        Game_SetStarCount(5);
        // One flag is cleared and, below, another is set that the save does not have. A read that
        // only added unlocks would leave vehicle 9 set and fail the comparison.
        Game_SetVehicleUnlockFlag(3, 0);
        Game_SetVehicleTimeUnlocked(9, 1);
        Game_GetContext()->musicVolume = 0.1f;
        ASSERT_EQ(MemCard_ReadSave('A', name), 1) << MemCard_GetStatusReason();
        EXPECT_TRUE(Current() == saved);
        EXPECT_EQ(Game_GetContext()->musicVolume, 1.0f); // 255 reads back exactly
        // Volumes are stored in steps of 1/255, so 0.5 comes back as 128/255, about 0.502. The
        // game still held 0.5 before the read, so this also shows that the stored value was
        // applied.
        EXPECT_EQ(Game_GetContext()->effectsVolume, 128.0f / 255.0f);
        uint8_t info[SAVE_INFO_SIZE];
        EXPECT_EQ(MemCard_ReadSaveInfo('A', name, info), 1);
        // The info block begins with the record's first 120 bytes, unchanged.
        EXPECT_EQ(std::vector<uint8_t>(info, info + 120), std::vector<uint8_t>(b.begin(), b.begin() + 120));

        // Summary lines (stars in use, 2 cups, 3 classes in the set).
        SaveInfoLines lines;
        SaveData_GetInfoLines(info, &lines);
        EXPECT_STREQ(lines.lines[0], "STARS - 1234");
        EXPECT_STREQ(lines.lines[1], "CUPS - 3");
        EXPECT_STREQ(lines.lines[2], "CLASSES - 2");
        // Built from a C string, so it stops at the zero in byte 25 and keeps the newline in byte
        // 24; the summary's time must keep it too.
        std::string upper(reinterpret_cast<const char*>(b.data()));
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::string(lines.savedAt), upper);
    });
}

TEST_F(SaveRecord, AnyFlippedByteIsRefusedWithTheGameUntouched)
{
    InBootedGame([] {
        ASSERT_EQ(MemCard_WriteSave('A', "SLOT1", 0), 1);
        const fs::path file = SaveFile();
        const std::vector<uint8_t> good = ReadBytes(file);
        // Differs from the 1234 in the file, so a refused read that still applied the stars would
        // show in the comparison.
        Game_SetStarCount(77);
        const Progress before = Current();
        // Stops before byte 276, where the checksum of the whole record is stored; the test of
        // single bits below covers those last four bytes as well.
        for (size_t i = 0; i < 276; ++i) {
            std::vector<uint8_t> bad = good;
            bad[i] ^= 0x5A;
            WriteBytes(file, bad);
            ASSERT_EQ(MemCard_ReadSave('A', "SLOT1"), 0) << "byte " << i;
            EXPECT_EQ(MemCard_GetStatus(), MemCardStatus_Failed);
            EXPECT_TRUE(Current() == before) << "byte " << i;
            uint8_t info[SAVE_INFO_SIZE];
            const bool infoHolds = MemCard_ReadSaveInfo('A', "SLOT1", info) == 1;
            // The head is verified by its own checksum alone: damage at byte 119 refuses it,
            // damage at byte 120 leaves it readable although the full read fails.
            EXPECT_EQ(infoHolds, i >= 120) << "byte " << i;
        }
        WriteBytes(file, good);
        EXPECT_EQ(MemCard_ReadSave('A', "SLOT1"), 1);
    });
}

// A save cut off at any byte, or with any one bit flipped, is refused by
// every read (the whole record, its head, the file list's check) with the
// game untouched; the previous save, put back, loads again.
TEST_F(SaveRecord, ASaveCutAnywhereOrFlippedAnywhereIsRefusedAndThePreviousOneLoads)
{
    InBootedGame([] {
        ASSERT_EQ(MemCard_WriteSave('A', "SLOT1", 0), 1);
        const fs::path file = SaveFile();
        const std::vector<uint8_t> good = ReadBytes(file);
        ASSERT_EQ(good.size(), SAVE_RECORD_SIZE);
        Game_SetStarCount(77);
        const Progress before = Current();
        uint8_t info[SAVE_INFO_SIZE];
        for (size_t cut = 0; cut < good.size(); ++cut) {
            WriteBytes(file, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
            ASSERT_EQ(MemCard_ReadSave('A', "SLOT1"), 0) << "cut at " << cut;
            EXPECT_EQ(MemCard_GetStatus(), MemCardStatus_Failed) << "cut at " << cut;
            // Refused even for cuts from 120 to 279, where the head is complete and its checksum
            // right, so the head read also depends on the file's size.
            EXPECT_EQ(MemCard_ReadSaveInfo('A', "SLOT1", info), 0) << "cut at " << cut;
            EXPECT_EQ(MemCard_CheckSave('A', "SLOT1"), 0) << "cut at " << cut;
            EXPECT_TRUE(Current() == before) << "cut at " << cut;
        }
        // Runs over all 2240 bits, the stored checksums included. Bit 2213, for example, is bit 5
        // of byte 276. The head read is not asked here, since it accepts flips beyond its 120
        // bytes.
        for (size_t bit = 0; bit < 8 * good.size(); ++bit) {
            std::vector<uint8_t> bad = good;
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            WriteBytes(file, bad);
            ASSERT_EQ(MemCard_CheckSave('A', "SLOT1"), 0) << "bit " << bit;
            ASSERT_EQ(MemCard_ReadSave('A', "SLOT1"), 0) << "bit " << bit;
        }
        EXPECT_TRUE(Current() == before);
        WriteBytes(file, good);
        EXPECT_EQ(MemCard_CheckSave('A', "SLOT1"), 1);
        EXPECT_EQ(MemCard_ReadSave('A', "SLOT1"), 1);
        EXPECT_EQ(Game_GetStarCount(), 1234);
    });
}

// A save written while the program is killed leaves at most a cut-off new
// file beside the save ("<file>.new", renamed over the save only once it is
// whole): the previous save still loads, and the next save replaces both.
TEST_F(SaveRecord, ASaveKilledWhileWritingNeverLosesThePreviousOne)
{
    InBootedGame([] {
        ASSERT_EQ(MemCard_WriteSave('A', "SLOT1", 0), 1);
        const fs::path file = SaveFile();
        const std::vector<uint8_t> previous = ReadBytes(file);
        Game_SetStarCount(99);
        ASSERT_EQ(MemCard_WriteSave('A', "SLOT2", 0), 1); // the new record's bytes, as the killed write had them
        std::vector<uint8_t> next;
        // Two saves exist now, so SaveFile could return either; the name picks the second.
        for (const auto& e : fs::recursive_directory_iterator("SaveGame"))
            if (e.is_regular_file() && e.path().filename() == "ASLOT2") next = ReadBytes(e.path());
        ASSERT_EQ(next.size(), SAVE_RECORD_SIZE);
        // Nothing, one byte, both sides of the head's end, one byte short, and the whole record.
        // Even a complete new file must not be taken for the save, because only the rename makes
        // it one.
        for (size_t written : {size_t{0}, size_t{1}, size_t{119}, size_t{120}, size_t{279}, size_t{280}}) {
            WriteBytes(file.string() + ".new",
                       std::vector<uint8_t>(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(written)));
            // Set again on each pass, so the 1234 below can only come from this pass's read.
            Game_SetStarCount(5);
            EXPECT_EQ(MemCard_ReadSave('A', "SLOT1"), 1) << written;
            EXPECT_EQ(Game_GetStarCount(), 1234) << written;
            EXPECT_EQ(ReadBytes(file), previous) << written;
        }
        Game_SetStarCount(4242);
        ASSERT_EQ(MemCard_WriteSave('A', "SLOT1", 1), 1);
        // The leftover new file does not block the next write, and none remains once that write
        // has succeeded.
        EXPECT_FALSE(fs::exists(file.string() + ".new"));
        Game_SetStarCount(5);
        EXPECT_EQ(MemCard_ReadSave('A', "SLOT1"), 1);
        EXPECT_EQ(Game_GetStarCount(), 4242);
    });
}

TEST_F(SaveRecord, WrongSizesOtherCardsAndMissingDrivesAreRefused)
{
    InBootedGame([] {
        ASSERT_EQ(MemCard_WriteSave('A', "SLOT1", 0), 1);
        const fs::path file = SaveFile();
        const std::vector<uint8_t> good = ReadBytes(file);
        for (const size_t size : {279u, 281u, 0u}) {
            std::vector<uint8_t> bytes = good;
            // Growing to 281 only appends a zero, so the first 280 bytes and their checksums are
            // still right and the size alone is the reason for the refusal.
            bytes.resize(size, 0);
            WriteBytes(file, bytes);
            EXPECT_EQ(MemCard_ReadSave('A', "SLOT1"), 0) << size;
            EXPECT_EQ(MemCard_GetStatus(), MemCardStatus_Failed);
            EXPECT_STRNE(MemCard_GetStatusReason(), "");
        }
        WriteBytes(file, good);
        // The save belongs to card A.
        EXPECT_EQ(MemCard_FindSave('B', "SLOT1"), 0);
        EXPECT_EQ(MemCard_ReadSave('B', "SLOT1"), 0);
        EXPECT_EQ(MemCard_GetStatus(), MemCardStatus_Failed);
        // A drive that is not there.
        EXPECT_EQ(MemCard_WriteSave('Z', "SLOT1", 1), 0);
        // A missing drive has its own status, apart from the Failed that an unreadable or absent
        // save gives.
        EXPECT_EQ(MemCard_GetStatus(), MemCardStatus_NoCard);
        EXPECT_EQ(MemCard_ReadSave('Z', "SLOT1"), 0);
        EXPECT_EQ(MemCard_GetStatus(), MemCardStatus_NoCard);
        // A fresh operation clears the status.
        EXPECT_EQ(MemCard_ReadSave('A', "SLOT1"), 1);
        EXPECT_EQ(MemCard_GetStatus(), MemCardStatus_Ok);
    });
}

TEST_F(SaveRecord, AFailedWriteLeavesThePreviousSaveAsItWas)
{
    InBootedGame([] {
        ASSERT_EQ(MemCard_WriteSave('A', "SLOT1", 0), 1);
        const fs::path file = SaveFile();
        const std::vector<uint8_t> before = ReadBytes(file);
        // The new file cannot be made: its name is taken by a folder.
        fs::create_directories(file.string() + ".new");
        Game_SetStarCount(4321);
        EXPECT_EQ(MemCard_WriteSave('A', "SLOT1", 1), 0);
        EXPECT_EQ(MemCard_GetStatus(), MemCardStatus_Failed);
        EXPECT_EQ(ReadBytes(file), before);
        // With the folder gone the same call succeeds, so the folder was what stopped the write.
        fs::remove_all(file.string() + ".new");
        EXPECT_EQ(MemCard_WriteSave('A', "SLOT1", 1), 1);
        EXPECT_EQ(U32(ReadBytes(file), 80), 4321u);
    });
}

TEST_F(SaveRecord, ReadsMakeNoFolders)
{
    InBootedGame([] {
        // Does nothing if the folder is absent. Starting without it means that a folder found at
        // the end was made by one of the calls below.
        fs::remove_all("SaveGame");
        EXPECT_EQ(MemCard_ReadSave('A', "SLOT1"), 0);
        uint8_t info[SAVE_INFO_SIZE];
        EXPECT_EQ(MemCard_ReadSaveInfo('A', "SLOT1", info), 0);
        EXPECT_EQ(MemCard_FindSave('A', "SLOT1"), 0);
        EXPECT_FALSE(fs::exists("SaveGame"));
    });
}

TEST_F(SaveRecord, SlotNamesFallBackWhenTheTableHasNone)
{
    // Replaces the set's table with a single key, and does so before the game boots, so that the
    // boot finds this table.
    std::ofstream("Data/language/english.txt", std::ios::trunc) << "LS_MEMCARD_FILENAME1=KARTS\n";
    InBootedGame([] {
        char name[128];
        SaveData_GetSlotName(1, name);
        EXPECT_STREQ(name, "KARTS");
        // The table has no name for slot 2, so the name is built from the slot number.
        SaveData_GetSlotName(2, name);
        EXPECT_STREQ(name, "SLOT2");
        EXPECT_EQ(MemCard_GetSaveFileSpace(), 1u);
    });
}

} // namespace
