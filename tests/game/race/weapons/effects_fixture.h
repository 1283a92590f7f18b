// What the effects and ghost tests run over: a started rendering engine on
// the software device, headless, 640 x 480, with the file layer in a scratch
// data folder, compiled configurations, models, lights, scenes, camera-facing
// sprites and particles, the random-number plugin, the callback registry and
// the object manager with one world slot; one full-screen sub-camera (45
// degrees, black background) at the origin looking down +z through which the
// objects' root frame is rendered and read back. A unit at depth 5 spans 96
// pixels around the centre (320, 240).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/shell/app.h"
#include "engine/core/cache.h"
#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/shell/engine.h"
#include "engine/core/list.h"
#include "engine/shell/win.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/light.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/particle.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "render/core/image.h"
#include "render/plugin/random.h"
#include "render/toolkit/gt2d.h"
#include "render/world/world.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tests/engine/graphics/image_file.h"
#include "tests/render/d3d8/camera_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"
#include "tools/lwsgen/lws_writer.h"

namespace effectstest {

namespace fs = std::filesystem;

class RaceEffectsTest : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        ASSERT_EQ(GpWorldPluginAttach(), 1);
        ASSERT_EQ(GpRandomPluginAttach(), 1);
        ASSERT_EQ(Mesh_RegisterPlugin(), 1);
        OpenAndStart();
        ASSERT_EQ(App_RegisterImageFormats(), 1);
        datatest::InstallPlatformFileFunctions();
        Win_InitVideoDefaults();
        Win_GetMainWindowInfo()->window = window_;
        App_GetRecord()->screenWidth = kWidth;
        App_GetRecord()->screenHeight = kHeight;
        Engine_SetRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS, 0);
        for (const char* folder : {"Models", "Scenes", "Objects", "Textures"})
            fs::create_directories(scratch_.Root() / "Data" / folder);
        ASSERT_EQ(GrImageSetPath((scratch_.Root() / "Data" / "Textures").string().append("/").c_str()), 1);
        datatest::MarkGameData(scratch_.Root() / "Data");
        ASSERT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 1);
        ASSERT_NE(Camera_Open(kWidth, kHeight), nullptr);
        ASSERT_NE(Frame_Open(), nullptr);
        Config_Open();
        Mesh_Open();
        Light_Open();
        Lws_Open();
        Sprite3d_Init();
        Particle_Init();
        sub_ = Camera_CreateSub(0, 0, kWidth, kHeight, 0.1f, 100.0f);
        ASSERT_NE(sub_, nullptr);
        Camera_SetFov(sub_, 0.7853982f);
        sub_->clearColour = GrRGBA{0, 0, 0, 255};
        eye_ = Frame_Create(nullptr);
        Callback_InitRegistry();
        Object_InitManager();
        Object_InitDefCache();
        pool_ = Object_CreateWorldSlot();
        ASSERT_NE(pool_, nullptr);
        Draw(); // the device's first present resets it
    }

    void TearDown() override
    {
        Object_ShutdownDefCache();
        Object_ShutdownManager();
        Callback_ShutdownRegistry();
        Particle_Close();
        Sprite3d_Shutdown();
        Lws_Close();
        Light_Close();
        Mesh_Close();
        Config_Shutdown();
        Frame_Close();
        Camera_DestroySub(&sub_);
        Camera_Close();
        Gt2dClose();
        Win_GetMainWindowInfo()->window = HWND{};
        CameraTest::TearDown();
    }

    fs::path DataPath(const std::string& name) const
    {
        std::string n = name;
        for (char& c : n)
            if (c == '\\') c = '/';
        return scratch_.Root() / "Data" / n;
    }

    void Compile(const std::string& name, const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo(name, text, "Data", &error)) << error;
    }

    // "Data\<name>": one unlit quad of `colour` (0..1 each), `half` wide
    // each way around (0, 0, depth), facing the eye.
    void PutQuad(const std::string& name, lwo::Vec3 colour, float half, float depth = 0.0f)
    {
        lwo::Object o;
        lwo::Surface s;
        s.name = "Paint";
        s.colour = colour;
        o.surfaces = {s};
        lwo::Layer layer;
        layer.points = {{-half, -half, depth}, {-half, half, depth}, {half, half, depth}, {half, -half, depth}};
        layer.polygons = {{{0, 1, 2, 3}, 0}};
        o.layers.push_back(layer);
        datatest::WriteBytes(DataPath(name), o.Build().Data());
    }

    // "Data\<name>": a scene of `frames` (30 a second) holding the
    // model `model` standing still at the scene's origin.
    void PutStillScene(const std::string& name, const std::string& model, int frames)
    {
        lws::Scene s;
        s.lastFrame = frames;
        lws::Item item;
        item.kind = lws::Item::Object;
        item.objectFile = model;
        lws::Key k0, k1;
        k1.time = static_cast<float>(frames) / 30.0f;
        item.keys = {k0, k1};
        s.items = {item};
        const std::string text = s.Build();
        ASSERT_FALSE(text.empty());
        datatest::WriteBytes(DataPath(name), std::vector<uint8_t>(text.begin(), text.end()));
    }

    // An 8 x 8 flat texture in the texture folder.
    void PutTexture(const std::string& file, uint32_t argb)
    {
        WriteTestImage(scratch_.Root() / "Data" / "Textures" / file, 8, 8, [argb](int, int) { return argb; });
    }

    // Renders `scene` (null: the objects' root frame) from the eye at the
    // origin and returns the presented pixels.
    std::vector<uint32_t> Draw(Frame* scene = nullptr)
    {
        Frame* root = scene != nullptr ? scene : Object_GetRootFrame();
        Camera_MainBeginEnd(1);
        Camera_Clear(sub_, 1, 1);
        Camera_RenderSceneNested(sub_, root, eye_);
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
        std::vector<uint32_t> pixels;
        UINT w = 0, h = 0;
        D3D8_GetLastFrame(grD3D8.device, &pixels, &w, &h);
        return pixels;
    }
    static uint32_t Pixel(const std::vector<uint32_t>& frame, int x, int y)
    {
        return frame.at(size_t(y) * kWidth + size_t(x)) & 0xFFFFFFu;
    }
    // Pixels that are not black within the box around (x, y).
    static int Lit(const std::vector<uint32_t>& frame, int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += Pixel(frame, x, y) != 0u ? 1 : 0;
        return n;
    }

    // Every live particle.
    static std::vector<Particle*> Particles()
    {
        std::vector<Particle*> out;
        List_ForEach(
            Particle_GetPool(),
            [](void* entry, void* data) -> int32_t {
                static_cast<std::vector<Particle*>*>(data)->push_back(static_cast<Particle*>(entry));
                return 0;
            },
            &out);
        return out;
    }

    datatest::ScratchFolder scratch_;
    SubCamera* sub_ = nullptr;
    Frame* eye_ = nullptr;
    ObjectList* pool_ = nullptr;
};

} // namespace effectstest
