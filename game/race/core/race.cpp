#include "game/race/core/race.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/gamelog.h"
#include "engine/shell/input.h"
#include "engine/core/maths.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/shell/sound.h"
#include "engine/shell/soundlist.h"
#include "engine/shell/state.h"
#include "engine/core/string.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/linebuffer.h"
#include "engine/graphics/liquid.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/particle.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vifrontend.h"
#include "engine/objects/animpath.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/objects/objectdef.h"
#include "engine/objects/projectile.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhmemory.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhworld.h"
#include "game/frontend/frontend.h"
#include "game/frontend/loading.h"
#include "game/frontend/memcard.h"
#include "game/frontend/padtest.h"
#include "game/common/setups.h"
#include "game/race/core/chasecam.h"
#include "game/race/world/debris.h"
#include "game/race/weapons/effects.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/world/genericobject.h"
#include "game/race/world/jointobject.h"
#include "game/race/modes/ghost.h"
#include "game/race/world/ground.h"
#include "game/race/hud/hud.h"
#include "game/common/jukebox.h"
#include "game/race/drivers/ai.h"
#include "game/race/weapons/animweapon.h"
#include "game/race/hud/menu.h"
#include "game/race/hud/pausemenu.h"
#include "game/race/karts/truck.h"
#include "game/race/core/player.h"
#include "game/race/world/shootobject.h"
#include "game/race/weapons/weapon.h"
#include "game/race/modes/taxi.h"
#include "game/race/hud/weather.h"
#include "game/race/world/animpathpickup.h"
#include "game/race/world/hitmodeobject.h"
#include "game/race/world/pickupobject.h"
#include "game/race/world/speedup.h"
#include "game/race/world/trigger.h"
#include "game/race/world/triggerableanim.h"

