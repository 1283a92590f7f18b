// Models end to end on the software device: LightWave objects written by the
// project's LWO writer are loaded, converted, drawn through engine frames and
// read back as pixels; the second load comes from the model cache (with the
// object gone) and matches the first; blended models are drawn farthest
// first; instances outlive either holder; name flags, conversion flags, the
// 16-bit vertex limit, the cache files and their rebuild.
#include "engine/graphics/mesh.h"

#include "engine/core/app.h"
#include "engine/core/cache.h"
#include "engine/core/camera.h"
#include "engine/core/config.h"
#include "engine/core/engine.h"
#include "engine/core/win.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lwo.h"
#include "render/toolkit/gt2d.h"
#include "render/world/atomic.h"
#include "render/world/geometry.h"
#include "render/world/world.h"
#include "tests/engine/graphics/model_fixture.h"
#include "tests/render/d3d8/camera_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using namespace modeltest;

lwo::Surface MakeSurface(const std::string& name, lwo::Vec3 colour, uint32_t clip = 0, const std::string& uv = "")
{
    lwo::Surface s;
    s.name = name;
    s.colour = colour;
    if (clip != 0) {
        lwo::TextureBlock block;
        block.clip = clip;
        block.uvMap = uv;
        s.blocks.push_back(block);
    }
    return s;
}

// ---- The showcase object ---------------------------------------------------------

constexpr Rgb kRed = {220, 30, 30}, kGreen = {30, 200, 60}, kBlue = {0, 0, 255};
constexpr Rgb kFrames[3] = {{250, 250, 0}, {0, 250, 250}, {250, 0, 250}};

// Layer 0: two triangles of surface "Paint" (x -3..-1, y -1..1) textured
// with "paint.bmp" (left column red, right column green) through UV map
// "UV": every point has u 0.25 (the red texel's centre), but the second
// triangle's corners are given u 0.75 (green) by per-polygon values.
// Layer 1, every index written in four bytes: a quad of the untextured blue
// surface "Plain" (x 1..3, y -1..1) and a quad of surface "Anim" (x -0.5..0.5,
// y -0.5..0.5) textured by the three-frame sequence anim01..03.bmp.
lwo::Object Showcase()
{
    lwo::Object o;
    o.clips.push_back({"paint.bmp", "", "", 0, 0, 0});
    lwo::Clip sequence;
    sequence.prefix = "anim";
    sequence.suffix = ".bmp";
    sequence.digits = 2;
    sequence.first = 1;
    sequence.last = 3;
    o.clips.push_back(sequence);
    o.surfaces = {MakeSurface("Paint", {1, 1, 1}, 1, "UV"), MakeSurface("Plain", {0, 0, 1}),
                  MakeSurface("Anim", {1, 1, 1}, 2)};

    lwo::Layer first;
    first.number = 0;
    first.points = {{-3, -1, 5}, {-1, -1, 5}, {-1, 1, 5}, {-3, 1, 5}};
    first.polygons = {{{0, 3, 2}, 0}, {{0, 2, 1}, 0}};
    lwo::VertexMap uv{"TXUV", "UV", 2, {}};
    for (uint32_t p = 0; p < 4; ++p) uv.values.push_back({p, lwo::kNone, {0.25f, 0.5f}});
    for (uint32_t p : {0u, 2u, 1u}) uv.values.push_back({p, 1, {0.75f, 0.5f}});
    first.maps.push_back(uv);
    o.layers.push_back(first);

    lwo::Layer second;
    second.number = 1;
    second.wideIndices = true;
    AddQuad(second, 1, -1, 3, 1, 5, 1);
    AddQuad(second, -0.5f, -0.5f, 0.5f, 0.5f, 5, 2);
    o.layers.push_back(second);
    return o;
}

void PutShowcaseImages(Models& t)
{
    t.PutBmp("Models\\paint.bmp", Bmp(2, 2, [](int x, int) { return x == 0 ? kRed : kGreen; }));
    for (int f = 0; f < 3; ++f) t.PutBmp("Models\\anim0" + std::to_string(f + 1) + ".bmp", SolidBmp(kFrames[f]));
}

// Everything of a model's geometry the draw depends on.
struct GeometryImage {
    int32_t vertices = 0, triangles = 0;
    uint32_t flags = 0;
    std::vector<float> numbers;
    std::vector<uint32_t> words;
    std::vector<std::string> texts;

