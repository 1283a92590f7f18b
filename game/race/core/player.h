// Players: the racers of a race, humans at the machine (each with a chase
// camera, a viewport and a head-up display page) and computer drivers. The
// player list creates them with their karts, lays out the split-screen
// viewports, keeps the race positions, runs every player's frame, hands out
// pickups and renders the viewports.
#pragma once

#include <cstdint>

#include "game/race/core/chasecam.h"
#include "render/core/matrix.h"

struct ConfigNode;
struct Frame;
struct ObjectList;
struct Object;
struct ObjectList;
struct Sprite;
struct Sprite3d;
struct SubCamera;
struct WeatherState;

constexpr int32_t PLAYER_MAX = 16;

// Creation flags.
enum : int32_t {
    PlayerFlag_Computer = 1,
    PlayerFlag_Human = 2, // chase camera and head-up display
    PlayerFlag_Slot0 = 4,
    PlayerFlag_Slot1 = 8,
    PlayerFlag_Slot2 = 16,
    PlayerFlag_Slot3 = 32,
};

// Display flags.
enum : int32_t {
    PlayerDisplay_Reflection = 2,
    PlayerDisplay_Bloom = 8,
};

// Player flag word bits.
enum : int32_t {
    PlayerBit_One = 1,
    PlayerBit_Mission = 2,
    PlayerBit_Boost = 4,
};

struct Player {
    Object* kart;         // the kart object; its record is a TruckRecord
    ChaseCam* camera;     // humans only
    Frame* cameraTarget;  // under the kart's frame
    SubCamera* subCamera; // the viewport's camera, or null
    int32_t hudPages;     // humans only: the head-up display's page-list slot + 1; 0 none
    float fov;            // 0.9, less 0.3 with two local players
    int32_t index;
    int32_t viewportSlot; // from creation flags 4, 8, 16, 32
    int32_t computer;
    int32_t flags;
    int32_t position, previousPosition; // 0 = leading
    int32_t gridPlace;                  // where it starts (from 0): its index unless the race arranges the grid
    int32_t lives;
    float viewport[4];  // x, y, width, height as fractions of the screen
    int32_t left, top;  // pixels on the 640 x 480 screen
    int32_t cameraMode; // 1 at creation; 0 while computer-driven
    float one;
    void* cameraScene; // the vehicle's CameraLws scene, its camera frame and fov
    Frame* cameraSceneFrame;
    float cameraSceneFov;
    GrV3d fixedOffset; // "FixedOffset"
    int32_t disableRearCam;
    int32_t displayFlags;
    Sprite* copies[3]; // reflection image, bloom source, bloom blur
    GrV3d startPosition, startAxis1, startAxis2;
    WeatherState* weather;
    Sprite* damageFlash;
    int32_t previousMission, mission;
    float money, bonus, meter, spareFloat, boostTimer, boostMeter, boostLevel, boostFraction;
    int32_t flagWord;
    float taxiTime, elapsed;
    int32_t kartWord;
    float floats[4];
    ChaseCamViews views;
    Frame* reflectionView; // the reflection pass's viewpoint, under the kart's frame
};

// The list's position table entry.
struct PlayerPosition {
    Player* player;
    float progress;
    float distance;
};

struct PlayerList {
    Frame* root; // identity root the karts hang under (in the object world)
    Player* players[PLAYER_MAX];
    int32_t count;
    int32_t viewportCount;
    PlayerPosition positions[PLAYER_MAX];
    float farClip;
    Sprite* black;
    int32_t roundRobin;
    int32_t finishSlots[PLAYER_MAX]; // -1 free
    ObjectList* pool;                // the karts' objects
    int32_t ownsObjects;             // the list started the object manager
};

void Player_CreateList();
void Player_DestroyList();
// Frees the list's own memory (players, karts, chase cameras) after the
// engine closed without the race's exit; its frames, sprites, cameras and
// vehicles went with the engine's pools.
void Player_ForgetStaleList();
PlayerList* Player_GetList();
// The pool the karts live in (null without a list).
ObjectList* Player_GetObjectPool();

// A new player with a kart of `vehicleName` (a vehicle configuration); null
// when 16 exist or memory runs out.
Player* Player_Create(const char* vehicleName, int32_t startValue, int32_t index, int32_t flags);
void Player_Destroy(Player* player);
// The vehicle configuration's trackside cameras into `camera`: section
// "VhRaycastVehicle", sub-section "Camera" keys "NumCameras" (at most 3) and
// "TrackCamOveride", then sub-sections "Cam0".."Cam2"; a camera counts only
// when it gives "InnerCircle". Leaves the configuration on the last
// sub-section read.
void Player_LoadTrackCameras(ChaseCam* camera, ConfigNode* config);
// One player per vehicle of the race: human where the front end's setup is
// not computer-driven. Returns the human count.
int32_t Race_CreatePlayers();

