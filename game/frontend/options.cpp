// The option screens and the others with their own handlers: sound and
// controller options, the information pages, the podium after a cup and
// the quit screen. Everything not done here is the generic screen
// behaviour of the screen flow.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/camera.h"
#include "engine/core/config.h"
#include "engine/core/movie.h"
#include "engine/core/sound.h"
#include "engine/core/text.h"
#include "engine/core/win.h"
#include "engine/graphics/frame.h"
#include "game/frontend/frontend_local.h"
#include "game/frontend/handlers.h"
#include "game/frontend/memcard.h"
#include "game/frontend/padtest.h"
#include "game/frontend/setups.h"
#include "game/race/controller.h"
#include "game/race/game.h"
#include "game/race/gamedata.h"
#include "game/race/jukebox.h"

namespace {

FrontEndRuntime* Runtime() { return FrontEnd_GetRuntime(); }

// ---- Sound options ----------------------------------------------------------------------

constexpr float kVolumeStep = 1.0f / 16.0f;
constexpr float kRepeat = 0.1f;

struct SoundOptions {
    int32_t done; // select was pressed: leave keeping the volumes
    float savedEffects, savedMusic;
    float repeat;     // time until the next change
    int32_t switchOn; // line 2
} g_sound;

void ApplyVolumes(const GameContext& c)
{
    Sound_SetMasterVolume(c.effectsVolume);
    Jukebox_SetVolume(c.musicVolume);
}

// One step left or right, kept on the sixteenths between 0 and 1.
float StepVolume(float volume, bool right)
{
    const float v = std::clamp(volume + (right ? kVolumeStep : -kVolumeStep), 0.0f, 1.0f);
    return std::floor(v * 16.0f + 1e-4f) / 16.0f;
}

} // namespace

void FrontEnd_SoundOptionsEnter(void*)
{
    GameContext* c = Game_GetContext();
    FrontEnd_SetPadFilter(0);
    g_sound.done = 0;
    g_sound.repeat = 0.0f;
    if (c == nullptr) return;
    g_sound.savedEffects = c->effectsVolume;
    g_sound.savedMusic = c->musicVolume;
}

void FrontEnd_SoundOptionsUpdate(void* argument)
{
    GameContext* c = Game_GetContext();
    FrontEndScreen* screen = fe::CurrentScreen();
    if (c == nullptr || screen == nullptr) return;
    if (g_sound.done) {
        FrontEnd_GoBack();
        return;
    }
    const float dt = argument != nullptr ? *static_cast<float*>(argument) : 0.0f;
    g_sound.repeat = std::max(0.0f, g_sound.repeat - dt);
    const bool left = FrontEnd_IsLeftHeld(FRONTEND_ANY_PAD) != 0;
    const bool right = !left && FrontEnd_IsRightHeld(FRONTEND_ANY_PAD) != 0;
    if ((left || right) && g_sound.repeat <= 0.0f) {
        g_sound.repeat = kRepeat;
        bool changed = false;
        if (screen->focus == 0 || screen->focus == 1) {
            float& volume = screen->focus == 0 ? c->musicVolume : c->effectsVolume;
            const float next = StepVolume(volume, right);
            changed = next != volume;
            volume = next;
            if (screen->focus == 0)
                Jukebox_SetVolume(volume);
            else
                Sound_SetMasterVolume(volume);
        } else if (screen->focus == 2) {
            const int32_t next = left ? 1 : 0;
            changed = next != g_sound.switchOn;
            g_sound.switchOn = next;
        }
        if (changed) FrontEnd_PlaySound(FrontEnd_Sound_Generic);
    }
    if (FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD)) g_sound.done = 1;
    if (screen->itemCount > 4) {
        FrontEnd_AnimateItem(&screen->items[g_sound.switchOn ? 4 : 3], dt);
        FrontEnd_AnimateFocusedItem(&screen->items[g_sound.switchOn ? 3 : 4], dt);
    }
}

void FrontEnd_SoundOptionsExit(void*)
{
    GameContext* c = Game_GetContext();
    if (c == nullptr) return;
    if (g_sound.done) {
        MemCard_RequestMode(MemCardMode_InGame);
    } else {
        c->effectsVolume = g_sound.savedEffects;
        c->musicVolume = g_sound.savedMusic;
    }
    ApplyVolumes(*c);
}

// The sliders are posed from screen animations, which need the engine's
// scenes: nothing to draw until then.
void FrontEnd_SoundOptionsPreRender(void*) {}

int32_t FrontEnd_GetSoundSwitch() { return g_sound.switchOn; }

// ---- Controller options -----------------------------------------------------------------

namespace {
struct ControllerView {
    int32_t pad;    // the pad that opened the screen
    int32_t config; // its layout on entry
} g_controller;

void ControllerEnter()
{
    g_controller.pad = FrontEnd_GetLastPad();
    g_controller.config = Controller_GetConfig(g_controller.pad);
    FrontEnd_SetSinglePad(g_controller.pad);
    FrontEnd_SetPadFilter(0);
}

void ControllerExit()
{
    Controller_SetConfig(g_controller.pad, g_controller.config);
    FrontEnd_SetSinglePad(FRONTEND_ANY_PAD);
}
} // namespace

// The controller model and its labelled lines are shown from the screen's
// animations once the engine loads scenes; the pad restriction and the
// layout kept on leaving hold without them.
void FrontEnd_ControllerOptionsEnter(void*) { ControllerEnter(); }
void FrontEnd_ControllerOptionsExit(void*) { ControllerExit(); }
void FrontEnd_ControllerOptionsUpdate(void*) {}
void FrontEnd_ControllerOptionsPreRender(void*) {}
void FrontEnd_ControllerOptions2Enter(void*) { ControllerEnter(); }
void FrontEnd_ControllerOptions2Exit(void*) { ControllerExit(); }
void FrontEnd_ControllerOptions2Update(void*) {}
void FrontEnd_ControllerOptions2PreRender(void*) {}

