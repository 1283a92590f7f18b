// Skinned atomics drawn on the software device: a two-bone arm bent by a
// keyframed hierarchy, its blended vertices read back from the vertex
// buffer against transforms blended by hand and its frame read back; two
// atomics sharing one hierarchy each posed for their own frame; matrices
// in the atomic's space; bones from node frames; an atomic without
// hierarchy drawn as modelled; an arm stored corner by corner naming one
// copy of each vertex, and again each its own once a copy's weights
// change; an arm instanced ahead of its first draw.  Each runs with and
// without hardware transforms, on the SSE and the x87 layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/plugin/hanim.h"
#include "render/plugin/skin.h"
#include "render/plugin/skind3d8.h"
#include "render/toolkit/gtanim.h"
#include "render/world/atomic.h"
#include "render/world/d3d8pipe.h"
#include "render/world/geometry.h"
#include "render/world/material.h"
#include "render/world/world.h"
#include "render/world/worldobj.h"
#include "tests/render/d3d8/camera_fixture.h"

namespace {

constexpr GrBBox kWorldBox = {{100, 100, 100}, {-100, -100, -100}};
constexpr float kPi = 3.14159265f;

struct Paths {
    bool hardware;
    bool sse;
};

int AttachAll()
{
    return GpWorldPluginAttach() && GpSkinPluginAttach() && GpHAnimPluginAttach() && GtAnimPluginAttach();
}

GrMatrix Translation(float x, float y, float z)
{
    GrMatrix m{};
    m.right = {1, 0, 0};
    m.up = {0, 1, 0};
    m.at = {0, 0, 1};
    m.pos = {x, y, z};
    m.flags = grMATRIXORTHONORMAL;
    return m;
}

// A standard key: `angle` radians about z, then translation t.
GpHAnimStdKeyFrame KeyAboutZ(float angle, GrV3d t, float time)
{
    GpHAnimStdKeyFrame k{};
    k.time = time;
    k.q = GpQuat{{0, 0, std::sin(angle / 2)}, std::cos(angle / 2)};
    k.t = t;
    return k;
}

class SkinPipeline : public CameraTest, public ::testing::WithParamInterface<Paths> {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        D3D8AdapterProfile profile = TestProfile();
        if (!GetParam().hardware) {
            profile.caps.DevCaps &= ~D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        }
        D3D8_SetAdapterProfile(profile);
        ASSERT_EQ(AttachAll(), 1);
        StartWithCamera();
        grD3D8.cpuHasSSE = GetParam().sse ? 1 : 0;
        world_ = GpWorldCreate(&kWorldBox);
        ASSERT_NE(world_, nullptr);
        GpWorldAddCamera(world_, camera_);
        white_ = GpMaterialCreate();
    }

    void TearDown() override
    {
        for (GpAtomic* a : atomics_) {
            GpWorldRemoveAtomic(world_, a);
            GpAtomicDestroy(a);
        }
        for (GpGeometry* g : geometries_) {
            GpGeometryDestroy(g);
        }
        for (GpHAnimHierarchy* h : hierarchies_) {
            GpHAnimHierarchyDestroy(h);
        }
        for (GrFrame* f : frames_) {
            GrFrameDestroy(f);
        }
        GpMaterialDestroy(white_);
        GpWorldRemoveCamera(world_, camera_);
        GpWorldDestroy(world_);
        CameraTest::TearDown();
    }

    GrFrame* Frame(GrV3d pos = {0, 0, 0})
    {
        GrFrame* f = GrFrameCreate();
        *GrFrameGetMatrix(f) = Translation(pos.x, pos.y, pos.z);
        GrFrameUpdateObjects(f);
        frames_.push_back(f);
        return f;
    }

