/*
 * Runs configurations through the whole path: text is compiled to binary entries in a cache
 * folder, loaded as a linked list of nodes, and read back through key lookups and typed getters.
 * The fixture starts the renderer, file, archive and configuration layers in that order and keeps
 * one loaded tree for the tests. Section and sub-section are state held by the loaded tree and
 * complete short keys, so a test sets them before using such keys. Later tests write cut or
 * altered files byte by byte to pin down which entries survive a load and what is reported, and
 * the last ones cover archives, folder compilation and the text parser.
 */
#include "engine/core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/core/stream.h"
#include "engine/core/string.h"
#include "engine/core/wad.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/hostile/hostile_damage.h"
#include "tools/wadpack/wad_writer.h"

namespace {

// Depth comes from the indentation. Kart repeats MaxSpeed and Wheels::Radius with other values, so
// a lookup that matched the key alone and ignored its section would return the wrong one. Bad, Big
// and the last entry of List are deliberately malformed or out of range.
const char* const kVehicles = "# test vehicles\n"
                              "Engine\n"
                              "    MaxSpeed = 12.5\n"
                              "    Gears = 5\n"
                              "    Reverse = -2.7\n"
                              "    Boost = yes\n"
                              "    Off = FALSE\n"
                              "    Title = Kart Racing\n"
                              "    Weights = 1|2.5|3\n"
                              "    Many = 1|2|3|4|5|6|7|8|9|10\n"
                              "    Quoted = \"1|2\"|3\n"
                              "    Grid = 1:2:3\n"
                              "    Rect = 1:2:3:4\n"
                              "    Pair = 1.5\n"
                              "    Triple = 1,2,3\n"
                              "    Flat = 4,5\n"
                              "\n"
                              "    Wheels\n"
                              "        Radius = 0.3\n"
                              "        Offsets = 1,2,3|4,5,6\n"
                              "        Pairs = 1,2|3|5,6\n"
                              "    Colours\n"
                              "        Sky = 255,0,0\n"
                              "        Sea = 0,0,255,128\n"
                              "        Bad = 1,2\n"
                              "        Big = 300,-5,7\n"
                              "        List = 10:20:30|40:50:60:70|1:2\n"
                              "Kart\n"
                              "    MaxSpeed = 99\n"
                              "    Wheels\n"
                              "        Radius = 0.5\n";

// Compiled configurations in the cache of a scratch data folder, read
// through streams of a running rendering engine.
class ConfigTest : public ::testing::Test {
protected:
    // The order matters: the streams need the renderer, and the file layer comes up before the
    // archive and configuration layers built on it. The file is compiled and loaded under
    // differently cased names, so the cached name may not depend on case.
    void SetUp() override
    {
        ASSERT_TRUE(renderer_.Started());
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Config_Open();
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo("Configs\\Vehicles.cfg", kVehicles, "DATA", &error)) << error;
        root_ = Config_Load("configs\\VEHICLES.cfg");
        ASSERT_NE(root_, nullptr);
    }
    // Undoes SetUp in reverse, the tree first. It also runs when an ASSERT in SetUp has failed,
    // and root_ is then still null.
    void TearDown() override
    {
        Config_Close(root_);
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
    }
    const char* ValueOf(const char* key)
    {
        const ConfigNode* n = Config_FindNode(root_, key);
        return n ? n->value : "<none>";
    }

    // Members are destroyed in reverse order, so the renderer stops before the scratch folder
    // goes. Tests compile to the relative folder DATA and also write under scratch_.Root() /
    // "DATA"; they rely on both being the same place.
    datatest::ScratchFolder scratch_;
    datatest::RendererRunning renderer_;
    ConfigNode* root_ = nullptr;
};

