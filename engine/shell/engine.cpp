#include "engine/shell/engine.h"
#include "engine/core/gamelog.h"

#include "engine/shell/app.h"
#include "engine/core/cache.h"
#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/shell/input.h"
#include "engine/shell/sound.h"
#include "engine/shell/soundlist.h"
#include "engine/shell/state.h"
#include "engine/shell/streamsound.h"
#include "engine/shell/text.h"
#include "engine/core/wad.h"
#include "engine/shell/win.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/dyncontent.h"
#include "engine/graphics/font.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/light.h"
#include "engine/graphics/liquid.h"
#include "engine/graphics/listpools.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/particle.h"
#include "engine/graphics/sprite.h"
#include "engine/graphics/sprite3d.h"
#include "engine/interface/vi.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"
#include "render/core/engine.h"
#include "render/core/filesys.h"
#include "render/core/frame.h"
#include "render/core/freelist.h"
#include "render/core/image.h"
#include "render/core/resources.h"
#include "render/core/texture.h"
#include "render/d3d8/d3d8.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "render/plugin/anisot.h"
#include "render/plugin/collision.h"
#include "render/plugin/hanim.h"
#include "render/plugin/matfx.h"
#include "render/plugin/random.h"
#include "render/plugin/skin.h"
#include "render/toolkit/gt2d.h"
#include "render/toolkit/gtanim.h"
#include "render/world/world.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

namespace {

constexpr int kSmoothFrames = 16;
constexpr int32_t kArenaBytes = 102400;
constexpr uint32_t kDefaultFlags = GRVOST_FLAGS_MATERIALEFFECTS | GRVOST_FLAGS_DYNAMICCONTENT;
constexpr int kFlagLineSize = 1024; // 1023 characters and the terminator

// Frame timing; lives for the process, cleared by Engine_Init.
struct FrameTiming {
    float timeStep;       // smoothed seconds handed to the next frame
    uint32_t lastReading; // milliseconds; 0 means "not stamped"
    float recent[kSmoothFrames];
    int next;
};

// Engine session (Engine_Init .. Engine_Shutdown), except the flag word,
// which is fixed before the renderer starts, and the splash state.
struct EngineModule {
    uint32_t renderFlags;
    GrFrame* rootFrame;
    int32_t workWidth;
    int32_t workHeight;
    int32_t clientWidth, clientHeight; // the main window's client size at the last frame
    int32_t splashSkipped;
    EngineGameStartFn gameStart;
    EngineStepObserver observer;
    void* observerData;
};

FrameTiming g_timing;
EngineModule g_engine = {kDefaultFlags, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr};

struct FlagName {
    const char* name;
    uint32_t bit;
};
constexpr FlagName kFlagNames[] = {
    {"GRVOST_FLAGS_VIEWPORTEFFECTS", GRVOST_FLAGS_VIEWPORTEFFECTS},
    {"GRVOST_FLAGS_MATERIALEFFECTS", GRVOST_FLAGS_MATERIALEFFECTS},
    {"GRVOST_FLAGS_ANTIALIASING", GRVOST_FLAGS_ANTIALIASING},
    {"GRVOST_FLAGS_ANISOTROPIC", GRVOST_FLAGS_ANISOTROPIC},
    {"GRVOST_FLAGS_HDRBLOOM", GRVOST_FLAGS_HDRBLOOM},
    {"GRVOST_FLAGS_FULLREFLECT", GRVOST_FLAGS_FULLREFLECT},
    {"GRVOST_FLAGS_DYNAMICCONTENT", GRVOST_FLAGS_DYNAMICCONTENT},
    {"GRVOST_FLAGS_CHANGEDYNAMICCONTENT", GRVOST_FLAGS_CHANGEDYNAMICCONTENT},
};

// The main window's client size; 0 x 0 without a window or while minimised.
void MainClientSize(int32_t* width, int32_t* height)
{
    *width = *height = 0;
    const HWND window = Win_GetWindow();
    RECT client{};
    if (!window || IsIconic(window) || !GetClientRect(window, &client)) return;
    *width = client.right - client.left;
    *height = client.bottom - client.top;
}

void Step(const char* name)
{
    if (g_engine.observer != nullptr) g_engine.observer(name, g_engine.observerData);
}

// A line longer than the buffer is cut: what is left of it up to its line
// feed is read and dropped, so that it is not taken for a line of its own.
void SkipRestOfLine(crt::FILE* file)
{
    char rest[kFlagLineSize];
    while (crt::fgets(rest, kFlagLineSize, file) != nullptr) {
        const size_t length = std::strlen(rest);
        if (length > 0 && rest[length - 1] == '\n') return;
    }
}

// Smallest power of two (2^0 .. 2^31) not below `size`.
int32_t PowerOfTwoAtLeast(int32_t size)
{
    uint32_t p = 1;
    while (p < static_cast<uint32_t>(size) && p < 0x80000000u) p <<= 1;
    return static_cast<int32_t>(p);
}

// The window as the rendering library's open takes it: the 32-bit handle
// word in a pointer.
void* WindowWord(HWND window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window.value)); }