    // The arm: five columns of two vertices at x = -1, 0, 1, 2, 3 (y =
    // +-0.25, z = 5, normals (0, 0, -1), pre-lit white), a quad between
    // neighbouring columns.  Columns x <= 0 follow bone 0 alone, x = 1 both
    // bones half and half, x >= 2 bone 1 alone.  Bone 1 is bound at (1, 0,
    // 0): its inverse bind matrix is the translation by (-1, 0, 0).
    GpGeometry* Arm() { return ArmOf(false, nullptr); }

    // The arm stored corner by corner: each triangle's three corners
    // vertices of their own, copies of the arm's vertices they name (with
    // their weights); `change`, when given, alters the weights and bones of
    // those 24 corners before the skin is made.
    GpGeometry* ArmByCorners(void (*change)(GpSkinWeights* weights, std::uint32_t* bones) = nullptr)
    {
        return ArmOf(true, change);
    }

    GpGeometry* ArmOf(bool byCorners, void (*change)(GpSkinWeights* weights, std::uint32_t* bones))
    {
        std::uint16_t corners[8][3];
        for (int q = 0; q < 4; ++q) {
            const auto b = static_cast<std::uint16_t>(2 * q);
            corners[2 * q][0] = b, corners[2 * q][1] = static_cast<std::uint16_t>(b + 1);
            corners[2 * q][2] = static_cast<std::uint16_t>(b + 2);
            corners[2 * q + 1][0] = static_cast<std::uint16_t>(b + 2),
                            corners[2 * q + 1][1] = static_cast<std::uint16_t>(b + 1);
            corners[2 * q + 1][2] = static_cast<std::uint16_t>(b + 3);
        }
        const int count = byCorners ? 24 : 10;
        GpGeometry* g = GpGeometryCreate(count, 8, gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT);
        EXPECT_NE(g, nullptr);
        GpSkinWeights weights[24];
        std::uint32_t bones[24];
        for (int i = 0; i < count; ++i) {
            // Vertex v of the arm: column c, row `row`.
            const int v = byCorners ? corners[i / 3][i % 3] : i;
            const int c = v / 2, row = v % 2;
            g->morphTarget[0].verts[i] = GrV3d{float(c - 1), row ? 0.25f : -0.25f, 5};
            g->morphTarget[0].normals[i] = GrV3d{0, 0, -1};
            g->preLitLum[i] = GrRGBA{255, 255, 255, 255};
            if (c < 2) {
                weights[i] = {{1, 0, 0, 0}};
                bones[i] = 0;
            } else if (c == 2) {
                weights[i] = {{0.5f, 0.5f, 0, 0}};
                bones[i] = 0x0100;
            } else {
                weights[i] = {{1, 0, 0, 0}};
                bones[i] = 1;
            }
        }
        if (change) {
            change(weights, bones);
        }
        for (int t = 0; t < 8; ++t) {
            if (byCorners) {
                GpGeometryTriangleSetVertexIndices(g, t, static_cast<std::uint16_t>(3 * t),
                                                   static_cast<std::uint16_t>(3 * t + 1),
                                                   static_cast<std::uint16_t>(3 * t + 2));
            } else {
                GpGeometryTriangleSetVertexIndices(g, t, corners[t][0], corners[t][1], corners[t][2]);
            }
            GpGeometryTriangleSetMaterial(g, t, white_);
        }
        // The sphere holds every pose of the arm (the camera culls nothing).
        g->morphTarget[0].boundingSphere = GrSphere{{1, 0, 5}, 4};
        EXPECT_NE(GpGeometryUnlock(g), nullptr);
        const GrMatrix inverse[2] = {Translation(0, 0, 0), Translation(-1, 0, 0)};
        GpSkin* skin = GpSkinCreate(static_cast<std::uint32_t>(count), 2, weights, bones, inverse);
        EXPECT_NE(skin, nullptr);
        EXPECT_EQ(GpSkinGeometrySetSkin(g, skin), g);
        geometries_.push_back(g);
        return g;
    }