TEST_F(ConfigTest, KeysAreFoundByPathInAnyCaseAndSpacing)
{
    struct Case {
        const char* section;
        const char* sub;
        const char* key;
        const char* expected;
    };
    // Section, sub-section and key are joined with "::" and matched against the full path from
    // depth 0. That is why a bare "Radius" finds nothing while Engine + Wheels + Radius gives 0.3.
    const Case cases[] = {
        {nullptr, nullptr, "Engine::MaxSpeed", "12.5"},
        {nullptr, nullptr, "engine::max speed", "12.5"}, // case and blanks ignored
        {nullptr, nullptr, " ENGINE :: MAXSPEED", "12.5"},
        {nullptr, nullptr, "Kart::MaxSpeed", "99"}, // same key, other section
        {nullptr, nullptr, "Kart::Wheels::Radius", "0.5"},
        {nullptr, nullptr, "Engine::Wheels::Radius", "0.3"},
        {nullptr, nullptr, "Engine", ""},       // a section name at depth 0
        {nullptr, nullptr, "Radius", "<none>"}, // depth 2 is not top level
        {nullptr, nullptr, "Engine::Radius", "<none>"},
        {nullptr, nullptr, "Kart::Gears", "<none>"},
        {nullptr, nullptr, "", "<none>"},
        {"Engine", nullptr, "MaxSpeed", "12.5"}, // completed as Engine::MaxSpeed
        {"Kart", nullptr, "MaxSpeed", "99"},
        {"Engine", "Wheels", "Radius", "0.3"}, // Engine::Wheels::Radius
        {"Kart", "Wheels", "Radius", "0.5"},
        {"Kart", "Wheels", "Offsets", "<none>"},
        {nullptr, "Kart", "MaxSpeed", "99"}, // sub-section alone: Kart::MaxSpeed
    };
    for (const Case& c : cases) {
        // Both settings stay on the root until changed, so each case writes both; a null clears
        // what the previous case left.
        Config_SetSection(root_, c.section);
        Config_SetSubSection(root_, c.sub);
        EXPECT_STREQ(ValueOf(c.key), c.expected)
            << (c.section ? c.section : "-") << " / " << (c.sub ? c.sub : "-") << " / " << c.key;
    }
    Config_SetSubSection(root_, "Wheels");
    EXPECT_STREQ(Config_GetSubSection(root_), "Wheels");
    // Clearing both matters here, because the walk below passes complete paths that must not be
    // prefixed again.
    Config_SetSubSection(root_, nullptr);
    EXPECT_EQ(Config_GetSubSection(root_), nullptr);
    Config_SetSection(root_, nullptr);

    // Walking the tree: first child, then siblings until a shallower node.
    ConfigNode* radius = Config_GetFirstChild(root_, "Engine::Wheels");
    ASSERT_NE(radius, nullptr);
    EXPECT_STREQ(Config_GetNodeKey(radius), "Radius");
    // Wheels holds Radius, Offsets and Pairs at depth 2. Two steps from Radius reach Pairs, and
    // the third meets Colours at depth 1 and stops.
    ConfigNode* offsets = Config_GetNextSibling(radius);
    ASSERT_NE(offsets, nullptr);
    EXPECT_STREQ(Config_GetNodeKey(offsets), "Offsets");
    ASSERT_NE(Config_GetNextSibling(offsets), nullptr);
    EXPECT_EQ(Config_GetNextSibling(Config_GetNextSibling(offsets)), nullptr); // Colours is shallower
    // MaxSpeed is followed by Gears at the same depth, so it has no child, although a next node
    // exists in the list.
    EXPECT_EQ(Config_GetFirstChild(root_, "Engine::MaxSpeed"), nullptr);
    // The node stores the hash of "Radius", and it equals that of "RADIUS": the hash ignores case,
    // as the lookups do.
    EXPECT_EQ(Config_GetNodeHash(radius), String_Hash("RADIUS", 1, 1));
    EXPECT_EQ(Config_GetFile(offsets), Config_GetFile(root_));
    // The argument list is open-ended, so the closing nullptr is required; without it the call
    // would read past the arguments given.
    EXPECT_STREQ(Config_BuildKey("A", "B", "C", nullptr), "A::B::C");
    EXPECT_STREQ(Config_BuildKey("only", nullptr), "only");
}

