// Skinned models end to end on the software device: objects written by the
// project's LWO writer with weight maps are loaded as meshes, their bone
// weights computed from the bones' segments and maps, cached in "bwl" files,
// turned into skins, and drawn bent by moving a bone frame; the pixels read
// back lie where the hand-computed blends put the vertices. The weight
// formula, the point matching tolerance, the cache file's bytes and its
// refusal of damaged files, the skin's packing and normalisation, and
// instances posed by bones of their own.
#include "engine/graphics/skinweights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/file.h"
#include "engine/graphics/lwo.h"
#include "render/plugin/hanim.h"
#include "render/plugin/skin.h"
#include "render/toolkit/gtanim.h"
#include "render/world/atomic.h"
#include "render/world/geometry.h"
#include "tests/engine/graphics/model_fixture.h"

namespace {

using namespace modeltest;

lwo::Surface White()
{
    lwo::Surface s;
    s.name = "Skin";
    s.colour = {1, 1, 1};
    return s;
}

class Skinned : public Models {
public:
    bool AttachPlugins() override
    {
        return GpSkinPluginAttach() == 1 && GpHAnimPluginAttach() == 1 && GtAnimPluginAttach() == 1;
    }

    void TearDown() override
    {
        for (SkinWeights*& w : records_) SkinWeights_Free(&w);
        Models::TearDown();
    }

    // A record owned by the fixture.
    SkinWeights* NewRecord(uint32_t bones)
    {
        SkinWeights* w = SkinWeights_New(bones);
        records_.push_back(w);
        return w;
    }

