/*
 * Runs taxi fares, from touching a waiting passenger to payment. The object callbacks find karts
 * in reach and leave one pending trigger on the truck record; Taxi_UpdateKart later uses it to
 * start a fare or put out a destination, then applies the mission state, then advances the seated
 * passengers and settles the fare. Progress lives in Player::mission, the sums in the player's
 * TaxiFare, and the lit destinations in the race's objective slots. Taxi_Register empties the
 * object registry, so it has to run before the level's mission objects are constructed.
 */
#include "game/race/modes/taxi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/gamelog.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhraycastvehicle.h"
#include "game/common/setups.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/hud.h"
#include "game/race/hud/menu.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"

namespace {

constexpr int32_t kMaxObjects = 128;
// A passenger whose setting is missing still gives the cab this long.
constexpr float kDefaultTimeAllowed = 60.0f;

struct KindName {
    const char* name;
    uint32_t kind;
};
// Matched by hash against the object's full name in Taxi_GetKind; a name that is not listed gives
// TaxiKind_None.
constexpr KindName kKinds[] = {
    {"MISSION", TaxiKind_Passenger}, {"DROPOFF", TaxiKind_Dropoff},        {"DROPOFF_FINAL", TaxiKind_DropoffFinal},
    {"VISIT", TaxiKind_Visit},       {"VISIT_FINAL", TaxiKind_VisitFinal},
};

// Level lifetime: the mission objects alive (emptied when the race
// registers its types).
struct Registry {
    // The first count entries are in use. Their order carries no meaning, because Unregister moves
    // the last one into the gap.
    Object* objects[kMaxObjects];
    int32_t count;
    int32_t reported; // a full table was reported
} g_registry;

// Race lifetime: one fare record a player.
TaxiFare g_fares[PLAYER_MAX];

// Object names are hashed with 0 as the second argument in Taxi_GetKind, so do not compare those
// hashes with these.
uint32_t MenuHash(const char* name) { return String_Hash(name, 1, 1); }

bool TaxiMode()
{
    const int32_t mode = GameMode_GetCurrent();
    return mode == GameMode_TaxiTimeLimit || mode == GameMode_TaxiMoneyTarget || mode == GameMode_TaxiPerfect;
}

// A range test that relies on the enum order: a kind inserted between TaxiKind_Dropoff and
// TaxiKind_VisitFinal becomes a destination too.
bool IsDestination(uint32_t kind) { return kind >= TaxiKind_Dropoff && kind <= TaxiKind_VisitFinal; }
bool IsFinal(uint32_t kind) { return kind == TaxiKind_DropoffFinal || kind == TaxiKind_VisitFinal; }

MenuSet* MissionMenu() { return Race_GetMissionMenu(); }

// The label of the player's kart, for the game's account.
struct KartLabel {
    char text[GAME_VEHICLE_NAME_SIZE];
    // Used as a temporary in the log calls: it lives until the end of the full expression, so its
    // text stays valid while GameLog_Print runs. A null player asks for the label of index -1.
    explicit KartLabel(const Player* p) { Game_GetKartLabel(p != nullptr ? p->index : -1, text, sizeof text); }
};

void SetState(Player* p, int32_t state)
{
    // Setting the current state again must not overwrite previousMission, which keeps the last
    // state that differed.
    if (p->mission == state) return;
    p->previousMission = p->mission;
    p->mission = state;
}

// The slot that holds the object, or -1. Empty slots hold null, so a null object must not be
// compared or it would match the first empty one.
int32_t FindSlot(const Object* object)
{
    for (int32_t i = 0; i < RACE_OBJECTIVE_SLOTS; ++i)
        if (object != nullptr && Race_GetObjectiveSlot(i) == object) return i;
    return -1;
}

// The number of lit destinations. Arrive calls it before and after it empties its own slot, so the
// stop being reached is included the first time and not the second.
int32_t ActiveSlots()
{
    int32_t n = 0;
    for (int32_t i = 0; i < RACE_OBJECTIVE_SLOTS; ++i) n += Race_GetObjectiveSlot(i) != nullptr ? 1 : 0;
    return n;
}

// A mission object that a kart may touch now: a passenger waiting on the
// street, a destination of a running fare.
bool Offerable(const Object* object, const TaxiObject* o)
{
    // A player of 0 or more means the passenger sits in a cab, so it is not offered even if its
    // flag is set.
    if (o->kind == TaxiKind_Passenger) return (o->flags & TaxiFlag_Available) != 0 && o->player < 0;
    return IsDestination(o->kind) && FindSlot(object) >= 0;
}

// Whether the player's cab carries a fare of that route.
bool CarriesRoute(const Player* p, int32_t route)
{
    const TaxiFare* fare = p != nullptr ? Taxi_GetFare(p->index) : nullptr;
    // The state is tested as well as the route because fare->route stays set through Delivered and
    // Failed until SettleWhenDone clears it.
    return fare != nullptr && p->mission == TaxiState_Carrying && fare->route == route;
}

void Register(Object* object)
{
    if (g_registry.count < kMaxObjects) {
        g_registry.objects[g_registry.count++] = object;
        return;
    }
    // The message appears once until Taxi_Register clears the registry, however many objects come
    // after the table is full.
    if (!g_registry.reported)
        std::fprintf(stderr, "%s: more than %d mission objects; the rest are plain objects\n", __func__, kMaxObjects);
    g_registry.reported = 1;
}

void Unregister(const Object* object)
{
    for (int32_t i = 0; i < g_registry.count; ++i)
        if (g_registry.objects[i] == object) {
            // The last entry fills the gap: removing index 1 of 5 moves entry 4 there and leaves
            // 4. An object that did not fit in the table is not found, and nothing changes.
            g_registry.objects[i] = g_registry.objects[--g_registry.count];
            return;
        }
}

// Every passenger back on its street and waiting, every destination unlit.
void RestoreMissionObjects()
{
    for (int32_t i = 0; i < g_registry.count; ++i) {
        Object* object = g_registry.objects[i];
        TaxiObject* o = Taxi_Get(object);
        // A passenger still assigned to a cab is left as it is, so both callers empty the cab
        // before they call this.
        if (o == nullptr || o->player >= 0) continue;
        // A plain assignment, so the Reached and Marked bits left by the last fare go too.
        o->flags = o->kind == TaxiKind_Passenger ? TaxiFlag_Available : 0u;
        o->animHash = 0;
        o->animTime = 0.0f;
        o->animEnded = 0;
        if (o->kind != TaxiKind_Passenger || object->frame == nullptr) continue;
        // The home pose was read in Taxi_Constructor; a ride has moved the passenger away from it.
        Frame_SetWorldOrientation(object->frame, &o->homeForward, &o->homeUp);
        Frame_SetWorldPosition(object->frame, &o->home);
        // PassengerUpdate may have hidden the passenger in a seat its vehicle does not show;
        // without this it would wait on the street unseen.
        Frame_SetFlags(object->frame, kFrameFlagSubtreeHidden, 0);
    }
    for (int32_t i = 0; i < RACE_OBJECTIVE_SLOTS; ++i) Race_SetObjectiveSlot(i, nullptr);
}

void SetItem(const char* menu, const char* item, const char* text)
{
    Menu_SetItemText(MissionMenu(), MenuHash(menu), MenuHash(item), text);
}

// A money line of a menu: its label from the language table (none without
// it) and the amount in coins.
void SetMoneyItem(const char* menu, const char* item, const char* label, float amount)
{
    char name[TEXT_MAX_LENGTH + 1], money[64], text[TEXT_MAX_LENGTH + 1];
    // An empty name is taken to mean the label was not found; the format below then leaves out the
    // space, so the amount does not start with a blank.
    Text_Get(label, 0, name);
    Hud_FormatMoney(money, sizeof money, amount);
    std::snprintf(text, sizeof text, name[0] != '\0' ? "%s %s" : "%s%s", name, money);
    SetItem(menu, item, text);
}

void ShowFareItems(const char* menu, const TaxiFare* fare)
{
    // Reads the sums as they stand, so Taxi_SettleFare must have run for this fare first.
    const struct {
        const char* item;
        const char* label;
        float value;
    } items[] = {{"fare", "LS_TAXI_FARE", fare->fare},
                 {"tip", "LS_TAXI_TIP", fare->tip},
                 {"damage", "LS_TAXI_DAMAGE", fare->damage},
                 {"total", "LS_TAXI_TOTAL", fare->total}};
    for (const auto& it : items) SetMoneyItem(menu, it.item, it.label, it.value);
}

// ---- Trigger object ------------------------------------------------------------------

void PickUp(Object* kart, TruckRecord* t, Player* p, TaxiFare* fare, Object* passenger, const TaxiObject* o)
{
    // A fare runs one at a time: waiting passengers are off the street
    // until it ends.
    if (p->mission != TaxiState_Idle) return;
    // Route 3 looks up "Fare3" first; the passenger's own setting is tried only when that is
    // missing.
    char name[32];
    std::snprintf(name, sizeof name, "Fare%d", static_cast<int>(o->route));
    const RaceMissionSetting* s = Race_FindMissionSetting(String_Hash(name, 1, 1));
    if (s == nullptr && o->settingHash != 0) s = Race_FindMissionSetting(o->settingHash);
    fare->route = o->route;
    // Without a setting the fare, the tip rate and the anger per hit are 0: the ride earns nothing
    // and can fail only by running out of time.
    fare->fare = s != nullptr ? s->fare : 0.0f;
    fare->timeRemainingTip = s != nullptr ? s->timeRemainingTip : 0.0f;
    fare->angerPerHit = s != nullptr ? s->angerPerHit : 0.0f;
    fare->tip = fare->damage = fare->total = fare->anger = 0.0f;
    // Takes the current cool-down as the baseline, so an impact from before the pickup does not
    // count as a hit on this passenger when StateActions runs later in the frame.
    fare->lastCooldown = t->impactCooldown;
    p->bonus = s != nullptr && s->timeAllowed > 0.0f ? s->timeAllowed : kDefaultTimeAllowed;
    p->spareFloat = 0.0f;
    p->flagWord |= PlayerBit_Mission;
    SetState(p, TaxiState_Carrying);
    GameLog_Print("taxi pickup route=%d kart=%s time=%.1f", static_cast<int>(o->route), KartLabel(p).text,
                  static_cast<double>(p->bonus));
    // A cab that already has someone aboard keeps its seating; the fare starts either way.
    if (Truck_PassengerCount(t) == 0) Truck_SeatPassenger(t, kart, passenger);
    for (int32_t i = 0; i < g_registry.count; ++i) {
        Object* other = g_registry.objects[i];
        TaxiObject* w = Taxi_Get(other);
        if (w == nullptr) continue;
        // Takes the waiting passengers off offer, the one picked up included, but marks only the
        // others as removed by someone else's fare.
        if (w->kind == TaxiKind_Passenger && (w->flags & TaxiFlag_Available)) {
            w->flags &= ~TaxiFlag_Available;
            if (other != passenger) w->flags |= TaxiFlag_Marked;
        }
        if (IsDestination(w->kind) && w->route == o->route) {
            w->flags &= ~TaxiFlag_Reached;
            // The slot test keeps a destination that is already lit from being activated a second
            // time.
            if (FindSlot(other) < 0) TruckMain_MissionObjectiveActivated(other);
        }
    }
}

// Puts out the destination the cab has reached and, if it ends the route, moves the fare to
// Delivered. An object without a slot is not lit and is ignored.
void Arrive(Object* kart, TruckRecord* t, Player* p, Object* destination, TaxiObject* o)
{
    const int32_t slot = FindSlot(destination);
    if (slot < 0) return;
    // The fare's end counts once every stop on the way is done; reached
    // earlier it stays lit (the fare could never end otherwise).
    if (IsFinal(o->kind) && ActiveSlots() > 1) return;
    // Emptied before the count below, which must come to 0 for the fare to end.
    Race_SetObjectiveSlot(slot, nullptr);
    o->flags |= TaxiFlag_Reached;
    if (o->kind == TaxiKind_Dropoff) Truck_UnseatPassenger(t);
    if (!IsFinal(o->kind)) {
        GameLog_Print("taxi stop route=%d kart=%s", static_cast<int>(o->route), KartLabel(p).text);
        return;
    }
    if (ActiveSlots() != 0 || p->mission != TaxiState_Carrying) return;
    // From here StateActions holds the kart and SettleWhenDone waits for the passenger's line;
    // payment comes later.
    SetState(p, TaxiState_Delivered);
    GameLog_Print("taxi arrived route=%d kart=%s", static_cast<int>(o->route), KartLabel(p).text);
    Truck_PlayDriverAnim(kart, TruckAnim_MissionSuccess);
    while (Truck_PassengerCount(t) > 1) Truck_UnseatPassenger(t);
    // Restarts the line in the first seat, which SettleWhenDone waits on. The passenger stays
    // seated until the Reset state empties the cab.
    if (t->passengers[0] != nullptr) Taxi_PlayPassengerAnim(t->passengers[0], "success");
}

void TriggerStep(Object* kart, TruckRecord* t, Player* p, TaxiFare* fare, float dt)
{
    // Read once, before this step can open a menu itself, so a menu already on screen is not
    // replaced by this trigger.
    const bool menuUp = Menu_IsActive(MissionMenu()) != 0;
    Object* object = t->pendingTrigger;
    // While the latch is set, offers are dropped without another dirt roll. The timer counts from
    // the refusal and stands still while a menu is open; the latch clears on a frame without an
    // offer once the timer is past the limit. Leaving after 2 seconds clears it just after 5,
    // leaving after 7 clears it on the first free frame.
    if (t->tooDirty) {
        if (!menuUp) t->tooDirtyTimer += dt;
        if (object == nullptr && t->tooDirtyTimer > TAXI_DIRTY_LATCH_TIME) t->tooDirty = 0;
        // Taxi_Offer ignores a kart that still has a trigger, so it must be emptied for the next
        // frame's offer to get in.
        t->pendingTrigger = nullptr;
        t->pendingTriggerSpeed = 0.0f;
        return;
    }
    if (object == nullptr) return;
    // Offered before the cabs moved this frame: a cab ahead of this one in
    // the players' order may have taken the passenger (or ended the fare)
    // since.
    if (const TaxiObject* still = Taxi_Get(object); still != nullptr && !Offerable(object, still)) {
        t->pendingTrigger = nullptr;
        t->pendingTriggerSpeed = 0.0f;
        return;
    }
    const float limit = t->pendingTriggerSpeed;
    // A limit of 0 means none. Comparing squares ignores the sign of the speed: with a limit of
    // 10, a speed of -12 gives 144 against 100 and is not accepted.
    const bool accepted = limit == 0.0f || t->speed * t->speed <= limit * limit;
    TaxiObject* o = Taxi_Get(object);
    if (accepted && o != nullptr) {
        // Only an idle, dirty cab is rolled for; a clean one skips the random draw.
        if (o->kind == TaxiKind_Passenger && p->mission == TaxiState_Idle && t->dirtLevel > 0 &&
            Taxi_CabRefuses(t->dirtLevel, Maths_RandomUnit())) {
            // Latched so that a cab standing beside the passenger is not rolled for again frame
            // after frame until it is accepted.
            t->tooDirty = 1;
            t->tooDirtyTimer = 0.0f;
            GameLog_Print("taxi refused route=%d kart=%s why=dirty dirt=%u", static_cast<int>(o->route),
                          KartLabel(p).text, static_cast<unsigned>(t->dirtLevel));
            if (!menuUp) Taxi_ShowMenu("cabTooDirty");
            return; // the object stays for the next frame
        }
        if (o->menu[0] != 0 && !menuUp) Taxi_ShowMenu(o->menu);
        if (o->kind == TaxiKind_Passenger)
            PickUp(kart, t, p, fare, object, o);
        else if (IsDestination(o->kind))
            Arrive(kart, t, p, object, o);
    }
    // Cleared for a kart that was too fast as well; if it is still in reach, it is offered the
    // object again and can be taken once it slows down.
    t->pendingTrigger = nullptr;
    t->pendingTriggerSpeed = 0.0f;
}

// ---- Taxi state actions --------------------------------------------------------------

void StateActions(Object* kart, TruckRecord* t, Player* p, TaxiFare* fare)
{
    // Handled first, so a reset requested by the payment below or by SettleWhenDone takes effect
    // on the kart's next step. The seats must be empty before the objects are restored, since
    // RestoreMissionObjects skips seated passengers.
    if (p->mission == TaxiState_Reset) {
        // No camera of the game follows a passenger: the player's cameras
        // stay as they are.
        while (Truck_UnseatPassenger(t) != nullptr) {
        }
        RestoreMissionObjects();
        fare->route = -1;
        p->flagWord &= ~PlayerBit_Mission;
        SetState(p, TaxiState_Idle);
    }
    if (p->mission == TaxiState_Carrying) {
        // A damaging impact restarts the kart's cool-down: one hit each.
        if (t->impactCooldown > fare->lastCooldown) fare->anger = std::min(fare->anger + fare->angerPerHit, 1.0f);
        // Anger is capped at 1, so damage cannot exceed the fare. At 0.3 a hit it goes 0.3, 0.6,
        // 0.9, 1.0, and the fourth hit ends the ride.
        if (p->bonus <= 0.0f || fare->anger >= 1.0f) {
            SetState(p, TaxiState_Failed);
            // When time and patience run out in the same frame, the log gives time as the reason.
            GameLog_Print("taxi failed route=%d kart=%s why=%s", static_cast<int>(fare->route), KartLabel(p).text,
                          p->bonus <= 0.0f ? "time" : "anger");
            Truck_PlayDriverAnim(kart, TruckAnim_FailMission);
            if (t->passengers[0] != nullptr) Taxi_PlayPassengerAnim(t->passengers[0], "failure");
        }
    }
    // Updated in every state. Only a rise since the last step counts as a hit; a cool-down running
    // down does not.
    fare->lastCooldown = t->impactCooldown;
    // Pays once the result menu is active. Moving on to Reset in the same step keeps the total
    // from being added twice; for a failed fare the total is 0.
    if (Menu_IsActive(MissionMenu()) &&
        (p->mission == TaxiState_PayingSuccess || p->mission == TaxiState_PayingFailure)) {
        Player_SetMoney(p, p->money + fare->total);
        SetState(p, TaxiState_Reset);
    }
    // Read again after the changes above, so a fare that has just failed is held this frame and
    // one that has just been paid is not.
    const int32_t s = p->mission;
    if (s == TaxiState_Held || s == TaxiState_Delivered || s == TaxiState_Failed) {
        // Cleared both in the record and in the vehicle, with the handbrake on, so the driver's
        // input does not move the kart while the outcome plays.
        t->steer = t->throttle = 0.0f;
        t->handbrake = 1;
        if (t->vehicle != nullptr) VhRaycastVehicle_ApplyDriverInput(t->vehicle, 0.0f, 0.0f, 1, 0);
    }
    VhBody* body = t->vehicle != nullptr ? VhRaycastVehicle_GetChassisBody(t->vehicle) : nullptr;
    // fixedBody remembers that this code fixed the chassis, so the call is made only on a change
    // and a body fixed for another reason is not released here.
    if (s == TaxiState_Delivered && !fare->fixedBody) {
        if (body != nullptr) VhBody_SetFixed(body, 1);
        fare->fixedBody = 1;
    } else if (s != TaxiState_Delivered && fare->fixedBody) {
        if (body != nullptr) VhBody_SetFixed(body, 0);
        fare->fixedBody = 0;
    }
}

// ---- Passengers ----------------------------------------------------------------------

void AdvancePassenger(Object* passenger, float dt)
{
    TaxiObject* o = Taxi_Get(passenger);
    if (o == nullptr || o->animEnded) return;
    o->animTime += dt;
    // A real animation ends when Object_AdvanceAnim says so; otherwise the nominal second applies,
    // so steps of 0.25 s end the line on the fourth.
    if (o->animReal ? Object_AdvanceAnim(passenger, dt) != 0 : o->animTime >= TAXI_NOMINAL_ANIM_LENGTH)
        o->animEnded = 1;
}

void SettleWhenDone(TruckRecord* t, Player* p, TaxiFare* fare)
{
    const int32_t s = p->mission;
    // The route is set to -1 at the end of this function, so a fare is settled once.
    if ((s != TaxiState_Delivered && s != TaxiState_Failed) || fare->route < 0) return;
    // Without a passenger in the first seat the fare settles at once.
    const TaxiObject* first = Taxi_Get(t->passengers[0]);
    if (first != nullptr && !first->animEnded) return;
    if (s == TaxiState_Delivered) {
        Taxi_SettleFare(fare, 1, p->bonus);
        // Counted before the menus, and kept from fare to fare until Taxi_ResetRace clears the
        // record.
        ++fare->missionsCompleted;
        GameLog_Print("taxi delivered route=%d kart=%s fare=%.2f tip=%.2f damage=%.2f total=%.2f",
                      static_cast<int>(fare->route), KartLabel(p).text, static_cast<double>(fare->fare),
                      static_cast<double>(fare->tip), static_cast<double>(fare->damage),
                      static_cast<double>(fare->total));
        if (Taxi_ShowMenu("Success")) {
            ShowFareItems("Success", fare);
            // The money is not added here: StateActions pays when it finds this state together
            // with an active menu.
            SetState(p, TaxiState_PayingSuccess);
        } else {
            // No menu to pay through: the fare is paid at once.
            Player_SetMoney(p, p->money + fare->total);
            SetState(p, TaxiState_Reset);
        }
    } else {
        Taxi_SettleFare(fare, 0, p->bonus);
        // This mode shows the number of completed missions instead of the fare's sums, and goes
        // straight to Reset because a failed fare pays nothing.
        if (GameMode_GetCurrent() == GameMode_TaxiPerfect) {
            if (Taxi_ShowMenu("PerfectDayFailure")) {
                char text[32];
                std::snprintf(text, sizeof text, "%d", static_cast<int>(fare->missionsCompleted));
                SetItem("PerfectDayFailure", "missionsCompleted", text);
            }
            SetState(p, TaxiState_Reset);
        } else if (Taxi_ShowMenu("Failure")) {
            ShowFareItems("Failure", fare);
            SetState(p, TaxiState_PayingFailure);
        } else {
            SetState(p, TaxiState_Reset);
        }
    }
    fare->route = -1;
}

void PassengerUpdate(TruckRecord* t, Player* p, TaxiFare* fare, float dt)
{
    // The number of passengers the vehicle can show; seats from this index up are hidden, and
    // without a vehicle that is all of them.
    const uint32_t shown = t->vehicle != nullptr ? VhRaycastVehicle_GetPassengerCount(t->vehicle) : 0;
    for (int32_t seat = 0; seat < TRUCK_SEATS; ++seat) {
        Object* passenger = t->passengers[seat];
        if (passenger == nullptr) continue;
        if (passenger->frame != nullptr)
            Frame_SetFlags(passenger->frame, kFrameFlagSubtreeHidden, static_cast<uint32_t>(seat) < shown ? 0 : 1);
        // A seat the vehicle has no place for hides its passenger, whose
        // lines still play out (the fare waits for the first seat's).
        AdvancePassenger(passenger, dt);
    }
    // After the seats have advanced, so a line that ends this frame settles the fare in the same
    // frame.
    SettleWhenDone(t, p, fare);
}

} // namespace

