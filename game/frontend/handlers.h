// The screen handlers named by the screen table. The Launch screen's live
// with the loading screens, the game set-up screens' in gamesetup.cpp, the
// options, controller, information, podium and quit screens' in options.cpp.
#pragma once

#include <cstdint>

// Handlers of the set-up, options, controller, information, podium and quit
// screens: X(name) for each.
#define FRONTEND_SCREEN_HANDLERS(X)                                                                                    \
    X(PlayGameEnter)                                                                                                   \
    X(OptionsEnter)                                                                                                    \
    X(MenuUpdate) X(EngineEnter) X(EngineExit) X(EngineUpdate) X(PlayerSelectEnter) X(PlayerSelectExit)                \
        X(PlayerSelectUpdate) X(PlayerSelectPreRender) X(PlayerSelectPostRender) X(PlayerSelect2Enter)                 \
            X(PlayerSelect2Exit) X(PlayerSelect2Update) X(PlayerSelect2PreRender) X(PlayerSelect2PostRender)           \
                X(PlayerSelect3DEnter) X(PlayerSelect3DExit) X(PlayerSelect3DUpdate) X(PlayerSelect3DPreRender)        \
                    X(PlayerSelect3D_2Load) X(PlayerSelect3D_2Unload) X(PlayerSelect3D_2Enter) X(PlayerSelect3D_2Exit) \
                        X(PlayerSelect3D_2Update) X(PlayerSelect3D_2PreRender) X(PlayerSelect3D_2PostRender)           \
                            X(CupSelectEnter) X(CupSelectExit) X(CupSelectUpdate) X(CupSelectPostRender)               \
                                X(LevelSelectEnter) X(LevelSelectExit) X(LevelSelectUpdate) X(LevelSelectPreRender)    \
                                    X(LevelSelectPostRender) X(ControllerOptionsEnter) X(ControllerOptionsExit)        \
                                        X(ControllerOptionsUpdate) X(ControllerOptionsPreRender)                       \
                                            X(ControllerOptionsPostRender) X(ControllerOptions2Enter)                  \
                                                X(ControllerOptions2Exit) X(ControllerOptions2Update)                  \
                                                    X(ControllerOptions2PreRender) X(GameOptionsEnter)                 \
                                                        X(GameOptionsUpdate) X(SoundOptionsEnter) X(SoundOptionsExit)  \
                                                            X(SoundOptionsUpdate) X(SoundOptionsPreRender)             \
                                                                X(VehicleSetupUpdate) X(InformationEnter)              \
                                                                    X(InformationUpdate) X(InformationPostRender)      \
                                                                        X(GameModesExit) X(TimeGameExit)               \
                                                                            X(MoneyGameExit) X(QuitGameUpdate)         \
                                                                                X(PodiumLoad) X(PodiumUnload)          \
                                                                                    X(PodiumEnter) X(PodiumExit)       \
                                                                                        X(PodiumUpdate)                \
                                                                                            X(PodiumPostRender)

#define FRONTEND_DECLARE_HANDLER(name) void FrontEnd_##name(void* argument);
FRONTEND_SCREEN_HANDLERS(FRONTEND_DECLARE_HANDLER)
#undef FRONTEND_DECLARE_HANDLER

// The Launch screen (defined with the loading screens): the way from the
// menus into a race.
void FrontEnd_LaunchEnter(void* argument);
void FrontEnd_LaunchExit(void* argument);
void FrontEnd_LaunchUpdate(void* argument);
void FrontEnd_LaunchPreRender(void* argument);

// What the screens hold while they are shown, for tests: the level-select
// step (0 the level, 1 option A, 2 option B, 3 laps, 4 done); the character
// under a player-select panel's cursor (-1 without a player) with its pad
// and whether it is confirmed; the sound options' switch.
int32_t FrontEnd_GetLevelStep();
int32_t FrontEnd_GetPanelCharacter(int32_t panel, int32_t* pad, int32_t* confirmed);
int32_t FrontEnd_GetSoundSwitch();

// After the engine closed without the screens' exits: the frames, scenes and
// line buffers the option, podium and set-up screens held went with the
// engine's pools, so only the handles are dropped (the controller screen's
// line buffer, our own memory, is freed).
void FrontEnd_ForgetStaleOptionScreens();
void FrontEnd_ForgetStaleSetupScreens();
