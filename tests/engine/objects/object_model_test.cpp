// Objects with model visuals on the software device: a definition naming a
// LightWave object and its levels of detail, each a quad of its own colour;
// the level the viewer's distance asks for is the one drawn, for the
// template and for a clone; the model's clock runs with the updates; the
// no-texture-sharing switch holds only around the object's load.
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/cache.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/mesh.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "tests/engine/graphics/model_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace modeltest;

constexpr Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kBlack = {0, 0, 0};

class ObjectModels : public Models {
public:
    ObjectModels() { farClip_ = 1000.0f; }

    void SetUp() override
    {
        Models::SetUp();
        fs::create_directories(scratch_.Root() / "Data" / "Props");
        Callback_InitRegistry();
        Object_InitManager();
        Object_InitDefCache();
        pool_ = Object_CreateWorldSlot();
    }

    void TearDown() override
    {
        Object_ShutdownDefCache();
        Object_ShutdownManager();
        Callback_ShutdownRegistry();
        Models::TearDown();
    }

    // "Data\<name>": one unlit quad of `colour`, `half` wide each way around
    // the model's origin, facing -z.
    void PutQuad(const std::string& name, lwo::Vec3 colour, float half)
    {
        lwo::Object o;
        lwo::Surface s;
        s.name = "Paint";
        s.colour = colour;
        o.surfaces = {s};
        o.layers.resize(1);
        lwo::Layer& layer = o.layers[0];
        layer.points = {{-half, -half, 0}, {-half, half, 0}, {half, half, 0}, {half, -half, 0}};
        layer.polygons.push_back({{0, 1, 2, 3}, 0});
        PutObject(name, o);
    }

    void PutDefinition(const std::string& path, const std::vector<std::string>& lines)
    {
        std::string text = "Object\n    Description\n";
        for (const std::string& line : lines) text += "        " + line + "\n";
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo(path, text, "Data", &error)) << error;
    }

    // The objects' root frame drawn from the eye at the origin looking down
    // +z; the pixel at the screen's centre.
    Rgb CentrePixel()
    {
        std::vector<uint32_t> frame = DrawScene(Object_GetRootFrame());
        if (frame.size() != size_t(kWidth) * kHeight) frame.assign(size_t(kWidth) * kHeight, 0);
        const uint32_t p = frame[size_t(kHeight / 2) * kWidth + kWidth / 2];
        return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
    }

    ObjectList* pool_ = nullptr;
};

void ExpectColour(Rgb got, Rgb want, const std::string& what)
{
    EXPECT_NEAR(got.r, want.r, 3) << what;
    EXPECT_NEAR(got.g, want.g, 3) << what;
    EXPECT_NEAR(got.b, want.b, 3) << what;
}

// A red model with a green LOD 0 and a blue LOD 1 (no LOD 2): the distance
// from the eye less the model's radius (10 sqrt 2) picks the full model up
// to 80, LOD 0 up to 100 and LOD 1 beyond, for the template and its clone
// alike; hidden, the object takes its last LOD.
TEST_F(ObjectModels, TheLevelOfDetailTheDistanceAsksForIsDrawn)
{
    PutQuad("Props\\Tree.lwo", {1, 0, 0}, 10.0f);
    PutQuad("Props\\Tree_LOD0.lwo", {0, 1, 0}, 10.0f);
    PutQuad("Props\\Tree_LOD1.lwo", {0, 0, 1}, 10.0f);
    PutDefinition("Objects\\Tree.cfg", {"Name = Tree", "VisualModel = Props\\Tree.lwo", "PhysicalModel = NOCOLLISION"});
    Object* tree = Object_LoadDefinition("Objects\\Tree.cfg", nullptr, pool_);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->model, nullptr);
    EXPECT_EQ(tree->lodCount, 2u);
    EXPECT_EQ(Frame_GetObject(tree->frame), tree->model);
    char name[64];
    Frame_GetName(tree->frame, name, sizeof name);
    EXPECT_STREQ(name, "Tree") << "the frame is named after the model file";

    Object* clone = Object_LoadDefinition("Objects\\Tree.cfg", nullptr, pool_);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->lodCount, 2u);
    EXPECT_NE(clone->model, tree->model);
    EXPECT_NE(clone->lodModels[1], tree->lodModels[1]);

    const float radius = 10.0f * std::sqrt(2.0f);
    struct Case {
        float distance; // from the eye to the bounding sphere's surface
        Rgb colour;
    } cases[] = {{40.0f, kRed}, {79.0f, kRed}, {81.0f, kGreen}, {99.0f, kGreen}, {101.0f, kBlue}, {300.0f, kBlue}};
    for (Object* o : {tree, clone}) {
        Frame_SetParent((o == tree ? clone : tree)->frame, nullptr); // one drawn at a time
        Frame_SetParent(o->frame, Object_GetRootFrame());
        for (const Case& c : cases) {
            const GrV3d at = {0.0f, 0.0f, c.distance + radius};
            Frame_SetPosition(o->frame, &at);
            Object_SelectLodAll(pool_, eye_);
            ExpectColour(CentrePixel(), c.colour,
                         std::string(o == tree ? "template" : "clone") + " at " + std::to_string(c.distance));
        }
        const GrV3d near = {0.0f, 0.0f, 30.0f};
        Frame_SetPosition(o->frame, &near);
        Frame_SetFlags(o->frame, kFrameFlagSceneHidden, 1);
        Object_SelectLod(o, eye_);
        EXPECT_EQ(Frame_GetObject(o->frame), o->lodModels[1]) << "hidden objects take their last LOD";
        Frame_SetFlags(o->frame, kFrameFlagSceneHidden, 0);
        Object_SelectLod(o, eye_);
        ExpectColour(CentrePixel(), kRed, "near again");
    }
    // Behind the eye, farther than sqrt(3200), the last LOD is taken.
    const GrV3d behind = {0.0f, 0.0f, -100.0f};
    Frame_SetPosition(clone->frame, &behind);
    Object_SelectLod(clone, eye_);
    EXPECT_EQ(Frame_GetObject(clone->frame), clone->lodModels[1]);
    ExpectColour(CentrePixel(), kBlack, "behind");
}