namespace {

constexpr float kDefaultTrackTime = 1e8f;
constexpr float kDefaultFogStart = 5.0f;
// The world's own pull, and the strongest a level may ask for either way: a
// pull many times the earth's would pin karts to the road or throw them off
// it at the first bump.
constexpr float kDefaultGravity = -9.81f;
constexpr float kGravityLimit = 100.0f;
constexpr float kDefaultNear = 0.4f;
constexpr float kDefaultFar = 700.0f;
constexpr float kCountdownEnd = 4.0f;
constexpr float kHoldUntil = 0.5f;
constexpr float kParkAfter = 1.5f;
constexpr float kNoBestLap = 1e6f;
constexpr int32_t kPlacePoints[8] = {10, 8, 6, 5, 4, 3, 2, 1};
constexpr int32_t kBestLapPoints = 2;
constexpr int32_t kEscapeKey = 1;
constexpr int32_t kDemoBackground = 11;
constexpr int32_t kLockedVehicleBackground = 9;
constexpr int32_t kWeatherKinds = 7;
constexpr const char* kHudPages = "Configs\\Interface\\Hud.cfg";

const char* const kMissionNames[RACE_MISSION_NAMES] = {"MISSION", "DROPOFF",     "DROPOFF_FINAL",
                                                       "VISIT",   "VISIT_FINAL", "RESPAWN"};

// Race lifetime: Race_Init to Race_Shutdown.
RaceData* g_race = nullptr;
// The grid places of the level being loaded (the highest "__TruckPosition"
// number): level lifetime, counted again by each Race_LoadLevel.
int32_t g_gridPlaces = 0;
// Those places as the layout gives them ("__TruckPosition<n>" is place
// n - 1): level lifetime, like the count.
struct GridPlace {
    GrV3d position, forward, up;
    bool given;
};
GridPlace g_grid[PLAYER_MAX];
// 1 when the level file names its layout ("MapFilename"). A level file with
// no layout runs as an empty level; one whose layout gives no grid, no route
// or no ground under its grid is refused.
int32_t g_levelHasLayout = 0;
// Why the level file of the level being loaded cannot be raced ("is
// missing", "is damaged (...)"); empty when it read whole.
char g_levelRefusal[160] = "";
// Set once the save-game screens were asked for (RacePhase_SaveGame).
int32_t g_saveAsked = 0;
// The game's physics world: the race runs in it and leaves it standing.
VhWorld* World() { return Game_GetPhysicsWorld(); }

uint32_t Hash(const char* name) { return String_Hash(name, 1, 1); }

bool IsNone(const char* level) { return level == nullptr || level[0] == 0 || std::strcmp(level, "NONE") == 0; }

// A number from the level file when it is there and finite.
bool ReadFloat(ConfigNode* cfg, const char* key, float* out)
{
    float v = 0.0f;
    if (cfg == nullptr || !Config_GetFloat(cfg, key, &v) || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// A clip distance counts only when positive: a zero, negative or broken one
// would leave the viewports without a view volume.
bool ReadClip(ConfigNode* cfg, const char* key, float* out)
{
    float v = 0.0f;
    if (!ReadFloat(cfg, key, &v) || v <= 0.0f) return false;
    *out = v;
    return true;
}

uint8_t Channel(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// The display's "General" pages for the current mode (the entry of the
// "General" list named after the mode), with the pages of the level file of
// `levelSlot` added and the mode's page shown. The page-list slot + 1, or 0
// when the list names no page for the mode.
int32_t LoadGeneralPage(int32_t levelSlot)
{
    const char* mode = GameMode_GetName(GameMode_GetCurrent());
    if (mode == nullptr) return 0;
    const int32_t slot = Hud_LoadPages(kHudPages, 0, "General", mode);
    const ViInterface* pages = Hud_GetPages(slot);
    if (pages == nullptr) return 0;
    if (pages->startPage == nullptr) {
        Hud_FreePages(slot);
        return 0;
    }
    Hud_LoadPage(slot, FrontEnd_GetLevelFile(levelSlot));
    Hud_SetPage(slot, mode);
    return slot + 1;
}

void FreeGeneralPage()
{
    if (g_race->generalPage > 0) Hud_FreePages(g_race->generalPage - 1);
    g_race->generalPage = 0;
}

// Each frame: the mode's page while racing, its "%s_Results" page while the
// race results are up; the pages run with the frame's own time.
void UpdateGeneralPage(float rawDt)
{
    if (g_race->generalPage <= 0) return;
    const int32_t slot = g_race->generalPage - 1;
    if (const char* mode = GameMode_GetName(GameMode_GetCurrent())) {
        char name[96];
        if (g_race->phase == RacePhase_Racing) Hud_SetPage(slot, mode);
        if (g_race->phase == RacePhase_Results) {
            std::snprintf(name, sizeof name, "%s_Results", mode);
            Hud_SetPage(slot, name);
        }
    }
    Hud_UpdatePages(slot, rawDt);
}

void SetCollisionGroups()
{
    VhWorld* world = World();
    if (world == nullptr) return;
    ObjectCollision_RegisterListeners();
    static constexpr int32_t kSet[][2] = {{1, 2}, {1, 4}, {1, 5}, {2, 4}, {2, 2}, {2, 5}, {2, 6}, {4, 4}, {4, 5}};
    static constexpr int32_t kClear[][2] = {{7, 1}, {7, 2}, {7, 4}, {7, 5}, {7, 3}, {7, 7}, {7, 6}};
    for (const auto& p : kSet) VhWorld_SetGroupPairBit(world, p[0], p[1]);
    for (const auto& p : kClear) VhWorld_ClearGroupPairBit(world, p[0], p[1]);
}

void ForEachKart(void (*fn)(TruckRecord* kart))
{
    for (int32_t i = 0; i < Player_GetCount(); ++i) fn(Truck_Get(Player_Get(i)->kart));
}

void Park(TruckRecord* k, uint32_t state)
{
    k->parked = state == 1;
    if (k->vehicle != nullptr) VhRaycastVehicle_SetEnabled(World(), k->vehicle, state);
}

// The mission settings file: one sub-section per mission under
// "MissionSettings".
void LoadMissionSettings(const char* name)
{
    ConfigNode* cfg = Config_Load(name);
    if (cfg == nullptr) return;
    for (ConfigNode* n = cfg; n != nullptr; n = n->next) {
        if (n->depth != 1) continue;
        auto* grown = static_cast<RaceMissionSetting*>(Mem_ReallocAligned(
            g_race->settings, 16, sizeof(RaceMissionSetting) * static_cast<size_t>(g_race->settingCount + 1)));
        if (grown == nullptr) break;
        g_race->settings = grown;
        RaceMissionSetting& s = g_race->settings[g_race->settingCount++];
        s = RaceMissionSetting{n->hash, 0.0f, 0.0f, 0.0f, 0.0f};
        Config_SetSection(cfg, "MissionSettings");
        Config_SetSubSection(cfg, n->key);
        ReadFloat(cfg, "timeAllowed", &s.timeAllowed);
        ReadFloat(cfg, "fare", &s.fare);
        ReadFloat(cfg, "TimeRemainingTip", &s.timeRemainingTip);
        ReadFloat(cfg, "AngerPerHit", &s.angerPerHit);
    }
    Config_Close(cfg);
}

void FreeMissionLists()
{
    Mem_Free(g_race->objectives);
    Mem_Free(g_race->respawns);
    Mem_Free(g_race->settings);
    g_race->objectives = g_race->respawns = nullptr;
    g_race->settings = nullptr;
    g_race->objectiveCount = g_race->respawnCount = g_race->settingCount = 0;
}

void ApplyFog()
{
    if (g_race->fogColour == 0) return;
    const uint32_t c = g_race->fogColour;
    const uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (SubCamera* sub = Player_Get(i)->subCamera) Camera_SetFog(sub, 1, rgb, g_race->fogStart, 1.0f);
}

// ---- Announcer -------------------------------------------------------------------

struct AnnouncerLine {
    const char* name;
    const char* file;
    uint32_t option;
};

// Several files under one name: one of them is picked when the name plays.
constexpr AnnouncerLine kAnnouncerLines[] = {
    {"startEngines", "SoundFX\\InGameSpeech\\Announcer_Start_Engines.wav", 0},
    {"321Go", "SoundFX\\InGameSpeech\\Announcer_321Go.wav", 1024},
    {"Lap_2nd", "SoundFX\\InGameSpeech\\Announcer_Lap_2nd.wav", 0},
    {"Lap_3rd", "SoundFX\\InGameSpeech\\Announcer_Lap_3rd.wav", 0},
    {"Lap_4th", "SoundFX\\InGameSpeech\\Announcer_Lap_4th.wav", 0},
    {"Lap_Final", "SoundFX\\InGameSpeech\\Announcer_Lap_Final.wav", 0},
    {"Place_1st", "SoundFX\\InGameSpeech\\Announcer_Place_1st_1.wav", 0},
    {"Place_1st", "SoundFX\\InGameSpeech\\Announcer_Place_1st_2.wav", 0},
    {"Place_1st", "SoundFX\\InGameSpeech\\Announcer_Place_1st_3.wav", 0},
    {"Place_2nd", "SoundFX\\InGameSpeech\\Announcer_Place_2nd_1.wav", 0},
    {"Place_2nd", "SoundFX\\InGameSpeech\\Announcer_Place_2nd_2.wav", 0},
    {"Place_2nd", "SoundFX\\InGameSpeech\\Announcer_Place_2nd_2.wav", 0},
    {"Place_3rd", "SoundFX\\InGameSpeech\\Announcer_Place_3rd_1.wav", 0},
    {"Place_3rd", "SoundFX\\InGameSpeech\\Announcer_Place_3rd_2.wav", 0},
    {"Place_3rd", "SoundFX\\InGameSpeech\\Announcer_Place_3rd_3.wav", 0},
    {"Place_4th", "SoundFX\\InGameSpeech\\Announcer_Place_4th_1.wav", 0},
    {"Place_4th", "SoundFX\\InGameSpeech\\Announcer_Place_4th_2.wav", 0},
    {"Place_4th", "SoundFX\\InGameSpeech\\Announcer_Place_4th_3.wav", 0},
    {"Explosion", "SoundFX\\InGameSpeech\\Announcer_Explosion_1.wav", 0},
    {"Explosion", "SoundFX\\InGameSpeech\\Announcer_Explosion_2.wav", 0},
    {"crowd_Cheer", "SoundFx\\Crowd_Cheer_1.wav", 0},
    {"crowd_Cheer", "SoundFx\\Crowd_Cheer_2.wav", 0},
    {"crowd_Cheer", "SoundFx\\Crowd_Cheer_3.wav", 0},
};

// ---- Object types -------------------------------------------------------------------

int32_t MissionObjectiveCallback(void* object, void*, uintptr_t)
{
    return TruckMain_MissionObjectiveActivated(static_cast<Object*>(object));
}

struct NamedCallback {
    const char* name;
    ObjectCallback function;
};

// Callbacks registered by name beside the object types' own registrations.
constexpr NamedCallback kObjectCallbacks[] = {
    {"TruckMain_MissionObjectiveActivated", MissionObjectiveCallback},
};

// The game's spare frames hang in the object world during a race; they are
// the game's, so they leave it before the object world goes.
void AttachSpareFrames(Frame* parent)
{
    for (int32_t i = 0; i < GAME_SPARE_FRAMES; ++i)
        if (auto* frame = static_cast<Frame*>(Game_GetFrame(i))) Frame_SetParent(frame, parent);
}

bool IsTimedModePickup(const char* name)
{
    const int32_t mode = GameMode_GetCurrent();
    if (mode != GameMode_TimeTrial && mode != GameMode_Qualify) return false;
    static const char* const kPickups[] = {"pickup", "pickup_special", "star", "dollar2", "star_silver"};
    const uint32_t h = Hash(name);
    for (const char* p : kPickups)
        if (Hash(p) == h) return true;
    return false;
}

// The object library offers every named frame of the level layout here
// first, with its type name (the name up to its last '_'); the spawn names
// are read whole from the frame.
int32_t LevelObjectHook(Frame* frame, const char* type)
{
    if (IsTimedModePickup(type)) return 1;
    char name[kObjectNameSize];
    if (!Frame_GetName(frame, name, sizeof name)) return 0;
    return Race_SpawnPointCallback(frame, name);
}

struct MissionWalk {
    uint32_t mission, respawn;
};

int32_t CollectMissionObject(void* entry, void* data)
{
    auto* object = static_cast<Object*>(entry);
    const auto* walk = static_cast<MissionWalk*>(data);
    Object*** list = nullptr;
    int32_t* count = nullptr;
    if (object->nameHash == walk->mission) {
        list = &g_race->objectives;
        count = &g_race->objectiveCount;
    } else if (object->nameHash == walk->respawn) {
        list = &g_race->respawns;
        count = &g_race->respawnCount;
    } else {
        return 0;
    }
    auto* grown =
        static_cast<Object**>(Mem_ReallocAligned(*list, 16, sizeof(Object*) * static_cast<size_t>(*count + 1)));
    if (grown == nullptr) return 0;
    *list = grown;
    grown[(*count)++] = object;
    return 0;
}

// The level's sky model under the level root frame, drawn with render
// option 64.
void LoadSkyDome(const char* name)
{
    Mesh* model = Mesh_LoadModel(name, 0);
    if (model == nullptr) return;
    Mesh* sky = Mesh_CreateInstance(model);
    Frame* frame = sky != nullptr ? Frame_Create(g_race->levelRoot) : nullptr;
    if (frame == nullptr) {
        Mesh_Destroy(&sky);
        Mesh_Destroy(&model);
        return;
    }
    Mesh_SetFlags(sky, kMeshFog, 1);
    Frame_SetObject(frame, sky);
    g_race->skyModel = model;
    g_race->skyDome = sky;
    g_race->skyFrame = frame;
}

// The sky dome and the level root frame.
void DestroyLevelRoot()
{
    if (g_race->skyFrame != nullptr) Frame_SetObject(g_race->skyFrame, nullptr);
    g_race->skyFrame = nullptr;
    Mesh_Destroy(&g_race->skyDome);
    Mesh_Destroy(&g_race->skyModel);
    Frame_Destroy(&g_race->levelRoot);
}

// The level's objects, definitions and templates go; the pools stay.
void ClearLevelObjects()
{
    Object_DestroyAll(g_race->levelObjects);
    Object_DestroyAll(g_race->secondObjects);
    Object_ShutdownDefCache();
    Object_InitDefCache();
}

// After the four type resets, the restart puts the speed-up pads, triggers,
// triggered animations and hit-mode objects back (each ignores other types).
int32_t ResetLevelObject(void* entry, void*)
{
    auto* object = static_cast<Object*>(entry);
    SpeedUp_Reset(object);
    Trigger_Reset(object);
    TriggerableAnim_Reset(object);
    PhysicsUtils_HitModeObject_Reset(object);
    return 0;
}

// Path-animated objects steer clear of the karts and are clipped by them.
void SetAnimPathTargets()
{
    for (uint32_t i = 0; i < kAnimPathTargets; ++i) {
        const Player* p = static_cast<int32_t>(i) < Player_GetCount() ? Player_Get(static_cast<int32_t>(i)) : nullptr;
        AnimPath_SetTarget(i, p != nullptr ? p->kart : nullptr);
    }
}

void FreeMissionMenu()
{
    auto* set = g_race->missionMenu;
    Menu_DestroyMenuSet(&set);
    g_race->missionMenu = nullptr;
}

// The level's "Weather": up to seven kind names separated by commas; each
// player with weather allows only the named kinds that exist (none named:
// every kind stays off, so the weather stays clear).
void ApplyWeather(ConfigNode* cfg)
{
    char list[256] = "";
    if (cfg != nullptr) Config_GetString(cfg, "Weather", list, sizeof list);
    char* words[kWeatherKinds];
    const int32_t count = list[0] != 0 ? String_Tokenize(list, words, kWeatherKinds, ",", 1) : 0;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        auto* weather = Player_GetWeather(Player_Get(i));
        if (weather == nullptr) continue;
        for (int32_t kind = 0; kind < kWeatherKinds; ++kind) Weather_EnableType(weather, kind, 0);
        for (int32_t w = 0; w < count; ++w) {
            const int32_t kind = Weather_FindType(weather, words[w]);
            if (kind >= 0) Weather_EnableType(weather, kind, 1);
        }
    }
}

// ---- Effects, ghost, projectiles and weapons ------------------------------------

constexpr const char* kProjectileDefs = "configs\\projectiles\\projectileDefs.cfg";

// Process lifetime: what the karts' weapon slots fire; none reads the
// kart's current weapon slot.
RaceShotReader g_shotReader = nullptr;

int32_t KartShot(Object* kart, WeaponShot* shot)
{
    return g_shotReader != nullptr ? g_shotReader(kart, shot) : Weapon_GetKartShot(kart, shot);
}
int32_t IsKart(const Object* object) { return Truck_Get(object) != nullptr ? 1 : 0; }
int32_t CanBeDamaged(const Object* kart) { return Weapon_KartCanBeDamaged(kart); }
// A kart the machine gun takes below zero explodes as one hit by anything
// else does.
void DamageKart(Object* kart, float damage, const GrV3d* point)
{
    Truck_ApplyDamage(kart, point, damage);
    Truck_CheckExplosion(kart);
}
void Explode(const GrV3d* position, const GrV3d* up, const GrV3d* forward)
{
    Effects_StartExplosion(position, up, forward);
}
ObjectList* WeaponPool() { return Race_GetSecondObjects(); }

constexpr WeaponServices kWeaponServices = {
    KartShot,          IsKart,  CanBeDamaged,        DamageKart,
    Effects_HitSparks, Explode, Effects_FindTexture, Effects_GetLineBuffer,
    WeaponPool,
};
// A kart's particle fountains are trigger instances of its chassis
// animation on the scene items named after the fountain ("***Spray"). The
// scene names their frames "___Spray_00", "___Spray_01" ... (every
// character but letters and digits made '_'), and an instance knows its
// frame by that name less its last character: "___Spray_0" switches the
// first ten items of the fountain.
void SetKartFountain(Object* kart, const char* name, int32_t on)
{
    const TruckRecord* t = Truck_Get(kart);
    AnimController* anim = t != nullptr ? VhRaycastVehicle_GetChassisAnim(t->vehicle) : nullptr;
    if (anim == nullptr || name == nullptr) return;
    char family[64];
    std::snprintf(family, sizeof family, "%.*s_0", static_cast<int>(sizeof family - 3), name);
    for (char* c = family; *c != 0; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) *c = '_';
    AnimTrigger_SetActive(anim->triggerSet, family, on);
}
// Time off the road, with "OffroadPenalty" on: the person's display shows
// the penalty so far as its bonus message (the one number it flashes), for
// as long as the kart stays off the road and a moment after.
void ReportOffroad(int32_t player, float seconds)
{
    int32_t human = 0;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        const Player* p = Player_Get(i);
        if (p == nullptr || p->computer) continue; // the display counts the people
        if (p->index == player) {
            Hud_ShowBonusMessage(human, seconds);
            return;
        }
        ++human;
    }
}
constexpr TruckHooks kTruckHooks = {Effects_SparkBurst, Effects_StartExplosion, ReportOffroad, SetKartFountain};

// The ghost's view of player 0's kart.
float KartLapClock(void* kart) { return Truck_Get(static_cast<Object*>(kart))->currentLapTime; }
float KartBoost(void* kart) { return Truck_Get(static_cast<Object*>(kart))->boostLength; }
void GhostBestLap(float seconds) { Hud_ShowBonusMessage(0, seconds); }
void GhostPausePage(int32_t page) { PauseMenu_SetPage(page); }

// Time trial only: the ghost follows player 0's kart.
void CreateGhost()
{
    Player* p = Player_Get(0);
    const TruckRecord* k = p != nullptr ? Truck_Get(p->kart) : nullptr;
    if (GameMode_GetCurrent() != GameMode_TimeTrial || k == nullptr) return;
    GhostKart kart{};
    kart.kart = p->kart;
    kart.body = k->frame;
    if (const VhRaycastVehicle* v = k->vehicle) {
        if (v->chassisFrame != nullptr) kart.body = v->chassisFrame;
        kart.bodyModel = v->chassisModel;
        kart.bodyAnim = v->chassisAnim;
        kart.wheelCount = static_cast<int32_t>(std::min<uint32_t>(VhRaycastVehicle_GetWheelCount(v), kGhostWheels));
        for (int32_t w = 0; w < kart.wheelCount; ++w) {
            kart.wheels[w] = VhRaycastVehicle_GetWheelFrame(v, static_cast<uint32_t>(w));
            kart.wheelModels[w] = VhRaycastVehicle_GetWheelVisual(v, static_cast<uint32_t>(w));
        }
    }
    kart.lapClock = KartLapClock;
    kart.boostLength = KartBoost;
    kart.bestLap = GhostBestLap;
    kart.selectPausePage = GhostPausePage;
    g_race->ghost = Ghost_Create(&kart, g_race->effectObjects);
}

// Race start, after the players and the level: the effects (explosions and
// the ghost in a pool of their own, which neither a restart nor a level
// change empties), the weapon data, and the services and hooks through
// which karts and weapons reach them.
void StartEffects()
{
    g_race->effectObjects = Object_CreateWorldSlot();
    Effects_Load(g_race->effectObjects);
    Weapon_LoadData();
    Effects_SetSoundGroup(Weapon_GetData()->soundGroup);
    Weapon_SetServices(&kWeaponServices);
    Truck_SetHooks(&kTruckHooks);
    Player_SetLightTextures(Effects_GetTexture(kEffectHeadLight), Effects_GetTexture(kEffectTailLight));
    CreateGhost();
}

void StopEffects()
{
    Truck_SetHooks(nullptr);
    Weapon_SetServices(nullptr);
    Player_SetLightTextures(nullptr, nullptr);
    Ghost_Destroy(g_race->ghost);
    g_race->ghost = nullptr;
    Effects_Free();
    Weapon_FreeData();
    Object_DestroyWorldSlot(g_race->effectObjects);
    g_race->effectObjects = nullptr;
}

// The restart's per-type resets of the level's objects, tried in this order
// (animated weapons, generic objects, pickups, shootable targets, joined
// props).
constexpr RaceObjectReset kObjectResets[5] = {
    {AnimWeapon_IsWeaponObject, AnimWeapon_Reset},  {GenericObject_IsGenericObject, GenericObject_Reset},
    {PickupObject_IsPickup, PickupObject_Reset},    {ShootObject_IsShootObject, ShootObject_Reset},
    {JointObject_IsJointObject, JointObject_Reset},
};

// Particles and liquid waves advance (and the particles are drawn) in the
// countdown, the start sequence and the running race.
void AdvanceParticles(float dt)
{
    Particle_UpdateAll(dt);
    Liquid_AdvanceTime(dt);
}

// ---- The game's account ----------------------------------------------------

// "Cup" from "GameMode_Cup": the mode table's name without its prefix.
const char* ModeName(int32_t mode)
{
    const char* name = GameMode_GetName(mode);
    if (name == nullptr) return "none";
    constexpr char kPrefix[] = "GameMode_";
    return std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 ? name + sizeof kPrefix - 1 : name;
}

// A level of the sequence starts: its mode, level file, engine class and
// how many people and karts race it, then each kart on the grid.
void ReportStart(int32_t slot)
{
    static const char* const kClasses[] = {"50cc", "100cc", "150cc"};
    const int32_t engineClass = Game_GetEngineClass();
    char other[16];
    std::snprintf(other, sizeof other, "class%d", static_cast<int>(engineClass));
    const char* level = FrontEnd_GetLevelFile(slot);
    GameLog_Print("start mode=%s level=%s class=%s players=%d karts=%d", ModeName(GameMode_GetCurrent()),
                  level != nullptr && level[0] != '\0' ? level : "none",
                  engineClass >= 0 && engineClass < 3 ? kClasses[engineClass] : other,
                  static_cast<int>(g_race->humanCount), static_cast<int>(Player_GetCount()));
    char label[GAME_VEHICLE_NAME_SIZE];
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        GameLog_Print("racer kart=%s driver=%s", Game_GetKartLabel(i, label, sizeof label),
                      Player_Get(i)->computer ? "computer" : "person");
}

// The results just recorded: every kart in finishing order, then a cup's
// standings after the race.
void ReportResults(const GameModeRace& race)
{
    char line[256], label[GAME_VEHICLE_NAME_SIZE];
    for (int32_t place = 0; place < race.count; ++place) {
        const int32_t i = race.order[place];
        const Player* p = i >= 0 ? Player_Get(i) : nullptr;
        if (p == nullptr) continue;
        HudKart k;
        Hud_ReadKart(p, &k);
        Game_GetKartLabel(i, label, sizeof label);
        GameLog_Print("%s", Race_FormatFinishLine(line, sizeof line, place + 1, label, k));
    }
    if (race.mode != GameMode_Cup) return;
    for (int32_t place = 0; place < race.count; ++place) {
        const int32_t i = FrontEnd_GetStandingsPlayer(place);
        GameLog_Print("standing place=%d kart=%s points=%d", static_cast<int>(place + 1),
                      Game_GetKartLabel(i, label, sizeof label), static_cast<int>(FrontEnd_GetPlayerPoints(i)));
    }
}

// ---- State steps ------------------------------------------------------------

void UpdatePreRace()
{
    Game_SetFrameTime(0.0f);
    // Held from the first frame: a kart let loose here would lay a mine
    // under the kart behind it before the countdown's hold began.
    ForEachKart([](TruckRecord* k) { k->raceHold = 1; });
    if (FrontEnd_GetBackgroundIndex() == 0 || FrontEnd_IsSelectPressedOnAnyPad()) g_race->state = RaceState_Countdown;
}

void UpdateCountdown()
{
    const float dt = Game_GetFrameTime();
    AdvanceParticles(dt);
    if (g_race->countdown == 0.0f) Race_PlayAnnouncer("startEngines");
    g_race->countdown += dt;
    if (g_race->countdown > kCountdownEnd) {
        Race_PlayAnnouncer("321Go");
        g_race->state = RaceState_Start;
    }
    if (g_race->countdown < kHoldUntil)
        ForEachKart([](TruckRecord* k) { k->raceHold = 1; });
    else if (g_race->countdown > kParkAfter)
        ForEachKart([](TruckRecord* k) { Park(k, 1); });
    // The views stand behind the karts as they settle onto their grid
    // places: the count is read over a still picture.
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (ChaseCam* camera = Player_Get(i)->camera) camera->snap = 1;
}

// Each person's start animation plays under their chase camera; the first
// to end starts the race (with nobody at the machine, or no animation, the
// first frame does). The animations that are still playing leave the views.
void UpdateStart()
{
    const float dt = Game_GetFrameTime();
    AdvanceParticles(dt);
    bool ended = true;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        const Player* p = Player_Get(i);
        if (p->camera == nullptr) continue;
        ended = Effects_UpdateStartAnim(p->viewportSlot, ChaseCam_GetFrame(p->camera), dt) != 0;
        if (ended) break;
    }
    if (!ended) return;
    Effects_ShowStartAnim(-1, nullptr);
    g_race->state = RaceState_Running;
    g_race->runningTime = 0.0f;
    ForEachKart([](TruckRecord* k) {
        k->raceHold = 0;
        Park(k, 0);
    });
    Truck_RefreshAll();
}

void UpdateRunning(float dt)
{
    g_race->runningTime += dt;
    Object_UpdateAll(g_race->secondObjects, dt);
    // The results' rows are the places the karts held when they were
    // recorded, whoever drives on past whom after them.
    if (g_race->phase < RacePhase_Decision) Player_UpdateRunning(dt, g_race->phase == RacePhase_Racing);
    AdvanceParticles(dt);
    // The line buffer holds this frame's streaks and what the karts add
    // after them (tracers); the viewports draw it until the next clear.
    LineBuffer_Clear(Effects_GetLineBuffer());
    Effects_DrawStreaks(dt);
    if (g_race->phase == RacePhase_Racing) Race_RecordResults();
    Ghost_Record(g_race->ghost, dt);
    Race_UpdateComment(dt);
}

// The racers the level has grid places for (the others sit the race out,
// FitRaceToLevel) take the places Race_ArrangeGrid gives them.
void TakeGridPlaces()
{
    const int32_t count = std::min(Player_GetCount(), std::min(g_gridPlaces, PLAYER_MAX));
    uint8_t human[PLAYER_MAX] = {};
    int32_t place[PLAYER_MAX] = {};
    for (int32_t i = 0; i < count; ++i) human[i] = Player_Get(i)->camera != nullptr ? 1 : 0;
    Race_ArrangeGrid(GameMode_GetCurrent(), human, count, place);
    for (int32_t i = 0; i < count; ++i) {
        const GridPlace& g = g_grid[place[i]];
        if (!g.given) continue;
        Player_SetStartTransform(i, &g.position, &g.forward, &g.up);
        Player_Get(i)->gridPlace = place[i];
    }
}

// What the mode rules see of the race.
void FillModeRace(GameModeRace* race)
{
    *race = GameModeRace{};
    race->mode = GameMode_GetCurrent();
    race->count = std::min(Player_GetCount(), GAMEMODE_MAX_KARTS);
    race->trackTime = Game_GetTrackTime();
    race->gatherTotal = Game_GetGatherTotal();
    race->gatherTotalAt0 = Game_GetGatherTotalAt(0);
    race->maxLives = Game_GetMaxPlayerLives();
    race->weaponHit = Game_GetWeaponHit();
    race->weaponFatalHit = Game_GetWeaponFatalHit();
    for (int32_t i = 0; i < race->count; ++i) {
        const Player* p = Player_Get(i);
        const TruckRecord* k = Truck_Get(p->kart);
        GameModeKart& m = race->karts[i];
        m.exists = 1;
        m.computer = static_cast<int32_t>(k->aiControlled);
        m.finished = k->kind == TruckKind_Finished;
        m.lives = p->lives;
        m.routeProgress = k->routeProgress;
        m.bonusTime = k->bonusTime;
        m.elapsed = Truck_GetRaceTime(p->kart); // the clock the person's display counts down
        m.items[0] = k->itemCounters[0];
        m.items[1] = k->itemCounters[1];
        m.score = static_cast<int32_t>(k->score);
        race->positions[p->position] = i;
        race->order[i] = -1;
    }
    for (int32_t i = 0; i < race->count; ++i)
        if (Truck_IsFinished(Player_Get(i)->kart)) race->order[Player_Get(i)->position] = i;
}

// Stable exchange sort of the standings by points, highest first.
void SortStandings(int32_t n)
{
    for (int32_t pass = 0; pass < n; ++pass)
        for (int32_t i = 0; i + 1 < n; ++i) {
            const int32_t a = FrontEnd_GetStandingsPlayer(i), b = FrontEnd_GetStandingsPlayer(i + 1);
            if (FrontEnd_GetPlayerPoints(a) < FrontEnd_GetPlayerPoints(b)) {
                FrontEnd_SetStandingsPlayer(i, b);
                FrontEnd_SetStandingsPlayer(i + 1, a);
            }
        }
}

float MoneyAward(float award) { return award > 0.0f ? static_cast<float>(static_cast<int32_t>(award)) : 0.0f; }

bool SelectAcknowledged() { return Race_WaitResultsAcknowledged() != 0; }

// The post-race phases moved on from the results pages (the pages
// themselves are drawn by the in-race presentation).
void UpdateResults(float dt)
{
    const int32_t mode = GameMode_GetCurrent();
    switch (g_race->phase) {
    case RacePhase_Results:
        if (mode == GameMode_TimeTrial && g_race->generalPage == 0)
            g_race->phase = RacePhase_Decision;
        else if (SelectAcknowledged())
            g_race->phase = g_race->generalPage != 0 ? RacePhase_Decision : RacePhase_Standings;
        break;
    case RacePhase_Standings:
        if (mode != GameMode_Cup)
            g_race->phase = RacePhase_Decision;
        else if (SelectAcknowledged()) {
            if (!Race_IsLastLevel())
                g_race->phase = RacePhase_Decision;
            else {
                if (Game_GetUsePodium()) FrontEnd_SetPodiumFromStandings();
                Race_EndResults();
            }
        }
        break;
    case RacePhase_Decision: {
        // The replay question (single races, and failed qualifying) is the
        // pause menu's page 3; its answer comes back through the update.
        const bool failed = mode == GameMode_Qualify && Game_IsVehicleLocked(FrontEnd_GetPlayerSelection(0)) &&
                            !Game_IsQualifyingTime(FrontEnd_GetPlayerBestTime(0));
        if (mode == GameMode_SingleRace || failed) {
            if (!PauseMenu_IsPaused()) PauseMenu_SetPage(PauseMenuPage_Replay);
        } else {
            Race_EndResults();
        }
        break;
    }
    default: break;
    }
    g_race->resultsWait = std::max(g_race->resultsWait - dt, 0.0f);
}

// The phases from the fade out to the next level; returns the save-game screens' state when they are to be
// pushed.
AppState* UpdatePhases(float dt)
{
    switch (g_race->phase) {
    case RacePhase_FadeOut:
        g_race->fadeOut = std::min(g_race->fadeOut + 2.0f * dt, 1.0f);
        if (g_race->fadeOut >= 1.0f) g_race->phase = RacePhase_SaveGame;
        break;
    case RacePhase_SaveGame:
        if (!g_saveAsked) {
            g_saveAsked = 1;
            if (AppState* ui = MemCard_GetUiProcess()) return ui;
        }
        g_race->phase = RacePhase_NextBackground;
        g_race->fade = 0.0f;
        break;
    case RacePhase_NextBackground:
        if (Race_IsLastLevel())
            FrontEnd_SetBackgroundImage(Game_IsDemoArchive() ? kDemoBackground : 0, 0);
        else if (g_race->humanCount == 1 && Game_IsVehicleLocked(FrontEnd_GetPlayerSelection(0)))
            FrontEnd_SetBackgroundImage(kLockedVehicleBackground, 0);
        g_race->phase = RacePhase_FadeToNext;
        g_race->fade = 0.0f;
        break;
    case RacePhase_FadeToNext:
        g_race->fade = std::min(g_race->fade + 2.5f * dt, 1.0f);
        if (g_race->fade >= 1.0f) Race_ChangeLevel();
        break;
    default: break;
    }
    return nullptr;
}

bool EscapePressed()
{
    if (!Input_IsOpen() || Input_GetDeviceCount(INPUT_KEYBOARD) == 0) return false;
    return Input_IsPressed(Input_GetDevice(INPUT_KEYBOARD, 0), kEscapeKey) != 0;
}

// The modes a race ends in by its laps: a level without a route there
// would give a race that cannot end.
bool ModeNeedsRoute()
{
    const int32_t mode = GameMode_GetCurrent();
    return mode == GameMode_TimeTrial || mode == GameMode_Qualify || mode == GameMode_SingleRace ||
           mode == GameMode_Cup;
}

// Whether one of the level's own objects is solid under `at` (within 50 m
// below it): the karts standing on the grid are looked through.
bool GroundUnder(const GrV3d& at)
{
    constexpr float kAbove = 2.0f, kBelow = 50.0f;
    GrV3d start{at.x, at.y + kAbove, at.z};
    const GrV3d end{at.x, at.y - kBelow, at.z};
    for (int32_t tries = 0; tries < PLAYER_MAX + 1 && start.y > end.y; ++tries) {
        GrV3d hit{};
        phShape* shape = VhPick_CastLine(World(), &start, &end, &hit, nullptr);
        if (shape == nullptr) return false;
        const auto* owner = static_cast<const Object*>(VhBody_GetOwnerFromCollidable(shape));
        if (owner != nullptr && owner->pool == g_race->levelObjects) return true;
        start.y = hit.y - 0.01f;
    }
    return false;
}

// A level whose collision did not load (a ground object missing, damaged or
// left out) would drop the karts through the world: every grid place the
// layout gave must stand on it.
bool GroundUnderGrid()
{
    for (int32_t i = 0; i < std::min<int32_t>(g_gridPlaces, PLAYER_MAX); ++i)
        if (g_grid[i].given && !GroundUnder(g_grid[i].position)) return false;
    return true;
}

// After a level has loaded: a level whose layout the race cannot be run on
// is refused (the race goes back to the front end before it starts: a level
// file that does not read whole, a level without a grid or without ground
// under it, or without a route in a mode that ends by laps, would give a
// race that cannot be run or cannot end), and computer karts
// beyond the level's grid places are taken out of the race (people always
// have their place: the front end puts them first). 1 when the race runs.
int32_t FitRaceToLevel()
{
    const char* level = FrontEnd_GetLevelFile(g_race->slot);
    const char* refusal = nullptr;
    if (g_levelRefusal[0] != '\0')
        refusal = g_levelRefusal;
    else if (!g_levelHasLayout)
        return 1;
    else if (g_gridPlaces <= 0)
        refusal = "has no grid";
    else if (ModeNeedsRoute() && !Ai_RouteCountsLaps())
        refusal = "has no route";
    else if (g_gridPlaces < g_race->humanCount)
        refusal = "has fewer grid places than people racing";
    else if (!GroundUnderGrid())
        refusal = "has no ground under its grid";
    if (refusal != nullptr) {
        std::fprintf(stderr, "%s: level \"%s\" %s; the race is not started\n", __func__, level ? level : "", refusal);
        g_race->leave = 1;
        return 0;
    }
    int32_t trimmed = 0;
    for (int32_t i = Player_GetCount(); i-- > g_gridPlaces;) {
        Player* p = Player_Get(i);
        if (p == nullptr || p->camera != nullptr) break;
        Player_Destroy(p);
        ++trimmed;
    }
    if (trimmed > 0) {
        std::fprintf(stderr, "%s: level \"%s\" has %d grid places; %d computer karts sit this race out\n", __func__,
                     level ? level : "", static_cast<int>(g_gridPlaces), static_cast<int>(trimmed));
        Game_SetVehicleCount(Player_GetCount());
    }
    return 1;
}

} // namespace

