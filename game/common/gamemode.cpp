#include "game/common/gamemode.h"

#include <algorithm>
#include <cmath>

#include "engine/core/maths.h"
#include "engine/core/mem.h"

namespace {

const char* const kNames[GAMEMODE_COUNT] = {
    "GameMode_TimeTrial",     "GameMode_Qualify",         "GameMode_SingleRace",  "GameMode_Cup",
    "GameMode_Gather",        "GameMode_Stunts",          "GameMode_BattleMode",  "GameMode_DeathRace",
    "GameMode_TaxiTimeLimit", "GameMode_TaxiMoneyTarget", "GameMode_TaxiPerfect",
};

// Game lifetime: from the game start to the root state's exit.
struct ModeTable {
    int32_t initialised;
    char* names[GAMEMODE_COUNT];
};
ModeTable* g_table = nullptr;
int32_t g_current = GameMode_TimeTrial;

bool Counts(const GameModeKart& k) { return k.exists != 0; }

int32_t KartCount(const GameModeRace* race) { return std::clamp(race->count, 0, GAMEMODE_MAX_KARTS); }

bool EveryPersonFinished(const GameModeRace* race)
{
    for (int32_t i = 0; i < KartCount(race); ++i) {
        const GameModeKart& k = race->karts[i];
        if (Counts(k) && !k.computer && !k.finished) return false;
    }
    return true;
}

bool OutOfTime(const GameModeRace* race, const GameModeKart& k)
{
    return race->trackTime + k.bonusTime - k.elapsed <= 0.0f;
}

bool SomeKartOutOfTime(const GameModeRace* race)
{
    for (int32_t i = 0; i < KartCount(race); ++i)
        if (Counts(race->karts[i]) && OutOfTime(race, race->karts[i])) return true;
    return false;
}

bool GatherOver(const GameModeRace* race)
{
    int32_t kind0 = 0, kind1 = 0;
    for (int32_t i = 0; i < KartCount(race); ++i) {
        const GameModeKart& k = race->karts[i];
        if (!Counts(k)) continue;
        kind0 += k.items[0];
        kind1 += k.items[1];
    }
    if (kind0 >= race->gatherTotal && kind1 >= race->gatherTotalAt0) return true;
    return SomeKartOutOfTime(race);
}

// Qualifying is a race against the level's clock: a person whose time runs
// out before the laps are driven has failed, and the session ends there
// rather than with the clock running on below zero.
bool QualifyOver(const GameModeRace* race)
{
    if (EveryPersonFinished(race)) return true;
    for (int32_t i = 0; i < KartCount(race); ++i) {
        const GameModeKart& k = race->karts[i];
        if (Counts(k) && !k.computer && !k.finished && OutOfTime(race, k)) return true;
    }
    return false;
}

bool BattleOver(const GameModeRace* race)
{
    int32_t alive = 0;
    bool personAlive = false;
    for (int32_t i = 0; i < KartCount(race); ++i) {
        const GameModeKart& k = race->karts[i];
        if (!Counts(k) || k.lives <= 0) continue;
        ++alive;
        personAlive = personAlive || !k.computer;
    }
    return alive <= 1 || !personAlive;
}

// The death race is fought while racing: a kart is out of it once it has
// no lives left, and a computer kart also once it has driven its laps
// (people never finish by laps, so their race is the fight). It ends when
// the fight is decided, when no person is left in it, or on the level's
// clock.
bool DeathRaceOver(const GameModeRace* race)
{
    int32_t inRace = 0;
    bool personIn = false;
    for (int32_t i = 0; i < KartCount(race); ++i) {
        const GameModeKart& k = race->karts[i];
        if (!Counts(k) || k.lives <= 0 || k.finished) continue;
        if (OutOfTime(race, k)) return true;
        ++inRace;
        personIn = personIn || !k.computer;
    }
    return inRace <= 1 || !personIn;
}

bool ValidPlayer(const GameModeRace* race, int32_t p) { return p >= 0 && p < KartCount(race); }

// Step 3 in battle: the hits still to be made are shared out.
void ShareBattleHits(GameModeRace* race)
{
    const int32_t n = KartCount(race);
    int32_t leader = -1;
    for (int32_t i = 0; i < n; ++i)
        if (Counts(race->karts[i]) && (leader < 0 || race->karts[i].battleValue > race->karts[leader].battleValue))
            leader = i;
    if (leader < 0) return;
    int32_t remaining = race->maxLives * n;
    for (int32_t i = 0; i < n; ++i)
        if (Counts(race->karts[i])) remaining -= race->karts[i].counters[0];
    // Counters beyond the lives on offer leave nothing to share; a negative
    // balance is not handed out as negative hits.
    remaining = std::max(remaining, 0);
    GameMode_AddHit(race, leader);
    remaining = std::max(remaining - 1, 0);
    int32_t toServe = 0;
    for (int32_t i = 0; i < n; ++i) toServe += Counts(race->karts[i]) && !race->karts[i].finished;
    for (int32_t i = 0; i < n; ++i) {
        GameModeKart& k = race->karts[i];
        if (!Counts(k) || k.finished) continue;
        const int32_t each = toServe > 0 ? remaining / toServe : 0;
        int32_t share =
            static_cast<int32_t>(std::floor(Maths_RandomRange(0.0f, 2.0f * static_cast<float>(each)) + 0.5f));
        share = std::clamp(share, 0, remaining);
        remaining -= share;
        --toServe;
        for (int32_t h = 0; h < share; ++h) GameMode_AddHit(race, i);
        if (i == leader)
            k.counters[0] = static_cast<int32_t>(
                std::ceil(Maths_RandomRange(static_cast<float>(3 - k.lives), static_cast<float>(race->maxLives - 1))));
        else
            k.counters[0] = race->maxLives;
    }
    for (; remaining > 0; --remaining) GameMode_AddHit(race, leader);
}

} // namespace