// ---- Objects -------------------------------------------------------------------------

uint32_t Taxi_GetKind(const Object* object)
{
    if (object == nullptr) return TaxiKind_None;
    for (const KindName& k : kKinds)
        if (object->nameHash == String_Hash(k.name, 0, 1)) return k.kind;
    return TaxiKind_None;
}

TaxiObject* Taxi_Get(const Object* object)
{
    // The constructor callback serves as the type tag: userData is cast only for objects built by
    // Taxi_Constructor. The result can still be null, so callers test it.
    if (object == nullptr || object->constructor != &Taxi_Constructor) return nullptr;
    return static_cast<TaxiObject*>(object->userData);
}

TaxiFare* Taxi_GetFare(int32_t player) { return player >= 0 && player < PLAYER_MAX ? &g_fares[player] : nullptr; }

int32_t Taxi_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    // Placed first, because the home position and axes are read from the frame further down.
    Object_PlaceAtLevelFrame(object);
    // The fields not set below, such as settingHash and menu when there are no values, rely on
    // this block being zeroed.
    auto* o = static_cast<TaxiObject*>(Mem_CallocAligned(sizeof(TaxiObject), 16));
    if (o == nullptr) return 0; // a plain object
    object->userData = o;
    o->kind = Taxi_GetKind(object);
    // 0 is a valid player index, so the zeroed field has to be replaced.
    o->player = -1;
    // The values passed in take precedence over those the object already refers to.
    const auto* values = shared != nullptr ? static_cast<const ObjectSharedValues*>(shared) : object->sharedValues;
    if (values != nullptr) {
        o->route = std::max(values->s32[0], 0); // a fare's route is never the "none" of -1
        // A negative, infinite or NaN limit becomes 0, which TriggerStep reads as no limit.
        o->speedLimit = std::isfinite(values->fp[0]) ? std::max(values->fp[0], 0.0f) : 0.0f;
        o->radius = std::isfinite(values->fp[1]) ? values->fp[1] : 0.0f;
        if (values->string[0][0] != 0) o->settingHash = String_Hash(values->string[0], 1, 1);
        // The precision stops reading after 63 characters, so a longer menu name is cut and still
        // ends in a zero.
        std::snprintf(o->menu, sizeof o->menu, "%.*s", static_cast<int>(sizeof o->menu - 1), values->string[1]);
    }
    // Also catches a negative or non-finite radius and an object without values.
    if (o->radius <= 0.0f) o->radius = TAXI_DEFAULT_RADIUS;
    o->flags = o->kind == TaxiKind_Passenger ? TaxiFlag_Available : 0u;
    if (object->frame != nullptr) {
        Frame_GetWorldPosition(object->frame, &o->home);
        Frame_GetWorldAxes(object->frame, &o->homeForward, &o->homeUp);
    }
    Register(object);
    return 0;
}

