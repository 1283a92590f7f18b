/*
 * Holds the rules read from the game data file together with the race set-up, the player's
 * progress and the boot options, and works out from them which vehicles, cups and modes are open.
 * Game_LoadGameData writes defaults and then lays the file's keys over them. Everything sits in
 * one record; the boot options must be in it before the load, because two of them decide which key
 * gives the vehicle limit. Several setters clamp to loaded limits, so they belong after the load.
 * After a race, Game_ApplyRaceRewards turns the result into stars, a time unlock or the next cup.
 */
#include "game/common/gamedata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/string.h"
#include "game/common/setups.h"
#include "game/common/gamemode.h"

namespace {

// Already a squared distance, that of 10000 units, so it is stored without squaring.
constexpr float kFarAway = 1e8f;
constexpr int32_t kDemoUnlockedVehicles = 2;
constexpr int32_t kMaxEngineClassesUnlocked = 5;
constexpr int32_t kMaxDifficulty = 3;
constexpr int32_t kMaxHudPlayers = 4;
constexpr int32_t kCheatStars = 1000;

// Settings of the game data file, wiped and read by Game_LoadGameData.
struct Settings {
    int32_t starCost[GAME_VEHICLES];
    int32_t stuntAward[GAME_STUNT_KINDS];
    int32_t initialStars, nightMode, reverseMode, cupCount, engineCount;
    int32_t explosionPenalty, leaderScore, weaponHit, weaponFatalHit;
    int32_t maxPlayerLives, maxHumans, maxVehicles;
    // A place the file gives no award for holds -1, which keeps 0 usable as a real award.
    float singleMoney[GAME_MONEY_PLACES], cupMoney[GAME_MONEY_PLACES];
    int32_t singleMoneyFound, cupMoneyFound;
    int32_t usePodium, useDamage, useExplosion, useNitro, useReverse, useCurrentStars, offroadPenalty, leaderScoring,
        waterBrakes, lapChoice, damageFlash, useTimeUnlock, useDirt, useRandomLoadScreens;
    // The clipping distance is kept squared, so it can be compared with a squared distance without
    // taking a root.
    float vehicleResetTime, vehicleResetRadius, dirtThreshold, pickupClippingSq;
    int32_t demo;
};

// Process lifetime, zeroed by the boot: race set-up, progress, options.
struct State {
    Settings data;
    int32_t vehicles, localPlayers, laps, engineClass, hudPlayers, raceFlag;
    int32_t playerStart[GAME_MAX_PLAYERS];
    int32_t gather, gatherAt[3];
    float trackTime;
    int32_t stars, cups[GAME_ENGINE_CLASSES], classesUnlocked, difficulty;
    // The lock tests below go by timeUnlocked or by star costs; unlocked is only stored and handed
    // back.
    int32_t unlocked[GAME_VEHICLES], timeUnlocked[GAME_VEHICLES];
    int32_t cheat;
    int32_t vehicleListCount, selectedCup, raceSlot;
    // Kind 0 is the one whose cup win opens the next cup, see Game_ApplyRaceRewards.
    int32_t playerKind[GAME_MAX_PLAYERS];
    GameBootOptions options;
    int32_t demoArchive;
} g;

bool ValidVehicle(int32_t i) { return i >= 0 && i < GAME_VEHICLES; }

// Keys are read in this order; each table row names a sub-section and a
// key under "GameData" and the field it fills.
struct IntKey {
    const char* sub; // null: the key sits directly under GameData
    const char* key;
    // A pointer to member rather than an address, so the table stays constant and works on
    // whichever Settings record is being read.
    int32_t Settings::*field;
};

// These keys carry no default of their own. SetDefaults gives a few of the fields a value and
// leaves the others at 0.
constexpr IntKey kIntKeys[] = {
    {"Unlocking", "InitialStarCount", &Settings::initialStars},
    {"Unlocking", "NightMode", &Settings::nightMode},
    {"Unlocking", "ReverseMode", &Settings::reverseMode},
    {"Unlocking", "CupCount", &Settings::cupCount},
    {"Unlocking", "EngineCount", &Settings::engineCount},
    {"Scoring", "ExplosionPenalty", &Settings::explosionPenalty},
    {"Scoring", "LeaderScore", &Settings::leaderScore},
    {"Scoring", "WeaponHit", &Settings::weaponHit},
    {"Scoring", "WeaponFatalHit", &Settings::weaponFatalHit},
    {nullptr, "maxPlayerLives", &Settings::maxPlayerLives},
    {"MaxHumans", "MaxHumans", &Settings::maxHumans},
    {"MaxVehicles", "MaxVehicles", &Settings::maxVehicles},
};

struct BoolKey {
    const char* key;
    int32_t Settings::*field;
    // Written by SetDefaults before the file is read, so it also holds when there is no file at
    // all.
    int32_t byDefault;
};

constexpr BoolKey kMiscBools[] = {
    {"UsePodium", &Settings::usePodium, 1},
    {"UseDamage", &Settings::useDamage, 1},
    {"UseExplosion", &Settings::useExplosion, 1},
    {"UseNitro", &Settings::useNitro, 1},
    {"UseReverse", &Settings::useReverse, 0},
    {"UseCurrentStars", &Settings::useCurrentStars, 0},
    {"OffroadPenalty", &Settings::offroadPenalty, 0},
    {"LeaderScoring", &Settings::leaderScoring, 0},
    {"WaterBrakes", &Settings::waterBrakes, 0},
    {"LapChoice", &Settings::lapChoice, 0},
    {"DamageFlash", &Settings::damageFlash, 0},
    {"UseTimeUnlock", &Settings::useTimeUnlock, 0},
    {"UseDirt", &Settings::useDirt, 0},
    {"UseRandomLoadScreens", &Settings::useRandomLoadScreens, 1},
};

struct FloatKey {
    const char* key;
    float Settings::*field;
    float byDefault;
};

constexpr FloatKey kMiscFloats[] = {
    {"VehicleResetTime", &Settings::vehicleResetTime, 3.0f},
    {"VehicleResetRadius", &Settings::vehicleResetRadius, 5.0f},
    {"DirtThreshold", &Settings::dirtThreshold, 1.0f},
};

const char* Key(const char* sub, const char* key)
{
    // The null ends the argument list. A null sub must therefore be left out of the call, or the
    // list would end before the key.
    return sub != nullptr ? Config_BuildKey("GameData", sub, key, nullptr) : Config_BuildKey("GameData", key, nullptr);
}

void SetDefaults(Settings& s)
{
    // Zeroing comes first; only fields whose default is not 0 need a line below, apart from the
    // tables, which set all of theirs.
    s = Settings{};
    for (int32_t i = 0; i < GAME_VEHICLES; ++i) s.starCost[i] = Game_DefaultVehicleStarCost(i);
    s.engineCount = 1;
    s.maxPlayerLives = 1;
    s.maxHumans = 4;
    s.maxVehicles = 8;
    // The same -1 that MoneyAward returns for a place outside the table, so callers have one value
    // for no award.
    for (int32_t i = 0; i < GAME_MONEY_PLACES; ++i) s.singleMoney[i] = s.cupMoney[i] = -1.0f;
    for (const BoolKey& b : kMiscBools) s.*b.field = b.byDefault;
    for (const FloatKey& f : kMiscFloats) s.*f.field = f.byDefault;
    s.pickupClippingSq = kFarAway;
}

// Keys count from 1 and the table from 0: "Place1" fills entry 0. The found mark is only ever
// raised, by one award or more, and counts on SetDefaults having cleared it.
void ReadMoney(ConfigNode* config, const char* sub, float* table, int32_t* found)
{
    char key[16];
    for (int32_t i = 0; i < GAME_MONEY_PLACES; ++i) {
        std::snprintf(key, sizeof key, "Place%d", i + 1);
        if (Config_GetFloat(config, Key(sub, key), &table[i])) *found = 1;
    }
}

void ReadSettings(ConfigNode* config, Settings& s)
{
    char key[16];
    for (int32_t i = 0; i < GAME_VEHICLES; ++i) {
        std::snprintf(key, sizeof key, "Vehicle%d", i + 1);
        Config_GetInt(config, Key("Unlocking", key), &s.starCost[i]);
    }
    for (int32_t i = 0; i < GAME_STUNT_KINDS; ++i) {
        std::snprintf(key, sizeof key, "Stunt%d", i + 1);
        Config_GetInt(config, Key("StuntAwards", key), &s.stuntAward[i]);
    }
    // The reads rely on a missing key leaving its field alone, which is how the defaults survive.
    for (const IntKey& k : kIntKeys) Config_GetInt(config, Key(k.sub, k.key), &(s.*k.field));
    // Read after the table above, because it replaces the "MaxVehicles" value in the same field.
    // The other way round, the ordinary limit would win.
    if (g.options.wadProcess || g.options.testProcess)
        Config_GetInt(config, Key("MaxWadVehicles", "MaxWadVehicles"), &s.maxVehicles);
    ReadMoney(config, "SingleRaceMoneyAwards", s.singleMoney, &s.singleMoneyFound);
    ReadMoney(config, "CupRaceMoneyAwards", s.cupMoney, &s.cupMoneyFound);
}

void ReadMisc(ConfigNode* config, Settings& s)
{
    for (const BoolKey& b : kMiscBools) Config_GetBool(config, Key("Misc", b.key), &(s.*b.field));
    for (const FloatKey& f : kMiscFloats) Config_GetFloat(config, Key("Misc", f.key), &(s.*f.field));
    // Read into a local because the field holds the square: a distance of 50 is stored as 2500.
    // Without the key the field keeps kFarAway.
    float distance = 0.0f;
    if (Config_GetFloat(config, Key("Misc", "pickupClippingDistance"), &distance))
        s.pickupClippingSq = distance * distance;
}

float MoneyAward(const float* table, int32_t place)
{
    return place >= 0 && place < GAME_MONEY_PLACES ? table[place] : -1.0f;
}

} // namespace

