/*
 * Draws the loading screen while files load and runs the Launch screen that leads into a race.
 * FrontEnd_BeginLoadingScreen installs a progress callback and copies the panel layout into
 * g_loading; each report then reaches FrontEnd_DrawLoadingProgress, which advances the runtime's
 * counter and draws a frame, until FrontEnd_EndLoadingScreen removes the callback. The Launch
 * handlers time the change of background, fade it in through FrontEnd_FadeBackground and start the
 * race on exit. Background, index and counter live in the shared front-end runtime, so the
 * functions that use it test it for null first.
 */
#include "game/frontend/loading.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "engine/shell/camera.h"
#include "engine/core/file.h"
#include "engine/graphics/sprite.h"
#include "game/frontend/frontend_local.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/jukebox.h"

namespace {

constexpr float kMarkerWidth = 16.0f;
constexpr float kMarkerSpacing = 20.0f;
// Share of the marker's travel covered per counter unit: about 1500 units carry a marker once
// along the bar.
constexpr float kMarkerRate = 0.00066667f;
constexpr float kMostProgress = 33.333f;
constexpr float kFadeRate = 4.0f;
constexpr int32_t kRandomBackgrounds = 3;

// Loading-screen lifetime (begin to end): the type and the panel.
struct Loading {
    int32_t active;
    int32_t drawing; // the draw runs: a load it makes reports no further progress
    SpriteRect panel;
    float barLeft, markerY, barWidth, markerHeight;
} g_loading;

FrontEndRuntime* Runtime() { return FrontEnd_GetRuntime(); }

// Falls back to the indicator sprite when there is no bar sprite; the result is null when neither
// exists.
Sprite* Marker(GameContext* c) { return c->loadingBar != nullptr ? c->loadingBar : c->loadingIndicator; }

const char* ImageName(int32_t index)
{
    GameContext* c = Game_GetContext();
    if (c == nullptr || index < 0 || index >= FRONTEND_BACKGROUNDS) return nullptr;
    return c->loadingImages[index];
}

void Progress(uint32_t, float bytes, void*) { FrontEnd_DrawLoadingProgress(bytes); }

} // namespace

void FrontEnd_SetBackgroundImage(int32_t index, int32_t force)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    if (!force && rt->background != nullptr) {
        const char* wanted = ImageName(index);
        const char* shown = ImageName(rt->backgroundIndex);
        if (index == rt->backgroundIndex) return;
        // Two indexes can name the same file. The sprite is kept then, and backgroundIndex keeps
        // its old value too.
        if (wanted != nullptr && shown != nullptr && wanted[0] != '\0' && strcasecmp(wanted, shown) == 0) return;
    }
    Sprite_Destroy(&rt->background);
    rt->backgroundIndex = index;
    rt->background = FrontEnd_LoadImage(ImageName(index));
    if (rt->background == nullptr) {
        // The index follows the image really shown, since the loading text section is chosen by
        // it.
        rt->backgroundIndex = 0;
        rt->background = FrontEnd_LoadImage(ImageName(0));
    }
    if (rt->background == nullptr) {
        rt->background = Sprite_Create();
        Sprite_SetColour(rt->background, 0.0f, 0.0f, 0.0f, 255.0f);
    }
}

int32_t FrontEnd_GetBackgroundIndex()
{
    FrontEndRuntime* rt = Runtime();
    return rt != nullptr ? rt->backgroundIndex : 0;
}

int32_t FrontEnd_FadeBackground(int32_t whiteFirst, float t, int32_t fadingIn)
{
    // t 0.125 gives v 0.5 and, cut to a whole number, alpha 127; from t 0.25 on the image is
    // opaque.
    const float v = std::min(1.0f, kFadeRate * std::max(0.0f, t));
    if (FrontEndRuntime* rt = Runtime()) {
        if (whiteFirst && rt->fade != nullptr) {
            Sprite_SetColour(rt->fade, 255.0f, 255.0f, 255.0f, 255.0f);
            fe::DrawSprite(rt->fade, nullptr);
        }
        Sprite_SetAlpha(rt->background, static_cast<float>(static_cast<int32_t>(v * 255.0f)));
        fe::DrawSprite(rt->background, nullptr);
        FrontEndSectionFile& text = rt->loadingText;
        if (text.loaded) {
            text.fixedAlpha = v;
            FrontEnd_SetSection(&text, rt->backgroundIndex);
            FrontEnd_UpdateSections(&text, 1.0f);
            FrontEnd_DrawSections(&text, 1, 1);
        }
    }
    // Tests t itself, not the clamped v. A fade out therefore ends only when the caller has
    // counted t down to 0.
    return fadingIn ? kFadeRate * t >= 1.0f : kFadeRate * t <= 0.0f;
}

