// The front end: one state on the engine's state stack that shows the menu
// screens. The game-flow state pushes it when the requested flow is the
// front end; it pops itself when the player starts a race or quits.
//
// Everything it reads is kept in the front-end runtime inside the game
// context, so that the choices made survive the state and are read by the
// race. Screens are configured in "Configs\FrontEnd\FrontEnd.cfg" (or
// "Configs\FrontEnd\FrontEnd_Demo.cfg" in the demo build): one section per
// screen, named after it (see screentable.h), with its title, flags, items
// ("Item%d") and optional timed text file.
#pragma once

#include <cstdint>

#include "game/frontend/screentable.h"
#include "game/common/setups.h"

struct AnimController;
struct AppState;
struct Frame;
struct LwsScene;
struct Sprite;
struct SoundBuffer;

constexpr int32_t FRONTEND_SECONDARY_IMAGES = 10;
constexpr int32_t FRONTEND_USER_STRINGS = 10;
constexpr int32_t FRONTEND_HISTORY = 16;
constexpr int32_t FRONTEND_SECTION_ITEMS = 32;
constexpr int32_t FRONTEND_CODE_LENGTH = 12;
// Racers the player-select screens fill: every player setup; the game's
// MaxVehicles decides how many of them race.
constexpr int32_t FRONTEND_RACERS = FRONTEND_MAX_PLAYERS;
constexpr int32_t FRONTEND_CHARACTERS = 8; // characters offered by the player-select screens
// The fade value a fading screen change rises to (at 4 per second).
constexpr float FRONTEND_FADE_TOP = 1.25f;
// Frame times above this are cut to it.
constexpr float FRONTEND_MAX_FRAME_TIME = 0.05f;

// One image drawn with a focused item.
struct FrontEndSecondaryImage {
    float x, y;
    float w, h; // 0: the image's own size
    char* name; // owned
    Sprite* sprite;
};

// One menu item, read from an "Item%d" sub-section.
struct FrontEndItem {
    uint32_t style;       // bit i: FrontEndItemStyle i
    float x, y;           // "Pos"
    uint32_t text;        // text-id hash of "Text"; 0 = no text
    const char* liveText; // a screen handler's text shown in its place (not owned); null = none
    int32_t linkScreen;   // -1 = none
    int32_t linkSaveMode; // save-screen mode, used when no screen is linked
    int32_t linkPageMode; // the card pages' mode ("ViSerialise_Mode_*"), when neither is; 0 = none
    int32_t returnValue;  // "ReturnValue", -1 when absent
    float imageX, imageY; // "ImagePos"
    float imageW, imageH; // "ImageSize"; 0 means the sprite's own pixel size
    char* imageName;      // owned
    Sprite* image;        // colour 255, 255, 255, 255
    int32_t disabled;     // style "Disabled"
    int32_t sound;        // played on select (0 = none)
    int32_t focusSound;   // "SoundHi": played 0.5 s after gaining the focus
    float focusTimer;     // 0 on gaining focus; -1 once the focus sound played
    FrontEndSecondaryImage secondary[FRONTEND_SECONDARY_IMAGES];
    char* userData[FRONTEND_USER_STRINGS]; // owned; read by screen handlers
    float bobLo[2], bobHi[2];
    float scaleLo, scaleHi, fadeLo, fadeHi, dullLo, dullHi;
    // Animation.
    float phase;
    float fade, dull, dullIcon, scale, scaleIcon; // factors
    float bobTarget[2], bob[2];                   // target and smoothed offsets
};

// One item of a text section.
struct FrontEndSectionItem {
    float x, y, scale; // "Item%d": x, y and the text scale
    char* text;        // owned; null = no text
    float boxW, boxH;  // 0 x 0: one line
    uint8_t colour[4];
    int32_t font;    // 2: the first secondary font frame, else the primary font
    float spacing;   // line spacing in a box
    char* imageName; // owned
    Sprite* image;   // preloaded unless the section defers its loads
};

struct FrontEndSection {
    float displayTime, fadeTime;
    int32_t secondary, deferLoad, centre, right;
    int32_t itemCount;
    float timer;
    float alpha; // 0..1
    FrontEndSectionItem items[FRONTEND_SECTION_ITEMS];
};

