/*
 * Builds the front end from its configuration file and takes it down again, as an engine state
 * whose data live in the FrontEndRuntime of the game context. Start-up reads settings, screens and
 * items, then loads the sprites they name, picks the first screen, runs the screens' load
 * callbacks and loads the sounds; each stage uses what earlier ones stored. Shutdown releases this
 * while the engine is open but keeps the fade sprite, the background, the loading text and the
 * lower-numbered sounds, which FrontEnd_ReleaseGameResources frees. When the engine has already
 * closed, FrontEnd_ForgetStaleRuntime frees only plain memory.
 */
#include "game/frontend/frontend.h"

#include <algorithm>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/shell/app.h"
#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/shell/engine.h"
#include "engine/core/file.h"
#include "engine/shell/input.h"
#include "engine/core/mem.h"
#include "engine/shell/sound.h"
#include "engine/shell/soundlist.h"
#include "engine/shell/state.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/viserialise.h"
#include "game/frontend/frontend_local.h"
#include "game/frontend/handlers.h"
#include "game/frontend/loading.h"
#include "game/frontend/memcard.h"
#include "game/frontend/padtest.h"
#include "game/common/setups.h"
#include "game/frontend/vehiclelist.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/jukebox.h"
#include "render/core/freelist.h"
#include "render/core/resources.h"