int32_t Taxi_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    TaxiObject* o = Taxi_Get(object);
    // Nothing was registered for an object without user data, so there is nothing to undo.
    if (o == nullptr) return 0;
    Unregister(object);
    // Out of every cab and every objective slot before it goes.
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (TruckRecord* t = Truck_Get(Player_Get(i)->kart))
            for (Object*& seat : t->passengers)
                if (seat == object) seat = nullptr;
    const int32_t slot = FindSlot(object);
    if (slot >= 0) Race_SetObjectiveSlot(slot, nullptr);
    // Cleared before the block is freed, so a later Taxi_Get on this object returns null and not a
    // dangling pointer.
    object->userData = nullptr;
    Mem_Free(o);
    return 0;
}

int32_t Taxi_Update(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    const TaxiObject* o = Taxi_Get(object);
    if (o == nullptr || object->frame == nullptr || !Offerable(object, o)) return 0;
    GrV3d at;
    Frame_GetWorldPosition(object->frame, &at);
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        Object* kart = Player_Get(i)->kart;
        const TruckRecord* t = Truck_Get(kart);
        if (t == nullptr || t->frame == nullptr) continue;
        GrV3d k;
        Frame_GetWorldPosition(t->frame, &k);
        // Squared distances, height included and the edge counted as inside: with a radius of 4,
        // an offset of (3, 0, 2) gives 13 against 16 and is offered.
        if (Maths_Vec3DistanceSquared(&at, &k) <= o->radius * o->radius) Taxi_Offer(kart, object);
    }
    return 0;
}

