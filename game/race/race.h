// The race: the engine state the root game-flow state pushes for a race. It
// loads one level of the race sequence, creates the players with their
// karts, runs the race state machine (pre-race, countdown, start sequence,
// running race), records the results and runs the post-race phases, then
// loads the next level of the sequence or returns to the front end.
#pragma once

#include <cstdint>

struct AppState;
struct Font;
struct Frame;
struct GhostRecord;
struct HudKart;
struct MenuSet;
struct Mesh;
struct Object;
struct ObjectList;
struct Sprite;
struct VhWorld;
struct WeaponShot;

enum RaceState : int32_t {
    RaceState_PreRace = 0,
    RaceState_Countdown = 1,
    RaceState_Start = 2,
    RaceState_Running = 3,
};

// The phases after a race, in the order they follow each other (a race
// with the mode's "General" page goes from the results to the decision; the
// last race of a cup from the standings to the fade out).  The save-game
// screens and the two after them stop the race state machine.
enum RacePhase : int32_t {
    RacePhase_Racing = 0,         // racing, or the results not yet recorded
    RacePhase_Results = 1,        // the race results page
    RacePhase_Standings = 2,      // the cup standings page
    RacePhase_Decision = 3,       // the end-of-race decision (replay or go on)
    RacePhase_FadeOut = 4,        // fading out
    RacePhase_SaveGame = 5,       // the save-game screens
    RacePhase_NextBackground = 6, // choosing the next background
    RacePhase_FadeToNext = 7,     // fading to the next level
};

constexpr int32_t RACE_OBJECTIVE_SLOTS = 10;
constexpr int32_t RACE_MISSION_NAMES = 6; // MISSION, DROPOFF, DROPOFF_FINAL, VISIT, VISIT_FINAL, RESPAWN

struct RaceMissionSetting {
    uint32_t hash; // of the sub-section name
    float timeAllowed, fare, timeRemainingTip, angerPerHit;
};

// The race record: allocated by Race_Init, freed by Race_Shutdown.
struct RaceData {
    int32_t humanCount;
    RaceState state;
    Font* font; // the game font slot (Game_GetFont)
    Frame* levelRoot;
    Mesh* skyDome;             // the sky model's instance, hung under the level root
    ObjectList* levelObjects;  // the level's object pool
    ObjectList* secondObjects; // the weapons' pool: emptied by every restart
    int32_t runningMs, playersMs, physicsMs, renderMs;
    int32_t fps;  // (int)(1 / frame time) of the unclamped frame time
    int32_t slot; // race sequence slot 0..24
    RacePhase phase;
    int32_t bestLapPlayer;
    float bestLap; // 1e6 before the results are recorded
    int32_t richestPlayer;
    float richestMoney;
    float raceMoney;
    int32_t leave;
    float resultsWait;
    GhostRecord* ghost; // time trials' ghost kart, null in other modes
    float fadeOut;      // RacePhase_FadeOut
    float fade;         // RacePhase_NextBackground and RacePhase_FadeToNext
    float countdown;    // seconds
    float runningTime;
    Sprite* blankLogo;
    uint32_t fogColour; // red | green << 8 | blue << 16 | 0xFF000000, 0 without fog
    float fogStart;     // 5.0 when the level has none
    float commentCooldown;
    int32_t keepMoney;
    float nearClip;          // 0 means 0.4
    float farClip;           // 0 means 700
    int32_t viewportFarClip; // 1 when the level gave a far clip for the viewport count
    Object** objectives;     // mission objective list
    int32_t objectiveCount;
    Object** respawns;
    int32_t respawnCount;
    RaceMissionSetting* settings;
    int32_t settingCount;
    Object* objectiveSlots[RACE_OBJECTIVE_SLOTS];
    uint32_t missionHashes[RACE_MISSION_NAMES];
    uint32_t replayHash, quitHash;
    MenuSet* missionMenu; // the level's mission menu set, null without one
    // The display's "General" pages (Configs\Interface\Hud.cfg section
    // General, by mode): their page-list slot + 1; 0 none.
    int32_t generalPage;
    int32_t lapCount; // chosen before the level was loaded
    float blink;      // pre-race text blink clock
    // The sky dome's loaded model and its frame.
    Mesh* skyModel;
    Frame* skyFrame;
    uint32_t announcerGroup; // the announcer's sound-list group (0 before any line loaded)
    uint32_t announcement;   // name hash of the announcer's last line asked for
    // The explosions and the ghost: neither a restart nor a level change
    // empties this pool.
    ObjectList* effectObjects;
};

// A world object type's restart: its type test and its reset.
struct RaceObjectReset {
    int32_t (*is)(const Object* object);
    void (*reset)(Object* object);
};

// What a kart's current weapon slot fires (the weapons' WeaponShot); 0 when
// it has none.
using RaceShotReader = int32_t (*)(Object* kart, WeaponShot* shot);

RaceData* Race_GetData();
// The physics world the race runs in: the game's (Game_GetPhysicsWorld).
VhWorld* Race_GetPhysicsWorld();

// The race state: one-shot Race_Init, update Race_Update, render
// Race_Render, exit Race_Shutdown. Null when the state stack has no room.
AppState* Race_CreateProcess();
// Starts the object world in the game's physics world, makes the race record
// and its two object pools, registers the object types, sets the collision
// groups, creates the players, loads the level and the announcer, points
// the sound listeners at the players' cameras and starts the music.
void Race_Init(AppState* state);
// The longest frame a race update takes, in seconds: a longer frame runs the
// race as this long (the race slows down), while the frames per second
// count the frame as it was.
constexpr float kRaceMaxFrameTime = 0.04f;
AppState* Race_Update(AppState* state, float dt);
void Race_Render(AppState* state);
void Race_Shutdown(AppState* state);