void FrontEnd_BeginLoadingScreen(int32_t type)
{
    FrontEndRuntime* rt = Runtime();
    GameContext* c = Game_GetContext();
    if (rt == nullptr || c == nullptr) return;
    File_BeginProgress(static_cast<uint32_t>(type), Progress, nullptr);
    rt->loadingType = type;
    rt->loadingCounter = 0;
    // Brings back full alpha as well as white: FrontEnd_FadeBackground may have left the
    // background partly transparent.
    for (Sprite* sprite : {rt->background, c->loadingFrame, Marker(c)})
        Sprite_SetColour(sprite, 255.0f, 255.0f, 255.0f, 255.0f);
    g_loading = Loading{};
    g_loading.active = 1;
    g_loading.panel = {c->loadingFramePos[0], c->loadingFramePos[1], c->loadingFrameSize[0], c->loadingFrameSize[1]};
    g_loading.barLeft = c->loadingBarPos[0];
    g_loading.markerY = c->loadingBarPos[1];
    g_loading.barWidth = c->loadingBarSize[0];
    g_loading.markerHeight = c->loadingBarSize[1];
}

void FrontEnd_EndLoadingScreen()
{
    File_EndProgress();
    g_loading.active = 0;
}

bool FrontEnd_LoadingMarkerX(int32_t i, int32_t counter, float left, float width, float* x)
{
    // The markers need more than their own width and spacing to move in.
    if (!(width > kMarkerSpacing)) return false;
    // With width 216 the span is 200, so counter 750 puts marker 0 about 100 from the left edge
    // and marker 1 about 120. The guard above keeps the span over 4, so the division below is
    // never by zero.
    const float span = width - kMarkerWidth;
    float at = kMarkerSpacing * static_cast<float>(i) + static_cast<float>(counter) * kMarkerRate * span;
    // Takes off the fewest whole spans that bring the marker to the limit or below. At width 216
    // the limit is 196: a marker at 197 goes back one span to -3, so a wrapped marker can start up
    // to 4 left of the bar.
    if (at > width - kMarkerSpacing) at -= std::ceil((at - (width - kMarkerSpacing)) / span) * span;
    *x = at + left;
    return true;
}

void FrontEnd_DrawLoadingProgress(float amount)
{
    FrontEndRuntime* rt = Runtime();
    GameContext* c = Game_GetContext();
    if (rt == nullptr || c == nullptr) return;
    // Counted before the early return, so progress made while nothing can be drawn still moves the
    // markers next time. An amount of 50 adds 33, and the sum is cut to a whole number.
    rt->loadingCounter = static_cast<int32_t>(static_cast<float>(rt->loadingCounter) + std::min(amount, kMostProgress));
    // A load made while a frame is being drawn cannot open a camera update of
    // its own, and the draw itself must not draw again.
    if (g_loading.drawing || Camera_IsUpdating()) return;
    g_loading.drawing = 1;
    Camera_MainBeginEnd(1);
    fe::DrawSprite(rt->background, nullptr);
    fe::DrawSprite(c->loadingFrame, &g_loading.panel);
    for (int32_t i = 0; i < 2; ++i) {
        float x;
        if (!FrontEnd_LoadingMarkerX(i, rt->loadingCounter, g_loading.barLeft, g_loading.barWidth, &x)) break;
        const SpriteRect marker = {x, g_loading.markerY, kMarkerWidth, g_loading.markerHeight};
        fe::DrawSprite(Marker(c), &marker);
    }
    Camera_MainBeginEnd(0);
    Camera_ShowRaster();
    g_loading.drawing = 0;
}

int32_t FrontEnd_GetLoadingCounter()
{
    FrontEndRuntime* rt = Runtime();
    return rt != nullptr ? rt->loadingCounter : 0;
}

// ---- The Launch screen -------------------------------------------------------------------

void FrontEnd_LaunchEnter(void*)
{
    FrontEndRuntime* rt = Runtime();
    Jukebox_Stop();
    if (rt == nullptr) return;
    rt->launchTime = 0.0f;
    rt->launchChosen = 0;
}

void FrontEnd_LaunchUpdate(void* argument)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr || argument == nullptr) return;
    rt->launchTime += *static_cast<float*>(argument);
    // Does not return here: one long frame that passes both times still chooses the background
    // below.
    if (rt->launchTime > FRONTEND_LAUNCH_LEAVE) FrontEnd_SetScreen(FrontEnd_None, 0, 0);
    if (rt->launchTime > FRONTEND_LAUNCH_CHOOSE && !rt->launchChosen) {
        rt->launchChosen = 1;
        // Stays 0, the default image, for several local players without random screens. Random
        // screens give 1..3, and a single player gets the image after the character's number.
        int32_t image = 0;
        if (Game_GetUseRandomLoadScreens())
            image = std::rand() % kRandomBackgrounds + 1;
        else if (Game_GetLocalPlayerCount() == 1)
            image = rt->racerCharacter[0] + 1;
        FrontEnd_SetBackgroundImage(image, 1);
    }
}

void FrontEnd_LaunchPreRender(void*)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    // Until the choice is made t is 0 and the background has alpha 0. The new image is opaque 0.25
    // s after it, at about 0.95 s.
    FrontEnd_FadeBackground(0, std::clamp(rt->launchTime - FRONTEND_LAUNCH_CHOOSE, 0.0f, 1.0f), 1);
}

void FrontEnd_LaunchExit(void*) { FrontEnd_StartRace(); }