    GpHAnimHierarchy* Hierarchy(std::int32_t flags = 0)
    {
        GpHAnimHierarchy* h = GpHAnimHierarchyCreate(2, nullptr, nullptr, flags, sizeof(GpHAnimStdKeyFrame));
        EXPECT_NE(h, nullptr);
        hierarchies_.push_back(h);
        return h;
    }

    // Poses the hierarchy as an animation would: each node's key
    // interpolated between a rest key at time 0 and its bent key at time 1,
    // at `time`, written into the node's matrix.  Node 0 rests; node 1
    // turns by `angle` about z at the joint (1, 0, 0).
    static void Pose(GpHAnimHierarchy* h, float angle, float time)
    {
        const GpHAnimStdKeyFrame rest[2] = {KeyAboutZ(0, {0, 0, 0}, 0), KeyAboutZ(0, {1, 0, 0}, 0)};
        const GpHAnimStdKeyFrame bent[2] = {KeyAboutZ(0, {0, 0, 0}, 1), KeyAboutZ(angle, {1, 0, 0}, 1)};
        for (int n = 0; n < 2; ++n) {
            auto* key = static_cast<GpHAnimStdKeyFrame*>(GtAnimInterpolatorGetKey(h->currentAnim, n));
            GpHAnimKeyFrameInterpolate(key, &rest[n], &bent[n], time);
            GpHAnimKeyFrameToMatrix(&h->pMatrixArray[n], key);
        }
    }

    GpAtomic* SkinnedAtomic(GpGeometry* g, GpHAnimHierarchy* h, GrFrame* frame)
    {
        GpAtomic* a = GpAtomicCreate();
        GpAtomicSetGeometry(a, g, 0);
        GpAtomicSetFrame(a, frame);
        GpSkinAtomicSetHAnimHierarchy(a, h);
        GpSkinAtomicSetType(a, gpSKINTYPEGENERIC);
        GpWorldAddAtomic(world_, a);
        atomics_.push_back(a);
        return a;
    }

    // The positions and normals the last draw of `atomic`'s geometry used,
    // read from its vertex buffers (position, normal: the first 24 bytes).
    std::vector<std::pair<GrV3d, GrV3d>> DrawnVertices(GpAtomic* atomic)
    {
        GpGeometry* g = atomic->geometry;
        GrResEntry* entry = g->numMorphTargets == 1 ? g->repEntry : atomic->repEntry;
        std::vector<std::pair<GrV3d, GrV3d>> out(static_cast<std::size_t>(g->numVertices));
        EXPECT_NE(entry, nullptr);
        if (!entry) {
            return out;
        }
        GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(entry);
        GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
        for (std::uint32_t m = 0; m < header->numMeshes; ++m) {
            const GrD3D8InstanceData& r = records[m];
            BYTE* data = nullptr;
            EXPECT_NE(r.vertexBuffer, nullptr);
            if (!r.vertexBuffer || D3D_FAILED(r.vertexBuffer->Lock(r.baseIndex * r.stride, r.numVertices * r.stride,
                                                                   &data, D3DLOCK_READONLY))) {
                continue;
            }
            for (std::uint32_t i = 0; i < r.numVertices; ++i) {
                std::memcpy(&out[r.minVert + i].first, data + i * r.stride, 12);
                std::memcpy(&out[r.minVert + i].second, data + i * r.stride + 12, 12);
            }
            r.vertexBuffer->Unlock();
        }
        return out;
    }

    // How many vertices the indices of the geometry's records name.
    static std::size_t NamedVertices(const GpGeometry* g)
    {
        std::set<std::uint32_t> named;
        if (!g->repEntry) {
            return 0;
        }
        GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(g->repEntry);
        GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
        for (std::uint32_t m = 0; m < header->numMeshes; ++m) {
            const GrD3D8InstanceData& r = records[m];
            BYTE* data = nullptr;
            if (!r.indexBuffer || D3D_FAILED(r.indexBuffer->Lock(0, 2 * r.numIndices, &data, D3DLOCK_READONLY))) {
                ADD_FAILURE() << "no index buffer to read";
                continue;
            }
            for (std::uint32_t i = 0; i < r.numIndices; ++i) {
                std::uint16_t index;
                std::memcpy(&index, data + 2 * i, 2);
                named.insert(r.minVert + index);
            }
            r.indexBuffer->Unlock();
        }
        return named.size();
    }