namespace {

const char* const kConfigName = "Configs\\FrontEnd\\FrontEnd.cfg";
const char* const kDemoConfigName = "Configs\\FrontEnd\\FrontEnd_Demo.cfg";
const char* const kStylePrefix = "FrontEnd_ItemStyle_";
constexpr int32_t kMaxStyles = 14;
constexpr float kDefaultTitleScale = 1.25f;
constexpr int32_t kInfoBarMode = 1;
constexpr int32_t kDemoBackground = 11;
constexpr float kDemoPromptScale = 0.65f;
constexpr float kDemoPromptY = 433.0f;

FrontEndRuntime* Runtime() { return FrontEnd_GetRuntime(); }

// Splits `value` at `separator` into at most `max` floats; the number of
// parts (which may exceed max).
int32_t ParseFloats(const char* value, char separator, float* out, int32_t max)
{
    // Without this an empty value would count as one part with the value 0.
    if (value == nullptr || value[0] == '\0') return 0;
    int32_t parts = 0;
    const char* p = value;
    for (;;) {
        // atof stops at the separator, so the text need not be cut up. With max 2, "1,2,3" stores
        // 1 and 2 but returns 3, which lets a caller that wants exactly two parts reject it.
        if (parts < max) out[parts] = static_cast<float>(std::atof(p));
        ++parts;
        p = std::strchr(p, separator);
        if (p == nullptr) return parts;
        ++p;
    }
}

// "x,y": both stored when the value has exactly two parts.
bool GetPair(ConfigNode* config, const char* key, float* a, float* b)
{
    // Read into a local pair first, so that the caller's two values keep their defaults when the
    // read fails.
    float v[2];
    if (!Config_GetVector2(config, key, v)) return false;
    *a = v[0];
    *b = v[1];
    return true;
}

void GetFloat(ConfigNode* config, const char* key, float* out) { Config_GetFloat(config, key, out); }

// ---- Screen keys ------------------------------------------------------------------

// A key directly under a screen's section names a setting when it matches
// the setting's name over `compared` characters without regard to case (a
// name shorter than that must match whole); the first row that matches wins.
struct ScreenKey {
    const char* name;
    // A count below the name's length makes a prefix match: "IndexedText" is compared over 5
    // characters, so a key beginning with "Index" in either case reaches it.
    size_t compared;
    void (*apply)(FrontEndScreen& screen, const char* value);
};

int32_t Flag(const char* value) { return String_ParseBool(value); }

// Row order matters where one name begins another. "StaticText" must stay ahead of "Static", whose
// six compared characters would otherwise take the longer key too.
const ScreenKey kScreenKeys[] = {
    {"InfoText", 8, [](FrontEndScreen& s, const char* v) { s.infoText = Text_HashId(v); }},
    {"TitlePos", 8,
     [](FrontEndScreen& s, const char* v) {
         float xy[2];
         // A value with too few or too many parts leaves the title where it was.
         if (ParseFloats(v, ',', xy, 2) == 2) {
             s.titleX = xy[0];
             s.titleY = xy[1];
         }
     }},
    {"TitleUseXPos", 8, [](FrontEndScreen& s, const char* v) { s.titleUseXPos = Flag(v); }},
    {"TitleScale", 8, [](FrontEndScreen& s, const char* v) { s.titleScale = static_cast<float>(std::atof(v)); }},
    {"TitleText", 9, [](FrontEndScreen& s, const char* v) { s.titleText = Text_HashId(v); }},
    {"TextFile", 8,
     [](FrontEndScreen& s, const char* v) {
         // The key may occur twice in a section, so the earlier copy is freed before it is
         // replaced.
         fe::Free(&s.textFileName);
         s.textFileName = fe::Dup(v);
         FrontEnd_LoadSectionFile(v, &s.textFile);
     }},
    {"StaticText", 10,
     [](FrontEndScreen& s, const char* v) {
         // Only a true value acts; a false one does not undo what an earlier key has set.
         if (!Flag(v)) return;
         s.textFile.hold = 1;
         s.textFile.fixedAlpha = 1.0f;
     }},
    // A section shown by the focus is shown whole: its fixed alpha is 1.0
    // whether or not "StaticText" is also given.
    {"IndexedText", 5,
     [](FrontEndScreen& s, const char* v) {
         if (!Flag(v)) return;
         s.textFile.followFocus = 1;
         s.textFile.fixedAlpha = 1.0f;
     }},
    {"TextColour", 10,
     [](FrontEndScreen& s, const char* v) {
         float rgb[3];
         if (ParseFloats(v, ':', rgb, 3) == 3) std::memcpy(s.textColour, rgb, sizeof rgb);
     }},
    {"FadeEntry", 8, [](FrontEndScreen& s, const char* v) { s.fadeEntry = Flag(v); }},
    {"NoScene", 8, [](FrontEndScreen& s, const char* v) { s.noScene = Flag(v); }},
    {"Horizontal", 8, [](FrontEndScreen& s, const char* v) { s.horizontal = Flag(v); }},
    {"Scene", 5,
     [](FrontEndScreen& s, const char* v) {
         fe::Free(&s.sceneName);
         s.sceneName = fe::Dup(v);
         // The frame is made once and kept if the key comes again; only the scene instance in it
         // is replaced. It must exist before the load, which takes it as the scene's parent.
         if (s.sceneFrame == nullptr) s.sceneFrame = Frame_Create(nullptr);
         fe::DestroyScene(&s.sceneInstance);
         s.sceneInstance = fe::LoadScene(v, s.sceneFrame, 1);
     }},
    {"Static", 6, [](FrontEndScreen& s, const char* v) { s.isStatic = Flag(v); }},
    {"Override", 8, [](FrontEndScreen& s, const char* v) { s.override = Flag(v); }},
};

void ApplyScreenKey(FrontEndScreen& screen, const char* key, const char* value)
{
    if (key == nullptr) return;
    // Keys that match no row are passed over in silence. The item and animation entries of the
    // same section also come through here and are read later by ReadItems and ReadScreenAnims.
    for (const ScreenKey& k : kScreenKeys) {
        if (strncasecmp(key, k.name, k.compared) == 0) {
            // The handlers pass the value straight to atof and similar calls, so a missing one is
            // handed on as an empty string.
            k.apply(screen, value != nullptr ? value : "");
            return;
        }
    }
}

// ---- Screen animations ----------------------------------------------------------------

void ReadScreenAnims(ConfigNode* config, FrontEndScreen& screen)
{
    char key[64], name[CONFIG_NAME_SIZE];
    // Numbering must have no gaps: with animations 0, 1 and 3 in the section, only 0 and 1 are
    // read. The "_PC" name is tried only when the plain one is missing.
    for (int32_t n = 0;; ++n) {
        std::snprintf(key, sizeof key, "ScreenAnim%d", n);
        if (!Config_GetString(config, key, name, sizeof name)) {
            std::snprintf(key, sizeof key, "ScreenAnim%d_PC", n);
            if (!Config_GetString(config, key, name, sizeof name)) break;
        }
        if (Game_GetWadProcess()) {
            // Loaded once so that the archive builder packs them.
            for (const char* suffix : {"_SKY", "_XBOX"}) {
                char other[CONFIG_NAME_SIZE];
                std::snprintf(key, sizeof key, "ScreenAnim%d%s", n, suffix);
                if (!Config_GetString(config, key, other, sizeof other)) continue;
                AnimController* anim = fe::LoadAnimation(other, "ANIM\\", nullptr);
                fe::DestroyAnimation(&anim);
            }
        }
        void* grown = Mem_ResizeZeroed(screen.anims, 0, sizeof(FrontEndScreenAnim) * (screen.animCount + 1));
        // A block smaller than asked for ends the loop before the array pointer or the count
        // changes, so the two still agree.
        if (Mem_GetSize(grown) < sizeof(FrontEndScreenAnim) * (screen.animCount + 1)) break;
        screen.anims = static_cast<FrontEndScreenAnim*>(grown);
        // This reference holds only until the next pass, because growing the array may move it.
        FrontEndScreenAnim& anim = screen.anims[screen.animCount++];
        anim.frame = Frame_Create(nullptr);
        float pos[3] = {};
        std::snprintf(key, sizeof key, "ScreenAnim%dPos_PC", n);
        // The PC position wins over the common one; pos starts at zero for an animation that gives
        // neither.
        if (!Config_GetVector3(config, key, pos)) {
            std::snprintf(key, sizeof key, "ScreenAnim%dPos", n);
            Config_GetVector3(config, key, pos);
        }
        const GrV3d position = {pos[0], pos[1], pos[2]};
        Frame_SetPosition(anim.frame, &position);
        anim.controller = fe::LoadAnimation(name, "anim\\", anim.frame);
        // An animation that fails to load still takes up its entry, so code that walks the array
        // must expect one without a controller.
        if (anim.controller == nullptr) Frame_Destroy(&anim.frame);
    }
}

// ---- Items ------------------------------------------------------------------------------

void ReadStyle(ConfigNode* config, FrontEndItem& item)
{
    char value[CONFIG_NAME_SIZE];
    if (!Config_GetString(config, "Style", value, sizeof value)) return;
    char* names[kMaxStyles] = {};
    const int32_t count = String_Tokenize(value, names, kMaxStyles, "|", 0);
    // Both limits are needed: the count bounds the names found, kMaxStyles the array that holds
    // them.
    for (int32_t i = 0; i < count && i < kMaxStyles; ++i) {
        char full[CONFIG_NAME_SIZE + 32];
        std::snprintf(full, sizeof full, "%s%s", kStylePrefix, names[i]);
        const int32_t bit = FrontEnd_FindItemStyle(full);
        // A style's index is its bit number, so index 3 sets the value 8. An unknown name gives a
        // negative index and is skipped, as a shift by it would be undefined.
        if (bit >= 0) item.style |= 1u << bit;
    }
    // The disabled style is also copied to a field of its own, apart from the style bits.
    if (item.style & (1u << FrontEnd_ItemStyle_Disabled)) item.disabled = 1;
}

int32_t ReadSound(ConfigNode* config, const char* key)
{
    const char* name = Config_GetValue(config, key);
    const int32_t index = name != nullptr ? FrontEnd_FindSound(name) : 0;
    // A missing key and an unknown name both end as 0, the index that FrontEnd_PlaySound ignores,
    // so such an item is silent.
    return index > 0 ? index : 0;
}

// One key serves three kinds of target, tried in turn: a screen name, then a save mode, then an
// interface page mode. The first that fits wins, and a name that fits none leaves the screen at -1
// and the page mode at 0.
void ReadLink(ConfigNode* config, FrontEndItem& item)
{
    // Set before the early return, since a zeroed item would otherwise seem to lead to screen 0.
    item.linkScreen = -1;
    const char* link = Config_GetValue(config, "Link");
    if (link == nullptr) return;
    item.linkScreen = FrontEnd_FindScreenByName(link);
    if (item.linkScreen < 0) item.linkSaveMode = MemCard_ModeFromName(link);
    if (item.linkScreen < 0 && item.linkSaveMode == MemCardMode_None)
        item.linkPageMode = std::max(ViSerialise_ModeFromName(link), 0);
}

Sprite* LoadWhite(const char* name)
{
    Sprite* sprite = FrontEnd_LoadImage(name);
    Sprite_SetColour(sprite, 255.0f, 255.0f, 255.0f, 255.0f);
    return sprite;
}

// The caller must have set the configuration's section and subsection to this item and pass a
// zeroed record, as keys that are absent mostly leave their field untouched. The strings fetched
// with Config_GetStringAlloc belong to the item and are freed in FreeItem.
void ReadItem(ConfigNode* config, FrontEndItem& item)
{
    ReadStyle(config, item);
    GetPair(config, "Pos", &item.x, &item.y);
    if (const char* text = Config_GetValue(config, "Text")) item.text = Text_HashId(text);
    GetPair(config, "ImagePos", &item.imageX, &item.imageY);
    GetPair(config, "ImageSize", &item.imageW, &item.imageH);
    item.imageName = Config_GetStringAlloc(config, "Image");
    GetPair(config, "BobLo", &item.bobLo[0], &item.bobLo[1]);
    GetPair(config, "BobHi", &item.bobHi[0], &item.bobHi[1]);
    GetFloat(config, "FadeLo", &item.fadeLo);
    GetFloat(config, "FadeHi", &item.fadeHi);
    GetFloat(config, "ScaleLo", &item.scaleLo);
    GetFloat(config, "ScaleHi", &item.scaleHi);
    GetFloat(config, "DullLo", &item.dullLo);
    GetFloat(config, "DullHi", &item.dullHi);
    ReadLink(config, item);
    item.sound = ReadSound(config, "Sound");
    item.focusSound = ReadSound(config, "SoundHi");
    // The default goes in before the read so that an item without the key can be told from one
    // that returns 0.
    item.returnValue = -1;
    Config_GetInt(config, "ReturnValue", &item.returnValue);
    char key[32];
    // The user data texts share this loop, so there are as many of them as secondary images.
    for (int32_t i = 0; i < FRONTEND_SECONDARY_IMAGES; ++i) {
        FrontEndSecondaryImage& s = item.secondary[i];
        std::snprintf(key, sizeof key, "SecondaryPos%d", i);
        GetPair(config, key, &s.x, &s.y);
        std::snprintf(key, sizeof key, "SecondarySize%d", i);
        GetPair(config, key, &s.w, &s.h);
        std::snprintf(key, sizeof key, "SecondaryImage%d", i);
        s.name = Config_GetStringAlloc(config, key);
        s.sprite = FrontEnd_LoadImage(s.name);
        std::snprintf(key, sizeof key, "UserData%d", i);
        item.userData[i] = Config_GetStringAlloc(config, key);
    }
    item.image = LoadWhite(item.imageName);
    FrontEnd_ResetItemAnimation(&item, 0);
}

void ReadItems(ConfigNode* config, FrontEndScreen& screen, const char* section)
{
    char name[32];
    for (int32_t n = 0;; ++n) {
        std::snprintf(name, sizeof name, "Item%d", n);
        // ReadItem's caller leaves the subsection on the previous item, so it is set back to the
        // screen each time; otherwise "Item1" would be looked up inside "Item0". The first missing
        // number ends the list.
        Config_SetSection(config, section);
        Config_SetSubSection(config, nullptr);
        if (Config_FindNode(config, name) == nullptr) break;
        void* grown = Mem_ResizeZeroed(screen.items, 0, sizeof(FrontEndItem) * (screen.itemCount + 1));
        // As with the animations, a short block ends the reading while the item array and its
        // count still agree.
        if (Mem_GetSize(grown) < sizeof(FrontEndItem) * (screen.itemCount + 1)) break;
        screen.items = static_cast<FrontEndItem*>(grown);
        Config_SetSubSection(config, name);
        ReadItem(config, screen.items[screen.itemCount++]);
    }
    Config_SetSubSection(config, nullptr);
}

// ---- The configuration ------------------------------------------------------------------

void ReadSettings(ConfigNode* config, FrontEndRuntime& rt)
{
    Config_SetSection(config, "Settings");
    Config_SetSubSection(config, nullptr);
    rt.backgroundSceneName = Config_GetStringAlloc(config, "BackgroundScene");
    rt.infoBarName = Config_GetStringAlloc(config, "InfoBar");
    rt.starName = Config_GetStringAlloc(config, "StarGraphic");
    GetPair(config, "StarPos", &rt.starPos[0], &rt.starPos[1]);
    // Whether the pair was given is kept apart from its value, because a position of 0,0 could not
    // tell the two cases.
    rt.starCountPosGiven = GetPair(config, "StarCountPos", &rt.starCountPos[0], &rt.starCountPos[1]) ? 1 : 0;
    rt.starCountJustify = 0;
    Config_GetInt(config, "StarCountJustify", &rt.starCountJustify);
    rt.starCountScale = 1.0f;
    Config_GetFloat(config, "StarCountScale", &rt.starCountScale);
    rt.lockName = Config_GetStringAlloc(config, "LockGraphic");
    rt.unknownName = Config_GetStringAlloc(config, "UnknownGraphic");
    rt.reverseName = Config_GetStringAlloc(config, "ReverseGraphic");
    rt.autoLaunchLevel = 0;
    Config_GetBool(config, "AutoLaunchLevel", &rt.autoLaunchLevel);
    // The demonstration keys are kept; no demonstration is started from them.
    rt.allowDemoMode = 0;
    rt.demoFlag = 0;
    if (Config_GetBool(config, "AllowDemoMode", &rt.allowDemoMode)) {
        Config_GetFloat(config, "Attract_Timeout_PC", &rt.attractTimeout);
        Config_GetFloat(config, "Attract_GameTime_PC", &rt.attractGameTime);
        // The flag needs the switch on and both times above zero: a timeout of 30 with a game time
        // of 0 gives 0.
        rt.demoFlag = rt.allowDemoMode && rt.attractTimeout > 0.0f && rt.attractGameTime > 0.0f;
    }
    // The lock offsets stand in the player-select screen's section, not in "Settings", so the
    // section changes here.
    Config_SetSection(config, "FrontEnd_PlayerSelect");
    rt.lockOffsetX = 0;
    rt.lockOffsetY = 0;
    Config_GetInt(config, "LockOffsetX", &rt.lockOffsetX);
    Config_GetInt(config, "LockOffsetY", &rt.lockOffsetY);
    std::snprintf(rt.graphicsFolder, sizeof rt.graphicsFolder, "GFX");
}

// Reads one screen's section; false when FrontEnd.cfg has none for it.
bool ReadScreen(ConfigNode* config, FrontEndScreen& screen, int32_t id)
{
    screen.itemCount = 0;
    screen.focus = 0;
    screen.animCount = 0;
    // Defaults are written before the section is walked, so that its keys can override them.
    screen.titleScale = kDefaultTitleScale;
    screen.textColour[0] = screen.textColour[1] = screen.textColour[2] = 255.0f;
    screen.id = id;
    screen.returnValue = -1;
    const char* section = FrontEnd_GetScreenName(id);
    // The section is looked up by name as a child, so any section left from the screen before must
    // be cleared first.
    Config_SetSection(config, nullptr);
    Config_SetSubSection(config, nullptr);
    ConfigNode* first = Config_GetFirstChild(config, section);
    for (ConfigNode* node = first; node != nullptr; node = Config_GetNextSibling(node))
        ApplyScreenKey(screen, Config_GetNodeKey(node), Config_GetNodeValue(node));
    // The walk above went node by node; the numbered animation and item keys are fetched by name
    // and need the section selected.
    Config_SetSection(config, section);
    ReadScreenAnims(config, screen);
    ReadItems(config, screen, section);
    // A section that is present but has no entries counts as undefined too.
    return first != nullptr;
}

// A screen an item leads to that the configuration does not define opens
// empty (Backspace still leaves it): one line names each. The launch screen
// shows the loading picture and needs no section.
void ReportUndefinedLinks(const FrontEndRuntime& rt, const bool* defined)
{
    // Marks targets, not sources: if three items lead to the same undefined screen, only the first
    // one found is named.
    bool reported[FRONTEND_SCREEN_COUNT] = {};
    for (int32_t id = 0; id < FRONTEND_SCREEN_COUNT; ++id) {
        const FrontEndScreen& screen = rt.screens[id];
        for (int32_t i = 0; i < screen.itemCount; ++i) {
            const int32_t link = screen.items[i].linkScreen;
            // The first test also drops the -1 of items that lead to no screen, which must not
            // reach the two array lookups.
            if (link <= FrontEnd_Launch || link >= FRONTEND_SCREEN_COUNT || defined[link] || reported[link]) continue;
            reported[link] = true;
            std::fprintf(stderr,
                         "FrontEnd_Init: %s leads to %s, which the front end's configuration does not define; "
                         "it opens empty\n",
                         FrontEnd_GetScreenName(id), FrontEnd_GetScreenName(link));
        }
    }
}

void ReadConfig(FrontEndRuntime& rt)
{
    ConfigNode* config = Config_Load(Game_IsDemo() ? kDemoConfigName : kConfigName);
    if (config == nullptr) {
        // Every screen stays empty; the front end still runs.
        for (int32_t id = 0; id < FRONTEND_SCREEN_COUNT; ++id) {
            // These starting values repeat those in ReadScreen and must be kept in step with them;
            // a merely zeroed screen would have id 0, a title scale of 0 and a return value of 0.
            FrontEndScreen& s = rt.screens[id];
            s.id = id;
            s.titleScale = kDefaultTitleScale;
            s.textColour[0] = s.textColour[1] = s.textColour[2] = 255.0f;
            s.returnValue = -1;
        }
        return;
    }
    ReadSettings(config, rt);
    bool defined[FRONTEND_SCREEN_COUNT] = {};
    for (int32_t id = 0; id < FRONTEND_SCREEN_COUNT; ++id) defined[id] = ReadScreen(config, rt.screens[id], id);
    Config_Close(config);
    // The check waits until all screens are read, because an item may lead to a screen with a
    // higher id.
    ReportUndefinedLinks(rt, defined);
}

// ---- Freeing ------------------------------------------------------------------------------

// Frees what a screen owns. Without `engine` only our own memory is freed:
// the engine that made its sprites and frames has closed.
void FreeItem(FrontEndItem& item, bool engine)
{
    fe::Free(&item.imageName);
    if (engine) Sprite_Destroy(&item.image);
    for (FrontEndSecondaryImage& s : item.secondary) {
        fe::Free(&s.name);
        if (engine) Sprite_Destroy(&s.sprite);
    }
    for (char*& text : item.userData) fe::Free(&text);
}

void FreeScreen(FrontEndScreen& screen, bool engine)
{
    // Controllers and scene instances go before the frames they were loaded into. This branch may
    // run only while the engine that made them is open.
    if (engine) {
        FrontEnd_FreeSectionFile(&screen.textFile);
        for (int32_t i = 0; i < screen.animCount; ++i) {
            fe::DestroyAnimation(&screen.anims[i].controller);
            Frame_Destroy(&screen.anims[i].frame);
        }
        fe::DestroyScene(&screen.sceneInstance);
        Frame_Destroy(&screen.sceneFrame);
    }
    fe::FreeSectionMemory(&screen.textFile);
    // Each item's strings and sprites must go before the array that holds the pointers to them.
    for (int32_t i = 0; i < screen.itemCount; ++i) FreeItem(screen.items[i], engine);
    Mem_Free(screen.items);
    Mem_Free(screen.anims);
    fe::Free(&screen.sceneName);
    fe::Free(&screen.textFileName);
    // Clears the pointers and counts, so that a second call finds nothing left to free.
    screen = FrontEndScreen{};
}

void ReleaseNamedSprite(char** name, Sprite** sprite)
{
    Sprite_Destroy(sprite);
    fe::Free(name);
}

// ---- Init steps ------------------------------------------------------------------------------

void LoadSprites(FrontEndRuntime& rt)
{
    if (rt.backgroundSceneName != nullptr) {
        rt.backgroundFrame = Frame_Create(nullptr);
        rt.backgroundInstance = fe::LoadScene(rt.backgroundSceneName, rt.backgroundFrame, 1);
    }
    rt.infoBar = Sprite_SetMode(FrontEnd_LoadImage(rt.infoBarName), kInfoBarMode);
    rt.star = FrontEnd_LoadImage(rt.starName);
    rt.lock = FrontEnd_LoadImage(rt.lockName);
    rt.unknown = FrontEnd_LoadImage(rt.unknownName);
    rt.reverse = FrontEnd_LoadImage(rt.reverseName);
    // The fade sprite outlives FrontEnd_Shutdown, so a later start finds it and must not make a
    // second one.
    if (rt.fade == nullptr) {
        rt.fade = Sprite_Create();
        Sprite_SetColour(rt.fade, 255.0f, 255.0f, 255.0f, 0.0f);
    }
}

void ChooseFirstScreen(FrontEndRuntime& rt)
{
    // The demo counts the title as already seen and therefore starts at the main screen.
    if (Game_IsDemo()) rt.titleSeen = 1;
    if (!rt.titleSeen) {
        rt.current = FrontEnd_Title;
        FrontEnd_SetScreen(FrontEnd_Title, 0, 0);
        rt.titleSeen = 1;
    } else {
        rt.current = FrontEnd_Main;
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
    }
    // The podium overrides the choice above. Main stays the current screen while the podium is
    // requested, so the two differ when FrontEnd_Init compares them and the report waits until the
    // podium is entered.
    if (FrontEnd_GetShowPodium()) {
        rt.current = FrontEnd_Main;
        FrontEnd_SetScreen(FrontEnd_Podium, 0, 0);
        rt.titleSeen = 1;
    }
}

// The demo build's wait on its own background image: drawn until select is
// pressed on any pad, or until the program is quitting.
void WaitForDemoPrompt()
{
    const uint8_t white[4] = {255, 255, 255, 255};
    uint32_t previous = App_GetTime();
    while (Engine_TakeWaitingMessages()) {
        Camera_MainBeginEnd(1);
        FrontEnd_FadeBackground(0, 1.0f, 1);
        fe::DrawWrapped(fe::SecondaryFont(1), 0.0f, kDemoPromptY, 640.0f, 0.0f, 1, kDemoPromptScale, white,
                        "PRESS ENTER TO CONTINUE");
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
        const uint32_t now = App_GetTime();
        // The loop runs inside start-up, where no state update polls the pads, so it must do so
        // itself before testing for select. The clock difference is scaled to seconds: 16 becomes
        // 0.016. Being unsigned, it also stays right when the clock wraps.
        Input_Update(static_cast<float>(now - previous) * 0.001f);
        previous = now;
        if (FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD)) break;
    }
}

} // namespace

