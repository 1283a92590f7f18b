// Taxi missions on the generated taxi level, headless: the kart is set down
// by a passenger and at its destination, and the fare runs through the
// level's menus in the three taxi modes (pickup, delivery, the "Success"
// fares and the money, the time-out, the money target, a perfect day's
// failure, leaving by "quitToFrontend"); the dirty cab's refusals over
// seeded draws; cleaning, dirt and the seats over a kart's record.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/shell/camera.h"
#include "engine/shell/input.h"
#include "engine/core/maths.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/graphics/frame.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhraycastvehicle.h"
#include "game/frontend/padtest.h"
#include "game/common/setups.h"
#include "game/common/controller.h"
#include "game/race/hud/drawlog.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/hud.h"
#include "game/race/hud/menu.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/modes/taxi.h"
#include "game/race/karts/truck.h"
#include "platform/dinput/pads.h"
#include "tests/game/game_fixture.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

constexpr float kStep = 1.0f / 30.0f;
constexpr const char* kTaxiLevel = "Configs\\Levels\\T01_Taxi.cfg";
constexpr uint16_t kDown = 3, kSelect = 18;

uint32_t MenuHash(const char* s) { return String_Hash(s, 1, 1); }

MenuSet* Menus() { return static_cast<MenuSet*>(Race_GetMissionMenu()); }

// The text an item of a menu of the level's set shows.
std::string ItemText(const char* menu, const char* item)
{
    MenuSet* set = Menus();
    for (int32_t m = 0; set != nullptr && m < set->menuCount; ++m) {
        if (set->menus[m].nameHash != MenuHash(menu)) continue;
        for (int32_t i = 0; i < set->menus[m].itemCount; ++i) {
            const MenuItem& it = set->menus[m].items[i];
            if (it.nameHash == MenuHash(item) && it.text.buffer != nullptr) return it.text.buffer;
        }
    }
    return "(no such item)";
}

std::string CurrentMenu()
{
    MenuSet* set = Menus();
    if (!Menu_IsActive(set)) return "(none)";
    const uint32_t h = Menu_GetCurrent(set)->nameHash;
    for (const char* name :
         {"Success", "Failure", "PerfectDayFailure", "TotalTimeZero", "MoneyGameAmountEarned", "cabTooDirty"})
        if (MenuHash(name) == h) return name;
    return "(other)";
}

// An amount as the menus show it without a language table: whole coins
// alone, else with hundredths.
std::string Money(float v)
{
    char text[32];
    const long cents = std::lround(static_cast<double>(v) * 100.0);
    if (cents % 100 == 0)
        std::snprintf(text, sizeof text, "%ld", cents / 100);
    else
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(cents) / 100.0);
    return text;
}

void Rest()
{
    for (int32_t p = 0; p < 4; ++p) {
        InputDevice* d = Controller_GetPad(p);
        if (d == nullptr) continue;
        std::memset(d->current, 0, sizeof d->current);
        std::memset(d->previous, 0, sizeof d->previous);
    }
}

// One race frame, with a pad button held when `code` is not negative.
AppState* Step(AppState* state, int32_t code = -1)
{
    Rest();
    if (code >= 0) Controller_GetPad(0)->current[code] = 1.0f;
    return Race_Update(state, kStep);
}

class Taxi : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        FrontEnd_ClearPlayerSetups();
        ASSERT_TRUE(plat::input::PlugPad(0, "First Pad", false));
        UseSet("taxi");
    }
    void TearDown() override
    {
        GameMode_SetCurrent(GameMode_TimeTrial);
        FrontEnd_SetMoneyGameTarget(0.0f);
        GameRun::TearDown();
    }

public:
    static void InGame(std::function<void()> body)
    {
        GameRun::InGame([&body] {
            Game_LoadGameData();
            Controller_InitPads();
            FrontEnd_ResetPadFilters();
            Game_StartPhysics();
            body();
            // A test stopped by a failed assertion still closes its race.
            if (Race_GetData() != nullptr) Race_Shutdown(nullptr);
            Game_StopPhysics();
        });
    }
};

// `people` human karts (one by default) on `level` in `mode`, run until
// the race is under way.
AppState* StartTaxiRace(int32_t mode, const char* level = kTaxiLevel, int32_t people = 1)
{
    Game_ClearData();
    Game_LoadGameData();
    FrontEnd_ResetPlayerSetups();
    FrontEnd_SetLevelFile(level, 0);
    FrontEnd_SetLevelFile("NONE", 1);
    for (int32_t i = 0; i < people; ++i) {
        FrontEnd_SetPlayerVehicle("Vehicles\\Kart01.cfg", i);
        FrontEnd_SetPlayerAi(0, i);
    }
    GameMode_SetCurrent(mode);
    Game_SetMaxVehicles(PLAYER_MAX);
    Game_SetVehicleCount(people);
    Game_SetLocalPlayerCount(people);
    AppState* state = Race_CreateProcess();
    Race_Init(state);
    for (int i = 0; i < 600 && Race_GetState() != RaceState_Running; ++i) Step(state);
    return state;
}

Player* First() { return Player_Get(0); }
TruckRecord* Kart() { return Truck_Get(First()->kart); }

