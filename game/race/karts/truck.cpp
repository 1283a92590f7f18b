#include "game/race/karts/truck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/gamelog.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/shell/sound.h"
#include "engine/shell/soundlist.h"
#include "engine/core/string.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/liquid.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/particle.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite.h"
#include "engine/graphics/sprite3d.h"
#include "engine/interface/vicontroller.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/objects/objectdef.h"
#include "engine/objects/projectile.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhskid.h"
#include "engine/physics/vhworld.h"
#include "game/race/drivers/ai.h"
#include "game/common/bindings.h"
#include "game/race/world/debris.h"
#include "game/race/hud/drawlog.h"
#include "game/race/weapons/effects.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/world/ground.h"
#include "game/race/world/hitmodeobject.h"
#include "game/race/hud/hud.h"
#include "game/common/jukebox.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/weapons/weapon.h"
#include "game/race/hud/weather.h"
#include "game/race/modes/taxi.h"

namespace {

constexpr const char* kActionNames[TruckAction_Count] = {
    "TurnLeft",     "TurnRight",     "Accelerate",    "Reverse",     "Handbrake",  "GearUp",      "GearDown",
    "RearView",     "ChangeView",    "UseTurbo",      "Horn",        "CoolBrakes", "MeleeAttack", "MeleeAttack2",
    "MeleeAttack3", "StuntTrigger1", "StuntTrigger2", "StuntHigh",   "StuntLow",   "StuntLeft",   "StuntRight",
    "SkipWaypoint", "SkipWaypoint2", "JukeboxPrev",   "JukeboxNext", "FeAction",   "FireWeapon",  "NextWeapon",
};

// The actions a computer driver injects.
constexpr TruckAction kComputerActions[] = {
    TruckAction_TurnLeft,     TruckAction_TurnRight,    TruckAction_Accelerate,
    TruckAction_Reverse,      TruckAction_Handbrake,    TruckAction_MeleeAttack,
    TruckAction_MeleeAttack2, TruckAction_MeleeAttack3, TruckAction_FireWeapon,
};

struct DriverAnim {
    const char* name;
    uint32_t priority;
};
constexpr DriverAnim kDriverAnims[TRUCK_ANIM_COUNT] = {
    {"IDLE0", 10},
    {"IDLE1", 10},
    {"IDLE2", 10},
    {"IDLE3", 10},
    {"STEER", 20},
    {"DRIVE", 15},
    {"HIT", 100},
    {"LAND", 100},
    {"PASS", 50},
    {"EXPLODE", 1000},
    {"FALLSMALL", 1000},
    {"FALLLARGE", 1000},
    {"IDLE0M", 0},
    {"IDLE1M", 0},
    {"IDLE2M", 0},
    {"IDLE3M", 0},
    {"STEERM", 0},
    {"DRIVEM", 0},
    {"HITM", 0},
    {"LANDM", 0},
    {"PASSM", 0},
    {"EXPLODEM", 0},
    {"FALLSMALLM", 1000},
    {"FALLLARGEM", 1000},
    {"IDLE0L", 0},
    {"IDLE1L", 0},
    {"IDLE2L", 0},
    {"IDLE3L", 0},
    {"STEERL", 0},
    {"DRIVEL", 0},
    {"HITL", 0},
    {"LANDL", 0},
    {"PASSL", 0},
    {"EXPLODEL", 0},
    {"FALLSMALLL", 1000},
    {"FALLLARGEL", 1000},
    {"1ST", 0},
    {"2ND", 0},
    {"START_MISSION", 1000},
    {"FAIL_MISSION", 1000},
    {"MISSION_SUCCESS", 1000},
    {"NITRO_READY", 1000},
    {"STUNT1U", 50},
    {"STUNT1D", 50},
    {"STUNT1L", 50},
    {"STUNT1R", 50},
    {"STUNT2U", 50},
    {"STUNT2D", 50},
    {"STUNT2L", 50},
    {"STUNT2R", 50},
    {"PENALTY", 999},
    {"NONE", 0},
};

// Without a driver figure an animation counts as this long.
constexpr float kNominalAnimLength = 1.0f;

constexpr float kComputerMaxSteer = 0.4f;
constexpr float kComputerFullSteerSpeed = 50.0f;

const char* const kVoiceNames[TRUCK_VOICES] = {"idle", "engine", "engine2", "engine3"};
// The frequency range (voice group) each voice follows.
constexpr int32_t kVoiceGroup[TRUCK_VOICES] = {0, 0, 1, 2};

// Process lifetime; set by Truck_SetHooks.
TruckHooks g_hooks;

// Race lifetime: cleared by FinishOrder_Clear.
struct FinishTable {
    int32_t order[PLAYER_MAX];
    int32_t previous[PLAYER_MAX];
    int32_t words[PLAYER_MAX];
    int32_t count;
} g_finish = {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
              {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
              {},
              0};

// Game lifetime: every record alive, for Truck_ForgetAll.
TruckRecord* g_live[64];

void Register(TruckRecord* t, bool on)
{
    for (TruckRecord*& slot : g_live)
        if (slot == (on ? nullptr : t)) {
            slot = on ? t : nullptr;
            return;
        }
}

GrV3d Scale(const GrV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Lerp(float a, float b, float t) { return a + (b - a) * t; }

TruckRecord* Rec(Object* kart) { return Truck_Get(kart); }

float Analog(const TruckRecord* t, TruckAction a) { return ViController_GetAnalog(t->actions[a]); }
int32_t Button(const TruckRecord* t, TruckAction a) { return ViController_GetButtonState(t->actions[a]); }
bool JustPressed(const TruckRecord* t, TruckAction a) { return Button(t, a) == kViButtonPressed; }
void Inject(TruckRecord* t, TruckAction a, float value)
{
    if (t->actions[a] != nullptr) ViController_SetValue(t->actions[a], value);
}

VhBody* Chassis(const TruckRecord* t)
{
    return t->vehicle != nullptr ? VhRaycastVehicle_GetChassisBody(t->vehicle) : nullptr;
}

// The kart's animation set: the vehicle's chassis animation, which carries
// the driver figure and the vehicle's particle fountains; null when the
// chassis is a plain model.
AnimController* KartAnim(const TruckRecord* t)
{
    return t->vehicle != nullptr ? VhRaycastVehicle_GetChassisAnim(t->vehicle) : nullptr;
}

void SetFountains(Object* kart, TruckRecord* t, uint32_t bits);

// The bone names of a scene, or an empty list without a scene.
std::vector<std::string> BoneNames(const LwsScene* s)
{
    std::vector<std::string> names;
    for (uint32_t b = 0; s != nullptr && s->bones != nullptr && b < s->boneCount; ++b)
        if (s->bones[b].nameOffset < s->boneNamesCapacity) names.emplace_back(s->boneNames + s->bones[b].nameOffset);
    return names;
}

// Whether the driver's animation set can pose the figure: every animation
// the set names loaded, and every animation has each bone of the first (the
// rest pose the others turn from). Otherwise one line tells what is
// lacking and the driver keeps its static pose.
bool DriverSetComplete(const TruckRecord* t)
{
    AnimController* anim = KartAnim(t);
    if (anim == nullptr) return true;
    const char* kart = t->vehicle->name;
    if (anim->missing != 0) {
        std::fprintf(stderr, "%s: %s: %u of the driver's animations do not load; the driver keeps its static pose\n",
                     __func__, kart, anim->missing);
        return false;
    }
    const std::vector<std::string> rest = BoneNames(Anim_GetScene(anim, 0));
    for (uint32_t i = 1; i < Anim_GetCount(anim); ++i) {
        const std::vector<std::string> bones = BoneNames(Anim_GetScene(anim, i));
        for (const std::string& bone : rest) {
            if (std::find(bones.begin(), bones.end(), bone) != bones.end()) continue;
            const AnimController* names = anim->source != nullptr ? anim->source : anim;
            std::fprintf(stderr,
                         "%s: %s: the driver's animation %s lacks the bone %s; the driver keeps its static pose\n",
                         __func__, kart, names->names + anim->animations[i].nameOffset, bone.c_str());
            return false;
        }
    }
    return true;
}

// "Idle0" posed at 1.0 (the set's first animation when it has no such
// one); starting the set starts its whole-length triggers. The fountains
// are then switched off, for the surface step to switch on what the kart's
// contact asks for.
void StartIdle(Object* kart, TruckRecord* t)
{
    if (AnimController* anim = KartAnim(t)) {
        if (!anim->started) Anim_Update(anim, 0.0f);
        if (t->driverStatic) {
            // The static pose: the first animation at its start.
            Anim_PlayIndex(anim, 0);
            Anim_Update(anim, 0.0f);
        } else {
            Anim_Play(anim, "Idle0");
            Anim_Update(anim, 1.0f);
        }
    }
    Truck_FindHead(kart);
    t->fountains = TruckFountain_Spray | TruckFountain_Froth | TruckFountain_Splash;
    SetFountains(kart, t, 0);
}

bool InFallOrExplosion(const TruckRecord* t)
{
    return t->driverAnim == TruckAnim_Explode || t->driverAnim == TruckAnim_FallSmall ||
           t->driverAnim == TruckAnim_FallLarge;
}

bool SeekMode()
{
    const int32_t mode = GameMode_GetCurrent();
    return mode == GameMode_Gather || mode == GameMode_BattleMode;
}

// The karts' clocks start at the go, so that the countdown and the start
// animation on the grid take nothing off a level's time limit and add
// nothing to the first lap, and stop when the race's results are recorded,
// so that the results show every kart's time at the end (a kart still
// driving behind them no longer counts). A kart outside a race (a tool's,
// a test's) keeps its clocks running.
bool ClocksRun() { return Race_GetData() == nullptr || (Race_GetState() == RaceState_Running && !Race_HasResults()); }

bool LivesMode()
{
    const int32_t mode = GameMode_GetCurrent();
    return mode == GameMode_BattleMode || mode == GameMode_DeathRace;
}

void PlaySound(Object* kart, const char* name, float volume = 1.0f, uint32_t frequency = 0)
{
    TruckRecord* t = Rec(kart);
    if (t != nullptr && t->soundGroup != 0) SoundList_Play(name, t->soundGroup, 0, volume, frequency, 0.0f, t->frame);
}

// One of three variants "<name>" picked at random (entries 0..2 of the name).
// A kart whose sounds have no such name picks nothing, so that the random
// numbers run the same whichever sounds a kart carries.
// A person's lap as the game's account reports it: its number and time.
void ReportLap(Object* kart, const TruckRecord* t)
{
    if (t->player == nullptr || t->player->computer) return;
    char label[GAME_VEHICLE_NAME_SIZE], time[HUD_TEXT_SIZE];
    GameLog_Print("lap %d kart=%s time=%s", static_cast<int>(t->lapsDone),
                  Player_GetKartLabel(kart, label, sizeof label), Hud_FormatTime(time, sizeof time, t->lastLapTime));
}

void PlayVariant(Object* kart, const char* name, int32_t base = 0)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || t->soundGroup == 0) return;
    if (SoundList_CountInGroup(String_Hash(name, 1, 1), t->soundGroup) == 0) return;
    const int32_t variant = base + static_cast<int32_t>((Maths_RandomUnit() + 1.0f) * 1.5f);
    SoundList_Play(name, t->soundGroup, static_cast<uint32_t>(std::clamp(variant, 0, 63)), 1.0f, 0, 0.0f, t->frame);
}

void StopVoices(TruckRecord* t)
{
    for (SoundBuffer*& v : t->voices) Sound_Destroy(&v);
    std::fill(std::begin(t->voiceVolume), std::end(t->voiceVolume), 0.0f);
    std::fill(std::begin(t->voiceTarget), std::end(t->voiceTarget), 0.0f);
}

void SetSteeringLimits(TruckRecord* t, bool computerLimits)
{
    if (t->vehicle == nullptr) return;
    if (computerLimits) {
        VhRaycastVehicle_SetSteeringLimits(t->vehicle, kComputerMaxSteer, kComputerFullSteerSpeed);
    } else {
        // The vehicle's own limits as its configuration gave them.
        VhRaycastVehicle_SetSteeringLimits(t->vehicle, t->ownMaxSteer, t->ownFullSteerSpeed);
    }
}

// The ground under (x, y, z) within [y + up, y - down]: true with the hit.
bool CastDown(const GrV3d& at, float up, float down, GrV3d* hit, GrV3d* normal, Object** owner)
{
    const GrV3d start{at.x, at.y + up, at.z}, end{at.x, at.y - down, at.z};
    phShape* shape = VhPick_CastLine(nullptr, &start, &end, hit, normal);
    if (owner != nullptr)
        *owner = shape != nullptr ? static_cast<Object*>(VhBody_GetOwnerFromCollidable(shape)) : nullptr;
    return shape != nullptr;
}

void SetPose(TruckRecord* t, const GrV3d& position, const GrV3d& forward, const GrV3d& up)
{
    if (VhBody* body = Chassis(t)) {
        VhBody_SetPose(body, &position, &up, &forward);
        VhBody_SetFixed(body, 0);
        VhBody_ZeroVelocity(body);
    } else if (t->frame != nullptr) {
        Frame_SetOrientation(t->frame, &forward, &up);
        Frame_SetPosition(t->frame, &position);
    }
    t->position = position;
    t->forward = forward;
    t->up = up;
}

} // namespace

// ---- Tables and hooks ----------------------------------------------------------------

const char* Truck_GetActionName(int32_t a) { return a >= 0 && a < TruckAction_Count ? kActionNames[a] : nullptr; }
const char* Truck_GetDriverAnimName(uint32_t i) { return i < TRUCK_ANIM_COUNT ? kDriverAnims[i].name : nullptr; }
uint32_t Truck_GetDriverAnimPriority(uint32_t i) { return i < TRUCK_ANIM_COUNT ? kDriverAnims[i].priority : 0; }

void Truck_SetHooks(const TruckHooks* hooks) { g_hooks = hooks != nullptr ? *hooks : TruckHooks{}; }

