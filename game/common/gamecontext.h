// The game-wide context record and the game's small global values that
// every part of the game reads through getters: the requested flow, the
// frame time, the physics world with its list sizes, the spare frames and
// fonts, the track name and the language code. The boot (game.h) fills
// them; the race and the front end read them.
#pragma once

#include <cstdint>

struct FrontEndRuntime;
struct Sprite;
struct SubCamera;
struct VhWorld;

constexpr int32_t GAME_NAME_SIZE = 260;
constexpr int32_t GAME_SPARE_FRAMES = 16;
constexpr int32_t GAME_LOADING_IMAGES = 12; // main, 01..08, Boss1, Boss2, Demo
constexpr int32_t GAME_LOADING_TYPES = 5;
constexpr int32_t GAME_CLASS_VEHICLES = 24;
constexpr int32_t GAME_VEHICLE_NAME_SIZE = 128;

// Requested flow values.
enum GameFlow : int32_t {
    GameFlow_FrontEnd = 0,
    GameFlow_Race = 1,
    GameFlow_End = 2,
};

// The game-wide context: allocated zeroed by the boot, freed by the root
// state's exit; reached through Game_GetContext.
struct GameContext {
    SubCamera* camera; // full screen, near 0.5, far 700
    void* rootFrame;
    void* frame;        // under the root frame
    void* fallbackFont; // the built-in font
    void* primaryFont;
    void* secondaryFonts[4]; // 4 is the same font as 2
    char loadingImages[GAME_LOADING_IMAGES][GAME_NAME_SIZE];
    Sprite* loadingFrame;
    Sprite* loadingBar;
    Sprite* loadingIndicator; // only when there is no bar
    float loadingFramePos[2], loadingFrameSize[2];
    float loadingBarPos[2], loadingBarSize[2];
    int32_t loadingTypes[GAME_LOADING_TYPES]; // "DataSize" values
    int32_t animatingFont;
    float effectsVolume; // 0..1
    float musicVolume;   // 0..1, the jukebox volume at game start
    // The front end's part: the vehicle names of "Configs\Vehicles.cfg"
    // per engine class, and how many class 1 lists.
    char vehicleNames[3][GAME_CLASS_VEHICLES][GAME_VEHICLE_NAME_SIZE];
    int32_t class1VehicleCount;
    // The rest of the front end's runtime (screens, history, sounds,
    // background image and loading screen), allocated and freed with the
    // context by the boot: never null while the context exists.
    FrontEndRuntime* frontEnd;
};

// The list-size table: 18 named pool sizes, defaults set by the boot and
// overridden by "configs\listSizes.cfg".
enum GameList : int32_t {
    GameList_Frame,
    GameList_Config,
    GameList_ConfigSet,
    GameList_Lws,
    GameList_LwsSharedObject,
    GameList_Mesh,
    GameList_MeshSharedObject,
    GameList_MeshMaterial,
    GameList_MeshTexture,
    GameList_Font,
    GameList_Sprite3D,
    GameList_Particle,
    GameList_SoundFX,
    GameList_Viewport,
    GameList_PhysicsBody,
    GameList_PhysicsActiveBody,
    GameList_PhysicsGeometry,
    GameList_PhysicsVehicle,
    GAME_LIST_COUNT
};
// "frameList" ... "vhtkvehicle", as listSizes.cfg names them.
const char* Game_GetListName(int32_t list);
int32_t Game_GetListSize(int32_t list);
// All defaults: frameList 15360, configList 2048, configSetList 24, lwsList
// 1536, lwsSharedObjectList 1024, meshList 3072, meshSharedObjectList 513,
// meshMaterialList 64, meshTextureList 256, fontList 20, sprite3DList 140,
// particleList 800, soundFXList 800, viewportList 16, vhtkrigidbody 1024,
// vhtkactiverigidbody 1024, vhtkgeometry 1024, vhtkvehicle 16.
void Game_SetListSizeDefaults();
// Reads a plain-text list-size file through the file layer: lines "name,n"
// (CR and LF dropped) set the entry of exactly that name to n when n is
// above 0; other lines are ignored. 0 when the file does not open.
int32_t Game_ReadListSizes(const char* name);

void Game_RequestState(int32_t flow);
int32_t Game_GetRequestedState();

GameContext* Game_GetContext();
float Game_GetFrameTime();
void Game_SetFrameTime(float seconds);
// The game's physics world, from the game start to its exit; null outside.
VhWorld* Game_GetPhysicsWorld();
void* Game_GetFrame(int32_t index); // null for 16 and above
void* Game_GetFont();
void* Game_GetPrimaryFont();
void* Game_GetDefaultSecondaryFont();
void* Game_GetSecondaryFont(int32_t index); // secondary font index + 1; null from 4
const char* Game_GetPlayerVehicleName(int32_t player);
// How the game's account on stderr names a kart: the stem of its vehicle
// file and the player's number from 1 ("Vehicles\Kart03.cfg", player 2 ->
// "Kart03#3"; "none#3" without a vehicle, or for "NONE"). Written into `out` (`size` bytes,
// at least 1) and returned.
char* Game_FormatKartLabel(char* out, int32_t size, const char* vehicleFile, int32_t player);
// The label of player `player`'s kart from the player set-ups.
char* Game_GetKartLabel(int32_t player, char* out, int32_t size);
void Game_SetTrackName(const char* name);
const char* Game_GetTrackName();
const char* Game_GetLanguageCode(); // "EN"

// The game start's physics: the physics layer started, the world created
// from the four physics list sizes, the pick list opened (nothing while a
// world exists). Stopping undoes all three and quits the physics layer.
void Game_StartPhysics();
void Game_StopPhysics();
// Destroys and re-creates the physics world (when one exists) with the pick
// list around it.
void Game_ResetPhysicsWorld();
// Writes an engine counter as "%d" into the game's text buffer and points
// *text at it.
void Game_FormatCounterText(int32_t counter, const char** text);

// The boot's and the root state's exit's part (game.h), nobody else's.
// Zeroes every value above (the context is forgotten, not freed: the boot
// owns its memory) and stores the language code "EN".
void Game_ResetGlobals();
// The context the boot allocated, or null once the exit freed it.
void Game_SetContext(GameContext* context);
// The 16 spare frames and the font slot (the built-in font): created by the
// boot, destroyed and released by the root state's exit.
void Game_CreateSpareFrames();
void Game_DestroySpareFrames();
