// SDL game controllers as the input family's virtual pads.  Each controller
// takes the first free pad number while it is attached.  Mapping to the
// joystick record: left stick X/Y, right stick Rz (across) and Z (down and
// up), triggers on the two sliders and as buttons 7 and 8 when pressed past
// half way; A 1, B 2, X 3, Y 4, shoulders 5 and 6, Start 9, Back 10, stick
// clicks 11 and 12; the direction pad is hat 0.
#include <SDL.h>

#include <map>

#include "platform/dinput/pads.h"
#include "platform/sdl/sdl_local.h"

namespace plat::detail {
namespace {

struct Attached {
    SDL_GameController* controller;
    int pad;
};

// Live while the SDL back end runs: controllers by joystick instance id.
std::map<SDL_JoystickID, Attached>& Controllers()
{
    static std::map<SDL_JoystickID, Attached> controllers;
    return controllers;
}

float AxisValue(Sint16 v) { return v < 0 ? v / 32768.0f : v / 32767.0f; }

void Open(int deviceIndex)
{
    if (!SDL_IsGameController(deviceIndex)) return;
    SDL_GameController* c = SDL_GameControllerOpen(deviceIndex);
    if (!c) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
    if (Controllers().count(id)) {
        SDL_GameControllerClose(c);
        return;
    }
    int pad = 0;
    while (pad < input::kMaxPads && input::PadPlugged(pad)) ++pad;
    if (pad == input::kMaxPads) {
        SDL_GameControllerClose(c);
        return;
    }
    const char* name = SDL_GameControllerName(c);
    input::PlugPad(pad, name ? name : "Game Controller", SDL_GameControllerHasRumble(c) == SDL_TRUE);
    Controllers()[id] = {c, pad};
}

void Close(SDL_JoystickID id)
{
    auto it = Controllers().find(id);
    if (it == Controllers().end()) return;
    input::UnplugPad(it->second.pad);
    SDL_GameControllerClose(it->second.controller);
    Controllers().erase(it);
}

void Pov(const Attached& a)
{
    SDL_GameController* c = a.controller;
    const bool up = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP);
    const bool down = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    const bool left = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    const bool right = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    const int x = (right ? 1 : 0) - (left ? 1 : 0), y = (up ? 1 : 0) - (down ? 1 : 0);
    static const std::uint32_t kAngles[3][3] = {// [y + 1][x + 1], hundredths of a degree
                                                {22500, 18000, 13500},
                                                {27000, input::kPovCentred, 9000},
                                                {31500, 0, 4500}};
    input::SetPadPov(a.pad, 0, kAngles[y + 1][x + 1]);
}

} // namespace

bool SdlPadsInit() { return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0; }

void SdlPadsQuit()
{
    for (auto& [id, a] : Controllers()) SDL_GameControllerClose(a.controller);
    Controllers().clear();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool SdlPadEvent(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED: Open(e.cdevice.which); return true;
    case SDL_CONTROLLERDEVICEREMOVED: Close(e.cdevice.which); return true;
    case SDL_CONTROLLERAXISMOTION: {
        auto it = Controllers().find(e.caxis.which);
        if (it == Controllers().end()) return true;
        const int pad = it->second.pad;
        const float v = AxisValue(e.caxis.value);
        switch (e.caxis.axis) {
        case SDL_CONTROLLER_AXIS_LEFTX: input::SetPadAxis(pad, input::kAxisX, v); break;
        case SDL_CONTROLLER_AXIS_LEFTY: input::SetPadAxis(pad, input::kAxisY, v); break;
        case SDL_CONTROLLER_AXIS_RIGHTX: input::SetPadAxis(pad, input::kAxisRz, v); break;
        case SDL_CONTROLLER_AXIS_RIGHTY: input::SetPadAxis(pad, input::kAxisZ, v); break;
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: {
            const bool left = e.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT;
            input::SetPadAxis(pad, left ? input::kSlider0 : input::kSlider1, v * 2.0f - 1.0f);
            input::SetPadButton(pad, left ? 7 : 8, v > 0.5f);
            break;
        }
        default: break;
        }
        return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        auto it = Controllers().find(e.cbutton.which);
        if (it == Controllers().end()) return true;
        const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
        int button = 0;
        switch (e.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_A: button = 1; break;
        case SDL_CONTROLLER_BUTTON_B: button = 2; break;
        case SDL_CONTROLLER_BUTTON_X: button = 3; break;
        case SDL_CONTROLLER_BUTTON_Y: button = 4; break;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: button = 5; break;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: button = 6; break;
        case SDL_CONTROLLER_BUTTON_START: button = 9; break;
        case SDL_CONTROLLER_BUTTON_BACK: button = 10; break;
        case SDL_CONTROLLER_BUTTON_LEFTSTICK: button = 11; break;
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK: button = 12; break;
        default: Pov(it->second); return true;
        }
        input::SetPadButton(it->second.pad, button, down);
        return true;
    }
    default: return false;
    }
}

} // namespace plat::detail
