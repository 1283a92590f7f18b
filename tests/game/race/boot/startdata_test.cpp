// What the game cannot start without, on copies of the built data sets
// damaged as a failing disk or an interrupted copy would: a damaged archive
// and a missing or damaged game-data, front-end or vehicle configuration
// end the program with a box naming the file and what is wrong with it
// (exit code 1), where a black screen or a front end whose race never
// starts used to be.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/race/boot/game.h"
#include "tests/game/game_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/hostile/hostile_damage.h"

namespace fs = std::filesystem;

namespace {

class StartData : public gametest::GameRun {
protected:
    void TearDown() override
    {
        Game_ForceDemoArchiveForTests(0);
        GameRun::TearDown();
    }
    // Runs the real game start on the prepared folder: the box shown and
    // the exit code (0 and no box when the game ran its frames).
    struct Outcome {
        int exitCode = 0;
        std::string box;
    };
    static Outcome Start()
    {
        Engine_SetGameStart(Game_CreateProcess);
        std::string error;
        EXPECT_TRUE(plat::test::LoadScript("@3 window close\n", &error)) << error;
        Outcome out;
        try {
            out.exitCode = Run("-quiet");
        } catch (const plat::test::ProcessExit& exit) {
            out.exitCode = exit.code;
        }
        if (!plat::test::MessageBoxes().empty()) out.box = plat::test::MessageBoxes().front().text;
        return out;
    }
    static void Damage(const fs::path& file, const std::function<hostile::Bytes(const hostile::Bytes&)>& how)
    {
        ASSERT_TRUE(fs::exists(file)) << file;
        hostile::WriteFile(file, how(hostile::ReadFile(file)));
    }
};

const std::string kEnding = ". Ensure that the game's data is whole, and that the working directory is correct.";

TEST_F(StartData, AMissingOrDamagedConfigurationEndsTheGameWithABoxNamingIt)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string box; // "" = the game starts
    };
    auto cfb = [](const char* name) { return fs::path("Data") / Cfb_CachePath(name); };
    const std::vector<Case> cases = {
        {"whole", [] {}, ""},
        {"game data zeroed", [&] { Damage(cfb("Configs\\GameData.cfg"), hostile::Zeroed); },
         "Unable to run this game as its configuration \"Configs\\GameData.cfg\" is damaged (at byte 0, an entry has "
         "no key)" +
             kEnding},
        {"game data missing", [&] { fs::remove(cfb("Configs\\GameData.cfg")); },
         "Unable to run this game as its configuration \"Configs\\GameData.cfg\" is missing" + kEnding},
        {"front end's first length huge",
         [&] {
             Damage(cfb("Configs\\FrontEnd\\FrontEnd.cfg"),
                    [](const hostile::Bytes& b) { return hostile::WithLE32(b, 0, 0x7FFFFFFFu); });
         },
         "Unable to run this game as its configuration \"Configs\\FrontEnd\\FrontEnd.cfg\" is damaged (at byte 0, an "
         "entry's key runs past the end of the file)" +
             kEnding},
        {"front end missing", [&] { fs::remove(cfb("Configs\\FrontEnd\\FrontEnd.cfg")); },
         "Unable to run this game as its configuration \"Configs\\FrontEnd\\FrontEnd.cfg\" is missing" + kEnding},
        {"vehicle list emptied",
         [&] { Damage(cfb("Configs\\Vehicles.cfg"), [](const hostile::Bytes&) { return hostile::Bytes{}; }); },
         "Unable to run this game as its configuration \"Configs\\Vehicles.cfg\" is empty" + kEnding},
        {"nothing in the data folder but an empty cache",
         [] {
             fs::remove_all("Data");
             fs::create_directories("Data/[Cache]");
             hostile::WriteFile("Data/[Cache]/cache.dir", {});
         },
         "Unable to run this game as its configuration \"Configs\\GameData.cfg\" is missing" + kEnding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextRun();
        UseSet("frontend");
        c.prepare();
        const Outcome out = Start();
        EXPECT_EQ(out.box, c.box);
        EXPECT_EQ(out.exitCode, c.box.empty() ? 0 : 1);
    }
}

// The demo's archive damaged in each of the ways the archive layer refuses:
// the box names the archive and the reason.
TEST_F(StartData, ADamagedArchiveEndsTheGameWithABoxNamingIt)
{
    const auto damages = hostile::ArchiveDamages();
    // One of each reason the layer gives, so the run stays short.
    std::vector<std::string> reasons;
    for (const hostile::ArchiveDamage& d : damages) {
        if (std::find(reasons.begin(), reasons.end(), d.reason) != reasons.end()) continue;
        reasons.push_back(d.reason);
        SCOPED_TRACE(d.name);
        NextRun();
        UseSet("demo_wad");
        Damage("RuvaVU.wad", d.apply);
        const Outcome out = Start();
        EXPECT_EQ(out.box,
                  "Unable to run this game as its data archive \"RuvaVU.wad\" is damaged (" + d.reason + ")" + kEnding);
        EXPECT_EQ(out.exitCode, 1);
    }
    EXPECT_GE(reasons.size(), 6u);
}

} // namespace
