/*
 * Holds one block of plain values in static storage through which the front end and the race pass
 * their choices and results. Setters that take an index check it before they touch the block: a
 * bad player, place or slot is dropped on store and reads back as zero, false, an empty name or,
 * for the driver, -1. Names are copied into fixed fields, so the caller keeps its own string. Only
 * the engine class is kept elsewhere and merely forwarded.
 */
#include "game/common/setups.h"

#include <cstring>

#include "game/common/gamedata.h"

namespace {

// Entry i is the default of parameter i + 1, so FrontEnd_GetAiParam5 returns 0.25 after a reset.
// The length must match PlayerRecord::ai, because the reset copies as many bytes as that array
// holds.
constexpr float kAiDefaults[6] = {10.0f, 2.0f, 0.2f, 3.0f, 0.25f, -0.2f};
constexpr int32_t kDefaultSkill = 3;
constexpr uint32_t kAiFlag = 1;
const char* const kNone = "NONE";

struct PlayerRecord {
    uint32_t flags;
    float bestTime;
    int32_t points;
    float ai[6];
    int32_t skill;
    int32_t selection;
    int32_t character; // the driver chosen or given + 1; 0 for none
};

// Program lifetime: zero at start, never freed.
struct Setups {
    char vehicles[FRONTEND_MAX_PLAYERS][FRONTEND_NAME_SIZE];
    char levels[FRONTEND_MAX_LEVELS][FRONTEND_NAME_SIZE];
    PlayerRecord players[FRONTEND_MAX_PLAYERS];
    // Indexed by place and holding a player number. There are as many places as players, which is
    // why ValidPlayer also checks places.
    int32_t standings[FRONTEND_MAX_PLAYERS];
    int32_t bootValue;
    int32_t raceEarnings;
    int32_t totalEarnings;
    float timeGameTarget;
    float moneyGameTarget;
    int32_t podium[FRONTEND_PODIUM_PLACES];
    int32_t showPodium;
} g_setups;

bool ValidPlayer(int32_t i) { return i >= 0 && i < FRONTEND_MAX_PLAYERS; }

// The field is cleared first and at most 259 characters are copied, so the last byte stays zero
// even where strncpy adds no terminator. The name must not point into the same field, as the
// clearing would wipe it before the copy.
void CopyName(char* out, const char* name)
{
    std::memset(out, 0, FRONTEND_NAME_SIZE);
    if (name != nullptr) std::strncpy(out, name, FRONTEND_NAME_SIZE - 1);
}

// Only the player is checked; the index must be 0 to 5, which the numbered wrappers below pass as
// constants.
float AiParam(int32_t player, int index) { return ValidPlayer(player) ? g_setups.players[player].ai[index] : 0.0f; }

void SetAiParam(int32_t player, int index, float value)
{
    if (ValidPlayer(player)) g_setups.players[player].ai[index] = value;
}

} // namespace

void FrontEnd_ResetPlayerSetups()
{
    for (auto& v : g_setups.vehicles) CopyName(v, kNone);
    for (auto& l : g_setups.levels) CopyName(l, kNone);
    for (PlayerRecord& p : g_setups.players) {
        std::memcpy(p.ai, kAiDefaults, sizeof p.ai);
        p.skill = kDefaultSkill;
        p.selection = 0;
        p.character = 0;
    }
}

// Unlike the reset, this leaves names empty instead of "NONE" and the driving parameters and skill
// at zero. Call FrontEnd_ResetPlayerSetups afterwards where the defaults are needed.
void FrontEnd_ClearPlayerSetups() { g_setups = Setups{}; }

void FrontEnd_SetPlayerVehicle(const char* name, int32_t player)
{
    if (ValidPlayer(player)) CopyName(g_setups.vehicles[player], name);
}

// The pointer leads into the table, so its text changes with the next store to that slot, a reset
// or a clear.
const char* FrontEnd_GetPlayerVehicle(int32_t player) { return ValidPlayer(player) ? g_setups.vehicles[player] : ""; }

void FrontEnd_SetLevelFile(const char* path, int32_t slot)
{
    if (slot >= 0 && slot < FRONTEND_MAX_LEVELS) CopyName(g_setups.levels[slot], path);
}

const char* FrontEnd_GetLevelFile(int32_t slot)
{
    return slot >= 0 && slot < FRONTEND_MAX_LEVELS ? g_setups.levels[slot] : "";
}

void FrontEnd_SetPlayerAi(int32_t on, int32_t player)
{
    if (!ValidPlayer(player)) return;
    uint32_t& flags = g_setups.players[player].flags;
    // The other bits survive: flags 6 become 7 when switched on and 6 again when switched off.
    flags = on ? (flags | kAiFlag) : (flags & ~kAiFlag);
}

int32_t FrontEnd_IsPlayerAi(int32_t player)
{
    return ValidPlayer(player) && (g_setups.players[player].flags & kAiFlag) != 0;
}

void FrontEnd_SetPlayerBestTime(float seconds, int32_t player)
{
    if (ValidPlayer(player)) g_setups.players[player].bestTime = seconds;
}

float FrontEnd_GetPlayerBestTime(int32_t player)
{
    return ValidPlayer(player) ? g_setups.players[player].bestTime : 0.0f;
}

void FrontEnd_SetPlayerPoints(int32_t points, int32_t player)
{
    if (ValidPlayer(player)) g_setups.players[player].points = points;
}