// The waiting passenger of a route.
Object* PassengerOf(int32_t route)
{
    for (int32_t i = 0; i < Race_GetMissionObjectiveCount(); ++i) {
        auto* object = static_cast<Object*>(Race_GetMissionObjective(i));
        if (const TaxiObject* o = Taxi_Get(object); o != nullptr && o->route == route) return object;
    }
    return nullptr;
}

// A lit destination of the running fare: a stop on the way before the
// fare's end.
Object* LitDestination()
{
    Object* found = nullptr;
    for (int32_t i = 0; i < RACE_OBJECTIVE_SLOTS; ++i) {
        auto* object = static_cast<Object*>(Race_GetObjectiveSlot(i));
        const uint32_t kind = Taxi_GetKind(object);
        if (kind == TaxiKind_Dropoff || kind == TaxiKind_Visit) return object;
        if (object != nullptr) found = object;
    }
    return found;
}

// Sets the kart down still by the object, a little below its marker.
void SetKartBy(const Object* object)
{
    const TaxiObject* o = Taxi_Get(object);
    ASSERT_NE(o, nullptr);
    VhBody* body = VhRaycastVehicle_GetChassisBody(Kart()->vehicle);
    ASSERT_NE(body, nullptr);
    const GrV3d at{o->home.x, o->home.y - 0.5f, o->home.z}, up{0, 1, 0};
    VhBody_SetPose(body, &at, &up, &o->homeForward);
    VhBody_ZeroVelocity(body);
}

// Sets the kart down still on its grid place, away from every mission object.
void SetKartOnGrid()
{
    VhBody* body = VhRaycastVehicle_GetChassisBody(Kart()->vehicle);
    ASSERT_NE(body, nullptr);
    VhBody_SetPose(body, &First()->startPosition, &First()->startAxis2, &First()->startAxis1);
    VhBody_ZeroVelocity(body);
}

// Frames until the player's taxi state is `state` (at most `frames`).
bool RunUntilState(AppState* race, int32_t state, int frames = 120)
{
    for (int i = 0; i < frames && First()->mission != state; ++i) Step(race);
    return First()->mission == state;
}

// Picks up route `route`'s passenger: the fare runs and its destination lights.
void PickUp(AppState* race, int32_t route)
{
    Object* passenger = PassengerOf(route);
    ASSERT_NE(passenger, nullptr) << "route " << route;
    SetKartBy(passenger);
    ASSERT_TRUE(RunUntilState(race, TaxiState_Carrying, 30)) << "no pickup on route " << route;
    EXPECT_EQ(Kart()->passengers[0], passenger);
    EXPECT_EQ(Taxi_GetFare(0)->route, route);
    ASSERT_NE(LitDestination(), nullptr);
}

// Takes the running fare through its destinations until it is delivered.
void Deliver(AppState* race)
{
    for (int stops = 0; stops < RACE_OBJECTIVE_SLOTS && First()->mission == TaxiState_Carrying; ++stops) {
        Object* destination = LitDestination();
        ASSERT_NE(destination, nullptr);
        SetKartBy(destination);
        for (int i = 0; i < 30 && LitDestination() == destination; ++i) Step(race);
    }
    // Settled at once when nobody is left in the cab.
    EXPECT_TRUE(First()->mission == TaxiState_Delivered || Truck_PassengerCount(Kart()) == 0) << First()->mission;
    EXPECT_EQ(Kart()->driverAnim, TruckAnim_MissionSuccess);
}

// A delivered fare settles once the passenger's "success" has played: the
// "Success" menu shows the fare's sums, the money rises by the total a
// frame later (the menu still up, the display's meter with it) and the
// passenger goes back home.
void ExpectPaidFare(AppState* race, float fare, float timeAllowed, float tipRate, float anger)
{
    const float moneyBefore = First()->money;
    float timeLeft = First()->bonus;
    for (int i = 0; i < 120 && First()->mission == TaxiState_Delivered; ++i) {
        timeLeft = First()->bonus;
        Step(race);
    }
    ASSERT_EQ(CurrentMenu(), "Success");
    const TaxiFare* f = Taxi_GetFare(0);
    EXPECT_FLOAT_EQ(f->fare, fare);
    EXPECT_LT(timeLeft, timeAllowed);
    EXPECT_NEAR(f->tip, tipRate * timeLeft, 1e-4f);
    EXPECT_NEAR(f->damage, anger * fare, 1e-4f);
    EXPECT_NEAR(f->total, fare + f->tip - f->damage, 1e-4f);
    EXPECT_EQ(ItemText("Success", "fare"), Money(fare));
    EXPECT_EQ(ItemText("Success", "tip"), Money(f->tip));
    EXPECT_EQ(ItemText("Success", "damage"), Money(f->damage));
    EXPECT_EQ(ItemText("Success", "total"), Money(f->total));
    // The menu puts them on the screen, the total below the fare.
    DrawLog_Start(256);
    Camera_MainBeginEnd(1);
    Menu_Render(Menus());
    Camera_MainBeginEnd(0);
    const DrawLogEntry* fareLine = DrawLog_Get(DrawLog_FindText(Money(fare).c_str(), 0));
    const DrawLogEntry* totalLine = DrawLog_Get(DrawLog_FindText(Money(f->total).c_str(), 0));
    ASSERT_NE(fareLine, nullptr);
    ASSERT_NE(totalLine, nullptr);
    EXPECT_GT(totalLine->y, fareLine->y);
    DrawLog_Stop();
    Step(race);
    Step(race);
    EXPECT_NEAR(First()->money, moneyBefore + f->total, 1e-3f);
    // The display's taxi meter shows that money.
    HudKart shown{};
    Hud_ReadKart(First(), &shown);
    EXPECT_FLOAT_EQ(shown.meterMoney, First()->money);
    EXPECT_EQ(First()->mission, TaxiState_Idle);
    EXPECT_EQ(Truck_PassengerCount(Kart()), 0);
    EXPECT_EQ(LitDestination(), nullptr);
    // Continue closes the menu and the race goes on.
    Step(race, kSelect);
    EXPECT_EQ(Menu_IsActive(Menus()), 0);
}