// Null without a game context or when the context has no front end, so callers test the result
// before use.
FrontEndRuntime* FrontEnd_GetRuntime()
{
    GameContext* c = Game_GetContext();
    return c != nullptr ? c->frontEnd : nullptr;
}

// Only connects the four callbacks; nothing is loaded until the engine runs the state's load
// callback. Returns null when no state could be made.
AppState* FrontEnd_CreateProcess()
{
    AppState* state = State_Create();
    if (state == nullptr) return nullptr;
    State_SetLoadCallback(state, FrontEnd_Init);
    State_SetUpdate(state, FrontEnd_Update);
    State_SetRender(state, FrontEnd_Render);
    State_SetExit(state, FrontEnd_Shutdown);
    return state;
}

void FrontEnd_Init(AppState*)
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    // 1: a clean engine, the vehicle lists.
    FrontEnd_ClearEngineResources();
    FrontEnd_LoadVehicleList();
    // The old contents are overwritten, not freed, so FrontEnd_Shutdown or
    // FrontEnd_ForgetStaleRuntime must have released them before a restart.
    for (FrontEndScreen& screen : rt->screens) screen = FrontEndScreen{};
    // 2-3: the configuration, then the sprites it names.
    ReadConfig(*rt);
    LoadSprites(*rt);
    // 4-6: history, first screen, load callbacks.
    rt->history[0] = -1;
    ChooseFirstScreen(*rt);
    // A screen still to come (the podium) is reported as it is entered.
    if (rt->current == rt->requested) fe::ReportScreen(rt->current);
    // Runs for every screen, not just the first one shown, and only after the configuration and
    // sprites are in place.
    for (int32_t id = 0; id < FRONTEND_SCREEN_COUNT; ++id) FrontEnd_CallScreen(id, FrontEndSlot_Load, nullptr);
    // 7: sounds, music, pad filters.
    if (GameContext* c = Game_GetContext()) Sound_SetMasterVolume(c->effectsVolume);
    FrontEnd_LoadSounds();
    rt->musicPending = 1;
    FrontEnd_SetPadFilter(0);
    FrontEnd_SetSinglePad(FRONTEND_ANY_PAD);
    // The code buffer starts as all spaces plus a terminator, so it must hold FRONTEND_CODE_LENGTH
    // + 1 characters.
    std::memset(rt->code, ' ', FRONTEND_CODE_LENGTH);
    rt->code[FRONTEND_CODE_LENGTH] = '\0';
    // FrontEnd_Shutdown does nothing until this is set, so it must follow the loading that
    // shutdown has to undo.
    rt->initialised = 1;
    // 8-9.
    if (Game_IsDemo() && rt->backgroundIndex == kDemoBackground) WaitForDemoPrompt();
    // Only makes the first track current and pauses one that had been started; the sound itself
    // begins with Jukebox_Play.
    Jukebox_PlayTrack(0);
    FrontEnd_EndLoadingScreen();
}