// A screen's "TextFile": timed sections of texts and images shown one after
// another (or one chosen by the focus).
struct FrontEndSectionFile {
    int32_t loaded;
    FrontEndSection* sections; // owned
    int32_t count;
    int32_t current;
    int32_t hold;                          // no automatic advance
    int32_t followFocus;                   // the section shown is the screen's focus index
    float fixedAlpha;                      // alpha used while holding or following the focus
    float alphaFactor;                     // 1.0 once loaded
    Sprite* slots[FRONTEND_SECTION_ITEMS]; // images of the current section
};

struct FrontEndScreenAnim {
    Frame* frame;
    AnimController* controller;
};

struct FrontEndScreen {
    int32_t id;
    int32_t noScene;
    char* sceneName; // owned
    Frame* sceneFrame;
    LwsScene* sceneInstance; // the screen's own LightWave scene, looping
    float time;              // seconds on screen, 0 on entry
    float titleX, titleY;
    int32_t titleUseXPos;
    float titleScale;   // 1.25 by default
    uint32_t titleText; // text-id hashes
    uint32_t infoText;
    float textColour[3]; // 0..255, 255 by default
    int32_t fadeEntry;
    float fade;          // 0 shown, up to 1.25 while fading out
    int32_t horizontal;  // items navigated left / right
    int32_t isStatic;    // the focus never moves
    int32_t override;    // selecting does nothing generic
    FrontEndItem* items; // owned
    int32_t itemCount;
    int32_t focus;
    char* textFileName; // owned
    FrontEndSectionFile textFile;
    int32_t animCount;
    FrontEndScreenAnim* anims; // owned
    int32_t returnValue;       // -1 on entry; the chosen item's when it leaves by a link
};

// The front end's part of the game context (game lifetime). What outlives
// the front-end state: the title-seen flag, the player choices, the fade
// sprite, the background image and sounds 1..6.
struct FrontEndRuntime {
    int32_t titleSeen;
    int32_t racerCharacter[FRONTEND_RACERS];
    int32_t racerPad[FRONTEND_RACERS];
    int32_t requested; // FrontEndScreenId
    int32_t current;
    FrontEndScreen screens[FRONTEND_SCREEN_COUNT];
    AppState* result;          // what the update hands back
    char* backgroundSceneName; // owned
    Frame* backgroundFrame;
    LwsScene* backgroundInstance;
    Frame* attachedFrame; // the scene frame attached under the scene root
    LwsScene* attachedInstance;
    Sprite* fade;      // full-screen white, created on the first init
    char* infoBarName; // owned
    Sprite* infoBar;
    int32_t history[FRONTEND_HISTORY + 1]; // screen ids, -1 after the last
    SoundBuffer* sounds[FRONTEND_SOUND_COUNT];
    int32_t musicPending;
    float starPos[2];
    int32_t starCountPosGiven;
    float starCountPos[2];
    int32_t starCountJustify; // 1 keeps x, 2 ends at x, others centre on x
    float starCountScale;
    char* starName; // owned names and their sprites
    Sprite* star;
    char* lockName;
    Sprite* lock;
    char* unknownName;
    Sprite* unknown;
    char* reverseName;
    Sprite* reverse;
    int32_t lockOffsetX, lockOffsetY;
    char graphicsFolder[8]; // "GFX"
    int32_t autoLaunchLevel;
    int32_t allowDemoMode; // read and kept; no demonstration is run
    float attractTimeout, attractGameTime;
    int32_t demoFlag;
    // Code entry on the Credits screen.
    char code[FRONTEND_CODE_LENGTH + 1];
    float codeTimer;
    const char* altStarText; // replaces the star count until the next screen change
    // Background images, fades and loading screens.
    Sprite* background;
    int32_t backgroundIndex;
    FrontEndSectionFile loadingText; // sections chosen by the background index (none loaded yet)
    float launchTime;
    int32_t launchChosen;
    int32_t loadingType;
    int32_t loadingCounter;
    int32_t initialised; // the state's init ran and its shutdown has not
    float frameTime;     // this frame's time, cut to 0.05 s
    int32_t frames;      // updates since the game began
};

// The runtime inside the game context, or null before the boot made it.
FrontEndRuntime* FrontEnd_GetRuntime();

// Creates the state (one-shot FrontEnd_Init, update FrontEnd_Update, render
// FrontEnd_Render, exit FrontEnd_Shutdown); the caller pushes it.
AppState* FrontEnd_CreateProcess();
// Loads everything: configuration, screens, items, sprites, sounds; sets the
// first screen (Title until it was seen, else Main, or the podium when the
// race asked for it) and calls every screen's load callback.
void FrontEnd_Init(AppState* state);
// Frees what the init loaded, in reverse.
void FrontEnd_Shutdown(AppState* state);
// Game end: releases what outlives the state (fade sprite, background image,
// sounds 1..6). The root state's exit calls it.
void FrontEnd_ReleaseGameResources();
// A runtime left by an earlier game whose engine closed without the
// front end's or the game's exit: frees the front end's own memory only
// (the engine took its sprites, frames and sounds with it).
void FrontEnd_ForgetStaleRuntime();