// Mode 9: two fares, one with a knock on the way; once the money reaches
// the target the race stops on "MoneyGameAmountEarned" with the time taken,
// and "quitToFrontend" leaves the race.
TEST_F(Taxi, MoneyTargetTwoFaresAKnockAndQuitting)
{
    InGame([] {
        FrontEnd_SetMoneyGameTarget(60.0f);
        AppState* race = StartTaxiRace(GameMode_TaxiMoneyTarget);
        ASSERT_EQ(Race_GetState(), RaceState_Running);
        ASSERT_NE(Menus(), nullptr);
        ASSERT_EQ(Race_GetMissionObjectiveCount(), 2) << "two passengers on the level";
        // A target of 0 is no target: money of 0 has not reached it.
        FrontEnd_SetMoneyGameTarget(0.0f);
        Step(race);
        EXPECT_EQ(CurrentMenu(), "(none)");
        FrontEnd_SetMoneyGameTarget(60.0f);

        HudKart shown;
        Hud_ReadKart(First(), &shown);
        EXPECT_EQ(shown.arrowShown, 0) << "no fare, no arrow";
        PickUp(race, 1);
        EXPECT_NEAR(First()->bonus, 40.0f, 1.0f) << "Fare1's time allowed";
        // The display shows the fare time and points at the drop-off: the
        // kart faces +z on the first straight (x = -41, z = 100) and the
        // drop-off lies across the oval on the second (x = 41, z = 81), to
        // its right (+x) and a little behind.
        Hud_ReadKart(First(), &shown);
        EXPECT_FLOAT_EQ(shown.fareSeconds, First()->bonus);
        EXPECT_EQ(shown.arrowShown, 1);
        const TaxiObject* dropOff = Taxi_Get(LitDestination());
        const TaxiObject* rider = Taxi_Get(PassengerOf(1));
        const float expected = std::atan2(dropOff->home.x - rider->home.x, dropOff->home.z - rider->home.z) * 57.29578f;
        EXPECT_GT(expected, 90.0f);
        EXPECT_NEAR(shown.arrowAngle, expected, 5.0f);
        EXPECT_EQ(Taxi_Get(PassengerOf(2))->flags & TaxiFlag_Available, 0u) << "off the street during a fare";
        // A damaging impact on the way angers the passenger by AngerPerHit.
        Kart()->impactCooldown = TRUCK_IMPACT_COOLDOWN;
        Step(race);
        EXPECT_FLOAT_EQ(Taxi_GetFare(0)->anger, 0.25f);
        Hud_ReadKart(First(), &shown);
        EXPECT_FLOAT_EQ(shown.panic, 0.25f);
        Deliver(race);
        ExpectPaidFare(race, 25.0f, 40.0f, 0.5f, 0.25f);
        EXPECT_NE(Taxi_Get(PassengerOf(2))->flags & TaxiFlag_Available, 0u) << "back on the street";
        EXPECT_EQ(CurrentMenu(), "(none)") << "below the target";

        // Route 2 stops on the way (VISIT) before its end; its end reached
        // first stays lit and the fare runs on.
        PickUp(race, 2);
        Object* end = nullptr;
        for (int32_t i = 0; i < RACE_OBJECTIVE_SLOTS; ++i)
            if (Taxi_GetKind(static_cast<Object*>(Race_GetObjectiveSlot(i))) == TaxiKind_VisitFinal)
                end = static_cast<Object*>(Race_GetObjectiveSlot(i));
        ASSERT_NE(end, nullptr);
        SetKartBy(end);
        for (int i = 0; i < 10; ++i) Step(race);
        EXPECT_EQ(First()->mission, TaxiState_Carrying);
        EXPECT_EQ(Taxi_Get(end)->flags & TaxiFlag_Reached, 0u);
        Deliver(race);
        EXPECT_EQ(Truck_PassengerCount(Kart()), 1) << "a visit keeps the passenger in";
        ExpectPaidFare(race, 40.0f, 60.0f, 0.25f, 0.0f);
        ASSERT_GE(First()->money, 60.0f);
        Step(race);
        ASSERT_EQ(CurrentMenu(), "MoneyGameAmountEarned");
        const auto seconds = static_cast<int>(First()->elapsed);
        char taken[16];
        std::snprintf(taken, sizeof taken, "%02d:%02d", seconds / 60, seconds % 60);
        EXPECT_EQ(ItemText("MoneyGameAmountEarned", "timeTaken"), taken);
        Step(race, kDown);
        EXPECT_EQ(Step(race, kSelect), nullptr) << "quitToFrontend leaves";
        EXPECT_EQ(Race_GetLeaveToFrontEnd(), 1);
        Race_Shutdown(race);
    });
}