void FrontEnd_Shutdown(AppState*)
{
    FrontEndRuntime* rt = Runtime();
    // A second call, or one after a start that never finished, stops here.
    if (rt == nullptr || !rt->initialised) return;
    FrontEnd_ReleaseAnnouncerSounds();
    // These two are only dropped, not destroyed here, so that they do not go on pointing at
    // objects released below.
    rt->attachedFrame = nullptr;
    rt->attachedInstance = nullptr;
    // The unload callbacks come before the screens are freed, while their items, sprites and
    // frames still exist.
    for (int32_t id = 0; id < FRONTEND_SCREEN_COUNT; ++id) FrontEnd_CallScreen(id, FrontEndSlot_Unload, nullptr);
    ReleaseNamedSprite(&rt->starName, &rt->star);
    ReleaseNamedSprite(&rt->lockName, &rt->lock);
    ReleaseNamedSprite(&rt->unknownName, &rt->unknown);
    ReleaseNamedSprite(&rt->reverseName, &rt->reverse);
    Sprite_Destroy(&rt->infoBar);
    // The instance goes before its frame, which is destroyed further down.
    fe::DestroyScene(&rt->backgroundInstance);
    for (FrontEndScreen& screen : rt->screens) FreeScreen(screen, true);
    fe::Free(&rt->backgroundSceneName);
    Frame_Destroy(&rt->backgroundFrame);
    fe::Free(&rt->infoBarName);
    rt->initialised = 0;
    // Comes last because it empties engine pools as a whole; the handles above must be given back
    // one by one before that.
    FrontEnd_ClearEngineResources();
}