    static std::vector<uint8_t> ReadAll(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path BwlFile(const std::string& object) const
    {
        char path[CACHE_PATH_SIZE];
        SkinWeights_GetCachePath(path, object.c_str());
        std::string p = path;
        for (char& c : p)
            if (c == '\\') c = '/';
        return scratch_.Root() / "Data" / p; // cache names resolve inside the data folder
    }

    // A triangle object of the three points written as "Models\\<name>.lwo"
    // and loaded as a mesh.
    Mesh* LoadTriangle(const std::string& name, const std::vector<lwo::Vec3>& points)
    {
        lwo::Object o;
        o.surfaces = {White()};
        lwo::Layer layer;
        layer.points = points;
        layer.polygons = {{{0, 1, 2}, 0}};
        o.layers.push_back(layer);
        PutObject("Models\\" + name + ".lwo", o);
        return Mesh_Load(("Models\\" + name).c_str(), 0);
    }

    std::vector<SkinWeights*> records_;
};

uint32_t Float32(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

Matrix4 Translation(float x, float y, float z)
{
    Matrix4 m;
    Maths_Matrix4Identity(&m);
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// ---- The strip bent by a bone ------------------------------------------------------

// Bone 0 lies along x from -2 to -1, bone 1 from 2 to 1 (so the middle
// points are equally far from both); bone 0 rests at the strip's origin,
// bone 1 at (2, 0, 0). The strip's mesh hangs at (0, 0, 5), the bone frames
// below it at their rest placements.
TEST_F(Skinned, MovingABoneBendsTheStripByTheBlendedWeights)
{
    PutObject("Models\\Strip.lwo", BoneStrip());
    Mesh* mesh = Mesh_Load("Models\\Strip", 0);
    ASSERT_NE(mesh, nullptr);
    Frame* body = Place(mesh, 0, 0, 5);
    Frame* bone[2] = {Frame_Create(body), Frame_Create(body)};
    const Matrix4 rest[2] = {Translation(0, 0, 0), Translation(2, 0, 0)};
    Frame_SetMatrix(bone[0], &rest[0]);
    Frame_SetMatrix(bone[1], &rest[1]);

    SkinWeights* w = SkinWeights_New(2);
    ASSERT_NE(w, nullptr);
    mesh->perVertex = w; // the mesh frees it
    const SkinBoneSegment segments[2] = {{{-2, 0, 0}, {-1, 0, 0}, "Left"}, {{2, 0, 0}, {1, 0, 0}, "Right"}};
    ASSERT_EQ(SkinWeights_Compute(w, mesh, nullptr, segments, 2, 2.0f, "Models\\Strip"), 1);
    EXPECT_TRUE(fs::exists(BwlFile("Models\\Strip"))) << "the weights are cached";
    for (uint32_t b = 0; b < 2; ++b) {
        Matrix4 inverse;
        ASSERT_EQ(Maths_Matrix4Invert(&inverse, &rest[b]), 1);
        ASSERT_EQ(SkinWeights_SetBone(w, b, 0, &inverse, bone[b]), 1);
    }
    ASSERT_EQ(SkinWeights_BuildSkin(w, mesh), 1);
    ASSERT_NE(GpSkinGeometryGetSkin(GpAtomicGetGeometry(mesh->model->atomic)), nullptr);

    const std::vector<uint32_t> atRest = DrawScene();
    const GrV3d raised = {2, 1, 0};
    Frame_SetPosition(bone[1], &raised);
    const std::vector<uint32_t> bent = DrawScene();
    ExpectBoneStrip(atRest, false, "rest");
    ExpectBoneStrip(bent, true, "bent");
}

// An instance with a weight record of its own, bound to bone frames of its
// own, bends on its own: two strips drawn in one frame, one bent and one at
// rest.
TEST_F(Skinned, InstancesArePosedByTheirOwnBones)
{
    PutObject("Models\\Strip.lwo", BoneStrip());
    Mesh* meshes[2] = {Mesh_Load("Models\\Strip", 0), nullptr};
    ASSERT_NE(meshes[0], nullptr);
    meshes[1] = Mesh_Load("Models\\Strip", 0);
    ASSERT_NE(meshes[1], nullptr);
    ASSERT_EQ(meshes[1]->model, meshes[0]->model);

    Frame* bones[2][2];
    const float y[2] = {1.2f, -1.2f};
    for (int i = 0; i < 2; ++i) {
        Frame* body = Place(meshes[i], 0, y[i], 5);
        bones[i][0] = Frame_Create(body);
        bones[i][1] = Frame_Create(body);
    }
    SkinWeights* w = SkinWeights_New(2);
    ASSERT_NE(w, nullptr);
    meshes[0]->perVertex = w;
    const SkinBoneSegment segments[2] = {{{-2, 0, 0}, {-1, 0, 0}, "Left"}, {{2, 0, 0}, {1, 0, 0}, "Right"}};
    ASSERT_EQ(SkinWeights_Compute(w, meshes[0], nullptr, segments, 2, 1.0f, "Models\\Strip"), 1);
    for (uint32_t b = 0; b < 2; ++b) ASSERT_EQ(SkinWeights_SetBone(w, b, 0, nullptr, bones[0][b]), 1);
    ASSERT_EQ(SkinWeights_BuildSkin(w, meshes[0]), 1);

    SkinWeights* copy = SkinWeights_Clone(w);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->hierarchy, w->hierarchy) << "a hierarchy of its own";
    meshes[1]->perVertex = copy;
    for (uint32_t b = 0; b < 2; ++b) SkinWeights_BindFrame(copy, b, bones[1][b]);
    ASSERT_EQ(SkinWeights_BuildSkin(copy, meshes[1]), 1) << "the shared geometry keeps its skin";

    // Only the upper strip's right bone rises, by 0.6.
    const GrV3d raised = {0, 0.6f, 0};
    Frame_SetPosition(bones[0][1], &raised);
    const std::vector<uint32_t> frame = DrawScene();
    ExpectPixel(frame, ScreenX(1.8f), ScreenY(1.2f + 0.9f), {255, 255, 255}, "the upper strip's right end risen");
    ExpectPixel(frame, ScreenX(1.8f), ScreenY(1.2f - 0.4f), {0, 0, 0}, "and gone from below");
    ExpectPixel(frame, ScreenX(1.8f), ScreenY(-1.2f + 0.4f), {255, 255, 255}, "the lower strip at rest");
    ExpectPixel(frame, ScreenX(1.8f), ScreenY(-1.2f + 0.6f), {0, 0, 0}, "not risen");
}

// ---- The weights -----------------------------------------------------------------

// A triangle whose points lie 1, 2 and sqrt 2 from a bone along z through the
// origin: r = (1 + 2) / 2 and each weight is r^e / d^e (no map).
TEST_F(Skinned, WeightsFallOffWithTheExponentOfTheDistance)
{
    Mesh* mesh = LoadTriangle("Tri", {{0, 1, 0}, {0, 2, 0}, {1, 1, 0}});
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(GpAtomicGetGeometry(mesh->model->atomic)->numVertices, 3);
    const SkinBoneSegment bone = {{0, 0, -1}, {0, 0, 1}, nullptr};
    const double distance[3] = {1.0, 2.0, std::sqrt(2.0)};
    for (float e : {1.0f, 2.0f, 4.0f, 18.0f}) {
        SCOPED_TRACE(e);
        SkinWeights* w = NewRecord(1);
        ASSERT_EQ(SkinWeights_Compute(w, mesh, nullptr, &bone, 1, e, "Models\\Tri"), 1);
        const double R = std::pow(1.5, double(e));
        for (uint32_t v = 0; v < 3; ++v)
            EXPECT_NEAR(SkinWeights_GetWeight(w, v, 0), R / std::pow(distance[v], double(e)),
                        1e-5 * R / std::pow(distance[v], double(e)));
        EXPECT_NEAR(SkinWeights_GetWeight(w, 1, 0) / SkinWeights_GetWeight(w, 0, 0), std::pow(2.0, -double(e)),
                    1e-5 * std::pow(2.0, -double(e)))
            << "twice as far: 2^-e the weight";
    }

    // Taken into a common space first: the mesh moved by 1 along y puts the
    // points 2, 3 and sqrt 5 away.
    const Matrix4 up = Translation(0, 1, 0);
    SkinWeights* w = NewRecord(1);
    ASSERT_EQ(SkinWeights_Compute(w, mesh, &up, &bone, 1, 1.0f, "Models\\Tri"), 1);
    const double r = (2.0 + 3.0) / 2;
    EXPECT_NEAR(SkinWeights_GetWeight(w, 0, 0), r / 2.0, 1e-5);
    EXPECT_NEAR(SkinWeights_GetWeight(w, 1, 0), r / 3.0, 1e-5);
    EXPECT_NEAR(SkinWeights_GetWeight(w, 2, 0), r / std::sqrt(5.0), 1e-5);
}

// Map weights: bone 0 names map "M" (a per-point value, a per-polygon value
// that wins for that polygon, a point without a value), bone 1 names a map
// the object lacks; a vertex that no object point matches keeps map weight
// 1. The entries come out sorted, each with its bone id.
TEST_F(Skinned, MapWeightsScaleTheFalloffAndEntriesAreSorted)
{
    // Point 0 at the origin; the triangle (0, 1, 2) and its vertices 0..2.
    // Bone 0 along z through (0, -1, 0) .. both bones 1 from the origin;
    // bone 1 along z through (0, 1, 0).
    const auto object = [](float shift) {
        lwo::Object o;
        o.surfaces = {White()};
        lwo::Layer layer;
        layer.points = {{shift, shift, shift}, {3, 0, 0}, {0, 0, 3}};
        layer.polygons = {{{0, 1, 2}, 0}};
        lwo::VertexMap m{"WGHT", "M", 1, {}};
        m.values = {{0, lwo::kNone, {0.25f}}, {1, lwo::kNone, {0.5f}}, {1, 0, {0.75f}}};
        layer.maps = {m};
        o.layers.push_back(layer);
        return o;
    };
    PutObject("Models\\Mapped.lwo", object(0.0f));
    Mesh* mesh = Mesh_Load("Models\\Mapped", 0);
    ASSERT_NE(mesh, nullptr);
    const SkinBoneSegment bones[2] = {{{0, -1, -5}, {0, -1, 5}, "m"}, {{0, 1, -5}, {0, 1, 5}, "Missing"}};
    // Distances: vertex 0 (origin) 1 and 1; vertex 1 (3, 0, 0) sqrt 10 and
    // sqrt 10; vertex 2 (0, 0, 3) 1 and 1. r = (1 + sqrt 10) / 2, e = 1.
    const double r = (1.0 + std::sqrt(10.0)) / 2;
    const double falloff[3] = {r, r / std::sqrt(10.0), r};

    struct Case {
        const char* what;
        float shift; // of point 0 in the object file read for the maps
        double vertex0MapWeight;
    };
    for (const Case& c : {Case{"point matched exactly", 0.0f, 0.25}, Case{"1e-5 off on each axis", 1e-5f, 0.25},
                          Case{"2e-5 off: no point, map weight 1", 2e-5f, 1.0}}) {
        SCOPED_TRACE(c.what);
        PutObject("Models\\Mapped.lwo", object(c.shift));
        SkinWeights* w = NewRecord(2);
        ASSERT_EQ(SkinWeights_Compute(w, mesh, nullptr, bones, 2, 1.0f, "Models\\Mapped"), 1);
        // Per vertex: bone 0 (map) and bone 1 (weight map missing: 1).
        const double expected[3][2] = {{falloff[0] * c.vertex0MapWeight, falloff[0]},
                                       {falloff[1] * 0.75, falloff[1]}, // the polygon's own value wins
                                       {0.0, falloff[2]}};              // no value for point 2
        for (uint32_t v = 0; v < 3; ++v) {
            const SkinWeightEntry* e = w->entries + v * 2;
            const uint32_t big = expected[v][0] > expected[v][1] ? 0 : 1;
            if (expected[v][0] != expected[v][1]) { // ties come in either order
                EXPECT_EQ(e[0].boneId, big) << "vertex " << v << ": largest first";
                EXPECT_EQ(e[1].boneId, 1 - big) << "vertex " << v;
            }
            EXPECT_NEAR(e[0].weight, expected[v][big], 1e-5) << "vertex " << v;
            EXPECT_NEAR(e[1].weight, expected[v][1 - big], 1e-5) << "vertex " << v;
        }
    }
}

// A vertex on a bone's segment gets a large finite weight, and the skin
// binds it to that bone.
TEST_F(Skinned, AVertexOnABoneGetsAFiniteWeight)
{
    Mesh* mesh = LoadTriangle("On", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}});
    ASSERT_NE(mesh, nullptr);
    const SkinBoneSegment bones[2] = {{{0, 0, 0}, {0, 0, 1}, nullptr}, {{4, 4, 0}, {4, 4, 1}, nullptr}};
    SkinWeights* w = SkinWeights_New(2);
    mesh->perVertex = w;
    ASSERT_EQ(SkinWeights_Compute(w, mesh, nullptr, bones, 2, 18.0f, "Models\\On"), 1);
    for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t j = 0; j < 2; ++j) EXPECT_TRUE(std::isfinite(SkinWeights_GetWeight(w, v, j)));
    EXPECT_EQ(w->entries[0].boneId, 0u);
    for (uint32_t b = 0; b < 2; ++b) ASSERT_EQ(SkinWeights_SetBone(w, b, 0, nullptr, nullptr), 1);
    ASSERT_EQ(SkinWeights_BuildSkin(w, mesh), 1);
    const GpSkin* skin = GpSkinGeometryGetSkin(GpAtomicGetGeometry(mesh->model->atomic));
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->vertexBoneIndices[0] & 0xFF, 0u);
    EXPECT_NEAR(skin->vertexBoneWeights[0].w[0], 1.0f, 1e-6f);
}

