// The data sets the build makes from data/ and the generators behind them:
// the "frontend" set lands on the cache files the game looks for and reads
// back through the engine's own readers (compiled configuration, language
// tables, images, archives); two builds give the same bytes; bad sources are
// refused with their file and line, leaving the previous output alone; an
// overlay changes only the keys it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unordered_map>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/core/wad.h"
#include "render/core/image.h"
#include "render/core/raster.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "tests/tools/datagen/dataset_helpers.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/datagen/dataset.h"
#include "tools/datagen/filmgen.h"
#include "tools/datagen/fontgen.h"
#include "tools/datagen/langgen.h"
#include "tools/datagen/musicgen.h"
#include "tools/datagen/texgen.h"
#include "tools/datagen/wavgen.h"
#include "tools/wadpack/wad_writer.h"

namespace fs = std::filesystem;

namespace {

using datasettest::Tree;

// The refusal test needs two different configuration names that land on one cache file. Fixing the
// prefix and suffix here keeps both of them below Configs and ending in ".cfg", so they can be
// written as ordinary configuration sources.
std::pair<std::string, std::string> CollidingNames() { return datasettest::CollidingNames("Configs\\", ".cfg", 12345); }

const fs::path kBuilt = VOST_DATA_DIR;
const fs::path kSources = VOST_SOURCE_DATA_DIR;

// Drops the contents, so a failed comparison with a list of names prints names instead of the
// bytes of images and sounds.
std::set<std::string> Names(const std::map<std::string, std::string>& tree)
{
    std::set<std::string> names;
    for (const auto& [name, bytes] : tree) names.insert(name);
    return names;
}

// Reads four bytes with the lowest first, as RIFF headers store them: 44 AC 00 00 gives 0xAC44,
// which is 44100. There is no bounds check, so the caller must know that at + 3 lies inside the
// string.
uint32_t U32(const std::string& b, size_t at)
{
    // Each char goes through uint8_t first: where char is signed, a byte of 0x80 or more would
    // turn negative and its sign bits would flood the higher bytes of the result. The top byte is
    // widened to uint32_t as well, because shifting it left by 24 as an int could reach the sign
    // bit.
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Gives a path and makes no folder there: the tool tests check that a refused run leaves the path
// absent, and Write creates what it needs. Loops ask for the same name again in each round and
// rely on nothing being left from the round before.
fs::path Scratch(const char* what) { return datasettest::Scratch("datagen", what); }

// The stream is a temporary, so it is flushed and closed at the end of the statement and a build
// started on the next line sees the whole text. Binary mode keeps "\n" as one byte, and an
// existing file is replaced.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// --- The built "frontend" set -------------------------------------------------

TEST(FrontEndSet, HoldsTheFilesTheGameLooksFor)
{
    // Cache names: the upper-case hash of each configuration's data name, its
    // top six bits as the folder.
    const std::set<std::string> expected = {
        "Data/Configs/listSizes.cfg",
        "Data/GFX/FrontEnd/FileIcon.png",
        "Data/GFX/FrontEnd/InfoBar.png",
        "Data/GFX/FrontEnd/LoadingBar.png",
        "Data/GFX/FrontEnd/LoadingFrame.png",
        "Data/GFX/FrontEnd/LoadingScreen.bmp",
        "Data/GFX/FrontEnd/Panel.png",
        "Data/GFX/FrontEnd/Star.png",
        "Data/SoundFX/FrontEnd/ui_back.wav",
        "Data/SoundFX/FrontEnd/ui_click_generic.wav",
        "Data/SoundFX/FrontEnd/ui_invalid.wav",
        "Data/SoundFX/FrontEnd/ui_move.wav",
        "Data/SoundFX/FrontEnd/ui_screen_change.wav",
        "Data/SoundFX/FrontEnd/ui_select.wav",
        "Data/[Cache]/12/4b2f8b43.cfb", // Configs\FrontEnd\FrontEnd.cfg
        "Data/[Cache]/25/94bf5c11.cfb", // Configs\Vehicles.cfg
        "Data/[Cache]/2e/baced4f9.cfb", // Configs\FrontEnd\Load.cfg
        "Data/[Cache]/3d/f6a7c420.cfb", // Configs\FrontEnd\MemCard.cfg
        "Data/[Cache]/3f/fdef1bd1.cfb", // Configs\GameData.cfg
        "Data/[Cache]/cache.dir",
        "Data/language/english.txt",
        "Streams/VIDEO/Attract.mpg",
        "Streams/VIDEO/Credits.mpg",
        "Streams/VIDEO/Title.mpg",
        "Streams/VideoPC.dat",
    };
    // Comparing whole sets catches a surplus file as well as a missing one.
    EXPECT_EQ(Names(Tree(kBuilt / "frontend")), expected);
    // The save-screen variant holds the same names as the base set, because its layer changes what
    // a configuration contains and adds no file. The difference in content is checked through the
    // typed getters further down.
    EXPECT_EQ(Names(Tree(kBuilt / "frontend_memcard")), expected);
    // The names the engine forms give the same files.
    const struct {
        const char* name;
        const char* path;
    } cache[] = {
        {"Configs\\GameData.cfg", "[Cache]/3f/fdef1bd1.cfb"},
        {"Configs\\FrontEnd\\FrontEnd.cfg", "[Cache]/12/4b2f8b43.cfb"},
        {"Configs\\FrontEnd\\Load.cfg", "[Cache]/2e/baced4f9.cfb"},
        {"Configs\\Vehicles.cfg", "[Cache]/25/94bf5c11.cfb"},
        {"Configs\\FrontEnd\\MemCard.cfg", "[Cache]/3d/f6a7c420.cfb"},
    };
    // The folder is the hash's first byte shifted right by two: 0x4b >> 2 is 0x12 and 0xfd >> 2 is
    // 0x3f. The result uses forward slashes and has no "Data/" in front, which is why other tests
    // add that prefix before looking a file up in a tree.
    for (const auto& c : cache) EXPECT_EQ(Cfb_CachePath(c.name), c.path) << c.name;
}

// The engine's readers over the built set, with the set as working folder.
class BuiltSet : public ::testing::Test {
protected:
    // Called from the test body and not from SetUp, since each test picks its own set. The engine
    // parts open in the order file, archive, configuration, text, and TearDown closes them in
    // reverse.
    void Enter(const char* set)
    {
        // The working folder belongs to the whole process, so the old one is kept for TearDown to
        // put back; otherwise the next test in this executable would start inside the set.
        previous_ = fs::current_path();
        fs::current_path(kBuilt / set);
        ASSERT_TRUE(renderer_.Started());
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Config_Open();
        Text_Open();
        // Set last, so TearDown closes the engine parts only after all of them were opened.
        entered_ = true;
    }
    // Does nothing unless Enter ran to its end. The archive test makes assertions before it calls
    // Enter, and a failure there arrives here with no engine part open.
    void TearDown() override
    {
        if (!entered_) return;
        Text_Close();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
        fs::current_path(previous_);
    }

    // As a member it exists before the test body runs and is destroyed after TearDown, so it
    // outlasts the engine parts that Enter opens.
    datatest::RendererRunning renderer_;
    fs::path previous_;
    bool entered_ = false;
};

// One expected value of one configuration. The type decides which getter CheckTyped calls and
// which fields it compares: Int, Float and Bool use a, Vector2 uses a and b, Int4 uses all four,
// and String uses only text. Rows are filled by position, so a String row has to spell out four
// zeros before its text.
struct Typed {
    const char* config;
    const char* key;
    enum { Int, Float, Bool, String, Vector2, Int4 } type;
    // A double holds the integers and the fractions used here in one kind of field. CheckTyped
    // casts to the getter's type before comparing, so 0.55 is compared as the nearest float and
    // not as the double.
    double a = 0, b = 0, c = 0, d = 0; // expected numbers
    const char* text = nullptr;        // expected string
};

// Loads and closes the configuration anew for each row, so a table may mix files freely. A
// configuration or key that is missing ends the whole table through ASSERT, while a wrong value is
// only recorded and the next rows still run.
void CheckTyped(const std::vector<Typed>& cases)
{
    for (const Typed& t : cases) {
        SCOPED_TRACE(std::string(t.config) + " " + t.key);
        ConfigNode* root = Config_Load(t.config);
        ASSERT_NE(root, nullptr);
        // Looking the node up first separates "the key is not there" from "the key is there but
        // does not read as this type", which the getter's result alone would not tell apart.
        ASSERT_NE(Config_FindNode(root, t.key), nullptr);
        switch (t.type) {
        case Typed::Int: {
            // No row expects -12345, so a getter that returns 1 without storing anything is
            // caught. The starting values of the other numeric cases serve the same end.
            int32_t v = -12345;
            EXPECT_EQ(Config_GetInt(root, t.key, &v), 1);
            EXPECT_EQ(v, static_cast<int32_t>(t.a));
            break;
        }
        case Typed::Float: {
            float v = -1.0f;
            EXPECT_EQ(Config_GetFloat(root, t.key, &v), 1);
            EXPECT_FLOAT_EQ(v, static_cast<float>(t.a));
            break;
        }
        case Typed::Bool: {
            // Starts at neither 0 nor 1, and the comparison wants exactly 0 or 1, so a getter that
            // stored some other non-zero value for true would fail.
            int32_t v = -1;
            EXPECT_EQ(Config_GetBool(root, t.key, &v), 1);
            EXPECT_EQ(v, static_cast<int32_t>(t.a));
            break;
        }
        case Typed::String: {
            char v[CONFIG_NAME_SIZE];
            EXPECT_EQ(Config_GetString(root, t.key, v, sizeof v), 1);
            EXPECT_STREQ(v, t.text);
            break;
        }
        case Typed::Vector2: {
            float v[2] = {};
            EXPECT_EQ(Config_GetVector2(root, t.key, v), 1);
            EXPECT_FLOAT_EQ(v[0], static_cast<float>(t.a));
            EXPECT_FLOAT_EQ(v[1], static_cast<float>(t.b));
            break;
        }
        case Typed::Int4: {
            // This getter fills floats in spite of its name. Comparing the four as vectors prints
            // them all in one failure, where separate checks would report them one by one.
            float v[4] = {};
            EXPECT_EQ(Config_GetInt4(root, t.key, v), 1);
            EXPECT_EQ(std::vector<float>(v, v + 4),
                      (std::vector<float>{static_cast<float>(t.a), static_cast<float>(t.b), static_cast<float>(t.c),
                                          static_cast<float>(t.d)}));
            break;
        }
        }
        Config_Close(root);
    }
}

// Reaches the configurations in two ways: first by the path of each compiled file, then by data
// name through CheckTyped. The set holds no "Configs/GameData.cfg" as text, so a load by that name
// can succeed only by way of the compiled file.
TEST_F(BuiltSet, EveryCompiledFileReadsBackWithTheTypedGetters)
{
    Enter("frontend");
    // Each compiled file loads by its cache path and holds nodes.
    for (const auto& [name, bytes] : Tree(fs::current_path() / "Data" / "[Cache]")) {
        // The folder also holds "cache.dir", which is no configuration. The length is tested first
        // because size() - 4 would wrap round for a shorter name and substr would throw.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".cfb") continue;
        SCOPED_TRACE(name);
        std::string path = "[Cache]\\" + name;
        // Tree gives names relative to the cache folder with forward slashes, and the engine's
        // names use backslashes: "3f/fdef1bd1.cfb" is loaded as "[Cache]\3f\fdef1bd1.cfb".
        std::replace(path.begin(), path.end(), '/', '\\');
        ConfigNode* root = Config_LoadFile(path.c_str());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->depth, 0u);
        Config_Close(root);
    }
    const char* game = "Configs\\GameData.cfg";
    const char* fe = "Configs\\FrontEnd\\FrontEnd.cfg";
    const char* load = "Configs\\FrontEnd\\Load.cfg";
    CheckTyped({
        {game, "GameData::Unlocking::EngineCount", Typed::Int, 3},
        {game, "GameData::Unlocking::CupCount", Typed::Int, 2},
        {game, "GameData::Unlocking::Vehicle8", Typed::Int, 800},
        {game, "GameData::maxPlayerLives", Typed::Int, 3},
        {game, "GameData::MaxVehicles::MaxVehicles", Typed::Int, 8},
        {game, "GameData::SingleRaceMoneyAwards::Place2", Typed::Float, 20},
        {game, "GameData::Misc::UseCurrentStars", Typed::Bool, 1},
        {game, "GameData::Misc::UseReverse", Typed::Bool, 1},
        {game, "GameData::Misc::pickupClippingDistance", Typed::Float, 120},
        {"Configs\\Vehicles.cfg", "Class1::Vehicle0", Typed::String, 0, 0, 0, 0, "Vehicles\\Kart01.cfg"},
        {"Configs\\Vehicles.cfg", "Class3::Vehicle3", Typed::String, 0, 0, 0, 0, "Vehicles\\Kart04.cfg"},
        {load, "Images::LoadingBarSize", Typed::Vector2, 312, 16},
        {load, "Images::LoadingFrame", Typed::String, 0, 0, 0, 0, "GFX\\FrontEnd\\LoadingFrame.png"},
        {load, "DataSize::FrontEndLoadingType_3", Typed::Int, 500},
        {load, "Fonts::AnimatingFont", Typed::Bool, 0},
        {"Configs\\FrontEnd\\MemCard.cfg", "MemCard::Disabled", Typed::Bool, 1},
        // The main menu: PLAY, OPTIONS, INFORMATION, QUIT centred at y 200,
        // 240, 280, 320, linked by screen names.
        {fe, "FrontEnd_Main::Item0::Pos", Typed::Vector2, 320, 200},
        {fe, "FrontEnd_Main::Item1::Pos", Typed::Vector2, 320, 240},
        {fe, "FrontEnd_Main::Item2::Pos", Typed::Vector2, 320, 280},
        {fe, "FrontEnd_Main::Item0::Text", Typed::String, 0, 0, 0, 0, "LS_MAIN_PLAY"},
        {fe, "FrontEnd_Main::Item0::Link", Typed::String, 0, 0, 0, 0, "FrontEnd_PlayGame"},
        {fe, "FrontEnd_Main::Item1::Link", Typed::String, 0, 0, 0, 0, "FrontEnd_Options"},
        {fe, "FrontEnd_Main::Item3::Pos", Typed::Vector2, 320, 320},
        {fe, "FrontEnd_Main::Item2::Link", Typed::String, 0, 0, 0, 0, "Information_Main"},
        {fe, "FrontEnd_Main::Item3::Link", Typed::String, 0, 0, 0, 0, "FrontEnd_QuitGame"},
        {fe, "FrontEnd_Main::Item2::Style", Typed::String, 0, 0, 0, 0, "TextCentre|Scale"},
        {fe, "FrontEnd_Title::Item0::Link", Typed::String, 0, 0, 0, 0, "FrontEnd_Main"},
        {fe, "FrontEnd_QuitGame::Item0::Text", Typed::String, 0, 0, 0, 0, "LS_QUIT_CONFIRM"},
    });
    // Exactly four items on Main and one on QuitGame.
    ConfigNode* root = Config_Load(fe);
    ASSERT_NE(root, nullptr);
    // The table above can only show that items exist. The absence of the next number shows that
    // the list ends there: Item4 after Item0 to Item3 on the main menu, Item1 after Item0 on the
    // quit screen.
    EXPECT_EQ(Config_FindNode(root, "FrontEnd_Main::Item4"), nullptr);
    EXPECT_EQ(Config_FindNode(root, "FrontEnd_QuitGame::Item1"), nullptr);
    Config_Close(root);
}

// Reads the set built from two layers. MemCard::Disabled is 0 here and 1 in the base set, so the
// first row fails if the later layer did not win; the GameData row fails if that layer pushed out
// files it does not name.
TEST_F(BuiltSet, TheMemCardVariantSwitchesTheSaveScreensOn)
{
    Enter("frontend_memcard");
    CheckTyped({
        {"Configs\\FrontEnd\\MemCard.cfg", "MemCard::Disabled", Typed::Bool, 0},
        {"Configs\\FrontEnd\\MemCard.cfg", "MemCard::Colours::Overlay2", Typed::Int4, 40, 40, 90, 200},
        {"Configs\\FrontEnd\\MemCard.cfg", "MemCard::Text::InfoTextSize", Typed::Float, 0.55},
        // Everything else is the base set's.
        {"Configs\\GameData.cfg", "GameData::Unlocking::EngineCount", Typed::Int, 3},
    });
}

TEST_F(BuiltSet, TheEnglishTableAndTheImagesReadBack)
{
    Enter("frontend");
    EXPECT_EQ(Text_LoadLanguage("language"), 0);
    const struct {
        const char* id;
        const char* text;
    } texts[] = {{"LS_MAIN_PLAY", "PLAY"},
                 {"LS_MAIN_OPTIONS", "OPTIONS"},
                 {"ls_main_quit", "QUIT"},
                 {"LS_TITLE", "VOST KART RACING"},
                 {"LS_MEMCARD_FILENAME8", "SLOT8"}};
    // One byte more than the longest text, for the terminating zero.
    char buffer[TEXT_MAX_LENGTH + 1];
    // The id "ls_main_quit" is in lower case on purpose: ids must be found in any case.
    for (const auto& t : texts) EXPECT_STREQ(Text_Get(t.id, 0, buffer), t.text) << t.id;

    // Pixels as the spec lines give them, through the engine's readers.
    GrImage* star = GtPNGImageRead("Data/GFX/FrontEnd/Star.png"); // disc 255,220,0 on clear
    ASSERT_NE(star, nullptr);
    // The pixel lookup below treats the rows as four-byte GrRGBA values. With another depth it
    // would read the wrong bytes, so the test stops here instead of comparing nonsense.
    ASSERT_EQ(star->depth, 32);
    // The stride counts bytes, so the row is found on the byte pointer before the cast; x then
    // counts whole pixels. Casting first would step four times too far for each row.
    auto at = [](const GrImage* im, int x, int y) {
        return reinterpret_cast<const GrRGBA*>(im->cpPixels + y * im->stride)[x];
    };
    // One point inside the disc and one outside it. The corner must be clear in alpha too, which a
    // reader that dropped the alpha channel would miss.
    const GrRGBA centre = at(star, 16, 16), corner = at(star, 0, 0);
    EXPECT_EQ(std::vector<int>({centre.red, centre.green, centre.blue, centre.alpha}),
              (std::vector<int>{255, 220, 0, 255}));
    EXPECT_EQ(std::vector<int>({corner.red, corner.green, corner.blue, corner.alpha}), (std::vector<int>{0, 0, 0, 0}));
    // The readers hand the image over to the caller, who has to destroy it.
    GrImageDestroy(star);
    GrImage* screen = GtBMPImageRead("Data/GFX/FrontEnd/LoadingScreen.bmp"); // 10,10,60 at the top to 60,10,90
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->width, 128);
    EXPECT_EQ(screen->height, 96);
    // Rows 0 and 95 are the first and last of 96, so both end colours of the gradient must be
    // reached exactly and not one step short. A picture read upside down would swap the two.
    const GrRGBA top = at(screen, 5, 0), bottom = at(screen, 5, 95);
    EXPECT_EQ(std::vector<int>({top.red, top.green, top.blue}), (std::vector<int>{10, 10, 60}));
    EXPECT_EQ(std::vector<int>({bottom.red, bottom.green, bottom.blue}), (std::vector<int>{60, 10, 90}));
    GrImageDestroy(screen);
}