void GameMode_CreateTable()
{
    GameMode_DestroyTable();
    g_table = static_cast<ModeTable*>(Mem_CallocAligned(sizeof(ModeTable), 0));
    if (g_table == nullptr) return;
    g_table->initialised = 1;
    for (int32_t i = 0; i < GAMEMODE_COUNT; ++i) g_table->names[i] = Mem_StrDup(kNames[i]);
    g_current = GameMode_TimeTrial;
}

void GameMode_DestroyTable()
{
    if (g_table == nullptr) return;
    for (char* name : g_table->names) Mem_Free(name);
    Mem_Free(g_table);
    g_table = nullptr;
}

const char* GameMode_GetName(int32_t mode)
{
    if (g_table == nullptr || mode < 0 || mode >= GAMEMODE_COUNT) return nullptr;
    return g_table->names[mode];
}

void GameMode_SetCurrent(int32_t mode) { g_current = mode; }

int32_t GameMode_GetCurrent() { return g_current; }

int32_t GameMode_IsRaceOver(const GameModeRace* race, int32_t demoArchive)
{
    if (demoArchive) {
        for (int32_t i = 0; i < KartCount(race); ++i) {
            const GameModeKart& k = race->karts[i];
            if (Counts(k) && !k.computer && k.finished) return GAMEMODE_DEMO_EXIT;
        }
    }
    switch (race->mode) {
    case GameMode_SingleRace:
    case GameMode_Cup: return EveryPersonFinished(race) ? GAMEMODE_OVER : GAMEMODE_RACING;
    case GameMode_Qualify: return QualifyOver(race) ? GAMEMODE_OVER : GAMEMODE_RACING;
    case GameMode_Gather: return GatherOver(race) ? GAMEMODE_OVER : GAMEMODE_RACING;
    case GameMode_Stunts: return SomeKartOutOfTime(race) ? GAMEMODE_OVER : GAMEMODE_RACING;
    case GameMode_BattleMode: return BattleOver(race) ? GAMEMODE_OVER : GAMEMODE_RACING;
    case GameMode_DeathRace: return DeathRaceOver(race) ? GAMEMODE_OVER : GAMEMODE_RACING;
    default: return GAMEMODE_RACING;
    }
}

void GameMode_FillFinishingOrder(GameModeRace* race)
{
    const int32_t n = KartCount(race);
    const bool battle = race->mode == GameMode_BattleMode;
    // Step 1: added times along the positions.
    float added = 0.0f, total = 0.0f;
    for (int32_t step = 0; step < n; ++step) {
        const int32_t position = battle ? n - 1 - step : step;
        const int32_t p = race->positions[position];
        if (!ValidPlayer(race, p)) continue;
        GameModeKart& k = race->karts[p];
        if (!Counts(k) || k.finished) continue;
        if (race->mode == GameMode_SingleRace || race->mode == GameMode_Cup) {
            // A route of no length gives the full added time.
            const float left = race->routeLength > 0.0f ? 1.0f - k.routeProgress / race->routeLength : 1.0f;
            added = Maths_RandomRange(30.0f, 60.0f) * left;
        } else if (battle) {
            added = Maths_RandomRange(20.0f, 70.0f) * static_cast<float>(1 - position / n);
        }
        total += added + Maths_RandomRange(0.5f, 2.0f);
        k.finishTime = total;
    }
    // Step 2.
    if (race->sortPositions != nullptr) race->sortPositions(race);
    // Step 3.
    if (battle) ShareBattleHits(race);
    // Step 4: untaken places in position order.
    for (int32_t place = 0; place < n; ++place) {
        if (race->order[place] != -1) continue;
        for (int32_t position = 0; position < n; ++position) {
            const int32_t p = race->positions[position];
            if (!ValidPlayer(race, p) || !Counts(race->karts[p]) || race->karts[p].finished) continue;
            race->karts[p].finished = 1;
            race->order[place] = p;
            break;
        }
    }
}

void GameMode_AddHit(GameModeRace* race, int32_t player)
{
    if (!ValidPlayer(race, player)) return;
    GameModeKart& k = race->karts[player];
    k.counters[2] += 3;
    k.counters[3] += 1;
    k.score += race->weaponHit;
    k.counters[1] += 1;
    k.score += race->weaponFatalHit;
}