TEST_F(ConfigTest, GettersConvertValues)
{
    // From here a short key such as "MaxSpeed" means Engine::MaxSpeed, and "Wheels::Offsets" means
    // Engine::Wheels::Offsets.
    Config_SetSection(root_, "Engine");
    float f = -1.0f;
    int32_t i = -1;
    EXPECT_EQ(Config_GetFloat(root_, "MaxSpeed", &f), 1);
    EXPECT_FLOAT_EQ(f, 12.5f);
    EXPECT_EQ(Config_GetInt(root_, "MaxSpeed", &i), 1);
    EXPECT_EQ(i, 12); // read as float, truncated
    EXPECT_EQ(Config_GetInt(root_, "Reverse", &i), 1);
    EXPECT_EQ(i, -2); // toward zero
    // A missing key returns 0 and leaves the output alone, so a caller can store its default there
    // before the call.
    EXPECT_EQ(Config_GetInt(root_, "Missing", &i), 0);
    EXPECT_EQ(i, -2); // unchanged

    // Starts at 7, neither 0 nor 1, so that the checks show a real write.
    int32_t b = 7;
    EXPECT_EQ(Config_GetBool(root_, "Boost", &b), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Config_GetBool(root_, "Off", &b), 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(Config_GetBool(root_, "Title", nullptr), 1); // existence test
    EXPECT_EQ(Config_GetBool(root_, "Missing", &b), 0);
    // The three-way form returns its answer directly and needs 2 for "not there", since 0 already
    // means false.
    EXPECT_EQ(Config_GetBoolTri(root_, "Missing"), 2);
    EXPECT_EQ(Config_GetBoolTri(root_, "Off"), 0);
    EXPECT_EQ(Config_GetBoolTri(root_, "Boost"), 1);

    // Room for four characters and the NUL: "Kart Racing" is cut to "Kart" and still counts as
    // found. Unlike the number getters, a missing key overwrites the buffer, with an empty string.
    char small[5];
    EXPECT_EQ(Config_GetString(root_, "Title", small, sizeof small), 1);
    EXPECT_STREQ(small, "Kart"); // cut to the buffer
    EXPECT_EQ(Config_GetString(root_, "Missing", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    // The copy belongs to the caller and goes back through Mem_Free; for a missing key there is
    // nothing to free.
    char* copy = Config_GetStringAlloc(root_, "Title");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "Kart Racing");
    Mem_Free(copy);
    EXPECT_EQ(Config_GetStringAlloc(root_, "Missing"), nullptr);
    EXPECT_STREQ(Config_GetValue(root_, "Gears"), "5");

    float arr[10];
    // The -1 marks slots no getter has written, which shows how far each call reaches.
    std::fill(arr, arr + 10, -1.0f);
    EXPECT_EQ(Config_GetFloatArray(root_, "Weights", arr, 5), 3);
    // The result counts the entries read, 3, yet all 5 slots asked for are filled: the spare ones
    // get the first entry, 1, and not a repeat of the sequence, which would give 1, 2.5. Slot 5
    // lies beyond the request and stays -1.
    EXPECT_EQ(std::vector<float>(arr, arr + 6), (std::vector<float>{1, 2.5f, 3, 1, 1, -1}));
    EXPECT_EQ(Config_GetFloatArray(root_, "Weights", arr, 2), 2);
    // Ten values are in the text and ten slots are asked for, but 9 and 10 are dropped; slots 8
    // and 9 get the first value instead.
    EXPECT_EQ(Config_GetFloatArray(root_, "Many", arr, 10), 8); // lists keep 8 entries
    EXPECT_EQ(std::vector<float>(arr, arr + 10), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 1, 1}));
    EXPECT_EQ(Config_GetFloatArray(root_, "Quoted", arr, 2), 2); // "1|2" is one entry
    EXPECT_FLOAT_EQ(arr[1], 3.0f);

    // The fourth element guards the three-part getter: it must still be -1 after Grid is read.
    float v[4] = {-1, -1, -1, -1};
    EXPECT_EQ(Config_GetInt3AsFloats(root_, "Grid", v), 1);
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 2, 3, -1}));
    EXPECT_EQ(Config_GetInt4(root_, "Rect", v), 1);
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 2, 3, 4}));
    // The part count has to match exactly, so three parts do not pass as four, nor four as three.
    EXPECT_EQ(Config_GetInt4(root_, "Grid", v), 0);
    EXPECT_EQ(Config_GetInt3AsFloats(root_, "Rect", v), 0);

    // Three outcomes for one call: a part that is present is stored, an absent second part becomes
    // 0, and an absent third part leaves z at -1.
    float x = -1, y = -1, z = -1;
    EXPECT_EQ(Config_GetFloat2or3(root_, "Pair", &x, &y, &z), 1);
    EXPECT_EQ(std::vector<float>({x, y, z}), (std::vector<float>{1.5f, 0.0f, -1.0f})); // missing part: 0
    EXPECT_EQ(Config_GetFloat2or3(root_, "Triple", &x, &y, &z), 1);
    EXPECT_EQ(std::vector<float>({x, y, z}), (std::vector<float>{1, 2, 3}));

    float v2[2] = {-1, -1};
    float v3[3] = {-1, -1, -1};
    EXPECT_EQ(Config_GetVector2(root_, "Flat", v2), 1);
    EXPECT_EQ(std::vector<float>(v2, v2 + 2), (std::vector<float>{4, 5}));
    EXPECT_EQ(Config_GetVector2(root_, "Triple", v2), 0); // too many parts
    EXPECT_EQ(Config_GetVector3(root_, "Flat", v3), 0);   // too few parts
    // A refused vector writes nothing, not even the two parts that were there.
    EXPECT_EQ(std::vector<float>(v3, v3 + 3), (std::vector<float>{-1, -1, -1}));
    EXPECT_EQ(Config_GetVector3(root_, "Triple", v3), 1);

    float list3[12];
    std::fill(list3, list3 + 12, -1.0f);
    // Twelve floats are four vectors. Two are in the text, so the result is 2 and the remaining
    // two slots repeat the first vector, 1, 2, 3.
    EXPECT_EQ(Config_GetVector3List(root_, "Wheels::Offsets", list3, 4), 2);
    EXPECT_EQ(std::vector<float>(list3, list3 + 12), (std::vector<float>{1, 2, 3, 4, 5, 6, 1, 2, 3, 1, 2, 3}));
    float list2[8];
    std::fill(list2, list2 + 8, -1.0f);
    // The result is 3 because the malformed middle entry is counted too. Only the fourth slot,
    // past the end of the list, is filled with the first pair.
    EXPECT_EQ(Config_GetVector2List(root_, "Wheels::Pairs", list2, 4), 3);
    // The middle entry has one part: left as it was.
    EXPECT_EQ(std::vector<float>(list2, list2 + 8), (std::vector<float>{1, 2, -1, -1, 5, 6, 1, 2}));
}

