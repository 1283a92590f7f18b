// Feeds arbitrary bytes as animation trigger definitions, one a line: reads
// each into a trigger set, copies the set, fires, updates and stops every
// definition on a frame, and destroys both sets. Sounds, fountain
// configurations and images are looked for under DATA and found absent, so
// the definitions' own text is what is exercised.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/wad.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/particle.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    Config_Open();
    Frame_Open();
    Particle_Init();
    AnimTrigger_Init();
    Frame* root = Frame_Create(nullptr);
    Frame* frame = Frame_Create(root);
    Frame_SetName(frame, "Exhaust1");

    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (size_t start = 0; start <= input.size() && lines.size() < 32;) {
        const size_t end = std::min(input.find('\n', start), input.size());
        lines.push_back(input.substr(start, end - start).c_str()); // up to an embedded NUL
        start = end + 1;
    }
    AnimTriggerSet* set = nullptr;
    for (const std::string& line : lines) AnimTrigger_Add(&set, line.c_str());
    AnimTriggerSet* copy = nullptr;
    AnimTrigger_CopySet(set, &copy);
    for (const std::string& line : lines) AnimTrigger_Fire(copy, line.c_str(), frame, 0);
    AnimTrigger_UpdateAll(copy, 0.05f);
    const GrV3d moved = {1, 0, 0};
    Frame_SetPosition(frame, &moved);
    AnimTrigger_SetActive(copy, "Exhaust", 1);
    AnimTrigger_UpdateAll(copy, 0.05f);
    AnimTrigger_GetRumble(copy);
    for (const std::string& line : lines) AnimTrigger_Fire(copy, line.c_str(), frame, 1);
    AnimTrigger_DestroySet(&copy);
    AnimTrigger_DestroySet(&set);

    AnimTrigger_Close();
    Particle_Close();
    Frame_Destroy(&frame);
    Frame_Destroy(&root);
    Frame_Close();
    Config_Shutdown();
    Wad_Shutdown();
    File_Shutdown();
    GrError e;
    GrErrorGet(&e);
    return 0;
}