    bool operator==(const GeometryImage&) const = default;
};

GeometryImage ImageOf(const Mesh* mesh)
{
    GeometryImage image;
    const GpGeometry* g = mesh->model->atomic->geometry;
    image.vertices = g->numVertices;
    image.triangles = g->numTriangles;
    image.flags = g->flags & 0xFF;
    for (int32_t v = 0; v < g->numVertices; ++v) {
        const GrV3d& p = g->morphTarget[0].verts[v];
        image.numbers.insert(image.numbers.end(), {p.x, p.y, p.z});
        if (g->texCoords[0]) image.numbers.insert(image.numbers.end(), {g->texCoords[0][v].u, g->texCoords[0][v].v});
        if (g->preLitLum) {
            const GrRGBA& c = g->preLitLum[v];
            image.words.push_back(uint32_t(c.red) << 24 | uint32_t(c.green) << 16 | uint32_t(c.blue) << 8 | c.alpha);
        }
    }
    for (int32_t t = 0; t < g->numTriangles; ++t) {
        const GpTriangle& tri = g->triangles[t];
        image.words.insert(image.words.end(), {tri.vertIndex[0], tri.vertIndex[1], tri.vertIndex[2], tri.matIndex});
    }
    for (int32_t m = 0; m < g->matList.numMaterials; ++m) {
        const GpMaterial* mat = g->matList.materials[m];
        image.words.push_back(uint32_t(mat->color.red) << 24 | uint32_t(mat->color.green) << 16 |
                              uint32_t(mat->color.blue) << 8 | mat->color.alpha);
        image.texts.push_back(mat->texture ? mat->texture->name : "");
        const char* text = Mesh_GetMaterialString(mat);
        image.texts.push_back(text ? text : "");
    }
    return image;
}

// The texture sequence timing: "TIME" 1 second a frame, index list 2, 0 (at
// the test's clock, time 0, the first step shows the third frame).
void PutSequenceTiming()
{
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("models\\anim01.sqt", "SQT\n    TIME = 1.0\n    IndexList = 2,0\n", "Data", &error))
        << error;
}

void ExpectShowcase(const std::vector<uint32_t>& frame, const std::string& what)
{
    // Upper-left triangle of layer 0: per-point u 0.25, red. Lower-right
    // triangle: its own corners' u 0.75, green.
    Models::ExpectPixel(frame, ScreenX(-2.6f), ScreenY(0.6f), kRed, what + ": per-point UV");
    Models::ExpectPixel(frame, ScreenX(-1.4f), ScreenY(-0.6f), kGreen, what + ": per-polygon UV");
    // Both fan triangles of the four-cornered quad of layer 1.
    Models::ExpectPixel(frame, ScreenX(1.3f), ScreenY(0.7f), kBlue, what + ": fan triangle 1");
    Models::ExpectPixel(frame, ScreenX(2.7f), ScreenY(-0.7f), kBlue, what + ": fan triangle 2");
    Models::ExpectPixel(frame, ScreenX(0), ScreenY(0), kFrames[2], what + ": sequence step 0 shows frame 2");
    Models::ExpectPixel(frame, ScreenX(0), ScreenY(1.8f), {0, 0, 0}, what + ": background");
}

TEST_F(Models, ObjectConvertsDrawsAndLoadsAgainFromTheCacheWithoutIt)
{
    PutObject("Models\\Showcase.lwo", Showcase());
    PutShowcaseImages(*this);
    PutSequenceTiming();

    Mesh* mesh = Mesh_Load("Models\\Showcase.lwo", 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->state & kMeshStateFromCache);
    // 2 triangles + 2 + 2 (the quads as fans) = 6 triangles, 18 vertices.
    EXPECT_EQ(mesh->model->atomic->geometry->numTriangles, 6);
    EXPECT_EQ(mesh->model->atomic->geometry->numVertices, 18);
    const GeometryImage converted = ImageOf(mesh);
    Frame* holder = Place(mesh);
    const std::vector<uint32_t> first = DrawScene();
    ExpectShowcase(first, "converted");
    Frame_SetObject(holder, nullptr);
    Mesh_Destroy(&mesh);
    EXPECT_EQ(mesh, nullptr);

    // The cache holds the model: the object and its images may go.
    for (const char* gone : {"Models/Showcase.lwo", "Models/paint.bmp", "Models/anim01.bmp", "Models/anim02.bmp",
                             "Models/anim03.bmp"})
        fs::remove(scratch_.Root() / "Data" / gone);
    mesh = Mesh_Load("Models\\Showcase", 0);
    ASSERT_NE(mesh, nullptr) << "the second load reads the cache";
    EXPECT_TRUE(mesh->state & kMeshStateFromCache);
    EXPECT_EQ(ImageOf(mesh), converted) << "the cached model is the converted one";
    Frame_SetObject(holder, mesh);
    const std::vector<uint32_t> second = DrawScene();
    ExpectShowcase(second, "cached");
    Frame_SetObject(holder, nullptr);
    Mesh_Destroy(&mesh);
}

