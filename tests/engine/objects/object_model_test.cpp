// Objects with visuals on the software device: a definition naming a
// LightWave object and its levels of detail, each a quad of its own colour;
// the level the viewer's distance asks for is the one drawn, for the
// template and for a clone; the model's clock runs with the updates; the
// no-texture-sharing switch holds only around the object's load. Scene and
// animation-set visuals play under their objects, clones on their own; a
// level layout scene makes its objects where its frames stand.
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/list.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "tests/engine/graphics/model_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/atfgen/atf_writer.h"
#include "tools/lwogen/lwo_writer.h"
#include "tools/lwsgen/lws_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace modeltest;

constexpr Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kBlack = {0, 0, 0};

class ObjectModels : public Models {
public:
    ObjectModels()
    {
        farClip_ = 1000.0f;
        openLights_ = true;
        openScenes_ = true;
    }

    void SetUp() override
    {
        Models::SetUp();
        fs::create_directories(scratch_.Root() / "Data" / "Props");
        AnimTrigger_Init();
        Anim_Open();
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
        Anim_Close();
        AnimTrigger_Close();
        Models::TearDown();
    }

    void PutScene(const std::string& name, const lws::Scene& scene)
    {
        const std::string text = scene.Build();
        ASSERT_FALSE(text.empty()) << "the writer refused " << name;
        datatest::WriteBytes(DataPath(name), std::vector<uint8_t>(text.begin(), text.end()));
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

// ---- Scene and animation-set visuals, level layouts --------------------------------------

lws::Key KeyAt(float time, float x, float y, float z)
{
    lws::Key k;
    k.time = time;
    k.position[0] = x;
    k.position[1] = y;
    k.position[2] = z;
    return k;
}

// A scene of one second: a null moving from `from` to `to` carrying the
// object `objectFile` (named as the scene names it, in the scene's folder).
lws::Scene Carrier(const std::string& objectFile, lws::Key from, lws::Key to)
{
    lws::Scene s;
    s.lastFrame = 30;
    lws::Item carrier;
    carrier.name = "Carrier";
    carrier.keys = {from, to};
    lws::Item object;
    object.kind = lws::Item::Object;
    object.objectFile = objectFile;
    object.parent = 0;
    s.items = {carrier, object};
    return s;
}

// An object whose visual is a scene (Props\Slide.lws: a blue quad carried
// from x = -2 to x = 2 in one second) hangs at (0, 0, 5) and plays it as it
// advances; a clone of it, at (0, 1.5, 5), has a scene instance of its own
// that stays where its own time puts it. The scene does not loop: the
// advance past its end reports the end and leaves the quad at x = 2.
TEST_F(ObjectModels, SceneVisualsPlayUnderTheirObjects)
{
    PutQuad("Props\\Blue.lwo", {0, 0, 1}, 0.3f);
    PutScene("Props\\Slide.lws", Carrier("Blue.lwo", KeyAt(0, -2, 0, 0), KeyAt(1, 2, 0, 0)));
    PutDefinition("Objects\\Slider.cfg", {"VisualModel = Props\\Slide.lws", "PhysicalModel = NOCOLLISION"});
    Object* slider = Object_LoadDefinition("Objects\\Slider.cfg", nullptr, pool_);
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(slider->scene, nullptr) << "the scene is the visual";
    EXPECT_EQ(Frame_GetParent(slider->sceneFrame), slider->frame);
    Object* clone = Object_LoadDefinition("Objects\\Slider.cfg", nullptr, pool_);
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone->scene, nullptr);
    EXPECT_NE(clone->scene, slider->scene);
    EXPECT_EQ(clone->scene->channels, slider->scene->channels) << "an instance of the same scene";
    const GrV3d at = {0, 0, 5}, above = {0, 1.5f, 5};
    Frame_SetPosition(slider->frame, &at);
    Frame_SetPosition(clone->frame, &above);

    const Rgb blue = {0, 0, 255};
    struct Step {
        float dt;
        int32_t end;
        float x; // the slider's quad; the clone's stays at -2
    };
    for (const Step& step : {Step{0.5f, 0, 0.0f}, Step{0.25f, 0, 1.0f}, Step{0.5f, 1, 2.0f}}) {
        EXPECT_EQ(Object_AdvanceAnim(slider, step.dt), step.end) << "to " << step.x;
        const std::vector<uint32_t> frame = DrawScene(Object_GetRootFrame());
        const std::string what = "the slider at x = " + std::to_string(step.x);
        ExpectPixel(frame, ScreenX(step.x), ScreenY(0), blue, what);
        ExpectPixel(frame, ScreenX(step.x - 1.0f), ScreenY(0), {0, 0, 0}, what + ": behind it");
        ExpectPixel(frame, ScreenX(-2), ScreenY(1.5f), blue, what + ": the clone stays");
    }
    Object_SetAnimTime(clone, 0.5f);
    ExpectPixel(DrawScene(Object_GetRootFrame()), ScreenX(0), ScreenY(1.5f), blue, "the clone set to 0.5 s");

    Object_Destroy(clone);
    Object_Destroy(slider);
    EXPECT_EQ(List_GetCount(Lws_GetPool()), 0u) << "the scenes go with their objects";
}

// An object whose visual names an animation set (the folder Props\Flag\,
// whose set "ANIM" has one animation: a green quad raised from y = -1 to
// y = 1 in one second) plays it as it advances; a clone has its own
// controller and starts from the beginning.
TEST_F(ObjectModels, AnimationSetVisualsPlayUnderTheirObjects)
{
    PutQuad("Props\\Flag\\Flag.lwo", {0, 1, 0}, 0.3f);
    PutScene("Props\\Flag\\Rise.lws", Carrier("Flag.lwo", KeyAt(0, 0, -1, 0), KeyAt(1, 0, 1, 0)));
    atf::Set set;
    set.animations = {{0, 0, "Rise.lws", "Rise", 0, 0.0f}};
    datatest::WriteBytes(scratch_.Root() / CacheFile("Props\\Flag\\ANIM", "atf"), set.Build());
    PutDefinition("Objects\\Flag.cfg", {"VisualModel = Props\\Flag\\", "PhysicalModel = NOCOLLISION"});
    Object* flag = Object_LoadDefinition("Objects\\Flag.cfg", nullptr, pool_);
    ASSERT_NE(flag, nullptr);
    ASSERT_NE(flag->anim, nullptr) << "the animation set is the visual";
    EXPECT_EQ(Anim_GetRootFrame(flag->anim), flag->frame);
    Object* clone = Object_LoadDefinition("Objects\\Flag.cfg", nullptr, pool_);
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone->anim, nullptr);
    EXPECT_NE(clone->anim, flag->anim);
    const GrV3d left = {-1.5f, 0, 5}, right = {1.5f, 0, 5};
    Frame_SetPosition(flag->frame, &left);
    Frame_SetPosition(clone->frame, &right);