// The runtime's buffered files as the program's platform provides them
// (Windows paths resolved, text modes reading CRLF files as Windows does).
// The rendering library's own defaults open host paths as given, which
// finds no data name spelled "DATA\...", so the renderer start puts these in
// the live table.
crt::FILE* AsFile(void* file) { return static_cast<crt::FILE*>(file); }

int PlatformExists(const char* name)
{
    crt::FILE* file = crt::fopen(name, "rb");
    if (file == nullptr) return 0;
    crt::fclose(file);
    return 1;
}

void* PlatformOpen(const char* name, const char* mode) { return crt::fopen(name, mode); }

int PlatformClose(void* file) { return crt::fclose(AsFile(file)); }

size_t PlatformRead(void* buffer, size_t size, size_t count, void* file)
{
    return crt::fread(buffer, size, count, AsFile(file));
}

size_t PlatformWrite(const void* buffer, size_t size, size_t count, void* file)
{
    return crt::fwrite(buffer, size, count, AsFile(file));
}

char* PlatformReadLine(char* buffer, int maxChars, void* file) { return crt::fgets(buffer, maxChars, AsFile(file)); }

int PlatformWriteString(const char* text, void* file) { return crt::fputs(text, AsFile(file)); }

int PlatformEof(void* file) { return crt::feof(AsFile(file)); }

int PlatformSeek(void* file, long offset, int origin) { return crt::fseek(AsFile(file), offset, origin); }

int PlatformFlush(void* file) { return crt::fflush(AsFile(file)); }

long PlatformTell(void* file) { return crt::ftell(AsFile(file)); }

constexpr GrFileFunctions kPlatformFiles = {
    PlatformExists,      PlatformOpen, PlatformClose, PlatformRead,  PlatformWrite, PlatformReadLine,
    PlatformWriteString, PlatformEof,  PlatformSeek,  PlatformFlush, PlatformTell,
};

} // namespace

// ---------------------------------------------------------------- renderer

void Engine_PreInit() { Gt2dFontSetFreeListCreateParams(8, 8); }