int32_t Truck_CheckBindingNames(const char* path)
{
    ConfigNode* config = path != nullptr ? Config_Load(path) : nullptr;
    if (config == nullptr) return 0;
    int32_t unknown = 0;
    Config_SetSection(config, "ViController");
    for (ConfigNode* n = Config_GetFirstChild(config, "Actions"); n != nullptr; n = Config_GetNextSibling(n)) {
        const char* name = Config_GetNodeKey(n);
        const uint32_t hash = String_Hash(name, 0, 1);
        bool known = false;
        for (const char* a : kActionNames) known = known || String_Hash(a, 0, 1) == hash;
        if (known) continue;
        ++unknown;
        std::fprintf(stderr, "%s: %s: a kart has no action \"%s\"; its bindings do nothing\n", __func__, path,
                     name != nullptr ? name : "");
    }
    Config_Close(config);
    return unknown;
}

TruckRecord* Truck_Get(const Object* kart)
{
    if (kart == nullptr || kart->constructor != &Truck_Construct) return nullptr;
    return static_cast<TruckRecord*>(kart->userData);
}

// ---- Creation ------------------------------------------------------------------------

Object* Truck_CreateType(Player* player, const char* vehicleName, VhRaycastVehicle* vehicle, ObjectList* pool,
                         VhWorld* world, Frame* parent, uint32_t flags, int32_t padIndex)
{
    const bool computer = (flags & TruckFlag_Computer) != 0;
    VhRaycastVehicle* built = nullptr;
    const bool named = vehicleName != nullptr && vehicleName[0] != 0 && std::strcmp(vehicleName, "NONE") != 0;
    if (vehicle == nullptr && named) {
        built = vehicle = VhRaycastVehicle_Create(world, vehicleName, parent, 0, computer ? 1 : 0);
        if (vehicle == nullptr) {
            std::fprintf(stderr, "%s: the vehicle %s does not build; the racer is left out\n", __func__, vehicleName);
            return nullptr;
        }
    }
    ObjectDef def{};
    Object_InitDef(&def);
    std::snprintf(def.name, sizeof def.name, "Truck");
    def.frame = vehicle != nullptr ? VhRaycastVehicle_GetFrame(vehicle) : nullptr;
    def.parentFrame = parent;
    def.ownership = kObjectOwnsVisuals; // the vehicle owns its frame and bodies
    def.constructor = &Truck_Construct;
    def.destructor = &Truck_Destruct;
    def.update = &Truck_UpdateCallback;
    def.collision = &Truck_CollideCallback;
    def.constructorArgument = reinterpret_cast<uintptr_t>(vehicle);
    Object* kart = pool != nullptr ? Object_CreateFromDef(pool, &def) : nullptr;
    TruckRecord* t = Truck_Get(kart);
    if (t == nullptr) {
        if (kart != nullptr)
            Object_Destroy(kart);
        else if (built != nullptr)
            VhRaycastVehicle_Destroy(world, &built);
        return nullptr;
    }
    t->world = world;
    t->player = player;
    if (VhBody* chassis = Chassis(t)) {
        kart->body = chassis;
        VhBody_SetOwner(chassis, kart);
        VhWorld_AttachBodyCollidables(world, chassis);
    }
    t->aiDriver = static_cast<AiDriver*>(Mem_CallocAligned(sizeof(AiDriver), 16));
    Ai_ReadVehicleData(t->aiDriver, named ? vehicleName : nullptr);
    Truck_Reset(kart);
    if (named) Truck_ReadSettings(kart, vehicleName);
    if (named) Weapon_LoadVehicleWeapons(kart, vehicleName);

    t->aiControlled = computer ? 1 : 0;
    if (computer) {
        t->kind = TruckKind_Computer;
        SetSteeringLimits(t, true);
    }
    t->controller = ViController_Create();
    if (t->controller == nullptr) return kart; // no controls
    // The head-up display changes its pages as the race starts: a throttle
    // held from the loading screen into the race still drives.
    ViController_SetPageLatch(t->controller, 0);
    if (computer) {
        for (TruckAction a : kComputerActions)
            ViController_AddAction(t->controller, kActionNames[a], 0, nullptr, -1, 0, 0.0f);
    } else if (padIndex < 0 || padIndex > 3) {
        std::fprintf(stderr, "%s: pad %d is not 0 to 3; the kart has no bindings\n", __func__, padIndex);
    } else {
        ViController_BindDevices(t->controller, padIndex);
        char path[64];
        std::snprintf(path, sizeof path, "Configs\\Controller\\ControllerPC_%d.cfg", padIndex + 1);
        if (!ViController_Load(t->controller, path)) std::fprintf(stderr, "%s: no bindings from %s\n", __func__, path);
        Truck_CheckBindingNames(path);
        Bindings_Apply(t->controller, padIndex); // what the person changed on the CONTROLS screen
    }
    for (int32_t a = 0; a < TruckAction_Count; ++a)
        t->actions[a] = ViController_FindAction(t->controller, kActionNames[a]);
    t->jukeboxLatch = 0;
    return kart;
}

int32_t Truck_Construct(void* object, void*, uintptr_t vehicleArg)
{
    auto* kart = static_cast<Object*>(object);
    auto* t = static_cast<TruckRecord*>(Mem_CallocAligned(sizeof(TruckRecord), 16));
    if (t == nullptr) {
        Object_Destroy(kart);
        return 0;
    }
    kart->userData = t;
    Register(t, true);
    t->object = kart;
    t->frame = kart->frame;
    t->vehicle = reinterpret_cast<VhRaycastVehicle*>(vehicleArg);
    if (VhRaycastVehicle* v = t->vehicle) {
        t->steerLeftSpeed = v->steerLeftSpeed;
        t->steerRightSpeed = v->steerRightSpeed;
        t->steerDecay = v->steerDecay;
        t->steerAnalogSpeed = v->steerAnalogSpeed;
        t->steerAnalogCutoffSpeed = v->steerAnalogCutoffSpeed;
        t->accelerateSpeed = v->accelerateSpeed;
        t->brakeSpeed = v->brakeSpeed;
        t->accelerateBrakeDecay = v->accelerateBrakeDecay;
        t->ownMaxSteer = VhRaycastVehicle_GetMaxSteeringAngle(v);
        t->ownFullSteerSpeed = VhRaycastVehicle_GetFullSteeringSpeed(v);
        // Head names from the upper-cased name, each bounded by its buffer.
        char upper[kVhVehicleNameSize];
        std::snprintf(upper, sizeof upper, "%s", v->name);
        for (char* c = upper; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        static constexpr const char* kSuffixes[3] = {"_Head_00", "_Head_MED_00", "_Head_LOW_00"};
        for (int32_t i = 0; i < 3; ++i) {
            const int room = static_cast<int>(TRUCK_HEAD_NAME_SIZE - 1 - std::strlen(kSuffixes[i]));
            std::snprintf(t->headNames[i], TRUCK_HEAD_NAME_SIZE, "%.*s%s", room, upper, kSuffixes[i]);
        }
    }
    t->bestLapTime = 1000000.0f;
    t->surfaceGrip = t->surfaceDrag = 1.0f;
    t->voicePosition = -1;
    t->health = TRUCK_FULL_HEALTH;
    t->steerBlend = 1.0f;
    t->driverAnim = TruckAnim_None;
    t->driverStatic = DriverSetComplete(t) ? 0u : 1u;
    return 1;
}

int32_t Truck_Destruct(void* object, void*, uintptr_t)
{
    auto* kart = static_cast<Object*>(object);
    TruckRecord* t = Truck_Get(kart);
    if (t == nullptr) return 0;
    Weapon_FreeVehicleWeapons(kart); // its figures hang under the vehicle's frame
    while (Truck_UnseatPassenger(t) != nullptr) {
    }
    Mem_Free(t->aiDriver);
    StopVoices(t);
    Sound_Destroy(&t->hornSound);
    if (t->soundGroup != 0) SoundList_FreeGroup(&t->soundGroup);
    Sprite3d_Release(&t->shadowImage);
    Sprite3d_Release(&t->wakeImage);
    if (t->vehicle != nullptr) {
        // The vehicle takes its frame and bodies with it.
        if (kart->body != nullptr) VhBody_SetOwner(kart->body, nullptr);
        kart->body = nullptr;
        kart->frame = nullptr;
        VhRaycastVehicle_Destroy(t->world, &t->vehicle);
    }
    ViController_Destroy(&t->controller);
    kart->userData = nullptr;
    Register(t, false);
    Mem_Free(t);
    return 1;
}

void Truck_ForgetAll()
{
    for (TruckRecord*& t : g_live) {
        if (t == nullptr) continue;
        Mem_Free(t->aiDriver);
        Mem_Free(t);
        t = nullptr;
    }
}

int32_t Truck_UpdateCallback(void* object, void*, uintptr_t timeStep)
{
    Truck_Update(static_cast<Object*>(object), Object_UpdateTime(timeStep, Game_GetFrameTime()));
    return 0;
}

int32_t Truck_CollideCallback(void* object, void* other, uintptr_t)
{
    Truck_Collide(static_cast<Object*>(object), static_cast<Object*>(other));
    return 0;
}

void Truck_Reset(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    t->lapsDone = t->lapShown = t->lastCountedLap = 0;
    t->wrongWayTime = t->wrongWayBlink = 0.0f;
    t->lastLapTime = t->currentLapTime = t->bestLapTime = 0.0f;
    t->raceTime = t->offroadTime = 0.0f;
    t->resetFade = 0.0f;
    t->noGroundTime = t->stuckTime = 0.0f;
    Truck_ResetEngineSounds(kart);
    t->viewIndex = t->lastViewIndex = t->rearView = t->inCarView = 0;
    t->kind = t->aiControlled ? TruckKind_Computer : TruckKind_Human;
    SetSteeringLimits(t, t->aiControlled != 0);
    t->startHold = t->aiControlled ? 0u : 1u;
    if (VhBody* body = Chassis(t)) VhBody_SetFixed(body, 0);
    t->health = TRUCK_FULL_HEALTH;
    t->impactCooldown = t->damageFlash = 0.0f;
    t->driverAnim = TruckAnim_None;
    t->driverAnimPriority = 0;
    t->driverAnimTime = 0.0f;
    t->steerBlend = 1.0f;
    t->steer = t->throttle = 0.0f;
    t->handbrake = t->braking = t->reverseEngaged = 0;
    t->objectFlag1 = 1;
    t->score = 0.0f;
    t->boostLength = t->spinDampTime = 0.0f;
    t->brakeHeat = t->coolant = t->coolTimer = 0.0f;
    t->heldKind = t->heldLevel = 0;
    t->surfaceGrip = t->surfaceDrag = 1.0f;
    t->groundKind = 0;
    t->onLiquid = t->wasOnLiquid = 0;
    t->debrisThrown = 0;
    t->penalties = 0;
    t->voicePosition = -1;
    t->routeProgress = 0.0f;
    t->nearestRoutePoint = t->lastRoutePoint = nullptr;
    if (t->vehicle != nullptr) VhRaycastVehicle_SetDamageState(t->vehicle, 0);
    StartIdle(kart, t);
    Weapon_ResetVehicleWeapons(kart);
    for (int32_t w = 0; t->vehicle != nullptr && w < static_cast<int32_t>(VhRaycastVehicle_GetWheelCount(t->vehicle));
         ++w)
        if (Frame* f = VhRaycastVehicle_GetWheelFrame(t->vehicle, static_cast<uint32_t>(w)))
            Frame_SetFlags(f, kFrameFlagSubtreeHidden, 0);
}

void Truck_PlaceAtStart(Object* kart, const GrV3d* position, const GrV3d* forward, const GrV3d* up)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || position == nullptr || forward == nullptr || up == nullptr) return;
    SetPose(t, *position, *forward, *up);
    Truck_Reset(kart);
    Ai_InitDriver(t->aiDriver, kart, t->player != nullptr ? t->player->index : 0);
    if (t->aiDriver != nullptr && t->aiDriver->point != nullptr) t->routeNode = t->aiDriver->point->position;
    Truck_RefreshState(kart);
}

// ---- Controls ------------------------------------------------------------------------

namespace {

// The push of a boost: a tenth of the chassis mass along the kart's forward
// direction each frame (about 6 m/s a second at 60 frames a second), up to
// `limit` miles per hour.
void SetBoost(TruckRecord* t, float limit)
{
    VhBody* body = Chassis(t);
    t->boostStrength = body != nullptr ? VhBody_GetMass(body) * 0.1f : 0.0f;
    t->boostSpeedLimit = limit;
}

} // namespace

int32_t Truck_UseHeldPickup(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || t->heldKind == 0 || Race_HasResults() || t->driverAnim == TruckAnim_Explode) return 0;
    const int32_t level = std::clamp(t->heldLevel, 0, 2);
    t->boostLength += Weapon_GetTurboDuration(level);
    SetBoost(t, Weapon_GetTurboSpeed(level));
    t->heldKind = t->heldLevel = 0;
    return 1;
}

float Truck_TopSpeedFactor(int32_t difficulty, int32_t computer)
{
    if (difficulty == 2) return 1.0f;
    if (difficulty == 3) return computer ? 1.15f : 1.0f;
    return computer ? 1.0f : 0.75f;
}

float Truck_GetTopSpeed(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    if (t == nullptr || t->vehicle == nullptr) return 0.0f;
    // A patch's grip scales it; a patch giving none (or nonsense) is road.
    const float grip = t->surfaceGrip > 0.0f ? t->surfaceGrip : 1.0f;
    return VhRaycastVehicle_GetAbsoluteMaxSpeed(t->vehicle) *
           Truck_TopSpeedFactor(Game_GetDifficulty(), t->aiControlled != 0) * grip;
}