// This wipes the boot options and the progress as well as the settings, so it has to come before
// Game_ReadBootOptions.
void Game_ClearData() { g = State{}; }

int32_t Game_DefaultVehicleStarCost(int32_t index)
{
    // Worked out in double because the fourth power passes the 32-bit range from index 216 on;
    // such values are held at the largest int32_t.
    const double p = std::pow(static_cast<double>(index), 4.0);
    int32_t v = p >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(p);
    // Above 5000 to a multiple of 5000, above 500 of 500, above 50 of 10,
    // above 5 of 5: 0 1 15 80 250 500 1000 2000 4000 5000 10000 ...
    static constexpr int32_t kSteps[][2] = {{5000, 5000}, {500, 500}, {50, 10}, {5, 5}};
    // The steps run from the largest down and only the first that fits is used. Index 6 gives
    // 1296, which is above 500, so the remainder 296 is dropped and 1000 is left. Index 3 gives
    // 81, which is above 50, and becomes 80.
    for (const auto& [above, multiple] : kSteps) {
        if (v > above) {
            v -= v % multiple;
            break;
        }
    }
    return v;
}

void Game_LoadGameData()
{
    // Progress survives a second load except for the time unlocks, which are cleared below, so
    // saved ones have to be put back after this call.
    SetDefaults(g.data);
    // The demo file is tried first, and its presence alone makes the game a demo; the full file is
    // then not opened.
    ConfigNode* config = Config_Load("Configs\\GameData_Demo.cfg");
    g.data.demo = config != nullptr;
    if (config == nullptr) config = Config_Load("Configs\\GameData.cfg");
    if (config != nullptr) ReadSettings(config, g.data);
    // At most three engine classes exist: progress and selection index
    // three-entry tables.
    g.data.engineCount = std::clamp(g.data.engineCount, 1, GAME_ENGINE_CLASSES);
    // Has to follow ReadSettings, since the count is clamped to the limit just read. The race
    // starts out with the full field.
    Game_SetVehicleCount(g.data.maxVehicles);
    std::memset(g.timeUnlocked, 0, sizeof g.timeUnlocked);
    g.trackTime = GAME_TRACK_TIME_DEFAULT;
    if (config != nullptr) {
        ReadMisc(config, g.data);
        Config_Close(config);
    }
}

