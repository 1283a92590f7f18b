// The option screens and the others with their own handlers: sound and
// controller options, the information pages, the podium after a cup and
// the quit screen. Everything not done here is the generic screen
// behaviour of the screen flow.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/core/gamelog.h"
#include "engine/shell/input.h"
#include "engine/shell/movie.h"
#include "engine/shell/sound.h"
#include "engine/shell/text.h"
#include "engine/shell/win.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/linebuffer.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/sprite.h"
#include "game/frontend/frontend_local.h"
#include "game/frontend/handlers.h"
#include "game/frontend/memcard.h"
#include "game/frontend/padtest.h"
#include "game/common/setups.h"
#include "game/common/bindings.h"
#include "game/common/controller.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/jukebox.h"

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
    Frame* root;      // the screen animations hang under it while the screen shows
    Frame *musicSlider, *effectsSlider;
} g_sound;

// The screen animations' frames under `root` (or off it with null).
void AttachScreenAnims(FrontEndScreen* screen, Frame* root)
{
    for (int32_t i = 0; screen != nullptr && i < screen->animCount; ++i) {
        Frame* frame = screen->anims[i].frame;
        if (frame == nullptr) continue;
        if (root != nullptr)
            Frame_SetParent(frame, root);
        else if (Frame_GetParent(frame) != nullptr)
            Frame_Detach(frame);
    }
}

// The screen animations are placed from the view: their root stands where
// the main camera stands, so each animation's position reads as x right,
// y up and z ahead of the view, whatever scene the camera last followed.
void RootFollowsView(Frame* root)
{
    GameContext* c = Game_GetContext();
    if (c == nullptr || root == nullptr || c->frame == nullptr) return;
    Matrix4 view;
    Frame_GetWorldMatrix(static_cast<Frame*>(c->frame), &view);
    Frame_SetMatrix(root, &view);
}

// Screen animation i posed at `fraction` of its length.
void PoseScreenAnim(FrontEndScreen* screen, int32_t i, float fraction)
{
    AnimController* anim = FrontEnd_GetScreenAnim(screen, i);
    if (anim == nullptr) return;
    Anim_Update(anim, Anim_GetCurrentLength(anim) * fraction);
}

// The object frame `name` in screen animation i's current scene.
Frame* FindInScreenAnim(FrontEndScreen* screen, int32_t i, const char* name)
{
    AnimController* anim = FrontEnd_GetScreenAnim(screen, i);
    return anim != nullptr ? Lws_FindObjectNumbered(Anim_GetCurrentScene(anim), name, 0) : nullptr;
}

// Renders the frames under `root` through the main camera, its depth cleared
// first (and its colour with `clearColour`).
void RenderOverlayScene(Frame* root, int32_t clearColour)
{
    GameContext* c = Game_GetContext();
    if (c == nullptr || root == nullptr) return;
    Camera_Clear(c->camera, clearColour, 1);
    Camera_RenderSceneNested(c->camera, root, static_cast<Frame*>(c->frame));
}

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

// Each slider posed at its volume's share of its animation, to the nearest
// sixteenth: the volumes move in sixteenths, and one read from a save (kept
// in 255ths, rounded up) shows on the step it was saved at.
void PoseSliders(FrontEndScreen* screen, const GameContext& c)
{
    PoseScreenAnim(screen, 0, std::round(c.musicVolume * 16.0f) / 16.0f);
    PoseScreenAnim(screen, 1, std::round(c.effectsVolume * 16.0f) / 16.0f);
}

} // namespace

void FrontEnd_SoundOptionsEnter(void*)
{
    GameContext* c = Game_GetContext();
    FrontEnd_SetPadFilter(0);
    g_sound.done = 0;
    g_sound.repeat = 0.0f;
    FrontEndScreen* screen = fe::CurrentScreen();
    Frame_Destroy(&g_sound.root);
    g_sound.root = Frame_Create(nullptr);
    RootFollowsView(g_sound.root);
    AttachScreenAnims(screen, g_sound.root);
    if (c == nullptr) return;
    // Posed first: an animation has no current scene to search before.
    PoseSliders(screen, *c);
    g_sound.musicSlider = FindInScreenAnim(screen, 0, "&T_Music_slider");
    g_sound.effectsSlider = FindInScreenAnim(screen, 1, "&T_FX_slider");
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
    PoseSliders(screen, *c);
    if (screen->itemCount > 4) {
        FrontEnd_AnimateItem(&screen->items[g_sound.switchOn ? 4 : 3], dt);
        FrontEnd_AnimateFocusedItem(&screen->items[g_sound.switchOn ? 3 : 4], dt);
    }
}

