#include "tests/tours/tour_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tourcheck::CheckOutput;
using tourcheck::ParseTour;
using tourcheck::Tour;

// What a run of the program might print: the front end, a race, its results.
const char* const kRun = "[game] state frontend\n"
                         "[game] screen FrontEnd_Title\n"
                         "[capture] title frame 90 hash 9cfedf464041e2cd\n"
                         "[game] screen FrontEnd_Main\n"
                         "[game] screen FrontEnd_Launch\n"
                         "[game] start mode=SingleRace level=Levels\\Track1\\Track1.cfg class=50cc players=1 karts=2\n"
                         "[game] state countdown\n"
                         "[capture] grid frame 690 hash bd4bcc332ba96960\n"
                         "[game] state race\n"
                         "[game] weapon hit Mine Kart02#2 -> Kart01#1\n"
                         "[game] lap 1 kart=Kart01#1 time=0:41.20\n"
                         "[capture] racing frame 895 hash abf82605fc5a2a18\n"
                         "[game] state results\n"
                         "[game] finish place=1 kart=Kart01#1 driver=person time=1:23.45\n"
                         "[capture] results frame 990 hash 0123456789abcdef\n"
                         "[game] state frontend\n"
                         "[game] screen FrontEnd_Main\n";

Tour Parsed(const std::string& text)
{
    Tour tour;
    std::string error;
    EXPECT_TRUE(ParseTour("# set: game\n" + text, "t.tour", &tour, &error)) << error;
    return tour;
}

std::string Joined(const std::vector<std::string>& failures)
{
    std::string all;
    for (const std::string& f : failures) all += f + "\n";
    return all;
}