int32_t Game_GetVehicleStarCost(int32_t vehicle) { return ValidVehicle(vehicle) ? g.data.starCost[vehicle] : 0; }
int32_t Game_GetStuntAward(int32_t kind) { return kind >= 0 && kind < GAME_STUNT_KINDS ? g.data.stuntAward[kind] : 0; }
int32_t Game_GetInitialStarCount() { return g.data.initialStars; }
int32_t Game_GetNightModeStarCost() { return g.data.nightMode; }
int32_t Game_GetReverseModeStarCost() { return g.data.reverseMode; }
int32_t Game_GetCupCount() { return g.data.cupCount; }
int32_t Game_GetEngineCount() { return g.data.engineCount; }
int32_t Game_GetExplosionPenalty() { return g.data.explosionPenalty; }
int32_t Game_GetLeaderScore() { return g.data.leaderScore; }
int32_t Game_GetWeaponHit() { return g.data.weaponHit; }
int32_t Game_GetWeaponFatalHit() { return g.data.weaponFatalHit; }
int32_t Game_GetMaxPlayerLives() { return g.data.maxPlayerLives; }
int32_t Game_GetMaxHumans() { return g.data.maxHumans; }
int32_t Game_GetMaxVehicles() { return g.data.maxVehicles; }
// Vehicles already counted stay as they are; the new limit takes effect at the next
// Game_SetVehicleCount.
void Game_SetMaxVehicles(int32_t count) { g.data.maxVehicles = count; }
int32_t Game_GetSingleRaceMoneyFound() { return g.data.singleMoneyFound; }
float Game_GetSingleRaceMoneyAward(int32_t place) { return MoneyAward(g.data.singleMoney, place); }
int32_t Game_GetCupRaceMoneyFound() { return g.data.cupMoneyFound; }
float Game_GetCupRaceMoneyAward(int32_t place) { return MoneyAward(g.data.cupMoney, place); }
int32_t Game_GetUsePodium() { return g.data.usePodium; }
int32_t Game_GetUseDamage() { return g.data.useDamage; }
int32_t Game_GetUseExplosion() { return g.data.useExplosion; }
int32_t Game_GetUseNitro() { return g.data.useNitro; }
int32_t Game_GetUseReverse() { return g.data.useReverse; }
int32_t Game_GetUseCurrentStars() { return g.data.useCurrentStars; }
int32_t Game_GetOffroadPenalty() { return g.data.offroadPenalty; }
int32_t Game_GetLeaderScoring() { return g.data.leaderScoring; }
int32_t Game_GetWaterBrakes() { return g.data.waterBrakes; }
int32_t Game_GetLapChoice() { return g.data.lapChoice; }
int32_t Game_GetDamageFlash() { return g.data.damageFlash; }
int32_t Game_GetUseTimeUnlock() { return g.data.useTimeUnlock; }
int32_t Game_GetUseRandomLoadScreens() { return g.data.useRandomLoadScreens; }
float Game_GetVehicleResetTime() { return g.data.vehicleResetTime; }
float Game_GetVehicleResetRadius() { return g.data.vehicleResetRadius; }
int32_t Game_GetUseDirt() { return g.data.useDirt; }
float Game_GetDirtThreshold() { return g.data.dirtThreshold; }
float Game_GetPickupClippingDistanceSq() { return g.data.pickupClippingSq; }
int32_t Game_IsDemo() { return g.data.demo; }