void FrontEnd_SoundOptionsExit(void*)
{
    AttachScreenAnims(fe::CurrentScreen(), nullptr);
    Frame_Destroy(&g_sound.root);
    g_sound.musicSlider = g_sound.effectsSlider = nullptr;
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

namespace {

// Without the sliders' scene each volume is a row of sixteen blocks after
// its line's text, as many lit as the volume has sixteenths.
void DrawVolumeBlocks()
{
    FrontEndRuntime* rt = Runtime();
    GameContext* c = Game_GetContext();
    FrontEndScreen* screen = fe::CurrentScreen();
    if (rt == nullptr || c == nullptr || screen == nullptr || rt->fade == nullptr) return;
    constexpr float kLeft = 360.0f, kBlock = 10.0f, kGap = 3.0f;
    const struct {
        int32_t line;
        Frame* slider;
        float volume;
    } rows[] = {{0, g_sound.musicSlider, c->musicVolume}, {1, g_sound.effectsSlider, c->effectsVolume}};
    for (const auto& row : rows) {
        if (row.slider != nullptr || row.line >= screen->itemCount) continue;
        const FrontEndItem& item = screen->items[row.line];
        const int32_t lit = static_cast<int32_t>(std::lround(row.volume * 16.0f));
        const bool focused = screen->focus == row.line;
        for (int32_t i = 0; i < 16; ++i) {
            const bool on = i < lit;
            Sprite_SetColour(rt->fade, 255.0f, on ? 220.0f : 255.0f, on ? 0.0f : 255.0f,
                             on ? (focused ? 255.0f : 170.0f) : 50.0f);
            const float h = kBlock * (0.6f + 0.4f * static_cast<float>(i) / 15.0f);
            const SpriteRect rect = {kLeft + (kBlock + kGap) * static_cast<float>(i), item.y + kBlock - h, kBlock, h};
            fe::DrawSprite(rt->fade, &rect);
        }
    }
    Sprite_SetColour(rt->fade, 255.0f, 255.0f, 255.0f, 0.0f);
}

} // namespace

// The sliders' scene over the background (or the volumes' blocks).
void FrontEnd_SoundOptionsPreRender(void*)
{
    RootFollowsView(g_sound.root);
    RenderOverlayScene(g_sound.root, 0);
    DrawVolumeBlocks();
}

int32_t FrontEnd_GetSoundSwitch() { return g_sound.switchOn; }

// ---- Controller options -----------------------------------------------------------------

namespace {
constexpr int32_t kButtons = 15;
constexpr float kLineWhite[4] = {255.0f, 255.0f, 255.0f, 255.0f};
constexpr float kLineYellow[4] = {255.0f, 230.0f, 0.0f, 255.0f};
// Layout units between a line's end and its item's text.
constexpr float kLineGap = 8.0f;

// The lines whose controls a person may change, by their text, and the
// actions each stands for (the stunts' directions and trigger go with the
// driving controls that share their keys). Steering takes two keys and
// pause is fixed: their lines only show.
// Each line also names the pad table's action whose layout-0 pad button is
// the line's own in the game's controller files (Cross accelerates and
// selects, Circle reverses, R2 the handbrake, Square, L1 and R1 the
// attacks): the person's table holds the line's input there.
struct ChangeableLine {
    const char* text;
    const char* actions[2];
    int32_t count;
    int32_t tableAction;
};
constexpr ChangeableLine kChangeable[] = {
    {"LS_CONTROLS_ACCELERATE", {"Accelerate", "StuntHigh"}, 2, ControllerAction_Select},
    {"LS_CONTROLS_REVERSE", {"Reverse", "StuntLow"}, 2, ControllerAction_Button5},
    {"LS_CONTROLS_HANDBRAKE", {"Handbrake", "StuntTrigger1"}, 2, 13},
    {"LS_CONTROLS_ATTACK1", {"MeleeAttack", nullptr}, 1, ControllerAction_Button6},
    {"LS_CONTROLS_ATTACK2", {"MeleeAttack2", nullptr}, 1, 8},
    {"LS_CONTROLS_ATTACK3", {"MeleeAttack3", nullptr}, 1, 9},
};
constexpr int32_t kLineTextSize = 160;

// A change in progress: waiting for the new key, then for every key to be
// let go, so that the key taken does not also move the menu.
enum class Change { None, Waiting, Releasing };

struct ControllerView {
    int32_t pad;    // the pad that opened the screen
    int32_t config; // its layout on entry
    Frame* root;    // the screen animations hang under it while the screen shows
    Frame* buttons[kButtons];
    LineBuffer* lines;
    float lineColour[kButtons][4]; // each item's line, by the button it points at
    float turn;                    // the model's turn about its up axis (radians)
    Change change;
    int32_t changing;                    // the item being changed
    int32_t refused;                     // the last key offered was refused
    char texts[kButtons][kLineTextSize]; // items' texts while they differ from the language's
} g_controller;

void ControllerLines(SubCamera*, Frame*, uintptr_t data) { LineBuffer_Render(reinterpret_cast<LineBuffer*>(data)); }

const ChangeableLine* ChangeableOf(const FrontEndItem& item)
{
    for (const ChangeableLine& line : kChangeable)
        if (item.text != 0 && item.text == Text_HashId(line.text)) return &line;
    return nullptr;
}

// The person whose controls the screen shows: the one whose pad opened it.
int32_t ScreenPerson() { return std::clamp(g_controller.pad, 0, BINDINGS_PERSONS - 1); }

// A key or pad control as the screens write it: the language's name for
// it ("LS_KEYNAME_RCONTROL" for Keyboard,RControl; "LS_PADNAME_CROSS" for
// Pad,Cross), else its input name in capitals.
void ShownName(const char* binding, char* out, size_t size)
{
    const char* comma = std::strchr(binding, ',');
    char input[48];
    std::snprintf(input, sizeof input, "%s", comma != nullptr ? comma + 1 : binding);
    input[std::strcspn(input, ",[")] = '\0';
    for (char* c = input; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    char id[80];
    std::snprintf(id, sizeof id, "%s%s", strncasecmp(binding, "Pad", 3) == 0 ? "LS_PADNAME_" : "LS_KEYNAME_", input);
    char text[TEXT_MAX_LENGTH + 1];
    const char* shown = Text_Exists(id, 0) ? Text_Get(id, 0, text) : input;
    if (size == 0) return;
    const size_t length = std::min(std::strlen(shown), size - 1); // cut to the room given
    std::memcpy(out, shown, length);
    out[length] = '\0';
}

// The item's line with the person's own key and pad control where they
// differ from the game's ("ACCELERATE: W - PAD: CROSS"), the language's
// line otherwise; while a change waits, the line asks for the key.
void UpdateLineText(FrontEndItem& item, int32_t index)
{
    const ChangeableLine* line = ChangeableOf(item);
    const int32_t person = ScreenPerson();
    const bool waiting = g_controller.change == Change::Waiting && g_controller.changing == index;
    if (line == nullptr || (!waiting && !Bindings_IsChanged(person, line->actions[0]))) {
        item.liveText = nullptr;
        return;
    }
    char text[TEXT_MAX_LENGTH + 1];
    Text_GetByHash(item.text, 0, text);
    // The language's line is "LABEL: KEY - PAD: CONTROL"; its label is kept.
    constexpr const char* kPad = " - PAD: ";
    const char* keyPart = std::strstr(text, ": ");
    char label[TEXT_MAX_LENGTH + 1];
    std::snprintf(label, sizeof label, "%.*s",
                  static_cast<int>(keyPart != nullptr ? keyPart - text : std::strlen(text)), text);
    char* out = g_controller.texts[index];
    // The parts are cut to share the line's room (a label of 40, a key and
    // a control of 30 characters each are more than any screen shows).
    if (waiting) {
        char ask[TEXT_MAX_LENGTH + 1];
        Text_Get(g_controller.refused ? "LS_CONTROLS_KEYTAKEN" : "LS_CONTROLS_PRESSKEY", 0, ask);
        std::snprintf(out, kLineTextSize, "%.40s: %.100s", label, ask);
    } else {
        char key[32] = "-", pad[32] = {}, binding[64];
        if (Bindings_Get(person, line->actions[0], INPUT_KEYBOARD, binding, sizeof binding))
            ShownName(binding, key, sizeof key);
        if (Bindings_Get(person, line->actions[0], INPUT_PAD, binding, sizeof binding))
            ShownName(binding, pad, sizeof pad);
        if (pad[0] != '\0')
            std::snprintf(out, kLineTextSize, "%.40s: %.30s%s%.30s", label, key, kPad, pad);
        else
            std::snprintf(out, kLineTextSize, "%.40s: %.30s", label, key);
    }
    item.liveText = out;
}

void UpdateLineTexts(FrontEndScreen* screen)
{
    for (int32_t i = 0; i < screen->itemCount && i < kButtons; ++i) UpdateLineText(screen->items[i], i);
}

// The input layer's code of a named key or pad control (the DirectInput
// scan code, the pad slot): -1 for a name it does not have.
int32_t InputCode(uint32_t device, const char* input)
{
    const InputActionTable* table = Input_GetActionTable();
    if (table == nullptr) return -1;
    const bool keyboard = device == INPUT_KEYBOARD;
    const int32_t slots = keyboard ? INPUT_KEYBOARD_SLOTS : INPUT_PAD_SLOTS;
    const size_t length = std::strcspn(input, ",");
    for (int32_t slot = 0; slot < slots; ++slot) {
        const char* entry = keyboard ? table->keyboard[slot] : table->pad[slot];
        if (entry == nullptr || std::strlen(entry) < 3 || entry[1] != '|') continue;
        const char* name = entry + 2;
        if (std::strcspn(name, ",") == length && std::strncmp(name, input, length) == 0) return slot;
    }
    return -1;
}

// The person's pad table takes the codes of the lines the person changed,
// on the device the person's entry holds (slot 0 while the screen shows:
// the screen's person is the default pad), so the table agrees with what
// the person races with; the other lines keep their layout's codes.
void KeepTableCodes(int32_t person, int32_t entry)
{
    InputDevice* device = Controller_GetPad(entry);
    if (device == nullptr) return;
    const uint32_t type = Input_GetDeviceType(device) == INPUT_PAD ? INPUT_PAD : INPUT_KEYBOARD;
    for (const ChangeableLine& line : kChangeable) {
        char binding[64];
        if (!Bindings_IsChanged(person, line.actions[0]) ||
            !Bindings_Get(person, line.actions[0], type, binding, sizeof binding))
            continue;
        const char* comma = std::strchr(binding, ',');
        const int32_t code = comma != nullptr ? InputCode(type, comma + 1) : -1;
        if (code < 0 || Controller_GetActionCode(person, line.tableAction) == static_cast<uint16_t>(code)) continue;
        Controller_SetActionCode(person, line.tableAction, static_cast<uint16_t>(code));
        GameLog_Print("controls table person=%d action=%d code=%d", static_cast<int>(person + 1),
                      static_cast<int>(line.tableAction), static_cast<int>(code));
    }
}

// While a change waits or its key is held, the menu reads no pad.
void HoldMenu(bool hold)
{
    for (int32_t p = 0; p < FRONTEND_PADS; ++p) FrontEnd_SetPadExcluded(p, hold ? 1 : 0);
    FrontEnd_SetPadFilter(hold ? 1 : 0);
}

// The key newly pressed on the keyboard, or the button on the person's pad,
// as the input layer names it; false when none.
bool NewPress(uint32_t* device, char* input, size_t size)
{
    const InputActionTable* table = Input_GetActionTable();
    if (table == nullptr) return false;
    auto name = [&](const char* entry) {
        if (entry == nullptr || std::strlen(entry) < 3 || entry[1] != '|') return false;
        std::snprintf(input, size, "%.*s", static_cast<int>(std::strcspn(entry + 2, ",")), entry + 2);
        return true;
    };
    if (InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, 0))
        for (uint16_t slot = 0; slot < INPUT_KEYBOARD_SLOTS; ++slot)
            if (Input_IsPressed(keyboard, slot) && name(table->keyboard[slot])) {
                *device = INPUT_KEYBOARD;
                return true;
            }
    // The pad's buttons (Triangle to RThumb); its sticks steer and are not offered.
    if (InputDevice* pad = Input_GetDevice(INPUT_PAD, ScreenPerson()))
        for (uint16_t slot = 16; slot < INPUT_PAD_SLOTS; ++slot)
            if (Input_IsPressed(pad, slot) && name(table->pad[slot])) {
                *device = INPUT_PAD;
                return true;
            }
    return false;
}

bool AnyKeyHeld()
{
    if (InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, 0))
        for (uint16_t slot = 0; slot < INPUT_KEYBOARD_SLOTS; ++slot)
            if (Input_IsHeld(keyboard, slot)) return true;
    if (InputDevice* pad = Input_GetDevice(INPUT_PAD, ScreenPerson()))
        for (uint16_t slot = 16; slot < INPUT_PAD_SLOTS; ++slot)
            if (Input_IsHeld(pad, slot)) return true;
    return false;
}

// Select on a changeable line waits for a key; the next key (or pad button)
// becomes the line's, Escape (a pad's Start) keeps the old one. The change
// is kept among the player's files at once.
void ChangeControls(FrontEndScreen* screen)
{
    const FrontEndItem* focused = fe::FocusedItem(screen);
    const int32_t index = focused != nullptr ? static_cast<int32_t>(focused - screen->items) : -1;
    switch (g_controller.change) {
    case Change::None:
        if (index >= 0 && index < kButtons && ChangeableOf(*focused) != nullptr && FrontEnd_IsSelectPressed(0)) {
            g_controller.change = Change::Waiting;
            g_controller.changing = index;
            g_controller.refused = 0;
            HoldMenu(true);
            GameLog_Print("controls waiting person=%d %s", static_cast<int>(ScreenPerson() + 1),
                          ChangeableOf(*focused)->actions[0]);
        }
        break;
    case Change::Waiting: {
        uint32_t device = INPUT_KEYBOARD;
        char input[48];
        if (!NewPress(&device, input, sizeof input)) break;
        const ChangeableLine* line = ChangeableOf(screen->items[g_controller.changing]);
        const int32_t person = ScreenPerson();
        const bool cancel = (device == INPUT_KEYBOARD && std::strcmp(input, "Escape") == 0) ||
                            (device == INPUT_PAD && std::strcmp(input, "Start") == 0);
        if (cancel || line == nullptr) {
            GameLog_Print("controls kept person=%d", static_cast<int>(person + 1));
            g_controller.change = Change::Releasing;
            break;
        }
        const char* deviceName = device == INPUT_KEYBOARD ? "Keyboard" : "Pad";
        char swapped[32];
        const BindingsResult result =
            Bindings_Set(person, line->actions, line->count, device, input, swapped, sizeof swapped);
        if (result == BindingsResult_Taken || result == BindingsResult_Reserved || result == BindingsResult_Unknown) {
            GameLog_Print("controls refused person=%d %s %s,%s", static_cast<int>(person + 1), line->actions[0],
                          deviceName, input);
            g_controller.refused = 1;
            break;
        }
        if (result == BindingsResult_Swapped)
            GameLog_Print("controls changed person=%d %s=%s,%s (from %s)", static_cast<int>(person + 1),
                          line->actions[0], deviceName, input, swapped);
        else
            GameLog_Print("controls changed person=%d %s=%s,%s", static_cast<int>(person + 1), line->actions[0],
                          deviceName, input);
        if (result != BindingsResult_Same) {
            Bindings_Save(person);
            // The person plays on the device the change was made on.
            InputDevice* used =
                device == INPUT_KEYBOARD ? Input_GetDevice(INPUT_KEYBOARD, 0) : Input_GetDevice(INPUT_PAD, person);
            if (used != nullptr && used != Controller_GetPad(0)) {
                Controller_SetPad(0, used);
                GameLog_Print("controls device person=%d %s", static_cast<int>(person + 1), deviceName);
            }
            KeepTableCodes(person, 0);
        }
        g_controller.change = Change::Releasing;
        break;
    }
    case Change::Releasing:
        if (AnyKeyHeld()) break;
        g_controller.change = Change::None;
        HoldMenu(false);
        break;
    }
    UpdateLineTexts(screen);
}

void ControllerEnter()
{
    FrontEndScreen* screen = fe::CurrentScreen();
    g_controller.pad = FrontEnd_GetLastPad();
    // While the screen shows, the person who opened it is the default pad:
    // table entry 0 holds their device, and slot 0 names their layout and
    // controller.
    Controller_SetDefaultPad(g_controller.pad);
    g_controller.config = Controller_GetConfig(0);
    FrontEnd_SetSinglePad(0);
    FrontEnd_SetPadFilter(0);
    Frame_Destroy(&g_controller.root);
    g_controller.root = Frame_Create(nullptr);
    RootFollowsView(g_controller.root);
    AttachScreenAnims(screen, g_controller.root);
    // The model shows the pad's layout (posed first: an animation has no
    // current scene to search before).
    PoseScreenAnim(screen, 0, 3.0f / static_cast<float>(g_controller.config + 1));
    for (int32_t i = 0; i < kButtons; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Item%d", i + 1);
        g_controller.buttons[i] = FindInScreenAnim(screen, 0, name);
        std::memcpy(g_controller.lineColour[i], kLineWhite, sizeof kLineWhite);
    }
    if (g_controller.lines == nullptr) g_controller.lines = LineBuffer_Create(0, kButtons);
    g_controller.turn = 0.0f;
    g_controller.change = Change::None;
    Bindings_Load();
    KeepTableCodes(ScreenPerson(), 0);
    if (screen != nullptr) UpdateLineTexts(screen);
}

void ControllerExit()
{
    GameContext* c = Game_GetContext();
    if (c != nullptr) Camera_SetPostRenderCallback(c->camera, nullptr, 0);
    AttachScreenAnims(fe::CurrentScreen(), nullptr);
    Frame_Destroy(&g_controller.root);
    LineBuffer_Destroy(g_controller.lines);
    g_controller.lines = nullptr;
    std::memset(g_controller.buttons, 0, sizeof g_controller.buttons);
    if (FrontEndScreen* screen = fe::CurrentScreen())
        for (int32_t i = 0; i < screen->itemCount; ++i) screen->items[i].liveText = nullptr;
    if (g_controller.change != Change::None) HoldMenu(false);
    g_controller.change = Change::None;
    Controller_ResetDefaultPad();
    Controller_SetConfig(g_controller.pad, g_controller.config);
    // The layout's codes are back: the person's changes go over them again.
    KeepTableCodes(ScreenPerson(), g_controller.pad);
    FrontEnd_SetSinglePad(FRONTEND_ANY_PAD);
}

// The point `depth` along the ray through screen point (x, y) of the 640 x
// 480 work area, in world space (the camera's raster may be any size: the
// point is scaled to its pixels).
GrV3d ScreenPoint(float x, float y, float depth)
{
    GameContext* c = Game_GetContext();
    GrV3d start = {}, end = {};
    if (c == nullptr || c->camera == nullptr) return start;
    const float sx = c->camera->width > 0 ? static_cast<float>(c->camera->width) / 640.0f : 1.0f;
    const float sy = c->camera->height > 0 ? static_cast<float>(c->camera->height) / 480.0f : 1.0f;
    const GrV2d pixel = {x * sx, y * sy};
    Camera_CalcPixelRay(c->camera, static_cast<Frame*>(c->frame), &start, &end, &pixel);
    GrV3d d = {end.x - start.x, end.y - start.y, end.z - start.z};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length <= 0.0f) return start;
    const float k = depth / length;
    return {start.x + d.x * k, start.y + d.y * k, start.z + d.z * k};
}

