// Game modes over hand-built races: the names, the end-of-race test per
// mode, and finishing orders from the engine's random generator (restarted
// at its fixed seed), checked against the added-time formulas worked
// through with the same draws.
#include "game/common/gamemode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/plugin/random.h"

namespace {

// The rendering library's generator on a block of its own, restarted at its
// fixed seed by each Restart.
struct Generator {
    // The library works inside this block while the generator is open, so the block has to outlive
    // it. The vector is never resized, which keeps the address the same for opening and closing.
    std::vector<uint8_t> block = std::vector<uint8_t>(static_cast<size_t>(GpRandomDataSize()));
    bool open = false;
    void Restart()
    {
        // An open generator is closed before the block is used again. The flag makes sure that
        // nothing is closed before the first open or after a failed one.
        if (open) GpRandomClose(block.data(), 0, GpRandomDataSize());
        open = GpRandomOpen(block.data(), 0, GpRandomDataSize()) != nullptr;
        ASSERT_TRUE(open);
    }
    ~Generator()
    {
        // The object is a global, so this runs at program exit and closes whatever the last
        // Restart left open.
        if (open) GpRandomClose(block.data(), 0, GpRandomDataSize());
    }
} g_generator;

// The engine's random range: a + (next mod 20000) x 0.00005 x (b - a).
float Draw(float a, float b) { return a + static_cast<float>(GpRandomNext() % 20000u) * 0.00005f * (b - a); }

GameModeRace Race(int32_t mode, int32_t count)
{
    // Value initialisation makes each kart a person who has not finished, with clocks, items,
    // counters and score at 0, so a test states just what differs.
    GameModeRace r{};
    r.mode = mode;
    r.count = count;
    for (int32_t i = 0; i < count; ++i) {
        r.karts[i].exists = 1;
        r.karts[i].lives = 1;
        r.positions[i] = i;
        // -1 marks a free place in the finishing order. The loop below does the same for the
        // places beyond the count.
        r.order[i] = -1;
    }
    for (int32_t i = count; i < GAMEMODE_MAX_KARTS; ++i) r.order[i] = -1;
    return r;
}

TEST(GameModeTable, NamesInModeOrder)
{
    EXPECT_EQ(GameMode_GetName(0), nullptr); // no table yet
    GameMode_CreateTable();
    const char* names[] = {
        "GameMode_TimeTrial",     "GameMode_Qualify",         "GameMode_SingleRace", "GameMode_Cup",
        "GameMode_Gather",        "GameMode_Stunts",          "GameMode_BattleMode", "GameMode_DeathRace",
        "GameMode_TaxiTimeLimit", "GameMode_TaxiMoneyTarget", "GameMode_TaxiPerfect"};
    for (int32_t i = 0; i < GAMEMODE_COUNT; ++i) EXPECT_STREQ(GameMode_GetName(i), names[i]);
    // One past the last mode. Indexes outside the table give null on either side.
    EXPECT_EQ(GameMode_GetName(11), nullptr);
    EXPECT_EQ(GameMode_GetName(-1), nullptr);
    EXPECT_EQ(GameMode_GetCurrent(), GameMode_TimeTrial);
    GameMode_SetCurrent(GameMode_Cup);
    EXPECT_EQ(GameMode_GetCurrent(), GameMode_Cup);
    GameMode_DestroyTable();
    // Puts the mode back to the one this test found, since it outlives the table and later tests
    // would see it.
    GameMode_SetCurrent(GameMode_TimeTrial);
}

TEST(GameModeRaceOver, ByMode)
{
    struct Case {
        const char* what;
        int32_t mode;
        // Changes a freshly built race into the situation described by the text. The lambdas
        // capture nothing, so they convert to a plain function pointer.
        void (*shape)(GameModeRace&);
        int32_t expected;
    };
    const Case cases[] = {
        {"single race: the one person of 8 has finished, no computer kart has", GameMode_SingleRace,
         [](GameModeRace& r) {
             // The seven computer karts are left unfinished on purpose: the race waits for people
             // alone.
             for (int i = 1; i < 8; ++i) r.karts[i].computer = 1;
             r.karts[0].finished = 1;
         },
         GAMEMODE_OVER},
        {"cup: one of two people still driving", GameMode_Cup, [](GameModeRace& r) { r.karts[0].finished = 1; },
         GAMEMODE_RACING},
        {"qualify: a kart without a vehicle object is not waited for", GameMode_Qualify,
         [](GameModeRace& r) {
             r.karts[0].finished = 1;
             r.karts[1].exists = 0;
         },
         GAMEMODE_OVER},
        {"gather: items in", GameMode_Gather,
         [](GameModeRace& r) {
             r.trackTime = 100;
             r.gatherTotal = 5;
             r.gatherTotalAt0 = 1;
             // The karts hold 3 + 2 + 1 = 6 items between them, as many as the two totals add up
             // to, 5 + 1. Their clocks stand at 0, so time plays no part.
             r.karts[0].items[0] = 3;
             r.karts[1].items[0] = 2;
             r.karts[1].items[1] = 1;
         },
         GAMEMODE_OVER},
        {"gather: items short, time left", GameMode_Gather,
         [](GameModeRace& r) {
             r.trackTime = 100;
             r.gatherTotal = 5;
             r.karts[0].elapsed = 99;
         },
         GAMEMODE_RACING},
        {"gather: a kart's time (with its bonus) ran out", GameMode_Gather,
         [](GameModeRace& r) {
             r.trackTime = 100;
             r.gatherTotal = 5;
             // A bonus extends the kart's own limit: 100 + 10 = 110, and an elapsed time of 110
             // reaches it. Kart 0 has used no time, so one kart running out is enough.
             r.karts[1].bonusTime = 10;
             r.karts[1].elapsed = 110;
         },
         GAMEMODE_OVER},
        {"battle: two people left", GameMode_BattleMode, [](GameModeRace&) {}, GAMEMODE_RACING},
        {"battle: one kart left", GameMode_BattleMode, [](GameModeRace& r) { r.karts[1].lives = 0; }, GAMEMODE_OVER},
        {"battle: only computer karts have lives", GameMode_BattleMode,
         [](GameModeRace& r) {
             r.count = 3;
             // The race was built with two karts, so the third is copied from one already set up
             // and gets its vehicle and life that way. The copy is made before the fields below
             // are changed.
             r.karts[2] = r.karts[1];
             r.karts[1].computer = r.karts[2].computer = 1;
             // Two karts still have lives here, which would keep a battle between people going.
             // With no person among them it ends.
             r.karts[0].lives = 0;
         },
         GAMEMODE_OVER},
        // Qualifying runs against the level's clock: a person out of time
        // ends it (failed), a computer kart out of time does not.
        {"qualify: the person drives on with time left", GameMode_Qualify,
         [](GameModeRace& r) {
             // Kart 1 has finished, so the result hangs on kart 0 alone, just short of its limit.
             r.trackTime = 120;
             r.karts[0].elapsed = 119.9f;
             r.karts[1].finished = 1;
         },
         GAMEMODE_RACING},
        {"qualify: the person's clock ran out before the laps were done", GameMode_Qualify,
         [](GameModeRace& r) {
             r.trackTime = 120;
             r.karts[0].elapsed = 120;
             r.karts[1].finished = 1;
         },
         GAMEMODE_OVER},
        {"qualify: a bonus keeps the clock going", GameMode_Qualify,
         [](GameModeRace& r) {
             r.trackTime = 120;
             r.karts[0].elapsed = 125;
             // The limit moves to 120 + 6 = 126, so 125 seconds are still inside it.
             r.karts[0].bonusTime = 6;
             r.karts[1].finished = 1;
         },
         GAMEMODE_RACING},
        {"qualify: only a computer kart is out of time", GameMode_Qualify,
         [](GameModeRace& r) {
             r.trackTime = 120;
             r.karts[1].computer = 1;
             r.karts[1].elapsed = 130;
         },
         GAMEMODE_RACING},
        // Death race: the fight decides, or the clock; computer karts leave
        // the fight by finishing their laps, people only by their lives.
        {"death race: from the start", GameMode_DeathRace,
         [](GameModeRace& r) {
             // A clock this long cannot run out at the elapsed times used here, so lives and laps
             // decide the result.
             r.trackTime = 1e8f;
             r.karts[1].computer = 1;
         },
         GAMEMODE_RACING},
        {"death race: two people fighting, a computer kart finished", GameMode_DeathRace,
         [](GameModeRace& r) {
             r.count = 3;
             r.trackTime = 1e8f;
             r.karts[2] = r.karts[1];
             r.karts[2].computer = 1;
             r.karts[2].finished = 1;
         },
         GAMEMODE_RACING},
        {"death race: the person is the last with lives", GameMode_DeathRace,
         [](GameModeRace& r) {
             r.trackTime = 1e8f;
             r.karts[1].computer = 1;
             r.karts[1].lives = 0;
         },
         GAMEMODE_OVER},
        {"death race: the computer karts have all driven their laps", GameMode_DeathRace,
         [](GameModeRace& r) {
             r.count = 3;
             r.trackTime = 1e8f;
             r.karts[2] = r.karts[1];
             r.karts[1].computer = r.karts[2].computer = 1;
             // All three karts still have a life, but finishing takes both computer karts out of
             // the fight and leaves the person alone.
             r.karts[1].finished = r.karts[2].finished = 1;
         },
         GAMEMODE_OVER},
        {"death race: the person is out of lives", GameMode_DeathRace,
         [](GameModeRace& r) {
             r.count = 3;
             r.trackTime = 1e8f;
             r.karts[2] = r.karts[1];
             r.karts[1].computer = r.karts[2].computer = 1;
             // The two computer karts could fight on, yet the race ends because no person is left
             // in it.
             r.karts[0].lives = 0;
         },
         GAMEMODE_OVER},
        {"death race: the level's clock ran out", GameMode_DeathRace,
         [](GameModeRace& r) {
             r.trackTime = 180;
             r.karts[1].computer = 1;
             r.karts[0].elapsed = r.karts[1].elapsed = 180;
         },
         GAMEMODE_OVER},
        {"death race: a finished kart's stopped clock does not count", GameMode_DeathRace,
         [](GameModeRace& r) {
             r.count = 3;
             r.trackTime = 180;
             r.karts[2] = r.karts[1];
             r.karts[1].computer = r.karts[2].computer = 1;
             r.karts[1].finished = 1;
             r.karts[1].elapsed = 200; // as no clock would show, but a stale value must not end it
             // The karts still running are at 170 of 180 seconds, and the 200 on the finished kart
             // must be passed over.
             r.karts[0].elapsed = r.karts[2].elapsed = 170;
         },
         GAMEMODE_RACING},
        {"time trial, finished", GameMode_TimeTrial,
         [](GameModeRace& r) { r.karts[0].finished = r.karts[1].finished = 1; }, GAMEMODE_RACING},
        // Stunts run for the level's time limit.
        {"stunts: time left", GameMode_Stunts,
         [](GameModeRace& r) {
             r.trackTime = 90;
             r.karts[0].elapsed = r.karts[1].elapsed = 89.99f;
         },
         GAMEMODE_RACING},
        {"stunts: the clock ran out", GameMode_Stunts,
         [](GameModeRace& r) {
             r.trackTime = 90;
             r.karts[0].elapsed = r.karts[1].elapsed = 90;
         },
         GAMEMODE_OVER},
        {"stunts: karts through their laps without time out", GameMode_Stunts,
         [](GameModeRace& r) {
             r.trackTime = 90;
             // The elapsed times stay at 0, so this shows that finished laps alone do not end a
             // stunt run.
             r.karts[0].finished = r.karts[1].finished = 1;
         },
         GAMEMODE_RACING},
        {"taxi time limit", GameMode_TaxiTimeLimit, [](GameModeRace& r) { r.karts[0].finished = 1; }, GAMEMODE_RACING},
        {"taxi money", GameMode_TaxiMoneyTarget, [](GameModeRace& r) { r.karts[0].finished = 1; }, GAMEMODE_RACING},
        {"taxi perfect", GameMode_TaxiPerfect, [](GameModeRace& r) { r.karts[0].finished = 1; }, GAMEMODE_RACING},
    };
    for (const Case& c : cases) {
        // The single race case marks karts 1 to 7 as computer karts and so needs eight of them.
        // The other cases start from two and raise the count themselves where they need a third.
        GameModeRace r = Race(c.mode, c.mode == GameMode_SingleRace ? 8 : 2);
        c.shape(r);
        EXPECT_EQ(GameMode_IsRaceOver(&r, 0), c.expected) << c.what;
    }
    // The demo archive: a person's finish ends the program, which the caller
    // does; a computer kart's finish does not.
    GameModeRace r = Race(GameMode_TimeTrial, 2);
    r.karts[1].computer = 1;
    r.karts[1].finished = 1;
    // A time trial does not end by karts finishing, as its case above shows, so the different
    // answer after the person's finish comes from the demo argument.
    EXPECT_EQ(GameMode_IsRaceOver(&r, 1), GAMEMODE_RACING);
    r.karts[0].finished = 1;
    EXPECT_EQ(GameMode_IsRaceOver(&r, 1), GAMEMODE_DEMO_EXIT);
}

TEST(GameModeFinishingOrder, SingleRaceTimesScaleWithTheRouteLeft)
{
    GameModeRace r = Race(GameMode_SingleRace, 4);
    // A round length makes the share left easy to follow: progress of 900, 500 and 0 leaves 0.1,
    // 0.5 and the whole route.
    r.routeLength = 1000.0f;
    // Player 2 finished first; positions 0..3 are players 1, 2, 0, 3.
    const int32_t positions[] = {1, 2, 0, 3};
    std::memcpy(r.positions, positions, sizeof positions);
    r.karts[2].finished = 1;
    // Player 2 already holds the first place in the order. The filling must keep it there and put
    // the others behind it.
    r.order[0] = 2;
    r.karts[1].routeProgress = 900.0f;
    r.karts[0].routeProgress = 500.0f;
    r.karts[3].routeProgress = 0.0f;
    g_generator.Restart();
    GameMode_FillFinishingOrder(&r);
    // Starting again at the same seed replays the draws the function just used. The loop below
    // must therefore draw in the same sequence as the function, or the numbers no longer match.
    g_generator.Restart();
    float total = 0.0f;
    float expected[4] = {};
    // Goes through the karts by position, leaving out the one that has finished, because that one
    // uses up no draws.
    for (const int32_t p : {1, 0, 3}) {
        // Player 1 has a tenth of the route left, so its draw of 30 to 60 shrinks to 3 to 6
        // seconds. Player 3 has not moved and takes the full draw.
        const float left = 1.0f - r.karts[p].routeProgress / 1000.0f;
        const float added = Draw(30.0f, 60.0f) * left;
        // Times add up along the positions, and the extra step keeps each kart at least half a
        // second behind the one before it.
        total += added + Draw(0.5f, 2.0f);
        expected[p] = total;
    }
    for (const int32_t p : {1, 0, 3}) EXPECT_FLOAT_EQ(r.karts[p].finishTime, expected[p]) << p;
    EXPECT_EQ(std::vector<int32_t>(r.order, r.order + 4), (std::vector<int32_t>{2, 1, 0, 3}));
    for (int32_t p = 0; p < 4; ++p) EXPECT_EQ(r.karts[p].finished, 1);

    // A route of no length gives the whole added time instead of dividing by 0.
    GameModeRace z = Race(GameMode_Cup, 1);
    g_generator.Restart();
    GameMode_FillFinishingOrder(&z);
    g_generator.Restart();
    const float whole = Draw(30.0f, 60.0f);
    // The route length of 0 comes from the value-initialised race. The full draw is kept and just
    // the usual step is added to it.
    EXPECT_FLOAT_EQ(z.karts[0].finishTime, whole + Draw(0.5f, 2.0f));
}

TEST(GameModeFinishingOrder, OtherModesRepeatThePreviousAddedTime)
{
    GameModeRace r = Race(GameMode_TimeTrial, 3);
    g_generator.Restart();
    GameMode_FillFinishingOrder(&r);
    g_generator.Restart();
    // No mode term: the added time stays 0, only the 0.5-2 s steps add up.
    float total = 0.0f;
    for (int32_t p = 0; p < 3; ++p) {
        // One draw per kart: if the function also made the wide 30 to 60 draw here, the sequence
        // would shift and the totals would differ.
        total += Draw(0.5f, 2.0f);
        EXPECT_FLOAT_EQ(r.karts[p].finishTime, total) << p;
    }
}

TEST(GameModeFinishingOrder, BattleWalksBackwardsAndSharesTheHits)
{
    GameModeRace r = Race(GameMode_BattleMode, 3);
    r.maxLives = 3;
    // Different powers of ten keep the two parts of the score readable: a hit that scores both
    // gives 1 + 10 = 11.
    r.weaponHit = 1;
    r.weaponFatalHit = 10;
    for (int32_t i = 0; i < 3; ++i) r.karts[i].lives = 3;
    r.karts[0].battleValue = 5.0f; // the leader
    r.karts[1].battleValue = 2.0f;
    r.karts[2].battleValue = 1.0f;
    // Together with kart 0's untouched counter these make the 3 that is subtracted from the lives
    // in step 3.
    r.karts[1].counters[0] = 1;
    r.karts[2].counters[0] = 2;
    g_generator.Restart();
    GameMode_FillFinishingOrder(&r);
    g_generator.Restart();
    // Step 1 from position 2 down to 0; the factor (1 - position / n) is 1.
    float total = 0.0f, times[3];
    // The last position gets the smallest time and position 0 the largest, the reverse of the
    // single race.
    for (int32_t position = 2; position >= 0; --position) {
        total += Draw(20.0f, 70.0f) + Draw(0.5f, 2.0f);
        times[position] = total;
    }
    for (int32_t p = 0; p < 3; ++p) EXPECT_FLOAT_EQ(r.karts[p].finishTime, times[p]) << p;
    // Step 3: 3 x 3 lives - 3 counted = 6 hits; the leader takes one first,
    // then each kart in player order a share of the 5 left.
    int32_t hits[3] = {1, 0, 0};
    int32_t remaining = 5, toServe = 3;
    int32_t counter0[3];
    for (int32_t p = 0; p < 3; ++p) {
        // The upper end is twice the even share in whole numbers, and the result is rounded to the
        // nearest hit. For the first kart 5 / 3 gives 1, so the draw runs from 0 to 2. If it takes
        // none, the next draws from 0 to 4, since 5 / 2 gives 2. The divisor goes 3, 2, 1 and does
        // not reach 0 inside the loop.
        int32_t share =
            static_cast<int32_t>(std::floor(Draw(0.0f, 2.0f * static_cast<float>(remaining / toServe)) + 0.5f));
        // The last kart can draw up to twice what is left, so the cap keeps the remainder from
        // going below 0.
        share = std::min(share, remaining);
        remaining -= share;
        --toServe;
        hits[p] += share;
        // The leader's counter is drawn anew between its own share and the next kart's, so moving
        // this draw would shift the shares that follow. The other karts end at 3, the full number
        // of lives.
        counter0[p] = p == 0 ? static_cast<int32_t>(std::ceil(Draw(0.0f, 2.0f))) : 3;
    }
    // Hits that nobody drew go to the leader, which is why the three always add up to 6 below.
    hits[0] += remaining;
    for (int32_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(r.karts[p].counters[3], hits[p]);
        EXPECT_EQ(r.karts[p].counters[1], hits[p]);
        // A hit raises this counter by 3 and the two above by 1, the same steps that
        // GameMode_AddHit takes in the last test.
        EXPECT_EQ(r.karts[p].counters[2], 3 * hits[p]);
        EXPECT_EQ(r.karts[p].score, 11 * hits[p]);
        EXPECT_EQ(r.karts[p].counters[0], counter0[p]);
    }
    EXPECT_EQ(hits[0] + hits[1] + hits[2], 6);
    // The order goes with the falling battleValue 5, 2, 1, even though kart 0 has the largest
    // finish time.
    EXPECT_EQ(std::vector<int32_t>(r.order, r.order + 3), (std::vector<int32_t>{0, 1, 2}));
}

TEST(GameModeFinishingOrder, CountersBeyondTheLivesHandOutOnlyTheLeadersHit)
{
    GameModeRace r = Race(GameMode_BattleMode, 2);
    r.maxLives = 1;
    r.karts[0].battleValue = 1.0f;
    r.karts[0].counters[0] = 5; // more than all lives together
    r.karts[1].counters[0] = 5;
    g_generator.Restart();
    GameMode_FillFinishingOrder(&r);
    // Two karts with one life each make 2, less the 10 counted gives -8, so there is nothing to
    // share out. The leader still receives its one hit, and the negative remainder must not reach
    // kart 1.
    EXPECT_EQ(r.karts[0].counters[3], 1);
    EXPECT_EQ(r.karts[1].counters[3], 0);
}

TEST(GameModeHits, AddHitCountsAndScores)
{
    GameModeRace r = Race(GameMode_BattleMode, 1);
    r.weaponHit = 2;
    r.weaponFatalHit = 5;
    GameMode_AddHit(&r, 0);
    GameMode_AddHit(&r, 0);
    // Two hits of 3 each.
    EXPECT_EQ(r.karts[0].counters[2], 6);
    EXPECT_EQ(r.karts[0].counters[3], 2);
    EXPECT_EQ(r.karts[0].counters[1], 2);
    // Each call adds both weapon values, so two of them give 2 x (2 + 5) = 14.
    EXPECT_EQ(r.karts[0].score, 14);
    GameMode_AddHit(&r, 5); // no such kart
    EXPECT_EQ(r.karts[0].score, 14);
}

} // namespace