// The inner max keeps the upper bound from falling below 0 when the file gives a negative limit,
// as std::clamp needs its bounds in order.
void Game_SetVehicleCount(int32_t count) { g.vehicles = std::clamp(count, 0, std::max(g.data.maxVehicles, 0)); }
// A time trial reports one vehicle without touching the stored count, which is back as soon as the
// mode changes.
int32_t Game_GetVehicleCount() { return GameMode_GetCurrent() == GameMode_TimeTrial ? 1 : g.vehicles; }
void Game_SetLocalPlayerCount(int32_t count) { g.localPlayers = count; }
int32_t Game_GetLocalPlayerCount() { return g.localPlayers; }
void Game_SetLapCount(int32_t laps) { g.laps = laps; }

int32_t Game_GetLapCount()
{
    // These modes do not end by laps. The stored number is left alone for the others.
    const int32_t mode = GameMode_GetCurrent();
    if (mode == GameMode_TimeTrial || mode == GameMode_Gather || mode == GameMode_Stunts) return GAME_ENDLESS_LAPS;
    return g.laps;
}

void Game_SetEngineClass(int32_t engineClass)
{
    // The last valid index is one below the class count, so with two classes a request for 5 gives
    // 1. Before the load the count is 0 and is taken as one class.
    const int32_t last = std::min(std::max(g.data.engineCount, 1), GAME_ENGINE_CLASSES) - 1;
    g.engineClass = std::clamp(engineClass, 0, last);
}