void Truck_ReadInput(Object* kart, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    t->handbrake = 0;
    t->reverseEngaged = 0;
    Player* p = t->player;

    // 1. Turbo and brake cooling.
    if (Analog(t, TruckAction_UseTurbo) != 0.0f && p != nullptr && (p->flagWord & PlayerBit_Boost)) {
        p->boostMeter -= 0.2f * dt;
        t->boostLength = 0.1f;
        SetBoost(t, Weapon_GetDefaultTurboSpeed());
        if (p->boostMeter <= 0.0f) {
            p->boostMeter = 0.0f;
            p->flagWord &= ~PlayerBit_Boost;
        }
        Inject(t, TruckAction_Accelerate, 1.0f);
    }
    if (JustPressed(t, TruckAction_UseTurbo) && Truck_UseHeldPickup(kart)) Inject(t, TruckAction_Accelerate, 1.0f);
    if (Analog(t, TruckAction_Handbrake) != 0.0f) {
        Inject(t, TruckAction_Accelerate, 0.0f);
        Inject(t, TruckAction_Reverse, 0.0f);
    }
    bool waterBrakeReverse = false;
    if (Game_GetWaterBrakes()) {
        if (t->brakeHeat > 0.7f && t->speed > 20.0f && !t->reverseEngaged && Analog(t, TruckAction_Handbrake) != 0.0f)
            waterBrakeReverse = true;
        if (Analog(t, TruckAction_CoolBrakes) != 0.0f) {
            t->coolant = std::max(t->coolant - 0.1f * dt, 0.0f);
            if (t->coolant > 0.0f) t->brakeHeat = std::max(t->brakeHeat - 0.2f * dt, 0.0f);
        }
    }
    const float accelerate = Analog(t, TruckAction_Accelerate);
    const float reverse = waterBrakeReverse ? 1.0f : Analog(t, TruckAction_Reverse);
    const bool handbrake = !waterBrakeReverse && Analog(t, TruckAction_Handbrake) != 0.0f;

    // 2. Throttle and steering.
    if (handbrake) {
        t->handbrake = 1;
        t->throttle = 0.0f;
    } else if (accelerate != 0.0f) {
        t->startHold = 0;
        t->throttle = std::min(t->throttle, 0.0f) - std::fabs(t->accelerateSpeed) * dt;
    } else if (reverse != 0.0f) {
        t->startHold = 0;
        t->throttle = std::max(t->throttle, 0.0f) + std::fabs(t->brakeSpeed) * dt;
        // The vehicle may reverse once its gearbox has gone into reverse.
        if (t->vehicle != nullptr && VhRaycastVehicle_GetTransmissionFlag(t->vehicle)) {
            t->throttle = 0.5f;
            t->reverseEngaged = 1;
        }
    } else {
        t->throttle = 0.0f;
    }
    const float left = Analog(t, TruckAction_TurnLeft);
    const float s = left != 0.0f ? left : -Analog(t, TruckAction_TurnRight);
    if (s == 0.0f) {
        t->steer = 0.0f;
    } else {
        float r = 1.0f;
        if (t->steerAnalogSpeed > 0.0f) {
            r = dt * t->steerAnalogSpeed;
            const float cutoff = t->steerAnalogCutoffSpeed;
            if (cutoff > 0.0f && t->speed < cutoff) r = r + (1.0f - r) * (cutoff - t->speed) / cutoff;
        }
        const float next = t->steer + (s - t->steer) * r;
        t->steer = s > t->steer ? std::min(next, s) : std::max(next, s);
    }

    // 3. Actions.
    // A kart the race holds or parks on the grid reads no wheel contact
    // (its vehicle is out of the world) but stands on the ground, and a
    // kart floating on liquid has no wheel on the ground either: no stunt.
    const bool stunting = t->driverAnim >= TruckAnim_Stunt1U && t->driverAnim < TruckAnim_Penalty;
    const bool held = t->raceHold != 0 || t->parked != 0;
    if (t->wheelsInContact == 0 && !stunting && !held && t->onLiquid == 0 && t->vehicle != nullptr) {
        int32_t base = -1;
        if (Analog(t, TruckAction_StuntTrigger1) != 0.0f)
            base = TruckAnim_Stunt1U;
        else if (Analog(t, TruckAction_StuntTrigger2) != 0.0f)
            base = TruckAnim_Stunt2U;
        if (base >= 0) {
            static constexpr TruckAction kDirections[4] = {TruckAction_StuntHigh, TruckAction_StuntLow,
                                                           TruckAction_StuntLeft, TruckAction_StuntRight};
            for (int32_t d = 0; d < 4; ++d)
                if (Analog(t, kDirections[d]) != 0.0f) {
                    Truck_PlayDriverAnim(kart, static_cast<uint32_t>(base + d));
                    break;
                }
        }
    }
    if (Button(t, TruckAction_Horn) == kViButtonHeld && t->driverAnim != TruckAnim_Explode) {
        if (t->hornSound == nullptr && t->soundGroup != 0) {
            const uint32_t frequency = static_cast<uint32_t>(24000.0f + Maths_RandomUnit() * 2000.0f);
            t->hornSound = SoundList_Play("Horn", t->soundGroup, 0, 1.0f, frequency, 0.0f, t->frame);
        }
    } else {
        Sound_Destroy(&t->hornSound);
    }
    static constexpr TruckAction kMelee[3] = {TruckAction_MeleeAttack, TruckAction_MeleeAttack2,
                                              TruckAction_MeleeAttack3};
    // No weapon works while the race holds the karts for the countdown.
    for (int32_t m = 0; m < 3 && !t->raceHold; ++m)
        if (JustPressed(t, kMelee[m]) && Weapon_StartMelee(kart, m + 1)) break;
    // Gears, on a manual box.
    if (t->vehicle != nullptr) {
        if (JustPressed(t, TruckAction_GearUp)) VhRaycastVehicle_ShiftGear(t->vehicle, 1);
        if (JustPressed(t, TruckAction_GearDown)) VhRaycastVehicle_ShiftGear(t->vehicle, -1);
    }
    // The weapon slots: the next one with rounds, and the trigger.
    if (JustPressed(t, TruckAction_NextWeapon)) Weapon_SelectNext(kart);
    Weapon_Trigger(kart, Analog(t, TruckAction_FireWeapon) != 0.0f, JustPressed(t, TruckAction_FireWeapon), dt,
                   t->kind == TruckKind_Human ? 1.0f : AI_FIRE_PACE);
    if (Game_GetCheatFlag() && Analog(t, TruckAction_SkipWaypoint) != 0.0f &&
        (JustPressed(t, TruckAction_SkipWaypoint) || Analog(t, TruckAction_SkipWaypoint2) != 0.0f))
        Truck_SkipToRoute(kart);
    const float prev = Analog(t, TruckAction_JukeboxPrev), next = Analog(t, TruckAction_JukeboxNext);
    if (prev > 0.25f || next > 0.25f) {
        if (!t->jukeboxLatch) {
            if (prev > 0.25f)
                Jukebox_PreviousTrack();
            else
                Jukebox_NextTrack();
        }
        t->jukeboxLatch = 1;
    } else {
        t->jukeboxLatch = 0;
    }

    // 4. Stuck timer (human karts): asking to move while crawling.
    if (t->resetFade == 0.0f && t->kind == TruckKind_Human) {
        // A kart the race holds (countdown, parked) cannot move: not stuck.
        const bool held = t->raceHold || t->parked;
        const bool asking = (accelerate != 0.0f || reverse != 0.0f) && !handbrake && !held;
        if (asking && std::fabs(t->speed) < 5.0f)
            t->stuckTime += dt;
        else
            t->stuckTime = 0.0f; // a kart that gets going is not stuck
    }
    if (InFallOrExplosion(t)) t->stuckTime = 0.0f;
    if (t->kind == TruckKind_Human) Truck_Respawn(kart, &t->stuckTime, Game_GetVehicleResetTime(), dt);

    // 5. Limits.
    t->steer = std::clamp(t->steer, -1.0f, 1.0f);
    t->throttle = std::clamp(t->throttle, -1.0f, 1.0f);
    if (t->raceHold) {
        t->handbrake = 1;
        t->throttle = t->steer = 0.0f;
    }
    if (t->speed > Truck_GetTopSpeed(kart) && t->throttle < 0.0f && t->boostLength <= 0.0f) t->throttle = 0.0f;
    if (InFallOrExplosion(t)) {
        t->handbrake = 1;
        t->throttle = t->steer = 0.0f;
    }
    if (Game_GetWaterBrakes() && t->speed > 0.0f && t->brakeHeat > 0.7f && reverse != 0.0f)
        t->throttle *= (0.3f - (t->brakeHeat - 0.7f)) * 3.3333333f;

    // 6. The vehicle.
    if (t->vehicle != nullptr)
        VhRaycastVehicle_ApplyDriverInput(t->vehicle, t->steer, t->throttle, static_cast<int32_t>(t->handbrake),
                                          static_cast<int32_t>(t->reverseEngaged));

    // 7. Boost impulse along the kart's forward axis.
    if (t->boostLength > 0.0f && t->speed < t->boostSpeedLimit)
        if (VhBody* body = Chassis(t)) {
            const GrV3d impulse = Scale(t->forward, t->boostStrength);
            VhBody_ApplyImpulse(body, &impulse);
        }

    // 8. Views.
    const bool rearHeld = Analog(t, TruckAction_RearView) != 0.0f;
    if (JustPressed(t, TruckAction_ChangeView) && !rearHeld) {
        uint32_t view = (t->viewIndex + 1) % 3;
        if (view == 2 && Game_GetLocalPlayerCount() > 1) view = 0;
        t->viewIndex = view;
        t->inCarView = view == 1 ? 1u : 0u;
    }
    if (rearHeld && !t->rearView)
        t->rearView = 1;
    else if (!rearHeld && t->rearView)
        t->rearView = 0;
}

// ---- Driver animation ----------------------------------------------------------------

void Truck_PlayDriverAnim(Object* kart, uint32_t i)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || i >= TRUCK_ANIM_COUNT) return;
    if (t->driverAnimPriority >= kDriverAnims[i].priority && !(i == TruckAnim_None && t->driverAnimPriority == 0))
        return;
    // The figure's animation set plays it when the kart has one; the
    // bookkeeping runs either way, so a kart without a figure still falls,
    // explodes and respawns.
    t->driverAnim = i;
    t->driverAnimPriority = kDriverAnims[i].priority;
    t->driverAnimTime = 0.0f;
}

namespace {

void BackToNone(TruckRecord* t)
{
    t->driverAnim = TruckAnim_None;
    t->driverAnimPriority = 0;
    t->driverAnimTime = 0.0f;
}

} // namespace

namespace {

// The figure shows the driver's animation when its set has one of that
// name: the steering pose by the steering blend (0 one lock, 1 ahead, 2 the
// other, across the animation's length), the others by the time they have
// played (rest poses over and over). A set without it keeps the pose it
// holds.
void PoseDriver(TruckRecord* t)
{
    AnimController* anim = KartAnim(t);
    if (anim == nullptr || !anim->started || t->driverStatic) return;
    const uint32_t a = t->driverAnim;
    const char* name = a == TruckAnim_None ? "Idle0" : kDriverAnims[a].name;
    uint32_t index = 0;
    if (Anim_FindAnimation(anim, name, &index) == nullptr) return;
    if (Anim_GetCurrentIndex(anim) != index) Anim_PlayIndex(anim, index);
    const float length = Anim_GetCurrentLength(anim);
    if (!(length > 0.0f)) return;
    const float time = a == TruckAnim_Steer            ? std::clamp(t->steerBlend, 0.0f, 2.0f) * 0.5f * length
                       : a <= 3 || a == TruckAnim_None ? std::fmod(t->driverAnimTime, length)
                                                       : std::min(t->driverAnimTime, length);
    Anim_Update(anim, time);
}

} // namespace

void Truck_UpdateDriverAnim(Object* kart, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    // 1. Steering pose.
    if (t->driverAnimPriority <= kDriverAnims[TruckAnim_Steer].priority) {
        if (std::fabs(t->steer) > 0.00001f || t->steerBlend < 0.9f || t->steerBlend > 1.1f) {
            if (t->driverAnim != TruckAnim_Steer) {
                Truck_PlayDriverAnim(kart, TruckAnim_Steer);
                t->steerBlend = 1.0f;
            }
        } else if (t->driverAnim == TruckAnim_Steer) {
            BackToNone(t);
        }
        float target = -t->steer;
        if (std::fabs(target) < 0.01f && t->steerBlend < 0.01f) target = 0.0f;
        if (t->speed < 10.0f) target = Lerp(target * 0.5f, target, std::max(t->speed, 0.0f) * 0.1f);
        t->steerBlend = Lerp(t->steerBlend, t->steerBlend + 2.0f * (target + 1.0f - t->steerBlend), 1.5f * dt);
    }
    // 2. Idle when standing.
    if (t->driverAnimPriority < 10 && t->speed < 2.0f && t->driverAnim == TruckAnim_None)
        Truck_PlayDriverAnim(
            kart, static_cast<uint32_t>(std::clamp(static_cast<int32_t>((Maths_RandomUnit() + 1.0f) * 2.0f), 0, 3)));
    // 4. Advance the one playing.
    const uint32_t a = t->driverAnim;
    t->driverAnimTime += dt;
    const bool finished = t->driverAnimTime >= kNominalAnimLength;
    if (a <= 3) {
        if (finished || t->speed > 2.0f) BackToNone(t);
    } else if (a == TruckAnim_Explode) {
        Truck_ThrowDebris(kart);
        if (finished) {
            t->resetFade = std::min(t->resetFade + 4.0f * dt, 1.0f);
            const bool livesLeft = t->player == nullptr || Player_GetLives(t->player) > 0;
            if (t->resetFade >= 1.0f && (!LivesMode() || livesLeft)) {
                Truck_Respawn(kart, nullptr, 0.0f, dt);
                t->objectFlag1 = 1;
                BackToNone(t);
                t->debrisThrown = 0;
            }
        }
    } else if (a >= TruckAnim_Stunt1U && a < TruckAnim_Penalty) {
        if (t->wheelsInContact > 0 && !finished) {
            // Landed mid-stunt.
            const uint32_t fall = a < TruckAnim_Stunt2U ? TruckAnim_FallSmall : TruckAnim_FallLarge;
            BackToNone(t);
            Truck_PlayDriverAnim(kart, fall);
        } else if (finished) {
            t->score += static_cast<float>(Game_GetStuntAward(static_cast<int32_t>(a - TruckAnim_Stunt1U)));
            BackToNone(t);
        }
    } else if (a == TruckAnim_NitroReady) {
        BackToNone(t);
    } else if (a != TruckAnim_None && a != TruckAnim_Steer && a != TruckAnim_Drive && finished) {
        BackToNone(t);
    }
    PoseDriver(t);
}

// ---- Frame update --------------------------------------------------------------------

void Truck_RefreshState(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    t->previousSpeed = t->speed;
    if (VhBody* body = Chassis(t)) {
        VhBody_GetPosition(body, &t->position);
        VhBody_GetOrientation(body, &t->forward, &t->up);
        t->speed = VhRaycastVehicle_GetSpeedMph(t->vehicle);
        t->gear = VhRaycastVehicle_GetGearNumber(t->vehicle);
        t->engineValue = VhRaycastVehicle_GetEngineValue(t->vehicle);
        t->wheelsInContact = 0;
        const uint32_t wheels = std::min(VhRaycastVehicle_GetWheelCount(t->vehicle), 4u);
        for (uint32_t w = 0; w < 4; ++w) {
            t->wheelInContact[w] =
                w < wheels ? static_cast<uint32_t>(VhRaycastVehicle_IsWheelInContact(t->vehicle, w) != 0) : 0;
            t->wheelsInContact += t->wheelInContact[w];
        }
    } else if (t->frame != nullptr) {
        Frame_GetWorldPosition(t->frame, &t->position);
        t->speed = 0.0f;
    }
    Maths_Vec3Cross(&t->right, &t->up, &t->forward);
}

