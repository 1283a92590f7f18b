/*
 * Builds small scenes in a world, draws them through the camera and compares single pixels of the
 * presented frame with expected colours. The helpers of WorldPipeline that make frames, materials,
 * atomics, lights and the two quads note each object in a vector, and TearDown destroys what the
 * vectors hold, users before the things they use. OwnCorners and MakeTexture stand outside this:
 * their callers must add the geometry to geometries_ or destroy the texture themselves. A test
 * that destroys a noted object early must also take it out of its vector, or it is destroyed
 * twice.
 */
#pragma once
// The world pipelines on the software device: a camera at the origin looking
// down +z into a world, and helpers that make materials, lights, frames and
// a model of two quads, draw a frame and check colours in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/world/atomic.h"
#include "render/world/d3d8pipe.h"
#include "render/world/geometry.h"
#include "render/world/light.h"
#include "render/world/material.h"
#include "render/world/world.h"
#include "render/world/worldobj.h"
#include "tests/render/d3d8/camera_fixture.h"

// The greater corner comes first and the lesser second.
inline constexpr GrBBox kWorldBox = {{100, 100, 100}, {-100, -100, -100}};

struct Rgb {
    int r, g, b;
};

// Alpha, in the top byte, is dropped: 0xFFC86428 gives 200, 100, 40.
inline Rgb RgbOf(std::uint32_t pixel)
{
    return Rgb{static_cast<int>((pixel >> 16) & 255), static_cast<int>((pixel >> 8) & 255),
               static_cast<int>(pixel & 255)};
}

inline void ExpectColour(const std::vector<std::uint32_t>& frame, int x, int y, Rgb want, const char* what,
                         int slack = 3)
{
    // A failed size check leaves this helper before the pixel is read, but the calling test
    // carries on.
    ASSERT_EQ(frame.size(), 640u * 480u);
    // Rows lie one after another, 640 pixels each: (416, 240) is element 240 x 640 + 416 = 154016.
    const Rgb got = RgbOf(frame[static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)]);
    EXPECT_NEAR(got.r, want.r, slack) << what << " red at " << x << ", " << y;
    EXPECT_NEAR(got.g, want.g, slack) << what << " green at " << x << ", " << y;
    EXPECT_NEAR(got.b, want.b, slack) << what << " blue at " << x << ", " << y;
}

