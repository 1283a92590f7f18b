// Models end to end on the software device: LightWave objects written by the
// project's LWO writer are loaded, converted, drawn through engine frames and
// read back as pixels; the second load comes from the model cache (with the
// object gone) and matches the first; blended models are drawn farthest
// first; models instanced ahead draw without making device data; instances
// outlive either holder; name flags, conversion flags, the
// 16-bit vertex limit, the cache files and their rebuild; environment maps
// drawn over the base texture, line tests against models, liquid models
// following their liquid, the engine lights chosen for a lit model, and a
// sky dome scaled out by its root frame, fogged by the camera's own fog.
#include "engine/graphics/mesh.h"

#include "engine/shell/app.h"
#include "engine/core/cache.h"
#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/shell/engine.h"
#include "engine/shell/win.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/light.h"
#include "engine/graphics/liquid.h"
#include "engine/graphics/lwo.h"
#include "engine/graphics/sprite.h"
#include "engine/physics/vhraycastvehicle.h"
#include "render/core/chunk.h"
#include "render/plugin/anisot.h"
#include "render/plugin/collision.h"
#include "render/plugin/matfx.h"
#include "render/toolkit/gt2d.h"
#include "render/world/atomic.h"
#include "render/world/d3d8light.h"
#include "render/world/d3d8pipe.h"
#include "render/world/geometry.h"
#include "render/world/world.h"
#include "tests/engine/graphics/model_fixture.h"
#include "tests/render/d3d8/camera_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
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
    for (const char* gone :
         {"Models/Showcase.lwo", "Models/paint.bmp", "Models/anim01.bmp", "Models/anim02.bmp", "Models/anim03.bmp"})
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

// A green quad drawn frame after frame while its frame's opacity changes:
// each draw shows the opacity of that frame over the black background,
// whatever the draws before it showed. The driver folds the material's
// colour into the prelit colours when it first instances the geometry, so
// a draw that kept the first alpha would show the first case's sign never
// hardly appearing and the others stuck at their first opacity.
struct OpacityCase {
    const char* name;
    std::vector<float> opacities; // one draw each, in order
};

TEST_F(Models, EachDrawShowsItsFramesOpacity)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("S", {0, 1, 0})};
    lwo::Layer layer;
    AddQuad(layer, -1, -1, 1, 1, 0, 0);
    o.layers.push_back(layer);
    PutObject("Models\\Fade.lwo", o);

    const OpacityCase cases[] = {
        {"wholly dissolved, fading in, whole", {0.0f, 0.05f, 1.0f}},
        {"first drawn half, then whole", {0.5f, 1.0f}},
        {"first drawn whole, then half", {1.0f, 0.5f}},
        {"half, gone, a quarter, whole again", {0.5f, 0.0f, 0.25f, 1.0f}},
    };
    for (const OpacityCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh* mesh = Mesh_Load("Models\\Fade", 0);
        ASSERT_NE(mesh, nullptr);
        Frame* f = Place(mesh, 0, 0, 5);
        bool blended = false;
        for (size_t i = 0; i < c.opacities.size(); ++i) {
            const float opacity = c.opacities[i];
            Frame_SetOpacity(f, opacity);
            blended = blended || opacity < 1.0f;
            // A mesh once blended stays in the sorted list, its alpha at
            // most 254.
            const int alpha = std::min(int(opacity * 255.0f), blended ? 254 : 255);
            ExpectPixel(DrawScene(), 320, 240, {0, alpha, 0}, "draw " + std::to_string(i + 1));
        }
        Frame_SetObject(f, nullptr);
        Frame_Destroy(&f);
        Mesh_Destroy(&mesh);
    }
}

// ---- Instancing ahead --------------------------------------------------------------

