// The virtual joysticks behind the input family.  A back end (SDL game
// controllers) or a script plugs pads in and moves their controls; the
// joystick devices read them.  Pads are numbered by plug-in order; a pad that
// is unplugged keeps its number (a new pad takes the first free number) and
// its device reads DIERR_INPUTLOST until it comes back.  Every change is
// recorded (VOST_RECORD) as the script line below that replays it.
//
// Script verbs (registered with the window family's script):
//   pad <n> plug ["product name"] [forcefeedback]   pad n is attached
//   pad <n> unplug
//   pad <n> axis x|y|z|rx|ry|rz|slider0|slider1 <value>   value -1 .. 1
//   pad <n> button <1..32> down|up
//   pad <n> pov <0..3> centre|<hundredths of a degree>
//   input lose                     every acquired device is lost once
#pragma once

#include <cstdint>
#include <string>

namespace plat::input {

enum PadAxis { kAxisX, kAxisY, kAxisZ, kAxisRx, kAxisRy, kAxisRz, kSlider0, kSlider1, kAxisCount };
constexpr int kPadButtons = 32;
constexpr int kPadPovs = 4;
constexpr int kMaxPads = 16;
constexpr std::uint32_t kPovCentred = 0xFFFFFFFFu;

// Attaches pad `index` (0..15) with a product name; false for a bad index.
bool PlugPad(int index, const std::string& productName, bool forceFeedback);
void UnplugPad(int index);
bool PadPlugged(int index);
// Axis value in -1 .. 1 (clamped); -1 is the minimum of the device's range.
void SetPadAxis(int index, PadAxis axis, float value);
void SetPadButton(int index, int button /* 1..32 */, bool down);
void SetPadPov(int index, int pov /* 0..3 */, std::uint32_t hundredthsOfDegree);
// Every acquired device of the family reads DIERR_INPUTLOST once.
void LoseDevices();

} // namespace plat::input