// Mode 8: the level's "TrackTime" on the clock; a fare that runs out of
// time fails through "Failure" and pays nothing; at 0 the race stops on
// "TotalTimeZero" with the money earned, and "replayLevel" puts the full
// time back.
// With the game's texts the money lines name their sums and count them in
// coins, as the menus that set the targets do.
TEST_F(Taxi, TimeLimitAFailedFareAndTheClockRunningOut)
{
    std::filesystem::create_directories("Data/language");
    std::ofstream("Data/language/money.txt") << "LS_COIN=COIN\nLS_COINS=COINS\nLS_TAXI_FARE=FARE\n"
                                                "LS_TAXI_TOTAL=TOTAL\nLS_TAXI_EARNED=EARNED\n";
    InGame([] {
        Text_Open();
        Text_LoadFile("language\\money.txt");
        char one[64];
        EXPECT_STREQ(Hud_FormatMoney(one, sizeof one, 1.0f), "1 COIN");
        AppState* race = StartTaxiRace(GameMode_TaxiTimeLimit);
        ASSERT_EQ(Race_GetState(), RaceState_Running);
        EXPECT_NEAR(First()->taxiTime, 180.0f, 1.0f);
        const float clock = First()->taxiTime;
        Step(race);
        EXPECT_NEAR(First()->taxiTime, clock - kStep, 1e-4f);

        PickUp(race, 1);
        First()->bonus = kStep / 2; // the fare time runs out this frame
        ASSERT_TRUE(RunUntilState(race, TaxiState_Failed, 5));
        EXPECT_EQ(Kart()->driverAnim, TruckAnim_FailMission);
        ASSERT_TRUE(RunUntilState(race, TaxiState_Idle, 90));
        EXPECT_EQ(CurrentMenu(), "Failure");
        EXPECT_EQ(ItemText("Failure", "fare"), "FARE 25 COINS");
        EXPECT_EQ(ItemText("Failure", "total"), "TOTAL 0 COINS");
        EXPECT_EQ(ItemText("Failure", "tip"), "0 COINS") << "a sum without a label in the table";
        EXPECT_FLOAT_EQ(First()->money, 0.0f);
        Step(race, kSelect);

        First()->money = 12.5f;
        First()->taxiTime = kStep / 2;
        Step(race);
        ASSERT_EQ(CurrentMenu(), "TotalTimeZero");
        EXPECT_EQ(ItemText("TotalTimeZero", "moneyEarned"), "EARNED 12.50 COINS");
        EXPECT_EQ(Step(race, kSelect), race) << "replayLevel";
        EXPECT_EQ(Race_GetState(), RaceState_Countdown);
        EXPECT_NEAR(First()->taxiTime, 180.0f, 1e-3f);
        Race_Shutdown(race);
        Text_Close();
    });
}

// Mode 10: a fare delivered counts; the next one failed ends the day on
// "PerfectDayFailure" with the missions completed.
TEST_F(Taxi, PerfectDayEndsAtTheFirstFailure)
{
    InGame([] {
        AppState* race = StartTaxiRace(GameMode_TaxiPerfect);
        ASSERT_EQ(Race_GetState(), RaceState_Running);
        PickUp(race, 1);
        Deliver(race);
        ExpectPaidFare(race, 25.0f, 40.0f, 0.5f, 0.0f);
        EXPECT_EQ(Taxi_GetFare(0)->missionsCompleted, 1);

        PickUp(race, 2);
        // Two knocks at 0.5 each, the second once the cool-down is over:
        // the passenger has had enough at 1.0.
        Kart()->impactCooldown = TRUCK_IMPACT_COOLDOWN;
        for (int i = 0; i < 20; ++i) Step(race);
        EXPECT_FLOAT_EQ(Taxi_GetFare(0)->anger, 0.5f);
        EXPECT_EQ(First()->mission, TaxiState_Carrying);
        Kart()->impactCooldown = TRUCK_IMPACT_COOLDOWN;
        ASSERT_TRUE(RunUntilState(race, TaxiState_Failed, 2));
        ASSERT_TRUE(RunUntilState(race, TaxiState_Idle, 90));
        EXPECT_EQ(CurrentMenu(), "PerfectDayFailure");
        EXPECT_EQ(ItemText("PerfectDayFailure", "missionsCompleted"), "1");
        Race_Shutdown(race);
    });
}

