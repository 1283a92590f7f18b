// Dynamic content: the service never starts, so every hook is a no-op; the
// callback table's limit; the memory card's name from the language table.
#include "engine/graphics/dyncontent.h"

#include "engine/core/file.h"
#include "engine/shell/text.h"
#include "engine/core/wad.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/wadpack/wad_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

namespace {

// Exercises the dynamic content calls from outside, judging them by return values and by the bytes
// left in caller-owned buffers. The first two tests need no set-up, while the card name tests
// share a fixture that opens the file, wad and text layers. There a language table is packed into
// a wad, mounted and loaded before the name is asked for. The callback test needs every slot free
// when it starts and gives none back.
TEST(DynamicContent, TheServiceNeverStartsAndTheHooksDoNothing)
{
    EXPECT_EQ(DynamicContent_Init(), 0);
    EXPECT_EQ(DynamicContent_Open(), 0);
    // Zeroed bytes stand in for two meshes, so a non-zero value written by a hook shows in the
    // comparisons below.
    alignas(8) std::array<unsigned char, 64> mesh{}, instance{};
    auto* m = reinterpret_cast<Mesh*>(mesh.data());
    auto* i = reinterpret_cast<Mesh*>(instance.data());
    EXPECT_EQ(DynamicContent_CheckMesh(m, "Models\\ADOBJECT-Billboard"), 0);
    EXPECT_EQ(DynamicContent_CopyToInstance(m, i), 0);
    DynamicContent_DrawHook(m, nullptr, nullptr, nullptr);
    DynamicContent_Update(0.02f);
    DynamicContent_Shutdown();
    DynamicContent_Close();
    const std::array<unsigned char, 64> zero{};
    EXPECT_EQ(mesh, zero) << "the mesh is untouched";
    EXPECT_EQ(instance, zero);
}

void First() {}
void Second() {}

// Twenty slots, handed out in order; a registration past the end is refused.
TEST(DynamicContent, TheCallbackTableHoldsTwentyAndRefusesMore)
{
    std::set<DynamicContentCallback*> slots;
    DynamicContentCallback* previous = nullptr;
    for (uint32_t n = 0; n < kDynamicContentCallbackSlots; ++n) {
        // Alternating makes the last slot (n = 19, odd) hold Second, so the refused First would
        // show if it overwrote that slot.
        DynamicContentCallback function = n % 2 ? Second : First;
        DynamicContentCallback* slot = DynamicContent_RegisterCallback(function);
        ASSERT_NE(slot, nullptr) << n;
        EXPECT_EQ(*slot, function);
        if (previous != nullptr) {
            EXPECT_EQ(slot, previous + 1);
        }
        previous = slot;
        slots.insert(slot);
    }
    EXPECT_EQ(slots.size(), kDynamicContentCallbackSlots);
    EXPECT_EQ(DynamicContent_RegisterCallback(First), nullptr);
    EXPECT_EQ(*previous, Second) << "the last slot is left as it was";
}

class CardName : public ::testing::Test {
protected:
    void SetUp() override
    {
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Text_Open();
    }
    // Closes the layers in the reverse of the order SetUp opened them.
    void TearDown() override
    {
        Text_Close();
        Wad_Shutdown();
        File_Shutdown();
    }
    // Mounting comes first, because Text_LoadLanguage has to find the table inside the wad.
    void Load(const std::string& table)
    {
        WadBuilder b;
        b.AddFile("DATA\\Text\\english_PC.txt", table, false);
        const auto path = scratch_.Root() / "text.wad";
        datatest::WriteBytes(path, b.Build());
        ASSERT_EQ(Wad_Mount(path.string().c_str(), 1), 1);
        Text_LoadLanguage("Text");
    }

    // Destroyed with the fixture, so only after TearDown has shut the wad layer down.
    datatest::ScratchFolder scratch_;
};

// The whole text when it fits in size - 1 characters, else its first
// size - 1; always terminated.
TEST_F(CardName, TheNameIsCutToTheBuffer)
{
    Load("LS_CardNamePC=Hard Disk\n");
    struct Case {
        uint32_t size;
        const char* expected;
    };
    // "Hard Disk" has 9 characters: size 10 just holds it with its terminator, 9 keeps 8
    // characters, and 1 leaves room for the terminator alone.
    const Case cases[] = {{32, "Hard Disk"}, {10, "Hard Disk"}, {9, "Hard Dis"}, {5, "Hard"}, {1, ""}};
    for (const Case& c : cases) {
        // Larger than the biggest size tried (32), so buffer[c.size] is always a valid guard byte.
        char buffer[40];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(DynamicContent_GetCardName(nullptr, buffer, c.size), 1) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], '#') << "nothing written past the size " << c.size;
    }
    // With size 0 there is no room even for a terminator, so the call returns 0 and writes
    // nothing.
    char untouched = '#';
    EXPECT_EQ(DynamicContent_GetCardName(nullptr, &untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(DynamicContent_GetCardName(nullptr, nullptr, 8), 0);
}

TEST_F(CardName, AMissingTextGivesAnEmptyName)
{
    Load("LS_OTHER=x\n");
    // Filled beforehand, so the empty name must come from the call, which still returns 1.
    char buffer[8] = "junk";
    EXPECT_EQ(DynamicContent_GetCardName(nullptr, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "");
}

} // namespace