// Reads the files straight from disk and checks the 44-byte WAV header field by field, then ties
// the sizes in it to the length of the sound. For 0.12 s there are 2646 samples, which make 5292
// data bytes and a file of 5336.
TEST(FrontEndSet, SoundsAreMonoPcmOfTheGivenLength)
{
    const struct {
        const char* file;
        double seconds;
    } sounds[] = {{"ui_select.wav", 0.12},  {"ui_screen_change.wav", 0.25}, {"ui_move.wav", 0.05},
                  {"ui_invalid.wav", 0.20}, {"ui_click_generic.wav", 0.04}, {"ui_back.wav", 0.12}};
    for (const auto& s : sounds) {
        SCOPED_TRACE(s.file);
        std::ifstream in(kBuilt / "frontend" / "Data" / "SoundFX" / "FrontEnd" / s.file, std::ios::binary);
        const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fixed offsets below reach byte 43 and U32 does not check bounds, so a truncated or
        // missing file has to stop here.
        ASSERT_GE(b.size(), 44u);
        EXPECT_EQ(b.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own eight leading bytes: a file of 5336 bytes states 5328.
        EXPECT_EQ(U32(b, 4), b.size() - 8);
        EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(U32(b, 16), 16u);
        // Two 16-bit fields are read as one word. The format tag is the low half and the channel
        // count the high half, because the lower bytes come first.
        EXPECT_EQ(U32(b, 20), 1u | (1u << 16)); // PCM, one channel
        EXPECT_EQ(U32(b, 24), 22050u);
        // Bytes a second: 22050 samples of two bytes each.
        EXPECT_EQ(U32(b, 28), 44100u);
        EXPECT_EQ(U32(b, 32), 2u | (16u << 16)); // block 2, 16 bits
        EXPECT_EQ(b.substr(36, 4), "data");
        // Half a sample rounds up: 0.25 s is 5512.5 samples and becomes 5513. Truncating here
        // instead would miss the file's length by one sample.
        const uint32_t samples = static_cast<uint32_t>(std::lround(s.seconds * 22050));
        EXPECT_EQ(U32(b, 40), samples * 2);
        EXPECT_EQ(b.size(), 44u + samples * 2);
    }
}

// --- Archives ---------------------------------------------------------------

TEST_F(BuiltSet, PackedIntoAnArchiveBinaryEntriesNeverOpenAsText)
{
    // The archive is packed and written before Enter, but it can be mounted only afterwards, once
    // Enter has called Wad_Init.
    const fs::path wad = Scratch("wad") / "frontend.wad";
    fs::create_directories(wad.parent_path());
    WadBuilder b;
    std::string error;
    // The set has 25 files, and the four below Streams lie outside the Data folder that is packed,
    // which leaves 21. A file added to the set's Data folder changes this number as well as the
    // list of names.
    ASSERT_EQ(Wad_PackFolder(b, (kBuilt / "frontend" / "Data").string(), "DATA", {}, &error), 21) << error;
    ASSERT_TRUE(b.Write(wad.string()));
    Enter("frontend");
    ASSERT_EQ(Wad_Mount(wad.string().c_str(), 1), 1);
    const struct {
        const char* name;
        bool binary;
    } entries[] = {
        {"[Cache]\\3f\\fdef1bd1.cfb", true}, {"SoundFX\\FrontEnd\\ui_move.wav", true},
        {"GFX\\FrontEnd\\Star.png", true},   {"GFX\\FrontEnd\\LoadingScreen.bmp", true},
        {"language\\english.txt", false},    {"Configs\\listSizes.cfg", false},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        // Each entry is tried in both modes, and exactly one of them must succeed. Checking only
        // the right mode would not notice an archive that opens everything either way.
        void* asBinary = File_Open(e.name, "rb");
        void* asText = File_Open(e.name, "r");
        EXPECT_EQ(asBinary != nullptr, e.binary);
        EXPECT_EQ(asText != nullptr, !e.binary);
        // One of the two handles is expected to be null, so only a handle that was really opened
        // is closed.
        if (asBinary) File_Close(asBinary);
        if (asText) File_Close(asText);
    }
    // The configuration loads from the archive alone.
    CheckTyped({{"Configs\\GameData.cfg", "GameData::Unlocking::CupCount", Typed::Int, 2}});
    char buffer[TEXT_MAX_LENGTH + 1];
    Text_LoadLanguage("language");
    EXPECT_STREQ(Text_Get("LS_MAIN_QUIT", 0, buffer), "QUIT");
}

// Checks three things: which paths count as text, that two paths differing only in case are
// refused, and that one place in the archive cannot be filled twice.
TEST(WadPacking, TheStorageRuleAndCaseClashes)
{
    // The extension alone does not settle a ".cfg": the listed plain-text names count as text and
    // "Weather.cfg" does not. Case makes no difference, as ".MET" shows. The material files need
    // two digits, so ".M17" passes and ".M1" fails, and "dir.txt/file" shows that a folder's
    // extension does not count.
    const struct {
        const char* path;
        bool text;
    } rule[] = {
        {"language/english.txt", true},
        {"Levels/L01/L01.lws", true},
        {"Fonts/Primary.MET", true},
        {"Configs/listSizes.cfg", true},
        {"Configs/Logos.cfg", true},
        {"Streams/VideoPC.dat", true},
        {"Configs/EndLogos.cfg", true},
        {"Textures/water.sqt", true},
        {"[Cache]/2a/0c1d2e3f.M00", true}, // a model's material strings
        {"[Cache]/2a/0c1d2e3f.m17", true},
        {"[Cache]/2a/0c1d2e3f.M1", false},
        {"Configs/Weather.cfg", false}, // compiled configurations are read from their cfb
        {"[Cache]/3f/fdef1bd1.cfb", false},
        {"[Cache]/00/00000001.dff", false},
        {"x/y.lsf", false},
        {"x/y.rbs", false},
        {"a.png", false},
        {"a.bmp", false},
        {"a.wav", false},
        {"Kart01.lwo", false},
        {"dir.txt/file", false},
    };
    for (const auto& r : rule) EXPECT_EQ(Wad_IsTextFile(r.path), r.text) << r.path;

    // Needs a file system that keeps "Configs" and "configs" apart. The two files become one name
    // in the archive, where case does not count.
    const fs::path src = Scratch("clash");
    Write(src / "Configs" / "a.txt", "one");
    Write(src / "configs" / "A.TXT", "two");
    WadBuilder b;
    std::string error;
    // Packing returns the number of files it added, or -1 when it refuses the folder.
    EXPECT_EQ(Wad_PackFolder(b, src.string(), "DATA", {}, &error), -1);
    EXPECT_NE(error.find("differ only in case"), std::string::npos) << error;
    EXPECT_FALSE(b.HasEntry("DATA\\Configs\\a.txt")); // refused whole

    // A folder packed twice at one place would put its paths in twice.
    const fs::path one = Scratch("one");
    Write(one / "Configs" / "a.txt", "one");
    Write(one / "Configs" / "b.txt", "two");
    WadBuilder twice;
    EXPECT_EQ(Wad_PackFolder(twice, one.string(), "DATA", {}, &error), 2);
    // The bytes are kept before the refused attempt, so that building again afterwards shows
    // whether the refusal left any trace in the builder.
    const std::vector<uint8_t> packed = twice.Build();
    // The place is spelt "data" this time, so the clash must be found although it differs in case
    // from the first "DATA".
    EXPECT_EQ(Wad_PackFolder(twice, one.string(), "data", {}, &error), -1);
    EXPECT_NE(error.find("in the archive already"), std::string::npos) << error;
    EXPECT_EQ(twice.Build(), packed);
    // The same folder is fine at another place, and the builder is still usable after a refusal.
    EXPECT_EQ(Wad_PackFolder(twice, one.string(), "MORE", {}, &error), 2) << error;
}

// --- Repeatability and bad sources -----------------------------------------------

TEST(DataSetBuild, TwoRunsGiveIdenticalTrees)
{
    const fs::path a = Scratch("a"), b = Scratch("b");
    // The order matters: a later layer goes over an earlier one, so the variant's folder has to
    // come second.
    const std::vector<std::string> layers = {(kSources / "frontend").string(),
                                             (kSources / "frontend_memcard").string()};
    std::string error;
    ASSERT_TRUE(DataSet_Build(layers, a.string(), &error)) << error;
    ASSERT_TRUE(DataSet_Build(layers, b.string(), &error)) << error;
    const auto first = Tree(a), second = Tree(b);
    // The same 25 files that the list of expected names holds; both have to change together when
    // the set does.
    EXPECT_EQ(first.size(), 25u); // with the three films and the list of those played at the start
    // Compared as a plain truth value, because EXPECT_EQ on the maps would print the bytes of the
    // differing files when it fails.
    EXPECT_TRUE(first == second);
    // ... and the same as the build's own run of the tool.
    EXPECT_TRUE(first == Tree(kBuilt / "frontend_memcard"));
    // A rebuild over an existing output replaces it whole.
    Write(b / "stale.txt", "left from before");
    // The extra file written just before must be gone after this build, or the tree would no
    // longer equal the first one.
    ASSERT_TRUE(DataSet_Build(layers, b.string(), &error)) << error;
    EXPECT_TRUE(Tree(b) == first);
}

// Runs every bad source set against one output folder that already holds a file. For each case the
// build must fail, the message must name the place, and the output folder must still have the same
// names and bytes.
TEST(DataSetBuild, BadSourcesAreRefusedByFileAndLineAndTheOldOutputStays)
{
    const auto [first, second] = CollidingNames();
    // With equal names the second source would just overwrite the first, and no collision would be
    // tested.
    ASSERT_NE(first, second);
    // Turns a data name into the source path it is built from: "Configs\X.cfg" becomes
    // "Data/Configs/X.cfg".
    auto data = [](std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        return "Data/" + name;
    };
    struct Case {
        const char* what;
        // Path below the source folder, then the file's whole text.
        std::vector<std::pair<std::string, std::string>> files;
        std::string expected;                   // the message ends with this
        std::vector<std::string> mentions = {}; // ... and names these
    };
    // Line numbers count blank lines and comments as well. In the texture pattern case the faulty
    // line follows a good one, an empty one and "# x", so the message has to say 4.
    const std::vector<Case> cases = {
        {"configuration indentation",
         {{"Data/Configs/Bad.cfg", "A\n    B\n  C\n"}},
         "Bad.cfg:3: indentation matches no enclosing level"},
        {"texture pattern",
         {{"Data/GFX/t.tex", "a.png 8 8 solid 1,2,3\n\n# x\nb.png 8 8 plaid 1,2,3\n"}},
         "t.tex:4: unknown pattern 'plaid'"},
        {"texture colour",
         {{"Data/GFX/t.tex", "a.png 8 8 solid 1,2,300\n"}},
         "t.tex:1: bad colour '1,2,300' (want r,g,b or r,g,b,a, 0-255)"},
        {"texture size",
         {{"Data/GFX/t.tex", "a.png 0 8 solid 1,2,3\n"}},
         "t.tex:1: width and height must be whole numbers from 1 to 2048"},
        {"texture path", {{"Data/GFX/t.tex", "../a.png 8 8 solid 1,2,3\n"}}, "t.tex:1: bad output path '../a.png'"},
        {"sound frequency",
         {{"Data/S/s.wavs", "a.wav tone 0.1 0.5 440\nb.wav tone 0.1 0.5 5\n"}},
         "s.wavs:2: frequency '5' is not 20 to 11000 Hz"},
        {"sound arguments",
         {{"Data/S/s.wavs", "a.wav sweep 0.1 0.5 440\n"}},
         "s.wavs:1: kind 'sweep' takes 2 arguments"},
        {"sound twice",
         {{"Data/S/s.wavs", "a.wav tone 0.1 0.5 440\nA.WAV tone 0.1 0.5 440\n"}},
         "s.wavs:2: output 'A.WAV' named twice"},
        {"music key",
         {{"Streams/Music/m.music", "a.wav 20 120 A minor 1\nb.wav 20 120 H minor 1\n"}},
         "m.music:2: the key is a note name such as C, F# or Bb"},
        {"music mode",
         {{"Streams/Music/m.music", "a.wav 20 120 A dorian 1\n"}},
         "m.music:1: the mode is major or minor"},
        {"music tempo",
         {{"Streams/Music/m.music", "a.wav 20 300 A minor 1\n"}},
         "m.music:1: the tempo is 80 to 180 beats a minute"},
        {"font kind", {{"Data/F/f.fonts", "A 4 16x16\n"}}, "f.fonts:1: the kind is 1, 2 or 3"},
        {"font cell", {{"Data/F/f.fonts", "A 1 4x16\n"}}, "f.fonts:1: the cell is WxH, each 8 to 64 pixels"},
        {"font key", {{"Data/F/f.fonts", "A 1 16x16 weight 20\n"}}, "f.fonts:1: bad 'weight 20'"},
        {"font twice", {{"Data/F/f.fonts", "A 1 16x16\na 2 16x16\n"}}, "f.fonts:2: font 'a' named twice"},
        {"font extra ASCII",
         {{"Data/F/f.fonts", "A 1 16x16 extra \xC3\xA9z\n"}},
         "f.fonts:1: bad 'extra \xC3\xA9z': each character once, a code from 128 to 65535 (UTF-8)"},
        {"font extra twice",
         {{"Data/F/f.fonts", "A 1 16x16 extra \xC3\xA9\xC3\xA9\n"}},
         "f.fonts:1: bad 'extra \xC3\xA9\xC3\xA9': each character once, a code from 128 to 65535 (UTF-8)"},
        {"font extra beyond 16 bits",
         {{"Data/F/f.fonts", "A 1 16x16 extra \xF0\x9F\x98\x80\n"}},
         "f.fonts:1: bad 'extra \xF0\x9F\x98\x80': each character once, a code from 128 to 65535 (UTF-8)"},
        {"language header",
         {{"Data/language/s.lang", "LS_A = B\n"}},
         "s.lang:1: text before the first '[language]' header"},
        {"language name",
         {{"Data/language/s.lang", "[english]\nLS_A = B\n[klingon]\n"}},
         "s.lang:3: unknown language 'klingon'"},
        {"language line", {{"Data/language/s.lang", "[english]\nLS_A B\n"}}, "s.lang:2: expected ID = text"},
        {"paths differing only in case",
         {{"Data/Configs/A.cfg", "A\n"}, {"Data/configs/a.cfg", "A\n"}},
         "(paths differ only in case)"},
        {"a generated file over a copied one",
         {{"Data/GFX/x.tex", "a.png 8 8 solid 1,2,3\n"}, {"Data/GFX/A.png", "copied"}},
         "x.tex:1: makes 'Data/GFX/a.png', which "},
        {"two configurations on one cache file",
         {{data(first), "A\n"}, {data(second), "B\n"}},
         "makes 'Data/" + Cfb_CachePath(second) + "', which ",
         {"(configuration " + first + ")", "(configuration " + second + ")"}},
        {"a configuration outside Data",
         {{"Configs/GameData.cfg", "A\n"}},
         "GameData.cfg: a configuration must lie under Data"},
        {"an overlay of nothing",
         {{"Data/Configs/A.cfg", "A\n"}, {"Data/Configs/B.cfg.over", "B\n"}},
         "B.cfg.over: lays over 'Data/Configs/B.cfg', which no layer holds"},
        {"an overlay of a plain-text configuration",
         {{"Data/Configs/Logos.cfg", "a.bmp\n"}, {"Data/Configs/Logos.cfg.over", "B\n"}},
         "Logos.cfg.over: lays over 'Data/Configs/Logos.cfg', which is no compiled configuration"},
        {"an overlay's bad line",
         {{"Data/Configs/A.cfg", "A\n"}, {"Data/Configs/A.cfg.over", "A\n    B = 1\n  C = 2\n"}},
         "A.cfg.over:3: indentation matches no enclosing level"},
        {"a configuration like nothing",
         {{"Data/Configs/A.cfg", "A\n"}, {"Data/Configs/B.cfg.like", "like Configs\\C.cfg\nB\n"}},
         "B.cfg.like: is like 'data/configs/c.cfg', which no layer holds"},
        {"a configuration like one without its first line",
         {{"Data/Configs/A.cfg", "A\n"}, {"Data/Configs/B.cfg.like", "# B\n\nB\n    C = 1\n"}},
         "B.cfg.like:3: the first line must be \"like PATH\" (a configuration below Data)"},
        {"a configuration like a picture",
         {{"Data/Configs/A.cfg", "A\n"}, {"Data/Configs/B.cfg.like", "like GFX\\a.png\n"}},
         "B.cfg.like:1: 'GFX/a.png' is no configuration"},
        {"a bad line after the like",
         {{"Data/Configs/A.cfg", "A\n"}, {"Data/Configs/B.cfg.like", "like Configs\\A.cfg\nA\n    B = 1\n  C = 2\n"}},
         "B.cfg.like:4: indentation matches no enclosing level"},
        {"a track whose shortcut crosses the road",
         {{"Data/Levels/T/T.track", "track t.lwo t_col.lwo t.lws\nwidth 12\nstraight 100\nbend 180 30\n"
                                    "straight 100\nbend 180 30\nshortcut 90 380 6\nwall 1 0.5\nbase 30 2\n"
                                    "start 50\ngrid 8 5\nwaypoints 20 30\n"}},
         "T.track:7: the shortcut crosses the road"},
        {"a track's hill without its height",
         {{"Data/Levels/T/T.track", "track t.lwo t_col.lwo t.lws\nreverse t_r.lws\n\nhill 250 40\n"}},
         "T.track:4: expected: hill AT LENGTH HEIGHT"},
        {"a configuration like one and that one itself",
         {{"Data/Configs/A.cfg", "A\n"},
          {"Data/Configs/B.cfg", "B\n"},
          {"Data/Configs/B.cfg.like", "like Configs\\A.cfg\n"}},
         "makes 'Data/" + Cfb_CachePath("Configs\\B.cfg") + "', which "},
    };
    const fs::path out = Scratch("out");
    Write(out / "previous.txt", "the previous output");
    // Taken once for the whole table: no case may change the output, so the same snapshot holds
    // for all of them.
    const auto before = Tree(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new source folder for each case; a bad file left from the case before would cause the
        // refusal in place of the one under test.
        const fs::path src = Scratch("src");
        for (const auto& [name, text] : c.files) Write(src / name, text);
        std::string error;
        EXPECT_FALSE(DataSet_Build({src.string()}, out.string(), &error));
        // An expected text that ends with "which " is only the start of a clause whose rest is not
        // pinned down, so it may stand anywhere in the message. The other texts must close the
        // message, because only the path in front of them varies. "which no layer holds" has the
        // word in the middle, so find does not return size() - 6 and it is treated as an ending.
        if (c.expected.find("which ") == c.expected.size() - 6) {
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        } else {
            // Without this check a message shorter than the expected text would make the
            // subtraction wrap round, and substr would throw instead of reporting the message.
            ASSERT_GE(error.size(), c.expected.size()) << error;
            EXPECT_EQ(error.substr(error.size() - c.expected.size()), c.expected) << error;
        }
        for (const std::string& m : c.mentions) EXPECT_NE(error.find(m), std::string::npos) << error;
        // Checked after each case and not once at the end, so that the trace names the source that
        // damaged the output.
        EXPECT_TRUE(Tree(out) == before);
        // Nothing is left beside the output.
        for (const auto& e : fs::directory_iterator(out.parent_path()))
            EXPECT_EQ(e.path().filename().string().find("out."), std::string::npos) << e.path();
    }
}

// --- Configurations laid over others ----------------------------------------------

// The compiled bytes of configuration text written out by hand.
std::string Compiled(const std::string& text)
{
    // Goes through the parser and the writer alone, without layers or overlays, so the expected
    // bytes do not depend on the merging that the tests examine.
    std::vector<CfbEntry> entries;
    std::string why;
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and so cannot be used in
    // a function that returns a string.
    EXPECT_TRUE(Cfb_Parse(text, entries, &why)) << why;
    const std::vector<uint8_t> bytes = Cfb_Build(entries);
    return std::string(bytes.begin(), bytes.end());
}

// A ".cfg.over" of a later layer changes the configuration of an earlier
// one: each case is the earlier text, the overlay and the whole text the
// set must hold instead.
TEST(DataSetBuild, AnOverlayChangesOnlyTheKeysItNames)
{
    struct Case {
        const char* what;
        const char* base;
        const char* over;
        const char* expected;
    };
    // An overlaid key keeps the spelling it has in the base: "TOPSPEED = 70" over "Top Speed = 60"
    // leaves "Top Speed = 70". New keys go to the end of their section and new top-level sections
    // to the end of the file, which is why Weapons comes before Other and Extra after it.
    const Case cases[] = {
        {"a value deep in a section, the rest in place",
         "Kart\n    General\n        Name = K\n        Mass = 100\n    Wheel\n        Radius = 0.25\n",
         "Kart\n    General\n        Mass = 150\n",
         "Kart\n    General\n        Name = K\n        Mass = 150\n    Wheel\n        Radius = 0.25\n"},
        {"keys matched as the engine matches them (any case, no white space)",
         "Kart\n    General\n        Top Speed = 60\n", "KART\n    general\n        TOPSPEED = 70\n",
         "Kart\n    General\n        Top Speed = 70\n"},
        {"a new key at the end of its section, before the next one",
         "Kart\n    General\n        Name = K\n    Wheel\n        Radius = 0.25\n",
         "Kart\n    General\n        Horn = Beep\n",
         "Kart\n    General\n        Name = K\n        Horn = Beep\n    Wheel\n        Radius = 0.25\n"},
        {"a new sub-section with its keys, and a new top-level section",
         "Kart\n    General\n        Name = K\nOther\n    A = 1\n",
         "Kart\n    Weapons\n        Name0 = Gun\n        GunDamage = 5\nExtra\n    B = 2\n",
         "Kart\n    General\n        Name = K\n    Weapons\n        Name0 = Gun\n        GunDamage = 5\n"
         "Other\n    A = 1\nExtra\n    B = 2\n"},
        {"a section named on the way keeps its value; a bare key empties one", "Kart = 3\n    Sound = horn.wav\n",
         "Kart\n    Sound\n", "Kart = 3\n    Sound\n"},
        {"of equal siblings the first", "List\n    Item = a\n    Item = b\n", "List\n    Item = c\n",
         "List\n    Item = c\n    Item = b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path early = Scratch("early"), late = Scratch("late"), out = Scratch("set");
        Write(early / "Data/Configs/Kart.cfg", c.base);
        // Named in other case than the configuration: a layer's paths match
        // in any case.
        Write(late / "Data/configs/KART.cfg.over", c.over);
        std::string error;
        ASSERT_TRUE(DataSet_Build({early.string(), late.string()}, out.string(), &error)) << error;
        const auto tree = Tree(out);
        // The second file is the cache marker. A third would mean that the overlay was copied or
        // compiled as a file of its own, under the hash of its own name.
        EXPECT_EQ(tree.size(), 2u) << "the configuration and the cache marker, no copy of the overlay";
        // Looked up under the base configuration's name. The hash is taken in upper case, so the
        // overlay's different spelling makes no second cache path.
        const auto built = tree.find("Data/" + Cfb_CachePath("Configs\\Kart.cfg"));
        ASSERT_NE(built, tree.end());
        // Comparing compiled bytes checks the order of the keys as well as their values, which the
        // getters would not show.
        EXPECT_TRUE(built->second == Compiled(c.expected));
    }
}

// A ".cfg.like" of a later layer makes a configuration of its own from an
// earlier one with that one's overlay: the kart's keys, the overlay's
// weapons and the like's own name and mass; the earlier kart stays itself.
TEST(DataSetBuild, AConfigurationLikeAnotherTakesThatOneWithItsOverlayAndItsOwnKeys)
{
    // The overlay and the like both sit in the later layer, so the test also fixes their order:
    // Kart01 receives its overlay before Kart02 is made from it.
    const fs::path early = Scratch("early"), late = Scratch("late"), out = Scratch("set");
    Write(early / "Data/Vehicles/Kart01.cfg", "Kart\n    General\n        Name = K1\n        Mass = 100\n");
    Write(late / "Data/Vehicles/Kart01.cfg.over", "Kart\n    Weapons\n        Name0 = Gun\n");
    // Comments and blank lines may stand before the "like" line. The path in it is spelt in other
    // case than the file, and still has to find it.
    Write(
        late / "Data/Vehicles/Kart02.cfg.like",
        "# The second kart.\n\nlike Vehicles\\KART01.cfg\nKart\n    General\n        Name = K2\n        Mass = 150\n");
    std::string error;
    ASSERT_TRUE(DataSet_Build({early.string(), late.string()}, out.string(), &error)) << error;
    const auto tree = Tree(out);
    EXPECT_EQ(tree.size(), 3u) << "two configurations and the cache marker";
    // Kart02 starts as Kart01 with Weapons added at the end, then Name and Mass are replaced where
    // they stand. So General still comes first with K2 and 150, and Weapons follows, although the
    // like itself never mentions it.
    const auto second = tree.find("Data/" + Cfb_CachePath("Vehicles\\Kart02.cfg"));
    ASSERT_NE(second, tree.end());
    EXPECT_TRUE(
        second->second ==
        Compiled("Kart\n    General\n        Name = K2\n        Mass = 150\n    Weapons\n        Name0 = Gun\n"));
    // Kart01 must still read K1 and 100: the like works on a copy, so its own keys must not reach
    // the configuration it started from.
    const auto first = tree.find("Data/" + Cfb_CachePath("Vehicles\\Kart01.cfg"));
    ASSERT_NE(first, tree.end());
    EXPECT_TRUE(
        first->second ==
        Compiled("Kart\n    General\n        Name = K1\n        Mass = 100\n    Weapons\n        Name0 = Gun\n"));
}

// The taxi set's kart is the demo's with its chassis model changed and
// nothing else: the demo's source text with that one line replaced
// compiles to the taxi set's bytes.
TEST(DataSetBuild, TheTaxiKartIsTheDemoKartWithItsChassisChanged)
{
    // Read in binary, so the text handed to the parser is exactly what the source file holds.
    std::ifstream in(kSources / "demo/Data/Vehicles/Kart01.cfg", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string line = "ChassisV = Vehicles\\Kart01\\Kart01.lwo";
    const size_t at = text.find(line);
    // If the demo's line is ever reworded, the test stops here, before replace is called with
    // npos, which would throw.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, line.size(), "ChassisV = Vehicles\\Kart01\\");
    // Both sets build the same data name, so one cache path serves to look the kart up in either
    // tree.
    const std::string cache = Cfb_CachePath("Vehicles\\Kart01.cfg");
    const auto taxi = Tree(kBuilt / "taxi"), demo = Tree(kBuilt / "demo");
    // at() throws on a missing name, so the taxi set's kart is looked for first to get a readable
    // failure.
    ASSERT_EQ(taxi.count("Data/" + cache), 1u);
    EXPECT_TRUE(taxi.at("Data/" + cache) == Compiled(text));
    // Guards the check above: if the overlay had no effect, the two sets would hold equal bytes,
    // and this line says so.
    EXPECT_FALSE(taxi.at("Data/" + cache) == demo.at("Data/" + cache));
}

// A font's "extra" characters get glyphs after the printable ASCII ones,
// under their own codes (a ".met" file of the first kind names each cell's
// code on its line).
TEST(Generators, AFontsExtraCharactersFollowTheAsciiOnes)
{
    const fs::path dir = Scratch("extra");
    std::vector<FontGenSpec> specs;
    std::string error;
    // The two extra characters are two and three bytes long in UTF-8: C3 A9 is 0xE9, and E2 82 AC
    // is 0x20AC. They have to come out as two glyphs and not as five.
    ASSERT_TRUE(FontGen_Parse("F 1 16x16 extra \xC3\xA9\xE2\x82\xAC\n", "f.fonts", specs, &error)) << error;
    ASSERT_TRUE(FontGen_WriteAll(specs, dir.string(), "f.fonts", &error)) << error;
    std::ifstream in(dir / "F.met");
    std::vector<long> codes;
    for (std::string line; std::getline(in, line);) {
        long code = 0;
        int left = 0, top = 0, right = 0, bottom = 0;
        // Only lines that begin with five numbers describe a cell, and any others are passed over.
        // The code is read with %li, which takes hexadecimal with 0x as well as decimal.
        if (std::sscanf(line.c_str(), "%li %d %d %d %d", &code, &left, &top, &right, &bottom) == 5)
            codes.push_back(code);
    }
    // The printable ASCII characters run from 32 to 126, which makes 95, so '~' is at index 94 and
    // the extras start at 95. An ASSERT, because the lines below index up to 96.
    ASSERT_EQ(codes.size(), 95u + 2u);
    EXPECT_EQ(codes[0], ' ');
    EXPECT_EQ(codes[94], '~');
    EXPECT_EQ(codes[95], 0xE9);
    EXPECT_EQ(codes[96], 0x20AC);
}

// Renders one small picture for each pattern and checks single pixels that can be worked out by
// hand. Colours given as three numbers must come out with alpha 255, while a fourth number is
// taken as the alpha, as in the second stripe.
TEST(Generators, TexturesFollowTheirPatterns)
{
    std::vector<TexGenSpec> specs;
    std::string error;
    ASSERT_TRUE(TexGen_Parse("c.png 4 4 checker 2 0,0,0 255,255,255\n"
                             "s.png 4 1 stripes 1 10,20,30 40,50,60,70\n"
                             "h.png 3 1 hgradient 0,0,0 200,100,50\n"
                             "f.png 4 4 frame 1 1,1,1 9,9,9\n"
                             "g.png 33 33 glow 200,200,200,160 0,0,0,0\n",
                             "spec", specs, &error))
        << error;
    ASSERT_EQ(specs.size(), 5u);
    // The rendered picture is a bare run of four-byte pixels, row after row, so the caller must
    // pass its width. Pixel (2, 1) of a picture 4 wide starts at (1 x 4 + 2) x 4 = 24.
    auto px = [](const std::vector<uint8_t>& p, int w, int x, int y) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
        return std::vector<int>(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at) + 4);
    };
    // Squares of 2: (1, 1) lies in square (0, 0), (2, 1) in square (1, 0) and (2, 2) in square (1,
    // 1). The colour changes across one edge and is back after two.
    const auto checker = TexGen_Render(specs[0]);
    EXPECT_EQ(px(checker, 4, 1, 1), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(px(checker, 4, 2, 1), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(px(checker, 4, 2, 2), (std::vector<int>{0, 0, 0, 255}));
    const auto stripes = TexGen_Render(specs[1]);
    EXPECT_EQ(px(stripes, 4, 0, 0), (std::vector<int>{10, 20, 30, 255}));
    EXPECT_EQ(px(stripes, 4, 1, 0), (std::vector<int>{40, 50, 60, 70}));
    const auto gradient = TexGen_Render(specs[2]);
    EXPECT_EQ(px(gradient, 3, 1, 0), (std::vector<int>{100, 50, 25, 255})); // half way
    // The border is 1 pixel wide, so in a 4 by 4 picture column 0 and the corner (3, 3) belong to
    // it and (1, 2) is already inside.
    const auto frame = TexGen_Render(specs[3]);
    EXPECT_EQ(px(frame, 4, 0, 2), (std::vector<int>{1, 1, 1, 255}));
    EXPECT_EQ(px(frame, 4, 1, 2), (std::vector<int>{9, 9, 9, 255}));
    EXPECT_EQ(px(frame, 4, 3, 3), (std::vector<int>{1, 1, 1, 255}));
    // A glow: the first colour in the middle, fading outwards without a
    // step, the second in the corners.
    const auto glow = TexGen_Render(specs[4]);
    // A size of 33 is odd, so pixel 16 is the exact middle and carries the first colour unmixed.
    EXPECT_EQ(px(glow, 33, 16, 16), (std::vector<int>{200, 200, 200, 160}));
    EXPECT_EQ(px(glow, 33, 0, 0), (std::vector<int>{0, 0, 0, 0}));
    // One more than the alpha in the middle, so that the first turn of the loop, at 160, passes
    // the "less than" check too.
    int previous = 161;
    for (int x = 16; x < 33; ++x) {
        const int alpha = px(glow, 33, x, 16)[3];
        EXPECT_LT(alpha, previous) << x;
        // An even fall from 160 to 0 over the 16 steps to the edge would be 10 a step. A limit of
        // 20 leaves room for a curve but not for a visible ring.
        EXPECT_LT(previous - alpha, 20) << x; // no hard edge
        previous = alpha;
    }
}

// A still is the film's picture as a 24-bit bitmap: its header as the
// format lays it out, its rows from the bottom up in blue, green, red, each
// padded to four bytes (a width of 34 leaves two bytes of padding); the
// title's name stays above its second line at every size.
TEST(Generators, AStillIsTheFilmsPictureAsABitmap)
{
    std::vector<FilmGenSpec> specs;
    std::string error;
    ASSERT_TRUE(FilmGen_Parse("odd.bmp title 3 34 32 VOST | KART RACING\n"
                              "big.bmp title 3 640 480 VOST | KART RACING\n",
                              "spec", specs, &error))
        << error;
    ASSERT_EQ(specs.size(), 2u);
    const FilmGenSpec& odd = specs[0];
    const std::vector<uint8_t> bmp = FilmGen_StillBmp(odd);
    // The bitmap's fields also have their lowest byte first. Each byte is widened before the
    // shift, so the top one cannot run into a sign bit.
    auto u32 = [&](size_t at) {
        return uint32_t{bmp[at]} | uint32_t{bmp[at + 1]} << 8 | uint32_t{bmp[at + 2]} << 16 |
               uint32_t{bmp[at + 3]} << 24;
    };
    const size_t row = 104; // 34 x 3 = 102 bytes, padded to 104
    // The 54 bytes are the 14-byte file header and the 40-byte information header. The pixel
    // offset checked below must name the same 54.
    ASSERT_EQ(bmp.size(), 54u + row * 32u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32(2), bmp.size());
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 34u);
    // A positive height means that the rows are stored from the bottom up; a picture stored from
    // the top down would give a negative number here.
    EXPECT_EQ(u32(22), 32u);
    // Planes and bits a pixel are 16-bit fields, so they are put together from two bytes; u32
    // would mix them into one number.
    EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
    EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);
    EXPECT_EQ(u32(30), 0u);
    const std::vector<uint32_t> picture = FilmGen_Picture(odd, FilmGen_StillPicture(odd));
    // The four corners and two points inside. The right-hand column and the last row are where
    // wrong padding or a wrong row order would show.
    for (const auto& [x, y] : {std::pair{0, 0}, {33, 0}, {17, 5}, {0, 31}, {33, 31}, {20, 27}}) {
        // Picture row 0 is the last row in the file and starts at 54 + 31 x 104 = 3278, while row
        // 31 starts right after the headers at 54.
        const uint8_t* p = &bmp[54 + static_cast<size_t>(31 - y) * row + static_cast<size_t>(x) * 3];
        const uint32_t want = picture[static_cast<size_t>(y) * 34 + static_cast<size_t>(x)];
        // The film's picture packs a pixel as 0xRRGGBB, whereas the bitmap stores blue first, so
        // p[2] is the red byte.
        EXPECT_EQ(uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0], want) << x << "," << y;
    }
    // The name's yellow never reaches the band just above the second line
    // (from 0.33 to 0.36 of the height), where a name drawn too large used
    // to run over it.
    const FilmGenSpec& big = specs[1];
    const std::vector<uint32_t> still = FilmGen_Picture(big, FilmGen_StillPicture(big));
    int yellow = 0, nameRows = 0;
    for (int y = 0; y < big.height; ++y) {
        int here = 0;
        for (int x = 0; x < big.width; ++x)
            here += still[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] == 0xFFF05Au;
        // The band in whole rows: 0.33 x 480 is 158.4 and 0.36 x 480 is 172.8, which gives rows
        // 158 to 172. The numbers hold only for a height of 480.
        if (y >= 158 && y < 173) yellow += here;
        // Counts rows above the band with at least one yellow pixel. Without this a picture that
        // lost its name altogether would pass the check for an empty band.
        nameRows += here > 0 && y < 158;
    }
    EXPECT_EQ(yellow, 0);
    EXPECT_GT(nameRows, 40); // the name is there, large
}

