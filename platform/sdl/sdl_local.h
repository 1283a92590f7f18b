// Inside the SDL back end: the game-controller half (sdl_pads.cpp) and the
// message boxes it draws itself (sdl_msgbox.cpp).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/port/win32types.h"

namespace plat::detail {

bool SdlPadsInit();
void SdlPadsQuit();
// Turns a controller event into pad changes; false for other events.
bool SdlPadEvent(const SDL_Event& event);

// A message box laid out in screen pixels (the box's own coordinates).
struct MessageBoxButton {
    int id; // IDOK, IDCANCEL ...
    const char* label;
    SDL_Rect rect;
};
struct MessageBox {
    int scale = 1; // screen pixels per font pixel
    int width = 0, height = 0;
    std::string caption;            // shown in the title strip
    std::vector<std::string> lines; // the text, wrapped
    int textX = 0, textY = 0;       // top left of the first line
    int lineHeight = 0;             // from one line's top to the next's; the font's
                                    // cell is 5 x 9 font pixels, 6 apart
    std::vector<MessageBoxButton> buttons;
    int focus = 0;    // the button Return presses
    int pressed = -1; // the button the left mouse button went down on
};

// Lays the box out to fit a screen of that size: the buttons of the style
// (MB_OK ... MB_RETRYCANCEL), the focus on defaultButton, the text wrapped
// at words (lines that do not fit end in "...").
MessageBox LayOutMessageBox(const char* caption, const char* text, UINT style, int defaultButton, int screenWidth,
                            int screenHeight);
// A key pressed (Return, Space, Escape, Tab, arrows) or the left mouse
// button going down or up at (x, y): the id of the button chosen, else 0.
int MessageBoxKey(MessageBox& box, SDL_Keycode key, bool shift);
int MessageBoxMouse(MessageBox& box, int x, int y, bool down);
void DrawMessageBox(const MessageBox& box, SDL_Surface* surface);
// Copies pixels (0xAARRGGBB, rows packed, width x height) to the top left of
// a surface.
void ShowPixels(SDL_Surface* surface, const std::uint32_t* pixels, int width, int height);
// Shows the box in a window of its own centred on owner's display (or the
// first) until a button is chosen; events for other windows wait in the
// queue meanwhile.  A quit (SIGTERM or SIGINT, which SDL turns into one, or
// the session ending) refuses the box: the last button (Cancel, No, Ignore
// or OK) is the answer, and the quit stays queued for the program, which
// then ends.  0 when no window could be made.
int RunMessageBox(MessageBox& box, SDL_Window* owner);
// True when SDL's video driver shows nothing to anybody ("offscreen", which
// SDL falls back to when no display can be reached, or "dummy"): message
// boxes and dialogs then take their defaults at once, as headless runs do.
bool SdlDriverIsDisplayless(const char* driver);

} // namespace plat::detail