// Frees what FrontEnd_Shutdown keeps from one start to the next, including the sounds that
// FrontEnd_LoadSounds would otherwise reuse.
void FrontEnd_ReleaseGameResources()
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    Sprite_Destroy(&rt->fade);
    Sprite_Destroy(&rt->background);
    FrontEnd_FreeSectionFile(&rt->loadingText);
    for (SoundBuffer*& sound : rt->sounds) Sound_Destroy(&sound);
}

void FrontEnd_ForgetStaleRuntime()
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    // Passing false skips sprites, frames and scenes: their engine is gone and the handles must
    // not be used. The screens are zeroed all the same, which forgets those handles.
    for (FrontEndScreen& screen : rt->screens) FreeScreen(screen, false);
    fe::FreeSectionMemory(&rt->loadingText);
    for (char** name :
         {&rt->backgroundSceneName, &rt->infoBarName, &rt->starName, &rt->lockName, &rt->unknownName, &rt->reverseName})
        fe::Free(name);
}

Sprite* FrontEnd_LoadImage(const char* name)
{
    // Optional images rely on this: a key missing from the configuration gives a null name and so
    // simply no sprite.
    if (name == nullptr || name[0] == '\0') return nullptr;
    return Sprite_LoadImage(File_ResolvePath(name, 0));
}