// A level without mission menus: the taxi clocks do nothing (no time-out,
// no target) while fares still run.
TEST_F(Taxi, WithoutMissionMenusTheClocksDoNothing)
{
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Levels\\NoMenus.cfg",
                              "TrackConfig\n"
                              "    MapFilename = Levels\\L01\\Taxi.lws\n"
                              "    ConfigRoot = Configs\\Levels\\L01\n"
                              "    TrackTime = 30\n"
                              "    MissionSettings = Configs\\Levels\\L01\\TaxiFares.cfg\n",
                              "Data", &error))
        << error;
    InGame([] {
        for (int32_t mode : {GameMode_TaxiTimeLimit, GameMode_TaxiMoneyTarget}) {
            FrontEnd_SetMoneyGameTarget(10.0f);
            AppState* race = StartTaxiRace(mode, "Configs\\Levels\\NoMenus.cfg");
            ASSERT_EQ(Race_GetMissionMenu(), nullptr);
            const float clock = First()->taxiTime;
            First()->money = 20.0f;
            for (int i = 0; i < 10; ++i) EXPECT_EQ(Step(race), race) << "mode " << mode;
            EXPECT_FLOAT_EQ(First()->taxiTime, clock) << "mode " << mode;
            PickUp(race, 1);
            // Out of the cab before the end (as at a drop-off): the fare
            // settles as soon as it is delivered.
            if (mode == GameMode_TaxiMoneyTarget) Truck_UnseatPassenger(Kart());
            Deliver(race);
            if (mode == GameMode_TaxiMoneyTarget) {
                EXPECT_EQ(First()->mission, TaxiState_Reset);
            }
            // No "Success" menu to pay through: the fare is paid at once.
            ASSERT_TRUE(RunUntilState(race, TaxiState_Idle, 90)) << "mode " << mode;
            EXPECT_GT(First()->money, 20.0f + 25.0f - 1e-3f) << "mode " << mode;
            Race_Shutdown(race);
        }
    });
}

// Two cabs in the town, each with its own fare record: while the first
// carries route 1's passenger, the second's driver does not look round for
// that fare's drop-off, and the second cab driven onto it neither reaches
// nor puts it out and has no arrow of its own to follow; the first still
// delivers the fare and alone is paid. The
// second then takes route 2's passenger and its own fare runs.
TEST_F(Taxi, TwoCabsEachWithItsOwnFare)
{
    ASSERT_TRUE(plat::input::PlugPad(1, "Second Pad", false));
    InGame([] {
        AppState* race = StartTaxiRace(GameMode_TaxiMoneyTarget, kTaxiLevel, 2);
        ASSERT_EQ(Race_GetState(), RaceState_Running);
        ASSERT_EQ(Player_GetCount(), 2);
        Player* second = Player_Get(1);
        ASSERT_FALSE(second->computer);
        TruckRecord* secondCab = Truck_Get(second->kart);
        ASSERT_NE(secondCab, nullptr);
        ASSERT_NE(secondCab, Kart());
        // Sets the second cab down still by an object, or on its grid place
        // for none.
        const auto setSecondBy = [second, secondCab](const Object* object) {
            VhBody* body = VhRaycastVehicle_GetChassisBody(secondCab->vehicle);
            ASSERT_NE(body, nullptr);
            if (object == nullptr) {
                VhBody_SetPose(body, &second->startPosition, &second->startAxis2, &second->startAxis1);
            } else {
                const TaxiObject* o = Taxi_Get(object);
                ASSERT_NE(o, nullptr);
                const GrV3d at{o->home.x, o->home.y - 0.5f, o->home.z}, up{0, 1, 0};
                VhBody_SetPose(body, &at, &up, &o->homeForward);
            }
            VhBody_ZeroVelocity(body);
        };

        PickUp(race, 1);
        // The first driver looks round toward the drop-off across the oval;
        // the second, on its grid place, has nothing to look out for.
        ASSERT_NE(secondCab->headFrame, nullptr);
        for (int i = 0; i < 30; ++i) Step(race);
        EXPECT_GT(std::fabs(Kart()->headYaw), 0.5f);
        EXPECT_NEAR(secondCab->headYaw, 0.0f, 1e-4f);
        Object* dropOff = LitDestination();
        ASSERT_NE(dropOff, nullptr);
        setSecondBy(dropOff);
        for (int i = 0; i < 20; ++i) Step(race);
        EXPECT_EQ(LitDestination(), dropOff) << "still lit for the first cab";
        EXPECT_EQ(Taxi_Get(dropOff)->flags & TaxiFlag_Reached, 0u);
        EXPECT_EQ(second->mission, TaxiState_Idle);
        EXPECT_EQ(Taxi_GetFare(1)->route, -1);
        EXPECT_EQ(First()->mission, TaxiState_Carrying);
        HudKart shown{}, secondShown{};
        Hud_ReadKart(First(), &shown);
        Hud_ReadKart(second, &secondShown);
        EXPECT_EQ(shown.arrowShown, 1);
        EXPECT_EQ(secondShown.arrowShown, 0) << "no fare of its own, no arrow";

        setSecondBy(nullptr); // out of the first cab's way
        Deliver(race);
        ExpectPaidFare(race, 25.0f, 40.0f, 0.5f, 0.0f);
        EXPECT_FLOAT_EQ(second->money, 0.0f) << "the first cab's fare pays the first alone";

        // Route 2's passenger for the second cab.
        Object* passenger = PassengerOf(2);
        setSecondBy(passenger);
        for (int i = 0; i < 30 && second->mission != TaxiState_Carrying; ++i) Step(race);
        EXPECT_EQ(second->mission, TaxiState_Carrying);
        EXPECT_EQ(Taxi_GetFare(1)->route, 2);
        EXPECT_EQ(secondCab->passengers[0], passenger);
        EXPECT_EQ(First()->mission, TaxiState_Idle);
        EXPECT_EQ(Truck_PassengerCount(Kart()), 0);
        Hud_ReadKart(First(), &shown);
        Hud_ReadKart(second, &secondShown);
        EXPECT_EQ(shown.arrowShown, 0);
        EXPECT_EQ(secondShown.arrowShown, 1);
        Race_Shutdown(race);
    });
}