int32_t App_StartRenderer(HWND window)
{
    // The Direct3D 8 driver is the program's only display driver.
    GrD3D8InstallDriver();
    if (!GrEngineInit(Win_GetRendererMemoryFunctions(), 0, 0)) return 0;
    // Data names such as "DATA\..." resolve only through the platform's
    // runtime files; the engine's file layer later takes this table over.
    *GrFileSystemGetInterface() = kPlatformFiles;
    GrResourcesSetArenaSize(kArenaBytes);
    App_AttachPlugins();
    if (!GrEngineOpen(WindowWord(window))) {
        std::fprintf(stderr, "%s: the display device could not be opened\n", __func__);
        GrEngineTerm();
        return 0;
    }
    // The video-mode choice ("E&xit" in the device dialog fails here too).
    // The device dialog sets up the input layer, whose pools come from the
    // renderer's free lists: it closes before they go.
    if (!Win_SelectVideoMode()) {
        Input_Close();
        GrEngineClose();
        GrEngineTerm();
        return 0;
    }
    if (Engine_TestRenderFlags(GRVOST_FLAGS_ANTIALIASING))
        GrD3D8EngineSetMultiSamplingLevels(GrD3D8EngineGetMaxMultiSamplingLevels());
    if (!Win_StartVideoMode()) {
        std::fprintf(stderr, "%s: the display device could not be started in the chosen mode\n", __func__);
        Input_Close();
        GrEngineClose();
        GrEngineTerm();
        return 0;
    }
    // A window the device could not draw into at its size was cut to the
    // largest it can: the screen size follows the window.
    if (!Win_GetMainWindowInfo()->fullScreen) {
        RECT client{};
        if (GetClientRect(window, &client) && client.right > 0 && client.bottom > 0) {
            App_GetRecord()->screenWidth = client.right;
            App_GetRecord()->screenHeight = client.bottom;
        }
    }
    App_RegisterImageFormats();
    return 1;
}

int32_t App_AttachPlugins()
{
    // Fixed order: the world first, then the plugins that extend its
    // objects, then the animation toolkit.
    if (!GpWorldPluginAttach()) return 0;
    if (!GpRandomPluginAttach()) return 0;
    if (!GpMatFXPluginAttach()) return 0;
    if (!GpSkinPluginAttach()) return 0;
    if (!GpHAnimPluginAttach()) return 0;
    if (!GpCollisionPluginAttach()) return 0;
    if (!GpAnisotPluginAttach()) return 0;
    if (!GtAnimPluginAttach()) return 0;
    Engine_ReadRenderFlags();
    return 1;
}

int32_t App_RegisterImageFormats()
{
    if (!GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite)) return 0;
    if (!GrImageRegisterImageFormat("png", GtPNGImageRead, GtPNGImageWrite)) return 0;
    return 1;
}

void App_StopRenderer()
{
    GrEngineStop();
    GrEngineClose();
    GrEngineTerm();
}

// ------------------------------------------------------------ render flags

namespace {

// Applies the flag lines of an open text file (see Engine_ReadRenderFlags).
// In the data's file (`path` given) a line that names no flag (a damaged or
// cut one) is told of, the first by its number; such a line changes nothing
// (the player's own file holds other lines besides its flags).
void ApplyFlagLines(crt::FILE* file, const char* path)
{
    char line[kFlagLineSize];
    int32_t number = 0, refused = 0, firstRefused = 0;
    while (crt::fgets(line, kFlagLineSize, file) != nullptr) {
        ++number;
        const size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n')
            line[length - 1] = '\0';
        else
            SkipRestOfLine(file);
        if (const size_t n = std::strlen(line); n > 0 && line[n - 1] == '\r') line[n - 1] = '\0';
        // The first character is the marker, never part of the name.
        if (line[0] == '\0') continue;
        bool named = false;
        for (const FlagName& flag : kFlagNames)
            if (strcasecmp(line + 1, flag.name) == 0) {
                Engine_SetRenderFlags(flag.bit, line[0] != '-');
                named = true;
            }
        if (!named && refused++ == 0) firstRefused = number;
    }
    if (path != nullptr && refused > 0)
        std::fprintf(stderr,
                     "Engine_ReadRenderFlags: %s: %d line%s name no flag, the first line %d; they change nothing\n",
                     path, static_cast<int>(refused), refused == 1 ? "" : "s", static_cast<int>(firstRefused));
}

} // namespace