TEST_F(ConfigTest, ColoursTakeAlphaTwoFiftyFiveWhenAbsent)
{
    // With both set, "Sky" is looked up as Engine::Colours::Sky.
    Config_SetSection(root_, "Engine");
    Config_SetSubSection(root_, "Colours");
    struct Case {
        const char* key;
        int32_t result;
        std::vector<uint8_t> rgba;
    };
    const Case cases[] = {
        {"Sky", 1, {255, 0, 0, 255}}, {"Sea", 1, {0, 0, 255, 128}},
        {"Bad", 0, {9, 9, 9, 9}},     // two parts: refused, unchanged
        {"Big", 1, {255, 0, 7, 255}}, // out-of-range parts clamp
        {"Missing", 0, {9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        // The 9s are fresh for each case, so a refused colour can be told from one that was
        // written.
        uint8_t rgba[4] = {9, 9, 9, 9};
        EXPECT_EQ(Config_GetColour(root_, c.key, rgba), c.result) << c.key;
        EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 4), c.rgba) << c.key;
    }
    uint8_t list[16];
    std::memset(list, 9, sizeof list);
    // Returns 1 for found, not the number of entries as the vector lists do. The third entry,
    // "1:2", has too few parts and keeps its 9s; the fourth slot is past the list and takes the
    // first colour, its alpha of 255 included.
    EXPECT_EQ(Config_GetColourList(root_, "List", list, 4), 1);
    EXPECT_EQ(std::vector<uint8_t>(list, list + 16),
              (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 70, 9, 9, 9, 9, 10, 20, 30, 255}));
    EXPECT_EQ(Config_GetColourList(root_, "Missing", list, 4), 0);
}