// Two cabs stopped by the same passenger in the same frame: it rides in one
// of them, whose fare alone runs.
TEST_F(Taxi, APassengerRidesInOneCabOnly)
{
    ASSERT_TRUE(plat::input::PlugPad(1, "Second Pad", false));
    InGame([] {
        AppState* race = StartTaxiRace(GameMode_TaxiPerfect, kTaxiLevel, 2);
        ASSERT_EQ(Race_GetState(), RaceState_Running);
        Player* second = Player_Get(1);
        TruckRecord* secondCab = Truck_Get(second->kart);
        ASSERT_NE(secondCab, nullptr);
        Object* passenger = PassengerOf(1);
        const TaxiObject* o = Taxi_Get(passenger);
        ASSERT_NE(o, nullptr);
        // The first cab on the passenger, the second beside it, well inside
        // the passenger's reach of 6 m.
        SetKartBy(passenger);
        VhBody* body = VhRaycastVehicle_GetChassisBody(secondCab->vehicle);
        ASSERT_NE(body, nullptr);
        const GrV3d beside{o->home.x + 3.5f, o->home.y - 0.5f, o->home.z}, up{0, 1, 0};
        VhBody_SetPose(body, &beside, &up, &o->homeForward);
        VhBody_ZeroVelocity(body);
        for (int i = 0; i < 30 && First()->mission == TaxiState_Idle && second->mission == TaxiState_Idle; ++i)
            Step(race);
        for (int i = 0; i < 5; ++i) Step(race);
        const int32_t carrying =
            (First()->mission == TaxiState_Carrying ? 1 : 0) + (second->mission == TaxiState_Carrying ? 1 : 0);
        EXPECT_EQ(carrying, 1);
        EXPECT_EQ(Truck_PassengerCount(Kart()) + Truck_PassengerCount(secondCab), 1);
        EXPECT_EQ((Taxi_GetFare(0)->route == 1 ? 1 : 0) + (Taxi_GetFare(1)->route == 1 ? 1 : 0), 1);
        Race_Shutdown(race);
    });
}

// Outside the taxi modes the level's passengers are scenery: a kart that
// stops by one is not offered it.
TEST_F(Taxi, OutsideTheTaxiModesPassengersAreNotOffered)
{
    InGame([] {
        AppState* race = StartTaxiRace(GameMode_SingleRace);
        ASSERT_EQ(Race_GetState(), RaceState_Running);
        SetKartBy(PassengerOf(1));
        for (int i = 0; i < 10; ++i) {
            Step(race);
            EXPECT_EQ(Kart()->pendingTrigger, nullptr);
        }
        EXPECT_EQ(First()->mission, TaxiState_Idle);
        EXPECT_EQ(Truck_PassengerCount(Kart()), 0);
        Race_Shutdown(race);
    });
}

// The dirty cab: refusal thresholds, about three in four seeded draws at
// level 2, one in four at level 1, never at 0; a refused passenger latches
// "cabTooDirty" and stays waiting.
TEST_F(Taxi, ADirtyCabRefusesPassengers)
{
    const struct {
        uint32_t level;
        float r;
        int32_t refused;
    } edges[] = {{2, -0.5f, 0}, {2, -0.49f, 1}, {1, 0.5f, 0}, {1, 0.51f, 1}, {0, 0.99f, 0}, {3, 0.0f, 1}};
    for (const auto& e : edges)
        EXPECT_EQ(Taxi_CabRefuses(e.level, e.r), e.refused) << "level " << e.level << " r " << e.r;

    InGame([] {
        constexpr int kDraws = 400;
        int refused[3] = {};
        for (uint32_t level = 0; level < 3; ++level)
            for (int i = 0; i < kDraws; ++i) refused[level] += Taxi_CabRefuses(level, Maths_RandomUnit());
        EXPECT_EQ(refused[0], 0);
        EXPECT_NEAR(refused[1], kDraws / 4, kDraws / 16);
        EXPECT_NEAR(refused[2], 3 * kDraws / 4, kDraws / 16);

        AppState* race = StartTaxiRace(GameMode_TaxiMoneyTarget);
        // Each try sets the kart by the passenger until the cab is refused
        // or the passenger gets in (one time in four; then the fare is reset
        // and the kart tries again).
        for (int tries = 0; tries < 8 && !Kart()->tooDirty; ++tries) {
            Kart()->dirtLevel = 2;
            SetKartBy(PassengerOf(1));
            for (int i = 0; i < 30 && !Kart()->tooDirty && First()->mission == TaxiState_Idle; ++i) Step(race);
            if (First()->mission == TaxiState_Idle) continue;
            SetKartOnGrid();
            First()->mission = TaxiState_Reset;
            RunUntilState(race, TaxiState_Idle, 5);
        }
        ASSERT_EQ(Kart()->tooDirty, 1u);
        EXPECT_EQ(CurrentMenu(), "cabTooDirty");
        EXPECT_EQ(First()->mission, TaxiState_Idle);
        EXPECT_NE(Taxi_Get(PassengerOf(1))->flags & TaxiFlag_Available, 0u);
        // Under the menu the latch waits; once it is closed and the kart has
        // left every object, it clears after five seconds.
        const int latch = static_cast<int>(TAXI_DIRTY_LATCH_TIME / kStep);
        for (int i = 0; i < latch; ++i) Step(race);
        EXPECT_EQ(Kart()->tooDirty, 1u) << "the menu holds the latch";
        Step(race, kSelect);
        EXPECT_EQ(Menu_IsActive(Menus()), 0);
        SetKartOnGrid();
        for (int i = 0; i < latch - 10; ++i) Step(race);
        EXPECT_EQ(Kart()->tooDirty, 1u);
        for (int i = 0; i < 20; ++i) Step(race);
        EXPECT_EQ(Kart()->tooDirty, 0u);
        Truck_CleanCab(First()->kart, 5);
        EXPECT_EQ(Kart()->dirtLevel, 0u);
        PickUp(race, 1);
        Race_Shutdown(race);
    });
}