Player* Player_Get(int32_t i); // null for 16 or more
int32_t Player_GetCount();
// The game's account's label of a racer's kart (Game_GetKartLabel of its
// player); "none" for an object that is no racer's kart.
char* Player_GetKartLabel(const Object* kart, char* out, int32_t size);
int32_t Player_GetRacePosition(const Player* p);
int32_t Player_GetPreviousRacePosition(const Player* p);
int32_t Player_GetViewportCount();
int32_t Player_GetLives(const Player* p);
// The viewport's weather (rain or snow round its camera), or null.
WeatherState* Player_GetWeather(const Player* p);
void Player_SetLives(Player* p, int32_t lives);
void Player_SetStartTransform(int32_t i, const GrV3d* position, const GrV3d* axis1, const GrV3d* axis2);
float Player_GetMoney(const Player* p);
void Player_SetMoney(Player* p, float money); // not below 0

// The viewport cell of slot `cell` of `count` viewports (x, y, width,
// height as fractions): one full screen, two rows, or a grid of
// (count + 1) / 2 rows and columns filled row by row.
void Player_GetViewportCell(int32_t count, int32_t cell, float out[4]);
// The viewports' far clip: `far` (700 for 0), lowered for `count` viewports
// by (count - 1) / 3 of three quarters of it unless the level gave one for
// that count.
float Player_GetViewportFarClip(float far, int32_t count, int32_t levelGaveOne);

// Resets every player for a start and lays out the viewports; `callback`
// becomes each new sub-camera's pre-render callback.
using PlayerRenderCallback = void (*)(SubCamera* subCamera, Frame* cameraFrame, uintptr_t data);
void Player_Reset(PlayerRenderCallback callback, uintptr_t data);
// Sorts the position table and sets each player's position.
void Player_UpdatePositions();
// Every player's frame (dt 0 while paused): the ground step, the karts,
// and each person's camera in the kart's view, looking back while its rear
// view is on.
void Players_Update(float dt);
// The rear view of a person's chase camera: on, the camera stands at the
// rear offsets ahead of the kart looking back at it (a fixed-offset chase),
// unless the vehicle disables it; off, it chases again. A camera of any other
// type is left alone. Either change places the camera at once.
void Player_SetRearView(Player* player, int32_t on);
// The camera's finish mode (finished on): once the person's kart is over
// the line the race is watched from the level's trackside cameras (the
// chase goes on where the level has none). Off: the normal chase again,
// unless the vehicle's camera scene has the view. Either way the camera
// snaps to its new place.
void Player_SetFinishCamera(Player* player, int32_t finished);
// The running race's players step: elapsed time, taxi timers, and the
// positions re-sorted while `positions` is on (off once the results are
// recorded: the karts driving on after them keep the places shown).
void Player_UpdateRunning(float dt, int32_t positions);

// The viewport field of view of `fov` after one frame of dt for a chase
// camera of `type` at trackside point `point` with the kart `distance`
// away, in `view`, boosting or not, with `localPlayers`. Sets *snap when
// the trackside point fixes the value at once (index mod 4 of 2 or 3).
float Player_StepViewportFov(float fov, float dt, int32_t type, int32_t point, float distance, int32_t view,
                             int32_t boosting, int32_t localPlayers, int32_t* snap);
void Player_RenderViewports(Frame* levelFrame);

// The damage flash over the whole view for a kart's flash level f (0 draws
// nothing): the sprite (mode 1) twice, first darkening where its second
// colour lies (255 a, a = min(2 f, 1)), then taking green and blue away
// where its first colour lies (255 b, b = min(f, 0.75)).
void Player_DrawDamageFlash(Sprite* sprite, float f);

// Kart light quads. The effects hand over the "HeadLight" and "TailLight"
// textures (null: that light is not drawn; the race forgets them at its end).
void Player_SetLightTextures(Sprite3d* head, Sprite3d* tail);
// The points of one kart's lights, in its frame's space.
struct PlayerKartLights {
    const GrV3d* head;
    uint32_t headCount;
    const GrV3d* tail;
    uint32_t tailCount;
};
// Queues camera-facing 3 x 3 quads in the object world's space for every
// camera: the head lights (255, 255, 230) when `headLights` is set, the tail
// lights while braking or reversing ((255, 32, 32), white while reversing).
// Each add may overwrite the oldest quad of a full batcher.
void Player_QueueKartLights(Frame* kartFrame, const PlayerKartLights* lights, int32_t headLights, int32_t braking,
                            int32_t reversing);
// The kart's lights for the frame: its vehicle's points; no head lights
// while its player's own camera shows it from view 1 or 2 (a fixed-offset
// camera always shows them).
void Player_DrawKartEffects(Object* kart);

// Pickups of kinds 1 to 10 on the kart's player.
void Player_AwardPickup(Object* kart, int32_t kind, float amount);
// Takes min(money, amount) from the kart's player as coins; returns the
// coins dropped (0 for none).
int32_t Player_DropMoney(Object* kart, float amount);