void FrontEnd_LoadSounds()
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    for (int32_t i = 1; i < FRONTEND_SOUND_COUNT; ++i) {
        // Sounds up to FRONTEND_SOUND_KEPT are loaded once and reused, though one that is still
        // null is tried again. Those above it are loaded anew at each call. Index 0 stands for no
        // sound and is skipped.
        if (i <= FRONTEND_SOUND_KEPT && rt->sounds[i] != nullptr) continue;
        Sound_Destroy(&rt->sounds[i]);
        rt->sounds[i] = Sound_Load(FrontEnd_GetSoundFile(i), 0);
    }
}

void FrontEnd_ReleaseAnnouncerSounds()
{
    FrontEndRuntime* rt = Runtime();
    if (rt == nullptr) return;
    for (int32_t i = FRONTEND_SOUND_KEPT + 1; i < FRONTEND_SOUND_COUNT; ++i) Sound_Destroy(&rt->sounds[i]);
}

void FrontEnd_PlaySound(int32_t index)
{
    if (index <= 0 || index >= FRONTEND_SOUND_COUNT) return;
    // The sound is reported before the buffer is looked up, so a request counts even when its file
    // did not load.
    fe::ReportSound(index);
    FrontEndRuntime* rt = Runtime();
    if (rt != nullptr && rt->sounds[index] != nullptr) Sound_Play(rt->sounds[index], nullptr);
}

