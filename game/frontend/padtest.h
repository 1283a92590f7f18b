// The front end's pad questions: did the player press select, back, up and
// so on, on pad n this frame, with n = 255 meaning any of the four pads.
// Each pad is asked through its slot of the pad table (its device and the
// code of the front-end action), so keyboard-driven and joystick pads both
// answer with their own buttons. The pause menu and the save screens ask the
// same questions.
//
// Filters: a single pad (255 = none) restricts the tests to that pad; while
// the pad filter is on, pads marked excluded are skipped. The pad whose
// press made the last test succeed is remembered.
#pragma once

#include <cstdint>

constexpr uint8_t FRONTEND_ANY_PAD = 255;
constexpr int32_t FRONTEND_PADS = 4;
// A held direction counts from values above this.
constexpr float FRONTEND_HELD_THRESHOLD = 0.75f;

// Each returns 1 when the action was pressed (non-zero now, zero the frame
// before) on a tested pad: 0 up, 1 down, 2 left, 3 right, 4 select, 5, 6.
int32_t FrontEnd_IsUpPressed(int32_t pad);
int32_t FrontEnd_IsDownPressed(int32_t pad);
int32_t FrontEnd_IsLeftPressed(int32_t pad);
int32_t FrontEnd_IsRightPressed(int32_t pad);
int32_t FrontEnd_IsSelectPressed(int32_t pad);
int32_t FrontEnd_IsAction5Pressed(int32_t pad);
int32_t FrontEnd_IsAction6Pressed(int32_t pad);
// Action 7 pressed, or action 10 pressed on a keyboard-driven pad.
int32_t FrontEnd_IsBackPressed(int32_t pad);
// The direction's value is above 0.75.
int32_t FrontEnd_IsUpHeld(int32_t pad);
int32_t FrontEnd_IsDownHeld(int32_t pad);
int32_t FrontEnd_IsLeftHeld(int32_t pad);
int32_t FrontEnd_IsRightHeld(int32_t pad);
// Pad button 24 pressed on the pad's device when it is a joystick, or Escape
// pressed on the keyboard (on every tested pad's turn).
int32_t FrontEnd_IsPausePressed(int32_t pad);
// Visits the pads and reports no press: nothing counts as "any button", so
// the pause menu opens on its pause button only.
int32_t FrontEnd_IsAnyButtonPressed(int32_t pad);
// Select on pads 0, 1, 2, 3 in turn; 1 at the first.
int32_t FrontEnd_IsSelectPressedOnAnyPad();

// Filters and memory (game lifetime).
int32_t FrontEnd_GetLastPad();
void FrontEnd_SetSinglePad(int32_t pad); // FRONTEND_ANY_PAD lifts the restriction
int32_t FrontEnd_GetSinglePad();
void FrontEnd_SetPadFilter(int32_t on);
int32_t FrontEnd_GetPadFilter();
void FrontEnd_SetPadExcluded(int32_t pad, int32_t excluded); // pads 0..3
int32_t FrontEnd_IsPadExcluded(int32_t pad);
// Single pad 255, filter off, no exclusions, last pad 0.
void FrontEnd_ResetPadFilters();