TEST(Generators, ATonePeaksAtItsVolumeAndCrossesZeroAtItsFrequency)
{
    std::vector<WavGenSpec> specs;
    std::string error;
    ASSERT_TRUE(WavGen_Parse("t.wav tone 1.0 0.5 441\n", "spec", specs, &error)) << error;
    const std::vector<int16_t> s = WavGen_Render(specs[0]);
    ASSERT_EQ(s.size(), 22050u);
    // 441 Hz at 22050 Hz: 50 samples a period, so the true peak falls half
    // way between samples 12 and 13 of each period, which reach
    // 0.5 x 32767 x cos(pi / 50) = 16351 in the steady middle.
    int peak = 0, crossings = 0;
    // Only the middle 10000 samples are examined, away from the fades at both ends. Starting above
    // 0 also makes s[i - 1] valid.
    for (size_t i = 5000; i < 15000; ++i) {
        peak = std::max(peak, static_cast<int>(s[i]));
        // Zero counts as positive, so a sample of exactly 0 between two halves of the wave gives
        // one crossing and not two.
        if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(peak, 16351, 1);
    // The window holds 200 periods with two crossings each, so 400. One more or less is allowed
    // for the window's edges.
    EXPECT_NEAR(crossings, 2 * 441 * 10000 / 22050, 1);
    EXPECT_EQ(s.front(), 0);
    EXPECT_EQ(s.back(), 0); // faded out
}

// An engine note loops without a click: it neither rises nor falls, its
// frequencies are rounded to whole cycles over its length (so the sample
// after its last would be its first again), its peak stays within its
// volume, and its fundamental is the strongest of the first harmonics.
TEST(Generators, AnEngineNoteLoopsWithoutAClick)
{
    std::vector<WavGenSpec> specs;
    std::string error;
    // 0.3 s: 6615 samples; 61.5 Hz is 18.45 cycles, rounded to 18 (60 Hz).
    ASSERT_TRUE(WavGen_Parse("e.wav engine 0.3 0.8 61.5 25\n", "spec", specs, &error)) << error;
    const std::vector<int16_t> s = WavGen_Render(specs[0]);
    ASSERT_EQ(s.size(), 6615u);
    // The step is the largest jump between neighbouring samples, used below as the measure of what
    // a listener already hears within the note.
    int peak = 0, step = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        if (i > 0) step = std::max(step, std::abs(s[i] - s[i - 1]));
    }
    // 0.8 x 32767 is 26213.6, which the cast cuts to 26213; the one added allows for rounding up.
    EXPECT_LE(peak, static_cast<int>(0.8 * 32767) + 1);
    EXPECT_GT(peak, static_cast<int>(0.3 * 32767)) << "not faded";
    // The wrap from the last sample to the first is no larger a step than
    // the note makes anywhere else.
    EXPECT_LE(std::abs(s.front() - s.back()), step);
    // The strength of a single frequency by the Goertzel method: a and b carry the last two values
    // of a recurrence that resonates at hz, and the closing expression is the squared magnitude.
    // That is far cheaper than a full transform when only a few frequencies matter.
    auto power = [&s](double hz) {
        const double w = 2.0 * std::acos(-1.0) * hz / WAVGEN_RATE, k = 2.0 * std::cos(w);
        double a = 0, b = 0;
        for (int16_t v : s) {
            const double c = v + k * a - b;
            b = a;
            a = c;
        }
        return a * a + b * b - k * a * b;
    };
    EXPECT_GT(power(60.0), power(120.0));
    // 75 Hz lies between the harmonics at 60 and 120 Hz.
    EXPECT_GT(power(60.0), 100.0 * power(75.0)) << "the rounded fundamental, with no energy between harmonics";
    // After the length and the volume, "engine" wants two numbers. The first line gives one of
    // them, and the second gives both with the last below the lowest frequency allowed.
    const char* bad[][2] = {{"e.wav engine 1 0.5 60\n", "kind 'engine' takes 2 arguments"},
                            {"e.wav engine 1 0.5 60 5\n", "frequency '5' is not 20 to 11000 Hz"}};
    for (const auto& b : bad) {
        EXPECT_FALSE(WavGen_Parse(b[0], "spec", specs, &error)) << b[0];
        EXPECT_NE(error.find(b[1]), std::string::npos) << error;
    }
}