TEST_F(ConfigTest, CutAndCorruptFilesKeepOnlyWholeEntries)
{
    // Two entries: "Engine" (depth 0) and "MaxSpeed = 12.5" (depth 1).
    const std::vector<uint8_t> whole = Cfb_Build({{"Engine", "", 0}, {"MaxSpeed", "12.5", 1}});
    // An entry is a key length, the padded key, the key's hash, a value length, the padded value
    // and the depth. For "Engine" that makes 28 bytes, so the second entry starts at byte 28.
    const size_t first = 4 + 8 + 4 + 4 + 4 + 4; // "Engine": 6 characters take 8 bytes; empty value 4
    ASSERT_EQ(whole.size(), first + 4 + 12 + 4 + 4 + 8 + 4);
    const std::string path = "[Cache]\\cut.cfb";
    // Rewrites the same file, loads it by its cache path and counts the nodes along next, which
    // links the entries whatever their depth. A load that keeps nothing gives null and a count of
    // 0.
    const auto load = [&](const std::vector<uint8_t>& bytes) {
        datatest::WriteBytes(scratch_.Root() / "DATA" / "[Cache]" / "cut.cfb", bytes);
        ConfigNode* n = Config_LoadFile(path.c_str());
        int count = 0;
        for (ConfigNode* c = n; c; c = c->next) ++count;
        Config_Close(n);
        return count;
    };
    EXPECT_EQ(load(whole), 2);
    // Each cut from byte 29 to 63 falls inside the second entry, which must vanish as a whole
    // while "Engine" stays.
    for (size_t cut = first + 1; cut < whole.size(); ++cut)
        EXPECT_EQ(load(std::vector<uint8_t>(whole.begin(), whole.begin() + cut)), 1) << "cut at " << cut;
    // Cuts inside the first entry, the empty file at cut 0 included, leave nothing to return.
    for (size_t cut = 0; cut < first; ++cut)
        EXPECT_EQ(load(std::vector<uint8_t>(whole.begin(), whole.begin() + cut)), 0) << "cut at " << cut;

    std::vector<uint8_t> bad = whole;
    // In 32 bits 0xFFFFFFFF + 1 is 0, which the padding rule turns into 4 bytes. A size check made
    // after that sum would see a key that fits.
    datatest::PutU32(bad, first, 0xFFFFFFFFu); // key length wraps the padded size
    EXPECT_EQ(load(bad), 1);
    bad = whole;
    datatest::PutU32(bad, first, 0x7FFFFFFFu); // key longer than the file
    EXPECT_EQ(load(bad), 1);
    bad = whole;
    // Skips the second entry's key length (4), padded key (12) and hash (4) to land on its value
    // length.
    datatest::PutU32(bad, first + 4 + 12 + 4, 1000); // value longer than the file
    EXPECT_EQ(load(bad), 1);
    bad = whole;
    // Byte 4 + 6 is the one right after "Engine". The loader has to end the key by its stored
    // length, not by the NUL in the file.
    bad[4 + 6] = 'X'; // key's NUL overwritten: still terminated
    datatest::WriteBytes(scratch_.Root() / "DATA" / "[Cache]" / "cut.cfb", bad);
    ConfigNode* n = Config_LoadFile(path.c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->key, "Engine");
    Config_Close(n);
    EXPECT_EQ(Config_Load("Configs\\NoSuch.cfg"), nullptr);
}