// The sprite of an image named as data ("GFX\FrontEnd\Star.png"), found
// through the file layer (loose files or archives): Sprite_LoadImage of the
// resolved path, so sprites are shared by that path. Null for a null or
// empty name or an image that does not load.
Sprite* FrontEnd_LoadImage(const char* name);

// Loads the 33 sounds (1..6 only when not loaded yet).
void FrontEnd_LoadSounds();
// Releases sounds 7..33.
void FrontEnd_ReleaseAnnouncerSounds();
// Plays the sound of that index when it is loaded; 0 plays nothing.
void FrontEnd_PlaySound(int32_t index);

// Loads a screen's text file; 1, or 0 with the record zeroed.
int32_t FrontEnd_LoadSectionFile(const char* name, FrontEndSectionFile* file);
void FrontEnd_FreeSectionFile(FrontEndSectionFile* file);
// Section i, or null outside 0..count-1.
FrontEndSection* FrontEnd_GetSection(FrontEndSectionFile* file, int32_t i);
// current = i clamped to 0..count-1.
void FrontEnd_SetSection(FrontEndSectionFile* file, int32_t i);
void FrontEnd_UpdateSections(FrontEndSectionFile* file, float dt);
void FrontEnd_DrawSections(FrontEndSectionFile* file, int32_t texts, int32_t images);

// A new owned copy of `text` in *out (the old one freed); a text beginning
// with "LS" is looked up as a language id first and replaced when found.
void FrontEnd_DupText(char** out, const char* text);
// Called first by the init and last by the shutdown: frees what other states
// left in the engine's shared pools (sound lists, the rendering library's
// free lists and resource arena) and resets the game's physics world.
void FrontEnd_ClearEngineResources();

// Per frame (screenflow.cpp).
AppState* FrontEnd_Update(AppState* state, float dt);
void FrontEnd_Render(AppState* state);
// Requests screen `id`: its focus goes to the first item without "Ignore"
// and its text file back to section 0; with `push` the current screen is
// pushed on the history. Returns the history depth used (0..15), 16 when the
// history is full, or `push` when it is 0.
int32_t FrontEnd_SetScreen(int32_t id, int32_t push, int32_t playSound);
// Pops the history into the requested screen (nothing when it is empty).
void FrontEnd_GoBack();
void FrontEnd_UpdateItems(float dt);
// Previous / next: left / right on a "Horizontal" screen, else up / down.
int32_t FrontEnd_IsPreviousPressed();
int32_t FrontEnd_IsNextPressed();
void FrontEnd_AnimateFocusedItem(FrontEndItem* item, float dt);
void FrontEnd_AnimateItem(FrontEndItem* item, float dt);
void FrontEnd_ResetItemAnimation(FrontEndItem* item, int32_t focused);
void FrontEnd_UpdateBackgroundScene(float dt);
void FrontEnd_DrawItemImages();
void FrontEnd_DrawItemTexts();
void FrontEnd_UpdateCodeEntry(float dt);
AnimController* FrontEnd_GetScreenAnim(FrontEndScreen* screen, int32_t i);
Frame* FrontEnd_GetScreenAnimFrame(FrontEndScreen* screen, int32_t i);
// Hands "Track1", "Track2" or "Track3" to the game.
void FrontEnd_PickRandomTrack();
// A random track, then the race is requested and the front end pops.
void FrontEnd_StartRace();

// What the front end draws and plays, for tests: every sprite and text it
// draws and every sound index it plays. Null fields are not called; null
// removes the observer.
struct FrontEndDraw {
    const Sprite* sprite; // a sprite drawn, else null
    const char* text;     // a text drawn, else null
    float x, y, w, h;     // sprites: the rectangle; texts: position and measured width, line height
    float scale;          // texts
    uint8_t colour[4];    // r, g, b, a
};
struct FrontEndObserver {
    void (*draw)(const FrontEndDraw& draw, void* data);
    void (*sound)(int32_t index, void* data);
    void* data;
};
void FrontEnd_SetObserver(const FrontEndObserver* observer);