// ---- The skin --------------------------------------------------------------------

// Five bones bound in the order 4, 3, 2, 1, 0 (slots 0..4): each vertex's
// first four entries are normalised to sum 1 and their slots packed a byte
// each, first in the lowest; the fifth is dropped. A vertex whose four
// weights are all 0 is bound wholly to its first entry's bone.
TEST_F(Skinned, TheSkinTakesFourNormalisedWeightsAndPacksTheirSlots)
{
    Mesh* mesh = LoadTriangle("Five", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ASSERT_NE(mesh, nullptr);
    SkinWeights* w = SkinWeights_New(5);
    mesh->perVertex = w;
    ASSERT_EQ(SkinWeights_Create(w, mesh), 1);
    ASSERT_EQ(w->vertexCount, 3u);
    const float given[3][5] = {{4, 3, 2, 1, 9}, {0.5f, 0.25f, 0.25f, 0, 0}, {0, 0, 0, 0, 7}};
    for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t j = 0; j < 5; ++j) SkinWeights_SetWeight(w, v, j, given[v][j]);
    for (uint32_t b : {4u, 3u, 2u, 1u, 0u}) ASSERT_EQ(SkinWeights_SetBone(w, b, 0, nullptr, nullptr), 1);
    EXPECT_EQ(w->entries[0].slot, 4u) << "bone 0 took the last slot";
    EXPECT_EQ(w->entries[4].slot, 0u) << "bone 4 the first";
    ASSERT_EQ(SkinWeights_BuildSkin(w, mesh), 1);
    const GpSkin* skin = GpSkinGeometryGetSkin(GpAtomicGetGeometry(mesh->model->atomic));
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->numBones, 5u);
    // Bones 0..3 are slots 4..1: packed 4 | 3 << 8 | 2 << 16 | 1 << 24.
    const uint32_t packed = 4u | 3u << 8 | 2u << 16 | 1u << 24;
    const float expected[3][4] = {{0.4f, 0.3f, 0.2f, 0.1f}, {0.5f, 0.25f, 0.25f, 0}, {1, 0, 0, 0}};
    for (uint32_t v = 0; v < 3; ++v) {
        EXPECT_EQ(skin->vertexBoneIndices[v], packed) << "vertex " << v;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(skin->vertexBoneWeights[v].w[k], expected[v][k], 1e-6f) << "vertex " << v << " weight " << k;
    }
}