void ControllerUpdate(float dt)
{
    FrontEndScreen* screen = fe::CurrentScreen();
    GameContext* c = Game_GetContext();
    if (screen == nullptr || c == nullptr) return;
    ChangeControls(screen);
    RootFollowsView(g_controller.root);
    const FrontEndItem* focused = fe::FocusedItem(screen);
    const int32_t target = focused != nullptr ? focused->returnValue - 1 : -1;
    const float blend = std::min(1.0f, 4.0f * dt);
    // The model turns about its up axis until the button pointed at faces
    // the view: a turn by a takes a bearing b in the model to b - a, and the
    // button's bearing is to become the view's bearing from the model (taken
    // in the model's parent's space).
    Frame* model = FrontEnd_GetScreenAnimFrame(screen, 0);
    if (model != nullptr && target >= 0 && target < kButtons && g_controller.buttons[target] != nullptr) {
        GrV3d local = {}, position = {}, eye = {};
        Frame_GetPositionRelativeTo(g_controller.buttons[target], model, &local);
        Frame_GetPosition(model, &position);
        Frame* parent = Frame_GetParent(model);
        if (parent != nullptr)
            Frame_GetPositionRelativeTo(static_cast<Frame*>(c->frame), parent, &eye);
        else
            Frame_GetWorldPosition(static_cast<Frame*>(c->frame), &eye);
        const float dx = eye.x - position.x, dz = eye.z - position.z;
        const bool aimed = (local.x != 0.0f || local.z != 0.0f) && (dx != 0.0f || dz != 0.0f);
        const float wanted = aimed ? std::atan2(local.x, local.z) - std::atan2(dx, dz) : g_controller.turn;
        const float delta = std::remainder(wanted - g_controller.turn, 6.2831853f);
        g_controller.turn += delta * blend;
        const GrV3d up = {0.0f, 1.0f, 0.0f};
        Frame_SetRotation(model, &up, g_controller.turn);
        Frame_SetPosition(model, &position);
    }
    // A line from each item's text to its button; the focused one turns yellow.
    if (g_controller.lines == nullptr) return;
    LineBuffer_Clear(g_controller.lines);
    for (int32_t i = 0; i < screen->itemCount; ++i) {
        const FrontEndItem& item = screen->items[i];
        const int32_t button = item.returnValue - 1;
        if (button < 0 || button >= kButtons || g_controller.buttons[button] == nullptr) continue;
        float* colour = g_controller.lineColour[button];
        const float* goal = (focused == &item) ? kLineYellow : kLineWhite;
        for (int32_t k = 0; k < 4; ++k) colour[k] += (goal[k] - colour[k]) * blend;
        GrV3d to = {};
        Frame_GetWorldPosition(g_controller.buttons[button], &to);
        GrV3d eye = {};
        Frame_GetWorldPosition(static_cast<Frame*>(c->frame), &eye);
        const float dx = to.x - eye.x, dy = to.y - eye.y, dz = to.z - eye.z;
        // The line ends just left of the item's first letter, half way down
        // its line of text, so that it leads to the text without crossing it.
        const float middle = item.y + 0.5f * fe::LineHeight(fe::PrimaryFont(), item.scale);
        const GrV3d from = ScreenPoint(item.x - kLineGap, middle, std::sqrt(dx * dx + dy * dy + dz * dz));
        LineBuffer_AddLine(g_controller.lines, &from, &to, colour, colour, 0);
    }
}