void Truck_RefreshAll()
{
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (Object* kart = Player_Get(i)->kart) Truck_RefreshState(kart);
}

void Truck_StepGround(Object* kart, int32_t probe, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    Truck_RefreshState(kart);
    if (probe) {
        Object* owner = nullptr;
        if (CastDown(t->position, 0.5f, 50.0f, &t->groundPoint, &t->groundNormal, &owner)) {
            t->groundObject = owner;
            t->onGround = 1;
            // Ground patches give their kind, grip and drag; anything else
            // is road. Kind 2 counts as off the track.
            t->groundKind = Ground_GetKind(owner);
            t->surfaceGrip = Ground_GetGrip(owner);
            t->surfaceDrag = Ground_GetDrag(owner);
            if (t->groundKind == GroundKind_Void) {
                t->noGroundTime += dt;
            } else {
                t->noGroundTime = 0.0f;
                // Above top speed the surface holds the kart back (a drag
                // above 1 would push it on: it is taken as 1).
                VhBody* body = Chassis(t);
                if (body != nullptr && t->speed > Truck_GetTopSpeed(kart) && t->surfaceDrag < 1.0f) {
                    GrV3d v;
                    VhBody_GetLinearVelocity(body, &v);
                    v = Scale(v, std::max(t->surfaceDrag, 0.0f));
                    VhBody_SetLinearVelocity(body, &v);
                }
                if (t->groundKind != GroundKind_Road && Game_GetOffroadPenalty()) {
                    t->offroadTime += dt;
                    if (g_hooks.reportOffroad != nullptr && t->player != nullptr)
                        g_hooks.reportOffroad(t->player->index, t->offroadTime);
                }
            }
        } else {
            t->noGroundTime += dt;
            t->onGround = 0;
        }
    } else {
        t->groundPoint.x = t->position.x;
        t->groundPoint.z = t->position.z;
    }
    if (t->driverAnim != TruckAnim_Explode && t->driverAnim != TruckAnim_Penalty)
        Truck_Respawn(kart, &t->noGroundTime, 0.5f, dt);
}

void Truck_Update(Object* kart, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    t->lastProjectile = nullptr; // projectiles that touched it are gone by now
    // 1. Cool-down, and a kart far below the world comes back at once.
    t->impactCooldown = std::max(t->impactCooldown - dt, 0.0f);
    t->voiceTimer = std::max(t->voiceTimer - dt, 0.0f);
    if (t->position.y < -300.0f) Truck_Respawn(kart, nullptr, 0.0f, dt);

    // 2.
    Truck_UpdateDriverVoice(kart);

    // 3. Route progress; a lap is done when the driver's point wraps from
    // the last point to the first.
    if (AiDriver* d = t->aiDriver) {
        if (SeekMode()) {
            Ai_CheckStuck(d, dt);
        } else {
            const AiRoutePoint* left = d->point;
            if (Ai_Advance(d, 0, dt) && d->point == Ai_GetFirstPoint() && left == Ai_GetLastPoint() &&
                Ai_RouteCountsLaps())
                ++t->lapsDone;
        }
        t->lastRoutePoint = d->point;
        t->nearestRoutePoint = Ai_NearestPoint(&t->position);
        if (d->point != nullptr) {
            t->routeProgress = static_cast<float>(t->lapsDone * Ai_GetPointCount() + d->point->index);
            t->routeNode = d->point->position;
        }
    }

    // 4.
    Truck_UpdateRaceProgress(kart, dt);

    // 5. Controls. Computer and finished karts take their driver's outputs.
    if (t->kind != TruckKind_Human && t->aiDriver != nullptr) {
        Ai_Update(t->aiDriver, dt);
        AiActionValues v;
        Ai_GetActionValues(t->aiDriver, t->driverAnim, &v);
        Inject(t, TruckAction_Handbrake, v.handbrake);
        Inject(t, TruckAction_TurnRight, v.turnRight);
        Inject(t, TruckAction_TurnLeft, v.turnLeft);
        Inject(t, TruckAction_Accelerate, v.accelerate);
        Inject(t, TruckAction_Reverse, v.reverse);
        Inject(t, TruckAction_MeleeAttack, v.melee[0]);
        Inject(t, TruckAction_MeleeAttack2, v.melee[1]);
        Inject(t, TruckAction_MeleeAttack3, v.melee[2]);
        Inject(t, TruckAction_FireWeapon, v.fire > 0.0f && Weapon_WorthFiring(kart) ? 1.0f : 0.0f);
    }
    Truck_ReadInput(kart, dt);
    if (t->kind == TruckKind_Computer) {
        // A computer driver uses a held pickup one frame in a hundred.
        if (t->heldKind != 0 && dt > 0.0f && Maths_RandomRange(0.0f, 100.0f) < 1.0f) Truck_UseHeldPickup(kart);
        t->hornInterval -= dt;
        if (t->hornInterval < 0.0f && t->hornSound == nullptr && t->driverAnim != TruckAnim_Explode) {
            t->hornInterval = 1.0f + Maths_RandomUnit();
            if (Maths_RandomRange(0.0f, 30.0f) < 1.0f && t->soundGroup != 0) {
                const uint32_t frequency = static_cast<uint32_t>(24000.0f + Maths_RandomUnit() * 2000.0f);
                t->hornSound = SoundList_Play("Horn", t->soundGroup, 0, 1.0f, frequency, 0.0f, t->frame);
                t->hornLength = Maths_RandomRange(0.5f, 5.0f);
            }
        }
        if (t->hornSound != nullptr) {
            t->hornLength -= dt;
            if (t->hornLength <= 0.0f || t->driverAnim == TruckAnim_Explode) Sound_Destroy(&t->hornSound);
        }
    }

    // 6.
    Truck_UpdateDriverAnim(kart, dt);
    if (dt > 0.0f) Truck_EngineSmoke(kart); // nothing piles up while paused
    Truck_UpdateBrakeHeat(kart, dt);
    if (t->vehicle != nullptr) VhRaycastVehicle_UpdateIncidentalAnims(t->vehicle, dt);
    // The animation set runs on, and with it its fountains (a driver kept
    // in its static pose stays still).
    if (AnimController* anim = KartAnim(t); anim != nullptr && !t->driverStatic) Anim_Advance(anim, dt, kAnimEndLoop);

    // 7. Spin damping.
    if (t->spinDampTime > 0.0f) {
        t->spinDampTime = std::max(t->spinDampTime - dt, 0.0f);
        if (VhBody* body = Chassis(t)) {
            GrV3d w;
            VhBody_GetAngularVelocity(body, &w);
            w = Scale(w, 0.25f);
            VhBody_SetAngularVelocity(body, &w);
        }
    }

    // 8. Out of the world above, and the start hold.
    Truck_CheckOutOfWorld(kart);
    if (t->kind == TruckKind_Computer) t->startHold = 0;
    if (t->startHold) {
        t->steer = t->throttle = 0.0f;
        t->handbrake = 1;
        if (t->vehicle != nullptr) VhRaycastVehicle_ApplyDriverInput(t->vehicle, 0.0f, 0.0f, 1, 0);
    }

    Weapon_Fire(kart, dt);

    // 10. The timed sound of the first slot.
    t->soundTimer = std::max(t->soundTimer - dt, 0.0f);

    // Shadow, spray, wake and floating on the ground hit of the frame.
    Truck_UpdateSurfaceEffects(kart, dt);
    // 11. The cab's dirt and the taxi step.
    Truck_UpdateDirt(kart, dt);
    Taxi_UpdateKart(kart, dt);
    Truck_TurnHead(kart, dt);

    // The respawn fade falls when no timer raised it this frame.
    if (t->fadeRaisedSerial != t->stepSerial) t->resetFade = std::max(t->resetFade - dt, 0.0f);
    ++t->stepSerial;
}

void Truck_UpdateRaceProgress(Object* kart, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    const bool finished = t->kind == TruckKind_Finished;
    // The clocks stand still until the karts are let go.
    if (!finished && ClocksRun()) {
        t->currentLapTime += dt;
        t->raceTime += dt;
    }
    const int32_t laps = Game_GetLapCount();
    const int32_t mode = GameMode_GetCurrent();
    if (!SeekMode()) {
        if (t->lapsDone <= laps) t->lapShown = t->lapsDone;
        if (!finished && t->lapsDone > 0 && t->nearestRoutePoint == Ai_GetFirstPoint() &&
            t->lapsDone != t->lastCountedLap) {
            if (t->currentLapTime < t->bestLapTime || t->bestLapTime == 0.0f) t->bestLapTime = t->currentLapTime;
            t->lastLapTime = t->currentLapTime;
            t->currentLapTime = 0.0f;
            t->lastCountedLap = t->lapsDone;
            ReportLap(kart, t);
            if (t->kind == TruckKind_Human && mode != GameMode_TimeTrial && t->player != nullptr) {
                const int32_t position = t->player->position;
                if (t->lapsDone == laps && position >= 0 && position <= 3) {
                    if (position == 0) PlayVariant(kart, "cheer");
                    PlayVariant(kart, "SpeechPlaceSting", position * 3);
                } else if (t->lapsDone == laps - 1) {
                    PlaySound(kart, "SpeechFinalLap");
                } else {
                    PlayVariant(kart, "SpeechLapNum", 0);
                }
            }
        }
    }

    // 3. Wrong way: moving against the nearest point's axis.
    if (VhBody* body = Chassis(t); body != nullptr && t->nearestRoutePoint != nullptr) {
        GrV3d v;
        VhBody_GetLinearVelocity(body, &v);
        if (Maths_Vec3Length(&v) > 1.0f && Dot(v, t->nearestRoutePoint->axis) < 0.0f)
            t->wrongWayTime += dt;
        else
            t->wrongWayTime = 0.0f;
    }

    // 4-6. The end of the kart's race: no lap counts without a route.
    const bool over =
        laps > 0 && Ai_RouteCountsLaps() && t->lapsDone >= laps && (t->aiControlled || mode != GameMode_DeathRace);
    if (mode == GameMode_BattleMode && !finished && t->player != nullptr && Player_GetLives(t->player) <= 0) {
        t->kind = TruckKind_Finished;
        t->inCarView = 0;
        if (!t->aiControlled) SetSteeringLimits(t, false);
        ++g_finish.count;
        const int32_t place = std::max(Game_GetVehicleCount(), 1) - g_finish.count;
        FinishOrder_Set(place, t->player->index); // out-of-range places are refused
        return;
    }
    if (over && !finished) {
        // The last lap counts even when the nearest point has not come round
        // to the first yet this frame: once finished no lap is counted.
        if (t->lapsDone != t->lastCountedLap) {
            if (t->currentLapTime < t->bestLapTime || t->bestLapTime == 0.0f) t->bestLapTime = t->currentLapTime;
            t->lastLapTime = t->currentLapTime;
            t->currentLapTime = 0.0f;
            t->lastCountedLap = t->lapsDone;
            ReportLap(kart, t);
        }
        t->kind = TruckKind_Finished;
        t->inCarView = 0;
        if (!t->aiControlled) SetSteeringLimits(t, true);
        StopVoices(t);
        t->engineState = 2; // the voices restart at once, without the ignition
        if (g_finish.count == 0) PlaySound(kart, "win");
        if (t->player != nullptr) FinishOrder_Set(g_finish.count, t->player->index);
        ++g_finish.count;
        t->viewIndex = 0;
        t->rearView = 0;
        t->objectFlag1 = 1;
        Player_SetFinishCamera(t->player, 1);
    }
}

void Truck_UpdateBrakeHeat(Object* kart, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    t->boostLength = std::max(t->boostLength - dt, 0.0f);
    if (Game_GetWaterBrakes()) {
        if (t->braking || t->handbrake) {
            const float top = std::max(Truck_GetTopSpeed(kart), 1.0f);
            const float h = std::max(0.0f, t->previousSpeed - t->speed) * (t->speed / top) * 2.5f * 0.6f;
            if (h != 0.0f) t->brakeHeat = std::min(Lerp(t->brakeHeat, 1.5f, dt * h), 1.0f);
        }
        t->brakeHeat = std::max(Lerp(t->brakeHeat, -0.25f, dt * 0.0125f), 0.0f);
    }
    t->coolTimer = std::max(t->coolTimer - dt, 0.0f);
    if (GameMode_GetCurrent() == GameMode_SingleRace && Game_GetLeaderScoring() && t->player != nullptr &&
        t->player->position == 0)
        t->score += static_cast<float>(Game_GetLeaderScore()) * dt;
}

// ---- Respawn -------------------------------------------------------------------------