// Clamping first lets callers pass a plain sum of lights: 1.4 gives 255 as a saturated channel
// does. Halves round up, so 0.5 (127.5) gives 128.
inline int Channel(float c) { return static_cast<int>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

// The geometry of `from` with every triangle's corners vertices of their
// own, copies of the ones they name (the way a model stored corner by
// corner comes in), in the same triangle order and materials.
inline GpGeometry* OwnCorners(const GpGeometry* from)
{
    const std::int32_t n = from->numTriangles;
    // The number of texture coordinate sets travels in the format from bit 16 up, so two sets add
    // 2 << 16 to the flags. It is put back here so that the copy gets as many sets as the source.
    const auto format = from->flags | (static_cast<std::uint32_t>(from->numTexCoordSets) << 16);
    GpGeometry* g = GpGeometryCreate(3 * n, n, format);
    EXPECT_NE(g, nullptr);
    for (std::int32_t t = 0; g && t < n; ++t) {
        std::uint16_t corner[3];
        GpGeometryTriangleGetVertexIndices(from, t, &corner[0], &corner[1], &corner[2]);
        for (int k = 0; k < 3; ++k) {
            // Corner k of triangle t becomes vertex 3t + k. For the second triangle of TwoQuads,
            // which names 2, 1, 3, vertex 3 is a copy of vertex 2. Indices are 16 bits wide, so
            // the source may have at most 21845 triangles.
            const std::int32_t v = 3 * t + k, f = corner[k];
            g->morphTarget[0].verts[v] = from->morphTarget[0].verts[f];
            if (from->morphTarget[0].normals) {
                g->morphTarget[0].normals[v] = from->morphTarget[0].normals[f];
            }
            if (from->preLitLum) {
                g->preLitLum[v] = from->preLitLum[f];
            }
            for (std::int32_t set = 0; set < from->numTexCoordSets; ++set) {
                g->texCoords[set][v] = from->texCoords[set][f];
            }
        }
        GpGeometryTriangleSetVertexIndices(g, t, static_cast<std::uint16_t>(3 * t),
                                           static_cast<std::uint16_t>(3 * t + 1),
                                           static_cast<std::uint16_t>(3 * t + 2));
        GpGeometryTriangleSetMaterial(g, t, GpGeometryTriangleGetMaterial(from, t));
    }
    // The positions are the same points, only repeated, so the source's sphere still fits.
    g->morphTarget[0].boundingSphere = from->morphTarget[0].boundingSphere;
    EXPECT_NE(GpGeometryUnlock(g), nullptr);
    return g;
}

// The vertex counts of a geometry's instance records, by mesh.
inline std::vector<std::uint32_t> InstancedVertices(const GpGeometry* g)
{
    std::vector<std::uint32_t> counts;
    // There is no entry before the first instancing, nor when several morph targets make the
    // atomic hold the data; both give an empty list.
    if (!g->repEntry) {
        return counts;
    }
    const GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(g->repEntry);
    const GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(const_cast<GrD3D8InstanceDataHeader*>(header));
    for (std::uint32_t m = 0; m < header->numMeshes; ++m) {
        counts.push_back(records[m].numVertices);
    }
    return counts;
}

class WorldPipeline : public CameraTest {
protected:
    // Registers further plugins after the world's.
    virtual void AttachPlugins() {}

    void SetUp() override
    {
        CameraTest::SetUp();
        // The plugins are attached before the start, the world's first. world_ is still null when
        // AttachPlugins runs, so an override can only register things.
        ASSERT_EQ(GpWorldPluginAttach(), 1);
        AttachPlugins();
        StartWithCamera();
        world_ = GpWorldCreate(&kWorldBox);
        ASSERT_NE(world_, nullptr);
        GpWorldAddCamera(world_, camera_);
    }

    void TearDown() override
    {
        // Atomics and lights leave the world before they are destroyed, and go before the
        // geometries, materials and frames they refer to.
        for (GpAtomic* a : atomics_) {
            GpWorldRemoveAtomic(world_, a);
            GpAtomicDestroy(a);
        }
        for (GpLight* l : lights_) {
            GpWorldRemoveLight(world_, l);
            GpLightDestroy(l);
        }
        for (GpGeometry* g : geometries_) {
            GpGeometryDestroy(g);
        }
        for (GpMaterial* m : materials_) {
            GpMaterialDestroy(m);
        }
        for (GrFrame* f : frames_) {
            GrFrameDestroy(f);
        }
        // A set-up that stopped early may have left no camera to remove.
        if (camera_) {
            GpWorldRemoveCamera(world_, camera_);
        }
        GpWorldDestroy(world_);
        world_ = nullptr;
        atomics_.clear();
        lights_.clear();
        geometries_.clear();
        materials_.clear();
        frames_.clear();
        CameraTest::TearDown();
    }

    GrFrame* Frame(GrV3d pos = {0, 0, 0})
    {
        GrFrame* f = GrFrameCreate();
        GrFrameGetMatrix(f)->pos = pos;
        // The position was written straight into the matrix, so this call and the two after it
        // bring the matrix and the frame up to date with it.
        GrMatrixUpdate(GrFrameGetMatrix(f));
        GrMatrixOptimize(GrFrameGetMatrix(f), nullptr);
        GrFrameUpdateObjects(f);
        frames_.push_back(f);
        return f;
    }

    GpMaterial* Material(GrRGBA colour)
    {
        GpMaterial* m = GpMaterialCreate();
        m->color = colour;
        materials_.push_back(m);
        return m;
    }

    // Two unit-high quads facing the camera at z = 5 (normals towards it):
    // the left one in world x (-2..-1) of `left`, the right one (1..2) of
    // `right`, each four vertices of its own; pre-lit colours `prelit`.
    GpGeometry* TwoQuads(std::uint32_t flags, GpMaterial* left, GpMaterial* right, GrRGBA prelit = {16, 16, 16, 255})
    {
        GpGeometry* g = GpGeometryCreate(8, 4, flags);
        EXPECT_NE(g, nullptr);
        const float xs[2][2] = {{-2, -1}, {1, 2}};
        for (int q = 0; q < 2; ++q) {
            for (int c = 0; c < 4; ++c) {
                const int v = 4 * q + c;
                // Bit 0 of the corner picks the x side and bit 1 the height: corner 3 of the right
                // quad is vertex 7 at (2, 0.5, 5).
                g->morphTarget[0].verts[v] = GrV3d{xs[q][c & 1], (c & 2) ? 0.5f : -0.5f, 5};
                // The flags decide which arrays exist, so each optional one is tested before it is
                // filled.
                if (g->morphTarget[0].normals) {
                    g->morphTarget[0].normals[v] = GrV3d{0, 0, -1};
                }
                if (g->preLitLum) {
                    g->preLitLum[v] = prelit;
                }
                if (g->texCoords[0]) {
                    g->texCoords[0][v] = GrTexCoords{float(c & 1), float(c >> 1)};
                }
            }
            // Each quad indexes its own four vertices. The right one has b = 4 and triangles 4, 5,
            // 6 and 6, 5, 7, which share an edge and wind the same way.
            const auto b = static_cast<std::uint16_t>(4 * q);
            GpGeometryTriangleSetVertexIndices(g, 2 * q, b, static_cast<std::uint16_t>(b + 1),
                                               static_cast<std::uint16_t>(b + 2));
            GpGeometryTriangleSetVertexIndices(g, 2 * q + 1, static_cast<std::uint16_t>(b + 2),
                                               static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 3));
            // Two different materials put the quads in separate meshes, which tests that count
            // vertices by mesh depend on.
            GpGeometryTriangleSetMaterial(g, 2 * q, q == 0 ? left : right);
            GpGeometryTriangleSetMaterial(g, 2 * q + 1, q == 0 ? left : right);
        }
        GpGeometryCalcVertexBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
        EXPECT_NE(GpGeometryUnlock(g), nullptr);
        geometries_.push_back(g);
        return g;
    }

    // A 4 x 4 8888 texture whose texel (x, y) is texel(x, y) as A, R, G, B;
    // the reference returned is the caller's.
    template <typename Texel>
    static GrTexture* MakeTexture(Texel texel)
    {
        GrRaster* raster = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888);
        EXPECT_NE(raster, nullptr);
        std::uint8_t* pixels = GrRasterLock(raster, 0, grRASTERLOCKWRITE);
        EXPECT_NE(pixels, nullptr);
        for (int y = 0; pixels && y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const std::uint32_t c = texel(x, y);
                // Rows are stepped by the raster's stride, which need not be 16 bytes: texel (1,
                // 2) lies at 2 x stride + 4.
                std::memcpy(pixels + y * raster->stride + 4 * x, &c, 4);
            }
        }
        GrRasterUnlock(raster);
        return GrTextureCreate(raster);
    }

    GpAtomic* AtomicOf(GpGeometry* g)
    {
        GpAtomic* a = GpAtomicCreate();
        GpAtomicSetGeometry(a, g, 0);
        // A fresh frame at the origin makes the geometry's coordinates world coordinates, as the
        // screen points below assume.
        GpAtomicSetFrame(a, Frame());
        GpWorldAddAtomic(world_, a);
        atomics_.push_back(a);
        return a;
    }

    GpLight* Light(std::uint8_t type, GpRGBAReal colour, GrV3d pos = {0, 0, 0}, float radius = 0)
    {
        GpLight* l = GpLightCreate(type);
        GpLightSetColor(l, &colour);
        // The frame is moved but never turned, so a directional light shines along +z whatever its
        // position. A point light needs a radius above the default 0 to reach the device.
        GpLightSetFrame(l, Frame(pos));
        GpLightSetRadius(l, radius);
        GpWorldAddLight(world_, l);
        lights_.push_back(l);
        return l;
    }

    // One frame: clear to `background`, render the atomics, present.
    std::vector<std::uint32_t> Draw(const std::vector<GpAtomic*>& atomics, Rgb background = {0, 0, 0})
    {
        // The steps keep this order: clear, render between begin and end of the update, present,
        // and only then read the frame. Atomics are rendered in the order given.
        Clear(static_cast<std::uint8_t>(background.r), static_cast<std::uint8_t>(background.g),
              static_cast<std::uint8_t>(background.b));
        EXPECT_EQ(GrCameraBeginUpdate(camera_), camera_);
        for (GpAtomic* a : atomics) {
            EXPECT_EQ(GpAtomicRender(a), a);
        }
        EXPECT_EQ(GrCameraEndUpdate(camera_), camera_);
        EXPECT_NE(Present(), nullptr);
        return LastFrame();
    }

    GpWorld* world_ = nullptr;
    std::vector<GpAtomic*> atomics_;
    std::vector<GpLight*> lights_;
    std::vector<GpGeometry*> geometries_;
    std::vector<GpMaterial*> materials_;
    std::vector<GrFrame*> frames_;
};

// Screen points of the quads' centres: x = (1 - wx / 5) / 2 x 640,
// y = (1 - wy / 5) / 2 x 480 (the frame's +x is the raster's left).
inline constexpr int kLeftQuadX = 416;
// The quad's centre is at world x 1.5: (1 - 1.5 / 5) / 2 x 640 = 224. Moving the quads in TwoQuads
// means working these points out again.
inline constexpr int kRightQuadX = 224;
inline constexpr int kQuadY = 240;