void ControllerPreRender()
{
    GameContext* c = Game_GetContext();
    if (c == nullptr) return;
    Camera_SetPostRenderCallback(c->camera, g_controller.lines != nullptr ? ControllerLines : nullptr,
                                 reinterpret_cast<uintptr_t>(g_controller.lines));
    RenderOverlayScene(g_controller.root, 1);
    Camera_SetPostRenderCallback(c->camera, nullptr, 0);
}
} // namespace

// The controller model from the screen's first animation, posed to the pad's
// layout, turned towards the focused item's button, with a labelled line
// from every item to its button.
void FrontEnd_ControllerOptionsEnter(void*) { ControllerEnter(); }
void FrontEnd_ControllerOptionsExit(void*) { ControllerExit(); }
void FrontEnd_ControllerOptionsUpdate(void* argument)
{
    ControllerUpdate(argument != nullptr ? *static_cast<float*>(argument) : 0.0f);
}
void FrontEnd_ControllerOptionsPreRender(void*) { ControllerPreRender(); }
void FrontEnd_ControllerOptions2Enter(void*) { ControllerEnter(); }
void FrontEnd_ControllerOptions2Exit(void*) { ControllerExit(); }
void FrontEnd_ControllerOptions2Update(void* argument)
{
    ControllerUpdate(argument != nullptr ? *static_cast<float*>(argument) : 0.0f);
}
void FrontEnd_ControllerOptions2PreRender(void*) { ControllerPreRender(); }