int32_t Game_GetEngineClass() { return g.engineClass; }
void Game_SetHudPlayerCount(int32_t count) { g.hudPlayers = std::clamp(count, 1, kMaxHudPlayers); }
int32_t Game_GetHudPlayerCount() { return g.hudPlayers; }
void Game_SetRaceFlag(int32_t flag) { g.raceFlag = flag; }
int32_t Game_GetRaceFlag() { return g.raceFlag; }

int32_t Game_GetPlayerStartValue(int32_t player)
{
    return player >= 0 && player < GAME_MAX_PLAYERS ? g.playerStart[player] : 0;
}

void Game_SetPlayerStartValue(int32_t player, int32_t value)
{
    if (player >= 0 && player < GAME_MAX_PLAYERS) g.playerStart[player] = value;
}

int32_t Game_GetGatherTotal() { return g.gather; }
void Game_SetGatherTotal(int32_t count) { g.gather = count; }
int32_t Game_GetGatherTotalAt(int32_t kind) { return kind >= 0 && kind < 3 ? g.gatherAt[kind] : 0; }

void Game_SetGatherTotalAt(int32_t kind, int32_t count)
{
    if (kind >= 0 && kind < 3) g.gatherAt[kind] = count;
}

float Game_GetTrackTime() { return g.trackTime; }
void Game_SetTrackTime(float seconds) { g.trackTime = seconds; }
// A time of 0 or less means no time was set and does not qualify; a time equal to the limit does.
// With a limit of 90, 90 passes and 90.1 fails.
int32_t Game_IsQualifyingTime(float seconds) { return seconds > 0.0f && seconds <= g.trackTime ? 1 : 0; }

void Game_SetStarCount(int32_t stars)
{
    // In a demo the call does nothing, so awards and cheats cannot add stars there.
    if (!Game_IsDemo()) g.stars = std::clamp(stars, 0, GAME_MAX_STARS);
}

int32_t Game_GetStarCount()
{
    // Stars stored before the demo file was found are dropped here, on the first read.
    if (Game_IsDemo()) g.stars = 0;
    return g.stars;
}

void Game_SetCupsUnlocked(int32_t engineClass, int32_t cups)
{
    // The upper bound is the loaded cup count. Called before the load, this stores 0 whatever was
    // asked for.
    if (engineClass >= 0 && engineClass < GAME_ENGINE_CLASSES)
        g.cups[engineClass] = std::clamp(cups, 0, std::max(g.data.cupCount, 0));
}

int32_t Game_GetCupsUnlocked(int32_t engineClass)
{
    return engineClass >= 0 && engineClass < GAME_ENGINE_CLASSES ? g.cups[engineClass] : 0;
}

void Game_SetEngineClassesUnlocked(int32_t count)
{
    g.classesUnlocked = std::clamp(count, 0, kMaxEngineClassesUnlocked);
}
int32_t Game_GetEngineClassesUnlocked() { return g.classesUnlocked; }
void Game_SetDifficulty(int32_t difficulty) { g.difficulty = std::clamp(difficulty, 0, kMaxDifficulty); }
int32_t Game_GetDifficulty() { return g.difficulty; }