    const Rgb green = {0, 255, 0}, black = {0, 0, 0};
    EXPECT_EQ(Object_AdvanceAnim(flag, 0.25f), 0);
    EXPECT_EQ(Object_AdvanceAnim(flag, 0.5f), 0);
    EXPECT_EQ(Object_AdvanceAnim(clone, 0.25f), 0);
    const std::vector<uint32_t> frame = DrawScene(Object_GetRootFrame());
    ExpectPixel(frame, ScreenX(-1.5f), ScreenY(0.5f), green, "the flag at 0.75 s");
    ExpectPixel(frame, ScreenX(-1.5f), ScreenY(-0.5f), black, "the flag has left 0.25 s");
    ExpectPixel(frame, ScreenX(1.5f), ScreenY(-0.5f), green, "the clone at 0.25 s");
    ExpectPixel(frame, ScreenX(1.5f), ScreenY(0.5f), black, "the clone not yet at 0.75 s");
    EXPECT_EQ(Object_AdvanceAnim(flag, 0.5f), 1) << "the end of the animation";
}

int32_t PlaceAtLevelFrame(void* subject, void*, uintptr_t)
{
    Object_PlaceAtLevelFrame(static_cast<Object*>(subject));
    return 0;
}

// A level layout scene: two posts, a lamp under a group null and a marker
// without a definition. Each post and the lamp become objects from the
// folder's definitions (the second post a clone of the first), placed by
// their Constructor where their frames stand, the lamp where its parent
// puts it; the layout scene is gone afterwards. Drawn, the red posts and
// the green lamp show at those places.
TEST_F(ObjectModels, LevelLayoutsMakeTheirObjectsWhereTheirFramesStand)
{
    Callback_Register("Level_Place", PlaceAtLevelFrame);
    PutQuad("Props\\Post.lwo", {1, 0, 0}, 0.3f);
    PutQuad("Props\\Lamp.lwo", {0, 1, 0}, 0.3f);
    for (const char* type : {"Post", "Lamp"})
        PutDefinition(std::string("Objects\\Level\\") + type + ".cfg",
                      {std::string("VisualModel = Props\\") + type + ".lwo", "PhysicalModel = NOCOLLISION",
                       "Constructor = Level_Place"});
    lws::Scene layout;
    lws::Item post;
    post.name = "Post";
    post.keys = {KeyAt(0, -2, 0, 5)};
    lws::Item other = post;
    other.keys = {KeyAt(0, 2, -1, 5)};
    lws::Item group;
    group.name = "Group";
    group.keys = {KeyAt(0, 0, 1, 0)};
    lws::Item lamp;
    lamp.name = "Lamp";
    lamp.keys = {KeyAt(0, 0, 0.5f, 5)};
    lamp.parent = 2;
    lws::Item marker;
    marker.name = "Marker";
    layout.items = {post, other, group, lamp, marker};
    PutScene("Levels\\Track.lws", layout);

    Object_LoadLevelObjects("Levels\\Track", "Objects\\Level\\", pool_);
    EXPECT_EQ(List_GetCount(pool_), 3u);
    EXPECT_EQ(List_GetCount(Lws_GetPool()), 0u) << "the layout scene is gone";
    EXPECT_EQ(Object_GetLevelFrame(), nullptr);
    ObjectDefEntry* posts = Object_FindDefinition("Objects\\Level\\Post.cfg");
    ASSERT_NE(posts, nullptr) << "read once";

    const Rgb red = {255, 0, 0}, green = {0, 255, 0}, black = {0, 0, 0};
    const std::vector<uint32_t> frame = DrawScene(Object_GetRootFrame());
    ExpectPixel(frame, ScreenX(-2), ScreenY(0), red, "a post");
    ExpectPixel(frame, ScreenX(2), ScreenY(-1), red, "the other post");
    ExpectPixel(frame, ScreenX(0), ScreenY(1.5f), green, "the lamp, placed through its group");
    ExpectPixel(frame, ScreenX(0), ScreenY(0.5f), black, "not at its own local place");
    ExpectPixel(frame, ScreenX(0), ScreenY(0), black, "the middle");
}