// Log and path lines, in the order they stand, over the made-up run: each
// case gives the tour's lines (the "# set:" line is line 1) and what the
// failure must say ("" when the lines hold).
TEST(TourCheck, LogAndPathLinesHoldOnlyInOrder)
{
    struct Case {
        const char* what;
        const char* lines;
        std::vector<std::string> failure; // texts the one failure holds; empty: none
    } const cases[] = {
        {"logs in order", "# log: state frontend\n# log: start mode=SingleRace\n# log: state results\n", {}},
        {"one log matching twice in a row", "# log: screen FrontEnd_Main\n# log: screen FrontEnd_Main\n", {}},
        {"logs out of order",
         "# log: state results\n# log: state countdown\n",
         {"never printed \"state countdown\" (line 3)", "after \"state results\" (line 2)",
          "it was printed, but before that"}},
        {"a log never printed", "# log: state podium\n", {"never printed \"state podium\" (line 2)"}},
        {"a path in order",
         "# path: screen FrontEnd_Title > screen FrontEnd_Launch > state race > state results\n",
         {}},
        {"a path with an arrow in a part", "# path: state race > weapon hit Mine Kart02#2 -> Kart01#1 > lap 1\n", {}},
        {"a path broken at its third part",
         "# path: state countdown > state race > state countdown > state results\n",
         {"never printed \"state countdown\" (line 2) after \"state race\" (line 2)"}},
        {"a path after a log it must follow",
         "# log: state results\n# path: state race > finish place=1\n",
         {"never printed \"state race\" (line 3) after \"state results\" (line 2)"}},
        {"the first broken line ends the check", "# log: state podium\n# log: state nowhere\n", {"\"state podium\""}},
        {"nolog printed", "# nolog: state countdown\n", {"printed \"state countdown\""}},
        {"nolog not printed", "# nolog: state podium\n", {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> failures = CheckOutput(Parsed(c.lines), kRun);
        if (c.failure.empty()) {
            EXPECT_TRUE(failures.empty()) << c.what << ": " << Joined(failures);
            continue;
        }
        ASSERT_EQ(failures.size(), 1u) << c.what << ": " << Joined(failures);
        for (const std::string& text : c.failure)
            EXPECT_NE(failures[0].find(text), std::string::npos) << c.what << ": " << failures[0];
        // Only a part that was printed somewhere is said to come too early.
        if (std::string(c.what) == "a log never printed") {
            EXPECT_EQ(failures[0].find("before that"), std::string::npos) << failures[0];
        }
    }
}

// The script's capture lines must each have been captured; lines the
// program refused and sanitizer reports fail too.
TEST(TourCheck, ScriptCapturesNeverTakenAndRefusedLinesFail)
{
    const Tour tour = Parsed("@10 capture frame title\n"
                             "+20 key press Return  # capture frame inacomment\n"
                             "# capture frame commented\n"
                             "+20 capture frame \"grid\"\n"
                             "+20 capture frame podium   # never reached\n"
                             "+20 capture frame gri\n");
    ASSERT_EQ(tour.captures.size(), 4u);
    EXPECT_EQ(tour.captures[1].name, "grid");
    EXPECT_EQ(tour.captures[2].line, 6);
    const std::string err = std::string(kRun) + "script: line 9: unknown verb \"jump\"\n" +
                            "==1==ERROR: AddressSanitizer: heap-use-after-free\n";
    const std::vector<std::string> failures = CheckOutput(tour, err);
    const std::string all = Joined(failures);
    EXPECT_EQ(failures.size(), 4u) << all;
    for (const char* text :
         {"\"capture frame podium\" (line 6) was never captured", "\"capture frame gri\" (line 7) was never captured",
          "the script: line 9: unknown verb", "a sanitizer report: ERROR: AddressSanitizer"})
        EXPECT_NE(all.find(text), std::string::npos) << text << " in\n" << all;
    EXPECT_EQ(all.find("capture frame grid\""), std::string::npos) << all;

    // A frame the tour says must never be captured is a line it means the
    // program not to reach; a frame of another name is still looked for.
    const Tour barred = Parsed("@10 capture frame never\n@20 capture frame nevermore\n# nolog: [capture] never\n");
    const std::vector<std::string> left = CheckOutput(barred, kRun);
    ASSERT_EQ(left.size(), 1u) << Joined(left);
    EXPECT_NE(left[0].find("\"capture frame nevermore\" (line 3)"), std::string::npos) << left[0];
    EXPECT_NE(Joined(CheckOutput(barred, "[capture] never frame 1 hash 00\n")).find("printed \"[capture] never\""),
              std::string::npos);
}

// A frame is tied to where the program was: the latest state line before its
// capture, with the latest screen line since that state.
TEST(TourCheck, DuringNamesTheStateAndScreenOfTheFrame)
{
    const std::string retaken = std::string(kRun) + "[capture] grid frame 1200 hash 00\n";
    struct Case {
        const char* err;
        const char* see;
        const char* found; // "" when it holds, else a part of what was found
    } const cases[] = {
        {kRun, "grid during countdown", ""},
        {kRun, "racing during state race", ""},
        {kRun, "results during results", ""},
        {kRun, "title during FrontEnd_Title", ""},
        {kRun, "title during frontend", ""},
        {kRun, "racing during results", "it was taken during \"state race\""},
        // The Launch screen was left for the race: its line comes before
        // the race's state.
        {kRun, "grid during FrontEnd_Launch", "it was taken during \"state countdown\""},
        {kRun, "title during FrontEnd_Main", "\"state frontend\", \"screen FrontEnd_Title\""},
        // The last capture of a name is its file.
        {retaken.c_str(), "grid during FrontEnd_Main", ""},
        {retaken.c_str(), "grid during countdown", "\"state frontend\", \"screen FrontEnd_Main\""},
        {kRun, "podium during podium", "no frame podium was captured"},
        // A name is matched whole, at the start of a line.
        {"[game] state race\n[capture] grid2 frame 1 hash 00\n", "grid during race", "no frame grid was captured"},
        {"[game] state race\nx[capture] grid frame 1 hash 00\n", "grid during race", "no frame grid was captured"},
        {"[capture] grid frame 1 hash 00\n", "grid during race", "printed no state or screen"},
        {"[game] state race x\n[game] state results\n[capture] grid frame 1 hash 00\n", "grid during race x",
         "\"state results\""},
    };
    for (const Case& c : cases) {
        const Tour tour = Parsed(std::string("# see: ") + c.see + "\n");
        ASSERT_EQ(tour.sees.size(), 1u);
        const std::string found = tourcheck::JudgeDuring(tour.sees[0], c.err);
        if (c.found[0] == '\0') {
            EXPECT_EQ(found, "") << c.see;
        } else {
            EXPECT_NE(found.find(c.found), std::string::npos) << c.see << ": " << found;
        }
    }
}

TEST(TourCheck, BadLinesAreRefusedWithTheirNumber)
{
    struct Case {
        const char* lines;
        const char* error;
    } const cases[] = {
        {"# path: state race >  > state results\n", "t.tour:2: path needs a text between each \" > \""},
        {"# path: state race >\n", "t.tour:2: path needs a text"},
        {"# log:\n", "t.tour:2: log needs a text"},
        {"# nolog:\n", "t.tour:2: nolog needs a text"},
        {"# see: grid during\n", "t.tour:2: \"during\" needs a text"},
        {"\n@10 capture frame\n", "t.tour:3: capture frame needs a name"},
        {"# see: grid scene in 0 0 2 1\n", "t.tour:2: a part lies between 0 and 1"},
        {"# see: grid without 255 255 0 in 0 0 1 1\n", "t.tour:2: unknown check \"grid without 255 255 0"},
    };
    for (const Case& c : cases) {
        Tour tour;
        std::string error;
        EXPECT_FALSE(ParseTour(std::string("# set: game\n") + c.lines, "t.tour", &tour, &error)) << c.lines;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.lines << " gave: " << error;
    }
    // "during" takes the rest of the line, spaces and the word "in" too.
    const Tour tour = Parsed("# see: grid during state race in town\n");
    ASSERT_EQ(tour.sees.size(), 1u);
    EXPECT_EQ(tour.sees[0].during, "state race in town");
    EXPECT_EQ(tour.sees[0].words.size(), 2u);
}

// An environment line belongs to the run it stands in; one without a name
// is refused.
TEST(TourCheck, EnvironmentLinesGoWithTheirRun)
{
    const Tour tour = Parsed("# env: VOST_FREE_SPACE=0\n@5 quit\n# restart\n@5 quit\n# restart\n"
                             "# env: XDG_DATA_HOME=/dev/null/a=b\n@5 quit\n");
    ASSERT_EQ(tour.envs.size(), 3u);
    ASSERT_EQ(tour.envs[0].size(), 1u);
    EXPECT_EQ(tour.envs[0][0], (std::pair<std::string, std::string>{"VOST_FREE_SPACE", "0"}));
    EXPECT_TRUE(tour.envs[1].empty());
    ASSERT_EQ(tour.envs[2].size(), 1u);
    EXPECT_EQ(tour.envs[2][0], (std::pair<std::string, std::string>{"XDG_DATA_HOME", "/dev/null/a=b"}));
    Tour bad;
    std::string error;
    EXPECT_FALSE(ParseTour("# env: =1\n", "t", &bad, &error));
    EXPECT_NE(error.find("env needs NAME=VALUE"), std::string::npos) << error;
}

// Restarts split the script; the checks read the stderr of every run as one.
TEST(TourCheck, RestartsSplitTheScriptButNotTheOrder)
{
    const Tour tour = Parsed("@10 capture frame title\n# log: state frontend\n# restart\n@5 capture frame again\n"
                             "# log: state quit\n# log: state frontend\n");
    ASSERT_EQ(tour.scripts.size(), 2u);
    EXPECT_NE(tour.scripts[1].find("capture frame again"), std::string::npos);
    const std::string first = "[game] state frontend\n[capture] title frame 10 hash 00\n[game] state quit\n";
    const std::string second = "[game] state frontend\n[capture] again frame 5 hash 00\n[game] state quit\n";
    EXPECT_TRUE(CheckOutput(tour, first + second).empty()) << Joined(CheckOutput(tour, first + second));
    // The second run never started: its frame and its lines are missing.
    const std::string all = Joined(CheckOutput(tour, first));
    EXPECT_NE(all.find("never printed \"state frontend\" (line 7) after \"state quit\" (line 6)"), std::string::npos)
        << all;
    EXPECT_NE(all.find("\"capture frame again\" (line 5) was never captured"), std::string::npos) << all;
}

} // namespace