// LODs are looked for up to the fifth: a sixth file is never loaded.
TEST_F(ObjectModels, AtMostFiveLevelsOfDetail)
{
    PutQuad("Props\\Bush.lwo", {1, 0, 0}, 1.0f);
    for (int i = 0; i <= 5; ++i) PutQuad("Props\\Bush_LOD" + std::to_string(i) + ".lwo", {0, 1, 0}, 1.0f);
    PutDefinition("Objects\\Bush.cfg", {"VisualModel = Props\\Bush.lwo"});
    Object* bush = Object_LoadDefinition("Objects\\Bush.cfg", nullptr, pool_);
    ASSERT_NE(bush, nullptr);
    EXPECT_EQ(bush->lodCount, 5u);
    for (Mesh* lod : bush->lodModels) EXPECT_NE(lod, nullptr);
    const auto cached = [](const char* model) {
        char path[CACHE_PATH_SIZE];
        Cache_GetPath(path, model, 1, "%s", "dff");
        std::string p = path;
        for (char& c : p)
            if (c == '\\') c = '/';
        return fs::exists(p);
    };
    EXPECT_TRUE(cached("Props\\Bush_LOD4"));
    EXPECT_FALSE(cached("Props\\Bush_LOD5")) << "LOD 5 was never converted";
}

// The model's clock runs with the object's updates; the no-texture-sharing
// switch is on only while such an object's visual loads.
TEST_F(ObjectModels, ModelClocksAndTextureSharing)
{
    PutQuad("Props\\Lamp.lwo", {1, 1, 0}, 1.0f);
    PutQuad("Props\\Sign.lwo", {1, 1, 0}, 1.0f);
    PutDefinition("Objects\\Lamp.cfg", {"VisualModel = Props\\Lamp.lwo", "noTextureSharing = TRUE"});
    PutDefinition("Objects\\Sign.cfg", {"VisualModel = Props\\Sign.lwo"});
    Object* lamp = Object_LoadDefinition("Objects\\Lamp.cfg", nullptr, pool_);
    Object* sign = Object_LoadDefinition("Objects\\Sign.cfg", nullptr, pool_);
    ASSERT_TRUE(lamp && sign && lamp->model && sign->model);
    EXPECT_NE(lamp->model->model->dictionary, nullptr) << "textures of its own";
    EXPECT_EQ(sign->model->model->dictionary, nullptr);
    EXPECT_EQ(Mesh_GetNoTextureSharing(), 0) << "switched back after the load";

    float dt = 0.25f;
    Object_UpdateAll(pool_, dt);
    Object_UpdateAll(pool_, dt);
    EXPECT_FLOAT_EQ(Mesh_GetTime(lamp->model), 0.5f);
}

} // namespace