int32_t Taxi_Collision(void* subject, void* other, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    const TaxiObject* o = Taxi_Get(object);
    // Contact leads to the same offer as the radius test; Taxi_Offer drops it when the other
    // object has no truck record.
    if (o != nullptr && Offerable(object, o)) Taxi_Offer(static_cast<Object*>(other), object);
    return 0;
}

void Taxi_Register()
{
    // Also re-arms the message for a full table.
    g_registry = Registry{};
    Callback_Register("Taxi_Constructor", Taxi_Constructor);
    Callback_Register("Taxi_Destructor", Taxi_Destructor);
    Callback_Register("Taxi_Update", Taxi_Update);
    Callback_Register("Taxi_Collision", Taxi_Collision);
    Callback_Register("Truck_AddPassengerMessageCallback", Truck_AddPassengerMessageCallback);
}

void Taxi_Offer(Object* kart, Object* object)
{
    TruckRecord* t = Truck_Get(kart);
    const TaxiObject* o = Taxi_Get(object);
    // The first offer stands until TriggerStep clears it. Outside the taxi modes that step does
    // not run, so an offer accepted there would stay on the kart.
    if (t == nullptr || o == nullptr || t->aiControlled || t->pendingTrigger != nullptr || !TaxiMode()) return;
    // A fare's destinations are its own cab's: another cab that drives
    // through one neither reaches it nor puts it out.
    if (IsDestination(o->kind) && !CarriesRoute(t->player, o->route)) return;
    t->pendingTrigger = object;
    // The limit is kept with the trigger, and TriggerStep tests the kart's speed against this
    // copy.
    t->pendingTriggerSpeed = o->speedLimit;
}