// ---- Blending and the sorted list ------------------------------------------------

// Two alpha-blended models without z writes ("&TR_"), a near red quad at
// depth 5 in front of a far blue one at depth 10 covering the same pixels.
// Drawn farthest first, blue lands on black and red over it: with alpha 254
// blue becomes 254 x 254/255 = 253 after red's 1/255 share, so the pixel is
// (254, 0, 1). Near first would leave blue on top. The far quad is four
// times the near one's size at twice its depth, so it shows around it.
TEST_F(Models, BlendedModelsGoThroughTheSortedListFarthestFirst)
{
    const auto quad = [](lwo::Vec3 colour, float half, float z) {
        lwo::Object o;
        o.surfaces = {MakeSurface("S", colour)};
        lwo::Layer layer;
        AddQuad(layer, -half, -half, half, half, z, 0);
        o.layers.push_back(layer);
        return o;
    };
    PutObject("Models\\&TR_near.lwo", quad({1, 0, 0}, 0.5f, 0));
    PutObject("Models\\&TR_far.lwo", quad({0, 0, 1}, 2.0f, 0));
    Mesh* near = Mesh_Load("Models\\&TR_near", 0);
    Mesh* far = Mesh_Load("Models\\&TR_far", 0);
    ASSERT_NE(near, nullptr);
    ASSERT_NE(far, nullptr);
    for (Mesh* m : {near, far}) {
        EXPECT_EQ(m->renderFlags & (kMeshAlphaBlended | kMeshNoZWrite), kMeshAlphaBlended | kMeshNoZWrite);
        EXPECT_TRUE(m->state & kMeshStateBlended);
    }
    Place(near, 0, 0, 5);
    Place(far, 0, 0, 10);

    // The walk queues both and draws neither.
    Camera_BeginUpdate(sub_->camera);
    Mesh_BeginRender();
    Frame_Render(sub_, eye_, scene_);
    EXPECT_EQ(Mesh_GetSortedCount(), 2u);
    Mesh_BeginRender();
    Camera_EndUpdate(sub_->camera);

    const std::vector<uint32_t> frame = DrawScene();
    ExpectPixel(frame, 320, 240, {254, 0, 1}, "red over blue");
    ExpectPixel(frame, 320 + 70, 240, {0, 0, 254}, "blue alone");
    Mesh_Destroy(&near);
    Mesh_Destroy(&far);
}

// ---- Instances ---------------------------------------------------------------------

struct InstanceCase {
    const char* name;
    bool destroyLoadedFirst;
};

TEST_F(Models, InstancesOutliveEitherHolder)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("S", {0, 1, 0})};
    lwo::Layer layer;
    AddQuad(layer, -1, -1, 1, 1, 5, 0);
    o.layers.push_back(layer);
    PutObject("Models\\Box.lwo", o);

    for (const InstanceCase& c : {InstanceCase{"loaded mesh destroyed first", true},
                                  InstanceCase{"instance destroyed first", false}}) {
        SCOPED_TRACE(c.name);
        Mesh* loaded = Mesh_Load("Models\\Box", 0);
        Mesh* instance = Mesh_Load("models\\box.LWO", 0);
        ASSERT_NE(loaded, nullptr);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->source, loaded) << "the second load is an instance of the first";
        EXPECT_EQ(instance->model, loaded->model);
        EXPECT_EQ(loaded->model->refCount, 2u);

        Mesh* survivor = c.destroyLoadedFirst ? instance : loaded;
        Mesh_Destroy(c.destroyLoadedFirst ? &loaded : &instance);
        EXPECT_EQ(survivor->source, nullptr) << "the survivor holds the model";
        EXPECT_EQ(survivor->model->refCount, 1u);
        Frame* f = Place(survivor);
        ExpectPixel(DrawScene(), 320, 240, {0, 255, 0}, "the survivor draws");

        // The name still finds the model through the survivor.
        Mesh* again = Mesh_Load("Models\\Box", 0);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->model, survivor->model);
        EXPECT_EQ(again->source, survivor);
        Mesh_Destroy(&again);
        Frame_SetObject(f, nullptr);
        Mesh_Destroy(&survivor);
        // All gone: the next load converts afresh into a new model.
        Mesh* fresh = Mesh_Load("Models\\Box", 0);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->source, nullptr);
        EXPECT_EQ(fresh->model->refCount, 1u);
        Mesh_Destroy(&fresh);
    }
}