// Dirt rises a level each "DirtThreshold" up to 2 with "UseDirt" on and
// shows as the vehicle's damage state; cleaning lowers it, never below 0,
// and caps the damage zones at 100, 90 or 40.
TEST_F(Taxi, DirtRisesToTwoAndCleaningCapsTheZones)
{
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\GameData_Demo.cfg",
                              "GameData\n    MaxVehicles\n        MaxVehicles = 8\n    Misc\n"
                              "        UseDirt = TRUE\n        DirtThreshold = 0.5\n",
                              "Data", &error))
        << error;
    InGame([] {
        ASSERT_EQ(Game_GetUseDirt(), 1);
        AppState* race = StartTaxiRace(GameMode_TaxiTimeLimit);
        TruckRecord* t = Kart();
        Object* kart = First()->kart;
        t->dirtLevel = 0;
        t->dirtTimer = 0.0f;
        const struct {
            float seconds;
            uint32_t level;
        } climb[] = {{0.4f, 0}, {0.2f, 1}, {0.55f, 2}, {5.0f, 2}};
        for (const auto& c : climb) {
            for (float s = 0.0f; s < c.seconds - 1e-4f; s += 0.1f) Truck_UpdateDirt(kart, 0.1f);
            EXPECT_EQ(t->dirtLevel, c.level) << "after " << c.seconds;
        }
        const struct {
            uint32_t level;
            int32_t clean;
            uint32_t after;
            float cap;
        } cleans[] = {{2, 1, 1, 90.0f}, {2, 2, 0, 100.0f}, {1, 3, 0, 100.0f}, {2, 0, 2, 40.0f}, {2, -1, 2, 40.0f}};
        for (const auto& c : cleans) {
            t->dirtLevel = c.level;
            for (float& h : t->vehicle->zoneHealth) h = 100.0f;
            Truck_CleanCab(kart, c.clean);
            EXPECT_EQ(t->dirtLevel, c.after) << c.level << " cleaned by " << c.clean;
            if (c.clean >= 0) {
                EXPECT_FLOAT_EQ(t->dirtTimer, 0.0f);
                for (float h : t->vehicle->zoneHealth) EXPECT_FLOAT_EQ(h, c.cap) << c.level << " by " << c.clean;
            }
        }
        Race_Shutdown(race);
    });
}

// Three seats, filled in order and emptied from the top; the passenger
// message seats its sender only when it asks (flag 0x10, value 1) and names
// one of the race's players.
TEST_F(Taxi, SeatsAndThePassengerMessage)
{
    InGame([] {
        AppState* race = StartTaxiRace(GameMode_TaxiMoneyTarget);
        TruckRecord* t = Kart();
        Object* kart = First()->kart;
        Object* b = PassengerOf(2);
        ASSERT_NE(b, nullptr);
        // Plain riders for the other seats.
        Object* riders[3] = {};
        for (Object*& r : riders) {
            ObjectDef def;
            Object_InitDef(&def);
            std::snprintf(def.name, sizeof def.name, "Rider");
            std::snprintf(def.physicalModel, sizeof def.physicalModel, "NOCOLLISION");
            r = Object_CreateFromDef(static_cast<ObjectList*>(Race_GetLevelObjects()), &def);
            ASSERT_NE(r, nullptr);
        }
        const struct {
            TruckPassengerMessage message;
            int32_t seated;
        } messages[] = {
            {{TRUCK_MESSAGE_SEAT, 1, 0}, 1},  {{0, 1, 0}, 0},
            {{TRUCK_MESSAGE_SEAT, 0, 0}, 0},  {{TRUCK_MESSAGE_SEAT, 1, 1}, 0},
            {{TRUCK_MESSAGE_SEAT, 1, -1}, 0}, {{TRUCK_MESSAGE_SEAT, 1, 16}, 0},
        };
        for (const auto& m : messages) {
            TruckPassengerMessage message = m.message;
            EXPECT_EQ(Truck_AddPassengerMessageCallback(m.seated ? b : riders[2], &message, 0), m.seated)
                << "flags " << m.message.flags << " value " << m.message.value << " player " << m.message.player;
            EXPECT_EQ(Truck_PassengerCount(t), 1);
        }
        EXPECT_EQ(t->passengers[0], b);
        EXPECT_EQ(Taxi_Get(b)->player, 0);
        EXPECT_EQ(Truck_SeatPassenger(t, kart, b), -1) << "already in a seat";
        EXPECT_EQ(Truck_SeatPassenger(t, kart, riders[0]), 1);
        EXPECT_EQ(Truck_SeatPassenger(t, kart, riders[1]), 2);
        EXPECT_EQ(Truck_SeatPassenger(t, kart, riders[2]), -1) << "three seats";
        EXPECT_EQ(Frame_GetParent(riders[0]->frame), kart->frame);
        EXPECT_EQ(Truck_UnseatPassenger(t), riders[1]);
        EXPECT_EQ(Truck_UnseatPassenger(t), riders[0]);
        EXPECT_EQ(Frame_GetParent(riders[0]->frame), Object_GetRootFrame());
        EXPECT_EQ(Truck_UnseatPassenger(t), b);
        EXPECT_EQ(Taxi_Get(b)->player, -1);
        EXPECT_EQ(Truck_UnseatPassenger(t), nullptr);
        EXPECT_EQ(Truck_PassengerCount(t), 0);
        // A seated passenger leaves with the race: the karts go first.
        EXPECT_EQ(Truck_SeatPassenger(t, kart, b), 0);
        Race_Shutdown(race);
    });
}