void FrontEnd_ControllerOptionsPostRender(void*)
{
    char name[TEXT_MAX_LENGTH + 1];
    Controller_GetName(FrontEnd_GetLastPad(), name, sizeof name);
    Font* font = fe::SecondaryFont(1);
    const float scale = 0.65f;
    const uint8_t colour[4] = {255, 155, 100, 255};
    fe::DrawText(font, 575.0f - fe::TextWidth(font, scale, name), 60.0f, scale, colour, name);
}

// ---- Information pages ------------------------------------------------------------------

namespace {
// A non-empty user string 1 is the star count an item needs.
bool NeedsStars(const FrontEndItem& item) { return fe::UserString(&item, 1)[0] != '\0'; }
} // namespace

void FrontEnd_InformationEnter(void*)
{
    FrontEndScreen* screen = fe::CurrentScreen();
    if (screen == nullptr) return;
    FrontEnd_SetSection(&screen->textFile, 0);
    const int32_t stars = Game_GetStarCount();
    for (int32_t i = 0; i < screen->itemCount; ++i) {
        FrontEndItem& item = screen->items[i];
        if (!NeedsStars(item)) continue;
        item.disabled = stars < std::atoi(fe::UserString(&item, 1)) ? 1 : 0;
    }
}

void FrontEnd_InformationUpdate(void*)
{
    fe::SectionFollowsFocus();
    const FrontEndItem* item = fe::FocusedItem(fe::CurrentScreen());
    if (item == nullptr || item->disabled || fe::UserString(item, 0)[0] == '\0') return;
    if (FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD)) Movie_PlayByName(fe::UserString(item, 0));
}

void FrontEnd_InformationPostRender(void*)
{
    FrontEndScreen* screen = fe::CurrentScreen();
    const FrontEndItem* item = fe::FocusedItem(screen);
    if (item == nullptr || !NeedsStars(*item)) return;
    const FrontEndSecondaryImage& box = item->secondary[2];
    const uint8_t colour[4] = {static_cast<uint8_t>(screen->textColour[0]), static_cast<uint8_t>(screen->textColour[1]),
                               static_cast<uint8_t>(screen->textColour[2]), 255};
    fe::DrawWrapped(fe::PrimaryFont(), box.x - 20.0f, box.y + box.h, box.w + 40.0f, box.h, 1, 1.0f, colour,
                    fe::UserString(item, 1));
}

// ---- Quit --------------------------------------------------------------------------------

namespace {
bool IsWebAddress(const char* text)
{
    return strncasecmp(text, "http://", 7) == 0 || strncasecmp(text, "https://", 8) == 0;
}
} // namespace

void FrontEnd_QuitGameUpdate(void*)
{
    if (!FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD)) return;
    const char* const id = "LS_FRONTEND_QUIT_WEBURL";
    if (Text_Exists(id, 0)) {
        char url[TEXT_MAX_LENGTH + 1];
        Text_Get(id, 0, url);
        // Only a web address goes to the desktop's opener.
        if (IsWebAddress(url)) ShellExecuteA(Win_GetWindow(), "open", url, "", "", SW_SHOWNORMAL);
    }
    Game_RequestState(GameFlow_End);
    if (FrontEndRuntime* rt = Runtime()) rt->result = nullptr;
}

// ---- Podium ------------------------------------------------------------------------------

namespace {
// The podium's scenes: the intro, then the master scene with the three
// characters on their places. Scenes do not load yet, so the podium shows
// its configured items until select returns to the main menu.
struct Podium {
    Frame* masterFrame;
    void* master;
    Frame* introFrame;
    void* intro;
    int32_t introPlaying;
} g_podium;

void ReadPodium()
{
    ConfigNode* config = Config_Load("Configs\\Podium.cfg");
    if (config == nullptr) return;
    Config_SetSection(config, "Podium");
    char name[CONFIG_NAME_SIZE];
    if (Config_GetString(config, "MasterScene", name, sizeof name)) {
        g_podium.masterFrame = Frame_Create(nullptr);
        g_podium.master = fe::LoadScene(name, g_podium.masterFrame, 1);
    }
    if (Config_GetString(config, "PodiumIntroScene", name, sizeof name)) {
        g_podium.introFrame = Frame_Create(nullptr);
        g_podium.intro = fe::LoadScene(name, g_podium.introFrame, 0);
    }
    Config_Close(config);
}
} // namespace

void FrontEnd_PodiumLoad(void*)
{
    g_podium = Podium{};
    if (FrontEnd_GetShowPodium() || Game_GetWadProcess()) ReadPodium();
}

void FrontEnd_PodiumUnload(void*)
{
    fe::DestroyScene(&g_podium.master);
    fe::DestroyScene(&g_podium.intro);
    Frame_Destroy(&g_podium.masterFrame);
    Frame_Destroy(&g_podium.introFrame);
    g_podium = Podium{};
}

void FrontEnd_PodiumEnter(void*)
{
    fe::SectionFollowsFocus();
    FrontEnd_SetPadFilter(0);
    FrontEnd_SetShowPodium(0);
    g_podium.introPlaying = g_podium.intro != nullptr;
}

void FrontEnd_PodiumUpdate(void*)
{
    fe::SectionFollowsFocus();
    if (!FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD)) return;
    if (g_podium.introPlaying)
        g_podium.introPlaying = 0;
    else
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
}

void FrontEnd_PodiumExit(void*) { g_podium.introPlaying = 0; }
