// The whole game's progress kept between two runs of the program in one
// folder: the first start finds no save and makes one (with the progress
// the player has by then), a second start finds it, loads it, and shows
// that progress. A write cut short by a kill (a partial new file left
// beside the save) costs nothing: the save it would have replaced loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/frontend/frontend.h"
#include "game/frontend/saverecord.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "platform/headless/testing.h"
#include "tests/game/game_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Drawn {
    uint32_t frame;
    std::string text;
};

std::vector<Drawn>& Log()
{
    static std::vector<Drawn> log;
    return log;
}

// Set by the first run: the progress the player has when the save is made.
int32_t g_starsToSet = -1;

void Observe(const FrontEndDraw& d, void*)
{
    if (g_starsToSet >= 0) {
        Game_SetStarCount(g_starsToSet);
        g_starsToSet = -1;
    }
    if (d.text != nullptr) Log().push_back({plat::test::FramesPresented(), d.text});
}

class SaveGame : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        static const FrontEndObserver observer = {Observe, nullptr, nullptr};
        FrontEnd_SetObserver(&observer);
    }
    void TearDown() override
    {
        FrontEnd_SetObserver(nullptr);
        g_starsToSet = -1;
        GameRun::TearDown();
    }

    // One run of the program on the current folder with a script of
    // Return presses at the given frames, closed at `end`.
    static void RunWithReturns(const std::vector<int>& frames, int end)
    {
        std::string script;
        for (int f : frames)
            script += "@" + std::to_string(f) + " key down K|Return\n@" + std::to_string(f + 1) + " key up K|Return\n";
        script += "@" + std::to_string(end) + " window close\n";
        std::string error;
        ASSERT_TRUE(plat::test::LoadScript(script, &error)) << error;
        Engine_SetGameStart(Game_CreateProcess);
        EXPECT_EQ(Run("-quiet -Width 320 -Height 240"), 0);
    }

    // The save files (not their ".new" companions) under SaveGame.
    static std::vector<fs::path> SaveFiles()
    {
        std::vector<fs::path> out;
        if (!fs::exists("SaveGame")) return out;
        for (const auto& e : fs::recursive_directory_iterator("SaveGame"))
            if (e.is_regular_file() && e.path().extension() != ".new") out.push_back(e.path());
        return out;
    }

    static bool DrawnAfter(uint32_t frame, const std::string& text)
    {
        for (const Drawn& d : Log())
            if (d.frame >= frame && d.text == text) return true;
        return false;
    }
};

TEST_F(SaveGame, MadeAtTheFirstStartAndLoadedByTheNext)
{
    UseSet("game");
    // First start: "no saved game found": Return makes one (the card, then,
    // after the check of at least a second, the first slot), Return again
    // once it is saved (a second later).
    g_starsToSet = 321;
    Log().clear();
    RunWithReturns({30, 40, 110, 180}, 200);
    EXPECT_TRUE(DrawnAfter(0, "NO SAVED GAME FOUND. PRESS ENTER TO CREATE ONE."));
    EXPECT_TRUE(DrawnAfter(0, "GAME SAVED."));
    const std::vector<fs::path> saves = SaveFiles();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(fs::file_size(saves[0]), SAVE_RECORD_SIZE);

    // The program killed while writing the next save left a partial new
    // file beside the saved one.
    {
        std::ofstream partial(saves[0].string() + ".new", std::ios::binary);
        partial << std::string(100, '\x5a');
    }

    // The next start, in the same folder, with everything else fresh: the
    // boot finds the save; Return chooses the card, then (after the check)
    // its slot, which loads; Return leaves the message, another leaves the
    // title, and the main menu shows the stars the save holds.
    plat::test::Reset(plat::test::DefaultOptions());
    Game_SetStarCount(0);
    Log().clear();
    RunWithReturns({30, 100, 170, 185}, 200);
    EXPECT_TRUE(DrawnAfter(0, "GAME LOADED."));
    EXPECT_TRUE(DrawnAfter(185, "MAIN MENU"));
    EXPECT_TRUE(DrawnAfter(185, "321"));
    EXPECT_FALSE(DrawnAfter(0, "THE GAME COULD NOT BE LOADED."));
    EXPECT_EQ(Game_GetStarCount(), 321);
}

} // namespace
