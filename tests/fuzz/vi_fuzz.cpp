// Feeds arbitrary bytes as the compiled configuration of an interface: loads
// it (twice, as a second file adds to the same pages), then runs it for a
// few frames with a controller whose front-end actions are driven by the
// input's own bytes, so that focus moves, presses, callbacks and page
// changes all run on whatever the file built, and tears it all down.
#include <string>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/shell/state.h"
#include "engine/core/wad.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vi.h"
#include "engine/interface/vicontroller.h"
#include "engine/interface/vifrontend.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

AppState* Stay(AppState* state, float) { return state; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const std::string path = "DATA/" + Cfb_CachePath("Configs\\Fuzz.cfg");
    fuzz::PutFile(path.c_str(), data, size);
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    Config_Open();
    State_Open();
    State_SetUpdate(State_Create(), Stay);
    Frame_Open();
    Sprite_Open(640, 480);
    Vi_Init();

    ViController* controller = ViController_Create();
    const char* const actions[] = {"FeUp", "FeDown", "FeLeft", "FeRight", "FeAction", "FeMouseX", "FeMouseY"};
    for (const char* name : actions) ViController_AddAction(controller, name, 0, nullptr, -1, 0, 0.0f);
    ViInterface* iface = ViFrontEnd_Create();
    ViFrontEnd_Load(iface, "Configs\\Fuzz.cfg");
    ViFrontEnd_Load(iface, "Configs\\Fuzz.cfg");
    for (size_t frame = 0; frame < 48; ++frame) {
        State_Update(0.05f);
        const std::uint8_t b = size ? data[frame % size] : 0;
        ViController_SetValue(ViController_FindAction(controller, actions[b % 7]), (b & 0x80) ? 1.0f : 0.0f);
        ViController_SetValue(ViController_FindAction(controller, "FeMouseX"), static_cast<float>(b) * 2.5f);
        ViController_SetValue(ViController_FindAction(controller, "FeMouseY"), static_cast<float>(b) * 1.875f);
        ViFrontEnd_Tick(iface, 0.05f);
#ifdef VOST_VALIDATE
        Vi_Validate();
#endif
    }
    ViFrontEnd_Destroy(&iface);
    Vi_Shutdown();
    Sprite_Close();
    Frame_Close();
    State_Close();
    Config_Shutdown();
    Wad_Shutdown();
    File_Shutdown();
    return 0;
}