void Race_ArrangeGrid(int32_t mode, const uint8_t* human, int32_t count, int32_t* place)
{
    if (human == nullptr || place == nullptr || count <= 0) return;
    int32_t people = 0;
    for (int32_t i = 0; i < count; ++i) people += human[i] ? 1 : 0;
    const bool field = mode == GameMode_SingleRace || mode == GameMode_Cup;
    if (!field || people == 0 || people == count) {
        for (int32_t i = 0; i < count; ++i) place[i] = i;
        return;
    }
    const int32_t first = (count - people) / 2; // the people's first place
    int32_t nextPerson = first, nextComputer = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (human[i]) {
            place[i] = nextPerson++;
        } else {
            if (nextComputer == first) nextComputer += people;
            place[i] = nextComputer++;
        }
    }
}

RaceData* Race_GetData() { return g_race; }

ObjectList* Race_GetLevelObjects() { return g_race != nullptr ? g_race->levelObjects : nullptr; }

ObjectList* Race_GetSecondObjects() { return g_race != nullptr ? g_race->secondObjects : nullptr; }

VhWorld* Race_GetPhysicsWorld() { return World(); }

AppState* Race_CreateProcess()
{
    AppState* state = State_Create();
    if (state == nullptr) return nullptr;
    State_SetLoadCallback(state, Race_Init);
    State_SetUpdate(state, Race_Update);
    State_SetRender(state, Race_Render);
    State_SetExit(state, Race_Shutdown);
    return state;
}