// ---- Race ----------------------------------------------------------------------------

void Taxi_ResetRace()
{
    const bool timeLimit = GameMode_GetCurrent() == GameMode_TaxiTimeLimit;
    for (int32_t i = 0; i < PLAYER_MAX; ++i) {
        g_fares[i] = TaxiFare{};
        // Route 0 is a real route, so a zeroed record would look like a running fare.
        g_fares[i].route = -1;
    }
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        Player* p = Player_Get(i);
        if (TruckRecord* t = Truck_Get(p->kart)) {
            while (Truck_UnseatPassenger(t) != nullptr) {
            }
            t->tooDirty = 0;
            t->tooDirtyTimer = t->dirtTimer = 0.0f;
            t->dirtLevel = 0;
        }
        p->flagWord &= ~PlayerBit_Mission;
        p->taxiTime = timeLimit ? Game_GetTrackTime() : 0.0f;
    }
    // Comes after the cabs are emptied, or passengers still seated would be skipped and not sent
    // home.
    RestoreMissionObjects();
}

// If r is spread evenly over its range of 2, level 2 and above refuse three times in four (1.5 of
// 2) and level 1 once in four (0.5 of 2).
int32_t Taxi_CabRefuses(uint32_t level, float r)
{
    if (level >= 2) return r > -0.5f ? 1 : 0;
    if (level == 1) return r > 0.5f ? 1 : 0;
    return 0;
}