void FrontEnd_ControllerOptionsPostRender(void*)
{
    char name[TEXT_MAX_LENGTH + 1];
    // The screen's person is the default pad while it shows: slot 0 names
    // their controller.
    Controller_GetName(0, name, sizeof name);
    Font* font = fe::SecondaryFont(1);
    const float scale = 0.65f;
    const uint8_t colour[4] = {255, 155, 100, 255};
    // Under the screen's title, on a line of its own (beside it a longer
    // title or name would run into the other).
    fe::DrawText(font, 575.0f - fe::TextWidth(font, scale, name), 86.0f, scale, colour, name);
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
constexpr const char* kPlaceNulls[FRONTEND_PODIUM_PLACES] = {"1st_NULL", "2nd_NULL", "3rd_NULL"};
constexpr const char* kPlaceKeys[FRONTEND_PODIUM_PLACES] = {"Character1st%d", "Character2nd%d", "Character3rd%d"};

// The podium's scenes: the intro, then the master scene with the three
// characters standing on their places.
struct Podium {
    Frame* masterFrame;
    LwsScene* master;
    Frame* introFrame;
    LwsScene* intro;
    Frame* characterFrames[FRONTEND_PODIUM_PLACES];
    LwsScene* characters[FRONTEND_PODIUM_PLACES];
    int32_t introPlaying;
    float savedFov;
} g_podium;

void LoadCharacter(ConfigNode* config, const char* key, int32_t place, Frame* parent)
{
    char name[CONFIG_NAME_SIZE];
    if (!Config_GetString(config, key, name, sizeof name)) return;
    g_podium.characterFrames[place] = Frame_Create(parent);
    g_podium.characters[place] = fe::LoadScene(name, g_podium.characterFrames[place], 1);
}

void ReadPodium()
{
    ConfigNode* config = Config_Load("Configs\\Podium.cfg");
    if (config == nullptr) return;
    Config_SetSection(config, "Podium");
    char name[CONFIG_NAME_SIZE], key[32];
    if (Config_GetString(config, "MasterScene", name, sizeof name)) {
        g_podium.masterFrame = Frame_Create(nullptr);
        g_podium.master = fe::LoadScene(name, g_podium.masterFrame, 1);
    }
    if (Config_GetString(config, "PodiumIntroScene", name, sizeof name)) {
        g_podium.introFrame = Frame_Create(nullptr);
        g_podium.intro = fe::LoadScene(name, g_podium.introFrame, 0);
    }
    for (int32_t place = 0; place < FRONTEND_PODIUM_PLACES; ++place) {
        Frame* null =
            g_podium.master != nullptr ? Lws_FindObjectNumbered(g_podium.master, kPlaceNulls[place], 0) : nullptr;
        std::snprintf(key, sizeof key, kPlaceKeys[place], FrontEnd_GetPodiumCharacter(place) + 1);
        LoadCharacter(config, key, place, null != nullptr ? null : g_podium.masterFrame);
    }
    if (Game_GetWadProcess()) {
        // Every character once, so that the archive builder packs them.
        for (const char* format : kPlaceKeys) {
            for (int32_t n = 1; n <= 8; ++n) {
                std::snprintf(key, sizeof key, format, n);
                if (!Config_GetString(config, key, name, sizeof name)) continue;
                LwsScene* scene = fe::LoadScene(name, nullptr, 0);
                fe::DestroyScene(&scene);
            }
        }
    }
    Config_Close(config);
}

// The main camera placed at camera 0 of `scene`, with its field of view.
void FollowCamera(LwsScene* scene)
{
    GameContext* c = Game_GetContext();
    float fov = 0.0f;
    Frame* camera = fe::SceneCamera(scene, &fov);
    if (c == nullptr || camera == nullptr) return;
    Matrix4 place;
    Frame_GetWorldMatrix(camera, &place);
    Frame_SetMatrix(static_cast<Frame*>(c->frame), &place);
    Camera_SetFov(c->camera, fov);
}

void AttachToScene(Frame* frame)
{
    GameContext* c = Game_GetContext();
    if (frame != nullptr && c != nullptr) Frame_SetParent(frame, static_cast<Frame*>(c->rootFrame));
}

void DetachFromScene(Frame* frame)
{
    if (frame != nullptr && Frame_GetParent(frame) != nullptr) Frame_Detach(frame);
}
} // namespace