void Race_ForgetStale()
{
    Player_ForgetStaleList();
    Hud_ForgetStale();
    PauseMenu_ForgetStale();
    ChaseCam_FreeTracksidePoints();
    if (g_race == nullptr) return;
    FreeMissionLists();
    Ghost_Destroy(g_race->ghost); // its object went with the engine's
    Effects_ForgetStale();
    Weapon_ForgetStale();
    Projectile_ForgetStale();
    AnimPath_FreeConfig();
    Truck_SetHooks(nullptr);
    Weapon_SetServices(nullptr);
    Player_SetLightTextures(nullptr, nullptr);
    Mem_Free(g_race);
    g_race = nullptr;
}

namespace {

// What a race creates and destroys as it goes is served from stores sized
// here, once the level has loaded, so that its frames never reach the heap:
// the physics pool, room in the object pools for the weapons fired and the
// pieces of debris thrown beside what the level holds and for their mesh
// instances and frames, room for the sounds they play, and every model's
// device data.  An object takes a few frames (its own, its scene's, those
// of an animation's hierarchy).
constexpr uint32_t kSpareObjects = 64;
constexpr uint32_t kSpareFrames = 4 * kSpareObjects;
constexpr uint32_t kSpareSounds = 128;

void ReserveRaceStores()
{
    VhMemory_ReservePool();
    for (ObjectList* pool :
         {g_race->levelObjects, g_race->secondObjects, g_race->effectObjects, Player_GetObjectPool()})
        if (pool != nullptr) List_KeepRoom(pool, kSpareObjects);
    List_KeepRoom(Frame_GetPool(), kSpareFrames);
    Mesh_KeepRoom(kSpareObjects);
    Sound_KeepRoom(kSpareSounds);
    // Each piece of debris thrown lists its sound.
    SoundList_KeepRoom(kSpareObjects);
    Hud_HoldPlaceIcons();
    Mesh_InstanceAhead();
}

} // namespace