// A track lasts its length, fills the level it is given without clipping,
// fades to silence, is the same on every run and differs with its seed;
// its notes keep to its key: summed over three octaves, the tonic's pitch
// class is louder than each of the five classes outside the scale.
TEST(Generators, AMusicTrackPlaysInItsKeyForItsLength)
{
    // The spec line and the key it should sound in, given separately so that the expected pitch
    // classes do not come from the parser under test.
    struct Case {
        const char* spec;
        int tonic; // pitch class, C = 0
        bool minor;
    };
    const Case cases[] = {{"m.wav 12 120 A minor 3\n", 9, true},
                          {"m.wav 12 120 C major 3\n", 0, false},
                          {"m.wav 12 150 F# minor 9\n", 6, true},
                          {"m.wav 12 100 Bb major 9\n", 10, false}};
    // Power of one frequency over the whole track (Goertzel).
    auto power = [](const std::vector<int16_t>& s, double hz) {
        const double w = 2.0 * std::acos(-1.0) * hz / WAVGEN_RATE, k = 2.0 * std::cos(w);
        double a = 0, b = 0;
        for (int16_t v : s) {
            const double c = v + k * a - b;
            b = a;
            a = c;
        }
        return a * a + b * b - k * a * b;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        std::vector<MusicGenSpec> specs;
        std::string error;
        ASSERT_TRUE(MusicGen_Parse(c.spec, "spec", specs, &error)) << error;
        const std::vector<int16_t> s = MusicGen_Render(specs[0]);
        ASSERT_EQ(s.size(), 12u * 22050u);
        int peak = 0;
        for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
        // The peak must come out at 85 per cent of full scale, about 27852, for every key, tempo
        // and seed in the table; a check for mere clipping would let a quiet track pass.
        EXPECT_NEAR(peak, 0.85 * 32767, 2);
        EXPECT_EQ(s.back(), 0);
        double chroma[12] = {};
        // Notes are numbered with A of octave 4 as 69, which is 440 Hz: 12 x (4 + 1) + 9 = 69, so
        // the exponent is 0. Each class sums its notes in octaves 3 to 5.
        for (int pc = 0; pc < 12; ++pc)
            for (int octave = 3; octave <= 5; ++octave)
                chroma[pc] += power(s, 440.0 * std::pow(2.0, (12 * (octave + 1) + pc - 69) / 12.0));
        // Steps above the tonic, not pitch classes, so one list serves all keys of a mode.
        const std::set<int> scale = c.minor ? std::set<int>{0, 2, 3, 5, 7, 8, 10} : std::set<int>{0, 2, 4, 5, 7, 9, 11};
        for (int step = 0; step < 12; ++step) {
            if (scale.count(step) == 0) {
                // The remainder wraps past the octave: in Bb major the tonic is 10, and 3
                // semitones above it is 13 % 12 = 1.
                EXPECT_GT(chroma[c.tonic], chroma[(c.tonic + step) % 12]) << "semitone " << step << " above the tonic";
            }
        }
        EXPECT_TRUE(MusicGen_Render(specs[0]) == s);
        // Changes the parsed spec itself, so this has to come after the repeat run that needs the
        // old seed.
        specs[0].seed += 1;
        EXPECT_FALSE(MusicGen_Render(specs[0]) == s);
    }
}