// Models instanced ahead of their first draw (as a level's loading ends)
// draw it without making device data: the instance data and its buffers
// stay the ones made ahead (the first draw's opacity folded into prelit
// colours would otherwise fill them again, and take back the merge of a
// converted model's copies of a vertex with new buffers), and the picture
// is the one of the same object loaded apart and drawn without.
TEST_F(Models, ModelsInstancedAheadDrawWithoutMakingDeviceData)
{
    const struct {
        const char* name;
        lwo::Vec3 colour;
        Rgb want;
    } kCases[] = {
        {"Models\\Ahead", {0, 1, 0}, {0, 255, 0}},
        {"Models\\&TR_ahead", {1, 0, 0}, {254, 0, 0}},
    };
    struct Buffers {
        GrResEntry* entry;
        // Each record's index buffer, vertex buffer (a range of a shared
        // one: its first vertex and count too) and its merge's table.
        std::vector<const void*> buffers;
        std::vector<uint32_t> ranges;
        bool operator==(const Buffers&) const = default;
    };
    auto buffersOf = [](const Mesh* mesh) {
        GrResEntry* entry = mesh->model->atomic->geometry->repEntry;
        Buffers b{entry, {}, {}};
        if (entry) {
            GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(entry);
            for (uint32_t m = 0; m < header->numMeshes; ++m) {
                const GrD3D8InstanceData& r = GrD3D8InstanceDataRecords(header)[m];
                b.buffers.insert(b.buffers.end(), {r.indexBuffer, r.vertexBuffer, r.split});
                b.ranges.insert(b.ranges.end(), {r.baseIndex, r.numVertices});
            }
        }
        return b;
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        lwo::Object o;
        o.surfaces = {MakeSurface("S", c.colour)};
        lwo::Layer layer;
        AddQuad(layer, -1, -1, 1, 1, 0, 0);
        o.layers.push_back(layer);
        PutObject(std::string(c.name) + ".lwo", o);
        Mesh* ahead = Mesh_Load(c.name, 0);
        ASSERT_NE(ahead, nullptr);
        Frame* f = Place(ahead, 0, 0, 5);
        ASSERT_EQ(ahead->model->atomic->geometry->repEntry, nullptr) << "not drawn yet";
        Mesh_InstanceAhead();
        const Buffers made = buffersOf(ahead);
        ASSERT_NE(made.entry, nullptr) << "instanced ahead";

        const std::vector<uint32_t> got = DrawScene();
        EXPECT_TRUE(buffersOf(ahead) == made) << "the first draw keeps what was made ahead";
        ExpectPixel(got, 320, 240, c.want, "instanced ahead");
        Frame_SetObject(f, nullptr);

        Mesh* apart = Mesh_Load(c.name, kMeshLoadNoShare);
        ASSERT_NE(apart, nullptr);
        Frame_SetObject(f, apart);
        const std::vector<uint32_t> want = DrawScene();
        EXPECT_NE(apart->model->atomic->geometry->repEntry, nullptr);
        EXPECT_TRUE(got == want) << "the picture of the model instanced by its first draw";
        Frame_SetObject(f, nullptr);
        Frame_Destroy(&f);
        Mesh_Destroy(&apart);
        Mesh_Destroy(&ahead);
    }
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

    for (const InstanceCase& c :
         {InstanceCase{"loaded mesh destroyed first", true}, InstanceCase{"instance destroyed first", false}}) {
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
        {"&AST_fire", kMeshAdditive, true}, // A wins over S and T
        {"&ST_smoke", kMeshSubtractive, true},
        {"&WM_x", kMeshNoZTest | kMeshMipmapped | kMeshAnisotropic, false},
        {"&F_x", kMeshAnisotropic, false},
        {"a_glow", kMeshAdditive, true}, // prefixes in any case
        {"S_shade", kMeshSubtractive, true},
        {"t_leaf", kMeshAlphaBlended, true},
        {"wall_zt_zw", kMeshNoZTest | kMeshNoZWrite, false},
        {"Ta_x", 0, false}, // no '_' after the letter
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

// Model textures get the device's largest anisotropy when the player chose
// "Improved Texture Filtering" (render flag 8) or the model's name asks for
// it (letters M or F); otherwise they keep 1. Each case reads a texture of
// its own, so none is shared from an earlier case.
class AnisotropicModels : public Models {
protected:
    bool AttachPlugins() override { return GpAnisotPluginAttach() == 1; }
};

TEST_F(AnisotropicModels, TexturesFollowThePlayersChoiceAndTheModelsName)
{
    ASSERT_GT(GpAnisotGetMaxAnisotropy(), 1);
    struct Case {
        const char* model;
        bool chosen; // render flag 8
        bool sharp;
    };
    const Case cases[] = {
        {"Plain", false, false},       {"Chosen", true, true},     {"&F_named", false, true},
        {"&M_mipmapped", false, true}, {"&W_other", false, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string image = "tex" + std::to_string(i++) + ".bmp";
        PutBmp("Models\\" + image, SolidBmp(kRed));
        lwo::Object o;
        o.clips.push_back({image, "", "", 0, 0, 0});
        o.surfaces = {MakeSurface("S", {1, 1, 1}, 1, "UV")};
        lwo::Layer layer;
        AddQuad(layer, -1, -1, 1, 1, 5, 0);
        lwo::VertexMap uv{"TXUV", "UV", 2, {}};
        for (uint32_t p = 0; p < 4; ++p) uv.values.push_back({p, lwo::kNone, {0.5f, 0.5f}});
        layer.maps.push_back(uv);
        o.layers.push_back(layer);
        const std::string model = std::string("Models\\") + c.model;
        PutObject(model + ".lwo", o);
        Engine_SetRenderFlags(GRVOST_FLAGS_ANISOTROPIC, c.chosen ? 1 : 0);
        Mesh* mesh = Mesh_Load(model.c_str(), kMeshLoadNoShare);
        Engine_SetRenderFlags(GRVOST_FLAGS_ANISOTROPIC, 0);
        ASSERT_NE(mesh, nullptr);
        GrTexture* texture = mesh->model->atomic->geometry->matList.materials[0]->texture;
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(GpAnisotTextureGetMaxAnisotropy(texture), c.sharp ? GpAnisotGetMaxAnisotropy() : 1);
        Mesh_Destroy(&mesh);
    }
}

// A model whose name asks for mip levels ("&M") gets its texture's lower
// levels made, and a far-off copy draws from them: the texture is a checker
// of single red and blue texels, whose lower levels are an even purple,
// while level 0 shows only pure red or pure blue texels (or, filtered
// between two of them, an uneven blend). The same picture on a plain model
// keeps one level. Each case reads a texture of its own.
TEST_F(AnisotropicModels, MipmappedModelDrawsFromItsLowerLevelsFarOff)
{
    struct Case {
        const char* model;
        bool mipmapped;
    };
    const Case cases[] = {{"&M_mural", true}, {"&MF_mural", true}, {"Plain", false}};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string image = "checker" + std::to_string(i++) + ".bmp";
        PutBmp("Models\\" + image, Bmp(64, 64, [](int x, int y) {
                   return (x + y) % 2 ? Rgb{0, 0, 255} : Rgb{255, 0, 0};
               }));
        lwo::Object o;
        o.clips.push_back({image, "", "", 0, 0, 0});
        o.surfaces = {MakeSurface("S", {1, 1, 1}, 1, "UV")};
        lwo::Layer layer;
        AddQuad(layer, -1, -1, 1, 1, 0, 0);
        lwo::VertexMap uv{"TXUV", "UV", 2, {}};
        const float corners[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
        for (uint32_t p = 0; p < 4; ++p) uv.values.push_back({p, lwo::kNone, {corners[p][0], corners[p][1]}});
        layer.maps.push_back(uv);
        o.layers.push_back(layer);
        const std::string model = std::string("Models\\") + c.model;
        PutObject(model + ".lwo", o);
        // Built from the object, then read back from the model cache.
        for (const char* load : {"from the object", "from the cache"}) {
            SCOPED_TRACE(load);
            Mesh* mesh = Mesh_Load(model.c_str(), kMeshLoadNoShare);
            ASSERT_NE(mesh, nullptr);
            GrTexture* texture = mesh->model->atomic->geometry->matList.materials[0]->texture;
            ASSERT_NE(texture, nullptr);
            ASSERT_NE(texture->raster, nullptr);
            EXPECT_EQ(GrRasterGetNumLevels(texture->raster), c.mipmapped ? 7 : 1) << "64 x 64 down to 1 x 1, or one";
            Frame* f = Place(mesh, 0, 0, 40);
            const std::vector<uint32_t> frame = DrawScene();
            // The quad covers about 24 pixels, some 2.7 texels each: every
            // pixel of its middle must be purple, and level 0 would leave some
            // uneven wherever a pixel falls off the texels' edges.
            int uneven = 0;
            for (int y = kHeight / 2 - 8; y < kHeight / 2 + 8; ++y) {
                for (int x = kWidth / 2 - 8; x < kWidth / 2 + 8; ++x) {
                    const uint32_t p = frame[size_t(y) * kWidth + size_t(x)];
                    const int r = int((p >> 16) & 255), g = int((p >> 8) & 255), b = int(p & 255);
                    ASSERT_LE(g, 3) << x << "," << y;
                    ASSERT_NEAR(r + b, 255, 6) << "a blend of the two colours at " << x << "," << y;
                    if (std::abs(r - b) > 12) ++uneven;
                }
            }
            if (c.mipmapped) {
                EXPECT_EQ(uneven, 0) << "pixels not from the lower levels";
            } else {
                EXPECT_GT(uneven, 0) << "level 0 alone shows its texels";
            }
            Frame_SetObject(f, nullptr);
            Mesh_Destroy(&mesh);
        }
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

// ---- Environment maps ---------------------------------------------------------------

constexpr Rgb kBase = {40, 40, 40}, kShine = {0, 100, 200};

// Three quads side by side at depth 5, each textured with the grey
// "base.bmp": "Full" reflects "shine.bmp" at 1.0, "Half" at 0.5, "Dull"
// reflects nothing.
lwo::Object Reflective()
{
    lwo::Object o;
    o.clips = {{"base.bmp", "", "", 0, 0, 0}, {"shine.bmp", "", "", 0, 0, 0}};
    const char* names[] = {"Full", "Half", "Dull"};
    const float amounts[] = {1.0f, 0.5f, 0.0f};
    lwo::Layer layer;
    for (uint32_t s = 0; s < 3; ++s) {
        lwo::Surface surface = MakeSurface(names[s], {1, 1, 1}, 1);
        surface.reflection = amounts[s];
        surface.reflectionClip = s < 2 ? 2 : 0;
        o.surfaces.push_back(surface);
        AddQuad(layer, -3.0f + 2.0f * float(s), -0.5f, -2.0f + 2.0f * float(s), 0.5f, 5, s);
    }
    o.layers.push_back(layer);
    return o;
}

// The three quads' centres. With the map added over the base at strength k
// (the material effects' single pass: current + map x k), a solid map gives
// base + k x map whatever the reflection's texture coordinates.
void ExpectReflections(const std::vector<uint32_t>& frame, float full, float half, const std::string& what)
{
    const auto shine = [](float k) {
        return Rgb{kBase.r + int(std::lround(k * kShine.r)), kBase.g + int(std::lround(k * kShine.g)),
                   kBase.b + int(std::lround(k * kShine.b))};
    };
    Models::ExpectPixel(frame, ScreenX(-2.5f), ScreenY(0), shine(full), what + ": full reflection");
    Models::ExpectPixel(frame, ScreenX(-0.5f), ScreenY(0), shine(half), what + ": half reflection");
    Models::ExpectPixel(frame, ScreenX(1.5f), ScreenY(0), kBase, what + ": no reflection");
}

TEST_F(Models, EnvironmentMapsAreDrawnOverTheBaseAndSurviveTheCache)
{
    Engine_SetRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS, 1);
    PutObject("Models\\Chrome.lwo", Reflective());
    PutBmp("Models\\base.bmp", SolidBmp(kBase));
    PutBmp("Models\\shine.bmp", SolidBmp(kShine));

    Mesh* mesh = Mesh_Load("Models\\Chrome", 0);
    ASSERT_NE(mesh, nullptr);
    const GpMaterialList& list = mesh->model->atomic->geometry->matList;
    ASSERT_EQ(list.numMaterials, 3);
    ASSERT_NE(Mesh_GetMaterialString(list.materials[0]), nullptr);
    EXPECT_STREQ(Mesh_GetMaterialString(list.materials[0]), "ENV:1.00|Models\\shine.bmp");
    EXPECT_STREQ(Mesh_GetMaterialString(list.materials[1]), "ENV:0.50|Models\\shine.bmp");
    EXPECT_EQ(Mesh_GetMaterialString(list.materials[2]), nullptr);
    EXPECT_EQ(mesh->model->envMapCount, 2u);
    EXPECT_EQ(GpMatFXMaterialGetEffects(list.materials[0]), gpMATFXEFFECTENVMAP);
    EXPECT_EQ(GpMatFXMaterialGetEffects(list.materials[2]), gpMATFXEFFECTNULL);
    EXPECT_NE(GpMatFXAtomicQueryEffects(mesh->model->atomic), 0);
    const uint32_t flags = mesh->model->atomic->geometry->flags;
    EXPECT_EQ(flags & (gpGEOMETRYTEXTURED | gpGEOMETRYMODULATEMATERIALCOLOR | gpGEOMETRYNORMALS | gpGEOMETRYTEXTURED2),
              gpGEOMETRYNORMALS | gpGEOMETRYTEXTURED2)
        << "an environment-mapped object";
    Frame* holder = Place(mesh);
    ExpectReflections(DrawScene(), 1.0f, 0.5f, "converted");
    Frame_SetObject(holder, nullptr);
    Mesh_Destroy(&mesh);

    // From the cache, with the object and images gone: the streamed effect
    // keeps its coefficient (module coefficient -1), or takes the module's.
    const fs::path stream = scratch_.Root() / CacheFile("Models\\Chrome", "dff");
    const std::vector<uint8_t> written = datatest::ReadBytes(stream);
    for (const char* gone : {"Models/Chrome.lwo", "Models/base.bmp", "Models/shine.bmp"})
        fs::remove(scratch_.Root() / "Data" / gone);
    struct CoefficientCase {
        float module;
        float full, half;
    };
    for (const CoefficientCase& c :
         {CoefficientCase{-1.0f, 1.0f, 0.5f}, CoefficientCase{0.0f, 0.0f, 0.0f}, CoefficientCase{0.5f, 0.5f, 0.5f}}) {
        SCOPED_TRACE(c.module);
        Mesh_SetEnvCoefficient(c.module);
        mesh = Mesh_Load("Models\\Chrome", 0);
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(mesh->state & kMeshStateFromCache);
        EXPECT_EQ(mesh->model->envMapCount, 2u);
        Frame_SetObject(holder, mesh);
        ExpectReflections(DrawScene(), c.full, c.half, "cached");
        if (c.module < 0) {
            // Written again from what was read, the stream is the same bytes.
            ASSERT_EQ(Mesh_SaveDFF(mesh, "Models\\Chrome"), 1);
            EXPECT_EQ(datatest::ReadBytes(stream), written);
        }
        Frame_SetObject(holder, nullptr);
        Mesh_Destroy(&mesh);
    }
    Mesh_SetEnvCoefficient(-1.0f);
}

// A picture lent to the environment maps (the player's reflection image):
// the maps reflect it in place of their own, and their own comes back when
// it is released, or before the model goes, so that destroying the model's
// textures never destroys the lent raster (the sanitizers would see it
// destroyed twice when its owner goes).
TEST_F(Models, EnvironmentMapsShowALentPictureUntilItIsReleased)
{
    Engine_SetRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS, 1);
    PutObject("Models\\Chrome.lwo", Reflective());
    PutBmp("Models\\base.bmp", SolidBmp(kBase));
    PutBmp("Models\\shine.bmp", SolidBmp(kShine));
    constexpr Rgb kGlow = {150, 60, 0};
    Sprite glow{};
    glow.raster = GrRasterCreate(1, 1, 32, grRASTERTYPETEXTURE | grRASTERFORMAT8888);
    ASSERT_NE(glow.raster, nullptr);
    uint8_t* texel = GrRasterLock(glow.raster, 0, grRASTERLOCKWRITE);
    ASSERT_NE(texel, nullptr);
    texel[0] = uint8_t(kGlow.b);
    texel[1] = uint8_t(kGlow.g);
    texel[2] = uint8_t(kGlow.r);
    texel[3] = 255;
    GrRasterUnlock(glow.raster);

    Mesh* mesh = Mesh_Load("Models\\Chrome", 0);
    ASSERT_NE(mesh, nullptr);
    Frame* holder = Place(mesh);
    const auto expect = [&](Rgb map, const std::string& what) {
        const std::vector<uint32_t> frame = DrawScene();
        for (const auto& [x, k] : {std::pair{-2.5f, 1.0f}, std::pair{-0.5f, 0.5f}, std::pair{1.5f, 0.0f}})
            Models::ExpectPixel(frame, ScreenX(x), ScreenY(0),
                                Rgb{kBase.r + int(std::lround(k * map.r)), kBase.g + int(std::lround(k * map.g)),
                                    kBase.b + int(std::lround(k * map.b))},
                                what + " at strength " + std::to_string(k));
    };
    expect(kShine, "its own");
    Mesh_SetEnvMapRaster(mesh, &glow);
    expect(kGlow, "lent");
    Mesh_SetEnvMapRaster(mesh, &glow);
    expect(kGlow, "lent twice");
    Mesh_ReleaseEnvMapRaster(&glow);
    expect(kShine, "released");
    Mesh_ReleaseEnvMapRaster(&glow);
    expect(kShine, "released twice");

    // Lent when the model goes: its textures are destroyed with their own
    // pictures; releasing afterwards finds nothing left to give back.
    Mesh_SetEnvMapRaster(mesh, &glow);
    Frame_SetObject(holder, nullptr);
    Mesh_Destroy(&mesh);
    Mesh_ReleaseEnvMapRaster(&glow);

    // Without material effects nothing is lent.
    mesh = Mesh_Load("Models\\Chrome", 0);
    ASSERT_NE(mesh, nullptr);
    Frame_SetObject(holder, mesh);
    Engine_SetRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS, 0);
    Mesh_SetEnvMapRaster(mesh, &glow);
    Engine_SetRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS, 1);
    expect(kShine, "effects off when lent");
    Frame_SetObject(holder, nullptr);
    Mesh_Destroy(&mesh);
    GrRasterDestroy(glow.raster);
}

// With material effects off the converter writes no environment string and
// the model draws its base alone; a mesh takes at most 64 environment maps.
TEST_F(Models, EnvironmentMapsNeedMaterialEffectsAndStopAtSixtyFour)
{
    PutObject("Models\\Chrome.lwo", Reflective());
    PutBmp("Models\\base.bmp", SolidBmp(kBase));
    PutBmp("Models\\shine.bmp", SolidBmp(kShine));
    Mesh* mesh = Mesh_Load("Models\\Chrome", 0);
    ASSERT_NE(mesh, nullptr);
    GpMaterial* material = mesh->model->atomic->geometry->matList.materials[0];
    EXPECT_EQ(Mesh_GetMaterialString(material), nullptr);
    EXPECT_EQ(mesh->model->envMapCount, 0u);
    EXPECT_EQ(Mesh_SetupEnvMap(mesh, material, "Models\\shine.bmp", 1.0f), 0) << "effects off";
    Frame* holder = Place(mesh);
    ExpectReflections(DrawScene(), 0.0f, 0.0f, "effects off");
    Frame_SetObject(holder, nullptr);

    Engine_SetRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS, 1);
    for (uint32_t i = 0; i < kMeshMaxEnvMaps; ++i)
        ASSERT_EQ(Mesh_SetupEnvMap(mesh, material, "Models\\shine.bmp", 1.0f), 1) << i;
    EXPECT_EQ(Mesh_SetupEnvMap(mesh, material, "Models\\shine.bmp", 1.0f), 0) << "the 65th";
    EXPECT_EQ(mesh->model->envMapCount, kMeshMaxEnvMaps);
    EXPECT_EQ(Mesh_SetupEnvMap(mesh, material, "Models\\missing.bmp", 1.0f), 0);
    Mesh_Destroy(&mesh);
}