void Race_Init(AppState*)
{
    Race_ForgetStale();
    // 1: the object world, in the game's physics world.
    Object_InitManager();
    AttachSpareFrames(Object_GetRootFrame());
    Object_SetPhysicsWorld(World());
    // 2-3: loading screen, race record, object pools.
    const int32_t mode = GameMode_GetCurrent();
    if (!Game_IsDemoArchive()) FrontEnd_BeginLoadingScreen(mode == GameMode_SingleRace || mode == GameMode_Cup ? 4 : 3);
    g_race = static_cast<RaceData*>(Mem_CallocAligned(sizeof(RaceData), 16));
    if (g_race == nullptr) return;
    g_saveAsked = 0;
    g_race->font = static_cast<Font*>(Game_GetFont());
    g_race->levelObjects = Object_CreateWorldSlot();
    g_race->secondObjects = Object_CreateWorldSlot();
    g_race->state = RaceState_PreRace;
    g_race->replayHash = Hash("replayLevel");
    g_race->quitHash = Hash("quitToFrontend");
    g_race->lapCount = Game_GetLapCount();
    g_race->bestLap = kNoBestLap;
    // A fresh finishing order: nobody has finished this race or a previous one.
    FinishOrder_Clear();
    FinishOrder_SavePrevious();
    for (int32_t i = 0; i < RACE_MISSION_NAMES; ++i) g_race->missionHashes[i] = Hash(kMissionNames[i]);

    // 5: definitions and types, collision groups, players, level, announcer.
    Game_SetRaceFlag(1);
    Callback_InitRegistry();
    Object_InitDefCache();
    Race_RegisterObjectTypes();
    SetCollisionGroups();
    Projectile_Init();
    // A projectile's own animation may fire further projectiles ("ProjType"
    // triggers): its set is loaded with the rest of its object.
    Object_SetAnimTriggerCallback(Projectile_ResolveTrigger);
    Projectile_SetHitCallback(&Truck_OnProjectileHit);
    Projectile_LoadDefs(kProjectileDefs);
    AnimPath_LoadConfig(); // before the players: the karts become its targets
    PhysicsUtils_HitModeObject_CreateManager();
    PickupObject_SetAmmoHook(Truck_AddAmmo); // ammunition pickups restock the kart's weapon slots
    Hud_InitPageList();                      // before the players, who load their pages
    g_race->generalPage = LoadGeneralPage(g_race->slot);
    Player_CreateList();
    Race_CreatePlayers();
    SetAnimPathTargets();
    Race_LoadLevel(g_race->slot);
    if (FitRaceToLevel()) ReportStart(g_race->slot);
    for (int32_t i = 0; i < Player_GetCount(); ++i) PhysicsUtils_HitModeObject_AddWatched(Player_Get(i)->kart);
    Race_LoadAnnouncer();
    Hud_Create();
    PauseMenu_Init();
    StartEffects();

    // 6: sound listeners and the players' money.
    int32_t listener = 0;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        Player* p = Player_Get(i);
        if (Game_GetUseCurrentStars()) Player_SetMoney(p, static_cast<float>(Game_GetStarCount()));
        if (p->camera == nullptr) continue;
        if (listener == 0) Sound_SetListener(ChaseCam_GetFrame(p->camera));
        Sound_SetListenerSlot(ChaseCam_GetFrame(p->camera), listener++);
    }
    // 8: volumes, the blank quarter, music.
    if (const GameContext* c = Game_GetContext()) Sound_SetMasterVolume(c->effectsVolume);
    if (g_race->humanCount == 3 || Game_GetWadProcess()) {
        char name[96];
        std::snprintf(name, sizeof name, "FrontEnd\\%s\\Loading\\BlankLogo.bmp", Game_GetLanguageCode());
        g_race->blankLogo = Sprite_LoadImage(File_ResolvePath(name, 0)); // a data name, as the display's pictures
    }
    Jukebox_SetVolume(1.0f);
    Jukebox_PlayTrack(-1);
    Jukebox_Play();
    ReserveRaceStores();
    // The loading is over: a file read in the race (a picture the display
    // first shows) must not draw and present the loading screen's progress
    // in the middle of it.
    FrontEnd_EndLoadingScreen();
}

void Race_Shutdown(AppState*)
{
    if (g_race == nullptr) return;
    Jukebox_Stop();
    // The ghost shows instances of the kart's models: it goes before them.
    Ghost_Destroy(g_race->ghost);
    g_race->ghost = nullptr;
    // The race's particles: their textures, callbacks and data are the
    // race's, and the next race (or the front end) must not step them.
    Particle_DestroyAll();
    PauseMenu_Shutdown();
    FreeGeneralPage();
    Hud_Destroy();
    Hud_FreePageList();
    FreeMissionMenu();
    Player_DestroyList();
    auto* level = g_race->levelObjects;
    auto* second = g_race->secondObjects;
    Object_DestroyWorldSlot(level);
    Object_DestroyWorldSlot(second); // mines and missiles, before their models
    PhysicsUtils_HitModeObject_FreeManager();
    StopEffects();
    Projectile_Shutdown();
    Object_ShutdownDefCache();
    AnimPath_FreeConfig();
    Callback_ShutdownRegistry();
    Ai_FreeRoute();
    ChaseCam_FreeTracksidePoints();
    FreeMissionLists();
    DestroyLevelRoot();
    SoundList_FreeGroup(&g_race->announcerGroup);
    Sprite_Destroy(&g_race->blankLogo);
    Mem_Free(g_race);
    g_race = nullptr;
    AttachSpareFrames(nullptr);
    Object_SetCreateHook(nullptr);
    Object_ShutdownManager();
    FrontEnd_BeginLoadingScreen(1);
}