int32_t FrontEnd_GetPlayerPoints(int32_t player) { return ValidPlayer(player) ? g_setups.players[player].points : 0; }

void FrontEnd_SetStandingsPlayer(int32_t place, int32_t player)
{
    // Only the place is checked; the player number is stored as given.
    if (ValidPlayer(place)) g_setups.standings[place] = player;
}

int32_t FrontEnd_GetStandingsPlayer(int32_t place) { return ValidPlayer(place) ? g_setups.standings[place] : 0; }

void FrontEnd_SetRaceEarnings(int32_t money) { g_setups.raceEarnings = money; }

int32_t FrontEnd_GetRaceEarnings() { return g_setups.raceEarnings; }

void FrontEnd_SetTotalEarnings(int32_t money) { g_setups.totalEarnings = money; }

int32_t FrontEnd_GetTotalEarnings() { return g_setups.totalEarnings; }

float FrontEnd_GetAiParam1(int32_t player) { return AiParam(player, 0); }
float FrontEnd_GetAiParam2(int32_t player) { return AiParam(player, 1); }
float FrontEnd_GetAiParam3(int32_t player) { return AiParam(player, 2); }
float FrontEnd_GetAiParam4(int32_t player) { return AiParam(player, 3); }
float FrontEnd_GetAiParam5(int32_t player) { return AiParam(player, 4); }
float FrontEnd_GetAiParam6(int32_t player) { return AiParam(player, 5); }
void FrontEnd_SetAiParam1(int32_t player, float value) { SetAiParam(player, 0, value); }
void FrontEnd_SetAiParam3(int32_t player, float value) { SetAiParam(player, 2, value); }
void FrontEnd_SetAiParam4(int32_t player, float value) { SetAiParam(player, 3, value); }
void FrontEnd_SetAiParam6(int32_t player, float value) { SetAiParam(player, 5, value); }

int32_t FrontEnd_GetAiSkill(int32_t player) { return ValidPlayer(player) ? g_setups.players[player].skill : 0; }

void FrontEnd_SetAiSkillFromDifficulty(int32_t player, int32_t difficulty)
{
    // Entry 0 is padding so that the difficulty can index directly; the guard below never lets it
    // be read.
    static constexpr int32_t kSkillOf[4] = {0, 1, 3, 2}; // by difficulty 1..3
    if (ValidPlayer(player) && difficulty >= 1 && difficulty <= 3)
        g_setups.players[player].skill = kSkillOf[difficulty];
}

void FrontEnd_SetPlayerSelection(int32_t player, int32_t value)
{
    if (ValidPlayer(player)) g_setups.players[player].selection = value;
}

int32_t FrontEnd_GetPlayerSelection(int32_t player)
{
    return ValidPlayer(player) ? g_setups.players[player].selection : 0;
}

void FrontEnd_SetPlayerCharacter(int32_t player, int32_t character)
{
    // Stored one higher so that a zeroed record means no driver: driver 0 is kept as 1, and a
    // negative number is kept as 0, which the getter turns back into -1.
    if (ValidPlayer(player)) g_setups.players[player].character = character >= 0 ? character + 1 : 0;
}

int32_t FrontEnd_GetPlayerCharacter(int32_t player)
{
    return ValidPlayer(player) ? g_setups.players[player].character - 1 : -1;
}

void FrontEnd_SetEngineClass(int32_t engineClass) { Game_SetEngineClass(engineClass); }

int32_t FrontEnd_GetEngineClass() { return Game_GetEngineClass(); }

float FrontEnd_GetTimeGameTarget() { return g_setups.timeGameTarget; }
void FrontEnd_SetTimeGameTarget(float seconds) { g_setups.timeGameTarget = seconds; }
float FrontEnd_GetMoneyGameTarget() { return g_setups.moneyGameTarget; }
void FrontEnd_SetMoneyGameTarget(float money) { g_setups.moneyGameTarget = money; }

void FrontEnd_SetPodiumPlayer(int32_t place, int32_t player)
{
    if (place >= 0 && place < FRONTEND_PODIUM_PLACES) g_setups.podium[place] = player;
}

int32_t FrontEnd_GetPodiumPlayer(int32_t place)
{
    return place >= 0 && place < FRONTEND_PODIUM_PLACES ? g_setups.podium[place] : 0;
}

void FrontEnd_SetPodiumFromStandings()
{
    g_setups.showPodium = 1;
    // The standings are copied now, so they must be complete before this call; later changes to
    // them do not reach the podium.
    for (int32_t place = 0; place < FRONTEND_PODIUM_PLACES; ++place)
        g_setups.podium[place] = FrontEnd_GetStandingsPlayer(place);
}

int32_t FrontEnd_GetPodiumCharacter(int32_t place)
{
    // If player 5 holds the place and drives as 2, the result is 2; with no driver set it is 5. A
    // place outside 0 to 2 reads as player 0 and goes on from there.
    const int32_t player = FrontEnd_GetPodiumPlayer(place);
    const int32_t character = FrontEnd_GetPlayerCharacter(player);
    return character >= 0 ? character : player;
}

void FrontEnd_SetShowPodium(int32_t flag) { g_setups.showPodium = flag; }
int32_t FrontEnd_GetShowPodium() { return g_setups.showPodium; }
void FrontEnd_SetBootValue(int32_t value) { g_setups.bootValue = value; }
int32_t FrontEnd_GetBootValue() { return g_setups.bootValue; }