// A race left by an earlier game whose engine closed without the race's
// exit: frees the race's own memory only (the engine's shutdown took its
// frames, sprites, cameras, vehicles and the physics world with it).
void Race_ForgetStale();

// Loads level file `slot` of the race sequence (section "TrackConfig").
// Keys that are missing or not finite keep their defaults: clip distances
// 0.4 and 700 (a clip distance that is not positive counts as missing),
// "TrackTime" 1e8 (also for one that is not positive), "FogStart" 5.0, no
// fog colour, the lap count chosen before ("numLaps" below 1 is ignored).
void Race_LoadLevel(int32_t slot);
// The level scene's named objects: 1 when the object is consumed rather than
// created (pickups in time trial and qualifying; "__TruckPosition<n>" sets
// player n - 1's start; "__Waypoint<n>_..."; "__Fixed_Camera<n>" adds a
// trackside camera point).
int32_t Race_SpawnPointCallback(Frame* frame, const char* name);
// The grid place (from 0) of each of `count` racers into place[i], human[i]
// non-zero for a person. In the races against the field (single race and
// cup, with computer karts) the people start side by side in the middle of
// the grid and the computer karts fill the places before and after them in
// their order; otherwise each racer starts from the place of its number.
void Race_ArrangeGrid(int32_t mode, const uint8_t* human, int32_t count, int32_t* place);
// Registers the game's object types and callbacks by name.
void Race_RegisterObjectTypes();
// The announcer's sound-list entries, several files a name.
void Race_LoadAnnouncer();
// Plays one of the announcer's files of `name` (picked at random); nothing
// is heard for a name without a loaded file.
void Race_PlayAnnouncer(const char* name);
ObjectList* Race_GetLevelObjects();
ObjectList* Race_GetSecondObjects();
// Resets every object of the level pool, then empties the second pool,
// resets the players, effects, projectiles, ghost and particles.
void Race_Restart();
// Each object of `pool` is reset by the first entry of `resets` whose test
// matches it (entries without a test are skipped); the others are left as
// they are. Returns how many were reset.
int32_t Race_ResetObjects(ObjectList* pool, const RaceObjectReset* resets, int32_t count);
// The weapons ask it for the firing kart's shot (null: the kart's current
// weapon slot, Weapon_GetKartShot).
void Race_SetShotReader(RaceShotReader reader);
void Race_ChangeLevel();
void Race_RecordResults();
// The announcer's comment on an explosion: while the cooldown runs it only
// counts down; otherwise a person's kart within 30 of an exploding kart
// gets "Explosion" one time in ten (rand), and 20 s of cooldown.
void Race_UpdateComment(float dt);
void Race_EndResults();
// The state a player sees in race state `state`, post-race phase `phase`
// and game mode `mode`, as the game's account prints it ("[game] state
// NAME"): "prerace", "countdown" (the countdown and the start animation),
// "race", "results" (phase 1, and phase 2 outside cups), "standings" (a
// cup's phase 2); null for the later phases (the replay question, the fade,
// the save screens), which stay in the state shown before them.
const char* Race_SeenStateName(int32_t state, int32_t phase, int32_t mode);
// The account's line for the kart finishing in place `place` (from 1),
// labelled `kart`, from its display values: "finish place=P kart=NAME
// driver=person|computer time=M:SS.hh best=M:SS.hh points=N score=S" (a
// time of 0 reads "-:--.--"). Written into `out` and returned.
char* Race_FormatFinishLine(char* out, int32_t size, int32_t place, const char* kart, const HudKart& k);
// The race results page with the display's General page: 1 once the results
// wait timer has run out and select is pressed on any pad.
int32_t Race_WaitResultsAcknowledged();

int32_t Race_GetHumanCount();
int32_t Race_GetState();
int32_t Race_IsStarting(); // state 0 or 1
// 1 while the race's clocks (the karts' lap and race times) run: from the
// moment the karts are let go on; 1 too without a race record (a kart driven
// on its own).
int32_t Race_IsClockRunning();
// Seconds until the karts are let go: the rest of the countdown and of the
// start sequence (the first person's start animation) while the race is
// starting (states 0 to 2), minus the seconds since then once it runs; 0
// without a race record.
float Race_GetTimeToGo();
int32_t Race_HasResults();   // phase not 0
int32_t Race_GetLevelSlot(); // -1 without a race record
float Race_GetNearClip();    // 0.4 when not set
float Race_GetFarClip();     // 700 when not set
int32_t Race_HasViewportFarClip();
void Race_SetLeaveToFrontEnd(int32_t flag);
int32_t Race_GetLeaveToFrontEnd();
int32_t Race_GetKeepMoney();
void Race_SetKeepMoney(int32_t flag);
MenuSet* Race_GetMissionMenu();
Object* Race_GetMissionObjective(int32_t i);
int32_t Race_GetMissionObjectiveCount();
Object* Race_GetRespawnPoint(int32_t i);
int32_t Race_GetRespawnCount();
const RaceMissionSetting* Race_FindMissionSetting(uint32_t hash);
Object* Race_GetObjectiveSlot(int32_t i);
void Race_SetObjectiveSlot(int32_t i, Object* object);
int32_t Race_IsLastLevel(); // the next sequence slot is "NONE"
// Puts the object into the first free objective slot; 1 when one was free.
int32_t TruckMain_MissionObjectiveActivated(Object* object);
