#include "engine/core/engine.h"

#include "engine/core/app.h"
#include "engine/core/cache.h"
#include "engine/core/camera.h"
#include "engine/core/file.h"
#include "engine/core/state.h"
#include "engine/core/wad.h"
#include "engine/core/win.h"
#include "render/core/filesys.h"
#include "render/core/freelist.h"

namespace {

constexpr int kSmoothFrames = 16;

// Frame timing; lives for the process.
struct FrameTiming {
    float timeStep;       // smoothed seconds handed to the next frame
    uint32_t lastReading; // milliseconds; 0 means "not stamped"
    float recent[kSmoothFrames];
    int next;
};

FrameTiming g_timing;
EngineGameStartFn g_gameStart;

// The runtime's buffered files as the program's platform provides them
// (Windows paths resolved, text modes reading CRLF files as Windows does).
// The rendering library's own defaults open host paths as given, which
// finds no data name spelled "DATA\...", so the renderer start puts these in
// the live table.
crt::FILE* AsFile(void* file)
{
    return static_cast<crt::FILE*>(file);
}

int PlatformExists(const char* name)
{
    crt::FILE* file = crt::fopen(name, "rb");
    if (file == nullptr)
        return 0;
    crt::fclose(file);
    return 1;
}

void* PlatformOpen(const char* name, const char* mode)
{
    return crt::fopen(name, mode);
}

int PlatformClose(void* file)
{
    return crt::fclose(AsFile(file));
}

size_t PlatformRead(void* buffer, size_t size, size_t count, void* file)
{
    return crt::fread(buffer, size, count, AsFile(file));
}

size_t PlatformWrite(const void* buffer, size_t size, size_t count, void* file)
{
    return crt::fwrite(buffer, size, count, AsFile(file));
}

char* PlatformReadLine(char* buffer, int maxChars, void* file)
{
    return crt::fgets(buffer, maxChars, AsFile(file));
}

int PlatformWriteString(const char* text, void* file)
{
    return crt::fputs(text, AsFile(file));
}

int PlatformEof(void* file)
{
    return crt::feof(AsFile(file));
}

int PlatformSeek(void* file, long offset, int origin)
{
    return crt::fseek(AsFile(file), offset, origin);
}

int PlatformFlush(void* file)
{
    return crt::fflush(AsFile(file));
}

long PlatformTell(void* file)
{
    return crt::ftell(AsFile(file));
}

constexpr GrFileFunctions kPlatformFiles = {
    PlatformExists,      PlatformOpen, PlatformClose, PlatformRead,  PlatformWrite, PlatformReadLine,
    PlatformWriteString, PlatformEof,  PlatformSeek,  PlatformFlush, PlatformTell,
};

} // namespace

void Engine_PreInit()
{
}

int32_t App_StartRenderer(HWND)
{
    // The free lists may still be open from an earlier run in this process
    // (they are kept open across runs, see App_StopRenderer).
    GrFreeListModuleOpen(Win_GetRendererMemoryFunctions());
    *GrFileSystemGetInterface() = kPlatformFiles;
    return 1;
}

void App_StopRenderer()
{
    // The rendering library's shutdown is not in yet; the free lists stay
    // open (emptied of unused blocks) so that pools created by this run can
    // still be released by the next open of their module.
    GrFreeListPurgeAllFreeLists();
}

void Engine_Init()
{
    g_timing = FrameTiming{};
    crt::srand(static_cast<unsigned>(crt::time(nullptr)));
    File_Init();
    Cache_CreateFolders(CACHE_HASH_BITS);
    Wad_Init();
    State_Open();
    if (g_gameStart != nullptr)
        g_gameStart();
}

void Engine_SetGameStart(EngineGameStartFn start)
{
    g_gameStart = start;
}

void Engine_Frame()
{
    if (!State_Update(g_timing.timeStep)) {
        App_GetRecord()->quit = 1;
        return;
    }
    if (g_timing.lastReading == 0)
        g_timing.lastReading = App_GetTime();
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
    for (float t : g_timing.recent)
        sum += t;
    return sum * 0.0625f;
}

void Engine_RestartFrameTimer()
{
    g_timing.lastReading = 0;
}

void Engine_Shutdown()
{
    File_Shutdown();
    GrFreeListPurgeAllFreeLists();
}
