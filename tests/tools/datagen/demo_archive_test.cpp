// The packed demo set the cache builder makes (build/<config>/data/demo_wad):
// the archive mounts, holds every configuration and the converted file of
// every model, scene and body at the cache path the engine forms for it,
// never opens a binary entry as text, reads back with nothing else on disk,
// and comes out the same on a second run; a set whose names would share
// cache files is refused with the old output left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/core/wad.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tests/tools/datagen/dataset_helpers.h"
#include "tools/cachebuild/cachebuild.h"

namespace fs = std::filesystem;

namespace {

fs::path Scratch(const char* what) { return datasettest::Scratch("demoarchive", what); }

std::pair<std::string, std::string> CollidingNames() { return datasettest::CollidingNames("", ".png", 777); }

const fs::path kLoose = fs::path(VOST_DATA_DIR) / "demo";
const fs::path kPacked = fs::path(VOST_DATA_DIR) / "demo_wad";

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The archive mounted over a working folder that holds nothing else.
class MountedDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = Scratch("run");
        fs::create_directories(folder_ / "Data");
        fs::copy_file(kPacked / "RuvaVU.wad", folder_ / "RuvaVU.wad");
        previous_ = fs::current_path();
        fs::current_path(folder_);
        ASSERT_TRUE(renderer_.Started());
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Config_Open();
        Text_Open();
        Frame_Open();
        Lws_Open();
        ASSERT_EQ(Wad_Mount("RuvaVU.wad", 1), 1);
    }
    void TearDown() override
    {
        Lws_Close();
        Frame_Close();
        Text_Close();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

private:
    datatest::RendererRunning renderer_;
    fs::path folder_, previous_;
};

TEST(DemoArchive, TheSetIsTheArchiveAnEmptyDataFolderAndTheFlags)
{
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(kPacked)) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Data", "RuvaVU.wad", "Streams"}));
    EXPECT_TRUE(fs::is_empty(kPacked / "Data"));
    EXPECT_EQ(ReadAll(kPacked / "Streams" / "Flags.txt"), ReadAll(kLoose / "Streams" / "Flags.txt"));
    EXPECT_FALSE(fs::exists(kPacked / "ZovaRE.wad"));
}

TEST_F(MountedDemo, EveryEntryOpensInItsOwnModeAtTheCachePathsTheEngineForms)
{
    struct Entry {
        std::string name; // data name
        bool binary;
    };
    std::vector<Entry> entries = {
        {"[Cache]\\cache.dir", true},
        {"language\\english.txt", false},
        {"Levels\\L01\\L01.lws", false},
        {"Vehicles\\Kart01\\Kart01.lws", false},
        {"Levels\\L01\\Track_col.lwo", true},
        {"Levels\\L01\\Road.png", true},
        {"GFX\\FrontEnd\\LoadingScreen.bmp", true},
    };
    char path[CACHE_PATH_SIZE];
    // The converted files, where the engine looks for them: models by name
    // without ".lwo", scenes by file name, bodies by name, scale and mode
    // as the vehicle and the level's ground object ask for them.
    for (const char* model :
         {"Levels\\L01\\Track", "Levels\\L01\\SkyDome", "Vehicles\\Kart01\\Kart01", "Vehicles\\Kart01\\Kart01_Wheel"})
        entries.push_back({Cache_GetPath(path, model, 0, "dff"), true});
    for (const char* scene : {"Levels\\L01\\L01.lws", "Vehicles\\Kart01\\Kart01.lws", "Effects\\StartAnim.lws"})
        entries.push_back({Cache_GetPath(path, scene, 0, "lsf"), true});
    for (const char* body : {"Levels\\L01\\Track_col.lwo|1|1|1|0", "Vehicles\\Kart01\\Kart01_col|1|1|1|1",
                             "Vehicles\\Kart01\\Kart01_WheelCol|1|1|1|1"})
        entries.push_back({Cache_GetPath(path, body, 0, "rbs"), true});
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        void* asBinary = File_Open(e.name.c_str(), "rb");
        void* asText = File_Open(e.name.c_str(), "r");
        EXPECT_EQ(asBinary != nullptr, e.binary);
        EXPECT_EQ(asText != nullptr, !e.binary);
        if (asBinary) File_Close(asBinary);
        if (asText) File_Close(asText);
    }
}

TEST_F(MountedDemo, ConfigurationsTextsAndScenesReadFromTheArchiveAlone)
{
    ConfigNode* game = Config_Load("Configs\\GameData_Demo.cfg");
    ASSERT_NE(game, nullptr);
    int32_t engines = 0;
    EXPECT_EQ(Config_GetInt(game, "GameData::Unlocking::EngineCount", &engines), 1);
    EXPECT_EQ(engines, 1);
    Config_Close(game);
    ConfigNode* kart = Config_Load("Vehicles\\Kart01.cfg");
    ASSERT_NE(kart, nullptr);
    float accelerate = 0;
    EXPECT_EQ(Config_GetFloat(kart, "VHRaycastVehicle::Steering::AccelerateSpeed", &accelerate), 1);
    EXPECT_FLOAT_EQ(accelerate, 7.0f);
    Config_Close(kart);
    EXPECT_EQ(Text_LoadLanguage("language"), 0);
    char buffer[TEXT_MAX_LENGTH + 1];
    EXPECT_STREQ(Text_Get("LS_TITLE", 0, buffer), "VOST KART RACING DEMO");
    // The level scene comes from its cache in the archive (nothing can be
    // converted while an archive is mounted).
    LwsScene* level = Lws_Load("Levels\\L01\\L01.lws", nullptr, kLwsLoadFramesOnly);
    ASSERT_NE(level, nullptr);
    EXPECT_NE(Lws_FindObjectNumbered(level, "__TruckPosition15", 0), nullptr);
    Lws_Destroy(&level);
}

TEST(DemoArchive, ASecondRunGivesTheSameSet)
{
    const fs::path again = Scratch("again");
    const std::string command = std::string("\"") + VOST_CACHEBUILD + "\" \"" + kLoose.string() + "\" \"" +
                                again.string() + "\" 'Configs\\Levels\\L01_Hell_01.cfg' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(ReadAll(again / "RuvaVU.wad") == ReadAll(kPacked / "RuvaVU.wad"));
    EXPECT_EQ(ReadAll(again / "Streams" / "Flags.txt"), ReadAll(kPacked / "Streams" / "Flags.txt"));
    fs::remove_all(again);
}

TEST(DemoArchive, NamesThatWouldShareACacheFileAreRefusedAndTheOldSetStays)
{
    const auto [first, second] = CollidingNames();
    const fs::path loose = Scratch("loose"), out = Scratch("out");
    fs::create_directories(loose / "Data" / "[Cache]");
    std::ofstream(loose / "Data" / first) << "one";
    std::ofstream(loose / "Data" / second) << "two";
    fs::create_directories(out);
    std::ofstream(out / "previous.txt") << "kept";
    CacheBuildOptions options;
    options.input = loose.string();
    options.output = out.string();
    std::string error;
    EXPECT_FALSE(CacheBuild_Run(options, &error));
    EXPECT_NE(error.find(first), std::string::npos) << error;
    EXPECT_NE(error.find(second), std::string::npos) << error;
    EXPECT_EQ(ReadAll(out / "previous.txt"), "kept");
    // Without the second name the set passes the check.
    fs::remove(loose / "Data" / second);
    EXPECT_TRUE(CacheBuild_CheckNames((loose / "Data").string(), &error)) << error;
    fs::remove_all(loose);
    fs::remove_all(out);
}

} // namespace