void FrontEnd_PodiumLoad(void*)
{
    g_podium = Podium{};
    if (FrontEnd_GetShowPodium() || Game_GetWadProcess()) ReadPodium();
}

void FrontEnd_PodiumUnload(void*)
{
    for (int32_t place = 0; place < FRONTEND_PODIUM_PLACES; ++place) {
        fe::DestroyScene(&g_podium.characters[place]);
        Frame_Destroy(&g_podium.characterFrames[place]);
    }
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
    g_podium.introPlaying = 0;
    if (g_podium.intro != nullptr) {
        AttachToScene(g_podium.introFrame);
        Lws_SetTime(g_podium.intro, 0.0f);
        g_podium.introPlaying = 1;
    } else {
        AttachToScene(g_podium.masterFrame);
    }
    if (g_podium.master != nullptr) Lws_SetTime(g_podium.master, 0.0f);
    for (LwsScene* character : g_podium.characters)
        if (character != nullptr) Lws_SetTime(character, 0.0f);
    if (GameContext* c = Game_GetContext()) g_podium.savedFov = c->camera != nullptr ? c->camera->fov : 0.5f;
    for (int32_t place = 0; place < FRONTEND_PODIUM_PLACES; ++place) {
        const int32_t player = FrontEnd_GetPodiumPlayer(place);
        if (player < 0 || player >= FRONTEND_MAX_PLAYERS) continue;
        char label[GAME_VEHICLE_NAME_SIZE];
        GameLog_Print("podium place=%d kart=%s", static_cast<int>(place + 1),
                      Game_GetKartLabel(player, label, sizeof label));
    }
}