// The head's turn about the kart's up axis, from where its frame looks
// (radians, positive to the right of the kart's heading).
float HeadYaw()
{
    GrV3d look, up, forward;
    Frame_GetWorldAxes(Kart()->headFrame, &look, &up);
    Frame_GetWorldAxes(Kart()->frame, &forward, &up);
    return std::atan2(look.x * forward.z - look.z * forward.x, look.x * forward.x + look.z * forward.z);
}

// Where the nearest lit destination lies from the kart, the same way.
float DestinationBearing()
{
    GrV3d at, forward, up;
    Frame_GetWorldPosition(Kart()->frame, &at);
    Frame_GetWorldAxes(Kart()->frame, &forward, &up);
    float best = -1.0f, bearing = 0.0f;
    for (int32_t i = 0; i < RACE_OBJECTIVE_SLOTS; ++i) {
        const auto* object = static_cast<const Object*>(Race_GetObjectiveSlot(i));
        if (object == nullptr) continue;
        GrV3d there;
        Frame_GetWorldPosition(object->frame, &there);
        const float dx = there.x - at.x, dz = there.z - at.z;
        if (best >= 0.0f && dx * dx + dz * dz >= best) continue;
        best = dx * dx + dz * dz;
        bearing = std::atan2(dx * forward.z - dz * forward.x, dx * forward.x + dz * forward.z);
    }
    return bearing;
}

float Wrapped(float a) { return std::remainder(a, 2.0f * 3.14159265f); }

// The taxi level's kart carries its driver, whose head ("KART_01_Head_00")
// looks ahead while no destination is lit, turns toward the nearest lit one
// at up to pi radians a second once a fare runs, and looks ahead again
// after a respawn; a kart whose head is not found turns nothing.
TEST_F(Taxi, TheDriverTurnsTheHeadTowardTheNearestDestination)
{
    InGame([] {
        AppState* race = StartTaxiRace(GameMode_TaxiTimeLimit);
        ASSERT_EQ(Race_GetState(), RaceState_Running);
        ASSERT_NE(Kart()->headFrame, nullptr) << "the driver's head of the taxi level's kart";
        SetKartOnGrid();
        for (int i = 0; i < 30; ++i) Step(race);
        EXPECT_NEAR(HeadYaw(), 0.0f, 1e-4f) << "no fare: the head looks ahead";

        PickUp(race, 1);
        SetKartOnGrid();
        const float maxStep = 3.14159265f * kStep;
        float yaw = HeadYaw(), gap = std::fabs(Wrapped(DestinationBearing() - yaw));
        ASSERT_GT(gap, 4.0f * maxStep) << "the destination lies well off the kart's heading";
        int fullSteps = 0;
        for (int i = 0; i < 120; ++i) {
            Step(race);
            const float now = HeadYaw(), nowGap = std::fabs(Wrapped(DestinationBearing() - now));
            const float turned = std::fabs(Wrapped(now - yaw));
            EXPECT_LE(turned, maxStep + 1e-3f) << "frame " << i;
            EXPECT_LE(nowGap, gap + 1e-3f) << "frame " << i;
            fullSteps += turned > maxStep - 1e-3f ? 1 : 0;
            yaw = now;
            gap = nowGap;
        }
        EXPECT_LT(gap, 0.01f) << "the head faces the destination";
        EXPECT_GE(fullSteps, 3) << "it turns at pi a second while far off";

        // A respawn puts it straight; a kart whose head is not found turns
        // nothing and runs on.
        Truck_Respawn(First()->kart, nullptr, 0.0f, kStep);
        EXPECT_NEAR(HeadYaw(), 0.0f, 1e-4f);
        std::snprintf(Kart()->headNames[0], TRUCK_HEAD_NAME_SIZE, "%s", "NOBODY_Head_00");
        Truck_FindHead(First()->kart);
        EXPECT_EQ(Kart()->headFrame, nullptr);
        for (int i = 0; i < 10; ++i) Step(race);
        EXPECT_EQ(Kart()->headYaw, 0.0f);
        Race_Shutdown(race);
    });
}

} // namespace
