// Errors, string functions, growable arrays and the path test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/core/error.h"
#include "render/core/slist.h"
#include "render/core/stringfn.h"
#include "tests/render/core/test_engine.h"

namespace {

using RuntimeTest = EngineTest;

// There is room for one pending error. The second record is dropped while the first waits, and
// reading hands it out and resets the slot to none.
TEST_F(RuntimeTest, FirstErrorStaysPendingUntilRead)
{
    GrError e;
    GrErrorRecord(grERRORENDOFSTREAM);
    GrErrorRecord(grERROROUTOFMEMORY);
    GrErrorGet(&e);
    EXPECT_EQ(e.pluginID, 1);
    EXPECT_EQ(e.errorCode, grERRORENDOFSTREAM);
    GrErrorGet(&e);
    EXPECT_EQ(e.pluginID, 0);
    EXPECT_EQ(e.errorCode, grERRORNONE);

    // General codes are stored with plugin id 0 whatever the caller passed.
    GrError general = {1, grERROROUTOFMEMORY};
    EXPECT_EQ(GrErrorSet(&general), &general);
    GrErrorGet(&e);
    EXPECT_EQ(e.pluginID, 0);
    // General codes have the top bit set, which makes them negative as signed integers, hence the
    // cast. Code 7 below lacks that bit and keeps its plugin id.
    EXPECT_EQ(e.errorCode, static_cast<std::int32_t>(0x80000013u));
    GrError plugin = {0x120, 7};
    GrErrorSet(&plugin);
    GrErrorGet(&e);
    EXPECT_EQ(e.pluginID, 0x120);
    EXPECT_EQ(e.errorCode, 7);
}

TEST(ErrorOutsideEngine, ErrorsBeforeStartAreKeptToo)
{
    GrError e;
    // Empties the slot first: an error left by an earlier test would otherwise win over the one
    // recorded next.
    GrErrorGet(&e);
    GrErrorRecord(grERRORBADSTREAMTYPE);
    GrErrorGet(&e);
    EXPECT_EQ(e.errorCode, grERRORBADSTREAMTYPE);
}

TEST_F(RuntimeTest, StringTableHoldsTheLibrarysOwnFunctions)
{
    const GrStringFunctions& s = GrEngine()->stringFuncs;
    struct Compare {
        const char *a, *b;
        int sign;
    } compares[] = {
        {"Hello", "hELLO", 0}, {"abc", "ABD", -1},
        {"ABD", "abc", 1},     {"ab", "abc", -1}, // a prefix is not equal: the terminator differs
        {"abc", "ab", 1},      {"[", "a", -1},    // '[' (0x5B) is not a letter: compared to 'a' (0x61)
        {"_", "A", -2},                           // 'A' folds to 'a' (0x61) above '_' (0x5F)
        {nullptr, "x", 0},
    };
    for (const Compare& c : compares) {
        int r = s.vecStricmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, as the table states only the direction. The exact
        // differences are checked after the loop.
        int sign = (r > 0) - (r < 0);
        EXPECT_EQ(sign, c.sign == 0 ? 0 : (c.sign > 0 ? 1 : -1)) << (c.a ? c.a : "null") << " vs " << c.b;
    }
    EXPECT_EQ(s.vecStricmp("_", "A"), '_' - 'a');
    // As a signed byte 0xE9 is -23, so the result is -23 - 97 = -120. An unsigned comparison would
    // give +136 and reverse the order.
    EXPECT_EQ(s.vecStricmp("\xE9", "a"), static_cast<signed char>('\xE9') - 'a') << "bytes compare signed";

    char text[] = "Mixed Case 1-z";
    EXPECT_STREQ(s.vecStrUpr(text), "MIXED CASE 1-Z");
    EXPECT_STREQ(s.vecStrLwr(text), "mixed case 1-z");
    // The t is no hex digit, so it ends the \xC9 escape and stands as a letter of its own.
    char accented[] = "\xC9t\xE9";
    EXPECT_STREQ(s.vecStrUpr(accented), "\xC9T\xE9") << "only ASCII letters change";
    EXPECT_EQ(s.vecStrUpr(nullptr), nullptr);

    const char* path = "a/b/c";
    // The slashes sit at offsets 1 and 3 and the terminator at 5, so forward and backward searches
    // give different answers for the slash but the same one for the terminator.
    EXPECT_EQ(s.vecStrchr(path, '/'), path + 1);
    EXPECT_EQ(s.vecStrrchr(path, '/'), path + 3);
    EXPECT_EQ(s.vecStrchr(path, 0), path + 5) << "the terminator is found";
    EXPECT_EQ(s.vecStrrchr(path, 0), path + 5);
    EXPECT_EQ(s.vecStrchr(path, 'x'), nullptr);
    EXPECT_EQ(s.vecStrstr(path, "b/c"), path + 2);

    char buffer[32];
    s.vecSprintf(buffer, "%d-%s", 42, "x");
    EXPECT_STREQ(buffer, "42-x");
    int n = 0;
    EXPECT_EQ(s.vecSscanf("17", "%d", &n), 1);
    EXPECT_EQ(n, 17);
}

// A drive is one letter with a colon directly after it, and no slash need follow. So "z:x" counts,
// while "data:1" has its colon too late and "1:" starts with a digit. A forward slash does not
// make a path absolute.
TEST(PathTest, AbsolutePathsStartWithABackslashOrADriveLetter)
{
    struct Case {
        const char* path;
        int absolute;
    } cases[] = {
        {"C:", 1},     {"c:\\data", 1}, {"\\models", 1}, {"z:x", 1}, {"models\\a.dff", 0},
        {"data:1", 0}, {"1:", 0},       {"/unix", 0},    {"", 0},    {":", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GrOsIsAbsolutePath(c.path), c.absolute) << '"' << c.path << '"';
    }
}

TEST_F(RuntimeTest, SListGrowsByAQuarter)
{
    GrSList* list = GrSListCreate(sizeof(int));
    ASSERT_NE(list, nullptr);
    // The array is reported as null as long as no entry has been taken.
    EXPECT_EQ(GrSListGetArray(list), nullptr);
    // Capacity 20 grows to 25 on the 21st entry, then 31, then 38.
    struct Step {
        int entries, capacity;
    } steps[] = {{20, 20}, {21, 25}, {25, 25}, {26, 31}, {32, 38}};
    // Runs on across the steps, so each step only adds the entries still lacking. The quarter is
    // rounded down: 25 + 6 = 31, then 31 + 7 = 38.
    int filled = 0;
    for (const Step& step : steps) {
        while (filled < step.entries) {
            auto* e = static_cast<int*>(GrSListGetNewEntry(list));
            ASSERT_NE(e, nullptr);
            *e = filled++;
        }
        EXPECT_EQ(list->numElementsAlloced, step.capacity) << "after " << step.entries << " entries";
    }
    for (int i = 0; i < filled; ++i) {
        // Each entry holds its own index, so a growth that lost or moved contents would show here.
        ASSERT_EQ(*static_cast<int*>(GrSListGetEntry(list, i)), i) << "entries survive growth";
    }
    EXPECT_EQ(GrSListDestroy(list), 1);

    // Five new entries at count 15 of 20: 15 + 5 reaches the capacity, so it
    // grows to 20 + 5 + 5.
    list = GrSListCreate(8);
    GrSListGetNewEntries(list, 15);
    auto* first = static_cast<std::uint8_t*>(GrSListGetNewEntries(list, 5));
    EXPECT_EQ(list->numElementsAlloced, 30);
    // The returned pointer is the first of the five new entries, index 15 at eight bytes each. It
    // is compared with the array fetched after the growth, since growing may move the block.
    EXPECT_EQ(first, static_cast<std::uint8_t*>(GrSListGetArray(list)) + 15 * 8);
    EXPECT_EQ(list->numElementsFilled, 20);
    GrSListGetNewEntries(list, 9);
    EXPECT_EQ(list->numElementsAlloced, 30) << "29 < 30 needs no growth";
    // The array passes to the caller, who frees it with GrFree. The list is used up by this and is
    // not destroyed separately.
    void* array = GrSListToArray(list);
    ASSERT_NE(array, nullptr);
    GrFree(array);

    GrSList* empty = GrSListCreate(4);
    EXPECT_EQ(GrSListToArray(empty), nullptr) << "an empty list frees its entries too";
}

TEST_F(RuntimeTest, SListFailuresRecordOutOfMemoryAndKeepTheList)
{
    testMemory.failAfter = 1; // header yes, entries no
    // The header was already allocated when the entries fail, so creation has to give it back
    // before returning null.
    EXPECT_EQ(GrSListCreate(4), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERROROUTOFMEMORY);
    testMemory.failAfter = -1;

    GrSList* list = GrSListCreate(4);
    GrSListGetNewEntries(list, 19); // 19 < 20: no growth
    // Takes the twentieth entry without growing. The single-entry call may fill the list to its
    // capacity, whereas the batch call already grows on reaching it.
    ASSERT_NE(GrSListGetNewEntry(list), nullptr);
    testMemory.failAfter = 0;
    // The 21st entry needs a larger block. When that is denied, both counts stay at 20 and the
    // list can still be destroyed normally.
    EXPECT_EQ(GrSListGetNewEntry(list), nullptr);
    testMemory.failAfter = -1;
    EXPECT_EQ(TakeError().errorCode, grERROROUTOFMEMORY);
    EXPECT_EQ(list->numElementsFilled, 20);
    EXPECT_EQ(list->numElementsAlloced, 20);
    GrSListDestroy(list);
}

} // namespace