void Race_RegisterObjectTypes()
{
    GenericObject_Register();
    JointObject_Register();
    ShootObject_Register();
    PickupObject_Register();
    SpeedUp_Register();
    Ground_Register();
    Trigger_Register();
    TriggerableAnim_Register();
    Debris_Register();
    for (const NamedCallback& c : kObjectCallbacks) Callback_Register(c.name, c.function);
    Weapon_RegisterCallbacks();
    AnimPath_Register();
    AnimPathPickup_Register();
    Taxi_Register();
}

void Race_LoadAnnouncer()
{
    if (g_race == nullptr) return;
    SoundList_FreeGroup(&g_race->announcerGroup);
    for (const AnnouncerLine& line : kAnnouncerLines)
        SoundList_Add(line.file, line.name, line.option, &g_race->announcerGroup);
}

void Race_PlayAnnouncer(const char* name)
{
    if (g_race == nullptr || name == nullptr) return;
    const uint32_t hash = Hash(name);
    g_race->announcement = hash;
    const uint32_t count = g_race->announcerGroup != 0 ? SoundList_CountInGroup(hash, g_race->announcerGroup) : 0;
    if (count == 0) return;
    const auto index = static_cast<uint32_t>(std::rand()) % count;
    SoundList_Play(name, g_race->announcerGroup, index, 1.0f, 0, 0.0f, nullptr);
}

void Race_LoadLevel(int32_t slot)
{
    if (g_race == nullptr) return;
    g_race->slot = slot;
    Game_SetRaceSlot(slot);
    // A level is raced from its file as a whole: one that is missing, empty
    // or damaged is refused once the rest is down (FitRaceToLevel).
    ConfigNode* cfg = Config_LoadWhole(FrontEnd_GetLevelFile(slot));
    if (Config_DescribeLoad(g_levelRefusal, sizeof g_levelRefusal) == nullptr) g_levelRefusal[0] = '\0';
    if (cfg != nullptr) Config_SetSection(cfg, "TrackConfig");

    g_race->nearClip = g_race->farClip = 0.0f;
    ReadClip(cfg, "NearClipDistance", &g_race->nearClip);
    ReadClip(cfg, "FarClipDistance", &g_race->farClip);
    char key[32];
    std::snprintf(key, sizeof key, "FarClipDistance%d", static_cast<int>(Player_GetViewportCount()));
    g_race->viewportFarClip = ReadClip(cfg, key, &g_race->farClip) ? 1 : 0;
    int32_t laps = 0;
    if (cfg != nullptr && Config_GetInt(cfg, "numLaps", &laps) && laps > 0) Game_SetLapCount(laps);
    float trackTime = kDefaultTrackTime;
    if (!ReadFloat(cfg, "TrackTime", &trackTime) || trackTime <= 0.0f) trackTime = kDefaultTrackTime;
    Game_SetTrackTime(trackTime);
    Game_SetGatherTotal(0);
    for (int32_t kind = 0; kind < 3; ++kind) Game_SetGatherTotalAt(kind, 0);
    // The physics world lives as long as the game: a level that names no
    // gravity gets the world's own, never the pull of the level before.
    float g = kDefaultGravity;
    if (cfg != nullptr && Config_GetFloat(cfg, "Gravity", &g) && !(std::fabs(g) <= kGravityLimit)) {
        std::fprintf(stderr, "Race: the level's Gravity %g is beyond %g either way; %g is used\n",
                     static_cast<double>(g), static_cast<double>(kGravityLimit), static_cast<double>(kDefaultGravity));
        g = kDefaultGravity;
    }
    if (World() != nullptr) {
        const GrV3d gravity{0.0f, g, 0.0f};
        VhWorld_SetGravity(World(), &gravity);
    }

    FreeMissionLists();
    char name[CONFIG_NAME_SIZE];
    FreeMissionMenu();
    if (cfg != nullptr && Config_GetString(cfg, "MissionScreens", name, sizeof name))
        g_race->missionMenu = Menu_LoadMenuSet(name);
    if (cfg != nullptr && Config_GetString(cfg, "MissionSettings", name, sizeof name)) LoadMissionSettings(name);

    // The level layout's objects, then the mission lists from them.
    char folder[CONFIG_NAME_SIZE] = "";
    if (cfg != nullptr) Config_GetString(cfg, "ConfigRoot", folder, sizeof folder);
    Ai_FreeRoute();
    g_gridPlaces = 0;
    for (GridPlace& place : g_grid) place.given = false;
    Object_SetCreateHook(LevelObjectHook);
    g_levelHasLayout = cfg != nullptr && Config_GetString(cfg, "MapFilename", name, sizeof name) ? 1 : 0;
    if (g_levelHasLayout) Object_LoadLevelObjects(name, folder, g_race->levelObjects);
    TakeGridPlaces();
    MissionWalk walk{String_Hash(kMissionNames[0], 0, 1), String_Hash(kMissionNames[RACE_MISSION_NAMES - 1], 0, 1)};
    List_ForEach(g_race->levelObjects, CollectMissionObject, &walk);
    Ai_BuildRoute(); // the layout's waypoints are in

    // The liquid karts float on is the one the level draws; until a liquid
    // surface is drawn (and on levels without one) it is the configuration's
    // "default", never the last level's.
    Liquid_SetCurrent(Liquid_FindByMaterial("default"));
    DestroyLevelRoot();
    g_race->levelRoot = Frame_Create(nullptr);
    if (cfg != nullptr && Config_GetString(cfg, "SkyDome", name, sizeof name)) LoadSkyDome(name);

    Player_Reset(nullptr, 0);
    float rgb[3];
    g_race->fogColour = 0;
    if (cfg != nullptr && Config_GetVector3(cfg, "FogColourRGB", rgb))
        g_race->fogColour = Channel(rgb[0]) | (Channel(rgb[1]) << 8) | (Channel(rgb[2]) << 16) | 0xFF000000u;
    g_race->fogStart = kDefaultFogStart;
    ReadFloat(cfg, "FogStart", &g_race->fogStart);
    ApplyFog();
    ApplyWeather(cfg);
    if (cfg != nullptr) Config_Close(cfg);
    Taxi_ResetRace();
}

