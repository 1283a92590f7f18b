// The virtual joysticks behind the input family.  A back end (SDL game
// controllers) or a script plugs pads in and moves their controls; the
// joystick devices read them.  Pads are numbered by plug-in order; a pad that
// is unplugged keeps its number (a new pad takes the first free number) and
// its device reads DIERR_INPUTLOST until it comes back.  Every change is
// recorded (VOST_RECORD) as the script line below that replays it.
//
// A pad plugged with the name of a product in the game-controller mapping
// database (padmap.h) is mapped as SDL maps that product: its script's
// buttons, axes and hats are the product's raw controls, and its device
// reports the game-controller layout (see ControllerToJoystick).  A pad
// plugged "mapped" (SDL's own controllers) reports its controls as they come.
//
// Script verbs (registered with the window family's script):
//   pad <n> plug ["product name"] [forcefeedback] [mapped]   pad n is attached
//   pad <n> unplug
//   pad <n> axis x|y|z|rx|ry|rz|slider0|slider1 <value>   value -1 .. 1
//   pad <n> button <1..32> down|up
//   pad <n> pov <0..3> centre|<hundredths of a degree>
//   input lose                     every acquired device is lost once
#pragma once

#include <cstdint>
#include <string>

#include "platform/dinput/padmap.h"

namespace plat::input {

enum PadAxis { kAxisX, kAxisY, kAxisZ, kAxisRx, kAxisRy, kAxisRz, kSlider0, kSlider1, kAxisCount };
constexpr int kPadButtons = 32;
constexpr int kPadPovs = 4;
constexpr int kMaxPads = 16;
constexpr std::uint32_t kPovCentred = 0xFFFFFFFFu;

// The name of a pad plugged by a script without one (never looked up).
constexpr const char* kDefaultPadName = "Virtual Pad";
// The product name a pad in the game-controller layout reports.
constexpr const char* kControllerProductName = "Game Controller";

// Attaches pad `index` (0..15) with a product name; false for a bad index.
// `mapped`: the controls will come in the game-controller layout already.
bool PlugPad(int index, const std::string& productName, bool forceFeedback, bool mapped = false);
void UnplugPad(int index);
bool PadPlugged(int index);
// Axis value in -1 .. 1 (clamped); -1 is the minimum of the device's range.
void SetPadAxis(int index, PadAxis axis, float value);
void SetPadButton(int index, int button /* 1..32 */, bool down);
void SetPadPov(int index, int pov /* 0..3 */, std::uint32_t hundredthsOfDegree);
// Every acquired device of the family reads DIERR_INPUTLOST once.
void LoseDevices();

// The game-controller layout in a joystick record: left stick on X and Y,
// right stick on Rz (across) and Z (down and up), the triggers on the two
// sliders (-1 released, 1 full) and as buttons 7 and 8 past half way; A 1,
// B 2, X 3, Y 4, shoulders 5 and 6, Start 9, Back 10, stick clicks 11 and
// 12; the direction pad on hat 0.
void ControllerToJoystick(const ControllerState& state, float axes[kAxisCount], bool buttons[kPadButtons],
                          std::uint32_t* pov);
// Sets a pad's controls from a controller's state (the changes only).
void SetPadController(int index, const ControllerState& state);

} // namespace plat::input
