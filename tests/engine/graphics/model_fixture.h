// Models drawn on the software device, headless, 640 x 480: the engine's
// file layer over a scratch data folder with a file cache, cameras, frames,
// configuration and the mesh module open, and one full-screen sub-camera
// (field of view 45 degrees, black background) looking down +z from the
// origin, through which the scene under `scene_` (or another root) is
// rendered and read back.
// A fixture that needs more plugins attaches them in AttachPlugins; one
// that needs the engine lights, the scene module or a "Scenes" data folder
// sets the matching Open... member in its constructor, and the fixture opens
// and closes them around the test.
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
#include "engine/shell/win.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/light.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "render/plugin/collision.h"
#include "render/plugin/matfx.h"
#include "render/toolkit/gt2d.h"
#include "render/world/world.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tests/render/d3d8/camera_fixture.h"
#include "tools/lwogen/lwo_writer.h"

namespace modeltest {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

// A 24-bit BMP of `width` x `height` whose pixel (x, y) (top row first) is
// colour(x, y).
template <typename Colour>
std::vector<uint8_t> Bmp(int width, int height, Colour colour)
{
    const int row = (width * 3 + 3) & ~3;
    const uint32_t size = 54 + uint32_t(row * height);
    std::vector<uint8_t> b(size, 0);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            uint8_t* p = &b[54 + size_t(height - 1 - y) * size_t(row) + size_t(x) * 3];
            p[0] = uint8_t(c.b);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.r);
        }
    }
    return b;
}

inline std::vector<uint8_t> SolidBmp(Rgb c)
{
    return Bmp(2, 2, [c](int, int) { return c; });
}

// A quad at depth z from (x0, y0) to (x1, y1) facing the camera at the
// origin (towards -z), as one polygon of four corners.
inline void AddQuad(lwo::Layer& layer, float x0, float y0, float x1, float y1, float z, uint32_t surface)
{
    const auto first = uint32_t(layer.points.size());
    layer.points.push_back({x0, y0, z});
    layer.points.push_back({x0, y1, z});
    layer.points.push_back({x1, y1, z});
    layer.points.push_back({x1, y0, z});
    layer.polygons.push_back({{first, first + 1, first + 2, first + 3}, surface});
}

// A strip at z = 0 in its own space: points (x, +-0.5) for x = -2, 0, 2
// (bottom row 0..2, top row 3..5), two quads. Weight map "Left" binds the
// left points wholly and the middle ones half, "Right" the right points
// wholly and the middle ones half.
inline lwo::Object BoneStrip()
{
    lwo::Object o;
    lwo::Surface white;
    white.name = "Skin";
    white.colour = {1, 1, 1};
    o.surfaces = {white};
    lwo::Layer layer;
    layer.points = {{-2, -0.5f, 0}, {0, -0.5f, 0}, {2, -0.5f, 0}, {-2, 0.5f, 0}, {0, 0.5f, 0}, {2, 0.5f, 0}};
    layer.polygons = {{{0, 3, 4, 1}, 0}, {{1, 4, 5, 2}, 0}};
    lwo::VertexMap left{"WGHT", "Left", 1, {}}, right{"WGHT", "Right", 1, {}};
    const float leftValue[3] = {1.0f, 0.5f, 0.0f};
    for (uint32_t p = 0; p < 6; ++p) {
        left.values.push_back({p, lwo::kNone, {leftValue[p % 3]}});
        right.values.push_back({p, lwo::kNone, {1.0f - leftValue[p % 3]}});
    }
    layer.maps = {left, right};
    o.layers.push_back(layer);
    return o;
}

// Screen pixel of a point at depth 5: the sub-camera below has a field of
// view whose tangent is 1, so the view window at unit distance is (4/3 x
// 0.5, 0.5) and at depth 5 one unit spans 480 / 5 = 96 pixels; the engine
// mirrors the library's view so that +x runs to the right.
inline int ScreenX(float x) { return int(std::lround(320.0f + 96.0f * x)); }
inline int ScreenY(float y) { return int(std::lround(240.0f - 96.0f * y)); }