void Taxi_UpdateKart(Object* kart, float dt)
{
    TruckRecord* t = Truck_Get(kart);
    if (t == nullptr || t->player == nullptr) return;
    Player* p = t->player;
    // In every mode, while no mission menu is open, a turbo bar that is not
    // ready fills at the vehicle's rate and is ready once full.
    const MenuSet* set = MissionMenu();
    if ((set == nullptr || !Menu_IsActive(set)) && (p->flagWord & PlayerBit_Boost) == 0 && t->vehicle != nullptr) {
        // From empty, a rate of 0.1 fills the bar in ten seconds. A level without mission menus
        // counts as having none open.
        p->boostMeter = std::min(p->boostMeter + VhRaycastVehicle_GetTurboBarFillupRate(t->vehicle) * dt, 1.0f);
        if (p->boostMeter >= 1.0f) p->flagWord |= PlayerBit_Boost;
    }
    if (!TaxiMode()) return;
    TaxiFare* fare = Taxi_GetFare(p->index);
    if (fare == nullptr) return;
    // The order matters: a pickup or arrival is seen by the state actions in the same frame, so a
    // delivered kart is braked and fixed at once, and settling comes last.
    TriggerStep(kart, t, p, fare, dt);
    StateActions(kart, t, p, fare);
    PassengerUpdate(t, p, fare, dt);
}

