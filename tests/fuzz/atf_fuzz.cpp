// Feeds arbitrary bytes as an animation set: whatever the reader accepts is
// played (every animation switched to by name and index, time advanced in
// every end mode past the end), instantiated, and both controllers
// destroyed. Two small scenes written by the project's scene writer lie in
// the data folder ("Scenes\a.lws", "Scenes\b.lws"), so sets naming them get
// animations, frames and trigger records; other names find no scene.
#include <cstdint>
#include <string>

#include "engine/core/file.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/lwsgen/lws_writer.h"

namespace {

volatile uint32_t g_sink;

void Count(AnimController*, const char*, Frame* target, uint32_t event, float, float)
{
    g_sink = g_sink + event + (target ? 1u : 0u);
}
const AnimTriggerType kCounted = {Count};
const AnimTriggerType* Resolve(const char* name) { return name[0] == 'S' ? &kCounted : nullptr; }

void PutScene(const char* name, float length)
{
    lws::Scene s;
    s.lastFrame = int(length * 30);
    lws::Item body, arm;
    body.name = "Body";
    body.keys = {lws::Key{}, lws::Key{}};
    body.keys[1].time = length;
    body.keys[1].position[0] = 1;
    arm.name = "Arm";
    arm.parent = 0;
    s.items = {body, arm};
    const std::string text = s.Build();
    fuzz::PutFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    PutScene("DATA/Scenes/a.lws", 2.0f);
    PutScene("DATA/Scenes/b.lws", 0.0f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Frame_Open();
    Lws_Open();
    AnimTrigger_Init();
    Anim_Open();
    Frame* root = Frame_Create(nullptr);
    AnimController* c = Anim_LoadBytes(data, size, "Scenes\\", root, Resolve);
    if (c) {
        for (uint32_t i = 0; i <= Anim_GetCount(c); ++i) {
            Anim_PlayIndex(c, i);
            for (uint32_t mode = 0; mode < 4; ++mode) Anim_Advance(c, 0.7f, mode);
            Anim_SetCurrent(c, 0);
        }
        AnimController* copy = Anim_Instantiate(c, root);
        Anim_Destroy(&c);
        if (copy) {
            Anim_Play(copy, Anim_GetCurrentName(copy));
            Anim_Update(copy, 5.0f);
        }
        Anim_Destroy(&copy);
    }
    Anim_Close();
    AnimTrigger_Close();
    Lws_Close();
    Frame_Close();
    return 0;
}