// --- The command-line tools -------------------------------------------------------

int RunTool(const std::string& command, std::string* output)
{
    // Standard error is joined to standard output, so the caller finds usage text and error
    // messages in one string, whichever stream the tool used.
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[512];
    // Cleared for each run, so callers can use one string for several tools without finding the
    // output of an earlier one.
    output->clear();
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) *output += buffer;
    const int status = pclose(p);
    // A tool killed by a signal has no exit code and gives -1, as does one that could not be
    // started. A crash therefore cannot pass for the 0 or the 1 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the tools as separate programs: the help of each one, then langgen and trackgen on faulty
// specs, which must exit with 1, name file and line, and leave no output folder.
TEST(Tools, EachExplainsItselfAndNamesTheBadLine)
{
    const std::string dir = VOST_TOOL_DIR;
    const std::vector<std::string> tools = {dir + "/texgen",  dir + "/wavgen", dir + "/langgen", dir + "/trackgen",
                                            dir + "/datagen", VOST_CFBC,       VOST_WADPACK};
    std::string out;
    for (const std::string& tool : tools) {
        EXPECT_EQ(RunTool(tool + " --help", &out), 0) << tool;
        // Searching backwards from position 0 can match only at the very start, so any warning
        // printed before the usage text fails the check.
        EXPECT_EQ(out.rfind("usage: ", 0), 0u) << tool << ": " << out;
    }
    const fs::path src = Scratch("spec");
    Write(src / "bad.lang", "[english]\nLS_OK = fine\n= no id\n");
    const fs::path target = Scratch("tables");
    EXPECT_EQ(RunTool(dir + "/langgen " + (src / "bad.lang").string() + " " + target.string(), &out), 1);
    EXPECT_NE(out.find("bad.lang:3: empty id"), std::string::npos) << out;
    // The lines before the faulty one are valid, so this also shows that nothing is written until
    // the whole file has been read.
    EXPECT_FALSE(fs::exists(target));
    Write(src / "good.lang", "[english]\nLS_OK = fine\n[german]\nLS_OK = gut\n");
    // Uses the target that the refused run left absent, so the tables read back below can come
    // only from this run.
    EXPECT_EQ(RunTool(dir + "/langgen " + (src / "good.lang").string() + " " + target.string(), &out), 0) << out;
    const auto tables = Tree(target);
    // A track spec whose tunnel ends beyond the lap: the line is named and
    // no folder is made.
    Write(src / "bad.track", "track t.lwo t_col.lwo t.lws\nreverse r.lws\noval 100 40 12 10\nwall 1 0.5\n"
                             "base 20 2\ntunnel 300 500 5\nstart 60\ngrid 8 5\nwaypoints 12 20\n");
    const fs::path track = Scratch("track");
    EXPECT_EQ(RunTool(dir + "/trackgen " + (src / "bad.track").string() + " " + track.string(), &out), 1);
    EXPECT_NE(out.find("bad.track:6: the tunnel ends beyond the lap"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(track));
    // One file for each language header, named after it, with the blanks round the equals sign
    // gone.
    EXPECT_EQ(tables,
              (std::map<std::string, std::string>{{"english.txt", "LS_OK=fine\n"}, {"german.txt", "LS_OK=gut\n"}}));
}

} // namespace