// A layout naming objects that cannot be made: two "Crate" items whose
// definition names a model that is not there, a collision model missing
// from a "Rock", and two "Ghost" items with no definition file. Each is
// told once, naming the layout and the missing file, and left out; the
// post beside them is made as usual, and a second load of the layout tells
// them again (once each).
TEST_F(ObjectModels, LayoutObjectsWithMissingDefinitionsOrModelsAreToldOnceAndLeftOut)
{
    Callback_Register("Level_Place", PlaceAtLevelFrame);
    PutQuad("Props\\Post.lwo", {1, 0, 0}, 0.3f);
    PutDefinition("Objects\\Level\\Post.cfg",
                  {"VisualModel = Props\\Post.lwo", "PhysicalModel = NOCOLLISION", "Constructor = Level_Place"});
    PutDefinition("Objects\\Level\\Crate.cfg",
                  {"VisualModel = Props\\Crate.lwo", "PhysicalModel = NOCOLLISION", "Constructor = Level_Place"});
    PutDefinition("Objects\\Level\\Rock.cfg",
                  {"VisualModel = Props\\Post.lwo", "PhysicalModel = Props\\Rock_col.lwo", "Constructor = Level_Place"});
    lws::Scene layout;
    for (const char* name : {"Crate", "Ghost", "Post", "Crate", "Rock", "Ghost"}) {
        lws::Item item;
        item.name = name;
        item.keys = {KeyAt(0, 0, 0, 5)};
        layout.items.push_back(item);
    }
    PutScene("Levels\\Yard.lws", layout);

    const struct {
        const char* what;
        const char* text;
    } told[] = {{"the crate's missing model", "Props\\Crate.lwo"},
                {"the rock's missing collision model", "Props\\Rock_col.lwo"},
                {"the ghost's missing definition", "Objects\\Level\\Ghost.cfg"}};
    for (int load = 0; load < 2; ++load) {
        testing::internal::CaptureStderr();
        Object_LoadLevelObjects("Levels\\Yard", "Objects\\Level", pool_);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(List_GetCount(pool_), uint32_t(load + 1)) << "only the posts are made";
        for (const auto& t : told) {
            const size_t at = log.find(t.text);
            ASSERT_NE(at, std::string::npos) << t.what << " is told in load " << load << ":\n" << log;
            EXPECT_EQ(log.find(t.text, at + 1), std::string::npos) << t.what << " is told once:\n" << log;
            const size_t line = log.rfind('\n', at);
            EXPECT_NE(log.find("Levels\\Yard", line == std::string::npos ? 0 : line), std::string::npos)
                << "the line names the layout";
        }
    }
    EXPECT_EQ(Object_FindDefinition("Objects\\Level\\Crate.cfg"), nullptr) << "nothing cached for the crate";
    EXPECT_NE(Object_FindDefinition("Objects\\Level\\Post.cfg"), nullptr);
}

} // namespace