// ---- Name flags ---------------------------------------------------------------------

struct NameCase {
    const char* name;
    uint32_t renderFlags;
    bool blended;
};

TEST_F(Models, NameLettersPrefixesAndInfixesSetRenderFlags)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("S", {1, 1, 1})};
    lwo::Layer layer;
    AddQuad(layer, -1, -1, 1, 1, 5, 0);
    o.layers.push_back(layer);
    const NameCase cases[] = {
        {"Plain", 0, false},
        {"&CY_sign", kMeshBillboard | kMeshBillboardUpright, false},
        {"&Y_sign", 0, false},
        {"&TR_glass", kMeshAlphaBlended | kMeshNoZWrite, true},
        {"&AST_fire", kMeshAdditive, true},          // A wins over S and T
        {"&ST_smoke", kMeshSubtractive, true},
        {"&WM_x", kMeshNoZTest | kMeshMipmapped | kMeshAnisotropic, false},
        {"&F_x", kMeshAnisotropic, false},
        {"a_glow", kMeshAdditive, true},             // prefixes in any case
        {"S_shade", kMeshSubtractive, true},
        {"t_leaf", kMeshAlphaBlended, true},
        {"wall_zt_zw", kMeshNoZTest | kMeshNoZWrite, false},
        {"Ta_x", 0, false},                           // no '_' after the letter
    };
    for (const NameCase& c : cases) {
        const std::string model = std::string("Models\\") + c.name;
        PutObject(model + ".lwo", o);
        Mesh* mesh = Mesh_Load(model.c_str(), kMeshLoadNoShare);
        ASSERT_NE(mesh, nullptr) << c.name;
        EXPECT_EQ(mesh->renderFlags, c.renderFlags) << c.name;
        EXPECT_EQ((mesh->state & kMeshStateBlended) != 0, c.blended) << c.name;
        const uint8_t alpha = mesh->model->atomic->geometry->matList.materials[0]->color.alpha;
        EXPECT_EQ(alpha, c.blended ? 254 : 255) << c.name << ": blended models stay below opaque";
        Mesh_Destroy(&mesh);
    }
}

// An upright billboard turns its frame to face the camera about the world
// up axis: its at axis becomes the opposite of the camera's, so a quad built
// facing its own +z faces the camera however its frame was turned before.
TEST_F(Models, UprightBillboardFacesTheCamera)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("S", {1, 1, 1})};
    lwo::Layer layer;
    AddQuad(layer, -1, -1, 1, 1, 0, 0);
    std::swap(layer.polygons[0].corners[1], layer.polygons[0].corners[3]); // turned to face +z
    o.layers.push_back(layer);
    PutObject("Models\\&CY_sign.lwo", o);
    Mesh* mesh = Mesh_Load("Models\\&CY_sign", 0);
    ASSERT_NE(mesh, nullptr);
    Frame* f = Place(mesh, 0, 0, 5);
    const GrV3d away = {1, 0, 0}, tilted = {0.3f, 1, 0};
    Frame_SetOrientation(f, &away, &tilted);
    ExpectPixel(DrawScene(), 320, 240, {255, 255, 255}, "the billboard faces the camera");
    GrV3d at, up;
    Frame_GetWorldAxes(f, &at, &up);
    EXPECT_NEAR(at.x, 0, 1e-5f);
    EXPECT_NEAR(at.z, -1, 1e-5f);
    EXPECT_NEAR(up.y, 1, 1e-5f) << "upright";
    Mesh_Destroy(&mesh);
}

// ---- Conversion ----------------------------------------------------------------------

struct LightingCase {
    const char* name;
    float luminosity;
    uint32_t loadFlags;
    uint32_t geometryFlags;
    GrRGBA prelit;
};