// ---- The cache file ------------------------------------------------------------------

TEST_F(Skinned, TheCacheFileHoldsTheEntriesByteForByteAndReadsBack)
{
    // Three vertices of two entries each, written through the record.
    SkinWeights* w = NewRecord(2);
    Mesh* mesh = LoadTriangle("Cached", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(SkinWeights_Create(w, mesh), 1);
    const float values[3][2] = {{0.75f, 0.25f}, {1.5f, 2.5f}, {0, 1}};
    for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t j = 0; j < 2; ++j) SkinWeights_SetWeight(w, v, j, values[v][j]);
    ASSERT_EQ(SkinWeights_SetBone(w, 1, 0, nullptr, nullptr), 1); // bone 1 in slot 0
    ASSERT_EQ(SkinWeights_SetBone(w, 0, 0, nullptr, nullptr), 1); // bone 0 in slot 1
    ASSERT_EQ(SkinWeights_Write(w, "Models\\Cached"), 1);

    std::vector<uint8_t> expected;
    const auto put = [&expected](uint32_t v) {
        for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(v >> (8 * i)));
    };
    put(3);
    put(2);
    for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t j = 0; j < 2; ++j) {
            put(j == 0 ? 1 : 0);
            put(Float32(values[v][j]));
            put(j);
        }
    const fs::path file = BwlFile("Models\\Cached");
    EXPECT_EQ(ReadAll(file), expected);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp")) << "the temporary file was renamed";

    SkinWeights* back = NewRecord(2);
    ASSERT_EQ(SkinWeights_Read(back, "models\\cached"), 1) << "names are found in any case";
    ASSERT_EQ(back->vertexCount, 3u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(back->entries[i].slot, w->entries[i].slot);
        EXPECT_EQ(back->entries[i].weight, w->entries[i].weight);
        EXPECT_EQ(back->entries[i].boneId, w->entries[i].boneId);
    }
    EXPECT_EQ(SkinWeights_Read(NewRecord(2), "Models\\Nothing"), 0) << "no file";
}