// Damage no compiler writes ends the list where it starts, and the load
// says which file, at which byte and why (the game's start-up box repeats
// it for the configurations it cannot do without).
TEST_F(ConfigTest, DamagedFilesAreNamedWithTheByteAndTheReason)
{
    // Three entries: "Engine" (depth 0), "MaxSpeed = 12.5" (1), "Gears = 5" (1).
    const std::vector<uint8_t> whole = Cfb_Build({{"Engine", "", 0}, {"MaxSpeed", "12.5", 1}, {"Gears", "5", 1}});
    // Works out to 28.
    const uint32_t second = 4 + 8 + 4 + 4 + 4 + 4;          // where "MaxSpeed" starts
    // Works out to 64: "MaxSpeed" takes 12 padded bytes and "12.5" takes 8, so the entry is 36
    // bytes long. "Gears" adds 28 more, for 92 in all.
    const uint32_t third = second + 4 + 12 + 4 + 4 + 8 + 4; // where "Gears" starts
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t offset; // where the refused entry starts
        int kept;
        const char* reason; // null: read whole
    };
    // The offset is where the refused entry starts, not the damaged byte itself: a bad value
    // length at byte 48 is reported as 28. The last word of the file is the third entry's depth;
    // after an entry at depth 1 the deepest allowed is 2, so 3 is refused.
    const std::vector<Case> cases = {
        {"whole", whole, 0, 3, nullptr},
        {"zeroed", hostile::Zeroed(whole), 0, 0, "an entry has no key"},
        {"garbage", hostile::Garbage(whole), 0, 0, "an entry's key runs past the end of the file"},
        {"first key length huge", hostile::WithLE32(whole, 0, 0x7FFFFFFFu), 0, 0,
         "an entry's key runs past the end of the file"},
        {"second value length huge", hostile::WithLE32(whole, second + 4 + 12 + 4, 1000), second, 1,
         "an entry's value runs past the end of the file"},
        {"second key's hash flipped", hostile::Flipped(whole, second + 4 + 12, 0x01), second, 1,
         "an entry's key hash is not its key's"},
        {"second key's letter changed", hostile::Flipped(whole, second + 4, 0x01), second, 1,
         "an entry's key hash is not its key's"},
        {"third deeper than its parent allows", hostile::WithLE32(whole, static_cast<uint32_t>(whole.size()) - 4, 3),
         third, 2, "an entry is deeper than the one before it allows"},
        {"cut inside the third's length", hostile::Cut(whole, third + 2), third, 2, "an entry is cut short"},
        {"cut inside the third's key", hostile::Cut(whole, third + 9), third, 2,
         "an entry's key runs past the end of the file"},
    };
    int number = 0;
    for (const Case& c : cases) {
        // A file of its own each: a file is told of once.
        const std::string file = "hurt" + std::to_string(number++) + ".cfb";
        const std::string path = "[Cache]\\" + file;
        datatest::WriteBytes(scratch_.Root() / "DATA" / "[Cache]" / file, c.bytes);
        ::testing::internal::CaptureStderr();
        // Standard error is captured around the load alone, so that the text compared below is
        // exactly what this call printed.
        ConfigNode* n = Config_LoadFile(path.c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        int count = 0;
        for (ConfigNode* e = n; e; e = e->next) ++count;
        Config_Close(n);
        EXPECT_EQ(count, c.kept) << c.what;
        uint32_t offset = 12345;
        // The report belongs to the latest load and is still readable after the list has been
        // closed.
        const char* reason = Config_GetLoadDamage(&offset);
        if (!c.reason) {
            EXPECT_EQ(reason, nullptr) << c.what;
            EXPECT_EQ(err, "") << c.what;
            continue;
        }
        ASSERT_NE(reason, nullptr) << c.what;
        EXPECT_STREQ(reason, c.reason) << c.what;
        EXPECT_EQ(offset, c.offset) << c.what;
        // Compared in full, so any change to the wording of this line needs a change here. The
        // ending depends on whether an entry before the damage was kept.
        const std::string expected = "Config_LoadFile: " + path + " is damaged at byte " + std::to_string(c.offset) +
                                     " of " + std::to_string(c.bytes.size()) + ": " + c.reason + "; " +
                                     (c.kept ? "the entries before it are used" : "nothing of it is used") + "\n";
        EXPECT_EQ(err, expected) << c.what;
    }
    // Through its data name the line names the configuration too.
    std::vector<uint8_t> zero = hostile::Zeroed(whole);
    // Stored under the name the cache gives "Configs\\Hurt.cfg", so that Config_Load finds it by
    // its data name.
    datatest::WriteBytes(scratch_.Root() / "DATA" / Cfb_CachePath("Configs\\Hurt.cfg"), zero);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Config_Load("Configs\\Hurt.cfg"), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(err.rfind("Config_Load: \"Configs\\Hurt.cfg\" ([Cache]\\", 0), 0u) << err;
    // A missing file is no damage.
    EXPECT_EQ(Config_Load("Configs\\NoSuch.cfg"), nullptr);
    // The load just before found no file and has cleared the report left by Hurt.cfg. The offset
    // pointer is optional.
    EXPECT_EQ(Config_GetLoadDamage(nullptr), nullptr);
}