void FrontEnd_PodiumUpdate(void* argument)
{
    const float dt = argument != nullptr ? *static_cast<float*>(argument) : 0.0f;
    fe::SectionFollowsFocus();
    const bool select = FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD) != 0;
    if (g_podium.introPlaying) {
        FollowCamera(g_podium.intro);
        if (select || Lws_GetTime(g_podium.intro) >= Lws_GetLength(g_podium.intro)) {
            g_podium.introPlaying = 0;
            DetachFromScene(g_podium.introFrame);
            AttachToScene(g_podium.masterFrame);
        } else {
            Lws_Advance(g_podium.intro, dt);
        }
        return;
    }
    fe::AdvanceScene(g_podium.master, dt);
    for (LwsScene* character : g_podium.characters) fe::AdvanceScene(character, dt);
    FollowCamera(g_podium.master);
    if (select) FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
}

void FrontEnd_PodiumExit(void*)
{
    g_podium.introPlaying = 0;
    DetachFromScene(g_podium.introFrame);
    DetachFromScene(g_podium.masterFrame);
    GameContext* c = Game_GetContext();
    if (c != nullptr) Camera_SetFov(c->camera, g_podium.savedFov);
}

namespace {

// Where the podium scene's steps stand on the screen once the intro is over
// (the master scene's camera holds still): each place and its driver are
// written on the front of their step, first in the middle, second on the
// left, third on the right; where the people finished goes under the title.
struct PodiumStep {
    float x;             // the middle of the step's front
    float placeY, nameY; // the place word and the driver's name
};
constexpr PodiumStep kPodiumSteps[FRONTEND_PODIUM_PLACES] = {
    {310.0f, 285.0f, 318.0f}, {168.0f, 338.0f, 364.0f}, {470.0f, 322.0f, 350.0f}};
constexpr float kPodiumPlaceY = 84.0f;
constexpr uint8_t kPodiumInk[4] = {25, 25, 70, 255}; // dark on the steps' bright fronts

int32_t RacerCount()
{
    int32_t racers = 0;
    for (int32_t p = 0; p < FRONTEND_MAX_PLAYERS; ++p) {
        const char* vehicle = FrontEnd_GetPlayerVehicle(p);
        if (vehicle[0] != '\0' && strcasecmp(vehicle, "NONE") != 0) ++racers;
    }
    return racers;
}

// The standings place (from 0) of a player among the racers, -1 when none.
int32_t CupPlaceOf(int32_t player, int32_t racers)
{
    for (int32_t place = 0; place < racers; ++place)
        if (FrontEnd_GetStandingsPlayer(place) == player) return place;
    return -1;
}

// The name of the driver standing on a place: the driver's own name.
void PodiumName(int32_t place, char* name)
{
    char id[32];
    std::snprintf(id, sizeof id, "LS_DRIVER%d", static_cast<int>(FrontEnd_GetPodiumCharacter(place) + 1));
    Text_Get(id, 0, name);
}

void SetNumber(const char* variable, int32_t n)
{
    char value[16];
    std::snprintf(value, sizeof value, "%d", static_cast<int>(n));
    Text_SetVariable(variable, value);
}

} // namespace