int32_t Engine_ReadRenderFlags()
{
    Mesh_RegisterPlugin();
    g_engine.renderFlags = kDefaultFlags;
    int32_t read = 0;
    if (crt::FILE* file = crt::fopen("Streams\\Flags.txt", "rt")) {
        ApplyFlagLines(file, "Streams\\Flags.txt");
        crt::fclose(file);
        read = 1;
    }
    // What the player chose in "Advanced Settings" last time comes last.
    char path[WIN_CHOICE_PATH_SIZE];
    if (Win_GetChoicePath(path, sizeof path, 0)) {
        if (crt::FILE* file = crt::fopen(path, "rt")) {
            ApplyFlagLines(file, nullptr);
            crt::fclose(file);
        }
    }
    return read;
}

const char* Engine_GetRenderFlagName(uint32_t bit)
{
    for (const FlagName& flag : kFlagNames)
        if (flag.bit == bit) return flag.name;
    return nullptr;
}

void Engine_SetRenderFlags(uint32_t bits, int32_t set)
{
    if (set)
        g_engine.renderFlags |= bits;
    else
        g_engine.renderFlags &= ~bits;
}

int32_t Engine_TestRenderFlags(uint32_t bits) { return (g_engine.renderFlags & bits) != 0 ? 1 : 0; }

// ---------------------------------------------------------- engine modules

void Engine_Init()
{
    g_timing = FrameTiming{};

    Step("GrFrameCreate");
    g_engine.rootFrame = GrFrameCreate();

    g_engine.workWidth = App_GetScreenWidth();
    g_engine.workHeight = App_GetScreenHeight();
    if (Engine_TestRenderFlags(GRVOST_FLAGS_VIEWPORTEFFECTS)) {
        g_engine.workHeight = PowerOfTwoAtLeast(g_engine.workHeight);
        g_engine.workWidth = g_engine.workHeight;
    }
    const float workW = static_cast<float>(g_engine.workWidth);
    const float workH = static_cast<float>(g_engine.workHeight);
    MainClientSize(&g_engine.clientWidth, &g_engine.clientHeight);

    Step("srand");
    crt::srand(static_cast<unsigned>(crt::time(nullptr)));
    Step("Input_InitActionNames");
    Input_InitActionNames();
    Step("File_Init");
    File_Init();
    Step("Cache_CreateFolders");
    Cache_CreateFolders(CACHE_HASH_BITS);
    Step("Text_Open");
    Text_Open();
    Step("Wad_Init");
    Wad_Init();
    Step("Lws_Open");
    Lws_Open();
    Lws_InstallVehicleHooks();
    Step("DynamicContent_OpenPools");
    DynamicContent_OpenPools();
    Step("Frame_Open");
    Frame_Open();
    Step("Mesh_Open");
    Mesh_Open();
    Mesh_InstallVehicleHooks();
    Step("Sprite_Open");
    Sprite_Open(workW, workH);
    Step("Light_Open");
    Light_Open();
    Step("Camera_Open");
    Camera_Open(workW, workH);
    Step("State_Open");
    State_Open();
    Step("Config_Open");
    Config_Open();
    Step("Anim_Open");
    Anim_Open();
    Step("AnimTrigger_Init");
    AnimTrigger_Init();
    Anim_InstallVehicleHooks();
    Step("ListPools_OpenLarge");
    ListPools_OpenLarge();
    Step("ListPools_OpenSmall");
    ListPools_OpenSmall();
    Step("Sprite3d_Init");
    Sprite3d_Init();
    Step("Particle_Init");
    Particle_Init();
    Step("SoundList_Open");
    SoundList_Open();
    Step("Liquid_Init");
    Liquid_Init();
    Step("Gt2dDeviceSetMetric");
    Gt2dDeviceSetMetric(0.0f, 0.0f, workW, workH);
    Step("Font_Open");
    Font_Open(workW, workH);
    Step("Sound_Open");
    Sound_Open();
    Step("StreamSound_Open");
    StreamSound_Open();
    Step("GrTextureSetMipmapping");
    GrTextureSetMipmapping(0);
    GrTextureSetAutoMipmapping(0);
    Step("Game_CreateProcess");
    if (g_engine.gameStart != nullptr) g_engine.gameStart();
    if (Engine_TestRenderFlags(GRVOST_FLAGS_DYNAMICCONTENT)) {
        Step("DynamicContent_Open");
        DynamicContent_Open();
    }
}

