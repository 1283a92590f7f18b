// Game data: the game-wide settings read from "Configs\GameData.cfg" (or
// "Configs\GameData_Demo.cfg", which marks the demo build), the race set-up
// values, the player's progress (stars, cups, engine classes, vehicle
// unlocks) with their clamping setters, the unlock rules, the cup advance
// and the race rewards. Every value is a global read through a getter; the
// game boot zeroes them all.
#pragma once

#include <cstdint>

constexpr int32_t GAME_VEHICLES = 24;      // unlockable vehicles
constexpr int32_t GAME_ENGINE_CLASSES = 3; // "50cc", "100cc", "150cc"
constexpr int32_t GAME_STUNT_KINDS = 8;
constexpr int32_t GAME_MONEY_PLACES = 24;
constexpr int32_t GAME_MAX_STARS = 99999;
constexpr int32_t GAME_MAX_PLAYERS = 16;
constexpr int32_t GAME_ENDLESS_LAPS = 1000000;
constexpr float GAME_TRACK_TIME_DEFAULT = 3600.0f; // seconds, until a level sets its own

// Zeroes every value of this module (the boot's first step).
void Game_ClearData();

// Reads the game data (below); missing keys keep their defaults. With
// neither file the defaults stand as well.
//   GameData::Unlocking::Vehicle1..24    star cost of vehicle i - 1
//                                        (default below)
//   GameData::StuntAwards::Stunt1..8     0
//   GameData::Unlocking::InitialStarCount, NightMode, ReverseMode, CupCount 0
//   GameData::Unlocking::EngineCount     1, kept within 1..3
//   GameData::Scoring::ExplosionPenalty, LeaderScore, WeaponHit,
//                      WeaponFatalHit    0
//   GameData::maxPlayerLives             1
//   GameData::MaxHumans::MaxHumans       4
//   GameData::MaxVehicles::MaxVehicles   8
//   GameData::MaxWadVehicles::MaxWadVehicles  replaces MaxVehicles in the
//                                        data-processing runs
//   GameData::SingleRaceMoneyAwards::Place1..24, CupRaceMoneyAwards::...
//                                        -1.0 (a table found when any is)
//   GameData::Misc::UsePodium, UseDamage, UseExplosion, UseNitro,
//                   UseRandomLoadScreens 1; UseReverse, UseCurrentStars,
//                   OffroadPenalty, LeaderScoring, WaterBrakes, LapChoice,
//                   DamageFlash, UseTimeUnlock, UseDirt 0;
//                   VehicleResetTime 3.0, VehicleResetRadius 5.0,
//                   DirtThreshold 1.0, pickupClippingDistance 1e8 (squared
//                   when given)
// Then the vehicle count is set to MaxVehicles, the time-unlock flags are
// cleared and the track time is 3600 s.
void Game_LoadGameData();

// The default star cost of vehicle index i: (int)i^4 rounded down, above
// 5000 to a multiple of 5000, above 500 of 500, above 50 of 10, above 5 of
// 5 (0 1 15 80 250 500 1000 2000 4000 5000 10000 ...).
int32_t Game_DefaultVehicleStarCost(int32_t index);

// --- Settings read from the game data --------------------------------------
int32_t Game_GetVehicleStarCost(int32_t vehicle);
int32_t Game_GetStuntAward(int32_t kind);
int32_t Game_GetInitialStarCount();
int32_t Game_GetNightModeStarCost();
int32_t Game_GetReverseModeStarCost();
int32_t Game_GetCupCount();
int32_t Game_GetEngineCount();
int32_t Game_GetExplosionPenalty();
int32_t Game_GetLeaderScore();
int32_t Game_GetWeaponHit();
int32_t Game_GetWeaponFatalHit();
int32_t Game_GetMaxPlayerLives();
int32_t Game_GetMaxHumans();
int32_t Game_GetMaxVehicles();
void Game_SetMaxVehicles(int32_t count);
int32_t Game_GetSingleRaceMoneyFound();
float Game_GetSingleRaceMoneyAward(int32_t place);
int32_t Game_GetCupRaceMoneyFound();
float Game_GetCupRaceMoneyAward(int32_t place);
int32_t Game_GetUsePodium();
int32_t Game_GetUseDamage();
int32_t Game_GetUseExplosion();
int32_t Game_GetUseNitro();
int32_t Game_GetUseReverse();
int32_t Game_GetUseCurrentStars();
int32_t Game_GetOffroadPenalty();
int32_t Game_GetLeaderScoring();
int32_t Game_GetWaterBrakes();
int32_t Game_GetLapChoice();
int32_t Game_GetDamageFlash();
int32_t Game_GetUseTimeUnlock();
int32_t Game_GetUseRandomLoadScreens();
float Game_GetVehicleResetTime();
float Game_GetVehicleResetRadius();
int32_t Game_GetUseDirt();
float Game_GetDirtThreshold();
float Game_GetPickupClippingDistanceSq();
// 1 when "Configs\GameData_Demo.cfg" was read.
int32_t Game_IsDemo();