void Game_SetVehicleUnlockFlag(int32_t vehicle, int32_t flag)
{
    if (ValidVehicle(vehicle)) g.unlocked[vehicle] = flag;
}

int32_t Game_GetVehicleUnlockFlag(int32_t vehicle) { return ValidVehicle(vehicle) ? g.unlocked[vehicle] : 0; }

void Game_SetVehicleTimeUnlocked(int32_t vehicle, int32_t flag)
{
    if (ValidVehicle(vehicle)) g.timeUnlocked[vehicle] = flag;
}

int32_t Game_GetVehicleTimeUnlocked(int32_t vehicle) { return ValidVehicle(vehicle) ? g.timeUnlocked[vehicle] : 0; }
void Game_SetCheatFlag() { g.cheat = 1; }
int32_t Game_GetCheatFlag() { return g.cheat; }

// The clamp protects Game_CountUnlockedVehicles, which uses this count to index tables of
// GAME_VEHICLES entries.
void Game_SetVehicleListCount(int32_t count) { g.vehicleListCount = std::clamp(count, 0, GAME_VEHICLES); }
int32_t Game_GetVehicleListCount() { return g.vehicleListCount; }

// Counts over the listed vehicles only, by time flags or by stars depending on the loaded rule.
// With 100 stars and the default costs 0, 1, 15, 80, 250 the first four count, giving 4, if at
// least that many are listed.
int32_t Game_CountUnlockedVehicles()
{
    if (Game_IsDemo()) return kDemoUnlockedVehicles;
    int32_t count = 0;
    for (int32_t i = 0; i < g.vehicleListCount; ++i) {
        if (g.data.useTimeUnlock)
            count += g.timeUnlocked[i] == 1;
        else
            count += g.data.starCost[i] <= Game_GetStarCount();
    }
    return count;
}

int32_t Game_IsVehicleLocked(int32_t vehicle)
{
    if (g.data.useTimeUnlock && !Game_IsDemo()) {
        const int32_t n = g.vehicleListCount;
        // The last listed vehicle has a rule of its own: it opens once the flags set number at
        // least one less than the list. With ten listed, nine flags are needed.
        if (vehicle == n - 1) return Game_CountUnlockedVehicles() < n - 1;
        return !Game_GetVehicleTimeUnlocked(vehicle);
    }
    // The count serves as a boundary: with 4 open, vehicles 0 to 3 are open and 4 is locked. This
    // agrees with the single costs as long as they do not fall along the list.
    return vehicle >= Game_CountUnlockedVehicles();
}

// A negative cost keeps night mode closed for good, however many stars there are; 0 opens it from
// the start.
int32_t Game_IsNightModeUnlocked() { return g.data.nightMode >= 0 && Game_GetStarCount() >= g.data.nightMode; }

int32_t Game_IsReverseModeUnlocked() { return Game_GetStarCount() >= g.data.reverseMode; }

void Game_SetSelectedCup(int32_t cup) { g.selectedCup = cup; }
int32_t Game_GetSelectedCup() { return g.selectedCup; }

// Opens the next cup, but only when the cup just selected is the newest one in the newest class,
// so winning an older cup again changes nothing. With one class open, two cups in it and four cups
// per class, selecting class 0 and cup 1 raises the cups to 3.
void Game_AdvanceCup()
{
    const int32_t c = g.classesUnlocked;
    // The stored class count may go up to 5 while the cup table has GAME_ENGINE_CLASSES entries,
    // so it is checked before it is used as an index.
    if (c < 1 || c > GAME_ENGINE_CLASSES) return;
    const int32_t k = g.cups[c - 1];
    const bool lastPlayed = Game_GetEngineClass() == c - 1 && g.selectedCup == k - 1;
    if (!lastPlayed) return;
    if (k < g.data.cupCount) {
        g.cups[c - 1] = k + 1;
    } else if (c < g.data.engineCount) {
        // All cups of this class are open, so the next class starts with its first cup. The loaded
        // engine count is at most the table's size, which keeps index c inside it. In the last
        // class neither branch applies and nothing changes.
        g.cups[c] = 1;
        g.classesUnlocked = c + 1;
    }
}