void Engine_SetGameStart(EngineGameStartFn start) { g_engine.gameStart = start; }

void Engine_Shutdown()
{
    if (Engine_TestRenderFlags(GRVOST_FLAGS_DYNAMICCONTENT)) {
        Step("DynamicContent_Close");
        DynamicContent_Close();
    }
    // The game's exits close the interface library, the object library and
    // the physics layer; a run that ends with states still on the stack (a
    // quit message from outside) leaves them up. Their pools live in the
    // renderer's free lists, which go below, and their records hold frames,
    // sprites, streams and bodies: they close before those (objects before
    // the physics world that holds their bodies, and before the interface
    // library whose controllers they hold), so that a later start in the
    // same process finds none of them. Each is a no-op when closed.
    Step("Object_ShutdownManager");
    Object_ShutdownManager();
    Step("Vi_Shutdown");
    Vi_Shutdown();
    Step("Object_ShutdownDefCache");
    Object_ShutdownDefCache();
    Step("Callback_ShutdownRegistry");
    Callback_ShutdownRegistry();
    Step("VhPick_Shutdown");
    VhPick_Shutdown();
    Step("VhWorld_ShutdownSystem");
    VhWorld_ShutdownSystem();
    Step("Camera_Close");
    Camera_Close();
    Step("Input_Close");
    Input_Close();
    Step("Sprite_Close");
    Sprite_Close();
    Step("Sound_Close");
    Sound_Close();
    Step("SoundList_Close");
    SoundList_Close();
    Step("Lws_Close");
    Lws_Close();
    Step("Mesh_Close");
    Mesh_Close();
    Step("Light_Close");
    Light_Close();
    // The archives give back the file table they took over, so that the file
    // layer's shutdown finds its own hooks to put back.
    Step("Wad_Shutdown");
    Wad_Shutdown();
    Step("File_Shutdown");
    File_Shutdown();
    Step("Text_Close");
    Text_Close();
    Step("StreamSound_Close");
    StreamSound_Close();
    Step("Font_Close");
    Font_Close();
    Step("Frame_Close");
    Frame_Close();
    Step("Sprite3d_Shutdown");
    Sprite3d_Shutdown();
    Step("Gt2dClose");
    Gt2dClose();
    // Pools the close order above leaves to the end of the process. Their
    // blocks live in the rendering library's free lists, which the renderer's
    // stop releases, so they go now: a later start in the same process must
    // not find pools of the old renderer.
    Step("State_Close");
    State_Close();
    Step("Config_Shutdown");
    Config_Shutdown();
    Step("Anim_Close");
    Anim_Close();
    Step("AnimTrigger_Close");
    AnimTrigger_Close();
    Step("ListPools_Close");
    ListPools_Close();
    Step("DynamicContent_ClosePools");
    DynamicContent_ClosePools();
    Step("Particle_Close");
    Particle_Close();
    Step("Liquid_Close");
    Liquid_Close();
    Step("GrFrameDestroyHierarchy");
    if (g_engine.rootFrame != nullptr) GrFrameDestroyHierarchy(g_engine.rootFrame);
    g_engine.rootFrame = nullptr;
    Step("GrFreeListPurgeAllFreeLists");
    GrFreeListPurgeAllFreeLists();
    Step("GrResourcesEmptyArena");
    GrResourcesEmptyArena();
}

GrFrame* Engine_GetRootFrame() { return g_engine.rootFrame; }

int32_t Engine_GetWorkWidth() { return g_engine.workWidth; }

int32_t Engine_GetWorkHeight() { return g_engine.workHeight; }