    std::vector<std::uint32_t> Draw(const std::vector<GpAtomic*>& atomics)
    {
        Clear(0, 0, 0);
        EXPECT_EQ(GrCameraBeginUpdate(camera_), camera_);
        for (GpAtomic* a : atomics) {
            EXPECT_EQ(GpAtomicRender(a), a);
        }
        EXPECT_EQ(GrCameraEndUpdate(camera_), camera_);
        EXPECT_NE(Present(), nullptr);
        return LastFrame();
    }

    static bool Lit(const std::vector<std::uint32_t>& frame, int x, int y)
    {
        return (Pixel(frame, x, y) & 0xFFFFFFu) == 0xFFFFFFu;
    }

    static bool Dark(const std::vector<std::uint32_t>& frame, int x, int y)
    {
        return (Pixel(frame, x, y) & 0xFFFFFFu) == 0;
    }

    GpWorld* world_ = nullptr;
    GpMaterial* white_ = nullptr;
    std::vector<GpAtomic*> atomics_;
    std::vector<GpGeometry*> geometries_;
    std::vector<GpHAnimHierarchy*> hierarchies_;
    std::vector<GrFrame*> frames_;
};

void ExpectNear(const GrV3d& got, const GrV3d& want, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

// Screen: x = 320 - 64 wx, y = 240 - 48 wy for points at z = 5.
//
// Bone 1's matrix is S1 x M1: move by (-1, 0, 0), turn by the angle about
// z, move by (1, 0, 0).  At a quarter turn (x, y) goes to (1 - y, x - 1):
//   column x = 3: (3, +-0.25) -> (0.75 / 1.25, 2), bone 1 alone;
//   column x = 1: bone 1 gives (1 -+ 0.25, 0), bone 0 leaves (1, +-0.25);
//     half and half: (0.875, 0.125) and (1.125, -0.125);
//   columns x <= 0 stay.  Normals (0, 0, -1) turn about z into themselves,
//   and no translation reaches them.
// At an eighth of a turn (the keys interpolated half way), column x = 1,
// y = 0.25 through bone 1: (1 - 0.25 sin 45, 0.25 cos 45); blended with
// (1, 0.25): (1 - 0.125 sin 45, 0.125 + 0.125 cos 45).
TEST_P(SkinPipeline, ATwoBoneArmBendsAsItsBonesTurn)
{
    GpGeometry* g = Arm();
    GpHAnimHierarchy* h = Hierarchy();
    GpAtomic* arm = SkinnedAtomic(g, h, Frame());

    Pose(h, kPi / 2, 0); // at rest
    std::vector<std::uint32_t> frame = Draw({arm});
    EXPECT_TRUE(Lit(frame, 160, 240)) << "the straight arm reaches x = 2.5";
    EXPECT_TRUE(Dark(frame, 256, 168)) << "nothing above the joint";
    std::vector<std::pair<GrV3d, GrV3d>> v = DrawnVertices(arm);
    for (int i = 0; i < 10; ++i) {
        ExpectNear(v[i].first, g->morphTarget[0].verts[i], "rest vertex " + std::to_string(i));
    }

    Pose(h, kPi / 2, 1);
    frame = Draw({arm});
    v = DrawnVertices(arm);
    const struct {
        int vertex;
        GrV3d position;
    } bent[] = {
        {0, {-1, -0.25f, 5}},     {3, {0, 0.25f, 5}}, {4, {1.125f, -0.125f, 5}},
        {5, {0.875f, 0.125f, 5}}, {8, {1.25f, 2, 5}}, {9, {0.75f, 2, 5}},
    };
    for (const auto& b : bent) {
        ExpectNear(v[b.vertex].first, b.position, "bent vertex " + std::to_string(b.vertex));
        ExpectNear(v[b.vertex].second, {0, 0, -1}, "normal of bent vertex " + std::to_string(b.vertex));
    }
    EXPECT_TRUE(Lit(frame, 256, 168)) << "the forearm stands up at (1, 1.5)";
    EXPECT_TRUE(Dark(frame, 160, 240)) << "nothing left at x = 2.5";
    EXPECT_TRUE(Lit(frame, 352, 240)) << "the upper arm stays";

    Pose(h, kPi / 4, 1);
    Draw({arm});
    v = DrawnVertices(arm);
    const float s = std::sin(kPi / 4);
    ExpectNear(v[5].first, {1 - 0.125f * s, 0.125f + 0.125f * s, 5}, "blended at an eighth of a turn");
}

// Both atomics share the geometry (so its instance data) and the
// hierarchy; the second hangs 2 lower.  Bone matrices are S M
// inverse(atomic world), so the second's vertices sit 2 higher in its own
// space, and both draw the arm at the same place.
TEST_P(SkinPipeline, TwoAtomicsOfOneHierarchyEachGetTheirOwnPose)
{
    GpGeometry* g = Arm();
    GpHAnimHierarchy* h = Hierarchy();
    Pose(h, kPi / 2, 1);
    GpAtomic* first = SkinnedAtomic(g, h, Frame());
    GpAtomic* second = SkinnedAtomic(g, h, Frame({0, -2, 0}));
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    ASSERT_EQ(GpAtomicRender(first), first);
    const std::vector<std::pair<GrV3d, GrV3d>> a = DrawnVertices(first);
    ASSERT_EQ(GpAtomicRender(second), second);
    const std::vector<std::pair<GrV3d, GrV3d>> b = DrawnVertices(second);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ExpectNear(a[9].first, {0.75f, 2, 5}, "first");
    ExpectNear(b[9].first, {0.75f, 4, 5}, "second, in its own space");
    ExpectNear(b[0].first, {-1, 1.75f, 5}, "second, bone 0");
}

// Matrices flagged as in the atomic's space are taken as they are: moving
// the atomic's frame changes nothing in the blended vertices.
TEST_P(SkinPipeline, MatricesInTheAtomicsSpaceIgnoreItsFrame)
{
    GpGeometry* g = Arm();
    GpHAnimHierarchy* h = Hierarchy(gpHANIMHIERARCHYLOCALSPACEMATRICES);
    Pose(h, kPi / 2, 1);
    GpAtomic* arm = SkinnedAtomic(g, h, Frame({3, 1, 0}));
    Draw({arm});
    const std::vector<std::pair<GrV3d, GrV3d>> v = DrawnVertices(arm);
    ExpectNear(v[9].first, {0.75f, 2, 5}, "vertex 9");
    ExpectNear(v[4].first, {1.125f, -0.125f, 5}, "vertex 4");
}

// Without matrices the bones follow the node frames' world matrices.
TEST_P(SkinPipeline, WithoutMatricesTheNodeFramesPoseTheBones)
{
    GpGeometry* g = Arm();
    GpHAnimHierarchy* h = Hierarchy(gpHANIMHIERARCHYNOMATRICES);
    GrFrame* root = Frame();
    GrFrame* joint = Frame();
    GpHAnimStdKeyFrame key = KeyAboutZ(kPi / 2, {1, 0, 0}, 0);
    GpHAnimKeyFrameToMatrix(GrFrameGetMatrix(joint), &key);
    GrFrameUpdateObjects(joint);
    h->pNodeInfo[0].pFrame = root;
    h->pNodeInfo[1].pFrame = joint;
    GpAtomic* arm = SkinnedAtomic(g, h, Frame());
    Draw({arm});
    const std::vector<std::pair<GrV3d, GrV3d>> v = DrawnVertices(arm);
    ExpectNear(v[9].first, {0.75f, 2, 5}, "vertex 9");
    ExpectNear(v[2].first, {0, -0.25f, 5}, "vertex 2");
}

// A skinned atomic without hierarchy is drawn as modelled.
TEST_P(SkinPipeline, WithoutHierarchyTheModelIsDrawnAsItIs)
{
    GpGeometry* g = Arm();
    GpAtomic* arm = SkinnedAtomic(g, nullptr, Frame());
    const std::vector<std::uint32_t> frame = Draw({arm});
    EXPECT_TRUE(Lit(frame, 160, 240));
    EXPECT_TRUE(Dark(frame, 256, 168));
    const std::vector<std::pair<GrV3d, GrV3d>> v = DrawnVertices(arm);
    ExpectNear(v[9].first, {3, 0.25f, 5}, "vertex 9");
}

// The arm stored corner by corner (24 vertices, copies of its 10) draws
// the very same frames as the arm, straight and bent, with its indices
// naming one copy of each vertex: the device transforms 10 vertices, not
// 24.
TEST_P(SkinPipeline, AnArmStoredCornerByCornerNamesOneCopyOfEachVertex)
{
    GpHAnimHierarchy* h = Hierarchy();
    GpGeometry* shared = Arm();
    GpGeometry* byCorners = ArmByCorners();
    GpAtomic* arm = SkinnedAtomic(shared, h, Frame());
    GpAtomic* copies = SkinnedAtomic(byCorners, h, Frame());
    for (const float angle : {0.0f, kPi / 2, kPi / 4}) {
        SCOPED_TRACE(angle);
        Pose(h, angle, 1);
        const std::vector<std::uint32_t> want = Draw({arm});
        const std::vector<std::uint32_t> got = Draw({copies});
        EXPECT_TRUE(got == want) << "the frame of the arm whose triangles share their corners";
        EXPECT_EQ(NamedVertices(byCorners), 10u);
    }
}

// A copy whose weights change after the first draw blends elsewhere than
// the vertex it copies: that draw already names every corner's own vertex
// again, and shows what an arm made with the change from the start shows.
TEST_P(SkinPipeline, ACopyWhoseWeightsChangeIsNamedOnItsOwnAgain)
{
    // Corner 13 (the second corner of triangle 4) copies vertex 5 of the
    // arm, a joint vertex half on each bone, first named by corner 11;
    // changed, it follows bone 0 alone.
    const auto change = [](GpSkinWeights* weights, std::uint32_t* bones) {
        weights[13] = {{1, 0, 0, 0}};
        bones[13] = 0;
    };
    GpHAnimHierarchy* h = Hierarchy();
    GpGeometry* byCorners = ArmByCorners();
    GpAtomic* copies = SkinnedAtomic(byCorners, h, Frame());
    Pose(h, kPi / 2, 1);
    const std::vector<std::uint32_t> before = Draw({copies});
    ASSERT_EQ(NamedVertices(byCorners), 10u);

    GpSkin* skin = GpSkinGeometryGetSkin(byCorners);
    ASSERT_NE(skin, nullptr);
    GpSkinWeights weights[24];
    std::uint32_t bones[24];
    std::memcpy(weights, skin->vertexBoneWeights, sizeof weights);
    std::memcpy(bones, skin->vertexBoneIndices, sizeof bones);
    ASSERT_EQ(std::memcmp(&weights[13], &weights[11], sizeof(GpSkinWeights)), 0);
    change(skin->vertexBoneWeights, skin->vertexBoneIndices);
    const std::vector<std::uint32_t> after = Draw({copies});
    EXPECT_EQ(NamedVertices(byCorners), 24u) << "every corner its own vertex again";

    GpGeometry* fresh = ArmByCorners(change);
    const std::vector<std::uint32_t> want = Draw({SkinnedAtomic(fresh, h, Frame())});
    EXPECT_EQ(NamedVertices(fresh), 11u) << "the changed corner apart, the other copies merged";
    EXPECT_TRUE(after == want) << "the frame of the arm changed before its first draw";
    EXPECT_FALSE(after == before) << "the change shows";
    EXPECT_TRUE(Draw({copies}) == want) << "and stays so";
}

// A skinned arm instanced ahead of its first draw (with the hierarchy it
// is drawn with, or none) draws nothing then; its first draw keeps that
// data, and it stands as a twin's instanced by its own first draw (as
// many vertices named, copies merged alike, the same kind of vertex
// buffer), and shows the twin's frame.
TEST_P(SkinPipeline, AnArmInstancedAheadDrawsAsItsFirstDrawWouldHaveMadeIt)
{
    GpHAnimHierarchy* h = Hierarchy();
    Pose(h, kPi / 2, 1);
    const struct {
        const char* what;
        bool byCorners;
        bool bones;
    } kCases[] = {
        {"posed by its bones", false, true},
        {"stored corner by corner", true, true},
        {"without hierarchy", false, false},
    };
    struct Made {
        std::size_t named;
        bool managed, buffered, merged;
        bool operator==(const Made&) const = default;
    };
    auto madeOf = [](const GpGeometry* g) {
        const GrD3D8InstanceData& r = GrD3D8InstanceDataRecords(GrD3D8InstanceDataOf(g->repEntry))[0];
        return Made{NamedVertices(g), r.managed != 0, r.vertexBuffer != nullptr, r.split != nullptr};
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        GpGeometry* first = c.byCorners ? ArmByCorners() : Arm();
        GpGeometry* second = c.byCorners ? ArmByCorners() : Arm();
        GpAtomic* plain = SkinnedAtomic(first, c.bones ? h : nullptr, Frame());
        GpAtomic* ahead = SkinnedAtomic(second, c.bones ? h : nullptr, Frame());
        const std::vector<std::uint32_t> want = Draw({plain});
        ASSERT_NE(first->repEntry, nullptr);

        // Instanced inside a frame's update, as a draw would be.
        const std::vector<std::uint32_t> blank = Draw({});
        Clear(0, 0, 0);
        EXPECT_EQ(GrCameraBeginUpdate(camera_), camera_);
        EXPECT_EQ(GpD3D8AtomicInstanceAhead(ahead), 1);
        EXPECT_EQ(GrCameraEndUpdate(camera_), camera_);
        EXPECT_NE(Present(), nullptr);
        EXPECT_TRUE(LastFrame() == blank) << "nothing drawn";
        GrResEntry* entry = second->repEntry;
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->destroyNotify, &GpSkinD3D8InstanceDestroy) << "the skin renderer's own data";

        const std::vector<std::uint32_t> got = Draw({ahead});
        EXPECT_EQ(second->repEntry, entry) << "the draw keeps the data made ahead";
        const Made made = madeOf(first), kept = madeOf(second);
        EXPECT_TRUE(kept == made) << "named " << kept.named << " (" << made.named << " by the first draw), managed "
                                  << kept.managed << " (" << made.managed << "), buffered " << kept.buffered << " ("
                                  << made.buffered << "), merged " << kept.merged << " (" << made.merged << ")";
        EXPECT_TRUE(got == want) << "the frame of the arm instanced by its first draw";
        EXPECT_FALSE(got == blank);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SkinPipeline,
                         ::testing::Values(Paths{true, true}, Paths{true, false}, Paths{false, true},
                                           Paths{false, false}),
                         [](const ::testing::TestParamInfo<Paths>& info) {
                             return std::string(info.param.hardware ? "HardwareTnL" : "SoftwareTnL") +
                                    (info.param.sse ? "SSE" : "X87");
                         });

} // namespace