void Truck_Respawn(Object* kart, float* timer, float threshold, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    // 1. Not yet: the fade falls back at 1 a second once the frame is over
    // (Truck_Update), unless a timer drove it up this frame: three timers
    // share the fade and it moves once a frame.
    if (timer != nullptr && *timer <= threshold) return;
    // 2. Out of lives.
    if (LivesMode() && t->player != nullptr && Player_GetLives(t->player) <= 0) {
        if (VhBody* body = Chassis(t)) VhBody_SetFixed(body, 1);
        return;
    }
    // 3. Fade out first.
    if (timer != nullptr) {
        if (t->resetFade == 0.0f) PlaySound(kart, "fall");
        if (t->fadeRaisedSerial != t->stepSerial) t->resetFade = std::min(t->resetFade + 4.0f * dt, 1.0f);
        t->fadeRaisedSerial = t->stepSerial;
        if (t->resetFade < 1.0f) return;
    }
    // 4. Where: behind the driver's point on the route, else the start.
    GrV3d position = t->position, axis = t->forward;
    const AiRoutePoint* point = t->aiDriver != nullptr ? t->aiDriver->point : nullptr;
    if (point != nullptr) {
        point = Ai_PreviousPoint(point);
        if (t->kind == TruckKind_Human) point = Ai_PreviousPoint(point);
        // Clear of the other karts: round that point, or round the next
        // one along the route with room.
        position = Ai_KartRespawnPlace(kart, point, Game_GetVehicleResetRadius(), &point);
        axis = point->axis;
    } else if (t->player != nullptr) {
        position = t->player->startPosition;
        axis = t->player->startAxis1;
        if (Maths_Vec3LengthSquared(&axis) == 0.0f) axis = t->forward;
    }
    axis.y = 0.0f;
    if (Maths_Vec3Normalize(&axis) == 0.0f) axis = {0.0f, 0.0f, 1.0f};
    // 5. Onto the ground.
    GrV3d hit, normal;
    const GrV3d from{position.x, position.y + Game_GetVehicleResetRadius() + 1.0f, position.z};
    if (CastDown(from, 0.0f, from.y - (position.y - 100.0f), &hit, &normal, nullptr))
        position = {hit.x, hit.y + 1.0f, hit.z};
    // 6. The jump; the driver looks ahead again.
    SetPose(t, position, axis, {0.0f, 1.0f, 0.0f});
    if (t->headFrame != nullptr) Frame_SetLocalMatrix(t->headFrame, &t->headRest);
    t->headYaw = 0.0f;
    for (uint32_t w = 0; t->vehicle != nullptr && w < VhRaycastVehicle_GetWheelCount(t->vehicle); ++w)
        if (Frame* f = VhRaycastVehicle_GetWheelFrame(t->vehicle, w)) Frame_SetFlags(f, kFrameFlagSubtreeHidden, 0);
    // 7. An exploded kart comes back whole.
    if (Truck_IsExploded(kart)) {
        BackToNone(t);
        t->health = TRUCK_FULL_HEALTH;
        t->objectFlag1 = 1;
    }
    // 8. The camera follows the jump at once, the normal chase again for a
    // kart still racing.
    if (t->kind != TruckKind_Finished) Player_SetFinishCamera(t->player, 0);
    if (timer != nullptr) *timer = 0.0f;
    t->stuckTime = 0.0f;
    t->noGroundTime = 0.0f;
    if (t->aiDriver != nullptr) {
        // Nothing to back away from where it lands, and it sets off from a
        // standing throttle (one left braking would reverse it).
        t->aiDriver->stuckTime = 0.0f;
        t->aiDriver->throttle = 0.0f;
        t->aiDriver->throttleRamp = 0.0f;
        t->aiDriver->pinnedTime = 0.0f;
        t->aiDriver->reverseTime = 0.0f;
        t->aiDriver->backOffs = 0;
    }
}

void Truck_FindHead(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    if (t->headFrame != nullptr) Frame_SetLocalMatrix(t->headFrame, &t->headRest);
    t->headFrame = nullptr;
    t->headYaw = 0.0f;
    AnimController* anim = KartAnim(t);
    if (anim == nullptr || t->headNames[0][0] == 0) return;
    // Scenes name their frames with every character but letters and digits
    // made '_' ("KART 01_Head_00" is the frame "KART_01_Head_00").
    char name[TRUCK_HEAD_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s", t->headNames[0]);
    for (char* c = name; *c != 0; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) *c = '_';
    t->headFrame = Frame_FindByName(Anim_GetRootFrame(anim), name);
    if (t->headFrame != nullptr) Frame_CopyLocalMatrix(t->headFrame, &t->headRest);
}

void Truck_TurnHead(Object* kart, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || t->headFrame == nullptr || t->frame == nullptr) return;
    // The lit destinations are the running fare's, and only its own
    // driver looks out for them.
    const TaxiFare* fare = t->player != nullptr ? Taxi_GetFare(t->player->index) : nullptr;
    if (fare == nullptr || fare->route < 0) return;
    GrV3d at, forward, up, there;
    Frame_GetWorldPosition(t->frame, &at);
    Frame_GetWorldAxes(t->frame, &forward, &up);
    if (!Taxi_NearestDestination(&at, &there)) return;
    // The bearing about the kart's up axis: right of a heading f on the
    // ground is (f.z, -f.x).
    const float dx = there.x - at.x, dz = there.z - at.z;
    const float ahead = dx * forward.x + dz * forward.z, right = dx * forward.z - dz * forward.x;
    const float bearing = std::atan2(right, ahead);
    constexpr float kPi = 3.14159265f;
    // The shorter way round, at most pi a second.
    float turn = std::remainder(bearing - t->headYaw, 2.0f * kPi);
    turn = std::clamp(turn, -kPi * dt, kPi * dt);
    t->headYaw = std::remainder(t->headYaw + turn, 2.0f * kPi);
    // About the head's own up axis, from its pose when found: a rotation by
    // -a about +y takes the at row (0, 0, 1) to (sin a, 0, cos a), toward
    // the right row.
    Frame_SetLocalMatrix(t->headFrame, &t->headRest);
    const GrV3d axis{0.0f, 1.0f, 0.0f};
    Frame_Rotate(t->headFrame, &axis, -t->headYaw, 1);
}

void Truck_SkipToRoute(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || t->aiDriver == nullptr || t->aiDriver->point == nullptr) return;
    const AiRoutePoint* p = t->aiDriver->point;
    GrV3d position = p->position;
    position.x += static_cast<float>(static_cast<int32_t>(Maths_RandomRange(-5.0f, 5.0f)));
    position.z += static_cast<float>(static_cast<int32_t>(Maths_RandomRange(-5.0f, 5.0f)));
    GrV3d hit, normal;
    if (CastDown(position, 10.0f, 100.0f, &hit, &normal, nullptr)) position = {hit.x, hit.y + 1.0f, hit.z};
    SetPose(t, position, p->axis, {0.0f, 1.0f, 0.0f});
    if (VhBody* body = Chassis(t)) {
        // Top speed is in miles per hour; the body moves in metres per second.
        const GrV3d v = Scale(p->axis, Truck_GetTopSpeed(kart) * 0.44704f);
        VhBody_SetLinearVelocity(body, &v);
    }
}

// ---- Collisions and damage -----------------------------------------------------------

namespace {

// World objects a kart sets off by their name.
struct TouchKind {
    const char* name;
    void (*touch)(Object* kart, TruckRecord* t, const ObjectSharedValues* values);
};

float FirstValue(const ObjectSharedValues* v) { return v != nullptr ? v->fp[0] : 0.0f; }

constexpr TouchKind kTouchKinds[] = {
    // Turbo: the bar fills by the first value; full, it is ready.
    {"Nitro",
     [](Object*, TruckRecord* t, const ObjectSharedValues* v) {
         Player* p = t->player;
         if (p == nullptr) return;
         p->boostMeter = std::clamp(p->boostMeter + FirstValue(v), 0.0f, 1.0f);
         if (p->boostMeter >= 1.0f) p->flagWord |= PlayerBit_Boost;
     }},
    // A wash: the cab cleaner by the first value, and no longer too dirty.
    {"Cleanup",
     [](Object* kart, TruckRecord* t, const ObjectSharedValues* v) {
         Truck_CleanCab(kart, static_cast<int32_t>(FirstValue(v)));
         t->tooDirty = 0;
     }},
    {"ExtraTime",
     [](Object*, TruckRecord* t, const ObjectSharedValues* v) {
         if (t->player != nullptr) t->player->taxiTime += FirstValue(v);
     }},
    {"UnlockToken",
     [](Object*, TruckRecord*, const ObjectSharedValues* v) {
         Game_SetStarCount(Game_GetStarCount() + static_cast<int32_t>(FirstValue(v)));
     }},
    {"WeatherChange",
     [](Object*, TruckRecord* t, const ObjectSharedValues* v) {
         if (t->player == nullptr || t->player->weather == nullptr) return;
         Weather_SetType(Player_GetWeather(t->player), static_cast<int32_t>(FirstValue(v)),
                         v != nullptr ? v->fp[1] : 0.0f);
     }},
};

// The record of a racer's kart; null for anything else, such as a kart
// that left the race after it fired (its object may be gone).
TruckRecord* RacerRecord(const Object* kart)
{
    if (kart == nullptr) return nullptr;
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (Player_Get(i)->kart == kart) return Truck_Get(kart);
    return nullptr;
}

// The racer whose chassis is `body` (the firing body of a projectile).
Object* KartWithBody(const VhBody* body)
{
    if (body == nullptr) return nullptr;
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (Object* k = Player_Get(i)->kart; k != nullptr && k->body == body) return k;
    return nullptr;
}

// A projectile of a kart's projectile set that is the race's weapon kind:
// in flight, with a negative first value (the damage it deals, negated).
bool IsWeaponProjectile(const Object* other)
{
    if (other == nullptr || other->constructor != &Projectile_Type_Constructor) return false;
    const ProjectileObject* d = Projectile_GetData(other);
    return d != nullptr && (d->state & kProjectileInFlight) && Projectile_GetFPVal(other, 0) < 0.0f;
}

// A missile, a mine or a weapon projectile that reaches a kart: its damage
// at its position, then the explosion check.
void ProjectileHit(Object* kart, TruckRecord* t, Object* other)
{
    const bool missile = Weapon_IsMissile(other) != 0;
    const bool launched = !missile && IsWeaponProjectile(other);
    if (!missile && !launched && !Weapon_IsMine(other)) return;
    // One projectile touches a kart in several events of one step before it
    // goes: it hits once.
    if (other == t->lastProjectile) return;
    t->lastProjectile = other;
    // The shield keeps weapons off, missiles and mines as well as bullets.
    if (Truck_IsExploded(kart) || Truck_IsProtected(kart)) return;
    if (LivesMode() && t->player != nullptr && Player_GetLives(t->player) <= 0) return;
    GrV3d at;
    Object_GetTransform(other, &at, nullptr, nullptr);
    const float damage = missile    ? Weapon_GetMissileDamage(other)
                         : launched ? -Projectile_GetFPVal(other, 0)
                                    : Weapon_GetMineDamage(other);
    Truck_ApplyDamage(kart, &at, damage);
    // The kart that fired or laid it scores the hit, and the knock-out; a
    // kart caught by its own shot scores nothing.
    Object* from = missile    ? Weapon_GetMissileOwner(other)
                   : launched ? KartWithBody(Projectile_GetData(other)->firingBody)
                              : Weapon_GetMineOwner(other);
    Truck_CreditHit(from, kart);
    char shooter[GAME_VEHICLE_NAME_SIZE], target[GAME_VEHICLE_NAME_SIZE];
    GameLog_Print("weapon hit %s %s -> %s",
                  missile    ? "Missile"
                  : launched ? "Projectile"
                             : "Mine",
                  Player_GetKartLabel(from, shooter, sizeof shooter), Player_GetKartLabel(kart, target, sizeof target));
    Truck_CheckExplosion(kart);
}

} // namespace

void Truck_CreditHit(Object* shooter, Object* victim)
{
    TruckRecord* owner = RacerRecord(shooter);
    const TruckRecord* t = Truck_Get(victim);
    if (owner == nullptr || t == nullptr || owner == t) return;
    ++owner->weaponHits;
    owner->score += static_cast<float>(Game_GetWeaponHit());
    if (t->health <= 0.0f && t->health > TRUCK_EXPLODED) {
        ++owner->fatalHits;
        owner->score += static_cast<float>(Game_GetWeaponFatalHit());
    }
}

void Truck_OnProjectileHit(Object* projectile, Object* other, uint32_t)
{
    if (TruckRecord* t = Truck_Get(other)) ProjectileHit(other, t, projectile);
}

void Truck_TouchObject(Object* kart, Object* other)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || other == nullptr) return;
    for (const TouchKind& k : kTouchKinds)
        if (other->nameHash == String_Hash(k.name, 0, 1)) {
            k.touch(kart, t, other->sharedValues);
            return;
        }
}

void Truck_Collide(Object* kart, Object* other)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || other == nullptr) return;
    const uint32_t kind = ObjectCollision_GetEventKind();
    // A hit-mode object the kart touches (or, without a body, overlaps)
    // takes the hit when the kart is fast enough; anything else ignores it.
    if (t->player != nullptr && t->player->index >= 0 && t->player->index < 32)
        PhysicsUtils_HitModeObject_HitByKart(other, std::fabs(t->speed), t->player->index + 1, 1u << t->player->index);
    // Objects set off on entry: phantom volumes report the entry once.
    if (kind == kObjectEventPhantom && ObjectCollision_GetEventFlag() == 0) Truck_TouchObject(kart, other);
    if (kind == kObjectEventPair) {
        ProjectileHit(kart, t, other);
        if (Ground_GetKind(other) != GroundKind_Road) ++t->surfaceTouches;
        return;
    }
    if (kind != kObjectEventContact) return;
    ProjectileHit(kart, t, other);
    // Weapons deal their own damage: their touch is no impact (a rocket
    // would otherwise throw the driver into a fall and stop the kart dead).
    if (Weapon_IsMissile(other) || Weapon_IsMine(other) || other->constructor == &Projectile_Type_Constructor) return;
    GrV3d point, normal;
    ObjectCollision_GetContactPoint(&point);
    ObjectCollision_GetContactNormal(&normal);
    Truck_Impact(kart, other, ObjectCollision_GetClosingSpeed(), &point, &normal);
}