int32_t Race_SpawnPointCallback(Frame* frame, const char* name)
{
    if (name == nullptr) return 0;
    const int32_t mode = GameMode_GetCurrent();
    if (mode == GameMode_TimeTrial || mode == GameMode_Qualify) {
        static const char* const kPickups[] = {"pickup", "pickup_special", "star", "dollar2", "star_silver"};
        const uint32_t h = Hash(name);
        for (const char* p : kPickups)
            if (Hash(p) == h) return 1;
    }
    GrV3d position{}, at{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
    if (frame != nullptr) {
        Frame_GetWorldPosition(frame, &position);
        Frame_GetWorldAxes(frame, &at, &up);
    }
    int32_t n = 0;
    if (std::strncmp(name, "__TruckPosition", 15) == 0) {
        if (std::sscanf(name + 15, "%d", &n) == 1 && n >= 1) {
            Player_SetStartTransform(n - 1, &position, &at, &up);
            if (n <= PLAYER_MAX) g_grid[n - 1] = GridPlace{position, at, up, true};
            g_gridPlaces = std::max(g_gridPlaces, n);
        }
        return 1;
    }
    if (std::strncmp(name, "__Waypoint", 10) == 0) {
        if (std::sscanf(name + 10, "%d", &n) == 1)
            Ai_AddRoutePoint(&position, &at, &up, static_cast<float>(n), 0, name);
        return 1;
    }
    if (std::strncmp(name, "__Fixed_Camera", 14) == 0) {
        // The cameras follow one another along the lap by the numbers in
        // their names, in whatever order the scene lists them.
        if (std::sscanf(name + 14, "%d", &n) == 1 && n >= 1)
            ChaseCam_SetTracksidePoint(n - 1, &position);
        else
            ChaseCam_AddTracksidePoint(&position);
        return 1;
    }
    return 0;
}

AppState* Race_Update(AppState* state, float dt)
{
    if (g_race == nullptr) return nullptr;
    const float raw = dt;
    dt = std::min(dt, kRaceMaxFrameTime);
    Game_SetFrameTime(dt);
    g_race->fps = raw > 0.0f ? static_cast<int32_t>(1.0f / raw) : 0;
    if (g_race->leave && g_race->state == RaceState_PreRace) {
        // A refused level: back to the front end before anything runs.
        Game_RequestState(GameFlow_FrontEnd);
        return nullptr;
    }

    auto* menu = g_race->missionMenu;
    const bool paused = PauseMenu_IsPaused() || Menu_IsActive(menu);
    Object_UpdateAll(g_race->levelObjects, paused ? 0.0f : dt);
    if (paused) {
        Particle_UpdateAll(0.0f); // drawn where they stand
    } else {
        Object_UpdateAll(g_race->effectObjects, dt);
        Projectile_UpdateAll(dt);
    }
    if (g_race->phase < RacePhase_SaveGame && !paused) {
        switch (g_race->state) {
        case RaceState_PreRace: UpdatePreRace(); break;
        case RaceState_Countdown: UpdateCountdown(); break;
        case RaceState_Start: UpdateStart(); break;
        default: UpdateRunning(dt); break;
        }
    }
    if (World() != nullptr && !paused) VhWorld_Step(World(), dt);
    Players_Update(paused ? 0.0f : dt);
    // The karts' engines: started after each kart's delay, then following
    // its speed and gear; they run on under the pause menu.
    for (int32_t i = 0; i < Player_GetCount(); ++i) Truck_UpdateSounds(Player_Get(i)->kart, dt);
    if (!PauseMenu_IsPaused()) {
        const uint32_t action = Menu_HandleAction(menu);
        if (action != 0 && action == g_race->replayHash) {
            Race_Restart();
            g_race->state = RaceState_Countdown;
            g_race->countdown = 0.0f;
        } else if (action != 0 && action == g_race->quitHash) {
            g_race->leave = 1;
            FrontEnd_SetBackgroundImage(Game_IsDemoArchive() ? kDemoBackground : 0, 0);
        }
    }
    if (!Game_IsDemoArchive() && g_race->state == RaceState_Running && g_race->phase != RacePhase_Results &&
        g_race->phase != RacePhase_Standings && g_race->phase < RacePhase_SaveGame) {
        switch (PauseMenu_Update()) {
        case PauseMenuAction_Restart:
            Race_Restart();
            g_race->state = RaceState_Countdown;
            g_race->countdown = 0.0f;
            break;
        case PauseMenuAction_Quit:
            g_race->leave = 1;
            FrontEnd_SetBackgroundImage(Game_IsDemoArchive() ? kDemoBackground : 0, 0);
            break;
        case PauseMenuAction_EndResults: Race_EndResults(); break;
        default: break;
        }
    }
    // Every vehicle of the race queues its light quads for the frame.
    for (int32_t i = 0; i < Game_GetVehicleCount(); ++i)
        if (Player* p = Player_Get(i)) Player_DrawKartEffects(p->kart);

    if (Game_IsDemoArchive() && EscapePressed()) {
        // The demo's Escape ends the program, through the root state so that
        // the race and the game close in order.
        g_race->leave = 1;
        Game_RequestState(GameFlow_End);
        return nullptr;
    }
    if (g_race->leave) {
        Game_RequestState(GameFlow_FrontEnd);
        return nullptr;
    }
    if (AppState* saveScreens = UpdatePhases(dt)) return saveScreens;
    UpdateGeneralPage(raw);
    return state;
}

void Race_Render(AppState*)
{
    if (g_race == nullptr) return;
    const RacePhase phase = g_race->phase;
    // The state this frame shows.
    if (const char* seen = Race_SeenStateName(g_race->state, phase, GameMode_GetCurrent())) GameLog_State(seen);
    const bool podium = Game_GetUsePodium() && (phase == RacePhase_Decision || phase >= RacePhase_SaveGame);
    if (!podium) {
        Player_RenderViewports(g_race->levelRoot);
        if (g_race->humanCount == 3 && g_race->blankLogo != nullptr) {
            const SpriteRect quarter{320.0f, 240.0f, 320.0f, 240.0f};
            Sprite_DrawRect(g_race->blankLogo, &quarter);
        }
    }
    if (g_race->generalPage > 0) {
        Hud_DrawKartOverlays();
        Hud_DrawPages(g_race->generalPage - 1);
    } else {
        Hud_Draw();
    }
    Hud_DrawCountdown();
    Menu_Render(g_race->missionMenu);
    Hud_RenderResults(phase, g_race->generalPage > 0);
    PauseMenu_Render();
    UpdateResults(Game_GetFrameTime());
    if (g_race->state == RaceState_PreRace) {
        g_race->blink += 5.0f * State_GetFrameTime();
        if (g_race->blink > 1.0f) g_race->blink = 0.0f;
    }
    const FrontEndRuntime* frontEnd = FrontEnd_GetRuntime();
    Sprite* fade = frontEnd != nullptr ? frontEnd->fade : nullptr;
    if (phase >= RacePhase_FadeOut && fade != nullptr) {
        Sprite_SetColour(fade, 255.0f, 255.0f, 255.0f, g_race->fadeOut * 255.0f);
        Sprite_DrawRect(fade, nullptr);
    }
}

void Race_UpdateComment(float dt)
{
    if (g_race == nullptr) return;
    if (g_race->commentCooldown > 0.0f) {
        g_race->commentCooldown = std::max(g_race->commentCooldown - dt, 0.0f);
        return;
    }
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        const TruckRecord* person = Truck_Get(Player_Get(i)->kart);
        if (person->aiControlled) continue;
        GrV3d a;
        Frame_GetWorldPosition(person->frame, &a);
        for (int32_t j = 0; j < Player_GetCount(); ++j) {
            const TruckRecord* wreck = Truck_Get(Player_Get(j)->kart);
            if (wreck->driverAnim != TruckAnim_Explode) continue;
            GrV3d b;
            Frame_GetWorldPosition(wreck->frame, &b);
            if (Maths_Vec3DistanceSquared(&a, &b) < 900.0f && std::rand() % 10 == 0) {
                Race_PlayAnnouncer("Explosion");
                g_race->commentCooldown = 20.0f;
                return;
            }
        }
    }
}

void Race_RecordResults()
{
    if (g_race == nullptr) return;
    GameModeRace race;
    FillModeRace(&race);
    const int32_t over = GameMode_IsRaceOver(&race, Game_IsDemoArchive());
    if (over == GAMEMODE_DEMO_EXIT) {
        g_race->leave = 1;
        Game_RequestState(GameFlow_End);
        return;
    }
    if (over != GAMEMODE_OVER) return;
    // A person's qualifying time is the time of the laps, when they were
    // driven before the clock ran out; none (0) otherwise. Taken before the
    // finishing order gives the karts still driving a finish.
    float qualifying[GAMEMODE_MAX_KARTS] = {};
    for (int32_t i = 0; i < race.count; ++i)
        if (race.karts[i].finished) qualifying[i] = race.karts[i].elapsed;
    GameMode_FillFinishingOrder(&race);
    g_race->bestLap = kNoBestLap;
    g_race->richestMoney = 0.0f;
    const int32_t mode = GameMode_GetCurrent();
    float humanMoney = 0.0f;
    int32_t humans = 0;
    const int32_t n = race.count;
    // The points each racer had before this race: what the race gave it
    // (its place and bonus, the best lap, less its explosions) is kept on
    // the kart as the difference, so the results page shows what the
    // standings add.
    int32_t before[FRONTEND_MAX_PLAYERS] = {};
    for (int32_t i = 0; i < n && i < FRONTEND_MAX_PLAYERS; ++i) before[i] = FrontEnd_GetPlayerPoints(i);
    for (int32_t i = 0; i < n; ++i) {
        Player* p = Player_Get(i);
        TruckRecord* k = Truck_Get(p->kart);
        int32_t place = 0;
        while (place < n && race.order[place] != i) ++place;
        k->placePoints = place < 8 ? kPlacePoints[place] : 0;
        k->points = k->placePoints + k->bonusPoints;
        FrontEnd_SetPlayerPoints(FrontEnd_GetPlayerPoints(i) + k->points, i);
        if (mode == GameMode_SingleRace && Game_GetSingleRaceMoneyFound())
            p->money += MoneyAward(Game_GetSingleRaceMoneyAward(p->position));
        if (mode == GameMode_Cup && Game_GetCupRaceMoneyFound() && Race_IsLastLevel())
            p->money += MoneyAward(Game_GetCupRaceMoneyAward(p->position));
        if (!k->aiControlled) {
            humanMoney += p->money + p->bonus;
            ++humans;
        }
        if (k->bestLapTime != 0.0f && k->bestLapTime < g_race->bestLap) {
            g_race->bestLap = k->bestLapTime;
            g_race->bestLapPlayer = i;
            FrontEnd_SetPlayerBestTime(k->bestLapTime, i);
        }
        if (p->money > g_race->richestMoney) {
            g_race->richestMoney = p->money;
            g_race->richestPlayer = i;
        }
        FrontEnd_SetStandingsPlayer(i, i);
    }
    // Qualifying: the person's best time is the qualifying time (the
    // fastest lap, recorded above, is no measure of the laps against the
    // clock).
    if (mode == GameMode_Qualify)
        for (int32_t i = 0; i < n; ++i)
            if (!Truck_Get(Player_Get(i)->kart)->aiControlled) FrontEnd_SetPlayerBestTime(qualifying[i], i);
    // No human kart (not reachable from the front end) earns nothing rather
    // than dividing by zero.
    g_race->raceMoney = humans > 0 ? humanMoney / static_cast<float>(humans) : 0.0f;
    if (Game_GetUseCurrentStars()) g_race->raceMoney -= static_cast<float>(Game_GetStarCount());
    FrontEnd_SetRaceEarnings(static_cast<int32_t>(g_race->raceMoney));
    FrontEnd_SetTotalEarnings(FrontEnd_GetTotalEarnings() + static_cast<int32_t>(g_race->raceMoney));
    if (g_race->bestLap < kNoBestLap) {
        const int32_t b = g_race->bestLapPlayer;
        FrontEnd_SetPlayerPoints(FrontEnd_GetPlayerPoints(b) + kBestLapPoints, b);
        Truck_Get(Player_Get(b)->kart)->points += kBestLapPoints;
    }
    for (int32_t i = 0; i < n; ++i) {
        TruckRecord* k = Truck_Get(Player_Get(i)->kart);
        const int32_t penalty = k->explosions * Game_GetExplosionPenalty();
        FrontEnd_SetPlayerPoints(std::max(FrontEnd_GetPlayerPoints(i) - penalty, 0), i);
        if (i < FRONTEND_MAX_PLAYERS) k->points = FrontEnd_GetPlayerPoints(i) - before[i];
    }
    SortStandings(n);
    Hud_TakeResultTallies();
    ReportResults(race);
    g_race->phase = RacePhase_Results;
    g_race->resultsWait = 1.0f;
}