// The podium's words once the drivers stand on it: each place and its
// driver on the step, and where each person at the machine finished the cup.
void FrontEnd_PodiumPostRender(void*)
{
    Font* font = fe::PrimaryFont();
    if (font == nullptr || g_podium.introPlaying) return;
    const uint8_t white[4] = {255, 255, 255, 255};
    char place[TEXT_MAX_LENGTH + 1], name[TEXT_MAX_LENGTH + 1];
    for (int32_t p = 0; p < FRONTEND_PODIUM_PLACES; ++p) {
        const PodiumStep& step = kPodiumSteps[p];
        static const char* const kPlaceIds[FRONTEND_PODIUM_PLACES] = {"LS_KART_INGAME_1ST", "LS_KART_INGAME_2ND",
                                                                      "LS_KART_INGAME_3RD"};
        Text_Get(kPlaceIds[p], 0, place);
        PodiumName(p, name);
        fe::DrawText(font, step.x - fe::TextWidth(font, 1.0f, place) * 0.5f, step.placeY, 1.0f, kPodiumInk, place);
        fe::DrawText(font, step.x - fe::TextWidth(font, 0.6f, name) * 0.5f, step.nameY, 0.6f, kPodiumInk, name);
    }
    // One person: "you"; more: each by number, in the order they joined.
    const int32_t racers = RacerCount();
    int32_t humans = 0;
    for (int32_t p = 0; p < racers; ++p) humans += FrontEnd_IsPlayerAi(p) ? 0 : 1;
    float y = kPodiumPlaceY;
    char line[TEXT_MAX_LENGTH + 1];
    for (int32_t p = 0, person = 0; p < racers; ++p) {
        if (FrontEnd_IsPlayerAi(p)) continue;
        ++person;
        const int32_t cupPlace = CupPlaceOf(p, racers);
        if (cupPlace < 0) continue;
        SetNumber("<PLAYER>", person);
        SetNumber("<CUPPLACE>", cupPlace + 1);
        SetNumber("<RACERS>", racers);
        SetNumber("<POINTS>", FrontEnd_GetPlayerPoints(p));
        Text_ApplyVariables(line, Text_Get(humans == 1 ? "LS_PODIUM_YOURPLACE" : "LS_PODIUM_PLAYERPLACE", 0, name));
        constexpr float kScale = 0.55f;
        fe::DrawText(font, 320.0f - fe::TextWidth(font, kScale, line) * 0.5f, y, kScale, white, line);
        y += fe::LineHeight(font, kScale) + 4.0f;
    }
}

void FrontEnd_ForgetStaleOptionScreens()
{
    g_sound = SoundOptions{};
    LineBuffer_Destroy(g_controller.lines); // our own memory
    g_controller = ControllerView{};
    g_podium = {};
}