void Truck_Impact(Object* kart, Object* other, float v, const GrV3d* point, const GrV3d* normal)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || other == nullptr || normal == nullptr) return;
    if (Truck_Get(other) != nullptr && t->kind == TruckKind_Human && t->voiceTimer <= 0.0f &&
        Maths_RandomRange(0.0f, 3.0f) < 2.0f) {
        PlayVariant(kart, "impact");
        t->voiceTimer = 2.0f;
    }
    if (v > 22.5f)
        Truck_PlayDriverAnim(kart, TruckAnim_FallLarge);
    else if (v > 15.0f)
        Truck_PlayDriverAnim(kart, TruckAnim_FallSmall);
    else if (t->floats && normal->y > 0.5f) {
        // Slower knocks only move the driver of a kart that floats: a drop
        // into the liquid lands, anything else hits.
        GrV3d velocity{0.0f, 0.0f, 0.0f};
        if (VhBody* body = Chassis(t)) VhBody_GetLinearVelocity(body, &velocity);
        const float length = Maths_Vec3Length(&velocity);
        const bool sinking = length > 0.0f && velocity.y / length < 0.1f;
        if (sinking && t->onLiquid && !t->wasOnLiquid) {
            if (v > 5.0f) Truck_PlayDriverAnim(kart, TruckAnim_Land);
        } else if (v > 10.0f) {
            Truck_PlayDriverAnim(kart, TruckAnim_Hit);
        }
    }

    // 1. A landing.
    if (normal->y > 0.85f && t->up.y > 0.6f) {
        if (v > 2.0f) PlaySound(kart, "hitland");
        return;
    }
    VhRaycastVehicle* vehicle = t->vehicle;
    if (Truck_Get(other) != nullptr) {
        // 2. Another kart.
        const float cutoff = vehicle != nullptr ? VhRaycastVehicle_GetOtherVehicleNRVCutoff(vehicle) : 0.0f;
        if (v > cutoff && t->impactCooldown == 0.0f) {
            t->impactCooldown = TRUCK_IMPACT_COOLDOWN;
            const float damage = vehicle != nullptr ? VhRaycastVehicle_GetOtherVehicleCollisionDamage(vehicle) : 0.0f;
            Truck_ApplyDamage(kart, point, damage * v);
            PlaySound(kart, "hittruck");
        }
        if (t->speed > 5.0f) {
            if (g_hooks.sparkBurst != nullptr) g_hooks.sparkBurst(kart, point);
            PlaySound(kart, "scrape");
        }
    } else {
        // 3. A plain world object (moving path objects belong to their
        // module and count as plain ones here).
        const float cutoff = vehicle != nullptr ? VhRaycastVehicle_GetDamageNRVCutoff(vehicle) : 0.0f;
        if (v > cutoff && t->impactCooldown == 0.0f) {
            t->impactCooldown = TRUCK_IMPACT_COOLDOWN;
            if (t->up.y < -0.5f) v *= 0.25f;
            const float multiplier = vehicle != nullptr ? VhRaycastVehicle_GetDamageNRVMultiplier(vehicle) : 0.0f;
            Truck_ApplyDamage(kart, point, multiplier * v);
            PlaySound(kart, "hitground");
        }
        if (t->speed > 5.0f) {
            if (g_hooks.sparkBurst != nullptr) g_hooks.sparkBurst(kart, point);
            PlaySound(kart, "scrape");
        }
    }
    Truck_CheckExplosion(kart);
}

void Truck_ApplyDamage(Object* kart, const GrV3d* point, float amount)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    if (t->vehicle != nullptr) VhRaycastVehicle_ApplyZoneDamage(t->vehicle, point, amount);
    if (Game_GetDamageFlash() && amount > 0.0f) t->damageFlash = std::min(t->damageFlash + amount * 0.05f, 2.0f);
    t->health -= amount;
    if (t->vehicle != nullptr) {
        if (t->health > 25.0f && t->health < 50.0f)
            VhRaycastVehicle_SetDamageState(t->vehicle, 1);
        else if (t->health < 25.0f)
            VhRaycastVehicle_SetDamageState(t->vehicle, 2);
    }
}

void Truck_SetHealth(Object* kart, float value)
{
    if (TruckRecord* t = Rec(kart)) t->health = value;
}

float Truck_GetHealth(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr ? t->health : 0.0f;
}

int32_t Truck_IsExploded(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr && t->health <= TRUCK_EXPLODED ? 1 : 0;
}

void Truck_CheckExplosion(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || t->driverAnim == TruckAnim_Penalty) return;
    if (!Game_GetUseDamage()) t->health = TRUCK_FULL_HEALTH;
    if (!Game_GetUseExplosion()) return;
    if (t->health <= TRUCK_EXPLODED) {
        t->health = TRUCK_EXPLODED;
        return;
    }
    if (t->health >= 0.0f) return;
    t->health = TRUCK_EXPLODED;
    // The explosion takes over from a fall of the same priority: a kart
    // left in its fall would never run the explosion and come back.
    t->driverAnimPriority = 0;
    Truck_PlayDriverAnim(kart, TruckAnim_Explode);
    if (LivesMode() && t->player != nullptr && t->player->lives > 0) --t->player->lives;
    ++t->explosionCount;
    ++t->explosions;
    // A kick of 10000 along up, as a fixed push, threw a 200 kg kart up at
    // 50 m/s, over the walls and out of sight: the kick is a speed instead.
    if (VhBody* body = Chassis(t)) {
        const GrV3d impulse{0.0f, VhBody_GetMass(body) * TRUCK_EXPLOSION_KICK, 0.0f};
        VhBody_ApplyImpulse(body, &impulse);
    }
    if (g_hooks.startExplosion != nullptr) g_hooks.startExplosion(&t->position, &t->up, &t->forward);
    for (uint32_t w = 0; t->vehicle != nullptr && w < VhRaycastVehicle_GetWheelCount(t->vehicle); ++w)
        if (Frame* f = VhRaycastVehicle_GetWheelFrame(t->vehicle, w)) Frame_SetFlags(f, kFrameFlagSubtreeHidden, 1);
    t->objectFlag1 = 0;
}

// ---- Sounds --------------------------------------------------------------------------

void Truck_VoiceRange(float minPercent, float maxPercent, float tweak, float minEngine, float maxEngine, float* minimum,
                      float* slope)
{
    const float base = tweak + 24000.0f;
    const float low = (minPercent + 100.0f) * 0.01f * base;
    const float high = (maxPercent + 100.0f) * 0.01f * base;
    const float span = (maxEngine + 1500.0f) - minEngine;
    if (minimum != nullptr) *minimum = low;
    // A configuration whose engine range is empty or reversed holds the
    // frequency instead of dividing by it.
    if (slope != nullptr) *slope = span > 0.0f && std::isfinite(span) ? (high - low) / span : 0.0f;
}

void Truck_ReadSounds(Object* kart, const char* vehicleConfig)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    ConfigNode* cfg = vehicleConfig != nullptr && vehicleConfig[0] != 0 ? Config_Load(vehicleConfig) : nullptr;
    if (cfg != nullptr) {
        Config_SetSection(cfg, "SoundFX");
        SoundList_Load(cfg, "SOUNDS", &t->soundGroup);
        if (t->player != nullptr && !t->aiControlled) SoundList_Load(cfg, "HumanPlayerSounds", &t->soundGroup);
    }
    const float minEngine = t->vehicle != nullptr && t->vehicle->sdk != nullptr ? t->vehicle->sdk->minimumRpm : 0.0f;
    const float maxEngine = t->vehicle != nullptr && t->vehicle->sdk != nullptr ? t->vehicle->sdk->maximumRpm : 0.0f;
    for (int32_t k = 0; k < 3; ++k) {
        char key[32];
        float lo = -20.0f, hi = 20.0f, tweak = 0.0f;
        if (cfg != nullptr) {
            Config_SetSection(cfg, "SoundFX");
            std::snprintf(key, sizeof key, "Engine%dMin", k);
            Config_GetFloat(cfg, key, &lo);
            std::snprintf(key, sizeof key, "Engine%dMax", k);
            Config_GetFloat(cfg, key, &hi);
            std::snprintf(key, sizeof key, "Engine%dTweak", k);
            Config_GetFloat(cfg, key, &tweak);
        }
        Truck_VoiceRange(lo, hi, tweak, minEngine, maxEngine, &t->frequencyMin[k], &t->frequencySlope[k]);
    }
    t->halfGears = t->vehicle != nullptr ? VhRaycastVehicle_GetGearCount(t->vehicle) / 2 : 0;
    if (cfg != nullptr) Config_Close(cfg);
}

void Truck_ResetEngineSounds(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    StopVoices(t);
    t->engineState = 0;
    t->engineDelay = Maths_RandomRange(0.0f, 4.0f);
    t->ignitionTime = 0.0f;
}

void Truck_EngineVoiceTargets(float speed, int32_t gear, int32_t gears, float out[TRUCK_VOICES])
{
    std::fill(out, out + TRUCK_VOICES, 0.0f);
    if (speed < 3.0f) {
        out[0] = 1.0f;
        return;
    }
    const int32_t even = gears - gears % 2;
    if (even <= 0) {
        // One gear: the low engine voice alone.
        out[1] = 1.0f;
    } else {
        const float e = gears % 2 == 0 ? 1.0f : 0.0f;
        const float g = static_cast<float>(gear), count = static_cast<float>(even);
        out[1] = 1.0f - (g - e) / count;
        out[3] = g / count;
        out[2] = (out[1] + out[3]) * 0.5f;
    }
    for (int32_t i = 1; i < TRUCK_VOICES; ++i) {
        if (out[i] < 0.1f) out[i] = 0.0f;
        if (out[i] > 1.0f) out[i] = 1.0f;
    }
}

void Truck_UpdateSounds(Object* kart, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    switch (t->engineState) {
    case 0:
        t->engineDelay -= dt;
        if (t->engineDelay > 0.0f) return;
        for (int32_t i = 0; i < TRUCK_VOICES; ++i)
            if (t->soundGroup != 0 && t->voices[i] == nullptr)
                t->voices[i] = SoundList_Play(kVoiceNames[i], t->soundGroup, 0, 0.0f, 0, 0.0f, t->frame);
        t->engineState = 1;
        t->ignitionTime = 0.0f;
        PlaySound(kart, "ignition");
        return;
    case 1:
        t->ignitionTime += dt;
        if (t->ignitionTime < 1.25f) return;
        t->engineState = 2;
        t->voiceTarget[0] = 1.0f;
        return;
    default: break;
    }
    t->engineSmoothed += (t->engineValue - t->engineSmoothed) * dt * 5.0f;
    const int32_t gears = t->vehicle != nullptr ? VhRaycastVehicle_GetGearCount(t->vehicle) : 0;
    Truck_EngineVoiceTargets(std::fabs(t->speed), t->gear, gears, t->voiceTarget);
    const float step = std::min(dt * 10.0f, 1.0f);
    for (int32_t i = 0; i < TRUCK_VOICES; ++i) {
        t->voiceVolume[i] = Lerp(t->voiceVolume[i], t->voiceTarget[i], step);
        const int32_t k = kVoiceGroup[i];
        const float hz = t->frequencyMin[k] + t->frequencySlope[k] * std::max(t->engineSmoothed, 0.0f);
        t->voiceFrequency[i] = static_cast<uint32_t>(std::clamp(hz, 100.0f, 200000.0f));
        if (t->voices[i] != nullptr) {
            Sound_SetVolume(t->voices[i], t->voiceVolume[i]);
            Sound_SetFrequency(t->voices[i], t->voiceFrequency[i]);
        }
    }
}

// ---- Surface, liquid and effects -----------------------------------------------------

namespace {

float RandomUnit() { return Maths_RandomUnit(); }

// The engines' smoke draws its shades, lives and turns from a generator of
// its own (xorshift): how much a damaged kart smokes is the picture's
// business, and drawn from the game's generator every smoking frame would
// move the computer drivers' lanes and catch-up draws, so that the race
// would change with the damage smoke.
uint32_t g_smokeSeed = 0x6C8E9CF5u;
float SmokeUnit()
{
    uint32_t x = g_smokeSeed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_smokeSeed = x;
    return static_cast<float>(x >> 8) * (2.0f / 16777216.0f) - 1.0f;
}
float SmokeRange(float a, float b) { return a + (b - a) * 0.5f * (SmokeUnit() + 1.0f); }

GrV3d Add(const GrV3d& a, const GrV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GrV3d Sub(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GrV3d LerpV(const GrV3d& a, const GrV3d& b, float t) { return Add(a, Scale(Sub(b, a), t)); }
GrV3d Cross(const GrV3d& a, const GrV3d& b)
{
    GrV3d out;
    Maths_Vec3Cross(&out, &a, &b);
    return out;
}
GrV3d Unit(GrV3d v, const GrV3d& fallback) { return Maths_Vec3Normalize(&v) > 0.0f ? v : fallback; }

constexpr const char* kFountainNames[3] = {"***Spray", "***Froth", "***Splash"};

// Switches the fountains to `bits`, telling the hook of those switched on
// when they were off. Those off are told every time: a chassis animation
// that starts (the driver steering, knocked) starts its fountains afresh,
// switched on.
void SetFountains(Object* kart, TruckRecord* t, uint32_t bits)
{
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t bit = 1u << i;
        const bool on = (bits & bit) != 0;
        if (on && (t->fountains & bit) != 0) continue;
        if (g_hooks.setFountain != nullptr) g_hooks.setFountain(kart, kFountainNames[i], on ? 1 : 0);
    }
    t->fountains = bits;
}

Sprite3d* LoadImage(ConfigNode* cfg, const char* key)
{
    char name[kObjectNameSize];
    if (!Config_GetString(cfg, key, name, sizeof name) || name[0] == 0) return nullptr;
    return Sprite3d_LoadSprite(name, nullptr, 2);
}

} // namespace

void Truck_ReadSettings(Object* kart, const char* vehicleConfig)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || vehicleConfig == nullptr || vehicleConfig[0] == 0) return;
    ConfigNode* cfg = Config_Load(vehicleConfig);
    if (cfg == nullptr) return;
    Config_SetSection(cfg, "VHRaycastVehicle");

    // Shadow: the vehicle's own image and size, else the effects' one.
    Config_SetSubSection(cfg, "Shadow");
    Sprite3d_Release(&t->shadowImage);
    t->shadowImage = LoadImage(cfg, "Shadow");
    t->shadowWidth = 3.0f;
    t->shadowHeight = 4.0f;
    if (t->shadowImage != nullptr) {
        Config_GetFloat(cfg, "ShadowWorldWidth", &t->shadowWidth);
        Config_GetFloat(cfg, "ShadowWorldHeight", &t->shadowHeight);
    }
    t->shadowLightDir = {0.0f, -1.0f, 0.0f};
    float dir[3];
    if (Config_GetVector3(cfg, "ShadowLightDir", dir)) t->shadowLightDir = {dir[0], dir[1], dir[2]};

    // Wake: a vehicle that names one floats on liquid.
    Config_SetSubSection(cfg, "Wake");
    char wake[kObjectNameSize];
    t->floats = Config_GetString(cfg, "Wake", wake, sizeof wake) && wake[0] != 0 ? 1u : 0u;
    Sprite3d_Release(&t->wakeImage);
    t->wakeImage = t->floats ? Sprite3d_LoadSprite(wake, nullptr, 2) : nullptr;
    t->wakeWidth = 1.0f;
    t->wakeLength = 1.0f;
    Config_GetFloat(cfg, "WakeWidth", &t->wakeWidth);
    Config_GetFloat(cfg, "WakeLength", &t->wakeLength);
    const uint8_t white[4] = {255, 255, 255, 255};
    std::memcpy(t->wakeColour, white, sizeof white);
    Config_GetColour(cfg, "WakeRGB", t->wakeColour);

    // Debris: templates shared by every kart naming the same file.
    Config_SetSubSection(cfg, "Debris");
    t->debrisCount = 0;
    for (uint32_t i = 0; i < TRUCK_DEBRIS_MAX; ++i) {
        char key[16], path[kObjectNameSize];
        std::snprintf(key, sizeof key, "Debris%u", i);
        if (!Config_GetString(cfg, key, path, sizeof path) || path[0] == 0) continue;
        Object* templ = nullptr;
        if (const ObjectDefEntry* entry = Object_FindDefinition(path))
            templ = entry->templateObject;
        else
            templ = Object_LoadDefinition(path, nullptr, kart->pool);
        if (!Debris_IsDebris(templ)) {
            // Once for the definition however many trucks name it (its own
            // key: the definition's reader tells of the file by its name).
            const std::string told = std::string("debris of ") + path;
            if (File_TellOnce(told.c_str())) std::fprintf(stderr, "%s: %s gives no debris; skipped\n", __func__, path);
            continue;
        }
        t->debris[t->debrisCount++] = templ;
    }
    Config_Close(cfg);
}

