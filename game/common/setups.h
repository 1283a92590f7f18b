// Player setups and race-sequence selections: the records through which the
// front end and the race exchange their decisions. They live for the whole
// run, outside both states: which vehicle each of the 16 player slots
// drives, whether a slot is computer-driven and with which driving
// parameters, the level files of the race sequence, and what a race hands
// back (best times, cup points, standings, earnings, podium places).
#pragma once

#include <cstdint>

constexpr int32_t FRONTEND_MAX_PLAYERS = 16;
constexpr int32_t FRONTEND_MAX_LEVELS = 25;
constexpr int32_t FRONTEND_NAME_SIZE = 260; // vehicle names and level paths, terminator included
constexpr int32_t FRONTEND_PODIUM_PLACES = 3;

// Vehicle names and level slots to "NONE"; for every player the six
// computer-driver parameters (10.0, 2.0, 0.2, 3.0, 0.25, -0.2), skill 3 and
// selection 0. Flags, times, points, standings, earnings, targets and the
// podium are left as they are.
void FrontEnd_ResetPlayerSetups();

// Names are copied cut to 259 characters; a null name stores an empty one.
// Indices outside the tables are ignored by setters and read as an empty
// name, zero or false by getters.
void FrontEnd_SetPlayerVehicle(const char* name, int32_t player);
const char* FrontEnd_GetPlayerVehicle(int32_t player);
void FrontEnd_SetLevelFile(const char* path, int32_t slot);
const char* FrontEnd_GetLevelFile(int32_t slot);

void FrontEnd_SetPlayerAi(int32_t on, int32_t player); // bit 0 of the player's flags
int32_t FrontEnd_IsPlayerAi(int32_t player);
void FrontEnd_SetPlayerBestTime(float seconds, int32_t player);
float FrontEnd_GetPlayerBestTime(int32_t player);
void FrontEnd_SetPlayerPoints(int32_t points, int32_t player);
int32_t FrontEnd_GetPlayerPoints(int32_t player);
void FrontEnd_SetStandingsPlayer(int32_t place, int32_t player);
int32_t FrontEnd_GetStandingsPlayer(int32_t place);
void FrontEnd_SetRaceEarnings(int32_t money);
int32_t FrontEnd_GetRaceEarnings();
void FrontEnd_SetTotalEarnings(int32_t money);
int32_t FrontEnd_GetTotalEarnings();

// Computer-driver parameters 1 to 6 and skill, per player.
float FrontEnd_GetAiParam1(int32_t player);
float FrontEnd_GetAiParam2(int32_t player);
float FrontEnd_GetAiParam3(int32_t player);
float FrontEnd_GetAiParam4(int32_t player);
float FrontEnd_GetAiParam5(int32_t player);
float FrontEnd_GetAiParam6(int32_t player);
int32_t FrontEnd_GetAiSkill(int32_t player);
void FrontEnd_SetAiParam1(int32_t player, float value);
void FrontEnd_SetAiParam3(int32_t player, float value);
void FrontEnd_SetAiParam4(int32_t player, float value);
void FrontEnd_SetAiParam6(int32_t player, float value);
// Difficulty 1 gives skill 1, 2 gives 3, 3 gives 2; other values leave it.
void FrontEnd_SetAiSkillFromDifficulty(int32_t player, int32_t difficulty);
void FrontEnd_SetPlayerSelection(int32_t player, int32_t value);
int32_t FrontEnd_GetPlayerSelection(int32_t player);
// The driver (character of the player-select screens, from 0) a racer
// drives as: chosen by a person or given to a computer driver; -1 when the
// setups name none (races started without the front end's choice).
void FrontEnd_SetPlayerCharacter(int32_t player, int32_t character);
int32_t FrontEnd_GetPlayerCharacter(int32_t player);

// Forward to the game's engine-class setter (clamped there) and getter.
void FrontEnd_SetEngineClass(int32_t engineClass);
int32_t FrontEnd_GetEngineClass();

float FrontEnd_GetTimeGameTarget();
void FrontEnd_SetTimeGameTarget(float seconds);
float FrontEnd_GetMoneyGameTarget();
void FrontEnd_SetMoneyGameTarget(float money);

// Places 0 to 2, each a player; other places are ignored on store and read
// as 0.
void FrontEnd_SetPodiumPlayer(int32_t place, int32_t player);
int32_t FrontEnd_GetPodiumPlayer(int32_t place);
void FrontEnd_SetShowPodium(int32_t flag);
int32_t FrontEnd_GetShowPodium();
// The end of a cup: the podium is to be shown, its three places taken by the
// players of standings places 0 to 2.
void FrontEnd_SetPodiumFromStandings();
// The driver whose figure stands on a place (0 to 2): the one its player
// raced as (the figures are the eight drivers', whatever the player's number
// among sixteen); a player without a driver (the demo's) stands as its own
// number.
int32_t FrontEnd_GetPodiumCharacter(int32_t place);

// The word the game boot writes once.
void FrontEnd_SetBootValue(int32_t value);
int32_t FrontEnd_GetBootValue();

// Zeroes every record, as at program start (for tests and a restarted game).
void FrontEnd_ClearPlayerSetups();