// ---- Bump maps and second textures ------------------------------------------------------

constexpr Rgb kDecal = {200, 30, 90};

// Three quads like Reflective's over the grey "base.bmp": "Bumped" with a
// bump-channel block ("bump.bmp", bumpiness 2), "Decal" with a second colour
// block ("decal.bmp", drawn over the base by its alpha: a 24-bit picture is
// opaque), "Plain" with neither.
lwo::Object Layered()
{
    lwo::Object o;
    o.clips = {{"base.bmp", "", "", 0, 0, 0}, {"bump.bmp", "", "", 0, 0, 0}, {"decal.bmp", "", "", 0, 0, 0}};
    const char* names[] = {"Bumped", "Decal", "Plain"};
    lwo::Layer layer;
    for (uint32_t s = 0; s < 3; ++s) {
        lwo::Surface surface = MakeSurface(names[s], {1, 1, 1}, 1);
        if (s < 2) {
            lwo::TextureBlock second = surface.blocks[0];
            second.clip = s == 0 ? 2 : 3;
            if (s == 0) second.channel = "BUMP";
            surface.blocks.push_back(second);
        }
        if (s == 0) surface.bump = 2.0f;
        o.surfaces.push_back(surface);
        AddQuad(layer, -3.0f + 2.0f * float(s), -0.5f, -2.0f + 2.0f * float(s), 0.5f, 5, s);
    }
    o.layers.push_back(layer);
    return o;
}