// A configuration that is no use in part (a level, a kart) is read whole or
// not at all, and what was wrong with it is said in words that follow its
// name: missing, empty, or damaged where and how. An empty file is told of
// as it is read; a missing one is not (configurations are looked for that
// a set need not have). A file loaded again is not told of again.
TEST_F(ConfigTest, WholeLoadsKeepNothingOfADamagedFileAndSayWhatWasWrong)
{
    const std::vector<uint8_t> whole = Cfb_Build({{"Engine", "", 0}, {"MaxSpeed", "12.5", 1}, {"Gears", "5", 1}});
    struct Case {
        const char* what;
        bool present;
        std::vector<uint8_t> bytes;
        int keptWhole;      // entries Config_LoadWhole gives
        int keptLoad;       // entries Config_Load gives
        const char* says;   // Config_DescribeLoad after either; null: read whole
        const char* line;   // what the one line on stderr says after the name; null: no line
    };
    // Half of 92 bytes is 46. The second entry starts at 28, and its length and padded key end at
    // 44, so the cut falls in the hash and the entry is cut short. A plain load keeps "Engine"; a
    // whole load keeps nothing.
    const std::vector<Case> cases = {
        {"whole", true, whole, 3, 3, nullptr, nullptr},
        {"missing", false, {}, 0, 0, "is missing", nullptr},
        {"cut to nothing", true, {}, 0, 0, "is empty", " is empty; nothing of it is used\n"},
        {"cut in half", true, hostile::Cut(whole, whole.size() / 2), 0, 1,
         "is damaged (at byte 28, an entry is cut short)", " is damaged at byte 28 of 46: an entry is cut short; "},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own each: a file is told of once.
        const std::string name = "Configs\\Whole" + std::to_string(number++) + ".cfg";
        const std::filesystem::path file = scratch_.Root() / "DATA" / Cfb_CachePath(name);
        if (c.present) datatest::WriteBytes(file, c.bytes);
        // The strict load goes first and prints the line. The plain load of the same file then
        // stays silent but must still describe the same damage.
        for (bool strict : {true, false}) {
            ::testing::internal::CaptureStderr();
            ConfigNode* n = strict ? Config_LoadWhole(name.c_str()) : Config_Load(name.c_str());
            const std::string err = ::testing::internal::GetCapturedStderr();
            char text[200] = "unchanged";
            // Null means the file was read whole, so the caller needs no separate success flag.
            // Otherwise the words are written to the caller's buffer.
            const char* says = Config_DescribeLoad(text, sizeof text);
            int count = 0;
            for (ConfigNode* e = n; e; e = e->next) ++count;
            Config_Close(n);
            EXPECT_EQ(count, strict ? c.keptWhole : c.keptLoad) << (strict ? "whole" : "in part");
            if (c.says == nullptr) {
                EXPECT_EQ(says, nullptr);
            } else {
                ASSERT_NE(says, nullptr);
                EXPECT_STREQ(says, c.says);
            }
            // The file is told of at its first load only.
            if (c.line == nullptr || !strict) {
                EXPECT_EQ(err, "");
                continue;
            }
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find("\"" + name + "\" ("), std::string::npos) << err;
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
            // Holds for the file cut in half: an intact entry was there, but a whole load gives it
            // up, and the line has to say so.
            if (c.keptWhole == 0 && c.keptLoad > 0) {
                EXPECT_NE(err.find("nothing of it is used"), std::string::npos) << err;
            }
        }
    }
}

TEST_F(ConfigTest, StringLayoutMatchesTheCompiler)
{
    // Written through a memory stream: the length word, the characters, a NUL
    // and zeros up to 4 x (floor((L + 1) / 4) + 1) bytes.
    struct Case {
        std::string text;
        size_t bytes;
    };
    // The characters and their NUL always leave at least one zero byte. "abc" fills 4 bytes with
    // its NUL and still gets another word: 4 x (floor(4 / 4) + 1) = 8.
    const Case cases[] = {{"", 4 + 4}, {"abc", 4 + 8}, {"abcd", 4 + 8}, {"abcdefg", 4 + 12}};
    for (const Case& c : cases) {
        GrStream* s = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(Stream_WriteString(s, c.text.c_str(), static_cast<uint32_t>(c.text.size())), 1);
        GrMemory mem{};
        // Closing the stream hands its buffer over to the caller, so the bytes are copied out
        // before GrFree releases it.
        GrStreamClose(s, &mem);
        std::vector<uint8_t> bytes(mem.start, mem.start + mem.length);
        GrFree(mem.start);
        ASSERT_EQ(bytes.size(), c.bytes) << c.text;
        // The length word counts the characters without the NUL or the padding.
        EXPECT_EQ(datatest::GetU32(bytes, 0), c.text.size());
        EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + c.text.size()), c.text);
        for (size_t k = 4 + c.text.size(); k < bytes.size(); ++k) EXPECT_EQ(bytes[k], 0) << c.text << " byte " << k;
        // The compiler lays an entry's key out the same way.
        const std::vector<uint8_t> entry = Cfb_Build({{c.text.empty() ? "k" : c.text, "", 0}});
        // The empty string is left out because an entry must have a key; "k" only gives Cfb_Build
        // something to work on. For the others the first c.bytes of the entry are its key length
        // and padded key.
        if (!c.text.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(entry.begin(), entry.begin() + c.bytes), bytes);
        }
    }
}

