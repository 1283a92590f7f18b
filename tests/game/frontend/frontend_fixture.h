// The front end run by hand inside a booted game: the engine is up (a
// headless run of the program), the game booted and started as its root
// state would, and the front end initialised; each step is one front-end
// update with chosen keys pressed on the keyboard for that frame, and each
// render is drawn and presented. Everything the front end draws and plays is
// recorded through its observer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/shell/camera.h"
#include "engine/shell/input.h"
#include "engine/shell/state.h"
#include "game/frontend/frontend.h"
#include "game/frontend/padtest.h"
#include "game/common/setups.h"
#include "game/race/boot/game.h"
#include "tests/game/game_fixture.h"
#include "tools/cfbc/cfb_writer.h"

namespace fetest {

// DirectInput key codes the tests press.
enum Key : uint16_t {
    kEscape = 1,
    kBackspace = 14,
    kReturn = 28,
    kRightShift = 54,
    kUp = 200,
    kLeft = 203,
    kRight = 205,
    kDown = 208,
};

struct Drawn {
    FrontEndDraw draw;
    std::string text; // the text drawn, empty for sprites
};

class FrontEndTest : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        FrontEnd_ClearPlayerSetups();
        FrontEnd_ResetPadFilters();
        Draws().clear();
        Sounds().clear();
        static const FrontEndObserver observer = {
            [](const FrontEndDraw& d, void*) {
                Draws().push_back({d, d.text != nullptr ? d.text : ""});
            },
            [](int32_t index, void*) { Sounds().push_back(index); },
            nullptr,
        };
        FrontEnd_SetObserver(&observer);
    }
    void TearDown() override
    {
        FrontEnd_SetObserver(nullptr);
        GameRun::TearDown();
    }

public:
    // Replaces a configuration of the data set in the scratch folder.
    static void Config(const char* name, const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo(name, text, "Data", &error)) << error;
    }

    // Boots the game, initialises the front end, runs `body`, then shuts
    // the front end and the game down.
    static void InFrontEnd(std::function<void()> body)
    {
        static std::function<void()> run;
        run = std::move(body);
        InGame([] {
            Game_Boot();
            Game_Start(nullptr);
            FrontEnd_Init(Self());
            Draws().clear();
            Sounds().clear();
            run();
            FrontEnd_Shutdown(Self());
            Game_Shutdown(nullptr);
        });
        run = nullptr;
    }

    // One update of `dt` seconds with `keys` pressed on the keyboard this
    // frame (down now, up the frame before); every key is up afterwards.
    // What the update handed back: Self() to stay, null to pop.
    static AppState* Step(float dt, std::initializer_list<uint16_t> keys = {})
    {
        InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, 0);
        for (uint16_t key : keys) {
            keyboard->previous[key] = 0.0f;
            keyboard->current[key] = 1.0f;
        }
        AppState* result = FrontEnd_Update(Self(), dt);
        for (uint16_t key : keys) keyboard->current[key] = 0.0f;
        return result;
    }
    // `count` updates of `dt` with nothing pressed.
    static void Wait(int32_t count, float dt)
    {
        for (int32_t i = 0; i < count; ++i) Step(dt);
    }

    // Draws one frame (inside a main-camera update) and presents it; the
    // draw log then holds this frame's draws only.
    static void Render()
    {
        Draws().clear();
        Camera_MainBeginEnd(1);
        FrontEnd_Render(Self());
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
    }

    static FrontEndRuntime& Rt() { return *FrontEnd_GetRuntime(); }
    static FrontEndScreen& Screen(int32_t id) { return Rt().screens[id]; }

    // The texts of the draw log equal to `text`.
    static std::vector<Drawn> TextsDrawn(const std::string& text)
    {
        std::vector<Drawn> out;
        for (const Drawn& d : Draws())
            if (d.text == text) out.push_back(d);
        return out;
    }
    static std::vector<Drawn> SpritesDrawn(const Sprite* sprite)
    {
        std::vector<Drawn> out;
        for (const Drawn& d : Draws())
            if (d.draw.sprite == sprite && sprite != nullptr) out.push_back(d);
        return out;
    }

    static AppState* Self()
    {
        static AppState self{};
        return &self;
    }
    static std::vector<Drawn>& Draws()
    {
        static std::vector<Drawn> draws;
        return draws;
    }
    static std::vector<int32_t>& Sounds()
    {
        static std::vector<int32_t> sounds;
        return sounds;
    }
};

} // namespace fetest