// The converter names the bump picture (with the surface's bump value) and
// the second picture in the material strings; the materials get the bump
// map (its combined texture made from the base and the bump picture) and
// the second texture, and keep them when the model comes from the cache
// with its object and pictures gone. Without material effects neither is
// made.
TEST_F(Models, BumpMapsAndSecondTexturesComeFromTheirBlocksAndSurviveTheCache)
{
    PutObject("Models\\Layers.lwo", Layered());
    PutBmp("Models\\base.bmp", SolidBmp(kBase));
    PutBmp("Models\\bump.bmp", Bmp(8, 8, [](int x, int) { return x < 4 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; }));
    PutBmp("Models\\decal.bmp", SolidBmp(kDecal));

    PutObject("Models\\Flat.lwo", Layered());
    Mesh* plain = Mesh_Load("Models\\Flat", 0);
    ASSERT_NE(plain, nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        GpMaterial* m = plain->model->atomic->geometry->matList.materials[i];
        EXPECT_EQ(Mesh_GetMaterialString(m), nullptr) << "effects off, material " << i;
        EXPECT_EQ(GpMatFXMaterialGetEffects(m), gpMATFXEFFECTNULL) << i;
    }
    Mesh_Destroy(&plain);

    Engine_SetRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS, 1);
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "from the cache" : "converted");
        Mesh* mesh = Mesh_Load("Models\\Layers", 0);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ((mesh->state & kMeshStateFromCache) != 0, cached);
        const GpMaterialList& list = mesh->model->atomic->geometry->matList;
        ASSERT_EQ(list.numMaterials, 3);
        EXPECT_STREQ(Mesh_GetMaterialString(list.materials[0]), "BUMP:2.00|Models\\bump.bmp");
        EXPECT_STREQ(Mesh_GetMaterialString(list.materials[1]), "DUAL:|Models\\decal.bmp");
        EXPECT_EQ(Mesh_GetMaterialString(list.materials[2]), nullptr);
        EXPECT_EQ(GpMatFXMaterialGetEffects(list.materials[0]), gpMATFXEFFECTBUMPMAP);
        EXPECT_EQ(GpMatFXMaterialGetEffects(list.materials[1]), gpMATFXEFFECTDUAL);
        EXPECT_EQ(GpMatFXMaterialGetEffects(list.materials[2]), gpMATFXEFFECTNULL);
        EXPECT_NE(GpMatFXAtomicQueryEffects(mesh->model->atomic), 0);
        const GpMatFXEffectSlot* bump = GpMatFXMaterialGetSlot(list.materials[0], gpMATFXBUMPMAP);
        ASSERT_NE(bump, nullptr);
        ASSERT_NE(bump->data.bumpMap.bumpedTexture, nullptr) << "the base with the bump picture as its alpha";
        EXPECT_FLOAT_EQ(bump->data.bumpMap.coef, -2.0f);
        const GpMatFXEffectSlot* dual = GpMatFXMaterialGetSlot(list.materials[1], gpMATFXDUAL);
        ASSERT_NE(dual, nullptr);
        ASSERT_NE(dual->data.dual.texture, nullptr);
        EXPECT_EQ(dual->data.dual.srcBlendMode, gpMATFXBLENDSRCALPHA);
        EXPECT_EQ(dual->data.dual.dstBlendMode, gpMATFXBLENDINVSRCALPHA);
        EXPECT_NE(mesh->model->atomic->geometry->flags & gpGEOMETRYNORMALS, 0) << "the bump offset leans on them";

        Frame* holder = Place(mesh);
        const std::vector<uint32_t> frame = DrawScene();
        ExpectPixel(frame, ScreenX(-0.5f), ScreenY(0), kDecal, "the second picture over the base");
        ExpectPixel(frame, ScreenX(1.5f), ScreenY(0), kBase, "no effect");
        Frame_SetObject(holder, nullptr);
        Mesh_Destroy(&mesh);
        for (const char* gone : {"Models/Layers.lwo", "Models/base.bmp", "Models/bump.bmp", "Models/decal.bmp"})
            fs::remove(scratch_.Root() / "Data" / gone);
    }
}

// ---- Native textures ------------------------------------------------------------------

// The device widens 5-6-5 colours by repeating their top bits, as display
// hardware does: 31, 32, 0 show as 255, 130, 0.
constexpr Rgb kNative = {255, 130, 0};

// A native texture stream of an 8 x 8 DXT1 texture of one colour (end
// points 0xFC00 both, every index 0), one level; `cut` bytes short.
std::vector<uint8_t> NativeSolid(size_t cut = 0)
{
    std::vector<uint8_t> payload;
    const auto put32 = [&payload](uint32_t v) {
        for (int i = 0; i < 4; ++i) payload.push_back(uint8_t(v >> (8 * i)));
    };
    put32(8);      // platform
    put32(0x1102); // linear, wrapping
    payload.resize(payload.size() + 64, 0);
    const char name[] = "base";
    std::copy(name, name + 4, payload.begin() + 8);
    put32(0x200);                                                     // 5-6-5
    put32(0);                                                         // no alpha
    for (uint8_t b : {8, 0, 8, 0, 16, 1, 4, 1}) payload.push_back(b); // size, depth, levels, type, DXT1
    put32(4 * 8);
    for (int block = 0; block < 4; ++block)
        for (uint8_t b : {0x00, 0xFC, 0x00, 0xFC, 0, 0, 0, 0}) payload.push_back(b);
    std::vector<uint8_t> out;
    const auto head = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    head(1);
    head(uint32_t(payload.size()));
    head(GrChunkPackStamp(0x35000, 0xFFFF));
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(out.size() - cut);
    return out;
}