TEST_F(Models, LightingFlagsFollowTheLoadFlagAndLuminosity)
{
    constexpr uint32_t kUnlit = gpGEOMETRYTEXTURED | gpGEOMETRYPRELIT | gpGEOMETRYMODULATEMATERIALCOLOR;
    const LightingCase cases[] = {
        {"unlit load", 0.0f, 0, kUnlit, {255, 255, 255, 255}},
        {"lit load, fully luminous surface", 1.0f, kMeshLoadOwnLight, kUnlit, {255, 255, 255, 255}},
        {"lit load", 0.0f, kMeshLoadOwnLight, kUnlit | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT, {0, 0, 0, 255}},
    };
    int n = 0;
    for (const LightingCase& c : cases) {
        lwo::Object o;
        o.surfaces = {MakeSurface("S", {1, 1, 1})};
        o.surfaces[0].luminosity = c.luminosity;
        lwo::Layer layer;
        AddQuad(layer, -1, -1, 1, 1, 5, 0);
        o.layers.push_back(layer);
        const std::string model = "Models\\Lit" + std::to_string(n++);
        PutObject(model + ".lwo", o);
        Mesh* mesh = Mesh_Load(model.c_str(), c.loadFlags);
        ASSERT_NE(mesh, nullptr) << c.name;
        const GpGeometry* g = mesh->model->atomic->geometry;
        EXPECT_EQ(g->flags & 0xFC, c.geometryFlags) << c.name;
        EXPECT_EQ(g->morphTarget[0].normals != nullptr, (c.geometryFlags & gpGEOMETRYNORMALS) != 0) << c.name;
        const GrRGBA got = g->preLitLum[0];
        EXPECT_EQ(uint32_t(got.red) << 24 | uint32_t(got.green) << 16 | uint32_t(got.blue) << 8 | got.alpha,
                  uint32_t(c.prelit.red) << 24 | uint32_t(c.prelit.green) << 16 | uint32_t(c.prelit.blue) << 8 |
                      c.prelit.alpha)
            << c.name;
        EXPECT_EQ((mesh->state & kMeshStateOwnLightFrame) != 0, c.loadFlags == kMeshLoadOwnLight) << c.name;
        Mesh_Destroy(&mesh);
    }
}

// Three vertices a triangle and 16-bit indices: 21845 triangles (65535
// vertices) convert, 21846 are refused and nothing is cached.
TEST_F(Models, GeometryBeyondSixteenBitIndicesIsRefused)
{
    for (const uint32_t triangles : {21845u, 21846u}) {
        lwo::Object o;
        o.surfaces = {MakeSurface("S", {1, 1, 1})};
        lwo::Layer layer;
        for (uint32_t t = 0; t < triangles; ++t) {
            const auto first = uint32_t(layer.points.size());
            const float x = float(t % 200), y = float(t / 200);
            layer.points.push_back({x, y, 5});
            layer.points.push_back({x, y + 1, 5});
            layer.points.push_back({x + 1, y, 5});
            layer.polygons.push_back({{first, first + 1, first + 2}, 0});
        }
        o.layers.push_back(layer);
        const std::string model = "Models\\Big" + std::to_string(triangles);
        PutObject(model + ".lwo", o);
        Mesh* mesh = Mesh_Load(model.c_str(), 0);
        if (triangles * 3 <= 65535) {
            ASSERT_NE(mesh, nullptr) << triangles;
            EXPECT_EQ(mesh->model->atomic->geometry->numVertices, 65535);
        } else {
            EXPECT_EQ(mesh, nullptr) << triangles;
            EXPECT_FALSE(fs::exists(scratch_.Root() / CacheFile(model, "dff"))) << "nothing cached";
        }
        Mesh_Destroy(&mesh);
    }
}

// ---- Cache files --------------------------------------------------------------------