void FrontEnd_DupText(char** out, const char* text)
{
    if (out == nullptr) return;
    // The old string goes first, so text must not point into it. With a null text the output has
    // then been freed and gets no new copy.
    fe::Free(out);
    if (text == nullptr) return;
    // Text beginning with "LS" is taken as a key only if the text table has it; anything else,
    // including an unknown "LS" name, is copied as it stands.
    if (std::strncmp(text, "LS", 2) == 0 && Text_Exists(text, 0)) {
        // The lookup may write into this local buffer, so the result has to be duplicated before
        // the function returns.
        char found[TEXT_MAX_LENGTH + 1];
        *out = fe::Dup(Text_Get(text, 0, found));
        return;
    }
    *out = fe::Dup(text);
}

// Used at both ends: first thing in FrontEnd_Init, to drop what the state before left behind, and
// last in FrontEnd_Shutdown. It clears shared engine lists, so nothing loaded before the call may
// be used after it unless its owner is known to keep it.
void FrontEnd_ClearEngineResources()
{
    // 3D sprites are left to their module, whose shutdown would also take
    // down its batcher.
    Mesh_SetDefaultLoadFlag(0);
    // Screens left without their exit (the engine closed under them) hold
    // handles to what goes now.
    FrontEnd_ForgetStaleOptionScreens();
    FrontEnd_ForgetStaleSetupScreens();
    Lws_DestroyAll();
    SoundList_Clear();
    GrFreeListPurgeAllFreeLists();
    GrResourcesEmptyArena();
    Game_ResetPhysicsWorld();
}