void Engine_SetStepObserver(EngineStepObserver observer, void* data)
{
    g_engine.observer = observer;
    g_engine.observerData = data;
}

// ------------------------------------------------------------------- frame

namespace {

// A window the player resized since the last frame: the screen size follows
// its client area, and without viewport effects the work size with it (the
// camera rasters and the sub-cameras' viewports, the layout scale of the
// sprites and of text, the 2D metric), so the picture fills the window at
// its own resolution. With viewport effects the scene keeps its square work
// size and is stretched over the new screen when presented. A full-screen
// mode keeps its size.
void FollowWindowSize()
{
    const MainWindowInfo* info = Win_GetMainWindowInfo();
    if (info == nullptr || info->fullScreen || Camera_GetMain() == nullptr) return;
    int32_t width = 0, height = 0;
    MainClientSize(&width, &height);
    if (width <= 0 || height <= 0 || (width == g_engine.clientWidth && height == g_engine.clientHeight)) return;
    // Taken as seen even when the rasters cannot follow: a size the device
    // cannot draw into is cut by the device, which is the next change.
    g_engine.clientWidth = width;
    g_engine.clientHeight = height;
    const bool effects = Engine_TestRenderFlags(GRVOST_FLAGS_VIEWPORTEFFECTS) != 0;
    const int32_t workW = effects ? g_engine.workWidth : width;
    const int32_t workH = effects ? g_engine.workHeight : height;
    if (!Camera_Resize(width, height, static_cast<float>(workW), static_cast<float>(workH))) {
        std::fprintf(stderr, "%s: the picture cannot follow the window to %d x %d\n", __func__, width, height);
        return;
    }
    AppRecord* app = App_GetRecord();
    app->screenWidth = width;
    app->screenHeight = height;
    if (effects) return;
    g_engine.workWidth = workW;
    g_engine.workHeight = workH;
    Sprite_SetScreenSize(static_cast<float>(workW), static_cast<float>(workH));
    Gt2dDeviceSetMetric(0.0f, 0.0f, static_cast<float>(workW), static_cast<float>(workH));
    Font_SetReferenceSize(static_cast<float>(workW), static_cast<float>(workH));
}

} // namespace

void Engine_Frame()
{
    FollowWindowSize();
    Step("Input_Update");
    Input_Update(g_timing.timeStep);
    Step("State_Update");
    if (!State_Update(g_timing.timeStep)) {
        App_GetRecord()->quit = 1;
        return;
    }
    if (g_timing.lastReading == 0) g_timing.lastReading = App_GetTime();
    Step("Sound_Update");
    Sound_Update(g_timing.timeStep);
    if (Engine_TestRenderFlags(GRVOST_FLAGS_DYNAMICCONTENT)) {
        Step("DynamicContent_Update");
        DynamicContent_Update(g_timing.timeStep);
    }
    Step("Camera_ShowRaster");
    Camera_ShowRaster();
    const uint32_t now = App_GetTime();
    // Unsigned difference: correct across the 32-bit wrap of the clock.
    const float raw = static_cast<float>(now - g_timing.lastReading) * 0.001f;
    g_timing.timeStep = Engine_SmoothFrameTime(raw);
    g_timing.lastReading = now;
}

float Engine_SmoothFrameTime(float rawSeconds)
{
    g_timing.recent[g_timing.next] = rawSeconds;
    g_timing.next = (g_timing.next + 1) % kSmoothFrames;
    float sum = 0.0f;
    for (float t : g_timing.recent) sum += t;
    return sum * 0.0625f;
}

void Engine_RestartFrameTimer() { g_timing.lastReading = 0; }

// ------------------------------------------------------------------ splash

