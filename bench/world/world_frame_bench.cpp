// A world of 200 atomics (50,000 triangles) under four lights (directional,
// ambient and two points) drawn at 640 x 480 through the Direct3D 8 driver
// on the software device.  Frames per second, and the time of a frame split
// between instancing (cold frames: the arena emptied first), lighting (the
// lighting callbacks) and drawing (the render callbacks, which hand the
// meshes to the rasteriser), the rest being the camera update, clear and
// present.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/d3d8/d3d8host.h"
#include "platform/headless/testing.h"
#include "platform/win32/win32.h"
#include "render/core/camera.h"
#include "render/core/core.h"
#include "render/core/frame.h"
#include "render/core/raster.h"
#include "render/d3d8/d3d8.h"
#include "render/world/atomic.h"
#include "render/world/d3d8pipe.h"
#include "render/world/geometry.h"
#include "render/world/light.h"
#include "render/world/material.h"
#include "render/world/world.h"
#include "render/world/worldobj.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kAtomics = 200;
// A sphere of 6 rings of 25 quads, the poles' rows one triangle a quad:
// 2 x 25 x 5 = 250 triangles.
constexpr int kRings = 6;
constexpr int kSegments = 25;

using Clock = std::chrono::steady_clock;

// Time spent in each wrapped callback during the current measurement.
struct Split {
    double instancing = 0;
    double lighting = 0;
    double drawing = 0;
};
// The callbacks have no parameter for the totals, so these go through a global, in seconds; each
// benchmark clears it before its timed loop.
Split gSplit;
// The pipeline's own callbacks, saved by Scene before the wrappers replace them. Until then the
// pointers are null and the wrappers must not run.
GrD3D8AllInOneNodeData gOriginal{};

template <typename F>
auto Timed(double* total, F call)
{
    // The result is held while the clock is read again, so call must return a value; the wrappers
    // of void callbacks return 0 for that reason.
    const auto start = Clock::now();
    auto result = call();
    *total += std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

int TimedInstance(void* object, GrD3D8InstanceData* instance, int reinstance)
{
    return Timed(&gSplit.instancing, [&] { return gOriginal.instance(object, instance, reinstance); });
}

void TimedLighting(void* object)
{
    Timed(&gSplit.lighting, [&] {
        gOriginal.lighting(object);
        return 0;
    });
}

void TimedRender(GrD3D8InstanceDataHeader* header, void* object, std::uint8_t type, std::uint32_t flags)
{
    Timed(&gSplit.drawing, [&] {
        gOriginal.render(header, object, type, flags);
        return 0;
    });
}

LRESULT WindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// A lit, pre-lit, textured-coordinates sphere of radius 1 with 250 triangles.
GpGeometry* Sphere(GpMaterial* material)
{
    // 7 rows of 25 vertices make 175. Each pole is a full row of vertices at practically one
    // point, and there is no extra column at the seam.
    const int vertices = (kRings + 1) * kSegments;
    GpGeometry* g = GpGeometryCreate(vertices, 2 * kSegments * (kRings - 1),
                                     gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT | gpGEOMETRYPRELIT |
                                         gpGEOMETRYTEXTURED | gpGEOMETRYMODULATEMATERIALCOLOR);
    for (int r = 0; r <= kRings; ++r) {
        const float phi = 3.14159265f * float(r) / kRings;
        for (int s = 0; s < kSegments; ++s) {
            const float theta = 2 * 3.14159265f * float(s) / kSegments;
            const int v = r * kSegments + s;
            const GrV3d p = {std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)};
            g->morphTarget[0].verts[v] = p;
            g->morphTarget[0].normals[v] = p;
            g->preLitLum[v] = GrRGBA{20, 20, 20, 255};
            g->texCoords[0][v] = GrTexCoords{float(s) / kSegments, float(r) / kRings};
        }
    }
    int t = 0;
    for (int r = 0; r < kRings && t < g->numTriangles; ++r) {
        for (int s = 0; s < kSegments && t < g->numTriangles; ++s) {
            const auto a = static_cast<std::uint16_t>(r * kSegments + s);
            // The modulo closes the ring: at r = 1, s = 24, a is 49 and b is 25, with c = 74 and d
            // = 50 in the next row.
            const auto b = static_cast<std::uint16_t>(r * kSegments + (s + 1) % kSegments);
            const auto c = static_cast<std::uint16_t>(a + kSegments);
            const auto d = static_cast<std::uint16_t>(b + kSegments);
            // In the first ring a and b both lie at the pole, and in the last ring c and d do, so
            // the triangle using both would have no area and is left out. That gives 25 + 4 x 50 +
            // 25 = 250, the count the geometry was created with.
            if (r > 0) {
                GpGeometryTriangleSetVertexIndices(g, t, a, c, b);
                GpGeometryTriangleSetMaterial(g, t++, material);
            }
            if (r < kRings - 1 && t < g->numTriangles) {
                GpGeometryTriangleSetVertexIndices(g, t, b, c, d);
                GpGeometryTriangleSetMaterial(g, t++, material);
            }
        }
    }
    GpGeometryCalcVertexBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    GpGeometryUnlock(g);
    return g;
}