// --- Race set-up ---------------------------------------------------------
// Vehicles in the race: the setter keeps it within 0..MaxVehicles; the
// getter gives 1 in time trial.
void Game_SetVehicleCount(int32_t count);
int32_t Game_GetVehicleCount();
void Game_SetLocalPlayerCount(int32_t count);
int32_t Game_GetLocalPlayerCount();
// Laps: the getter gives GAME_ENDLESS_LAPS in time trial, gather and stunts.
void Game_SetLapCount(int32_t laps);
int32_t Game_GetLapCount();
// The selected engine class, kept within 0..min(EngineCount, 3) - 1.
void Game_SetEngineClass(int32_t engineClass);
int32_t Game_GetEngineClass();
// Human players shown by the head-up display: 0 (or less) gives 1, above 4
// gives 4.
void Game_SetHudPlayerCount(int32_t count);
int32_t Game_GetHudPlayerCount();
void Game_SetRaceFlag(int32_t flag);
int32_t Game_GetRaceFlag();
int32_t Game_GetPlayerStartValue(int32_t player);
void Game_SetPlayerStartValue(int32_t player, int32_t value);
int32_t Game_GetGatherTotal();
void Game_SetGatherTotal(int32_t count);
int32_t Game_GetGatherTotalAt(int32_t kind); // kinds 0..2
void Game_SetGatherTotalAt(int32_t kind, int32_t count);
float Game_GetTrackTime();
void Game_SetTrackTime(float seconds);
// 1 when `seconds` qualifies: a time was set (above 0) and it is within the
// level's time limit.
int32_t Game_IsQualifyingTime(float seconds);

// --- Progress ---------------------------------------------------------------
// Stars, kept within 0..99999. In the demo build the setter does nothing and
// the getter stores and returns 0.
void Game_SetStarCount(int32_t stars);
int32_t Game_GetStarCount();
// Cups unlocked of an engine class (0..2), kept within 0..CupCount.
void Game_SetCupsUnlocked(int32_t engineClass, int32_t cups);
int32_t Game_GetCupsUnlocked(int32_t engineClass);
// Engine classes unlocked: values of 6 or more give 5, negative ones 0.
void Game_SetEngineClassesUnlocked(int32_t count);
int32_t Game_GetEngineClassesUnlocked();
// Difficulty: values of 4 or more give 3, negative ones 0.
void Game_SetDifficulty(int32_t difficulty);
int32_t Game_GetDifficulty();
void Game_SetVehicleUnlockFlag(int32_t vehicle, int32_t flag);
int32_t Game_GetVehicleUnlockFlag(int32_t vehicle);
void Game_SetVehicleTimeUnlocked(int32_t vehicle, int32_t flag);
int32_t Game_GetVehicleTimeUnlocked(int32_t vehicle);
void Game_SetCheatFlag();
int32_t Game_GetCheatFlag();

// --- Rules ------------------------------------------------------------------
// Vehicles in the front end's vehicle list (the first N are counted).
void Game_SetVehicleListCount(int32_t count);
int32_t Game_GetVehicleListCount();
// 2 in the demo build; with UseTimeUnlock the time-unlocked vehicles among
// the first N; otherwise those among the first N whose star cost is at most
// the star count.
int32_t Game_CountUnlockedVehicles();
// With UseTimeUnlock (not in the demo build): the last vehicle is locked
// while fewer than N - 1 are unlocked, any other while its time-unlock flag
// is 0. Otherwise locked when the index is at least the unlocked count.
int32_t Game_IsVehicleLocked(int32_t vehicle);
int32_t Game_IsNightModeUnlocked();
int32_t Game_IsReverseModeUnlocked();
// The cup just played (the front end's selected cup; the class is the
// selected engine class).
void Game_SetSelectedCup(int32_t cup);
int32_t Game_GetSelectedCup();
// After the last unlocked cup of the highest unlocked class was played:
// that class gains a cup, or, with all its cups open, the next class opens
// with one cup.
void Game_AdvanceCup();
// The race sequence slot of the race just run, and per player whether the
// player is a person (0) for the cup reward.
void Game_SetRaceSlot(int32_t slot);
int32_t Game_GetRaceSlot();
void Game_SetPlayerKind(int32_t player, int32_t kind);
int32_t Game_GetPlayerKind(int32_t player);
// Stars += the race's earnings; in qualifying, player 0's vehicle (its
// selection) is time-unlocked when its best time (its qualifying time, 0
// when it set none) qualifies;
// at the end of a cup won by a person the cup advances.
void Game_ApplyRaceRewards();

// --- Code effects -----------------------------------------------------------
void Game_CheatAddStars();       // stars + 1000
void Game_CheatUnlockVehicles(); // advance the cup, 99999 stars, all vehicles unlocked
void Game_CheatUnlockAll();      // 99999 stars, all cups and classes, all vehicles

// --- Boot options and the archive flag --------------------------------------------
struct GameBootOptions {
    int32_t wadProcess, testProcess, platformProcess, psfBuild, bossTest, ai;
    int32_t engineSpeed, playerOrder;
};
// Reads the options from the command-line words.
void Game_ReadBootOptions(int32_t count, char** words);
const GameBootOptions* Game_GetBootOptions();
int32_t Game_GetWadProcess();
int32_t Game_GetTestProcess();
// 1 when "RuvaVU.wad" was mounted in place of "ZovaRE.wad".
int32_t Game_IsDemoArchive();
void Game_SetDemoArchive(int32_t flag);
