// What the sound fuzz targets run on: the headless platform with the
// program's window (the sound device cooperates with it), the file layer
// and an open sound layer, set up once per process.
#pragma once

#include "engine/shell/app.h"
#include "engine/core/file.h"
#include "engine/shell/sound.h"
#include "engine/shell/streamsound.h"
#include "engine/core/wad.h"
#include "engine/shell/win.h"
#include "platform/headless/testing.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline bool StartSound()
{
    static bool started = false;
    if (started) return true;
    plat::test::Reset(plat::test::DefaultOptions());
    if (!StartRenderer()) return false;
    App_Init();
    Win_InitVideoDefaults();
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!Win_RegisterClass(instance)) return false;
    const HWND window = Win_CreateWindow(instance);
    Win_GetMainWindowInfo()->window = window;
    Win_GetMainWindowInfo()->instance = instance;
    InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    started = Sound_Open() == 1 && Sound_HasDevice() == 1;
    StreamSound_Open();
    return started;
}

// Frames of `ms` each on the virtual clock, the sound layer updated after
// each (streams refill, finished instances go).
inline void RunSound(int frames, int ms = 20)
{
    for (int i = 0; i < frames; ++i) {
        Sleep(static_cast<DWORD>(ms));
        Sound_Update(static_cast<float>(ms) * 0.001f);
    }
}

} // namespace fuzz