// A picture stored as its native texture ("base.dds" beside where
// "base.bmp" would be) is read in place of the image, also when the model
// comes from the cache with its files gone; a native texture that does not
// read (cut short) leaves the image to be read, and with no image the
// material goes without a texture.
TEST_F(Models, NativeTexturesComeBeforeTheirImages)
{
    struct Case {
        const char* model;
        bool native, cut, image;
        Rgb seen;
    };
    const Case cases[] = {
        {"Native", true, false, false, kNative},          {"Both", true, false, true, kNative},
        {"CutNative", true, true, true, kBase},           {"ImageOnly", false, false, true, kBase},
        {"CutAlone", true, true, false, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string folder = std::string("Models\\") + c.model + "\\";
        lwo::Object o;
        o.clips = {{"base.bmp", "", "", 0, 0, 0}};
        o.surfaces = {MakeSurface("Face", {1, 1, 1}, 1)};
        lwo::Layer layer;
        AddQuad(layer, -1, -1, 1, 1, 5, 0);
        o.layers.push_back(layer);
        PutObject(folder + "Quad.lwo", o);
        if (c.native) datatest::WriteBytes(DataPath(folder + "base.dds"), NativeSolid(c.cut ? 20 : 0));
        if (c.image) PutBmp(folder + "base.bmp", SolidBmp(kBase));
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(cached ? "from the cache" : "converted");
            Mesh* mesh = Mesh_Load((folder + "Quad").c_str(), 0);
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ((mesh->state & kMeshStateFromCache) != 0, cached);
            Frame* holder = Place(mesh);
            ExpectPixel(DrawScene(), ScreenX(0), ScreenY(0), c.seen, "the quad's middle");
            Frame_SetObject(holder, nullptr);
            Mesh_Destroy(&mesh);
            for (const char* gone : {"Quad.lwo", "base.bmp", "base.dds"}) fs::remove(DataPath(folder + gone));
        }
    }
}

// ---- Line tests -----------------------------------------------------------------------

// A closed box from (-1, -1, -1) to (1, 1, 1) whose faces look outwards,
// each a quad of four corners (two fan triangles, 2f and 2f + 1, for face f
// in the order below).
lwo::Object Box()
{
    lwo::Object o;
    o.surfaces = {MakeSurface("S", {1, 1, 1})};
    lwo::Layer layer;
    const lwo::Vec3 faces[6][4] = {
        {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}}, // -z
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     // +z
        {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}, // -x
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},     // +x
        {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}, // -y
        {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},     // +y
    };
    for (const auto& face : faces) {
        const auto first = uint32_t(layer.points.size());
        for (const lwo::Vec3& p : face) layer.points.push_back(p);
        layer.polygons.push_back({{first, first + 1, first + 2, first + 3}, 0});
    }
    o.layers.push_back(layer);
    return o;
}

struct Hit {
    int32_t triangle;
    GrV3d point;
    float fraction;
    GrV3d normal;
};

struct HitLog {
    std::vector<Hit> hits;
    int32_t answer = 0;
};

int32_t LogHit(void* data, int32_t triangle, const GrV3d* point, float fraction, const GrV3d* normal)
{
    auto* log = static_cast<HitLog*>(data);
    log->hits.push_back({triangle, *point, fraction, *normal});
    return log->answer;
}

struct LineCase {
    const char* name;
    GrV3d start, direction;
    float length;
    std::vector<Hit> expected;
};

void ExpectHits(Mesh* mesh, const LineCase& c)
{
    SCOPED_TRACE(c.name);
    HitLog log;
    ASSERT_EQ(Mesh_LineIntersect(mesh, &c.start, &c.direction, c.length, LogHit, &log), 1);
    ASSERT_EQ(log.hits.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const Hit& want = c.expected[i];
        const Hit& got = log.hits[i];
        EXPECT_EQ(got.triangle, want.triangle);
        EXPECT_NEAR(got.fraction, want.fraction, 1e-5f);
        EXPECT_NEAR(got.point.x, want.point.x, 1e-5f);
        EXPECT_NEAR(got.point.y, want.point.y, 1e-5f);
        EXPECT_NEAR(got.point.z, want.point.z, 1e-5f);
        EXPECT_NEAR(got.normal.x, want.normal.x, 1e-5f);
        EXPECT_NEAR(got.normal.y, want.normal.y, 1e-5f);
        EXPECT_NEAR(got.normal.z, want.normal.z, 1e-5f);
    }
}

// Segments against the box in its own space: a segment meets a face where
// start + t x direction x length lies on its plane, and counts only on the
// face's outer side; from inside the box every face is met from behind.
TEST_F(Models, LineTestsMeetTheFrontsOfAModelsTriangles)
{
    PutObject("Models\\Box.lwo", Box());
    const std::vector<LineCase> cases = {
        // z from -5 to 5: the -z face at z = -1, t = 4 / 10; the +z face is
        // met from behind. (0.2, 0.3) lies where y > x: fan triangle 0.
        {"through the box", {0.2f, 0.3f, -5}, {0, 0, 1}, 10, {{0, {0.2f, 0.3f, -1}, 0.4f, {0, 0, -1}}}},
        // (0.3, 0.2): y < x, the face's second triangle.
        {"second triangle", {0.3f, 0.2f, -5}, {0, 0, 1}, 10, {{1, {0.3f, 0.2f, -1}, 0.4f, {0, 0, -1}}}},
        // x = -3 + 4t reaches -1 at t = 0.5, where y = 0.25 x 4 x 0.5; z < y
        // puts it in the face's second triangle.
        {"slanted into the -x face", {-3, 0, 0.3f}, {1, 0.25f, 0}, 4, {{5, {-1, 0.5f, 0.3f}, 0.5f, {-1, 0, 0}}}},
        // From above: the +y face at y = 1, t = 2 / 3; z < x, its second
        // triangle.
        {"down onto the top", {0.5f, 3, -0.2f}, {0, -1, 0}, 3, {{11, {0.5f, 1, -0.2f}, 2.0f / 3.0f, {0, 1, 0}}}},
        {"ends before the box", {0.2f, 0.3f, -5}, {0, 0, 1}, 3.5f, {}},
        {"passes beside the box", {2, 0, -5}, {0, 0, 1}, 10, {}},
        {"from inside along +x", {0, 0, 0}, {1, 0, 0}, 5, {}},
        {"from inside along -y", {0.1f, 0.2f, 0.3f}, {0, -1, 0}, 5, {}},
    };
    for (const uint32_t pass : {0u, 1u}) {
        // The first load converts, the second reads the cache, whose stream
        // carries the collision tree.
        Mesh* mesh = Mesh_Load("Models\\Box", kMeshLoadNoShare | kMeshLoadOwnLight);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ((mesh->state & kMeshStateFromCache) != 0, pass == 1);
        ASSERT_NE(GpCollisionGeometryGetData(mesh->model->atomic->geometry), nullptr);
        // The atomic hangs from a frame far away: the test runs in the
        // model's own space and leaves the frame where it was.
        GrFrame* frame = GpAtomicGetFrame(mesh->model->atomic);
        ASSERT_NE(frame, nullptr);
        GrFrameGetMatrix(frame)->pos = GrV3d{100, 0, 0};
        GrFrameUpdateObjects(frame);
        for (const LineCase& c : cases) ExpectHits(mesh, c);
        EXPECT_EQ(GpAtomicGetFrame(mesh->model->atomic), frame);
        Mesh_Destroy(&mesh);
    }
}

