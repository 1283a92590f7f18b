// The race's pause menu, also used for the end-of-race questions: opened by
// the pause button on any pad, it offers continue, restart, the music and
// effects volumes and quit, asks "are you sure" before restart and quit, and
// shows the replay question and the time-trial message when the race sets
// those pages.
#pragma once

#include <cstdint>

struct Sprite;

enum PauseMenuPage : int32_t {
    PauseMenuPage_Closed = 0,
    PauseMenuPage_Main = 1,
    PauseMenuPage_AreYouSure = 2,
    PauseMenuPage_Replay = 3,
    PauseMenuPage_TooLong = 4,
};

// Main page items.
enum PauseMenuItem : int32_t {
    PauseMenuItem_Continue = 1,
    PauseMenuItem_Restart = 2,
    PauseMenuItem_Music = 3,
    PauseMenuItem_Effects = 4,
    PauseMenuItem_Quit = 5,
};

// What PauseMenu_Update asks the race to do.
enum PauseMenuAction : int32_t {
    PauseMenuAction_None = 0,
    PauseMenuAction_Restart = 2,
    PauseMenuAction_Quit = 5,
    PauseMenuAction_EndResults = 6,
};

// Race lifetime: PauseMenu_Init to PauseMenu_Shutdown.
struct PauseMenu {
    int32_t page;     // PauseMenuPage
    int32_t item;     // focused main item, 1..5
    int32_t choice;   // 1 yes, 0 no
    Sprite* backdrop; // "ScreenAlphaDown"
    Sprite* surround; // "MenuSurround"
    Sprite* sliderBackground;
    Sprite* slider;
    int32_t pad;       // the pad that opened it (255: any)
    uint8_t padFilter; // pads the menu listens to (255: any)
    float clock;       // seconds open, for the animated font
};

// The volume step and the sliders' repeat time.
constexpr float PAUSEMENU_VOLUME_STEP = 1.0f / 16.0f;
constexpr float PAUSEMENU_REPEAT = 0.1f;

// Creates the record and reads "Configs\FrontEnd\PauseMenu.cfg" (section
// "PauseMenuData", sub-section "PauseMenu"): without the file the menu works
// and draws its texts without sprites (logged once).
void PauseMenu_Init();
void PauseMenu_Shutdown();
// After the engine closed without the race's exit: forgets the menu, whose
// sprites went with the engine's pools.
void PauseMenu_ForgetStale();
PauseMenu* PauseMenu_Get();
// One frame of input (frame time from the game); returns a PauseMenuAction.
int32_t PauseMenu_Update();
void PauseMenu_Render();
int32_t PauseMenu_IsPaused(); // the record exists and its page is not 0
void PauseMenu_SetPage(int32_t page);
// "ScreenAlphaDown" over the whole 640 x 480 screen.
void PauseMenu_RenderBackdrop();
// Info text `kind` (0 "LS_INFOTEXT_INFO06", 1 "...INFO02", 2 "...INFO03")
// at `position` (null: (64, 440)) in `colour` (null: white), in the
// animating secondary font at scale 0.65, over a 640 x 32 surround strip.
void PauseMenu_RenderInfoText(const float* position, int32_t kind, const uint8_t* colour);
// The music and effects volumes the menu sets (0..1), kept in the game
// context (or the menu's own while there is none).
void PauseMenu_SetVolumes(float music, float effects);
float PauseMenu_GetMusicVolume();
float PauseMenu_GetEffectsVolume();
