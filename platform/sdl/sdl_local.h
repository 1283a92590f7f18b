// Inside the SDL back end: the game-controller half (sdl_pads.cpp).
#pragma once

#include <SDL.h>

namespace plat::detail {

bool SdlPadsInit();
void SdlPadsQuit();
// Turns a controller event into pad changes; false for other events.
bool SdlPadEvent(const SDL_Event& event);

}  // namespace plat::detail