void Taxi_UpdateTimers(Player* p, float dt)
{
    MenuSet* set = MissionMenu();
    if (p == nullptr || set == nullptr) return;
    char text[32];
    switch (GameMode_GetCurrent()) {
    case GameMode_TaxiTimeLimit:
        p->taxiTime = std::max(p->taxiTime - dt, 0.0f);
        // Tested on every call after the clock reaches 0, so if another mission menu is open at
        // that moment this one waits until it closes.
        if (p->taxiTime <= 0.0f && !Menu_IsActive(set) && Taxi_ShowMenu("TotalTimeZero"))
            SetMoneyItem("TotalTimeZero", "moneyEarned", "LS_TAXI_EARNED", p->money);
        break;
    case GameMode_TaxiMoneyTarget: {
        // A target of 0 or less is no target.
        const float target = FrontEnd_GetMoneyGameTarget();
        if (target > 0.0f && p->money >= target && !Menu_IsActive(set) && Taxi_ShowMenu("MoneyGameAmountEarned")) {
            // Whole seconds, with the fraction cut off: 125.9 shows as 02:05. Minutes are not
            // split into hours.
            const auto seconds = static_cast<int32_t>(p->elapsed);
            std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(seconds / 60),
                          static_cast<int>(seconds % 60));
            SetItem("MoneyGameAmountEarned", "timeTaken", text);
        }
        break;
    }
    default: break;
    }
}