Object* Truck_ThrowDebris(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || t->debrisThrown >= t->debrisCount) return nullptr;
    Object* templ = t->debris[t->debrisThrown++];
    const GrV3d from = Add(t->position, {0.0f, 5.0f, 0.0f});
    GrV3d spin;
    Maths_RandomVector(&spin);
    spin = Scale(spin, 10.0f);
    return Debris_Spawn(templ, &from, nullptr, nullptr, &spin);
}

TruckShadowShape Truck_ShadowShape(float height, float width, float length, const GrV3d* lightDir)
{
    const float d = std::max(height - 0.5f, 0.0f);
    TruckShadowShape s{};
    s.width = width + d * 0.5f;
    s.height = length + d * 0.5f;
    s.opacity = (1.0f - std::min(d, 3.0f) / 3.0f) * 0.8f;
    const float shift = std::min(d * 0.5f, 3.0f);
    const GrV3d dir = lightDir != nullptr ? *lightDir : GrV3d{0.0f, 0.0f, 0.0f};
    s.shiftX = dir.x > 0.0f ? shift : (dir.x < 0.0f ? -shift : 0.0f);
    s.shiftZ = dir.z > 0.0f ? shift : (dir.z < 0.0f ? -shift : 0.0f);
    return s;
}

void Truck_Float(Object* kart, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || !t->floats) return;
    float h = 0.0f;
    GrV3d n{0.0f, 1.0f, 0.0f};
    Liquid_Sample(t->groundPoint.x, t->groundPoint.z, &h, &n);
    n = Unit(n, {0.0f, 1.0f, 0.0f});
    t->liquidHeight = h;
    t->liquidNormal = n;
    t->wasOnLiquid = t->onLiquid;
    t->onLiquid = t->position.y - 0.5f < h ? 1u : 0u;
    Frame* chassisFrame = t->vehicle != nullptr ? VhRaycastVehicle_GetChassisFrame(t->vehicle) : nullptr;
    if (!t->onLiquid) {
        SetFountains(kart, t, 0);
        if (t->floatPoseKept && chassisFrame != nullptr) {
            // Back onto the vehicle frame where the chassis rides.
            const GrV3d zero{0.0f, 0.0f, 0.0f}, at{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
            Frame_SetPosition(chassisFrame, &zero);
            Frame_SetOrientation(chassisFrame, &at, &up);
        }
        t->floatPoseKept = 0;
        return;
    }
    const float f = std::min(std::max(t->speed, 0.0f), 30.0f) / 30.0f;

    // 1. The pose the chassis settles to on the surface.
    GrV3d position = t->position;
    position.y = h - 0.25f - (1.0f - f) * 0.25f;
    GrV3d forward = Unit(Cross(Cross(t->up, t->forward), n), t->forward);
    GrV3d up = n;
    float a = std::clamp(1.0f - (20.0f * t->up.y - 19.0f), 0.0f, 1.0f);
    if (t->driverAnim == TruckAnim_FallSmall || t->driverAnim == TruckAnim_FallLarge) a = 0.0f;
    forward = LerpV(forward, t->forward, a);
    up = LerpV(up, t->up, a);
    forward =
        Unit(LerpV(forward, t->forward, std::min(std::max(t->speed, 0.0f), 60.0f) * 0.016666668f * 0.5f), t->forward);
    up = Unit(up, {0.0f, 1.0f, 0.0f});

    // 2. The water holds the kart back.
    if (VhBody* body = Chassis(t)) {
        if (t->throttle == 0.0f) VhBody_DampVelocity(body, 0.1f);
        if (t->speed < 10.0f && t->steer != 0.0f) {
            VhBody_DampVelocity(body, 0.25f);
            GrV3d w;
            VhBody_GetAngularVelocity(body, &w);
            w.y = Lerp(w.y, w.y - t->steer * 4.0f, std::min(dt * 10.0f, 1.0f));
            VhBody_SetAngularVelocity(body, &w);
        }
    }

    // 3. The chassis rides the surface, smoothed.
    if (!t->floatPoseKept) {
        t->floatPosition = position;
        t->floatForward = forward;
        t->floatUp = up;
        t->floatPoseKept = 1;
    }
    GrV3d offset = Sub(position, t->floatPosition);
    const float length = Maths_Vec3Length(&offset);
    if (length > 1.0f) offset = Scale(offset, 1.0f / length);
    t->floatPosition = Add(t->floatPosition, Scale(offset, std::min(dt * 1.5f * 25.0f, 1.0f)));
    t->floatPosition.y = std::max(t->floatPosition.y, h);
    t->floatForward = Unit(LerpV(t->floatForward, forward, std::min(dt * 15.0f, 1.0f)), forward);
    t->floatUp = Unit(LerpV(t->floatUp, up, std::min(dt * 10.0f, 1.0f)), up);
    if (chassisFrame != nullptr) {
        Frame_SetWorldPosition(chassisFrame, &t->floatPosition);
        Frame_SetWorldOrientation(chassisFrame, &t->floatForward, &t->floatUp);
    }

    // 4. Spray, froth, splash and the wake.
    if (t->wheelsInContact == 0) {
        SetFountains(kart, t, 0);
    } else if (t->wheelsInContact == 1) {
        SetFountains(kart, t, TruckFountain_Splash);
    } else {
        SetFountains(kart, t, TruckFountain_Spray | TruckFountain_Froth | TruckFountain_Splash);
        t->wakeTimer -= dt;
        if (t->wakeTimer <= 0.0f) {
            t->wakeTimer = 1.0f / (f * 30.0f + 1.0f);
            const GrV3d at{t->position.x, h + 0.25f, t->position.z};
            GrV3d v = Scale(t->forward, t->speed * 0.5f * f);
            v.x += Maths_RandomRange(-0.4f, 0.4f);
            v.z += Maths_RandomRange(-0.4f, 0.4f);
            const GrV2d size{t->wakeWidth + f + Maths_RandomRange(-0.1f, 0.1f),
                             t->wakeLength + f + Maths_RandomRange(-0.1f, 0.1f)};
            const float shown = std::clamp(std::max(t->speed, 0.0f) / 10.0f, 0.0f, 1.0f);
            const float opacity =
                std::clamp(shown * t->wakeColour[3] / 255.0f + Maths_RandomRange(-0.4f, 0.4f), 0.5f, 1.0f);
            Particle* p = Particle_Create(nullptr, t->wakeImage, &at, &v, size, t->wakeColour[0] / 255.0f,
                                          t->wakeColour[1] / 255.0f, t->wakeColour[2] / 255.0f, opacity,
                                          Maths_RandomRange(3.0f, 4.0f));
            Particle_SetRotationSpeed(p, Maths_RandomRange(-5.0f, 5.0f));
            const GrV3d flat{0.0f, 1.0f, 0.0f};
            Particle_SetOriented(p, 1, &flat, &t->forward);
        }
    }
}

// Dust thrown up behind each driven wheel that runs off the road (the
// ground patch's sprite, else the effects' kick-up), the more
// and the larger the faster the kart goes (and the harder it pulls away,
// brakes or slides: the wheel's dust intensity).
namespace {
void ThrowDust(TruckRecord* t)
{
    Sprite3d* dust = Ground_GetSprite(t->groundObject);
    if (dust == nullptr) dust = Effects_GetTexture(kEffectKickup);
    if (dust == nullptr || t->vehicle == nullptr) return;
    const float pace = std::clamp(std::fabs(t->speed) / 30.0f, 0.0f, 1.0f);
    const uint32_t wheels = VhRaycastVehicle_GetWheelCount(t->vehicle);
    const uint32_t first = wheels >= 4 ? 2 : 0;
    GrV3d velocity{0.0f, 0.0f, 0.0f};
    if (VhBody* body = Chassis(t)) VhBody_GetLinearVelocity(body, &velocity);
    for (uint32_t k = 0; k < 2 && first + k < wheels; ++k) {
        const uint32_t w = first + k;
        if (!VhRaycastVehicle_IsWheelInContact(t->vehicle, w)) continue;
        const float strength = std::max(pace, t->wheelEffect[k][0] * 3.0f);
        if (strength < 0.1f || Maths_RandomRange(0.0f, 1.0f) > strength) continue;
        GrV3d at;
        VhRaycastVehicle_GetWheelContactPoint(t->vehicle, w, &at);
        at.y += 0.15f;
        const GrV3d v{velocity.x * 0.2f + RandomUnit(), 1.0f + Maths_RandomRange(0.0f, 1.5f),
                      velocity.z * 0.2f + RandomUnit()};
        const float size = 0.7f + 0.9f * strength;
        Particle* p = Particle_Create(nullptr, dust, &at, &v, {size, size}, 1.0f, 1.0f, 1.0f, 0.6f + 0.3f * strength,
                                      Maths_RandomRange(0.6f, 1.1f));
        Particle_SetGrowth(p, 1.5f);
        Particle_SetRotation(p, RandomUnit() * 180.0f);
    }
}
} // namespace

void Truck_UpdateSurfaceEffects(Object* kart, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    t->shadowOpacity = 0.0f;
    // Skid marks where the wheels slide on the road (and those left
    // before, fading); dust where they run off it.
    const bool onRoad = t->groundKind == GroundKind_Road;
    VhSkid_Update(t->vehicle, dt, onRoad ? 1 : 0);
    VhSkid_Draw(t->vehicle, Effects_GetTexture(kEffectSkidMark));
    if (!t->objectFlag1 || !t->onGround) return;
    if (!onRoad && t->groundKind != GroundKind_Void) ThrowDust(t);

    // The shadow on the ground, shifted away from the light as the kart rises.
    const float height = t->position.y - t->groundPoint.y;
    const TruckShadowShape shape =
        Truck_ShadowShape(height, t->shadowWidth > 0.0f ? t->shadowWidth : 3.0f,
                          t->shadowHeight > 0.0f ? t->shadowHeight : 4.0f, &t->shadowLightDir);
    GrV3d centre = t->groundPoint, normal = t->groundNormal;
    if (shape.shiftX != 0.0f || shape.shiftZ != 0.0f) {
        const GrV3d shifted{t->groundPoint.x + shape.shiftX, t->groundPoint.y, t->groundPoint.z + shape.shiftZ};
        GrV3d hit, hitNormal;
        if (CastDown(shifted, 3.0f, 50.0f, &hit, &hitNormal, nullptr)) {
            centre = hit;
            normal = hitNormal;
        } else {
            centre = shifted;
        }
    }
    centre = Add(centre, Scale(normal, 0.05f));
    t->shadowCentre = centre;
    t->shadowSize[0] = shape.width;
    t->shadowSize[1] = shape.height;
    t->shadowOpacity = shape.opacity;
    Sprite3d* image = t->shadowImage != nullptr ? t->shadowImage : Effects_GetTexture(kEffectVehicleShadow);
    if (image != nullptr && shape.opacity > 0.0f) {
        const GrRGBA colour{255, 255, 255, static_cast<uint8_t>(shape.opacity * 255.0f)};
        PrimBatch_AddOrientedQuad(nullptr, image, &centre, &normal, &t->forward, colour, {shape.width, shape.height},
                                  0);
    }

    // A floating vehicle rides the liquid; others spray while they hold the
    // ground with two wheels.
    if (t->floats)
        Truck_Float(kart, dt);
    else
        SetFountains(kart, t,
                     t->wheelsInContact >= 2 ? TruckFountain_Spray | TruckFountain_Froth | TruckFountain_Splash : 0u);
}

void Truck_EmitExhaust(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || t->vehicle == nullptr || t->frame == nullptr) return;
    GrV3d base{0.0f, 0.0f, 0.0f};
    if (VhBody* body = Chassis(t)) VhBody_GetLinearVelocity(body, &base);
    base = Scale(base, 0.5f);
    Sprite3d* puff = Effects_GetTexture(kEffectVehicleSmoke);
    Sprite3d* cloud = Effects_GetTexture(kEffectVehicleSmoke2);
    for (uint32_t i = 0; i < VhRaycastVehicle_GetExhaustCount(t->vehicle); ++i) {
        GrV3d at;
        Frame_TransformPointToWorld(t->frame, &at, VhRaycastVehicle_GetExhaustPoint(t->vehicle, i));
        const GrV3d v{base.x + RandomUnit(), base.y + 5.0f + RandomUnit(), base.z + RandomUnit()};
        const float size = 0.3f + 0.1f * RandomUnit();
        Particle* p = Particle_Create(nullptr, puff, &at, &v, {size, size}, 1.0f, 1.0f, 1.0f, 0.7f, 2.0f);
        Particle_SetStreak(p, 1);
        Particle_SetRotation(p, RandomUnit() * 360.0f);
        if (Maths_RandomRange(0.0f, 3.0f) >= 1.0f) continue;
        Particle* big =
            Particle_Create(nullptr, cloud, &at, &v, {1.0f, 1.0f}, 1.0f, 1.0f, 1.0f, 0.9f, 5.0f + RandomUnit());
        Particle_SetRotation(big, RandomUnit() * 40.0f);
    }
}