TEST_F(ConfigTest, ConfigurationsLoadFromAMountedArchive)
{
    WadBuilder b;
    // Inside the archive the file carries its full path, "DATA\\" and then the cache path, the
    // same place it would have on disk.
    b.AddFile("DATA\\" + std::string(Cfb_CachePath("Configs\\Race.cfg")),
              Cfb_Build({{"Race", "", 0}, {"Laps", "3", 1}}), true);
    datatest::WriteBytes(scratch_.Root() / "data.wad", b.Build());
    ASSERT_EQ(Wad_Mount("data.wad", 1), 1);
    ConfigNode* race = Config_Load("Configs\\Race.cfg");
    ASSERT_NE(race, nullptr);
    int32_t laps = 0;
    // A new root has no section set, so the complete path is given.
    EXPECT_EQ(Config_GetInt(race, "Race::Laps", &laps), 1);
    EXPECT_EQ(laps, 3);
    Config_Close(race);
    // SetUp loaded this very file from disk, so the null shows that mounting the archive changed
    // where files are looked for.
    EXPECT_EQ(Config_Load("Configs\\Vehicles.cfg"), nullptr); // only on disk: not served any more
}

TEST_F(ConfigTest, ACompiledFolderLoadsByItsDataNames)
{
    datatest::WriteText(scratch_.Root() / "src" / "Configs" / "Levels" / "L01_Hell_01.cfg",
                        "Level\n    Name = Hell\n    Sky = 10,20,30\n");
    datatest::WriteText(scratch_.Root() / "src" / "Configs" / "notes.txt", "not a configuration");
    std::string error;
    // The result is the number of configurations compiled: the .cfg in the nested folder counts
    // and notes.txt does not. Data names start below the folder given, so "src" is no part of
    // them.
    ASSERT_EQ(Cfb_CompileFolder((scratch_.Root() / "src").string(), "DATA", &error), 1) << error;
    ConfigNode* level = Config_Load("Configs\\Levels\\L01_Hell_01.cfg");
    ASSERT_NE(level, nullptr);
    Config_SetSection(level, "Level");
    uint8_t sky[4] = {};
    EXPECT_EQ(Config_GetColour(level, "Sky", sky), 1);
    EXPECT_EQ(std::vector<uint8_t>(sky, sky + 4), (std::vector<uint8_t>{10, 20, 30, 255}));
    Config_Close(level);

    datatest::WriteText(scratch_.Root() / "bad" / "x.cfg", "A\n  B\n C\n");
    // C is indented by 1, between A at 0 and B at 2, so no open level fits. Failure is -1, and the
    // message starts with the path inside the folder.
    EXPECT_EQ(Cfb_CompileFolder((scratch_.Root() / "bad").string(), "DATA", &error), -1);
    EXPECT_EQ(error, "x.cfg: line 3: indentation matches no enclosing level");
}

// Needs no fixture, since the parser works on text in memory and touches neither files nor
// streams.
TEST(CfbCompiler, RefusesMalformedText)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"  Indented\n", "line 1: the first node may not be indented"},
        {"A\n    B\n  C\n", "line 3: indentation matches no enclosing level"},
        {"A\n\tB = 1\n", "line 2: tabs are not allowed in the indentation"},
        {"A\n    = 1\n", "line 2: empty key"},
    };
    for (const Case& c : cases) {
        std::vector<CfbEntry> entries;
        std::string error;
        EXPECT_FALSE(Cfb_Parse(c.text, entries, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    std::vector<CfbEntry> entries;
    // The comment line gives no entry. The value starts after the first "=" and loses the blanks
    // and the carriage return around it, which leaves "x = y". A null error pointer is accepted.
    ASSERT_TRUE(Cfb_Parse("A\n  # note\n  B = x = y \r\n    C\n  D\nE\n", entries, nullptr));
    ASSERT_EQ(entries.size(), 5u);
    // Indentations 0, 2, 4, 2, 0 become depths 0, 1, 2, 1, 0. C sits under B although B has a
    // value, and D returns to B's level.
    const std::vector<uint32_t> depths = {0, 1, 2, 1, 0};
    for (size_t k = 0; k < entries.size(); ++k) EXPECT_EQ(entries[k].depth, depths[k]) << entries[k].key;
    EXPECT_EQ(entries[1].key, "B");
    EXPECT_EQ(entries[1].value, "x = y");
}

} // namespace