// Damaged files are refused and leave the record as it was.
TEST_F(Skinned, DamagedCacheFilesAreRefused)
{
    std::vector<uint8_t> good;
    const auto put = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    put(good, 2);
    put(good, 2);
    for (uint32_t i = 0; i < 4; ++i) {
        put(good, i % 2);
        put(good, Float32(0.5f));
        put(good, i % 2);
    }
    const auto with = [&good](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t recordVertices; // 0: the record knows no count
        bool accepted;
    };
    std::vector<uint8_t> cut = good, longer = good;
    cut.pop_back();
    longer.push_back(0);
    const Case cases[] = {
        {"sound", good, 0, true},
        {"sound, of the record's vertex count", good, 2, true},
        {"another vertex count than the record's", good, 3, false},
        {"cut by a byte", cut, 0, false},
        {"a byte too many", longer, 0, false},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), 0, false},
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 5), 0, false},
        {"empty", {}, 0, false},
        {"three bones a vertex", with(4, 3), 0, false},
        {"a billion vertices", with(0, 0x40000000u), 0, false},
        {"a slot beyond the bones", with(8, 2), 0, false},
        {"a bone id beyond the bones", with(16, 7), 0, false},
        {"a negative weight", with(12, Float32(-0.5f)), 0, false},
        {"a weight that is not a number", with(12, 0x7FC00000u), 0, false},
        {"an infinite weight", with(12, 0x7F800000u), 0, false},
    };
    const fs::path file = BwlFile("Models\\Damaged");
    fs::create_directories(file.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        }
        SkinWeights* w = NewRecord(2);
        w->vertexCount = c.recordVertices;
        ASSERT_EQ(SkinWeights_Read(w, "Models\\Damaged"), c.accepted ? 1 : 0);
        if (c.accepted) {
            ASSERT_EQ(w->vertexCount, 2u);
            EXPECT_EQ(w->entries[3].boneId, 1u);
            EXPECT_EQ(w->entries[3].weight, 0.5f);
        } else {
            EXPECT_EQ(w->entries, nullptr) << "nothing taken";
            EXPECT_EQ(w->vertexCount, c.recordVertices);
        }
    }
}

} // namespace