void Truck_EngineSmoke(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    Truck_UpdateWheelEffects(kart);
    // Smoke tells of damage: a sound engine runs clean. Every frame's
    // puffs rise 5 m a second and live seconds, so an exhaust that smoked
    // at full health would stand a column over every kart, in the view of
    // the karts behind it.
    if (t->vehicle == nullptr || t->frame == nullptr || t->driverAnim == TruckAnim_Explode ||
        t->health >= kTruckSmokeHealth)
        return;
    Truck_EmitExhaust(kart);
    GrV3d base{0.0f, 0.0f, 0.0f};
    if (VhBody* body = Chassis(t)) VhBody_GetLinearVelocity(body, &base);
    base = Scale(base, 0.5f);
    struct Kind {
        float below, lifeLow, lifeHigh, shadeLow, shadeHigh, size;
        int32_t texture;
    };
    static constexpr Kind kKinds[2] = {{50.0f, 2.0f, 4.0f, 0.35f, 0.85f, 1.0f, kEffectDamageSmoke},
                                       {10.0f, 4.0f, 8.0f, 0.45f, 0.95f, 1.5f, kEffectVehicleSmoke}};
    for (uint32_t i = 0; i < VhRaycastVehicle_GetEngineCount(t->vehicle); ++i) {
        GrV3d at;
        Frame_TransformPointToWorld(t->frame, &at, VhRaycastVehicle_GetEnginePoint(t->vehicle, i));
        for (const Kind& k : kKinds) {
            if (t->health >= k.below) continue;
            const float shade = SmokeRange(k.shadeLow, k.shadeHigh);
            Particle* p = Particle_Create(nullptr, Effects_GetTexture(k.texture), &at, &base, {k.size, k.size}, shade,
                                          shade, shade, 1.0f, SmokeRange(k.lifeLow, k.lifeHigh));
            Particle_SetStreak(p, 1);
            Particle_SetRotation(p, SmokeUnit() * 80.0f);
        }
    }
}

void Truck_WheelEffectValues(const TruckWheelInput* in, float out[2])
{
    out[0] = out[1] = 0.0f;
    if (in == nullptr || !in->onGround) return;
    if ((in->accelerating && in->speed < 40.0f) || (in->reversing && in->mayReverse && in->speed < 20.0f))
        out[0] = 0.3f;
    if (in->handbrake) {
        out[0] = 0.1f;
        out[1] = 0.03f;
        return;
    }
    if (in->braking && !in->mayReverse) {
        out[0] = 0.03f;
        out[1] = 0.0f;
    }
    if (in->speed > in->topSpeed * 0.5f && std::fabs(in->steer) > 0.9f) out[0] = out[1] = 0.03f;
}

void Truck_UpdateWheelEffects(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    const bool mayReverse = t->vehicle != nullptr && VhRaycastVehicle_GetTransmissionFlag(t->vehicle) != 0;
    // The driven wheels: the rear pair of four, else the first two.
    const uint32_t wheels = t->vehicle != nullptr ? VhRaycastVehicle_GetWheelCount(t->vehicle) : 0;
    const uint32_t first = wheels >= 4 ? 2 : 0;
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t w = first + k;
        TruckWheelInput in{};
        in.onGround = w < 4 ? static_cast<int32_t>(t->wheelInContact[w]) : 0;
        in.accelerating = t->throttle < 0.0f;
        in.reversing = t->throttle > 0.0f && t->reverseEngaged;
        in.mayReverse = mayReverse;
        in.handbrake = static_cast<int32_t>(t->handbrake);
        in.braking = t->throttle > 0.0f && !t->reverseEngaged;
        in.speed = std::fabs(t->speed);
        in.topSpeed = Truck_GetTopSpeed(kart);
        in.steer = t->steer;
        Truck_WheelEffectValues(&in, t->wheelEffect[k]);
    }
}

void Truck_Penalty(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return;
    Truck_ApplyDamage(kart, nullptr, 15.0f);
    if (VhBody* body = Chassis(t)) {
        const GrV3d impulse{
            0.0f, VhBody_GetMass(body) * Maths_RandomRange(TRUCK_PENALTY_KICK_MIN, TRUCK_PENALTY_KICK_MAX), 0.0f};
        const GrV3d at{t->position.x + Maths_RandomRange(-2.0f, 2.0f), t->position.y,
                       t->position.z + Maths_RandomRange(-2.0f, 2.0f)};
        VhBody_ApplyImpulseAtPoint(body, &impulse, &at);
    }
    ++t->penalties;
    Truck_PlayDriverAnim(kart, TruckAnim_Penalty);
}

void Truck_UpdateDriverVoice(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || t->player == nullptr || t->aiControlled) return;
    const int32_t position = t->player->position;
    const int32_t last = t->voicePosition;
    t->voicePosition = position;
    if (last < 0 || position == last || t->voiceTimer > 0.0f) return;
    if (Maths_RandomRange(0.0f, 8.0f) >= 1.0f) return;
    PlayVariant(kart, position < last ? "success" : "takeover");
    t->voiceTimer = 2.0f;
}

int32_t Truck_DrawOverlays(Object* kart, int32_t human, float dt)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr) return 0;
    int32_t drawn = 0;
    if (t->wrongWayTime > 2.0f) {
        t->wrongWayBlink += dt;
        if (std::fmod(t->wrongWayBlink, 1.0f) < 0.5f) {
            Hud_DrawWrongWay(human);
            drawn |= TruckOverlay_WrongWay;
        }
    } else {
        t->wrongWayBlink = 0.0f;
    }
    if (t->resetFade == 0.0f || t->player == nullptr) return drawn;
    Sprite* fade = Sprite_Create();
    if (fade == nullptr) return drawn;
    Sprite_SetColour(fade, 255.0f, 255.0f, 255.0f, t->resetFade * 255.0f);
    const float* v = t->player->viewport;
    const SpriteRect rect{v[0] * 640.0f, v[1] * 480.0f, v[2] * 640.0f, v[3] * 480.0f};
    DrawLog_Sprite(fade, &rect);
    Sprite_Destroy(&fade);
    return drawn | TruckOverlay_Fade;
}

void Truck_CheckOutOfWorld(Object* kart)
{
    TruckRecord* t = Rec(kart);
    if (t == nullptr || t->position.y <= TRUCK_OUT_OF_WORLD_HEIGHT) return;
    GrV3d hit, normal;
    const GrV3d top{t->position.x, 150.0f, t->position.z};
    if (CastDown(top, 0.0f, 300.0f, &hit, &normal, nullptr)) {
        SetPose(t, {hit.x, hit.y + 5.0f, hit.z}, t->forward, {0.0f, 1.0f, 0.0f});
        Frame_UpdateWorldMatrix(t->frame);
    }
}

// ---- Finishing order -----------------------------------------------------------------

void FinishOrder_Clear()
{
    std::fill(std::begin(g_finish.order), std::end(g_finish.order), -1);
    std::fill(std::begin(g_finish.words), std::end(g_finish.words), 0);
    g_finish.count = 0;
}

void FinishOrder_SavePrevious() { std::copy(std::begin(g_finish.order), std::end(g_finish.order), g_finish.previous); }

int32_t FinishOrder_Get(int32_t i) { return i >= 0 && i < PLAYER_MAX ? g_finish.order[i] : -1; }

void FinishOrder_Set(int32_t i, int32_t player)
{
    if (i >= 0 && i < PLAYER_MAX) g_finish.order[i] = player;
}

int32_t FinishOrder_Find(int32_t player)
{
    for (int32_t i = 0; i < PLAYER_MAX; ++i)
        if (g_finish.order[i] == player && player >= 0) return i;
    return 1000000;
}

int32_t FinishOrder_FindPrevious(int32_t player)
{
    for (int32_t i = 0; i < PLAYER_MAX; ++i)
        if (g_finish.previous[i] == player && player >= 0) return i;
    return 1000000;
}

int32_t FinishOrder_GetCount() { return g_finish.count; }

// ---- Getters -------------------------------------------------------------------------

int32_t Truck_IsComputer(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr && t->aiControlled ? 1 : 0;
}
int32_t Truck_IsFinished(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr && t->kind == TruckKind_Finished ? 1 : 0;
}
float Truck_GetSpeed(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr ? t->speed : 0.0f;
}
int32_t Truck_GetLapShown(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr ? t->lapShown : 0;
}
int32_t Truck_GetLapsDone(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr ? t->lapsDone : 0;
}
float Truck_GetBestLapTime(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr ? t->bestLapTime : 0.0f;
}
float Truck_GetLastLapTime(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr ? t->lastLapTime : 0.0f;
}
float Truck_GetCurrentLapTime(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr ? t->currentLapTime : 0.0f;
}
float Truck_GetRaceTime(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    if (t == nullptr) return 0.0f;
    return Game_GetOffroadPenalty() ? t->raceTime + t->offroadTime : t->raceTime;
}
float Truck_GetWrongWayTime(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr ? t->wrongWayTime : 0.0f;
}
AiRoutePoint* Truck_GetNearestRoutePoint(const Object* kart)
{
    const TruckRecord* t = Truck_Get(kart);
    return t != nullptr ? t->nearestRoutePoint : nullptr;
}

// ---- Taxi passengers and dirt --------------------------------------------------------

static_assert(sizeof(TruckRecord::passengers) / sizeof(Object*) == TRUCK_SEATS);

int32_t Truck_SeatPassenger(TruckRecord* record, Object* kart, Object* passenger)
{
    if (record == nullptr || kart == nullptr || passenger == nullptr || passenger->frame == nullptr) return -1;
    // A passenger sits in one seat of one cab at a time.
    const TaxiObject* o = Taxi_Get(passenger);
    if (o != nullptr && o->player >= 0) return -1;
    for (const Object* p : record->passengers)
        if (p == passenger) return -1;
    int32_t seat = 0;
    while (seat < TRUCK_SEATS && record->passengers[seat] != nullptr) ++seat;
    if (seat == TRUCK_SEATS) return -1;
    record->passengers[seat] = passenger;
    Taxi_PlayPassengerAnim(passenger, "seated");
    Frame_SetParent(passenger->frame, kart->frame);
    if (record->vehicle != nullptr &&
        static_cast<uint32_t>(seat) < VhRaycastVehicle_GetPassengerCount(record->vehicle)) {
        GrV3d position{}, forward{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
        VhRaycastVehicle_GetPassengerPoint(record->vehicle, static_cast<uint32_t>(seat), &position, &forward, &up);
        Frame_SetOrientation(passenger->frame, &forward, &up);
        Frame_SetPosition(passenger->frame, &position);
    } else {
        const GrV3d origin{}, forward{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
        Frame_SetOrientation(passenger->frame, &forward, &up);
        Frame_SetPosition(passenger->frame, &origin);
    }
    if (TaxiObject* seated = Taxi_Get(passenger))
        seated->player = record->player != nullptr ? record->player->index : 0;
    return seat;
}

Object* Truck_UnseatPassenger(TruckRecord* record)
{
    if (record == nullptr) return nullptr;
    int32_t seat = TRUCK_SEATS - 1;
    while (seat >= 0 && record->passengers[seat] == nullptr) --seat;
    if (seat < 0) return nullptr;
    Object* passenger = record->passengers[seat];
    record->passengers[seat] = nullptr;
    if (passenger->frame != nullptr) {
        // Out of the cab where it sits now.
        GrV3d position, forward, up;
        Frame_GetWorldPosition(passenger->frame, &position);
        Frame_GetWorldAxes(passenger->frame, &forward, &up);
        Frame_SetParent(passenger->frame, Object_GetRootFrame());
        Frame_SetWorldOrientation(passenger->frame, &forward, &up);
        Frame_SetWorldPosition(passenger->frame, &position);
        Frame_SetFlags(passenger->frame, kFrameFlagSubtreeHidden, 0);
    }
    if (TaxiObject* o = Taxi_Get(passenger)) o->player = -1;
    return passenger;
}

int32_t Truck_PassengerCount(const TruckRecord* record)
{
    if (record == nullptr) return 0;
    int32_t n = 0;
    for (const Object* p : record->passengers) n += p != nullptr ? 1 : 0;
    return n;
}

int32_t Truck_AddPassengerMessageCallback(void* sender, void* message, uintptr_t)
{
    const auto* m = static_cast<const TruckPassengerMessage*>(message);
    if (sender == nullptr || m == nullptr || (m->flags & TRUCK_MESSAGE_SEAT) == 0 || m->value != 1) return 0;
    // The index comes from level data: only the race's own players.
    if (m->player < 0 || m->player >= Player_GetCount()) return 0;
    const Player* p = Player_Get(m->player);
    Object* kart = p != nullptr ? p->kart : nullptr;
    return Truck_SeatPassenger(Truck_Get(kart), kart, static_cast<Object*>(sender)) >= 0 ? 1 : 0;
}

void Truck_UpdateDirt(Object* kart, float dt)
{
    TruckRecord* t = Truck_Get(kart);
    if (t == nullptr || !Game_GetUseDirt()) return;
    t->dirtTimer += dt;
    if (t->dirtTimer <= Game_GetDirtThreshold()) return;
    t->dirtTimer = 0.0f;
    const uint32_t before = t->dirtLevel;
    t->dirtLevel = std::min(t->dirtLevel + 1, TRUCK_MAX_DIRT);
    if (t->vehicle != nullptr) VhRaycastVehicle_SetDamageState(t->vehicle, t->dirtLevel);
    if (t->dirtLevel != before && t->player != nullptr && !t->player->computer) {
        char label[GAME_VEHICLE_NAME_SIZE];
        GameLog_Print("dirt %u kart=%s", static_cast<unsigned>(t->dirtLevel),
                      Player_GetKartLabel(kart, label, sizeof label));
    }
}

void Truck_CleanCab(Object* kart, int32_t levels)
{
    TruckRecord* t = Truck_Get(kart);
    if (t == nullptr || levels < 0) return;
    t->dirtTimer = 0.0f;
    const uint32_t before = t->dirtLevel;
    t->dirtLevel = static_cast<uint32_t>(levels) >= t->dirtLevel ? 0 : t->dirtLevel - static_cast<uint32_t>(levels);
    if (t->vehicle != nullptr) VhRaycastVehicle_SetDamageState(t->vehicle, t->dirtLevel);
    // A wash stands under the cab for many frames: the one that cleans it
    // is reported.
    if (t->dirtLevel != before) {
        char label[GAME_VEHICLE_NAME_SIZE];
        GameLog_Print("washed kart=%s dirt=%u", Player_GetKartLabel(kart, label, sizeof label),
                      static_cast<unsigned>(t->dirtLevel));
    }
}