// Two quads one behind the other: every front is reported until the
// callback answers above 0.
TEST_F(Models, ALineTestStopsWhenTheCallbackSaysSo)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("S", {1, 1, 1})};
    lwo::Layer layer;
    AddQuad(layer, -1, -1, 1, 1, 5, 0);
    AddQuad(layer, -1, -1, 1, 1, 7, 0);
    o.layers.push_back(layer);
    PutObject("Models\\Twin.lwo", o);
    Mesh* mesh = Mesh_Load("Models\\Twin", 0);
    ASSERT_NE(mesh, nullptr);
    const GrV3d start = {0.5f, -0.5f, 0}, along = {0, 0, 1};
    for (const int32_t answer : {0, -1, 1}) {
        HitLog log;
        log.answer = answer;
        ASSERT_EQ(Mesh_LineIntersect(mesh, &start, &along, 10, LogHit, &log), 1);
        EXPECT_EQ(log.hits.size(), answer > 0 ? 1u : 2u) << "answer " << answer;
    }
    HitLog log;
    EXPECT_EQ(Mesh_LineIntersect(nullptr, &start, &along, 10, LogHit, &log), 0);
    EXPECT_EQ(Mesh_LineIntersect(mesh, &start, &along, std::nanf(""), LogHit, &log), 0);
    EXPECT_EQ(Mesh_LineIntersect(mesh, &start, &along, 10, nullptr, &log), 0);
    EXPECT_TRUE(log.hits.empty());
    Mesh_Destroy(&mesh);
}

// ---- Post-processing --------------------------------------------------------------------

// Three quads side by side whose surfaces alternate red, blue, red: the
// model is drawn from a geometry whose vertices are grouped by material
// (each material's triangles use one unbroken run of vertices) while the
// triangles keep their order, materials and corners, and the collision tree
// built before the step still answers line tests.
TEST_F(Models, ConvertedModelsKeepEachMaterialsVerticesTogether)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("Red", {1, 0, 0}), MakeSurface("Blue", {0, 0, 1})};
    lwo::Layer layer;
    AddQuad(layer, -3, -1, -1, 1, 5, 0);
    AddQuad(layer, -1, -1, 1, 1, 5, 1);
    AddQuad(layer, 1, -1, 3, 1, 5, 0);
    o.layers.push_back(layer);
    PutObject("Models\\Stripes.lwo", o);
    Mesh* mesh = Mesh_Load("Models\\Stripes", 0);
    ASSERT_NE(mesh, nullptr);
    const GpGeometry* g = mesh->model->atomic->geometry;
    ASSERT_EQ(g->numTriangles, 6);
    ASSERT_EQ(g->numVertices, 18);
    // Triangle 2q + k of quad q is the fan (0, k + 1, k + 2) of its corners
    // (x0, y0), (x0, y1), (x1, y1), (x1, y0).
    for (int32_t t = 0; t < 6; ++t) {
        SCOPED_TRACE(t);
        const int32_t q = t / 2, k = t % 2;
        const float x0 = -3.0f + 2.0f * float(q), x1 = x0 + 2.0f;
        const GrV3d quad[4] = {{x0, -1, 5}, {x0, 1, 5}, {x1, 1, 5}, {x1, -1, 5}};
        const GrV3d corners[3] = {quad[0], quad[k + 1], quad[k + 2]};
        const GpMaterial* material = GpGeometryTriangleGetMaterial(g, t);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->color.blue, q == 1 ? 255 : 0);
        for (int c = 0; c < 3; ++c) {
            const GrV3d& p = g->morphTarget[0].verts[g->triangles[t].vertIndex[c]];
            EXPECT_EQ(p.x, corners[c].x);
            EXPECT_EQ(p.y, corners[c].y);
            EXPECT_EQ(p.z, corners[c].z);
        }
    }
    for (const uint16_t m : {uint16_t(0), uint16_t(1)}) {
        std::set<uint16_t> used;
        for (int32_t t = 0; t < 6; ++t)
            if (g->triangles[t].matIndex == m) used.insert(g->triangles[t].vertIndex, g->triangles[t].vertIndex + 3);
        ASSERT_FALSE(used.empty());
        EXPECT_EQ(size_t(*used.rbegin() - *used.begin() + 1), used.size()) << "material " << m << ": one run";
    }
    // Through the third quad's second triangle (y < x - 2) at depth 5.
    HitLog log;
    const GrV3d start = {2.5f, -0.5f, 0}, along = {0, 0, 1};
    ASSERT_EQ(Mesh_LineIntersect(mesh, &start, &along, 10, LogHit, &log), 1);
    ASSERT_EQ(log.hits.size(), 1u);
    EXPECT_EQ(log.hits[0].triangle, 5);
    EXPECT_NEAR(log.hits[0].fraction, 0.5f, 1e-6f);
    Frame* holder = Place(mesh);
    const std::vector<uint32_t> frame = DrawScene();
    ExpectPixel(frame, ScreenX(-2), ScreenY(0), {255, 0, 0}, "left red");
    ExpectPixel(frame, ScreenX(0), ScreenY(0), {0, 0, 255}, "middle blue");
    ExpectPixel(frame, ScreenX(2), ScreenY(0), {255, 0, 0}, "right red");
    Frame_SetObject(holder, nullptr);
    Mesh_Destroy(&mesh);
}

// ---- Liquids ---------------------------------------------------------------------------

// A liquid named by the model's object path: depth 0.5 and one wave centred
// on (10, 0) that does not travel (speed 0), amplitude 2, frequency 0.5.
const char* const kPondLiquid = "Liquid\n"
                                "    Models\\&L_Pond.lwo\n"
                                "        Depth = 0.5\n"
                                "        Wave0\n"
                                "            Centre = 10,0\n"
                                "            Speed = 0\n"
                                "            Amplitude = 2\n"
                                "            Frequency = 0.5\n";

// The wave formula at wave time 0: depth + amplitude x 0.5 x (1 + sin((0 x
// speed - d) x frequency)).
float PondHeight(float x, float z)
{
    const float d = std::hypot(x - 10.0f, z);
    return 0.5f + 2.0f * 0.5f * (1.0f + std::sin(-d * 0.5f));
}

// A flat "&L_" model bound to its liquid: drawn near the camera, each vertex
// takes the liquid's height at its world position (the instance stands at
// (10, 0, 20)) and the liquid's normal there; a liquid model whose object
// path names no liquid stays flat.
TEST_F(Models, LiquidModelsFollowTheLiquidNamedByTheirObjectPath)
{
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Liquid.cfg", kPondLiquid, "Data", &error)) << error;
    Liquid_Init();
    ASSERT_EQ(Liquid_LoadConfig("Configs\\Liquid.cfg"), 1u);
    lwo::Object o;
    o.surfaces = {MakeSurface("Water", {0, 0, 1})};
    lwo::Layer layer;
    // Facing up: corners counter-clockwise seen from above.
    layer.points = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}};
    layer.polygons = {{{0, 1, 2, 3}, 0}};
    o.layers.push_back(layer);
    PutObject("Models\\&L_Pond.lwo", o);
    PutObject("Models\\&L_Puddle.lwo", o);

    Mesh* pond = Mesh_Load("Models\\&L_Pond", 0);
    Mesh* puddle = Mesh_Load("Models\\&L_Puddle", 0);
    ASSERT_NE(pond, nullptr);
    ASSERT_NE(puddle, nullptr);
    EXPECT_TRUE(pond->renderFlags & kMeshLiquid);
    EXPECT_EQ(pond->model->liquid, Liquid_FindByMaterial("Models\\&L_Pond.lwo"));
    ASSERT_NE(pond->model->liquid, nullptr);
    EXPECT_EQ(puddle->model->liquid, nullptr);
    const GpGeometry* g = pond->model->atomic->geometry;
    ASSERT_EQ(pond->model->liquidTriangleCount, uint32_t(g->numTriangles));
    for (int32_t t = 0; t < g->numTriangles; ++t)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(pond->model->liquidTriangles[t].vertex[c], g->triangles[t].vertIndex[c]);

    Place(pond, 10, 0, 20);
    Place(puddle, -10, 0, 20);
    DrawScene();
    const GrV3d* verts = g->morphTarget[0].verts;
    const GrV3d* normals = g->morphTarget[0].normals;
    for (int32_t v = 0; v < g->numVertices; ++v) {
        const float x = verts[v].x + 10.0f, z = verts[v].z + 20.0f;
        EXPECT_NEAR(verts[v].y, PondHeight(x, z), 1e-4f) << "vertex " << v;
        if (normals) {
            EXPECT_NEAR(normals[v].x, 0.2f * std::sin(10.0f * std::cos(z) + x), 1e-4f) << "vertex " << v;
            EXPECT_NEAR(normals[v].y, 1.0f, 1e-6f);
            EXPECT_NEAR(normals[v].z, 0.2f * std::cos(10.0f * std::sin(x) + z), 1e-4f) << "vertex " << v;
        }
    }
    const GpGeometry* flat = puddle->model->atomic->geometry;
    for (int32_t v = 0; v < flat->numVertices; ++v) EXPECT_EQ(flat->morphTarget[0].verts[v].y, 0.0f) << "vertex " << v;
    Frame_Destroy(&scene_);
    scene_ = Frame_Create(nullptr);
    Mesh_Destroy(&pond);
    Mesh_Destroy(&puddle);
    Liquid_Close();
}