const char* Race_SeenStateName(int32_t state, int32_t phase, int32_t mode)
{
    switch (phase) {
    case RacePhase_Racing:
        return state == RaceState_PreRace                                 ? "prerace"
               : state == RaceState_Countdown || state == RaceState_Start ? "countdown"
                                                                          : "race";
    case RacePhase_Results: return "results";
    // Only a cup shows its standings; the other modes pass the phase at once.
    case RacePhase_Standings: return mode == GameMode_Cup ? "standings" : "results";
    default: return nullptr;
    }
}

char* Race_FormatFinishLine(char* out, int32_t size, int32_t place, const char* kart, const HudKart& k)
{
    if (out == nullptr || size < 1) return out;
    char time[HUD_TEXT_SIZE], best[HUD_TEXT_SIZE];
    std::snprintf(out, static_cast<size_t>(size),
                  "finish place=%d kart=%s driver=%s time=%s best=%s points=%d score=%d", static_cast<int>(place),
                  kart != nullptr ? kart : "none", k.computer ? "computer" : "person",
                  Hud_FormatTime(time, sizeof time, k.raceTime), Hud_FormatTime(best, sizeof best, k.bestLapTime),
                  static_cast<int>(k.points), static_cast<int>(k.score));
    return out;
}

int32_t Race_WaitResultsAcknowledged()
{
    return g_race != nullptr && g_race->resultsWait <= 0.0f && FrontEnd_IsSelectPressedOnAnyPad() ? 1 : 0;
}

void Race_EndResults()
{
    if (g_race == nullptr) return;
    Game_ApplyRaceRewards();
    Jukebox_Stop();
    MemCard_RequestMode(4);
    g_race->phase = RacePhase_FadeOut;
    g_race->fadeOut = 0.0f;
}

void Race_Restart()
{
    if (g_race == nullptr) return;
    // The finishing order is kept as the previous race's; the new race
    // starts with nobody finished.
    FinishOrder_SavePrevious();
    FinishOrder_Clear();
    Race_ResetObjects(g_race->levelObjects, kObjectResets, 5);
    List_ForEach(g_race->levelObjects, ResetLevelObject, nullptr);
    AnimPath_RequestFlags(kAnimPathCycleReset);
    Object_DestroyAll(g_race->secondObjects);
    Player_Reset(nullptr, 0);
    Taxi_ResetRace();
    Hud_ResetGauges();
    Effects_Restart();
    Projectile_ResetAll();
    for (Object*& slot : g_race->objectiveSlots) slot = nullptr;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        Player* p = Player_Get(i);
        TruckRecord* k = Truck_Get(p->kart);
        k->points = k->placePoints = k->bonusPoints = k->explosions = 0;
        k->bestLapTime = 0.0f;
        if (Game_GetUseCurrentStars())
            Player_SetMoney(p,
                            static_cast<float>(Game_GetStarCount()) + (g_race->keepMoney ? g_race->raceMoney : 0.0f));
    }
    Player_UpdatePositions();
    g_race->phase = RacePhase_Racing;
    g_saveAsked = 0;
    Jukebox_Stop();
    Jukebox_PlayTrack(-1);
    Jukebox_Play();
    Ghost_Reset(g_race->ghost);
    Particle_DestroyAll();
    LineBuffer_Clear(Effects_GetLineBuffer());
    if (Game_GetUseCurrentStars()) g_race->keepMoney = 0;
}

void Race_ChangeLevel()
{
    if (g_race == nullptr) return;
    const int32_t next = g_race->slot + 1;
    if (next >= FRONTEND_MAX_LEVELS || IsNone(FrontEnd_GetLevelFile(next))) {
        g_race->leave = 1;
        return;
    }
    Jukebox_Stop();
    DestroyLevelRoot();
    g_race->state = RaceState_PreRace;
    g_race->countdown = 0.0f;
    ClearLevelObjects();
    Projectile_ResetAll();
    Particle_DestroyAll();
    // The path-animated objects' settings are the level's: read again, with
    // the people's karts as their targets once more.
    AnimPath_FreeConfig();
    AnimPath_LoadConfig();
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (const Player* p = Player_Get(i); p->camera != nullptr)
            AnimPath_SetTarget(static_cast<uint32_t>(p->viewportSlot), p->kart);
    ChaseCam_FreeTracksidePoints();
    FrontEnd_BeginLoadingScreen(2);
    Race_LoadLevel(next);
    if (!FitRaceToLevel()) return;
    ReportStart(next);
    FreeGeneralPage();
    g_race->generalPage = LoadGeneralPage(next);
    Race_Restart();
    ReserveRaceStores();
    FrontEnd_EndLoadingScreen();
}

int32_t Race_ResetObjects(ObjectList* pool, const RaceObjectReset* resets, int32_t count)
{
    struct Walk {
        const RaceObjectReset* resets;
        int32_t count, done;
    } walk{resets, count, 0};
    List_ForEach(
        pool,
        [](void* entry, void* data) -> int32_t {
            auto* object = static_cast<Object*>(entry);
            auto* w = static_cast<Walk*>(data);
            for (int32_t i = 0; i < w->count; ++i) {
                const RaceObjectReset& r = w->resets[i];
                if (r.is == nullptr || !r.is(object)) continue;
                if (r.reset != nullptr) r.reset(object);
                ++w->done;
                break;
            }
            return 0;
        },
        &walk);
    return walk.done;
}

void Race_SetShotReader(RaceShotReader reader) { g_shotReader = reader; }

int32_t Race_GetHumanCount() { return g_race != nullptr ? g_race->humanCount : 0; }
int32_t Race_GetState() { return g_race != nullptr ? g_race->state : RaceState_PreRace; }
int32_t Race_IsStarting() { return Race_GetState() <= RaceState_Countdown; }
int32_t Race_IsClockRunning() { return g_race == nullptr || g_race->state == RaceState_Running ? 1 : 0; }

float Race_GetTimeToGo()
{
    if (g_race == nullptr) return 0.0f;
    if (g_race->state == RaceState_Running) return -g_race->runningTime;
    // The people's start animations play in step: the first that ends lets
    // the karts go.
    float start = 0.0f;
    bool any = false;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        const Player* p = Player_Get(i);
        if (p->camera == nullptr) continue;
        const float left = Effects_GetStartAnimLeft(p->viewportSlot);
        start = any ? std::min(start, left) : left;
        any = true;
    }
    if (g_race->state == RaceState_Start) return start;
    return std::max(kCountdownEnd - g_race->countdown, 0.0f) + start;
}
int32_t Race_HasResults() { return g_race != nullptr && g_race->phase != RacePhase_Racing; }
int32_t Race_GetLevelSlot() { return g_race != nullptr ? g_race->slot : -1; }
float Race_GetNearClip() { return g_race != nullptr && g_race->nearClip > 0.0f ? g_race->nearClip : kDefaultNear; }
float Race_GetFarClip() { return g_race != nullptr && g_race->farClip > 0.0f ? g_race->farClip : kDefaultFar; }
int32_t Race_HasViewportFarClip() { return g_race != nullptr ? g_race->viewportFarClip : 0; }
void Race_SetLeaveToFrontEnd(int32_t flag)
{
    if (g_race != nullptr) g_race->leave = flag;
}
int32_t Race_GetLeaveToFrontEnd() { return g_race != nullptr ? g_race->leave : 0; }
int32_t Race_GetKeepMoney() { return g_race != nullptr ? g_race->keepMoney : 0; }
void Race_SetKeepMoney(int32_t flag)
{
    if (g_race != nullptr) g_race->keepMoney = flag;
}
MenuSet* Race_GetMissionMenu() { return g_race != nullptr ? g_race->missionMenu : nullptr; }
Object* Race_GetMissionObjective(int32_t i)
{
    return g_race != nullptr && i >= 0 && i < g_race->objectiveCount ? g_race->objectives[i] : nullptr;
}
int32_t Race_GetMissionObjectiveCount() { return g_race != nullptr ? g_race->objectiveCount : 0; }
Object* Race_GetRespawnPoint(int32_t i)
{
    return g_race != nullptr && i >= 0 && i < g_race->respawnCount ? g_race->respawns[i] : nullptr;
}
int32_t Race_GetRespawnCount() { return g_race != nullptr ? g_race->respawnCount : 0; }
const RaceMissionSetting* Race_FindMissionSetting(uint32_t hash)
{
    if (g_race == nullptr) return nullptr;
    for (int32_t i = 0; i < g_race->settingCount; ++i)
        if (g_race->settings[i].hash == hash) return &g_race->settings[i];
    return nullptr;
}
Object* Race_GetObjectiveSlot(int32_t i)
{
    return g_race != nullptr && i >= 0 && i < RACE_OBJECTIVE_SLOTS ? g_race->objectiveSlots[i] : nullptr;
}
void Race_SetObjectiveSlot(int32_t i, Object* object)
{
    if (g_race != nullptr && i >= 0 && i < RACE_OBJECTIVE_SLOTS) g_race->objectiveSlots[i] = object;
}
int32_t Race_IsLastLevel()
{
    const int32_t next = (g_race != nullptr ? g_race->slot : 0) + 1;
    return next >= FRONTEND_MAX_LEVELS || IsNone(FrontEnd_GetLevelFile(next));
}
int32_t TruckMain_MissionObjectiveActivated(Object* object)
{
    if (g_race == nullptr) return 0;
    for (Object*& slot : g_race->objectiveSlots)
        if (slot == nullptr) {
            slot = object;
            return 1;
        }
    return 0;
}
