// What the command line asks before the game starts: the help and version
// texts, the data folder, and the words no option reader takes (named on
// stderr; the shell passes over them as it always has).
#pragma once

#include <string>
#include <vector>

enum class LaunchAction { kRun, kHelp, kVersion, kBadUsage };

struct Launch {
    LaunchAction action = LaunchAction::kRun;
    std::string dataFolder;          // "-data DIR"; empty when not given
    std::vector<std::string> words;  // the words left for the shell, in order
    std::vector<std::string> unread; // options and stray words no reader takes
    std::string error;               // kBadUsage: what is wrong
};

// Reads the program's words (argv without the program name). "-data DIR"
// (also "--data DIR" and "--data=DIR") is taken out of the words; "--help",
// "-help", "-h", "-?" and "--version" (also "-version") end the reading.
// Every other word goes to the shell; those no reader of the shell, the
// engine or the game takes are listed in `unread` as well.
Launch Launch_Read(const std::vector<std::string>& args);

// The help text: the options, where the data and the player's files are
// found, and the environment variables of headless runs.
std::string Launch_HelpText();
// "vost VERSION".
std::string Launch_VersionText();

// True when `folder` holds a game to run: "Data\[Cache]\cache.dir" or one of
// the game's archives, names matched without regard to case.
bool Launch_HoldsGameData(const std::string& folder);

// The folder to run in: the one given, else the working folder when it
// holds game data, else the installed data folder beside the program
// (`programFolder` joined with the install layout's relative path) when that
// does, else the working folder (where the shell then reports that no game
// data was found). `working` and `programFolder` are absolute.
std::string Launch_ChooseDataFolder(const Launch& launch, const std::string& working, const std::string& programFolder);