// ---- Lighting --------------------------------------------------------------------------

struct LightCase {
    const char* name;
    uint32_t type; // engine light type; kLightAmbient + 99: none
    GrV3d position;
    float radius;
    int32_t slots; // device lights switched on for the draw
    Rgb expected;  // {-1}: lit, not black; {-2}: dark, all but black
};

// A white quad loaded lit (luminosity 0, pre-lit black) at depth 5 facing
// the camera, lit by one engine light at a time. A directional light
// shining along +z meets the face head on: diffuse = light colour x
// material colour x 1. A point light counts when its radius plus the
// model's sphere radius (sqrt 2 x 1.001 for the 2 x 2 quad) exceeds its
// distance from the sphere's centre (3 here): radius 1.5 falls short, 3.5
// reaches (and the device lights the quad's centre, 3 away). A spot light
// lights what lies inside its cone alone: aimed along +z from (0, 0, 2) it
// lights the quad head on; from (0, 2, 3.5) the quad's centre lies 53
// degrees off its axis, outside the soft spot's 45-degree half-angle (its
// cone angle pi / 4 doubled is the outer angle), and the quad stays all but
// dark, where a point light at the same place lights it. After the draw
// the atomic's render callback and the pipeline's lighting step are the
// library's own again.
TEST_F(Models, LitModelsAreLitByTheEngineLightsThatReachThem)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("S", {1, 1, 1})};
    lwo::Layer layer;
    AddQuad(layer, -1, -1, 1, 1, 0, 0);
    o.layers.push_back(layer);
    PutObject("Models\\Lamp.lwo", o);
    Light_Open();
    Mesh* mesh = Mesh_Load("Models\\Lamp", kMeshLoadOwnLight);
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(mesh->model->atomic->geometry->flags & gpGEOMETRYLIGHT);
    Frame* holder = Place(mesh, 0, 0, 5);
    const LightCase cases[] = {
        {"no light", kLightAmbient + 99, {0, 0, 0}, 0, 0, {0, 0, 0}},
        {"directional", kLightDirectional, {0, 0, 0}, 0, 1, {200, 100, 50}},
        {"point out of reach", kLightPoint, {0, 0, 2}, 1.5f, 0, {0, 0, 0}},
        {"point within reach", kLightPoint, {0, 0, 2}, 3.5f, 1, {-1, 0, 0}},
        {"spot aimed at the quad", kLightSoftSpot, {0, 0, 2}, 3.5f, 1, {-1, 0, 0}},
        {"spot aimed past the quad", kLightSoftSpot, {0, 2, 3.5f}, 3.5f, 1, {-2, 0, 0}},
        {"point where the spot was", kLightPoint, {0, 2, 3.5f}, 3.5f, 1, {-1, 0, 0}},
    };
    for (const LightCase& c : cases) {
        EngineLight* light = nullptr;
        if (c.type <= kLightDirectional) {
            light = Light_Create(scene_, c.type);
            ASSERT_NE(light, nullptr) << c.name;
            Light_SetColour(light, 200, 100, 50);
            Light_SetRadius(light, c.radius);
            Frame_SetPosition(light->frame, &c.position);
            Light_SetOn(light, 1);
        }
        const std::vector<uint32_t> frame = DrawScene();
        // (A pass without lights switches lighting off and leaves the list
        // of the last lit pass.)
        const int32_t* slots = nullptr;
        if (c.slots > 0) {
            EXPECT_EQ(GpD3D8LightsGetEnabledSlots(&slots), c.slots) << c.name;
        }
        if (c.expected.r >= 0) {
            ExpectPixel(frame, 320, 240, c.expected, c.name);
        } else if (c.expected.r == -2) {
            const uint32_t p = frame[240 * kWidth + 320];
            EXPECT_LT(int((p >> 16) & 255), 8) << c.name << ": dark";
        } else {
            const uint32_t p = frame[240 * kWidth + 320];
            EXPECT_GT(int((p >> 16) & 255), 20) << c.name << ": lit";
        }
        EXPECT_EQ(mesh->model->atomic->renderCallBack, GpAtomicRenderDefault) << c.name;
        GrPipeline* pipeline = GpAtomicGetDefaultPipeline();
        ASSERT_NE(pipeline, nullptr);
        for (uint32_t n = 0; n < pipeline->numNodes; ++n) {
            if (pipeline->nodes[n].privateDataSize >= sizeof(GrD3D8AllInOneNodeData)) {
                EXPECT_EQ(GpD3D8AllInOneGetNodeData(&pipeline->nodes[n])->lighting, GpD3D8AtomicLighting) << c.name;
            }
        }
        if (light) Light_Destroy(light);
    }
    Frame_SetObject(holder, nullptr);
    Mesh_Destroy(&mesh);
    Light_Close();
}

// More lamps reach the quad than the device has light slots (8): nine dim
// blue lamps and one red lamp that outshines them, bright or near. The red
// one lights the quad wherever it stands in the list of lights: the
// strongest are set first and only the weakest is left out.
TEST_F(Models, MoreLampsThanSlotsLightWithTheStrongest)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("S", {1, 1, 1})};
    o.surfaces[0].luminosity = 0.0f;
    lwo::Layer layer;
    AddQuad(layer, -1, -1, 1, 1, 0, 0);
    o.layers.push_back(layer);
    PutObject("Models\\Crowded.lwo", o);
    Light_Open();
    Mesh* mesh = Mesh_Load("Models\\Crowded", kMeshLoadOwnLight);
    ASSERT_NE(mesh, nullptr);
    Frame* holder = Place(mesh, 0, 0, 5);
    struct Case {
        const char* name;
        int red;           // where the red lamp is made among the ten
        uint8_t redColour; // its red, beside the blue lamps' 60
        float redDistance; // in front of the quad, beside the blue lamps' 3
    };
    const Case cases[] = {
        {"brighter, made first", 0, 255, 3.0f},
        {"brighter, made last", 9, 255, 3.0f},
        {"as bright but nearer, made last", 9, 60, 0.5f},
    };
    for (const Case& c : cases) {
        std::vector<EngineLight*> lights;
        for (int i = 0; i < 10; ++i) {
            EngineLight* light = Light_Create(scene_, kLightPoint);
            ASSERT_NE(light, nullptr) << c.name;
            const bool red = i == c.red;
            if (red)
                Light_SetColour(light, c.redColour, 0, 0);
            else
                Light_SetColour(light, 0, 0, 60);
            Light_SetRadius(light, 8.0f);
            const GrV3d at = {0, 0, 5 - (red ? c.redDistance : 3.0f)};
            Frame_SetPosition(light->frame, &at);
            Light_SetOn(light, 1);
            lights.push_back(light);
        }
        const std::vector<uint32_t> frame = DrawScene();
        const int32_t* slots = nullptr;
        EXPECT_EQ(GpD3D8LightsGetEnabledSlots(&slots), 8) << c.name;
        const uint32_t p = frame[240 * kWidth + 320];
        // (Lit at the corners, where the near lamp falls aslant: a little red.)
        EXPECT_GT(int((p >> 16) & 255), 8) << c.name << ": the red lamp lights the quad";
        EXPECT_GT(int(p & 255), 20) << c.name << ": so do the blue ones";
        for (EngineLight* light : lights) Light_Destroy(light);
    }
    Frame_SetObject(holder, nullptr);
    Mesh_Destroy(&mesh);
    Light_Close();
}