void Taxi_SettleFare(TaxiFare* fare, int32_t success, float timeLeft)
{
    if (fare == nullptr) return;
    // Worked out for both outcomes, so a failure can show it too. With a fare of 20, anger 0.25, a
    // tip rate of 0.5 and 30 s left, the damage is 5, the tip 15 and the total 30; the same fare
    // failed shows 5 and pays 0.
    fare->damage = fare->anger * fare->fare;
    if (success) {
        fare->tip = fare->timeRemainingTip * std::max(timeLeft, 0.0f);
        fare->total = std::max(fare->fare + fare->tip - fare->damage, 0.0f);
    } else {
        fare->tip = 0.0f;
        fare->total = 0.0f;
    }
}

int32_t Taxi_ShowMenu(const char* name)
{
    MenuSet* set = MissionMenu();
    // The set is activated only after the named menu was found; on 0 callers carry on without a
    // menu, so a fare is settled either way.
    if (set == nullptr || !Menu_SetCurrentByName(set, name, 1)) return 0;
    Menu_SetActive(set, 1, 1);
    return 1;
}

void Taxi_PlayPassengerAnim(Object* passenger, const char* name)
{
    TaxiObject* o = Taxi_Get(passenger);
    if (o == nullptr || name == nullptr) return;
    o->animHash = String_Hash(name, 1, 1);
    o->animTime = 0.0f;
    // Makes SettleWhenDone wait again, even if the previous line had already ended.
    o->animEnded = 0;
    // Without an animation set, or when this name cannot be played, the line falls back to the
    // nominal length.
    o->animReal = passenger->anim != nullptr && Anim_Play(passenger->anim, name) ? 1u : 0u;
}

int32_t Taxi_NearestDestination(const GrV3d* from, GrV3d* at)
{
    if (from == nullptr || at == nullptr) return 0;
    // found marks the first candidate, so nearest needs no large starting value. On a tie the
    // earlier slot stays, and *at is left untouched when nothing is lit.
    int32_t found = 0;
    float nearest = 0.0f;
    for (int32_t i = 0; i < RACE_OBJECTIVE_SLOTS; ++i) {
        const auto* object = static_cast<const Object*>(Race_GetObjectiveSlot(i));
        if (object == nullptr || object->frame == nullptr) continue;
        GrV3d there;
        Frame_GetWorldPosition(object->frame, &there);
        const float dx = there.x - from->x, dz = there.z - from->z, d = dx * dx + dz * dz;
        if (found && d >= nearest) continue;
        nearest = d;
        *at = there;
        found = 1;
    }
    return found;
}

// Fills in what it can and returns early for the rest. arrowShown is only ever set to 1 here, so
// the caller has to pass a record in which it is already cleared.
void Taxi_ReadHud(const Player* p, HudKart* k)
{
    if (p == nullptr || k == nullptr) return;
    k->fareSeconds = p->bonus;
    k->totalTimeRemaining = GameMode_GetCurrent() == GameMode_TaxiTimeLimit ? p->taxiTime : p->elapsed;
    if (const TaxiFare* fare = Taxi_GetFare(p->index)) {
        k->panic = fare->anger;
        k->missionsCompleted = fare->missionsCompleted;
    }
    const TruckRecord* t = Truck_Get(p->kart);
    if (t == nullptr || t->frame == nullptr) return;
    k->dirt = static_cast<float>(t->dirtLevel) / static_cast<float>(TRUCK_MAX_DIRT);
    // The lit destinations are the running fare's: a cab without a fare of
    // its own has no arrow to follow.
    const TaxiFare* own = Taxi_GetFare(p->index);
    // The route is -1 from settlement until the next pickup, so the arrow goes away as soon as the
    // fare is settled.
    if (own == nullptr || own->route < 0) return;
    GrV3d at, forward, up;
    Frame_GetWorldPosition(t->frame, &at);
    Frame_GetWorldAxes(t->frame, &forward, &up);
    GrV3d there;
    if (!Taxi_NearestDestination(&at, &there)) return;
    k->arrowShown = 1;
    // Right of a heading f on the ground is (f.z, -f.x): a turn about +y by
    // a positive angle takes f toward it.
    const float dx = there.x - at.x, dz = there.z - at.z;
    const float ahead = dx * forward.x + dz * forward.z, right = dx * forward.z - dz * forward.x;
    // atan2 needs only the ratio and signs, so the distance is not normalised; the factor turns
    // radians into degrees. Heading along +z with the target at dx 1, dz 1 gives ahead 1 and right
    // 1, which is 45 degrees to the right.
    k->arrowAngle = std::atan2(right, ahead) * 57.29578f;
}