// Of three surfaces only the second has a description string (a texture
// sequence): only its material file "M01" is written, holding the string and
// a line feed; no temporary file is left behind.
TEST_F(Models, OnlyMaterialsWithStringsGetCacheFiles)
{
    lwo::Object o;
    lwo::Clip sequence;
    sequence.prefix = "f";
    sequence.suffix = ".bmp";
    sequence.digits = 1;
    sequence.first = 0;
    sequence.last = 1;
    o.clips = {sequence};
    o.surfaces = {MakeSurface("A", {1, 0, 0}), MakeSurface("B", {1, 1, 1}, 1), MakeSurface("C", {0, 0, 1})};
    lwo::Layer layer;
    for (uint32_t s = 0; s < 3; ++s) AddQuad(layer, float(s), 0, float(s) + 1, 1, 5, s);
    o.layers.push_back(layer);
    PutObject("Models\\Three.lwo", o);
    PutBmp("Models\\f0.bmp", SolidBmp({1, 2, 3}));
    PutBmp("Models\\f1.bmp", SolidBmp({4, 5, 6}));

    Mesh* mesh = Mesh_Load("Models\\Three", 0);
    ASSERT_NE(mesh, nullptr);
    const GpMaterialList& list = mesh->model->atomic->geometry->matList;
    ASSERT_EQ(list.numMaterials, 3);
    ASSERT_NE(Mesh_GetMaterialString(list.materials[1]), nullptr);
    const std::string text = Mesh_GetMaterialString(list.materials[1]);
    EXPECT_EQ(text.rfind("SEQ:", 0), 0u) << text;
    ASSERT_EQ(mesh->model->sequenceCount, 1u);
    EXPECT_EQ(mesh->model->sequences[0].frameCount, 2u);
    EXPECT_EQ(mesh->model->sequences[0].indexCount, 2u) << "no timing file: every frame in order";
    EXPECT_FLOAT_EQ(mesh->model->sequences[0].frameTime, 0.08f);

    EXPECT_FALSE(fs::exists(scratch_.Root() / CacheFile("Models\\Three", "M00")));
    EXPECT_FALSE(fs::exists(scratch_.Root() / CacheFile("Models\\Three", "M02")));
    const std::vector<uint8_t> bytes = datatest::ReadBytes(scratch_.Root() / CacheFile("Models\\Three", "M01"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text + "\n");
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.Root() / "Data" / "[Cache]"))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    Mesh_Destroy(&mesh);
}

// A cache stream that is cut short or older than its object is not used:
// the object is converted again and the stream written anew.
TEST_F(Models, StaleOrDamagedCacheIsRebuilt)
{
    const auto box = [](float half) {
        lwo::Object o;
        o.surfaces = {MakeSurface("S", {1, 1, 1})};
        lwo::Layer layer;
        AddQuad(layer, -half, -half, half, half, 5, 0);
        o.layers.push_back(layer);
        return o;
    };
    const fs::path object = DataPath("Models\\Crate.lwo");
    const fs::path stream = scratch_.Root() / CacheFile("Models\\Crate", "dff");
    PutObject("Models\\Crate.lwo", box(1));
    Mesh* mesh = Mesh_Load("Models\\Crate", 0);
    ASSERT_NE(mesh, nullptr);
    Mesh_Destroy(&mesh);
    const std::vector<uint8_t> written = datatest::ReadBytes(stream);
    ASSERT_GT(written.size(), 16u);

    // Cut short: unreadable, so converted and written whole again.
    datatest::WriteBytes(stream, std::vector<uint8_t>(written.begin(), written.begin() + long(written.size() / 2)));
    mesh = Mesh_Load("Models\\Crate", 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->state & kMeshStateFromCache);
    Mesh_Destroy(&mesh);
    EXPECT_EQ(datatest::ReadBytes(stream), written);

    // A newer object replaces the cached model.
    PutObject("Models\\Crate.lwo", box(2));
    fs::last_write_time(stream, fs::last_write_time(object) - std::chrono::seconds(10));
    mesh = Mesh_Load("Models\\Crate", 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->state & kMeshStateFromCache);
    EXPECT_FLOAT_EQ(mesh->model->atomic->geometry->morphTarget[0].verts[0].x, -2.0f);
    Mesh_Destroy(&mesh);
    mesh = Mesh_Load("Models\\Crate", 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->state & kMeshStateFromCache) << "the rebuilt stream is newer than the object";
    EXPECT_FLOAT_EQ(mesh->model->atomic->geometry->morphTarget[0].verts[0].x, -2.0f);
    Mesh_Destroy(&mesh);
}

TEST_F(Models, MissingModelGivesNullAndLeavesTheReaderAlone)
{
    const GrTextureCallBackRead before = GrTextureGetReadCallBack();
    EXPECT_EQ(Mesh_Load("Models\\Nothing", 0), nullptr);
    EXPECT_EQ(GrTextureGetReadCallBack(), before);
}

} // namespace