void Game_SetRaceSlot(int32_t slot) { g.raceSlot = slot; }
int32_t Game_GetRaceSlot() { return g.raceSlot; }

void Game_SetPlayerKind(int32_t player, int32_t kind)
{
    if (player >= 0 && player < GAME_MAX_PLAYERS) g.playerKind[player] = kind;
}

int32_t Game_GetPlayerKind(int32_t player)
{
    return player >= 0 && player < GAME_MAX_PLAYERS ? g.playerKind[player] : 0;
}

void Game_ApplyRaceRewards()
{
    // Goes through the setter, so the sum stays within the star limit and a demo gains nothing.
    Game_SetStarCount(Game_GetStarCount() + FrontEnd_GetRaceEarnings());
    const int32_t mode = GameMode_GetCurrent();
    if (mode == GameMode_Qualify) {
        const int32_t vehicle = FrontEnd_GetPlayerSelection(0);
        // Only the first player's vehicle and best time count here, and a vehicle already opened
        // is not tested again.
        if (!Game_GetVehicleTimeUnlocked(vehicle) && Game_IsQualifyingTime(FrontEnd_GetPlayerBestTime(0)))
            Game_SetVehicleTimeUnlocked(vehicle, 1);
    } else if (mode == GameMode_Cup && std::strcmp(FrontEnd_GetLevelFile(g.raceSlot + 1), "NONE") == 0) {
        // Reached only when the slot after this race holds no level, so the cup is complete. The
        // cup moves on only if the leader of the standings is a player of kind 0; a win by another
        // kind leaves the progress as it was.
        const int32_t winner = FrontEnd_GetStandingsPlayer(0);
        for (int32_t i = 0; i < GAME_MAX_PLAYERS; ++i) {
            if (g.playerKind[i] == 0 && i == winner) {
                Game_AdvanceCup();
                break;
            }
        }
    }
}

void Game_CheatAddStars() { Game_SetStarCount(Game_GetStarCount() + kCheatStars); }

void Game_CheatUnlockVehicles()
{
    // The cup moves on under the same test as after a real win, so it stays put unless the newest
    // cup is selected.
    Game_AdvanceCup();
    Game_SetStarCount(GAME_MAX_STARS);
    for (int32_t i = 0; i < GAME_VEHICLES; ++i) g.unlocked[i] = g.timeUnlocked[i] = 1;
}

void Game_CheatUnlockAll()
{
    Game_SetStarCount(GAME_MAX_STARS);
    // Cups and classes are written straight from the loaded limits, so this opens what the data
    // file defines and nothing beyond it. Before the load both limits are 0.
    for (int32_t c = 0; c < GAME_ENGINE_CLASSES; ++c) g.cups[c] = g.data.cupCount;
    g.classesUnlocked = g.data.engineCount;
    for (int32_t i = 0; i < GAME_VEHICLES; ++i) g.unlocked[i] = 1;
}

void Game_ReadBootOptions(int32_t count, char** words)
{
    GameBootOptions& o = g.options;
    // Names and targets come in pairs, and the null ends the list. A new option needs both halves
    // before it.
    String_GetBoolOptions(count, words, 0, "WadProcess", &o.wadProcess, "TestProcess", &o.testProcess,
                          "PlatformProcess", &o.platformProcess, "PsfBuild", &o.psfBuild, "BossTest", &o.bossTest, "AI",
                          &o.ai, nullptr);
    String_GetIntOption(count, words, 0, "EngineSpeed", &o.engineSpeed, "PlayerOrder", &o.playerOrder, nullptr);
}

// Points at the live record, not a copy: it shows options read later and is zeroed by
// Game_ClearData.
const GameBootOptions* Game_GetBootOptions() { return &g.options; }
int32_t Game_GetWadProcess() { return g.options.wadProcess; }
int32_t Game_GetTestProcess() { return g.options.testProcess; }
int32_t Game_IsDemoArchive() { return g.demoArchive; }
void Game_SetDemoArchive(int32_t flag) { g.demoArchive = flag; }