namespace {

constexpr float kSplashMinimum = 0.25f; // seconds; also the fade length
constexpr int kSplashDevices = 8;
constexpr uint16_t kKeyEscape = 1;
constexpr uint16_t kKeyEnter = 28;
constexpr uint16_t kPadSkipSlots[] = {16, 17, 18, 19}; // Triangle, Circle, Cross, Square

// Takes the window messages that arrived since the last pass, leaving the
// quit message for the main loop. False once the program is quitting (a
// quit message waits or the quit flag is set).
bool TakeSplashMessages()
{
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, WM_QUIT - 1, PM_REMOVE) ||
           PeekMessageA(&msg, nullptr, WM_QUIT + 1, 0xFFFFFFFFu, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) return false;
    return App_GetRecord()->quit == 0;
}

enum class SplashSkip { None, Image, All };

SplashSkip SplashSkipPressed()
{
    for (int32_t i = 0; i < kSplashDevices; ++i) {
        const InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, i);
        if (keyboard != nullptr) {
            if (Input_IsPressed(keyboard, kKeyEscape)) return SplashSkip::All;
            if (Input_IsPressed(keyboard, kKeyEnter)) return SplashSkip::Image;
        }
        const InputDevice* pad = Input_GetDevice(INPUT_PAD, i);
        if (pad != nullptr)
            for (uint16_t slot : kPadSkipSlots)
                if (Input_IsPressed(pad, slot)) return SplashSkip::Image;
    }
    return SplashSkip::None;
}

void DrawSplash(Sprite* black, Sprite* image)
{
    Camera_MainBeginEnd(1);
    Sprite_DrawRect(black, nullptr);
    if (image != nullptr) Sprite_DrawRect(image, nullptr);
    Camera_MainBeginEnd(0);
    Camera_ShowRaster();
}

} // namespace

void Engine_ShowSplashImage(const char* name, float duration, int32_t fadeOut, int32_t skippable)
{
    if (duration <= kSplashMinimum) duration = kSplashMinimum;
    if (g_engine.splashSkipped == 1 && skippable == 1) return;

    Sprite* black = Sprite_Create();
    Sprite_SetColour(black, 0.0f, 0.0f, 0.0f, 255.0f);
    Sprite* image = Sprite_LoadImage(name);
    bool quitting = false;
    if (image != nullptr) {
        GameLog_Print("splash shown %s", name);
        float remaining = duration;
        const float fadeInEnd = duration - kSplashMinimum;
        uint32_t previous = App_GetTime();
        bool skippedHere = false;
        // The loop takes window messages so the window can still be closed;
        // a quit ends the image at once.
        while (remaining > 0.0f) {
            if (!TakeSplashMessages()) {
                quitting = true;
                break;
            }
            const uint32_t now = App_GetTime();
            const float frameTime = static_cast<float>(now - previous) * 0.001f;
            previous = now;
            remaining = std::max(remaining - frameTime, 0.0f);
            Input_Update(frameTime);

            if (skippable == 1 && !skippedHere) {
                const SplashSkip skip = SplashSkipPressed();
                if (skip != SplashSkip::None) {
                    skippedHere = true;
                    remaining = 0.0f;
                    if (skip == SplashSkip::All) g_engine.splashSkipped = 1;
                }
            }

            float alpha = 1.0f;
            if (remaining >= fadeInEnd)
                alpha = std::max((duration - remaining) * 4.0f, 0.0f);
            else if (remaining <= kSplashMinimum && fadeOut)
                alpha = std::min(remaining * 4.0f, 1.0f);
            Sprite_SetAlpha(image, static_cast<float>(static_cast<int32_t>(alpha * 255.0f)));
            DrawSplash(black, image);
        }
        if (!quitting) GameLog_Print("splash end %s %s", name, skippedHere ? "skipped" : "completed");
        Sprite_Destroy(&image);
    }
    // Once quitting the window may be gone: nothing more is drawn.
    if (fadeOut && !quitting && TakeSplashMessages()) DrawSplash(black, nullptr);
    Sprite_Destroy(&black);
}

void Engine_SetSplashSkipped(int32_t value) { g_engine.splashSkipped = value; }

int32_t Engine_TakeWaitingMessages() { return TakeSplashMessages() ? 1 : 0; }