// The scene, up for the whole run.
struct Scene {
    Scene()
    {
        plat::test::Reset(plat::test::DefaultOptions());
        WNDCLASSA c{};
        c.lpfnWndProc = WindowProc;
        c.lpszClassName = "WorldBench";
        RegisterClassA(&c);
        RECT r = {0, 0, kWidth, kHeight};
        // Grows the rectangle by the window's border so that the client area is 640 x 480, the
        // size of the rasters. The style must match the one given to CreateWindowExA.
        AdjustWindowRectEx(&r, 0x80C00000u, FALSE, 0);
        window = CreateWindowExA(0, "WorldBench", "world", 0x80C00000u, 0, 0, r.right - r.left, r.bottom - r.top,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        GrD3D8InstallDriver();
        GrEngineInit(nullptr, 0, 102400);
        GpWorldPluginAttach();
        GrEngineOpen(reinterpret_cast<void*>(static_cast<std::uintptr_t>(window.value)));
        GrEngineStart();

        camera = GrCameraCreate();
        GrFrame* eye = GrFrameCreate();
        GrCameraSetFrame(camera, eye);
        GrFrameGetMatrix(eye)->pos = GrV3d{0, 0, -30};
        // The position was written straight into the matrix, so the frame has to be told of the
        // change.
        GrFrameUpdateObjects(eye);
        GrCameraSetFarClipPlane(camera, 100);
        camera->frameBuffer = GrRasterCreate(kWidth, kHeight, 0, grRASTERTYPECAMERA);
        camera->zBuffer = GrRasterCreate(kWidth, kHeight, 0, grRASTERTYPEZBUFFER);
        const GrBBox box = {{200, 200, 200}, {-200, -200, -200}};
        world = GpWorldCreate(&box);
        GpWorldAddCamera(world, camera);

        // 200 spheres on a 20 x 10 grid, each with a geometry of its own.
        GpMaterial* material = GpMaterialCreate();
        material->color = GrRGBA{200, 160, 120, 255};
        for (int i = 0; i < kAtomics; ++i) {
            GpGeometry* g = Sphere(material);
            GpAtomic* a = GpAtomicCreate();
            GpAtomicSetGeometry(a, g, 0);
            // Gives up this function's hold on the geometry; the atomic keeps it alive, so
            // numTriangles can still be read below.
            GpGeometryDestroy(g);
            GrFrame* f = GrFrameCreate();
            // Columns run from x = -19 to 19 and rows from y = -9 to 9, two units apart, so
            // neighbouring spheres of radius 1 just touch. Atomic 25 is in column 5, row 1, at
            // (-9, -7).
            GrFrameGetMatrix(f)->pos = GrV3d{-19.0f + 2.0f * float(i % 20), -9.0f + 2.0f * float(i / 20), 0};
            GrFrameUpdateObjects(f);
            GpAtomicSetFrame(a, f);
            GpWorldAddAtomic(world, a);
            atomics.push_back(a);
            triangles += g->numTriangles;
        }
        GpMaterialDestroy(material);
        AddLight(gpLIGHTDIRECTIONAL, {0.6f, 0.6f, 0.6f, 1}, {0, 0, 0}, 0);
        AddLight(gpLIGHTAMBIENT, {0.2f, 0.2f, 0.2f, 1}, {0, 0, 0}, 0);
        // From z = -3 a radius of 12 covers a circle of about 11.6 on the plane z = 0, since 12 x
        // 12 - 3 x 3 = 135. On that plane the two point lights overlap only from about x = -1.6 to
        // 1.6.
        AddLight(gpLIGHTPOINT, {1, 0.5f, 0.2f, 1}, {-10, 0, -3}, 12);
        AddLight(gpLIGHTPOINT, {0.2f, 0.5f, 1, 1}, {10, 0, -3}, 12);

        GrPipelineNode* node = &GpAtomicGetDefaultPipeline()->nodes[0];
        GrD3D8AllInOneNodeData* data = GpD3D8AllInOneGetNodeData(node);
        // The copy must come before the assignments: otherwise gOriginal would hold the wrappers,
        // which would call themselves without end. The node data belongs to the default pipeline,
        // so one change covers the atomics that use it.
        gOriginal = *data;
        data->instance = TimedInstance;
        data->lighting = TimedLighting;
        data->render = TimedRender;
    }

    void AddLight(std::uint8_t type, GpRGBAReal colour, GrV3d pos, float radius)
    {
        GpLight* l = GpLightCreate(type);
        GpLightSetColor(l, &colour);
        GrFrame* f = GrFrameCreate();
        GrFrameGetMatrix(f)->pos = pos;
        GrFrameUpdateObjects(f);
        GpLightSetFrame(l, f);
        GpLightSetRadius(l, radius);
        GpWorldAddLight(world, l);
    }

    void Frame()
    {
        const GrRGBA black = {0, 0, 0, 255};
        GrCameraClear(camera, &black, grCAMERACLEARIMAGE | grCAMERACLEARZ);
        // The atomics are drawn one by one between the begin and end of the camera update, in list
        // order and without a walk through the world. The raster is shown after the update has
        // ended.
        GrCameraBeginUpdate(camera);
        for (GpAtomic* a : atomics) {
            GpAtomicRender(a);
        }
        GrCameraEndUpdate(camera);
        GrRasterShowRaster(camera->frameBuffer, reinterpret_cast<void*>(static_cast<std::uintptr_t>(window.value)), 0);
    }

    HWND window{};
    GrCamera* camera = nullptr;
    GpWorld* world = nullptr;
    std::vector<GpAtomic*> atomics;
    std::int64_t triangles = 0;
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void Report(benchmark::State& state, const Scene& scene)
{
    const auto frames = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Seconds over the whole run become milliseconds a frame: 0.5 s over 100 frames gives 5.
    state.counters["instancing_ms"] = 1000 * gSplit.instancing / frames;
    state.counters["lighting_ms"] = 1000 * gSplit.lighting / frames;
    state.counters["drawing_ms"] = 1000 * gSplit.drawing / frames;
    state.counters["triangles"] = static_cast<double>(scene.triangles);
}

// Steady frames: the instance data of the last frame is drawn again.
void WorldFrame(benchmark::State& state)
{
    Scene& scene = TheScene();
    // One untimed frame makes the instance data that the loop draws again. The split is cleared
    // after it, not before, so that its cost does not count.
    scene.Frame();
    gSplit = Split{};
    for (auto _ : state) {
        scene.Frame();
    }
    Report(state, scene);
}
// Wall-clock time matches the steady clock behind the split.
BENCHMARK(WorldFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cold frames: every atomic is instanced again (the arena emptied first).
void WorldFrameCold(benchmark::State& state)
{
    Scene& scene = TheScene();
    gSplit = Split{};
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied with the timer paused, so the frame pays for making the instance data again but
        // not for the emptying.
        GrResourcesEmptyArena();
        state.ResumeTiming();
        scene.Frame();
    }
    Report(state, scene);
}
BENCHMARK(WorldFrameCold)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Defines main, so it stands outside the unnamed namespace and may appear just once in a program.
BENCHMARK_MAIN();
