// Game-controller mappings: lines of SDL's mapping database
//   GUID,name,a:b1,b:b2,...,leftx:a0,dpup:h0.1,lefttrigger:a3,...,platform:Linux,
// read by the rules SDL's game-controller layer applies, so that a pad whose
// controls arrive raw (a scripted pad named after a known product) reports
// the same game-controller layout as a pad SDL opens.  Sources: bN button N
// (from 0), aN axis N, hH.M hat H in direction mask M (1 up, 2 right, 4
// down, 8 left); a '+' or '-' before a source or a target takes half of the
// axis, a '~' after an axis source inverts it.  Fields the layout has no use
// for (guide, paddles, misc buttons, hints) are read and passed over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::input {

// The game-controller layout (the order of SDL's own lists).
enum ControllerButton {
    kButtonA,
    kButtonB,
    kButtonX,
    kButtonY,
    kButtonBack,
    kButtonGuide,
    kButtonStart,
    kButtonLeftStick,
    kButtonRightStick,
    kButtonLeftShoulder,
    kButtonRightShoulder,
    kButtonDpadUp,
    kButtonDpadDown,
    kButtonDpadLeft,
    kButtonDpadRight,
    kControllerButtons
};
enum ControllerAxis { kLeftX, kLeftY, kRightX, kRightY, kLeftTrigger, kRightTrigger, kControllerAxes };

// A pad as a game controller: sticks -1 .. 1 (y down), triggers 0 .. 1.
struct ControllerState {
    bool buttons[kControllerButtons] = {};
    float axes[kControllerAxes] = {};
};

// A pad's raw controls: axes -1 .. 1 (a0 .. a7), buttons b0 .. b31, hats as
// the joystick reports them (hundredths of a degree, 0xFFFFFFFF centred).
struct RawPadState {
    float axes[8] = {};
    bool buttons[32] = {};
    std::uint32_t hats[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

struct PadMapping {
    enum Kind : std::uint8_t { kNone, kButton, kAxis, kHat };
    struct Source {
        Kind kind = kNone;
        int index = 0;         // button, axis or hat number
        int hatMask = 0;       // kHat: direction bits
        int half = 0;          // kAxis: +1 / -1 the positive / negative half, 0 whole
        bool inverted = false; // kAxis: '~'
        int targetHalf = 0;    // a half-axis target: +1 / -1
    };
    std::string name;
    // Each target may be fed by more than one source (an axis and a half
    // axis from two buttons, say); their values combine.
    std::vector<Source> buttons[kControllerButtons];
    std::vector<Source> axes[kControllerAxes];
};

// One database line; false (and `out` untouched) when it is not a mapping
// for this platform: fewer than three fields, an empty name, a field that
// names a known target with a malformed source, or another platform.
bool ParsePadMapping(const std::string& line, PadMapping* out);

// The game-controller state a raw pad gives under a mapping.
ControllerState ApplyPadMapping(const PadMapping& mapping, const RawPadState& raw);

// The mapping of a product name: the first line of the database with that
// name, compared without regard to case; null when none.  The database is
// SDL's own (built in, with what SDL_GAMECONTROLLERCONFIG adds) where the
// platform is built with SDL, read once; tests may replace it.
std::shared_ptr<const PadMapping> FindPadMapping(const std::string& productName);
void SetPadMappingDatabase(std::vector<std::string> lines);

} // namespace plat::input
