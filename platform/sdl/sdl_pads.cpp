// SDL game controllers as the input family's virtual pads.  SDL's
// game-controller layer maps each known pad (its mapping database, with what
// SDL_GAMECONTROLLERCONFIG adds) to one layout, which the family's
// ControllerToJoystick lays into the joystick record (pads.h).  Each
// controller takes the first free pad number while it is attached and gives
// it up when unplugged; a pad plugged in again takes the first free number.
#include <SDL.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dinput/pads.h"
#include "platform/sdl/sdl_local.h"

namespace plat::detail {
namespace {

struct Attached {
    SDL_GameController* controller;
    int pad;
    input::ControllerState state;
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
    // SDL has mapped its controls already: the name is not looked up again.
    input::PlugPad(pad, name ? name : "Game Controller", SDL_GameControllerHasRumble(c) == SDL_TRUE, true);
    Controllers()[id] = {c, pad, {}};
    input::SetPadController(pad, input::ControllerState{}); // at rest until SDL reports a move
}

void Close(SDL_JoystickID id)
{
    auto it = Controllers().find(id);
    if (it == Controllers().end()) return;
    input::UnplugPad(it->second.pad);
    SDL_GameControllerClose(it->second.controller);
    Controllers().erase(it);
}

} // namespace

bool SdlPadsInit()
{
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    // The pads already plugged in are there before the program lists its
    // devices, whenever it first pumps events; their "added" events come
    // later and find them open.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) Open(i);
    return true;
}

std::vector<std::string> ControllerMappingDatabase()
{
    // The database is there while the game-controller layer is up; a headless
    // run brings it up just long enough to read it.
    const bool wasUp = SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
    if (!wasUp && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return {};
    std::vector<std::string> lines;
    const int count = SDL_GameControllerNumMappings();
    for (int i = 0; i < count; ++i) {
        if (char* line = SDL_GameControllerMappingForIndex(i)) {
            lines.emplace_back(line);
            SDL_free(line);
        }
    }
    if (!wasUp) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    return lines;
}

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
        if (it == Controllers().end() || e.caxis.axis >= input::kControllerAxes) return true;
        // SDL's axes come in the layout's order; triggers run 0 .. 32767.
        it->second.state.axes[e.caxis.axis] = AxisValue(e.caxis.value);
        input::SetPadController(it->second.pad, it->second.state);
        return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        auto it = Controllers().find(e.cbutton.which);
        if (it == Controllers().end() || e.cbutton.button >= input::kControllerButtons) return true;
        it->second.state.buttons[e.cbutton.button] = e.type == SDL_CONTROLLERBUTTONDOWN;
        input::SetPadController(it->second.pad, it->second.state);
        return true;
    }
    default: return false;
    }
}

} // namespace plat::detail
