// Feeds arbitrary bytes as a compiled controller configuration
// ("Configs\Controller\ControllerPC_1.cfg") the way a kart reads it: a
// controller bound to the keyboard, mouse and pad 0, its bindings loaded,
// then every action a kart asks for sampled over a few input frames with a
// pad plugged in and keys held, and the controller destroyed.
#include "engine/core/config.h"
#include "engine/shell/input.h"
#include "engine/shell/state.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vi.h"
#include "engine/interface/vicontroller.h"
#include "platform/port/port.h"
#include "tests/fuzz/sound_setup.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

// The actions a kart looks up (game/race/karts/truck.cpp).
constexpr const char* kKartActions[] = {
    "TurnLeft",     "TurnRight",     "Accelerate",    "Reverse",     "Handbrake",  "GearUp",      "GearDown",
    "RearView",     "ChangeView",    "UseTurbo",      "Horn",        "CoolBrakes", "MeleeAttack", "MeleeAttack2",
    "MeleeAttack3", "StuntTrigger1", "StuntTrigger2", "StuntHigh",   "StuntLow",   "StuntLeft",   "StuntRight",
    "SkipWaypoint", "SkipWaypoint2", "JukeboxPrev",   "JukeboxNext", "FeAction",
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    if (!fuzz::StartSound()) {
        std::fprintf(stderr, "controller_fuzz: the platform could not be set up\n");
        std::abort();
    }
    std::string error;
    if (!plat::test::LoadScript("@0 pad 0 plug \"Fuzz Pad\"\n", &error)) std::abort();
    Input_InitActionNames();
    Config_Open();
    State_Open();
    Frame_Open();
    Sprite_Open(640, 480);
    Vi_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const std::string path = "DATA/" + Cfb_CachePath("Configs\\Controller\\ControllerPC_1.cfg");
    fuzz::PutFile(path.c_str(), data, size);
    ViController* controller = ViController_Create();
    if (!controller) return 0;
    ViController_BindDevices(controller, 0);
    ViController_Load(controller, "Configs\\Controller\\ControllerPC_1.cfg");
    ViAction* actions[sizeof kKartActions / sizeof kKartActions[0]];
    for (size_t a = 0; a < sizeof kKartActions / sizeof kKartActions[0]; ++a)
        actions[a] = ViController_FindAction(controller, kKartActions[a]);
    volatile float sum = 0.0f;
    for (int frame = 0; frame < 6; ++frame) {
        plat::Event key;
        key.kind = plat::Event::kKey;
        key.down = frame < 3;
        int code = 0, virtualKey = 0;
        plat::KeyFromName(frame % 2 ? "Up" : "Left", &code, &virtualKey);
        key.keyCode = code;
        key.virtualKey = virtualKey;
        plat::test::Inject(key);
        Input_Update(0.05f);
        for (ViAction* action : actions)
            sum = sum + ViController_GetAnalog(action) + ViController_GetButtonState(action);
    }
    ViController_LatchActive(controller);
    ViController_Destroy(&controller);
    return 0;
}