class Models : public CameraTest {
public:
    void SetUp() override
    {
        CameraTest::SetUp();
        ASSERT_EQ(GpWorldPluginAttach(), 1);
        ASSERT_EQ(Mesh_RegisterPlugin(), 1);
        // Environment maps and line tests on converted models need these.
        ASSERT_EQ(GpMatFXPluginAttach(), 1);
        ASSERT_EQ(GpCollisionPluginAttach(), 1);
        ASSERT_TRUE(AttachPlugins());
        OpenAndStart();
        ASSERT_EQ(App_RegisterImageFormats(), 1);
        datatest::InstallPlatformFileFunctions();
        Win_InitVideoDefaults();
        Win_GetMainWindowInfo()->window = window_;
        App_GetRecord()->screenWidth = kWidth;
        App_GetRecord()->screenHeight = kHeight;
        Engine_SetRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS, 0);
        fs::create_directories(scratch_.Root() / "Data" / "Models");
        if (openSceneFolder_) fs::create_directories(scratch_.Root() / "Data" / "Scenes");
        datatest::MarkGameData(scratch_.Root() / "Data");
        ASSERT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 1);
        ASSERT_NE(Camera_Open(kWidth, kHeight), nullptr);
        ASSERT_NE(Frame_Open(), nullptr);
        Config_Open();
        Mesh_Open();
        if (openLights_) Light_Open();
        if (openScenes_) Lws_Open();
        sub_ = Camera_CreateSub(0, 0, kWidth, kHeight, 0.1f, farClip_);
        ASSERT_NE(sub_, nullptr);
        Camera_SetFov(sub_, 0.7853982f);
        scene_ = Frame_Create(nullptr);
        eye_ = Frame_Create(nullptr);
        // Each scene render starts on black with a cleared depth buffer.
        sub_->clearColour = GrRGBA{0, 0, 0, 255};
    }

    void TearDown() override
    {
        if (openScenes_) Lws_Close();
        if (openLights_) Light_Close();
        Mesh_Close();
        Config_Shutdown();
        Frame_Close();
        Camera_DestroySub(&sub_);
        Camera_Close();
        Gt2dClose();
        Win_GetMainWindowInfo()->window = HWND{};
        CameraTest::TearDown();
    }

    virtual bool AttachPlugins() { return true; }

    fs::path DataPath(const std::string& name) const
    {
        std::string n = name;
        for (char& c : n)
            if (c == '\\') c = '/';
        return scratch_.Root() / "Data" / n;
    }
    void PutObject(const std::string& name, const lwo::Object& object)
    {
        datatest::WriteBytes(DataPath(name), object.Build().Data());
    }
    void PutBmp(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        datatest::WriteBytes(DataPath(name), bytes);
    }

    // A frame under the scene root at (x, y, z) holding the mesh.
    Frame* Place(Mesh* mesh, float x = 0, float y = 0, float z = 0)
    {
        Frame* f = Frame_Create(scene_);
        const GrV3d p = {x, y, z};
        Frame_SetPosition(f, &p);
        Frame_SetObject(f, mesh);
        return f;
    }

    // One frame of the scene under `root` (null: `scene_`) through the
    // sub-camera: rendered, presented and read back.
    std::vector<uint32_t> DrawScene(Frame* root = nullptr)
    {
        Camera_MainBeginEnd(1);
        Camera_Clear(sub_, 1, 1);
        Camera_RenderSceneNested(sub_, root ? root : scene_, eye_);
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
        std::vector<uint32_t> pixels;
        UINT w = 0, h = 0;
        D3D8_GetLastFrame(grD3D8.device, &pixels, &w, &h);
        EXPECT_EQ(w, UINT(kWidth));
        EXPECT_EQ(h, UINT(kHeight));
        return pixels;
    }

    static void ExpectPixel(const std::vector<uint32_t>& frame, int x, int y, Rgb want, const std::string& what,
                            int slack = 3)
    {
        ASSERT_EQ(frame.size(), size_t(kWidth) * kHeight);
        const uint32_t p = frame[size_t(y) * kWidth + size_t(x)];
        EXPECT_NEAR(int((p >> 16) & 255), want.r, slack) << what << " red at " << x << "," << y;
        EXPECT_NEAR(int((p >> 8) & 255), want.g, slack) << what << " green at " << x << "," << y;
        EXPECT_NEAR(int(p & 255), want.b, slack) << what << " blue at " << x << "," << y;
    }

    // The strip of BoneStrip hanging at (0, 0, 5) with its right points
    // wholly and its middle points half bound to a bone, which has been
    // raised by 1 when `bent`: the right points rise by 1, the middle ones by
    // 0.5, the left ones stay. The top edge then runs (-2, 0.5) - (0, 1) -
    // (2, 1.5), the bottom edge (-2, -0.5) - (0, 0) - (2, 0.5).
    static void ExpectBoneStrip(const std::vector<uint32_t>& frame, bool bent, const std::string& what)
    {
        struct Probe {
            float x, y;
            bool atRest, bent;
            const char* what;
        };
        static constexpr Probe kProbes[] = {
            {-1.8f, 0.0f, true, true, "left end stays"},
            {-1.8f, 0.7f, false, false, "above the left end stays empty"},
            {0.1f, 0.9f, false, true, "middle top risen by half"},
            {0.1f, 1.15f, false, false, "above the middle top"},
            {0.1f, -0.3f, true, false, "middle bottom risen by half"},
            {1.8f, 1.3f, false, true, "right top risen by the whole"},
            {1.8f, 0.2f, true, false, "right bottom risen by the whole"},
        };
        const Rgb white = {255, 255, 255}, black = {0, 0, 0};
        for (const Probe& p : kProbes) {
            const bool lit = bent ? p.bent : p.atRest;
            ExpectPixel(frame, ScreenX(p.x), ScreenY(p.y), lit ? white : black, what + ": " + p.what);
        }
    }

    static std::string CacheFile(const std::string& model, const std::string& extension)
    {
        char path[CACHE_PATH_SIZE];
        Cache_GetPath(path, model.c_str(), 1, "%s", extension.c_str());
        std::string p = path;
        for (char& c : p)
            if (c == '\\') c = '/';
        return p;
    }

    // Set in a fixture's constructor.
    bool openLights_ = false;      // Light_Open .. Light_Close
    bool openScenes_ = false;      // Lws_Open .. Lws_Close
    bool openSceneFolder_ = false; // the data folder "Scenes"
    float farClip_ = 100.0f;       // the sub-camera's far plane

    datatest::ScratchFolder scratch_;
    SubCamera* sub_ = nullptr;
    Frame* scene_ = nullptr;
    Frame* eye_ = nullptr;
};

} // namespace modeltest
