// Game modes: the mode table with the mode names used as interface and text
// keys, the current mode, the end-of-race test and the finishing order given
// to karts still driving when the results are recorded.
//
// The race rules here run over a GameModeRace record that the race fills
// from its karts and players, so that they can be run on a hand-built race.
#pragma once

#include <cstdint>

enum GameMode : int32_t {
    GameMode_TimeTrial = 0,
    GameMode_Qualify = 1,
    GameMode_SingleRace = 2,
    GameMode_Cup = 3,
    GameMode_Gather = 4,
    GameMode_Stunts = 5,
    GameMode_BattleMode = 6,
    GameMode_DeathRace = 7,
    GameMode_TaxiTimeLimit = 8,
    GameMode_TaxiMoneyTarget = 9,
    GameMode_TaxiPerfect = 10,
};
constexpr int32_t GAMEMODE_COUNT = 11;
constexpr int32_t GAMEMODE_MAX_KARTS = 16;

// Allocates the table with copies of the eleven names; the current mode is 0.
void GameMode_CreateTable();
void GameMode_DestroyTable();
// "GameMode_TimeTrial" ... "GameMode_TaxiPerfect"; null outside 0..10 or
// without a table.
const char* GameMode_GetName(int32_t mode);
// Without a table the mode is kept all the same (it is a plain value the
// rest of the game reads).
void GameMode_SetCurrent(int32_t mode);
int32_t GameMode_GetCurrent();

// One kart of the race, as the mode rules see it.
struct GameModeKart {
    int32_t exists;   // the player's vehicle object exists
    int32_t computer; // computer-driven
    int32_t finished;
    int32_t lives;       // the player's remaining lives
    float finishTime;    // seconds; set here for karts given a finish
    float routeProgress; // distance along the computer drivers' route
    // Seconds the level's time limit gains for this kart; the kart's race
    // clock (from the go, as the person's display shows it).
    float bonusTime, elapsed;
    int32_t items[2]; // gathered items of kind 0 and 1
    int32_t counters[4];
    int32_t score;
    float battleValue; // the value the battle positions compare fourth
};

struct GameModeRace {
    int32_t mode;
    int32_t count;                          // Game_GetVehicleCount()
    GameModeKart karts[GAMEMODE_MAX_KARTS]; // by player
    int32_t positions[GAMEMODE_MAX_KARTS];  // player holding each race position
    float routeLength;
    float trackTime; // the level's time limit
    int32_t gatherTotal, gatherTotalAt0;
    int32_t maxLives; // Game_GetMaxPlayerLives()
    int32_t weaponHit, weaponFatalHit;
    int32_t order[GAMEMODE_MAX_KARTS]; // finishing order: player per place, -1 untaken
    // Re-sorts `positions` after finish times were given (the race's own
    // position sort); null leaves them as they are.
    void (*sortPositions)(GameModeRace* race);
};

enum GameModeOver : int32_t {
    GAMEMODE_RACING = 0,
    GAMEMODE_OVER = 1,
    // The demo archive's race ended with a person's finish: the caller ends
    // the program (exit code 0) once it has closed the race in order.
    GAMEMODE_DEMO_EXIT = 2,
};

// Whether the results can be recorded. A kart's time runs out when its
// clock reaches the level's time limit plus its bonus time.
//   single race, cup: every person has finished;
//   qualify:          every person has finished, or a person still driving
//                     ran out of time (and so failed);
//   gather:           the items are in, or some kart's time ran out;
//   stunts:           some kart's time ran out;
//   battle:           at most one kart has lives, or no kart with lives is
//                     a person's;
//   death race:       at most one kart is still in it (has lives and has
//                     not driven its laps: computer karts finish by laps,
//                     people never do), no kart still in it is a person's,
//                     or some kart still in it ran out of time;
//   time trial, taxi: never (they are left through their menus).
// With the demo archive, a person's finish gives GAMEMODE_DEMO_EXIT.
int32_t GameMode_IsRaceOver(const GameModeRace* race, int32_t demoArchive);

// Finish times and places for the karts still driving: walking the race
// positions (backwards in battle), each gets the running sum of added times
// (30-60 s scaled by the route left in single race and cup, 20-70 s in
// battle, the previous kart's otherwise, each plus 0.5-2 s); in battle the
// remaining hits are shared out; then every untaken place (-1) goes to the
// unfinished kart with the best position. Random values are
// Maths_RandomRange's, so a seeded rand() repeats the result.
void GameMode_FillFinishingOrder(GameModeRace* race);

// One weapon hit on a kart: counter 2 += 3, counter 3 += 1, counter 1 += 1,
// score += weapon hit + fatal hit.
void GameMode_AddHit(GameModeRace* race, int32_t player);
