// Between the front end and a race (and between the races of a sequence)
// the player sees a full-screen background image that fades in and out, with
// the loading panel drawn while files load. The images, the panel and its
// marker come from "Configs\FrontEnd\Load.cfg" (read by the game boot into
// the game context); the Launch screen's handlers live here too.
#pragma once

#include <cstdint>

// The background images: 0 the default ("LoadingScreenMain"), 1..8
// "LoadingScreen01".."08", 9 and 10 the two boss images, 11 the demo image.
constexpr int32_t FRONTEND_BACKGROUNDS = 12;
// The Launch screen chooses its background after this long and leaves after
// LAUNCH_LEAVE seconds.
constexpr float FRONTEND_LAUNCH_CHOOSE = 0.7f;
constexpr float FRONTEND_LAUNCH_LEAVE = 1.7f;

// Shows background image `index`. Unless forced, nothing happens when it is
// the image shown already (same index, or the same file in any case).
// Otherwise the current sprite is destroyed and the image loaded; when that
// fails the default image is loaded (index 0), and when that fails too a
// black sprite is made (index 0).
void FrontEnd_SetBackgroundImage(int32_t index, int32_t force);
int32_t FrontEnd_GetBackgroundIndex();

// Draws the background faded by v = min(1, 4 x max(0, t)) (alpha v x 255)
// over the whole screen, after a white screen when `whiteFirst`, and the
// loading text sections when there are any. 1 when the fade is complete:
// fading in once 4t reaches 1, fading out once 4t is 0 or less. Must be
// called inside a camera update.
int32_t FrontEnd_FadeBackground(int32_t whiteFirst, float t, int32_t fadingIn);

// Installs the loading draw as the file layer's progress callback (loading
// type `type`), with the background, panel and marker sprites white.
void FrontEnd_BeginLoadingScreen(int32_t type);
// Removes it.
void FrontEnd_EndLoadingScreen();
// The loading draw for a progress amount: the counter advances by
// int(min(amount, 33.333)); the background, the panel and two markers
// moving along the bar are drawn in a camera update of their own and shown
// at once. Nothing is drawn while another camera update is open (a load
// made during a frame's drawing) or while the draw runs already.
void FrontEnd_DrawLoadingProgress(float amount);
int32_t FrontEnd_GetLoadingCounter();
// Marker i's (0 or 1) left edge for a counter on a bar `left` .. `left +
// width`: 20 i + counter x 0.00066667 x (width - 16), brought back by (width
// - 16) until it is at most width - 20, plus left. A bar 20 wide or less has
// no room for markers: false.
bool FrontEnd_LoadingMarkerX(int32_t i, int32_t counter, float left, float width, float* x);