// A vehicle's model comes through the vehicle hooks with a lit twin: a
// fully luminous white quad is drawn white as coloured while no light is
// on, and as the lights that reach it make it while one is: black away from
// the lamp, the lamp's colour under it. The twin is kept out of the model
// cache and apart from the plain model in the shared table, and goes with
// the record.
TEST_F(Models, VehicleModelsAreDrawnLitWhileALightIsOn)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("S", {1, 1, 1})};
    lwo::Layer layer;
    AddQuad(layer, -1, -1, 1, 1, 0, 0);
    o.layers.push_back(layer);
    PutObject("Models\\Kart.lwo", o);
    Light_Open();
    VhVehicleSceneHooks saved;
    VhRaycastVehicle_GetSceneHooks(&saved);
    Mesh_InstallVehicleHooks();
    VhVehicleSceneHooks hooks;
    VhRaycastVehicle_GetSceneHooks(&hooks);
    ASSERT_NE(hooks.loadModel, nullptr);
    Frame* holder = Frame_Create(scene_);
    const GrV3d at = {0, 0, 5};
    Frame_SetPosition(holder, &at);
    Mesh* mesh = hooks.loadModel("Models\\Kart.lwo", holder);
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->litTwin, nullptr);
    EXPECT_EQ(mesh->model->atomic->geometry->flags & gpGEOMETRYLIGHT, 0u);
    EXPECT_NE(mesh->litTwin->model->atomic->geometry->flags & gpGEOMETRYLIGHT, 0u);
    EXPECT_NE(mesh->litTwin->model, mesh->model);
    // The cache holds the plain model only: a load of it now is unlit.
    Mesh* plain = Mesh_LoadModel("Models\\Kart", kMeshLoadNoShare);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->model->atomic->geometry->flags & gpGEOMETRYLIGHT, 0u);
    Mesh_Destroy(&plain);

    EngineLight* lamp = Light_Create(scene_, kLightPoint);
    ASSERT_NE(lamp, nullptr);
    Light_SetColour(lamp, 200, 150, 0);
    Light_SetRadius(lamp, 3.5f);
    struct Step {
        const char* name;
        int on;
        float lampZ;
        Rgb expected; // {-1}: lit by the lamp, red and green over 20, blue under 8
    };
    const Step steps[] = {
        {"no light on: as coloured", 0, 3.0f, {255, 255, 255}},
        {"under the lamp", 1, 3.0f, {-1, 0, 0}},
        {"away from the lamp", 1, -20.0f, {0, 0, 0}},
        {"the lamp off again", 0, -20.0f, {255, 255, 255}},
    };
    for (const Step& s : steps) {
        const GrV3d lampAt = {0, 0, s.lampZ};
        Frame_SetPosition(lamp->frame, &lampAt);
        Light_SetOn(lamp, s.on);
        const std::vector<uint32_t> frame = DrawScene();
        if (s.expected.r >= 0) {
            ExpectPixel(frame, 320, 240, s.expected, s.name);
        } else {
            const uint32_t p = frame[240 * kWidth + 320];
            EXPECT_GT(int((p >> 16) & 255), 20) << s.name;
            EXPECT_GT(int((p >> 8) & 255), 20) << s.name;
            EXPECT_LT(int(p & 255), 8) << s.name;
        }
    }
    Light_Destroy(lamp);
    Frame_SetObject(holder, nullptr);
    hooks.destroyModel(&mesh);
    EXPECT_EQ(mesh, nullptr);
    VhRaycastVehicle_SetSceneHooks(&saved);
    Light_Close();
}

// ---- The sky ---------------------------------------------------------------------------

class SkyModels : public Models {
public:
    SkyModels() { farClip_ = 600.0f; }
};

// The race's sky: a luminous dome of radius 0.3 seen from inside, hung under
// a level root that is moved under the camera at height 0 and scaled by
// twice the far clip for the sky pass alone. Scaled out it reaches 360 from
// the camera, inside the far clip of 600, and fills the view above the
// horizon frame after frame while the camera moves and turns. With fog on
// (render option 64) the sub-camera's own linear white fog, from 5 to its
// far plane, pales it to a mix of its colour and white; the range sent at
// start-up (0 to 1) would turn it white.
TEST_F(SkyModels, ADomeScaledOutByItsRootFillsTheSkyEveryFrame)
{
    lwo::Object o;
    o.surfaces = {MakeSurface("Sky", {0.2f, 0.4f, 1.0f})};
    o.surfaces[0].luminosity = 1.0f;
    o.surfaces[0].diffuse = 0.0f;
    o.layers.resize(1);
    lwo::AddDome(o.layers[0], {0, -0.01f, 0}, 0.3f, 24, 6, lwo::ShapeStyle{});
    PutObject("Models\\Dome.lwo", o);
    Mesh* model = Mesh_Load("Models\\Dome", 0);
    ASSERT_NE(model, nullptr);
    Mesh* dome = Mesh_CreateInstance(model);
    ASSERT_NE(dome, nullptr);
    Frame* level = Frame_Create(nullptr);
    Frame* holder = Frame_Create(level);
    Frame_SetObject(holder, dome);

    struct View {
        GrV3d eye;
        float turn; // radians about +y
    };
    const View views[] = {{{0, 2, 0}, 0.0f}, {{0, 2, 0}, 0.0f}, {{40, 3, -25}, 1.2f}, {{-130, 1, 60}, -2.5f}};
    const float s = 2.0f * sub_->farClip;
    const GrV3d yAxis = {0, 1, 0};
    const Rgb sky = {51, 102, 255};
    for (const bool fog : {false, true}) {
        Mesh_SetFlags(dome, kMeshFog, fog ? 1 : 0);
        for (const View& v : views) {
            const std::string what = std::string(fog ? "fogged, " : "") + "eye at " + std::to_string(v.eye.x) + "," +
                                     std::to_string(v.eye.z);
            Frame_SetRotation(eye_, &yAxis, v.turn);
            Frame_SetPosition(eye_, &v.eye);
            const GrV3d ground = {v.eye.x, 0, v.eye.z};
            Frame_SetPosition(level, &ground);
            Frame_Scale(level, s, s, s, 1);
            const std::vector<uint32_t> frame = DrawScene(level);
            Frame_Scale(level, 1 / s, 1 / s, 1 / s, 1);
            EXPECT_EQ(Frame_AnyCulled(level), 0) << what;
            for (const auto& [x, y] : {std::pair{320, 10}, {5, 5}, {634, 5}, {5, 200}, {634, 200}, {320, 230}}) {
                if (!fog) {
                    ExpectPixel(frame, x, y, sky, what);
                    continue;
                }
                // Straight ahead at the horizon the dome lies about 360 deep:
                // fog factor (600 - 360) / (600 - 5) = 0.40 of the colour.
                // Higher up and to the sides it lies less deep, and is less
                // fogged.
                if (x == 320 && y == 230) {
                    ExpectPixel(frame, x, y, {173, 193, 255}, what, 4);
                    continue;
                }
                const uint32_t p = frame[size_t(y) * kWidth + size_t(x)];
                EXPECT_GT(int(p >> 16 & 255), 120) << what << " at " << x << "," << y;
                EXPECT_LT(int(p >> 16 & 255), 173) << what << " at " << x << "," << y;
                EXPECT_EQ(int(p & 255), 255) << what << " at " << x << "," << y;
            }
        }
    }
    Frame_SetObject(holder, nullptr);
    Frame_Destroy(&holder);
    Frame_Destroy(&level);
    Mesh_Destroy(&dome);
    Mesh_Destroy(&model);
}

} // namespace
